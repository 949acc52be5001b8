// The file service devices connect to: each request byte over loopback, the refusals, many
// devices at once, and received files that replace the old one only when complete.

#include "app/fileserv.h"
#include "log_capture.h"
#include "tcp_double.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint32_t LOOPBACK = 0x7F000001;

std::string pattern(std::size_t n, int seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) >> 3);
    return s;
}

std::size_t files_in(const std::filesystem::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

// A device: connects, sends `request` and `upload`, ends its sending side, and returns every
// byte the service sent until it closed. A service that closes with bytes unread resets the
// connection: `reset_ok` accepts that end.
std::string device(int port, const std::string& request, const std::string& upload = {},
                   bool reset_ok = false) {
    TcpError err;
    auto s = tcp_connect(LOOPBACK, port, 2000, err);
    EXPECT_TRUE(s) << err.text();
    if (!s) return {};
    const std::string out = request + upload;
    EXPECT_EQ(s->write(out.data(), out.size(), err), static_cast<long>(out.size()));
    ::shutdown(s->fd(), SHUT_WR);
    std::string got;
    char buf[4096];
    long n;
    while ((n = s->read(buf, sizeof buf, err)) > 0) got.append(buf, n);
    if (!(reset_ok && err.code == 10054)) {
        EXPECT_EQ(n, 0) << err.text();
    }
    return got;
}

struct FileServ : ::testing::Test {
    TempDir dir;
    FileService svc;
    std::string firmware = pattern(300000, 1), data = "[Management]\r\nname=x\r\n";

    void SetUp() override {
        write_file(dir / "fw.bin", firmware);
        write_file(dir / "data.cfg", data);
        std::filesystem::create_directory(dir / "backup");
        svc.set_listen_address(LOOPBACK);
        svc.set_timeout_ms(500);
        svc.set_address_source([] { return std::vector<std::uint32_t>{LOOPBACK}; });
    }
    FileServiceFields fields() const {
        return {(dir / "fw.bin").string(), (dir / "data.cfg").string(), (dir / "backup").string()};
    }
    void start() {
        auto r = svc.start(0);
        ASSERT_TRUE(r.ok) << r.error;
    }
};

} // namespace

TEST_F(FileServ, EachRequestByteMovesItsFileWithItsLogLines) {
    LogCapture cap(LogCapture::ALL_LEVELS);
    start();
    // The fields are read when a request arrives, not at start.
    svc.set_fields(fields());
    const std::string backup = (dir / "backup").string();

    EXPECT_EQ(device(svc.port(), "c"), firmware);
    EXPECT_EQ(device(svc.port(), "d"), data);
    const std::string bin = pattern(5000, 7), cfg = "[Management]\r\n名称=dev\r\n";
    EXPECT_EQ(device(svc.port(), "x", bin), "");
    EXPECT_EQ(device(svc.port(), "u", cfg), "");
    svc.stop();

    EXPECT_EQ(read_file(dir / "backup" / "127.0.0.1.bin"), bin);
    EXPECT_EQ(read_file(dir / "backup" / "127.0.0.1.cfg"), cfg);
    EXPECT_EQ(files_in(dir / "backup"), 2u) << "a temporary file was left";
    EXPECT_EQ(cap.count("    INFO  127.0.0.1:"), 4) << cap.all();
    EXPECT_EQ(cap.count(" connected."), 4);
    EXPECT_TRUE(cap.has("    INFO  127.0.0.1 downloading \"" + fields().firmware + "\""));
    EXPECT_TRUE(cap.has("    INFO  127.0.0.1 downloading \"" + fields().data + "\""));
    EXPECT_TRUE(cap.has("    INFO  127.0.0.1 uploading \"" + backup + "/127.0.0.1.bin\""));
    EXPECT_TRUE(cap.has("    INFO  127.0.0.1 uploading \"" + backup + "/127.0.0.1.cfg\""));
    EXPECT_EQ(cap.count("    INFO  发送文件成功"), 2);
    EXPECT_EQ(cap.count("    INFO  上传文件成功"), 2);
    EXPECT_EQ(cap.count("    INFO  127.0.0.1 leaved."), 4);
    EXPECT_TRUE(cap.has("    INFO  File transfer service for vantor started on 127.0.0.1 : " +
                        std::to_string(svc.port())));
    EXPECT_EQ(cap.lines.back(), "    INFO  File transfer service for vantor stopped");
}

