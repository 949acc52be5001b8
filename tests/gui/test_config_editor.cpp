// The configuration editor on real files, offscreen: dialogs are driven by name through the
// modal-run seam, message boxes answered through the message helper.

#include "config_editor.h"

#include "pconf/converter.h"

#include "syswin/gbk.h"
#include "syswin/textfile.h"
#include "ui/config/formconfig.h"
#include "ui/config/formkit.h"
#include "ui/config/framehosts.h"
#include "ui/config/framenets.h"
#include "ui/config/frameprint.h"
#include "ui/config/frameprofiles.h"
#include "ui/config/frameserial.h"
#include "ui/config/listedit.h"
#include "ui/msgbox.h"
#include "uif/widgets.h"
#include <cstring>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace fs = std::filesystem;

namespace {

// isTabVisible gives a bool, which counts as 0 or 1.
int visible_pages(TFormConfig& f) {
    int n = 0;
    for (int i = 0; i < f.PageControl1->count(); ++i) n += f.PageControl1->isTabVisible(i);
    return n;
}

// The user's hand: clicks on what the screen shows, keys into the focused field.
void click(QWidget* w, Qt::KeyboardModifiers mods = {}, QPoint at = {}) {
    // A null point means the widget's centre, so (0,0) itself cannot be clicked through this
    // helper.
    QTest::mouseClick(w, Qt::LeftButton, mods, at.isNull() ? w->rect().center() : at);
}

void click_tab(TFormConfig& f, QWidget* sheet) {
    QTabBar* bar = f.PageControl1->tabBar();
    // Clicking the tab's own rectangle changes the page the way a user would, not through
    // setCurrentIndex.
    click(bar, {}, bar->tabRect(f.PageControl1->indexOf(sheet)).center());
}

void click_row(QListWidget* list, int row, Qt::KeyboardModifiers mods = {}) {
    // Item rectangles are in viewport coordinates, and the viewport is what receives the list's
    // mouse events.
    click(list->viewport(), mods, list->visualItemRect(list->item(row)).center());
}

void retype(QLineEdit* e, const QString& text) {
    click(e);
    // Ctrl+A then Delete empties the field; with empty text only this clearing happens.
    QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(e, Qt::Key_Delete);
    // One key press per character, Chinese ones with their text as an input method gives it.
    for (QChar ch : text) QTest::sendKeyEvent(QTest::Click, e, Qt::Key_unknown, QString(ch), {});
}

} // namespace

// For each list the Dup, Edit and Del buttons are read together after every click.
TEST_F(ConfigEditor, ListButtonsFollowEveryClick) {
    edit(full, [](TFormConfig& f) {
        f.show();
        for (QWidget* sheet : {f.TabSheetHosts, f.TabSheetProfiles}) {
            click_tab(f, sheet);
            TFrameListEdit* list = sheet == f.TabSheetHosts ? f.FrameHosts1->FrameListEdit1
                                                            : f.FrameProfiles1->FrameListEdit1;
            auto enabled = [list] {
                return std::vector<bool>{list->ButtonDup->isEnabled(),
                                         list->ButtonEdit->isEnabled(),
                                         list->ButtonDel->isEnabled()};
            };
            const std::vector<bool> on{true, true, true}, off{false, false, false};
            click_row(list->ListBox1, 1);
            EXPECT_EQ(enabled(), on) << "a click selects";
            // Ctrl+click on the selected row takes it out of the selection, leaving none, so all
            // three buttons turn off.
            click_row(list->ListBox1, 1, Qt::ControlModifier);
            EXPECT_EQ(enabled(), off) << "Ctrl+click deselects";
            click_row(list->ListBox1, 1, Qt::ControlModifier);
            EXPECT_EQ(enabled(), on) << "Ctrl+click selects again";
            // A plain click on another row selects it, so the buttons stay on.
            click_row(list->ListBox1, 0);
            EXPECT_EQ(enabled(), on);
        }
        click(f.ButtonCancel);
    });
}

