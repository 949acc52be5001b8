/*
 * Builds three configuration pages, each laid out with FormRows, whose load copies one section of
 * a ConfigRecord into the widgets and whose store copies it back. The print page has a Raw group
 * and an LPR group plus query and form-feed options, and a default button that fills the widgets
 * from cfg_printer_defaults. The file-service page has an enable box and one radio button per
 * cfg_w_anonymous word, where the checked button's id is the stored value. The management page
 * holds names, two password pairs compared by mismatchedPassword, and the syslog server, which
 * ButtonIpClick points at this machine. Each store that returns bool converts its port last.
 */
#include "ui/config/frameprint.h"

#include "app/settings.h"
#include "pconf/cfgedit.h"
#include "pconf/cfgtables.h"
#include "syswin/ifaddr.h"
#include "syswin/sys.h"
#include "ui/config/formkit.h"
#include "ui/msgbox.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

// ---- print ----

TFramePrint::TFramePrint(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FramePrint1"));
    auto* raw = new QGroupBox(QStringLiteral(" Raw "), this);
    FormRows rawRows(raw);
    CheckBoxEnable = rawRows.check("CheckBoxEnable", QStringLiteral("开启服务"),
                                   QStringLiteral("基于TCP/IP端口的网络打印服务"));
    LabeledEditPort = rawRows.edit("LabeledEditPort", QStringLiteral("端口号(&P)"), 0);
    raw->setLayout(rawRows.grid());

    auto* lpr = new QGroupBox(QStringLiteral(" LPR "), this);
    FormRows lprRows(lpr);
    CheckBoxStartLpr = lprRows.check("CheckBoxStartLpr", QStringLiteral("开启服务"),
                                     QStringLiteral("基于LPR协议的Unix 远程打印"));
    LabeledEditQname = lprRows.edit("LabeledEditQname", QStringLiteral("队列名称(&Q)"), 16);
    lpr->setLayout(lprRows.grid());

    FormRows rows(this);
    // The two service groups each take a whole grid row, above the query and form-feed check
    // boxes.
    rows.span(raw);
    rows.span(lpr);
    CheckBoxQuery = rows.check("CheckBoxQuery", QStringLiteral("查询模式"));
    CheckBoxFF = rows.check("CheckBoxFF", QStringLiteral("追加换页"),
                            QStringLiteral("每项打印任务后追加换页符"));
    ButtonDefault = form_button(this, "ButtonDefault", QStringLiteral("缺省"));
    connect(ButtonDefault, &QPushButton::clicked, this, &TFramePrint::ButtonDefaultClick);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonDefault);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(rows.grid());
    layout->addLayout(buttons);
    layout->addStretch(1);
}

void TFramePrint::load(const ConfigRecord& rec) {
    const CfgPrinter& p = rec.printer;
    // Any nonzero flag shows as checked; store always writes back 1 or 0.
    CheckBoxEnable->setChecked(p.raw_on != 0);
    LabeledEditPort->setText(QString::number(p.raw_port));
    CheckBoxStartLpr->setChecked(p.lpr_on != 0);
    form_set(LabeledEditQname, p.queue);
    CheckBoxQuery->setChecked(p.query_mode != 0);
    CheckBoxFF->setChecked(p.form_feed != 0);
}

bool TFramePrint::store(ConfigRecord& rec) {
    CfgPrinter& p = rec.printer;
    p.raw_on = CheckBoxEnable->isChecked() ? 1 : 0;
    p.lpr_on = CheckBoxStartLpr->isChecked() ? 1 : 0;
    form_get(LabeledEditQname, p.queue);
    p.query_mode = CheckBoxQuery->isChecked() ? 1 : 0;
    p.form_feed = CheckBoxFF->isChecked() ? 1 : 0;
    // The port goes last, so when its conversion fails the flags and queue name are already in
    // rec.
    return form_u16(LabeledEditPort, p.raw_port);
}

