/*
 * Turns the command line and an optional ini device file into the SimOptions and the list of
 * DeviceSetup that the simulator plays. sim_parse_args registers every option with CLI11 through
 * cliargs, checks ranges as each value is parsed, and checks combinations of options after the
 * parse. sim_make_devices either parses the device file or generates o.count devices. It then
 * rejects too many devices, bad or duplicate addresses and duplicate MACs, and last applies the
 * --fault lists in their order. Each device section of a file starts from the device that would be
 * generated at its position, so keys it leaves unset keep those generated values, and its strings
 * are turned into GBK and cut to the device limits.
 */
#include "sim.h"
#include "syslog.h"

#include "cliargs.h"

#include "syswin/gbk.h"
#include "syswin/inifile.h"
#include "syswin/sys.h"
#include "syswin/textfile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string_view>

namespace {

// One row of the model table; eth through usb are port counts copied as they are into a generated
// DeviceSetup, and `old` replaces the computed version under --legacy.
struct Model {
    const char* model;
    const char* series; // the firmware version before its third number
    const char* old;    // the version of an older firmware (--legacy)
    int eth, aserial, sserial, parallel, usb;
};

// Generated devices cycle through these, so a set of devices shows each kind of box.
constexpr Model MODELS[] = {
    {"VT-2004", "3.2", "3.2.1", 1, 4, 0, 1, 1},
    {"VT-2016", "3.2", "3.2.1", 2, 16, 2, 1, 2},
    {"VT-1001", "2.8", "2.8.5", 1, 1, 0, 0, 0},
};

// A current firmware shares the third number of its version with the console's
// (1.0.26.6 -> 26), so the console edits its configuration without asking.
std::string current_version(const char* series) {
    std::string_view v = VANTOR_VERSION;
    for (int dots = 0; dots < 2 && !v.empty(); ++dots) {
        const std::size_t at = v.find('.');
        v = at == std::string_view::npos ? std::string_view() : v.substr(at + 1);
    }
    return std::string(series) + "." + std::string(v.substr(0, v.find('.')));
}

constexpr std::uint32_t LINES_UP = 0x155;     // DTR, DSR, RTS, CTS, DCD on; RING off
constexpr std::uint32_t LINES_UNUSED = 0xAAA; // every signal "-"

// p counts from 1, so (p - 1) % 4 stays in 0..3; modes repeat every four ports, so port 5 is a
// terminal again, like port 1.
SerialPort default_port(int p) {
    static const std::uint8_t modes[] = {10, 11, 13, 0}; // terminal, raw, rtelnet, closed
    SerialPort sp;
    sp.mode = modes[(p - 1) % 4];
    // A closed port gets only the unused line state, with no text and zero rates; every other port
    // gets the same settings and rates scaled by its number.
    if (sp.mode == 0) {
        sp.lines = LINES_UNUSED;
    } else {
        sp.lines = LINES_UP;
        sp.text = "9600,8,N,1";
        // For port 3 this gives tx_rate 300 and rx_rate 120.
        sp.tx_rate = 100u * static_cast<unsigned>(p);
        sp.rx_rate = 40u * static_cast<unsigned>(p);
    }
    return sp;
}

struct ModeName {
    const char* name;
    int code;
};
// Names accepted for portN_mode, matched after lowercasing. A code missing from this table can
// still be given as a plain number.
constexpr ModeName MODE_NAMES[] = {
    {"closed", 0},   {"unknown", 1},  {"test", 2}, {"terminal", 10}, {"raw", 11},
    {"console", 12}, {"rtelnet", 13}, {"uc", 14},  {"us", 15},       {"dial", 20}};

// Command-line numbers and device-file numbers both go through ini_parse_int, so both accept the
// same syntax.
bool parse_number(std::string_view s, long long& v) {
    return ini_parse_int(s, v);
}

// Accepts the string only when strtod consumed all of it and the result is not negative. "2s", an
// empty string and "nan" fail here, while "inf" passes and only the caller's maximum can reject
// it.
bool parse_double(const char* s, double& v) {
    char* end = nullptr;
    v = std::strtod(s, &end);
    return end != s && *end == '\0' && v >= 0;
}

// Strings that fit are returned unchanged. A longer one causes a warning naming `what` and is
// passed to gbk_cut with the limit.
std::string cut(const std::string& gbk, int max, const std::string& what) {
    if (static_cast<int>(gbk.size()) <= max) return gbk;
    sim_warn("%s cut to %d bytes", what.c_str(), max);
    return gbk_cut(gbk, static_cast<std::size_t>(max));
}

// Every key a device section may hold; port keys are checked by their suffix.
const std::set<std::string> DEVICE_KEYS = {"ip",
                                           "mac",
                                           "name",
                                           "model",
                                           "version",
                                           "eth",
                                           "aserial",
                                           "sserial",
                                           "parallel",
                                           "usb",
                                           "user",
                                           "password",
                                           "faults",
                                           "printer_error",
                                           "printer_paper_empty",
                                           "printer_offline",
                                           "printer_busy",
                                           "printer_printed",
                                           "printer_owner"};
// Suffixes allowed after "portN_" in a device section; the number N is checked apart from these.
const std::set<std::string> PORT_KEYS = {"mode",  "send", "recv",    "errors",
                                         "lines", "text", "tx_rate", "rx_rate"};

// ASCII-only lowercasing that does not depend on the locale, so GBK and UTF-8 bytes pass through
// unchanged.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// Address 0 stands for every device; "all:LIST" and plain "LIST" both store 0.
bool parse_fault_option(const std::string& arg, SimOptions& o, std::string& err) {
    // "ADDR:LIST" for one device, "all:LIST" or plain "LIST" for every device.
    std::uint32_t ip = 0;
    std::string list = arg;
    const std::size_t colon = arg.find(':');
    if (colon != std::string::npos) {
        const std::string who = arg.substr(0, colon);
        list = arg.substr(colon + 1);
        // ip_from_text giving 0 counts as a failure, which also keeps 0 free to mean every device.
        if (who != "all" && (ip = ip_from_text(who.c_str())) == 0) {
            err = "--fault: \"" + who + "\" is neither an address nor \"all\"";
            return false;
        }
    }
    // The list is applied to a throwaway Faults only to reject a bad list while parsing; it is
    // stored as text and applied to the devices later by sim_make_devices.
    Faults probe;
    err = faults_apply(probe, list);
    if (!err.empty()) return false;
    o.faults.emplace_back(ip, list);
    return true;
}

} // namespace