TEST_F(ConfigEditor, PortsKeepTheirProfilesOverSaveAsThenDownload) {
    fs::path copy = dir / "copy.cfg";
    // Scripts are keyed by the dialog's object name; this one picks the copy's path and accepts
    // without showing the file dialog.
    scripts[QStringLiteral("SaveDialog1")] = [&](QDialog* d) {
        static_cast<QFileDialog*>(d)->selectFile(QString::fromStdString(copy.string()));
        d->setResult(QDialog::Accepted);
    };
    int r = edit(full, [](TFormConfig& f) {
        f.show();
        click_tab(f, f.TabSheetProfiles);
        TFrameListEdit* list = f.FrameProfiles1->FrameListEdit1;
        click_row(list->ListBox1, 1); // "控制台", used by no port
        click(list->ButtonDel);
        // One profile fewer: 6 became 5.
        EXPECT_EQ(list->count(), 5);
        // Save writes the copy and OK writes the edited file; the loop below checks that both keep
        // the same port lines.
        click(f.ButtonSave);
        click(f.ButtonOK);
    });
    EXPECT_EQ(r, 0);
    // The deleted profile was used by no port, so no warning comes.
    EXPECT_TRUE(captioned("警告").empty());
    for (const fs::path& p : {copy, file}) {
        std::string out = read_bytes(p);
        for (const char* line : {"com1=1", "com2=4", "com3=0", "com4=7"})
            EXPECT_TRUE(has_line(out, line)) << p << " " << line;
    }
}

TEST_F(ConfigEditor, ClearingTheGatewayKeepsTheRoutesAfterIt) {
    // Route 0 holds only the default gateway.
    std::string only_gateway =
        replaced(replaced(full, "网卡0=eth0", "网卡0="), "跃点数0=1", "跃点数0=0");
    int r = edit(only_gateway, [](TFormConfig& f) {
        f.show();
        // Empty text clears the gateway field.
        retype(f.FrameNetS1->LabeledEditGate, {});
        click(f.ButtonOK);
    });
    EXPECT_EQ(r, 0);
    std::string out = read_bytes(file);
    // The file is GBK, so the key is converted before the search; route 0 has no key at all.
    EXPECT_EQ(out.find(utf8_to_gbk("网关0=")), std::string::npos) << "route 0 is empty";
    // Route 1 keeps its index and every field.
    for (const char* line : {"目标网络1=172.16.0.0", "网络掩码1=255.240.0.0", "网关1=192.168.1.254",
                             "网卡1=eth0", "跃点数1=2"})
        EXPECT_TRUE(has_line(out, line)) << line;
}

TEST_F(ConfigEditor, TextFieldsRefuseWhatTheirBytesCannotHold) {
    const QString ten = QStringLiteral("一二三四五六七八九十"); // 20 bytes in GBK
    QString typed_profile;
    scripts[QStringLiteral("FormProfile")] = [&](QDialog* d) {
        auto* p = static_cast<TFormProfile*>(d);
        p->show();
        retype(p->LabeledEditName, ten); // 12 bytes
        typed_profile = p->LabeledEditName->text();
        click(p->ButtonOk);
    };
    QString typed_name;
    int r = edit(full, [&](TFormConfig& f) {
        f.show();
        click_tab(f, f.TabSheetProfiles);
        TFrameListEdit* list = f.FrameProfiles1->FrameListEdit1;
        click_row(list->ListBox1, 0);
        click(list->ButtonEdit);
        click_tab(f, f.TabSheetManage);
        retype(f.FrameManage1->LabeledEditName, QStringLiteral("ab") + ten); // 20 bytes
        typed_name = f.FrameManage1->LabeledEditName->text();
        click(f.ButtonOK);
    });
    EXPECT_EQ(r, 0);
    // The field stops taking characters at its GBK byte limit: six 2-byte characters make 12
    // bytes. The name holds "ab" (2 bytes) plus nine characters (18 bytes), 20 bytes; a tenth
    // character would make 22.
    EXPECT_EQ(typed_profile, QStringLiteral("一二三四五六"));
    EXPECT_EQ(typed_name, QStringLiteral("ab一二三四五六七八九"));
    std::string out = read_bytes(file);
    EXPECT_TRUE(has_line(out, "名称0=一二三四五六"));
    EXPECT_TRUE(has_line(out, "名称=ab一二三四五六七八九"));
}

