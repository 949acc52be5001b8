/*
 * Runs a TCP file server whose accepting loop runs on a thread of its own. start opens the
 * listener and launches accept_loop. On each turn the loop reaps finished connections, cuts
 * overdue ones, holds off at the connection bound, refuses peers the allowed predicate rejects,
 * and gives each accepted socket a thread running a TTask. A TTask reads one request byte,
 * resolves it against the fields read at that moment, then sends that file or receives into a
 * temporary file beside the target. The connections live in conns_ under conns_lock_. Each Conn's
 * aborted and done flags are shared by its serving thread, the acceptor and stop.
 */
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

// Both the catch paths and the normal path reach the "leaved" line and the close, so a throwing
// transfer still releases its connection.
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
    // Cases 1 and 2 send a file to the device and cases 3 and 4 receive one. The -1 case covers
    // both a missing byte and an unknown one.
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
    // A result of zero or less covers a closed peer, a time-out and an error alike.
    if (stream_.read(request, 1, err) <= 0) return -1;
    // Exact bytes: 'C' is no request.
    const FileServiceFields f = fields_ ? fields_() : FileServiceFields{};
    // No backup directory is no place for uploads (not the current directory either).
    auto backup = [&](const char* ext) {
        return f.dir.empty() ? std::string()
                             : (std::filesystem::path(f.dir) / (peer_ + ext)).string();
    };
    // Matching is case-sensitive, so only the four lowercase letters resolve.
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
    // An empty name can only come from an unset field, so it gets its own message.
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
    // Failures after the file was opened return 0. Only an unopenable file gives -1, and serve
    // ignores both values.
    if (!r.complete) {
        log_msg(LOG_INFO, "发送文件出错.");
        return 0;
    }
    // Sent is not received: only the peer closing after the last byte says it has them all.
    TcpError err;
    if (!stream_.end_send(TCP_TIMEOUT_MS, err)) {
        log_msg(LOG_ERROR, "发送文件出错: %s", err.text().c_str());
        return 0;
    }
    log_msg(LOG_INFO, "发送文件成功");
    return 0;
}

int TTask::uploadf() {
    if (file_.empty()) {
        log_msg(LOG_ERROR, "no backup directory: choose a backup directory for uploads");
        return -1;
    }
    // The name comes from the peer's address: a link planted under it is replaced, not followed.
    const std::filesystem::path target(file_);
    const std::filesystem::path tmp = file_temp_beside_entry(target);
    // An empty temporary name cannot be created: receiveFile says so with the target's name.
    const CopyResult r = receiveFile(stream_, tmp, file_, upload_max_);
    // A negative status means the temporary file could not be made. Whatever was created is
    // removed.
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
    // In every failed case the temporary file is removed, and the old target stays untouched.
    if (r.file_short || r.too_large || !closed_normally) {
        std::filesystem::remove(tmp);
        if (r.too_large) {
            log_msg(LOG_ERROR, "%s: upload larger than %llu bytes, not kept", peer_.c_str(),
                    static_cast<unsigned long long>(upload_max_));
        } else if (r.file_short) {
            log_msg(LOG_INFO, "写文件出错");
        } else {
            log_msg(LOG_ERROR, "接收文件出错: %s", read_error.c_str());
        }
        return 0;
    }
    // The target changes only at this point, after a complete and normally closed upload.
    if (!file_replace_entry(tmp, target)) {
        log_msg(LOG_ERROR, "创建文件出错: %s", file_.c_str());
        return 0;
    }
    log_msg(LOG_INFO, "上传文件成功");
    return 0;
}

// ---- FileService ----

FileService::FileService() : addresses_(local_ipv4_addresses) {}

// The serving threads capture this, so they must be joined before the members go.
FileService::~FileService() {
    stop();
}