TEST_F(FileServ, RefusedRequestsCloseWithoutData) {
    LogCapture cap(LogCapture::ALL_LEVELS);
    start();
    FileServiceFields f = fields();
    f.firmware.clear();
    f.dir = (dir / "missing").string();
    svc.set_fields(f);

    struct Case {
        const char* request;
        const char* line;
    } cases[] = {
        {"C", "   ERROR  127.0.0.1 handshake error"},
        {"", "   ERROR  127.0.0.1 handshake error"}, // closes at once
        {"c", "   ERROR  下载文件名没配置"},
        {"u", "   ERROR  创建文件出错: "},
    };
    for (const Case& c : cases) {
        cap.clear();
        EXPECT_EQ(device(svc.port(), c.request, "abc", true), "") << c.request;
        // The serving thread logs its last line just before it closes.
        EXPECT_TRUE(cap.has(c.line)) << c.request << "\n" << cap.all();
        EXPECT_TRUE(cap.has("127.0.0.1 leaved.")) << c.request;
    }
    EXPECT_TRUE(cap.has((dir / "missing" / "127.0.0.1.cfg").string()));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

    // A device that says nothing is dropped after the time-out.
    cap.clear();
    TcpError err;
    auto silent = tcp_connect(LOOPBACK, svc.port(), 1000, err);
    ASSERT_TRUE(silent);
    char b;
    const auto t = std::chrono::steady_clock::now();
    EXPECT_EQ(silent->read(&b, 1, err), 0) << err.text();
    EXPECT_GE(std::chrono::steady_clock::now() - t, std::chrono::milliseconds(400));
    svc.stop();
    EXPECT_TRUE(cap.has("   ERROR  127.0.0.1 handshake error"));
}

