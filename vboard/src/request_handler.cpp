// The driver side: one I/O-control request in, status and reported bytes out.
#include <algorithm>
#include <cstring>

#include "board_impl.h"
#include "wire_records.h"

namespace vboard {
namespace {

// Builds a refusal that reports no bytes, so the caller sees only the error code.
RequestOutcome failed(std::uint32_t error) { return {error, 0}; }

// These are the four 64-bit codes, single and block. Each touches a register pair: the named index
// holds the low word and the next index holds the high word.
bool is_wide(std::uint32_t code) {
    return code == kReqRead64 || code == kReqWrite64 || code == kReqReadBlock64 || code == kReqWriteBlock64;
}

// A wide access needs both index and index + 1 inside the file. With kRegisterCount of N, index N
// - 1 passes for 32 bits but fails for 64. The first test rejects any index at or past N before
// index + 1 could wrap to 0.
bool index_fits(std::uint32_t index, bool wide) {
    return index < kRegisterCount && (!wide || index + 1 < kRegisterCount);
}

// Link channel of a channel request code, 0 for any other code.
int link_channel_of(std::uint32_t code) {
    // Asks channel_request_code for each link channel in turn and returns the first channel whose
    // code matches, so the code mapping is kept in one place.
    for (int channel = constants::kFirstLinkChannel; channel <= constants::kLastLinkChannel; ++channel) {
        if (channel_request_code(channel) == code) return channel;
    }
    return 0;
}

// Gives command and channel handlers the live register file with bounds applied: an index at or
// past kRegisterCount reads as 0, and a write to it is dropped.
class RegisterView final : public VirtualBoard::Registers {
public:
    explicit RegisterView(RegisterFile &registers) : registers_(registers) {}
    std::uint32_t get(std::uint32_t index) const override {
        return index < kRegisterCount ? std::uint32_t{registers_[index]} : 0U;
    }
    void set(std::uint32_t index, std::uint32_t value) override {
        if (index < kRegisterCount) registers_[index] = value;
    }

private:
    RegisterFile &registers_;
};

}  // namespace

// Channels 2 to 4 have codes of their own. From 5 up to kLastLinkChannel the codes are evenly
// spaced, so channel 7 gets kReqChannelFirst + 2 * kChannelCodeStep. Any other channel gets 0.
std::uint32_t channel_request_code(int link_channel) {
    switch (link_channel) {
    case 2: return kReqChannel2;
    case 3: return kReqChannel3;
    case 4: return kReqChannel4;
    default: break;
    }
    if (link_channel >= 5 && link_channel <= constants::kLastLinkChannel) {
        return constants::kReqChannelFirst + constants::kChannelCodeStep * static_cast<std::uint32_t>(link_channel - 5);
    }
    return 0;
}

// Keeps only whole 32-bit words, so a 10-byte input yields 2 words and its last 2 bytes are
// dropped. An input under 4 bytes leaves command_words empty, and answer_command answers that with
// 0.
std::size_t BoardCore::load_command_words(std::span<const std::uint8_t> input) {
    const std::size_t words = input.size() / 4;
    command_words.resize(words);
    if (words > 0) std::memcpy(command_words.data(), input.data(), words * 4);
    return words;
}

// Only the first rule for this code applies. A positive remaining count drops by one per match,
// and the rule is removed when it reaches 0. A rule at 0 or below is never counted and fires on
// every match. Removing a rule can reopen the direct read path, so the path is published again.
// The copy returned is taken before the count drops.
std::optional<FaultRule> BoardCore::take_fault(std::uint32_t code) {
    auto it = std::find_if(faults.begin(), faults.end(), [code](const FaultRule &rule) { return rule.code == code; });
    if (it == faults.end()) return std::nullopt;
    FaultRule rule = *it;
    if (it->remaining > 0 && --it->remaining == 0) {
        faults.erase(it);
        publish_read_path();
    }
    return rule;
}

RequestOutcome BoardCore::handle_request(std::uint32_t code, std::span<const std::uint8_t> input,
                                         std::uint32_t output_capacity, std::span<std::uint8_t> output) {
    // The request is recorded before any fault applies, so a faulted request still shows in
    // requests().
    if (recording) recorded.push_back(Request{code, std::vector<std::uint8_t>(input.begin(), input.end()), output_capacity});
    // This object lives until return, so it spans both the handler and the early fault returns.
    WindowUpdate update(*this);
    const std::optional<FaultRule> fault = take_fault(code);
    // fail_request answers with the rule's error and no bytes. no_reply makes no reply at all, and
    // serve_slot turns that into a silent slot.
    if (fault && fault->fault == Fault::fail_request) return failed(fault->error);
    if (fault && fault->fault == Fault::no_reply) return {0, 0, RequestOutcome::Delivery::none};

    RequestOutcome outcome;
    switch (code) {
    case kReqRead32:
    case kReqWrite32:
    case kReqRead64:
    case kReqWrite64:
    case kReqMailboxRead:
    case kReqMailboxWrite: outcome = register_request(code, input, output); break;
    case kReqReadBlock32:
    case kReqWriteBlock32:
    case kReqReadBlock64:
    case kReqWriteBlock64: outcome = block_request(code, input, output); break;
    case kReqSyncImmediate: outcome = immediate_command(input, output_capacity, output); break;
    case kReqParameter: outcome = parameter_request(input); break;
    case kReqDriverVersion: outcome = version_request(output); break;
    default: {
        // A code not named above is a channel command when link_channel_of finds a channel for it.
        // Anything else is an invalid function.
        const int channel = link_channel_of(code);
        outcome = channel != 0 ? channel_command(channel, input, output_capacity, output)
                               : failed(constants::kErrorInvalidFunction);
    }
    }
    // short_count takes one byte off a successful reply that reported something, so a 16-byte
    // record reports 15. Failures and empty replies are left as they are.
    if (fault && fault->fault == Fault::short_count && outcome.status == 0 && outcome.reported > 0) {
        outcome.reported -= 1;
    }
    // over_report leaves the status and the count alone and only marks the delivery. serve_slot
    // turns this into a silent slot, and answer_as_device turns it into a broken-pipe error.
    if (fault && fault->fault == Fault::over_report) outcome.delivery = RequestOutcome::Delivery::over_report;
    return outcome;
}

RequestOutcome BoardCore::register_request(std::uint32_t code, std::span<const std::uint8_t> input,
                                           std::span<std::uint8_t> output) {
    // Shorter input is refused. Longer input is accepted, and its extra bytes are ignored.
    if (input.size() < sizeof(wire::WdfRegRecord)) return failed(constants::kErrorInvalidParameter);
    wire::WdfRegRecord record;
    std::memcpy(&record, input.data(), sizeof record);
    const bool wide = is_wide(code);
    if (!index_fits(record.index, wide)) return failed(constants::kErrorInvalidParameter);

    // A mailbox read takes the 32-bit read path. Any code not named here is a write.
    const bool read = code == kReqRead32 || code == kReqRead64 || code == kReqMailboxRead;
    if (read) {
        // If either half of a wide pair is marked failing, the whole read fails before any value
        // is taken.
        if (reads_fail(record.index) || (wide && reads_fail(record.index + 1))) {
            return failed(constants::kErrorGenFailure);
        }
        record.value = registers[record.index];
        // The low index fills the low half: registers[5] = 1 and registers[6] = 2 read as
        // 0x0000000200000001.
        if (wide) record.value |= std::uint64_t{registers[record.index + 1]} << 32;
    } else {
        // Only the first word's write path depends on the code. The high word of a 64-bit write
        // always goes through WritePath::other.
        const WritePath path = code == kReqWrite32       ? WritePath::single
                               : code == kReqMailboxWrite ? WritePath::unlocked_single
                                                          : WritePath::other;
        host_write(record.index, static_cast<std::uint32_t>(record.value), path);
        if (wide) host_write(record.index + 1, static_cast<std::uint32_t>(record.value >> 32), WritePath::other);
    }
    // Reads and writes alike echo the record, with the value filled in for reads. The reported
    // count is the record's size.
    std::memcpy(output.data(), &record, sizeof record);
    return {0, sizeof record};
}

RequestOutcome BoardCore::block_request(std::uint32_t code, std::span<const std::uint8_t> input,
                                        std::span<std::uint8_t> output) {
    // The count is read as signed, so a negative count is refused instead of passing as a huge
    // one.
    if (input.size() < constants::kMultiRecordBytes) return failed(constants::kErrorInvalidParameter);
    const bool wide = is_wide(code);
    const std::int32_t count = static_cast<std::int32_t>(wire::load32(input.data() + constants::kMultiCountOffset));
    if (count < 0 || count > (wide ? constants::kMaxBlock64 : constants::kMaxBlock32)) {
        return failed(constants::kErrorInvalidParameter);
    }
    const auto n = static_cast<std::uint32_t>(count);
    const bool read = code == kReqReadBlock32 || code == kReqReadBlock64;
    // Every index is checked before any register moves.
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t index = wire::load32(input.data() + 4 * i);
        if (!index_fits(index, wide)) return failed(constants::kErrorInvalidParameter);
        if (read && (reads_fail(index) || (wide && reads_fail(index + 1)))) return failed(constants::kErrorGenFailure);
    }
    // Only the entries the count names and the record's tail are copied:
    // a short block costs no more than its entries.
    const std::uint32_t width = wide ? 8 : 4;
    // The output becomes the working record. Reads fill its value entries below, and writes take
    // their values from it, so a write echoes its values unchanged.
    std::memcpy(output.data(), input.data(), 4 * n);
    std::memcpy(output.data() + constants::kMultiValuesOffset, input.data() + constants::kMultiValuesOffset, width * n);
    std::memcpy(output.data() + constants::kMultiCountOffset, input.data() + constants::kMultiCountOffset,
                constants::kMultiRecordBytes - constants::kMultiCountOffset);
    std::uint8_t *values = output.data() + constants::kMultiValuesOffset;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t index = wire::load32(input.data() + 4 * i);
        if (read) {
            if (wide) {
                // This uses the same pairing as the single 64-bit read: the entry at index is the
                // low word.
                wire::store64(values + 8 * i, registers[index] | std::uint64_t{registers[index + 1]} << 32);
            } else {
                wire::store32(values + 4 * i, registers[index]);
            }
        } else if (wide) {
            const std::uint64_t value = wire::load64(values + 8 * i);
            host_write(index, static_cast<std::uint32_t>(value), WritePath::other);
            host_write(index + 1, static_cast<std::uint32_t>(value >> 32), WritePath::other);
        } else {
            host_write(index, wire::load32(values + 4 * i), WritePath::other);
        }
    }
    // The whole record is reported whatever the count, even a count of 0.
    return {0, constants::kMultiRecordBytes};
}

