#include "proc/dataconn.h"

#include "app/log.h"
#include "proc/transfer.h"
#include "syswin/sys.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int next_port(int port) {
    return port + 1 > LISTEN_PORT_LAST ? LISTEN_PORT_FIRST : port + 1;
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The received blocks are read straight into a buffer that goes to the file in large
// writes: a write() per 1 KiB block costs about as much as the socket read itself, and each
// write() of a page-cache file has a fixed cost of its own. A write that puts fewer bytes than
// it was given is the short write that ends the copy.
class FileSink {
  public:
    explicit FileSink(int fd) : fd_(fd), buf_(new char[FILE_BUFFER]) {}
    // Where the next block is to be read, room for DATA_BLOCK bytes: the buffer is written
    // out first when it has less. Null once a write has fallen short.
    char* next_block() {
        if (FILE_BUFFER - used_ < static_cast<std::size_t>(DATA_BLOCK) && !flush()) return nullptr;
        return buf_.get() + used_;
    }
    // `n` bytes were read into the block next_block() gave.
    void filled(std::size_t n) { used_ += n; }
    // Writes out what is buffered. False when the file took fewer bytes.
    bool flush() {
        if (used_ == 0) return true;
        ssize_t put;
        do {
            put = ::write(fd_, buf_.get(), used_);
        } while (put < 0 && errno == EINTR);
        if (put > 0) written_ += static_cast<std::uint64_t>(put);
        const bool whole = put == static_cast<ssize_t>(used_);
        used_ = 0;
        return whole;
    }
    std::uint64_t written() const { return written_; }

  private:
    int fd_;
    std::unique_ptr<char[]> buf_;
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;
};

} // namespace

int open_regular_file(const std::string& name) {
    if (name.empty()) return -1;
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

CopyResult copy_file_to_stream(int fd, TcpStream& s) {
    CopyResult r;
    // One read() per socket block would double the system calls of the copy.
    const std::unique_ptr<char[]> buf(new char[FILE_BUFFER]);
    for (;;) {
        const ssize_t got = ::read(fd, buf.get(), FILE_BUFFER);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            r.complete = got == 0;
            return r;
        }
        for (std::size_t at = 0; at < static_cast<std::size_t>(got); at += DATA_BLOCK) {
            const std::size_t n =
                std::min(static_cast<std::size_t>(DATA_BLOCK), static_cast<std::size_t>(got) - at);
            TcpError err;
            const long put = s.write(buf.get() + at, n, err);
            if (put > 0) r.bytes += static_cast<std::uint64_t>(put);
            if (put < static_cast<long>(n)) return r;
        }
    }
}

CopyResult sendFile(TcpStream& s, const std::string& name) {
    const int fd = open_regular_file(name);
    if (fd < 0) {
        if (name.empty()) {
            log_msg(LOG_ERROR, "文件名没配置");
        } else {
            log_msg(LOG_ERROR, " 打开文件出错: %s", name.c_str());
        }
        CopyResult r;
        r.status = -1;
        return r;
    }
    const CopyResult r = copy_file_to_stream(fd, s);
    ::close(fd);
    return r;
}

CopyResult receiveFile(TcpStream& s, const std::filesystem::path& path, const std::string& name,
                       std::uint64_t max_bytes) {
    CopyResult r;
    const int fd =
        path.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        log_msg(LOG_ERROR, "创建文件出错: %s", name.c_str());
        r.status = -1;
        return r;
    }
    FileSink file(fd);
    bool whole = true;
    std::uint64_t got = 0;
    for (;;) {
        char* block = file.next_block();
        if (!block) {
            whole = false;
            break;
        }
        TcpError err;
        const long n = s.read(block, DATA_BLOCK, err);
        if (n <= 0) {
            r.complete = n == 0;
            if (n < 0) r.read_error = err.text();
            break;
        }
        got += static_cast<std::uint64_t>(n);
        if (max_bytes && got > max_bytes) {
            r.too_large = true;
            break;
        }
        file.filled(static_cast<std::size_t>(n));
    }
    // Whatever came is kept, also after a time-out; a last write that falls short is a short
    // write like any other.
    if (whole && !file.flush()) whole = false;
    if (!whole) {
        r.complete = false;
        r.file_short = true;
    }
    if (r.too_large) r.complete = false;
    r.bytes = file.written();
    // A file system that writes back late reports the failure here.
    if (::close(fd) != 0 && errno != EINTR) {
        r.complete = false;
        r.file_short = true;
    }
    return r;
}

CopyResult runDataConnection(TcpStream& s, bool download, const std::string& name,
                             const std::filesystem::path& receive_path) {
    const CopyResult r = download ? sendFile(s, name) : receiveFile(s, receive_path, name);
    s.close();
    return r;
}

