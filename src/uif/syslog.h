#pragma once
// The "日志服务" page: a syslog server on a UDP port of the socket pool. Every datagram becomes
// a row of the table (number, arrival time, sender, message) and, while "添加到文件" is ticked,
// one line of vantor.log in the home directory. The rows are never trimmed: the table is a view
// over compact rows (app/syslog), and rows reach the view in small batches so that a flood of
// messages leaves the window responsive; the file gets each line at once.

#include "app/syslog.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

class QAction;
class QCheckBox;
class QLineEdit;
class QMenu;
class QTableView;
class QTimer;
class QToolButton;

// The table's rows: all of them, or those the filter lets through.
class TSyslogModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit TSyslogModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

    // Stores a message; the view hears of it at the next publish().
    void add(std::time_t time, std::uint32_t ip, std::string_view payload);
    // Shows the rows added since the last call. True when there were any.
    bool publish();
    // Shows only rows whose address or message contains `text` (UTF-8), ignoring case.
    void setFilter(const QString& text);
    // Empties the table; the running number goes on.
    void clear();
    // The row's four texts, as shown.
    QStringList rowTexts(int row) const;

    const SyslogStore& store() const { return store_; }

  private:
    std::size_t storeRow(int row) const;
    QString cellText(std::size_t storeRow, int column) const;
    std::size_t total() const { return filter_.empty() ? store_.size() : shown_.size(); }

    SyslogStore store_;
    SyslogFilter filter_;
    std::vector<std::uint32_t> shown_; // store rows that pass the filter, while there is one
    int published_ = 0;                // rows the view knows of
};

class TFrameSyslog : public QWidget {
    Q_OBJECT
  public:
    // Reads the settings into the controls; opens nothing.
    explicit TFrameSyslog(QWidget* parent = nullptr);
    ~TFrameSyslog() override;

    // Brings the socket and the file in line with "autostart" and "appendfile".
    void applySyslogState();
    // The socket layer's receive handler.
    static void onSyslogDatagram(const std::uint8_t* data, int size, std::uint32_t from);
    void addSyslogMessage(std::uint32_t from, std::string_view message);
    // Copies the column widths into the settings (the message's as the user left it).
    void storeSyslogColumnWidths();

    void LabeledEditSportChange();
    void CheckBoxStartClick();
    void CheckBoxFileClick();
    // Shows the rows received since the last batch; the newest comes into view while the view
    // is down at the newest and nothing is selected, else ButtonNewRows counts them.
    void flushRows();
    // ButtonNewRows: down to the newest row, following again.
    void jumpToNewest();
    // Rows that arrived while the user looked elsewhere.
    int unseenRows() const { return unseen_; }
    // The selected rows, tab-separated, onto the clipboard.
    void copySelection();
    void clearTable();

    int count() const { return count_; }
    bool running() const { return socket_ != -1; }
    bool fileOpen() const { return file_ != nullptr; }
    // Receive buffer in force on the running socket (bytes), 0 when stopped.
    int receiveBuffer() const { return receive_buffer_; }

    QWidget* Panel1 = nullptr;
    QLineEdit* LabeledEditSport = nullptr;
    QCheckBox* CheckBoxStart = nullptr;
    QCheckBox* CheckBoxFile = nullptr;
    QLineEdit* EditFilter = nullptr;
    QTableView* StringGrid1 = nullptr;
    TSyslogModel* Model = nullptr;
    QMenu* PopupMenuSyslog = nullptr;
    QAction* ActionCopy = nullptr;
    QAction* ActionClear = nullptr;
    QToolButton* ButtonNewRows = nullptr; // "N 条新消息"

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void portEditFinished();
    bool following() const;
    void fitMessageColumn();

    bool initialised_ = false;
    int count_ = 0;
    int socket_ = -1;
    std::FILE* file_ = nullptr;
    int receive_buffer_ = 0;
    QTimer* batch_ = nullptr;
    int unseen_ = 0;
    int messageWidth_ = 0; // the message column's width as the user set it
    bool fitting_ = false;
};

// The one syslog page of the run, or null.
extern TFrameSyslog* FrameSyslog;
