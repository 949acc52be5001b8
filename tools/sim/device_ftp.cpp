// File transfers of a simulated device: the transfer commands a console negotiates over UDP,
// the data connection that follows, requests to a file service, and the files the device
// holds (configuration, log, firmware record).

#include "device.h"
#include "firmware.h"
#include "xfer.h"

#include "pconf/converter.h"
#include "proc/packet.h"
#include "syswin/gbk.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Progress replies go out at most every PROGRESS_EVERY. When the byte count has not moved since
// the last one, they go out only once KEEPALIVE_EVERY has passed. So a stall shows up at the
// console as a repeated line, roughly every 3000 to 3250 ms.
constexpr std::uint16_t FTP_WAIT_S = 10; // the wait a progress reply asks of the console
constexpr Ms PROGRESS_EVERY{250};
constexpr Ms KEEPALIVE_EVERY{3000}; // a stalled transfer still tells the console to wait
constexpr Ms SESSION_TTL{60000};    // negotiated but never started
constexpr int ACCEPT_MS = 10000;    // passive mode: the console connects after step 3
// Upper bound on how much of a received configuration is kept for parsing. The same bound caps a
// 'd' service request.
constexpr std::size_t CONFIG_MAX = 1 << 20;
constexpr std::size_t EVENTS_MAX = 64;
constexpr std::size_t BIN_BODY = 64 * 1024;

// The file chosen by step 5, 6 or 101. K_NONE means no file has been chosen yet, and ftp_start
// refuses the transfer.
enum Kind { K_NONE = -1, K_CONFIG = 0, K_PROGRAM = 1, K_LOG = 2 };

// kind must be K_CONFIG, K_PROGRAM or K_LOG; K_NONE would index before the array. The callers here
// pass it only after a file has been chosen.
const std::string& kind_word(int kind) {
    static const std::string words[] = {GBK("参数"), GBK("程序"), GBK("日志")};
    return words[kind];
}

std::string crc_text(std::uint32_t crc) {
    char b[12];
    // Eight lowercase hex digits plus the terminator fit easily in 12 bytes.
    std::snprintf(b, sizeof b, "%08x", crc);
    return b;
}

// A listening TCP socket on ip:port (0: the system picks); -1 with the reason.
int open_listener(std::uint32_t ip, std::uint16_t port, std::uint16_t& bound, std::string& err) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = std::strerror(errno);
        return -1;
    }
    const int on = 1;
    // SO_REUSEADDR lets a port freed by an earlier session or by unused_port be bound again right
    // away.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(ip);
    socklen_t len = sizeof a;
    // Asking for port 0 binds a port the system picks, and getsockname then reads back which one.
    // The backlog of 4 is ample for the single console connection.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        err = std::strerror(errno);
        close(fd);
        return -1;
    }
    bound = ntohs(a.sin_port);
    return fd;
}

// A port on which nothing listens right now.
std::uint16_t unused_port(std::uint32_t ip) {
    std::uint16_t port = 0;
    std::string err;
    // The listener is opened and closed at once, so the returned port was free a moment ago and
    // now has nothing behind it. It is 0 when no listener could be opened.
    const int fd = open_listener(ip, 0, port, err);
    if (fd >= 0) close(fd);
    return port;
}

template <std::size_t N> void put(char (&field)[N], std::string_view gbk) {
    // The text is cut to N - 1 bytes so the terminating zero always fits, for example at most 15
    // bytes for a char[16] field.
    const std::string s = gbk_cut(gbk, N - 1);
    std::memcpy(field, s.data(), s.size());
    field[s.size()] = '\0';
}

