// The transfer engine against a scripted command layer and view: the reply handling state by
// state, the texts it shows and logs, the listening port, and the data connection over real
// loopback sockets and stream doubles.

#include "proc/dataconn.h"
#include "proc/dev.h"
#include "proc/devcmd.h"
#include "proc/transfer.h"
#include "syswin/gbk.h"
#include "syswin/sys.h"
#include "syswin/tcp.h"

#include "log_capture.h"
#include "netns.h"
#include "tcp_double.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Files this process writes stop growing at `bytes`: a write beyond falls short, as on a full
// disk. Undone when it goes out of scope.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old_;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_signal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit old_{};
    void (*old_signal_)(int) = SIG_DFL;
};

struct Sent {
    int code;
    bool login;
    long long arg;
};

class FakeCommands : public TransferCommands {
  public:
    std::vector<Sent> sent;
    int cancels = 0;
    // Answers a send at once (the command layer refusing), when set.
    std::function<void(ucallback, void*)> answer_now;
    void send(device*, int code, bool login, long long arg, ucallback handler,
              void* context) override {
        sent.push_back({code, login, arg});
        if (answer_now) answer_now(handler, context);
    }
    void cancel(device*) override { ++cancels; }
    std::vector<int> codes() const {
        std::vector<int> v;
        for (const Sent& s : sent) v.push_back(s.code);
        return v;
    }
};

class FakeView : public TransferView {
  public:
    std::string caption;
    std::vector<std::string> lines;
    int button = -1;
    bool answer = true;
    std::string question;
    std::atomic<int> worker_closes{0};
    bool closed = false;
    // What happens while the window is shown.
    std::function<void()> modal;

    void set_caption(const std::string& s) override { caption = s; }
    void clear_text() override { lines.clear(); }
    void append_line(const std::string& s) override { lines.push_back(s); }
    void replace_last_line(const std::string& s) override { lines.back() = s; }
    void set_button_mode(int mode) override { button = mode; }
    bool confirm(const std::string& text, const std::string&) override {
        question = text;
        return answer;
    }
    void run_modal() override {
        closed = false;
        worker_closes = 0;
        if (modal) modal();
    }
    void close() override { closed = true; }
    void close_from_worker() override { ++worker_closes; }
    void pump() override {}
};

std::vector<std::uint8_t> reply_bytes(const std::string& text, int arg6 = -1) {
    pktbuilder b;
    if (!text.empty()) pkt_add_string(b, PKT_TAG_MESSAGE, text.c_str());
    if (arg6 >= 0) pkt_add_short(b, 6, static_cast<std::uint16_t>(arg6));
    packet* p = pkt_finish(b, PKT_F_FINAL, 0);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(p);
    std::vector<std::uint8_t> d(raw, raw + pkt_size(p));
    pkt_free(p);
    return d;
}

void reply(FileTransfer& t, uresult r, const std::string& text = {}, int arg6 = -1) {
    const auto bytes = reply_bytes(text, arg6);
    t.on_reply(r, reinterpret_cast<const packet*>(bytes.data()));
}

struct Rig {
    FakeView view;
    FakeCommands cmds;
    device dev;
    FileTransfer t{view, cmds};
    int connects = 0;
    Rig(bool download, int kind, bool passive) {
        dev.dev.ip = 0x7f000001;
        t.prepareTransfer(&dev, download, kind);
        t.passive = passive;
        t.port = 0;
        t.needconfirm = false;
        t.set_connector(tcp_refusing_connector(&connects));
    }
};

bool wait_for(const std::function<bool()>& cond, int ms = 10000) {
    for (int waited = 0; waited < ms; waited += 5) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

} // namespace

TEST(TransferTexts, DescriptionAndButtons) {
    const std::string fw = "/fw/new.bin";
    EXPECT_EQ(describeTransfer(true, FK_PROGRAM, 0xC0A8010B, &fw),
              "写入程序(/fw/new.bin): 192.168.1.11");
    EXPECT_EQ(describeTransfer(false, FK_LOG, 0x0A000005, nullptr), "读取日志: 10.0.0.5");
    EXPECT_EQ(describeTransfer(false, FK_CONFIG, 0x0A000005, nullptr), "读取参数: 10.0.0.5");
    EXPECT_STREQ(button_caption(BS_CANCEL), "取消");
    EXPECT_STREQ(button_caption(BS_DONE), "完成");
    EXPECT_STREQ(button_caption(BS_FAILED), "失败");
}

