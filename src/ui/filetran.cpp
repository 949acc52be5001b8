/*
 * Implements the TransferView side of a FileTransfer engine that the window owns. Public calls are
 * forwarded to the engine, and the engine calls back through the private overrides to set the
 * caption, write or rewrite lines, relabel the button, ask questions and run the window modally.
 * During run_modal, shown_ is set and a 200 ms timer polls the byte counts into the progress bar;
 * reject forwards to the cancel button only while shown_ is set. FormFileTran names the window and
 * is cleared when it is destroyed.
 */
#include "ui/filetran.h"

#include "syswin/uithread.h"
#include "ui/msgbox.h"
#include "uif/widgets.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

TFormFileTran* FormFileTran = nullptr;

TFormFileTran::TFormFileTran(QWidget* parent, TransferCommands& cmds) : QDialog(parent) {
    setObjectName(QStringLiteral("FormFileTran"));
    setWindowTitle(QStringLiteral("文件传输..."));
    setModal(true);
    // Its title bar holds a close button only (run_dialog), and that does what the button does.

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The named family is tried first, with the system's fixed-width font as the fallback.
    mono.setFamilies({QStringLiteral("Courier New"), mono.family()});
    Memo1->setFont(mono);
    QPalette pal = Memo1->palette();
    pal.setColor(QPalette::Base, Qt::black);
    pal.setColor(QPalette::Text, Qt::white);
    Memo1->setPalette(pal);
    // Qt style sheets take precedence over the palette, so the colours also hold under styles that
    // draw from the sheet.
    Memo1->setStyleSheet(QStringLiteral("QPlainTextEdit { background: black; color: white; }"));

    ButtonCancel = new QPushButton(QString::fromUtf8(button_caption(BS_CANCEL)), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    connect(ButtonCancel, &QPushButton::clicked, this, &TFormFileTran::ButtonCancelClick);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setTextVisible(true);
    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(200);
    connect(progressTimer_, &QTimer::timeout, this, &TFormFileTran::updateProgress);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonCancel);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Memo1, 1);
    layout->addWidget(ProgressBar1);
    layout->addLayout(buttons);
    resize(520, 300);

    // The engine is built last, once the widgets it reports to exist; the cast selects the
    // privately inherited view base.
    engine_ = std::make_unique<FileTransfer>(static_cast<TransferView&>(*this), cmds);
}

TFormFileTran::~TFormFileTran() {
    // The engine goes first, while FormFileTran still names this window.
    engine_.reset();
    if (FormFileTran == this) FormFileTran = nullptr;
}

void TFormFileTran::prepareTransfer(device* d, bool download, int kind) {
    engine_->prepareTransfer(d, download, kind);
}

bool TFormFileTran::transfer(const std::string& fileName) {
    return engine_->transfer(fileName);
}

void TFormFileTran::setButtonMode(int mode) {
    engine_->setButtonMode(mode);
}

void TFormFileTran::ButtonCancelClick() {
    engine_->ButtonCancelClick();
}

void TFormFileTran::reject() {
    // Outside run_modal, Escape and the close button do nothing.
    if (shown_) ButtonCancelClick();
}

void TFormFileTran::set_caption(const std::string& utf8) {
    setWindowTitle(QString::fromStdString(utf8));
}

void TFormFileTran::clear_text() {
    Memo1->clear();
    // The bar is reset at once for the new run instead of waiting for the next timer tick.
    updateProgress();
}

void TFormFileTran::updateProgress() {
    const int percent = transfer_percent(engine_->bytes_so_far(), engine_->expected_size());
    if (percent < 0) {
        // A 0–0 range turns QProgressBar into a busy indicator with no value.
        ProgressBar1->setRange(0, 0);
        return;
    }
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(percent);
}

void TFormFileTran::append_line(const std::string& utf8) {
    Memo1->appendPlainText(QString::fromStdString(utf8));
}

void TFormFileTran::replace_last_line(const std::string& utf8) {
    // The selection runs from the start of the last block to its end, and insertText replaces it,
    // so one line changes in place; moving the view cursor to the end keeps the rewritten line in
    // sight.
    QTextCursor c(Memo1->document()->lastBlock());
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    c.insertText(QString::fromStdString(utf8));
    Memo1->moveCursor(QTextCursor::End);
}

void TFormFileTran::set_button_mode(int mode) {
    ButtonCancel->setText(QString::fromUtf8(button_caption(mode)));
}

bool TFormFileTran::confirm(const std::string& text, const std::string& caption) {
    // Only Ok counts as consent; any other answer is a refusal.
    return msg_box(parentWidget() ? parentWidget() : this, QString::fromStdString(text),
                   QString::fromStdString(caption),
                   QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

void TFormFileTran::run_modal() {
    shown_ = true;
    progressTimer_->start();
    run_dialog(this);
    // The timer runs only while the modal loop does; the last update after it shows the final
    // count.
    progressTimer_->stop();
    updateProgress();
    shown_ = false;
}

void TFormFileTran::close() {
    // A hidden window is left alone, so calls made before or after the modal run do nothing.
    if (isVisible()) done(QDialog::Rejected);
}

void TFormFileTran::close_from_worker() {
    // Widgets may only be touched on the GUI thread, so the close is handed over to it there.
    ui_call([this] { close(); });
}

void TFormFileTran::pump() {
    // Pending events are handled for at most 10 ms, which keeps the window repainting and lets the
    // cancel click through while the engine works on this thread.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}