// A device's configuration as it leaves the factory, written by the console's own converter
// so it is a file the console reads back unchanged.
std::string make_config(const DeviceSetup& d, std::uint32_t ip, std::uint32_t mask) {
    // The record is built on the heap and starts value-initialised, so every field not set below
    // keeps its zero default.
    auto rec = std::make_unique<ConfigRecord>();
    ConfigRecord& r = *rec;
    put(r.hardware.model, d.model);
    put(r.hardware.version, d.version);
    // One '0' per async serial port, capped at 17 characters.
    put(r.hardware.stypes, std::string(static_cast<std::size_t>(std::min(d.aserial, 17)), '0'));
    r.hardware.eth_ports = d.eth;
    r.hardware.async_ports = d.aserial;
    r.hardware.sync_ports = d.sserial;
    r.hardware.parallel_ports = d.parallel;
    r.hardware.usb_ports = d.usb;
    r.network.timeout = 300;
    r.network.connections = 64;
    CfgIface& eth0 = r.network.ifaces[0];
    put(eth0.name, "eth0");
    eth0.type = IFT_ETHERNET;
    eth0.ip = ip;
    eth0.mask = mask;
    r.hosts.count = 1;
    r.hosts.hosts[0] = cfg_new_host(1);
    put(r.hosts.hosts[0].name, "host1");
    put(r.hosts.hosts[0].address, "127.0.0.1");
    r.profiles.count = 1;
    r.profiles.profiles[0] = cfg_new_profile(1);
    put(r.profiles.profiles[0].name, GBK("终端"));
    // The terminal profile reaches the host, unless the device plays one left half done.
    if (!d.half_configured) r.profiles.profiles[0].m.terminal.hosts[0] = r.hosts.hosts[0].hkey;
    // Enables the application on each async port, but never past CFG_MAX_PORTS entries.
    for (int p = 0; p < std::min(d.aserial, CFG_MAX_PORTS); ++p) r.application.com[p] = 1;
    put(r.management.name, d.name);
    put(r.management.place, GBK("机房"));
    r.management.syslog_port = 514;
    r.printer.raw_on = d.parallel > 0;
    r.printer.raw_port = 9100;
    // The converter sizes [Application] by the port count of the file it read last: read
    // this device's file once so the count is its own, then write it for good.
    auto scratch = std::make_unique<ConfigRecord>();
    // The scratch parse only primes the converter's port count, and its result is thrown away.
    // Dropping it would change how the following cfg_to_bytes lays out [Application].
    cfg_from_bytes(*scratch, cfg_to_bytes(r));
    return cfg_to_bytes(r);
}

} // namespace

// One negotiated FTP session, from step 3 or 4 through to the outcome. While xfer is null the
// session only waits, and it expires at expires. Once step 7 or 8 arrives, xfer carries the data
// and the remaining fields steer the progress and final replies.
struct Device::Ftp {
    SimPeer console;
    bool passive = false;
    std::uint16_t port = 0; // the console's (active) or the device's (passive)
    int listen_fd = -1;     // passive: waits for the console's connection
    int kind = K_NONE;
    SimTime expires;
    std::unique_ptr<Xfer> xfer; // once step 3 came
    bool down = false;
    // Set from argument 5 of step 7 or 8. It makes a received configuration or firmware image that
    // fails validation end the transfer with ST_FAILED instead of being stored anyway.
    bool check = false;
    std::uint32_t seq = 0; // of step 3, which the progress and the outcome answer
    SimPeer reply_to;
    SimTime next_progress{};
    SimTime last_sent{};
    // The byte count the last progress reply showed. It is -1 until a transfer starts, then 0.
    long long shown = -1;

    ~Ftp() {
        // A listener not yet handed to a transfer is closed here. ftp_start sets listen_fd to -1
        // when it passes the listener on, so it is not closed twice.
        if (listen_fd >= 0) close(listen_fd);
    }
};

// Created on first use by store(). Nothing here runs until a file is read, written or logged.
struct Device::Store {
    std::string config; // GBK, CR LF; empty: made from the identity when first read
    std::deque<std::string> events;
    bool firmware = false;
    std::uint64_t fw_length = 0;
    std::uint32_t fw_crc = 0;
    std::string received; // the last file received, as received_text() tells it
    std::shared_ptr<const std::string> padding; // --log-size filler lines
};

