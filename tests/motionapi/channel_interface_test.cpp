// The exported control functions of the buffered path channels: their
// refusals, the board commands of their workers and what they change in
// the channel; and a channel controlled on the virtual board.
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "buffered/channel.h"
#include "buffered/channel_control.h"
#include "buffered/poll_thread.h"
#include "buffered/ring.h"
#include "core/comm_calls.h"
#include "core/connection.h"
#include "motion_fixture.h"
#include "motionapi.h"
#include "request_recorder.h"
#include "vboard/channel_queues.h"

namespace motion_test {
namespace {

// Values the range checks of override and profile must reject.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// First words of the workers' synchronous requests, also printed as CMD in their journal lines.
constexpr std::uint32_t kWordStop = 0x50020001;
constexpr std::uint32_t kWordStopReset = 0x50030001;
constexpr std::uint32_t kWordPause = 0x50040001;
constexpr std::uint32_t kWordResume = 0x50050001;
constexpr std::uint32_t kWordReset = 0x50060001;
constexpr std::uint32_t kWordStatus = 0x50170001;

// One input record's worth of bytes for the ring.
struct RingRecord {
    // Filler of one record's size; the tests count records and never read their contents.
    std::uint8_t bytes[kInputRecordSize];
};

// The four channels with their tables, write permission, a 1 ms cycle.
class ChannelInterfaceTest : public FakeCommTest {
protected:
    // Model 7422 is one the single-channel refusal leaves alone, and write permission is on, so
    // each test starts from exports that pass the common checks. All four channels get their
    // tables here, and a failure stops the test.
    void SetUp() override {
        FakeCommTest::SetUp();
        g_hCmdMutex.store(platform::create_mutex());
        g_ControllerModel.store(7422);
        g_bWritePermission.store(1);
        g_CyclePeriodMs.store(1.0);
        for (std::uint32_t c = 0; c < 4; ++c) ASSERT_TRUE(McChannelMakeTables(g_Channels[c], c));
        recorder_ = std::make_unique<RequestRecorder>();
    }
    // Tears down in reverse: the recorder goes first and the base fixture last, after every
    // channel is freed and re-initialised and the globals set in SetUp are cleared.
    void TearDown() override {
        recorder_.reset();
        for (McChannel &c : g_Channels) {
            McChannelExecutorFree(c);
            McChannelExecutorInit(c);
        }
        platform::close_mutex(g_hCmdMutex.exchange(platform::kNoMutex));
        g_ControllerModel.store(0);
        g_bWritePermission.store(0);
        FakeCommTest::TearDown();
    }

