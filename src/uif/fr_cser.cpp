// The serial page of a monitor window.

#include "uif/fr_cser.h"
#include "uif/widgets.h"

#include "app/log.h"
#include "app/settings.h"
#include "app/strint.h"
#include "proc/devcmd.h"
#include "proc/reply.h"
#include "proc/serstat.h"
#include "syswin/gbk.h"
#include "syswin/sys.h"
#include "syswin/vassert.h"
#include "ui/msgbox.h"
#include "uif/trafficchart.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// One grid column: its header text and a pointer to the settings member that stores its width. A
// null pointer marks the number column, whose width is not stored.
struct Column {
    const char* title;
    int settings::*width; // null: fixed
};

// The order sets the grid's column indices, which onStatisticReply writes to directly: 0 is the
// port number, 1 the mode, 2–4 the counters, 5–10 the six line signals and 11 the extra text.
const Column COLUMNS[TFrameConSer::COLUMNS] = {
    {"#", nullptr},
    {"模式", &settings::cw_mode},
    {"发送", &settings::cw_send},
    {"接收", &settings::cw_recv},
    {"接收错误", &settings::cw_rerror},
    {"RTS", &settings::cw_rts},
    {"CTS", &settings::cw_cts},
    {"DTR", &settings::cw_dtr},
    {"DSR", &settings::cw_dsr},
    {"DCD", &settings::cw_dcd},
    {"RING", &settings::cw_ring},
    {"其它", &settings::cw_other},
};
// The width of column 0, which has no setting of its own.
constexpr int NUMBER_WIDTH = 20;
// How long the lamp stays lit after a report.
constexpr int LAMP_MS = 200;
constexpr int PANEL_WIDTH = 40;

// ImageList1: 0 idle, 1 report just received.
QPixmap lamp_image(bool lit) {
    // The 15×15 size matches Image1's fixed size, so the label never rescales the pixmap.
    QPixmap p(15, 15);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QColor(0x40, 0x40, 0x40));
    g.setBrush(lit ? QColor(0x20, 0xd0, 0x20) : QColor(0x90, 0x90, 0x90));
    g.drawEllipse(1, 1, 12, 12);
    return p;
}

// Creates the item on first use. Its flags leave out ItemIsEditable, so cells can be selected but
// not edited.
void set_cell(QTableWidget* grid, int row, int column, const QString& text) {
    QTableWidgetItem* item = grid->item(row, column);
    if (!item) {
        item = new QTableWidgetItem();
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        grid->setItem(row, column, item);
    }
    item->setText(text);
}

} // namespace

