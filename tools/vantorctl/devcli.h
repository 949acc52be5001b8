#pragma once
// What the device commands of vantorctl share: the command line, the windowless session, the
// table and JSON output, and sending one command to a list of devices.

#include "cli.h"

#include "app/log.h"
#include "proc/devcmd.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QCoreApplication;

namespace devcli {

using cli::EXIT_FAILED;
using cli::EXIT_OK;
using cli::EXIT_USAGE;
using cli::Run;

// ---- command line ----

// A command on a list of devices: "IP... [options]".
struct IpArgs : cli::Common {
    std::vector<std::string> ips;
};
// Gives `cmd` the usage "IP... [options]" with `what` under it, the addresses and the common
// options.
std::shared_ptr<IpArgs> add_ip_args(CLI::App& cmd, const char* what);

// A command-line address: the classic forms ip_from_text takes ("a.b.c", hex and octal parts),
// with nothing after them. A short form is said in full on stderr. 0 when invalid.
std::uint32_t cli_ip(const std::string& cmd, const std::string& text);

// ---- run-time environment ----

class StderrLog : public LogView {
  public:
    void log_append(std::string_view line, std::uint32_t) override;
};

// The console's environment without its windows: an event loop, the settings (read only), the
// operation log on stderr when asked for, and an empty device table.
class Session {
  public:
    explicit Session(const cli::Common& a);
    ~Session();
    // False when the management port could not be opened.
    bool ok() const { return ok_; }

  private:
    std::unique_ptr<QCoreApplication> app_;
    StderrLog view_;
    bool ok_ = false;
};

// Set by SIGINT/SIGTERM once on_signal is installed.
extern volatile std::sig_atomic_t g_interrupted;
void on_signal(int);

// ---- output ----

// A device-supplied UTF-8 text as a terminal may show it: control characters (C0, DEL and
// the C1 controls U+0080..U+009F) become '?'.
std::string printable(const std::string& utf8);
// A fixed GBK field as UTF-8.
std::string text_of(const char* gbk, std::size_t cap);
// Terminal columns of a UTF-8 text: wide characters (CJK) take two.
std::size_t display_width(const std::string& s);

// A plain text table: columns padded to their widest cell.
class Table {
  public:
    explicit Table(std::vector<std::string> head) { rows_.push_back(std::move(head)); }
    void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    void print() const;

  private:
    std::vector<std::vector<std::string>> rows_;
};

// Objects keep their keys in the order they were set.
using Json = nlohmann::ordered_json;
// `j` as one line (JSON Lines): compact, texts in UTF-8 with bytes that are no UTF-8 replaced.
std::string json_line(const Json& j);
void print_json(const Json& j, std::FILE* out = stdout);

extern const char* const IDENTITY_HEAD[10];
std::vector<std::string> identity_row(const dinfo& i);
Json identity_json(const dinfo& i);
// One device's identity as a JSON line.
void print_identity_json(const dinfo& info);
// "who: result message" on stderr; a plain reason when the device gave no message.
void print_reason(const std::string& who, uresult result, const std::string& message);

// ---- commands on a list of devices ----

// One addressed device and the outcome of the command sent to it.
struct Target {
    device* d = nullptr;
    bool done = false;
    uresult result = UR_TIMEOUT;
    std::string message;             // the final reply's text (UTF-8)
    std::vector<std::uint8_t> reply; // the final reply datagram
    const packet* pkt() const {
        return reply.empty() ? nullptr : reinterpret_cast<const packet*>(reply.data());
    }
};

// Reply handlers with a Target as context: the final outcome is kept, intermediate replies
// skipped; on_query also merges the identity into the table.
void on_reply(uresult result, void* context, const packet* reply);
void on_query(uresult result, void* context, const packet* reply);
// Registers one device per address; duplicates are queried once. False on a bad address.
bool make_targets(const std::string& cmd, const std::vector<std::string>& texts,
                  std::vector<Target>& out);
// The failures on stderr; the exit status.
int report_failures(const std::vector<Target>& targets);

enum class Send { plain, login };

// Sends `code` to each target at once and waits for all.
void send_all(std::vector<Target>& targets, int code, Send how, ucallback handler,
              cmdargs args = {});
// A device's outcome as a JSON line: address, result name and the reply's text.
void print_outcome_json(const Target& t);
// Prints "ip result message" rows (or JSON objects) for a command without reply data.
void print_outcomes(const cli::Common& a, const std::vector<Target>& targets);
// The start of a command on a list of addresses: the session and one record per address.
// Returns the exit status when the command cannot go on, else -1.
int begin_ip_command(const IpArgs& a, std::unique_ptr<Session>& session,
                     std::vector<Target>& targets);

// A command without reply data to each device of the command line (flash, settime, reboot,
// printer-reset): the outcomes as a table or JSON lines.
Run define_simple(CLI::App& cmd, int code, Send how, const char* what);

} // namespace devcli
