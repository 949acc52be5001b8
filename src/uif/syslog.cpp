/*
 * Receives syslog datagrams on a UDP port and shows them in a filterable table, optionally
 * appending each one to a log file. The static socket callback forwards to the single FrameSyslog.
 * addSyslogMessage stores the message in the model and arms a short single-shot batch timer, and
 * flushRows then makes every stored-but-unpublished row visible at once. TSyslogModel holds the
 * store, a list of matching store indexes while a filter is set, and published_, the number of
 * rows the view has been told about. applySyslogState makes the socket and the file match the
 * autostart, appendfile and syslogport settings, and the checkboxes and the port field change
 * those settings before calling it.
 */
#include "uif/syslog.h"

#include "app/log.h"
#include "app/settings.h"
#include "app/strint.h"
#include "syswin/home.h"
#include "syswin/sys.h"
#include "syswin/vassert.h"
#include "ui/msgbox.h"
#include "uif/widgets.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QColor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <ctime>

TFrameSyslog* FrameSyslog = nullptr;

namespace {

// The unit name reported by the single-instance assertion in the constructor.
constexpr const char* UNIT = "uif/syslog";
constexpr int COLUMNS = 4;     // the message's own columns (copied, filtered on)
// LEVEL is 4, the fifth column; rowTexts stops before it, so copies leave it out.
constexpr int LEVEL = COLUMNS; // after the message: its priority decoded
// The message column, which is the one fitMessageColumn stretches.
constexpr int MESSAGE = 3;
constexpr int ROW_HEIGHT = 18;
// Room for about a second of messages at 10,000/s while the window is busy elsewhere.
constexpr int RECEIVE_BUFFER = 8 << 20;
// How long received rows may wait for the view: short enough to look immediate, long enough
// that a flood costs one view update per batch instead of one per message.
constexpr int BATCH_MS = 40;
// When opening the socket fails with this code, the log gets the extra advice about privileged
// ports.
constexpr int WSAEACCES_CODE = 10013;

const char* const HEADERS[COLUMNS + 1] = {"序号", "时间", "设备", "消息", "级别"};

// Errors and worse stand out in red, warnings in orange; debug lines step back.
QVariant severity_colour(int severity) {
    // Severities 0 to 3 are red, 4 orange and 7 grey. 5, 6 and any negative value keep the default
    // colour.
    if (severity < 0) return {};
    if (severity <= 3) return QColor(200, 0, 0);
    if (severity == 4) return QColor(200, 110, 0);
    if (severity == 7) return QColor(128, 128, 128);
    return {};
}

// Rows are selected whole: bringing a row into view (a click on a wide message, new rows,
// the keyboard) scrolls up and down only, and the columns stay where the user put them.
class RowTable : public QTableView {
  public:
    using QTableView::QTableView;
    void scrollTo(const QModelIndex& index, ScrollHint hint) override {
        // The horizontal position is saved around the base scroll and then restored, so only the
        // vertical position changes.
        const int x = horizontalScrollBar()->value();
        QTableView::scrollTo(index, hint);
        horizontalScrollBar()->setValue(x);
    }
};

} // namespace

// ---- model ----

int TSyslogModel::rowCount(const QModelIndex& parent) const {
    // Rows stored since the last publish are not counted, so the view never sees them before
    // beginInsertRows.
    return parent.isValid() ? 0 : published_;
}

int TSyslogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMNS + 1;
}

std::size_t TSyslogModel::storeRow(int row) const {
    const auto r = static_cast<std::size_t>(row);
    // With a filter, view row r maps to shown_[r]. For example, with shown_ = {2, 7}, view row 1
    // is store row 7. Without a filter the numbers are the same.
    return filter_.empty() ? r : shown_[r];
}

QString TSyslogModel::cellText(std::size_t i, int column) const {
    switch (column) {
    case 0:
        return QString::number(store_.number(i));
    case 1:
        return QString::fromStdString(syslog_time_text(store_.time(i)));
    case 2:
        return QString::fromStdString(ip_to_text(store_.ip(i)));
    case LEVEL:
        return QString::fromStdString(syslog_priority_text(syslog_priority(store_.payload(i))));
    default:
        return QString::fromStdString(syslog_display_text(store_.payload(i)));
    }
}

QStringList TSyslogModel::rowTexts(int row) const {
    const std::size_t i = storeRow(row);
    QStringList texts;
    // Only columns 0 to 3 are included; the decoded level is left out.
    for (int c = 0; c < COLUMNS; ++c) texts << cellText(i, c);
    return texts;
}

