#include "proc/dataconn.h"

#include "app/log.h"
#include "proc/transfer.h"
#include "syswin/sys.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string error_text(int err) {
    return sock_error_name(sock_errno_to_code(err));
}

// A connected socket whose reads and writes wait at most DATA_TIMEOUT_MS.
class SocketStream final : public DataStream {
  public:
    explicit SocketStream(int fd) : fd_(fd) {
        timeval tv{DATA_TIMEOUT_MS / 1000, (DATA_TIMEOUT_MS % 1000) * 1000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    int read(void* buf, int n) override {
        for (;;) {
            const ssize_t got = ::recv(fd_, buf, static_cast<std::size_t>(n), 0);
            if (got >= 0) return static_cast<int>(got);
            if (errno != EINTR) return 0;
        }
    }
    int write(const void* buf, int n) override {
        int done = 0;
        while (done < n) {
            const ssize_t put = ::send(fd_, static_cast<const char*>(buf) + done,
                                       static_cast<std::size_t>(n - done), MSG_NOSIGNAL);
            if (put < 0) {
                if (errno == EINTR) continue;
                break;
            }
            done += static_cast<int>(put);
        }
        return done;
    }

  private:
    int fd_;
};

int next_port(int port) {
    return port + 1 > LISTEN_PORT_LAST ? LISTEN_PORT_FIRST : port + 1;
}

sockaddr_in any_address(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

int open_listener(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in a = any_address(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

CopyResult sendFile(DataStream& s, const std::string& name) {
    CopyResult r;
    // Only a regular file: a FIFO or a device could block or never end.
    int fd = name.empty() ? -1 : ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        if (name.empty()) {
            log_msg(LOG_ERROR, "文件名没配置");
        } else {
            log_msg(LOG_ERROR, " 打开文件出错: %s", name.c_str());
        }
        r.status = -1;
        return r;
    }
    char buf[DATA_BLOCK];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            r.complete = n == 0;
            break;
        }
        const int put = s.write(buf, static_cast<int>(n));
        r.bytes += static_cast<std::uint64_t>(put > 0 ? put : 0);
        if (put < n) break;
    }
    ::close(fd);
    return r;
}

CopyResult receiveFile(DataStream& s, const std::filesystem::path& path, const std::string& name) {
    CopyResult r;
    const int fd =
        path.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        log_msg(LOG_ERROR, "创建文件出错: %s", name.c_str());
        r.status = -1;
        return r;
    }
    char buf[DATA_BLOCK];
    for (;;) {
        const int n = s.read(buf, sizeof buf);
        if (n <= 0) {
            r.complete = true;
            break;
        }
        ssize_t put;
        do {
            put = ::write(fd, buf, static_cast<std::size_t>(n));
        } while (put < 0 && errno == EINTR);
        if (put > 0) r.bytes += static_cast<std::uint64_t>(put);
        if (put < n) break;
    }
    ::close(fd);
    return r;
}

namespace {

CopyResult copy_over(int fd, bool download, const std::string& name,
                     const std::filesystem::path& receive_path) {
    SocketStream stream(fd);
    return download ? sendFile(stream, name) : receiveFile(stream, receive_path, name);
}

} // namespace

CopyResult runDataConnection(int fd, bool download, const std::string& name,
                             const std::filesystem::path& receive_path) {
    const CopyResult r = copy_over(fd, download, name, receive_path);
    ::close(fd);
    return r;
}

DataConnections::DataConnections(FileTransfer& owner) : owner_(owner) {}

DataConnections::~DataConnections() {
    close_listening();
    abandon_ = true;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        for (int fd : live_) ::shutdown(fd, SHUT_RDWR);
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
}

int DataConnections::open_listening(int wanted) {
    if (listen_fd_ >= 0) {
        log_msg(LOG_DEBUG, "close listening port %d", listen_port_);
        close_listening();
    }
    listen_error_.clear();

    // The probe: is the wanted port free, and which one does the system pick for 0?
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        listen_error_ = "socket(): " + error_text(errno);
        log_msg(LOG_ERROR, "no socket for a listening port: %s", listen_error_.c_str());
        return -1;
    }
    const int one = 1;
    setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in want = any_address(wanted);
    int port = -1;
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (::bind(probe, reinterpret_cast<const sockaddr*>(&want), sizeof want) != 0) {
        log_msg(LOG_WARNING, "try to bind() failed");
        ::close(probe);
    } else if (getsockname(probe, reinterpret_cast<sockaddr*>(&bound), &len) != 0 ||
               len != sizeof bound) {
        log_msg(LOG_WARNING, "try to getsockname() failed");
        ::close(probe);
    } else if (::close(probe) != 0) {
        log_msg(LOG_WARNING, "try to closesocket() failed");
    } else {
        port = ntohs(bound.sin_port);
    }
    if (port < 0) port = next_port(listen_port_);

