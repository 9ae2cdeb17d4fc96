/*
 * Drives a command list through the QAX_CT_ calls on a simulated board and checks what the board
 * does against a model built from the queued nodes. The builder functions lay out each node type's
 * bytes, GenerateList draws random programs from a seed, and DescribeList prints one back as
 * source. ListRun starts the list, queues the nodes, and advances the board one cycle at a time.
 * After every cycle it checks axis positions and outputs against the nodes taken so far; at the
 * end it checks the requests sent on the list's link, and after a stop or an end it checks that
 * every axis of the bank is released. ShrinkList reruns a failing program with nodes removed,
 * keeping each removal that still shows the first violation's kind.
 */
#include "list_verifier.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <sstream>

#include "core/axis_state.h"
#include "machine.h"
#include "motionapi.h"
#include "vboard/command_lists.h"

namespace pathcheck {
namespace {

// The line mask register, where bit a-1 belongs to axis a; after a stop or an end, no axis of the
// bank may keep its bit.
constexpr std::uint32_t kRegLineMask = 5516;
constexpr std::uint32_t kRegListIdle = 0xB4;  // bit 0: nothing queued, no node in progress
// Each list has its own idle register, at 0xB4 + 8 * ct; list 2, for example, reads 0xC4.
constexpr std::uint32_t kListIdleStride = 8;
// The digital and analog output registers both start at these bases and step by kSlaveStride for
// each slave.
constexpr std::uint32_t kRegDigitalOutputs = 7094;
constexpr std::uint32_t kRegAnalogOutputs = 7099;
constexpr std::uint32_t kSlaveStride = 10;
constexpr int kListOwnerBase = 10;  // an axis record names list ct as ct + 10
// The cap on cycles run before a list still running counts as a violation.
constexpr int kMaxCycles = 200000;
// Extra cycles are advanced after the loop and before the sent requests are collected and
// compared.
constexpr int kSettleCycles = 20;

// Builds a node of the given type with size zero bytes. The text is the node's printable form,
// which DescribeList writes out.
ListNode Make(int type, std::size_t size, std::string text) {
    ListNode n;
    n.type = type;
    n.bytes.assign(size, 0);
    n.text = std::move(text);
    return n;
}

// A position as the board's counts (quotients within 0.0001 count as 0).
std::int64_t Counts(double units) {
    const double q = units / 0.00001;
    if (q > 0.0001) return static_cast<std::int64_t>(q + 0.5);
    if (q < -0.0001) return static_cast<std::int64_t>(q - 0.5);
    return 0;
}

// The command word each node's request carries.
std::uint32_t CommandWord(const ListNode &n) {
    switch (n.type) {
    case 1: return 0x60120001;
    case 2: return NodeField<std::uint32_t>(n, 124) == 1 ? 0x60220001 : 0x60290001;
    case 4: return 0x60260001;
    case 5: return NodeField<std::uint32_t>(n, 60) == 1 ? 0x60130001 : 0x602a0001;
    case 8: return 0x60160001;
    case 12: return NodeField<std::int32_t>(n, 12) != 0 ? 0x60110001 : 0x60150001;
    case 13: return 0x601b0001;
    case 15: return 0x600a0001;
    case 16: return 0x600b0001;
    default: return 0;
    }
}

// Axis numbers a line node moves and the counts they end on, from the
// counts they start at.
std::map<int, std::int64_t> LineEnds(const ListNode &n, const std::map<int, std::int64_t> &at) {
    std::map<int, std::int64_t> ends;
    auto from = [&](int axis) {
        auto f = at.find(axis);
        return f == at.end() ? std::int64_t{0} : f->second;
    };
    switch (n.type) {
    case 2:
    case 4: {
        const auto count = NodeField<std::uint32_t>(n, 24);
        const bool absolute = n.type == 4 || NodeField<std::uint32_t>(n, 124) == 1;
        for (std::uint32_t i = 0; i < count && i < 6; ++i) {
            const int axis = static_cast<int>(NodeField<std::uint32_t>(n, 4 * i));
            const std::int64_t c = Counts(NodeField<double>(n, 28 + 8 * i));
            ends[axis] = absolute ? c : from(axis) + c;
        }
        break;
    }
    case 5:
    case 16: {
        const auto axes = GroupAxes(NodeField<std::uint16_t>(n, 0));
        const bool absolute = NodeField<std::uint32_t>(n, n.type == 5 ? 60 : 116) == 1;
        for (std::size_t i = 0; i < axes.size(); ++i) {
            const int axis = static_cast<int>(axes[i]);
            if (n.type == 5) {
                const std::int64_t c = Counts(NodeField<double>(n, 4 + 8 * i));
                ends[axis] = absolute ? c : from(axis) + c;
            } else {
                const std::int64_t c1 = Counts(NodeField<double>(n, 4 + 8 * i));
                const std::int64_t c2 = Counts(NodeField<double>(n, 60 + 8 * i));
                ends[axis] = absolute ? c2 : from(axis) + c1 + c2;
            }
        }
        break;
    }
    case 15: {
        const int axis = static_cast<int>(NodeField<std::uint32_t>(n, 0));
        const std::int64_t c1 = Counts(NodeField<double>(n, 4));
        const std::int64_t c2 = Counts(NodeField<double>(n, 20));
        ends[axis] = NodeField<std::uint32_t>(n, 36) == 1 ? c2 : from(axis) + c1 + c2;
        break;
    }
    default: break;
    }
    return ends;
}

// Holds the stack and the program by reference, so both must outlive the run, and run is meant to
// be called once.
class ListRun {
public:
    ListRun(Stack &stack, const ListProgram &program) : stack_(stack), p_(program) {}

