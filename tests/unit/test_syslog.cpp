// The syslog receiver's rows, texts and filter.

#include "app/syslog.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace {

constexpr std::uint32_t DEV = 0xC0A8010B; // 192.168.1.11

TEST(SyslogStore, KeepsEveryPayloadWholeAcrossBlocks) {
    SyslogStore s;
    // Enough to fill several blocks; sizes vary up to the largest datagram delivered.
    std::vector<std::string> sent;
    for (int i = 0; i < 3000; ++i) {
        std::string p(static_cast<std::size_t>((i * 37) % 2049), static_cast<char>('a' + i % 26));
        p += std::to_string(i) + "\0\r\n"s;
        sent.push_back(p);
        EXPECT_EQ(s.add(1000 + i, DEV + static_cast<std::uint32_t>(i), p),
                  static_cast<std::size_t>(i));
    }
    ASSERT_EQ(s.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(s.payload(i), sent[i]) << i;
        ASSERT_EQ(s.ip(i), DEV + i);
        ASSERT_EQ(s.time(i), static_cast<std::time_t>(1000 + i));
        ASSERT_EQ(s.number(i), i + 1);
    }
    // A payload larger than a block is kept too.
    const std::string big(3 << 20, 'x');
    s.add(1, DEV, big);
    EXPECT_EQ(s.payload(s.size() - 1), big);
    EXPECT_EQ(s.payload(0), sent[0]);
}

TEST(SyslogStore, ClearKeepsTheRunningNumber) {
    SyslogStore s;
    s.add(1, DEV, "one");
    s.add(2, DEV, "two");
    s.clear();
    EXPECT_EQ(s.size(), 0u);
    s.add(3, DEV, "three");
    EXPECT_EQ(s.number(0), 3u);
    EXPECT_EQ(s.payload(0), "three");
}

TEST(SyslogText, DisplayDecodesGbkAndShowsControlCharacters) {
    struct Case {
        std::string payload, shown;
    } cases[] = {
        {"<13>Dec 12 10:00:00 vt-1 login ok", "<13>Dec 12 10:00:00 vt-1 login ok"},
        {"<14>\xc9\xe8\xb1\xb8 \xc6\xf4\xb6\xaf", "<14>设备 启动"},
        {"a\0b\r\n"s, "a␀b␍␊"},
        {"\x1b[31mred\x1b[0m\x7f\t", "␛[31mred␛[0m␡␉"},
        {"bad \xff end", "bad \xEF\xBF\xBD end"},
    };
    for (const Case& c : cases) EXPECT_EQ(syslog_display_text(c.payload), c.shown) << c.payload;
}

TEST(SyslogText, FileLineKeepsBytesAndStaysOneLine) {
    EXPECT_EQ(syslog_file_line("12/12/26 10:00:01", DEV, "<13>Dec 12 10:00:00 vt-1 login ok"),
              "12/12/26 10:00:01 192.168.1.11 <13>Dec 12 10:00:00 vt-1 login ok\n");
    // GBK, invalid bytes and tabs as received; control characters as octal escapes.
    EXPECT_EQ(syslog_file_line("T", 0x7F000001, "\xc9\xe8\xb1\xb8\xff\tx\r\n\0\x1b[2J\x7f"s),
              "T 127.0.0.1 \xc9\xe8\xb1\xb8\xff\tx#015#012#000#033[2J#177\n");
    EXPECT_EQ(syslog_file_line("T", DEV, ""), "T 192.168.1.11 \n");
    // A "#" of the message is escaped too, so a text that looks like an escape stays apart
    // from the byte it would stand for.
    EXPECT_EQ(syslog_file_line("T", DEV, "#012\n#"), "T 192.168.1.11 #043012#012#043\n");
    EXPECT_NE(syslog_file_text("#012"), syslog_file_text("\n"));
}

TEST(SyslogText, TimeIsTheLocaleDateAndTime) {
    const std::string t = syslog_time_text(0);
    EXPECT_FALSE(t.empty());
    EXPECT_EQ(t.find('\n'), std::string::npos);
    EXPECT_NE(syslog_time_text(0), syslog_time_text(3600 * 24 + 1));
}

TEST(SyslogFilter, MatchesAddressOrMessageIgnoringCase) {
    const std::string gbk_dev = "<14>\xc9\xe8\xb1\xb8 Link DOWN"; // "设备 Link DOWN"
    struct Case {
        const char* filter;
        std::uint32_t ip;
        std::string payload;
        bool match;
    } cases[] = {
        {"", DEV, "x", true},
        {"192.168.1.1", DEV, "x", true},
        {"168.1.12", DEV, "x", false},
        {"link down", DEV, gbk_dev, true},
        {"LINK", DEV, gbk_dev, true},
        {"设备", DEV, gbk_dev, true},
        {"设备 l", DEV, gbk_dev, true},
        {"备份", DEV, gbk_dev, false},
        {"up", DEV, gbk_dev, false},
        // 0x81 0x41 is one double-byte character: its trail byte is no letter 'A'.
        {"a", DEV, "\x81\x41", false},
        {"A", DEV, "\x81\x41", false},
        {"A", DEV,
         "\x81\x41"
         "A",
         true},
        // ...and a character whose trail byte looks like a capital still finds itself.
        {"x丄Y", DEV, "<1>X\x81\x41y", true},
        {"x乑", DEV, "<1>X\x81\x7a", false},
        // A text GBK cannot hold finds no message, the address still counts.
        {"😀", DEV, "\xf0\x9f\x98\x80", false},
        {"B", DEV, "a\0b"s, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SyslogFilter(c.filter).matches(c.ip, c.payload), c.match)
            << c.filter << " / " << c.payload;
    }
}

} // namespace

TEST(SyslogText, PriorityDecodedAsFacilityAndSeverity) {
    const struct {
        const char* payload;
        const char* level;
        int severity;
    } cases[] = {
        {"<134>Oct 11 22:14:15 vantor: login", "local0.info", 6},
        {"<0>panic", "kern.emerg", 0},
        {"<11>x", "user.err", 3},
        {"<191>last", "local7.debug", 7},
        {"<12>", "user.warning", 4},
        // No priority: nothing decoded, the message stays as it came.
        {"<192>too high", "", -1},
        {"<013>leading zero", "", -1},
        {"<1345>four digits", "", -1},
        {"<>empty", "", -1},
        {"<13 no end", "", -1},
        {"plain text", "", -1},
        {"", "", -1},
    };
    for (const auto& c : cases) {
        const SyslogPriority p = syslog_priority(c.payload);
        EXPECT_EQ(syslog_priority_text(p), c.level) << c.payload;
        EXPECT_EQ(p.severity, c.severity) << c.payload;
    }
}
