// vantorctl stats: streams a device's serial port reports until enough arrived or Ctrl-C, then
// tells the device to stop.

#include "commands.h"
#include "devcli.h"

#include "cliargs.h"

#include "app/strint.h"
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

// Bit n-1 of mask stands for port n. A count of 0 means no limit. interval is in seconds.
struct StatsArgs : cli::Common {
    std::string ip;
    std::uint32_t mask = 0; // the ports asked for; 0: all of the device's
    long interval = 1, count = 0;
};

// The context shared between stats() and on_stats. reports counts the reports printed, and ended
// is set when a final, non-progress result arrives.
struct StatsRun {
    const StatsArgs* args = nullptr;
    device* d = nullptr;
    int reports = 0;
    int wanted = 0; // 0: until interrupted
    bool ended = false;
    uresult result = UR_OK;
    std::string message;
};

void on_stats(uresult result, void* context, const packet* reply) {
    auto* run = static_cast<StatsRun*>(context);
    // UR_IN_PROGRESS marks an intermediate report. Any other result ends the run and records the
    // result, plus the reply's message when there is a reply.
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
    // Each report gets a fresh table holding one row per port that read correctly.
    Table table({"IP", "#", "MODE", "SEND", "RECV", "RERROR", "RTS", "CTS", "DTR", "DSR", "DCD",
                 "RING", "OTHER"});
    for (int port = 1; port <= SERSTAT_MAX_PORTS; ++port) {
        serstat_port r;
        const serstat_status st = serstat_read(reply, port, r);
        // An unsupported version is warned about once for each port that has it. That port is then
        // skipped, as is any port whose status is not SS_OK.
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
            print_json({{"ip", ip},
                        {"report", run->reports},
                        {"port", port},
                        {"mode", serstat_mode_name(r.mode)},
                        {"send", r.send},
                        {"recv", r.recv},
                        {"rerror", r.rerror},
                        {"rts", rts},
                        {"cts", cts},
                        {"dtr", dtr},
                        {"dsr", dsr},
                        {"dcd", dcd},
                        {"ring", ring},
                        {"other", text}});
        } else {
            table.add({ip, std::to_string(port), serstat_mode_name(r.mode), std::to_string(r.send),
                       std::to_string(r.recv), std::to_string(r.rerror), rts, cts, dtr, dsr, dcd,
                       ring, text});
        }
    }
    if (!run->args->json) {
        table.print();
        // The blank line separates one report's table from the next.
        std::printf("\n");
    }
    std::fflush(stdout);
}

int stats(const StatsArgs& a) {
    std::uint32_t mask = a.mask;
    Session s(a);
    if (!s.ok()) return EXIT_FAILED;
    std::vector<Target> targets;
    if (!make_targets(a.cmd, {a.ip}, targets)) return EXIT_USAGE;
    device* d = targets[0].d;
    if (mask == 0) {
        // All of its ports: ask how many it has.
        send_all(targets, CMD_QUERY_DEV, Send::plain, on_query);
        if (targets[0].result != UR_OK) return report_failures(targets);
        // aserial is clamped to the range 0 to 32. For example, 4 ports give 0xF. Exactly 32 ports
        // take the all-ones branch, because shifting 1u by 32 is not allowed.
        const int ports = std::clamp(dev_read_identity(targets[0].pkt()).aserial, 0, 32);
        mask = ports >= 32 ? 0xFFFFFFFFu : (1u << ports) - 1;
        // A device reporting zero ports ends up with an empty mask, so nothing is requested from
        // it.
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
    run.wanted = static_cast<int>(a.count);
    // The start request carries 1, the interval and the mask. The stop request below carries 0, 0,
    // 0.
    dev_send(d, CMD_STATISTIC_SERIAL, on_stats, &run,
             {1, static_cast<int>(a.interval), static_cast<unsigned>(mask)});
    // Waits in 10 ms steps until the device ends the run, an interrupt arrives, or count reports
    // have been printed.
    while (!run.ended && !g_interrupted && (run.wanted == 0 || run.reports < run.wanted)) {
        sys_wait_ms(10);
    }
    if (!run.ended) {
        // Enough reports, or interrupted: the stop request takes the channel over.
        StatsRun stop;
        stop.args = &a;
        stop.d = d;
        dev_send(d, CMD_STATISTIC_SERIAL, on_stats, &stop, {0, 0, 0});
        // The flag is cleared so that a second Ctrl-C can end the wait for the stop reply. In that
        // case stop.result keeps its default UR_OK.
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

} // namespace

Run define_stats(CLI::App& cmd) {
    auto a = std::make_shared<StatsArgs>();
    cli::describe(cmd, "IP [--ports 1,2,...] [--interval S] [--count N] [options]",
                  "  streams the serial port reports of the device every S seconds (default 1)\n"
                  "  for the given ports (default: all its ports), N reports or until Ctrl-C");
    cmd.add_option("IP", a->ip)->required();
    cliargs::add_checked(
        cmd, "--ports",
        [a](const std::string& list) {
            // mask is rebuilt from scratch, so when --ports is repeated, the last list given
            // replaces the earlier ones.
            a->mask = 0;
            // The loop runs up to and including list.size(), so an empty list or a trailing comma
            // passes an empty item to strict_int_in. For example, "1,3" sets bits 0 and 2, giving
            // 0x5.
            for (std::size_t at = 0; at <= list.size();) {
                const std::size_t comma = std::min(list.find(',', at), list.size());
                const StrictInt port = strict_int_in(list.substr(at, comma - at), 1, 32);
                if (!port.ok) return "--ports: " + port.error;
                a->mask |= 1u << (port.value - 1);
                at = comma + 1;
            }
            return std::string();
        },
        "the ports to report, 1 to 32 each (default: all the device's ports)")
        ->type_name("LIST");
    // --interval is given in seconds, from 1 to 65535, and is sent in the start request.
    cliargs::add_int(cmd, "--interval", a->interval, 1, 65535,
                     "seconds between reports (default 1)")
        ->type_name("S");
    // --count is from 1 to 1,000,000. When it is left out, count stays 0 and the stream runs until
    // an interrupt or until the device ends it.
    cliargs::add_int(cmd, "--count", a->count, 1, 1000000,
                     "stop after N reports (default: until Ctrl-C)");
    cli::add_common(cmd, *a);
    return [a] { return stats(*a); };
}
