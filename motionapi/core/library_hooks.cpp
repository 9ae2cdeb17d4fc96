// Load and unload hooks: the channel objects exist from load to unload.
// A program may end, or unload the library, while the poll thread runs
// (without QAX_Exit); the thread is stopped, or the library kept, so that
// nothing it uses goes away under it.
#include "library_hooks.h"

#include <cstdlib>
#include <mutex>

#include "../buffered/channel.h"
#include "../buffered/poll_thread.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

void OnLoad() { McInitChannels(); }

void OnUnload(bool canJoin) {
    if (McPollThreadRunning()) {
        if (!canJoin) {
            return;  // the thread may still use the channels: keep them
        }
        McStopPollThread();
    }
    McTermChannels();
}

}  // namespace

#if defined(_WIN32)
namespace {
// The library's own reference to itself while the poll thread runs: a
// FreeLibrary of the application's last reference then leaves the library
// mapped, as the loader lock forbids joining the thread in the unload hook.
// At the process's end the system ends the thread before the library is
// detached.
std::mutex g_SelfReferenceLock;
HMODULE g_SelfReference = nullptr;  // guarded by g_SelfReferenceLock
}  // namespace

void McOnPollThreadStarted() {
    std::lock_guard<std::mutex> guard(g_SelfReferenceLock);
    if (g_SelfReference == nullptr) {
        HMODULE self = nullptr;
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                               reinterpret_cast<LPCWSTR>(reinterpret_cast<void *>(&McOnPollThreadStarted)), &self)) {
            g_SelfReference = self;
        }
    }
}

// The caller's own reference keeps the library loaded through this call.
void McOnPollThreadStopped() {
    HMODULE self = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_SelfReferenceLock);
        self = g_SelfReference;
        g_SelfReference = nullptr;
    }
    if (self != nullptr) {
        FreeLibrary(self);
    }
}

// The loader lock forbids joining here; a library unloaded while its
// thread runs (only possible when its own reference could not be taken)
// leaves the channels in place. At process exit the thread is gone already.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        OnLoad();
    } else if (reason == DLL_PROCESS_DETACH) {
        if (reserved == nullptr) {
            OnUnload(false);
        }
    }
    return TRUE;
}
#else
namespace {
// At the process's end the exit handlers and the destructors of statics
// run in the reverse order of their registration; this handler, registered
// after the first start-up built what the thread uses, stops the thread
// before those go. A library unloaded earlier runs it then.
void StopPollThreadAtExit() { McStopPollThread(); }
std::once_flag g_ExitHandlerOnce;
}  // namespace

void McOnPollThreadStarted() {
    std::call_once(g_ExitHandlerOnce, [] { (void)std::atexit(StopPollThreadAtExit); });
}

void McOnPollThreadStopped() {}

namespace {
// Built at load and destroyed at unload before the statics of the libraries
// loaded earlier (the log library among them), so the poll thread has ended
// before anything it calls goes away.
struct McLibraryHooks {
    McLibraryHooks() { OnLoad(); }
    ~McLibraryHooks() { OnUnload(true); }
    McLibraryHooks(const McLibraryHooks &) = delete;
    McLibraryHooks &operator=(const McLibraryHooks &) = delete;
};
const McLibraryHooks g_LibraryHooks;
}  // namespace
#endif
