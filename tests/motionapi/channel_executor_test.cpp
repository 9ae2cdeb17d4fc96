// The channel executor: the dispatch of every node type, the stop and its
// link-channel resets, the fetch state's stop and pause at node boundaries,
// the paused state, the three waits on a driven board tick, and the board
// events and axis ends that force a stop.
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "buffered/channel_control.h"
#include "buffered/channel_executor.h"
#include "buffered/poll_failure_spell.h"
#include "buffered/poll_thread.h"
#include "channel_fixture.h"
#include "core/axis_state.h"
#include "core/connection.h"
#include "motion_fixture.h"
#include "platform/platform.h"

namespace channel_test {
namespace {

// The first word the tests expect of the command that ends a program on the board; the stop tests
// look for it on link 2, and the segment test finds it as the run's last command.
constexpr std::uint32_t kEndCommand = 0x50160001;
// First word of the sync request the condition wait issues when its time-out expires and the
// record names an output, meaning an output of 0 or more.
constexpr std::uint32_t kWaitExpiredOutput = 0x803d0001;
// First word of the image refresh sync request; the condition tests count these to see when the
// wait images are read.
constexpr std::uint32_t kRefresh = 0x802d0001;

// Low 32 bits of the value's two's-complement form, so a count can be compared with a pair of
// planned words; for CountOf(-2.25) = -225000 this gives 0xFFFC9118.
std::uint32_t Lo(std::int64_t v) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)); }
// High 32 bits of the same form: 0 for 150000 and 0xFFFFFFFF for -225000, so a negative count
// fills the upper word with ones.
std::uint32_t Hi(std::int64_t v) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32); }
// Converts a distance into the integer counts the executor is expected to produce, at 100000
// counts per unit and rounded to nearest: 1.5 gives 150000, and -2.25 gives -225000.
std::int64_t CountOf(double x) { return std::llround(x * 100000.0); }

// Helpers on top of the channel fixture that put channel 0 into a known executor state before a
// single step is inspected; every test here works on channel 0.
class ExecutorTest : public ChannelTest {
public:
    // A fresh run of channel 0.
    void restart() {
        // Set to idle before the start so that a case which left the work status running, for
        // example with a held end command, does not block the next start; McChannelPrepareStart
        // refuses a start while the status reads running.
        ch().workStatus.store(kWorkIdle);
        start();
    }
    // Queues the record and lets the fetch state take its node.
    void take(const Record &record) {
        // Requires the executor to be in the fetch state; one step moves the queued node into
        // dispatch without handing anything out, so the caller's next McChannelExecutorStep is the
        // dispatch itself.
        ASSERT_TRUE(push(record));
        ASSERT_EQ(ch().executorState, kStateFetch);
        step();
        ASSERT_EQ(ch().executorState, kStateDispatch);
    }
    // A node of any type straight into the pool.
    void queue_node(std::uint32_t type, std::uint32_t sequence = 0) {
        // Writes straight into the pool's ring and bypasses record conversion, so node types that
        // no record produces (11, 99) can reach the dispatch; only type and sequence are set, and
        // the rest of the slot keeps what it held.
        McPlanPool &pool = ch().pool;
        McPlanNode &slot = pool.slots[pool.writeIndex];
        slot.type = type;
        slot.sequence = sequence;
        // The write index wraps at capacity: with capacity 4 and index 3, the next node goes to
        // slot 0.
        pool.writeIndex = (pool.writeIndex + 1) % pool.capacity;
        pool.count += 1;
    }
    void set_plain_profile(double acceleration, double jerk) {
        // Written under profileLock, the same lock the look-ahead row takes when it edits the
        // channel's profiles.
        std::lock_guard<std::mutex> guard(ch().profileLock);
        ch().plainProfile.acceleration = acceleration;
        ch().plainProfile.jerk = jerk;
    }
};

// ---------------------------------------------------------------- dispatch

struct DispatchRow {
    // One dispatch case. It holds the record pushed, the planned kind expected, the planned words
    // from index 2 on that must be non-zero, and the executor state the dispatch leaves.
    const char *name;
    Record record;
    std::uint32_t kind;
    std::map<std::uint32_t, std::uint32_t> words;  // planned words 2.. that are not 0
    std::uint32_t state;                           // after the dispatch
};

// Gives record words first..last the values 0x100+k, so each planned word names the record word it
// was copied from: Numbered(4, 2, 2) puts 0x102 in word 2, and the "marked value" row expects it
// in planned word 3.
Record Numbered(std::uint32_t kind, std::uint32_t first, std::uint32_t last) {
    Record r(kind, 77);
    for (std::uint32_t k = first; k <= last; ++k) r.word(k, 0x100 + k);
    return r;
}

