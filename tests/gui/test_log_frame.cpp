// The log frame: the boxes it shows and ticks, and what its clicks change.

#include "app/settings.h"
#include "syswin/home.h"
#include "temp_dir.h"
#include "uif/ulog.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

// QApplication keeps references to argc and argv, so they live at namespace scope for the whole
// run.
int argc = 1;
char arg0[] = "test";
char* argv[] = {arg0, nullptr};

struct LogFrame : ::testing::Test {
    // The home variable is set before the application starts, and both are static so they last to
    // program end. Files from home_file then land in a temporary directory.
    static void SetUpTestSuite() {
        static TempDir home;
        setenv("VANTORM_HOME", home.path().c_str(), 1);
        static QApplication app(argc, argv);
    }
    void SetUp() override { g_settings = new settings; }
    // Each test starts with fresh settings and a closed log. The log shuts down while g_settings
    // still exists.
    void TearDown() override {
        log_shutdown();
        delete g_settings;
        g_settings = nullptr;
    }
};

} // namespace

// Without the debug option, the comm and debug boxes are hidden and the command box is unticked,
// while the stored mask keeps its bits. Ticking the box lets command lines through. Unticking info
// clears LOG_INFO.
TEST_F(LogFrame, WithoutDebugOptionHiddenBoxesAndUntickedCommand) {
    g_settings->logmask = 255 & ~LOG_FILE;
    TFrameLog frame;
    EXPECT_TRUE(frame.CheckBoxComm->isHidden());
    EXPECT_TRUE(frame.CheckBoxDebug->isHidden());
    EXPECT_FALSE(frame.CheckBoxCmd->isChecked());
    EXPECT_TRUE(frame.CheckBoxError->isChecked());
    EXPECT_EQ(g_settings->logmask, 255 & ~LOG_FILE);

    frame.CheckBoxCmd->click();
    log_msg(LOG_COMMAND, "%s <-  %s", "127.0.0.1", "query_dev");
    // A line ends with the level right-aligned in eight columns, two spaces, then the message.
    EXPECT_TRUE(frame.RichEditLog->toPlainText().endsWith(
        QStringLiteral(" COMMAND  127.0.0.1 <-  query_dev")));
    frame.CheckBoxInfo->click();
    EXPECT_FALSE(g_settings->logmask & LOG_INFO);

    frame.ButtonClear->click();
    EXPECT_TRUE(frame.RichEditLog->toPlainText().isEmpty());
}

// With debug on, every box shows and is ticked. A new frame shows only the lines logged after it,
// exactly two here.
TEST_F(LogFrame, DebugOptionShowsAndKeepsAllLevels) {
    g_settings->logmask = 255 & ~LOG_FILE;
    g_settings->debug = true;
    TFrameLog frame;
    EXPECT_FALSE(frame.CheckBoxComm->isHidden());
    EXPECT_TRUE(frame.CheckBoxComm->isChecked());
    EXPECT_TRUE(frame.CheckBoxDebug->isChecked());
    EXPECT_TRUE(frame.CheckBoxCmd->isChecked());
    log_msg(LOG_ERROR, "bad");
    log_msg(LOG_DEBUG, "dbg");
    const QStringList lines = frame.RichEditLog->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("   ERROR  bad")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("   DEBUG  dbg")));
}

TEST_F(LogFrame, UnopenableLogFileAtStartIsShownOnceAndARetryWorks) {
    const auto file = home_file("vantorm.log");
    std::filesystem::remove_all(file);
    std::filesystem::create_directory(file); // a directory cannot be opened for append
    g_settings->logmask = 199;
    {
        TFrameLog frame;
        const QString text = frame.RichEditLog->toPlainText();
        // The failed open is reported exactly once in the frame.
        EXPECT_EQ(text.count(QStringLiteral("   ERROR  open vantorm.log for append failed.")), 1)
            << text.toStdString();
        EXPECT_FALSE(log_file_open());

        std::filesystem::remove(file);
        // Off then on again retries the open, now that the directory is gone.
        frame.CheckBoxFile->click(); // off
        frame.CheckBoxFile->click(); // on again: opens now
        EXPECT_TRUE(log_file_open());
        log_shutdown();
    }
    std::filesystem::remove(file);
}

// Four threads log 200 lines each, 800 in all. The frame takes them through the event loop, so
// events are pumped for up to 10 seconds. Each thread's numbers must arrive in order 0 to 199; how
// threads interleave is free.
TEST_F(LogFrame, LinesFromWorkerThreadsAllReachTheTextInOrder) {
    g_settings->logmask = LOG_ERROR | LOG_WARNING | LOG_INFO;
    TFrameLog frame;
    constexpr int THREADS = 4, EACH = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < THREADS; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < EACH; ++i) log_msg(LOG_INFO, "w%d %d", t, i);
        });
    }
    for (auto& w : workers) w.join();
    QElapsedTimer clock;
    clock.start();
    auto lines = [&] { return frame.RichEditLog->toPlainText().split(QLatin1Char('\n')); };
    while (lines().size() < THREADS * EACH && clock.elapsed() < 10000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    const QStringList got = lines();
    ASSERT_EQ(got.size(), THREADS * EACH);
    std::vector<int> next(THREADS, 0);
    for (const QString& l : got) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(l.toUtf8().constData(), "    INFO  w%d %d", &t, &i), 2)
            << l.toStdString();
        ASSERT_EQ(i, next[t]++) << "thread " << t;
    }
}
