/*
 * Wraps event delivery so an exception from a handler becomes a logged error and a message box,
 * and guards the home directory with a lock file whose holder is recorded.
 */
#include "ui/appguard.h"

#include "app/log.h"
#include "ui/msgbox.h"

#include <QDir>
#include <QLockFile>

#include <exception>

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        report_escaped_exception(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        report_escaped_exception(QStringLiteral("unknown exception"));
    }
    // The event counts as not handled once an exception was reported.
    return false;
}

void report_escaped_exception(const QString& what) {
    // Once at a time: the box runs its own event loop, where the same fault may strike again.
    static bool reporting = false;
    log_msg(LOG_ERROR, "exception: %s", what.toUtf8().constData());
    // Every occurrence is logged; only the box is skipped while one is already open.
    if (reporting) return;
    reporting = true;
    msg_box(QApplication::activeWindow(), what, QStringLiteral("错误"));
    reporting = false;
}

struct HomeLock::Impl {
    explicit Impl(const QString& path) : file(path) {}
    QLockFile file;
};

HomeLock::HomeLock(const QString& directory)
    : impl_(new Impl(QDir(directory).filePath(QStringLiteral("vantorm.lock")))) {
    // Only a live process holds the lock, however long it runs.
    impl_->file.setStaleLockTime(0);
    // Only a lock held by another process sets holder_: its process id, or -1 when that cannot be
    // read; any other failure leaves 0, which unavailable() then reports.
    if (!impl_->file.tryLock(0) && impl_->file.error() == QLockFile::LockFailedError) {
        QString host, app;
        if (!impl_->file.getLockInfo(&holder_, &host, &app) || holder_ == 0) holder_ = -1;
    }
}

HomeLock::~HomeLock() {
    delete impl_;
}

bool HomeLock::unavailable() const {
    return !impl_->file.isLocked() && holder_ == 0;
}