const char* sim_usage() {
    return R"(Usage: vantor-sim [options]
Plays Vantor devices on local addresses: each device answers the management
protocol on <its address>:220/udp, and devices also answer queries broadcast to
255.255.255.255:220 (reachable only inside a private network namespace).

Devices come either from the command line (--count/--first: generated
identities) or from a device file (--devices). Binding port 220 needs root or
CAP_NET_BIND_SERVICE.

Devices:
  --count N          play N generated devices (1 to 65536, default 1; above 1000
                     one socket on *:220 serves them all, and addresses
                     without a device stay silent instead of refusing)
  --first ADDR       address of the first generated device (default 127.0.0.10);
                     the others take the following addresses
  --user NAME        login user of generated devices (default root)
  --password TEXT    login password of generated devices (default empty)
  --devices FILE     read the devices from an ini file instead (see README.md)
  --any-address      allow addresses outside 127.0.0.0/8 (for private namespaces)

Behaviour:
  --reboot-time S    silence after exec_reboot, seconds (default 5)
  --login-ttl S      how long a login authorises changes, seconds (default 60)
  --print-rate N     test lines a printer prints per second (default 50)
  --legacy           generated devices run an older firmware (3.2.1, 2.8.5) and
                     leave the factory with a terminal profile that has no host
  --log-size BYTES   pad each device's log with filler lines to about this size
                     (at most 1 GiB; for transfer benchmarks)

Faults (repeatable; ADDR: one device, "all" or nothing: every device):
  --fault [ADDR:|all:]KIND[=VALUE][,KIND[=VALUE]...]
     drop=P          lose P percent of the requests (0-100)
     delay=MS        delay every datagram sent (ms; "2s" for seconds)
     nak=S[/MS]      answer each request first with a NAK of S seconds; the real
                     reply follows MS ms later (default 1000), "never": not at all
     silent          receive and log, never answer
     malformed=K     break every reply: version (bad version), type (request bit),
                     seq (wrong transaction), length (len != size - 10),
                     args (broken argument list)
     refuse=STEPS    answer these transfer steps with ERR: port, pasv, data,
                     code, log, down, up, joined by "+" (refuse=down+pasv)
     stall=B[/MS]    data connections stop after B bytes (suffix k or M) for
                     MS ms (default 10000), then go on
     close=B         data connections are closed after B bytes; the transfer
                     then fails
     pasv=K          ftp_pasv answered with no port (noport), with port 0
                     (zero), or with a port where nothing listens (dead)
     none            clear the faults set so far
  --seed N           random seed of the drop fault (default: from the clock)

Run:
  --duration S       stop after S seconds (default: until SIGINT or SIGTERM)
  --no-broadcast     do not listen to 255.255.255.255:220
  --quiet            no line per request and reply (warnings and "ready" stay)
Syslog (each device sends from its own address, the devices taking turns):
  --syslog ADDR:PORT send syslog messages to ADDR:PORT ("<PRI>Mmm dd hh:mm:ss
                     NAME TEXT", the name in GBK)
  --syslog-rate N    messages per second, all devices together (default 10)
  --syslog-count N   stop sending after N messages (default 0: no end); the
                     end is reported as "syslog: sent N messages ..."

  --control          read commands from stdin while running, one a line:
                       fault ADDR|all LIST   change faults (LIST as for --fault)
                       syslog ADDR:PORT [RATE [COUNT]]
                                             start sending syslog messages
                       syslog stop           stop sending them
                       request ADDR|all WHAT HOST:PORT
                                             connect to a file service and send
                                             the request byte WHAT (c, d, x, u,
                                             any other byte, or "none" for no
                                             byte); c/d: receive until it closes,
                                             x: send the device's .bin file,
                                             u: send its configuration
                       received ADDR         the last file the device received:
                                             "WHAT LENGTH bytes crc32 HEX",
                                             "WHAT failed: ...", "busy" or "none"
                                             (WHAT: program, config, c, d, ...)
                       stop                  stop the simulator
                     each is answered with a line "control: ..." on stdout
  --help, --version

File transfers: each device answers the transfer commands (login first for
configuration and firmware, not for the log). ftp_port: the device connects
to the request's source address at that port; ftp_pasv: it listens on its own
address (the port asked, or one it picks) and names the port in argument 6.
Progress comes as NAK replies, updates in place starting with byte 0x01. A
device's configuration is made from its identity (GBK, CR LF) until one is
written to it; its [Management] name then becomes the name it reports.
With the check flag, "ftp_down" of firmware refuses an image that is not
valid: a valid image starts with "VTFW" and ends with the CRC-32 (as zlib's
crc32) of all bytes before it, 4 bytes little-endian; a configuration must
have a [Hardware] section.

Prints "ready" once every socket is bound. Exit status: 0 after a stop,
1 when a socket cannot be bound, 2 on a bad command line or device file.
)";
}

