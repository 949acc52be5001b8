/*
 * Runs every simulated device in one thread around a single ppoll loop. Datagrams arrive either on
 * one socket per device address plus per-subnet broadcast sockets, or, above SHARED_SOCKET_ABOVE
 * devices, on one wildcard socket whose IP_PKTINFO destination picks the device. Each device's
 * replies go through queue into pending_, ordered by send time, and its next timer into timers_;
 * the loop runs due timers, sends due replies, then sleeps until the earliest of both. Lines on
 * stdin change faults or start requests, and a pipe lets device transfer threads wake the loop.
 * bind_all must run before run, since reschedule ignores every slot until due_ is sized.
 */
#include "loop.h"

#include "syswin/gbk.h"
#include "syswin/ifaddr.h"
#include "syswin/inifile.h"
#include "syswin/sys.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Set from the signal handler and by the "stop" command; sig_atomic_t is the one type a handler
// may write, and the loop checks it once per pass.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) {
    g_stop = 1;
}

// Turns a failed bind's errno into a message that names the address and port and, for the common
// causes, what to do; any other errno falls back to strerror.
std::string bind_error(std::uint32_t ip, int e) {
    std::string why;
    switch (e) {
    case EACCES:
    case EPERM:
        why = "permission denied: port 220 needs root or CAP_NET_BIND_SERVICE "
              "(sudo setcap cap_net_bind_service=ep vantor-sim)";
        break;
    case EADDRINUSE:
        why = "address already in use (another simulator or program holds it)";
        break;
    case EADDRNOTAVAIL:
        why = "address not available on this machine";
        break;
    default:
        why = std::strerror(e);
    }
    return "cannot bind " + ip_to_text(ip) + ":" + std::to_string(SIM_DEVICE_PORT) + ": " + why;
}

// A non-blocking UDP socket bound to ip:220, or -1 with errno set. `pktinfo`: every datagram
// carries its destination address.
int open_bound(std::uint32_t ip, bool reuse, bool pktinfo = false) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (pktinfo) setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    // ICMP port unreachable for a report tells that its console is gone.
    setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(SIM_DEVICE_PORT);
    a.sin_addr.s_addr = htonl(ip);
    // errno is saved across close so the caller's bind_error reports why bind failed, not anything
    // close might set.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// Formats a peer as "a.b.c.d:port" for the send log.
std::string peer_text(SimPeer p) {
    return ip_to_text(p.ip) + ":" + std::to_string(p.port);
}

} // namespace

// Every device shares one SimParams built from the options; it differs only by its setup and its
// random seed.
Simulator::Simulator(const SimOptions& o, const std::vector<DeviceSetup>& devices) : opt_(o) {
    SimParams params;
    params.reboot_ms = o.reboot_ms;
    params.login_ttl_ms = o.login_ttl_ms;
    params.print_rate = o.print_rate;
    params.log_size = o.log_size;
    params.any_address = o.any_address;
    // A nonzero --seed makes runs repeatable; each device gets seed + index, so with seed 7 three
    // devices use 7, 8 and 9 and still behave differently from each other.
    const unsigned seed =
        o.seed ? o.seed : static_cast<unsigned>(SimClock::now().time_since_epoch().count());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        slots_.push_back(Slot{
            std::make_unique<Device>(devices[i], params, *this, seed + static_cast<unsigned>(i)),
            -1});
    }
    std::vector<SyslogSender::Source> sources;
    for (const DeviceSetup& d : devices) sources.push_back({d.ip, d.name});
    syslog_.set_sources(std::move(sources));
    // If the pipe cannot be made both ends stay -1: transfer_wake then writes nothing and run
    // never polls the pipe.
    if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

Simulator::~Simulator() {
    // The devices first: their data connections end and their threads are joined, so none
    // writes to the wake-up pipe after it is closed.
    std::vector<Slot> gone;
    // Swapping into a local and clearing it destroys every Device here, before the pipe below is
    // closed.
    gone.swap(slots_);
    gone.clear();
    for (int fd : wake_) {
        if (fd >= 0) close(fd);
    }
    for (Slot& s : slots_) {
        if (s.fd >= 0) close(s.fd);
    }
    for (const Bcast& b : bcast_) {
        if (b.fd >= 0) close(b.fd);
    }
    if (shared_fd_ >= 0) close(shared_fd_);
}

