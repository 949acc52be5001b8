// vantorctl serve: the file service devices connect to, in the foreground. The port and the
// three files default to the console's settings (vantorm.ini in its home directory), which are
// read, never written.

#include "commands.h"

#include "cliargs.h"

#include "app/fileserv.h"
#include "app/log.h"
#include "app/settings.h"
#include "syswin/home.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) {
    g_stop = 1;
}

class StderrLines : public LogView {
  public:
    void log_append(std::string_view line, std::uint32_t) override {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
        std::fflush(stderr);
    }
};

struct ServeArgs {
    long port = -1; // -1: the setting
    std::optional<std::string> firmware, data, dir;
    long duration = 0;
};

int serve(const ServeArgs& a) {
    settings_load(home_file("vantorm.ini"));
    const int port = a.port >= 0 ? static_cast<int>(a.port) : g_settings->serverport;
    const FileServiceFields fields{a.firmware.value_or(g_settings->codefile),
                                   a.data.value_or(g_settings->datafile),
                                   a.dir.value_or(g_settings->datadir)};
    delete g_settings;
    g_settings = nullptr;
    const long duration = a.duration;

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

} // namespace

cli::Run define_serve(CLI::App& cmd) {
    auto a = std::make_shared<ServeArgs>();
    cli::describe(cmd,
                  "[--port N] [--firmware FILE] [--data FILE] [--dir DIR]\n"
                  "                       [--duration SECONDS]",
                  "Serves devices' file requests until SIGINT or SIGTERM (or the duration ends):\n"
                  "  c  the firmware file        d  the data file\n"
                  "  x  DIR/<address>.bin        u  DIR/<address>.cfg\n"
                  "One line per event on stderr.");
    cliargs::add_int(cmd, "--port", a->port, 0, 65535,
                     "the port devices connect to (default: setting \"serverport\")");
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
    return [a] { return serve(*a); };
}
