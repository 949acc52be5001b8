// vantorm: the Vantor Manager console.

#include "app/log.h"
#include "app/settings.h"
#include "syswin/home.h"
#include "ui/appguard.h"
#include "ui/formmain.h"
#include "ui/helpdocs.h"
#include "ui/icons.h"
#include "ui/msgbox.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QSocketNotifier>
#include <QTranslator>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <unistd.h>

namespace {

int signal_pipe[2] = {-1, -1};

void on_signal(int) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(signal_pipe[1], &c, 1);
}

// SIGINT and SIGTERM close the main window the normal way, so the files are saved as on a
// user's close.
void install_close_on_signal(QApplication& app) {
    if (pipe(signal_pipe) != 0) return;
    auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        char c;
        [[maybe_unused]] ssize_t n = read(signal_pipe[0], &c, 1);
        notifier->setEnabled(false);
        if (FormMain) FormMain->close();
        QApplication::quit();
    });
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool display_available() {
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

const char* const HELP =
    "usage: vantorm [-d1]\n"
    "The Vantor Manager console: finds, groups and configures Vantor terminal servers.\n"
    "\n"
    "  -d1        show the debug levels of the operation log (first argument only)\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Settings (vantorm.ini), the device list (vantorm.dat) and the logs live in $VANTORM_HOME\n"
    "when set, else beside the program when that is writable, else in ~/.config/vantorm.\n"
    "The help menu opens the quick start and the reference manual, PDFs in\n  ";

// --help and --version print and end the program before anything else happens; returns the
// exit status, or -1 to start the console.
int info_option(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            const QString bin = QString::fromStdString(program_path().parent_path().string());
            std::printf("%s%s\nvantorctl(1) describes the command line.\n", HELP,
                        help_dir(bin).toLocal8Bit().constData());
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("vantorm %s\n", VANTOR_VERSION);
            return 0;
        }
    }
    return -1;
}

// Qt's own texts (file dialogs, standard buttons, text field menus) in Chinese, as the rest of
// the console. Without the translations installed they stay English.
void load_qt_translations(QApplication& app) {
    auto* qt = new QTranslator(&app);
    if (qt->load(QStringLiteral("qt_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(qt);
    }
}

} // namespace

int main(int argc, char* argv[]) {
    std::setlocale(LC_ALL, "");
    if (const int rc = info_option(argc, argv); rc >= 0) return rc;

    // Settings come first, before any window exists.
    settings_load(home_file("vantorm.ini"));
    if (argc > 1 && std::strcmp(argv[1], "-d1") == 0) g_settings->debug = true;

    if (!display_available()) {
        std::fprintf(stderr,
                     "vantorm: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                     "  Run it on a desktop session, or set DISPLAY to a running X server,\n"
                     "  or use Qt's VNC platform and connect a VNC viewer to port 5900:\n"
                     "    QT_QPA_PLATFORM=vnc:size=1280x800 %s\n",
                     argv[0]);
        return 2;
    }

    GuardedApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantor Manager"));
    QApplication::setApplicationVersion(QStringLiteral(VANTOR_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("vantor-manager"));
    QApplication::setWindowIcon(app_icon());
    apply_desktop_style();
    load_qt_translations(app);
    QFont font = QApplication::font();
    font.setFamilies(
        {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"), font.family()});
    QApplication::setFont(font);

    // One console per home directory: two would each save their own list at close, and the
    // last one would win.
    const QString home = QString::fromStdString(vantorm_home().string());
    HomeLock lock(home);
    if (lock.unavailable()) {
        std::fprintf(stderr,
                     "vantorm: cannot lock the home directory %s, a second console there would "
                     "not be noticed\n",
                     home.toLocal8Bit().constData());
    } else if (lock.heldByOther()) {
        const qint64 pid = lock.holder();
        const QString text =
            QStringLiteral("Vantor Manager 已经在运行%1，它使用同一个目录 %2。\n"
                           "同时运行两个会互相覆盖设备清单和设置。")
                .arg(pid > 0 ? QStringLiteral("（进程 %1）").arg(pid) : QString(), home);
        std::fprintf(
            stderr, "vantorm: Vantor Manager is already running with the home directory %s%s\n",
            home.toLocal8Bit().constData(),
            pid > 0 ? QStringLiteral(" (process %1)").arg(pid).toLocal8Bit().constData() : "");
        // Nobody would see a box on a display without a screen.
        if (QGuiApplication::platformName() != QStringLiteral("offscreen")) {
            msg_box(nullptr, text, QStringLiteral("错误"));
        }
        return 1;
    }

    install_close_on_signal(app);
    int rc = 1;
    try {
        TFormMain main_window;
        main_window.show();
        rc = QApplication::exec();
        // Closed by the window manager's quit or a signal: the files are saved all the same.
        main_window.close();
    } catch (const std::exception& e) {
        report_escaped_exception(QString::fromLocal8Bit(e.what()));
    }
    log_shutdown();
    return rc;
}
