/*
 * Runs one simulated device's side of the management protocol. on_datagram checks a request's
 * header, applies the drop fault and answers retransmissions from a cache keyed by peer and
 * sequence number; new requests go to execute, which returns one or more replies, each with a
 * delay. emit turns replies into Outgoing records with the silent, malformed and delay faults
 * applied, and the cache records what was sent and when. on_time ends reboots and print jobs and
 * pushes due statistics reports, and next_due tells the loop when to call it next; logins_,
 * sessions_, cache_ and job_ are the state these paths share.
 */
#include "device.h"

#include "proc/packet.h"
#include "syswin/gbk.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

struct Command {
    std::uint16_t code;
    const char* name;
};

// The device's command set by code.
constexpr Command COMMANDS[] = {
    {1, "query_dev"},
    {2, "login"},
    {3, "ftp_port"},
    {4, "ftp_pasv"},
    {5, "ftp_code"},
    {6, "ftp_data"},
    {7, "ftp_up"},
    {8, "ftp_down"},
    {9, "exec_flash"},
    {10, "exec_reboot"},
    {11, "exec_settime"},
    {12, "exec_reset"},
    {13, "query_printer"},
    {14, "exec_printer_reset"},
    {15, "exec_printer_test"},
    {16, "set_dial_num"},
    {25, "statistic_serial"},
    {101, "ftp_log"},
};

// Only names the command for the log line; a code outside the table logs as "unknown", while
// execute dispatches on the number itself.
const char* command_name(std::uint16_t code) {
    for (const Command& c : COMMANDS) {
        if (c.code == code) return c.name;
    }
    return "unknown";
}

// finish_print_job adds lines times this to the printed counter, so a 25-line test adds 2000.
constexpr int TEST_LINE_CHARS = 80; // one test line, line end included
constexpr int MAX_TEST_LINES = 10000;
// A new console past this many sessions gets ST_BUSY; a console that already has a session may
// always renew it.
constexpr std::size_t MAX_SESSIONS = 8;
// Past this count expire_cache drops the entries touched longest ago, one at a time.
constexpr std::size_t MAX_CACHED = 512;
constexpr std::size_t DIAL_MAX = 31;

std::string peer_text(SimPeer p) {
    return ip_to_text(p.ip) + ":" + std::to_string(p.port);
}

// "yyyymmddhhnnss" with every field in range.
bool parse_clock(const std::string& t, std::tm& out) {
    // The length and digit checks come first, so the std::stoi calls below cannot throw and no
    // field is negative.
    if (t.size() != 14) return false;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
    }
    auto num = [&t](int at, int n) { return std::stoi(t.substr(at, n)); };
    const int y = num(0, 4), mo = num(4, 2), d = num(6, 2), h = num(8, 2), mi = num(10, 2),
              s = num(12, 2);
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Hours, minutes and seconds can only fall short of their limits from above, since digits are
    // never negative; the year has a floor but no ceiling.
    if (y < 1970 || mo < 1 || mo > 12 || h > 23 || mi > 59 || s > 59) return false;
    // Gregorian rule: a year divisible by 100 is leap only when also divisible by 400, which makes
    // February 29 days.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    const int dim = days[mo - 1] + (mo == 2 && leap ? 1 : 0);
    if (d < 1 || d > dim) return false;
    // Zeroed first, so the fields timegm reads but this code does not set are 0.
    out = std::tm{};
    out.tm_year = y - 1900;
    out.tm_mon = mo - 1;
    out.tm_mday = d;
    out.tm_hour = h;
    out.tm_min = mi;
    out.tm_sec = s;
    return true;
}

// At most DIAL_MAX characters, each a digit or one of the listed dial symbols; an empty number
// passes and clears the port's number.
bool dial_number_ok(const std::string& n) {
    if (n.size() > DIAL_MAX) return false;
    return std::all_of(n.begin(), n.end(), [](char c) {
        return (c >= '0' && c <= '9') || std::strchr("*#,+-PTWptw", c) != nullptr;
    });
}

// Little-endian: v = 0x01020304 is written as 04 03 02 01.
void put32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace

