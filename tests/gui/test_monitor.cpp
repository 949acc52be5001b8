// Monitor windows headless: the serial page's decoding into its grid and chart, the printer
// page's replies, the log page's clock step, the window's pages, placement and life, and the
// monitoring button.

#include "app/settings.h"
#include "gui_app.h"
#include "log_capture.h"
#include "proc/dev.h"
#include "proc/udp.h"
#include "replies.h"
#include "syswin/sys.h"
#include "syswin/textfile.h"
#include "ui/msgbox.h"
#include "uif/fm_check.h"
#include "uif/fr_control.h"
#include "uif/fr_cprinter.h"
#include "uif/fr_cser.h"
#include "uif/fr_dlog.h"
#include "uif/trafficchart.h"
#include "uif/tree.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QtCharts/QLineSeries>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds one port's statistics payload: a version byte, a mode byte, then send, recv, rerror and
// lines as four bytes each, then the optional text. With no text it is 2 + 16 = 18 bytes, the
// length the tests call an 18-byte report.
std::string port_arg(std::uint8_t version, std::uint8_t mode, std::uint32_t send,
                     std::uint32_t recv, std::uint32_t rerror, std::uint32_t lines,
                     const std::string& text = {}) {
    std::string a{static_cast<char>(version), static_cast<char>(mode)};
    for (std::uint32_t v : {send, recv, rerror, lines}) {
        // Byte i takes bits 8i to 8i+7, so each value goes least significant byte first; for
        // example, 0x155 becomes 0x55, 0x01, 0, 0.
        for (int i = 0; i < 4; ++i) a += static_cast<char>(v >> (8 * i) & 0xFF);
    }
    return a + text;
}

// Owns the reply bytes so that pkt() points into live storage. The tests call pkt() on a temporary
// Reply inside the same statement, and a temporary lives until the end of its full expression.
struct Reply {
    std::vector<std::uint8_t> bytes;
    const packet* pkt() const { return reinterpret_cast<const packet*>(bytes.data()); }
};

// Puts each port's payload in field 8 + port - 1, so port 1 goes in field 8 and port 4 in field
// 11. Ports that are not listed get no field at all.
Reply stats_report(const std::vector<std::pair<int, std::string>>& ports) {
    return {make_reply(1, 0, 25, {}, [&](pktbuilder& b) {
        for (const auto& [port, data] : ports) {
            pkt_add_bytes(b, static_cast<std::uint8_t>(8 + port - 1), data.data(),
                          static_cast<int>(data.size()));
        }
    })};
}

// Each message box is recorded in boxes instead of being shown, and is answered with answer. Every
// device made is kept in devices so that TearDown destroys it.
struct Monitor : ::testing::Test {
    std::vector<std::pair<QString, QString>> boxes;
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    std::vector<device*> devices;

    // A fresh settings object per test keeps one test's saved view out of the next. The
    // close_monitor hook sends device destruction to TFormCheck::deviceGone. The cascade origin is
    // reset to 0,0 because the placement checks expect the first window there.
    void SetUp() override {
        gui_app();
        g_settings = new settings;
        log_init(LOG_ERROR | LOG_WARNING | LOG_INFO | LOG_DEBUG, true);
        msg_box_set_answerer([this](const QString& text, const QString& caption) {
            boxes.emplace_back(text, caption);
            return answer;
        });
        dev_hooks().close_monitor = [](device* d) { TFormCheck::deviceGone(d); };
        TFormCheck::nextMonitorLeft = 0;
        TFormCheck::nextMonitorTop = 0;
    }
    // Devices go first, and through the hook their windows go with them. Flushing DeferredDelete
    // then frees any window scheduled for deletion. The answerer and transfer hooks are cleared
    // because their lambdas capture this fixture or test locals, which end here.
    void TearDown() override {
        for (device* d : devices) dev_destroy(d, true);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        msg_box_set_answerer(nullptr);
        devlog_set_transfer({});
        delete g_settings;
        g_settings = nullptr;
        log_shutdown();
    }

