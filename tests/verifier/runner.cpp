#include "runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "buffered/poll_thread.h"
#include "core/axis_state.h"
#include "machine.h"
#include "motionapi.h"
#include "vboard/channel_queues.h"

namespace pathcheck {
namespace {

// Simulated time each call may take at most: the node's assignment wait and
// queue wait, a bounded lock wait, one synchronous board command; calls
// documented not to block take none.
constexpr std::uint64_t kNodeCallMs = 3300;
constexpr std::uint64_t kLockCallMs = 400;
constexpr std::uint64_t kBoardCallMs = 400;
constexpr std::uint64_t kNoBlockMs = 0;
// Passes within which a stop with reset frees the channel's axes and,
// while its commands reach the board, leaves it idle.
constexpr int kStopResetCycles = 4;
// While its sends fail or the board's queue stays full, a stopped run keeps
// trying to send its end command for this long (platform time) before it
// is idle all the same.
constexpr std::uint64_t kHeldEndCommandMs = 1000;
// Cycles without a command after which a program without an end is stopped.
constexpr int kQuietCycles = 200;
constexpr int kQueueFull[] = {-4, -6};
constexpr int kStackAttempts = 3;
// The pushing thread's wait for a node's cycle: short beside a cycle's passes.
constexpr auto kPusherNap = std::chrono::microseconds(20);

// A line's node: group, targets, feed and the absolute flag at these byte
// offsets (without and with an extra axis).
struct LineLayout {
    std::size_t targets, feed, absolute;
};
constexpr LineLayout kLine{4, 52, 60};
constexpr LineLayout kLineWithAxis{8, 64, 72};
constexpr int kLineType = 5;
constexpr int kLineWithAxisType = 6;
// Absolute targets lie within a few units of the start: a line to one is
// taken as this long per axis.
constexpr double kAbsoluteReach = 12.0;
// The ramps and junctions on top of the feeds' time.
constexpr double kSlackFactor = 2.0;
constexpr double kMaxRunCycles = 10000000.0;

// Cycles a program's lines need at their feeds, the channel's lowest
// maximum speed and lowest override other than 0 (a program may slow a
// path down for good, and at short cycles the run then takes long).
double PathCycles(const Program &program) {
    const double periodMs = program.period_us / 1000.0;
    double cycles = 0.0;
    for (const ChannelProgram &ch : program.channels) {
        double override = ch.override_percent > 0.0 ? ch.override_percent : 100.0;
        double maxSpeed = ch.profile.p3;
        for (const Action &a : program.actions) {
            if (a.channel != ch.channel) continue;
            if (a.call == Call::set_override && a.value > 0.0) override = std::min(override, a.value);
            if (a.call == Call::set_profile) maxSpeed = std::min(maxSpeed, a.profile.p3);
        }
        for (const Node &n : ch.nodes) {
            if (n.type != kLineType && n.type != kLineWithAxisType) continue;
            const LineLayout &at = n.type == kLineType ? kLine : kLineWithAxis;
            const std::size_t axes = GroupAxes(NodeField<std::uint16_t>(n, 0)).size();
            double length = 0.0;
            if (NodeField<std::uint32_t>(n, at.absolute) != 0) {
                length = kAbsoluteReach * std::sqrt(static_cast<double>(axes));
            } else {
                for (std::size_t i = 0; i < axes; ++i) length += std::pow(NodeField<double>(n, at.targets + 8 * i), 2.0);
                length = std::sqrt(length);
            }
            const double speed = std::min(std::fabs(NodeField<double>(n, at.feed)), maxSpeed) * override / 100.0;
            if (speed > 0.0) cycles += length / speed * 1000.0 / periodMs;
        }
    }
    return kSlackFactor * cycles;
}

bool AxisFree(std::uint32_t axis) {
    const McAxisRecord &r = g_AxisRecords[axis - 1];
    return r.inChannel.load() == 0 && r.ownerChannel.load() == kNoChannel;
}

class Run_ {
public:
    Run_(Stack &stack, const Program &program, const KnownFaults &faults, const RunOptions &options)
        : stack_(stack), program_(program), faults_(faults), options_(options), oracle_(program, faults) {
        // A slow program gets the time its lines take on top.
        options_.max_cycles = static_cast<int>(
            std::min(kMaxRunCycles, options.max_cycles + std::ceil(PathCycles(program))));
    }

