// The shared-memory device as the platform layer uses it against a board:
// the same answers as over the socket, reads from the window that see
// every completed write, block records that move only their entries, two
// processes at once, and a board that ends or sleeps.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "child_process.h"
#include "platform/platform.h"
#include "temp_run_dir.h"
#include "test_clock.h"
#include "virtual_board_fixture.h"
#include "vboard/vboard.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kRecordBytes = 0x1800C;
constexpr std::uint32_t kValuesOffset = 0xC000;
constexpr std::uint32_t kCountOffset = 0x18000;
constexpr std::uint32_t kGenFailure = 31;

void put32(Bytes &bytes, std::size_t at, std::uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); }
void put64(Bytes &bytes, std::size_t at, std::uint64_t value) { std::memcpy(bytes.data() + at, &value, 8); }
std::uint32_t get32(const Bytes &bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}
std::uint64_t get64(const Bytes &bytes, std::size_t at) {
    std::uint64_t value = 0;
    std::memcpy(&value, bytes.data() + at, 8);
    return value;
}

Bytes reg_record(std::uint32_t index, std::uint64_t value) {
    Bytes record(16, 0);
    put32(record, 0, index);
    put64(record, 8, value);
    return record;
}

// A block record of `count` entries at indices first, first + 2, ... (none
// for a count out of range).
Bytes block_record(std::int32_t count, std::uint32_t first, bool wide, std::uint64_t value_base) {
    Bytes record(kRecordBytes, 0);
    const std::int32_t entries = count >= 0 && count <= (wide ? 6144 : 12288) ? count : 0;
    for (std::int32_t i = 0; i < entries; ++i) {
        const auto n = static_cast<std::uint32_t>(i);
        put32(record, 4 * n, first + 2 * n);
        if (wide) {
            put64(record, kValuesOffset + 8 * n, value_base + n);
        } else {
            put32(record, kValuesOffset + 4 * n, static_cast<std::uint32_t>(value_base + n));
        }
    }
    put32(record, kCountOffset, static_cast<std::uint32_t>(count));
    return record;
}

struct Answer {
    bool ok = false;
    std::uint32_t error = 0;
    std::uint32_t returned = 0;
    Bytes output;
};

// An open device of the platform layer.
class Device {
public:
    explicit Device(const std::string &path) : handle_(platform::open_device(path)) {}
    ~Device() {
        if (handle_ != platform::kInvalidDevice) platform::close_device(handle_);
    }
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;
    bool open() const { return handle_ != platform::kInvalidDevice; }

    Answer call(std::uint32_t code, const Bytes &input, std::uint32_t capacity) {
        Answer answer;
        answer.output.assign(capacity, 0xEE);
        answer.ok = platform::device_io_control(handle_, code, input.data(), static_cast<std::uint32_t>(input.size()),
                                                capacity > 0 ? answer.output.data() : nullptr, capacity,
                                                &answer.returned);
        answer.error = answer.ok ? 0 : platform::last_error();
        return answer;
    }
    bool write32(std::uint32_t index, std::uint32_t value) {
        return call(vboard::kReqWrite32, reg_record(index, value), 16).ok;
    }
    // The value read, or nullopt when the read failed.
    std::optional<std::uint64_t> read(std::uint32_t code, std::uint32_t index) {
        const Answer answer = call(code, reg_record(index, 0), 16);
        if (!answer.ok || answer.returned != 16) return std::nullopt;
        return get64(answer.output, 8);
    }

private:
    platform::DeviceHandle handle_;
};

