// vantorctl: dispatches to one subcommand per first argument.

#include "commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

struct Command {
    const char* name;
    const char* summary;
    int (*run)(int argc, char** argv);
};

// One row per subcommand; add new ones here.
const Command commands[] = {
    {"cfg", "device configuration files (normalize, dump, diff)", cmd_cfg},
    {"search", "find the devices on the local segment (one broadcast query)", cmd_search},
    {"scan", "query every address of a range", cmd_scan},
    {"query", "read devices' identities", cmd_query},
    {"flash", "make devices blink their run lamp", cmd_flash},
    {"settime", "set devices' clocks to this computer's time", cmd_settime},
    {"reboot", "reboot devices", cmd_reboot},
    {"reset", "factory reset of the device with a MAC", cmd_reset},
    {"printer", "printer port state", cmd_printer},
    {"printer-reset", "restart a device's printer", cmd_printer_reset},
    {"printer-test", "print test lines", cmd_printer_test},
    {"stats", "stream serial port statistics", cmd_stats},
    {"get-config", "read a device's configuration into a file", cmd_get_config},
    {"put-config", "write a configuration file to a device", cmd_put_config},
    {"put-firmware", "write a firmware image to a device", cmd_put_firmware},
    {"get-log", "read a device's log into a file", cmd_get_log},
    {"backup", "read many devices' configurations into a directory", cmd_backup},
    {"serve", "serve devices' file requests (firmware, data, backups)", cmd_serve},
    {"exporter", "serve devices' serial statistics as Prometheus metrics", cmd_exporter},
    {"history", "versions of a device's configuration in a backup history", cmd_history},
};

void usage(FILE* out) {
    std::fprintf(out, "usage: vantorctl COMMAND [ARGS...]\n\ncommands:\n");
    for (const Command& c : commands) std::fprintf(out, "  %-14s %s\n", c.name, c.summary);
    std::fprintf(out, "\nvantorctl COMMAND --help shows the command's usage; vantorctl --version "
                      "the version.\n");
}

bool is_help(const char* arg) {
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

// `vantorctl COMMAND --help`: the command's usage on stdout, status 0. Each command prints its
// usage on stderr when its arguments do not fit, which "--help" never does.
int command_help(const Command& c) {
    std::fflush(stderr);
    dup2(STDOUT_FILENO, STDERR_FILENO);
    char help[] = "--help";
    char* argv[] = {const_cast<char*>(c.name), help, nullptr};
    const int status = c.run(2, argv);
    return status == 2 ? 0 : status;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("vantorctl %s\n", VANTOR_VERSION);
        return 0;
    }
    // "help COMMAND" is "COMMAND --help".
    const bool help = std::strcmp(argv[1], "help") == 0 || is_help(argv[1]);
    const char* name = help ? (argc > 2 ? argv[2] : nullptr) : argv[1];
    if (!name) {
        usage(stdout);
        return 0;
    }
    for (const Command& c : commands) {
        if (std::strcmp(name, c.name) != 0) continue;
        if (help || std::any_of(argv + 2, argv + argc, is_help)) return command_help(c);
        return c.run(argc - 1, argv + 1);
    }
    std::fprintf(stderr, "vantorctl: unknown command '%s'\n\n", name);
    usage(stderr);
    return 2;
}
