#pragma once
// The maintenance page: the login and options used for maintenance, the seven operations on
// the selected devices (decided in app/maintain), and the start/stop control of the
// device-initiated file transfer service. Every field writes its setting as it changes.

#include <QWidget>

#include <functional>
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
struct MaintainFields;

// The device-initiated file service as the page drives it.
class MaintainService {
  public:
    virtual ~MaintainService() = default;
    // Starts listening on `port`; on success sets the workstation's address text, else the
    // reason. The service is off after a failure.
    virtual bool start(int port, std::string& addresses, std::string& error) = 0;
    virtual void stop() = 0;
    virtual bool running() const = 0;
    // The files a device asks for: read by the service at request time (UTF-8 paths).
    virtual void setFields(const std::string& codefile, const std::string& datafile,
                           const std::string& datadir) = 0;
};

class TFrameMaintain : public QWidget {
    Q_OBJECT
  public:
    explicit TFrameMaintain(QWidget* parent = nullptr);
    ~TFrameMaintain() override;

    // The pieces the operations use; the main window sets them.
    TFrameTree* tree = nullptr;
    TFormConfig* editor = nullptr;
    // One modal transfer (kind: 0 configuration, 1 firmware); true when it completed.
    std::function<bool(device* d, bool download, int kind, const std::string& file)> transfer;
    // The service the bottom group starts and stops; the page owns it.
    void setService(MaintainService* service);
    MaintainService* service() const { return service_; }

    // The click handler of the seven operation buttons (their tag names the operation).
    void onMaintainButton(int tag);
    // What the operations read of the page.
    MaintainFields fields() const;
    void ButtonServiceClick();
    void stopService();
    void SpeedButton1Click(); // firmware file
    void SpeedButton2Click(); // configuration file
    void SpeedButton3Click(); // backup directory
    void Timer1Timer();
    // The port field's text into "serverport"; a text that is not a number is refused with
    // its message and the setting keeps its value.
    void LabeledEditPortChange();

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
    MaintainService* service_ = nullptr;
};
