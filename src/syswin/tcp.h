#pragma once
// TCP for file transfers: blocking streams with time-outs, a listening socket whose accept
// waits a bounded time (so a stopping service notices), a connect with a time-out, and the
// port probe of the transfer window.
//
// Every call that can fail fills a TcpError owned by the caller; nothing is kept in a shared
// buffer, so any number of threads may use their own sockets at once. Codes are the socket
// layer's Windows Sockets numbers and their texts its names ("connect(): WSAECONNREFUSED").
// Addresses are IPv4 numbers in host order.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// Read and write time-out of a transfer stream.
constexpr int TCP_TIMEOUT_MS = 6000;
constexpr int TCP_WSAETIMEDOUT = 10060;
constexpr int TCP_WSAECONNREFUSED = 10061;
constexpr int TCP_WSAECANCELLED = 10103;

struct TcpError {
    int code = 0;   // 0: no error
    std::string op; // the failing call, "connect()"
    // "<op>: <name of code>", empty without an error.
    std::string text() const;
    bool timed_out() const { return code == TCP_WSAETIMEDOUT; }
    explicit operator bool() const { return code != 0; }
};

// Sets `err` from a system errno value (ECONNREFUSED is a refused connection here, 10061).
void tcp_set_error(TcpError& err, const char* op, int errno_value);

// A byte stream. Implemented by TcpSocket and by test doubles.
class TcpStream {
  public:
    virtual ~TcpStream() = default;
    // Reads up to `size` bytes, waiting at most the read time-out. Returns the count (> 0),
    // 0 when the peer closed the connection, or -1 with `err` set: the time-out passed with no
    // byte (WSAETIMEDOUT) or the connection failed.
    virtual long read(void* buf, std::size_t size, TcpError& err) = 0;
    // Writes all `size` bytes unless the write time-out passes or the connection fails; returns
    // the count written, fewer than `size` with `err` set then.
    virtual long write(const void* buf, std::size_t size, TcpError& err) = 0;
    // Closes the connection; further calls fail. Safe to call twice.
    virtual void close() = 0;
    // Ends the connection from another thread: a read or write blocked in the owner's thread
    // returns at once; the owner still closes.
    virtual void shutdown() {}
    // After the last byte: ends the sending side and waits at most `timeout_ms` for the peer
    // to close its side, reading and dropping whatever it still sends. True when it closed
    // normally; false with `err` set when it reset the connection or did not close in time.
    virtual bool end_send(int timeout_ms, TcpError& err) {
        (void)timeout_ms;
        (void)err;
        return true;
    }
};

// A connected socket.
class TcpSocket : public TcpStream {
  public:
    // Takes ownership of a connected descriptor; read and write time-outs TCP_TIMEOUT_MS.
    TcpSocket(int fd, std::uint32_t peer_ip, int peer_port);
    ~TcpSocket() override;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    long read(void* buf, std::size_t size, TcpError& err) override;
    long write(const void* buf, std::size_t size, TcpError& err) override;
    void close() override;
    // Shuts the connection down for both directions without releasing the descriptor: a read
    // or write blocked in another thread returns at once. For stopping a service.
    void shutdown() override;
    bool end_send(int timeout_ms, TcpError& err) override;

    // 0 = wait without limit.
    void set_timeouts(int read_ms, int write_ms);
    std::uint32_t peer_ip() const { return peer_ip_; }
    int peer_port() const { return peer_port_; }
    int fd() const { return fd_; }

  private:
    // close and shutdown may race (the owner closing, a stopping service shutting down).
    std::mutex life_;
    std::atomic<int> fd_;
    std::uint32_t peer_ip_;
    int peer_port_;
};

class TcpListener {
  public:
    TcpListener() = default;
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Binds `ip`:`port` (0.0.0.0 = every address, port 0 = the system picks) and listens.
    // False with `err` set ("bind(): WSAEADDRINUSE" for a port in use).
    bool open(int port, TcpError& err, std::uint32_t ip = 0, int backlog = 64);
    bool is_open() const { return fd_ >= 0; }
    // The bound port (the system's choice for 0); 0 when closed.
    int port() const { return port_; }
    // Waits at most `timeout_ms` for a connection. Null with `err` clear when none came in
    // time, null with `err` set on failure (also when the listener is closed).
    std::unique_ptr<TcpSocket> accept(int timeout_ms, TcpError& err);
    void close();

  private:
    int fd_ = -1;
    int port_ = 0;
};

// Connects to `ip`:`port`, waiting at most `timeout_ms`; a set `cancel` ends the wait early
// (WSAECANCELLED). Null with `err` set on failure ("connect(): WSAETIMEDOUT" ...).
std::unique_ptr<TcpSocket> tcp_connect(std::uint32_t ip, int port, int timeout_ms, TcpError& err,
                                       const std::atomic<bool>* cancel = nullptr);

// What opens a client connection; a test puts a double in its place.
using TcpConnector = std::function<std::unique_ptr<TcpStream>(
    std::uint32_t ip, int port, int timeout_ms, TcpError& err, const std::atomic<bool>* cancel)>;
TcpConnector tcp_default_connector();

// Whether a TCP port can be bound: a socket is created, bound to any address and `port`
// (0 = the system picks), its bound address read back and the socket closed again.
struct TcpProbe {
    enum Stage {
        Ok,          // `port` holds the bound port
        NoSocket,    // no socket could be created
        Bind,        // the bind failed
        SockName,    // the bound address could not be read, or had an unexpected length
        CloseSocket, // the probe socket could not be closed
    };
    Stage stage = NoSocket;
    int port = 0;
    TcpError err;
};
TcpProbe tcp_probe_port(int port);
