// vantorctl exporter in front of simulated devices, with the real peers: promtool checks the
// page, and a Prometheus server scrapes it every second and is asked through its HTTP API.
// Everything runs in a private network namespace on loopback.
#include "loopback_route.h"
#include "netns.h"
#include "qtapp.h"
#include "sim_process.h"
#include "temp_dir.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Runs before main, as in the device-command tests. Without the namespace, every Exporter test
// skips in SetUp.
const bool g_private_net = [] {
    std::string why;
    return enter_private_netns() && add_loopback_default_route(why);
}();

constexpr int EXPORTER_PORT = 9650;
constexpr int PROMETHEUS_PORT = 9090;
constexpr int DEVICES = 20;

// A program of the Prometheus package: $PROMETHEUS_DIR/name, else found on PATH; empty when
// it is in neither.
std::string find_program(const std::string& name) {
    // Searches $PROMETHEUS_DIR first, then each PATH entry in order, and returns the first
    // executable hit.
    std::vector<std::string> dirs;
    if (const char* d = std::getenv("PROMETHEUS_DIR")) dirs.push_back(d);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The <= bound means a trailing ':' yields a final empty entry. Empty entries are skipped
    // below rather than treated as the current directory.
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t colon = path.find(':', at);
        if (colon == std::string::npos) colon = path.size();
        dirs.push_back(path.substr(at, colon - at));
        at = colon + 1;
    }
    for (const std::string& d : dirs) {
        const std::string p = d + "/" + name;
        if (!d.empty() && access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

struct HttpReply {
    int status = 0;
    std::string head, body;
};

// One GET to 127.0.0.1:port, read to the end (HTTP/1.0), at most 10 s.
HttpReply http_get(int port, const std::string& target) {
    // The status stays 0 on any failure (no socket, refused connection, short or headerless
    // reply), which ready() treats as not yet up.
    HttpReply r;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return r;
    timeval tv{10, 0};
    // Each read gives up after 10 s without data, so a stalled server cannot hang the test.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string all;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // An HTTP/1.0 request makes the server close the connection after replying, so reading
        // until EOF yields the whole reply.
        const std::string req = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
            char buf[65536];
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0)
                all.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    const std::size_t end = all.find("\r\n\r\n");
    if (end == std::string::npos || all.size() < 12) return r;
    // Offset 9 skips "HTTP/1.x ", so for "HTTP/1.0 200 OK" atoi reads 200.
    r.status = std::atoi(all.c_str() + 9);
    r.head = all.substr(0, end);
    r.body = all.substr(end + 4);
    return r;
}

// Runs `cmd` with `input` on stdin; its exit status and output.
int run_with_input(const std::string& cmd, const std::string& input, std::string& output) {
    TempDir tmp;
    const std::string in = (tmp / "in").string(), out = (tmp / "out").string();
    write_file(in, input);
    // Runs through the shell with stdin and stdout redirected to files in a temporary directory,
    // and stderr merged into the output. The paths are single-quoted.
    const int st = std::system((cmd + " <'" + in + "' >'" + out + "' 2>&1").c_str());
    output = read_file(out);
    // -1 when the command did not exit normally, e.g. when it was killed by a signal.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Polls every 250 ms and calls done at least once. It returns false only when done is still false
// at or after the deadline.
bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return true;
}

std::string device_ip(int i) {
    return "127.0.0." + std::to_string(10 + i);
}

class Exporter : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!g_private_net) GTEST_SKIP() << "no private network namespace (needs root)";
        // Child processes inherit VANTORM_HOME, pointing them at this test's temporary directory.
        // "--control" lets a test send the simulator commands such as "fault".
        setenv("VANTORM_HOME", home.path().c_str(), 1);
        sim = std::make_unique<SimProcess>(std::vector<std::string>{
            "--count", std::to_string(DEVICES), "--first", "127.0.0.10", "--quiet", "--control"});
        ASSERT_TRUE(sim->ready()) << sim->output();
        std::vector<std::string> args{"exporter", "--interval", "1", "--listen",
                                      "127.0.0.1:" + std::to_string(EXPORTER_PORT)};
        for (int i = 0; i < DEVICES; ++i) args.push_back(device_ip(i));
        // The exporter polls all 20 devices every second. Setup waits up to 10 s for the line
        // announcing its HTTP address.
        exporter = std::make_unique<SimProcess>(args, 0, VANTORCTL);
        ASSERT_TRUE(exporter->wait_for_line("serving http://", 10000)) << exporter->output();
    }
    void TearDown() override {
        // exporter is null when SetUp skipped or failed before starting it.
        if (!exporter) return;
        // A graceful stop: every stream is told to stop, and the devices say so.
        EXPECT_EQ(exporter->stop(), 0) << exporter->output();
        EXPECT_TRUE(exporter->wait_for_line("stopped (", 3000)) << exporter->output();
    }
    // The exporter's page once every device is up on it.
    std::string page_with_all_up() {
        std::string page;
        wait_until(
            [&] {
                page = http_get(EXPORTER_PORT, "/metrics").body;
                for (int i = 0; i < DEVICES; ++i) {
                    if (page.find("vantor_up{ip=\"" + device_ip(i) + "\"} 1\n") ==
                        std::string::npos) {
                        return false;
                    }
                }
                return page.find("vantor_serial_received_bytes_total{") != std::string::npos;
            },
            15000);
        return page;
    }

    TempDir home;
    std::unique_ptr<SimProcess> sim, exporter;
};

