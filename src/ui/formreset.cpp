#include "ui/formreset.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

TFormReset::TFormReset(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormReset"));
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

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
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->addWidget(text);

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
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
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
    layout->addWidget(box);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    setFixedWidth(380);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TFormReset::setMac(const std::uint8_t mac[6]) {
    std::memcpy(mac_, mac, 6);
}

QString TFormReset::addressText() const {
    return CheckBoxChange->isChecked() ? EditIP->text().trimmed() : QString();
}

QString TFormReset::maskText() const {
    return CheckBoxChange->isChecked() ? EditMask->text().trimmed() : QString();
}
