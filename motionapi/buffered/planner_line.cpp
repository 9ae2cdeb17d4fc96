// Straight lines: set-up from the node and one step per cycle.
#include <algorithm>
#include <cmath>

#include "look_ahead.h"
#include "planner.h"
#include "planner_path.h"
#include "planner_units.h"

using planner::Counts;
using planner::Finite;
using planner::SpeedPerCycle;

int McSetupLineSegment(McChannel &ch, const McPlanNode &node) {
    McLinePlan &lp = ch.linePlan;
    McPathMotion &m = lp.motion;
    const double t = planner::CyclePeriod();
    // All plan fields are reset before any early return, so a skipped line leaves no stale length,
    // extra axis or look-ahead flag.
    m.stopNow = 0;
    m.accel = 0.0;
    m.accelDirection = 0;
    m.lookAheadOk = 0;
    lp.length = 0.0;
    lp.remaining = 0.0;
    lp.extraFlag = 0;
    lp.extraIndex = -1;
    lp.extraStart = lp.extraEnd = 0.0;
    lp.extraEmitted = lp.extraEndCount = 0;
    if (t <= 0.0) return 0;

    double square = 0.0;
    for (std::uint32_t i = 0; i < kChannelAxes; ++i) {
        if (!Finite(node.start[i]) || !Finite(node.end[i])) return 0;
        const double d = node.end[i] - node.start[i];
        square += d * d;
    }
    const double length = std::sqrt(square);
    // Written as a negated test so that a NaN length is rejected too.
    if (!(length >= mc::kMinLineLength) || !Finite(length)) return 0;

    // The extra axis follows the path by its own distance.
    const bool extra = McNodeWord(node, plan_param::kLineExtraFlag) != 0;
    const std::uint32_t extraIndex = McNodeWord(node, plan_param::kLineExtraIndex);
    const double extraStart = McNodeF64(node, plan_param::kLineExtraStart);
    const double extraEnd = McNodeF64(node, plan_param::kLineExtraEnd);
    if (extra && (extraIndex >= kChannelAxes || !Finite(extraStart) || !Finite(extraEnd))) return 0;
    // The ratio of extra-axis travel to path length feeds the step cap. For example an extra move
    // of 5 over a length of 10 gives 0.5.
    const double ratio = extra ? std::fabs(extraEnd - extraStart) / length : 0.0;

    const McChannelProfile profile = ch.Profile();
    const bool lookAhead = ch.lookAheadFlag.load(std::memory_order_relaxed) != 0;
    const double r = ch.overrideRatio.load(std::memory_order_relaxed);
    // With look-ahead off, the profile's p2 and p1 stand in for the junction and carried speeds.
    const double endSpeed = lookAhead ? node.junctionSpeed : profile.p2;
    const McEntry entry = McEntrySpeed(ch, t);
    const double startSpeed = lookAhead ? entry.speed : profile.p1;
    if (!Finite(profile.maxSpeed) || !Finite(endSpeed) || !Finite(startSpeed) || !Finite(node.feedSpeed) ||
        !Finite(r)) {
        return 0;
    }

    const double cap = McStepSpeedCap(ratio);
    m.cyclePeriod = t;
    m.vmax = std::min(SpeedPerCycle(profile.maxSpeed, t), cap);
    m.endLimit = SpeedPerCycle(endSpeed, t);
    m.feed = SpeedPerCycle(node.feedSpeed, t);
    m.feedBase = m.feed;
    // A path in motion enters the line at the speed it has: the junction
    // before it kept that within the line's feed times the override, and
    // where the override has dropped since, the first steps slow down to the
    // new target at the profile's rate rather than at once. From rest the
    // start speed (the profile's) counts only up to the feed, or the feed
    // raised by the override.
    const double feed = std::fabs(node.feedSpeed);
    const bool moving = lookAhead && !entry.atRest;
    // For example, from rest with feed 100, r 1.2 and start speed 150, the entry is min(max(100,
    // 120), 150) = 120. With r below 1 the max keeps the full feed.
    const double enter = moving ? std::fabs(startSpeed) : std::min(std::max(feed, feed * r), std::fabs(startSpeed));
    m.speed = std::min(SpeedPerCycle(enter, t), cap);
    if (!McSetupPathLimits(m, profile, t)) return 0;
    // Without look-ahead a default McEntry is passed, so no acceleration or limits are carried in
    // from the previous segment.
    McEnterWithCommittedMotion(m, ch, lookAhead ? entry : McEntry{});
    const double J = m.jerkStep;
    // The speed itself is not raised to J: the first step then moves it by
    // at most A from the speed carried in.
    m.endLimit = std::max(m.endLimit, J);
    m.feedBase = std::max(m.feedBase, J);

    lp.length = length;
    lp.remaining = length;
    m.lookAheadOk = McFillSegmentLookAhead(ch, m, length);

    lp.movingCount = 0;
    // The moving list holds only axes whose start and end differ, leaving out the extra axis. That
    // axis is stepped separately, by the same progress.
    for (std::uint32_t i = 0; i < kChannelAxes; ++i) {
        lp.start[i] = node.start[i];
        lp.end[i] = node.end[i];
        lp.emitted[i] = Counts(node.start[i]);
        lp.endCounts[i] = Counts(node.end[i]);
        if (node.start[i] != node.end[i] && !(extra && i == extraIndex)) {
            lp.moving[lp.movingCount++] = static_cast<std::uint8_t>(i);
        }
    }
    if (extra) {
        lp.extraFlag = 1;
        lp.extraIndex = static_cast<std::int32_t>(extraIndex);
        lp.extraStart = extraStart;
        lp.extraEnd = extraEnd;
        lp.extraEmitted = Counts(extraStart);
        lp.extraEndCount = Counts(extraEnd);
    }
    // Only a line entered from rest has its start speed limited. One entered in motion keeps the
    // speed the junction allowed.
    if (!moving) McLimitStartSpeed(m, ch.lookAhead, length, r);
    return 1;
}

