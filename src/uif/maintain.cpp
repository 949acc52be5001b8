/*
 * Builds the maintenance page: login fields, error-handling switches, the configuration, firmware,
 * clock and reboot actions, and a file-transfer service. Edits to the login and file fields, and
 * every checkbox toggle, are written into the global settings at once through storeFields, which
 * also gives the service its file names and its address filter. Each action button carries a tag
 * that onMaintainButton passes, with the current fields and the tree's selected devices, to the
 * free ::onMaintainButton. That function does the work through PageEnv, which supplies transfers,
 * configuration editing, message boxes and logged-in commands, and waits by running the event
 * loop. A one-second timer shows the clock and, while the service runs, refreshes its address
 * list.
 */
#include "uif/maintain.h"

#include "app/timetext.h"
#include "pconf/cfgdiff.h"

#include "app/fileserv.h"
#include "app/log.h"
#include "app/maintain.h"
#include "app/settings.h"
#include "app/strint.h"
#include "proc/dev.h"
#include "proc/devcmd.h"
#include "syswin/home.h"
#include "ui/config/formconfig.h"
#include "ui/config/formkit.h"
#include "ui/msgbox.h"
#include "uif/tree.h"
#include "uif/widgets.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace {

// Converts UTF-8 settings text into a QString for display.
QString q(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// Converts field text back into UTF-8 for the settings.
std::string s(const QString& text) {
    return text.toStdString();
}

// Creates a named field whose hint is applied through form_hint.
QLineEdit* field(QWidget* parent, const char* name, const QString& hint = {}) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    form_hint(e, hint);
    return e;
}

QCheckBox* check(QWidget* parent, const char* name, const QString& caption, const QString& hint) {
    auto* c = new QCheckBox(caption, parent);
    c->setObjectName(QString::fromLatin1(name));
    form_hint(c, hint);
    return c;
}

QToolButton* chooser(QWidget* parent, const char* name) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(QStringLiteral("..."));
    return b;
}

QLabel* label(QWidget* parent, const QString& text, QWidget* buddy = nullptr) {
    auto* l = new QLabel(text, parent);
    if (buddy) l->setBuddy(buddy);
    return l;
}

// Accepts only a file that already exists. The default suffix is appended when a name is typed
// without one.
QFileDialog* open_box(QWidget* parent, const char* name, const QString& title,
                      const QStringList& filters, const QString& suffix) {
    auto* d = new QFileDialog(parent, title);
    d->setObjectName(QString::fromLatin1(name));
    d->setAcceptMode(QFileDialog::AcceptOpen);
    d->setFileMode(QFileDialog::ExistingFile);
    d->setNameFilters(filters);
    d->setDefaultSuffix(suffix);
    return d;
}

// The page's side of the operations: the console's transfer window, editor, boxes and
// command layer.
class PageEnv : public MaintainEnv {
  public:
    explicit PageEnv(TFrameMaintain* page) : page_(page) {}