// A finished reply: header of a final reply (status `code`) or of a wait reply (`code`
// seconds), the builder's arguments, then the message text when there is one.
std::vector<std::uint8_t> sim_reply_bytes(std::uint32_t seq, bool final, std::uint16_t code,
                                          pktbuilder& b, std::string_view text) {
    // The message text always goes after the builder's arguments, as its last argument.
    if (!text.empty()) {
        pkt_add_bytes(b, PKT_TAG_MESSAGE, text.data(), static_cast<int>(text.size()));
    }
    packet* p = pkt_finish(b, final ? PKT_F_FINAL : 0, code);
    // The reply carries the request's sequence number so the console can match it.
    p->seq = seq;
    const auto* raw = reinterpret_cast<const std::uint8_t*>(p);
    // Copies the finished packet out and frees it, so the vector alone holds the reply.
    std::vector<std::uint8_t> bytes(raw, raw + pkt_size(p));
    pkt_free(p);
    return bytes;
}

// Log form of a reply: a wait reply of 3 s to #7 is "#7 NAK(3)", final status 4 is "#7 ERR(-4)",
// status 0 is "#7 ACK(0)"; the text is converted from GBK for the log.
std::string sim_reply_what(std::uint32_t seq, bool final, std::uint16_t code,
                           std::string_view text) {
    std::string w = "#" + std::to_string(seq) + " ";
    if (!final) {
        w += "NAK(" + std::to_string(code) + ")";
    } else if (code == 0) {
        w += "ACK(0)";
    } else {
        w += "ERR(-" + std::to_string(code) + ")";
    }
    if (!text.empty()) w += " \"" + gbk_to_utf8(text) + "\"";
    return w;
}

// Final status-0 reply to query_dev and to a factory reset: address, 6-byte MAC, name, model and
// version, then the count of each kind of port, as tags 5 to 14.
Device::Reply Device::identity_reply(std::uint32_t seq, const char* text) const {
    pktbuilder b;
    pkt_add_int(b, 5, ip_);
    pkt_add_bytes(b, 6, cur_.mac, 6);
    pkt_add_bytes(b, 7, cur_.name.data(), static_cast<int>(cur_.name.size()));
    pkt_add_bytes(b, 8, cur_.model.data(), static_cast<int>(cur_.model.size()));
    pkt_add_bytes(b, 9, cur_.version.data(), static_cast<int>(cur_.version.size()));
    pkt_add_int(b, 10, static_cast<std::uint32_t>(cur_.eth));
    pkt_add_int(b, 11, static_cast<std::uint32_t>(cur_.aserial));
    pkt_add_int(b, 12, static_cast<std::uint32_t>(cur_.sserial));
    pkt_add_int(b, 13, static_cast<std::uint32_t>(cur_.parallel));
    pkt_add_int(b, 14, static_cast<std::uint32_t>(cur_.usb));
    Reply r{sim_reply_bytes(seq, true, 0, b, text), sim_reply_what(seq, true, 0, text), 0};
    r.what += " identity";
    return r;
}

// A wait reply, never final, with one argument per selected serial port; the console keeps waiting
// on the same sequence number while reports keep coming.
Device::Reply Device::report(std::uint32_t seq, const Session& s, SimTime now) const {
    // Clamped at 0 so a time before boot_ cannot make the uptime negative.
    const auto up_ms = static_cast<std::uint64_t>(
        std::max<long long>(0, std::chrono::duration_cast<Ms>(now - boot_).count()));
    pktbuilder b;
    int ports = 0;
    for (int p = 1; p <= cur_.aserial; ++p) {
        // Bit p-1 selects port p: mask 0x5 reports ports 1 and 3.
        if (!(s.mask >> (p - 1) & 1)) continue;
        const SerialPort& sp = cur_.ports[static_cast<std::size_t>(p - 1)];
        std::uint8_t v[18 + SIM_PORT_TEXT_MAX];
        v[0] = 1; // report version
        v[1] = sp.mode;
        // Counters wrap like the device's 32-bit registers.
        put32(v + 2, sp.send + static_cast<std::uint32_t>(sp.tx_rate * up_ms / 1000));
        put32(v + 6, sp.recv + static_cast<std::uint32_t>(sp.rx_rate * up_ms / 1000));
        put32(v + 10, sp.errors);
        put32(v + 14, sp.lines);
        const std::size_t tn = std::min<std::size_t>(sp.text.size(), SIM_PORT_TEXT_MAX);
        std::memcpy(v + 18, sp.text.data(), tn);
        // Port p goes under tag 8+p-1, so port 3 is tag 10; the length is 18 header bytes plus the
        // clipped text.
        pkt_add_bytes(b, static_cast<std::uint8_t>(8 + p - 1), v, static_cast<int>(18 + tn));
        ++ports;
    }
    // Tells the console to wait two seconds past the next report, e.g. 7 s for a 5 s interval.
    const auto wait = static_cast<std::uint16_t>(s.interval_s + 2);
    Reply r{sim_reply_bytes(seq, false, wait, b, {}), sim_reply_what(seq, false, wait, {}), 0};
    r.what += " report of " + std::to_string(ports) + " port(s)";
    return r;
}

