#pragma once
// The TCP side of a console-initiated transfer: the file copy over the data connection
// (runDataConnection with sendFile / receiveFile), the listening port of active mode with its
// probe and bounded port scan, and the data threads of both modes. The stream carries the
// file's bytes only; the sending side closing it is the end of the file.

#include "syswin/tcp.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FileTransfer;

constexpr int DATA_BLOCK = 1024;
// The socket sees DATA_BLOCK bytes at a time; the file is read or written in runs of up to
// this many bytes.
constexpr std::size_t FILE_BUFFER = 256 * 1024;
constexpr int DATA_TIMEOUT_MS = 6000;
constexpr int LISTEN_PORT_FIRST = 1024;
constexpr int LISTEN_PORT_LAST = 5000;
// After the device's final reply a data connection has this long, in all, to end.
constexpr int DATA_CLOSE_AFTER_FINAL_MS = 3000;

// How a copy ended.
struct CopyResult {
    int status = 0;          // 0, or -1 when the file could not be opened or created
    std::uint64_t bytes = 0; // bytes copied
    bool complete = false;   // ended at the end of the source (file end / the peer closed)
    bool file_short = false; // receiveFile: a file write fell short, the file lacks bytes that came
    std::string read_error;  // receiveFile: the stream's error when a read failed
    bool too_large = false;  // receiveFile: more than its limit came
};

// Opens `name` for reading when it is a regular file (a FIFO or a device could block or never
// end); -1 otherwise, an empty name included.
int open_regular_file(const std::string& name);
// Copies the open file `fd` to the stream in blocks of DATA_BLOCK, reading the file FILE_BUFFER
// bytes at a time, until the file ends (complete), a file read fails or a stream write falls
// short.
CopyResult copy_file_to_stream(int fd, TcpStream& s);

// File to stream as copy_file_to_stream does. An unopenable file logs ERROR "文件名没配置" (empty
// name) or " 打开文件出错: %s" and sends nothing.
CopyResult sendFile(TcpStream& s, const std::string& name);
// Stream to file: creates (truncates) `path` and copies until a read brings 0 bytes, reading
// DATA_BLOCK bytes at a time and writing the file through a FILE_BUFFER buffer. A write
// that falls short, the last one included, ends the copy as incomplete. ERROR
// "创建文件出错: %s" with `name` when it cannot be created. `path` empty: cannot be created.
// A read that times out ends the copy as well (the file is closed as received). With
// `max_bytes`, a stream that brings more ends the copy as incomplete (too_large).
CopyResult receiveFile(TcpStream& s, const std::filesystem::path& path, const std::string& name,
                       std::uint64_t max_bytes = 0);
// Runs the copy of one direction over the connected stream (its calls wait at most
// TCP_TIMEOUT_MS), then closes it: for a download that close is the end of the file the device
// sees. An upload is written to `receive_path`; `name` is the file the logs name.
CopyResult runDataConnection(TcpStream& s, bool download, const std::string& name,
                             const std::filesystem::path& receive_path);

// The data connections of one FileTransfer. Its public calls are made on the UI thread.
class DataConnections {
  public:
    explicit DataConnections(FileTransfer& owner);
    ~DataConnections();

    // openListeningPort: -1 when no port could be had (listen_error() says why).
    int open_listening(int wanted);
    void close_listening();
    bool listening() const { return listener_.is_open(); }
    // The listening socket's port: 1024 at first, afterwards the last one used.
    int listening_port() const { return listen_port_; }
    const std::string& listen_error() const { return listen_error_; }

    // Passive mode: connects to ip:port on a thread of its own (DATA_TIMEOUT_MS), then runs
    // the data connection there.
    void connect_async(std::uint32_t ip, int port);
    // What opens the passive connection; tests put a double in its place.
    void set_connector(TcpConnector c) { connector_ = std::move(c); }
    // A passive connection is open.
    bool client_open() const { return client_open_.load(); }

    // Before a transfer: counters cleared.
    void reset();
    // After a transfer: stops accepting, with `abandon` cuts the running copies short, and
    // waits for every data thread while the view keeps serving the UI thread's work.
    void finish(bool abandon);

    std::uint64_t bytes() const { return bytes_.load(); }
    // What the copies moved so far, counted while they run (for the progress shown).
    std::uint64_t moving() const { return moving_.load(); }
    bool ran() const { return ran_.load(); }
    // Data connections whose copy ended at the end of its source.
    int completed() const { return completed_.load(); }
    // Why the latest data connection that ended before the end of its source did so (a socket
    // read that failed or timed out, a send that fell short), as its ERROR line says it; empty
    // when none did. Read after finish().
    std::string broken() const;
    // An upload's file write fell short: the file lacks bytes the device sent.
    bool file_short() const { return file_short_.load(); }
    // The transfer reached its final state: a copy still running then is cut after
    // DATA_CLOSE_AFTER_FINAL_MS.
    void final_reply();
    // A data connection is copying now (or connecting).
    bool copying() const { return copies_.load() > 0; }
    // Why a copy was cut for outlasting the final reply; empty when none was.
    std::string overdue() const;

  private:
    void accept_loop();
    void adopt(std::unique_ptr<TcpSocket> s);
    void serve(TcpStream& s);
    void connect_and_serve(std::uint32_t ip, int port);
    void start(std::thread t);
    bool track(TcpStream* s);
    void untrack_and_close(TcpStream* s);
    void cut_short();
    void join_watchdog();

    FileTransfer& owner_;
    TcpConnector connector_ = tcp_default_connector();
    TcpListener listener_;
    int listen_port_ = LISTEN_PORT_FIRST;
    std::string listen_error_;
    std::thread acceptor_;
    std::atomic<bool> stop_accept_{false};
    std::atomic<bool> abandon_{false};
    std::atomic<bool> client_open_{false};
    std::atomic<bool> ran_{false};
    std::atomic<int> running_{0};
    std::atomic<int> copies_{0};   // threads not yet through their copy
    std::atomic<int> accepted_{0}; // active mode: the device's connections taken
    std::thread watchdog_;
    std::atomic<bool> watch_stop_{false};
    std::atomic<int> completed_{0};
    std::atomic<bool> file_short_{false};
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<std::uint64_t> moving_{0};
    mutable std::mutex mutex_;
    std::string broken_;               // under mutex_
    std::string overdue_;              // under mutex_
    std::vector<std::thread> threads_; // under mutex_
    std::vector<TcpStream*> live_;     // open data connections, under mutex_
};
