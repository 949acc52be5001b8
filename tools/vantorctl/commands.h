#pragma once
// Subcommands of vantorctl. Each gets argv[0] = its own name and returns the exit status.

// Device configuration files: normalize, dump, diff.
int cmd_cfg(int argc, char** argv);
