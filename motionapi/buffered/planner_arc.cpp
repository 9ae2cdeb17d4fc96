// Circular arcs in a plane, with an optional third axis that follows
// linearly: set-up, angles and one step per cycle.
#include <algorithm>
#include <cmath>

#include "planner.h"
#include "planner_path.h"
#include "planner_units.h"
#include "poll_thread.h"

using planner::Counts;
using planner::Finite;
using planner::SpeedPerCycle;

namespace {

// Angle of (x, y) in [0, 2pi) by the planner's rule; `sweepOfEnd` gives a
// point on the positive x axis the sweep of a whole circle (or none).
double AngleOf(double x, double y, bool sweepOfEnd, std::int32_t direction) {
    // A point within kArcZeroGuard of the y axis snaps to a quarter turn, so (0, 0) counts as half
    // pi.
    if (std::fabs(x) < mc::kArcZeroGuard) return y < 0.0 ? mc::kArcThreeHalfPi : mc::kArcHalfPi;
    // Only a point on the positive x axis can get 2pi, and only when measuring an end
    // counter-clockwise; a start is always 0. This makes an end that coincides with the start a
    // full circle.
    if (std::fabs(y) < mc::kArcZeroGuard) {
        if (x < 0.0) return mc::kArcPi;
        return sweepOfEnd && direction == 1 ? mc::kArcTwoPi : 0.0;
    }
    // The reference angle atan(|y/x|) lies in (0, pi/2) and is folded into its quadrant below. For
    // example (-1, 1) gives t = pi/4 and returns 3pi/4.
    const double t = std::atan(std::fabs(y / x));
    if (x > 0.0) return y > 0.0 ? t : mc::kArcTwoPi - t;
    return y > 0.0 ? mc::kArcPi - t : mc::kArcPi + t;
}

// These two have the same value but different roles. The first is the count of plane axes. The
// second is the slot of the third axis in axes, emitted and endCounts.
constexpr std::uint32_t kPlaneAxes = 2;
constexpr std::uint32_t kThird = 2;

}  // namespace

// The end vector is rotated by minus the start angle, so the start lies on the positive x axis.
// The end's angle is then the counter-clockwise sweep, and clockwise takes 2pi minus it. For
// example start (1, 0) and end (0, 1) give pi/2 counter-clockwise and 3pi/2 clockwise. A
// coincident end gives 2pi either way.
McArcAngles McArcGeometry(std::int32_t direction, const double start[2], const double end[2]) {
    McArcAngles angles;
    angles.start = AngleOf(start[0], start[1], false, direction);
    const double c = std::cos(-angles.start);
    const double s = std::sin(-angles.start);
    const double x = c * end[0] - s * end[1];
    const double y = s * end[0] + c * end[1];
    angles.sweep = AngleOf(x, y, true, direction);
    if (direction == -1) angles.sweep = mc::kArcTwoPi - angles.sweep;
    return angles;
}