QVariant TSyslogModel::data(const QModelIndex& index, int role) const {
    // Rows past published_ return nothing even when the store already holds them.
    if (!index.isValid() || index.row() >= published_) return {};
    if (role == Qt::ForegroundRole && index.column() == LEVEL) {
        // Only the level column gets a colour, derived from the priority parsed out of the
        // payload.
        return severity_colour(syslog_priority(store_.payload(storeRow(index.row()))).severity);
    }
    if (role != Qt::DisplayRole) return {};
    return cellText(storeRow(index.row()), index.column());
}

QVariant TSyslogModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > COLUMNS) {
        return {};
    }
    return QString::fromUtf8(HEADERS[section]);
}

void TSyslogModel::add(std::time_t time, std::uint32_t ip, std::string_view payload) {
    const std::size_t row = store_.add(time, ip, payload);
    // New matches are appended as they arrive, so shown_ stays in store order. Without a filter
    // shown_ stays empty.
    if (!filter_.empty() && filter_.matches(ip, payload)) {
        shown_.push_back(static_cast<std::uint32_t>(row));
    }
}

bool TSyslogModel::publish() {
    const int n = static_cast<int>(total());
    if (n == published_) return false;
    // All new rows are announced as one block. For example, with 100 published and a total of 130,
    // rows 100 to 129 are inserted.
    beginInsertRows({}, published_, n - 1);
    published_ = n;
    endInsertRows();
    return true;
}

void TSyslogModel::setFilter(const QString& text) {
    // A reset, not an insert: shown_ is rebuilt by rescanning the whole store against the new
    // filter.
    beginResetModel();
    filter_ = SyslogFilter(text.toStdString());
    shown_.clear();
    // shrink_to_fit releases the memory of a large match list that is no longer needed.
    shown_.shrink_to_fit();
    if (!filter_.empty()) {
        for (std::size_t i = 0; i < store_.size(); ++i) {
            if (filter_.matches(store_.ip(i), store_.payload(i))) {
                shown_.push_back(static_cast<std::uint32_t>(i));
            }
        }
    }
    // Every match is published at once, including rows still waiting for the batch timer.
    published_ = static_cast<int>(total());
    endResetModel();
}

void TSyslogModel::clear() {
    beginResetModel();
    store_.clear();
    shown_.clear();
    shown_.shrink_to_fit();
    published_ = 0;
    endResetModel();
}

// ---- frame ----