    // The config flag becomes the transfer window's file kind, 0 for a configuration and 1
    // otherwise.
    TransferEnd transfer(device* d, bool download, bool config, const std::filesystem::path& file,
                         const std::string& detail) override {
        if (!page_->transfer) {
            msg_box(page_, QStringLiteral("文件传输窗口不可用"), QStringLiteral("错误"));
            return TRANSFER_FAILED;
        }
        // The confirmation a download asks shows what is about to change: the first lines in
        // its text, all of them under its details.
        std::vector<std::string> lines;
        // Splits the detail at each '\n'. "a\nb" gives ["a", "b"]. A trailing newline adds no
        // empty line, because the loop stops when `at` reaches the size. An empty detail gives no
        // lines.
        for (std::size_t at = 0, end; at < detail.size(); at = end + 1) {
            end = detail.find('\n', at);
            if (end == std::string::npos) end = detail.size();
            lines.push_back(detail.substr(at, end - at));
        }
        // The note and detail apply to the next message box only, the download's confirmation.
        // They are cleared after the transfer so later boxes do not inherit them.
        msg_box_next_note(q(cfg_diff_brief(lines)).trimmed());
        msg_box_next_detail(q(detail));
        const TransferEnd end = page_->transfer(d, download, config ? 0 : 1, file.string());
        msg_box_next_note({});
        msg_box_next_detail({});
        // A configuration written to the device may rename it: the grid shows what it now says.
        if (end == TRANSFER_DONE && download && config) dev_query(d);
        return end;
    }
    int editConfig(const std::filesystem::path& file, const std::string& caption) override {
        // -1 tells the caller that no editor is available.
        if (!page_->editor) return -1;
        return EditConfigFile(page_->editor, file.string(), q(caption));
    }
    BoxAnswer box(const std::string& text, const std::string& caption, BoxButtons buttons,
                  const std::string& detail) override {
        // OK alone is the default. Any answer other than OK, Yes or No, such as closing the box,
        // maps to ANSWER_CANCEL.
        QMessageBox::StandardButtons b = QMessageBox::Ok;
        if (buttons == BOX_YES_NO) b = QMessageBox::Yes | QMessageBox::No;
        if (buttons == BOX_OK_CANCEL) b = QMessageBox::Ok | QMessageBox::Cancel;
        msg_box_next_detail(q(detail));
        switch (msg_box(page_, q(text), q(caption), b)) {
        case QMessageBox::Ok:
            return ANSWER_OK;
        case QMessageBox::Yes:
            return ANSWER_YES;
        case QMessageBox::No:
            return ANSWER_NO;
        default:
            return ANSWER_CANCEL;
        }
    }
    void sendLogin(device* d, int code, const std::vector<MaintainArg>& args,
                   CommandDone done) override {
        // At most two arguments; the texts live until the request is built.
        std::vector<cmdarg> a;
        // Each argument becomes a text or a numeric cmdarg, depending on is_text.
        for (const MaintainArg& m : args) a.push_back(m.is_text ? cmdarg(m.text) : cmdarg(m.num));
        // command_watch wraps `done` into the context, and onCommandWatchReply receives it with
        // each reply.
        void* watch = command_watch(d, std::move(done));
        // Zero, one or two arguments are passed. Entries after the second are not included in the
        // request.
        if (a.empty())
            dev_send_login(d, code, onCommandWatchReply, watch);
        else if (a.size() == 1)
            dev_send_login(d, code, onCommandWatchReply, watch, {a[0]});
        else
            dev_send_login(d, code, onCommandWatchReply, watch, {a[0], a[1]});
    }
    void waitUntil(const std::function<bool()>& finished) override {
        // Each reply and time-out is an event of this loop, and the user's clicks go on.
        while (!finished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

  private:
    TFrameMaintain* page_;
};

} // namespace

// The file service is created before any widget, since storeFields at the end of the constructor
// hands it the file names.
TFrameMaintain::TFrameMaintain(QWidget* parent)
    : QWidget(parent), service_(std::make_unique<FileService>()) {
    setObjectName(QStringLiteral("FrameMaintain"));
    const settings& st = *g_settings;

    // Left column: login and error handling.
    GroupBoxLogin = new QGroupBox(QStringLiteral("登陆"), this);
    GroupBoxLogin->setObjectName(QStringLiteral("GroupBoxLogin"));
    LabeledEditUser =
        field(GroupBoxLogin, "LabeledEditUser", QStringLiteral("只有root用户才有权限管理设备"));
    LabeledEditPassword = field(GroupBoxLogin, "LabeledEditPassword", QStringLiteral("口令"));
    LabeledEditPassword->setEchoMode(QLineEdit::Password);
    auto* login = new QGridLayout(GroupBoxLogin);
    login->addWidget(label(GroupBoxLogin, QStringLiteral("用户名"), LabeledEditUser), 0, 0);
    login->addWidget(LabeledEditUser, 0, 1);
    login->addWidget(label(GroupBoxLogin, QStringLiteral("口令"), LabeledEditPassword), 1, 0);
    login->addWidget(LabeledEditPassword, 1, 1);

    GroupBoxError = new QGroupBox(QStringLiteral("错误处理"), this);
    GroupBoxError->setObjectName(QStringLiteral("GroupBoxError"));
    CheckBoxConfirm = check(GroupBoxError, "CheckBoxConfirm", QStringLiteral("关键操作需要确认"),
                            QStringLiteral("在进行导致设备重新启动的操作前，要求确认操作"));
    CheckBoxCheckValid =
        check(GroupBoxError, "CheckBoxCheckValid", QStringLiteral("检查文件有效性"),
              QStringLiteral("软件升级时，检查文件有效性，以避免误操作"));
    CheckBoxAutoClose =
        check(GroupBoxError, "CheckBoxAutoClose", QStringLiteral("传输成功后关闭窗口"),
              QStringLiteral("对于成功的文件传输，立即自动关闭传输窗口"));
    auto* errors = new QVBoxLayout(GroupBoxError);
    errors->addWidget(CheckBoxConfirm);
    errors->addWidget(CheckBoxCheckValid);
    errors->addWidget(CheckBoxAutoClose);

    // Right column: each field with its chooser and its action button on the right.
    GroupBoxDial = new QGroupBox(QStringLiteral("拨号配置"), this);
    GroupBoxDial->setObjectName(QStringLiteral("GroupBoxDial"));
    LabeledEditPhone = field(GroupBoxDial, "LabeledEditPhone");
    LabeledEditDPort = field(GroupBoxDial, "LabeledEditDPort");
    LabeledEditDPort->setText(QStringLiteral("2"));
    ButtonDial = form_button(GroupBoxDial, "ButtonDial", QStringLiteral("修改"));
    auto* dial = new QGridLayout(GroupBoxDial);
    dial->addWidget(label(GroupBoxDial, QStringLiteral("拨出号码"), LabeledEditPhone), 0, 0);
    dial->addWidget(LabeledEditPhone, 0, 1);
    dial->addWidget(label(GroupBoxDial, QStringLiteral("端口号"), LabeledEditDPort), 1, 0);
    dial->addWidget(LabeledEditDPort, 1, 1);
    dial->addWidget(ButtonDial, 1, 3);
    // The dial group is hidden, but ButtonDial is still wired with MT_DIAL below.
    GroupBoxDial->hide();

    GroupBoxConfig = new QGroupBox(QStringLiteral("参数配置"), this);
    GroupBoxConfig->setObjectName(QStringLiteral("GroupBoxConfig"));
    ButtonModify = form_button(GroupBoxConfig, "ButtonModify", QStringLiteral("修改"),
                               QStringLiteral("读取、修改、写入设备的参数配置"));
    LabeledEditData = field(GroupBoxConfig, "LabeledEditData");
    SpeedButton2 = chooser(GroupBoxConfig, "SpeedButton2");
    ButtonDownData = form_button(
        GroupBoxConfig, "ButtonDownData", QStringLiteral("下载"),
        QStringLiteral("把参数文件下载给设备|"
                       "把左边文本框指定的设备参数文件下载到设备中，下载前可以显示并修改"));
    LabeledEditUpdir = field(GroupBoxConfig, "LabeledEditUpdir");
    SpeedButton3 = chooser(GroupBoxConfig, "SpeedButton3");
    ButtonUpData = form_button(GroupBoxConfig, "ButtonUpData", QStringLiteral("备份"),
                               QStringLiteral("把设备的参数备份到左边文本框指定的目录中"));
    auto* config = new QGridLayout(GroupBoxConfig);
    config->addWidget(ButtonModify, 0, 3);
    config->addWidget(label(GroupBoxConfig, QStringLiteral("下载文件名"), LabeledEditData), 1, 0);
    config->addWidget(LabeledEditData, 1, 1);
    config->addWidget(SpeedButton2, 1, 2);
    config->addWidget(ButtonDownData, 1, 3);
    config->addWidget(label(GroupBoxConfig, QStringLiteral("文件备份目录"), LabeledEditUpdir), 2,
                      0);
    config->addWidget(LabeledEditUpdir, 2, 1);
    config->addWidget(SpeedButton3, 2, 2);
    config->addWidget(ButtonUpData, 2, 3);
    config->setColumnStretch(1, 1);

    GroupBoxCode = new QGroupBox(QStringLiteral("软件版本"), this);
    GroupBoxCode->setObjectName(QStringLiteral("GroupBoxCode"));
    LabeledEditFirmware = field(GroupBoxCode, "LabeledEditFirmware");
    SpeedButton1 = chooser(GroupBoxCode, "SpeedButton1");
    ButtonDownCode =
        form_button(GroupBoxCode, "ButtonDownCode", QStringLiteral("升级"),
                    QStringLiteral("软件版本更新|软件版本更新，文件名由左边文本框指定"));
    auto* code = new QGridLayout(GroupBoxCode);
    code->addWidget(label(GroupBoxCode, QStringLiteral("下载文件名"), LabeledEditFirmware), 0, 0);
    code->addWidget(LabeledEditFirmware, 0, 1);
    code->addWidget(SpeedButton1, 0, 2);
    code->addWidget(ButtonDownCode, 0, 3);
    code->setColumnStretch(1, 1);

    GroupBoxOper = new QGroupBox(QStringLiteral("操作"), this);
    GroupBoxOper->setObjectName(QStringLiteral("GroupBoxOper"));
    StaticTextTime = new QLabel(GroupBoxOper);
    StaticTextTime->setObjectName(QStringLiteral("StaticTextTime"));
    ButtonTime = form_button(GroupBoxOper, "ButtonTime", QStringLiteral("同步时间"),
                             QStringLiteral("把本机的时间传递给设备"));
    ButtonReboot = form_button(GroupBoxOper, "ButtonReboot", QStringLiteral("重启动"),
                               QStringLiteral("重新热启动设备"));
    auto* oper = new QHBoxLayout(GroupBoxOper);
    oper->addWidget(label(GroupBoxOper, QStringLiteral("当前时间")));
    oper->addWidget(StaticTextTime, 1);
    oper->addWidget(ButtonTime);
    oper->addWidget(ButtonReboot);

    GroupBoxService = new QGroupBox(
        QStringLiteral("文件传输服务 (仅为从Vantor上发起的上下载操作提供服务)"), this);
    GroupBoxService->setObjectName(QStringLiteral("GroupBoxService"));
    LabeledEditPort = field(GroupBoxService, "LabeledEditPort");
    // Shows the service's address once showServiceState runs. The text is selectable so it can be
    // copied.
    StaticText1 = new QLabel(QStringLiteral("  "), GroupBoxService);
    StaticText1->setObjectName(QStringLiteral("StaticText1"));
    StaticText1->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ButtonService = form_button(GroupBoxService, "ButtonService", QStringLiteral("启动/停止"),
                                QStringLiteral("启动/停止服务"));
    auto* service = new QHBoxLayout(GroupBoxService);
    service->addWidget(label(GroupBoxService, QStringLiteral("端口号"), LabeledEditPort));
    service->addWidget(LabeledEditPort);
    service->addWidget(label(GroupBoxService, QStringLiteral("本服务器地址")));
    service->addWidget(StaticText1, 1);
    CheckBoxServeAny = check(GroupBoxService, "CheckBoxServeAny", QStringLiteral("为任何地址服务"),
                             QStringLiteral("不只为设备树中的设备提供文件传输服务"));
    service->addWidget(CheckBoxServeAny);
    service->addWidget(ButtonService);

    auto* left = new QVBoxLayout;
    left->addWidget(GroupBoxLogin);
    left->addWidget(GroupBoxError);
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(GroupBoxDial);
    right->addWidget(GroupBoxConfig);
    right->addWidget(GroupBoxCode);
    right->addWidget(GroupBoxOper);
    right->addStretch(1);
    auto* columns = new QHBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right, 1);
    auto* page = new QVBoxLayout(this);
    page->addLayout(columns, 1);
    page->addWidget(GroupBoxService);