// Loading a file and storing the unchanged record must give the same bytes back.
TEST_F(ConfigEditor, ConfirmedWithoutChangesRewritesTheSameBytes) {
    int pages = 0;
    int r = edit(full, [&](TFormConfig& f) {
        pages = visible_pages(f);
        // Every page left once, so the leave steps run too.
        for (int i = 0; i < f.PageControl1->count(); ++i) f.PageControl1->setCurrentIndex(i);
        f.PageControl1->setCurrentIndex(0);
        f.ButtonOK->click();
    });
    EXPECT_EQ(r, 0);
    // A full file shows all 7 pages.
    EXPECT_EQ(pages, 7);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("参数文件"));
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(read_bytes(file), full);
}

TEST_F(ConfigEditor, HiddenPrintAndFilePagesAreNeitherLoadedNorStored) {
    // An earlier edit leaves other values in the print and file pages.
    edit(full, [](TFormConfig& f) {
        // The fixture's form is reused, so these values are still in the widgets when the next
        // edit opens.
        f.FramePrint1->LabeledEditQname->setText(QStringLiteral("other"));
        f.FrameUsb1->CheckBoxFile->setChecked(false);
        f.ButtonCancel->click();
    });
    // With 并口 and usb口 at 0, the print and file pages are hidden.
    std::string bare = replaced(replaced(full, "并口=1", "并口=0"), "usb口=1", "usb口=0");
    int pages = 0;
    int r = edit(bare, [&](TFormConfig& f) {
        pages = visible_pages(f);
        f.ButtonOK->click();
    });
    EXPECT_EQ(r, 0);
    // 7 pages minus print and file.
    EXPECT_EQ(pages, 5);
    EXPECT_FALSE(form.PageControl1->isTabVisible(form.PageControl1->indexOf(form.TabSheetPrint)));
    // The values left by the earlier edit are not written: the file is byte for byte what was
    // loaded.
    EXPECT_EQ(read_bytes(file), bare);
}

TEST_F(ConfigEditor, DeletingAHostInUseWarnsOnceAndDropsItsKey) {
    int r = edit(full, [](TFormConfig& f) {
        f.PageControl1->setCurrentWidget(f.TabSheetHosts);
        TFrameListEdit* list = f.FrameHosts1->FrameListEdit1;
        list->ListBox1->setCurrentRow(0); // "主机一", key 1
        list->ButtonDel->click();
        f.ButtonOK->click();
    });
    EXPECT_EQ(r, 0);
    std::vector<QString> warnings = captioned("警告");
    // One warning, for profile 终端, which referred to the deleted key 1.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], QStringLiteral("方案\"终端\"中包含了未定义的主机，已被删除"));
    std::string out = read_bytes(file);
    // Key 1 is dropped from the profile's host list; key 3 remains and zeros fill the rest.
    EXPECT_TRUE(has_line(out, "hosts0=3,0,0,0,0,0,0,0"));
    EXPECT_TRUE(has_line(out, "总数=1"));
}

