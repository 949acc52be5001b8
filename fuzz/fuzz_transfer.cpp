// Reply sequences against the transfer engine's reply handling: any order of results and any
// reply contents must leave a defined state, the matching button and the description as the
// first line (until a 0x01 message replaces it), without touching the network beyond a refused
// connect.
//
// Input: one byte of parameters (bit 0 download, bits 1-2 kind, bit 3 check flag, bit 4 a
// cancel click before the replies), then records of [result][length][length bytes of reply
// arguments]. A result byte above 0xF0 is a click on the button instead.
#include "app/log.h"
#include "proc/transfer.h"
#include "syswin/tcp.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

class Commands : public TransferCommands {
  public:
    void send(device*, int, bool, long long, ucallback, void*) override {}
    void cancel(device*) override {}
};

class View : public TransferView {
  public:
    std::vector<std::string> lines;
    int button = -1;
    std::function<void()> modal;
    void set_caption(const std::string&) override {}
    void clear_text() override { lines.clear(); }
    void append_line(const std::string& s) override { lines.push_back(s); }
    void replace_last_line(const std::string& s) override {
        if (lines.empty()) std::abort(); // the description is always there
        lines.back() = s;
    }
    void set_button_mode(int mode) override { button = mode; }
    bool confirm(const std::string&, const std::string&) override { return true; }
    void run_modal() override { modal(); }
    void close() override {}
    void close_from_worker() override {}
    void pump() override {}
};

TcpConnector refusing() {
    return [](std::uint32_t, int, int, TcpError& err,
              const std::atomic<bool>*) -> std::unique_ptr<TcpStream> {
        err.op = "connect()";
        err.code = TCP_WSAECONNREFUSED;
        return nullptr;
    };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        log_init(LOG_ERROR | LOG_WARNING | LOG_INFO | LOG_DEBUG, true);
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;

    View view;
    Commands cmds;
    device dev;
    dev.dev.ip = 0x7F000001;
    FileTransfer t(view, cmds);
    t.set_connector(refusing());
    t.prepareTransfer(&dev, data[0] & 1, (data[0] >> 1) & 3);
    t.passive = true;
    t.port = 0;
    t.check_file = data[0] & 8;
    t.needconfirm = false;

    view.modal = [&] {
        if (data[0] & 16) t.ButtonCancelClick();
        std::size_t pos = 1;
        while (pos + 2 <= size) {
            const std::uint8_t result = data[pos];
            const std::size_t len = std::min<std::size_t>(data[pos + 1], size - pos - 2);
            pos += 2;
            if (result > 0xF0) {
                t.ButtonCancelClick();
                continue;
            }
            // An exact-size packet, so a read past the arguments is caught.
            auto* p = static_cast<std::uint8_t*>(std::malloc(PKT_HEADER + len));
            std::memset(p, 0, PKT_HEADER);
            auto* h = reinterpret_cast<packet*>(p);
            h->version = PKT_VERSION;
            h->flags = PKT_F_FINAL;
            h->len = static_cast<std::uint16_t>(len);
            std::memcpy(p + PKT_HEADER, data + pos, len);
            pos += len;
            const bool without = result & 0x80; // some results come without a reply
            t.on_reply(static_cast<uresult>(result & 0x7F), without ? nullptr : h);
            std::free(p);
            const int s = t.state();
            if (s > TS_DONE) std::abort();
            if (s == TS_FAILED && view.button != BS_FAILED) std::abort();
            if (s == TS_DONE && view.button != BS_DONE) std::abort();
        }
    };
    const bool ok = t.transfer("/nonexistent-dir/fuzz.bin");
    // A 0x01 message may replace the description itself when it is the only line.
    if (view.lines.empty()) std::abort();
    if (ok && t.state() != TS_DONE) std::abort();
    return 0;
}
