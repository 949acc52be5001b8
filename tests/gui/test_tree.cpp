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
#include <filesystem>

namespace {

// Exercises the device tree frame headlessly. The fixture builds settings, logging, a status frame
// and the tree. It replaces message boxes with an answerer that records each text and caption and
// returns `answer`, so a test scripts Ok, Yes, No or Cancel and then checks what was asked. add()
// creates records through dev_create and dev_merge and hangs them under groups. TearDown deletes
// every group before the frames and asserts the device count is back to zero, and dialog tests
// install a runner that fills the dialog and returns a result instead of showing it.
struct Tree : ::testing::Test {
    TFrameStatus* status = nullptr;
    TFrameTree* tree = nullptr;
    std::vector<std::pair<QString, QString>> boxes; // text, caption
    // What every box returns; tests set it before the action that asks.
    QMessageBox::StandardButton answer = QMessageBox::Ok;

    void SetUp() override {
        gui_app();
        g_settings = new settings;
        // All four levels are enabled, so tests can match debug, info, warning and error lines.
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
        // Groups go before the tree so their device records are destroyed, which the count check
        // at the end requires.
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
        // Each record gets the remark "r"; `name` must fit info.name, since it is copied with
        // strcpy.
        device* d = dev_create();
        dinfo info{};
        info.ip = ip_from_text(ip);
        // Without a MAC, the zero-initialised info keeps an all-zero MAC.
        if (mac) mac_from_text(mac, info.mac);
        std::strcpy(info.name, name);
        std::strcpy(info.remark, "r");
        // These fresh addresses must not merge into an existing record, so dev_merge has to return
        // null.
        EXPECT_EQ(dev_merge(d, info), nullptr);
        tree->addDeviceNode(group, d);
        return d;
    }
    QStringList children(QTreeWidgetItem* group) {
        QStringList r;
        // Display texts in tree order; the tree keeps children sorted, so this shows the ordering
        // rules.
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
        // Reduces any result to -1, 0 or 1 before comparing with the expected sign.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
    // A name and an address compare as text: digits come before letters.
    EXPECT_LT(compareDeviceNodes(QStringLiteral("10.0.0.1"), QStringLiteral("box")), 0);
}

TEST(TreeOrder, NamesInNaturalOrder) {
    struct {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"vantor-2", "vantor-10", -1},
        {"终端服务器3", "终端服务器11", -1},
        {"终端服务器11", "终端服务器3", 1},
        {"Vantor-2", "vantor-10", -1}, // case does not decide before the number
        {"box", "Box", 1},             // ... but keeps the order total
        {"a9b", "a10a", -1},
        {"a10a", "a10b", -1},
        {"a007", "a7", -1},                                      // equal by value: the text decides
        {"a2", "a2x", -1},                                       // a prefix first
        {"12", "x", -1},                                         // a number before text
        {"a99999999999999999999", "a100000000000000000000", -1}, // beyond 64 bits
        {"", "a", -1},
        {"same 1", "same 1", 0},
    };
    for (auto c : cases) {
        const QString a = QString::fromUtf8(c.a), b = QString::fromUtf8(c.b);
        // Unlike compareDeviceNodes, compareNatural must return exactly -1, 0 or 1, and every case
        // is checked both ways round.
        EXPECT_EQ(compareNatural(a, b), c.sign) << c.a << " vs " << c.b;
        EXPECT_EQ(compareNatural(b, a), -c.sign) << c.b << " vs " << c.a;
    }
}

TEST_F(Tree, NameModeSortsNamesNaturally) {
    QTreeWidgetItem* g = tree->findOrAddGroup(QStringLiteral("G"));
    add(g, "10.0.0.4", "00:00:00:00:00:04", "vantor-10");
    add(g, "10.0.0.3", "00:00:00:00:00:03", "vantor-2");
    add(g, "10.0.0.2", "00:00:00:00:00:02", "vantor-1");
    // Mode 1 shows names, sorted naturally so vantor-2 comes before vantor-10; mode 0 shows
    // addresses sorted by value.
    tree->ActionDisplayExecute(1);
    EXPECT_EQ(children(g), (QStringList{QStringLiteral("vantor-1"), QStringLiteral("vantor-2"),
                                        QStringLiteral("vantor-10")}));
    tree->ActionDisplayExecute(0);
    EXPECT_EQ(children(g), (QStringList{QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.3"),
                                        QStringLiteral("10.0.0.4")}));
}

TEST_F(Tree, ImportIntoAFilledTreeAsksFirst) {
    const QString path = QString::fromStdString((test_home().path() / "import.dat").string());
    // One group "New" holding one device, in the file's CRLF INI layout.
    write_file(path.toStdString(),
               "[New]\r\ntotal=1\r\nip0=10.1.1.1\r\nmac0=00:11:22:33:44:66\r\n");
    // An empty tree has nothing to lose.
    EXPECT_TRUE(tree->EmptyHint->isVisibleTo(tree));
    // The tree is empty, so nothing is asked.
    EXPECT_TRUE(tree->importDeviceList(path));
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(groups(), QStringList{QStringLiteral("New")});
    EXPECT_FALSE(tree->EmptyHint->isVisibleTo(tree));

    tree->deleteAllGroups();
    add(tree->findOrAddGroup(QStringLiteral("Mine")), "10.0.0.1");
    add(tree->findOrAddGroup(QStringLiteral("Mine")), "10.0.0.2");
    // The empty group counts too: 2 groups (Mine, Empty) and 2 devices are named in the question.
    tree->findOrAddGroup(QStringLiteral("Empty"));
    answer = QMessageBox::No;
    // No leaves groups and records untouched and returns false.
    EXPECT_FALSE(tree->importDeviceList(path));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].second, QStringLiteral("询问"));
    EXPECT_TRUE(boxes[0].first.contains(QStringLiteral("2 个设备组和 2 个设备")))
        << boxes[0].first.toStdString();
    EXPECT_EQ(groups(), (QStringList{QStringLiteral("Empty"), QStringLiteral("Mine")}));
    EXPECT_EQ(dev_count(), 2);

    answer = QMessageBox::Yes;
    // Yes replaces the whole tree: only New and its single device remain.
    EXPECT_TRUE(tree->importDeviceList(path));
    EXPECT_EQ(groups(), QStringList{QStringLiteral("New")});
    EXPECT_EQ(dev_count(), 1);

    tree->deleteAllGroups();
    // The hint is checked after updateTreeActions refreshes the frame.
    tree->updateTreeActions();
    EXPECT_TRUE(tree->EmptyHint->isVisibleTo(tree));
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
    // The group and its second child are both selected, yet the walk visits that device once: A's
    // two plus B's one make 3.
    const int n =
        tree->forEachSelectedDevice([&](device* d, void*) { seen.push_back(d); }, nullptr);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), d1), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), d3), 1);
    // The walk reports its count to the status frame's selection panel.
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
    // Deleting the group first announces an empty selection; the records are gone by the time it
    // returns.
    tree->deleteNode(g);
    // The listeners hear "nothing" before the records are destroyed.
    ASSERT_FALSE(announced.empty());
    EXPECT_TRUE(announced.front().isEmpty());
    EXPECT_EQ(dev_count(), 0);
}

