/*
 * Keeps per-device metrics under one mutex and renders a copy of them as Prometheus text.
 * MetricStore::add gives each device an index that identity and report then use. report folds each
 * port's 32-bit device counters into 64-bit totals through metric_counter_step. snapshot copies
 * the whole state under the lock, and metrics_render works only from that copy. It emits each
 * metric family as its HELP and TYPE lines followed by one sample per device, or per device and
 * port.
 */
#include "app/metrics.h"

#include "app/traffic.h"
#include "syswin/gbk.h"
#include "syswin/sys.h"

#include <algorithm>
#include <cstring>

void metric_counter_step(MetricCounter& c, std::uint32_t reading) {
    // First reading: the total starts at the reading itself, not at zero.
    if (!c.seen) {
        c.total = reading;
    } else if (reading >= c.last) {
        // Forward step: the difference is added, e.g. last 1000 and reading 1500 add 500.
        c.total += reading - c.last;
    } else if (TrafficHistory::wrapped(c.last, reading)) {
        // Wrap: e.g. last 4294967040 and reading 256 add 4294967296 - 4294967040 + 256 = 512.
        c.total += (std::uint64_t{1} << 32) - c.last + reading;
    } else {
        // E.g. last 1000 and reading 10 is no wrap, so the total becomes 10.
        c.total = reading; // restarted
    }
    c.seen = true;
    c.last = reading;
}

int MetricStore::add(std::uint32_t ip) {
    std::lock_guard<std::mutex> lock(mu_);
    MetricDevice d;
    d.ip = ip;
    data_.devices.push_back(std::move(d));
    // The index is the device's position in devices; this class only appends, so the index stays
    // valid.
    return static_cast<int>(data_.devices.size()) - 1;
}

namespace {

std::string text_of(const char* gbk, std::size_t cap) {
    // Reads at most cap bytes and stops at the first NUL, so a field that fills its buffer without
    // a terminator stays bounded.
    return gbk_to_utf8(std::string_view(gbk, strnlen(gbk, cap)));
}

} // namespace

void MetricStore::identity(int dev, const dinfo& info, double now) {
    // The fixed-size GBK fields are converted before the lock is taken, so the lock covers only
    // the assignments.
    std::string name = text_of(info.name, sizeof info.name);
    std::string model = text_of(info.model, sizeof info.model);
    std::string version = text_of(info.version, sizeof info.version);
    std::lock_guard<std::mutex> lock(mu_);
    // dev must be an index returned by add; it is not checked.
    MetricDevice& d = data_.devices[static_cast<std::size_t>(dev)];
    d.identified = true;
    d.mac = mac_to_text(info.mac);
    d.name = std::move(name);
    d.model = std::move(model);
    d.version = std::move(version);
    d.heard = now;
}

void MetricStore::report(int dev, const packet* reply, double now) {
    std::lock_guard<std::mutex> lock(mu_);
    MetricDevice& d = data_.devices[static_cast<std::size_t>(dev)];
    d.heard = now;
    // Counts every report, even one with no readable port.
    ++data_.reports;
    // Tries each port number from 1 to SERSTAT_MAX_PORTS; a port for which serstat_read is not
    // SS_OK is skipped and keeps its earlier values.
    for (int port = 1; port <= SERSTAT_MAX_PORTS; ++port) {
        serstat_port r;
        if (serstat_read(reply, port, r) != SS_OK) continue;
        // ports stays sorted by port number: a port seen for the first time is inserted at its
        // sorted place.
        auto it = std::lower_bound(d.ports.begin(), d.ports.end(), port,
                                   [](const MetricPort& p, int n) { return p.port < n; });
        if (it == d.ports.end() || it->port != port) {
            it = d.ports.insert(it, MetricPort{});
            it->port = port;
        }
        it->mode = r.mode;
        it->lines = r.lines;
        metric_counter_step(it->sent, r.send);
        metric_counter_step(it->received, r.recv);
        metric_counter_step(it->errors, r.rerror);
    }
}

MetricSnapshot MetricStore::snapshot() const {
    std::lock_guard<std::mutex> lock(mu_);
    // A full copy, so rendering reads it without the lock.
    return data_;
}

