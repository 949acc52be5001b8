#pragma once
// The page "方案定义" with its profile list, and the profile dialog.

#include "pconf/config.h"

#include <QDialog>
#include <QWidget>

struct CfgKeys;
class QComboBox;
class QLineEdit;
class QPushButton;
class TFormRR;
class TFormSerial;
class TFormTelnet;
class TFormUdpC;
class TFormUdpS;
class TFrameListEdit;

class TFormProfile : public QDialog {
    Q_OBJECT
  public:
    // `rec`: the editor's record, for the host list as last stored and the hardware.
    TFormProfile(const ConfigRecord& rec, QWidget* parent = nullptr);
    // The list frame's edit operation; a new or duplicated profile takes the next key.
    bool edit(int mode, CfgProfile& profile, CfgKeys& keys);

    void ComboBoxModeSelect();
    void ButtonModeClick();
    void ButtonSerialClick();
    void ButtonOkClick();

    CfgProfile Profile{}; // the copy being edited

    QLineEdit* LabeledEditName = nullptr;
    QComboBox* ComboBoxMode = nullptr;
    QPushButton* ButtonMode = nullptr;
    QPushButton* ButtonSerial = nullptr;
    QPushButton* ButtonOk = nullptr;
    QPushButton* ButtonCancel = nullptr;
    TFormTelnet* FormTelnet = nullptr;
    TFormRR* FormRR = nullptr;
    TFormUdpS* FormUdpS = nullptr;
    TFormUdpC* FormUdpC = nullptr;
    TFormSerial* FormSerial = nullptr;

  private:
    const ConfigRecord& rec_;
    int shown_mode_ = -1;
};

class TFrameProfiles : public QWidget {
    Q_OBJECT
  public:
    TFrameProfiles(const ConfigRecord& rec, CfgKeys& keys, QWidget* parent = nullptr);
    void load(const ConfigRecord& rec);
    void store(ConfigRecord& rec) const;

    TFrameListEdit* FrameListEdit1 = nullptr;
    TFormProfile* FormProfile = nullptr;

  private:
    CfgKeys& keys_;
};
