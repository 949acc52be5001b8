/*
 * Builds and runs the four mode dialogs of a profile: terminal (Telnet), Rtelnet/Raw, UDP server
 * and UDP client. Each dialog's edit method loads a mode record into the controls and runs the
 * dialog modally. On acceptance it reads the controls into a copy, which replaces the record only
 * if every number converts. The OK handlers check the input first and call accept only when it
 * passes, so the read in edit normally succeeds. Between those steps the terminal dialog keeps two
 * pieces of state: a pointer to the host list given to edit, and the ordered indices of the hosts
 * in use, which the move buttons change and renumber redraws.
 */
#include "ui/config/formmodes.h"

#include "app/log.h"
#include "pconf/cfgprofile.h"
#include "pconf/cfgtables.h"
#include "pconf/converter.h"
#include "syswin/gbk.h"
#include "syswin/sys.h"
#include "ui/config/formkit.h"
#include "ui/msgbox.h"
#include "uif/widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstring>

namespace {

const QString kError = QStringLiteral("错误");

// Small tool button for the four host-list moves; its hint goes through form_hint so it follows
// the same rule as the form rows.
QToolButton* speed_button(QWidget* parent, const char* name, const QString& text,
                          const QString& hint) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    form_hint(b, hint);
    return b;
}

// A host list asks for room for a handful of names, not for a screen's share: the dialog
// stays smaller than the editor it opens from.
class HostList : public QListWidget {
  public:
    using QListWidget::QListWidget;
    // Asks for room for about 24 average characters across and 7 text lines down; e.g. with
    // 7-pixel characters and 16-pixel lines the hint is 168 by 112 pixels.
    QSize sizeHint() const override {
        return {fontMetrics().averageCharWidth() * 24, fontMetrics().height() * 7};
    }
};

QListWidget* host_list(QWidget* parent, const char* name, const QString& hint) {
    auto* l = new HostList(parent);
    l->setObjectName(QString::fromLatin1(name));
    form_hint(l, hint);
    return l;
}

// Host names are stored as GBK bytes in a fixed field; cfg_text takes them out and gbk_to_utf8
// makes them displayable.
QString host_name(const CfgHost& h) {
    return QString::fromStdString(gbk_to_utf8(cfg_text(h.name)));
}

// Shows a stored key sequence in escaped form, cut to 31 characters, the same limit the three key
// edits are created with.
template <std::size_t N> void show_key(QLineEdit* e, const char (&field)[N]) {
    e->setText(QString::fromStdString(cfg_escape(cfg_text(field))).left(31));
}

// The key field's bytes, cut to the field so it stays terminated.
template <std::size_t N> void store_key(const QLineEdit* e, char (&field)[N]) {
    std::string bytes = cfg_key_field(e->text().toStdString(), N).bytes;
    // Zeroing the whole field first means a shorter key leaves no old bytes behind; copying at
    // most N-1 bytes keeps the last byte 0, e.g. with N = 8 and 10 bytes only 7 are copied.
    std::memset(field, 0, N);
    std::memcpy(field, bytes.data(), std::min(bytes.size(), N - 1));
}

// Port check for the OK buttons. form_u16 reports a non-number itself, and a zero port is refused
// here with focus moved to the field; false in either case keeps the dialog open.
bool port_given(QLineEdit* e, QWidget* dialog, std::uint16_t& port) {
    if (!form_u16(e, port)) return false;
    if (port == 0) {
        e->setFocus();
        msg_box(dialog, QStringLiteral("无效端口号"), kError);
        return false;
    }
    return true;
}

} // namespace

// ---- Terminal ----

