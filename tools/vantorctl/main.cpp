// vantorctl: dispatches to one subcommand per first argument.

#include "commands.h"

#include <cstdio>
#include <cstring>

namespace {

struct Command {
    const char* name;
    const char* summary;
    int (*run)(int argc, char** argv);
};

// One row per subcommand; add new ones here.
const Command commands[] = {
    {"cfg", "device configuration files (normalize, dump, diff)", cmd_cfg},
    {"search", "find the devices on the local segment (one broadcast query)", cmd_dev_search},
    {"scan", "query every address of a range", cmd_dev_scan},
    {"query", "read devices' identities", cmd_dev_query},
    {"flash", "make devices blink their run lamp", cmd_dev_flash},
    {"settime", "set devices' clocks to this computer's time", cmd_dev_settime},
    {"reboot", "reboot devices", cmd_dev_reboot},
    {"reset", "factory reset of the device with a MAC", cmd_dev_reset},
    {"printer", "printer port state", cmd_dev_printer},
    {"printer-reset", "restart a device's printer", cmd_dev_printer_reset},
    {"printer-test", "print test lines", cmd_dev_printer_test},
    {"stats", "stream serial port statistics", cmd_dev_stats},
};

void usage(FILE* out) {
    std::fprintf(out, "usage: vantorctl COMMAND [ARGS...]\n\ncommands:\n");
    for (const Command& c : commands) std::fprintf(out, "  %-14s %s\n", c.name, c.summary);
    std::fprintf(out, "\nvantorctl COMMAND without arguments shows the command's usage.\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0 ||
        std::strcmp(argv[1], "-h") == 0) {
        usage(stdout);
        return 0;
    }
    for (const Command& c : commands) {
        if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 1, argv + 1);
    }
    std::fprintf(stderr, "vantorctl: unknown command '%s'\n\n", argv[1]);
    usage(stderr);
    return 2;
}
