// The maintenance page and the transfer options dialog, offscreen: controls and settings,
// choosers, the walk over a real tree with a recording transfer, the file service control.

#include "app/fileserv.h"
#include "app/maintain.h"
#include "app/settings.h"
#include "gui_app.h"
#include "log_capture.h"
#include "proc/dev.h"
#include "syswin/sys.h"
#include "temp_dir.h"
#include "ui/config/formconfig.h"
#include "ui/config/frameprint.h"
#include "ui/formoption.h"
#include "ui/msgbox.h"
#include "uif/maintain.h"
#include "uif/status.h"
#include "uif/tree.h"
#include "uif/widgets.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <cstring>

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Shared fixture for every test. It starts the app, a fresh settings object, logging, a status
// strip and a device tree. It routes each message box to a recorder, so no box waits for a user
// during the offscreen run.
struct Page : ::testing::Test {
    TFrameStatus* status = nullptr;
    TFrameTree* tree = nullptr;
    TFrameMaintain* page = nullptr;
    // Each box shown, in order, as its text and caption. Tests clear it between phases and count
    // it to check how many reports one step produced.
    std::vector<std::pair<QString, QString>> boxes; // text, caption
    // Detail text read as each box is recorded, kept at the same index as boxes; the write-back
    // test reads the change list from here.
    std::vector<QString> details;
    // Reply the recorder gives to every box; a test sets it to No or Ok beforehand to take the
    // declining or confirming branch.
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    // One line per transfer the page asked for, as "ip down|up kind file", so the order and
    // targets of a whole walk compare as one vector.
    std::vector<std::string> transfers;

    // The settings exist before any frame is built; the answerer captures this fixture, so every
    // box lands in this test's own vectors.
    void SetUp() override {
        gui_app();
        g_settings = new settings;
        log_init(LOG_ERROR | LOG_WARNING | LOG_INFO | LOG_DEBUG, true);
        status = new TFrameStatus;
        tree = new TFrameTree;
        msg_box_set_answerer([this](const QString& text, const QString& caption) {
            boxes.emplace_back(text, caption);
            details.push_back(msg_box_last_detail());
            return answer;
        });
    }
    // The page is built only on demand, so a test can first put values into g_settings and then
    // see the page show them. The tree is wired in, and the transfer becomes a recorder that
    // reports TRANSFER_DONE without touching a device.
    void makePage() {
        page = new TFrameMaintain;
        page->tree = tree;
        page->transfer = [this](device* d, bool download, int kind, const std::string& file) {
            transfers.push_back(ip_to_text(d->dev.ip) + (download ? " down " : " up ") +
                                std::to_string(kind) + " " + file);
            return TRANSFER_DONE;
        };
    }
    // Both hooks are reset before anything is deleted, so no later call reaches a lambda holding
    // this fixture. The page, which points at the tree, goes before the tree; page may be null,
    // which delete accepts.
    void TearDown() override {
        msg_box_set_answerer(nullptr);
        run_dialog_set_runner(nullptr);
        delete page;
        tree->deleteAllGroups();
        delete tree;
        delete status;
        delete g_settings;
        g_settings = nullptr;
        log_shutdown();
    }
    // Creates a device from dotted IPv4 text with a one-letter remark, merges that info in (a null
    // result is expected), and hangs it under the given group node.
    device* add(QTreeWidgetItem* group, const char* ip) {
        device* d = dev_create();
        dinfo info{};
        info.ip = ip_from_text(ip);
        std::strcpy(info.remark, "r");
        // EXPECT rather than ASSERT because gtest's fatal assertions can only be used in functions
        // returning void, and this one returns the device.
        EXPECT_EQ(dev_merge(d, info), nullptr);
        tree->addDeviceNode(group, d);
        return d;
    }
};

} // namespace

