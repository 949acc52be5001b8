// The monitoring page.

#include "uif/fr_control.h"

#include "proc/dev.h"
#include "ui/msgbox.h"
#include "uif/fm_check.h"
#include "uif/tree.h"

#include <QPushButton>
#include <QVBoxLayout>

// Holds the tree to ask which devices are selected.
TFrameControl::TFrameControl(TFrameTree* tree, QWidget* parent) : QWidget(parent), tree_(tree) {
    setObjectName(QStringLiteral("FrameControl1"));
    auto* column = new QVBoxLayout(this);
    Button1 = new QPushButton(QStringLiteral("监控"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    column->addWidget(Button1);
    column->addStretch(1);
    connect(Button1, &QPushButton::clicked, this, &TFrameControl::Button1Click);
    // A device record that goes takes its monitor window along.
    dev_hooks().close_monitor = [](device* d) { TFormCheck::deviceGone(d); };
}

void TFrameControl::Button1Click() {
    const int n = tree_->countSelectedDevices();
    // Nothing selected gives an error box, and no window opens.
    if (n == 0) {
        msg_box(window(), QStringLiteral("No device selected"), QStringLiteral("错误"));
        return;
    }
    // More than three devices need a confirmation; any answer but Yes opens none.
    if (n > 3 &&
        msg_box(window(),
                QStringLiteral("你真的要同时开启") + QString::number(n) +
                    QStringLiteral("个监控窗口吗？"),
                QStringLiteral("询问"), QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    // The top-level window becomes each monitor's owner, so monitor windows are freed with it.
    QWidget* owner = window();
    tree_->forEachSelectedDevice([owner](device* d, void*) { openMonitor(d, owner); }, nullptr);
}
