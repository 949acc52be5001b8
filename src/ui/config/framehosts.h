#pragma once
// The page "主机定义" with its host list, and the host dialog.

#include "pconf/config.h"

#include <QDialog>
#include <QWidget>

struct CfgKeys;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QGroupBox;
class TFrameListEdit;

// Edits one host ("主机定义").
class TFormHost : public QDialog {
    Q_OBJECT
  public:
    explicit TFormHost(QWidget* parent = nullptr);
    // The list frame's edit operation; a new or duplicated host takes the next key of `keys`.
    bool edit(int mode, CfgHost& host, CfgKeys& keys);

    void ButtonOkClick();
    void ButtonDefaultClick();
    void RadioGroupProtocolClick();
    int protocol() const; // 0 telnet, 1 ssh1

    QLineEdit* LabeledEditName = nullptr;
    QLineEdit* LabeledEditAddress = nullptr;
    QLineEdit* LabeledEditPort = nullptr;
    QComboBox* ComboBoxEmul = nullptr;
    QLineEdit* LabeledEditUname = nullptr;
    QLineEdit* LabeledEditPwd = nullptr;
    QCheckBox* CheckBoxBin = nullptr;
    QGroupBox* RadioGroupProtocol = nullptr;
    QRadioButton* RadioTelnet = nullptr;
    QRadioButton* RadioSsh = nullptr;
    QLineEdit* LabeledEditKeepalive = nullptr;
    QPushButton* ButtonOk = nullptr;
    QPushButton* ButtonCancel = nullptr;
    QPushButton* ButtonDefault = nullptr;

  private:
    void fill(const CfgHost& h);
    bool read(CfgHost& h);
    void setProtocol(int protocol);
};

class TFrameHosts : public QWidget {
    Q_OBJECT
  public:
    TFrameHosts(CfgKeys& keys, QWidget* parent = nullptr);
    void load(const ConfigRecord& rec);
    void store(ConfigRecord& rec) const;

    QLabel* StaticText1 = nullptr; // the note in teal
    TFrameListEdit* FrameListEdit1 = nullptr;
    TFormHost* FormHost = nullptr;

  private:
    CfgKeys& keys_;
};