TEST_F(Tree, DeleteConfirmationCountsDevices) {
    QTreeWidgetItem* g = tree->findOrAddGroup(QStringLiteral("Group1"));
    tree->TreeView1->setCurrentItem(g);
    // Cancel removes nothing.
    answer = QMessageBox::Cancel;
    tree->ActionDelete1Execute();
    ASSERT_EQ(boxes.size(), 1u);
    // Names the current item and its device count, with an empty caption.
    EXPECT_EQ(boxes[0].first, QStringLiteral("确定要删除 \"Group1\" (0个设备)?"));
    EXPECT_EQ(boxes[0].second, QString());
    EXPECT_EQ(groups().size(), 1);

    QTreeWidgetItem* h = tree->findOrAddGroup(QStringLiteral("Group2"));
    add(h, "10.0.0.1");
    add(h, "10.0.0.2");
    // With Group1 and one device of Group2 selected, the text names the first node with "等" and
    // counts the selected devices (1); Ok removes both, leaving Group2 with 10.0.0.1.
    g->setSelected(true);
    h->child(1)->setSelected(true);
    answer = QMessageBox::Ok;
    tree->ActionDelete1Execute();
    EXPECT_EQ(boxes[1].first, QStringLiteral("确定要删除 \"Group1\"等 (1个设备)?"));
    EXPECT_EQ(groups(), QStringList{QStringLiteral("Group2")});
    EXPECT_EQ(children(h), QStringList{QStringLiteral("10.0.0.1")});
    EXPECT_EQ(dev_count(), 1);

    tree->TreeView1->clearSelection();
    // With nothing selected, an error box appears and nothing is deleted.
    tree->ActionDelete1Execute();
    EXPECT_EQ(boxes.back(),
              std::make_pair(QStringLiteral("No node selected"), QStringLiteral("错误")));
}

