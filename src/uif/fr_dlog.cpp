// The log page of a monitor window.

#include "uif/fr_dlog.h"

#include "app/log.h"
#include "proc/devcmd.h"
#include "proc/reply.h"
#include "proc/transfer.h"
#include "syswin/gbk.h"
#include "syswin/home.h"
#include "syswin/sys.h"
#include "syswin/textfile.h"
#include "syswin/vassert.h"
#include "ui/filetran.h"
#include "ui/msgbox.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>

namespace {

// The console's transfer window: an upload (from the device) of the log file.
bool window_transfer(device* d, const std::filesystem::path& path) {
    // Without a transfer window there is no fetch, and the caller shows nothing.
    if (!FormFileTran) return false;
    // The false flag makes this an upload from the device, of the file kind FK_LOG.
    FormFileTran->prepareTransfer(d, false, FK_LOG);
    return FormFileTran->transfer(path.string());
}

DevLogTransfer& transfer_fn() {
    // A single function for all log pages, so a replacement set through devlog_set_transfer holds
    // until it is set again.
    static DevLogTransfer fn = window_transfer;
    return fn;
}

} // namespace

void devlog_set_transfer(DevLogTransfer transfer) {
    // An empty function restores window_transfer.
    transfer_fn() = transfer ? std::move(transfer) : DevLogTransfer(window_transfer);
}

TFrameDevLog::TFrameDevLog(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FrameDevLog1"));
    auto* column = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    ButtonGetLog = new QPushButton(QStringLiteral("获取"), this);
    ButtonGetLog->setObjectName(QStringLiteral("ButtonGetLog"));
    ButtonGetLog->setToolTip(QStringLiteral("获取储存在设备内部的日志"));
    ButtonGetLog->setStatusTip(ButtonGetLog->toolTip());
    top->addWidget(ButtonGetLog);
    top->addStretch(1);
    column->addLayout(top);
    auto* panel = new QWidget(this);
    auto* inner = new QVBoxLayout(panel);
    inner->setContentsMargins(20, 20, 20, 20);
    RichEditLog = new QTextEdit(panel);
    RichEditLog->setObjectName(QStringLiteral("RichEditLog"));
    RichEditLog->setReadOnly(true);
    RichEditLog->setLineWrapMode(QTextEdit::NoWrap);
    RichEditLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEditLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    inner->addWidget(RichEditLog);
    column->addWidget(panel, 1);
    connect(ButtonGetLog, &QPushButton::clicked, this, &TFrameDevLog::ButtonGetLogClick);
}

std::filesystem::path TFrameDevLog::logPath() {
    return home_file("temp.log");
}

void TFrameDevLog::ButtonGetLogClick() {
    VASSERT_MSG(owner != nullptr, "owner!=NULL", "uif/fr_dlog");
    // Clearing at the press keeps the previous log from standing in for a fetch that then fails.
    RichEditLog->clear();
    // Set before the send, so the first good reply to this request can start the transfer.
    fetchWanted_ = true;
    // The log is not requested directly. Setting the device's clock comes first, and the transfer
    // starts from its reply.
    dev_send(owner, CMD_EXEC_SETTIME, &TFrameDevLog::logClockReply, owner, {dev_time_text()});
}

void TFrameDevLog::onLogClockReply(uresult result, const packet* reply) {
    if (!owner) return;
    // An in-progress reply counts as taken and is logged as information.
    const bool good = result == UR_OK || result == UR_IN_PROGRESS;
    const std::string text = gbk_to_utf8(reply_text(result, reply));
    log_msg(good ? LOG_INFO : LOG_ERROR, "%s: %s", ip_to_text(owner->dev.ip).c_str(), text.c_str());
    if (!good) {
        // A press refused while the first request still waits leaves that request's fetch.
        if (result != UR_DEVICE_BUSY) fetchWanted_ = false;
        msg_box(window(), QString::fromStdString(text), QStringLiteral("错误"));
        return;
    }
    // A "wait" reply already starts the transfer; the final reply after it starts none.
    if (!fetchWanted_) return;
    fetchWanted_ = false;
    const std::filesystem::path path = logPath();
    // A copy, so a replacement made while the modal transfer runs does not change the one already
    // running.
    const DevLogTransfer transfer = transfer_fn();
    // The transfer runs modally: the window may go while it runs.
    QPointer<TFrameDevLog> self(this);
    const bool done = transfer(owner, path);
    // Once the page is gone, no member may be touched, and a failed transfer leaves the view
    // empty.
    if (!self || !done) return;
    std::string bytes;
    if (!file_read_all(path, bytes)) {
        log_msg(LOG_ERROR, "read %s failed: %s", path.string().c_str(), std::strerror(errno));
        return;
    }
    // The device's log file is in GBK, so it is converted to UTF-8 before display.
    RichEditLog->setPlainText(QString::fromStdString(gbk_to_utf8(bytes)));
}

void TFrameDevLog::logClockReply(uresult result, void* context, const packet* reply) {
    if (TFrameDevLog* f = log_frame_of(static_cast<device*>(context)))
        f->onLogClockReply(result, reply);
}
