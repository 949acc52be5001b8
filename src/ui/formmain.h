#pragma once
// The main window.

#include <QMainWindow>

class QSplitter;
class QTabWidget;
class TFrameLog;

class TFormMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TFormMain(QWidget* parent = nullptr);
    ~TFormMain() override;

    QSplitter* SplitterMain = nullptr; // upper area / lower area
    QTabWidget* PageControlUp = nullptr;
    QTabWidget* PageControlDown = nullptr;
    TFrameLog* FrameLog = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormShow();  // first show: log, geometry, start-up work
    void FormClose(); // store geometry, save files
    bool shown_ = false;
    bool closed_ = false;
};

extern TFormMain* FormMain;
