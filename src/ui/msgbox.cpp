#include "ui/msgbox.h"

#include <QAbstractButton>

namespace {
MsgBoxAnswerer& answerer() {
    static MsgBoxAnswerer a;
    return a;
}
} // namespace

void msg_box_set_answerer(MsgBoxAnswerer a) {
    answerer() = std::move(a);
}

namespace {

QMessageBox::StandardButton show_box(QWidget* parent, const QString& text, const QString& caption,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton safe) {
    if (answerer()) return answerer()(text, caption);
    QMessageBox::Icon icon = QMessageBox::Information;
    if (safe != QMessageBox::NoButton || caption == QStringLiteral("警告"))
        icon = QMessageBox::Warning;
    else if (caption == QStringLiteral("错误"))
        icon = QMessageBox::Critical;
    else if (caption == QStringLiteral("询问"))
        icon = QMessageBox::Question;
    QMessageBox box(icon, caption, text, buttons, parent);
    // The console speaks Chinese; Qt's own button texts are English without its translations.
    const std::pair<QMessageBox::StandardButton, const char16_t*> words[] = {
        {QMessageBox::Ok, u"确定"},
        {QMessageBox::Cancel, u"取消"},
        {QMessageBox::Yes, u"是"},
        {QMessageBox::No, u"否"},
    };
    for (const auto& [button, word] : words) {
        if (QAbstractButton* b = box.button(button)) b->setText(QString::fromUtf16(word));
    }
    if (safe != QMessageBox::NoButton) {
        box.setDefaultButton(safe);
        box.setEscapeButton(safe);
    }
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace

QMessageBox::StandardButton msg_box(QWidget* parent, const QString& text, const QString& caption,
                                    QMessageBox::StandardButtons buttons) {
    return show_box(parent, text, caption, buttons, QMessageBox::NoButton);
}

QMessageBox::StandardButton msg_box_destructive(QWidget* parent, const QString& text,
                                                const QString& caption,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton safe) {
    return show_box(parent, text, caption, buttons, safe);
}
