// The search dialogs, the information grid and the reset dialog against simulated devices.

#include "app/settings.h"
#include "gui_app.h"
#include "log_capture.h"
#include "loopback_route.h"
#include "netns.h"
#include "proc/dev.h"
#include "sim_process.h"
#include "syswin/sys.h"
#include "syswin/timer.h"
#include "ui/formmain.h"
#include "ui/formreset.h"
#include "ui/formscan.h"
#include "ui/msgbox.h"
#include "uif/dinfo.h"
#include "uif/status.h"
#include "uif/tree.h"
#include "uif/widgets.h"

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// The whole program in a network namespace of its own: the fixed ports meet nobody else, and a
// broadcast stays on this namespace's loopback.
const bool g_private_net = enter_private_netns(); // before any thread starts

// Tests that broadcast (local search, factory reset) run only where the broadcast stays here.
std::string broadcast_refusal() {
    // An empty result means the test may broadcast, and a non-empty one is the reason for
    // skipping.
    if (!g_private_net) return "no private network namespace (needs root)";
    static std::string why;
    // Static, so the default route is added at most once per process and its failure text in why
    // is kept for every later caller.
    static const bool routed = add_loopback_default_route(why);
    return routed ? std::string() : why;
}

// Each test gets a fresh main window whose scan dialog and tree are reached through w. Message
// boxes are captured into boxes in the same way as the monitor tests.
struct Search : ::testing::Test {
    std::unique_ptr<TFormMain> w;
    TFrameTree* tree = nullptr;
    TFormScanDev* scan = nullptr;
    std::vector<std::pair<QString, QString>> boxes;

    void SetUp() override {
        gui_app();
        // Loads settings from a file under the test home directory instead of the user's real one.
        settings_load(home_file_for_test());
        log_init(LOG_ERROR | LOG_WARNING | LOG_INFO | LOG_DEBUG, true);
        w = std::make_unique<TFormMain>();
        tree = w->FrameTree;
        scan = w->FormScanDev;
        msg_box_set_answerer([this](const QString& text, const QString& caption) {
            boxes.emplace_back(text, caption);
            return QMessageBox::Ok;
        });
    }
    void TearDown() override {
        // The answerers are cleared first, so nothing shown during teardown reaches a dead
        // fixture.
        msg_box_set_answerer(nullptr);
        run_dialog_set_runner(nullptr);
        // The groups and their devices go before the main window that holds the tree.
        tree->deleteAllGroups();
        w.reset();
        delete g_settings;
        g_settings = nullptr;
        log_shutdown();
    }
    static std::filesystem::path home_file_for_test() { return test_home().path() / "t.ini"; }

    // Scan replies are hung on the tree's current group, so a scan needs a group made current
    // first, as the test that drops replies shows.
    QTreeWidgetItem* focusGroup(const QString& name) {
        QTreeWidgetItem* g = tree->findOrAddGroup(name);
        tree->TreeView1->setCurrentItem(g);
        return g;
    }
    // ButtonScanClick returns only when the scan has finished, late-reply wait included, which is
    // why results are checked right after it. Events are served meanwhile, so timers still fire.
    void scanRange(const char* from, const char* to, int speed) {
        scan->EditIP0->setText(QString::fromLatin1(from));
        scan->EditIP1->setText(QString::fromLatin1(to));
        scan->TrackBarSpeed->setValue(speed);
        scan->ButtonScanClick();
    }
};

} // namespace

