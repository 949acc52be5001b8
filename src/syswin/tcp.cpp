/*
 * Maps POSIX TCP sockets onto the caller-owned TcpError, turning each failing errno into the
 * socket layer's Windows Sockets codes through tcp_set_error. TcpListener::open binds and listens.
 * Its accept polls for a bounded time and wraps each new descriptor in a TcpSocket, whose
 * constructor applies the default read and write time-outs. tcp_connect connects non-blocking so
 * it can poll against a deadline and a cancel flag, then makes the socket blocking again before
 * handing it over. The Fd guard closes half-built descriptors on every early return until release
 * passes ownership on.
 */
#include "syswin/tcp.h"

#include "syswin/sys.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in make_address(std::uint32_t ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    // The port is cut to 16 bits, so 70000 would become 4464.
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

// 2500 ms gives tv_sec 2 and tv_usec 500000; 0 gives a zero timeval, which the socket options read
// as no limit.
timeval to_timeval(int ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

// A descriptor that is closed on scope exit unless released.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // Disarms the destructor so the success path keeps the descriptor open.
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

} // namespace

std::string TcpError::text() const {
    if (!code) return {};
    return op + ": " + sock_error_name(code);
}

void tcp_set_error(TcpError& err, const char* op, int errno_value) {
    err.op = op;
    // The socket layer's table reads a refusal as a reset (its UDP meaning); on a stream it is
    // a refused connection.
    err.code = errno_value == ECONNREFUSED ? TCP_WSAECONNREFUSED : sock_errno_to_code(errno_value);
    if (!err.code) err.code = -1; // unmapped: "unknown error", still an error
}

// ---- TcpSocket ----

TcpSocket::TcpSocket(int fd, std::uint32_t peer_ip, int peer_port)
    : fd_(fd), peer_ip_(peer_ip), peer_port_(peer_port) {
    set_timeouts(TCP_TIMEOUT_MS, TCP_TIMEOUT_MS);
}

TcpSocket::~TcpSocket() {
    close();
}

void TcpSocket::set_timeouts(int read_ms, int write_ms) {
    if (fd_ < 0) return;
    // These time-outs are what make a blocking recv or send fail with EAGAIN, which read and write
    // report as a time-out.
    timeval r = to_timeval(read_ms), w = to_timeval(write_ms);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &w, sizeof w);
}

long TcpSocket::read(void* buf, std::size_t size, TcpError& err) {
    if (fd_ < 0) {
        tcp_set_error(err, "recv()", EBADF);
        return -1;
    }
    for (;;) {
        ssize_t n = ::recv(fd_, buf, size, 0);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        // EAGAIN here means SO_RCVTIMEO ran out with no byte, so it is reported as ETIMEDOUT. An
        // interrupted call is retried with a fresh time-out.
        tcp_set_error(err, "recv()", errno == EAGAIN ? ETIMEDOUT : errno);
        return -1;
    }
}

long TcpSocket::write(const void* buf, std::size_t size, TcpError& err) {
    if (fd_ < 0) {
        tcp_set_error(err, "send()", EBADF);
        // Returns 0 rather than -1, because write reports the count of bytes written.
        return 0;
    }
    const char* p = static_cast<const char*>(buf);
    std::size_t done = 0;
    while (done < size) {
        // MSG_NOSIGNAL makes a peer that has gone away fail with EPIPE instead of raising SIGPIPE.
        ssize_t n = ::send(fd_, p + done, size - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Bytes already sent stay counted. For example, if 4096 of 10000 bytes go out before the
        // send time-out, the result is 4096 and err is set.
        tcp_set_error(err, "send()", n == 0 || errno == EAGAIN ? ETIMEDOUT : errno);
        break;
    }
    return static_cast<long>(done);
}

void TcpSocket::shutdown() {
    // Holding the lock that close takes keeps the descriptor from being closed, and its number
    // reused, between the check and the shutdown.
    std::lock_guard<std::mutex> g(life_);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool TcpSocket::end_send(int timeout_ms, TcpError& err) {
    if (fd_ < 0 || ::shutdown(fd_, SHUT_WR) != 0) {
        tcp_set_error(err, "shutdown()", fd_ < 0 ? EBADF : errno);
        return false;
    }
    // One deadline for the whole wait, so each wake-up shortens the time left rather than
    // restarting it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[1024];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        pollfd p{fd_, POLLIN, 0};
        // Once the deadline has passed, poll is not called and the zero result is taken as a
        // time-out.
        const int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            tcp_set_error(err, "recv()", ready == 0 ? ETIMEDOUT : errno);
            return false;
        }
        // Non-blocking, so a wake-up without data cannot stall for the read time-out. Received
        // bytes are dropped, and only a 0 (the peer's close) ends the loop successfully.
        const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            tcp_set_error(err, "recv()", errno);
            return false;
        }
    }
}

