// vantor-sim: Vantor devices on loopback addresses, for tests, demos and trying things out.

#include "loop.h"

#include <cstdio>

int main(int argc, char** argv) {
    // Tests and scripts read the log through a pipe: one line at a time.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    SimOptions o;
    std::string err;
    const int parsed = sim_parse_args(argc, argv, o, err);
    if (parsed > 0) return 0;
    std::vector<DeviceSetup> devices;
    if (parsed < 0 || !sim_make_devices(o, devices, err)) {
        std::fprintf(stderr, "vantor-sim: %s\n", err.c_str());
        return 2;
    }
    sim_log_set_quiet(o.quiet);
    Simulator sim(o, devices);
    if (!sim.bind_all(err)) {
        std::fprintf(stderr, "vantor-sim: %s\n", err.c_str());
        return 1;
    }
    return sim.run();
}