TFrameSyslog::TFrameSyslog(QWidget* parent) : QWidget(parent) {
    // Only one frame may exist, because the static datagram callback reaches it through
    // FrameSyslog.
    VASSERT(FrameSyslog == nullptr, UNIT);
    FrameSyslog = this;
    setObjectName(QStringLiteral("FrameSyslog"));
    const settings& s = *g_settings;

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    const QString panel_hint = QStringLiteral("标准的syslogd|Vantor主动向这里报告它的某些事件");
    Panel1->setToolTip(hint_tip(panel_hint));
    Panel1->setStatusTip(hint_help(panel_hint));
    auto* label = new QLabel(QStringLiteral("服务端口"), Panel1);
    LabeledEditSport = new QLineEdit(QString::number(s.syslogport), Panel1);
    LabeledEditSport->setObjectName(QStringLiteral("LabeledEditSport"));
    LabeledEditSport->setToolTip(
        QStringLiteral("syslogd的服务端口，必需和Vantor中的配置匹配，缺省为514。"));
    LabeledEditSport->setMaximumWidth(80);
    label->setBuddy(LabeledEditSport);
    CheckBoxStart = new QCheckBox(QStringLiteral("启动"), Panel1);
    CheckBoxStart->setObjectName(QStringLiteral("CheckBoxStart"));
    CheckBoxStart->setToolTip(QStringLiteral("启动/关闭服务"));
    // The box is set before its toggled connection exists, so no handler runs here.
    CheckBoxStart->setChecked(s.autostart);
    CheckBoxFile = new QCheckBox(QStringLiteral("添加到文件"), Panel1);
    CheckBoxFile->setObjectName(QStringLiteral("CheckBoxFile"));
    CheckBoxFile->setToolTip(QStringLiteral("同时把日志信息添加到文件vantor.log中"));
    CheckBoxFile->setChecked(s.appendfile);
    auto* panel = new QHBoxLayout(Panel1);
    panel->setContentsMargins(4, 2, 4, 2);
    panel->addWidget(label);
    panel->addWidget(LabeledEditSport);
    panel->addSpacing(12);
    panel->addWidget(CheckBoxStart);
    panel->addWidget(CheckBoxFile);

    EditFilter = new QLineEdit(this);
    EditFilter->setObjectName(QStringLiteral("EditFilter"));
    EditFilter->setPlaceholderText(QStringLiteral("筛选：设备地址或消息"));
    EditFilter->setToolTip(QStringLiteral("只显示设备地址或消息中含有这段文字的行（不分大小写）"));
    EditFilter->setClearButtonEnabled(true);
    EditFilter->setMaximumWidth(260);
    // New rows while the user looks at older ones: what arrived, and the way down to it.
    ButtonNewRows = new QToolButton(this);
    ButtonNewRows->setObjectName(QStringLiteral("ButtonNewRows"));
    ButtonNewRows->setToolTip(QStringLiteral("转到最新的消息"));
    ButtonNewRows->setAutoRaise(true);
    ButtonNewRows->hide();
    connect(ButtonNewRows, &QToolButton::clicked, this, &TFrameSyslog::jumpToNewest);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 4, 0);
    top->addWidget(Panel1);
    top->addStretch(1);
    top->addWidget(ButtonNewRows);
    top->addWidget(EditFilter, 1);

    Model = new TSyslogModel(this);
    StringGrid1 = new RowTable(this);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid1->setModel(Model);
    StringGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    StringGrid1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid1->setWordWrap(false);
    StringGrid1->setTextElideMode(Qt::ElideRight);
    StringGrid1->verticalHeader()->hide();
    // Fixed rows use the stored height of 18 pixels.
    StringGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    StringGrid1->verticalHeader()->setDefaultSectionSize(ROW_HEIGHT);
    QHeaderView* h = StringGrid1->horizontalHeader();
    h->setSectionResizeMode(QHeaderView::Interactive);
    h->setStretchLastSection(false);
    h->setHighlightSections(false);
    // The saved widths come back in column order; messageWidth_ keeps the user's own message width
    // apart from the fitted one.
    const int widths[COLUMNS + 1] = {s.syslogwnum, s.syslogwtime, s.syslogwdev, s.syslogwmsg,
                                     s.syslogwlevel};
    for (int c = 0; c <= COLUMNS; ++c) h->resizeSection(c, widths[c]);
    messageWidth_ = s.syslogwmsg;
    // The message takes the width the others leave; the width the user gave it is its least.
    connect(h, &QHeaderView::sectionResized, this, [this](int column, int, int size) {
        // fitting_ ignores the resize that fitMessageColumn makes itself, so a fitted width never
        // becomes the user's least width. Resizing any other column refits the message column.
        if (fitting_) return;
        if (column == MESSAGE) messageWidth_ = size;
        fitMessageColumn();
    });
    // Viewport resizes reach eventFilter, which refits the message column.
    StringGrid1->viewport()->installEventFilter(this);

    ActionCopy = make_action(this, "ActionCopy", QStringLiteral("复制"),
                             QStringLiteral("把选中的行复制到剪贴板（以制表符分隔）"));
    ActionCopy->setShortcut(QKeySequence::Copy);
    // Ctrl+C copies only while the table has focus.
    ActionCopy->setShortcutContext(Qt::WidgetShortcut);
    connect(ActionCopy, &QAction::triggered, this, &TFrameSyslog::copySelection);
    StringGrid1->addAction(ActionCopy);
    ActionClear = make_action(this, "ActionClear", QStringLiteral("清空表格"),
                              QStringLiteral("清除表格中的全部消息，序号继续，文件不受影响"));
    connect(ActionClear, &QAction::triggered, this, &TFrameSyslog::clearTable);
    PopupMenuSyslog = new QMenu(this);
    PopupMenuSyslog->setObjectName(QStringLiteral("PopupMenuSyslog"));
    PopupMenuSyslog->addAction(ActionCopy);
    PopupMenuSyslog->addSeparator();
    PopupMenuSyslog->addAction(ActionClear);
    StringGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(StringGrid1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // Copy is disabled while the blocking menu is open with nothing selected. It is enabled
        // again afterwards so that the shortcut keeps working.
        ActionCopy->setEnabled(StringGrid1->selectionModel()->hasSelection());
        PopupMenuSyslog->exec(StringGrid1->viewport()->mapToGlobal(pos));
        ActionCopy->setEnabled(true);
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(top);
    layout->addWidget(StringGrid1, 1);

    batch_ = new QTimer(this);
    batch_->setSingleShot(true);
    batch_->setInterval(BATCH_MS);
    connect(batch_, &QTimer::timeout, this, &TFrameSyslog::flushRows);

    connect(LabeledEditSport, &QLineEdit::textEdited, this, &TFrameSyslog::LabeledEditSportChange);
    connect(LabeledEditSport, &QLineEdit::editingFinished, this, &TFrameSyslog::portEditFinished);
    // toggled, not clicked: clearing the box from the port field stops the service too.
    connect(CheckBoxStart, &QCheckBox::toggled, this, &TFrameSyslog::CheckBoxStartClick);
    connect(CheckBoxFile, &QCheckBox::toggled, this, &TFrameSyslog::CheckBoxFileClick);
    connect(EditFilter, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Pending rows are published and the batch timer is stopped before the reset. The jump
        // afterwards clears the badge and shows the newest match.
        flushRows();
        Model->setFilter(text);
        jumpToNewest();
    });
    // Scrolled down to the newest by hand: following again.
    connect(StringGrid1->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        // The badge goes away only under the same conditions as following(): at the bottom with
        // nothing selected.
        if (v == StringGrid1->verticalScrollBar()->maximum() && unseen_ > 0 &&
            !StringGrid1->selectionModel()->hasSelection()) {
            unseen_ = 0;
            ButtonNewRows->hide();
        }
    });
    // Set last, so the handlers ignore anything that fires during construction.
    initialised_ = true;
}

