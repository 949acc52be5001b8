// vantorctl file transfers: read or write a device's configuration, write its firmware, read
// its log, back up many devices' configurations. The same transfer engine as the console's
// transfer window; here its window is stderr.

#include "commands.h"
#include "devcli.h"

#include "cliargs.h"

#include "app/settings.h"
#include "proc/dev.h"
#include "proc/transfer.h"
#include "syswin/sys.h"
#include "syswin/timer.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace devcli;

namespace {

// What the transfer commands take besides the common options.
struct TransferArgs : cli::Common {
    std::string ip, file;         // a command on one device
    std::string dir;              // backup
    std::vector<std::string> ips; // backup
    int passive = -1;             // -1: from the settings
    bool no_check = false;
    long data_port = -1; // -1: from the settings
};

// The transfer window of the command line: progress lines on stderr, an in-place update
// rewrites the line on a terminal. The "window" closes when the transfer has ended and its
// data connection (if any) is through.
class CliView : public TransferView {
  public:
    FileTransfer* engine = nullptr;
    bool quiet = false;
    std::string last_line;

    void set_caption(const std::string&) override {}
    void clear_text() override { last_line.clear(); }
    void append_line(const std::string& utf8) override {
        last_line = utf8;
        if (quiet) return;
        end_pending();
        std::fprintf(stderr, "%s\n", printable(utf8).c_str());
    }
    void replace_last_line(const std::string& utf8) override {
        last_line = utf8;
        if (quiet) return;
        if (tty_) {
            std::fprintf(stderr, "\r\033[K%s", printable(utf8).c_str());
            pending_ = true;
        } else {
            std::fprintf(stderr, "%s\n", printable(utf8).c_str());
        }
    }
    void set_button_mode(int) override {}
    bool confirm(const std::string&, const std::string&) override { return true; }
    void run_modal() override {
        bool cancelled = false;
        while (!closed_) {
            if (g_interrupted && !cancelled) {
                cancelled = true;
                engine->ButtonCancelClick();
            }
            // Without a data connection nothing else will close the window.
            if (transfer_final(engine->state()) && !engine->data_thread_ran()) break;
            sys_wait_ms(10);
        }
        end_pending();
        closed_ = false;
    }
    void close() override { closed_ = true; }
    void close_from_worker() override { closed_ = true; }
    void pump() override { sys_process_events(); }

