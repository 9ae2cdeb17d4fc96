// A group that joins a running path channel: the positions its node check
// captures on the application thread race with the poll thread's fetch of
// the lines already queued. Every capture must reach the group's first line.
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "buffered/channel.h"
#include "buffered/node_builders_records.h"
#include "buffered/poll_thread.h"
#include "channel_fixture.h"
#include "core/axis_state.h"
#include "core/board_tables.h"
#include "core/connection.h"
#include "machine_tables.h"
#include "motion_fixture.h"
#include "motionapi.h"

namespace motion_test {
namespace {

constexpr std::uint32_t kRecordPosBase = 8738;
constexpr std::uint32_t kStateBase = 8741;
constexpr std::uint32_t kBlock = 15;
constexpr std::uint32_t kPathStep = 0x500b0001;
constexpr std::uint32_t kProgramEnd = 0x50160001;

// Axes 1..4 at indices 0..3, enabled; group 1 = axes 1, 2 and group 2 =
// axes 3, 4; channel 0 with its tables; a poll thread of the test's own.
class CaptureRaceTest : public FakeCommTest {
protected:
    void SetUp() override {
        FakeCommTest::SetUp();
        configure_axes({1, 2, 3, 4});
        ASSERT_EQ(McLoadBoardTables(), 0);
        set_groups({{1, 2}, {3, 4}});
        g_hCmdMutex.store(platform::create_mutex());
        g_hAssignMutex.store(platform::create_mutex());
        g_ControllerModel.store(7000);
        g_bWritePermission.store(1);
        g_CardInfoValid.store(1);
        for (McAxisRecord &r : g_AxisRecords) r.ResetAssignment();
        for (std::uint32_t a = 0; a < 4; ++a) comm().set_register(kStateBase + kBlock * a, 0xF01u);
        ASSERT_TRUE(McChannelMakeTables(g_Channels[0], 0));
        McChannelProfile profile;
        profile.maxSpeed = 2000.0;
        profile.acceleration = 1e6;
        profile.jerk = 0.0;
        profile.sCurve = 0;
        g_Channels[0].SetProfile(profile);
    }
    void TearDown() override {
        for (McChannel &c : g_Channels) {
            McChannelExecutorFree(c);
            McChannelExecutorInit(c);
        }
        for (McAxisRecord &r : g_AxisRecords) r.ResetAssignment();
        clear_machine_tables();
        platform::close_mutex(g_hAssignMutex.exchange(platform::kNoMutex));
        platform::close_mutex(g_hCmdMutex.exchange(platform::kNoMutex));
        g_ControllerModel.store(0);
        g_bWritePermission.store(0);
        g_CardInfoValid.store(0);
        McSetCommCalls(nullptr);
        FakeCommTest::TearDown();
    }

