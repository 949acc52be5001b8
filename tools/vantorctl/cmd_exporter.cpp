// vantorctl exporter: keeps a serial statistics stream and a periodic identity query going to
// every device and serves the latest values as Prometheus metrics over HTTP. The devices are
// served on this (the event loop's) thread; HTTP requests on the server library's threads,
// which only render what the store holds.

#include "commands.h"
#include "devcli.h"

#include "cliargs.h"

#include "app/metrics.h"
#include "proc/dev.h"
#include "syswin/inifile.h"
#include "syswin/sys.h"
#include "syswin/timer.h"

#include <civetweb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace devcli;

namespace {

constexpr int MAX_EXPORTED = 65536;
constexpr std::int64_t QUERY_EVERY_MS = 60000;
constexpr std::int64_t BACKOFF_FIRST_MS = 2000;
constexpr std::int64_t BACKOFF_MAX_MS = 60000;
constexpr int SENDS_PER_TICK = 200; // requests started per 50 ms tick: a burst stays bounded
constexpr int STOP_WAIT_MS = 3000;  // silent devices are not waited for longer

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One exported device and the state of its two requests.
struct Watched {
    device* d = nullptr;
    int index = 0; // in the store
    MetricStore* store = nullptr;
    std::uint32_t mask = 0;      // its serial ports, from the identity; 0: none known yet
    bool streaming = false;      // a start request is outstanding
    bool querying = false;       // a query is outstanding
    std::int64_t stream_due = 0; // when to (re)start the stream
    std::int64_t backoff = BACKOFF_FIRST_MS;
    std::int64_t query_due = 0;
    bool stopped = false; // the stop request at the end was answered or failed
    int interval = 5;
};

void on_report(uresult result, void* context, const packet* reply) {
    auto* w = static_cast<Watched*>(context);
    if (result == UR_IN_PROGRESS) {
        if (reply && serstat_has_data(reply)) {
            w->store->report(w->index, reply, now_s());
            w->backoff = BACKOFF_FIRST_MS;
        }
        return;
    }
    // The stream ended (the device's final reply, a time-out, a refusal): again after a pause
    // that grows while it keeps failing.
    w->streaming = false;
    w->stream_due = now_ms() + w->backoff;
    w->backoff = std::min(w->backoff * 2, BACKOFF_MAX_MS);
}

void on_identity(uresult result, void* context, const packet* reply) {
    auto* w = static_cast<Watched*>(context);
    w->querying = false;
    if (result != UR_OK || !reply) return;
    const dinfo info = dev_read_identity(reply);
    w->store->identity(w->index, info, now_s());
    const int ports = std::clamp(info.aserial, 0, 32);
    w->mask = ports >= 32 ? 0xFFFFFFFFu : (1u << ports) - 1;
}

void on_stop(uresult, void* context, const packet*) {
    static_cast<Watched*>(context)->stopped = true;
}

// ---- HTTP ----

int send_text(mg_connection* conn, const char* type, const std::string& body) {
    const mg_request_info* ri = mg_get_request_info(conn);
    const bool head = ri && ri->request_method && std::strcmp(ri->request_method, "HEAD") == 0;
    if (ri && ri->request_method && !head && std::strcmp(ri->request_method, "GET") != 0) {
        mg_send_http_error(conn, 405, "%s", "GET or HEAD only\n");
        return 405;
    }
    mg_send_http_ok(conn, type, static_cast<long long>(body.size()));
    if (!head) mg_write(conn, body.data(), body.size());
    return 200;
}

int serve_metrics(mg_connection* conn, void* cbdata) {
    const auto* store = static_cast<const MetricStore*>(cbdata);
    // What is held now: the devices' thread is never waited for beyond the copy.
    const std::string body = metrics_render(store->snapshot(), now_s());
    return send_text(conn, "text/plain; version=0.0.4; charset=utf-8", body);
}

int serve_index(mg_connection* conn, void*) {
    static const std::string page =
        "<html><head><title>vantorctl exporter</title></head><body>"
        "<h1>vantorctl exporter</h1><p>Serial port statistics of Vantor devices: "
        "<a href=\"/metrics\">/metrics</a></p></body></html>\n";
    return send_text(conn, "text/html; charset=utf-8", page);
}

// The addresses of every device of every group of a device list file; false when the file
// cannot be read.
bool read_device_list(const std::string& path, std::vector<std::uint32_t>& out) {
    IniFile ini;
    if (!ini.load(path)) return false;
    device scratch;
    for (const std::string& section : ini.sections()) {
        const int total = ini.read_int(section, "total", 0);
        const int keys = static_cast<int>(ini.keys(section).size());
        for (int i = 0; i < std::min(total, keys); ++i) {
            if (dev_load(&scratch, ini, section, i) == 0) out.push_back(scratch.dev.ip);
        }
    }
    return true;
}

// What the exporter command was given.
struct ExporterOptions : cli::Common {
    std::string listen = "127.0.0.1:9650";
    long interval = 5; // report interval, seconds
    std::string devices_file;
    std::vector<std::string> texts; // the addresses on the command line
    std::vector<std::uint32_t> ips; // ... read
    long local_port = UDP_LOCAL_PORT;
};

int exporter_run(const ExporterOptions& o) {
    std::vector<std::uint32_t> ips;
    if (!o.devices_file.empty() && !read_device_list(o.devices_file, ips)) {
        std::fprintf(stderr, "vantorctl exporter: cannot read the device list %s\n",
                     o.devices_file.c_str());
        return EXIT_FAILED;
    }
    ips.insert(ips.end(), o.ips.begin(), o.ips.end());
    {
        // Each address once, in the order given.
        std::set<std::uint32_t> seen;
        std::vector<std::uint32_t> once;
        for (std::uint32_t ip : ips) {
            if (seen.insert(ip).second) once.push_back(ip);
        }
        ips.swap(once);
    }
    if (ips.empty()) {
        std::fprintf(stderr, "vantorctl exporter: no device to watch\n");
        return EXIT_USAGE;
    }
    if (ips.size() > MAX_EXPORTED) {
        std::fprintf(stderr, "vantorctl exporter: %zu devices, at most %d\n", ips.size(),
                     MAX_EXPORTED);
        return EXIT_USAGE;
    }
    udp_set_local_port(static_cast<int>(o.local_port));
    Session session(o);
    if (!session.ok()) return EXIT_FAILED;

    const int interval = static_cast<int>(o.interval);
    MetricStore store(interval);
    std::vector<Watched> watched(ips.size());
    const std::int64_t start = now_ms();
    for (std::size_t i = 0; i < ips.size(); ++i) {
        Watched& w = watched[i];
        w.d = dev_create_temporary();
        w.d->dev.ip = ips[i];
        w.index = store.add(ips[i]);
        w.store = &store;
        w.interval = interval;
        w.query_due = start;
    }

    // Before anything is announced: a signal from then on is a graceful stop.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    mg_init_library(0);
    const std::string threads = "4";
    const char* options[] = {"listening_ports",    o.listen.c_str(), "num_threads", threads.c_str(),
                             "request_timeout_ms", "10000",          nullptr};
    mg_callbacks callbacks{};
    mg_context* http = mg_start(&callbacks, nullptr, options);
    if (!http) {
        std::fprintf(stderr, "vantorctl exporter: cannot listen on %s\n", o.listen.c_str());
        for (Watched& w : watched) dev_destroy(w.d, true);
        mg_exit_library();
        return EXIT_FAILED;
    }
    mg_set_request_handler(http, "/metrics$", serve_metrics, &store);
    mg_set_request_handler(http, "/$", serve_index, nullptr);
    std::fprintf(stderr,
                 "vantorctl exporter: %zu devices, interval %d s, serving http://%s/metrics\n",
                 ips.size(), interval, o.listen.c_str());

    bool buffer_set = false;
    std::size_t next = 0; // where the round of due checks goes on
    while (!g_interrupted) {
        // Bounded sends per tick, fairly over the devices.
        const std::int64_t now = now_ms();
        int sends = 0;
        for (std::size_t k = 0; k < watched.size() && sends < SENDS_PER_TICK; ++k) {
            Watched& w = watched[next];
            next = (next + 1) % watched.size();
            if (!w.querying && now >= w.query_due) {
                w.querying = true;
                w.query_due = now + QUERY_EVERY_MS;
                dev_send(w.d, CMD_QUERY_DEV, on_identity, &w);
                ++sends;
            }
            if (!w.streaming && w.mask != 0 && now >= w.stream_due) {
                w.streaming = true;
                dev_send(w.d, CMD_STATISTIC_SERIAL, on_report, &w,
                         {1, interval, static_cast<unsigned>(w.mask)});
                ++sends;
            }
        }
        if (!buffer_set && udp_socket() != -1) {
            // Reports of thousands of devices arrive in bursts.
            sock_set_receive_buffer(udp_socket(), 8 << 20);
            buffer_set = true;
        }
        sys_wait_ms(50);
    }

    // Every device that may be reporting is told to stop; the answers are waited for a while.
    std::fprintf(stderr, "vantorctl exporter: stopping\n");
    g_interrupted = 0;
    std::vector<Watched*> stopping;
    for (Watched& w : watched) {
        if (w.streaming) stopping.push_back(&w);
    }
    const std::int64_t until = now_ms() + STOP_WAIT_MS;
    std::size_t sent = 0;
    while (now_ms() < until && !g_interrupted) {
        for (int k = 0; k < SENDS_PER_TICK && sent < stopping.size(); ++k, ++sent) {
            dev_send(stopping[sent]->d, CMD_STATISTIC_SERIAL, on_stop, stopping[sent], {0, 0, 0});
        }
        const bool all =
            sent == stopping.size() && std::all_of(stopping.begin(), stopping.end(),
                                                   [](const Watched* w) { return w->stopped; });
        if (all) break;
        sys_wait_ms(20);
    }
    mg_stop(http);
    mg_exit_library();
    for (Watched& w : watched) dev_destroy(w.d, true);
    const auto answered = std::count_if(stopping.begin(), stopping.end(),
                                        [](const Watched* w) { return w->stopped; });
    std::fprintf(stderr, "vantorctl exporter: stopped (%zd of %zu streams told to stop)\n",
                 static_cast<std::ptrdiff_t>(answered), stopping.size());
    return EXIT_OK;
}

} // namespace

