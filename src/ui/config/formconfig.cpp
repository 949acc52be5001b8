/*
 * Builds the modal configuration dialog whose tab pages each load from and store into the shared
 * Record. EditConfigFile reads the file into Record, asks about a version difference, calls
 * prepare to repair references, reset Keys and fill the pages, runs the dialog and writes Record
 * back only when it is accepted. Leaving a page stores it at once so other pages see its lists.
 * storePages stores all pages in a fixed order before check and before any write, whether by "下载"
 * or "另存为...".
 */
#include "ui/config/formconfig.h"

#include "app/settings.h"
#include "pconf/converter.h"
#include "syswin/sys.h"
#include "ui/config/formkit.h"
#include "ui/config/framehosts.h"
#include "ui/config/framenets.h"
#include "ui/config/frameprint.h"
#include "ui/config/frameprofiles.h"
#include "ui/config/frameserial.h"
#include "ui/msgbox.h"
#include "uif/widgets.h"

#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Wraps a frame in a named sheet with a vertical layout and appends it as a tab; the layout
// reparents the frame onto the sheet.
QWidget* page(QTabWidget* tabs, const char* name, const QString& caption, QWidget* frame) {
    auto* sheet = new QWidget(tabs);
    sheet->setObjectName(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(sheet);
    if (frame) layout->addWidget(frame);
    tabs->addTab(sheet, caption);
    return sheet;
}

} // namespace

// Frames are built without a parent; page() places each one on its sheet.
TFormConfig::TFormConfig(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormConfig"));
    setWindowTitle(QStringLiteral("参数配置"));
    setModal(true);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    FrameNetS1 = new TFrameNetS;
    FrameHosts1 = new TFrameHosts(Keys);
    FrameProfiles1 = new TFrameProfiles(Record, Keys);
    FrameSerList1 = new TFrameSerList;
    FramePrint1 = new TFramePrint;
    FrameUsb1 = new TFrameUsb;
    FrameManage1 = new TFrameManage;
    TabSheetNets = page(PageControl1, "TabSheetNets", QStringLiteral("网络配置"), FrameNetS1);
    TabSheetHosts = page(PageControl1, "TabSheetHosts", QStringLiteral("主机定义"), FrameHosts1);
    TabSheetProfiles =
        page(PageControl1, "TabSheetProfiles", QStringLiteral("方案定义"), FrameProfiles1);
    TabSheetSerial =
        page(PageControl1, "TabSheetSerial", QStringLiteral("串口服务"), FrameSerList1);
    TabSheetPrint = page(PageControl1, "TabSheetPrint", QStringLiteral("打印服务"), FramePrint1);
    TabSheetUsb = page(PageControl1, "TabSheetUsb", QStringLiteral("文件服务"), FrameUsb1);
    TabSheetManage = page(PageControl1, "TabSheetManage", QStringLiteral("管理信息"), FrameManage1);
    // Connected after every tab exists, so adding the tabs runs no leave steps.
    connect(PageControl1, &QTabWidget::currentChanged, this, &TFormConfig::pageChanged);

    ButtonSave = form_button(this, "ButtonSave", QStringLiteral("另存为..."),
                             QStringLiteral("把当前参数另存为本地文件"));
    ButtonOK = form_button(this, "ButtonOK", QStringLiteral("下载"),
                           QStringLiteral("把当前参数下载到设备中"));
    ButtonCancel =
        form_button(this, "ButtonCancel", QStringLiteral("取消"), QStringLiteral("退出"));
    connect(ButtonSave, &QPushButton::clicked, this, &TFormConfig::ButtonSaveClick);
    connect(ButtonOK, &QPushButton::clicked, this, &TFormConfig::ButtonOKClick);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);

    SaveDialog1 = new QFileDialog(this, QStringLiteral("Save as"));
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1->setFileMode(QFileDialog::AnyFile);
    SaveDialog1->setDefaultSuffix(QStringLiteral("cfg"));
    SaveDialog1->setNameFilters(
        {QStringLiteral("Vantor configuration file (*.cfg)"), QStringLiteral("all files (*)")});
    SaveDialog1->setOption(QFileDialog::ReadOnly, false);
    // A chosen existing file is overwritten without a question.
    SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite, true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonSave);
    buttons->addWidget(ButtonOK);
    buttons->addWidget(ButtonCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl1);
    layout->addLayout(buttons);
    resize(560, 440);
}

// The print and file service pages are shown only for a device that reports such ports.
bool TFormConfig::printShown() const {
    return Record.hardware.parallel_ports != 0;
}

bool TFormConfig::usbShown() const {
    return Record.hardware.usb_ports != 0;
}

void TFormConfig::showWarnings(const std::vector<std::string>& warnings) {
    for (const std::string& w : warnings)
        msg_box(this, QString::fromStdString(w), QStringLiteral("警告"));
}

