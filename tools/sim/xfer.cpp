#include "xfer.h"

#include "firmware.h"
#include "syswin/sys.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int STEP_MS = 100; // how often a waiting thread looks at the abort flag
// A device sends in blocks of 1 KiB, as the console does; it receives what has come, up to
// RECEIVE_MAX bytes at a time.
constexpr std::size_t SEND_BLOCK = 1024;
constexpr std::size_t RECEIVE_MAX = 64 * 1024;
// How often a sender looks for an early close of its receiver.
constexpr std::size_t PEER_CHECK = 64 * 1024;

using Clock = std::chrono::steady_clock;

int left_ms(Clock::time_point end) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return static_cast<int>(std::max<long long>(0, ms.count()));
}

} // namespace

Xfer::Xfer(XferJob job, std::function<void()> wake) : job_(std::move(job)), wake_(std::move(wake)) {
    thread_ = std::thread([this] { run(); });
}

Xfer::~Xfer() {
    abort_ = true;
    if (thread_.joinable()) thread_.join();
    if (job_.listen_fd >= 0) close(job_.listen_fd);
}

void Xfer::fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
}

bool Xfer::wait(int fd, short events, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (abort_) {
            errno = ECANCELED;
            return false;
        }
        const int left = left_ms(end);
        if (left == 0) {
            errno = 0;
            return false;
        }
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, std::min(left, STEP_MS));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

bool Xfer::aborted() {
    if (!abort_) return false;
    fail(std::strerror(ECANCELED));
    return true;
}

bool Xfer::retry(int fd, short events, int ms, const char* op, const char* timeout_text) {
    if (errno == EINTR) return true;
    if (errno != EAGAIN) {
        fail(std::string(op) + ": " + std::strerror(errno));
        return false;
    }
    if (wait(fd, events, ms)) return true;
    fail(errno ? std::strerror(errno) : timeout_text);
    return false;
}

bool Xfer::pause(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!abort_) {
        const int left = left_ms(end);
        if (left == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, STEP_MS)));
    }
    return false;
}

bool Xfer::open(int& fd) {
    if (job_.listen_fd >= 0) {
        if (!wait(job_.listen_fd, POLLIN, job_.connect_ms)) {
            fail(errno ? std::strerror(errno) : "no connection came");
            return false;
        }
        fd = accept4(job_.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            fail(std::string("accept: ") + std::strerror(errno));
            return false;
        }
        close(job_.listen_fd);
        job_.listen_fd = -1;
        return true;
    }
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail(std::string("socket: ") + std::strerror(errno));
        return false;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(job_.local_ip);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        fail("bind " + ip_to_text(job_.local_ip) + ": " + std::strerror(errno));
        return false;
    }
    a.sin_addr.s_addr = htonl(job_.remote_ip);
    a.sin_port = htons(job_.remote_port);
    const std::string to = ip_to_text(job_.remote_ip) + ":" + std::to_string(job_.remote_port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (errno != EINPROGRESS) {
            fail("connect " + to + ": " + std::strerror(errno));
            return false;
        }
        if (!wait(fd, POLLOUT, job_.connect_ms)) {
            fail("connect " + to + ": " + (errno ? std::strerror(errno) : "time-out"));
            return false;
        }
        int e = 0;
        socklen_t len = sizeof e;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len);
        if (e != 0) {
            fail("connect " + to + ": " + std::strerror(e));
            return false;
        }
    }
    return true;
}

void Xfer::run() {
    int fd = -1;
    bool ok = open(fd);
    if (ok) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        connected_.store(true, std::memory_order_relaxed);
        if (!job_.request.empty()) {
            // The request goes in one write: a service reads it as the first byte.
            ok = send(fd, job_.request.data(), job_.request.size(), MSG_NOSIGNAL) ==
                 static_cast<ssize_t>(job_.request.size());
            if (!ok) fail(std::string("request: ") + std::strerror(errno));
        }
        if (ok) ok = job_.send ? send_all(fd) : receive_all(fd);
    }
    if (fd >= 0) close(fd);
    ok_ = ok && error_.empty();
    done_.store(true, std::memory_order_release);
    if (wake_) wake_();
}

