#pragma once
// The two one-field dialogs of the device tree: new group name and manual add address. Both
// are created once and keep the last text entered.

#include <QDialog>

class QLabel;
class QLineEdit;

// A label, one text field, "确定" (default) and "取消".
class TFormInput : public QDialog {
    Q_OBJECT
  public:
    TFormInput(QWidget* parent, const QString& label, const QString& initial);
    QString text() const;
    void setText(const QString& text);

    QLabel* Label = nullptr;
    QLineEdit* LabeledEdit1 = nullptr;
};

class TFormNewGrp : public TFormInput {
    Q_OBJECT
  public:
    explicit TFormNewGrp(QWidget* parent = nullptr);
};

class TFormAddDev : public TFormInput {
    Q_OBJECT
  public:
    explicit TFormAddDev(QWidget* parent = nullptr);
};