void TFormConfig::prepare(const QString& caption) {
    setWindowTitle(caption);
    // Repaired before Keys are reset and the pages filled, so keys and pages start from the
    // repaired record.
    showWarnings(cfg_repair_refs(Record));
    Keys.reset(Record);
    FrameSerList1->build(Record);
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheetPrint), printShown());
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheetUsb), usbShown());
    {
        // A new edit starts on the page the user saw last (the first one when that is not
        // shown for this device) without running the leave steps of the old one.
        const int last = g_settings ? g_settings->configpage : 0;
        // Example: a remembered index 4, the print page, is hidden on a device without parallel
        // ports, so editing starts on page 0.
        const int page =
            last > 0 && last < PageControl1->count() && PageControl1->isTabVisible(last) ? last : 0;
        // Without the blocker pageChanged would store the previous page's frame, still holding the
        // last edit, into the freshly read Record.
        const QSignalBlocker block(PageControl1);
        PageControl1->setCurrentIndex(page);
        shown_page_ = page;
    }
    FrameNetS1->load(Record);
    FrameHosts1->load(Record);
    FrameProfiles1->load(Record);
    FrameSerList1->load(Record);
    // Hidden pages are neither loaded here nor stored in storePages.
    if (printShown()) FramePrint1->load(Record);
    if (usbShown()) FrameUsb1->load(Record);
    FrameManage1->load(Record);
}

void TFormConfig::pageChanged(int index) {
    // currentChanged gives only the new index, so the page being left comes from shown_page_.
    QWidget* left = PageControl1->widget(shown_page_);
    shown_page_ = index;
    if (g_settings) g_settings->configpage = index;
    // The other pages read the lists as the user left them.
    if (left == TabSheetHosts) {
        FrameHosts1->store(Record);
    } else if (left == TabSheetProfiles) {
        // The serial page's profile choices are refilled from the profiles just stored.
        FrameProfiles1->store(Record);
        FrameSerList1->refill(Record);
    } else if (left == TabSheetSerial) {
        FrameSerList1->store(Record);
    }
}

bool TFormConfig::storePages() {
    // A refusal returns at once: pages stored before it stay stored in Record, and the later ones
    // are not stored.
    if (!FrameNetS1->store(Record)) return false;
    FrameHosts1->store(Record);
    // The ports refer to the profile list as it was when the serial page was filled; the
    // repair then closes ports whose profile is gone.
    FrameSerList1->store(Record);
    FrameProfiles1->store(Record);
    // The port lists go by position in the profile list just stored: refilled from the keys,
    // the next store (another "另存为..." or "下载") keeps each port's profile.
    FrameSerList1->refill(Record);
    if (printShown() && !FramePrint1->store(Record)) return false;
    if (usbShown()) FrameUsb1->store(Record);
    return FrameManage1->store(Record);
}

bool TFormConfig::check() {
    if (QLineEdit* mismatch = FrameManage1->mismatchedPassword()) {
        PageControl1->setCurrentWidget(TabSheetManage);
        mismatch->setFocus();
        msg_box(this, QStringLiteral("口令不匹配"), QStringLiteral("错误"));
        return false;
    }
    // The repair runs again on the stored pages; its warnings are shown but never refuse.
    showWarnings(cfg_repair_refs(Record));
    return true;
}

void TFormConfig::ButtonOKClick() {
    // Accepting only closes the dialog; EditConfigFile writes the file after run_dialog returns
    // Accepted.
    if (storePages() && check()) accept();
}

void TFormConfig::ButtonSaveClick() {
    // The dialog stays open after a save, and the stored Record remains for further edits.
    if (!storePages() || !check()) return;
    if (run_dialog(SaveDialog1) != QDialog::Accepted) return;
    QStringList files = SaveDialog1->selectedFiles();
    if (files.isEmpty()) return;
    // encodeName turns the chosen name into local 8-bit bytes for the std::string path.
    if (struct2ini(QFile::encodeName(files.front()).toStdString(), Record) != 0)
        msg_box(this, QStringLiteral("struct2ini() failed"), QStringLiteral("错误"));
}

int EditConfigFile(TFormConfig* form, const std::string& file, const QString& caption) {
    if (ini2struct(form->Record, file) != 0) {
        msg_box(form, QStringLiteral("File not exist or invalid file contents"),
                QStringLiteral("错误"));
        return -1;
    }
    const char* console = file_version();
    std::string_view device = cfg_text(form->Record.hardware.version);
    // Only a version difference asks; any answer but Yes ends the edit before the dialog opens.
    if (cfg_version_differs(console, device) &&
        msg_box(form, QString::fromStdString(cfg_version_question(console, device)),
                QStringLiteral("询问"), QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return -1;
    form->prepare(caption);
    // A cancel returns -1 with the file left as it was read.
    if (run_dialog(form) != QDialog::Accepted) return -1;
    if (struct2ini(file, form->Record) != 0) {
        msg_box(form, QStringLiteral("struct2ini() failed"), QStringLiteral("错误"));
        return -1;
    }
    return 0;
}