TEST_F(ConfigEditor, DeletedHostKeysAreNotIssuedAgain) {
    // The fixture's host dialog script confirms each new host with this name.
    host_dialog_confirms("新主机");
    std::vector<std::int32_t> keys;
    int r = edit(full, [&](TFormConfig& f) {
        TFrameListEdit* list = f.FrameHosts1->FrameListEdit1;
        for (int i = 0; i < 3; ++i) list->ButtonNew->click(); // keys 4, 5, 6
        list->ListBox1->setCurrentRow(list->count() - 1);
        list->ButtonDel->click();
        list->ButtonNew->click();
        ConfigRecord rec{};
        list->store(rec.hosts.hosts);
        for (int i = 0; i < list->count(); ++i) keys.push_back(rec.hosts.hosts[i].hkey);
        f.ButtonCancel->click();
    });
    EXPECT_EQ(r, -1);
    // Keys 1 and 3 come from the file and 4 and 5 from the first two New clicks; 6 was deleted, so
    // the last New gets 7, not 6.
    EXPECT_EQ(keys, (std::vector<std::int32_t>{1, 3, 4, 5, 7}));
    // Cancel returns -1 and the file is not rewritten.
    EXPECT_EQ(read_bytes(file), full);
}

TEST_F(ConfigEditor, ListFrameRules) {
    host_dialog_confirms("h");
    edit(full, [&](TFormConfig& f) {
        TFrameListEdit* list = f.FrameHosts1->FrameListEdit1;
        list->ListBox1->setCurrentRow(-1);
        list->ListBox1->clearSelection();
        // With no current row and no selection, Edit is off.
        list->refreshButtons();
        EXPECT_FALSE(list->ButtonEdit->isEnabled());
        // Calling the handler directly gets past the disabled button and shows the "no item
        // selected" box.
        list->ButtonEditClick();
        EXPECT_EQ(boxes.back().second, QStringLiteral("no item selected"));
        list->ListBox1->setCurrentRow(1);
        list->ButtonDup->click(); // a copy with a new key
        while (list->count() < CFG_MAX_HOSTS) list->ButtonNew->click();
        // With CFG_MAX_HOSTS entries, New and Dup are off.
        EXPECT_FALSE(list->ButtonNew->isEnabled());
        EXPECT_FALSE(list->ButtonDup->isEnabled());
        // Called directly, New reports a full list.
        list->ButtonNewClick();
        EXPECT_EQ(boxes.back().second, QStringLiteral("list full"));
        ConfigRecord rec{};
        list->store(rec.hosts.hosts);
        // The copy of row 1 sits at row 2 with key 4, the next after 3; its port comes from the
        // copied host and its text is the name the dialog script gave it.
        EXPECT_EQ(rec.hosts.hosts[2].hkey, 4);
        EXPECT_EQ(rec.hosts.hosts[2].port, 2323);                        // the copy's fields
        EXPECT_EQ(list->ListBox1->item(2)->text(), QStringLiteral("h")); // as the dialog left it
        // Deleting the selected line selects another one.
        list->ListBox1->setCurrentRow(CFG_MAX_HOSTS - 1);
        list->ButtonDel->click();
        // Deleting the last row selects the row before it.
        EXPECT_EQ(list->ListBox1->currentRow(), CFG_MAX_HOSTS - 2);
        f.ButtonCancel->click();
    });
}

TEST_F(ConfigEditor, SaveAsCancelledLeavesTheFileAndTheEditorOpen) {
    int saves = 0;
    // The script leaves the file dialog unaccepted, which counts as a cancelled Save as.
    scripts[QStringLiteral("SaveDialog1")] = [&](QDialog*) { ++saves; };
    int r = edit(full, [](TFormConfig& f) {
        f.ButtonSave->click();
        // After Save as, the editor is still open.
        EXPECT_FALSE(f.result() == QDialog::Accepted);
        f.ButtonCancel->click();
    });
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(read_bytes(file), full);
}