// Sizes due_ first so reschedule stops ignoring slots and loads every device's first timer into
// timers_, then opens the sockets; the first failure to bind a device address fails the whole
// call.
bool Simulator::bind_all(std::string& err) {
    due_.assign(slots_.size(), SimTime::max());
    for (std::size_t i = 0; i < slots_.size(); ++i) reschedule(static_cast<int>(i));
    if (opt_.broadcast) find_subnets();
    // In shared mode by_ip_ is the only way to route a datagram, so two devices at one address are
    // rejected here rather than one of them being silently unreachable.
    if (slots_.size() > SHARED_SOCKET_ABOVE) {
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (!by_ip_.emplace(slots_[i].dev->ip(), static_cast<int>(i)).second) {
                err = "two devices at " + ip_to_text(slots_[i].dev->ip());
                return false;
            }
        }
        // Broadcasts reach it too: its destination says so.
        shared_fd_ = open_bound(0, false, true);
        if (shared_fd_ < 0) {
            err = bind_error(0, errno);
            return false;
        }
        return true;
    }
    // Each device's socket binds its own address without SO_REUSEADDR, so a second simulator
    // holding the same address fails here with EADDRINUSE.
    for (Slot& s : slots_) {
        s.fd = open_bound(s.dev->ip(), false);
        if (s.fd < 0) {
            err = bind_error(s.dev->ip(), errno);
            return false;
        }
    }
    // Bound to a broadcast address, a socket gets exactly the datagrams sent to it on port 220
    // and conflicts with no device socket; SO_REUSEADDR lets a second simulator share it.
    for (Bcast& b : bcast_) {
        // A broadcast socket that cannot be bound only costs answers to broadcasts, so it warns
        // and leaves fd at -1, which run then skips.
        b.fd = open_bound(b.addr, true);
        if (b.fd < 0) {
            sim_warn("broadcast queries to %s will not be answered: %s", ip_to_text(b.addr).c_str(),
                     bind_error(b.addr, errno).c_str());
        }
    }
    return true;
}

// Rebuilds bcast_ with one default Bcast first, then adds each interface's broadcast address whose
// subnet holds at least one device; interfaces with the limited broadcast address or a zero mask
// are skipped, and an address already listed is not added twice.
void Simulator::find_subnets() {
    bcast_.assign(1, Bcast{});
    for (const BroadcastInterface& i : broadcast_interfaces()) {
        if (i.bcast == 0xFFFFFFFF || i.mask == 0) continue;
        const Bcast b{-1, i.bcast, i.mask};
        const bool has_device = std::any_of(slots_.begin(), slots_.end(),
                                            [&](const Slot& s) { return b.reaches(s.dev->ip()); });
        const bool known = std::any_of(bcast_.begin(), bcast_.end(),
                                       [&](const Bcast& k) { return k.addr == b.addr; });
        if (has_device && !known) bcast_.push_back(b);
    }
}

// Returns false when `to` is none of the known broadcast addresses, so the caller can route the
// datagram as unicast; otherwise every device inside that subnet gets it, marked as a broadcast,
// and true is returned even when no device matched.
bool Simulator::deliver_broadcast(std::uint32_t to, const std::uint8_t* data, std::size_t n,
                                  SimPeer from, SimTime now, std::vector<Outgoing>& out) {
    const auto b =
        std::find_if(bcast_.begin(), bcast_.end(), [&](const Bcast& k) { return k.addr == to; });
    if (b == bcast_.end()) return false;
    for (std::size_t d = 0; d < slots_.size(); ++d) {
        // Looked up now: a factory reset may have moved the device to another subnet.
        if (!b->reaches(slots_[d].dev->ip())) continue;
        deliver(static_cast<int>(d), data, n, from, true, now, out);
    }
    return true;
}

