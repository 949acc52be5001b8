/*
 * Edits one serial-port profile in a dialog and lists all profiles on a page. TFormProfile keeps a
 * working copy in Profile: edit fills it, the mode combo resets its mode parameters, the mode and
 * serial buttons hand parts of it to sub-dialogs, and only an accepted dialog copies it back to
 * the caller. TFrameProfiles gives the profile array to TFrameListEdit with two callbacks, one
 * opening the dialog and one giving an item's caption, and stores back the count the list returns.
 */
#include "ui/config/frameprofiles.h"

#include "app/log.h"
#include "pconf/cfgedit.h"
#include "pconf/cfgprofile.h"
#include "pconf/cfgtables.h"
#include "ui/config/formkit.h"
#include "ui/config/formmodes.h"
#include "ui/config/frameserial.h"
#include "ui/config/listedit.h"
#include "ui/msgbox.h"
#include "uif/widgets.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TFormProfile::TFormProfile(const ConfigRecord& rec, QWidget* parent) : QDialog(parent), rec_(rec) {
    setObjectName(QStringLiteral("FormProfile"));
    setWindowTitle(QStringLiteral("方案定义"));
    FormRows rows(this);
    LabeledEditName = rows.edit("LabeledEditName", QStringLiteral("名    称(&N)"), 12,
                                QStringLiteral("任意字符串，仅用于配置"));
    ComboBoxMode = rows.combo("ComboBoxMode", QStringLiteral("服务模式(&S)"), cfg_w_mode(),
                              QStringLiteral("串口的几种工作方式"));
    ButtonMode = form_button(this, "ButtonMode", QStringLiteral("模式参数(&M)..."),
                             QStringLiteral("该服务模式下具体的工作参数"));
    ButtonSerial = form_button(this, "ButtonSerial", QStringLiteral("串口参数(&P)..."),
                               QStringLiteral("串口通讯参数"));
    rows.span(ButtonMode);
    rows.span(ButtonSerial);
    connect(ComboBoxMode, &QComboBox::activated, this, &TFormProfile::ComboBoxModeSelect);
    connect(ButtonMode, &QPushButton::clicked, this, &TFormProfile::ButtonModeClick);
    connect(ButtonSerial, &QPushButton::clicked, this, &TFormProfile::ButtonSerialClick);
    FormButtons b = form_buttons(this);
    ButtonOk = b.ok;
    ButtonCancel = b.cancel;
    connect(ButtonOk, &QPushButton::clicked, this, &TFormProfile::ButtonOkClick);

    // Each sub-dialog is created once and reused for every profile and every click.
    FormTelnet = new TFormTelnet(this);
    FormRR = new TFormRR(this);
    FormUdpS = new TFormUdpS(this);
    FormUdpC = new TFormUdpC(this);
    FormSerial = new TFormSerial(this);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(rows.grid());
    layout->addLayout(b.row);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

bool TFormProfile::edit(int mode, CfgProfile& profile, CfgKeys& keys) {
    // A new profile starts from cfg_new_profile(0); modify and duplicate start from the profile
    // passed in.
    Profile = mode == LE_NEW ? cfg_new_profile(0) : profile;
    form_set(LabeledEditName, Profile.name);
    // A mode past the end of the list is shown as no selection, index -1.
    shown_mode_ = Profile.mode < ComboBoxMode->count() ? Profile.mode : -1;
    ComboBoxMode->setCurrentIndex(shown_mode_);
    ButtonMode->setEnabled(shown_mode_ != PM_CONSOLE);
    LabeledEditName->setFocus();
    // On cancel the caller's profile is untouched, which drops any mode or serial changes made to
    // the copy meanwhile.
    if (run_dialog(this) != QDialog::Accepted) return false;
    form_get(LabeledEditName, Profile.name);
    // Runs only after acceptance, so a cancelled new or duplicated profile takes no key.
    if (mode != LE_MODIFY) Profile.pkey = keys.next_profile();
    profile = Profile;
    return true;
}