namespace {

// A label value: backslash, double quote and line feed escaped.
void put_value(std::string& out, const std::string& v) {
    // Every other character, including the bytes of non-ASCII UTF-8, goes through unchanged.
    for (char c : v) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
}

void family(std::string& out, const char* name, const char* type, const char* help) {
    // The HELP line, then the TYPE line, come before each family's samples.
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// `name{ip="..."` with the port label when `port` > 0; the caller closes the braces.
void open_sample(std::string& out, const char* name, const std::string& ip, int port) {
    out += name;
    out += "{ip=\"";
    out += ip;
    out += '"';
    if (port > 0) {
        out += ",port=\"";
        out += std::to_string(port);
        out += '"';
    }
}

// Label values for the six signals, in the order of SERSTAT_SIGNALS.
const char* const SIGNAL_NAMES[6] = {"rts", "cts", "dtr", "dsr", "dcd", "ring"};

} // namespace

std::string metrics_render(const MetricSnapshot& s, double now) {
    std::string out;
    // A capacity guess only; the string grows past it as needed.
    out.reserve(256 + s.devices.size() * 2048);
    std::vector<std::string> ips;
    ips.reserve(s.devices.size());
    // Addresses are converted once and reused by every family.
    for (const MetricDevice& d : s.devices) ips.push_back(ip_to_text(d.ip));

    family(out, "vantor_up", "gauge",
           "1 when the device's last report or query reply came within 3 intervals, else 0.");
    for (std::size_t i = 0; i < s.devices.size(); ++i) {
        const MetricDevice& d = s.devices[i];
        // Never heard (-1) counts as down. E.g. with a 5 s interval and heard at 100, the device
        // is up through now = 115 and down after that.
        const bool up = d.heard >= 0 && now - d.heard <= 3 * s.interval_s;
        open_sample(out, "vantor_up", ips[i], 0);
        out += up ? "} 1\n" : "} 0\n";
    }
    family(out, "vantor_device_info", "gauge", "The device's identity; always 1.");
    for (std::size_t i = 0; i < s.devices.size(); ++i) {
        const MetricDevice& d = s.devices[i];
        // Devices not yet identified get no info sample.
        if (!d.identified) continue;
        open_sample(out, "vantor_device_info", ips[i], 0);
        const std::pair<const char*, const std::string*> labels[] = {
            {"mac", &d.mac}, {"name", &d.name}, {"model", &d.model}, {"version", &d.version}};
        for (const auto& [label, value] : labels) {
            out += ',';
            out += label;
            out += "=\"";
            put_value(out, *value);
            out += '"';
        }
        out += "} 1\n";
    }
    struct Counter {
        const char* name;
        const char* help;
        // A pointer to member, so one loop renders all three counter families.
        MetricCounter MetricPort::*field;
    };
    const Counter counters[] = {
        {"vantor_serial_sent_bytes_total", "Bytes sent on the serial port.", &MetricPort::sent},
        {"vantor_serial_received_bytes_total", "Bytes received on the serial port.",
         &MetricPort::received},
        {"vantor_serial_receive_errors_total", "Receive errors of the serial port.",
         &MetricPort::errors},
    };
    for (const Counter& c : counters) {
        family(out, c.name, "counter", c.help);
        for (std::size_t i = 0; i < s.devices.size(); ++i) {
            // Only the ports reported so far get samples; a device with none adds nothing here.
            for (const MetricPort& p : s.devices[i].ports) {
                open_sample(out, c.name, ips[i], p.port);
                out += "} ";
                out += std::to_string((p.*c.field).total);
                out += '\n';
            }
        }
    }
    family(out, "vantor_serial_mode", "gauge", "The serial port's mode; 1 for the current one.");
    for (std::size_t i = 0; i < s.devices.size(); ++i) {
        for (const MetricPort& p : s.devices[i].ports) {
            open_sample(out, "vantor_serial_mode", ips[i], p.port);
            out += ",mode=\"";
            // The mode's name from serstat_mode_name, escaped as a label value.
            put_value(out, serstat_mode_name(p.mode));
            out += "\"} 1\n";
        }
    }
    family(out, "vantor_serial_line_state", "gauge",
           "The serial line signal's state: 0 off, 1 on, 2 not present, 3 error.");
    for (std::size_t i = 0; i < s.devices.size(); ++i) {
        for (const MetricPort& p : s.devices[i].ports) {
            for (int k = 0; k < 6; ++k) {
                open_sample(out, "vantor_serial_line_state", ips[i], p.port);
                out += ",signal=\"";
                out += SIGNAL_NAMES[k];
                out += "\"} ";
                // Two bits per signal, at the shift SERSTAT_SIGNALS gives it; the help line above
                // maps the values 0 to 3.
                out += std::to_string((p.lines >> SERSTAT_SIGNALS[k]) & 3u);
                out += '\n';
            }
        }
    }
    family(out, "vantor_scrape_devices", "gauge", "Devices the exporter is configured with.");
    // Counts every added device, whether heard from or not.
    out += "vantor_scrape_devices " + std::to_string(s.devices.size()) + "\n";
    family(out, "vantor_exporter_reports_total", "counter",
           "Statistics reports received from all devices.");
    out += "vantor_exporter_reports_total " + std::to_string(s.reports) + "\n";
    return out;
}
