/*
 * Runs work on the application object's thread through Qt's queued invocation, or directly on the
 * caller when no application object exists. ui_call runs directly when already on that thread
 * because a blocking queued call to its own thread would never return.
 */
#include "syswin/uithread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <utility>

bool ui_is_ui_thread() {
    QCoreApplication* app = QCoreApplication::instance();
    return !app || app->thread() == QThread::currentThread();
}

void ui_post(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void ui_call(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->thread() == QThread::currentThread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::BlockingQueuedConnection);
}