    RequestRecorder &recorder() { return *recorder_; }
    std::vector<RequestBytes> sync_requests() { return recorder_->sync(); }
    // ASSERT_EQ here returns only from this helper, so the calling test keeps running after a
    // refused push, with the failure recorded.
    void push_records(std::uint32_t ch, std::uint32_t n) {
        RingRecord record{};
        for (std::uint32_t k = 0; k < n; ++k) ASSERT_EQ(McRingPush(&g_Channels[ch].inputRing, &record), 1);
    }
    // The channel's current command word, the value the workers' outcomes change.
    static std::uint32_t command_word(std::uint32_t ch) { return g_Channels[ch].command.load(); }

private:
    std::unique_ptr<RequestRecorder> recorder_;
};

// One control export with the words its refusal lines must show.
struct Export {
    const char *name;
    std::function<int(int ch)> call;
    std::uint32_t command;  // printed in the refusal lines
    std::uint32_t fun;      // printed in the input lines
    // False only for the buffer check, which skips the write-permission test.
    bool needsPermission;
    // Whether model 7412 refuses channels 1 to 3 for this export; false only for the buffer check.
    bool modelTest;
};

// Every control export, called with harmless arguments.
std::vector<Export> Exports() {
    return {
        {"start", [](int ch) { return QAX_CH_Start(ch); }, 0x50000001, 0x1005003a, true, true},
        {"stop", [](int ch) { return QAX_CH_Stop(ch, 0); }, kWordStop, 0x10050048, true, true},
        {"stop and reset", [](int ch) { return QAX_CH_Stop(ch, 1); }, kWordStopReset, 0x10050049, true, true},
        {"pause", [](int ch) { return QAX_CH_Pause(ch); }, kWordPause, 0x10050046, true, true},
        {"resume", [](int ch) { return QAX_CH_Resume(ch); }, kWordResume, 0x10050047, true, true},
        {"reset", [](int ch) { return QAX_CH_Reset(ch); }, kWordReset, 0x1005004a, true, true},
        {"status",
         [](int ch) {
             std::uint32_t value = 7;
             return QAX_CH_GetStatus(ch, 1, &value);
         },
         kWordStatus, 0x10050056, true, true},
        {"lock", [](int ch) { return QAX_CH_Lock(ch, 1); }, 0x50080001, 0x1005004c, true, true},
        {"override", [](int ch) { return QAX_CH_SetOverride(ch, 50.0); }, 0x501a0001, 0x1005005f, true, true},
        {"profile", [](int ch) { return QAX_CH_SetProfile(ch, 0, 0, 100, 1000, 1000, 0); }, 0x50090001,
         0x1005004d, true, true},
        {"check buffer", [](int ch) { return QAX_CH_CheckBuffer(ch); }, 0x50070001, 0x1005004b, false, false},
    };
}

// The permission line is printed with the export's own word; the stop's
// two workers share the export's word 0x50020001 in it.
std::uint32_t PermissionWord(const Export &e) { return e.command == kWordStopReset ? kWordStop : e.command; }

// Formats two numbers into an expected journal line; the formats used here fit the 128-byte
// buffer.
std::string Hex(const char *format, std::uint32_t a, std::uint32_t b) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// ---------------------------------------------------------------- common refusals

TEST_F(ChannelInterfaceTest, WithoutWritePermissionEveryExportButTheBufferCheckIsRefused) {
    // Channels 0 and 7 both get the permission refusal, with code 0x100402 in module 4100 and
    // LIMITFUN 13. The buffer check still returns its own result: 0 for channel 0 and -1 for
    // channel 7.
    g_bWritePermission.store(0);
    for (const Export &e : Exports()) {
        SCOPED_TRACE(e.name);
        // Permission comes before the channel test: a bad channel is refused as well.
        for (int ch : {0, 7}) {
            JournalMark mark;
            int r = e.call(ch);
            if (!e.needsPermission) {
                EXPECT_EQ(r, ch == 0 ? 0 : -1);
                continue;
            }
            EXPECT_EQ(r, 1);
            auto lines = mark.lines();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].text, Hex("CMD=0x%x, LIMITFUN=0x%x, Controller No WritePermission", PermissionWord(e), 13));
            EXPECT_EQ(lines[0].code, 0x100402);
            EXPECT_EQ(lines[0].module, 4100);
        }
    }
    EXPECT_TRUE(sync_requests().empty());
    // Stop refuses on permission whatever mode it is given, 2 here.
    EXPECT_EQ(QAX_CH_Stop(0, 2), 1) << "whatever the mode";
}

// Every export, the buffer check included, rejects -1, 4 and the int extremes with -1 and one
// input-error line (code 0x100500, module 4101), and sends no board request.
TEST_F(ChannelInterfaceTest, ChannelsOutsideZeroToThreeAreInputErrorsAndSendNothing) {
    for (const Export &e : Exports()) {
        for (int ch : {-1, 4, 0x7fffffff, std::numeric_limits<int>::min()}) {
            SCOPED_TRACE(std::string(e.name) + " channel " + std::to_string(ch));
            JournalMark mark;
            EXPECT_EQ(e.call(ch), -1);
            auto lines = mark.lines();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].text, Hex("CMD=0x%x, FUN=0x%x, Input Parameter error", e.command, e.fun));
            EXPECT_EQ(lines[0].code, 0x100500);
            EXPECT_EQ(lines[0].module, 4101);
        }
    }
    EXPECT_TRUE(sync_requests().empty());
}

// Only model 7412 refuses, only for channels 1 to 3, and only in exports with modelTest set; it
// returns 1 with LIMITFUN 1. Models 7422 and 7000 pass every channel through to the export, which
// must then return neither a negative error nor the refusal's 1.
TEST_F(ChannelInterfaceTest, ModelWithOneChannelRefusesChannelsOneToThree) {
    for (std::uint32_t model : {7412u, 7422u, 7000u}) {
        g_ControllerModel.store(model);
        for (const Export &e : Exports()) {
            for (int ch = 0; ch < 4; ++ch) {
                SCOPED_TRACE(std::string(e.name) + " model " + std::to_string(model) + " channel " +
                             std::to_string(ch));
                // Start refuses a channel that is not idle with -3, so each call starts from idle.
                g_Channels[ch].workStatus.store(kWorkIdle);
                JournalMark mark;
                int r = e.call(ch);
                if (model == 7412 && ch != 0 && e.modelTest) {
                    EXPECT_EQ(r, 1);
                    auto lines = mark.lines();
                    ASSERT_EQ(lines.size(), 1u);
                    EXPECT_EQ(lines[0].text, Hex("CMD=0x%x, LIMITFUN=0x%x, Controller No Support", e.command, 1));
                    EXPECT_EQ(lines[0].code, 0x100402);
                } else {
                    EXPECT_GE(r, 0);
                    EXPECT_NE(r, 1);
                }
            }
        }
    }
}