// Here, where the transfer records are complete types.
Device::Device(const DeviceSetup& factory, const SimParams& params, DeviceHost& host, unsigned seed)
    : factory_(factory), cur_(factory), params_(params), host_(host), faults_(factory.faults),
      rng_(seed), ip_(factory.ip), boot_(SimClock::now()), dial_(factory.ports.size()) {}

Device::~Device() = default;

Device::Store& Device::store() {
    // Lazily created, so a device that never transfers anything holds no Store.
    if (!store_) store_ = std::make_unique<Store>();
    return *store_;
}

void Device::forget_config() {
    // The next config_text rebuilds the file from cur_, ip_ and mask_.
    if (store_) store_->config.clear();
}

void Device::ftp_end() {
    ftp_.reset();
}

bool Device::transferring() const {
    // True both during a running service request and while an FTP session is only negotiated, even
    // with no data moving.
    return request_ || (ftp_ != nullptr);
}

std::string Device::config_text() {
    Store& s = store();
    // An empty config means "not made yet". A received configuration replaces it through
    // take_config.
    if (s.config.empty()) s.config = make_config(cur_, ip_, mask_);
    return s.config;
}

void Device::add_event(SimTime now, const std::string& gbk_text) {
    (void)now;
    const std::time_t t = std::time(nullptr) + clock_offset_s_;
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    Store& s = store();
    s.events.push_back(std::string(stamp) + " " + gbk_text);
    while (s.events.size() > EVENTS_MAX) s.events.pop_front();
}

std::string Device::log_text(SimTime now) {
    // Uptime counts from boot_ in simulated time, while the stamp below uses the offset wall
    // clock.
    const long long up_s = std::chrono::duration_cast<std::chrono::seconds>(now - boot_).count();
    const std::time_t t = std::time(nullptr) + clock_offset_s_;
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    // Two fixed header lines come first, then the stored events, each ending in CR LF.
    std::string log = std::string(stamp) + " " + cur_.model + " " + cur_.version + " " +
                      GBK("运行") + " " + std::to_string(up_s) + " s\r\n";
    log += std::string(stamp) + " " + GBK("名称") + " " + cur_.name + ", " + ip_to_text(ip_) +
           ", " + mac_to_text(cur_.mac) + "\r\n";
    if (store_) {
        for (const std::string& e : store_->events) log += e + "\r\n";
    }
    return log;
}

std::shared_ptr<const std::string> Device::log_padding() {
    // A log_size of zero or less means no filler at all.
    if (params_.log_size <= 0) return nullptr;
    Store& s = store();
    if (!s.padding) {
        // Made once and shared with every transfer, so a large log is ready at once.
        const std::string line = GBK("调试") + " " + std::string(60, '.') + "\r\n";
        auto pad = std::make_shared<std::string>();
        pad->reserve(static_cast<std::size_t>(params_.log_size) + line.size());
        while (pad->size() < static_cast<std::size_t>(params_.log_size)) *pad += line;
        s.padding = std::move(pad);
    }
    return s.padding;
}

std::string Device::bin_image() const {
    std::string body = cur_.model + " " + cur_.version + " " + mac_to_text(cur_.mac) + "\n";
    std::uint32_t x = 0;
    // The seed depends only on the MAC, so the same device always produces the same image.
    for (int i = 0; i < 6; ++i) x = x * 131 + cur_.mac[i];
    while (body.size() < BIN_BODY) {
        // A linear congruential step. Each appended byte is bits 16 to 23 of the new state, and
        // the loop stops once the body reaches BIN_BODY (65536) bytes.
        x = x * 1103515245u + 12345u;
        body += static_cast<char>(x >> 16);
    }
    return fw_make_image(body);
}

