/*
 * Generates random path programs from a seed, builds the byte records of their nodes, and prints a
 * program back as C++ statements that rebuild it. Maker draws the period and pass count, then for
 * each channel a profile, an override and a node list, then timed actions sorted by cycle. Each
 * node builder fills a zero-filled record at fixed offsets and keeps the call that made it as
 * text, which Describe prints with its push cycle. Every choice comes from one mt19937_64, so a
 * seed reproduces a program only while the order of draws and the exposed faults stay the same,
 * since several draws are taken only when a fault is exposed.
 */
#include "program.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "machine.h"

namespace pathcheck {

// Seventeen significant digits let the printed double read back to the same value. A ".0" is added
// when there is neither a point nor an exponent, so 100 prints as "100.0" and stays a double
// literal, while 0.5 or 1e-05 are left as they are.
std::string Num(double v) {
    std::ostringstream out;
    out.precision(17);
    out << v;
    std::string s = out.str();
    if (s.find_first_of(".e") == std::string::npos && s.find("inf") == std::string::npos) s += ".0";
    return s;
}

namespace {

// The order must follow KnownFault, because ParseKnownFaults sets bit i for the name at index i
// and KnownFaultName indexes this table by the enum value.
constexpr const char *kFaultNames[] = {"capture_race", "sequence_restart", "stop_while_failed", "short_period",
                                       "stop_threshold", "accel_cap", "end_speed", "stop_reply",
                                       "streamed_end_speed"};
// Adding a fault without a name, or a name without a fault, stops the build here.
static_assert(std::size(kFaultNames) == static_cast<std::size_t>(KnownFault::count));

// Node record sizes and offsets as the application lays them out.
constexpr std::size_t kLineSize = 64;
// A line record holds group u16 at 0, up to six target doubles from 4 (the sixth at 44, ending at
// 52), feed at 52, mode u32 at 60, 64 bytes in all.
constexpr std::size_t kLineTargets = 4;
constexpr std::size_t kLineFeed = 52;
constexpr std::size_t kLineMode = 60;
constexpr std::size_t kAxisLineSize = 76;
// The line with an extra axis shifts the targets to 8 so the axis u32 fits at 4; six targets end
// at 56, followed by distance at 56, feed at 64 and mode at 72, 76 bytes in all.
constexpr std::size_t kAxisLineAxis = 4;
constexpr std::size_t kAxisLineTargets = 8;
constexpr std::size_t kAxisLineDistance = 56;
constexpr std::size_t kAxisLineFeed = 64;
constexpr std::size_t kAxisLineMode = 72;
constexpr std::size_t kMaxGroupAxes = 6;

// The zero fill matters: fields a builder does not write, such as unused target slots, are read as
// 0.
Node Make(int type, std::size_t size, std::string text) {
    Node n;
    n.type = type;
    n.bytes.assign(size, 0);
    n.text = std::move(text);
    return n;
}

// The six fields print in declaration order so the text is a valid Profile aggregate in Describe's
// output.
std::string ProfileText(const Profile &p) {
    return "Profile{" + Num(p.p1) + ", " + Num(p.p2) + ", " + Num(p.p3) + ", " + Num(p.p4) + ", " + Num(p.p5) + ", " +
           Num(p.p6) + "}";
}

// ------------------------------------------------------------ generator

class Maker {
public:
    Maker(std::uint64_t seed, const KnownFaults &faults, bool threaded)
        : random_(seed), faults_(faults), threaded_(threaded) {}

