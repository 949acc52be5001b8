// Received datagrams against the argument reader and the UDP receive path. Every input must
// be logged and dropped or handled without reading outside the datagram.
#include "app/log.h"
#include "proc/packet.h"
#include "proc/udp.h"
#include "syswin/sys.h"
#include "syswin/timer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

class NullNet : public SockFake {
  public:
    int send(int, const std::uint8_t*, int, std::uint32_t, int) override { return 0; }
};

NullNet g_net;
device g_dev;

// Everything a reply handler may read.
void read_all(const packet* p) {
    for (int tag = 0; tag < 16; ++tag) {
        int len = 0;
        if (const std::uint8_t* v = pkt_find(p, static_cast<std::uint8_t>(tag), &len)) {
            volatile std::uint8_t sink = 0;
            for (int i = 0; i < len; ++i) sink = sink + v[i];
        }
        (void)pkt_get_int(p, static_cast<std::uint8_t>(tag), -1);
        char buf[22] = {};
        (void)pkt_get_string(p, static_cast<std::uint8_t>(tag), buf, 21);
        (void)pkt_get_text(p, static_cast<std::uint8_t>(tag));
    }
}

void on_reply(uresult, void*, const packet* reply) {
    if (reply) read_all(reply);
}

bool init() {
    timer_use_manual_clock(true);
    sock_set_fake(&g_net);
    log_init(LOG_ERROR | LOG_WARNING | LOG_INFO | LOG_COMM | LOG_DEBUG | LOG_COMMAND, true);
    g_dev.dev.ip = 0x7F000007;
    return true;
}

// An exact-size heap copy, so that a read past the datagram is caught.
std::uint8_t* copy_of(const std::uint8_t* data, std::size_t size) {
    auto* c = static_cast<std::uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(c, data, size);
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = init();
    (void)ready;

    // The reader alone, on a packet whose header len covers exactly the rest of the input.
    if (size >= PKT_HEADER && size - PKT_HEADER <= 0xFFFF) {
        std::uint8_t* c = copy_of(data, size);
        reinterpret_cast<packet*>(c)->len = static_cast<std::uint16_t>(size - PKT_HEADER);
        read_all(reinterpret_cast<const packet*>(c));
        std::free(c);
    }

    // The receive path, with a request outstanding on a channel. Most inputs are pointed at
    // the live transaction so that they get past the receiver check.
    uchannel* ch = uchannel_create(&g_dev);
    g_dev.uchannel[CHANNEL_CMD] = ch;
    pktbuilder b;
    udp_request(ch, pkt_finish(b, PKT_F_REQUEST | PKT_F_RETRY, 1), 1000, 2, on_reply, nullptr);
    std::uint8_t* c = copy_of(data, size);
    std::uint32_t from = 0x7F000007;
    if (size >= 6) {
        if (!(data[5] & 0x80)) std::memcpy(c + 2, &ch->seq, 4);
        ch->keep = (data[5] & 0x40) != 0;
        if (data[5] & 0x20) from = 0x7F000008; // another device's reply
    }
    const int sock = udp_socket();
    sock_fake_deliver(sock, c, static_cast<int>(size), from, 220);
    if (udp_socket() == sock) sock_fake_deliver(sock, c, static_cast<int>(size), from, 220);
    std::free(c);
    timer_advance(static_cast<int>(size % 4000)); // retransmissions, waits, time-outs
    if (g_dev.uchannel[CHANNEL_CMD]) uchannel_close(g_dev.uchannel[CHANNEL_CMD], true);
    return 0;
}
