#include "proc/transfer.h"

#include "app/log.h"
#include "app/settings.h"
#include "proc/dataconn.h"
#include "proc/dev.h"
#include "proc/devcmd.h"
#include "proc/packet.h"
#include "syswin/gbk.h"
#include "syswin/sys.h"
#include "syswin/textfile.h"
#include "syswin/uithread.h"
#include "syswin/vassert.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

const char* direction_word(bool download) {
    return download ? "写入" : "读取";
}

const char* kind_word(int kind) {
    switch (kind) {
    case FK_CONFIG:
        return "参数";
    case FK_PROGRAM:
        return "程序";
    case FK_LOG:
        return "日志";
    }
    return "?";
}

// Step 2 of each kind.
int select_code(int kind) {
    switch (kind) {
    case FK_PROGRAM:
        return CMD_FTP_CODE;
    case FK_LOG:
        return CMD_FTP_LOG;
    }
    return CMD_FTP_DATA;
}

class DeviceCommands final : public TransferCommands {
  public:
    void send(device* d, int code, bool login, long long arg, ucallback handler,
              void* context) override {
        if (arg < 0) {
            login ? dev_send_login(d, code, handler, context) : dev_send(d, code, handler, context);
        } else {
            login ? dev_send_login(d, code, handler, context, {arg})
                  : dev_send(d, code, handler, context, {arg});
        }
    }
    void cancel(device* d) override { dev_cancel(d, CHANNEL_CMD); }
};

} // namespace

TransferCommands& transfer_device_commands() {
    static DeviceCommands commands;
    return commands;
}

const char* button_caption(int mode) {
    switch (mode) {
    case BS_DONE:
        return "完成";
    case BS_FAILED:
        return "失败";
    }
    return "取消";
}

std::string describeTransfer(bool download, int kind, std::uint32_t ip,
                             const std::string* file_name) {
    std::string s = direction_word(download);
    s += kind_word(kind);
    if (file_name) s += "(" + *file_name + ")";
    s += ": ";
    s += ip_to_text(ip);
    return s;
}

FileTransfer::FileTransfer(TransferView& view, TransferCommands& cmds)
    : view_(view), cmds_(cmds), data_(std::make_unique<DataConnections>(*this)) {}

FileTransfer::~FileTransfer() {
    data_->close_listening();
    data_->finish(true);
}

void FileTransfer::prepareTransfer(device* d, bool to_device, int file_kind) {
    dev = d;
    download = to_device;
    kind = file_kind;
    if (g_settings) {
        passive = g_settings->passive;
        port = g_settings->fixedport;
        autoclose = g_settings->autoclose;
        needconfirm = g_settings->needconfirm;
        check_file = g_settings->checkfile;
    }
}

long long transfer_size_in_message(std::string_view text) {
    static constexpr std::string_view UNIT = " 字节";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') continue;
        std::size_t end = i;
        long long n = 0;
        bool fits = true;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
            if (n > (LLONG_MAX - 9) / 10) fits = false;
            if (fits) n = n * 10 + (text[end] - '0');
            ++end;
        }
        if (text.substr(end, UNIT.size()) == UNIT) return fits ? n : -1;
        i = end;
    }
    return -1;
}

int transfer_percent(std::uint64_t done, long long total) {
    if (total < 0) return -1;
    if (total == 0 || done >= static_cast<std::uint64_t>(total)) return 100;
    return static_cast<int>(done * 100 / static_cast<std::uint64_t>(total));
}

std::string FileTransfer::describeTransfer(bool with_file) const {
    return ::describeTransfer(download, kind, dev ? dev->dev.ip : 0,
                              with_file ? &fileName : nullptr);
}

void FileTransfer::setButtonMode(int mode) {
    button_ = mode;
    view_.set_button_mode(mode);
}

void FileTransfer::appendProgressLine(std::string_view gbk) {
    if (!gbk.empty() && gbk.front() == '\x01') {
        last_message_ = gbk_to_utf8(gbk_cut(gbk.substr(1), PROGRESS_LINE_MAX));
        view_.replace_last_line(last_message_);
    } else {
        last_message_ = gbk_to_utf8(gbk);
        view_.append_line(last_message_);
    }
}

