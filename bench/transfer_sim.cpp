// File transfers on loopback against the simulator, measured side by side in one run:
//
//   1. A 64 MiB file through the console's data path (runDataConnection over the platform's
//      TCP streams) in both directions and both modes, the UDP steps sent as the console sends
//      them, beside a plain loopback TCP copy of the same size with 1024-byte writes and
//      reads. Each transfer's throughput and its ratio to the plain copy (goal: at least 0.5).
//   2. The file service: 50 simulated devices fetching a 4 MiB firmware at once ("c"
//      requests), every one checked to have received identical bytes, against one device
//      alone, x 50.
//
// Run it in a private network namespace (the simulator binds port 220):
//   unshare -n sh -c 'ip link set lo up; build/bench/bench_transfer_sim [MiB] [rounds]'

#include "app/fileserv.h"
#include "firmware.h"
#include "netns.h"
#include "proc/dataconn.h"
#include "sim_client.h"
#include "sim_process.h"
#include "syswin/tcp.h"
#include "syswin/textfile.h"
#include "temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;
const std::uint32_t DEV = sim_ip("127.0.0.10");
const std::uint32_t LOOPBACK = sim_ip("127.0.0.1");

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// CPU seconds the calling thread has used: unlike wall time, not stretched by other work on a
// busy machine.
double thread_cpu() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The same bytes over a plain loopback connection: 1024-byte writes on one thread, 1024-byte
// reads on this one. Seconds from the connect to the reader's end of file.
double plain_copy(std::size_t total, double* reader_cpu) {
    TcpListener lis;
    TcpError err;
    if (!lis.open(0, err, LOOPBACK)) return -1;
    const auto t0 = Clock::now();
    std::thread writer([&] {
        TcpError e;
        auto s = tcp_connect(LOOPBACK, lis.port(), 5000, e);
        if (!s) return;
        char block[1024];
        std::memset(block, 'p', sizeof block);
        for (std::size_t at = 0; at < total; at += sizeof block) {
            if (s->write(block, std::min(sizeof block, total - at), e) <= 0) break;
        }
        s->close();
    });
    auto s = lis.accept(5000, err);
    std::size_t got = 0;
    const double c0 = thread_cpu();
    if (s) {
        char block[1024];
        long n;
        while ((n = s->read(block, sizeof block, err)) > 0) got += static_cast<std::size_t>(n);
    }
    *reader_cpu = thread_cpu() - c0;
    writer.join();
    const double t = seconds_since(t0);
    return got == total ? t : -1;
}

struct Run {
    double data_s = -1;  // the data connection: connected (upload: first byte) until copied
    double step3_s = -1; // step 3 sent until the device's final reply
    double cpu_s = -1;   // CPU time of the console's data thread
    std::uint64_t bytes = 0;
    std::string failure;
};

using Copy = std::function<CopyResult(TcpStream&, bool download, const std::string& file)>;

CopyResult console_copy(TcpStream& s, bool download, const std::string& file) {
    return runDataConnection(s, download, file, file);
}

// Not the console's code: the upload's socket side alone, 1024-byte reads with no file behind
// them. Measured beside the console's upload, it shows what the device's sending side allows
// and how much of the upload's time the file takes.
CopyResult reads_only(TcpStream& s, bool, const std::string&) {
    CopyResult r;
    char buf[DATA_BLOCK];
    for (;;) {
        TcpError err;
        const long n = s.read(buf, sizeof buf, err);
        if (n <= 0) {
            r.complete = n == 0;
            break;
        }
        r.bytes += static_cast<std::uint64_t>(n);
    }
    s.close();
    return r;
}