TEST_F(ExecutorTest, EveryBoardCommandNodeIsHandedOverAsItsPlannedKind) {
    const std::int64_t c1 = CountOf(1.5);
    const std::int64_t c2 = CountOf(-2.25);
    // Writes 1.5 and -2.25 alternately at the listed record words; the lists step by two because
    // each double takes a pair of words.
    auto withCounts = [&](Record r, std::initializer_list<std::uint32_t> at) {
        bool first = true;
        for (std::uint32_t k : at) {
            r.f64(k, first ? 1.5 : -2.25);
            first = !first;
        }
        return r;
    };
    // Expected counterpart of withCounts: each listed planned word k gets the low half of the
    // count and k+1 the high half, alternating in the same order. So 1.5 gives {150000, 0}, and
    // -2.25 gives {0xFFFC9118, 0xFFFFFFFF}.
    auto counts = [&](std::map<std::uint32_t, std::uint32_t> m, std::initializer_list<std::uint32_t> at) {
        bool first = true;
        for (std::uint32_t k : at) {
            m[k] = Lo(first ? c1 : c2);
            m[k + 1] = Hi(first ? c1 : c2);
            first = !first;
        }
        return m;
    };
    // Expects n consecutive planned words from dst to carry record words src onward, so w(2, 2, 3)
    // is {2: 0x102, 3: 0x103, 4: 0x104}; a map passed in is extended, so expectations can be
    // stacked.
    auto w = [](std::uint32_t dst, std::uint32_t src, std::uint32_t n, std::map<std::uint32_t, std::uint32_t> m = {}) {
        for (std::uint32_t k = 0; k < n; ++k) m[dst + k] = 0x100 + src + k;
        return m;
    };
    // Raw bit patterns of 1.5 and -2.25 for kind 23, whose doubles are expected in the planned
    // node unconverted rather than as counts.
    double d1 = 1.5;
    double d2 = -2.25;
    std::uint32_t dw[4];
    std::memcpy(dw, &d1, 8);
    std::memcpy(dw + 2, &d2, 8);
    // The io select row shows the shifts at work: 0x1234 << 8 | 0x78 is 0x123478, and shifting
    // that by 16 in 32 bits keeps 0x34780000, so only the low bytes of words 2 and 3 survive. The
    // axis command and the end node are the only rows not left in fetch: the first waits on its
    // axes, and the second stops the channel.
    const DispatchRow rows[] = {
        {"marked value", Numbered(4, 2, 2), 2, {{3, 0x102}}, kStateFetch},
        {"digital output", Numbered(0, 2, 4), 1, w(2, 2, 3), kStateFetch},
        {"compare start", Numbered(8, 2, 2), 5, w(2, 2, 1), kStateFetch},
        {"compare stop", Numbered(9, 2, 2), 4, w(2, 2, 1), kStateFetch},
        {"axis command", withCounts(Record(12, 77).word(2, 3), {4}), 6, counts({{2, 3}}, {3}), kStateAxisWait},
        {"axis switch", Numbered(13, 2, 3), 7, w(2, 2, 2), kStateFetch},
        {"axis switch on", Numbered(13, 2, 2).word(3, 1), 7, {{2, 0x102}, {3, 1}}, kStateFetch},
        {"kind 15", Numbered(14, 2, 2), 8, w(2, 2, 1), kStateFetch},
        {"compare table",
         withCounts(Numbered(15, 2, 22), {8, 10, 12, 14, 16, 18, 20}), 9,
         counts(w(2, 2, 5, {{7, 0x100 + 22}}), {8, 10, 12, 14, 16, 18, 20}), kStateFetch},
        {"compare table 2",
         withCounts(Numbered(16, 2, 20), {6, 8, 10, 12, 14, 16}), 10,
         counts(w(2, 2, 4, w(6, 18, 3)), {9, 11, 13, 15, 17, 19}), kStateFetch},
        {"io select", Record(23, 77).word(2, 0x1234).word(3, 0x5678), 15,
         {{2, 1}, {3, ((0x1234u << 8) | 0x78u) << 16}}, kStateFetch},
        {"io select 2", Record(24, 77).word(2, 0x12).word(3, 0x34), 17, {{2, 1}, {3, ((0x12u << 8) | 0x34u) << 16}},
         kStateFetch},
        {"kind 22", Numbered(25, 2, 4), 18, w(2, 2, 3), kStateFetch},
        {"kind 23", Numbered(26, 2, 3).f64(4, 1.5).f64(6, -2.25), 19,
         w(2, 2, 2, {{4, dw[0]}, {5, dw[1]}, {6, dw[2]}, {7, dw[3]}}), kStateFetch},
        {"kind 24", Numbered(27, 2, 4), 20, w(2, 2, 3), kStateFetch},
        {"kind 25", withCounts(Numbered(28, 2, 22), {20}), 21, counts(w(2, 2, 5, {{7, 0x100 + 22}}), {20}),
         kStateFetch},
        {"axis position value", withCounts(Numbered(30, 3, 3), {4}), 23, counts(w(2, 3, 1), {3}), kStateFetch},
        {"position save", Record(32, 77).word(3, 5).word(4, 1), 25, {{2, 5}, {3, 1}}, kStateFetch},
        {"kind 30", Numbered(33, 3, 7), 26, w(3, 5, 3, {{2, (0x103u << 16) | 0x104u}}), kStateFetch},
        {"kind 32", Numbered(37, 3, 6), 29, w(2, 3, 4), kStateFetch},
        {"end", Record(5, 77), kPlannedProgramEnd, {}, kStateStop},
    };
    // Every planned word from 2 to the end is compared, so a stray non-zero word fails the row as
    // surely as a wrong one; a return of 1 marks a node handed out.
    for (const DispatchRow &row : rows) {
        SCOPED_TRACE(row.name);
        restart();
        take(row.record);
        McPlannedNode out{};
        ASSERT_EQ(McChannelExecutorStep(ch(), out), 1);
        // The record's sequence, 77, must reach the planned node whatever its kind.
        EXPECT_EQ(out.words[planned::kSequence], 77u);
        EXPECT_EQ(out.words[planned::kKind], row.kind);
        for (std::uint32_t k = 2; k < kPlannedNodeWords; ++k) {
            const auto it = row.words.find(k);
            EXPECT_EQ(out.words[k], it == row.words.end() ? 0u : it->second) << "word " << k;
        }
        EXPECT_EQ(ch().executorState, row.state);
    }
}

TEST_F(ExecutorTest, MultiAxisCommandHandsOverItsAxesAndFiveArraysThenWaits) {
    Record r(34, 8);
    // Two axes, 1 and 3, are listed after the count.
    r.word(record_word::kMultiCmdCount, 2).word(3, 1).word(4, 3);
    const double values[5][2] = {{1.5, -2.25}, {0.123456789, 7.0}, {3.0, 4.0}, {5.0, 6.0}, {-7.0, 8.0}};
    // Five arrays of two doubles each; the second double of an array sits two words after the
    // first.
    for (std::uint32_t k = 0; k < 5; ++k) {
        for (std::uint32_t i = 0; i < 2; ++i) r.f64(record_word::kMultiCmdArrays[k] + 2 * i, values[k][i]);
    }
    restart();
    take(r);
    McPlannedNode out{};
    ASSERT_EQ(McChannelExecutorStep(ch(), out), 1);
    EXPECT_EQ(out.words[planned::kKind], 27u);
    EXPECT_EQ(out.words[2], 2u);
    EXPECT_EQ(out.words[3], 1u);
    EXPECT_EQ(out.words[4], 3u);
    for (std::uint32_t k = 0; k < 5; ++k) {
        for (std::uint32_t i = 0; i < 2; ++i) {
            // The second array's values go unchanged, the others as counts.
            const double expected = k == 1 ? values[k][i] : static_cast<double>(CountOf(values[k][i]));
            EXPECT_EQ(McPlannedF64(out, planned::kMultiArrays[k] + 2 * i), expected) << k << "," << i;
        }
    }
    // Like the single axis command, it waits on its axes after the hand-over.
    EXPECT_EQ(ch().executorState, kStateAxisWait);
}