// An expired login is refused but left in the map; a valid one gets a full new TTL on each check.
bool Device::logged_in(SimPeer from, SimTime now) {
    auto it = logins_.find(from.ip);
    if (it == logins_.end() || it->second <= now) return false;
    it->second = now + Ms(params_.login_ttl_ms); // each change keeps the login fresh
    return true;
}

// Clears what a restart loses; dial numbers and the rest of cur_ survive, and only a factory reset
// restores those.
void Device::power_on(SimTime now) {
    boot_ = now;
    logins_.clear();
    sessions_.clear();
    cache_.clear();
    job_ = PrintJob{};
    ftp_end(); // a restart drops the data connections
    // Counters live in RAM: they start again from zero.
    for (SerialPort& p : cur_.ports) p.send = p.recv = p.errors = 0;
    cur_.printer.printed = 0;
    cur_.printer.busy = false;
}

// Entries live 30 s plus 3 s per second of the nak fault (nak_s 4 keeps them 42 s), then the cache
// is trimmed to MAX_CACHED by age of last touch.
void Device::expire_cache(SimTime now) {
    const auto keep = Ms(30000 + 3000LL * faults_.nak_s);
    for (auto it = cache_.begin(); it != cache_.end();) {
        it = now - it->second.touched > keep ? cache_.erase(it) : std::next(it);
    }
    while (cache_.size() > MAX_CACHED) {
        auto oldest = std::min_element(cache_.begin(), cache_.end(), [](auto& a, auto& b) {
            return a.second.touched < b.second.touched;
        });
        cache_.erase(oldest);
    }
}

// The silent fault still logs the reply. The malformed fault corrupts the Outgoing's own copy of
// the bytes, so the Reply kept in the cache stays intact.
void Device::emit(const Reply& r, SimPeer to, SimTime at, std::vector<Outgoing>& out) {
    const std::string self = ip_to_text(ip_);
    if (faults_.silent) {
        sim_log("%s    %s withheld (fault: silent)", self.c_str(), r.what.c_str());
        return;
    }
    Outgoing o{to, r.bytes, at + Ms(faults_.delay_ms), r.what};
    if (faults_.malformed != Malformed::none) {
        faults_corrupt(o.bytes, faults_.malformed);
        o.what += std::string(" [fault: malformed ") + malformed_name(faults_.malformed) + "]";
    }
    if (faults_.delay_ms) o.what += " [fault: delayed " + std::to_string(faults_.delay_ms) + " ms]";
    out.push_back(std::move(o));
}

