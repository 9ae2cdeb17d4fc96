// The configuration parser and the shared variables built from it, read
// back at the byte offsets the motion library uses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "cardhost/constants.h"
#include "cardhost/machine_config.h"
#include "cardhost/shared_variables.h"
#include "cardhost_fixture.h"
#include "child_process.h"
#include "pipe_client.h"
#include "temp_run_dir.h"

namespace {

using cardhost_test::get_i32;
using cardhost_test::get_u16;
using cardhost_test::get_u32;

// Parses the text and keeps each built variable's bytes under its id; a later variable with the
// same id would replace an earlier one. On a parse failure the expectation records the parser's
// message and the map comes back empty, so a test's vars[id] yields an empty vector and its size
// assertion fails instead of reading out of range.
std::map<std::int32_t, std::vector<std::uint8_t>> variables_of(const char *text) {
    std::string error;
    const auto config = cardhost::parse_machine_config(text, &error);
    EXPECT_TRUE(config.has_value()) << error;
    std::map<std::int32_t, std::vector<std::uint8_t>> vars;
    if (!config) return vars;
    for (auto &var : cardhost::build_shared_variables(*config)) vars[var.id] = var.bytes;
    return vars;
}

class CardhostSharedVariables : public ::testing::Test {
protected:
    // Built anew for every test from the shared test configuration; operator[] on an id the
    // builder did not produce inserts an empty vector, which the size check then reports.
    std::map<std::int32_t, std::vector<std::uint8_t>> vars = variables_of(qax_test::kCardhostTestConfig);
};

// Variable 32 is 272 bytes: the axis count as i32 at offset 4, then 32 u32 axis numbers by
// internal index at 12..139, then 33 u32 entries at 140..271 indexed by axis number 0..32 (140 + 4
// × 33 = 272).
TEST_F(CardhostSharedVariables, AxisConfigurationHoldsTheCountIdsAndMap) {
    const auto &v = vars[32];
    ASSERT_EQ(v.size(), 272u);
    EXPECT_EQ(get_i32(v.data(), 4), 3);
    // Only the first three are given; the other 29 elements are zero, which is what unused
    // internal indices must hold.
    const std::uint32_t ids[32] = {1, 2, 5};
    for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(get_u32(v.data(), 12 + 4 * i), ids[i]) << "index " << i;
    const std::map<std::size_t, std::uint32_t> mapped = {{1, 0}, {2, 1}, {5, 2}};
    // n runs to 32 inclusive because the map has a slot for every axis number 0..32; configured
    // axes 1, 2 and 5 give their internal indices 0, 1 and 2, and every other slot holds
    // 0xFFFFFFFF.
    for (std::size_t n = 0; n <= 32; ++n) {
        const std::uint32_t expected = mapped.count(n) ? mapped.at(n) : 0xFFFFFFFFu;
        EXPECT_EQ(get_u32(v.data(), 140 + 4 * n), expected) << "axis " << n;
    }
}

// Variable 33 is 64 pairs of 8 bytes, one per internal index: the vendor word at 8 × i and the
// product word at 8 × i + 4. Pairs past the three configured slaves are zero.
TEST_F(CardhostSharedVariables, SlaveIdentitiesArePairsByInternalIndex) {
    const auto &v = vars[33];
    ASSERT_EQ(v.size(), 512u);
    const std::uint32_t expected[3][2] = {{1511, 0x4021001}, {1511, 0x1000}, {1647, 7}};
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(get_u32(v.data(), 8 * i), i < 3 ? expected[i][0] : 0u) << "pair " << i;
        EXPECT_EQ(get_u32(v.data(), 8 * i + 4), i < 3 ? expected[i][1] : 0u) << "pair " << i;
    }
}