    // The period 1000 µs is listed three times, so it comes up with 3/8 odds; the short_period
    // fault adds 50 µs. Channel counts are 1 (60%), 2 (25%) or 4 (15%). Shuffling banks and
    // numbers gives each channel a distinct bank and a distinct channel number.
    Program make(std::uint64_t seed) {
        Program p;
        p.seed = seed;
        std::vector<std::uint32_t> periods = {100, 250, 500, 1000, 1000, 1000, 2000, 4000};
        if (Exposed(faults_, KnownFault::short_period)) periods.push_back(50);
        p.period_us = periods[pick(periods.size())];
        p.passes = chance(0.5) ? 1 : 2;
        const double r = unit();
        const int channels = r < 0.6 ? 1 : (r < 0.85 ? 2 : 4);
        std::vector<int> banks = {0, 1, 2, 3};
        std::shuffle(banks.begin(), banks.end(), random_);
        std::vector<int> numbers = {0, 1, 2, 3};
        std::shuffle(numbers.begin(), numbers.end(), random_);
        const double periodMs = p.period_us / 1000.0;
        for (int c = 0; c < channels; ++c) {
            ChannelProgram ch;
            ch.channel = numbers[static_cast<std::size_t>(c)];
            ch.profile = profile(periodMs);
            // Seven in ten channels keep 100%; the rest get a whole percent from 20 to 200.
            ch.override_percent = chance(0.7) ? 100.0 : std::round(20.0 + 180.0 * unit());
            nodes(ch, static_cast<std::uint32_t>(banks[static_cast<std::size_t>(c)]), periodMs);
            p.channels.push_back(std::move(ch));
        }
        actions(p, periodMs);
        return p;
    }

private:
    double unit() { return std::uniform_real_distribution<double>(0.0, 1.0)(random_); }
    bool chance(double p) { return unit() < p; }
    // n must be at least 1; with 0 the upper bound n - 1 wraps around.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }
    // The result is spread evenly over decades: for 5..1000, u = 0.5 gives sqrt(5 x 1000), about
    // 70.7.
    double logUniform(double lo, double hi) { return lo * std::pow(hi / lo, unit()); }
    // A value on the 0.001 grid (whole counts, so every end is a whole count).
    static double grid(double v) { return std::round(v * 1000.0) / 1000.0; }

    Profile profile(double periodMs) {
        Profile p;
        p.p3 = std::round(logUniform(5.0, 1000.0));
        p.p4 = std::round(logUniform(200.0, 200000.0));
        p.p5 = std::round(logUniform(200.0, 200000.0));
        // The jerk is 0, meaning no S-curve, in about 35% of profiles.
        p.p6 = chance(0.35) ? 0.0 : std::round(logUniform(1e4, 1e9));
        if (p.p6 != 0.0 && !Exposed(faults_, KnownFault::accel_cap)) {
            // At most 10^4 jerk steps to the acceleration: a / (j T) <= 10.
            p.p6 = std::max(p.p6, std::ceil(p.p4 / (10.0 * periodMs)));
        }
        // A start speed the shortest line can still stop from (v^2 / 2a <=
        // 0.01; an S-curve needs longer, so none there).
        if (p.p6 == 0.0 && chance(0.2)) p.p1 = std::floor(unit() * std::min(p.p3 * 0.2, std::sqrt(0.02 * p.p4)));
        // Because of the short-circuit, the chance draw is taken only when streamed_end_speed is
        // exposed, which shifts every later draw for the seed.
        if (Exposed(faults_, KnownFault::streamed_end_speed) && chance(0.4)) p.p2 = std::round(unit() * p.p3 * 0.5);
        return p;
    }

