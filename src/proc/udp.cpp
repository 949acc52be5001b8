#include "proc/udp.h"

#include "app/log.h"
#include "syswin/gbk.h"
#include "syswin/ifaddr.h"
#include "syswin/sys.h"
#include "syswin/timer.h"
#include "syswin/vassert.h"

#include <string>
#include <vector>

namespace {

constexpr const char* UNIT = "proc/udp";

struct UdpState {
    uchannel* head = nullptr;
    std::uint32_t seq = 0; // the first request of a run takes 1
    int sock = -1;
    int local_port = UDP_LOCAL_PORT;
    udp_idle_fn idle_hook = nullptr;
};

UdpState& st() {
    static UdpState s;
    return s;
}

void open_socket() {
    st().sock = sock_open_udp(st().local_port, udp_on_packet, udp_on_unreachable);
    if (st().sock == -1) {
        log_msg(LOG_ERROR, "open udp socket %d failed: %s", st().local_port, sock_last_error());
    }
}

std::string owner_ip(const uchannel* ch) {
    return ip_to_text(ch->owner->dev.ip);
}

constexpr std::uint32_t BROADCAST = 0xFFFFFFFFu;

// A request to one device's address is answered from that address; a broadcast (the factory
// reset, whose reply comes from the device's new address) and a scan's kept channel hear all.
bool sender_fits(const uchannel* ch, std::uint32_t from) {
    return ch->keep || ch->owner->dev.ip == BROADCAST || ch->owner->dev.ip == from;
}

// A limited broadcast leaves through one interface only (the default route's), so it is sent
// out of every interface that can carry it: a device is found on whichever network it is. With
// one such interface, or none known, it goes out once as routing decides.
void send_broadcast(const packet* pkt, int size) {
    const std::vector<BroadcastInterface> ifs =
        sock_is_fake() ? std::vector<BroadcastInterface>{} : broadcast_interfaces();
    if (ifs.size() <= 1) {
        if (sock_sendto(st().sock, pkt, size, BROADCAST, UDP_DEVICE_PORT) < 0) {
            log_msg(LOG_ERROR, "%s", sock_last_error());
        }
        return;
    }
    std::string used;
    for (const BroadcastInterface& i : ifs) {
        if (sock_sendto_via(st().sock, pkt, size, BROADCAST, UDP_DEVICE_PORT, i.index) < 0) {
            log_msg(LOG_ERROR, "%s: %s", i.name.c_str(), sock_last_error());
            continue;
        }
        used += (used.empty() ? "" : ", ") + i.name + " (" + ip_to_text(i.addr) + ")";
    }
    log_msg(LOG_INFO, "broadcast sent on %s", used.empty() ? "no interface" : used.c_str());
}

} // namespace

uchannel* uchannel_create(device* owner) {
    VASSERT_MSG(owner, "parent", UNIT);
    auto* ch = new uchannel;
    ch->owner = owner;
    ch->next = st().head;
    st().head = ch;
    if (st().sock == -1) open_socket();
    return ch;
}

void udp_request(uchannel* ch, packet* pkt, int timeout_ms, int retry, ucallback handler,
                 void* context) {
    VASSERT_MSG(pkt != nullptr, "pp!=NULL", UNIT);
    VASSERT_MSG(!(timeout_ms == 0 && retry), "!(timeout==0 && retry)", UNIT);
    // A request on a busy status channel replaces the outstanding one, whose handler is never
    // called.
    if (ch->pkt && ch->pkt != pkt) pkt_free(ch->pkt);
    ch->pkt = pkt;
    ch->handler = handler;
    ch->context = context;
    ch->retry = ch->left = retry;
    if (++st().seq == 0) ++st().seq;
    ch->seq = st().seq;
    pkt->seq = ch->seq;
    udp_send(ch);
    if (timeout_ms > 0) {
        if (!ch->timer) ch->timer = timer_new();
        timer_set_handler(ch->timer, [ch] { udp_on_timer(ch); });
        timer_set_interval(ch->timer, timeout_ms);
        timer_set_enabled(ch->timer, true);
    } else {
        uchannel_close(ch, true); // fire and forget
    }
}

void udp_send(uchannel* ch) {
    VASSERT_MSG(ch->pkt, "pkt", UNIT);
    const int size = pkt_size(ch->pkt);
    VASSERT_MSG(size > 0 && size < 8 * 1024, "len>0 && len <8*1024", UNIT);
    if (st().sock == -1) {
        // The socket could not be opened with the channel (port 1324 taken): try again, and
        // otherwise treat the datagram as lost, so the request still ends in a time-out.
        open_socket();
        if (st().sock == -1) {
            log_msg(LOG_ERROR, "no udp socket, request to %s not sent", owner_ip(ch).c_str());
            return;
        }
    }
    if (ch->owner->dev.ip == BROADCAST) {
        send_broadcast(ch->pkt, size);
    } else if (sock_sendto(st().sock, ch->pkt, size, ch->owner->dev.ip, UDP_DEVICE_PORT) < 0) {
        log_msg(LOG_ERROR, "%s", sock_last_error());
    }
}

