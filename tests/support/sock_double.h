#pragma once
// The socket system calls played by a test (installed with sock_set_fake): every bind and every
// datagram is recorded with the time of the test clock, and binds and sends fail on request.

#include "proc/packet.h"
#include "syswin/sys.h"
#include "syswin/timer.h"

#include <cstdint>
#include <cstring>
#include <vector>

struct SentDatagram {
    std::int64_t at; // timer_now_ms() when it went out
    std::uint32_t ip;
    int port;
    std::vector<std::uint8_t> data;

    std::uint32_t seq() const {
        std::uint32_t s;
        std::memcpy(&s, data.data() + 2, 4);
        return s;
    }
    std::uint16_t code() const { return static_cast<std::uint16_t>(data[8] | data[9] << 8); }
    const packet* pkt() const { return reinterpret_cast<const packet*>(data.data()); }
};

class RecordingSock : public SockFake {
  public:
    int bind_port(int port) override {
        binds.push_back(port);
        return bind_error;
    }
    int send(int, const std::uint8_t* bytes, int count, std::uint32_t ip, int port) override {
        if (send_error) return send_error;
        sent.push_back({timer_now_ms(), ip, port, {bytes, bytes + count}});
        return 0;
    }

    std::vector<int> binds;
    std::vector<SentDatagram> sent;
    int bind_error = 0; // errno value for the next binds, 0 to accept
    int send_error = 0; // errno value for the next sends, 0 to send
};
