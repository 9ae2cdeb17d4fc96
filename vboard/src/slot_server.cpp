#include "slot_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "board_impl.h"
#include "wire_records.h"

namespace vboard {
namespace {

namespace segment = platform::device_segment;
using segment::Slot;
using segment::SlotState;

// How long the server spins after the last request before it sleeps: long
// enough to span the gaps between the requests of a poll pass, short
// against the board cycle (and against what a host that shares the
// server's processor waits when it is asleep meanwhile).
constexpr auto kSpinWindow = std::chrono::microseconds(50);
// A sleeping server looks for slots of hosts that ended this often.
constexpr std::uint32_t kIdleWakeMs = 100;
// The priority the server asks for where a realtime policy is refused.
constexpr int kServerNice = -20;

// The server is the board: it answers as soon as a request is posted, as a
// board's firmware does whatever else the computer runs. On a computer whose
// every processor is busy, a server of ordinary priority loses its
// processor for whole time slices (milliseconds) in the middle of a
// request. A realtime policy, where the process may take one, lets it take
// a processor at once and keep it while it serves; it still sleeps when
// requests stop. Otherwise the highest priority the process may take;
// failures leave it as it is.
bool raise_priority() {
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return true;
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kServerNice);
    return false;
}

bool is_block_code(const segment::BlockLayout &layout, std::uint32_t code) {
    return code == layout.read32_code || code == layout.write32_code || code == layout.read64_code ||
           code == layout.write64_code;
}

bool is_wide_block(const segment::BlockLayout &layout, std::uint32_t code) {
    return code == layout.read64_code || code == layout.write64_code;
}

// Zeros what earlier requests left beyond this record's entries, and
// remembers how far this one fills.
void clear_beyond(SlotBuffers &buffers, const segment::BlockLayout &layout, std::uint32_t index_bytes,
                  std::uint32_t value_bytes) {
    std::uint8_t *input = buffers.input.data();
    if (buffers.index_extent > index_bytes) std::fill(input + index_bytes, input + buffers.index_extent, 0);
    if (buffers.value_extent > value_bytes) {
        std::fill(input + layout.values_offset + value_bytes, input + layout.values_offset + buffers.value_extent, 0);
    }
    buffers.index_extent = index_bytes;
    buffers.value_extent = value_bytes;
}

void copy_block_regions(std::uint8_t *to, const std::uint8_t *from, const segment::BlockLayout &layout,
                        const segment::BlockRegions &regions) {
    std::memcpy(to + layout.count_offset, from + layout.count_offset, regions.tail_bytes);
    std::memcpy(to, from, regions.index_bytes);
    std::memcpy(to + layout.values_offset, from + layout.values_offset, regions.value_bytes);
}

}  // namespace

SlotBuffers::SlotBuffers() : input(segment::kSlotDataBytes), output(segment::kSlotDataBytes) {}

SlotState serve_slot(BoardCore &board, Slot &slot, SlotBuffers &buffers) {
    const segment::BlockLayout &layout = kBlockLayout;
    // Each field is read once: the host could change the slot meanwhile.
    const std::uint32_t code = slot.code;
    const std::uint32_t form = slot.form;
    const std::uint32_t in_length = slot.in_length;
    const std::uint32_t out_capacity = slot.out_capacity;
    slot.written = 0;
    slot.reported = 0;

    const bool block = form == segment::kBlockRecord;
    const bool well_formed = in_length <= segment::kSlotDataBytes &&
                             (form == segment::kPlain ||
                              (block && is_block_code(layout, code) && in_length == layout.record_bytes &&
                               out_capacity >= layout.record_bytes));
    if (!well_formed) {
        // Refused as the driver refuses a bad request.
        slot.status = static_cast<std::int32_t>(constants::kErrorInvalidParameter);
        return segment::kDone;
    }
    std::uint8_t *input = buffers.input.data();
    std::uint8_t *output = buffers.output.data();
    segment::BlockRegions regions;
    if (block) {
        // The count comes first: it says which entries follow.
        std::memcpy(input + layout.count_offset, slot.data + layout.count_offset, layout.record_bytes - layout.count_offset);
        const auto count = static_cast<std::int32_t>(wire::load32(input + layout.count_offset));
        regions = segment::block_regions(layout, is_wide_block(layout, code), count);
        clear_beyond(buffers, layout, regions.index_bytes, regions.value_bytes);
        copy_block_regions(input, slot.data, layout, regions);
    } else {
        std::memcpy(input, slot.data, in_length);
        const std::uint32_t values_end = std::min(in_length, layout.count_offset);
        buffers.index_extent = std::max(buffers.index_extent, std::min(in_length, layout.values_offset));
        if (values_end > layout.values_offset) {
            buffers.value_extent = std::max(buffers.value_extent, values_end - layout.values_offset);
        }
        std::fill_n(output, std::min(out_capacity, segment::kSlotDataBytes), 0);
    }
    board.segment_requests.fetch_add(1, std::memory_order_relaxed);
    RequestOutcome outcome;
    {
        std::lock_guard lock(board.mutex);
        outcome = board.handle_request(code, std::span(input, in_length), out_capacity,
                                       std::span(output, segment::kSlotDataBytes));
    }
    // A reply that never comes, or that claims bytes it never sends, leaves
    // the host waiting for the rest.
    if (outcome.delivery != RequestOutcome::Delivery::reply) return segment::kSilent;
    slot.status = static_cast<std::int32_t>(outcome.status);
    slot.reported = outcome.reported;
    if (block) {
        if (outcome.status == 0 && regions.count_ok) {
            copy_block_regions(slot.data, output, layout, regions);
            slot.written = layout.record_bytes;
        }
    } else {
        const std::uint32_t written = std::min({outcome.reported, out_capacity, segment::kSlotDataBytes});
        std::memcpy(slot.data, output, written);
        slot.written = written;
    }
    return segment::kDone;
}

