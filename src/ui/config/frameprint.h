#pragma once
// The pages "打印服务" ([Printer]), "文件服务" ([Usbserv]) and "管理信息" ([Management]).

#include <QWidget>

struct ConfigRecord;
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

class TFramePrint : public QWidget {
    Q_OBJECT
  public:
    explicit TFramePrint(QWidget* parent = nullptr);
    void load(const ConfigRecord& rec);
    bool store(ConfigRecord& rec); // false when the port is not a number
    void ButtonDefaultClick();

    QCheckBox* CheckBoxEnable = nullptr;
    QLineEdit* LabeledEditPort = nullptr;
    QCheckBox* CheckBoxStartLpr = nullptr;
    QLineEdit* LabeledEditQname = nullptr;
    QCheckBox* CheckBoxQuery = nullptr;
    QCheckBox* CheckBoxFF = nullptr;
    QPushButton* ButtonDefault = nullptr;
};

class TFrameUsb : public QWidget {
    Q_OBJECT
  public:
    explicit TFrameUsb(QWidget* parent = nullptr);
    void load(const ConfigRecord& rec);
    void store(ConfigRecord& rec) const;

    QCheckBox* CheckBoxFile = nullptr;
    QGroupBox* RadioGroupAnony = nullptr;
    QButtonGroup* anonymous_ = nullptr; // one radio button per value word
};

class TFrameManage : public QWidget {
    Q_OBJECT
  public:
    explicit TFrameManage(QWidget* parent = nullptr);
    void load(const ConfigRecord& rec);
    bool store(ConfigRecord& rec); // false when the syslog port is not a number
    // Both passwords against their confirmations: the first mismatching confirmation field,
    // or null when both match.
    QLineEdit* mismatchedPassword() const;
    void ButtonIpClick();

    QLineEdit* LabeledEditName = nullptr;
    QLineEdit* LabeledEditPos = nullptr;
    QLineEdit* LabeledEditMHost = nullptr;
    QLineEdit* LabeledEditPwdr = nullptr;
    QLineEdit* LabeledEditPwdr1 = nullptr;
    QLineEdit* LabeledEditPwdu = nullptr;
    QLineEdit* LabeledEditPwdu1 = nullptr;
    QLineEdit* LabeledEditSlog = nullptr;
    QLineEdit* LabeledEditSlogPort = nullptr;
    QPushButton* ButtonIp = nullptr;
};
