// TCP streams on loopback: accept, connect and read time-outs, error texts, the port probe, and
// the test double the transfer tests build on.

#include "syswin/tcp.h"
#include "tcp_double.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

// Every listener and connection stays on loopback, and listeners opened on port 0 report the port
// they got through port().
constexpr std::uint32_t LOOPBACK = 0x7F000001;

using Clock = std::chrono::steady_clock;
// Elapsed milliseconds on the steady clock, truncated, so the lower bounds in the tests sit a
// little under each time-out (140 for 150, 280 for 300).
long ms_since(Clock::time_point t) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A listener on loopback and one accepted connection to it.
struct Pair {
    TcpListener listener;
    std::unique_ptr<TcpSocket> client, server;
    // EXPECT rather than ASSERT because a constructor cannot return early; each test checks client
    // and server itself. The connect is already queued at the listener when accept runs, so 2000
    // ms is only a ceiling.
    Pair() {
        TcpError err;
        EXPECT_TRUE(listener.open(0, err, LOOPBACK)) << err.text();
        client = tcp_connect(LOOPBACK, listener.port(), 2000, err);
        EXPECT_TRUE(client) << err.text();
        server = listener.accept(2000, err);
        EXPECT_TRUE(server) << err.text();
    }
};

// A listener that accepts nothing and whose queue is full, so a further connect gets no answer.
// Returns the connections that filled it (they must stay open).
std::vector<std::unique_ptr<TcpSocket>> fill_backlog(TcpListener& l) {
    // Up to eight connects of 300 ms each; the first that fails ends the loop, and the sockets
    // returned keep their places in the queue only while held.
    std::vector<std::unique_ptr<TcpSocket>> held;
    for (int i = 0; i < 8; ++i) {
        TcpError err;
        auto s = tcp_connect(LOOPBACK, l.port(), 300, err);
        if (!s) break;
        held.push_back(std::move(s));
    }
    return held;
}

} // namespace

TEST(Tcp, AcceptedConnectionCarriesBytesBothWaysAndSeesTheClose) {
    Pair p;
    ASSERT_TRUE(p.client && p.server);
    EXPECT_EQ(p.server->peer_ip(), LOOPBACK);
    EXPECT_NE(p.server->peer_port(), 0);

    TcpError err;
    std::string big(200000, 'x');
    // Bytes vary with position (i * 7 truncated to char), so a misplaced chunk changes the
    // comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    // The write runs on its own thread because 200000 bytes can exceed what the buffers hold while
    // nobody reads; closing afterwards gives the reader its end of stream.
    std::thread writer([&] {
        TcpError werr;
        EXPECT_EQ(p.client->write(big.data(), big.size(), werr), static_cast<long>(big.size()));
        p.client->close();
    });
    std::string got;
    char buf[1024];
    long n;
    while ((n = p.server->read(buf, sizeof buf, err)) > 0) got.append(buf, n);
    writer.join();
    EXPECT_EQ(n, 0) << err.text(); // the peer closed: 0, not an error
    EXPECT_FALSE(err);
    EXPECT_EQ(got, big);
}

TEST(Tcp, AcceptWithoutClientReturnsEmptyAfterItsTimeOut) {
    TcpListener l;
    TcpError err;
    ASSERT_TRUE(l.open(0, err, LOOPBACK));
    auto t = Clock::now();
    EXPECT_EQ(l.accept(150, err), nullptr);
    EXPECT_FALSE(err) << err.text();
    EXPECT_GE(ms_since(t), 140);
    // After close, accept fails at once with err set, unlike the time-out above, which leaves err
    // clear.
    l.close();
    EXPECT_EQ(l.accept(10, err), nullptr);
    EXPECT_TRUE(err);
}

TEST(Tcp, ErrorsCarryTheSocketLayersNames) {
    TcpListener a, b;
    TcpError err;
    ASSERT_TRUE(a.open(0, err, LOOPBACK));
    // A second bind to a taken port fails; the text names the call and the Winsock code.
    EXPECT_FALSE(b.open(a.port(), err, LOOPBACK));
    EXPECT_EQ(err.text(), "bind(): WSAEADDRINUSE");

    // The port is saved before close; with the listener gone, a connect is refused instead of left
    // waiting.
    const int closed_port = a.port();
    a.close();
    TcpError cerr;
    EXPECT_EQ(tcp_connect(LOOPBACK, closed_port, 1000, cerr), nullptr);
    EXPECT_EQ(cerr.text(), "connect(): WSAECONNREFUSED");
}

TEST(Tcp, ConnectGivesUpAfterItsTimeOutOrOnCancel) {
    TcpListener l;
    TcpError err;
    ASSERT_TRUE(l.open(0, err, LOOPBACK, 0));
    auto held = fill_backlog(l);
    ASSERT_FALSE(held.empty());

    auto t = Clock::now();
    // The full queue leaves this connect unanswered, so it runs to its 300 ms limit; the 3000 ms
    // bound catches one that waits far longer than asked.
    EXPECT_EQ(tcp_connect(LOOPBACK, l.port(), 300, err), nullptr);
    EXPECT_EQ(err.text(), "connect(): WSAETIMEDOUT");
    EXPECT_GE(ms_since(t), 280);
    EXPECT_LT(ms_since(t), 3000);

    std::atomic<bool> cancel{false};
    TcpError cerr;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel = true;
    });
    t = Clock::now();
    // A 10 s limit with cancel set after 100 ms: returning well under 3000 ms shows the flag is
    // checked while waiting, and the code tells cancel apart from a time-out.
    EXPECT_EQ(tcp_connect(LOOPBACK, l.port(), 10000, cerr, &cancel), nullptr);
    canceller.join();
    EXPECT_EQ(cerr.code, TCP_WSAECANCELLED);
    EXPECT_LT(ms_since(t), 3000);
}