// Variable 34 holds an i32 entry count at 0, entry slave numbers from byte 4, a 65-byte map from
// slave number 0..64 to entry at 68..132, and per-entry fields in blocks 64 bytes apart. Entry 0's
// DI, AI, DO and AO counts therefore sit at 133, 197, 261 and 325, and entry 1's DI at 134.
TEST_F(CardhostSharedVariables, IoSlaveTableHoldsOneSlaveFieldByField) {
    const auto &v = vars[34];
    ASSERT_EQ(v.size(), 392u);
    EXPECT_EQ(get_i32(v.data(), 0), 1);
    EXPECT_EQ(v[4], 3);  // slave number of entry 0
    for (std::size_t s = 0; s <= 64; ++s) {
        // Read as int8 so an unused slot's 0xFF compares equal to -1; only slave 3 maps, to entry
        // 0.
        EXPECT_EQ(static_cast<std::int8_t>(v[68 + s]), s == 3 ? 0 : -1) << "slave " << s;
    }
    EXPECT_EQ(static_cast<std::int8_t>(v[133]), 16);  // DI
    EXPECT_EQ(v[197], 2);                             // AI
    EXPECT_EQ(v[261], 8);                             // DO
    EXPECT_EQ(v[325], 1);                             // AO
    EXPECT_EQ(v[134], 0);                             // entry 1 unused
}

// Variable 1025 is 32 u32 links, one per compare output at 4 × (output - 1). An axis source is
// stored as the axis's internal index and a group as 32 + (group - 1); an output without a source
// holds kCompareNoSource, as offsets 4 (output 2) and 124 (output 32) show.
TEST_F(CardhostSharedVariables, CompareLinksNameAnAxisIndexOrAGroup) {
    const auto &v = vars[1025];
    ASSERT_EQ(v.size(), 128u);
    EXPECT_EQ(get_u32(v.data(), 0), 1u);    // output 1: axis 2 = index 1
    EXPECT_EQ(get_u32(v.data(), 8), 32u);   // output 3: group 1 = 32 + (1 - 1)
    EXPECT_EQ(get_u32(v.data(), 4), cardhost::kCompareNoSource);
    EXPECT_EQ(get_u32(v.data(), 124), cardhost::kCompareNoSource);
}

// Variable 1026 is an i32 entry count followed by 20-byte entries of u16 fields from byte 4. Each
// entry holds the group number, the axis count, six axis numbers at 4..15 of the entry, then the
// compare fields at 16 and 18; 4 + 16 × 20 = 324.
TEST_F(CardhostSharedVariables, AxesGroupTableHoldsOneGroupFieldByField) {
    const auto &v = vars[1026];
    ASSERT_EQ(v.size(), 324u);
    EXPECT_EQ(get_i32(v.data(), 0), 1);
    const std::uint8_t *entry = v.data() + 4;
    EXPECT_EQ(get_u16(entry, 0), 1);  // group number
    EXPECT_EQ(get_u16(entry, 2), 2);  // axis count
    const std::uint16_t axes[6] = {1, 2, 0, 0, 0, 0};
    for (std::size_t a = 0; a < 6; ++a) EXPECT_EQ(get_u16(entry, 4 + 2 * a), axes[a]);
    EXPECT_EQ(get_u16(entry, 16), 1);  // compare output 3 follows the group
    EXPECT_EQ(get_u16(entry, 18), 0);  // recorded by axis 1's index
    // ASSERT stops at the first stray byte, so a wrong layout reports once rather than for each of
    // the 300 bytes of unused entries.
    for (std::size_t b = 24; b < 324; ++b) ASSERT_EQ(v[b], 0) << "byte " << b;
}

// Quotes keep '#' and blanks inside a value, while an unquoted '#' starts a comment to the line
// end. Numbers may be hex, so 0x1CF6 reads as 7414 and cycle_us=0xFA as 250. A two-part version
// leaves the remaining parts 0, and state=stopped clears ecatRunning.
TEST(CardhostConfigFile, ReadsQuotedNamesHexNumbersAndComments) {
    std::string error;
    const auto config = cardhost::parse_machine_config(
        "card name=\"Card # One\" model=0x1CF6   # the 7414\n"
        "module name=Boot version=1.2\n"
        "ethercat state=stopped cycle_us=0xFA\n",
        &error);
    ASSERT_TRUE(config.has_value()) << error;
    EXPECT_EQ(config->cardName, "Card # One");
    EXPECT_EQ(config->model, 7414);
    EXPECT_FALSE(config->ecatRunning);
    EXPECT_EQ(config->cyclePeriodUs, 250u);
    ASSERT_EQ(config->modules.size(), 1u);
    EXPECT_EQ(config->modules[0].version[1], 2);
    EXPECT_EQ(config->modules[0].version[2], 0);
    // The shortest cycle boards run.
    const auto shortCycle =
        cardhost::parse_machine_config("card name=C model=7412\nethercat state=running cycle_us=50\n", &error);
    ASSERT_TRUE(shortCycle.has_value()) << error;
    EXPECT_EQ(shortCycle->cyclePeriodUs, 50u);
}

