/*
 * Simulates each axis's motion inside the board's registers. The constructor registers one handler
 * per motion command word and a "motion" cycle handler, and every handler holds only a weak
 * reference to the shared State, so a handler that outlives the model returns without touching
 * anything. A command handler checks the request length and axis index, takes the State mutex,
 * updates that axis's AxisMotion, and sets its status and event bits. The cycle handler then steps
 * all 32 axes once per board cycle: it writes positions and velocities, ends moves that reach
 * their target, and clears the motion mask bits of idle axes. The public queries read the same
 * State under the same mutex.
 */
#include "vboard/motion_model.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <span>

namespace vboard {
namespace {

// ---------------------------------------------------------------- board layout
constexpr std::uint32_t kAxisCount = 32;
// Bit(a) shifts 1u by the axis index, so a 33rd axis would shift past the 32 bits of a mask
// register.
static_assert(kAxisCount <= 32, "an axis has one bit of each mask register");
// Axis blocks sit back to back at 15 words each, so 32 axes take indices 8736 through 9215.
constexpr std::uint32_t kAxisBlockBase = 8736;
constexpr std::uint32_t kAxisBlockSize = 15;
// Each position takes two words, low word first, as Set64 and Get64 expect.
constexpr std::uint32_t kOffReportedPos = 0;
constexpr std::uint32_t kOffRecordPos = 2;
constexpr std::uint32_t kOffStatus = 4;
constexpr std::uint32_t kOffState = 5;
constexpr std::uint32_t kOffVelocity = 6;
constexpr std::uint32_t kOffEvent = 8;
// Only the low nibble of the state word holds the servo state, and StepAxis replaces just those
// bits.
constexpr std::uint32_t kStateMask = 0xF;
constexpr std::uint32_t kStateEnabled = 1;
constexpr std::uint32_t kStateDisabled = 0;
// Holds the cycle period in microseconds; PerSecond reads it to turn per-cycle speeds into
// per-second velocities.
constexpr std::uint32_t kRegCyclePeriodUs = 1000;

// Pending-command masks: motion commands, and the two stops.
constexpr std::uint32_t kMaskHome = 5497;
constexpr std::uint32_t kMaskPosA = 5499;
constexpr std::uint32_t kMaskPosB = 5500;
constexpr std::uint32_t kMaskJog = 5501;
constexpr std::uint32_t kMaskTMove = 5502;
constexpr std::uint32_t kMaskStopDecel = 5503;
constexpr std::uint32_t kMaskStopImmediate = 5504;
constexpr std::uint32_t kMaskTwoSegment = 5515;
// The two stop masks are left out on purpose: FinishStop clears only the bit of the stop that was
// actually requested, through stop_mask.
constexpr std::array kMotionMasks{kMaskHome, 5498u, kMaskPosA, kMaskPosB, kMaskJog, kMaskTMove, kMaskTwoSegment};

// ---------------------------------------------------------------- commands
constexpr std::uint32_t kCmdUpdateVelocity = 0x10010000;
constexpr std::uint32_t kCmdServoOn = 0x100b0000;
constexpr std::uint32_t kCmdHome = 0x100c0000;
constexpr std::uint32_t kCmdStopDecel = 0x100d0000;
constexpr std::uint32_t kCmdStopImmediate = 0x10100000;
constexpr std::uint32_t kCmdPosMoveA = 0x10110000;
constexpr std::uint32_t kCmdPosMoveB = 0x10120000;
constexpr std::uint32_t kCmdJog = 0x10130000;
constexpr std::uint32_t kCmdReset = 0x10150000;
constexpr std::uint32_t kCmdTMove = 0x10180000;
constexpr std::uint32_t kCmdUpdateTarget = 0x10200001;
constexpr std::uint32_t kCmdMoveProfile = 0x10330001;
constexpr std::uint32_t kCmdTwoSegment = 0x10340001;

// The axis index is word 4 of a request, so payload words start at index 5, and install's length
// check counts payload words only.
constexpr std::uint32_t kHeaderWords = 5;  // command, 0, 0, card word, axis

// ---------------------------------------------------------------- status and event bits
constexpr std::uint32_t Bit(unsigned n) { return 1u << n; }
constexpr std::uint32_t kStatusAxisCommand = Bit(0);
constexpr std::uint32_t kStatusHome = Bit(1);
constexpr std::uint32_t kStatusReset = Bit(2);
constexpr std::uint32_t kStatusPosA = Bit(13);
constexpr std::uint32_t kStatusPosB = Bit(14);
constexpr std::uint32_t kStatusJog = Bit(15);
constexpr std::uint32_t kStatusTMove = Bit(16);
constexpr std::uint32_t kStatusStopDecel = Bit(29);
constexpr std::uint32_t kStatusStop = Bit(30);
// Start clears every bit here except the two stop bits, so a stop already in progress stays
// flagged when a new move begins.
constexpr std::uint32_t kStatusMotion =
    kStatusHome | kStatusPosA | kStatusPosB | kStatusJog | kStatusTMove | kStatusStopDecel | kStatusStop;

constexpr std::uint32_t kEventStopping = Bit(2);
constexpr std::uint32_t kEventHoming = Bit(3);
constexpr std::uint32_t kEventIdle = Bit(4);
constexpr std::uint32_t kEventPositionMove = Bit(5);
constexpr std::uint32_t kEventJog = Bit(6);
constexpr std::uint32_t kEventMotion = kEventStopping | kEventHoming | kEventIdle | kEventPositionMove | kEventJog;

enum class MoveKind { none, home, position, jog, tmove, two_segment };

// Per-axis simulation state. It is read and written only under State::mutex, either by a command
// handler or by the cycle handler.
struct AxisMotion {
    MoveKind kind = MoveKind::none;
    std::uint32_t status_bit = 0;
    std::uint32_t event_bit = 0;
    double position = 0.0;   // counts, while a move runs
    double target = 0.0;     // position, home and two-segment moves
    // Given in counts per cycle. A speed of 0, which is what SaneSpeed returns for bad input,
    // leaves a move standing where it is until it is stopped.
    double speed = 0.0;      // counts per cycle
    double direction = 1.0;  // jog
    double second_target = 0.0;
    double second_speed = 0.0;
    bool second_pending = false;
    // Cycles until the requested servo state reaches the state register; reset_left and stop_left
    // count down the same way.
    std::uint32_t servo_left = 0;
    std::uint32_t servo_state = kStateDisabled;
    std::uint32_t reset_left = 0;
    std::uint32_t stop_left = 0;
    // The mask register whose axis bit FinishStop clears: kMaskStopDecel or kMaskStopImmediate.
    std::uint32_t stop_mask = 0;
    // While held, StepAxis returns before any countdown or step, so the axis freezes and keeps its
    // mask bits.
    bool held = false;
    // Reported by target(). For a two-segment move it holds the second target, and it is truncated
    // toward zero from the double.
    std::int64_t last_target = 0;
    MoveProfile profile;
};

std::uint32_t Reg(std::uint32_t axis, std::uint32_t offset) { return kAxisBlockBase + kAxisBlockSize * axis + offset; }

std::int64_t Get64(VirtualBoard::Registers &r, std::uint32_t index) {
    std::uint64_t v = r.get(index) | (static_cast<std::uint64_t>(r.get(index + 1)) << 32);
    return static_cast<std::int64_t>(v);
}

void Set64(VirtualBoard::Registers &r, std::uint32_t index, std::int64_t value) {
    auto v = static_cast<std::uint64_t>(value);
    r.set(index, static_cast<std::uint32_t>(v));
    r.set(index + 1, static_cast<std::uint32_t>(v >> 32));
}

// Reinterprets two request words, low first, as a double. Install's length check makes sure k + 1
// lies inside the span.
double WordsToDouble(std::span<const std::uint32_t> w, std::size_t k) {
    std::uint64_t bits = w[k] | (static_cast<std::uint64_t>(w[k + 1]) << 32);
    return std::bit_cast<double>(bits);
}

std::int64_t WordsToI64(std::span<const std::uint32_t> w, std::size_t k) {
    return static_cast<std::int64_t>(w[k] | (static_cast<std::uint64_t>(w[k + 1]) << 32));
}

// A finite count that fits the position registers.
double SaneCount(double value) {
    // 9e18 stays below the int64 maximum (about 9.22e18), so a later llround cannot overflow; NaN
    // and infinities become 0.
    constexpr double kLimit = 9.0e18;
    return std::isfinite(value) ? std::clamp(value, -kLimit, kLimit) : 0.0;
}

// A speed that is NaN, infinite, zero or negative becomes 0.
double SaneSpeed(double value) { return std::isfinite(value) && value > 0.0 ? value : 0.0; }

// Writes only a register that changes: an idle axis clears its masks every cycle.
void SetBits(VirtualBoard::Registers &r, std::uint32_t index, std::uint32_t bits, bool on) {
    const std::uint32_t v = r.get(index);
    const std::uint32_t next = on ? v | bits : v & ~bits;
    if (next != v) r.set(index, next);
}

}  // namespace

struct MotionModel::State {
    mutable std::mutex mutex;
    MotionTiming timing;
    std::array<AxisMotion, kAxisCount> axes{};
    // Commands for internal indices at or beyond this answer kMotionBadAxis.
    std::atomic<std::uint32_t> axis_count{kAxisCount};

