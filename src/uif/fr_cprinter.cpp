// The printer page of a monitor window.

#include "uif/fr_cprinter.h"
#include "uif/widgets.h"

#include "app/log.h"
#include "proc/devcmd.h"
#include "proc/printer.h"
#include "proc/reply.h"
#include "syswin/gbk.h"
#include "syswin/sys.h"
#include "syswin/vassert.h"
#include "ui/config/formkit.h"
#include "ui/msgbox.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// An indicator: the device sets it, the user cannot.
QCheckBox* indicator(QWidget* parent, const char* name, const QString& caption,
                     const QString& hint) {
    // The box is parented to `parent`, so Qt deletes it with that widget, but the caller still has
    // to add it to a layout.
    auto* c = new QCheckBox(caption, parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setToolTip(hint);
    c->setLayoutDirection(Qt::RightToLeft); // the text left of the box
    // Mouse clicks pass through the box and NoFocus keeps keyboard toggling away from it, so only
    // setChecked in onPrinterState changes its state.
    c->setAttribute(Qt::WA_TransparentForMouseEvents);
    c->setFocusPolicy(Qt::NoFocus);
    return c;
}

// A framed label for a value the device reports. The minimum width of 120 keeps the empty frame
// visible before the first reply fills it.
QLabel* value_label(QWidget* parent, const char* name, const QString& hint) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setToolTip(hint);
    l->setFrameShape(QFrame::StyledPanel);
    l->setMinimumWidth(120);
    return l;
}

} // namespace

// Lays out three bands top to bottom: the four state indicators, the printed-count and owner
// values, then the buttons with the test line count. Nothing is sent until a button is pressed, so
// the indicators stay unchecked until the first 刷新.
TFrameCPrinter::TFrameCPrinter(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FrameCPrinter1"));
    auto* column = new QVBoxLayout(this);
    auto* status = new QGroupBox(QStringLiteral("状态"), this);
    status->setObjectName(QStringLiteral("GroupBoxStatus"));
    auto* signals_ = new QHBoxLayout(status);
    CheckBoxPE = indicator(status, "CheckBoxPE", QStringLiteral("缺纸"),
                           QStringLiteral("打印机返回的PaperEmpty信号"));
    CheckBoxLocal = indicator(status, "CheckBoxLocal", QStringLiteral("脱机"),
                              QStringLiteral("打印机返回的local信号"));
    CheckBoxError = indicator(status, "CheckBoxError", QStringLiteral("错误"),
                              QStringLiteral("打印机返回的error信号"));
    CheckBoxBusy = indicator(status, "CheckBoxBusy", QStringLiteral("忙"),
                             QStringLiteral("打印机返回的busy信号"));
    for (QCheckBox* c : {CheckBoxPE, CheckBoxLocal, CheckBoxError, CheckBoxBusy})
        signals_->addWidget(c);
    signals_->addStretch(1);
    column->addWidget(status);

    auto* form = new QFormLayout();
    StaticTextPrinted =
        value_label(this, "StaticTextPrinted", QStringLiteral("累计送到打印机的字符个数"));
    StaticTextOwner = value_label(this, "StaticTextOwner", QStringLiteral("正连接着的使用者"));
    form->addRow(QStringLiteral("已打印"), StaticTextPrinted);
    form->addRow(QStringLiteral("访问者"), StaticTextOwner);
    column->addLayout(form);

    auto* buttons = new QHBoxLayout();
    ButtonFresh =
        make_button(this, "ButtonFresh", QStringLiteral("刷新"), QStringLiteral("刷新状态"));
    ButtonReset = make_button(this, "ButtonReset", QStringLiteral("复位"),
                              QStringLiteral("使打印机重新启动"));
    ButtonTest =
        make_button(this, "ButtonTest", QStringLiteral("测试"), QStringLiteral("打印n行测试行"));
    // Holds the default of 60 lines. ButtonTestClick reads it only when 测试 is pressed.
    EditLines = new QLineEdit(QStringLiteral("60"), this);
    EditLines->setObjectName(QStringLiteral("EditLines"));
    EditLines->setMaximumWidth(60);
    auto* lines = new QLabel(QStringLiteral("测试行数"), this);
    // Gives the label's mnemonic the job of moving focus into the line count field.
    lines->setBuddy(EditLines);
    buttons->addWidget(ButtonFresh);
    buttons->addWidget(ButtonReset);
    buttons->addSpacing(20);
    buttons->addWidget(lines);
    buttons->addWidget(EditLines);
    buttons->addWidget(ButtonTest);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);

    connect(ButtonFresh, &QPushButton::clicked, this, &TFrameCPrinter::ButtonFreshClick);
    connect(ButtonReset, &QPushButton::clicked, this, &TFrameCPrinter::ButtonResetClick);
    connect(ButtonTest, &QPushButton::clicked, this, &TFrameCPrinter::ButtonTestClick);
}

