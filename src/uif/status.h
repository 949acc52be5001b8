#pragma once
// The status strip at the bottom of the main window: help line, selection counter, the
// send/receive lamp and the datagram counters.

#include <QFrame>

class QLabel;
class QMenu;
class QStatusBar;
class QTimer;

class TFrameStatus : public QFrame {
    Q_OBJECT
  public:
    explicit TFrameStatus(QWidget* parent = nullptr);
    ~TFrameStatus() override;

    enum Direction { Send = 0, Receive = 1 };
    // After every datagram (with the running count), and with 0 for both when reset.
    void showPacketCount(unsigned count, Direction dir);
    // mode 1: progress `number`/total of the last walk; mode 0: the walk's final total.
    void showSelection(int mode, int number);
    // The help text of the control under the mouse ("short|long" shows the long part).
    void showHint(const QString& hint);
    // 200 ms after the last datagram of a direction: its lamp bit goes out.
    void TimerTxTimer();
    void TimerRxTimer();
    // "清除计数".
    void N1Click();
    // A short outcome ("找到 11 个设备") for MESSAGE_MS in the message area beside the help line.
    void showMessage(const QString& text);
    static constexpr int MESSAGE_MS = 5000;

    int lampState() const { return lampState_; }
    int selectionTotal() const { return selectionTotal_; }

    QLabel* LabelHelp = nullptr;
    QStatusBar* StatusMessage = nullptr; // outcomes of the user's last actions, for a while
    QLabel* PanelSel = nullptr;
    QLabel* LabelProgress = nullptr;
    QLabel* ImageIcon = nullptr;
    QLabel* LabelTx = nullptr;
    QLabel* LabelRx = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QTimer* TimerTx = nullptr;
    QTimer* TimerRx = nullptr;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void setLamp(int state);
    int lampState_ = 0;
    int selectionTotal_ = 0;
};

extern TFrameStatus* FrameStatus;

// The hint of `w`, else of the nearest widget around it within its window; empty without one.
QString nearest_hint(const QWidget* w);

// Shows `text` in the status strip's message area when there is a strip.
void status_message(const QString& text);