TEST_F(ConfigEditor, SaveAsWritesTheCopyAndReportsAFailedWrite) {
    fs::path copy = dir / "copy.cfg";
    fs::path target;
    scripts[QStringLiteral("SaveDialog1")] = [&](QDialog* d) {
        auto* box = static_cast<QFileDialog*>(d);
        // Title and suffix are checked before the script chooses a target.
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Save as"));
        EXPECT_EQ(box->defaultSuffix(), QStringLiteral("cfg"));
        box->selectFile(QString::fromStdString(target.string()));
        box->setResult(QDialog::Accepted);
    };
    int r = edit(full, [&](TFormConfig& f) {
        f.FrameManage1->LabeledEditName->setText(QStringLiteral("二号机房"));
        target = copy;
        f.ButtonSave->click();
        // The folder does not exist, so the write fails and "struct2ini() failed" is shown.
        target = dir / "missing" / "x.cfg";
        f.ButtonSave->click();
        f.ButtonCancel->click();
    });
    EXPECT_EQ(r, -1);
    EXPECT_EQ(read_bytes(file), full);
    // The copy holds the edited name; the edited file is unchanged because the editor was
    // cancelled.
    EXPECT_EQ(read_bytes(copy), replaced(full, "名称=一号机房", "名称=二号机房"));
    EXPECT_EQ(captioned("错误"), std::vector<QString>{QStringLiteral("struct2ini() failed")});
}

TEST_F(ConfigEditor, DifferentPasswordsBlockTheDownload) {
    bool accepted = true;
    int r = edit(full, [&](TFormConfig& f) {
        // Only one password field changes, so the two no longer match.
        f.FrameManage1->LabeledEditPwdu1->setText(QStringLiteral("typo"));
        f.ButtonOK->click();
        accepted = f.result() == QDialog::Accepted;
        // The editor turns to the page holding the mismatch.
        EXPECT_EQ(f.PageControl1->currentWidget(), f.TabSheetManage);
        f.ButtonCancel->click();
    });
    EXPECT_FALSE(accepted);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(captioned("错误"), std::vector<QString>{QStringLiteral("口令不匹配")});
    EXPECT_EQ(read_bytes(file), full);
}

TEST_F(ConfigEditor, DeclinedVersionQuestionWritesNothing) {
    // An older device version raises a question before the editor opens.
    std::string older = replaced(full, "软件版本=2.1.26", "软件版本=2.1.25");
    // Answered No, the edit callback never runs and nothing is written.
    question = QMessageBox::No;
    bool opened = false;
    int r = edit(older, [&](TFormConfig&) { opened = true; });
    EXPECT_EQ(r, -1);
    EXPECT_FALSE(opened);
    ASSERT_EQ(captioned("询问").size(), 1u);
    EXPECT_TRUE(
        captioned("询问")[0].startsWith(QStringLiteral("本参数由版本为2.1.25的设备生成。")));
    EXPECT_EQ(read_bytes(file), older);
}

TEST_F(ConfigEditor, MissingOrForeignFileIsRefused) {
    // Without scripts, EditConfigFile is called directly: a missing file and a file without the
    // expected section get the same error box.
    scripts.clear();
    EXPECT_EQ(EditConfigFile(&form, (dir / "none.cfg").string(), QStringLiteral("x")), -1);
    ASSERT_TRUE(file_write_atomic(file, "[Other]\r\na=1\r\n"));
    EXPECT_EQ(EditConfigFile(&form, file.string(), QStringLiteral("x")), -1);
    EXPECT_EQ(captioned("错误"),
              (std::vector<QString>{QStringLiteral("File not exist or invalid file contents"),
                                    QStringLiteral("File not exist or invalid file contents")}));
    // A refused file is not rewritten.
    EXPECT_EQ(read_bytes(file), "[Other]\r\na=1\r\n");
}

