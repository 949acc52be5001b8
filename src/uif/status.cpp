/*
 * Builds the status strip at the bottom of the window and keeps it current. An application-wide
 * event filter turns the hint of the control under the mouse into the help line, and a QStatusBar
 * shows short outcomes for MESSAGE_MS. Each datagram count sets one bit of a two-half lamp and
 * restarts that direction's 200 ms single-shot timer, whose timeout clears the bit again. The
 * global FrameStatus points at the strip, so that status_message and other code can reach it
 * without holding a pointer.
 */
#include "uif/status.h"

#include "syswin/sys.h"
#include "uif/widgets.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>

TFrameStatus* FrameStatus = nullptr;

namespace {

// Lamp pictures: left half lights red while sending, right half green while receiving.
const QPixmap& lampImage(int state) {
    // Four pictures are cached, indexed by state & 3: bit 2 lights the left half and bit 1 the
    // right half. Each is drawn on first use and reused after that, so state 3 shows both halves
    // lit.
    static QPixmap images[4];
    QPixmap& p = images[state & 3];
    if (p.isNull()) {
        p = QPixmap(16, 16);
        p.fill(Qt::transparent);
        QPainter g(&p);
        g.setRenderHint(QPainter::Antialiasing);
        g.setPen(QColor(80, 80, 80));
        g.setBrush(state & 2 ? QColor(230, 40, 40) : QColor(200, 200, 200));
        // Qt counts angles in sixteenths of a degree. A start of 90° with a span of 180° runs
        // counter-clockwise from the top, which gives the left half; the start of -90° below gives
        // the right half.
        g.drawPie(QRectF(1, 1, 14, 14), 90 * 16, 180 * 16);
        g.setBrush(state & 1 ? QColor(40, 190, 40) : QColor(200, 200, 200));
        g.drawPie(QRectF(1, 1, 14, 14), -90 * 16, 180 * 16);
    }
    return p;
}

QLabel* sunken(QWidget* parent, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    l->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    return l;
}

} // namespace

TFrameStatus::TFrameStatus(QWidget* parent) : QFrame(parent) {
    // The last strip constructed is the one that status_message and the other global callers
    // reach.
    FrameStatus = this;
    setObjectName(QStringLiteral("FrameStatus"));
    setFixedHeight(20);

    LabelHelp = sunken(this, QStringLiteral("Ready"));
    LabelHelp->setObjectName(QStringLiteral("LabelHelp"));
    LabelHelp->setStyleSheet(QStringLiteral("color: teal"));
    // The Ignored width keeps a long hint from widening the strip; the text is clipped instead.
    LabelHelp->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    PanelSel = new QLabel(QStringLiteral("设备选中...:"), this);
    PanelSel->setObjectName(QStringLiteral("PanelSel"));
    LabelProgress = sunken(this, QStringLiteral("0"));
    LabelProgress->setObjectName(QStringLiteral("LabelProgress"));
    LabelProgress->setMinimumWidth(60);

    ImageIcon = new QLabel(this);
    ImageIcon->setObjectName(QStringLiteral("ImageIcon"));
    ImageIcon->setToolTip(QStringLiteral("收发状态指示"));
    ImageIcon->setFixedSize(16, 16);
    // State 0 matches the initial lampState_, so the first setLamp(0) does nothing.
    ImageIcon->setPixmap(lampImage(0));

    auto* panelTx = new QLabel(QStringLiteral("发:"), this);
    panelTx->setObjectName(QStringLiteral("PanelTx"));
    LabelTx = sunken(this, QStringLiteral("0"));
    LabelTx->setObjectName(QStringLiteral("LabelTx"));
    LabelTx->setMinimumWidth(60);
    auto* panelRx = new QLabel(QStringLiteral("收:"), this);
    panelRx->setObjectName(QStringLiteral("PanelRx"));
    LabelRx = sunken(this, QStringLiteral("0"));
    LabelRx->setObjectName(QStringLiteral("LabelRx"));
    LabelRx->setMinimumWidth(60);

    // Its own area: the help line changes with every move of the mouse.
    StatusMessage = new QStatusBar(this);
    StatusMessage->setObjectName(QStringLiteral("StatusMessage"));
    StatusMessage->setSizeGripEnabled(false);
    StatusMessage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    StatusMessage->setContentsMargins(0, 0, 0, 0);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(4);
    layout->addWidget(LabelHelp, 3);
    layout->addWidget(StatusMessage, 2);
    layout->addWidget(PanelSel);
    layout->addWidget(LabelProgress);
    layout->addWidget(ImageIcon);
    layout->addWidget(panelTx);
    layout->addWidget(LabelTx);
    layout->addWidget(panelRx);
    layout->addWidget(LabelRx);

    PopupMenu1 = new QMenu(this);
    QAction* n1 = PopupMenu1->addAction(QStringLiteral("清除计数"));
    n1->setObjectName(QStringLiteral("N1"));
    connect(n1, &QAction::triggered, this, &TFrameStatus::N1Click);
    // Only the lamp and the counters offer the clear-counts menu, each opening it at its own
    // position.
    for (QWidget* w : {static_cast<QWidget*>(ImageIcon), static_cast<QWidget*>(panelTx),
                       static_cast<QWidget*>(LabelTx), static_cast<QWidget*>(panelRx),
                       static_cast<QWidget*>(LabelRx)}) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(w, &QWidget::customContextMenuRequested, this,
                [this, w](const QPoint& pos) { PopupMenu1->popup(w->mapToGlobal(pos)); });
    }

    TimerTx = new QTimer(this);
    TimerTx->setInterval(200);
    // Single-shot, and restarted by every datagram, so the timer fires only once the direction has
    // gone quiet.
    TimerTx->setSingleShot(true);
    connect(TimerTx, &QTimer::timeout, this, &TFrameStatus::TimerTxTimer);
    TimerRx = new QTimer(this);
    TimerRx->setInterval(200);
    TimerRx->setSingleShot(true);
    connect(TimerRx, &QTimer::timeout, this, &TFrameStatus::TimerRxTimer);

    // The help line follows the control under the mouse, application-wide.
    qApp->installEventFilter(this);
}

