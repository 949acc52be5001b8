/*
 * Keeps its own heap copy of each fixed-size raw item, one per row of ListBox1, and leaves editing
 * and captioning to the callbacks that load installs. load must run before any button is used,
 * because it sets the item size, the capacity and both callbacks. Each button edits a fresh copy
 * and commits it only when the edit callback confirms, so a cancelled dialog leaves the list
 * untouched. items_ and the list rows stay parallel by index: every add, change and delete touches
 * both, and refreshButtons recomputes the buttons afterwards.
 */
#include "ui/config/listedit.h"

#include "pconf/cfgedit.h"
#include "syswin/gbk.h"
#include "ui/config/formkit.h"
#include "ui/msgbox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

// gbk_name must be non-null and NUL-terminated; only its first byte is tested before conversion.
QString list_caption(const char* gbk_name) {
    return gbk_name[0] ? QString::fromStdString(gbk_to_utf8(gbk_name)) : QStringLiteral("no_name");
}

TFrameListEdit::TFrameListEdit(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FrameListEdit"));
    Panel3 = new QLabel(this);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setAlignment(Qt::AlignCenter);
    Panel3->setFrameShape(QFrame::Panel);
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ButtonNew =
        form_button(this, "ButtonNew", QStringLiteral("新建"), QStringLiteral("创建一个新的项目"));
    ButtonDup = form_button(this, "ButtonDup", QStringLiteral("复制"),
                            QStringLiteral("以当前选中的项目为模板创建一个新项目"));
    ButtonEdit = form_button(this, "ButtonEdit", QStringLiteral("修改"),
                             QStringLiteral("修改当前选中的项目"));
    ButtonDel = form_button(this, "ButtonDel", QStringLiteral("删除"),
                            QStringLiteral("删除当前选中的项目"));
    connect(ButtonNew, &QPushButton::clicked, this, &TFrameListEdit::ButtonNewClick);
    connect(ButtonDup, &QPushButton::clicked, this, &TFrameListEdit::ButtonDupClick);
    connect(ButtonEdit, &QPushButton::clicked, this, &TFrameListEdit::ButtonEditClick);
    connect(ButtonDel, &QPushButton::clicked, this, &TFrameListEdit::ButtonDelClick);
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, &TFrameListEdit::ButtonEditClick);
    // The selection lands after the current row moves, and a Ctrl+click changes only the
    // selection: the buttons follow the selection.
    connect(ListBox1, &QListWidget::itemSelectionChanged, this, &TFrameListEdit::refreshButtons);

    auto* list = new QVBoxLayout;
    list->addWidget(Panel3);
    list->addWidget(ListBox1);
    auto* buttons = new QVBoxLayout;
    buttons->addSpacing(24);
    for (QPushButton* b : {ButtonNew, ButtonDup, ButtonEdit, ButtonDel}) buttons->addWidget(b);
    buttons->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(list, 1);
    layout->addLayout(buttons);
}

std::unique_ptr<char[]> TFrameListEdit::copy(const void* item) const {
    // A null item gives an all-zero buffer, which is how "新建" starts from blank fields.
    auto p = std::make_unique<char[]>(static_cast<std::size_t>(item_size_));
    if (item)
        std::memcpy(p.get(), item, static_cast<std::size_t>(item_size_));
    else
        std::memset(p.get(), 0, static_cast<std::size_t>(item_size_));
    return p;
}

void TFrameListEdit::load(const void* items, int capacity, int item_size, int count, EditOp edit,
                          CaptionOp caption) {
    items_.clear();
    ListBox1->clear();
    capacity_ = capacity;
    item_size_ = item_size;
    edit_ = std::move(edit);
    caption_ = std::move(caption);
    const char* p = static_cast<const char*>(items);
    // A count above the capacity is cut: for count 20 and capacity 16, only the first 16 items are
    // copied and the rest are dropped.
    for (int i = 0; i < std::min(count, capacity); ++i) append(copy(p + i * item_size));
    refreshButtons();
}

int TFrameListEdit::store(void* dest) const {
    // dest needs room for count() items; because load, New and Dup never go past capacity_, a
    // buffer of capacity items always suffices.
    char* p = static_cast<char*>(dest);
    for (std::size_t i = 0; i < items_.size(); ++i)
        std::memcpy(p + i * static_cast<std::size_t>(item_size_), items_[i].get(),
                    static_cast<std::size_t>(item_size_));
    return count();
}

void TFrameListEdit::append(std::unique_ptr<char[]> item) {
    // The caption is taken while `item` still owns the buffer, before it is moved into items_, so
    // the new row and the new slot share the same index.
    ListBox1->addItem(caption_(item.get()));
    items_.push_back(std::move(item));
}

int TFrameListEdit::selected() const {
    // The current row alone is not enough: after a Ctrl+click it can be unselected, so it counts
    // only when it is also selected, and -1 is returned otherwise.
    int row = ListBox1->currentRow();
    return row >= 0 && row < count() && ListBox1->item(row)->isSelected() ? row : -1;
}

void TFrameListEdit::refreshButtons() {
    ListButtons b = list_buttons(count(), capacity_, selected() >= 0);
    ButtonNew->setEnabled(b.add);
    ButtonDup->setEnabled(b.dup);
    ButtonEdit->setEnabled(b.edit);
    ButtonDel->setEnabled(b.del);
}

bool TFrameListEdit::needSelection() {
    if (selected() >= 0) return true;
    msg_box(this, QStringLiteral("no item selected"), QStringLiteral("错误"));
    return false;
}

void TFrameListEdit::ButtonNewClick() {
    // The capacity is checked before the dialog, so the user never fills in an item that could not
    // be kept.
    if (count() >= capacity_) {
        msg_box(this, QStringLiteral("list full"), QStringLiteral("错误"));
        return;
    }
    auto item = copy(nullptr);
    if (edit_(LE_NEW, item.get())) append(std::move(item));
    refreshButtons();
}

void TFrameListEdit::ButtonDupClick() {
    if (count() >= capacity_) {
        msg_box(this, QStringLiteral("list full"), QStringLiteral("错误"));
        return;
    }
    if (!needSelection()) return;
    // The duplicate starts as a copy of the selected item, so the dialog opens with the template's
    // fields; the original is not modified.
    auto item = copy(items_[static_cast<std::size_t>(selected())].get());
    if (edit_(LE_DUP, item.get())) append(std::move(item));
    refreshButtons();
}

void TFrameListEdit::ButtonEditClick() {
    if (!needSelection()) return;
    int row = selected();
    auto item = copy(items_[static_cast<std::size_t>(row)].get());
    // On cancel the copy is simply dropped; on confirm the caption is refreshed before the old
    // buffer is replaced.
    if (edit_(LE_MODIFY, item.get())) {
        ListBox1->item(row)->setText(caption_(item.get()));
        items_[static_cast<std::size_t>(row)] = std::move(item);
    }
    refreshButtons();
}

void TFrameListEdit::ButtonDelClick() {
    if (!needSelection()) return;
    int row = selected();
    delete ListBox1->takeItem(row);
    items_.erase(items_.begin() + row);
    // When the removal leaves nothing selected, the last row is selected so that "修改" and "删除"
    // stay usable: deleting row 2 of 3 selects row 1.
    if (selected() < 0 && count() > 0) ListBox1->setCurrentRow(count() - 1);
    refreshButtons();
}