void TFrameCPrinter::ButtonFreshClick() {
    // `owner` must be set by the monitor window before any button can send.
    VASSERT_MSG(owner != nullptr, "owner!=NULL", "uif/fr_cprinter");
    // The context passed is the device, not this frame. The static printerStateReply looks the
    // frame up again through printer_frame_of, so a reply that arrives after the page is gone
    // finds no frame and does nothing.
    dev_send(owner, CMD_QUERY_PRINTER, &TFrameCPrinter::printerStateReply, owner);
}

void TFrameCPrinter::ButtonResetClick() {
    VASSERT_MSG(owner != nullptr, "owner!=NULL", "uif/fr_cprinter");
    // Reset and test share printerActionReply, which reports the outcome in the log and in a box
    // rather than in the indicators.
    dev_send(owner, CMD_EXEC_PRINTER_RESET, &TFrameCPrinter::printerActionReply, owner);
}

void TFrameCPrinter::ButtonTestClick() {
    VASSERT_MSG(owner != nullptr, "owner!=NULL", "uif/fr_cprinter");
    std::int32_t lines = 0;
    // When form_int refuses the field's text, nothing is sent.
    if (!form_int(EditLines, lines)) return;
    log_msg(LOG_INFO, "Printing %d lines", lines);
    // The line count is the command's only argument.
    dev_send(owner, CMD_EXEC_PRINTER_TEST, &TFrameCPrinter::printerActionReply, owner, {lines});
}

void TFrameCPrinter::onPrinterState(uresult result, const packet* reply) {
    // A reply that arrives after the owner is cleared changes nothing.
    if (!owner) return;
    // A failed query is only logged, with the device's address first. The indicators and labels
    // keep the values from the previous good reply.
    if (result != UR_OK) {
        log_msg(LOG_ERROR, "%s: %s", ip_to_text(owner->dev.ip).c_str(),
                gbk_to_utf8(reply_text(result, reply)).c_str());
        return;
    }
    // Each of the four flags drives one indicator. The printed count and the connected user go to
    // the two labels.
    const printer_state s = printer_read_state(reply);
    CheckBoxError->setChecked(s.error);
    CheckBoxPE->setChecked(s.paper_empty);
    CheckBoxLocal->setChecked(s.offline);
    CheckBoxBusy->setChecked(s.busy);
    StaticTextPrinted->setText(QString::number(s.printed));
    // The owner text arrives in GBK and is converted to UTF-8 before display.
    StaticTextOwner->setText(QString::fromStdString(gbk_to_utf8(s.owner)));
}

void TFrameCPrinter::onPrinterAction(uresult result, const packet* reply) {
    if (!owner) return;
    // The line is built once and reused for the log and for the box, so both show the same text.
    const QString line = QString::fromStdString(ip_to_text(owner->dev.ip) + ": " +
                                                gbk_to_utf8(reply_text(result, reply)));
    const QByteArray utf8 = line.toUtf8();
    // An interim UR_IN_PROGRESS reply is only logged. A box appears only for the final reply,
    // whether it reports success or failure.
    if (result == UR_IN_PROGRESS) {
        log_msg(LOG_INFO, "%s", utf8.constData());
    } else if (result == UR_OK) {
        log_msg(LOG_INFO, "%s", utf8.constData());
        msg_box(window(), line, QStringLiteral("信息"));
    } else {
        log_msg(LOG_ERROR, "%s", utf8.constData());
        msg_box(window(), line, QStringLiteral("错误"));
    }
}

// Both static handlers go from the device context to the current printer page. A null result means
// there is no window, and the reply is dropped.
void TFrameCPrinter::printerStateReply(uresult result, void* context, const packet* reply) {
    if (TFrameCPrinter* f = printer_frame_of(static_cast<device*>(context)))
        f->onPrinterState(result, reply);
}

void TFrameCPrinter::printerActionReply(uresult result, void* context, const packet* reply) {
    if (TFrameCPrinter* f = printer_frame_of(static_cast<device*>(context)))
        f->onPrinterAction(result, reply);
}
