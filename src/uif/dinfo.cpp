/*
 * Shows devices as rows of an eleven-column grid and sends refresh, blink and factory-reset
 * requests for the selected rows. showDevices clears the grid, adds one row per device through
 * addDeviceRow, reapplies the sort chosen by a header click and reselects the row that holds the
 * previously selected device. Each row keeps its device pointer in its column-0 item under
 * DeviceRole, and deviceAt reads it back by 1-based row number. count_ counts the filled rows, and
 * the grid keeps at least one empty row below them. Every rebuild and selection change ends in
 * updateGridActions, which enables the four actions shared by the popup menu and the side buttons.
 */
#include "uif/dinfo.h"

#include "app/log.h"
#include "app/settings.h"
#include "app/uirules.h"
#include "proc/dev.h"
#include "proc/devcmd.h"
#include "proc/packet.h"
#include "syswin/gbk.h"
#include "syswin/sys.h"
#include "ui/formreset.h"
#include "ui/msgbox.h"
#include "uif/status.h"
#include "uif/tree.h"
#include "uif/widgets.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cstring>

namespace {

// Must match the number of header labels, the entries of WIDTHS and the column cases in GridItem.
constexpr int COLUMNS = 11;

// Pointers to members let one table serve both the constructor, which reads the widths, and
// saveColumnWidths, which writes them back. The order follows the columns.
int settings::*const WIDTHS[COLUMNS] = {
    &settings::infownum, &settings::infowname,   &settings::infowip,
    &settings::infowmac, &settings::infowmodel,  &settings::infowversion,
    &settings::infoweth, &settings::infowserial, &settings::infowparallal,
    &settings::infowusb, &settings::infowremark,
};

// A fixed-size field may be full and lack a terminator. strnlen stops at `cap`, so a full field
// converts exactly `cap` bytes and nothing past it.
QString text(const char* gbk, std::size_t cap) {
    return QString::fromStdString(gbk_to_utf8(std::string(gbk, strnlen(gbk, cap))));
}

// Grid cells sort by what they show: counts and the row number by value, the address by its
// number, names in natural order, the rest as text.
class GridItem : public QTableWidgetItem {
  public:
    GridItem(const QString& text, int column) : QTableWidgetItem(text), column_(column) {}
    // The comparison depends on the column this item was made for. Empty count cells convert to 0,
    // so devices without identity sort before the others in ascending order. The address column
    // compares the values ip_from_text gives, not the text.
    bool operator<(const QTableWidgetItem& other) const override {
        const QString a = text(), b = other.text();
        switch (column_) {
        case 0:
        case 6:
        case 7:
        case 8:
        case 9:
            return a.toLongLong() < b.toLongLong();
        case 2:
            return ip_from_text(a.toLatin1().constData()) < ip_from_text(b.toLatin1().constData());
        case 1:
            return compareNatural(a, b) < 0;
        default:
            return QString::localeAwareCompare(a, b) < 0;
        }
    }

  private:
    int column_;
};

// The button mirrors the action. A click triggers the action, and `changed` keeps the button's
// enabled state in step with it, so when updateGridActions disables an action its button greys
// too.
QPushButton* sideButton(QWidget* parent, QAction* a, const QString& caption = {}) {
    auto* b = new QPushButton(caption.isEmpty() ? a->text() : caption, parent);
    b->setToolTip(a->toolTip());
    b->setStatusTip(a->statusTip());
    QObject::connect(b, &QPushButton::clicked, a, &QAction::trigger);
    QObject::connect(a, &QAction::changed, b, [a, b] { b->setEnabled(a->isEnabled()); });
    b->setEnabled(a->isEnabled());
    return b;
}

} // namespace

