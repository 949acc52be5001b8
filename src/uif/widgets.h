#pragma once
// Pieces every page and dialog of the console shares: actions with hints, the device an item
// stands for, and the modal run of a dialog.

#include <QString>
#include <QVariant>

#include <functional>

struct device;
class QPushButton;
class QWidget;
class QAction;
class QDialog;
class QObject;
class QRect;
class QSize;

// A hint is "tool tip|status-strip help"; without a bar the one text serves both.
QString hint_tip(const QString& hint);
QString hint_help(const QString& hint);

// A named action with its caption and hint (no hint: neither tip is set).
QAction* make_action(QObject* parent, const char* name, const QString& caption,
                     const QString& hint = {});
// A push button named `name` whose hint follows the same rule as an action's.
QPushButton* make_button(QWidget* parent, const char* name, const QString& caption,
                         const QString& hint);

// The item data role holding the device a tree node or a grid row stands for; a group node
// or an empty row holds none.
constexpr int DeviceRole = Qt::UserRole;
QVariant device_data(device* d);
device* device_from(const QVariant& data); // nullptr when the item holds none

// The height of a window frame's title bar, 0 where windows have no frame.
int window_title_height();
// Where a dialog of content size `wanted` opens: centred on `parent` (its window's content;
// an invalid rectangle: the screen's centre), never larger than `screen` (the available area,
// title bar included) and inside it.
QRect dialog_rect(const QRect& parent, const QSize& wanted, const QRect& screen, int title);
// Before a dialog is shown modally: a close button and no minimise/maximise, sized to its
// content and its title, and centred on its parent's window.
void fit_dialog(QDialog* dialog);

// Runs `dialog` modally and returns its result. Every modal dialog of the pages runs through
// here, so tests can play the user.
int run_dialog(QDialog* dialog);
// It is fitted (fit_dialog) before it runs, also under a test's runner.
// Tests: run dialogs with `runner` instead of showing them; an empty function shows them again.
using DialogRunner = std::function<int(QDialog*)>;
void run_dialog_set_runner(DialogRunner runner);
