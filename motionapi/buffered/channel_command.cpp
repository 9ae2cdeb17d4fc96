/*
 * Turns one planned node into a channel command request, made of a command word, a sequence number
 * and 32-bit parameter words, and sends it on the channel's link channel. McSendChannelNode
 * encodes the node with the channel's current commandSeq and passes the result to Send. Send
 * advances commandSeq only when the transfer succeeds; otherwise it keeps the exact request in
 * heldCommand. McSendHeldCommand resends that request ahead of new work, and
 * McHeldCommandOlderThan measures how long it has been failing. A successful send of a marked kind
 * also updates lastMarkedSeq.
 */
#include "channel_command.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "../core/comm_calls.h"
#include "../core/connection.h"
#include "../core/log_line.h"
#include "../core/mc_constants.h"
#include "../core/transport.h"
#include "platform/platform.h"

namespace {

// Planned-node kinds with a command form.
enum Kind : std::uint32_t {
    kKindDigitalOutput = 1,
    kKindMarkedValue = 2,
    kKindAxisCommand = 6,
    kKindCompareStart = 7,
    kKindCompareStop = 8,
    kKindCompareTable = 9,
    kKindCompareTable2 = 10,
    kKindAxisStep = planned::kKindAxisStep,
    kKindPathStep = planned::kKindPathStep,
    kKind15 = 15,
    kKindProgramEnd = 16,
    kKind17 = 17,
    kKindAnalogOutput = 18,
    kKind19 = 19,
    kKind20 = 20,
    kKind21 = 21,
    kKind22 = 22,
    kKindAxisPositionValue = 23,
    kKindPositionSave = 25,
    kKind26 = 26,
    kKindMultiAxisCommand = 27,
    kKindTimedOutput = 29,
};

// Parameter words in order after the command word and sequence number.
class ParamWriter {
public:
    explicit ParamWriter(McChannelCmdRequest &request) : request_(request) {}
    // Words past kChannelCmdParamWords are dropped without error. count_ counts only the words
    // actually stored, so bytes() matches what was written.
    void U32(std::uint32_t value) {
        if (count_ < kChannelCmdParamWords) request_.params[count_++] = value;
    }
    void I64(std::int64_t value) {
        // Writes the low word first, then the high word. A negative value goes out as its
        // two's-complement bits, so -1 becomes 0xFFFFFFFF twice.
        const auto bits = static_cast<std::uint64_t>(value);
        U32(static_cast<std::uint32_t>(bits));
        U32(static_cast<std::uint32_t>(bits >> 32));
    }
    // Example: a digital output writes two words, so its length is the header plus 8 bytes.
    std::uint32_t bytes() const { return kChannelCmdHeaderBytes + 4 * count_; }

private:
    McChannelCmdRequest &request_;
    std::uint32_t count_ = 0;
};

// Truncation toward zero; a value outside the range (never planned) is held
// at its end, a NaN is 0.
std::int32_t Int32Of(double x) {
    // x == x is false only for NaN. Example: 3.9 gives 3, -3.9 gives -3 and 3e9 gives 2147483647.
    if (!(x == x)) return 0;
    if (x >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (x <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(x);
}

std::int64_t Int64Of(double x) {
    if (!(x == x)) return 0;
    // This is 2 to the power 63, exact as a double; the int64 maximum itself is not representable,
    // so the upper test uses this power of two.
    constexpr double kLimit = 9223372036854775808.0;
    if (x >= kLimit) return std::numeric_limits<std::int64_t>::max();
    if (x <= -kLimit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

std::uint32_t PackedIo(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    // Example: a = 1, b = 2 and c = 0x0304 pack to 0x01020304; higher bits of each input are
    // masked off.
    return ((a & 0xFFu) << 24) | ((b & 0xFFu) << 16) | (c & 0xFFFFu);
}

// The axis list of a step: n at word 3, indices from word 5, all within the
// 32 axes.
bool StepAxes(const McPlannedNode &node, std::uint32_t &n) {
    // n is written even when the list is refused.
    n = node.words[planned::kAxisCount];
    if (n > planned::kMaxAxes) return false;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (node.words[planned::kAxes + i] >= kChannelAxes) return false;
    }
    return true;
}

double MultiArray(const McPlannedNode &node, std::uint32_t array, std::uint32_t i) {
    // Each double takes two words, so element i starts 2 * i words after its array's offset.
    return McPlannedF64(node, planned::kMultiArrays[array] + 2 * i);
}

}  // namespace

bool McEncodeChannelNode(std::uint32_t channelNumber, std::uint32_t sequence, const McPlannedNode &node,
                         McEncodedCommand &out) {
    // The output is cleared first, so length 0 and marked false hold unless a case below sets
    // them.
    out = McEncodedCommand{};
    McChannelCmdRequest &r = out.request;
    ParamWriter put(r);
    const std::uint32_t *w = node.words;
    // Copies words first to last inclusive; when last is below first, nothing is written.
    auto words = [&](std::uint32_t first, std::uint32_t last) {
        for (std::uint32_t k = first; k <= last; ++k) put.U32(w[k]);
    };
    r.sequence = sequence;
    switch (w[planned::kKind]) {
    case kKindDigitalOutput:
        r.command = mc::kCmdChDigitalOutput;
        put.U32(1);
        put.U32(PackedIo(w[2], w[3], w[4]));
        break;
    case kKindMarkedValue:
        r.command = mc::kCmdChMarkedValue;
        put.U32(w[3]);
        out.marked = true;
        break;
    case kKindAxisCommand: r.command = mc::kCmdChAxisCommand; words(2, 4); break;
    case kKindCompareStart: r.command = mc::kCmdChCompareStart; words(2, 3); break;
    case kKindCompareStop: r.command = mc::kCmdChCompareStop; words(2, 2); break;
    case kKindCompareTable: r.command = mc::kCmdChCompareTable; words(2, 21); break;
    // Word 8 moves to the end, so the parameters are words 2 to 7, then 9 to 20, then 8.
    case kKindCompareTable2:
        r.command = mc::kCmdChCompareTable2;
        words(2, 7);
        words(9, 20);
        words(8, 8);
        break;
    case kKindAxisStep: {
        std::uint32_t n = 0;
        if (!StepAxes(node, n)) return false;
        const std::uint32_t *axes = w + planned::kAxes;
        // One axis uses the single-axis form: axis, duration, increment. More axes use the count
        // and duration, then all axis indices, then all increments in the same order.
        if (n == 1) {
            r.command = mc::kCmdChAxisStep;
            put.U32(axes[0]);
            put.U32(w[planned::kDuration]);
            // Int32Of truncates the increment toward zero and saturates it; the raw bits of that
            // signed value are what is sent.
            put.U32(static_cast<std::uint32_t>(Int32Of(McPlannedIncrement(node, axes[0]))));
        } else {
            r.command = mc::kCmdChAxesStep;
            put.U32(n);
            put.U32(w[planned::kDuration]);
            for (std::uint32_t i = 0; i < n; ++i) put.U32(axes[i]);
            for (std::uint32_t i = 0; i < n; ++i) {
                put.U32(static_cast<std::uint32_t>(Int32Of(McPlannedIncrement(node, axes[i]))));
            }
        }
        break;
    }
    case kKindPathStep: {
        std::uint32_t n = 0;
        if (!StepAxes(node, n)) return false;
        // The extra-axis word is read as signed. A negative value means no extra axis, and an
        // index at or above kChannelAxes refuses the node.
        const auto extra = static_cast<std::int32_t>(w[planned::kExtraAxis]);
        if (extra >= static_cast<std::int32_t>(kChannelAxes)) return false;
        // The auxiliary word goes out one lower, so a stored 3 is sent as 2. Setting the command
        // word after these puts does not change their order, since it is a separate field.
        put.U32(w[planned::kAux] - 1);
        put.U32(w[planned::kDuration]);
        if (extra >= 0) {
            r.command = mc::kCmdChPathStepExtra;
            put.U32(static_cast<std::uint32_t>(extra));
            put.U32(static_cast<std::uint32_t>(Int32Of(McPlannedIncrement(node, static_cast<std::uint32_t>(extra)))));
        } else {
            r.command = mc::kCmdChPathStep;
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            put.U32(static_cast<std::uint32_t>(Int32Of(McPlannedIncrement(node, w[planned::kAxes + i]))));
        }
        break;
    }
    case kKind15: r.command = mc::kCmdChKind15; words(2, 3); break;
    // The program end carries the channel number passed in, not a node word.
    case kKindProgramEnd: r.command = mc::kCmdChProgramEnd; put.U32(channelNumber); break;
    case kKind17: r.command = mc::kCmdChKind17; words(2, 3); break;
    case kKindAnalogOutput:
        r.command = mc::kCmdChAnalogOutput;
        put.U32(1);
        put.U32(PackedIo(w[2], w[3], w[4]));
        break;
    case kKind19: r.command = mc::kCmdChKind19; words(2, 7); break;
    case kKind20: r.command = mc::kCmdChKind20; words(2, 4); break;
    case kKind21:
        r.command = mc::kCmdChKind21;
        words(2, 7);
        words(20, 21);
        break;
    case kKind22: r.command = mc::kCmdChKind22; words(2, 8); break;
    case kKindAxisPositionValue: r.command = mc::kCmdChAxisPositionValue; words(2, 4); break;
    case kKindPositionSave:
        r.command = mc::kCmdChPositionSave;
        put.U32(w[2]);
        // w[3] is sign-extended through int32 before widening, so 0xFFFFFFFF goes out as -1 in
        // both words. The early return stops put.bytes() from replacing the fixed length.
        put.I64(static_cast<std::int32_t>(w[3]));
        out.length = 16;  // the board takes the low word of the widened value only
        return true;
    case kKind26:
        // Words 3 and 4 change places, so the order is 2, 4, 3, 5.
        r.command = mc::kCmdChKind26;
        put.U32(w[2]);
        put.U32(w[4]);
        put.U32(w[3]);
        put.U32(w[5]);
        out.marked = true;
        break;
    case kKindMultiAxisCommand: {
        // Layout: n, the n axis words 3 to 2 + n, n int32 values from array 1, then n int64 values
        // from each of arrays 0, 2, 4 and 3 in turn. For n = 2 that is 1 + 2 + 2 + 16 = 21 words.
        const std::uint32_t n = w[2];
        if (n > mc::kMultiAxisCommandMaxAxes) return false;
        r.command = mc::kCmdChMultiAxisCommand;
        put.U32(n);
        words(3, 2 + n);
        for (std::uint32_t i = 0; i < n; ++i) put.U32(static_cast<std::uint32_t>(Int32Of(MultiArray(node, 1, i))));
        for (std::uint32_t array : {0u, 2u, 4u, 3u}) {
            for (std::uint32_t i = 0; i < n; ++i) put.I64(Int64Of(MultiArray(node, array, i)));
        }
        break;
    }
    case kKindTimedOutput:
        r.command = mc::kCmdChTimedOutput;
        put.U32(1);
        put.U32(PackedIo(w[2], w[3], w[4]));
        put.U32(w[5]);
        out.marked = true;
        break;
    default:
        // No command form: sent empty, and it takes a sequence number like
        // any other (the numbering goes on from it).
        r = McChannelCmdRequest{};
        r.sequence = sequence;
        out.length = 0;
        return true;
    }
    out.length = put.bytes();
    return true;
}

namespace {

int Send(std::uint32_t ch, const McEncodedCommand &command) {
    McChannel &c = g_Channels[ch];
    McImmCmdBlock block{};
    // Only the encoded length is copied and passed on, so a node without a command form goes out
    // with length 0.
    std::memcpy(block.request, &command.request, command.length);
    block.requestLength = command.length;
    // The code starts as the mutex-failure value, so a command lock that is not obtained is
    // handled like a failed send.
    int code = mc::kMutexFailedCode;
    {
        // The lock covers the call alone and is released before the bookkeeping below.
        McCmdLock lock;
        if (lock.owned()) {
            std::uint32_t returned = 0;
            code = McComm().ChannelCmd(static_cast<int>(ch + mc::kChannelLinkOffset), block.request,
                                       block.requestLength, block.reply, mc::kCmdBufferSize, &returned);
        }
    }
    // Only success advances the sequence number. A held request therefore keeps its number, and
    // the next node is numbered after it.
    if (code == 0) {
        if (command.marked) c.lastMarkedSeq = static_cast<std::int32_t>(command.request.sequence);
        c.commandSeq = command.request.sequence + 1;
        c.heldCommand.held = 0;
        return 0;
    }
    McLogError(mc::kCodeTransport, mc::kMsgChannelCmdError, mc::kFunChannelCmdSend);
    McHeldChannelCommand &held = c.heldCommand;
    // since is set only when nothing was held yet, so repeated failures of the same command keep
    // the time of its first failed send.
    if (held.held == 0) held.since = platform::performance_counter();
    held.held = 1;
    // The current startCount ties the held command to this run; McSendHeldCommand drops it once a
    // later start has raised the count.
    held.start = c.startCount.load(std::memory_order_relaxed);
    held.length = command.length;
    held.marked = command.marked ? 1u : 0u;
    held.request = command.request;
    return -1;
}

}  // namespace

int McSendChannelNode(std::uint32_t ch, const McPlannedNode &node) {
    if (ch >= mc::kChannelCount) return -1;
    McChannel &c = g_Channels[ch];
    McEncodedCommand command;
    // The current commandSeq is used without advancing it; Send advances it on success. A node
    // that cannot be encoded is logged and dropped, not held, so nothing resends it.
    if (!McEncodeChannelNode(c.channelNumber, c.commandSeq, node, command)) {
        McLogError(mc::kCodeInputParameter, mc::kMsgChannelCmdRefused, mc::kFunChannelCmdSend);
        return -1;
    }
    return Send(ch, command);
}

int McSendHeldCommand(std::uint32_t ch) {
    if (ch >= mc::kChannelCount) return 0;
    McChannel &c = g_Channels[ch];
    McHeldChannelCommand &held = c.heldCommand;
    if (held.held == 0) return 0;
    // A held command is dropped when a start has happened since it was held, or when a stop with
    // reset is commanded.
    if (held.start != c.startCount.load(std::memory_order_relaxed) ||
        c.command.load(std::memory_order_relaxed) == kCmdStopReset) {
        held.held = 0;
        return 0;
    }
    McEncodedCommand command;
    command.request = held.request;
    command.length = held.length;
    command.marked = held.marked != 0;
    // 1 is returned whatever the resend's result. A failure leaves the command held again with its
    // first-failure time unchanged.
    Send(ch, command);
    return 1;
}

void McDropHeldCommand(std::uint32_t ch) {
    if (ch < mc::kChannelCount) g_Channels[ch].heldCommand.held = 0;
}

bool McHeldCommandOlderThan(std::uint32_t ch, std::uint32_t ms) {
    if (ch >= mc::kChannelCount) return false;
    const McHeldChannelCommand &held = g_Channels[ch].heldCommand;
    if (held.held == 0) return false;
    const std::uint64_t frequency = platform::performance_frequency();
    // With a zero frequency no time can be measured, so a held command counts as old at once.
    if (frequency == 0) return true;
    const std::uint64_t elapsed = platform::performance_counter() - held.since;
    // Milliseconds are whole seconds times 1000 plus the remainder's share, so elapsed * 1000 is
    // never formed. Example: with frequency 10,000,000 and elapsed 25,000,000 that is 2 * 1000 +
    // 5,000,000 * 1000 / 10,000,000 = 2500.
    return elapsed / frequency * 1000 + elapsed % frequency * 1000 / frequency >= ms;
}
