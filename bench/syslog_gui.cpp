// The syslog page under load, as the console runs it: the real frame (offscreen, table shown,
// vantor.log on), fed over loopback by a sender thread of its own from 32 addresses.
//
//   1. 1,000,000 rows added to the table: time, resident memory per row beyond the payload,
//      and filtering them.
//   2. 10,000 messages/s for 10 s through the socket: sent, shown, written, lost, and the
//      longest event-loop stall while they pour in.
//   3. Side by side: 10,000 rows in this table and in an item table (one item per cell), each
//      message scrolled into view as it comes.
//
// Run it in a private network namespace:
//   unshare -n sh -c 'ip link set lo up; build/bench/bench_syslog_gui [rate] [seconds]'

#include "app/settings.h"
#include "syswin/home.h"
#include "syswin/sys.h"
#include "temp_dir.h"
#include "udp_send.h"
#include "uif/syslog.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

long rss_bytes() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

std::size_t heap_bytes() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// The kernel's count of datagrams dropped for a full receive buffer (this namespace).
long udp_rcvbuf_errors() {
    std::ifstream in("/proc/net/snmp");
    std::string line, head;
    while (std::getline(in, line)) {
        if (line.rfind("Udp:", 0) != 0) continue;
        if (head.empty()) {
            head = line;
            continue;
        }
        std::istringstream h(head), v(line);
        std::string name, value;
        while (h >> name && v >> value) {
            if (name == "RcvbufErrors") return std::atol(value.c_str());
        }
    }
    return -1;
}

std::string payload(long i) {
    // A typical device report: priority, time stamp, GBK name, text.
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "<134>Dec 12 10:%02ld:%02ld \xd6\xd5\xb6\xcb\xb7\xfe\xce\xf1\xc6\xf7%ld port "
                  "%ld: connection from 10.0.0.%ld established",
                  (i / 60) % 60, i % 60, i % 32 + 1, i % 16 + 1, i % 200 + 2);
    return buf;
}

// Serves events for `ms`.
void serve(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

long count_lines(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    long n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
}

} // namespace

