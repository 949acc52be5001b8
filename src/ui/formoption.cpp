/*
 * Builds the transfer options dialog and keeps its explanatory labels in step with the
 * passive-mode box and the port field. FormShow loads both controls from the global settings.
 * Every change to either control, and the default button, goes through refresh, which asks
 * option_texts for the side, port-label and fix texts. OK hands the raw choices to option_store
 * and closes the dialog only when no error comes back.
 */
#include "ui/formoption.h"

#include "app/maintain.h"
#include "app/settings.h"
#include "ui/config/formkit.h"
#include "ui/msgbox.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TFormOption::TFormOption(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormOption"));
    setWindowTitle(QStringLiteral("选项"));

    GroupBoxFileTran = new QGroupBox(QStringLiteral(" 传输文件时的TCP端口控制 "), this);
    GroupBoxFileTran->setObjectName(QStringLiteral("GroupBoxFileTran"));
    CheckBoxPasv = new QCheckBox(QStringLiteral("PASV模式"), GroupBoxFileTran);
    CheckBoxPasv->setObjectName(QStringLiteral("CheckBoxPasv"));
    CheckBoxPasv->setLayoutDirection(Qt::RightToLeft); // caption to the left of the box
    form_hint(CheckBoxPasv, QStringLiteral("选中后，设备为服务端，管理程序为客户端。否则相反。"));
    LabelSide = new QLabel(GroupBoxFileTran);
    LabelSide->setObjectName(QStringLiteral("LabelSide"));
    LabeledEditPortNum = new QLineEdit(GroupBoxFileTran);
    LabeledEditPortNum->setObjectName(QStringLiteral("LabeledEditPortNum"));
    form_hint(LabeledEditPortNum, QStringLiteral("0：任意。非0：固定使用该端口号。"));
    LabelPortNum = new QLabel(GroupBoxFileTran);
    LabelPortNum->setObjectName(QStringLiteral("LabelPortNum"));
    LabelPortNum->setBuddy(LabeledEditPortNum);
    LabelFix = new QLabel(GroupBoxFileTran);
    LabelFix->setObjectName(QStringLiteral("LabelFix"));

    auto* grid = new QGridLayout(GroupBoxFileTran);
    grid->addWidget(CheckBoxPasv, 0, 0, Qt::AlignLeft | Qt::AlignAbsolute);
    grid->addWidget(LabelSide, 1, 0, 1, 2);
    grid->addWidget(LabelPortNum, 2, 0);
    grid->addWidget(LabeledEditPortNum, 3, 0);
    grid->addWidget(LabelFix, 3, 1);

    // form_buttons returns the OK, cancel and default buttons already placed in one row layout,
    // which is reused below as the dialog's button row.
    FormButtons b = form_buttons(this, QStringLiteral("改为缺省值"));
    ButtonOk = b.ok;
    ButtonCancel = b.cancel;
    ButtonDefault = b.def;
    form_hint(ButtonOk, QStringLiteral("确定修改并退出"));
    form_hint(ButtonCancel, QStringLiteral("取消修改并退出"));
    // "缺省" first, as the row reads left to right.
    b.row->removeWidget(ButtonDefault);
    b.row->insertWidget(0, ButtonDefault);

    auto* column = new QVBoxLayout(this);
    column->addWidget(GroupBoxFileTran);
    column->addLayout(b.row);
    // layout() is the column just installed on the dialog; a fixed size makes the dialog follow
    // its contents, so longer texts set by refresh resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    connect(CheckBoxPasv, &QCheckBox::toggled, this, &TFormOption::CheckBoxPasvClick);
    connect(LabeledEditPortNum, &QLineEdit::textChanged, this,
            &TFormOption::LabeledEditPortNumChange);
    connect(ButtonDefault, &QPushButton::clicked, this, &TFormOption::ButtonDefaultClick);
    connect(ButtonOk, &QPushButton::clicked, this, &TFormOption::ButtonOkClick);
}

void TFormOption::FormShow() {
    const settings& s = *g_settings;
    {
        // Signals are blocked so loading the settings does not run refresh before LabelFix is
        // cleared below.
        const QSignalBlocker block1(CheckBoxPasv);
        const QSignalBlocker block2(LabeledEditPortNum);
        CheckBoxPasv->setChecked(s.passive);
        LabeledEditPortNum->setText(QString::number(s.fixedport));
    }
    // LabelFix's text is fed back into option_texts on each refresh, so clearing it here keeps an
    // earlier opening's text from carrying over.
    LabelFix->clear();
    refresh();
}

void TFormOption::refresh() {
    // t.fix is both input and output: the label's current text goes in, and whatever option_texts
    // leaves there is shown.
    OptionTexts t;
    t.fix = LabelFix->text().toStdString();
    option_texts(CheckBoxPasv->isChecked(), LabeledEditPortNum->text().toStdString(), t);
    LabelSide->setText(QString::fromStdString(t.side));
    LabelPortNum->setText(QString::fromStdString(t.port_label));
    LabelFix->setText(QString::fromStdString(t.fix));
}

void TFormOption::CheckBoxPasvClick() {
    refresh();
}

void TFormOption::LabeledEditPortNumChange() {
    refresh();
}

void TFormOption::ButtonDefaultClick() {
    // setChecked and setText only signal when the value changes, so refresh is called explicitly
    // for the case where both already held the defaults.
    CheckBoxPasv->setChecked(true);
    LabeledEditPortNum->setText(QStringLiteral("220"));
    refresh();
}

void TFormOption::ButtonOkClick() {
    // option_store checks the raw field text against the global settings; a non-empty error keeps
    // the dialog open with focus on the port field.
    const std::string error = option_store(*g_settings, CheckBoxPasv->isChecked(),
                                           LabeledEditPortNum->text().toStdString());
    if (!error.empty()) {
        LabeledEditPortNum->setFocus();
        msg_box(this, QString::fromStdString(error), QStringLiteral("错误"));
        return;
    }
    accept();
}
