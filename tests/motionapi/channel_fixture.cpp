/*
 * Stands in for the board's communication layer with in-memory state, and builds channel input
 * records for the channel tests. SetUp creates a FakeBoard behind the global g_board and installs
 * the free functions below as the comm calls. It also saves and replaces the globals the channel
 * code reads and rebuilds every channel; TearDown restores them and deletes the board only after
 * the calls are uninstalled. Each fake call and each accessor holds FakeBoard::lock. The record
 * builders write doubles into pairs of 32-bit words, with per-axis values at 2 × internal axis
 * index.
 */
#include "channel_fixture.h"

#include <algorithm>
#include <cstring>

#include "buffered/channel_command.h"
#include "buffered/channel_executor.h"
#include "buffered/poll_failure_spell.h"
#include "buffered/poll_thread.h"
#include "core/axis_state.h"
#include "core/connection.h"
#include "platform/platform.h"

namespace channel_test {
namespace {

// First word of a synchronous request that SyncImmediateCmd answers with the fake tick; any other
// request gets an all-zero reply.
constexpr std::uint32_t kCmdBoardTick = 0x803c0001;

// The fixture's communication layer.
struct FakeBoard {
    // Guards every field below; each fake call and each ChannelTest accessor holds it for its
    // whole body.
    std::mutex lock;
    // Unwritten indices read as 0, because operator[] inserts a zero entry on the first read.
    std::map<std::uint32_t, std::uint32_t> registers;
    std::uint32_t tick = 0;
    // Channel commands that succeeded, in order; simulated failures are not recorded.
    std::vector<SentCommand> sent;
    std::vector<int> resets;
    // Every synchronous request's input as whole 32-bit words, including requests that got no
    // reply.
    std::vector<std::vector<std::uint32_t>> sync;
    // Number of upcoming ChannelCmd calls that fail with -2; each failure uses one up.
    int channelFailures = 0;
    bool lost = false;  // every call fails, as with a board that died
};

// Result every call returns while the board is lost.
constexpr int kLostBoard = 31;
// The comm calls are free functions without a context argument, so they reach the fake through
// this pointer; SetUp sets it and TearDown clears it.
FakeBoard *g_board = nullptr;

// Records the reset type widened to int; a lost board records nothing.
int Reset(std::uint8_t type) {
    std::lock_guard<std::mutex> guard(g_board->lock);
    if (g_board->lost) return kLostBoard;
    g_board->resets.push_back(type);
    return 0;
}
int ReadRegister32(std::uint32_t index, std::uint32_t *value) {
    std::lock_guard<std::mutex> guard(g_board->lock);
    if (g_board->lost) return kLostBoard;
    *value = g_board->registers[index];
    return 0;
}
int WriteRegister32(std::uint32_t index, const std::uint32_t *value) {
    std::lock_guard<std::mutex> guard(g_board->lock);
    if (g_board->lost) return kLostBoard;
    g_board->registers[index] = *value;
    return 0;
}
// Fills count values in index order; with count 0 it writes nothing but still fails on a lost
// board.
int ReadMultiRegister32(const std::uint32_t *indices, std::uint32_t *values, int count) {
    std::lock_guard<std::mutex> guard(g_board->lock);
    if (g_board->lost) return kLostBoard;
    for (int i = 0; i < count; ++i) values[i] = g_board->registers[indices[i]];
    return 0;
}
int SyncImmediateCmd(const void *in, std::uint32_t inLen, void *out, std::uint32_t outLen, std::uint32_t *returned) {
    std::lock_guard<std::mutex> guard(g_board->lock);
    if (g_board->lost) return kLostBoard;
    std::vector<std::uint32_t> words(inLen / 4);
    if (!words.empty()) std::memcpy(words.data(), in, words.size() * 4);
    if (out != nullptr && outLen >= 24) {
        std::memset(out, 0, outLen);
        if (!words.empty() && words[0] == kCmdBoardTick) std::memcpy(static_cast<std::uint8_t *>(out) + 20, &g_board->tick, 4);
    }
    g_board->sync.push_back(std::move(words));
    if (returned != nullptr) *returned = outLen;
    return 0;
}
// Simulated failures come first and leave no record; otherwise the words are stored with the link
// number the caller passed. The reply buffer is never written.
int ChannelCmd(int channel, const void *in, std::uint32_t inLen, void *, std::uint32_t, std::uint32_t *returned) {
    std::lock_guard<std::mutex> guard(g_board->lock);
    if (g_board->lost) return kLostBoard;
    if (g_board->channelFailures > 0) {
        --g_board->channelFailures;
        return -2;
    }
    SentCommand command;
    command.link = channel;
    command.words.resize(inLen / 4);
    if (inLen >= 4) std::memcpy(command.words.data(), in, inLen / 4 * 4);
    g_board->sent.push_back(std::move(command));
    if (returned != nullptr) *returned = inLen;
    return 0;
}
// Zeroes 348 bytes of card information and returns 0 without taking the lock.
int ReadCardInfo(void *info) {
    std::memset(info, 0, 348);
    return 0;
}

// A double covers two consecutive 32-bit words, k and k + 1, in the machine's byte order; this is
// why per-axis double slots step by 2.
void PutF64(McChannelInputRecord &record, std::uint32_t k, double value) {
    std::memcpy(&record.words[k], &value, sizeof value);
}

}  // namespace

// Words other than kind and sequence stay zero from record_'s value initialisation.
Record::Record(std::uint32_t kind, std::uint32_t sequence) {
    record_.words[record_word::kKind] = kind;
    record_.words[record_word::kSequence] = sequence;
}

// Returns *this so that calls chain, as in Arc.
Record &Record::word(std::uint32_t k, std::uint32_t value) {
    record_.words[k] = value;
    return *this;
}

Record &Record::f64(std::uint32_t k, double value) {
    PutF64(record_, k, value);
    return *this;
}

Record Line(bool relative, const Targets &targets, double feed, std::uint32_t group, std::uint32_t sequence) {
    Record r(relative ? kRecordLineRel : kRecordLineAbs, sequence);
    r.f64(record_word::kLineFeed, feed);
    r.word(record_word::kLineAxisCount, static_cast<std::uint32_t>(targets.size()));
    for (std::size_t i = 0; i < targets.size(); ++i) {
        r.word(record_word::kLineAxes + static_cast<std::uint32_t>(i), targets[i].first);
        r.f64(record_word::kTargets + 2 * targets[i].first, targets[i].second);
    }
    r.word(record_word::kLineAux, group);
    return r;
}

// Start and end points use the per-axis slots of a1 and a2 only, while feed, axes and centre use
// fixed slots. A negative direction is stored as its two's-complement bit pattern, so -1 becomes
// 0xffffffff.
Record Arc(std::uint32_t a1, std::uint32_t a2, double c1, double c2, const double start[2], const double end[2],
           std::int32_t direction, double feed, std::uint32_t group, std::uint32_t sequence) {
    Record r(kRecordArc, sequence);
    r.f64(record_word::kArcStart + 2 * a1, start[0]).f64(record_word::kArcStart + 2 * a2, start[1]);
    r.f64(record_word::kArcEnd + 2 * a1, end[0]).f64(record_word::kArcEnd + 2 * a2, end[1]);
    r.f64(record_word::kArcFeed, feed);
    r.word(record_word::kArcDirection, static_cast<std::uint32_t>(direction));
    r.word(record_word::kArcAxis1, a1).word(record_word::kArcAxis2, a2);
    r.word(record_word::kArcAux, group);
    r.f64(record_word::kArcCentre1, c1).f64(record_word::kArcCentre2, c2);
    return r;
}

// Speed and acceleration are two consecutive doubles, kAxisMoveParams and kAxisMoveParams + 2.
Record AxisMove(bool relative, std::uint32_t axis, double target, double speed, double accel, std::uint32_t sequence) {
    Record r(relative ? kRecordAxisMoveRel : kRecordAxisMoveAbs, sequence);
    r.f64(record_word::kTargets + 2 * axis, target);
    r.f64(record_word::kAxisMoveParams, speed).f64(record_word::kAxisMoveParams + 2, accel);
    r.word(record_word::kAxisMoveAxis, axis);
    return r;
}

// The same speed and acceleration are repeated in each listed axis's slot of both kMultiArrays
// arrays; unlisted axes keep 0.
Record MultiMove(bool relative, const Targets &targets, double speed, double accel, std::uint32_t sequence) {
    Record r(relative ? kRecordMultiMoveRel : kRecordMultiMoveAbs, sequence);
    r.word(record_word::kMultiAxisCount, static_cast<std::uint32_t>(targets.size()));
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::uint32_t a = targets[i].first;
        r.word(record_word::kMultiAxes + static_cast<std::uint32_t>(i), a);
        r.f64(record_word::kMultiTargets + 2 * a, targets[i].second);
        r.f64(record_word::kMultiArrays[0] + 2 * a, speed);
        r.f64(record_word::kMultiArrays[1] + 2 * a, accel);
    }
    return r;
}