bool Device::take_config(const std::string& bytes, bool force) {
    auto rec = std::make_unique<ConfigRecord>();
    // cfg_from_bytes returns 0 on success.
    const bool ok = cfg_from_bytes(*rec, bytes) == 0;
    // An unparseable file is rejected unless force is set. When forced, the raw bytes are stored
    // but the device name is left as it was.
    if (!ok && !force) return false;
    store().config = bytes;
    if (ok) {
        cur_.name = gbk_cut(cfg_text(rec->management.name), SIM_NAME_MAX);
        sim_log("%s    configuration taken, name \"%s\"", ip_to_text(ip_).c_str(),
                gbk_to_utf8(cur_.name).c_str());
    } else {
        sim_log("%s    configuration taken as it is (not a configuration file)",
                ip_to_text(ip_).c_str());
    }
    return ok;
}

// Handles the FTP negotiation commands: 3 and 4 open a session, 5, 6 and 101 pick the file, and 7
// and 8 start the data transfer. The checks run in this order, so a refusal fault wins even over a
// busy device.
std::vector<Device::Reply> Device::execute_ftp(const packet* req, SimPeer from, SimTime now) {
    const std::uint32_t seq = req->seq;
    const std::string self = ip_to_text(ip_);
    auto reply = [seq](std::uint16_t status, std::string_view text) {
        return final_reply(seq, status, text);
    };
    int len = 0;
    // Argument 5 carries the port for steps 3 and 4. Its presence is tested separately because 0
    // is a valid value for step 4.
    const bool has5 = pkt_find(req, 5, &len) != nullptr;

    if (faults_.refuse & refuse_bit(req->code)) {
        // A refused step 7 or 8 before any data moved also drops the session, matching ftp_start's
        // own refusals. A running transfer is left alone.
        if ((req->code == 7 || req->code == 8) && !(ftp_ && ftp_->xfer)) ftp_.reset();
        return {reply(ST_FAILED, "refused (fault)")};
    }
    if (!host_.transfers_allowed()) return {reply(ST_UNSUPPORTED, "no data connections here")};
    // While data is moving, every FTP command is answered busy, including a new step 3 or 4 that
    // would otherwise replace the session.
    if (ftp_ && ftp_->xfer) return {reply(ST_BUSY, GBK("正在传输文件"))};

    switch (req->code) {
    case 3: { // ftp_port: the device will connect to the console at that port
        if (!has5) return {reply(ST_BAD_ARGUMENT, "missing argument 5")};
        const int port = pkt_get_int(req, 5, 0);
        // Active mode needs a real console port, so 0 is rejected here, unlike in step 4.
        if (port < 1 || port > 65535) return {reply(ST_BAD_ARGUMENT, "bad port")};
        ftp_ = std::make_unique<Ftp>();
        ftp_->console = from;
        ftp_->port = static_cast<std::uint16_t>(port);
        ftp_->expires = now + SESSION_TTL;
        sim_log("%s    data connection to %s:%d", self.c_str(), ip_to_text(from.ip).c_str(), port);
        return {reply(ST_OK, GBK("数据端口 ") + std::to_string(port))};
    }

    case 4: { // ftp_pasv: the device listens, the console connects
        if (!has5) return {reply(ST_BAD_ARGUMENT, "missing argument 5")};
        const int asked = pkt_get_int(req, 5, 0);
        // Here 0 is allowed and lets the system pick the port.
        if (asked < 0 || asked > 65535) return {reply(ST_BAD_ARGUMENT, "bad port")};
        auto f = std::make_unique<Ftp>();
        f->console = from;
        f->passive = true;
        f->expires = now + SESSION_TTL;
        pktbuilder b;
        std::string note;
        // Only PasvFault::none opens a listener. With the other faults listen_fd stays -1, so a
        // later step 7 or 8 is refused at ftp_start's listener check.
        switch (faults_.pasv) {
        case PasvFault::noport:
            note = " [fault: no port]";
            break;
        case PasvFault::zero:
            // Argument 6 is the port the console should connect to.
            pkt_add_int(b, 6, 0);
            note = " [fault: port 0]";
            break;
        case PasvFault::dead:
            f->port = unused_port(ip_);
            pkt_add_int(b, 6, f->port);
            note = " [fault: nothing listens]";
            break;
        case PasvFault::none: {
            std::string err;
            f->listen_fd = open_listener(ip_, static_cast<std::uint16_t>(asked), f->port, err);
            if (f->listen_fd < 0) {
                return {reply(ST_FAILED, "port " + std::to_string(asked) + ": " + err)};
            }
            pkt_add_int(b, 6, f->port);
            sim_log("%s    waiting for the data connection on port %u", self.c_str(), f->port);
            break;
        }
        }
        ftp_ = std::move(f);
        const std::string text = GBK("被动模式");
        // A final reply. Its text is extended with the port for the simulator's own log line.
        Reply r{sim_reply_bytes(seq, true, ST_OK, b, text), sim_reply_what(seq, true, ST_OK, text),
                0};
        r.what += " port " + std::to_string(ftp_->port) + note;
        return {r};
    }

    case 5:   // ftp_code
    case 6:   // ftp_data
    case 101: // ftp_log
    {
        // The session must exist and the request must come from the console's IP address; the
        // source port may differ.
        if (!ftp_ || ftp_->console.ip != from.ip) {
            return {reply(ST_FAILED, GBK("没有数据连接"))};
        }
        // 6 selects the configuration, 5 the firmware and 101 the log.
        const int kind = req->code == 6 ? K_CONFIG : req->code == 5 ? K_PROGRAM : K_LOG;
        // The log is readable without a login; configuration and firmware are not.
        if (kind != K_LOG && !logged_in(from, now)) return {reply(ST_DENIED, "login required")};
        ftp_->kind = kind;
        // Each accepted step restarts the SESSION_TTL wait.
        ftp_->expires = now + SESSION_TTL;
        return {reply(ST_OK, GBK("选择") + kind_word(kind) + GBK("文件"))};
    }

    case 7: // ftp_up
        return ftp_start(req, from, now, false);
    case 8: // ftp_down
        return ftp_start(req, from, now, true);
    }
    return {reply(ST_UNSUPPORTED, "unknown command")};
}

