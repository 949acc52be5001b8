// vantorctl cfg as an administrator runs it, on real files.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The directory holding the reference configurations full.cfg and messy.cfg, given by the
// VANTOR_TEST_DATA macro.
const std::string kData = VANTOR_TEST_DATA;

// The whole file as bytes; a missing file yields an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Binary mode keeps the \r\n line ends the configurations use.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The exit status of one run, -1 when it did not exit normally, and its captured stdout and
// stderr.
struct Outcome {
    int status;
    std::string out, err;
};

class VantorctlCfg : public ::testing::Test {
  protected:
    void SetUp() override {
        // One directory per process id, so parallel runs of this test binary keep their files
        // apart; TearDown removes it with all its contents after each test.
        dir_ = fs::temp_directory_path() / ("vantorctl_cfg_" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path file(const std::string& name) const { return dir_ / name; }

    // Runs vantorctl with `args` (already quoted where needed).
    Outcome run(const std::string& args) {
        // The command runs through the shell, with both output streams sent to files in the test
        // directory that each run overwrites.
        std::string cmd = std::string("'") + VANTORCTL + "' " + args + " >'" +
                          file("stdout").string() + "' 2>'" + file("stderr").string() + "'";
        int rc = std::system(cmd.c_str());
        Outcome r;
        // std::system returns a wait status; only a normal exit yields an exit code.
        r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        r.out = read_file(file("stdout"));
        r.err = read_file(file("stderr"));
        return r;
    }

    // Single-quotes a path for the shell command line.
    static std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

    fs::path dir_;
};

TEST_F(VantorctlCfg, NormalizeReproducesTheCanonicalFileByteForByte) {
    const fs::path full = fs::path(kData) / "full.cfg";
    const std::string expected = read_file(full);
    ASSERT_FALSE(expected.empty());
    // The canonical file itself, and the same configuration as a device or a person left it.
    for (const char* input : {"full.cfg", "messy.cfg"}) {
        SCOPED_TRACE(input);
        // Both the canonical file and the messy one must normalize to exactly the canonical bytes.
        Outcome r = run("cfg normalize " + q(fs::path(kData) / input) + " " + q(file("out.cfg")));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(file("out.cfg")), expected);
        // Removed so the next input writes a fresh file.
        fs::remove(file("out.cfg"));
    }
}

TEST_F(VantorctlCfg, NormalizeRefusesMissingOrInvalidInput) {
    // A configuration with only a network section counts as invalid and gives the same error as a
    // missing file.
    write_file(file("nohw.cfg"), "[network]\r\nRIP=1\r\n");
    // A placeholder output that a failed normalize must leave untouched.
    write_file(file("out.cfg"), "kept");
    for (const char* input : {"absent.cfg", "nohw.cfg"}) {
        SCOPED_TRACE(input);
        Outcome r = run("cfg normalize " + q(file(input)) + " " + q(file("out.cfg")));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("File not exist or invalid file contents"), std::string::npos);
        EXPECT_EQ(read_file(file("out.cfg")), "kept");
    }
    // An output in a directory that does not exist fails when writing, after the input was read.
    Outcome r = run("cfg normalize " + q(fs::path(kData) / "full.cfg") + " " +
                    q(file("no-such-dir/out.cfg")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("struct2ini() failed"), std::string::npos);
}

TEST_F(VantorctlCfg, OnlySmallRegularFilesAreReadAndOutputsAreNotReplaced) {
    // Endless or blocking inputs are refused before they are read.
    ASSERT_EQ(mkfifo(file("in.fifo").c_str(), 0600), 0);
    for (const std::string& input : {std::string("/dev/zero"), file("in.fifo").string()}) {
        SCOPED_TRACE(input);
        Outcome r = run("cfg dump " + q(input));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("File not exist or invalid file contents"), std::string::npos)
            << r.err;
    }

    const std::string expected = read_file(fs::path(kData) / "full.cfg");
    // '-' as the output sends the normalized file to stdout.
    Outcome r = run("cfg normalize " + q(fs::path(kData) / "full.cfg") + " -");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);

    // A link stays a link; its target takes the file.
    write_file(file("real.cfg"), "old");
    // A relative link target, resolved inside the test directory.
    fs::create_symlink("real.cfg", file("link.cfg"));
    r = run("cfg normalize " + q(fs::path(kData) / "full.cfg") + " " + q(file("link.cfg")));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(file("link.cfg")));
    // The link's target receives the written file, while the link itself stays a link.
    EXPECT_EQ(read_file(file("real.cfg")), expected);
}

