/*
 * Two modal search dialogs, plus a scale widget drawn under the first one's speed slider.
 * TFormScanDev checks a start and an end address, then calls scanRange synchronously with
 * references to its cancel flag, pause and sent counter. Anything that runs during the scan
 * reaches it through those members: a second click on the scan button, the speed slider, or the
 * 200 ms progress timer. TFormScanLocal sends a single query to the broadcast address. Each dialog
 * reports the growth of dev_query_reply_count across the call as the number of devices found, and
 * each refuses to close while its search runs.
 */
#include "ui/formscan.h"

#include "app/log.h"
#include "app/uirules.h"
#include "proc/devcmd.h"
#include "ui/msgbox.h"
#include "uif/status.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <climits>
#include <utility>

namespace {
const QString SCAN_HINT = QStringLiteral("搜索结果请注意主窗口下部的\"操作记录\"");

// The count is a difference of unsigned reply counters, so a counter wrap between the two readings
// still gives the right number.
void tell_found(unsigned devices) {
    status_message(QStringLiteral("找到 %1 个设备").arg(devices));
}

// The speed scale under the slider: each figure centred under the handle's position for it.
class SliderScale : public QWidget {
  public:
    SliderScale(QSlider* slider, QStringList marks, QWidget* parent)
        : QWidget(parent), slider_(slider), marks_(std::move(marks)) {
        setMinimumHeight(fontMetrics().height() + 2);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QStyleOptionSlider opt;
        opt.initFrom(slider_);
        opt.orientation = slider_->orientation();
        opt.minimum = slider_->minimum();
        opt.maximum = slider_->maximum();
        opt.tickPosition = slider_->tickPosition();
        opt.tickInterval = slider_->tickInterval();
        const QRect handle = slider_->style()->subControlRect(QStyle::CC_Slider, &opt,
                                                              QStyle::SC_SliderHandle, slider_);
        // Example: a 200-pixel slider with a 20-pixel handle gives span 180; on the 0..3 range
        // value 2 maps to 120, so its figure is centred at offset + 10 + 120.
        const int length = handle.width();
        const int span = slider_->width() - length;
        const int offset = slider_->x() - x(); // both sit in the same grid column
        const QFontMetrics fm = fontMetrics();
        for (int v = slider_->minimum(); v <= slider_->maximum(); ++v) {
            const int i = v - slider_->minimum();
            if (i >= marks_.size()) break;
            const int centre =
                offset + length / 2 +
                QStyle::sliderPositionFromValue(slider_->minimum(), slider_->maximum(), v, span);
            const int w = fm.horizontalAdvance(marks_[i]);
            // The left edge is clamped so the first and last figures stay whole inside the widget
            // instead of being cut at its sides.
            const int left = qBound(0, centre - w / 2, qMax(0, width() - w));
            p.drawText(QRect(left, 0, w, height()), Qt::AlignCenter, marks_[i]);
        }
    }

  private:
    QSlider* slider_;
    QStringList marks_;
};

} // namespace

TFormScanDev::TFormScanDev(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormScanDev"));
    setModal(true);

    EditIP0 = new QLineEdit(QStringLiteral("192.168.1.1"), this);
    EditIP0->setObjectName(QStringLiteral("EditIP0"));
    EditIP1 = new QLineEdit(QStringLiteral("192.168.1.255"), this);
    EditIP1->setObjectName(QStringLiteral("EditIP1"));
    TrackBarSpeed = new QSlider(Qt::Horizontal, this);
    TrackBarSpeed->setObjectName(QStringLiteral("TrackBarSpeed"));
    // There are four positions, one for each figure of the scale (1 to 1000 packets per second),
    // and scan_pause_ms turns the position into the pause handed to scanRange.
    TrackBarSpeed->setRange(0, 3);
    TrackBarSpeed->setPageStep(1);
    TrackBarSpeed->setTickPosition(QSlider::TicksBelow);
    TrackBarSpeed->setTickInterval(1);
    // This runs before valueChanged is connected, which is why the constructor ends by calling
    // TrackBarSpeedChange itself.
    TrackBarSpeed->setValue(1);
    auto* scale = new SliderScale(
        TrackBarSpeed,
        {QStringLiteral("1"), QStringLiteral("10"), QStringLiteral("100"), QStringLiteral("1000")},
        this);
    auto* unit = new QLabel(QStringLiteral("(包/秒)"), this);
    LabelRate = new QLabel(this);
    LabelRate->setObjectName(QStringLiteral("LabelRate"));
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
    // Enter always means "搜索", wherever the focus went.
    ButtonExit->setAutoDefault(false);
    TimerShow = new QTimer(this);
    TimerShow->setInterval(200);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("起始"), this), 0, 0);
    grid->addWidget(EditIP0, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("结束"), this), 1, 0);
    grid->addWidget(EditIP1, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("速度"), this), 2, 0);
    grid->addWidget(TrackBarSpeed, 2, 1);
    grid->addWidget(LabelRate, 2, 2);
    grid->addWidget(scale, 3, 1);
    grid->addWidget(unit, 3, 2);
    grid->setColumnStretch(1, 1);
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
    connect(TimerShow, &QTimer::timeout, this, &TFormScanDev::showProgress);
    TrackBarSpeedChange();
}