// Builds the interval row with the lamp, then a vertical splitter with the selector panel and grid
// above and the traffic chart below. The grid stays empty until setOwner gives it rows and
// columns.
TFrameConSer::TFrameConSer(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FrameConSer1"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);

    auto* top = new QHBoxLayout();
    auto* label = new QLabel(QStringLiteral("间隔（秒）"), this);
    LabeledEditInterval = new QLineEdit(this);
    LabeledEditInterval->setObjectName(QStringLiteral("LabeledEditInterval"));
    LabeledEditInterval->setToolTip(QStringLiteral("让设备每间隔n秒报告其串口状态"));
    LabeledEditInterval->setMaximumWidth(60);
    label->setBuddy(LabeledEditInterval);
    ButtonFreshs = make_button(this, "ButtonFreshs", QStringLiteral("刷新"),
                               QStringLiteral("间隔n秒，连续获取指定串口的通讯状态"));
    ButtonStop =
        make_button(this, "ButtonStop", QStringLiteral("停止"), QStringLiteral("停止刷新"));
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedSize(15, 15);
    top->addWidget(label);
    top->addWidget(LabeledEditInterval);
    top->addWidget(ButtonFreshs);
    top->addWidget(ButtonStop);
    top->addStretch(1);
    top->addWidget(Image1);
    column->addLayout(top);

    auto* split = new QSplitter(Qt::Vertical, this);
    split->setObjectName(QStringLiteral("SplitterSerial"));
    auto* gridArea = new QWidget(split);
    auto* row = new QHBoxLayout(gridArea);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    PanelCheck = new QWidget(gridArea);
    PanelCheck->setObjectName(QStringLiteral("PanelCheck"));
    PanelCheck->setFixedWidth(PANEL_WIDTH);
    StringGrid1 = new QTableWidget(gridArea);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    StringGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid1->setShowGrid(true);
    StringGrid1->setTextElideMode(Qt::ElideNone); // "16" in the narrow number column
    StringGrid1->verticalHeader()->hide();        // column 0 is the fixed column
    StringGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    StringGrid1->horizontalHeader()->setMinimumSectionSize(8);
    StringGrid1->verticalHeader()->setDefaultSectionSize(20);
    row->addWidget(PanelCheck);
    row->addWidget(StringGrid1, 1);
    // With stretch factors 1 and 2, the chart takes two thirds of any extra height in the
    // splitter.
    Chart = new TTrafficChart(split);
    Chart->setMinimumHeight(100);
    split->addWidget(gridArea);
    split->addWidget(Chart);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 2);
    column->addWidget(split, 1);

    // The timer is started only by a report and stopped by its own first timeout, so it acts as a
    // one-shot that turns the lamp off.
    Timer1 = new QTimer(this);
    Timer1->setInterval(LAMP_MS);
    connect(Timer1, &QTimer::timeout, this, &TFrameConSer::Timer1Timer);
    // Draws the unlit lamp at once so Image1 is not blank before the first report.
    showLamp(false);

    connect(ButtonFreshs, &QPushButton::clicked, this, &TFrameConSer::ButtonFreshsClick);
    connect(ButtonStop, &QPushButton::clicked, this, &TFrameConSer::ButtonStopClick);
    // Stays disabled until setRunning(true).
    ButtonStop->setEnabled(false);
    // Selectors are placed by pixel position, so each scroll of the grid moves them again.
    connect(StringGrid1->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &TFrameConSer::placeSelectors);
    // Rows count ports from 0, the chart from 1: selecting row 0 shows port 1. A row of -1 (no
    // current cell) leaves the chart as it was.
    connect(StringGrid1, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
        if (row >= 0) Chart->showPort(row + 1);
    });
    // clock_ gives seconds since the frame was built, as the time axis for Chart->addReport.
    // setClock can replace it.
    since_.start();
    clock_ = [this] { return since_.elapsed() / 1000.0; };
}

TFrameConSer::~TFrameConSer() = default;

int TFrameConSer::rows() const {
    return StringGrid1->rowCount();
}

void TFrameConSer::setOwner(device* d) {
    VASSERT_MSG(d != nullptr, "d!=NULL", "uif/fr_cser");
    owner = d;
    const settings& s = *g_settings;
    // Rows beyond the mask's 32 ports could never be reported.
    const int ports = std::clamp(d->dev.aserial, 0, MAX_PORTS);
    StringGrid1->setColumnCount(COLUMNS);
    StringGrid1->setRowCount(ports);
    for (int c = 0; c < COLUMNS; ++c) {
        StringGrid1->setHorizontalHeaderItem(
            c, new QTableWidgetItem(QString::fromUtf8(::COLUMNS[c].title)));
        // Reads the saved width through the column's pointer to member. Column 0 gets NUMBER_WIDTH
        // instead.
        StringGrid1->setColumnWidth(c, ::COLUMNS[c].width ? s.*(::COLUMNS[c].width) : NUMBER_WIDTH);
    }
    LabeledEditInterval->setText(QString::number(s.cw_interval));
    // Deleting the earlier selectors keeps a repeated call from stacking a second set on the
    // panel.
    qDeleteAll(checks_);
    checks_.clear();
    for (int p = 1; p <= ports; ++p) {
        set_cell(StringGrid1, p - 1, 0, QString::number(p));
        auto* check = new QCheckBox(PanelCheck);
        check->setObjectName(QStringLiteral("CheckPort%1").arg(p));
        // Every port starts ticked, so a first 刷新 asks for all of them.
        check->setChecked(true);
        check->setFixedWidth(24);
        checks_.append(check);
    }
    // Making row 0 current fires currentCellChanged, which points the chart at port 1.
    if (ports > 0) StringGrid1->setCurrentCell(0, 0);
    placeSelectors();
}