// Each row must end in the fetch state, with no planned kind and nothing sent. A result of 1 means
// the node was taken and applied to the channel, and 0 means it was dropped.
TEST_F(ExecutorTest, NodesWithoutOutputChangeOnlyTheChannel) {
    struct Row {
        // The queue function puts the channel into dispatch with the node under test, result is
        // the step's expected return, and check inspects the channel afterwards.
        const char *name;
        std::function<void(ExecutorTest &)> queue;
        int result;
        std::function<void(ExecutorTest &)> check;
    };
    // The 20000 acceleration and 10000 jerk the checks expect are what a default McChannelProfile
    // holds, as the reset at the loop's head shows. Sub-kind 1 sets acceleration, 2 sets jerk, and
    // any other sub-kind leaves both alone. An acceleration of 0.25 is raised to 1.0, a NaN is
    // ignored, and neither case changes the plain profile.
    const Row rows[] = {
        {"acceleration", [](ExecutorTest &t) { t.take(Record(11, 1).word(3, 1).f64(4, 0.25)); }, 1,
         [](ExecutorTest &t) {
             EXPECT_EQ(t.ch().Profile().acceleration, 1.0);  // at least 1
             EXPECT_EQ(t.ch().lookAheadProfile.acceleration, 1.0);
             EXPECT_EQ(t.ch().plainProfile.acceleration, 20000.0);
         }},
        {"jerk", [](ExecutorTest &t) { t.take(Record(11, 1).word(3, 2).f64(4, 500.0)); }, 1,
         [](ExecutorTest &t) {
             EXPECT_EQ(t.ch().Profile().jerk, 500.0);
             EXPECT_EQ(t.ch().lookAheadProfile.jerk, 500.0);
         }},
        {"other sub-kind", [](ExecutorTest &t) { t.take(Record(11, 1).word(3, 3).f64(4, 500.0)); }, 1,
         [](ExecutorTest &t) {
             EXPECT_EQ(t.ch().Profile().jerk, 10000.0);
             EXPECT_EQ(t.ch().Profile().acceleration, 20000.0);
         }},
        {"not finite", [](ExecutorTest &t) { t.take(Record(11, 1).word(3, 1).f64(4, NAN)); }, 1,
         [](ExecutorTest &t) { EXPECT_EQ(t.ch().Profile().acceleration, 20000.0); }},
        {"select plain",
         [](ExecutorTest &t) {
             t.set_plain_profile(5.0, 6.0);
             t.take(Record(18, 1));
         },
         1,
         [](ExecutorTest &t) {
             EXPECT_EQ(t.ch().lookAheadFlag.load(), 0u);
             EXPECT_EQ(t.ch().Profile().acceleration, 5.0);
         }},
        {"select look-ahead",
         [](ExecutorTest &t) {
             {
                 std::lock_guard<std::mutex> guard(t.ch().profileLock);
                 // Selecting look-ahead makes the look-ahead profile the active one and copies its
                 // p1 into the carried speed, so 77 and 33 come back in the check.
                 t.ch().lookAheadProfile.p1 = 33.0;
                 t.ch().lookAheadProfile.maxSpeed = 77.0;
             }
             t.ch().lookAheadFlag.store(0);
             t.take(Record(17, 1));
         },
         1,
         [](ExecutorTest &t) {
             EXPECT_EQ(t.ch().lookAheadFlag.load(), 1u);
             EXPECT_EQ(t.ch().Profile().maxSpeed, 77.0);
             EXPECT_EQ(t.ch().carriedSpeed.load(), 33.0);
         }},
        {"mark published", [](ExecutorTest &t) { t.take(Record(7, 1).word(2, 1).word(3, 42)); }, 1,
         [](ExecutorTest &t) { EXPECT_EQ(t.ch().markValue.load(), 42); }},
        {"dropped type 11",
         [](ExecutorTest &t) {
             // Type 11 reaches dispatch only through the pool directly, and the dispatch drops it
             // with result 0.
             t.queue_node(11);
             t.step();
         },
         0, [](ExecutorTest &) {}},
        {"unknown type",
         [](ExecutorTest &t) {
             t.queue_node(99);
             t.step();
         },
         0, [](ExecutorTest &) {}},
        {"condition on a bit beyond its image", [](ExecutorTest &t) { t.take(Record(6, 1).word(2, 1).word(3, 1600)); },
         0, [](ExecutorTest &) {}},
        {"mark wait on a fifth channel", [](ExecutorTest &t) { t.take(Record(7, 1).word(2, 2).word(4, 4)); }, 0,
         [](ExecutorTest &) {}},
        {"axis command on axis 32", [](ExecutorTest &t) { t.queue_node(13); t.ch().pool.slots[0].params[0] = 32; t.step(); },
         0, [](ExecutorTest &) {}},
    };
    // Out-of-range operands are dropped like unknown types. Bit 1600 lies beyond the bit image,
    // while 1599 is still valid in the condition tests; channel index 4 is a fifth channel; and
    // axis 32 is set through params[0] of slot 0.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        restart();
        clear_sent();
        // Profiles are reset to their defaults so each check sees only its own row's effect.
        ch().SetProfile(McChannelProfile{});
        ch().lookAheadProfile = McChannelProfile{};
        ch().plainProfile = McChannelProfile{};
        row.queue(*this);
        ASSERT_EQ(ch().executorState, kStateDispatch);
        McPlannedNode out{};
        EXPECT_EQ(McChannelExecutorStep(ch(), out), row.result);
        // Kind 0 in the output means nothing was handed over.
        EXPECT_EQ(out.words[planned::kKind], 0u);
        EXPECT_EQ(ch().executorState, kStateFetch);
        row.check(*this);
        // None of these nodes sends a command to the board.
        EXPECT_TRUE(sent().empty());
    }
}

// ---------------------------------------------------------------- stop

struct ForcedRow {
    // A trigger that forces a stop, and what must follow it: whether an end command goes out, how
    // many link resets occur, and the handshake state and end latch afterwards.
    const char *name;
    std::function<void(ExecutorTest &)> trigger;
    std::uint32_t command;  // the command word at the stop
    bool endSent;
    std::size_t resets;
    std::uint32_t handshake;  // S afterwards
    std::uint32_t latch;
};

// Every trigger is tried from each of five non-idle states, and each must end in idle with the
// command back at stop-at-boundary. Board events move the handshake from 1 to 2, and axis ends
// move the latch from 1 to 2, without an end command; only the requested stops send one. Stop at
// once sends the end without a reset, stop with reset adds one, and with an event pending as well,
// the link is reset twice.
TEST_F(ExecutorTest, StopsForcedFromAnyStateResetTheChannelAndItsLinkOnce) {
    const ForcedRow rows[] = {
        {"board event bit", [](ExecutorTest &t) { t.ch().statusWord = kChannelEventBit; t.ch().handshake.state = 1; },
         kCmdRun, false, 1, 2, 0},
        // Reported in a pass that skipped the channel: still in force.
        {"event reported earlier", [](ExecutorTest &t) { t.ch().handshake.state = 1; }, kCmdRun, false, 1, 2, 0},
        {"axis end", [](ExecutorTest &t) { t.ch().endFlag = 1; t.ch().endLatch = 1; }, kCmdRun, false, 1, 0, 2},
        {"axis end seen earlier", [](ExecutorTest &t) { t.ch().endLatch = 1; }, kCmdRun, false, 1, 0, 2},
        {"stop with reset", [](ExecutorTest &t) { t.ch().command.store(kCmdStopReset); }, kCmdStopReset, true, 1, 0, 0},
        {"stop at once", [](ExecutorTest &t) { t.ch().command.store(kCmdStopNow); }, kCmdStopAtBoundary, true, 0, 0, 0},
        {"event and stop with reset",
         [](ExecutorTest &t) {
             t.ch().handshake.state = 1;
             t.ch().command.store(kCmdStopReset);
         },
         kCmdStopReset, true, 2, 2, 0},
    };
    const std::uint32_t states[] = {kStateFetch, kStatePaused, kStateConditionWait, kStateMarkWait, kStateAxisWait};
    for (const ForcedRow &row : rows) {
        for (std::uint32_t from : states) {
            SCOPED_TRACE(std::string(row.name) + " from " + std::to_string(from));
            restart();
            clear_sent();
            // Resets are counted from a mark taken here, so resets recorded before this case do
            // not count.
            const std::size_t resetsBefore = resets().size();
            ch().executorState = from;
            row.trigger(*this);
            step();
            EXPECT_EQ(ch().executorState, kStateIdle);
            EXPECT_EQ(ch().workStatus.load(), kWorkIdle);
            EXPECT_EQ(ch().command.load(), kCmdStopAtBoundary);
            EXPECT_EQ(ch().forcedStop, 0u);
            EXPECT_EQ(ch().handshake.state, row.handshake);
            EXPECT_EQ(ch().endLatch, row.latch);
            const auto commands = sent();
            ASSERT_EQ(commands.size(), row.endSent ? 1u : 0u);
            if (row.endSent) {
                // Channel 0's end command and every reset go to link 2 in this fixture.
                EXPECT_EQ(commands[0].link, 2);
                EXPECT_EQ(commands[0].words, (std::vector<std::uint32_t>{kEndCommand, 0, 0}));
            }
            const auto links = resets();
            ASSERT_EQ(links.size() - resetsBefore, row.resets);
            for (std::size_t i = resetsBefore; i < links.size(); ++i) EXPECT_EQ(links[i], 2);
            // The assignment mutex is free again.
            ASSERT_EQ(platform::wait_mutex(g_hAssignMutex.load(), 0), platform::WaitResult::obtained);
            platform::release_mutex(g_hAssignMutex.load());
            // Cleared so the next case starts without a pending event or latch.
            ch().handshake.state = 0;
            ch().endLatch = 0;
        }
    }
}

