// vantorctl discovery and identity: search, scan, query, and the factory reset by MAC.

#include "commands.h"
#include "devcli.h"

#include "cliargs.h"

#include "app/settings.h"
#include "app/strint.h"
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

// The limit is 1u << 24, that is 16,777,216 addresses. scan() also limits a range to one day's
// queries at the chosen rate, whichever is smaller. At rate 10 that is 864,000 addresses. At rate
// 1000 the day's 86,400,000 is cut down to this limit.
constexpr std::uint32_t MAX_SCAN = 1u << 24; // a whole class A network

// ---- discovery ----

// Runs a scan and prints what the table holds afterwards: every device that answered.
int run_scan(const cli::Common& a, std::uint32_t first, int total, int rate, bool search = false) {
    Session s(a);
    if (!s.ok()) return EXIT_FAILED;
    bool stop = false;
    // The rate becomes a pause in milliseconds between queries. scan passes only 1, 10, 100 or
    // 1000, giving pauses of 1000, 100, 10 and 1, and search passes 1000. The nominal rate printed
    // below is 1000 / pause, which gives these rates back exactly.
    const int pause = 1000 / rate;
    int sent = 0;
    // Send times from the socket layer's counter: the achieved pace of the scan.
    using clock = std::chrono::steady_clock;
    clock::time_point first_send{}, last_send{};
    int sends = 0;
    // Only traffic with direction 0 is counted as a send. The first send sets both first_send and
    // last_send, so a single send gives a span of zero.
    sock_set_count_hook([&](int, int direction) {
        if (direction != 0) return;
        last_send = clock::now();
        if (sends++ == 0) first_send = last_send;
    });
    // An interrupt reaches the scan only through g_interrupted. The timer below polls it and turns
    // it into stop, which scanRange watches.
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
    // A device is matched by its MAC when the reply carries one, and by its IP otherwise. A
    // repeated reply overwrites the earlier entry, so the last answer from a device is the one
    // listed.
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
    // stop and sent are passed by reference. The timer can end the range early through stop, and
    // sent comes back as the count of addresses queried for the summary line.
    scanRange(first, total, stop, pause, sent);
    // The hook and the count hook are replaced before found, stop and the timer go out of scope,
    // because both lambdas capture these locals by reference. The replacement hook returns true,
    // unlike the scan's hook.
    dev_hooks().attach_found = [](device*) { return true; };
    timer_free(poll);
    sock_set_count_hook(nullptr);

    // Devices are sorted by the numeric value of their IP, so the table and the JSON lines come
    // out in ascending address order.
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
        // The rate is counted over the intervals between sends. For example, 11 sends across 1.0 s
        // give 10.0/s. With one send or a zero span the achieved rate shows as 0.
        const double achieved = sends > 1 && span > 0 ? (sends - 1) / span : 0.0;
        std::fprintf(stderr,
                     "scan: %d of %d addresses queried in %.3f s, %.1f/s (nominal %d/s), "
                     "%zu devices found\n",
                     sent, total, span, achieved, 1000 / pause, found.size());
    } else {
        std::fprintf(stderr, "search: %zu devices found\n", found.size());
    }
    // An interrupted scan fails even when devices were found and listed.
    if (g_interrupted) return EXIT_FAILED;
    if (found.empty()) {
        std::fprintf(stderr, "no device answered\n");
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

// FIRST and LAST stay as text until scan() parses them. rate is set only by the --rate check,
// which accepts 1, 10, 100 or 1000.
struct ScanArgs : cli::Common {
    std::string first, last;
    long rate = 10;
};

int scan(const ScanArgs& a) {
    const std::uint32_t first = cli_ip("scan", a.first);
    const std::uint32_t last = cli_ip("scan", a.last);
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
    const std::uint64_t bound = std::min<std::uint64_t>(MAX_SCAN, 86400ull * a.rate);
    if (total > bound) {
        std::fprintf(stderr,
                     "vantorctl scan: the range of %llu addresses is too large: at most %llu at "
                     "%ld/s (a day's scan, and never more than %u)\n",
                     static_cast<unsigned long long>(total), static_cast<unsigned long long>(bound),
                     a.rate, MAX_SCAN);
        return EXIT_USAGE;
    }
    // total is at most MAX_SCAN at this point, so it fits in an int.
    return run_scan(a, first, static_cast<int>(total), static_cast<int>(a.rate));
}

int query(const IpArgs& a) {
    std::unique_ptr<Session> session;
    std::vector<Target> targets;
    // A negative status means go on with the session and targets filled in. Any other value is the
    // exit status to return at once.
    if (int status = begin_ip_command(a, session, targets); status >= 0) return status;
    send_all(targets, CMD_QUERY_DEV, Send::plain, on_query);
    Table table({std::begin(IDENTITY_HEAD), std::end(IDENTITY_HEAD)});
    for (Target& t : targets) {
        // Failed targets get a JSON outcome line only in JSON mode. In text mode they are reported
        // by report_failures.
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
    // The exit status comes from every target's result, including those marked UR_FAIL above for a
    // malformed reply.
    return report_failures(targets);
}

} // namespace

Run define_query(CLI::App& cmd) {
    auto a = add_ip_args(cmd, "reads each device's identity");
    return [a] { return query(*a); };
}

Run define_search(CLI::App& cmd) {
    auto a = std::make_shared<cli::Common>();
    cli::describe(cmd, "[options]",
                  "  one broadcast query on the local segment; lists the devices that answer "
                  "within 3 s");
    cli::add_common(cmd, *a);
    // search is a one-address scan of 0xFFFFFFFF (the broadcast address) at rate 1000. With search
    // set, only the device count is printed, not the pacing summary.
    return [a] { return run_scan(*a, 0xFFFFFFFFu, 1, 1000, true); };
}

Run define_scan(CLI::App& cmd) {
    auto a = std::make_shared<ScanArgs>();
    cli::describe(cmd, "FIRST LAST [--rate 1|10|100|1000] [options]",
                  "  queries every address from FIRST to LAST at the given rate per second\n"
                  "  (default 10), then waits 3 s for late replies; lists the devices found");
    cmd.add_option("FIRST", a->first)->required();
    cmd.add_option("LAST", a->last)->required();
    cliargs::add_checked(
        cmd, "--rate",
        [a](const std::string& v) {
            const StrictInt n = strict_int(v);
            // Only the exact values 1, 10, 100 and 1000 are accepted, so 1000 / rate in run_scan
            // is always a whole pause with no remainder.
            if (!n.ok || (n.value != 1 && n.value != 10 && n.value != 100 && n.value != 1000)) {
                return "--rate: '" + v + "' is not one of 1, 10, 100, 1000";
            }
            a->rate = n.value;
            return std::string();
        },
        "queries per second: 1, 10, 100 or 1000 (default 10)")
        ->type_name("N");
    cli::add_common(cmd, *a);
    return [a] { return scan(*a); };
}

// ---- factory reset ----

namespace {

// The parser fills in only the MAC of target. ip and mask stay empty strings when --ip and --mask
// are not given.
struct ResetArgs : cli::Common {
    device target;
    std::string ip, mask;
};

int reset(ResetArgs& a) {
    device& target = a.target;
    Session s(a);
    if (!s.ok()) return EXIT_FAILED;
    std::string message;
    // The returned message is converted from GBK to UTF-8 before it is printed or put into JSON.
    const uresult result = dev_reset_factory(&target, a.ip.c_str(), a.mask.c_str(), &message);
    message = gbk_to_utf8(message);
    const device* now = nullptr;
    // The table is searched only after a successful reset. It looks for a reported device with the
    // same MAC, and the last match in table order is kept. On failure now stays null.
    for (int i = 0; i < MAX_DEVS && result == UR_OK; ++i) {
        const device* d = dev_at(i);
        if (d && d->dstate == DS_REPORTED && std::memcmp(d->dev.mac, target.dev.mac, 6) == 0) {
            now = d;
        }
    }
    if (a.json) {
        // Without a matching device, the JSON object carries only the MAC, followed by result and
        // message.
        Json j = now ? identity_json(now->dev) : Json{{"mac", mac_to_text(target.dev.mac)}};
        j["result"] = result_name(result);
        j["message"] = message;
        print_json(j);
    } else if (now) {
        Table table({std::begin(IDENTITY_HEAD), std::end(IDENTITY_HEAD)});
        table.add(identity_row(now->dev));
        table.print();
    }
    // In text mode a successful reset with no matching reported device prints nothing and still
    // exits OK.
    if (result != UR_OK) {
        print_reason(mac_to_text(target.dev.mac), result, message);
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

} // namespace

Run define_reset(CLI::App& cmd) {
    auto a = std::make_shared<ResetArgs>();
    cli::describe(cmd, "MAC [--ip ADDR] [--mask MASK] [options]",
                  "  broadcasts a factory reset to the device with this MAC\n"
                  "  (XX:XX:XX:XX:XX:XX), optionally giving it a new address and mask");
    cliargs::add_checked(cmd, "MAC", [a](const std::string& v) {
        device& t = a->target;
        // The text must parse, and mac_present must also hold for the parsed bytes, before the MAC
        // is accepted.
        if (mac_from_text(v.c_str(), t.dev.mac) == 0 && mac_present(t.dev.mac)) {
            return std::string();
        }
        return "MAC: \"" + v + "\" is not of the form XX:XX:XX:XX:XX:XX";
    })->required();
    cliargs::add_checked(
        cmd, "--ip",
        [a](const std::string& v) {
            // An empty --ip is accepted and stored as an empty string, the same as leaving it out.
            if (!v.empty() && cli_ip("reset", v) == 0) {
                return "--ip: \"" + v + "\" is not an IPv4 address";
            }
            a->ip = v;
            return std::string();
        },
        "the device's new address")
        ->type_name("ADDR");
    cliargs::add_checked(
        cmd, "--mask",
        [a](const std::string& v) {
            // The all-ones mask is accepted without going through cli_ip. Any other non-empty text
            // must parse as an address.
            if (!v.empty() && v != "255.255.255.255" && cli_ip("reset", v) == 0) {
                return "--mask: \"" + v + "\" is not an IPv4 address";
            }
            a->mask = v;
            return std::string();
        },
        "the device's new network mask")
        ->type_name("MASK");
    cli::add_common(cmd, *a);
    return [a] { return reset(*a); };
}
