// The maintenance page of the console against simulated devices: the commands it sends behind
// a login, the transfers it runs through the transfer window, in selection order, each device
// once, and the file service serving a device's request.

#include "app/fileserv.h"
#include "app/settings.h"
#include "firmware.h"
#include "gui_app.h"
#include "log_capture.h"
#include "netns.h"
#include "proc/dev.h"
#include "proc/devcmd.h"
#include "serve.h"
#include "sim_process.h"
#include "syswin/gbk.h"
#include "syswin/home.h"
#include "syswin/sys.h"
#include "syswin/textfile.h"
#include "temp_dir.h"
#include "ui/config/formconfig.h"
#include "ui/config/frameprint.h"
#include "ui/filetran.h"
#include "ui/formmain.h"
#include "ui/msgbox.h"
#include "uif/dinfo.h"
#include "uif/maintain.h"
#include "uif/tree.h"
#include "uif/widgets.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>

namespace {

// Runs at static initialisation, ahead of gui_app() and any simulator start.
const bool g_private_net = enter_private_netns(); // before any thread starts

// Each test builds a fresh console window and replaces message boxes and modal dialogs with hooks.
// `boxes` and `details` record every box, `transfers` and `editors` count dialog runs, and
// `answer` and `edit` decide the replies. Tests select devices in the tree and press buttons on
// the maintenance page.
struct Maintain : ::testing::Test {
    std::unique_ptr<TFormMain> w;
    TFrameTree* tree = nullptr;
    TFrameMaintain* page = nullptr;
    // Every box shown, as text and caption, in order; `details` holds each box's detail text at
    // the same index.
    std::vector<std::pair<QString, QString>> boxes;
    std::vector<QString> details;
    // The reply to every box except those captioned "询问", which always get Yes.
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    int transfers = 0;
    int editors = 0;
    // What the configuration editor does when it opens; rejects by default.
    std::function<int(TFormConfig*)> edit = [](TFormConfig*) { return int(QDialog::Rejected); };

