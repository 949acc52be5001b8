// The profile page, its mode dialogs and the serial page of the configuration editor.

#include "config_editor.h"

#include "pconf/converter.h"
#include "ui/config/formmodes.h"
#include "ui/config/framenets.h"
#include "ui/config/frameprint.h"
#include "ui/config/frameprofiles.h"
#include "ui/config/frameserial.h"
#include "ui/config/listedit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QInputDevice>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QTabWidget>
#include <QToolButton>

#include <cstring>

namespace {

// Sets the mode combo, then calls the dialog's mode handler itself, so each call is one complete
// mode change with whatever that handler does to the profile. The tests rely on a switch away and
// back clearing the mode's parameters.
void choose_mode(TFormProfile* p, int mode) {
    p->ComboBoxMode->setCurrentIndex(mode);
    p->ComboBoxModeSelect();
}

// The key press as the dialog's filter sees it. Sent through the application, a key event
// creates the default keyboard, which the application object's static end then trips over.
void ctrl_key(TFormTelnet* t, QLineEdit* e, Qt::Key key) {
    QInputDevice keyboard(QStringLiteral("test keyboard"), 1, QInputDevice::DeviceType::Keyboard);
    QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier, 0, 0, 0, QString(), false, 1,
                    &keyboard);
    // Called through QObject, where eventFilter is public, so the dialog's override runs by
    // virtual dispatch whatever access it declares. True means the filter consumed the key, so the
    // line edit never inserts it.
    EXPECT_TRUE(static_cast<QObject*>(t)->eventFilter(e, &press)); // swallowed
}

} // namespace

// Profile row 2 starts in RTELNET. Switching to RAW and back clears its parameters, so the relay
// dialog shows base port 0 each time ButtonMode opens it: once after RAW to RTELNET, once after
// CONSOLE to RTELNET. Each time, OK with port 0 is refused, the defaults fill in a valid port and
// tick preemption, and the next OK is accepted. The saved file then holds those defaults under
// suffix 2, the profile's row, with an empty password.
TEST_F(ConfigEditor, ModeChangeClearsTheParametersAndRawNeedsAPort) {
    // One entry per opening of the relay dialog: the base port text it showed on arrival.
    std::vector<QString> rr_ports;
    scripts[QStringLiteral("FormRR")] = [&](QDialog* d) {
        auto* rr = static_cast<TFormRR*>(d);
        rr_ports.push_back(rr->LabeledEditBport->text());
        EXPECT_EQ(rr->windowTitle(), QStringLiteral("模式参数：RTELNET"));
        rr->ButtonOk->click(); // base port 0
        EXPECT_NE(rr->result(), QDialog::Accepted);
        // The defaults give a port OK accepts; the file below shows it as 500.
        rr->ButtonDefault->click();
        EXPECT_TRUE(rr->CheckBoxRob->isChecked());
        rr->ButtonOk->click();
    };
    scripts[QStringLiteral("FormProfile")] = [&](QDialog* d) {
        auto* p = static_cast<TFormProfile*>(d);
        EXPECT_EQ(p->ComboBoxMode->currentIndex(), PM_RTELNET);
        choose_mode(p, PM_RAW);
        choose_mode(p, PM_RTELNET);
        p->ButtonMode->click();
        // CONSOLE has no mode dialog, so the button is disabled. Choosing RTELNET again enables it
        // and clears the parameters a second time.
        choose_mode(p, PM_CONSOLE);
        EXPECT_FALSE(p->ButtonMode->isEnabled());
        choose_mode(p, PM_RTELNET);
        EXPECT_TRUE(p->ButtonMode->isEnabled());
        p->ButtonMode->click();
        p->ButtonOk->click();
    };
    // Every test that saves through ButtonOK expects 0 back from edit.
    int r = edit(full, [](TFormConfig& f) {
        TFrameListEdit* list = f.FrameProfiles1->FrameListEdit1;
        list->ListBox1->setCurrentRow(2); // "远程", Rtelnet on 4000
        list->ButtonEdit->click();
        f.ButtonOK->click();
    });
    EXPECT_EQ(r, 0);
    // Both openings showed "0", so the second switch to RTELNET cleared the port the defaults had
    // set during the first opening.
    EXPECT_EQ(rr_ports, (std::vector<QString>{QStringLiteral("0"), QStringLiteral("0")}));
    EXPECT_EQ(captioned("错误"),
              (std::vector<QString>{QStringLiteral("无效端口号"), QStringLiteral("无效端口号")}));
    std::string out = read_bytes(file);
    // Suffix 2 matches the profile's row in the list. The port is the one the defaults filled in.
    EXPECT_TRUE(has_line(out, "基准端口2=500"));
    EXPECT_TRUE(has_line(out, "允许抢占2=是"));
    EXPECT_TRUE(has_line(out, "通讯密码2=")); // cleared with the mode change
}

