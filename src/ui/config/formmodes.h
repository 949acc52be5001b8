#pragma once
// The mode dialogs of a profile: Terminal, Rtelnet / Raw, UDP server and UDP client. Each
// works on a copy of the mode parameters and hands it back only when confirmed.

#include "pconf/config.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;

class TFormTelnet : public QDialog {
    Q_OBJECT
  public:
    explicit TFormTelnet(QWidget* parent = nullptr);
    // `hosts`: the host list as last stored by the editor.
    bool edit(CfgTerminalMode& mode, const CfgHosts& hosts);

    void SpeedButtonAddClick();
    void SpeedButtonDelClick();
    void SpeedButtonUpClick();
    void SpeedButtonDnClick();
    void ButtonOkClick();
    void ButtonDefaultClick();
    void refreshButtons();

    QListWidget* ListBoxAval = nullptr;
    QListWidget* ListBoxUse = nullptr;
    QToolButton* SpeedButtonAdd = nullptr;
    QToolButton* SpeedButtonDel = nullptr;
    QToolButton* SpeedButtonUp = nullptr;
    QToolButton* SpeedButtonDn = nullptr;
    QLineEdit* LabeledEditCut = nullptr;
    QCheckBox* CheckBoxDsrCut = nullptr;
    QGroupBox* GroupBoxSwitch = nullptr; // "切换主机"
    QLineEdit* LabeledEditSwitch1 = nullptr;
    QLineEdit* LabeledEditSwitch2 = nullptr;
    QComboBox* ComboBoxTerm = nullptr;
    QLineEdit* LabeledEditLine = nullptr;
    QLineEdit* LabeledEditCol = nullptr;
    QCheckBox* CheckBoxRetMenu = nullptr;
    QLineEdit* LabeledEditLbport = nullptr;
    QPushButton* ButtonOk = nullptr;
    QPushButton* ButtonCancel = nullptr;
    QPushButton* ButtonDefault = nullptr;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void keyFieldChanged(QLineEdit* field, std::size_t limit);
    void addUsed(int host);
    void renumber();
    bool read(CfgTerminalMode& t);
    const CfgHosts* hosts_ = nullptr;
    std::vector<int> used_; // positions in the host list, in screen order
};

// "Rtelnet" and "Raw"; the caption says which.
class TFormRR : public QDialog {
    Q_OBJECT
  public:
    explicit TFormRR(QWidget* parent = nullptr);
    bool edit(CfgRelayMode& mode, const QString& caption);
    void ButtonOkClick();
    void ButtonDefaultClick();

    QLineEdit* LabeledEditBport = nullptr;
    QCheckBox* CheckBoxRob = nullptr;
    QLineEdit* LabeledEditKey = nullptr;
    QPushButton* ButtonOk = nullptr;
    QPushButton* ButtonCancel = nullptr;
    QPushButton* ButtonDefault = nullptr;
};

class TFormUdpS : public QDialog {
    Q_OBJECT
  public:
    explicit TFormUdpS(QWidget* parent = nullptr);
    bool edit(CfgUdpMode& mode);
    void ButtonOkClick();

    QLineEdit* LabeledEditBPort = nullptr;
    QPushButton* ButtonOk = nullptr;
    QPushButton* ButtonCancel = nullptr;
};

class TFormUdpC : public QDialog {
    Q_OBJECT
  public:
    explicit TFormUdpC(QWidget* parent = nullptr);
    bool edit(CfgUdpMode& mode);
    void ButtonOkClick();

    QLineEdit* LabeledEditAddress = nullptr;
    QLineEdit* LabeledEditPort = nullptr;
    QPushButton* ButtonOk = nullptr;
    QPushButton* ButtonCancel = nullptr;
};