std::vector<Device::Reply> Device::ftp_start(const packet* req, SimPeer from, SimTime now,
                                             bool down) {
    const std::uint32_t seq = req->seq;
    auto reply = [seq](std::uint16_t status, std::string_view text) {
        return final_reply(seq, status, text);
    };
    // Steps 7 and 8 share this path. down is true for step 8, where the device receives a file.
    if (!ftp_ || ftp_->console.ip != from.ip) return {reply(ST_FAILED, GBK("没有数据连接"))};
    Ftp& f = *ftp_;
    // A refused last step ends the negotiation: a console waiting to connect is turned away.
    auto refuse = [&](std::uint16_t status, const std::string& text) {
        ftp_.reset();
        return std::vector<Reply>{reply(status, text)};
    };
    if (f.kind == K_NONE) return refuse(ST_FAILED, GBK("没有选择文件"));
    // The log can only be read, and firmware can only be written to the device.
    if (down && f.kind == K_LOG) return refuse(ST_UNSUPPORTED, GBK("日志不能写入"));
    if (!down && f.kind == K_PROGRAM) return refuse(ST_UNSUPPORTED, GBK("程序不能读出"));
    if (f.passive && f.listen_fd < 0) return refuse(ST_FAILED, GBK("没有数据连接"));

    XferJob job;
    job.local_ip = ip_;
    job.send = !down;
    if (f.passive) {
        // Ownership of the listening socket moves to the transfer. Clearing listen_fd keeps ~Ftp
        // from closing a socket the transfer still uses.
        job.listen_fd = f.listen_fd; // the transfer owns it now
        f.listen_fd = -1;
        job.connect_ms = ACCEPT_MS;
    } else {
        job.remote_ip = f.console.ip;
        job.remote_port = f.port;
    }
    if (down) {
        // A configuration keeps up to CONFIG_MAX bytes for take_config in ftp_finish. Firmware
        // keeps none, and is judged later only from head() and crc().
        job.keep = f.kind == K_CONFIG ? CONFIG_MAX : 0;
    } else {
        job.payload = f.kind == K_CONFIG ? config_text() : log_text(now);
        // The log is its short live text followed by the shared filler, which is sent without
        // being copied into payload.
        if (f.kind == K_LOG) job.tail = log_padding();
    }
    job.stall_at = faults_.stall_at;
    job.stall_ms = faults_.stall_ms;
    job.close_at = faults_.close_at;
    // The size announced in the start reply counts payload and tail together.
    const std::size_t size = job.payload.size() + (job.tail ? job.tail->size() : 0);
    f.down = down;
    f.check = down && pkt_get_int(req, 5, 0) != 0;
    f.seq = seq;
    f.reply_to = from;
    f.next_progress = now + PROGRESS_EVERY;
    f.last_sent = now;
    // From 0 rather than -1, so a finish with no bytes moved sends no extra progress reply.
    f.shown = 0;
    // The callback lets the transfer wake the host loop, which then calls ftp_due and ftp_on_time.
    f.xfer = std::make_unique<Xfer>(std::move(job), [h = &host_] { h->transfer_wake(); });
    sim_log("%s    %s %s file%s", ip_to_text(ip_).c_str(), down ? "receiving" : "sending",
            f.kind == K_CONFIG ? "configuration"
            : f.kind == K_LOG  ? "log"
                               : "firmware",
            f.check ? " (checked)" : "");

    const std::string text = down ? GBK("开始接收") + kind_word(f.kind) + GBK("文件")
                                  : GBK("开始发送") + kind_word(f.kind) + GBK("文件, ") +
                                        std::to_string(size) + GBK(" 字节");
    pktbuilder b;
    // A non-final reply whose status field carries FTP_WAIT_S. The console is told to wait while
    // the final answer comes later from ftp_finish.
    return {Reply{sim_reply_bytes(seq, false, FTP_WAIT_S, b, text),
                  sim_reply_what(seq, false, FTP_WAIT_S, text), 0}};
}

