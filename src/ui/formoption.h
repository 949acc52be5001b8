#pragma once
// The transfer options dialog: who opens the data connection of a transfer and on which port.
// Every opening starts from the settings; "确定" stores them, "取消" and Escape store nothing.

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TFormOption : public QDialog {
    Q_OBJECT
  public:
    explicit TFormOption(QWidget* parent = nullptr);

    void FormShow();
    void CheckBoxPasvClick();
    void LabeledEditPortNumChange();
    void ButtonDefaultClick();
    void ButtonOkClick();

    QGroupBox* GroupBoxFileTran = nullptr;
    QCheckBox* CheckBoxPasv = nullptr;
    QLabel* LabelSide = nullptr;
    QLabel* LabelPortNum = nullptr; // the port field's label
    QLineEdit* LabeledEditPortNum = nullptr;
    QLabel* LabelFix = nullptr;
    QPushButton* ButtonDefault = nullptr;
    QPushButton* ButtonOk = nullptr;
    QPushButton* ButtonCancel = nullptr;

  private:
    void refresh();
};