// A Prometheus server scraping the exporter every second, asked through its HTTP API.
class PrometheusPeer {
  public:
    // Scrapes and evaluates every second against the exporter's port, keeping its storage in the
    // temporary directory.
    explicit PrometheusPeer(const std::string& binary) {
        write_file(dir / "prometheus.yml",
                   "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                   "scrape_configs:\n  - job_name: vantor\n    static_configs:\n"
                   "      - targets: ['127.0.0.1:" +
                       std::to_string(EXPORTER_PORT) + "']\n");
        proc = std::make_unique<SimProcess>(
            std::vector<std::string>{"--config.file=" + (dir / "prometheus.yml").string(),
                                     "--storage.tsdb.path=" + (dir / "data").string(),
                                     "--web.listen-address=127.0.0.1:" +
                                         std::to_string(PROMETHEUS_PORT)},
            0, binary);
    }
    // Up to 30 s for Prometheus's readiness endpoint to answer 200.
    bool ready() {
        return wait_until([] { return http_get(PROMETHEUS_PORT, "/-/ready").status == 200; },
                          30000);
    }
    // The instant vector of `expr`: one (labels, value) per series.
    std::vector<std::pair<QJsonObject, double>> query(const std::string& expr) {
        // The expression is percent-encoded so quotes, braces and brackets survive the query
        // string.
        const QByteArray q = QUrl::toPercentEncoding(QString::fromStdString(expr));
        const HttpReply r = http_get(PROMETHEUS_PORT, "/api/v1/query?query=" + q.toStdString());
        std::vector<std::pair<QJsonObject, double>> v;
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
        for (const QJsonValue& s :
             o.value(QStringLiteral("data")).toObject().value(QStringLiteral("result")).toArray()) {
            const QJsonObject so = s.toObject();
            v.emplace_back(so.value(QStringLiteral("metric")).toObject(),
                           so.value(QStringLiteral("value")).toArray().at(1).toString().toDouble());
        }
        return v;
    }
    // The single value of `expr`, or -1 when it has none.
    double value(const std::string& expr) {
        const auto v = query(expr);
        // Also -1 when the query matches several series. count(...) over nothing gives an empty
        // result, so it reads as -1, not 0.
        return v.size() == 1 ? v[0].second : -1;
    }

    TempDir dir;
    std::unique_ptr<SimProcess> proc;
};