// All hosts are deleted, then the first profile's terminal mode dialog opens with both host lists
// empty. Opening it brings a prompt to define hosts first. OK is refused with an error because no
// host is in use. The editor is then cancelled.
TEST_F(ConfigEditor, TerminalWithoutKnownHostsRefusesToClose) {
    bool accepted = true;
    scripts[QStringLiteral("FormTelnet")] = [&](QDialog* d) {
        auto* t = static_cast<TFormTelnet*>(d);
        EXPECT_EQ(t->ListBoxUse->count(), 0);
        EXPECT_EQ(t->ListBoxAval->count(), 0);
        t->ButtonOk->click();
        accepted = t->result() == QDialog::Accepted;
    };
    scripts[QStringLiteral("FormProfile")] = [](QDialog* d) {
        static_cast<TFormProfile*>(d)->ButtonMode->click();
    };
    edit(full, [](TFormConfig& f) {
        // Every host deleted, then the profile opened: the dialog sees the stored list.
        f.PageControl1->setCurrentWidget(f.TabSheetHosts);
        TFrameListEdit* hosts = f.FrameHosts1->FrameListEdit1;
        // Row 0 is deleted until the list is empty, so the loop ends whatever number of hosts
        // "full" holds.
        while (hosts->count() > 0) {
            hosts->ListBox1->setCurrentRow(0);
            hosts->ButtonDel->click();
        }
        f.PageControl1->setCurrentWidget(f.TabSheetProfiles);
        f.FrameProfiles1->FrameListEdit1->ListBox1->setCurrentRow(0);
        f.FrameProfiles1->FrameListEdit1->ButtonEdit->click();
        f.ButtonCancel->click();
    });
    EXPECT_FALSE(accepted);
    EXPECT_EQ(captioned("提示"),
              std::vector<QString>{QStringLiteral("请先在\"主机定义\"里定义主机")});
    EXPECT_EQ(captioned("错误"),
              std::vector<QString>{QStringLiteral("Add at least 1 host please")});
}

