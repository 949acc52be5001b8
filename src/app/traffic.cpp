// Rates of serial ports from successive statistics reports.

#include "app/traffic.h"

TrafficHistory::TrafficHistory(double span_s, std::size_t max_points)
    : span_(span_s), max_points_(max_points < 1 ? 1 : max_points) {}

bool TrafficHistory::wrapped(std::uint32_t before, std::uint32_t now) {
    // A restart brings a counter back near zero from anywhere; a wrap only from near the top.
    // Only the top quarter going into the bottom quarter is read as a wrap.
    return before >= 0xC0000000u && now < 0x40000000u;
}

bool TrafficHistory::add(int port, double t, std::uint32_t send, std::uint32_t recv) {
    Port& p = ports_[port];
    if (t > latest_) latest_ = t;
    bool added = false;
    if (!p.has_base) {
        p.segments.emplace_back();
    } else {
        const bool back =
            (send < p.send && !wrapped(p.send, send)) || (recv < p.recv && !wrapped(p.recv, recv));
        const double dt = t - p.t;
        if (back) {
            if (!p.segments.back().empty()) p.segments.emplace_back();
        } else if (dt > 0) {
            // Unsigned differences count on across a wrap.
            const std::uint32_t dsend = send - p.send;
            const std::uint32_t drecv = recv - p.recv;
            p.segments.back().push_back({t, dsend / dt, drecv / dt});
            ++p.points;
            added = true;
        }
    }
    p.has_base = true;
    p.t = t;
    p.send = send;
    p.recv = recv;
    trim(p, t);
    return added;
}

void TrafficHistory::trim(Port& p, double now) {
    const double oldest = now - span_;
    while (!p.segments.empty()) {
        auto& first = p.segments.front();
        while (!first.empty() && (first.front().t < oldest || p.points > max_points_)) {
            first.pop_front();
            --p.points;
        }
        // The current segment stays even when empty: the next point belongs to it.
        if (!first.empty() || p.segments.size() == 1) break;
        p.segments.pop_front();
    }
}

const std::deque<std::deque<traffic_point>>& TrafficHistory::segments(int port) const {
    static const std::deque<std::deque<traffic_point>> none;
    auto it = ports_.find(port);
    return it == ports_.end() ? none : it->second.segments;
}

std::size_t TrafficHistory::point_count(int port) const {
    auto it = ports_.find(port);
    return it == ports_.end() ? 0 : it->second.points;
}
