/*
 * The device tree of the console: groups are top-level items, devices their children, and each
 * device item holds its record in DeviceRole and is indexed in nodes_. The device layer reaches
 * the tree through the hooks set in the constructor, which mark a device busy, hang found devices
 * under the current group, ask for a refresh and relabel; the destructor swaps in do-nothing
 * hooks. Selection changes emit selectionChanged with the selected devices, coalesced by a 100 ms
 * timer while scans report. Device lists are INI files with one GBK-named section per group;
 * entries beyond the device limit are kept in listUnloaded_ and written back, and a damaged file
 * is copied aside before it may be overwritten.
 */
#include "uif/tree.h"

#include "app/log.h"
#include "app/settings.h"
#include "proc/dev.h"
#include "syswin/gbk.h"
#include "syswin/inifile.h"
#include "syswin/sys.h"
#include "syswin/textfile.h"
#include "syswin/vassert.h"
#include "ui/inputdlg.h"
#include "ui/msgbox.h"
#include "uif/status.h"
#include "uif/widgets.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>

namespace {

// One past DeviceRole, so the two roles never collide on an item.
constexpr int NameRole = DeviceRole + 1; // a group's accepted name, to undo a bad rename

// compareDeviceNodes treats a result of 0 as "not an address".
std::uint32_t addressOf(const QString& caption) {
    return ip_from_text(caption.toLatin1().constData());
}

// Device nodes sort by address when both captions are addresses, names in natural order;
// groups by locale text.
class TreeNode : public QTreeWidgetItem {
  public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Only two items that both have a parent, that is two devices, use the device order; it is
    // natural order while the display mode is 1, the "名称" action. Groups, and a group against a
    // device, compare by locale text.
    bool operator<(const QTreeWidgetItem& other) const override {
        if (parent() && other.parent()) {
            const auto* frame = treeWidget()
                                    ? qobject_cast<const TFrameTree*>(treeWidget()->parentWidget())
                                    : nullptr;
            const bool names = frame && frame->displayMode() == 1;
            return compareDeviceNodes(text(0), other.text(0), names) < 0;
        }
        return QString::localeAwareCompare(text(0), other.text(0)) < 0;
    }
};

// Three icons built on first use and cached: 0 a folder for groups, 1 a computer for idle devices,
// 2 that computer with a clock for busy ones. image must be 0 to 2.
const QIcon& nodeIcon(int image) {
    static QIcon icons[3];
    QIcon& icon = icons[image];
    if (icon.isNull()) {
        QStyle* style = QApplication::style();
        if (image == 0) {
            icon = style->standardIcon(QStyle::SP_DirIcon);
        } else {
            // The clock sits in the lower-right corner of the 16 by 16 picture: its circle spans
            // 7.5 to 15.5 on both axes, with hands from the centre at 11.5.
            QPixmap p = style->standardIcon(QStyle::SP_ComputerIcon).pixmap(16, 16);
            if (image == 2) {
                // Busy: a small clock over the device picture (red would read as a fault).
                QPainter g(&p);
                g.setRenderHint(QPainter::Antialiasing);
                g.setPen(QPen(QColor(30, 90, 200), 1.2));
                g.setBrush(Qt::white);
                g.drawEllipse(QRectF(7.5, 7.5, 8, 8));
                g.drawLine(QPointF(11.5, 11.5), QPointF(11.5, 9));
                g.drawLine(QPointF(11.5, 11.5), QPointF(13.5, 11.5));
            }
            icon = QIcon(p);
        }
    }
    return icon;
}

} // namespace

// Two captions that both parse as addresses compare by the numbers ip_from_text returns; otherwise
// as text, naturally or case-insensitively by locale. The address branch gives -1, 0 or 1; the
// locale branch may return any negative or positive value.
int compareDeviceNodes(const QString& a, const QString& b, bool natural) {
    const std::uint32_t x = addressOf(a), y = addressOf(b);
    if (x != 0 && y != 0) return x < y ? -1 : (x > y ? 1 : 0);
    if (natural) return compareNatural(a, b);
    return QString::localeAwareCompare(a.toLower(), b.toLower());
}