DataConnections::DataConnections(FileTransfer& owner) : owner_(owner) {}

DataConnections::~DataConnections() {
    close_listening();
    abandon_ = true;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        cut_short();
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    join_watchdog();
}

// Cuts the copies short: their blocked reads and writes return at once. Under mutex_.
void DataConnections::cut_short() {
    for (TcpStream* s : live_) {
        if (auto* sock = dynamic_cast<TcpSocket*>(s)) {
            sock->shutdown();
        } else {
            s->close();
        }
    }
}

int DataConnections::open_listening(int wanted) {
    if (listener_.is_open()) {
        log_msg(LOG_DEBUG, "close listening port %d", listen_port_);
        close_listening();
    }
    listen_error_.clear();

    // The probe: is the wanted port free, and which one does the system pick for 0?
    const TcpProbe probe = tcp_probe_port(wanted);
    int port = -1;
    switch (probe.stage) {
    case TcpProbe::Ok:
        port = probe.port;
        break;
    case TcpProbe::NoSocket:
        listen_error_ = probe.err.text();
        log_msg(LOG_ERROR, "no socket for a listening port: %s", listen_error_.c_str());
        return -1;
    case TcpProbe::Bind:
        log_msg(LOG_WARNING, "try to bind() failed");
        break;
    case TcpProbe::SockName:
        log_msg(LOG_WARNING, "try to getsockname() failed");
        break;
    case TcpProbe::CloseSocket:
        log_msg(LOG_WARNING, "try to closesocket() failed");
        break;
    }
    if (port < 0) port = next_port(listen_port_);

    // One full cycle of the range, and the first try that may lie outside it.
    for (int tries = 0; tries <= LISTEN_PORT_LAST - LISTEN_PORT_FIRST + 1; ++tries) {
        TcpError err;
        if (listener_.open(port, err)) {
            listen_port_ = port;
            log_msg(LOG_DEBUG, "listen on port %d", port);
            stop_accept_ = false;
            acceptor_ = std::thread([this] { accept_loop(); });
            return port;
        }
        log_msg(LOG_WARNING, "port %d in use", port);
        port = next_port(port);
    }
    listen_error_ = "no free port in " + std::to_string(LISTEN_PORT_FIRST) + "-" +
                    std::to_string(LISTEN_PORT_LAST);
    log_msg(LOG_ERROR, "%s", listen_error_.c_str());
    return -1;
}

void DataConnections::close_listening() {
    if (acceptor_.joinable()) {
        stop_accept_ = true;
        acceptor_.join();
    }
    listener_.close();
}

void DataConnections::accept_loop() {
    while (!stop_accept_) {
        TcpError err;
        std::unique_ptr<TcpSocket> s = listener_.accept(100, err);
        if (!s) {
            if (err) sleep_ms(100); // not a busy loop on a broken listener
            continue;
        }
        adopt(std::move(s));
    }
}

void DataConnections::adopt(std::unique_ptr<TcpSocket> s) {
    // Whoever else reaches the port gets nothing and gives nothing; one connection carries
    // the file.
    const std::uint32_t device_ip = owner_.dev ? owner_.dev->dev.ip : 0;
    if (s->peer_ip() != device_ip) {
        log_msg(LOG_WARNING, "data connection from %s:%d refused: the transfer is with %s",
                ip_to_text(s->peer_ip()).c_str(), s->peer_port(), ip_to_text(device_ip).c_str());
        return;
    }
    if (accepted_++ > 0) {
        log_msg(LOG_WARNING, "second data connection from %s:%d refused",
                ip_to_text(s->peer_ip()).c_str(), s->peer_port());
        return;
    }
    TcpSocket* raw = s.release();
    if (!track(raw)) {
        delete raw;
        return;
    }
    ++running_;
    ++copies_;
    start(std::thread([this, raw] {
        std::unique_ptr<TcpSocket> owned(raw);
        serve(*owned);
    }));
}

void DataConnections::connect_async(std::uint32_t ip, int port) {
    ++running_;
    ++copies_;
    start(std::thread([this, ip, port] { connect_and_serve(ip, port); }));
}

void DataConnections::connect_and_serve(std::uint32_t ip, int port) {
    TcpError err;
    std::unique_ptr<TcpStream> s = connector_(ip, port, TCP_TIMEOUT_MS, err, &abandon_);
    if (!s || !track(s.get())) {
        if (!abandon_) {
            const std::string why = "connect to " + ip_to_text(ip) + ":" + std::to_string(port) +
                                    " failed: " + err.text();
            log_msg(LOG_ERROR, "%s", why.c_str());
            owner_.connect_failed(why);
        }
        --copies_;
        --running_;
        return;
    }
    client_open_ = true;
    serve(*s);
}

