// The transfer window with the real command layer against the simulator: the device's replies
// arrive while the window is shown, the window closes by itself, in both modes.
#include "app/settings.h"
#include "gui_app.h"
#include "log_capture.h"
#include "loopback_route.h"
#include "netns.h"
#include "proc/dev.h"
#include "sim_process.h"
#include "ui/filetran.h"

#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

const bool g_private_net = [] {
    std::string why;
    return enter_private_netns() && add_loopback_default_route(why);
}();

class GuiTransfer : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        gui_app();
        cfg.password = "secret";
        cfg.passive = GetParam();
        cfg.fixedport = 0;
        cfg.needconfirm = false;
        cfg.autoclose = true;
        g_settings = &cfg;
        sim = std::make_unique<SimProcess>(std::vector<std::string>{
            "--count", "1", "--first", "127.0.0.10", "--password", "secret", "--quiet"});
        ASSERT_TRUE(sim->ready()) << sim->output();
        d = dev_create();
        ASSERT_EQ(dev_set_manual(d, 0x7F00000A), nullptr);
    }
    void TearDown() override {
        for (int i = 0; i < MAX_DEVS; ++i) {
            if (device* x = dev_at(i)) dev_destroy(x, true);
        }
        g_settings = nullptr;
    }
    settings cfg;
    LogCapture log;
    TempDir dir;
    std::unique_ptr<SimProcess> sim;
    device* d = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Modes, GuiTransfer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "passive" : "active"; });

} // namespace

TEST_P(GuiTransfer, ReadClosesByItself) {
    TFormFileTran form;
    bool clicked = false;
    // Only if the window never closes by itself.
    QTimer::singleShot(15000, &form, [&] {
        clicked = form.isVisible();
        if (clicked) form.ButtonCancel->click();
    });
    form.prepareTransfer(d, false, FK_CONFIG);
    const auto target = dir / "dev.cfg";
    EXPECT_TRUE(form.transfer(target.string())) << form.Memo1->toPlainText().toStdString();
    EXPECT_FALSE(clicked);
    EXPECT_NE(read_file(target).find("[Hardware]\r\n"), std::string::npos);
    EXPECT_EQ(form.ButtonCancel->text().toStdString(), "完成");
    EXPECT_EQ(form.windowTitle().toStdString(), "读取参数: 127.0.0.10");
    // The device's messages reached the window while it was shown.
    EXPECT_NE(form.Memo1->toPlainText().toStdString().find("发送完成"), std::string::npos)
        << form.Memo1->toPlainText().toStdString();
}

TEST_P(GuiTransfer, PassiveConnectFailureIsShownAndEndsTheTransferAtOnce) {
    if (!GetParam()) GTEST_SKIP() << "only passive mode connects to the device";
    // Its data port is dead, and its replies come late: its own refusal of step 3 would come
    // 1.5 s after the console knows the connection failed.
    SimProcess dead({"--count", "1", "--first", "127.0.0.20", "--password", "secret", "--fault",
                     "pasv=dead,delay=1500"});
    ASSERT_TRUE(dead.ready()) << dead.output();
    device* d2 = dev_create();
    ASSERT_EQ(dev_set_manual(d2, 0x7F000014), nullptr);
    TFormFileTran form;
    // The window stays open with its "失败" button: the user presses it.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &form, [&form] {
        if (form.isVisible() && transfer_final(form.engine().state()))
            QTest::mouseClick(form.ButtonCancel, Qt::LeftButton);
    });
    poll.start(20);
    form.prepareTransfer(d2, false, FK_CONFIG);
    EXPECT_FALSE(form.transfer((dir / "dead.cfg").string()));
    const std::string text = form.Memo1->toPlainText().toStdString();
    EXPECT_NE(text.find("\nERROR: connect to 127.0.0.20:"), std::string::npos) << text;
    EXPECT_EQ(text.find("没有数据连接"), std::string::npos) << "ended before the device's reply\n"
                                                            << text;
    EXPECT_EQ(form.ButtonCancel->text().toStdString(), "失败");
    EXPECT_TRUE(log.has("user canceled operation on 127.0.0.20")) << log.all();
    EXPECT_EQ(log.count("失败(connect to 127.0.0.20:"), 1) << log.all();
}

// The bar while every data connection stalls after a known count: a firmware sent to the
// device knows its size from the file, a configuration read from the device learns it from the
// device's first progress message.
TEST_P(GuiTransfer, ProgressBarHoldsItsShareDuringAStall) {
    sim.reset();
    sim = std::make_unique<SimProcess>(std::vector<std::string>{
        "--count", "1", "--first", "127.0.0.10", "--password", "secret", "--quiet", "--control"});
    ASSERT_TRUE(sim->ready()) << sim->output();
    cfg.checkfile = false;
    const auto firmware = dir / "big.bin";
    write_file(firmware, std::string(32 << 20, 'x'));

    struct Case {
        bool download;
        int kind;
        std::filesystem::path file;
        std::uint64_t stall;
    };
    // A download's count runs ahead of the device by what the socket buffers hold (megabytes
    // on loopback): the file is far larger.
    for (const Case& c :
         {Case{true, FK_PROGRAM, firmware, 3 << 20}, Case{false, FK_CONFIG, dir / "up.cfg", 512}}) {
        SCOPED_TRACE(c.download ? "download" : "upload");
        ASSERT_TRUE(sim->command("fault all none,stall=" + std::to_string(c.stall) + "/1500"))
            << sim->output();
        TFormFileTran form;
        int during = -1, busy = -1, still = 0;
        long long size = -1;
        std::uint64_t last = 0, held = 0;
        QTimer probe;
        probe.setInterval(100);
        QObject::connect(&probe, &QTimer::timeout, &form, [&] {
            // The count held still over three looks: the stall. The window's own timer has
            // brought the bar up to it by then.
            const std::uint64_t now = form.engine().bytes_so_far();
            still = now > 0 && now == last ? still + 1 : 0;
            last = now;
            if (still == 3 && during < 0) {
                held = now;
                during = form.ProgressBar1->value();
                busy = form.ProgressBar1->maximum() == 0;
                size = form.engine().expected_size();
            }
        });
        probe.start();
        form.prepareTransfer(d, c.download, c.kind);
        EXPECT_TRUE(form.transfer(c.file.string())) << form.Memo1->toPlainText().toStdString();
        probe.stop();
        if (c.download) EXPECT_EQ(size, 32 << 20);
        if (!c.download) EXPECT_EQ(held, c.stall);
        ASSERT_GT(size, static_cast<long long>(held));
        EXPECT_EQ(busy, 0);
        EXPECT_EQ(during, transfer_percent(held, size));
        EXPECT_GT(during, 0);
        EXPECT_LT(during, 100);
        // At the end it is all there.
        EXPECT_EQ(form.ProgressBar1->maximum(), 100);
        EXPECT_EQ(form.ProgressBar1->value(), 100);
    }
}
