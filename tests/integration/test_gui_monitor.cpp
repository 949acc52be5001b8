// Monitor windows against a simulated device: serial reports into the grid and the chart, the
// stop request on every way out, and the printer commands.

#include "app/settings.h"
#include "gui_app.h"
#include "log_capture.h"
#include "netns.h"
#include "proc/dev.h"
#include "proc/devcmd.h"
#include "sim_process.h"
#include "syswin/sys.h"
#include "syswin/timer.h"
#include "ui/filetran.h"
#include "ui/formmain.h"
#include "ui/msgbox.h"
#include "uif/fm_check.h"
#include "uif/fr_cprinter.h"
#include "uif/fr_cser.h"
#include "uif/fr_dlog.h"
#include "uif/trafficchart.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QtCharts/QLineSeries>
#include <gtest/gtest.h>

namespace {

// Runs during static initialisation, so the namespace switch happens before gtest's main creates
// any fixture, window or socket.
const bool g_private_net = enter_private_netns(); // before any thread starts

// Serves events until `done` or `ms` have passed.
template <class Pred> bool serve_until(Pred done, int ms) {
    // QElapsedTimer measures real time, so a slow sys_wait_ms shortens the number of polls rather
    // than stretching the deadline.
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) sys_wait_ms(10);
    // The predicate is checked once more after the loop, so a condition that became true during
    // the last wait still counts. With a predicate that is always false, the function is simply a
    // timed event pump, as used after the stop.
    return done();
}

// Averages the y values of every point, for example 90 and 110 give 100. An empty series gives 0
// instead of dividing by zero.
double mean_rate(const QLineSeries* s) {
    double sum = 0;
    for (const QPointF& p : s->points()) sum += p.y();
    return s->count() ? sum / s->count() : 0;
}

// Each test gets its own simulator process and one manually added device. That device has been
// queried until it reports its four serial ports, so every monitor window opens on a device whose
// ports are already known.
struct SimMonitor : ::testing::Test {
    std::unique_ptr<SimProcess> sim;
    device* d = nullptr;
    // Every message box's text and caption in call order, filled by the answerer instead of
    // showing a modal dialog that would block the test.
    std::vector<std::pair<QString, QString>> boxes;

    void SetUp() override {
        gui_app();
        g_settings = new settings;
        log_init(LOG_ERROR | LOG_WARNING | LOG_INFO | LOG_DEBUG, true);
        sock_startup();
        // Answers every box with Ok at once, so code waiting on a box returns within the same
        // event pass.
        msg_box_set_answerer([this](const QString& text, const QString& caption) {
            boxes.emplace_back(text, caption);
            return QMessageBox::Ok;
        });
        // When a device goes away, its monitor window is told through deviceGone, which the
        // deletion tests below rely on.
        dev_hooks().close_monitor = [](device* dev) { TFormCheck::deviceGone(dev); };
        // 127.0.0.10 is a VT-2004: four serial ports (terminal, raw, rtelnet, closed) and a
        // printer.
        sim = std::make_unique<SimProcess>(std::vector<std::string>{
            "--count", "1", "--first", "127.0.0.10", "--reboot-time", "1"});
        // An ASSERT inside SetUp skips the test body, and the simulator's output is printed to
        // explain why.
        ASSERT_TRUE(sim->ready()) << sim->output();
        d = dev_create();
        ASSERT_EQ(dev_set_manual(d, ip_from_text("127.0.0.10")), nullptr);
        dev_query(d);
        // The query reply arrives asynchronously, so events are served until the port count
        // matches the simulated model's four.
        ASSERT_TRUE(serve_until([&] { return d->dev.aserial == 4; }, 5000)) << sim->output();
    }
    void TearDown() override {
        // d is null when a test has already destroyed the device itself.
        if (d) dev_destroy(d, true);
        // Frees windows scheduled with deleteLater by the destroy call while settings and the
        // simulator still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        sim.reset();
        msg_box_set_answerer(nullptr);
        delete g_settings;
        g_settings = nullptr;
        log_shutdown();
    }
    TFormCheck* open() {
        openMonitor(d, nullptr);
        // Can be null when no window was registered for the device, which is why callers check it.
        return monitor_of(d);
    }
    // Starts reports of ports 1, 3 and 4 every second and waits for the first.
    TFrameConSer* start(TFormCheck* w) {
        TFrameConSer* f = w->FrameConSer1;
        // Leaves ports 1, 3 and 4 ticked, which is mask 0xD (bits 0, 2 and 3 set, 1101 in binary),
        // the value the simulator logs.
        f->portCheck(2)->setChecked(false);
        f->LabeledEditInterval->setText(QStringLiteral("1"));
        // Checked before the click, so the later enabled check proves the start itself turned Stop
        // on.
        EXPECT_FALSE(f->ButtonStop->isEnabled()) << "nothing to stop yet";
        f->ButtonFreshs->click();
        EXPECT_TRUE(f->running);
        EXPECT_TRUE(f->ButtonStop->isEnabled());
        EXPECT_TRUE(sim->wait_for_line("every 1 s, ports 0xD", 3000)) << sim->output();
        return f;
    }
    static QString cell(TFrameConSer* f, int row, int col) {
        QTableWidgetItem* i = f->StringGrid1->item(row, col);
        // Rows never filled have no item, and those compare equal to an empty QString.
        return i ? i->text() : QString();
    }
};

} // namespace

