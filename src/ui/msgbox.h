#pragma once
// Every message box of the console goes through here, so tests can answer them.

#include <QMessageBox>
#include <functional>

// Shows a modal box with `text`, `caption` ("错误", "警告", "提示", "询问") and `buttons`;
// returns the button pressed. The icon follows the caption.
QMessageBox::StandardButton msg_box(QWidget* parent, const QString& text, const QString& caption,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// A question before something that cannot be undone (deleting, resetting): the warning icon,
// and `safe` (the button that changes nothing) is the default for Enter and Escape.
QMessageBox::StandardButton msg_box_destructive(QWidget* parent, const QString& text,
                                                const QString& caption,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton safe);

// Tests: answer boxes without showing them. The answerer gets text and caption. Pass an empty
// function to show boxes again.
using MsgBoxAnswerer =
    std::function<QMessageBox::StandardButton(const QString& text, const QString& caption)>;
void msg_box_set_answerer(MsgBoxAnswerer answerer);

// The next box shows `detail` as its detailed text (a box the user can expand). An empty text
// takes back a detail no box has shown yet.
void msg_box_next_detail(const QString& detail);
// The next box shows `note` below its text, after a blank line (an empty note takes it back).
// An answerer sees the text with the note.
void msg_box_next_note(const QString& note);
// The detailed text of the last box shown or answered (tests).
QString msg_box_last_detail();
