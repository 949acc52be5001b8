#pragma once
// What the metrics exporter holds of each device (identity, last heard, serial port counters
// as 64-bit totals) and its rendering in the Prometheus text exposition format 0.0.4. Updated
// on the thread that talks to the devices; a scrape takes a snapshot under the lock and renders
// it without waiting for anything else.

#include "proc/device.h"
#include "proc/serstat.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// A device counter (32 bits, wrapping) kept as a 64-bit total.
struct MetricCounter {
    bool seen = false;
    std::uint32_t last = 0;
    std::uint64_t total = 0;
};
// Takes the next reading: a step from the top quarter of the range to the bottom quarter is a
// wrap and counts on; any other step back (the device restarted) starts again from the reading,
// which Prometheus takes as a counter reset.
void metric_counter_step(MetricCounter& c, std::uint32_t reading);

struct MetricPort {
    int port = 0; // from 1
    int mode = 0;
    std::uint32_t lines = 0;
    MetricCounter sent, received, errors;
};

struct MetricDevice {
    std::uint32_t ip = 0;
    bool identified = false;
    std::string mac, name, model, version; // UTF-8
    double heard = -1;                     // seconds on the caller's clock; -1: never
    std::vector<MetricPort> ports;         // the ports reported so far, by port number
};

struct MetricSnapshot {
    std::vector<MetricDevice> devices;
    std::uint64_t reports = 0;
    double interval_s = 5;
};

class MetricStore {
  public:
    explicit MetricStore(double interval_s) { data_.interval_s = interval_s; }
    // Adds a device; its index for the updates below.
    int add(std::uint32_t ip);
    void identity(int dev, const dinfo& info, double now);
    // One statistics report: every port present in it.
    void report(int dev, const packet* reply, double now);
    MetricSnapshot snapshot() const;

  private:
    mutable std::mutex mu_;
    MetricSnapshot data_;
};

// The metrics page of `s` at time `now` (the clock of the updates).
std::string metrics_render(const MetricSnapshot& s, double now);