// ---------------------------------------------------------------- start

TEST_F(ChannelInterfaceTest, StartTakesOnlyAnIdleChannel) {
    push_records(1, 5);
    g_Channels[1].lockValue.store(9);
    ASSERT_EQ(QAX_CH_Start(1), 0);
    McChannel &c = g_Channels[1];
    EXPECT_EQ(c.workStatus.load(), kWorkRunning);
    EXPECT_EQ(c.command.load(), kCmdRun);
    EXPECT_EQ(c.acceptingNodes.load(), 1u);
    EXPECT_EQ(c.lockValue.load(), 0u);
    EXPECT_EQ(McRingCount(&c.inputRing), 0u);

    push_records(1, 2);
    JournalMark mark;
    EXPECT_EQ(QAX_CH_Start(1), -3);
    auto lines = mark.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "CMD=0x50000001, FUN=0x1005003a, Channel conflict");
    EXPECT_EQ(lines[0].code, 0x10040c);
    EXPECT_EQ(lines[0].module, 4100);
    EXPECT_EQ(McRingCount(&c.inputRing), 2u) << "the running channel is not disturbed";

    c.workStatus.store(kWorkIdle);  // as the executor's stop leaves it
    EXPECT_EQ(QAX_CH_Start(1), 0);
    EXPECT_TRUE(sync_requests().empty());
}

