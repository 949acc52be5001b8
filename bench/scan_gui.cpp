// The search dialog's range scan at 1000 addresses per second, through the console's own
// widgets and event loop, against 256 simulated devices on 127.0.1.0/24. Prints the achieved
// send rate beside the nominal one, the devices found, the longest stall of the event loop
// during the sends, and how fast "停止" ends a running scan.
//
//   build/bench/bench_scan_gui            (needs root for the simulator's port 220)

#include "app/settings.h"
#include "proc/dev.h"
#include "sim_process.h"
#include "syswin/sys.h"
#include "temp_dir.h"
#include "ui/formmain.h"
#include "ui/formscan.h"
#include "uif/tree.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>

namespace {

struct Run {
    double rate = 0; // sends per second between the first and the last send
    int sent = 0;
    qint64 maxStallMs = 0; // longest gap between two ticks of a 5 ms timer during the sends
    qint64 elapsedMs = 0;  // the whole click, reply wait included
};

Run scan(TFormMain& w, const char* from, const char* to, int position, int stopAfterMs) {
    TFormScanDev* dlg = w.FormScanDev;
    dlg->EditIP0->setText(QString::fromLatin1(from));
    dlg->EditIP1->setText(QString::fromLatin1(to));
    dlg->TrackBarSpeed->setValue(position);

    QElapsedTimer clock;
    clock.start();
    qint64 firstSend = -1, lastSend = -1, lastTick = -1, maxStall = 0;
    int sends = 0;
    sock_set_count_hook([&](int, int direction) {
        if (direction != 0) return;
        if (firstSend < 0) firstSend = clock.elapsed();
        lastSend = clock.elapsed();
        ++sends;
    });
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
        const qint64 now = clock.elapsed();
        // Only while sending: the reply wait is paced in 200 ms steps by design.
        if (lastTick >= 0 && (dlg->sentCount() < static_cast<int>(dlg->total()))) {
            maxStall = std::max(maxStall, now - lastTick);
        }
        lastTick = now;
    });
    ticker.start();
    if (stopAfterMs >= 0) {
        QTimer::singleShot(stopAfterMs, dlg, [dlg] { dlg->ButtonScan->click(); });
    }
    dlg->ButtonScanClick();
    ticker.stop();
    sock_set_count_hook(nullptr);

    Run r;
    r.sent = dlg->sentCount();
    r.elapsedMs = clock.elapsed();
    r.maxStallMs = maxStall;
    if (sends > 1 && lastSend > firstSend) r.rate = (sends - 1) * 1000.0 / (lastSend - firstSend);
    return r;
}

} // namespace

int main(int argc, char* argv[]) {
    TempDir home;
    setenv("VANTORM_HOME", home.path().c_str(), 1);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    settings_load(home / "vantorm.ini");

    SimProcess sim({"--count", "256", "--first", "127.0.1.0", "--quiet"});
    if (!sim.ready()) {
        std::fprintf(stderr, "simulator not ready:\n%s\n", sim.output().c_str());
        return 1;
    }
    TFormMain w;
    QTreeWidgetItem* group = w.FrameTree->findOrAddGroup(QStringLiteral("bench"));
    w.FrameTree->TreeView1->setCurrentItem(group);

    const Run full = scan(w, "127.0.1.0", "127.0.1.255", 3, -1);
    std::printf("scan 256 addresses at 1000/s (search dialog, GUI event loop)\n");
    std::printf("  achieved %.1f/s against nominal 1000/s: ratio %.3f\n", full.rate,
                full.rate / 1000.0);
    std::printf("  devices found %d of 256, sent %d\n", group->childCount(), full.sent);
    if (group->childCount() < 256) {
        QSet<QString> seen;
        for (int i = 0; i < group->childCount(); ++i) seen.insert(group->child(i)->text(0));
        for (int i = 0; i < 256; ++i) {
            const QString ip = QStringLiteral("127.0.1.%1").arg(i);
            if (!seen.contains(ip)) std::printf("  not found: %s\n", ip.toLatin1().constData());
        }
    }
    std::printf("  longest event-loop stall while sending: %lld ms\n",
                static_cast<long long>(full.maxStallMs));

    const Run stopped = scan(w, "127.0.2.0", "127.0.9.255", 3, 300);
    std::printf("stop after 300 ms: click returned after %lld ms with %d of %u sent\n",
                static_cast<long long>(stopped.elapsedMs), stopped.sent, w.FormScanDev->total());
    w.FrameTree->deleteAllGroups();
    return 0;
}
