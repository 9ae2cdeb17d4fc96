// Closing the controller, and programs that never do, each in a fresh
// process: a program beside the test program opens the controller of this
// test's board and server.
// - After QAX_Exit every call answers as before the first QAX_Init.
// - A program may end without QAX_Exit: the library's background thread may
//   still run while the process ends (or, on Windows, while the library is
//   freed), and everything it uses must outlive it.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "motion_fixture.h"

namespace motion_test {
namespace {

namespace fs = std::filesystem;

// Under wine a start-up takes seconds (every board request crosses a pipe):
// fewer runs there.
#ifdef _WIN32
constexpr int kRuns = 3;
#else
constexpr int kRuns = 20;
#endif
// A start-up takes well below a second natively and up to half a minute
// under wine on a busy machine; once a program has written its last step it
// ends at once, so a program still there some seconds later hangs in its end.
constexpr auto kProgramLimit = std::chrono::seconds(120);
constexpr auto kEndAfterSteps = std::chrono::seconds(20);
constexpr std::uint32_t kWaitStepMs = 250;
// open_and_leave's exit code when QAX_Init failed, and how often a run
// whose start-up failed (or whose end hung in wine, below) is tried.
constexpr int kStartUpFailed = 4;
constexpr int kStartTries = 3;
// The steps of a run that ended cleanly.
constexpr char kCleanSteps[] = "opened\nleft\nended\n";

std::string Steps(const fs::path &marker) {
    std::ifstream file(marker);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Waits for a started program's end through `wait_step` (its exit code once
// it ended): nullopt when it did not end within kProgramLimit or, given its
// marker, within kEndAfterSteps of writing its last step.
std::optional<int> AwaitEnd(const std::function<std::optional<int>(std::uint32_t)> &wait_step,
                            const fs::path *marker) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point started = Clock::now();
    std::optional<Clock::time_point> steps_written;
    for (;;) {
        if (std::optional<int> code = wait_step(kWaitStepMs)) return code;
        const Clock::time_point now = Clock::now();
        if (!steps_written && marker != nullptr && Steps(*marker) == kCleanSteps) steps_written = now;
        if (now - started >= kProgramLimit || (steps_written && now - *steps_written >= kEndAfterSteps)) {
            return std::nullopt;
        }
    }
}

// Runs the program `name` with `args` to its end: its exit code (128 +
// signal number for a signal), or nullopt when it did not end in time
// (AwaitEnd).
std::optional<int> RunProgram(const std::string &name, const std::vector<std::string> &args,
                              const fs::path *marker = nullptr) {
    const std::string program = qax_test::test_program(name);
#ifdef _WIN32
    std::string command = "\"" + program + "\"";
    for (const std::string &a : args) command += " \"" + a + "\"";
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info)) {
        return std::nullopt;
    }
    CloseHandle(info.hThread);
    const std::optional<int> result = AwaitEnd(
        [&](std::uint32_t ms) -> std::optional<int> {
            if (WaitForSingleObject(info.hProcess, ms) != WAIT_OBJECT_0) return std::nullopt;
            DWORD code = 0;
            GetExitCodeProcess(info.hProcess, &code);
            return static_cast<int>(code);
        },
        marker);
    if (!result) TerminateProcess(info.hProcess, 1);
    CloseHandle(info.hProcess);
    return result;
#else
    auto child = qax_test::ChildProcess::start(program, args);
    if (!child) return std::nullopt;
    return AwaitEnd([&](std::uint32_t ms) { return child->wait(ms); }, marker);
#endif
}

// Under wine a process can hang in wine's own process end, after every exit
// handler ran: the thread that wine ends there (the poll thread) may be
// inside a wine system call holding one of wine's locks, which the main
// thread then waits for in wine's code. Such a run, whose steps are all
// there, is run again; a hang in this system's code would repeat.
bool HungInWinesProcessEnd(const std::optional<int> &code, const fs::path &marker) {
#ifdef _WIN32
    const HMODULE system = GetModuleHandleA("ntdll.dll");
    const bool under_wine = system != nullptr && GetProcAddress(system, "wine_get_version") != nullptr;
    return under_wine && !code && Steps(marker) == kCleanSteps;
#else
    (void)code;
    (void)marker;
    return false;
#endif
}

