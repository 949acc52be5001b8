/*
 * Edits a CfgSerialLine and assigns profiles to serial ports. TFrameSerial shows its Line field
 * through combo boxes whose index is the field's value, check boxes and a wait edit: fill copies
 * Line into the widgets and read copies them back. TFormSerial wraps the frame in a dialog whose
 * edit sets Line, Defaults and fifo_shown before fill and copies Line out only when accepted.
 * TFrameSerList is the serial page: build lays out one label and combo per port slot at fixed
 * positions, refill lists "关闭" plus the profile names in each combo, and store turns each chosen
 * index back into a profile key.
 */
#include "ui/config/frameserial.h"

#include "pconf/cfgprofile.h"
#include "pconf/cfgtables.h"
#include "syswin/gbk.h"
#include "ui/config/formkit.h"
#include "ui/msgbox.h"
#include "uif/widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

void set_index(QComboBox* c, std::uint8_t value) {
    // A value with no entry shows as no selection; with 8 entries, a value of 9 gives index -1.
    c->setCurrentIndex(value < c->count() ? value : -1);
}

// A list without a selection keeps the field's value.
void get_index(const QComboBox* c, std::uint8_t& value) {
    if (c->currentIndex() >= 0) value = static_cast<std::uint8_t>(c->currentIndex());
}

} // namespace

// ---- serial line ----

TFrameSerial::TFrameSerial(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FrameSerial1"));
    FormRows rows(this);
    ComboBoxBaud = rows.combo("ComboBoxBaud", QStringLiteral("波特率(&B)"), cfg_w_baud(),
                              QStringLiteral("串行通讯速率"));
    ComboBoxData = rows.combo("ComboBoxData", QStringLiteral("数据位(&D)"), cfg_w_data_bits());
    ComboBoxStop = rows.combo("ComboBoxStop", QStringLiteral("停止位(&S)"), cfg_w_stop_bits());
    ComboBoxParity = rows.combo("ComboBoxParity", QStringLiteral("校验位(&P)"), cfg_w_parity(),
                                QStringLiteral("串口通讯的错误检测方式"));
    ComboBoxFlow = rows.combo("ComboBoxFlow", QStringLiteral("流  控(&C)"), cfg_w_flow(),
                              QStringLiteral("流量控制方式"));
    // Tied to currentIndexChanged, so changes made in code, as in fill, also update the check box.
    connect(ComboBoxFlow, &QComboBox::currentIndexChanged, this, &TFrameSerial::ComboBoxFlowChange);

    auto* receive = new QGroupBox(QStringLiteral("接收数据"), this);
    FormRows recv(receive);
    ComboBoxHfifo = recv.combo("ComboBoxHfifo", QStringLiteral("硬件缓冲(&F)"), cfg_w_fifo(),
                               QStringLiteral("硬件FIFO接收缓冲大小"));
    // The label FormRows placed at row 0, column 0 of the receive grid, the one beside the FIFO
    // combo, is kept so fill can hide it together with the combo.
    LabelHfifo = qobject_cast<QLabel*>(recv.grid()->itemAtPosition(0, 0)->widget());
    CheckBoxReset = recv.check("CheckBoxReset", QStringLiteral("任意字符清除xoff状态"),
                               QStringLiteral("使用xon/xoff流控时，接收到的任意字符都可以解除xo"
                                              "ff状态，而不必一定要xon字符"));
    CheckBoxThrowErr = recv.check("CheckBoxThrowErr", QStringLiteral("丢弃错误数据"),
                                  QStringLiteral("丢弃错误字符，包括帧错误、校验错误等"));
    LabeledEditWait = recv.edit("LabeledEditWait", QStringLiteral("等待(毫秒)(&W)"), 0,
                                QStringLiteral("根据接收到串口数据的时间连续性打包"));
    CheckBoxDsr = recv.check("CheckBoxDsr", QStringLiteral("检测DSR"),
                             QStringLiteral("当DSR信号有效时才接收数据"));
    receive->setLayout(recv.grid());
    rows.span(receive);
    auto* layout = new QVBoxLayout(this);
    // No margins, since the frame sits inside the dialog's own layout.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(rows.grid());
}

void TFrameSerial::fill() {
    set_index(ComboBoxBaud, Line.baud);
    set_index(ComboBoxData, Line.data_bits);
    set_index(ComboBoxStop, Line.stop_bits);
    set_index(ComboBoxParity, Line.parity);
    set_index(ComboBoxFlow, Line.flow);
    CheckBoxReset->setChecked(Line.any_char_xon != 0);
    CheckBoxThrowErr->setChecked(Line.drop_errors != 0);
    CheckBoxDsr->setChecked(Line.dsr_only != 0);
    LabeledEditWait->setText(QString::number(Line.wait_ms));
    // Without a FIFO the combo and its label are hidden and not filled, and read leaves Line.fifo
    // as it was.
    ComboBoxHfifo->setVisible(fifo_shown);
    LabelHfifo->setVisible(fifo_shown);
    if (fifo_shown) set_index(ComboBoxHfifo, Line.fifo);
    // Called directly because setCurrentIndex emits nothing when the index does not change, so the
    // signal alone could leave the check box stale.
    ComboBoxFlowChange();
}

bool TFrameSerial::read() {
    // Works on a copy, so a wait value that fails conversion leaves Line entirely unchanged.
    CfgSerialLine l = Line;
    if (!form_int(LabeledEditWait, l.wait_ms)) return false;
    get_index(ComboBoxBaud, l.baud);
    get_index(ComboBoxData, l.data_bits);
    get_index(ComboBoxStop, l.stop_bits);
    get_index(ComboBoxParity, l.parity);
    get_index(ComboBoxFlow, l.flow);
    // A disabled check box keeps its value, so it is stored as shown.
    l.any_char_xon = CheckBoxReset->isChecked() ? 1 : 0;
    l.drop_errors = CheckBoxThrowErr->isChecked() ? 1 : 0;
    l.dsr_only = CheckBoxDsr->isChecked() ? 1 : 0;
    if (fifo_shown) get_index(ComboBoxHfifo, l.fifo);
    Line = l;
    return true;
}