// Returns 1 after printing help or the version, which the caller treats as success, -1 with err
// set, and 0 when the run should go on. Help and the version are checked before CLI11 parses, so
// they work even beside options that would fail.
int sim_parse_args(int argc, char** argv, SimOptions& o, std::string& err) {
    if (cliargs::asks_for_help(argc, argv)) {
        std::fputs(sim_usage(), stdout);
        return 1;
    }
    if (std::any_of(argv + 1, argv + argc,
                    [](const char* a) { return std::strcmp(a, "--version") == 0; })) {
        std::printf("vantor-sim %s\n", VANTOR_VERSION);
        return 1;
    }
    CLI::App app("", "vantor-sim");
    cliargs::configure(app);
    // An integer in [lo, hi] for `keep`; `why` says what the option takes.
    auto number = [&app](const char* name, long long lo, long long hi, std::string why,
                         std::function<void(long long)> keep) {
        // The check runs when CLI11 meets the option. A non-empty return rejects the value, and
        // keep is called only for a value in [lo, hi].
        cliargs::add_checked(app, name, [=](const std::string& v) {
            long long n = 0;
            if (!parse_number(v, n) || n < lo || n > hi) return why;
            keep(n);
            return std::string();
        });
    };
    // A number of seconds up to `max` for `keep`.
    auto seconds = [&app](const char* name, double max, std::function<void(double)> keep) {
        // Negative values and trailing text are already refused by parse_double; the message names
        // the option.
        cliargs::add_checked(app, name, [=](const std::string& v) {
            double s = 0;
            if (!parse_double(v.c_str(), s) || s > max) {
                return std::string(name) + ": \"" + v + "\" is not a number of seconds";
            }
            keep(s);
            return std::string();
        });
    };
    // Turns seconds into rounded milliseconds: 1.2345 s gives 1234.5 + 0.5 and is stored as 1235.
    // The 86400 s caps below keep the result within int.
    auto ms = [](int& out) { return [&out](double s) { out = static_cast<int>(s * 1000 + 0.5); }; };
    // Set by --count or --first, so that either can be found to clash with --devices once parsing
    // is done.
    bool count_given = false;

    number("--count", 1, SIM_MAX_DEVICES, "--count takes 1 to " + std::to_string(SIM_MAX_DEVICES),
           [&](long long n) {
               o.count = static_cast<int>(n);
               count_given = true;
           });
    // The address also counts as given, since generated addresses would clash with a device file.
    cliargs::add_checked(app, "--first", [&](const std::string& v) {
        if ((o.first = ip_from_text(v.c_str())) == 0) {
            return "--first: \"" + v + "\" is not an IPv4 address";
        }
        count_given = true;
        return std::string();
    });
    app.add_option("--devices", o.devices_file);
    app.add_option("--user", o.user);
    app.add_option("--password", o.password);
    // Repeatable: each list in its turn.
    auto faults = [&](const std::vector<std::string>& lists) {
        // Each occurrence of --fault is handled in turn. A bad list leaves through
        // CLI::ValidationError with err as its text.
        for (const std::string& list : lists) {
            if (!parse_fault_option(list, o, err)) throw CLI::ValidationError(err);
        }
    };
    // TakeAll keeps every occurrence instead of the last one, and allow_extra_args(false) gives
    // each occurrence a single value.
    app.add_option_function<std::vector<std::string>>("--fault", faults)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    // The range is exactly what an unsigned 32-bit seed holds.
    number("--seed", 0, 0xFFFFFFFFLL, "--seed takes a number",
           [&](long long n) { o.seed = static_cast<unsigned>(n); });
    // HUGE_VAL as the maximum lets any non-negative duration through, including "inf".
    seconds("--duration", HUGE_VAL, [&](double s) { o.duration_s = s; });
    seconds("--reboot-time", 86400, ms(o.reboot_ms));
    seconds("--login-ttl", 86400, ms(o.login_ttl_ms));
    number("--print-rate", 1, 100000, "--print-rate takes 1 to 100000",
           [&](long long n) { o.print_rate = static_cast<int>(n); });
    // 1 << 30 is the 1 GiB limit of the help text.
    number("--log-size", 0, 1LL << 30, "--log-size takes 0 to 1073741824 bytes",
           [&](long long n) { o.log_size = n; });
    app.add_flag("--quiet,-q", o.quiet);
    // The flag can only clear o.broadcast.
    app.add_flag_callback("--no-broadcast", [&] { o.broadcast = false; });
    app.add_flag("--control", o.control);
    app.add_flag("--legacy", o.legacy);
    app.add_flag("--any-address", o.any_address);
    // All three options share syslog_option, which uses the option name to know which setting it
    // is given; `name` points at a string literal, so capturing it by value keeps it valid.
    for (const char* name : {"--syslog", "--syslog-rate", "--syslog-count"}) {
        cliargs::add_checked(
            app, name, [&o, name](const std::string& v) { return syslog_option(name, v, o); });
    }
    if (std::string why = cliargs::parse(app, argc, argv); !why.empty()) {
        err = why + " (see --help)";
        return -1;
    }
    // Checked after the parse because --any-address may come after --syslog on the command line;
    // an ip of 0 means no syslog target was given.
    if (o.syslog.ip && !o.any_address && !ip_is_loopback(o.syslog.ip)) {
        err =
            "--syslog: " + ip_to_text(o.syslog.ip) + " is outside 127.0.0.0/8 (see --any-address)";
        return -1;
    }
    if (count_given && !o.devices_file.empty()) {
        err = "--devices and --count/--first exclude each other";
        return -1;
    }
    // Generated addresses run from first to first + count - 1 within the low 24 bits, and the sum
    // is done in 64 bits so it cannot wrap. For example, a first address with low bits 0xFFFFFA
    // and count 6 sums to 0x1000000 and is rejected, while count 5 passes, ending at 0xFFFFFE.
    if (o.devices_file.empty() &&
        static_cast<std::uint64_t>(o.first & 0xFFFFFF) + static_cast<unsigned>(o.count) >
            0xFFFFFF) {
        err = "--count devices from --first run past the end of 127.0.0.0/8";
        return -1;
    }
    return 0;
}