void TFrameStatus::showMessage(const QString& text) {
    // The text goes away after MESSAGE_MS (5000 ms) unless a newer message replaces it first.
    StatusMessage->showMessage(text, MESSAGE_MS);
}

void status_message(const QString& text) {
    if (FrameStatus) FrameStatus->showMessage(text);
}

TFrameStatus::~TFrameStatus() {
    // The global is cleared only while it still points here, so a strip created later stays
    // reachable.
    if (FrameStatus == this) FrameStatus = nullptr;
}

void TFrameStatus::setLamp(int state) {
    // An unchanged state skips the pixmap swap; this happens on most datagrams during a burst.
    if (state == lampState_) return;
    lampState_ = state;
    ImageIcon->setPixmap(lampImage(state));
}

void TFrameStatus::showPacketCount(unsigned count, Direction dir) {
    (dir == Send ? LabelTx : LabelRx)->setText(QString::number(count));
    // The bits are ORed, so the other direction stays lit. Starting from 0, a Send gives 2 (left
    // half); a Receive within 200 ms then gives 3.
    setLamp(lampState_ | (dir == Send ? 2 : 1));
    QTimer* t = dir == Send ? TimerTx : TimerRx;
    t->start(); // restarts: the bit stays until 200 ms after the last datagram
}

void TFrameStatus::TimerTxTimer() {
    TimerTx->stop();
    // Only this direction's bit is cleared: 3 & ~2 = 1, so the receive half stays lit.
    setLamp(lampState_ & ~2);
}

void TFrameStatus::TimerRxTimer() {
    TimerRx->stop();
    setLamp(lampState_ & ~1);
}

void TFrameStatus::showSelection(int mode, int number) {
    // Mode 0 saves the total used as the denominator of later mode 1 calls. For example, mode 0
    // with 11 and then mode 1 with 4 shows "4/11". Any other mode changes nothing.
    if (mode == 1) {
        PanelSel->setText(QStringLiteral("操作进度:"));
        LabelProgress->setText(QStringLiteral("%1/%2").arg(number).arg(selectionTotal_));
    } else if (mode == 0) {
        selectionTotal_ = number;
        PanelSel->setText(QStringLiteral("设备选中:"));
        LabelProgress->setText(QString::number(number));
    }
}

void TFrameStatus::showHint(const QString& hint) {
    LabelHelp->setText(hint_help(hint));
}

QString nearest_hint(const QWidget* w) {
    // The walk goes from the widget through its parents. Each widget's status tip is preferred
    // over its tooltip, and the walk stops after checking the top-level window.
    for (; w; w = w->parentWidget()) {
        if (!w->statusTip().isEmpty()) return w->statusTip();
        if (!w->toolTip().isEmpty()) return w->toolTip();
        if (w->isWindow()) break;
    }
    return {};
}

bool TFrameStatus::eventFilter(QObject* watched, QEvent* event) {
    // The help line is the hint of the control under the mouse, else of the nearest control
    // around it, else empty. Leaving a control for the one around it enters nothing new.
    if (event->type() == QEvent::Enter) {
        if (auto* w = qobject_cast<QWidget*>(watched)) showHint(nearest_hint(w));
    } else if (event->type() == QEvent::Leave) {
        if (auto* w = qobject_cast<QWidget*>(watched)) {
            // Leaving a child puts the pointer over its parent, which gets no new Enter, so the
            // parent's hint is shown here. Leaving a window clears the line.
            showHint(w->isWindow() ? QString() : nearest_hint(w->parentWidget()));
        }
    } else if (event->type() == QEvent::StatusTip) {
        // A menu entry under the mouse (sent on behalf of the menu bar or the menu's owner).
        const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
        // Empty tips keep the current line instead of blanking it.
        if (!tip.isEmpty()) showHint(tip);
    }
    // The base result does not consume the event, so every event still reaches its target.
    return QFrame::eventFilter(watched, event);
}

void TFrameStatus::N1Click() {
    // The socket layer reports the zeroed counters back through showPacketCount.
    sock_reset_counts();
}
