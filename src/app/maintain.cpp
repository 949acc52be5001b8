/*
 * Runs the maintenance page's operations on devices, with every prompt, transfer and command going
 * through MaintainEnv. maintain_run_op dispatches one operation on one device. The file operations
 * run modal transfers that finish before it returns. The clock, reboot and dial operations instead
 * hand a command to sendLogin and return with sent set, and their outcome arrives later through
 * the CommandDone callback. onMaintainButton runs each distinct selected device once, then waits
 * in waitUntil until no sent command can still get a reply, and tallies one summary; the reply
 * handlers log replies, and the watch variant owns and frees its context.
 */
#include "app/maintain.h"

#include "app/cfghistory.h"
#include "app/log.h"
#include "app/settings.h"
#include "app/strint.h"
#include "pconf/cfgdiff.h"
#include "proc/dev.h"
#include "proc/devcmd.h"
#include "proc/packet.h"
#include "syswin/gbk.h"
#include "syswin/sys.h"
#include "syswin/textfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Caption of every error box shown here.
const char* const kError = "错误";

// A failed result: ok is false with the reason, and sent stays false, so no reply is awaited for
// it.
MaintainResult fail(std::string reason) {
    return {false, std::move(reason)};
}

// The device's IP as text; it names the device in log lines, in summary lines and in the backup
// file name.
std::string address(const device* d) {
    return ip_to_text(d->dev.ip);
}

// A regular file, checked now rather than when it was chosen: it may have gone since.
bool file_exists(const std::string& path) {
    // The error_code overload keeps a missing or inaccessible path from throwing; it then reads as
    // not a file.
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(fs::path(path), ec);
}

// The editor on the working file, then the write-back. Declining the write-back's
// confirmation returns to the editor, whose file holds the edits: only the editor's own cancel
// ends without writing. `before`, when known, is what the device holds (canonical form): the
// confirmation shows the changes against it, and an edit that changed nothing is not written.
MaintainResult edit_and_write(MaintainEnv& env, device* d, const MaintainFields& f,
                              const std::string& caption, const std::string* before,
                              const char* failed) {
    // Each pass reopens the editor on the same working file, so a declined confirmation loops back
    // with the user's edits intact; only the editor's cancel, or a transfer that is done or
    // failed, leaves the loop.
    for (;;) {
        if (env.editConfig(f.workfile, caption) != 0) return fail("已取消");
        std::string detail;
        std::string after;
        // When the edited file cannot be put in canonical form, detail stays empty and the write
        // goes ahead without the change list or the no-change check.
        if (before && cfg_canonical_file(f.workfile.string(), after)) {
            const std::vector<CfgChange> changes = cfg_diff(*before, after);
            // An empty diff returns a default result, which counts as success though nothing was
            // sent.
            if (changes.empty()) {
                log_msg(LOG_INFO, "%s: no setting changed, nothing written", address(d).c_str());
                return {};
            }
            for (const std::string& line : cfg_diff_lines(changes)) detail += line + "\n";
        }
        // download and config both true: the working file goes to the device as its configuration,
        // with the change lines as the confirmation's detail.
        switch (env.transfer(d, true, true, f.workfile, detail)) {
        case TRANSFER_DONE:
            return {};
        case TRANSFER_FAILED:
            return fail(failed);
        case TRANSFER_DECLINED:
            break;
        }
    }
}

MaintainResult modifyConfig(MaintainEnv& env, device* d, const MaintainFields& f) {
    // Reads the device's configuration into the working file (download false, config true); if
    // that read does not complete, the editor never opens.
    if (env.transfer(d, false, true, f.workfile, {}) != TRANSFER_DONE) return fail("读取参数失败");
    log_msg(LOG_DEBUG, "transfer() ok, modifing");
    // What the device holds, in canonical form, to tell what the edit changed.
    std::string before;
    // A file that cannot be canonicalised passes before as null, so the edit is always written and
    // no changes are listed.
    const bool readable = cfg_canonical_file(f.workfile.string(), before);
    return edit_and_write(env, d, f, "配置参数: " + address(d), readable ? &before : nullptr,
                          "写入参数失败");
}

