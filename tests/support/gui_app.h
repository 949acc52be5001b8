#pragma once
// One QApplication for a GUI test program (offscreen), and the console's home directory in a
// private temporary folder.

#include "temp_dir.h"

#include <QApplication>

#include <cstdlib>
#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

inline TempDir& test_home() {
    static TempDir dir;
    return dir;
}

inline QApplication& gui_app() {
    static int argc = 1;
    static char arg0[] = "vantor-test";
    static char* argv[] = {arg0, nullptr};
    static bool home_set = setenv("VANTORM_HOME", test_home().path().c_str(), 1) == 0;
    (void)home_set;
    // Never destroyed: its clean-up at exit would run after Qt's own global caches (the icon
    // cache, input devices created on first use) are gone. The console's main() destroys its
    // application in time.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}