TFormTelnet::TFormTelnet(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormTelnet"));
    setWindowTitle(QStringLiteral("模式参数：Telnet"));
    ListBoxAval = host_list(this, "ListBoxAval",
                            QStringLiteral("|在参数配置的主机定义中预先定义好的所有主机"));
    ListBoxUse = host_list(this, "ListBoxUse",
                           QStringLiteral("|可供终端同时访问的主机，序号也就是固定终端号服务程序中"
                                          "使用的屏幕号。"));
    SpeedButtonAdd =
        speed_button(this, "SpeedButtonAdd", QStringLiteral(">"), QStringLiteral("增加主机"));
    SpeedButtonDel =
        speed_button(this, "SpeedButtonDel", QStringLiteral("<"), QStringLiteral("删除主机"));
    SpeedButtonUp =
        speed_button(this, "SpeedButtonUp", QStringLiteral("↑"), QStringLiteral("主机次序上移"));
    SpeedButtonDn =
        speed_button(this, "SpeedButtonDn", QStringLiteral("↓"), QStringLiteral("主机次序下移"));
    connect(SpeedButtonAdd, &QToolButton::clicked, this, &TFormTelnet::SpeedButtonAddClick);
    connect(SpeedButtonDel, &QToolButton::clicked, this, &TFormTelnet::SpeedButtonDelClick);
    connect(SpeedButtonUp, &QToolButton::clicked, this, &TFormTelnet::SpeedButtonUpClick);
    connect(SpeedButtonDn, &QToolButton::clicked, this, &TFormTelnet::SpeedButtonDnClick);
    // Double-clicking works like the arrow button on that side: in the left list it adds the host,
    // in the right list it removes it.
    connect(ListBoxAval, &QListWidget::itemDoubleClicked, this, &TFormTelnet::SpeedButtonAddClick);
    connect(ListBoxUse, &QListWidget::itemDoubleClicked, this, &TFormTelnet::SpeedButtonDelClick);
    connect(ListBoxAval, &QListWidget::itemSelectionChanged, this, &TFormTelnet::refreshButtons);
    connect(ListBoxUse, &QListWidget::itemSelectionChanged, this, &TFormTelnet::refreshButtons);

    // Three-column grid: labels on row 0 over columns 0 and 2, the lists on row 1, and the move
    // buttons between them in column 1.
    auto* lists = new QGridLayout;
    lists->addWidget(new QLabel(QStringLiteral("备选主机列表"), this), 0, 0);
    lists->addWidget(new QLabel(QStringLiteral("使用主机列表"), this), 0, 2);
    lists->addWidget(ListBoxAval, 1, 0);
    auto* moves = new QVBoxLayout;
    for (QToolButton* b : {SpeedButtonAdd, SpeedButtonDel, SpeedButtonUp, SpeedButtonDn})
        moves->addWidget(b);
    lists->addLayout(moves, 1, 1);
    lists->addWidget(ListBoxUse, 1, 2);

    auto* cut = new QGroupBox(QStringLiteral("程序退出方法"), this);
    FormRows cutRows(cut);
    LabeledEditCut =
        cutRows.edit("LabeledEditCut", QStringLiteral("控制序列"), 31,
                     QStringLiteral("终端上发送该代码序列，就强制断开当前主机连接，杀掉进程。"));
    CheckBoxDsrCut = cutRows.check(
        "CheckBoxDsrCut", QStringLiteral("终端关机"),
        QStringLiteral("终端关机时（DTR的掉线过程），使在终端当前屏幕上运行的主机程序强制退出。"));
    cut->setLayout(cutRows.grid());

    GroupBoxSwitch = new QGroupBox(QStringLiteral("切换主机"), this);
    GroupBoxSwitch->setObjectName(QStringLiteral("GroupBoxSwitch"));
    FormRows sw(GroupBoxSwitch);
    LabeledEditSwitch1 = sw.edit("LabeledEditSwitch1", QStringLiteral("切换键(单字符)(&S)"), 31,
                                 QStringLiteral("该键+数字键就切换到指定主机"));
    // The first edit of `sw` takes grid row 0, so this label sits right of the switch key field,
    // reading as key plus number.
    sw.grid()->addWidget(new QLabel(QStringLiteral("+ 序号"), GroupBoxSwitch), 0, 2);
    LabeledEditSwitch2 = sw.edit("LabeledEditSwitch2", QStringLiteral("轮换键(单字符)(&R)"), 31,
                                 QStringLiteral("按该键，切换到下一台主机"));
    GroupBoxSwitch->setLayout(sw.grid());
    // Only these three edits get the event filter, which is what lets eventFilter treat its
    // watched object as a QLineEdit.
    for (QLineEdit* e : {LabeledEditCut, LabeledEditSwitch1, LabeledEditSwitch2})
        e->installEventFilter(this);
    // Each key edit is rechecked on every change against the byte size of the record field it is
    // stored in, so an over-long entry is cut back while typing.
    connect(LabeledEditCut, &QLineEdit::textChanged, this,
            [this] { keyFieldChanged(LabeledEditCut, sizeof CfgTerminalMode::cut_key); });
    connect(LabeledEditSwitch1, &QLineEdit::textChanged, this,
            [this] { keyFieldChanged(LabeledEditSwitch1, sizeof CfgTerminalMode::switch_key); });
    connect(LabeledEditSwitch2, &QLineEdit::textChanged, this,
            [this] { keyFieldChanged(LabeledEditSwitch2, sizeof CfgTerminalMode::next_key); });

    FormRows rows(this);
    rows.span(cut);
    rows.span(GroupBoxSwitch);
    ComboBoxTerm =
        rows.combo("ComboBoxTerm", QStringLiteral("终端型号(&T)"), cfg_w_screen(),
                   QStringLiteral("切换主机时，根据各种终端型号，让终端恢复屏幕显示内容。"));
    // Line and column share one hint; max_len 0 sets no length limit, and the numbers are checked
    // later by form_u16.
    const QString place = QStringLiteral("在该行列处提示主机名，当行列都不为0时。");
    LabeledEditLine = rows.edit("LabeledEditLine", QStringLiteral("提示在：行(&R)"), 0, place);
    LabeledEditCol = rows.edit("LabeledEditCol", QStringLiteral("列(&C)"), 0, place);
    CheckBoxRetMenu = rows.check("CheckBoxRetMenu", QStringLiteral("自动返回到菜单"),
                                 QStringLiteral("TELNET断开后立即回到主菜单"));
    LabeledEditLbport = rows.edit(
        "LabeledEditLbport", QStringLiteral("固定本地端口(基准端口号)"), 0,
        QStringLiteral("0:不固定。300:固定，当主机上不使用固定终端号服务程序时，该方式可避免不正"
                       "常开关机后主机进程的累积."));

    FormButtons b = form_buttons(this, QStringLiteral(""));
    ButtonOk = b.ok;
    ButtonCancel = b.cancel;
    ButtonDefault = b.def;
    connect(ButtonOk, &QPushButton::clicked, this, &TFormTelnet::ButtonOkClick);
    connect(ButtonDefault, &QPushButton::clicked, this, &TFormTelnet::ButtonDefaultClick);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(lists);
    layout->addLayout(rows.grid());
    layout->addLayout(b.row);
}

