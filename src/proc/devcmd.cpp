#include "proc/devcmd.h"

#include "app/log.h"
#include "app/settings.h"
#include "proc/dev.h"
#include "syswin/gbk.h"
#include "syswin/sys.h"
#include "syswin/timer.h"
#include "syswin/vassert.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr const char* UNIT = "proc/dev";

constexpr cmdinfo CMDS[] = {
    {"login", CMD_LOGIN, 2000, 2, CHANNEL_CMD, {{5, AK_STRING}, {6, AK_STRING}}},
    {"ftp_port", CMD_FTP_PORT, 2000, 2, CHANNEL_CMD, {{5, AK_SHORT}}},
    {"ftp_pasv", CMD_FTP_PASV, 2000, 2, CHANNEL_CMD, {{5, AK_SHORT}}},
    {"ftp_code", CMD_FTP_CODE, 2000, 2, CHANNEL_CMD, {}},
    {"ftp_data", CMD_FTP_DATA, 2000, 2, CHANNEL_CMD, {}},
    {"ftp_log", CMD_FTP_LOG, 2000, 2, CHANNEL_CMD, {}},
    {"ftp_up", CMD_FTP_UP, 2000, 2, CHANNEL_CMD, {}},
    {"ftp_down", CMD_FTP_DOWN, 2000, 2, CHANNEL_CMD, {{5, AK_BYTE}}},
    {"query_dev", CMD_QUERY_DEV, 3000, 0, CHANNEL_CMD, {}},
    {"exec_flash", CMD_EXEC_FLASH, 1500, 0, CHANNEL_CMD, {}},
    {"exec_settime", CMD_EXEC_SETTIME, 2000, 2, CHANNEL_CMD, {{5, AK_STRING}}},
    {"exec_reboot", CMD_EXEC_REBOOT, 2000, 2, CHANNEL_CMD, {}},
    {"exec_reset", CMD_EXEC_RESET, 1500, 2, CHANNEL_CMD, {{5, AK_MAC}, {6, AK_INT}, {7, AK_INT}}},
    {"exec_printer_reset", CMD_EXEC_PRINTER_RESET, 2000, 2, CHANNEL_CMD, {}},
    {"exec_printer_test", CMD_EXEC_PRINTER_TEST, 2000, 2, CHANNEL_CMD, {{5, AK_INT}}},
    {"set_dial_num", CMD_SET_DIAL_NUM, 2000, 2, CHANNEL_CMD, {{5, AK_BYTE}, {6, AK_STRING}}},
    {"query_printer", CMD_QUERY_PRINTER, 2000, 0, CHANNEL_CMD, {}},
    {"statistic_serial",
     CMD_STATISTIC_SERIAL,
     2000,
     2,
     CHANNEL_SERIAL,
     {{5, AK_BYTE}, {6, AK_SHORT}, {7, AK_INT}}},
};

constexpr int QUERY_WAIT_MS = 3000; // query_dev's time-out: how long late scan replies may take
constexpr int WAIT_STEP_MS = 200;
constexpr std::uint32_t BROADCAST = 0xFFFFFFFFu;

// The UDP layer tells when a device has no open channel left: the tree shows it idle.
void on_idle(device* d) {
    dev_hooks().set_busy(d, false);
}

void send_on_channel(device* d, packet* pkt, const cmdopt& opt, ucallback handler, void* context) {
    uchannel*& slot = d->uchannel[opt.channel];
    if (opt.channel == CHANNEL_CMD && slot) {
        log_msg(LOG_ERROR, "previous command is executing");
        pkt_free(pkt);
        if (handler) handler(UR_DEVICE_BUSY, context, nullptr);
        return;
    }
    log_msg(LOG_COMMAND, "%s <-  %s", ip_to_text(d->dev.ip).c_str(), opt.name);
    if (!slot) {
        udp_set_idle_hook(on_idle);
        slot = uchannel_create(d);
        dev_hooks().set_busy(d, true);
    }
    udp_request(slot, pkt, opt.timeout, opt.retry, handler, context);
}

