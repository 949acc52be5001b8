// The log frame: the boxes it shows and ticks, and what its clicks change.

#include "app/settings.h"
#include "uif/ulog.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

int argc = 1;
char arg0[] = "test";
char* argv[] = {arg0, nullptr};

struct LogFrame : ::testing::Test {
    static void SetUpTestSuite() {
        setenv("VANTORM_HOME", "/nonexistent-vantor-home", 1);
        static QApplication app(argc, argv);
    }
    void SetUp() override { g_settings = new settings; }
    void TearDown() override {
        log_shutdown();
        delete g_settings;
        g_settings = nullptr;
    }
};

} // namespace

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
    EXPECT_TRUE(frame.RichEditLog->toPlainText().endsWith(
        QStringLiteral(" COMMAND  127.0.0.1 <-  query_dev")));
    frame.CheckBoxInfo->click();
    EXPECT_FALSE(g_settings->logmask & LOG_INFO);

    frame.ButtonClear->click();
    EXPECT_TRUE(frame.RichEditLog->toPlainText().isEmpty());
}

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
