// Backups kept as a git history: vantorctl backup --history against the simulator, read back by
// the git command line and by vantorctl history.
#include "loopback_route.h"
#include "netns.h"
#include "program_run.h"
#include "qtapp.h"
#include "sim_process.h"
#include "temp_dir.h"

#include "syswin/gbk.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

const bool g_private_net = [] {
    std::string why;
    return enter_private_netns() && add_loopback_default_route(why);
}();

// A command's stdout; the exit status in *status.
std::string shell(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = pclose(p);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

int count_lines(const std::string& s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

class History : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensure_qt_app(); }
    void SetUp() override {
        sim = std::make_unique<SimProcess>(std::vector<std::string>{
            "--count", "2", "--first", "127.0.0.10", "--password", "secret", "--quiet"});
        ASSERT_TRUE(sim->ready()) << sim->output();
    }
    ProgramRun run(std::initializer_list<std::string> args) {
        QStringList l;
        for (const std::string& a : args) l << QString::fromStdString(a);
        // history reads the repository alone; the device commands log in.
        if (*args.begin() != "history")
            l << QStringLiteral("--password") << QStringLiteral("secret");
        return run_program(VANTORCTL, l, home.path());
    }
    std::string git(const std::string& args) {
        return shell("git -C '" + repo.string() + "' " + args + " 2>&1");
    }
    // Gives the device at `ip` a new name through its configuration.
    void rename(const std::string& ip, const std::string& name) {
        const std::string file = (work / "c.cfg").string();
        ProgramRun r = run({"get-config", ip, file});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string cfg = read_file(file);
        const std::string key = "[Management]\r\n" + GBK("名称") + "=";
        const std::size_t at = cfg.find(key);
        ASSERT_NE(at, std::string::npos);
        const std::size_t from = at + key.size();
        cfg.replace(from, cfg.find("\r\n", from) - from, utf8_to_gbk(name));
        write_file(file, cfg);
        r = run({"put-config", ip, file});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    TempDir home, work, root;
    std::filesystem::path repo = root / "history";
    std::unique_ptr<SimProcess> sim;
};

TEST_F(History, OneCommitPerChangeReadByGitAndHistory) {
    if (shell("git --version >/dev/null 2>&1 && echo yes") != "yes\n") {
        GTEST_SKIP() << "skipped: the git command line is not installed";
    }
    // The directory is made as a repository; a run without change makes no second commit.
    ProgramRun r = run({"backup", "--history", repo.string(), "127.0.0.10", "127.0.0.11"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("history: committed"), std::string::npos) << r.out;
    r = run({"backup", "--history", repo.string(), "127.0.0.10", "127.0.0.11"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("nothing committed"), std::string::npos) << r.out;
    EXPECT_EQ(count_lines(git("log --oneline")), 1) << git("log --oneline");
    EXPECT_EQ(git("log -1 --format=%B"),
              "backup: 2 changed, 0 unchanged, 0 failed\n\nnew: 127.0.0.10\nnew: 127.0.0.11\n\n");

    rename("127.0.0.11", "三号机房");
    r = run({"backup", "--history", repo.string(), "127.0.0.10", "127.0.0.11"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string log = git("log --oneline");
    ASSERT_EQ(count_lines(log), 2) << log;
    EXPECT_NE(log.find("backup: 1 changed, 1 unchanged, 0 failed"), std::string::npos) << log;
    EXPECT_EQ(git("log -1 --format=%B"),
              "backup: 1 changed, 1 unchanged, 0 failed\n\nchanged: 127.0.0.11\n\n");
    // git reads the commit whole, the working tree is clean, and the file is the device's.
    EXPECT_NE(git("show --stat HEAD").find("127.0.0.11.cfg | "), std::string::npos);
    EXPECT_EQ(git("status --porcelain"), "");

    // The list: newest first, one setting changed; the older device has one version.
    r = run({"history", repo.string(), "127.0.0.11", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<QJsonObject> versions = r.objects();
    ASSERT_EQ(versions.size(), 2u) << r.out;
    EXPECT_EQ(versions[0].value(QStringLiteral("changed")).toInt(), 1);
    EXPECT_GT(versions[1].value(QStringLiteral("changed")).toInt(), 10); // all, the first time
    EXPECT_EQ(versions[0].value(QStringLiteral("commit")).toString().size(), 40);
    EXPECT_EQ(git("rev-parse HEAD"),
              versions[0].value(QStringLiteral("commit")).toString().toStdString() + "\n");
    EXPECT_TRUE(versions[0].value(QStringLiteral("date")).toString().contains(QLatin1Char('T')));
    r = run({"history", repo.string(), "127.0.0.10"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_lines(r.out), 1) << r.out;

    // The difference names the setting, as cfg diff does, with its exit status.
    r = run({"history", repo.string(), "127.0.0.11", "--diff"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("[Management]\n  名称: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("-> \"三号机房\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 setting differs"), std::string::npos) << r.out;
    r = run({"history", repo.string(), "127.0.0.11", "--diff", "HEAD", "HEAD"});
    EXPECT_EQ(r.status, 0) << r.out;
    r = run({"history", repo.string(), "127.0.0.11", "--diff", "nosuchrev"});
    EXPECT_EQ(r.status, 2);
}

TEST_F(History, FailedReadIsListedAndKeepsTheCommittedVersion) {
    ProgramRun r = run({"backup", "--history", repo.string(), "127.0.0.10"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string before = read_file(repo / "127.0.0.10.cfg");
    rename("127.0.0.11", "新名字");
    // 127.0.0.12 has no device: the read fails, the changed one is committed all the same.
    r = run({"backup", "--history", repo.string(), "127.0.0.10", "127.0.0.11", "127.0.0.12"});
    EXPECT_EQ(r.status, 1);
    if (shell("git --version >/dev/null 2>&1 && echo yes") == "yes\n") {
        const std::string msg = git("log -1 --format=%B");
        EXPECT_EQ(msg.substr(0, msg.find('\n')), "backup: 1 changed, 1 unchanged, 1 failed");
        EXPECT_NE(msg.find("\nnew: 127.0.0.11\n"), std::string::npos) << msg;
        EXPECT_NE(msg.find("\nfailed: 127.0.0.12: "), std::string::npos) << msg;
        EXPECT_EQ(msg.find("127.0.0.10"), std::string::npos) << msg;
    }
    EXPECT_EQ(read_file(repo / "127.0.0.10.cfg"), before);
}

TEST_F(History, RepositoryChoice) {
    // A directory of other files is refused, and nothing is read into it.
    write_file(work / "notes.txt", "mine");
    ProgramRun r = run({"backup", "--history", work.path().string(), "127.0.0.10"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("neither a git repository nor empty"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(work / "127.0.0.10.cfg"));
    // One made by git init is taken as it is.
    if (shell("git init -q '" + repo.string() + "' && echo ok") != "ok\n") {
        GTEST_SKIP() << "skipped: the git command line is not installed";
    }
    r = run({"backup", "--history", repo.string(), "127.0.0.10"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_lines(git("log --oneline")), 1);
    r = run({"history", repo.string(), "127.0.0.10", "--diff"});
    EXPECT_EQ(r.status, 2) << "one version: nothing to compare";
}

} // namespace