// Each selector sits beside its row, following the grid when it scrolls.
void TFrameConSer::placeSelectors() {
    // The vertical distance from the panel's top to the grid viewport's top, both measured in the
    // shared parent. Adding it turns a row's viewport position into panel coordinates.
    const int offset =
        StringGrid1->mapTo(StringGrid1->parentWidget(), StringGrid1->viewport()->pos()).y() -
        PanelCheck->y();
    for (int i = 0; i < checks_.size(); ++i) {
        QCheckBox* check = checks_[i];
        const int y = StringGrid1->rowViewportPosition(i);
        const int h = StringGrid1->rowHeight(i);
        // A selector shows only while its whole row fits inside the viewport. Rows scrolled partly
        // out of view hide their selector.
        const bool visible = y >= 0 && y + h <= StringGrid1->viewport()->height();
        // Centres each box on its row at x 16. Example: a 20-pixel row and a 16-pixel box put it
        // at offset + y + 2.
        check->move(16, offset + y + (h - check->sizeHint().height()) / 2);
        check->setVisible(visible);
    }
}

// Row positions change with the frame's size, so the selectors move with each resize.
void TFrameConSer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeSelectors();
}

// Geometry is only final once the frame is shown, so the selectors are placed again here.
void TFrameConSer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeSelectors();
}

void TFrameConSer::ButtonFreshsClick() {
    VASSERT_MSG(owner != nullptr, "owner!=NULL", "uif/fr_cser");
    // Sized for MAX_PORTS. setOwner clamps the number of ports, so checks_ never has more entries
    // than this array.
    bool ticked[MAX_PORTS] = {};
    for (int i = 0; i < checks_.size(); ++i) ticked[i] = checks_[i]->isChecked();
    // serstat_mask turns the ticked flags into the port mask sent with the request.
    const std::uint32_t mask = serstat_mask(ticked, static_cast<int>(checks_.size()));
    // The interval travels in two bytes; zero would ask for a report storm.
    const StrictInt interval = strict_int_in(LabeledEditInterval->text().toStdString(), 1, 65535);
    if (!interval.ok) {
        LabeledEditInterval->setFocus();
        msg_box(window(), QString::fromStdString(interval.error), QStringLiteral("错误"));
        return;
    }
    // Sends 1, the interval and the mask. The stop requests send zeros in all three places.
    dev_send(owner, CMD_STATISTIC_SERIAL, &TFrameConSer::statisticReply, owner,
             {1, interval.value, mask});
    // Running is marked as soon as the request goes out, without waiting for a reply, so 停止 is
    // usable at once.
    setRunning(true);
}

void TFrameConSer::ButtonStopClick() {
    VASSERT_MSG(owner != nullptr, "owner!=NULL", "uif/fr_cser");
    // Sent whether or not reporting is running.
    dev_send(owner, CMD_STATISTIC_SERIAL, &TFrameConSer::statisticReply, owner, {0, 0, 0});
    setRunning(false);
}

void TFrameConSer::setRunning(bool on) {
    running = on;
    // Nothing to stop before reporting runs.
    ButtonStop->setEnabled(on);
}

void TFrameConSer::stopIfRunning() {
    // Used when the window closes. It does nothing when no reports were asked for or the device
    // was dropped, and clears the running state before sending.
    if (!running || !owner) return;
    setRunning(false);
    dev_send(owner, CMD_STATISTIC_SERIAL, &TFrameConSer::statisticReply, owner, {0, 0, 0});
}

