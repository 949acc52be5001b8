// vantorctl's file transfers against the simulator over loopback, in both modes: the bytes
// that arrive, the device's verdicts, the files kept when a read fails, exit status and JSON.
#include "firmware.h"
#include "loopback_route.h"
#include "netns.h"
#include "program_run.h"
#include "qtapp.h"
#include "sim_process.h"
#include "temp_dir.h"

#include "syswin/gbk.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const bool g_private_net = [] {
    std::string why;
    return enter_private_netns() && add_loopback_default_route(why);
}();

using CtlRun = ProgramRun;

class CtlTransferBase : public ::testing::Test {
  protected:
    virtual const char* mode() const = 0;
    static void SetUpTestSuite() { ensure_qt_app(); }
    void start(std::vector<std::string> faults = {}) {
        std::vector<std::string> args{"--count",    "3",      "--first", "127.0.0.10",
                                      "--password", "secret", "--quiet", "--control"};
        for (const std::string& f : faults) {
            args.push_back("--fault");
            args.push_back(f);
        }
        sim = std::make_unique<SimProcess>(args);
        ASSERT_TRUE(sim->ready()) << sim->output();
    }
    // vantorctl with the mode of the run; `interrupt_ms` > 0 sends SIGINT after that long.
    CtlRun run(std::vector<std::string> args, int interrupt_ms = 0, bool with_mode = true) {
        QStringList l;
        for (const std::string& a : args) l << QString::fromStdString(a);
        if (with_mode) l << QString::fromUtf8(mode());
        l << QStringLiteral("--password") << QStringLiteral("secret");
        return run_program(VANTORCTL, l, home.path(), nullptr, {}, interrupt_ms);
    }
    std::string file(const std::string& name) const { return (dir / name).string(); }
    // As run, but the arguments are bytes as a shell passes them (any bytes, not only UTF-8)
    // and stdout is the file `out`, opened as a shell's "> out" does. Returns status and
    // stderr; the output is in the file.
    CtlRun run_into(std::vector<std::string> args, const fs::path& out) {
        args.insert(args.begin(), VANTORCTL);
        for (const char* a : {mode(), "--password", "secret"}) args.emplace_back(a);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string home_env = "VANTORM_HOME=" + home.path().string();
        std::vector<char*> envp{home_env.data(), nullptr};
        const fs::path err_file = dir / "stderr.txt";
        CtlRun r;
        const pid_t pid = fork();
        if (pid == 0) {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        int status = 0;
        for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; waited += 10) {
            if (waited > 30000) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "vantorctl did not finish";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = read_file(err_file);
        return r;
    }

    TempDir home, dir;
    std::unique_ptr<SimProcess> sim;
};

// Every case in both modes.
class CtlTransfer : public CtlTransferBase, public ::testing::WithParamInterface<const char*> {
    const char* mode() const override { return GetParam(); }
};
// Cases that exist in one mode, or where one mode is enough.
class CtlTransferPassive : public CtlTransferBase {
    const char* mode() const override { return "--passive"; }
};
class CtlTransferActive : public CtlTransferBase {
    const char* mode() const override { return "--active"; }
};

INSTANTIATE_TEST_SUITE_P(Modes, CtlTransfer, ::testing::Values("--passive", "--active"),
                         [](const auto& info) { return std::string(info.param + 2); });

} // namespace