    void nodes(ChannelProgram &ch, std::uint32_t bank, double periodMs) {
        const int firstGroup = static_cast<int>(bank * kGroupsPerBank + 1);
        // Each channel stays inside its own bank: its groups start at bank x kGroupsPerBank + 1.
        int group = firstGroup + static_cast<int>(pick(kGroupsPerBank));
        // Now and then a program of its end alone.
        const int count = chance(0.03) ? 0 : between(1, 24);
        // A streamed channel spreads its push cycles apart; otherwise every node is pushed at
        // cycle 0.
        const bool streamed = chance(0.5);
        const int gap = between(1, 60);
        const int compareAxis = static_cast<int>(bank * kBankAxes + 1);
        // Planned positions of the bank's axes, relative to the start.
        double budgetMs = 0.0;
        int at = 0;
        bool attached = false;
        for (int i = 0; i < count; ++i) {
            // One draw picks the node kind: line below 0.58, then mark, compare start, compare
            // stop, position value, output, analog output, position save, and acceleration from
            // 0.93 up. A group switch needs r < 0.03, so a switched group is always followed by a
            // line of that group in the same step.
            const double r = unit();
            Node n;
            // In threaded runs the group changes only when the capture_race fault is exposed.
            const bool switchAllowed = !threaded_ || Exposed(faults_, KnownFault::capture_race);
            if (r < 0.03 && i > 0 && !attached && switchAllowed) {
                // A new group of the same bank: its axes overlap the old ones.
                // (A single axis attached by a line with an extra axis stays
                // attached to the lines of other groups until a plain line of
                // its own group detaches it: no switch meanwhile.)
                group = firstGroup + static_cast<int>(pick(kGroupsPerBank));
            }
            const std::vector<std::uint32_t> axes = GroupAxes(static_cast<std::uint32_t>(group));
            if (r < 0.58) {
                // About 15% of lines are short (0.02 to 0.07 units); the rest run from 0.1 to 2.6.
                const double length = chance(0.15) ? 0.02 + 0.05 * unit() : 0.1 + 2.5 * unit();
                std::vector<double> targets;
                std::vector<double> dir;
                double norm = 0.0;
                for (std::size_t k = 0; k < axes.size(); ++k) {
                    dir.push_back(chance(0.3) ? 0.0 : unit() * 2.0 - 1.0);
                    norm += dir.back() * dir.back();
                }
                // Every axis drew 0, so the first axis takes the whole move and the line never has
                // zero length.
                if (norm < 1e-6) {
                    dir[0] = 1.0;
                    norm = 1.0;
                }
                const bool absolute = chance(0.5);
                for (std::size_t k = 0; k < axes.size(); ++k) {
                    // A relative target is its share of the length along the normalised direction;
                    // an absolute one is drawn anew in -3..3. Both are rounded to the 0.001 grid.
                    const double d = grid(dir[k] / std::sqrt(norm) * length);
                    targets.push_back(absolute ? grid(unit() * 6.0 - 3.0) : d);
                }
                const double feed = std::round(logUniform(5.0, 800.0));
                // About 8% of lines also move the group's extra axis, when it has one, by an
                // amount in -1..1.
                if (chance(0.08) && ExtraAxisFor(static_cast<std::uint32_t>(group)) != 0) {
                    n = LineWithAxis(group, static_cast<int>(ExtraAxisFor(static_cast<std::uint32_t>(group))), targets,
                                     grid(unit() * 2.0 - 1.0), feed, absolute);
                    attached = true;
                } else {
                    n = Line(group, targets, feed, absolute);
                    attached = false;
                }
                budgetMs += (absolute ? 8.0 : length) / std::min(feed, ch.profile.p3) * 1000.0;
            } else if (r < 0.63) {
                n = Mark(between(0, 1000));
            } else if (r < 0.66) {
                n = CompareStart(compareAxis, between(0, 1));
            } else if (r < 0.69) {
                n = CompareStop(compareAxis);
            } else if (r < 0.72) {
                // Position values and saves name one axis of the current group.
                n = PositionValue(static_cast<int>(axes[pick(axes.size())]), grid(unit() * 4.0 - 2.0));
            } else if (r < 0.8) {
                const IoSlave &s = kIoSlaves[pick(std::size(kIoSlaves))];
                const bool timed = chance(0.3);
                // About 30% of outputs are timed, with a hold of 1 to 20; the others have 0.
                n = Output(s.slave, between(1, s.digital_outputs), between(0, 1), timed ? between(1, 20) : 0);
            } else if (r < 0.85) {
                const IoSlave &s = kIoSlaves[pick(std::size(kIoSlaves))];
                n = AnalogOutput(s.slave, between(1, s.analog_outputs), between(0, 65535));
            } else if (r < 0.93) {
                n = PositionSave(static_cast<int>(axes[pick(axes.size())]), between(0, 1));
            } else {
                n = Acceleration(std::round(logUniform(200.0, 200000.0)));
            }
            // A node takes the current push cycle before it advances, so the first node is pushed
            // at cycle 0.
            n.at = at;
            if (streamed) at += between(0, gap);
            ch.nodes.push_back(std::move(n));
        }
        // One program in ten has no End node; when present, End is pushed at the cycle after the
        // last increment.
        if (chance(0.9)) ch.nodes.push_back(End().push_at(at));
        (void)periodMs;
        (void)budgetMs;
    }