    // Order matters: the Qt application exists before any widget, and settings are loaded before
    // the window is built.
    void SetUp() override {
        gui_app();
        settings_load(test_home().path() / "m.ini");
        log_init(LOG_ERROR | LOG_WARNING | LOG_INFO | LOG_DEBUG, true);
        w = std::make_unique<TFormMain>();
        tree = w->FrameTree;
        page = w->FrameMaintain;
        msg_box_set_answerer([this](const QString& text, const QString& caption) {
            boxes.emplace_back(text, caption);
            details.push_back(msg_box_last_detail());
            return caption == QStringLiteral("询问") ? QMessageBox::Yes : answer;
        });
        // Editors go to `edit`. Transfer windows run for real with exec, and any other dialog
        // fails the test and is rejected.
        run_dialog_set_runner([this](QDialog* d) {
            if (auto* form = qobject_cast<TFormConfig*>(d)) {
                ++editors;
                return edit(form);
            }
            if (auto* tran = qobject_cast<TFormFileTran*>(d)) {
                ++transfers;
                // A failure leaves the window open with its "失败" button: press it.
                QTimer poll;
                // Checked every 50 ms while exec runs its event loop. The timer lives on this
                // frame, so it stops once exec returns.
                QObject::connect(&poll, &QTimer::timeout, tran, [tran] {
                    if (transfer_final(tran->engine().state())) tran->ButtonCancelClick();
                });
                poll.start(50);
                return d->exec();
            }
            ADD_FAILURE() << "unexpected dialog " << d->objectName().toStdString();
            return int(QDialog::Rejected);
        });
    }
    // The hooks go first so that nothing after this point calls into the fixture. Logins are
    // dropped before the tree deletes its devices, and the window is destroyed before the settings
    // are deleted.
    void TearDown() override {
        msg_box_set_answerer(nullptr);
        run_dialog_set_runner(nullptr);
        // Replies still on their way must not find a destroyed device.
        for (int i = 0; i < MAX_DEVS; ++i) {
            // dev_at gives null for an empty slot, so only existing devices are visited.
            if (device* d = dev_at(i)) dev_drop_logins(d);
        }
        tree->deleteAllGroups();
        w.reset();
        delete g_settings;
        g_settings = nullptr;
        log_shutdown();
    }
    // Finds or adds group `name` and creates one device per IP, in the order given, from a record
    // holding only the IP and a remark. Tests with one device later take it as dev_at(0).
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
    // The console on screen with its maintenance page, through the page's tab.
    void show_page() {
        // The tab is clicked on its tab bar, as a user would, instead of setting the current
        // widget directly.
        w->show();
        QTabBar* bar = w->PageControlUp->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {},
                          bar->tabRect(w->PageControlUp->indexOf(w->TabSheetMaintain)).center());
    }
    // A click on a button of the shown page.
    void press(QPushButton* b) {
        // The maintenance sheet is a scroll area, so the button is scrolled into view first and
        // the click lands on it.
        static_cast<QScrollArea*>(w->TabSheetMaintain)->ensureWidgetVisible(b);
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    }
    // Counts every occurrence of `part` in the simulator's whole output, overlapping ones
    // included, since each search restarts one character later. For example, "aa" in "aaa" counts
    // 2.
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
    // Device .11 is covered both by its group and by itself, yet it counts once: three devices in
    // all, as the question's number shows.
    lab->child(1)->setSelected(true); // its group is selected too: served once
    other->child(0)->setSelected(true);
    // `before` and `after` bracket the click and its completion to the second.
    const std::time_t before = std::time(nullptr);
    page->ButtonTime->click();
    ASSERT_TRUE(serve_until([&] { return log.count(": clock set") == 3; }, 8000)) << log.all();
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(boxes.front().first, QStringLiteral("你真的要同时对3个设备操作吗？"));
    EXPECT_EQ(boxes.back().first, QStringLiteral("3 个设备: 成功 3, 失败 0"));
    // The simulator's log lines may reach us after the replies.
    EXPECT_TRUE(serve_until([&] { return lines(sim, "clock set to") == 3; }, 2000)) << sim.output();
    EXPECT_EQ(lines(sim, "exec_settime"), 3) << sim.output();
    EXPECT_EQ(lines(sim, "login(2)"), 3) << sim.output();
    // Each device logged in first, in selection order.
    const std::string out = sim.output();
    // The position of each device's first incoming line shows the order in which the devices were
    // contacted.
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
    // The simulator's printed time is read back in tm's conventions: year Y becomes Y−1900 and
    // month M becomes M−1. tm_isdst = -1 lets mktime decide daylight saving for local time.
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

// Device .10 never answers, and each of three commands must end with a summary of 2 successes and
// 1 timeout.
TEST_F(Maintain, BulkCommandsCountTheFinalRepliesOfEveryDevice) {
    SimProcess sim({"--count", "3", "--first", "127.0.0.10", "--reboot-time", "0.2", "--fault",
                    "127.0.0.10:silent"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    LogCapture log;
    show_page();
    page->CheckBoxConfirm->setChecked(false); // the reboot asks nothing per device
    // The phone and dial-port fields are filled for the dial command; the port is cleared first so
    // typing replaces its old value.
    QTest::keyClicks(page->LabeledEditPhone, QStringLiteral("5551234"));
    page->LabeledEditDPort->clear();
    QTest::keyClicks(page->LabeledEditDPort, QStringLiteral("1"));
    group("Lab", {"127.0.0.10", "127.0.0.11", "127.0.0.12"})->setSelected(true);
    // The dial command's group is hidden: its operation is reached through the handler.
    const std::vector<std::pair<const char*, std::function<void()>>> ops = {
        {"clock set", [&] { press(page->ButtonTime); }},
        {"rebooting", [&] { press(page->ButtonReboot); }},
        {"dial number set", [&] { page->onMaintainButton(MT_DIAL); }},
    };
    for (const auto& [reply, run] : ops) {
        SCOPED_TRACE(reply);
        boxes.clear();
        log.clear();
        run();
        ASSERT_FALSE(boxes.empty());
        // When the summary shows, every device has given its final word.
        EXPECT_EQ(boxes.back().first,
                  QStringLiteral("3 个设备: 成功 2, 失败 1\n127.0.0.10: timeout"));
        EXPECT_EQ(log.count(std::string(": ") + reply), 2) << log.all();
        // The others were not kept waiting behind the silent first one.
        const std::string all = log.all();
        // .12's reply is logged before .10's timeout, so the devices are served in parallel.
        EXPECT_LT(all.find("127.0.0.12: " + std::string(reply)), all.find("127.0.0.10: timeout"))
            << all;
        // Waits 300 ms while processing events, longer than the 0.2 s reboot time, before the next
        // command.
        serve_until([] { return false; }, 300); // the rebooted devices are back
    }
}

TEST_F(Maintain, RebootAsksWhenConfirmationIsOnAndSendsAtOnceWhenOff) {
    SimProcess sim({"--count", "1", "--first", "127.0.0.10", "--reboot-time", "0.2"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    LogCapture log;
    group("Lab", {"127.0.0.10"})->child(0)->setSelected(true);

    // Cancelling the warning sends nothing, which the 300 ms wait and the zero exec_reboot count
    // confirm.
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
    // Cumulative: one line from each of the two reboots.
    EXPECT_TRUE(serve_until([&] { return lines(sim, "rebooting, silent") == 2; }, 2000))
        << sim.output();
}

TEST_F(Maintain, AWrongPasswordIsLoggedAsAnError) {
    // The simulator expects password "secret", so the console's login fails. No settime runs, and
    // the last log line has the error colour.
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

namespace {

// Reads the device name from raw GBK configuration bytes: the first CRLF-prefixed name key after
// "[Management]", up to the next CR. It returns empty when the section or key is missing. For
// example, "[Management]\r\nKEY=abc\r\n" gives "abc".
std::string name_in(const std::string& cfg_bytes) {
    const std::string key = "\r\n" + utf8_to_gbk("名称") + "=";
    const std::size_t section = cfg_bytes.find("[Management]");
    if (section == std::string::npos) return {};
    const std::size_t at = cfg_bytes.find(key, section);
    if (at == std::string::npos) return {};
    const std::size_t from = at + key.size();
    return gbk_to_utf8(cfg_bytes.substr(from, cfg_bytes.find('\r', from) - from));
}

// Returns whatever file_read_all leaves in `b`; its result is not checked.
std::string slurp(const std::filesystem::path& p) {
    std::string b;
    file_read_all(p, b);
    return b;
}

} // namespace

TEST_F(Maintain, FirmwareToThreeDevicesOneQuestionThenConfirmationAndTransferEach) {
    SimProcess sim({"--count", "3", "--first", "127.0.0.10", "--control"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    TempDir dir;
    const std::string image = fw_make_image(std::string(100000, 'f'));
    {
        std::ofstream out(dir / "fw.bin", std::ios::binary);
        out << image;
    }
    page->LabeledEditFirmware->setText(QString::fromStdString((dir / "fw.bin").string()));
    QTreeWidgetItem* lab = group("Lab", {"127.0.0.10", "127.0.0.11", "127.0.0.12"});
    lab->setSelected(true);
    page->ButtonDownCode->click();
    // One transfer window per device, and five boxes: the bulk question, three per-device
    // warnings, then the summary.
    EXPECT_EQ(transfers, 3);
    ASSERT_EQ(boxes.size(), 5u);
    EXPECT_EQ(boxes[0].first, QStringLiteral("你真的要同时对3个设备操作吗？"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(boxes[1 + i].second, QStringLiteral("警告"));
        EXPECT_TRUE(boxes[1 + i].first.startsWith(QStringLiteral("设备：127.0.0.1%1").arg(i)))
            << boxes[1 + i].first.toStdString();
    }
    EXPECT_EQ(boxes[4].first, QStringLiteral("3 个设备: 成功 3, 失败 0"));
    // The simulator's record: one image each, in selection order.
    const std::string out = sim.output();
    std::size_t last = 0;
    // Each device's ftp_code entry is searched from its own first login line and must come after
    // the previous device's. This shows the transfers ran one after another in selection order.
    for (const char* ip : {"127.0.0.10", "127.0.0.11", "127.0.0.12"}) {
        const std::size_t at = out.find(std::string(ip) + " <- 127.0.0.1");
        const std::size_t code = out.find(std::string(ip), out.find("ftp_code", at));
        EXPECT_GT(code, last) << ip << "\n" << out;
        last = code;
        ASSERT_TRUE(sim.command(std::string("received ") + ip)) << sim.output();
    }
    // Each device received a program of the image's exact size.
    EXPECT_EQ(lines(sim, "program " + std::to_string(image.size()) + " bytes"), 3) << sim.output();
}

TEST_F(Maintain, ModifyConfigReadFailureOpensNoEditorAndCancelWritesNothing) {
    SimProcess sim({"--count", "1", "--first", "127.0.0.10", "--control"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    group("Lab", {"127.0.0.10"})->child(0)->setSelected(true);
    const auto work = home_file("temp.cfg");
    write_file(work, "before");

    // A refused read opens one transfer window and no editor, and leaves the working file as it
    // was.
    ASSERT_TRUE(sim.command("fault 127.0.0.10 refuse=up"));
    page->ButtonModify->click();
    EXPECT_EQ(transfers, 1);
    EXPECT_EQ(editors, 0);
    EXPECT_EQ(slurp(work), "before") << "a failed read leaves the working file";

    ASSERT_TRUE(sim.command("fault 127.0.0.10 none"));
    // The read now succeeds, but the default `edit` rejects the editor. No ftp_down follows, and
    // the working file keeps the name that was read.
    page->ButtonModify->click(); // the editor is cancelled
    EXPECT_EQ(transfers, 2);
    EXPECT_EQ(editors, 1);
    EXPECT_EQ(lines(sim, "ftp_down"), 0) << sim.output();
    EXPECT_EQ(name_in(slurp(work)), "终端服务器1") << "the working file keeps what was read";
}

namespace {

void click(QWidget* w) {
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// The editor's "管理信息" page through its tab, the device name retyped key by key.
void retype_device_name(TFormConfig* form, const QString& name) {
    QTabBar* bar = form->PageControl1->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {},
                      bar->tabRect(form->PageControl1->indexOf(form->TabSheetManage)).center());
    QLineEdit* e = form->FrameManage1->LabeledEditName;
    click(e);
    QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(e, Qt::Key_Delete);
    for (QChar ch : name) QTest::sendKeyEvent(QTest::Click, e, Qt::Key_unknown, QString(ch), {});
}

// Clears the cached name, asks the device for it, and waits up to 5 s for a non-empty one. It
// returns empty if no reply comes; the name is stored as GBK.
std::string device_name_after_query(device* d) {
    d->dev.name[0] = 0;
    dev_query(d);
    serve_until([d] { return d->dev.name[0] != 0; }, 5000);
    return gbk_to_utf8(d->dev.name);
}

} // namespace

TEST_F(Maintain, DecliningTheWriteBackReturnsToTheEditorWithTheEdits) {
    SimProcess sim({"--count", "1", "--first", "127.0.0.10", "--control"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    TFormConfig editor;
    // The page opens this one form each time, so its fields still hold the edits when it reopens.
    page->editor = &editor;
    TempDir dir;
    // The "download data" path sends this copy of full.cfg.
    write_file(dir / "saved.cfg", slurp(VANTOR_TEST_DATA "/full.cfg"));
    page->LabeledEditData->setText(QString::fromStdString((dir / "saved.cfg").string()));
    show_page();
    group("Lab", {"127.0.0.10"})->child(0)->setSelected(true);
    device* d = dev_at(0);
    ASSERT_NE(d, nullptr);

    std::vector<QString> shown; // the device name at each opening of the editor
    // For both Modify and DownData, the first opening retypes the name and declines the
    // write-back, and the second accepts it. Exactly two openings are expected, the second showing
    // the retyped name, after which the device reports that name.
    for (QPushButton* op : {page->ButtonModify, page->ButtonDownData}) {
        SCOPED_TRACE(op->objectName().toStdString());
        const QString name =
            op == page->ButtonModify ? QStringLiteral("机房M") : QStringLiteral("机房D");
        shown.clear();
        edit = [&](TFormConfig* form) {
            form->show();
            shown.push_back(form->FrameManage1->LabeledEditName->text());
            if (shown.size() == 1) retype_device_name(form, name);
            // "取消" at the first write-back confirmation, "确定" at the next.
            answer = shown.size() == 1 ? QMessageBox::Cancel : QMessageBox::Ok;
            click(form->ButtonOK);
            return form->result();
        };
        press(op);
        ASSERT_EQ(shown.size(), 2u) << "declining the write-back reopens the editor";
        EXPECT_EQ(shown[1], name) << "with the edits in place";
        EXPECT_EQ(device_name_after_query(d), name.toStdString());
    }

    // Declined, then the editor's own "取消": nothing reaches the device.
    const int downs = lines(sim, "ftp_down");
    shown.clear();
    edit = [&](TFormConfig* form) {
        form->show();
        shown.push_back(form->FrameManage1->LabeledEditName->text());
        if (shown.size() == 1) {
            retype_device_name(form, QStringLiteral("机房X"));
            answer = QMessageBox::Cancel;
            click(form->ButtonOK);
        } else {
            click(form->ButtonCancel);
        }
        return form->result();
    };
    press(page->ButtonModify);
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_EQ(lines(sim, "ftp_down"), downs) << sim.output();
    EXPECT_EQ(device_name_after_query(d), "机房D");
}

TEST_F(Maintain, CompletedEditReachesTheDeviceWhichReportsItsNewName) {
    SimProcess sim({"--count", "1", "--first", "127.0.0.10", "--control"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    TFormConfig editor;
    page->editor = &editor;
    QTreeWidgetItem* lab = group("Lab", {"127.0.0.10"});
    lab->child(0)->setSelected(true);
    edit = [](TFormConfig* form) {
        form->FrameManage1->LabeledEditName->setText(QStringLiteral("机房A"));
        // Called directly, since this form is never shown.
        form->ButtonOKClick();
        return form->result();
    };
    page->ButtonModify->click();
    // Two transfers: the read and the write-back.
    EXPECT_EQ(transfers, 2);
    // The console asks for the device's identity after the write: the grid shows the new name
    // without a refresh.
    EXPECT_TRUE(serve_until(
        [this] {
            // Column 1 of the device grid's first row holds the name.
            const QTableWidgetItem* name = w->FrameInfo->StringGridDevice->item(0, 1);
            return name && name->text() == QStringLiteral("机房A");
        },
        5000));
    // Besides the editor's own questions, the write-back's confirmation lists the change.
    ASSERT_FALSE(boxes.empty());
    EXPECT_TRUE(boxes.back().first.startsWith(QStringLiteral("设备：127.0.0.10\n\n")));
    // Readable in the question itself, and in full under its details.
    const QString change = QStringLiteral("名称: \"终端服务器1\" → \"机房A\"");
    // The change appears at the end of the question, and the detail text holds it with its line
    // end.
    EXPECT_TRUE(boxes.back().first.endsWith(QStringLiteral("\n\n") + change))
        << boxes.back().first.toStdString();
    EXPECT_TRUE(details.back().contains(change + QStringLiteral("\n")))
        << details.back().toStdString();
    // Asks the simulator what it received; the configuration must be among it.
    ASSERT_TRUE(sim.command("received 127.0.0.10"));
    EXPECT_TRUE(sim.has_line("received 127.0.0.10 config")) << sim.output();

    // Read back through a backup, and asked for its identity.
    TempDir dir;
    // The backup reads the configuration into this directory, named by the device's IP. The
    // device's cached name must then hold the new name too.
    page->LabeledEditUpdir->setText(QString::fromStdString(dir.path().string()));
    page->ButtonUpData->click();
    EXPECT_EQ(name_in(slurp(dir / "127.0.0.10.cfg")), "机房A");
    device* d = dev_at(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(gbk_to_utf8(d->dev.name), "机房A");
}

TEST_F(Maintain, BackupReplacesAnOlderOneAndKeepsItWhenTheReadFails) {
    SimProcess sim({"--count", "1", "--first", "127.0.0.10", "--control"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    TempDir dir;
    const auto backup = dir / "127.0.0.10.cfg";
    write_file(backup, "older backup");
    page->LabeledEditUpdir->setText(QString::fromStdString(dir.path().string()));
    group("Lab", {"127.0.0.10"})->child(0)->setSelected(true);
    page->ButtonUpData->click();
    EXPECT_EQ(name_in(slurp(backup)), "终端服务器1");

    write_file(backup, "older backup");
    // With this fault the read fails. The older backup must survive, and the directory must hold
    // only that one file.
    ASSERT_TRUE(sim.command("fault 127.0.0.10 close=100"));
    page->ButtonUpData->click();
    EXPECT_EQ(slurp(backup), "older backup");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file left";
}

TEST_F(Maintain, ServiceStartedFromThePageServesADevicesRequest) {
    SimProcess sim({"--count", "1", "--first", "127.0.0.10", "--control"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    TempDir dir;
    const std::string image = fw_make_image("service firmware");
    {
        std::ofstream out(dir / "fw.bin", std::ios::binary);
        out << image;
    }
    LogCapture log;
    page->LabeledEditFirmware->setText(QString::fromStdString((dir / "fw.bin").string()));
    page->LabeledEditPort->setText(QStringLiteral("3333"));
    // setText does not emit textEdited, so it is emitted by hand for the page to take the new
    // port.
    emit page->LabeledEditPort->textEdited(page->LabeledEditPort->text());
    // The simulated device is not in the tree: the page is told to serve anyone.
    page->CheckBoxServeAny->click();
    // The checkbox click is stored straight into the settings.
    ASSERT_TRUE(g_settings->serveany);
    page->ButtonService->click();
    ASSERT_TRUE(page->service().running()) << log.all();
    EXPECT_TRUE(page->StaticText1->text().endsWith(QStringLiteral(" : 3333")));
    ASSERT_TRUE(sim.command("request 127.0.0.10 c 127.0.0.1:3333"));
    const std::string want = "received 127.0.0.10 c " + std::to_string(image.size()) + " bytes";
    EXPECT_TRUE(serve_until(
        [&] {
            // Asks the simulator again on each poll and looks for the record line in its output.
            sim.command("received 127.0.0.10");
            return sim.has_line(want);
        },
        5000))
        << sim.output();
    // Closing the console must also stop its service.
    w->close(); // the console closing stops the service
    EXPECT_FALSE(page->service().running());
}
