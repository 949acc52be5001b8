// vantorctl device commands: discovery, identity, maintenance, printer and serial statistics
// over the management protocol, through the same command layer as the console. Each runs a
// Qt event loop without windows, so replies and timers are served exactly as in the console.

#include "commands.h"
#include "json_writer.h"
#include "password.h"

#include "app/log.h"
#include "app/settings.h"
#include "proc/dev.h"
#include "proc/devcmd.h"
#include "syswin/gbk.h"
#include "syswin/home.h"
#include "syswin/sys.h"
#include "syswin/timer.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
// 1 << 24 is 16,777,216 addresses, the most a scan may cover whatever its rate.
constexpr std::uint32_t MAX_SCAN = 1u << 24; // a whole class A network

// Appended to every usage message; it describes the options that parse_args handles for all
// commands.
const char* const COMMON_HELP =
    "options:\n"
    "  --user NAME      login user (default: the console's setting \"username\")\n"
    "  --password TEXT  login password; \"-\" asks for it (or reads a line from stdin)\n"
    "                   (default: $VANTOR_PASSWORD, else the console's setting \"password\")\n"
    "  --json           one JSON object per line (per device or report) instead of a table\n"
    "  --verbose, -v    show the operation log on stderr (twice: with datagram dumps)\n"
    "\n"
    "Exit status: 0 when every device answered \"ok\", 1 when any did not (the reason is\n"
    "printed on stderr), 2 for usage errors. Settings are read from vantorm.ini in the\n"
    "console's home directory ($VANTORM_HOME, ...) and never written.\n";

// ---- command line ----

struct Args {
    // Positional arguments in their order; for the address commands, these are the device
    // addresses.
    std::vector<std::string> pos;
    std::string user, password;
    // Record whether --user or --password was given at all, so that an explicit empty value still
    // overrides the settings.
    bool user_set = false, password_set = false;
    bool json = false;
    // Counts each -v and --verbose, and -vv adds two. 1 turns the log on; 2 adds the datagram log.
    int verbose = 0;
    // Command-specific options with a value.
    std::vector<std::pair<std::string, std::string>> values;

    // Searches from the end, so the last of repeated options wins: "--rate 1 --rate 10" gives
    // "10". Returns null when the option was not given.
    const std::string* value(const char* name) const {
        for (auto it = values.rbegin(); it != values.rend(); ++it) {
            if (it->first == name) return &it->second;
        }
        return nullptr;
    }
};

// Parses the arguments after the command name; `valued` lists the command's own options that
// take a value. Returns false (with a message printed) on a usage error.
bool parse_args(int argc, char** argv, std::initializer_list<const char*> valued, Args& a) {
    // argv[0] is the command name, used in messages. An option with a value takes the next
    // argument whatever it looks like, even one starting with dashes.
    for (int i = 1; i < argc; ++i) {
        const std::string s = argv[i];
        // Steps i past the value, so the loop does not read it again as an argument.
        auto need = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "vantorctl %s: %s needs a value\n", argv[0], name);
                return nullptr;
            }
            return argv[++i];
        };
        if (s == "--json") {
            a.json = true;
        } else if (s == "--verbose" || s == "-v") {
            ++a.verbose;
        } else if (s == "-vv") {
            a.verbose += 2;
        } else if (s == "--help" || s == "-h") {
            // Unknown options and missing values also return false; callers print the usage in
            // every case.
            return false; // the caller shows the usage
        } else if (s == "--user" || s == "--password") {
            const char* v = need(s.c_str());
            if (!v) return false;
            (s == "--user" ? a.user : a.password) = v;
            (s == "--user" ? a.user_set : a.password_set) = true;
        } else if (s.size() > 2 && s.compare(0, 2, "--") == 0) {
            if (std::find_if(valued.begin(), valued.end(), [&](const char* n) { return s == n; }) ==
                valued.end()) {
                std::fprintf(stderr, "vantorctl %s: unknown option %s\n", argv[0], s.c_str());
                return false;
            }
            const char* v = need(s.c_str());
            if (!v) return false;
            a.values.emplace_back(s, v);
        } else {
            a.pos.push_back(s);
        }
    }
    return true;
}

// A command-line address: the classic forms ip_from_text takes ("a.b.c", hex and octal parts),
// with nothing after them. A short form is said in full on stderr, so that nobody is surprised
// where a command goes. 0 when invalid.
std::uint32_t cli_ip(const char* cmd, const std::string& text) {
    // Only digits, hex letters, x and dots reach ip_from_text, so signs, spaces or trailing words
    // make the address invalid.
    if (text.empty() || text.find_first_not_of("0123456789abcdefABCDEFxX.") != std::string::npos)
        return 0;
    const std::uint32_t ip = ip_from_text(text.c_str());
    if (ip != 0 && ip_to_text(ip) != text) {
        std::fprintf(stderr, "vantorctl %s: \"%s\" is taken as %s\n", cmd, text.c_str(),
                     ip_to_text(ip).c_str());
    }
    return ip;
}

