/*
 * Builds the main window: the device tree on the left, tabbed pages on the right, the log pages
 * and a status strip below, then menus, a toolbar and the dialogs that are reused for the whole
 * run. The maintenance page gets the tree, the parameter editor and a callback that runs transfers
 * through the transfer window. On the first show, FormShow restores the window rectangle and the
 * pane sizes from g_settings, pulls the window onto a visible screen with placeOnScreen, starts
 * the sockets and loads the device list. On close, FormClose stores them back once and saves the
 * device list and the settings. FormMain and the packet-count hook live exactly as long as the
 * window.
 */
#include "ui/formmain.h"
#include "ui/filetran.h"

#include "app/log.h"
#include "app/settings.h"
#include "syswin/home.h"
#include "syswin/sys.h"
#include "ui/config/formconfig.h"
#include "ui/formoption.h"
#include "ui/formscan.h"
#include "ui/helpdocs.h"
#include "ui/icons.h"
#include "ui/msgbox.h"
#include "uif/dinfo.h"
#include "uif/fr_control.h"
#include "uif/maintain.h"
#include "uif/status.h"
#include "uif/syslog.h"
#include "uif/tree.h"
#include "uif/ulog.h"
#include "uif/widgets.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cerrno>
#include <cstdio>
#include <cstring>

// Set at the start of the constructor and cleared by the destructor.
TFormMain* FormMain = nullptr;

namespace {

// Bare file names; help_document_path looks up their full path when a document is opened.
const QString QUICK_DOC = QStringLiteral("Vantor Manager快速入门.pdf");
const QString HELP_DOC = QStringLiteral("Vantor Manager参考手册.pdf");

} // namespace

