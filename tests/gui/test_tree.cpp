// The device tree: selection walk, delete confirmation, ordering, the device list file and the
// dialog loops, headless.

#include "app/settings.h"
#include "gui_app.h"
#include "log_capture.h"
#include "proc/dev.h"
#include "syswin/gbk.h"
#include "syswin/sys.h"
#include "ui/inputdlg.h"
#include "ui/msgbox.h"
#include "uif/status.h"
#include "uif/tree.h"
#include "uif/widgets.h"

#include <QLabel>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

namespace {

struct Tree : ::testing::Test {
    TFrameStatus* status = nullptr;
    TFrameTree* tree = nullptr;
    std::vector<std::pair<QString, QString>> boxes; // text, caption
    QMessageBox::StandardButton answer = QMessageBox::Ok;

    void SetUp() override {
        gui_app();
        g_settings = new settings;
        log_init(LOG_ERROR | LOG_WARNING | LOG_INFO | LOG_DEBUG, true);
        status = new TFrameStatus;
        tree = new TFrameTree;
        msg_box_set_answerer([this](const QString& text, const QString& caption) {
            boxes.emplace_back(text, caption);
            return answer;
        });
    }
    void TearDown() override {
        msg_box_set_answerer(nullptr);
        run_dialog_set_runner(nullptr);
        tree->deleteAllGroups();
        delete tree;
        delete status;
        delete g_settings;
        g_settings = nullptr;
        log_shutdown();
        ASSERT_EQ(dev_count(), 0);
    }

    device* add(QTreeWidgetItem* group, const char* ip, const char* mac = nullptr,
                const char* name = "") {
        device* d = dev_create();
        dinfo info{};
        info.ip = ip_from_text(ip);
        if (mac) mac_from_text(mac, info.mac);
        std::strcpy(info.name, name);
        std::strcpy(info.remark, "r");
        EXPECT_EQ(dev_merge(d, info), nullptr);
        tree->addDeviceNode(group, d);
        return d;
    }
    QStringList children(QTreeWidgetItem* group) {
        QStringList r;
        for (int i = 0; i < group->childCount(); ++i) r << group->child(i)->text(0);
        return r;
    }
    QStringList groups() {
        QStringList r;
        for (int i = 0; i < tree->TreeView1->topLevelItemCount(); ++i)
            r << tree->TreeView1->topLevelItem(i)->text(0);
        return r;
    }
};

} // namespace

TEST(TreeOrder, AddressesByValueOtherwiseTextWithoutCase) {
    struct {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"10.0.0.1", "192.168.1.1", -1},   {"9.0.0.1", "10.0.0.1", -1},   {"Alpha", "alpha", 0},
        {"192.168.1.1", "192.168.1.1", 0}, {"10.0.1.0", "10.0.0.255", 1},
    };
    for (auto c : cases) {
        const int r = compareDeviceNodes(QString::fromLatin1(c.a), QString::fromLatin1(c.b));
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
    // A name and an address compare as text: digits come before letters.
    EXPECT_LT(compareDeviceNodes(QStringLiteral("10.0.0.1"), QStringLiteral("box")), 0);
}

TEST_F(Tree, GroupAndOneOfItsDevicesAreVisitedOnce) {
    QTreeWidgetItem* g = tree->findOrAddGroup(QStringLiteral("A"));
    device* d1 = add(g, "192.168.1.1");
    add(g, "10.0.0.1");
    QTreeWidgetItem* h = tree->findOrAddGroup(QStringLiteral("B"));
    device* d3 = add(h, "10.0.0.3");
    EXPECT_EQ(children(g),
              (QStringList{QStringLiteral("10.0.0.1"), QStringLiteral("192.168.1.1")}));

    g->setSelected(true);
    g->child(1)->setSelected(true); // 192.168.1.1, covered by its group
    h->child(0)->setSelected(true);
    std::vector<device*> seen;
    const int n =
        tree->forEachSelectedDevice([&](device* d, void*) { seen.push_back(d); }, nullptr);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), d1), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), d3), 1);
    EXPECT_EQ(status->PanelSel->text(), QStringLiteral("设备选中:"));
    EXPECT_EQ(status->LabelProgress->text(), QStringLiteral("3"));
}

TEST_F(Tree, SelectionIsAnnouncedAndClearedBeforeNodesGo) {
    QTreeWidgetItem* g = tree->findOrAddGroup(QStringLiteral("A"));
    device* d1 = add(g, "10.0.0.2");
    device* d2 = add(g, "10.0.0.1");
    std::vector<QList<device*>> announced;
    QObject listener;
    QObject::connect(tree, &TFrameTree::selectionChanged, &listener,
                     [&](const QList<device*>& devices) { announced.push_back(devices); });
    g->setSelected(true); // selecting runs the rebuild at once
    ASSERT_FALSE(announced.empty());
    EXPECT_EQ(announced.back(), (QList<device*>{d2, d1})); // tree order
    announced.clear();
    tree->deleteNode(g);
    // The listeners hear "nothing" before the records are destroyed.
    ASSERT_FALSE(announced.empty());
    EXPECT_TRUE(announced.front().isEmpty());
    EXPECT_EQ(dev_count(), 0);
}

