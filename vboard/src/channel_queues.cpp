/*
 * Models four path-channel queues over the board's registers. Each link-channel handler turns a
 * command's bytes into words and appends them to its queue. Cycle, one board cycle, spends each
 * queue's time budget on its due steps and runs other commands at once, then gives the optional
 * trace. The synchronous stop, pause, resume, reset and status commands are answered from the same
 * queue state. All of State is guarded by its own mutex, always taken after the board's register
 * lock. Handlers hold only a weak pointer and do nothing once State is gone.
 */
#include "vboard/channel_queues.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <mutex>
#include <span>

#include "queue_requests.h"

namespace vboard {
namespace {

// ---------------------------------------------------------------- board layout
constexpr std::uint32_t kFirstLink = 2;  // channel q runs on link channel q + 2
// Register 500 + 2q keeps its low 16 bits; ShowLevel writes only the high 16.
constexpr std::uint32_t kLevelBase = 500;
constexpr std::uint32_t kLevelShift = 16;
// Indexed by path channel q, not by link channel.
constexpr std::uint32_t kIdleRegisters[kPathChannels] = {0x3C, 0x94, 0x9C, 0xA4};
constexpr std::uint32_t kIdleBit = 1;
constexpr std::uint32_t kEventChannel0 = 498;
constexpr std::uint32_t kEventChannel1 = 522;  // 522..524 for channels 1..3
constexpr std::uint32_t kAxisCount = 32;
// Axis a's registers are 8736 + 15a + offset: for axis 2, velocity is 8736 + 30 + 6 = 8772.
constexpr std::uint32_t kAxisBlockBase = 8736;
constexpr std::uint32_t kAxisBlockSize = 15;
constexpr std::uint32_t kOffReportedPos = 0;
constexpr std::uint32_t kOffRecordPos = 2;
constexpr std::uint32_t kOffVelocity = 6;
constexpr std::uint32_t kOffEvent = 8;
constexpr std::uint32_t kAxisEndBit = 1u << 27;
// A zero in this register makes Cycle use kDefaultCycleUs.
constexpr std::uint32_t kRegCyclePeriodUs = 1000;
constexpr std::uint32_t kDefaultCycleUs = 1000;
constexpr std::uint32_t kGroups = queue_requests::kGroups;

// ---------------------------------------------------------------- commands
constexpr std::uint32_t kCmdStop = 0x50020001;
constexpr std::uint32_t kCmdStopReset = 0x50030001;
constexpr std::uint32_t kCmdPause = 0x50040001;
constexpr std::uint32_t kCmdResume = 0x50050001;
constexpr std::uint32_t kCmdReset = 0x50060001;
constexpr std::uint32_t kCmdStatus = 0x50170001;
constexpr std::uint32_t kCmdAxisStep = 0x500a0001;
constexpr std::uint32_t kCmdAxesStep = 0x50200001;
constexpr std::uint32_t kCmdPathStep = 0x500b0001;
constexpr std::uint32_t kCmdPathStepExtra = 0x50250001;
constexpr std::uint32_t kCmdDigitalOutput = 0x500d0001;
constexpr std::uint32_t kCmdAnalogOutput = 0x50180001;
constexpr std::uint32_t kCmdTimedOutput = 0x50260001;
constexpr std::uint32_t kCmdProgramEnd = 0x50160001;
// A step's duration is word 3's low 24 bits in microseconds (at most 16777215); its high 8 bits
// are ignored.
constexpr std::uint32_t kDurationMask = 0x00FFFFFFu;
constexpr std::uint32_t kRequestChannelWord = 4;
constexpr std::int32_t kBadChannel = 57;  // result of a request naming no channel

// The constructor registers a command handler for each of these words, and the destructor removes
// it.
constexpr std::uint32_t kSyncCommands[] = {kCmdStop, kCmdStopReset, kCmdPause, kCmdResume, kCmdReset, kCmdStatus};

std::uint32_t Reg(std::uint32_t axis, std::uint32_t offset) { return kAxisBlockBase + kAxisBlockSize * axis + offset; }

// Low word first, as in VirtualBoard::set_register64.
std::uint64_t Get64(VirtualBoard::Registers &r, std::uint32_t index) {
    return r.get(index) | (static_cast<std::uint64_t>(r.get(index + 1)) << 32);
}

void Set64(VirtualBoard::Registers &r, std::uint32_t index, std::uint64_t value) {
    r.set(index, static_cast<std::uint32_t>(value));
    r.set(index + 1, static_cast<std::uint32_t>(value >> 32));
}

// Channel 0 maps to 498, and channels 1..3 map to 522..524.
std::uint32_t EventRegister(std::uint32_t channel) {
    return channel == 0 ? kEventChannel0 : kEventChannel1 + channel - 1;
}

// One queued command as words (a trailing partial word is dropped).
struct Command {
    std::vector<std::uint32_t> words;
    // A word past the end reads 0, so a command too short for word 0 is not a step and runs as an
    // unknown command.
    std::uint32_t word(std::size_t k) const { return k < words.size() ? words[k] : 0u; }
};

bool IsStep(std::uint32_t command) {
    return command == kCmdAxisStep || command == kCmdAxesStep || command == kCmdPathStep ||
           command == kCmdPathStepExtra;
}

}  // namespace

struct ChannelQueues::State {
    struct Queue {
        std::deque<Command> commands;
        // Microseconds granted by cycles but not yet spent on steps; left over from one cycle to
        // the next while commands remain.
        double budgetUs = 0.0;
        std::uint32_t lastSequence = 0;
        std::size_t executed = 0;
        bool ended = false;
        bool heldFull = false;
        // Cleared by StopAxes, which zeroes their velocities; pathAxes, by contrast, lasts until
        // the program end's last trace.
        std::uint32_t movedAxes = 0;  // bit per axis a step of this channel moved
        // From the first step after a reset to the end of the program: the
        // cycles the trace gives, and the axes the path moved so far.
        bool inPath = false;
        // Set when a program end runs mid-path, so that cycle is still traced once before pathAxes
        // is cleared.
        bool endedThisCycle = false;
        std::uint32_t pathAxes = 0;
    };
    struct TimedOff {
        ChannelOutput output;
        // Microseconds until the zero-valued copy is emitted.
        double leftUs = 0.0;
    };

