// The syslog page against real datagrams on loopback: rows, file, controls, filter, table menu.

#include "app/settings.h"
#include "gui_app.h"
#include "log_capture.h"
#include "syswin/home.h"
#include "syswin/sys.h"
#include "udp_send.h"
#include "ui/formmain.h"
#include "ui/msgbox.h"
#include "uif/syslog.h"

#include <QCheckBox>
#include <QClipboard>
#include <QColor>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTableView>
#include <QToolButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <functional>

using namespace std::string_literals;

namespace {

// Drives the syslog frame end to end with real datagrams on loopback. Each fixture test gets fresh
// settings on a free UDP port, starts a frame, and sends from chosen loopback source addresses. It
// then pumps the event loop until the model's row count, or the frame's counter, reaches the
// expected value. The checks compare table cells, the raw stored payloads, and the vantor.log file
// in the home directory, which SetUp deletes so each test reads only its own lines. pump_until is
// the only wait, so every expectation about arrivals must follow a send or pump that returned
// true.
constexpr std::uint32_t DEV1 = 0x7F00000B; // 127.0.0.11
constexpr std::uint32_t DEV2 = 0x7F00000C;

// Serves events until `done` holds or three seconds pass.
bool pump_until(const std::function<bool()>& done) {
    // Each processEvents call is capped at 10 ms, so the timeout is checked regularly even when no
    // event arrives; returning false lets callers assert instead of hanging.
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 3000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Replaces the field's text as typing does.
void type_text(QLineEdit* edit, const QString& text) {
    // Selecting everything makes the first key event replace the old text. The remaining
    // characters are inserted one at a time, so handlers driven by text changes see every
    // intermediate value: typing "51x" yields "5", "51", then "51x".
    edit->selectAll();
    for (const QChar c : text) {
        // Key code 0 with the character carried as the event's text; the line edit inserts that
        // text.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(edit, &press);
    }
}

// Column numbers as these tests use them: 0 sequence number, 1 time, 2 sender address, 3 message,
// and 4 level in the last test.
QString cell(const TFrameSyslog& f, int row, int column) {
    return f.Model->index(row, column).data().toString();
}

struct SyslogFrame : ::testing::Test {
    void SetUp() override {
        gui_app();
        // Removes the previous log so vantor_log() returns only what this test's frame wrote.
        std::filesystem::remove(home_file("vantor.log"));
        g_settings = new settings;
        // The port is only found free here; the frame binds it later from the settings, so the
        // number must be stored before any frame starts.
        port = free_udp_port();
        ASSERT_GT(port, 0);
        g_settings->syslogport = port;
    }
    void TearDown() override {
        // The frame is destroyed before the settings it reads and stores column widths into.
        frame.reset();
        // Clears any answerer a test installed, so later tests start without one.
        msg_box_set_answerer({});
        delete g_settings;
        g_settings = nullptr;
    }
    // A started frame (with the settings as they stand).
    TFrameSyslog& start() {
        // Replacing the pointer destroys any earlier frame first. applySyslogState then opens the
        // service and the file per the current settings, which a bare constructor does not do (see
        // the creation test).
        frame = std::make_unique<TFrameSyslog>();
        frame->applySyslogState();
        return *frame;
    }
    // Sends from `from` and waits for the row count to reach `rows`.
    bool send(std::uint32_t from, std::string_view bytes, int rows) {
        // The sender binds the given loopback source, so that address appears in column 2.
        UdpSender s(from);
        if (!s.ok() || !s.send(port, bytes)) return false;
        // Waits for rowCount >= rows, so `rows` is the total expected, not an increment: the third
        // message passes 3.
        return pump_until([&] { return frame->Model->rowCount() >= rows; });
    }
    // Rereads the whole file on each call, so the result reflects every write made so far.
    std::string vantor_log() const { return read_file(home_file("vantor.log")); }

    int port = 0;
    std::unique_ptr<TFrameSyslog> frame;
};

TEST_F(SyslogFrame, CreationOpensNothingAndReadsTheSettings) {
    // Non-default values show that the constructor reads the settings: column 3 gets 333 px and
    // the file box starts unticked.
    g_settings->syslogwmsg = 333;
    g_settings->appendfile = false;
    // Constructed directly, without start(), so nothing is bound or opened.
    TFrameSyslog f;
    EXPECT_FALSE(f.running());
    EXPECT_FALSE(f.fileOpen());
    EXPECT_EQ(f.LabeledEditSport->text(), QString::number(port));
    // The start box mirrors the settings' autostart flag, which fresh settings leave set.
    EXPECT_TRUE(f.CheckBoxStart->isChecked());
    EXPECT_FALSE(f.CheckBoxFile->isChecked());
    QHeaderView* h = f.StringGrid1->horizontalHeader();
    EXPECT_EQ(h->sectionSize(0), 40);
    EXPECT_EQ(h->sectionSize(3), 333);
    EXPECT_EQ(f.Model->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(),
              QStringLiteral("消息"));
    // Only the resized time column changes in the settings on store; the message column keeps 333.
    h->resizeSection(1, 150);
    f.storeSyslogColumnWidths();
    EXPECT_EQ(g_settings->syslogwtime, 150);
    EXPECT_EQ(g_settings->syslogwmsg, 333);
}

TEST_F(SyslogFrame, MessageShownAndStoredExactlyAsReceived) {
    LogCapture log;
    TFrameSyslog& f = start();
    ASSERT_TRUE(f.running());
    // At least 1 MiB (1 << 20 = 1048576 bytes) of socket receive buffer.
    EXPECT_GE(f.receiveBuffer(), 1 << 20);
    // Log lines carry a right-aligned level field, so the exact padded text is matched.
    EXPECT_TRUE(log.has("    INFO  Syslog service started on port " + std::to_string(port)));
    // Priority, the device's own time stamp, its name in GBK ("设备一"), a text.
    const std::string payload = "<134>Dec 12 10:00:00 \xc9\xe8\xb1\xb8\xd2\xbb link up";
    ASSERT_TRUE(send(DEV1, payload, 1));
    EXPECT_EQ(cell(f, 0, 0), QStringLiteral("1"));
    EXPECT_EQ(cell(f, 0, 2), QStringLiteral("127.0.0.11"));
    // The view shows the GBK name decoded to Unicode.
    EXPECT_EQ(cell(f, 0, 3), QStringLiteral("<134>Dec 12 10:00:00 设备一 link up"));
    EXPECT_TRUE(log.has("   DEBUG  receive message by syslog server"));
    // The file line is the time text from column 1, the sender, and then the payload bytes
    // unchanged (still GBK), ended by one newline.
    EXPECT_EQ(vantor_log(), cell(f, 0, 1).toStdString() + " 127.0.0.11 " + payload + "\n");
}

TEST_F(SyslogFrame, BadInputKeepsSendersApartAndOneLinePerMessage) {
    TFrameSyslog& f = start();
    struct Sent {
        std::uint32_t from;
        std::string bytes;
        bool delivered;
    } sent[] = {
        {DEV1, "", false},
        {DEV2, std::string(2048, 'a'), true},
        {DEV1, std::string(2049, 'b'), false},
        {DEV2, "bad gbk \xff\x81", true},
        {DEV1, "nul\0in\r\nthe middle\n"s, true},
        {DEV2, "\x1b]0;title\x07\x1b[2J\x1b[31mred", true},
        {DEV1, "last", true},
    };
    // Socket read counter taken before sending, so the difference counts just this test's seven
    // datagrams.
    const int reads = sock_received_count();
    int rows = 0;
    // Everything is sent before any event is processed, so the datagrams queue in the socket and
    // are read in one burst; `rows` ends at 5 of the 7.
    for (const Sent& s : sent) {
        UdpSender out(s.from);
        ASSERT_TRUE(out.send(port, s.bytes));
        rows += s.delivered;
    }
    // Earlier datagrams may still be unread; "last" is the final delivered one, so once it is the
    // bottom row the table is complete.
    ASSERT_TRUE(
        pump_until([&] { return cell(f, f.Model->rowCount() - 1, 3) == QStringLiteral("last"); }));
    ASSERT_EQ(f.Model->rowCount(), rows);
    EXPECT_EQ(f.count(), rows);
    // The empty and the oversized datagram were read and counted, not shown.
    EXPECT_EQ(sock_received_count() - reads, static_cast<int>(std::size(sent)));
    int row = 0;
    for (const Sent& s : sent) {
        if (!s.delivered) continue;
        // Rows pair with delivered entries in send order. Numbering runs without gaps past the two
        // dropped datagrams, and the store keeps the exact bytes, including the NUL and the
        // invalid GBK.
        EXPECT_EQ(cell(f, row, 2).toStdString(), ip_to_text(s.from)) << row;
        EXPECT_EQ(cell(f, row, 0).toInt(), row + 1);
        EXPECT_EQ(f.Model->store().payload(static_cast<std::size_t>(row)), s.bytes);
        ++row;
    }
    // Each undecodable byte becomes U+FFFD in the view.
    EXPECT_EQ(cell(f, 1, 3), QStringLiteral("bad gbk \uFFFD\uFFFD"));
    // Control characters show as Unicode control pictures, so NUL, CR, LF and ESC stay visible
    // within one row.
    EXPECT_EQ(cell(f, 2, 3), QStringLiteral("nul␀in␍␊the middle␊"));
    EXPECT_EQ(cell(f, 3, 3), QStringLiteral("␛]0;title␇␛[2J␛[31mred"));

    const std::string file = vantor_log();
    std::vector<std::string> lines;
    // Splits on LF only, so a trailing piece without LF would not be counted.
    for (std::size_t p = 0, nl; (nl = file.find('\n', p)) != std::string::npos; p = nl + 1) {
        lines.push_back(file.substr(p, nl - p));
    }
    // One line per message even though payloads contain CR and LF, because the file escapes them.
    ASSERT_EQ(static_cast<int>(lines.size()), rows);
    // Non-control high bytes go to the file as received, invalid GBK included.
    EXPECT_NE(lines[1].find(" 127.0.0.12 bad gbk \xff\x81"), std::string::npos);
    // Control bytes are written as '#' and three octal digits: NUL #000, CR #015, LF #012.
    EXPECT_NE(lines[2].find(" 127.0.0.11 nul#000in#015#012the middle#012"), std::string::npos);
    EXPECT_NE(lines[3].find(" 127.0.0.12 #033]0;title#007#033[2J"), std::string::npos);
    // No raw ESC byte reaches the file; ESC is written as #033 and BEL as #007.
    EXPECT_EQ(file.find('\x1b'), std::string::npos);
}

TEST_F(SyslogFrame, FloodFromManySendersKeepsEveryMessageWithItsSender) {
    TFrameSyslog& f = start();
    // 8 × 250 = 2000 datagrams, all sent before the frame gets to run.
    constexpr int SENDERS = 8, EACH = 250;
    std::vector<std::unique_ptr<UdpSender>> out;
    for (int k = 0; k < SENDERS; ++k) out.push_back(std::make_unique<UdpSender>(DEV1 + k));
    for (int m = 0; m < EACH; ++m) {
        for (int k = 0; k < SENDERS; ++k) {
            // The payload is "k m"; k is one digit because SENDERS is at most 10, so p[0] - '0'
            // recovers it below.
            ASSERT_TRUE(out[k]->send(port, std::to_string(k) + " " + std::to_string(m)));
        }
    }
    // Waits on count(), the number received; flushRows then moves any rows still pending into the
    // model before rowCount is checked.
    ASSERT_TRUE(pump_until([&] { return f.count() == SENDERS * EACH; })) << f.count();
    f.flushRows();
    ASSERT_EQ(f.Model->rowCount(), SENDERS * EACH);
    std::vector<int> next(SENDERS, 0);
    for (int row = 0; row < SENDERS * EACH; ++row) {
        const std::string_view p = f.Model->store().payload(static_cast<std::size_t>(row));
        const int k = p[0] - '0';
        ASSERT_EQ(f.Model->store().ip(static_cast<std::size_t>(row)), DEV1 + k) << row;
        // Each sender's messages in the order it sent them.
        ASSERT_EQ(std::string(p.substr(2)), std::to_string(next[k]++)) << row;
    }
    const std::string file = vantor_log();
    // Exactly one file line per message.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), SENDERS * EACH);
}

TEST_F(SyslogFrame, NewPortStopsTheServiceUntilStartIsTicked) {
    LogCapture log;
    TFrameSyslog& f = start();
    ASSERT_TRUE(f.running());
    const int other = free_udp_port();
    // Port edits by keystroke stop the service, clear autostart and save the port.
    type_text(f.LabeledEditSport, QString::number(other));
    EXPECT_FALSE(f.running());
    EXPECT_FALSE(f.CheckBoxStart->isChecked());
    EXPECT_FALSE(g_settings->autostart);
    EXPECT_EQ(g_settings->syslogport, other);
    // Several keystrokes changed the port, but only the first found the service running, so there
    // is one stop line.
    EXPECT_EQ(log.count("Syslog service stoped"), 1);

    // Each keystroke that leaves a number is a new port; one that does not changes nothing,
    // and the end of the edit reports it and restores the field.
    QString reported;
    msg_box_set_answerer([&](const QString& text, const QString& caption) {
        reported = caption + QLatin1Char(':') + text;
        return QMessageBox::Ok;
    });
    // "5" and "51" are numbers and each sets the port; "51x" is not and leaves 51.
    type_text(f.LabeledEditSport, QStringLiteral("51x"));
    EXPECT_EQ(g_settings->syslogport, 51);
    // Ending the edit with text that is not a number reports it in a box and puts back the last
    // valid port.
    emit f.LabeledEditSport->editingFinished();
    EXPECT_EQ(reported, QStringLiteral("错误:'51x' is not a valid integer value"));
    EXPECT_EQ(f.LabeledEditSport->text(), QStringLiteral("51"));
    type_text(f.LabeledEditSport, QString::number(other));
    // Further edits while stopped log no further stop.
    EXPECT_EQ(log.count("Syslog service stoped"), 1);

    // The fixture's send() targets `port`, so it must follow the service to its new port.
    port = other;
    f.CheckBoxStart->click();
    ASSERT_TRUE(f.running());
    EXPECT_TRUE(g_settings->autostart);
    EXPECT_TRUE(log.has("Syslog service started on port " + std::to_string(other)));
    EXPECT_TRUE(send(DEV1, "on the new port", 1));
}

TEST_F(SyslogFrame, PortHeldElsewhereThenFreedStartsOnRetry) {
    LogCapture log;
    // With autostart off, start() leaves the service stopped and the box unticked.
    g_settings->autostart = false;
    TFrameSyslog& f = start();
    // A plain socket bound to the fixture's port keeps the frame from binding it.
    int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

    f.CheckBoxStart->click();
    EXPECT_FALSE(f.running());
    // The box stays ticked after the failed start, so a retry takes an off click and then an on
    // click.
    EXPECT_TRUE(f.CheckBoxStart->isChecked());
    ASSERT_GE(log.lines.size(), 2u);
    const std::size_t n = log.lines.size();
    // The start line is logged before the bind fails, so the error comes last.
    EXPECT_EQ(log.lines[n - 2], "    INFO  Syslog service started on port " + std::to_string(port));
    EXPECT_EQ(log.lines[n - 1], "   ERROR  bind(): WSAEADDRINUSE");

    close(holder);
    f.CheckBoxStart->click(); // off
    f.CheckBoxStart->click(); // on again
    EXPECT_TRUE(f.running());
    EXPECT_TRUE(send(DEV1, "after the retry", 1));
}

TEST_F(SyslogFrame, FullPoolAndPrivilegedPortAreReported) {
    LogCapture log;
    // With these two open, the socket pool is full, as the log check below shows, so the frame's
    // own open fails.
    int a = sock_open_udp(0, nullptr);
    int b = sock_open_udp(0, nullptr);
    ASSERT_NE(a, -1);
    ASSERT_NE(b, -1);
    TFrameSyslog& f = start();
    EXPECT_FALSE(f.running());
    EXPECT_TRUE(log.has("   ERROR  socket pool full."));
    // The setcap hint belongs only to a refused bind, not to a full pool.
    EXPECT_FALSE(log.has("setcap"));
    sock_close(a);
    sock_close(b);
    // Destroys the frame, so the next start() builds a new one under the fake.
    frame.reset();

    // A bind refused for lack of privilege gets a line saying what to do.
    struct Refuse : SockFake {
        // Every bind is refused with EACCES, and sends report nothing written.
        int bind_port(int) override { return EACCES; }
        int send(int, const std::uint8_t*, int, std::uint32_t, int) override { return 0; }
    } refuse;
    // The fake is installed only around start(), so later tests use real sockets.
    sock_set_fake(&refuse);
    log.clear();
    start();
    sock_set_fake(nullptr);
    // Exactly three lines: the start line, the bind error, and the hint.
    ASSERT_EQ(log.lines.size(), 3u) << log.all();
    EXPECT_NE(log.lines[1].find("ERROR  bind()"), std::string::npos);
    EXPECT_NE(log.lines[2].find("choose another 服务端口"), std::string::npos);
    EXPECT_NE(log.lines[2].find("setcap cap_net_bind_service=ep"), std::string::npos);
}

TEST_F(SyslogFrame, FileBoxClosesAndReopensForAppending) {
    TFrameSyslog& f = start();
    // A fresh settings object leaves appendfile set, so the file opens at start.
    ASSERT_TRUE(f.fileOpen());
    ASSERT_TRUE(send(DEV1, "first", 1));
    // Unticking closes the file and clears appendfile in the settings.
    f.CheckBoxFile->click();
    EXPECT_FALSE(f.fileOpen());
    EXPECT_FALSE(g_settings->appendfile);
    // Rows keep arriving while the file is closed; only the file misses them.
    ASSERT_TRUE(send(DEV1, "not stored", 2));
    // Reopening appends: "first" is still there, before "third".
    f.CheckBoxFile->click();
    EXPECT_TRUE(f.fileOpen());
    ASSERT_TRUE(send(DEV1, "third", 3));
    const std::string file = vantor_log();
    EXPECT_NE(file.find(" first\n"), std::string::npos);
    EXPECT_EQ(file.find("not stored"), std::string::npos);
    EXPECT_NE(file.find(" third\n"), std::string::npos);
    EXPECT_LT(file.find("first"), file.find("third"));
}

TEST_F(SyslogFrame, EleventhMessageInTenRowViewScrollsByOneRow) {
    TFrameSyslog& f = start();
    QTableView* t = f.StringGrid1;
    // Without a horizontal bar, the viewport height is the set height less header and frames.
    t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    f.resize(600, 400);
    f.show();
    // Room for exactly ten 18 px rows: header + 180 + two frame widths, which the next line checks
    // as a 180 px viewport.
    t->setFixedHeight(t->horizontalHeader()->height() + 10 * 18 + 2 * t->frameWidth());
    QCoreApplication::processEvents();
    ASSERT_EQ(t->viewport()->height(), 180);
    // Each send waits for i rows, so every message is in the model before the next goes out.
    for (int i = 1; i <= 10; ++i) ASSERT_TRUE(send(DEV1, "m" + std::to_string(i), i));
    EXPECT_EQ(t->rowAt(0), 0);
    // y = 179 is the last pixel line of the 180 px viewport.
    EXPECT_EQ(t->rowAt(179), 9);
    ASSERT_TRUE(send(DEV1, "m11", 11));
    QCoreApplication::processEvents();
    // The eleventh row scrolls by exactly one row: row 1 at the top, row 10 at the bottom.
    EXPECT_EQ(t->rowAt(0), 1);
    EXPECT_EQ(t->rowAt(179), 10);

    // Rows are brought into view up and down only: the columns stay where the user put them.
    // (Horizontally the view scrolls by columns: column 1 at the left edge.)
    t->horizontalScrollBar()->setValue(1);
    // Row 0 lies above the view, so scrollTo must move vertically; the horizontal value staying at
    // 1 shows it leaves the columns alone.
    t->scrollTo(f.Model->index(0, 3));
    EXPECT_EQ(t->horizontalScrollBar()->value(), 1);
    EXPECT_EQ(t->rowAt(0), 0);
}

TEST_F(SyslogFrame, FilterCopyAndClearLeaveNumbersAndFileAlone) {
    TFrameSyslog& f = start();
    ASSERT_TRUE(send(DEV1, "<11>Link DOWN on port 1", 1));
    ASSERT_TRUE(send(DEV2, "<14>login root", 2));
    ASSERT_TRUE(send(DEV1, "<11>link up", 3));
    // Case is ignored: "LINK" matches "Link DOWN" and "link up" but not "login root".
    f.EditFilter->setText(QStringLiteral("LINK"));
    ASSERT_EQ(f.Model->rowCount(), 2);
    // Filtered rows keep their original numbers, 1 and 3.
    EXPECT_EQ(cell(f, 0, 0), QStringLiteral("1"));
    EXPECT_EQ(cell(f, 1, 0), QStringLiteral("3"));
    // Rows arriving while filtered are narrowed too.
    ASSERT_TRUE(UdpSender(DEV2).send(port, "no match"));
    ASSERT_TRUE(send(DEV2, "link flap", 3));
    EXPECT_EQ(cell(f, 2, 0), QStringLiteral("5"));
    // The filter also matches the sender column: DEV2's rows 2, 4 and 5.
    f.EditFilter->setText(QStringLiteral("127.0.0.12"));
    ASSERT_EQ(f.Model->rowCount(), 3);
    f.EditFilter->clear();
    ASSERT_EQ(f.Model->rowCount(), 5);

    // Row 3 is selected first and row 1 added; the copy still lists them in table order (2 then
    // 4), tab-separated, with a newline after each row.
    f.StringGrid1->selectRow(3);
    f.StringGrid1->selectionModel()->select(f.Model->index(1, 0), QItemSelectionModel::Select |
                                                                      QItemSelectionModel::Rows);
    f.ActionCopy->trigger();
    const QString copied = QApplication::clipboard()->text();
    EXPECT_EQ(copied, QStringLiteral("2\t%1\t127.0.0.12\t<14>login root\n4\t%2\t127.0.0.12\tno "
                                     "match\n")
                          .arg(cell(f, 1, 1), cell(f, 3, 1)));

    // Snapshot taken before clearing; the last check shows that clearing and later writes leave
    // this earlier content untouched.
    const std::string file = vantor_log();
    f.ActionClear->trigger();
    EXPECT_EQ(f.Model->rowCount(), 0);
    ASSERT_TRUE(send(DEV1, "after clear", 1));
    // Numbering continues after clear: 6, not 1.
    EXPECT_EQ(cell(f, 0, 0), QStringLiteral("6"));
    EXPECT_EQ(vantor_log().substr(0, file.size()), file);
}

TEST_F(SyslogFrame, MainWindowStartsTheServiceOnShowAndStoresWidthsAtClose) {
    const auto ini = home_file("vantorm.ini");
    // settings_load sets up g_settings from the ini file, so the fixture's object is deleted
    // first.
    delete g_settings;
    g_settings = nullptr;
    settings_load(ini);
    g_settings->syslogport = port;
    {
        TFormMain w;
        ASSERT_NE(w.FrameSyslog, nullptr);
        EXPECT_FALSE(w.FrameSyslog->running());
        w.show();
        // Showing the window starts the service; construction alone does not.
        EXPECT_TRUE(w.FrameSyslog->running());
        w.FrameSyslog->StringGrid1->horizontalHeader()->resizeSection(2, 99);
        // Closing stores the column widths and writes the ini. After the scope, g_settings is
        // null, and TearDown deletes null.
        w.close();
    }
    EXPECT_EQ(g_settings, nullptr);
    // syslogwdev holds column 2's width, 99.
    EXPECT_NE(read_file(ini).find("syslogwdev=99"), std::string::npos);
}

} // namespace

TEST_F(SyslogFrame, ScrolledUpOrChosenRowKeepsItsPlaceWhileRowsArrive) {
    TFrameSyslog& f = start();
    QTableView* t = f.StringGrid1;
    f.resize(700, 300);
    f.show();
    QCoreApplication::processEvents();
    // Adds rows without the network, then flushes and processes events so the view has laid out
    // and scrolled before anything is checked.
    auto arrive = [&](int n) {
        for (int i = 0; i < n; ++i) f.addSyslogMessage(DEV1, "<134>row");
        f.flushRows();
        QCoreApplication::processEvents();
    };
    arrive(100);
    QScrollBar* bar = t->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // After the first batch the bar sits at the bottom, where the view follows new rows.
    EXPECT_EQ(bar->value(), bar->maximum()) << "down at the newest row: following";

    // A click into the scroll bar's track above the handle goes up a page.
    QStyleOptionSlider opt;
    // Describes the bar's current state to the style to get the handle's rectangle; a click 3 px
    // above it lands in the track and pages up.
    opt.initFrom(bar);
    opt.orientation = Qt::Vertical;
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->value();
    opt.sliderValue = bar->value();
    opt.pageStep = bar->pageStep();
    const QRect handle =
        bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar);
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, handle.top() - 3));
    const int place = bar->value();
    // The bar must be away from the bottom, or the following case would apply.
    ASSERT_LT(place, bar->maximum());
    const int top_row = t->rowAt(0);
    arrive(5);
    // Scrolled away from the bottom, arrivals keep both the bar value and the top row; the button
    // counts them cumulatively, 5 and then 7.
    EXPECT_EQ(bar->value(), place);
    EXPECT_EQ(t->rowAt(0), top_row);
    EXPECT_TRUE(f.ButtonNewRows->isVisible());
    EXPECT_EQ(f.ButtonNewRows->text(), QStringLiteral("5 条新消息"));
    arrive(2);
    EXPECT_EQ(f.ButtonNewRows->text(), QStringLiteral("7 条新消息"));

    // The button goes down to the newest, and the view follows again.
    QTest::mouseClick(f.ButtonNewRows, Qt::LeftButton);
    EXPECT_FALSE(f.ButtonNewRows->isVisible());
    EXPECT_EQ(bar->value(), bar->maximum());
    arrive(3);
    EXPECT_EQ(bar->value(), bar->maximum());
    // The newest row occupies the viewport's last pixel line.
    EXPECT_EQ(t->rowAt(t->viewport()->height() - 1), f.Model->rowCount() - 1);

    // A row the user chose stays where it is, even down at the bottom.
    const QRect last = t->visualRect(f.Model->index(f.Model->rowCount() - 1, 1));
    // Clicking a cell of the bottom row selects it; from then on, arrivals do not scroll even at
    // the bottom, and the counter starts again at 4.
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, last.center());
    const int chosen_place = bar->value();
    arrive(4);
    EXPECT_EQ(bar->value(), chosen_place);
    EXPECT_EQ(f.ButtonNewRows->text(), QStringLiteral("4 条新消息"));
}