TEST_F(Search, RangeScanFindsDevicesAndASecondScanUpdatesThem) {
    SimProcess sim({"--count", "3", "--first", "127.0.0.10", "--quiet"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    QTreeWidgetItem* g = focusGroup(QStringLiteral("Lab"));
    LogCapture log;
    // Once every address is asked, the bar says the scan waits for late replies.
    QString waiting;
    // Fires in the middle of the scan, because the scan serves events. It catches the bar's text
    // during the wait for late replies.
    QTimer::singleShot(1000, scan, [&] { waiting = scan->ProgressBar1->text(); });
    scanRange("127.0.0.10", "127.0.0.12", 3);
    EXPECT_EQ(waiting, QStringLiteral("已全部发送，等待迟到的回复..."));
    EXPECT_EQ(scan->LabelRate->text(), QStringLiteral("每秒约1000个地址 (最快)"));
    // From .10 to .12 inclusive is three addresses.
    EXPECT_EQ(scan->sentCount(), 3);
    EXPECT_EQ(scan->ProgressBar1->value(), 3);
    EXPECT_EQ(scan->ProgressBar1->text(), QStringLiteral("100%"));
    EXPECT_EQ(scan->ButtonScan->text(), QStringLiteral("搜索"));
    EXPECT_TRUE(scan->ButtonScan->isDefault());
    EXPECT_FALSE(scan->ButtonExit->autoDefault());
    ASSERT_EQ(g->childCount(), 3);
    EXPECT_EQ(g->child(0)->text(0), QStringLiteral("127.0.0.10"));
    // The simulated MAC's last byte follows the address, so .10 gives 0A and .11 gives 0B.
    EXPECT_TRUE(log.contains("found new device: 127.0.0.10, 02:56:54:00:00:0A"));
    EXPECT_EQ(w->FrameStatus->StatusMessage->currentMessage(), QStringLiteral("找到 3 个设备"));
    // The grid shows the group's devices with their identities.
    EXPECT_EQ(w->FrameInfo->count(), 3);
    EXPECT_EQ(w->FrameInfo->StringGridDevice->item(0, 3)->text(),
              QStringLiteral("02:56:54:00:00:0A"));
    EXPECT_EQ(w->FrameInfo->StringGridDevice->item(0, 1)->text(), QStringLiteral("终端服务器1"));

    // Cleared so the second scan's update lines are checked on their own.
    log.lines.clear();
    scanRange("127.0.0.10", "127.0.0.12", 3);
    EXPECT_EQ(g->childCount(), 3);
    // A second scan updates the same devices instead of adding copies.
    EXPECT_EQ(dev_count(), 3);
    EXPECT_TRUE(log.contains("device with same mac updated: 127.0.0.11, 02:56:54:00:00:0B"));
}

TEST_F(Search, StopSkipsTheRestAndTheReplyWait) {
    focusGroup(QStringLiteral("Lab"));
    // Clicking the scan button while a scan runs stops it after about 1.5 s.
    QTimer::singleShot(1500, scan, [this] { scan->ButtonScan->click(); });
    QElapsedTimer t;
    t.start();
    scanRange("127.0.0.40", "127.0.0.240", 0); // one per second
    // Well under the time the rest of the range would take, so both the remaining addresses and
    // the reply wait were skipped.
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_GE(scan->sentCount(), 1);
    // At one address per second, 1.5 s allows one to three sends depending on timing.
    EXPECT_LE(scan->sentCount(), 3);
    EXPECT_EQ(scan->ProgressBar1->value(), scan->sentCount());
    // The inclusive range from .40 to .240 holds 240 − 40 + 1 = 201 addresses.
    EXPECT_EQ(scan->ProgressBar1->maximum(), 201);
    EXPECT_TRUE(scan->ButtonExit->isEnabled());
}

TEST_F(Search, RefusedRanges) {
    focusGroup(QStringLiteral("Lab"));
    scanRange("127.0.0.10", "255.255.255.255", 3);
    // A refused end address puts the focus on its own field, and a refused start address on
    // EditIP0.
    EXPECT_EQ(scan->focusWidget(), scan->EditIP1);
    scanRange("bad", "127.0.0.10", 3);
    EXPECT_EQ(scan->focusWidget(), scan->EditIP0);
    scanRange("127.0.0.12", "127.0.0.10", 3);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0],
              std::make_pair(QStringLiteral("Invalid ip address"), QStringLiteral("错误")));
    EXPECT_EQ(boxes[1].first, QStringLiteral("Invalid ip address"));
    // Start after end is refused with a message of its own.
    EXPECT_EQ(boxes[2].first, QStringLiteral("Starting ip address should < Ending ip address"));
    EXPECT_EQ(scan->sentCount(), 0);
    // None of the three refused ranges started a scan.
    EXPECT_FALSE(scan->scanning());
}