// Holds the shared ring mutex on a thread of its own while it lives.
class RingMutexHeld {
public:
    // The thread tries the mutex once without waiting and reports whether it got it. The
    // constructor blocks until that report, so held() is settled when construction ends. The
    // thread then keeps the mutex until the destructor sets done_, and releases it only if it
    // obtained it.
    explicit RingMutexHeld(platform::MutexHandle mutex) : thread_([this, mutex] {
        bool owned = platform::wait_mutex(mutex, 0) == platform::WaitResult::obtained;
        {
            std::lock_guard lock(guard_);
            held_ = owned;
            ready_ = true;
        }
        changed_.notify_all();
        std::unique_lock lock(guard_);
        changed_.wait(lock, [this] { return done_; });
        if (owned) platform::release_mutex(mutex);
    }) {
        std::unique_lock lock(guard_);
        changed_.wait(lock, [this] { return ready_; });
    }
    // Sets done_ under guard_ before notifying, so the thread's predicate wait cannot miss the
    // wakeup, then joins.
    ~RingMutexHeld() {
        {
            std::lock_guard lock(guard_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    bool held() {
        std::lock_guard lock(guard_);
        return held_;
    }

private:
    std::mutex guard_;
    std::condition_variable changed_;
    bool ready_ = false;
    bool held_ = false;
    bool done_ = false;
    // Declared last so that guard_, changed_ and the flags are constructed before the thread,
    // started in the initialiser list, touches them.
    std::thread thread_;
};

// With the ring's mutex held by another thread, start and reset both return -4 with a
// wait-time-out line and change nothing: the channel stays idle and not accepting, the reset flag
// stays 0 and the three records remain. Once the holder is gone, start succeeds and empties the
// ring.
TEST_F(ChannelInterfaceTest, StartAndResetChangeNothingWhenTheRingCannotBeLocked) {
    push_records(0, 3);
    g_Channels[0].resetFlag.store(0);
    {
        RingMutexHeld held(g_Channels[0].inputRing.mutex);
        ASSERT_TRUE(held.held());
        JournalMark mark;
        EXPECT_EQ(QAX_CH_Start(0), -4);
        EXPECT_EQ(only_text(mark), "CMD=0x50000001, FUN=0x1005003a, Wait time out");
        EXPECT_EQ(g_Channels[0].workStatus.load(), kWorkIdle);
        EXPECT_EQ(g_Channels[0].acceptingNodes.load(), 0u);

        JournalMark resetMark;
        EXPECT_EQ(QAX_CH_Reset(0), -4);
        auto lines = resetMark.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, "CMD=0x50060001, FUN=0x1005004a, Wait time out");
        EXPECT_EQ(lines[0].code, 0x100504);
        EXPECT_EQ(lines[0].module, 4101);
        EXPECT_EQ(g_Channels[0].resetFlag.load(), 0u);
        EXPECT_TRUE(sync_requests().empty());
    }
    EXPECT_EQ(McRingCount(&g_Channels[0].inputRing), 3u);
    EXPECT_EQ(QAX_CH_Start(0), 0);
    EXPECT_EQ(McRingCount(&g_Channels[0].inputRing), 0u);
}

// ---------------------------------------------------------------- workers

TEST_F(ChannelInterfaceTest, EachWorkerSendsItsTwentyByteCommandForTheChannel) {
    struct Case {
        const char *name;
        std::function<int()> call;
        std::uint32_t word;
    };
    const Case cases[] = {
        {"stop", [] { return QAX_CH_Stop(3, 0); }, kWordStop},
        {"stop and reset", [] { return QAX_CH_Stop(3, 1); }, kWordStopReset},
        {"pause", [] { return QAX_CH_Pause(3); }, kWordPause},
        {"resume", [] { return QAX_CH_Resume(3); }, kWordResume},
        {"reset", [] { return QAX_CH_Reset(3); }, kWordReset},
        {"status",
         [] {
             std::uint32_t value = 0;
             return QAX_CH_GetStatus(3, 1, &value);
         },
         kWordStatus},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        recorder().clear();
        EXPECT_EQ(c.call(), 0);
        auto requests = sync_requests();
        ASSERT_EQ(requests.size(), 1u);
        ASSERT_EQ(requests[0].size(), 20u);
        EXPECT_EQ(Word(requests[0], 0), c.word);
        EXPECT_EQ(Word(requests[0], 1), 0u);
        EXPECT_EQ(Word(requests[0], 2), 0u);
        EXPECT_EQ(Word(requests[0], 3), 0u);
        EXPECT_EQ(Word(requests[0], 4), 3u);
    }
}

// The board's result is the sequence number it reached, compared with the channel's last marked
// sequence. Stop sets kCmdStopNow only when the two are equal and kCmdStopAtBoundary otherwise,
// including -1 against board 0. Pause sets kCmdPause only when the board is past the mark. Resume
// sets kCmdRun when the board is past the mark or the channel is paused; otherwise the command
// word keeps its value.
TEST_F(ChannelInterfaceTest, StopPauseAndResumeCompareTheBoardsSequenceWithTheLastMark) {
    struct Case {
        const char *name;
        std::function<int()> call;
        std::uint32_t word;
        std::int32_t lastMarked;
        std::int32_t board;  // the board's result: the sequence number it reached
        std::uint32_t workStatus;
        std::uint32_t commandAfter;  // the command word starts at 4 (run)
    };
    auto stop = [] { return QAX_CH_Stop(2, 0); };
    auto pause = [] { return QAX_CH_Pause(2); };
    auto resume = [] { return QAX_CH_Resume(2); };
    const Case cases[] = {
        {"stop before the last mark", stop, kWordStop, 10, 11, kWorkRunning, kCmdStopAtBoundary},
        {"stop at the last mark", stop, kWordStop, 10, 10, kWorkRunning, kCmdStopNow},
        {"stop without marks", stop, kWordStop, -1, 0, kWorkRunning, kCmdStopAtBoundary},
        {"pause past the last mark", pause, kWordPause, 4, 5, kWorkRunning, kCmdPause},
        {"pause at the last mark", pause, kWordPause, 5, 5, kWorkRunning, kCmdRun},
        {"resume past the last mark", resume, kWordResume, 4, 5, kWorkRunning, kCmdRun},
        {"resume at the last mark while paused", resume, kWordResume, 5, 5, kWorkPaused, kCmdRun},
        {"resume at the last mark while running", resume, kWordResume, 5, 5, kWorkRunning, kCmdPause},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        McChannel &ch = g_Channels[2];
        ch.lastMarkedSeq.store(c.lastMarked);
        ch.workStatus.store(c.workStatus);
        // Resume starts from kCmdPause and the others from kCmdRun, so a case that keeps the word
        // shows its starting value.
        ch.command.store(c.word == kWordResume ? kCmdPause : kCmdRun);
        recorder().set_board_result(c.word, c.board);
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(command_word(2), c.commandAfter);
        // The board result goes back to 0 so the next case sees success.
        recorder().set_board_result(c.word, 0);
    }
}

// A board error makes each worker return -6, with the board result appended to the text and used
// as the line's code. A transport failure returns -7 with code 0x100502. Stop, pause and resume
// leave the command word at kCmdRun in both cases, while stop with reset sets kCmdStopReset
// regardless.
TEST_F(ChannelInterfaceTest, BoardErrorsAndTransportFailuresOfTheWorkers) {
    struct Case {
        const char *name;
        std::function<int()> call;
        std::uint32_t word;
        std::uint32_t fun;
        std::uint32_t commandAfter;  // the command word starts at 4 (run)
    };
    const Case cases[] = {
        {"stop", [] { return QAX_CH_Stop(1, 0); }, kWordStop, 0x10050048, kCmdRun},
        {"stop and reset", [] { return QAX_CH_Stop(1, 1); }, kWordStopReset, 0x10050049, kCmdStopReset},
        {"pause", [] { return QAX_CH_Pause(1); }, kWordPause, 0x10050046, kCmdRun},
        {"resume", [] { return QAX_CH_Resume(1); }, kWordResume, 0x10050047, kCmdRun},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A negative board result (for the stop with reset any non-zero one).
        for (std::int32_t board : {-21, c.word == kWordStopReset ? 3 : -1}) {
            g_Channels[1].command.store(kCmdRun);
            recorder().set_board_result(c.word, board);
            JournalMark mark;
            EXPECT_EQ(c.call(), -6);
            auto lines = mark.lines();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].text,
                      Hex("CMD=0x%x, FUN=0x%x, MCK return error:", c.word, c.fun) + std::to_string(board));
            EXPECT_EQ(lines[0].code, board);
            EXPECT_EQ(lines[0].module, 4101);
            EXPECT_EQ(command_word(1), c.commandAfter);
        }
        recorder().set_board_result(c.word, 0);

        g_Channels[1].command.store(kCmdRun);
        comm().sync_result.store(31);
        JournalMark mark;
        EXPECT_EQ(c.call(), -7);
        auto lines = mark.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, Hex("CMD=0x%x, FUN=0x%x, WDF SyncImmCmd return error:31", c.word, c.fun));
        EXPECT_EQ(lines[0].code, 0x100502);
        EXPECT_EQ(command_word(1), c.commandAfter);
        comm().sync_result.store(0);
    }
    // The command mutex not obtained counts as code -6.
    platform::MutexHandle mutex = g_hCmdMutex.exchange(platform::kNoMutex);
    JournalMark mark;
    // Without a command mutex the pause takes the transport-failure path: result -7, with -6
    // printed as the error.
    EXPECT_EQ(QAX_CH_Pause(1), -7);
    EXPECT_EQ(only_text(mark), "CMD=0x50040001, FUN=0x10050046, WDF SyncImmCmd return error:-6");
    // The handle goes back so TearDown closes it.
    g_hCmdMutex.store(mutex);
}