// The index picks both the address (first + index) and the model, cycling through the table: index
// 0 is VT-2004, 1 is VT-2016, 2 is VT-1001 and 3 is VT-2004 again.
DeviceSetup sim_generated_device(const SimOptions& o, int index) {
    const Model& m = MODELS[index % std::size(MODELS)];
    DeviceSetup d;
    d.ip = o.first + static_cast<std::uint32_t>(index);
    // Locally administered, unique per address.
    const std::uint8_t mac[6] = {0x02,
                                 0x56,
                                 0x54,
                                 static_cast<std::uint8_t>(d.ip >> 16),
                                 static_cast<std::uint8_t>(d.ip >> 8),
                                 static_cast<std::uint8_t>(d.ip)};
    std::memcpy(d.mac, mac, 6);
    // Every other device has a Chinese name, as many real installations do.
    d.name = index % 2 == 0 ? GBK("终端服务器") + std::to_string(index + 1)
                            : "vantor-" + std::to_string(index + 1);
    d.model = m.model;
    // Legacy devices take the model's older version and are marked half configured; the others get
    // a version matching the console's third number.
    d.version = o.legacy ? std::string(m.old) : current_version(m.series);
    d.half_configured = o.legacy;
    d.eth = m.eth;
    d.aserial = m.aserial;
    d.sserial = m.sserial;
    d.parallel = m.parallel;
    d.usb = m.usb;
    d.user = o.user;
    d.password = o.password;
    // Only the aserial ports get port setups, each from default_port.
    for (int p = 1; p <= d.aserial; ++p) d.ports.push_back(default_port(p));
    return d;
}