namespace {

// Counts the bytes that pass, so that a window can show how far a copy got while it runs.
class CountingStream : public TcpStream {
  public:
    CountingStream(TcpStream& s, std::atomic<std::uint64_t>& count) : s_(s), count_(count) {}
    long read(void* buf, std::size_t size, TcpError& err) override {
        return counted(s_.read(buf, size, err));
    }
    long write(const void* buf, std::size_t size, TcpError& err) override {
        return counted(s_.write(buf, size, err));
    }
    void close() override { s_.close(); }
    void shutdown() override { s_.shutdown(); }

  private:
    long counted(long n) {
        if (n > 0) count_ += static_cast<std::uint64_t>(n);
        return n;
    }
    TcpStream& s_;
    std::atomic<std::uint64_t>& count_;
};

} // namespace

void DataConnections::serve(TcpStream& stream) {
    ran_ = true;
    CountingStream s(stream, moving_);
    // Not runDataConnection: the stream closes under the lock that cut_short takes.
    const CopyResult r = owner_.download ? sendFile(s, owner_.fileName)
                                         : receiveFile(s, owner_.receive_path_, owner_.fileName);
    bytes_ += r.bytes;
    {
        std::lock_guard lock(mutex_);
        if (!overdue_.empty()) {
            // Cut for outlasting the final reply: what came is not known to be the file.
            broken_ = overdue_;
        } else if (r.status == 0 && r.complete) {
            ++completed_;
        } else if (r.status == 0 && !r.file_short) {
            // Cut off mid-file: whatever the device reports later, this file is not whole.
            broken_ = owner_.download ? "发送文件出错." : "接收文件出错: " + r.read_error;
        }
    }
    if (r.file_short) file_short_ = true;
    untrack_and_close(&stream);
    --copies_;
    client_open_ = false;
    while (!transfer_final(owner_.state()) && !abandon_) sleep_ms(100);
    if (!abandon_ && owner_.autoclose) owner_.view_.close_from_worker();
    --running_;
}

std::string DataConnections::broken() const {
    std::lock_guard lock(mutex_);
    return broken_;
}

void DataConnections::start(std::thread t) {
    std::lock_guard lock(mutex_);
    threads_.push_back(std::move(t));
}

void DataConnections::final_reply() {
    if (watchdog_.joinable()) return;
    watch_stop_ = false;
    // A connection may still be coming in (its accept not yet through): the watch lasts until
    // the deadline or until the transfer has finished with its connections.
    watchdog_ = std::thread([this] {
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(DATA_CLOSE_AFTER_FINAL_MS);
        while (!watch_stop_ && !abandon_ && std::chrono::steady_clock::now() < end) sleep_ms(10);
        std::lock_guard lock(mutex_);
        if (watch_stop_ || copies_ == 0 || abandon_) return;
        overdue_ = "data connection still open " +
                   std::to_string(DATA_CLOSE_AFTER_FINAL_MS / 1000) +
                   " s after the device's final reply";
        log_msg(LOG_ERROR, "%s: cut", overdue_.c_str());
        cut_short();
    });
}

std::string DataConnections::overdue() const {
    std::lock_guard lock(mutex_);
    return overdue_;
}

void DataConnections::join_watchdog() {
    watch_stop_ = true;
    if (watchdog_.joinable()) watchdog_.join();
}

bool DataConnections::track(TcpStream* s) {
    std::lock_guard lock(mutex_);
    if (abandon_ || !overdue_.empty()) return false;
    live_.push_back(s);
    return true;
}

void DataConnections::untrack_and_close(TcpStream* s) {
    std::lock_guard lock(mutex_);
    std::erase(live_, s);
    s->close();
}

void DataConnections::reset() {
    abandon_ = false;
    ran_ = false;
    completed_ = 0;
    join_watchdog();
    {
        std::lock_guard lock(mutex_);
        broken_.clear();
        overdue_.clear();
    }
    accepted_ = 0;
    file_short_ = false;
    bytes_ = 0;
    moving_ = 0;
}

void DataConnections::finish(bool abandon) {
    if (acceptor_.joinable()) {
        stop_accept_ = true;
        acceptor_.join();
    }
    // A device that connected just before its final reply is still served.
    while (!abandon && listener_.is_open()) {
        TcpError err;
        std::unique_ptr<TcpSocket> s = listener_.accept(0, err);
        if (!s) break;
        adopt(std::move(s));
    }
    close_listening();
    if (abandon) {
        std::lock_guard lock(mutex_);
        abandon_ = true;
        cut_short();
    }
    while (running_ > 0) {
        owner_.view_.pump();
        sleep_ms(2);
    }
    join_watchdog();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
}
