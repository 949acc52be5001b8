#pragma once
// The main window: menus and tool bar over the device tree and its pages, the operation log
// below, the status strip at the bottom.

#include <QList>
#include <QMainWindow>
#include <QRect>

class QAction;
class QSplitter;
class QTabWidget;
class QToolButton;
class QWidget;
class TFrameLog;
class TFrameStatus;
class TFrameSyslog;
class TFrameInfo;
class TFrameControl;
class TFrameTree;
class TFormScanDev;
class TFormScanLocal;
class TFormConfig;

class TFormMain : public QMainWindow {
    Q_OBJECT
  public:
    explicit TFormMain(QWidget* parent = nullptr);
    ~TFormMain() override;

    QSplitter* SplitterMain = nullptr; // upper area / lower area
    QSplitter* SplitterUp = nullptr;   // tree / pages
    QTabWidget* PageControlUp = nullptr;
    QWidget* TabSheetInfo = nullptr;     // "基本信息"
    QWidget* TabSheetMaintain = nullptr; // "维护"
    QWidget* TabSheetMonitor = nullptr;  // "监控"
    QTabWidget* PageControlDown = nullptr;
    QWidget* TabSheetLog = nullptr;    // "操作记录"
    QWidget* TabSheetSyslog = nullptr; // "日志服务"
    TFrameLog* FrameLog = nullptr;
    TFrameSyslog* FrameSyslog = nullptr;
    TFrameTree* FrameTree = nullptr;
    TFrameStatus* FrameStatus = nullptr;
    TFrameInfo* FrameInfo = nullptr;
    TFrameControl* FrameControl = nullptr; // the page "监控"
    TFormScanDev* FormScanDev = nullptr;
    TFormScanLocal* FormScanLocal = nullptr;
    QToolButton* ToolButton21Add = nullptr;
    QAction* ActionOption = nullptr;
    QAction* ActionQuick = nullptr;
    QAction* ActionHelp = nullptr;
    QAction* ActionAbout = nullptr;
    QAction* ActionQuit = nullptr;     // "退出", Ctrl+Q
    QAction* ActionEditCfg = nullptr;  // "编辑参数文件..."
    TFormConfig* FormConfig = nullptr; // the configuration editor of the whole run

    // The device list file of the console.
    static QString deviceListPath();
    // Where a window of rectangle `window` (its content, without frame) opens: as given when
    // its title bar (`title` pixels above the content) can be grabbed on one of `screens`, else
    // pulled onto the nearest one.
    static QRect placeOnScreen(const QRect& window, int title, const QList<QRect>& screens);
    // The height of the frame's title bar, 0 where windows have no frame.
    static int titleBarHeight();
    // The about box text.
    static QString aboutText();

    void ActionAboutExecute();
    void ActionOptionExecute();
    // Edits a saved configuration file without a device.
    void ActionEditCfgExecute();
    int editConfigFile(const QString& file); // EditConfigFile's result
    // Opens a help document by name; failures go to the log.
    static void openDocument(const QString& file);

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void FormShow();  // first show: log, geometry, start-up work
    void FormClose(); // store geometry, save files
    bool shown_ = false;
    bool closed_ = false;
};

extern TFormMain* FormMain;
