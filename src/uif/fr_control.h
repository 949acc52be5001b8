#pragma once
// The main window's monitoring page ("监控"): one button that opens a monitor window for every
// device selected in the tree.

#include <QWidget>

class QPushButton;
class TFrameTree;

class TFrameControl : public QWidget {
    Q_OBJECT
  public:
    TFrameControl(TFrameTree* tree, QWidget* parent = nullptr);

    QPushButton* Button1 = nullptr; // "监控"

    void Button1Click();

  private:
    TFrameTree* tree_;
};
