// Buffered channels run end to end on the virtual machine (the virtual
// board and the card server of the benchmarks' environment) by the
// library's own poll thread: one or four channels started and locked, each
// given a long zigzag of group lines on a group of its own and the end node
// through QAX_CH_SetBufferNode, then all unlocked and timed until every
// work status is idle again. Counted meanwhile, on every thread: the channel
// commands sent on the channels' link channels and, among them, the path
// steps (one planned cycle each). The reference is the board's consumption:
// it takes one path step per channel and cycle, 1000 a second at T = 1 ms
// and 8000 at T = 0.125 ms; the board's cycle period (register 1000, which
// the library reads at start-up) is set to the one measured, so that the
// library plans steps of that length. The virtual board keeps no channel
// queue here, so the queues always have room and the poll thread sends as
// fast as its passes go. Optionally another thread samples two axes'
// positions every millisecond meanwhile, as an application following the
// path would. The same runs on the in-process board, whose requests are
// answered on the calling thread at once, give the reference of what the
// library's poll thread can send when requests cost next to nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_env.h"
#include "bench_machine.h"
#include "cardhost_fixture.h"
#include "in_process_board.h"
#include "core/comm_calls.h"
#include "core/mc_constants.h"
#include "linkhub.h"
#include "motionapi.h"
#include "vboard/vboard.h"

namespace qax_bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFirstLink = 2;  // channel q streams on link channel q + 2
constexpr int kLines = 150;
constexpr double kStepX = 2.0;  // along x per line; y goes 0, 1, 0, ...
constexpr double kFeed = 200.0;
constexpr double kMaxSpeed = 400.0;
constexpr double kAcceleration = 8000.0;
constexpr double kCornerAcceleration = 8000.0;
constexpr auto kRunLimit = std::chrono::seconds(60);
constexpr auto kSamplePeriod = std::chrono::milliseconds(1);
constexpr std::uint32_t kAxisStateRegister = 8741;
constexpr std::uint32_t kAxisBlock = 15;
constexpr std::uint32_t kEnabledInNoChannel = 0x00000F01;
constexpr std::uint32_t kStreamAxes = 2 * kStreamGroups;
constexpr std::uint16_t kSampledAxes[] = {1, 2};
constexpr double kMicrosecondsPerSecond = 1e6;

// The channel commands of the link channels, counted on any thread.
std::atomic<std::uint64_t> g_commands{0};
std::array<std::atomic<std::uint64_t>, kStreamGroups> g_pathSteps{};
McCommCalls g_inner{};
McCommCalls g_counting{};

class CommandCounter {
public:
    CommandCounter() {
        g_commands.store(0);
        for (auto &steps : g_pathSteps) steps.store(0);
        g_inner = McComm();
        g_counting = g_inner;
        g_counting.ChannelCmd = [](int channel, const void *in, std::uint32_t inLen, void *out, std::uint32_t outLen,
                                   std::uint32_t *returned) {
            const int q = channel - kFirstLink;
            if (q >= 0 && q < kStreamGroups) {
                g_commands.fetch_add(1, std::memory_order_relaxed);
                std::uint32_t code = 0;
                if (in != nullptr && inLen >= sizeof code) std::memcpy(&code, in, sizeof code);
                if (code == mc::kCmdChPathStep) g_pathSteps[q].fetch_add(1, std::memory_order_relaxed);
            }
            return g_inner.ChannelCmd(channel, in, inLen, out, outLen, returned);
        };
        McSetCommCalls(&g_counting);
    }
    ~CommandCounter() { McSetCommCalls(nullptr); }
    CommandCounter(const CommandCounter &) = delete;
    CommandCounter &operator=(const CommandCounter &) = delete;
};

