// The simulator's device file and fault options, parsed without starting anything.

#include "sim.h"
#include "syswin/gbk.h"

#include <gtest/gtest.h>

namespace {

// Each list is applied to a fresh Faults and checked against its normalized description. Units are
// added: %, ms, and a default nak period of 1000. "2s" becomes 2000 ms, and k and M multiply by
// 1024 and 1048576. "none" clears earlier faults, a later pasv replaces an earlier one, and refuse
// lists its parts as port+up+down.
TEST(SimFaultList, ParsesEachKindAndRefusesNonsenseWithoutChangingAnything) {
    struct Case {
        const char* list;
        const char* described; // nullptr: refused
    } cases[] = {
        {"drop=30", "drop=30%"},
        {"drop=100%", "drop=100%"},
        {"delay=250", "delay=250ms"},
        {"delay=2s", "delay=2000ms"},
        {"nak=5", "nak=5/1000"},
        {"nak=5/300", "nak=5/300"},
        {"nak=5/never", "nak=5/never"},
        {"silent", "silent"},
        {"malformed=args", "malformed=args"},
        {" delay=10 , silent ", "delay=10ms,silent"},
        {"silent,none,drop=5", "drop=5%"},
        {"drop=101", nullptr},
        {"drop=-1", nullptr},
        {"delay=soon", nullptr},
        {"nak=70000", nullptr},
        {"nak=5/later", nullptr},
        {"malformed=everything", nullptr},
        {"drop=5,explode", nullptr}, // all or nothing
        {"refuse=up+down+port", "refuse=port+up+down"},
        {"stall=1k", "stall=1024/10000"},
        {"stall=2M/500", "stall=2097152/500"},
        {"close=0", "close=0"},
        {"pasv=noport,pasv=dead", "pasv=dead"},
        {"refuse=", nullptr},
        {"refuse=down+later", nullptr},
        {"stall=-5", nullptr},
        {"stall=5/soon", nullptr},
        {"close=lots", nullptr},
        {"pasv=maybe", nullptr},
    };
    for (const Case& c : cases) {
        Faults f;
        // An empty string means success and anything else is the reason. A refused list must leave
        // f describing as empty, so "drop=5,explode" does not set the drop either.
        const std::string err = faults_apply(f, c.list);
        if (c.described) {
            EXPECT_EQ(err, "") << c.list;
            EXPECT_EQ(faults_describe(f), c.described) << c.list;
        } else {
            EXPECT_NE(err, "") << c.list;
            EXPECT_EQ(faults_describe(f), "") << c.list;
        }
    }
    // A later list adds to the faults already set.
    Faults f;
    ASSERT_EQ(faults_apply(f, "delay=100"), "");
    ASSERT_EQ(faults_apply(f, "silent"), "");
    EXPECT_EQ(faults_describe(f), "delay=100ms,silent");
}

// Parses a device file with default options. On failure the list is cleared, so a test sees either
// every device or none. When err is given, it receives the message.
std::vector<DeviceSetup> parse(const std::string& file, std::string* err = nullptr) {
    std::vector<DeviceSetup> out;
    std::string e;
    SimOptions o;
    if (!sim_parse_device_file(file, o, out, e)) out.clear();
    if (err) *err = e;
    return out;
}

TEST(SimDeviceFile, TextsBecomeGbkAndAreCutAtTheFieldSizesWithoutSplittingACharacter) {
    // Texts are converted to GBK and cut to their field size. Ten two-byte characters fill the
    // 20-byte name, so the eleventh is dropped whole. The model keeps 11 bytes and the version 7.
    auto d = parse("[a]\nip=127.0.0.10\nname=一二三四五六七八九十甲\nmodel=ABCDEFGHIJKLMN\n"
                   "version=1.2.3.4.5\n");
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].name, utf8_to_gbk("一二三四五六七八九十")); // 22 bytes cut to 20
    EXPECT_EQ(d[0].model, "ABCDEFGHIJK");
    EXPECT_EQ(d[0].version, "1.2.3.4");

    // A file in the devices' code page keeps its bytes.
    const std::string gbk_name = utf8_to_gbk("机房");
    // With encoding=gbk in [sim], the name bytes are kept as they are rather than converted again.
    d = parse("[sim]\nencoding=gbk\n[a]\nip=127.0.0.10\nname=" + gbk_name + "\n");
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].name, gbk_name);
}

