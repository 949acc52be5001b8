// vantorctl serve: the file service devices connect to, in the foreground. The port and the
// three files default to the console's settings (vantorm.ini in its home directory), which are
// read, never written.

#include "commands.h"

#include "app/fileserv.h"
#include "app/log.h"
#include "app/settings.h"
#include "app/strint.h"
#include "syswin/home.h"
#include "syswin/inifile.h"
#include "syswin/sys.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) {
    g_stop = 1;
}

void usage(FILE* out) {
    std::fprintf(
        out, "usage: vantorctl serve [--port N] [--firmware FILE] [--data FILE] [--dir DIR]\n"
             "                       [--duration SECONDS] [--allow ADDR|A-B|FILE.dat]...\n"
             "                       [--max-upload MIB]\n"
             "Serves devices' file requests until SIGINT or SIGTERM (or the duration ends):\n"
             "  c  the firmware file        d  the data file\n"
             "  x  DIR/<address>.bin        u  DIR/<address>.cfg\n"
             "Defaults: \"serverport\", \"codefile\", \"datafile\" and \"datadir\" of "
             "vantorm.ini.\n"
             "--allow serves only these addresses: one address, a range A-B, or the devices of\n"
             "a device list file (FILE.dat); repeatable. Without it every address is served.\n"
             "--max-upload: the largest upload in MiB (default: \"uploadmax\", 64).\n"
             "One line per event on stderr.\n");
}

class StderrLines : public LogView {
  public:
    void log_append(std::string_view line, std::uint32_t) override {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
        std::fflush(stderr);
    }
};

// The addresses --allow names, as inclusive ranges. False with a reason for a text that is
// neither an address, a range nor a readable device list file.
bool add_allowed(const std::string& v, std::vector<std::pair<std::uint32_t, std::uint32_t>>& out,
                 std::string& why) {
    const std::size_t dash = v.find('-');
    if (v.size() > 4 && v.compare(v.size() - 4, 4, ".dat") == 0) {
        IniFile ini(IniFile::Sections::exact);
        if (!ini.load(v)) {
            why = v + ": " + std::strerror(errno);
            return false;
        }
        for (const std::string& section : ini.sections()) {
            for (const std::string& key : ini.keys(section)) {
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

} // namespace

int cmd_serve(int argc, char** argv) {
    settings_load(home_file("vantorm.ini"));
    int port = g_settings->serverport;
    FileServiceFields fields{g_settings->codefile, g_settings->datafile, g_settings->datadir};
    int max_upload = g_settings->uploadmax;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> allowed;
    bool allow_given = false;
    delete g_settings;
    g_settings = nullptr;
    int duration = 0;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        auto number = [&](std::int64_t lo, std::int64_t hi, int& out) {
            const char* v = value();
            StrictInt n = v ? strict_int_in(v, lo, hi) : StrictInt{};
            if (!n.ok) {
                std::fprintf(stderr, "vantorctl serve: %s: %s\n", a.c_str(),
                             v ? n.error.c_str() : "missing value");
                return false;
            }
            out = n.value;
            return true;
        };
        if (a == "--port") {
            if (!number(0, 65535, port)) return 2;
        } else if (a == "--duration") {
            if (!number(0, 0x7fffffff, duration)) return 2;
        } else if (a == "--max-upload") {
            if (!number(1, 1 << 20, max_upload)) return 2;
        } else if (a == "--allow") {
            const char* v = value();
            std::string why = "missing value";
            if (!v || !add_allowed(v, allowed, why)) {
                std::fprintf(stderr, "vantorctl serve: --allow: %s\n", why.c_str());
                return 2;
            }
            allow_given = true;
        } else if (a == "--firmware" || a == "--data" || a == "--dir") {
            const char* v = value();
            if (!v) {
                std::fprintf(stderr, "vantorctl serve: %s: missing value\n", a.c_str());
                return 2;
            }
            (a == "--firmware" ? fields.firmware : a == "--data" ? fields.data : fields.dir) = v;
        } else {
            usage(stderr);
            return 2;
        }
    }

    StderrLines view;
    log_init(LOG_ERROR | LOG_WARNING | LOG_INFO | LOG_TIME, true);
    log_attach(&view);

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    FileService svc;
    svc.set_fields(fields);
    svc.set_upload_max(static_cast<std::uint64_t>(max_upload) << 20);
    if (allow_given) {
        svc.set_allowed([allowed](std::uint32_t ip) {
            for (const auto& [lo, hi] : allowed) {
                if (ip >= lo && ip <= hi) return true;
            }
            return false;
        });
    } else {
        std::fprintf(stderr, "vantorctl serve: serving any address (no --allow given)\n");
    }
    const FileService::StartResult started = svc.start(port);
    if (!started.ok) {
        std::fprintf(stderr, "vantorctl serve: %s\n", started.error.c_str());
        log_shutdown();
        return 1;
    }
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::seconds(duration);
    while (!g_stop && (duration == 0 || clock::now() < end)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    svc.stop();
    log_shutdown();
    return 0;
}
