/*
 * Helpers shared by the console's pages and dialogs: they split a hint into tool tip and status
 * tip, build named actions and buttons, keep a device pointer inside an item's QVariant, and place
 * and run modal dialogs. run_dialog first calls fit_dialog, which sets the window flags, works out
 * a size and lets dialog_rect clamp the position to the screen. It then hands the dialog to the
 * process-wide runner when a test has set one, and otherwise calls exec().
 */
#include "uif/widgets.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

namespace {

// A function-local static, so it is built on first use and is the same object for run_dialog and
// run_dialog_set_runner.
DialogRunner& runner() {
    static DialogRunner r;
    return r;
}

} // namespace

QString hint_tip(const QString& hint) {
    // Only the first bar splits the hint: "a|b|c" gives the tip "a" and the help "b|c".
    const qsizetype bar = hint.indexOf(QLatin1Char('|'));
    return bar >= 0 ? hint.left(bar) : hint;
}

QString hint_help(const QString& hint) {
    const qsizetype bar = hint.indexOf(QLatin1Char('|'));
    return bar >= 0 ? hint.mid(bar + 1) : hint;
}

QAction* make_action(QObject* parent, const char* name, const QString& caption,
                     const QString& hint) {
    auto* a = new QAction(caption, parent);
    a->setObjectName(QString::fromLatin1(name));
    // An empty hint leaves both tips unset; a hint without a bar puts the same text in both.
    if (!hint.isEmpty()) {
        a->setToolTip(hint_tip(hint));
        a->setStatusTip(hint_help(hint));
    }
    return a;
}

QPushButton* make_button(QWidget* parent, const char* name, const QString& caption,
                         const QString& hint) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    if (!hint.isEmpty()) {
        b->setToolTip(hint_tip(hint));
        b->setStatusTip(hint_help(hint));
    }
    return b;
}

QVariant device_data(device* d) {
    // The pointer is stored as a plain quintptr, so QVariant needs no registered type for device.
    // An empty QVariant reads back as 0 in device_from, which gives nullptr.
    return QVariant::fromValue(reinterpret_cast<quintptr>(d));
}

device* device_from(const QVariant& data) {
    return reinterpret_cast<device*>(data.value<quintptr>());
}

int window_title_height() {
    // Platforms without a window manager draw no frame.
    const QString platform = QGuiApplication::platformName();
    if (platform == QStringLiteral("offscreen") || platform == QStringLiteral("minimal")) return 0;
    return QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
}

QRect dialog_rect(const QRect& parent, const QSize& wanted, const QRect& screen, int title) {
    // The content area the screen leaves below a title bar.
    const QRect room = screen.adjusted(0, title, 0, 0);
    // Example: a 1920x1080 screen with a 30 px title leaves room with a height of 1050, so a
    // wanted 800x2000 shrinks to 800x1050. Centred on a parent whose centre is at x=100, its left
    // edge lands near -300 and is moved to 0.
    QRect r(QPoint(0, 0), wanted.boundedTo(room.size()));
    r.moveCenter(parent.isValid() ? parent.center() : room.center());
    if (r.right() > room.right()) r.moveRight(room.right());
    if (r.bottom() > room.bottom()) r.moveBottom(room.bottom());
    if (r.left() < room.left()) r.moveLeft(room.left());
    if (r.top() < room.top()) r.moveTop(room.top());
    return r;
}

void fit_dialog(QDialog* dialog) {
    // A modal window offers closing at most: minimised, it would hide the whole application
    // behind it where no task bar brings it back.
    const Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                  Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    // setWindowFlags hides a shown widget, so it is called only when the flags differ.
    if (dialog->windowFlags() != flags) dialog->setWindowFlags(flags);

    QWidget* parent = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    const QScreen* screen = parent ? parent->screen() : dialog->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const int title = window_title_height();

    dialog->ensurePolished();
    if (QLayout* l = dialog->layout()) l->activate();
    QSize wanted = dialog->size();
    // A fixed-size dialog (minimum equals maximum) keeps the size it has.
    if (dialog->minimumSize() != dialog->maximumSize()) {
        // Its content, or the size it was given when that is larger; wide enough for its title.
        wanted = dialog->sizeHint().expandedTo(dialog->minimumSizeHint());
        if (dialog->testAttribute(Qt::WA_Resized)) wanted = wanted.expandedTo(dialog->size());
        const int caption = QFontMetrics(dialog->font()).horizontalAdvance(dialog->windowTitle());
        // Example: a caption 200 px wide with a 30 px title needs 200+4*30=320 px; without a title
        // bar the 16 px floor gives 264 px.
        wanted.setWidth(qMax(wanted.width(), caption + 4 * qMax(title, 16)));
        wanted = wanted.expandedTo(dialog->minimumSize()).boundedTo(dialog->maximumSize());
    }
    const QRect around = parent && parent->isVisible() ? parent->geometry() : QRect();
    const QRect r = dialog_rect(around, wanted, screen->availableGeometry(), title);
    dialog->setGeometry(r);
}

int run_dialog(QDialog* dialog) {
    fit_dialog(dialog);
    // An empty std::function tests false, so clearing the runner brings exec() back.
    return runner() ? runner()(dialog) : dialog->exec();
}

void run_dialog_set_runner(DialogRunner r) {
    runner() = std::move(r);
}