    Outcome run() {
        Outcome out;
        if (!prepare()) return finish(out);
        std::thread pusher;
        std::atomic<bool> pushing{false};
        if (options_.threaded) {
            pushing = true;
            pusher = std::thread([this, &pushing] {
                // Each node at its cycle, while the verifier's thread runs
                // the passes: the pushes race the fetch.
                for (std::size_t c = 0; c < program_.channels.size(); ++c) {
                    while (true) {
                        const auto &nodes = program_.channels[c].nodes;
                        const std::size_t k = next_at_[c].load();
                        if (k < nodes.size() && nodes[k].at > cycle_.load() && !abandon_) {
                            std::this_thread::sleep_for(kPusherNap);
                            continue;
                        }
                        if (push_next(c, true)) break;
                        std::this_thread::yield();
                    }
                }
                pushing = false;
            });
        }
        int quiet = 0;
        int cycle = 0;
        std::size_t pushedBefore = 0;
        for (const Action &a : program_.actions) last_action_ = std::max(last_action_, a.cycle);
        for (; cycle < options_.max_cycles; ++cycle) {
            cycle_ = cycle;
            act(cycle);
            if (!options_.threaded) {
                for (std::size_t c = 0; c < program_.channels.size(); ++c) push_due(c, cycle);
            }
            for (int p = 0; p < program_.passes; ++p) McPollPass();
            stack_.board().advance(1);
            advance_platform_clock();
            const auto sent = stack_.take_sent();
            {
                std::lock_guard lock(oracle_lock_);
                oracle_.sent(sent, cycle);
            }
            // Quiet: nothing sent, pushed or called for a while.
            const std::size_t pushedNow = pushed_.load();
            quiet = sent.empty() && pushedNow == pushedBefore ? quiet + 1 : 0;
            pushedBefore = pushedNow;
            check_stops(cycle);
            if (!options_.threaded || !pushing.load()) {
                if (all_done()) break;
                if (quiet > kQuietCycles && cycle > last_action_) stop_endless(cycle);
            }
        }
        if (pusher.joinable()) {
            if (cycle >= options_.max_cycles) abandon_ = true;
            pusher.join();
        }
        if (cycle >= options_.max_cycles) {
            oracle_.violate(-1, cycle, "run does not end", "the channels still run after " + std::to_string(cycle) + " cycles");
        } else {
            for (int k = 0; k < 20; ++k) {  // nothing more comes
                for (int p = 0; p < program_.passes; ++p) McPollPass();
                stack_.board().advance(1);
                oracle_.sent(stack_.take_sent(), cycle + k);
            }
            for (const ChannelProgram &ch : program_.channels) final_checks(ch, cycle);
        }
        out.cycles = static_cast<std::uint64_t>(cycle);
        return finish(out);
    }

private:
    Outcome finish(Outcome &out) {
        cleanup();
        out.violations = oracle_.violations();
        out.steps = oracle_.checked_steps();
        out.refused = refused_;
        return out;
    }

    template <typename F>
    int timed(int channel, const char *name, std::uint64_t bound, F call) {
        const std::uint64_t before = stack_.clock().now_ms();
        const int result = call();
        const std::uint64_t took = stack_.clock().now_ms() - before;
        if (took > bound) {
            std::lock_guard lock(oracle_lock_);
            oracle_.violate(channel, cycle_.load(), "call blocked",
                            std::string(name) + " took " + std::to_string(took) + " ms of its bound " +
                                std::to_string(bound) + " ms");
        }
        return result;
    }

