#pragma once
// Subcommands of vantorctl. Each gets argv[0] = its own name and returns the exit status.

// Device configuration files: normalize, dump, diff.
int cmd_cfg(int argc, char** argv);

// Discovery and identity (cmd_find.cpp).
int cmd_search(int argc, char** argv);
int cmd_scan(int argc, char** argv);
int cmd_query(int argc, char** argv);
int cmd_reset(int argc, char** argv);
// Maintenance (cmd_maint.cpp).
int cmd_flash(int argc, char** argv);
int cmd_settime(int argc, char** argv);
int cmd_reboot(int argc, char** argv);
// The printer port (cmd_printer.cpp).
int cmd_printer(int argc, char** argv);
int cmd_printer_reset(int argc, char** argv);
int cmd_printer_test(int argc, char** argv);
// Serial port statistics (cmd_stats.cpp).
int cmd_stats(int argc, char** argv);
// File transfers (cmd_transfer.cpp).
int cmd_get_config(int argc, char** argv);
int cmd_put_config(int argc, char** argv);
int cmd_put_firmware(int argc, char** argv);
int cmd_get_log(int argc, char** argv);
int cmd_backup(int argc, char** argv);

// The file service devices connect to, in the foreground (cmd_serve.cpp).
int cmd_serve(int argc, char** argv);