// Reset empties the input ring and sets the reset flag in every case, even when the request fails.
// A board result of -30 is ignored and still gives 0; only a transport failure returns -7 and
// writes a line.
TEST_F(ChannelInterfaceTest, ResetEmptiesTheQueueAndMarksTheChannelWhateverTheBoardSays) {
    struct Case {
        const char *name;
        std::int32_t board;
        int transport;
        int result;
    };
    const Case cases[] = {
        {"board 0", 0, 0, 0},
        {"board result ignored", -30, 0, 0},
        {"transport failure", 0, 5, -7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        push_records(2, 4);
        g_Channels[2].resetFlag.store(0);
        recorder().set_board_result(kWordReset, c.board);
        comm().sync_result.store(c.transport);
        JournalMark mark;
        EXPECT_EQ(QAX_CH_Reset(2), c.result);
        EXPECT_EQ(McRingCount(&g_Channels[2].inputRing), 0u);
        EXPECT_EQ(g_Channels[2].resetFlag.load(), 1u);
        EXPECT_EQ(mark.lines().size(), c.result == 0 ? 0u : 1u);
        comm().sync_result.store(0);
        recorder().set_board_result(kWordReset, 0);
    }
}

// ---------------------------------------------------------------- status

TEST_F(ChannelInterfaceTest, StatusReadsOnlyTheBoardsRunningStateAsRunning) {
    struct Case {
        const char *name;
        std::uint32_t accepting;
        std::vector<std::uint32_t> reply;  // words 5..
        std::int32_t board;
        int transport;
        int item;
        int result;
        std::uint32_t value;
        std::size_t commands;
        const char *line;
    };
    const Case cases[] = {
        {"accepting nodes", 1, {0}, 0, 0, 1, 0, 1, 0, nullptr},
        {"board running", 0, {1}, 0, 0, 1, 0, 1, 1, nullptr},
        {"board idle", 0, {0}, 0, 0, 1, 0, 0, 1, nullptr},
        {"board state 2", 0, {2}, 0, 0, 1, 0, 0, 1, nullptr},
        {"board state with the sign bit", 0, {0x80000000u}, 0, 0, 1, 0, 0, 1, nullptr},
        {"item 2", 1, {1}, 0, 0, 2, -1, 0, 0, "CMD=0x50170001, FUN=0x10050056, Input Parameter error"},
        {"board error", 0, {1}, 9, 0, 1, -6, 0, 1, "CMD=0x50170001, FUN=0x10050056, MCK return error"},
        {"transport failure", 0, {1}, 0, 4, 1, -7, 0, 1, "CMD=0x50170001, FUN=0x10050056, WDF SyncImmCmd return error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        recorder().clear();
        g_Channels[0].acceptingNodes.store(c.accepting);
        recorder().set_reply(c.reply);
        recorder().set_board_result(kWordStatus, c.board);
        comm().sync_result.store(c.transport);
        std::uint32_t value = 7;
        JournalMark mark;
        EXPECT_EQ(QAX_CH_GetStatus(0, c.item, &value), c.result);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(sync_requests().size(), c.commands);
        if (c.line != nullptr) {
            auto lines = mark.lines();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].text, c.line);
            // Expected code: the board result when it is non-zero, else 0x100502 for a transport
            // failure, else 0x100500 for the input error; the board-error case expects 9.
            EXPECT_EQ(lines[0].code, c.board != 0 ? c.board : c.transport != 0 ? 0x100502 : 0x100500);
        } else {
            EXPECT_TRUE(mark.lines().empty());
        }
        comm().sync_result.store(0);
        recorder().set_board_result(kWordStatus, 0);
    }
    JournalMark mark;
    // A null output pointer is an input error too.
    EXPECT_EQ(QAX_CH_GetStatus(0, 1, nullptr), -1);
    EXPECT_EQ(only_text(mark), "CMD=0x50170001, FUN=0x10050056, Input Parameter error");
}

