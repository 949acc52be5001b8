// The maintenance operations against a fake console: boxes, transfers, editor and commands
// are recorded in the order they happen.

#include "app/cfghistory.h"
#include "app/maintain.h"
#include "app/settings.h"
#include "pconf/cfgdiff.h"
#include "pconf/converter.h"
#include "proc/devcmd.h"
#include "syswin/gbk.h"

#include "log_capture.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>

namespace fs = std::filesystem;

namespace {

// Reference configuration from the test data directory; it is what a fake upload returns and the
// source file for data downloads.
const std::string kFull = VANTOR_TEST_DATA "/full.cfg";

// Reads the whole file as raw bytes; if the file cannot be opened the stream reads nothing and the
// result is empty.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces the file with exactly these bytes; binary mode keeps line endings as given, and a
// failed open is not reported.
void write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Scripted console: each override appends a readable line to `events`, so a test can compare the
// complete ordered trace with a list of strings, and returns whatever the test configured.
struct FakeEnv : MaintainEnv {
    std::vector<std::string> events;
    std::deque<TransferEnd> transfer_results; // next results; done when empty
    std::string device_config = slurp(kFull); // what an upload brings
    // Stands in for the editor; its return value becomes editConfig's result, 0 by default, while
    // tests return -1 to act as a cancelled edit.
    std::function<int(const fs::path&)> editor = [](const fs::path&) { return 0; };
    // By default answers yes to boxes captioned 询问 and OK to any other caption, so the
    // multi-device question goes ahead unless a test overrides it.
    std::function<BoxAnswer(const std::string&, const std::string&)> answer =
        [](const std::string&, const std::string& caption) {
            return caption == "询问" ? ANSWER_YES : ANSWER_OK;
        };
    // Detail text of the most recent transfer, used to check the change list that goes with a
    // write-back.
    std::string last_detail;
    // Arguments of each sendLogin call, in call order.
    std::vector<std::vector<MaintainArg>> sent_args;