    void to_idle(int ch) {
        if (QAXT_STD_GetChannelWorkStatus(ch) != 0) QAX_CH_Stop(ch, 1);
        for (int i = 0; i < 50 && QAXT_STD_GetChannelWorkStatus(ch) != 0; ++i) {
            McPollPass();
            stack_.board().advance(1);
        }
        QAX_CH_Reset(ch);
    }

    bool prepare() {
        for (std::uint32_t c = 0; c < vboard::kPathChannels; ++c) {
            stack_.queues().fail_commands(c, 0);
            stack_.queues().hold_full(c, false);
        }
        if (!stack_.set_cycle_period_us(program_.period_us)) {
            oracle_.violate(-1, 0, "cycle period", "the period was not read");
            return false;
        }
        for (const ChannelProgram &ch : program_.channels) {
            to_idle(ch.channel);
            QAX_CH_SetOverride(ch.channel, 100.0);
        }
        for (int k = 0; k < 3; ++k) {
            McPollPass();
            stack_.board().advance(1);
        }
        stack_.take_sent();
        next_.assign(program_.channels.size(), 0);
        for (const ChannelProgram &ch : program_.channels) {
            const int c = ch.channel;
            // The start takes its stop speed from the profile it finds: the
            // program's, set before as well as after it.
            const Profile &before = ch.profile;
            QAX_CH_SetProfile(c, before.p1, before.p2, before.p3, before.p4, before.p5, before.p6);
            const int started = timed(c, "QAX_CH_Start", kLockCallMs, [&] { return QAX_CH_Start(c); });
            if (started != 0) {
                oracle_.violate(c, 0, "start refused", "QAX_CH_Start gave " + std::to_string(started));
                return false;
            }
            const Profile &p = ch.profile;
            const int profiled = timed(c, "QAX_CH_SetProfile", kNoBlockMs,
                                       [&] { return QAX_CH_SetProfile(c, p.p1, p.p2, p.p3, p.p4, p.p5, p.p6); });
            const int overridden =
                timed(c, "QAX_CH_SetOverride", kNoBlockMs, [&] { return QAX_CH_SetOverride(c, ch.override_percent); });
            if (profiled != 0 || overridden != 0) {
                oracle_.violate(c, 0, "profile refused", "QAX_CH_SetProfile or QAX_CH_SetOverride refused");
                return false;
            }
            std::vector<std::int64_t> positions(33, 0);
            for (std::uint32_t a = 1; a <= kDriveAxes; ++a) positions[a] = stack_.position(a);
            oracle_.started(c, positions);
        }
        return true;
    }

    // Pushes channel program c's next node; true when there is none left
    // (pushed, refused or the channel no longer takes nodes).
    bool push_next(std::size_t c, bool fromThread) {
        const ChannelProgram &ch = program_.channels[c];
        if (abandon_) return true;
        if (next_[c] >= ch.nodes.size()) return true;
        const Node &n = ch.nodes[next_[c]];
        std::unique_lock lock(oracle_lock_, std::defer_lock);
        if (fromThread) lock.lock();
        const int result = timed(ch.channel, "QAX_CH_SetBufferNode", kNodeCallMs, [&] {
            return QAX_CH_SetBufferNode(ch.channel, n.type, n.bytes.empty() ? nullptr : n.bytes.data(),
                                        static_cast<int>(n.bytes.size()));
        });
        if (std::getenv("QAX_VERIFIER_TRACE") != nullptr) {
            std::fprintf(stderr, "ch %d cycle %d: node %s gave %d\n", ch.channel, cycle_.load(), n.text.c_str(), result);
        }
        pushed_.fetch_add(1);
        if (result == 0) {
            oracle_.accepted(ch.channel, n);
            ++next_[c];
            next_at_[c].store(next_[c]);
            return next_[c] >= ch.nodes.size();
        }
        if (std::find(std::begin(kQueueFull), std::end(kQueueFull), result) != std::end(kQueueFull) &&
            QAX_CH_CheckBuffer(ch.channel) == 1) {
            return false;  // tried again later
        }
        if (result == -3 && stopped_[ch.channel]) {
            next_[c] = ch.nodes.size();  // the channel stopped taking nodes
            next_at_[c].store(next_[c]);
            return true;
        }
        ++refused_;
        ++next_[c];
        next_at_[c].store(next_[c]);
        return next_[c] >= ch.nodes.size();
    }