// Settings are set before makePage, so each control shows what construction read from them.
TEST_F(Page, ControlsShowTheirCaptionsHintsAndSettings) {
    g_settings->username = "admin";
    g_settings->checkfile = false;
    g_settings->needconfirm = false;
    g_settings->serverport = 4444;
    makePage();
    page->resize(900, 500);
    page->show();
    EXPECT_EQ(page->LabeledEditUser->text(), QStringLiteral("admin"));
    EXPECT_EQ(page->LabeledEditPassword->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(page->CheckBoxConfirm->isChecked());
    // checkfile was set false above yet the box is checked, so this control does not take its
    // starting state from that setting.
    EXPECT_TRUE(page->CheckBoxCheckValid->isChecked()) << "on at every start";
    EXPECT_EQ(page->LabeledEditPort->text(), QStringLiteral("4444"));
    EXPECT_EQ(page->LabeledEditDPort->text(), QStringLiteral("2"));
    EXPECT_FALSE(page->GroupBoxDial->isVisible());
    // Two spaces is the service label's text while no service runs; the service test expects the
    // same text after a failed start and after a stop.
    EXPECT_EQ(page->StaticText1->text(), QStringLiteral("  "));

    // Each button with its caption, its short tooltip and the longer help text; the loop checks
    // all three on every button.
    struct Row {
        QPushButton* button;
        const char* caption;
        const char* tip;
        const char* help;
    };
    const Row rows[] = {
        {page->ButtonModify, "修改", "读取、修改、写入设备的参数配置",
         "读取、修改、写入设备的参数配置"},
        {page->ButtonDownData, "下载", "把参数文件下载给设备",
         "把左边文本框指定的设备参数文件下载到设备中，下载前可以显示并修改"},
        {page->ButtonDownCode, "升级", "软件版本更新", "软件版本更新，文件名由左边文本框指定"},
        {page->ButtonUpData, "备份", "把设备的参数备份到左边文本框指定的目录中",
         "把设备的参数备份到左边文本框指定的目录中"},
        {page->ButtonTime, "同步时间", "把本机的时间传递给设备", "把本机的时间传递给设备"},
        {page->ButtonReboot, "重启动", "重新热启动设备", "重新热启动设备"},
        {page->ButtonService, "启动/停止", "启动/停止服务", "启动/停止服务"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.button->text(), QString::fromUtf8(r.caption));
        EXPECT_EQ(r.button->toolTip(), QString::fromUtf8(r.tip));
        EXPECT_EQ(r.button->statusTip(), QString::fromUtf8(r.help));
    }
    // Left column beside the right one, the service group across the bottom.
    auto top = [](QWidget* w) { return w->mapTo(w->window(), QPoint(0, 0)); };
    EXPECT_LT(top(page->GroupBoxLogin).x(), top(page->GroupBoxConfig).x());
    EXPECT_LT(top(page->GroupBoxLogin).y(), top(page->GroupBoxError).y());
    EXPECT_LT(top(page->GroupBoxConfig).y(), top(page->GroupBoxCode).y());
    EXPECT_LT(top(page->GroupBoxCode).y(), top(page->GroupBoxOper).y());
    EXPECT_GT(top(page->GroupBoxService).y(), top(page->GroupBoxOper).y());
    EXPECT_GT(top(page->GroupBoxService).y(), top(page->GroupBoxError).y());
    EXPECT_FALSE(page->StaticTextTime->text().isEmpty());

    // The long form of a hint goes to the status strip's help line.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(page->ButtonDownData, &enter);
    EXPECT_EQ(status->LabelHelp->text(),
              QStringLiteral("把左边文本框指定的设备参数文件下载到设备中，下载前可以显示并修改"));
}

// No save step exists: each setText or click below must reach g_settings at once.
TEST_F(Page, EveryChangeIsWrittenToItsSetting) {
    makePage();
    page->LabeledEditUser->setText(QStringLiteral("rootx"));
    page->LabeledEditPassword->setText(QStringLiteral("pw"));
    page->LabeledEditData->setText(QStringLiteral("/a.cfg"));
    page->LabeledEditUpdir->setText(QStringLiteral("/bak"));
    page->LabeledEditFirmware->setText(QStringLiteral("/f.bin"));
    page->CheckBoxConfirm->click();
    page->CheckBoxAutoClose->click();
    // Each of the three boxes starts checked here, so one click turns each off and all three
    // settings end false.
    page->CheckBoxCheckValid->click();
    const settings& s = *g_settings;
    EXPECT_EQ(s.username, "rootx");
    EXPECT_EQ(s.password, "pw");
    EXPECT_EQ(s.datafile, "/a.cfg");
    EXPECT_EQ(s.datadir, "/bak");
    EXPECT_EQ(s.codefile, "/f.bin");
    EXPECT_FALSE(s.needconfirm);
    EXPECT_FALSE(s.autoclose);
    EXPECT_FALSE(s.checkfile);

    // setText alone does not emit textEdited, which Qt emits only for user edits, so the helper
    // emits it by hand to take the path a keystroke would.
    auto type = [this](const char* text) {
        page->LabeledEditPort->setText(QString::fromUtf8(text));
        emit page->LabeledEditPort->textEdited(page->LabeledEditPort->text());
    };
    type("3");
    EXPECT_EQ(s.serverport, 3);
    // "3x" does not parse, so the stored port stays 3. The error box waits for editingFinished,
    // and its text quotes the refused input.
    type("3x");
    EXPECT_EQ(s.serverport, 3) << "a non-number keeps the setting";
    EXPECT_TRUE(boxes.empty()) << "reported when the edit ends";
    emit page->LabeledEditPort->editingFinished();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, QStringLiteral("'3x' is not a valid integer value"));
    EXPECT_EQ(boxes[0].second, QStringLiteral("错误"));
}