void Device::emit_late(Reply r, SimPeer to, std::uint32_t seq, SimTime now,
                       std::vector<Outgoing>& out) {
    // Under the "nak never" fault, replies that come after the request are never sent, so the
    // console sees only the wait.
    if (faults_.nak_s > 0 && faults_.nak_final_ms < 0) {
        sim_log("%s    %s withheld (fault: nak never)", ip_to_text(ip_).c_str(), r.what.c_str());
        return;
    }
    emit(r, to, now, out);
    // If this request's answer is cached, it becomes this latest reply alone. A repeated request
    // then gets the current progress or outcome instead of an older one.
    auto it = cache_.find(std::make_pair(to, seq));
    if (it != cache_.end()) {
        it->second.sent.clear();
        it->second.sent.emplace_back(now, std::move(r));
        it->second.touched = now;
    }
}

// Earliest time ftp_on_time has work. SimTime::max() means nothing is pending.
SimTime Device::ftp_due() const {
    SimTime due = SimTime::max();
    // SimTime{} rather than min(): the loop subtracts the time from now.
    if (request_ && request_->finished()) due = SimTime{};
    if (ftp_) {
        if (!ftp_->xfer) {
            due = std::min(due, ftp_->expires);
        } else if (ftp_->xfer->finished()) {
            due = SimTime{};
        } else {
            // During a transfer, the next progress check; during negotiation, the session expiry.
            due = std::min(due, ftp_->next_progress);
        }
    }
    return due;
}