    // A device that answered a query: 127.0.0.n with a MAC and the given ports.
    device* make(int n, int aserial, int parallel, const char* name = "") {
        device* d = dev_create();
        dinfo info{};
        info.ip = 0x7F000000u | static_cast<unsigned>(n);
        const std::uint8_t mac[6] = {2, 0x56, 0x54, 0, 0, static_cast<std::uint8_t>(n)};
        std::memcpy(info.mac, mac, 6);
        std::strcpy(info.name, name);
        info.aserial = aserial;
        info.parallel = parallel;
        EXPECT_EQ(dev_merge(d, info), nullptr);
        devices.push_back(d);
        return d;
    }
    // Returns monitor_of(d) rather than anything from openMonitor, so it yields nullptr when no
    // window was made.
    TFormCheck* open(device* d) {
        openMonitor(d, nullptr);
        return monitor_of(d);
    }
    // A cell with no item reads as an empty string, so a row that was never filled joins as its
    // number followed by empty fields.
    static QString cell(TFrameConSer* f, int row, int col) {
        QTableWidgetItem* i = f->StringGrid1->item(row, col);
        return i ? i->text() : QString();
    }
    static QStringList row(TFrameConSer* f, int r) {
        QStringList l;
        for (int c = 0; c < TFrameConSer::COLUMNS; ++c) l << cell(f, r, c);
        return l;
    }
};

} // namespace

// cw_send sets the width of column 2 and cw_interval fills the interval field. A device with 4
// serial ports gets 4 rows, each with a checked selector, and there is no selector for port 5.
TEST_F(Monitor, SerialPageGridFromSettings) {
    g_settings->cw_send = 91;
    g_settings->cw_interval = 5;
    TFormCheck* w = open(make(10, 4, 1));
    TFrameConSer* f = w->FrameConSer1;
    ASSERT_EQ(f->StringGrid1->columnCount(), 12);
    ASSERT_EQ(f->rows(), 4);
    QStringList titles;
    for (int c = 0; c < 12; ++c) titles << f->StringGrid1->horizontalHeaderItem(c)->text();
    EXPECT_EQ(titles.join(QLatin1Char('|')),
              QStringLiteral("#|模式|发送|接收|接收错误|RTS|CTS|DTR|DSR|DCD|RING|其它"));
    EXPECT_EQ(f->StringGrid1->columnWidth(0), 20);
    EXPECT_EQ(f->StringGrid1->columnWidth(2), 91);
    EXPECT_EQ(f->StringGrid1->columnWidth(11), 240);
    EXPECT_EQ(f->LabeledEditInterval->text(), QStringLiteral("5"));
    for (int p = 1; p <= 4; ++p) {
        EXPECT_EQ(cell(f, p - 1, 0), QString::number(p));
        ASSERT_NE(f->portCheck(p), nullptr);
        EXPECT_TRUE(f->portCheck(p)->isChecked());
    }
    EXPECT_EQ(f->portCheck(5), nullptr);

    // A device with more ports than the mask can name gets 32 rows and selectors.
    TFormCheck* big = open(make(11, 48, 0));
    EXPECT_EQ(big->FrameConSer1->rows(), 32);
    ASSERT_NE(big->FrameConSer1->portCheck(32), nullptr);
    // The selectors follow the grid when it scrolls.
    big->PageControl1->setCurrentWidget(big->TabSheetSerial);
    QCoreApplication::processEvents();
    TFrameConSer* g = big->FrameConSer1;
    // rowTop is the viewport's top in frame coordinates. Each selector must sit within 6 px of its
    // row's top.
    const int rowTop = g->StringGrid1->viewport()->mapTo(g, QPoint(0, 0)).y();
    EXPECT_TRUE(g->portCheck(1)->isVisible());
    EXPECT_NEAR(g->portCheck(1)->mapTo(g, QPoint(0, 0)).y() - rowTop, 0, 6);
    g->StringGrid1->scrollToBottom();
    QCoreApplication::processEvents();
    EXPECT_FALSE(g->portCheck(1)->isVisible());
    ASSERT_TRUE(g->portCheck(32)->isVisible());
    // Row 31 is port 32's row, because rows are zero-based.
    const int y32 = g->StringGrid1->rowViewportPosition(31) + rowTop;
    EXPECT_NEAR(g->portCheck(32)->mapTo(g, QPoint(0, 0)).y(), y32, 6);
}

