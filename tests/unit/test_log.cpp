// Operation log: labels, colours, the mask rules, the dump format and the file option.

#include "app/log.h"
#include "app/settings.h"
#include "log_capture.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// The log file lives in the home directory; point it at a private one before first use.
TempDir& home() {
    // A function-local static creates the directory on first call and keeps it until the program
    // exits, so every test here shares one home.
    static TempDir dir;
    return dir;
}
// This runs during static initialisation, before any test and so before the log first looks up its
// home; a failed setenv is reported by the ASSERT in SetUp rather than at start-up.
const bool home_set = [] { return setenv("VANTORM_HOME", home().path().c_str(), 1) == 0; }();

struct Log : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(home_set);
        // Each test gets a fresh settings object, which log_set_bit writes to, as the mask test
        // shows.
        g_settings = new settings;
    }
    void TearDown() override {
        // The log is shut down before the settings are deleted and nulled, so the next test starts
        // with a closed log and new settings.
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
    // There is one line per level, so the capture filtered none of them out.
    ASSERT_EQ(cap.lines.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cap.lines[i], cases[i].line);
        EXPECT_EQ(cap.colours[i], cases[i].rgb) << cases[i].line;
    }
}

TEST_F(Log, DefaultMaskHidesDebugAndCommand) {
    // The file bit is removed so that this capture writes nothing to the log file.
    LogCapture cap(199 & ~LOG_FILE);
    log_msg(LOG_DEBUG, "d");
    log_msg(LOG_COMMAND, "c");
    EXPECT_TRUE(cap.lines.empty());
    log_msg(LOG_INFO, "i");
    ASSERT_EQ(cap.lines.size(), 1u);
    // Time stamp on: "<date> <time>  " before the label.
    EXPECT_NE(cap.lines[0].find("      INFO  i"), std::string::npos);
    // The extra four characters show that something, the time stamp, comes before the label.
    EXPECT_GT(cap.lines[0].size(), std::string("    INFO  i").size() + 4);
}

TEST_F(Log, WithoutDebugOptionTheSavedMaskKeepsItsHiddenBits) {
    g_settings->logmask = 255 & ~LOG_FILE;
    // Without the debug option, the active mask drops the hidden bits while the saved mask is left
    // as it was.
    log_init(g_settings->logmask, false);
    EXPECT_EQ(log_active_mask(), LOG_ERROR | LOG_WARNING | LOG_INFO | LOG_TIME);
    EXPECT_EQ(g_settings->logmask, 255 & ~LOG_FILE);
    // Ticking "命令" turns it on in both.
    log_set_bit(LOG_COMMAND, true);
    EXPECT_TRUE(log_active_mask() & LOG_COMMAND);
    log_set_bit(LOG_ERROR, false);
    EXPECT_FALSE(g_settings->logmask & LOG_ERROR);
    EXPECT_FALSE(log_active_mask() & LOG_ERROR);

    // With the debug option, the active mask is the saved mask unchanged.
    log_init(255 & ~LOG_FILE, true);
    EXPECT_EQ(log_active_mask(), 255 & ~LOG_FILE);
}

TEST_F(Log, DumpFormat) {
    const unsigned char ten[] = {0x02, 0x02, 0x01, 0, 0, 0, 0, 0, 0x01, 0x00};
    // Direction 0 gives "send … to" and 1 gives "receive … from"; ten bytes make one row, with a
    // dash after the eighth byte.
    auto lines = log_format_dump(0, ten, 10, 0xC0A80101, 220, "");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "send 10 bytes to 192.168.1.1:220");
    EXPECT_EQ(lines[1], " 0000 02 02 01 00 00 00 00 00-01 00");

    unsigned char bytes[33];
    for (int i = 0; i < 33; ++i) bytes[i] = static_cast<unsigned char>(i * 9);
    lines = log_format_dump(1, bytes, 33, 0x7F000001, 1324, "STAMP");
    // 33 bytes at 16 per row fill rows at 0000 and 0010, and a third row at 0020 holds byte 32,
    // which is 32*9 = 288 mod 256 = 0x20.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "STAMP  receive 33 bytes from 127.0.0.1:1324");
    EXPECT_EQ(lines[1], " 0000 00 09 12 1B 24 2D 36 3F-48 51 5A 63 6C 75 7E 87");
    EXPECT_EQ(lines[3], " 0020 20");

    // Only with bit 8, always maroon.
    LogCapture cap(LOG_INFO);
    // The capture shows only INFO, so the dump is hidden until log_init enables LOG_COMM.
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
    // A 5000-character message, or a 2000-character stamp, is cut to 1023 characters.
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
    // "first" survives reopening, so reopening appends rather than truncates; without LOG_TIME the
    // file lines carry no stamp.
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