// The first word of the request is answered by the first match in this order: a scripted reply,
// then a registered handler, then firmware_answer. Observers and scripts apply only to synchronous
// commands, so channel commands reach handlers and firmware only. An empty request answers 0 and
// reaches none of them.
std::int32_t BoardCore::answer_command(std::span<const std::uint32_t> request, std::span<std::uint32_t> reply_data,
                                       bool synchronous) {
    if (request.empty()) return 0;
    const std::uint32_t word = request[0];
    if (synchronous && !command_observers.empty()) {
        RegisterView view(registers);
        for (auto &[key, observer] : command_observers) observer(view, request);
    }
    if (synchronous) {
        auto script = scripts.find(word);
        if (script != scripts.end()) {
            // A script longer than the reply space is cut to fit. A shorter one leaves the rest of
            // reply_data as it was, which is zeros for immediate replies.
            const std::size_t n = std::min(reply_data.size(), script->second.data.size());
            std::copy_n(script->second.data.begin(), n, reply_data.begin());
            return script->second.result;
        }
    }
    auto handler = handlers.find(word);
    if (handler != handlers.end()) {
        RegisterView view(registers);
        return handler->second(view, request, reply_data);
    }
    return firmware_answer(request, reply_data);
}

RequestOutcome BoardCore::immediate_command(std::span<const std::uint8_t> input, std::uint32_t output_capacity,
                                            std::span<std::uint8_t> output) {
    using constants::kReplyDataWord;
    using constants::kReplyResultWord;
    const std::size_t request_words = load_command_words(input);

    // The reply fills the caller's buffer up to the board's 512-byte frame.
    const std::uint32_t reply_bytes = std::min(output_capacity, constants::kImmediateReplyBytes);
    const std::size_t reply_words = reply_bytes / 4;
    std::array<std::uint32_t, constants::kImmediateReplyBytes / 4> reply{};
    // At most kCommandHeaderWords words of the request are echoed. A shorter request echoes what
    // it has, and the rest stays zero.
    std::copy_n(command_words.begin(), std::min<std::size_t>(request_words, constants::kCommandHeaderWords),
                reply.begin());
    std::span<std::uint32_t> data;
    // The data room is whatever part of reply_words lies past kReplyDataWord. A capacity that ends
    // at or before that word leaves data empty.
    if (reply_words > kReplyDataWord) data = std::span(reply).subspan(kReplyDataWord, reply_words - kReplyDataWord);
    const std::int32_t result = answer_command(command_words, data, true);
    reply[kReplyResultWord] = static_cast<std::uint32_t>(result);
    std::memcpy(output.data(), reply.data(), reply_bytes);
    // Success is reported for the byte count the caller allowed, capped at the frame, whatever the
    // command's result. That result travels inside the reply.
    return {0, reply_bytes};
}

