#pragma once
// A monitor window: watches one device through three pages, printer, serial ports and the
// device's log. Non-modal; at most one per device (the device record's fm_check), freed with
// "退出" or when the device record goes, only hidden by the title bar's close box. Closing it
// in any way stops the serial reports.

#include <QDialog>

struct device;
class QPushButton;
class QStatusBar;
class QTabWidget;
class TFrameConSer;
class TFrameCPrinter;
class TFrameDevLog;

class TFormCheck : public QDialog {
    Q_OBJECT
  public:
    TFormCheck(QWidget* owner, device* d);
    ~TFormCheck() override;

    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheetPrinter = nullptr;
    QWidget* TabSheetSerial = nullptr;
    QWidget* TabSheetLog = nullptr;
    TFrameCPrinter* FrameCPrinter1 = nullptr;
    TFrameConSer* FrameConSer1 = nullptr;
    TFrameDevLog* FrameDevLog1 = nullptr;
    QPushButton* ButtonSaveView = nullptr;
    QPushButton* ButtonClose = nullptr;
    QStatusBar* StatusBar1 = nullptr;

    void ButtonCloseClick();
    void ButtonSaveViewClick();
    // Whether a page's tab is shown (false for a port the device does not have).
    bool pageShown(QWidget* page) const;

    // Where the next new window goes (shared by all monitor windows).
    static int nextMonitorLeft;
    static int nextMonitorTop;

    // The device record is going: stops the reports, lets go of the device and frees the window.
    static void deviceGone(device* d);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override; // Escape: as "退出"

  private:
    void FormClose();
    device* device_ = nullptr;
};

// Opens (or shows again) the monitor window of `d`, owned by `owner`. A device whose identity
// was never read gets no window (WARNING).
void openMonitor(device* d, QWidget* owner);
// `d`'s monitor window, or null.
TFormCheck* monitor_of(device* d);