// The port starts at 4444; the page must be shown for real focus and key events to reach the line
// edit.
TEST_F(Page, ServicePortOutsideTheRangeIsRefused) {
    g_settings->serverport = 4444;
    makePage();
    page->show();
    QLineEdit* e = page->LabeledEditPort;
    // Drives the real keyboard path: click into the field, select all with Ctrl+A, type each
    // character, and end the edit with Return.
    auto type = [&](const char* text) {
        QTest::mouseClick(e, Qt::LeftButton, {}, e->rect().center());
        e->setFocus();
        QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(e, QString::fromUtf8(text));
        QTest::keyClick(e, Qt::Key_Return);
    };
    // Each keystroke stores a port as it is typed ("7000" on the way to "70000"); what is
    // not a port is refused at the end of the edit and the field shows the setting again.
    const std::pair<const char*, int> bad[] = {{"70000", 7000}, {"-1", 7000}, {"0", 7000}};
    for (const auto& [text, kept] : bad) {
        boxes.clear();
        type(text);
        EXPECT_EQ(g_settings->serverport, kept) << text;
        ASSERT_EQ(boxes.size(), 1u) << text;
        EXPECT_EQ(boxes[0].second, QStringLiteral("错误"));
        EXPECT_EQ(e->text(), QString::number(kept)) << text;
    }
    boxes.clear();
    // The upper end, 65535, is stored with no report.
    type("65535");
    EXPECT_EQ(g_settings->serverport, 65535);
    EXPECT_TRUE(boxes.empty());
}