TEST_F(Tree, SaveAndLoadKeepEmptyGroupsAndReplaceTheTree) {
    QTreeWidgetItem* g = tree->findOrAddGroup(QStringLiteral("办公室"));
    add(g, "10.0.0.1", "00:11:22:33:44:55", "\xD6\xD5\xB6\xCB"); // 终端 in GBK
    tree->findOrAddGroup(QStringLiteral("Empty"));
    const QString path = QString::fromStdString((test_home().path() / "list.dat").string());
    // 0 means the list was written.
    ASSERT_EQ(tree->saveDeviceList(path), 0);
    const std::string bytes = read_file(path.toStdString());
    // Group names are written in GBK; each section has total, then ipN, macN and nameN lines, all
    // ending in CRLF.
    EXPECT_NE(bytes.find("[" + utf8_to_gbk("办公室") +
                         "]\r\ntotal=1\r\nip0=10.0.0.1\r\n"
                         "mac0=00:11:22:33:44:55\r\nname0=\xD6\xD5\xB6\xCB\r\n"),
              std::string::npos);
    // An empty group is saved with total=0.
    EXPECT_NE(bytes.find("[Empty]\r\ntotal=0\r\n"), std::string::npos);

    tree->deleteAllGroups();
    tree->findOrAddGroup(QStringLiteral("Other"));
    add(tree->findOrAddGroup(QStringLiteral("Other")), "10.9.9.9");
    // Loading replaces the existing Other group and its device; groups come back sorted, Empty
    // before 办公室.
    tree->loadDeviceList(path);
    EXPECT_EQ(groups(), (QStringList{QStringLiteral("Empty"), QStringLiteral("办公室")}));
    EXPECT_EQ(dev_count(), 1);
    // Name mode shows the GBK name decoded, and the mode is kept in the settings.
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

    // 22 bytes including a NUL, so the length is given explicitly; a file that is no INI at all
    // leaves an empty tree.
    write_file(path, std::string("\x00\x01\xFF not an ini at all", 22));
    tree->loadDeviceList(QString::fromStdString(path.string()));
    EXPECT_TRUE(groups().isEmpty());
    EXPECT_EQ(dev_count(), 0);
}