TEST_F(SimMonitor, ReportsFillTheGridAndTheChartUntilStopped) {
    TFormCheck* w = open();
    ASSERT_NE(w, nullptr);
    TFrameConSer* f = start(w);
    // Three reports: the first is the base of the chart's rates.
    ASSERT_TRUE(serve_until([&] { return f->Chart->history().point_count(1) >= 2; }, 6000))
        << sim->output();
    EXPECT_EQ(cell(f, 0, 1), QStringLiteral("terminal"));
    EXPECT_EQ(cell(f, 0, 11), QStringLiteral("9600,8,N,1"));
    EXPECT_EQ(cell(f, 0, 5), QStringLiteral("Y")); // line word 0x155: all up but RING
    EXPECT_EQ(cell(f, 0, 10), QStringLiteral("n"));
    // Row 1 is port 2, unticked in start, so its name cell stays empty.
    EXPECT_EQ(cell(f, 1, 1), QString()) << "port 2 was not asked for";
    EXPECT_EQ(cell(f, 2, 1), QStringLiteral("rtelnet"));
    EXPECT_EQ(cell(f, 3, 1), QStringLiteral("关闭"));
    EXPECT_EQ(cell(f, 3, 7), QStringLiteral("-"));
    EXPECT_GT(cell(f, 0, 2).toLongLong(), 0);
    // Port 1 sends 100 bytes/s and receives 40 in the simulator (the mean evens out the
    // reports' arrival jitter).
    ASSERT_GE(f->Chart->sendSeries(0)->count(), 2);
    // The ±30 and ±15 margins absorb timing jitter around the simulator's fixed 100 and 40 bytes
    // per second.
    EXPECT_NEAR(mean_rate(f->Chart->sendSeries(0)), 100, 30);
    EXPECT_NEAR(mean_rate(f->Chart->recvSeries(0)), 40, 15);

    f->ButtonStop->click();
    EXPECT_FALSE(f->running);
    EXPECT_FALSE(f->ButtonStop->isEnabled());
    // The simulator confirms the stop request arrived, not just that the buttons changed.
    EXPECT_TRUE(sim->wait_for_line("statistics to 127.0.0.1:1324 stopped", 3000)) << sim->output();
    // Nothing comes after the stop.
    serve_until([] { return false; }, 300);
    const std::size_t points = f->Chart->history().point_count(1);
    // 1.5 s is longer than the 1 s report interval, so a report still arriving would add a point.
    serve_until([] { return false; }, 1500);
    EXPECT_EQ(f->Chart->history().point_count(1), points);
}

TEST_F(SimMonitor, ClosingTheWindowStopsTheReports) {
    TFormCheck* w = open();
    TFrameConSer* f = start(w);
    w->close(); // the close box: hidden, still the device's
    // Closing alone stops reporting; the button state is not involved.
    EXPECT_FALSE(f->running);
    EXPECT_TRUE(sim->wait_for_line("statistics to 127.0.0.1:1324 stopped", 3000)) << sim->output();
    // The window survives the close and stays registered, so reopening finds the same one.
    EXPECT_EQ(monitor_of(d), w);
}