TEST_P(CtlTransfer, ConfigurationRoundTripByteForByte) {
    start();
    CtlRun r = run({"get-config", "127.0.0.10", file("a.cfg"), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string first = read_file(dir / "a.cfg");
    EXPECT_NE(first.find("[Hardware]\r\n"), std::string::npos);
    EXPECT_NE(first.find(GBK("名称")), std::string::npos);
    const QJsonObject o = r.json();
    EXPECT_EQ(o.value(QLatin1String("result")).toString(), QStringLiteral("ok"));
    EXPECT_EQ(o.value(QLatin1String("bytes")).toDouble(), static_cast<double>(first.size()));
    EXPECT_FALSE(o.value(QLatin1String("message")).toString().isEmpty());

    // A configuration of ours, GBK and CR LF, comes back exactly.
    std::string mine = first;
    mine.replace(mine.find(GBK("名称")), GBK("名称").size(), GBK("名称"));
    mine += GBK("; 三楼机柜\r\n");
    write_file(dir / "mine.cfg", mine);
    r = run({"put-config", "127.0.0.10", file("mine.cfg")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("参数写入成功"), std::string::npos) << r.err;
    r = run({"get-config", "127.0.0.10", file("a.cfg")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "a.cfg"), mine);

    // The device's check refuses what is no configuration; --no-check lets it through.
    write_file(dir / "bad.cfg", "no sections\r\n");
    r = run({"put-config", "127.0.0.10", file("bad.cfg")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("参数文件无效"), std::string::npos) << r.err;
    r = run({"put-config", "127.0.0.10", file("bad.cfg"), "--no-check"});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_P(CtlTransfer, FirmwareWithAndWithoutTheCheck) {
    start();
    write_file(dir / "good.bin", fw_make_image(std::string(200000, 'F')));
    std::string broken = fw_make_image(std::string(5000, 'F'));
    broken[100] ^= 1;
    write_file(dir / "broken.bin", broken);
    CtlRun r = run({"put-firmware", "127.0.0.11", file("good.bin")});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run({"put-firmware", "127.0.0.11", file("broken.bin")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("文件校验失败"), std::string::npos) << r.err;
    r = run({"put-firmware", "127.0.0.11", file("broken.bin"), "--no-check"});
    EXPECT_EQ(r.status, 0) << r.err;

    // A local file that cannot be read is refused before the device is asked anything.
    r = run({"put-firmware", "127.0.0.11", file("missing.bin"), "--no-check"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("打开文件出错: " + file("missing.bin")), std::string::npos) << r.err;
}

TEST_P(CtlTransfer, LogWithoutLogin) {
    start();
    // The wrong password does not matter: the log needs no login.
    CtlRun r = run({"get-log", "127.0.0.12", file("dev.log"), "--password", "wrong"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string log = read_file(dir / "dev.log");
    EXPECT_NE(log.find("\r\n"), std::string::npos);
    EXPECT_NE(log.find("127.0.0.12"), std::string::npos);
}

TEST_P(CtlTransfer, FailedReadsKeepTheOldFile) {
    start({"127.0.0.10:close=100", "127.0.0.11:refuse=up"});
    write_file(dir / "keep.cfg", "previous");
    CtlRun r = run({"get-config", "127.0.0.10", file("keep.cfg")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "keep.cfg"), "previous");
    r = run({"get-config", "127.0.0.11", file("keep.cfg"), "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.json().value(QLatin1String("reason")).toString(),
              QStringLiteral("refused (fault)"));
    EXPECT_EQ(read_file(dir / "keep.cfg"), "previous");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // A backup run: one device fails, its previous backup stays; a summary at the end.
    write_file(dir / "127.0.0.11.cfg", "old backup");
    r = run({"backup", dir.path().string(), "127.0.0.12", "127.0.0.11"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("backup: 1 saved, 1 failed"), std::string::npos) << r.out;
    EXPECT_NE(read_file(dir / "127.0.0.12.cfg").find("[Hardware]"), std::string::npos);
    EXPECT_EQ(read_file(dir / "127.0.0.11.cfg"), "old backup");
}

TEST_F(CtlTransferPassive, PasvWithoutPort) {
    start({"pasv=noport"});
    CtlRun r = run({"get-config", "127.0.0.10", file("x.cfg")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERROR: 被动模式"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "x.cfg"));
}

TEST_P(CtlTransfer, InterruptWhileTheDeviceHasNotAnswered) {
    start({"nak=30/never"});
    write_file(dir / "x.cfg", "kept");
    CtlRun r = run({"get-config", "127.0.0.10", file("x.cfg")}, 500);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERROR: canceled"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir / "x.cfg"), "kept");
}

TEST_P(CtlTransfer, UsageErrors) {
    start();
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"get-config", "127.0.0.10"},
             {"get-config", "127.0.0.10", file("x"), "--no-check"},
             {"put-config", "127.0.0.10", file("x"), "--data-port", "70000"},
             {"backup", dir.path().string()},
         }) {
        EXPECT_EQ(run(args).status, 2) << args[0];
    }
}

// Whatever a script gets on stdout is the file alone when the file received is stdout itself:
// the summary goes to stderr. Through a pipe (as "| next") and into a file (as "> f").
TEST_F(CtlTransferPassive, FileReceivedIntoStandardOutput) {
    start();
    CtlRun r = run({"get-config", "127.0.0.10", file("ref.cfg")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string config = read_file(dir / "ref.cfg");
    ASSERT_NE(config.find("[Hardware]"), std::string::npos);

    for (const char* format : {"", "--json"}) {
        SCOPED_TRACE(format);
        std::vector<std::string> args{"get-config", "127.0.0.10", "/dev/stdout"};
        if (*format) args.emplace_back(format);
        r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == config) << r.out.substr(0, 80);
        EXPECT_NE(r.err.find(*format ? "\"result\":\"ok\"" : "127.0.0.10: /dev/stdout, "),
                  std::string::npos)
            << r.err;

        r = run_into(args, dir / "f");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(dir / "f") == config) << read_file(dir / "f").substr(0, 80);
        EXPECT_NE(r.err.find(*format ? "\"result\":\"ok\"" : "127.0.0.10: /dev/stdout, "),
                  std::string::npos)
            << r.err;
    }
    // A file of its own keeps the summary on stdout.
    r = run_into({"get-config", "127.0.0.10", file("own.cfg")}, dir / "f");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "f"),
              "127.0.0.10: " + file("own.cfg") + ", " + std::to_string(config.size()) + " bytes\n");
}

// --json prints one object per line, whatever the command and whatever bytes a path holds.
TEST_F(CtlTransferPassive, JsonIsOneObjectPerLine) {
    start({"127.0.0.11:refuse=up"});
    CtlRun r = run({"backup", dir.path().string(), "127.0.0.10", "127.0.0.11", "--json"});
    EXPECT_EQ(r.status, 1);
    const auto objs = r.objects();
    ASSERT_EQ(objs.size(), 2u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    EXPECT_EQ(objs[0].value(QLatin1String("result")).toString(), QStringLiteral("ok"));
    EXPECT_EQ(objs[1].value(QLatin1String("reason")).toString(), QStringLiteral("refused (fault)"));
    EXPECT_NE(r.err.find("backup: 1 saved, 1 failed"), std::string::npos) << r.err;

    // A file name that is no UTF-8: valid JSON with the replacement character in its place.
    const std::string odd = file("a\xff\xfe.cfg");
    r = run_into({"get-config", "127.0.0.10", odd, "--json"}, dir / "out.json");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(odd));
    const std::string line = read_file(dir / "out.json");
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_EQ(line.find('\xff'), std::string::npos);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
    EXPECT_TRUE(doc.object()
                    .value(QLatin1String("file"))
                    .toString()
                    .endsWith(QStringLiteral("a\uFFFD\uFFFD.cfg")))
        << line;
}

// A stall longer than the 6 s time-out: the read ends, the device's verdict decides.
TEST_F(CtlTransferActive, StallLongerThanTheTimeOut) {
    start({"stall=1k/8000"});
    write_file(dir / "x.cfg", "kept");
    CtlRun r = run({"get-config", "127.0.0.10", file("x.cfg")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(read_file(dir / "x.cfg"), "kept");
}

// The mode and the data port come from the console's settings unless given.
TEST_F(CtlTransferActive, SettingsGiveModeAndPort) {
    start();
    write_file(home / "vantorm.ini", "[Manatain]\r\npassive=0\r\nfixedport=4321\r\n");
    CtlRun r = run({"get-config", "127.0.0.10", file("a.cfg"), "-v"}, 0, false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("listen on port 4321"), std::string::npos) << r.err;
    r = run({"get-config", "127.0.0.10", file("a.cfg"), "-v", "--data-port", "4322"}, 0, false);
    EXPECT_NE(r.err.find("listen on port 4322"), std::string::npos) << r.err;
    r = run({"get-config", "127.0.0.10", file("a.cfg"), "-v", "--passive"}, 0, false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("connect to 127.0.0.10:"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("listen on port"), std::string::npos) << r.err;
}
