#include "uif/widgets.h"

#include <QAction>
#include <QDialog>
#include <QPushButton>

namespace {

DialogRunner& runner() {
    static DialogRunner r;
    return r;
}

} // namespace

QString hint_tip(const QString& hint) {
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
    return QVariant::fromValue(reinterpret_cast<quintptr>(d));
}

device* device_from(const QVariant& data) {
    return reinterpret_cast<device*>(data.value<quintptr>());
}

int run_dialog(QDialog* dialog) {
    return runner() ? runner()(dialog) : dialog->exec();
}

void run_dialog_set_runner(DialogRunner r) {
    runner() = std::move(r);
}
