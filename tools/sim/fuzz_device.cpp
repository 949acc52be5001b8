// Arbitrary datagrams against a simulated device: whatever arrives, the device answers,
// ignores or logs it without reading outside the datagram, and its replies stay well-formed.
// The first input byte picks the fault and the time step; the rest is the datagram.

#include "device.h"
#include "proc/packet.h"

#include <cstdlib>

namespace {

class NoRebind : public DeviceHost {
  public:
    bool device_rebind(std::uint32_t, std::uint32_t, std::string& err) override {
        err = "no sockets here";
        return false;
    }
    bool transfers_allowed() const override { return false; }
};

DeviceSetup setup() {
    SimOptions o;
    DeviceSetup d = sim_generated_device(o, 0);
    d.password = "pw";
    return d;
}

void check(const std::vector<Outgoing>& out, bool malformed) {
    for (const Outgoing& o : out) {
        if (o.bytes.size() < static_cast<std::size_t>(PKT_HEADER)) std::abort();
        const auto* p = reinterpret_cast<const packet*>(o.bytes.data());
        if (malformed) continue;
        if (o.bytes.size() != static_cast<std::size_t>(pkt_size(p)) || p->version != PKT_VERSION ||
            (p->flags & PKT_F_REQUEST) || o.bytes.size() > 2048) {
            std::abort();
        }
        (void)pkt_get_text(p, PKT_TAG_MESSAGE);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static NoRebind host;
    static const DeviceSetup factory = setup();
    static SimTime now = SimClock::now();
    sim_log_set_quiet(true);
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    SimParams params;
    params.reboot_ms = 100;
    Device dev(factory, params, host, 1);
    if (mode & 0x80) faults_apply(dev.faults(), "nak=1/50");
    const Malformed kinds[] = {Malformed::none, Malformed::version, Malformed::type,
                               Malformed::seq,  Malformed::length,  Malformed::args};
    dev.faults().malformed = kinds[(mode >> 4) % 6];
    std::vector<Outgoing> out;
    const SimPeer from{0x7F000001, 1324};
    // The datagram twice (the second time a retransmission), then time moves on.
    for (int round = 0; round < 2; ++round) {
        dev.on_datagram(data + 1, size - 1, from, mode & 1, now, out);
        now += Ms(mode & 0x0E);
    }
    for (int tick = 0; tick < 4 && dev.next_due() != SimTime::max(); ++tick) {
        now = std::max(now, dev.next_due());
        dev.on_time(now, out);
    }
    check(out, dev.faults().malformed != Malformed::none);
    return 0;
}