TFormMain::TFormMain(QWidget* parent) : QMainWindow(parent) {
    FormMain = this;
    setObjectName(QStringLiteral("FormMain"));
    setWindowTitle(QStringLiteral("Vantor Manager"));

    // Lower area first: the log must exist before anything logs.
    SplitterMain = new QSplitter(Qt::Vertical, this);
    SplitterMain->setObjectName(QStringLiteral("SplitterMain"));
    SplitterMain->setChildrenCollapsible(false);
    SplitterUp = new QSplitter(Qt::Horizontal, SplitterMain);
    SplitterUp->setObjectName(QStringLiteral("SplitterUp"));
    SplitterUp->setChildrenCollapsible(false);
    PageControlDown = new QTabWidget(SplitterMain);
    PageControlDown->setObjectName(QStringLiteral("PageControlDown"));
    FrameLog = new TFrameLog(PageControlDown);
    // The log frame is itself the tab page, so TabSheetLog and FrameLog are the same widget; the
    // same holds for the syslog, information and monitor pages.
    TabSheetLog = FrameLog;
    PageControlDown->addTab(FrameLog, QStringLiteral("操作记录"));
    FrameSyslog = new TFrameSyslog(PageControlDown);
    TabSheetSyslog = FrameSyslog;
    PageControlDown->addTab(FrameSyslog, QStringLiteral("日志服务"));

    FrameTree = new TFrameTree(SplitterUp);
    PageControlUp = new QTabWidget(SplitterUp);
    PageControlUp->setObjectName(QStringLiteral("PageControlUp"));
    FrameInfo = new TFrameInfo(PageControlUp);
    TabSheetInfo = FrameInfo;
    PageControlUp->addTab(FrameInfo, QStringLiteral("基本信息"));
    // The maintenance page holds many groups: it scrolls in a small window instead of
    // forcing its size on the window and squeezing the tree and the grid.
    auto* maintainScroll = new QScrollArea(PageControlUp);
    maintainScroll->setObjectName(QStringLiteral("TabSheetMaintain"));
    maintainScroll->setWidgetResizable(true);
    maintainScroll->setFrameShape(QFrame::NoFrame);
    FrameMaintain = new TFrameMaintain(maintainScroll);
    maintainScroll->setWidget(FrameMaintain);
    TabSheetMaintain = maintainScroll;
    PageControlUp->addTab(maintainScroll, QStringLiteral("维护"));
    FrameControl = new TFrameControl(FrameTree, PageControlUp);
    TabSheetMonitor = FrameControl;
    PageControlUp->addTab(FrameControl, QStringLiteral("监控"));
    SplitterUp->addWidget(FrameTree);
    SplitterUp->addWidget(PageControlUp);
    // Extra width goes to the pages; the tree keeps its width.
    SplitterUp->setStretchFactor(1, 1);
    SplitterMain->addWidget(SplitterUp);
    SplitterMain->addWidget(PageControlDown);
    // A taller window gives the room to the tree and the grid, not to the log.
    SplitterMain->setStretchFactor(0, 1);
    SplitterMain->setStretchFactor(1, 0);
    // The status strip is a plain frame under the panes: a QStatusBar would hide it behind
    // every hint it shows.
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(SplitterMain, 1);
    FrameStatus = new TFrameStatus(central);
    column->addWidget(FrameStatus);
    setCentralWidget(central);
    // The hook reaches the strip through the global rather than through this, and does nothing
    // once that global is null; direction 0 counts as sent and any other value as received.
    sock_set_count_hook([](int count, int direction) {
        if (::FrameStatus) {
            ::FrameStatus->showPacketCount(static_cast<unsigned>(count),
                                           direction == 0 ? TFrameStatus::Send
                                                          : TFrameStatus::Receive);
        }
    });

    ActionOption = new QAction(QStringLiteral("选项"), this);
    ActionOption->setObjectName(QStringLiteral("ActionOption"));
    ActionOption->setStatusTip(QStringLiteral("文件传输选项"));
    connect(ActionOption, &QAction::triggered, this, &TFormMain::ActionOptionExecute);
    ActionQuick = new QAction(QStringLiteral("快速入门"), this);
    ActionQuick->setObjectName(QStringLiteral("ActionQuick"));
    ActionQuick->setStatusTip(QStringLiteral("打开《Vantor Manager快速入门》"));
    connect(ActionQuick, &QAction::triggered, this, [] { openDocument(QUICK_DOC); });
    ActionHelp = new QAction(QStringLiteral("参考手册"), this);
    ActionHelp->setObjectName(QStringLiteral("ActionHelp"));
    ActionHelp->setStatusTip(QStringLiteral("打开《Vantor Manager用户手册》"));
    connect(ActionHelp, &QAction::triggered, this, [] { openDocument(HELP_DOC); });
    ActionAbout = new QAction(QStringLiteral("关于"), this);
    ActionAbout->setObjectName(QStringLiteral("ActionAbout"));
    connect(ActionAbout, &QAction::triggered, this, &TFormMain::ActionAboutExecute);

    ActionQuit = make_action(this, "ActionQuit", QStringLiteral("退出"),
                             QStringLiteral("退出|保存设备清单和设置，退出程序"));
    ActionQuit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // QuitRole lets Qt move the entry into the application menu on macOS.
    ActionQuit->setMenuRole(QAction::QuitRole);
    // Quitting goes through close, so it runs closeEvent and FormClose just like the title bar's
    // close button.
    connect(ActionQuit, &QAction::triggered, this, &QWidget::close);

    FormConfig = new TFormConfig(this);
    // Built with the default command layer, before the maintenance callback below needs it.
    FormFileTran = new TFormFileTran(this);
    FormOption = new TFormOption(this);
    FrameMaintain->tree = FrameTree;
    FrameMaintain->editor = FormConfig;
    // The global is used inside the lambda; it maps a transfer that ends in TS_DONE to
    // TRANSFER_DONE, one the engine reports as declined to TRANSFER_DECLINED, and anything else to
    // TRANSFER_FAILED.
    FrameMaintain->transfer = [](device* d, bool download, int kind, const std::string& file) {
        FormFileTran->prepareTransfer(d, download, kind);
        if (FormFileTran->transfer(file)) return TRANSFER_DONE;
        return FormFileTran->engine().declined() ? TRANSFER_DECLINED : TRANSFER_FAILED;
    };
    ActionEditCfg = make_action(this, "ActionEditCfg", QStringLiteral("编辑参数文件..."),
                                QStringLiteral("|编辑保存在本机的参数文件"));
    connect(ActionEditCfg, &QAction::triggered, this, &TFormMain::ActionEditCfgExecute);

    TFrameTree* t = FrameTree;
    // Icon names follow the freedesktop icon naming specification.
    const std::pair<QAction*, const char*> icons[] = {
        {t->ActionLoad, "document-open"},  {t->ActionSaveAs, "document-save-as"},
        {t->ActionNewGrp, "folder-new"},   {t->ActionManual, "list-add"},
        {t->ActionSL, "edit-find"},        {t->ActionSN, "edit-find"},
        {t->ActionDelete1, "edit-delete"}, {ActionOption, "preferences-system"},
        {ActionQuick, "help-contents"},    {ActionHelp, "help-contents"},
        {ActionAbout, "help-about"},       {ActionQuit, "application-exit"}};
    for (const auto& [action, name] : icons) action->setIcon(theme_icon(name));
    QMenu* file = menuBar()->addMenu(QStringLiteral("文件(&F)"));
    file->addAction(t->ActionLoad);
    file->addAction(t->ActionSaveAs);
    file->addSeparator();
    file->addAction(ActionEditCfg);
    file->addAction(ActionOption);
    file->addSeparator();
    file->addAction(ActionQuit);
    QMenu* dev = menuBar()->addMenu(QStringLiteral("设备(&D)"));
    dev->addAction(t->ActionNewGrp);
    dev->addSeparator();
    dev->addAction(t->ActionManual);
    dev->addAction(t->ActionSL);
    dev->addAction(t->ActionSN);
    dev->addSeparator();
    dev->addAction(t->ActionDelete1);
    QMenu* view = menuBar()->addMenu(QStringLiteral("查看(&V)"));
    view->addActions({t->ActionIP, t->ActionMac, t->ActionName});
    QMenu* help = menuBar()->addMenu(QStringLiteral("帮助(&H)"));
    help->addActions({ActionQuick, ActionHelp, ActionAbout});

    QToolBar* bar = addToolBar(QStringLiteral("ToolBar1"));
    bar->setObjectName(QStringLiteral("ToolBar1"));
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->addAction(t->ActionNewGrp);
    // The add button repeats the way of adding chosen last; its arrow offers all three.
    ToolButton21Add = new QToolButton(bar);
    ToolButton21Add->setObjectName(QStringLiteral("ToolButton21Add"));
    ToolButton21Add->setPopupMode(QToolButton::MenuButtonPopup);
    ToolButton21Add->setToolButtonStyle(bar->toolButtonStyle());
    ToolButton21Add->setMenu(t->PopupMenuNew);
    ToolButton21Add->setDefaultAction(t->ActionManual);
    bar->addWidget(ToolButton21Add);
    bar->addAction(t->ActionDelete1);
    bar->addSeparator();
    bar->addAction(ActionOption);
    // Each choice made in the add menu becomes the button's default action, so a plain click
    // repeats it.
    connect(t, &TFrameTree::addActionChosen, ToolButton21Add, &QToolButton::setDefaultAction);
    connect(t, &TFrameTree::logWanted, this,
            [this] { PageControlDown->setCurrentWidget(TabSheetLog); });
    connect(t, &TFrameTree::selectionChanged, FrameInfo, &TFrameInfo::showDevices);
    // F5 refreshes whichever page is in front.
    FrameInfo->ActionUpdateAll->setShortcut(QKeySequence(Qt::Key_F5));
    // Adding the action to the main window makes F5 work whichever child has the focus.
    addAction(FrameInfo->ActionUpdateAll);

    // Dialogs are created once and reused for the whole run.
    FormScanDev = new TFormScanDev(this);
    FormScanLocal = new TFormScanLocal(this);
    // The tree opens the two scan dialogs through these pointers.
    t->FormScanDev = FormScanDev;
    t->FormScanLocal = FormScanLocal;
}