    // The dialogs are built once and reused. Their starting folder is set from the field at each
    // use.
    OpenDialogData = open_box(
        this, "OpenDialogData", QStringLiteral("选择参数文件"),
        {QStringLiteral("Vantor configuration file (*.cfg)"), QStringLiteral("all files (*)")},
        QStringLiteral("cfg"));
    OpenDialogCode =
        open_box(this, "OpenDialogCode", QStringLiteral("选择软件文件"),
                 {QStringLiteral("Vantor firmware file (*.bin)"), QStringLiteral("all files (*)")},
                 QStringLiteral("bin"));
    DirDialog = new QFileDialog(this, QStringLiteral("文件备份目录"));
    DirDialog->setObjectName(QStringLiteral("DirDialog"));
    DirDialog->setFileMode(QFileDialog::Directory);
    DirDialog->setOption(QFileDialog::ShowDirsOnly, true);

    // Filled before the change handlers are connected: filling stores nothing.
    LabeledEditUser->setText(q(st.username));
    LabeledEditPassword->setText(q(st.password));
    CheckBoxConfirm->setChecked(st.needconfirm);
    CheckBoxCheckValid->setChecked(true); // on at every start, never stored
    // The setting follows the box at once, because the box is not read back from the settings.
    g_settings->checkfile = true;
    CheckBoxAutoClose->setChecked(st.autoclose);
    CheckBoxServeAny->setChecked(st.serveany);
    LabeledEditData->setText(q(st.datafile));
    LabeledEditUpdir->setText(q(st.datadir));
    LabeledEditFirmware->setText(q(st.codefile));
    LabeledEditPort->setText(QString::number(st.serverport));

