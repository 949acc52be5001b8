#pragma once
// The simulated devices as syslog clients: each device sends messages from its own address
// (any port) to a console's syslog server, at a given rate and for a given count, the devices
// taking turns. A message is "<PRI>Mmm dd hh:mm:ss NAME TEXT" with the device's time stamp and
// its name, GBK as on the wire.

#include "sim.h"

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// "ADDR:PORT" into `t`. Returns an error text, empty on success.
std::string syslog_parse_target(std::string_view text, bool any_address, SyslogTarget& t);
// The value of the command line option `name`, "--syslog" (ADDR:PORT), "--syslog-rate" or
// "--syslog-count", into `o`. Returns an error text, empty on success.
std::string syslog_option(std::string_view name, std::string_view value, SimOptions& o);
// Message `seq` (from 0) of a device named `name` (GBK) at `now`.
std::string syslog_message(long long seq, std::string_view name, std::time_t now);

class SyslogSender {
  public:
    struct Source {
        std::uint32_t ip;
        std::string name; // GBK
    };
    ~SyslogSender();

    void set_sources(std::vector<Source> sources) { sources_ = std::move(sources); }
    // Starts sending (over what was being sent); the first start opens one socket per device
    // address. Returns an error text, empty on success.
    std::string start(const SyslogTarget& t, SimTime now);
    void stop();
    bool active() const { return target_.ip != 0; }
    // When the next message is due; SimTime::max() when idle.
    SimTime next_due() const;
    // Sends what is due by `now` (bounded per call, so the devices stay served).
    void send_due(SimTime now);
    // A "syslog ..." line of the command input; returns the answer line.
    std::string control(std::string_view args, bool any_address, SimTime now);

  private:
    bool open(std::string& err);
    void finish();

    std::vector<Source> sources_;
    std::vector<int> fds_;
    SyslogTarget target_;
    SimTime start_{};
    long long sent_ = 0, failed_ = 0;
};