// Walks both strings as alternating runs of ASCII digits and of other characters, comparing run by
// run. "dev9" against "dev10": the runs "dev" are equal, then "9" has one digit and "10" two, so
// the result is -1.
int compareNatural(const QString& a, const QString& b) {
    auto isDigit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = isDigit(a[i]), db = isDigit(b[j]);
        qsizetype ei = i, ej = j;
        while (ei < a.size() && isDigit(a[ei]) == da) ++ei;
        while (ej < b.size() && isDigit(b[ej]) == db) ++ej;
        int c = 0;
        if (da && db) {
            // Numbers by value: without their leading zeros, the longer is the larger.
            qsizetype zi = i, zj = j;
            while (zi + 1 < ei && a[zi] == QLatin1Char('0')) ++zi;
            while (zj + 1 < ej && b[zj] == QLatin1Char('0')) ++zj;
            const qsizetype li = ei - zi, lj = ej - zj;
            if (li != lj) return li < lj ? -1 : 1;
            c = QStringView(a).mid(zi, li).compare(QStringView(b).mid(zj, lj));
        } else if (!da && !db) {
            // Text runs compare case-insensitively by locale, so "Dev" and "dev" tie here.
            c = QString::localeAwareCompare(a.mid(i, ei - i).toLower(), b.mid(j, ej - j).toLower());
        } else {
            // A number before text, as in a file manager.
            c = da ? -1 : 1;
        }
        if (c != 0) return c < 0 ? -1 : 1;
        i = ei;
        j = ej;
    }
    // The string that still has runs left is the larger: "a" sorts before "a1".
    if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
    // Equal by these rules ("a01" and "a1"): the text decides, so the order is total.
    const int c = QString::compare(a, b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Builds the tree view, the hint, the actions and menus, the refresh timer and the dialogs, and
// installs the device hooks last, once every member they use exists.
TFrameTree::TFrameTree(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FrameTree"));

    TreeView1 = new QTreeWidget(this);
    TreeView1->setObjectName(QStringLiteral("TreeView1"));
    TreeView1->setHeaderHidden(true);
    TreeView1->setColumnCount(1);
    TreeView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Only groups are editable (findOrAddGroup sets the flag, addDeviceNode clears it), so only
    // groups can be renamed by F2 or a click on a selected item.
    TreeView1->setEditTriggers(QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::SelectedClicked);
    // Sorting uses TreeNode::operator<, which only items created as TreeNode carry; both node
    // kinds here are made that way.
    TreeView1->setSortingEnabled(true);
    TreeView1->sortByColumn(0, Qt::AscendingOrder);
    TreeView1->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(TreeView1);

    ActionNewGrp =
        make_action(this, "ActionNewGrp", QStringLiteral("新建组"),
                    QStringLiteral("新建组|对设备进行分组管理，任何设备都必须从属于某个设备组。"));
    ActionSL = make_action(this, "ActionSL", QStringLiteral("本地搜索"),
                           QStringLiteral("本地搜索|在本物理网段内搜索设备"));
    ActionSN = make_action(this, "ActionSN", QStringLiteral("网络搜索"),
                           QStringLiteral("网络搜索|在某IP地址段内扫描搜索设备"));
    ActionManual = make_action(this, "ActionManual", QStringLiteral("手工添加"),
                               QStringLiteral("手工添加|手工输入IP地址添加设备"));
    ActionDelete1 = make_action(this, "ActionDelete1", QStringLiteral("删除"),
                                QStringLiteral("删除|删除设备树中选中的设备"));
    ActionDeleteAll = make_action(this, "ActionDeleteAll", QStringLiteral("全部删除"));
    ActionIP = make_action(this, "ActionIP", QStringLiteral("IP地址"),
                           QStringLiteral("在设备树中显示设备IP地址"));
    ActionName = make_action(this, "ActionName", QStringLiteral("名称"),
                             QStringLiteral("在设备树中显示设备名称"));
    ActionMac = make_action(this, "ActionMac", QStringLiteral("网卡地址"),
                            QStringLiteral("在设备树中显示设备MAC地址"));
    ActionSaveAs = make_action(this, "ActionSaveAs", QStringLiteral("导出设备清单"),
                               QStringLiteral("导出设备清单|把当前的设备信息保存到文件"));
    ActionLoad = make_action(this, "ActionLoad", QStringLiteral("导入设备清单"),
                             QStringLiteral("导入设备清单|从文件中读取设备信息添加到当前设备表中"));

    ActionNewGrp->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    ActionSN->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    // Del acts on the tree's selection only while the tree has the focus: in the grid or a
    // text field it must not delete groups.
    ActionDelete1->setShortcut(QKeySequence(Qt::Key_Delete));
    ActionDelete1->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // The shortcut fires only because the action is added to the tree itself; the menu entry below
    // still works from anywhere.
    TreeView1->addAction(ActionDelete1);

    // What to do first, while the tree is empty.
    EmptyHint = new QLabel(QStringLiteral("还没有设备。\n\n先用\"新建组\"(Ctrl+N)建立一个设备组，"
                                          "再用\"本地搜索\"或\"网络搜索\"(Ctrl+F)把设备找到该组中，"
                                          "也可以\"手工添加\"。"),
                           TreeView1->viewport());
    EmptyHint->setObjectName(QStringLiteral("EmptyHint"));
    EmptyHint->setWordWrap(true);
    EmptyHint->setAlignment(Qt::AlignCenter);
    // Clicks pass through the hint to the tree under it. The hint shows only while there are no
    // groups.
    EmptyHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    EmptyHint->setForegroundRole(QPalette::PlaceholderText);
    // A layout on the viewport keeps the hint centred with 8 pixel margins as the tree resizes.
    auto* overlay = new QVBoxLayout(TreeView1->viewport());
    overlay->setContentsMargins(8, 8, 8, 8);
    overlay->addWidget(EmptyHint);

    auto* display = new QActionGroup(this);
    // Position, data and mode agree: 0 address, 1 name, 2 MAC. TreeNode relies on 1 being the name
    // mode, and the action group keeps one mode checked.
    QAction* modes[] = {ActionIP, ActionName, ActionMac};
    for (int i = 0; i < 3; ++i) {
        modes[i]->setCheckable(true);
        modes[i]->setData(i);
        display->addAction(modes[i]);
        connect(modes[i], &QAction::triggered, this, [this, i] { ActionDisplayExecute(i); });
    }
    // A value the console never writes falls back to the address.
    mode_ = g_settings ? g_settings->displayby : 0;
    // The clamped value is written back, so a stored 5 becomes 0 both here and in the settings.
    if (mode_ < 0 || mode_ > 2) mode_ = 0;
    if (g_settings) g_settings->displayby = mode_;
    modes[mode_]->setChecked(true);

    connect(ActionNewGrp, &QAction::triggered, this, &TFrameTree::ActionNewGrpExecute);
    connect(ActionManual, &QAction::triggered, this, &TFrameTree::ActionManualExecute);
    connect(ActionSL, &QAction::triggered, this, [this] { ActionSearchExecute(true); });
    connect(ActionSN, &QAction::triggered, this, [this] { ActionSearchExecute(false); });
    connect(ActionDelete1, &QAction::triggered, this, &TFrameTree::ActionDelete1Execute);
    connect(ActionDeleteAll, &QAction::triggered, this, &TFrameTree::ActionDeleteAllExecute);
    connect(ActionSaveAs, &QAction::triggered, this, &TFrameTree::ActionSaveAsExecute);
    connect(ActionLoad, &QAction::triggered, this, &TFrameTree::ActionLoadExecute);

    PopupMenuTree = new QMenu(this);
    PopupMenuTree->setObjectName(QStringLiteral("PopupMenuTree"));
    PopupMenuTree->addAction(ActionNewGrp);
    PopupMenuTree->addSeparator();
    PopupMenuTree->addAction(ActionSL);
    PopupMenuTree->addAction(ActionSN);
    PopupMenuTree->addAction(ActionManual);
    PopupMenuTree->addSeparator();
    PopupMenuTree->addAction(ActionDelete1);
    PopupMenuTree->addAction(ActionDeleteAll);
    PopupMenuTree->addSeparator();
    MenuDisplay = PopupMenuTree->addMenu(QStringLiteral("显示"));
    MenuDisplay->addActions({ActionIP, ActionName, ActionMac});
    PopupMenuTree->addSeparator();
    PopupMenuTree->addAction(ActionLoad);
    PopupMenuTree->addAction(ActionSaveAs);
    // The request's point is in viewport coordinates, hence the mapping from the viewport rather
    // than the tree.
    connect(TreeView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PopupMenuTree->popup(TreeView1->viewport()->mapToGlobal(pos));
    });

    PopupMenuNew = new QMenu(this);
    PopupMenuNew->setObjectName(QStringLiteral("PopupMenuNew"));
    PopupMenuNew->addActions({ActionManual, ActionSL, ActionSN});

    // Single-shot, 100 ms: requestRefresh starts it only when idle, so many requests in one
    // interval end in a single TreeView1Change.
    refreshTimer_ = new QTimer(this);
    refreshTimer_->setSingleShot(true);
    refreshTimer_->setInterval(100);
    connect(refreshTimer_, &QTimer::timeout, this, &TFrameTree::TreeView1Change);

    FormNewGrp = new TFormNewGrp(this);
    FormAddDev = new TFormAddDev(this);

    // A selection made by the user rebuilds at once; the timer is only for requests from the
    // device layer. itemChanged also fires on setText and setIcon, which is why those run under a
    // QSignalBlocker elsewhere.
    connect(TreeView1, &QTreeWidget::itemSelectionChanged, this, &TFrameTree::TreeView1Change);
    connect(TreeView1, &QTreeWidget::currentItemChanged, this, [this] { updateTreeActions(); });
    connect(TreeView1, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* item, int) { itemRenamed(item); });

    dev_tree_hooks& hooks = dev_hooks();
    hooks.set_busy = [this](device* d, bool busy) { setDeviceBusy(d, busy); };
    hooks.attach_found = [this](device* d) { return attachFoundDevice(d); };
    hooks.selection_changed = [this] { requestRefresh(); };
    hooks.relabel = [this] { relabelDevices(); };
    updateTreeActions();
}

