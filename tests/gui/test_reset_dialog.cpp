// The reset dialog: names its device, edits the new address only when asked for, and checks
// it before "复位".

#include "gui_app.h"
#include "syswin/gbk.h"
#include "syswin/sys.h"
#include "ui/formreset.h"
#include "ui/msgbox.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cstring>

// setDevice shows the name, IP and MAC in the label and keeps the MAC. The name is stored as GBK.
// Button2 is the default button. The address and mask fields are enabled only while CheckBoxChange
// is ticked.
TEST(ResetDialog, NamesTheDeviceAndChecksTheNewAddressFirst) {
    gui_app();
    TFormReset f;
    dinfo d{};
    d.ip = ip_from_text("192.168.1.20");
    mac_from_text("02:56:54:00:00:0A", d.mac);
    std::strcpy(d.name, utf8_to_gbk("终端服务器1").c_str());
    f.setDevice(d);
    EXPECT_EQ(
        f.LabelDevice->text(),
        QStringLiteral("将要复位的设备: 终端服务器1  IP 192.168.1.20  MAC 02:56:54:00:00:0A"));
    EXPECT_EQ(std::memcmp(f.mac(), d.mac, 6), 0);
    EXPECT_TRUE(f.Button2->isDefault()); // Enter leaves the device alone

    EXPECT_FALSE(f.EditIP->isEnabled());
    EXPECT_FALSE(f.EditMask->isEnabled());
    f.CheckBoxChange->setChecked(true);
    EXPECT_TRUE(f.EditIP->isEnabled());
    EXPECT_TRUE(f.EditMask->isEnabled());

    QStringList boxes;
    msg_box_set_answerer([&](const QString& text, const QString& caption) {
        boxes << caption + QLatin1Char(':') + text;
        return QMessageBox::Ok;
    });
    // Each case gives the error box it expects, or nullptr when it expects none. The three bad
    // cases are a broken mask, an incomplete IP and .255, the broadcast address of the /24 subnet.
    const struct {
        const char *ip, *mask, *box;
        bool accepted;
    } cases[] = {
        {"192.168.1.30", "255.255.0.255", "错误:无效子网掩码", false},
        {"192.168.1.", "255.255.255.0", "错误:无效IP", false},
        {"192.168.1.255", "255.255.255.0",
         "错误:该IP地址是子网的网络地址或广播地址，不能分配给设备", false},
        {" 192.168.1.30 ", "255.255.255.0", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ip);
        boxes.clear();
        // The result is reset before each click, so Accepted can only come from this click.
        f.setResult(0);
        f.EditIP->setText(QString::fromLatin1(c.ip));
        f.EditMask->setText(QString::fromLatin1(c.mask));
        f.Button1->click();
        EXPECT_EQ(f.result() == QDialog::Accepted, c.accepted);
        EXPECT_EQ(boxes, c.box ? QStringList{QString::fromUtf8(c.box)} : QStringList{});
    }
    // The last case's address, entered with spaces around it, comes back trimmed.
    EXPECT_EQ(f.addressText(), QStringLiteral("192.168.1.30"));
    EXPECT_EQ(f.maskText(), QStringLiteral("255.255.255.0"));

    // Not ticked: nothing is checked and nothing is sent.
    f.CheckBoxChange->setChecked(false);
    f.EditIP->setText(QStringLiteral("garbage"));
    boxes.clear();
    f.setResult(0);
    f.Button1->click();
    EXPECT_EQ(f.result(), QDialog::Accepted);
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_TRUE(f.addressText().isEmpty());
    msg_box_set_answerer(nullptr);
}