void Device::on_datagram(const std::uint8_t* data, std::size_t n, SimPeer from, bool broadcast,
                         SimTime now, std::vector<Outgoing>& out) {
    const std::string self = ip_to_text(ip_), peer = peer_text(from);
    const char* via = broadcast ? " (broadcast)" : "";
    // A rebooting device answers nothing, not even retransmissions.
    if (down(now)) {
        sim_log("%s <- %s %zu bytes%s: rebooting, ignored", self.c_str(), peer.c_str(), n, via);
        return;
    }
    // The length must cover a header before any header field is read.
    if (n < static_cast<std::size_t>(PKT_HEADER)) {
        sim_log("%s <- %s %zu bytes%s: too short, ignored", self.c_str(), peer.c_str(), n, via);
        return;
    }
    const auto* req = reinterpret_cast<const packet*>(data);
    if (req->version != PKT_VERSION) {
        sim_log("%s <- %s%s: version %u, ignored", self.c_str(), peer.c_str(), via, req->version);
        return;
    }
    if (!(req->flags & PKT_F_REQUEST)) {
        sim_log("%s <- %s%s: not a request, ignored", self.c_str(), peer.c_str(), via);
        return;
    }
    // The datagram must match the size the header declares exactly; extra or missing bytes are
    // refused.
    if (n != static_cast<std::size_t>(pkt_size(req))) {
        sim_log("%s <- %s%s: %zu bytes but header says %d, ignored", self.c_str(), peer.c_str(),
                via, n, pkt_size(req));
        return;
    }
    sim_log("%s <- %s #%u %s(%u)%s", self.c_str(), peer.c_str(), req->seq, command_name(req->code),
            req->code, via);
    // The drop happens before the cache lookup, so a dropped retransmission is not answered
    // either.
    if (faults_.drop_pct > 0 && static_cast<int>(rng_() % 100) < faults_.drop_pct) {
        sim_log("%s    #%u dropped (fault: drop %d%%)", self.c_str(), req->seq, faults_.drop_pct);
        return;
    }

    // Expiry runs first so a stale entry cannot answer a request that reuses a sequence number.
    expire_cache(now);
    const std::uint32_t seq = req->seq; // a copy: the header is packed
    const auto key = std::make_pair(from, seq);
    std::vector<std::uint8_t> request(data, data + n);
    // Same peer and seq but different bytes counts as a new request, and its cache entry is
    // replaced.
    if (auto it = cache_.find(key); it != cache_.end() && it->second.request == request) {
        // A retransmission: the console lost the reply, or is still waiting. Answer it with
        // the last reply sent; never run a command twice.
        Cached& c = it->second;
        c.touched = now;
        const Reply* last = nullptr;
        // Picks the latest reply already due: during a print test a retransmission before the job
        // ends gets the progress reply again, not the result.
        for (const auto& [at, r] : c.sent) {
            if (at <= now) last = &r;
        }
        // Nothing is due yet, or the nak fault withholds every reply: the request goes unanswered.
        if (c.ignore_retransmissions || !last) {
            sim_log("%s    #%u retransmission, no reply", self.c_str(), req->seq);
            return;
        }
        sim_log("%s    #%u retransmission, last reply again", self.c_str(), req->seq);
        emit(*last, from, now, out);
        return;
    }

    bool ignored = false;
    std::vector<Reply> replies = execute(req, from, now, ignored);
    // Ignored requests are not cached, so a repeated reset for another MAC is examined again.
    if (ignored) return;
    Cached c{std::move(request), {}, false, now};
    if (faults_.nak_s > 0) {
        // A negative final delay means the command runs but only the wait reply ever goes out, and
        // a statistics session this request just started is removed so no reports follow.
        if (faults_.nak_final_ms < 0) {
            replies.clear();
            c.ignore_retransmissions = true;
            if (auto s = sessions_.find(from); s != sessions_.end() && s->second.seq == req->seq) {
                sessions_.erase(s);
            }
        }
        // Otherwise the real replies are shifted by nak_final_ms and the wait reply of nak_s
        // seconds goes ahead of them.
        for (Reply& r : replies) r.after_ms += faults_.nak_final_ms;
        pktbuilder b;
        const auto wait = static_cast<std::uint16_t>(faults_.nak_s);
        Reply nak{sim_reply_bytes(req->seq, false, wait, b, {}),
                  sim_reply_what(req->seq, false, wait, {}), 0};
        nak.what += " [fault: nak first]";
        replies.insert(replies.begin(), std::move(nak));
    }
    // Each reply is sent with its own due time and kept with it, for the retransmission lookup
    // above.
    for (const Reply& r : replies) {
        const SimTime at = now + Ms(r.after_ms);
        emit(r, from, at, out);
        c.sent.emplace_back(at, r);
    }
    cache_[key] = std::move(c);
}