// Replaces the hooks with do-nothing functions so that device-layer calls after this frame is gone
// reach no destroyed object; attach_found answers true.
TFrameTree::~TFrameTree() {
    dev_hooks() = dev_tree_hooks{[](device*, bool) {}, [](device*) { return true; }, [] {}, [] {},
                                 [](device*) {}};
}

// Groups carry no DeviceRole; forEachSelectedDevice asserts that this yields null for them.
device* TFrameTree::deviceOf(const QTreeWidgetItem* item) const {
    return item ? device_from(item->data(0, DeviceRole)) : nullptr;
}

// Null for a device that has no node in this tree.
QTreeWidgetItem* TFrameTree::nodeOf(device* d) const {
    return nodes_.value(d, nullptr);
}

// Captions come in GBK for the current display mode and are converted to UTF-8 for Qt.
QString TFrameTree::captionOf(device* d) const {
    return QString::fromStdString(gbk_to_utf8(deviceCaption(d, mode_)));
}

// Matches names exactly, case included. A new group stores its name in NameRole for itemRenamed to
// restore, and is added with signals blocked so no rename or selection handler runs. created tells
// whether the group is new.
QTreeWidgetItem* TFrameTree::findOrAddGroup(const QString& name, bool* created) {
    for (int i = 0; i < TreeView1->topLevelItemCount(); ++i) {
        QTreeWidgetItem* g = TreeView1->topLevelItem(i);
        if (g->text(0) == name) {
            if (created) *created = false;
            return g;
        }
    }
    QSignalBlocker block(TreeView1);
    auto* g = new TreeNode(QStringList{name});
    g->setIcon(0, nodeIcon(0));
    g->setData(0, NameRole, name);
    g->setFlags(g->flags() | Qt::ItemIsEditable);
    TreeView1->addTopLevelItem(g);
    EmptyHint->hide();
    if (created) *created = true;
    return g;
}