// Called by a device whose address changes. Shared mode only moves the by_ip_ entry, refusing a
// new address another device already has; per-device mode binds the new address before closing the
// old socket, so on failure the device keeps answering at its old one.
bool Simulator::device_rebind(std::uint32_t old_ip, std::uint32_t new_ip, std::string& err) {
    if (shared_fd_ >= 0) {
        const auto it = by_ip_.find(old_ip);
        if (it == by_ip_.end()) {
            err = "no device at " + ip_to_text(old_ip);
            return false;
        }
        // The new entry is added before the old one is erased, and nothing changes at all when the
        // address stays the same.
        if (new_ip != old_ip && !by_ip_.emplace(new_ip, it->second).second) {
            err = bind_error(new_ip, EADDRINUSE);
            return false;
        }
        if (new_ip != old_ip) by_ip_.erase(it);
        return true;
    }
    for (Slot& s : slots_) {
        if (s.dev->ip() != old_ip) continue;
        const int fd = open_bound(new_ip, false);
        if (fd < 0) {
            err = bind_error(new_ip, errno);
            return false;
        }
        close(s.fd);
        s.fd = fd;
        return true;
    }
    err = "no device at " + ip_to_text(old_ip);
    return false;
}

// Moves a device's replies into pending_, keyed by each Outgoing's send time, and leaves `out`
// empty for reuse. A device still transferring stays in busy_ so a wake-up from its transfer
// thread re-reads its timer; its next due time is then synced into timers_.
void Simulator::queue(int slot, std::vector<Outgoing>& out) {
    for (Outgoing& o : out) {
        const SimTime at = o.at;
        pending_.emplace(at, std::make_pair(slot, std::move(o)));
    }
    out.clear();
    if (slots_[static_cast<std::size_t>(slot)].dev->transferring()) {
        busy_.insert(slot);
    } else {
        busy_.erase(slot);
    }
    reschedule(slot);
}

// Called when a device's transfer state changes outside the loop thread; the byte itself carries
// nothing, only the readable pipe matters.
void Simulator::transfer_wake() {
    if (wake_[1] >= 0) (void)!write(wake_[1], "w", 1); // a full pipe wakes the loop as well
}

// Empties the pipe so it stops polling readable, then re-reads the timers of devices that were
// transferring. The set is copied because reschedule runs while it is walked.
void Simulator::on_wake() {
    char buf[256];
    while (read(wake_[0], buf, sizeof buf) > 0) {
    }
    for (int slot : std::vector<int>(busy_.begin(), busy_.end())) reschedule(slot);
}

// Shared mode looks the address up in by_ip_; otherwise it scans the devices, first match wins; -1
// when none has it.
int Simulator::slot_of_ip(std::uint32_t ip) const {
    if (shared_fd_ >= 0) {
        const auto it = by_ip_.find(ip);
        return it == by_ip_.end() ? -1 : it->second;
    }
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].dev->ip() == ip) return static_cast<int>(i);
    }
    return -1;
}

