// The simulator's devices as syslog clients, as a syslog server receives them.

#include "netns.h"
#include "sim_process.h"
#include "syswin/gbk.h"
#include "udp_send.h"

#include <gtest/gtest.h>

#include <regex>
#include <sys/time.h>

namespace {

[[maybe_unused]] const bool g_private_net = enter_private_netns(); // before any thread starts

// One datagram: the sender's dotted address and the raw bytes as they came, still GBK.
struct Received {
    std::string from;
    std::string bytes;
};

// A syslog server on 127.0.0.1: a free port, datagrams read with a time-out.
class Server {
  public:
    Server() {
        port = free_udp_port();
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // A 300 ms receive time-out makes recvfrom fail once the stream goes quiet, which is how
        // drain knows it is done.
        timeval tv{0, 300000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Server() { close(fd_); }
    // Everything that arrives until 300 ms pass without a datagram, at most `max`.
    std::vector<Received> drain(std::size_t max = 100000) {
        std::vector<Received> got;
        // A datagram longer than 4096 bytes is cut to this buffer.
        char buf[4096];
        while (got.size() < max) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // A negative result is the time-out, or any other error, and ends the drain.
            if (n < 0) break;
            got.push_back({inet_ntoa(from.sin_addr), std::string(buf, static_cast<size_t>(n))});
        }
        return got;
    }
    std::string target() const { return "127.0.0.1:" + std::to_string(port); }
    int port = 0;

  private:
    int fd_ = -1;
};

TEST(SimSyslog, DevicesTakeTurnsWithPriorityTimeStampAndName) {
    Server server;
    // Three devices and nine messages: each device sends three, in turn.
    SimProcess sim({"--count", "3", "--first", "127.0.0.10", "--quiet", "--syslog", server.target(),
                    "--syslog-rate", "500", "--syslog-count", "9"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    const std::vector<Received> got = server.drain();
    ASSERT_EQ(got.size(), 9u);
    EXPECT_TRUE(sim.wait_for_line("syslog: sent 9 messages to " + server.target(), 2000))
        << sim.output();
    // Priority 130 to 139, then a month, a space-padded day and a time, then the host name
    // captured as group 1, then some message text.
    const std::regex head(R"(<1[3][0-9]>[A-Z][a-z]{2} [ 1-3][0-9] \d\d:\d\d:\d\d (\S+) .+)");
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Senders rotate from .10: message i comes from 127.0.0.(10 + i % 3), e.g. i = 4 from .11.
        EXPECT_EQ(got[i].from, "127.0.0." + std::to_string(10 + i % 3)) << i;
        // Decoded first, since the default names are Chinese and the pattern runs on UTF-8.
        const std::string text = gbk_to_utf8(got[i].bytes);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, head)) << text;
        // The second device has a Latin name of its own; the others keep the default name with
        // their number, 1 + i % 3, e.g. i = 2 gives 3.
        EXPECT_EQ(m[1], i % 3 == 1 ? "vantor-2" : "终端服务器" + std::to_string(1 + i % 3));
    }
}

TEST(SimSyslog, ControlStartsAndStopsSending) {
    Server server;
    SimProcess sim({"--count", "2", "--first", "127.0.0.10", "--quiet", "--control"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    // The form is "syslog host:port rate count"; a target off loopback, port 0 or a rate that is
    // not a number is refused.
    EXPECT_FALSE(sim.command("syslog 10.1.2.3:514"));     // outside loopback
    EXPECT_FALSE(sim.command("syslog 127.0.0.1:0"));      // no port
    EXPECT_FALSE(sim.command("syslog 127.0.0.1:9 fast")); // no rate
    ASSERT_TRUE(sim.command("syslog " + server.target() + " 1000 5"));
    EXPECT_EQ(server.drain().size(), 5u);
    // Endless until stopped.
    ASSERT_TRUE(sim.command("syslog " + server.target() + " 200"));
    // Without a count the sending never ends, so this drain stops after three datagrams.
    ASSERT_EQ(server.drain(3).size(), 3u);
    ASSERT_TRUE(sim.command("syslog stop"));
    EXPECT_TRUE(sim.wait_for_line("syslog: sent", 1000));
    // The first drain takes what was sent before the stop; the second must then time out empty.
    server.drain();                      // what was under way
    EXPECT_TRUE(server.drain().empty()); // and nothing after
}

} // namespace