TFormMain::~TFormMain() {
    // The hook is removed first, so socket counts stop reaching a window that is going away.
    sock_set_count_hook(nullptr);
    FormMain = nullptr;
}

QString TFormMain::deviceListPath() {
    return QString::fromStdString(home_file("vantorm.dat").string());
}

QString TFormMain::aboutText() {
    // file_version is read as Latin-1; __DATE__ and __TIME__ give the time this file was compiled.
    return QStringLiteral("\n\rVantor Manager version ") + QString::fromLatin1(file_version()) +
           QStringLiteral("\nReleased at ") + QStringLiteral(__DATE__ " " __TIME__) +
           QStringLiteral("\n\r\n\rtechnical support:\n\r") +
           QStringLiteral("  Vantor Manager maintainers\n\r"
                          "  report problems with the console's version and the operation log\n\r"
                          "\n\rThis program is provided as is, without warranty of any kind.");
}

void TFormMain::ActionAboutExecute() {
    msg_box(this, aboutText(), QStringLiteral("关于"));
}

void TFormMain::ActionOptionExecute() {
    // The dialog is filled before it runs.
    FormOption->FormShow();
    run_dialog(FormOption);
}

void TFormMain::ActionEditCfgExecute() {
    QString file = QFileDialog::getOpenFileName(
        this, QStringLiteral("编辑参数文件"), QString(),
        QStringLiteral("Vantor configuration file (*.cfg);;all files (*)"));
    if (!file.isEmpty()) editConfigFile(file);
}