void udp_on_timer(uchannel* ch) {
    if (ch->left > 0) {
        --ch->left;
        log_msg(LOG_WARNING, "No response from %s, retry", owner_ip(ch).c_str());
        udp_send(ch);
        return;
    }
    timer_set_enabled(ch->timer, false);
    log_msg(LOG_WARNING, "operation on %s timeout", owner_ip(ch).c_str());
    const ucallback handler = ch->handler;
    void* const context = ch->context;
    // Closed before the handler runs, as for the other outcomes: the handler may start the next
    // request on this device channel, or destroy the device and its channels.
    uchannel_close(ch, true);
    if (handler) handler(UR_TIMEOUT, context, nullptr);
}

void udp_on_packet(const std::uint8_t* data, int size, std::uint32_t from) {
    if (size < PKT_HEADER) {
        log_msg(LOG_WARNING, "bad packet length");
        return;
    }
    const auto* p = reinterpret_cast<const packet*>(data);
    if (p->version != PKT_VERSION) {
        log_msg(LOG_WARNING, "bad packet version");
        return;
    }
    if (p->flags & PKT_F_REQUEST) {
        log_msg(LOG_WARNING, "bad packet type");
        return;
    }
    // Only the transaction number selects the channel; a channel without an outstanding
    // request is no receiver.
    uchannel* ch = st().head;
    while (ch && !(ch->pkt && ch->seq == p->seq)) ch = ch->next;
    if (!ch) {
        log_msg(LOG_WARNING, "no receiver found");
        return;
    }
    if (size != pkt_size(p)) {
        log_msg(LOG_WARNING, "bad packet length");
        return;
    }
    if (!sender_fits(ch, from)) {
        // A late reply of another device to a number it was once given: not this request's.
        log_msg(LOG_WARNING, "reply from %s to a request sent to %s dropped",
                ip_to_text(from).c_str(), owner_ip(ch).c_str());
        return;
    }

    uresult result;
    const char* kind;
    int number;
    if (p->flags & PKT_F_FINAL) {
        result = p->code == 0 ? UR_OK : UR_FAIL;
        kind = p->code == 0 ? "ACK" : "ERR";
        number = -static_cast<int>(p->code);
    } else {
        result = UR_IN_PROGRESS;
        kind = "NAK";
        number = p->code;
    }

    VASSERT_MSG(ch->timer, "udp->timer", UNIT);
    timer_set_enabled(ch->timer, false);
    const ucallback handler = ch->handler;
    void* const context = ch->context;
    if (result == UR_IN_PROGRESS) {
        // The device asks to wait: no resend now, the full retry sequence restarts with the
        // wait as interval. A kept-open scan channel keeps its timer off: it only collects.
        if (!ch->keep) {
            timer_set_interval(ch->timer, p->code * 1000);
            timer_set_enabled(ch->timer, true);
            ch->left = ch->retry;
        }
    } else if (!ch->keep) {
        // Before the handler, so that it can start the next request on this channel.
        uchannel_close(ch, true);
    }
    const std::string message = gbk_to_utf8(pkt_get_text(p, PKT_TAG_MESSAGE));
    log_msg(LOG_COMMAND, "%s ->  %s(%d) %s", ip_to_text(from).c_str(), kind, number,
            message.c_str());
    if (handler) handler(result, context, p);
}

void udp_on_unreachable(std::uint32_t address) {
    uchannel* ch = st().head;
    while (ch && ch->owner->dev.ip != address) ch = ch->next;
    if (!ch) return;
    if (ch->timer) timer_set_enabled(ch->timer, false);
    if (ch->keep) return; // a scan meets unreachable addresses all the time
    log_msg(LOG_COMMAND, "%s ->  %s", ip_to_text(address).c_str(), "invalid_device");
    const ucallback handler = ch->handler;
    void* const context = ch->context;
    uchannel_close(ch, true);
    if (handler) handler(UR_INVALID_DEVICE, context, nullptr);
}

void uchannel_close(uchannel* ch, bool release) {
    timer_free(ch->timer);
    ch->timer = nullptr;
    pkt_free(ch->pkt);
    ch->pkt = nullptr;

    VASSERT_MSG(ch->owner, "owner", UNIT);
    device* owner = ch->owner;
    bool busy = false;
    for (uchannel*& slot : owner->uchannel) {
        if (slot == ch) slot = nullptr;
        busy = busy || slot != nullptr;
    }

    uchannel** link = &st().head;
    while (*link && *link != ch) link = &(*link)->next;
    VASSERT_MSG(*link, "up", UNIT);
    *link = ch->next;
    ch->next = nullptr;

    if (!st().head && st().sock != -1) {
        sock_close(st().sock);
        st().sock = -1;
    }
    if (release) delete ch;
    if (!busy && st().idle_hook) st().idle_hook(owner);
}

const char* result_name(int result) {
    static const char* const NAMES[] = {"to_be_debug",    "device_busy", "timeout", "canceled",
                                        "invalid_device", "in_progress", "fail",    "ok"};
    if (result < 0 || result >= static_cast<int>(std::size(NAMES))) return "unknown_error";
    return NAMES[result];
}

void udp_set_next_seq(std::uint32_t seq) {
    st().seq = seq - 1;
}

void udp_set_local_port(int port) {
    st().local_port = port;
}
int udp_local_port() {
    return st().local_port;
}

void udp_set_idle_hook(udp_idle_fn hook) {
    st().idle_hook = hook;
}

uchannel* udp_channels() {
    return st().head;
}
int udp_socket() {
    return st().sock;
}
std::uint32_t udp_last_seq() {
    return st().seq;
}