// running is set by hand because reports arrive only while a run is on. The first report's send of
// 0xFFFFFFFF shows as 4294967295. Mode 0 shows as 关闭, 13 as rtelnet and 99 as UNKNOWN. Port 3
// sends nothing, so its row keeps only its number.
TEST_F(Monitor, ReportDecodedIntoTheGrid) {
    TFormCheck* w = open(make(10, 4, 1));
    TFrameConSer* f = w->FrameConSer1;
    f->running = true;
    LogCapture log;
    const std::string text7 = "\xB4\xAE\xBF\xDA"
                              "abc"; // "串口abc" in GBK
    f->onStatisticReply(UR_IN_PROGRESS,
                        stats_report({{1, port_arg(1, 0, 0xFFFFFFFFu, 12, 3, 0xC1D)},
                                      {2, port_arg(1, 13, 1, 2, 3, 0x155, text7)},
                                      {4, port_arg(1, 99, 7, 8, 9, 0xFFFFFAAAu)}})
                            .pkt());
    EXPECT_EQ(row(f, 0).join(QLatin1Char('|')),
              QStringLiteral("1|关闭|4294967295|12|3|Y|n|Y|error|n|error|"));
    EXPECT_EQ(row(f, 1).join(QLatin1Char('|')),
              QStringLiteral("2|rtelnet|1|2|3|Y|Y|Y|Y|Y|n|串口abc"));
    EXPECT_EQ(row(f, 2).join(QLatin1Char('|')), QStringLiteral("3|||||||||||"));
    EXPECT_EQ(row(f, 3).join(QLatin1Char('|')), QStringLiteral("4|UNKNOWN|7|8|9|-|-|-|-|-|-|"));
    EXPECT_TRUE(log.has("port 2: 串口abc")) << log.all();
    EXPECT_EQ(log.count("port "), 1) << "18-byte reports log no text";
    // A report lights the lamp and starts Timer1 at 200 ms. Calling Timer1Timer directly stands in
    // for the tick that puts the lamp out and stops the timer.
    EXPECT_TRUE(f->lampLit());
    EXPECT_TRUE(f->Timer1->isActive());
    EXPECT_EQ(f->Timer1->interval(), 200);
    f->Timer1Timer();
    EXPECT_FALSE(f->lampLit());
    EXPECT_FALSE(f->Timer1->isActive());

    // Bad ports leave their rows; an 18-byte report clears the text column.
    log.clear();
    // Port 1 carries version 2 and is rejected, which is logged once. Port 4's payload is cut to
    // 17 bytes, one short of the 18 needed, so row 3 keeps the send value 7 from the first report.
    // Port 2 now has mode 10 and no text.
    f->onStatisticReply(UR_IN_PROGRESS,
                        stats_report({{1, port_arg(2, 10, 5, 5, 5, 0)},
                                      {2, port_arg(1, 10, 9, 9, 9, 0)},
                                      {4, port_arg(1, 10, 1, 1, 1, 0).substr(0, 17)}})
                            .pkt());
    EXPECT_EQ(cell(f, 0, 1), QStringLiteral("关闭"));
    EXPECT_EQ(cell(f, 1, 1), QStringLiteral("terminal"));
    EXPECT_EQ(cell(f, 1, 11), QString());
    EXPECT_EQ(cell(f, 3, 2), QStringLiteral("7"));
    EXPECT_EQ(log.count("Unsupported report version"), 1);
    EXPECT_TRUE(f->running);

    // A final reply ends the run and leaves the grid as it was.
    const QStringList before = row(f, 1);
    // A final reply ends the run, and its text is logged after the device address. A timeout with
    // no packet also ends it and logs "timeout".
    f->onStatisticReply(UR_OK, Reply{make_reply(1, PKT_F_FINAL, 25, "stopped")}.pkt());
    EXPECT_FALSE(f->running);
    EXPECT_TRUE(log.has("127.0.0.10: stopped"));
    EXPECT_EQ(row(f, 1), before);
    f->running = true;
    f->onStatisticReply(UR_TIMEOUT, nullptr);
    EXPECT_FALSE(f->running);
    EXPECT_TRUE(log.has("127.0.0.10: timeout"));

    // Free text that is no valid GBK is shown with replacements.
    f->onStatisticReply(UR_IN_PROGRESS,
                        stats_report({{3, port_arg(1, 11, 1, 1, 1, 0, "\xFFok\x81")}}).pkt());
    EXPECT_TRUE(cell(f, 2, 11).contains(QStringLiteral("ok"))) << cell(f, 2, 11).toStdString();

    // An interval that is no number, or does not fit its two bytes, sends nothing.
    for (const char* bad : {"x", "0", "70000"}) {
        boxes.clear();
        f->LabeledEditInterval->setText(QString::fromLatin1(bad));
        f->ButtonFreshs->click();
        EXPECT_FALSE(f->running) << bad;
        EXPECT_EQ(devices[0]->uchannel[CHANNEL_SERIAL], nullptr) << bad;
        ASSERT_EQ(boxes.size(), 1u) << bad;
        EXPECT_EQ(boxes[0].second, QStringLiteral("错误"));
    }
}