    mutable std::mutex mutex;
    std::array<Queue, kPathChannels> queues{};
    std::array<std::vector<std::uint32_t>, kGroups> groups{};
    OutputHook hook;
    std::vector<ChannelOutput> outputs;
    std::vector<TimedOff> timed;
    std::size_t bad = 0;
    std::uint64_t cycles = 0;
    CycleTrace trace;
    // At most 32 entries, one per axis; the trace's span points here, which is why it is valid
    // only during the call.
    std::array<AxisCount, kAxisCount> traced{};  // the trace's room, kept to avoid allocation

    // A held queue reads 4096 whatever its size, while the idle bit still follows the real
    // emptiness, so a held, empty queue shows both full and idle.
    void ShowLevel(VirtualBoard::Registers &r, std::uint32_t q) const {
        const Queue &queue = queues[q];
        const auto level = queue.heldFull ? kPathQueueEntries : static_cast<std::uint32_t>(queue.commands.size());
        r.set(kLevelBase + 2 * q, (r.get(kLevelBase + 2 * q) & 0xFFFFu) | (level << kLevelShift));
        const std::uint32_t idle = r.get(kIdleRegisters[q]);
        r.set(kIdleRegisters[q], queue.commands.empty() ? idle | kIdleBit : idle & ~kIdleBit);
    }

    // Every output is kept before the hook sees it; the caller holds the register lock.
    void Emit(VirtualBoard::Registers &r, const ChannelOutput &output) {
        outputs.push_back(output);
        if (hook) hook(r, output);
    }