// Waits until the vboard program listens at `path` (its socket file
// appears just before).
bool wait_listening(const std::string &path) {
    for (int i = 0; i < 500; ++i) {
        if (Device(path).open()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Two boards alike, one reached through its segment, one over the socket.
class TransportPair : public ::testing::Test {
protected:
    void SetUp() override {
        vboard::Options socket_only;
        socket_only.share_memory = false;
        socket_ = std::make_unique<qax_test::VirtualBoardRun>(qax_test::VirtualBoardRun::Board::present, socket_only);
        ASSERT_TRUE(socket_->ok());
        // The second run directory is the one the process uses from now on.
        shared_ = std::make_unique<qax_test::VirtualBoardRun>();
        ASSERT_TRUE(shared_->ok());
        for (qax_test::VirtualBoardRun *run : {socket_.get(), shared_.get()}) {
            for (std::uint32_t i = 0; i < 64; ++i) run->board().set_register(0x200 + i, 0x1000 + i);
        }
    }
    void TearDown() override {
        shared_.reset();
        socket_.reset();
    }
    std::unique_ptr<qax_test::VirtualBoardRun> socket_;
    std::unique_ptr<qax_test::VirtualBoardRun> shared_;
};

TEST_F(TransportPair, EveryKindOfRequestIsAnsweredAlikeThroughTheSegmentAndOverTheSocket) {
    struct Case {
        const char *name;
        std::uint32_t code;
        Bytes input;
        std::uint32_t capacity;
    };
    Bytes short_record(8, 0);
    Bytes immediate(6 * 4, 0);
    put32(immediate, 0, 0x80630001);
    const Case cases[] = {
        {"read32", vboard::kReqRead32, reg_record(0x203, 0), 16},
        {"read32 beyond the registers", vboard::kReqRead32, reg_record(0x3000, 0), 16},
        {"read32 short record", vboard::kReqRead32, short_record, 16},
        {"read32 into a small buffer", vboard::kReqRead32, reg_record(0x203, 0), 8},
        {"mailbox read", vboard::kReqMailboxRead, reg_record(0x204, 0), 16},
        {"read64", vboard::kReqRead64, reg_record(0x204, 0), 16},
        {"read64 at the last register", vboard::kReqRead64, reg_record(0x2FFF, 0), 16},
        {"write32", vboard::kReqWrite32, reg_record(0x210, 77), 16},
        {"write64", vboard::kReqWrite64, reg_record(0x212, 0x0000000500000006ULL), 16},
        {"block read32 of 1", vboard::kReqReadBlock32, block_record(1, 0x200, false, 0), kRecordBytes},
        {"block read32 of 20", vboard::kReqReadBlock32, block_record(20, 0x200, false, 0), kRecordBytes},
        {"block read64 of 7", vboard::kReqReadBlock64, block_record(7, 0x200, true, 0), kRecordBytes},
        {"block write32 of 5", vboard::kReqWriteBlock32, block_record(5, 0x220, false, 900), kRecordBytes},
        {"block write64 of 3", vboard::kReqWriteBlock64, block_record(3, 0x230, true, 1ULL << 40), kRecordBytes},
        {"block read32 of all", vboard::kReqReadBlock32, block_record(12288, 0, false, 0), kRecordBytes},
        {"block read64 of all", vboard::kReqReadBlock64, block_record(6144, 0, true, 0), kRecordBytes},
        {"block count -1", vboard::kReqReadBlock32, block_record(-1, 0, false, 0), kRecordBytes},
        {"block count too large", vboard::kReqReadBlock64, block_record(6145, 0, true, 0), kRecordBytes},
        {"block into a short buffer", vboard::kReqReadBlock32, block_record(2, 0x200, false, 0), 64},
        {"block record cut short", vboard::kReqReadBlock32, Bytes(kCountOffset, 0), kRecordBytes},
        {"immediate command", vboard::kReqSyncImmediate, immediate, 512},
        {"parameter into no buffer", vboard::kReqParameter, Bytes(16, 3), 0},
        {"driver version", vboard::kReqDriverVersion, {}, 140},
        {"channel command", vboard::kReqChannel3, Bytes(40, 1), 0},
        {"unknown code", 0x222FFC, Bytes(4, 0), 4},
    };
    Device over_socket(socket_->device_path());
    Device through_segment(shared_->device_path());
    ASSERT_TRUE(over_socket.open());
    ASSERT_TRUE(through_segment.open());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        socket_->board().clear_requests();
        shared_->board().clear_requests();
        const Answer expected = over_socket.call(c.code, c.input, c.capacity);
        const Answer seen = through_segment.call(c.code, c.input, c.capacity);
        EXPECT_EQ(seen.ok, expected.ok);
        EXPECT_EQ(seen.error, expected.error);
        EXPECT_EQ(seen.returned, expected.returned);
        // A block record's bytes beyond its entries are the caller's (the
        // socket's reply fills them with zeros).
        const bool block = c.capacity == kRecordBytes && c.input.size() == kRecordBytes;
        if (block && expected.ok) {
            const std::uint32_t n = get32(c.input, kCountOffset);
            const std::uint32_t width = c.code == vboard::kReqReadBlock64 || c.code == vboard::kReqWriteBlock64 ? 8 : 4;
            auto region = [](const Bytes &bytes, std::size_t from, std::size_t length) {
                return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                             bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
            };
            EXPECT_EQ(region(seen.output, 0, 4 * n), region(expected.output, 0, 4 * n));
            EXPECT_EQ(region(seen.output, kValuesOffset, width * n), region(expected.output, kValuesOffset, width * n));
            EXPECT_EQ(region(seen.output, kCountOffset, 12), region(expected.output, kCountOffset, 12));
        } else {
            EXPECT_EQ(seen.output, expected.output);
        }
        const std::vector<vboard::Request> want = socket_->board().requests();
        const std::vector<vboard::Request> got = shared_->board().requests();
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].code, want[i].code);
            EXPECT_EQ(got[i].input, want[i].input);
            EXPECT_EQ(got[i].output_capacity, want[i].output_capacity);
        }
    }
    for (std::uint32_t i = 0; i < 0x3000; ++i) {
        ASSERT_EQ(shared_->board().get_register(i), socket_->board().get_register(i)) << "register " << i;
    }
    EXPECT_GT(shared_->board().segment_requests(), 0u);
    EXPECT_EQ(socket_->board().segment_requests(), 0u);
}