    // Counts per second of a speed given per cycle.
    static double PerSecond(VirtualBoard::Registers &r, double perCycle) {
        // For example, 2 counts per cycle at a 1000 us period gives 2000 counts per second; a
        // period of 0 reports 0 rather than dividing by zero.
        std::uint32_t us = r.get(kRegCyclePeriodUs);
        return us == 0 ? 0.0 : perCycle * 1000000.0 / us;
    }

    void WritePosition(VirtualBoard::Registers &r, std::uint32_t a, double position) {
        // The rounded count goes to both the reported and the record position registers.
        auto count = static_cast<std::int64_t>(std::llround(SaneCount(position)));
        Set64(r, Reg(a, kOffReportedPos), count);
        Set64(r, Reg(a, kOffRecordPos), count);
    }

    void WriteVelocity(VirtualBoard::Registers &r, std::uint32_t a, double perCycle) {
        Set64(r, Reg(a, kOffVelocity), static_cast<std::int64_t>(std::llround(SaneCount(PerSecond(r, perCycle)))));
    }

    void ClearMotionMasks(VirtualBoard::Registers &r, std::uint32_t a) { ClearMotionMaskBits(r, Bit(a)); }

    // The bits of several axes at once: a register holds one bit per axis.
    void ClearMotionMaskBits(VirtualBoard::Registers &r, std::uint32_t axisBits) {
        for (std::uint32_t m : kMotionMasks) SetBits(r, m, axisBits, false);
    }