TEST(TransferTexts, ProgressLines) {
    Rig r(false, FK_CONFIG, true);
    r.view.lines = {"first"};
    r.t.appendProgressLine(utf8_to_gbk("接收 10%"));
    r.t.appendProgressLine("\x01" + utf8_to_gbk("接收 35%"));
    r.t.appendProgressLine("");
    r.t.appendProgressLine("\x01");
    EXPECT_EQ(r.view.lines, (std::vector<std::string>{"first", "接收 35%", ""}));
    r.t.appendProgressLine("\x01" + std::string(5000, 'x'));
    EXPECT_EQ(r.view.lines.back(), std::string(PROGRESS_LINE_MAX, 'x'));
    EXPECT_EQ(r.t.last_message(), std::string(PROGRESS_LINE_MAX, 'x'));
}

// A whole negotiation per row: the replies given in turn, and what the engine did.
TEST(TransferStates, ReplySequences) {
    struct Step {
        uresult r;
        const char* text;
        int arg6;
    };
    struct Case {
        const char* name;
        bool download;
        int kind;
        bool passive;
        std::vector<Step> steps;
        TransferState state;
        std::vector<int> codes;
        const char* last_line;
        int button;
    };
    const std::vector<Case> cases = {
        {"config read, passive",
         false,
         FK_CONFIG,
         true,
         {{UR_IN_PROGRESS, "login ok", -1},
          {UR_OK, "", 4000},
          {UR_OK, "", -1},
          {UR_OK, "done", -1}},
         TS_FAILED, // the device's "ok", but no connection brought the file
         {CMD_FTP_PASV, CMD_FTP_DATA, CMD_FTP_UP},
         "ERROR: no file received",
         BS_FAILED},
        {"firmware write, passive",
         true,
         FK_PROGRAM,
         true,
         {{UR_IN_PROGRESS, "", -1}, {UR_OK, "", 4000}, {UR_OK, "", -1}, {UR_OK, "ok", -1}},
         TS_FAILED, // the device's "ok", but the refused connect sent nothing
         {CMD_FTP_PASV, CMD_FTP_CODE, CMD_FTP_DOWN},
         "ERROR: no file sent",
         BS_FAILED},
        {"pasv without port",
         false,
         FK_CONFIG,
         true,
         {{UR_IN_PROGRESS, "", -1}, {UR_OK, "no port", -1}},
         TS_FAILED,
         {CMD_FTP_PASV},
         "ERROR: no port",
         BS_FAILED},
        {"pasv with port 0",
         false,
         FK_CONFIG,
         true,
         {{UR_IN_PROGRESS, "", -1}, {UR_OK, "", 0}},
         TS_FAILED,
         {CMD_FTP_PASV},
         "ERROR: no data port in the reply to ftp_pasv",
         BS_FAILED},
        {"login refused",
         false,
         FK_CONFIG,
         true,
         {{UR_FAIL, "bad password", -1}},
         TS_FAILED,
         {CMD_FTP_PASV},
         "ERROR: bad password",
         BS_FAILED},
        {"time-out of the login",
         true,
         FK_CONFIG,
         true,
         {{UR_TIMEOUT, "", -1}},
         TS_FAILED,
         {CMD_FTP_PASV},
         "ERROR: timeout",
         BS_FAILED},
        {"refusal of the select step",
         true,
         FK_CONFIG,
         true,
         {{UR_IN_PROGRESS, "", -1}, {UR_OK, "", 4000}, {UR_FAIL, "busy", -1}},
         TS_FAILED,
         {CMD_FTP_PASV, CMD_FTP_DATA},
         "ERROR: busy",
         BS_FAILED},
        {"unknown result",
         false,
         FK_LOG,
         true,
         {{static_cast<uresult>(9), "", -1}},
         TS_FAILED,
         {CMD_FTP_PASV},
         "ERROR: unknown_error",
         BS_FAILED},
        {"ok during the login only warns",
         false,
         FK_CONFIG,
         true,
         {{UR_OK, "early", -1}},
         TS_LOGIN,
         {CMD_FTP_PASV},
         "early",
         BS_CANCEL},
        {"in_progress outside the login changes nothing",
         false,
         FK_LOG,
         true,
         {{UR_IN_PROGRESS, "wait", -1}, {UR_IN_PROGRESS, "\x01still", -1}},
         TS_PORT,
         {CMD_FTP_PASV},
         "still",
         BS_CANCEL},
        {"late replies after the end",
         false,
         FK_LOG,
         true,
         {{UR_TIMEOUT, "", -1}, {UR_OK, "late", -1}},
         TS_FAILED,
         {CMD_FTP_PASV},
         "late",
         BS_FAILED},
        {"log read, active",
         false,
         FK_LOG,
         false,
         {{UR_OK, "", -1}, {UR_OK, "", -1}, {UR_OK, "", -1}},
         TS_FAILED,
         {CMD_FTP_PORT, CMD_FTP_LOG, CMD_FTP_UP},
         "ERROR: no file received",
         BS_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        TempDir dir;
        Rig rig(c.download, c.kind, c.passive);
        rig.t.set_connector(tcp_refusing_connector(&rig.connects));
        write_file(dir / "f", "old");
        rig.view.modal = [&] {
            for (const Step& s : c.steps) reply(rig.t, s.r, utf8_to_gbk(s.text), s.arg6);
        };
        const bool ok = rig.t.transfer((dir / "f").string());
        EXPECT_EQ(ok, c.state == TS_DONE);
        EXPECT_EQ(rig.t.state(), c.state);
        EXPECT_EQ(rig.cmds.codes(), c.codes);
        EXPECT_EQ(rig.view.lines.front(), rig.t.describeTransfer(true));
        EXPECT_EQ(rig.view.lines.back(), c.last_line);
        EXPECT_EQ(rig.view.button, c.button);
        EXPECT_EQ(rig.view.caption, rig.t.describeTransfer(false));
        // Step 1 goes behind a login except for the log; step 3 carries the check flag.
        EXPECT_EQ(rig.cmds.sent.front().login, c.kind != FK_LOG);
        for (const Sent& s : rig.cmds.sent) {
            if (s.code == CMD_FTP_DOWN) {
                EXPECT_EQ(s.arg, 1);
            } else if (s.code == CMD_FTP_PASV) {
                EXPECT_EQ(s.arg, 0);
            } else if (s.code == CMD_FTP_PORT) {
                EXPECT_GT(s.arg, 0);
            }
        }
        if (c.state == TS_FAILED) {
            EXPECT_TRUE(log.has(rig.t.describeTransfer(true) + " 失败(")) << log.lines.back();
        }
        if (c.state == TS_DONE) {
            EXPECT_TRUE(log.has(rig.t.describeTransfer(true) + " 成功"));
        }
        if (std::string(c.name).find("warns") != std::string::npos ||
            std::string(c.name).find("late") != std::string::npos) {
            EXPECT_TRUE(log.has("receive packet after finished"));
        }
        // Passive: a connection only once step 3 is out.
        const bool reached_transfer =
            std::find(c.codes.begin(), c.codes.end(), CMD_FTP_UP) != c.codes.end() ||
            std::find(c.codes.begin(), c.codes.end(), CMD_FTP_DOWN) != c.codes.end();
        EXPECT_EQ(rig.connects, c.passive && reached_transfer ? 1 : 0);
        // The target is replaced only by a read that succeeded with data.
        EXPECT_EQ(read_file(dir / "f"), "old");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

// A passive reply without a usable port and without a text still gives a reason.
TEST(TransferStates, MalformedPassiveReplyFailsWithAReason) {
    LogCapture log;
    Rig rig(false, FK_CONFIG, true);
    rig.view.modal = [&] {
        reply(rig.t, UR_IN_PROGRESS);
        reply(rig.t, UR_OK);
    };
    EXPECT_FALSE(rig.t.transfer("/nonexistent/x.cfg"));
    EXPECT_EQ(rig.view.lines.back(), "ERROR: no data port in the reply to ftp_pasv");
    EXPECT_TRUE(log.has("失败(no data port in the reply to ftp_pasv)"));
}

TEST(TransferStates, BusyDeviceFailsBeforeTheWindowShows) {
    LogCapture log;
    Rig rig(true, FK_CONFIG, true);
    rig.cmds.answer_now = [](ucallback h, void* ctx) { h(UR_DEVICE_BUSY, ctx, nullptr); };
    TransferState shown = TS_IDLE;
    rig.view.modal = [&] { shown = rig.t.state(); };
    TempDir dir;
    write_file(dir / "x.cfg", "[Hardware]\r\n");
    EXPECT_FALSE(rig.t.transfer((dir / "x.cfg").string()));
    EXPECT_EQ(shown, TS_FAILED);
    EXPECT_EQ(rig.view.lines.back(), "ERROR: device_busy");
    EXPECT_EQ(rig.view.button, BS_FAILED);
    EXPECT_EQ(rig.view.worker_closes, 0); // no data thread, no auto-close
}

TEST(TransferStates, ConfirmationAndCancel) {
    TempDir dir;
    const std::string image = (dir / "x.bin").string();
    write_file(image, "image");
    Rig rig(true, FK_PROGRAM, true);
    std::strcpy(rig.dev.dev.name, "gate");
    rig.t.needconfirm = true;
    rig.view.answer = false;
    EXPECT_FALSE(rig.t.transfer(image));
    EXPECT_TRUE(rig.cmds.sent.empty());
    EXPECT_EQ(rig.view.question,
              "设备：gate\n\n该操作将重启Vantor的所有服务，可能会影响业务。继续吗？");

    // The button cancels only a running transfer; afterwards it only closes.
    rig.view.answer = true;
    rig.view.modal = [&] {
        rig.t.ButtonCancelClick();
        EXPECT_EQ(rig.cmds.cancels, 1);
        reply(rig.t, UR_CANCELED);
    };
    EXPECT_FALSE(rig.t.transfer(image));
    EXPECT_TRUE(rig.view.closed);
    EXPECT_EQ(rig.view.lines.back(), "ERROR: canceled");
    rig.view.modal = [&] { rig.t.ButtonCancelClick(); };
    rig.t.needconfirm = false;
    rig.cmds.answer_now = [](ucallback h, void* ctx) { h(UR_TIMEOUT, ctx, nullptr); };
    EXPECT_FALSE(rig.t.transfer(image));
    EXPECT_EQ(rig.cmds.cancels, 1);
    EXPECT_TRUE(rig.view.closed);
}

// The passive connect runs off the caller's thread: a connect that hangs leaves the reply
// handler free, and the end of the transfer ends the wait.
TEST(TransferStates, PassiveConnectDoesNotHoldTheReplyHandler) {
    Rig rig(false, FK_CONFIG, true);
    std::atomic<bool> connecting{false};
    rig.t.set_connector([&](std::uint32_t, int, int, TcpError& err,
                            const std::atomic<bool>* cancel) -> std::unique_ptr<TcpStream> {
        connecting = true;
        while (!cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        err.op = "connect()";
        err.code = TCP_WSAECANCELLED;
        return nullptr;
    });
    rig.view.modal = [&] {
        reply(rig.t, UR_IN_PROGRESS);
        reply(rig.t, UR_OK, "", 4000);
        reply(rig.t, UR_OK);
        EXPECT_TRUE(wait_for([&] { return connecting.load(); }));
        reply(rig.t, UR_TIMEOUT);
    };
    EXPECT_FALSE(rig.t.transfer("/tmp/never"));
    EXPECT_FALSE(rig.t.data_thread_ran());
    EXPECT_EQ(rig.view.worker_closes, 0);
}

// Active mode over loopback: the test plays the device's side of the data connection.
class ActiveTransfer : public ::testing::Test {
  protected:
    LogCapture log;
    TempDir dir;
    Rig rig{false, FK_CONFIG, false};

    // The port of the latest "ftp_port".
    int last_port() const {
        for (auto it = rig.cmds.sent.rbegin(); it != rig.cmds.sent.rend(); ++it) {
            if (it->code == CMD_FTP_PORT) return static_cast<int>(it->arg);
        }
        return -1;
    }

    // The device connects to the announced port, sends `bytes` (or reads all for a
    // download into `got`) and closes; then the given replies come.
    void play(const std::string& bytes, std::vector<uresult> finals, std::string* got = nullptr,
              bool connect = true) {
        rig.view.modal = [this, bytes, finals, got, connect] {
            reply(rig.t, UR_IN_PROGRESS);
            reply(rig.t, UR_OK);
            reply(rig.t, UR_OK);
            const int port = last_port();
            if (connect) {
                TcpError err;
                auto s = tcp_connect(0x7f000001, port, 2000, err);
                ASSERT_TRUE(s) << err.text();
                if (got) {
                    char buf[4096];
                    long n;
                    while ((n = s->read(buf, sizeof buf, err)) > 0) got->append(buf, n);
                } else if (!bytes.empty()) {
                    ASSERT_EQ(s->write(bytes.data(), bytes.size(), err), (long)bytes.size());
                }
                s->close();
            }
            for (uresult r : finals) reply(rig.t, r, r == UR_FAIL ? "bad" : "");
            if (connect) {
                EXPECT_TRUE(wait_for([this] { return rig.view.worker_closes > 0; }));
            }
        };
    }
};

TEST_F(ActiveTransfer, ReadReplacesTheFileOnlyOnSuccess) {
    const fs::path target = dir / "dev.cfg";
    write_file(target, "old");
    std::string big(300000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 1024);
    play(big, {UR_OK});
    EXPECT_TRUE(rig.t.transfer(target.string()));
    EXPECT_EQ(read_file(target), big);
    EXPECT_EQ(rig.t.bytes_moved(), big.size());
    EXPECT_TRUE(rig.t.data_thread_ran());

    // A failure reported after the data arrived keeps the previous file, and no stray file.
    play("new", {UR_FAIL});
    EXPECT_FALSE(rig.t.transfer(target.string()));
    EXPECT_EQ(read_file(target), big);
    EXPECT_EQ(rig.view.worker_closes, 1); // auto-close after the late failure too
    EXPECT_TRUE(rig.t.data_thread_ran());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // Nothing sent, success: an empty file.
    play("", {UR_OK});
    EXPECT_TRUE(rig.t.transfer(target.string()));
    EXPECT_EQ(fs::file_size(target), 0u);
    EXPECT_FALSE(log.has("listen on port 1024\n"));
    EXPECT_TRUE(log.has("close1 listening port"));
    EXPECT_TRUE(log.has("ShowModal() return state=6"));
}

TEST_F(ActiveTransfer, NoAutoCloseWhenSwitchedOff) {
    rig.t.autoclose = false;
    play("abc", {UR_OK}, nullptr, true);
    rig.view.modal = [inner = rig.view.modal, this] {
        // The play helper waits for an auto-close that must not come: check the count after.
        rig.t.autoclose = false;
        reply(rig.t, UR_IN_PROGRESS);
        reply(rig.t, UR_OK);
        reply(rig.t, UR_OK);
        TcpError err;
        auto s = tcp_connect(0x7f000001, last_port(), 2000, err);
        ASSERT_TRUE(s);
        s->write("abc", 3, err);
        s->close();
        reply(rig.t, UR_OK);
    };
    EXPECT_TRUE(rig.t.transfer((dir / "x").string()));
    EXPECT_EQ(read_file(dir / "x"), "abc");
    EXPECT_EQ(rig.view.worker_closes, 0);
}

TEST_F(ActiveTransfer, WriteSendsTheFileAndClosesAtItsEnd) {
    rig.t.download = true;
    const fs::path src = dir / "fw.bin";
    std::string image(5000, 'F');
    image += "end";
    write_file(src, image);
    std::string got;
    play("", {UR_OK}, &got);
    EXPECT_TRUE(rig.t.transfer(src.string()));
    EXPECT_EQ(got, image);
}

// The device reports success, but nothing could be stored: that is no success.
TEST_F(ActiveTransfer, UncreatableTargetIsAFailure) {
    play("data", {UR_OK});
    const std::string target = (dir / "no-such-dir" / "x.cfg").string();
    EXPECT_FALSE(rig.t.transfer(target));
    EXPECT_TRUE(log.has("创建文件出错: " + target));
    EXPECT_EQ(rig.view.lines.back(), "ERROR: no file received");
    EXPECT_EQ(rig.t.state(), TS_FAILED);
    EXPECT_FALSE(fs::exists(dir / "no-such-dir"));
}

// The file's writes fall short at its last bytes, after the device sent everything and closed:
// the device may well report success, the file is still incomplete.
TEST_F(ActiveTransfer, ShortFileWriteIsAFailure) {
    const fs::path target = dir / "dev.cfg";
    write_file(target, "old");
    play(std::string(120000, 'n'), {UR_OK});
    {
        FileSizeLimit limit(100000);
        EXPECT_FALSE(rig.t.transfer(target.string()));
    }
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(rig.view.lines.back(), "ERROR: 写文件出错");
    EXPECT_TRUE(log.has("失败(写文件出错)"));
    EXPECT_EQ(rig.t.state(), TS_FAILED);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// The connection breaks mid-file and the device still reports success: the part that came is
// not the file, and the old one stays.
TEST_F(ActiveTransfer, BrokenConnectionIsAFailureWhateverTheDeviceSays) {
    const fs::path target = dir / "dev.cfg";
    write_file(target, "old");
    rig.view.modal = [this] {
        reply(rig.t, UR_IN_PROGRESS);
        reply(rig.t, UR_OK);
        reply(rig.t, UR_OK);
        TcpError err;
        auto s = tcp_connect(0x7f000001, last_port(), 2000, err);
        ASSERT_TRUE(s) << err.text();
        ASSERT_EQ(s->write("[Hardware]\r\n", 12, err), 12);
        // Closed with a reset rather than the end of the file.
        const linger reset{1, 0};
        setsockopt(s->fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        s->close();
        reply(rig.t, UR_OK, "done");
        EXPECT_TRUE(wait_for([this] { return rig.view.worker_closes > 0; }));
    };
    EXPECT_FALSE(rig.t.transfer(target.string()));
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(rig.view.lines.back(), "ERROR: 接收文件出错: recv(): WSAECONNRESET");
    EXPECT_TRUE(log.has("失败(接收文件出错: recv(): WSAECONNRESET)"));
    EXPECT_EQ(rig.t.state(), TS_FAILED);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A client connected from `src` to 127.0.0.1:port; -1 when it could not connect.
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
    a.sin_addr.s_addr = htonl(0x7f000001);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    timeval tv{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Everything the peer sends until it closes (or 3 s of silence).
std::string drain(int fd) {
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
    return got;
}

// Someone else on the network connects to the data port first: in both directions only the
// device's own connection carries the file, and only one connection does.
TEST_F(ActiveTransfer, OnlyTheDeviceMayUseTheDataPort) {
    constexpr std::uint32_t intruder = 0x7f000063; // 127.0.0.99
    const fs::path target = dir / "dev.cfg";
    write_file(target, "old");
    rig.view.modal = [&] {
        reply(rig.t, UR_IN_PROGRESS);
        reply(rig.t, UR_OK);
        reply(rig.t, UR_OK);
        const int evil = connect_from(intruder, last_port());
        ASSERT_GE(evil, 0);
        ASSERT_EQ(send(evil, "EVIL", 4, MSG_NOSIGNAL), 4);
        EXPECT_EQ(drain(evil), ""); // closed at once
        close(evil);
        const int good = connect_from(0x7f000001, last_port());
        ASSERT_GE(good, 0);
        ASSERT_EQ(send(good, "good", 4, MSG_NOSIGNAL), 4);
        close(good);
        const int second = connect_from(0x7f000001, last_port());
        ASSERT_GE(second, 0);
        send(second, "second", 6, MSG_NOSIGNAL);
        EXPECT_EQ(drain(second), "");
        close(second);
        reply(rig.t, UR_OK);
        EXPECT_TRUE(wait_for([this] { return rig.view.worker_closes > 0; }));
    };
    EXPECT_TRUE(rig.t.transfer(target.string()));
    EXPECT_EQ(read_file(target), "good");
    EXPECT_TRUE(log.has("WARNING"));
    EXPECT_TRUE(log.has("127.0.0.99"));

    // To the device: the intruder gets nothing of the configuration.
    rig.t.download = true;
    const fs::path src = dir / "secret.cfg";
    write_file(src, "password=305917\r\n");
    std::string stolen = "-", got;
    rig.view.modal = [&] {
        reply(rig.t, UR_IN_PROGRESS);
        reply(rig.t, UR_OK);
        reply(rig.t, UR_OK);
        const int evil = connect_from(intruder, last_port());
        ASSERT_GE(evil, 0);
        stolen = drain(evil);
        close(evil);
        const int good = connect_from(0x7f000001, last_port());
        ASSERT_GE(good, 0);
        got = drain(good);
        close(good);
        reply(rig.t, UR_OK);
        EXPECT_TRUE(wait_for([this] { return rig.view.worker_closes > 0; }));
    };
    EXPECT_TRUE(rig.t.transfer(src.string()));
    EXPECT_EQ(stolen, "");
    EXPECT_EQ(got, "password=305917\r\n");
}

// A device that gives its final reply and keeps the connection open, a byte now and then: the
// connection is cut soon after the reply, the transfer fails and the old file stays.
TEST_F(ActiveTransfer, TricklingAfterTheFinalReplyIsCutAndFails) {
    const fs::path target = dir / "dev.cfg";
    write_file(target, "old");
    std::thread trickler;
    std::atomic<int> trickled{0};
    rig.view.modal = [&] {
        reply(rig.t, UR_IN_PROGRESS);
        reply(rig.t, UR_OK);
        reply(rig.t, UR_OK);
        const int fd = connect_from(0x7f000001, last_port());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, "[Hardware]\r\n", 12, MSG_NOSIGNAL), 12);
        reply(rig.t, UR_OK, "done");
        // A byte every 500 ms for at most 10 s, until the console closes the connection.
        trickler = std::thread([fd, &trickled] {
            for (int i = 0; i < 20; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                if (send(fd, "x", 1, MSG_NOSIGNAL) != 1) break;
                ++trickled;
            }
            close(fd);
        });
    };
    EXPECT_FALSE(rig.t.transfer(target.string()));
    trickler.join();
    EXPECT_LT(trickled, 20);
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(rig.t.state(), TS_FAILED);
    EXPECT_TRUE(rig.view.lines.back().rfind("ERROR: ", 0) == 0) << rig.view.lines.back();
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// What cannot be sent is found before anything goes to the device.
TEST(TransferStates, UnusableLocalFileSendsNothing) {
    LogCapture log;
    TempDir dir;
    write_file(dir / "empty.cfg", "");
    fs::create_directory(dir / "adir");
    const struct {
        int kind;
        std::string file;
    } cases[] = {
        {FK_CONFIG, (dir / "does-not-exist.cfg").string()},
        {FK_CONFIG, (dir / "empty.cfg").string()},
        {FK_CONFIG, ""},
        {FK_PROGRAM, (dir / "adir").string()},
        {FK_PROGRAM, "/dev/zero"},
    };
    for (const auto& c : cases) {
        for (bool passive : {true, false}) {
            SCOPED_TRACE(c.file + (passive ? " passive" : " active"));
            Rig rig(true, c.kind, passive);
            rig.t.needconfirm = true;
            EXPECT_FALSE(rig.t.transfer(c.file));
            EXPECT_TRUE(rig.cmds.sent.empty());
            EXPECT_EQ(rig.view.question, ""); // not asked either
            EXPECT_EQ(rig.t.state(), TS_FAILED);
            ASSERT_FALSE(rig.view.lines.empty());
            EXPECT_EQ(rig.view.lines.back().rfind("ERROR: ", 0), 0u);
            EXPECT_GT(rig.view.lines.back().size(), 7u);
        }
    }
    // An empty firmware file is the device's to judge.
    Rig rig(true, FK_PROGRAM, true);
    EXPECT_FALSE(rig.t.transfer((dir / "empty.cfg").string()));
    EXPECT_EQ(rig.cmds.sent.size(), 1u);
}

TEST(ListeningPort, ProbeAndScan) {
    LogCapture log;
    FakeView view;
    FakeCommands cmds;
    FileTransfer t(view, cmds);

    // Port 0: the system's choice is used and logged.
    const int any = t.openListeningPort(0);
    ASSERT_GT(any, 0);
    EXPECT_TRUE(log.has("listen on port " + std::to_string(any)));

    // A taken port: the scan starts after the listening socket's last port.
    TcpListener holder;
    TcpError err;
    ASSERT_TRUE(holder.open(0, err));
    const int taken = holder.port();
    log.clear();
    FileTransfer fresh(view, cmds);
    TcpListener on1025;
    const bool held1025 = on1025.open(1025, err);
    const int got = fresh.openListeningPort(taken);
    EXPECT_TRUE(log.has("try to bind() failed"));
    if (held1025) {
        EXPECT_TRUE(log.has("port 1025 in use"));
        EXPECT_EQ(got, 1026);
    } else {
        EXPECT_EQ(got, 1025);
    }
    // Reopening closes the previous socket first.
    log.clear();
    const int again = fresh.openListeningPort(0);
    EXPECT_GT(again, 0);
    EXPECT_TRUE(log.has("close listening port " + std::to_string(got)));
}

// With every port of the range taken the scan ends after one cycle. Holding the whole range
// would disturb other tests: this one has a network of its own.
TEST(ListeningPort, FullRangeEndsTheScan) {
    if (!enter_private_netns()) GTEST_SKIP() << "needs a network namespace of its own";
    std::vector<std::unique_ptr<TcpListener>> held;
    for (int p = LISTEN_PORT_FIRST; p <= LISTEN_PORT_LAST; ++p) {
        auto l = std::make_unique<TcpListener>();
        TcpError err;
        if (!l->open(p, err)) {
            if (err.code != 10048) GTEST_SKIP() << "cannot hold the range: " << err.text();
            continue; // someone else holds it: as good
        }
        held.push_back(std::move(l));
    }
    LogCapture log;
    FakeView view;
    FakeCommands cmds;
    FileTransfer t(view, cmds);
    TcpListener wanted;
    TcpError err;
    ASSERT_TRUE(wanted.open(0, err));
    EXPECT_EQ(t.openListeningPort(wanted.port()), -1);
    EXPECT_EQ(log.count("in use"), LISTEN_PORT_LAST - LISTEN_PORT_FIRST + 2);

    // The transfer itself fails with its ERROR line, nothing sent.
    device d;
    d.dev.ip = 0x7f000001;
    t.prepareTransfer(&d, false, FK_LOG);
    t.passive = false;
    t.port = wanted.port();
    EXPECT_FALSE(t.transfer("/tmp/never"));
    EXPECT_TRUE(cmds.sent.empty());
    EXPECT_EQ(view.lines.back(), "ERROR: no free port in 1024-5000");
}

TEST(DataCopy, BlocksTimeOutsAndShortWrites) {
    LogCapture log;
    TempDir dir;
    // A stall mid-stream ends the read with what came (the file is closed as received).
    TcpDouble stall(std::string(3000, 'a'));
    stall.stall_after = 2048;
    stall.stall_ms = 50;
    CopyResult r = receiveFile(stall, dir / "s", "s");
    EXPECT_EQ(r.bytes, 2048u);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(fs::file_size(dir / "s"), 2048u);

    // A write that fails part-way stops the send.
    write_file(dir / "src", std::string(10000, 'b'));
    TcpDouble broken;
    broken.fail_after = 1500;
    r = sendFile(broken, (dir / "src").string());
    EXPECT_EQ(r.bytes, 1500u);
    EXPECT_FALSE(r.complete);

    // The name is what the logs show; an empty name has its own line.
    TcpDouble none;
    EXPECT_EQ(sendFile(none, "").status, -1);
    EXPECT_TRUE(log.has("文件名没配置"));
    EXPECT_EQ(receiveFile(none, {}, "shown").status, -1);
    EXPECT_TRUE(log.has("创建文件出错: shown"));
    // No endless source: a directory or device is not sent.
    EXPECT_EQ(sendFile(none, "/dev/zero").status, -1);
    EXPECT_EQ(none.output, "");
}

// Blocks reach the file through a buffer: a write that falls short ends the copy as soon as it
// shows, the last one (after the peer closed) included, and the count is what the file took.
TEST(DataCopy, ShortFileWrites) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string path;
        std::size_t sent;
        rlim_t limit;          // file size limit, 0 for none
        std::uint64_t written; // bytes the file took
        bool read_to_end;      // the copy read until the peer closed
    } cases[] = {
        {"no room at all", "/dev/full", 3000, 0, 0, true},
        {"first write", (dir / "first").string(), 3 * FILE_BUFFER, 100000, 100000, false},
        {"mid-copy", (dir / "mid").string(), 3 * FILE_BUFFER, FILE_BUFFER + 100000,
         FILE_BUFFER + 100000, false},
        {"last write", (dir / "last").string(), FILE_BUFFER + 50000, FILE_BUFFER + 10000,
         FILE_BUFFER + 10000, true},
        {"fits", (dir / "fits").string(), FILE_BUFFER + 30000, FILE_BUFFER + 100000,
         FILE_BUFFER + 30000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string input(c.sent, '\0');
        for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i % 251);
        TcpDouble in(input);
        in.read_chunk = 1000; // blocks that do not divide the buffer
        CopyResult r;
        {
            std::optional<FileSizeLimit> limit;
            if (c.limit) limit.emplace(c.limit);
            r = receiveFile(in, c.path, c.what);
        }
        const bool whole = c.written == c.sent;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.bytes, c.written);
        EXPECT_EQ(r.complete, whole);
        EXPECT_EQ(r.file_short, !whole);
        EXPECT_EQ(in.consumed() == c.sent, c.read_to_end);
        if (c.path != "/dev/full") {
            EXPECT_EQ(read_file(c.path), input.substr(0, c.written));
        }
    }
}

TEST(TransferProgress, SizeFromTheFirstMessageAndShare) {
    const struct {
        const char* message;
        long long size;
    } sizes[] = {
        {"开始发送参数文件, 1296 字节", 1296},
        {"开始发送程序文件, 8388608 字节", 8388608},
        {"port 2000, 512 字节", 512},      // the first number followed by the unit
        {"开始发送日志文件", -1},          // no size named
        {"接收 12字节", -1},               // the unit comes after a blank
        {"99999999999999999999 字节", -1}, // beyond any file
    };
    for (const auto& c : sizes) EXPECT_EQ(transfer_size_in_message(c.message), c.size) << c.message;

    EXPECT_EQ(transfer_percent(3145728, 8388608), 37);
    EXPECT_EQ(transfer_percent(0, 1296), 0);
    EXPECT_EQ(transfer_percent(1296, 1296), 100);
    EXPECT_EQ(transfer_percent(5000, 1296), 100); // more than announced: full, not beyond
    EXPECT_EQ(transfer_percent(0, 0), 100);       // an empty file is whole at once
    EXPECT_EQ(transfer_percent(10, -1), -1);      // unknown: the bar is busy
}
