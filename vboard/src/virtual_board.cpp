// The control interface: every method takes the board's lock.
#include <algorithm>

#include "board_impl.h"
#include "device_server.h"
#include "direct_requests.h"
#include "platform/platform.h"

namespace vboard {

// The pimpl type is BoardCore itself, with its constructors. The request handlers and servers work
// on BoardCore, and VirtualBoard reaches the same object through impl_.
struct VirtualBoard::Impl : BoardCore {
    using BoardCore::BoardCore;
};

// Fills the shared segment's header before any server starts, so a host that maps the segment
// finds the magic, version, sizes, read codes and block layout. The static_asserts tie the
// register file and the request size limit to the segment's own sizes.
BoardCore::BoardCore(Options board_options)
    : options(std::move(board_options)), recording(options.record_requests), store(options.file_store) {
    namespace segment = platform::device_segment;
    static_assert(kRegisterCount == segment::kWindowRegisters);
    static_assert(constants::kMaxRequestInput == segment::kSlotDataBytes);
    segment::Header &header = memory->segment().header;
    header.magic = segment::kMagic;
    header.version = segment::kVersion;
    header.window_registers = kRegisterCount;
    header.slot_count = segment::kSlotCount;
    header.slot_data_bytes = segment::kSlotDataBytes;
    header.read32_codes[0] = kReqRead32;
    header.read32_codes[1] = kReqMailboxRead;
    header.read64_code = kReqRead64;
    header.block = kBlockLayout;
    restore_firmware_registers();
}

void BoardCore::publish_read_path() {
    // Direct reads are on only while a server runs and no read needs handle_request. Recording,
    // any fault rule and any failing register are each applied there. Methods that change one of
    // these call this again under the lock.
    const bool direct = server != nullptr && !recording && faults.empty() && failing_reads.none();
    memory->segment().header.direct_reads.store(direct ? 1 : 0, std::memory_order_release);
}

BoardCore::~BoardCore() = default;

VirtualBoard::VirtualBoard(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

VirtualBoard::~VirtualBoard() { stop(); }

bool VirtualBoard::serve(const std::string &path) {
    // Any running server is stopped first, so a second serve moves the board to the new path. The
    // new server starts without the lock and is installed under it. If it fails to start, the
    // board is left not serving.
    stop();
    std::unique_ptr<DeviceServer> server = DeviceServer::start(*impl_, path);
    if (!server) return false;
    std::lock_guard lock(impl_->mutex);
    impl_->server = std::move(server);
    impl_->served_path = path;
    impl_->publish_read_path();
    return true;
}

void VirtualBoard::stop() {
    std::unique_ptr<DeviceServer> server;
    {
        std::lock_guard lock(impl_->mutex);
        // The server is only detached here. This closes the direct read path and empties
        // socket_path at once, and the server is destroyed after the lock is released.
        server.swap(impl_->server);
        impl_->served_path.clear();
        impl_->publish_read_path();
    }
    server.reset();  // joins the client threads, which take the lock
}

std::string VirtualBoard::socket_path() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->served_path;
}

// Read without the lock from a relaxed counter that serve_slot raises per request, so it may trail
// requests still in flight.
std::size_t VirtualBoard::segment_requests() const { return impl_->segment_requests.load(std::memory_order_relaxed); }

bool VirtualBoard::segment_server_asleep() const {
    // Read straight from the shared header without the lock. It is true while the slot server's
    // thread has marked itself sleeping.
    return impl_->memory->segment().header.server_sleeping.load(std::memory_order_acquire) != 0;
}

std::string VirtualBoard::file_store() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->store.root().string();
}

// ---------------------------------------------------------------- registers

void VirtualBoard::set_register(std::uint32_t index, std::uint32_t value) {
    std::lock_guard lock(impl_->mutex);
    // An out-of-range index is ignored here and reads as 0 in get_register, the same rule the
    // handlers' register views keep.
    if (index < kRegisterCount) impl_->registers[index] = value;
}

std::uint32_t VirtualBoard::get_register(std::uint32_t index) const {
    std::lock_guard lock(impl_->mutex);
    return index < kRegisterCount ? std::uint32_t{impl_->registers[index]} : 0U;
}

void VirtualBoard::set_register64(std::uint32_t index, std::uint64_t value) {
    std::lock_guard lock(impl_->mutex);
    // The value's low word goes to index and its high word to index + 1, as in the 64-bit
    // requests.
    if (index + 1 >= kRegisterCount) return;
    impl_->registers[index] = static_cast<std::uint32_t>(value);
    impl_->registers[index + 1] = static_cast<std::uint32_t>(value >> 32);
}

