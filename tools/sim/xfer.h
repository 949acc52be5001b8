#pragma once
// One TCP data connection of a simulated device, on a thread of its own so the UDP loop never
// waits for it. The device connects out (to the console's port in active mode, or to a file
// service), or accepts on a listening socket it opened before (passive mode); then it sends a
// file and closes, or receives until the peer closes. The loop reads the progress counter
// while it runs and the outcome once finished() is true; `wake` is called (from the thread)
// when it finishes.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct XferJob {
    std::uint32_t local_ip = 0; // the device's address: outgoing connections start there
    std::uint32_t remote_ip = 0;
    std::uint16_t remote_port = 0;
    int listen_fd = -1;  // >= 0: accept one connection on it (the job owns the socket)
    std::string request; // bytes sent right after connecting (a file service request)
    bool send = false;   // send `payload`, then close; otherwise receive until closed
    std::string payload; // what is sent
    std::shared_ptr<const std::string> tail; // sent after the payload, shared rather than copied
    std::size_t keep = 0;    // receive: keep up to this many bytes (more fails the transfer)
    long long stall_at = -1; // after this many bytes, stop for stall_ms
    int stall_ms = 0;
    long long close_at = -1; // after this many bytes, close the connection
    int connect_ms = 5000;   // connect, or wait for the connection in passive mode
    int idle_ms = 30000;     // receive: a peer silent this long ends the transfer
};

class Xfer {
  public:
    // Starts the thread at once.
    Xfer(XferJob job, std::function<void()> wake);
    // Aborts a transfer still running (its sockets are shut down) and waits for the thread.
    ~Xfer();
    Xfer(const Xfer&) = delete;
    Xfer& operator=(const Xfer&) = delete;

    bool finished() const { return done_.load(std::memory_order_acquire); }
    bool connected() const { return connected_.load(std::memory_order_relaxed); }
    long long bytes() const { return bytes_.load(std::memory_order_relaxed); }
    std::size_t total() const {
        return job_.send ? job_.payload.size() + (job_.tail ? job_.tail->size() : 0) : 0;
    }

    // Valid once finished().
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    const std::string& data() const { return data_; } // received bytes kept
    std::string head() const { return head_; }        // the first bytes received (up to 16)
    std::uint32_t crc() const { return crc_; }        // CRC-32 of every byte received

  private:
    void run();
    bool open(int& fd);
    bool send_all(int fd);
    bool receive_all(int fd);
    bool wait(int fd, short events, int ms); // false on abort or time-out (then errno is 0)
    bool pause(int ms);                      // false when aborted meanwhile
    bool aborted(); // the transfer is to stop: then it has failed ("Operation canceled")
    // After a send or receive on the non-blocking socket failed (errno): true when it may be
    // tried again (interrupted, or ready again within `ms`); otherwise the transfer has failed
    // with "<op>: <error>", the waiting's error or `timeout_text`.
    bool retry(int fd, short events, int ms, const char* op, const char* timeout_text);
    void fail(std::string why);

    XferJob job_;
    std::function<void()> wake_;
    std::atomic<bool> abort_{false};
    std::atomic<bool> done_{false};
    std::atomic<bool> connected_{false};
    std::atomic<long long> bytes_{0};
    bool ok_ = false;
    std::string error_, data_, head_;
    std::uint32_t crc_ = 0;
    std::thread thread_;
};
