// vantorctl discovery and identity: search, scan, query, and the factory reset by MAC.

#include "commands.h"
#include "devcli.h"

#include "app/settings.h"
#include "proc/dev.h"
#include "syswin/gbk.h"
#include "syswin/sys.h"
#include "syswin/timer.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

using namespace devcli;

namespace {

constexpr std::uint32_t MAX_SCAN = 1u << 24; // a whole class A network

// ---- discovery ----

// Runs a scan and prints what the table holds afterwards: every device that answered.
int run_scan(const Args& a, std::uint32_t first, int total, int rate, bool search = false) {
    Session s(a);
    if (!s.ok()) return EXIT_FAILED;
    bool stop = false;
    const int pause = 1000 / rate;
    int sent = 0;
    // Send times from the socket layer's counter: the achieved pace of the scan.
    using clock = std::chrono::steady_clock;
    clock::time_point first_send{}, last_send{};
    int sends = 0;
    sock_set_count_hook([&](int, int direction) {
        if (direction != 0) return;
        last_send = clock::now();
        if (sends++ == 0) first_send = last_send;
    });
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    // A stop flag the signal handler can set through the event loop's polling.
    systimer* poll = timer_new();
    timer_set_handler(poll, [&] {
        if (g_interrupted) stop = true;
    });
    timer_set_interval(poll, 50);
    timer_set_enabled(poll, true);
    // The devices found are listed here rather than kept in the device table, so a scan is not
    // limited by the table's size. A device that answers twice is listed once.
    std::vector<dinfo> found;
    dev_hooks().attach_found = [&](device* d) {
        auto same = [&](const dinfo& f) {
            return mac_present(d->dev.mac) ? std::memcmp(f.mac, d->dev.mac, 6) == 0
                                           : f.ip == d->dev.ip;
        };
        if (auto it = std::find_if(found.begin(), found.end(), same); it != found.end()) {
            *it = d->dev;
        } else {
            found.push_back(d->dev);
        }
        return false; // the command layer frees the record
    };
    scanRange(first, total, stop, pause, sent);
    dev_hooks().attach_found = [](device*) { return true; };
    timer_free(poll);
    sock_set_count_hook(nullptr);

    std::sort(found.begin(), found.end(),
              [](const dinfo& x, const dinfo& y) { return x.ip < y.ip; });
    Table table({std::begin(IDENTITY_HEAD), std::end(IDENTITY_HEAD)});
    for (const dinfo& info : found) {
        if (a.json) {
            print_identity_json(info);
        } else {
            table.add(identity_row(info));
        }
    }
    if (!a.json) table.print();
    std::fflush(stdout);

    const double span = std::chrono::duration<double>(last_send - first_send).count();
    if (!search) {
        const double achieved = sends > 1 && span > 0 ? (sends - 1) / span : 0.0;
        std::fprintf(stderr,
                     "scan: %d of %d addresses queried in %.3f s, %.1f/s (nominal %d/s), "
                     "%zu devices found\n",
                     sent, total, span, achieved, 1000 / pause, found.size());
    } else {
        std::fprintf(stderr, "search: %zu devices found\n", found.size());
    }
    if (g_interrupted) return EXIT_FAILED;
    if (found.empty()) {
        std::fprintf(stderr, "no device answered\n");
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

} // namespace

int cmd_query(int argc, char** argv) {
    Args a;
    std::unique_ptr<Session> session;
    std::vector<Target> targets;
    if (int status =
            begin_ip_command(argc, argv, "reads each device's identity", a, session, targets);
        status >= 0) {
        return status;
    }
    send_all(targets, CMD_QUERY_DEV, Send::plain, on_query);
    Table table({std::begin(IDENTITY_HEAD), std::end(IDENTITY_HEAD)});
    for (Target& t : targets) {
        if (t.result != UR_OK) {
            if (a.json) print_outcome_json(t);
            continue;
        }
        const dinfo info = dev_read_identity(t.pkt());
        if (info.ip == 0) {
            // The console ignores such a reply: it names no device.
            t.result = UR_FAIL;
            t.message = "malformed reply: no device address in it";
            if (a.json) print_outcome_json(t);
            continue;
        }
        if (a.json) {
            print_identity_json(info);
        } else {
            table.add(identity_row(info));
        }
    }
    if (!a.json) table.print();
    return report_failures(targets);
}

int cmd_search(int argc, char** argv) {
    Args a;
    if (!parse_args(argc, argv, {}, a) || !a.pos.empty()) {
        std::fprintf(stderr,
                     "usage: vantorctl search [options]\n"
                     "  one broadcast query on the local segment; lists the devices that "
                     "answer within 3 s\n\n%s",
                     COMMON_HELP);
        return EXIT_USAGE;
    }
    return run_scan(a, 0xFFFFFFFFu, 1, 1000, true);
}

int cmd_scan(int argc, char** argv) {
    Args a;
    long rate = 10;
    bool ok = parse_args(argc, argv, {"--rate"}, a) && a.pos.size() == 2;
    if (ok && a.value("--rate")) {
        ok = parse_int(*a.value("--rate"), 1, 1000, rate) &&
             (rate == 1 || rate == 10 || rate == 100 || rate == 1000);
    }
    if (!ok) {
        std::fprintf(
            stderr,
            "usage: vantorctl scan FIRST LAST [--rate 1|10|100|1000] [options]\n"
            "  queries every address from FIRST to LAST at the given rate per second\n"
            "  (default 10), then waits 3 s for late replies; lists the devices found\n\n%s",
            COMMON_HELP);
        return EXIT_USAGE;
    }
    const std::uint32_t first = cli_ip("scan", a.pos[0]);
    const std::uint32_t last = cli_ip("scan", a.pos[1]);
    if (first == 0 || last == 0) {
        std::fprintf(stderr, "vantorctl scan: Invalid ip address\n");
        return EXIT_USAGE;
    }
    if (last < first) {
        std::fprintf(stderr, "vantorctl scan: Starting ip address should < Ending ip address\n");
        return EXIT_USAGE;
    }
    // A scan ends within a day at its rate.
    const std::uint64_t total = std::uint64_t{last} - first + 1;
    const std::uint64_t bound = std::min<std::uint64_t>(MAX_SCAN, 86400ull * rate);
    if (total > bound) {
        std::fprintf(stderr,
                     "vantorctl scan: the range of %llu addresses is too large: at most %llu at "
                     "%ld/s (a day's scan, and never more than %u)\n",
                     static_cast<unsigned long long>(total), static_cast<unsigned long long>(bound),
                     rate, MAX_SCAN);
        return EXIT_USAGE;
    }
    return run_scan(a, first, static_cast<int>(total), static_cast<int>(rate));
}

// ---- factory reset ----

int cmd_reset(int argc, char** argv) {
    Args a;
    device target;
    bool ok = parse_args(argc, argv, {"--ip", "--mask"}, a) && a.pos.size() == 1 &&
              mac_from_text(a.pos[0].c_str(), target.dev.mac) == 0 && mac_present(target.dev.mac);
    const std::string ip = a.value("--ip") ? *a.value("--ip") : "";
    const std::string mask = a.value("--mask") ? *a.value("--mask") : "";
    if (ok && ((!ip.empty() && cli_ip("reset", ip) == 0) ||
               (!mask.empty() && mask != "255.255.255.255" && cli_ip("reset", mask) == 0))) {
        ok = false;
    }
    if (!ok) {
        std::fprintf(stderr,
                     "usage: vantorctl reset MAC [--ip ADDR] [--mask MASK] [options]\n"
                     "  broadcasts a factory reset to the device with this MAC\n"
                     "  (XX:XX:XX:XX:XX:XX), optionally giving it a new address and mask\n\n%s",
                     COMMON_HELP);
        return EXIT_USAGE;
    }
    Session s(a);
    if (!s.ok()) return EXIT_FAILED;
    std::string message;
    const uresult r = dev_reset_factory(&target, ip.c_str(), mask.c_str(), &message);
    message = gbk_to_utf8(message);
    const device* now = nullptr;
    for (int i = 0; i < MAX_DEVS && r == UR_OK; ++i) {
        const device* d = dev_at(i);
        if (d && d->dstate == DS_REPORTED && std::memcmp(d->dev.mac, target.dev.mac, 6) == 0) {
            now = d;
        }
    }
    if (a.json) {
        JsonWriter j(true);
        j.begin_object();
        if (now) {
            identity_json(j, now->dev);
        } else {
            json_field(j, "mac", mac_to_text(target.dev.mac));
        }
        json_field(j, "result", std::string(result_name(r)));
        json_field(j, "message", message);
        j.end_object();
        print_json(j);
    } else if (now) {
        Table table({std::begin(IDENTITY_HEAD), std::end(IDENTITY_HEAD)});
        table.add(identity_row(now->dev));
        table.print();
    }
    if (r != UR_OK) {
        print_reason(mac_to_text(target.dev.mac), r, message);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}
