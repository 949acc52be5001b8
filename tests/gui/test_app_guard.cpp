// What keeps the user's work: an exception escaping an event handler is shown and logged while
// the console runs on and still saves at close; one console per home directory.

#include "app/settings.h"
#include "log_capture.h"
#include "syswin/home.h"
#include "syswin/inifile.h"
#include "syswin/textfile.h"
#include "temp_dir.h"
#include "ui/appguard.h"
#include "ui/formmain.h"
#include "ui/msgbox.h"

#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// One GuardedApplication for all tests of the process, created on first call. The statics keep
// argc and argv alive for as long as the application exists. Statics are initialised in the order
// they are written, so VANTORM_HOME names the temporary home before the application object is
// built.
GuardedApplication& app() {
    static int argc = 1;
    static char arg0[] = "vantor-test";
    static char* argv[] = {arg0, nullptr};
    static TempDir home;
    static bool home_set = setenv("VANTORM_HOME", home.path().c_str(), 1) == 0;
    (void)home_set;
    static auto* a = new GuardedApplication(argc, argv);
    return *a;
}

} // namespace

TEST(AppGuard, EscapedExceptionIsShownLoggedAndTheConsoleRunsOn) {
    app();
    // Removing the settings file first means that its existence at the end proves the close wrote
    // it.
    std::filesystem::remove(home_file("vantorm.ini"));
    write_file(home_file("vantorm.dat"),
               "[Lab]\r\ntotal=1\r\nip0=127.0.0.10\r\nmac0=00:11:22:33:44:55\r\n");
    settings_load(home_file("vantorm.ini"));
    QStringList boxes;
    // Every message box is recorded as "caption:text" and answered Ok without being shown.
    msg_box_set_answerer([&](const QString& text, const QString& caption) {
        boxes << caption + QLatin1Char(':') + text;
        return QMessageBox::Ok;
    });
    int after = 0;
    {
        // The scope ends TFormMain's life before the saved files and g_settings are checked.
        TFormMain w;
        w.show();
        LogCapture log(LOG_ERROR);
        // Both zero-delay timers fire in the first pass of the loop; the second throws an int,
        // which has no message and is logged as "unknown exception".
        QTimer::singleShot(0, &w, [] { throw std::runtime_error("list index out of bounds (3)"); });
        QTimer::singleShot(0, &w, [] { throw 42; });
        // This handler runs after both throws, so after==1 shows the event loop survived them.
        QTimer::singleShot(20, &w, [&] {
            ++after;
            w.close();
            QCoreApplication::quit();
        });
        // If the 20 ms handler never runs, this timer still ends exec() and after stays 0.
        QTimer::singleShot(5000, &app(), &QCoreApplication::quit); // a bound on the wait
        app().exec();
        EXPECT_EQ(after, 1);
        EXPECT_TRUE(log.has("   ERROR  exception: list index out of bounds (3)")) << log.all();
        EXPECT_TRUE(log.has("   ERROR  exception: unknown exception")) << log.all();
    }
    msg_box_set_answerer(nullptr);
    // The boxes come in the order the timers were queued.
    EXPECT_EQ(boxes, (QStringList{QStringLiteral("错误:list index out of bounds (3)"),
                                  QStringLiteral("错误:unknown exception")}));
    // Closed after the faults: both files written.
    EXPECT_EQ(g_settings, nullptr);
    EXPECT_TRUE(std::filesystem::exists(home_file("vantorm.ini")));
    std::string list;
    ASSERT_TRUE(file_read_all(home_file("vantorm.dat"), list));
    EXPECT_NE(list.find("[Lab]\r\ntotal=1\r\nip0=127.0.0.10\r\n"), std::string::npos) << list;
}

namespace {

// Runs the built console binary as its own process on the offscreen platform with the given home.
// The destructor kills a process that is still running, so a failed assertion leaves no console
// behind.
struct Console {
    QProcess p;
    explicit Console(const std::filesystem::path& home) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VANTORM_HOME"), QString::fromStdString(home.string()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(VANTORM), {});
    }
    ~Console() {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
        }
    }
};

// Waits until vantorm.log in `home` holds `n` start lines.
bool started(const std::filesystem::path& home, int n) {
    // Up to 200 polls 50 ms apart, about 10 s. A log that cannot be read stays empty, counts 0 and
    // keeps the wait going.
    for (int t = 0; t < 200; ++t) {
        std::string log;
        file_read_all(home / "vantorm.log", log);
        int count = 0;
        for (std::size_t at = 0;
             (at = log.find("Vantor Manager started.", at)) != std::string::npos; ++at) {
            ++count;
        }
        if (count >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace

TEST(HomeLock, SecondConsoleOnTheSameHomeExitsAndTheFirstKeepsItsList) {
    app();
    TempDir home;
    const std::string list =
        "[Lab]\r\ntotal=1\r\nip0=127.0.0.10\r\nmac0=00:11:22:33:44:55\r\nname0=\r\nmodel0=\r\n";
    write_file(home / "vantorm.dat", list);
    Console first(home.path());
    // The second console starts only once the first has logged its start and so holds the home.
    ASSERT_TRUE(started(home.path(), 1));

    Console second(home.path());
    ASSERT_TRUE(second.p.waitForFinished(15000));
    EXPECT_EQ(second.p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.p.exitCode(), 1);
    const std::string err = second.p.readAllStandardError().toStdString();
    EXPECT_NE(err.find("Vantor Manager is already running with the home directory " +
                       home.path().string()),
              std::string::npos)
        << err;

    first.p.terminate(); // closes the window the normal way
    ASSERT_TRUE(first.p.waitForFinished(15000));
    EXPECT_EQ(first.p.exitCode(), 0);
    std::string saved;
    ASSERT_TRUE(file_read_all(home / "vantorm.dat", saved));
    EXPECT_NE(saved.find("[Lab]\r\ntotal=1\r\nip0=127.0.0.10\r\nmac0=00:11:22:33:44:55\r\n"),
              std::string::npos)
        << saved;
    // A normal exit removes the lock file.
    EXPECT_FALSE(std::filesystem::exists(home / "vantorm.lock"));
}

TEST(HomeLock, LockOfAProcessThatIsGoneIsTakenOver) {
    app();
    TempDir home;
    // The number of a process that has ended.
    QProcess gone;
    // The command ends at once, so its process number no longer belongs to it.
    gone.start(QStringLiteral("true"), {});
    ASSERT_TRUE(gone.waitForFinished(5000));
    // When processId gives no positive number, a fixed large number is used instead.
    const qint64 pid = gone.processId() > 0 ? gone.processId() : 999999;
    // Written in the lock's line layout: process number, program name, then an empty line.
    write_file(home / "vantorm.lock", std::to_string(pid) + "\nvantorm\n\n");
    Console c(home.path());
    EXPECT_TRUE(started(home.path(), 1)) << c.p.readAllStandardError().toStdString();
    c.p.terminate();
    ASSERT_TRUE(c.p.waitForFinished(15000));
    EXPECT_EQ(c.p.exitCode(), 0);
}