// new.cfg is written so the ExistingFile chooser has a real file to select. old.cfg is never
// created, yet its folder is expected as the chooser's start directory.
TEST_F(Page, FileChoosersOpenWithTheirTitleFilterAndStart) {
    TempDir dir;
    const QString cfg = QString::fromStdString((dir / "new.cfg").string());
    std::ofstream(cfg.toStdString()) << "x";
    g_settings->datafile = (dir / "old.cfg").string();
    g_settings->codefile = "/nowhere/fw.bin";
    makePage();
    QFileDialog* seen = nullptr;
    // Replaces the modal run: records which dialog came up, selects cfg and accepts only for the
    // data chooser, and rejects any other.
    run_dialog_set_runner([&](QDialog* d) {
        seen = qobject_cast<QFileDialog*>(d);
        if (seen == page->OpenDialogData) seen->selectFile(cfg);
        return seen == page->OpenDialogData ? QDialog::Accepted : QDialog::Rejected;
    });
    page->SpeedButton2->click();
    ASSERT_EQ(seen, page->OpenDialogData);
    EXPECT_EQ(seen->windowTitle(), QStringLiteral("选择参数文件"));
    EXPECT_EQ(seen->nameFilters(), QStringList({QStringLiteral("Vantor configuration file (*.cfg)"),
                                                QStringLiteral("all files (*)")}));
    EXPECT_EQ(seen->defaultSuffix(), QStringLiteral("cfg"));
    EXPECT_EQ(seen->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(seen->directory().absolutePath(), QString::fromStdString(dir.path().string()));
    EXPECT_EQ(g_settings->datafile, cfg.toStdString());

    // The code chooser is rejected by the runner, so the setting must keep the nonexistent path it
    // started with.
    page->SpeedButton1->click();
    ASSERT_EQ(seen, page->OpenDialogCode);
    EXPECT_EQ(seen->windowTitle(), QStringLiteral("选择软件文件"));
    EXPECT_EQ(seen->defaultSuffix(), QStringLiteral("bin"));
    EXPECT_EQ(g_settings->codefile, "/nowhere/fw.bin") << "cancelled: unchanged";
}

// Neither bak nor bak/new exists, so choosing the path makes the page ask before creating it.
TEST_F(Page, BackupDirectoryIsCreatedAfterAsking) {
    TempDir dir;
    const QString fresh = QString::fromStdString((dir / "bak" / "new").string());
    makePage();
    run_dialog_set_runner([&](QDialog* d) {
        static_cast<QFileDialog*>(d)->selectFile(fresh);
        return QDialog::Accepted;
    });
    // Declined: only the one question box is recorded, nothing is created, and datadir keeps the
    // empty value of a fresh settings object.
    answer = QMessageBox::No;
    page->SpeedButton3->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].second, QStringLiteral("询问"));
    EXPECT_FALSE(std::filesystem::exists(fresh.toStdString()));
    EXPECT_EQ(g_settings->datadir, "");

    // Accepted: the whole path, including the missing bak level, is created, then shown in the
    // field and stored.
    answer = QMessageBox::Yes;
    page->SpeedButton3->click();
    EXPECT_TRUE(std::filesystem::is_directory(fresh.toStdString()));
    EXPECT_EQ(page->LabeledEditUpdir->text(), fresh);
    EXPECT_EQ(g_settings->datadir, fresh.toStdString());
}

// The backup field points at the temp dir, so each upload names its file as that directory plus
// the device IP plus ".cfg".
TEST_F(Page, GroupAndOneOfItsDevicesAreServedOnce) {
    TempDir dir;
    makePage();
    page->LabeledEditUpdir->setText(QString::fromStdString(dir.path().string()));
    QTreeWidgetItem* lab = tree->findOrAddGroup(QStringLiteral("Lab"));
    QTreeWidgetItem* other = tree->findOrAddGroup(QStringLiteral("Other"));
    add(lab, "127.0.0.11");
    add(lab, "127.0.0.12");
    device* d3 = add(other, "127.0.0.13");
    (void)d3;
    // Device .11 is selected both through its group and on its own, yet it must be uploaded once.
    // The walk runs in group order, so the three uploads come out as .11, .12, .13.
    lab->setSelected(true);
    lab->child(0)->setSelected(true);
    other->child(0)->setSelected(true);
    page->ButtonUpData->click();
    const std::string d = dir.path().string();
    EXPECT_EQ(transfers, (std::vector<std::string>{
                             "127.0.0.11 up 0 " + d + "/127.0.0.11.cfg",
                             "127.0.0.12 up 0 " + d + "/127.0.0.12.cfg",
                             "127.0.0.13 up 0 " + d + "/127.0.0.13.cfg",
                         }));
    // One box asks before acting on three devices at once; the other sums up the results after the
    // walk.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].first, QStringLiteral("你真的要同时对3个设备操作吗？"));
    EXPECT_EQ(boxes[1].first, QStringLiteral("3 个设备: 成功 3, 失败 0"));
    EXPECT_EQ(status->selectionTotal(), 3);
}

