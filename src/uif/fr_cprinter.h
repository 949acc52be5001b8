#pragma once
// The printer page ("打印机") of a monitor window: the state of the device's parallel port,
// and the printer's restart and test print.

#include "proc/udp.h"

#include <QWidget>

struct device;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TFrameCPrinter : public QWidget {
    Q_OBJECT
  public:
    explicit TFrameCPrinter(QWidget* parent = nullptr);

    device* owner = nullptr;

    QCheckBox* CheckBoxPE = nullptr;    // "缺纸"
    QCheckBox* CheckBoxLocal = nullptr; // "脱机"
    QCheckBox* CheckBoxError = nullptr; // "错误"
    QCheckBox* CheckBoxBusy = nullptr;  // "忙"
    QLabel* StaticTextPrinted = nullptr;
    QLabel* StaticTextOwner = nullptr;
    QPushButton* ButtonFresh = nullptr;
    QPushButton* ButtonReset = nullptr;
    QPushButton* ButtonTest = nullptr;
    QLineEdit* EditLines = nullptr;

    void ButtonFreshClick();
    void ButtonResetClick();
    void ButtonTestClick();
    void onPrinterState(uresult result, const packet* reply);
    void onPrinterAction(uresult result, const packet* reply);

    // Reply handlers with the device as context; the device's monitor window gets the reply.
    static void printerStateReply(uresult result, void* context, const packet* reply);
    static void printerActionReply(uresult result, void* context, const packet* reply);
};

// The printer page of `d`'s monitor window, or null.
TFrameCPrinter* printer_frame_of(device* d);