    // Logs direction, kind, the address's last octet and the file name, e.g. "transfer down bin 13
    // fw.bin" for device .13, then pops the next scripted result, falling back to TRANSFER_DONE
    // once the queue is empty.
    TransferEnd transfer(device* d, bool download, bool config, const fs::path& file,
                         const std::string& detail) override {
        events.push_back(std::string("transfer ") + (download ? "down " : "up ") +
                         (config ? "cfg " : "bin ") + std::to_string(d->dev.ip & 0xff) + " " +
                         file.filename().string());
        last_detail = detail;
        TransferEnd end = TRANSFER_DONE;
        if (!transfer_results.empty()) {
            end = transfer_results.front();
            transfer_results.pop_front();
        }
        // Only a successful upload writes device_config into the target file, standing in for the
        // configuration arriving from the device.
        if (end == TRANSFER_DONE && !download) write(file, device_config);
        return end;
    }
    // Logs the caption and returns the `editor` function's result unchanged.
    int editConfig(const fs::path& file, const std::string& caption) override {
        events.push_back("edit " + caption);
        return editor(file);
    }
    // Logs caption then text, e.g. "box 错误 No device selected", and answers through `answer`; the
    // buttons and the last argument are ignored.
    BoxAnswer box(const std::string& text, const std::string& caption, BoxButtons,
                  const std::string&) override {
        events.push_back("box " + caption + " " + text);
        return answer(text, caption);
    }
    // No reply is given here: the completion callback is parked in `awaiting` until waitUntil
    // runs, so replies always come after every send.
    void sendLogin(device* d, int code, const std::vector<MaintainArg>& args,
                   CommandDone done) override {
        events.push_back("send " + std::to_string(code) + " " + std::to_string(d->dev.ip & 0xff));
        sent_args.push_back(args);
        awaiting.emplace_back(d, std::move(done));
    }
    // The final replies arrive while the button waits: `reply` gives each device's.
    std::vector<std::pair<device*, CommandDone>> awaiting;
    // None: the command ended without a reply (its device was deleted).
    std::function<std::optional<std::pair<uresult, std::string>>(device*)> reply = [](device*) {
        // By default every device answers UR_OK with the text "ok".
        return std::make_pair(UR_OK, std::string("ok"));
    };
    // Delivers the parked replies in send order, skipping devices whose reply is nullopt, then
    // requires the code's completion predicate to hold, so a command whose callback never ran must
    // still count as finished.
    void waitUntil(const std::function<bool()>& finished) override {
        events.push_back("wait");
        for (auto& [d, done] : awaiting) {
            if (const auto r = reply(d)) done(r->first, r->second);
        }
        awaiting.clear();
        EXPECT_TRUE(finished());
    }
};

// Owns n fake devices with consecutive addresses; device i (zero-based) ends in octet 11 + i,
// which is how events name them.
struct Devices {
    std::vector<std::unique_ptr<device>> all;
    explicit Devices(int n) {
        for (int i = 1; i <= n; ++i) {
            auto d = std::make_unique<device>();
            d->dev.ip = 0xC0A8010Au + i; // 192.168.1.10 + i
            all.push_back(std::move(d));
        }
    }
    // Zero-based access returning a raw pointer; ownership stays with `all`.
    device* operator[](int i) { return all[i].get(); }
    // The walk visits exactly the listed devices in the listed order, repeats included, and
    // returns the list length as its count.
    MaintainWalk walk(std::vector<device*> order) {
        return [order](const std::function<void(device*)>& visit) {
            for (device* d : order) visit(d);
            return static_cast<int>(order.size());
        };
    }
};

// Each test gets a fresh temporary directory, fake console, default fields and captured log, with
// the working file placed inside that directory.
class Maintain : public ::testing::Test {
  protected:
    TempDir dir;
    FakeEnv env;
    MaintainFields f;
    LogCapture log;
    void SetUp() override { f.workfile = dir / "temp.cfg"; }
};

// Edits the device name in the working file, as a user in the editor would.
int rename_device(const fs::path& file) {
    // Parses the file, replaces the management name with a GBK-encoded one zero-padded to the
    // field size and writes the file back; a parse failure returns -1, the same result as a
    // cancelled editor.
    auto rec = std::make_unique<ConfigRecord>();
    if (ini2struct(*rec, file.string()) != 0) return -1;
    const std::string name = utf8_to_gbk("二号机房");
    // Clearing first leaves none of the old name's bytes after the copied ones.
    std::memset(rec->management.name, 0, sizeof rec->management.name);
    std::memcpy(rec->management.name, name.data(), name.size());
    return struct2ini(file.string(), *rec);
}

} // namespace

// Two guards before any work: a zero selection shows only the error box, and declining the
// multi-device question sends and transfers nothing.
TEST_F(Maintain, NothingSelectedOrQuestionDeclinedDoesNothing) {
    Devices devs(2);
    onMaintainButton(env, MT_REBOOT, f, 0, devs.walk({}));
    ASSERT_EQ(env.events, (std::vector<std::string>{"box 错误 No device selected"}));

    env.events.clear();
    env.answer = [](const std::string&, const std::string&) { return ANSWER_NO; };
    onMaintainButton(env, MT_REBOOT, f, 2, devs.walk({devs[0], devs[1]}));
    EXPECT_EQ(env.events, (std::vector<std::string>{"box 询问 你真的要同时对2个设备操作吗？"}));
}