int TFormMain::editConfigFile(const QString& file) {
    // "下载" writes the file itself.
    const int rc = EditConfigFile(FormConfig, QFile::encodeName(file).toStdString(),
                                  QStringLiteral("参数文件: ") + file);
    if (rc == 0) FrameStatus->showMessage(QStringLiteral("已保存 ") + file);
    return rc;
}

void TFormMain::openDocument(const QString& file) {
    const QString path = help_document_path(file);
    if (path.isEmpty()) {
        log_msg(LOG_ERROR, "open file 《%s》 failed: %d", file.toUtf8().constData(), 2);
        msg_box(FormMain, QStringLiteral("找不到帮助文档《%1》。").arg(file),
                QStringLiteral("提示"));
        return;
    }
    // openUrl returns false when nothing on the desktop handles the file.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        // Nothing on this desktop opens the document.
        log_msg(LOG_ERROR, "pdf reader not installed");
        msg_box(FormMain, QStringLiteral("没有可以打开《%1》的程序，请安装PDF阅读器。").arg(path),
                QStringLiteral("提示"));
    }
}

void TFormMain::showEvent(QShowEvent* event) {
    // Before the window is mapped: the window manager gets the stored place at once.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
    QMainWindow::showEvent(event);
}

int TFormMain::titleBarHeight() {
    return window_title_height();
}

// For window (1900,100,800,600) with title 30 on a screen of (0,0,1920,1080): the strip
// (1900,70,800,30) shows only 20 pixels, fewer than the 64-pixel grip, so the window moves to x =
// max(0, min(1900, 1120)) = 1120 and keeps y = max(30, min(100, 480)) = 100.
QRect TFormMain::placeOnScreen(const QRect& window, int title, const QList<QRect>& screens) {
    if (screens.isEmpty()) return window;
    // The strip the window is dragged by: the title bar above the content, or the content's
    // top rows where there is none.
    const int band = qMax(title, 8);
    const QRect strip(window.x(), window.y() - title, window.width(), band);
    const int grip = qMin(64, window.width());
    for (const QRect& screen : screens) {
        const QRect seen = strip.intersected(screen);
        // The whole height of the strip must lie on one screen, together with at least the grip's
        // width of it; otherwise the window is moved.
        if (seen.width() >= grip && seen.height() == strip.height()) return window;
    }
    // The screen showing most of the window; when none shows any of it, the closest one.
    auto shown = [&](const QRect& screen) {
        const QRect r = window.intersected(screen);
        return static_cast<long long>(r.width()) * r.height();
    };
    auto distance = [&](const QRect& screen) {
        const QPoint c = window.center();
        const long long dx = qMax(0, qMax(screen.left() - c.x(), c.x() - screen.right()));
        const long long dy = qMax(0, qMax(screen.top() - c.y(), c.y() - screen.bottom()));
        return dx * dx + dy * dy;
    };
    const QRect* nearest = &screens.first();
    for (const QRect& screen : screens) {
        const long long a = shown(screen), b = shown(*nearest);
        // Any overlap wins over none; among screens with no overlap the one nearest the window's
        // centre wins, and ties keep the earlier screen.
        if (a > b || (a == 0 && b == 0 && distance(screen) < distance(*nearest))) {
            nearest = &screen;
        }
    }
    // Pulled onto the nearest screen, keeping its size; a window wider or taller than the
    // screen keeps its left and top edge on it.
    const QRect& a = *nearest;
    // qMax is applied last, so a window wider than the screen keeps its left edge on it: width
    // 2500 on a 1920-wide screen at 0 gives max(0, min(x, -580)) = 0.
    const int x = qMax(a.left(), qMin(window.x(), a.right() + 1 - window.width()));
    // The top bound adds the title height, so the title bar stays on the screen.
    const int y = qMax(a.top() + title, qMin(window.y(), a.bottom() + 1 - window.height()));
    return QRect(QPoint(x, y), window.size());
}

