// The monitor window.

#include "uif/fm_check.h"

#include "app/log.h"
#include "app/settings.h"
#include "proc/dev.h"
#include "syswin/gbk.h"
#include "syswin/sys.h"
#include "syswin/vassert.h"
#include "uif/fr_cprinter.h"
#include "uif/fr_cser.h"
#include "uif/fr_dlog.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

// The cascade position is shared by all monitor windows; the first window opens at the screen's
// top-left corner.
int TFormCheck::nextMonitorLeft = 0;
int TFormCheck::nextMonitorTop = 0;

// A device's fm_check holds its monitor window as an untyped pointer. A null device gives null.
TFormCheck* monitor_of(device* d) {
    return d ? static_cast<TFormCheck*>(d->fm_check) : nullptr;
}

TFrameConSer* serial_frame_of(device* d) {
    TFormCheck* w = monitor_of(d);
    return w ? w->FrameConSer1 : nullptr;
}

TFrameCPrinter* printer_frame_of(device* d) {
    TFormCheck* w = monitor_of(d);
    return w ? w->FrameCPrinter1 : nullptr;
}

TFrameDevLog* log_frame_of(device* d) {
    TFormCheck* w = monitor_of(d);
    return w ? w->FrameDevLog1 : nullptr;
}

TFormCheck::TFormCheck(QWidget* owner, device* d) : QDialog(owner), device_(d) {
    setObjectName(QStringLiteral("FormCheck"));
    setModal(false);
    setWindowFlag(Qt::WindowMinMaxButtonsHint);
    // The window size comes from the settings, so g_settings must be set before any monitor window
    // is made.
    const settings& s = *g_settings;

    // Cascade: this window takes the place prepared for it and prepares the next one's,
    // starting again from the edge where the next would not fit on the screen.
    move(nextMonitorLeft, nextMonitorTop);
    // Windows step 30 pixels right and down. The first is at (0, 0), the second at (30, 30).
    nextMonitorLeft += 30;
    nextMonitorTop += 30;
    resize(s.cwwidth, s.cwheight);
    const QScreen* screen = QGuiApplication::primaryScreen();
    // A fixed size stands in when there is no primary screen.
    const QSize area = screen ? screen->geometry().size() : QSize(1024, 768);
    // The check uses this window's size at the next position. For example, an 800-wide window with
    // the next left at 1150 on a 1920-wide screen needs 1950, so the next window starts again at
    // left 0.
    if (area.width() < width() + nextMonitorLeft) nextMonitorLeft = 0;
    if (area.height() < height() + nextMonitorTop) nextMonitorTop = 0;

    const std::string caption = gbk_to_utf8(deviceCaption(d, DM_NAME));
    setWindowTitle(QStringLiteral("监控: ") + QString::fromStdString(caption));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    FrameCPrinter1 = new TFrameCPrinter(PageControl1);
    FrameConSer1 = new TFrameConSer(PageControl1);
    FrameDevLog1 = new TFrameDevLog(PageControl1);
    // The tab pages are the frames themselves.
    TabSheetPrinter = FrameCPrinter1;
    TabSheetSerial = FrameConSer1;
    TabSheetLog = FrameDevLog1;
    PageControl1->addTab(TabSheetPrinter, QStringLiteral("打印机"));
    PageControl1->addTab(TabSheetSerial, QStringLiteral("串口"));
    PageControl1->addTab(TabSheetLog, QStringLiteral("日志"));
    column->addWidget(PageControl1, 1);

    auto* bottom = new QWidget(this);
    bottom->setObjectName(QStringLiteral("PanelBottom"));
    auto* buttons = new QHBoxLayout(bottom);
    ButtonSaveView = new QPushButton(QStringLiteral("保存视图"), bottom);
    ButtonSaveView->setObjectName(QStringLiteral("ButtonSaveView"));
    ButtonSaveView->setToolTip(QStringLiteral("保存窗口视图配置，以后打开窗口时都使用此设置"));
    ButtonClose = new QPushButton(QStringLiteral("退出"), bottom);
    ButtonClose->setObjectName(QStringLiteral("ButtonClose"));
    ButtonClose->setAutoDefault(false);
    ButtonSaveView->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(ButtonSaveView);
    buttons->addWidget(ButtonClose);
    column->addWidget(bottom);
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    auto* panel = new QLabel(StatusBar1);
    panel->setFixedWidth(50);
    StatusBar1->addWidget(panel);
    column->addWidget(StatusBar1);

    FrameCPrinter1->owner = d;
    FrameConSer1->setOwner(d);
    FrameDevLog1->owner = d;
    // The log page is made current because it is never hidden, unlike the printer and serial pages
    // below.
    PageControl1->setCurrentWidget(TabSheetLog);
    const std::string ip = ip_to_text(d->dev.ip);
    // A port count of zero or less hides that page.
    if (d->dev.aserial <= 0) {
        PageControl1->setTabVisible(PageControl1->indexOf(TabSheetSerial), false);
        log_msg(LOG_DEBUG, "%s has no serial port, table hide", ip.c_str());
    }
    if (d->dev.parallel <= 0) {
        PageControl1->setTabVisible(PageControl1->indexOf(TabSheetPrinter), false);
        log_msg(LOG_DEBUG, "%s has no printer port, table hide", ip.c_str());
    }

    connect(ButtonClose, &QPushButton::clicked, this, &TFormCheck::ButtonCloseClick);
    connect(ButtonSaveView, &QPushButton::clicked, this, &TFormCheck::ButtonSaveViewClick);
}