void ChannelTest::SetUp() {
    // No poll thread may run executor steps alongside the test's own step() calls.
    McStopPollThread();
    McPollSpell().Reset();
    qax_test::TestClock::Options options;
    options.real_lock_wait_cap_ms = 5;
    clock_ = std::make_unique<qax_test::TestClock>(options);
    run_dir_ = std::make_unique<qax_test::TempRunDir>();
    // Created before the calls are installed, since every fake call dereferences g_board.
    g_board = new FakeBoard;
    calls_.Reset = Reset;
    calls_.ReadRegister32 = ReadRegister32;
    calls_.WriteRegister32 = WriteRegister32;
    calls_.ReadMultiRegister32 = ReadMultiRegister32;
    calls_.SyncImmediateCmd = SyncImmediateCmd;
    calls_.ChannelCmd = ChannelCmd;
    calls_.ReadCardInfo = ReadCardInfo;
    McSetCommCalls(&calls_);
    g_hCmdMutex.store(platform::create_mutex());
    g_hAssignMutex.store(platform::create_mutex());
    // Each global changed from here on is saved first and put back in TearDown.
    savedPeriod_ = g_CyclePeriodMs.load();
    g_CyclePeriodMs.store(1.0);
    savedCardInfoValid_ = g_CardInfoValid.load();
    g_CardInfoValid.store(1);
    savedAxisConfig_ = g_AxisConfig;
    configure_axes(4);
    g_LineJoinTolerance = 0.01;
    g_ArcRadiusTolerance = 0.01;
    g_ArcChordTolerance = 0.005;
    // Freeing and re-initialising every channel drops state left by earlier tests; only channel 0
    // then gets tables.
    for (std::uint32_t c = 0; c < mc::kChannelCount; ++c) {
        McChannelExecutorFree(g_Channels[c]);
        McChannelExecutorInit(g_Channels[c]);
    }
    // A failure here stops the test before its body runs.
    ASSERT_TRUE(McChannelMakeTables(ch(), 0));
}