SlotServer::SlotServer(BoardCore &board) : board_(board), segment_(board.memory->segment()) {
    for (Slot &slot : segment_.slots) slot.state.store(segment::kFree, std::memory_order_relaxed);
    segment_.header.session.fetch_add(1, std::memory_order_relaxed);
    segment_.header.serving.store(1, std::memory_order_release);
    thread_ = std::thread([this] { run(); });
}

SlotServer::~SlotServer() {
    segment::Header &header = segment_.header;
    header.serving.store(0, std::memory_order_release);
    header.session.fetch_add(1, std::memory_order_acq_rel);
    stopping_.store(true, std::memory_order_seq_cst);
    header.doorbell.fetch_add(1, std::memory_order_seq_cst);
    platform::posix::futex_wake(header.doorbell);
    thread_.join();
    // Hosts asleep on their slots see the session end at once.
    for (Slot &slot : segment_.slots) platform::posix::futex_wake(slot.state);
}

void SlotServer::run() {
    using clock = std::chrono::steady_clock;
    segment::Header &header = segment_.header;
    realtime_ = raise_priority();
    clock::time_point last_request = clock::now();
    std::uint32_t last_cpu = header.server_cpu.load(std::memory_order_relaxed);
    while (!stopping_.load(std::memory_order_acquire)) {
        bool woke_host = false;
        if (serve_posted(woke_host)) {
            // A host woken on this processor cannot run while a realtime
            // server spins here: the server sleeps instead (its next request
            // wakes it at once).
            last_request = woke_host && realtime_ ? clock::time_point{} : clock::now();
            continue;
        }
        // Written only when it changes: the hosts read this line for every request.
        if (const auto cpu = static_cast<std::uint32_t>(sched_getcpu()); cpu != last_cpu) {
            header.server_cpu.store(cpu, std::memory_order_relaxed);
            last_cpu = cpu;
        }
        if (clock::now() - last_request < kSpinWindow) {
            // No yield here: on a busy computer a yielding server waits
            // behind every other runnable thread.
            platform::posix::spin_pause();
            continue;
        }
        const std::uint32_t bell = header.doorbell.load(std::memory_order_seq_cst);
        header.server_sleeping.store(1, std::memory_order_seq_cst);
        bool woken = true;
        if (!any_posted() && !stopping_.load(std::memory_order_seq_cst)) {
            platform::posix::futex_wait(header.doorbell, bell, kIdleWakeMs);
            woken = header.doorbell.load(std::memory_order_seq_cst) != bell;
        }
        header.server_sleeping.store(0, std::memory_order_seq_cst);
        if (woken) {
            last_request = clock::now();
        } else {
            reclaim_lost_slots();
        }
    }
}

bool SlotServer::any_posted() const {
    return std::any_of(std::begin(segment_.slots), std::end(segment_.slots), [](const Slot &slot) {
        return slot.state.load(std::memory_order_seq_cst) == segment::kPosted;
    });
}

bool SlotServer::serve_posted(bool &woke_host) {
    bool served = false;
    for (Slot &slot : segment_.slots) {
        std::uint32_t expected = segment::kPosted;
        if (!slot.state.compare_exchange_strong(expected, segment::kServing, std::memory_order_acq_rel)) continue;
        served = true;
        const SlotState outcome = serve_slot(board_, slot, buffers_);
        expected = segment::kServing;
        if (!slot.state.compare_exchange_strong(expected, outcome, std::memory_order_seq_cst)) {
            // The host gave up meanwhile: the slot is free again.
            slot.state.store(segment::kFree, std::memory_order_release);
        } else if (slot.host_waiting.load(std::memory_order_seq_cst) != 0) {
            platform::posix::futex_wake(slot.state);
            woke_host = true;
            // A host that went to sleep waiting may share this processor:
            // it gets it now rather than when this thread stops spinning
            // (a realtime server yields only to its peers and sleeps instead).
            if (!realtime_) std::this_thread::yield();
        }
    }
    return served;
}

// A slot claimed or answered for a process that ended is free again.
void SlotServer::reclaim_lost_slots() {
    for (Slot &slot : segment_.slots) {
        std::uint32_t state = slot.state.load(std::memory_order_acquire);
        if (state != segment::kClaimed && state != segment::kDone && state != segment::kSilent) continue;
        const auto owner = static_cast<pid_t>(slot.owner.load(std::memory_order_relaxed));
        if (owner <= 0 || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
        slot.state.compare_exchange_strong(state, segment::kFree, std::memory_order_acq_rel);
    }
}

}  // namespace vboard