class SharedDeviceTest : public qax_test::VirtualBoardTest {
protected:
    // Reads come from the window only while the board does not record them.
    vboard::Options board_options() const override {
        vboard::Options options;
        options.record_requests = false;
        return options;
    }
};

TEST_F(SharedDeviceTest, ReadsComeFromTheWindowAndSeeEveryCompletedWrite) {
    Device device(device_path());
    ASSERT_TRUE(device.open());
    board().set_register(0x300, 41);
    board().set_register64(0x302, 0x0000000700000008ULL);
    ASSERT_EQ(device.read(vboard::kReqRead32, 0x300), 41u);  // connects and maps the segment
    const std::size_t before = board().segment_requests();
    EXPECT_EQ(device.read(vboard::kReqRead64, 0x302), 0x0000000700000008ULL);
    EXPECT_EQ(device.read(vboard::kReqMailboxRead, 0x300), 41u);
    EXPECT_EQ(board().segment_requests(), before);
    for (std::uint32_t value = 1; value <= 200; ++value) {
        ASSERT_TRUE(device.write32(0x301, value));
        ASSERT_EQ(device.read(vboard::kReqRead32, 0x301), value);
    }
    EXPECT_EQ(board().segment_requests(), before + 200);
}

TEST_F(SharedDeviceTest, ReadsTheBoardMustSeeReachIt) {
    Device device(device_path());
    ASSERT_TRUE(device.open());
    board().set_register(0x300, 41);
    ASSERT_EQ(device.read(vboard::kReqRead32, 0x300), 41u);
    const std::size_t before = board().segment_requests();

    board().inject_fault(vboard::kReqRead32, vboard::Fault::fail_request, 1, kGenFailure);
    EXPECT_FALSE(device.read(vboard::kReqRead32, 0x300));
    EXPECT_EQ(platform::last_error(), kGenFailure);
    EXPECT_EQ(device.read(vboard::kReqRead32, 0x300), 41u);  // the fault is spent
    EXPECT_EQ(board().segment_requests(), before + 1);

    board().fail_register_reads(0x300, true);
    EXPECT_FALSE(device.read(vboard::kReqRead64, 0x2FF));
    EXPECT_EQ(platform::last_error(), kGenFailure);
    board().fail_register_reads(0x300, false);

    board().record_requests(true);
    EXPECT_EQ(device.read(vboard::kReqRead32, 0x300), 41u);
    EXPECT_EQ(board().count_requests(vboard::kReqRead32), 1u);
    board().record_requests(false);
    EXPECT_EQ(device.read(vboard::kReqRead32, 0x300), 41u);
    EXPECT_EQ(board().count_requests(vboard::kReqRead32), 1u);
}

