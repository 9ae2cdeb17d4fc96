#include "oracle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "machine.h"

namespace pathcheck {
namespace {

// What the planner adds to J where it reports a segment stopped, per cycle.
constexpr double kFloorEpsilon = 0.00001;

constexpr std::uint32_t kPathStep = 0x500b0001;
constexpr std::uint32_t kPathStepExtra = 0x50250001;
constexpr std::uint32_t kProgramEnd = 0x50160001;
constexpr std::uint32_t kDurationMask = 0x00FFFFFF;
constexpr std::uint32_t kLastStep = 0x01000000;
constexpr double kCornerNoLimit = 10000.0;
constexpr double kCornerEpsilon = 1e-6;
constexpr double kMinLineLength = 0.001;
// Lines shorter than this may be joined with their neighbours.
constexpr double kJoinLength = 0.02;
// The rounding of a step's duration to whole microseconds.
constexpr double kHalfMicrosecond = 0.5;

std::int64_t Counts(double units) { return std::llround(units / kCount); }

// The command word a node's command carries, 0 when the verifier takes any.
std::uint32_t CommandWord(const Node &n) {
    switch (n.type) {
    case 8: return 0x500f0001;
    case 12: return NodeField<std::int32_t>(n, 12) > 0 ? 0x50260001 : 0x500d0001;
    case 13: return 0x50180001;
    case 22: return 0x50220001;
    default: return 0;
    }
}

// Nodes the path must come to rest before: the look-ahead does not run
// through them.
bool EndsPath(const Node &n) {
    switch (n.type) {
    case 1: case 8: case 22: case 23: return true;
    case 9: return NodeField<std::uint32_t>(n, 4) == 1;
    case 12: return NodeField<std::int32_t>(n, 12) > 0;
    default: return false;
    }
}

std::string Str(double v) {
    std::ostringstream out;
    out.precision(9);
    out << v;
    return out.str();
}

}  // namespace

Oracle::Oracle(const Program &program, const KnownFaults &faults)
    : program_(program), faults_(faults), period_(program.period_us / 1000.0),
      trace_(std::getenv("QAX_VERIFIER_TRACE") != nullptr) {}

void Oracle::violate(int channel, int cycle, const std::string &kind, const std::string &detail) {
    if (violations_.size() < 20) violations_.push_back({kind, detail, cycle, channel});
}

void Oracle::limits(ChannelState &s, const Profile &p) {
    const double t = period_;
    s.jerks.push_back(p.p6 != 0.0 ? std::fabs(p.p6) / 1e9 * t * t * t : 0.0);
    s.accels.push_back(std::fabs(p.p4) / 1e6 * t * t);
    s.vmax = std::max(s.vmax, p.p3 * t / 1000.0);
    s.corner = std::max(s.corner, std::fabs(p.p5) * t * t / 1e6);
    s.startSpeed = std::max(s.startSpeed, p.p1 * t / 1000.0);
    combine(s);
}

// Any acceleration may meet any jerk of the run (a profile set meanwhile,
// an acceleration node): the limits are the largest of all pairs.
void Oracle::combine(ChannelState &s) {
    s.accel = 0.0;
    s.jerkMax = 0.0;
    for (double a : s.accels) {
        for (double jerk : s.jerks) {
            const double j = jerk != 0.0 ? std::min(jerk, a) : a;
            const double steps = j > 0.0 ? std::max(1.0, std::round(a / j)) : 1.0;
            s.accel = std::max(s.accel, steps * j);
            s.jerkMax = std::max(s.jerkMax, j);
        }
    }
}

void Oracle::started(int channel, const std::vector<std::int64_t> &positions) {
    ChannelState &s = channels_[channel];
    s = ChannelState{};
    s.active = true;
    for (std::size_t a = 1; a < 33 && a < positions.size(); ++a) {
        s.planned[a] = static_cast<double>(positions[a]) * kCount;
        s.sentPosition[a] = positions[a];
    }
    for (const ChannelProgram &ch : program_.channels) {
        if (ch.channel != channel) continue;
        limits(s, ch.profile);
        s.startStopSpeed = std::fabs(ch.profile.p4) / 1e6 * period_ * period_;
        s.overrideMax = std::max(1.0, ch.override_percent / 100.0);
    }
}

void Oracle::override_set(int channel, double percent) {
    ChannelState &s = channels_[channel];
    s.overrideMax = std::max(s.overrideMax, percent / 100.0);
    s.limitsChanged = true;
}

void Oracle::profile_set(int channel, const Profile &profile) {
    ChannelState &s = channels_[channel];
    limits(s, profile);
    s.limitsChanged = true;
    if (profile.p1 > 0.0) s.startSpeedDue = true;
}

void Oracle::accepted(int channel, const Node &node) {
    ChannelState &s = channels_[channel];
    // The last line before a node that the look-ahead does not run through
    // comes to rest (nodes it runs through may come between).
    if (!s.lines.empty() && EndsPath(node)) s.lines.back().endsAtRest = true;
    if (node.type == 5 || node.type == 6) {
        const bool withAxis = node.type == 6;
        const int group = NodeField<std::uint16_t>(node, 0);
        const std::size_t targets = withAxis ? 8 : 4;
        const double feed = NodeField<double>(node, withAxis ? 64 : 52);
        const bool absolute = NodeField<std::uint32_t>(node, withAxis ? 72 : 60) != 0;
        LineExpect line;
        line.group = group;
        line.axes = GroupAxes(static_cast<std::uint32_t>(group));
        line.feed = feed;
        line.direction.assign(33, 0.0);
        double length = 0.0;
        for (std::uint32_t a : line.axes) {
            if (s.restorePending[a] && s.savedSet[a]) {
                s.offset[a] += Counts(s.planned[a]) - Counts(s.saved[a]);
                s.planned[a] = s.saved[a];
                s.restorePending[a] = false;
                s.savedSet[a] = false;
            }
        }
        for (std::size_t i = 0; i < line.axes.size(); ++i) {
            const std::uint32_t a = line.axes[i];
            const double value = NodeField<double>(node, targets + 8 * i);
            const double end = absolute ? value : s.planned[a] + value;
            line.direction[a] = end - s.planned[a];
            length += line.direction[a] * line.direction[a];
            s.planned[a] = end;
            line.end.push_back(Counts(end) + s.offset[a]);
        }
        if (withAxis) {
            line.extraAxis = static_cast<int>(NodeField<std::uint32_t>(node, 4));
            const auto e = static_cast<std::size_t>(line.extraAxis);
            const double extraDistance = NodeField<double>(node, 56);
            s.planned[e] += extraDistance;
            line.extraEnd = Counts(s.planned[e]) + s.offset[e];
            // The extra axis runs along at its distance over the path's
            // length: that is its share of a corner too.
            line.direction[e] = extraDistance;
        }
        line.length = std::sqrt(length);
        // A line this short is joined with its neighbour or skipped (at the
        // skip length the doubles may go either way): from here on which
        // segment ends where is not predicted.
        if (line.length < kJoinLength) s.ambiguous = true;
        if (line.length < kMinLineLength && !withAxis) return;  // skipped: no segment
        for (double &d : line.direction) d = line.length > 0.0 ? d / line.length : 0.0;
        s.lines.push_back(std::move(line));
        return;
    }
    if (node.type == 22) {
        const int axis = NodeField<std::uint16_t>(node, 0);
        if (axis >= 1 && axis <= 32) {
            if (NodeField<std::uint32_t>(node, 4) == 1) {
                s.saved[axis] = s.planned[axis];
                s.savedSet[axis] = true;
            } else if (s.savedSet[axis]) {
                s.restorePending[axis] = true;
            }
        }
    }
    if (node.type == 23) {
        s.accels.push_back(std::fabs(NodeField<double>(node, 4)) / 1e6 * period_ * period_);
        combine(s);
    }
    // The end command is checked on its own; an acceleration change only
    // changes the planning.
    if (node.type == 1 || node.type == 23) return;
    OtherExpect o;
    o.type = node.type;
    o.word = CommandWord(node);
    o.linesBefore = s.lines.size();
    s.others.push_back(o);
}

void Oracle::resumed(int channel) {
    ChannelState &s = channels_[channel];
    // A resume before the path came to rest keeps its speed; one from rest
    // starts from 0: the next step's speed is not checked against the last.
    s.havePrev = false;
    s.havePrevAccel = false;
    s.resumed = true;
}

void Oracle::stop_requested(int channel, Call call, int cycle) {
    ChannelState &s = channels_[channel];
    (void)cycle;
    if (s.stopped) return;
    s.stopped = true;
    s.stopCall = call;
    s.segmentAtStop = s.segment;
    // Between two lines the poll thread may have taken the next one (and
    // the nodes before it) already: the stop is due at the end of a line
    // that ends after it.
}

void Oracle::sent(const std::vector<SentCommand> &commands, int cycle) {
    for (const SentCommand &c : commands) {
        if (c.link < kFirstPathLink || c.link >= kFirstPathLink + 4) continue;  // a command list's
        const int channel = c.link - kFirstPathLink;
        auto found = channels_.find(channel);
        if (found == channels_.end() || !found->second.active) {
            violate(channel, cycle, "command on an idle channel", "a command on a channel the program does not run");
            continue;
        }
        ChannelState &s = found->second;
        const auto &w = c.words;
        if (w.size() < 2) {
            violate(channel, cycle, "empty command", "a command of " + std::to_string(w.size() * 4) + " bytes");
            continue;
        }
        // A stop after the end was sent (the board still runs the program)
        // sends the end once more: nothing else may follow it.
        const bool knownRestart = !Exposed(faults_, KnownFault::sequence_restart);
        if (s.endSent && !(w[0] == kProgramEnd && (s.stopped || knownRestart))) {
            violate(channel, cycle, "command after the end", "command 0x" + [&] {
                std::ostringstream o;
                o << std::hex << w[0];
                return o.str();
            }() + " after the program's end command");
        }
        // The end a stop sends goes on with the run's numbering too.
        if (w[1] != s.nextSequence && !(w[1] == 0 && knownRestart)) {
            violate(channel, cycle, "sequence gap",
                    "sequence " + std::to_string(w[1]) + " where " + std::to_string(s.nextSequence) + " was due");
        }
        s.nextSequence = w[1] + 1;
        if (w[0] == kPathStep || w[0] == kPathStepExtra) {
            step(channel, s, w, cycle);
        } else {
            other(channel, s, w, cycle);
        }
    }
}

void Oracle::step(int channel, ChannelState &s, const std::vector<std::uint32_t> &w, int cycle) {
    ++steps_;
    const bool extra = w[0] == kPathStepExtra;
    const std::uint32_t group = (w.size() > 2 ? w[2] : 0) + 1;
    const std::size_t first = extra ? 6 : 4;
    const auto axes = GroupAxes(group);
    if (w.size() < first + axes.size()) {
        violate(channel, cycle, "short step", "a path step shorter than its group");
        return;
    }
    if (s.stopped && (s.stopCall == Call::stop_reset || s.stopCall == Call::reset)) {
        violate(channel, cycle, "step after a stop with reset", "a path step sent after the stop with reset");
    }
    const std::size_t index = s.segment;
    if (s.stopped && s.stopCall == Call::stop_boundary && s.stopDue && index >= s.segmentDue &&
        Exposed(faults_, KnownFault::stop_threshold)) {
        violate(channel, cycle, "line after a stop", "line " + std::to_string(index) + " ran after a stop at line " +
                                                         std::to_string(s.segmentAtStop));
    }
    const LineExpect *line = index < s.lines.size() ? &s.lines[index] : nullptr;
    if (line == nullptr && !s.ambiguous) {
        violate(channel, cycle, "step beyond the program", "a path step after the program's last line");
    }
    if (line != nullptr && !s.ambiguous && static_cast<int>(group) != line->group) {
        violate(channel, cycle, "step on a wrong group",
                "group " + std::to_string(group) + " in line " + std::to_string(index) + " of group " +
                    std::to_string(line->group));
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < axes.size(); ++i) {
        const auto d = static_cast<std::int32_t>(w[first + i]);
        s.sentPosition[axes[i]] += d;
        sum += static_cast<double>(d) * d;
    }
    int extraAxis = 0;
    if (extra) {
        extraAxis = static_cast<int>(w[4]) + 1;
        if (extraAxis >= 1 && extraAxis <= 32) s.sentPosition[extraAxis] += static_cast<std::int32_t>(w[5]);
    }
    const std::uint32_t duration = w[3] & kDurationMask;
    const bool last = (w[3] & kLastStep) != 0;
    const double fullDuration = std::round(period_ * 1000.0);
    const double distance = std::sqrt(sum) * kCount;
    const double rounding = std::sqrt(static_cast<double>(axes.size())) * kCount * 1.01;
    const double j = s.jerkMax;
    const double a = s.accel;
    // A step of another duration (the last of a line: 0 to 1.5 cycles) is
    // scaled to a whole cycle; speed changes are checked between whole-cycle
    // steps only.
    const bool full = duration == fullDuration && !last;
    const double v = duration > 0 ? distance * fullDuration / duration : 0.0;
    // Where a short line was joined with a neighbour the planner's segments
    // no longer count as the program's lines: segment k then runs line k or
    // one after it, so the highest of those feeds is its limit.
    double lineFeed = line != nullptr ? line->feed : 0.0;
    if (line != nullptr && s.ambiguous) {
        for (std::size_t later = index; later < s.lines.size(); ++later) {
            lineFeed = std::max(lineFeed, s.lines[later].feed);
        }
    }
    const double feed = line != nullptr ? lineFeed * period_ / 1000.0 * s.overrideMax : s.vmax;
    // A step of another duration lasts its distance over its speed rounded
    // to whole microseconds: over a whole cycle it may be faster by up to
    // half a microsecond in its duration.
    const double timing =
        full || duration == 0 ? 1.0 : (duration + kHalfMicrosecond) / duration * fullDuration / (period_ * 1000.0);
    // Whole counts over a step of another duration blur its speed by more.
    const double stepSlack = rounding * std::max(1.0, fullDuration / std::max(1u, duration));
    const double cap = (std::min(s.vmax, feed) + j) * timing + stepSlack;
    if (v > cap && distance > 2 * rounding) {
        violate(channel, cycle, "speed above its limit",
                "step speed " + Str(v) + " > " + Str(cap) + " per cycle (line " + std::to_string(index) + ")");
    }
    if (full) {
        if (s.havePrev) {
            // Every planning step may change the speed by A', however short
            // it lasts: after k shorter steps k + 1 changes lie between two
            // full steps.
            const double accel = v - s.prevSpeed;
            // Landing on a lower target speed may take up to J more. A path
            // at rest after a profile with a start speed was set starts from
            // that speed, as a run does.
            const bool atRest = s.prevSpeed <= j + a + 2 * rounding;
            const bool fromStart = s.firstStep || (s.startSpeedDue && atRest);
            const double step = (fromStart ? std::max(a, s.startSpeed + j) : a) + (accel < 0.0 ? j : 0.0);
            const double allowed = step * static_cast<double>(s.shortSteps + 1) + 2 * rounding + 1e-12;
            if (std::fabs(accel) > allowed) {
                violate(channel, cycle, "acceleration above its limit",
                        "speed change " + Str(accel) + " > " + Str(allowed) + " per cycle (line " +
                            std::to_string(index) + ")");
            }
            if (s.havePrevAccel && s.shortSteps == 0 && j < a) {
                // The acceleration grows by J at most; it may drop to 0 at
                // once (a clamp to the target or the floor), so after a turn
                // of its sign it counts from 0.
                const bool turned = accel * s.prevAccel < 0.0;
                const double change = turned ? std::fabs(accel) : std::fabs(accel) - std::fabs(s.prevAccel);
                if (change > j + 4 * rounding + 1e-12) {
                    violate(channel, cycle, "jerk above its limit",
                            "acceleration change " + Str(change) + " > " + Str(j) + " per cycle (line " +
                                std::to_string(index) + ")");
                }
            }
            // Once the path has taken the start speed the allowance ends.
            if (fromStart && !s.firstStep && accel > a * static_cast<double>(s.shortSteps + 1) + 2 * rounding) {
                s.startSpeedDue = false;
            }
            s.prevAccel = accel;
            // At its floor speed the path is at rest as the planner sees it
            // (a pause or stop ends there): a ramp that starts from there
            // starts as from rest, its first step the floor speed again.
            const bool atFloor = v <= j + kFloorEpsilon + 2 * rounding;
            s.havePrevAccel = s.shortSteps == 0 && !atFloor;
            s.firstStep = false;
        } else if (!s.resumed) {
            // Each step of another duration before it (a chain of short
            // lines from the start) may add A' too.
            const double allowed = std::max(a, s.startSpeed + j) + rounding;
            if (v > allowed + a * std::max(1, s.shortSteps)) {
                violate(channel, cycle, "acceleration above its limit",
                        "first step at speed " + Str(v) + " > " + Str(allowed) + " per cycle");
            }
        }
        s.prevSpeed = v;
        s.havePrev = true;
        s.shortSteps = 0;
        s.lastFullSpeed = v;
        s.fullStepInSegment = true;
    }
    if (trace_) {
        std::fprintf(stderr, "ch %d cycle %d: step %08x seq %u line %zu group %u duration %u%s speed %.9g\n", channel,
                     cycle, w[0], w[1], index, group, duration, last ? " last" : "", v);
    }
    if (!full) ++s.shortSteps;
    s.inSegment = true;
    if (!last) return;
    // The line's end, at the speed of its last full step; a line of one
    // short step ends at that step's own speed, known only as well as its
    // whole counts and whole microseconds tell it.
    const bool ownStep = !s.fullStepInSegment;
    const double endSpeed = ownStep ? v : s.lastFullSpeed;
    const double endTiming = ownStep ? timing : 1.0;
    const double endSlack = ownStep ? stepSlack : 0.0;
    s.fullStepInSegment = false;
    if (line != nullptr && !s.ambiguous) {
        for (std::size_t i = 0; i < line->axes.size(); ++i) {
            const std::uint32_t ax = line->axes[i];
            if (s.sentPosition[ax] != line->end[i]) {
                violate(channel, cycle, "line missed its target",
                        "line " + std::to_string(index) + " ended axis " + std::to_string(ax) + " at " +
                            std::to_string(s.sentPosition[ax]) + " counts, not " + std::to_string(line->end[i]));
            }
        }
        if (line->extraAxis != 0 && s.sentPosition[line->extraAxis] != line->extraEnd) {
            violate(channel, cycle, "line missed its target",
                    "line " + std::to_string(index) + " ended its extra axis at " +
                        std::to_string(s.sentPosition[line->extraAxis]) + " counts, not " + std::to_string(line->extraEnd));
        }
        const double restBound = j + a + 2 * rounding + 1e-12;
        if (line->endsAtRest && !s.stopped && endSpeed > restBound * endTiming + endSlack) {
            violate(channel, cycle, "path not at rest",
                    "line " + std::to_string(index) + " ends at speed " + Str(endSpeed) + " > " + Str(restBound) +
                        " per cycle before a node it must stop at");
        }
        // A stop waits for the first boundary it can halt at: the planner's
        // own speed at the line's end below the stop speed. The last full
        // step and the last step itself (a line may still speed up in it)
        // tell that speed, each within its rounding, and both must be below.
        const double lastStepSpeed = duration > 0 ? v * timing + stepSlack : 0.0;
        if (s.stopped && s.stopCall == Call::stop_boundary && !s.stopDue &&
            std::max(s.lastFullSpeed, lastStepSpeed) < s.startStopSpeed - 2 * rounding) {
            s.stopDue = true;
            s.segmentDue = index + 1;
        }
        // The corner to the next line.
        if (index + 1 < s.lines.size() && !s.limitsChanged && !s.stopped) {
            const LineExpect &next = s.lines[index + 1];
            double change = 0.0;
            for (std::size_t ax = 1; ax < 33; ++ax) {
                const double delta = std::fabs(line->direction[ax] - next.direction[ax]);
                if (delta >= kCornerEpsilon) change = std::max(change, delta);
            }
            const double corner = change > 0.0 ? std::min(kCornerNoLimit, s.corner / change) : kCornerNoLimit;
            const double bound = std::max(corner, j) + a + j + 2 * rounding;
            if (endSpeed > bound * endTiming + endSlack) {
                violate(channel, cycle, "junction speed above the corner rule",
                        "line " + std::to_string(index) + " reaches its corner at " + Str(endSpeed) + " > " +
                            Str(bound) + " per cycle");
            }
        }
    }
    ++s.segment;
    s.inSegment = false;
}

void Oracle::other(int channel, ChannelState &s, const std::vector<std::uint32_t> &w, int cycle) {
    if (trace_) {
        std::fprintf(stderr, "ch %d cycle %d: command %08x seq %u (due: type %d) lines ended %zu\n", channel, cycle,
                     w[0], w[1], s.othersSeen < s.others.size() ? s.others[s.othersSeen].type : -1, s.segment);
    }
    if (w[0] == kProgramEnd) {
        s.endSent = true;
        return;
    }
    if (s.stopped) {
        if (s.stopCall != Call::stop_boundary || (s.stopDue && Exposed(faults_, KnownFault::stop_threshold))) {
            std::ostringstream o;
            o << std::hex << "command 0x" << w[0] << " ran after the stop";
            violate(channel, cycle, "node after a stop", o.str());
        }
    }
    if (s.othersSeen >= s.others.size()) {
        std::ostringstream o;
        o << std::hex << "command 0x" << w[0] << " beyond the program's nodes";
        violate(channel, cycle, "extra command", o.str());
        return;
    }
    const OtherExpect &e = s.others[s.othersSeen++];
    if (e.word != 0 && e.word != w[0]) {
        std::ostringstream o;
        o << std::hex << "command 0x" << w[0] << " where node type " << std::dec << e.type << " (0x" << std::hex
          << e.word << ") was due";
        violate(channel, cycle, "command out of order", o.str());
    }
    if (!s.ambiguous && !s.stopped && (s.segment != e.linesBefore || s.inSegment)) {
        violate(channel, cycle, "command out of order",
                "node type " + std::to_string(e.type) + " after line " + std::to_string(e.linesBefore) +
                    " was sent with " + std::to_string(s.segment) + " lines ended");
    }
}

void Oracle::finished(int channel, int cycle) {
    ChannelState &s = channels_[channel];
    if (!s.stopped) {
        if (!s.ambiguous && s.segment != s.lines.size()) {
            violate(channel, cycle, "lines missing",
                    std::to_string(s.segment) + " of " + std::to_string(s.lines.size()) + " lines ran");
        }
        if (s.othersSeen != s.others.size()) {
            violate(channel, cycle, "nodes missing",
                    std::to_string(s.othersSeen) + " of " + std::to_string(s.others.size()) + " other nodes sent");
        }
    }
    s.active = false;
}

}  // namespace pathcheck