    // One full cycle of the range, and the first try that may lie outside it.
    for (int tries = 0; tries <= LISTEN_PORT_LAST - LISTEN_PORT_FIRST + 1; ++tries) {
        const int fd = open_listener(port);
        if (fd >= 0) {
            listen_fd_ = fd;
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
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
    }
}

void DataConnections::accept_loop() {
    while (!stop_accept_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (!track(fd)) {
            ::close(fd);
            continue;
        }
        ++running_;
        start(std::thread([this, fd] { serve(fd); }));
    }
}

void DataConnections::connect_async(std::uint32_t ip, int port) {
    ++running_;
    start(std::thread([this, ip, port] { connect_and_serve(ip, port); }));
}

void DataConnections::connect_and_serve(std::uint32_t ip, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int err = fd < 0 ? errno : 0;
    if (fd >= 0) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(ip);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            err = errno == EINPROGRESS ? ETIMEDOUT : errno;
            // Waits in short steps, so that the end of the transfer stops the wait.
            for (int waited = 0; err == ETIMEDOUT && waited < DATA_TIMEOUT_MS && !abandon_;
                 waited += 100) {
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                socklen_t len = sizeof err;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            }
        }
        if (err == 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        } else {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0 || !track(fd)) {
        if (fd >= 0) ::close(fd);
        if (!abandon_) {
            log_msg(LOG_ERROR, "connect to %s:%d failed: %s", ip_to_text(ip).c_str(), port,
                    error_text(err).c_str());
        }
        --running_;
        return;
    }
    client_open_ = true;
    serve(fd);
}

void DataConnections::serve(int fd) {
    ran_ = true;
    const CopyResult r = copy_over(fd, owner_.download, owner_.fileName, owner_.receive_path_);
    bytes_ += r.bytes;
    if (r.status == 0) ++completed_;
    untrack_and_close(fd);
    client_open_ = false;
    while (!transfer_final(owner_.state()) && !abandon_) sleep_ms(100);
    if (!abandon_ && owner_.autoclose) owner_.view_.close_from_worker();
    --running_;
}

void DataConnections::start(std::thread t) {
    std::lock_guard lock(mutex_);
    threads_.push_back(std::move(t));
}

bool DataConnections::track(int fd) {
    std::lock_guard lock(mutex_);
    if (abandon_) return false;
    live_.push_back(fd);
    return true;
}

void DataConnections::untrack_and_close(int fd) {
    std::lock_guard lock(mutex_);
    std::erase(live_, fd);
    ::close(fd);
}

void DataConnections::reset() {
    abandon_ = false;
    ran_ = false;
    completed_ = 0;
    bytes_ = 0;
}

void DataConnections::finish(bool abandon) {
    close_listening();
    if (abandon) {
        std::lock_guard lock(mutex_);
        abandon_ = true;
        for (int fd : live_) ::shutdown(fd, SHUT_RDWR);
    }
    while (running_ > 0) {
        owner_.view_.pump();
        sleep_ms(2);
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
}