void TFormProfile::ComboBoxModeSelect() {
    int index = ComboBoxMode->currentIndex();
    log_msg(LOG_DEBUG, "SEL: index=%d, new=%d", shown_mode_, index);
    // activated also fires when the shown entry is picked again; returning then keeps that mode's
    // parameters from being reset.
    if (index == shown_mode_ || index < 0) return;
    shown_mode_ = index;
    ButtonMode->setEnabled(index != PM_CONSOLE);
    // The old mode's parameters are dropped with it.
    cfg_set_profile_mode(Profile, static_cast<std::uint8_t>(index));
}

void TFormProfile::ButtonModeClick() {
    // The sub-dialog edits a copy, so a cancelled sub-dialog leaves Profile.m as it was.
    CfgProfileMode m = Profile.m;
    bool ok = false;
    switch (ComboBoxMode->currentIndex()) {
    case PM_TERMINAL:
        // The terminal parameters are edited against the host list in rec_.
        ok = FormTelnet->edit(m.terminal, rec_.hosts);
        break;
    case PM_RTELNET:
        // RTELNET and RAW share one relay dialog and one parameter field; only the title differs.
        ok = FormRR->edit(m.relay, QStringLiteral("模式参数：RTELNET"));
        break;
    case PM_RAW:
        ok = FormRR->edit(m.relay, QStringLiteral("模式参数：RAW"));
        break;
    case PM_UDPSVR:
        ok = FormUdpS->edit(m.udp);
        break;
    case PM_UDPCLT:
        ok = FormUdpC->edit(m.udp);
        break;
    // Console mode, no selection and any unlisted mode end here without opening a dialog.
    default:
        msg_box(this, QStringLiteral("error"), QStringLiteral("错误"));
        return;
    }
    if (ok) Profile.m = m;
}

void TFormProfile::ButtonSerialClick() {
    CfgSerialLine defaults = cfg_default_serial_line();
    // The serial dialog writes Profile.line only when it is accepted, so the result can be
    // ignored. The FIFO choice appears only when cfg_has_receive_fifo says the hardware has one.
    FormSerial->edit(Profile.line, &defaults, cfg_has_receive_fifo(rec_));
}

void TFormProfile::ButtonOkClick() {
    // A missing name is reported before a bad mode; each case focuses the field and leaves the
    // dialog open.
    switch (
        cfg_profile_check(LabeledEditName->text().toStdString(), ComboBoxMode->currentIndex())) {
    case PROFILE_NO_NAME:
        LabeledEditName->setFocus();
        msg_box(this, QStringLiteral("名称不能为空"), QStringLiteral("错误"));
        return;
    case PROFILE_NO_MODE:
        ComboBoxMode->setFocus();
        msg_box(this, QStringLiteral("选择有效的模式"), QStringLiteral("错误"));
        return;
    case PROFILE_OK:
        break;
    }
    accept();
}

TFrameProfiles::TFrameProfiles(const ConfigRecord& rec, CfgKeys& keys, QWidget* parent)
    : QWidget(parent), keys_(keys) {
    setObjectName(QStringLiteral("FrameProfiles1"));
    FrameListEdit1 = new TFrameListEdit(this);
    FrameListEdit1->Panel3->setText(QStringLiteral("方案列表"));
    // One dialog serves every edit the list performs.
    FormProfile = new TFormProfile(rec, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FrameListEdit1);
}

void TFrameProfiles::load(const ConfigRecord& rec) {
    // The list works on raw memory: the array, its capacity, the element size and the current
    // count, so both callbacks cast the item pointer back to CfgProfile.
    FrameListEdit1->load(
        rec.profiles.profiles, CFG_MAX_PROFILES, sizeof(CfgProfile), rec.profiles.count,
        [this](int mode, void* item) {
            return FormProfile->edit(mode, *static_cast<CfgProfile*>(item), keys_);
        },
        [](const void* item) { return list_caption(static_cast<const CfgProfile*>(item)->name); });
}

void TFrameProfiles::store(ConfigRecord& rec) const {
    // The list writes its items into the array and returns how many it wrote.
    rec.profiles.count = FrameListEdit1->store(rec.profiles.profiles);
}
