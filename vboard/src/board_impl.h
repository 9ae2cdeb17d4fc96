// The state behind VirtualBoard: registers, recordings, faults, scripts and
// the firmware models, all guarded by one mutex.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "board_memory.h"
#include "constants.h"
#include "file_store.h"
#include "mailbox_state.h"
#include "register_file.h"
#include "vboard/vboard.h"

namespace vboard {

class DeviceServer;
struct BoardCore;

struct FaultRule {
    std::uint32_t code = 0;
    Fault fault = Fault::fail_request;
    int remaining = -1;  // < 0: forever
    std::uint32_t error = constants::kErrorGenFailure;
};

struct ScriptedReply {
    std::int32_t result = 0;
    std::vector<std::uint32_t> data;
};

// The outcome of one request: status and bytes reported (the output
// buffer holds the bytes).
struct RequestOutcome {
    enum class Delivery { reply, none, over_report };
    std::uint32_t status = 0;
    std::uint32_t reported = 0;
    Delivery delivery = Delivery::reply;
};

struct BoardCore {
    explicit BoardCore(Options board_options);
    ~BoardCore();

    // Runs one request with the lock held; `output` has room for
    // kMaxRequestInput bytes.
    RequestOutcome handle_request(std::uint32_t code, std::span<const std::uint8_t> input,
                                  std::uint32_t output_capacity, std::span<std::uint8_t> output);

    // ------------------------------------------------------------ register file
    // Writes from the host go through here: a doorbell rung through the
    // unlocked single write and the end of a full reset trigger the firmware.
    enum class WritePath { single, unlocked_single, other };
    void host_write(std::uint32_t index, std::uint32_t value, WritePath path);
    void restore_firmware_registers();

    // ------------------------------------------------------------ requests
    RequestOutcome register_request(std::uint32_t code, std::span<const std::uint8_t> input,
                                    std::span<std::uint8_t> output);
    RequestOutcome block_request(std::uint32_t code, std::span<const std::uint8_t> input,
                                 std::span<std::uint8_t> output);
    RequestOutcome immediate_command(std::span<const std::uint8_t> input, std::uint32_t output_capacity,
                                     std::span<std::uint8_t> output);
    RequestOutcome channel_command(int link_channel, std::span<const std::uint8_t> input,
                                   std::uint32_t output_capacity, std::span<std::uint8_t> output);
    RequestOutcome parameter_request(std::span<const std::uint8_t> input);
    RequestOutcome version_request(std::span<std::uint8_t> output);
    // The fault rule that applies to this request, consumed.
    std::optional<FaultRule> take_fault(std::uint32_t code);
    bool reads_fail(std::uint32_t index) const { return failing_reads[index]; }
    // Tells the host whether it may read the window itself: not while the
    // board must see every read (recorded, failing or faulted reads) or
    // serves nothing. Called with the lock held after any of these changes.
    void publish_read_path();

    // Fills command_words from a command's bytes; the number of words.
    std::size_t load_command_words(std::span<const std::uint8_t> input);
    // Answers a command by script, handler or the firmware's defaults.
    std::int32_t answer_command(std::span<const std::uint32_t> request, std::span<std::uint32_t> reply_data,
                                bool synchronous);

    // The firmware's own answer to a command nobody scripted or handled.
    std::int32_t firmware_answer(std::span<const std::uint32_t> request, std::span<std::uint32_t> reply_data);

    // ------------------------------------------------------------ mailboxes
    void ring_doorbell(Mailbox mailbox);
    std::uint16_t immediate_packet(std::uint32_t type, std::span<const std::uint8_t> packet);
    std::uint16_t transfer_packet(std::uint32_t command, std::span<const std::uint8_t> packet);
    // Board cycles passing for the transfer: one the host left alone for
    // kTransferIdleCycles ends.
    void transfer_cycles(std::uint32_t cycles);
    // Whether `fault` is due for this answer of `mailbox` (consumed).
    bool take_mailbox_fault(Mailbox mailbox, MailboxFault fault);
    std::uint32_t mailbox_first(Mailbox mailbox) const;
    void write_mailbox(Mailbox mailbox, std::span<const std::uint8_t> packet);
    void write_reply_frame(Mailbox mailbox, std::uint32_t type, std::span<const std::uint8_t> body);

    Options options;
    mutable std::mutex mutex;

    // The device segment (shared with the host on POSIX) and the registers
    // in its window.
    std::unique_ptr<BoardMemory> memory = BoardMemory::create();
    RegisterFile registers{memory->segment().window};
    std::bitset<kRegisterCount> failing_reads;
    std::size_t full_reset_count = 0;

    bool recording = true;
    std::vector<Request> recorded;

    std::vector<FaultRule> faults;
    std::map<std::uint32_t, ScriptedReply> scripts;
    std::map<std::uint32_t, VirtualBoard::CommandHandler> handlers;
    std::map<std::string, VirtualBoard::CycleHandler> cycle_handlers;
    std::map<int, VirtualBoard::ChannelHandler> channel_handlers;
    std::map<std::string, VirtualBoard::CommandObserver> command_observers;
    std::array<std::vector<std::vector<std::uint8_t>>, constants::kLinkChannelCount> channel_inputs;
    std::uint64_t parameter = 0;
    std::vector<std::uint32_t> command_words;  // scratch for one command, kept to avoid allocation
    // The reply room of requests answered on the caller's thread, made on
    // the first of them and used under the lock.
    std::vector<std::uint8_t> direct_room;

    FirmwareDefaults defaults;
    std::uint32_t board_tick = 0;

    MailboxFaults mailbox_faults;
    ImmediateMailboxState immediate;
    TransferState transfer;
    FileStore store;

    std::atomic<std::size_t> segment_requests{0};  // taken through the segment's slots
    std::unique_ptr<DeviceServer> server;
    std::string served_path;
};

// Marks the window as changing while it lives (board lock held), so that a
// host reading two registers at once reads again.
class WindowUpdate {
public:
    explicit WindowUpdate(BoardCore &board) : sequence_(board.memory->segment().header.window_sequence) {
        sequence_.fetch_add(1, std::memory_order_acquire);
    }
    ~WindowUpdate() { sequence_.fetch_add(1, std::memory_order_release); }
    WindowUpdate(const WindowUpdate &) = delete;
    WindowUpdate &operator=(const WindowUpdate &) = delete;

private:
    std::atomic<std::uint32_t> &sequence_;
};

}  // namespace vboard