    // Word 3 packs slave, object and value: 0x03020001 gives slave 3, object 2, value 1. A timed
    // output also queues its zero-valued copy for hold_ms × 1000 µs.
    void Output(VirtualBoard::Registers &r, std::uint32_t q, ChannelOutput::Kind kind, const Command &c) {
        const std::uint32_t packed = c.word(3);
        ChannelOutput output;
        output.kind = kind;
        output.channel = q;
        output.slave = packed >> 24;
        output.object = (packed >> 16) & 0xFFu;
        output.value = packed & 0xFFFFu;
        if (kind == ChannelOutput::Kind::timed) output.hold_ms = c.word(4);
        Emit(r, output);
        if (kind == ChannelOutput::Kind::timed) {
            ChannelOutput off = output;
            off.value = 0;
            timed.push_back({off, static_cast<double>(output.hold_ms) * 1000.0});
        }
    }

    // Adds an int32 increment to an axis; velocity from the step's duration.
    void Move(VirtualBoard::Registers &r, Queue &queue, std::uint32_t axis, std::uint32_t increment,
              std::uint32_t durationUs) {
        // Only this axis is refused and counted as bad; the other axes of the same command still
        // move.
        if (axis >= kAxisCount) {
            ++bad;
            return;
        }
        // Sign-extends the int32, then adds it as unsigned, so 0xFFFFFFFF lowers the 64-bit
        // position by 1 through wraparound.
        const auto delta = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(increment)));
        Set64(r, Reg(axis, kOffReportedPos), Get64(r, Reg(axis, kOffReportedPos)) + delta);
        Set64(r, Reg(axis, kOffRecordPos), Get64(r, Reg(axis, kOffRecordPos)) + delta);
        if (durationUs > 0) {
            // 500 counts over 2000 µs gives 250000 counts per second, truncated toward zero; a
            // zero duration leaves the previous velocity.
            const double perSecond = static_cast<double>(static_cast<std::int32_t>(increment)) * 1e6 / durationUs;
            Set64(r, Reg(axis, kOffVelocity), static_cast<std::uint64_t>(static_cast<std::int64_t>(perSecond)));
        }
        queue.movedAxes |= 1u << axis;
        queue.pathAxes |= 1u << axis;
    }

    void Step(VirtualBoard::Registers &r, Queue &queue, const Command &c) {
        // Each valid layout returns; a break means a layout that does not fit, which falls through
        // to ++bad. Nothing of such a command moves.
        const std::uint32_t duration = c.word(3) & kDurationMask;
        const std::size_t words = c.words.size();
        switch (c.word(0)) {
        case kCmdAxisStep:
            if (words < 5) break;
            Move(r, queue, c.word(2), c.word(4), duration);
            return;
        case kCmdAxesStep: {
            const std::uint32_t n = c.word(2);
            // An axes step is word 2 = n, n axes from word 4, then n increments, so it needs 4 +
            // 2n words.
            if (words < 4 + 2 * static_cast<std::size_t>(n)) break;
            for (std::uint32_t i = 0; i < n; ++i) Move(r, queue, c.word(4 + i), c.word(4 + n + i), duration);
            return;
        }
        case kCmdPathStep:
        case kCmdPathStepExtra: {
            const bool extra = c.word(0) == kCmdPathStepExtra;
            const std::size_t first = extra ? 6 : 4;
            const std::uint32_t group = c.word(2);
            // Word 2 indexes groups from 0 here, while set_group_axes takes 1..kGroups. The words
            // < first test comes first so that words - first cannot wrap. A group may have more
            // members than the command has increments, but not fewer.
            if (words < first || group >= kGroups || groups[group].size() < words - first) break;
            if (extra) Move(r, queue, c.word(4), c.word(5), duration);
            for (std::size_t i = first; i < words; ++i) Move(r, queue, groups[group][i - first], c.word(i), duration);
            return;
        }
        default:
            return;
        }
        ++bad;
    }

    // Every command counts as executed, refused steps included. A step marks the channel in-path
    // before it moves anything, and a program end marks endedThisCycle only if the channel was
    // in-path.
    void Run(VirtualBoard::Registers &r, std::uint32_t q, const Command &c) {
        Queue &queue = queues[q];
        switch (c.word(0)) {
        case kCmdDigitalOutput: Output(r, q, ChannelOutput::Kind::digital, c); break;
        case kCmdAnalogOutput: Output(r, q, ChannelOutput::Kind::analog, c); break;
        case kCmdTimedOutput: Output(r, q, ChannelOutput::Kind::timed, c); break;
        case kCmdProgramEnd:
            queue.ended = true;
            queue.endedThisCycle = queue.inPath;
            queue.inPath = false;
            break;
        default:
            if (IsStep(c.word(0))) {
                queue.inPath = true;
                Step(r, queue, c);
            }
            break;
        }
        // A one-word command leaves the last sequence number as it was.
        if (c.words.size() >= 2) queue.lastSequence = c.word(1);
        ++queue.executed;
    }

    // Only velocities are zeroed, and only on axes this channel moved; positions stay.
    void StopAxes(VirtualBoard::Registers &r, Queue &queue) {
        for (std::uint32_t a = 0; a < kAxisCount; ++a) {
            if ((queue.movedAxes & (1u << a)) != 0) Set64(r, Reg(a, kOffVelocity), 0);
        }
        queue.movedAxes = 0;
    }

    // The executed count, the hold and the axis positions survive an emptying.
    void Empty(VirtualBoard::Registers &r, std::uint32_t q) {
        Queue &queue = queues[q];
        queue.commands.clear();
        queue.budgetUs = 0.0;
        queue.lastSequence = 0;
        queue.ended = false;
        queue.inPath = false;
        queue.endedThisCycle = false;
        queue.pathAxes = 0;
        StopAxes(r, queue);
        ShowLevel(r, q);
    }

    void Trace(VirtualBoard::Registers &r, std::uint32_t q, std::uint32_t periodUs, bool starved) {
        const Queue &queue = queues[q];
        std::size_t n = 0;
        for (std::uint32_t a = 0; a < kAxisCount; ++a) {
            if ((queue.pathAxes & (1u << a)) == 0) continue;
            // Axes are listed in ascending index.
            traced[n++] = {a, static_cast<std::int64_t>(Get64(r, Reg(a, kOffReportedPos)))};
        }
        ChannelCycle cycle;
        cycle.cycle = cycles;
        cycle.period_us = periodUs;
        cycle.channel = q;
        cycle.queued = static_cast<std::uint32_t>(queue.commands.size());
        cycle.starved = starved;
        cycle.axes = std::span<const AxisCount>(traced.data(), n);
        trace(cycle);
    }

    // The queue's part of a cycle: its due commands run.
    void RunQueue(VirtualBoard::Registers &r, std::uint32_t q, std::uint32_t periodUs) {
        Queue &queue = queues[q];
        // A held queue runs nothing and gains no budget, so time does not pile up while it is
        // held.
        if (queue.heldFull) return;
        // An empty queue adds no budget, and its axes' velocities drop to 0.
        if (queue.commands.empty()) {
            StopAxes(r, queue);
            return;
        }
        queue.budgetUs += periodUs;
        // Runs in order: at a 1000 µs period, steps of 600 and 600 µs run one in cycle 1 (400 µs
        // left) and the other in cycle 2 (1400 − 600 = 800 µs left).
        while (!queue.commands.empty()) {
            const Command &c = queue.commands.front();
            if (IsStep(c.word(0))) {
                const double duration = c.word(3) & kDurationMask;
                // A step longer than the budget waits, and every command behind it waits too,
                // outputs included; a zero-duration step runs at once.
                if (duration > queue.budgetUs) break;
                queue.budgetUs -= duration;
            }
            Run(r, q, c);
            queue.commands.pop_front();
        }
        // Leftover budget is dropped once the queue runs dry, so idle time is never banked for
        // later commands.
        if (queue.commands.empty()) queue.budgetUs = 0.0;
        ShowLevel(r, q);
    }

    // One board cycle of every channel.
    void Cycle(VirtualBoard::Registers &r) {
        std::uint32_t periodUs = r.get(kRegCyclePeriodUs);
        if (periodUs == 0) periodUs = kDefaultCycleUs;
        // Timed outputs count down before the queues run: a 3 ms hold at 1000 µs is cleared on the
        // third cycle after the one that set it, and before that cycle's own outputs.
        for (auto it = timed.begin(); it != timed.end();) {
            it->leftUs -= periodUs;
            if (it->leftUs <= 0.0) {
                Emit(r, it->output);
                it = timed.erase(it);
            } else {
                ++it;
            }
        }
        // Counted before the queues run, so the first traced cycle is 1.
        ++cycles;
        for (std::uint32_t q = 0; q < kPathChannels; ++q) {
            Queue &queue = queues[q];
            // Mid-path with nothing queued: the board has no step to run.
            const bool starved = queue.inPath && !queue.heldFull && queue.commands.empty();
            RunQueue(r, q, periodUs);
            // Traced while mid-path after running, or once more in the cycle whose program end
            // closed the path.
            if (trace && (queue.inPath || queue.endedThisCycle)) Trace(r, q, periodUs, starved);
            // Cleared after that last trace, so the next path's trace starts with no axes.
            if (queue.endedThisCycle) queue.pathAxes = 0;
            queue.endedThisCycle = false;
        }
    }
};