// The motion interface opened, with its poll thread running, over the
// environment's board (or a board in this process) while the server serves
// the stream's machine and the board runs at `cycle_us`; afterwards the
// board's own period, the test machine and the environment's layer again.
class StreamSession {
public:
    StreamSession(std::uint32_t cycle_us, bool in_process) {
        if (in_process) {
            InProcessSetup setup;
            setup.machine = kStreamMachineConfig;
            setup.cycle_period_us = cycle_us;
            setup.poll_thread = true;
            in_process_ = std::make_unique<InProcessMotion>(setup);
            board_ = &in_process_->board().board();
            opened_ = in_process_->opened();
            return;
        }
        BenchEnv *environment = env();
        if (environment == nullptr) return;
        if (environment->layer_ready()) COMM_Exit();
        if (!environment->serve_machine(kStreamMachineConfig)) return;
        vboard::VirtualBoard &board = environment->board();
        board_ = &board;
        saved_ = board.firmware_defaults();
        vboard::FirmwareDefaults defaults = saved_;
        defaults.cycle_period_us = cycle_us;
        board.set_firmware_defaults(defaults);  // also after QAX_Init's full reset
        period_set_ = true;
        opened_ = QAX_Init();
    }
    ~StreamSession() {
        if (in_process_) return;  // it closes itself
        QAX_Exit();
        COMM_Exit();
        BenchEnv *environment = env();
        if (environment == nullptr) return;
        if (period_set_) environment->board().set_firmware_defaults(saved_);
        environment->serve_machine(qax_test::kCardhostTestConfig);
        if (environment->layer_ready()) COMM_Init();
    }
    StreamSession(const StreamSession &) = delete;
    StreamSession &operator=(const StreamSession &) = delete;
    bool ok() const { return opened_ == 0 && board_ != nullptr; }
    int opened() const { return opened_; }
    vboard::VirtualBoard &board() { return *board_; }

private:
    std::unique_ptr<InProcessMotion> in_process_;
    vboard::VirtualBoard *board_ = nullptr;
    vboard::FirmwareDefaults saved_;
    bool period_set_ = false;
    int opened_ = -1;
};

std::vector<std::uint8_t> Line(std::uint16_t group, int i) {
    std::vector<std::uint8_t> bytes(64, 0);
    const double x = kStepX * (i + 1);
    const double y = (i % 2 == 0) ? 1.0 : 0.0;
    const std::uint32_t absolute = 1;
    std::memcpy(bytes.data(), &group, sizeof group);
    std::memcpy(bytes.data() + 4, &x, sizeof x);
    std::memcpy(bytes.data() + 12, &y, sizeof y);
    std::memcpy(bytes.data() + 52, &kFeed, sizeof kFeed);
    std::memcpy(bytes.data() + 60, &absolute, sizeof absolute);
    return bytes;
}

// Starts, locks and fills channel `ch` with the path on group ch + 1: 0 or
// the first failure.
int QueuePath(int ch) {
    if (const int r = QAX_CH_Start(ch); r != 0) return r;
    if (const int r = QAX_CH_Lock(ch, 1); r != 0) return r;
    if (const int r = QAX_CH_SetProfile(ch, 0.0, 0.0, kMaxSpeed, kAcceleration, kCornerAcceleration, 0.0); r != 0) {
        return r;
    }
    const auto group = static_cast<std::uint16_t>(ch + 1);
    for (int i = 0; i < kLines; ++i) {
        const std::vector<std::uint8_t> line = Line(group, i);
        if (const int r = QAX_CH_SetBufferNode(ch, 5, line.data(), static_cast<int>(line.size())); r != 0) return r;
    }
    return QAX_CH_SetBufferNode(ch, 1, nullptr, 0);
}

// The axes leave a channel with its end: all shown enabled and free.
void FreeAxes(vboard::VirtualBoard &board) {
    for (std::uint32_t a = 0; a < kStreamAxes; ++a) {
        board.set_register(kAxisStateRegister + kAxisBlock * a, kEnabledInNoChannel);
    }
}

