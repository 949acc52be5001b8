#pragma once
// Confirmation of a factory reset, with an optional new address and mask for the device.

#include "proc/device.h"

#include <QDialog>

#include <cstdint>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TFormReset : public QDialog {
    Q_OBJECT
  public:
    explicit TFormReset(QWidget* parent = nullptr);

    void setMac(const std::uint8_t mac[6]);
    // The device to reset: its MAC, and its name, address and MAC shown at the top.
    void setDevice(const dinfo& d);
    // Why the new address or mask cannot be sent, and the field to correct (`field`); empty
    // when they can be sent or are not asked for.
    QString fieldsProblem(QLineEdit** field = nullptr) const;
    // "复位": checks the fields, then confirms.
    void Button1Click();
    const std::uint8_t* mac() const { return mac_; }
    // The address and mask texts to send: empty unless "修改IP" is ticked.
    QString addressText() const;
    QString maskText() const;

    QLabel* LabelDevice = nullptr;
    QCheckBox* CheckBoxChange = nullptr;
    QLineEdit* EditIP = nullptr;
    QLineEdit* EditMask = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;

  private:
    std::uint8_t mac_[6] = {};
};
