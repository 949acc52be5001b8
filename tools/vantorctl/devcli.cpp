// Shared pieces of vantorctl's device commands.

#include "devcli.h"
#include "password.h"

#include "app/settings.h"
#include "proc/dev.h"
#include "syswin/gbk.h"
#include "syswin/home.h"
#include "syswin/sys.h"
#include "syswin/timer.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

namespace devcli {

// ---- command line ----

std::shared_ptr<IpArgs> add_ip_args(CLI::App& cmd, const char* what) {
    auto a = std::make_shared<IpArgs>();
    cli::describe(cmd, "IP... [options]", std::string("  ") + what);
    cmd.add_option("IP", a->ips)->required();
    cli::add_common(cmd, *a);
    return a;
}

// A command-line address: the classic forms ip_from_text takes ("a.b.c", hex and octal parts),
// with nothing after them. A short form is said in full on stderr, so that nobody is surprised
// where a command goes. 0 when invalid.
std::uint32_t cli_ip(const std::string& cmd, const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789abcdefABCDEFxX.") != std::string::npos)
        return 0;
    const std::uint32_t ip = ip_from_text(text.c_str());
    if (ip != 0 && ip_to_text(ip) != text) {
        std::fprintf(stderr, "vantorctl %s: \"%s\" is taken as %s\n", cmd.c_str(), text.c_str(),
                     ip_to_text(ip).c_str());
    }
    return ip;
}

// ---- run-time environment ----

void StderrLog::log_append(std::string_view line, std::uint32_t) {
    std::fprintf(stderr, "%s\n", printable(std::string(line)).c_str());
}

Session::Session(const cli::Common& a) {
    static int qargc = 1;
    static char name[] = "vantorctl";
    static char* qargv[] = {name, nullptr};
    app_ = std::make_unique<QCoreApplication>(qargc, qargv);
    settings_load(home_file("vantorm.ini"));
    if (a.user) g_settings->username = *a.user;
    if (auto p = login_password(a.password ? &*a.password : nullptr)) {
        g_settings->password = *p;
    }
    // The tool never writes the console's log file.
    int mask = 0;
    if (a.verbose > 0) {
        mask = LOG_ERROR | LOG_WARNING | LOG_INFO | LOG_DEBUG | LOG_COMMAND;
        if (a.verbose > 1) mask |= LOG_COMM;
    }
    log_init(mask, true);
    if (a.verbose > 0) log_attach(&view_);
    sock_startup();
    // Each run is a new process: a run starting at 1 again would repeat the last run's
    // numbers, and a device takes a repeated number from the same port for a resend.
    udp_set_next_seq(std::random_device{}());
    // The console's port: when another program holds it, no reply could ever arrive.
    const int probe = sock_open_udp(UDP_LOCAL_PORT, [](const std::uint8_t*, int, std::uint32_t) {});
    if (probe == -1) {
        // In use: nearly always the console, or a second vantorctl still running.
        const bool in_use = sock_last_error_code() == 10048;
        std::fprintf(stderr, "vantorctl: cannot open udp port %d: %s%s\n", UDP_LOCAL_PORT,
                     sock_last_error(),
                     in_use ? " (another console or vantorctl is using the port)" : "");
    } else {
        sock_close(probe);
    }
    ok_ = probe != -1;
}

Session::~Session() {
    for (int i = 0; i < MAX_DEVS; ++i) {
        if (device* d = dev_at(i)) dev_destroy(d, true);
    }
    log_shutdown();
    delete g_settings;
    g_settings = nullptr;
}

volatile std::sig_atomic_t g_interrupted = 0;
void on_signal(int) {
    g_interrupted = 1;
}

// ---- output ----

std::string text_of(const char* gbk, std::size_t cap) {
    return gbk_to_utf8(std::string_view(gbk, strnlen(gbk, cap)));
}

// Terminal columns of a UTF-8 text: wide characters (CJK) take two.
std::size_t display_width(const std::string& s) {
    std::size_t w = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp = c;
        int n = 1;
        if (c >= 0xF0) {
            n = 4, cp = c & 0x07;
        } else if (c >= 0xE0) {
            n = 3, cp = c & 0x0F;
        } else if (c >= 0xC0) {
            n = 2, cp = c & 0x1F;
        }
        for (int k = 1; k < n && i + k < s.size(); ++k) {
            cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        i += n;
        w += (cp >= 0x1100 &&
              (cp <= 0x115F || (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
               (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
               (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6)))
                 ? 2
                 : 1;
    }
    return w;
}

std::string printable(const std::string& utf8) {
    std::string s;
    s.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x20 || c == 0x7f) {
            s += '?';
        } else if (c == 0xc2 && i + 1 < utf8.size() &&
                   static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(utf8[i + 1]) <= 0x9f) {
            s += '?'; // a C1 control, two bytes in UTF-8
            ++i;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s;
}

void Table::print() const {
    std::vector<std::size_t> w;
    std::vector<std::vector<std::string>> rows;
    for (const auto& r : rows_) {
        rows.emplace_back();
        for (const std::string& cell : r) rows.back().push_back(printable(cell));
    }
    for (const auto& r : rows) {
        if (w.size() < r.size()) w.resize(r.size());
        for (std::size_t i = 0; i < r.size(); ++i) w[i] = std::max(w[i], display_width(r[i]));
    }
    for (const auto& r : rows) {
        std::string line;
        for (std::size_t i = 0; i < r.size(); ++i) {
            line += r[i];
            if (i + 1 < r.size()) line.append(w[i] - display_width(r[i]) + 2, ' ');
        }
        std::printf("%s\n", line.c_str());
    }
}

std::string json_line(const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

void print_json(const Json& j, std::FILE* out) {
    std::fputs(json_line(j).c_str(), out);
}

const char* const IDENTITY_HEAD[10] = {"IP",  "MAC",  "NAME", "MODEL",    "VERSION",
                                       "ETH", "ASER", "SSER", "PARALLEL", "USB"};

std::vector<std::string> identity_row(const dinfo& i) {
    return {ip_to_text(i.ip),
            mac_to_text(i.mac),
            text_of(i.name, sizeof i.name),
            text_of(i.model, sizeof i.model),
            text_of(i.version, sizeof i.version),
            std::to_string(i.eth),
            std::to_string(i.aserial),
            std::to_string(i.sserial),
            std::to_string(i.parallel),
            std::to_string(i.usb)};
}

Json identity_json(const dinfo& i) {
    return {{"ip", ip_to_text(i.ip)},
            {"mac", mac_to_text(i.mac)},
            {"name", text_of(i.name, sizeof i.name)},
            {"model", text_of(i.model, sizeof i.model)},
            {"version", text_of(i.version, sizeof i.version)},
            {"eth", i.eth},
            {"aserial", i.aserial},
            {"sserial", i.sserial},
            {"parallel", i.parallel},
            {"usb", i.usb}};
}

// One device's identity as a JSON line.
void print_identity_json(const dinfo& info) {
    Json j = identity_json(info);
    j["result"] = "ok";
    print_json(j);
}

// What a result without a message from the device means, in plain words.
static const char* plain_reason(uresult result) {
    switch (result) {
    case UR_TIMEOUT:
        return "(no reply: no device at this address, or it is switched off or unreachable)";
    case UR_INVALID_DEVICE:
        return "(nothing listens at this address: it is no device, or the device is not running)";
    case UR_DEVICE_BUSY:
        return "(another command to this device is still running)";
    default:
        return "";
    }
}

// "who: result message" on stderr.
void print_reason(const std::string& who, uresult result, const std::string& message) {
    const std::string why = message.empty() ? plain_reason(result) : printable(message);
    std::fprintf(stderr, "%s: %s%s%s\n", who.c_str(), result_name(result), why.empty() ? "" : " ",
                 why.c_str());
}
// ---- commands on a list of devices ----

namespace {

int g_pending = 0;

void finish(Target* t, uresult result, const packet* reply) {
    if (reply) {
        t->message = gbk_to_utf8(pkt_get_text(reply, PKT_TAG_MESSAGE));
        const auto* raw = reinterpret_cast<const std::uint8_t*>(reply);
        t->reply.assign(raw, raw + pkt_size(reply));
    }
    t->result = result;
    t->done = true;
    --g_pending;
}

// Serves events until every target has its outcome or the run is interrupted.
void wait_all() {
    while (g_pending > 0 && !g_interrupted) sys_wait_ms(10);
}

} // namespace

void on_reply(uresult result, void* context, const packet* reply) {
    if (result == UR_IN_PROGRESS) return; // a login passed, or the device asks to wait
    finish(static_cast<Target*>(context), result, reply);
}

void on_query(uresult result, void* context, const packet* reply) {
    dev_on_query_reply(result, nullptr, reply); // the console's merge, into the table
    on_reply(result, context, reply);
}

// Registers one device per address; duplicates are queried once. False on a bad address.
bool make_targets(const std::string& cmd, const std::vector<std::string>& texts,
                  std::vector<Target>& out) {
    out.reserve(texts.size());
    for (const std::string& text : texts) {
        const std::uint32_t ip = cli_ip(cmd, text);
        if (ip == 0) {
            std::fprintf(stderr, "vantorctl %s: invalid ip address \"%s\"\n", cmd.c_str(),
                         text.c_str());
            return false;
        }
        device* d = dev_create();
        if (!d) {
            std::fprintf(stderr, "vantorctl %s: at most %d devices at once\n", cmd.c_str(),
                         MAX_DEVS);
            return false;
        }
        if (dev_set_manual(d, ip) != nullptr) {
            dev_destroy(d, true); // the same address twice
            continue;
        }
        Target t;
        t.d = d;
        out.push_back(std::move(t));
    }
    return true;
}

// The failures on stderr; the exit status.
int report_failures(const std::vector<Target>& targets) {
    int status = EXIT_OK;
    for (const Target& t : targets) {
        if (t.result == UR_OK) continue;
        status = EXIT_FAILED;
        print_reason(ip_to_text(t.d->dev.ip), t.result, t.message);
    }
    return status;
}

// Sends `code` to each target at once and waits for all.
void send_all(std::vector<Target>& targets, int code, Send how, ucallback handler, cmdargs args) {
    g_pending = static_cast<int>(targets.size());
    for (Target& t : targets) {
        if (how == Send::login) {
            dev_send_login(t.d, code, handler, &t, args);
        } else {
            dev_send(t.d, code, handler, &t, args);
        }
    }
    wait_all();
}

// A device's outcome as a JSON line: address, result name and the reply's text.
void print_outcome_json(const Target& t) {
    print_json({{"ip", ip_to_text(t.d->dev.ip)},
                {"result", result_name(t.result)},
                {"message", t.message}});
}

// Prints "ip result message" rows (or JSON objects) for a command without reply data.
void print_outcomes(const cli::Common& a, const std::vector<Target>& targets) {
    Table table({"IP", "RESULT", "MESSAGE"});
    for (const Target& t : targets) {
        if (a.json) {
            print_outcome_json(t);
        } else {
            table.add({ip_to_text(t.d->dev.ip), result_name(t.result), t.message});
        }
    }
    if (!a.json) table.print();
}

int begin_ip_command(const IpArgs& a, std::unique_ptr<Session>& session,
                     std::vector<Target>& targets) {
    session = std::make_unique<Session>(a);
    if (!session->ok()) return EXIT_FAILED;
    if (!make_targets(a.cmd, a.ips, targets)) return EXIT_USAGE;
    return -1;
}

// flash, settime, reboot, printer-reset.
Run define_simple(CLI::App& cmd, int code, Send how, const char* what) {
    auto a = add_ip_args(cmd, what);
    return [a, code, how] {
        std::unique_ptr<Session> session;
        std::vector<Target> targets;
        if (int status = begin_ip_command(*a, session, targets); status >= 0) return status;
        if (how == Send::login) {
            if (auto p = ask_password_when_unset(a->password ? &*a->password : nullptr,
                                                 g_settings->password)) {
                g_settings->password = *p;
            }
        }
        if (code == CMD_EXEC_SETTIME) {
            send_all(targets, code, how, on_reply, {dev_time_text()});
        } else {
            send_all(targets, code, how, on_reply);
        }
        print_outcomes(*a, targets);
        return report_failures(targets);
    };
}

} // namespace devcli