    // Starts a move: its running bit at once; the position from the board.
    void Start(VirtualBoard::Registers &r, std::uint32_t a, MoveKind kind, std::uint32_t statusBit,
               std::uint32_t eventBit) {
        AxisMotion &m = axes[a];
        SetBits(r, Reg(a, kOffStatus), kStatusMotion & ~(kStatusStopDecel | kStatusStop), false);
        m.kind = kind;
        m.status_bit = statusBit;
        m.event_bit = eventBit;
        // The move starts from the reported position register, not from the model's last value, so
        // a position written into the board directly is respected.
        m.position = static_cast<double>(Get64(r, Reg(a, kOffReportedPos)));
        m.second_pending = false;
        SetBits(r, Reg(a, kOffStatus), statusBit, true);
        // Only one motion event bit is set at a time: all are cleared first, then the new one is
        // set.
        SetBits(r, Reg(a, kOffEvent), kEventMotion, false);
        SetBits(r, Reg(a, kOffEvent), eventBit, true);
    }

    void End(VirtualBoard::Registers &r, std::uint32_t a) {
        AxisMotion &m = axes[a];
        if (m.status_bit != 0) SetBits(r, Reg(a, kOffStatus), m.status_bit, false);
        m.kind = MoveKind::none;
        m.status_bit = 0;
        m.speed = 0.0;
        // Ending a move reports zero velocity and the idle event and drops the axis's pending
        // motion mask bits.
        WriteVelocity(r, a, 0.0);
        SetBits(r, Reg(a, kOffEvent), kEventMotion, false);
        SetBits(r, Reg(a, kOffEvent), kEventIdle, true);
        ClearMotionMasks(r, a);
    }

