/*
 * A small modal prompt with one labelled text field and OK and cancel buttons, plus two preset
 * variants: a new group name and a device address. The button box's accept and reject roles map
 * straight onto accept and reject, and the caller reads the entry through text() once the dialog
 * has closed.
 */
#include "ui/inputdlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TFormInput::TFormInput(QWidget* parent, const QString& label, const QString& initial)
    : QDialog(parent) {
    Label = new QLabel(label, this);
    LabeledEdit1 = new QLineEdit(initial, this);
    LabeledEdit1->setObjectName(QStringLiteral("LabeledEdit1"));
    LabeledEdit1->setMinimumWidth(180);
    // The buddy link sends the label's mnemonic, if its text has one, to the edit field.
    Label->setBuddy(LabeledEdit1);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ButtonOk"));
    // As the default button, OK is triggered by Enter pressed in the field.
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("ButtonCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* field = new QHBoxLayout;
    field->addWidget(Label);
    field->addWidget(LabeledEdit1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(field);
    layout->addWidget(buttons);
    setModal(true);
}

QString TFormInput::text() const {
    return LabeledEdit1->text();
}
void TFormInput::setText(const QString& text) {
    LabeledEdit1->setText(text);
}

TFormNewGrp::TFormNewGrp(QWidget* parent)
    : TFormInput(parent, QStringLiteral("新建组名称："), QStringLiteral("Group1")) {
    setObjectName(QStringLiteral("FormNewGrp"));
    setWindowTitle(QStringLiteral("创建设备组"));
}

TFormAddDev::TFormAddDev(QWidget* parent)
    : TFormInput(parent, QStringLiteral("设备IP地址   "), QStringLiteral("192.168.1.11")) {
    setObjectName(QStringLiteral("FormAddDev"));
}
