/*
 * Helpers that build the configuration pages' controls and move text between them and the record's
 * fixed-size GBK char fields. FormRows places labelled edits, combos and checkboxes one per row in
 * a two-column grid. form_button and form_buttons make the dialog buttons. form_set_text,
 * form_get_text and form_int convert values in both directions, showing an error box and focusing
 * the field when a number does not parse.
 */
#include "ui/config/formkit.h"

#include "app/strint.h"
#include "syswin/gbk.h"
#include "ui/msgbox.h"
#include "uif/widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>

#include <algorithm>
#include <cstring>

namespace {

// Refuses, as the user types, a text whose GBK bytes do not fit the record's field.
class GbkBytesValidator : public QValidator {
  public:
    GbkBytesValidator(int bytes, QObject* parent) : QValidator(parent), bytes_(bytes) {}
    // Example: with 8 bytes, four Chinese characters make 8 GBK bytes and are accepted, and a
    // fifth makes 10 and is refused.
    State validate(QString& input, int&) const override {
        return utf8_to_gbk(input.toStdString()).size() <= static_cast<std::size_t>(bytes_)
                   ? Acceptable
                   : Invalid;
    }

  private:
    int bytes_;
};

} // namespace

void form_hint(QWidget* w, const QString& hint) {
    // An empty hint leaves tooltip and status tip as they were.
    if (hint.isEmpty()) return;
    w->setToolTip(hint_tip(hint));
    w->setStatusTip(hint_help(hint));
}

QStringList form_words(const char* const* words) {
    QStringList out;
    // The word list is GBK and ends at a null pointer.
    for (; *words; ++words) out << QString::fromStdString(gbk_to_utf8(*words));
    return out;
}

FormRows::FormRows(QWidget* owner) : owner_(owner), grid_(new QGridLayout) {}

QLineEdit* FormRows::edit(const char* name, const QString& label, int max_len,
                          const QString& hint) {
    auto* e = new QLineEdit(owner_);
    e->setObjectName(QString::fromLatin1(name));
    // setMaxLength counts characters while the validator counts GBK bytes; a max_len of 0 or less
    // sets neither.
    if (max_len > 0) {
        e->setMaxLength(max_len);
        e->setValidator(new GbkBytesValidator(max_len, e));
    }
    form_hint(e, hint);
    auto* l = new QLabel(label, owner_);
    l->setBuddy(e);
    grid_->addWidget(l, row_, 0);
    grid_->addWidget(e, row_++, 1);
    return e;
}

QLineEdit* FormRows::password(const char* name, const QString& label, int max_len,
                              const QString& hint) {
    QLineEdit* e = edit(name, label, max_len, hint);
    e->setEchoMode(QLineEdit::Password);
    return e;
}

QComboBox* FormRows::combo(const char* name, const QString& label, const char* const* words,
                           const QString& hint) {
    auto* c = new QComboBox(owner_);
    c->setObjectName(QString::fromLatin1(name));
    c->addItems(form_words(words));
    form_hint(c, hint);
    auto* l = new QLabel(label, owner_);
    l->setBuddy(c);
    grid_->addWidget(l, row_, 0);
    grid_->addWidget(c, row_++, 1);
    return c;
}

QCheckBox* FormRows::check(const char* name, const QString& caption, const QString& hint) {
    auto* c = new QCheckBox(caption, owner_);
    c->setObjectName(QString::fromLatin1(name));
    form_hint(c, hint);
    // A checkbox spans both columns, having its own caption instead of a label.
    grid_->addWidget(c, row_++, 0, 1, 2);
    return c;
}

void FormRows::span(QWidget* w) {
    grid_->addWidget(w, row_++, 0, 1, 2);
}

QPushButton* form_button(QWidget* parent, const char* name, const QString& text,
                         const QString& hint) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    // Not auto-default, so Enter does not press whichever button has focus.
    b->setAutoDefault(false);
    form_hint(b, hint);
    return b;
}

FormButtons form_buttons(QDialog* dialog, const QString& default_hint) {
    FormButtons b;
    b.row = new QHBoxLayout;
    b.row->addStretch(1);
    // Only cancel is connected here; what "确定" and "缺省" do is left to the caller.
    b.ok = form_button(dialog, "ButtonOk", QStringLiteral("确定"));
    b.ok->setDefault(true);
    b.cancel = form_button(dialog, "ButtonCancel", QStringLiteral("取消"));
    QObject::connect(b.cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    b.row->addWidget(b.ok);
    b.row->addWidget(b.cancel);
    // A null hint omits "缺省"; an empty but non-null hint still adds it.
    if (!default_hint.isNull()) {
        b.def = form_button(dialog, "ButtonDefault", QStringLiteral("缺省"), default_hint);
        b.row->addWidget(b.def);
    }
    return b;
}

void form_set_text(QLineEdit* e, const char* gbk, std::size_t cap) {
    // strnlen stops at cap, so a full field without a terminating zero is read no further.
    e->setText(QString::fromStdString(gbk_to_utf8(std::string_view(gbk, strnlen(gbk, cap)))));
}

void form_get_text(const QLineEdit* e, char* gbk, std::size_t cap) {
    // An unchanged field keeps its bytes, also those that do not decode as GBK.
    std::string_view old(gbk, strnlen(gbk, cap));
    if (e->text() == QString::fromStdString(gbk_to_utf8(old))) return;
    // The field is zeroed first so no old bytes remain past the new text.
    std::memset(gbk, 0, cap);
    gbk_copy(gbk, cap, utf8_to_gbk(e->text().toStdString()));
}

bool form_int(QLineEdit* e, std::int32_t& value) {
    StrictInt r = strict_int(e->text().toStdString());
    // On failure the value is left as it was, and the field takes focus before the box shows the
    // parser's message.
    if (!r.ok) {
        e->setFocus();
        msg_box(e->window(), QString::fromStdString(r.error), QStringLiteral("错误"));
        return false;
    }
    value = r.value;
    return true;
}

bool form_u16(QLineEdit* e, std::uint16_t& value) {
    std::int32_t v = 0;
    if (!form_int(e, v)) return false;
    value = static_cast<std::uint16_t>(v);
    return true;
}
