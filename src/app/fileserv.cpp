#include "app/fileserv.h"

#include "app/log.h"
#include "proc/dataconn.h"
#include "syswin/ifaddr.h"
#include "syswin/sys.h"
#include "syswin/textfile.h"

#include <chrono>
#include <filesystem>
#include <unistd.h>

namespace {

// How often the acceptor looks whether the service is stopping.
constexpr int ACCEPT_SLICE_MS = 100;

} // namespace

std::string fileserv_address_text(const std::vector<std::uint32_t>& addresses) {
    std::string text;
    for (std::uint32_t ip : addresses) {
        if (!text.empty()) text += '/';
        text += ip_to_text(ip);
    }
    return text;
}

// ---- TTask ----

TTask::TTask(TcpStream& stream, std::uint32_t peer_ip, int peer_port,
             std::function<FileServiceFields()> fields, const std::atomic<bool>* aborted)
    : stream_(stream), peer_ip_(peer_ip), peer_port_(peer_port), peer_(ip_to_text(peer_ip)),
      fields_(std::move(fields)), aborted_(aborted) {}

void TTask::ClientExecute() {
    log_msg(LOG_INFO, "%s:%u connected.", peer_.c_str(), static_cast<unsigned>(peer_port_));
    // A failure of one connection (the file system library throws) ends that connection only.
    try {
        serve();
    } catch (const std::exception& e) {
        log_msg(LOG_ERROR, "%s: %s", peer_.c_str(), e.what());
    } catch (...) {
        log_msg(LOG_ERROR, "%s: unknown error", peer_.c_str());
    }
    log_msg(LOG_INFO, "%s leaved.", peer_.c_str());
    stream_.close();
}

void TTask::serve() {
    switch (handshake()) {
    case 1:
    case 2:
        log_msg(LOG_INFO, "%s downloading \"%s\"", peer_.c_str(), file_.c_str());
        downloadf();
        break;
    case 3:
    case 4:
        log_msg(LOG_INFO, "%s uploading \"%s\"", peer_.c_str(), file_.c_str());
        uploadf();
        break;
    default:
        log_msg(LOG_ERROR, "%s handshake error", peer_.c_str());
        break;
    }
}

int TTask::handshake() {
    char request[2] = {0, 0};
    TcpError err;
    if (stream_.read(request, 1, err) <= 0) return -1;
    // Exact bytes: 'C' is no request.
    const FileServiceFields f = fields_ ? fields_() : FileServiceFields{};
    auto backup = [&](const char* ext) {
        return (std::filesystem::path(f.dir) / (peer_ + ext)).string();
    };
    switch (request[0]) {
    case 'c':
        file_ = f.firmware;
        return 1;
    case 'd':
        file_ = f.data;
        return 2;
    case 'x':
        file_ = backup(".bin");
        return 3;
    case 'u':
        file_ = backup(".cfg");
        return 4;
    default:
        return -1;
    }
}

int TTask::downloadf() {
    const int fd = open_regular_file(file_);
    if (fd < 0) {
        if (file_.empty()) {
            log_msg(LOG_ERROR, "下载文件名没配置");
        } else {
            log_msg(LOG_ERROR, " 打开文件出错: %s", file_.c_str());
        }
        return -1;
    }
    // A read error is not the end of the file: the device must not take a cut file as whole.
    const CopyResult r = copy_file_to_stream(fd, stream_);
    ::close(fd);
    log_msg(LOG_INFO, "%s", r.complete ? "发送文件成功" : "发送文件出错.");
    return 0;
}

