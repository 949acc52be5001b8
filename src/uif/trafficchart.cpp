// The serial page's traffic chart.

#include "uif/trafficchart.h"

#include <QtCharts/QChart>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>

namespace {

// Every send line of every segment gets this colour and every receive line the other one, so the
// pieces of one direction read as a single interrupted line.
const QColor SEND_COLOR(0x1f, 0x77, 0xb4);
const QColor RECV_COLOR(0xd6, 0x27, 0x28);

} // namespace

TTrafficChart::TTrafficChart(QWidget* parent) : QChartView(parent) {
    setObjectName(QStringLiteral("ChartTraffic"));
    setRenderHint(QPainter::Antialiasing);
    auto* c = new QChart();
    c->setMargins(QMargins(4, 4, 4, 4));
    c->legend()->setAlignment(Qt::AlignTop);
    axisX_ = new QValueAxis(c);
    axisX_->setTitleText(QStringLiteral("时间 (秒)"));
    axisX_->setLabelFormat(QStringLiteral("%d"));
    axisY_ = new QValueAxis(c);
    axisY_->setTitleText(QStringLiteral("字节/秒"));
    axisY_->setLabelFormat(QStringLiteral("%.0f"));
    c->addAxis(axisX_, Qt::AlignBottom);
    c->addAxis(axisY_, Qt::AlignLeft);
    setChart(c);
    redraw();
}

// Counts the port's segments before the add so that a report which only opens a new segment still
// redraws. Redraws only when the port is the one shown and the history took the point or the
// segment count changed.
void TTrafficChart::addReport(int port, double t, std::uint32_t send, std::uint32_t recv) {
    const std::size_t before = history_.segments(port).size();
    const bool added = history_.add(port, t, send, recv);
    if (port == port_ && (added || history_.segments(port).size() != before)) redraw();
}

void TTrafficChart::showPort(int port) {
    if (port == port_) return;
    port_ = port;
    redraw();
}

void TTrafficChart::redraw() {
    QChart* c = chart();
    const auto& segments = history_.segments(port_);
    // One pair of lines per segment that has points; the legend names the first pair only.
    int wanted = 0;
    for (const auto& s : segments) wanted += s.empty() ? 0 : 1;
    // At least one pair always exists, so the legend keeps its two entries while the port has no
    // points yet; that pair is then emptied below.
    wanted = std::max(wanted, 1);
    // Surplus pairs go from the end: each series leaves the chart before it is deleted, and the
    // two lists stay the same length.
    while (tx_.size() > wanted) {
        c->removeSeries(tx_.last());
        c->removeSeries(rx_.last());
        delete tx_.takeLast();
        delete rx_.takeLast();
    }
    while (tx_.size() < wanted) {
        for (auto [list, name, color] :
             {std::tuple{&tx_, QStringLiteral("发送 (字节/秒)"), SEND_COLOR},
              std::tuple{&rx_, QStringLiteral("接收 (字节/秒)"), RECV_COLOR}}) {
            auto* s = new QLineSeries();
            s->setName(name);
            s->setColor(color);
            c->addSeries(s);
            s->attachAxis(axisX_);
            s->attachAxis(axisY_);
            const bool first = list->isEmpty();
            // Only the first series of each list shows a legend marker. With three segments the
            // legend still shows just "发送" and "接收".
            for (QLegendMarker* m : c->legend()->markers(s)) m->setVisible(first);
            list->append(s);
        }
    }
    double top = 0;
    int i = 0;
    for (const auto& seg : segments) {
        if (seg.empty()) continue;
        QList<QPointF> tx, rx;
        tx.reserve(static_cast<qsizetype>(seg.size()));
        rx.reserve(static_cast<qsizetype>(seg.size()));
        for (const traffic_point& p : seg) {
            tx.append(QPointF(p.t, p.tx));
            rx.append(QPointF(p.t, p.rx));
            // One y-scale for all segments: top is the highest send or receive rate of any point.
            top = std::max({top, p.tx, p.rx});
        }
        tx_[i]->replace(tx);
        rx_[i]->replace(rx);
        ++i;
    }
    if (i == 0) {
        tx_[0]->clear();
        rx_[0]->clear();
    }
    const double now = history_.latest();
    // The x-axis runs from span seconds before the newest report, never below 0, to the newest
    // report, and is at least 60 wide early on: with the newest at 20 s it shows 0 to 60.
    axisX_->setRange(std::max(0.0, now - history_.span()), std::max(now, 60.0));
    // 15% headroom over the peak: a top of 1000 gives 1150 before applyNiceNumbers rounds it. With
    // no traffic the axis is 0 to 10.
    axisY_->setRange(0, top > 0 ? top * 1.15 : 10);
    axisY_->applyNiceNumbers();
}