void Device::ftp_on_time(SimTime now, std::vector<Outgoing>& out) {
    // A finished service request is taken first, independent of any FTP session.
    if (request_ && request_->finished()) request_finish(now);
    if (!ftp_) return;
    if (!ftp_->xfer) {
        if (now >= ftp_->expires) {
            sim_log("%s    transfer not started in time, dropped", ip_to_text(ip_).c_str());
            ftp_.reset();
        }
        return;
    }
    Ftp& f = *ftp_;
    if (f.xfer->finished()) {
        ftp_finish(now, out);
        return;
    }
    if (now < f.next_progress) return;
    f.next_progress = now + PROGRESS_EVERY;
    const long long n = f.xfer->bytes();
    // Example: with 4096 bytes already shown and 1000 ms since the last reply, nothing is sent. At
    // 3000 ms a keepalive goes out even with the count unchanged.
    if (n == f.shown && now - f.last_sent < KEEPALIVE_EVERY) return;
    ftp_progress(n, now, out);
}

void Device::ftp_progress(long long n, SimTime now, std::vector<Outgoing>& out) {
    Ftp& f = *ftp_;
    // 0x01: the console replaces its last progress line.
    std::string text = "\x01";
    if (f.down) {
        text += GBK("接收 ") + std::to_string(n) + GBK(" 字节");
    } else {
        const std::size_t total = f.xfer->total();
        text += GBK("发送 ") +
                std::to_string(total ? n * 100 / static_cast<long long>(total) : 100) + "%";
    }
    pktbuilder b;
    emit_late(Reply{sim_reply_bytes(f.seq, false, FTP_WAIT_S, b, text),
                    sim_reply_what(f.seq, false, FTP_WAIT_S, text), 0},
              f.reply_to, f.seq, now, out);
    f.shown = n;
    f.last_sent = now;
}

void Device::ftp_finish(SimTime now, std::vector<Outgoing>& out) {
    Ftp& f = *ftp_;
    const Xfer& x = *f.xfer;
    const long long n = x.bytes();
    const std::string self = ip_to_text(ip_);
    // A last progress reply carries the final count before the outcome, unless the console already
    // saw it.
    if (n != f.shown) ftp_progress(n, now, out); // the count as it ended
    std::uint16_t status = ST_OK;
    std::string text;
    if (!x.ok()) {
        status = ST_FAILED;
        text = GBK("传输失败: ") + x.error();
    } else if (!f.down) {
        text = GBK("发送完成, ") + std::to_string(n) + GBK(" 字节");
    } else if (f.kind == K_PROGRAM) {
        // Validity is decided from the length, the kept head and the CRC, without the whole image.
        const bool valid = fw_image_valid(static_cast<std::uint64_t>(n), x.head(), x.crc());
        // An unchecked transfer stores even an invalid image.
        if (f.check && !valid) {
            status = ST_FAILED;
            text = GBK("文件校验失败");
        } else {
            Store& s = store();
            s.firmware = true;
            s.fw_length = static_cast<std::uint64_t>(n);
            s.fw_crc = x.crc();
            text = GBK("程序写入成功, ") + std::to_string(n) + GBK(" 字节");
            add_event(now, GBK("程序已更新"));
        }
    } else if (!take_config(x.data(), !f.check) && f.check) {
        status = ST_FAILED;
        text = GBK("参数文件无效");
    } else {
        text = GBK("参数写入成功");
        add_event(now, GBK("参数已更新"));
    }
    // Only configuration or firmware can be received, because ftp_start refuses writing the log.
    if (f.down) {
        std::string& r = store().received;
        r = f.kind == K_PROGRAM ? "program" : "config";
        if (x.ok()) {
            r += " " + std::to_string(n) + " bytes crc32 " + crc_text(x.crc());
        } else {
            r += " failed: " + x.error();
        }
    }
    sim_log("%s    transfer ended after %lld bytes: %s", self.c_str(), n,
            gbk_to_utf8(text).c_str());
    pktbuilder b;
    const std::uint32_t seq = f.seq;
    const SimPeer to = f.reply_to;
    emit_late(Reply{sim_reply_bytes(seq, true, status, b, text),
                    sim_reply_what(seq, true, status, text), 0},
              to, seq, now, out);
    // Ends the session after the final reply, so ftp_due stops scheduling it.
    ftp_.reset();
}