// node may be a group or a device; a device is replaced by its group. The icon starts busy when
// the command, status or serial channel is open. The caller asks for a refresh itself.
QTreeWidgetItem* TFrameTree::addDeviceNode(QTreeWidgetItem* node, device* d) {
    QTreeWidgetItem* group = node->parent() ? node->parent() : node;
    QSignalBlocker block(TreeView1);
    auto* item = new TreeNode(QStringList{captionOf(d)});
    item->setData(0, DeviceRole, device_data(d));
    item->setIcon(0, nodeIcon(d->uchannel[CHANNEL_CMD] || d->uchannel[CHANNEL_STA] ||
                                      d->uchannel[CHANNEL_SERIAL]
                                  ? 2
                                  : 1));
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    group->addChild(item);
    group->setExpanded(true);
    nodes_.insert(d, item);
    return item;
}

// A found device goes into the group of the current item; with no current item it is refused and
// false returned.
bool TFrameTree::attachFoundDevice(device* d) {
    QTreeWidgetItem* focused = TreeView1->currentItem();
    if (!focused) {
        log_msg(LOG_ERROR, "No selected group to hang device, device %s is ignored!!!",
                ip_to_text(d->dev.ip).c_str());
        return false; // the command layer destroys the record
    }
    addDeviceNode(focused, d);
    requestRefresh();
    return true;
}

// Devices go first: each is removed from nodes_ before dev_destroy, so the map never holds a freed
// record. For a group every child's device is destroyed, then deleting the item frees the child
// items too, with signals blocked.
void TFrameTree::deleteNode(QTreeWidgetItem* node) {
    log_msg(LOG_DEBUG, "delte node %s", node->text(0).toUtf8().constData());
    // The grid must not hold a record that is about to go; the next selection change
    // rebuilds it.
    emit selectionChanged({});
    auto destroy = [this](device* d) {
        nodes_.remove(d);
        dev_destroy(d, true);
    };
    if (device* d = deviceOf(node)) {
        destroy(d);
    } else {
        for (int i = 0; i < node->childCount(); ++i) destroy(deviceOf(node->child(i)));
    }
    QSignalBlocker block(TreeView1);
    delete node;
}

// Always takes the first top-level item, since each deletion shifts the rest down.
void TFrameTree::deleteAllGroups() {
    while (TreeView1->topLevelItemCount() > 0) deleteNode(TreeView1->topLevelItem(0));
    emit selectionChanged({});
}

void TFrameTree::setDeviceBusy(device* d, bool busy) {
    if (QTreeWidgetItem* item = nodeOf(d)) item->setIcon(0, nodeIcon(busy ? 2 : 1));
}

