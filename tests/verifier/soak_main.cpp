// The path verifier's soak: random programs for as long as asked, on every
// core. The library's state is global to a process, so each core runs a
// worker process of its own (this program, started again with --worker);
// the parent adds up their counts and prints programs per second, checked
// path steps and board cycles per second and every violation (shrunk).
//
//   qax_path_soak [--seconds N] [--jobs N] [--seed S] [--faults mended|all|none|name,...] [--threaded 1]
//   qax_path_soak --one SEED   (that program alone, unshrunk; QAX_VERIFIER_TRACE=1 prints
//                               every command the oracle sees)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "stack.h"
#include "verify.h"

#ifdef _WIN32
// On Windows the C runtime names the pipe functions with a leading underscore, so the parent's
// popen and pclose calls go to those.
#define popen _popen
#define pclose _pclose
#endif

namespace {

using Clock = std::chrono::steady_clock;
// The number of path programs per worker round; the command-list batch is a quarter of it, 8 / 4 =
// 2.
constexpr std::uint64_t kBatch = 8;
// Set by Worker before its loop. BeforeDeadline is passed to the Verify calls as a plain function
// pointer, which cannot capture state, so the deadline lives here.
Clock::time_point g_deadline;

bool BeforeDeadline() { return Clock::now() < g_deadline; }

// jobs 0 becomes one worker per hardware thread. worker stays -1 in the parent; only a child
// started with --worker gets 0 or more.
struct Args {
    double seconds = 60.0;
    unsigned jobs = 0;
    std::uint64_t seed = 1;
    std::string faults = "mended";
    int worker = -1;
    bool one = false;  // --one SEED: that program alone, unshrunk
    bool threaded = false;  // --threaded 1: nodes pushed from a second thread
};

// Every flag takes a value, so a flag in the last position fails the parse. A number that does not
// parse reads as 0.
bool Parse(int argc, char **argv, Args &args) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (value == nullptr) return false;
        if (a == "--seconds") args.seconds = std::atof(value);
        else if (a == "--jobs") args.jobs = static_cast<unsigned>(std::atoi(value));
        else if (a == "--seed") args.seed = std::strtoull(value, nullptr, 10);
        else if (a == "--faults") args.faults = value;
        else if (a == "--worker") args.worker = std::atoi(value);
        else if (a == "--threaded") args.threaded = std::atoi(value) != 0;
        else if (a == "--one") {
            args.one = true;
            args.seed = std::strtoull(value, nullptr, 10);
        }
        else return false;
        ++i;
    }
    return true;
}

int Worker(const Args &args, const pathcheck::KnownFaults &faults) {
    g_deadline = Clock::now() + std::chrono::milliseconds(static_cast<long long>(args.seconds * 1000.0));
    pathcheck::RunOptions options;
    options.threaded = args.threaded;
    // Paths and command lists in turn, a batch of each.
    pathcheck::Totals t;
    // Worker w starts at seed + w, and the Verify calls step by jobs. With seed 1 and 4 jobs,
    // worker 1 checks seeds 2, 6, 10 and 14, and together the workers cover 1..32 once each. The
    // next round starts kBatch * jobs = 32 further on.
    std::uint64_t seed = args.seed + static_cast<std::uint64_t>(args.worker);
    while (BeforeDeadline()) {
        // The deadline is also checked before each program, so a batch may end early; Totals then
        // counts only the programs actually run.
        const pathcheck::Totals paths = pathcheck::VerifySeeds(seed, args.jobs, kBatch, faults, options, std::cerr, BeforeDeadline);
        const pathcheck::Totals lists = pathcheck::VerifyListSeeds(seed, args.jobs, kBatch / 4, std::cerr, BeforeDeadline);
        for (const pathcheck::Totals *b : {&paths, &lists}) {
            t.programs += b->programs;
            t.cycles += b->cycles;
            t.steps += b->steps;
            t.failures += b->failures;
        }
        seed += kBatch * args.jobs;
    }
    // Written in the one fixed format the parent scans for. Violations go to cerr, which the
    // parent's pipe does not capture, so they reach the terminal directly.
    std::cout << "totals " << t.programs << " " << t.cycles << " " << t.steps << " " << t.failures << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    Args args;
    pathcheck::KnownFaults faults;
    if (!Parse(argc, argv, args) || !pathcheck::ParseKnownFaults(args.faults, faults)) {
        std::cerr << "usage: qax_path_soak [--seconds N] [--jobs N] [--seed S] [--faults mended|all|none|name,...] [--threaded 1]\n";
        return 2;
    }
    // hardware_concurrency may return 0, hence the floor of 1. jobs is also passed to each worker,
    // so their seed strides agree with the parent's.
    if (args.jobs == 0) args.jobs = std::max(1u, std::thread::hardware_concurrency());
    if (args.worker >= 0) return Worker(args, faults);
    if (args.one) {
        const pathcheck::Program program = pathcheck::Generate(args.seed, faults, args.threaded);
        pathcheck::RunOptions options;
        options.threaded = args.threaded;
        const pathcheck::Outcome outcome = pathcheck::RunFresh(program, faults, options);
        std::cout << pathcheck::Report(program, outcome);
        return outcome.failed() ? 1 : 0;
    }

    // All workers are started before any is read, so they run side by side. The parent then reads
    // each pipe to its end in turn.
    const auto start = Clock::now();
    std::vector<FILE *> workers;
    for (unsigned w = 0; w < args.jobs; ++w) {
        // argv[0] is quoted so that a path with spaces survives the shell. std::to_string prints
        // the seconds with six decimals, for example 60.000000.
        const std::string command = std::string("\"") + argv[0] + "\" --worker " + std::to_string(w) + " --jobs " +
                                    std::to_string(args.jobs) + " --seconds " + std::to_string(args.seconds) +
                                    " --seed " + std::to_string(args.seed) + " --faults " + args.faults +
                                    " --threaded " + (args.threaded ? "1" : "0");
        FILE *pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            std::cerr << "cannot start worker " << w << "\n";
            return 2;
        }
        workers.push_back(pipe);
    }
    pathcheck::Totals sum;
    int broken = 0;
    for (FILE *pipe : workers) {
        char line[256];
        bool counted = false;
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            unsigned long long p = 0, c = 0, s = 0, f = 0;
            if (std::sscanf(line, "totals %llu %llu %llu %llu", &p, &c, &s, &f) == 4) {
                sum.programs += p;
                sum.cycles += c;
                sum.steps += s;
                sum.failures += f;
                counted = true;
            }
        }
        // A worker that exits non-zero or never printed its totals counts as broken. Any counts it
        // did print are still added.
        if (pclose(pipe) != 0 || !counted) ++broken;
    }
    // Rates divide by the parent's wall time, which includes starting the workers.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%u workers, %.1f s: %llu programs (%.0f/s), %llu board cycles (%.0f/s), %llu path steps checked "
                "(%.0f/s), %llu failing programs%s\n",
                args.jobs, seconds, static_cast<unsigned long long>(sum.programs), sum.programs / seconds,
                static_cast<unsigned long long>(sum.cycles), sum.cycles / seconds,
                static_cast<unsigned long long>(sum.steps), sum.steps / seconds,
                static_cast<unsigned long long>(sum.failures), broken ? ", some workers broke" : "");
    // Exits 0 only with no failing program and no broken worker.
    return sum.failures == 0 && broken == 0 ? 0 : 1;
}