// Transfers follow the walk order (.13, .11, .12), not creation order; the failed middle device is
// listed under its address in the summary box, and the log gets the same summary with the line
// break turned into a space.
TEST_F(Maintain, FirmwareToThreeDevicesInSelectionOrderWithSummary) {
    Devices devs(3);
    f.codefile = (dir / "fw.bin").string();
    write(f.codefile, "firmware");
    env.transfer_results = {TRANSFER_DONE, TRANSFER_FAILED,
                            TRANSFER_DONE}; // the middle one fails, the walk goes on
    MaintainSummary s =
        onMaintainButton(env, MT_DOWN_CODE, f, 3, devs.walk({devs[2], devs[0], devs[1]}));
    const std::vector<std::string> want = {
        "box 询问 你真的要同时对3个设备操作吗？",
        "transfer down bin 13 fw.bin",
        "transfer down bin 11 fw.bin",
        "transfer down bin 12 fw.bin",
        "box 提示 3 个设备: 成功 2, 失败 1\n192.168.1.11: 升级失败",
    };
    EXPECT_EQ(env.events, want);
    EXPECT_EQ(s.succeeded, 2);
    EXPECT_EQ(log.count("3 个设备: 成功 2, 失败 1 192.168.1.11: 升级失败"), 1) << log.all();
}

// The walk names device 0 twice, yet only two sends happen and the summary counts 2 devices, so
// repeats are served once.
TEST_F(Maintain, DeviceNamedTwiceInTheWalkIsServedOnce) {
    Devices devs(2);
    onMaintainButton(env, MT_TIME, f, 2, devs.walk({devs[0], devs[1], devs[0]}));
    int sends = 0;
    for (const std::string& e : env.events) sends += e.rfind("send", 0) == 0;
    EXPECT_EQ(sends, 2);
    EXPECT_EQ(env.events.back(), "box 提示 2 个设备: 成功 2, 失败 0");
}

TEST_F(Maintain, CommandSummaryCountsTheFinalReplies) {
    Devices devs(4);
    // With confirmation off no reboot warning enters the trace, and dport "2" is a valid port for
    // the dial command.
    f.needconfirm = false;
    f.dport = "2";
    // .11 ok, .12 times out, .13 refuses the login, .14 is deleted before it answers.
    env.reply = [](device* d) -> std::optional<std::pair<uresult, std::string>> {
        switch (d->dev.ip & 0xff) {
        case 12:
            return std::make_pair(UR_TIMEOUT, std::string("timeout"));
        case 13:
            return std::make_pair(UR_FAIL, std::string("wrong user name or password"));
        case 14:
            return std::nullopt;
        }
        return std::make_pair(UR_OK, std::string("done"));
    };
    // Every command kind counts one success and three failures; a device with no reply is listed
    // as "no reply", and the summary box comes right after the wait, so it reflects replies rather
    // than sends.
    for (int op : {MT_TIME, MT_REBOOT, MT_DIAL}) {
        SCOPED_TRACE(op);
        env.events.clear();
        const MaintainSummary s =
            onMaintainButton(env, op, f, 4, devs.walk({devs[0], devs[1], devs[2], devs[3]}));
        EXPECT_EQ(s.succeeded, 1);
        ASSERT_GE(env.events.size(), 3u);
        EXPECT_EQ(env.events[env.events.size() - 2], "wait") << "the summary follows the replies";
        EXPECT_EQ(env.events.back(), "box 提示 4 个设备: 成功 1, 失败 3\n"
                                     "192.168.1.12: timeout\n"
                                     "192.168.1.13: wrong user name or password\n"
                                     "192.168.1.14: no reply");
    }
}

// One device brings neither the count question nor a summary box: the time command (code 11) goes
// straight to .11 and is waited for.
TEST_F(Maintain, SingleDeviceHasNoQuestionAndNoSummary) {
    Devices devs(1);
    onMaintainButton(env, MT_TIME, f, 1, devs.walk({devs[0]}));
    EXPECT_EQ(env.events, (std::vector<std::string>{"send 11 11", "wait"}));
    ASSERT_EQ(env.sent_args.size(), 1u);
    ASSERT_EQ(env.sent_args[0].size(), 1u);
    // The single argument is a 14-digit text starting with "20".
    EXPECT_TRUE(std::regex_match(env.sent_args[0][0].text, std::regex("20[0-9]{12}")))
        << env.sent_args[0][0].text;
}

// A failed configuration upload ends the modify before the editor opens.
TEST_F(Maintain, ModifyFailedReadOpensNoEditor) {
    Devices devs(1);
    env.transfer_results = {TRANSFER_FAILED};
    MaintainResult r = maintain_run_op(env, MT_MODIFY, devs[0], f);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(env.events, (std::vector<std::string>{"transfer up cfg 11 temp.cfg"}));
}