TFormCheck::~TFormCheck() {
    // Freed with its owner window while the device is still there: no report stream stays.
    if (device_ && device_->fm_check == this) {
        // Only a window that is still the device's stops the serial frame and clears the device's
        // pointer. The device_ check and the comparison skip both after ButtonCloseClick or
        // deviceGone.
        FrameConSer1->stopIfRunning();
        device_->fm_check = nullptr;
    }
}

bool TFormCheck::pageShown(QWidget* page) const {
    return PageControl1->isTabVisible(PageControl1->indexOf(page));
}

void TFormCheck::ButtonCloseClick() {
    // The assertion text refers to a frame's owner, but the check is on device_.
    VASSERT_MSG(device_ && device_->fm_check == this, "FrameConSer1->owner->fm_check==this",
                "uif/fm_check");
    // Clearing the pointer first means the later destructor skips its stop-and-clear, and the next
    // openMonitor builds a new window. close() still stops the serial reports through closeEvent.
    device_->fm_check = nullptr;
    close();
    // Freed once control is back in the event loop, not inside the click handler.
    deleteLater();
}

void TFormCheck::reject() {
    // Escape on a window that is still the device's frees it as "退出" does; otherwise it falls back
    // to the plain reject.
    if (device_ && device_->fm_check == this) {
        ButtonCloseClick();
    } else {
        QDialog::reject();
    }
}

void TFormCheck::closeEvent(QCloseEvent* event) {
    FormClose();
    // Only hidden: the window stays the device's. (QDialog's own handler would reject, which
    // is "退出" here.)
    event->accept();
}

void TFormCheck::FormClose() {
    FrameConSer1->stopIfRunning();
}

void TFormCheck::ButtonSaveViewClick() {
    settings& s = *g_settings;
    s.cwwidth = width();
    s.cwheight = height();
    // The frame saves its own view settings.
    FrameConSer1->saveView();
}

void TFormCheck::deviceGone(device* d) {
    TFormCheck* w = monitor_of(d);
    if (!w) return;
    // The stop request leaves before the device's channels close.
    w->FrameConSer1->stopIfRunning();
    // The frames let go of the device so that nothing in the window reaches it after the record
    // goes.
    w->FrameCPrinter1->owner = nullptr;
    w->FrameConSer1->dropOwner();
    w->FrameDevLog1->owner = nullptr;
    // Clearing device_ makes the destructor skip its stop-and-clear, which has already run here.
    w->device_ = nullptr;
    d->fm_check = nullptr;
    // Hidden at once, freed later, since this may run from inside the window's own event handling.
    w->hide();
    w->deleteLater();
}

void openMonitor(device* d, QWidget* owner) {
    // Without a MAC the port counts are unknown, so no window opens; only a warning is logged.
    if (!mac_present(d->dev.mac)) {
        log_msg(LOG_WARNING, "设备%s的硬件信息未知，请先刷新设备信息",
                ip_to_text(d->dev.ip).c_str());
        return;
    }
    TFormCheck* w = monitor_of(d);
    // An existing window is reused, which keeps to one window per device.
    if (!w) {
        w = new TFormCheck(owner, d);
        d->fm_check = w;
    }
    // Showing, raising and activating brings back a window that was hidden by its close box or
    // lies behind others.
    w->show();
    w->raise();
    w->activateWindow();
}