ChannelQueues::ChannelQueues(VirtualBoard &board) : board_(board), state_(std::make_shared<State>()) {
    // The board keeps the handlers; through the weak pointer, a handler called after State is gone
    // returns without effect.
    std::weak_ptr<State> weak = state_;
    for (std::uint32_t q = 0; q < kPathChannels; ++q) {
        board_.set_channel_handler(static_cast<int>(kFirstLink + q),
                                   [weak, q](VirtualBoard::Registers &r, std::span<const std::uint8_t> bytes) {
                                       auto state = weak.lock();
                                       if (!state) return true;
                                       std::lock_guard lock(state->mutex);
                                       State::Queue &queue = state->queues[q];
                                       // False fails the request, so a command over 512 bytes, or
                                       // one sent when 4096 are already queued, is never queued. A
                                       // held queue still accepts commands.
                                       if (bytes.size() > kPathCommandMaxBytes ||
                                           queue.commands.size() >= kPathQueueEntries) {
                                           return false;
                                       }
                                       queue.commands.push_back(Command{queue_requests::Words(bytes)});
                                       state->ShowLevel(r, q);
                                       return true;
                                   });
    }
    for (std::uint32_t word : kSyncCommands) {
        board_.set_command_handler(word, [weak, word](VirtualBoard::Registers &r, std::span<const std::uint32_t> request,
                                                      std::span<std::uint32_t> reply) -> std::int32_t {
            auto state = weak.lock();
            if (!state) return 0;
            // A request too short to carry word 4 counts as naming no channel.
            const std::uint32_t q = request.size() > kRequestChannelWord ? request[kRequestChannelWord] : kPathChannels;
            // The stop with reset answers 0 when it is accepted and a
            // negative code when it is refused; the others answer with a
            // sequence number, so their refusal is a code of its own.
            if (q >= kPathChannels) return word == kCmdStopReset ? -kBadChannel : kBadChannel;
            std::lock_guard lock(state->mutex);
            State::Queue &queue = state->queues[q];
            if (word == kCmdStatus) {
                // reply[0] is the reply's word 5.
                if (!reply.empty()) reply[0] = queue.commands.empty() ? 0u : 1u;
                return 0;
            }
            // Read before Empty clears it, so a reset answers the last executed sequence number.
            // Stop, pause and resume only answer it and leave the queue unchanged.
            const auto reached = static_cast<std::int32_t>(queue.lastSequence);
            if (word == kCmdStopReset || word == kCmdReset) state->Empty(r, q);
            return word == kCmdStopReset ? 0 : reached;
        });
    }
    queue_requests::WatchGroupsAndCycles(board_, "channel queues", weak);
    // Publishes every queue's initial level and idle bit, with the register lock before the state
    // mutex, in the same order as the handlers.
    board_.update_registers([this](VirtualBoard::Registers &r) {
        std::lock_guard lock(state_->mutex);
        for (std::uint32_t q = 0; q < kPathChannels; ++q) state_->ShowLevel(r, q);
    });
}