TEST_F(ExecutorTest, StopFreesTheChannelsAxesAndPutsThePlainProfileBack) {
    // Axes 0, 1 and 3 belong to channel 0 and axis 2 to channel 1, so the stop must free exactly
    // three axes and leave axis 2 with its owner.
    for (std::uint32_t a = 0; a < 4; ++a) {
        g_AxisRecords[a].inChannel.store(1);
        g_AxisRecords[a].ownerChannel.store(a == 2 ? 1 : 0);
    }
    restart();
    // A profile far from the defaults, so the checks below can tell that the plain profile was put
    // back.
    ch().SetProfile(McChannelProfile{1.0, 1, 2.0, 3.0, 4.0, 5.0, 6.0});
    ch().resetFlag.store(1);
    ch().pushedRecords.store(9);
    ch().commandSeq = 12;
    ch().command.store(kCmdStopNow);
    step();
    for (std::uint32_t a = 0; a < 4; ++a) {
        EXPECT_EQ(g_AxisRecords[a].inChannel.load(), a == 2 ? 1 : 0) << a;
        EXPECT_EQ(g_AxisRecords[a].ownerChannel.load(), a == 2 ? 1 : kNoChannel) << a;
    }
    // The active profile is back at 20000 acceleration and 1.2e6 maximum speed, the values the
    // plain profile holds here.
    EXPECT_EQ(ch().Profile().acceleration, 20000.0);
    EXPECT_EQ(ch().Profile().maxSpeed, 1.2e6);
    EXPECT_EQ(ch().lookAheadFlag.load(), 0u);
    EXPECT_EQ(ch().resetFlag.load(), 0u);
    EXPECT_EQ(ch().pushedRecords.load(), 0u);
    EXPECT_EQ(ch().acceptingNodes.load(), 0u);
    EXPECT_EQ(ch().runFlag.load(), 0u);
    // The end command went out with the run's next number; with the run
    // over, the numbering is back at 0.
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].words[1], 12u);
    EXPECT_EQ(ch().commandSeq, 0u);
}

// One failed send is enough to hold the end command: the executor reaches idle at once, but the
// work status stays running until a poll pass resends the command.
TEST_F(ExecutorTest, IdleIsPublishedOnlyAfterTheEndCommandHasGoneOut) {
    restart();
    ch().command.store(kCmdStopNow);
    // Only the next channel command fails, so the resend in the poll pass succeeds.
    fail_channel_commands(1);
    step();
    // The end command is held for its resend: the run is not over yet, and a
    // start is refused.
    EXPECT_EQ(ch().executorState, kStateIdle);
    EXPECT_EQ(ch().workStatus.load(), kWorkRunning);
    // A return of 0 is the refusal.
    EXPECT_EQ(McChannelPrepareStart(0), 0);
    McPollPass();
    const auto commands = sent();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].words[0], kEndCommand);
    EXPECT_EQ(ch().workStatus.load(), kWorkIdle);
    // A new start now runs undisturbed.
    start();
    McPollPass();
    EXPECT_EQ(ch().executorState, kStateFetch);
    EXPECT_EQ(ch().command.load(), kCmdRun);
    // Still one command: the start does not repeat the end command already delivered.
    EXPECT_EQ(sent().size(), 1u);
}

// A holder thread takes the assignment mutex and keeps it. The executor must not block on it but
// stay in the stop state, trying again on each pass. It must finish the stop in the first pass
// after the release, with a single link reset.
TEST_F(ExecutorTest, ForcedStopWaitsForTheAssignmentMutexEveryPass) {
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        // An infinite wait: the thread gives up only if the mutex cannot be obtained at all.
        if (platform::wait_mutex(g_hAssignMutex.load(), platform::kInfinite) != platform::WaitResult::obtained) return;
        held = true;
        while (!release) std::this_thread::yield();
        platform::release_mutex(g_hAssignMutex.load());
    });
    while (!held) std::this_thread::yield();
    restart();
    ch().endFlag = 1;
    ch().endLatch = 1;
    for (int pass = 0; pass < 3; ++pass) {
        step();
        EXPECT_EQ(ch().executorState, kStateStop);
        EXPECT_EQ(ch().workStatus.load(), kWorkRunning);
        // The latch stays at 1 while the stop waits, so the axis end is not marked handled early.
        EXPECT_EQ(ch().endLatch, 1u);
    }
    release = true;
    holder.join();
    step();
    EXPECT_EQ(ch().executorState, kStateIdle);
    EXPECT_EQ(ch().endLatch, 2u);
    EXPECT_EQ(resets().size(), 1u);
}

// ---------------------------------------------------------------- fetch and pause

struct FetchRow {
    // Each row gives the carried speed and stop threshold, the command, whether a node is queued,
    // and the executor state and work status expected after one fetch step.
    const char *name;
    double carried;
    double threshold;
    std::uint32_t command;
    bool node;
    std::uint32_t state;
    std::uint32_t work;
};