// A selected group counts every one of its devices, selected or not; a device whose group is also
// selected is skipped, so it is counted once. A group with 3 devices selected along with one of
// them gives 3. Progress goes to the status bar per device and once at the end.
int TFrameTree::forEachSelectedDevice(const std::function<void(device*, void*)>& callback,
                                      void* value) {
    int count = 0;
    auto visit = [&](QTreeWidgetItem* item) {
        ++count;
        if (FrameStatus) FrameStatus->showSelection(1, count);
        if (callback) callback(deviceOf(item), value);
    };
    const QList<QTreeWidgetItem*> selected = TreeView1->selectedItems();
    for (QTreeWidgetItem* node : selected) {
        if (!node->parent()) {
            VASSERT_MSG(deviceOf(node) == nullptr, "group node without data", "uif/tree");
            // The callback may act on the tree; take the children first.
            QList<QTreeWidgetItem*> children;
            for (int i = 0; i < node->childCount(); ++i) children.append(node->child(i));
            for (QTreeWidgetItem* child : children) visit(child);
        } else if (!node->parent()->isSelected()) {
            visit(node);
        }
    }
    if (FrameStatus) FrameStatus->showSelection(0, count);
    return count;
}

// The group of the current item, which need not be selected; empty when there is no current item.
QString TFrameTree::selectedGroupName() const {
    QTreeWidgetItem* focused = TreeView1->currentItem();
    if (!focused) return {};
    return (focused->parent() ? focused->parent() : focused)->text(0);
}

void TFrameTree::requestRefresh() {
    // Replies arrive by the hundred during a fast scan: rebuilding the grid for each would
    // cost time squared in the devices and slow the scan down. One rebuild per interval.
    if (!refreshTimer_->isActive()) refreshTimer_->start();
}

// A pending refresh runs now rather than later. The new captions are set with signals blocked, so
// itemRenamed stays quiet, and with updates off, so the tree repaints once.
void TFrameTree::relabelDevices() {
    if (refreshTimer_->isActive()) {
        refreshTimer_->stop();
        TreeView1Change();
    }
    TreeView1->setUpdatesEnabled(false);
    {
        QSignalBlocker block(TreeView1);
        for (int g = 0; g < TreeView1->topLevelItemCount(); ++g) {
            QTreeWidgetItem* group = TreeView1->topLevelItem(g);
            // A new caption re-sorts the group: take the nodes first.
            QList<QTreeWidgetItem*> children;
            for (int i = 0; i < group->childCount(); ++i) children.append(group->child(i));
            for (QTreeWidgetItem* child : children) child->setText(0, captionOf(deviceOf(child)));
        }
    }
    TreeView1->setUpdatesEnabled(true);
}

// Refuses a path whose damaged original could not be copied aside, with errno EEXIST and -1.
// Otherwise writes one section per group, then sections for kept entries whose group is gone, and
// returns 0, or -1 when the file cannot be written.
int TFrameTree::saveDeviceList(const QString& path) {
    const std::string file = path.toStdString();
    if (file == listUnsafe_) {
        log_msg(LOG_ERROR, "device list %s is damaged and no copy could be kept, not replaced",
                path.toUtf8().constData());
        errno = EEXIST;
        return -1;
    }
    // Group names differ by case alone: the sections must as well.
    IniFile ini(IniFile::Sections::exact);
    // The devices a full table could not take go back to their group's section, after the
    // group's own.
    std::vector<bool> written(listUnloaded_.size(), false);
    auto write_section = [&](const std::string& section, const QTreeWidgetItem* group) {
        std::vector<std::size_t> extra;
        for (std::size_t u = 0; u < listUnloaded_.size(); ++u) {
            if (!written[u] && listUnloaded_[u].first == section) extra.push_back(u);
        }
        const int own = group ? group->childCount() : 0;
        ini.write_int(section, "total", own + static_cast<int>(extra.size()));
        for (int i = 0; i < own; ++i) dev_save(deviceOf(group->child(i)), ini, section, i);
        if (group) saveGroupView(ini, section, group);
        // A device record used only to carry a kept entry into dev_save. A group with 2 devices
        // and 3 kept entries writes total 5 and indexes 0 and 1, then 2 to 4.
        device held;
        int n = own;
        for (std::size_t u : extra) {
            held.dev = listUnloaded_[u].second;
            dev_save(&held, ini, section, n++);
            written[u] = true;
        }
    };
    for (int g = 0; g < TreeView1->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = TreeView1->topLevelItem(g);
        // Kept entries hold the section names as read from the file, in GBK, so the group names
        // are converted to match them.
        write_section(utf8_to_gbk(group->text(0).toStdString()), group);
    }
    // Sections whose group no longer exists. write_section marks all of a section's entries, so
    // each such section is written once.
    for (std::size_t u = 0; u < listUnloaded_.size(); ++u) {
        if (!written[u]) write_section(listUnloaded_[u].first, nullptr);
    }
    if (!ini.save(file)) {
        log_msg(LOG_ERROR, "save device list %s failed: %s", path.toUtf8().constData(),
                std::strerror(errno));
        return -1;
    }
    return 0;
}

namespace {
// Beside a group's devices in the list file: whether it is open, and which of its nodes are
// selected ("group" for the group itself, else the devices' numbers, "0,2").
const char* const KEY_EXPANDED = "expanded";
const char* const KEY_SELECTED = "selected";
} // namespace