// Samples two axes' positions every millisecond while it lives.
class PositionSampler {
public:
    explicit PositionSampler(bool on) {
        if (on) thread_ = std::thread([this] { Run(); });
    }
    ~PositionSampler() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    PositionSampler(const PositionSampler &) = delete;
    PositionSampler &operator=(const PositionSampler &) = delete;
    std::uint64_t samples() const { return samples_.load(); }

private:
    void Run() {
        for (Clock::time_point next = Clock::now(); !stop_.load(); next += kSamplePeriod) {
            std::this_thread::sleep_until(next);
            double position = 0.0;
            for (std::uint16_t axis : kSampledAxes) QAX_GetAxisPosition(axis, &position);
            samples_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> samples_{0};
    std::thread thread_;
};

// Arguments: channels streaming (1 to 4), position sampler (0 or 1), the
// board's cycle period in microseconds, and the board: 0 the virtual
// machine's, 1 one in this process.
void ChannelStream(benchmark::State &state) {
    const int channels = static_cast<int>(state.range(0));
    const bool sampling = state.range(1) != 0;
    const auto cycle_us = static_cast<std::uint32_t>(state.range(2));
    StreamSession session(cycle_us, state.range(3) != 0);
    if (!session.ok()) {
        state.SkipWithError(("QAX_Init gave " + std::to_string(session.opened())).c_str());
        return;
    }
    FreeAxes(session.board());
    double seconds = 0.0;
    std::uint64_t commands = 0;
    std::uint64_t samples = 0;
    std::array<std::uint64_t, kStreamGroups> steps{};
    for (auto _ : state) {
        for (int ch = 0; ch < channels; ++ch) {
            if (const int r = QueuePath(ch); r != 0) {
                state.SkipWithError(("queueing channel " + std::to_string(ch) + " gave " + std::to_string(r)).c_str());
                return;
            }
        }
        bool ended = false;
        Clock::duration run{};
        {
            CommandCounter counter;
            PositionSampler sampler(sampling);
            const auto t0 = Clock::now();
            for (int ch = 0; ch < channels; ++ch) QAX_CH_Lock(ch, 0);
            while (!ended && Clock::now() - t0 < kRunLimit) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                ended = true;
                for (int ch = 0; ch < channels; ++ch) ended = ended && QAXT_STD_GetChannelWorkStatus(ch) == 0;
            }
            run = Clock::now() - t0;
            commands += g_commands.load();
            for (int ch = 0; ch < channels; ++ch) steps[ch] += g_pathSteps[ch].load();
            samples += sampler.samples();
        }
        if (!ended) {
            for (int ch = 0; ch < channels; ++ch) QAX_CH_Stop(ch, 1);
            state.SkipWithError("the channels did not end within their limit");
            return;
        }
        const double s = std::chrono::duration<double>(run).count();
        state.SetIterationTime(s);
        seconds += s;
        FreeAxes(session.board());
    }
    std::uint64_t allSteps = 0;
    std::uint64_t fewest = UINT64_MAX;
    for (int ch = 0; ch < channels; ++ch) {
        allSteps += steps[ch];
        fewest = std::min(fewest, steps[ch]);
    }
    if (seconds <= 0.0 || fewest == 0) {
        state.SkipWithError("a channel sent no path step");
        return;
    }
    const double n = static_cast<double>(state.iterations());
    // Steps per second of each channel, against what the board takes.
    const double perChannel = static_cast<double>(allSteps) / channels / seconds;
    const double boardTakes = kMicrosecondsPerSecond / cycle_us;
    state.counters["planned_cycles"] = static_cast<double>(allSteps) / n;
    state.counters["commands_per_s"] = static_cast<double>(commands) / seconds;
    state.counters["cycles_per_s_per_channel"] = perChannel;
    state.counters["board_cycles_per_s"] = boardTakes;
    state.counters["x_real_time"] = perChannel / boardTakes;
    if (sampling) state.counters["samples_per_s"] = static_cast<double>(samples) / seconds;
}

BENCHMARK(ChannelStream)
    ->ArgNames({"channels", "sampler", "cycle_us", "in_process"})
    ->ArgsProduct({{1, 4}, {0, 1}, {1000, 125}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace qax_bench