void Simulator::control_request(const std::string& args) {
    // "ADDR|all WHAT HOST:PORT"; WHAT is one request byte, or "none" to connect and send
    // nothing.
    const std::size_t a = args.find(' ');
    const std::size_t b = a == std::string::npos ? a : args.find(' ', a + 1);
    const std::string who = args.substr(0, a);
    const std::string what = a == std::string::npos ? "" : args.substr(a + 1, b - a - 1);
    const std::string target = b == std::string::npos ? "" : args.substr(b + 1);
    const std::size_t colon = target.rfind(':');
    const std::uint32_t ip =
        colon == std::string::npos ? 0 : ip_from_text(target.substr(0, colon).c_str());
    long long port = 0;
    const bool port_ok = colon != std::string::npos &&
                         ini_parse_int(target.substr(colon + 1), port) && port >= 1 &&
                         port <= 65535;
    // WHAT must be exactly one byte or "none", the host must parse to a nonzero address and the
    // port must be 1 to 65535.
    if ((what.size() != 1 && what != "none") || ip == 0 || !port_ok) {
        std::printf("control: error: request ADDR|all c|d|x|u|BYTE|none HOST:PORT\n");
        return;
    }
    // Unless --any-address is given, a device may only be told to connect to a loopback address.
    if (!opt_.any_address && !ip_is_loopback(ip)) {
        std::printf("control: error: %s is outside 127.0.0.0/8 (see --any-address)\n",
                    ip_to_text(ip).c_str());
        return;
    }
    std::vector<int> targets;
    if (who == "all") {
        for (std::size_t i = 0; i < slots_.size(); ++i) targets.push_back(static_cast<int>(i));
    } else {
        const std::uint32_t dev = ip_from_text(who.c_str());
        const int slot = dev ? slot_of_ip(dev) : -1;
        if (slot < 0) {
            std::printf("control: error: no device at %s\n", who.c_str());
            return;
        }
        targets.push_back(slot);
    }
    // "none" is passed on as byte 0.
    const char byte = what == "none" ? 0 : what[0];
    int started = 0;
    std::string failed;
    std::vector<Outgoing> none;
    for (int slot : targets) {
        Device& d = *slots_[static_cast<std::size_t>(slot)].dev;
        // An empty string from start_request means the request started; only the first failure is
        // kept, and it is printed only if no device started at all.
        const std::string err = d.start_request(byte, ip, static_cast<std::uint16_t>(port));
        if (err.empty()) {
            ++started;
        } else if (failed.empty()) {
            failed = ip_to_text(d.ip()) + ": " + err;
        }
        // Queuing an empty list still updates busy_ and the device's timer, which start_request
        // may have changed.
        queue(slot, none);
    }
    if (started == 0) {
        std::printf("control: error: %s\n", failed.c_str());
    } else {
        std::printf("control: request %s started on %d device(s)\n", what.c_str(), started);
    }
}

// Prints what the device at the given address has received, as received_text formats it, or an
// error when no device has that address.
void Simulator::control_received(const std::string& args) {
    const std::uint32_t ip = ip_from_text(args.c_str());
    const int slot = ip ? slot_of_ip(ip) : -1;
    if (slot < 0) {
        std::printf("control: error: no device at %s\n", args.c_str());
        return;
    }
    std::printf("control: received %s %s\n", args.c_str(),
                slots_[static_cast<std::size_t>(slot)].dev->received_text().c_str());
}

// Keeps timers_ holding exactly one (due time, slot) entry per device with a timer, mirrored in
// due_. Example: a device due at t1 that is now due at t2 has (t1, slot) removed and (t2, slot)
// added; SimTime::max() means no timer and no entry.
void Simulator::reschedule(int slot) {
    const auto i = static_cast<std::size_t>(slot);
    if (i >= due_.size()) return; // before bind_all
    const SimTime due = slots_[i].dev->next_due();
    if (due == due_[i]) return;
    if (due_[i] != SimTime::max()) timers_.erase({due_[i], slot});
    due_[i] = due;
    if (due != SimTime::max()) timers_.emplace(due, slot);
}

// Hands a datagram to one device and queues whatever it answers.
void Simulator::deliver(int slot, const std::uint8_t* data, std::size_t n, SimPeer from,
                        bool broadcast, SimTime now, std::vector<Outgoing>& out) {
    slots_[static_cast<std::size_t>(slot)].dev->on_datagram(data, n, from, broadcast, now, out);
    queue(slot, out);
}

