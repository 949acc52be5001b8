#pragma once
// The console's side of the wire for tests against the simulator: a UDP socket on a chosen
// local address that sends requests built with the packet codec and reads replies.
//
//   SimClient c;                                       // 127.0.0.1, any free port
//   auto r = c.request(sim_ip("127.0.0.10"), 2, [](pktbuilder& b) {
//       pkt_add_string(b, 5, "root");
//       pkt_add_string(b, 6, "");
//   });
//   ASSERT_TRUE(r);  EXPECT_TRUE(r->final());  EXPECT_EQ(r->code(), 0);

#include "proc/packet.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

inline std::uint32_t sim_ip(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return ntohl(a.s_addr);
}

// One datagram received, with its sender.
struct SimReply {
    std::vector<std::uint8_t> bytes;
    std::uint32_t from = 0;
    std::uint16_t from_port = 0;
    std::chrono::steady_clock::time_point when;

    // Header and size agree: the argument readers may be used.
    bool well_formed() const {
        return bytes.size() >= static_cast<std::size_t>(PKT_HEADER) &&
               bytes.size() == static_cast<std::size_t>(pkt_size(pkt()));
    }
    const packet* pkt() const { return reinterpret_cast<const packet*>(bytes.data()); }
    bool final() const { return pkt()->flags & PKT_F_FINAL; }
    std::uint16_t code() const { return pkt()->code; }
    std::uint32_t seq() const { return pkt()->seq; }
    std::string text() const { return pkt_get_text(pkt(), PKT_TAG_MESSAGE); }
    std::int32_t get_int(int tag, std::int32_t def = -1) const {
        return pkt_get_int(pkt(), static_cast<std::uint8_t>(tag), def);
    }
    std::string get_text(int tag) const {
        return pkt_get_text(pkt(), static_cast<std::uint8_t>(tag));
    }
    bool has(int tag) const {
        int len = 0;
        return pkt_find(pkt(), static_cast<std::uint8_t>(tag), &len) != nullptr;
    }
};

class SimClient {
  public:
    using Args = std::function<void(pktbuilder&)>;

    // A socket bound to local_ip:port (port 0: any); with `broadcast` it may send to
    // 255.255.255.255 (only ever inside a private network namespace).
    explicit SimClient(const char* local_ip = "127.0.0.1", std::uint16_t port = 0,
                       bool broadcast = false) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        if (broadcast) setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(sim_ip(local_ip));
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~SimClient() {
        if (fd_ >= 0) close(fd_);
    }
    SimClient(const SimClient&) = delete;
    SimClient& operator=(const SimClient&) = delete;

    bool ok() const { return fd_ >= 0; }

    // A request datagram as the console builds it; `seq` 0 takes the next number.
    std::vector<std::uint8_t> build(std::uint16_t code, const Args& args = {},
                                    std::uint32_t seq = 0, bool retry = true) {
        pktbuilder b;
        if (args) args(b);
        packet* p = pkt_finish(b, PKT_F_REQUEST | (retry ? PKT_F_RETRY : 0), code);
        p->seq = seq ? seq : ++seq_;
        const auto* raw = reinterpret_cast<const std::uint8_t*>(p);
        std::vector<std::uint8_t> d(raw, raw + pkt_size(p));
        pkt_free(p);
        return d;
    }

    void send_raw(std::uint32_t ip, const std::vector<std::uint8_t>& d, std::uint16_t port = 220) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(ip);
        sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    // Sends one request to ip:220; returns its transaction number.
    std::uint32_t send(std::uint32_t ip, std::uint16_t code, const Args& args = {},
                       std::uint32_t seq = 0) {
        const std::vector<std::uint8_t> d = build(code, args, seq);
        send_raw(ip, d);
        return reinterpret_cast<const packet*>(d.data())->seq;
    }

    // The next datagram within timeout_ms.
    std::optional<SimReply> receive(int timeout_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{fd_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
                if (left <= 0) return std::nullopt;
                continue;
            }
            std::uint8_t buf[8192];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(fd_, buf, sizeof buf, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) continue;
            SimReply r;
            r.bytes.assign(buf, buf + n);
            r.from = ntohl(from.sin_addr.s_addr);
            r.from_port = ntohs(from.sin_port);
            r.when = std::chrono::steady_clock::now();
            return r;
        }
    }

    // The next datagram of transaction `seq` within timeout_ms; others are skipped.
    std::optional<SimReply> receive_seq(std::uint32_t seq, int timeout_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return std::nullopt;
            auto r = receive(static_cast<int>(left));
            if (!r) return std::nullopt;
            if (r->bytes.size() >= static_cast<std::size_t>(PKT_HEADER) && r->seq() == seq) {
                return r;
            }
        }
    }

    // Sends a request and waits for its final reply; wait replies (NAK) on the way go into
    // `naks` when given.
    std::optional<SimReply> request(std::uint32_t ip, std::uint16_t code, const Args& args = {},
                                    int timeout_ms = 3000, std::vector<SimReply>* naks = nullptr) {
        const std::uint32_t seq = send(ip, code, args);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            auto r = receive_seq(seq, static_cast<int>(std::max<long long>(left, 0)));
            if (!r || r->final()) return r;
            if (naks) naks->push_back(*r);
        }
    }

    // A login as the console sends it; true when the device accepted it.
    bool login(std::uint32_t ip, const std::string& user, const std::string& password) {
        auto r = request(ip, 2, [&](pktbuilder& b) {
            pkt_add_string(b, 5, user.c_str());
            pkt_add_string(b, 6, password.c_str());
        });
        return r && r->final() && r->code() == 0;
    }

  private:
    int fd_ = -1;
    std::uint32_t seq_ = 0;
};
