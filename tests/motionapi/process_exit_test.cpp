// Programs that end without QAX_Exit: the library's background thread may
// still run while the process ends (or, on Windows, while the library is
// freed), and everything it uses must outlive it. A separate program
// (open_and_leave, beside the test program) opens the controller of this
// test's board and server and ends; it must end cleanly every time.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include "child_process.h"
#endif

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "motion_fixture.h"

namespace motion_test {
namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 20;
// A start-up takes well below a second natively and some seconds under wine.
constexpr std::uint32_t kProgramLimitMs = 60000;

// Runs open_and_leave with `args` to its end: its exit code (128 + signal
// number for a signal), or nullopt when it did not end within the limit.
std::optional<int> RunOpenAndLeave(const std::vector<std::string> &args) {
    const std::string program = qax_test::test_program("open_and_leave");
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
    std::optional<int> result;
    if (WaitForSingleObject(info.hProcess, kProgramLimitMs) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        result = static_cast<int>(code);
    } else {
        TerminateProcess(info.hProcess, 1);
    }
    CloseHandle(info.hProcess);
    return result;
#else
    auto child = qax_test::ChildProcess::start(program, args);
    return child ? child->wait(kProgramLimitMs) : std::nullopt;
#endif
}

class ProcessExitTest : public StackTest {
protected:
    // Runs the program kRuns times with `extra` after the marker: each run
    // ends with 0, and its exit handler ran to the end.
    void ExpectCleanEndings(const std::vector<std::string> &extra) {
        // The run directory is the test's own and removed after it.
        const char *run_dir = std::getenv("QAX_RUN_DIR");
        ASSERT_NE(run_dir, nullptr);
        const fs::path folder = fs::path(run_dir) / "exit-markers";
        fs::create_directories(folder);
        for (int run = 0; run < kRuns; ++run) {
            const fs::path marker = folder / ("ended-" + std::to_string(run));
            std::vector<std::string> args{marker.string()};
            args.insert(args.end(), extra.begin(), extra.end());
            const std::optional<int> code = RunOpenAndLeave(args);
            ASSERT_TRUE(code.has_value()) << "run " << run << " did not end";
            ASSERT_EQ(*code, 0) << "run " << run;
            EXPECT_TRUE(fs::exists(marker)) << "run " << run << ": the exit handler did not finish";
        }
    }
};

TEST_F(ProcessExitTest, ReturningFromMainWithoutExitEndsCleanly) { ExpectCleanEndings({}); }

#ifdef _WIN32
TEST_F(ProcessExitTest, FreeingTheLibraryWhileItsThreadRunsIsClean) { ExpectCleanEndings({"unload"}); }
#endif

}  // namespace
}  // namespace motion_test
