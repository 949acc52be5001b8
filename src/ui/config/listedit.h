#pragma once
// The list-editing frame of the host and profile pages: a captioned list of fixed-size items
// with "新建", "复制", "修改" and "删除". The frame holds its own copy of every item; the page
// supplies how an item is edited and how it is captioned.

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;

// The caption of an entry: its name (GBK), or "no_name" when it has none.
QString list_caption(const char* gbk_name);

class TFrameListEdit : public QWidget {
    Q_OBJECT
  public:
    // Shows the item's dialog in mode LE_NEW, LE_DUP or LE_MODIFY; may change the item;
    // returns whether the user confirmed.
    using EditOp = std::function<bool(int mode, void* item)>;
    using CaptionOp = std::function<QString(const void* item)>;

    explicit TFrameListEdit(QWidget* parent = nullptr);

    // Drops the items held, then takes copies of the first min(count, capacity) items.
    void load(const void* items, int capacity, int item_size, int count, EditOp edit,
              CaptionOp caption);
    // Copies the items in list order into consecutive slots of `dest`; returns the count.
    int store(void* dest) const;
    int count() const { return static_cast<int>(items_.size()); }

    void ButtonNewClick();
    void ButtonDupClick();
    void ButtonEditClick();
    void ButtonDelClick();
    void refreshButtons();

    QLabel* Panel3 = nullptr; // caption above the list
    QListWidget* ListBox1 = nullptr;
    QPushButton* ButtonNew = nullptr;
    QPushButton* ButtonDup = nullptr;
    QPushButton* ButtonEdit = nullptr;
    QPushButton* ButtonDel = nullptr;

  private:
    std::unique_ptr<char[]> copy(const void* item) const;
    void append(std::unique_ptr<char[]> item);
    bool needSelection();
    int selected() const;

    std::vector<std::unique_ptr<char[]>> items_; // one per list line, in list order
    int capacity_ = 0;
    int item_size_ = 0;
    EditOp edit_;
    CaptionOp caption_;
};
