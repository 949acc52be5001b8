/*
 * Provides the host page of the configuration editor: a list of host records, each edited in a
 * modal host dialog. TFrameHosts hands the record's host array to the list-edit frame, which calls
 * TFormHost::edit on an entry and takes the list caption from the host name; store writes the
 * count back. TFormHost fills its controls from a copy of a host. OK validates the name, address,
 * emulation and numbers, and the copy replaces the host only when that succeeds.
 */
#include "ui/config/framehosts.h"

#include "app/strint.h"
#include "pconf/cfgedit.h"
#include "pconf/cfgtables.h"
#include "syswin/gbk.h"
#include "ui/config/formkit.h"
#include "ui/config/listedit.h"
#include "ui/msgbox.h"
#include "uif/widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TFormHost::TFormHost(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormHost"));
    setWindowTitle(QStringLiteral("主机定义"));
    FormRows rows(this);
    LabeledEditName = rows.edit(
        "LabeledEditName", QStringLiteral("名    称(&N)"), 32,
        QStringLiteral("任意中西文字符，它被使用在今后的参数设置和业务操作员的联机菜单中"));
    LabeledEditAddress =
        rows.edit("LabeledEditAddress", QStringLiteral("地    址(&A)"), 20,
                  QStringLiteral("UNIX主机的IP地址；如果已配置域名服务器，也可使用主机名"));
    LabeledEditPort = rows.edit(
        "LabeledEditPort", QStringLiteral("端 口 号(&P)"), 0,
        QStringLiteral("telnet服务端口号，标准是23；如果使用atelnetd绑定程序, 一般用5023"));
    ComboBoxEmul =
        rows.combo("ComboBoxEmul", QStringLiteral("仿真类型(&E)"), cfg_w_emulation(),
                   QStringLiteral("在telnet协商中，Vantor代表终端向主机报告的仿真类型。"));
    LabeledEditUname = rows.edit("LabeledEditUname", QStringLiteral("用 户 名(&U)"), 8,
                                 QStringLiteral("填入后，将使用该用户名进行自动登陆。可不填。"));
    LabeledEditPwd = rows.password("LabeledEditPwd", QStringLiteral("口    令(&P)"), 8,
                                   QStringLiteral("对应于用户名的口令"));
    CheckBoxBin = rows.check("CheckBoxBin", QStringLiteral("Binary方式"),
                             QStringLiteral("在telnet协商中，主动启动二进制方式。数据的透明度较"
                                            "好，但有的系统可能不支持。"));
    RadioGroupProtocol = new QGroupBox(QStringLiteral("连接协议&T"), this);
    RadioGroupProtocol->setObjectName(QStringLiteral("RadioGroupProtocol"));
    form_hint(RadioGroupProtocol, QStringLiteral("终端访问主机所采用的协议"));
    QStringList protocols = form_words(cfg_w_protocol());
    // The radio captions come from the protocol word list at the PROTO_TELNET and PROTO_SSH1
    // positions; QStringList::value gives an empty caption if the list is shorter.
    RadioTelnet = new QRadioButton(protocols.value(PROTO_TELNET), RadioGroupProtocol);
    RadioSsh = new QRadioButton(protocols.value(PROTO_SSH1), RadioGroupProtocol);
    auto* radios = new QHBoxLayout(RadioGroupProtocol);
    radios->addWidget(RadioTelnet);
    radios->addWidget(RadioSsh);
    rows.span(RadioGroupProtocol);
    LabeledEditKeepalive =
        rows.edit("LabeledEditKeepalive", QStringLiteral("保持活动(&K)"), 0,
                  QStringLiteral("终端输入空闲n秒后，自动插入空操作。0：关闭该功能。"));

    FormButtons b = form_buttons(this, QStringLiteral("把部分参数置为缺省值"));
    ButtonOk = b.ok;
    ButtonCancel = b.cancel;
    ButtonDefault = b.def;
    connect(ButtonOk, &QPushButton::clicked, this, &TFormHost::ButtonOkClick);
    connect(ButtonDefault, &QPushButton::clicked, this, &TFormHost::ButtonDefaultClick);
    connect(RadioTelnet, &QRadioButton::clicked, this, &TFormHost::RadioGroupProtocolClick);
    connect(RadioSsh, &QRadioButton::clicked, this, &TFormHost::RadioGroupProtocolClick);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(rows.grid());
    layout->addLayout(b.row);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

int TFormHost::protocol() const {
    // Anything but SSH being checked, including neither button, counts as Telnet.
    return RadioSsh->isChecked() ? PROTO_SSH1 : PROTO_TELNET;
}

void TFormHost::setProtocol(int p) {
    (p == PROTO_SSH1 ? RadioSsh : RadioTelnet)->setChecked(true);
    // Binary mode is offered only for Telnet, so the checkbox follows the protocol here and on
    // each radio click.
    CheckBoxBin->setEnabled(p == PROTO_TELNET);
}

void TFormHost::fill(const CfgHost& h) {
    form_set(LabeledEditName, h.name);
    form_set(LabeledEditAddress, h.address);
    LabeledEditPort->setText(QString::number(h.port));
    LabeledEditKeepalive->setText(QString::number(h.keepalive));
    form_set(LabeledEditUname, h.user);
    form_set(LabeledEditPwd, h.password);
    // An emulation index beyond the word list leaves the combo with no selection.
    ComboBoxEmul->setCurrentIndex(h.emulation < ComboBoxEmul->count() ? h.emulation : -1);
    CheckBoxBin->setChecked(h.binary != 0);
    setProtocol(h.protocol);
}