    // textChanged also fires for setText, so a file picked through a chooser is stored just like
    // typed text.
    for (QLineEdit* e : {LabeledEditUser, LabeledEditPassword, LabeledEditData, LabeledEditUpdir,
                         LabeledEditFirmware})
        connect(e, &QLineEdit::textChanged, this, &TFrameMaintain::storeFields);
    for (QCheckBox* c : {CheckBoxConfirm, CheckBoxCheckValid, CheckBoxAutoClose, CheckBoxServeAny})
        connect(c, &QCheckBox::toggled, this, &TFrameMaintain::storeFields);
    // textEdited fires only for typing, so the setText in portEditFinished does not call this
    // handler again.
    connect(LabeledEditPort, &QLineEdit::textEdited, this, &TFrameMaintain::LabeledEditPortChange);
    connect(LabeledEditPort, &QLineEdit::editingFinished, this, &TFrameMaintain::portEditFinished);

    // Each action button stores its tag as a "tag" property and passes it to onMaintainButton when
    // clicked.
    const std::pair<QPushButton*, int> tags[] = {
        {ButtonModify, MT_MODIFY},  {ButtonDownData, MT_DOWN_DATA}, {ButtonDownCode, MT_DOWN_CODE},
        {ButtonUpData, MT_UP_DATA}, {ButtonTime, MT_TIME},          {ButtonReboot, MT_REBOOT},
        {ButtonDial, MT_DIAL}};
    for (const auto& [button, tag] : tags) {
        button->setProperty("tag", tag);
        // The tag is captured by value, because the structured binding itself cannot be captured.
        connect(button, &QPushButton::clicked, this, [this, tag = tag] { onMaintainButton(tag); });
    }
    connect(SpeedButton1, &QToolButton::clicked, this, &TFrameMaintain::SpeedButton1Click);
    connect(SpeedButton2, &QToolButton::clicked, this, &TFrameMaintain::SpeedButton2Click);
    connect(SpeedButton3, &QToolButton::clicked, this, &TFrameMaintain::SpeedButton3Click);
    // Checkable so the button can show the running state, which showServiceState sets after each
    // start or stop.
    ButtonService->setCheckable(true);
    connect(ButtonService, &QPushButton::clicked, this, &TFrameMaintain::ButtonServiceClick);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TFrameMaintain::Timer1Timer);
    // Called once right away so the clock shows without waiting for the first second to pass.
    Timer1->start();
    Timer1Timer();
    // Pushes the loaded values to the settings and gives the service its file names and address
    // filter.
    storeFields();
}

