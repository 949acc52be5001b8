#pragma once
// One simulated device: answers management requests, pushes statistics reports, reboots,
// resets to factory settings. No sockets here: what the device sends comes out as Outgoing
// records with the time they are due, and the event loop sends them from the device's socket.

#include "sim.h"

#include <map>
#include <memory>
#include <random>

struct packet;
class Xfer;

struct Outgoing {
    SimPeer to;
    std::vector<std::uint8_t> bytes;
    SimTime at;
    std::string what; // the log line's reply part, e.g. ACK(0) "login ok"
};

// A reply datagram: a final reply (status `code`) or a wait reply (`code` seconds) with the
// builder's arguments and then the message text when there is one; and its log text.
struct pktbuilder;
std::vector<std::uint8_t> sim_reply_bytes(std::uint32_t seq, bool final, std::uint16_t code,
                                          pktbuilder& b, std::string_view text);
std::string sim_reply_what(std::uint32_t seq, bool final, std::uint16_t code,
                           std::string_view text);

// What a device needs from the loop.
class DeviceHost {
  public:
    virtual ~DeviceHost() = default;
    // Moves the device's socket to `new_ip`:220. False with a reason when it cannot.
    virtual bool device_rebind(std::uint32_t old_ip, std::uint32_t new_ip, std::string& err) = 0;
    // Whether devices may open TCP data connections (false where there are no sockets).
    virtual bool transfers_allowed() const { return true; }
    // A data connection ended: called from its thread; the loop then runs on_time of the
    // devices that transfer.
    virtual void transfer_wake() {}
};

struct SimParams {
    int reboot_ms = 5000;
    int login_ttl_ms = 60000;
    int print_rate = 50;
    long long log_size = 0;
    bool any_address = false;
};

class Device {
  public:
    Device(const DeviceSetup& factory, const SimParams& params, DeviceHost& host, unsigned seed);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    std::uint32_t ip() const { return ip_; }
    Faults& faults() { return faults_; }
    const DeviceSetup& setup() const { return cur_; }
    bool down(SimTime now) const { return now < down_until_; }

    // One datagram from `from`; `broadcast` when it was sent to 255.255.255.255 or to the
    // directed broadcast address of the device's subnet.
    void on_datagram(const std::uint8_t* data, std::size_t n, SimPeer from, bool broadcast,
                     SimTime now, std::vector<Outgoing>& out);
    // Does what is due by `now` (statistics reports, end of a reboot, end of a print job).
    void on_time(SimTime now, std::vector<Outgoing>& out);
    // Earliest time on_time has something to do; SimTime::max() when nothing.
    SimTime next_due() const;
    // A datagram to `to` drew ICMP port unreachable: whoever was there is gone.
    void on_unreachable(SimPeer to);

    // A data connection runs or waits to be set up: on_time has work when it ends.
    bool transferring() const;
    // Makes the device connect to a file service at ip:port and send the request byte `what`
    // ('c', 'd', 'x' or 'u'): it then receives the firmware or data file, or sends its .bin
    // file or its configuration. Returns an error text, empty when started.
    std::string start_request(char what, std::uint32_t ip, std::uint16_t port);
    // The last file the device received whole or failed to receive, for the control command
    // "received": "c 4194304 bytes crc32 1a2b3c4d", "busy", "none", "d failed: ...".
    std::string received_text() const;
    // The device's configuration file (GBK, CR LF), its log and its .bin file as sent.
    std::string config_text();
    std::string log_text(SimTime now);
    std::string bin_image() const;
    // The filler lines after the log (--log-size), or null.
    std::shared_ptr<const std::string> log_padding();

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
    static Reply final_reply(std::uint32_t seq, std::uint16_t status, std::string_view text);
    Reply identity_reply(std::uint32_t seq, const char* text) const;
    Reply report(std::uint32_t seq, const Session& s, SimTime now) const;
    void expire_cache(SimTime now);

    // File transfers.
    struct Ftp;
    struct Store;
    Store& store();
    std::vector<Reply> execute_ftp(const packet* req, SimPeer from, SimTime now);
    std::vector<Reply> ftp_start(const packet* req, SimPeer from, SimTime now, bool down);
    void ftp_on_time(SimTime now, std::vector<Outgoing>& out);
    void ftp_progress(long long bytes, SimTime now, std::vector<Outgoing>& out);
    void ftp_finish(SimTime now, std::vector<Outgoing>& out);
    void request_finish(SimTime now);
    // Sends a reply to a transfer command later than its request, and remembers it as the
    // answer to a retransmission.
    void emit_late(Reply r, SimPeer to, std::uint32_t seq, SimTime now, std::vector<Outgoing>& out);
    // Takes a configuration written to the device: its name comes from [Management]. False
    // when the bytes are not a configuration file; they are then kept only with `force`.
    bool take_config(const std::string& bytes, bool force);
    void add_event(SimTime now, const std::string& gbk_text);
    void forget_config(); // a factory reset: the configuration is made again from the identity
    void ftp_end();       // drops a transfer being negotiated or running
    SimTime ftp_due() const;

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
    std::unique_ptr<Ftp> ftp_;      // a console's transfer being negotiated or running
    std::unique_ptr<Store> store_;  // files, made on first use: most devices never need them
    std::unique_ptr<Xfer> request_; // a request to a file service
    char request_what_ = 0;
    std::string request_peer_;
};