// With a 4.7 ms cycle, a status read while another channel runs adds 8 ms to the clock's slept
// time; with no channel running it adds nothing. A channel that accepts nodes answers at once even
// while channel 3 runs.
TEST_F(ChannelInterfaceTest, StatusWaitsTwoCyclesFirstWhileAChannelRuns) {
    g_CyclePeriodMs.store(4.7);
    std::uint32_t value = 0;
    const std::uint64_t before = clock().slept_ms();
    ASSERT_EQ(QAX_CH_GetStatus(1, 1, &value), 0);
    EXPECT_EQ(clock().slept_ms(), before) << "no channel runs";
    // Channel 3 running is enough to make channel 1's status wait.
    g_Channels[3].runFlag.store(1);
    ASSERT_EQ(QAX_CH_GetStatus(1, 1, &value), 0);
    EXPECT_EQ(clock().slept_ms(), before + 8);
    // A channel accepting nodes answers at once.
    g_Channels[1].acceptingNodes.store(1);
    ASSERT_EQ(QAX_CH_GetStatus(1, 1, &value), 0);
    EXPECT_EQ(clock().slept_ms(), before + 8);
}

// ---------------------------------------------------------------- fields

TEST_F(ChannelInterfaceTest, LockAndOverrideStoreTheirValues) {
    EXPECT_EQ(QAX_CH_Lock(2, 5), 0);
    EXPECT_EQ(g_Channels[2].lockValue.load(), 5u);
    struct Case {
        double percent;
        int result;
    };
    const Case cases[] = {{0.0, 0},   {200.0, 0},   {37.5, 0},   {200.01, -1},
                          {-0.01, -1}, {kNaN, -1},  {kInf, -1},  {-kInf, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.percent);
        g_Channels[2].overrideRatio.store(0.9);
        JournalMark mark;
        EXPECT_EQ(QAX_CH_SetOverride(2, c.percent), c.result);
        if (c.result == 0) {
            EXPECT_DOUBLE_EQ(g_Channels[2].overrideRatio.load(), c.percent / 100.0);
        } else {
            EXPECT_EQ(g_Channels[2].overrideRatio.load(), 0.9);
            EXPECT_EQ(only_text(mark), "CMD=0x501a0001, FUN=0x1005005f, Input Parameter error");
        }
    }
}

