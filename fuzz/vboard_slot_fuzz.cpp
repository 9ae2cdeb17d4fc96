// The board's side of the shared segment's request slots: slots of any
// code, form, lengths, capacity and bytes, block records with any count,
// served one after another by one server's buffers, as a host (or a broken
// one) may post them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "board_impl.h"
#include "fuzz_env.h"
#include "slot_server.h"

namespace {

namespace constants = vboard::constants;
namespace segment = platform::device_segment;

// Request codes the fuzzer favours. A pick byte below 32 chooses one of these 16 codes, each
// reached by two byte values; any other pick byte reads a raw 32-bit code from the input.
constexpr std::uint32_t kCodes[] = {
    vboard::kReqRead32,       vboard::kReqWrite32,       vboard::kReqRead64,        vboard::kReqWrite64,
    vboard::kReqReadBlock32,  vboard::kReqWriteBlock32,  vboard::kReqReadBlock64,   vboard::kReqWriteBlock64,
    vboard::kReqSyncImmediate, vboard::kReqParameter,    vboard::kReqDriverVersion, vboard::kReqChannel2,
    vboard::kReqMailboxRead,  vboard::kReqMailboxWrite,  vboard::kReqChannel5,      vboard::kReqChannel3,
};

// Checks that every byte in [from, to) is zero, and is true for an empty range. Callers must keep
// from <= to <= bytes.size().
bool all_zero(const std::vector<std::uint8_t> &bytes, std::size_t from, std::size_t to) {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to),
                       [](std::uint8_t b) { return b == 0; });
}

}  // namespace

// Each input replays up to 16 slot posts against a fresh BoardCore. The slot and buffers are
// static, so slot data bytes that a step does not overwrite keep the contents of earlier steps and
// inputs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const std::string store = qax_fuzz::run_dir() + "/store";
    static auto slot = std::make_unique<segment::Slot>();
    static vboard::SlotBuffers buffers;
    std::error_code error;
    // Wiping the file store keeps board state stored by one input from reaching the next.
    std::filesystem::remove_all(store, error);
    vboard::Options options;
    options.file_store = store;
    vboard::BoardCore board(options);
    // The shared buffers persist across inputs, so their extents and input are zeroed here.
    buffers.index_extent = buffers.value_extent = 0;
    std::fill(buffers.input.begin(), buffers.input.end(), 0);

    qax_fuzz::Bytes in(data, size);
    for (int step = 0; step < 16 && !in.empty(); ++step) {
        const std::uint8_t pick = in.take<std::uint8_t>();
        slot->code = pick < 2 * std::size(kCodes) ? kCodes[pick % std::size(kCodes)] : in.take<std::uint32_t>();
        // A byte not divisible by 4 makes a block record, so 3 of 4 values pick it.
        const bool block = in.take<std::uint8_t>() % 4 != 0;
        slot->form = block ? segment::kBlockRecord : in.take<std::uint32_t>() % 3;
        slot->in_length = in.take<std::uint8_t>() % 4 == 0 ? in.take<std::uint32_t>() : constants::kMultiRecordBytes;
        // Non-block slots replace the length drawn above with 0..1199, but that draw has already
        // consumed input bytes.
        if (!block) slot->in_length = in.below(1200);
        slot->out_capacity = in.take<std::uint8_t>() % 4 == 0 ? in.take<std::uint32_t>() : constants::kMultiRecordBytes;
        // The count near the board's limits, or anything.
        const std::int32_t count = in.take<std::uint8_t>() % 2 ? static_cast<std::int32_t>(in.below(13000)) - 8
                                                               : in.take<std::int32_t>();
        // The count is written before the entries and values are copied in.
        std::memcpy(slot->data + constants::kMultiCountOffset, &count, sizeof count);
        const std::vector<std::uint8_t> entries = in.take_bytes(in.below(2048));
        std::copy(entries.begin(), entries.end(), slot->data);
        const std::vector<std::uint8_t> values = in.take_bytes(in.below(2048));
        std::copy(values.begin(), values.end(), slot->data + constants::kMultiValuesOffset);

        board.recorded.clear();
        // These checks are the properties under test: serve_slot ends in kDone or kSilent, never
        // writes past the slot's data area, and a successful plain reply fits out_capacity.
        // Aborting makes libFuzzer report the input.
        const segment::SlotState state = vboard::serve_slot(board, *slot, buffers);
        if (state != segment::kDone && state != segment::kSilent) std::abort();
        if (slot->written > segment::kSlotDataBytes) std::abort();
        if (state == segment::kDone && slot->status == 0 && slot->form == segment::kPlain &&
            slot->written > slot->out_capacity) {
            std::abort();
        }
        // A block record's entries beyond its count reach the board as zeros.
        if (block && board.recorded.size() == 1 && board.recorded[0].input.size() == constants::kMultiRecordBytes) {
            const std::vector<std::uint8_t> &seen = board.recorded[0].input;
            const bool wide = slot->code == vboard::kReqReadBlock64 || slot->code == vboard::kReqWriteBlock64;
            // The regions give how many index and value bytes the count covers. The gap after the
            // indices up to the values, and after the values up to the count, must reach the board
            // zeroed.
            const segment::BlockRegions regions = segment::block_regions(vboard::kBlockLayout, wide, count);
            if (!all_zero(seen, regions.index_bytes, constants::kMultiValuesOffset) ||
                !all_zero(seen, constants::kMultiValuesOffset + regions.value_bytes, constants::kMultiCountOffset)) {
                std::abort();
            }
        }
    }
    // libFuzzer expects 0 here; other values are reserved.
    return 0;
}