RequestOutcome BoardCore::channel_command(int link_channel, std::span<const std::uint8_t> input,
                                          std::uint32_t /*output_capacity*/, std::span<std::uint8_t> /*output*/) {
    // Kept for the tests while requests are recorded: a board that serves
    // for days (the vboard program) keeps none.
    if (recording) {
        channel_inputs[static_cast<std::size_t>(link_channel - constants::kFirstLinkChannel)].emplace_back(
            input.begin(), input.end());
    }
    // A channel handler answers true or false, and false becomes an invalid parameter. Without a
    // handler, the input goes to answer_command as an asynchronous command with no reply room, and
    // its result is dropped. Both paths report the input size.
    auto model = channel_handlers.find(link_channel);
    if (model != channel_handlers.end()) {
        RegisterView view(registers);
        if (!model->second(view, input)) return failed(constants::kErrorInvalidParameter);
        return {0, static_cast<std::uint32_t>(input.size())};
    }
    load_command_words(input);
    answer_command(command_words, {}, false);
    return {0, static_cast<std::uint32_t>(input.size())};
}

RequestOutcome BoardCore::parameter_request(std::span<const std::uint8_t> input) {
    // Only an exact-size record is accepted, unlike register requests, which take longer input.
    if (input.size() != sizeof(wire::WdfParameterRecord)) return failed(constants::kErrorInvalidParameter);
    wire::WdfParameterRecord record;
    std::memcpy(&record, input.data(), sizeof record);
    parameter = record.value;
    return {0, sizeof record};
}

RequestOutcome BoardCore::version_request(std::span<std::uint8_t> output) {
    wire::WdfDriverVersionRecord record{};
    // The fields of a zeroed record are filled: version numbers element by element, name and text
    // byte for byte as the constants' sizes give them.
    std::copy(std::begin(constants::kDriverVersion), std::end(constants::kDriverVersion), record.version);
    std::memcpy(record.name, constants::kDriverName, sizeof constants::kDriverName);
    std::memcpy(record.text, constants::kDriverText, sizeof constants::kDriverText);
    std::memcpy(output.data(), &record, sizeof record);
    return {0, sizeof record};
}

}  // namespace vboard