bool parse_int(const std::string& text, long lo, long hi, long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol reports overflow only through errno, so errno must be cleared first.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // A range error, trailing characters or a value outside [lo, hi] all fail and leave out
    // untouched. Only base 10 is read.
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

// ---- run-time environment ----

class StderrLog : public LogView {
  public:
    void log_append(std::string_view line, std::uint32_t) override {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    }
};

// The console's environment without its windows: an event loop, the settings (read only), the
// operation log on stderr when asked for, and an empty device table.
class Session {
  public:
    // The steps run in this order: event loop, settings, command-line overrides, log, sockets,
    // first sequence number, then a probe of the management port.
    explicit Session(const Args& a) {
        // QCoreApplication keeps references to argc and argv, so they are static and outlive it.
        static int qargc = 1;
        static char name[] = "vantorctl";
        static char* qargv[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(qargc, qargv);
        settings_load(home_file("vantorm.ini"));
        if (a.user_set) g_settings->username = a.user;
        // login_password gets the --password text only when the option was given. When it returns
        // nothing, the password from the settings stays.
        if (auto p = login_password(a.password_set ? &a.password : nullptr)) {
            g_settings->password = *p;
        }
        // The tool never writes the console's log file.
        int mask = 0;
        // -v turns on every listed level but the datagram log; -vv adds LOG_COMM.
        if (a.verbose > 0) {
            mask = LOG_ERROR | LOG_WARNING | LOG_INFO | LOG_DEBUG | LOG_COMMAND;
            if (a.verbose > 1) mask |= LOG_COMM;
        }
        log_init(mask, true);
        // The stderr view is attached only when asked for, so without -v no log lines are printed.
        if (a.verbose > 0) log_attach(&view_);
        sock_startup();
        // Each run is a new process: a run starting at 1 again would repeat the last run's
        // numbers, and a device takes a repeated number from the same port for a resend.
        udp_set_next_seq(std::random_device{}());
        // The console's port: when another program holds it, no reply could ever arrive.
        const int probe =
            sock_open_udp(UDP_LOCAL_PORT, [](const std::uint8_t*, int, std::uint32_t) {});
        // When the port cannot be bound, ok() is false and every command exits with status 1
        // before sending anything.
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
    // False when the management port could not be opened.
    bool ok() const { return ok_; }
    // Frees every device left in the table before the log and settings go. app_ is destroyed after
    // this body, so the event loop still exists while the devices are destroyed.
    ~Session() {
        for (int i = 0; i < MAX_DEVS; ++i) {
            if (device* d = dev_at(i)) dev_destroy(d, true);
        }
        log_shutdown();
        delete g_settings;
        g_settings = nullptr;
    }

  private:
    std::unique_ptr<QCoreApplication> app_;
    StderrLog view_;
    bool ok_ = false;
};

// Set by SIGINT and SIGTERM. volatile sig_atomic_t is the type a signal handler may write. The
// wait loops and the scan's timer poll it.
volatile std::sig_atomic_t g_interrupted = 0;
void on_signal(int) {
    g_interrupted = 1;
}

// ---- output ----

std::string text_of(const char* gbk, std::size_t cap) {
    // Reads at most cap bytes, stopping at the first NUL, so a full fixed-size field without a
    // terminator is still bounded.
    return gbk_to_utf8(std::string_view(gbk, strnlen(gbk, cap)));
}

// Terminal columns of a UTF-8 text: wide characters (CJK) take two.
std::size_t display_width(const std::string& s) {
    // Decodes one UTF-8 sequence at a time from its lead byte: 0xF0 and above gives four bytes,
    // 0xE0 three, 0xC0 two, anything else one. Each continuation byte adds six bits.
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
        // A sequence cut off at the end of the string is decoded from the bytes that are there.
        for (int k = 1; k < n && i + k < s.size(); ++k) {
            cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        i += n;
        // Code points in the listed East Asian ranges count two columns, everything else one. For
        // example, U+4E2D counts 2 and "a" counts 1.
        w += (cp >= 0x1100 &&
              (cp <= 0x115F || (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
               (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
               (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6)))
                 ? 2
                 : 1;
    }
    return w;
}

// A plain text table: columns padded to their widest cell.
class Table {
  public:
    // The head is row 0, so it sets column widths and is printed like any other row.
    explicit Table(std::vector<std::string> head) { rows_.push_back(std::move(head)); }
    void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    void print() const {
        std::vector<std::size_t> w;
        for (const auto& r : rows_) {
            // Rows may differ in length; the widths cover the longest row.
            if (w.size() < r.size()) w.resize(r.size());
            for (std::size_t i = 0; i < r.size(); ++i) w[i] = std::max(w[i], display_width(r[i]));
        }
        for (const auto& r : rows_) {
            std::string line;
            for (std::size_t i = 0; i < r.size(); ++i) {
                line += r[i];
                if (i + 1 < r.size()) line.append(w[i] - display_width(r[i]) + 2, ' ');
            }
            std::printf("%s\n", line.c_str());
        }
    }

  private:
    std::vector<std::vector<std::string>> rows_;
};

// The overload picks the JSON type from the C++ type. A string literal must be wrapped in
// std::string, because a const char* would otherwise convert to bool and choose the bool overload.
void json_field(JsonWriter& j, const char* name, const std::string& v) {
    j.key(name);
    j.string(v);
}
void json_field(JsonWriter& j, const char* name, long long v) {
    j.key(name);
    j.number(std::to_string(v));
}
void json_field(JsonWriter& j, const char* name, bool v) {
    j.key(name);
    j.boolean(v);
}

// Column heads shared by query, scan, search and reset; identity_row gives its cells in this
// order.
const char* const IDENTITY_HEAD[] = {"IP",  "MAC",  "NAME", "MODEL",    "VERSION",
                                     "ETH", "ASER", "SSER", "PARALLEL", "USB"};

// Each fixed-size text field passes its array size as the cap.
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

// Writes the same fields as identity_row, under lowercase keys, with the counts as JSON numbers.
void identity_json(JsonWriter& j, const dinfo& i) {
    json_field(j, "ip", ip_to_text(i.ip));
    json_field(j, "mac", mac_to_text(i.mac));
    json_field(j, "name", text_of(i.name, sizeof i.name));
    json_field(j, "model", text_of(i.model, sizeof i.model));
    json_field(j, "version", text_of(i.version, sizeof i.version));
    json_field(j, "eth", static_cast<long long>(i.eth));
    json_field(j, "aserial", static_cast<long long>(i.aserial));
    json_field(j, "sserial", static_cast<long long>(i.sserial));
    json_field(j, "parallel", static_cast<long long>(i.parallel));
    json_field(j, "usb", static_cast<long long>(i.usb));
}

void print_json(const JsonWriter& j) {
    std::fputs(j.str().c_str(), stdout);
}

// One device's identity as a JSON line.
void print_identity_json(const dinfo& info) {
    JsonWriter j(true);
    j.begin_object();
    identity_json(j, info);
    json_field(j, "result", std::string("ok"));
    j.end_object();
    print_json(j);
}

// What a result without a message from the device means, in plain words.
const char* plain_reason(uresult result) {
    // Used only when the reply carried no message of its own.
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
    // The device's own message takes precedence. Otherwise the plain reason is used, and when that
    // is empty too, nothing follows the result name.
    const std::string why = message.empty() ? plain_reason(result) : message;
    std::fprintf(stderr, "%s: %s%s%s\n", who.c_str(), result_name(result), why.empty() ? "" : " ",
                 why.c_str());
}

// ---- commands on a list of devices ----

// One addressed device and the outcome of the command sent to it.
struct Target {
    device* d = nullptr;
    bool done = false;
    // Starts as UR_TIMEOUT, so a target that never finished, for example after Ctrl-C, is reported
    // as timed out.
    uresult result = UR_TIMEOUT;
    std::string message;             // the final reply's text (UTF-8)
    std::vector<std::uint8_t> reply; // the final reply datagram
    // Null until a final reply with a packet has been kept.
    const packet* pkt() const {
        return reply.empty() ? nullptr : reinterpret_cast<const packet*>(reply.data());
    }
};

// Counts the targets still waiting for their final reply. send_all sets it, finish counts it down
// and wait_all waits for zero.
int g_pending = 0;

// Copies the reply's bytes into the target so pkt() can read them after the callback returns. A
// final result without a packet leaves message and reply as they were.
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

void on_reply(uresult result, void* context, const packet* reply) {
    // Only a final result finishes a target. Finishing on UR_IN_PROGRESS as well would count
    // g_pending down twice for one target.
    if (result == UR_IN_PROGRESS) return; // a login passed, or the device asks to wait
    finish(static_cast<Target*>(context), result, reply);
}

void on_query(uresult result, void* context, const packet* reply) {
    // The table merge runs first, without context; the target is then finished like any other
    // command's.
    dev_on_query_reply(result, nullptr, reply); // the console's merge, into the table
    on_reply(result, context, reply);
}

// Registers one device per address; duplicates are queried once. False on a bad address.
bool make_targets(const char* cmd, const std::vector<std::string>& texts,
                  std::vector<Target>& out) {
    out.reserve(texts.size());
    for (const std::string& text : texts) {
        // One invalid address fails the whole list before anything is sent.
        const std::uint32_t ip = cli_ip(cmd, text);
        if (ip == 0) {
            std::fprintf(stderr, "vantorctl %s: invalid ip address \"%s\"\n", cmd, text.c_str());
            return false;
        }
        // dev_create returns null when the table has no room, so a run takes at most MAX_DEVS
        // addresses.
        device* d = dev_create();
        if (!d) {
            std::fprintf(stderr, "vantorctl %s: at most %d devices at once\n", cmd, MAX_DEVS);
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

// Serves events until every target has its outcome or the run is interrupted.
void wait_all() {
    while (g_pending > 0 && !g_interrupted) sys_wait_ms(10);
}

// The failures on stderr; the exit status.
int report_failures(const std::vector<Target>& targets) {
    int status = EXIT_OK;
    for (const Target& t : targets) {
        // Any result but UR_OK makes the status 1, including targets left unfinished by an
        // interrupt.
        if (t.result == UR_OK) continue;
        status = EXIT_FAILED;
        print_reason(ip_to_text(t.d->dev.ip), t.result, t.message);
    }
    return status;
}

enum class Send { plain, login };

// Sends `code` to each target at once and waits for all.
void send_all(std::vector<Target>& targets, int code, Send how, ucallback handler,
              cmdargs args = {}) {
    // Set to the number of targets before the first send, so finish can count it down while
    // wait_all serves events.
    g_pending = static_cast<int>(targets.size());
    // &t is each callback's context, so targets must not be added to or moved until wait_all
    // returns.
    for (Target& t : targets) {
        if (how == Send::login) {
            // The login variant sends the command after logging in with the settings' user and
            // password.
            dev_send_login(t.d, code, handler, &t, args);
        } else {
            dev_send(t.d, code, handler, &t, args);
        }
    }
    wait_all();
}

// A device's outcome as a JSON line: address, result name and the reply's text.
void print_outcome_json(const Target& t) {
    JsonWriter j(true);
    j.begin_object();
    json_field(j, "ip", ip_to_text(t.d->dev.ip));
    json_field(j, "result", std::string(result_name(t.result)));
    json_field(j, "message", t.message);
    j.end_object();
    print_json(j);
}

// Prints "ip result message" rows (or JSON objects) for a command without reply data.
void print_outcomes(const Args& a, const std::vector<Target>& targets) {
    // With --json each outcome is printed at once. Otherwise the rows are collected and printed as
    // one aligned table at the end.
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

void usage_ips(const char* cmd, const char* what) {
    std::fprintf(stderr, "usage: vantorctl %s IP... [options]\n  %s\n\n%s", cmd, what, COMMON_HELP);
}

// The start of a command on a list of addresses: its arguments, the session and one record per
// address. Returns the exit status when the command cannot go on, else -1.
int begin_ip_command(int argc, char** argv, const char* what, Args& a,
                     std::unique_ptr<Session>& session, std::vector<Target>& targets) {
    // --help, a parse error or no address at all prints this command's usage and exits with 2.
    if (!parse_args(argc, argv, {}, a) || a.pos.empty()) {
        usage_ips(argv[0], what);
        return EXIT_USAGE;
    }
    // The session is built before the targets, which go into its device table. The caller owns
    // both, so the devices last until the session's destructor frees them.
    session = std::make_unique<Session>(a);
    if (!session->ok()) return EXIT_FAILED;
    if (!make_targets(argv[0], a.pos, targets)) return EXIT_USAGE;
    // -1 tells the caller to go on; every exit status is 0 or more.
    return -1;
}

// flash, settime, reboot, printer-reset.
int simple_command(int argc, char** argv, int code, Send how, const char* what) {
    Args a;
    std::unique_ptr<Session> session;
    std::vector<Target> targets;
    if (int status = begin_ip_command(argc, argv, what, a, session, targets); status >= 0) {
        return status;
    }
    // Login commands may ask for a password when neither --password nor the settings give one.
    if (how == Send::login) {
        if (auto p = ask_password_when_unset(a.password_set ? &a.password : nullptr,
                                             g_settings->password)) {
            g_settings->password = *p;
        }
    }
    // Only settime carries an argument: this computer's local time as text.
    if (code == CMD_EXEC_SETTIME) {
        send_all(targets, code, how, on_reply, {dev_time_text()});
    } else {
        send_all(targets, code, how, on_reply);
    }
    print_outcomes(a, targets);
    return report_failures(targets);
}

int cmd_query(int argc, char** argv) {
    Args a;
    std::unique_ptr<Session> session;
    std::vector<Target> targets;
    if (int status =
            begin_ip_command(argc, argv, "reads each device's identity", a, session, targets);
        status >= 0) {
        return status;
    }
    send_all(targets, CMD_QUERY_DEV, Send::plain, on_query);
    Table table({std::begin(IDENTITY_HEAD), std::end(IDENTITY_HEAD)});
    for (Target& t : targets) {
        // report_failures prints failures on stderr; in JSON they also get an outcome line here.
        if (t.result != UR_OK) {
            if (a.json) print_outcome_json(t);
            continue;
        }
        const dinfo info = dev_read_identity(t.pkt());
        // A reply without an address counts as a failure, so the exit status becomes 1 and the
        // message below is printed.
        if (info.ip == 0) {
            // The console ignores such a reply: it names no device.
            t.result = UR_FAIL;
            t.message = "malformed reply: no device address in it";
            if (a.json) print_outcome_json(t);
            continue;
        }
        if (a.json) {
            print_identity_json(info);
        } else {
            table.add(identity_row(info));
        }
    }
    if (!a.json) table.print();
    return report_failures(targets);
}

// ---- discovery ----

// Runs a scan and prints what the table holds afterwards: every device that answered.
int run_scan(const Args& a, std::uint32_t first, int total, int rate, bool search = false) {
    // Unlike the address commands, the session here lives only for this scan.
    Session s(a);
    if (!s.ok()) return EXIT_FAILED;
    bool stop = false;
    // Gives the milliseconds between queries: rate 10 gives 100 ms. Only the rates 1, 10, 100 and
    // 1000 reach here, so 1000 / pause gives the rate back exactly.
    const int pause = 1000 / rate;
    int sent = 0;
    // Send times from the socket layer's counter: the achieved pace of the scan.
    using clock = std::chrono::steady_clock;
    clock::time_point first_send{}, last_send{};
    int sends = 0;
    // Only direction 0 is counted, so the two time points bound the time spent sending queries.
    sock_set_count_hook([&](int, int direction) {
        if (direction != 0) return;
        last_send = clock::now();
        if (sends++ == 0) first_send = last_send;
    });
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    // A stop flag the signal handler can set through the event loop's polling.
    systimer* poll = timer_new();
    // A signal handler cannot safely change stop, so a 50 ms timer copies g_interrupted into it
    // from the event loop, where scanRange sees it.
    timer_set_handler(poll, [&] {
        if (g_interrupted) stop = true;
    });
    timer_set_interval(poll, 50);
    timer_set_enabled(poll, true);
    // The devices found are listed here rather than kept in the device table, so a scan is not
    // limited by the table's size. A device that answers twice is listed once.
    std::vector<dinfo> found;
    // A device already listed is matched by its MAC when it reports one, otherwise by its address.
    // Its entry is replaced by the newer reply.
    dev_hooks().attach_found = [&](device* d) {
        auto same = [&](const dinfo& f) {
            return mac_present(d->dev.mac) ? std::memcmp(f.mac, d->dev.mac, 6) == 0
                                           : f.ip == d->dev.ip;
        };
        if (auto it = std::find_if(found.begin(), found.end(), same); it != found.end()) {
            *it = d->dev;
        } else {
            found.push_back(d->dev);
        }
        return false; // the command layer frees the record
    };
    scanRange(first, total, stop, pause, sent);
    // Restores the default hook, so the table keeps the devices it finds again.
    dev_hooks().attach_found = [](device*) { return true; };
    timer_free(poll);
    sock_set_count_hook(nullptr);

    std::sort(found.begin(), found.end(),
              [](const dinfo& x, const dinfo& y) { return x.ip < y.ip; });
    Table table({std::begin(IDENTITY_HEAD), std::end(IDENTITY_HEAD)});
    for (const dinfo& info : found) {
        if (a.json) {
            print_identity_json(info);
        } else {
            table.add(identity_row(info));
        }
    }
    if (!a.json) table.print();
    std::fflush(stdout);

    // span runs from the first send to the last; with a single send it is 0.
    const double span = std::chrono::duration<double>(last_send - first_send).count();
    if (!search) {
        // Computes the rate over the intervals between sends: 11 sends over 1.0 s give 10/s. The
        // rate is 0 when it cannot be measured.
        const double achieved = sends > 1 && span > 0 ? (sends - 1) / span : 0.0;
        std::fprintf(stderr,
                     "scan: %d of %d addresses queried in %.3f s, %.1f/s (nominal %d/s), "
                     "%zu devices found\n",
                     sent, total, span, achieved, 1000 / pause, found.size());
    } else {
        std::fprintf(stderr, "search: %zu devices found\n", found.size());
    }
    // An interrupted scan exits with 1 even when it found devices, after listing them.
    if (g_interrupted) return EXIT_FAILED;
    if (found.empty()) {
        std::fprintf(stderr, "no device answered\n");
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

int cmd_search(int argc, char** argv) {
    Args a;
    if (!parse_args(argc, argv, {}, a) || !a.pos.empty()) {
        std::fprintf(stderr,
                     "usage: vantorctl search [options]\n"
                     "  one broadcast query on the local segment; lists the devices that "
                     "answer within 3 s\n\n%s",
                     COMMON_HELP);
        return EXIT_USAGE;
    }
    return run_scan(a, 0xFFFFFFFFu, 1, 1000, true);
}

int cmd_scan(int argc, char** argv) {
    Args a;
    long rate = 10;
    // Needs exactly FIRST and LAST. --rate defaults to 10 and must be one of the four rates.
    bool ok = parse_args(argc, argv, {"--rate"}, a) && a.pos.size() == 2;
    if (ok && a.value("--rate")) {
        ok = parse_int(*a.value("--rate"), 1, 1000, rate) &&
             (rate == 1 || rate == 10 || rate == 100 || rate == 1000);
    }
    if (!ok) {
        std::fprintf(
            stderr,
            "usage: vantorctl scan FIRST LAST [--rate 1|10|100|1000] [options]\n"
            "  queries every address from FIRST to LAST at the given rate per second\n"
            "  (default 10), then waits 3 s for late replies; lists the devices found\n\n%s",
            COMMON_HELP);
        return EXIT_USAGE;
    }
    const std::uint32_t first = cli_ip("scan", a.pos[0]);
    const std::uint32_t last = cli_ip("scan", a.pos[1]);
    if (first == 0 || last == 0) {
        std::fprintf(stderr, "vantorctl scan: Invalid ip address\n");
        return EXIT_USAGE;
    }
    // The range includes both ends, so FIRST equal to LAST queries one address.
    if (last < first) {
        std::fprintf(stderr, "vantorctl scan: Starting ip address should < Ending ip address\n");
        return EXIT_USAGE;
    }
    // A scan ends within a day at its rate.
    const std::uint64_t total = std::uint64_t{last} - first + 1;
    // At rate 10 the bound is 864,000 addresses. At 1000 a day would allow 86,400,000, so
    // MAX_SCAN's 16,777,216 applies.
    const std::uint64_t bound = std::min<std::uint64_t>(MAX_SCAN, 86400ull * rate);
    if (total > bound) {
        std::fprintf(stderr,
                     "vantorctl scan: the range of %llu addresses is too large: at most %llu at "
                     "%ld/s (a day's scan, and never more than %u)\n",
                     static_cast<unsigned long long>(total), static_cast<unsigned long long>(bound),
                     rate, MAX_SCAN);
        return EXIT_USAGE;
    }
    // total fits in an int, since it is at most MAX_SCAN.
    return run_scan(a, first, static_cast<int>(total), static_cast<int>(rate));
}

// ---- factory reset ----

int cmd_reset(int argc, char** argv) {
    Args a;
    device target;
    // The MAC must parse and mac_present must accept it; --ip and --mask are optional.
    bool ok = parse_args(argc, argv, {"--ip", "--mask"}, a) && a.pos.size() == 1 &&
              mac_from_text(a.pos[0].c_str(), target.dev.mac) == 0 && mac_present(target.dev.mac);
    const std::string ip = a.value("--ip") ? *a.value("--ip") : "";
    const std::string mask = a.value("--mask") ? *a.value("--mask") : "";
    // An empty --ip or --mask is passed on as empty. The all-ones mask is accepted without going
    // through cli_ip.
    if (ok && ((!ip.empty() && cli_ip("reset", ip) == 0) ||
               (!mask.empty() && mask != "255.255.255.255" && cli_ip("reset", mask) == 0))) {
        ok = false;
    }
    if (!ok) {
        std::fprintf(stderr,
                     "usage: vantorctl reset MAC [--ip ADDR] [--mask MASK] [options]\n"
                     "  broadcasts a factory reset to the device with this MAC\n"
                     "  (XX:XX:XX:XX:XX:XX), optionally giving it a new address and mask\n\n%s",
                     COMMON_HELP);
        return EXIT_USAGE;
    }
    Session s(a);
    if (!s.ok()) return EXIT_FAILED;
    std::string message;
    const uresult r = dev_reset_factory(&target, ip.c_str(), mask.c_str(), &message);
    // The device's message arrives in GBK and is converted for printing.
    message = gbk_to_utf8(message);
    const device* now = nullptr;
    // Searches only after a success. A device in the table that reported with this MAC is shown
    // with its new identity; if several match, the last one wins.
    for (int i = 0; i < MAX_DEVS && r == UR_OK; ++i) {
        const device* d = dev_at(i);
        if (d && d->dstate == DS_REPORTED && std::memcmp(d->dev.mac, target.dev.mac, 6) == 0) {
            now = d;
        }
    }
    if (a.json) {
        JsonWriter j(true);
        j.begin_object();
        if (now) {
            identity_json(j, now->dev);
        } else {
            json_field(j, "mac", mac_to_text(target.dev.mac));
        }
        json_field(j, "result", std::string(result_name(r)));
        json_field(j, "message", message);
        j.end_object();
        print_json(j);
    } else if (now) {
        Table table({std::begin(IDENTITY_HEAD), std::end(IDENTITY_HEAD)});
        table.add(identity_row(now->dev));
        table.print();
    }
    if (r != UR_OK) {
        print_reason(mac_to_text(target.dev.mac), r, message);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

// ---- printer ----

int cmd_printer(int argc, char** argv) {
    Args a;
    std::unique_ptr<Session> session;
    std::vector<Target> targets;
    if (int status = begin_ip_command(argc, argv, "reads the state of each device's printer port",
                                      a, session, targets);
        status >= 0) {
        return status;
    }
    send_all(targets, CMD_QUERY_PRINTER, Send::plain, on_reply);
    Table table({"IP", "ERROR", "PAPER_EMPTY", "OFFLINE", "BUSY", "PRINTED", "OWNER"});
    for (const Target& t : targets) {
        if (t.result != UR_OK) {
            if (a.json) print_outcome_json(t);
            continue;
        }
        const packet* p = t.pkt();
        // An absent signal counts as active, as the console shows it.
        const bool error = pkt_get_int(p, 5, -1) != 0;
        const bool paper = pkt_get_int(p, 6, -1) != 0;
        const bool offline = pkt_get_int(p, 7, -1) != 0;
        const bool busy = pkt_get_int(p, 8, -1) != 0;
        const std::int32_t printed = pkt_get_int(p, 9, 0);
        const std::string owner = gbk_to_utf8(pkt_get_text(p, 10));
        if (a.json) {
            JsonWriter j(true);
            j.begin_object();
            json_field(j, "ip", ip_to_text(t.d->dev.ip));
            json_field(j, "error", error);
            json_field(j, "paper_empty", paper);
            json_field(j, "offline", offline);
            json_field(j, "busy", busy);
            json_field(j, "printed", static_cast<long long>(printed));
            json_field(j, "owner", owner);
            json_field(j, "result", std::string("ok"));
            j.end_object();
            print_json(j);
        } else {
            auto yn = [](bool b) { return std::string(b ? "yes" : "no"); };
            table.add({ip_to_text(t.d->dev.ip), yn(error), yn(paper), yn(offline), yn(busy),
                       std::to_string(printed), owner});
        }
    }
    if (!a.json) table.print();
    return report_failures(targets);
}

int cmd_printer_test(int argc, char** argv) {
    Args a;
    long lines = 0;
    // Needs exactly IP and LINES, with LINES from 1 to 1,000,000.
    if (!parse_args(argc, argv, {}, a) || a.pos.size() != 2 ||
        !parse_int(a.pos[1], 1, 1000000, lines)) {
        std::fprintf(stderr,
                     "usage: vantorctl printer-test IP LINES [options]\n"
                     "  makes the device's printer print LINES test lines\n\n%s",
                     COMMON_HELP);
        return EXIT_USAGE;
    }
    Session s(a);
    if (!s.ok()) return EXIT_FAILED;
    std::vector<Target> targets;
    // The brace list makes a one-element vector holding the address.
    if (!make_targets(argv[0], {a.pos[0]}, targets)) return EXIT_USAGE;
    log_msg(LOG_INFO, "Printing %d lines", static_cast<int>(lines));
    send_all(targets, CMD_EXEC_PRINTER_TEST, Send::plain, on_reply, {static_cast<int>(lines)});
    print_outcomes(a, targets);
    return report_failures(targets);
}

// ---- serial statistics ----

const char* mode_name(int code) {
    switch (code) {
    case 0:
        return "关闭";
    case 1:
        return "未知";
    case 2:
        return "TEST";
    case 10:
        return "terminal";
    case 11:
        return "raw";
    case 12:
        return "console";
    case 13:
        return "rtelnet";
    case 14:
        return "uc";
    case 15:
        return "us";
    case 20:
        return "dial";
    }
    return "UNKNOWN";
}

const char* line_word(std::uint32_t lines, int shift) {
    static const char* const WORDS[] = {"n", "Y", "-", "error"};
    return WORDS[(lines >> shift) & 3];
}

std::uint32_t le32(const std::uint8_t* p) {
    // Reads little-endian. p[3] is widened before the 24-bit shift, which could otherwise go past
    // int's range.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

struct StatsRun {
    const Args* args = nullptr;
    device* d = nullptr;
    // Counts the reports printed so far; one reply counts once however many ports it holds.
    int reports = 0;
    int wanted = 0; // 0: until interrupted
    // Set by the first final result; reports arrive in UR_IN_PROGRESS replies.
    bool ended = false;
    uresult result = UR_OK;
    std::string message;
};

void on_stats(uresult result, void* context, const packet* reply) {
    auto* run = static_cast<StatsRun*>(context);
    // Any result but UR_IN_PROGRESS ends the stream, and keeps the device's message when a reply
    // came.
    if (result != UR_IN_PROGRESS) {
        run->ended = true;
        run->result = result;
        if (reply) run->message = gbk_to_utf8(pkt_get_text(reply, PKT_TAG_MESSAGE));
        return;
    }
    // A wait reply without port data is no report.
    bool has_data = false;
    for (int port = 1; port <= 32 && !has_data; ++port) {
        int len = 0;
        // Port n's report is under tag 8 + n - 1, so tags 8 to 39 cover ports 1 to 32. A value
        // shorter than 18 bytes is not a report.
        const std::uint8_t* v = pkt_find(reply, static_cast<std::uint8_t>(8 + port - 1), &len);
        has_data = v && len >= 18;
    }
    // Reports that arrive together with the last one wanted are not printed.
    if (!has_data || (run->wanted > 0 && run->reports >= run->wanted)) return;
    ++run->reports;
    const std::string ip = ip_to_text(run->d->dev.ip);
    Table table({"IP", "#", "MODE", "SEND", "RECV", "RERROR", "RTS", "CTS", "DTR", "DSR", "DCD",
                 "RING", "OTHER"});
    for (int port = 1; port <= 32; ++port) {
        int len = 0;
        const std::uint8_t* v = pkt_find(reply, static_cast<std::uint8_t>(8 + port - 1), &len);
        if (!v || len < 18) continue;
        // Byte 0 is the layout version, and only 1 is read. In that layout byte 1 is the mode, 2-5
        // sent, 6-9 received, 10-13 receive errors, 14-17 line states, and the rest text.
        if (v[0] != 1) {
            log_msg(LOG_WARNING, "Unsupported report version");
            continue;
        }
        const std::uint32_t lines = le32(v + 14);
        const std::string text =
            gbk_to_utf8(std::string_view(reinterpret_cast<const char*>(v + 18), len - 18));
        // Bit pairs: DTR 0-1, DSR 2-3, RTS 4-5, CTS 6-7, DCD 8-9, RING 10-11.
        const char* rts = line_word(lines, 4);
        const char* cts = line_word(lines, 6);
        const char* dtr = line_word(lines, 0);
        const char* dsr = line_word(lines, 2);
        const char* dcd = line_word(lines, 8);
        const char* ring = line_word(lines, 10);
        if (run->args->json) {
            JsonWriter j(true);
            j.begin_object();
            json_field(j, "ip", ip);
            json_field(j, "report", static_cast<long long>(run->reports));
            json_field(j, "port", static_cast<long long>(port));
            json_field(j, "mode", std::string(mode_name(v[1])));
            json_field(j, "send", static_cast<long long>(le32(v + 2)));
            json_field(j, "recv", static_cast<long long>(le32(v + 6)));
            json_field(j, "rerror", static_cast<long long>(le32(v + 10)));
            json_field(j, "rts", std::string(rts));
            json_field(j, "cts", std::string(cts));
            json_field(j, "dtr", std::string(dtr));
            json_field(j, "dsr", std::string(dsr));
            json_field(j, "dcd", std::string(dcd));
            json_field(j, "ring", std::string(ring));
            json_field(j, "other", text);
            j.end_object();
            print_json(j);
        } else {
            table.add({ip, std::to_string(port), mode_name(v[1]), std::to_string(le32(v + 2)),
                       std::to_string(le32(v + 6)), std::to_string(le32(v + 10)), rts, cts, dtr,
                       dsr, dcd, ring, text});
        }
    }
    if (!run->args->json) {
        table.print();
        // Prints an empty line between reports.
        std::printf("\n");
    }
    // Flushes after every report, so output piped elsewhere shows each report as it comes.
    std::fflush(stdout);
}

int cmd_stats(int argc, char** argv) {
    Args a;
    long interval = 1, count = 0;
    std::uint32_t mask = 0;
    // Needs exactly one address. --interval defaults to 1, and --count to 0, meaning no limit.
    bool ok = parse_args(argc, argv, {"--ports", "--interval", "--count"}, a) && a.pos.size() == 1;
    if (ok && a.value("--interval")) ok = parse_int(*a.value("--interval"), 1, 65535, interval);
    if (ok && a.value("--count")) ok = parse_int(*a.value("--count"), 1, 1000000, count);
    if (ok && a.value("--ports")) {
        std::string list = *a.value("--ports");
        // Reads comma-separated ports 1 to 32, one bit each: "1,3" gives mask 0b101. The loop also
        // runs when at equals the size, so an empty item, as in "1," or "1,,3", fails parse_int.
        for (std::size_t at = 0; ok && at <= list.size();) {
            std::size_t comma = list.find(',', at);
            if (comma == std::string::npos) comma = list.size();
            long port = 0;
            ok = parse_int(list.substr(at, comma - at), 1, 32, port);
            if (ok) mask |= 1u << (port - 1);
            at = comma + 1;
        }
    }
    if (!ok) {
        std::fprintf(stderr,
                     "usage: vantorctl stats IP [--ports 1,2,...] [--interval S] [--count N] "
                     "[options]\n"
                     "  streams the serial port reports of the device every S seconds (default 1)\n"
                     "  for the given ports (default: all its ports), N reports or until Ctrl-C\n\n"
                     "%s",
                     COMMON_HELP);
        return EXIT_USAGE;
    }
    Session s(a);
    if (!s.ok()) return EXIT_FAILED;
    std::vector<Target> targets;
    if (!make_targets(argv[0], {a.pos[0]}, targets)) return EXIT_USAGE;
    device* d = targets[0].d;
    // Without --ports, one identity query decides: all of the device's serial ports, a count
    // limited to 0..32.
    if (mask == 0) {
        // All of its ports: ask how many it has.
        send_all(targets, CMD_QUERY_DEV, Send::plain, on_query);
        if (targets[0].result != UR_OK) return report_failures(targets);
        const int ports = std::clamp(dev_read_identity(targets[0].pkt()).aserial, 0, 32);
        // 32 ports need the full mask written out, since 1u << 32 is undefined; 4 ports give 0xF.
        mask = ports >= 32 ? 0xFFFFFFFFu : (1u << ports) - 1;
        if (mask == 0) {
            std::fprintf(stderr, "%s: the device has no serial port\n",
                         ip_to_text(d->dev.ip).c_str());
            return EXIT_FAILED;
        }
    }
    // From here on, Ctrl-C ends the stream through the loops below instead of ending the process
    // at once.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    StatsRun run;
    run.args = &a;
    run.d = d;
    run.wanted = static_cast<int>(count);
    // The arguments are 1 to start, the interval in seconds and the port mask.
    dev_send(d, CMD_STATISTIC_SERIAL, on_stats, &run,
             {1, static_cast<int>(interval), static_cast<unsigned>(mask)});
    // Waits until the device ends the stream, a signal arrives, or `wanted` reports have been
    // printed.
    while (!run.ended && !g_interrupted && (run.wanted == 0 || run.reports < run.wanted)) {
        sys_wait_ms(10);
    }
    if (!run.ended) {
        // Enough reports, or interrupted: the stop request takes the channel over.
        StatsRun stop;
        stop.args = &a;
        stop.d = d;
        // {0, 0, 0} asks the device to stop. A separate StatsRun keeps the stop's outcome apart;
        // args is set because on_stats reads it for any report that still arrives.
        dev_send(d, CMD_STATISTIC_SERIAL, on_stats, &stop, {0, 0, 0});
        // Cleared so that a second Ctrl-C gives up waiting for the stop reply.
        g_interrupted = 0;
        while (!stop.ended && !g_interrupted) sys_wait_ms(10);
        if (stop.result != UR_OK) {
            std::fprintf(stderr, "%s: stop: %s%s%s\n", ip_to_text(d->dev.ip).c_str(),
                         result_name(stop.result), stop.message.empty() ? "" : " ",
                         stop.message.c_str());
            return EXIT_FAILED;
        }
        return EXIT_OK;
    }
    // The device ended the reports itself, or they stopped coming.
    if (run.result != UR_OK) {
        print_reason(ip_to_text(d->dev.ip), run.result, run.message);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

} // namespace

// These entry points sit outside the anonymous namespace, and each forwards to its command.
int cmd_dev_search(int argc, char** argv) {
    return cmd_search(argc, argv);
}
int cmd_dev_scan(int argc, char** argv) {
    return cmd_scan(argc, argv);
}
int cmd_dev_query(int argc, char** argv) {
    return cmd_query(argc, argv);
}
// flash and printer-reset send without logging in; settime and reboot log in first. The
// description text becomes the usage line.
int cmd_dev_flash(int argc, char** argv) {
    return simple_command(argc, argv, CMD_EXEC_FLASH, Send::plain,
                          "makes each device blink its run lamp");
}
int cmd_dev_settime(int argc, char** argv) {
    return simple_command(argc, argv, CMD_EXEC_SETTIME, Send::login,
                          "sets each device's clock to this computer's local time (logs in first)");
}
int cmd_dev_reboot(int argc, char** argv) {
    return simple_command(argc, argv, CMD_EXEC_REBOOT, Send::login,
                          "reboots each device (logs in first)");
}
int cmd_dev_reset(int argc, char** argv) {
    return cmd_reset(argc, argv);
}
int cmd_dev_printer(int argc, char** argv) {
    return cmd_printer(argc, argv);
}
int cmd_dev_printer_reset(int argc, char** argv) {
    return simple_command(argc, argv, CMD_EXEC_PRINTER_RESET, Send::plain,
                          "restarts each device's printer");
}
int cmd_dev_printer_test(int argc, char** argv) {
    return cmd_printer_test(argc, argv);
}
int cmd_dev_stats(int argc, char** argv) {
    return cmd_stats(argc, argv);
}
