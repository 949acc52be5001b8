#include "ui/formscan.h"

#include "app/log.h"
#include "app/uirules.h"
#include "proc/devcmd.h"
#include "ui/msgbox.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <climits>

namespace {
const QString SCAN_HINT = QStringLiteral("搜索结果请注意主窗口下部的\"操作记录\"");
}

TFormScanDev::TFormScanDev(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormScanDev"));
    setModal(true);

    EditIP0 = new QLineEdit(QStringLiteral("192.168.1.1"), this);
    EditIP0->setObjectName(QStringLiteral("EditIP0"));
    EditIP1 = new QLineEdit(QStringLiteral("192.168.1.255"), this);
    EditIP1->setObjectName(QStringLiteral("EditIP1"));
    TrackBarSpeed = new QSlider(Qt::Horizontal, this);
    TrackBarSpeed->setObjectName(QStringLiteral("TrackBarSpeed"));
    TrackBarSpeed->setRange(0, 3);
    TrackBarSpeed->setPageStep(1);
    TrackBarSpeed->setTickPosition(QSlider::TicksBelow);
    TrackBarSpeed->setTickInterval(1);
    TrackBarSpeed->setValue(1);
    auto* scale = new QLabel(QStringLiteral("(包/秒) 1   10  100  1000 "), this);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ButtonScan = new QPushButton(QStringLiteral("搜索"), this);
    ButtonScan->setObjectName(QStringLiteral("ButtonScan"));
    ButtonScan->setToolTip(SCAN_HINT);
    ButtonScan->setDefault(true);
    ButtonExit = new QPushButton(QStringLiteral("退出"), this);
    ButtonExit->setObjectName(QStringLiteral("ButtonExit"));
    TimerShow = new QTimer(this);
    TimerShow->setInterval(200);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("起始"), this), 0, 0);
    grid->addWidget(EditIP0, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("结束"), this), 1, 0);
    grid->addWidget(EditIP1, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("速度"), this), 2, 0);
    grid->addWidget(TrackBarSpeed, 2, 1);
    grid->addWidget(scale, 3, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonScan);
    buttons->addWidget(ButtonExit);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(ProgressBar1);
    layout->addLayout(buttons);
    setMinimumWidth(320);

    connect(ButtonScan, &QPushButton::clicked, this, &TFormScanDev::ButtonScanClick);
    connect(ButtonExit, &QPushButton::clicked, this, &TFormScanDev::reject);
    connect(TrackBarSpeed, &QSlider::valueChanged, this, &TFormScanDev::TrackBarSpeedChange);
    connect(TimerShow, &QTimer::timeout, this, [this] { ProgressBar1->setValue(sentCount_); });
    TrackBarSpeedChange();
}

void TFormScanDev::showEvent(QShowEvent* event) {
    ProgressBar1->setValue(0);
    QDialog::showEvent(event);
}

void TFormScanDev::reject() {
    if (!scanning_) QDialog::reject();
}

void TFormScanDev::TrackBarSpeedChange() {
    pauseMs_ = scan_pause_ms(TrackBarSpeed->value());
}

void TFormScanDev::ButtonScanClick() {
    if (scanning_) { // acting as "停止"
        cancelRequested_ = true;
        return;
    }
    scanning_ = true;
    std::uint32_t first = 0, total = 0;
    const QByteArray start = EditIP0->text().trimmed().toLatin1();
    const QByteArray end = EditIP1->text().trimmed().toLatin1();
    switch (scan_range_check(start.constData(), end.constData(), &first, &total)) {
    case SR_BAD_START:
    case SR_BAD_END: {
        const bool startBad =
            scan_range_check(start.constData(), "0.0.0.1", &first, &total) == SR_BAD_START;
        msg_box(this, QStringLiteral("Invalid ip address"), QStringLiteral("错误"));
        (startBad ? EditIP0 : EditIP1)->setFocus();
        scanning_ = false;
        return;
    }
    case SR_REVERSED:
        msg_box(this, QStringLiteral("Starting ip address should < Ending ip address"),
                QStringLiteral("错误"));
        scanning_ = false;
        return;
    case SR_OK:
        break;
    }
    total_ = total > INT_MAX ? INT_MAX : total;
    TrackBarSpeedChange();
    sentCount_ = 0;
    ProgressBar1->setMaximum(static_cast<int>(total_));
    ProgressBar1->setValue(0);
    cancelRequested_ = false;
    ButtonScan->setText(QStringLiteral("停止"));
    TimerShow->start();
    ButtonExit->setEnabled(false);

    scanRange(first, static_cast<int>(total_), cancelRequested_, pauseMs_, sentCount_);

    ButtonScan->setText(QStringLiteral("搜索"));
    TimerShow->stop();
    ButtonExit->setEnabled(true);
    ProgressBar1->setValue(sentCount_);
    scanning_ = false;
}

TFormScanLocal::TFormScanLocal(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormScanLocal"));
    setModal(true);
    auto* box = new QGroupBox(QStringLiteral(" 说明 "), this);
    auto* text = new QLabel(QStringLiteral("  在本物理网段内搜索任意IP地址的Vantor设备。"), box);
    text->setWordWrap(true);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->addWidget(text);
    Button1 = new QPushButton(QStringLiteral("搜索"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setToolTip(SCAN_HINT);
    Button1->setDefault(true);
    ButtonExit = new QPushButton(QStringLiteral("退出"), this);
    ButtonExit->setObjectName(QStringLiteral("ButtonExit"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(ButtonExit);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(box);
    layout->addLayout(buttons);
    setMinimumWidth(320);
    connect(Button1, &QPushButton::clicked, this, &TFormScanLocal::Button1Click);
    connect(ButtonExit, &QPushButton::clicked, this, &TFormScanLocal::reject);
}

void TFormScanLocal::reject() {
    if (Button1->isEnabled()) QDialog::reject();
}

void TFormScanLocal::Button1Click() {
    Button1->setEnabled(false);
    ButtonExit->setEnabled(false);
    static const volatile bool never = false;
    static const volatile int pause = 1;
    volatile int sent = 0;
    scanRange(0xFFFFFFFFu, 1, never, pause, sent);
    Button1->setEnabled(true);
    ButtonExit->setEnabled(true);
}