Run define_exporter(CLI::App& cmd) {
    auto o = std::make_shared<ExporterOptions>();
    cli::describe(cmd,
                  "[--listen ADDR:PORT] [--interval S] [--devices FILE.dat]\n"
                  "                          [--local-port N] [IP...] [options]",
                  "  keeps a serial statistics stream (every S seconds) and an identity query\n"
                  "  (every minute) going to each device, at most " +
                      std::to_string(MAX_EXPORTED) +
                      " devices, and serves the latest\n"
                      "  values as Prometheus metrics at http://ADDR:PORT/metrics. Runs until "
                      "SIGINT or\n"
                      "  SIGTERM, then tells the devices to stop reporting.");
    cmd.add_option("IP", o->texts);
    const char* group = "exporter options";
    cmd.add_option("--listen", o->listen, "the HTTP address (default 127.0.0.1:9650)")
        ->type_name("ADDR:PORT")
        ->group(group);
    cliargs::add_int(cmd, "--interval", o->interval, 1, 3600,
                     "seconds between a device's reports (default 5)")
        ->type_name("S")
        ->group(group);
    cmd.add_option("--devices", o->devices_file,
                   "watch every device of every group of a console device list file")
        ->type_name("FILE.dat")
        ->group(group);
    cliargs::add_int(cmd, "--local-port", o->local_port, 0, 65535,
                     "the local UDP port (default 1324, the console's: the console cannot\n"
                     "run on this machine meanwhile; 0: any free port)")
        ->group(group);
    cli::add_common(cmd, *o);
    cmd.footer("Exit status: 0 after SIGINT or SIGTERM, 1 when the management port or the HTTP\n"
               "address cannot be opened or the device list not read, 2 for usage errors.");
    // The devices: addresses on the line, a device list, or both.
    cmd.callback([o] {
        for (const std::string& text : o->texts) {
            const std::uint32_t ip = cli_ip("exporter", text);
            if (ip == 0) throw CLI::ValidationError("IP: \"" + text + "\" is not an IPv4 address");
            o->ips.push_back(ip);
        }
        if (o->ips.empty() && o->devices_file.empty()) {
            throw CLI::ValidationError("no device: give addresses or --devices");
        }
    });
    return [o] { return exporter_run(*o); };
}