  private:
    void end_pending() {
        if (pending_) std::fputc('\n', stderr);
        pending_ = false;
    }
    bool tty_ = isatty(STDERR_FILENO) == 1;
    bool pending_ = false;
    std::atomic<bool> closed_{false};
};

struct Job {
    const char* cmd;
    bool download;
    int kind;
};

struct Outcome {
    bool ok = false;
    std::uint64_t bytes = 0;
    std::string message; // the device's last message
    std::string reason;  // why it failed
};

// Runs one transfer with the settings and the command line's choices.
Outcome run_transfer(const Job& job, device* d, const std::string& file, const TransferArgs& a,
                     bool quiet) {
    CliView view;
    view.quiet = quiet;
    FileTransfer t(view);
    view.engine = &t;
    t.prepareTransfer(d, job.download, job.kind);
    if (a.passive >= 0) t.passive = a.passive == 1;
    if (a.data_port >= 0) t.port = static_cast<int>(a.data_port);
    t.check_file = !a.no_check;
    t.needconfirm = false; // asked for on the command line
    t.autoclose = true;
    Outcome o;
    o.ok = t.transfer(file);
    o.bytes = t.bytes_moved();
    o.message = t.last_message();
    if (!o.ok) {
        o.reason =
            view.last_line.rfind("ERROR: ", 0) == 0 ? view.last_line.substr(7) : view.last_line;
        if (g_interrupted) o.reason = "interrupted";
    }
    return o;
}

// True when `path` is the file standard output goes to (as /dev/stdout is): a line printed
// there would land in the file being written, or over its first bytes.
bool is_stdout(const std::string& path) {
    struct stat out {
    }, file{};
    return fstat(STDOUT_FILENO, &out) == 0 && stat(path.c_str(), &file) == 0 &&
           out.st_dev == file.st_dev && out.st_ino == file.st_ino;
}

// The outcome on stdout, or on stderr when the file received is stdout itself.
void print_outcome(const TransferArgs& a, const Job& job, device* d, const std::string& file,
                   const Outcome& o) {
    const std::string ip = ip_to_text(d->dev.ip);
    std::FILE* out = !job.download && is_stdout(file) ? stderr : stdout;
    if (a.json) {
        Json j = {{"command", job.cmd}, {"ip", ip},
                  {"file", file},       {"result", o.ok ? "ok" : "failed"},
                  {"bytes", o.bytes},   {"message", o.message}};
        if (!o.ok) j["reason"] = o.reason;
        print_json(j, out);
    } else if (o.ok) {
        std::fprintf(out, "%s: %s, %llu bytes\n", ip.c_str(), file.c_str(),
                     static_cast<unsigned long long>(o.bytes));
    }
    if (!o.ok) {
        std::fprintf(stderr, "vantorctl %s: %s: %s\n", job.cmd, ip.c_str(),
                     printable(o.reason).c_str());
    }
}

// The options of every transfer: the mode, the data port and, for a file written to the
// device, --no-check.
void add_transfer_options(CLI::App& cmd, TransferArgs& a, bool checks) {
    const char* group = "transfer options";
    CLI::Option* passive =
        cmd.add_flag_callback(
               "--passive", [&a] { a.passive = 1; },
               "the console connects to the device (default: setting \"passive\")")
            ->group(group);
    cmd.add_flag_callback(
           "--active", [&a] { a.passive = 0; }, "the device connects to the console")
        ->group(group)
        ->excludes(passive);
    cliargs::add_int(cmd, "--data-port", a.data_port, 0, 65535,
                     "the data port (setting \"fixedport\"; 0 = any)")
        ->group(group);
    if (checks) {
        cmd.add_flag("--no-check", a.no_check, "the device takes the file without checking it")
            ->group(group);
    }
    cli::add_common(cmd, a);
}

// The device's clock first, as the device log page does: "exec_settime" without a login.
bool set_clock(device* d, std::string& why) {
    std::vector<Target> targets(1);
    targets[0].d = d;
    send_all(targets, CMD_EXEC_SETTIME, Send::plain, on_reply, {dev_time_text()});
    if (targets[0].result == UR_OK) return true;
    why = std::string(result_name(targets[0].result)) +
          (targets[0].message.empty() ? "" : " " + targets[0].message);
    return false;
}

int single(const TransferArgs& a, const Job& job) {
    auto session = std::make_unique<Session>(a);
    if (!session->ok()) return EXIT_FAILED;
    std::vector<Target> targets;
    if (!make_targets(job.cmd, {a.ip}, targets) || targets.empty()) return EXIT_USAGE;
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    device* d = targets[0].d;
    const std::string& file = a.file;
    if (job.kind == FK_LOG) {
        std::string why;
        if (!set_clock(d, why)) {
            Outcome o;
            o.reason = "exec_settime: " + why;
            print_outcome(a, job, d, file, o);
            return EXIT_FAILED;
        }
    }
    const Outcome o = run_transfer(job, d, file, a, a.json);
    print_outcome(a, job, d, file, o);
    return o.ok ? EXIT_OK : EXIT_FAILED;
}

int backup(const TransferArgs& a) {
    const Job job{"backup", false, FK_CONFIG};
    const std::filesystem::path dir = a.dir;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        std::fprintf(stderr, "vantorctl %s: %s is not a directory\n", job.cmd, dir.c_str());
        return EXIT_FAILED;
    }
    auto session = std::make_unique<Session>(a);
    if (!session->ok()) return EXIT_FAILED;
    std::vector<Target> targets;
    if (!make_targets(job.cmd, a.ips, targets)) return EXIT_USAGE;
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    int failed = 0, done = 0;
    for (const Target& t : targets) {
        if (g_interrupted) break;
        const std::string file = (dir / (ip_to_text(t.d->dev.ip) + ".cfg")).string();
        const Outcome o = run_transfer(job, t.d, file, a, a.json);
        print_outcome(a, job, t.d, file, o);
        ++(o.ok ? done : failed);
    }
    const int skipped = static_cast<int>(targets.size()) - done - failed;
    std::fprintf(a.json ? stderr : stdout, "backup: %d saved, %d failed%s\n", done,
                 failed + skipped, skipped ? " (interrupted)" : "");
    return failed + skipped ? EXIT_FAILED : EXIT_OK;
}

// A transfer of one file with one device: "IP FILE".
Run define_single(CLI::App& cmd, const Job& job, const char* what) {
    auto a = std::make_shared<TransferArgs>();
    const bool checks = job.download; // the device checks what it is sent
    cli::describe(cmd, checks ? "IP FILE [--no-check]" : "IP FILE", what);
    cmd.add_option("IP", a->ip)->required();
    cmd.add_option("FILE", a->file)->required();
    add_transfer_options(cmd, *a, checks);
    return [a, job] { return single(*a, job); };
}

} // namespace

Run define_get_config(CLI::App& cmd) {
    return define_single(cmd, {"get-config", false, FK_CONFIG},
                         "Reads a device's configuration into FILE (replaced only when "
                         "complete).");
}

Run define_put_config(CLI::App& cmd) {
    return define_single(cmd, {"put-config", true, FK_CONFIG},
                         "Writes FILE to a device as its configuration; --no-check skips the "
                         "device's validity check.");
}

Run define_put_firmware(CLI::App& cmd) {
    return define_single(cmd, {"put-firmware", true, FK_PROGRAM},
                         "Writes FILE to a device as its firmware; --no-check skips the device's "
                         "validity check.");
}

Run define_get_log(CLI::App& cmd) {
    return define_single(cmd, {"get-log", false, FK_LOG},
                         "Sets a device's clock, then reads its log into FILE.");
}

Run define_backup(CLI::App& cmd) {
    auto a = std::make_shared<TransferArgs>();
    cli::describe(cmd, "DIR IP...",
                  "Reads each device's configuration into DIR/<address>.cfg, one after another; "
                  "a failed read keeps the previous backup.");
    cmd.add_option("DIR", a->dir)->required();
    cmd.add_option("IP", a->ips)->required();
    add_transfer_options(cmd, *a, false);
    return [a] { return backup(*a); };
}
