// One register read on the virtual machine's device, by the way it travels,
// each beside a bare shared-memory exchange of the same 16 bytes with a
// peer thread that spins for it, all timed in the same iterations:
//   window   the read through the platform layer from the board's shared
//            window (the default virtual machine)
//   library  WDF_ReadRegister32 over the same (the system-wide lock, the
//            board access library's checks)
//   slot     a register write through a request slot, which the board's
//            server thread takes and answers (every request that needs the
//            firmware travels so)
//   socket   the read as one exchange over the device socket (a board that
//            does not share its memory)
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "bench_env.h"
#include "boardport.h"
#include "platform/platform.h"
#include "vboard/vboard.h"

namespace qax_bench {
namespace {

constexpr std::uint32_t kProbeRegister = 0x120;
constexpr std::uint32_t kProbeValue = 0xC0FFEE02;
constexpr std::uint32_t kRecordBytes = 16;
// Reads per variant and iteration: the clock is read once per batch.
constexpr int kBatch = 256;
constexpr int kSocketBatch = 8;  // a socket exchange takes tens of microseconds

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The bare exchange: a request of 16 bytes into shared memory, a peer that
// spins for it and answers 16 bytes, the caller spinning for the answer. The
// peer spins all along (a peer that naps between batches lands on a busy
// processor more often when it wakes), which takes one processor from the
// board's threads during the other batches: the board's figures are, if
// anything, pessimistic.
class SpinningPeer {
public:
    SpinningPeer() : thread_([this] { serve(); }) {}
    ~SpinningPeer() {
        stop_.store(true, std::memory_order_release);
        thread_.join();
    }
    std::uint64_t exchange(std::uint32_t index) {
        std::memcpy(request_.bytes, &index, sizeof index);
        const std::uint32_t n = request_.sequence.load(std::memory_order_relaxed) + 1;
        request_.sequence.store(n, std::memory_order_release);
        while (reply_.sequence.load(std::memory_order_acquire) != n) {
        }
        std::uint64_t value = 0;
        std::memcpy(&value, reply_.bytes + 8, sizeof value);
        return value;
    }

private:
    struct alignas(64) Line {
        std::atomic<std::uint32_t> sequence{0};
        unsigned char bytes[kRecordBytes] = {};
    };
    void serve() {
        std::uint32_t seen = 0;
        while (!stop_.load(std::memory_order_acquire)) {
            const std::uint32_t n = request_.sequence.load(std::memory_order_acquire);
            if (n == seen) continue;
            seen = n;
            std::memcpy(reply_.bytes, request_.bytes, kRecordBytes);
            const std::uint64_t value = kProbeValue;
            std::memcpy(reply_.bytes + 8, &value, sizeof value);
            reply_.sequence.store(n, std::memory_order_release);
        }
    }
    Line request_;
    Line reply_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

bool device_call(platform::DeviceHandle device, std::uint32_t code, std::uint32_t index, std::uint64_t &value) {
    unsigned char record[kRecordBytes] = {};
    std::memcpy(record, &index, sizeof index);
    std::memcpy(record + 8, &value, sizeof value);
    std::uint32_t returned = 0;
    if (!platform::device_io_control(device, code, record, sizeof record, record, sizeof record, &returned) ||
        returned != kRecordBytes) {
        return false;
    }
    std::memcpy(&value, record + 8, sizeof value);
    return true;
}

void RegisterReadTransports(benchmark::State &state) {
    vboard::VirtualBoard &board = env()->board();
    board.set_register(kProbeRegister, kProbeValue);
    const std::string shared_path = env()->run_dir() + "/devices/{3C5E8A21-9B47-4D10-A6F2-7E18C04B93D5}/board0";
    // The same board without its shared memory, outside the listed devices.
    vboard::Options socket_options;
    socket_options.record_requests = false;
    socket_options.share_memory = false;
    socket_options.file_store = env()->run_dir() + "/socket-board-store";
    vboard::VirtualBoard socket_board(socket_options);
    socket_board.set_register(kProbeRegister, kProbeValue);
    const std::string socket_path = env()->run_dir() + "/socket-board";
    if (!socket_board.serve(socket_path)) {
        state.SkipWithError("the socket board does not serve");
        return;
    }
    const platform::DeviceHandle shared = platform::open_device(shared_path);
    const platform::DeviceHandle socket = platform::open_device(socket_path);
    if (shared == platform::kInvalidDevice || socket == platform::kInvalidDevice) {
        state.SkipWithError("a device does not open");
        return;
    }
    SpinningPeer peer;
    Clock::duration window{}, library{}, slot{}, socket_time{}, bare{};
    std::int64_t socket_reads = 0;
    bool right = true;
    for (auto _ : state) {
        std::uint64_t value = 0;
        auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) right &= device_call(shared, vboard::kReqRead32, kProbeRegister, value);
        auto t1 = Clock::now();
        window += t1 - t0;
        right &= value == kProbeValue;

        std::uint32_t word = 0;
        t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) right &= WDF_ReadRegister32(kProbeRegister, &word) == 0;
        t1 = Clock::now();
        library += t1 - t0;
        right &= word == kProbeValue;

        t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            value = kProbeValue;
            right &= device_call(shared, vboard::kReqWrite32, kProbeRegister, value);
        }
        t1 = Clock::now();
        slot += t1 - t0;

        t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) value = peer.exchange(kProbeRegister);
        t1 = Clock::now();
        bare += t1 - t0;
        right &= value == kProbeValue;

        t0 = Clock::now();
        for (int i = 0; i < kSocketBatch; ++i) right &= device_call(socket, vboard::kReqRead32, kProbeRegister, value);
        t1 = Clock::now();
        socket_time += t1 - t0;
        socket_reads += kSocketBatch;
        right &= value == kProbeValue;
        if (!right) break;
    }
    platform::close_device(shared);
    platform::close_device(socket);
    socket_board.stop();
    if (!right) {
        state.SkipWithError("a read failed or read a wrong value");
        return;
    }
    const double n = static_cast<double>(state.iterations()) * kBatch;
    const double bare_ns = seconds(bare) / n * 1e9;
    const double window_ns = seconds(window) / n * 1e9;
    const double library_ns = seconds(library) / n * 1e9;
    const double slot_ns = seconds(slot) / n * 1e9;
    const double socket_ns = seconds(socket_time) / static_cast<double>(socket_reads) * 1e9;
    state.counters["bare_ns"] = bare_ns;
    state.counters["window_ns"] = window_ns;
    state.counters["library_ns"] = library_ns;
    state.counters["slot_write_ns"] = slot_ns;
    state.counters["socket_ns"] = socket_ns;
    state.counters["window_to_bare"] = window_ns / bare_ns;
    state.counters["library_to_bare"] = library_ns / bare_ns;
    state.counters["slot_to_bare"] = slot_ns / bare_ns;
    state.counters["socket_to_window"] = socket_ns / window_ns;
    state.counters["socket_to_slot"] = socket_ns / slot_ns;
}
BENCHMARK(RegisterReadTransports)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace qax_bench