std::uint64_t VirtualBoard::get_register64(std::uint32_t index) const {
    std::lock_guard lock(impl_->mutex);
    if (index + 1 >= kRegisterCount) return 0;
    return impl_->registers[index] | std::uint64_t{impl_->registers[index + 1]} << 32;
}

void VirtualBoard::fail_register_reads(std::uint32_t index, bool fail) {
    std::lock_guard lock(impl_->mutex);
    // The path is published again even for an ignored index. While any register is marked failing,
    // direct reads stay off.
    if (index < kRegisterCount) impl_->failing_reads[index] = fail;
    impl_->publish_read_path();
}

std::size_t VirtualBoard::full_resets() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->full_reset_count;
}

// ---------------------------------------------------------------- requests

std::vector<Request> VirtualBoard::requests() const {
    std::lock_guard lock(impl_->mutex);
    // This returns a copy, so the caller's list does not change as later requests arrive.
    return impl_->recorded;
}

std::size_t VirtualBoard::count_requests(std::uint32_t code) const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<std::size_t>(std::count_if(impl_->recorded.begin(), impl_->recorded.end(),
                                                  [code](const Request &r) { return r.code == code; }));
}

void VirtualBoard::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    impl_->recorded.clear();
}

void VirtualBoard::record_requests(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->recording = on;
    impl_->publish_read_path();
}

void VirtualBoard::inject_fault(std::uint32_t code, Fault fault, int times, std::uint32_t error) {
    // times of 0 adds no rule. A negative count gives a rule that take_fault never counts down, so
    // it fires on every matching request.
    if (times == 0) return;
    std::lock_guard lock(impl_->mutex);
    impl_->faults.push_back(FaultRule{code, fault, times, error});
    impl_->publish_read_path();
}

void VirtualBoard::clear_faults() {
    std::lock_guard lock(impl_->mutex);
    impl_->faults.clear();
    impl_->publish_read_path();
}

// ---------------------------------------------------------------- driver, commands

std::uint64_t VirtualBoard::driver_parameter() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->parameter;
}

std::vector<std::vector<std::uint8_t>> VirtualBoard::channel_commands(int link_channel) const {
    std::lock_guard lock(impl_->mutex);
    if (link_channel < constants::kFirstLinkChannel || link_channel > constants::kLastLinkChannel) return {};
    // Inputs are kept only while recording is on. With recording off, this list does not grow.
    return impl_->channel_inputs[static_cast<std::size_t>(link_channel - constants::kFirstLinkChannel)];
}

void VirtualBoard::clear_channel_commands() {
    std::lock_guard lock(impl_->mutex);
    for (auto &inputs : impl_->channel_inputs) inputs.clear();
}

void VirtualBoard::script_reply(std::uint32_t command_word, std::int32_t result, std::vector<std::uint32_t> data) {
    std::lock_guard lock(impl_->mutex);
    // A later script for the same command word replaces the earlier one.
    impl_->scripts[command_word] = ScriptedReply{result, std::move(data)};
}

void VirtualBoard::clear_scripts() {
    std::lock_guard lock(impl_->mutex);
    impl_->scripts.clear();
}

void VirtualBoard::set_command_handler(std::uint32_t command_word, CommandHandler handler) {
    std::lock_guard lock(impl_->mutex);
    // An empty handler removes the entry. Commands with that word then fall through to
    // firmware_answer, unless a script answers them.
    if (handler) {
        impl_->handlers[command_word] = std::move(handler);
    } else {
        impl_->handlers.erase(command_word);
    }
}

void VirtualBoard::set_channel_handler(int link_channel, ChannelHandler handler) {
    std::lock_guard lock(impl_->mutex);
    if (handler) {
        // An empty handler removes the channel's model, so its commands go back through
        // answer_command.
        impl_->channel_handlers[link_channel] = std::move(handler);
    } else {
        impl_->channel_handlers.erase(link_channel);
    }
}

void VirtualBoard::set_command_observer(const std::string &key, CommandObserver observer) {
    std::lock_guard lock(impl_->mutex);
    if (observer) {
        impl_->command_observers[key] = std::move(observer);
    } else {
        impl_->command_observers.erase(key);
    }
}

// ---------------------------------------------------------------- mailboxes

void VirtualBoard::inject_mailbox_fault(Mailbox mailbox, MailboxFault fault, int times) {
    // As with inject_fault, times of 0 adds nothing.
    if (times == 0) return;
    std::lock_guard lock(impl_->mutex);
    impl_->mailbox_faults.rules.push_back(MailboxFaultRule{mailbox, fault, times});
}

void VirtualBoard::clear_mailbox_faults() {
    std::lock_guard lock(impl_->mutex);
    impl_->mailbox_faults = {};
}

