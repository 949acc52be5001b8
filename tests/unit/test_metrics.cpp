// The exporter's store and page: 64-bit totals across wraps and restarts, and the exposition
// text with its families, labels and escapes.

#include "app/metrics.h"
#include "replies.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// One port's statistics value: a leading byte 1, the mode byte, then the send, receive,
// receive-error and line words, each 4 bytes little-endian, 18 bytes in all.
std::string port_arg(std::uint8_t mode, std::uint32_t send, std::uint32_t recv,
                     std::uint32_t rerror, std::uint32_t lines) {
    std::string a;
    a += static_cast<char>(1);
    a += static_cast<char>(mode);
    for (std::uint32_t v : {send, recv, rerror, lines}) {
        for (int i = 0; i < 4; ++i) a += static_cast<char>(v >> (8 * i) & 0xFF);
    }
    return a;
}

// Each port's value is tagged SERSTAT_ARG_BASE + port - 1, so port 1 uses the base tag itself.
std::vector<std::uint8_t> report(std::vector<std::pair<int, std::string>> ports) {
    return make_reply(1, 0, 25, {}, [&](pktbuilder& b) {
        for (const auto& [port, data] : ports) {
            pkt_add_bytes(b, static_cast<std::uint8_t>(SERSTAT_ARG_BASE + port - 1), data.data(),
                          static_cast<int>(data.size()));
        }
    });
}

// Views the bytes in place as a packet; the vector must outlive the pointer.
const packet* pkt(const std::vector<std::uint8_t>& bytes) {
    return reinterpret_cast<const packet*>(bytes.data());
}

// The newlines on both sides keep a sample from matching a longer line with the same prefix; the
// page's first line can never match.
bool has_line(const std::string& page, const std::string& line) {
    return page.find("\n" + line + "\n") != std::string::npos;
}

} // namespace

// 32-bit readings feed a 64-bit total: a drop from the top quarter into the bottom quarter counts
// as a wrap (0xFFFFFF00 then 0x100 gives 0x100000100), while any other drop counts as a device
// restart and the total starts again from the new reading.
TEST(MetricCounter, KeepsCountingAcrossWrapsAndRestartsOnReboot) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> readings;
        std::uint64_t total;
    };
    const Case cases[] = {
        {"first reading is the total", {1000}, 1000},
        {"steps add up", {1000, 1500, 1500, 4000}, 4000},
        {"top quarter to bottom quarter wraps", {0xFFFFFF00u, 0x100}, 0x100000100ull},
        {"two wraps", {0xF0000000u, 0x10, 0xF0000000u, 0x10}, 0x200000010ull},
        {"a fall from the middle is a restart", {0x80000000u, 0x10}, 0x10},
        {"a small fall is a restart", {5000, 20}, 20},
        {"counting on after a restart", {5000, 20, 70}, 70},
    };
    for (const Case& c : cases) {
        MetricCounter m;
        for (std::uint32_t r : c.readings) metric_counter_step(m, r);
        EXPECT_EQ(m.total, c.total) << c.what;
    }
}

// Device b is added but never identified or reported, so it appears as down with no info sample,
// yet it still counts toward vantor_scrape_devices.
TEST(MetricsPage, FamiliesSamplesAndLabels) {
    MetricStore store(5);
    const int a = store.add(0x7F00000A);
    const int b = store.add(0x7F00000B); // never heard
    dinfo info{};
    info.ip = 0x7F00000A;
    const std::uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::memcpy(info.mac, mac, 6);
    std::strcpy(info.name, "\xC8\xFD\xBA\xC5\"x\\"); // GBK "三号" and characters to escape
    std::strcpy(info.model, "VT-16");
    std::strcpy(info.version, "2.1");
    store.identity(a, info, 100);
    store.report(
        a, pkt(report({{1, port_arg(10, 0xFFFFFFF0u, 7, 1, 0xC1D)}, {3, port_arg(0, 0, 0, 0, 0)}})),
        100);
    // At time 104 port 1's sent counter wraps; port 3 keeps its first reading.
    store.report(a, pkt(report({{1, port_arg(10, 0x10, 9, 1, 0xC1D)}})), 104);
    (void)b;

    // Rendering at 110, six seconds after the last report, still shows device a up.
    const std::string page = metrics_render(store.snapshot(), 110);
    for (const char* family :
         {"vantor_up gauge", "vantor_device_info gauge", "vantor_serial_sent_bytes_total counter",
          "vantor_serial_received_bytes_total counter",
          "vantor_serial_receive_errors_total counter", "vantor_serial_mode gauge",
          "vantor_serial_line_state gauge", "vantor_scrape_devices gauge",
          "vantor_exporter_reports_total counter"}) {
        EXPECT_TRUE(has_line(page, std::string("# TYPE ") + family)) << family;
    }
    EXPECT_TRUE(has_line(page, "vantor_up{ip=\"127.0.0.10\"} 1"));
    EXPECT_TRUE(has_line(page, "vantor_up{ip=\"127.0.0.11\"} 0"));
    // The GBK name appears as UTF-8 with the quote and backslash escaped, and the MAC is printed
    // in upper-case hex separated by colons.
    EXPECT_TRUE(has_line(page, "vantor_device_info{ip=\"127.0.0.10\",mac=\"00:1A:2B:3C:4D:5E\","
                               "name=\"三号\\\"x\\\\\",model=\"VT-16\",version=\"2.1\"} 1"))
        << page;
    EXPECT_EQ(page.find("vantor_device_info{ip=\"127.0.0.11\""), std::string::npos);
    // 0xFFFFFFF0 then 0x10: 32 bytes more across the wrap.
    EXPECT_TRUE(
        has_line(page, "vantor_serial_sent_bytes_total{ip=\"127.0.0.10\",port=\"1\"} 4294967312"));
    EXPECT_TRUE(
        has_line(page, "vantor_serial_received_bytes_total{ip=\"127.0.0.10\",port=\"1\"} 9"));
    EXPECT_TRUE(has_line(page, "vantor_serial_sent_bytes_total{ip=\"127.0.0.10\",port=\"3\"} 0"));
    EXPECT_TRUE(
        has_line(page, "vantor_serial_mode{ip=\"127.0.0.10\",port=\"1\",mode=\"terminal\"} 1"));
    // Mode 0 renders as 关闭, while mode 10 on port 1 renders as terminal.
    EXPECT_TRUE(has_line(page, "vantor_serial_mode{ip=\"127.0.0.10\",port=\"3\",mode=\"关闭\"} 1"));
    // 0xC1D: DTR 1, DSR 3, RTS 1, CTS 0, DCD 0, RING 3.
    const std::pair<const char*, int> lines[] = {{"rts", 1}, {"cts", 0}, {"dtr", 1},
                                                 {"dsr", 3}, {"dcd", 0}, {"ring", 3}};
    for (const auto& [signal, value] : lines) {
        EXPECT_TRUE(has_line(page, std::string("vantor_serial_line_state{ip=\"127.0.0.10\","
                                               "port=\"1\",signal=\"") +
                                       signal + "\"} " + std::to_string(value)))
            << signal;
    }
    // Two devices in the store and two reports received.
    EXPECT_TRUE(has_line(page, "vantor_scrape_devices 2"));
    EXPECT_TRUE(has_line(page, "vantor_exporter_reports_total 2"));
    // Past three intervals without a word the device is down.
    EXPECT_TRUE(has_line(metrics_render(store.snapshot(), 120), "vantor_up{ip=\"127.0.0.10\"} 0"));
}
