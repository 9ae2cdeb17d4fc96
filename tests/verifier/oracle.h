// The verifier's oracle: it sees every channel command the host sends,
// cycle by cycle, and checks it against the program the application gave
// and the limits the planner promises.
//
// The limits, in per-cycle units (T the cycle period in ms; v a path speed,
// the length of one step's increments over the group's axes, scaled to a
// whole cycle when the step's duration differs):
// - J = jerk x T^3 / 10^9 (the acceleration step; J = A without S-curves,
//   and never above A), A = acceleration x T^2 / 10^6 rounded to whole
//   jerk steps: A' = max(1, round(A / J)) x J <= A + J / 2;
// - speed: v <= min(maximum speed, feed x override) x T / 1000 + J (the
//   planner's floor speed is J); a step of another duration d (in whole
//   microseconds: a line's or arc's last step, an arc's direct move) takes
//   its distance over that speed rounded to the microsecond, so over a
//   whole cycle it may move up to (d + 1/2) / d x round(1000 T) / (1000 T)
//   times that bound;
// - acceleration: v(k) - v(k-1) <= A' and v(k-1) - v(k) <= A' + J (a step
//   whose speed would pass below its target speed lands on it: the target
//   falls at a stop, a pause, a lower override or maximum speed, and the
//   planner keeps its deceleration while it reaches the target within J),
//   except the first step of a run, which may jump to the start speed,
//   as may the first from rest after a profile with one was set (the
//   planner keeps that start speed for the path's next start from rest);
//   the bound holds per planning step, whatever the step lasts, so two
//   full steps with k steps of another duration (lines' last steps: a
//   chain of short lines moves one step each) between them differ by at
//   most k + 1 times it;
// - a profile change or acceleration node applies to a moving path from
//   its next rest (until then it keeps the limits it had), so A' and J are
//   the largest of every profile and node of the run, not those in force;
// - jerk: the acceleration grows in magnitude by at most J per cycle (it
//   may drop to 0 at once where the speed reaches its target or its floor,
//   and a ramp from the floor speed, where a pause or stop ends, starts
//   as from rest: the floor speed again, then J and 2J more);
// - junctions: at the corner between two lines the speeds of the last full
//   step before it and the first step after it stay within
//   max(Ac / c, J) + A' + J, Ac = corner acceleration x T^2 / 10^6 and c
//   the largest change of an axis's unit direction (the ramp reaches the
//   junction speed within one acceleration step);
// - a path before the end of the program, a mark, a profile change or a
//   position save comes to rest: its last full step is within J + A';
// - every tolerance adds the counts' rounding (one count per axis);
// - a stop at a node boundary slows the path down and is honoured at the
//   first boundary reached at or below the stop speed (the acceleration
//   per cycle of the profile at the start, or J + 0.00001 when that is
//   higher): a path that cannot slow down to it within the stop's line
//   runs on through the nodes that follow until it can.
// Besides: each line ends exactly on its target count, sequence numbers
// run 0, 1, 2, ... without a gap or a repeat in each run (the end a stop
// sends among them), outputs, marks, compare and save nodes are sent once
// each in program order between the lines around them, nothing queued
// after a stop runs, and the end command comes last.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "program.h"
#include "stack.h"

namespace pathcheck {

inline constexpr double kCount = 0.00001;  // one board count in units

struct Violation {
    std::string kind;  // a short name, the same for the same fault
    std::string detail;
    int cycle = 0;
    int channel = 0;
};

class Oracle {
public:
    Oracle(const Program &program, const KnownFaults &faults);

