// The transfer engine with the real command layer against the simulator, in both modes: what
// the engine itself must get right with a device on the other side (the login, a refused
// start, cancel through the command layer).
#include "proc/transfer.h"

#include "app/settings.h"
#include "log_capture.h"
#include "loopback_route.h"
#include "netns.h"
#include "proc/dev.h"
#include "proc/devcmd.h"
#include "qtapp.h"
#include "sim_process.h"
#include "syswin/sys.h"
#include "syswin/timer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

namespace {

const bool g_private_net = [] {
    std::string why;
    return enter_private_netns() && add_loopback_default_route(why);
}();

constexpr std::uint32_t IP_10 = 0x7F00000A;

// The window of a headless run: serves events until the transfer has ended and its data
// connection is through; `during` runs once when the window shows.
class LoopView : public TransferView {
  public:
    FileTransfer* t = nullptr;
    std::vector<std::string> lines;
    std::function<void()> during;
    void set_caption(const std::string&) override {}
    void clear_text() override { lines.clear(); }
    void append_line(const std::string& s) override { lines.push_back(s); }
    void replace_last_line(const std::string& s) override { lines.back() = s; }
    void set_button_mode(int) override {}
    bool confirm(const std::string&, const std::string&) override { return true; }
    void run_modal() override {
        closed = false;
        if (during) during();
        for (int waited = 0; !closed && waited < 20000; waited += 10) {
            if (transfer_final(t->state()) && !t->data_thread_ran()) break;
            sys_wait_ms(10);
        }
    }
    void close() override { closed = true; }
    void close_from_worker() override { closed = true; }
    void pump() override { sys_process_events(); }
    std::atomic<bool> closed{false};
};

class EngineSim : public ::testing::TestWithParam<bool> {
  protected:
    static void SetUpTestSuite() { ensure_qt_app(); }
    void SetUp() override {
        cfg.password = "secret";
        g_settings = &cfg;
        sim = std::make_unique<SimProcess>(
            std::vector<std::string>{"--count", "2", "--first", "127.0.0.10", "--password",
                                     "secret", "--quiet", "--control"});
        ASSERT_TRUE(sim->ready()) << sim->output();
        d = dev_create();
        ASSERT_EQ(dev_set_manual(d, IP_10), nullptr);
        view.t = &t;
    }
    void TearDown() override {
        for (int i = 0; i < MAX_DEVS; ++i) {
            if (device* x = dev_at(i)) dev_destroy(x, true);
        }
        g_settings = nullptr;
    }
    void prepare(bool download, int kind) {
        t.prepareTransfer(d, download, kind);
        t.passive = GetParam();
        t.port = 0;
        t.needconfirm = false;
    }

    settings cfg;
    LogCapture log;
    TempDir dir;
    std::unique_ptr<SimProcess> sim;
    device* d = nullptr;
    LoopView view;
    FileTransfer t{view};
};

INSTANTIATE_TEST_SUITE_P(Modes, EngineSim, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "passive" : "active"; });

} // namespace

TEST_P(EngineSim, ReadThenWriteBackTheConfiguration) {
    prepare(false, FK_CONFIG);
    const auto cfg_file = dir / "dev.cfg";
    ASSERT_TRUE(t.transfer(cfg_file.string())) << view.lines.back();
    const std::string got = read_file(cfg_file);
    EXPECT_NE(got.find("[Hardware]\r\n"), std::string::npos);
    EXPECT_EQ(t.bytes_moved(), got.size());
    EXPECT_TRUE(log.has(t.describeTransfer(true) + " 成功"));
    // The device's progress, with its in-place updates folded into one line.
    EXPECT_GE(view.lines.size(), 3u);

    prepare(true, FK_CONFIG);
    EXPECT_TRUE(t.transfer(cfg_file.string())) << view.lines.back();
    EXPECT_NE(view.lines.back().find("参数写入成功"), std::string::npos) << view.lines.back();
}

// Another command still waiting on the device: the start is refused at once.
TEST_P(EngineSim, BusyDevice) {
    ASSERT_TRUE(sim->command("fault 127.0.0.10 nak=30/never"));
    dev_send(d, CMD_QUERY_DEV, nullptr, nullptr);
    prepare(false, FK_LOG);
    EXPECT_FALSE(t.transfer((dir / "x.log").string()));
    EXPECT_EQ(view.lines.back(), "ERROR: device_busy");
    EXPECT_TRUE(log.has("previous command is executing"));
    dev_cancel(d, CHANNEL_CMD);
}

TEST_P(EngineSim, CancelBeforeTheDeviceAnswers) {
    ASSERT_TRUE(sim->command("fault 127.0.0.10 nak=30/never"));
    prepare(false, FK_CONFIG);
    view.during = [this] { t.ButtonCancelClick(); };
    EXPECT_FALSE(t.transfer((dir / "x.cfg").string()));
    EXPECT_EQ(view.lines.back(), "ERROR: canceled");
    EXPECT_TRUE(log.has("user canceled operation on 127.0.0.10"));
    EXPECT_EQ(d->uchannel[CHANNEL_CMD], nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.cfg"));
}