TEST_F(FileServ, TwentyDevicesAreServedAtOnce) {
    firmware = pattern(4 << 20, 3); // larger than the socket buffers: each copy blocks
    write_file(dir / "fw.bin", firmware);
    start();
    svc.set_fields(fields());
    constexpr int DEVICES = 20;
    std::vector<std::unique_ptr<TcpSocket>> devs;
    TcpError err;
    for (int i = 0; i < DEVICES; ++i) {
        devs.push_back(tcp_connect(LOOPBACK, svc.port(), 2000, err));
        ASSERT_TRUE(devs.back()) << err.text();
        ASSERT_EQ(devs.back()->write("c", 1, err), 1);
    }
    // No device reads yet: every request is being served at the same time.
    for (int i = 0; i < 500 && svc.active() < DEVICES; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(svc.active(), DEVICES);

    std::vector<std::string> got(DEVICES);
    std::vector<std::thread> readers;
    for (int i = 0; i < DEVICES; ++i) {
        readers.emplace_back([&, i] {
            TcpError rerr;
            char buf[8192];
            long n;
            while ((n = devs[i]->read(buf, sizeof buf, rerr)) > 0) got[i].append(buf, n);
        });
    }
    for (auto& r : readers) r.join();
    for (int i = 0; i < DEVICES; ++i) EXPECT_TRUE(got[i] == firmware) << "device " << i;
    svc.stop();
    EXPECT_EQ(svc.active(), 0);
}

TEST_F(FileServ, ReceivedFileReplacesTheOldOneOnlyWhenTheDeviceClosedNormally) {
    struct Case {
        const char* name;
        long fail_after, stall_after;
        bool replaced;
        const char* line;
    } cases[] = {
        {"closed normally", -1, -1, true, "    INFO  上传文件成功"},
        {"stall", -1, 2049, false, "   ERROR  接收文件出错: recv(): WSAETIMEDOUT"},
        {"reset", 3001, -1, false, "   ERROR  接收文件出错: recv(): WSAECONNRESET"},
    };
    const std::string upload = pattern(4000, 9);
    for (const Case& c : cases) {
        const auto target = dir / "backup" / "10.1.2.3.bin";
        write_file(target, "old backup");
        LogCapture cap(LogCapture::ALL_LEVELS);
        TcpDouble stream("x" + upload);
        stream.fail_after = c.fail_after;
        stream.stall_after = c.stall_after;
        stream.stall_ms = 20;
        TTask task(stream, 0x0A010203, 4000, [&] { return fields(); });
        task.ClientExecute();
        EXPECT_EQ(task.fileName(), target.string()) << c.name;
        EXPECT_EQ(read_file(target), c.replaced ? upload : "old backup") << c.name;
        EXPECT_EQ(files_in(dir / "backup"), 1u) << c.name << ": temporary file left";
        EXPECT_TRUE(cap.has(c.line)) << c.name << "\n" << cap.all();
        EXPECT_TRUE(stream.closed) << c.name;
        EXPECT_EQ(cap.lines.back(), "    INFO  10.1.2.3 leaved.");
    }
}

TEST_F(FileServ, StopEndsOpenConnectionsAndKeepsTheOldFile) {
    LogCapture cap(LogCapture::ALL_LEVELS);
    svc.set_timeout_ms(TCP_TIMEOUT_MS);
    start();
    svc.set_fields(fields());
    const auto target = dir / "backup" / "127.0.0.1.cfg";
    write_file(target, "old");
    TcpError err;
    auto dev = tcp_connect(LOOPBACK, svc.port(), 2000, err);
    ASSERT_TRUE(dev);
    ASSERT_EQ(dev->write("upart of a file", 15, err), 15);
    for (int i = 0; i < 100 && !cap.has("uploading"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto t = std::chrono::steady_clock::now();
    svc.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::seconds(2));
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(files_in(dir / "backup"), 1u);
    EXPECT_TRUE(cap.has("   ERROR  接收文件出错: ")) << cap.all();
    EXPECT_FALSE(cap.has("上传文件成功"));
    EXPECT_FALSE(svc.running());
    EXPECT_EQ(svc.address_text(), "  ");
}

TEST_F(FileServ, StartShowsEveryAddressOrReportsWhyItStaysOff) {
    LogCapture cap(LogCapture::ALL_LEVELS);
    EXPECT_EQ(fileserv_address_text({0xC0A80114, 0x0A000007}), "192.168.1.20/10.0.0.7");
    svc.set_address_source([] { return std::vector<std::uint32_t>{0xC0A80114, 0x0A000007}; });
    start();
    const std::string shown = "192.168.1.20/10.0.0.7 : " + std::to_string(svc.port());
    EXPECT_EQ(svc.address_text(), shown);
    EXPECT_TRUE(cap.has("    INFO  File transfer service for vantor started on " + shown));

    // The port is taken by the running service.
    FileService other;
    other.set_listen_address(LOOPBACK);
    auto r = other.start(svc.port());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("WSAEADDRINUSE"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(std::to_string(svc.port())), std::string::npos) << r.error;
    EXPECT_FALSE(other.running());
    EXPECT_EQ(other.address_text(), "  ");

    other.set_address_source([] { return std::vector<std::uint32_t>{}; });
    r = other.start(0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "gethostname() failed.");
    EXPECT_FALSE(other.running());
    EXPECT_EQ(svc.addresses(), "192.168.1.20/10.0.0.7");
    svc.stop();
    EXPECT_EQ(cap.count("File transfer service for vantor stopped"), 1);

    // A caller that logs the state itself; the fields given with the start.
    cap.clear();
    FileService quiet;
    quiet.set_state_lines(false);
    quiet.set_listen_address(LOOPBACK);
    quiet.set_address_source([] { return std::vector<std::uint32_t>{LOOPBACK}; });
    ASSERT_TRUE(quiet.start(0, fields()).ok);
    EXPECT_EQ(quiet.fields().firmware, fields().firmware);
    EXPECT_EQ(device(quiet.port(), "d"), data);
    quiet.stop();
    EXPECT_FALSE(cap.has("File transfer service")) << cap.all();
    EXPECT_TRUE(cap.has("127.0.0.1 leaved."));
}

namespace {

// A client at `src` connected to the service on 127.0.0.1:port; -1 when it could not connect.
int connect_from(std::uint32_t src, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(src);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Sends `out`, ends the sending side, returns what came until the service closed.
std::string talk(int fd, const std::string& out) {
    send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return got;
}

} // namespace

// Only the addresses the service is told of are served; others are closed with a WARNING.
TEST_F(FileServ, OnlyAllowedAddressesAreServed) {
    LogCapture log;
    svc.set_fields(fields());
    svc.set_allowed([](std::uint32_t ip) { return ip == 0x7F000005; });
    start();
    const int stranger = connect_from(0x7F000063, svc.port());
    ASSERT_GE(stranger, 0);
    EXPECT_EQ(talk(stranger, "u" + std::string(1000, 'z')), "");
    const int fetcher = connect_from(0x7F000063, svc.port());
    ASSERT_GE(fetcher, 0);
    EXPECT_EQ(talk(fetcher, "d"), "");
    const int known = connect_from(0x7F000005, svc.port());
    ASSERT_GE(known, 0);
    EXPECT_EQ(talk(known, "d"), data);
    svc.stop();
    EXPECT_FALSE(std::filesystem::exists(dir / "backup" / "127.0.0.99.cfg"));
    EXPECT_EQ(log.count("WARNING"), 2);
    EXPECT_TRUE(log.has("127.0.0.99"));
}

// Uploads: no backup directory is no place to store; a link planted under the peer's name is
// replaced, never followed; an upload past the limit fails and keeps the old file.
TEST_F(FileServ, UploadsStayInTheBackupDirectoryAndWithinTheLimit) {
    LogCapture log;
    namespace fs = std::filesystem;
    FileServiceFields f = fields();
    f.dir.clear();
    svc.set_fields(f);
    start();
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    device(svc.port(), "u", "config", true);
    fs::current_path(cwd);
    EXPECT_FALSE(fs::exists(dir / "127.0.0.1.cfg"));
    EXPECT_TRUE(log.has("ERROR"));
    EXPECT_TRUE(log.has("backup directory"));

    svc.set_fields(fields());
    fs::create_directory(dir / "victim");
    write_file(dir / "victim" / "precious.conf", "precious");
    fs::create_symlink(dir / "victim" / "precious.conf", dir / "backup" / "127.0.0.1.cfg");
    device(svc.port(), "u", "overwritten?");
    EXPECT_EQ(read_file(dir / "victim" / "precious.conf"), "precious");
    EXPECT_FALSE(fs::is_symlink(dir / "backup" / "127.0.0.1.cfg"));
    EXPECT_EQ(read_file(dir / "backup" / "127.0.0.1.cfg"), "overwritten?");

    svc.set_upload_max(100000);
    device(svc.port(), "x", pattern(100000, 3));
    EXPECT_EQ(read_file(dir / "backup" / "127.0.0.1.bin"), pattern(100000, 3));
    device(svc.port(), "x", pattern(100001, 4), true);
    svc.stop();
    EXPECT_EQ(read_file(dir / "backup" / "127.0.0.1.bin"), pattern(100000, 3));
    EXPECT_EQ(files_in(dir / "backup"), 2u);
}

// A client that sends more than its request byte: the service's close would reset the
// connection and the file may not have arrived. That is no successful send.
TEST_F(FileServ, ASendCountsOnlyWhenThePeerClosedAfterIt) {
    LogCapture log;
    svc.set_fields(fields());
    start();
    const int fd = connect_from(LOOPBACK, svc.port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, "c\n", 2, MSG_NOSIGNAL), 2);
    // Reads a little, then resets without reading the rest.
    char buf[1000];
    EXPECT_GT(recv(fd, buf, sizeof buf, 0), 0);
    const linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd);
    // A peer that takes everything and closes is a success.
    EXPECT_EQ(device(svc.port(), "c"), firmware);
    svc.stop();
    EXPECT_EQ(log.count("发送文件成功"), 1);
    EXPECT_TRUE(log.has("发送文件出错"));
}

// Many clients that connect and read nothing: the service holds a bounded number at once and
// serves the rest later; each is let go after the idle time-out.
TEST_F(FileServ, ConnectionsAtOnceAreBounded) {
    LogCapture log(LOG_ERROR | LOG_WARNING);
    svc.set_fields(fields());
    start();
    std::vector<int> clients;
    for (int i = 0; i < 2000; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(svc.port()));
        a.sin_addr.s_addr = htonl(LOOPBACK);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        send(fd, "c", 1, MSG_NOSIGNAL);
        clients.push_back(fd);
    }
    int most = 0;
    for (int i = 0; i < 40; ++i) {
        most = std::max(most, svc.active());
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_LE(most, FILESERV_MAX_CONNECTIONS);
    EXPECT_GT(most, 0);
    for (int fd : clients) close(fd);
    svc.stop();
}

TEST_F(FileServ, AFileSystemErrorEndsOnlyItsConnection) {
    // The backup's name is taken by a directory (and the temporary directory is missing):
    // the upload fails, and only its connection ends.
    std::filesystem::create_directory(dir / "backup" / "127.0.0.1.cfg");
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string saved = tmpdir ? tmpdir : "";
    setenv("TMPDIR", (dir / "missing").c_str(), 1);
    LogCapture cap(LogCapture::ALL_LEVELS);
    start();
    svc.set_fields(fields());
    EXPECT_EQ(device(svc.port(), "u", "[Management]\r\n", true), "");
    tmpdir ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR");
    // The service goes on serving.
    EXPECT_EQ(device(svc.port(), "d"), data);
    svc.stop();
    EXPECT_EQ(cap.count("    INFO  127.0.0.1 leaved."), 2) << cap.all();
    EXPECT_EQ(cap.count("   ERROR  创建文件出错: "), 1) << cap.all();
    EXPECT_TRUE(std::filesystem::is_directory(dir / "backup" / "127.0.0.1.cfg"));
}
