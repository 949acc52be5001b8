#pragma once
// The transfer window: one window for the whole run, shown modally for each console-initiated
// transfer. It shows the device's progress messages, offers cancel and closes by itself after
// the data connection saw the end when "autoclose" is set. The transfer itself is the core's
// FileTransfer; this window is its view.

#include "proc/transfer.h"

#include <QDialog>

#include <memory>

class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

class TFormFileTran : public QDialog, private TransferView {
    Q_OBJECT
  public:
    // `cmds`: the command layer, or a test's stand-in for it.
    explicit TFormFileTran(QWidget* parent = nullptr,
                           TransferCommands& cmds = transfer_device_commands());
    ~TFormFileTran() override;

    // The device, direction (true: to the device) and kind of the next transfer.
    void prepareTransfer(device* d, bool download, int kind);
    // Runs one transfer with `fileName` (UTF-8 path); true when it ended in TS_DONE.
    bool transfer(const std::string& fileName);
    void setButtonMode(int mode);
    void ButtonCancelClick();

    FileTransfer& engine() { return *engine_; }

    QPlainTextEdit* Memo1 = nullptr;
    // The share of the file moved, while its size is known; busy without a value otherwise.
    QProgressBar* ProgressBar1 = nullptr;
    QPushButton* ButtonCancel = nullptr;
    // Brings the bar up to what the data connections moved (a timer does it while shown).
    void updateProgress();

  protected:
    // Escape and the window system's close go through the button.
    void reject() override;

  private:
    void set_caption(const std::string& utf8) override;
    void clear_text() override;
    void append_line(const std::string& utf8) override;
    void replace_last_line(const std::string& utf8) override;
    void set_button_mode(int mode) override;
    bool confirm(const std::string& text, const std::string& caption) override;
    void run_modal() override;
    void close() override;
    void close_from_worker() override;
    void pump() override;

    std::unique_ptr<FileTransfer> engine_;
    QTimer* progressTimer_ = nullptr;
    bool shown_ = false;
};

// The window of the run, created with the main window; null before.
extern TFormFileTran* FormFileTran;
