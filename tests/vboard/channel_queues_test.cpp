// The firmware's path channels: queues, levels, steps over simulated time,
// replies, outputs and the test controls.
#include <cstring>
#include <vector>

#include "connected_board.h"
#include "vboard/channel_queues.h"

namespace vboard_test {
namespace {

// Register index of axis 0's block; each axis's block starts 15 registers further on, so axis 3's
// first 64-bit position is at 8736 + 45 = 8781.
constexpr std::uint32_t kAxisBase = 8736;
// ORed into a step's fourth word above its duration; in the first test the marked step still
// counts in the level and runs like the unmarked one before it.
constexpr std::uint32_t kLastStep = 0x01000000;

// Lays the words out in native byte order, 4 bytes each; memcpy is skipped for an empty list,
// whose data() may be a null pointer, so send(0, {}) yields an empty payload.
std::vector<std::uint8_t> Bytes(const std::vector<std::uint32_t> &words) {
    std::vector<std::uint8_t> bytes(words.size() * 4);
    if (!words.empty()) std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

// Gives the 32-bit two's-complement pattern of a signed delta, e.g. U(-500) is 0xFFFFFE0C, so
// negative values fit the word list.
std::uint32_t U(std::int32_t v) { return static_cast<std::uint32_t>(v); }

class ChannelQueuesTest : public ConnectedBoardTest {
protected:
    // Returns early when the base fixture failed fatally, leaving queues_ null; gtest then skips
    // the test body, so queues() is never reached.
    void SetUp() override {
        ConnectedBoardTest::SetUp();
        if (HasFatalFailure()) return;
        queues_ = std::make_unique<vboard::ChannelQueues>(board());
    }
    // Destroys the queues before the base teardown, so they go while the board they were built on
    // still exists.
    void TearDown() override {
        queues_.reset();
        ConnectedBoardTest::TearDown();
    }
    vboard::ChannelQueues &queues() { return *queues_; }

    // Channel n goes to channel_request_code(n + 2), so channel 0 uses code 2 and channel 3 code
    // 5; the reply may be up to 512 bytes.
    Reply send(std::uint32_t channel, const std::vector<std::uint32_t> &words) {
        return client().request(vboard::channel_request_code(static_cast<int>(channel + 2)), Bytes(words), 512);
    }
    // A synchronous channel command: {word, 0, 0, 0, channel}; the reply.
    Reply sync(std::uint32_t word, std::uint32_t channel) {
        return client().request(vboard::kReqSyncImmediate, Bytes({word, 0, 0, 0, channel}), 512);
    }
    // The queue level sits in the high 16 bits of register 500 + 2 × channel, e.g. register 502
    // for channel 1.
    std::uint32_t level(std::uint32_t channel) { return board().get_register(500 + 2 * channel) >> 16; }
    // The idle flag is bit 0 of one register per channel 0..3, looked up in regs.
    bool idle(std::uint32_t channel) {
        const std::uint32_t regs[] = {0x3C, 0x94, 0x9C, 0xA4};
        return (board().get_register(regs[channel]) & 1) != 0;
    }
    // Reads the first 64-bit position of the axis's block and makes it signed, so counts such as
    // -18 compare as written.
    std::int64_t position(std::uint32_t axis) {
        return static_cast<std::int64_t>(board().get_register64(kAxisBase + 15 * axis));
    }

private:
    std::unique_ptr<vboard::ChannelQueues> queues_;
};

// Two steps of 1000 each on axis 4 run one per cycle: the level goes 2, 1, 0, the idle bit clears
// while anything is queued, channel 0 stays idle throughout, and the axis ends at 10 + 20 = 30.
TEST_F(ChannelQueuesTest, QueuedCommandsShowInTheLevelAndTheIdleBit) {
    EXPECT_TRUE(idle(1));
    EXPECT_EQ(level(1), 0u);
    ASSERT_EQ(send(1, {0x500a0001, 0, 4, 1000, 10}).status, 0);
    ASSERT_EQ(send(1, {0x500a0001, 1, 4, 1000 | kLastStep, 20}).status, 0);
    EXPECT_EQ(level(1), 2u);
    EXPECT_FALSE(idle(1));
    EXPECT_TRUE(idle(0));
    board().advance(1);
    EXPECT_EQ(level(1), 1u);
    board().advance(1);
    EXPECT_EQ(level(1), 0u);
    EXPECT_TRUE(idle(1));
    EXPECT_EQ(position(4), 30);
}

// Both positions start at 1000; the 2500-long step leaves them alone after two cycles (2000 <
// 2500) and applies its -500 in the third, giving 500; the velocity is -500 × 1 000 000 / 2500 =
// -200000.
TEST_F(ChannelQueuesTest, StepRunsForItsDurationThenMovesItsAxisOnBothPositionsWithAVelocity) {
    board().set_register64(kAxisBase + 15 * 3, 1000);
    board().set_register64(kAxisBase + 15 * 3 + 2, 1000);
    ASSERT_EQ(send(0, {0x500a0001, 0, 3, 2500, U(-500)}).status, 0);
    board().advance(2);
    EXPECT_EQ(position(3), 1000);
    board().advance(1);
    EXPECT_EQ(position(3), 500);
    EXPECT_EQ(static_cast<std::int64_t>(board().get_register64(kAxisBase + 15 * 3 + 2)), 500);
    EXPECT_EQ(static_cast<std::int64_t>(board().get_register64(kAxisBase + 15 * 3 + 6)), -200000);
    board().advance(1);  // nothing left: the axis stands
    EXPECT_EQ(board().get_register64(kAxisBase + 15 * 3 + 6), 0u);
}

// Four steps of 250 add up to one cycle's 1000, so one advance runs all four and moves axis 0 by 4
// × 1.
TEST_F(ChannelQueuesTest, ShortStepsRunSeveralInOneCycle) {
    for (std::uint32_t i = 0; i < 4; ++i) ASSERT_EQ(send(0, {0x500a0001, i, 0, 250, 1}).status, 0);
    board().advance(1);
    EXPECT_EQ(position(0), 4);
    EXPECT_EQ(queues().executed(0), 4u);
}

// The definition and the steps carry the group less one, as the later step with 9 finds the axes
// set for group 10. Traced: the first step gives members 5, 1, 7 their 10, -20, 30, the second
// adds 1, 2, 3 and brings axis 9 to 99, and the third brings axes 11 and 12 to 5 and 6.
TEST_F(ChannelQueuesTest, GroupStepsMoveTheMembersTheGroupDefinitionNamed) {
    // {0x20160001, 0, 0, 0, group - 1, count, indices}
    client().request(vboard::kReqSyncImmediate, Bytes({0x20160001, 0, 0, 0, 2, 3, 5, 1, 7}), 512);
    ASSERT_EQ(send(2, {0x500b0001, 0, 2, 1000, 10, U(-20), 30}).status, 0);
    ASSERT_EQ(send(2, {0x50250001, 1, 2, 1000, 9, 99, 1, 2, 3}).status, 0);
    ASSERT_EQ(send(2, {0x50200001, 2, 2, 1000, 11, 12, 5, 6}).status, 0);
    board().advance(3);
    EXPECT_EQ(position(5), 11);
    EXPECT_EQ(position(1), -18);
    EXPECT_EQ(position(7), 33);
    EXPECT_EQ(position(9), 99);
    EXPECT_EQ(position(11), 5);
    EXPECT_EQ(position(12), 6);
    EXPECT_EQ(queues().bad_commands(), 0u);

    // An unknown group moves nothing and is counted.
    ASSERT_EQ(send(2, {0x500b0001, 3, 9, 1000, 10, 10}).status, 0);
    board().advance(1);
    EXPECT_EQ(queues().bad_commands(), 1u);
    // Defines group 10 directly; the step's 9 then names it and moves axis 20 by 10.
    queues().set_group_axes(10, {20, 21});
    ASSERT_EQ(send(2, {0x500b0001, 4, 9, 1000, 10, 10}).status, 0);
    board().advance(1);
    EXPECT_EQ(position(20), 10);
}

// Byte 16 of each reply holds the result word and byte 20 the queued flag of 0x50170001. Sequences
// 0..2 take one cycle each: after two cycles the three query words report 1, after the third they
// report 2 and the flag drops to 0.
TEST_F(ChannelQueuesTest, RepliesGiveTheLastExecutedSequenceAndWhetherCommandsAreQueued) {
    for (std::uint32_t word : {0x50020001u, 0x50040001u, 0x50050001u}) {
        EXPECT_EQ(word_at(sync(word, 3).output, 16), 0u);
    }
    ASSERT_EQ(send(3, {0x500a0001, 0, 1, 1000, 1}).status, 0);
    ASSERT_EQ(send(3, {0x500a0001, 1, 1, 1000, 1}).status, 0);
    ASSERT_EQ(send(3, {0x500a0001, 2, 1, 1000, 1}).status, 0);
    Reply status = sync(0x50170001, 3);
    EXPECT_EQ(word_at(status.output, 16), 0u);
    EXPECT_EQ(word_at(status.output, 20), 1u);
    board().advance(2);
    for (std::uint32_t word : {0x50020001u, 0x50040001u, 0x50050001u}) {
        EXPECT_EQ(word_at(sync(word, 3).output, 16), 1u);
    }
    board().advance(1);
    EXPECT_EQ(word_at(sync(0x50170001, 3).output, 20), 0u);
    EXPECT_EQ(word_at(sync(0x50020001, 3).output, 16), 2u);
    // A channel beyond 3 is no channel.
    EXPECT_NE(word_at(sync(0x50020001, 4).output, 16), 0u);
}

TEST_F(ChannelQueuesTest, ResetAndStopWithResetEmptyTheQueue) {
    // The reset answers with the sequence reached before it; the stop with
    // reset accepts with 0, whatever ran before it.
    const struct {
        std::uint32_t word;
        std::uint32_t result;
    } cases[] = {{0x50060001u, 7u}, {0x50030001u, 0u}};
    // Each pass runs sequence 7 for one cycle, queues 8 and 9, then empties the queue; only 7 ever
    // runs, once per pass, so axis 1 ends at 1 + 1 = 2.
    for (const auto &c : cases) {
        ASSERT_EQ(send(0, {0x500a0001, 7, 1, 1000, 1}).status, 0);
        board().advance(1);
        ASSERT_EQ(send(0, {0x500a0001, 8, 1, 1000, 1}).status, 0);
        ASSERT_EQ(send(0, {0x500a0001, 9, 1, 1000, 1}).status, 0);
        EXPECT_EQ(word_at(sync(c.word, 0).output, 16), c.result) << std::hex << c.word;
        EXPECT_EQ(level(0), 0u);
        EXPECT_TRUE(idle(0));
        EXPECT_EQ(queues().queued(0), 0u);
    }
    EXPECT_EQ(position(1), 2);
    // Accepted on an empty channel too; refused with a negative code for no channel.
    EXPECT_EQ(word_at(sync(0x50030001, 0).output, 16), 0u);
    EXPECT_LT(static_cast<std::int32_t>(word_at(sync(0x50030001, 4).output, 16)), 0);
}

// While held the level reads 4096 and five cycles run nothing; released, the real level 1 shows
// again and the step runs in the next cycle.
TEST_F(ChannelQueuesTest, HeldQueueReadsFullAndRunsNothing) {
    ASSERT_EQ(send(1, {0x500a0001, 0, 2, 1000, 5}).status, 0);
    queues().hold_full(1, true);
    EXPECT_EQ(level(1), 4096u);
    board().advance(5);
    EXPECT_EQ(position(2), 0);
    queues().hold_full(1, false);
    EXPECT_EQ(level(1), 1u);
    board().advance(1);
    EXPECT_EQ(position(2), 5);
}

// fail_commands(2, 1) refuses one command on channel 2; the refused one is not queued, and the
// identical command after it is.
TEST_F(ChannelQueuesTest, FailedCommandIsNotQueued) {
    queues().fail_commands(2, 1);
    EXPECT_NE(send(2, {0x500a0001, 0, 2, 1000, 5}).status, 0);
    EXPECT_EQ(queues().queued(2), 0u);
    EXPECT_EQ(send(2, {0x500a0001, 0, 2, 1000, 5}).status, 0);
    EXPECT_EQ(queues().queued(2), 1u);
}

// 128 words are 512 bytes and accepted, 129 words are 516 and refused; the empty and the 128-word
// payloads are both queued and both run in the first cycle.
TEST_F(ChannelQueuesTest, EveryLengthUpToFiveHundredTwelveIsKept) {
    EXPECT_EQ(send(0, {}).status, 0);
    EXPECT_EQ(send(0, std::vector<std::uint32_t>(128, 0)).status, 0);
    EXPECT_NE(send(0, std::vector<std::uint32_t>(129, 0)).status, 0);
    EXPECT_EQ(queues().queued(0), 2u);
    board().advance(1);
    EXPECT_EQ(queues().executed(0), 2u);
}

// After the post, register 523 holds 2 in byte 0, 0 in byte 1 and 1 in byte 3; a second post is
// refused until byte 2 is copied into byte 1, and the next post changes byte 2. A post for channel
// 0 leaves 2 in the low byte of register 498.
TEST_F(ChannelQueuesTest, ChannelEventIsPostedOnlyAfterTheLastOneWasAcknowledged) {
    EXPECT_TRUE(queues().post_event(2));
    const std::uint32_t v = board().get_register(523);
    EXPECT_EQ(v & 0xFF, 2u);
    EXPECT_EQ((v >> 8) & 0xFF, 0u);
    EXPECT_EQ(v >> 24, 1u);
    EXPECT_FALSE(queues().post_event(2));
    // The host acknowledges: byte 1 := byte 2.
    board().set_register(523, (v & ~0xFF00u) | (((v >> 16) & 0xFF) << 8));
    EXPECT_TRUE(queues().post_event(2));
    EXPECT_NE((board().get_register(523) >> 16) & 0xFF, (v >> 16) & 0xFF);
    EXPECT_TRUE(queues().post_event(0));
    EXPECT_EQ(board().get_register(498) & 0xFF, 2u);
}

// The end bit is bit 27 of register 8744 + 15 × axis, which is kAxisBase + 8 in the axis's block;
// setting and clearing it keeps the other bits, here 0x10.
TEST_F(ChannelQueuesTest, AxisEndBitIsSetAndCleared) {
    board().set_register(8744 + 15 * 6, 0x10);
    queues().set_axis_end(6, true);
    EXPECT_EQ(board().get_register(8744 + 15 * 6), 0x10u | (1u << 27));
    queues().set_axis_end(6, false);
    EXPECT_EQ(board().get_register(8744 + 15 * 6), 0x10u);
}

// packed puts 3 at bit 24, 17 at bit 16 and 0x1234 at bit 0, which the hook sees as slave, object
// and value. The first cycle hands the three outputs to the hook and ends the program; the timed
// output is cleared, with value 0, three cycles later to match its hold of 3, and outputs() lists
// all four.
TEST_F(ChannelQueuesTest, OutputsReachTheHookAndATimedOutputIsClearedAfterItsHold) {
    std::vector<vboard::ChannelOutput> seen;
    queues().set_output_hook([&](vboard::VirtualBoard::Registers &, const vboard::ChannelOutput &o) { seen.push_back(o); });
    const std::uint32_t packed = (3u << 24) | (17u << 16) | 0x1234u;
    ASSERT_EQ(send(1, {0x500d0001, 0, 1, packed}).status, 0);
    ASSERT_EQ(send(1, {0x50180001, 1, 1, packed}).status, 0);
    ASSERT_EQ(send(1, {0x50260001, 2, 1, (3u << 24) | (18u << 16) | 1u, 3}).status, 0);
    ASSERT_EQ(send(1, {0x50160001, 3, 1}).status, 0);
    board().advance(1);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].kind, vboard::ChannelOutput::Kind::digital);
    EXPECT_EQ(seen[0].slave, 3u);
    EXPECT_EQ(seen[0].object, 17u);
    EXPECT_EQ(seen[0].value, 0x1234u);
    EXPECT_EQ(seen[1].kind, vboard::ChannelOutput::Kind::analog);
    EXPECT_EQ(seen[2].kind, vboard::ChannelOutput::Kind::timed);
    EXPECT_EQ(seen[2].value, 1u);
    EXPECT_EQ(seen[2].hold_ms, 3u);
    EXPECT_TRUE(queues().program_ended(1));
    board().advance(2);
    EXPECT_EQ(seen.size(), 3u);
    board().advance(1);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[3].object, 18u);
    EXPECT_EQ(seen[3].value, 0u);
    EXPECT_EQ(queues().outputs().size(), 4u);
    EXPECT_EQ(queues().executed_sequence(1), 3u);
}