// Kept while a login runs in front of a command.
struct login_wait {
    device* dev;
    ucallback handler;
    void* context;
    cmdopt opt;
    packet* pkt; // the prepared command
};

// Pending logins, so that a device destroyed in the middle drops its continuation.
std::vector<login_wait*>& logins() {
    static std::vector<login_wait*> v;
    return v;
}

void drop_login(login_wait* w) {
    auto& v = logins();
    v.erase(std::remove(v.begin(), v.end(), w), v.end());
    pkt_free(w->pkt);
    delete w;
}

void on_login_reply(uresult result, void* context, const packet* reply) {
    auto* w = static_cast<login_wait*>(context);
    if (w->handler) w->handler(result == UR_OK ? UR_IN_PROGRESS : result, w->context, reply);
    // The handler may have destroyed the device, and with it this login.
    const auto& v = logins();
    if (std::find(v.begin(), v.end(), w) == v.end()) return;
    if (result == UR_IN_PROGRESS) return;
    if (result == UR_OK) {
        packet* pkt = w->pkt;
        w->pkt = nullptr;
        device* d = w->dev;
        const cmdopt opt = w->opt;
        const ucallback handler = w->handler;
        void* const ctx = w->context;
        drop_login(w);
        send_on_channel(d, pkt, opt, handler, ctx);
        return;
    }
    drop_login(w);
}

// The outcome of a waited-for command, for the caller of the wait.
struct waited {
    uresult result = UR_CANCELED; // ended without a handler call: someone closed the channel
    std::string message;
};

void on_reset_reply(uresult result, void* context, const packet* reply) {
    dev_on_query_reply(result, nullptr, reply);
    auto* w = static_cast<waited*>(context);
    if (result == UR_IN_PROGRESS) return;
    w->result = result;
    if (reply) w->message = pkt_get_text(reply, PKT_TAG_MESSAGE);
}

// The request, or null after the handler got UR_TO_BE_DEBUG for a code not in the table.
packet* build_or_refuse(int code, cmdargs args, cmdopt* opt, ucallback handler, void* context) {
    packet* pkt = dev_build_request(code, args, opt);
    if (!pkt) {
        log_msg(LOG_ERROR, "send invalid command %d", code);
        if (handler) handler(UR_TO_BE_DEBUG, context, nullptr);
    }
    return pkt;
}

} // namespace

const cmdinfo* cmd_table(int* count) {
    if (count) *count = static_cast<int>(std::size(CMDS));
    return CMDS;
}

const cmdinfo* cmd_find(int code) {
    for (const cmdinfo& c : CMDS) {
        if (c.code == code) return &c;
    }
    return nullptr;
}

packet* dev_build_request(int code, cmdargs args, cmdopt* opt) {
    const cmdinfo* c = cmd_find(code);
    if (!c) return nullptr;
    int wanted = 0;
    while (wanted < CMD_MAX_ARGS && c->args[wanted].kind != AK_NONE) ++wanted;
    VASSERT_MSG(static_cast<int>(args.size()) == wanted, "argument count", UNIT);
    pktbuilder b;
    int i = 0;
    for (const cmdarg& a : args) {
        const cmdarg_spec& s = c->args[i++];
        switch (s.kind) {
        case AK_BYTE:
            pkt_add_byte(b, s.tag, static_cast<unsigned>(a.num));
            break;
        case AK_SHORT:
            pkt_add_short(b, s.tag, static_cast<std::uint16_t>(a.num));
            break;
        case AK_INT:
            pkt_add_int(b, s.tag, static_cast<std::uint32_t>(a.num));
            break;
        case AK_STRING:
            VASSERT_MSG(a.text, "string argument", UNIT);
            pkt_add_string(b, s.tag, a.text);
            break;
        case AK_MAC:
            VASSERT_MSG(a.mac, "mac argument", UNIT);
            pkt_add_bytes(b, s.tag, a.mac, 6);
            break;
        case AK_NONE:
            break;
        }
    }
    const std::uint8_t flags = PKT_F_REQUEST | (c->retry > 0 ? PKT_F_RETRY : 0);
    if (opt) *opt = cmdopt{c->name, c->timeout, c->retry, c->channel};
    return pkt_finish(b, flags, static_cast<std::uint16_t>(c->code));
}