    // One cycle of a move toward its target (or on, for a jog).
    void StepMove(VirtualBoard::Registers &r, std::uint32_t a) {
        AxisMotion &m = axes[a];
        switch (m.kind) {
        case MoveKind::none:
        case MoveKind::tmove:  // holds its set value until stopped
            return;
        case MoveKind::jog:
            m.position += m.direction * m.speed;
            break;
        case MoveKind::home:
        case MoveKind::position:
        case MoveKind::two_segment: {
            // Example: target 10, position 7.4, speed 3 gives remaining 2.6 and step 2.6, so the
            // position lands on 10 and the move ends. Once the gap is under 0.5 the move snaps to
            // the target.
            double remaining = m.target - m.position;
            double step = std::min(std::fabs(remaining), m.speed);
            m.position += remaining < 0 ? -step : step;
            if (std::fabs(m.target - m.position) < 0.5) {
                m.position = m.target;
                // When the first segment is done, the move switches to the second target and
                // speed, then breaks to write position and velocity without ending.
                if (m.second_pending) {
                    m.second_pending = false;
                    m.target = m.second_target;
                    m.speed = m.second_speed;
                    break;
                }
                WritePosition(r, a, m.position);
                End(r, a);
                return;
            }
            break;
        }
        }
        // Reached by a jog and by any move still short of its target.
        WritePosition(r, a, m.position);
        WriteVelocity(r, a, m.speed);
    }

    // One cycle of axis a; true when nothing runs on it, so that no command
    // of the axis is pending any more and its motion mask bits are cleared
    // (by the caller, for all such axes at once: each axis has a bit of its
    // own in the mask registers and reads no other).
    bool StepAxis(VirtualBoard::Registers &r, std::uint32_t a) {
        AxisMotion &m = axes[a];
        if (m.held) return false;
        // Pre-decrement: with servo_left 3, the state word changes on the third cycle, and the
        // axis-command status bit clears with it.
        if (m.servo_left > 0 && --m.servo_left == 0) {
            std::uint32_t state = r.get(Reg(a, kOffState));
            r.set(Reg(a, kOffState), (state & ~kStateMask) | m.servo_state);
            SetBits(r, Reg(a, kOffStatus), kStatusAxisCommand, false);
        }
        if (m.reset_left > 0 && --m.reset_left == 0) SetBits(r, Reg(a, kOffStatus), kStatusReset, false);
        if (m.stop_left > 0) {
            // A decelerating stop slows the move down each cycle.
            m.speed *= 0.5;
            StepMove(r, a);
            // Returns false even on the cycle the stop finishes, so the mask bits clear on the
            // following cycle, when StepAxis sees kind none.
            if (--m.stop_left == 0) FinishStop(r, a);
            return false;
        }
        StepMove(r, a);
        return m.kind == MoveKind::none;
    }