TEST(SimDeviceFile, UnsetKeysTakeGeneratedValuesAndPortsTheirOwn) {
    auto d =
        parse("[a]\nip=127.0.0.40\naserial=3\nport2_mode=dial\nport3_mode=12\n"
              "port3_lines=0xC1D\nport3_text=modem\nprinter_owner=alice\n[b]\nip=127.0.0.41\n");
    ASSERT_EQ(d.size(), 2u);
    // The address ends 0.40, which is 0x00 0x28, and those are the last two bytes of the MAC.
    EXPECT_EQ(mac_to_text(d[0].mac), "02:56:54:00:00:28"); // from its own address
    EXPECT_NE(mac_to_text(d[0].mac), mac_to_text(d[1].mac));
    EXPECT_EQ(d[0].user, "root");
    ASSERT_EQ(d[0].ports.size(), 3u);
    // An unset port takes mode 10. "dial" becomes 20, the same code the mode names use, and a
    // number is taken as given.
    EXPECT_EQ(d[0].ports[0].mode, 10);
    EXPECT_EQ(d[0].ports[1].mode, 20);
    EXPECT_EQ(d[0].ports[2].mode, 12);
    EXPECT_EQ(d[0].ports[2].lines, 0xC1Du);
    EXPECT_EQ(d[0].ports[2].text, "modem");
    EXPECT_EQ(d[0].printer.owner, "alice");
    // Device b sets no aserial, so its generated serial count decides how many ports it gets.
    EXPECT_EQ(d[1].ports.size(), static_cast<std::size_t>(d[1].aserial));
}

TEST(SimDeviceFile, RefusesWhatADeviceCannotBe) {
    struct Case {
        const char* file;
        const char* error;
    } cases[] = {
        {"[a]\nname=x\n", "ip is required"},
        {"[a]\nip=127.0.0.300\n", "ip is not an IPv4 address"},
        {"[a]\nip=127.0.0.10\nmac=00:11:22\n", "mac is not"},
        {"[a]\nip=127.0.0.10\naserial=33\n", "aserial"},
        {"[a]\nip=127.0.0.10\nport1_mode=fast\n", "port1_mode"},
        {"[a]\nip=127.0.0.10\nport33_mode=raw\n", "unknown key"},
        {"[a]\nip=127.0.0.10\nprinter_busy=2\n", "printer_busy"},
        {"[a]\nip=127.0.0.10\nfaults=drop=200\n", "faults"},
        {"[sim]\nencoding=latin1\n[a]\nip=127.0.0.10\n", "encoding"},
        {"[sim]\n", "no device section"},
    };
    // Each bad file must yield no devices and an error that contains the given fragment. The rest
    // of the message may carry more detail.
    for (const Case& c : cases) {
        std::string err;
        EXPECT_TRUE(parse(c.file, &err).empty()) << c.file;
        EXPECT_NE(err.find(c.error), std::string::npos) << c.file << " -> " << err;
    }
}

TEST(SimGenerated, DevicesFollowTheFirstAddressWithUniqueIdentities) {
    SimOptions o;
    // Counting on from 0x7F0000FE carries into the third byte: 0xFE, 0xFF, then 0x0100.
    o.first = 0x7F0000FE; // 127.0.0.254: the third device is 127.0.1.0
    std::vector<DeviceSetup> d;
    o.count = 3;
    std::string err;
    ASSERT_TRUE(sim_make_devices(o, d, err)) << err;
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(ip_to_text(d[2].ip), "127.0.1.0");
    EXPECT_EQ(mac_to_text(d[2].mac), "02:56:54:00:01:00");
    EXPECT_EQ(d[0].name, utf8_to_gbk("终端服务器1"));
    EXPECT_EQ(d[1].name, "vantor-2");
    // Every generated name fits the 20-byte field, and each device has one port per serial.
    for (const DeviceSetup& s : d) {
        EXPECT_LE(s.name.size(), 20u);
        EXPECT_EQ(s.ports.size(), static_cast<std::size_t>(s.aserial));
    }
}

} // namespace

