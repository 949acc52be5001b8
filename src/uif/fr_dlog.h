#pragma once
// The log page ("日志") of a monitor window: fetches the log stored inside the device and shows
// it. The device first gets the console's clock ("exec_settime", without a login); once it has
// taken it, the log file comes over a file transfer into "temp.log" in the console's home
// directory, and the page shows that file.

#include "proc/udp.h"

#include <QWidget>

#include <filesystem>
#include <functional>

struct device;
class QPushButton;
class QTextEdit;

// Fetches `d`'s log file into `path` (download flag 0, file kind FK_LOG) through the transfer
// window, modally; true when the transfer ended done.
using DevLogTransfer = std::function<bool(device* d, const std::filesystem::path& path)>;
// Sets how the log is fetched; empty: through the console's transfer window (the default).
void devlog_set_transfer(DevLogTransfer transfer);

class TFrameDevLog : public QWidget {
    Q_OBJECT
  public:
    explicit TFrameDevLog(QWidget* parent = nullptr);

    device* owner = nullptr;
    QTextEdit* RichEditLog = nullptr;
    QPushButton* ButtonGetLog = nullptr;

    void ButtonGetLogClick();
    void onLogClockReply(uresult result, const packet* reply);
    // The local file every fetch writes.
    static std::filesystem::path logPath();

    // The reply handler of "exec_settime"; its context is the device.
    static void logClockReply(uresult result, void* context, const packet* reply);

  private:
    bool fetchWanted_ = false; // the clock was sent and no transfer has started yet
};

// The log page of `d`'s monitor window, or null.
TFrameDevLog* log_frame_of(device* d);