void FileTransfer::fail(const std::string& why) {
    set_state(TS_FAILED);
    setButtonMode(BS_FAILED);
    view_.append_line("ERROR: " + why);
    log_msg(LOG_ERROR, "%s 失败(%s)", describeTransfer(true).c_str(), why.c_str());
}

void FileTransfer::send_step(int code, bool login, long long arg) {
    cmds_.send(dev, code, login, arg, &FileTransfer::onTransferReply, this);
}

void FileTransfer::onTransferReply(uresult result, void* context, const packet* reply) {
    static_cast<FileTransfer*>(context)->on_reply(result, reply);
}

void FileTransfer::on_reply(uresult result, const packet* reply) {
    const std::string text = reply ? pkt_get_text(reply, PKT_TAG_MESSAGE) : std::string();
    switch (result) {
    case UR_IN_PROGRESS:
        if (state() == TS_LOGIN) set_state(TS_PORT);
        appendProgressLine(text);
        if (state() == TS_TRANSFER && !progress_seen_) {
            progress_seen_ = true;
            if (!download) expected_size_ = transfer_size_in_message(last_message_);
        }
        return;
    case UR_OK:
        appendProgressLine(text);
        switch (state()) {
        case TS_PORT:
            if (passive) {
                // Any width the codec reads; what cannot be a TCP port counts as none.
                const std::int32_t p = reply ? pkt_get_int(reply, 6, 0) : 0;
                port = (p > 0 && p <= 65535) ? p : 0;
                if (port == 0) {
                    // The device's text when it gave one; a reason in any case.
                    fail(text.empty() ? "no data port in the reply to ftp_pasv"
                                      : gbk_to_utf8(text));
                    return;
                }
            }
            set_state(TS_SELECT);
            send_step(select_code(kind), false);
            return;
        case TS_SELECT:
            set_state(TS_TRANSFER);
            if (download) {
                send_step(CMD_FTP_DOWN, false, check_file ? 1 : 0);
            } else {
                send_step(CMD_FTP_UP, false);
            }
            // The step 3 command is out before the connection is made.
            if (passive && state() == TS_TRANSFER) start_passive_connect();
            return;
        case TS_TRANSFER:
            set_state(TS_DONE);
            setButtonMode(BS_DONE);
            log_msg(LOG_INFO, "%s 成功", describeTransfer(true).c_str());
            return;
        default:
            log_msg(LOG_WARNING, "receive packet after finished");
            return;
        }
    case UR_FAIL:
        fail(gbk_to_utf8(text));
        return;
    default:
        // A transfer that failed for a cause of its own ends its pending step with "canceled".
        if (state() != TS_FAILED) fail(result_name(result));
        return;
    }
}

void FileTransfer::start_passive_connect() {
    const std::uint32_t ip = dev ? dev->dev.ip : 0;
    log_msg(LOG_DEBUG, "connect to %s:%d, %d", ip_to_text(ip).c_str(), port,
            data_->client_open() ? 1 : 0);
    data_->connect_async(ip, port);
}

void FileTransfer::connect_failed(const std::string& why) {
    // Without an application object there is no UI thread to hand this to: the device's
    // replies decide the end.
    if (ui_is_ui_thread()) return;
    ui_post([this, alive = std::weak_ptr<int>(alive_), run = run_.load(), why] {
        if (alive.expired() || run != run_ || transfer_final(state())) return;
        // Nothing will carry the file: the transfer ends now, and the step the device still
        // holds open is cancelled, as the cancel button does.
        fail(why);
        if (dev) cmds_.cancel(dev);
    });
}

void FileTransfer::ButtonCancelClick() {
    const TransferState s = state();
    if (button_ == BS_CANCEL && s != TS_IDLE && !transfer_final(s) && dev) cmds_.cancel(dev);
    if (data_->copying()) closed_early_ = true;
    view_.close();
}

int FileTransfer::openListeningPort(int wanted) {
    return data_->open_listening(wanted);
}

void FileTransfer::set_connector(TcpConnector connector) {
    data_->set_connector(std::move(connector));
}

int FileTransfer::listeningPort() const {
    return data_->listening_port();
}