TFrameMaintain::~TFrameMaintain() {
    // Stops the service before service_ is destroyed with the page.
    stopService();
}

void TFrameMaintain::storeFields() {
    // Without settings, nothing is stored and the service is not updated.
    if (!g_settings) return;
    settings& st = *g_settings;
    st.username = s(LabeledEditUser->text());
    st.password = s(LabeledEditPassword->text());
    st.needconfirm = CheckBoxConfirm->isChecked();
    st.checkfile = CheckBoxCheckValid->isChecked();
    st.autoclose = CheckBoxAutoClose->isChecked();
    st.serveany = CheckBoxServeAny->isChecked();
    st.datafile = s(LabeledEditData->text());
    st.datadir = s(LabeledEditUpdir->text());
    st.codefile = s(LabeledEditFirmware->text());
    // The service gets the firmware file, configuration file and backup folder as they now stand.
    service_->set_fields({st.codefile, st.datafile, st.datadir});
    refreshServiceAccess();
}

void TFrameMaintain::refreshServiceAccess() {
    // With 为任何地址服务 ticked, no address filter is passed.
    if (g_settings && g_settings->serveany) {
        service_->set_allowed(nullptr);
        return;
    }
    // A copy of the tree's addresses: the service asks from its own thread.
    std::vector<std::uint32_t> known;
    for (int i = 0; i < dev_count(); ++i) {
        // Devices without an address (ip 0) are left out.
        if (const device* d = dev_at(i); d && d->dev.ip) known.push_back(d->dev.ip);
    }
    // Sorted for the binary_search in the filter. Duplicate addresses do no harm.
    std::sort(known.begin(), known.end());
    // The filter owns the moved vector, so later changes to the tree do not touch it until the
    // next refresh.
    service_->set_allowed([known = std::move(known)](std::uint32_t ip) {
        return std::binary_search(known.begin(), known.end(), ip);
    });
}