TEST_F(ConfigEditor, DefaultGatewayLivesInRouteZero) {
    const std::string bare = "[Hardware]\r\n软件版本=1.0.26\r\n\r\n";
    // Typed on a device without routes: route 0 appears with destination and mask empty.
    int r = edit(utf8_to_gbk(bare), [](TFormConfig& f) {
        f.FrameNetS1->LabeledEditGate->setText(QStringLiteral("10.0.0.254"));
        f.FrameNetS1->LabeledEditIP->setText(QStringLiteral("10.1")); // inet_addr's rules
        f.ButtonOK->click();
    });
    EXPECT_EQ(r, 0);
    // The address stays in the record; a device without interface 0 has no key for it.
    EXPECT_EQ(form.Record.network.ifaces[0].ip, 0x0A000001u);
    std::string out = read_bytes(file);
    // Route 0 is written with an empty destination.
    EXPECT_TRUE(has_line(out, "目标网络0="));
    EXPECT_TRUE(has_line(out, "网关0=10.0.0.254"));

    // Cleared again: route 0 is empty and no longer written.
    r = edit(out, [](TFormConfig& f) {
        EXPECT_EQ(f.FrameNetS1->LabeledEditGate->text(), QStringLiteral("10.0.0.254"));
        f.FrameNetS1->LabeledEditGate->clear();
        f.ButtonOK->click();
    });
    EXPECT_EQ(r, 0);
    // Once the gateway is cleared, route 0 has no keys at all.
    EXPECT_EQ(read_bytes(file).find(utf8_to_gbk("目标网络0")), std::string::npos);
}

