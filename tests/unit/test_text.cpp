// GBK codec and the ini document.

#include "syswin/gbk.h"
#include "syswin/inifile.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

TEST(Gbk, RoundTripOfChineseText) {
    const std::string utf8 = "设备报告 Vantor-终端服务器";
    const std::string gbk = utf8_to_gbk(utf8);
    EXPECT_EQ(gbk.substr(0, 8), "\xC9\xE8\xB1\xB8\xB1\xA8\xB8\xE6"); // 设备报告
    EXPECT_EQ(gbk_to_utf8(gbk), utf8);
}

TEST(Gbk, InvalidInputIsReplacedNotFatal) {
    // A lead byte followed by a blank, and a lead byte cut off at the end.
    EXPECT_EQ(gbk_to_utf8("a\x81 b\xC9"), "a\xEF\xBF\xBD b\xEF\xBF\xBD");
    // Invalid UTF-8 and a character outside GBK each become one '?'.
    EXPECT_EQ(utf8_to_gbk("x\xFFy"), "x?y");
    EXPECT_EQ(utf8_to_gbk("a\xF0\x9F\x98\x80z"), "a?z");
}

TEST(Gbk, CutNeverSplitsADoubleByteCharacter) {
    const std::string gbk = utf8_to_gbk("ab设备"); // 2 + 2 + 2 bytes
    struct {
        size_t max, expect;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {6, 6}, {100, 6}};
    for (auto c : cases) EXPECT_EQ(gbk_cut_len(gbk, c.max), c.expect) << "max " << c.max;

    char field[4]; // 3 bytes and the terminator: "ab" + half of 设 must not happen
    EXPECT_EQ(gbk_copy(field, sizeof field, gbk), 2u);
    EXPECT_STREQ(field, "ab");
}

TEST(IniFile, ReadsAllLineEndsAndKeepsOrderAndBytes) {
    IniFile ini;
    ini.parse("[B]\r\nz=1\r\na=\xC9\xE8\xB1\xB8\n[A]\rk = v w \r;comment\r\nk=second\nnoequals\n");
    EXPECT_EQ(ini.sections(), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(ini.keys("B"), (std::vector<std::string>{"z", "a"}));
    EXPECT_EQ(ini.read_string("b", "A", ""), "\xC9\xE8\xB1\xB8"); // names match in any case
    EXPECT_EQ(ini.read_string("A", "k", ""), "v w");              // first occurrence wins
    EXPECT_EQ(ini.to_bytes(), "[B]\r\nz=1\r\na=\xC9\xE8\xB1\xB8\r\n\r\n[A]\r\nk=v w\r\n\r\n");
}

TEST(IniFile, IntegersFallBackToTheDefaultWhenMalformed) {
    IniFile ini;
    ini.parse("[s]\na=42\nb=-7\nc=12px\nd=\ne=0x1F\nf=99999999999\ng= 5 \n");
    struct {
        const char* key;
        int expect;
    } cases[] = {{"a", 42}, {"b", -7}, {"c", -1}, {"d", -1},
                 {"e", 31}, {"f", -1}, {"g", 5},  {"missing", -1}};
    for (auto c : cases) EXPECT_EQ(ini.read_int("s", c.key, -1), c.expect) << c.key;
    EXPECT_TRUE(ini.read_bool("s", "b", false));
}

TEST(IniFile, SaveReplacesTheFileAtomically) {
    TempDir dir;
    IniFile ini;
    ini.write_string("s", "k", "v");
    ASSERT_TRUE(ini.save(dir / "x.ini"));
    EXPECT_EQ(read_file(dir / "x.ini"), "[s]\r\nk=v\r\n\r\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    // A directory that does not exist: failure, and nothing half-written.
    EXPECT_FALSE(ini.save(dir / "nodir" / "x.ini"));

    IniFile missing;
    EXPECT_FALSE(missing.load(dir / "absent.ini"));
    EXPECT_TRUE(missing.sections().empty());
}

TEST(IniFile, AnyByteSequenceParses) {
    std::string bytes;
    for (int i = 0; i < 4096; ++i) bytes += static_cast<char>((i * 7919 + i / 13) & 0xFF);
    bytes += "[unclosed\n=novalue\n[]\nk=v";
    IniFile ini;
    ini.parse(bytes);
    IniFile again;
    again.parse(ini.to_bytes());
    EXPECT_EQ(again.to_bytes(), ini.to_bytes());
}

TEST(IniFile, ChineseNamesDifferingInATrailByteLetterStayApart) {
    // 丁 is 0xB6 0xA1 in GBK; these two differ only in a trail byte that reads as 'A' / 'a'.
    const std::string a = "\x81\x41", b = "\x81\x61";
    IniFile ini;
    ini.write_string(a, "k", "1");
    ini.write_string(b, "k", "2");
    ini.write_string("S", "\x81\x41", "x");
    ini.write_string("s", "\x81\x61", "y");
    EXPECT_EQ(ini.sections().size(), 3u); // the two names, and S which s also names
    EXPECT_EQ(ini.read_string(a, "k", ""), "1");
    EXPECT_EQ(ini.read_string(b, "k", ""), "2");
    EXPECT_EQ(ini.keys("S").size(), 2u);
}

TEST(IniFile, ExactSectionsKeepCaseVariantsAndRepeatsApart) {
    const std::string bytes = "[G]\r\nk=1\r\n[g]\r\nk=2\r\n[G]\r\nk=3\r\njunk\r\n=x\r\n";
    IniFile any;
    any.parse(bytes);
    EXPECT_EQ(any.sections(), (std::vector<std::string>{"G"}));
    EXPECT_EQ(any.read_string("g", "k", ""), "1");
    EXPECT_EQ(any.unreadable_lines(), 2u);

    IniFile exact(IniFile::Sections::exact);
    exact.parse(bytes);
    EXPECT_EQ(exact.sections(), (std::vector<std::string>{"G", "g", "G"}));
    EXPECT_EQ(exact.read_string("g", "K", ""), "2"); // keys still match in any case
    std::vector<std::string> values;
    for (const IniFile& one : exact.split())
        values.push_back(one.read_string(one.sections()[0], "k", ""));
    EXPECT_EQ(values, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(exact.to_bytes(), "[G]\r\nk=1\r\n\r\n[g]\r\nk=2\r\n\r\n[G]\r\nk=3\r\n\r\n");

    exact.write_string("g", "new", "v");
    exact.erase_section("G"); // the first of the name
    EXPECT_EQ(exact.sections(), (std::vector<std::string>{"g", "G"}));
    EXPECT_EQ(exact.read_string("g", "new", ""), "v");
    EXPECT_EQ(exact.read_string("G", "k", ""), "3");
}
