#pragma once
// The two search dialogs: network search over an address range, and local search by one
// broadcast query. Devices that answer are merged and hung in the tree by the command layer.

#include <QDialog>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QTimer;

class TFormScanDev : public QDialog {
    Q_OBJECT
  public:
    explicit TFormScanDev(QWidget* parent = nullptr);

    void ButtonScanClick();
    void TrackBarSpeedChange();
    // The progress bar: addresses sent, then that late replies are awaited.
    void showProgress();
    bool scanning() const { return scanning_; }
    int sentCount() const { return sentCount_; }
    unsigned total() const { return total_; }

    QLineEdit* EditIP0 = nullptr;
    QLineEdit* EditIP1 = nullptr;
    QSlider* TrackBarSpeed = nullptr;
    QLabel* LabelRate = nullptr; // the chosen rate in words
    QProgressBar* ProgressBar1 = nullptr;
    QPushButton* ButtonScan = nullptr;
    QPushButton* ButtonExit = nullptr;
    QTimer* TimerShow = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;
    void reject() override; // no closing while a scan runs

  private:
    bool scanning_ = false;
    volatile bool cancelRequested_ = false;
    unsigned total_ = 0;
    volatile int sentCount_ = 0;
    volatile int pauseMs_ = 100;
};

class TFormScanLocal : public QDialog {
    Q_OBJECT
  public:
    explicit TFormScanLocal(QWidget* parent = nullptr);
    void Button1Click();

    QPushButton* Button1 = nullptr;
    QPushButton* ButtonExit = nullptr;

  protected:
    void reject() override;
};
