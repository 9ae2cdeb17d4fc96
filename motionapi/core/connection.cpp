#include "connection.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "mc_constants.h"

std::atomic<std::uint32_t> g_InitCount{0};
std::atomic<std::uint32_t> g_ControllerStatus{0};
std::atomic<std::uint32_t> g_bWritePermission{0};
std::atomic<std::uint32_t> g_bExit{0};
std::atomic<platform::MutexHandle> g_hCmdMutex{platform::kNoMutex};
std::atomic<platform::MutexHandle> g_hAssignMutex{platform::kNoMutex};
std::atomic<double> g_CyclePeriodMs{1.0};
std::atomic<std::uint32_t> g_ControllerModel{0};
std::atomic<std::int32_t> g_CardInfoValid{0};

bool McWaitOwned(platform::MutexHandle mutex, std::uint32_t timeoutMs) {
    // A closed or never created handle fails the wait inside the platform layer.
    platform::WaitResult result = platform::wait_mutex(mutex, timeoutMs);
    return result == platform::WaitResult::obtained || result == platform::WaitResult::abandoned;
}

namespace {

// The poll thread gives way to the application's threads at the command
// mutex: it releases and takes the mutex again at once, and the POSIX mutex
// hands it to whoever asks first, so a waiting application thread would
// otherwise rarely get it.
thread_local bool t_IsPollThread = false;

// The application's side counts itself in and out without the gate's lock;
// only a count that falls to zero while the poll thread waits takes the lock,
// so that the poll thread, which tests the count under it, cannot miss it.
struct Gate {
    std::mutex lock;
    std::condition_variable free;
    std::atomic<int> applicationWaiters{0};
    int pollWaiters = 0;  // guarded by lock
    std::atomic<bool> pollWaiting{false};
};

// Never destroyed, so that it does not depend on the order in which the
// library's statics go: the poll thread may pass it while a process ends
// without QAX_Exit.
Gate &TheGate() {
    static Gate &gate = *new Gate;
    return gate;
}

bool WaitAsApplication(platform::MutexHandle mutex) {
    Gate &gate = TheGate();
    gate.applicationWaiters.fetch_add(1);
    bool owned = McWaitOwned(mutex, mc::kCmdMutexWaitMs);
    if (gate.applicationWaiters.fetch_sub(1) == 1 && gate.pollWaiting.load()) {
        { std::lock_guard<std::mutex> guard(gate.lock); }
        gate.free.notify_all();
    }
    return owned;
}

bool WaitAsPollThread(platform::MutexHandle mutex) {
    Gate &gate = TheGate();
    {
        std::unique_lock<std::mutex> lock(gate.lock);
        ++gate.pollWaiters;
        gate.pollWaiting.store(true);
        gate.free.wait_for(lock, std::chrono::milliseconds(mc::kCmdMutexWaitMs),
                           [&gate] { return gate.applicationWaiters.load() == 0; });
        if (--gate.pollWaiters == 0) gate.pollWaiting.store(false);
    }
    return McWaitOwned(mutex, mc::kCmdMutexWaitMs);
}

}  // namespace

void McMarkPollThread() { t_IsPollThread = true; }

McCmdLock::McCmdLock()
    : mutex_(g_hCmdMutex.load()), owned_(t_IsPollThread ? WaitAsPollThread(mutex_) : WaitAsApplication(mutex_)) {}

McCmdLock::~McCmdLock() {
    if (owned_) {
        platform::release_mutex(mutex_);
    }
}