bool TFrameSerial::checkChoices() {
    // The FIFO combo is not checked; with no selection get_index just keeps the old value.
    for (QComboBox* c : {ComboBoxBaud, ComboBoxData, ComboBoxStop, ComboBoxParity, ComboBoxFlow}) {
        if (c->currentIndex() < 0) {
            c->setFocus();
            msg_box(this, QStringLiteral("无效选择"), QStringLiteral("错误"));
            return false;
        }
    }
    return true;
}

void TFrameSerial::ComboBoxFlowChange() {
    CheckBoxReset->setEnabled(cfg_xoff_reset_applies(ComboBoxFlow->currentIndex()));
}

TFormSerial::TFormSerial(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormSerial"));
    setWindowTitle(QStringLiteral("串口参数"));
    FrameSerial1 = new TFrameSerial(this);
    FormButtons b = form_buttons(this, QStringLiteral(""));
    ButtonOk = b.ok;
    ButtonCancel = b.cancel;
    ButtonDefault = b.def;
    connect(ButtonOk, &QPushButton::clicked, this, &TFormSerial::ButtonOkClick);
    connect(ButtonDefault, &QPushButton::clicked, this, &TFormSerial::ButtonDefaultClick);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FrameSerial1);
    layout->addLayout(b.row);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

bool TFormSerial::edit(CfgSerialLine& line, const CfgSerialLine* defaults, bool fifo) {
    TFrameSerial& f = *FrameSerial1;
    f.Line = line;
    // Without defaults, "缺省" resets the line to a zeroed record.
    f.Defaults = defaults ? *defaults : CfgSerialLine{};
    f.fifo_shown = fifo;
    f.fill();
    if (run_dialog(this) != QDialog::Accepted) return false;
    if (!f.read()) return false; // checked by "确定"
    line = f.Line;
    return true;
}

void TFormSerial::ButtonOkClick() {
    if (!FrameSerial1->checkChoices()) return;
    // The wait value is converted only to validate it and is then discarded; edit converts it
    // again through read after acceptance.
    std::int32_t wait = 0;
    if (!form_int(FrameSerial1->LabeledEditWait, wait)) return;
    accept();
}

void TFormSerial::ButtonDefaultClick() {
    // Replaces the whole line, FIFO included; the caller's line still changes only if the dialog
    // is then accepted.
    FrameSerial1->Line = FrameSerial1->Defaults;
    FrameSerial1->fill();
}

// ---- serial page ----

TFrameSerList::TFrameSerList(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FrameSerList1"));
    ScrollBox1 = new QScrollArea(this);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    // Not resizable, so the inner widget keeps the size build computed and the scroll area shows
    // scroll bars when it is larger.
    ScrollBox1->setWidgetResizable(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ScrollBox1);
}

void TFrameSerList::build(const ConfigRecord& rec) {
    // takeWidget hands back the previous inner widget, null the first time, and deleting it
    // destroys its labels and combos; the vectors are cleared because their pointers would dangle.
    delete ScrollBox1->takeWidget();
    labels.clear();
    combos.clear();
    inner_ = new QWidget;
    int right = 0, bottom = 0;
    for (const SerialPortSlot& s : cfg_serial_slots(rec)) {
        auto* l = new QLabel(QString::fromStdString(s.label), inner_);
        l->move(s.x, s.y + 3);
        auto* c = new QComboBox(inner_);
        // Named from the count before the push: the first combo is ComboBoxCom1, the second
        // ComboBoxCom2.
        c->setObjectName(QString::fromStdString("ComboBoxCom" + std::to_string(combos.size() + 1)));
        c->setGeometry(s.combo_x, s.y, 100, c->sizeHint().height());
        l->setBuddy(c);
        labels.push_back(l);
        combos.push_back(c);
        // Each combo is 100 pixels wide, plus a 10-pixel margin; for combo_x 80 the inner width
        // becomes at least 190. Each row takes 28 pixels below its y.
        right = std::max(right, s.combo_x + 110);
        bottom = std::max(bottom, s.y + 28);
    }
    inner_->resize(right, bottom);
    ScrollBox1->setWidget(inner_);
}

void TFrameSerList::refill(const ConfigRecord& rec) {
    QStringList names{QStringLiteral("关闭")};
    // The count is clamped, so a negative or oversized count reads nothing outside the array.
    int n = std::clamp(rec.profiles.count, 0, CFG_MAX_PROFILES);
    for (int i = 0; i < n; ++i)
        names << QString::fromStdString(gbk_to_utf8(cfg_text(rec.profiles.profiles[i].name)));
    for (std::size_t k = 0; k < combos.size(); ++k) {
        combos[k]->clear();
        combos[k]->addItems(names);
        // Which entry is chosen comes from cfg_serial_choice for port k.
        combos[k]->setCurrentIndex(cfg_serial_choice(rec, static_cast<int>(k)));
    }
}

// Combos are not rebuilt here; they are the ones from the last build, so build must run first for
// the record's ports.
void TFrameSerList::load(const ConfigRecord& rec) {
    refill(rec);
}

void TFrameSerList::store(ConfigRecord& rec) const {
    // Ports are matched to rec.application.com by combo position, and cfg_serial_key turns the
    // chosen entry back into a key.
    for (std::size_t k = 0; k < combos.size(); ++k)
        rec.application.com[k] = cfg_serial_key(rec, combos[k]->currentIndex());
}