    void push_due(std::size_t c, int cycle) {
        const ChannelProgram &ch = program_.channels[c];
        while (next_[c] < ch.nodes.size() && ch.nodes[next_[c]].at <= cycle) {
            const std::size_t before = next_[c];
            push_next(c, false);
            if (next_[c] == before) return;  // queue full: next cycle
        }
    }

    void act(int cycle) {
        for (const Action &a : program_.actions) {
            if (a.cycle != cycle) continue;
            const int c = a.channel;
            std::lock_guard lock(oracle_lock_);
            switch (a.call) {
            case Call::set_override:
                timed(c, "QAX_CH_SetOverride", kNoBlockMs, [&] { return QAX_CH_SetOverride(c, a.value); });
                oracle_.override_set(c, a.value);
                break;
            case Call::pause:
                if (!stopped_[c]) timed(c, "QAX_CH_Pause", kBoardCallMs, [&] { return QAX_CH_Pause(c); });
                break;
            case Call::resume:
                if (!stopped_[c]) timed(c, "QAX_CH_Resume", kBoardCallMs, [&] { return QAX_CH_Resume(c); });
                oracle_.resumed(c);
                break;
            case Call::stop_boundary:
            case Call::stop_reset: {
                if (stopped_[c]) break;
                const int mode = a.call == Call::stop_boundary ? 0 : 1;
                const int result = timed(c, "QAX_CH_Stop", kBoardCallMs, [&] { return QAX_CH_Stop(c, mode); });
                if (result != 0 && (mode == 0 || Exposed(faults_, KnownFault::stop_reply))) {
                    oracle_.violate(c, cycle, "stop refused",
                                    "QAX_CH_Stop(" + std::to_string(c) + ", " + std::to_string(mode) + ") gave " +
                                        std::to_string(result));
                }
                // The board's reset empties its queue: a level the test
                // held full goes with it.
                if (mode == 1) stack_.queues().hold_full(static_cast<std::uint32_t>(c), false);
                stopped_[c] = true;
                stop_cycle_[c] = cycle;
                stop_mode_[c] = mode;
                oracle_.stop_requested(c, a.call, cycle);
                break;
            }
            case Call::reset:
                break;
            case Call::lock:
                timed(c, "QAX_CH_Lock", kNoBlockMs, [&] { return QAX_CH_Lock(c, static_cast<int>(a.value)); });
                break;
            case Call::status: {
                std::uint32_t value = 7;
                const int result =
                    timed(c, "QAX_CH_GetStatus", kBoardCallMs, [&] { return QAX_CH_GetStatus(c, 1, &value); });
                if (result == 0 && value > 1) oracle_.violate(c, cycle, "status", "QAX_CH_GetStatus gave a value above 1");
                break;
            }
            case Call::set_profile: {
                const Profile &p = a.profile;
                timed(c, "QAX_CH_SetProfile", kNoBlockMs,
                      [&] { return QAX_CH_SetProfile(c, p.p1, p.p2, p.p3, p.p4, p.p5, p.p6); });
                oracle_.profile_set(c, p);
                break;
            }
            case Call::fail_sends:
                stack_.queues().fail_commands(static_cast<std::uint32_t>(c), static_cast<int>(a.value));
                if (a.value > 0) sends_hindered_[c] = true;
                break;
            case Call::hold_full:
                stack_.queues().hold_full(static_cast<std::uint32_t>(c), true);
                sends_hindered_[c] = true;
                break;
            case Call::release_full: stack_.queues().hold_full(static_cast<std::uint32_t>(c), false); break;
            }
        }
    }

    // The library's time runs with the board's cycles, so that its time
    // bounds (a held command's) pass as they would beside a real board.
    void advance_platform_clock() {
        clock_us_ += program_.period_us;
        if (clock_us_ >= 1000) {
            stack_.clock().advance_ms(clock_us_ / 1000);
            clock_us_ %= 1000;
        }
    }

