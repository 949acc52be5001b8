/*
 * Routes every message box through one function, show_box, which first takes the one-shot detail
 * and note set by msg_box_next_detail and msg_box_next_note. It then either hands the text and
 * caption to a test answerer or builds a modal QMessageBox. The pending values live in
 * function-local statics, so a detail or note set before a call applies to whichever box comes
 * next, and that box clears it whether it is shown or answered. A shown box takes its icon from
 * the safe button and the caption, uses the desktop theme's picture when there is one, and gets
 * Chinese button texts.
 */
#include "ui/msgbox.h"

#include <QAbstractButton>
#include <QIcon>
#include <QStyle>

namespace {
// Function-local statics are built on first use, so these values exist before any caller touches
// them, whatever the order of static initialisation.
MsgBoxAnswerer& answerer() {
    static MsgBoxAnswerer a;
    return a;
}
QString& pending_detail() {
    static QString d;
    return d;
}
QString& pending_note() {
    static QString n;
    return n;
}
QString& last_detail() {
    static QString d;
    return d;
}
} // namespace

void msg_box_next_note(const QString& note) {
    pending_note() = note;
}

void msg_box_next_detail(const QString& detail) {
    pending_detail() = detail;
}

QString msg_box_last_detail() {
    return last_detail();
}

void msg_box_set_answerer(MsgBoxAnswerer a) {
    answerer() = std::move(a);
}

namespace {

QMessageBox::StandardButton show_box(QWidget* parent, const QString& question,
                                     const QString& caption, QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton safe) {
    // The detail is copied before the answerer check, so msg_box_last_detail reports it for
    // answered boxes too. Clearing the pending value makes each detail apply to one box only.
    last_detail() = pending_detail();
    pending_detail().clear();
    QString text = question;
    if (!pending_note().isEmpty()) text += QStringLiteral("\n\n") + pending_note();
    pending_note().clear();
    // An answerer replaces the whole box: no icon, button text or default is applied, and its
    // return value is passed back unchanged.
    if (answerer()) return answerer()(text, caption);
    QMessageBox::Icon icon = QMessageBox::Information;
    // A safe button forces the warning icon whatever the caption. For example, caption "错误" with
    // safe = No shows Warning, not Critical. Captions other than the four tested keep Information.
    if (safe != QMessageBox::NoButton || caption == QStringLiteral("警告"))
        icon = QMessageBox::Warning;
    else if (caption == QStringLiteral("错误"))
        icon = QMessageBox::Critical;
    else if (caption == QStringLiteral("询问"))
        icon = QMessageBox::Question;
    QMessageBox box(icon, caption, text, buttons, parent);
    // The desktop's icon theme where it has the picture, the style's own otherwise.
    const std::pair<QMessageBox::Icon, std::pair<const char*, QStyle::StandardPixmap>> pictures[] =
        {
            {QMessageBox::Information, {"dialog-information", QStyle::SP_MessageBoxInformation}},
            {QMessageBox::Warning, {"dialog-warning", QStyle::SP_MessageBoxWarning}},
            {QMessageBox::Critical, {"dialog-error", QStyle::SP_MessageBoxCritical}},
            {QMessageBox::Question, {"dialog-question", QStyle::SP_MessageBoxQuestion}},
        };
    // Only the entry for the chosen icon is used, and only when the theme has that name. Otherwise
    // the box keeps the picture QMessageBox gave its Icon. The style's picture is the fallback for
    // fromTheme.
    for (const auto& [kind, picture] : pictures) {
        if (kind != icon || !QIcon::hasThemeIcon(QString::fromLatin1(picture.first))) continue;
        const QIcon themed = QIcon::fromTheme(QString::fromLatin1(picture.first),
                                              box.style()->standardIcon(picture.second));
        const int size = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
        box.setIconPixmap(themed.pixmap(size, size));
    }
    if (!last_detail().isEmpty()) box.setDetailedText(last_detail());
    // The console speaks Chinese; Qt's own button texts are English without its translations.
    const std::pair<QMessageBox::StandardButton, const char16_t*> words[] = {
        {QMessageBox::Ok, u"确定"},
        {QMessageBox::Cancel, u"取消"},
        {QMessageBox::Yes, u"是"},
        {QMessageBox::No, u"否"},
    };
    // box.button returns null for a button that is not in `buttons`, so only the buttons present
    // are renamed.
    for (const auto& [button, word] : words) {
        if (QAbstractButton* b = box.button(button)) b->setText(QString::fromUtf16(word));
    }
    // Setting both the default and the escape button makes Enter and Escape both return `safe`.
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