void TFrameConSer::saveView() {
    settings& s = *g_settings;
    // Unlike ButtonFreshsClick, no range check is made here. Text that does not parse keeps the
    // stored interval.
    const StrictInt interval = strict_int(LabeledEditInterval->text().toStdString());
    if (interval.ok) s.cw_interval = interval.value;
    // Starts at 1 because column 0 has a null width pointer and must not be dereferenced.
    for (int c = 1; c < COLUMNS; ++c) s.*(::COLUMNS[c].width) = StringGrid1->columnWidth(c);
}

// Runs even when the window is gone: the context is the device, and the frame is looked up again
// on each reply.
void TFrameConSer::statisticReply(uresult result, void* context, const packet* reply) {
    auto* d = static_cast<device*>(context);
    if (TFrameConSer* f = serial_frame_of(d)) {
        f->onStatisticReply(result, reply);
    } else if (result != UR_IN_PROGRESS) {
        // The window went while the stop request was on its way.
        const std::string text = gbk_to_utf8(reply_text(result, reply));
        log_msg(result == UR_OK ? LOG_INFO : LOG_ERROR, "%s",
                (ip_to_text(d->dev.ip) + ": " + text).c_str());
    }
}

void TFrameConSer::onStatisticReply(uresult result, const packet* reply) {
    if (!owner) return;
    // Any reply other than UR_IN_PROGRESS is the final answer to a start or a stop. It ends the
    // running state and is only logged.
    if (result != UR_IN_PROGRESS) {
        setRunning(false);
        const std::string text = gbk_to_utf8(reply_text(result, reply));
        log_msg(result == UR_OK ? LOG_INFO : LOG_ERROR, "%s",
                (ip_to_text(owner->dev.ip) + ": " + text).c_str());
        return;
    }
    // All ports in one report share a single timestamp on the chart.
    const double now = clock_();
    // Reads as many ports as the grid has rows. A port missing from the report leaves its row
    // unchanged.
    for (int p = 1; p <= rows(); ++p) {
        serstat_port r;
        const serstat_status st = serstat_read(reply, p, r);
        // The warning is logged once for each port that reports an unsupported version, so one
        // report can log it several times.
        if (st == SS_VERSION) log_msg(LOG_WARNING, "Unsupported report version");
        if (st != SS_OK) continue; // the row keeps what it showed
        const int row = p - 1;
        set_cell(StringGrid1, row, 1, QString::fromUtf8(serstat_mode_name(r.mode)));
        set_cell(StringGrid1, row, 2, QString::number(r.send));
        set_cell(StringGrid1, row, 3, QString::number(r.recv));
        set_cell(StringGrid1, row, 4, QString::number(r.rerror));
        // Fills columns 5 through 10 in the order of SERSTAT_SIGNALS, one word per line signal.
        for (int i = 0; i < 6; ++i) {
            set_cell(StringGrid1, row, 5 + i,
                     QString::fromLatin1(serstat_line_word(r.lines, SERSTAT_SIGNALS[i])));
        }
        if (r.has_text) {
            const std::string text = gbk_to_utf8(r.text);
            set_cell(StringGrid1, row, 11, QString::fromStdString(text));
            log_msg(LOG_INFO, "port %d: %s", p, text.c_str());
        } else {
            // Clears text left over from an earlier report that had some.
            set_cell(StringGrid1, row, 11, QString());
        }
        Chart->addReport(p, now, r.send, r.recv);
    }
    // Restarting the timer on every report keeps the lamp lit while reports arrive less than
    // LAMP_MS apart.
    showLamp(true);
    Timer1->stop();
    Timer1->start();
}

void TFrameConSer::Timer1Timer() {
    // Stopping the timer here makes each lit period end after one timeout.
    Timer1->stop();
    showLamp(false);
}

void TFrameConSer::showLamp(bool lit) {
    // lit_ lets lampLit report the state without reading back the pixmap.
    lit_ = lit;
    Image1->setPixmap(lamp_image(lit));
}