void ChannelTest::TearDown() {
    // Executors are freed while the comm calls are still installed.
    for (std::uint32_t c = 0; c < mc::kChannelCount; ++c) {
        McChannelExecutorFree(g_Channels[c]);
        McChannelExecutorInit(g_Channels[c]);
    }
    // Clears every axis's channel membership and owner so the next test starts with no axis
    // assigned.
    for (McAxisRecord &axis : g_AxisRecords) {
        axis.inChannel.store(0);
        axis.ownerChannel.store(0);
    }
    std::memset(g_WaitBitImage, 0, sizeof g_WaitBitImage);
    std::memset(g_WaitWordImage, 0, sizeof g_WaitWordImage);
    g_AxisConfig = savedAxisConfig_;
    g_CardInfoValid.store(savedCardInfoValid_);
    g_CyclePeriodMs.store(savedPeriod_);
    // exchange leaves kNoMutex in the global before the handle is closed, so nothing later picks
    // up a closed handle.
    platform::close_mutex(g_hAssignMutex.exchange(platform::kNoMutex));
    platform::close_mutex(g_hCmdMutex.exchange(platform::kNoMutex));
    // The calls are uninstalled before the board they reach is deleted.
    McSetCommCalls(nullptr);
    delete g_board;
    g_board = nullptr;
    run_dir_.reset();
    clock_.reset();
}

// Fails the test unless preparing channel 0 for start returns 1.
void ChannelTest::start() { ASSERT_EQ(McChannelPrepareStart(0), 1); }

