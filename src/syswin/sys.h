#pragma once
// The socket layer and small text utilities.
//
// A pool of two UDP sockets (the management socket and the syslog socket). A socket's
// readable events are served on the UI thread's event loop, one datagram per event, and each
// datagram goes to the handler given when the socket was opened. Every datagram sent and
// received is reported for the operation log (see sock_set_log_hook) and counted for the
// status bar.
// Addresses are IPv4 numbers in host order (first octet in the most significant byte).
// UI thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// A received datagram: its bytes, their count and the sender's address.
using sock_handler = void (*)(const std::uint8_t* data, int size, std::uint32_t from);
// An earlier datagram to `address` drew an ICMP port unreachable.
using sock_unreachable_handler = void (*)(std::uint32_t address);

constexpr int SOCK_POOL_SIZE = 2;
constexpr int SOCK_READ_BUFFER = 2048;
constexpr int WSAECONNRESET_CODE = 10054;

// Nothing to start on this platform: 0.
int sock_startup();
// Opens a UDP socket bound to any local address and `port`, with broadcast allowed, in a free
// pool slot. Returns the handle, or -1 with the last error text set ("bind(): ...",
// "socket pool full." ...).
int sock_open_udp(int port, sock_handler handler, sock_unreachable_handler unreachable = nullptr);
// Closes the socket and frees its slot; ERROR "udp socket not in pool" for a stranger.
void sock_close(int sock);
// Dumps, then sends. Returns the bytes sent, or -1 with the last error text set.
int sock_sendto(int sock, const void* bytes, int count, std::uint32_t ip, int port);
// As sock_sendto, out of the interface with system index `ifindex` (0: the one routing picks).
int sock_sendto_via(int sock, const void* bytes, int count, std::uint32_t ip, int port,
                    unsigned ifindex);
// Reads one datagram (or one queued error) from a pooled socket; the readable event calls it.
void sock_on_read(int sock);

// One entry of a UDP socket's error queue (the socket has IP_RECVERR on); nothing when the
// queue is empty. Any descriptor, pooled or not.
struct SockQueuedError {
    int err;          // errno value of the failure (EIO when the entry names none)
    std::uint32_t ip; // destination of the datagram that failed
    int port;
};
std::optional<SockQueuedError> sock_read_error_queue(int fd);

// Sets the calling thread's last error text to "<op>: <name of code>" (cut to 255 characters).
void sock_error(const char* op, int code);
const char* sock_last_error();
// The code of the last error text (10013 for a bind refused for lack of privilege); 0 when the
// text has no code ("socket pool full.").
int sock_last_error_code();
// Asks for a receive buffer of `bytes` on a pooled socket (beyond the system's limit where the
// process may). Returns the size in force afterwards, or -1 with the last error text set.
int sock_set_receive_buffer(int sock, int bytes);
// The name of a socket error code, "unknown error" when it has none.
const char* sock_error_name(int code);
// The socket error code (Windows Sockets numbering) of a system errno value.
int sock_errno_to_code(int err);

// Packet counters for the status bar: datagrams sent, and receive attempts.
int sock_sent_count();
int sock_received_count();
// Resets both counters; the hook is then told 0 for both directions.
void sock_reset_counts();
// Called with (running count, direction 0 send / 1 receive) after each change.
void sock_set_count_hook(std::function<void(int count, int direction)> hook);

// What the socket layer has to say for the operation log. The log installs it; without it
// nothing is reported.
enum class SockLine {
    Error, // a fault of the caller ("udp socket not in pool")
    Comm,  // a network event, such as a refused datagram
};
struct SockLogHook {
    // Every datagram: direction 0 before it is sent to ip:port, 1 after it came from there.
    std::function<void(int direction, const void* bytes, int count, std::uint32_t ip, int port)>
        dump;
    std::function<void(SockLine kind, const char* text)> line;
};
void sock_set_log_hook(SockLogHook hook);

// Test double for the socket system calls. While installed, sock_open_udp creates no system
// socket, sends go to the double, and datagrams are delivered with sock_fake_deliver.
class SockFake {
  public:
    virtual ~SockFake() = default;
    // Instead of binding: 0 to accept, or an errno value to fail.
    virtual int bind_port(int port) {
        (void)port;
        return 0;
    }
    // Instead of sendto() on `sock`: 0 when sent, or an errno value.
    virtual int send(int sock, const std::uint8_t* bytes, int count, std::uint32_t ip,
                     int port) = 0;
};
void sock_set_fake(SockFake* fake);
// Whether a double is installed: the system's interfaces are then none of the sockets' business.
bool sock_is_fake();
// As if `sock` became readable with this datagram from ip:port.
void sock_fake_deliver(int sock, const void* bytes, int count, std::uint32_t ip, int port);
// As if `sock` became readable with a port unreachable for a datagram sent to ip:port.
void sock_fake_unreachable(int sock, std::uint32_t ip, int port);

// "%d.%d.%d.%d".
std::string ip_to_text(std::uint32_t ip);
// "" for 0, else ip_to_text.
std::string ip_to_text_or_empty(std::uint32_t ip);
// Host-order address; 0 for invalid text and also for 0.0.0.0 and 255.255.255.255.
std::uint32_t ip_from_text(const char* text);
// "%02X:%02X:%02X:%02X:%02X:%02X".
std::string mac_to_text(const std::uint8_t mac[6]);
// Up to six ':'-separated hex fields, each field's low byte stored; 0 when six were found,
// else the number of missing fields.
int mac_from_text(const char* text, std::uint8_t mac[6]);
// Copies at most n - 1 characters and always terminates dst (n > 0). Returns dst.
char* bounded_copy(char* dst, const char* src, std::size_t n);
// The program's version, "1.0.26.6".
const char* file_version();
