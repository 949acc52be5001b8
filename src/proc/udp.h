#pragma once
// UDP transactions with a device: a channel carries one outstanding request at a time,
// retransmits it on a timer, matches replies by transaction number and sender (a request to one
// device's address takes its reply from that address only) and reports the outcome to
// a reply handler as a result. All channels share the management socket (local port 1324),
// opened with the first channel and closed with the last. UI thread only.

#include "proc/device.h"
#include "proc/packet.h"

#include <cstdint>

struct systimer;

constexpr int UDP_DEVICE_PORT = 220;
constexpr int UDP_LOCAL_PORT = 1324;

enum uresult : int {
    UR_TO_BE_DEBUG = 0,
    UR_DEVICE_BUSY = 1,
    UR_TIMEOUT = 2,
    UR_CANCELED = 3,
    UR_INVALID_DEVICE = 4,
    UR_IN_PROGRESS = 5, // a "wait" reply; the channel stays open
    UR_FAIL = 6,        // final reply with a non-zero status
    UR_OK = 7,          // final reply with status 0
};

// A reply handler. `reply` is given for UR_IN_PROGRESS, UR_FAIL and UR_OK and is valid only
// during the call.
using ucallback = void (*)(uresult result, void* context, const packet* reply);

struct uchannel {
    uchannel* next = nullptr; // in the list of open channels
    device* owner = nullptr;  // its dinfo ip is the destination
    std::uint32_t seq = 0;    // transaction number of the outstanding request
    systimer* timer = nullptr;
    int retry = 0;         // retry count of the outstanding request
    int left = 0;          // retransmissions still allowed
    packet* pkt = nullptr; // the request being sent; owned
    ucallback handler = nullptr;
    void* context = nullptr;
    bool keep = false; // final replies do not close it; port unreachable is ignored; replies
                       // from any address are taken (a scan's replies come from everywhere)
};

// A new channel of `owner`, at the head of the list; opens the management socket when it is
// closed (ERROR "open udp socket %d failed: %s" when that fails).
uchannel* uchannel_create(device* owner);
// Starts a transaction: numbers the packet, sends it, and retransmits every timeout_ms up to
// `retry` times. The channel takes the packet. timeout_ms 0: sent once, then the channel is
// closed and released without a handler call.
void udp_request(uchannel* ch, packet* pkt, int timeout_ms, int retry, ucallback handler,
                 void* context);
// Sends (again) the channel's packet to the owner's address, port 220.
void udp_send(uchannel* ch);
// Ends the channel without calling its handler; `release` frees it.
void uchannel_close(uchannel* ch, bool release);
// The management socket's receive handler.
void udp_on_packet(const std::uint8_t* data, int size, std::uint32_t from);
// Retransmission timer tick.
void udp_on_timer(uchannel* ch);
// An earlier datagram to `address` drew an ICMP port unreachable.
void udp_on_unreachable(std::uint32_t address);
// "ok", "timeout" ...; "unknown_error" for anything else.
const char* result_name(int result);

// The number the next transaction takes (0 is skipped). The console starts at 1; a tool that
// runs a new process per command starts elsewhere, so that a device does not take its first
// request for a retransmission of the previous run's.
void udp_set_next_seq(std::uint32_t seq);

// The local port of the management socket, from its next opening on (1324 unless set; 0: any
// free port, for devices that answer to the request's source port).
void udp_set_local_port(int port);
int udp_local_port();

// Told when a channel closes and leaves its device without open channels.
using udp_idle_fn = void (*)(device* dev);
void udp_set_idle_hook(udp_idle_fn hook);

// ---- state, for the command layer and tests ----
uchannel* udp_channels();     // head of the list of open channels
int udp_socket();             // the management socket, -1 when closed
std::uint32_t udp_last_seq(); // the last transaction number handed out