TEST(Tcp, ReadAndWriteTimeOutWhenThePeerIsSilent) {
    Pair p;
    ASSERT_TRUE(p.client && p.server);
    // The 200 ms read and write limits are set on the server side only.
    p.server->set_timeouts(200, 200);
    TcpError err;
    char buf[16];
    auto t = Clock::now();
    EXPECT_EQ(p.server->read(buf, sizeof buf, err), -1);
    EXPECT_TRUE(err.timed_out());
    EXPECT_EQ(err.text(), "recv(): WSAETIMEDOUT");
    EXPECT_GE(ms_since(t), 180);

    // The client reads nothing: the writer fills the buffers and then times out with a count.
    std::string block(1 << 20, 'w');
    TcpError werr;
    long total = 0;
    // Up to 64 writes of 1 MiB, stopping at the first error; a write that times out part way still
    // adds its count, so total stays above zero.
    for (int i = 0; i < 64 && !werr; ++i)
        total += p.server->write(block.data(), block.size(), werr);
    EXPECT_TRUE(werr.timed_out()) << werr.text();
    EXPECT_GT(total, 0);
}

TEST(Tcp, ShutdownWakesABlockedRead) {
    Pair p;
    ASSERT_TRUE(p.client && p.server);
    long n = 1;
    std::thread reader([&] {
        TcpError err;
        char buf[8];
        n = p.server->read(buf, sizeof buf, err);
    });
    // The sleep gives the reader time to block in read before shutdown; either way read must
    // return 0 or -1 within 2 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto t = Clock::now();
    p.server->shutdown();
    reader.join();
    EXPECT_LE(n, 0);
    EXPECT_LT(ms_since(t), 2000);
}

TEST(Tcp, ProbeBindsReadsBackAndReleasesThePort) {
    TcpProbe any = tcp_probe_port(0);
    ASSERT_EQ(any.stage, TcpProbe::Ok) << any.err.text();
    EXPECT_GT(any.port, 0);
    TcpListener l;
    TcpError err;
    // This open succeeds only if the probe released the port; it binds without the loopback
    // address.
    EXPECT_TRUE(l.open(any.port, err)) << "the probe left the port taken: " << err.text();

    TcpProbe taken = tcp_probe_port(l.port());
    EXPECT_EQ(taken.stage, TcpProbe::Bind);
    EXPECT_EQ(taken.err.text(), "bind(): WSAEADDRINUSE");
}

TEST(TcpDoubleStream, FailsStallsAndRefusesOnRequest) {
    struct Case {
        const char* name;
        long fail_after, stall_after;
        std::size_t want_bytes;
        int want_code; // of the read after the good bytes; 0: clean close
    } cases[] = {
        {"clean", -1, -1, 3000, 0},
        {"fail after 1500", 1500, -1, 1500, 10054},
        {"stall after 1024", -1, 1024, 1024, TCP_WSAETIMEDOUT},
        {"fail at once", 0, -1, 0, 10054},
    };
    // Each case reads a fresh double holding 3000 bytes in 1024-byte pieces; stall_ms 50 keeps the
    // stall case short.
    for (const Case& c : cases) {
        TcpDouble d(std::string(3000, 'd'));
        d.fail_after = c.fail_after;
        d.stall_after = c.stall_after;
        d.stall_ms = 50;
        TcpError err;
        char buf[1024];
        std::size_t got = 0;
        long n;
        while ((n = d.read(buf, sizeof buf, err)) > 0) got += n;
        EXPECT_EQ(got, c.want_bytes) << c.name;
        EXPECT_EQ(err.code, c.want_code) << c.name;
        // A clean end reads 0; a fault or a stall reads -1 with the code set.
        EXPECT_EQ(n, c.want_code ? -1 : 0) << c.name;
    }

    // Writes stop short at the fault point.
    TcpDouble w;
    w.fail_after = 100;
    TcpError err;
    // Only the 100 bytes before fail_after reach output, and write returns that count along with
    // the error.
    EXPECT_EQ(w.write(std::string(1024, 'a').data(), 1024, err), 100);
    EXPECT_EQ(err.code, 10054);
    EXPECT_EQ(w.output.size(), 100u);

    int attempts = 0;
    TcpError cerr;
    // The refusing connector counts each call through attempts and returns no socket.
    EXPECT_EQ(tcp_refusing_connector(&attempts)(LOOPBACK, 1, 100, cerr, nullptr), nullptr);
    EXPECT_EQ(cerr.text(), "connect(): WSAECONNREFUSED");
    EXPECT_EQ(attempts, 1);
}

TEST(TcpDoubleStream, WrapsARealConnection) {
    TcpListener l;
    TcpError err;
    ASSERT_TRUE(l.open(0, err, LOOPBACK));
    // The connector opens a real connection and lets the lambda set up the double around it;
    // fail_after 10 cuts the 16-byte write to 10 bytes.
    auto connect = tcp_double_connector([](TcpDouble& d) { d.fail_after = 10; });
    auto s = connect(LOOPBACK, l.port(), 1000, err, nullptr);
    ASSERT_TRUE(s) << err.text();
    auto server = l.accept(1000, err);
    ASSERT_TRUE(server);
    EXPECT_EQ(s->write("0123456789abcdef", 16, err), 10);
    char buf[32];
    // Closing the client ends the stream, so the server's read loop stops after the ten bytes that
    // got through.
    s->close();
    std::string got;
    long n;
    while ((n = server->read(buf, sizeof buf, err)) > 0) got.append(buf, n);
    EXPECT_EQ(got, "0123456789");
}