void TFramePrint::ButtonDefaultClick() {
    // Starts from a zeroed printer record, but copies in the shown queue name and form-feed flag
    // first, so cfg_printer_defaults works on those values rather than zeros.
    CfgPrinter p{};
    form_get(LabeledEditQname, p.queue);
    p.form_feed = CheckBoxFF->isChecked() ? 1 : 0;
    cfg_printer_defaults(p);
    // Only the widgets change; rec.printer is untouched until store runs. CheckBoxFF is not
    // rewritten, so it keeps whatever state it had.
    CheckBoxEnable->setChecked(p.raw_on != 0);
    LabeledEditPort->setText(QString::number(p.raw_port));
    CheckBoxStartLpr->setChecked(p.lpr_on != 0);
    form_set(LabeledEditQname, p.queue);
    CheckBoxQuery->setChecked(p.query_mode != 0);
}

// ---- file service ----

TFrameUsb::TFrameUsb(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FrameUsb1"));
    FormRows rows(this);
    CheckBoxFile =
        rows.check("CheckBoxFile", QStringLiteral("启用"), QStringLiteral("启用或关闭ftp文件服务"));
    RadioGroupAnony = new QGroupBox(QStringLiteral("匿名访问"), this);
    RadioGroupAnony->setObjectName(QStringLiteral("RadioGroupAnony"));
    form_hint(RadioGroupAnony, QStringLiteral("禁止/允许anonymous访问，或者，仅允许来自\"主机定义"
                                              "列表\"中的主机"));
    // Button ids run from 0 in the order of the words, so a stored value of 2 checks the third
    // radio button.
    anonymous_ = new QButtonGroup(this);
    auto* radios = new QHBoxLayout(RadioGroupAnony);
    int id = 0;
    for (const QString& word : form_words(cfg_w_anonymous())) {
        auto* r = new QRadioButton(word, RadioGroupAnony);
        anonymous_->addButton(r, id++);
        radios->addWidget(r);
    }
    rows.span(RadioGroupAnony);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(rows.grid());
    layout->addStretch(1);
}

void TFrameUsb::load(const ConfigRecord& rec) {
    CheckBoxFile->setChecked(rec.usbserv.enabled != 0);
    // QButtonGroup::button gives null for an id with no button, so an out-of-range value changes
    // no radio and the previous choice stays checked.
    if (QAbstractButton* b = anonymous_->button(rec.usbserv.anonymous)) b->setChecked(true);
}

void TFrameUsb::store(ConfigRecord& rec) const {
    rec.usbserv.enabled = CheckBoxFile->isChecked() ? 1 : 0;
    // checkedId is -1 when no radio is checked; the record then keeps its old value instead of
    // taking -1.
    if (anonymous_->checkedId() >= 0)
        rec.usbserv.anonymous = static_cast<std::uint8_t>(anonymous_->checkedId());
}

// ---- management ----

TFrameManage::TFrameManage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FrameManage1"));
    // One hint text is shared by both confirmation fields.
    const QString again = QStringLiteral("输入相同的口令，以免输错");
    FormRows rows(this);
    LabeledEditName = rows.edit("LabeledEditName", QStringLiteral("名    称(&N)"), 20,
                                QStringLiteral("设备名称，以便于识别管理"));
    LabeledEditPos = rows.edit("LabeledEditPos", QStringLiteral("位    置(&P)"), 20,
                               QStringLiteral("设备所在场所，以便于识别管理"));
    LabeledEditMHost = rows.edit("LabeledEditMHost", QStringLiteral("管理主机(&H)"), 20,
                                 QStringLiteral("只允许该主机访问本设备的telnet服务，若不填，则任"
                                                "何主机都可以访问telnet服务。"));
    LabeledEditPwdr = rows.password("LabeledEditPwdr", QStringLiteral("root口令(&R)"), 8,
                                    QStringLiteral("只有root用户才能配置管理设备，建议加上口令保护"
                                                   "。用于telnet，串口的console模式和远程管理程序"
                                                   "。"));
    LabeledEditPwdr1 = rows.password("LabeledEditPwdr1", QStringLiteral("确认口令"), 8, again);
    LabeledEditPwdu = rows.password("LabeledEditPwdu", QStringLiteral("user口令(&U)"), 8,
                                    QStringLiteral("user用户用此口令登陆才能使用"));
    LabeledEditPwdu1 = rows.password("LabeledEditPwdu1", QStringLiteral("确认口令"), 8, again);
    LabeledEditSlog = rows.edit("LabeledEditSlog", QStringLiteral("日志服务器(&L)"), 20,
                                QStringLiteral("syslog服务的主机地址，设备将把某些事件上报到该服务"
                                               "器上。"));
    LabeledEditSlogPort = rows.edit("LabeledEditSlogPort", QStringLiteral("服务端口(&S)"), 0,
                                    QStringLiteral("syslog服务的端口号，标准为514"));
    ButtonIp = form_button(this, "ButtonIp", QStringLiteral("<- 本管理程序"),
                           QStringLiteral("让设备使用本管理程序提供的syslog服务"));
    connect(ButtonIp, &QPushButton::clicked, this, &TFrameManage::ButtonIpClick);
    // Column 2 lies right of the edits. Row 7 is the eighth edit row, the syslog server, when each
    // edit takes one row from row 0.
    rows.grid()->addWidget(ButtonIp, 7, 2);
    rows.grid()->setColumnMinimumWidth(1, 180);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(rows.grid());
    layout->addStretch(1);
}

