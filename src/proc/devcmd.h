#pragma once
// The command layer: the command table, building a request from a command code and its
// arguments, sending it on the right channel of a device (one command at a time on the command
// channel), a login in front of a command, cancelling, and the discovery operations (identity
// query, range or broadcast scan, factory reset by MAC). Outcomes reach the caller's reply
// handler as a uresult. UI thread only; the waiting operations keep serving events.

#include "proc/device.h"
#include "proc/udp.h"

#include <cstdint>
#include <initializer_list>
#include <string>

enum : int {
    CMD_QUERY_DEV = 1,
    CMD_LOGIN = 2,
    CMD_FTP_PORT = 3,
    CMD_FTP_PASV = 4,
    CMD_FTP_CODE = 5,
    CMD_FTP_DATA = 6,
    CMD_FTP_UP = 7,
    CMD_FTP_DOWN = 8,
    CMD_EXEC_FLASH = 9,
    CMD_EXEC_REBOOT = 10,
    CMD_EXEC_SETTIME = 11,
    CMD_EXEC_RESET = 12,
    CMD_QUERY_PRINTER = 13,
    CMD_EXEC_PRINTER_RESET = 14,
    CMD_EXEC_PRINTER_TEST = 15,
    CMD_SET_DIAL_NUM = 16,
    CMD_STATISTIC_SERIAL = 25,
    CMD_FTP_LOG = 101,
};

// How a request argument is encoded.
enum argkind : std::uint8_t { AK_NONE = 0, AK_BYTE, AK_SHORT, AK_INT, AK_STRING, AK_MAC };

struct cmdarg_spec {
    std::uint8_t tag;
    argkind kind;
};

constexpr int CMD_MAX_ARGS = 3;

// One command: its name for the log, code, time-out, retry count, channel and the request
// arguments in the order callers give them.
struct cmdinfo {
    const char* name;
    int code;
    int timeout; // ms
    int retry;
    int channel;
    cmdarg_spec args[CMD_MAX_ARGS];
};

// What the send step needs of a command row.
struct cmdopt {
    const char* name;
    int timeout;
    int retry;
    int channel;
};

// The command table, searched in order by code (the first row with the code wins).
const cmdinfo* cmd_table(int* count);
// The row of `code`, or null.
const cmdinfo* cmd_find(int code);

// One request argument as a caller gives it: an integer, a text (GBK bytes) or a MAC.
struct cmdarg {
    cmdarg(int v) : num(v) {}
    cmdarg(unsigned v) : num(v) {}
    cmdarg(long long v) : num(v) {}
    cmdarg(const char* s) : text(s) {}
    cmdarg(const std::string& s) : text(s.c_str()) {}
    cmdarg(const std::uint8_t (&m)[6]) : mac(m) {}
    long long num = 0;
    const char* text = nullptr;
    const std::uint8_t* mac = nullptr;
};
using cmdargs = std::initializer_list<cmdarg>;

// The request of `code` with `args` in table order, and its row's option; null when the code
// is not in the table. Arguments that do not fit the row are a programming error.
packet* dev_build_request(int code, cmdargs args, cmdopt* opt);

// Sends the command on its channel. Unknown code: ERROR "send invalid command %d", handler
// gets UR_TO_BE_DEBUG. Busy command channel: ERROR "previous command is executing", handler
// gets UR_DEVICE_BUSY. Otherwise the handler gets the transaction's outcome later.
void dev_send(device* d, int code, ucallback handler, void* context, cmdargs args = {});
// Logs in with the settings' user name and password first; the command is sent only after the
// login succeeded. The handler sees the login's results first (its "ok" as UR_IN_PROGRESS).
void dev_send_login(device* d, int code, ucallback handler, void* context, cmdargs args = {});
// Forgets the logins pending on `d` with their prepared commands (the device is going away).
void dev_drop_logins(device* d);
// Cancels the command (CHANNEL_CMD) or status (CHANNEL_STA) channel when busy: WARNING
// "user canceled operation on %s", the channel is closed, its handler gets UR_CANCELED.
void dev_cancel(device* d, int ch);
// Identity query; the reply is merged into the table by dev_on_query_reply.
void dev_query(device* d);
// Reply handler of query_dev and exec_reset: merges the reported identity by MAC, then by
// address. A new device goes to the tree's attach hook, an updated one refreshes the view.
void dev_on_query_reply(uresult result, void* context, const packet* reply);
// Identity replies merged into the table so far (devices found or updated), for telling how
// many devices a search reached.
unsigned dev_query_reply_count();
// The identity a query_dev or exec_reset reply carries (zeroed dinfo, then the arguments).
dinfo dev_read_identity(const packet* reply);

// Sends one query_dev to each of `total` consecutive addresses from `start` (32-bit
// arithmetic) through one kept-open channel, paced at `pause_ms` per address (read before
// every pause, so it may change during the scan), then waits 3000 ms for late replies.
// `sent` counts the addresses queried; `stop` ends the sends and skips the wait. Events are
// served throughout, so replies are merged while the scan runs.
void scanRange(std::uint32_t start, int total, const volatile bool& stop,
               const volatile int& pause_ms, volatile int& sent);

// Broadcasts "exec_reset" for d's MAC with the new address and mask texts (invalid or empty
// text: 0) and waits until it has ended; the reply is merged as a query reply. Returns the
// outcome, with the reply's message text in *message when given.
uresult dev_reset_factory(device* d, const char* ip_text, const char* mask_text,
                          std::string* message = nullptr);

// The local time as the devices take it for exec_settime: "yyyymmddhhnnss".
std::string dev_time_text();