    void FinishStop(VirtualBoard::Registers &r, std::uint32_t a) {
        AxisMotion &m = axes[a];
        // End runs only if a move is still active. The stop status bits and the stopping event
        // clear in either case.
        if (m.kind != MoveKind::none) End(r, a);
        SetBits(r, Reg(a, kOffStatus), kStatusStopDecel | kStatusStop, false);
        if (m.stop_mask != 0) SetBits(r, m.stop_mask, Bit(a), false);
        m.stop_mask = 0;
        SetBits(r, Reg(a, kOffEvent), kEventStopping, false);
    }
};

MotionModel::MotionModel(VirtualBoard &board, MotionTiming timing) : board_(board), state_(std::make_shared<State>()) {
    state_->timing = timing;
    std::weak_ptr<State> weak = state_;
    using Span = std::span<const std::uint32_t>;
    using Reply = std::span<std::uint32_t>;
    // Wraps a handler body: checks the axis index and the request length.
    auto install = [&](std::uint32_t word, std::size_t words,
                       std::function<void(State &, VirtualBoard::Registers &, std::uint32_t, Span)> body) {
        // Handlers capture the weak pointer, not the State, so a request after the model's State
        // is freed gets 0 and does nothing.
        board_.set_command_handler(word, [weak, words, body](VirtualBoard::Registers &r, Span request, Reply) {
            auto state = weak.lock();
            if (!state) return 0;
            // For example, a position move needs 5 header words plus 4 payload words, so 9 in all.
            if (request.size() < kHeaderWords + words) return kMotionShortRequest;
            std::uint32_t a = request[kHeaderWords - 1];
            // axis_count is atomic, so it is read before taking the mutex.
            if (a >= state->axis_count.load()) return kMotionBadAxis;
            std::lock_guard lock(state->mutex);
            body(*state, r, a, request);
            return 0;
        });
    };

    install(kCmdServoOn, 1, [](State &s, VirtualBoard::Registers &r, std::uint32_t a, Span w) {
        AxisMotion &m = s.axes[a];
        m.servo_state = w[5] != 0 ? kStateEnabled : kStateDisabled;
        // max(1u, ...) makes a zero timing still take one cycle before the state word changes.
        m.servo_left = std::max(1u, s.timing.servo_cycles);
        SetBits(r, Reg(a, kOffStatus), kStatusAxisCommand, true);
        // Turning the servo off ends any move at once, while the state word itself changes only
        // after servo_left cycles.
        if (m.servo_state == kStateDisabled && m.kind != MoveKind::none) s.End(r, a);
    });
    install(kCmdReset, 0, [](State &s, VirtualBoard::Registers &r, std::uint32_t a, Span) {
        s.axes[a].reset_left = std::max(1u, s.timing.reset_cycles);
        SetBits(r, Reg(a, kOffStatus), kStatusReset, true);
    });
    install(kCmdHome, 2, [](State &s, VirtualBoard::Registers &r, std::uint32_t a, Span w) {
        s.Start(r, a, MoveKind::home, kStatusHome, kEventHoming);
        AxisMotion &m = s.axes[a];
        m.target = 0.0;  // the home position
        m.speed = SaneSpeed(s.timing.home_speed);
        (void)WordsToI64(w, 5);  // the home value is the drive's, not the model's
    });
    auto positionMove = [](std::uint32_t statusBit) {
        return [statusBit](State &s, VirtualBoard::Registers &r, std::uint32_t a, Span w) {
            s.Start(r, a, MoveKind::position, statusBit, kEventPositionMove);
            AxisMotion &m = s.axes[a];
            m.target = SaneCount(WordsToDouble(w, 5));
            m.speed = SaneSpeed(WordsToDouble(w, 7));
            // The target is truncated to an integer for target() but kept as a double for
            // stepping.
            m.last_target = static_cast<std::int64_t>(m.target);
        };
    };
    install(kCmdPosMoveA, 4, positionMove(kStatusPosA));
    install(kCmdPosMoveB, 4, positionMove(kStatusPosB));
    install(kCmdJog, 3, [](State &s, VirtualBoard::Registers &r, std::uint32_t a, Span w) {
        s.Start(r, a, MoveKind::jog, kStatusJog, kEventJog);
        AxisMotion &m = s.axes[a];
        // Word 5 is read as a signed 32-bit value: any negative value jogs backward, and zero or
        // positive jogs forward.
        m.direction = static_cast<std::int32_t>(w[5]) < 0 ? -1.0 : 1.0;
        m.speed = SaneSpeed(WordsToDouble(w, 6));
    });
    install(kCmdTMove, 2, [](State &s, VirtualBoard::Registers &r, std::uint32_t a, Span) {
        // A T-move uses the jog event and speed 0. StepMove returns early for it, so it stays in
        // place until a stop or servo-off ends it.
        s.Start(r, a, MoveKind::tmove, kStatusTMove, kEventJog);
        s.axes[a].speed = 0.0;
    });
    install(kCmdTwoSegment, 8, [](State &s, VirtualBoard::Registers &r, std::uint32_t a, Span w) {
        // A status bit of 0 means End and Start set or clear no move-specific status bit for this
        // kind.
        s.Start(r, a, MoveKind::two_segment, 0, kEventPositionMove);
        AxisMotion &m = s.axes[a];
        m.target = SaneCount(WordsToDouble(w, 5));
        m.speed = SaneSpeed(WordsToDouble(w, 7));
        m.second_target = SaneCount(WordsToDouble(w, 9));
        m.second_speed = SaneSpeed(WordsToDouble(w, 11));
        m.second_pending = true;
        m.last_target = static_cast<std::int64_t>(m.second_target);
    });
    install(kCmdStopDecel, 0, [](State &s, VirtualBoard::Registers &r, std::uint32_t a, Span) {
        AxisMotion &m = s.axes[a];
        // FinishStop uses stop_mask to clear this axis's bit in the decelerating-stop mask
        // register.
        m.stop_left = std::max(1u, s.timing.decel_stop_cycles);
        m.stop_mask = kMaskStopDecel;
        SetBits(r, Reg(a, kOffStatus), kStatusStopDecel, true);
        SetBits(r, Reg(a, kOffEvent), kEventStopping, true);
    });
    install(kCmdStopImmediate, 0, [](State &s, VirtualBoard::Registers &r, std::uint32_t a, Span) {
        AxisMotion &m = s.axes[a];
        m.stop_left = 1;  // ends at the next cycle
        m.speed = 0.0;
        m.stop_mask = kMaskStopImmediate;
        SetBits(r, Reg(a, kOffStatus), kStatusStop, true);
        SetBits(r, Reg(a, kOffEvent), kEventStopping, true);
    });
    install(kCmdUpdateVelocity, 2, [](State &s, VirtualBoard::Registers &, std::uint32_t a, Span w) {
        AxisMotion &m = s.axes[a];
        // The speed is left alone while a stop counts down, so a new speed cannot undo the
        // halving.
        if (m.kind != MoveKind::none && m.stop_left == 0) m.speed = SaneSpeed(WordsToDouble(w, 5));
    });
    install(kCmdUpdateTarget, 3, [](State &s, VirtualBoard::Registers &, std::uint32_t a, Span w) {
        AxisMotion &m = s.axes[a];
        // Only plain position moves take a new target. The target is read as an integer from words
        // 6 and 7, and word 5 is skipped.
        if (m.kind == MoveKind::position) {
            m.target = SaneCount(static_cast<double>(WordsToI64(w, 6)));
            m.last_target = static_cast<std::int64_t>(m.target);
        }
    });
    // Ten payload words carry five doubles; the profile is only stored and returned by profile().
    install(kCmdMoveProfile, 10, [](State &s, VirtualBoard::Registers &, std::uint32_t a, Span w) {
        s.axes[a].profile = MoveProfile{WordsToDouble(w, 5), WordsToDouble(w, 7), WordsToDouble(w, 9),
                                        WordsToDouble(w, 11), WordsToDouble(w, 13)};
    });

    // All requested cycles run under one lock, so no command lands between them. All 32 axes are
    // stepped, including those at or beyond axis_count.
    board_.set_cycle_handler("motion", [weak](VirtualBoard::Registers &r, std::uint32_t cycles) {
        auto state = weak.lock();
        if (!state) return;
        std::lock_guard lock(state->mutex);
        for (std::uint32_t c = 0; c < cycles; ++c) {
            std::uint32_t idle = 0;
            for (std::uint32_t a = 0; a < kAxisCount; ++a) {
                if (state->StepAxis(r, a)) idle |= Bit(a);
            }
            // Axes that were idle this cycle have their mask bits cleared together, one write per
            // mask register.
            if (idle != 0) state->ClearMotionMaskBits(r, idle);
        }
    });
}

// Passes null to the board for every installed command word and for the cycle handler.
MotionModel::~MotionModel() {
    for (std::uint32_t word : {kCmdServoOn, kCmdReset, kCmdHome, kCmdPosMoveA, kCmdPosMoveB, kCmdJog, kCmdTMove,
                               kCmdTwoSegment, kCmdStopDecel, kCmdStopImmediate, kCmdUpdateVelocity, kCmdUpdateTarget,
                               kCmdMoveProfile}) {
        board_.set_command_handler(word, nullptr);
    }
    board_.set_cycle_handler("motion", nullptr);
}

// Clamped to 32; commands for axes at or above this count return kMotionBadAxis.
void MotionModel::set_axis_count(std::uint32_t count) { state_->axis_count = std::min(count, kAxisCount); }

void MotionModel::set_timing(const MotionTiming &timing) {
    std::lock_guard lock(state_->mutex);
    state_->timing = timing;
}

// Axes out of range are ignored rather than indexed.
void MotionModel::hold(std::uint32_t axis, bool held) {
    if (axis >= kAxisCount) return;
    std::lock_guard lock(state_->mutex);
    state_->axes[axis].held = held;
}

// An axis still counts as moving while a stop counts down, even after its move kind has returned
// to none.
bool MotionModel::moving(std::uint32_t axis) const {
    if (axis >= kAxisCount) return false;
    std::lock_guard lock(state_->mutex);
    const AxisMotion &m = state_->axes[axis];
    return m.kind != MoveKind::none || m.stop_left > 0;
}

std::int64_t MotionModel::target(std::uint32_t axis) const {
    if (axis >= kAxisCount) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->axes[axis].last_target;
}

MoveProfile MotionModel::profile(std::uint32_t axis) const {
    if (axis >= kAxisCount) return {};
    std::lock_guard lock(state_->mutex);
    return state_->axes[axis].profile;
}

}  // namespace vboard
