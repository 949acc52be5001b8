// The transfer window offscreen: its texts and button, and when it closes by itself. The
// device's replies are played from the event loop while the window is shown; the data
// connection is real, over loopback.

#include "ui/filetran.h"
#include "ui/msgbox.h"

#include "proc/devcmd.h"
#include "syswin/gbk.h"
#include "syswin/tcp.h"
#include "uif/widgets.h"

#include "gui_app.h"
#include "log_capture.h"
#include "temp_dir.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// One command the window sent: its code and its argument.
struct Sent {
    int code;
    long long arg;
};

// Stands in for the command layer. It records each send and counts cancels but never calls the
// callback, so the engine only gets the replies a test passes to on_reply.
class FakeCommands : public TransferCommands {
  public:
    std::vector<Sent> sent;
    int cancels = 0;
    void send(device*, int code, bool, long long arg, ucallback, void*) override {
        sent.push_back({code, arg});
    }
    void cancel(device*) override { ++cancels; }
};

// Builds a final reply packet whose one string is the message, or with no string when the message
// is empty. It copies pkt_size bytes out so the packet can be freed before the bytes are used.
std::vector<std::uint8_t> reply_bytes(const std::string& gbk) {
    pktbuilder b;
    if (!gbk.empty()) pkt_add_string(b, PKT_TAG_MESSAGE, gbk.c_str());
    packet* p = pkt_finish(b, PKT_F_FINAL, 0);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(p);
    std::vector<std::uint8_t> d(raw, raw + pkt_size(p));
    pkt_free(p);
    return d;
}

// Splits the memo on '\n' and keeps the piece after the last one. "a\nb" gives "a","b"; "a\n"
// gives "a",""; an empty memo gives one empty string.
std::vector<std::string> lines_of(const QPlainTextEdit* memo) {
    std::vector<std::string> v;
    const std::string all = memo->toPlainText().toStdString();
    std::size_t pos = 0;
    for (;;) {
        const std::size_t nl = all.find('\n', pos);
        v.push_back(all.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        if (nl == std::string::npos) return v;
        pos = nl + 1;
    }
}

std::string text(const QString& s) {
    return s.toStdString();
}

class FileTranWindow : public ::testing::Test {
  protected:
    FileTranWindow() {
        dev.dev.ip = 0x7f000001;
        form.prepareTransfer(&dev, false, FK_CONFIG);
        form.engine().passive = false;
        form.engine().port = 0;
        form.engine().needconfirm = false;
        form.engine().autoclose = true;
    }
    // Hands one device reply straight to the engine, after converting the message from UTF-8 to
    // GBK.
    void reply(uresult r, const std::string& utf8 = {}) {
        const auto bytes = reply_bytes(utf8_to_gbk(utf8));
        form.engine().on_reply(r, reinterpret_cast<const packet*>(bytes.data()));
    }
    // The argument of the newest CMD_FTP_PORT sent, which is the port the fake device connects to,
    // or -1 when none was sent.
    int port() const {
        for (auto it = cmds.sent.rbegin(); it != cmds.sent.rend(); ++it) {
            if (it->code == CMD_FTP_PORT) return static_cast<int>(it->arg);
        }
        return -1;
    }
    // Once the window shows: the negotiation up to step 3, the device's data connection with
    // `bytes`, then the final result. `after` runs last, still inside the modal loop.
    void play(const std::string& bytes, uresult final, std::function<void()> after = {}) {
        // A delay of 0 fires only once transfer() has entered its modal loop.
        QTimer::singleShot(0, &form, [this, bytes, final, after] {
            reply(UR_IN_PROGRESS, "login ok");
            reply(UR_OK);
            reply(UR_OK);
            TcpError err;
            // Connects over loopback to the announced port, waiting up to 2000 ms. A failed ASSERT
            // here leaves only this lambda.
            auto s = tcp_connect(0x7f000001, port(), 2000, err);
            ASSERT_TRUE(s) << err.text();
            s->write(bytes.data(), bytes.size(), err);
            s->close();
            reply(final, final == UR_OK ? "done" : "refused");
            if (after) after();
        });
    }
    // Clicks the button if the window is still open after `ms`.
    void click_later(int ms, bool* was_open) {
        QTimer::singleShot(ms, &form, [this, was_open] {
            *was_open = form.isVisible();
            if (*was_open) form.ButtonCancel->click();
        });
    }

    // Declared first, so the application exists before any widget. The form comes last, after cmds
    // and dev, which it uses.
    QApplication& app = gui_app();
    LogCapture log;
    TempDir dir;
    FakeCommands cmds;
    device dev;
    TFormFileTran form{nullptr, cmds};
};

} // namespace