// "expanded" is always written, "selected" only when something is. A selected group stands for all
// of it: the loop stops and no device numbers follow.
void TFrameTree::saveGroupView(IniFile& ini, const std::string& section,
                               const QTreeWidgetItem* group) const {
    ini.write_int(section, KEY_EXPANDED, group->isExpanded() ? 1 : 0);
    std::string selected = group->isSelected() ? "group" : "";
    for (int i = 0; i < group->childCount() && selected != "group"; ++i) {
        if (!group->child(i)->isSelected()) continue;
        if (!selected.empty()) selected += ",";
        selected += std::to_string(i);
    }
    if (!selected.empty()) ini.write_string(section, KEY_SELECTED, selected);
}

// The expansion changes only when the key exists; otherwise the group stays as addDeviceNode left
// it. Chosen nodes are collected for loadDeviceList to select after all groups are built.
void TFrameTree::loadGroupView(const IniFile& part, const std::string& section,
                               QTreeWidgetItem* group, QList<QTreeWidgetItem*>& chosen) {
    if (part.has_key(section, KEY_EXPANDED)) {
        group->setExpanded(part.read_int(section, KEY_EXPANDED, 0) != 0);
    }
    const std::string selected = part.read_string(section, KEY_SELECTED, "");
    if (selected == "group") {
        chosen.append(group);
        return;
    }
    // Splits the list at commas; pieces that do not parse or lie outside 0 to childCount - 1 are
    // ignored. at moves past the end after the last piece, which ends the loop.
    for (std::size_t at = 0; at < selected.size();) {
        std::size_t end = selected.find(',', at);
        if (end == std::string::npos) end = selected.size();
        long long i = -1;
        if (ini_parse_int(selected.substr(at, end - at), i) && i >= 0 && i < group->childCount()) {
            chosen.append(group->child(static_cast<int>(i)));
        }
        at = end + 1;
    }
}

// Empties the tree and the kept and unsafe records first, then rebuilds it from the file. A
// missing file (ENOENT) is no error and leaves an empty tree. Entries are read into a scratch
// record and only then given a registered device.
void TFrameTree::loadDeviceList(const QString& path) {
    // The scratch record is not registered: a list of MAX_DEVS devices must load whole.
    device scratch;
    deleteAllGroups();
    listUnloaded_.clear();
    listUnsafe_.clear();
    const std::string file = path.toStdString();
    IniFile ini(IniFile::Sections::exact);
    const bool read = ini.load(file);
    const bool unreadable = !read && errno != ENOENT;
    // Not a regular file, larger than any device list, or not readable.
    if (unreadable) {
        log_msg(LOG_ERROR, "read device list %s failed: %s", path.toUtf8().constData(),
                errno == EINVAL ? "not a regular file" : std::strerror(errno));
    }
    const std::size_t bad_lines = ini.unreadable_lines();
    int bad_entries = 0;
    bool full = false, merged = false;
    QList<QTreeWidgetItem*> chosen;
    // Each section in file order; a repeated one adds to its group.
    for (const IniFile& part : ini.split()) {
        const std::string section = part.sections().front();
        // In a file with unreadable lines, a section without a count was never a group.
        if (bad_lines > 0 && !part.has_key(section, "total")) continue;
        const QString name = QString::fromStdString(gbk_to_utf8(section));
        bool created = false;
        QTreeWidgetItem* group = findOrAddGroup(name, &created);
        if (!created) log_msg(LOG_WARNING, "group \"%s\" exist", name.toUtf8().constData());
        long long total = 0;
        // A count that is present but not a number counts as damage.
        if (part.has_key(section, "total") &&
            !ini_parse_int(part.read_string(section, "total", ""), total)) {
            ++bad_entries;
        }
        // Every entry has its keys: a count beyond them, or below 0, is damage, not devices.
        const long long keys = static_cast<long long>(part.keys(section).size());
        // The count is clamped to the section's key count: total 9 with 6 keys loads at most 6
        // entries and counts one damage.
        if (total < 0 || total > keys) {
            ++bad_entries;
            total = total < 0 ? 0 : keys;
        }
        for (int i = 0; i < total; ++i) {
            if (dev_load(&scratch, part, section, i) != 0) {
                ++bad_entries;
                continue;
            }
            // Once the table is full, dev_create is not called again for the rest of the file.
            device* d = full ? nullptr : dev_create();
            if (!d) {
                if (!full) {
                    log_msg(LOG_ERROR,
                            "device list %s holds more devices than %d, the rest is not loaded",
                            path.toUtf8().constData(), MAX_DEVS);
                }
                full = true;
                // Kept, so that closing does not drop them from the file.
                listUnloaded_.emplace_back(section, scratch.dev);
                continue;
            }
            // An entry dev_merge refuses is logged and its new device destroyed; merged asks for a
            // relabel at the end.
            if (const char* text = dev_merge(d, scratch.dev)) {
                log_msg(LOG_WARNING, "%s", text);
                dev_destroy(d, true);
                merged = true;
            } else {
                addDeviceNode(group, d);
            }
        }
        loadGroupView(part, section, group, chosen);
    }
    // The view as it was left: the chosen nodes selected, the first of them current.
    if (!chosen.isEmpty()) {
        // The first chosen node becomes current and replaces any selection; the others are added
        // to it. These changes reach TreeView1Change through itemSelectionChanged.
        TreeView1->setCurrentItem(chosen.front(), 0, QItemSelectionModel::ClearAndSelect);
        for (QTreeWidgetItem* item : chosen) item->setSelected(true);
        TreeView1->scrollToItem(chosen.front());
    }
    // One line for a damaged file, however many of its entries are.
    if (bad_entries > 0) log_msg(LOG_ERROR, "damaged device file");
    // A file read only in part is copied aside before anything may overwrite it. When no copy can
    // be kept, listUnsafe_ makes saveDeviceList refuse this path.
    if (unreadable || bad_lines > 0 || bad_entries > 0 || full) {
        const std::filesystem::path copy = file_keep_damaged(file);
        if (copy.empty()) {
            listUnsafe_ = file;
            log_msg(LOG_ERROR,
                    "device list %s could not be read whole, and no copy of it could be kept: %s",
                    path.toUtf8().constData(), std::strerror(errno));
        } else {
            log_msg(LOG_WARNING,
                    "device list %s could not be read whole, the original is kept as %s",
                    path.toUtf8().constData(), copy.string().c_str());
        }
    }
    // A device absorbed a later entry's identity: its caption may have changed.
    if (merged) relabelDevices();
    updateTreeActions();
}

