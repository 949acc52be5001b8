// vantorctl serve: the file service devices connect to, in the foreground. The port and the
// three files default to the console's settings (vantorm.ini in its home directory), which are
// read, never written.

#include "commands.h"

#include "cliargs.h"

#include "app/fileserv.h"
#include "app/log.h"
#include "app/settings.h"
#include "syswin/home.h"
#include "syswin/inifile.h"
#include "syswin/sys.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// g_stop is set only by on_signal. serve polls it every 100 ms to leave its wait loop.
volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) {
    g_stop = 1;
}

// Sends every log line to stderr with a newline and flushes after each one, so events show up as
// they happen. The second argument is ignored.
class StderrLines : public LogView {
  public:
    void log_append(std::string_view line, std::uint32_t) override {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
        std::fflush(stderr);
    }
};

// The value -1 and an empty optional mean "use the console setting". A duration of 0 runs until a
// signal. allow_given tells "no --allow given" apart from a list that happens to hold no ranges.
struct ServeArgs {
    long port = -1; // -1: the setting
    std::optional<std::string> firmware, data, dir;
    long duration = 0;
    long max_upload = -1; // MiB; -1: the setting
    std::vector<std::pair<std::uint32_t, std::uint32_t>> allowed;
    bool allow_given = false;
};

// The addresses --allow names, as inclusive ranges. False with a reason for a text that is
// neither an address, a range nor a readable device list file.
bool add_allowed(const std::string& v, std::vector<std::pair<std::uint32_t, std::uint32_t>>& out,
                 std::string& why) {
    const std::size_t dash = v.find('-');
    // The .dat suffix is tested before the dash, so a file path ending in .dat counts as a list
    // file even if it contains a dash.
    if (v.size() > 4 && v.compare(v.size() - 4, 4, ".dat") == 0) {
        IniFile ini(IniFile::Sections::exact);
        if (!ini.load(v)) {
            why = v + ": " + std::strerror(errno);
            return false;
        }
        for (const std::string& section : ini.sections()) {
            for (const std::string& key : ini.keys(section)) {
                // Every key starting with "ip" in every section is read as an address. Values that
                // do not parse to a nonzero address are skipped, and each address becomes a
                // one-address range. A file with no usable key still succeeds and adds nothing.
                if (key.rfind("ip", 0) != 0) continue;
                const std::uint32_t ip = ip_from_text(ini.read_string(section, key, "").c_str());
                if (ip) out.emplace_back(ip, ip);
            }
        }
        return true;
    }
    const std::uint32_t lo = ip_from_text(v.substr(0, dash).c_str());
    const std::uint32_t hi =
        dash == std::string::npos ? lo : ip_from_text(v.substr(dash + 1).c_str());
    if (!lo || !hi || hi < lo) {
        why = "\"" + v + "\" is no address, range A-B or device list file (.dat)";
        return false;
    }
    out.emplace_back(lo, hi);
    return true;
}