// Profile 0 uses two hosts, and with both switch keys cleared OK is refused, since more than one
// host needs a switch key. Removing the first host renumbers the remaining entry from 2 to 1 and
// hides the switch keys and the return-to-menu box. Adding a host again shows them again. The
// defaults then fill the keys, and the disconnect key grows by Control escapes up to its limit.
TEST_F(ConfigEditor, TerminalHostsSwitchKeysAndControlEscapes) {
    scripts[QStringLiteral("FormTelnet")] = [&](QDialog* d) {
        auto* t = static_cast<TFormTelnet*>(d);
        ASSERT_EQ(t->ListBoxUse->count(), 2);
        EXPECT_EQ(t->ListBoxUse->item(1)->text(), QStringLiteral("2 备份服务器"));
        EXPECT_EQ(t->LabeledEditCut->text(), QStringLiteral("\\x03"));
        EXPECT_TRUE(t->GroupBoxSwitch->isVisibleTo(t));
        t->LabeledEditSwitch1->clear();
        t->LabeledEditSwitch2->clear();
        t->ButtonOk->click(); // two hosts need a switch key
        t->ListBoxUse->setCurrentRow(0);
        // Called directly on row 0. It only reports "already at top", the second error below, and
        // leaves the order as it was.
        t->SpeedButtonUpClick(); // already at top
        t->SpeedButtonDel->click();
        EXPECT_EQ(t->ListBoxUse->item(0)->text(), QStringLiteral("1 备份服务器"));
        EXPECT_FALSE(t->GroupBoxSwitch->isVisibleTo(t));
        EXPECT_FALSE(t->CheckBoxRetMenu->isVisibleTo(t));
        // The same host may be used twice.
        t->ListBoxAval->setCurrentRow(1);
        t->SpeedButtonAdd->click();
        EXPECT_TRUE(t->GroupBoxSwitch->isVisibleTo(t));
        t->ButtonDefault->click();
        EXPECT_EQ(t->LabeledEditSwitch1->text(), QStringLiteral("`"));
        EXPECT_EQ(t->LabeledEditSwitch2->text(), QStringLiteral("\\x07"));
        t->LabeledEditCut->setText(QStringLiteral("abcdefghi"));
        // The cursor sits after the ninth letter, so the Ctrl+Z escape is appended at the end.
        t->LabeledEditCut->setCursorPosition(9);
        ctrl_key(t, t->LabeledEditCut, Qt::Key_Z);
        // The key is shown as the four-character escape \x1a but counts as one byte, so nine
        // letters plus it make ten bytes.
        EXPECT_EQ(t->LabeledEditCut->text(), QStringLiteral("abcdefghi\\x1a"));
        ctrl_key(t, t->LabeledEditCut, Qt::Key_G); // an eleventh byte
        // Ctrl+G is still consumed by the filter but adds nothing: ten bytes is as far as the
        // field grows.
        EXPECT_EQ(t->LabeledEditCut->text(), QStringLiteral("abcdefghi\\x1a"));
        t->ButtonOk->click();
    };
    scripts[QStringLiteral("FormProfile")] = [](QDialog* d) {
        auto* p = static_cast<TFormProfile*>(d);
        p->ButtonMode->click();
        p->ButtonOk->click();
    };
    int r = edit(full, [&](TFormConfig& f) {
        f.FrameProfiles1->FrameListEdit1->ListBox1->setCurrentRow(0);
        f.FrameProfiles1->FrameListEdit1->ButtonEdit->click();
        f.ButtonOK->click();
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(captioned("错误"), (std::vector<QString>{QStringLiteral("Define switch key please"),
                                                       QStringLiteral("already at top")}));
    std::string out = read_bytes(file);
    // Both used slots hold the same host number, 3, and the remaining six are zero. With one host
    // left, the return-to-menu flag is written as "否".
    EXPECT_TRUE(has_line(out, "hosts0=3,3,0,0,0,0,0,0"));
    EXPECT_TRUE(has_line(out, "断线键0=abcdefghi\\x1a"));
    EXPECT_TRUE(has_line(out, "主机切换键0=`"));
    EXPECT_TRUE(has_line(out, "主机轮换键0=\\x07"));
    EXPECT_TRUE(has_line(out, "自动返回菜单0=否"));
}

// Deleting row 2, the profile with key 4 that com2 uses, makes OK warn and write com2 as 0,
// closed, although the serial page was never opened. com4 points at key 7, another profile, and is
// written unchanged.
TEST_F(ConfigEditor, DeletedProfileClosesItsPortWithoutVisitingTheSerialPage) {
    int r = edit(full, [](TFormConfig& f) {
        f.PageControl1->setCurrentWidget(f.TabSheetProfiles);
        TFrameListEdit* list = f.FrameProfiles1->FrameListEdit1;
        list->ListBox1->setCurrentRow(2); // "远程", key 4, on com2
        list->ButtonDel->click();
        f.ButtonOK->click();
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(captioned("警告"),
              std::vector<QString>{QStringLiteral("由于方案不存在，串口2改为关闭状态")});
    std::string out = read_bytes(file);
    EXPECT_TRUE(has_line(out, "com2=0"));
    EXPECT_TRUE(has_line(out, "com4=7"));
}

// The serial page has one label and one combo per port, four here, and each label names the port
// and its line type. After a profile in front of com2's is deleted, com2's combo still shows its
// own profile, because it is matched by key and not by row.
TEST_F(ConfigEditor, SerialPageFollowsTheProfileList) {
    edit(full, [](TFormConfig& f) {
        TFrameSerList* s = f.FrameSerList1;
        ASSERT_EQ(s->combos.size(), 4u);
        EXPECT_EQ(s->labels[0]->text(), QStringLiteral("com1-232"));
        EXPECT_EQ(s->labels[3]->text(), QStringLiteral("com4-485"));
        EXPECT_EQ(s->combos[1]->currentText(), QStringLiteral("远程"));
        EXPECT_EQ(s->combos[2]->currentText(), QStringLiteral("关闭"));
        EXPECT_EQ(s->combos[0]->geometry().x(), 70);
        // A profile deleted in front of com2's: com2 keeps its profile by key.
        f.PageControl1->setCurrentWidget(f.TabSheetProfiles);
        f.FrameProfiles1->FrameListEdit1->ListBox1->setCurrentRow(1);
        f.FrameProfiles1->FrameListEdit1->ButtonDel->click();
        f.PageControl1->setCurrentWidget(f.TabSheetSerial);
        EXPECT_EQ(s->combos[1]->currentText(), QStringLiteral("远程"));
        // The deleted profile's entry leaves the list, so there is one entry fewer than before the
        // deletion.
        EXPECT_EQ(s->combos[1]->count(), 6);
        f.ButtonCancel->click();
    });
}

// One change is made on each page: the DNS address, a new host, a new RAW profile with its port
// and serial line placed on com3, LPR start, the USB file box, and the management name. The same
// changes are then made to a record parsed from the same "full" bytes. The file the editor writes
// must equal that record serialized, byte for byte, so a change to any other field would show. No
// message box may appear at all.
TEST_F(ConfigEditor, FullEditReadsBackWithEveryChangeAndNothingElse) {
    scripts[QStringLiteral("FormHost")] = [](QDialog* d) {
        auto* h = static_cast<TFormHost*>(d);
        h->LabeledEditName->setText(QStringLiteral("新主机"));
        h->LabeledEditAddress->setText(QStringLiteral("10.9.9.9"));
        h->ButtonOk->click();
    };
    scripts[QStringLiteral("FormProfile")] = [](QDialog* d) {
        auto* p = static_cast<TFormProfile*>(d);
        p->LabeledEditName->setText(QStringLiteral("新方案"));
        choose_mode(p, PM_RAW);
        // ButtonMode opens the RAW dialog and ButtonSerial opens the serial dialog, one after the
        // other, before OK saves the profile.
        p->ButtonMode->click();
        p->ButtonSerial->click();
        p->ButtonOk->click();
    };
    scripts[QStringLiteral("FormRR")] = [](QDialog* d) {
        auto* rr = static_cast<TFormRR*>(d);
        EXPECT_EQ(rr->windowTitle(), QStringLiteral("模式参数：RAW"));
        rr->LabeledEditBport->setText(QStringLiteral("7000"));
        rr->ButtonOk->click();
    };
    scripts[QStringLiteral("FormSerial")] = [](QDialog* d) {
        auto* s = static_cast<TFormSerial*>(d);
        TFrameSerial* f = s->FrameSerial1;
        EXPECT_TRUE(f->ComboBoxHfifo->isVisibleTo(s)); // "stypes" starts with '4'
        f->ComboBoxBaud->setCurrentIndex(BAUD_115200);
        f->ComboBoxFlow->setCurrentIndex(FLOW_RTSCTS);
        // With RTS/CTS flow the reset box is disabled but keeps its tick. The record below leaves
        // that field as cfg_new_profile set it, so the written value must be the stored one.
        EXPECT_FALSE(f->CheckBoxReset->isEnabled());
        EXPECT_TRUE(f->CheckBoxReset->isChecked()); // kept while disabled
        s->ButtonOk->click();
    };
    int r = edit(full, [](TFormConfig& f) {
        f.FrameNetS1->LabeledEditDns->setText(QStringLiteral("8.8.4.4"));
        f.PageControl1->setCurrentWidget(f.TabSheetHosts);
        f.FrameHosts1->FrameListEdit1->ButtonNew->click();
        f.PageControl1->setCurrentWidget(f.TabSheetProfiles);
        f.FrameProfiles1->FrameListEdit1->ButtonNew->click();
        f.PageControl1->setCurrentWidget(f.TabSheetSerial);
        // After one profile was added, index 7 is the new profile. The record below stores its
        // key, 8, in com[2].
        f.FrameSerList1->combos[2]->setCurrentIndex(7); // the new profile on com3
        f.PageControl1->setCurrentWidget(f.TabSheetPrint);
        f.FramePrint1->CheckBoxStartLpr->setChecked(true);
        f.PageControl1->setCurrentWidget(f.TabSheetUsb);
        f.FrameUsb1->CheckBoxFile->setChecked(false);
        f.PageControl1->setCurrentWidget(f.TabSheetManage);
        f.FrameManage1->LabeledEditName->setText(QStringLiteral("二号机房"));
        f.ButtonOK->click();
    });
    ASSERT_EQ(r, 0);

    // The same changes made to the record directly.
    ConfigRecord want{};
    ASSERT_EQ(cfg_from_bytes(want, full), 0);
    want.network.dns = 0x08080404;
    // The new host and the new profile are built with numbers 4 and 8. The comparison holds only
    // if the editor gave them the same numbers.
    CfgHost h = cfg_new_host(4);
    gbk_copy(h.name, sizeof h.name, utf8_to_gbk("新主机"));
    gbk_copy(h.address, sizeof h.address, "10.9.9.9");
    want.hosts.hosts[want.hosts.count++] = h;
    CfgProfile p = cfg_new_profile(8);
    gbk_copy(p.name, sizeof p.name, utf8_to_gbk("新方案"));
    cfg_set_profile_mode(p, PM_RAW);
    p.m.relay.base_port = 7000;
    p.line.baud = BAUD_115200;
    p.line.flow = FLOW_RTSCTS;
    want.profiles.profiles[want.profiles.count++] = p;
    want.application.com[2] = 8;
    want.printer.lpr_on = 1;
    want.usbserv.enabled = 0;
    // Zeroed first, so every byte of the field after the new name is zero whatever gbk_copy
    // writes. The byte comparison sees the whole field.
    std::memset(want.management.name, 0, sizeof want.management.name);
    gbk_copy(want.management.name, sizeof want.management.name, utf8_to_gbk("二号机房"));
    EXPECT_EQ(read_bytes(file), cfg_to_bytes(want));
    EXPECT_TRUE(boxes.empty());
}

// A parity of -1 is refused with "无效选择". "缺省" copies the defaults passed in, including their FIFO,
// so after wait 50 and two stop bits the line comes back with FIFO_8, even though the FIFO list is
// hidden. A second run with OK alone leaves FIFO_14 as it was.
TEST(SerialDialog, ChecksDefaultsAndHiddenFifo) {
    gui_app();
    std::vector<QString> shown;
    msg_box_set_answerer([&](const QString& text, const QString&) {
        shown.push_back(text);
        return QMessageBox::Ok;
    });
    TFormSerial d;
    CfgSerialLine line = cfg_default_serial_line();
    line.fifo = FIFO_14;
    line.wait_ms = 20;
    CfgSerialLine defaults = cfg_default_serial_line();
    // The runner stands in for the modal loop: it drives the dialog and returns the dialog's
    // result as the loop's answer.
    run_dialog_set_runner([&](QDialog*) {
        TFrameSerial* f = d.FrameSerial1;
        EXPECT_FALSE(f->ComboBoxHfifo->isVisibleTo(&d));
        f->ComboBoxParity->setCurrentIndex(-1);
        d.ButtonOk->click();
        EXPECT_NE(d.result(), QDialog::Accepted);
        d.ButtonDefault->click();
        // The line's wait of 20 was replaced by the default's 0.
        EXPECT_EQ(f->LabeledEditWait->text(), QStringLiteral("0"));
        f->LabeledEditWait->setText(QStringLiteral("50"));
        f->ComboBoxStop->setCurrentIndex(STOP_2);
        d.ButtonOk->click();
        return d.result();
    });
    ASSERT_TRUE(d.edit(line, &defaults, false));
    EXPECT_EQ(line.fifo, FIFO_8); // the default copy's, with the rest of it
    // Without "缺省" a hidden FIFO list leaves the field as it was.
    line.fifo = FIFO_14;
    run_dialog_set_runner([&](QDialog*) {
        d.ButtonOk->click();
        return d.result();
    });
    ASSERT_TRUE(d.edit(line, &defaults, false));
    EXPECT_EQ(line.fifo, FIFO_14);
    // Both hooks are reset so they do not reach later tests.
    run_dialog_set_runner({});
    msg_box_set_answerer({});
    EXPECT_EQ(shown, std::vector<QString>{QStringLiteral("无效选择")});
    EXPECT_EQ(d.windowTitle(), QStringLiteral("串口参数"));
    EXPECT_EQ(line.stop_bits, STOP_2);
    EXPECT_EQ(line.wait_ms, 50);
}

TEST(UdpDialogs, AddressAndPortsAreRequired) {
    gui_app();
    std::vector<QString> shown;
    msg_box_set_answerer([&](const QString& text, const QString&) {
        shown.push_back(text);
        return QMessageBox::Ok;
    });
    TFormUdpC c;
    CfgUdpMode m{};
    m.control_header = 1;
    m.ident = 7;
    run_dialog_set_runner([&](QDialog*) {
        c.ButtonOk->click();
        c.LabeledEditAddress->setText(QStringLiteral("10.0.0.9"));
        c.ButtonOk->click();
        c.LabeledEditPort->setText(QStringLiteral("6001"));
        c.ButtonOk->click();
        return c.result();
    });
    ASSERT_TRUE(c.edit(m));
    EXPECT_EQ(m.peer_ip, 0x0A000009u);
    EXPECT_EQ(m.peer_port, 6001);
    EXPECT_EQ(m.control_header, 1); // not shown, kept
    EXPECT_EQ(m.ident, 7);
    TFormUdpS s;
    run_dialog_set_runner([&](QDialog*) {
        s.LabeledEditBPort->setText(QStringLiteral("x"));
        s.ButtonOk->click();
        return s.result();
    });
    EXPECT_FALSE(s.edit(m));
    run_dialog_set_runner({});
    msg_box_set_answerer({});
    EXPECT_EQ(shown, (std::vector<QString>{QStringLiteral("无效地址"), QStringLiteral("无效端口号"),
                                           QStringLiteral("'x' is not a valid integer value")}));
}