int McSetupArcSegment(McChannel &ch, const McPlanNode &node) {
    McArcPlan &ap = ch.arcPlan;
    McPathMotion &m = ap.motion;
    const double t = planner::CyclePeriod();
    // Stop flag, acceleration and direct-move state are reset before any early return, so a
    // skipped set-up leaves none of the last arc's state behind.
    m.stopNow = 0;
    m.accel = 0.0;
    m.accelDirection = 0;
    ap.direct = 0;
    ap.directPieces = 1;
    ap.directDone = 0;
    if (t <= 0.0 || !Finite(node.feedSpeed)) return 0;
    const double feed = std::max(node.feedSpeed, mc::kMinArcFeed);

    // Any direction word other than 1 counts as clockwise.
    ap.direction = static_cast<std::int32_t>(McNodeWord(node, plan_param::kArcDirection)) == 1 ? 1 : -1;
    ap.thirdAxisFlag = McNodeWord(node, plan_param::kArcThirdFlag) != 0 ? 1u : 0u;
    ap.axes[0] = McNodeWord(node, plan_param::kArcAxis1);
    ap.axes[1] = McNodeWord(node, plan_param::kArcAxis2);
    ap.axes[kThird] = McNodeWord(node, plan_param::kArcAxis3);
    // The plane axes must be distinct channel axes. The third must also differ from both, but only
    // when its flag is set.
    if (ap.axes[0] >= kChannelAxes || ap.axes[1] >= kChannelAxes || ap.axes[0] == ap.axes[1]) return 0;
    if (ap.thirdAxisFlag != 0 &&
        (ap.axes[kThird] >= kChannelAxes || ap.axes[kThird] == ap.axes[0] || ap.axes[kThird] == ap.axes[1])) {
        return 0;
    }
    const std::uint32_t axisCount = ap.thirdAxisFlag != 0 ? 3 : kPlaneAxes;
    ap.centre[0] = McNodeF64(node, plan_param::kArcCentre1);
    ap.centre[1] = McNodeF64(node, plan_param::kArcCentre2);
    if (!Finite(ap.centre[0]) || !Finite(ap.centre[1])) return 0;
    for (std::uint32_t k = 0; k < axisCount; ++k) {
        const std::uint32_t a = ap.axes[k];
        if (!Finite(node.start[a]) || !Finite(node.end[a])) return 0;
        // emitted holds the counts already sent per arc slot. Each step sends only the difference
        // to its new absolute target, so rounding never builds up.
        ap.emitted[k] = Counts(node.start[a]);
        ap.endCounts[k] = Counts(node.end[a]);
    }
    for (std::uint32_t k = 0; k < kPlaneAxes; ++k) {
        ap.startRel[k] = node.start[ap.axes[k]] - ap.centre[k];
        ap.endRel[k] = node.end[ap.axes[k]] - ap.centre[k];
    }
    // The modulo only keeps the read in range when the third-axis word is unused. With the flag
    // clear, zEnd equals zStart and the third slot is never emitted.
    ap.zStart = node.start[ap.axes[kThird] % kChannelAxes];
    ap.zEnd = ap.thirdAxisFlag != 0 ? node.end[ap.axes[kThird]] : ap.zStart;
    // The radius is the mean of the start and end distances from the centre. For example 10 and
    // 10.2 give 10.1.
    ap.radius = (std::hypot(ap.endRel[0], ap.endRel[1]) + std::hypot(ap.startRel[0], ap.startRel[1])) / 2.0;
    if (!Finite(ap.radius)) return 0;

    const McChannelProfile profile = ch.Profile();
    const McEntry entry = McEntrySpeed(ch, t);
    const double carried = entry.speed;
    if (!Finite(node.speedLimit) || !Finite(node.junctionSpeed) || !Finite(carried)) return 0;
    m.cyclePeriod = t;
    const double tol = g_ArcChordTolerance;
    const double limit = SpeedPerCycle(node.speedLimit, t);
    // Also for the direct move: its J tells the speed it counts as at rest.
    if (!McSetupPathLimits(m, profile, t)) return 0;
    McEnterWithCommittedMotion(m, ch, entry);
    // An arc whose radius is at most twice the chord tolerance is not stepped round.
    if (ap.radius <= 2.0 * tol) {
        // Too small to step round: one jump to the end point, split only when
        // an increment would not fit 32 bits.
        ap.direct = 1;
        m.vmax = limit;
        // Per-cycle speed here only sets the duration of each piece. The direct move never runs
        // the speed step, so the speed stays fixed across its pieces.
        m.speed = std::min(SpeedPerCycle(carried, t), m.vmax);
        double widest = 0.0;
        for (std::uint32_t k = 0; k < axisCount; ++k) {
            widest = std::max(widest, std::fabs(node.end[ap.axes[k]] - node.start[ap.axes[k]]));
        }
        // The widest axis distance divided by kMaxStepDistance, rounded up, gives the piece count.
        // For example 2.5 times the cap gives 3 pieces.
        ap.directPieces = static_cast<std::uint32_t>(std::max(1.0, std::ceil(widest / mc::kMaxStepDistance)));
        return 1;
    }

    // The per-cycle distance is capped at sqrt(tol^2 + 2 R tol), the tangent length from the
    // circle out to radius R + tol, and at the node's speed limit. For example R = 100 and tol =
    // 0.01 give about 1.414.
    m.vmax = std::min(std::sqrt(tol * tol + 2.0 * ap.radius * tol), limit);
    const McArcAngles angles = McArcGeometry(ap.direction, ap.startRel, ap.endRel);
    ap.startAngle = angles.start;
    ap.sweep = angles.sweep;
    ap.remainingAngle = angles.sweep;
    const double arcLength = ap.radius * ap.sweep;
    // The third axis moves |dz| / arcLength times the path distance, so its step is held under the
    // step cap by lowering vmax.
    if (ap.thirdAxisFlag != 0 && arcLength > 0.0) {
        m.vmax = std::min(m.vmax, McStepSpeedCap(std::fabs(ap.zEnd - ap.zStart) / arcLength));
    }
    m.endLimit = SpeedPerCycle(node.junctionSpeed, t);
    m.feed = SpeedPerCycle(feed, t);
    m.feedBase = m.feed;
    m.speed = std::min(SpeedPerCycle(carried, t), m.vmax);
    const double J = m.jerkStep;
    // The speed itself is not raised to J: the first step then moves it by
    // at most A from the speed carried in.
    m.feed = std::max(m.feed, J);
    m.feedBase = std::max(m.feedBase, J);
    m.endLimit = std::max(m.endLimit, J);
    m.lookAheadOk = McFillSegmentLookAhead(ch, m, arcLength);
    // Only a segment entered from rest has its start speed lowered to what it can still brake
    // from.
    if (entry.atRest) McLimitStartSpeed(m, ch.lookAhead, arcLength, ch.overrideRatio.load(std::memory_order_relaxed));
    return 1;
}

