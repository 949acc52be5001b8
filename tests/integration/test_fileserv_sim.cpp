// The file service against simulated devices that connect to it and ask for files, in process
// and as `vantorctl serve`.

#include "app/fileserv.h"
#include "firmware.h"
#include "log_capture.h"
#include "netns.h"
#include "sim_process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

namespace {

// Runs at static initialisation, while the process is still single-threaded. Its result is checked
// in each SetUp rather than here, so a failure shows up as a failed test instead of stopping the
// program at load.
[[maybe_unused]] const bool g_private_net = enter_private_netns(); // before any thread starts

// Formats a CRC as eight lowercase hex digits with leading zeros, the form the simulator prints
// after "crc32". For example, 0x1a2b gives "00001a2b". Twelve bytes hold the eight digits plus the
// terminator.
std::string hex(std::uint32_t v) {
    char b[12];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

// Polls every 10 ms, so the default 10000 ms allows at most 1000 sleeps. It checks once more after
// the loop, so a condition met during the last sleep still counts, and it returns that final
// result.
template <class Pred> bool wait_until(Pred done, int ms = 10000) {
    for (int i = 0; i < ms / 10 && !done(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// Each test gets a fresh temporary directory holding a 300000-byte-payload firmware image, a small
// configuration and an empty backup directory, plus a service pointed at them. The service is not
// started here, so each test can first bring up its simulator and log capture.
struct FileServSim : ::testing::Test {
    TempDir dir;
    FileService svc;
    std::string firmware = fw_make_image(std::string(300000, 'f'));
    // CRLF line ends and a non-ASCII key, so the device's size and CRC check covers exactly these
    // bytes.
    std::string data = "[Management]\r\n名称=from-service\r\n";

    void SetUp() override {
        ASSERT_TRUE(g_private_net);
        write_file(dir / "fw.bin", firmware);
        write_file(dir / "data.cfg", data);
        std::filesystem::create_directory(dir / "backup");
        // As the requests below show, the fields are, in order: the file served for "c", the file
        // served for "d", and the directory that "x" and "u" uploads are written into, named by
        // device IP.
        svc.set_fields(
            {(dir / "fw.bin").string(), (dir / "data.cfg").string(), (dir / "backup").string()});
        svc.set_timeout_ms(1000);
    }
    // Only meaningful after svc.start, which the tests call with port 0 so the system chooses the
    // port.
    std::string target() const { return "127.0.0.1:" + std::to_string(svc.port()); }
    // Asks the device for a request and waits until the service has served `total` in all.
    void request(SimProcess& sim, const std::string& who, const std::string& what, int total) {
        // `total` counts over the whole test, so each call passes one more than the one before.
        // Waiting on the service's served count, not only on the simulator's reply, makes sure the
        // service has finished its side before the next check.
        ASSERT_TRUE(sim.command("request " + who + " " + what + " " + target())) << sim.output();
        ASSERT_TRUE(wait_until([&] { return svc.served() >= total; })) << svc.served();
    }
};

} // namespace

// Downloads ("c", "d") and uploads ("x" firmware, "u" configuration) each succeed once per kind or
// more. Then come four refused requests, each still counted as served, ending with a count of the
// exact log lines they produce.
TEST_F(FileServSim, EachRequestOfASimulatedDevice) {
    SimProcess sim({"--count", "3", "--first", "127.0.0.10", "--control", "--quiet"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    LogCapture cap(LogCapture::ALL_LEVELS);
    ASSERT_TRUE(svc.start(0).ok);

    request(sim, "127.0.0.10", "c", 1);
    EXPECT_EQ(sim.received("127.0.0.10"),
              "c " + std::to_string(firmware.size()) + " bytes crc32 " + hex(crc32_of(firmware)));
    request(sim, "127.0.0.11", "d", 2);
    EXPECT_EQ(sim.received("127.0.0.11"),
              "d " + std::to_string(data.size()) + " bytes crc32 " + hex(crc32_of(data)));

    request(sim, "127.0.0.10", "x", 3);
    const std::string bin = read_file(dir / "backup" / "127.0.0.10.bin");
    // The uploaded backup must pass the image check against its own length and CRC.
    EXPECT_TRUE(fw_image_valid(bin.size(), bin, crc32_of(bin))) << bin.size();
    request(sim, "127.0.0.12", "u", 4);
    const std::string cfg = read_file(dir / "backup" / "127.0.0.12.cfg");
    EXPECT_TRUE(cfg.starts_with("[")) << cfg.substr(0, 40);
    EXPECT_NE(cfg.find("\r\n"), std::string::npos);

    // Refusals: "C", nothing at all, an empty firmware field, a missing backup directory.
    request(sim, "127.0.0.10", "C", 5);
    // A refused download reports zero bytes and "00000000" as its CRC.
    EXPECT_EQ(sim.received("127.0.0.10"), "C 0 bytes crc32 00000000");
    request(sim, "127.0.0.11", "none", 6);
    // With the firmware field emptied and uploads pointed at a directory that does not exist, the
    // next "c" and "u" fail; the check at the end shows the service did not create that directory.
    svc.set_fields({"", "", (dir / "gone").string()});
    request(sim, "127.0.0.10", "c", 7);
    EXPECT_EQ(sim.received("127.0.0.10"), "c 0 bytes crc32 00000000");
    request(sim, "127.0.0.11", "u", 8);
    svc.stop();

    // Eight requests give eight "leaved." lines whatever their outcome. The "C" from .10 and the
    // "none" from .11 each give one handshake error, and two sends and two uploads succeed.
    EXPECT_EQ(cap.count("   ERROR  127.0.0.10 handshake error"), 1) << cap.all();
    EXPECT_EQ(cap.count("   ERROR  127.0.0.11 handshake error"), 1);
    EXPECT_EQ(cap.count("   ERROR  下载文件名没配置"), 1);
    EXPECT_EQ(cap.count("   ERROR  创建文件出错: " + (dir / "gone" / "127.0.0.11.cfg").string()),
              1);
    EXPECT_EQ(cap.count("    INFO  发送文件成功"), 2);
    EXPECT_EQ(cap.count("    INFO  上传文件成功"), 2);
    EXPECT_EQ(cap.count(" leaved."), 8);
    EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
}

// All twenty devices, .10 to .29, are asked at once with a single "all" request; only errors are
// captured, and none may appear.
TEST_F(FileServSim, TwentyDevicesFetchTheFirmwareAtOnce) {
    SimProcess sim({"--count", "20", "--first", "127.0.0.10", "--control", "--quiet"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    LogCapture cap(LOG_ERROR);
    ASSERT_TRUE(svc.start(0).ok);
    request(sim, "all", "c", 20);
    const std::string want =
        "c " + std::to_string(firmware.size()) + " bytes crc32 " + hex(crc32_of(firmware));
    for (int i = 10; i < 30; ++i) {
        const std::string ip = "127.0.0." + std::to_string(i);
        EXPECT_EQ(sim.received(ip), want) << ip;
    }
    svc.stop();
    EXPECT_TRUE(cap.lines.empty()) << cap.all();
}

// vantorctl runs as a child process with VANTORM_HOME set to the temporary directory. Its standard
// error is parsed to find the chosen port, then to check its log after SIGTERM.
TEST_F(FileServSim, VantorctlServesUntilTerminated) {
    SimProcess sim({"--count", "1", "--first", "127.0.0.10", "--control", "--quiet"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VANTORM_HOME"), QString::fromStdString(dir.path().string()));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VANTORCTL),
            {QStringLiteral("serve"), QStringLiteral("--port"), QStringLiteral("0"),
             QStringLiteral("--firmware"), QString::fromStdString((dir / "fw.bin").string()),
             QStringLiteral("--dir"), QString::fromStdString((dir / "backup").string())});
    ASSERT_TRUE(p.waitForStarted(5000));
    std::string err;
    // Appends the child's stderr to `err` for up to 100 waits of 100 ms each, and reports whether
    // `part` appeared. Because `err` keeps everything read so far, later calls also see earlier
    // text.
    auto read_until = [&](const std::string& part) {
        for (int i = 0; i < 100 && err.find(part) == std::string::npos; ++i) {
            p.waitForReadyRead(100);
            err += p.readAllStandardError().toStdString();
        }
        return err.find(part) != std::string::npos;
    };
    ASSERT_TRUE(read_until(" : ")) << err;
    const std::size_t at = err.find("started on ");
    ASSERT_NE(at, std::string::npos) << err;
    // Takes five characters after " : " and lets stoi stop at the first non-digit. For example, "
    // : 3333\n" gives "3333\n", which parses to 3333.
    const std::string port = err.substr(err.find(" : ", at) + 3, 5);
    const std::string addr = "127.0.0.1:" + std::to_string(std::stoi(port));

    ASSERT_TRUE(sim.command("request 127.0.0.10 c " + addr));
    EXPECT_EQ(sim.received("127.0.0.10"),
              "c " + std::to_string(firmware.size()) + " bytes crc32 " + hex(crc32_of(firmware)));
    ASSERT_TRUE(sim.command("request 127.0.0.10 u " + addr));
    ASSERT_TRUE(read_until("上传文件成功")) << err;
    ASSERT_TRUE(read_until("127.0.0.10 leaved.")) << err;

    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(5000));
    err += p.readAllStandardError().toStdString();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << err;
    EXPECT_NE(err.find("INFO  127.0.0.10:"), std::string::npos) << err;
    EXPECT_NE(err.find("127.0.0.10 downloading \"" + (dir / "fw.bin").string() + "\""),
              std::string::npos);
    EXPECT_NE(err.find("INFO  发送文件成功"), std::string::npos);
    EXPECT_NE(err.find("File transfer service for vantor stopped"), std::string::npos) << err;
    // The "u" upload landed in the --dir directory, named by the device's IP.
    EXPECT_FALSE(read_file(dir / "backup" / "127.0.0.10.cfg").empty());

    // A port in use: the reason, status 1; bad arguments: status 2.
    QProcess busy;
    busy.setProcessEnvironment(env);
    // Holds a listening port open so the child cannot bind it.
    TcpListener holder;
    TcpError lerr;
    ASSERT_TRUE(holder.open(0, lerr));
    busy.start(QStringLiteral(VANTORCTL),
               {QStringLiteral("serve"), QStringLiteral("--port"), QString::number(holder.port())});
    ASSERT_TRUE(busy.waitForFinished(5000));
    EXPECT_EQ(busy.exitCode(), 1);
    EXPECT_NE(busy.readAllStandardError().indexOf("WSAEADDRINUSE"), -1);
    // 70000 is above 65535, the largest TCP port, so the arguments are rejected with status 2.
    busy.start(QStringLiteral(VANTORCTL),
               {QStringLiteral("serve"), QStringLiteral("--port"), QStringLiteral("70000")});
    ASSERT_TRUE(busy.waitForFinished(5000));
    EXPECT_EQ(busy.exitCode(), 2);

    // --duration ends it by itself.
    busy.start(QStringLiteral(VANTORCTL),
               {QStringLiteral("serve"), QStringLiteral("--port"), QStringLiteral("0"),
                QStringLiteral("--duration"), QStringLiteral("1")});
    ASSERT_TRUE(busy.waitForFinished(5000));
    EXPECT_EQ(busy.exitCode(), 0);
    EXPECT_NE(busy.readAllStandardError().indexOf("File transfer service for vantor stopped"), -1);
}