// Sends, in time order, every queued reply whose time has come. The node is extracted so the
// Outgoing stays alive while it is sent and is destroyed afterwards.
void Simulator::send_due(SimTime now) {
    while (!pending_.empty() && pending_.begin()->first <= now) {
        auto node = pending_.extract(pending_.begin());
        const int slot = node.mapped().first;
        const Outgoing& o = node.mapped().second;
        Slot& s = slots_[static_cast<std::size_t>(slot)];
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(o.to.port);
        to.sin_addr.s_addr = htonl(o.to.ip);
        ssize_t n = -1;
        // At most two tries: the second runs only after the first failed with ECONNREFUSED and the
        // error queue was drained.
        for (int attempt = 0; attempt < 2 && n < 0; ++attempt) {
            if (shared_fd_ >= 0) {
                // From the device's own address.
                iovec iov{const_cast<std::uint8_t*>(o.bytes.data()), o.bytes.size()};
                // The IP_PKTINFO control message sets ipi_spec_dst to the device's address, so a
                // reply from the shared wildcard socket leaves with that address as its source.
                alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(in_pktinfo))] = {};
                msghdr m{};
                m.msg_name = &to;
                m.msg_namelen = sizeof to;
                m.msg_iov = &iov;
                m.msg_iovlen = 1;
                m.msg_control = ctl;
                m.msg_controllen = sizeof ctl;
                cmsghdr* c = CMSG_FIRSTHDR(&m);
                c->cmsg_level = IPPROTO_IP;
                c->cmsg_type = IP_PKTINFO;
                c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
                in_pktinfo info{};
                info.ipi_spec_dst.s_addr = htonl(s.dev->ip());
                std::memcpy(CMSG_DATA(c), &info, sizeof info);
                n = sendmsg(shared_fd_, &m, 0);
                // In shared mode the earlier ICMP error cannot be tied to a device, so all devices
                // hear of the unreachable console.
                if (n < 0 && errno == ECONNREFUSED) drain_shared_errors();
            } else {
                n = sendto(s.fd, o.bytes.data(), o.bytes.size(), 0,
                           reinterpret_cast<sockaddr*>(&to), sizeof to);
                // An ICMP error left by an earlier datagram fails this send: clear it and retry.
                if (n < 0 && errno == ECONNREFUSED) drain_errors(slot);
            }
        }
        const std::string self = ip_to_text(s.dev->ip()), peer = peer_text(o.to);
        // A failed send is logged and the reply dropped; it is not put back into pending_.
        if (n < 0) {
            sim_warn("%s -> %s %s: send failed: %s", self.c_str(), peer.c_str(), o.what.c_str(),
                     std::strerror(errno));
        } else {
            sim_log("%s -> %s %s", self.c_str(), peer.c_str(), o.what.c_str());
        }
    }
}

// Reads up to 64 queued socket errors from the shared socket per call; errors other than
// ECONNREFUSED are read and dropped.
void Simulator::drain_shared_errors() {
    for (int i = 0; i < 64; ++i) {
        const std::optional<SockQueuedError> e = sock_read_error_queue(shared_fd_);
        if (!e) return;
        if (e->err != ECONNREFUSED) continue;
        // Which device sent it is not told: every device's reports to that console stop.
        const SimPeer gone{e->ip, static_cast<std::uint16_t>(e->port)};
        for (std::size_t d = 0; d < slots_.size(); ++d) {
            slots_[d].dev->on_unreachable(gone);
            // on_unreachable may stop a device's reports, which changes its next due time.
            reschedule(static_cast<int>(d));
        }
    }
}

// Reads up to 64 datagrams per call from the shared socket. The 64 KiB buffer holds any UDP
// payload, and the control buffer has room for IP_PKTINFO plus other messages the kernel may add.
void Simulator::receive_shared(SimTime now) {
    std::uint8_t buf[65536];
    std::vector<Outgoing> out;
    for (int i = 0; i < 64; ++i) {
        sockaddr_in from{};
        alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(in_pktinfo)) + 64];
        iovec iov{buf, sizeof buf};
        msghdr m{};
        m.msg_name = &from;
        m.msg_namelen = sizeof from;
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = ctl;
        m.msg_controllen = sizeof ctl;
        const ssize_t n = recvmsg(shared_fd_, &m, 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            if (errno == EINTR) continue;
            // An ICMP error can surface as a read error; those three are drained and reading goes
            // on, any other error ends this batch.
            if (errno != ECONNREFUSED && errno != EHOSTUNREACH && errno != ENETUNREACH) return;
            drain_shared_errors();
            continue;
        }
        // The IP_PKTINFO destination tells broadcasts from unicast and picks the device; it stays
        // 0 if the kernel attached no such message.
        std::uint32_t to = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                to = ntohl(info.ipi_addr.s_addr);
            }
        }
        const SimPeer peer{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
        if (deliver_broadcast(to, buf, static_cast<std::size_t>(n), peer, now, out)) continue;
        const auto it = by_ip_.find(to);
        if (it == by_ip_.end()) continue; // no device there
        deliver(it->second, buf, static_cast<std::size_t>(n), peer, false, now, out);
    }
}

