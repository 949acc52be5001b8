#pragma once
// The simulator's event loop: one UDP socket per device bound to <address>:220, one more
// bound to 255.255.255.255:220 for broadcast queries and one to the directed broadcast address
// of each local subnet that holds a device, and a time-ordered queue of what the
// devices send. Above SHARED_SOCKET_ABOVE devices one socket bound to *:220 serves them all
// (a socket each would run out of descriptors): it learns each datagram's destination
// address, answers from it, and drops datagrams to addresses without a device. Devices are
// woken in the order of their due times, so a wake-up costs what happens, not the device
// count. Plain POSIX sockets and ppoll(); SIGINT and SIGTERM end the run.

#include "device.h"
#include "syslog.h"

#include <map>
#include <memory>
#include <set>
#include <unordered_map>

class Simulator : public DeviceHost {
  public:
    static constexpr std::size_t SHARED_SOCKET_ABOVE = 1000;

    Simulator(const SimOptions& o, const std::vector<DeviceSetup>& devices);
    // With `--control`, lines on stdin change faults while it runs ("fault ADDR|all LIST"),
    // make devices request files from a file service ("request ..."), or stop it ("stop").
    ~Simulator() override;
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Binds every socket. False with the reason when a device socket cannot be bound.
    bool bind_all(std::string& err);
    // Serves until a signal or the end of the duration; returns the exit status.
    int run();

    bool device_rebind(std::uint32_t old_ip, std::uint32_t new_ip, std::string& err) override;
    void transfer_wake() override; // any thread

  private:
    struct Slot {
        std::unique_ptr<Device> dev;
        int fd = -1;
    };
    void queue(int slot, std::vector<Outgoing>& out);
    // The device's due time changed (or may have): its place among the timers.
    void reschedule(int slot);
    void deliver(int slot, const std::uint8_t* data, std::size_t n, SimPeer from, bool broadcast,
                 SimTime now, std::vector<Outgoing>& out);
    void receive_shared(SimTime now);
    void drain_shared_errors();
    void send_due(SimTime now);
    void receive(int slot, SimTime now); // slot BCAST - k: broadcast socket k
    void drain_errors(int slot);
    void read_control();
    void control_command(const std::string& line);
    void control_request(const std::string& args);
    void control_received(const std::string& args);
    int slot_of_ip(std::uint32_t ip) const; // -1: no device there
    void on_wake();

    static constexpr int CONTROL = -2; // poll slot of the command input
    static constexpr int SHARED = -3;  // poll slot of the shared socket
    static constexpr int WAKE = -4;    // poll slot of the transfers' wake-up pipe
    static constexpr int BCAST = -10;  // poll slot of broadcast socket k: BCAST - k

    SimOptions opt_;
    std::vector<Slot> slots_;
    // Where broadcasts arrive: [0] the limited broadcast (mask 0: every device hears it), then
    // the directed broadcast of each local subnet with a device (only its devices hear it).
    struct Bcast {
        int fd = -1; // -1 with the shared socket, which hears them all
        std::uint32_t addr = 0xFFFFFFFF;
        std::uint32_t mask = 0;
        bool reaches(std::uint32_t ip) const { return (ip & mask) == (addr & mask); }
    };
    std::vector<Bcast> bcast_;
    // The broadcast sockets' devices hear a datagram sent to `to`: false when `to` is none.
    bool deliver_broadcast(std::uint32_t to, const std::uint8_t* data, std::size_t n, SimPeer from,
                           SimTime now, std::vector<Outgoing>& out);
    void find_subnets();
    int shared_fd_ = -1;                           // the one socket, when shared
    std::unordered_map<std::uint32_t, int> by_ip_; // shared: device address -> slot
    std::set<std::pair<SimTime, int>> timers_;     // (due time, slot) of devices with one
    std::vector<SimTime> due_;                     // per slot: its entry in timers_
    bool control_open_ = false;
    std::string control_;                                      // command input not yet a whole line
    std::multimap<SimTime, std::pair<int, Outgoing>> pending_; // equal times keep their order
    SyslogSender syslog_;
    int wake_[2] = {-1, -1}; // a data connection that ends writes a byte
    std::set<int> busy_;     // slots whose devices have a transfer going
};
