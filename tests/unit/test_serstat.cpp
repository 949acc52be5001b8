// Serial statistics reports and printer state replies, read from reply datagrams.

#include "proc/printer.h"
#include "proc/serstat.h"
#include "replies.h"

#include <gtest/gtest.h>

namespace {

// One port report: version, mode, three counters, line word, free text.
std::string port_arg(std::uint8_t version, std::uint8_t mode, std::uint32_t send,
                     std::uint32_t recv, std::uint32_t rerror, std::uint32_t lines,
                     const std::string& text = {}) {
    // Builds the argument bytes of one port report: a version byte, a mode byte, then send, recv,
    // rerror and lines as four bytes each, least significant first, then the text. Without text
    // the report is 18 bytes.
    std::string a;
    a += static_cast<char>(version);
    a += static_cast<char>(mode);
    for (std::uint32_t v : {send, recv, rerror, lines}) {
        // The shift and mask take byte i of v. For example, 0xC1D gives 0x1D, 0x0C, 0x00, 0x00 in
        // that order.
        for (int i = 0; i < 4; ++i) a += static_cast<char>(v >> (8 * i) & 0xFF);
    }
    return a + text;
}

struct Report {
    std::vector<std::uint8_t> bytes;
    // The packet view points into bytes, so the Report must outlive every pointer that pkt() hands
    // out.
    const packet* pkt() const { return reinterpret_cast<const packet*>(bytes.data()); }
};

// Builds one reply holding an argument for each listed port. Port n goes under id SERSTAT_ARG_BASE
// + n - 1, so port 1 sits at the base and port 32 at base + 31.
Report report(std::vector<std::pair<int, std::string>> ports) {
    return {make_reply(1, 0, 25, {}, [&](pktbuilder& b) {
        for (const auto& [port, data] : ports) {
            pkt_add_bytes(b, static_cast<std::uint8_t>(SERSTAT_ARG_BASE + port - 1), data.data(),
                          static_cast<int>(data.size()));
        }
    })};
}

} // namespace

TEST(SerialStats, ModeNames) {
    const std::pair<int, const char*> cases[] = {
        {0, "关闭"},  {1, "未知"},     {2, "TEST"},      {7, "UNKNOWN"}, {10, "terminal"},
        {11, "raw"},  {12, "console"}, {13, "rtelnet"},  {14, "uc"},     {15, "us"},
        {20, "dial"}, {99, "UNKNOWN"}, {255, "UNKNOWN"}, {-1, "UNKNOWN"}};
    // Codes outside the table, including negatives and 255, all give "UNKNOWN". The streamed code
    // names the failing case.
    for (const auto& [code, name] : cases) EXPECT_STREQ(serstat_mode_name(code), name) << code;
}

// Each signal reads two bits, DTR in bits 0-1 up to RING in bits 10-11. With 0xC1D the pairs are
// 01, 11, 01, 00, 00, 11. So the low bit alone reads "Y", neither bit reads "n", and both bits
// read "error".
TEST(SerialStats, LineWordsFromTheirBitPairs) {
    // 0xC1D = 1100 0001 1101.
    EXPECT_STREQ(serstat_line_word(0xC1D, SIG_DTR), "Y");
    EXPECT_STREQ(serstat_line_word(0xC1D, SIG_DSR), "error");
    EXPECT_STREQ(serstat_line_word(0xC1D, SIG_RTS), "Y");
    EXPECT_STREQ(serstat_line_word(0xC1D, SIG_CTS), "n");
    EXPECT_STREQ(serstat_line_word(0xC1D, SIG_DCD), "n");
    EXPECT_STREQ(serstat_line_word(0xC1D, SIG_RING), "error");
    // The unused bits carry nothing.
    for (serstat_signal s : SERSTAT_SIGNALS) {
        // 0xAAA sets only the high bit of each pair, which reads "-". The bits set above bit 11
        // change no answer.
        EXPECT_STREQ(serstat_line_word(0xFFFFF000u | 0xAAA, s), "-") << s;
    }
}