ChannelQueues::~ChannelQueues() {
    for (std::uint32_t q = 0; q < kPathChannels; ++q) board_.set_channel_handler(static_cast<int>(kFirstLink + q), nullptr);
    for (std::uint32_t word : kSyncCommands) board_.set_command_handler(word, nullptr);
    queue_requests::ForgetGroupsAndCycles(board_, "channel queues");
}

void ChannelQueues::hold_full(std::uint32_t channel, bool held) {
    if (channel >= kPathChannels) return;
    board_.update_registers([&](VirtualBoard::Registers &r) {
        std::lock_guard lock(state_->mutex);
        state_->queues[channel].heldFull = held;
        state_->ShowLevel(r, channel);
    });
}

void ChannelQueues::fail_commands(std::uint32_t channel, int times) {
    if (channel >= kPathChannels) return;
    // The fault acts on the board's request for the channel's link code, so a failed command never
    // reaches the handler; times < 0 fails all of them.
    board_.inject_fault(channel_request_code(static_cast<int>(kFirstLink + channel)), Fault::fail_request, times);
}

bool ChannelQueues::post_event(std::uint32_t channel) {
    if (channel >= kPathChannels) return false;
    bool posted = false;
    board_.update_registers([&](VirtualBoard::Registers &r) {
        const std::uint32_t reg = EventRegister(channel);
        // Byte 1 is the host's acknowledgement, byte 2 the sequence and byte 3 the posted flag.
        // For 0x01050502, ack 5 equals sequence 5, so the new value is 0x01060002 with the
        // acknowledgement cleared; the sequence wraps from 255 to 0.
        const std::uint32_t v = r.get(reg);
        const std::uint32_t ack = (v >> 8) & 0xFFu;
        const std::uint32_t sequence = (v >> 16) & 0xFFu;
        const bool pending = (v >> 24) == 1 && ack != sequence;
        if (pending) return;
        const std::uint32_t next = (sequence + 1) & 0xFFu;
        r.set(reg, 2u | (next << 16) | (1u << 24));
        posted = true;
    });
    return posted;
}

