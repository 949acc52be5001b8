#pragma once
// The console's end of one TCP data connection, for tests and benchmarks against the
// simulator: listens on 127.0.0.1 (active mode, or a file service) or connects to a device
// (passive mode), then on its own thread sends a payload and closes, or receives until the
// device closes. Reads give up after `read_timeout_ms` of silence, as the console's do.
//
//   DataPeer peer;                       // listening, peer.port()
//   peer.start_accept(DataPeer::Receive);
//   ... the device connects and sends ...
//   peer.join();  EXPECT_EQ(peer.got(), expected);

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

class DataPeer {
  public:
    enum Direction { Send, Receive };

    // Listens on 127.0.0.1:port (0: any).
    explicit DataPeer(std::uint16_t port = 0) {
        listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(0x7F000001);
        socklen_t len = sizeof a;
        if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listen_fd_, 64) != 0 ||
            getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            close(listen_fd_);
            listen_fd_ = -1;
            return;
        }
        port_ = ntohs(a.sin_port);
    }
    ~DataPeer() {
        join();
        if (listen_fd_ >= 0) close(listen_fd_);
    }
    DataPeer(const DataPeer&) = delete;
    DataPeer& operator=(const DataPeer&) = delete;

    std::uint16_t port() const { return port_; }
    int listen_fd() const { return listen_fd_; } // to serve several connections by hand

    // Waits up to accept_ms for one connection, then moves the data. With `request`, the
    // first byte received is taken apart as the request (a file service's handshake).
    void start_accept(Direction d, std::string payload = {}, bool request = false,
                      int accept_ms = 15000) {
        payload_ = std::move(payload);
        thread_ = std::thread([this, d, request, accept_ms] {
            pollfd p{listen_fd_, POLLIN, 0};
            for (int waited = 0; poll(&p, 1, 100) <= 0; waited += 100) {
                if (cancel_ || waited >= accept_ms) return;
            }
            const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            connected_ = true;
            serve(fd, d, request);
        });
    }

    // Connects to ip:port and moves the data.
    void start_connect(std::uint32_t ip, std::uint16_t port, Direction d,
                       std::string payload = {}) {
        payload_ = std::move(payload);
        thread_ = std::thread([this, ip, port, d] {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(ip);
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close(fd);
                return;
            }
            connected_ = true;
            serve(fd, d, false);
        });
    }

    // No connection is coming: an accept still waiting gives up.
    void cancel() { cancel_ = true; }

    void join() {
        if (thread_.joinable()) thread_.join();
    }

    bool connected() const { return connected_; }
    const std::string& got() const { return got_; }
    char request() const { return request_; }
    bool timed_out() const { return timed_out_; } // a read waited read_timeout_ms in vain
    long long sent() const { return sent_; }
    int read_timeout_ms = 6000;

  private:
    void serve(int fd, Direction d, bool request) {
        timeval tv{read_timeout_ms / 1000, (read_timeout_ms % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (request) {
            char b = 0;
            if (recv(fd, &b, 1, 0) == 1) request_ = b;
        }
        if (d == Send) {
            std::size_t at = 0;
            while (at < payload_.size()) {
                const ssize_t w =
                    ::send(fd, payload_.data() + at, payload_.size() - at, MSG_NOSIGNAL);
                if (w <= 0) break;
                at += static_cast<std::size_t>(w);
            }
            sent_ = static_cast<long long>(at);
        } else {
            char buf[65536];
            for (;;) {
                const ssize_t r = recv(fd, buf, sizeof buf, 0);
                if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) timed_out_ = true;
                if (r <= 0) break;
                got_.append(buf, static_cast<std::size_t>(r));
            }
        }
        close(fd);
    }

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::string payload_;
    std::string got_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> cancel_{false};
    char request_ = 0;
    bool timed_out_ = false;
    long long sent_ = 0;
};
