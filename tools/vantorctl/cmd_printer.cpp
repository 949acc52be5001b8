// vantorctl printer port commands: state, reset, test lines.

#include "commands.h"
#include "devcli.h"

#include "app/settings.h"
#include "proc/printer.h"
#include "syswin/gbk.h"
#include "syswin/sys.h"

#include <cstdio>

using namespace devcli;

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
        // An absent signal counts as active, as the console shows it.
        const printer_state s = printer_read_state(t.pkt());
        const bool error = s.error, paper = s.paper_empty, offline = s.offline, busy = s.busy;
        const std::int32_t printed = s.printed;
        const std::string owner = gbk_to_utf8(s.owner);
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

int cmd_printer_reset(int argc, char** argv) {
    return simple_command(argc, argv, CMD_EXEC_PRINTER_RESET, Send::plain,
                          "restarts each device's printer");
}

int cmd_printer_test(int argc, char** argv) {
    Args a;
    long lines = 0;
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
    if (!make_targets(argv[0], {a.pos[0]}, targets)) return EXIT_USAGE;
    log_msg(LOG_INFO, "Printing %d lines", static_cast<int>(lines));
    send_all(targets, CMD_EXEC_PRINTER_TEST, Send::plain, on_reply, {static_cast<int>(lines)});
    print_outcomes(a, targets);
    return report_failures(targets);
}