void TFrameMaintain::LabeledEditPortChange() {
    // Half-typed text waits for the end of the edit (portEditFinished reports it).
    const StrictInt port = strict_int_in(s(LabeledEditPort->text()), 1, 65535);
    // Only numbers from 1 to 65535 are stored. Text such as "0" or "70000" leaves the setting at
    // its last value.
    if (port.ok && g_settings) g_settings->serverport = port.value;
}

void TFrameMaintain::portEditFinished() {
    const StrictInt port = strict_int_in(s(LabeledEditPort->text()), 1, 65535);
    // When editing ends on invalid text, the field goes back to the stored port and the reason is
    // shown.
    if (port.ok || !g_settings) return;
    LabeledEditPort->setText(QString::number(g_settings->serverport));
    msg_box(this, q(port.error), QStringLiteral("错误"));
}

MaintainFields TFrameMaintain::fields() const {
    MaintainFields f;
    f.datafile = s(LabeledEditData->text());
    f.codefile = s(LabeledEditFirmware->text());
    f.backupdir = s(LabeledEditUpdir->text());
    f.phone = s(LabeledEditPhone->text());
    f.dport = s(LabeledEditDPort->text());
    f.needconfirm = CheckBoxConfirm->isChecked();
    // Configuration edits and transfers work through temp.cfg in the console's home directory.
    f.workfile = home_file("temp.cfg");
    return f;
}

