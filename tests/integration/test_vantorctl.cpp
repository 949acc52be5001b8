// vantorctl's device commands against the simulator: exit status, stderr reasons, JSON shape,
// and the settings it reads without writing them.
#include "loopback_route.h"
#include "netns.h"
#include "program_run.h"
#include "qtapp.h"
#include "sim_process.h"
#include "temp_dir.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The default route through loopback is added only if entering the namespace worked, because &&
// stops at the first false; SearchAndResetByMac is skipped unless both succeed.
const bool g_private_net = [] {
    std::string why;
    return enter_private_netns() && add_loopback_default_route(why);
}();

using Outcome = ProgramRun;

class Vantorctl : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensure_qt_app(); }
    void SetUp() override {
        sim = std::make_unique<SimProcess>(std::vector<std::string>{
            "--count", "3", "--first", "127.0.0.10", "--password", "secret", "--quiet"});
        ASSERT_TRUE(sim->ready()) << sim->output();
    }
    // Runs vantorctl with `password` in $VANTOR_PASSWORD (unset when null) and `input` on stdin.
    Outcome run(const QStringList& args, const char* password = nullptr,
                const QByteArray& input = {}) {
        // home.path() is passed to every run, so vantorctl reads and writes its files there.
        return run_program(VANTORCTL, args, home.path(), password, input);
    }

    TempDir home;
    std::unique_ptr<SimProcess> sim;
};

// Builds an argument list from UTF-8 literals, so the non-ASCII texts below pass through intact.
QStringList L(std::initializer_list<const char*> args) {
    QStringList l;
    for (const char* a : args) l << QString::fromUtf8(a);
    return l;
}