TFrameInfo::TFrameInfo(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FrameInfo"));
    StringGridDevice = new QTableWidget(2, COLUMNS, this);
    StringGridDevice->setObjectName(QStringLiteral("StringGridDevice"));
    StringGridDevice->setHorizontalHeaderLabels(
        {QStringLiteral("#"), QStringLiteral("名称"), QStringLiteral("IP地址"),
         QStringLiteral("MAC地址"), QStringLiteral("型号"), QStringLiteral("软件版本"),
         QStringLiteral("网口"), QStringLiteral("串口"), QStringLiteral("并口"),
         QStringLiteral("USB"), QStringLiteral("备注")});
    StringGridDevice->verticalHeader()->setVisible(false);
    StringGridDevice->verticalHeader()->setDefaultSectionSize(20);
    StringGridDevice->verticalHeader()->setMinimumSectionSize(16);
    QHeaderView* header = StringGridDevice->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setHighlightSections(false);
    header->setSectionsClickable(true);
    // Header clicks go to sortByColumn rather than Qt's built-in sorting, so sorting happens only
    // when asked for and showDevices can repeat it after a rebuild.
    connect(header, &QHeaderView::sectionClicked, this, &TFrameInfo::sortByColumn);
    StringGridDevice->setSelectionBehavior(QAbstractItemView::SelectRows);
    StringGridDevice->setSelectionMode(QAbstractItemView::SingleSelection);
    StringGridDevice->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGridDevice->setWordWrap(false);
    // Narrow columns (the row number) show their digits, not an ellipsis.
    StringGridDevice->setTextElideMode(Qt::ElideNone);
    StringGridDevice->setStyleSheet(QStringLiteral("QTableView::item { padding: 0px 1px; }"));
    StringGridDevice->setContextMenuPolicy(Qt::CustomContextMenu);
    // The defaults are used when g_settings is null, so the grid can be built before any settings
    // exist.
    const settings defaults;
    for (int c = 0; c < COLUMNS; ++c) {
        StringGridDevice->setColumnWidth(c, (g_settings ? *g_settings : defaults).*WIDTHS[c]);
    }
    // The remark takes what the other columns leave of the width.
    header->setStretchLastSection(true);

    ActionUpdate = make_action(this, "ActionUpdate", QStringLiteral("刷新"),
                               QStringLiteral("获取设备配置信息"));
    ActionUpdateAll = make_action(this, "ActionUpdateAll", QStringLiteral("全部刷新"),
                                  QStringLiteral("获取表格中所有设备的配置信息"));
    ActionIndicate = make_action(this, "ActionIndicate", QStringLiteral("闪灯"),
                                 QStringLiteral("指示灯闪烁|使运行灯高频闪烁，便于识别某个设备"));
    ActionReset = make_action(
        this, "ActionReset", QStringLiteral("配置复位"),
        QStringLiteral("把本地设备恢复到出厂状态|出厂参数：IP=192.168.1.11，root口令为305917。"));
    connect(ActionUpdate, &QAction::triggered, this, &TFrameInfo::ActionUpdateExecute);
    connect(ActionUpdateAll, &QAction::triggered, this, &TFrameInfo::ActionUpdateAllExecute);
    connect(ActionIndicate, &QAction::triggered, this, &TFrameInfo::ActionIndicateExecute);
    connect(ActionReset, &QAction::triggered, this, &TFrameInfo::ActionResetExecute);

    // The popup menu leaves out the reset, which is reached only through its side button.
    PopupMenuGrid = new QMenu(this);
    PopupMenuGrid->addActions({ActionUpdate, ActionUpdateAll, ActionIndicate});
    connect(StringGridDevice, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        PopupMenuGrid->popup(StringGridDevice->viewport()->mapToGlobal(p));
    });

    auto* side = new QVBoxLayout;
    side->addWidget(sideButton(this, ActionUpdate));
    side->addWidget(sideButton(this, ActionUpdateAll));
    side->addWidget(sideButton(this, ActionIndicate));
    // The reset button gets its own caption and tips in place of the action's.
    QPushButton* reset = sideButton(this, ActionReset, QStringLiteral("复位..."));
    reset->setToolTip(QStringLiteral("把设备参数恢复到出厂状态"));
    reset->setStatusTip(QStringLiteral("把设备参数恢复到出厂状态"));
    side->addWidget(reset);
    side->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(StringGridDevice, 1);
    layout->addLayout(side);

    connect(StringGridDevice, &QTableWidget::itemSelectionChanged, this,
            [this] { updateGridActions(); });

    // clearGrid runs last because it calls updateGridActions, which needs all four actions to
    // exist.
    FormReset = new TFormReset(this);
    clearGrid();
}

device* TFrameInfo::deviceAt(int row) const {
    // Row 0 (what selectedRows gives when nothing is selected) and the empty rows past count_ both
    // yield null.
    if (row < 1 || row > count_) return nullptr;
    QTableWidgetItem* item = StringGridDevice->item(row - 1, 0);
    return item ? device_from(item->data(DeviceRole)) : nullptr;
}

void TFrameInfo::adjustRowCount() {
    const int rowHeight = StringGridDevice->verticalHeader()->defaultSectionSize();
    // This fills the viewport with rows plus one. For example, a 205-pixel viewport with 20-pixel
    // rows gives 10 visible rows, so the row count is max(2, 11, count_ + 1).
    const int visible = StringGridDevice->viewport()->height() / qMax(1, rowHeight);
    StringGridDevice->setRowCount(qMax(2, qMax(visible + 1, count_ + 1)));
}