// Each section other than [sim] becomes one device, in file order, and any unknown key fails the
// whole file. A device section's position counts only device sections, so [sim] does not shift the
// generated defaults.
bool sim_parse_device_file(std::string_view bytes, const SimOptions& o,
                           std::vector<DeviceSetup>& out, std::string& err) {
    IniFile ini;
    ini.parse(bytes);
    bool utf8 = true;
    if (ini.has_section("sim")) {
        for (const std::string& k : ini.keys("sim")) {
            if (lower(k) != "encoding") {
                err = "[sim]: unknown key \"" + k + "\"";
                return false;
            }
        }
        // A missing encoding key means UTF-8, and the value is lowercased, so "UTF-8" and "utf8"
        // are also accepted.
        const std::string enc = lower(ini.read_string("sim", "encoding", "utf-8"));
        if (enc == "gbk") {
            utf8 = false;
        } else if (enc != "utf-8" && enc != "utf8") {
            err = "[sim] encoding must be utf-8 or gbk";
            return false;
        }
    }
    // UTF-8 values are converted to GBK because device strings are kept in GBK; a missing key
    // returns the default unconverted, since defaults come from a generated device that is already
    // in GBK.
    auto text = [&](const std::string& sec, const char* key, const std::string& def) {
        if (!ini.has_key(sec, key)) return def;
        const std::string raw = ini.read_string(sec, key, "");
        return utf8 ? utf8_to_gbk(raw) : raw;
    };

    int index = 0;
    for (const std::string& sec : ini.sections()) {
        if (lower(sec) == "sim") continue;
        const std::string where = "[" + sec + "]";
        for (const std::string& k : ini.keys(sec)) {
            const std::string key = lower(k);
            if (DEVICE_KEYS.count(key)) continue;
            const std::size_t us = key.find('_');
            long long p = 0;
            // For "port3_mode", us is 5, the digits between "port" and '_' are "3" (in
            // 1..SIM_MAX_SERIAL), and the suffix "mode" is in PORT_KEYS. Port keys above the
            // device's aserial count pass this check, but the port loop below never reads them.
            if (key.starts_with("port") && us != std::string::npos &&
                parse_number(key.substr(4, us - 4), p) && p >= 1 && p <= SIM_MAX_SERIAL &&
                PORT_KEYS.count(key.substr(us + 1))) {
                continue;
            }
            err = where + ": unknown key \"" + k + "\"";
            return false;
        }
        auto number = [&](const std::string& key, long long def, long long lo, long long hi,
                          long long& v) {
            // v takes the default first, so a missing key leaves the default and counts as
            // success; a present key must parse and lie in [lo, hi].
            v = def;
            if (!ini.has_key(sec, key)) return true;
            if (!parse_number(ini.read_string(sec, key, ""), v) || v < lo || v > hi) {
                err = where + " " + key + ": a number from " + std::to_string(lo) + " to " +
                      std::to_string(hi) + " is expected";
                return false;
            }
            return true;
        };

        // Unset keys take the values a generated device at this position would have.
        SimOptions gen = o;
        // Model, name, version, port counts, user, password and ports default to what a generated
        // device at this position would have; the ip given here replaces the generated one.
        DeviceSetup d = sim_generated_device(gen, index);
        if (!ini.has_key(sec, "ip")) {
            err = where + ": ip is required";
            return false;
        }
        if ((d.ip = ip_from_text(ini.read_string(sec, "ip", "").c_str())) == 0) {
            err = where + ": ip is not an IPv4 address";
            return false;
        }
        // The default MAC comes from a generated device at index 0 of this section's own address,
        // so it follows the address just as for generated devices, not the section's position.
        gen.first = d.ip;
        const DeviceSetup base = sim_generated_device(gen, 0);
        std::memcpy(d.mac, base.mac, 6);
        // mac_from_text returning non-zero counts as a failure.
        if (ini.has_key(sec, "mac") &&
            mac_from_text(ini.read_string(sec, "mac", "").c_str(), d.mac) != 0) {
            err = where + ": mac is not of the form 00:11:22:33:44:55";
            return false;
        }
        // Name, model and version are cut to the device limits; user and password are taken whole.
        d.name = cut(text(sec, "name", d.name), SIM_NAME_MAX, where + " name");
        d.model = cut(text(sec, "model", d.model), SIM_MODEL_MAX, where + " model");
        d.version = cut(text(sec, "version", d.version), SIM_VERSION_MAX, where + " version");
        d.user = text(sec, "user", d.user);
        d.password = text(sec, "password", d.password);
        long long v = 0;
        // Each count defaults to the model's value; aserial is capped at SIM_MAX_SERIAL because
        // one port setup is built per aserial port.
        struct {
            const char* key;
            int* field;
            int hi;
        } counts[] = {{"eth", &d.eth, 255},
                      {"aserial", &d.aserial, SIM_MAX_SERIAL},
                      {"sserial", &d.sserial, 255},
                      {"parallel", &d.parallel, 255},
                      {"usb", &d.usb, 255}};
        for (auto& c : counts) {
            if (!number(c.key, *c.field, 0, c.hi, v)) return false;
            *c.field = static_cast<int>(v);
        }
        // Printer flags accept only 0 or 1, and printer_printed takes any 32-bit value.
        PrinterState& ps = d.printer;
        struct {
            const char* key;
            bool* flag;
        } flags[] = {{"printer_error", &ps.error},
                     {"printer_paper_empty", &ps.paper_empty},
                     {"printer_offline", &ps.offline},
                     {"printer_busy", &ps.busy}};
        for (auto& f : flags) {
            if (!number(f.key, 0, 0, 1, v)) return false;
            *f.flag = v != 0;
        }
        if (!number("printer_printed", 0, 0, 0xFFFFFFFFLL, v)) return false;
        ps.printed = static_cast<std::uint32_t>(v);
        ps.owner = cut(text(sec, "printer_owner", ""), 64, where + " printer_owner");

        // The generated ports are dropped because aserial may have changed, and each port is
        // rebuilt from default_port(p) plus its own keys.
        d.ports.clear();
        for (int p = 1; p <= d.aserial; ++p) {
            SerialPort sp = default_port(p);
            const std::string k = "port" + std::to_string(p) + "_";
            if (ini.has_key(sec, k + "mode")) {
                // A mode name is tried first, then a plain code: "Raw" gives 11, and "17" gives
                // 17.
                const std::string m = lower(ini.read_string(sec, k + "mode", ""));
                const auto* named = std::find_if(std::begin(MODE_NAMES), std::end(MODE_NAMES),
                                                 [&m](const ModeName& mn) { return m == mn.name; });
                if (named != std::end(MODE_NAMES)) {
                    sp.mode = static_cast<std::uint8_t>(named->code);
                } else if (parse_number(m, v) && v >= 0 && v <= 255) {
                    sp.mode = static_cast<std::uint8_t>(v);
                } else {
                    err = where + " " + k + "mode: a mode name or a code 0 to 255 is expected";
                    return false;
                }
            }
            struct {
                const char* key;
                std::uint32_t* field;
            } u32[] = {{"send", &sp.send},   {"recv", &sp.recv},       {"errors", &sp.errors},
                       {"lines", &sp.lines}, {"tx_rate", &sp.tx_rate}, {"rx_rate", &sp.rx_rate}};
            // Each field defaults to its default_port value, so a closed port keeps zero rates
            // unless the file sets them.
            for (auto& f : u32) {
                if (!number(k + f.key, *f.field, 0, 0xFFFFFFFFLL, v)) return false;
                *f.field = static_cast<std::uint32_t>(v);
            }
            sp.text = cut(text(sec, (k + "text").c_str(), sp.text), SIM_PORT_TEXT_MAX,
                          where + " " + k + "text");
            d.ports.push_back(sp);
        }
        // Faults from the file come first; sim_make_devices applies the command-line faults on top
        // of them.
        if (ini.has_key(sec, "faults")) {
            err = faults_apply(d.faults, ini.read_string(sec, "faults", ""));
            if (!err.empty()) {
                err = where + " faults: " + err;
                return false;
            }
        }
        out.push_back(std::move(d));
        ++index;
    }
    // A file that is empty or holds only [sim] yields no device and is refused.
    if (out.empty()) {
        err = "the device file has no device section";
        return false;
    }
    return true;
}

