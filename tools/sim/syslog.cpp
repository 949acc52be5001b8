/*
 * Sends paced syslog datagrams from each simulated device's own address, and parses syslog targets
 * from the command line and from control lines. syslog_option and control check their text with
 * syslog_parse_target, parse_rate and parse_long, then control hands a SyslogTarget to start,
 * which binds one UDP socket per source on first use. The event loop asks next_due when to wake
 * and calls send_due, which works out how far behind schedule the run is since start_ and sends
 * that many messages, the sources taking turns. sent_ plus failed_ is the message number that
 * drives both pacing and the count limit; finish prints the totals and clears target_, which makes
 * active() false.
 */
#include "syslog.h"

#include "syswin/gbk.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// At most this many messages per call of send_due: at high rates the loop still serves requests.
constexpr int BATCH = 256;

// Each format holds at most two %d, filled by syslog_message with a port number and a host number;
// a format with fewer simply ignores the rest.
struct Event {
    int severity; // 0 emergency .. 7 debug; the facility is local0
    const char* text;
};

// What terminal servers report, a third of it in Chinese.
const Event EVENTS[] = {
    {6, "port %d: connection from 10.0.0.%d established"},
    {6, "串口 %d: 用户 root 从 10.0.0.%d 登录"},
    {5, "串口 %d 连接断开"},
    {4, "port %d: DCD dropped"},
    {3, "打印机缺纸 (printer %d)"},
    {6, "eth0: link up, 100Mbps full duplex"},
    {7, "tcp keepalive on port %d"},
    {4, "port %d: login failed for user admin from 10.0.0.%d"},
};

// Succeeds only when the whole text is the number, so "12x" and an empty string both fail.
bool parse_long(std::string_view s, long long& v) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Only rates in (0, 1e6] pass; refusing zero also keeps next_due from dividing by zero.
bool parse_rate(std::string_view s, double& v) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && v > 0 && v <= 1e6;
}

} // namespace

std::string syslog_parse_target(std::string_view text, bool any_address, SyslogTarget& t) {
    const std::size_t colon = text.rfind(':');
    long long port = 0;
    if (colon == std::string_view::npos || !parse_long(text.substr(colon + 1), port) || port < 1 ||
        port > 65535) {
        return "syslog target \"" + std::string(text) + "\" is not ADDR:PORT";
    }
    const std::string addr(text.substr(0, colon));
    const std::uint32_t ip = ip_from_text(addr.c_str());
    if (ip == 0) return "syslog target: \"" + addr + "\" is not an IPv4 address";
    if (!any_address && !ip_is_loopback(ip)) {
        return "syslog target " + addr + " is outside 127.0.0.0/8 (see --any-address)";
    }
    t.ip = ip;
    t.port = static_cast<int>(port);
    return {};
}

// Any name other than the first two is taken as --syslog-count.
std::string syslog_option(std::string_view name, std::string_view value, SimOptions& o) {
    if (name == "--syslog") {
        // The address check waits for the whole command line (--any-address may follow).
        return syslog_parse_target(value, true, o.syslog);
    }
    if (name == "--syslog-rate") {
        return parse_rate(value, o.syslog.rate) ? "" : "--syslog-rate takes a number up to 1000000";
    }
    return parse_long(value, o.syslog.count) && o.syslog.count >= 0
               ? ""
               : "--syslog-count takes a number (0: no end)";
}

// PRI is facility local0 (16) times 8 plus severity, e.g. severity 4 gives <132>. seq cycles
// through the events, the port and host numbers: seq 10 picks event 2 with port 11. The format is
// UTF-8 and becomes GBK after formatting; `name` is already GBK and is appended unchanged.
std::string syslog_message(long long seq, std::string_view name, std::time_t now) {
    static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const Event& e = EVENTS[seq % static_cast<long long>(std::size(EVENTS))];
    std::tm tm{};
    localtime_r(&now, &tm);
    char head[64];
    // RFC 3164: the day right-aligned in two places.
    std::snprintf(head, sizeof head, "<%d>%s %2d %02d:%02d:%02d ", 16 * 8 + e.severity,
                  MONTHS[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // A formatted text longer than 159 bytes is cut.
    char text[160];
    std::snprintf(text, sizeof text, e.text, static_cast<int>(seq % 16) + 1,
                  static_cast<int>(seq % 200) + 2);
    std::string m = head;
    m += name;
    m += ' ';
    m += utf8_to_gbk(text);
    return m;
}

SyslogSender::~SyslogSender() {
    for (int fd : fds_) close(fd);
}

// Each socket is bound to the device's address with port 0, so the kernel picks its source port.
bool SyslogSender::open(std::string& err) {
    for (const Source& s : sources_) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(s.ip);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            err =
                "cannot open a syslog socket on " + ip_to_text(s.ip) + ": " + std::strerror(errno);
            if (fd >= 0) close(fd);
            return false;
        }
        fds_.push_back(fd);
    }
    return true;
}