TEST_F(Tree, DeleteConfirmationCountsDevices) {
    QTreeWidgetItem* g = tree->findOrAddGroup(QStringLiteral("Group1"));
    tree->TreeView1->setCurrentItem(g);
    answer = QMessageBox::Cancel;
    tree->ActionDelete1Execute();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, QStringLiteral("确定要删除 \"Group1\" (0个设备)?"));
    EXPECT_EQ(boxes[0].second, QString());
    EXPECT_EQ(groups().size(), 1);

    QTreeWidgetItem* h = tree->findOrAddGroup(QStringLiteral("Group2"));
    add(h, "10.0.0.1");
    add(h, "10.0.0.2");
    g->setSelected(true);
    h->child(1)->setSelected(true);
    answer = QMessageBox::Ok;
    tree->ActionDelete1Execute();
    EXPECT_EQ(boxes[1].first, QStringLiteral("确定要删除 \"Group1\"等 (1个设备)?"));
    EXPECT_EQ(groups(), QStringList{QStringLiteral("Group2")});
    EXPECT_EQ(children(h), QStringList{QStringLiteral("10.0.0.1")});
    EXPECT_EQ(dev_count(), 1);

    tree->TreeView1->clearSelection();
    tree->ActionDelete1Execute();
    EXPECT_EQ(boxes.back(),
              std::make_pair(QStringLiteral("No node selected"), QStringLiteral("错误")));
}

TEST_F(Tree, SaveAndLoadKeepEmptyGroupsAndReplaceTheTree) {
    QTreeWidgetItem* g = tree->findOrAddGroup(QStringLiteral("办公室"));
    add(g, "10.0.0.1", "00:11:22:33:44:55", "\xD6\xD5\xB6\xCB"); // 终端 in GBK
    tree->findOrAddGroup(QStringLiteral("Empty"));
    const QString path = QString::fromStdString((test_home().path() / "list.dat").string());
    ASSERT_EQ(tree->saveDeviceList(path), 0);
    const std::string bytes = read_file(path.toStdString());
    EXPECT_NE(bytes.find("[" + utf8_to_gbk("办公室") +
                         "]\r\ntotal=1\r\nip0=10.0.0.1\r\n"
                         "mac0=00:11:22:33:44:55\r\nname0=\xD6\xD5\xB6\xCB\r\n"),
              std::string::npos);
    EXPECT_NE(bytes.find("[Empty]\r\ntotal=0\r\n"), std::string::npos);

    tree->deleteAllGroups();
    tree->findOrAddGroup(QStringLiteral("Other"));
    add(tree->findOrAddGroup(QStringLiteral("Other")), "10.9.9.9");
    tree->loadDeviceList(path);
    EXPECT_EQ(groups(), (QStringList{QStringLiteral("Empty"), QStringLiteral("办公室")}));
    EXPECT_EQ(dev_count(), 1);
    tree->ActionDisplayExecute(DM_NAME);
    EXPECT_EQ(children(tree->findOrAddGroup(QStringLiteral("办公室"))),
              QStringList{QStringLiteral("终端")});
    EXPECT_EQ(g_settings->displayby, DM_NAME);
}

