/*
 * Builds the two motion test fixtures and the pieces they share. StackTest creates a test clock, a
 * virtual board and the card server in that order, and removes them in reverse after closing any
 * connection a test left open. FakeCommTest instead creates a FakeComm, and the FakeCalls static
 * functions serve each library call from that object's in-memory registers, variables and scripted
 * results, reached through g_current. JournalMark records the journal's next sequence number when
 * it is built, so later reads return only records written after it. All of FakeComm's maps and
 * buffers are guarded by its one mutex.
 */
#include "motion_fixture.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "buffered/poll_thread.h"
#include "core/connection.h"
#include "journal.h"
#include "motionapi.h"
#include "platform/platform.h"

namespace motion_test {
namespace {

// Rebuilds a journal code from the record: codeHigh supplies the upper bits and the low byte of
// word0 the lowest eight, then bit 23 is taken as the sign of a 24-bit value. For codeHigh 0x1004
// and a word0 ending in 0x10 the code is 0x100410, which stays positive because bit 23 is clear; a
// combined 0xFFFFFF would come out as -1.
int code_of(const JournalLogRecord &record) {
    std::uint32_t code = (static_cast<std::uint32_t>(record.codeHigh) << 8) | (record.word0 & 0xFFu);
    const std::uint32_t sign = 1u << 23;
    return static_cast<int>(code ^ sign) - static_cast<int>(sign);
}

// The FakeComm whose state the FakeCalls functions use. The FakeComm constructor sets it and the
// destructor clears it, so those functions may only run while a FakeComm is alive.
FakeComm *g_current = nullptr;

}  // namespace

// Scans the journal records by index until LOG_GetLog returns null and keeps one past the highest
// sequence seen. An empty journal leaves next_ at 0, so lines() will then count every record.
JournalMark::JournalMark() {
    for (int index = 0;; ++index) {
        const JournalLogRecord *record = LOG_GetLog(index);
        if (record == nullptr) break;
        if (record->sequence + 1 > next_) next_ = record->sequence + 1;
    }
}

// Rescans the whole journal on each call and keeps, in index order, the records whose sequence is
// at or past the mark. Exactly textLength bytes of text are copied, so the text needs no
// terminator.
std::vector<LogLine> JournalMark::lines() const {
    std::vector<LogLine> found;
    for (int index = 0;; ++index) {
        const JournalLogRecord *record = LOG_GetLog(index);
        if (record == nullptr) break;
        if (record->sequence < next_) continue;
        found.push_back({record->level, static_cast<int>(record->module), code_of(*record),
                         std::string(record->text, record->textLength)});
    }
    return found;
}

// A plain substring match over lines(); an empty part matches every line.
std::vector<LogLine> JournalMark::find(const std::string &part) const {
    std::vector<LogLine> found;
    for (const LogLine &line : lines()) {
        if (line.text.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
}

// Sleeps return almost at once; lock waits keep their real length, since
// the board requests they wait for take real time. Under wine every board
// request crosses the one wine server of the whole test run, which a busy
// machine may not serve for longer than the command mutex's 100 ms: there
// every wait lasts a second, as no stack test waits for one to run out.
qax_test::TestClock::Options stack_clock() {
    qax_test::TestClock::Options options;
    options.real_sleep_cap_ms = 1;
#ifdef _WIN32
    options.real_lock_wait_floor_ms = 1000;
    options.real_lock_wait_cap_ms = 1000;
#else
    options.real_lock_wait_cap_ms = 100;
#endif
    return options;
}

void StackTest::SetUp() {
    // The clock comes first, so the board and server built after it already run on the test clock.
    // The firmware defaults go to the board before the server is started.
    clock_ = std::make_unique<qax_test::TestClock>(stack_clock());
    board_ = std::make_unique<qax_test::VirtualBoardRun>();
    // ASSERT_TRUE in SetUp returns early on failure and leaves server_ empty; TearDown still runs,
    // and resetting an empty pointer does nothing.
    ASSERT_TRUE(board_->ok());
    board_->board().set_firmware_defaults(firmware());
    qax_test::CardhostOptions options;
    options.use_current_run_dir = true;
    options.config_text = cardhost_config();
    server_ = std::make_unique<qax_test::CardhostRun>(options);
    ASSERT_TRUE(server_->ok()) << server_->error();  // and its service shown as running
}

void StackTest::run_board_on_sleeps() {
    // The thread id and board pointer are captured now. Only the thread that called this advances
    // the board, by exactly the milliseconds it asked to sleep.
    const std::thread::id self = std::this_thread::get_id();
    vboard::VirtualBoard *b = &board();
    clock().set_sleep_hook([self, b](std::uint32_t ms) {
        if (std::this_thread::get_id() == self) b->advance(ms);
    });
}

// A test that left the connection open closes it before its stand-ins go.
void close_connection() {
    // Acts only when a connection count is nonzero or the poll thread still runs, so a test that
    // already closed its connection is left alone. Write permission is cleared before QAX_Exit is
    // called.
    if (g_InitCount.load() != 0 || McPollThreadRunning()) {
        g_bWritePermission.store(0);
        QAX_Exit();
    }
}

// Reverse of SetUp: the connection is closed while the server, board and clock still exist, and
// then each object goes in the opposite order of its creation.
void StackTest::TearDown() {
    close_connection();
    server_.reset();
    board_.reset();
    clock_.reset();
}

// ---------------------------------------------------------------- FakeComm

struct FakeCalls {
    // Every call reaches the FakeComm in g_current, so a FakeComm must be alive whenever the
    // library calls through this table.
    static FakeComm &c() { return *g_current; }

    // Counts the call and returns the scripted init_result, which is 0 unless a test changed it.
    static int Init() {
        c().init_calls++;
        return c().init_result.load();
    }
    static int Exit() {
        c().exit_calls++;
        return 0;
    }
    // Reset, SetParameter and SetVariable ignore their arguments; of the three, only Reset has a
    // scripted result.
    static int Reset(std::uint8_t) { return c().reset_result.load(); }
    static int SetParameter(std::uint32_t, std::uint64_t) { return 0; }
    // Each value goes through read_register, so the after-read hook fires for single reads and
    // block reads alike, once per index in block order.
    static int ReadRegister32(std::uint32_t index, std::uint32_t *value) {
        *value = c().read_register(index);
        return 0;
    }
    static int WriteRegister32(std::uint32_t index, const std::uint32_t *value) {
        c().set_register(index, *value);
        return 0;
    }
    static int ReadMultiRegister32(const std::uint32_t *indices, std::uint32_t *values, int count) {
        for (int i = 0; i < count; ++i) values[i] = c().read_register(indices[i]);
        return 0;
    }
    // A nonzero sync_result is returned as the failure after the call is counted, and the reply is
    // not touched. Otherwise sync_board_result is written as the 32-bit word at byte offset 16
    // when the reply holds at least 24 bytes, and the full reply length is reported as returned.
    static int SyncImmediateCmd(const void *, std::uint32_t, void *out, std::uint32_t outLen, std::uint32_t *returned) {
        c().sync_calls++;
        if (c().sync_result.load() != 0) return c().sync_result.load();
        if (out != nullptr && outLen >= 24) {
            std::int32_t board = c().sync_board_result.load();
            std::memcpy(static_cast<std::uint8_t *>(out) + 16, &board, sizeof board);
        }
        if (returned != nullptr) *returned = outLen;
        return 0;
    }
    // While channel_cmd_failures is positive, each call uses one up and returns -2 without being
    // recorded. Otherwise the link and a copy of the input bytes are appended under the lock, for
    // channel_commands() to read.
    static int ChannelCmd(int link, const void *in, std::uint32_t inLen, void *, std::uint32_t, std::uint32_t *) {
        if (c().channel_cmd_failures.load() > 0) {
            c().channel_cmd_failures--;
            return -2;
        }
        std::lock_guard<std::mutex> guard(c().lock_);
        const auto *bytes = static_cast<const std::uint8_t *>(in);
        c().channel_commands_.push_back({link, std::vector<std::uint8_t>(bytes, bytes + inLen)});
        return 0;
    }
    // permission_result starts at 3, as set in the header.
    static int RegisterPermission(int) { return c().permission_result.load(); }
    // The buffer is zeroed first, so an unknown id, or a stored value shorter than bufferLen,
    // reads as zeros. A longer stored value is cut to bufferLen.
    static int GetVariable(int id, void *buffer, int bufferLen) {
        std::lock_guard<std::mutex> guard(c().lock_);
        std::memset(buffer, 0, static_cast<std::size_t>(bufferLen));
        auto it = c().variables_.find(id);
        if (it != c().variables_.end()) {
            const std::size_t n = std::min<std::size_t>(it->second.size(), static_cast<std::size_t>(bufferLen));
            std::memcpy(buffer, it->second.data(), n);
        }
        return 0;
    }
    static int SetVariable(int, int, int, const void *, int) { return 0; }
    // A nonzero card_info_result is returned and the record is left untouched. Otherwise a
    // 348-byte record is written, all zeros except the name text at offset 32 and the 16-bit model
    // 7412 at offset 90.
    static int ReadCardInfo(void *info) {
        if (c().card_info_result.load() != 0) return c().card_info_result.load();
        auto *bytes = static_cast<std::uint8_t *>(info);
        std::memset(bytes, 0, 348);
        std::strcpy(reinterpret_cast<char *>(bytes + 32), "Fake Card");
        const std::uint16_t model = 7412;
        std::memcpy(bytes + 90, &model, sizeof model);
        return 0;
    }
    // Writes four 16-bit version words, 1, 2, 3 and the module index, so each module reads
    // differently.
    static int ReadCardModuleInfo(int index, void *info) {
        auto *bytes = static_cast<std::uint8_t *>(info);
        const std::uint16_t version[4] = {1, 2, 3, static_cast<std::uint16_t>(index)};
        std::memcpy(bytes, version, sizeof version);
        return 0;
    }
    // Copies all 124 bytes set by set_card_log, whatever the index; the caller's buffer must hold
    // that many.
    static int ReadCardLogInfo(int, void *info) {
        std::lock_guard<std::mutex> guard(c().lock_);
        std::memcpy(info, c().card_log_.data(), c().card_log_.size());
        return 0;
    }
    // Only the version buffer is written, as four 16-bit words 4, 5, 6, 7; the string buffers are
    // left as they are.
    static int GetDriverVersion(char *, std::size_t, void *version, std::size_t, char *, std::size_t) {
        const std::uint16_t v[4] = {4, 5, 6, 7};
        std::memcpy(version, v, sizeof v);
        return 0;
    }
    // Writes the 16 bytes 0xA0 to 0xAF at offset 32 and nothing else.
    static int GetServerInfo(void *info) {
        auto *bytes = static_cast<std::uint8_t *>(info);
        for (int i = 0; i < 16; ++i) bytes[32 + i] = static_cast<std::uint8_t>(0xA0 + i);
        return 0;
    }
    static int StartCardECLR() { return 0; }
    static int StopCardECLR() { return 0; }
    // Always reports state 3 with success.
    static int ReadCardECLRStatus(int *state) {
        *state = 3;
        return 0;
    }
    // A nonzero log_block_result is returned without copying. Otherwise the module block from
    // set_log_modules is copied, cut to capacity, and the count argument is left unwritten.
    static int LogBufData(int, void *buffer, int capacity, int *) {
        if (c().log_block_result.load() != 0) return c().log_block_result.load();
        std::lock_guard<std::mutex> guard(c().lock_);
        const std::size_t n = std::min<std::size_t>(c().log_block_.size(), static_cast<std::size_t>(capacity));
        std::memcpy(buffer, c().log_block_.data(), n);
        return 0;
    }
};

// The 704 bytes give room for 16 module entries of 44 bytes each, laid out as set_log_modules
// writes them.
FakeComm::FakeComm() : log_block_(704, 0) {
    // This is positional aggregate initialisation, so the entries must stay in the order of
    // McCommCalls's fields.
    calls_ = McCommCalls{
        FakeCalls::Init,          FakeCalls::Exit,
        FakeCalls::Reset,         FakeCalls::SetParameter,
        FakeCalls::ReadRegister32, FakeCalls::WriteRegister32,
        FakeCalls::ReadMultiRegister32, FakeCalls::SyncImmediateCmd,
        FakeCalls::ChannelCmd,    FakeCalls::RegisterPermission,
        FakeCalls::GetVariable,   FakeCalls::SetVariable,
        FakeCalls::ReadCardInfo,  FakeCalls::ReadCardModuleInfo,
        FakeCalls::ReadCardLogInfo, FakeCalls::GetDriverVersion,
        FakeCalls::GetServerInfo, FakeCalls::StartCardECLR,
        FakeCalls::StopCardECLR,  FakeCalls::ReadCardECLRStatus,
        FakeCalls::LogBufData,
        // File transfer: the board's transfer cannot be opened.
        [] { return 4; },         [](const char *) { return 4; },
        [](const char *, const char *, std::uint32_t *, std::uint32_t *) { return 4; },
        [](const char *, const char *, std::uint32_t *, std::uint32_t *) { return 4; },
        [] { return 0; },
    };
    // Registers read as 0 unless set. These defaults seed registers 497 and 1000, and the 32 axis
    // state words spaced 15 apart from 8741, with 0xF00. The low bit of 0xF00 is clear, so each
    // axis starts not enabled until a test sets that bit.
    set_register(497, 1);
    set_register(1000, 1000);
    for (std::uint32_t a = 0; a < 32; ++a) set_register(8741 + 15 * a, 0xF00);
    // Four log modules, entries 0 to 3.
    set_log_modules(4);
    // g_current is set before the table is installed, so the first library call through it already
    // finds this object.
    g_current = this;
    McSetCommCalls(&calls_);
}

FakeComm::~FakeComm() {
    // The table is removed from the library before g_current is cleared, so it is gone before the
    // object it points at.
    McSetCommCalls(nullptr);
    g_current = nullptr;
}

// Valid only while a FakeComm is alive.
FakeComm &FakeComm::current() { return *g_current; }

void FakeComm::set_register(std::uint32_t index, std::uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    registers_[index] = value;
}

// Unset registers read as 0, and reading does not insert an entry.
std::uint32_t FakeComm::get_register(std::uint32_t index) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = registers_.find(index);
    return it == registers_.end() ? 0 : it->second;
}

void FakeComm::set_after_read(std::function<void(std::uint32_t index)> hook) {
    std::lock_guard<std::mutex> guard(lock_);
    after_read_ = std::move(hook);
}

// The value is read before the hook runs, so a hook that changes this register affects the next
// read, not this one. The hook is copied under the lock and called without it, so it may call
// set_register, which takes the same non-recursive mutex.
std::uint32_t FakeComm::read_register(std::uint32_t index) {
    std::uint32_t value = get_register(index);
    std::function<void(std::uint32_t)> hook;
    {
        std::lock_guard<std::mutex> guard(lock_);
        hook = after_read_;
    }
    if (hook) hook(index);
    return value;
}

// Returns a copy, so the test can inspect it while later calls keep appending.
std::vector<FakeComm::ChannelCommand> FakeComm::channel_commands() {
    std::lock_guard<std::mutex> guard(lock_);
    return channel_commands_;
}

void FakeComm::clear_channel_commands() {
    std::lock_guard<std::mutex> guard(lock_);
    channel_commands_.clear();
}

// Replaces any earlier value for the id with a copy of size bytes.
void FakeComm::set_variable(int id, const void *data, std::size_t size) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    variables_[id].assign(bytes, bytes + size);
}

// Lays out the record as word0 in the first four bytes, the text length in byte 18 and up to 100
// text bytes from byte 19, with the rest zero.
void FakeComm::set_card_log(std::uint32_t word0, const std::string &text) {
    std::lock_guard<std::mutex> guard(lock_);
    std::fill(card_log_.begin(), card_log_.end(), 0);
    std::memcpy(card_log_.data(), &word0, sizeof word0);
    card_log_[18] = static_cast<std::uint8_t>(text.size());
    std::memcpy(card_log_.data() + 19, text.data(), std::min<std::size_t>(text.size(), 100));
}

// Clears all 16 entries first, then writes version words 2, 3, 2 and k at the start of each
// 44-byte entry k. A count of 0 leaves the block all zero.
void FakeComm::set_log_modules(int count) {
    std::lock_guard<std::mutex> guard(lock_);
    std::fill(log_block_.begin(), log_block_.end(), 0);
    for (int k = 0; k < count; ++k) {
        const std::uint16_t version[4] = {2, 3, 2, static_cast<std::uint16_t>(k)};
        std::memcpy(log_block_.data() + 44 * k, version, sizeof version);
    }
}

// Sleeps return at once; the command mutex's wait (100 ms) keeps its real
// length: the poll thread may hold the mutex that long on a loaded machine
// (under wine above all), and no test waits for that wait to run out.
qax_test::TestClock::Options fake_comm_clock() {
    qax_test::TestClock::Options options;
    options.real_lock_wait_cap_ms = 100;
    return options;
}

void FakeCommTest::SetUp() {
    // Creates the clock, then the run directory, then the FakeComm, which installs itself into the
    // library on construction.
    clock_ = std::make_unique<qax_test::TestClock>(fake_comm_clock());
    run_dir_ = std::make_unique<qax_test::TempRunDir>();
    comm_ = std::make_unique<FakeComm>();
}

// The connection is closed while FakeComm is still installed; the fake is then removed before the
// run directory and the clock.
void FakeCommTest::TearDown() {
    close_connection();
    comm_.reset();
    run_dir_.reset();
    clock_.reset();
}

void FakeCommTest::configure_axes(const std::vector<std::uint32_t> &axisNumbers) {
    // A 272-byte image of variable 32. The axis count sits at offset 4, and the axis numbers
    // follow as 32-bit words from offset 12, with room for 32. From offset 140 comes a 33-entry
    // map from axis number to index, holding 0xFFFFFFFF where a number is unmapped.
    std::uint8_t config[272] = {};
    const auto count = static_cast<std::int32_t>(axisNumbers.size());
    std::memcpy(config + 4, &count, sizeof count);
    std::uint32_t map[33];
    std::fill(std::begin(map), std::end(map), 0xFFFFFFFFu);
    for (std::uint32_t i = 0; i < axisNumbers.size(); ++i) {
        std::memcpy(config + 12 + 4 * i, &axisNumbers[i], 4);
        // For {1, 2, 3, 4}, the map holds 0 to 3 at entries 1 to 4, and 0xFFFFFFFF at entry 0 and
        // entries 5 to 32.
        map[axisNumbers[i]] = i;
    }
    std::memcpy(config + 140, map, sizeof map);
    comm_->set_variable(32, config, sizeof config);
}

}  // namespace motion_test
