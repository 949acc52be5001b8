/*
 * Confirmation dialog for a factory reset of one device. The caller fills it through setDevice (or
 * setMac alone), shows it, and after acceptance reads mac(), addressText() and maskText(); the
 * last two are empty unless the change-IP box is ticked. Button1Click accepts only when
 * fieldsProblem finds nothing wrong. The exit button, Enter and Escape all reject.
 */
#include "ui/formreset.h"

#include "app/uirules.h"
#include "syswin/gbk.h"
#include "syswin/sys.h"
#include "ui/msgbox.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <cstring>

TFormReset::TFormReset(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormReset"));
    setModal(true);

    auto* box = new QGroupBox(QStringLiteral(" 说明 "), this);
    box->setObjectName(QStringLiteral("GroupBox1"));
    auto* text = new QLabel(
        QStringLiteral("清除所有参数，恢复到出厂状态。（root口令=305917，IP=192.168.1.11，你也可以"
                       "指定IP地址）。本操作仅对本地设备有效，对远程设备无效。你应该知道这种操作的"
                       "危险性，请谨慎使用！"),
        box);
    text->setObjectName(QStringLiteral("StaticText2"));
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color: teal"));
    auto* warning = new QLabel(box);
    warning->setObjectName(QStringLiteral("ImageWarning"));
    warning->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    warning->setAlignment(Qt::AlignTop);
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->addWidget(warning);
    boxLayout->addWidget(text, 1);

    CheckBoxChange = new QCheckBox(QStringLiteral("修改IP"), this);
    CheckBoxChange->setObjectName(QStringLiteral("CheckBoxChange"));
    EditIP = new QLineEdit(this);
    EditIP->setObjectName(QStringLiteral("EditIP"));
    EditMask = new QLineEdit(this);
    EditMask->setObjectName(QStringLiteral("EditMask"));
    Button1 = new QPushButton(QStringLiteral("复位"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2 = new QPushButton(QStringLiteral("退出"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setDefault(true); // the safe choice on Enter
    // Without autoDefault the reset button does not become the default when it gets focus, so
    // Enter keeps triggering the exit button.
    Button1->setAutoDefault(false);
    connect(Button1, &QPushButton::clicked, this, &TFormReset::Button1Click);
    // The address and the mask are only sent, and only editable, while "修改IP" is ticked.
    connect(CheckBoxChange, &QCheckBox::toggled, this, [this](bool on) {
        EditIP->setEnabled(on);
        EditMask->setEnabled(on);
    });
    // The toggled lambda runs only on a change, and the box starts unticked, so the fields are
    // disabled here to match.
    EditIP->setEnabled(false);
    EditMask->setEnabled(false);
    LabelDevice = new QLabel(this);
    LabelDevice->setObjectName(QStringLiteral("LabelDevice"));
    LabelDevice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

    auto* fields = new QGridLayout;
    fields->addWidget(CheckBoxChange, 0, 0, 1, 2);
    fields->addWidget(new QLabel(QStringLiteral("IP地址"), this), 1, 0);
    fields->addWidget(EditIP, 1, 1);
    fields->addWidget(new QLabel(QStringLiteral("子网掩码"), this), 2, 0);
    fields->addWidget(EditMask, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LabelDevice);
    layout->addWidget(box);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    setFixedWidth(380);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TFormReset::setMac(const std::uint8_t mac[6]) {
    // Exactly six bytes are copied, so the caller's array must hold at least that many.
    std::memcpy(mac_, mac, 6);
}

void TFormReset::setDevice(const dinfo& d) {
    setMac(d.mac);
    // The name is a fixed-size GBK byte array that need not end in a NUL, so strnlen bounds it to
    // the array size before conversion to UTF-8. An empty name shows the no-name placeholder.
    const QString name =
        QString::fromStdString(gbk_to_utf8(std::string(d.name, strnlen(d.name, sizeof d.name))));
    LabelDevice->setText(QStringLiteral("将要复位的设备: %1  IP %2  MAC %3")
                             .arg(name.isEmpty() ? QStringLiteral("(无名称)") : name,
                                  QString::fromStdString(ip_to_text(d.ip)),
                                  QString::fromStdString(mac_to_text(d.mac))));
}

QString TFormReset::fieldsProblem(QLineEdit** field) const {
    // With the box unticked nothing is sent, so there is nothing to check and field is left
    // untouched.
    if (!CheckBoxChange->isChecked()) return {};
    // The mask field is the default target and the IP cases below override it, so field is set
    // whenever a problem text is returned.
    if (field) *field = EditMask;
    // Both texts are trimmed and turned into Latin-1 byte strings for the C-style checker.
    const QByteArray ip = EditIP->text().trimmed().toLatin1();
    const QByteArray mask = EditMask->text().trimmed().toLatin1();
    switch (reset_fields_check(ip.constData(), mask.constData())) {
    case RF_BAD_IP:
        if (field) *field = EditIP;
        return QStringLiteral("无效IP");
    case RF_BAD_MASK:
        return QStringLiteral("无效子网掩码");
    // A network or broadcast address is still a well-formed IP, so the message names it separately
    // and focus goes to the IP field.
    case RF_NOT_HOST:
        if (field) *field = EditIP;
        return QStringLiteral("该IP地址是子网的网络地址或广播地址，不能分配给设备");
    case RF_OK:
        break;
    }
    return {};
}

void TFormReset::Button1Click() {
    QLineEdit* field = nullptr;
    const QString problem = fieldsProblem(&field);
    if (problem.isEmpty()) {
        accept();
        return;
    }
    msg_box(this, problem, QStringLiteral("错误"));
    // field is non-null here because fieldsProblem assigns it before returning any text; focus and
    // selection go to the offending edit so it can be retyped.
    field->setFocus();
    field->selectAll();
}

QString TFormReset::addressText() const {
    // Trimmed exactly as fieldsProblem trimmed it, so the text sent is the text that was checked.
    return CheckBoxChange->isChecked() ? EditIP->text().trimmed() : QString();
}

QString TFormReset::maskText() const {
    return CheckBoxChange->isChecked() ? EditMask->text().trimmed() : QString();
}
