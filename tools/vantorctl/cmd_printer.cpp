// vantorctl printer port commands: state, reset, test lines.

#include "commands.h"
#include "devcli.h"

#include "cliargs.h"

#include "app/settings.h"
#include "proc/printer.h"
#include "syswin/gbk.h"
#include "syswin/sys.h"

#include <cstdio>

using namespace devcli;

namespace {

int printer(const IpArgs& a) {
    std::unique_ptr<Session> session;
    std::vector<Target> targets;
    // A negative status means continue with the session and targets filled in. Any other value is
    // returned at once as the exit status.
    if (int status = begin_ip_command(a, session, targets); status >= 0) return status;
    send_all(targets, CMD_QUERY_PRINTER, Send::plain, on_reply);
    // These headers match, in order, the cells each row adds below.
    Table table({"IP", "ERROR", "PAPER_EMPTY", "OFFLINE", "BUSY", "PRINTED", "OWNER"});
    for (const Target& t : targets) {
        if (t.result != UR_OK) {
            if (a.json) print_outcome_json(t);
            continue;
        }
        // An absent signal counts as active, as the console shows it.
        const printer_state s = printer_read_state(t.pkt());
        // The state is copied into locals so the JSON object and the table row show the same
        // values.
        const bool error = s.error, paper = s.paper_empty, offline = s.offline, busy = s.busy;
        const std::int32_t printed = s.printed;
        // The owner text is converted from GBK to UTF-8 for both output forms.
        const std::string owner = gbk_to_utf8(s.owner);
        if (a.json) {
            print_json({{"ip", ip_to_text(t.d->dev.ip)},
                        {"error", error},
                        {"paper_empty", paper},
                        {"offline", offline},
                        {"busy", busy},
                        {"printed", printed},
                        {"owner", owner},
                        {"result", "ok"}});
        } else {
            auto yn = [](bool b) { return std::string(b ? "yes" : "no"); };
            table.add({ip_to_text(t.d->dev.ip), yn(error), yn(paper), yn(offline), yn(busy),
                       std::to_string(printed), owner});
        }
    }
    if (!a.json) table.print();
    return report_failures(targets);
}

struct TestArgs : cli::Common {
    std::string ip;
    long lines = 0;
};

int printer_test(const TestArgs& a) {
    Session s(a);
    if (!s.ok()) return EXIT_FAILED;
    std::vector<Target> targets;
    // The single IP becomes the only target. A failure to make it is a usage error.
    if (!make_targets(a.cmd, {a.ip}, targets)) return EXIT_USAGE;
    log_msg(LOG_INFO, "Printing %d lines", static_cast<int>(a.lines));
    // The line count is the one integer argument of the test request. add_int keeps it between 1
    // and 1,000,000, so the cast to int keeps its value.
    send_all(targets, CMD_EXEC_PRINTER_TEST, Send::plain, on_reply, {static_cast<int>(a.lines)});
    print_outcomes(a, targets);
    return report_failures(targets);
}

} // namespace

Run define_printer(CLI::App& cmd) {
    auto a = add_ip_args(cmd, "reads the state of each device's printer port");
    return [a] { return printer(*a); };
}

Run define_printer_reset(CLI::App& cmd) {
    return define_simple(cmd, CMD_EXEC_PRINTER_RESET, Send::plain,
                         "restarts each device's printer");
}

Run define_printer_test(CLI::App& cmd) {
    auto a = std::make_shared<TestArgs>();
    cli::describe(cmd, "IP LINES [options]", "  makes the device's printer print LINES test lines");
    cmd.add_option("IP", a->ip)->required();
    // LINES is required and must be between 1 and 1,000,000.
    cliargs::add_int(cmd, "LINES", a->lines, 1, 1000000)->required();
    cli::add_common(cmd, *a);
    return [a] { return printer_test(*a); };
}