int main(int argc, char** argv) {
    const int rate = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    TempDir home;
    setenv("VANTORM_HOME", home.path().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    g_settings = new settings;
    g_settings->autostart = false;
    g_settings->appendfile = false;
    g_settings->syslogport = free_udp_port();

    auto frame = std::make_unique<TFrameSyslog>();
    frame->resize(1000, 400);
    frame->show();
    serve(50);

    // ---- 1. a million rows ----
    constexpr long ROWS = 1000000;
    std::vector<std::string> texts;
    for (long i = 0; i < 1000; ++i) texts.push_back(payload(i));
    std::size_t payload_total = 0;
    const long rss0 = rss_bytes();
    const std::size_t heap0 = heap_bytes();
    QElapsedTimer t;
    t.start();
    qint64 longest_add = 0, last = 0;
    for (long i = 0; i < ROWS; ++i) {
        const std::string& p = texts[static_cast<std::size_t>(i % 1000)];
        payload_total += p.size();
        frame->addSyslogMessage(0x7F00000A + static_cast<std::uint32_t>(i % 32), p);
        // As in the running console: events are served between datagrams.
        if (i % 100 == 99) {
            QCoreApplication::processEvents();
            const qint64 now = t.elapsed();
            longest_add = std::max(longest_add, now - last);
            last = now;
        }
    }
    frame->flushRows();
    QCoreApplication::processEvents();
    const qint64 add_ms = t.elapsed();
    const long rss1 = rss_bytes();
    const std::size_t heap1 = heap_bytes();
    t.restart();
    frame->EditFilter->setText(QStringLiteral("port 7:"));
    const qint64 filter_ms = t.elapsed();
    const int filtered = frame->Model->rowCount();
    t.restart();
    frame->EditFilter->clear();
    const qint64 unfilter_ms = t.elapsed();
    std::printf("1. %ld rows added in %lld ms (%.2f us/row; longest gap between event batches "
                "%lld ms)\n",
                ROWS, static_cast<long long>(add_ms), 1000.0 * add_ms / ROWS,
                static_cast<long long>(longest_add));
    std::printf("   resident memory %.1f MB -> %.1f MB: %.1f bytes/row, payload %.1f bytes/row, "
                "%.1f bytes/row beyond the payload (heap: %.1f)\n",
                rss0 / 1e6, rss1 / 1e6, double(rss1 - rss0) / ROWS, double(payload_total) / ROWS,
                double(rss1 - rss0 - static_cast<long>(payload_total)) / ROWS,
                (double(heap1 - heap0) - double(payload_total)) / ROWS);
    std::printf("   filter over %ld rows: %lld ms (%d rows shown), filter cleared: %lld ms\n", ROWS,
                static_cast<long long>(filter_ms), filtered, static_cast<long long>(unfilter_ms));
    frame->clearTable();

    // ---- 2. the socket at `rate` messages/s ----
    g_settings->autostart = true;
    g_settings->appendfile = true;
    frame->CheckBoxFile->setChecked(true);
    frame->CheckBoxStart->setChecked(true);
    if (!frame->running()) {
        std::fprintf(stderr, "syslog service did not start: %s\n", sock_last_error());
        return 1;
    }
    const int port = g_settings->syslogport;
    const long drops0 = udp_rcvbuf_errors();
    const int before = frame->count();
    // Event-loop stalls: a 2 ms timer; the longest gap between its ticks beyond 2 ms.
    QElapsedTimer tick_clock;
    tick_clock.start();
    qint64 last_tick = 0, stall = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = tick_clock.elapsed();
        stall = std::max(stall, now - last_tick - 2);
        last_tick = now;
    });
    ticker.start(2);
    // The same with nothing arriving: what the machine itself costs (other processes).
    serve(3000);
    const qint64 idle_stall = stall;
    stall = 0;
    last_tick = tick_clock.elapsed();
    std::atomic<long> sent{0};
    std::atomic<bool> done{false};
    std::thread sender([&] {
        std::vector<std::unique_ptr<UdpSender>> from;
        for (std::uint32_t k = 0; k < 32; ++k) {
            from.push_back(std::make_unique<UdpSender>(0x7F00000A + k));
        }
        const long total = static_cast<long>(rate) * seconds;
        const auto start = Clock::now();
        long i = 0;
        while (i < total) {
            // Paced in 1 ms steps: what is due by now goes out at once.
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            const long due = std::min(total, static_cast<long>(elapsed * rate) + 1);
            for (; i < due; ++i) {
                if (from[static_cast<std::size_t>(i % 32)]->send(port, payload(i))) ++sent;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        done = true;
    });
    t.restart();
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const qint64 send_ms = t.elapsed();
    // Then until nothing more arrives for 500 ms.
    for (int seen = -1; frame->count() != seen;) {
        seen = frame->count();
        serve(500);
    }
    ticker.stop();
    frame->flushRows();
    sender.join();
    const long received = frame->count() - before;
    const long shown = frame->Model->rowCount();
    frame->CheckBoxFile->setChecked(false); // closes vantor.log
    const long written = count_lines(home_file("vantor.log"));
    const long drops = udp_rcvbuf_errors() - drops0;
    std::printf("2. %d messages/s for %d s from 32 addresses (sent in %lld ms), receive buffer "
                "%d bytes:\n",
                rate, seconds, static_cast<long long>(send_ms), frame->receiveBuffer());
    std::printf("   sent %ld, shown %ld, written %ld, lost %ld (kernel buffer drops %ld); longest "
                "event-loop stall %lld ms (%lld ms with nothing arriving)\n",
                sent.load(), shown, written, sent.load() - received, drops,
                static_cast<long long>(stall), static_cast<long long>(idle_stall));
    frame->CheckBoxStart->setChecked(false);
    frame->clearTable();

    // ---- 3. side by side: this table and an item table ----
    constexpr long SIDE = 10000;
    std::size_t h0 = heap_bytes();
    t.restart();
    for (long i = 0; i < SIDE; ++i) {
        frame->addSyslogMessage(0x7F00000A + static_cast<std::uint32_t>(i % 32),
                                texts[static_cast<std::size_t>(i % 1000)]);
    }
    frame->flushRows();
    QCoreApplication::processEvents();
    const qint64 ours_ms = t.elapsed();
    const double ours_heap = double(heap_bytes() - h0) / SIDE;
    frame.reset();

    QTableWidget items(0, 4);
    items.resize(1000, 400);
    items.show();
    QCoreApplication::processEvents();
    h0 = heap_bytes();
    t.restart();
    for (long i = 0; i < SIDE; ++i) {
        const int row = items.rowCount();
        items.insertRow(row);
        items.setItem(row, 0, new QTableWidgetItem(QString::number(i + 1)));
        items.setItem(row, 1, new QTableWidgetItem(QStringLiteral("12/12/26 10:00:00")));
        items.setItem(row, 2, new QTableWidgetItem(QStringLiteral("127.0.0.10")));
        items.setItem(row, 3,
                      new QTableWidgetItem(QString::fromStdString(
                          syslog_display_text(texts[static_cast<std::size_t>(i % 1000)]))));
        items.scrollToBottom();
        if (i % 100 == 99) QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    const qint64 items_ms = t.elapsed();
    const double items_heap = double(heap_bytes() - h0) / SIDE;
    std::printf("3. %ld rows: this table %lld ms, %.0f heap bytes/row; item table %lld ms, %.0f "
                "heap bytes/row; ratio time %.1fx, memory %.1fx\n",
                SIDE, static_cast<long long>(ours_ms), ours_heap, static_cast<long long>(items_ms),
                items_heap, double(items_ms) / std::max<qint64>(1, ours_ms),
                items_heap / ours_heap);
    delete g_settings;
    return 0;
}