void dev_send(device* d, int code, ucallback handler, void* context, cmdargs args) {
    cmdopt opt;
    packet* pkt = build_or_refuse(code, args, &opt, handler, context);
    if (!pkt) return;
    send_on_channel(d, pkt, opt, handler, context);
}

void dev_send_login(device* d, int code, ucallback handler, void* context, cmdargs args) {
    cmdopt opt;
    packet* pkt = build_or_refuse(code, args, &opt, handler, context);
    if (!pkt) return;
    const std::string user = g_settings ? g_settings->username : std::string();
    const std::string password = g_settings ? g_settings->password : std::string();
    auto* w = new login_wait{d, handler, context, opt, pkt};
    logins().push_back(w);
    dev_send(d, CMD_LOGIN, on_login_reply, w, {user, password});
}

void dev_drop_logins(device* d) {
    auto& v = logins();
    for (std::size_t i = 0; i < v.size();) {
        if (v[i]->dev == d) {
            drop_login(v[i]);
        } else {
            ++i;
        }
    }
}

void dev_cancel(device* d, int ch) {
    VASSERT_MSG(ch == CHANNEL_CMD || ch == CHANNEL_STA, "ch==CHANNEL_CMD || ch==CHANNEL_STA", UNIT);
    uchannel* c = d->uchannel[ch];
    if (!c) return;
    log_msg(LOG_WARNING, "user canceled operation on %s", ip_to_text(d->dev.ip).c_str());
    const ucallback handler = c->handler;
    void* const context = c->context;
    // Closed first, so that the handler finds the channel free for its next request.
    uchannel_close(c, true);
    if (handler) handler(UR_CANCELED, context, nullptr);
}

void dev_query(device* d) {
    // The context is the queried address, so that a failure names the device it concerns.
    dev_send(d, CMD_QUERY_DEV, dev_on_query_reply,
             reinterpret_cast<void*>(static_cast<std::uintptr_t>(d->dev.ip)));
}

dinfo dev_read_identity(const packet* reply) {
    dinfo info{};
    info.ip = static_cast<std::uint32_t>(pkt_get_int(reply, 5, 0));
    int len = 0;
    if (const std::uint8_t* mac = pkt_find(reply, 6, &len); mac && len == 6) {
        std::copy(mac, mac + 6, info.mac);
    }
    pkt_get_string(reply, 7, info.name, sizeof info.name - 1);
    pkt_get_string(reply, 8, info.model, sizeof info.model - 1);
    pkt_get_string(reply, 9, info.version, sizeof info.version - 1);
    info.eth = pkt_get_int(reply, 10, 0);
    info.aserial = pkt_get_int(reply, 11, 0);
    info.sserial = pkt_get_int(reply, 12, 0);
    info.parallel = pkt_get_int(reply, 13, 0);
    info.usb = pkt_get_int(reply, 14, 0);
    return info;
}

namespace {
unsigned query_replies = 0; // UI thread only
} // namespace

unsigned dev_query_reply_count() {
    return query_replies;
}