TEST_F(SyslogFrame, LevelColumnDecodesThePriorityAndMessageStretches) {
    // Stored message width 200, checked below against the stretched width.
    g_settings->syslogwmsg = 200;
    TFrameSyslog& f = start();
    f.resize(1200, 300);
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.addSyslogMessage(DEV1, "<134>Oct 11 login ok");
    f.addSyslogMessage(DEV1, "<11>link down");
    f.addSyslogMessage(DEV1, "no priority");
    f.flushRows();
    TSyslogModel* m = f.Model;
    ASSERT_EQ(m->columnCount(), 5);
    EXPECT_EQ(m->headerData(4, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("级别"));
    // Priority 134 = facility 16 (local0) × 8 + severity 6 (info); 11 = facility 1 (user) × 8 +
    // severity 3 (err).
    EXPECT_EQ(m->index(0, 4).data().toString(), QStringLiteral("local0.info"));
    EXPECT_EQ(m->index(0, 3).data().toString(), QStringLiteral("<134>Oct 11 login ok"));
    EXPECT_EQ(m->index(1, 4).data().toString(), QStringLiteral("user.err"));
    // The err row is drawn in red (200, 0, 0); info gets no foreground role at all.
    EXPECT_EQ(m->index(1, 4).data(Qt::ForegroundRole).value<QColor>(), QColor(200, 0, 0));
    EXPECT_FALSE(m->index(0, 4).data(Qt::ForegroundRole).isValid());
    // A message without a <n> prefix leaves the level empty.
    EXPECT_EQ(m->index(2, 4).data().toString(), QString());
    // The copy keeps the four columns as received.
    EXPECT_EQ(m->rowTexts(1).size(), 4);

    // The message fills what the others leave; the stored widths stay the user's.
    QHeaderView* h = f.StringGrid1->horizontalHeader();
    EXPECT_EQ(h->sectionSize(4), 90);
    int used = 0;
    for (int c = 0; c < 5; ++c) used += h->sectionSize(c);
    // The widths add up to the viewport width: the message column takes whatever the others leave.
    EXPECT_EQ(used, f.StringGrid1->viewport()->width());
    f.storeSyslogColumnWidths();
    // Storing keeps the user's 200 for the message column, not its stretched width.
    EXPECT_EQ(g_settings->syslogwmsg, 200);
    EXPECT_EQ(g_settings->syslogwlevel, 90);
    // Narrower than the stored widths: the table scrolls sideways instead.
    f.resize(400, 300);
    // A window system applies the new size when it answers.
    for (int i = 0; i < 100 && f.StringGrid1->viewport()->width() > 400; ++i) QTest::qWait(10);
    // Once the viewport is narrower than the stored widths, the message column falls back to its
    // stored 200.
    EXPECT_EQ(h->sectionSize(3), 200);
}