TEST_F(Tree, ListLargerThanTheTableLoadsItsFirst256) {
    std::string file = "[Big]\r\ntotal=300\r\n";
    for (int i = 0; i < 300; ++i) {
        char entry[96];
        // 300 entries with distinct addresses and MACs.
        std::snprintf(entry, sizeof entry, "ip%d=10.0.%d.%d\r\nmac%d=02:00:00:00:%02X:%02X\r\n", i,
                      i / 256, i % 256, i, i / 256, i % 256);
        file += entry;
    }
    const auto path = test_home().path() / "big.dat";
    write_file(path, file);
    LogCapture log;
    tree->loadDeviceList(QString::fromStdString(path.string()));
    // Loading stops at MAX_DEVS records, and both the device table and the loader log why.
    EXPECT_EQ(dev_count(), MAX_DEVS);
    EXPECT_EQ(tree->findOrAddGroup(QStringLiteral("Big"))->childCount(), MAX_DEVS);
    EXPECT_TRUE(log.contains("fatal error: too many devices, max is 256"));
    EXPECT_TRUE(log.contains("holds more devices than 256, the rest is not loaded"));
}

// One device entry of a device list file, as the console writes it.
std::string entry(int n, const char* ip, const char* mac) {
    // Every key of one device, in the order the console writes them, so a loaded and saved file
    // can compare byte for byte.
    const std::string k = std::to_string(n);
    return "ip" + k + "=" + ip + "\r\nmac" + k + "=" + mac + "\r\nname" + k + "=\r\nmodel" + k +
           "=\r\nversion" + k + "=\r\neth" + k + "=0\r\naserial" + k + "=0\r\nsserial" + k +
           "=0\r\nparallel" + k + "=0\r\nusb" + k + "=0\r\nremark" + k + "=r\r\n";
}

QStringList texts(const std::vector<const char*>& v) {
    QStringList r;
    for (const char* t : v) r << QString::fromUtf8(t);
    return r;
}

// The copies kept of damaged files in `dir`.
std::vector<std::filesystem::path> damaged_copies(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> v;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        // ".damaged-" in a file name marks a kept copy.
        if (e.path().filename().string().find(".damaged-") != std::string::npos)
            v.push_back(e.path());
    }
    return v;
}

TEST_F(Tree, GroupsDifferingInCaseAndRepeatedSectionsKeepTheirDevices) {
    const std::string a = entry(0, "10.0.0.1", "02:00:00:00:00:01");
    const std::string b = entry(0, "10.0.0.2", "02:00:00:00:00:02");
    const std::string c = entry(0, "10.0.0.3", "02:00:00:00:00:03");
    const struct {
        const char* what;
        std::string file;
        std::vector<const char*> groups;
        std::vector<std::vector<const char*>> devices; // per group
        // Log lines containing "exist" expected on the first load only.
        int exist_warnings;
    } cases[] = {
        {"case variants",
         "[Group1]\r\ntotal=1\r\n" + a + "\r\n[group1]\r\ntotal=0\r\n\r\n",
         {"Group1", "group1"},
         {{"10.0.0.1"}, {}},
         0},
        {"repeated sections",
         "[Group1]\r\ntotal=1\r\n" + a + "[group1]\r\ntotal=1\r\n" + b + "[Group1]\r\ntotal=1\r\n" +
             c,
         {"Group1", "group1"},
         {{"10.0.0.1", "10.0.0.3"}, {"10.0.0.2"}},
         1},
        {"as written before",
         "[Office]\r\ntotal=2\r\n" + a + entry(1, "10.0.0.2", "02:00:00:00:00:02") +
             "\r\n[Empty]\r\ntotal=0\r\n\r\n",
         {"Empty", "Office"},
         {{}, {"10.0.0.1", "10.0.0.2"}},
         0},
    };
    const auto path = test_home().path() / "cases.dat";
    const QString qpath = QString::fromStdString(path.string());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path, c.file);
        // The second round reads what the first saved and must give the same tree with no "exist"
        // warnings.
        for (int round = 0; round < 2; ++round) { // as read, then after a save
            LogCapture log;
            tree->loadDeviceList(qpath);
            ASSERT_EQ(groups(), texts(c.groups));
            for (std::size_t g = 0; g < c.groups.size(); ++g) {
                EXPECT_EQ(children(tree->findOrAddGroup(QString::fromUtf8(c.groups[g]))),
                          texts(c.devices[g]))
                    << g;
            }
            EXPECT_EQ(log.count("exist"), round == 0 ? c.exist_warnings : 0) << log.all();
            EXPECT_FALSE(log.has("damaged")) << log.all();
            ASSERT_EQ(tree->saveDeviceList(qpath), 0);
        }
    }
    // A file of the usual layout writes back byte for byte.
    const std::string before = read_file(path);
    tree->loadDeviceList(qpath);
    ASSERT_EQ(tree->saveDeviceList(qpath), 0);
    EXPECT_EQ(read_file(path), before);
    // None of these files counted as damaged, so no copy was made.
    EXPECT_TRUE(damaged_copies(test_home().path()).empty());
}