// A 64-bit value the firmware changes every cycle while the host reads it
// from the window: never half old, half new.
TEST_F(SharedDeviceTest, TwoRegisterReadsAreNeverTorn) {
    Device device(device_path());
    ASSERT_TRUE(device.open());
    constexpr std::uint32_t kIndex = 0x310;
    // Both halves change at each step: low counts down, high counts up.
    auto value_at = [](std::uint32_t step) { return (std::uint64_t{step} << 32) | (0xFFFFFFFFu - step); };
    board().set_register64(kIndex, value_at(0));
    std::atomic<bool> done{false};
    std::thread firmware([&] {
        for (std::uint32_t step = 1; !done.load(); ++step) {
            board().update_registers([&](vboard::VirtualBoard::Registers &r) {
                const std::uint64_t v = value_at(step);
                r.set(kIndex, static_cast<std::uint32_t>(v));
                r.set(kIndex + 1, static_cast<std::uint32_t>(v >> 32));
            });
        }
    });
    std::uint32_t last_step = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::optional<std::uint64_t> v = device.read(vboard::kReqRead64, kIndex);
        const auto step = v ? static_cast<std::uint32_t>(*v >> 32) : 0;
        if (!v || *v != value_at(step) || step < last_step) {
            ADD_FAILURE() << "read " << i << " gave " << (v ? *v : 0) << " after step " << last_step;
            break;
        }
        last_step = step;
    }
    done = true;
    firmware.join();
}

TEST_F(SharedDeviceTest, BlockEntriesBeyondTheCountDoNotCross) {
    Device device(device_path());
    ASSERT_TRUE(device.open());
    board().record_requests(true);
    // Entries beyond the count hold junk; the board sees zeros there, and
    // the caller's buffer keeps what it held beyond the entries.
    Bytes record = block_record(3, 0x320, false, 50);
    for (std::uint32_t i = 3; i < 100; ++i) {
        put32(record, 4 * i, 0xDEAD0000 + i);
        put32(record, kValuesOffset + 4 * i, 0xBEEF0000 + i);
    }
    const Answer answer = device.call(vboard::kReqWriteBlock32, record, kRecordBytes);
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.returned, kRecordBytes);
    EXPECT_EQ(board().get_register(0x322), 51u);
    EXPECT_EQ(board().get_register(0x326), 0u);
    const std::vector<vboard::Request> seen = board().requests();
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen[0].input.size(), kRecordBytes);
    for (std::uint32_t i = 3; i < 100; ++i) {
        EXPECT_EQ(get32(seen[0].input, 4 * i), 0u);
        EXPECT_EQ(get32(seen[0].input, kValuesOffset + 4 * i), 0u);
    }
    EXPECT_EQ(get32(answer.output, 4 * 2), 0x324u);
    EXPECT_EQ(get32(answer.output, kValuesOffset + 4 * 2), 52u);
    EXPECT_EQ(get32(answer.output, kCountOffset), 3u);
    EXPECT_EQ(answer.output[4 * 3], 0xEE);
    EXPECT_EQ(answer.output[kValuesOffset + 4 * 3], 0xEE);

    // A longer record first, then a shorter one: nothing of the first
    // shows through in the second.
    ASSERT_TRUE(device.call(vboard::kReqWriteBlock64, block_record(40, 0x400, true, 9), kRecordBytes).ok);
    board().clear_requests();
    ASSERT_TRUE(device.call(vboard::kReqReadBlock32, block_record(2, 0x400, false, 0), kRecordBytes).ok);
    const Bytes second = board().requests().at(0).input;
    ASSERT_EQ(second.size(), kRecordBytes);
    EXPECT_EQ(std::count(second.begin() + 8, second.begin() + kValuesOffset, 0), kValuesOffset - 8);
    EXPECT_EQ(std::count(second.begin() + kValuesOffset + 8, second.begin() + kCountOffset, 0),
              kCountOffset - kValuesOffset - 8);
}