namespace {

// Several threads log numbered lines; returns, per thread, the numbers in the order seen.
// Each line is "t<thread> <n>".
std::vector<std::vector<int>> numbers_by_thread(const std::vector<std::string>& lines,
                                                int threads) {
    std::vector<std::vector<int>> seen(threads);
    for (const std::string& l : lines) {
        int t = -1, n = -1;
        const auto at = l.find(" t");
        // Only the first " t" is tried, so dump head lines, whose first " t" is in " to", are
        // skipped along with the "before" and "ui" lines.
        if (at == std::string::npos || std::sscanf(l.c_str() + at, " t%d %d", &t, &n) != 2) {
            continue;
        }
        // Thread numbers outside the range are ignored rather than indexing past seen.
        if (t >= 0 && t < threads) seen[t].push_back(n);
    }
    return seen;
}

void expect_each_once_in_order(const std::vector<std::vector<int>>& seen, int each) {
    for (std::size_t t = 0; t < seen.size(); ++t) {
        // ASSERT in a void helper only leaves the helper; the calling test still records the
        // failure.
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(each)) << "thread " << t;
        for (int i = 0; i < each; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}

// A view that remembers which thread showed each line.
struct ThreadCapture : LogCapture {
    explicit ThreadCapture(int mask) : LogCapture(mask) {}
    // shown_on grows in step with lines, one thread id for each line shown.
    void log_append(std::string_view line, std::uint32_t rgb) override {
        LogCapture::log_append(line, rgb);
        shown_on.push_back(std::this_thread::get_id());
    }
    std::vector<std::thread::id> shown_on;
};

// 400 lines per thread with i % 50 == 7 give dumps at 7, 57, …, 357: eight per thread, 48 in all.
constexpr int THREADS = 6, EACH = 400;

void log_from_threads() {
    std::vector<std::thread> workers;
    for (int t = 0; t < THREADS; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < EACH; ++i) {
                if (i % 50 == 7) {
                    const std::uint8_t b[3] = {1, 2, 3};
                    // The stamp argument is left out, so these dump heads carry no prefix.
                    log_dump(0, b, 3, 0x7F000001, 220); // a batch of lines, kept together
                }
                log_msg(LOG_INFO, "t%d %d", t, i);
            }
        });
    }
    for (auto& w : workers) w.join();
}

} // namespace

TEST_F(Log, WithoutUiThreadEveryThreadsLinesAreWrittenAtOnceAndInOrder) {
    const auto file = home().path() / "vantorm.log";
    std::filesystem::remove(file);
    LogCapture cap(LOG_INFO | LOG_COMM | LOG_FILE);
    log_from_threads();
    expect_each_once_in_order(numbers_by_thread(cap.lines, THREADS), EACH);
    // The file is compared only after log_shutdown.
    log_shutdown();
    // The file holds the very lines of the view, in the same order.
    EXPECT_EQ(read_file(file), cap.all());
}

TEST_F(Log, WorkerLinesReachViewAndFileOnTheUiThreadInOrder) {
    const auto file = home().path() / "vantorm.log";
    std::filesystem::remove(file);
    ThreadCapture cap(LOG_INFO | LOG_COMM | LOG_FILE);
    const std::thread::id ui = std::this_thread::get_id();
    std::atomic<int> wakes{0};
    // The first function tells the log whether the caller is the UI thread, and the second is
    // called to wake it; wakes counts those calls.
    log_set_thread_hook({[ui] { return std::this_thread::get_id() == ui; }, [&] { ++wakes; }});

    log_msg(LOG_INFO, "before");
    std::thread feeder(log_from_threads);
    // The UI thread keeps logging and flushing while the workers run.
    for (int i = 0; i < 200; ++i) {
        log_msg(LOG_INFO, "ui %d", i);
        // Flushing every tenth line interleaves delivery with the running workers instead of
        // delivering everything at the end.
        if (i % 10 == 0) log_flush_pending();
    }
    feeder.join();
    // After the workers are joined, this flush delivers whatever they left queued; the hook is
    // then cleared so later tests have no UI thread.
    log_flush_pending();
    log_set_thread_hook({});

    EXPECT_GT(wakes, 0);
    expect_each_once_in_order(numbers_by_thread(cap.lines, THREADS), EACH);
    for (std::size_t i = 0; i < cap.shown_on.size(); ++i) {
        ASSERT_EQ(cap.shown_on[i], ui) << "line " << i << " shown off the UI thread";
    }
    // Dump rows follow their head line.
    for (std::size_t i = 0; i < cap.lines.size(); ++i) {
        // Each dump head must be followed directly by its row, so no other thread's line falls
        // inside a batch.
        if (cap.lines[i].find("send 3 bytes to 127.0.0.1:220") != std::string::npos) {
            ASSERT_LT(i + 1, cap.lines.size());
            EXPECT_EQ(cap.lines[i + 1], " 0000 01 02 03");
        }
    }
    EXPECT_EQ(cap.count("send 3 bytes to"), THREADS * (EACH / 50));
    log_shutdown();
    EXPECT_EQ(read_file(file), cap.all());
}