// The parameters are, in order, p1, p2, speed, acceleration, corner acceleration and jerk. Speed
// must be at least 1e-6, and every value finite and non-negative; a refusal leaves the profile,
// carried speed and pending flag as they were. Success stores each value and sets sCurve only for
// a non-zero jerk.
TEST_F(ChannelInterfaceTest, ProfileInputsAndTheProfileStored) {
    struct Case {
        const char *name;
        double p[6];
        int result;
    };
    const Case cases[] = {
        {"all set", {10, 2, 500, 1000, 800, 50}, 0},
        {"no jerk", {0, 0, 500, 1000, 800, 0}, 0},
        {"smallest speed", {0, 0, 1e-6, 0, 0, 0}, 0},
        {"speed 0", {0, 0, 0, 1000, 800, 0}, -1},
        {"speed below 1e-6", {0, 0, 5e-7, 1000, 800, 0}, -1},
        {"negative speed", {0, 0, -500, 1000, 800, 0}, -1},
        {"negative p1", {-1, 0, 500, 1000, 800, 0}, -1},
        {"negative p2", {0, -1, 500, 1000, 800, 0}, -1},
        {"negative acceleration", {0, 0, 500, -1, 800, 0}, -1},
        {"negative corner acceleration", {0, 0, 500, 1000, -1, 0}, -1},
        {"negative jerk", {0, 0, 500, 1000, 800, -1}, -1},
        {"NaN speed", {0, 0, kNaN, 1000, 800, 0}, -1},
        {"NaN p1", {kNaN, 0, 500, 1000, 800, 0}, -1},
        {"infinite acceleration", {0, 0, 500, kInf, 800, 0}, -1},
        {"infinite speed", {0, 0, kInf, 1000, 800, 0}, -1},
        {"NaN jerk", {0, 0, 500, 1000, 800, kNaN}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        McChannel &ch = g_Channels[1];
        // A known maxSpeed of 1.0 shows whether a refused call left the profile alone.
        McChannelProfile before;
        before.maxSpeed = 1.0;
        ch.SetProfile(before);
        ch.carriedSpeed.store(-3.0);
        ch.startSpeedPending.store(0);
        JournalMark mark;
        EXPECT_EQ(QAX_CH_SetProfile(1, c.p[0], c.p[1], c.p[2], c.p[3], c.p[4], c.p[5]), c.result);
        McChannelProfile after = ch.Profile();
        if (c.result != 0) {
            EXPECT_EQ(only_text(mark), "CMD=0x50090001, FUN=0x1005004d, Input Parameter error");
            EXPECT_EQ(after.maxSpeed, 1.0);
            EXPECT_EQ(ch.carriedSpeed.load(), -3.0);
            EXPECT_EQ(ch.startSpeedPending.load(), 0u);
            continue;
        }
        EXPECT_EQ(after.maxSpeed, c.p[2]);
        EXPECT_EQ(after.sCurve, c.p[5] != 0 ? 1u : 0u);
        EXPECT_EQ(after.cornerAcceleration, c.p[4]);
        EXPECT_EQ(after.acceleration, c.p[3]);
        EXPECT_EQ(after.jerk, c.p[5]);
        EXPECT_EQ(after.p1, c.p[0]);
        EXPECT_EQ(after.p2, c.p[1]);
        // The path keeps its speed; the next segment takes p1 if it starts at rest.
        EXPECT_EQ(ch.carriedSpeed.load(), -3.0);
        EXPECT_EQ(ch.startSpeedPending.load(), 1u);
    }
}

// The buffer reports full from 9990 records on: 9989 give 0, one more gives 1, and further records
// keep it at 1. The count is per channel, and neither write permission nor the model is checked.
TEST_F(ChannelInterfaceTest, BufferIsFullAtCapacityLessTheReserve) {
    push_records(3, 9989);
    EXPECT_EQ(QAX_CH_CheckBuffer(3), 0);
    push_records(3, 1);
    EXPECT_EQ(QAX_CH_CheckBuffer(3), 1);
    push_records(3, 10);
    EXPECT_EQ(QAX_CH_CheckBuffer(3), 1);
    EXPECT_EQ(QAX_CH_CheckBuffer(2), 0);
    g_bWritePermission.store(0);
    g_ControllerModel.store(7412);
    EXPECT_EQ(QAX_CH_CheckBuffer(3), 1) << "neither permission nor model is asked";
}

// ---------------------------------------------------------------- on the virtual board

class ChannelStackTest : public StackTest {
protected:
    void SetUp() override {
        StackTest::SetUp();
        // Stops when the base setup failed fatally, so no queues are built on top of it.
        if (HasFatalFailure()) return;
        queues_ = std::make_unique<vboard::ChannelQueues>(board());
        run_board_on_sleeps();
    }
    void TearDown() override {
        // The sleep hook is cleared before the queues and the board are destroyed.
        clock().set_sleep_hook({});
        queues_.reset();  // before the board goes
        StackTest::TearDown();
        // The executor is not part of these tests: leave the channels idle.
        for (McChannel &c : g_Channels) {
            c.workStatus.store(kWorkIdle);
            c.acceptingNodes.store(0);
            c.runFlag.store(0);
            c.command.store(kCmdNone);
            c.resetFlag.store(0);
            // -1 is the last-marked value the tests use for a channel with no marked node.
            c.lastMarkedSeq.store(-1);
        }
    }
    vboard::ChannelQueues &queues() { return *queues_; }
    // A single-axis step with sequence number `seq` that runs for `us`
    // microseconds, put straight into the board's queue of channel ch.
    void queue_step(std::uint32_t ch, std::uint32_t seq, std::uint32_t us) {
        const std::uint32_t words[] = {0x500a0001, seq, 0, us, 100};
        // Channel ch is addressed as link ch + 2 for channel commands.
        ASSERT_EQ(McComm().ChannelCmd(static_cast<int>(ch + 2), words, sizeof words, nullptr, 0, nullptr), 0);
    }

private:
    std::unique_ptr<vboard::ChannelQueues> queues_;
};

// Drives the controls of channel 0 against the virtual board with no executor, so each check sees
// only what the export itself did.
TEST_F(ChannelStackTest, APathChannelStartedProfiledPausedResumedResetAndStopped) {
    ASSERT_EQ(QAX_Init(), 0);
    McStopPollThread();  // the controls alone: no executor acts on their words
    // A status read while nodes are accepted must not add to this count.
    const std::size_t before = board().count_requests(vboard::kReqSyncImmediate);
    ASSERT_EQ(QAX_CH_Start(0), 0);
    EXPECT_EQ(QAXT_STD_GetChannelWorkStatus(0), 1);
    EXPECT_EQ(QAX_CH_Start(0), -3);
    ASSERT_EQ(QAX_CH_SetProfile(0, 5, 0, 2000, 10000, 8000, 0), 0);
    ASSERT_EQ(QAX_CH_SetOverride(0, 150), 0);
    ASSERT_EQ(QAX_CH_Lock(0, 1), 0);
    EXPECT_DOUBLE_EQ(g_Channels[0].overrideRatio.load(), 1.5);
    EXPECT_EQ(g_Channels[0].Profile().maxSpeed, 2000.0);

    // Accepting nodes: running, without a board command.
    std::uint32_t value = 0;
    ASSERT_EQ(QAX_CH_GetStatus(0, 1, &value), 0);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(board().count_requests(vboard::kReqSyncImmediate), before);

    // After the end node the board's queue decides.
    g_Channels[0].acceptingNodes.store(0);
    // Step 7 is queued but has not run, so the board reports running.
    queue_step(0, 7, 5000);
    ASSERT_EQ(QAX_CH_GetStatus(0, 1, &value), 0);
    EXPECT_EQ(value, 1u) << "a step still queued on the board";

    // The board has not reached a marked node: pause and resume change the word.
    ASSERT_EQ(QAX_CH_Pause(0), 0);
    EXPECT_EQ(g_Channels[0].command.load(), kCmdPause);
    ASSERT_EQ(QAX_CH_Resume(0), 0);
    EXPECT_EQ(g_Channels[0].command.load(), kCmdRun);
    // Once the step has run, the board reports its sequence number 7: a
    // mark at 7 makes the stop immediate.
    board().advance(10);
    EXPECT_EQ(queues().executed_sequence(0), 7u);
    g_Channels[0].lastMarkedSeq.store(7);
    ASSERT_EQ(QAX_CH_Pause(0), 0);
    EXPECT_EQ(g_Channels[0].command.load(), kCmdRun) << "nothing left to pause before";
    // With the board at the marked sequence 7, stop sets kCmdStopNow, and the status then reads 0
    // because the queue is empty and nodes are not accepted.
    ASSERT_EQ(QAX_CH_Stop(0, 0), 0);
    EXPECT_EQ(g_Channels[0].command.load(), kCmdStopNow);
    ASSERT_EQ(QAX_CH_GetStatus(0, 1, &value), 0);
    EXPECT_EQ(value, 0u);

    // Reset: the input ring and the board's queue are emptied.
    RingRecord record{};
    ASSERT_EQ(McRingPush(&g_Channels[0].inputRing, &record), 1);
    // Step 8 gives the reset something to empty on the board.
    queue_step(0, 8, 5000);
    ASSERT_EQ(QAX_CH_Reset(0), 0);
    EXPECT_EQ(McRingCount(&g_Channels[0].inputRing), 0u);
    EXPECT_EQ(g_Channels[0].resetFlag.load(), 1u);
    EXPECT_EQ(queues().queued(0), 0u);

    // Stop in mode 1 sets kCmdStopReset; the buffer check then sees an empty ring.
    ASSERT_EQ(QAX_CH_Stop(0, 1), 0);
    EXPECT_EQ(g_Channels[0].command.load(), kCmdStopReset);
    EXPECT_EQ(QAX_CH_CheckBuffer(0), 0);
    // The board rejected none of the commands sent in this test.
    EXPECT_EQ(queues().bad_commands(), 0u);
}

}  // namespace
}  // namespace motion_test