void TFormMain::FormShow() {
    log_msg(LOG_INFO, "Vantor Manager started.");
    const settings& s = *g_settings;
    // The stored rectangle is the window's content, without the frame the window manager adds:
    // what is stored is restored as it was, whatever the frame.
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        // availableGeometry leaves out panels and task bars.
        screens.append(screen->availableGeometry());
    }
    setGeometry(placeOnScreen(QRect(s.posx, s.posy, s.posw, s.posh), titleBarHeight(), screens));
    // The panes get their final sizes now, so that the stored heights are split exactly: the
    // upper area takes any later growth, and a guess here would creep from run to run.
    layout()->activate();
    centralWidget()->layout()->activate();
    // Before the window has a size the splitter reports 0, and the stored window height is used
    // instead.
    const int height = SplitterMain->height() > 0 ? SplitterMain->height() : s.posh;
    // The sizes are the panes' own, without the bar between them.
    SplitterMain->setSizes(
        {s.mainheight, qMax(1, height - SplitterMain->handleWidth() - s.mainheight)});
    const int width = SplitterUp->width() > 0 ? SplitterUp->width() : s.posw;
    // The tree gets its stored width and the pages get the rest, at least 1 pixel.
    SplitterUp->setSizes({s.treewidth, qMax(1, width - s.treewidth)});
    sock_startup();
    FrameSyslog->applySyslogState();
    FrameTree->loadDeviceList(deviceListPath());
    PageControlUp->setCurrentWidget(TabSheetInfo);
    // A stored index outside the tab range, such as -1, leaves the default page in front.
    if (s.lowerpage >= 0 && s.lowerpage < PageControlDown->count()) {
        PageControlDown->setCurrentIndex(s.lowerpage);
    }
}

void TFormMain::closeEvent(QCloseEvent* event) {
    FormClose();
    QMainWindow::closeEvent(event);
}

void TFormMain::FormClose() {
    // closed_ limits saving to one pass; without g_settings nothing is saved.
    if (closed_ || !g_settings) return;
    closed_ = true;
    FrameMaintain->stopService();
    settings& s = *g_settings;
    // A maximized or full-screen window stores the rectangle it comes back to.
    const QRect g = isMaximized() || isFullScreen() ? normalGeometry() : geometry();
    if (g.isValid()) {
        s.posx = g.x();
        s.posy = g.y();
        s.posw = g.width();
        s.posh = g.height();
    }
    // value(0, …) keeps the stored size if the splitter reports no panes.
    s.mainheight = SplitterMain->sizes().value(0, s.mainheight);
    s.treewidth = SplitterUp->sizes().value(0, s.treewidth);
    s.lowerpage = PageControlDown->currentIndex();
    FrameInfo->saveColumnWidths();
    FrameSyslog->storeSyslogColumnWidths();
    FrameTree->saveDeviceList(deviceListPath());
    // The path is copied before the call and errno is read right after it, so the message needs
    // nothing from s once the settings are released, and no later call can change errno first.
    const std::string path = s.path.string();
    if (!settings_save_and_release()) {
        const char* why = std::strerror(errno);
        log_msg(LOG_ERROR, "write %s failed: %s", path.c_str(), why);
        std::fprintf(stderr, "vantorm: write %s failed: %s\n", path.c_str(), why);
    }
}