// promtool is looked up first but its absence skips only the last check, after the page, the
// index, 404 and the shutdown have been tested.
TEST_F(Exporter, PromtoolAcceptsThePageAndTheIndexLinksToIt) {
    const std::string promtool = find_program("promtool");
    const std::string page = page_with_all_up();
    ASSERT_NE(page.find("vantor_up{ip=\"127.0.0.29\"} 1"), std::string::npos) << page;
    EXPECT_NE(page.find("vantor_device_info{ip=\"127.0.0.10\",mac=\""), std::string::npos);
    EXPECT_NE(page.find("vantor_scrape_devices 20\n"), std::string::npos);
    const HttpReply metrics = http_get(EXPORTER_PORT, "/metrics");
    // The exporter must serve Prometheus's text exposition format 0.0.4.
    EXPECT_NE(metrics.head.find("text/plain; version=0.0.4"), std::string::npos) << metrics.head;
    const HttpReply index = http_get(EXPORTER_PORT, "/");
    EXPECT_EQ(index.status, 200);
    EXPECT_NE(index.body.find("href=\"/metrics\""), std::string::npos);
    EXPECT_EQ(http_get(EXPORTER_PORT, "/other").status, 404);
    // SIGTERM: every device is told to stop reporting and answers before the exporter ends.
    EXPECT_EQ(exporter->stop(), 0) << exporter->output();
    EXPECT_TRUE(exporter->wait_for_line("stopped (20 of 20 streams told to stop)", 3000))
        << exporter->output();
    if (promtool.empty()) {
        GTEST_SKIP() << "skipped the promtool check: promtool (Debian package prometheus) is not "
                        "on PATH or in $PROMETHEUS_DIR";
    }
    std::string out;
    // promtool reads the page on stdin and exits 0 only if it is well-formed.
    EXPECT_EQ(run_with_input("'" + promtool + "' check metrics", page, out), 0) << out;
}

TEST_F(Exporter, PrometheusSeesEveryDeviceUpCountersRisingAndASilencedOneDown) {
    const std::string binary = find_program("prometheus");
    if (binary.empty()) {
        GTEST_SKIP() << "skipped: prometheus (Debian package prometheus) is not on PATH or in "
                        "$PROMETHEUS_DIR";
    }
    PrometheusPeer prom(binary);
    ASSERT_TRUE(prom.ready()) << prom.proc->output();

    // Prometheus must see all 20 devices up within 30 s. On failure the last count and the
    // exporter's output are printed.
    EXPECT_TRUE(wait_until([&] { return prom.value("count(vantor_up == 1)") == DEVICES; }, 30000))
        << prom.value("count(vantor_up == 1)") << "\n"
        << exporter->output();
    const auto ups = prom.query("vantor_up");
    EXPECT_EQ(ups.size(), static_cast<std::size_t>(DEVICES));

    // The received bytes rise between scrapes, and so their rate is above 0.
    const std::string received = "sum(vantor_serial_received_bytes_total{ip=\"127.0.0.11\"})";
    double first = -1;
    // The first positive reading is stored, and the next wait requires a later scrape to exceed
    // it.
    ASSERT_TRUE(wait_until([&] { return (first = prom.value(received)) > 0; }, 15000));
    EXPECT_TRUE(wait_until([&] { return prom.value(received) > first; }, 15000));
    EXPECT_TRUE(wait_until(
        [&] {
            return prom.value("sum(rate(vantor_serial_received_bytes_total{ip=\"127.0.0.11\"}"
                              "[5s]))") > 0;
        },
        15000));

    // A device that stops answering goes down within three intervals; the others stay up.
    ASSERT_TRUE(sim->command("fault 127.0.0.10 silent"));
    EXPECT_TRUE(wait_until([&] { return prom.value("vantor_up{ip=\"127.0.0.10\"}") == 0; }, 20000));
    // Only the silenced device drops, leaving 19 up.
    EXPECT_EQ(prom.value("count(vantor_up == 1)"), DEVICES - 1);
}

} // namespace
