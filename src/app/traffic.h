#pragma once
// Send and receive rates of serial ports, computed from successive statistics reports, kept
// for a sliding span of time (a ring of points per port, in memory only). A counter that goes
// backwards (the device restarted) starts a new segment instead of a negative rate; a counter
// that passes 2^32 counts on across the wrap.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>

struct traffic_point {
    double t;  // seconds on the caller's clock, at the report that closes the interval
    double tx; // bytes per second sent since the previous report
    double rx; // bytes per second received
};

class TrafficHistory {
  public:
    // `span_s`: how far back points are kept; `max_points`: bound per port, whatever the
    // report interval.
    explicit TrafficHistory(double span_s = 600, std::size_t max_points = 1200);

    // One report of `port` at time `t`. Returns true when it added a point (the first report
    // of a segment only sets the base the next one is measured from).
    bool add(int port, double t, std::uint32_t send, std::uint32_t recv);
    // The port's segments, oldest first; the last one is the current segment and may be empty.
    const std::deque<std::deque<traffic_point>>& segments(int port) const;
    std::size_t point_count(int port) const;
    double span() const { return span_; }
    // Time of the newest report of any port; 0 before the first.
    double latest() const { return latest_; }

    // True when going from `before` to `now` is a wrap at 2^32 rather than a restart.
    static bool wrapped(std::uint32_t before, std::uint32_t now);

  private:
    struct Port {
        bool has_base = false;
        double t = 0;
        std::uint32_t send = 0, recv = 0;
        std::deque<std::deque<traffic_point>> segments;
        std::size_t points = 0;
    };
    void trim(Port& p, double now);

    double span_;
    std::size_t max_points_;
    double latest_ = 0;
    std::map<int, Port> ports_;
};
