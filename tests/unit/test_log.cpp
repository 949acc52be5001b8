// Operation log: labels, colours, the mask rules, the dump format and the file option.

#include "app/log.h"
#include "app/settings.h"
#include "log_capture.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The log file lives in the home directory; point it at a private one before first use.
TempDir& home() {
    static TempDir dir;
    return dir;
}
const bool home_set = [] { return setenv("VANTORM_HOME", home().path().c_str(), 1) == 0; }();

struct Log : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(home_set);
        g_settings = new settings;
    }
    void TearDown() override {
        log_shutdown();
        delete g_settings;
        g_settings = nullptr;
    }
};

} // namespace

TEST_F(Log, LabelsAreRightAlignedWithTheirColours) {
    struct {
        int level;
        const char* line;
        std::uint32_t rgb;
    } cases[] = {
        {LOG_ERROR, "   ERROR  m", 0xFF0000},   {LOG_WARNING, " WARNING  m", 0xFF8000},
        {LOG_INFO, "    INFO  m", 0x008000},    {LOG_DEBUG, "   DEBUG  m", 0x800000},
        {LOG_COMMAND, " COMMAND  m", 0x800000}, {LOG_COMM, "     ???  m", 0x000000},
    };
    LogCapture cap;
    for (auto c : cases) log_msg(c.level, "%s", "m");
    ASSERT_EQ(cap.lines.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cap.lines[i], cases[i].line);
        EXPECT_EQ(cap.colours[i], cases[i].rgb) << cases[i].line;
    }
}

TEST_F(Log, DefaultMaskHidesDebugAndCommand) {
    LogCapture cap(199 & ~LOG_FILE);
    log_msg(LOG_DEBUG, "d");
    log_msg(LOG_COMMAND, "c");
    EXPECT_TRUE(cap.lines.empty());
    log_msg(LOG_INFO, "i");
    ASSERT_EQ(cap.lines.size(), 1u);
    // Time stamp on: "<date> <time>  " before the label.
    EXPECT_NE(cap.lines[0].find("      INFO  i"), std::string::npos);
    EXPECT_GT(cap.lines[0].size(), std::string("    INFO  i").size() + 4);
}

TEST_F(Log, WithoutDebugOptionTheSavedMaskKeepsItsHiddenBits) {
    g_settings->logmask = 255 & ~LOG_FILE;
    log_init(g_settings->logmask, false);
    EXPECT_EQ(log_active_mask(), LOG_ERROR | LOG_WARNING | LOG_INFO | LOG_TIME);
    EXPECT_EQ(g_settings->logmask, 255 & ~LOG_FILE);
    // Ticking "命令" turns it on in both.
    log_set_bit(LOG_COMMAND, true);
    EXPECT_TRUE(log_active_mask() & LOG_COMMAND);
    log_set_bit(LOG_ERROR, false);
    EXPECT_FALSE(g_settings->logmask & LOG_ERROR);
    EXPECT_FALSE(log_active_mask() & LOG_ERROR);

    log_init(255 & ~LOG_FILE, true);
    EXPECT_EQ(log_active_mask(), 255 & ~LOG_FILE);
}

TEST_F(Log, DumpFormat) {
    const unsigned char ten[] = {0x02, 0x02, 0x01, 0, 0, 0, 0, 0, 0x01, 0x00};
    auto lines = log_format_dump(0, ten, 10, 0xC0A80101, 220, "");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "send 10 bytes to 192.168.1.1:220");
    EXPECT_EQ(lines[1], " 0000 02 02 01 00 00 00 00 00-01 00");

    unsigned char bytes[33];
    for (int i = 0; i < 33; ++i) bytes[i] = static_cast<unsigned char>(i * 9);
    lines = log_format_dump(1, bytes, 33, 0x7F000001, 1324, "STAMP");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "STAMP  receive 33 bytes from 127.0.0.1:1324");
    EXPECT_EQ(lines[1], " 0000 00 09 12 1B 24 2D 36 3F-48 51 5A 63 6C 75 7E 87");
    EXPECT_EQ(lines[3], " 0020 20");

    // Only with bit 8, always maroon.
    LogCapture cap(LOG_INFO);
    log_dump(0, ten, 10, 1, 2);
    EXPECT_TRUE(cap.lines.empty());
    log_init(LOG_COMM, true);
    log_dump(0, ten, 10, 1, 2);
    ASSERT_EQ(cap.lines.size(), 2u);
    EXPECT_EQ(cap.colours[1], 0x800000u);
}

TEST_F(Log, LongLinesAreCutAt1023) {
    LogCapture cap(LOG_ERROR);
    const std::string big(5000, 'x');
    log_msg(LOG_ERROR, "%s", big.c_str());
    ASSERT_EQ(cap.lines.size(), 1u);
    EXPECT_EQ(cap.lines[0].size(), 1023u);
    EXPECT_EQ(log_format_line(LOG_INFO, std::string(2000, 's'), "m").size(), 1023u);
}

TEST_F(Log, FileOptionOpensAppendsAndCloses) {
    const auto file = home().path() / "vantorm.log";
    std::filesystem::remove(file);
    log_init(LOG_INFO | LOG_FILE, false);
    EXPECT_TRUE(log_file_open());
    log_msg(LOG_INFO, "first");
    log_set_bit(LOG_FILE, false);
    EXPECT_FALSE(log_file_open());
    log_msg(LOG_INFO, "not in file");
    log_set_bit(LOG_FILE, true);
    log_msg(LOG_INFO, "second");
    EXPECT_EQ(read_file(file), "    INFO  first\n    INFO  second\n");
}

TEST_F(Log, UnopenableFileIsReportedAndLoggingGoesOn) {
    const auto file = home().path() / "vantorm.log";
    std::filesystem::remove(file);
    std::filesystem::create_directory(file); // a directory cannot be opened for append
    LogCapture cap(LOG_ERROR | LOG_INFO);
    log_set_bit(LOG_FILE, true);
    EXPECT_FALSE(log_file_open());
    EXPECT_TRUE(cap.contains("   ERROR  open vantorm.log for append failed."));
    log_msg(LOG_INFO, "still here");
    EXPECT_TRUE(cap.contains("still here"));
    std::filesystem::remove(file);
}
