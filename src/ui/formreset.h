#pragma once
// Confirmation of a factory reset, with an optional new address and mask for the device.

#include <QDialog>

#include <cstdint>

class QCheckBox;
class QLineEdit;
class QPushButton;

class TFormReset : public QDialog {
    Q_OBJECT
  public:
    explicit TFormReset(QWidget* parent = nullptr);

    void setMac(const std::uint8_t mac[6]);
    const std::uint8_t* mac() const { return mac_; }
    // The address and mask texts to send: empty unless "修改IP" is ticked.
    QString addressText() const;
    QString maskText() const;

    QCheckBox* CheckBoxChange = nullptr;
    QLineEdit* EditIP = nullptr;
    QLineEdit* EditMask = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;

  private:
    std::uint8_t mac_[6] = {};
};