// After a cancelled edit no write-back follows, the working file still holds what was read, and
// the successful read was logged.
TEST_F(Maintain, ModifyCancelledEditorWritesNothingAndKeepsWhatWasRead) {
    Devices devs(1);
    env.editor = [](const fs::path&) { return -1; };
    maintain_run_op(env, MT_MODIFY, devs[0], f);
    EXPECT_EQ(env.events, (std::vector<std::string>{"transfer up cfg 11 temp.cfg",
                                                    "edit 配置参数: 192.168.1.11"}));
    EXPECT_EQ(slurp(f.workfile), env.device_config);
    EXPECT_TRUE(log.has("transfer() ok, modifing"));
}

// The write-back carries as detail one line per changed setting with its old and new value.
TEST_F(Maintain, ModifyWritesBackWithTheChangesAsDetail) {
    Devices devs(1);
    env.editor = rename_device;
    ASSERT_TRUE(maintain_run_op(env, MT_MODIFY, devs[0], f).ok);
    ASSERT_EQ(env.events.size(), 3u);
    EXPECT_EQ(env.events[2], "transfer down cfg 11 temp.cfg");
    EXPECT_EQ(env.last_detail, "名称: \"一号机房\" → \"二号机房\"\n");
}

// For both modify and data download, a declined write-back reopens the editor on the already
// edited file, and the confirmed retry makes two write-back attempts in all.
TEST_F(Maintain, DeclinedWriteBackReturnsToTheEditorOnTheEditedFile) {
    Devices devs(1);
    f.datafile = kFull;
    for (int op : {MT_MODIFY, MT_DOWN_DATA}) {
        SCOPED_TRACE(op);
        env.events.clear();
        std::vector<std::string> opened; // the working file at each opening of the editor
        env.editor = [&opened](const fs::path& file) {
            opened.push_back(slurp(file));
            return opened.size() == 1 ? rename_device(file) : 0;
        };
        // Modify reads first; then the write-back is declined once and confirmed.
        env.transfer_results = {TRANSFER_DECLINED, TRANSFER_DONE};
        // Modify's initial read uses up one result, so a DONE is queued ahead of the write-back
        // results; the data download starts directly at the editor.
        if (op == MT_MODIFY) env.transfer_results.push_front(TRANSFER_DONE);
        ASSERT_TRUE(maintain_run_op(env, op, devs[0], f).ok);
        ASSERT_EQ(opened.size(), 2u);
        EXPECT_NE(opened[1].find(utf8_to_gbk("二号机房")), std::string::npos)
            << "the second opening shows the edits";
        EXPECT_EQ(std::count(env.events.begin(), env.events.end(), "transfer down cfg 11 temp.cfg"),
                  2);
    }
    // Declined, then cancelled in the editor: nothing more is sent.
    env.events.clear();
    // The first session renames, the write-back is declined and the second session cancels, so the
    // op fails with reason 已取消 and the editor is the last event.
    int openings = 0;
    env.editor = [&openings](const fs::path& file) {
        return ++openings == 1 ? rename_device(file) : -1;
    };
    env.transfer_results = {TRANSFER_DONE, TRANSFER_DECLINED};
    const MaintainResult r = maintain_run_op(env, MT_MODIFY, devs[0], f);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, "已取消");
    EXPECT_EQ(env.events.back(), "edit 配置参数: 192.168.1.11");
    EXPECT_EQ(openings, 2);
}

TEST_F(Maintain, ModifyWithNothingChangedSkipsTheWriteBack) {
    Devices devs(1);
    // The editor rewrites the file in its own layout, with the same settings.
    env.editor = [](const fs::path& file) {
        auto rec = std::make_unique<ConfigRecord>();
        return ini2struct(*rec, file.string()) == 0 ? struct2ini(file.string(), *rec) : -1;
    };
    EXPECT_TRUE(maintain_run_op(env, MT_MODIFY, devs[0], f).ok);
    EXPECT_EQ(env.events.size(), 2u);
    EXPECT_TRUE(log.has("192.168.1.11: no setting changed, nothing written"));
}

