// Randomised paths of lines (fixed seeds) planned cycle by cycle; every
// planned cycle is held to the profile's limits and the path's geometry.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <sstream>

#include "buffered/look_ahead.h"
#include "planner_fixture.h"

namespace planner_test {
namespace {

// Uniform in [lo, hi) from the raw generator (portable across libraries).
double Uniform(std::mt19937_64 &rng, double lo, double hi) {
    return lo + (hi - lo) * static_cast<double>(rng() >> 11) * 0x1.0p-53;
}

struct PathCase {
    double vmax = 0.0;
    double acceleration = 0.0;
    double jerk = 0.0;
    double corner = 0.0;
    double override = 1.0;
    double period = 1.0;
    std::uint32_t dims = 2;
    std::vector<Point> ends;
    std::vector<double> feeds;
};

PathCase MakeCase(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    PathCase c;
    c.vmax = Uniform(rng, 30.0, 500.0);
    c.acceleration = Uniform(rng, 200.0, 20000.0);
    c.jerk = rng() % 4 == 0 ? 0.0 : Uniform(rng, 2000.0, 2000000.0);
    c.corner = Uniform(rng, 100.0, 50000.0);
    const double overrides[] = {1.0, 0.5, 1.5, 0.8};
    c.override = overrides[seed % 4];
    // Cycles of 50 and 62.5 us too, on a machine whose dynamics scale with
    // its cycle (the same limits per cycle as at 1 ms).
    const double periods[] = {1.0, 0.5, 2.0, 0.05, 0.0625};
    c.period = periods[seed % 5];
    if (c.period < 0.1) {
        c.acceleration /= c.period * c.period;
        c.jerk /= c.period * c.period * c.period;
        c.corner /= c.period * c.period;
    }
    c.dims = 2 + static_cast<std::uint32_t>(rng() % 2);
    const std::size_t lines = 60 + rng() % 131;

    Point position{};
    double dir[3] = {1.0, 0.0, 0.0};
    for (std::size_t k = 0; k < lines; ++k) {
        // Turn by 0 to 180 degrees in a random plane through the direction.
        const std::uint64_t kind = rng() % 20;
        const double angle = kind < 2 ? 0.0 : kind < 3 ? std::numbers::pi : Uniform(rng, 0.0, std::numbers::pi);
        double w[3] = {Uniform(rng, -1, 1), Uniform(rng, -1, 1), c.dims == 3 ? Uniform(rng, -1, 1) : 0.0};
        const double dot = w[0] * dir[0] + w[1] * dir[1] + w[2] * dir[2];
        for (int i = 0; i < 3; ++i) w[i] -= dot * dir[i];
        const double wn = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        if (wn > 1e-9) {
            for (int i = 0; i < 3; ++i) w[i] /= wn;
            for (int i = 0; i < 3; ++i) dir[i] = std::cos(angle) * dir[i] + std::sin(angle) * w[i];
        }
        const std::uint64_t size = rng() % 10;
        const double length = size < 3 ? Uniform(rng, 0.0012, 0.05) : size < 8 ? Uniform(rng, 0.05, 2.0)
                                                                              : Uniform(rng, 2.0, 6.0);
        for (std::uint32_t i = 0; i < c.dims; ++i) position[i] += dir[i] * length;
        c.ends.push_back(position);
        c.feeds.push_back(rng() % 5 == 0 ? Uniform(rng, c.vmax, 2.0 * c.vmax + 1.0) : Uniform(rng, 20.0, 400.0));
    }
    return c;
}

// The limits the planner works with, per cycle.
struct Limits {
    double A = 0.0;
    double J = 0.0;
};

Limits LimitsOf(const PathCase &c, double t) {
    Limits l;
    double a = std::max(1.0, c.acceleration) * t * t / 1e6;
    double j = c.jerk * t * t * t / 1e9;
    j = std::min(j, a);
    if (c.jerk == 0.0 || !(j > 0.0)) j = a;
    const double n = std::max(1.0, std::round(a / j));  // however large A / J is
    l.J = j;
    l.A = n * j;
    return l;
}

// The corner speed limit per cycle between two lines, by the corner
// acceleration over the largest change of an axis's direction.
double CornerLimit(const McPlanNode &p, const McPlanNode &n, double corner, double t) {
    if (p.length < 0.001 || n.length < 0.001) return 0.0;
    double limit = 10000.0;
    for (std::uint32_t i = 0; i < kChannelAxes; ++i) {
        const double d = std::fabs((p.end[i] - p.start[i]) / p.length - (n.end[i] - n.start[i]) / n.length);
        if (d >= 1e-6) limit = std::min(limit, corner * t * t / 1e6 / d);
    }
    return limit;
}

double DistanceToSegment(const double *p, const McPlanNode &node) {
    double along = 0.0;
    for (std::uint32_t i = 0; i < kChannelAxes; ++i) along += (p[i] - node.start[i]) * (node.end[i] - node.start[i]);
    along = std::clamp(along / (node.length * node.length), 0.0, 1.0);
    double square = 0.0;
    for (std::uint32_t i = 0; i < kChannelAxes; ++i) {
        const double q = node.start[i] + (node.end[i] - node.start[i]) * along;
        square += (p[i] - q) * (p[i] - q);
    }
    return std::sqrt(square);
}

class PlannerPropertyTest : public PlannerTest, public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(PlannerPropertyTest, EveryCycleKeepsTheLimitsAndThePath) {
    const PathCase c = MakeCase(GetParam());
    set_period(c.period);
    const double t = period();
    set_profile(c.vmax, c.acceleration, c.jerk, c.corner);
    set_override(c.override);
    for (std::size_t k = 0; k < c.ends.size(); ++k) push_line(c.ends[k], c.feeds[k]);
    run(3000000, true);
    ASSERT_EQ(ch().pool.count, 0u) << "path not finished";

