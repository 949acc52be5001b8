#pragma once
// Subcommands of vantorctl. Each gets argv[0] = its own name and returns the exit status.

#include "devcli.h"

#include <string>
#include <vector>

struct HistoryRead;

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

// Configuration history of backups (cmd_history.cpp).
struct HistoryOptions {
    std::string dir;               // the backup repository
    std::string ip;                // the device's address, dotted
    bool diff = false;             // the difference between two versions instead of the list
    std::vector<std::string> revs; // up to two revisions for the difference
    bool json = false;
};
int history_run(const HistoryOptions& o);
int cmd_history(int argc, char** argv);
// The backup command's steps for a history directory: made ready before the reads (false with
// the reason printed), committed after them (false when the commit failed).
bool backup_history_prepare(const std::string& dir);
bool backup_history_commit(const std::string& dir, const std::vector<HistoryRead>& run, bool json);

// The Prometheus metrics exporter (cmd_exporter.cpp).
struct ExporterOptions {
    devcli::Args common; // the options every device command takes
    std::string listen = "127.0.0.1:9650";
    int interval = 5; // report interval, seconds
    std::string devices_file;
    std::vector<std::uint32_t> ips;
    int local_port = 1324;
};
int exporter_run(const ExporterOptions& o);
int cmd_exporter(int argc, char** argv);