// A stop or pause waits while the carried speed is above the threshold, and the fetch dispatches
// the node instead. With the speed at the threshold, or within rounding of it, the request is
// taken. An empty pool leaves no boundary to wait for, so a stop is taken even at 500. In every
// row the node leaves the pool.
TEST_F(ExecutorTest, StopAndPauseAreHonouredAtANodeBoundaryOnceThePathHasSlowedDown) {
    const FetchRow rows[] = {
        {"stop at rest", 0.0, 20.0, kCmdStopAtBoundary, true, kStateStop, kWorkRunning},
        {"pause at rest", 20.0, 20.0, kCmdPause, true, kStatePaused, kWorkPaused},
        {"run", 0.0, 20.0, kCmdRun, true, kStateDispatch, kWorkRunning},
        {"stop while fast", 20.5, 20.0, kCmdStopAtBoundary, true, kStateDispatch, kWorkRunning},
        {"pause while fast", 20.5, 20.0, kCmdPause, true, kStateDispatch, kWorkRunning},
        // Equal to the threshold but for rounding counts as slowed down.
        {"stop one ulp above", std::nextafter(20.0, 21.0), 20.0, kCmdStopAtBoundary, true, kStateStop, kWorkRunning},
        {"stop, pool empty", 500.0, 20.0, kCmdStopAtBoundary, false, kStateStop, kWorkRunning},
        {"run, pool empty", 0.0, 20.0, kCmdRun, false, kStateFetch, kWorkRunning},
    };
    for (const FetchRow &row : rows) {
        SCOPED_TRACE(row.name);
        restart();
        if (row.node) {
            ASSERT_TRUE(push(Record(0, 1)));
        }
        ch().carriedSpeed.store(row.carried);
        ch().stopThresholdSpeed = row.threshold;
        ch().command.store(row.command);
        McPlannedNode out{};
        // The fetch state never hands out a planned node, so the return is 0 in every row.
        EXPECT_EQ(McChannelExecutorStep(ch(), out), 0);
        EXPECT_EQ(ch().executorState, row.state);
        EXPECT_EQ(ch().workStatus.load(), row.work);
        EXPECT_EQ(ch().pool.count, 0u);
    }
}

// A pause taken at a boundary keeps the fetched node. Further steps stay paused, and a run command
// resumes straight into the dispatch of that node, which comes out as kind 1 with its word 2. A
// stop requested while paused leads to the stop state, and the next step completes it.
TEST_F(ExecutorTest, PausedChannelResumesWithItsNodeOrStops) {
    restart();
    ASSERT_TRUE(push(Record(0, 5).word(2, 9)));
    ch().command.store(kCmdPause);
    step();
    ASSERT_EQ(ch().executorState, kStatePaused);
    step();
    EXPECT_EQ(ch().executorState, kStatePaused);
    ch().command.store(kCmdRun);
    step();
    EXPECT_EQ(ch().executorState, kStateDispatch);
    EXPECT_EQ(ch().workStatus.load(), kWorkRunning);
    McPlannedNode out{};
    step(&out);
    EXPECT_EQ(out.words[planned::kKind], 1u);
    EXPECT_EQ(out.words[2], 9u);

    restart();
    ASSERT_TRUE(push(Record(0, 5)));
    ch().command.store(kCmdPause);
    step();
    ch().command.store(kCmdStopAtBoundary);
    step();
    EXPECT_EQ(ch().executorState, kStateStop);
    step();
    EXPECT_EQ(ch().workStatus.load(), kWorkIdle);
}

// ---------------------------------------------------------------- waits

struct ConditionRow {
    // Source picks the image: the rows use 0 to 2 for bits and 3 and 7 for words. Index picks the
    // bit or word, value is what is wanted, mode is the comparison for words, and holds says
    // whether one evaluation ends the wait.
    const char *name;
    std::uint32_t source, index, value;
    std::int32_t mode;
    std::function<void()> image;
    bool holds;
};

TEST_F(ExecutorTest, ConditionWaitEndsWhenItsImageConditionHolds) {
    // Bit index 13 is bit 5 of element 1 of its source's image, since bits are packed eight per
    // element. For words, compared as image against value: mode -2 passes at 5 ≥ 5, -1 fails at 5
    // > 5, 0 tests equality (signed -3 matches), 1 passes at 4 < 5, 2 fails at 6 ≤ 5, and mode 3
    // never holds. Word index 1000 lies beyond the word image and never holds.
    const ConditionRow rows[] = {
        {"bit set", 1, 13, 1, 0, [] { g_WaitBitImage[1][1] = 1u << 5; }, true},
        {"bit clear wanted", 2, 1599, 0, 0, [] {}, true},
        {"bit not set", 0, 13, 1, 0, [] {}, false},
        {"word at least", 3, 999, 5, -2, [] { g_WaitWordImage[999] = 5; }, true},
        {"word above", 3, 10, 5, -1, [] { g_WaitWordImage[10] = 5; }, false},
        {"word equal", 7, 10, static_cast<std::uint32_t>(-3), 0, [] { g_WaitWordImage[10] = -3; }, true},
        {"word below", 3, 10, 5, 1, [] { g_WaitWordImage[10] = 4; }, true},
        {"word at most", 3, 10, 5, 2, [] { g_WaitWordImage[10] = 6; }, false},
        {"unknown mode", 3, 10, 0, 3, [] {}, false},
        {"word beyond the image", 3, 1000, 0, 0, [] {}, false},
    };
    for (const ConditionRow &row : rows) {
        SCOPED_TRACE(row.name);
        // The images are cleared so each row's bits and words come only from its own setup.
        std::memset(g_WaitBitImage, 0, sizeof g_WaitBitImage);
        std::memset(g_WaitWordImage, 0, sizeof g_WaitWordImage);
        row.image();
        restart();
        // Words 2 to 5 carry source, index, value and mode; the first step after take dispatches
        // into the wait, and the second evaluates it.
        take(Record(6, 1).word(2, row.source).word(3, row.index).word(4, row.value).word(5, static_cast<std::uint32_t>(row.mode)));
        step();
        ASSERT_EQ(ch().executorState, kStateConditionWait);
        // Counted from here so that only the evaluating step's refresh is measured.
        const std::size_t refreshes = sync_requests(kRefresh).size();
        step();
        EXPECT_EQ(ch().executorState, row.holds ? kStateFetch : kStateConditionWait);
        // The image is refreshed before each evaluation, never for a word
        // beyond it.
        EXPECT_EQ(sync_requests(kRefresh).size() - refreshes, row.source >= 3 && row.index >= 1000 ? 0u : 1u);
    }
}

// A time-out case: the seconds written to record word 6, the board ticks after the start at tick
// 1000 when the wait expires, and the output number and level written to words 8 and 9.
struct TimeoutRow {
    const char *name;
    double seconds;
    std::uint32_t ticksToExpiry;  // 0: expires at the first test; ~0: never
    std::int32_t output;
    std::uint32_t outputOn;
};