    void actions(Program &p, double periodMs) {
        // The horizon is 3 s in cycles: 3000 cycles at 1 ms, 12000 at 250 µs. Actions fall in its
        // first quarter, eighth or sixth.
        const int horizon = static_cast<int>(3000.0 / periodMs);
        const bool failures = chance(0.15);
        // Failures and stops are decided once per program. Stops come together with failures only
        // when stop_while_failed is exposed.
        const bool stops = chance(0.35) && (!failures || Exposed(faults_, KnownFault::stop_while_failed));
        for (const ChannelProgram &ch : p.channels) {
            const int c = ch.channel;
            // For set_profile the lambda draws a whole new profile when the action is added, which
            // consumes draws at that point.
            auto add = [&](int cycle, Call call, double value = 0.0) {
                Action a;
                a.cycle = cycle;
                a.channel = c;
                a.call = call;
                a.value = value;
                if (call == Call::set_profile) a.profile = profile(periodMs);
                p.actions.push_back(a);
            };
            if (chance(0.3)) {
                const int at = between(0, horizon / 4);
                // One in five overrides is 0; the rest are 0..200. Any value below 10 is always
                // followed by a return to 100 within 200 cycles.
                const double percent = chance(0.2) ? 0.0 : std::round(unit() * 200.0);
                add(at, Call::set_override, percent);
                // A held path is let go again, so that the run ends.
                if (percent < 10.0 || chance(0.5)) add(at + between(1, 200), Call::set_override, 100.0);
            }
            if (chance(0.15)) {
                const int at = between(0, horizon / 4);
                add(at, Call::pause);
                // A pause is always followed by a resume 1 to 300 cycles later.
                add(at + between(1, 300), Call::resume);
            }
            if (chance(0.1)) add(between(0, horizon / 4), Call::set_profile);
            if (chance(0.1)) add(between(0, horizon / 4), Call::status);
            if (chance(0.05)) {
                const int at = between(0, horizon / 4);
                add(at, Call::lock, 1);
                add(at + between(1, 50), Call::lock, 0);
            }
            int failAt = -1;
            if (failures) {
                failAt = between(0, horizon / 8);
                // A long failure holds the channel's command while a stop comes.
                const bool held = Exposed(faults_, KnownFault::stop_while_failed) && chance(0.5);
                // A long failure lasts 20 to 200 and needs stop_while_failed exposed; otherwise it
                // lasts 1 to 3.
                add(failAt, Call::fail_sends, held ? between(20, 200) : between(1, 3));
            }
            if (chance(0.1)) {
                const int at = between(0, horizon / 8);
                add(at, Call::hold_full);
                add(at + between(1, 100), Call::release_full);
            }
            if (stops) {
                const double r = unit();
                // Half the stops in programs with failures land 0 to 10 cycles after the failure
                // starts. Stops at a boundary make up 55%; the rest are resets.
                const int at = failAt >= 0 && chance(0.5) ? failAt + between(0, 10) : between(0, horizon / 6);
                add(at, r < 0.55 ? Call::stop_boundary : Call::stop_reset);
            }
        }
        // The sort is stable, so actions on the same cycle keep the order they were added in:
        // channel by channel, and in each channel in the order above.
        std::stable_sort(p.actions.begin(), p.actions.end(),
                         [](const Action &a, const Action &b) { return a.cycle < b.cycle; });
    }

