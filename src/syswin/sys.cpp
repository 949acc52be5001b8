#include "syswin/sys.h"

#include "syswin/vassert.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char* UNIT = "syswin/sys";

struct Slot {
    int sock = -1;
    sock_handler handler = nullptr;
    sock_unreachable_handler unreachable = nullptr;
    QSocketNotifier* notifier = nullptr;
};

struct SysState {
    Slot pool[SOCK_POOL_SIZE];
    int sent = 0;
    int received = 0;
    std::function<void(int, int)> count_hook;
    SockLogHook log_hook;
    SockFake* fake = nullptr;
    int next_fake_handle = 1000;
};

// The last error belongs to the thread that made the call, so a worker's failure never
// overwrites the text the UI thread is about to show.
struct LastError {
    char text[256] = "";
    int code = 0;
};
thread_local LastError t_last_error;

SysState& st() {
    static SysState s;
    return s;
}

struct ErrorName {
    int code;
    const char* name;
};

// Windows Sockets codes and their symbolic names, the texts the log has always shown.
constexpr ErrorName ERROR_NAMES[] = {
    {10035, "WSAEWOULDBLOCK"},      {10036, "WSAEINPROGRESS"},
    {10037, "WSAEALREADY"},         {10038, "WSAENOTSOCK"},
    {10039, "WSAEDESTADDRREQ"},     {10040, "WSAEMSGSIZE"},
    {10041, "WSAEPROTOTYPE"},       {10042, "WSAENOPROTOOPT"},
    {10043, "WSAEPROTONOSUPPORT"},  {10044, "WSAESOCKTNOSUPPORT"},
    {10045, "WSAEOPNOTSUPP"},       {10046, "WSAEPFNOSUPPORT"},
    {10047, "WSAEAFNOSUPPORT"},     {10048, "WSAEADDRINUSE"},
    {10049, "WSAEADDRNOTAVAIL"},    {10050, "WSAENETDOWN"},
    {10051, "WSAENETUNREACH"},      {10052, "WSAENETRESET"},
    {10053, "WSAECONNABORTED"},     {10054, "WSAECONNRESET"},
    {10055, "WSAENOBUFS"},          {10056, "WSAEISCONN"},
    {10057, "WSAENOTCONN"},         {10058, "WSAESHUTDOWN"},
    {10059, "WSAETOOMANYREFS"},     {10060, "WSAETIMEDOUT"},
    {10061, "WSAECONNREFUSED"},     {10062, "WSAELOOP"},
    {10063, "WSAENAMETOOLONG"},     {10064, "WSAEHOSTDOWN"},
    {10065, "WSAEHOSTUNREACH"},     {10066, "WSAENOTEMPTY"},
    {10067, "WSAEPROCLIM"},         {10068, "WSAEUSERS"},
    {10069, "WSAEDQUOT"},           {10070, "WSAESTALE"},
    {10071, "WSAEREMOTE"},          {10091, "WSASYSNOTREADY"},
    {10092, "WSAVERNOTSUPPORTED"},  {10093, "WSANOTINITIALISED"},
    {10101, "WSAEDISCON"},          {10102, "WSAENOMORE"},
    {10103, "WSAECANCELLED"},       {10104, "WSAEINVALIDPROCTABLE"},
    {10105, "WSAEINVALIDPROVIDER"}, {10106, "WSAEPROVIDERFAILEDINIT"},
    {10107, "WSASYSCALLFAILURE"},   {10108, "WSASERVICE_NOT_FOUND"},
    {10109, "WSATYPE_NOT_FOUND"},   {10110, "WSA_E_NO_MORE"},
    {10111, "WSA_E_CANCELLED"},     {10112, "WSAEREFUSED"},
    {10014, "WSAEFAULT"},
};
static_assert(std::size(ERROR_NAMES) == 53);

struct ErrnoCode {
    int err;
    int code;
};