MaintainResult downloadConfig(MaintainEnv& env, device* d, const MaintainFields& f) {
    // Replaced whole or not at all: the editor never gets half a copy.
    std::string bytes;
    // An empty datafile field, a failed read and a failed write all give the same box and reason.
    if (f.datafile.empty() || !file_read_all(fs::path(f.datafile), bytes) ||
        !file_write_atomic(f.workfile, bytes)) {
        env.box("file access error", kError, BOX_OK);
        return fail("file access error");
    }
    const std::string name = fs::path(f.datafile).filename().string();
    // before is null here, so every confirmed edit is written and its confirmation lists no
    // changes.
    return edit_and_write(env, d, f, "下载参数" + name + ": " + address(d), nullptr,
                          "下载参数失败");
}

MaintainResult downloadFirmware(MaintainEnv& env, device* d, const MaintainFields& f) {
    // Checked at press time, so a file removed after it was chosen fails here, before any
    // transfer.
    if (!file_exists(f.codefile)) {
        env.box("file not exist", kError, BOX_OK);
        return fail("file not exist");
    }
    // download true, config false: the firmware file goes to the device.
    if (env.transfer(d, true, false, fs::path(f.codefile), {}) != TRANSFER_DONE)
        return fail("升级失败");
    return {};
}

MaintainResult backupConfig(MaintainEnv& env, device* d, const MaintainFields& f) {
    std::error_code ec;
    // An empty field, or a path that is not an existing directory, is refused before any transfer.
    if (f.backupdir.empty() || !fs::is_directory(fs::path(f.backupdir), ec)) {
        env.box("目录不存在", kError, BOX_OK);
        return fail("目录不存在");
    }
    // One file per device, named by its address, e.g. backupdir/10.0.0.5.cfg, so a later backup of
    // the same device writes to the same name.
    const fs::path target = fs::path(f.backupdir) / (address(d) + ".cfg");
    // download false, config true: reads the device's configuration into target.
    if (env.transfer(d, false, true, target, {}) != TRANSFER_DONE) return fail("备份失败");
    return {};
}

MaintainResult send_command(MaintainEnv& env, device* d, int code,
                            const std::vector<MaintainArg>& args, CommandDone done) {
    // sendLogin always gets a callable; an empty done becomes a no-op.
    if (!done) done = [](uresult, const std::string&) {};
    env.sendLogin(d, code, args, std::move(done));
    // ok stays true: a sent command counts as success until its final reply says otherwise.
    MaintainResult r;
    r.sent = true;
    return r;
}

MaintainResult rebootDevice(MaintainEnv& env, device* d, const MaintainFields& f,
                            CommandDone done) {
    // Asked only when needconfirm is set; any answer but OK cancels without sending.
    if (f.needconfirm && env.box(maintain_reboot_question(d), "警告", BOX_OK_CANCEL) != ANSWER_OK)
        return fail("已取消");
    return send_command(env, d, CMD_EXEC_REBOOT, {}, std::move(done));
}

MaintainResult dialOut(MaintainEnv& env, device* d, const MaintainFields& f, CommandDone done) {
    // The port travels as one byte: anything else is refused before sending.
    const StrictInt port = strict_int_in(f.dport, 0, 255);
    if (!port.ok) {
        env.box(port.error, kError, BOX_OK);
        return fail(port.error);
    }
    // Arguments go in this order: the port number, then the phone number as text converted to GBK.
    MaintainArg p;
    p.num = port.value;
    MaintainArg phone;
    phone.is_text = true;
    phone.text = utf8_to_gbk(f.phone);
    return send_command(env, d, CMD_SET_DIAL_NUM, {p, phone}, std::move(done));
}

// A command a button sent, until its final reply.
struct SentCommand {
    // The device the command went to; its address names the result in the summary.
    device* dev = nullptr;
    // Set by the reply callback; ok and text mean something only once it is set.
    bool answered = false;
    bool ok = false;
    std::string text;
};

// Its reply can still come: the device is in the table with its command channel open. A device
// deleted meanwhile closed its channels without a reply.
bool awaiting_reply(const SentCommand& c) {
    if (c.answered) return false;
    // Scans every table slot for the same pointer; a device no longer in the table awaits nothing.
    for (int i = 0; i < MAX_DEVS; ++i) {
        if (dev_at(i) == c.dev) return c.dev->uchannel[CHANNEL_CMD] != nullptr;
    }
    return false;
}