TEST_F(Tree, DamagedListIsKeptBeforeItIsWritten) {
    TempDir dir;
    const auto path = dir / "vantorm.dat";
    const QString qpath = QString::fromStdString(path.string());
    std::string garbage;
    // 4096 bytes of arbitrary data.
    for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919 + i / 13) & 0xFF);
    std::string big = "[Big]\r\ntotal=300\r\n";
    for (int i = 0; i < 300; ++i) {
        char ip[32], mac[32];
        std::snprintf(ip, sizeof ip, "10.0.%d.%d", i / 200, i % 200 + 1);
        std::snprintf(mac, sizeof mac, "02:00:00:00:%02X:%02X", i / 256, i % 256);
        big += entry(i, ip, mac);
    }
    const struct {
        const char* what;
        std::string file;
        int devices_after; // in the file written at close
        // Expected number of "damaged device file" lines.
        int damaged_lines;
    } cases[] = {
        {"garbage", garbage, 0, 0},
        {"huge total", "[G]\r\ntotal=2147483647\r\n" + entry(0, "10.0.0.1", "02:00:00:00:00:01"), 1,
         1},
        {"beyond the table", big, 300, 0},
        {"larger than any list", std::string((16 << 20) + 1, ';'), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Old copies are removed so exactly one new copy per case is found.
        for (const auto& old : damaged_copies(dir.path())) std::filesystem::remove(old);
        write_file(path, c.file);
        LogCapture log;
        tree->loadDeviceList(qpath);
        const auto copies = damaged_copies(dir.path());
        ASSERT_EQ(copies.size(), 1u);
        // The copy holds the original bytes unchanged.
        EXPECT_EQ(read_file(copies[0]), c.file);
        EXPECT_EQ(log.count("WARNING  device list " + path.string() +
                            " could not be read whole, the original is kept as " +
                            copies[0].string()),
                  1)
            << log.all();
        EXPECT_EQ(log.count("damaged device file"), c.damaged_lines) << log.all();
        ASSERT_EQ(tree->saveDeviceList(qpath), 0);
        const std::string written = read_file(path);
        int ips = 0;
        // Counts "\r\nip" occurrences as device entries; the first entry follows the CRLF of the
        // total line, so it is counted too.
        for (std::size_t at = 0; (at = written.find("\r\nip", at)) != std::string::npos; ++at)
            ++ips;
        EXPECT_EQ(ips, c.devices_after);
        // Empties the tree so the next case loads into a clean one.
        tree->deleteAllGroups();
    }
}

TEST_F(Tree, NewGroupDialogLoopsUntilANewName) {
    tree->findOrAddGroup(QStringLiteral("Group1"));
    // Answers in turn: empty, an existing name, then a new one; the dialog reopens after each
    // refused name.
    std::deque<QString> names{QString(), QStringLiteral("Group1"), QStringLiteral("Lab")};
    run_dialog_set_runner([&](QDialog* dialog) {
        EXPECT_EQ(dialog, tree->FormNewGrp);
        tree->FormNewGrp->setText(names.front());
        names.pop_front();
        return int(QDialog::Accepted);
    });
    tree->ActionNewGrpExecute();
    // One box for each of the two refusals.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].first, QStringLiteral("无效名称"));
    EXPECT_EQ(boxes[1].first, QStringLiteral("名称已存在"));
    EXPECT_EQ(groups(), (QStringList{QStringLiteral("Group1"), QStringLiteral("Lab")}));
}