TEST_F(SimMonitor, ExitAndDeletingTheDeviceStopTheReports) {
    TFormCheck* w = open();
    start(w);
    // A QPointer becomes null once the window is deleted, which lets deletion be observed without
    // a dangling pointer.
    QPointer<TFormCheck> first(w);
    w->ButtonClose->click();
    EXPECT_TRUE(sim->wait_for_line("statistics to 127.0.0.1:1324 stopped", 3000)) << sim->output();
    // The exit button schedules deletion, and only this flush actually frees the window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()); // "退出" frees the window
    // The stop's reply finds no window and is only logged.
    LogCapture log;
    // The wait's result is ignored, because the check on the next line reports a failure together
    // with the full log.
    serve_until([&] { return log.has("statistics stopped"); }, 2000);
    EXPECT_TRUE(log.has("127.0.0.10: statistics stopped")) << log.all();

    // A new window, reports running, then the device is deleted from the tree.
    w = open();
    ASSERT_NE(w, nullptr);
    start(w);
    QPointer<TFormCheck> gone(w);
    dev_destroy(d, true);
    // Keeps TearDown from destroying the device a second time.
    d = nullptr;
    // Accepts either immediate deletion or a hidden window waiting for deferred deletion.
    EXPECT_TRUE(gone.isNull() || !gone->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    // The stop request left before the device's channels closed.
    auto stops = [&] {
        const std::string out = sim->output();
        int n = 0;
        // Advancing past each match's start counts every occurrence, so the first window's stop
        // plus the deletion's stop should give 2.
        for (std::size_t at = 0; (at = out.find("1324 stopped", at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    EXPECT_TRUE(serve_until([&] { return stops() == 2; }, 3000)) << sim->output();
    serve_until([] { return false; }, 1500); // late reports meet no record
}

TEST_F(SimMonitor, PrinterRefreshResetAndTest) {
    TFormCheck* w = open();
    TFrameCPrinter* p = w->FrameCPrinter1;
    // Ticked first, so finding it unticked after the refresh proves the refresh wrote the device's
    // state into the box.
    p->CheckBoxBusy->setChecked(true);
    p->ButtonFresh->click();
    ASSERT_TRUE(
        serve_until([&] { return p->StaticTextPrinted->text() == QStringLiteral("0"); }, 3000));
    EXPECT_FALSE(p->CheckBoxBusy->isChecked());
    EXPECT_FALSE(p->CheckBoxError->isChecked());
    EXPECT_FALSE(p->CheckBoxPE->isChecked());
    EXPECT_FALSE(p->CheckBoxLocal->isChecked());

    p->ButtonReset->click();
    ASSERT_TRUE(serve_until([&] { return boxes.size() == 1; }, 3000));
    EXPECT_EQ(boxes[0],
              std::make_pair(QStringLiteral("127.0.0.10: printer reset"), QStringLiteral("信息")));

    LogCapture log;
    p->ButtonTest->click();
    // Checked right after the click, so this line must be logged synchronously, before any reply
    // arrives.
    EXPECT_TRUE(log.has("Printing 60 lines"));
    ASSERT_TRUE(serve_until([&] { return boxes.size() == 2; }, 3000)) << sim->output();
    EXPECT_EQ(boxes[1].second, QStringLiteral("信息")) << boxes[1].first.toStdString();
    EXPECT_TRUE(sim->has_line("exec_printer_test")) << sim->output();
}

TEST_F(SimMonitor, DeviceLogFetchedThroughTheTransferWindow) {
    // The log fetch goes through the global transfer window, which is created here and deleted at
    // the end of the test.
    FormFileTran = new TFormFileTran();
    // Removed so that the exists check later proves this fetch wrote the file.
    std::filesystem::remove(TFrameDevLog::logPath());
    TFormCheck* w = open();
    TFrameDevLog* f = w->FrameDevLog1;
    f->RichEditLog->setPlainText(QStringLiteral("old"));
    LogCapture log;
    f->ButtonGetLog->click();
    // The old text is cleared at the click, before the fetch completes.
    EXPECT_EQ(f->RichEditLog->toPlainText(), QString());
    ASSERT_TRUE(serve_until([&] { return !f->RichEditLog->toPlainText().isEmpty(); }, 10000))
        << log.all() << sim->output();
    const QString text = f->RichEditLog->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("VT-2004"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("终端服务器1"))) << text.toStdString();
    EXPECT_TRUE(std::filesystem::exists(TFrameDevLog::logPath()));
    EXPECT_TRUE(sim->has_line("exec_settime")) << sim->output();
    EXPECT_FALSE(sim->has_line("login(")) << "the clock goes without a login";
    EXPECT_TRUE(boxes.empty());
    delete FormFileTran;
}

TEST_F(SimMonitor, MainWindowGoingStopsTheReports) {
    auto main = std::make_unique<TFormMain>();
    openMonitor(d, main.get());
    TFormCheck* w = monitor_of(d);
    ASSERT_NE(w, nullptr);
    start(w);
    main.reset(); // takes its monitor windows along
    // Destroying the main window also cleared the device's link to its monitor window.
    EXPECT_EQ(d->fm_check, nullptr);
    EXPECT_TRUE(sim->wait_for_line("statistics to 127.0.0.1:1324 stopped", 3000)) << sim->output();
}

TEST_F(SimMonitor, ChartStartsANewSegmentAfterTheDeviceRestarted) {
    TFormCheck* w = open();
    TFrameConSer* f = start(w);
    ASSERT_TRUE(serve_until([&] { return f->Chart->history().point_count(1) >= 2; }, 6000));
    ASSERT_EQ(f->Chart->segmentCount(), 1);
    // The device restarts: its counters begin again from zero.
    dev_send_login(
        d, CMD_EXEC_REBOOT, [](uresult, void*, const packet*) {}, nullptr);
    ASSERT_TRUE(serve_until([&] { return sim->has_line("up again"); }, 5000)) << sim->output();
    // Asks for reports again once the device is back up.
    f->ButtonFreshs->click();
    ASSERT_TRUE(serve_until([&] { return f->Chart->segmentCount() == 2; }, 6000)) << sim->output();
    for (int s = 0; s < 2; ++s) {
        // A restarted device's counters drop to zero. Without a new segment, the difference across
        // the reset would plot as a negative rate.
        for (const QPointF& p : f->Chart->sendSeries(s)->points()) EXPECT_GE(p.y(), 0);
    }
    EXPECT_NEAR(mean_rate(f->Chart->sendSeries(1)), 100, 30);
}