namespace {

// The direct move: one jump (or a few equal pieces) to the end point.
int DirectStep(McArcPlan &ap, McPlannedNode &out) {
    const McPathMotion &m = ap.motion;
    const std::uint32_t axisCount = ap.thirdAxisFlag != 0 ? 3 : kPlaneAxes;
    // Pieces advance in equal shares. With 3 pieces the shares are 1/3 and 2/3, then the last
    // piece, which lands exactly on endCounts, so rounding leaves nothing behind.
    ap.directDone += 1;
    const bool last = ap.directDone >= ap.directPieces;
    const double share = static_cast<double>(ap.directDone) / static_cast<double>(ap.directPieces);
    double square = 0.0;
    const double startAbs[3] = {ap.startRel[0] + ap.centre[0], ap.startRel[1] + ap.centre[1], ap.zStart};
    const double endAbs[3] = {ap.endRel[0] + ap.centre[0], ap.endRel[1] + ap.centre[1], ap.zEnd};
    for (std::uint32_t k = 0; k < axisCount; ++k) {
        const double delta = endAbs[k] - startAbs[k];
        square += delta * delta;
        const std::int64_t target = last ? ap.endCounts[k] : Counts(startAbs[k] + delta * share);
        McSetPlannedIncrement(out, ap.axes[k], static_cast<double>(target - ap.emitted[k]));
        ap.emitted[k] = target;
    }
    // The piece length divided by the per-cycle speed gives cycles, scaled by the period times
    // 1000. At or below kSpeedEpsilon the default duration stands.
    std::uint32_t duration = planner::DefaultDuration(m.cyclePeriod);
    if (m.speed > mc::kSpeedEpsilon) {
        const double piece = std::sqrt(square) / static_cast<double>(ap.directPieces);
        duration = planner::Duration(m.cyclePeriod * 1000.0 * piece / m.speed);
    }
    out.words[planned::kDuration] = duration;
    out.words[planned::kExtraAxis] = static_cast<std::uint32_t>(-1);
    return last ? kStepLast : kStepMore;
}

}  // namespace

int McPlanArcStep(McChannel &ch, McPlannedNode &out, double r) {
    McArcPlan &ap = ch.arcPlan;
    McPathMotion &m = ap.motion;
    if (ap.direct != 0) return DirectStep(ap, out);
    const double t = m.cyclePeriod;
    std::uint32_t duration = planner::DefaultDuration(t);
    // The distance left along the arc is radius times the remaining angle.
    if (!McPathSpeedStep(m, ch.lookAhead, ap.radius * ap.remainingAngle, r)) return kStepStopped;
    const std::uint32_t axisCount = ap.thirdAxisFlag != 0 ? 3 : kPlaneAxes;

    // The angle per cycle is the arc distance over the radius, held to at most one radian per
    // cycle.
    const double step = std::clamp(m.speed / ap.radius, -1.0, 1.0);
    int result = kStepMore;
    // The step is intermediate only while kLastStepFactor such steps still fit in the remaining
    // angle; otherwise this cycle finishes the arc.
    if (mc::kLastStepFactor * step < ap.remainingAngle) {
        ap.remainingAngle -= step;
        const double done = ap.sweep - ap.remainingAngle;
        const double angle = ap.direction * done + ap.startAngle;
        const double targets[3] = {ap.centre[0] + ap.radius * std::cos(angle),
                                   ap.centre[1] + ap.radius * std::sin(angle),
                                   ap.zStart + std::fabs(done / ap.sweep) * (ap.zEnd - ap.zStart)};
        for (std::uint32_t k = 0; k < axisCount; ++k) {
            const std::int64_t target = Counts(targets[k]);
            McSetPlannedIncrement(out, ap.axes[k], static_cast<double>(target - ap.emitted[k]));
            ap.emitted[k] = target;
        }
    } else {
        for (std::uint32_t k = 0; k < axisCount; ++k) {
            McSetPlannedIncrement(out, ap.axes[k], static_cast<double>(ap.endCounts[k] - ap.emitted[k]));
            ap.emitted[k] = ap.endCounts[k];
        }
        // The final step's duration is the leftover fraction of a cycle: remainingAngle / step
        // cycles, so half a step takes half a period. It must be read before remainingAngle is
        // zeroed.
        if (m.speed > mc::kSpeedEpsilon) duration = planner::Duration(ap.remainingAngle * t * 1000.0 / step);
        ap.remainingAngle = 0.0;
        result = kStepLast;
    }
    out.words[planned::kDuration] = duration;
    out.words[planned::kExtraAxis] = static_cast<std::uint32_t>(-1);
    return result;
}