// True only when the ring push returns 1; any other result gives false.
bool ChannelTest::push(const Record &record) { return McRingPush(&ch().inputRing, &record.get()) == 1; }

// The request starts zeroed, so a step that leaves the kind at 0 sends nothing even when it
// returns non-zero. McChannelExecutorAfterSend runs after every step whether or not a node went
// out, and *out gets the request either way.
int ChannelTest::step(McPlannedNode *out) {
    McPlannedNode request{};
    const int result = McChannelExecutorStep(ch(), request);
    if (result != 0 && request.words[planned::kKind] != 0) McSendChannelNode(0, request);
    McChannelExecutorAfterSend(ch());
    if (out != nullptr) *out = request;
    return result;
}

// The state is checked before each step and once more after the last, so at most limit steps run;
// with limit 0 only the current state is compared.
bool ChannelTest::step_until(std::uint32_t state, int limit) {
    for (int i = 0; i < limit; ++i) {
        if (ch().executorState == state) return true;
        step();
    }
    return ch().executorState == state;
}

void ChannelTest::set_register(std::uint32_t index, std::uint32_t value) {
    std::lock_guard<std::mutex> guard(g_board->lock);
    g_board->registers[index] = value;
}

// An index never set reads as 0.
std::uint32_t ChannelTest::get_register(std::uint32_t index) {
    std::lock_guard<std::mutex> guard(g_board->lock);
    return g_board->registers[index];
}

void ChannelTest::set_tick(std::uint32_t tick) {
    std::lock_guard<std::mutex> guard(g_board->lock);
    g_board->tick = tick;
}

// Returns a copy taken under the lock, so later calls do not change what the caller inspects.
std::vector<SentCommand> ChannelTest::sent() {
    std::lock_guard<std::mutex> guard(g_board->lock);
    return g_board->sent;
}

void ChannelTest::clear_sent() {
    std::lock_guard<std::mutex> guard(g_board->lock);
    g_board->sent.clear();
}

std::vector<int> ChannelTest::resets() {
    std::lock_guard<std::mutex> guard(g_board->lock);
    return g_board->resets;
}

// Empty requests are skipped; the order of arrival is kept.
std::vector<std::vector<std::uint32_t>> ChannelTest::sync_requests(std::uint32_t command) {
    std::lock_guard<std::mutex> guard(g_board->lock);
    std::vector<std::vector<std::uint32_t>> found;
    for (const auto &words : g_board->sync) {
        if (!words.empty() && words[0] == command) found.push_back(words);
    }
    return found;
}

// Replaces any remaining count rather than adding to it.
void ChannelTest::fail_channel_commands(int times) {
    std::lock_guard<std::mutex> guard(g_board->lock);
    g_board->channelFailures = times;
}

void ChannelTest::lose_board(bool lost) {
    std::lock_guard<std::mutex> guard(g_board->lock);
    g_board->lost = lost;
}

// Zeroes the whole configuration, then marks every map entry kNoAxis before mapping 1..count.
// Example: count 4 maps entries 1, 2, 3, 4 to 0, 1, 2, 3, and entry 0 stays kNoAxis.
void ChannelTest::configure_axes(std::uint32_t count) {
    std::memset(&g_AxisConfig, 0, sizeof g_AxisConfig);
    g_AxisConfig.axisCount = static_cast<std::int32_t>(count);
    for (std::uint32_t n = 0; n < mc::kAxisMapEntries; ++n) g_AxisConfig.axisMap[n] = mc::kNoAxis;
    for (std::uint32_t n = 1; n <= count; ++n) g_AxisConfig.axisMap[n] = n - 1;
}

// Walks the circular pool from readIndex for count slots, wrapping at capacity: capacity 8,
// readIndex 6 and count 3 give slots 6, 7, 0.
std::vector<McPlanNode> ChannelTest::pool_nodes() {
    std::vector<McPlanNode> nodes;
    const McPlanPool &pool = ch().pool;
    for (std::uint32_t i = 0; i < pool.count; ++i) nodes.push_back(pool.slots[(pool.readIndex + i) % pool.capacity]);
    return nodes;
}

}  // namespace channel_test