// The data file is copied over the stale working file before the editor opens; the caption names
// the data file, no upload happens first, and the download sends the working file.
TEST_F(Maintain, DownloadConfigCopiesTheDataFileForTheEditor) {
    Devices devs(1);
    f.datafile = kFull;
    write(f.workfile, "old");
    std::string seen;
    env.editor = [&seen](const fs::path& file) {
        seen = slurp(file);
        return 0;
    };
    ASSERT_TRUE(maintain_run_op(env, MT_DOWN_DATA, devs[0], f).ok);
    EXPECT_EQ(seen, slurp(kFull));
    EXPECT_EQ(env.events, (std::vector<std::string>{"edit 下载参数full.cfg: 192.168.1.11",
                                                    "transfer down cfg 11 temp.cfg"}));
}

// Each case fails before any transfer with a single error box: data file missing or empty, working
// file in a missing directory, code file missing or a directory, backup directory missing or a
// regular file.
TEST_F(Maintain, MissingFilesAndDirectoriesSkipTheDevice) {
    Devices devs(1);
    struct Case {
        int op;
        std::string datafile, codefile, backupdir, workfile, box;
    };
    const std::string gone = (dir / "gone").string();
    const std::vector<Case> cases = {
        {MT_DOWN_DATA, gone, "", "", "", "box 错误 file access error"},
        {MT_DOWN_DATA, "", "", "", "", "box 错误 file access error"},
        // The working file cannot be written: no editor, the old file not touched.
        {MT_DOWN_DATA, kFull, "", "", (dir / "no" / "temp.cfg").string(),
         "box 错误 file access error"},
        {MT_DOWN_CODE, "", gone, "", "", "box 错误 file not exist"},
        {MT_DOWN_CODE, "", dir.path().string(), "", "", "box 错误 file not exist"},
        {MT_UP_DATA, "", "", gone, "", "box 错误 目录不存在"},
        {MT_UP_DATA, "", "", kFull, "", "box 错误 目录不存在"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box + " " + std::to_string(c.op));
        env.events.clear();
        f.datafile = c.datafile;
        f.codefile = c.codefile;
        f.backupdir = c.backupdir;
        // The working file is reassigned on every iteration because the third case points it
        // somewhere else; an empty entry restores the default inside the temporary directory.
        f.workfile = c.workfile.empty() ? dir / "temp.cfg" : fs::path(c.workfile);
        EXPECT_FALSE(maintain_run_op(env, c.op, devs[0], f).ok);
        EXPECT_EQ(env.events, std::vector<std::string>{c.box});
    }
}

// A backup is written into the directory under the device's dotted address with a .cfg extension.
TEST_F(Maintain, BackupGoesToDirectoryAddressCfg) {
    Devices devs(1);
    f.backupdir = dir.path().string();
    ASSERT_TRUE(maintain_run_op(env, MT_UP_DATA, devs[0], f).ok);
    EXPECT_EQ(env.events, (std::vector<std::string>{"transfer up cfg 11 192.168.1.11.cfg"}));
    EXPECT_EQ(slurp(dir / "192.168.1.11.cfg"), env.device_config);
}

