#pragma once
// The serial page ("串口") of a monitor window: asks the device to report the counters and
// line states of the ticked serial ports every n seconds, shows the latest report in a grid
// with one row per port, blinks a lamp on each report, draws the chosen port's traffic, and
// tells the device to stop on request or when the window closes.

#include "proc/udp.h"

#include <QElapsedTimer>
#include <QList>
#include <QWidget>

#include <functional>

struct device;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTimer;
class TTrafficChart;

class TFrameConSer : public QWidget {
    Q_OBJECT
  public:
    explicit TFrameConSer(QWidget* parent = nullptr);
    ~TFrameConSer() override;

    static constexpr int COLUMNS = 12;
    // Ports with a selector and a row; the port mask has 32 bits.
    static constexpr int MAX_PORTS = 32;

    device* owner = nullptr;
    bool running = false; // set through setRunning, which "停止" follows
    void setRunning(bool on);

    QWidget* PanelCheck = nullptr; // the port selectors, left of the grid
    QTableWidget* StringGrid1 = nullptr;
    QLineEdit* LabeledEditInterval = nullptr;
    QLabel* Image1 = nullptr;
    QTimer* Timer1 = nullptr;
    QPushButton* ButtonFreshs = nullptr;
    QPushButton* ButtonStop = nullptr;
    TTrafficChart* Chart = nullptr;

    // Builds the grid and the selectors for `d`; called once.
    void setOwner(device* d);
    void ButtonFreshsClick();
    void ButtonStopClick();
    void Timer1Timer();
    // Sends the stop request when reports are running.
    void stopIfRunning();
    // The interval and the column widths into the settings.
    void saveView();
    void onStatisticReply(uresult result, const packet* reply);
    // The device went away: nothing more is sent to it.
    void dropOwner() { owner = nullptr; }

    // The selector of `port` (from 1), or null.
    QCheckBox* portCheck(int port) const { return checks_.value(port - 1); }
    int rows() const;
    bool lampLit() const { return lit_; }
    // Tests: the clock of the chart, in seconds.
    void setClock(std::function<double()> clock) { clock_ = std::move(clock); }

    // The reply handler of "statistic_serial"; its context is the device, whose monitor window
    // (if it still has one) gets the reply.
    static void statisticReply(uresult result, void* context, const packet* reply);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void placeSelectors();
    void showLamp(bool lit);

    QList<QCheckBox*> checks_;
    bool lit_ = false;
    QElapsedTimer since_;
    std::function<double()> clock_;
};

// The frame that shows `d`'s reports, or null (no window, or the window is going).
TFrameConSer* serial_frame_of(device* d);
