#pragma once
// A console-initiated file transfer: the UDP command sequence that negotiates it, the reply
// handling that drives its state, the texts it shows, and the TCP data connection that carries
// the file (proc/dataconn). The window and vantorctl both drive this one engine through a
// TransferView; replies, the view and the button run on the UI thread, the data connection on
// threads of its own that share only the state with it.

#include "proc/device.h"
#include "proc/udp.h"
#include "syswin/tcp.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

enum FileKind : int { FK_CONFIG = 0, FK_PROGRAM = 1, FK_LOG = 2 };

enum TransferState : std::uint8_t {
    TS_IDLE = 0,
    TS_LOGIN = 1,    // step 1 sent behind a login
    TS_PORT = 2,     // login accepted, or step 1 sent directly
    TS_SELECT = 3,   // step 2 sent
    TS_TRANSFER = 4, // step 3 sent
    TS_FAILED = 5,
    TS_DONE = 6,
};
inline bool transfer_final(int state) {
    return state == TS_FAILED || state == TS_DONE;
}

enum ButtonMode : int { BS_CANCEL = 0, BS_DONE = 1, BS_FAILED = 2 };
// "取消", "完成", "失败".
const char* button_caption(int mode);

// The longest text a 0x01 message puts in place of the last line.
constexpr std::size_t PROGRESS_LINE_MAX = 4095;

// "写入程序(FILE): 192.168.1.11"; without `file_name` "写入程序: 192.168.1.11". UTF-8.
std::string describeTransfer(bool download, int kind, std::uint32_t ip,
                             const std::string* file_name);

// The file size an upload's first progress message announces: the first number followed by
// " 字节" (UTF-8, e.g. "开始发送参数文件, 1296 字节"); -1 when it names none.
long long transfer_size_in_message(std::string_view utf8);
// How much of `total` bytes `done` is, 0 to 100; -1 when the total is not known (negative).
int transfer_percent(std::uint64_t done, long long total);

// The window's side of a transfer. UI thread only, except close_from_worker.
class TransferView {
  public:
    virtual ~TransferView() = default;
    virtual void set_caption(const std::string& utf8) = 0;
    virtual void clear_text() = 0;
    virtual void append_line(const std::string& utf8) = 0;
    // There is always a line to replace: the description is the first.
    virtual void replace_last_line(const std::string& utf8) = 0;
    virtual void set_button_mode(int mode) = 0;
    // The question before a download; true when the user goes on.
    virtual bool confirm(const std::string& text_utf8, const std::string& caption_utf8) = 0;
    // Shows the window modally; returns when it was closed. UDP replies keep being delivered.
    virtual void run_modal() = 0;
    // Closes the window (ends run_modal); closing a closed window does nothing.
    virtual void close() = 0;
    // From a data thread: close the window on the UI thread and return once that ran.
    virtual void close_from_worker() = 0;
    // Serves pending UI-thread work once (the engine waits for its data threads with it).
    virtual void pump() = 0;
};

// The UDP steps, behind a seam so the state machine can be driven without a device.
class TransferCommands {
  public:
    virtual ~TransferCommands() = default;
    // dev_send (login false) or dev_send_login; `arg` < 0: the command has no argument.
    virtual void send(device* d, int code, bool login, long long arg, ucallback handler,
                      void* context) = 0;
    virtual void cancel(device* d) = 0;
};
// The command layer itself.
TransferCommands& transfer_device_commands();

class DataConnections; // proc/dataconn

class FileTransfer {
  public:
    explicit FileTransfer(TransferView& view, TransferCommands& cmds = transfer_device_commands());
    ~FileTransfer();
    FileTransfer(const FileTransfer&) = delete;
    FileTransfer& operator=(const FileTransfer&) = delete;

    // The device, direction (true: to the device) and kind of the next transfer; "passive",
    // "fixedport", "autoclose" and "needconfirm" are copied from the settings here.
    void prepareTransfer(device* d, bool download, int kind);
    // Runs one transfer with `fileName`; true when it ended in TS_DONE. An upload is received
    // into a temporary file beside the target, which replaces the target only on TS_DONE.
    bool transfer(const std::string& fileName);

    // The reply handler of every command of a transfer (context: the FileTransfer).
    static void onTransferReply(uresult result, void* context, const packet* reply);
    void on_reply(uresult result, const packet* reply);

    std::string describeTransfer(bool with_file) const;
    // A device message (GBK): 0x01 first replaces the last line, anything else is a new line.
    void appendProgressLine(std::string_view gbk);
    void setButtonMode(int mode);
    int buttonMode() const { return button_; }
    // The button: cancels the device's pending command while the transfer runs, then closes.
    void ButtonCancelClick();

    // Listens on `wanted` (0: any), scanning 1024..5000 from the last port + 1 when it is
    // taken; -1 after one full cycle without a free port (ERROR logged).
    int openListeningPort(int wanted);
    int listeningPort() const;
    // What opens the passive data connection (tests put a double in its place).
    void set_connector(TcpConnector connector);

    TransferState state() const { return static_cast<TransferState>(state_.load()); }
    // After transfer() returned false: the user declined the confirmation, nothing was sent.
    bool declined() const { return state() == TS_IDLE; }
    // Parameters; prepareTransfer sets them, tests and tools may adjust them before transfer.
    device* dev = nullptr;
    bool download = false;
    int kind = FK_CONFIG;
    bool passive = true;
    int port = 0;
    bool check_file = true; // the flag of "ftp_down"
    bool autoclose = true;
    bool needconfirm = true;
    std::string fileName;

    // What the last transfer's data connections moved, and whether any ran.
    std::uint64_t bytes_moved() const;
    // What they moved so far while they run (any thread).
    std::uint64_t bytes_so_far() const;
    // The size of the file on its way: a download's file, an upload's size as the device's
    // first progress message announces it; -1 while it is not known.
    long long expected_size() const { return expected_size_; }
    bool data_thread_ran() const;
    // The device's last message (UTF-8).
    const std::string& last_message() const { return last_message_; }

  private:
    friend class DataConnections;
    void fail(const std::string& why_utf8);
    void set_state(TransferState s);
    std::string unsendable() const;
    void send_step(int code, bool login, long long arg = -1);
    void start_passive_connect();
    // From the data thread: the passive connection could not be made (UTF-8 reason).
    void connect_failed(const std::string& why);
    void finish_files();

    TransferView& view_;
    TransferCommands& cmds_;
    std::atomic<std::uint8_t> state_{TS_IDLE};
    int button_ = BS_CANCEL;
    std::string last_message_;
    long long expected_size_ = -1;
    bool progress_seen_ = false;         // the step 3 command had its first progress message
    std::filesystem::path receive_path_; // the temporary file of an upload
    bool closed_early_ = false;          // closed by the user while data still moved
    std::unique_ptr<DataConnections> data_;
    // Work handed to the UI thread finds out whether its transfer is still the one running.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::atomic<unsigned> run_{0}; // counts the transfers
};