// Search, manual add and delete need a current item to know the group; the hint shows only while
// the tree has no groups.
void TFrameTree::updateTreeActions() {
    const bool focused = TreeView1->currentItem() != nullptr;
    for (QAction* a : {ActionSL, ActionSN, ActionManual, ActionDelete1}) a->setEnabled(focused);
    EmptyHint->setVisible(TreeView1->topLevelItemCount() == 0);
}

// Sends the selected devices to listeners such as the grid; the refresh timer ends here too.
void TFrameTree::TreeView1Change() {
    QList<device*> devices;
    forEachSelectedDevice([&devices](device* d, void*) { devices.append(d); }, nullptr);
    emit selectionChanged(devices);
    updateTreeActions();
}

// renaming_ stops the setText below from re-entering. Devices are ignored. An empty or duplicate
// name is refused and the stored name restored; an accepted one becomes the new stored name.
void TFrameTree::itemRenamed(QTreeWidgetItem* item) {
    if (renaming_ || item->parent()) return;
    const QString old = item->data(0, NameRole).toString();
    const QString name = item->text(0);
    if (name == old) return;
    QString refusal;
    if (name.isEmpty()) refusal = QStringLiteral("无效名称");
    for (int i = 0; i < TreeView1->topLevelItemCount() && refusal.isEmpty(); ++i) {
        QTreeWidgetItem* g = TreeView1->topLevelItem(i);
        if (g != item && g->text(0) == name) refusal = QStringLiteral("名称已存在");
    }
    renaming_ = true;
    if (refusal.isEmpty()) {
        item->setData(0, NameRole, name);
    } else {
        // Two groups of one name would share one section of the device list file.
        item->setText(0, old);
        msg_box(this, refusal, QStringLiteral("错误"));
    }
    renaming_ = false;
}

// The dialog comes back after each refusal, until the user cancels or gives a name no group has;
// the new group becomes current.
void TFrameTree::ActionNewGrpExecute() {
    for (;;) {
        if (run_dialog(FormNewGrp) != QDialog::Accepted) break;
        const QString name = FormNewGrp->text();
        if (name.isEmpty()) {
            msg_box(this, QStringLiteral("无效名称"), QStringLiteral("错误"));
            continue;
        }
        bool created = false;
        QTreeWidgetItem* g = findOrAddGroup(name, &created);
        if (created) {
            TreeView1->setCurrentItem(g);
            break;
        }
        msg_box(this, QStringLiteral("名称已存在"), QStringLiteral("错误"));
    }
    updateTreeActions();
}