    // Cycles after a stop with reset by which the channel must be idle: a
    // few passes, or the held end command's time when its sends were made
    // to fail or its queue was held full.
    int idle_bound_cycles(int c) const {
        if (!sends_hindered_[c]) return kStopResetCycles;
        const std::uint64_t held = (kHeldEndCommandMs * 1000 + program_.period_us - 1) / program_.period_us;
        return static_cast<int>(held) + kStopResetCycles;
    }

    void check_stops(int cycle) {
        for (const ChannelProgram &ch : program_.channels) {
            const int c = ch.channel;
            if (!stopped_[c] || stop_mode_[c] != 1 || stop_checked_[c]) continue;
            const int since = cycle - stop_cycle_[c];
            if (since < kStopResetCycles) continue;
            if (QAXT_STD_GetChannelWorkStatus(c) != 0 && since < idle_bound_cycles(c)) {
                check_axes_freed(ch, cycle);
                continue;
            }
            stop_checked_[c] = true;
            if (QAXT_STD_GetChannelWorkStatus(c) != 0) {
                oracle_.violate(c, cycle, "not idle after a stop with reset",
                                "the channel still runs " + std::to_string(since) + " cycles after the stop");
            }
            check_axes_freed(ch, cycle);
        }
    }

    void check_axes_freed(const ChannelProgram &ch, int cycle) {
        const int c = ch.channel;
        if (axes_checked_[c]) return;
        axes_checked_[c] = true;
        for (std::uint32_t a = 1; a <= kDriveAxes; ++a) {
            if ((a - 1) / kBankAxes == bank_of(ch) && !AxisFree(a)) {
                oracle_.violate(c, cycle, "axis not freed",
                                "axis " + std::to_string(a) + " still taken " + std::to_string(kStopResetCycles) +
                                    " cycles after the stop with reset");
            }
        }
    }

    bool channel_done(std::size_t c) const {
        const ChannelProgram &ch = program_.channels[c];
        return next_[c] >= ch.nodes.size() && QAXT_STD_GetChannelWorkStatus(ch.channel) == 0 &&
               stack_.queues().queued(static_cast<std::uint32_t>(ch.channel)) == 0;
    }

    bool all_done() const {
        for (std::size_t c = 0; c < program_.channels.size(); ++c) {
            if (!channel_done(c)) return false;
        }
        return true;
    }

    // A channel whose program has no end and that has nothing left to do
    // is stopped, as an application would stop it.
    void stop_endless(int cycle) {
        for (std::size_t c = 0; c < program_.channels.size(); ++c) {
            const int ch = program_.channels[c].channel;
            if (channel_done(c) || stopped_[ch] || next_[c] < program_.channels[c].nodes.size()) continue;
            std::lock_guard lock(oracle_lock_);
            QAX_CH_Stop(ch, 0);
            stopped_[ch] = true;
            stop_cycle_[ch] = cycle;
            stop_mode_[ch] = 0;
            oracle_.stop_requested(ch, Call::stop_boundary, cycle);
        }
    }

    void final_checks(const ChannelProgram &ch, int cycle) {
        const int c = ch.channel;
        oracle_.finished(c, cycle);
        for (std::uint32_t a = 1; a <= kDriveAxes; ++a) {
            if ((a - 1) / kBankAxes != bank_of(ch)) continue;
            if (!AxisFree(a)) {
                oracle_.violate(c, cycle, "axis not freed", "axis " + std::to_string(a) + " still taken after the run");
            }
        }
    }

    std::uint32_t bank_of(const ChannelProgram &ch) const {
        for (const Node &n : ch.nodes) {
            if (n.type == 5 || n.type == 6) {
                std::uint16_t g = 0;
                std::memcpy(&g, n.bytes.data(), sizeof g);
                return GroupBank(g);
            }
        }
        return 99;
    }