std::string reply_text(uresult result, const packet* reply) {
    // The reply's text converted from GBK; with no reply or an empty text, the result's name is
    // used instead.
    std::string text = reply ? gbk_to_utf8(pkt_get_text(reply, 4)) : std::string();
    return text.empty() ? result_name(result) : text;
}

} // namespace

std::string maintain_reboot_question(const device* d) {
    // The caption from deviceCaption with mode 1, converted from GBK, followed by the warning
    // question.
    return "设备：" + gbk_to_utf8(deviceCaption(d, 1)) +
           "\n\n该操作将重启Vantor的所有服务，可能会影响业务。继续吗？";
}

MaintainResult maintain_run_op(MaintainEnv& env, int op, device* d, const MaintainFields& f,
                               CommandDone done) {
    switch (op) {
    case MT_MODIFY:
        return modifyConfig(env, d, f);
    case MT_DOWN_DATA:
        return downloadConfig(env, d, f);
    case MT_DOWN_CODE:
        return downloadFirmware(env, d, f);
    case MT_UP_DATA:
        return backupConfig(env, d, f);
    case MT_TIME: {
        // Clock sync: CMD_EXEC_SETTIME with a single text argument, the one dev_time_text returns.
        MaintainArg now;
        now.is_text = true;
        now.text = dev_time_text();
        return send_command(env, d, CMD_EXEC_SETTIME, {now}, std::move(done));
    }
    case MT_REBOOT:
        return rebootDevice(env, d, f, std::move(done));
    case MT_DIAL:
        return dialOut(env, d, f, std::move(done));
    default:
        // An unknown op code fails without touching the device.
        return fail("invalid operation");
    }
}