    const Limits lim = LimitsOf(c, t);
    const double eps = 1e-9;
    const double r = c.override;
    double previousSpeed = 0.0;
    double previousAccel = 0.0;
    bool first = true;
    std::size_t failures = 0;
    auto fail = [&](const std::string &what) {
        if (++failures <= 12) ADD_FAILURE() << "seed " << GetParam() << ": " << what;
    };

    for (std::size_t k = 0; k < runs().size(); ++k) {
        const NodeRun &run = runs()[k];
        const McPlanNode &node = pushed()[run.node];
        ASSERT_TRUE(run.planned) << "line " << run.node;
        const double feed = node.feedSpeed * t / 1000.0;
        const double vmax = c.vmax * t / 1000.0;
        const double vt = std::min(vmax, feed * r);
        const double ve = std::min(std::max(lim.J, run.junction * t / 1000.0), std::max(lim.J, feed) * r);
        const double floor = std::min({lim.J, ve, vt, 1000.0});

        // Junction speed: within the corner's and the next line's limits.
        if (run.node + 1 < pushed().size()) {
            const McPlanNode &next = pushed()[run.node + 1];
            if (run.junction > next.feedSpeed * r + eps) fail("junction above the next feed x override");
            if (run.junction * t / 1000.0 > CornerLimit(node, next, c.corner, t) + eps) {
                fail("junction above the corner speed");
            }
        } else if (run.junction != 0.0) {
            fail("the path's last line must end at rest");
        }

        std::int64_t sums[kChannelAxes] = {};
        std::int64_t emitted[kChannelAxes];
        for (std::uint32_t i = 0; i < kChannelAxes; ++i) emitted[i] = CountsOf(node.start[i]);
        for (std::size_t s = run.firstStep; s < run.firstStep + run.stepCount; ++s) {
            const Step &step = steps()[s];
            std::ostringstream at;
            at << " (line " << run.node << ", cycle " << s - run.firstStep << "/" << run.stepCount << ", v "
               << step.speed << ")";
            if (step.speed > vt + lim.J + eps) fail("speed above min(feed x override, vmax) + J" + at.str());
            if (!first) {
                if (std::fabs(step.speed - previousSpeed) > lim.A + eps) fail("speed change above A" + at.str());
                const double da = std::fabs(step.accel - previousAccel);
                const bool cut = step.accel == 0.0 && (std::fabs(step.speed - vt) <= eps ||
                                                       std::fabs(step.speed - floor) <= eps);
                if (da > lim.J + eps && !cut) fail("acceleration change above J" + at.str());
            }
            first = false;
            previousSpeed = step.speed;
            previousAccel = step.accel;

            const bool lastOfLine = s + 1 == run.firstStep + run.stepCount;
            if (step.last != lastOfLine) fail("last-step mark not on the line's last step" + at.str());
            const std::uint32_t duration = step.out.words[planned::kDuration] & planned::kDurationMask;
            const auto cycle = static_cast<std::uint32_t>(std::lround(t * 1000.0));
            if (!lastOfLine && duration != cycle) fail("duration of an inner step" + at.str());
            if (lastOfLine && duration > cycle * 3 / 2 + 1) fail("duration of the last step" + at.str());
            double point[kChannelAxes];
            for (std::uint32_t i = 0; i < kChannelAxes; ++i) {
                const auto incr = static_cast<std::int64_t>(McPlannedIncrement(step.out, i));
                sums[i] += incr;
                emitted[i] += incr;
                point[i] = static_cast<double>(emitted[i]) * 1e-5;
            }
            if (DistanceToSegment(point, node) > 1e-5) fail("emitted point off the line" + at.str());
            if (lastOfLine && step.speed > ve + 2.0 * lim.A + eps) {
                fail("line ends above its end speed by more than two steps of A" + at.str());
            }
        }
        for (std::uint32_t i = 0; i < kChannelAxes; ++i) {
            if (sums[i] != CountsOf(node.end[i]) - CountsOf(node.start[i])) fail("increments miss the line's end");
        }
    }
    EXPECT_LE(previousSpeed, lim.J + 2.0 * lim.A + eps) << "the path ends in motion";