TEST(SerialStats, ReadsEveryFieldAndTellsWhatIsWrong) {
    // The two adjacent literals join into one string. Splitting them keeps the hex escape from
    // absorbing the a, b and c as further hex digits.
    const std::string gbk_text = "\xB4\xAE\xBF\xDA"
                                 "abc"; // 7 bytes: two GBK characters + abc
    // Ports 1 and 2 are valid. Port 3 has version 2, port 4 is cut to 17 bytes, port 5 is empty,
    // and 32 is the top port. No argument is added for port 6.
    const Report r = report({
        {1, port_arg(1, 11, 0xFFFFFFFFu, 0x80000000u, 7, 0xC1D)},
        {2, port_arg(1, 13, 1, 2, 3, 0x155, gbk_text)},
        {3, port_arg(2, 10, 1, 2, 3, 0)},
        {4, port_arg(1, 10, 1, 2, 3, 0).substr(0, 17)},
        {5, std::string()},
        {32, port_arg(1, 20, 5, 6, 7, 0)},
    });
    serstat_port p;
    ASSERT_EQ(serstat_read(r.pkt(), 1, p), SS_OK);
    EXPECT_EQ(p.mode, 11);
    EXPECT_EQ(p.send, 0xFFFFFFFFu); // unsigned, not -1
    EXPECT_EQ(p.recv, 0x80000000u);
    EXPECT_EQ(p.rerror, 7u);
    EXPECT_EQ(p.lines, 0xC1Du);
    EXPECT_FALSE(p.has_text); // exactly 18 bytes
    // With no bytes after the 18, the text is cleared as well as flagged absent.
    EXPECT_TRUE(p.text.empty());

    ASSERT_EQ(serstat_read(r.pkt(), 2, p), SS_OK); // 25 bytes
    EXPECT_TRUE(p.has_text);
    EXPECT_EQ(p.text, gbk_text);
    EXPECT_EQ(p.mode, 13);

    // The marker mode of 42 shows that none of the failing reads below writes the record.
    serstat_port kept;
    kept.mode = 42;
    EXPECT_EQ(serstat_read(r.pkt(), 3, kept), SS_VERSION);
    // 17 bytes is one short of the 18 a report needs, so it is refused as short, like the empty
    // argument for port 5.
    EXPECT_EQ(serstat_read(r.pkt(), 4, kept), SS_SHORT);
    EXPECT_EQ(serstat_read(r.pkt(), 5, kept), SS_SHORT);
    // Port 6 has no argument at all, and this is reported apart from a short one.
    EXPECT_EQ(serstat_read(r.pkt(), 6, kept), SS_ABSENT);
    EXPECT_EQ(kept.mode, 42) << "a failed read leaves the record alone";
    EXPECT_EQ(serstat_read(r.pkt(), 32, p), SS_OK);
    EXPECT_EQ(p.mode, 20);
    // Port numbers outside 1..32 and a null packet report absent.
    EXPECT_EQ(serstat_read(r.pkt(), 0, p), SS_ABSENT);
    EXPECT_EQ(serstat_read(r.pkt(), 33, p), SS_ABSENT);
    EXPECT_EQ(serstat_read(nullptr, 1, p), SS_ABSENT);
}

TEST(SerialStats, DataOnlyWithAFullLengthPortReport) {
    // A reply holds data once any port argument is at least 18 bytes long, whatever its version or
    // port. The 2-byte argument does not count.
    EXPECT_FALSE(serstat_has_data(report({}).pkt()));
    EXPECT_TRUE(serstat_has_data(report({{1, port_arg(3, 0, 0, 0, 0, 0)}}).pkt()));
    EXPECT_FALSE(serstat_has_data(report({{1, "\x01\x0a"}}).pkt()));
    EXPECT_TRUE(serstat_has_data(report({{9, port_arg(1, 0, 0, 0, 0, 0)}}).pkt()));
}

TEST(SerialStats, MaskOfTickedPorts) {
    const bool four[] = {true, false, true, true};
    // Each ticked port becomes a bit, port 1 in bit 0, so {true, false, true, true} gives 1 + 4 +
    // 8 = 13.
    EXPECT_EQ(serstat_mask(four, 4), 13u);
    bool all[40];
    std::fill(std::begin(all), std::end(all), true);
    // Forty ticks still give only the 32 bits of the mask, and a count of zero gives 0.
    EXPECT_EQ(serstat_mask(all, 40), 0xFFFFFFFFu);
    EXPECT_EQ(serstat_mask(all, 0), 0u);
}

TEST(PrinterState, SignalsCountersAndAbsentArguments) {
    struct Case {
        const char* what;
        std::function<void(pktbuilder&)> args;
        printer_state want;
    };
    // Ids 5 to 8 carry error, paper_empty, offline and busy, with any nonzero value read as set.
    // Id 9 is the printed counter and id 10 the owner text.
    const Case cases[] = {
        {"all present",
         [](pktbuilder& b) {
             pkt_add_int(b, 5, 0);
             pkt_add_int(b, 6, 1);
             pkt_add_int(b, 7, 0);
             pkt_add_int(b, 8, 2);
             // The counter is read as signed, so 0xFFFFFFFF comes back as printed -1.
             pkt_add_int(b, 9, 0xFFFFFFFFu);
             pkt_add_string(b, 10, "\xD5\xC5\xC8\xFD");
         },
         {false, true, false, true, -1, "\xD5\xC5\xC8\xFD"}},
        {"none present", {}, {true, true, true, true, 0, ""}},
        {"only the counter",
         [](pktbuilder& b) { pkt_add_int(b, 9, 1234); },
         {true, true, true, true, 1234, ""}},
    };
    // Each case gets its own reply. A missing signal argument reads as set, a missing counter as
    // 0, and a missing owner as empty.
    for (const Case& c : cases) {
        const auto bytes = make_reply(1, 0, 13, {}, c.args);
        const printer_state s = printer_read_state(reinterpret_cast<const packet*>(bytes.data()));
        EXPECT_EQ(s.error, c.want.error) << c.what;
        EXPECT_EQ(s.paper_empty, c.want.paper_empty) << c.what;
        EXPECT_EQ(s.offline, c.want.offline) << c.what;
        EXPECT_EQ(s.busy, c.want.busy) << c.what;
        EXPECT_EQ(s.printed, c.want.printed) << c.what;
        EXPECT_EQ(s.owner, c.want.owner) << c.what;
    }
    // A null packet gives the same all-set signals as a reply without arguments.
    const printer_state none = printer_read_state(nullptr);
    EXPECT_TRUE(none.error && none.paper_empty && none.offline && none.busy);
}