void ChannelQueues::set_axis_end(std::uint32_t axis, bool on) {
    if (axis >= kAxisCount) return;
    board_.update_registers([&](VirtualBoard::Registers &r) {
        // Only bit 27 changes; the register's other bits are kept.
        const std::uint32_t v = r.get(Reg(axis, kOffEvent));
        r.set(Reg(axis, kOffEvent), on ? v | kAxisEndBit : v & ~kAxisEndBit);
    });
}

void ChannelQueues::set_group_axes(std::uint32_t group, std::vector<std::uint32_t> axes) {
    // Groups outside 1..kGroups are ignored; the axes are stored at index group − 1.
    if (group < 1 || group > kGroups) return;
    std::lock_guard lock(state_->mutex);
    state_->groups[group - 1] = std::move(axes);
}

void ChannelQueues::set_cycle_trace(CycleTrace trace) {
    std::lock_guard lock(state_->mutex);
    state_->trace = std::move(trace);
}

void ChannelQueues::set_output_hook(OutputHook hook) {
    std::lock_guard lock(state_->mutex);
    state_->hook = std::move(hook);
}

std::size_t ChannelQueues::queued(std::uint32_t channel) const {
    if (channel >= kPathChannels) return 0;
    std::lock_guard lock(state_->mutex);
    // The real count, even while held full, unlike the level register.
    return state_->queues[channel].commands.size();
}

std::uint32_t ChannelQueues::executed_sequence(std::uint32_t channel) const {
    if (channel >= kPathChannels) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->queues[channel].lastSequence;
}

std::size_t ChannelQueues::executed(std::uint32_t channel) const {
    if (channel >= kPathChannels) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->queues[channel].executed;
}

bool ChannelQueues::program_ended(std::uint32_t channel) const {
    if (channel >= kPathChannels) return false;
    std::lock_guard lock(state_->mutex);
    return state_->queues[channel].ended;
}

std::vector<ChannelOutput> ChannelQueues::outputs() const {
    std::lock_guard lock(state_->mutex);
    // A copy of every output so far, including each timed output's cleared copy.
    return state_->outputs;
}

std::size_t ChannelQueues::bad_commands() const {
    std::lock_guard lock(state_->mutex);
    return state_->bad;
}

}  // namespace vboard
