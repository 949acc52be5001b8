#pragma once
// The console's application object: an exception that escapes an event handler is shown and
// logged instead of ending the process, so the user's work is still saved at close.

#include <QApplication>

#include <QString>

class GuardedApplication : public QApplication {
  public:
    GuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Reports an exception that reached the event loop or the entry: ERROR line and an "错误" box.
void report_escaped_exception(const QString& what);

// Holds the home directory for this console while it lives. A lock left by a process that is
// gone is taken over.
class HomeLock {
  public:
    explicit HomeLock(const QString& directory);
    ~HomeLock();
    HomeLock(const HomeLock&) = delete;
    HomeLock& operator=(const HomeLock&) = delete;
    // Another running console holds the directory; `holder` is its process.
    bool heldByOther() const { return holder_ != 0; }
    qint64 holder() const { return holder_; }
    // The lock could not be made at all (a read-only directory): nothing to hold.
    bool unavailable() const;

  private:
    struct Impl;
    Impl* impl_;
    qint64 holder_ = 0;
};
