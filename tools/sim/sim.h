#pragma once
// vantor-sim: plays Vantor devices on local addresses, UDP port 220. Shared records of the
// simulator: a device's factory setup, its faults, the run's options and what a device sends.

#include "syswin/sys.h" // ip_to_text, ip_from_text, mac_to_text, mac_from_text

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using SimClock = std::chrono::steady_clock;
using SimTime = SimClock::time_point;
using Ms = std::chrono::milliseconds;

constexpr int SIM_DEVICE_PORT = 220;
constexpr int SIM_MAX_DEVICES = 65536; // --count and a device file
constexpr int SIM_MAX_SERIAL = 32;     // the statistics port mask has 32 bits
constexpr int SIM_PORT_TEXT_MAX = 40;

// Identity limits of the console's device record (bytes, GBK).
constexpr int SIM_NAME_MAX = 20;
constexpr int SIM_MODEL_MAX = 11;
constexpr int SIM_VERSION_MAX = 7;

// Status codes of ERR replies; the console shows them as ERR(-code).
enum SimStatus : std::uint16_t {
    ST_OK = 0,
    ST_FAILED = 1,
    ST_DENIED = 2, // wrong login, or a change without a recent login
    ST_BAD_ARGUMENT = 3,
    ST_UNSUPPORTED = 4, // unknown command, a port the device does not have
    ST_BUSY = 5,
};

// A UDP peer; ip in host order.
struct SimPeer {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    auto operator<=>(const SimPeer&) const = default;
};

inline bool ip_is_loopback(std::uint32_t ip) {
    return (ip >> 24) == 127;
}

enum class Malformed { none, version, type, seq, length, args };

// How a device answers "ftp_pasv" under a fault: with no port argument, with port 0, or with a
// port on which nothing listens.
enum class PasvFault { none, noport, zero, dead };

// The transfer commands a "refuse" fault can name, by bit.
enum : std::uint16_t {
    REFUSE_PORT = 1 << 0,
    REFUSE_PASV = 1 << 1,
    REFUSE_CODE = 1 << 2,
    REFUSE_DATA = 1 << 3,
    REFUSE_LOG = 1 << 4,
    REFUSE_DOWN = 1 << 5,
    REFUSE_UP = 1 << 6,
};
// The bit of a command code; 0 for a command that is not a transfer step.
std::uint16_t refuse_bit(std::uint16_t code);

// Faults a device shows on demand. They are the simulator's, not the device's: a factory reset
// or a reboot keeps them.
struct Faults {
    int drop_pct = 0;        // share of received requests lost, 0..100
    int delay_ms = 0;        // every datagram the device sends waits this long
    int nak_s = 0;           // > 0: each new request is answered first with a NAK of nak_s seconds
    int nak_final_ms = 1000; // ...and the real reply follows this much later; -1: never
    bool silent = false;     // receives and logs, never answers
    Malformed malformed = Malformed::none;
    // File transfers (data connections to consoles and file services).
    std::uint16_t refuse = 0; // REFUSE_* bits: these steps are answered with ERR
    long long stall_at = -1;  // >= 0: the data stream stops after this many bytes...
    int stall_ms = 10000;     // ...for this long
    long long close_at = -1;  // >= 0: the device closes the data connection after this many bytes
    PasvFault pasv = PasvFault::none;
};

// Applies a comma-separated list of "kind[=value]" items (drop=30, delay=500, nak=5,
// nak=5/2000, nak=5/never, silent, malformed=version|type|seq|length|args, refuse=down+up,
// stall=BYTES[/MS], close=BYTES, pasv=noport|zero|dead, none). Returns an error text, empty on
// success.
std::string faults_apply(Faults& f, std::string_view list);
// Short text for the start-up listing; empty when there is no fault.
std::string faults_describe(const Faults& f);
const char* malformed_name(Malformed m);
// Breaks a well-formed reply datagram the way `m` says.
void faults_corrupt(std::vector<std::uint8_t>& datagram, Malformed m);

struct SerialPort {
    std::uint8_t mode = 10; // port mode code as reported
    std::uint32_t send = 0; // counters at power-on
    std::uint32_t recv = 0;
    std::uint32_t errors = 0;
    std::uint32_t lines = 0;   // line state word, two bits per signal
    std::string text;          // free text of a report (GBK, at most SIM_PORT_TEXT_MAX bytes)
    std::uint32_t tx_rate = 0; // bytes per second the counters grow while the device is up
    std::uint32_t rx_rate = 0;
};

struct PrinterState {
    bool error = false;
    bool paper_empty = false;
    bool offline = false;
    bool busy = false;
    std::uint32_t printed = 0; // characters sent to the printer
    std::string owner;         // the user connected to the printer port (GBK)
};

// A device as it leaves the factory (and as a factory reset restores it, address aside).
struct DeviceSetup {
    std::uint32_t ip = 0;
    std::uint8_t mac[6] = {};
    std::string name, model, version; // GBK
    int eth = 1, aserial = 0, sserial = 0, parallel = 0, usb = 0;
    std::string user = "root";
    std::string password;
    PrinterState printer;
    std::vector<SerialPort> ports; // aserial entries
    Faults faults;
    // Its factory configuration leaves the terminal profile without a host.
    bool half_configured = false;
};

// Where and how fast the devices send syslog messages.
struct SyslogTarget {
    std::uint32_t ip = 0; // 0: no syslog
    int port = 0;
    double rate = 10;    // messages per second, all devices together
    long long count = 0; // 0: until stopped
};

struct SimOptions {
    int count = 1;
    std::uint32_t first = 0x7F00000A; // 127.0.0.10
    std::string devices_file;
    std::string user = "root";
    std::string password;
    std::vector<std::pair<std::uint32_t, std::string>> faults; // address (0 = all), list
    double duration_s = 0;                                     // 0: until a signal
    int reboot_ms = 5000;                                      // silence after exec_reboot
    int login_ttl_ms = 60000; // how long a login authorises changes
    int print_rate = 50;      // test lines per second
    long long log_size = 0;   // the devices' logs are padded to this many bytes (benchmarks)
    unsigned seed = 0;        // drop faults; 0: from the clock
    bool quiet = false;
    bool broadcast = true;
    bool any_address = false; // allow addresses outside 127.0.0.0/8 (private namespaces)
    bool control = false;     // read commands from stdin
    bool legacy = false;      // generated devices run an older firmware, configured halfway
    SyslogTarget syslog;
};

// Parses the command line. Returns 0 to run, 1 when --help/--version printed something and
// the program should end successfully, -1 on an error (message in `err`).
int sim_parse_args(int argc, char** argv, SimOptions& o, std::string& err);
// The devices to play: from the device file, or generated. Faults of the options applied.
bool sim_make_devices(const SimOptions& o, std::vector<DeviceSetup>& out, std::string& err);
// Parses a device file's bytes (exposed for tests of the format).
bool sim_parse_device_file(std::string_view bytes, const SimOptions& o,
                           std::vector<DeviceSetup>& out, std::string& err);
DeviceSetup sim_generated_device(const SimOptions& o, int index);
const char* sim_usage();

// Log lines on stdout, one per event, with a time stamp. `quiet` keeps only warnings.
void sim_log_set_quiet(bool quiet);
void sim_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void sim_warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
