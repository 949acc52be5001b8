#pragma once
// The page "串口服务" (a profile per asynchronous serial port) and the serial line dialog.

#include "pconf/config.h"

#include <QDialog>
#include <QWidget>

#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

// The controls of one serial line.
class TFrameSerial : public QWidget {
    Q_OBJECT
  public:
    explicit TFrameSerial(QWidget* parent = nullptr);
    void fill();         // controls from Line
    bool read();         // Line from the controls; false after the wait time's error
    bool checkChoices(); // "无效选择" on the first list without a selection
    void ComboBoxFlowChange();

    CfgSerialLine Line{};     // the line being edited
    CfgSerialLine Defaults{}; // what "缺省" restores
    bool fifo_shown = false;

    QComboBox* ComboBoxBaud = nullptr;
    QComboBox* ComboBoxData = nullptr;
    QComboBox* ComboBoxStop = nullptr;
    QComboBox* ComboBoxParity = nullptr;
    QComboBox* ComboBoxFlow = nullptr;
    QComboBox* ComboBoxHfifo = nullptr;
    QLabel* LabelHfifo = nullptr;
    QCheckBox* CheckBoxReset = nullptr;
    QCheckBox* CheckBoxThrowErr = nullptr;
    QLineEdit* LabeledEditWait = nullptr;
    QCheckBox* CheckBoxDsr = nullptr;
};

class TFormSerial : public QDialog {
    Q_OBJECT
  public:
    explicit TFormSerial(QWidget* parent = nullptr);
    // Edits `line` with `defaults` for "缺省" (zeros when null); the receive FIFO list only
    // when `fifo`. Returns whether the user confirmed; only then is `line` changed.
    bool edit(CfgSerialLine& line, const CfgSerialLine* defaults, bool fifo);
    void ButtonOkClick();
    void ButtonDefaultClick();

    TFrameSerial* FrameSerial1 = nullptr;
    QPushButton* ButtonOk = nullptr;
    QPushButton* ButtonCancel = nullptr;
    QPushButton* ButtonDefault = nullptr;
};

class TFrameSerList : public QWidget {
    Q_OBJECT
  public:
    explicit TFrameSerList(QWidget* parent = nullptr);
    // Builds a label and a drop-down per port of the device (at most 16).
    void build(const ConfigRecord& rec);
    void load(const ConfigRecord& rec);
    void store(ConfigRecord& rec) const;
    // After the profile list changed: new choices, each port keeping its profile by key.
    void refill(const ConfigRecord& rec);

    QScrollArea* ScrollBox1 = nullptr;
    std::vector<QLabel*> labels;
    std::vector<QComboBox*> combos;

  private:
    QWidget* inner_ = nullptr;
};