// Reads up to 64 queued errors from a device or broadcast socket. Only a device slot acts on
// ECONNREFUSED; errors on a broadcast socket are just read and dropped.
void Simulator::drain_errors(int slot) {
    // Slots at or below BCAST stand for broadcast socket BCAST - slot, matching how run numbers
    // them.
    const int fd = slot <= BCAST ? bcast_[static_cast<std::size_t>(BCAST - slot)].fd
                                 : slots_[static_cast<std::size_t>(slot)].fd;
    for (int i = 0; i < 64; ++i) {
        const std::optional<SockQueuedError> e = sock_read_error_queue(fd);
        if (!e) return;
        if (slot >= 0 && e->err == ECONNREFUSED) {
            slots_[static_cast<std::size_t>(slot)].dev->on_unreachable(
                SimPeer{e->ip, static_cast<std::uint16_t>(e->port)});
            reschedule(slot);
        }
    }
}

// Reads up to 64 datagrams from one device or broadcast socket; a device socket delivers to its
// own device, a broadcast socket to every device in its subnet.
void Simulator::receive(int slot, SimTime now) {
    std::uint8_t buf[65536];
    std::vector<Outgoing> out;
    // A bounded batch per wake-up keeps one busy sender from starving the timers.
    for (int i = 0; i < 64; ++i) {
        // Looked up each time: a factory reset to a new address replaces the socket.
        const int fd = slot <= BCAST ? bcast_[static_cast<std::size_t>(BCAST - slot)].fd
                                     : slots_[static_cast<std::size_t>(slot)].fd;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            if (errno == EINTR) continue;
            if (errno != ECONNREFUSED && errno != EHOSTUNREACH && errno != ENETUNREACH) return;
            drain_errors(slot); // an ICMP error reported through the read
            continue;
        }
        const SimPeer peer{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
        if (slot >= 0) {
            deliver(slot, buf, static_cast<std::size_t>(n), peer, false, now, out);
        } else {
            deliver_broadcast(bcast_[static_cast<std::size_t>(BCAST - slot)].addr, buf,
                              static_cast<std::size_t>(n), peer, now, out);
        }
    }
}

// Reads what stdin has and runs each complete line as a command, keeping any partial line for the
// next read.
void Simulator::read_control() {
    char buf[4096];
    const ssize_t n = read(0, buf, sizeof buf);
    // End of input, or a read error other than EINTR, stops run from polling stdin; the devices
    // keep running without control.
    if (n <= 0) {
        if (n < 0 && errno == EINTR) return;
        control_open_ = false; // end of input: the devices go on
        return;
    }
    control_.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = control_.find('\n')) != std::string::npos) {
        std::string line = control_.substr(0, nl);
        control_.erase(0, nl + 1);
        // A trailing carriage return is stripped, so lines ending in CR LF work too.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        control_command(line);
    }
    // Only the partial line is left in control_ here, so this drops a line over 4096 bytes that
    // has no newline yet.
    if (control_.size() > 4096) control_.clear(); // no line that long is a command
}