int serve(const ServeArgs& a) {
    // The settings are loaded only to fill in defaults. Every value needed is copied out before
    // g_settings is deleted and set to null below.
    settings_load(home_file("vantorm.ini"));
    const int port = a.port >= 0 ? static_cast<int>(a.port) : g_settings->serverport;
    const FileServiceFields fields{a.firmware.value_or(g_settings->codefile),
                                   a.data.value_or(g_settings->datafile),
                                   a.dir.value_or(g_settings->datadir)};
    const long max_upload = a.max_upload >= 0 ? a.max_upload : g_settings->uploadmax;
    delete g_settings;
    g_settings = nullptr;
    const long duration = a.duration;

    StderrLines view;
    log_init(LOG_ERROR | LOG_WARNING | LOG_INFO | LOG_TIME, true);
    log_attach(&view);

    // Both handlers only set g_stop. The actual shutdown happens in the loop below.
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    FileService svc;
    svc.set_fields(fields);
    // MiB are turned into bytes by a shift of 20, for example 64 becomes 67,108,864. The value is
    // widened to 64 bits first, so the largest --max-upload, 1,048,576 MiB, gives 2^40 bytes.
    svc.set_upload_max(static_cast<std::uint64_t>(max_upload) << 20);
    if (a.allow_given) {
        // The ranges are copied into the filter, and an address passes if it lies inside any one
        // of them, ends included.
        svc.set_allowed([allowed = a.allowed](std::uint32_t ip) {
            for (const auto& [lo, hi] : allowed) {
                if (ip >= lo && ip <= hi) return true;
            }
            return false;
        });
    } else {
        std::fprintf(stderr, "vantorctl serve: serving any address (no --allow given)\n");
    }
    const FileService::StartResult started = svc.start(port);
    // If the service fails to start, logging is shut down and the command exits with status 1.
    if (!started.ok) {
        std::fprintf(stderr, "vantorctl serve: %s\n", started.error.c_str());
        log_shutdown();
        return 1;
    }
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::seconds(duration);
    // The loop wakes every 100 ms, so a signal or the end of the duration is noticed within about
    // that time. With duration 0, end is never looked at.
    while (!g_stop && (duration == 0 || clock::now() < end)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The service is stopped before logging shuts down, so anything it logs while stopping still
    // reaches stderr.
    svc.stop();
    log_shutdown();
    return 0;
}

} // namespace

cli::Run define_serve(CLI::App& cmd) {
    auto a = std::make_shared<ServeArgs>();
    cli::describe(cmd,
                  "[--port N] [--firmware FILE] [--data FILE] [--dir DIR]\n"
                  "                       [--duration SECONDS] [--allow ADDR|A-B|FILE.dat]...\n"
                  "                       [--max-upload MIB]",
                  "Serves devices' file requests until SIGINT or SIGTERM (or the duration ends):\n"
                  "  c  the firmware file        d  the data file\n"
                  "  x  DIR/<address>.bin        u  DIR/<address>.cfg\n"
                  "One line per event on stderr.");
    cliargs::add_int(cmd, "--port", a->port, 0, 65535,
                     "the port devices connect to (default: setting \"serverport\")");
    // The option callbacks write into the fields of *a by reference. They stay valid because the
    // returned Run holds a.
    auto text = [&cmd](const char* name, std::optional<std::string>& to, const char* type,
                       const char* help) {
        cmd.add_option_function<std::string>(
               name, [&to](const std::string& v) { to = v; }, help)
            ->type_name(type);
    };
    text("--firmware", a->firmware, "FILE", "sent for \"c\" (default: setting \"codefile\")");
    text("--data", a->data, "FILE", "sent for \"d\" (default: setting \"datafile\")");
    text("--dir", a->dir, "DIR", "where \"x\" and \"u\" are stored (default: setting \"datadir\")");
    cliargs::add_int(cmd, "--duration", a->duration, 0, 0x7fffffff,
                     "stop after so many seconds (default 0: only on a signal)")
        ->type_name("SECONDS");
    // TakeAll passes every repeated --allow to a single call. The first bad value throws a
    // ValidationError, and ranges already added from earlier values stay in the list.
    cmd.add_option_function<std::vector<std::string>>(
           "--allow",
           [a](const std::vector<std::string>& values) {
               for (const std::string& v : values) {
                   std::string why;
                   if (!add_allowed(v, a->allowed, why))
                       throw CLI::ValidationError("--allow: " + why);
               }
               a->allow_given = true;
           },
           "serve only this address, range A-B or the devices of a device list file; "
           "repeatable (default: any address)")
        ->type_name("ADDR|A-B|FILE.dat")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // The limit is 1 to 1,048,576 MiB.
    cliargs::add_int(cmd, "--max-upload", a->max_upload, 1, 1 << 20,
                     "the largest upload in MiB (default: setting \"uploadmax\", 64)")
        ->type_name("MIB");
    return [a] { return serve(*a); };
}