// With nothing selected the reboot stops at one error box and no transfer is recorded.
TEST_F(Page, NoDeviceSelected) {
    makePage();
    page->ButtonReboot->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0],
              std::make_pair(QStringLiteral("No device selected"), QStringLiteral("错误")));
}

// Here the page gets a real config editor, and LogCapture collects the log lines the second phase
// checks.
TEST_F(Page, WriteBackConfirmationCarriesTheChanges) {
    LogCapture log;
    makePage();
    TFormConfig editor;
    page->editor = &editor;
    QTreeWidgetItem* lab = tree->findOrAddGroup(QStringLiteral("Lab"));
    add(lab, "127.0.0.11");
    lab->child(0)->setSelected(true);
    // The transfer asks its confirmation before a download, as the transfer window does.
    page->transfer = [this](device* d, bool download, int kind, const std::string& file) {
        transfers.push_back(ip_to_text(d->dev.ip) + (download ? " down " : " up ") +
                            std::to_string(kind));
        if (download)
            return msg_box(nullptr, QStringLiteral("confirm"), QStringLiteral("警告"),
                           QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok
                       ? TRANSFER_DONE
                       : TRANSFER_DECLINED;
        std::filesystem::copy_file(VANTOR_TEST_DATA "/full.cfg", file,
                                   std::filesystem::copy_options::overwrite_existing);
        return TRANSFER_DONE;
    };
    QString name = QStringLiteral("二号机房");
    QString caption;
    // Plays the editor: records its caption, changes the name field and presses OK, returning the
    // form's own result.
    run_dialog_set_runner([&](QDialog* d) {
        auto* form = qobject_cast<TFormConfig*>(d);
        EXPECT_NE(form, nullptr);
        // Cast to int so both returns of the lambda have the same type as form->result().
        if (!form) return int(QDialog::Rejected);
        caption = form->windowTitle();
        form->FrameManage1->LabeledEditName->setText(name);
        form->ButtonOKClick();
        return form->result();
    });
    answer = QMessageBox::Ok;
    page->ButtonModify->click();
    EXPECT_EQ(caption, QStringLiteral("配置参数: 127.0.0.11"));
    // Only one box appears, the transfer's own confirmation. Its detail holds the changed fields,
    // one line each as old value → new value.
    EXPECT_EQ(transfers, (std::vector<std::string>{"127.0.0.11 up 0", "127.0.0.11 down 0"}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(details[0], QStringLiteral("名称: \"一号机房\" → \"二号机房\"\n"));

    // Confirmed without a change: nothing is written.
    transfers.clear();
    boxes.clear();
    // Setting the name back to the value read from the file means no field differs, so the
    // download is skipped and no box appears.
    name = QStringLiteral("一号机房");
    page->ButtonModify->click();
    EXPECT_EQ(transfers, (std::vector<std::string>{"127.0.0.11 up 0"}));
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(log.has("127.0.0.11: no setting changed, nothing written"));
}

TEST_F(Page, ServiceStartsStopsAndReportsAPortInUse) {
    LogCapture log;
    // A port of its own, taken while the test holds `busy`.
    const int busy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname uses len both as the buffer size in and as the written size out.
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    ASSERT_EQ(::getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const int taken = ntohs(a.sin_port);

    makePage();
    // The service listens on loopback, the same address busy holds, so the bind collides. The
    // address source gives fixed addresses for the label and log text.
    page->service().set_listen_address(0x7f000001);
    page->service().set_address_source([] {
        return std::vector<std::uint32_t>{0xC0A80114, 0x0A000007};
    });
    g_settings->serverport = taken;
    page->ButtonService->click();
    EXPECT_FALSE(page->service().running());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].second, QStringLiteral("错误"));
    // The error box must name the address-in-use condition; the stream prints the full text if it
    // does not.
    EXPECT_TRUE(boxes[0].first.contains(QStringLiteral("WSAEADDRINUSE")))
        << boxes[0].first.toStdString();
    EXPECT_EQ(page->StaticText1->text(), QStringLiteral("  "));
    ::close(busy);

    page->LabeledEditPort->setText(QString::number(taken));
    // A failed start leaves the toggle button unchecked, so the next click is again a start.
    EXPECT_FALSE(page->ButtonService->isChecked()) << "a start that failed leaves it up";
    page->ButtonService->click();
    ASSERT_TRUE(page->service().running());
    EXPECT_TRUE(page->ButtonService->isChecked());
    // The label lists every address from the source joined by "/", then " : " and the port.
    EXPECT_EQ(page->StaticText1->text(), QStringLiteral("192.168.1.20/10.0.0.7 : %1").arg(taken));
    EXPECT_TRUE(log.has("File transfer service for vantor started on 192.168.1.20/10.0.0.7 : " +
                        std::to_string(taken)));
    page->ButtonService->click();
    EXPECT_FALSE(page->service().running());
    EXPECT_FALSE(page->ButtonService->isChecked());
    EXPECT_EQ(page->StaticText1->text(), QStringLiteral("  "));
    EXPECT_TRUE(log.has("File transfer service for vantor stopped"));

    // Running when the console closes: stopped with the page.
    page->ButtonService->click();
    ASSERT_TRUE(page->service().running());
    log.clear();
    delete page;
    page = nullptr;
    EXPECT_TRUE(log.has("File transfer service for vantor stopped"));
}

// The page serves the path in the firmware field to a device that connects to the service.
TEST_F(Page, ServiceServesTheFirmwareFieldToADevice) {
    TempDir dir;
    const std::string firmware = (dir / "fw.bin").string();
    std::ofstream(firmware, std::ios::binary) << "firmware bytes";
    makePage();
    page->service().set_listen_address(0x7f000001);
    page->LabeledEditFirmware->setText(QString::fromStdString(firmware));
    // Port 0 lets the system choose; service().port() gives the real port for the client below.
    g_settings->serverport = 0; // the system picks
    // The client below is no device of the tree: the page is told to serve anyone.
    QTest::mouseClick(page->CheckBoxServeAny, Qt::LeftButton, {},
                      QPoint(8, page->CheckBoxServeAny->height() / 2));
    ASSERT_TRUE(g_settings->serveany);
    page->ButtonService->click();
    ASSERT_TRUE(page->service().running());
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(page->service().port()));
    ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The client sends a single byte, then reads until the server closes. The whole reply must
    // equal the file's content.
    ASSERT_EQ(::send(c, "c", 1, 0), 1);
    std::string got;
    char buf[256];
    // recv returns 0 when the peer closes and a negative value on error; either ends the loop.
    for (ssize_t n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;) got.append(buf, n);
    ::close(c);
    EXPECT_EQ(got, "firmware bytes");
}

// Reuses the fixture's settings, box recorder and hooks; no page is made, so TearDown deletes a
// null page.
struct Options : Page {};

// With the default settings, FormShow shows the passive box checked and port 220, labelled as
// fixed.
TEST_F(Options, TextsFollowTheControlsAndCancelStoresNothing) {
    TFormOption form;
    form.FormShow();
    EXPECT_TRUE(form.CheckBoxPasv->isChecked());
    EXPECT_EQ(form.LabelSide->text(), QStringLiteral("(管理程序连接到设备端)"));
    EXPECT_EQ(form.LabelPortNum->text(), QStringLiteral("设备端端口号"));
    EXPECT_EQ(form.LabeledEditPortNum->text(), QStringLiteral("220"));
    EXPECT_EQ(form.LabelFix->text(), QStringLiteral("(固定)"));
    // Unchecking passive swaps the side and port labels. Port 0 makes the label read "(不固定)", and
    // a text that is not a number leaves that label as it was.
    form.CheckBoxPasv->click();
    EXPECT_EQ(form.LabelSide->text(), QStringLiteral("(设备连接到管理程序端)"));
    EXPECT_EQ(form.LabelPortNum->text(), QStringLiteral("管理端端口号"));
    form.LabeledEditPortNum->setText(QStringLiteral("0"));
    EXPECT_EQ(form.LabelFix->text(), QStringLiteral("(不固定)"));
    form.LabeledEditPortNum->setText(QStringLiteral("0x"));
    EXPECT_EQ(form.LabelFix->text(), QStringLiteral("(不固定)")) << "kept on a non-number";

    // Inside the modal run, Default brings back the passive box and 220, then Cancel closes the
    // dialog with Rejected.
    run_dialog_set_runner([](QDialog* d) {
        auto* f = static_cast<TFormOption*>(d);
        f->ButtonDefault->click();
        EXPECT_TRUE(f->CheckBoxPasv->isChecked());
        EXPECT_EQ(f->LabeledEditPortNum->text(), QStringLiteral("220"));
        f->ButtonCancel->click();
        return f->result();
    });
    // FormShow reloads from these settings, so the label follows port 0. After the cancel, neither
    // the defaults nor the edits may reach the settings.
    g_settings->passive = false;
    g_settings->fixedport = 0;
    form.FormShow();
    EXPECT_EQ(form.LabelFix->text(), QStringLiteral("(不固定)"));
    EXPECT_EQ(run_dialog(&form), QDialog::Rejected);
    EXPECT_FALSE(g_settings->passive);
    EXPECT_EQ(g_settings->fixedport, 0);
}

// OK with 70000 gets one error box and the dialog stays open. The passive box is already stored,
// false, while the port keeps 220.
TEST_F(Options, OkRefusesABadPortAndStaysOpen) {
    TFormOption form;
    form.FormShow();
    form.show();
    form.CheckBoxPasv->click();
    form.LabeledEditPortNum->setText(QStringLiteral("70000"));
    form.ButtonOk->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].second, QStringLiteral("错误"));
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(g_settings->passive) << "the box is stored first";
    EXPECT_EQ(g_settings->fixedport, 220);
    // A valid port then closes the dialog with Accepted and stores 2000.
    form.LabeledEditPortNum->setText(QStringLiteral("2000"));
    form.ButtonOk->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(g_settings->fixedport, 2000);
}

