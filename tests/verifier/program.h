// Random path programs: what an application does with the path channels of
// the verifier's machine (the channels' nodes, as QAX_CH_SetBufferNode takes
// them, and its calls at chosen cycles), made from a seed and printable as
// code that builds the same program again.
#pragma once

#include <bitset>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace pathcheck {

// Faults of the road that the verifier knows of. A known fault that is not
// exposed is kept out of the generated programs (or its violation is not
// reported), so that a run stays green until it is mended.
enum class KnownFault : unsigned {
    capture_race,       // a new group's first node pushed while the poll pass fetches
    sequence_restart,   // numbering after planned kinds without a command form
    stop_while_failed,  // stops and events while a failed channel command is held
    short_period,       // cycle periods below 0.1 ms
    stop_threshold,     // a stop at a node boundary above the stop threshold
    accel_cap,          // acceleration over 10^4 jerk steps
    end_speed,          // a path before a mark or the end ends at the profile's end speed
    stop_reply,         // QAX_CH_Stop(ch, 1) and the board's sequence-number reply
    // Not a fault to mend but the planner's design, which the oracle does
    // not bound yet: a line planned while nothing follows it ends at the
    // profile's end speed p2, so a node that arrives after that meets the
    // path at up to p2 (a corner, or a node that needs rest). Profiles with
    // p2 > 0 are generated only when this is exposed.
    streamed_end_speed,
    count
};
using KnownFaults = std::bitset<static_cast<std::size_t>(KnownFault::count)>;  // set = exposed
const char *KnownFaultName(KnownFault fault);
// "all", "none", "mended" (every fault but streamed_end_speed: the
// default) or a comma list of names; false for an unknown name.
bool ParseKnownFaults(const std::string &text, KnownFaults &faults);
inline bool Exposed(const KnownFaults &faults, KnownFault fault) { return faults.test(static_cast<std::size_t>(fault)); }

// One node, as bytes for QAX_CH_SetBufferNode, pushed at cycle `at`.
struct Node {
    int type = 0;
    std::vector<std::uint8_t> bytes;
    int at = 0;
    std::string text;  // the builder call that makes it
    Node &push_at(int cycle) {
        at = cycle;
        return *this;
    }
};

// A field of a node's record (a path or a list node); 0 where the record
// is too short for it.
template <typename T, typename Record>
T NodeField(const Record &n, std::size_t offset) {
    T v{};
    if (offset + sizeof v <= n.bytes.size()) std::memcpy(&v, n.bytes.data() + offset, sizeof v);
    return v;
}

// Writes a field into a record the builder sized.
template <typename T>
void Put(std::vector<std::uint8_t> &bytes, std::size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// A number as C++ source that reads back to the same double.
std::string Num(double v);

// Numbers as a C++ braced list.
template <typename T>
std::string List(const std::vector<T> &values) {
    std::string s = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if constexpr (std::is_floating_point_v<T>) {
            s += (i ? ", " : "") + Num(values[i]);
        } else {
            s += (i ? ", " : "") + std::to_string(values[i]);
        }
    }
    return s + "}";
}

// Node builders (axis and group numbers as the application gives them).
Node End();
Node Line(int group, const std::vector<double> &targets, double feed, bool absolute);
Node LineWithAxis(int group, int axis, const std::vector<double> &targets, double distance, double feed,
                  bool absolute);
Node Mark(int value);
Node CompareStart(int axis, int flag);
Node CompareStop(int axis);
Node PositionValue(int axis, double value);
Node Output(int slave, int bit, int value, int hold);
Node AnalogOutput(int slave, int channel, int value);
Node PositionSave(int axis, int flag);
Node Acceleration(double value);

struct Profile {
    double p1 = 0.0, p2 = 0.0, p3 = 100.0, p4 = 10000.0, p5 = 10000.0, p6 = 0.0;
};

struct ChannelProgram {
    int channel = 0;
    Profile profile;
    double override_percent = 100.0;
    std::vector<Node> nodes;
};

enum class Call { set_override, pause, resume, stop_boundary, stop_reset, reset, lock, status, set_profile, fail_sends, hold_full, release_full };
const char *CallName(Call call);

struct Action {
    int cycle = 0;
    int channel = 0;
    Call call = Call::status;
    double value = 0.0;
    Profile profile;
};

struct Program {
    std::uint64_t seed = 0;
    std::uint32_t period_us = 1000;
    int passes = 2;  // poll passes per board cycle
    std::vector<ChannelProgram> channels;
    std::vector<Action> actions;
};

// `threaded`: the nodes will be pushed from a second thread.
Program Generate(std::uint64_t seed, const KnownFaults &faults, bool threaded = false);
// C++ that builds `program` again.
std::string Describe(const Program &program);

}  // namespace pathcheck