// Once history_prepare has run, the backup directory keeps history: a run commits only when some
// configuration changed, and the summary reports how many did.
TEST_F(Maintain, BackupIntoAGitRepositoryCommitsWhatChanged) {
    Devices devs(2);
    const fs::path repo = dir / "history";
    std::string err;
    ASSERT_TRUE(history_prepare(repo.string(), err)) << err;
    f.backupdir = repo.string();
    // First run: both new, one commit; the summary says so even for the two.
    MaintainSummary s = onMaintainButton(env, MT_UP_DATA, f, 2, devs.walk({devs[0], devs[1]}));
    EXPECT_EQ(s.history_changed, 2);
    EXPECT_EQ(env.events.back(),
              "box 提示 2 个设备: 成功 2, 失败 0\n配置历史: 2 个设备的配置有变化, 已提交");
    std::vector<HistoryVersion> v;
    ASSERT_TRUE(history_versions(repo.string(), "192.168.1.11", v, err)) << err;
    EXPECT_EQ(v.size(), 1u);

    // Second run: nothing changed, one failed: no commit, and the failure is in the summary.
    env.events.clear();
    // .11 uploads the same bytes as before, so nothing changes, while .12's upload fails.
    env.transfer_results = {TRANSFER_DONE, TRANSFER_FAILED};
    s = onMaintainButton(env, MT_UP_DATA, f, 2, devs.walk({devs[0], devs[1]}));
    EXPECT_EQ(s.history_changed, 0);
    EXPECT_EQ(env.events.back(), "box 提示 2 个设备: 成功 1, 失败 1\n192.168.1.12: 备份失败\n"
                                 "配置历史: 0 个设备的配置有变化, 未提交");
    ASSERT_TRUE(history_versions(repo.string(), "192.168.1.11", v, err)) << err;
    EXPECT_EQ(v.size(), 1u);

    // A single device whose configuration changed: committed, and the summary shows it.
    env.events.clear();
    // Renaming changes .12's configuration, so this upload differs from its first backup, giving a
    // second version whose entry 0 records one change; the log line counts changed, unchanged and
    // failed devices.
    write(dir / "renamed.cfg", env.device_config);
    ASSERT_EQ(rename_device(dir / "renamed.cfg"), 0);
    env.device_config = slurp(dir / "renamed.cfg");
    s = onMaintainButton(env, MT_UP_DATA, f, 1, devs.walk({devs[1]}));
    EXPECT_EQ(s.history_changed, 1);
    ASSERT_TRUE(history_versions(repo.string(), "192.168.1.12", v, err)) << err;
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].changed, 1);
    EXPECT_EQ(log.count("backup: 1 changed, 0 unchanged, 0 failed"), 1) << log.all();
}

// A plain directory gives history_changed -1 and creates no .git, and a single device still gets
// no summary box.
TEST_F(Maintain, BackupIntoAPlainDirectoryMakesNoHistory) {
    Devices devs(1);
    f.backupdir = dir.path().string();
    const MaintainSummary s = onMaintainButton(env, MT_UP_DATA, f, 1, devs.walk({devs[0]}));
    EXPECT_EQ(s.history_changed, -1);
    EXPECT_FALSE(fs::exists(dir / ".git"));
    EXPECT_EQ(env.events, (std::vector<std::string>{"transfer up cfg 11 192.168.1.11.cfg"}));
}

// The reboot warning names the device by its name field; cancelling it prevents the send (code
// 10), and needconfirm false skips the box.
TEST_F(Maintain, RebootAsksOnlyWhenConfirmationIsWanted) {
    Devices devs(1);
    std::strcpy(devs[0]->dev.name, "ts1");
    const std::string question =
        "box 警告 设备：ts1\n\n该操作将重启Vantor的所有服务，可能会影响业务。继续吗？";
    f.needconfirm = true;
    maintain_run_op(env, MT_REBOOT, devs[0], f);
    EXPECT_EQ(env.events, (std::vector<std::string>{question, "send 10 11"}));

    env.events.clear();
    env.answer = [](const std::string&, const std::string&) { return ANSWER_CANCEL; };
    EXPECT_FALSE(maintain_run_op(env, MT_REBOOT, devs[0], f).ok);
    EXPECT_EQ(env.events, (std::vector<std::string>{question}));

    env.events.clear();
    f.needconfirm = false;
    maintain_run_op(env, MT_REBOOT, devs[0], f);
    EXPECT_EQ(env.events, (std::vector<std::string>{"send 10 11"}));
}