constexpr ErrnoCode ERRNO_CODES[] = {
    {EINTR, 10004},
    {EBADF, 10009},
    {EACCES, 10013},
    {EFAULT, 10014},
    {EINVAL, 10022},
    {EMFILE, 10024},
    {EWOULDBLOCK, 10035},
    {EINPROGRESS, 10036},
    {EALREADY, 10037},
    {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},
    {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},
    {ENETUNREACH, 10051},
    {ENETRESET, 10052},
    {ECONNABORTED, 10053},
    {ECONNRESET, 10054},
    {ENOBUFS, 10055},
    {EISCONN, 10056},
    {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},
    {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},
    {ELOOP, 10062},
    {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},
    {ENOTEMPTY, 10066},
    {EUSERS, 10068},
    {EDQUOT, 10069},
    {ESTALE, 10070},
    {EREMOTE, 10071},
    // A UDP socket learns of a refused datagram (port unreachable) as a reset, as the
    // management protocol has always treated it.
    {ECONNREFUSED, 10054},
};

Slot* find_slot(int sock) {
    for (Slot& s : st().pool) {
        if (s.sock == sock && sock != -1) return &s;
    }
    return nullptr;
}

void report_dump(int direction, const void* bytes, int size, std::uint32_t ip, int port) {
    if (st().log_hook.dump) st().log_hook.dump(direction, bytes, size, ip, port);
}

void report_line(SockLine kind, const char* text) {
    if (st().log_hook.line) st().log_hook.line(kind, text);
}

void bump(int& counter, int direction) {
    ++counter;
    if (st().count_hook) st().count_hook(counter, direction);
}

// What one read produced: a datagram (size > 0), or an error (errno value `err`) concerning
// the peer ip:port.
void handle_read(int sock, const std::uint8_t* data, int size, int err, std::uint32_t ip,
                 int port) {
    bump(st().received, 1);
    if (size > 0) {
        report_dump(1, data, size, ip, port);
        Slot* slot = find_slot(sock);
        if (!slot) {
            report_line(SockLine::Error, "udp socket not in pool");
            return;
        }
        if (slot->handler) slot->handler(data, size, ip);
        return;
    }
    const int code = sock_errno_to_code(err);
    char op[64];
    std::snprintf(op, sizeof op, "recvfrom(%s:%d)", ip_to_text(ip).c_str(), port);
    sock_error(op, code);
    report_line(SockLine::Comm, sock_last_error());
    if (code == WSAECONNRESET_CODE) {
        Slot* slot = find_slot(sock);
        if (slot && slot->unreachable) slot->unreachable(ip);
    }
}

// One entry of the socket's error queue, handled as a failed read: true when there was one.
bool read_error_queue(int sock) {
    const std::optional<SockQueuedError> e = sock_read_error_queue(sock);
    if (!e) return false;
    handle_read(sock, nullptr, -1, e->err, e->ip, e->port);
    return true;
}

} // namespace

int sock_startup() {
    return 0;
}

int sock_open_udp(int port, sock_handler handler, sock_unreachable_handler unreachable) {
    SysState& s = st();
    int sock = -1;
    if (s.fake) {
        if (int err = s.fake->bind_port(port)) {
            sock_error("bind()", sock_errno_to_code(err));
            return -1;
        }
        sock = s.next_fake_handle++;
    } else {
        sock = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (sock < 0) {
            sock_error("socket()", sock_errno_to_code(errno));
            return -1;
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            sock_error("bind()", sock_errno_to_code(errno));
            ::close(sock);
            return -1;
        }
        // Broadcast for the local search; IP_RECVERR because an unconnected UDP socket hears of
        // an ICMP port unreachable only through its error queue.
        const int on = 1;
        if (setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
            setsockopt(sock, IPPROTO_IP, IP_RECVERR, &on, sizeof on) != 0) {
            sock_error("setsockopt()", sock_errno_to_code(errno));
            ::close(sock);
            return -1;
        }
    }
    Slot* slot = nullptr;
    for (Slot& sl : s.pool) {
        if (sl.sock == -1) {
            slot = &sl;
            break;
        }
    }
    if (!slot) {
        if (!s.fake) ::close(sock);
        bounded_copy(t_last_error.text, "socket pool full.", sizeof t_last_error.text);
        t_last_error.code = 0;
        return -1;
    }
    slot->sock = sock;
    slot->handler = handler;
    slot->unreachable = unreachable;
    if (!s.fake) {
        slot->notifier = new QSocketNotifier(sock, QSocketNotifier::Read);
        QObject::connect(slot->notifier, &QSocketNotifier::activated, slot->notifier,
                         [sock] { sock_on_read(sock); });
    }
    return sock;
}