int McPlanLineStep(McChannel &ch, McPlannedNode &out, double r) {
    McLinePlan &lp = ch.linePlan;
    McPathMotion &m = lp.motion;
    const double t = m.cyclePeriod;
    std::uint32_t duration = planner::DefaultDuration(t);
    if (!McPathSpeedStep(m, ch.lookAhead, lp.remaining, r)) return kStepStopped;
    const double v = m.speed;

    bool moved = false;
    int result = kStepMore;
    // The last step sends every moving axis, and the extra axis, straight to its end counts, so
    // any rounding left over is absorbed here.
    if (mc::kLastStepFactor * v >= lp.remaining) {
        for (std::uint32_t k = 0; k < lp.movingCount; ++k) {
            const std::uint32_t i = lp.moving[k];
            const std::int64_t count = lp.endCounts[i] - lp.emitted[i];
            lp.emitted[i] = lp.endCounts[i];
            McSetPlannedIncrement(out, i, static_cast<double>(count));
            moved = moved || count != 0;
        }
        if (lp.extraFlag != 0) {
            const std::int64_t count = lp.extraEndCount - lp.extraEmitted;
            lp.extraEmitted = lp.extraEndCount;
            McSetPlannedIncrement(out, static_cast<std::uint32_t>(lp.extraIndex), static_cast<double>(count));
            moved = moved || count != 0;
        }
        // The duration shrinks to the part of a cycle the leftover distance needs, for example 0.3
        // of a period when remaining is 0.3 v. This happens only when some count actually moved.
        if (v > mc::kSpeedEpsilon && moved) duration = planner::Duration(lp.remaining * t * 1000.0 / v);
        lp.remaining = 0.0;
        result = kStepLast;
    } else {
        lp.remaining -= v;
        // Targets come from the absolute fraction of the length covered, and only the difference
        // from what was already emitted is sent, so rounding never accumulates.
        const double progress = (lp.length - lp.remaining) / lp.length;
        for (std::uint32_t k = 0; k < lp.movingCount; ++k) {
            const std::uint32_t i = lp.moving[k];
            const std::int64_t target = Counts(lp.start[i] + (lp.end[i] - lp.start[i]) * progress);
            McSetPlannedIncrement(out, i, static_cast<double>(target - lp.emitted[i]));
            lp.emitted[i] = target;
        }
        if (lp.extraFlag != 0) {
            const std::int64_t target = Counts(lp.extraStart + (lp.extraEnd - lp.extraStart) * progress);
            McSetPlannedIncrement(out, static_cast<std::uint32_t>(lp.extraIndex),
                                  static_cast<double>(target - lp.extraEmitted));
            lp.extraEmitted = target;
        }
    }
    out.words[planned::kDuration] = duration;
    // The extra axis's index goes out with every step of a line that has one; otherwise -1 marks
    // none.
    out.words[planned::kExtraAxis] = static_cast<std::uint32_t>(lp.extraFlag != 0 ? lp.extraIndex : -1);
    return result;
}