TEST_F(ConfigEditor, TimeOutMustBeANumber) {
    int r = edit(full, [&](TFormConfig& f) {
        // "30s" is refused and the editor stays open.
        f.FrameNetS1->LabeledEditTimeout->setText(QStringLiteral("30s"));
        f.ButtonOK->click();
        EXPECT_NE(f.result(), QDialog::Accepted);
        // 65566 is 65536+30, so 30 is stored, and that is the value the file already holds.
        f.FrameNetS1->LabeledEditTimeout->setText(QStringLiteral("65566")); // low 16 bits: 30
        f.ButtonOK->click();
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(captioned("错误"),
              std::vector<QString>{QStringLiteral("'30s' is not a valid integer value")});
    // The file comes back byte for byte.
    EXPECT_EQ(read_bytes(file), full);
}

TEST(HostDialog, ProtocolDefaultsAndChecks) {
    gui_app();
    std::vector<QString> shown;
    msg_box_set_answerer([&](const QString& text, const QString&) {
        shown.push_back(text);
        return QMessageBox::Ok;
    });
    TFormHost d;
    CfgKeys keys;
    // The last issued host key is 8, so a new host gets 9.
    keys.last_host = 8;
    CfgHost h{};
    run_dialog_set_runner([&](QDialog*) {
        EXPECT_EQ(d.LabeledEditPort->text(), QStringLiteral("23")); // a new host's values
        EXPECT_EQ(d.ComboBoxEmul->currentIndex(), 0);
        d.LabeledEditPort->setText(QStringLiteral("5023"));
        // A port other than 23 is kept when switching to SSH; binary mode is off under SSH.
        d.RadioSsh->click();
        EXPECT_EQ(d.LabeledEditPort->text(), QStringLiteral("5023"));
        EXPECT_FALSE(d.CheckBoxBin->isEnabled());
        d.LabeledEditPort->setText(QStringLiteral("23"));
        d.RadioSsh->click();
        // Telnet's 23 becomes SSH's 22, and switching back to Telnet turns 22 into 23.
        EXPECT_EQ(d.LabeledEditPort->text(), QStringLiteral("22"));
        d.RadioTelnet->click();
        EXPECT_EQ(d.LabeledEditPort->text(), QStringLiteral("23"));
        d.ButtonOk->click(); // no name
        d.LabeledEditName->setText(QStringLiteral("主机"));
        d.ButtonOk->click(); // no address
        d.LabeledEditAddress->setText(QStringLiteral("h.example"));
        // Index -1 leaves no emulation chosen.
        d.ComboBoxEmul->setCurrentIndex(-1);
        d.ButtonOk->click(); // no emulation
        d.ButtonDefault->click();
        d.LabeledEditKeepalive->setText(QStringLiteral("x"));
        d.ButtonOk->click(); // not a number
        EXPECT_NE(d.result(), QDialog::Accepted);
        d.LabeledEditKeepalive->setText(QStringLiteral("60"));
        d.ButtonOk->click();
        // The runner returns the dialog's result as exec() would.
        return d.result();
    });
    // edit gives true when the dialog was accepted.
    ASSERT_TRUE(d.edit(LE_NEW, h, keys));
    EXPECT_EQ(shown, (std::vector<QString>{QStringLiteral("名称无效"), QStringLiteral("地址无效"),
                                           QStringLiteral("选择仿真类型"),
                                           QStringLiteral("'x' is not a valid integer value")}));
    EXPECT_EQ(h.hkey, 9);
    EXPECT_EQ(h.port, 23);
    EXPECT_EQ(h.keepalive, 60);
    EXPECT_EQ(h.protocol, PROTO_TELNET);
    EXPECT_EQ(gbk_to_utf8(cfg_text(h.name)), "主机");
    // Restores showing dialogs and asking the user for the tests that follow.
    run_dialog_set_runner({});
    msg_box_set_answerer({});
}

TEST(ManagePage, OwnAddressAndSyslogPort) {
    gui_app();
    TFrameManage m;
    m.LabeledEditSlog->setText(QStringLiteral("keep"));
    m.LabeledEditSlogPort->setText(QStringLiteral("1"));
    std::vector<QString> shown;
    msg_box_set_answerer([&](const QString& text, const QString&) {
        shown.push_back(text);
        return QMessageBox::Ok;
    });
    // The result depends on gethostname in this environment, so both outcomes are checked; the
    // syslog port becomes 514 either way.
    m.ButtonIpClick();
    msg_box_set_answerer({});
    EXPECT_EQ(m.LabeledEditSlogPort->text(), QStringLiteral("514"));
    if (shown.empty()) {
        EXPECT_NE(m.LabeledEditSlog->text(), QStringLiteral("keep"));
        EXPECT_NE(m.LabeledEditSlog->text(), QStringLiteral("127.0.1.1"));
    } else {
        // On failure the address field keeps its text.
        EXPECT_EQ(shown, std::vector<QString>{QStringLiteral("gethostname() failed.")});
        EXPECT_EQ(m.LabeledEditSlog->text(), QStringLiteral("keep"));
    }
}

TEST_F(ConfigEditor, BadInputOpensAndKeepsWhatWasNotEdited) {
    ConfigRecord rec{};
    // The full record, then each part is spoiled in its own way.
    ASSERT_EQ(cfg_from_bytes(rec, full), 0);
    rec.hardware.async_ports = 20;
    std::memcpy(rec.management.name, "\x81\x20name", 7); // not GBK
    rec.hosts.hosts[1].hkey = rec.hosts.hosts[0].hkey;   // duplicate keys
    // Host keys starting at 11 fill the terminal profile's list.
    for (int k = 0; k < CFG_MAX_TERM_HOSTS; ++k)
        rec.profiles.profiles[0].m.terminal.hosts[k] = 11 + k;
    rec.profiles.profiles[1].mode = 77; // no such mode
    const std::string bytes = cfg_to_bytes(rec);
    int ports = 0;
    int r = edit(bytes, [&](TFormConfig& f) {
        // The editor still shows CFG_MAX_PORTS port boxes.
        ports = static_cast<int>(f.FrameSerList1->combos.size());
        f.ButtonOK->click();
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(ports, CFG_MAX_PORTS);
    std::vector<QString> warnings = captioned("警告");
    ASSERT_EQ(warnings.size(), 10u); // 8 removed keys and the empty profile, then again empty
    EXPECT_EQ(warnings[8], QStringLiteral("方案\"终端\"中还没有配置主机"));
    ConfigRecord back{};
    ASSERT_EQ(ini2struct(back, file.string()), 0);
    // The name was not edited, so its bytes come back unchanged.
    EXPECT_STREQ(back.management.name, "\x81\x20name");
    // The unknown keys are removed, leaving 0 in the first slot.
    EXPECT_EQ(back.profiles.profiles[0].m.terminal.hosts[0], 0);
    // The duplicate key is kept as it was.
    EXPECT_EQ(back.hosts.hosts[1].hkey, back.hosts.hosts[0].hkey);
}