FileService::StartResult FileService::start(int port) {
    // Restarting first joins every thread of the previous run and closes its listener.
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
    // The port is taken from the listener, so a request for port 0 reports the port the system
    // picked.
    port_ = listener_.port();
    // These flags are reset before the acceptor starts, so it never sees the stopping_ left by an
    // earlier stop.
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
    // The acceptor is joined first, so no Conn is added while the open ones are being ended.
    if (acceptor_.joinable()) acceptor_.join();
    listener_.close();
    {
        std::lock_guard<std::mutex> g(conns_lock_);
        for (Conn& c : conns_) {
            c.aborted = true;
            // Shutting the socket down wakes a thread blocked on it. The flag makes uploadf
            // discard what it received.
            c.socket->shutdown();
        }
    }
    // reap(true) takes every Conn, done or not, and joins its thread.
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

void FileService::set_allowed(std::function<bool(std::uint32_t)> allowed) {
    std::lock_guard<std::mutex> g(fields_lock_);
    allowed_ = std::move(allowed);
}

bool FileService::allowed(std::uint32_t ip) const {
    std::lock_guard<std::mutex> g(fields_lock_);
    // When no predicate is set, every address is served.
    return !allowed_ || allowed_(ip);
}

int FileService::active() const {
    std::lock_guard<std::mutex> g(conns_lock_);
    int n = 0;
    for (const Conn& c : conns_) n += !c.done;
    return n;
}

void FileService::accept_loop() {
    while (!stopping_) {
        reap(false);
        cut_overdue();
        // At the bound, the next connections wait in the listen queue.
        if (active() >= FILESERV_MAX_CONNECTIONS) {
            // The sleep is a tenth of a slice, so slots freed by reap are noticed quickly.
            std::this_thread::sleep_for(std::chrono::milliseconds(ACCEPT_SLICE_MS / 10));
            continue;
        }
        TcpError err;
        // The accept waits at most 100 ms, so stopping_ is checked at least that often.
        std::unique_ptr<TcpSocket> s = listener_.accept(ACCEPT_SLICE_MS, err);
        if (!s) {
            // Out of descriptors and the like: try again later rather than spin.
            if (err) std::this_thread::sleep_for(std::chrono::milliseconds(ACCEPT_SLICE_MS));
            continue;
        }
        // A refused socket is destroyed when continue leaves its scope.
        if (!allowed(s->peer_ip())) {
            log_msg(LOG_WARNING, "%s:%u refused: not a device of this console",
                    ip_to_text(s->peer_ip()).c_str(), static_cast<unsigned>(s->peer_port()));
            continue;
        }
        s->set_timeouts(timeout_ms_, timeout_ms_);
        std::lock_guard<std::mutex> g(conns_lock_);
        // std::list keeps each element at a fixed address, so the &c captured below survives later
        // insertions and reap's splices. The lock is held until c.thread is set, so reap never
        // takes a Conn without its thread.
        Conn& c = conns_.emplace_back();
        c.socket = std::move(s);
        c.started = std::chrono::steady_clock::now();
        // The limit is copied at accept time, so set_upload_max affects only later connections.
        const std::uint64_t upload_max = upload_max_;
        c.thread = std::thread([this, &c, upload_max] {
            TTask task(
                *c.socket, c.socket->peer_ip(), c.socket->peer_port(), [this] { return fields(); },
                &c.aborted);
            task.set_upload_max(upload_max);
            task.ClientExecute();
            // served_ counts every connection whose task returned, whatever its outcome.
            ++served_;
            // done is set last, so reap joins only a thread that has left the task.
            c.done = true;
        });
    }
}

// A connection past the deadline is ended as a stopping service ends it.
void FileService::cut_overdue() {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> g(conns_lock_);
    for (Conn& c : conns_) {
        // With the default deadline of 600000 ms, a transfer started 601 s ago is cut. The aborted
        // test keeps it from being logged again on later turns.
        if (!c.done && !c.aborted && now - c.started > std::chrono::milliseconds(deadline_ms_)) {
            log_msg(LOG_ERROR, "%s: transfer takes longer than %d s, ended",
                    ip_to_text(c.socket->peer_ip()).c_str(), deadline_ms_ / 1000);
            c.aborted = true;
            c.socket->shutdown();
        }
    }
}

void FileService::reap(bool all) {
    // The threads are joined after the lock is released, so active and cut_overdue never wait for
    // a thread to end.
    std::list<Conn> finished;
    {
        std::lock_guard<std::mutex> g(conns_lock_);
        for (auto it = conns_.begin(); it != conns_.end();) {
            auto next = std::next(it);
            // splice moves the node itself, which Conn needs because its thread and atomics cannot
            // be copied.
            if (all || it->done) finished.splice(finished.end(), conns_, it);
            it = next;
        }
    }
    // Each Conn's socket is destroyed with finished at the end of the call.
    for (Conn& c : finished) c.thread.join();
}
