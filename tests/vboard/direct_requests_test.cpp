// Requests answered on the caller's thread (VirtualBoard::answer_request):
// the same board as over the socket, with no socket between.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "device_client.h"
#include "vboard/vboard.h"

namespace {

using vboard_test::reg_record;
using vboard_test::word_at;
using Bytes = std::vector<std::uint8_t>;

// A register record: the index in the word at byte 0 and the value at byte 8, as the reads below
// check.
constexpr std::uint32_t kRegisterRecordBytes = 16;
// Fill for output buffers, so a byte the board never wrote can be told from one it wrote.
constexpr std::uint8_t kUntouched = 0xEE;

// A 32-byte command whose first word is `word` and whose other bytes are 0.
Bytes command(std::uint32_t word) {
    Bytes bytes(32, 0);
    vboard_test::put_word(bytes, 0, word);
    return bytes;
}

TEST(DirectRequests, RegistersAndCommandsAsOverTheSocket) {
    vboard::VirtualBoard board;
    Bytes out(kRegisterRecordBytes, kUntouched);
    auto reply = board.answer_request(vboard::kReqWrite32, reg_record(0x120, 0xCAFE), out);
    ASSERT_TRUE(reply.answered);
    EXPECT_EQ(reply.status, 0u);
    EXPECT_EQ(reply.reported, kRegisterRecordBytes);
    EXPECT_EQ(board.get_register(0x120), 0xCAFEu);

    reply = board.answer_request(vboard::kReqRead32, reg_record(0x120, 0), out);
    EXPECT_EQ(reply.status, 0u);
    EXPECT_EQ(word_at(out, 8), 0xCAFEu);

    // The scripted command echoes its word at byte 0 and then gives 4871 at byte 16 and 11 at byte
    // 20; the whole 512-byte capacity is reported.
    board.script_reply(0x10010000, 4871, {11});
    Bytes reply_area(512, kUntouched);
    reply = board.answer_request(vboard::kReqSyncImmediate, command(0x10010000), reply_area);
    EXPECT_EQ(reply.reported, 512u);
    EXPECT_EQ(word_at(reply_area, 0), 0x10010000u);
    EXPECT_EQ(word_at(reply_area, 16), 4871u);
    EXPECT_EQ(word_at(reply_area, 20), 11u);
    EXPECT_EQ(board.count_requests(vboard::kReqSyncImmediate), 1u);
}

TEST(DirectRequests, OneBufferForInputAndOutput) {
    // As with buffered I/O control, the caller may pass one record both ways.
    vboard::VirtualBoard board;
    board.set_register(7, 70);
    board.set_register(9, 90);
    Bytes record(0x1800C, 0);
    vboard_test::put_word(record, 0, 9);
    vboard_test::put_word(record, 4, 7);
    vboard_test::put_word(record, 0x18000, 2);  // the count
    // The record lists indices from byte 0, values from 0xC000 and the count at 0x18000; the read
    // writes the values into the same buffer it takes the indices from, so register 9 gives 90 in
    // the first slot and 7 gives 70 in the second while the indices stay.
    const auto reply = board.answer_request(vboard::kReqReadBlock32, record, record);
    ASSERT_EQ(reply.status, 0u);
    EXPECT_EQ(word_at(record, 0), 9u);
    EXPECT_EQ(word_at(record, 0xC000), 90u);  // the values
    EXPECT_EQ(word_at(record, 0xC004), 70u);
}

TEST(DirectRequests, ReportedBytesBeyondTheCapacityAreNotCopied) {
    vboard::VirtualBoard board;
    // The parameter request reports its 16 bytes into no buffer at all.
    Bytes parameter(16, 0);
    parameter[8] = 5;
    // An empty output span: the reply still reports 16 bytes, and the value 5 from byte 8 takes
    // effect.
    auto reply = board.answer_request(vboard::kReqParameter, parameter, {});
    EXPECT_EQ(reply.status, 0u);
    EXPECT_EQ(reply.reported, 16u);
    EXPECT_EQ(board.driver_parameter(), 5u);

    // A channel command reports its input length; only the capacity is filled.
    Bytes area(12, kUntouched);
    // Only the first 4 bytes are passed; the 32 reported bytes are not copied beyond them, so the
    // word at byte 4 keeps the fill.
    reply = board.answer_request(vboard::channel_request_code(2), command(0x20010000),
                                 std::span<std::uint8_t>(area.data(), 4));
    EXPECT_EQ(reply.reported, 32u);
    EXPECT_EQ(word_at(area, 4), 0xEEEEEEEEu);
}

TEST(DirectRequests, NoByteOfAnEarlierReplyShowsInALaterOne) {
    // The board answers every request in the same room: what a reply
    // reports but its request never wrote reads 0, as over the socket.
    vboard::VirtualBoard board;
    board.set_register(0x120, 0xCAFE);
    Bytes out(kRegisterRecordBytes);
    ASSERT_EQ(board.answer_request(vboard::kReqRead32, reg_record(0x120, 0), out).status, 0u);
    ASSERT_EQ(word_at(out, 8), 0xCAFEu);

    // A queued channel command reports its length and writes nothing.
    Bytes area(32, kUntouched);
    // The area was filled with 0xEE and holds 0 everywhere afterwards, so neither the earlier
    // read's value nor the fill shows.
    const auto reply = board.answer_request(vboard::channel_request_code(2), command(0x20010000), area);
    ASSERT_EQ(reply.reported, 32u);
    EXPECT_EQ(area, Bytes(32, 0));
}

TEST(DirectRequests, ThreadsRacingForTheBoardEachGetTheirOwnReply) {
    constexpr std::uint32_t kThreads = 4;
    constexpr int kReads = 2000;
    vboard::Options unrecorded;
    unrecorded.record_requests = false;
    vboard::VirtualBoard board(unrecorded);
    for (std::uint32_t t = 0; t < kThreads; ++t) board.set_register(0x200 + t, 0x1000 + t);
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    // Each thread reads its own register 0x200 + t 2000 times and counts replies that fail or echo
    // another index or value; every count must stay 0.
    for (std::uint32_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Bytes out(kRegisterRecordBytes);
            for (int i = 0; i < kReads; ++i) {
                const auto reply = board.answer_request(vboard::kReqRead32, reg_record(0x200 + t, 0), out);
                if (reply.status != 0 || word_at(out, 0) != 0x200 + t || word_at(out, 8) != 0x1000 + t) ++wrong[t];
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

TEST(DirectRequests, FaultsAndOverlongInput) {
    struct Case {
        vboard::Fault fault;
        bool answered, over_reported;
        std::uint32_t status;
    } cases[] = {
        {vboard::Fault::fail_request, true, false, 31},
        {vboard::Fault::no_reply, false, false, 0},
        {vboard::Fault::over_report, true, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        vboard::VirtualBoard board;
        // Each fault is armed for one request: fail_request answers with status 31, no_reply
        // leaves the request unanswered, over_report flags the reply, and the second read
        // succeeds.
        board.inject_fault(vboard::kReqRead32, c.fault, 1);
        Bytes out(kRegisterRecordBytes);
        const auto reply = board.answer_request(vboard::kReqRead32, reg_record(1, 0), out);
        EXPECT_EQ(reply.answered, c.answered);
        EXPECT_EQ(reply.over_reported, c.over_reported);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(board.answer_request(vboard::kReqRead32, reg_record(1, 0), out).status, 0u);  // once only
    }
    vboard::VirtualBoard board;
    // One byte more than the largest block record is refused with status 87 and is not counted as
    // a request.
    const Bytes overlong(0x1800C + 1, 0);
    EXPECT_EQ(board.answer_request(vboard::kReqWriteBlock32, overlong, {}).status, 87u);
    EXPECT_EQ(board.count_requests(vboard::kReqWriteBlock32), 0u);
}

}  // namespace
