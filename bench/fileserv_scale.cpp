// The file service under load: simulated devices fetch a 4 MiB firmware image from it over
// loopback, one device alone and then 50 at once. Prints the time of each and the ratio of
// the 50 at once to 50 times one device (below 100% means the devices were served side by
// side faster than one after another). Every device must receive the image byte for byte.
//
//   build/bench/bench_fileserv_scale [DEVICES] [MIB]      (defaults 50, 4)
//
// As root the run moves into a private network namespace first.

#include "app/fileserv.h"
#include "firmware.h"
#include "netns.h"
#include "sim_process.h"
#include "temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string hex(std::uint32_t v) {
    char b[12];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

// Sends the request and waits until the service has served `total` connections in all.
double timed_request(SimProcess& sim, FileService& svc, const std::string& who, int total) {
    const auto t0 = Clock::now();
    if (!sim.command("request " + who + " c 127.0.0.1:" + std::to_string(svc.port()))) {
        std::fprintf(stderr, "request refused:\n%s", sim.output().c_str());
        std::exit(1);
    }
    while (svc.served() < total) {
        if (Clock::now() - t0 > std::chrono::seconds(120)) {
            std::fprintf(stderr, "timed out: %d of %d served\n", svc.served(), total);
            std::exit(1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string received(SimProcess& sim, const std::string& addr) {
    std::string line;
    for (int i = 0; i < 400; ++i) {
        sim.command("received " + addr);
        const std::string out = sim.output();
        const std::string key = "control: received " + addr + " ";
        const std::size_t at = out.rfind(key);
        if (at == std::string::npos) return "?";
        line = out.substr(at + key.size(), out.find('\n', at) - at - key.size());
        if (line != "busy") return line;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return line;
}

} // namespace

int main(int argc, char** argv) {
    const int devices = argc > 1 ? std::atoi(argv[1]) : 50;
    const int mib = argc > 2 ? std::atoi(argv[2]) : 4;
    if (devices < 1 || devices > 200 || mib < 1 || mib > 256) {
        std::fprintf(stderr, "usage: bench_fileserv_scale [DEVICES 1..200] [MIB 1..256]\n");
        return 2;
    }
    if (getuid() == 0 && !enter_private_netns()) {
        std::fprintf(stderr, "could not enter a private network namespace\n");
        return 1;
    }
    TempDir dir;
    const std::string firmware = fw_make_image(std::string(mib * (1 << 20) - 8, 'b'));
    write_file(dir / "fw.bin", firmware);
    const std::string want =
        "c " + std::to_string(firmware.size()) + " bytes crc32 " + hex(crc32_of(firmware));

    SimProcess sim({"--count", std::to_string(devices), "--first", "127.0.1.1", "--control",
                    "--quiet", "--no-broadcast"});
    if (!sim.ready()) {
        std::fprintf(stderr, "simulator not ready:\n%s", sim.output().c_str());
        return 1;
    }
    FileService svc;
    svc.set_listen_address(0x7F000001);
    svc.set_fields({(dir / "fw.bin").string(), {}, {}});
    const FileService::StartResult r = svc.start(0);
    if (!r.ok) {
        std::fprintf(stderr, "%s\n", r.error.c_str());
        return 1;
    }

    // One device alone, three times; the median counts.
    std::vector<double> one;
    int single_ok = 0;
    for (int i = 0; i < 3; ++i) {
        one.push_back(timed_request(sim, svc, "127.0.1.1", i + 1));
        single_ok += received(sim, "127.0.1.1") == want; // also: the device is done
    }
    std::sort(one.begin(), one.end());
    const double single = one[1];
    const double all = timed_request(sim, svc, "all", 3 + devices);

    int identical = 0;
    for (int i = 0; i < devices; ++i) {
        const std::string ip = "127.0.1." + std::to_string(1 + i);
        identical += received(sim, ip) == want;
    }
    svc.stop();

    std::printf("file service, %d MiB firmware over loopback\n", mib);
    std::printf("  one device:            %9.1f ms (median of 3)\n", single);
    std::printf("  %3d devices at once:   %9.1f ms\n", devices, all);
    std::printf("  %3d x one device:      %9.1f ms\n", devices, single * devices);
    std::printf("  at once / one after another: %.0f%%\n", 100.0 * all / (single * devices));
    std::printf("  devices with identical bytes: %d of %d (alone: %d of 3 runs)\n", identical,
                devices, single_ok);
    return identical == devices && single_ok == 3 ? 0 : 1;
}