TEST_F(VantorctlCfg, DumpIsJsonInUtf8) {
    Outcome r = run("cfg dump " + q(fs::path(kData) / "full.cfg"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string& j = r.out;
    for (const char* piece : {
             "\"Hardware\": {\n    \"EditBy\": \"VantorEdit\",",
             "\"softflag\": -1,",
             "\"RIP\": false,",
             "\"interfaces\": [\n      {\n        \"名称\": \"eth0\",",
             "\"dns\": \"\",",
             "\"用户名\": \"拨号用户\",",
             "\"routes\": [",
             "\"hosts\": [1, 3, 0, 0, 0, 0, 0, 0],",
             "\"断线键\": \"\\u0003\",",
             "\"屏幕切换\": \"实达/新大陆\",",
             "\"Application\": {\n    \"com1\": 1,\n    \"com2\": 4,\n    \"com3\": 0,\n"
             "    \"com4\": 7\n  },",
             "\"名称\": \"一号机房\",",
             "\"reservations\": [",
             "\"Usbserv\": {\n    \"启用\": true,\n    \"匿名访问\": \"信任主机\"\n  }\n}\n",
         }) {
        EXPECT_NE(j.find(piece), std::string::npos) << piece;
    }
    EXPECT_EQ(j.front(), '{');

    r = run("cfg dump " + q(file("absent.cfg")));
    EXPECT_EQ(r.status, 1);
    // A failed dump writes nothing to stdout.
    EXPECT_TRUE(r.out.empty());
}

TEST_F(VantorctlCfg, DiffListsChangedSettingsBySection) {
    const fs::path full = fs::path(kData) / "full.cfg";
    // Layout, comments and unknown keys are no difference.
    Outcome r = run("cfg diff " + q(full) + " " + q(fs::path(kData) / "messy.cfg"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Equal settings give status 0 and no output.
    EXPECT_TRUE(r.out.empty());

    std::string changed = read_file(full);
    // Replaces the first occurrence of `from`; fails the test if the text is missing.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::size_t pos = changed.find(from);
        ASSERT_NE(pos, std::string::npos) << from;
        changed.replace(pos, from.size(), to);
    };
    // The new text after RIP= becomes RIP's value, and the old value moves to an unknown key x,
    // which the diff must not list.
    replace("\r\nRIP=", "\r\nRIP=\xCA\xC7\r\nx="); // "是"
    replace("\r\ncom4=7\r\n", "\r\ncom4=2\r\n");
    // A new key in [Tagent]; the expected output also lists 方案2 as absent before, so this one line
    // changes two settings.
    replace("[Tagent]\r\n", "[Tagent]\r\nIP\xB5\xD8\xD6\xB7"
                            "2=9.9.9.9\r\n"); // "IP地址2"
    write_file(file("changed.cfg"), changed);
    r = run("cfg diff " + q(full) + " " + q(file("changed.cfg")));
    // Differences give status 1, and an unreadable file gives 2.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "[network]\n"
                     "  RIP: \"否\" -> \"是\"\n"
                     "[Application]\n"
                     "  com4: \"7\" -> \"2\"\n"
                     "[Tagent]\n"
                     "  IP地址2: (absent) -> \"9.9.9.9\"\n"
                     "  方案2: (absent) -> \"0\"\n"
                     "4 settings differ\n");

    r = run("cfg diff " + q(full) + " " + q(file("absent.cfg")));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("File not exist or invalid file contents"), std::string::npos);
}

TEST_F(VantorctlCfg, UsageErrors) {
    // A missing or unknown command and a wrong argument count are usage errors with status 2; help
    // succeeds and mentions cfg.
    EXPECT_EQ(run("").status, 2);
    EXPECT_EQ(run("nosuch").status, 2);
    EXPECT_EQ(run("cfg").status, 2);
    EXPECT_EQ(run("cfg normalize onlyone").status, 2);
    Outcome r = run("help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("cfg"), std::string::npos);
}

} // namespace