void sock_close(int sock) {
    Slot* slot = find_slot(sock);
    if (slot && slot->notifier) {
        // Possibly inside this notifier's own event: stop it now, delete it later.
        slot->notifier->setEnabled(false);
        slot->notifier->disconnect();
        slot->notifier->deleteLater();
        slot->notifier = nullptr;
    }
    if (!slot) {
        // Not ours: leave the descriptor alone, it may belong to someone else by now.
        report_line(SockLine::Error, "udp socket not in pool");
        return;
    }
    if (!st().fake) ::close(sock);
    *slot = Slot{};
}

int sock_sendto(int sock, const void* bytes, int size, std::uint32_t ip, int port) {
    return sock_sendto_via(sock, bytes, size, ip, port, 0);
}

int sock_sendto_via(int sock, const void* bytes, int size, std::uint32_t ip, int port,
                    unsigned ifindex) {
    report_dump(0, bytes, size, ip, port);
    SysState& s = st();
    int err = 0;
    if (s.fake) {
        err = s.fake->send(sock, static_cast<const std::uint8_t*>(bytes), size, ip, port);
    } else {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(ip);
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        // The outgoing interface, when given, travels with the datagram (IP_PKTINFO): a
        // limited broadcast then leaves through that interface instead of the default route's.
        iovec iov{const_cast<void*>(bytes), static_cast<std::size_t>(size)};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        msghdr msg{};
        msg.msg_name = &to;
        msg.msg_namelen = sizeof to;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        if (ifindex != 0) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = IPPROTO_IP;
            c->cmsg_type = IP_PKTINFO;
            c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo info{};
            info.ipi_ifindex = static_cast<int>(ifindex);
            std::memcpy(CMSG_DATA(c), &info, sizeof info);
        }
        auto send_once = [&] { return ::sendmsg(sock, &msg, MSG_DONTWAIT); };
        ssize_t n = send_once();
        // A refusal pending from an earlier datagram (to another address) fails the next send
        // and is consumed by it; the error queue still reports it. Send this datagram anyway.
        if (n < 0 && errno == ECONNREFUSED) n = send_once();
        if (n < 0) err = errno;
    }
    if (err) {
        sock_error("sendto()", sock_errno_to_code(err));
        return -1;
    }
    bump(s.sent, 0);
    return size;
}

void sock_on_read(int sock) {
    // A queued error (port unreachable ...) counts as one failed read, as a reset did.
    if (read_error_queue(sock)) return;
    // On the stack: a handler may serve events (a nested wait) and read the next datagram
    // while it still holds this one.
    std::uint8_t buf[SOCK_READ_BUFFER];
    sockaddr_in from{};
    iovec iov{buf, sizeof buf};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    const ssize_t n = recvmsg(sock, &msg, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return; // nothing was there
    int err = n < 0 ? errno : 0;
    int size = static_cast<int>(n);
    if (n > 0 && (msg.msg_flags & MSG_TRUNC)) {
        // A datagram longer than the buffer is refused as a whole, not delivered cut.
        err = EMSGSIZE;
        size = -1;
    }
    handle_read(sock, buf, size, err, ntohl(from.sin_addr.s_addr), ntohs(from.sin_port));
}

std::optional<SockQueuedError> sock_read_error_queue(int fd) {
    sockaddr_in dest{};
    alignas(cmsghdr) char control[512]; // the headers in it are read in place
    std::uint8_t payload[64];
    iovec iov{payload, sizeof payload};
    msghdr msg{};
    msg.msg_name = &dest;
    msg.msg_namelen = sizeof dest;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return std::nullopt;
    int err = EIO;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) {
            sock_extended_err ee;
            std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
            err = static_cast<int>(ee.ee_errno);
        }
    }
    // The address of the message is the destination of the datagram that failed.
    return SockQueuedError{err, ntohl(dest.sin_addr.s_addr), ntohs(dest.sin_port)};
}