// Writes 1..kSharerWrites to one register, reading each back.
constexpr int kSharerWrites = 2000;
constexpr std::uint32_t kOtherProcessRegister = 0x380;
// Names the device for the other process of the test below.
constexpr char kOtherProcessDevice[] = "QAX_TEST_SHARED_DEVICE";

bool write_and_read_back(const std::string &path, std::uint32_t index) {
    Device device(path);
    if (!device.open()) return false;
    for (std::uint32_t value = 1; value <= kSharerWrites; ++value) {
        if (!device.write32(index, value) || device.read(vboard::kReqRead32, index) != value) return false;
    }
    return true;
}

// The other process of ThreadsAndAnotherProcessShareTheBoard: this program
// started afresh for this case alone. A fork of the threaded test process
// would inherit every lock a board thread held at that moment (the
// sanitizer's allocator's among them) and could wait on one for ever.
TEST(SharedDeviceOtherProcess, WritesAndReadsBack) {
    const char *path = std::getenv(kOtherProcessDevice);
    if (path == nullptr) GTEST_SKIP() << "runs only as the other process of a test that shares the board";
    EXPECT_TRUE(write_and_read_back(path, kOtherProcessRegister));
}

// Threads of one process and a second process use the board at once, each
// on registers of its own, and every read sees its own writes.
TEST_F(SharedDeviceTest, ThreadsAndAnotherProcessShareTheBoard) {
    // What is checked is that every write arrives, not how fast: on a
    // machine busy with parallel tests the other process may get its
    // processor for a slice now and then only.
    constexpr std::uint32_t kOtherProcessLimitMs = 120'000;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    ASSERT_EQ(setenv(kOtherProcessDevice, device_path().c_str(), 1), 0);
    auto other = qax_test::ChildProcess::start(self, {"--gtest_filter=SharedDeviceOtherProcess.*"});
    unsetenv(kOtherProcessDevice);
    ASSERT_TRUE(other);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (std::uint32_t t = 1; t <= 4; ++t) {
        threads.emplace_back([&, t] { good += write_and_read_back(device_path(), kOtherProcessRegister + t) ? 1 : 0; });
    }
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(good.load(), 4);
    EXPECT_EQ(other->wait(kOtherProcessLimitMs), 0);
    for (std::uint32_t t = 0; t <= 4; ++t) {
        EXPECT_EQ(board().get_register(kOtherProcessRegister + t), static_cast<std::uint32_t>(kSharerWrites));
    }
}

TEST_F(SharedDeviceTest, AnIdleBoardSleeps) {
    Device device(device_path());
    ASSERT_TRUE(device.open());
    ASSERT_TRUE(device.write32(0x300, 1));
    bool asleep = false;
    for (int i = 0; i < 500 && !asleep; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        asleep = board().segment_server_asleep();
    }
    EXPECT_TRUE(asleep);
    // And wakes for the next request.
    ASSERT_TRUE(device.write32(0x300, 2));
    EXPECT_EQ(board().get_register(0x300), 2u);
}