void TcpSocket::close() {
    std::lock_guard<std::mutex> g(life_);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// ---- TcpListener ----

TcpListener::~TcpListener() {
    close();
}

bool TcpListener::open(int port, TcpError& err, std::uint32_t ip, int backlog) {
    // Opening again first drops any earlier listening socket.
    close();
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.fd < 0) {
        tcp_set_error(err, "socket()", errno);
        return false;
    }
    // A restarted service must not wait for the last run's connections to time out; a port
    // that another socket listens on still fails.
    int one = 1;
    ::setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = make_address(ip, port);
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        tcp_set_error(err, "bind()", errno);
        return false;
    }
    if (::listen(s.fd, backlog) != 0) {
        tcp_set_error(err, "listen()", errno);
        return false;
    }
    // Reading the bound address back is how a request for port 0 learns the port the system chose.
    socklen_t len = sizeof a;
    if (::getsockname(s.fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        tcp_set_error(err, "getsockname()", errno);
        return false;
    }
    port_ = ntohs(a.sin_port);
    // fd_ is set only after every step succeeded, so a failed open leaves the listener closed.
    fd_ = s.release();
    return true;
}

std::unique_ptr<TcpSocket> TcpListener::accept(int timeout_ms, TcpError& err) {
    if (fd_ < 0) {
        tcp_set_error(err, "accept()", EBADF);
        return nullptr;
    }
    pollfd p{fd_, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        tcp_set_error(err, "poll()", errno);
        return nullptr;
    }
    // The wait ran out: null, and err is left as it was.
    if (r == 0) return nullptr;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
    if (fd < 0) {
        // The client gave up between poll and accept: nothing came in after all.
        if (errno == EAGAIN || errno == ECONNABORTED || errno == EINTR) return nullptr;
        tcp_set_error(err, "accept()", errno);
        return nullptr;
    }
    // The peer's address and port are stored in host order.
    return std::make_unique<TcpSocket>(fd, ntohl(a.sin_addr.s_addr), ntohs(a.sin_port));
}

void TcpListener::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // port() reads 0 once closed.
    port_ = 0;
}

// ---- connect ----

std::unique_ptr<TcpSocket> tcp_connect(std::uint32_t ip, int port, int timeout_ms, TcpError& err,
                                       const std::atomic<bool>* cancel) {
    // Non-blocking, so connect returns EINPROGRESS instead of waiting for the system's own
    // time-out.
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.fd < 0) {
        tcp_set_error(err, "socket()", errno);
        return nullptr;
    }
    sockaddr_in a = make_address(ip, port);
    // A connect can complete at once, in which case the wait and the SO_ERROR check are skipped.
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (errno != EINPROGRESS) {
            tcp_set_error(err, "connect()", errno);
            return nullptr;
        }
        // Wait in short slices so a cancel is seen soon.
        using clock = std::chrono::steady_clock;
        const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (cancel && cancel->load()) {
                err.op = "connect()";
                err.code = TCP_WSAECANCELLED;
                return nullptr;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now())
                    .count();
            if (left <= 0) {
                tcp_set_error(err, "connect()", ETIMEDOUT);
                return nullptr;
            }
            pollfd p{s.fd, POLLOUT, 0};
            // Slices of at most 100 ms: a 250 ms time-out polls for 100, 100, then 50 ms, and
            // checks cancel before each slice.
            int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
            // EINTR goes round again with the time left recomputed.
            if (r < 0 && errno != EINTR) {
                tcp_set_error(err, "poll()", errno);
                return nullptr;
            }
            if (r > 0) break;
        }
        // Writability only says the attempt finished; SO_ERROR holds its result, for example
        // ECONNREFUSED, which is stored as 10061.
        int soerr = 0;
        socklen_t len = sizeof soerr;
        ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
        if (soerr) {
            tcp_set_error(err, "connect()", soerr);
            return nullptr;
        }
    }
    // Back to blocking, so TcpSocket's read and write wait under SO_RCVTIMEO and SO_SNDTIMEO.
    int flags = ::fcntl(s.fd, F_GETFL);
    ::fcntl(s.fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::make_unique<TcpSocket>(s.release(), ip, port);
}

TcpConnector tcp_default_connector() {
    return [](std::uint32_t ip, int port, int timeout_ms, TcpError& err,
              const std::atomic<bool>* cancel) -> std::unique_ptr<TcpStream> {
        // The unique_ptr<TcpSocket> converts to the connector's unique_ptr<TcpStream>.
        return tcp_connect(ip, port, timeout_ms, err, cancel);
    };
}

// ---- probe ----

TcpProbe tcp_probe_port(int port) {
    TcpProbe probe;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        probe.stage = TcpProbe::NoSocket;
        tcp_set_error(probe.err, "socket()", errno);
        return probe;
    }
    // Address 0 binds every local address; port 0 lets the system pick a port.
    sockaddr_in a = make_address(0, port);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        probe.stage = TcpProbe::Bind;
        tcp_set_error(probe.err, "bind()", errno);
        ::close(fd);
        return probe;
    }
    const bool named = ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    // A successful getsockname with an unexpected length is reported as EINVAL.
    if (!named || len != sizeof a) {
        probe.stage = TcpProbe::SockName;
        tcp_set_error(probe.err, "getsockname()", named ? EINVAL : errno);
        ::close(fd);
        return probe;
    }
    // On a failed close the descriptor is not closed again; only the stage and the error are set.
    if (::close(fd) != 0) {
        probe.stage = TcpProbe::CloseSocket;
        tcp_set_error(probe.err, "closesocket()", errno);
        return probe;
    }
    probe.stage = TcpProbe::Ok;
    // For a probe of port 0 this is the port the system picked.
    probe.port = ntohs(a.sin_port);
    return probe;
}
