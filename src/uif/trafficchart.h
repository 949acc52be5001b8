#pragma once
// The serial page's traffic chart: send and receive rates of one port over the last minutes,
// in bytes per second, from the reports the page receives. A restart of the device's counters
// starts a new segment of the lines rather than a drop below zero.

#include "app/traffic.h"

#include <QtCharts/QChartView>

class QLineSeries;
class QValueAxis;

class TTrafficChart : public QChartView {
    Q_OBJECT
  public:
    explicit TTrafficChart(QWidget* parent = nullptr);

    // One report of `port` at `t` seconds; redraws when it is the port shown.
    void addReport(int port, double t, std::uint32_t send, std::uint32_t recv);
    // Shows `port`'s rates (from 1).
    void showPort(int port);
    int port() const { return port_; }
    const TrafficHistory& history() const { return history_; }

    // What is drawn: one send and one receive line per segment.
    int segmentCount() const { return static_cast<int>(tx_.size()); }
    QLineSeries* sendSeries(int segment) const { return tx_.value(segment); }
    QLineSeries* recvSeries(int segment) const { return rx_.value(segment); }

  private:
    void redraw();

    TrafficHistory history_;
    int port_ = 1;
    QValueAxis* axisX_ = nullptr;
    QValueAxis* axisY_ = nullptr;
    QList<QLineSeries*> tx_, rx_;
};
