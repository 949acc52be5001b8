// vantorctl: dispatches to one subcommand per first argument.

#include "commands.h"

#include "cliargs.h"

#include <cstdio>
#include <cstring>

namespace {

// Each subcommand has the name typed on the command line, the line usage prints, and a function
// that adds the command's options to its CLI::App and returns what to run once parsing succeeds.
struct Command {
    const char* name;
    const char* summary;
    cli::Run (*define)(CLI::App& cmd);
};

// One row per subcommand; add new ones here.
const Command commands[] = {
    {"cfg", "device configuration files (normalize, dump, diff)", define_cfg},
    {"search", "find the devices on the local segment (one broadcast query)", define_search},
    {"scan", "query every address of a range", define_scan},
    {"query", "read devices' identities", define_query},
    {"flash", "make devices blink their run lamp", define_flash},
    {"settime", "set devices' clocks to this computer's time", define_settime},
    {"reboot", "reboot devices", define_reboot},
    {"reset", "factory reset of the device with a MAC", define_reset},
    {"printer", "printer port state", define_printer},
    {"printer-reset", "restart a device's printer", define_printer_reset},
    {"printer-test", "print test lines", define_printer_test},
    {"stats", "stream serial port statistics", define_stats},
    {"get-config", "read a device's configuration into a file", define_get_config},
    {"put-config", "write a configuration file to a device", define_put_config},
    {"put-firmware", "write a firmware image to a device", define_put_firmware},
    {"get-log", "read a device's log into a file", define_get_log},
    {"backup", "read many devices' configurations into a directory", define_backup},
    {"serve", "serve devices' file requests (firmware, data, backups)", define_serve},
};

void usage(FILE* out) {
    std::fprintf(out, "usage: vantorctl COMMAND [ARGS...]\n\ncommands:\n");
    // %-14s pads each name to 14 columns, so the summaries line up.
    for (const Command& c : commands) std::fprintf(out, "  %-14s %s\n", c.name, c.summary);
    std::fprintf(out, "\nvantorctl COMMAND --help shows the command's usage; vantorctl --version "
                      "the version.\n");
}

bool is_help(const char* arg) {
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage(stderr);
        return cli::EXIT_USAGE;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("vantorctl %s\n", VANTOR_VERSION);
        return cli::EXIT_OK;
    }
    // "help COMMAND" is "COMMAND --help".
    const bool help = std::strcmp(argv[1], "help") == 0 || is_help(argv[1]);
    // With "help", "--help" or "-h" first, the command name is the second argument. Without one,
    // general usage goes to stdout with success, whereas running with no arguments at all is a
    // usage error.
    const char* name = help ? (argc > 2 ? argv[2] : nullptr) : argv[1];
    if (!name) {
        usage(stdout);
        return cli::EXIT_OK;
    }
    const Command* command = nullptr;
    // The match is exact and case-sensitive; the loop does not stop early, so the last row with
    // the name wins.
    for (const Command& c : commands) {
        if (std::strcmp(name, c.name) == 0) command = &c;
    }
    if (!command) {
        std::fprintf(stderr, "vantorctl: unknown command '%s'\n\n", name);
        usage(stderr);
        return cli::EXIT_USAGE;
    }
    // Only the chosen command is registered as a subcommand, so only its options are known when
    // parsing. define must run before the help check, because the help text lists the options
    // define adds.
    CLI::App app("", "vantorctl");
    cliargs::configure(app);
    app.option_defaults()->group("options");
    app.require_subcommand(1);
    CLI::App& cmd = *app.add_subcommand(command->name);
    const cli::Run run = command->define(cmd);
    // The command's help wins over anything else on the line.
    if (help || cliargs::asks_for_help(argc - 1, argv + 1)) {
        std::fputs(cli::help_text(cmd).c_str(), stdout);
        return cli::EXIT_OK;
    }
    // parse returns an empty string on success; otherwise the reason is printed with the command's
    // help, followed by a usage exit.
    if (const std::string why = cliargs::parse(app, argc, argv); !why.empty()) {
        std::fprintf(stderr, "vantorctl %s: %s\n%s", command->name, why.c_str(),
                     cli::help_text(cmd).c_str());
        return cli::EXIT_USAGE;
    }
    // The command's own result becomes the exit status.
    return run();
}