// No group is made current, so the reply has nowhere to go.
TEST_F(Search, ReplyWithNothingFocusedIsDropped) {
    SimProcess sim({"--count", "1", "--first", "127.0.0.10", "--quiet"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    LogCapture log;
    scanRange("127.0.0.10", "127.0.0.10", 3);
    EXPECT_TRUE(log.contains("No selected group to hang device, device 127.0.0.10 is ignored!!!"));
    EXPECT_EQ(dev_count(), 0);
}

TEST_F(Search, ResetWithAndWithoutANewAddress) {
    // Factory reset is sent by broadcast, so the test needs the private namespace and its route.
    if (const std::string why = broadcast_refusal(); !why.empty()) GTEST_SKIP() << why;
    SimProcess sim({"--count", "1", "--first", "127.0.0.10", "--quiet"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    QTreeWidgetItem* g = focusGroup(QStringLiteral("Lab"));
    scanRange("127.0.0.10", "127.0.0.10", 3);
    ASSERT_EQ(g->childCount(), 1);
    g->setSelected(true);
    TFrameInfo* info = w->FrameInfo;
    // Picks the device's row, because the reset action only works on a selected row.
    info->StringGridDevice->setCurrentCell(0, 1);
    ASSERT_TRUE(info->ActionReset->isEnabled());

    // Not ticked: the device keeps its address (address and mask travel as 0).
    run_dialog_set_runner([&](QDialog*) {
        EXPECT_EQ(info->FormReset->windowTitle(), QStringLiteral("恢复出厂参数：127.0.0.10"));
        info->FormReset->CheckBoxChange->setChecked(false);
        // The new address is typed, but with the box unticked it is not used.
        info->FormReset->EditIP->setText(QStringLiteral("127.0.0.25"));
        return int(QDialog::Accepted);
    });
    info->ActionResetExecute();
    ASSERT_EQ(g->childCount(), 1);
    EXPECT_EQ(g->child(0)->text(0), QStringLiteral("127.0.0.10"));

    info->StringGridDevice->setCurrentCell(0, 1);
    run_dialog_set_runner([&](QDialog*) {
        info->FormReset->CheckBoxChange->setChecked(true);
        info->FormReset->EditIP->setText(QStringLiteral("127.0.0.25"));
        info->FormReset->EditMask->setText(QStringLiteral("255.0.0.0"));
        return int(QDialog::Accepted);
    });
    info->ActionResetExecute();
    ASSERT_EQ(g->childCount(), 1);
    // With the box ticked, the device comes back at the new address in both the tree and the grid.
    EXPECT_EQ(g->child(0)->text(0), QStringLiteral("127.0.0.25"));
    EXPECT_EQ(info->StringGridDevice->item(0, 2)->text(), QStringLiteral("127.0.0.25"));
}

TEST_F(Search, GridActionsFollowTheRows) {
    QTreeWidgetItem* g = focusGroup(QStringLiteral("Lab"));
    TFrameInfo* info = w->FrameInfo;
    EXPECT_FALSE(info->ActionUpdateAll->isEnabled());
    EXPECT_FALSE(info->ActionReset->isEnabled());
    device* d = dev_create();
    ASSERT_EQ(dev_set_manual(d, ip_from_text("127.0.0.77")), nullptr);
    // The node is added by hand and the grid is rebuilt through TreeView1Change, with no scan
    // involved.
    tree->addDeviceNode(g, d);
    tree->TreeView1Change();
    ASSERT_EQ(info->count(), 1);
    info->StringGridDevice->setCurrentCell(0, 1);
    EXPECT_TRUE(info->ActionUpdate->isEnabled());
    // Reset needs the device's MAC, and a manually added device has none until it replies.
    EXPECT_FALSE(info->ActionReset->isEnabled()); // no MAC yet
    EXPECT_TRUE(info->StringGridDevice->item(0, 3)->text().isEmpty());
    // Row 1 holds no device, so single-row actions turn off while whole-group actions stay on.
    info->StringGridDevice->setCurrentCell(1, 1); // the empty row below
    EXPECT_FALSE(info->ActionUpdate->isEnabled());
    EXPECT_TRUE(info->ActionUpdateAll->isEnabled());
}

// Serves events until `done` or `ms` have passed.
template <class Done> bool wait_for(Done done, int ms) {
    // Counts requested waits, not elapsed time, so the real wait is at least ms.
    for (int t = 0; t < ms && !done(); t += 20) sys_wait_ms(20);
    return done();
}

TEST_F(Search, GridKeepsItsSelectionAcrossRepliesAndActsOnIt) {
    SimProcess sim({"--count", "3", "--first", "127.0.0.10", "--quiet"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    QTreeWidgetItem* g = focusGroup(QStringLiteral("Lab"));
    scanRange("127.0.0.10", "127.0.0.12", 3);
    ASSERT_EQ(g->childCount(), 3);
    g->setSelected(true);
    TFrameInfo* info = w->FrameInfo;
    ASSERT_EQ(info->count(), 3);
    // Right after the rebuild nothing is selected: no row action may pick a row by itself.
    EXPECT_FALSE(info->ActionUpdate->isEnabled());
    EXPECT_FALSE(info->ActionIndicate->isEnabled());
    EXPECT_FALSE(info->ActionReset->isEnabled());
    EXPECT_TRUE(info->ActionUpdateAll->isEnabled());

    // deviceAt is 1-based, so grid row 1 is device 2, the same +1 used when checking the selection
    // below.
    info->StringGridDevice->selectRow(1);
    device* chosen = info->deviceAt(2);
    ASSERT_NE(chosen, nullptr);
    ASSERT_TRUE(info->ActionUpdate->isEnabled());
    LogCapture log;
    // Two rounds show that the selection survives repeated grid rebuilds, not just the first one.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        log.clear();
        info->ActionUpdate->trigger();
        // The reply rebuilds the grid; the selection stays on the same device.
        ASSERT_TRUE(wait_for([&] { return log.has("INFO  device with same"); }, 3000)) << log.all();
        sys_wait_ms(200); // the rebuild follows the reply within 100 ms
        // Exactly one query per trigger, sent to the selected device only.
        EXPECT_EQ(log.count("<-  query_dev"), 1);
        EXPECT_TRUE(log.has("127.0.0.11 <-  query_dev")) << log.all();
        const auto ranges = info->StringGridDevice->selectedRanges();
        ASSERT_EQ(ranges.size(), 1);
        EXPECT_EQ(info->deviceAt(ranges.first().topRow() + 1), chosen);
        EXPECT_TRUE(info->ActionUpdate->isEnabled());
        EXPECT_EQ(w->FrameStatus->StatusMessage->currentMessage(),
                  QStringLiteral("127.0.0.11: 刷新 ok"));
    }
    // The lamp's answer shows where the user looks.
    info->ActionIndicate->trigger();
    EXPECT_TRUE(wait_for(
        [&] {
            return w->FrameStatus->StatusMessage->currentMessage() ==
                   QStringLiteral("127.0.0.11: 闪灯 ok");
        },
        3000))
        << w->FrameStatus->StatusMessage->currentMessage().toStdString();
    // Sorted by name descending, the selection still follows the device.
    info->sortByColumn(1);
    // Sorting the same column twice gives descending order.
    info->sortByColumn(1);
    EXPECT_EQ(info->StringGridDevice->item(0, 1)->text(), QStringLiteral("终端服务器3"));
    // Rebuilding from the tree keeps both the sort order and the selected device.
    tree->TreeView1Change();
    EXPECT_EQ(info->StringGridDevice->item(0, 1)->text(), QStringLiteral("终端服务器3"));
    const auto ranges = info->StringGridDevice->selectedRanges();
    ASSERT_EQ(ranges.size(), 1);
    EXPECT_EQ(info->deviceAt(ranges.first().topRow() + 1), chosen);

    info->StringGridDevice->clearSelection();
    // With nothing selected, single-row actions turn off again.
    EXPECT_FALSE(info->ActionUpdate->isEnabled());
    EXPECT_FALSE(info->ActionIndicate->isEnabled());
}

TEST_F(Search, UnreachableDeviceRefreshIsAnError) {
    QTreeWidgetItem* g = focusGroup(QStringLiteral("Lab"));
    device* d = dev_create();
    ASSERT_EQ(dev_set_manual(d, ip_from_text("127.0.0.40")), nullptr); // nothing listens there
    tree->addDeviceNode(g, d);
    g->setSelected(true);
    tree->TreeView1Change();
    TFrameInfo* info = w->FrameInfo;
    info->StringGridDevice->selectRow(0);
    ASSERT_TRUE(info->ActionUpdate->isEnabled());
    // Captures with the mask that is normally in effect, so debug-only lines do not count.
    LogCapture log(LOG_ERROR | LOG_WARNING | LOG_INFO); // the default mask
    info->ActionUpdate->trigger();
    // 8 s allows for the query's retries before it fails.
    EXPECT_TRUE(wait_for([&] { return log.has("   ERROR  127.0.0.40: "); }, 8000));
    // A failed refresh gives exactly one error line.
    EXPECT_EQ(log.count("ERROR"), 1) << log.all();
}

TEST_F(Search, LocalSearchInAPrivateNamespace) {
    if (const std::string why = broadcast_refusal(); !why.empty()) GTEST_SKIP() << why;
    SimProcess sim({"--count", "3", "--first", "127.0.0.10", "--quiet"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    QTreeWidgetItem* g = focusGroup(QStringLiteral("Local"));
    QElapsedTimer t;
    t.start();
    // Runs synchronously. The elapsed time of at least 2.9 s shows it waited for replies after
    // sending its single query.
    w->FormScanLocal->Button1Click();
    EXPECT_GE(t.elapsed(), 2900); // one query, then the reply wait
    EXPECT_EQ(g->childCount(), 3);
    EXPECT_TRUE(w->FormScanLocal->Button1->isEnabled());
    EXPECT_EQ(w->FrameStatus->StatusMessage->currentMessage(), QStringLiteral("找到 3 个设备"));
}