TEST_F(Tree, DamagedListLoadsWhatIsSound) {
    const auto path = test_home().path() / "damaged.dat";
    write_file(path, "[G]\r\ntotal=2000000000\r\n"
                     "ip0=10.0.0.1\r\nmac0=00:11:22:33:44:55\r\n"
                     "ip1=10.0.0.2\r\nmac1=00:11:22:33:44:55\r\n" // same MAC: merged away
                     "ip2=10.0.0.300\r\nmac2=00:11:22:33:44:56\r\n"
                     "ip3=10.0.0.4\r\nmac3=00:11:22:33:44\r\n"
                     "ip4=10.0.0.5\r\nmac4=00:11:22:33:44:57\r\n"
                     "[G]\r\ntotal=1\r\n");
    LogCapture log;
    tree->loadDeviceList(QString::fromStdString(path.string()));
    QTreeWidgetItem* g = tree->findOrAddGroup(QStringLiteral("G"));
    EXPECT_EQ(children(g), (QStringList{QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.5")}));
    EXPECT_TRUE(log.contains("WARNING  device with same mac updated"));
    EXPECT_TRUE(log.contains("ERROR  damaged device file"));

    write_file(path, std::string("\x00\x01\xFF not an ini at all", 22));
    tree->loadDeviceList(QString::fromStdString(path.string()));
    EXPECT_TRUE(groups().isEmpty());
    EXPECT_EQ(dev_count(), 0);
}

TEST_F(Tree, ListLargerThanTheTableLoadsItsFirst256) {
    std::string file = "[Big]\r\ntotal=300\r\n";
    for (int i = 0; i < 300; ++i) {
        char entry[96];
        std::snprintf(entry, sizeof entry, "ip%d=10.0.%d.%d\r\nmac%d=02:00:00:00:%02X:%02X\r\n", i,
                      i / 256, i % 256, i, i / 256, i % 256);
        file += entry;
    }
    const auto path = test_home().path() / "big.dat";
    write_file(path, file);
    LogCapture log;
    tree->loadDeviceList(QString::fromStdString(path.string()));
    EXPECT_EQ(dev_count(), MAX_DEVS);
    EXPECT_EQ(tree->findOrAddGroup(QStringLiteral("Big"))->childCount(), MAX_DEVS);
    EXPECT_TRUE(log.contains("fatal error: too many devices, max is 256"));
    EXPECT_TRUE(log.contains("holds more devices than 256, the rest is not loaded"));
}

TEST_F(Tree, NewGroupDialogLoopsUntilANewName) {
    tree->findOrAddGroup(QStringLiteral("Group1"));
    std::deque<QString> names{QString(), QStringLiteral("Group1"), QStringLiteral("Lab")};
    run_dialog_set_runner([&](QDialog* dialog) {
        EXPECT_EQ(dialog, tree->FormNewGrp);
        tree->FormNewGrp->setText(names.front());
        names.pop_front();
        return int(QDialog::Accepted);
    });
    tree->ActionNewGrpExecute();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].first, QStringLiteral("无效名称"));
    EXPECT_EQ(boxes[1].first, QStringLiteral("名称已存在"));
    EXPECT_EQ(groups(), (QStringList{QStringLiteral("Group1"), QStringLiteral("Lab")}));
}

TEST_F(Tree, ManualAddKeepsAskingUntilCancel) {
    tree->ActionManualExecute();
    EXPECT_EQ(boxes.back().first,
              QStringLiteral("请先选择一个设备组，新增加的设备将被添加到该组中"));

    QTreeWidgetItem* g = tree->findOrAddGroup(QStringLiteral("G"));
    tree->TreeView1->setCurrentItem(g);
    std::deque<QString> inputs{QStringLiteral("10.0.0.7"), QStringLiteral("bad"),
                               QStringLiteral("10.0.0.7"), QStringLiteral("10.0.0.8")};
    run_dialog_set_runner([&](QDialog*) {
        if (inputs.empty()) return int(QDialog::Rejected);
        tree->FormAddDev->setText(inputs.front());
        inputs.pop_front();
        return int(QDialog::Accepted);
    });
    tree->ActionManualExecute();
    EXPECT_EQ(tree->FormAddDev->windowTitle(), QStringLiteral("手工添加 -> G"));
    EXPECT_EQ(children(g), (QStringList{QStringLiteral("10.0.0.7"), QStringLiteral("10.0.0.8")}));
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[1].first, QStringLiteral("无效IP"));
    EXPECT_EQ(boxes[2].first, QStringLiteral("具有相同IP的设备已经存在"));
    EXPECT_EQ(dev_count(), 2);
}

TEST_F(Tree, FoundDeviceWithoutFocusIsDropped) {
    LogCapture log;
    device* d = dev_create();
    dinfo info{};
    info.ip = ip_from_text("10.1.1.1");
    dev_merge(d, info);
    EXPECT_FALSE(tree->attachFoundDevice(d));
    EXPECT_TRUE(log.contains("No selected group to hang device, device 10.1.1.1 is ignored!!!"));
    EXPECT_EQ(tree->TreeView1->topLevelItemCount(), 0);
    dev_destroy(d, true); // the command layer drops what the tree refused
}

TEST_F(Tree, RenameToAnExistingGroupIsRefused) {
    tree->findOrAddGroup(QStringLiteral("A"));
    QTreeWidgetItem* b = tree->findOrAddGroup(QStringLiteral("B"));
    b->setText(0, QStringLiteral("A"));
    EXPECT_EQ(b->text(0), QStringLiteral("B"));
    EXPECT_EQ(boxes.back().first, QStringLiteral("名称已存在"));
    b->setText(0, QStringLiteral("C"));
    EXPECT_EQ(groups(), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
}

TEST(StatusBar, LampCountersAndSelection) {
    gui_app();
    TFrameStatus s;
    s.showPacketCount(1, TFrameStatus::Send);
    EXPECT_EQ(s.lampState(), 2);
    EXPECT_EQ(s.LabelTx->text(), QStringLiteral("1"));
    s.showPacketCount(1, TFrameStatus::Receive);
    EXPECT_EQ(s.lampState(), 3);
    s.TimerTxTimer();
    EXPECT_EQ(s.lampState(), 1);
    s.TimerRxTimer();
    EXPECT_EQ(s.lampState(), 0);

    s.showSelection(0, 12);
    s.showSelection(1, 3);
    EXPECT_EQ(s.PanelSel->text(), QStringLiteral("操作进度:"));
    EXPECT_EQ(s.LabelProgress->text(), QStringLiteral("3/12"));
    s.showHint(QStringLiteral("新建组|对设备进行分组管理"));
    EXPECT_EQ(s.LabelHelp->text(), QStringLiteral("对设备进行分组管理"));
}
