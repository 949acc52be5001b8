#pragma once
// Form helpers, so a dialog built in code reads as the table of its controls: one call per
// row (object name = the control's name, label with its mnemonic, input limit, hint), the
// button row, and the conversions between controls and record fields.
//
// Hints follow the "|" rule (uif/widgets.h). Dialogs run through run_dialog there.

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QDialog;
class QGridLayout;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QWidget;

void form_hint(QWidget* w, const QString& hint);

// The words of a value-word list (GBK) for display.
QStringList form_words(const char* const* words);

// Rows of labelled controls in a two-column grid (label, control).
class FormRows {
  public:
    explicit FormRows(QWidget* owner);
    QGridLayout* grid() const { return grid_; }

    // `max_len` > 0: the field takes at most that many bytes of GBK text.
    QLineEdit* edit(const char* name, const QString& label, int max_len, const QString& hint = {});
    // The same, shown as "*".
    QLineEdit* password(const char* name, const QString& label, int max_len,
                        const QString& hint = {});
    // A drop-down list over a value-word list.
    QComboBox* combo(const char* name, const QString& label, const char* const* words,
                     const QString& hint = {});
    QCheckBox* check(const char* name, const QString& caption, const QString& hint = {});
    // Any other control across both columns.
    void span(QWidget* w);

  private:
    QWidget* owner_;
    QGridLayout* grid_;
    int row_ = 0;
};

QPushButton* form_button(QWidget* parent, const char* name, const QString& text,
                         const QString& hint = {});

// "确定", "取消" and, when `default_hint` is given, "缺省" (`ButtonDefault`). "取消" rejects
// the dialog; "确定" and "缺省" are the dialog's to connect.
struct FormButtons {
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* def = nullptr;
    QHBoxLayout* row = nullptr;
};
FormButtons form_buttons(QDialog* dialog, const QString& default_hint = {});

// Record texts (GBK) into a field and back; storing cuts to the field's width without
// splitting a double-byte character, and leaves the bytes alone when the text was not changed.
void form_set_text(QLineEdit* e, const char* gbk, std::size_t cap);
void form_get_text(const QLineEdit* e, char* gbk, std::size_t cap);
template <std::size_t N> void form_set(QLineEdit* e, const char (&field)[N]) {
    form_set_text(e, field, N);
}
template <std::size_t N> void form_get(const QLineEdit* e, char (&field)[N]) {
    form_get_text(e, field, N);
}

// A text field's strict integer. On a conversion error shows it (title "错误"), puts the
// focus on the field and returns false; `value` is then unchanged.
bool form_int(QLineEdit* e, std::int32_t& value);
// The same, stored in 16 bits (the low 16 bits of the number).
bool form_u16(QLineEdit* e, std::uint16_t& value);
