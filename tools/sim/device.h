#pragma once
// One simulated device: answers management requests, pushes statistics reports, reboots,
// resets to factory settings. No sockets here: what the device sends comes out as Outgoing
// records with the time they are due, and the event loop sends them from the device's socket.

#include "sim.h"

#include <map>
#include <random>

struct packet;

struct Outgoing {
    SimPeer to;
    std::vector<std::uint8_t> bytes;
    SimTime at;
    std::string what; // the log line's reply part, e.g. ACK(0) "login ok"
};

// What a device needs from the loop.
class DeviceHost {
  public:
    virtual ~DeviceHost() = default;
    // Moves the device's socket to `new_ip`:220. False with a reason when it cannot.
    virtual bool device_rebind(std::uint32_t old_ip, std::uint32_t new_ip, std::string& err) = 0;
};

struct SimParams {
    int reboot_ms = 5000;
    int login_ttl_ms = 60000;
    int print_rate = 50;
    bool any_address = false;
};

class Device {
  public:
    Device(const DeviceSetup& factory, const SimParams& params, DeviceHost& host, unsigned seed);

    std::uint32_t ip() const { return ip_; }
    Faults& faults() { return faults_; }
    const DeviceSetup& setup() const { return cur_; }
    bool down(SimTime now) const { return now < down_until_; }

    // One datagram from `from`; `broadcast` when it was sent to 255.255.255.255.
    void on_datagram(const std::uint8_t* data, std::size_t n, SimPeer from, bool broadcast,
                     SimTime now, std::vector<Outgoing>& out);
    // Does what is due by `now` (statistics reports, end of a reboot, end of a print job).
    void on_time(SimTime now, std::vector<Outgoing>& out);
    // Earliest time on_time has something to do; SimTime::max() when nothing.
    SimTime next_due() const;
    // A datagram to `to` drew ICMP port unreachable: whoever was there is gone.
    void on_unreachable(SimPeer to);

  private:
    struct Reply {
        std::vector<std::uint8_t> bytes;
        std::string what;
        int after_ms = 0;
    };
    struct Cached { // replies to one request, kept to answer its retransmissions
        std::vector<std::uint8_t> request;
        std::vector<std::pair<SimTime, Reply>> sent; // in send order, with their due times
        bool ignore_retransmissions = false;
        SimTime touched;
    };
    struct Session { // statistics reports to one console
        std::uint32_t seq = 0;
        int interval_s = 1;
        std::uint32_t mask = 0;
        SimTime next;
    };
    struct PrintJob {
        int lines = 0;
        SimTime until;
    };

    std::vector<Reply> execute(const packet* req, SimPeer from, SimTime now, bool& ignored);
    void emit(const Reply& r, SimPeer to, SimTime at, std::vector<Outgoing>& out);
    bool logged_in(SimPeer from, SimTime now);
    void power_on(SimTime now);
    void finish_print_job(SimTime now);
    Reply identity_reply(std::uint32_t seq, const char* text) const;
    Reply report(std::uint32_t seq, const Session& s, SimTime now) const;
    void expire_cache(SimTime now);

    const DeviceSetup factory_;
    DeviceSetup cur_;
    SimParams params_;
    DeviceHost& host_;
    Faults faults_;
    std::minstd_rand rng_; // small: a simulator may hold 65,536 devices
    std::uint32_t ip_;
    std::uint32_t mask_ = 0xFF000000;
    SimTime boot_;
    SimTime down_until_{};
    bool rebooting_ = false;
    long long clock_offset_s_ = 0;
    std::map<std::uint32_t, SimTime> logins_; // client address -> authorised until
    std::map<SimPeer, Session> sessions_;
    std::map<std::pair<SimPeer, std::uint32_t>, Cached> cache_;
    std::vector<std::string> dial_; // per serial port
    PrintJob job_{};
};