// A final reply without arguments, only the message text.
Device::Reply Device::final_reply(std::uint32_t seq, std::uint16_t status, std::string_view text) {
    pktbuilder b;
    return Reply{sim_reply_bytes(seq, true, status, b, text),
                 sim_reply_what(seq, true, status, text), 0};
}

// Runs one new request and returns its replies in send order. An empty list with `ignored` set
// means the device stays silent and caches nothing.
std::vector<Device::Reply> Device::execute(const packet* req, SimPeer from, SimTime now,
                                           bool& ignored) {
    const std::uint32_t seq = req->seq;
    const std::string self = ip_to_text(ip_);
    auto reply = [seq](std::uint16_t status, std::string_view text) {
        return final_reply(seq, status, text);
    };
    auto missing = [&](int tag) {
        return reply(ST_BAD_ARGUMENT, "missing argument " + std::to_string(tag));
    };
    // Presence only: a tag found with length 0 still counts.
    auto has = [req](int tag) {
        int len = 0;
        return pkt_find(req, static_cast<std::uint8_t>(tag), &len) != nullptr;
    };

    switch (req->code) {
    case 1: // query_dev
        return {identity_reply(seq, "")};

    case 2: { // login
        // A failed login also drops a login the same address already had.
        if (pkt_get_text(req, 5) == cur_.user && pkt_get_text(req, 6) == cur_.password) {
            logins_[from.ip] = now + Ms(params_.login_ttl_ms);
            return {reply(ST_OK, "login ok")};
        }
        logins_.erase(from.ip);
        return {reply(ST_DENIED, "wrong user name or password")};
    }

    case 9: // exec_flash
        sim_log("%s    run lamp flashing", self.c_str());
        return {reply(ST_OK, "")};

    // The OK still goes out, since emit does not check down; sessions stop now, and the rest is
    // cleared by power_on when on_time ends the reboot.
    case 10: // exec_reboot
        if (!logged_in(from, now)) return {reply(ST_DENIED, "login required")};
        sim_log("%s    rebooting, silent for %d ms", self.c_str(), params_.reboot_ms);
        rebooting_ = true;
        down_until_ = now + Ms(params_.reboot_ms);
        sessions_.clear();
        return {reply(ST_OK, "rebooting")};

    case 11: { // exec_settime
        if (!has(5)) return {missing(5)};
        std::tm t{};
        if (!parse_clock(pkt_get_text(req, 5), t)) return {reply(ST_BAD_ARGUMENT, "bad time")};
        // The time is read as UTC and kept as an offset from the host's clock.
        clock_offset_s_ = static_cast<long long>(timegm(&t)) - std::time(nullptr);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &t);
        sim_log("%s    clock set to %s", self.c_str(), buf);
        return {reply(ST_OK, "clock set")};
    }

    case 12: { // exec_reset: broadcast to all, acted on by the owner of the MAC only
        int len = 0;
        const std::uint8_t* mac = pkt_find(req, 5, &len);
        // Only a 6-byte MAC equal to this device's own counts; anything else is silently ignored,
        // as the request is a broadcast.
        if (!mac || len != 6 || std::memcmp(mac, cur_.mac, 6) != 0) {
            sim_log("%s    #%u not for this MAC, ignored", self.c_str(), seq);
            ignored = true;
            return {};
        }
        const auto new_ip = static_cast<std::uint32_t>(pkt_get_int(req, 6, 0));
        const auto new_mask = static_cast<std::uint32_t>(pkt_get_int(req, 7, 0));
        // A zero or unchanged address keeps the socket. Without any_address only loopback
        // addresses are accepted, and a failed move ends the command with nothing reset.
        if (new_ip != 0 && new_ip != ip_) {
            std::string why;
            if (!params_.any_address && !ip_is_loopback(new_ip)) {
                why = "address " + ip_to_text(new_ip) + " not available";
            } else {
                host_.device_rebind(ip_, new_ip, why);
            }
            if (!why.empty()) return {reply(ST_FAILED, why)};
            sim_log("%s    address changed to %s", self.c_str(), ip_to_text(new_ip).c_str());
            ip_ = new_ip;
        }
        if (new_mask != 0) mask_ = new_mask;
        // Factory settings but the current address; dial numbers are cleared one per port, and
        // power_on also empties the cache, after which on_datagram caches this request's reply.
        cur_ = factory_;
        cur_.ip = ip_;
        forget_config();
        dial_.assign(cur_.ports.size(), std::string());
        clock_offset_s_ = 0;
        power_on(now);
        sim_log("%s    factory settings restored (mask %s)", ip_to_text(ip_).c_str(),
                ip_to_text(mask_).c_str());
        return {identity_reply(seq, "factory settings restored")};
    }

    case 13: { // query_printer
        if (!cur_.parallel) return {reply(ST_UNSUPPORTED, "no printer port")};
        // Settles a job whose time has passed first, so printed and busy are current.
        finish_print_job(now);
        const PrinterState& ps = cur_.printer;
        pktbuilder b;
        pkt_add_byte(b, 5, ps.error);
        pkt_add_byte(b, 6, ps.paper_empty);
        pkt_add_byte(b, 7, ps.offline);
        pkt_add_byte(b, 8, ps.busy || job_.lines > 0);
        pkt_add_int(b, 9, ps.printed);
        if (!ps.owner.empty()) {
            pkt_add_bytes(b, 10, ps.owner.data(), static_cast<int>(ps.owner.size()));
        }
        return {Reply{sim_reply_bytes(seq, true, 0, b, {}),
                      sim_reply_what(seq, true, 0, {}) + " printer state", 0}};
    }

    case 14: // exec_printer_reset
        if (!cur_.parallel) return {reply(ST_UNSUPPORTED, "no printer port")};
        cur_.printer.error = false;
        cur_.printer.busy = false;
        return {reply(ST_OK, "printer reset")};

    case 15: { // exec_printer_test
        if (!cur_.parallel) return {reply(ST_UNSUPPORTED, "no printer port")};
        if (!has(5)) return {missing(5)};
        // A missing or non-numeric count reads as -1 and fails the 1..MAX_TEST_LINES check.
        const int lines = pkt_get_int(req, 5, -1);
        if (lines < 1 || lines > MAX_TEST_LINES) return {reply(ST_BAD_ARGUMENT, "bad line count")};
        const PrinterState& ps = cur_.printer;
        // Paper, offline and error faults are reported before busy.
        if (ps.paper_empty) return {reply(ST_FAILED, "paper empty")};
        if (ps.offline) return {reply(ST_FAILED, "printer offline")};
        if (ps.error) return {reply(ST_FAILED, "printer error")};
        if (ps.busy || job_.lines > 0) return {reply(ST_BUSY, "printer busy")};
        // Lines over print_rate per second, at least 200 ms: 100 lines at 50 give 2000 ms, 5 lines
        // give 200.
        const int ms = std::max(200, static_cast<int>(1000LL * lines / params_.print_rate));
        job_ = PrintJob{lines, now + Ms(ms)};
        // Whole seconds rounded up plus one: 2000 ms waits 3 s, 200 ms waits 2 s.
        const auto wait = static_cast<std::uint16_t>((ms + 999) / 1000 + 1);
        pktbuilder b;
        const std::string doing = "printing " + std::to_string(lines) + " lines";
        Reply progress{sim_reply_bytes(seq, false, wait, b, doing),
                       sim_reply_what(seq, false, wait, doing), 0};
        Reply done = reply(ST_OK, std::to_string(lines) + " lines printed");
        done.after_ms = ms;
        // Progress goes out now and the result after `ms`; printed only grows once
        // finish_print_job sees the end time.
        return {progress, done};
    }

    case 16: { // set_dial_num
        if (!logged_in(from, now)) return {reply(ST_DENIED, "login required")};
        if (!has(5)) return {missing(5)};
        if (!has(6)) return {missing(6)};
        const int port = pkt_get_int(req, 5, 0);
        // Ports are numbered from 1; dial_ is indexed from 0.
        if (port < 1 || port > cur_.aserial) return {reply(ST_BAD_ARGUMENT, "no such port")};
        const std::string number = pkt_get_text(req, 6);
        if (!dial_number_ok(number)) return {reply(ST_BAD_ARGUMENT, "bad dial number")};
        dial_[static_cast<std::size_t>(port - 1)] = number;
        sim_log("%s    port %d dials \"%s\"", self.c_str(), port, number.c_str());
        return {reply(ST_OK, "dial number set")};
    }

    case 25: { // statistic_serial
        if (!has(5)) return {missing(5)};
        // A zero first argument stops statistics; the reply is OK even when no session existed.
        if (pkt_get_int(req, 5, 0) == 0) {
            const bool was = sessions_.erase(from) > 0;
            if (was)
                sim_log("%s    statistics to %s stopped", self.c_str(), peer_text(from).c_str());
            return {reply(ST_OK, "statistics stopped")};
        }
        if (cur_.aserial == 0) return {reply(ST_UNSUPPORTED, "no serial port")};
        const int interval = std::clamp(pkt_get_int(req, 6, 1), 1, 3600);
        // All ports as a mask: 4 ports give 0xF; 32 or more use every bit so the shift cannot
        // overflow.
        const std::uint32_t all = cur_.aserial >= 32 ? 0xFFFFFFFFu : (1u << cur_.aserial) - 1;
        const std::uint32_t mask = static_cast<std::uint32_t>(pkt_get_int(req, 7, 0)) & all;
        if (mask == 0) return {reply(ST_BAD_ARGUMENT, "no such port")};
        if (!sessions_.count(from) && sessions_.size() >= MAX_SESSIONS) {
            return {reply(ST_BUSY, "too many statistics sessions")};
        }
        // The first report goes out at once as the reply; the next is due one interval later.
        Session s{seq, interval, mask, now + Ms(1000LL * interval)};
        sessions_[from] = s;
        sim_log("%s    statistics to %s every %d s, ports 0x%X", self.c_str(),
                peer_text(from).c_str(), interval, mask);
        return {report(seq, s, now)};
    }

    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 101: // file transfer
        return execute_ftp(req, from, now);

    default:
        return {reply(ST_UNSUPPORTED, "unknown command " + std::to_string(req->code))};
    }
}