// dport is checked before sending: 0 to 255 go out as argument 0's number with the phone as
// argument 1, while out-of-range, negative, non-numeric and empty texts each give one error box
// and no send.
TEST_F(Maintain, DialPortIsCheckedBeforeSending) {
    Devices devs(1);
    f.phone = "5551234";
    const std::vector<std::pair<std::string, long long>> sent = {{"2", 2}, {"0", 0}, {"255", 255}};
    for (const auto& [text, value] : sent) {
        env.sent_args.clear();
        f.dport = text;
        ASSERT_TRUE(maintain_run_op(env, MT_DIAL, devs[0], f).ok) << text;
        ASSERT_EQ(env.sent_args.size(), 1u);
        EXPECT_EQ(env.sent_args[0][0].num, value);
        EXPECT_EQ(env.sent_args[0][1].text, "5551234");
    }
    for (const std::string text : {"256", "-1", "x", ""}) {
        env.events.clear();
        f.dport = text;
        EXPECT_FALSE(maintain_run_op(env, MT_DIAL, devs[0], f).ok) << text;
        ASSERT_EQ(env.events.size(), 1u) << text;
        EXPECT_EQ(env.events[0].rfind("box 错误 ", 0), 0u) << env.events[0];
    }
}

// An in-progress reply logs in the info colour and a timeout in the error colour, each prefixed by
// the device address; a null third argument is accepted.
TEST_F(Maintain, CommandRepliesLogAtTheirLevel) {
    Devices devs(1);
    onCommandReply(UR_IN_PROGRESS, devs[0], nullptr);
    onCommandReply(UR_TIMEOUT, devs[0], nullptr);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_NE(log.lines[0].find("192.168.1.11: in_progress"), std::string::npos);
    EXPECT_EQ(log.colours[0], log_colour(LOG_INFO));
    EXPECT_NE(log.lines[1].find("192.168.1.11: timeout"), std::string::npos);
    EXPECT_EQ(log.colours[1], log_colour(LOG_ERROR));
}

// side and label follow the passive flag alone; fix becomes 固定 for a nonzero port and 不固定 for 0,
// even with spaces around it, and stays unchanged for empty or non-numeric text.
TEST(OptionTexts, FollowTheBoxAndThePort) {
    struct Case {
        bool passive;
        std::string port;
        std::string side, label, fix;
    };
    const std::vector<Case> cases = {
        {true, "220", "(管理程序连接到设备端)", "设备端端口号", "(固定)"},
        {false, "220", "(设备连接到管理程序端)", "管理端端口号", "(固定)"},
        {true, "0", "(管理程序连接到设备端)", "设备端端口号", "(不固定)"},
        {false, " 0 ", "(设备连接到管理程序端)", "管理端端口号", "(不固定)"},
        {true, "abc", "(管理程序连接到设备端)", "设备端端口号", "(before)"},
        {true, "", "(管理程序连接到设备端)", "设备端端口号", "(before)"},
    };
    for (const Case& c : cases) {
        OptionTexts t;
        t.fix = "(before)";
        option_texts(c.passive, c.port, t);
        EXPECT_EQ(t.side, c.side) << c.port;
        EXPECT_EQ(t.port_label, c.label) << c.port;
        EXPECT_EQ(t.fix, c.fix) << c.port;
    }
}

// option_store returns an empty string on success and a message on refusal; a refused port leaves
// fixedport unchanged, and both 0 and 65535 are accepted.
TEST(OptionTexts, StoreRefusesPortsOutsideTheRange) {
    settings s;
    s.passive = true;
    s.fixedport = 220;
    EXPECT_EQ(option_store(s, false, "0"), "");
    EXPECT_FALSE(s.passive);
    EXPECT_EQ(s.fixedport, 0);
    for (const char* bad : {"65536", "-1", "x1"}) {
        s.fixedport = 220;
        s.passive = false;
        EXPECT_NE(option_store(s, true, bad), "") << bad;
        EXPECT_TRUE(s.passive) << "the box is stored before the port is refused";
        EXPECT_EQ(s.fixedport, 220) << bad;
    }
    EXPECT_EQ(option_store(s, true, "65535"), "");
    EXPECT_EQ(s.fixedport, 65535);
}