// out is cleared first, so it holds only the devices of this call whether the call fails or not.
bool sim_make_devices(const SimOptions& o, std::vector<DeviceSetup>& out, std::string& err) {
    out.clear();
    if (!o.devices_file.empty()) {
        std::string bytes;
        if (!file_read_all(o.devices_file, bytes)) {
            // A device or FIFO could be endless or block; a device file is small.
            err = "cannot read " + o.devices_file + ": " +
                  (errno == EINVAL ? std::string("not a regular file") : std::strerror(errno));
            return false;
        }
        if (!sim_parse_device_file(bytes, o, out, err)) {
            // Errors from the parser name a section or key; the file name is put in front of them.
            err = o.devices_file + ": " + err;
            return false;
        }
    } else {
        for (int i = 0; i < o.count; ++i) out.push_back(sim_generated_device(o, i));
    }
    // The limit also applies to devices read from a file, which --count cannot exceed.
    if (out.size() > static_cast<std::size_t>(SIM_MAX_DEVICES)) {
        err = std::to_string(out.size()) + " devices: at most " + std::to_string(SIM_MAX_DEVICES);
        return false;
    }
    std::set<std::uint32_t> ips;
    std::set<std::string> macs;
    for (const DeviceSetup& d : out) {
        if (!o.any_address && !ip_is_loopback(d.ip)) {
            err = ip_to_text(d.ip) + " is outside 127.0.0.0/8 (use --any-address inside a private "
                                     "network namespace)";
            return false;
        }
        if (d.ip == 0 || d.ip == 0xFFFFFFFF || d.ip == 0x7F000000 || d.ip == 0x7FFFFFFF) {
            err = ip_to_text(d.ip) + " cannot be a device address";
            return false;
        }
        if (!ips.insert(d.ip).second) {
            err = "two devices have the address " + ip_to_text(d.ip);
            return false;
        }
        // MACs are compared by their text form.
        if (!macs.insert(mac_to_text(d.mac)).second) {
            err = "two devices have the MAC " + mac_to_text(d.mac);
            return false;
        }
    }
    // Faults of the command line, in their order, on top of the file's.
    for (const auto& [ip, list] : o.faults) {
        // A fault for every device (ip 0) never fails, even with an empty device list.
        bool hit = ip == 0;
        for (DeviceSetup& d : out) {
            if (ip == 0 || d.ip == ip) {
                // The result of faults_apply is not checked here because parse_fault_option
                // already tried each list on a throwaway Faults.
                faults_apply(d.faults, list);
                hit = true;
            }
        }
        // An address that names no device fails the run instead of being ignored.
        if (!hit) {
            err = "--fault names " + ip_to_text(ip) + ", which is not a simulated device";
            return false;
        }
    }
    return true;
}