    // When the period is not taken or the start is refused, a single violation is recorded and
    // nothing is queued. Starting positions are read for axes 1 to kDriveAxes before the start,
    // and these seed the model for every later check.
    Outcome run() {
        Outcome out;
        const int ct = p_.list;
        if (!stack_.set_cycle_period_us(p_.period_us)) {
            violate(0, "cycle period", "the period was not read");
            return finish(out);
        }
        stack_.take_sent();
        for (std::uint32_t a = 1; a <= kDriveAxes; ++a) position_[static_cast<int>(a)] = stack_.position(a);
        if (const int r = QAX_CT_Start(ct); r != 0) {
            violate(0, "start refused", "QAX_CT_Start gave " + std::to_string(r));
            return finish(out);
        }
        // The start word is first in the list only to be erased later, because the start does not
        // go on the list's link.
        std::vector<std::uint32_t> expectedWords = {0x60000001};
        // Nodes as the board runs them: the expected counts after each.
        std::map<int, std::int64_t> at = position_;
        for (const ListNode &n : p_.nodes) {
            const int r = QAX_CT_SetBufferNode(ct, n.type, n.bytes.empty() ? nullptr : n.bytes.data(),
                                               static_cast<int>(n.bytes.size()));
            // A refused node is counted and skipped, so it appears in neither accepted_, the
            // expected words nor the model.
            if (r != 0) {
                ++out.refused;
                continue;
            }
            accepted_.push_back(n);
            expectedWords.push_back(CommandWord(n));
            for (const auto &[axis, end] : LineEnds(n, at)) at[axis] = end;
            after_.push_back(at);
            // Queuing stops after the first accepted end, and any node after it is never sent.
            if (n.type == 1) break;
        }
        int cycle = 0;
        bool stopped = false;
        std::size_t frozen = 0;
        // Once the stop is called, exactly one more cycle is advanced and checked before the loop
        // breaks. The executed count read at the stop must not change in that cycle.
        for (; cycle < kMaxCycles; ++cycle) {
            if (cycle == p_.stop_cycle) {
                if (const int r = QAX_CT_Stop(ct, p_.stop_mode); r != 0) {
                    violate(cycle, "stop refused", "QAX_CT_Stop gave " + std::to_string(r));
                }
                stopped = true;
                frozen = stack_.lists().executed(static_cast<std::uint32_t>(ct));
            }
            stack_.board().advance(1);
            ++out.steps;
            const std::size_t taken = stack_.lists().executed(static_cast<std::uint32_t>(ct));
            if (stopped && taken != frozen) violate(cycle, "node after a stop", "the list took a node after its stop");
            check_positions(taken, cycle);
            check_outputs(taken, cycle);
            if (stopped) break;
            // The loop ends normally only when the list's idle bit is set and every accepted node
            // has been taken.
            const bool idle = (stack_.board().get_register(kRegListIdle + kListIdleStride * static_cast<std::uint32_t>(ct)) & 1u) != 0;
            if (idle && taken >= accepted_.size()) break;
        }
        if (cycle >= kMaxCycles) violate(cycle, "list does not end", "the list still runs");
        for (int k = 0; k < kSettleCycles; ++k) stack_.board().advance(1);
        // Requests: once each, in order.
        std::vector<std::uint32_t> words;
        // Only requests on the list's own link with at least one word count, and just their first
        // word is compared.
        for (const SentCommand &c : stack_.take_sent()) {
            if (c.link != kFirstListLink + ct || c.words.empty()) continue;
            words.push_back(c.words[0]);
        }
        // Start and stop go as synchronous commands, not on the list's link.
        expectedWords.erase(expectedWords.begin());
        if (words != expectedWords) {
            violate(cycle, "requests out of order",
                    std::to_string(words.size()) + " requests sent for " + std::to_string(expectedWords.size()) +
                        " nodes, or in another order");
        }
        const bool ended = !accepted_.empty() && accepted_.back().type == 1;
        if (!stopped) {
            if (ended && !stack_.lists().ended(static_cast<std::uint32_t>(ct))) violate(cycle, "list not ended", "no end ran");
            // Passing accepted_.size() + 1 clamps current to accepted_.size(), so no node counts
            // as moving and every axis must stand on the model's final position.
            check_positions(accepted_.size() + 1, cycle);
        }
        if (stopped || ended) {
            const std::uint32_t mask = stack_.board().get_register(kRegLineMask);
            // The axes checked are those of the program's bank, bank * kBankAxes + 1 through (bank
            // + 1) * kBankAxes. Each must have its mask bit clear and must not be held under the
            // owner number ct + 10.
            for (std::uint32_t a = p_.bank * kBankAxes + 1; a <= (p_.bank + 1) * kBankAxes; ++a) {
                if ((mask >> (a - 1)) & 1u) violate(cycle, "line mask left", "axis " + std::to_string(a) + "'s bit stays");
                const McAxisRecord &r = g_AxisRecords[a - 1];
                if (r.ownerChannel.load() == kListOwnerBase + ct) {
                    violate(cycle, "axis not freed", "axis " + std::to_string(a) + " still held by the list");
                }
            }
            // The status starts at nonzero 7, so a call that succeeds without writing it is still
            // caught. A failed call is not checked at all.
            std::uint32_t status = 7;
            if (QAX_CT_GetStatus(ct, 1, &status) == 0 && status != 0) {
                violate(cycle, "list still started", "QAX_CT_GetStatus gave " + std::to_string(status));
            }
        }
        out.cycles = static_cast<std::uint64_t>(cycle);
        // The list is stopped with mode 1 whatever happened, and this call's result is not
        // checked.
        QAX_CT_Stop(ct, 1);
        return finish(out);
    }

private:
    Outcome finish(Outcome &out) {
        out.violations = violations_;
        return out;
    }
    // Only the first 20 violations are kept; later ones are dropped.
    void violate(int cycle, const std::string &kind, const std::string &detail) {
        if (violations_.size() < 20) violations_.push_back({kind, detail, cycle, p_.list});
    }

