#pragma once
// What the maintenance page decides, apart from its widgets: the seven operations on the
// selected devices, their messages and order, the walk over the selection with its summary,
// and the text rules of the transfer options dialog. The console's pieces (transfer window,
// configuration editor, message boxes, command layer) come in through MaintainEnv, so every
// decision here runs headless. Texts for the user are UTF-8.

#include "proc/device.h"
#include "proc/udp.h"

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

struct settings;

// Button tags: each selects one operation.
enum MaintainOp : int {
    MT_MODIFY = 0,    // modifyConfig
    MT_DOWN_DATA = 1, // downloadConfig
    MT_DOWN_CODE = 2, // downloadFirmware
    MT_UP_DATA = 3,   // backupConfig
    MT_TIME = 4,      // syncTime
    MT_REBOOT = 5,    // rebootDevice
    MT_DIAL = 6,      // dialOut
};

enum BoxButtons { BOX_OK, BOX_YES_NO, BOX_OK_CANCEL };
enum BoxAnswer { ANSWER_OK, ANSWER_YES, ANSWER_NO, ANSWER_CANCEL };

// One command request argument as the page hands it on: an integer or a text (GBK).
struct MaintainArg {
    bool is_text = false;
    long long num = 0;
    std::string text;
};

// How a transfer through the console ended.
enum TransferEnd {
    TRANSFER_DONE,
    TRANSFER_FAILED,
    TRANSFER_DECLINED, // the user declined the download's confirmation: nothing was sent
};

// The final reply of a command: its result and its text (the reply's, else the result's name).
using CommandDone = std::function<void(uresult result, const std::string& text)>;

// The console's side of the operations.
class MaintainEnv {
  public:
    virtual ~MaintainEnv() = default;
    // One modal transfer of the configuration (`config`) or the firmware, to the device when
    // `download`. `confirm_detail`, when not empty, is shown with the confirmation a download
    // asks. A failure is shown and logged by the transfer itself.
    virtual TransferEnd transfer(device* d, bool download, bool config,
                                 const std::filesystem::path& file,
                                 const std::string& confirm_detail) = 0;
    // The configuration editor on `file`: 0 when the user confirmed and the file was written.
    virtual int editConfig(const std::filesystem::path& file, const std::string& caption) = 0;
    virtual BoxAnswer box(const std::string& text, const std::string& caption, BoxButtons buttons,
                          const std::string& detail = {}) = 0;
    // Sends the command behind a login. Every reply goes to onCommandReply; the final one (the
    // command's, or the login's when that failed) also goes to `done`, once.
    virtual void sendLogin(device* d, int code, const std::vector<MaintainArg>& args,
                           CommandDone done) = 0;
    // Serves the console's events (replies, time-outs, the user) until `finished` holds; it is
    // asked again after each event.
    virtual void waitUntil(const std::function<bool()>& finished) = 0;
};

// What the operations read of the page and the settings.
struct MaintainFields {
    std::string datafile;  // "datafile" (a local path, UTF-8)
    std::string codefile;  // "codefile"
    std::string backupdir; // text of the backup directory field
    std::string phone;     // dial-out number (UTF-8)
    std::string dport;     // dial-out serial port text
    bool needconfirm = true;
    std::filesystem::path workfile; // the working file of configuration edits
};

// How one device's operation ended.
struct MaintainResult {
    bool ok = true;
    std::string reason; // why not, when !ok
    bool sent = false;  // a command went out: its final reply, given to `done`, decides
};

// One operation on one device, with the messages and order of its button. `done` gets the final
// reply of the command the clock, reboot and dial operations send.
MaintainResult maintain_run_op(MaintainEnv& env, int op, device* d, const MaintainFields& f,
                               CommandDone done = {});

// The whole button: none selected, the multi-device question, then each device once in
// selection order, and for more than one device the summary. `walk` visits the selection
// (the tree's forEachSelectedDevice in the console) and returns the number visited; `count`
// is the number it will visit. A backup into a directory that is a git repository ends with
// one commit of the changed files and always shows the summary. The commands go out one after the other without waiting; the
// summary then waits for each one's final reply (or time-out) and counts those. A command that
// ends without a reply (its device deleted meanwhile) counts as failed.
struct MaintainSummary {
    int total = 0;
    int succeeded = 0;
    std::vector<std::pair<std::string, std::string>> failed; // device address, reason
    // A backup into a git repository: devices whose configuration changed (-1: no history),
    // or why the commit failed.
    int history_changed = -1;
    std::string history_error;
};
using MaintainWalk = std::function<int(const std::function<void(device*)>& visit)>;
MaintainSummary onMaintainButton(MaintainEnv& env, int op, const MaintainFields& f, int count,
                                 const MaintainWalk& walk);

// "N 个设备: 成功 X, 失败 Y", then one line per failed device ("address: reason"), then for a
// backup into a git repository how many configurations changed.
std::string maintain_summary_text(const MaintainSummary& s);

// Reply handler of the clock, reboot and dial commands (context: the device): logs the
// reply's text, or the result's name when it has none, at INFO for "in_progress" and "ok" and
// at ERROR otherwise.
void onCommandReply(uresult result, void* context, const packet* reply);

// The same for a command whose final reply is awaited: the context made by command_watch for
// `d` and `done`, which gets the final reply once. The context goes with that reply.
struct CommandWatch {
    device* dev;
    CommandDone done;
};
void* command_watch(device* d, CommandDone done);
void onCommandWatchReply(uresult result, void* context, const packet* reply);

// The question before rebooting `d` (its caption in name mode).
std::string maintain_reboot_question(const device* d);

// ---- the transfer options dialog ----

// Texts that follow the box and the port field. A port text that is not an integer leaves
// `fix` as it was.
struct OptionTexts {
    std::string side; // "(管理程序连接到设备端)" / "(设备连接到管理程序端)"
    std::string port_label; // "设备端端口号" / "管理端端口号"
    std::string fix;        // "(固定)" / "(不固定)"
};
void option_texts(bool passive, const std::string& port_text, OptionTexts& texts);
// "确定": stores "passive", then the port when it is an integer in 0..65535. Returns the
// error to show when the port was refused ("fixedport" then keeps its value), else empty.
std::string option_store(settings& s, bool passive, const std::string& port_text);