    // Every step went out in order, numbered 0..N-1 without a gap.
    ASSERT_EQ(sent().size(), steps().size());
    for (std::size_t i = 0; i < sent().size(); ++i) {
        ASSERT_GE(sent()[i].words.size(), 2u);
        EXPECT_EQ(sent()[i].words[0], 0x500b0001u);
        EXPECT_EQ(sent()[i].words[1], i);
    }
    EXPECT_EQ(failures, 0u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, PlannerPropertyTest, ::testing::Range<std::uint64_t>(1, 65));

// One long line from rest to rest, per cycle: the speed within the feed
// (plus one J), its change within A, the acceleration's change within J
// except where the speed is cut to its target or floor, the acceleration
// reaching n x J (n = round(A / J), whatever n is), and the end exact.
struct RampCase {
    double period = 1.0;
    double acceleration = 0.0;  // units/s^2
    double jerk = 0.0;          // units/s^3
    double vmax = 0.0;          // units/s, also the feed
    double length = 0.0;
};

// A long enough line for a profile given per cycle: the top speed lies
// well above what a whole ramp of the acceleration (n cycles up, n down)
// gains, so the acceleration is held at A for a while.
RampCase MakeRampCase(double t, double A, double n, double speedFactor) {
    const double J = A / n;
    const double vmax = speedFactor * A * n;
    RampCase c;
    c.period = t;
    c.acceleration = A * 1e6 / (t * t);
    c.jerk = J * 1e9 / (t * t * t);
    c.vmax = vmax * 1000.0 / t;
    c.length = 2.4 * vmax * (2.0 * n + vmax / A);
    return c;
}

std::vector<RampCase> RampCases() {
    std::vector<RampCase> cases;
    // The profile that a cap of A / J at 10^4 held to half its acceleration
    // at 1 ms and to 0.9 of it at 1.8 ms.
    for (double t : {1.0, 1.8}) {
        RampCase c;
        c.period = t;
        c.acceleration = 1000.0;
        c.jerk = 50.0;
        c.vmax = 60000.0;
        c.length = 8e6;
        cases.push_back(c);
    }
    std::mt19937_64 rng(2026);
    const double periods[] = {0.05, 0.0625, 0.25, 1.0, 2.0, 4.0};
    for (std::size_t k = 0; k < 14; ++k) {
        const double t = periods[k % 6];
        // A / J log-uniform from 1 to 4 x 10^4, every other case above 10^4;
        // not a whole number, so that A is rounded to a multiple of J.
        const double n = k % 2 == 0 ? Uniform(rng, 1.0e4, 4.0e4) : std::exp(Uniform(rng, 0.0, std::log(1.0e4)));
        // A top speed of at least 100 counts a cycle, at most 10^4 units.
        const double lo = std::log10(std::max(1e-7, 1e-3 / (2.0 * n)));
        const double hi = std::log10(std::min(1e-2, 4e3 / n));
        const double A = std::pow(10.0, Uniform(rng, lo, hi));
        cases.push_back(MakeRampCase(t, A, n, Uniform(rng, 2.0, 3.0)));
    }
    return cases;
}

TEST_F(PlannerTest, LongLinesReachTheWholeAccelerationWithinEveryLimit) {
    for (const RampCase &c : RampCases()) {
        const double t = c.period;
        SCOPED_TRACE(testing::Message() << "T " << t << " acceleration " << c.acceleration << " jerk " << c.jerk
                                        << " speed " << c.vmax << " length " << c.length);
        set_period(t);
        set_profile(c.vmax, c.acceleration, c.jerk, 1e9);
        set_position(Point{});
        Point end{};
        end[0] = c.length * 0.8;
        end[1] = -c.length * 0.6;
        const McPlanNode node = push_line(end, c.vmax);
        ASSERT_TRUE(start_next());
        PathCase asCase;
        asCase.acceleration = c.acceleration;
        asCase.jerk = c.jerk;
        const Limits lim = LimitsOf(asCase, t);
        const double vt = c.vmax * t / 1000.0;
        const double eps = 1e-9 * (vt + lim.A);

        // The steps are checked as they come (a line may take 10^6 cycles).
        double speed = 0.0;
        double accel = 0.0;
        double highest = 0.0;
        std::int64_t sums[2] = {};
        std::size_t failures = 0;
        auto fail = [&](const char *what, std::size_t cycle) {
            if (++failures <= 8) ADD_FAILURE() << what << " at cycle " << cycle << ", v " << speed << ", a " << accel;
        };
        const McPathMotion &m = ch().linePlan.motion;
        std::size_t cycle = 0;
        bool last = false;
        for (; cycle < 20000000 && ch().plannerPhase != kPhaseDone; ++cycle) {
            McPlannedNode out{};
            if (McPlanSegment(ch(), out) == 0) continue;
            for (std::uint32_t i = 0; i < 2; ++i) sums[i] += static_cast<std::int64_t>(McPlannedIncrement(out, i));
            last = (out.words[planned::kDuration] & planned::kLastStepBit) != 0;
            if (m.speed > vt + lim.J + eps) fail("speed above the feed + J", cycle);
            if (std::fabs(m.speed - speed) > lim.A + eps) fail("speed change above A", cycle);
            if (std::fabs(m.accel) > lim.A + eps) fail("acceleration above A", cycle);
            const bool cut = m.accel == 0.0 && (std::fabs(m.speed - vt) <= eps || m.speed <= lim.J + eps);
            if (std::fabs(m.accel - accel) > lim.J + eps && !cut) fail("acceleration change above J", cycle);
            speed = m.speed;
            accel = m.accel;
            highest = std::max(highest, accel);
        }
        ASSERT_EQ(ch().plannerPhase, kPhaseDone) << "line not finished after " << cycle << " cycles";
        EXPECT_TRUE(last);
        EXPECT_EQ(sums[0], CountsOf(node.end[0]) - CountsOf(node.start[0]));
        EXPECT_EQ(sums[1], CountsOf(node.end[1]) - CountsOf(node.start[1]));
        EXPECT_NEAR(highest, lim.A, 1e-9 * lim.A) << "n = " << lim.A / lim.J;
        EXPECT_EQ(failures, 0u);
        drop_queued();
    }
}

}  // namespace
}  // namespace planner_test
