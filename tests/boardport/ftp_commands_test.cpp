// Opening a transfer, the single-packet file commands, the send timing
// printout and the bus exercise.
#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "boardport.h"
#include "mailbox_test_env.h"
#include "platform/platform.h"

namespace mailbox_test {
namespace {

namespace fs = std::filesystem;

// While this register is nonzero, CAM_FtpOpen refuses with 7 and prints "status:" and the value,
// as the first test shows.
constexpr std::uint32_t kTransferStatus = 0xD0;
// Request code whose faults make CAM_FtpOpen and CAM_FtpCd return 4.
constexpr std::uint32_t kReqUnlockedRead = 0x222094;

using FtpCommandTest = MailboxTest;

// Busy gives 7 and a printout, free gives 0, and a short read gives 4. After WDF_Exit, open still
// gives 4 while close gives 0.
TEST_F(FtpCommandTest, OpenRefusesWhileTheBoardIsBusy) {
    board().set_register(kTransferStatus, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(CAM_FtpOpen(), 7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "status:1\n");
    board().set_register(kTransferStatus, 0);
    EXPECT_EQ(CAM_FtpOpen(), 0);
    board().inject_fault(kReqUnlockedRead, vboard::Fault::short_count, 1);
    EXPECT_EQ(CAM_FtpOpen(), 4);
    WDF_Exit();
    EXPECT_EQ(CAM_FtpOpen(), 4);
    EXPECT_EQ(CAM_FtpClose(), 0);
}

// A name of 64 bytes without a terminator fills the field and is never read past.
TEST_F(FtpCommandTest, NamePacketsOfTheSingleCommands) {
    std::array<char, 64> name{};
    std::memset(name.data(), 'n', name.size());
    struct Case {
        const char *label;
        int (*call)(const char *);
        std::uint32_t command;
        std::uint32_t total;
        std::size_t name_at;
    };
    // cd and delete packets are 80 bytes: head, total and command words (12), the 64-byte name,
    // then the tail word. mkdir adds a length word at 12 and moves the name to 16, for 84.
    const Case cases[] = {{"cd", CAM_FtpCd, 10, 80, 12},
                          {"delete", CAM_FtpDelete, 9, 80, 12},
                          {"mkdir", CAM_FtpMkdir, 18, 84, 16}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        board().clear_requests();
        testing::internal::CaptureStdout();
        // The refusal is checked before anything is posted, so the request log must stay empty.
        EXPECT_EQ(c.call(nullptr), 7);  // no name: refused, nothing posted
        EXPECT_TRUE(board().requests().empty());
        (void)c.call(name.data());
        // Of the three commands only mkdir prints, as "Id:18".
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.command == 18 ? "Id:18\n" : "");
        const auto packets = posted_packets(board().requests(), kTransferFirst);
        ASSERT_EQ(packets.size(), 1u);
        const auto &packet = packets[0];
        ASSERT_EQ(packet.size(), c.total);
        EXPECT_EQ(word_at(packet, 0), kHead);
        EXPECT_EQ(word_at(packet, 4), c.total);
        EXPECT_EQ(word_at(packet, 8), c.command);
        if (c.command == 18) {
            EXPECT_EQ(word_at(packet, 12), 64u);
        }
        EXPECT_EQ(std::string(packet.begin() + static_cast<long>(c.name_at),
                              packet.begin() + static_cast<long>(c.name_at + 64)),
                  std::string(64, 'n'));
        EXPECT_EQ(word_at(packet, c.total - 4), kTail);
        // Each command rings the transfer doorbell exactly once, with 0x80000000.
        EXPECT_EQ(unlocked_writes(board().requests(), kTransferDoorbell), std::vector<std::uint32_t>{0x80000000});
    }
}

// A send or receive without a board name is refused before any request,
// whether it would begin the transfer or carry on one that runs, and the
// transfer then goes on as if the call had not been made.
TEST_F(FtpCommandTest, SendAndReceiveWithoutANameAskNothingOfTheBoard) {
    const auto data = pattern_bytes(700, 5);
    const auto local = local_ / "n.bin";
    write_file(local, data);
    write_file(store_path("r.bin"), data);
    const auto fetched = local_ / "r.bin";
    struct Case {
        const char *label;
        int (*step)(const char *name, const std::string &path);
        const char *name;
        std::string path;
    };
    // Both lambdas share one signature so the same refusal and completion steps run for each
    // direction. Send goes from the local file to the store's n.bin, and receive goes from the
    // store's r.bin to a local file.
    const Case cases[] = {
        {"send",
         [](const char *name, const std::string &path) {
             std::uint32_t sent = 0, total = 0;
             return CAM_FtpSend(path.c_str(), name, &sent, &total);
         },
         "n.bin", local.string()},
        {"receive",
         [](const char *name, const std::string &path) {
             std::uint32_t received = 0, total = 0;
             return CAM_FtpRecv(name, path.c_str(), &received, &total);
         },
         "r.bin", fetched.string()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(CAM_FtpOpen(), 0);
        board().clear_requests();
        EXPECT_EQ(c.step(nullptr, c.path), 7) << "before the transfer";
        EXPECT_TRUE(board().requests().empty());
        // 1 means the transfer has begun and needs further calls; 0 means it is done.
        ASSERT_EQ(c.step(c.name, c.path), 1);
        board().clear_requests();
        EXPECT_EQ(c.step(nullptr, c.path), 7) << "while it runs";
        EXPECT_TRUE(board().requests().empty());
        int result = 1;
        // At most ten calls, so a transfer that never ends fails the test instead of looping
        // forever.
        for (int call = 0; call < 10 && result == 1; ++call) result = c.step(c.name, c.path);
        EXPECT_EQ(result, 0);
    }
    // The refused calls in the middle of each transfer must not have altered the files that
    // arrive.
    EXPECT_EQ(read_file(store_path("n.bin")), data);
    EXPECT_EQ(read_file(fetched), data);
}

// mkdir prints its id, which is captured and dropped. A second delete of the same name must fail
// against the store.
TEST_F(FtpCommandTest, DirectoriesAndDeleteAgainstTheStore) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(CAM_FtpMkdir("sub"), 0);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::is_directory(store_path("sub")));
    write_file(store_path("sub/gone.txt"), {'x'});
    EXPECT_EQ(CAM_FtpCd("sub"), 0);
    EXPECT_EQ(CAM_FtpDelete("gone.txt"), 0);
    EXPECT_FALSE(fs::exists(store_path("sub/gone.txt")));
    EXPECT_NE(CAM_FtpDelete("gone.txt"), 0);
}

TEST_F(FtpCommandTest, BoardResultsAreReturnedWithCallAgainMasked) {
    struct Case {
        std::uint16_t board;
        int expected;
    };
    // Board results 1, 8 and 9 all come back as 9, while 53 is returned unchanged.
    for (const Case c : {Case{1, 9}, Case{8, 9}, Case{9, 9}, Case{53, 53}}) {
        SCOPED_TRACE(c.board);
        board().script_mailbox_results(vboard::Mailbox::transfer, 10, {c.board});
        EXPECT_EQ(CAM_FtpCd(""), c.expected);
    }
    // A transfer mailbox that never answers, together with a failing request of kReqUnlockedRead,
    // gives 4. A failing 0x222080 request, the code of the 32-bit block write in the register
    // tests, gives 2.
    board().inject_mailbox_fault(vboard::Mailbox::transfer, vboard::MailboxFault::never_answers, 1);
    board().inject_fault(kReqUnlockedRead, vboard::Fault::fail_request, 1);
    EXPECT_EQ(CAM_FtpCd(""), 4);
    board().inject_fault(0x222080, vboard::Fault::fail_request, 1);
    EXPECT_EQ(CAM_FtpCd(""), 2);
}

// A counter that moves by a set step on every read, in microseconds.
class SteppingClock : public platform::Clock {
public:
    // Installs itself as the platform clock for its whole lifetime and clears that with nullptr on
    // destruction, so it must outlive every call that reads the clock.
    SteppingClock() { platform::set_clock(this); }
    ~SteppingClock() override { platform::set_clock(nullptr); }
    // Advances before returning, so consecutive reads differ by exactly `step`: with step 100 they
    // read 100, 200, 300.
    std::uint64_t counter() override { return now_ += step; }
    // A frequency of 1000000 makes each count one microsecond.
    std::uint64_t counter_frequency() override { return 1000000; }
    void sleep_ms(std::uint32_t) override {}
    std::uint64_t step = 0;

private:
    std::uint64_t now_ = 0;
};

// Cuts out record `record` from its "tN:" label up to the next record's label or the end of the
// printout. Gives an empty string when the label is absent.
std::string timing_of(const std::string &printout, int record) {
    const std::string label = "t" + std::to_string(record) + ":\n";
    const auto at = printout.find(label);
    if (at == std::string::npos) {
        return "";
    }
    const auto end = printout.find("t" + std::to_string(record + 1) + ":\n", at);
    return printout.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Two sends of one block each, with every counter read 100 us and then
// 300 us apart: the mean of two samples, not their total.
TEST_F(FtpCommandTest, TimingPrintoutShowsMaximumMinimumAndMean) {
    SteppingClock clock;
    ASSERT_EQ(CAM_FtpOpen(), 0);
    const auto local = local_ / "t.bin";
    write_file(local, pattern_bytes(100, 1));
    // Each send of the 100-byte file first returns 1 and then 0 when finished, once at a 100 us
    // step and once at 300 us.
    for (const std::uint64_t step : {100, 300}) {
        clock.step = step;
        std::uint32_t sent = 0;
        std::uint32_t total = 0;
        ASSERT_EQ(CAM_FtpSend(local.string().c_str(), "t.bin", &sent, &total), 1);
        ASSERT_EQ(CAM_FtpSend(local.string().c_str(), "t.bin", &sent, &total), 0);
    }
    testing::internal::CaptureStdout();
    TEST_TransferFileTime();
    const std::string printout = testing::internal::GetCapturedStdout();
    // Records with no samples print Max 0, Min -1 and Ave 0. t1 and t2 have one interval per send,
    // 100 and 300, so the mean is 200. t3 and t4 span two and three steps: 2 * 300 = 600 and 3 *
    // 100 = 300.
    EXPECT_EQ(timing_of(printout, 0), "t0:\nMax Time = 0 us\nMin Time = -1 us\nAve Time = 0 us\n");
    EXPECT_EQ(timing_of(printout, 1), "t1:\nMax Time = 300 us\nMin Time = 100 us\nAve Time = 200 us\n");
    EXPECT_EQ(timing_of(printout, 2), "t2:\nMax Time = 300 us\nMin Time = 100 us\nAve Time = 200 us\n");
    EXPECT_EQ(timing_of(printout, 3), "t3:\nMax Time = 600 us\nMin Time = 200 us\nAve Time = 400 us\n");
    EXPECT_EQ(timing_of(printout, 4), "t4:\nMax Time = 900 us\nMin Time = 300 us\nAve Time = 600 us\n");
    EXPECT_EQ(timing_of(printout, 5), "t5:\nMax Time = 0 us\nMin Time = -1 us\nAve Time = 0 us\n");
    // Only records t0 to t5 exist.
    EXPECT_EQ(printout.find("t6:"), std::string::npos);
}

// 100000 rounds of a write and a read of the doorbell (about 7 s against the
// virtual board); every read fails here, and a failed read prints 0.
TEST_F(FtpCommandTest, PciBusExercisePrintsEveryUnexpectedValue) {
    // Recording is off because 100000 rounds of requests would fill the log.
    board().record_requests(false);
    // Every doorbell read fails, so each round prints one error line with status 0.
    board().fail_register_reads(kImmediateDoorbell, true);
    testing::internal::CaptureStdout();
    TEST_PciBus();
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string line = "Error:nStatus:0x00000000\n";
    // Exactly one line for each of the 100000 rounds.
    ASSERT_EQ(printed.size(), 100000 * line.size());
    EXPECT_EQ(printed.substr(0, line.size()), line);
    EXPECT_EQ(printed.find_first_not_of(line), std::string::npos);
    // The doorbell is left holding the value the exercise writes.
    EXPECT_EQ(board().get_register(kImmediateDoorbell), 0xAAAA5555u);

    // With the device closed, the exercise posts no requests at all.
    WDF_Exit();
    board().record_requests(true);
    board().clear_requests();
    TEST_PciBus();
    EXPECT_TRUE(board().requests().empty());
}

}  // namespace
}  // namespace mailbox_test
