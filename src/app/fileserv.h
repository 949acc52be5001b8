#pragma once
// The file transfer service that devices connect to (the maintenance page's "启动/停止", and
// `vantorctl serve`). A device connects, sends one request byte and the connection then
// carries one file:
//   'c'  the firmware file to the device         'd'  the data file to the device
//   'x'  the device's .bin into <dir>/<ip>.bin    'u'  its configuration into <dir>/<ip>.cfg
// Each connection is served by a TTask on a thread of its own, at most
// FILESERV_MAX_CONNECTIONS at once, each for at most FILESERV_DEADLINE_MS.
//
// Use from the page (UI thread):
//   FileService svc;
//   svc.set_fields({firmware, data, dir});     // whenever a field changes
//   auto r = svc.start(port);                   // r.ok, or r.error to show in an "错误" box
//                                               // (or svc.start(port, fields))
//   label->setText(svc.address_text());         // "192.168.1.20/10.0.0.7 : 3333", "  " when off
//   svc.stop();                                 // also done by the destructor
// Every event is logged through the operation log, from the serving threads.

#include "syswin/tcp.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

constexpr int FILESERV_DEFAULT_PORT = 3333;
// Connections served at once; more wait in the listen queue.
constexpr int FILESERV_MAX_CONNECTIONS = 64;
// The longest a whole transfer may take, besides the idle time-out of each read and write.
constexpr int FILESERV_DEADLINE_MS = 10 * 60 * 1000;
// The largest upload taken by default, in MiB (setting "uploadmax").
constexpr int FILESERV_UPLOAD_MAX_MIB = 64;

// The three file fields a request is resolved against: the firmware file ("codefile"), the
// data file ("datafile") and the backup directory ("datadir").
struct FileServiceFields {
    std::string firmware;
    std::string data;
    std::string dir;
};

// The workstation's addresses as the service shows them: dotted decimal joined by "/"; empty
// for none.
std::string fileserv_address_text(const std::vector<std::uint32_t>& addresses);

// One device-initiated connection.
class TTask {
  public:
    // `fields` is asked when the request byte has arrived; `aborted`, when given and set, marks
    // a connection cut short by the service stopping: nothing received then replaces a file.
    TTask(TcpStream& stream, std::uint32_t peer_ip, int peer_port,
          std::function<FileServiceFields()> fields, const std::atomic<bool>* aborted = nullptr);

    // Serves the connection: request, copy, the log lines; closes the stream. An exception
    // on the way is logged and ends this connection only.
    void ClientExecute();
    // Reads the request byte and resolves the file name: 1 'c', 2 'd', 3 'x', 4 'u', -1 for
    // anything else or nothing within the stream's time-out.
    int handshake();
    // The resolved file to the device: 0, or -1 when it cannot be opened.
    int downloadf();
    // The device's file into the resolved name, through a temporary file beside it that
    // replaces the old file only when the device closed the connection normally: 0, or -1 when
    // nothing could be created.
    int uploadf();
    const std::string& fileName() const { return file_; }
    // Uploads of more bytes fail (0: no limit).
    void set_upload_max(std::uint64_t bytes) { upload_max_ = bytes; }

  private:
    void serve(); // request and copy

    TcpStream& stream_;
    std::uint32_t peer_ip_;
    int peer_port_;
    std::string peer_;
    std::function<FileServiceFields()> fields_;
    const std::atomic<bool>* aborted_;
    std::string file_;
    std::uint64_t upload_max_ = 0;
};

class FileService {
  public:
    struct StartResult {
        bool ok = false;
        std::string error; // the text to show when !ok
    };

    FileService();
    ~FileService();
    FileService(const FileService&) = delete;
    FileService& operator=(const FileService&) = delete;

    // Starts listening on `port` (0: the system picks; port() tells). Fails, leaving the
    // service off, with "gethostname() failed." when the workstation has no address, or with
    // the listening error ("... bind(): WSAEADDRINUSE" for a port in use). A running service
    // is stopped first. Logs INFO "File transfer service for vantor started on <address text>".
    StartResult start(int port);
    // set_fields, then start.
    StartResult start(int port, const FileServiceFields& fields);
    // Stops accepting, ends the connections still open (what they were receiving is thrown
    // away) and waits for every thread. Logs INFO "File transfer service for vantor stopped"
    // when it was running.
    void stop();
    bool running() const { return running_.load(); }
    int port() const { return port_; }
    // "<addresses> : <port>" while running, two blanks when stopped.
    std::string address_text() const;
    // The addresses part alone ("192.168.1.20/10.0.0.7") of the last successful start.
    const std::string& addresses() const { return addresses_text_; }
    // Whether start and stop log their INFO lines (default on); a caller that logs them
    // itself turns this off.
    void set_state_lines(bool on) { state_lines_ = on; }

    // The fields are read at each request; any thread.
    void set_fields(const FileServiceFields& fields);
    FileServiceFields fields() const;
    // Who is served, asked on the accepting thread for each connection's address; others are
    // closed at once with a WARNING. Null (the default): every address. Any thread.
    void set_allowed(std::function<bool(std::uint32_t)> allowed);
    // Uploads larger than this fail and keep the old file (default FILESERV_UPLOAD_MAX_MIB).
    void set_upload_max(std::uint64_t bytes) { upload_max_ = bytes; }

    // Connections being served now, and connections served to the end since the start.
    int active() const;
    int served() const { return served_.load(); }

    // For tests: the address to listen on (default any), the stream time-out (default
    // TCP_TIMEOUT_MS), and where the workstation's addresses come from.
    void set_listen_address(std::uint32_t ip) { listen_ip_ = ip; }
    void set_timeout_ms(int ms) { timeout_ms_ = ms; }
    void set_deadline_ms(int ms) { deadline_ms_ = ms; }
    void set_address_source(std::function<std::vector<std::uint32_t>()> source) {
        addresses_ = std::move(source);
    }

  private:
    struct Conn {
        std::thread thread;
        std::unique_ptr<TcpSocket> socket;
        std::atomic<bool> aborted{false};
        std::atomic<bool> done{false};
        std::chrono::steady_clock::time_point started;
    };

    void accept_loop();
    void reap(bool all);
    bool allowed(std::uint32_t ip) const;
    void cut_overdue();

    mutable std::mutex fields_lock_;
    FileServiceFields fields_;
    std::function<bool(std::uint32_t)> allowed_; // under fields_lock_
    std::atomic<std::uint64_t> upload_max_{std::uint64_t(FILESERV_UPLOAD_MAX_MIB) << 20};

    TcpListener listener_;
    std::thread acceptor_;
    std::atomic<bool> running_{false};
    std::atomic<int> served_{0};
    std::atomic<bool> stopping_{false};
    int port_ = 0;
    std::string addresses_text_;
    bool state_lines_ = true;
    std::uint32_t listen_ip_ = 0;
    int timeout_ms_ = TCP_TIMEOUT_MS;
    int deadline_ms_ = FILESERV_DEADLINE_MS;
    std::function<std::vector<std::uint32_t>()> addresses_;

    mutable std::mutex conns_lock_;
    std::list<Conn> conns_; // under conns_lock_
};
