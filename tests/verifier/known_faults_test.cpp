// Programs the verifier shrank from the faults it knows of, each with the
// fault it shows. Every one is mended, so each row runs (unless
// QAX_VERIFIER_FAULTS leaves its fault out) and must keep every promise.
// Then programs the oracle once judged wrongly, each with what it misread:
// the library was right, and they must pass.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runner.h"
#include "verify.h"

namespace pathcheck {
namespace {

// Row pairs a known fault with the text shown in the trace and a function that builds its shrunk
// program. The function is called only when the row runs, so a row whose fault is left out builds
// nothing.
struct Row {
    KnownFault fault;
    const char *what;
    Program (*program)();
};

// Each program goes through its own RunFresh call with the parsed faults. EXPECT_FALSE rather than
// ASSERT lets the remaining rows still run after one fails, and Report(program, outcome) puts the
// failing program and what it did into the log.
void ExpectKeepsEveryPromise(const Program &program, const KnownFaults &faults) {
    const Outcome outcome = RunFresh(program, faults);
    EXPECT_FALSE(outcome.failed()) << Report(program, outcome);
}

// A 50 us period with two passes, and one channel holding a line pushed at 45 followed by a mark
// pushed at 46.
Program ShortPeriodSkipsTheLines() {
    Program p;
    p.period_us = 50;
    p.passes = 2;
    p.channels.push_back({1, Profile{0.0, 0.0, 5.0, 1160.0, 1672.0, 0.0}, 44.0,
                          {Line(12, {0.0, 0.0, 0.452, -0.301, 0.0, 0.4}, 141.0, false).push_at(45),
                           Mark(13).push_at(46)}});
    return p;
}

// One line is queued on channel 0 at 0, and a stop with reset is called on that channel at 20
// while the line is still queued.
Program StopWithResetRefused() {
    Program p;
    p.period_us = 1000;
    p.passes = 2;
    p.channels.push_back({0, Profile{0.0, 0.0, 198.0, 3569.0, 670.0, 4411196.0}, 100.0,
                          {Line(1, {-2.168, -1.171}, 231.0, true).push_at(0)}});
    p.actions.push_back({20, 0, Call::stop_reset, 0.0, Profile{}});
    return p;
}

// The line and the end are both pushed at 0, so the line is the last one before the end, which is
// the case the row's fault concerns.
Program LineBeforeTheEndKeepsTheEndSpeed() {
    Program p;
    p.period_us = 500;
    p.passes = 2;
    p.channels.push_back({3, Profile{0.0, 16.0, 125.0, 10602.0, 2310.0, 62237.0}, 66.0,
                          {Line(7, {-0.901, -1.327, -0.975, -1.337}, 148.0, true).push_at(0), End().push_at(0)}});
    return p;
}

// Four lines on channel 2 are pushed at 0, 28, 80 and 141, and a position save at 151. The stop at
// a boundary comes at 347 on the same channel, so some of these nodes still lie ahead of it.
Program StopAtABoundaryNotHonoured() {
    Program p;
    p.period_us = 1000;
    p.passes = 2;
    p.channels.push_back({2, Profile{4.0, 0.0, 30.0, 22525.0, 1046.0, 0.0}, 100.0,
                          {Line(13, {2.339, -1.829}, 13.0, true).push_at(0),
                           Line(13, {-1.03, -0.135}, 39.0, true).push_at(28),
                           Line(13, {0.43, -0.983}, 6.0, false).push_at(80),
                           Line(13, {2.615, 2.283}, 489.0, true).push_at(141), PositionSave(20, 0).push_at(151)}});
    p.actions.push_back({347, 2, Call::stop_boundary, 0.0, Profile{}});
    return p;
}

// The channel has no nodes at all. Sends start failing at 13 and a stop with reset follows at 18,
// so the stop is called while the failure is in force; this uses a single pass.
Program StopWhileASendFails() {
    Program p;
    p.period_us = 4000;
    p.passes = 1;
    p.channels.push_back({1, Profile{0.0, 0.0, 7.0, 20647.0, 28712.0, 0.0}, 100.0, {}});
    p.actions.push_back({13, 1, Call::fail_sends, 137.0, Profile{}});
    p.actions.push_back({18, 1, Call::stop_reset, 0.0, Profile{}});
    return p;
}

// The only node is an end pushed at 252, with nothing before it.
Program EndAloneNumberedTwice() {
    Program p;
    p.period_us = 2000;
    p.passes = 1;
    p.channels.push_back({3, Profile{0.0, 0.0, 14.0, 3095.0, 3398.0, 0.0}, 100.0, {End().push_at(252)}});
    return p;
}

// The fault, the text and the builder of each row go together into the trace, so a failure names
// the fault it belongs to.
const Row kRows[] = {
    {KnownFault::short_period, "a 50 us cycle skips every line", ShortPeriodSkipsTheLines},
    {KnownFault::stop_reply, "QAX_CH_Stop(ch, 1) refused with -6", StopWithResetRefused},
    {KnownFault::end_speed, "a line before the end ends at the profile's end speed", LineBeforeTheEndKeepsTheEndSpeed},
    {KnownFault::stop_threshold, "a stop at a node boundary lets later nodes run", StopAtABoundaryNotHonoured},
    {KnownFault::stop_while_failed, "a stop with reset while a send fails is not carried out", StopWhileASendFails},
    {KnownFault::sequence_restart, "an end alone is sent twice, numbered 0 both times", EndAloneNumberedTwice},
};

// QAX_VERIFIER_FAULTS picks which faults count as exposed, and "mended" is used when the variable
// is unset. A parse failure stops the test through ASSERT before any row runs.
TEST(KnownFaultsTest, ShrunkProgramsKeepEveryPromiseOnceTheirFaultIsExposed) {
    KnownFaults faults;
    const char *text = std::getenv("QAX_VERIFIER_FAULTS");
    ASSERT_TRUE(ParseKnownFaults(text != nullptr ? text : "mended", faults)) << text;
    int ran = 0;
    for (const Row &row : kRows) {
        // A row runs only when Exposed says its fault is in the parsed set; the others are skipped
        // and not counted.
        if (!Exposed(faults, row.fault)) continue;
        SCOPED_TRACE(std::string(KnownFaultName(row.fault)) + ": " + row.what);
        ++ran;
        ExpectKeepsEveryPromise(row.program(), faults);
    }
    // A run where no row ran is reported as skipped rather than passing with nothing checked.
    if (ran == 0) GTEST_SKIP() << "no known fault exposed (QAX_VERIFIER_FAULTS)";
}

// OracleRow carries no fault, only the text of what the oracle misread, which becomes the trace
// for its program.
struct OracleRow {
    const char *misread;
    Program (*program)();
};

// Four lines on channel 0 are all pushed at 0 in a single pass, so they queue back to back.
Program ShortLineJoinedShiftsTheLineCount() {
    Program p;
    p.period_us = 2000;
    p.passes = 1;
    p.channels.push_back({0, Profile{0.0, 0.0, 21.0, 145711.0, 35851.0, 316885.0}, 100.0,
                          {Line(9, {-0.386, -0.384}, 11.0, true).push_at(0),
                           Line(9, {-0.392, -0.39}, 237.0, true).push_at(0),
                           Line(9, {0.0, -1.686}, 5.0, false).push_at(0),
                           Line(9, {1.433, -1.548}, 10.0, true).push_at(0)}});
    return p;
}

// A change of acceleration is pushed together with the first line at 5, then two lines at 9 and a
// last line at 10, with a 500 us period over two passes.
Program OneStepLineAfterAFastLine() {
    Program p;
    p.period_us = 500;
    p.passes = 2;
    p.channels.push_back({3, Profile{0.0, 0.0, 234.0, 673.0, 106935.0, 3939280.0}, 151.0,
                          {Line(6, {0.277, 0.735, 1.024}, 301.0, true).push_at(5),
                           Acceleration(13708.0).push_at(5),
                           Line(6, {1.05, 0.356, 0.0}, 387.0, false).push_at(9),
                           Line(6, {0.012, 0.019, 0.0}, 25.0, false).push_at(9),
                           Line(6, {-0.167, -1.981, -0.522}, 34.0, true).push_at(10)}});
    return p;
}

// Three lines on channel 2 are all pushed at 0, and the middle one has the smallest values of the
// three.
Program OneStepLineBeforeACorner() {
    Program p;
    p.period_us = 1000;
    p.passes = 1;
    p.channels.push_back({2, Profile{0.0, 0.0, 34.0, 344.0, 56668.0, 182854.0}, 100.0,
                          {Line(3, {0.841, -2.41, -0.804, 2.493}, 103.0, true).push_at(0),
                           Line(3, {0.01, 0.04, 0.0, 0.015}, 79.0, false).push_at(0),
                           Line(3, {0.0, -1.572, 0.631, 0.131}, 31.0, false).push_at(0)}});
    return p;
}

// An acceleration change and two lines are all pushed at 0, and a stop at a boundary follows at 7
// on channel 1.
Program StopWhileTheLastStepSpeedsUp() {
    Program p;
    p.period_us = 500;
    p.passes = 1;
    p.channels.push_back({1, Profile{0.0, 0.0, 127.0, 24368.0, 130603.0, 3063808.0}, 100.0,
                          {Acceleration(19349.0).push_at(0),
                           Line(12, {0.0, -0.013, 0.013, 0.0, -0.009, 0.011}, 170.0, false).push_at(0),
                           Line(12, {1.589, -0.356, -0.328, -0.14, 1.345, 0.005}, 617.0, false).push_at(0)}});
    p.actions.push_back({7, 1, Call::stop_boundary, 0.0, Profile{}});
    return p;
}

const OracleRow kOracleRows[] = {
    {"after a short line was joined, the next line's steps held to the feed of the line before them",
     ShortLineJoinedShiftsTheLineCount},
    {"a line of one short step judged at its corner by the last full step of the line before it",
     OneStepLineAfterAFastLine},
    {"a line of one short step judged at its corner by the last full step of the line before it (by 0.01 %)",
     OneStepLineBeforeACorner},
    {"a stop taken as due at a line's end by its last full step, where its last step was faster than the stop speed",
     StopWhileTheLastStepSpeedsUp},
};

// The faults are parsed from "mended" whatever QAX_VERIFIER_FAULTS holds, so every oracle row runs
// on every run and each one must keep every promise.
TEST(KnownFaultsTest, ProgramsTheOracleOnceMisjudgedPass) {
    KnownFaults faults;
    ASSERT_TRUE(ParseKnownFaults("mended", faults));
    for (const OracleRow &row : kOracleRows) {
        SCOPED_TRACE(row.misread);
        ExpectKeepsEveryPromise(row.program(), faults);
    }
}

}  // namespace
}  // namespace pathcheck
