// vantorctl stats: streams a device's serial port reports until enough arrived or Ctrl-C, then
// tells the device to stop.

#include "commands.h"
#include "devcli.h"

#include "proc/dev.h"
#include "proc/serstat.h"
#include "syswin/gbk.h"
#include "syswin/sys.h"
#include "syswin/timer.h"

#include <algorithm>
#include <csignal>
#include <cstdio>

using namespace devcli;

namespace {

struct StatsRun {
    const Args* args = nullptr;
    device* d = nullptr;
    int reports = 0;
    int wanted = 0; // 0: until interrupted
    bool ended = false;
    uresult result = UR_OK;
    std::string message;
};

void on_stats(uresult result, void* context, const packet* reply) {
    auto* run = static_cast<StatsRun*>(context);
    if (result != UR_IN_PROGRESS) {
        run->ended = true;
        run->result = result;
        if (reply) run->message = gbk_to_utf8(pkt_get_text(reply, PKT_TAG_MESSAGE));
        return;
    }
    // A wait reply without port data is no report.
    // Reports that arrive together with the last one wanted are not printed.
    if (!serstat_has_data(reply) || (run->wanted > 0 && run->reports >= run->wanted)) return;
    ++run->reports;
    const std::string ip = ip_to_text(run->d->dev.ip);
    Table table({"IP", "#", "MODE", "SEND", "RECV", "RERROR", "RTS", "CTS", "DTR", "DSR", "DCD",
                 "RING", "OTHER"});
    for (int port = 1; port <= SERSTAT_MAX_PORTS; ++port) {
        serstat_port r;
        const serstat_status st = serstat_read(reply, port, r);
        if (st == SS_VERSION) log_msg(LOG_WARNING, "Unsupported report version");
        if (st != SS_OK) continue;
        const std::string text = gbk_to_utf8(r.text);
        const char* rts = serstat_line_word(r.lines, SIG_RTS);
        const char* cts = serstat_line_word(r.lines, SIG_CTS);
        const char* dtr = serstat_line_word(r.lines, SIG_DTR);
        const char* dsr = serstat_line_word(r.lines, SIG_DSR);
        const char* dcd = serstat_line_word(r.lines, SIG_DCD);
        const char* ring = serstat_line_word(r.lines, SIG_RING);
        if (run->args->json) {
            JsonWriter j(true);
            j.begin_object();
            json_field(j, "ip", ip);
            json_field(j, "report", static_cast<long long>(run->reports));
            json_field(j, "port", static_cast<long long>(port));
            json_field(j, "mode", std::string(serstat_mode_name(r.mode)));
            json_field(j, "send", static_cast<long long>(r.send));
            json_field(j, "recv", static_cast<long long>(r.recv));
            json_field(j, "rerror", static_cast<long long>(r.rerror));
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
            table.add({ip, std::to_string(port), serstat_mode_name(r.mode), std::to_string(r.send),
                       std::to_string(r.recv), std::to_string(r.rerror), rts, cts, dtr, dsr, dcd,
                       ring, text});
        }
    }
    if (!run->args->json) {
        table.print();
        std::printf("\n");
    }
    std::fflush(stdout);
}

} // namespace

int cmd_stats(int argc, char** argv) {
    Args a;
    long interval = 1, count = 0;
    std::uint32_t mask = 0;
    bool ok = parse_args(argc, argv, {"--ports", "--interval", "--count"}, a) && a.pos.size() == 1;
    if (ok && a.value("--interval")) ok = parse_int(*a.value("--interval"), 1, 65535, interval);
    if (ok && a.value("--count")) ok = parse_int(*a.value("--count"), 1, 1000000, count);
    if (ok && a.value("--ports")) {
        std::string list = *a.value("--ports");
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
    if (mask == 0) {
        // All of its ports: ask how many it has.
        send_all(targets, CMD_QUERY_DEV, Send::plain, on_query);
        if (targets[0].result != UR_OK) return report_failures(targets);
        const int ports = std::clamp(dev_read_identity(targets[0].pkt()).aserial, 0, 32);
        mask = ports >= 32 ? 0xFFFFFFFFu : (1u << ports) - 1;
        if (mask == 0) {
            std::fprintf(stderr, "%s: the device has no serial port\n",
                         ip_to_text(d->dev.ip).c_str());
            return EXIT_FAILED;
        }
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    StatsRun run;
    run.args = &a;
    run.d = d;
    run.wanted = static_cast<int>(count);
    dev_send(d, CMD_STATISTIC_SERIAL, on_stats, &run,
             {1, static_cast<int>(interval), static_cast<unsigned>(mask)});
    while (!run.ended && !g_interrupted && (run.wanted == 0 || run.reports < run.wanted)) {
        sys_wait_ms(10);
    }
    if (!run.ended) {
        // Enough reports, or interrupted: the stop request takes the channel over.
        StatsRun stop;
        stop.args = &a;
        stop.d = d;
        dev_send(d, CMD_STATISTIC_SERIAL, on_stats, &stop, {0, 0, 0});
        g_interrupted = 0;
        while (!stop.ended && !g_interrupted) sys_wait_ms(10);
        if (stop.result != UR_OK) {
            std::fprintf(stderr, "%s: stop: %s%s%s\n", ip_to_text(d->dev.ip).c_str(),
                         result_name(stop.result), stop.message.empty() ? "" : " ",
                         printable(stop.message).c_str());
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
