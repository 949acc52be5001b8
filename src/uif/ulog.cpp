/*
 * Builds the operation log panel: a row of check boxes, a clear button and a read-only text view.
 * Each box stores its log bit in the "logbit" property and toggles only that bit through
 * log_set_bit. The constructor makes this panel the logger's output and installs a thread hook, so
 * that pending lines are flushed through ui_post. It then initialises the mask and ticks the boxes
 * from the active mask. log_append adds one coloured line at the end, and log_scroll_end brings
 * the view down to it.
 */
#include "uif/ulog.h"

#include "app/settings.h"
#include "syswin/uithread.h"
#include "syswin/vassert.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

TFrameLog* FrameLog = nullptr;

TFrameLog::TFrameLog(QWidget* parent) : QWidget(parent) {
    // Only one panel may exist at a time; the global FrameLog points at it until the destructor
    // clears it.
    VASSERT(FrameLog == nullptr, "uif/ulog");
    FrameLog = this;
    setObjectName(QStringLiteral("FrameLog"));
    setToolTip(QStringLiteral("记录管理员的操作过程"));

    auto* boxes = new QHBoxLayout;
    boxes->setContentsMargins(4, 2, 4, 2);
    CheckBoxError = addBox("CheckBoxError", QStringLiteral("错误"),
                           QStringLiteral("记录操作中发生的错误"), LOG_ERROR);
    CheckBoxWarn = addBox("CheckBoxWarn", QStringLiteral("警告"),
                          QStringLiteral("记录操作中发生的不正常现象"), LOG_WARNING);
    CheckBoxInfo = addBox("CheckBoxInfo", QStringLiteral("信息"),
                          QStringLiteral("记录操作内容和结果"), LOG_INFO);
    CheckBoxComm =
        addBox("CheckBoxComm", QStringLiteral("通讯"), QStringLiteral("udp packet"), LOG_COMM);
    CheckBoxDebug =
        addBox("CheckBoxDebug", QStringLiteral("调试"), QStringLiteral("debug"), LOG_DEBUG);
    CheckBoxCmd = addBox("CheckBoxCmd", QStringLiteral("命令"),
                         QStringLiteral("command and response"), LOG_COMMAND);
    CheckBoxTime = addBox("CheckBoxTime", QStringLiteral("时间"),
                          QStringLiteral("在每条记录前附加时间信息"), LOG_TIME);
    CheckBoxFile = addBox("CheckBoxFile", QStringLiteral("记录到文件"),
                          QStringLiteral("同时记录到文件vantorm.log中"), LOG_FILE);
    for (QCheckBox* b : {CheckBoxError, CheckBoxWarn, CheckBoxInfo, CheckBoxComm, CheckBoxDebug,
                         CheckBoxCmd, CheckBoxTime, CheckBoxFile}) {
        boxes->addWidget(b);
    }
    boxes->addStretch(1);
    ButtonClear = new QPushButton(QStringLiteral("清除"), this);
    ButtonClear->setObjectName(QStringLiteral("ButtonClear"));
    ButtonClear->setToolTip(QStringLiteral("清除窗口中的全部记录，文件内容不受影响"));
    connect(ButtonClear, &QPushButton::clicked, this, &TFrameLog::clearLog);
    boxes->addWidget(ButtonClear);

    RichEditLog = new QTextEdit(this);
    RichEditLog->setObjectName(QStringLiteral("RichEditLog"));
    RichEditLog->setReadOnly(true);
    RichEditLog->setLineWrapMode(QTextEdit::NoWrap);
    RichEditLog->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu is the text view's standard context menu plus a clear entry. exec blocks until the
    // menu closes, so deleting the menu right after it is the menu's only cleanup.
    connect(RichEditLog, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu* menu = RichEditLog->createStandardContextMenu();
        menu->addSeparator();
        QAction* clear = menu->addAction(QStringLiteral("清除"));
        clear->setToolTip(ButtonClear->toolTip());
        connect(clear, &QAction::triggered, this, &TFrameLog::clearLog);
        menu->exec(RichEditLog->viewport()->mapToGlobal(pos));
        delete menu;
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(boxes);
    layout->addWidget(RichEditLog, 1);

    // Without "-d1" the datagram and debug levels stay hidden and off for this run; the saved
    // mask keeps them.
    const bool debug = g_settings && g_settings->debug;
    CheckBoxComm->setVisible(debug);
    CheckBoxDebug->setVisible(debug);
    // Attached before the file option is applied: a log file that cannot be opened at start is
    // reported on screen.
    log_attach(this);
    log_set_thread_hook({ui_is_ui_thread, [] { ui_post(log_flush_pending); }});
    // Without settings, a fixed default mask is used and debug stays off.
    log_init(g_settings ? g_settings->logmask : 199, debug);
    // The active mask is taken from the setting, so the setting already holds every bit ticked
    // here; ticking must not apply the file option once per box.
    const int mask = log_active_mask();
    // findChildren reaches every box made by addBox. The blocker keeps setChecked from emitting
    // toggled, so ticking a box does not call log_set_bit again for a bit the active mask already
    // holds.
    for (QCheckBox* b : findChildren<QCheckBox*>()) {
        const int bit = b->property("logbit").toInt();
        QSignalBlocker block(b);
        b->setChecked((mask & bit) != 0);
    }
}

TFrameLog::~TFrameLog() {
    // The constructor's steps are undone in reverse order: the hook first, then the output, then
    // the global pointer.
    log_set_thread_hook({});
    log_attach(nullptr);
    FrameLog = nullptr;
}

QCheckBox* TFrameLog::addBox(const char* name, const QString& caption, const QString& hint,
                             int bit) {
    auto* box = new QCheckBox(caption, this);
    box->setObjectName(QString::fromLatin1(name));
    box->setToolTip(hint);
    box->setProperty("logbit", bit);
    // The lambda captures only the bit, so each box changes its own bit and nothing else.
    connect(box, &QCheckBox::toggled, this, [bit](bool on) { log_set_bit(bit, on); });
    return box;
}

void TFrameLog::log_append(std::string_view line, std::uint32_t rgb) {
    QTextCursor cursor = RichEditLog->textCursor();
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    // rgb is read as 0xRRGGBB; for example, 0xFF0000 gives red.
    format.setForeground(QColor::fromRgb(rgb));
    // A new block is started only when the view already holds text, so the first line does not
    // follow an empty one.
    if (!RichEditLog->document()->isEmpty()) cursor.insertBlock();
    cursor.insertText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())), format);
}

void TFrameLog::log_scroll_end() {
    RichEditLog->moveCursor(QTextCursor::End);
    // The scroll bar is also set to its maximum, so the view ends on the last line.
    RichEditLog->verticalScrollBar()->setValue(RichEditLog->verticalScrollBar()->maximum());
}

void TFrameLog::clearLog() {
    // This empties only the view; the logger's mask and output are left unchanged.
    RichEditLog->clear();
}