// printed counts characters, not lines.
void Device::finish_print_job(SimTime now) {
    if (job_.lines > 0 && now >= job_.until) {
        cur_.printer.printed += static_cast<std::uint32_t>(job_.lines * TEST_LINE_CHARS);
        job_ = PrintJob{};
    }
}

// The reboot ends before anything else is checked, so a device that just came up can already
// report in this call.
void Device::on_time(SimTime now, std::vector<Outgoing>& out) {
    ftp_on_time(now, out);
    if (rebooting_ && now >= down_until_) {
        rebooting_ = false;
        power_on(now);
        sim_log("%s    up again", ip_to_text(ip_).c_str());
    }
    finish_print_job(now);
    if (down(now)) return;
    for (auto& [peer, s] : sessions_) {
        if (s.next > now) continue;
        Reply r = report(s.seq, s, now);
        emit(r, peer, now, out);
        // A retransmitted start request gets the latest report.
        auto it = cache_.find(std::make_pair(peer, s.seq));
        if (it != cache_.end()) {
            it->second.sent.clear();
            it->second.sent.emplace_back(now, std::move(r));
            it->second.touched = now;
        }
        // Moves on from the schedule, not from now, to keep the cadence; if it is still behind it
        // restarts one interval from now instead of sending a burst.
        s.next += Ms(1000LL * s.interval_s);
        if (s.next <= now) s.next = now + Ms(1000LL * s.interval_s); // fell behind: no burst
    }
}

// Earliest of reboot end, print end, any session's next report and the transfer's own time.
SimTime Device::next_due() const {
    SimTime due = SimTime::max();
    if (rebooting_) due = std::min(due, down_until_);
    if (job_.lines > 0) due = std::min(due, job_.until);
    for (const auto& [peer, s] : sessions_) due = std::min(due, s.next);
    return std::min(due, ftp_due());
}

void Device::on_unreachable(SimPeer to) {
    // Only the statistics session to that peer ends; logins and cached replies stay.
    if (sessions_.erase(to)) {
        sim_log("%s    statistics to %s stopped: port unreachable", ip_to_text(ip_).c_str(),
                peer_text(to).c_str());
    }
}