void TFrameInfo::clearGrid() {
    count_ = 0; // first: clearing moves the cursor, whose handler reads the rows
    StringGridDevice->clearContents();
    adjustRowCount();
    StringGridDevice->scrollToTop();
    // NoUpdate moves the current cell to the top without selecting it. The following
    // clearSelection leaves no row selected.
    StringGridDevice->setCurrentCell(0, 1, QItemSelectionModel::NoUpdate);
    StringGridDevice->clearSelection();
    updateGridActions();
}

void TFrameInfo::addDeviceRow(device* d) {
    // Rows grow so that one empty row stays below the row being added.
    if (StringGridDevice->rowCount() < count_ + 2) StringGridDevice->setRowCount(count_ + 2);
    const int r = count_;
    const dinfo& i = d->dev;
    auto set = [&](int c, const QString& s) {
        auto* item = new GridItem(s, c);
        if (c == 0 || (c >= 6 && c <= 9)) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        StringGridDevice->setItem(r, c, item);
    };
    // Every cell has an item, so that a device without identity sorts with the others.
    for (int c = 1; c < COLUMNS; ++c) set(c, QString());
    set(0, QString::number(r + 1));
    // The device pointer travels with the column-0 item when rows are sorted, so deviceAt stays
    // right after sortItems.
    StringGridDevice->item(r, 0)->setData(DeviceRole, device_data(d));
    set(2, QString::fromStdString(ip_to_text(i.ip)));
    set(10, text(i.remark, sizeof i.remark));
    // Identity columns are filled only when the MAC is present; otherwise the row shows just its
    // number, address and remark.
    if (mac_present(i.mac)) {
        set(1, text(i.name, sizeof i.name));
        set(3, QString::fromStdString(mac_to_text(i.mac)));
        set(4, text(i.model, sizeof i.model));
        set(5, text(i.version, sizeof i.version));
        set(6, QString::number(i.eth));
        set(7, QString::number(i.aserial));
        set(8, QString::number(i.parallel));
        set(9, QString::number(i.usb));
    }
    ++count_;
}

void TFrameInfo::showDevices(const QList<device*>& devices) {
    // The rows are rebuilt after every reply: the selection stays with its device, never
    // with its row number.
    int top, bottom;
    // The selection is read before clearGrid, which clears it.
    selectedRows(&top, &bottom);
    device* kept = deviceAt(top);
    clearGrid();
    for (device* d : devices) addDeviceRow(d);
    // When sortColumn_ is -1, the rows keep the order of `devices`.
    if (sortColumn_ >= 0) StringGridDevice->sortItems(sortColumn_, sortOrder_);
    // A null `kept` (no selection before the rebuild) ends the loop at once, leaving nothing
    // selected.
    for (int r = 1; kept && r <= count_; ++r) {
        if (deviceAt(r) == kept) {
            StringGridDevice->setCurrentCell(r - 1, 1);
            StringGridDevice->selectRow(r - 1);
            break;
        }
    }
    updateGridActions();
}

void TFrameInfo::sortByColumn(int column) {
    // Toggles the order. A second click on column 2 while ascending gives descending; a click on
    // any other column starts ascending.
    sortOrder_ = column == sortColumn_ && sortOrder_ == Qt::AscendingOrder ? Qt::DescendingOrder
                                                                           : Qt::AscendingOrder;
    sortColumn_ = column;
    StringGridDevice->horizontalHeader()->setSortIndicatorShown(true);
    StringGridDevice->horizontalHeader()->setSortIndicator(column, sortOrder_);
    StringGridDevice->sortItems(column, sortOrder_);
}

void TFrameInfo::selectedRows(int* top, int* bottom) const {
    // Only the first range is read. With SingleSelection there is at most one, and the rows come
    // back 1-based.
    const QList<QTableWidgetSelectionRange> ranges = StringGridDevice->selectedRanges();
    if (ranges.isEmpty()) {
        // Nothing selected: no row to act on.
        *top = *bottom = 0;
        return;
    }
    *top = ranges.first().topRow() + 1;
    *bottom = ranges.first().bottomRow() + 1;
}

void TFrameInfo::updateGridActions() {
    int top, bottom;
    selectedRows(&top, &bottom);
    device* d = deviceAt(top);
    // grid_actions gets 0-based rows, so no selection passes -1, -1 and a null MAC.
    const GridActions a = grid_actions(count_, top - 1, bottom - 1, d ? d->dev.mac : nullptr);
    ActionUpdateAll->setEnabled(a.updateAll);
    ActionUpdate->setEnabled(a.update);
    ActionIndicate->setEnabled(a.indicate);
    ActionReset->setEnabled(a.reset);
}