MaintainSummary onMaintainButton(MaintainEnv& env, int op, const MaintainFields& f, int count,
                                 const MaintainWalk& walk) {
    MaintainSummary s;
    // With nothing selected: an error box and an empty summary (total 0).
    if (count <= 0) {
        env.box("No device selected", kError, BOX_OK);
        return s;
    }
    // Several devices are asked about once for all of them; any answer but Yes returns an empty
    // summary before any device is touched.
    if (count > 1 && env.box("你真的要同时对" + std::to_string(count) + "个设备操作吗？", "询问",
                             BOX_YES_NO) != ANSWER_YES)
        return s;
    // Pointers already served, so a device the walk visits twice runs once.
    std::set<device*> served;
    // A backup directory that is a git repository keeps the history: one commit per run.
    const bool history = op == MT_UP_DATA && history_is_repository(f.backupdir);
    // One entry per served device for the commit: its address, whether its backup succeeded, and
    // the reason.
    std::vector<HistoryRead> reads;
    // Each device's result in selection order; a sent command's is known with its reply.
    std::vector<std::pair<MaintainResult, std::shared_ptr<SentCommand>>> results;
    walk([&](device* d) {
        // Each device once, however the selection names it.
        if (!d || !served.insert(d).second) return;
        // Made for every device, even for file operations that send nothing, so each results entry
        // pairs a result with its device.
        auto sent = std::make_shared<SentCommand>();
        sent->dev = d;
        // Shared with the reply, which may come after an early end of the wait.
        MaintainResult r =
            maintain_run_op(env, op, d, f, [sent](uresult result, const std::string& text) {
                sent->answered = true;
                sent->ok = result == UR_OK;
                sent->text = text;
            });
        if (history) reads.push_back({address(d), r.ok, r.reason});
        results.emplace_back(std::move(r), std::move(sent));
    });
    // True when some entry sent a command and `still` holds for its SentCommand.
    const auto sent_any = [&results](bool (*still)(const SentCommand&)) {
        return std::any_of(results.begin(), results.end(),
                           [still](const auto& r) { return r.first.sent && still(*r.second); });
    };
    // Waits only when some command went out; file operations alone return without serving events.
    if (sent_any([](const SentCommand&) { return true; }))
        env.waitUntil([&] { return !sent_any(awaiting_reply); });
    // Tallies in selection order. E.g. one failed file check, one command answered not OK and one
    // OK give total 3, succeeded 1 and two failed entries.
    for (const auto& [r, sent] : results) {
        ++s.total;
        const std::string addr = address(sent->dev);
        if (!r.ok) {
            s.failed.emplace_back(addr, r.reason);
        } else if (r.sent && !sent->ok) {
            // A command whose wait ended without any reply is listed as "no reply".
            s.failed.emplace_back(addr, sent->answered ? sent->text : "no reply");
        } else {
            ++s.succeeded;
        }
    }
    if (history && s.total > 0) {
        HistoryCommit c;
        // One commit for the whole run. On success history_changed takes the commit's count;
        // otherwise history_error holds the reason and history_changed stays -1.
        if (history_commit(f.backupdir, reads, c, s.history_error)) {
            s.history_changed = c.changed;
            // Logs only the first line of the commit message.
            log_msg(LOG_INFO, "%s", c.message.substr(0, c.message.find('\n')).c_str());
        } else {
            log_msg(LOG_ERROR, "%s", s.history_error.c_str());
        }
    }
    // A single device without history shows no summary box.
    if (s.total > 1 || (history && s.total > 0)) {
        const std::string text = maintain_summary_text(s);
        std::string line = text;
        // The log line is the summary with its newlines turned into spaces and trailing spaces
        // trimmed, so it stays one log entry.
        for (char& c : line) {
            if (c == '\n') c = ' ';
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        log_msg(LOG_INFO, "%s", line.c_str());
        env.box(text, "提示", BOX_OK);
    }
    return s;
}

std::string maintain_summary_text(const MaintainSummary& s) {
    // The first line comes from the counts: e.g. total 3, succeeded 1 and two failures fill its
    // three places with 3, 1 and 2; one line per failure follows, as address and reason.
    std::string text = std::to_string(s.total) + " 个设备: 成功 " + std::to_string(s.succeeded) +
                       ", 失败 " + std::to_string(s.failed.size());
    for (const auto& [addr, reason] : s.failed) text += "\n" + addr + ": " + reason;
    // history_changed is 0 or more only after a successful commit; a count of 0 gets a different
    // ending than one above 0.
    if (s.history_changed >= 0) {
        text += "\n配置历史: " + std::to_string(s.history_changed) + " 个设备的配置有变化" +
                (s.history_changed > 0 ? ", 已提交" : ", 未提交");
    } else if (!s.history_error.empty()) {
        text += "\n配置历史未提交: " + s.history_error;
    }
    return text;
}

void onCommandReply(uresult result, void* context, const packet* reply) {
    // The context is the device itself, or null, which logs "?" as its address.
    const auto* d = static_cast<const device*>(context);
    const std::string text = reply_text(result, reply);
    // In-progress and OK replies log at INFO, every other result at ERROR.
    const int level = result == UR_IN_PROGRESS || result == UR_OK ? LOG_INFO : LOG_ERROR;
    log_msg(level, "%s: %s", d ? address(d).c_str() : "?", text.c_str());
}

void* command_watch(device* d, CommandDone done) {
    // Heap-allocated; onCommandWatchReply takes ownership and deletes it on the final reply, so
    // this context must go to that handler only.
    return new CommandWatch{d, std::move(done)};
}

void onCommandWatchReply(uresult result, void* context, const packet* reply) {
    auto* watch = static_cast<CommandWatch*>(context);
    // Every reply, in-progress ones included, is logged as onCommandReply does for the device.
    onCommandReply(result, watch->dev, reply);
    // Interim replies keep the watch alive for the replies after them.
    if (result == UR_IN_PROGRESS) return;
    // Owned from here on, so the watch is deleted after done runs, even if done throws.
    const std::unique_ptr<CommandWatch> final_reply(watch);
    final_reply->done(result, reply_text(result, reply));
}

void option_texts(bool passive, const std::string& port_text, OptionTexts& t) {
    t.side = passive ? "(管理程序连接到设备端)" : "(设备连接到管理程序端)";
    t.port_label = passive ? "设备端端口号" : "管理端端口号";
    const StrictInt port = strict_int(port_text);
    // 0 means not fixed and any other integer fixed; a text that is not an integer leaves fix
    // untouched.
    if (port.ok) t.fix = port.value == 0 ? "(不固定)" : "(固定)";
}

std::string option_store(settings& s, bool passive, const std::string& port_text) {
    // passive is stored before the port is checked, so a refused port still saves it.
    s.passive = passive;
    // Ports travel as 16 bits and are bound as TCP ports.
    const StrictInt port = strict_int_in(port_text, 0, 65535);
    // Refused: the error text is returned and fixedport keeps its earlier value.
    if (!port.ok) return port.error;
    s.fixedport = port.value;
    return {};
}