TFrameSyslog::~TFrameSyslog() {
    if (socket_ != -1) sock_close(socket_);
    if (file_) std::fclose(file_);
    FrameSyslog = nullptr;
}

void TFrameSyslog::applySyslogState() {
    if (!initialised_) return;
    const settings& s = *g_settings;
    // The service starts only when it is wanted and closed, and stops only when it is unwanted and
    // open. Any other combination leaves the socket as it is.
    if (s.autostart && socket_ == -1) {
        log_msg(LOG_INFO, "Syslog service started on port %d", s.syslogport);
        // A static member is the callback, which is why it needs the FrameSyslog global.
        socket_ = sock_open_udp(s.syslogport, &TFrameSyslog::onSyslogDatagram);
        if (socket_ == -1) {
            log_msg(LOG_ERROR, "%s", sock_last_error());
            if (sock_last_error_code() == WSAEACCES_CODE) {
                log_msg(LOG_WARNING,
                        "Port %d is reserved for privileged programs on this system: choose "
                        "another 服务端口 above 1023 (and the same port in the devices), or allow "
                        "the program to bind it: setcap cap_net_bind_service=ep %s",
                        s.syslogport, program_path().c_str());
            }
        } else {
            // Bursts from many devices must wait in the socket while the window is busy.
            receive_buffer_ = std::max(0, sock_set_receive_buffer(socket_, RECEIVE_BUFFER));
        }
    } else if (!s.autostart && socket_ != -1) {
        log_msg(LOG_INFO, "Syslog service stoped");
        sock_close(socket_);
        socket_ = -1;
        receive_buffer_ = 0;
    }
    // Turning appending off closes the file; turning it on opens it once, in append mode, so
    // earlier log lines are kept.
    if (!s.appendfile) {
        if (file_) {
            std::fclose(file_);
            file_ = nullptr;
        }
        return;
    }
    if (!file_) {
        file_ = std::fopen(home_file("vantor.log").c_str(), "ab");
        if (!file_) log_msg(LOG_ERROR, "open vantor.log for append failed.");
    }
}

void TFrameSyslog::onSyslogDatagram(const std::uint8_t* data, int size, std::uint32_t from) {
    log_msg(LOG_DEBUG, "receive message by syslog server");
    // A datagram that arrives when no frame exists is dropped after the debug line.
    if (!FrameSyslog) return;
    FrameSyslog->addSyslogMessage(from, std::string_view(reinterpret_cast<const char*>(data),
                                                         static_cast<std::size_t>(size)));
}

void TFrameSyslog::addSyslogMessage(std::uint32_t from, std::string_view message) {
    // count_ counts every message, including those the filter hides.
    ++count_;
    const std::time_t now = std::time(nullptr);
    Model->add(now, from, message);
    if (file_) {
        const std::string line = syslog_file_line(syslog_time_text(now), from, message);
        std::fwrite(line.data(), 1, line.size(), file_);
        // Flushing after every line keeps the file complete up to the last message even if the
        // program ends abruptly.
        std::fflush(file_);
    }
    // The timer is started only when idle and is not restarted, so a flood costs one flush every
    // 40 ms instead of being postponed indefinitely.
    if (!batch_->isActive()) batch_->start();
}

bool TFrameSyslog::following() const {
    const QScrollBar* bar = StringGrid1->verticalScrollBar();
    // An empty table has value 0 and maximum 0, so it counts as following.
    return bar->value() >= bar->maximum() && !StringGrid1->selectionModel()->hasSelection();
}