std::uint64_t FileTransfer::bytes_moved() const {
    return data_->bytes();
}

std::uint64_t FileTransfer::bytes_so_far() const {
    return data_->moving();
}

bool FileTransfer::data_thread_ran() const {
    return data_->ran();
}

// Why the file of a download cannot be sent (UTF-8), empty when it can: it must be a readable
// regular file, and a configuration must not be empty.
std::string FileTransfer::unsendable() const {
    if (fileName.empty()) return "文件名没配置";
    const int fd = open_regular_file(fileName);
    if (fd < 0) return "打开文件出错: " + fileName;
    struct stat st;
    const bool empty = fstat(fd, &st) == 0 && st.st_size == 0;
    ::close(fd);
    if (empty && kind == FK_CONFIG) return "empty configuration file: " + fileName;
    return {};
}

void FileTransfer::set_state(TransferState s) {
    state_.store(s);
    if (transfer_final(s)) data_->final_reply();
}

bool FileTransfer::transfer(const std::string& name) {
    VASSERT(dev, "proc/transfer"); // prepareTransfer first
    fileName = name;
    ++run_;
    set_state(TS_IDLE);
    last_message_.clear();
    progress_seen_ = false;
    expected_size_ = -1;
    if (download) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(fileName, ec);
        if (!ec) expected_size_ = static_cast<long long>(size);
    }
    data_->reset();
    receive_path_.clear();
    closed_early_ = false;

    // Nothing goes to the device when the file cannot be sent.
    const std::string unusable = download ? unsendable() : std::string();
    if (download && needconfirm && unusable.empty()) {
        const std::string text = "设备：" + gbk_to_utf8(deviceCaption(dev, 1)) + "\n\n" +
                                 "该操作将重启Vantor的所有服务，可能会影响业务。继续吗？";
        if (!view_.confirm(text, "警告")) return false;
    }

    view_.clear_text();
    setButtonMode(BS_CANCEL);
    view_.set_caption(describeTransfer(false));
    view_.append_line(describeTransfer(true));

    // An upload lands beside its target and replaces it only when the device reports success.
    if (!download && !fileName.empty()) receive_path_ = file_temp_beside(fileName);

    const bool login = kind != FK_LOG;
    set_state(login ? TS_LOGIN : TS_PORT);
    if (!unusable.empty()) {
        log_msg(LOG_ERROR, "%s", unusable.c_str());
        fail(unusable);
    } else if (passive) {
        send_step(CMD_FTP_PASV, login, port);
    } else {
        const int p = openListeningPort(port);
        if (p < 0) {
            fail(data_->listen_error());
        } else {
            port = p;
            send_step(CMD_FTP_PORT, login, p);
        }
    }

    view_.run_modal();

    log_msg(LOG_DEBUG, "ShowModal() return state=%d", static_cast<int>(state()));
    if (data_->listening()) {
        log_msg(LOG_DEBUG, "close1 listening port %d", data_->listening_port());
    }
    // Closes the listening socket. A transfer that did not succeed stops its data connections;
    // a successful one lets them finish what the device sent.
    // The user ending a transfer whose data connection is still open cuts it as well.
    data_->finish(state() != TS_DONE || closed_early_);
    bool ok = state() == TS_DONE;
    if (ok && !data_->overdue().empty()) {
        fail(data_->overdue());
        ok = false;
    }
    if (ok && !download && data_->file_short()) {
        // The device sent the whole file, but not all of it reached the disk.
        fail("写文件出错");
        ok = false;
    }
    if (ok && data_->completed() == 0) {
        // The device reports success, but no file went whole over a data connection of ours.
        const std::string broken = data_->broken();
        fail(!broken.empty() ? broken : download ? "no file sent" : "no file received");
        ok = false;
    }
    if (!receive_path_.empty()) {
        if (ok) {
            if (!file_replace_with(receive_path_, fileName)) {
                const std::string why = std::strerror(errno);
                log_msg(LOG_ERROR, "创建文件出错: %s (%s)", fileName.c_str(), why.c_str());
                ok = false;
            }
        } else {
            std::error_code ec;
            std::filesystem::remove(receive_path_, ec);
        }
        receive_path_.clear();
    }
    return ok;
}
