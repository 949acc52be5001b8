#pragma once
// The operation log frame: a read-only rich text area with the level and option check boxes
// above it. It is the view of the log core (app/log); there is exactly one.

#include "app/log.h"

#include <QWidget>

class QCheckBox;
class QPushButton;
class QTextEdit;

class TFrameLog : public QWidget, public LogView {
    Q_OBJECT
  public:
    // Applies the saved mask and the debug option, ticks the boxes, attaches itself to the log.
    explicit TFrameLog(QWidget* parent = nullptr);
    ~TFrameLog() override;

    void log_append(std::string_view line, std::uint32_t rgb) override;
    void log_scroll_end() override;

    // "清除": clears the text on screen; the file is untouched.
    void clearLog();

    QTextEdit* RichEditLog = nullptr;
    QCheckBox* CheckBoxError = nullptr;
    QCheckBox* CheckBoxWarn = nullptr;
    QCheckBox* CheckBoxInfo = nullptr;
    QCheckBox* CheckBoxComm = nullptr;
    QCheckBox* CheckBoxDebug = nullptr;
    QCheckBox* CheckBoxCmd = nullptr;
    QCheckBox* CheckBoxTime = nullptr;
    QCheckBox* CheckBoxFile = nullptr;
    QPushButton* ButtonClear = nullptr;

  private:
    QCheckBox* addBox(const char* name, const QString& caption, const QString& hint, int bit);
};

// The one log frame of the run, or null.
extern TFrameLog* FrameLog;