void TFormScanDev::showEvent(QShowEvent* event) {
    // Each opening starts from an empty bar, whatever the last scan left.
    ProgressBar1->setValue(0);
    QDialog::showEvent(event);
}

void TFormScanDev::reject() {
    // scanning_ stays true for the whole of ButtonScanClick, so Escape, the close button and the
    // exit button do nothing until the scan returns.
    if (!scanning_) QDialog::reject();
}

void TFormScanDev::TrackBarSpeedChange() {
    // pauseMs_ is volatile and bound by reference into scanRange, so moving the slider during a
    // scan can change the pause of the running scan.
    pauseMs_ = scan_pause_ms(TrackBarSpeed->value());
    LabelRate->setText(QString::fromUtf8(scan_rate_words(TrackBarSpeed->value())));
}

void TFormScanDev::showProgress() {
    ProgressBar1->setValue(sentCount_);
    // Every address asked: the scan still listens a while for late replies.
    if (scanning_ && total_ > 0 && static_cast<unsigned>(sentCount_) >= total_) {
        ProgressBar1->setFormat(QStringLiteral("已全部发送，等待迟到的回复..."));
    } else {
        ProgressBar1->setFormat(QStringLiteral("%p%"));
    }
}

void TFormScanDev::ButtonScanClick() {
    if (scanning_) { // acting as "停止"
        cancelRequested_ = true;
        return;
    }
    // The flag is set before validation and cleared on each error return, so it covers the whole
    // handler.
    scanning_ = true;
    std::uint32_t first = 0, total = 0;
    const QByteArray start = EditIP0->text().trimmed().toLatin1();
    const QByteArray end = EditIP1->text().trimmed().toLatin1();
    switch (scan_range_check(start.constData(), end.constData(), &first, &total)) {
    case SR_BAD_START:
    case SR_BAD_END: {
        // The bad field is found by checking the start again against a fixed valid end. If that
        // still reports a bad start, the start is at fault, otherwise the end is. The first and
        // total it writes are thrown away by the return below.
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
    // The progress bar and scanRange take an int count, so a larger range is cut to INT_MAX
    // (2147483647) addresses.
    total_ = total > INT_MAX ? INT_MAX : total;
    // Re-reads the slider so pauseMs_ matches its position when the scan starts.
    TrackBarSpeedChange();
    sentCount_ = 0;
    ProgressBar1->setMaximum(static_cast<int>(total_));
    ProgressBar1->setValue(0);
    // Cleared before each scan so that a stop request from an earlier run cannot end this one at
    // once.
    cancelRequested_ = false;
    ButtonScan->setText(QStringLiteral("停止"));
    TimerShow->start();
    ButtonExit->setEnabled(false);

    // The reply counter is read before and after the synchronous scan, and the difference is the
    // number of answers that arrived during it.
    const unsigned replies = dev_query_reply_count();
    scanRange(first, static_cast<int>(total_), cancelRequested_, pauseMs_, sentCount_);
    tell_found(dev_query_reply_count() - replies);

    ButtonScan->setText(QStringLiteral("搜索"));
    TimerShow->stop();
    ButtonExit->setEnabled(true);
    scanning_ = false;
    // With scanning_ now false, this shows the final count and puts back the percentage format in
    // place of the waiting text.
    showProgress();
    ButtonScan->setDefault(true);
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
    ButtonExit->setAutoDefault(false);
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
    // Button1 is disabled for the length of a search, so closing is blocked until it returns.
    if (Button1->isEnabled()) QDialog::reject();
}

void TFormScanLocal::Button1Click() {
    Button1->setEnabled(false);
    ButtonExit->setEnabled(false);
    // scanRange takes volatile references, so the constant no-cancel flag and the pause need
    // volatile objects to bind to; static keeps them alive, and sent is simply discarded.
    static const volatile bool never = false;
    static const volatile int pause = 1;
    volatile int sent = 0;
    const unsigned replies = dev_query_reply_count();
    // One address starting at 0xFFFFFFFF, the all-ones broadcast address, makes up the single
    // local query.
    scanRange(0xFFFFFFFFu, 1, never, pause, sent);
    tell_found(dev_query_reply_count() - replies);
    Button1->setEnabled(true);
    ButtonExit->setEnabled(true);
}