// Starts one outgoing request to a file service. It returns an empty string on success or the
// reason it could not start. 'x' sends the firmware image and 'u' the configuration; every other
// letter receives.
std::string Device::start_request(char what, std::uint32_t ip, std::uint16_t port) {
    if (!host_.transfers_allowed()) return "no data connections here";
    // One that has ended but whose end the loop has not taken yet is done with now.
    if (request_ && request_->finished()) request_finish(SimClock::now());
    if (request_) return "a request is running";
    if (down(SimClock::now())) return "the device is restarting";
    XferJob job;
    job.local_ip = ip_;
    job.remote_ip = ip;
    job.remote_port = port;
    // A zero letter sends no request byte at all.
    if (what) job.request.assign(1, what);
    if (what == 'x' || what == 'u') {
        job.send = true;
        job.payload = what == 'x' ? bin_image() : config_text();
    } else {
        // 'c', 'd' and anything a service should refuse: take what comes until it closes.
        job.keep = what == 'd' ? CONFIG_MAX : 0;
    }
    job.stall_at = faults_.stall_at;
    job.stall_ms = faults_.stall_ms;
    job.close_at = faults_.close_at;
    request_peer_ = ip_to_text(ip) + ":" + std::to_string(port);
    request_what_ = what;
    // Only one request runs at a time. It stays in request_ until request_finish takes its end.
    request_ = std::make_unique<Xfer>(std::move(job), [h = &host_] { h->transfer_wake(); });
    sim_log("%s    request \"%c\" to %s", ip_to_text(ip_).c_str(), what ? what : '-',
            request_peer_.c_str());
    return {};
}

void Device::request_finish(SimTime now) {
    const Xfer& x = *request_;
    const char what = request_what_ ? request_what_ : '-';
    const std::string self = ip_to_text(ip_);
    const long long n = x.bytes();
    // Sent files are only logged, and received stays unchanged.
    if (what == 'x' || what == 'u') {
        sim_log("%s    request \"%c\" to %s: %s %lld bytes%s%s", self.c_str(), what,
                request_peer_.c_str(), x.ok() ? "sent" : "failed after", n, x.ok() ? "" : ": ",
                x.error().c_str());
    } else {
        std::string& r = store().received;
        r = std::string(1, what);
        if (x.ok()) {
            r += " " + std::to_string(n) + " bytes crc32 " + crc_text(x.crc());
            // A received configuration is applied only if it parses (force is false). A 'c' image
            // is recorded only if it validates.
            if (what == 'd' && take_config(x.data(), false)) add_event(now, GBK("参数已更新"));
            if (what == 'c' && fw_image_valid(static_cast<std::uint64_t>(n), x.head(), x.crc())) {
                Store& s = store();
                s.firmware = true;
                s.fw_length = static_cast<std::uint64_t>(n);
                s.fw_crc = x.crc();
                add_event(now, GBK("程序已更新"));
            }
        } else {
            r += " failed: " + x.error();
        }
        sim_log("%s    request \"%c\" to %s: received %s", self.c_str(), what,
                request_peer_.c_str(), r.c_str());
    }
    request_.reset();
}

std::string Device::received_text() const {
    // A running request, or an FTP transfer into the device, makes the result not yet known. An
    // upload from the device does not.
    if (request_ || (ftp_ && ftp_->xfer && ftp_->down)) return "busy";
    if (!store_ || store_->received.empty()) return "none";
    return store_->received;
}