TEST_F(FileTranWindow, TextsAndButton) {
    EXPECT_EQ(text(form.windowTitle()), "文件传输...");
    EXPECT_TRUE(form.Memo1->isReadOnly());
    EXPECT_EQ(form.Memo1->palette().color(QPalette::Base), QColor(Qt::black));
    EXPECT_EQ(form.Memo1->palette().color(QPalette::Text), QColor(Qt::white));
    EXPECT_EQ(text(form.ButtonCancel->text()), "取消");

    const std::string target = (dir / "a.cfg").string();
    std::vector<std::string> lines;
    std::string during;
    bool was_open = false;
    QTimer::singleShot(0, &form, [&] {
        during = text(form.ButtonCancel->text());
        reply(UR_IN_PROGRESS, "接收 10%");
        // As the expected lines show, this text with a leading \x01 byte takes the place of the
        // previous progress line instead of adding one, and the byte itself is not shown.
        reply(UR_IN_PROGRESS, "\x01接收 35%");
        reply(UR_TIMEOUT);
        lines = lines_of(form.Memo1);
    });
    click_later(300, &was_open);
    // A timeout without any data connection fails the transfer. The title now names the operation
    // and the device.
    EXPECT_FALSE(form.transfer(target));
    EXPECT_EQ(during, "取消");
    EXPECT_EQ(text(form.windowTitle()), "读取参数: 127.0.0.1");
    EXPECT_EQ(lines, (std::vector<std::string>{"读取参数(" + target + "): 127.0.0.1", "接收 35%",
                                               "ERROR: timeout"}));
    EXPECT_EQ(text(form.ButtonCancel->text()), "失败");
    // No data connection ever ran: the window waited for the user.
    EXPECT_TRUE(was_open);
    EXPECT_EQ(cmds.cancels, 0); // the button after the end only closes

    form.setButtonMode(BS_DONE);
    EXPECT_EQ(text(form.ButtonCancel->text()), "完成");
}

// Success: the received bytes replace "old", and the window closes by itself before the 10-second
// fallback click.
TEST_F(FileTranWindow, ClosesByItselfAfterSuccess) {
    const auto target = dir / "dev.cfg";
    write_file(target, "old");
    play("[Management]\r\n", UR_OK);
    bool was_open = false;
    click_later(10000, &was_open); // only if the auto-close never comes
    EXPECT_TRUE(form.transfer(target.string()));
    EXPECT_FALSE(was_open);
    EXPECT_EQ(read_file(target), "[Management]\r\n");
    EXPECT_EQ(text(form.ButtonCancel->text()), "完成");
}

TEST_F(FileTranWindow, ClosesByItselfAfterALateFailure) {
    const auto target = dir / "dev.cfg";
    write_file(target, "old");
    // Data arrives, then the device reports failure. The target keeps "old", so the partial data
    // never replaced it, and the window still closes by itself.
    play("half", UR_FAIL);
    bool was_open = false;
    click_later(10000, &was_open);
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(form.transfer(target.string()));
    EXPECT_FALSE(was_open);
    EXPECT_LT(t.elapsed(), 9000);
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(lines_of(form.Memo1).back(), "ERROR: refused");
    EXPECT_TRUE(log.has("失败(refused)"));
}

// Cancel before any reply sends exactly one cancel. The failure line shown comes from the canceled
// reply.
TEST_F(FileTranWindow, CancelWhileTheDeviceHasNotAnswered) {
    QTimer::singleShot(0, &form, [this] {
        form.ButtonCancel->click();
        // The command layer answers a cancel with "canceled".
        reply(UR_CANCELED);
    });
    EXPECT_FALSE(form.transfer((dir / "x").string()));
    EXPECT_EQ(cmds.cancels, 1);
    EXPECT_EQ(lines_of(form.Memo1).back(), "ERROR: canceled");
    EXPECT_EQ(text(form.ButtonCancel->text()), "失败");
}

TEST_F(FileTranWindow, QuestionBeforeAWrite) {
    // A program write that needs confirmation. Answering Cancel sends no command and the window is
    // never shown.
    form.prepareTransfer(&dev, true, FK_PROGRAM);
    form.engine().needconfirm = true;
    write_file(dir / "fw.bin", "image");
    std::string asked, caption;
    msg_box_set_answerer([&](const QString& t, const QString& c) {
        asked = t.toStdString();
        caption = c.toStdString();
        return QMessageBox::Cancel;
    });
    EXPECT_FALSE(form.transfer((dir / "fw.bin").string()));
    msg_box_set_answerer({});
    EXPECT_EQ(asked, "设备：127.0.0.1\n\n该操作将重启Vantor的所有服务，可能会影响业务。继续吗？");
    EXPECT_EQ(caption, "警告");
    EXPECT_TRUE(cmds.sent.empty());
    EXPECT_FALSE(form.isVisible());
}
