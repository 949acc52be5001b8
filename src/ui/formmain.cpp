#include "ui/formmain.h"

#include "app/log.h"
#include "app/settings.h"
#include "uif/ulog.h"

#include <QCloseEvent>
#include <QSplitter>
#include <QTabWidget>

#include <cerrno>
#include <cstdio>
#include <cstring>

TFormMain* FormMain = nullptr;

TFormMain::TFormMain(QWidget* parent) : QMainWindow(parent) {
    FormMain = this;
    setObjectName(QStringLiteral("FormMain"));
    setWindowTitle(QStringLiteral("Vantor Manager"));

    SplitterMain = new QSplitter(Qt::Vertical, this);
    SplitterMain->setObjectName(QStringLiteral("SplitterMain"));
    SplitterMain->setChildrenCollapsible(false);

    PageControlUp = new QTabWidget(SplitterMain);
    PageControlUp->setObjectName(QStringLiteral("PageControlUp"));

    PageControlDown = new QTabWidget(SplitterMain);
    PageControlDown->setObjectName(QStringLiteral("PageControlDown"));
    FrameLog = new TFrameLog(PageControlDown);
    PageControlDown->addTab(FrameLog, QStringLiteral("操作记录"));

    SplitterMain->addWidget(PageControlUp);
    SplitterMain->addWidget(PageControlDown);
    setCentralWidget(SplitterMain);
}

TFormMain::~TFormMain() { FormMain = nullptr; }

void TFormMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TFormMain::FormShow() {
    log_msg(LOG_INFO, "Vantor Manager started.");
    const settings& s = *g_settings;
    setGeometry(s.posx, s.posy, s.posw, s.posh);
    const int total = SplitterMain->height() > 0 ? SplitterMain->height() : s.posh;
    SplitterMain->setSizes({s.mainheight, qMax(1, total - s.mainheight)});
}

void TFormMain::closeEvent(QCloseEvent* event) {
    FormClose();
    QMainWindow::closeEvent(event);
}

void TFormMain::FormClose() {
    if (closed_ || !g_settings) return;
    closed_ = true;
    settings& s = *g_settings;
    const QRect g = geometry();
    s.posx = g.x();
    s.posy = g.y();
    s.posw = g.width();
    s.posh = g.height();
    s.mainheight = SplitterMain->sizes().value(0, s.mainheight);
    const std::string path = s.path.string();
    if (!settings_save_and_release()) {
        const char* why = std::strerror(errno);
        log_msg(LOG_ERROR, "write %s failed: %s", path.c_str(), why);
        std::fprintf(stderr, "vantorm: write %s failed: %s\n", path.c_str(), why);
    }
}