// A start over a running one first prints the old run's totals. Sockets are opened only while fds_
// is empty; the counters restart, so pacing counts from `now`.
std::string SyslogSender::start(const SyslogTarget& t, SimTime now) {
    if (active()) finish();
    std::string err;
    if (sources_.empty()) return "no device to send syslog messages";
    if (fds_.empty() && !open(err)) return err;
    target_ = t;
    start_ = now;
    sent_ = failed_ = 0;
    sim_log("syslog: %s messages at %g/s to %s:%d",
            t.count ? std::to_string(t.count).c_str() : "endless", t.rate, ip_to_text(t.ip).c_str(),
            t.port);
    return {};
}

void SyslogSender::stop() {
    if (active()) finish();
}

void SyslogSender::finish() {
    // Always printed, also when quiet: scripts wait for it.
    std::printf("syslog: sent %lld messages to %s:%d, %lld failed\n", sent_,
                ip_to_text(target_.ip).c_str(), target_.port, failed_);
    std::fflush(stdout);
    target_ = SyslogTarget{};
}

// Message n is due n / rate seconds after start_, rounded up to a microsecond: at rate 10 with 3
// done, 300000 µs in. Failed messages count too, so they are never retried.
SimTime SyslogSender::next_due() const {
    if (!active()) return SimTime::max();
    const auto us = static_cast<long long>(
        std::ceil(1e6 * static_cast<double>(sent_ + failed_) / target_.rate));
    return start_ + std::chrono::microseconds(us);
}

// Messages 0 through floor(elapsed × rate) are due: rate 10, 0.25 s elapsed, 1 done gives 2 + 1 −
// 1 = 2. The remaining count and BATCH cap it; a zero or negative value sends nothing. One
// wall-clock reading stamps the whole batch, and seq modulo the source count picks the sending
// device. A short send counts as failed.
void SyslogSender::send_due(SimTime now) {
    if (!active()) return;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    long long due = static_cast<long long>(elapsed * target_.rate) + 1 - (sent_ + failed_);
    if (target_.count) due = std::min(due, target_.count - (sent_ + failed_));
    due = std::min<long long>(due, BATCH);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(target_.ip);
    to.sin_port = htons(static_cast<std::uint16_t>(target_.port));
    const std::time_t wall = std::time(nullptr);
    for (long long k = 0; k < due; ++k) {
        const long long seq = sent_ + failed_;
        const std::size_t d = static_cast<std::size_t>(seq) % sources_.size();
        const std::string m = syslog_message(seq, sources_[d].name, wall);
        const ssize_t n =
            sendto(fds_[d], m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        (n == static_cast<ssize_t>(m.size()) ? sent_ : failed_)++;
    }
    if (target_.count && sent_ + failed_ >= target_.count) finish();
}

std::string SyslogSender::control(std::string_view args, bool any_address, SimTime now) {
    // "stop" or "ADDR:PORT [RATE [COUNT]]"
    if (args == "stop") {
        if (!active()) return "control: syslog idle";
        stop();
        return "control: syslog stopped";
    }
    std::vector<std::string_view> words;
    for (std::size_t p = 0; p < args.size();) {
        const std::size_t q = std::min(args.find(' ', p), args.size());
        if (q > p) words.push_back(args.substr(p, q - p));
        p = q + 1;
    }
    SyslogTarget t;
    std::string err = words.empty() || words.size() > 3
                          ? "syslog ADDR:PORT [RATE [COUNT]], or syslog stop"
                          : syslog_parse_target(words[0], any_address, t);
    if (err.empty() && words.size() > 1 && !parse_rate(words[1], t.rate)) {
        err = "syslog: rate \"" + std::string(words[1]) + "\" is not a number up to 1000000";
    }
    if (err.empty() && words.size() > 2 && (!parse_long(words[2], t.count) || t.count < 0)) {
        err = "syslog: count \"" + std::string(words[2]) + "\" is not a number";
    }
    if (err.empty()) err = start(t, now);
    if (!err.empty()) return "control: error: " + err;
    return "control: syslog to " + ip_to_text(t.ip) + ":" + std::to_string(t.port);
}