    // A channel was started; `positions` are the board's counts of all
    // axis numbers 1..32 (index 0 unused).
    void started(int channel, const std::vector<std::int64_t> &positions);
    // A node the channel accepted (QAX_CH_SetBufferNode returned 0).
    void accepted(int channel, const Node &node);
    // Calls that change what the oracle allows from now on.
    void override_set(int channel, double percent);
    void profile_set(int channel, const Profile &profile);
    void stop_requested(int channel, Call call, int cycle);
    // A resume restarts the path from rest.
    void resumed(int channel);
    // The commands of one cycle.
    void sent(const std::vector<SentCommand> &commands, int cycle);
    // The run is over: what must hold at its end.
    void finished(int channel, int cycle);

    void violate(int channel, int cycle, const std::string &kind, const std::string &detail);
    const std::vector<Violation> &violations() const { return violations_; }
    std::uint64_t checked_steps() const { return steps_; }

private:
    struct LineExpect {
        int group = 0;
        std::vector<std::uint32_t> axes;  // axis numbers
        std::vector<std::int64_t> end;    // expected counts of each axis at the line's end
        int extraAxis = 0;
        std::int64_t extraEnd = 0;
        double feed = 0.0;
        double length = 0.0;
        std::vector<double> direction;  // unit direction per axis number (33 entries)
        bool endsAtRest = false;        // followed by a node the path must stop before
        bool exact = true;              // its ends can be predicted
    };
    struct OtherExpect {
        int type = 0;
        std::uint32_t word = 0;  // expected command word, 0 = any
        std::size_t linesBefore = 0;
    };
    struct ChannelState {
        bool active = false;
        double planned[33] = {};     // planned positions by axis number, units
        double saved[33] = {};
        bool savedSet[33] = {};
        bool restorePending[33] = {};
        std::int64_t offset[33] = {};  // board minus planned, counts
        std::int64_t sentPosition[33] = {};
        std::vector<LineExpect> lines;
        std::vector<OtherExpect> others;
        std::size_t segment = 0;  // segments ended
        bool inSegment = false;
        std::size_t othersSeen = 0;
        std::uint32_t nextSequence = 0;
        bool endSent = false;
        bool stopped = false;
        Call stopCall = Call::status;
        std::size_t segmentAtStop = 0;
        // A stop at a node boundary is due at the first boundary the path
        // reaches at or below the stop speed: the acceleration per cycle of
        // the profile at the start (the planner's floor J plus 0.00001 may
        // raise it). Nodes and lines before that boundary still run.
        double startStopSpeed = 0.0;
        bool stopDue = false;
        std::size_t segmentDue = 0;  // no line from this one on may run
        bool ambiguous = false;  // a line too short to predict its segment
        // Limits.
        double vmax = 0.0, accel = 0.0, jerkMax = 0.0, corner = 0.0, overrideMax = 1.0, startSpeed = 0.0;
        std::vector<double> accels;  // per cycle squared, of every profile and node
        std::vector<double> jerks;   // per cycle cubed, 0 without S-curves
        bool limitsChanged = false;
        // Speed history of full steps.
        bool havePrev = false;
        double prevSpeed = 0.0;
        bool havePrevAccel = false;
        double prevAccel = 0.0;
        bool firstStep = true;
        int shortSteps = 0;    // steps of another duration since the last full one
        bool resumed = false;  // a resume since the run started
        bool startSpeedDue = false;  // a start speed set: the next start from rest may jump to it
        double lastFullSpeed = 0.0;
        bool fullStepInSegment = false;  // lastFullSpeed belongs to the running segment
    };

    void limits(ChannelState &s, const Profile &p);
    static void combine(ChannelState &s);
    void step(int channel, ChannelState &s, const std::vector<std::uint32_t> &w, int cycle);
    void other(int channel, ChannelState &s, const std::vector<std::uint32_t> &w, int cycle);

    const Program &program_;
    KnownFaults faults_;
    double period_ = 1.0;
    std::map<int, ChannelState> channels_;
    std::vector<Violation> violations_;
    std::uint64_t steps_ = 0;
    bool trace_ = false;  // QAX_VERIFIER_TRACE set: every command on stderr
};

}  // namespace pathcheck