void TFrameSyslog::flushRows() {
    // Stopped here because filtering and clearing also call flushRows directly.
    batch_->stop();
    // The view follows the newest row only while the user is down there; who scrolled up or
    // chose a row keeps his place and is told what arrived.
    const bool follow = following();
    const int before = Model->rowCount();
    // With nothing new there is no scroll and the badge stays as it is.
    if (!Model->publish()) return;
    if (follow) {
        StringGrid1->scrollToBottom();
        return;
    }
    // The count accumulates: 5 unseen plus 3 newly published makes the badge show 8.
    unseen_ += Model->rowCount() - before;
    ButtonNewRows->setText(QStringLiteral("%1 条新消息").arg(unseen_));
    ButtonNewRows->show();
}

void TFrameSyslog::jumpToNewest() {
    unseen_ = 0;
    ButtonNewRows->hide();
    // Clearing the selection makes following() true again, so later batches scroll to the newest
    // row.
    StringGrid1->clearSelection();
    StringGrid1->scrollToBottom();
}

void TFrameSyslog::fitMessageColumn() {
    QHeaderView* h = StringGrid1->horizontalHeader();
    int others = 0;
    for (int c = 0; c <= COLUMNS; ++c) {
        if (c != MESSAGE) others += h->sectionSize(c);
    }
    // The message column fills what the others leave but never goes below messageWidth_. For
    // example, a viewport of 900 with others at 400 and messageWidth_ at 300 gives 500; a viewport
    // of 600 gives 300 and a horizontal scroll bar.
    const int width = qMax(messageWidth_, StringGrid1->viewport()->width() - others);
    if (h->sectionSize(MESSAGE) == width) return;
    // The flag stops the sectionResized handler from taking this width as the user's.
    fitting_ = true;
    h->resizeSection(MESSAGE, width);
    fitting_ = false;
}

bool TFrameSyslog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == StringGrid1->viewport() && event->type() == QEvent::Resize) fitMessageColumn();
    return QWidget::eventFilter(watched, event);
}

void TFrameSyslog::storeSyslogColumnWidths() {
    settings& s = *g_settings;
    const QHeaderView* h = StringGrid1->horizontalHeader();
    s.syslogwnum = h->sectionSize(0);
    s.syslogwtime = h->sectionSize(1);
    s.syslogwdev = h->sectionSize(2);
    // The user's width is saved, not the fitted one, so a wide window does not inflate it.
    s.syslogwmsg = messageWidth_;
    s.syslogwlevel = h->sectionSize(LEVEL);
}

void TFrameSyslog::LabeledEditSportChange() {
    if (!initialised_) return;
    // Half-typed text waits for the end of the edit (portEditFinished reports it).
    const StrictInt port = strict_int_in(LabeledEditSport->text().toStdString(), 1, 65535);
    if (!port.ok) return;
    settings& s = *g_settings;
    s.syslogport = port.value;
    // A new port turns the service off. applySyslogState runs anyway, because a box that is
    // already clear emits no toggled signal.
    s.autostart = false;
    CheckBoxStart->setChecked(false); // its handler stops a running service
    applySyslogState();
}

void TFrameSyslog::portEditFinished() {
    const StrictInt port = strict_int_in(LabeledEditSport->text().toStdString(), 1, 65535);
    if (port.ok) return;
    // The field is restored to the saved port first, then the parse error is shown.
    LabeledEditSport->setText(QString::number(g_settings->syslogport));
    msg_box(this, QString::fromStdString(port.error), QStringLiteral("错误"));
}

void TFrameSyslog::CheckBoxStartClick() {
    if (!initialised_) return;
    g_settings->autostart = CheckBoxStart->isChecked();
    applySyslogState();
}

void TFrameSyslog::CheckBoxFileClick() {
    if (!initialised_) return;
    g_settings->appendfile = CheckBoxFile->isChecked();
    applySyslogState();
}

void TFrameSyslog::copySelection() {
    QModelIndexList rows = StringGrid1->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    // selectedRows comes in selection order; sorting puts the clipboard text in table order.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QString text;
    for (const QModelIndex& r : rows) {
        text += Model->rowTexts(r.row()).join(QLatin1Char('\t'));
        text += QLatin1Char('\n');
    }
    QApplication::clipboard()->setText(text);
}

void TFrameSyslog::clearTable() {
    // Pending rows are published before the clear, so no batch fires against the emptied model.
    // The jump then hides the badge.
    flushRows();
    Model->clear();
    jumpToNewest();
}