// Cycle 1 runs before anything is queued and is not traced. Cycle 2 runs the output and the step
// on axis 2 with one step left, cycle 3 the step on axis 5, and cycle 4 finds the queue dry; cycle
// 5 runs the last step (10 + 5 = 15) and the end, and cycles 6 and 7 trace nothing.
TEST_F(ChannelQueuesTest, TraceGivesEveryCycleOfAPathAndTheCyclesItsQueueRanDry) {
    struct Traced {
        std::uint64_t cycle;
        std::uint32_t queued;
        bool starved;
        std::vector<std::int64_t> counts;  // axes 2 and 5
        bool operator==(const Traced &) const = default;
    };
    std::vector<Traced> traced;
    queues().set_cycle_trace([&](const vboard::ChannelCycle &c) {
        if (c.channel != 2) return;
        Traced t{c.cycle, c.queued, c.starved, {}};
        for (const vboard::AxisCount &a : c.axes) {
            if (a.axis == 2 || a.axis == 5) t.counts.push_back(a.counts);
        }
        traced.push_back(t);
    });
    board().advance(1);  // before the path: nothing
    // An output runs before the first step: still not in the path.
    ASSERT_EQ(send(2, {0x500d0001, 0, 2, 0x01010001}).status, 0);
    ASSERT_EQ(send(2, {0x500a0001, 1, 2, 1000, 10}).status, 0);
    ASSERT_EQ(send(2, {0x500a0001, 2, 5, 1000, U(-4)}).status, 0);
    board().advance(3);  // the third cycle finds the queue dry
    ASSERT_EQ(send(2, {0x500a0001, 3, 2, 1000, 5}).status, 0);
    ASSERT_EQ(send(2, {0x50160001, 4, 2}).status, 0);
    board().advance(3);  // the end runs with the last step; then nothing
    const std::vector<Traced> expected = {
        {2, 1, false, {10}},
        {3, 0, false, {10, -4}},
        {4, 0, true, {10, -4}},
        {5, 0, false, {15, -4}},
    };
    EXPECT_EQ(traced, expected);

    // After a reset the next path starts afresh: only its own axes.
    traced.clear();
    // The reset takes no cycle, so the next path runs in cycles 8 and 9; axis 5 reads -4 + 1 = -3
    // and axis 2 no longer appears.
    ASSERT_EQ(sync(0x50060001, 2).status, 0);
    ASSERT_EQ(send(2, {0x500a0001, 1, 5, 1000, 1}).status, 0);
    board().advance(2);
    const std::vector<Traced> again = {{8, 0, false, {-3}}, {9, 0, true, {-3}}};
    EXPECT_EQ(traced, again);
}
}  // namespace
}  // namespace vboard_test