bool sock_is_fake() {
    return st().fake != nullptr;
}

void sock_set_fake(SockFake* fake) {
    st().fake = fake;
}

void sock_fake_deliver(int sock, const void* bytes, int size, std::uint32_t ip, int port) {
    VASSERT_MSG(st().fake, "sock_set_fake", UNIT);
    // Bounded like a real read into the receive buffer.
    if (size > SOCK_READ_BUFFER) {
        handle_read(sock, nullptr, -1, EMSGSIZE, ip, port);
        return;
    }
    handle_read(sock, static_cast<const std::uint8_t*>(bytes), size, 0, ip, port);
}

void sock_fake_unreachable(int sock, std::uint32_t ip, int port) {
    VASSERT_MSG(st().fake, "sock_set_fake", UNIT);
    handle_read(sock, nullptr, -1, ECONNREFUSED, ip, port);
}

void sock_error(const char* op, int code) {
    t_last_error.code = code;
    std::snprintf(t_last_error.text, sizeof t_last_error.text, "%s: %s", op, sock_error_name(code));
}

const char* sock_last_error() {
    return t_last_error.text;
}

int sock_last_error_code() {
    return t_last_error.code;
}

int sock_set_receive_buffer(int sock, int bytes) {
    if (st().fake) return bytes;
    // SO_RCVBUFFORCE passes the system's limit for a privileged process; the plain option is
    // capped at the limit. The kernel reports twice the size asked for (its bookkeeping).
    if (setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0 &&
        setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) {
        sock_error("setsockopt()", sock_errno_to_code(errno));
        return -1;
    }
    int now = 0;
    socklen_t len = sizeof now;
    if (getsockopt(sock, SOL_SOCKET, SO_RCVBUF, &now, &len) != 0) {
        sock_error("getsockopt()", sock_errno_to_code(errno));
        return -1;
    }
    return now / 2;
}

const char* sock_error_name(int code) {
    for (const ErrorName& e : ERROR_NAMES) {
        if (e.code == code) return e.name;
    }
    return "unknown error";
}

int sock_errno_to_code(int err) {
    for (const ErrnoCode& e : ERRNO_CODES) {
        if (e.err == err) return e.code;
    }
    return err;
}

int sock_sent_count() {
    return st().sent;
}
int sock_received_count() {
    return st().received;
}

void sock_reset_counts() {
    SysState& s = st();
    s.sent = s.received = 0;
    if (s.count_hook) {
        s.count_hook(0, 0);
        s.count_hook(0, 1);
    }
}

void sock_set_count_hook(std::function<void(int, int)> hook) {
    st().count_hook = std::move(hook);
}

void sock_set_log_hook(SockLogHook hook) {
    st().log_hook = std::move(hook);
}

std::string ip_to_text(std::uint32_t ip) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255,
                  ip & 255);
    return buf;
}

std::string ip_to_text_or_empty(std::uint32_t ip) {
    return ip ? ip_to_text(ip) : std::string();
}

std::uint32_t ip_from_text(const char* text) {
    if (!text) return 0;
    // The classic parser: also "a.b.c", hex and octal parts, as users have always typed.
    const in_addr_t a = inet_addr(text);
    if (a == INADDR_NONE) return 0;
    return ntohl(a);
}

std::string mac_to_text(const std::uint8_t mac[6]) {
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return buf;
}

int mac_from_text(const char* text, std::uint8_t mac[6]) {
    unsigned f[6];
    int found =
        text ? std::sscanf(text, "%x:%x:%x:%x:%x:%x", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]) : 0;
    if (found < 0) found = 0; // empty text: no field, not "end of input"
    for (int i = 0; i < found; ++i) mac[i] = static_cast<std::uint8_t>(f[i]);
    return 6 - found;
}

char* bounded_copy(char* dst, const char* src, std::size_t n) {
    VASSERT(n > 0, UNIT);
    std::size_t i = 0;
    for (; i + 1 < n && src[i]; ++i) dst[i] = src[i];
    dst[i] = '\0';
    return dst;
}

const char* file_version() {
    return VANTOR_VERSION;
}
