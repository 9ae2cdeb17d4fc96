// Segment start, the planning step and the speed decision lines and arcs
// share.
#include "planner.h"

#include <algorithm>
#include <cmath>

#include "look_ahead.h"
#include "planner_path.h"
#include "planner_units.h"

using planner::Finite;

namespace {

constexpr int kStartSpeedSearchSteps = 64;
constexpr double kMaxOverride = 2.0;

const McPathMotion *PathMotion(const McChannel &ch) {
    switch (ch.plannerKind) {
    case kPlanLine: return &ch.linePlan.motion;
    case kPlanArc: return &ch.arcPlan.motion;
    default: return nullptr;
    }
}

McPathMotion *PathMotion(McChannel &ch) {
    return const_cast<McPathMotion *>(PathMotion(static_cast<const McChannel &>(ch)));
}

}  // namespace

bool McWithinStopThreshold(double carriedSpeed, double threshold) {
    return carriedSpeed <= threshold + mc::kStopThresholdTolerance * std::fabs(threshold);
}

double McStopThreshold(const McChannel &ch) {
    const double threshold = ch.stopThresholdSpeed;
    const McPathMotion *m = PathMotion(ch);
    if (m == nullptr) return threshold;  // a per-axis move ends at rest
    // A stop-now reports stopped below J + kSpeedEpsilon per cycle (J of the
    // segment that ran last, whatever the profile was at the start).
    const double rest = planner::PerSecond(m->jerkStep + mc::kSpeedEpsilon, m->cyclePeriod);
    return std::max(threshold, Finite(rest) ? rest : 0.0);
}

void McFillStepHeader(const McPlanNode &node, McPlannedNode &out) {
    out.words[planned::kSequence] = node.sequence;
    out.words[planned::kAux] = node.axes[kPlanNodeAuxSlot];
    out.words[planned::kAxisCount] = node.axisCount;
    const std::uint32_t n = std::min(node.axisCount, planned::kMaxAxes);
    for (std::uint32_t i = 0; i < n; ++i) out.words[planned::kAxes + i] = node.axes[i];
}

bool McSetupPathLimits(McPathMotion &m, const McChannelProfile &profile, double t) {
    double a = planner::AccelPerCycle(profile.acceleration, t);
    double j = planner::JerkPerCycle(profile.jerk, t);
    if (!Finite(a) || !Finite(j) || !(a > 0.0)) return false;
    j = std::min(j, a);
    if (profile.sCurve == 0 || !(j > 0.0)) j = a;
    // A becomes the nearest whole multiple of J, however many steps of J
    // that takes: the feasibility test's cost does not grow with A / J. A
    // ratio beyond the doubles (a subnormal J) leaves A as it is.
    const double n = planner::Round(a / j);
    m.jerkStep = j;
    m.accelLimit = Finite(n) ? std::max(1.0, n) * j : a;
    m.sCurve = profile.sCurve;
    return true;
}

double McStepSpeedCap(double ratio) {
    return mc::kMaxStepDistance / mc::kLastStepFactor / std::max(1.0, Finite(ratio) ? ratio : 1.0);
}

bool McPathSpeedStep(McPathMotion &m, const McLookAheadTable &table, double remaining, double r) {
    const double J = m.jerkStep;
    const double A = m.accelLimit;
    double ve = std::min(m.endLimit, m.feedBase * r);
    double vt = std::min(m.vmax, m.feed * r);
    if (m.stopNow != 0) {
        ve = J;
        if (m.speed - J < mc::kSpeedEpsilon || m.speed < J) return false;
        vt = std::min(vt, ve);
    }
    const double a = std::clamp(m.accel, -A, A);
    int d = -1;
    if (McLookAheadStep(table, 1, m.lookAheadOk, remaining, a, vt + J, ve, A, J, m.speed)) {
        d = 1;
    } else if (McLookAheadStep(table, 0, m.lookAheadOk, remaining, a, vt + J, ve, A, J, m.speed)) {
        d = 0;
    }
    double aNew = std::clamp(a + d * J, -A, A);
    double vNew = m.speed + aNew;
    const double floor = std::min({J, ve, vt, mc::kFloorSpeedCap});
    if (vNew > vt && d >= 0) {
        // Landing on the target from below ends the ramp. Landing on it from
        // above (a lower override or maximum speed) ends the braking only
        // when holding the target from here on is feasible: the test passed
        // the acceleration aNew, not 0, and a path that must go on braking
        // for a limit ahead would otherwise build its braking up again too
        // late to honour it.
        const bool keepBraking =
            aNew < 0.0 && !McLookAheadStep(table, 0, m.lookAheadOk, remaining - vt, 0.0, vt + J, ve, A, J, vt);
        vNew = vt;
        if (!keepBraking) aNew = 0.0;
    }
    if (vNew < floor) {
        vNew = floor;
        aNew = 0.0;
    }
    const double change = aNew - a;
    m.accelDirection = std::fabs(change) < mc::kAccelDirectionEpsilon ? 0 : (change > 0.0 ? 1 : -1);
    m.accel = aNew;
    m.speed = vNew;
    return true;
}