TEST_F(Tree, ManualAddKeepsAskingUntilCancel) {
    // With no current group, the action only asks the user to choose one.
    tree->ActionManualExecute();
    EXPECT_EQ(boxes.back().first,
              QStringLiteral("请先选择一个设备组，新增加的设备将被添加到该组中"));

    QTreeWidgetItem* g = tree->findOrAddGroup(QStringLiteral("G"));
    tree->TreeView1->setCurrentItem(g);
    std::deque<QString> inputs{QStringLiteral("10.0.0.7"), QStringLiteral("bad"),
                               QStringLiteral("10.0.0.7"), QStringLiteral("10.0.0.8")};
    // Four inputs, then Rejected ends the loop: a valid address, an invalid one, a duplicate, and
    // another valid one.
    run_dialog_set_runner([&](QDialog*) {
        if (inputs.empty()) return int(QDialog::Rejected);
        tree->FormAddDev->setText(inputs.front());
        inputs.pop_front();
        return int(QDialog::Accepted);
    });
    tree->ActionManualExecute();
    EXPECT_EQ(tree->FormAddDev->windowTitle(), QStringLiteral("手工添加 -> G"));
    EXPECT_EQ(children(g), (QStringList{QStringLiteral("10.0.0.7"), QStringLiteral("10.0.0.8")}));
    // One box from the first call plus two refusals.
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
    // With no group in focus, the device is refused, the refusal is logged, and the tree gains
    // nothing.
    EXPECT_FALSE(tree->attachFoundDevice(d));
    EXPECT_TRUE(log.contains("No selected group to hang device, device 10.1.1.1 is ignored!!!"));
    EXPECT_EQ(tree->TreeView1->topLevelItemCount(), 0);
    dev_destroy(d, true); // the command layer drops what the tree refused
}

TEST_F(Tree, RenameToAnExistingGroupIsRefused) {
    tree->findOrAddGroup(QStringLiteral("A"));
    QTreeWidgetItem* b = tree->findOrAddGroup(QStringLiteral("B"));
    // Editing a group's text to an existing name is undone and reported; a new name is accepted.
    b->setText(0, QStringLiteral("A"));
    EXPECT_EQ(b->text(0), QStringLiteral("B"));
    EXPECT_EQ(boxes.back().first, QStringLiteral("名称已存在"));
    b->setText(0, QStringLiteral("C"));
    EXPECT_EQ(groups(), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
}

TEST(StatusBar, LampCountersAndSelection) {
    gui_app();
    TFrameStatus s;
    // Sending lights value 2 and receiving adds 1, giving 3; the Tx timer then removes 2 and the
    // Rx timer removes 1.
    s.showPacketCount(1, TFrameStatus::Send);
    EXPECT_EQ(s.lampState(), 2);
    EXPECT_EQ(s.LabelTx->text(), QStringLiteral("1"));
    s.showPacketCount(1, TFrameStatus::Receive);
    EXPECT_EQ(s.lampState(), 3);
    s.TimerTxTimer();
    EXPECT_EQ(s.lampState(), 1);
    s.TimerRxTimer();
    EXPECT_EQ(s.lampState(), 0);

    // After a 0 call with 12 and a 1 call with 3, the panel switches to progress and reads 3/12.
    s.showSelection(0, 12);
    s.showSelection(1, 3);
    EXPECT_EQ(s.PanelSel->text(), QStringLiteral("操作进度:"));
    EXPECT_EQ(s.LabelProgress->text(), QStringLiteral("3/12"));
    // Only the part after '|' reaches the help label.
    s.showHint(QStringLiteral("新建组|对设备进行分组管理"));
    EXPECT_EQ(s.LabelHelp->text(), QStringLiteral("对设备进行分组管理"));
}
