// The shared-memory device: one segment that a board maps into both its own
// process and every process that opens it, holding the board's register
// window and request slots.
//
// The host reads a register straight from the window, as from a board's
// mapped registers, while the board allows it (direct_reads). Every other
// request goes through a slot: the host claims a free slot, writes the
// request, posts it and rings the doorbell; the board's server takes it,
// writes the reply and marks it done. The server spins while requests keep
// coming and then sleeps on the doorbell; a host that waits long sleeps on
// its slot's state. Both sleeps are futex waits on words of the segment.
//
// The segment is reached through the device's socket: a request with the
// code kShareRequestCode is answered with the segment's descriptor
// (POSIX: passed with the reply), and the socket stays open, so that the
// host sees a board that ended as the socket's hang-up.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace platform::device_segment {

inline constexpr std::uint32_t kMagic = 0x51534D44;  // "DMSQ" in memory
inline constexpr std::uint32_t kVersion = 1;
// The request that asks a device for its segment; no board request has it.
inline constexpr std::uint32_t kShareRequestCode = 0xFFFF0001;
// The window: the board's 32-bit registers.
inline constexpr std::uint32_t kWindowRegisters = 0x3000;
inline constexpr std::uint32_t kSlotCount = 16;
// The board's largest request and reply.
inline constexpr std::uint32_t kSlotDataBytes = 0x1800C;

// A slot's state: the host moves it free -> claimed -> posted and, once it
// read the reply, done -> free; the board moves posted -> serving -> done
// (or silent: a reply that never completes). A host that gives up frees a
// posted or silent slot and marks a serving one abandoned, which the board
// frees when it finishes.
enum SlotState : std::uint32_t {
    kFree = 0,
    kClaimed = 1,
    kPosted = 2,
    kServing = 3,
    kDone = 4,
    kAbandoned = 5,
    kSilent = 6,
};

// How a request's bytes lie in the slot: plain (data[0, in_len)), or a
// register block record of which only the entries its count names are
// moved (the indices, the values and the record's tail, each at its place
// in the record).
enum SlotForm : std::uint32_t { kPlain = 0, kBlockRecord = 1 };

// A register block record's layout, as the board publishes it.
struct BlockLayout {
    std::uint32_t read32_code;
    std::uint32_t write32_code;
    std::uint32_t read64_code;
    std::uint32_t write64_code;
    std::uint32_t record_bytes;   // the whole record
    std::uint32_t values_offset;  // the values, after the indices
    std::uint32_t count_offset;   // the count and the rest of the record
};
static_assert(sizeof(BlockLayout) == 28);

struct alignas(64) Header {
    // Written once by the board before any host sees the segment.
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t window_registers;
    std::uint32_t slot_count;
    std::uint32_t slot_data_bytes;
    // Requests the host may answer from the window: single-register reads
    // of a 16-byte record (u32 index, u32, u64 value); 0 = none.
    std::uint32_t read32_codes[2];
    std::uint32_t read64_code;
    BlockLayout block;
    // Changes whenever the board starts or stops serving: a host that
    // mapped the segment in another session connects again.
    alignas(64) std::atomic<std::uint32_t> session;
    std::atomic<std::uint32_t> serving;       // 1 while a server takes the slots
    std::atomic<std::uint32_t> direct_reads;  // 1 while window reads need not reach the board
    // Odd while the board changes registers in a request or a cycle: a
    // two-register read that saw it change reads again.
    alignas(64) std::atomic<std::uint32_t> window_sequence;
    // Bumped for every posted request; the server sleeps on it.
    alignas(64) std::atomic<std::uint32_t> doorbell;
    std::atomic<std::uint32_t> server_sleeping;
    // The processor the server last ran on: a host on the same one sleeps
    // at once instead of spinning (the server cannot run meanwhile).
    std::atomic<std::uint32_t> server_cpu;
};
static_assert(sizeof(Header) == 256);
static_assert(offsetof(Header, block) == 32);
static_assert(offsetof(Header, session) == 64);
static_assert(offsetof(Header, window_sequence) == 128);
static_assert(offsetof(Header, doorbell) == 192);

struct alignas(64) Slot {
    std::atomic<std::uint32_t> state;         // SlotState; the host sleeps on it
    std::atomic<std::uint32_t> host_waiting;  // 1 while a host sleeps on state
    std::atomic<std::uint32_t> owner;         // the claiming process
    std::uint32_t code;
    std::uint32_t form;  // SlotForm
    std::uint32_t in_length;
    std::uint32_t out_capacity;
    std::int32_t status;
    std::uint32_t reported;  // the byte count of the reply, the driver's
    std::uint32_t written;   // reply bytes in data (a block record: its whole size)
    alignas(64) unsigned char data[kSlotDataBytes];
};
static_assert(offsetof(Slot, code) == 12);
static_assert(offsetof(Slot, written) == 36);
static_assert(offsetof(Slot, data) == 64);

struct Segment {
    Header header;
    alignas(64) std::uint32_t window[kWindowRegisters];
    Slot slots[kSlotCount];
};
static_assert(offsetof(Segment, window) == 256);
static_assert(offsetof(Segment, slots) % 64 == 0);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

// The bytes of a block record that its count needs, each region at its
// offset in the record: the indices, the values (8 bytes each when wide)
// and the tail from the count on. count_ok is false when the count is out
// of range, in which case only the tail moves.
struct BlockRegions {
    bool count_ok = false;
    std::uint32_t index_bytes = 0;
    std::uint32_t value_bytes = 0;
    std::uint32_t tail_bytes = 0;
};
inline BlockRegions block_regions(const BlockLayout &layout, bool wide, std::int32_t count) {
    BlockRegions regions;
    regions.tail_bytes = layout.record_bytes - layout.count_offset;
    const std::uint32_t width = wide ? 8 : 4;
    if (count < 0 || layout.count_offset < layout.values_offset) return regions;
    const auto n = static_cast<std::uint32_t>(count);
    if (n > layout.values_offset / 4 || n > (layout.count_offset - layout.values_offset) / width) return regions;
    regions.count_ok = true;
    regions.index_bytes = 4 * n;
    regions.value_bytes = width * n;
    return regions;
}

}  // namespace platform::device_segment

#ifndef _WIN32
namespace platform::posix {

// Sleeps while *word == expected, at most timeout_ms (woken by futex_wake);
// false on a time-out. Works across processes on shared memory.
bool futex_wait(std::atomic<std::uint32_t> &word, std::uint32_t expected, std::uint32_t timeout_ms);
void futex_wake(std::atomic<std::uint32_t> &word);

// A shared, zero-filled memory object of `bytes` (a descriptor to pass to
// other processes); -1 with errno set on failure.
int create_shared_memory(std::size_t bytes);
// Maps `fd` read-write and shared; nullptr on failure.
void *map_shared_memory(int fd, std::size_t bytes);
void unmap_shared_memory(void *address, std::size_t bytes);
// One CPU pause in a spin loop.
void spin_pause();

}  // namespace platform::posix
#endif