void McLimitStartSpeed(McPathMotion &m, const McLookAheadTable &table, double remaining, double ratio) {
    const double r = Finite(ratio) ? std::clamp(ratio, 0.0, kMaxOverride) : 0.0;
    const double J = m.jerkStep;
    const double A = m.accelLimit;
    if (!(m.speed > J)) return;
    // The question the first step asks: may the path keep its speed?
    const double ve = std::min(m.endLimit, m.feedBase * r);
    const double vt = std::min(m.vmax, m.feed * r);
    const double a = std::clamp(m.accel, -A, A);
    const auto holds = [&](double v) {
        return McLookAheadStep(table, 0, m.lookAheadOk, remaining, a, vt + J, ve, A, J, v);
    };
    if (holds(m.speed)) return;
    // The highest speed found to hold, halving between J and the start speed.
    double lo = J;
    double hi = m.speed;
    for (int i = 0; i < kStartSpeedSearchSteps && hi - lo > mc::kSpeedEpsilon * 1e-3; ++i) {
        const double mid = (lo + hi) / 2.0;
        (holds(mid) ? lo : hi) = mid;
    }
    m.speed = lo;
}

bool McEntersAtRest(const McChannel &ch, double speed, double t) {
    const double rest = planner::PerSecond(ch.carriedJerkStep + mc::kSpeedEpsilon, t);
    return McWithinStopThreshold(speed, std::max(ch.stopThresholdSpeed, Finite(rest) ? rest : 0.0));
}

McEntry McEntrySpeed(McChannel &ch, double t) {
    const double carried = ch.carriedSpeed.load(std::memory_order_relaxed);
    const bool atRest = McEntersAtRest(ch, carried, t);
    const double floor = planner::PerSecond(ch.carriedJerkStep + mc::kSpeedEpsilon, t);
    const bool carriesMotion = !atRest || (Finite(floor) && carried > floor);
    // A path in motion leaves the request for its next start from rest.
    if (!atRest || ch.startSpeedPending.exchange(0, std::memory_order_relaxed) == 0) {
        return {carried, atRest, carriesMotion};
    }
    const double p1 = ch.Profile().p1;
    ch.carriedSpeed.store(p1, std::memory_order_relaxed);
    return {p1, true, false};
}

void McEnterWithCommittedMotion(McPathMotion &m, const McChannel &ch, const McEntry &entry) {
    m.accel = entry.carriesMotion ? ch.carriedAcceleration : 0.0;
    m.accelDirection = entry.carriesMotion ? ch.carriedDirection : 0;
    if (!entry.carriesMotion) return;
    // The pair as it was (A a whole multiple of its J), not a mix of the two,
    // wherever either is lower now: a higher A with a lower J builds the
    // braking up more slowly than the path's speed was planned for.
    const bool lowered = ch.carriedAccelLimit > m.accelLimit || ch.carriedJerkStep > m.jerkStep;
    if (!lowered || !Finite(ch.carriedAccelLimit) || !(ch.carriedJerkStep > 0.0)) return;
    m.accelLimit = ch.carriedAccelLimit;
    m.jerkStep = ch.carriedJerkStep;
}

std::uint32_t McFillSegmentLookAhead(McChannel &ch, const McPathMotion &m, double remaining) {
    McCollectLookAheadSpeeds(ch.lookAhead, ch.pool, m.jerkStep, m.speed, m.jerkStep);
    if (ch.lookAhead.count == 0) return 1;
    const McLookAheadEntry &first = ch.lookAhead.entries[0];
    return McIsNodeLongEnough(m.endLimit, first.speed, m.jerkStep, m.jerkStep, remaining, first.length, m.speed) ? 1u
                                                                                                                  : 0u;
}

int McStartSegment(McChannel &ch, const McPlanNode &node) {
    if (planner::CyclePeriod() <= 0.0) return 0;
    switch (node.type) {
    case kNodeLine:
        if (McSetupLineSegment(ch, node) == 0) return 0;
        ch.plannerKind = kPlanLine;
        return 1;
    case kNodeArc:
        if (McSetupArcSegment(ch, node) == 0) return 0;
        ch.plannerKind = kPlanArc;
        return 1;
    case kNodeAxisMove:
    case kNodeMultiAxisMove:
        if (McSegmentAxisTargets(ch, node) == 0) return 0;
        ch.plannerKind = kPlanAxes;
        return 1;
    default:
        return 0;
    }
}

