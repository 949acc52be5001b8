#pragma once
// A TCP stream played by a test. Reads come from `input` (then the peer closes) or from a
// wrapped real stream, writes go to `output` or the wrapped stream; on request the stream
// fails after N bytes, stalls after N bytes, or is refused at connect.

#include "syswin/tcp.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

class TcpDouble : public TcpStream {
  public:
    TcpDouble() = default;
    explicit TcpDouble(std::string in) : input(std::move(in)) {}
    explicit TcpDouble(std::unique_ptr<TcpStream> wrapped) : inner(std::move(wrapped)) {}

    // Bytes moved (read plus written) after which every call fails with WSAECONNRESET; -1 never.
    long fail_after = -1;
    // Bytes moved after which every call waits `stall_ms` (or until close) and then times out.
    long stall_after = -1;
    int stall_ms = TCP_TIMEOUT_MS;
    // Largest count one read returns, as a network hands out segments.
    std::size_t read_chunk = 1024;

    std::string input;
    std::string output;
    std::unique_ptr<TcpStream> inner;
    std::atomic<bool> closed{false};
    int stalls = 0; // calls that stalled
    // Bytes of `input` handed out so far.
    std::size_t consumed() const { return pos_; }

    long read(void* buf, std::size_t size, TcpError& err) override {
        if (long r = fault(err, size); r != 0) return r < 0 ? -1 : 0;
        std::size_t room = limit(std::min(size, read_chunk));
        if (inner) {
            long n = inner->read(buf, room, err);
            if (n > 0) moved_ += n;
            return n;
        }
        std::size_t n = std::min(room, input.size() - pos_);
        std::memcpy(buf, input.data() + pos_, n);
        pos_ += n;
        moved_ += static_cast<long>(n);
        return static_cast<long>(n);
    }

    long write(const void* buf, std::size_t size, TcpError& err) override {
        std::size_t done = 0;
        while (done < size) {
            if (fault(err, size - done) != 0) break;
            std::size_t n = limit(size - done);
            const char* p = static_cast<const char*>(buf) + done;
            if (inner) {
                long w = inner->write(p, n, err);
                done += static_cast<std::size_t>(std::max(w, 0L));
                moved_ += std::max(w, 0L);
                if (w < static_cast<long>(n)) break;
            } else {
                output.append(p, n);
                done += n;
                moved_ += static_cast<long>(n);
            }
        }
        return static_cast<long>(done);
    }

    void close() override {
        {
            std::lock_guard<std::mutex> lock(m_);
            closed = true;
        }
        cv_.notify_all();
        if (inner) inner->close();
    }
    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(m_);
            closed = true;
        }
        cv_.notify_all();
        if (inner) inner->shutdown();
    }

  private:
    // A call at a fault point: -1 after failing or stalling, 0 to go on.
    long fault(TcpError& err, std::size_t) {
        if (closed) {
            err.op = "recv()";
            err.code = 10038; // WSAENOTSOCK
            return -1;
        }
        if (fail_after >= 0 && moved_ >= fail_after) {
            err.op = "recv()";
            err.code = 10054; // WSAECONNRESET
            return -1;
        }
        if (stall_after >= 0 && moved_ >= stall_after) {
            ++stalls;
            std::unique_lock<std::mutex> lock(m_);
            cv_.wait_for(lock, std::chrono::milliseconds(stall_ms),
                         [this] { return closed.load(); });
            err.op = "recv()";
            err.code = TCP_WSAETIMEDOUT;
            return -1;
        }
        return 0;
    }
    // Never moves past the next fault point in one call.
    std::size_t limit(std::size_t n) const {
        for (long at : {fail_after, stall_after}) {
            if (at >= 0 && at > moved_) n = std::min(n, static_cast<std::size_t>(at - moved_));
        }
        return n;
    }

    std::size_t pos_ = 0;
    long moved_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
};

// A connector whose every connect is refused (WSAECONNREFUSED), counting the attempts.
inline TcpConnector tcp_refusing_connector(int* attempts = nullptr) {
    return [attempts](std::uint32_t, int, int, TcpError& err,
                      const std::atomic<bool>*) -> std::unique_ptr<TcpStream> {
        if (attempts) ++*attempts;
        err.op = "connect()";
        err.code = TCP_WSAECONNREFUSED;
        return nullptr;
    };
}

// A connector that connects for real and wraps the stream in a double set up by `setup`.
inline TcpConnector tcp_double_connector(std::function<void(TcpDouble&)> setup) {
    return [setup](std::uint32_t ip, int port, int timeout_ms, TcpError& err,
                   const std::atomic<bool>* cancel) -> std::unique_ptr<TcpStream> {
        auto real = tcp_connect(ip, port, timeout_ms, err, cancel);
        if (!real) return nullptr;
        auto d = std::make_unique<TcpDouble>(std::move(real));
        setup(*d);
        return d;
    };
}