// The configuration file placed with the test programs must parse with at least one axis and yield
// the default cycle period.
TEST(CardhostConfigFile, ShippedDefaultConfigurationLoads) {
    std::string error;
    const auto path = qax_test::test_program("machine.conf");
    const auto config = cardhost::load_machine_config(path, &error);
    ASSERT_TRUE(config.has_value()) << error;
    EXPECT_FALSE(config->axes.empty());
    EXPECT_EQ(config->cyclePeriodUs, cardhost::kDefaultCyclePeriodUs);
}

// PrintTo names a failing parameter by its expected message, in place of gtest's byte dump of the
// struct.
struct BadConfig {
    const char *text;
    const char *error;  // part of the expected message
    friend void PrintTo(const BadConfig &c, std::ostream *os) { *os << c.error; }
};

class CardhostConfigErrors : public ::testing::TestWithParam<BadConfig> {};

TEST_P(CardhostConfigErrors, AreReportedWithTheirLine) {
    std::string error;
    const std::string text = std::string("card name=C model=7412\n") + GetParam().text;
    EXPECT_FALSE(cardhost::parse_machine_config(text, &error).has_value());
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

// One case per refusal: unknown keywords and keys, numbers out of range or not numbers, missing
// required keys, duplicates, and internal indices that do not start at 0. Also covered: group
// sizes outside 2..6, compare outputs with both or neither source, a second card line, quoting and
// length limits.
INSTANTIATE_TEST_SUITE_P(
    Cases, CardhostConfigErrors,
    ::testing::Values(
        BadConfig{"axle number=1\n", "line 2: unknown keyword 'axle'"},
        BadConfig{"axis number=1 index=0 speed=3\n", "line 2: unknown key 'speed'"},
        BadConfig{"axis number=33 index=0\n", "number=33 is outside 1..32"},
        BadConfig{"axis number=1\n", "'axis' needs index="},
        BadConfig{"axis number=1 index=0 vendor=12abc\n", "not a number"},
        BadConfig{"axis number=1 index=0\naxis number=1 index=1\n", "axis 1 given twice"},
        BadConfig{"axis number=1 index=0\naxis number=2 index=0\n", "index 0 given twice"},
        BadConfig{"axis number=1 index=1\n", "indices must run from 0"},
        BadConfig{"axis number=1 index=0\ngroup number=1 axes=1\n", "needs 2 to 6 axes"},
        BadConfig{"axis number=1 index=0\ngroup number=1 axes=1,4\n", "axis 4 is not configured"},
        BadConfig{"axis number=1 index=0\naxis number=2 index=1\ngroup number=17 axes=1,2\n", "outside 1..16"},
        BadConfig{"io slave=65\n", "outside 0..64"},
        BadConfig{"io slave=1 di=128\n", "outside 0..127"},
        BadConfig{"io slave=1\nio slave=1\n", "I/O slave 1 given twice"},
        BadConfig{"axis number=1 index=0\ncompare output=1 axis=1 group=1\n", "exactly one of axis= and group="},
        BadConfig{"compare output=1 axis=3\n", "axis not configured"},
        BadConfig{"compare output=33 axis=1\n", "outside 1..32"},
        BadConfig{"card name=D model=1\n", "a second 'card' line"},
        BadConfig{"module name=\"open\n", "unterminated quote"},
        BadConfig{"module name=ThisNameIsFarTooLong version=1\n", "longer than 16"},
        BadConfig{"module name=M version=1.2.3.4.5\n", "more than four parts"},
        BadConfig{"log level=4 code=1 text=x\n", "outside 0..3"},
        BadConfig{"ethercat state=running cycle_us=49\n", "cycle_us=49 is outside 50..10000"},
        BadConfig{"ethercat cycle_us=1000\n", "'ethercat' needs state="}));

TEST(CardhostConfigFile, ControlCharactersAreRefusedWhereverTheyStand) {
    using namespace std::string_literals;
    struct Case {
        std::string line;
        const char *error;
    };
    // The first line needs the s suffix: as a plain literal it would end at the embedded \0, and
    // the NUL would never reach the parser. The messages place the character in a value, in a key,
    // in the keyword, or in a setting when it stands as a word of its own.
    const Case cases[] = {
        {"module name=\"ab\0cd\" version=1\n"s, "line 2: control character 0x00 in the value of 'name'"},
        {"module name=\"a\tb\" version=1\n", "control character 0x09 in the value of 'name'"},
        {"log level=1 code=2 text=bell\a\n", "control character 0x07 in the value of 'text'"},
        {"module na\x1bme=x version=1\n", "control character 0x1B in a key"},
        {"modu\x7Fle name=x version=1\n", "control character 0x7F in the keyword"},
        {"module name=x \x01\n", "control character 0x01 in a setting"},
    };
    for (const Case &c : cases) {
        std::string error;
        EXPECT_FALSE(cardhost::parse_machine_config("card name=C model=7412\n" + c.line, &error).has_value());
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // Tabs and carriage returns between words are blanks.
    std::string error;
    // Tab and carriage return are the only control characters taken as blanks, so the CRLF line
    // end still parses.
    EXPECT_TRUE(cardhost::parse_machine_config("card\tname=C\tmodel=7412\r\n", &error).has_value()) << error;
}

// What is not a small regular file is refused with its path, and nothing is read.
TEST(CardhostConfigFile, OnlyARegularFileWithinTheSizeLimitIsRead) {
    // Each run gets a fresh directory, so the FIFO and the two files never collide with an earlier
    // run's.
    qax_test::TempRunDir dir;
    const std::string base = dir.path();
    // A valid text of exactly the limit (comment lines after the card), and
    // the same with one more line end.
    std::string text = "card name=C model=7412\n";
    while (text.size() + 1000 <= cardhost::kMaxConfigBytes) text += "#" + std::string(998, 'x') + "\n";
    // Comment lines of 1000 bytes ('#', 998 'x', newline) are added while another still fits; this
    // last line pads with '#' so that text.size() ends exactly at kMaxConfigBytes.
    text += std::string(cardhost::kMaxConfigBytes - text.size() - 1, '#') + "\n";
    const std::string exact = base + "/exact.conf";
    const std::string large = base + "/large.conf";
    std::ofstream(exact, std::ios::binary) << text;
    // One extra newline puts large.conf a single byte over the limit.
    std::ofstream(large, std::ios::binary) << text << "\n";
    const std::string fifo = base + "/fifo.conf";
    // No process ever opens the FIFO for writing, so this case depends on the loader refusing it
    // by its type.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string error;
    };
    // Each message is compared whole and starts with the path; the missing file gives the open
    // failure rather than a type or size message.
    const Case cases[] = {
        {base, base + ": not a regular file"},
        {"/dev/zero", "/dev/zero: not a regular file"},
        {fifo, fifo + ": not a regular file"},
        {large, large + ": larger than 1048576 bytes"},
        {base + "/missing.conf", "cannot open " + base + "/missing.conf"},
    };
    for (const Case &c : cases) {
        std::string error;
        EXPECT_FALSE(cardhost::load_machine_config(c.path, &error).has_value()) << c.path;
        EXPECT_EQ(error, c.error);
    }
    std::string error;
    // The file at exactly the limit loads, so the limit is inclusive.
    EXPECT_TRUE(cardhost::load_machine_config(exact, &error).has_value()) << error;
}

TEST(CardhostConfigFile, MissingCardLineIsAnError) {
    std::string error;
    // Axis lines alone are refused because a card line is required; this message carries no line
    // number.
    EXPECT_FALSE(cardhost::parse_machine_config("axis number=1 index=0\n", &error).has_value());
    EXPECT_EQ(error, "no 'card' line");
}

}  // namespace
