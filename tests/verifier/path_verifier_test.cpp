// Random path programs of every node the channels take, run through the
// exports on the in-process board and checked every cycle (see oracle.h for
// what is checked). QAX_VERIFIER_FAULTS names the known faults to expose
// ("all", "none", or a comma list; by default every mended one).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>

#include "stack.h"
#include "list_verifier.h"
#include "verify.h"

namespace pathcheck {
namespace {

// A fixed set of seeds, about a minute in all (the soak runs more).
constexpr std::uint64_t kPrograms = 40;
constexpr std::uint64_t kThreadedPrograms = 12;
constexpr std::uint64_t kLists = 40;

KnownFaults FaultsFromEnvironment() {
    KnownFaults faults;
    const char *text = std::getenv("QAX_VERIFIER_FAULTS");
    if (!ParseKnownFaults(text != nullptr ? text : "mended", faults)) ADD_FAILURE() << "unknown fault in " << text;
    return faults;
}

class PathVerifierTest : public ::testing::Test {
protected:
    void verify(std::uint64_t first, std::uint64_t count, const RunOptions &options) {
        std::ostringstream report;
        const Totals totals = VerifySeeds(first, 1, count, FaultsFromEnvironment(), options, report);
        EXPECT_EQ(totals.failures, 0u) << report.str();
        EXPECT_GT(totals.steps, 0u);
    }
};

TEST_F(PathVerifierTest, RandomProgramsKeepEveryPromise) { verify(1, kPrograms, {}); }

TEST_F(PathVerifierTest, NodesPushedFromASecondThreadWhileThePassesRunKeepEveryPromise) {
    RunOptions options;
    options.threaded = true;
    // Fewer under the thread sanitizer (QAX_VERIFIER_THREADED_PROGRAMS).
    const char *count = std::getenv("QAX_VERIFIER_THREADED_PROGRAMS");
    verify(100001, count != nullptr ? std::strtoull(count, nullptr, 10) : kThreadedPrograms, options);
}

TEST_F(PathVerifierTest, RandomCommandListsKeepEveryPromise) {
    std::ostringstream report;
    const Totals totals = VerifyListSeeds(1, 1, kLists, report);
    EXPECT_EQ(totals.failures, 0u) << report.str();
    EXPECT_GT(totals.cycles, 0u);
}

TEST_F(PathVerifierTest, AFailingProgramIsShrunkAndPrintedAsCode) {
    // A board queue that stays full never lets the run end: the violation
    // needs neither the lines nor the other channel, so the shrunk program
    // keeps the hold alone.
    Program p;
    p.period_us = 1000;
    p.channels.push_back({0, Profile{0.0, 0.0, 200.0, 20000.0, 20000.0, 0.0}, 100.0,
                          {Line(1, {0.5, 0.5}, 100.0, true), Mark(1), Output(1, 3, 1, 0),
                           Line(1, {1.0, 0.0}, 100.0, true), End()}});
    p.channels.push_back({1, Profile{0.0, 0.0, 200.0, 20000.0, 20000.0, 0.0}, 100.0,
                          {Line(5, {0.5, 0.5}, 100.0, false), End()}});
    RunOptions options;
    options.max_cycles = 600;
    const Outcome clean = RunFresh(p, {}, options);
    ASSERT_FALSE(clean.failed()) << Report(p, clean);

    p.actions.push_back({10, 0, Call::hold_full, 0.0, Profile{}});
    const Outcome failed = RunFresh(p, {}, options);
    ASSERT_TRUE(failed.failed());
    EXPECT_EQ(failed.violations.front().kind, "run does not end");
    const Program small = Shrink(p, {}, options);
    ASSERT_EQ(small.channels.size(), 1u);
    EXPECT_LT(small.channels[0].nodes.size(), p.channels[0].nodes.size());
    EXPECT_EQ(small.actions.size(), 1u);
    const std::string text = Describe(small);
    EXPECT_NE(text.find("Call::hold_full"), std::string::npos) << text;
    EXPECT_NE(text.find("p.channels.push_back({0, Profile{"), std::string::npos) << text;
}

}  // namespace
}  // namespace pathcheck