// The injected clock makes x the report time, and now advances by 2 after each feed. The first
// report at t = 0 has nothing to subtract from, so it gives no point. At t = 2, (1400 - 1000) / 2
// = 200 sent and (180 - 100) / 2 = 40 received. At t = 4, (2400 - 1400) / 2 = 500 sent and 0
// received.
TEST_F(Monitor, ChartPointPerReportAndNewSegmentOnRestart) {
    TFormCheck* w = open(make(10, 2, 0));
    TFrameConSer* f = w->FrameConSer1;
    double now = 0;
    f->setClock([&] { return now; });
    auto feed = [&](std::uint32_t send, std::uint32_t recv) {
        f->onStatisticReply(UR_IN_PROGRESS, stats_report({{1, port_arg(1, 10, send, recv, 0, 0)},
                                                          {2, port_arg(1, 10, 2 * send, 0, 0, 0)}})
                                                .pkt());
        now += 2;
    };
    TTrafficChart* c = f->Chart;
    feed(1000, 100);
    EXPECT_EQ(c->sendSeries(0)->count(), 0);
    feed(1400, 180);
    feed(2400, 180);
    ASSERT_EQ(c->segmentCount(), 1);
    ASSERT_EQ(c->sendSeries(0)->count(), 2);
    EXPECT_EQ(c->sendSeries(0)->at(0), QPointF(2, 200));
    EXPECT_EQ(c->recvSeries(0)->at(0), QPointF(2, 40));
    EXPECT_EQ(c->sendSeries(0)->at(1), QPointF(4, 500));
    EXPECT_EQ(c->recvSeries(0)->at(1), QPointF(4, 0));
    // The device restarted: no negative rate, a new segment from the next report on.
    feed(50, 10);
    EXPECT_EQ(c->segmentCount(), 1);
    feed(250, 30);
    ASSERT_EQ(c->segmentCount(), 2);
    EXPECT_EQ(c->sendSeries(1)->at(0), QPointF(8, 100));
    for (int s = 0; s < c->segmentCount(); ++s) {
        for (const QPointF& p : c->sendSeries(s)->points()) EXPECT_GE(p.y(), 0);
    }
    EXPECT_EQ(c->sendSeries(0)->name(), QStringLiteral("发送 (字节/秒)"));
    EXPECT_EQ(c->recvSeries(0)->name(), QStringLiteral("接收 (字节/秒)"));
    // Choosing port 2's row shows its own rates.
    f->StringGrid1->setCurrentCell(1, 0);
    EXPECT_EQ(c->port(), 2);
    ASSERT_EQ(c->segmentCount(), 2);
    EXPECT_EQ(c->sendSeries(0)->at(0), QPointF(2, 400));
}

// cwwidth and cwheight size each new window. The first window lands at 0,0 with the log page
// current. A device with 4 serial ports and 1 parallel port shows both the printer and serial
// pages.
TEST_F(Monitor, WindowPagesCaptionAndPlacement) {
    LogCapture log;
    g_settings->cwwidth = 500;
    g_settings->cwheight = 380;
    TFormCheck* a = open(make(10, 4, 1, "box-a"));
    EXPECT_EQ(a->windowTitle(), QStringLiteral("监控: box-a"));
    EXPECT_EQ(a->pos(), QPoint(0, 0));
    EXPECT_EQ(a->size(), QSize(500, 380));
    EXPECT_EQ(a->PageControl1->currentWidget(), a->TabSheetLog);
    EXPECT_TRUE(a->pageShown(a->TabSheetPrinter));
    EXPECT_TRUE(a->pageShown(a->TabSheetSerial));
    EXPECT_TRUE(a->isVisible());

    // The second window is cascaded 30 px right and down. A device with no ports hides both pages
    // and logs one line for each.
    TFormCheck* b = open(make(11, 0, 0));
    EXPECT_EQ(b->windowTitle(), QStringLiteral("监控: 127.0.0.11")); // no name: the address
    EXPECT_EQ(b->pos(), QPoint(30, 30));
    EXPECT_FALSE(b->pageShown(b->TabSheetPrinter));
    EXPECT_FALSE(b->pageShown(b->TabSheetSerial));
    EXPECT_TRUE(b->pageShown(b->TabSheetLog));
    EXPECT_TRUE(log.has("127.0.0.11 has no serial port, table hide"));
    EXPECT_TRUE(log.has("127.0.0.11 has no printer port, table hide"));

    // Opening again shows the same window.
    EXPECT_EQ(open(devices[0]), a);

    // The cascade starts again where the next window would leave the screen.
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    // Window c is placed at W - 520. A further 30 px step would put a 500-wide window 10 px past
    // the right edge, and that is where the cascade restarts, at left 0 and top 30.
    TFormCheck::nextMonitorLeft = screen.width() - 500 - 20;
    TFormCheck::nextMonitorTop = 0;
    TFormCheck* c = open(make(12, 1, 0));
    EXPECT_EQ(c->pos().x(), screen.width() - 520);
    EXPECT_EQ(TFormCheck::nextMonitorLeft, 0);
    EXPECT_EQ(TFormCheck::nextMonitorTop, 30);
}