// One console-started transfer: the UDP steps as the console sends them, the data connection
// through `copy`. Download: `file` to the device as firmware; upload: the device log into a
// fresh temporary file beside `file`, as the console receives it, then put in its place.
Run console_transfer(SimClient& c, bool passive, bool download, const std::string& file,
                     const Copy& copy = console_copy) {
    Run run;
    if (download && !c.login(DEV, "root", "")) {
        run.failure = "login";
        return run;
    }
    TcpListener lis;
    TcpError err;
    int port = 0;
    if (passive) {
        auto r = c.request(DEV, 4, [](pktbuilder& b) { pkt_add_short(b, 5, 0); });
        port = r && r->code() == 0 ? r->get_int(6, 0) : 0;
    } else if (lis.open(0, err, LOOPBACK)) {
        auto r = c.request(DEV, 3, [&](pktbuilder& b) {
            pkt_add_short(b, 5, static_cast<std::uint16_t>(lis.port()));
        });
        port = r && r->code() == 0 ? lis.port() : 0;
    }
    auto kind = c.request(DEV, download ? 5 : 101);
    if (port == 0 || !kind || kind->code() != 0) {
        run.failure = "steps 1 and 2";
        return run;
    }
    const auto t0 = Clock::now();
    std::optional<SimReply> final;
    std::thread udp([&] {
        final = c.request(
            DEV, download ? 8 : 7,
            [&](pktbuilder& b) {
                if (download) pkt_add_byte(b, 5, 1);
            },
            120000);
    });
    std::unique_ptr<TcpSocket> s;
    if (passive) {
        s = tcp_connect(DEV, port, DATA_TIMEOUT_MS, err);
    } else {
        s = lis.accept(10000, err);
    }
    const std::string target = download ? file : file_temp_beside(file).string();
    if (s && !target.empty()) {
        // An upload's clock starts with its first byte: in passive mode the connection is
        // there before the device has even taken step 3, and how soon it starts sending is
        // the device's, not the data path's (it shows in "step 3 to final reply").
        if (!download) {
            pollfd first{s->fd(), POLLIN, 0};
            poll(&first, 1, DATA_TIMEOUT_MS);
        }
        const auto d0 = Clock::now();
        const double c0 = thread_cpu();
        const CopyResult r = copy(*s, download, target);
        run.cpu_s = thread_cpu() - c0;
        run.data_s = seconds_since(d0);
        run.bytes = r.bytes;
    } else if (!s) {
        run.failure = "no data connection: " + err.text();
    } else {
        run.failure = "no temporary file beside " + file;
    }
    udp.join();
    run.step3_s = seconds_since(t0);
    // As the console ends an upload (outside the figures): the file flushed to the disk and
    // renamed over the last one, so its write-back does not run into the next case.
    if (!download && !target.empty() && !file_replace_with(target, file)) run.failure += " replace";
    if (!final || final->code() != 0) {
        run.failure += " final reply " + (final ? std::to_string(final->code()) : "none");
    }
    return run;
}