    // Every axis whose lines up to the one in progress are behind it stands
    // where its last finished line ended.
    void check_positions(std::size_t taken, int cycle) {
        if (taken == 0) return;
        const std::size_t current = std::min(taken - 1, accepted_.size());
        const std::map<int, std::int64_t> none;
        const std::map<int, std::int64_t> &moving =
            current < accepted_.size() ? ends_of(current) : none;
        const std::map<int, std::int64_t> &done = current == 0 ? position_ : after_[current - 1];
        for (const auto &[axis, expected] : done) {
            if (moving.count(axis) != 0) continue;
            const std::int64_t now = stack_.position(static_cast<std::uint32_t>(axis));
            if (now != expected) {
                violate(cycle, "line missed its target",
                        "axis " + std::to_string(axis) + " at " + std::to_string(now) + " counts, not " +
                            std::to_string(expected) + " after node " + std::to_string(current));
                return;
            }
        }
    }
    // Caches each node's end counts, computed from the model as it stood before that node.
    const std::map<int, std::int64_t> &ends_of(std::size_t k) {
        auto f = ends_.find(k);
        if (f == ends_.end()) f = ends_.emplace(k, LineEnds(accepted_[k], k == 0 ? position_ : after_[k - 1])).first;
        return f->second;
    }

    // The outputs of the nodes taken: the last plain one of each output.
    void check_outputs(std::size_t taken, int cycle) {
        std::map<std::pair<int, int>, int> digital;
        std::map<std::pair<int, int>, int> analog;
        std::map<std::pair<int, int>, bool> timed;
        for (std::size_t k = 0; k < taken && k < accepted_.size(); ++k) {
            const ListNode &n = accepted_[k];
            const std::pair<int, int> key{NodeField<std::int32_t>(n, 0), NodeField<std::int32_t>(n, 4)};
            if (n.type == 12) {
                if (NodeField<std::int32_t>(n, 12) != 0) timed[key] = true;
                digital[key] = static_cast<int>(NodeField<std::uint32_t>(n, 8));
            } else if (n.type == 13) {
                analog[key] = static_cast<int>(NodeField<std::uint32_t>(n, 8) & 0xFFFF);
            }
        }
        for (const auto &[key, value] : digital) {
            if (timed.count(key) != 0) continue;
            const auto [slave, bit] = key;
            // Each slave has 32 outputs per register; slave 2 output 33 reads register 7094 + 20 +
            // 1 = 7115, bit 0.
            const std::uint32_t reg = kRegDigitalOutputs + kSlaveStride * slave + (bit - 1) / 32;
            const int on = static_cast<int>((stack_.board().get_register(reg) >> ((bit - 1) % 32)) & 1u);
            if (on != (value != 0 ? 1 : 0)) {
                violate(cycle, "output out of order",
                        "slave " + std::to_string(slave) + " output " + std::to_string(bit) + " reads " +
                            std::to_string(on));
                return;
            }
        }
        for (const auto &[key, value] : analog) {
            const auto [slave, channel] = key;
            // Two analog channels share each word, with odd channels in the low half and even
            // channels in the high half; channel 3 is the low half of word 1. Only the low 16 bits
            // of the queued value are compared.
            const std::uint32_t word = stack_.board().get_register(kRegAnalogOutputs + kSlaveStride * slave + (channel - 1) / 2);
            const int read = static_cast<int>(channel % 2 == 1 ? word & 0xFFFF : word >> 16);
            if (read != value) {
                violate(cycle, "output out of order",
                        "slave " + std::to_string(slave) + " analog " + std::to_string(channel) + " reads " +
                            std::to_string(read) + ", not " + std::to_string(value));
                return;
            }
        }
    }