void Simulator::control_command(const std::string& line) {
    // "fault ADDR|all LIST" or "stop". Answered on stdout even when quiet, so a script can
    // wait for the change to be in force.
    const std::size_t a = line.find(' ');
    // With no space, verb is the whole line and a is npos, which every branch below checks before
    // using it.
    const std::string verb = line.substr(0, a);
    if (verb == "syslog") {
        const std::string args = a == std::string::npos ? "" : line.substr(a + 1);
        std::printf("%s\n", syslog_.control(args, opt_.any_address, SimClock::now()).c_str());
        return;
    }
    if (verb == "request" || verb == "received") {
        const std::string args = a == std::string::npos ? "" : line.substr(a + 1);
        if (verb == "request") {
            control_request(args);
        } else {
            control_received(args);
        }
        return;
    }
    // Setting the flag ends the loop at its next check, after the current pass finishes.
    if (verb == "stop") {
        std::printf("control: stopping\n");
        g_stop = 1;
        return;
    }
    const std::size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (verb != "fault" || b == std::string::npos) {
        std::printf("control: error: \"%s\": fault, request, received, syslog or stop\n",
                    line.c_str());
        return;
    }
    const std::string who = line.substr(a + 1, b - a - 1), list = line.substr(b + 1);
    std::uint32_t ip = 0;
    if (who != "all" && (ip = ip_from_text(who.c_str())) == 0) {
        std::printf("control: error: \"%s\" is neither an address nor \"all\"\n", who.c_str());
        return;
    }
    // The list is first applied to a scratch Faults so a bad list is reported without touching any
    // device.
    Faults probe;
    const std::string err = faults_apply(probe, list);
    if (!err.empty()) {
        std::printf("control: error: %s\n", err.c_str());
        return;
    }
    // One answer line per command, so a script can pair them.
    std::string changed;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        Slot& s = slots_[i];
        if (ip != 0 && s.dev->ip() != ip) continue;
        // A fault change can move a device's next due time, hence the reschedule.
        faults_apply(s.dev->faults(), list);
        reschedule(static_cast<int>(i));
        const std::string now = faults_describe(s.dev->faults());
        changed += (changed.empty() ? "" : ", ") + ip_to_text(s.dev->ip()) + " " +
                   (now.empty() ? "none" : now);
    }
    // Nothing changed means no device matched; with "all" that happens only when there are no
    // devices.
    if (changed.empty()) {
        std::printf("control: error: no device at %s\n", who.c_str());
    } else {
        std::printf("control: faults %s\n", changed.c_str());
    }
}

