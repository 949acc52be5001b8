#pragma once
// The device tree: named groups (top level) holding device nodes. It is the console's list of
// managed devices, the selection source of every device operation, and the owner of the
// device list file.

#include "proc/device.h"

#include <QHash>
#include <QList>
#include <QWidget>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class IniFile;
class QAction;
class QActionGroup;
class QDialog;
class QLabel;
class QMenu;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TFormAddDev;
class TFormNewGrp;

class TFrameTree : public QWidget {
    Q_OBJECT
  public:
    explicit TFrameTree(QWidget* parent = nullptr);
    ~TFrameTree() override;

    // Returns the group node called `name` (case-sensitive); `created` tells whether it is new.
    QTreeWidgetItem* findOrAddGroup(const QString& name, bool* created = nullptr);
    // Adds a node for `d` to the group of `node` (a group or one of its devices).
    QTreeWidgetItem* addDeviceNode(QTreeWidgetItem* node, device* d);
    // A device that answered and is not in the table yet: into the focused node's group, or
    // dropped (ERROR) when nothing is focused. Returns false when dropped; the caller then
    // destroys the record.
    bool attachFoundDevice(device* d);
    void deleteNode(QTreeWidgetItem* node);
    void deleteAllGroups();
    void setDeviceBusy(device* d, bool busy);
    // Visits every device the selection stands for, once each; reports progress and the total
    // to the status bar. Returns the number visited.
    int forEachSelectedDevice(const std::function<void(device*, void*)>& callback, void* value);
    int countSelectedDevices() { return forEachSelectedDevice(nullptr, nullptr); }
    QString selectedGroupName() const;
    void relabelDevices();
    // 0 on success, -1 when the file could not be written.
    int saveDeviceList(const QString& path);
    void loadDeviceList(const QString& path);
    void updateTreeActions();
    int displayMode() const { return mode_; }

    // Selection changed: announces the selected devices (selectionChanged).
    void TreeView1Change();
    // The same, soon: many requests within 100 ms give one rebuild. relabelDevices runs a
    // pending one at once.
    void requestRefresh();

    // Action handlers.
    void ActionNewGrpExecute();
    void ActionManualExecute();
    void ActionSearchExecute(bool local);
    void ActionDelete1Execute();
    void ActionDeleteAllExecute();
    void ActionSaveAsExecute();
    void ActionLoadExecute();
    // Replaces the tree with the list in `path`, asking first when the tree is not empty.
    // False when the user said no.
    bool importDeviceList(const QString& path);
    void ActionDisplayExecute(int mode);

    QTreeWidget* TreeView1 = nullptr;
    QAction* ActionNewGrp = nullptr;
    QAction* ActionSL = nullptr;
    QAction* ActionSN = nullptr;
    QAction* ActionManual = nullptr;
    QAction* ActionDelete1 = nullptr;
    QAction* ActionDeleteAll = nullptr;
    QAction* ActionIP = nullptr;
    QAction* ActionName = nullptr;
    QAction* ActionMac = nullptr;
    QAction* ActionSaveAs = nullptr;
    QAction* ActionLoad = nullptr;
    QMenu* PopupMenuTree = nullptr;
    QMenu* PopupMenuNew = nullptr;
    QMenu* MenuDisplay = nullptr;
    QLabel* EmptyHint = nullptr; // shown while there is no group

    TFormNewGrp* FormNewGrp = nullptr;
    TFormAddDev* FormAddDev = nullptr;
    QDialog* FormScanLocal = nullptr; // set by the main window once the search dialogs exist
    QDialog* FormScanDev = nullptr;

  signals:
    // The devices the selection stands for, each once, in tree order. Also sent with none
    // before nodes go, so nobody keeps a record that is about to be destroyed.
    void selectionChanged(const QList<device*>& devices);
    // A way of adding devices was chosen (the add button takes the last one used).
    void addActionChosen(QAction* action);
    // A search starts: its progress shows in the operation log.
    void logWanted();

  private:
    // A group's open state and selected nodes in its section of the list file, and back
    // (the selected nodes are added to `chosen`).
    void saveGroupView(IniFile& ini, const std::string& section,
                       const QTreeWidgetItem* group) const;
    void loadGroupView(const IniFile& part, const std::string& section, QTreeWidgetItem* group,
                       QList<QTreeWidgetItem*>& chosen);
    QTreeWidgetItem* nodeOf(device* d) const;
    device* deviceOf(const QTreeWidgetItem* item) const;
    QString captionOf(device* d) const;
    void itemRenamed(QTreeWidgetItem* item);

    QHash<device*, QTreeWidgetItem*> nodes_;
    QTimer* refreshTimer_ = nullptr;
    // Device list entries loaded beyond the device table (group section, identity): written
    // back with their group, so that closing never drops them.
    std::vector<std::pair<std::string, dinfo>> listUnloaded_;
    // A damaged device list of which no copy could be kept: never replaced.
    std::string listUnsafe_;
    int mode_ = 0;
    bool renaming_ = false;
};

// Device order inside a group: both captions addresses -> by address value; else
// case-insensitive text, in natural order when `natural` (names). Returns <0, 0, >0.
int compareDeviceNodes(const QString& a, const QString& b, bool natural = false);
// Natural order: runs of digits compare by value ("vantor-2" before "vantor-10"), the text
// between them case-insensitively in the locale's order. Returns -1, 0, 1.
int compareNatural(const QString& a, const QString& b);
