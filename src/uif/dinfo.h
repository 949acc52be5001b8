#pragma once
// The "基本信息" page: one row per device of the tree selection, with refresh, blink and
// factory reset.

#include "proc/device.h"

#include <QList>
#include <QWidget>

class QAction;
class QMenu;
class QPushButton;
class QTableWidget;
class TFormReset;

class TFrameInfo : public QWidget {
    Q_OBJECT
  public:
    explicit TFrameInfo(QWidget* parent = nullptr);

    void clearGrid();
    void addDeviceRow(device* d);
    // The rows of `devices`, replacing what the grid showed.
    void showDevices(const QList<device*>& devices);
    // Enables the row actions for the selected row; without a selection only "全部刷新".
    void updateGridActions();
    // A header click: sorts by that column, the second click on it in reverse.
    void sortByColumn(int column);
    void saveColumnWidths();
    int count() const { return count_; }
    device* deviceAt(int row) const; // grid row, 1-based

    void ActionUpdateExecute();
    void ActionUpdateAllExecute();
    void ActionIndicateExecute();
    void ActionResetExecute();

    QTableWidget* StringGridDevice = nullptr;
    QAction* ActionUpdate = nullptr;
    QAction* ActionUpdateAll = nullptr;
    QAction* ActionIndicate = nullptr;
    QAction* ActionReset = nullptr;
    QMenu* PopupMenuGrid = nullptr;
    TFormReset* FormReset = nullptr;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void adjustRowCount();
    void selectedRows(int* top, int* bottom) const;
    int count_ = 0;
    int sortColumn_ = -1; // -1: tree order
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    bool resetRunning_ = false;
};