void TFrameManage::load(const ConfigRecord& rec) {
    const CfgManagement& m = rec.management;
    form_set(LabeledEditName, m.name);
    form_set(LabeledEditPos, m.place);
    form_set(LabeledEditMHost, m.manager);
    // Each confirmation field gets the same stored password, so a freshly loaded page passes
    // mismatchedPassword until the user edits one side.
    form_set(LabeledEditPwdr, m.root_password);
    form_set(LabeledEditPwdr1, m.root_password);
    form_set(LabeledEditPwdu, m.user_password);
    form_set(LabeledEditPwdu1, m.user_password);
    form_set(LabeledEditSlog, m.syslog_server);
    LabeledEditSlogPort->setText(QString::number(m.syslog_port));
}

bool TFrameManage::store(ConfigRecord& rec) {
    CfgManagement& m = rec.management;
    form_get(LabeledEditName, m.name);
    form_get(LabeledEditPos, m.place);
    form_get(LabeledEditMHost, m.manager);
    // Only the first field of each password pair is written; the confirmations matter only to
    // mismatchedPassword.
    form_get(LabeledEditPwdr, m.root_password);
    form_get(LabeledEditPwdu, m.user_password);
    form_get(LabeledEditSlog, m.syslog_server);
    // The syslog port goes last, so a failed conversion leaves the text fields already stored.
    return form_u16(LabeledEditSlogPort, m.syslog_port);
}

QLineEdit* TFrameManage::mismatchedPassword() const {
    switch (cfg_password_check(
        LabeledEditPwdr->text().toStdString(), LabeledEditPwdr1->text().toStdString(),
        LabeledEditPwdu->text().toStdString(), LabeledEditPwdu1->text().toStdString())) {
    // The root pair is reported when cfg_password_check says the root pair differs, the user pair
    // likewise. The confirmation field is returned so the caller can focus it.
    case PWD_ROOT_MISMATCH:
        return LabeledEditPwdr1;
    case PWD_USER_MISMATCH:
        return LabeledEditPwdu1;
    case PWD_OK:
        break;
    }
    // Reached on PWD_OK, and also for any result outside the three cases.
    return nullptr;
}

void TFrameManage::ButtonIpClick() {
    // The interfaces' own addresses: on Linux the host name often resolves only to a loopback
    // alias, which a device cannot reach.
    std::vector<std::uint32_t> addresses = local_ipv4_addresses();
    // With no address found the server field keeps its text, but the port below is still replaced.
    if (addresses.empty())
        msg_box(this, QStringLiteral("gethostname() failed."), QStringLiteral("错误"));
    else
        LabeledEditSlog->setText(QString::fromStdString(ip_to_text(addresses.front())));
    // Uses the loaded settings' syslog port, or the default-constructed settings' port when
    // g_settings is null.
    int port = g_settings ? g_settings->syslogport : settings{}.syslogport;
    LabeledEditSlogPort->setText(QString::number(port));
}