bool Xfer::send_all(int fd) {
    const std::string& p = job_.payload;
    const std::size_t size = total();
    std::size_t at = 0;
    std::size_t checked = 0;
    bool stalled = false;
    while (at < size) {
        // The payload, then the shared tail.
        const char* src = at < p.size() ? p.data() + at : job_.tail->data() + (at - p.size());
        std::size_t n = std::min(SEND_BLOCK, (at < p.size() ? p.size() : size) - at);
        // Faults cut the stream at their byte.
        if (job_.close_at >= 0 && static_cast<long long>(at) >= job_.close_at) {
            fail("connection closed early (fault)");
            return false;
        }
        if (job_.close_at >= 0)
            n = std::min<std::size_t>(n, static_cast<std::size_t>(job_.close_at) - at);
        if (!stalled && job_.stall_at >= 0 && static_cast<long long>(at) >= job_.stall_at) {
            stalled = true;
            if (!pause(job_.stall_ms)) return false;
            checked = at; // the receiver may have given up meanwhile
        }
        if (!stalled && job_.stall_at >= 0)
            n = std::min<std::size_t>(n, static_cast<std::size_t>(job_.stall_at) - at);
        if (aborted()) return false;
        // A receiver sends nothing: anything readable is its close (or a reset) before the
        // end of the file, which the kernel would otherwise let the next writes hide.
        if (at >= checked) {
            pollfd peer{fd, POLLIN | POLLRDHUP, 0};
            if (poll(&peer, 1, 0) > 0) {
                fail("receiver closed the connection early");
                return false;
            }
            checked = at + PEER_CHECK;
        }
        const ssize_t w = send(fd, src, n, MSG_NOSIGNAL);
        if (w < 0) {
            // The receiver's window is full: wait for room, and look at the peer again then.
            if (!retry(fd, POLLOUT, 6000, "send", "send time-out")) return false;
            checked = at;
            continue;
        }
        at += static_cast<std::size_t>(w);
        bytes_.store(static_cast<long long>(at), std::memory_order_relaxed);
    }
    if (job_.close_at >= 0 && job_.close_at < static_cast<long long>(size)) {
        fail("connection closed early (fault)");
        return false;
    }
    // End of file, then wait for the receiver to close: data it never read (it closed
    // early, or gave up on a stall) comes back as a reset, not as a success.
    shutdown(fd, SHUT_WR);
    char sink[4096];
    for (;;) {
        if (!wait(fd, POLLIN, 6000)) return !abort_;
        const ssize_t r = recv(fd, sink, sizeof sink, 0);
        if (r == 0) return true;
        if (r < 0 && errno != EAGAIN && errno != EINTR) {
            fail(std::string("receiver: ") + std::strerror(errno));
            return false;
        }
    }
}

bool Xfer::receive_all(int fd) {
    std::vector<char> buf(RECEIVE_MAX);
    long long got = 0;
    bool stalled = false;
    for (;;) {
        if (job_.close_at >= 0 && got >= job_.close_at) {
            fail("connection closed early (fault)");
            return false;
        }
        if (!stalled && job_.stall_at >= 0 && got >= job_.stall_at) {
            stalled = true;
            if (!pause(job_.stall_ms)) return false;
        }
        std::size_t want = buf.size();
        if (job_.close_at >= 0)
            want = std::min<std::size_t>(want, static_cast<std::size_t>(job_.close_at - got));
        if (!stalled && job_.stall_at >= 0)
            want = std::min<std::size_t>(want, static_cast<std::size_t>(job_.stall_at - got));
        if (aborted()) return false;
        // What has come is taken at once; the thread waits only when nothing is there.
        const ssize_t r = recv(fd, buf.data(), std::max<std::size_t>(want, 1), 0);
        if (r < 0) {
            if (!retry(fd, POLLIN, job_.idle_ms, "receive", "receive time-out")) return false;
            continue;
        }
        if (r == 0) return true; // the sender's end of file
        const auto n = static_cast<std::size_t>(r);
        if (head_.size() < 16) head_.append(buf.data(), std::min(n, 16 - head_.size()));
        crc_ = crc32_update(crc_, buf.data(), n);
        if (job_.keep > 0) {
            if (data_.size() + n > job_.keep) {
                fail("file too large (more than " + std::to_string(job_.keep) + " bytes)");
                return false;
            }
            data_.append(buf.data(), n);
        }
        got += r;
        bytes_.store(got, std::memory_order_relaxed);
    }
}
