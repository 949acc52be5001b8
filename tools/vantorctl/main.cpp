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
};

void usage(FILE* out) {
    std::fprintf(out, "usage: vantorctl COMMAND [ARGS...]\n\ncommands:\n");
    for (const Command& c : commands) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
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