// The board tick is set to 1000 before the dispatch, and the time-out counts from there at 1000
// ticks per second: 0.25 s expires at tick 1250 and not at 1249, and 0.01 s expires at 1010. A
// negative time-out expires at the first test, and zero never does. An expired wait goes to the
// stop state, and the following step goes to idle.
TEST_F(ExecutorTest, ConditionWaitRunsOutByBoardCyclesAndSetsItsOutput) {
    const TimeoutRow rows[] = {
        {"no time-out", 0.0, 0xFFFFFFFFu, 3, 1},
        {"negative", -1.0, 0, 4, 0},
        {"a quarter second", 0.25, 250, 5, 2},
        {"no output", 0.01, 10, -1, 1},
    };
    for (const TimeoutRow &row : rows) {
        SCOPED_TRACE(row.name);
        set_tick(1000);
        restart();
        // A condition on bit 0 of source 0 that stays unmet here, so only the time-out can end the
        // wait.
        take(Record(6, 1).word(2, 0).word(3, 0).word(4, 1).f64(6, row.seconds).word(8, static_cast<std::uint32_t>(row.output)).word(9, row.outputOn));
        step();
        ASSERT_EQ(ch().executorState, kStateConditionWait);
        const std::size_t outputs = sync_requests(kWaitExpiredOutput).size();
        if (row.ticksToExpiry != 0) {
            // For the never case, the tick jumps 100000000 ahead, and still waiting is all that is
            // checked.
            set_tick(1000 + (row.ticksToExpiry == 0xFFFFFFFFu ? 100000000u : row.ticksToExpiry - 1));
            step();
            EXPECT_EQ(ch().executorState, kStateConditionWait);
            if (row.ticksToExpiry == 0xFFFFFFFFu) continue;
            set_tick(1000 + row.ticksToExpiry);
        }
        step();
        EXPECT_EQ(ch().executorState, kStateStop);
        const auto requests = sync_requests(kWaitExpiredOutput);
        // An output of -1 sends nothing; otherwise one request names the output and its level,
        // with any non-zero level sent as 1, as the row with level 2 shows.
        ASSERT_EQ(requests.size() - outputs, row.output >= 0 ? 1u : 0u);
        if (row.output >= 0) {
            EXPECT_EQ(requests.back(), (std::vector<std::uint32_t>{kWaitExpiredOutput, 0,
                                                                   static_cast<std::uint32_t>(row.output),
                                                                   row.outputOn != 0 ? 1u : 0u}));
        }
        step();
        EXPECT_EQ(ch().executorState, kStateIdle);
    }
}

// A paused channel leaves its condition wait alone: no refresh and no evaluation, even with the
// bit now set, and the work status reads paused. A run command lets the next step evaluate the
// condition and leave the wait. A stop request also ends a condition wait.
TEST_F(ExecutorTest, ConditionWaitIsNotEvaluatedWhilePausedAndStopsOnRequest) {
    restart();
    take(Record(6, 1).word(2, 0).word(3, 0).word(4, 1));
    step();
    ch().command.store(kCmdPause);
    const std::size_t refreshes = sync_requests(kRefresh).size();
    g_WaitBitImage[0][0] = 1;
    step();
    EXPECT_EQ(ch().workStatus.load(), kWorkPaused);
    EXPECT_EQ(ch().executorState, kStateConditionWait);
    EXPECT_EQ(sync_requests(kRefresh).size(), refreshes);
    ch().command.store(kCmdRun);
    step();
    EXPECT_EQ(ch().workStatus.load(), kWorkRunning);
    EXPECT_EQ(ch().executorState, kStateFetch);

    // The bit is cleared so the second wait cannot end on its own before the stop.
    g_WaitBitImage[0][0] = 0;
    take(Record(6, 2).word(2, 0).word(3, 0).word(4, 1));
    step();
    ch().command.store(kCmdStopAtBoundary);
    step();
    EXPECT_EQ(ch().executorState, kStateStop);
}

// Word 2 of a kind-7 record picks the action. Value 1 publishes word 3 as this channel's mark, and
// value 2 waits for the channel in word 4 to show the mark value in word 3, with an optional
// time-out in seconds at word 6.
TEST_F(ExecutorTest, MarkWaitEndsOnTheWatchedMarkItsTimeOutOrAStop) {
    // Its own mark, already at the value: at once.
    restart();
    take(Record(7, 1).word(2, 1).word(3, 6));
    step();
    take(Record(7, 2).word(2, 2).word(3, 6).word(4, 0));
    step();
    ASSERT_EQ(ch().executorState, kStateMarkWait);
    step();
    EXPECT_EQ(ch().executorState, kStateFetch);

    // Another channel's mark; pause does not touch the wait.
    set_tick(50);
    take(Record(7, 3).word(2, 2).word(3, 11).word(4, 3).f64(6, 0.1));
    step();
    // Unlike the condition wait, the pause neither holds the mark wait nor shows as paused.
    ch().command.store(kCmdPause);
    step();
    EXPECT_EQ(ch().executorState, kStateMarkWait);
    EXPECT_EQ(ch().workStatus.load(), kWorkRunning);
    g_Channels[3].markValue.store(11);
    step();
    EXPECT_EQ(ch().executorState, kStateFetch);

    // Runs out after 100 board cycles.
    restart();
    set_tick(50);
    take(Record(7, 4).word(2, 2).word(3, 12).word(4, 3).f64(6, 0.1));
    step();
    // Tick 149 is the last before the 100 ticks from tick 50 are up.
    set_tick(149);
    step();
    EXPECT_EQ(ch().executorState, kStateMarkWait);
    set_tick(150);
    step();
    EXPECT_EQ(ch().executorState, kStateStop);

    restart();
    // There is no time-out here, so only the stop request ends the wait.
    take(Record(7, 5).word(2, 2).word(3, 12).word(4, 3));
    step();
    ch().command.store(kCmdStopAtBoundary);
    step();
    EXPECT_EQ(ch().executorState, kStateStop);
}

// Axis status registers lie 15 apart from 8740, and with bit 31 of axis 3's register set, the axis
// counts as busy. The wait does not read the axes for the first 999 passes, reads them at the
// thousandth, and reads them again on the next pass. It then leaves with axisWaitCounter back at 0
// for the next wait.
TEST_F(ExecutorTest, AxisWaitReadsTheAxesAfterAThousandPassesUntilTheyAreIdle) {
    const std::uint32_t statusOfAxis3 = 8740 + 15 * 3;
    set_register(statusOfAxis3, 0x80000000u);
    restart();
    take(Record(12, 1).word(2, 3).f64(4, 2.0));
    step();
    ASSERT_EQ(ch().executorState, kStateAxisWait);
    for (int pass = 1; pass < 1000; ++pass) step();
    EXPECT_EQ(ch().executorState, kStateAxisWait);
    step();  // the 1000th: busy
    EXPECT_EQ(ch().executorState, kStateAxisWait);
    set_register(statusOfAxis3, 0);
    step();
    EXPECT_EQ(ch().executorState, kStateFetch);
    EXPECT_EQ(ch().axisWaitCounter, 0);

    // A stop before the thousandth pass ends the wait.
    take(Record(12, 2).word(2, 3).f64(4, 2.0));
    step();
    ch().command.store(kCmdStopAtBoundary);
    step();
    EXPECT_EQ(ch().executorState, kStateStop);

    // A multi-axis command of no axes: kind 27 with count 0, then the wait.
    restart();
    clear_sent();
    // Record kind 34 with no words set has a count of 0: the kind-27 command still goes out with
    // zero operands, and the wait ends at the thousandth pass because no axis reads as busy.
    take(Record(34, 3));
    step();
    ASSERT_EQ(ch().executorState, kStateAxisWait);
    const auto commands = sent();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].words, (std::vector<std::uint32_t>{0x50240001, 0, 0}));
    for (int pass = 1; pass < 1000; ++pass) step();
    EXPECT_EQ(ch().executorState, kStateAxisWait);
    step();
    EXPECT_EQ(ch().executorState, kStateFetch);
}