// The vboard program killed without a word: the host sees the board gone
// (reads from the window too) and uses a new one once it is there.
TEST(SharedDeviceProgram, ABoardThatWasKilledIsSeenGoneAndANewOneIsUsed) {
    qax_test::VirtualBoardRun run(qax_test::VirtualBoardRun::Board::absent);
    ASSERT_TRUE(run.ok());
    auto start_board = [&] {
        auto child = qax_test::ChildProcess::start(qax_test::test_program("vboard"), {"--run-dir", run.run_dir()});
        if (child && !wait_listening(run.device_path())) child.reset();
        return child;
    };
    constexpr std::uint32_t kEcatStateRegister = 497;
    auto board = start_board();
    ASSERT_TRUE(board);
    Device device(run.device_path());
    ASSERT_TRUE(device.open());
    ASSERT_EQ(device.read(vboard::kReqRead32, kEcatStateRegister), 1u);
    ASSERT_TRUE(device.write32(0x300, 5));
    ASSERT_EQ(device.read(vboard::kReqRead32, 0x300), 5u);

    board->kill();
    board->wait();
    bool gone = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!gone && std::chrono::steady_clock::now() < deadline) {
        gone = !device.read(vboard::kReqRead32, 0x300);
    }
    EXPECT_TRUE(gone);
    EXPECT_FALSE(device.write32(0x300, 6));

    std::filesystem::remove(run.device_path());
    board = start_board();
    ASSERT_TRUE(board);
    EXPECT_EQ(device.read(vboard::kReqRead32, 0x300), 0u);  // a fresh board
    EXPECT_TRUE(device.write32(0x300, 7));
    EXPECT_EQ(device.read(vboard::kReqRead32, 0x300), 7u);
}

}  // namespace

namespace {

// Whether every thread of `pid` has stopped (a stop signal takes effect
// some time after kill returns).
bool all_threads_stopped(pid_t pid) {
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto &task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'T') return false;
    }
    return !error;
}

// With its memory shared, a board whose process is held still is read like
// a board's registers, from the window; a board started with --socket-only
// answers every request itself, so the read waits out the time limit.
TEST(SharedDeviceProgram, OnlyASharedWindowAnswersWhileTheBoardIsHeld) {
    struct Case {
        const char *name;
        bool socket_only;
        bool answered;
    };
    for (const Case &c : {Case{"shared", false, true}, Case{"socket only", true, false}}) {
        SCOPED_TRACE(c.name);
        qax_test::VirtualBoardRun run(qax_test::VirtualBoardRun::Board::absent);
        ASSERT_TRUE(run.ok());
        std::vector<std::string> args = {"--run-dir", run.run_dir()};
        if (c.socket_only) args.push_back("--socket-only");
        auto board = qax_test::ChildProcess::start(qax_test::test_program("vboard"), args);
        ASSERT_TRUE(board);
        ASSERT_TRUE(wait_listening(run.device_path()));
        Device device(run.device_path());
        ASSERT_TRUE(device.open());
        ASSERT_TRUE(device.write32(0x300, 9));
        ASSERT_EQ(device.read(vboard::kReqRead32, 0x300), 9u);

        qax_test::TestClock clock({.real_sleep_cap_ms = 0, .real_lock_wait_cap_ms = 20, .real_io_wait_cap_ms = 20});
        ASSERT_EQ(::kill(board->pid(), SIGSTOP), 0);
        for (int i = 0; i < 500 && !all_threads_stopped(board->pid()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(all_threads_stopped(board->pid()));
        const std::optional<std::uint64_t> held = device.read(vboard::kReqRead32, 0x300);
        const std::uint32_t error = platform::last_error();
        ::kill(board->pid(), SIGCONT);
        EXPECT_EQ(held.has_value(), c.answered);
        if (c.answered) {
            EXPECT_EQ(held, 9u);
        } else {
            EXPECT_EQ(error, platform::kErrorSemTimeout);
            EXPECT_EQ(clock.io_time_outs(), 1u);
        }
        // Either way the board is used again once it runs.
        clock.set_real_io_wait_cap_ms(platform::kInfinite);
        EXPECT_EQ(device.read(vboard::kReqRead32, 0x300), 9u);
    }
}

}  // namespace
