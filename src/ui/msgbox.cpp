#include "ui/msgbox.h"

namespace {
MsgBoxAnswerer& answerer() {
    static MsgBoxAnswerer a;
    return a;
}
} // namespace

void msg_box_set_answerer(MsgBoxAnswerer a) {
    answerer() = std::move(a);
}

QMessageBox::StandardButton msg_box(QWidget* parent, const QString& text, const QString& caption,
                                    QMessageBox::StandardButtons buttons) {
    if (answerer()) return answerer()(text, caption);
    QMessageBox::Icon icon = QMessageBox::Information;
    if (caption == QStringLiteral("错误"))
        icon = QMessageBox::Critical;
    else if (caption == QStringLiteral("警告"))
        icon = QMessageBox::Warning;
    else if (caption == QStringLiteral("询问"))
        icon = QMessageBox::Question;
    QMessageBox box(icon, caption, text, buttons, parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