TEST_F(Monitor, UnknownHardwareGetsNoWindow) {
    LogCapture log;
    device* d = make(10, 4, 1);
    std::memset(d->dev.mac, 0, 6);
    // Only the log line is checked; no message box is expected from this refusal.
    EXPECT_EQ(open(d), nullptr);
    EXPECT_TRUE(log.has("设备127.0.0.10的硬件信息未知，请先刷新设备信息"));
}

// Saving stores the window size, column 11's width as cw_other and the interval as cw_interval.
// The next window then opens at the saved size.
TEST_F(Monitor, SaveViewAndClosing) {
    device* d = make(10, 4, 1);
    TFormCheck* w = open(d);
    w->resize(640, 420);
    w->FrameConSer1->StringGrid1->setColumnWidth(11, 300);
    w->FrameConSer1->LabeledEditInterval->setText(QStringLiteral("3"));
    w->ButtonSaveView->click();
    EXPECT_EQ(g_settings->cwwidth, 640);
    EXPECT_EQ(g_settings->cwheight, 420);
    EXPECT_EQ(g_settings->cw_other, 300);
    EXPECT_EQ(g_settings->cw_interval, 3);
    TFormCheck* next = open(make(11, 4, 1));
    EXPECT_EQ(next->size(), QSize(640, 420));

    // The close box hides the window; it stays the device's.
    w->close();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(monitor_of(d), w);
    EXPECT_EQ(open(d), w);
    EXPECT_TRUE(w->isVisible());

    // "退出" frees it.
    QPointer<TFormCheck> gone(w);
    w->ButtonClose->click();
    EXPECT_EQ(monitor_of(d), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());

    // Destroying the device record closes and frees its window; a late report finds nothing.
    device* e = devices[1];
    QPointer<TFormCheck> other(monitor_of(e));
    // e is removed from devices before it is destroyed, so that TearDown does not destroy it a
    // second time.
    devices.pop_back();
    dev_destroy(e, true);
    EXPECT_FALSE(other->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(other.isNull());
}

// Fields 5 to 8 set Error, PE, Local and Busy, where 1 checks a box and 0 clears it. Field 9 is
// the printed count and field 10 is the owner in GBK. The line count starts at 60.
TEST_F(Monitor, PrinterReplies) {
    TFormCheck* w = open(make(10, 1, 1));
    TFrameCPrinter* p = w->FrameCPrinter1;
    EXPECT_EQ(p->EditLines->text(), QStringLiteral("60"));
    const Reply full{make_reply(1, PKT_F_FINAL, 13, {}, [](pktbuilder& b) {
        pkt_add_int(b, 5, 0);
        pkt_add_int(b, 6, 1);
        pkt_add_int(b, 7, 0);
        pkt_add_int(b, 8, 0);
        pkt_add_int(b, 9, 4321);
        pkt_add_string(b, 10, "\xD5\xC5\xC8\xFD"); // 张三
    })};
    p->onPrinterState(UR_OK, full.pkt());
    EXPECT_FALSE(p->CheckBoxError->isChecked());
    EXPECT_TRUE(p->CheckBoxPE->isChecked());
    EXPECT_FALSE(p->CheckBoxLocal->isChecked());
    EXPECT_FALSE(p->CheckBoxBusy->isChecked());
    EXPECT_EQ(p->StaticTextPrinted->text(), QStringLiteral("4321"));
    EXPECT_EQ(p->StaticTextOwner->text(), QStringLiteral("张三"));

    LogCapture log;
    // A failed state query is only logged: no box appears and the indicators keep their values.
    p->onPrinterState(UR_FAIL, Reply{make_reply(1, PKT_F_FINAL, 13, "no printer port")}.pkt());
    EXPECT_TRUE(log.has("127.0.0.10: no printer port"));
    EXPECT_TRUE(p->CheckBoxPE->isChecked()) << "indicators keep their state";
    EXPECT_TRUE(boxes.empty());

    // A reply that carries no fields checks all four indicators, sets the count to 0 and empties
    // the owner.
    p->onPrinterState(UR_OK, Reply{make_reply(1, PKT_F_FINAL, 13)}.pkt());
    for (QCheckBox* c : {p->CheckBoxError, p->CheckBoxPE, p->CheckBoxLocal, p->CheckBoxBusy})
        EXPECT_TRUE(c->isChecked()) << c->objectName().toStdString();
    EXPECT_EQ(p->StaticTextPrinted->text(), QStringLiteral("0"));
    EXPECT_EQ(p->StaticTextOwner->text(), QString());

    // An action that succeeds gives an information box, "ok" after the address. A reply still in
    // progress is only logged. A failure or a device_busy status gives an error box, so four
    // replies yield three boxes.
    p->onPrinterAction(UR_OK, Reply{make_reply(1, PKT_F_FINAL, 14)}.pkt());
    p->onPrinterAction(UR_IN_PROGRESS, Reply{make_reply(1, 0, 15, "printing")}.pkt());
    p->onPrinterAction(UR_FAIL, Reply{make_reply(1, PKT_F_FINAL, 15, "printer busy")}.pkt());
    p->onPrinterAction(UR_DEVICE_BUSY, nullptr);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0], std::make_pair(QStringLiteral("127.0.0.10: ok"), QStringLiteral("信息")));
    EXPECT_EQ(boxes[1],
              std::make_pair(QStringLiteral("127.0.0.10: printer busy"), QStringLiteral("错误")));
    EXPECT_EQ(boxes[2],
              std::make_pair(QStringLiteral("127.0.0.10: device_busy"), QStringLiteral("错误")));
    EXPECT_TRUE(log.has("127.0.0.10: printing"));

    // A line count that is no number sends nothing.
    log.clear();
    boxes.clear();
    // "6x" is not a whole number, so the test print is refused with one error box and "Printing"
    // is never logged.
    p->EditLines->setText(QStringLiteral("6x"));
    p->ButtonTest->click();
    EXPECT_FALSE(log.has("Printing"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].second, QStringLiteral("错误"));
}