// The last file the device received, as the simulator tells it; waits while it is busy.
std::string received(SimProcess& sim, const std::string& addr) {
    const std::string key = "control: received " + addr + " ";
    for (int i = 0; i < 6000; ++i) {
        sim.command("received " + addr);
        const std::string out = sim.output();
        const std::size_t at = out.rfind(key);
        if (at != std::string::npos) {
            const std::string line =
                out.substr(at + key.size(), out.find('\n', at) - at - key.size());
            if (line != "busy") return line;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return "busy";
}

std::string address(int i) {
    return "127.0.0." + std::to_string(10 + i);
}

void bench_data_path(std::size_t mib, int rounds, const TempDir& dir) {
    const std::size_t total = mib << 20;
    const std::string image_path = (dir / "firmware.bin").string();
    {
        std::ofstream f(image_path, std::ios::binary);
        std::string body(total - 8, '\0');
        for (std::size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<char>(i * 2654435761u >> 24);
        f << fw_make_image(body);
    }
    const std::string log_path = (dir / "device.log").string();
    SimProcess sim({"--first", "127.0.0.10", "--quiet", "--log-size", std::to_string(total)});
    if (!sim.ready()) {
        std::printf("the simulator did not start:\n%s", sim.output().c_str());
        std::exit(1);
    }
    SimClient c;
    struct Case {
        const char* name;
        bool passive, download;
        Copy copy;
        std::vector<double> rates;
        std::vector<double> step3;
        std::vector<double> cpu;
        std::uint64_t bytes = 0;
    } cases[] = {
        {"download, active ", false, true, console_copy, {}, {}, {}},
        {"download, passive", true, true, console_copy, {}, {}, {}},
        {"upload, active   ", false, false, console_copy, {}, {}, {}},
        {"upload, passive  ", true, false, console_copy, {}, {}, {}},
        {"upload, active, socket reads only, no file (not the console's code)",
         false,
         false,
         reads_only,
         {},
         {},
         {}},
    };
    std::vector<double> plain, plain_cpu;
    for (int round = 0; round < rounds; ++round) {
        // Interleaved, so a busy moment of the machine does not fall on one case only.
        double pc = 0;
        const double p = plain_copy(total, &pc);
        if (p > 0) {
            plain.push_back(total / p / (1 << 20));
            plain_cpu.push_back(pc);
        }
        for (Case& k : cases) {
            const Run r = console_transfer(c, k.passive, k.download,
                                           k.download ? image_path : log_path, k.copy);
            if (!r.failure.empty() || r.data_s <= 0) {
                std::printf("%s: failed: %s\n", k.name, r.failure.c_str());
                continue;
            }
            k.rates.push_back(r.bytes / r.data_s / (1 << 20));
            k.step3.push_back(r.step3_s);
            k.cpu.push_back(r.cpu_s);
            k.bytes = r.bytes;
        }
    }
    if (plain.empty()) {
        std::printf("the plain copy failed\n");
        return;
    }
    const double base = median(plain);
    std::printf("1. %zu MiB through the data path, median of %d rounds\n", mib, rounds);
    std::printf(
        "   plain loopback copy, 1024-byte writes and reads: %8.1f MiB/s   (reader CPU %.2f s)\n",
        base, median(plain_cpu));
    for (const Case& k : cases) {
        if (k.rates.empty()) continue;
        const double rate = median(k.rates);
        std::printf("   %s %llu bytes: %8.1f MiB/s  ratio %.2f%s\n"
                    "      console data thread CPU %.2f s, step 3 to final reply %.2f s\n",
                    k.name, static_cast<unsigned long long>(k.bytes), rate, rate / base,
                    rate / base >= 0.5 ? "" : " BELOW 0.5", median(k.cpu), median(k.step3));
    }
}

void bench_service(int devices, std::size_t mib, const TempDir& dir) {
    std::string body((mib << 20) - 8, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 40503u >> 8);
    const std::string image = fw_make_image(body);
    const std::string path = (dir / "service.bin").string();
    std::ofstream(path, std::ios::binary) << image;
    const std::string want = "c " + std::to_string(image.size()) + " bytes crc32 " + [&] {
        char b[12];
        std::snprintf(b, sizeof b, "%08x", crc32_of(image));
        return std::string(b);
    }();

    FileService svc;
    svc.set_listen_address(LOOPBACK);
    svc.set_address_source([] { return std::vector<std::uint32_t>{LOOPBACK}; });
    svc.set_fields({path, "", dir.path().string()});
    const auto started = svc.start(0);
    if (!started.ok) {
        std::printf("the file service did not start: %s\n", started.error.c_str());
        return;
    }
    SimProcess sim(
        {"--count", std::to_string(devices), "--first", "127.0.0.10", "--control", "--quiet"});
    if (!sim.ready()) {
        std::printf("the simulator did not start:\n%s", sim.output().c_str());
        return;
    }
    const std::string target = " c 127.0.0.1:" + std::to_string(svc.port());

    // One device alone: the median of a few fetches (the first one warms up).
    std::vector<double> one;
    for (int i = 0; i < 4; ++i) {
        const auto t0 = Clock::now();
        sim.command("request " + address(0) + target);
        const std::string got = received(sim, address(0));
        const double t = seconds_since(t0);
        if (got != want) {
            std::printf("one device received \"%s\", not \"%s\"\n", got.c_str(), want.c_str());
            return;
        }
        if (i > 0) one.push_back(t);
    }
    const auto t0 = Clock::now();
    sim.command("request all" + target);
    int identical = 0;
    for (int i = 0; i < devices; ++i) identical += received(sim, address(i)) == want;
    const double all = seconds_since(t0);
    const double alone = median(one);
    std::printf("2. %d devices fetching a %zu MiB firmware from the file service at once\n",
                devices, mib);
    std::printf("   identical bytes received: %d of %d\n", identical, devices);
    std::printf("   all at once: %.3f s; one device alone: %.3f s, x %d = %.3f s; ratio %.2f\n",
                all, alone, devices, alone * devices, all / (alone * devices));
}

} // namespace

int main(int argc, char** argv) {
    const bool private_net = enter_private_netns();
    if (!private_net) std::printf("(not in a private network namespace: loopback only)\n");
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    TempDir dir;
    bench_data_path(std::max<std::size_t>(mib, 1), std::max(rounds, 1), dir);
    bench_service(50, 4, dir);
    return 0;
}