    void cleanup() {
        for (const ChannelProgram &ch : program_.channels) to_idle(ch.channel);
        for (std::uint32_t c = 0; c < vboard::kPathChannels; ++c) {
            stack_.queues().fail_commands(c, 0);
            stack_.queues().hold_full(c, false);
            QAX_CH_Lock(static_cast<int>(c), 0);
        }
        stack_.take_sent();
    }

    Stack &stack_;
    const Program &program_;
    KnownFaults faults_;
    RunOptions options_;
    Oracle oracle_;
    std::mutex oracle_lock_;
    std::vector<std::size_t> next_;
    std::uint64_t refused_ = 0;
    std::atomic<bool> stopped_[4] = {};
    int stop_cycle_[4] = {};
    int stop_mode_[4] = {};
    bool stop_checked_[4] = {};
    bool axes_checked_[4] = {};
    bool sends_hindered_[4] = {};  // sends made to fail or the queue held full
    std::uint32_t clock_us_ = 0;   // platform time not yet given to the clock
    int last_action_ = 0;
    std::atomic<int> cycle_{0};
    std::atomic<std::size_t> pushed_{0};  // push attempts
    std::atomic<bool> abandon_{false};
    std::vector<std::atomic<std::size_t>> next_at_ = std::vector<std::atomic<std::size_t>>(4);
};

}  // namespace

Outcome RunProgram(Stack &stack, const Program &program, const KnownFaults &faults, const RunOptions &options) {
    return Run_(stack, program, faults, options).run();
}

Outcome RunFresh(const Program &program, const KnownFaults &faults, const RunOptions &options) {
    std::string error;
    // The server's start-up takes real time and may lose a race on a busy
    // machine: a stack that did not open is made again.
    for (int attempt = 0; attempt < kStackAttempts; ++attempt) {
        Stack stack;
        if (stack.ok()) return RunProgram(stack, program, faults, options);
        error += (error.empty() ? "" : "; ") + stack.error();
    }
    Outcome out;
    out.violations.push_back({"no stack", error, 0, -1});
    return out;
}

Program Shrink(const Program &program, const KnownFaults &faults, const RunOptions &options) {
    const Outcome first = RunFresh(program, faults, options);
    if (!first.failed()) return program;
    const std::string kind = first.violations.front().kind;
    auto stillFails = [&](const Program &p) {
        const Outcome o = RunFresh(p, faults, options);
        for (const Violation &v : o.violations) {
            if (v.kind == kind) return true;
        }
        return false;
    };
    Program best = program;
    bool progress = true;
    while (progress) {
        progress = false;
        // Whole channels, then actions, then nodes (chunks first).
        for (std::size_t c = 0; best.channels.size() > 1 && c < best.channels.size(); ++c) {
            Program p = best;
            const int number = p.channels[c].channel;
            p.channels.erase(p.channels.begin() + static_cast<std::ptrdiff_t>(c));
            std::erase_if(p.actions, [number](const Action &a) { return a.channel == number; });
            if (stillFails(p)) {
                best = p;
                progress = true;
                --c;
            }
        }
        for (std::size_t i = 0; i < best.actions.size(); ++i) {
            Program p = best;
            p.actions.erase(p.actions.begin() + static_cast<std::ptrdiff_t>(i));
            if (stillFails(p)) {
                best = p;
                progress = true;
                --i;
            }
        }
        for (std::size_t c = 0; c < best.channels.size(); ++c) {
            for (std::size_t chunk = std::max<std::size_t>(1, best.channels[c].nodes.size() / 2); chunk >= 1;
                 chunk /= 2) {
                for (std::size_t i = 0; i + chunk <= best.channels[c].nodes.size();) {
                    Program p = best;
                    auto &nodes = p.channels[c].nodes;
                    nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(i),
                                nodes.begin() + static_cast<std::ptrdiff_t>(i + chunk));
                    if (stillFails(p)) {
                        best = p;
                        progress = true;
                    } else {
                        i += chunk;
                    }
                }
                if (chunk == 1) break;
            }
        }
    }
    return best;
}

}  // namespace pathcheck
