#pragma once
// The page "网络配置": the first interface's address and netmask, the default gateway, the DNS
// server and the TCP time-out. Every other network key is carried through unchanged.

#include <QWidget>

struct ConfigRecord;
class QLineEdit;

class TFrameNetS : public QWidget {
    Q_OBJECT
  public:
    explicit TFrameNetS(QWidget* parent = nullptr);
    void load(const ConfigRecord& rec);
    // False (after the conversion error's message) when the time-out is not a number; the
    // addresses are stored by then.
    bool store(ConfigRecord& rec);

    QLineEdit* LabeledEditIP = nullptr;
    QLineEdit* LabeledEditMask = nullptr;
    QLineEdit* LabeledEditGate = nullptr;
    QLineEdit* LabeledEditDns = nullptr;
    QLineEdit* LabeledEditTimeout = nullptr;
};