    void position(std::uint32_t a, std::int64_t counts) {
        const auto raw = static_cast<std::uint64_t>(counts);
        comm().set_register(kRecordPosBase + kBlock * a, static_cast<std::uint32_t>(raw));
        comm().set_register(kRecordPosBase + kBlock * a + 1, static_cast<std::uint32_t>(raw >> 32));
    }
    // A relative line of the first group as its builder queues it, without
    // the check (the group's axes are the channel's already).
    static bool push_first_group_line() {
        const channel_test::Record r = channel_test::Line(true, {{0, 0.01}, {1, 0.01}}, 2000.0, 1);
        std::uint32_t params[kInputRecordWords];
        std::memcpy(params, r.get().words, sizeof params);
        params[0] = g_Channels[0].pushedRecords.fetch_add(1);
        return McPushBuilderNode(0, kRecordLineRel, params) == 1;
    }
    static int group_line(std::uint16_t group, double x, double y, bool absolute) {
        McNodeGroupLine node{};
        node.group = group;
        node.targets[0] = x;
        node.targets[1] = y;
        node.feedSpeed = 2000.0;
        node.targetMode = absolute ? 1u : 0u;
        return QAX_CH_SetBufferNode(0, 5, &node, static_cast<int>(sizeof node));
    }
};

// Per-axis sums of the increments that group `group`'s path steps sent, in
// counts, over the commands (words) given.
std::vector<std::int64_t> GroupIncrements(const std::vector<FakeComm::ChannelCommand> &commands,
                                          std::uint32_t group) {
    std::vector<std::int64_t> sums(2, 0);
    for (const auto &c : commands) {
        std::vector<std::uint32_t> w(c.bytes.size() / 4);
        if (!w.empty()) std::memcpy(w.data(), c.bytes.data(), w.size() * 4);
        if (w.size() < 6 || w[0] != kPathStep || w[2] != group - 1) continue;
        for (std::size_t i = 0; i < 2; ++i) sums[i] += static_cast<std::int32_t>(w[4 + i]);
    }
    return sums;
}

bool Ended(const std::vector<FakeComm::ChannelCommand> &commands) {
    for (const auto &c : commands) {
        std::uint32_t word = 0;
        if (c.bytes.size() >= 4) std::memcpy(&word, c.bytes.data(), 4);
        if (word == kProgramEnd) return true;
    }
    return false;
}

// Poll passes back to back on a thread of their own, with a pause now and
// then as the library's poll thread makes, so that the application's
// bounded waits for the command mutex are not starved; stopped and joined
// however the test leaves.
class PollPasses {
public:
    PollPasses()
        : thread_([this] {
              for (unsigned pass = 1; !stop_.load(); ++pass) {
                  McPollPass();
                  if (pass % kPassesBetweenPauses == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
              }
          }) {}
    ~PollPasses() {
        stop_.store(true);
        thread_.join();
    }
    PollPasses(const PollPasses &) = delete;
    PollPasses &operator=(const PollPasses &) = delete;

private:
    static constexpr unsigned kPassesBetweenPauses = 50;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(CaptureRaceTest, SecondGroupJoiningWhileTheFirstStreamsStartsFromItsTruePosition) {
    const PollPasses poll;
    std::mt19937 rng(4711);
    constexpr int kRounds = 60;
    constexpr int kFirstGroupLines = 40;
    int wrong = 0;
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        ASSERT_EQ(McChannelPrepareStart(0), 1) << "round " << round;
        // The second group stands somewhere else every round.
        const std::int64_t p3 = 100000 + static_cast<std::int64_t>(rng() % 900000);
        const std::int64_t p4 = -100000 - static_cast<std::int64_t>(rng() % 900000);
        position(2, p3);
        position(3, p4);
        const double target3 = 20.0;
        const double target4 = -20.0;
        // The first group takes its axes, then a burst of its lines streams
        // through the fetch while the second group's first node is checked
        // and queued.
        ASSERT_EQ(group_line(1, 0.01, 0.01, false), 0);
        const int burst = 20 + static_cast<int>(rng() % kFirstGroupLines);
        for (int k = 0; k < burst; ++k) ASSERT_TRUE(push_first_group_line());
        ASSERT_EQ(group_line(2, target3, target4, true), 0);
        ASSERT_TRUE(push_first_group_line());
        ASSERT_EQ(QAX_CH_SetBufferNode(0, 1, nullptr, 0), 0);
        // The run ends with its end command (bounded by the poll thread's passes).
        for (int wait = 0; wait < 2000000 && !Ended(comm().channel_commands()); ++wait) std::this_thread::yield();
        const auto commands = comm().channel_commands();
        ASSERT_TRUE(Ended(commands)) << "round " << round;
        for (int wait = 0; wait < 2000000 && g_Channels[0].workStatus.load() != kWorkIdle; ++wait) {
            std::this_thread::yield();
        }
        ASSERT_EQ(g_Channels[0].workStatus.load(), kWorkIdle) << "round " << round;
        const std::vector<std::int64_t> moved = GroupIncrements(commands, 2);
        const std::int64_t want3 = 2000000 - p3;
        const std::int64_t want4 = -2000000 - p4;
        if (moved[0] != want3 || moved[1] != want4) {
            ++wrong;
            ADD_FAILURE() << "round " << round << ": moved " << moved[0] << ", " << moved[1] << " instead of "
                          << want3 << ", " << want4;
        }
        comm().clear_channel_commands();
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace motion_test