    std::mt19937_64 random_;
    KnownFaults faults_;
    bool threaded_ = false;
};

}  // namespace

const char *KnownFaultName(KnownFault fault) { return kFaultNames[static_cast<std::size_t>(fault)]; }

// The set is cleared first. "mended" exposes every fault except streamed_end_speed. In a comma
// list, an empty item such as in "a,,b" or an unknown name returns false and leaves the bits
// already set. A trailing comma in "a," is accepted, because getline yields no final empty item.
bool ParseKnownFaults(const std::string &text, KnownFaults &faults) {
    faults.reset();
    if (text == "none" || text.empty()) return true;
    if (text == "all") {
        faults.set();
        return true;
    }
    if (text == "mended") {
        faults.set();
        faults.reset(static_cast<std::size_t>(KnownFault::streamed_end_speed));
        return true;
    }
    std::stringstream in(text);
    std::string name;
    while (std::getline(in, name, ',')) {
        bool found = false;
        for (std::size_t i = 0; i < std::size(kFaultNames); ++i) {
            if (name == kFaultNames[i]) {
                faults.set(i);
                found = true;
            }
        }
        if (!found) return false;
    }
    return true;
}

const char *CallName(Call call) {
    switch (call) {
    case Call::set_override: return "set_override";
    case Call::pause: return "pause";
    case Call::resume: return "resume";
    case Call::stop_boundary: return "stop_boundary";
    case Call::stop_reset: return "stop_reset";
    case Call::reset: return "reset";
    case Call::lock: return "lock";
    case Call::status: return "status";
    case Call::set_profile: return "set_profile";
    case Call::fail_sends: return "fail_sends";
    case Call::hold_full: return "hold_full";
    case Call::release_full: return "release_full";
    }
    // This is reached only for a value outside the named enumerators.
    return "?";
}

// End has type 1 and an empty record.
Node End() { return Make(1, 0, "End()"); }

Node Line(int group, const std::vector<double> &targets, double feed, bool absolute) {
    Node n = Make(5, kLineSize,
                  "Line(" + std::to_string(group) + ", " + List(targets) + ", " + Num(feed) + ", " +
                      (absolute ? "true" : "false") + ")");
    Put(n.bytes, 0, static_cast<std::uint16_t>(group));
    // Targets beyond six are dropped; with fewer, the remaining slots stay 0.
    for (std::size_t i = 0; i < targets.size() && i < kMaxGroupAxes; ++i) Put(n.bytes, kLineTargets + 8 * i, targets[i]);
    Put(n.bytes, kLineFeed, feed);
    Put(n.bytes, kLineMode, static_cast<std::uint32_t>(absolute ? 1 : 0));
    return n;
}

Node LineWithAxis(int group, int axis, const std::vector<double> &targets, double distance, double feed,
                  bool absolute) {
    Node n = Make(6, kAxisLineSize,
                  "LineWithAxis(" + std::to_string(group) + ", " + std::to_string(axis) + ", " + List(targets) + ", " +
                      Num(distance) + ", " + Num(feed) + ", " + (absolute ? "true" : "false") + ")");
    Put(n.bytes, 0, static_cast<std::uint16_t>(group));
    Put(n.bytes, kAxisLineAxis, static_cast<std::uint32_t>(axis));
    for (std::size_t i = 0; i < targets.size() && i < kMaxGroupAxes; ++i) {
        Put(n.bytes, kAxisLineTargets + 8 * i, targets[i]);
    }
    Put(n.bytes, kAxisLineDistance, distance);
    Put(n.bytes, kAxisLineFeed, feed);
    Put(n.bytes, kAxisLineMode, static_cast<std::uint32_t>(absolute ? 1 : 0));
    return n;
}

Node Mark(int value) {
    // A mark is type 8 with a signed 32-bit value.
    Node n = Make(8, 4, "Mark(" + std::to_string(value) + ")");
    Put(n.bytes, 0, static_cast<std::int32_t>(value));
    return n;
}

Node CompareStart(int axis, int flag) {
    // Compare start (type 9) takes the axis as u16 at 0 and the flag as u32 at 4; compare stop
    // (type 10) has the axis alone.
    Node n = Make(9, 8, "CompareStart(" + std::to_string(axis) + ", " + std::to_string(flag) + ")");
    Put(n.bytes, 0, static_cast<std::uint16_t>(axis));
    Put(n.bytes, 4, static_cast<std::uint32_t>(flag));
    return n;
}

Node CompareStop(int axis) {
    Node n = Make(10, 4, "CompareStop(" + std::to_string(axis) + ")");
    Put(n.bytes, 0, static_cast<std::uint16_t>(axis));
    return n;
}

Node PositionValue(int axis, double value) {
    // A position value (type 11) stores the axis at 0 and the double at 4, 12 bytes.
    Node n = Make(11, 12, "PositionValue(" + std::to_string(axis) + ", " + Num(value) + ")");
    Put(n.bytes, 0, static_cast<std::uint16_t>(axis));
    Put(n.bytes, 4, value);
    return n;
}

Node Output(int slave, int bit, int value, int hold) {
    // A digital output (type 12) stores slave, bit, value and hold at 0, 4, 8 and 12; an analog
    // output (type 13) stores slave, channel and value.
    Node n = Make(12, 16,
                  "Output(" + std::to_string(slave) + ", " + std::to_string(bit) + ", " + std::to_string(value) + ", " +
                      std::to_string(hold) + ")");
    Put(n.bytes, 0, static_cast<std::int32_t>(slave));
    Put(n.bytes, 4, static_cast<std::int32_t>(bit));
    Put(n.bytes, 8, static_cast<std::uint32_t>(value));
    Put(n.bytes, 12, static_cast<std::int32_t>(hold));
    return n;
}

Node AnalogOutput(int slave, int channel, int value) {
    Node n = Make(13, 12,
                  "AnalogOutput(" + std::to_string(slave) + ", " + std::to_string(channel) + ", " +
                      std::to_string(value) + ")");
    Put(n.bytes, 0, static_cast<std::int32_t>(slave));
    Put(n.bytes, 4, static_cast<std::int32_t>(channel));
    Put(n.bytes, 8, static_cast<std::uint32_t>(value));
    return n;
}

Node PositionSave(int axis, int flag) {
    // A position save is type 22 with the same layout as compare start.
    Node n = Make(22, 8, "PositionSave(" + std::to_string(axis) + ", " + std::to_string(flag) + ")");
    Put(n.bytes, 0, static_cast<std::uint16_t>(axis));
    Put(n.bytes, 4, static_cast<std::uint32_t>(flag));
    return n;
}

Node Acceleration(double value) {
    Node n = Make(23, 12, "Acceleration(" + Num(value) + ")");
    // An acceleration node (type 23) writes 1 as a u32 at 0, ahead of the value.
    Put(n.bytes, 0, static_cast<std::uint32_t>(1));
    Put(n.bytes, 4, value);
    return n;
}

Program Generate(std::uint64_t seed, const KnownFaults &faults, bool threaded) {
    // The seed both seeds the generator and is stored in the program, so Describe can print it.
    return Maker(seed, faults, threaded).make(seed);
}

// Each node prints as its builder call with .push_at(cycle). Each action prints with all five
// fields, including a full Profile even when the call does not use it, so the output compiles as
// Program p plus push_back statements.
std::string Describe(const Program &program) {
    std::string s = "// seed " + std::to_string(program.seed) + "\n";
    s += "Program p;\np.period_us = " + std::to_string(program.period_us) + ";\np.passes = " +
         std::to_string(program.passes) + ";\n";
    for (const ChannelProgram &ch : program.channels) {
        s += "p.channels.push_back({" + std::to_string(ch.channel) + ", " + ProfileText(ch.profile) + ", " +
             Num(ch.override_percent) + ", {\n";
        for (const Node &n : ch.nodes) s += "    " + n.text + ".push_at(" + std::to_string(n.at) + "),\n";
        s += "}});\n";
    }
    for (const Action &a : program.actions) {
        s += "p.actions.push_back({" + std::to_string(a.cycle) + ", " + std::to_string(a.channel) + ", Call::" +
             CallName(a.call) + ", " + Num(a.value) + ", " + ProfileText(a.profile) + "});\n";
    }
    return s;
}

}  // namespace pathcheck