// addActionChosen is emitted even when no group is chosen. The dialog repeats until cancelled, so
// several devices can be added in a row; each failure shows its message and asks again.
// ip_from_text gives 0 for an invalid address.
void TFrameTree::ActionManualExecute() {
    emit addActionChosen(ActionManual);
    const QString group = selectedGroupName();
    if (group.isEmpty()) {
        msg_box(this, QStringLiteral("请先选择一个设备组，新增加的设备将被添加到该组中"),
                QStringLiteral("错误"));
        return;
    }
    QTreeWidgetItem* node = TreeView1->currentItem();
    FormAddDev->setWindowTitle(QStringLiteral("手工添加 -> ") + group);
    while (run_dialog(FormAddDev) == QDialog::Accepted) {
        const std::uint32_t ip = ip_from_text(FormAddDev->text().trimmed().toLatin1().constData());
        if (ip == 0) {
            msg_box(this, QStringLiteral("无效IP"), QStringLiteral("错误"));
            continue;
        }
        device* d = dev_create();
        if (!d) {
            msg_box(this, QStringLiteral("fatal error: too many devices, max is %1").arg(MAX_DEVS),
                    QStringLiteral("错误"));
            continue;
        }
        if (const char* refusal = dev_set_manual(d, ip)) {
            msg_box(this, QString::fromUtf8(refusal), QStringLiteral("错误"));
            dev_destroy(d, true);
            continue;
        }
        addDeviceNode(node, d);
        log_msg(LOG_INFO, "device %s added manually, verifying with device is recommended.",
                ip_to_text(ip).c_str());
        TreeView1Change();
    }
}

// Both signals go out before the dialog; with no dialog set, nothing runs. After the scan,
// relabelDevices also runs any pending refresh.
void TFrameTree::ActionSearchExecute(bool local) {
    QAction* action = local ? ActionSL : ActionSN;
    emit addActionChosen(action);
    const QString group = selectedGroupName();
    if (group.isEmpty()) {
        msg_box(this, QStringLiteral("请先选择一个设备组，搜索到的设备将被添加到该组中"),
                QStringLiteral("错误"));
        return;
    }
    emit logWanted();
    QDialog* dialog = local ? FormScanLocal : FormScanDev;
    if (!dialog) return;
    dialog->setWindowTitle(QStringLiteral("搜索设备 -> ") + group);
    run_dialog(dialog);
    relabelDevices();
}

void TFrameTree::ActionDelete1Execute() {
    const QList<QTreeWidgetItem*> selected = TreeView1->selectedItems();
    if (selected.isEmpty()) {
        msg_box(this, QStringLiteral("No node selected"), QStringLiteral("错误"));
        return;
    }
    const QString text =
        QStringLiteral("确定要删除 \"") + selected.first()->text(0) + QStringLiteral("\"") +
        (selected.size() > 1 ? QStringLiteral("等") : QString()) + QStringLiteral(" (") +
        QString::number(countSelectedDevices()) + QStringLiteral("个设备)?");
    if (msg_box_destructive(this, text, QString(), QMessageBox::Ok | QMessageBox::Cancel,
                            QMessageBox::Cancel) != QMessageBox::Ok) {
        return;
    }
    // Mark in tree order, delete from the last: a device goes before its group.
    QList<QTreeWidgetItem*> marked;
    // The iterator visits a group before its children, so walking the list backwards deletes each
    // device before its group and no freed child stays in the list.
    for (QTreeWidgetItemIterator it(TreeView1); *it; ++it) {
        if ((*it)->isSelected()) marked.append(*it);
    }
    VASSERT_MSG(marked.size() == selected.size(), "marked==selected", "uif/tree");
    for (auto it = marked.rbegin(); it != marked.rend(); ++it) deleteNode(*it);
    TreeView1Change();
}

void TFrameTree::ActionDeleteAllExecute() {
    if (msg_box_destructive(this, QStringLiteral("delete all groups and devices?"), QString(),
                            QMessageBox::Ok | QMessageBox::Cancel,
                            QMessageBox::Cancel) != QMessageBox::Ok) {
        return;
    }
    deleteAllGroups();
    updateTreeActions();
}

void TFrameTree::ActionSaveAsExecute() {
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("导出设备文件"), QString(),
                                     QStringLiteral("device information file (*.dat)"));
    if (path.isEmpty()) return;
    // "dat" is the default extension.
    saveDeviceList(QFileInfo(path).suffix().isEmpty() ? path + QStringLiteral(".dat") : path);
}

void TFrameTree::ActionLoadExecute() {
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("导入设备文件"), QString(),
                                     QStringLiteral("device information file (*.dat)"));
    if (path.isEmpty()) return;
    importDeviceList(path);
}

// Asks only when groups exist; false when the user declines, true once the list is loaded.
bool TFrameTree::importDeviceList(const QString& path) {
    // The file replaces the whole tree: a user's groups must not go unasked.
    const int groups = TreeView1->topLevelItemCount();
    if (groups > 0) {
        const QString text =
            QStringLiteral("导入的设备清单将替换当前的全部 %1 个设备组和 %2 个设备。\n继续导入吗?")
                .arg(groups)
                .arg(nodes_.size());
        if (msg_box_destructive(this, text, QStringLiteral("询问"),
                                QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No) != QMessageBox::Yes) {
            return false;
        }
    }
    loadDeviceList(path);
    updateTreeActions();
    return true;
}

// The mode is stored in the settings and every caption rebuilt, which also re-sorts the devices by
// their new text.
void TFrameTree::ActionDisplayExecute(int mode) {
    mode_ = mode;
    if (g_settings) g_settings->displayby = mode;
    relabelDevices();
}
