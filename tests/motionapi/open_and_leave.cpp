// A program that opens the controller and ends without closing it, as
// applications do:
//   open_and_leave MARKER           returns from main while the background
//                                   thread runs
//   open_and_leave MARKER unload    (Windows) frees the library while the
//                                   thread runs, then returns
// The program adds a line to the file MARKER at each step: "opened" after
// the start-up (or "start-up failed"), "left" as main returns, and "ended"
// from an exit handler registered before the start-up, after a pause in
// which the library's thread keeps working. Exit code: 0; 2 usage; 3 the library or a function
// not found; 4 the start-up failed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include "motionapi.h"
#endif

namespace {

constexpr auto kThreadWorks = std::chrono::milliseconds(50);
std::string g_Marker;

void Mark(const char *step) {
    if (std::FILE *f = std::fopen(g_Marker.c_str(), "a")) {
        std::fprintf(f, "%s\n", step);
        std::fclose(f);
    }
}

// Runs while the process ends: other exit work goes on meanwhile, and so
// would a thread that nobody stopped.
void AtExit() {
    std::this_thread::sleep_for(kThreadWorks);
    Mark("ended");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fputs("usage: open_and_leave MARKER [unload]\n", stderr);
        return 2;
    }
    g_Marker = argv[1];
    const bool unload = argc == 3 && std::strcmp(argv[2], "unload") == 0;
    std::atexit(AtExit);
#ifdef _WIN32
    // Loaded by name, as applications do.
    HMODULE library = LoadLibraryA("motionapi.dll");
    if (library == nullptr) {
        return 3;
    }
    using InitFunction = int(__cdecl *)(void);
    auto init = reinterpret_cast<InitFunction>(reinterpret_cast<void *>(GetProcAddress(library, "QAX_Init")));
    if (init == nullptr) {
        return 3;
    }
    if (init() != 0) {
        Mark("start-up failed");
        return 4;
    }
    Mark("opened");
    std::this_thread::sleep_for(kThreadWorks);
    if (unload) {
        FreeLibrary(library);
        std::this_thread::sleep_for(kThreadWorks);
    }
#else
    if (unload) {
        return 2;
    }
    if (QAX_Init() != 0) {
        Mark("start-up failed");
        return 4;
    }
    Mark("opened");
    std::this_thread::sleep_for(kThreadWorks);
#endif
    Mark("left");
    return 0;
}
