/*
 * The constructor binds the socket, throwing if that fails, and then starts `run` on its own
 * thread. run appends each datagram to `received_` under the mutex, then calls the script outside
 * the lock and sends its replies. stop ends and joins the thread before closing the socket.
 */
#pragma once
// A scripted device stand-in for loopback tests: a UDP socket on ip:port served by its own
// thread. Every datagram is recorded with its arrival time (steady clock, ms, the clock of
// timer_now_ms) and handed to the script, whose datagrams are sent straight back to the sender.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

class Peer {
  public:
    struct Datagram {
        std::int64_t at;
        std::vector<std::uint8_t> bytes;
        int from_port;
        std::uint32_t seq() const {
            std::uint32_t s = 0;
            // Reads the four bytes at offset 2 in host byte order. A datagram shorter than 6 bytes
            // gives 0.
            if (bytes.size() >= 6) std::memcpy(&s, bytes.data() + 2, 4);
            return s;
        }
    };
    // (the datagram, its index from 0) -> replies
    using Script = std::function<std::vector<std::vector<std::uint8_t>>(const Datagram&, int)>;

    Peer(std::uint32_t ip, int port, Script script = {}) : script_(std::move(script)) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(ip);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        // recvfrom returns at least every 20 ms, so stop waits about that long at most.
        timeval tv{0, 20000}; // lets the thread notice stop()
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            // Thrown before the thread starts, so there is no thread to join.
            throw std::runtime_error("peer: cannot bind");
        }
        thread_ = std::thread([this] { run(); });
    }
    ~Peer() { stop(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void stop() {
        // After the first call the thread is no longer joinable, so the socket is closed only
        // once.
        if (!thread_.joinable()) return;
        stopping_ = true;
        thread_.join();
        close(fd_);
    }
    std::vector<Datagram> received() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    std::size_t count() const { return received().size(); }

    static std::int64_t now_ms() {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }

  private:
    void run() {
        std::uint8_t buf[4096];
        while (!stopping_) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // Time-outs and errors loop back to recheck `stopping_`.
            if (n < 0) continue;
            Datagram d{now_ms(), {buf, buf + n}, ntohs(from.sin_port)};
            int index;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // The index is the number of earlier datagrams, so the first datagram is 0.
                index = static_cast<int>(received_.size());
                received_.push_back(d);
            }
            // The mutex is released here, so a script may call received() without deadlocking.
            if (!script_) continue;
            for (const auto& r : script_(d, index)) {
                sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
            }
        }
    }

    int fd_ = -1;
    Script script_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<Datagram> received_;
};