// The transfer hook replaces the file fetch and writes CRLF lines, which the page shows with "\n"
// line ends and with the markup as plain text.
TEST_F(Monitor, DeviceLogClockStep) {
    TFormCheck* w = open(make(10, 1, 1));
    TFrameDevLog* f = w->FrameDevLog1;
    int transfers = 0;
    devlog_set_transfer([&](device* d, const std::filesystem::path& path) {
        ++transfers;
        EXPECT_EQ(d, devices[0]);
        EXPECT_EQ(path, TFrameDevLog::logPath());
        EXPECT_EQ(path.filename(), "temp.log");
        return file_write_atomic(path, "line 1\r\n\xC8\xD5\xD6\xBE <b>2</b>\r\n"); // 日志
    });
    // Sends the clock request; the test plays the device's reply instead of the channel.
    auto click = [&] {
        f->ButtonGetLog->click();
        ASSERT_NE(devices[0]->uchannel[CHANNEL_CMD], nullptr);
        uchannel_close(devices[0]->uchannel[CHANNEL_CMD], true);
    };
    LogCapture log;
    f->RichEditLog->setPlainText(QStringLiteral("old"));
    // The press clears the old text before the request is sent.
    click();
    EXPECT_TRUE(log.has("exec_settime")) << log.all();
    EXPECT_EQ(f->RichEditLog->toPlainText(), QString());
    // A refusal logs the device's text after the address, shows that text alone in an error box
    // and starts no transfer.
    f->onLogClockReply(UR_FAIL, Reply{make_reply(1, PKT_F_FINAL, 11, "denied")}.pkt());
    EXPECT_TRUE(log.has("127.0.0.10: denied"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], std::make_pair(QStringLiteral("denied"), QStringLiteral("错误")));
    EXPECT_EQ(transfers, 0);

    click();
    // A reply still in progress is already enough to fetch the log.
    f->onLogClockReply(UR_IN_PROGRESS, Reply{make_reply(1, 0, 11)}.pkt());
    EXPECT_EQ(transfers, 1);
    EXPECT_EQ(f->RichEditLog->toPlainText(), QStringLiteral("line 1\n日志 <b>2</b>\n"));
    // The final reply after the wait reply starts no second transfer.
    f->onLogClockReply(UR_OK, Reply{make_reply(1, PKT_F_FINAL, 11)}.pkt());
    EXPECT_EQ(transfers, 1);
    EXPECT_EQ(boxes.size(), 1u);

    // A failed transfer leaves the page empty.
    devlog_set_transfer([&](device*, const std::filesystem::path&) { return ++transfers, false; });
    click();
    f->onLogClockReply(UR_OK, Reply{make_reply(1, PKT_F_FINAL, 11)}.pkt());
    EXPECT_EQ(transfers, 2);
    EXPECT_EQ(f->RichEditLog->toPlainText(), QString());

    // The window is closed with "退出" while the clock is on its way: the reply starts nothing.
    click();
    w->ButtonClose->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The frame was freed, so the reply for the device finds no page and starts no transfer.
    TFrameDevLog::logClockReply(UR_OK, devices[0], Reply{make_reply(1, PKT_F_FINAL, 11)}.pkt());
    EXPECT_EQ(transfers, 2);
}

