#pragma once
// The simulator's event loop: one UDP socket per device bound to <address>:220, one more
// bound to 255.255.255.255:220 for broadcast queries, and a time-ordered queue of what the
// devices send. Plain POSIX sockets and ppoll(); SIGINT and SIGTERM end the run.

#include "device.h"
#include "syslog.h"

#include <map>
#include <memory>

class Simulator : public DeviceHost {
  public:
    Simulator(const SimOptions& o, const std::vector<DeviceSetup>& devices);
    // With `--control`, lines on stdin change faults while it runs ("fault ADDR|all LIST")
    // or stop it ("stop").
    ~Simulator() override;
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Binds every socket. False with the reason when a device socket cannot be bound.
    bool bind_all(std::string& err);
    // Serves until a signal or the end of the duration; returns the exit status.
    int run();

    bool device_rebind(std::uint32_t old_ip, std::uint32_t new_ip, std::string& err) override;

  private:
    struct Slot {
        std::unique_ptr<Device> dev;
        int fd = -1;
    };
    void queue(int slot, std::vector<Outgoing>& out);
    void send_due(SimTime now);
    void receive(int slot, SimTime now); // slot -1: the broadcast socket
    void drain_errors(int slot);
    void read_control();
    void control_command(const std::string& line);

    static constexpr int CONTROL = -2; // poll slot of the command input

    SimOptions opt_;
    std::vector<Slot> slots_;
    int bcast_fd_ = -1;
    bool control_open_ = false;
    std::string control_;                                      // command input not yet a whole line
    std::multimap<SimTime, std::pair<int, Outgoing>> pending_; // equal times keep their order
    SyslogSender syslog_;
};