void dev_on_query_reply(uresult result, void* context, const packet* reply) {
    if (result != UR_OK || !reply) {
        const auto ip = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(context));
        if (ip == 0 || result == UR_IN_PROGRESS) {
            // No one device to name (a reset's broadcast), or not an outcome yet.
            log_msg(LOG_DEBUG, "%s", result_name(result));
            return;
        }
        const std::string text = reply ? pkt_get_text(reply, PKT_TAG_MESSAGE) : std::string();
        log_msg(LOG_ERROR, "%s: %s", ip_to_text(ip).c_str(),
                text.empty() ? result_name(result) : gbk_to_utf8(text).c_str());
        return;
    }
    const dinfo info = dev_read_identity(reply);
    const std::string mac = mac_to_text(info.mac);
    if (info.ip == 0) {
        log_msg(LOG_WARNING, "device %s reported no address, reply ignored", mac.c_str());
        return;
    }
    const std::string ip = ip_to_text(info.ip);
    // Merged through a record outside the table first: a known device is updated without
    // taking a slot, so a full table still takes updates; only a new device needs one.
    ++query_replies;
    device scratch;
    if (const char* text = dev_merge(&scratch, info)) {
        log_msg(LOG_INFO, "%s: %s, %s", text, ip.c_str(), mac.c_str());
        dev_hooks().selection_changed();
        return;
    }
    device* fresh = dev_create();
    if (!fresh) {
        log_msg(LOG_ERROR, "device table full, found device %s, %s is ignored", ip.c_str(),
                mac.c_str());
        return;
    }
    fresh->dev = scratch.dev;
    fresh->dstate = scratch.dstate;
    log_msg(LOG_INFO, "found new device: %s, %s", ip.c_str(), mac.c_str());
    if (!dev_hooks().attach_found(fresh)) dev_destroy(fresh, true);
}

void scanRange(std::uint32_t start, int total, const volatile bool& stop,
               const volatile int& pause_ms, volatile int& sent) {
    VASSERT_MSG(total >= 1, "total>=1", UNIT);
    sent = 0;
    device* tdev = dev_create_temporary();
    tdev->dev.ip = start;
    dev_query(tdev);
    uchannel* ch = tdev->uchannel[CHANNEL_CMD];
    VASSERT_MSG(ch, "tdev->uchannel[CHANNEL_CMD]", UNIT);
    // Replies come from the whole range: a failure is no one address's.
    ch->context = nullptr;
    VASSERT_MSG(ch->timer, "tdev->uchannel[CHANNEL_CMD]->timer", UNIT);
    // No retransmission and no time-out: the channel only collects replies until destroyed.
    timer_set_enabled(ch->timer, false);
    ch->keep = true;
    sent = 1;

    // Each send is due one pause after the previous one's due time, so the time spent sending
    // and serving events does not add to the pauses. After a long stall the schedule restarts
    // from now instead of bursting to catch up.
    constexpr std::int64_t MAX_LAG_MS = 100;
    std::int64_t due = timer_now_ms();
    for (int i = 1; i < total && !stop; ++i) {
        due += std::max(0, static_cast<int>(pause_ms));
        // Events are served at least once between two sends; a long pause is waited in steps
        // so that a stop takes effect at once.
        sys_process_events();
        std::int64_t now = timer_now_ms();
        while (!stop && now < due) {
            sys_wait_until(std::min(due, now + WAIT_STEP_MS));
            now = timer_now_ms();
        }
        if (now - due > MAX_LAG_MS) due = now;
        if (stop) break;
        ++tdev->dev.ip;
        log_msg(LOG_COMMAND, "%s <-  %s", ip_to_text(tdev->dev.ip).c_str(), "query_dev");
        udp_send(ch);
        sent = sent + 1;
    }
    sys_process_events();

    if (stop) {
        log_msg(LOG_DEBUG, "canceled");
    } else {
        for (int waited = 0; waited < QUERY_WAIT_MS && !stop; waited += WAIT_STEP_MS) {
            sys_wait_ms(WAIT_STEP_MS);
        }
    }
    dev_destroy(tdev, true);
}

uresult dev_reset_factory(device* d, const char* ip_text, const char* mask_text,
                          std::string* message) {
    device* tdev = dev_create_temporary();
    tdev->dev.ip = BROADCAST;
    const std::uint32_t ip = ip_from_text(ip_text);
    const std::uint32_t mask = ip_from_text(mask_text);
    waited w;
    dev_send(tdev, CMD_EXEC_RESET, on_reset_reply, &w, {d->dev.mac, ip, mask});
    while (tdev->uchannel[CHANNEL_CMD]) sys_wait_ms(WAIT_STEP_MS);
    dev_destroy(tdev, true);
    dev_hooks().relabel();
    if (message) *message = w.message;
    return w.result;
}

std::string dev_time_text() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}