// Ctrl plus a letter in a key field becomes its escaped text instead of acting as an edit
// shortcut. For example, Ctrl+C gives key() - Key_A = 2, so cfg_ctrl_key_escape receives 'C' and
// its result is inserted at the cursor. All other keys and events go on to QDialog's filter.
bool TFormTelnet::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->modifiers() & Qt::ControlModifier) && key->key() >= Qt::Key_A &&
            key->key() <= Qt::Key_Z) {
            static_cast<QLineEdit*>(watched)->insert(
                QString::fromStdString(cfg_ctrl_key_escape('A' + (key->key() - Qt::Key_A))));
            return true; // the key itself never reaches the field
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Converts the text to the bytes it would be stored as, limited to `limit`. When that conversion
// had to cut, the edit is rewritten to the kept text with its signals blocked, so setText does not
// re-enter this handler through textChanged.
void TFormTelnet::keyFieldChanged(QLineEdit* field, std::size_t limit) {
    KeyField k = cfg_key_field(field->text().toStdString(), limit);
    log_msg(LOG_DEBUG, "%s", k.bytes.c_str());
    if (k.cut) {
        const QSignalBlocker block(field);
        field->setText(QString::fromStdString(k.text));
    }
}

// Rebuilds the used list from used_ as "1 name", "2 name" and so on, the number being the screen
// position. Signals stay blocked while clearing and refilling, so refreshButtons runs once at the
// end instead of for each selection change. The current row is kept when it still exists, which is
// how the move buttons keep the moved host selected.
void TFormTelnet::renumber() {
    ListBoxUse->blockSignals(true);
    int row = ListBoxUse->currentRow();
    ListBoxUse->clear();
    for (std::size_t i = 0; i < used_.size(); ++i)
        ListBoxUse->addItem(QString::number(i + 1) + QLatin1Char(' ') +
                            host_name(hosts_->hosts[used_[i]]));
    if (row >= 0 && row < ListBoxUse->count()) ListBoxUse->setCurrentRow(row);
    ListBoxUse->blockSignals(false);
    refreshButtons();
}

// A list's current row counts as a selection only when its item is also selected, since a list can
// have a current item with nothing selected. From that, the in-use count and the selected row,
// cfg_terminal_buttons decides which moves are enabled and whether the switch keys and
// return-to-menu are shown.
void TFormTelnet::refreshButtons() {
    int used = static_cast<int>(used_.size());
    int sel = ListBoxUse->currentItem() && ListBoxUse->currentItem()->isSelected()
                  ? ListBoxUse->currentRow()
                  : -1;
    bool aval = ListBoxAval->currentItem() && ListBoxAval->currentItem()->isSelected();
    TerminalButtons b = cfg_terminal_buttons(aval, used, sel);
    SpeedButtonAdd->setEnabled(b.add);
    SpeedButtonDel->setEnabled(b.del);
    SpeedButtonUp->setEnabled(b.up);
    SpeedButtonDn->setEnabled(b.down);
    GroupBoxSwitch->setVisible(b.switch_keys);
    CheckBoxRetMenu->setVisible(b.switch_keys);
}

bool TFormTelnet::edit(CfgTerminalMode& mode, const CfgHosts& hosts) {
    // The pointer is kept for renumber and read, which index the host array with the entries of
    // used_.
    hosts_ = &hosts;
    ListBoxAval->clear();
    // Clamping to 0..CFG_MAX_HOSTS keeps an out-of-range count from indexing past the array; row i
    // of the left list is then host i, which the add button relies on.
    int n = std::clamp(hosts.count, 0, CFG_MAX_HOSTS);
    for (int i = 0; i < n; ++i) ListBoxAval->addItem(host_name(hosts.hosts[i]));
    if (n == 0)
        msg_box(this, QStringLiteral("请先在\"主机定义\"里定义主机"), QStringLiteral("提示"));
    used_ = cfg_terminal_hosts(mode, hosts);
    // Clearing the current row first stops renumber from keeping a row left over from an earlier
    // edit.
    ListBoxUse->setCurrentRow(-1);
    renumber();
    show_key(LabeledEditCut, mode.cut_key);
    show_key(LabeledEditSwitch1, mode.switch_key);
    show_key(LabeledEditSwitch2, mode.next_key);
    CheckBoxDsrCut->setChecked(mode.exit_on_power_off != 0);
    CheckBoxRetMenu->setChecked(mode.return_to_menu != 0);
    LabeledEditLine->setText(QString::number(mode.row));
    LabeledEditCol->setText(QString::number(mode.col));
    LabeledEditLbport->setText(QString::number(mode.local_port));
    // A stored screen type beyond the word list leaves the combo empty, and read then keeps the
    // stored value.
    ComboBoxTerm->setCurrentIndex(mode.screen < ComboBoxTerm->count() ? mode.screen : -1);
    if (run_dialog(this) != QDialog::Accepted) return false;
    CfgTerminalMode t = mode;
    if (!read(t)) return false; // checked by "确定"
    mode = t;
    return true;
}

// Numbers are converted first; if one fails, form_u16 has shown the error and nothing else is
// read. The host slots take the keys of the used hosts in screen order: used_ = {2, 0} gives slot
// 0 the key of host 2, slot 1 the key of host 0, and every later slot 0.
bool TFormTelnet::read(CfgTerminalMode& t) {
    if (!form_u16(LabeledEditLbport, t.local_port) || !form_u16(LabeledEditLine, t.row) ||
        !form_u16(LabeledEditCol, t.col))
        return false;
    for (int k = 0; k < CFG_MAX_TERM_HOSTS; ++k)
        t.hosts[k] = k < static_cast<int>(used_.size()) ? hosts_->hosts[used_[k]].hkey : 0;
    store_key(LabeledEditCut, t.cut_key);
    store_key(LabeledEditSwitch1, t.switch_key);
    store_key(LabeledEditSwitch2, t.next_key);
    t.exit_on_power_off = CheckBoxDsrCut->isChecked() ? 1 : 0;
    t.return_to_menu = CheckBoxRetMenu->isChecked() ? 1 : 0;
    // With no terminal type selected, t.screen stays as it was.
    if (ComboBoxTerm->currentIndex() >= 0)
        t.screen = static_cast<std::uint8_t>(ComboBoxTerm->currentIndex());
    return true;
}

// Appends the selected left-list row, which equals the host's index because edit fills that list
// in host order; the in-use list holds at most CFG_MAX_TERM_HOSTS entries.
void TFormTelnet::SpeedButtonAddClick() {
    QListWidgetItem* item = ListBoxAval->currentItem();
    if (!item || !item->isSelected()) {
        msg_box(this, QStringLiteral("no item selected"), kError);
        return;
    }
    if (used_.size() >= CFG_MAX_TERM_HOSTS) {
        msg_box(this, QStringLiteral("list is full"), kError);
        return;
    }
    used_.push_back(ListBoxAval->row(item));
    renumber();
}

// After the erase the row index stays the same, so renumber makes the next host down current, or
// none if the last one was removed.
void TFormTelnet::SpeedButtonDelClick() {
    int row = ListBoxUse->currentRow();
    if (row < 0 || !ListBoxUse->currentItem()->isSelected()) {
        msg_box(this, QStringLiteral("no item selected"), kError);
        return;
    }
    used_.erase(used_.begin() + row);
    renumber();
}

void TFormTelnet::SpeedButtonUpClick() {
    int row = ListBoxUse->currentRow();
    if (row < 0 || !ListBoxUse->currentItem()->isSelected()) {
        msg_box(this, QStringLiteral("no item selected"), kError);
        return;
    }
    if (row == 0) {
        msg_box(this, QStringLiteral("already at top"), kError);
        return;
    }
    std::swap(used_[row], used_[row - 1]);
    // The current row moves with the host before renumber, which then keeps it, so repeated clicks
    // keep moving the same host.
    ListBoxUse->setCurrentRow(row - 1);
    renumber();
}

void TFormTelnet::SpeedButtonDnClick() {
    int row = ListBoxUse->currentRow();
    if (row < 0 || !ListBoxUse->currentItem()->isSelected()) {
        msg_box(this, QStringLiteral("no item selected"), kError);
        return;
    }
    // A row + 1 at or past the count means the host is already last.
    if (row + 1 >= static_cast<int>(used_.size())) {
        msg_box(this, QStringLiteral("already at bottom"), kError);
        return;
    }
    std::swap(used_[row], used_[row + 1]);
    ListBoxUse->setCurrentRow(row + 1);
    renumber();
}

// cfg_terminal_check looks at the in-use count and both switch key texts; on a failure, focus goes
// to the control concerned and the dialog stays open.
void TFormTelnet::ButtonOkClick() {
    switch (cfg_terminal_check(static_cast<int>(used_.size()),
                               LabeledEditSwitch1->text().toStdString(),
                               LabeledEditSwitch2->text().toStdString())) {
    case TERM_NO_HOST:
        ListBoxUse->setFocus();
        msg_box(this, QStringLiteral("Add at least 1 host please"), kError);
        return;
    case TERM_NO_SWITCH_KEY:
        LabeledEditSwitch1->setFocus();
        msg_box(this, QStringLiteral("Define switch key please"), kError);
        return;
    case TERM_OK:
        break;
    }
    // A trial read into a scratch record, only to check the numbers; edit reads again after
    // accept. read needs hosts_, which edit sets before the dialog runs.
    CfgTerminalMode probe{};
    if (!read(probe)) return;
    accept();
}

// Resets only the power-off and return-to-menu options, the local port and both switch keys; the
// cut key, hint position, terminal type and host list keep what was entered.
void TFormTelnet::ButtonDefaultClick() {
    CfgTerminalMode d{};
    cfg_terminal_defaults(d);
    CheckBoxDsrCut->setChecked(d.exit_on_power_off != 0);
    CheckBoxRetMenu->setChecked(d.return_to_menu != 0);
    LabeledEditLbport->setText(QString::number(d.local_port));
    show_key(LabeledEditSwitch1, d.switch_key);
    show_key(LabeledEditSwitch2, d.next_key);
}

// ---- Rtelnet / Raw ----

TFormRR::TFormRR(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormRR"));
    FormRows rows(this);
    LabeledEditBport =
        rows.edit("LabeledEditBport", QStringLiteral("基准端口号(&P)"), 0,
                  QStringLiteral("使用该方案的串口i(i=1,2,...)，在(基准端口号+i)上提供服务"));
    CheckBoxRob = rows.check("CheckBoxRob", QStringLiteral("允许抢占(&R)"),
                             QStringLiteral("允许后来的服务请求中断当前的服务"));
    LabeledEditKey = rows.password("LabeledEditKey", QStringLiteral("通讯密码(&K)  "), 16,
                                   QStringLiteral("用于加密通讯的密码"));
    FormButtons b = form_buttons(this, QStringLiteral("把部分参数设置为缺省值"));
    ButtonOk = b.ok;
    ButtonCancel = b.cancel;
    ButtonDefault = b.def;
    connect(ButtonOk, &QPushButton::clicked, this, &TFormRR::ButtonOkClick);
    connect(ButtonDefault, &QPushButton::clicked, this, &TFormRR::ButtonDefaultClick);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(rows.grid());
    layout->addLayout(b.row);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

bool TFormRR::edit(CfgRelayMode& mode, const QString& caption) {
    setWindowTitle(caption);
    LabeledEditBport->setText(QString::number(mode.base_port));
    CheckBoxRob->setChecked(mode.takeover != 0);
    form_set(LabeledEditKey, mode.password);
    if (run_dialog(this) != QDialog::Accepted) return false;
    CfgRelayMode m = mode;
    // The port is converted again from the field; a failure leaves `mode` as it was.
    if (!form_u16(LabeledEditBport, m.base_port)) return false;
    m.takeover = CheckBoxRob->isChecked() ? 1 : 0;
    form_get(LabeledEditKey, m.password);
    mode = m;
    return true;
}

void TFormRR::ButtonOkClick() {
    std::uint16_t port = 0;
    // Accepts only a nonzero port; the value is discarded here and read again by edit.
    if (port_given(LabeledEditBport, this, port)) accept();
}

void TFormRR::ButtonDefaultClick() {
    // Sets the base port back to 500 and allows takeover; the password is left as typed.
    LabeledEditBport->setText(QStringLiteral("500"));
    CheckBoxRob->setChecked(true);
}

// ---- UDP ----

TFormUdpS::TFormUdpS(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormUdpS"));
    setWindowTitle(QStringLiteral("模式参数：udp服务端"));
    FormRows rows(this);
    LabeledEditBPort = rows.edit("LabeledEditBPort", QStringLiteral("基准端口号(&P)"), 0);
    FormButtons b = form_buttons(this);
    ButtonOk = b.ok;
    ButtonCancel = b.cancel;
    connect(ButtonOk, &QPushButton::clicked, this, &TFormUdpS::ButtonOkClick);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(rows.grid());
    layout->addLayout(b.row);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

bool TFormUdpS::edit(CfgUdpMode& mode) {
    LabeledEditBPort->setText(QString::number(mode.base_port));
    if (run_dialog(this) != QDialog::Accepted) return false;
    // form_u16 leaves base_port unchanged if the text no longer converts, and its result tells the
    // caller whether anything was stored.
    return form_u16(LabeledEditBPort, mode.base_port);
}

void TFormUdpS::ButtonOkClick() {
    std::uint16_t port = 0;
    if (port_given(LabeledEditBPort, this, port)) accept();
}

TFormUdpC::TFormUdpC(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormUdpC"));
    setWindowTitle(QStringLiteral("模式参数：UDP客户端"));
    FormRows rows(this);
    LabeledEditAddress = rows.edit("LabeledEditAddress", QStringLiteral("服务器IP地址(&A)"), 0);
    LabeledEditPort = rows.edit("LabeledEditPort", QStringLiteral("端   口   号(&P)"), 0);
    FormButtons b = form_buttons(this);
    ButtonOk = b.ok;
    ButtonCancel = b.cancel;
    connect(ButtonOk, &QPushButton::clicked, this, &TFormUdpC::ButtonOkClick);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(rows.grid());
    layout->addLayout(b.row);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

bool TFormUdpC::edit(CfgUdpMode& mode) {
    LabeledEditAddress->setText(QString::fromStdString(ip_to_text_or_empty(mode.peer_ip)));
    LabeledEditPort->setText(QString::number(mode.peer_port));
    if (run_dialog(this) != QDialog::Accepted) return false;
    CfgUdpMode m = mode;
    if (!form_u16(LabeledEditPort, m.peer_port)) return false;
    // The address is trimmed and converted as Latin-1 text; OK has already refused any address
    // that converts to 0.
    m.peer_ip = ip_from_text(LabeledEditAddress->text().trimmed().toLatin1().constData());
    mode = m;
    return true;
}

void TFormUdpC::ButtonOkClick() {
    // An address that converts to 0 counts as invalid, and it is checked before the port.
    if (ip_from_text(LabeledEditAddress->text().trimmed().toLatin1().constData()) == 0) {
        LabeledEditAddress->setFocus();
        msg_box(this, QStringLiteral("无效地址"), kError);
        return;
    }
    std::uint16_t port = 0;
    if (port_given(LabeledEditPort, this, port)) accept();
}