    // accepted_ and after_ run in parallel: after_[k] holds the model counts once accepted node k
    // has finished. ends_ caches each node's end counts, and position_ holds the counts read
    // before the start.
    Stack &stack_;
    const ListProgram &p_;
    std::vector<ListNode> accepted_;
    std::vector<std::map<int, std::int64_t>> after_;
    std::map<std::size_t, std::map<int, std::int64_t>> ends_;
    std::map<int, std::int64_t> position_;
    std::vector<Violation> violations_;
};

}  // namespace

// Type 2 in 128 bytes, with up to six axes, positions and speeds, the axis count at 24, and the
// mode at 124, where 1 means absolute. positions and speeds must each have at least as many
// entries as axes, up to six.
ListNode ListLine(const std::vector<int> &axes, const std::vector<double> &positions,
                  const std::vector<double> &speeds, int mode) {
    ListNode n = Make(2, 128, "ListLine(" + List(axes) + ", " + List(positions) + ", " + List(speeds) + ", " +
                                  std::to_string(mode) + ")");
    for (std::size_t i = 0; i < axes.size() && i < 6; ++i) {
        Put(n.bytes, 4 * i, static_cast<std::uint32_t>(axes[i]));
        Put(n.bytes, 28 + 8 * i, positions[i]);
        Put(n.bytes, 76 + 8 * i, speeds[i]);
    }
    Put(n.bytes, 24, static_cast<std::uint32_t>(axes.size()));
    Put(n.bytes, 124, static_cast<std::uint32_t>(mode));
    return n;
}

// Type 4 in 76 bytes, with no speeds and no mode; LineEnds always treats it as absolute.
ListNode ListAxesTo(const std::vector<int> &axes, const std::vector<double> &positions) {
    ListNode n = Make(4, 76, "ListAxesTo(" + List(axes) + ", " + List(positions) + ")");
    for (std::size_t i = 0; i < axes.size() && i < 6; ++i) {
        Put(n.bytes, 4 * i, static_cast<std::uint32_t>(axes[i]));
        Put(n.bytes, 28 + 8 * i, positions[i]);
    }
    Put(n.bytes, 24, static_cast<std::uint32_t>(axes.size()));
    return n;
}

// Type 5 in 64 bytes: the group as 16 bits at 0, one position per group axis from offset 4, the
// speed at 52, and the mode at 60.
ListNode ListGroupLine(int group, const std::vector<double> &positions, double speed, int mode) {
    ListNode n = Make(5, 64, "ListGroupLine(" + std::to_string(group) + ", " + List(positions) + ", " + Num(speed) +
                                 ", " + std::to_string(mode) + ")");
    Put(n.bytes, 0, static_cast<std::uint16_t>(group));
    for (std::size_t i = 0; i < positions.size() && i < 6; ++i) Put(n.bytes, 4 + 8 * i, positions[i]);
    Put(n.bytes, 52, speed);
    Put(n.bytes, 60, static_cast<std::uint32_t>(mode));
    return n;
}

// Type 8 moves no axis and sets no output, so it is checked only through its request word.
ListNode ListValue(int value) {
    ListNode n = Make(8, 4, "ListValue(" + std::to_string(value) + ")");
    Put(n.bytes, 0, static_cast<std::int32_t>(value));
    return n;
}

// A nonzero time makes the output timed, which changes its request word and removes its key from
// the output checks.
ListNode ListOutput(int slave, int bit, int value, int time) {
    ListNode n = Make(12, 16, "ListOutput(" + std::to_string(slave) + ", " + std::to_string(bit) + ", " +
                                  std::to_string(value) + ", " + std::to_string(time) + ")");
    Put(n.bytes, 0, static_cast<std::int32_t>(slave));
    Put(n.bytes, 4, static_cast<std::int32_t>(bit));
    Put(n.bytes, 8, static_cast<std::uint32_t>(value));
    Put(n.bytes, 12, static_cast<std::int32_t>(time));
    return n;
}

ListNode ListAnalogOutput(int slave, int channel, int value) {
    ListNode n = Make(13, 12, "ListAnalogOutput(" + std::to_string(slave) + ", " + std::to_string(channel) + ", " +
                                  std::to_string(value) + ")");
    Put(n.bytes, 0, static_cast<std::int32_t>(slave));
    Put(n.bytes, 4, static_cast<std::int32_t>(channel));
    Put(n.bytes, 8, static_cast<std::uint32_t>(value));
    return n;
}

// Type 15 in 40 bytes: the first segment's position and speed at 4 and 12, the second's at 20 and
// 28, and the mode at 36.
ListNode ListAxisTwoSegments(int axis, double p1, double v1, double p2, double v2, int mode) {
    ListNode n = Make(15, 40, "ListAxisTwoSegments(" + std::to_string(axis) + ", " + Num(p1) + ", " + Num(v1) + ", " +
                                  Num(p2) + ", " + Num(v2) + ", " + std::to_string(mode) + ")");
    Put(n.bytes, 0, static_cast<std::uint32_t>(axis));
    Put(n.bytes, 4, p1);
    Put(n.bytes, 12, v1);
    Put(n.bytes, 20, p2);
    Put(n.bytes, 28, v2);
    Put(n.bytes, 36, static_cast<std::uint32_t>(mode));
    return n;
}

// Type 16 in 120 bytes: the first segment's positions from 4 and its speed at 52, the second's
// positions from 60 and its speed at 108, and the mode at 116.
ListNode ListGroupTwoSegments(int group, const std::vector<double> &p1, double v1, const std::vector<double> &p2,
                              double v2, int mode) {
    ListNode n = Make(16, 120, "ListGroupTwoSegments(" + std::to_string(group) + ", " + List(p1) + ", " + Num(v1) +
                                   ", " + List(p2) + ", " + Num(v2) + ", " + std::to_string(mode) + ")");
    Put(n.bytes, 0, static_cast<std::uint16_t>(group));
    for (std::size_t i = 0; i < p1.size() && i < 6; ++i) Put(n.bytes, 4 + 8 * i, p1[i]);
    Put(n.bytes, 52, v1);
    for (std::size_t i = 0; i < p2.size() && i < 6; ++i) Put(n.bytes, 60 + 8 * i, p2[i]);
    Put(n.bytes, 108, v2);
    Put(n.bytes, 116, static_cast<std::uint32_t>(mode));
    return n;
}

// An end has no payload, so run passes a null pointer with size 0 for it.
ListNode ListEnd() { return Make(1, 0, "ListEnd()"); }

// The same seed always yields the same program. Positions lie on a 0.001 grid in [-2, 2], and
// speeds are whole numbers from 20 to 500. Between 1 and 16 nodes are drawn: 45% motion, 25%
// digital, 15% analog and 15% values. An end is appended 90% of the time, and a stop within the
// first 400 cycles 25% of the time.
ListProgram GenerateList(std::uint64_t seed) {
    std::mt19937_64 random(seed);
    auto unit = [&] { return std::uniform_real_distribution<double>(0.0, 1.0)(random); };
    auto between = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    auto grid = [](double v) { return std::round(v * 1000.0) / 1000.0; };
    auto position = [&] { return grid(unit() * 4.0 - 2.0); };
    auto speed = [&] { return std::round(20.0 + 480.0 * unit()); };
    ListProgram p;
    p.seed = seed;
    // 1000 appears twice in the table, so it is drawn twice as often as each other period.
    const std::uint32_t periods[] = {250, 500, 1000, 1000, 2000};
    p.period_us = periods[between(0, 4)];
    p.list = between(0, 3);
    p.bank = static_cast<std::uint32_t>(between(0, 3));
    const int first = static_cast<int>(p.bank * kBankAxes + 1);
    const int firstGroup = static_cast<int>(p.bank * kGroupsPerBank + 1);
    const int count = between(1, 16);
    for (int i = 0; i < count; ++i) {
        const double r = unit();
        if (r < 0.45) {
            const int kind = between(0, 4);
            if (kind == 0 || kind == 1) {
                const int n = between(1, 3);
                std::vector<int> axes;
                std::vector<double> positions, speeds;
                // The 1 to 3 axes are consecutive and always fit inside the bank.
                const int start = between(0, static_cast<int>(kBankAxes) - n);
                for (int k = 0; k < n; ++k) {
                    axes.push_back(first + start + k);
                    positions.push_back(position());
                    speeds.push_back(speed());
                }
                p.nodes.push_back(kind == 0 ? ListLine(axes, positions, speeds, between(0, 1)) : ListAxesTo(axes, positions));
            } else if (kind == 2 || kind == 4) {
                const int group = firstGroup + between(0, static_cast<int>(kGroupsPerBank) - 1);
                const std::size_t n = GroupAxes(static_cast<std::uint32_t>(group)).size();
                std::vector<double> a, b;
                for (std::size_t k = 0; k < n; ++k) {
                    a.push_back(position());
                    b.push_back(position());
                }
                p.nodes.push_back(kind == 2 ? ListGroupLine(group, a, speed(), between(0, 1))
                                            : ListGroupTwoSegments(group, a, speed(), b, speed(), between(0, 1)));
            } else {
                p.nodes.push_back(ListAxisTwoSegments(first + between(0, static_cast<int>(kBankAxes) - 1), position(),
                                                      speed(), position(), speed(), between(0, 1)));
            }
        } else if (r < 0.7) {
            const IoSlave &s = kIoSlaves[static_cast<std::size_t>(between(0, 1))];
            // About one digital output in five is timed, with a time from 1 to 20.
            p.nodes.push_back(ListOutput(s.slave, between(1, s.digital_outputs), between(0, 1), unit() < 0.2 ? between(1, 20) : 0));
        } else if (r < 0.85) {
            const IoSlave &s = kIoSlaves[static_cast<std::size_t>(between(0, 1))];
            p.nodes.push_back(ListAnalogOutput(s.slave, between(1, s.analog_outputs), between(0, 65535)));
        } else {
            p.nodes.push_back(ListValue(between(0, 1000)));
        }
    }
    if (unit() < 0.9) p.nodes.push_back(ListEnd());
    if (unit() < 0.25) {
        p.stop_cycle = between(0, 400);
        p.stop_mode = between(0, 1);
    }
    return p;
}

// Writes the program as C++ source that rebuilds it, using each node's text, with the seed in a
// leading comment.
std::string DescribeList(const ListProgram &program) {
    std::string s = "// seed " + std::to_string(program.seed) + "\nListProgram p;\np.period_us = " +
                    std::to_string(program.period_us) + ";\np.list = " + std::to_string(program.list) +
                    ";\np.bank = " + std::to_string(program.bank) + ";\np.stop_cycle = " +
                    std::to_string(program.stop_cycle) + ";\np.stop_mode = " + std::to_string(program.stop_mode) +
                    ";\np.nodes = {\n";
    for (const ListNode &n : program.nodes) s += "    " + n.text + ",\n";
    return s + "};\n";
}

// Each run gets its own Stack. When the stack fails, the result is a single "no stack" violation
// tagged with list -1.
Outcome RunList(const ListProgram &program) {
    Stack stack;
    if (!stack.ok()) {
        Outcome out;
        out.violations.push_back({"no stack", stack.error(), 0, -1});
        return out;
    }
    return ListRun(stack, program).run();
}

// A passing program is returned unchanged. Otherwise each node is tried for removal in turn, and a
// removal is kept when any violation of the first kind remains. With nodes A B C where dropping A
// keeps it, dropping B loses it, and dropping C keeps it, the result is [B]. Every attempt is a
// full RunList.
ListProgram ShrinkList(const ListProgram &program) {
    const Outcome first = RunList(program);
    if (!first.failed()) return program;
    const std::string kind = first.violations.front().kind;
    ListProgram best = program;
    for (std::size_t i = 0; i < best.nodes.size();) {
        ListProgram p = best;
        p.nodes.erase(p.nodes.begin() + static_cast<std::ptrdiff_t>(i));
        const Outcome o = RunList(p);
        const bool same = std::any_of(o.violations.begin(), o.violations.end(),
                                      [&](const Violation &v) { return v.kind == kind; });
        if (same) {
            best = p;
        } else {
            ++i;
        }
    }
    return best;
}

}  // namespace pathcheck