// Both queried devices must give an object with result "ok" and aserial as a number; the first
// device's name is "终端服务器1" and the second's is "vantor-2".
TEST_F(Vantorctl, QueryJsonHasTheIdentityFields) {
    const Outcome r = run(L({"query", "127.0.0.10", "127.0.0.11", "--json"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto objs = r.objects();
    ASSERT_EQ(objs.size(), 2u);
    const char* const fields[] = {"ip",      "mac",     "name",     "model", "version", "eth",
                                  "aserial", "sserial", "parallel", "usb",   "result"};
    for (const QJsonObject& o : objs) {
        for (const char* f : fields) EXPECT_TRUE(o.contains(QLatin1String(f))) << f;
        // Together with the contains checks, the size check allows exactly the eleven listed
        // fields and no others.
        EXPECT_EQ(o.size(), static_cast<int>(std::size(fields)));
        EXPECT_EQ(o.value(QLatin1String("result")).toString(), QStringLiteral("ok"));
        EXPECT_TRUE(o.value(QLatin1String("aserial")).isDouble());
    }
    EXPECT_EQ(objs[0].value(QLatin1String("ip")).toString(), QStringLiteral("127.0.0.10"));
    EXPECT_EQ(objs[0].value(QLatin1String("mac")).toString(), QStringLiteral("02:56:54:00:00:0A"));
    EXPECT_EQ(objs[0].value(QLatin1String("name")).toString(), QStringLiteral("终端服务器1"));
    EXPECT_EQ(objs[1].value(QLatin1String("name")).toString(), QStringLiteral("vantor-2"));
}

// A device name made of terminal controls: the table shows '?' in their place, JSON keeps the
// name with JSON's escapes.
TEST(VantorctlTexts, DeviceTextsReachTheTerminalFiltered) {
    // A plain TEST has no fixture, so it starts the Qt application and its own simulator itself.
    ensure_qt_app();
    TempDir home;
    const std::string name = "\033]0;PWNED\a\033[2J";
    write_file(home / "devs.ini", "[sim]\nencoding=gbk\n\n[evil]\nip=127.0.0.20\nname=" + name +
                                      "\nmodel=M\x1b[1m\n\n");
    SimProcess sim({"--devices", (home / "devs.ini").string(), "--quiet"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    const Outcome table = run_program(VANTORCTL, L({"query", "127.0.0.20"}), home.path());
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out.find('\033'), std::string::npos) << table.out;
    EXPECT_EQ(table.out.find('\a'), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("?]0;PWNED??[2J"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("M?[1m"), std::string::npos) << table.out;

    const Outcome json = run_program(VANTORCTL, L({"query", "127.0.0.20", "--json"}), home.path());
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out.find('\033'), std::string::npos);
    const auto objs = json.objects();
    ASSERT_EQ(objs.size(), 1u);
    // The raw output holds no ESC, yet the parsed name equals the original, so the control
    // characters travel as JSON escapes.
    EXPECT_EQ(objs[0].value(QLatin1String("name")).toString().toStdString(), name);
}

TEST_F(Vantorctl, ExitStatusAndReasons) {
    const struct {
        const char* what;
        QStringList args;
        int status;
        const char* err; // part of stderr
    } cases[] = {
        {"all answer", L({"flash", "127.0.0.10", "127.0.0.11"}), 0, ""},
        {"one unreachable", L({"query", "127.0.0.10", "127.0.0.40"}), 1,
         "127.0.0.40: invalid_device (nothing listens at this address"},
        {"short address form", L({"query", "127.10"}), 0, "\"127.10\" is taken as 127.0.0.10"},
        {"trailing garbage", L({"query", "127.0.0.10 xyz"}), 2, "invalid ip address"},
        {"range too large", L({"scan", "1.0.0.0", "200.0.0.0"}), 2,
         "the range of 3338665985 addresses is too large: at most 864000 at 10/s"},
        {"a day at the rate", L({"scan", "127.0.0.0", "127.1.255.255", "--rate", "1"}), 2,
         "the range of 131072 addresses is too large: at most 86400 at 1/s"},
        {"refused login", L({"reboot", "127.0.0.10", "--password", "wrong"}), 1,
         "127.0.0.10: fail wrong user name or password"},
        {"no printer port", L({"printer", "127.0.0.12"}), 1, "127.0.0.12: fail no printer port"},
        {"no command", L({"query"}), 2, "usage: vantorctl query"},
        {"bad address", L({"query", "10.0.0.300"}), 2, "invalid ip address"},
        {"range backwards", L({"scan", "127.0.0.20", "127.0.0.10"}), 2,
         "Starting ip address should < Ending ip address"},
        {"unknown rate", L({"scan", "127.0.0.10", "127.0.0.12", "--rate", "5"}), 2, "usage"},
        {"bad MAC", L({"reset", "02:56:54:00:0A"}), 2, "usage: vantorctl reset"},
        {"unknown option", L({"flash", "127.0.0.10", "--fast"}), 2, "unknown option --fast"},
        {"unknown command", L({"blink"}), 2, "unknown command"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = run(c.args);
        // EXPECT rather than ASSERT, so every case is checked even after one fails.
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

TEST_F(Vantorctl, PortHeldByAnotherProgramIsNamed) {
    // Held as the console holds it while it runs.
    const int held = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(held, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(1324);
    // The zeroed address binds INADDR_ANY:1324, which blocks vantorctl's own bind of that port.
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    const Outcome r = run(L({"query", "127.0.0.10"}));
    // Closed only after vantorctl has exited, so the port is held for its whole run; the run must
    // end with status 1 and name both the bind error and the likely holder.
    close(held);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot open udp port 1324: bind(): WSAEADDRINUSE (another console or "
                         "vantorctl is using the port)"),
              std::string::npos)
        << r.err;
}

TEST_F(Vantorctl, AsManyAddressesAsTheTableHolds) {
    QStringList args{QStringLiteral("flash")};
    for (int i = 0; i < 257; ++i)
        args << QStringLiteral("127.0.%1.%2").arg(1 + i / 200).arg(i % 200 + 1);
    Outcome r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("at most 256 devices at once"), std::string::npos) << r.err;
}

// Replies that carry no usable data are failures, not empty successes.
TEST_F(Vantorctl, RepliesWithoutDataAreNoSuccess) {
    SimProcess faulty({"--count", "2", "--first", "127.0.0.20", "--fault",
                       "127.0.0.20:malformed=args", "--fault", "127.0.0.21:nak=1", "--quiet"});
    ASSERT_TRUE(faulty.ready()) << faulty.output();
    Outcome r = run(L({"query", "127.0.0.20"}));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.find("0.0.0.0"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("127.0.0.20: fail malformed reply: no device address in it"),
              std::string::npos)
        << r.err;

    // With the nak=1 fault, a stats run over ports 1 and 2 with one report must still succeed,
    // giving one object per port.
    r = run(L({"stats", "127.0.0.21", "--ports", "1,2", "--count", "1", "--json"}));
    EXPECT_EQ(r.status, 0) << r.err;
    const auto objs = r.objects();
    ASSERT_EQ(objs.size(), 2u) << r.out; // one report of both ports
    EXPECT_EQ(objs[0].value(QLatin1String("report")).toInt(), 1);
    EXPECT_EQ(objs[1].value(QLatin1String("port")).toInt(), 2);
}

// The [Manatain] section supplies user name and password, so settime succeeds with the message
// "clock set". The reboot with --user admin must fail where the settings' user root succeeds.
// Afterwards the settings file is byte for byte unchanged and no vantorm.log has been created.
TEST_F(Vantorctl, LoginComesFromTheSettingsWhichStayUntouched) {
    const std::string ini = "[Manatain]\r\nusername=root\r\npassword=secret\r\n\r\n";
    write_file(home / "vantorm.ini", ini);
    Outcome r = run(L({"settime", "127.0.0.10", "--json"}));
    EXPECT_EQ(r.status, 0) << r.err;
    const auto objs = r.objects();
    ASSERT_EQ(objs.size(), 1u);
    EXPECT_EQ(objs[0].value(QLatin1String("result")).toString(), QStringLiteral("ok"));
    EXPECT_EQ(objs[0].value(QLatin1String("message")).toString(), QStringLiteral("clock set"));
    // The command line wins over the settings.
    r = run(L({"reboot", "127.0.0.11", "--user", "admin"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(home / "vantorm.ini"), ini);
    EXPECT_FALSE(std::filesystem::exists(home / "vantorm.log"));
}

// The cases give this order: settings below $VANTOR_PASSWORD, which is below --password.
// "--password -" reads the password from stdin, with or without a line end, and takes the place of
// a wrong value in the environment.
TEST_F(Vantorctl, PasswordFromEnvironmentOrStdin) {
    // The simulated devices take "secret"; the settings hold a wrong one.
    write_file(home / "vantorm.ini", "[Manatain]\r\nusername=root\r\npassword=stale\r\n\r\n");
    const struct {
        const char* what;
        QStringList args;
        const char* env;
        QByteArray input;
        int status;
    } cases[] = {
        {"settings only", L({"settime", "127.0.0.10"}), nullptr, {}, 1},
        {"environment over settings", L({"settime", "127.0.0.10"}), "secret", {}, 0},
        {"wrong in environment", L({"settime", "127.0.0.10"}), "wrong", {}, 1},
        {"command line over environment",
         L({"settime", "127.0.0.10", "--password", "secret"}),
         "wrong",
         {},
         0},
        {"stdin", L({"settime", "127.0.0.10", "--password", "-"}), "wrong", "secret\n", 0},
        {"stdin without line end", L({"settime", "127.0.0.10", "--password", "-"}), nullptr,
         "secret", 0},
        {"wrong on stdin", L({"settime", "127.0.0.10", "--password", "-"}), "secret", "nope\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = run(c.args, c.env, c.input);
        EXPECT_EQ(r.status, c.status) << r.err;
        // Only the cases expected to fail must show the login reason on stderr.
        if (c.status == 1) {
            EXPECT_NE(r.err.find("wrong user name or password"), std::string::npos) << r.err;
        }
    }
}

TEST_F(Vantorctl, ScanAndStatsJson) {
    Outcome r = run(L({"scan", "127.0.0.9", "127.0.0.13", "--rate", "1000", "--json"}));
    EXPECT_EQ(r.status, 0) << r.err;
    auto objs = r.objects();
    ASSERT_EQ(objs.size(), 3u);
    EXPECT_EQ(objs[2].value(QLatin1String("ip")).toString(), QStringLiteral("127.0.0.12"));
    EXPECT_NE(r.err.find("5 of 5 addresses queried"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("3 devices found"), std::string::npos) << r.err;

    r = run(L({"scan", "127.0.0.20", "127.0.0.21", "--rate", "1000"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no device answered"), std::string::npos) << r.err;

    r = run(L({"stats", "127.0.0.10", "--ports", "1,3", "--count", "2", "--json"}));
    EXPECT_EQ(r.status, 0) << r.err;
    objs = r.objects();
    ASSERT_EQ(objs.size(), 4u); // two reports of two ports
    const char* const fields[] = {"ip",  "report", "port", "mode", "send", "recv", "rerror",
                                  "rts", "cts",    "dtr",  "dsr",  "dcd",  "ring", "other"};
    for (const QJsonObject& o : objs) {
        for (const char* f : fields) EXPECT_TRUE(o.contains(QLatin1String(f))) << f;
    }
    EXPECT_EQ(objs[0].value(QLatin1String("port")).toInt(), 1);
    EXPECT_EQ(objs[1].value(QLatin1String("port")).toInt(), 3);
    EXPECT_EQ(objs[3].value(QLatin1String("report")).toInt(), 2);
}

// The first device answers after its query timed out, while the next run asks the second,
// silent one: that late answer is not the second device's identity.
TEST_F(Vantorctl, LateReplyOfAnotherDeviceIsNotTaken) {
    SimProcess faulty({"--count", "3", "--first", "127.0.0.20", "--fault", "127.0.0.20:delay=4s",
                       "--fault", "127.0.0.22:silent", "--quiet"});
    ASSERT_TRUE(faulty.ready()) << faulty.output();
    Outcome r = run(L({"query", "127.0.0.20"}));
    EXPECT_EQ(r.status, 1) << r.err;
    r = run(L({"query", "127.0.0.22", "-v"}));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out.find("127.0.0.20"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("127.0.0.22: timeout"), std::string::npos) << r.err;
}

TEST_F(Vantorctl, SearchAndResetByMac) {
    if (!g_private_net) GTEST_SKIP() << "broadcasts only inside a private network namespace";
    Outcome r = run(L({"search", "--json"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.objects().size(), 3u);

    r = run(
        L({"reset", "02:56:54:00:00:0B", "--ip", "127.0.0.77", "--mask", "255.0.0.0", "--json"}));
    EXPECT_EQ(r.status, 0) << r.err;
    const auto objs = r.objects();
    ASSERT_EQ(objs.size(), 1u);
    EXPECT_EQ(objs[0].value(QLatin1String("ip")).toString(), QStringLiteral("127.0.0.77"));
    EXPECT_EQ(objs[0].value(QLatin1String("result")).toString(), QStringLiteral("ok"));

    r = run(L({"search"}));
    EXPECT_NE(r.err.find("search: 3 devices found"), std::string::npos) << r.err;
    r = run(L({"scan", "127.0.0.10", "127.0.0.10"}));
    EXPECT_NE(r.err.find("scan: 1 of 1 addresses queried"), std::string::npos) << r.err;

    r = run(L({"reset", "02:56:54:00:00:55", "--ip", "127.1.2"}));
    EXPECT_NE(r.err.find("\"127.1.2\" is taken as 127.1.0.2"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("02:56:54:00:00:55: timeout"), std::string::npos) << r.err;
}

} // namespace