namespace {

double Override(const McChannel &ch) {
    const double r = ch.overrideRatio.load(std::memory_order_relaxed);
    return Finite(r) ? std::clamp(r, 0.0, kMaxOverride) : 0.0;
}

void SetStopFlag(McChannel &ch) {
    if (McPathMotion *m = PathMotion(ch)) {
        m->stopNow = 1;
    } else {
        ch.axisPlan.stop = 1;
    }
}

// A resume right after a stop-now restarts the segment from rest.
void Restart(McChannel &ch) {
    ch.workStatus.store(kWorkRunning, std::memory_order_relaxed);
    if (McPathMotion *m = PathMotion(ch)) {
        m->stopNow = 0;
        m->speed = 0.0;
        m->accel = 0.0;
        m->accelDirection = 0;
    } else {
        ch.axisPlan.stop = 0;
        for (McAxisMotion &axis : ch.axisPlan.axes) axis.speed = 0.0;
    }
    ch.plannerPhase = kPhaseStepping;
    ch.plannerStopLatch = 0;
}

// The state the next segment starts from.
void CarryOver(McChannel &ch) {
    if (const McPathMotion *m = PathMotion(ch)) {
        ch.carriedSpeed.store(planner::PerSecond(m->speed, m->cyclePeriod), std::memory_order_relaxed);
        ch.carriedAcceleration = m->accel;
        ch.carriedDirection = m->accelDirection;
        ch.carriedAccelLimit = m->accelLimit;
        ch.carriedJerkStep = m->jerkStep;
    } else {
        ch.carriedSpeed.store(0.0, std::memory_order_relaxed);
        ch.carriedAcceleration = 0.0;
        ch.carriedDirection = 0;
        ch.carriedAccelLimit = 0.0;
        ch.carriedJerkStep = 0.0;
    }
}

int StepKind(McChannel &ch, McPlannedNode &out, double r) {
    switch (ch.plannerKind) {
    case kPlanLine: return McPlanLineStep(ch, out, r);
    case kPlanArc: return McPlanArcStep(ch, out, r);
    default: return McPlanAxisMoveStep(ch, out, r);
    }
}

std::uint32_t StepKindWord(const McChannel &ch) {
    return ch.plannerKind == kPlanAxes ? planned::kKindAxisStep : planned::kKindPathStep;
}

}  // namespace

int McPlanSegment(McChannel &ch, McPlannedNode &out) {
    const std::uint32_t command = ch.command.load(std::memory_order_relaxed);
    int send = 0;
    if (ch.plannerPhase != kPhaseDone && (command == kCmdStopAtBoundary || command == kCmdPause) &&
        ch.plannerStopLatch == 0) {
        SetStopFlag(ch);
        ch.plannerStopLatch = 1;
    }
    switch (ch.plannerPhase) {
    case kPhaseStepping:
        switch (StepKind(ch, out, Override(ch))) {
        case kStepStopped:
            if (command == kCmdStopAtBoundary) {
                ch.plannerPhase = kPhaseFinishing;
            } else if (command == kCmdPause) {
                ch.plannerPhase = kPhasePaused;
                ch.workStatus.store(kWorkPaused, std::memory_order_relaxed);
            } else if (command == kCmdRun) {
                Restart(ch);
            }
            break;
        case kStepLast:
        case kStepAxesDone:
            ch.plannerPhase = kPhaseFinishing;
            out.words[planned::kKind] = StepKindWord(ch);
            out.words[planned::kDuration] |= planned::kLastStepBit;
            send = 1;
            break;
        case kStepMore:
            out.words[planned::kKind] = StepKindWord(ch);
            send = 1;
            break;
        case kStepAxesIdle:
            break;
        default:
            ch.plannerPhase = kPhaseFinishing;
            break;
        }
        break;
    case kPhasePaused:
        if (command == kCmdRun) {
            Restart(ch);
        } else if (command == kCmdStopAtBoundary) {
            ch.plannerPhase = kPhaseDone;
            ch.carriedSpeed.store(0.0, std::memory_order_relaxed);
        }
        break;
    case kPhaseFinishing:
        CarryOver(ch);
        ch.plannerPhase = kPhaseDone;
        break;
    default:
        break;
    }
    if (ch.plannerPhase == kPhaseDone) {
        const bool stop = command == kCmdStopAtBoundary &&
                          McWithinStopThreshold(ch.carriedSpeed.load(std::memory_order_relaxed), McStopThreshold(ch));
        ch.executorState = stop ? kStateStop : kStateFetch;
    }
    return send;
}