// ---------------------------------------------------------------- segments

TEST_F(ExecutorTest, LineIsPlannedStepByStepAndTheEndNodeStopsTheChannel) {
    // A line with targets 1.0 on axis 0 and 0.5 on axis 1 is stepped out until the end node stops
    // the channel; the steps must move exactly CountOf of each distance, 100000 and 50000 counts.
    restart();
    ASSERT_TRUE(push(Line(false, {{0, 1.0}, {1, 0.5}}, 100.0, 2, 0)));
    ASSERT_TRUE(push(Record(5, 1)));
    // At most 5000 steps, so a planner that never finishes fails the assert rather than hanging.
    for (int i = 0; i < 5000 && ch().workStatus.load() != kWorkIdle; ++i) step();
    ASSERT_EQ(ch().workStatus.load(), kWorkIdle);
    const auto commands = sent();
    ASSERT_GE(commands.size(), 3u);
    std::int64_t moved[2] = {};
    // Every command but the last is a path step of six words.
    for (std::size_t i = 0; i + 1 < commands.size(); ++i) {
        const auto &words = commands[i].words;
        ASSERT_EQ(words.size(), 6u);
        EXPECT_EQ(words[0], 0x500b0001u);
        EXPECT_EQ(words[1], i);     // gapless sequence numbers
        EXPECT_EQ(words[2], 1u);    // group 2, less one
        const bool last = (words[3] & planned::kLastStepBit) != 0;
        EXPECT_EQ(last, i + 2 == commands.size());
        // Per-step moves are signed 32-bit deltas, and their sums must match the totals exactly,
        // so no count is lost to rounding.
        moved[0] += static_cast<std::int32_t>(words[4]);
        moved[1] += static_cast<std::int32_t>(words[5]);
    }
    EXPECT_EQ(moved[0], 100000);
    EXPECT_EQ(moved[1], 50000);
    EXPECT_EQ(commands.back().words[0], kEndCommand);
    // The end command continues the step numbering with the next number.
    EXPECT_EQ(commands.back().words[1], commands.size() - 1);
}

// ---------------------------------------------------------------- board events and axis ends

class ExecutorPollTest : public ExecutorTest {
public:
    // Register indices these tests write to: the board event register and the queue level
    // register.
    static constexpr std::uint32_t kEventRegister = 498;
    static constexpr std::uint32_t kQueueLevel = 500;
    // A queue level the tests treat as full; while it stands, the poll does not stop the executor.
    static constexpr std::uint32_t kFull = 3600u << 16;
    // The event's sequence goes in bits 16 and up, beside fixed bits the tests always set.
    void post_event(std::uint32_t sequence) { set_register(kEventRegister, 2u | (sequence << 16) | (1u << 24)); }
    // The acknowledged sequence is read back from bits 8 to 15.
    std::uint32_t acknowledged() { return (get_register(kEventRegister) >> 8) & 0xFFu; }
};

// An event seen while the queue is full is recorded as handshake 1 but not acted on. The stop
// comes in the first pass with room, resets link 2 once and marks the event handled as 2. The pass
// after that writes the acknowledgement back and clears the handshake.
TEST_F(ExecutorPollTest, EventSeenWhileTheQueueIsFullStopsTheChannelOnceThereIsRoom) {
    restart();
    McPollPass();  // the first poll acknowledges what stands there
    post_event(1);
    set_register(kQueueLevel, kFull);
    McPollPass();
    EXPECT_EQ(ch().handshake.state, 1u);
    McPollPass();
    EXPECT_EQ(ch().executorState, kStateFetch);
    set_register(kQueueLevel, 0);
    McPollPass();
    EXPECT_EQ(ch().executorState, kStateIdle);
    EXPECT_EQ(ch().workStatus.load(), kWorkIdle);
    EXPECT_EQ(ch().handshake.state, 2u);
    EXPECT_EQ(resets(), (std::vector<int>{2}));
    McPollPass();
    EXPECT_EQ(ch().handshake.state, 0u);
    EXPECT_EQ(acknowledged(), 1u);
}

// On an idle channel, the executor marks the event handled in the same pass. A start after an
// event reported under a full queue marks it handled at once rather than stopping the new run, so
// the acknowledgement still goes out and no reset happens.
TEST_F(ExecutorPollTest, EventOnAnIdleChannelIsAcknowledgedAndAStartKeepsADueAcknowledgement) {
    McPollPass();
    post_event(1);
    McPollPass();  // the idle executor marks it handled in the same pass
    EXPECT_EQ(ch().handshake.state, 2u);
    McPollPass();
    EXPECT_EQ(ch().handshake.state, 0u);
    EXPECT_EQ(acknowledged(), 1u);

    // Reported while the queue is full, then a start: still acknowledged,
    // and the new run goes on.
    post_event(2);
    set_register(kQueueLevel, kFull);
    McPollPass();
    EXPECT_EQ(ch().handshake.state, 1u);
    start();
    EXPECT_EQ(ch().handshake.state, 2u);
    set_register(kQueueLevel, 0);
    McPollPass();
    EXPECT_EQ(ch().handshake.state, 0u);
    EXPECT_EQ(acknowledged(), 2u);
    EXPECT_EQ(ch().executorState, kStateFetch);
    EXPECT_TRUE(resets().empty());
}

// Bit 27 in the register at 8744 + 15 × axis reports an axis end for axis 1, which channel 0 owns.
// The latch goes to 1 under a full queue, and once there is room, the stop frees the axis and
// raises the latch to 2.
TEST_F(ExecutorPollTest, AxisEndSeenWhileTheQueueIsFullStopsTheChannelOnceThereIsRoom) {
    g_AxisRecords[1].inChannel.store(1);
    g_AxisRecords[1].ownerChannel.store(0);
    restart();
    set_register(8744 + 15 * 1, 1u << 27);
    set_register(kQueueLevel, kFull);
    McPollPass();
    EXPECT_EQ(ch().endLatch, 1u);
    McPollPass();
    EXPECT_EQ(ch().executorState, kStateFetch);
    set_register(kQueueLevel, 0);
    McPollPass();
    EXPECT_EQ(ch().executorState, kStateIdle);
    EXPECT_EQ(ch().endLatch, 2u);
    EXPECT_EQ(resets(), (std::vector<int>{2}));
    EXPECT_EQ(g_AxisRecords[1].ownerChannel.load(), kNoChannel);
}

// ---------------------------------------------------------------- nothing reaches the board