void TFrameMaintain::onMaintainButton(int tag) {
    PageEnv env(this);
    const MaintainFields f = fields();
    // The count is 0 when the page has no tree.
    const int count = tree ? tree->countSelectedDevices() : 0;
    ::onMaintainButton(env, tag, f, count, [this](const std::function<void(device*)>& visit) {
        return tree->forEachSelectedDevice([&visit](device* d, void*) { visit(d); }, this);
    });
}

void TFrameMaintain::SpeedButton2Click() {
    // The dialog opens in the folder of the file currently named in the field.
    OpenDialogData->setDirectory(QFileInfo(LabeledEditData->text()).absolutePath());
    if (run_dialog(OpenDialogData) != QDialog::Accepted) return;
    const QStringList files = OpenDialogData->selectedFiles();
    // The path is stored with native separators.
    if (!files.isEmpty()) LabeledEditData->setText(QDir::toNativeSeparators(files.front()));
}

void TFrameMaintain::SpeedButton1Click() {
    OpenDialogCode->setDirectory(QFileInfo(LabeledEditFirmware->text()).absolutePath());
    if (run_dialog(OpenDialogCode) != QDialog::Accepted) return;
    const QStringList files = OpenDialogCode->selectedFiles();
    if (!files.isEmpty()) LabeledEditFirmware->setText(QDir::toNativeSeparators(files.front()));
}

void TFrameMaintain::SpeedButton3Click() {
    DirDialog->setDirectory(LabeledEditUpdir->text());
    if (run_dialog(DirDialog) != QDialog::Accepted) return;
    const QStringList dirs = DirDialog->selectedFiles();
    if (dirs.isEmpty()) return;
    // cleanPath removes redundant separators and dots before the folder is checked.
    const QString dir = QDir::cleanPath(dirs.front());
    // A folder that does not exist is created only after the user answers Yes.
    if (!QFileInfo(dir).isDir()) {
        if (msg_box(this, QStringLiteral("目录\"%1\"不存在，是否创建？").arg(dir),
                    QStringLiteral("询问"), QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return;
        if (!QDir().mkpath(dir)) {
            msg_box(this, QStringLiteral("无法创建目录\"%1\"").arg(dir), QStringLiteral("错误"));
            return;
        }
    }
    LabeledEditUpdir->setText(QDir::toNativeSeparators(dir));
}

void TFrameMaintain::Timer1Timer() {
    // Updates the clock label once a second.
    StaticTextTime->setText(QString::fromStdString(time_text(std::time(nullptr))));
    // Devices come and go in the tree while the service runs.
    if (service_->running()) refreshServiceAccess();
}

void TFrameMaintain::ButtonServiceClick() {
    if (service_->running()) {
        stopService();
        return;
    }
    // The field may hold a text that was refused; the setting holds the last number.
    const int port = g_settings ? g_settings->serverport : FILESERV_DEFAULT_PORT;
    // Stored first so the service starts with the current files and address filter.
    storeFields();
    // Converts MiB to bytes: 64 << 20 is 67108864.
    service_->set_upload_max(
        static_cast<std::uint64_t>(g_settings ? g_settings->uploadmax : FILESERV_UPLOAD_MAX_MIB)
        << 20);
    const FileService::StartResult r = service_->start(port);
    // The state is shown whether or not the start succeeded, which raises the checked button again
    // after a failure.
    showServiceState();
    if (!r.ok) msg_box(this, q(r.error), QStringLiteral("错误"));
}

void TFrameMaintain::stopService() {
    // Does nothing when the service is not running, so the destructor can always call it.
    if (!service_->running()) return;
    service_->stop();
    showServiceState();
}

void TFrameMaintain::showServiceState() {
    // The button stays down while the service runs; a click that failed to start it leaves
    // it up.
    ButtonService->setChecked(service_->running());
    StaticText1->setText(q(service_->address_text()));
}
