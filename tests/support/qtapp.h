#pragma once
// The one application object of a test program: socket notifiers and timers need its event
// loop. Created on first use, on the main thread.

#include <QCoreApplication>

inline void ensure_qt_app() {
    static int argc = 1;
    static char name[] = "vantor-test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}