bool TFormHost::read(CfgHost& h) {
    CfgHost out = h;
    // Numbers are converted first, so a failure returns before anything changes; `h` is replaced
    // only at the end.
    if (!form_u16(LabeledEditPort, out.port) || !form_u16(LabeledEditKeepalive, out.keepalive))
        return false;
    form_get(LabeledEditName, out.name);
    form_get(LabeledEditAddress, out.address);
    form_get(LabeledEditUname, out.user);
    form_get(LabeledEditPwd, out.password);
    // No emulation selected is stored as 0.
    out.emulation = static_cast<std::uint8_t>(std::max(ComboBoxEmul->currentIndex(), 0));
    out.binary = CheckBoxBin->isChecked() ? 1 : 0;
    out.protocol = static_cast<std::uint8_t>(protocol());
    h = out;
    return true;
}

bool TFormHost::edit(int mode, CfgHost& host, CfgKeys& keys) {
    CfgHost h = mode == LE_NEW ? cfg_new_host(0) : host;
    fill(h);
    LabeledEditName->setFocus();
    if (run_dialog(this) != QDialog::Accepted) return false;
    // The numbers were checked by "确定".
    if (!read(h)) return false;
    // Any mode other than LE_MODIFY takes a new key from `keys`, so a modified host keeps the key
    // that terminal modes store for it.
    if (mode != LE_MODIFY) h.hkey = keys.next_host();
    host = h;
    return true;
}

void TFormHost::ButtonOkClick() {
    std::string name = LabeledEditName->text().toStdString();
    std::string address = LabeledEditAddress->text().toStdString();
    // The checks run in the order name, address, emulation; the first failure moves focus to that
    // control and keeps the dialog open.
    switch (cfg_host_check(name, address, ComboBoxEmul->currentIndex())) {
    case HOST_BAD_NAME:
        LabeledEditName->setFocus();
        msg_box(this, QStringLiteral("名称无效"), QStringLiteral("错误"));
        return;
    case HOST_BAD_ADDRESS:
        LabeledEditAddress->setFocus();
        msg_box(this, QStringLiteral("地址无效"), QStringLiteral("错误"));
        return;
    case HOST_NO_EMULATION:
        ComboBoxEmul->setFocus();
        msg_box(this, QStringLiteral("选择仿真类型"), QStringLiteral("错误"));
        return;
    case HOST_OK:
        break;
    }
    // A number that does not convert keeps the dialog open instead of losing the edit.
    CfgHost probe{};
    if (!read(probe)) return;
    accept();
}

void TFormHost::ButtonDefaultClick() {
    CfgHost d{};
    // Only protocol, port, emulation and binary mode are reset; name, address, login and
    // keep-alive stay as typed.
    cfg_host_defaults(d);
    setProtocol(d.protocol);
    LabeledEditPort->setText(QString::number(d.port));
    ComboBoxEmul->setCurrentIndex(d.emulation);
    CheckBoxBin->setChecked(d.binary != 0);
}

// Updates the binary checkbox first, then replaces the port with what cfg_host_port_for_protocol
// gives for the current number and protocol; a port that is not a strict integer is reported and
// left alone.
void TFormHost::RadioGroupProtocolClick() {
    int p = protocol();
    CheckBoxBin->setEnabled(p == PROTO_TELNET);
    StrictInt port = strict_int(LabeledEditPort->text().toStdString());
    if (!port.ok) {
        msg_box(this, QString::fromStdString(port.error), QStringLiteral("错误"));
        return;
    }
    LabeledEditPort->setText(QString::number(cfg_host_port_for_protocol(port.value, p)));
}

TFrameHosts::TFrameHosts(CfgKeys& keys, QWidget* parent) : QWidget(parent), keys_(keys) {
    setObjectName(QStringLiteral("FrameHosts1"));
    StaticText1 = new QLabel(QStringLiteral("仅当使用终端服务时，才需要配置本页内容"), this);
    StaticText1->setObjectName(QStringLiteral("StaticText1"));
    StaticText1->setStyleSheet(QStringLiteral("color: teal"));
    FrameListEdit1 = new TFrameListEdit(this);
    FrameListEdit1->Panel3->setText(QStringLiteral("主机列表"));
    // One host dialog is created with the frame and reused for every edit; keys_ refers to the
    // caller's keys, so they must outlive the frame.
    FormHost = new TFormHost(this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(StaticText1);
    layout->addWidget(FrameListEdit1, 1);
}

void TFrameHosts::load(const ConfigRecord& rec) {
    // The frame gets the host array with its capacity, element size and count, plus two callbacks:
    // one runs the host dialog on an entry, the other gives its caption from the name.
    FrameListEdit1->load(
        rec.hosts.hosts, CFG_MAX_HOSTS, sizeof(CfgHost), rec.hosts.count,
        [this](int mode, void* item) {
            return FormHost->edit(mode, *static_cast<CfgHost*>(item), keys_);
        },
        [](const void* item) { return list_caption(static_cast<const CfgHost*>(item)->name); });
}

void TFrameHosts::store(ConfigRecord& rec) const {
    // The frame writes its entries back into the array and returns how many there are.
    rec.hosts.count = FrameListEdit1->store(rec.hosts.hosts);
}