class StalledRunTest : public ExecutorPollTest {
protected:
    // First word of a path step command, as the segment test checks.
    static constexpr std::uint32_t kPathStep = 0x500b0001;
    // A run of channel 0 in the middle of a long line on axis 0 (owned by
    // the channel), with its first steps on the board.
    void run_a_line() {
        // A default profile and axis 0 owned by channel 0 come before a line of 50.0 at speed 100;
        // ten polls are enough for the executor to be planning with steps already sent.
        restart();
        ch().SetProfile(McChannelProfile{});
        g_AxisRecords[0].inChannel.store(1);
        g_AxisRecords[0].ownerChannel.store(0);
        ASSERT_TRUE(push(Line(false, Targets{{0, 50.0}}, 100.0)));
        for (int i = 0; i < 10; ++i) McPollPass();
        ASSERT_EQ(ch().executorState, kStatePlanning);
        ASSERT_FALSE(sent().empty());
    }
    // Counts the path steps sent so far, to prove that a stopped run sends no more.
    std::size_t path_steps() {
        std::size_t n = 0;
        for (const SentCommand &c : sent()) n += !c.words.empty() && c.words[0] == kPathStep ? 1 : 0;
        return n;
    }
    // Reports whether any end command has been sent.
    bool end_sent() {
        for (const SentCommand &c : sent()) {
            if (!c.words.empty() && c.words[0] == kEndCommand) return true;
        }
        return false;
    }
};

// With every send failing, the first failing step is held for resend, yet each request must still
// end the run on the host within five passes. Requested stops then hold their end command, keeping
// the work status running until 1000 ms have passed. Board events and axis ends send no end
// command and go idle directly. The failed sends log one line for the whole spell.
TEST_F(StalledRunTest, StopsEventsAndAxisEndsEndTheRunWhileACommandIsHeld) {
    struct Case {
        const char *name;
        std::function<void(StalledRunTest &)> request;
        bool endCommand;  // the stop sends the program's end
    };
    const Case cases[] = {
        {"stop at the next boundary", [](StalledRunTest &t) { t.ch().command.store(kCmdStopAtBoundary); }, true},
        {"stop at once", [](StalledRunTest &t) { t.ch().command.store(kCmdStopNow); }, true},
        {"stop with reset", [](StalledRunTest &t) { t.ch().command.store(kCmdStopReset); }, true},
        {"board event", [](StalledRunTest &t) { t.post_event(t.acknowledged() + 1u); }, false},
        {"axis end", [](StalledRunTest &t) { t.set_register(8744, 1u << 27); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the axis end that an earlier case raised on axis 0.
        set_register(8744, 0);
        McPollPass();  // acknowledges what stands in the event register
        run_a_line();
        // 1000 failing sends outlast every pass in a case.
        fail_channel_commands(1000);  // nothing the board is sent arrives
        motion_test::JournalMark mark;
        McPollPass();
        ASSERT_EQ(ch().heldCommand.held, 1u);
        const std::size_t steps = path_steps();
        c.request(*this);
        for (int i = 0; i < 5; ++i) McPollPass();
        // The run is over on the host: executor idle, axis free, no further step.
        EXPECT_EQ(ch().executorState, kStateIdle);
        EXPECT_EQ(g_AxisRecords[0].ownerChannel.load(), kNoChannel);
        EXPECT_EQ(path_steps(), steps);
        if (c.endCommand) {
            // Its end command is held in turn, for a bounded time.
            EXPECT_EQ(ch().workStatus.load(), kWorkRunning);
            clock().advance_ms(1000);
            McPollPass();
        }
        EXPECT_EQ(ch().workStatus.load(), kWorkIdle);
        // One line for the whole spell of failed sends.
        EXPECT_EQ(mark.find("WDF ChannelCmd return error").size(), 1u);
        // Once sends work again the spell ends with a line, when it left
        // any out (the held end command's repeats).
        fail_channel_commands(0);
        // After kSpellQuietPasses passes with working sends, the spell is over and the held
        // command is gone.
        for (std::uint32_t k = 0; k < kSpellQuietPasses; ++k) McPollPass();
        EXPECT_EQ(mark.find("Poll failures ended").size(), c.endCommand ? 1u : 0u);
        EXPECT_EQ(ch().heldCommand.held, 0u);
        clear_sent();
    }
}

// The end command held after a stop is delivered once sends work again within 900 ms, and the work
// status goes idle.
TEST_F(StalledRunTest, HeldEndCommandThatGoesThroughInTimeReachesTheBoard) {
    run_a_line();
    fail_channel_commands(1000);
    McPollPass();
    ch().command.store(kCmdStopNow);
    McPollPass();
    EXPECT_EQ(ch().executorState, kStateIdle);
    clock().advance_ms(900);
    fail_channel_commands(0);
    McPollPass();
    EXPECT_TRUE(end_sent());
    EXPECT_EQ(ch().workStatus.load(), kWorkIdle);
    // The end takes the number of the step that never arrived: the board
    // sees no gap.
    const auto board = sent();
    for (std::size_t i = 0; i < board.size(); ++i) EXPECT_EQ(board[i].words[1], i) << "command " << i;
}

// With the board lost, both stop calls return -7, yet the channel still ends the run on the host
// in one pass, and the work status follows within about a second of 10 ms polls. However long the
// spell lasts, the log stays at eight lines at most, and the spell counts the lines it left out.
TEST_F(StalledRunTest, StopWithResetOnALostBoardEndsTheRunWithinABoundAndLogsABoundedNumberOfLines) {
    run_a_line();
    motion_test::JournalMark mark;
    lose_board(true);
    // Both board commands fail; the stop with reset stands in the channel.
    EXPECT_EQ(McChStopAltCmd(0), -7);
    EXPECT_EQ(McChResetCmd(0), -7);
    McPollPass();
    EXPECT_EQ(ch().executorState, kStateIdle);
    EXPECT_EQ(g_AxisRecords[0].ownerChannel.load(), kNoChannel);
    std::uint64_t waited = 0;
    // Polls every 10 ms of clock time and gives up at 5000 ms, so the test cannot hang.
    while (ch().workStatus.load() != kWorkIdle && waited < 5000) {
        clock().advance_ms(10);
        waited += 10;
        McPollPass();
    }
    EXPECT_EQ(ch().workStatus.load(), kWorkIdle);
    EXPECT_LE(waited, 1010u);
    // A long spell of failing passes writes a bounded number of lines.
    const std::size_t lines = mark.lines().size();
    // 20000 further failing passes must add no line.
    for (int i = 0; i < 20000; ++i) McPollPass();
    EXPECT_EQ(mark.lines().size(), lines);
    EXPECT_LE(lines, 8u);
    EXPECT_TRUE(McPollSpell().active());
    EXPECT_GT(McPollSpell().left_out(), 20000u);
    // The board comes back: the spell's end is logged once, and the channel
    // runs again.
    lose_board(false);
    // Twice the quiet pass count, so the spell surely ends.
    for (std::uint32_t k = 0; k < 2 * kSpellQuietPasses; ++k) McPollPass();
    EXPECT_EQ(mark.find("Poll failures ended").size(), 1u);
    EXPECT_FALSE(McPollSpell().active());
    clear_sent();
    // A new run after the recovery stops normally, with its end command delivered at once.
    run_a_line();
    ch().command.store(kCmdStopNow);
    McPollPass();
    EXPECT_TRUE(end_sent());
    EXPECT_EQ(ch().workStatus.load(), kWorkIdle);
}

}  // namespace
}  // namespace channel_test
