#pragma once
// Serial port statistics: the "statistic_serial" start and stop arguments and the port reports
// a device pushes as intermediate replies. One reader for the console's monitor window and for
// vantorctl. Every reader checks the argument's length before it reads.

#include <cstdint>
#include <string>

struct packet;

constexpr int SERSTAT_MAX_PORTS = 32; // the port mask has 32 bits
constexpr int SERSTAT_ARG_BASE = 8;   // port p reports in argument 8 + p - 1
constexpr int SERSTAT_HEAD = 18;      // fixed part of a port report; free text after it

// The line signals in the order of the monitor grid's columns, with the shift of their bit
// pair in the line state word.
enum serstat_signal : int {
    SIG_RTS = 4,
    SIG_CTS = 6,
    SIG_DTR = 0,
    SIG_DSR = 2,
    SIG_DCD = 8,
    SIG_RING = 10,
};
constexpr serstat_signal SERSTAT_SIGNALS[6] = {SIG_RTS, SIG_CTS, SIG_DTR,
                                               SIG_DSR, SIG_DCD, SIG_RING};

// One port's report.
struct serstat_port {
    int mode = 0;
    std::uint32_t send = 0;
    std::uint32_t recv = 0;
    std::uint32_t rerror = 0;
    std::uint32_t lines = 0;
    bool has_text = false; // the report was longer than its fixed part
    std::string text;      // GBK bytes as sent
};

enum serstat_status : int {
    SS_OK = 0,
    SS_ABSENT,  // the port is not in the report
    SS_SHORT,   // its argument is shorter than the fixed part
    SS_VERSION, // a report version other than 1
};

// Port mode code to its name; "UNKNOWN" for codes outside the table.
const char* serstat_mode_name(int code);
// The word of one signal's bit pair: "n", "Y", "-" or "error". Other bits are ignored.
const char* serstat_line_word(std::uint32_t lines, serstat_signal signal);
// Reads port `port` (1..32) of a report into `out`; `out` is written only on SS_OK.
serstat_status serstat_read(const packet* report, int port, serstat_port& out);
// True when the reply carries a port report of full length, of any version (an intermediate
// reply without one only asks the console to wait).
bool serstat_has_data(const packet* reply);
// The port mask of the ticked ports: bit i for port i + 1; ports above 32 are ignored.
std::uint32_t serstat_mask(const bool* ticked, int count);
