// The maintenance page of the console against simulated devices: the commands it sends behind
// a login, in selection order, each device once.

#include "app/settings.h"
#include "gui_app.h"
#include "log_capture.h"
#include "netns.h"
#include "proc/dev.h"
#include "proc/devcmd.h"
#include "serve.h"
#include "sim_process.h"
#include "syswin/sys.h"
#include "ui/formmain.h"
#include "ui/msgbox.h"
#include "uif/maintain.h"
#include "uif/tree.h"
#include "uif/widgets.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <regex>

namespace {

const bool g_private_net = enter_private_netns(); // before any thread starts

struct Maintain : ::testing::Test {
    std::unique_ptr<TFormMain> w;
    TFrameTree* tree = nullptr;
    TFrameMaintain* page = nullptr;
    std::vector<std::pair<QString, QString>> boxes;
    QMessageBox::StandardButton answer = QMessageBox::Ok;

    void SetUp() override {
        gui_app();
        settings_load(test_home().path() / "m.ini");
        log_init(LOG_ERROR | LOG_WARNING | LOG_INFO | LOG_DEBUG, true);
        w = std::make_unique<TFormMain>();
        tree = w->FrameTree;
        page = w->FrameMaintain;
        msg_box_set_answerer([this](const QString& text, const QString& caption) {
            boxes.emplace_back(text, caption);
            return caption == QStringLiteral("询问") ? QMessageBox::Yes : answer;
        });
    }
    void TearDown() override {
        msg_box_set_answerer(nullptr);
        // Replies still on their way must not find a destroyed device.
        for (int i = 0; i < MAX_DEVS; ++i) {
            if (device* d = dev_at(i)) dev_drop_logins(d);
        }
        tree->deleteAllGroups();
        w.reset();
        delete g_settings;
        g_settings = nullptr;
        log_shutdown();
    }
    QTreeWidgetItem* group(const char* name, std::initializer_list<const char*> ips) {
        QTreeWidgetItem* g = tree->findOrAddGroup(QString::fromLatin1(name));
        for (const char* ip : ips) {
            device* d = dev_create();
            dinfo info{};
            info.ip = ip_from_text(ip);
            std::strcpy(info.remark, "r");
            EXPECT_EQ(dev_merge(d, info), nullptr);
            tree->addDeviceNode(g, d);
        }
        return g;
    }
    static int lines(const SimProcess& sim, const std::string& part) {
        const std::string all = sim.output();
        int n = 0;
        for (std::size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + 1))
            ++n;
        return n;
    }
};

} // namespace

TEST_F(Maintain, SyncTimeSendsTheLocalClockBehindALoginToEachDeviceOnce) {
    SimProcess sim({"--count", "3", "--first", "127.0.0.10"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    LogCapture log;
    QTreeWidgetItem* lab = group("Lab", {"127.0.0.10", "127.0.0.11"});
    QTreeWidgetItem* other = group("Other", {"127.0.0.12"});
    lab->setSelected(true);
    lab->child(1)->setSelected(true); // its group is selected too: served once
    other->child(0)->setSelected(true);
    const std::time_t before = std::time(nullptr);
    page->ButtonTime->click();
    ASSERT_TRUE(serve_until([&] { return log.count(": clock set") == 3; }, 8000)) << log.all();
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(boxes.front().first, QStringLiteral("你真的要同时对3个设备操作吗？"));
    EXPECT_EQ(boxes.back().first, QStringLiteral("3 个设备: 成功 3, 失败 0"));
    EXPECT_EQ(lines(sim, "exec_settime"), 3) << sim.output();
    EXPECT_EQ(lines(sim, "login(2)"), 3) << sim.output();
    // Each device logged in first, in selection order.
    const std::string out = sim.output();
    const std::size_t l10 = out.find("127.0.0.10 <-"), l11 = out.find("127.0.0.11 <-"),
                      l12 = out.find("127.0.0.12 <-");
    EXPECT_LT(l10, l11);
    EXPECT_LT(l11, l12);
    // The device's clock took the workstation's local time, to the second.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m,
                                  std::regex("clock set to (\\d{4})-(\\d\\d)-(\\d\\d) "
                                             "(\\d\\d):(\\d\\d):(\\d\\d)")))
        << out;
    std::tm t{};
    t.tm_year = std::stoi(m[1]) - 1900;
    t.tm_mon = std::stoi(m[2]) - 1;
    t.tm_mday = std::stoi(m[3]);
    t.tm_hour = std::stoi(m[4]);
    t.tm_min = std::stoi(m[5]);
    t.tm_sec = std::stoi(m[6]);
    t.tm_isdst = -1;
    const std::time_t set = std::mktime(&t);
    EXPECT_GE(set, before);
    EXPECT_LE(set, after);
    EXPECT_EQ(log.count("127.0.0.10: login ok"), 1) << log.all();
}

TEST_F(Maintain, RebootAsksWhenConfirmationIsOnAndSendsAtOnceWhenOff) {
    SimProcess sim({"--count", "1", "--first", "127.0.0.10", "--reboot-time", "0.2"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    LogCapture log;
    group("Lab", {"127.0.0.10"})->child(0)->setSelected(true);

    answer = QMessageBox::Cancel;
    page->ButtonReboot->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].second, QStringLiteral("警告"));
    EXPECT_TRUE(boxes[0].first.startsWith(QStringLiteral("设备：127.0.0.10\n\n")));
    serve_until([] { return false; }, 300);
    EXPECT_EQ(lines(sim, "exec_reboot"), 0) << sim.output();

    answer = QMessageBox::Ok;
    page->ButtonReboot->click();
    EXPECT_EQ(boxes.size(), 2u);
    ASSERT_TRUE(serve_until([&] { return log.has("127.0.0.10: rebooting"); }, 5000)) << log.all();
    ASSERT_TRUE(sim.wait_for_line("127.0.0.10    rebooting", 1000)) << sim.output();

    // Back from its reboot; without confirmation nothing is asked.
    serve_until([] { return false; }, 400);
    page->CheckBoxConfirm->setChecked(false);
    log.clear();
    page->ButtonReboot->click();
    EXPECT_EQ(boxes.size(), 2u);
    ASSERT_TRUE(serve_until([&] { return log.has("127.0.0.10: rebooting"); }, 5000)) << log.all();
    EXPECT_EQ(lines(sim, "rebooting, silent"), 2) << sim.output();
}

TEST_F(Maintain, AWrongPasswordIsLoggedAsAnError) {
    SimProcess sim({"--count", "1", "--first", "127.0.0.10", "--password", "secret"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    LogCapture log;
    group("Lab", {"127.0.0.10"})->child(0)->setSelected(true);
    page->ButtonTime->click();
    ASSERT_TRUE(
        serve_until([&] { return log.has("127.0.0.10: wrong user name or password"); }, 5000))
        << log.all();
    EXPECT_EQ(lines(sim, "exec_settime"), 0);
    EXPECT_EQ(log.colours.back(), log_colour(LOG_ERROR));
}