// Real mouse clicks go through the button's normal click path.
TEST_F(Monitor, DeviceLogSecondPressWhileWaitingKeepsTheFirstFetch) {
    TFormCheck* w = open(make(10, 1, 1));
    TFrameDevLog* f = w->FrameDevLog1;
    int transfers = 0;
    devlog_set_transfer([&](device*, const std::filesystem::path& path) {
        ++transfers;
        return file_write_atomic(path, "fetched\r\n");
    });
    QPushButton* b = f->ButtonGetLog;
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    ASSERT_NE(devices[0]->uchannel[CHANNEL_CMD], nullptr);
    // The second press finds the clock request still waiting and is refused.
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, QStringLiteral("device_busy"));
    // The first request's answer still fetches the log.
    f->onLogClockReply(UR_OK, Reply{make_reply(1, PKT_F_FINAL, 11)}.pkt());
    // The channel is closed only after the reply, so the second press found it still open and was
    // refused with device_busy.
    uchannel_close(devices[0]->uchannel[CHANNEL_CMD], true);
    EXPECT_EQ(transfers, 1);
    EXPECT_EQ(f->RichEditLog->toPlainText(), QStringLiteral("fetched\n"));
}

// With nothing selected the button shows an error box. Three selected devices open three windows
// without any question.
TEST_F(Monitor, MonitoringButtonAsksAboveThree) {
    TFrameTree tree;
    TFrameControl control(&tree);
    QTreeWidgetItem* g = tree.findOrAddGroup(QStringLiteral("Lab"));
    control.Button1Click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0],
              std::make_pair(QStringLiteral("No device selected"), QStringLiteral("错误")));

    for (int n = 10; n < 13; ++n) tree.addDeviceNode(g, make(n, 1, 0));
    g->setSelected(true);
    boxes.clear();
    control.Button1Click();
    EXPECT_TRUE(boxes.empty());
    for (device* d : devices) EXPECT_NE(monitor_of(d), nullptr);

    tree.addDeviceNode(g, make(13, 1, 0));
    // The group is deselected and selected again so that the selection includes the new fourth
    // device.
    g->setSelected(false);
    g->setSelected(true);
    answer = QMessageBox::No;
    // Four windows trigger a question box. The answer No opens nothing for the fourth device, and
    // Yes opens its window.
    control.Button1Click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], std::make_pair(QStringLiteral("你真的要同时开启4个监控窗口吗？"),
                                       QStringLiteral("询问")));
    EXPECT_EQ(monitor_of(devices[3]), nullptr);
    answer = QMessageBox::Yes;
    control.Button1Click();
    EXPECT_NE(monitor_of(devices[3]), nullptr);
    tree.deleteAllGroups();
    devices.clear(); // the tree freed them, and their windows with them
}