void VirtualBoard::script_mailbox_results(Mailbox mailbox, std::uint32_t type, std::vector<std::uint16_t> results) {
    std::lock_guard lock(impl_->mutex);
    auto &queue = impl_->mailbox_faults.results[{mailbox, type}];
    // Results are appended to the queue for that mailbox and type, so two calls queue both lists
    // in order.
    queue.insert(queue.end(), results.begin(), results.end());
}

bool VirtualBoard::set_immediate_reply(std::vector<std::uint8_t> payload) {
    // The size is checked before the lock is taken. An oversized payload is refused and leaves any
    // earlier scripted reply in place.
    if (payload.size() > constants::kMaxReplyPayload) return false;
    std::lock_guard lock(impl_->mutex);
    impl_->immediate.scripted_reply = std::move(payload);
    return true;
}

void VirtualBoard::clear_immediate_reply() {
    std::lock_guard lock(impl_->mutex);
    impl_->immediate.scripted_reply.reset();
}

std::vector<std::uint8_t> VirtualBoard::last_immediate_command() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->immediate.last_command;
}

std::size_t VirtualBoard::immediate_commands_accepted() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->immediate.accepted;
}

// ---------------------------------------------------------------- firmware, time

FirmwareDefaults VirtualBoard::firmware_defaults() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->defaults;
}

void VirtualBoard::set_firmware_defaults(const FirmwareDefaults &defaults) {
    std::lock_guard lock(impl_->mutex);
    impl_->defaults = defaults;
    // New defaults reach the registers at once, not at the next reset.
    impl_->restore_firmware_registers();
}

std::uint32_t VirtualBoard::tick() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->board_tick;
}

namespace {

// The register view handed to the cycle handlers.
class CycleRegisters final : public VirtualBoard::Registers {
public:
    explicit CycleRegisters(RegisterFile &registers) : registers_(registers) {}
    std::uint32_t get(std::uint32_t index) const override { return index < kRegisterCount ? std::uint32_t{registers_[index]} : 0U; }
    void set(std::uint32_t index, std::uint32_t value) override {
        if (index < kRegisterCount) registers_[index] = value;
    }

private:
    RegisterFile &registers_;
};

}  // namespace

void VirtualBoard::advance(std::uint32_t cycles) {
    std::lock_guard lock(impl_->mutex);
    // The tick, the transfers and every cycle handler run under one lock, so no request served
    // through board.mutex lands between them.
    WindowUpdate update(*impl_);
    impl_->board_tick += cycles;
    // Transfers run before the handlers, so a handler sees registers already moved for these
    // cycles.
    impl_->transfer_cycles(cycles);
    CycleRegisters view(impl_->registers);
    for (auto &[key, handler] : impl_->cycle_handlers) handler(view, cycles);
}

void VirtualBoard::update_registers(const std::function<void(Registers &registers)> &change) {
    std::lock_guard lock(impl_->mutex);
    WindowUpdate update(*impl_);
    CycleRegisters view(impl_->registers);
    // The caller's change runs under the lock and inside a WindowUpdate, as advance's cycle
    // handlers do.
    change(view);
}

void VirtualBoard::set_cycle_handler(const std::string &key, CycleHandler handler) {
    std::lock_guard lock(impl_->mutex);
    if (handler) {
        impl_->cycle_handlers[key] = std::move(handler);
    } else {
        impl_->cycle_handlers.erase(key);
    }
}

// ---------------------------------------------------------------- in-process requests

VirtualBoard::DirectReply VirtualBoard::answer_request(std::uint32_t code, std::span<const std::uint8_t> input,
                                                       std::span<std::uint8_t> output) {
    return answer_direct(*impl_, code, input, output);
}

bool VirtualBoard::answer_as_device(std::uint32_t code, const void *in, std::uint32_t in_len, void *out,
                                    std::uint32_t out_len, std::uint32_t *returned) {
    // returned is zeroed before any check, and each failure returns false with its reason in the
    // platform's last error.
    if (returned != nullptr) *returned = 0;
    if ((in_len > 0 && in == nullptr) || (out_len > 0 && out == nullptr)) {
        platform::set_last_error(platform::kErrorInvalidParameter);
        return false;
    }
    const DirectReply reply = answer_request(code, std::span(static_cast<const std::uint8_t *>(in), in_len),
                                             std::span(static_cast<std::uint8_t *>(out), out_len));
    // The checks run in this order: no answer reads as a timeout, then an over-report as a broken
    // pipe, then the status. The reported count is passed back even when the status is nonzero.
    if (!reply.answered) {
        platform::set_last_error(platform::kErrorSemTimeout);
        return false;
    }
    if (reply.over_reported) {
        platform::set_last_error(platform::kErrorBrokenPipe);
        return false;
    }
    if (returned != nullptr) *returned = reply.reported;
    if (reply.status != 0) {
        platform::set_last_error(reply.status);
        return false;
    }
    return true;
}

}  // namespace vboard