// Installs the signal handlers, logs each device, prints "ready" and then loops until a signal,
// "stop" or the duration ends it. Each pass runs due timers, sends due datagrams and syslog lines,
// then waits for input or the earliest timer; it returns 1 only when ppoll fails other than by
// EINTR.
int Simulator::run() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A write to a closed stdout or pipe then fails with EPIPE instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    control_open_ = opt_.control;
    // The signals are let through only inside ppoll, so none is lost between the check of
    // the flag and the wait.
    sigset_t block, waiting;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    // waiting becomes the old mask without SIGINT and SIGTERM, the mask ppoll installs while it
    // waits.
    sigprocmask(SIG_BLOCK, &block, &waiting);
    sigdelset(&waiting, SIGINT);
    sigdelset(&waiting, SIGTERM);

    for (const Slot& s : slots_) {
        const DeviceSetup& d = s.dev->setup();
        const std::string faults = faults_describe(s.dev->faults());
        sim_log("device %s %s \"%s\" %s %s eth %d aserial %d sserial %d parallel %d usb %d, "
                "login %s%s%s",
                ip_to_text(s.dev->ip()).c_str(), mac_to_text(d.mac).c_str(),
                gbk_to_utf8(d.name).c_str(), gbk_to_utf8(d.model).c_str(),
                gbk_to_utf8(d.version).c_str(), d.eth, d.aserial, d.sserial, d.parallel, d.usb,
                d.user.c_str(), faults.empty() ? "" : ", faults ", faults.c_str());
    }
    // Flushed at once so a script reading stdout through a pipe sees "ready" as soon as every
    // device is logged.
    std::printf("ready\n");
    std::fflush(stdout);
    if (opt_.syslog.ip) {
        const std::string err = syslog_.start(opt_.syslog, SimClock::now());
        if (!err.empty()) sim_warn("%s", err.c_str());
    }

    const SimTime start = SimClock::now();
    // The duration is rounded to whole milliseconds: 1.2345 s gives 1234.5 + 0.5, truncated to
    // 1235 ms; zero or less means no end.
    const SimTime end = opt_.duration_s > 0
                            ? start + Ms(static_cast<long long>(opt_.duration_s * 1000 + 0.5))
                            : SimTime::max();
    std::vector<pollfd> fds;
    std::vector<int> slot_of;
    std::vector<Outgoing> out;
    std::vector<int> due;
    while (!g_stop) {
        SimTime now = SimClock::now();
        if (now >= end) break;
        // The devices due by now, each once: on_time may leave one due again.
        due.clear();
        for (auto it = timers_.begin(); it != timers_.end() && it->first <= now; ++it)
            due.push_back(it->second);
        for (int i : due) {
            slots_[static_cast<std::size_t>(i)].dev->on_time(now, out);
            queue(i, out);
        }
        send_due(now);
        syslog_.send_due(now);

        SimTime next = std::min(end, syslog_.next_due());
        if (!pending_.empty()) next = std::min(next, pending_.begin()->first);
        if (!timers_.empty()) next = std::min(next, timers_.begin()->first);
        // duration_cast truncates, so 1 ms is added to wake at or after the due time rather than
        // just before it; 2.4 ms away becomes 2 + 1 = 3 ms. A time already past clamps to 0, and
        // nothing due caps the wait at one hour.
        long long wait_ms = next == SimTime::max()
                                ? 3600000
                                : std::chrono::duration_cast<Ms>(next - now).count() + 1;
        wait_ms = std::clamp<long long>(wait_ms, 0, 3600000);

        // Built again each time: a factory reset replaces a device's socket.
        fds.clear();
        slot_of.clear();
        // In shared mode the wildcard socket replaces all per-device sockets, which the next loop
        // then skips. slot_of gives each pollfd its meaning: a device index, BCAST - k for
        // broadcast socket k, or the SHARED, CONTROL and WAKE marks.
        if (shared_fd_ >= 0) {
            fds.push_back(pollfd{shared_fd_, POLLIN, 0});
            slot_of.push_back(SHARED);
        }
        for (std::size_t i = 0; i < slots_.size() && shared_fd_ < 0; ++i) {
            fds.push_back(pollfd{slots_[i].fd, POLLIN, 0});
            slot_of.push_back(static_cast<int>(i));
        }
        for (std::size_t k = 0; k < bcast_.size(); ++k) {
            if (bcast_[k].fd < 0) continue;
            fds.push_back(pollfd{bcast_[k].fd, POLLIN, 0});
            slot_of.push_back(BCAST - static_cast<int>(k));
        }
        if (control_open_) {
            fds.push_back(pollfd{0, POLLIN, 0});
            slot_of.push_back(CONTROL);
        }
        if (wake_[0] >= 0) {
            fds.push_back(pollfd{wake_[0], POLLIN, 0});
            slot_of.push_back(WAKE);
        }
        timespec ts{static_cast<time_t>(wait_ms / 1000),
                    static_cast<long>(wait_ms % 1000) * 1000000};
        const int r = ppoll(fds.data(), fds.size(), &ts, &waiting);
        if (r < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "vantor-sim: poll failed: %s\n", std::strerror(errno));
            return 1;
        }
        // now is read again after the wait so received datagrams carry the time they were read,
        // not the time before the sleep.
        now = SimClock::now();
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (slot_of[i] == CONTROL) {
                if (fds[i].revents) read_control();
                continue;
            }
            if (slot_of[i] == WAKE) {
                if (fds[i].revents) on_wake();
                continue;
            }
            if (slot_of[i] == SHARED) {
                if (fds[i].revents & POLLERR) drain_shared_errors();
                if (fds[i].revents & POLLIN) receive_shared(now);
                continue;
            }
            // POLLERR is handled before reading, so a queued ICMP error is consumed rather than
            // failing the reads.
            if (fds[i].revents & POLLERR) drain_errors(slot_of[i]);
            if (fds[i].revents & POLLIN) receive(slot_of[i], now);
        }
    }
    // syslog_ is stopped here; the sockets and devices are released by the destructor.
    syslog_.stop();
    sim_log("stopped");
    return 0;
}
