#pragma once
// The maintenance page: the login and options used for maintenance, the seven operations on
// the selected devices (decided in app/maintain), and the start/stop control of the
// device-initiated file transfer service. Every field writes its setting as it changes.

#include "app/maintain.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

struct device;
class QCheckBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QToolButton;
class TFrameTree;
class TFormConfig;
class FileService;

class TFrameMaintain : public QWidget {
    Q_OBJECT
  public:
    explicit TFrameMaintain(QWidget* parent = nullptr);
    ~TFrameMaintain() override;

    // The pieces the operations use; the main window sets them.
    TFrameTree* tree = nullptr;
    TFormConfig* editor = nullptr;
    // One modal transfer (kind: 0 configuration, 1 firmware) and how it ended.
    std::function<TransferEnd(device* d, bool download, int kind, const std::string& file)>
        transfer;
    // The device-initiated file service the bottom group starts and stops.
    FileService& service() { return *service_; }

    // The click handler of the seven operation buttons (their tag names the operation).
    void onMaintainButton(int tag);
    // What the operations read of the page.
    MaintainFields fields() const;
    void ButtonServiceClick();
    void stopService();
    // The button down and the address while the service runs.
    void showServiceState();
    void SpeedButton1Click(); // firmware file
    void SpeedButton2Click(); // configuration file
    void SpeedButton3Click(); // backup directory
    void Timer1Timer();
    // Who the file service serves: the devices of the tree, or anyone with "serveany".
    void refreshServiceAccess();
    // The port field's text into "serverport" when it is a port (1-65535). At the end of the
    // edit anything else is refused with its message and the field shows the setting again.
    void LabeledEditPortChange();
    void portEditFinished();

    QGroupBox* GroupBoxLogin = nullptr;  // "登陆"
    QGroupBox* GroupBoxError = nullptr;  // "错误处理"
    QGroupBox* GroupBoxDial = nullptr;   // "拨号配置", hidden
    QGroupBox* GroupBoxConfig = nullptr; // "参数配置"
    QGroupBox* GroupBoxCode = nullptr;   // "软件版本"
    QGroupBox* GroupBoxOper = nullptr;   // "操作"
    QGroupBox* GroupBoxService = nullptr;
    QLineEdit* LabeledEditUser = nullptr;
    QLineEdit* LabeledEditPassword = nullptr;
    QCheckBox* CheckBoxConfirm = nullptr;
    QCheckBox* CheckBoxCheckValid = nullptr;
    QCheckBox* CheckBoxAutoClose = nullptr;
    QCheckBox* CheckBoxServeAny = nullptr;
    QPushButton* ButtonModify = nullptr;
    QLineEdit* LabeledEditData = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QPushButton* ButtonDownData = nullptr;
    QLineEdit* LabeledEditUpdir = nullptr;
    QToolButton* SpeedButton3 = nullptr;
    QPushButton* ButtonUpData = nullptr;
    QLineEdit* LabeledEditFirmware = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QPushButton* ButtonDownCode = nullptr;
    QLabel* StaticTextTime = nullptr;
    QPushButton* ButtonTime = nullptr;
    QPushButton* ButtonReboot = nullptr;
    QLineEdit* LabeledEditPhone = nullptr;
    QLineEdit* LabeledEditDPort = nullptr;
    QPushButton* ButtonDial = nullptr;
    QLineEdit* LabeledEditPort = nullptr;
    QLabel* StaticText1 = nullptr;
    QPushButton* ButtonService = nullptr;
    QTimer* Timer1 = nullptr;

    // The choosers' boxes, run through run_dialog when a chooser is pressed.
    QFileDialog* OpenDialogData = nullptr;
    QFileDialog* OpenDialogCode = nullptr;
    QFileDialog* DirDialog = nullptr;

  private:
    void storeFields(); // every field's setting, and the service's copies
    std::unique_ptr<FileService> service_;
};
