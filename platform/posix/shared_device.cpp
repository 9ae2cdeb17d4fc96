#include "shared_device.h"

#include <poll.h>
#include <sched.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <thread>

namespace platform::posix {
namespace {

namespace segment = device_segment;
using segment::Segment;
using segment::Slot;

// A waiting host spins this long before it sleeps on its slot: a spinning
// board answers a register request within a microsecond or two, and a
// board's server that has to be woken first answers within it too, so that
// one request costs one wake-up at most, not two.
constexpr std::uint64_t kSpinNs = 30'000;
// A sleeping host looks at the session and the socket this often.
constexpr std::uint32_t kWatchMs = 20;
// A two-register read tries this often before it asks the board instead.
constexpr int kWideReadTries = 64;
constexpr std::uint64_t kNanosPerMilli = 1'000'000;
constexpr std::uint32_t kRecordBytes = 16;  // u32 index, u32, u64 value

std::uint64_t now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint32_t load_word(const std::uint32_t &word) {
    return std::atomic_ref(const_cast<std::uint32_t &>(word)).load(std::memory_order_relaxed);
}

bool plausible(const segment::Header &header) {
    return header.magic == segment::kMagic && header.version == segment::kVersion &&
           header.window_registers == segment::kWindowRegisters && header.slot_count == segment::kSlotCount &&
           header.slot_data_bytes == segment::kSlotDataBytes;
}

bool plausible_layout(const segment::BlockLayout &block) {
    return block.record_bytes <= segment::kSlotDataBytes && block.values_offset <= block.count_offset &&
           block.count_offset <= block.record_bytes;
}

bool is_block(const segment::BlockLayout &layout, std::uint32_t code, bool &wide) {
    wide = code == layout.read64_code || code == layout.write64_code;
    return wide || code == layout.read32_code || code == layout.write32_code;
}

void copy_regions(unsigned char *to, const unsigned char *from, const segment::BlockLayout &layout,
                  const segment::BlockRegions &regions) {
    std::memcpy(to + layout.count_offset, from + layout.count_offset, regions.tail_bytes);
    std::memcpy(to, from, regions.index_bytes);
    std::memcpy(to + layout.values_offset, from + layout.values_offset, regions.value_bytes);
}

// Gives a slot back when its request is given up: one the board has not
// taken or has finished is free at once, one it serves is freed by it.
void abandon(Slot &slot) {
    for (;;) {
        std::uint32_t state = slot.state.load(std::memory_order_acquire);
        const std::uint32_t next = state == segment::kServing ? segment::kAbandoned : segment::kFree;
        if (state == segment::kFree || state == segment::kAbandoned) return;
        if (slot.state.compare_exchange_weak(state, next, std::memory_order_acq_rel)) return;
    }
}

// This process's id, asked once (and again in a child after a fork).
std::atomic<std::uint32_t> g_process_id{0};

std::uint32_t process_id() {
    std::uint32_t id = g_process_id.load(std::memory_order_relaxed);
    if (id == 0) {
        static const bool reset_on_fork = [] {
            pthread_atfork(nullptr, nullptr, [] { g_process_id.store(0, std::memory_order_relaxed); });
            return true;
        }();
        (void)reset_on_fork;
        id = static_cast<std::uint32_t>(getpid());
        g_process_id.store(id, std::memory_order_relaxed);
    }
    return id;
}

bool hung_up(int watched) {
    if (watched < 0) return false;
    pollfd entry{watched, POLLIN, 0};
    return poll(&entry, 1, 0) != 0;  // a board says nothing unasked: readable means gone
}

}  // namespace

std::unique_ptr<SharedDevice> SharedDevice::map(UniqueFd fd, std::uint32_t session) {
    struct stat info{};
    if (!fd.valid() || fstat(fd.get(), &info) != 0 || static_cast<std::size_t>(info.st_size) < sizeof(Segment)) {
        return nullptr;
    }
    auto *mapped = static_cast<Segment *>(map_shared_memory(fd.get(), sizeof(Segment)));
    if (mapped == nullptr) return nullptr;
    std::unique_ptr<SharedDevice> device(new SharedDevice(mapped, session));
    if (!plausible(mapped->header) || !plausible_layout(device->block_)) return nullptr;  // unmapped with it
    return device;
}

SharedDevice::SharedDevice(Segment *segment, std::uint32_t session)
    : segment_(segment), session_(session), block_(segment->header.block),
      read32_codes_{segment->header.read32_codes[0], segment->header.read32_codes[1]},
      read64_code_(segment->header.read64_code) {}

SharedDevice::~SharedDevice() { unmap_shared_memory(segment_, sizeof(Segment)); }

bool SharedDevice::current() const {
    const segment::Header &header = segment_->header;
    return header.session.load(std::memory_order_acquire) == session_ &&
           header.serving.load(std::memory_order_acquire) != 0;
}

bool SharedDevice::read_wide(std::uint32_t index, std::uint64_t &value) const {
    auto &sequence = segment_->header.window_sequence;
    for (int attempt = 0; attempt < kWideReadTries; ++attempt) {
        const std::uint32_t before = sequence.load(std::memory_order_acquire);
        if ((before & 1) != 0) {
            spin_pause();
            continue;
        }
        const std::uint64_t low = load_word(segment_->window[index]);
        const std::uint64_t high = load_word(segment_->window[index + 1]);
        // A read-modify-write orders the two loads before it (no fence needed).
        if (sequence.fetch_add(0, std::memory_order_acq_rel) == before) {
            value = low | high << 32;
            return true;
        }
    }
    return false;
}

bool SharedDevice::read_window(std::uint32_t code, const void *in, std::uint32_t in_len, void *out,
                               std::uint32_t out_len, std::uint32_t &received) const {
    const segment::Header &header = segment_->header;
    if (code == 0 || header.direct_reads.load(std::memory_order_acquire) == 0) return false;
    const bool narrow = code == read32_codes_[0] || code == read32_codes_[1];
    const bool wide = code == read64_code_;
    // Anything but a well-formed read goes to the board, which answers it.
    if ((!narrow && !wide) || in_len < kRecordBytes || out_len < kRecordBytes) return false;
    unsigned char record[kRecordBytes];
    std::memcpy(record, in, sizeof record);
    std::uint32_t index = 0;
    std::memcpy(&index, record, sizeof index);
    if (index >= segment::kWindowRegisters || (wide && index + 1 >= segment::kWindowRegisters)) return false;
    std::uint64_t value = 0;
    if (wide) {
        if (!read_wide(index, value)) return false;
    } else {
        value = load_word(segment_->window[index]);
    }
    std::memcpy(record + 8, &value, sizeof value);
    std::memcpy(out, record, sizeof record);
    received = kRecordBytes;
    return true;
}

Slot *SharedDevice::claim_slot(std::uint64_t deadline_ns) {
    const std::size_t first = std::hash<std::thread::id>{}(std::this_thread::get_id()) % segment::kSlotCount;
    for (;;) {
        for (std::size_t i = 0; i < segment::kSlotCount; ++i) {
            Slot &slot = segment_->slots[(first + i) % segment::kSlotCount];
            std::uint32_t expected = segment::kFree;
            if (slot.state.compare_exchange_strong(expected, segment::kClaimed, std::memory_order_acquire)) {
                slot.owner.store(process_id(), std::memory_order_relaxed);
                return &slot;
            }
        }
        if (now_ns() >= deadline_ns || !current()) return nullptr;
        std::this_thread::yield();
    }
}

bool SharedDevice::request(std::uint32_t code, const void *in, std::uint32_t in_len, void *out, std::uint32_t out_len,
                           std::uint32_t limit_ms, int watched, std::int32_t &status, std::uint32_t &received) {
    segment::Header &header = segment_->header;
    const std::uint64_t start = now_ns();
    const std::uint64_t deadline = start + std::uint64_t{limit_ms} * kNanosPerMilli;
    Slot *claimed = claim_slot(deadline);
    if (claimed == nullptr) {
        set_last_error(current() ? kErrorSemTimeout : kErrorBrokenPipe);
        return false;
    }
    Slot &slot = *claimed;
    const segment::BlockLayout &layout = block_;
    bool wide = false;
    const bool block = is_block(layout, code, wide) && in_len == layout.record_bytes && out_len >= layout.record_bytes;
    segment::BlockRegions regions;
    slot.code = code;
    slot.form = block ? segment::kBlockRecord : segment::kPlain;
    slot.in_length = in_len;
    slot.out_capacity = out_len;
    const auto *input = static_cast<const unsigned char *>(in);
    if (block) {
        // Only the entries the count names cross, and the record's tail.
        std::int32_t count = 0;
        std::memcpy(&count, input + layout.count_offset, sizeof count);
        regions = segment::block_regions(layout, wide, count);
        copy_regions(slot.data, input, layout, regions);
    } else if (in_len > 0) {
        std::memcpy(slot.data, input, in_len);
    }
    // Spinning on the processor the server waits for only delays it. Such a
    // host says before it posts that it will sleep: the server it wakes may
    // take this processor at once, and must then wake it and give the
    // processor back rather than spin on.
    const bool shared_processor =
        static_cast<std::uint32_t>(sched_getcpu()) == header.server_cpu.load(std::memory_order_relaxed);
    slot.host_waiting.store(shared_processor ? 1 : 0, std::memory_order_relaxed);
    slot.state.store(segment::kPosted, std::memory_order_seq_cst);
    header.doorbell.fetch_add(1, std::memory_order_seq_cst);
    if (header.server_sleeping.load(std::memory_order_seq_cst) != 0) futex_wake(header.doorbell);

    std::uint32_t state = segment::kPosted;
    while ((state = slot.state.load(std::memory_order_acquire)) != segment::kDone && !shared_processor &&
           now_ns() - start < kSpinNs) {
        spin_pause();
    }
    while (state != segment::kDone) {
        slot.host_waiting.store(1, std::memory_order_seq_cst);
        state = slot.state.load(std::memory_order_seq_cst);
        if (state == segment::kDone) break;
        if (!current() || hung_up(watched)) {
            abandon(slot);
            set_last_error(kErrorBrokenPipe);
            return false;
        }
        const std::uint64_t now = now_ns();
        if (now >= deadline) {
            abandon(slot);
            clock().io_wait_timed_out(kDeviceProgressLimitMs);
            set_last_error(kErrorSemTimeout);
            return false;
        }
        const auto rest_ms = static_cast<std::uint32_t>((deadline - now + kNanosPerMilli - 1) / kNanosPerMilli);
        futex_wait(slot.state, state, std::min(rest_ms, kWatchMs));
        state = slot.state.load(std::memory_order_acquire);
    }

    status = slot.status;
    received = slot.reported;
    const std::uint32_t written = std::min(slot.written, segment::kSlotDataBytes);
    auto *output = static_cast<unsigned char *>(out);
    if (block && written == layout.record_bytes) {
        copy_regions(output, slot.data, layout, regions);
    } else {
        const std::uint32_t kept = std::min({received, out_len, written});
        if (kept > 0) std::memcpy(output, slot.data, kept);
    }
    slot.state.store(segment::kFree, std::memory_order_release);
    return true;
}

}  // namespace platform::posix