// Typing "12a4" key by key raises no box. OK then reports it once, quoting the text, and leaves
// the dialog open with 220 still stored.
TEST_F(Options, ANonNumberPortIsReportedOnceOnOk) {
    TFormOption form;
    form.FormShow();
    form.show();
    QLineEdit* port = form.LabeledEditPortNum;
    QTest::mouseClick(port, Qt::LeftButton);
    QTest::keyClick(port, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(port, QStringLiteral("12a4"));
    EXPECT_TRUE(boxes.empty()) << "no report while typing";
    QTest::mouseClick(form.ButtonOk, Qt::LeftButton);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].second, QStringLiteral("错误"));
    EXPECT_TRUE(boxes[0].first.contains(QStringLiteral("12a4"))) << boxes[0].first.toStdString();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(g_settings->fixedport, 220);

    // After retyping a valid port the box count is still one, so OK stored 2000 without a second
    // report.
    QTest::keyClick(port, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(port, QStringLiteral("2000"));
    QTest::mouseClick(form.ButtonOk, Qt::LeftButton);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(g_settings->fixedport, 2000);
}

// Escape sent to the shown dialog hides it; the port typed before it must not reach the settings,
// which keep 220.
TEST_F(Options, EscapeStoresNothing) {
    TFormOption form;
    form.FormShow();
    form.show();
    form.LabeledEditPortNum->setText(QStringLiteral("1"));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&form, &escape);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(g_settings->fixedport, 220);
}
