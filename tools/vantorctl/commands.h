#pragma once
// Subcommands of vantorctl. Each gets argv[0] = its own name and returns the exit status.

// Device configuration files: normalize, dump, diff.
int cmd_cfg(int argc, char** argv);

// Device commands over the management protocol (cmd_dev.cpp).
int cmd_dev_search(int argc, char** argv);
int cmd_dev_scan(int argc, char** argv);
int cmd_dev_query(int argc, char** argv);
int cmd_dev_flash(int argc, char** argv);
int cmd_dev_settime(int argc, char** argv);
int cmd_dev_reboot(int argc, char** argv);
int cmd_dev_reset(int argc, char** argv);
int cmd_dev_printer(int argc, char** argv);
int cmd_dev_printer_reset(int argc, char** argv);
int cmd_dev_printer_test(int argc, char** argv);
int cmd_dev_stats(int argc, char** argv);

// The file service devices connect to, in the foreground (cmd_serve.cpp).
int cmd_serve(int argc, char** argv);