namespace {

// Puts the program name in front as argv[0]. It passes pointers into the by-value copy, which
// lives until sim_parse_args returns. The test expects 0 for an accepted line and -1 for a refused
// one.
int parse_args(std::vector<std::string> args, SimOptions& o, std::string& err) {
    args.insert(args.begin(), "vantor-sim");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return sim_parse_args(static_cast<int>(argv.size()), argv.data(), o, err);
}

// A value follows its option or is joined to it with "="; a refused command line is one line
// that says why.
TEST(SimCommandLine, BothValueFormsAndOneLineReasons) {
    // The same options are given once as "--name=value" and once as separate words, and both must
    // parse alike. "-q" and "--quiet" are one switch.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--count=3", "--first=127.0.0.20", "--seed=7", "--reboot-time=1.5",
              "--fault=all:silent", "--fault=127.0.0.21:drop=5", "--syslog=127.0.0.1:5514", "-q"},
             {"--count", "3", "--first", "127.0.0.20", "--seed", "7", "--reboot-time", "1.5",
              "--fault", "all:silent", "--fault", "127.0.0.21:drop=5", "--syslog", "127.0.0.1:5514",
              "--quiet"},
         }) {
        SimOptions o;
        std::string err;
        ASSERT_EQ(parse_args(args, o, err), 0) << err;
        EXPECT_EQ(o.count, 3);
        EXPECT_EQ(ip_to_text(o.first), "127.0.0.20");
        EXPECT_EQ(o.seed, 7u);
        // The reboot time is given in seconds and kept in milliseconds, so 1.5 becomes 1500.
        EXPECT_EQ(o.reboot_ms, 1500);
        // A fault aimed at "all" is stored under address 0, and the others under their own
        // address, in command-line order.
        const std::vector<std::pair<std::uint32_t, std::string>> faults{
            {0, "silent"}, {ip_from_text("127.0.0.21"), "drop=5"}};
        EXPECT_EQ(o.faults, faults);
        EXPECT_EQ(o.syslog.port, 5514);
        EXPECT_TRUE(o.quiet);
    }

    const struct {
        std::vector<std::string> args;
        const char* err;
    } refused[] = {
        {{"--bogus"}, "unknown option --bogus (see --help)"},
        {{"--bogus=1"}, "unknown option --bogus (see --help)"},
        {{"-x"}, "unknown option -x (see --help)"},
        {{"127.0.0.10"}, "unexpected argument \"127.0.0.10\" (see --help)"},
        {{"--count"}, "--count needs a value (see --help)"},
        {{"--quiet", "--fault"}, "--fault needs a value (see --help)"},
        {{"--count", "many"}, "--count takes 1 to 65536 (see --help)"},
        {{"--count=0"}, "--count takes 1 to 65536 (see --help)"},
        {{"--seed=-1"}, "--seed takes a number (see --help)"},
        {{"--login-ttl", "soon"}, "--login-ttl: \"soon\" is not a number of seconds (see --help)"},
        {{"--first=nowhere"}, "--first: \"nowhere\" is not an IPv4 address (see --help)"},
        {{"--syslog-rate=0"}, "--syslog-rate takes a number up to 1000000 (see --help)"},
        {{"--devices", "d.ini", "--count", "2"},
         "--devices and --count/--first exclude each other"},
    };
    // Each refused line returns -1 and sets err to exactly the shown text. All but the exclusion
    // message end with a pointer to --help.
    for (const auto& c : refused) {
        SimOptions o;
        std::string err;
        EXPECT_EQ(parse_args(c.args, o, err), -1) << c.args[0];
        EXPECT_EQ(err, c.err);
    }
}

} // namespace

TEST(SimGenerated, FirmwareMatchesTheConsoleUnlessLegacyIsAsked) {
    // The console edits a configuration without asking when the third numbers agree.
    const std::string third = "." + std::string(VANTOR_VERSION).substr(4, 2); // "1.0.26.6"
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy);
        SimOptions o;
        std::string err;
        ASSERT_EQ(parse_args(legacy ? std::vector<std::string>{"--count", "3", "--legacy"}
                                    : std::vector<std::string>{"--count", "3"},
                             o, err),
                  0)
            << err;
        std::vector<DeviceSetup> d;
        ASSERT_TRUE(sim_make_devices(o, d, err)) << err;
        ASSERT_EQ(d.size(), 3u);
        // Without --legacy, devices 0 and 2 report 3.2.26 and 2.8.26. With it, they keep fixed
        // older versions and every device is half configured.
        EXPECT_EQ(d[0].version, legacy ? "3.2.1" : "3.2" + third);
        EXPECT_EQ(d[2].version, legacy ? "2.8.5" : "2.8" + third);
        for (const DeviceSetup& s : d) EXPECT_EQ(s.half_configured, legacy);
    }
}