void TFrameInfo::saveColumnWidths() {
    // Without settings there is nowhere to keep the widths, so nothing is saved.
    if (!g_settings) return;
    for (int c = 0; c < COLUMNS; ++c) g_settings->*WIDTHS[c] = StringGridDevice->columnWidth(c);
}

void TFrameInfo::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Recomputes the rows so that empty rows keep filling the taller or shorter viewport.
    adjustRowCount();
}

namespace {

// "127.0.0.10: 闪灯 ok" in the status strip once the device answered (or did not).
void tell_outcome(void* context, const char* what, uresult result, const packet* reply) {
    // The context carries the device's address itself, cast to a pointer. It needs no live device
    // when the reply comes.
    const auto ip = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(context));
    // The reply's message is used only for a failure that came with a reply. In every other case,
    // or when that message is empty, the result's name is shown. Only text from the reply is
    // converted from GBK.
    std::string text =
        result == UR_OK || !reply ? std::string() : pkt_get_text(reply, PKT_TAG_MESSAGE);
    text = text.empty() ? result_name(result) : gbk_to_utf8(text);
    status_message(QStringLiteral("%1: %2 %3")
                       .arg(QString::fromStdString(ip_to_text(ip)), QString::fromUtf8(what),
                            QString::fromStdString(text)));
}

void on_flash_reply(uresult result, void* context, const packet* reply) {
    // Calls with UR_IN_PROGRESS are skipped, so the status strip shows only an outcome.
    if (result != UR_IN_PROGRESS) tell_outcome(context, "闪灯", result, reply);
}

void on_update_reply(uresult result, void* context, const packet* reply) {
    // Every call, including UR_IN_PROGRESS, goes on to dev_on_query_reply before the outcome is
    // reported.
    dev_on_query_reply(result, context, reply);
    if (result != UR_IN_PROGRESS) tell_outcome(context, "刷新", result, reply);
}

void* ip_context(const device* d) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(d->dev.ip));
}

} // namespace

void TFrameInfo::ActionUpdateExecute() {
    int top, bottom;
    selectedRows(&top, &bottom);
    // Take the devices first: a reply may rebuild the grid.
    QList<device*> devices;
    // The range is clamped to the filled rows. With no selection, top and bottom are 0 and the
    // loop sends nothing.
    for (int r = qMax(1, top); r <= qMin(bottom, count_); ++r) devices.append(deviceAt(r));
    for (device* d : devices) dev_send(d, CMD_QUERY_DEV, on_update_reply, ip_context(d));
}

void TFrameInfo::ActionUpdateAllExecute() {
    QList<device*> devices;
    for (int r = 1; r <= count_; ++r) devices.append(deviceAt(r));
    // This uses dev_query rather than on_update_reply, so no per-device outcome goes through
    // tell_outcome here.
    for (device* d : devices) dev_query(d);
}

void TFrameInfo::ActionIndicateExecute() {
    int top, bottom;
    selectedRows(&top, &bottom);
    QList<device*> devices;
    for (int r = qMax(1, top); r <= qMin(bottom, count_); ++r) devices.append(deviceAt(r));
    for (device* d : devices) dev_send(d, CMD_EXEC_FLASH, on_flash_reply, ip_context(d));
}

void TFrameInfo::ActionResetExecute() {
    int top, bottom;
    selectedRows(&top, &bottom);
    device* d = deviceAt(top);
    // Only the top selected row is reset. An empty row or no selection does nothing.
    if (!d) return;
    // resetRunning_ stays true from here until after dev_reset_factory returns, so a second
    // trigger in that time is refused with a message.
    if (resetRunning_) {
        msg_box(this, QStringLiteral("wait previous operation to complete."),
                QStringLiteral("错误"));
        return;
    }
    resetRunning_ = true;
    FormReset->setWindowTitle(QStringLiteral("恢复出厂参数：") +
                              QString::fromStdString(ip_to_text(d->dev.ip)));
    FormReset->setDevice(d->dev);
    if (run_dialog(FormReset) == QDialog::Accepted) {
        log_msg(LOG_DEBUG, "reseting device.");
        // The byte arrays are kept as locals so that the constData pointers stay valid through the
        // call.
        const QByteArray ip = FormReset->addressText().toLatin1();
        const QByteArray mask = FormReset->maskText().toLatin1();
        dev_reset_factory(d, ip.constData(), mask.constData());
        log_msg(LOG_DEBUG, "reseting device return.");
    }
    resetRunning_ = false;
}