class ProcessExitTest : public StackTest {
protected:
    // A file of the test's run directory, which is removed after the test.
    static fs::path RunFile(const std::string &name) {
        const char *run_dir = std::getenv("QAX_RUN_DIR");
        return fs::path(run_dir != nullptr ? run_dir : ".") / name;
    }

    // Runs the program kRuns times with `extra` after the marker: each run
    // ends with 0, and its exit handler ran to the end.
    void ExpectCleanEndings(const std::vector<std::string> &extra) {
        const fs::path folder = RunFile("exit-markers");
        fs::create_directories(folder);
        for (int run = 0; run < kRuns; ++run) {
            const fs::path marker = folder / ("ended-" + std::to_string(run));
            std::vector<std::string> args{marker.string()};
            args.insert(args.end(), extra.begin(), extra.end());
            // What is tested is the end, not the start-up: a start-up that
            // failed on a busy computer (a sanitizer build's bounded waits)
            // is run again, a few times at most.
            std::optional<int> code;
            for (int start = 0; start < kStartTries; ++start) {
                fs::remove(marker);
                code = RunProgram("open_and_leave", args, &marker);
                const bool hung_in_wine = HungInWinesProcessEnd(code, marker);
                if (hung_in_wine) std::printf("run %d, try %d: hung in wine's process end\n", run, start + 1);
                if (code != std::optional<int>(kStartUpFailed) && !hung_in_wine) break;
            }
            ASSERT_TRUE(code.has_value()) << "run " << run << " did not end; its steps:\n" << Steps(marker);
            ASSERT_EQ(*code, 0) << "run " << run << "; its steps:\n" << Steps(marker);
            EXPECT_EQ(Steps(marker), kCleanSteps) << "run " << run;
        }
    }
};

// interface_before_and_after calls every export with harmless arguments
// before QAX_Init and again after QAX_Init and QAX_Exit.
TEST_F(ProcessExitTest, EveryCallAfterExitAnswersAsBeforeTheFirstInit) {
    const fs::path output = RunFile("calls.txt");
    ASSERT_EQ(RunProgram("interface_before_and_after", {output.string()}), std::optional<int>(0));
    std::ifstream file(output);
    std::map<std::string, std::string> before;
    std::map<std::string, std::string> after;
    std::string round;
    std::string init;
    std::string exit;
    for (std::string line; std::getline(file, line);) {
        std::istringstream words(line);
        words >> round;
        if (round == "init") {
            words >> init;
            continue;
        }
        if (round == "exit") {
            words >> exit;
            continue;
        }
        // Names may hold a space ("QAX_GetLog board"): the result is the last word.
        const std::size_t last = line.find_last_of(' ');
        const std::string name = line.substr(round.size() + 1, last - round.size() - 1);
        (round == "before" ? before : after)[name] = line.substr(last + 1);
    }
    ASSERT_EQ(init, "0");
    ASSERT_EQ(exit, "0");
    ASSERT_FALSE(before.empty());
    for (const auto &[name, result] : before) {
        EXPECT_EQ(after[name], result) << name;
    }
    EXPECT_EQ(after.size(), before.size());
    // The channel controls refuse without write permission, as every writer.
    for (const char *name : {"QAX_CH_Start", "QAX_CH_Lock", "QAX_CH_SetOverride", "QAX_CH_SetProfile",
                             "QAX_CH_Stop", "QAX_CH_Reset"}) {
        EXPECT_EQ(after[name], "1") << name;
    }
    EXPECT_EQ(after["QAX_CH_GetStatus"], "1/0");
}

TEST_F(ProcessExitTest, ReturningFromMainWithoutExitEndsCleanly) { ExpectCleanEndings({}); }

#ifdef _WIN32
TEST_F(ProcessExitTest, FreeingTheLibraryWhileItsThreadRunsIsClean) { ExpectCleanEndings({"unload"}); }
#endif

}  // namespace
}  // namespace motion_test
