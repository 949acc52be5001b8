#pragma once
// Subcommands of vantorctl. Each defines its command line on the CLI11 subcommand it is given
// and returns what runs it (see cli.h); main.cpp lists them.

#include "cli.h"

// Device configuration files: normalize, dump, diff.
cli::Run define_cfg(CLI::App& cmd);

// Discovery and identity (cmd_find.cpp).
cli::Run define_search(CLI::App& cmd);
cli::Run define_scan(CLI::App& cmd);
cli::Run define_query(CLI::App& cmd);
cli::Run define_reset(CLI::App& cmd);
// Maintenance (cmd_maint.cpp).
cli::Run define_flash(CLI::App& cmd);
cli::Run define_settime(CLI::App& cmd);
cli::Run define_reboot(CLI::App& cmd);
// The printer port (cmd_printer.cpp).
cli::Run define_printer(CLI::App& cmd);
cli::Run define_printer_reset(CLI::App& cmd);
cli::Run define_printer_test(CLI::App& cmd);
// Serial port statistics (cmd_stats.cpp).
cli::Run define_stats(CLI::App& cmd);
// File transfers (cmd_transfer.cpp).
cli::Run define_get_config(CLI::App& cmd);
cli::Run define_put_config(CLI::App& cmd);
cli::Run define_put_firmware(CLI::App& cmd);
cli::Run define_get_log(CLI::App& cmd);
cli::Run define_backup(CLI::App& cmd);

// The file service devices connect to, in the foreground (cmd_serve.cpp).
cli::Run define_serve(CLI::App& cmd);