int TTask::uploadf() {
    const std::filesystem::path target(file_);
    const std::filesystem::path tmp = file_temp_beside(target);
    // An empty temporary name cannot be created: receiveFile says so with the target's name.
    const CopyResult r = receiveFile(stream_, tmp, file_);
    if (r.status < 0) {
        if (!tmp.empty()) std::filesystem::remove(tmp);
        return -1;
    }
    std::string read_error = r.read_error;
    bool closed_normally = r.complete;
    // A shutdown by the stopping service also reads as a close: it is no complete file.
    if (aborted_ && aborted_->load()) {
        closed_normally = false;
        if (read_error.empty()) read_error = TcpError{TCP_WSAECANCELLED, "recv()"}.text();
    }
    if (r.file_short || !closed_normally) {
        std::filesystem::remove(tmp);
        if (r.file_short) {
            log_msg(LOG_INFO, "写文件出错");
        } else {
            log_msg(LOG_ERROR, "接收文件出错: %s", read_error.c_str());
        }
        return 0;
    }
    if (!file_replace_with(tmp, target)) {
        log_msg(LOG_ERROR, "创建文件出错: %s", file_.c_str());
        return 0;
    }
    log_msg(LOG_INFO, "上传文件成功");
    return 0;
}

// ---- FileService ----

FileService::FileService() : addresses_(local_ipv4_addresses) {}

FileService::~FileService() {
    stop();
}

FileService::StartResult FileService::start(int port) {
    stop();
    StartResult r;
    const std::string addresses =
        fileserv_address_text(addresses_ ? addresses_() : std::vector<std::uint32_t>{});
    if (addresses.empty()) {
        r.error = "gethostname() failed.";
        return r;
    }
    TcpError err;
    if (!listener_.open(port, err, listen_ip_)) {
        r.error = "cannot listen on port " + std::to_string(port) + ": " + err.text();
        return r;
    }
    addresses_text_ = addresses;
    port_ = listener_.port();
    stopping_ = false;
    served_ = 0;
    running_ = true;
    if (state_lines_) {
        log_msg(LOG_INFO, "File transfer service for vantor started on %s", address_text().c_str());
    }
    acceptor_ = std::thread(&FileService::accept_loop, this);
    r.ok = true;
    return r;
}

FileService::StartResult FileService::start(int port, const FileServiceFields& fields) {
    set_fields(fields);
    return start(port);
}

void FileService::stop() {
    if (!running_) return;
    stopping_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    listener_.close();
    {
        std::lock_guard<std::mutex> g(conns_lock_);
        for (Conn& c : conns_) {
            c.aborted = true;
            c.socket->shutdown();
        }
    }
    reap(true);
    running_ = false;
    if (state_lines_) log_msg(LOG_INFO, "File transfer service for vantor stopped");
}

std::string FileService::address_text() const {
    if (!running_) return "  ";
    return addresses_text_ + " : " + std::to_string(port_);
}

void FileService::set_fields(const FileServiceFields& fields) {
    std::lock_guard<std::mutex> g(fields_lock_);
    fields_ = fields;
}

FileServiceFields FileService::fields() const {
    std::lock_guard<std::mutex> g(fields_lock_);
    return fields_;
}

int FileService::active() const {
    std::lock_guard<std::mutex> g(conns_lock_);
    int n = 0;
    for (const Conn& c : conns_) n += !c.done;
    return n;
}

void FileService::accept_loop() {
    while (!stopping_) {
        TcpError err;
        std::unique_ptr<TcpSocket> s = listener_.accept(ACCEPT_SLICE_MS, err);
        reap(false);
        if (!s) {
            // Out of descriptors and the like: try again later rather than spin.
            if (err) std::this_thread::sleep_for(std::chrono::milliseconds(ACCEPT_SLICE_MS));
            continue;
        }
        s->set_timeouts(timeout_ms_, timeout_ms_);
        std::lock_guard<std::mutex> g(conns_lock_);
        Conn& c = conns_.emplace_back();
        c.socket = std::move(s);
        c.thread = std::thread([this, &c] {
            TTask task(
                *c.socket, c.socket->peer_ip(), c.socket->peer_port(), [this] { return fields(); },
                &c.aborted);
            task.ClientExecute();
            ++served_;
            c.done = true;
        });
    }
}

void FileService::reap(bool all) {
    std::list<Conn> finished;
    {
        std::lock_guard<std::mutex> g(conns_lock_);
        for (auto it = conns_.begin(); it != conns_.end();) {
            auto next = std::next(it);
            if (all || it->done) finished.splice(finished.end(), conns_, it);
            it = next;
        }
    }
    for (Conn& c : finished) c.thread.join();
}
