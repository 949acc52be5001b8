// The configuration converter: field conversions, the document rules, the written layout and
// the repeated entries, through real files where the layout matters.

#include "pconf/converter.h"
#include "syswin/gbk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// ---- helpers ----

// Test texts are written in UTF-8 with \r\n where the file has CR LF, then encoded as a
// device would store them.
std::string gbk(std::string_view utf8) {
    // The result is compared byte for byte with what the converter reads and writes, so every
    // non-ASCII key in the expectations must pass through here.
    return utf8_to_gbk(utf8);
}

class TempDir {
  public:
    // The directory is named only by the process id, so every TempDir of one run shares it; the
    // destructor removes the whole tree, files of the other helpers included.
    TempDir() {
        path_ = fs::temp_directory_path() / ("pconf_test_" + std::to_string(getpid()));
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    fs::path path_;
};

void write_file(const std::string& path, std::string_view bytes) {
    // Binary mode keeps CR LF and any NUL bytes exactly as given; the temporary stream is flushed
    // and closed when the statement ends.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Reads `bytes` from a real file into a fresh record.
std::unique_ptr<ConfigRecord> read_cfg(const TempDir& dir, std::string_view bytes) {
    // Each call overwrites the same in.cfg. make_unique value-initializes the record, so unread
    // fields stay zero, which the layout test compares byte for byte.
    std::string path = dir.file("in.cfg");
    write_file(path, bytes);
    auto rec = std::make_unique<ConfigRecord>();
    // ini2struct returns 0 on success; the failure tests below show -1.
    EXPECT_EQ(ini2struct(*rec, path), 0);
    return rec;
}

// Writes `rec` to a real file and returns its bytes.
std::string write_cfg(const TempDir& dir, const ConfigRecord& rec) {
    // The output always goes to out.cfg, a different file from read_cfg's input, so the written
    // bytes can be fed back through read_cfg.
    std::string path = dir.file("out.cfg");
    EXPECT_EQ(struct2ini(path, rec), 0);
    return read_file(path);
}

// The lines of one section of written bytes ("key=value"), empty when the section is absent.
std::vector<std::string> section_lines(const std::string& bytes, std::string_view section) {
    std::vector<std::string> lines;
    // Only the first header spelled exactly like this counts; a missing header gives an empty
    // vector.
    std::string header = "[" + std::string(section) + "]\r\n";
    std::size_t pos = bytes.find(header);
    if (pos == std::string::npos) return lines;
    pos += header.size();
    while (pos < bytes.size()) {
        std::size_t end = bytes.find("\r\n", pos);
        // An empty line ends the section, which relies on the writer closing every section with a
        // blank CR LF line. For example "[Hosts]\r\n总数=0\r\n\r\n" yields the single line "总数=0".
        if (end == std::string::npos || end == pos) break;
        lines.push_back(bytes.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// Most tests start from this text because a file without [Hardware] is rejected, and four async
// ports make the [Application] section hold com1 to com4.
const std::string kHardware4 = "[Hardware]\r\n异步串口=4\r\n";

// ---- single fields through a table of their own ----

struct Probe {
    // The probe holds one field of each converter type. str holds four characters plus a
    // terminator, and keys is five bytes, all usable by the escaped text type.
    std::uint32_t u32;
    std::uint16_t u16;
    std::int32_t i32;
    char ch;
    std::uint8_t flag;
    std::uint32_t ip;
    std::uint8_t choice;
    char str[4 + 1];
    char keys[5];
    std::int32_t arr4[3];
    std::uint16_t arr2[3];
    std::uint8_t arr1[3];
};

// The nullptr ends the word list; an enum value is an index into it.
const char* const kWords[] = {"off", "On", nullptr};

const FieldDesc* probe_table() {
    // The size column means different things by type. For FT_STR it is the text width without the
    // terminator, and for FT_ESTR it is the whole storage. For FT_ARRAY it packs the element count
    // above bit 16 and the element size below, so 3 << 16 | 4 is 0x30004, three elements of four
    // bytes. The empty entry ends the table.
    static const FieldDesc t[] = {
        {"u32", FT_U32, offsetof(Probe, u32), 0, nullptr},
        {"u16", FT_U16, offsetof(Probe, u16), 0, nullptr},
        {"i32", FT_I32, offsetof(Probe, i32), 0, nullptr},
        {"ch", FT_CHAR, offsetof(Probe, ch), 0, nullptr},
        {"flag", FT_BOOL, offsetof(Probe, flag), 0, nullptr},
        {"ip", FT_IP, offsetof(Probe, ip), 0, nullptr},
        {"choice", FT_ENUM, offsetof(Probe, choice), 0, kWords},
        {"str", FT_STR, offsetof(Probe, str), 4, nullptr},
        {"keys", FT_ESTR, offsetof(Probe, keys), sizeof(Probe::keys), nullptr},
        {"arr4", FT_ARRAY, offsetof(Probe, arr4), 3 << 16 | 4, nullptr},
        {"arr2", FT_ARRAY, offsetof(Probe, arr2), 3 << 16 | 2, nullptr},
        {"arr1", FT_ARRAY, offsetof(Probe, arr1), 3 << 16 | 1, nullptr},
        {}};
    return t;
}

// Reads one "key=value" of the probe section into a zeroed probe.
Probe read_probe(const std::string& key, const std::string& value, int* found = nullptr) {
    ConfDoc doc;
    // The key is used exactly as given, with no index suffix, because the index passed below is
    // -1.
    doc.parse("[P]\r\n" + key + "=" + value + "\r\n");
    // The scope makes doc the document that text2struct and struct2text work on, for as long as
    // the scope object lives.
    CfgDocScope scope(doc);
    Probe p{};
    int n = text2struct(probe_table(), "P", &p, -1);
    // The return value counts the keys that held a non-empty value.
    if (found) *found = n;
    return p;
}

std::string written(const Probe& p, const std::string& key) {
    ConfDoc doc;
    CfgDocScope scope(doc);
    struct2text(probe_table(), "P", &p, -1);
    const std::string* v = doc.value("P", key);
    // "<absent>" keeps a missing key apart from a key written with an empty value.
    return v ? *v : "<absent>";
}

TEST(ConverterFields, NumbersWrapAndStopAtTheFirstNonDigit) {
    // The parse keeps the low bits of the number and stops at the first non-digit. "4294967296"
    // wraps to 0, "65537" stored in 16 bits is 1, "+12abc" is 12, "007" is decimal 7, and a lone
    // "-" or letters give 0.
    struct Case {
        const char* text;
        std::uint32_t u32;
        std::uint16_t u16;
    } cases[] = {
        {"4294967295", 4294967295u, 65535},
        {"-1", 4294967295u, 65535},
        {"4294967296", 0, 0},
        {"65537", 65537, 1},
        {"+12abc", 12, 12},
        {"-", 0, 0},
        {"abc", 0, 0},
        {"007", 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_probe("u32", c.text).u32, c.u32);
        EXPECT_EQ(read_probe("u16", c.text).u16, c.u16);
        // The signed field holds the same 32 bits as the unsigned one, so "4294967295" and "-1"
        // both read as -1.
        EXPECT_EQ(read_probe("i32", c.text).i32, static_cast<std::int32_t>(c.u32));
    }
}

TEST(ConverterFields, WrittenForms) {
    // Each value below checks one written rule. A signed -1 is written in its unsigned form, a
    // char of 0 and an address of 0 are written empty, and any nonzero flag (here 2) writes the
    // true word. The address is stored in host order: 0xC0A80101 prints as 192.168.1.1.
    Probe p{};
    p.u32 = 4000000000u;
    p.u16 = 65535;
    p.i32 = -1;
    p.flag = 2;
    p.ip = 0xC0A80101;
    p.choice = 1;
    // Five bytes are copied, so the terminator lands in the last byte of str.
    std::memcpy(p.str, "abcd", 5);
    p.arr4[0] = -5;
    p.arr4[1] = 7;
    p.arr2[2] = 65535;
    p.arr1[0] = 255;
    EXPECT_EQ(written(p, "u32"), "4000000000");
    EXPECT_EQ(written(p, "u16"), "65535");
    EXPECT_EQ(written(p, "i32"), "4294967295");
    EXPECT_EQ(written(p, "ch"), "");
    EXPECT_EQ(written(p, "flag"), "\xCA\xC7"); // "是"
    EXPECT_EQ(written(p, "ip"), "192.168.1.1");
    EXPECT_EQ(written(p, "choice"), "On");
    EXPECT_EQ(written(p, "str"), "abcd");
    EXPECT_EQ(written(p, "keys"), "");
    EXPECT_EQ(written(p, "arr4"), "-5,7,0");
    EXPECT_EQ(written(p, "arr2"), "0,0,65535");
    EXPECT_EQ(written(p, "arr1"), "255,0,0");
    p = Probe{};
    p.ch = 'Z';
    EXPECT_EQ(written(p, "ch"), "Z");
    EXPECT_EQ(written(p, "flag"), "\xB7\xF1"); // "否"
    EXPECT_EQ(written(p, "ip"), "");
}

TEST(ConverterFields, AddressesFollowInetAddrAndRejectAllOnes) {
    struct Case {
        const char* text;
        std::uint32_t ip;
    } cases[] = {
        {"10.0.0.1", 0x0A000001},      {"255.255.255.255", 0}, {"1.2.3", 0x01020003},
        {"0x7f.1", 0x7F000001},        {"300.1.1.1", 0},       {"host.example", 0},
        {"192.168.1.254", 0xC0A801FE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_probe("ip", c.text).ip, c.ip);
    }
}

TEST(ConverterFields, WordsBooleansAndCharacters) {
    // Enum words match case-sensitively, and an unknown word falls back to index 0. A flag is set
    // only by the exact true word, so "1" stays 0. A char field takes the first byte of its value.
    EXPECT_EQ(read_probe("choice", "On").choice, 1);
    EXPECT_EQ(read_probe("choice", "on").choice, 0); // exact bytes only
    EXPECT_EQ(read_probe("choice", "maybe").choice, 0);
    EXPECT_EQ(read_probe("flag", "\xCA\xC7").flag, 1);
    EXPECT_EQ(read_probe("flag", "1").flag, 0);
    EXPECT_EQ(read_probe("ch", "xyz").ch, 'x');
}

TEST(ConverterFields, FixedTextIsCutToItsWidthAndStaysTerminated) {
    // "abcdefgh" is cut to the width of 4, and the fifth byte stays a terminator.
    Probe p = read_probe("str", "abcdefgh");
    EXPECT_EQ(std::string(p.str, sizeof p.str), std::string("abcd\0", 5));
    // A field filled to its storage without a terminator writes only its width.
    std::memset(p.str, 'q', sizeof p.str);
    EXPECT_EQ(written(p, "str"), "qqqq");
    // Text fields are never escaped.
    EXPECT_EQ(read_probe("str", "a\\tb").str, std::string("a\\tb"));
}

TEST(ConverterFields, ArraysReadTheElementsPresent) {
    // Elements are split at commas, and those beyond the count are dropped. An empty element gives
    // 0, a space before a number is skipped, and a non-number gives 0. Each value keeps only its
    // element's width: "4294967295" in four bytes is -1.
    struct Case {
        const char* text;
        std::int32_t a0, a1, a2;
    } cases[] = {
        {"3,7", 3, 7, 0},    {"1,2,3,4,5", 1, 2, 3}, {"1,,3", 1, 0, 3},
        {"-2, 9", -2, 9, 0}, {"x", 0, 0, 0},         {"4294967295", -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Probe p = read_probe("arr4", c.text);
        EXPECT_EQ(p.arr4[0], c.a0);
        EXPECT_EQ(p.arr4[1], c.a1);
        EXPECT_EQ(p.arr4[2], c.a2);
    }
    // In one byte, 256 wraps to 0, 257 to 1 and -1 to 255. In two bytes, 65537 becomes 1.
    Probe p = read_probe("arr1", "256,257,-1");
    EXPECT_EQ(p.arr1[0], 0);
    EXPECT_EQ(p.arr1[1], 1);
    EXPECT_EQ(p.arr1[2], 255);
    EXPECT_EQ(read_probe("arr2", "65536,65537").arr2[1], 1);
}

TEST(ConverterFields, FoundCountsOnlyNonEmptyValues) {
    // An empty value is not counted, but "0" is. Keys are compared byte for byte, so "U32" does
    // not find the u32 field.
    int found = -1;
    read_probe("u32", "", &found);
    EXPECT_EQ(found, 0);
    read_probe("u32", "0", &found);
    EXPECT_EQ(found, 1);
    read_probe("U32", "5", &found); // another spelling is another key
    EXPECT_EQ(found, 0);
}

TEST(ConverterFields, EnumBeyondItsWordsWritesTheFirstWord) {
    Probe p{};
    // kWords holds two words, so index 200 is out of range and the writer falls back to the first
    // word.
    p.choice = 200;
    EXPECT_EQ(written(p, "choice"), "off");
}

TEST(ConverterFieldsDeathTest, UnknownTypeCodeIsAProgrammingError) {
    // Type code 10 belongs to no known type, so both directions stop the process. The message
    // names the function and the converter source file, and the death test runs in a child
    // process.
    static const FieldDesc bad[] = {{"x", 10, 0, 0, nullptr}, {}};
    Probe p{};
    EXPECT_DEATH(
        {
            ConfDoc doc;
            CfgDocScope scope(doc);
            struct2text(bad, "P", &p, -1);
        },
        "struct2text\\(\\).*pconf/converter");
    EXPECT_DEATH(
        {
            ConfDoc doc;
            CfgDocScope scope(doc);
            text2struct(bad, "P", &p, -1);
        },
        "text2struct.*pconf/converter");
}

// ---- escaping ----

TEST(ConverterEscapes, UnescapeTable) {
    // \x takes at most two hex digits ("\x1D2" becomes 0x1d then '2'). An octal escape takes up to
    // three digits, so "\0101" is \010 then '1', and "\777" keeps only its low byte, 0xff. An
    // unescaped double quote ends the value. An unknown escape keeps its letter, and a trailing
    // backslash is dropped.
    struct Case {
        std::string text, bytes;
    } cases[] = {
        {"\\x1d", "\x1d"},
        {"\\x1D2", "\x1d"
                   "2"},
        {"\\x7", "\x07"},
        {"\\101", "A"},
        {"\\0101", std::string("\x08") + "1"},
        {"\\777", "\xff"},
        {"a\\tb", "a\tb"},
        {"\\a\\b\\f\\n\\r\\v", "\a\b\f\n\r\v"},
        {"\\\"\\'\\?\\\\", "\"'?\\"},
        {"ab\"cd", "ab"},
        {"\"", ""},
        {"\\q", "q"},
        {"\\xg", "xg"}, // no hex digit: the letter stays
        {"abc\\", "abc"},
        {"\xB6\xCF", "\xB6\xCF"}, // GBK bytes pass
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cfg_unescape(c.text), c.bytes);
    }
}

TEST(ConverterEscapes, EscapeKeepsPrintableBytesAndStopsAt127Characters) {
    // Control bytes, 0x7f and bytes above 0x7f become lowercase \xNN. A backslash or double quote
    // is copied unchanged, so escaping does not undo cfg_unescape.
    EXPECT_EQ(cfg_escape("\x07"), "\\x07");
    EXPECT_EQ(cfg_escape("a\\t\"b"), "a\\t\"b");
    EXPECT_EQ(cfg_escape("\x7f\x80\xff "), "\\x7f\\x80\\xff ");
    // 31 escapes make 124 characters; a 32nd would make 128.
    EXPECT_EQ(cfg_escape(std::string(40, '\x01')).size(), 124u);
    // 126 plain characters leave room for one more plain one, not for an escape.
    EXPECT_EQ(cfg_escape(std::string(126, 'a') + "\x01").size(), 126u);
    EXPECT_EQ(cfg_escape(std::string(200, 'a')).size(), 127u);
}

TEST(ConverterEscapes, DecodedValueLongerThanItsFieldIsCut) {
    // The six decoded bytes are cut to four, so the terminator still fits in the five-byte field.
    Probe p = read_probe("keys", "\\x01\\x02\\x03\\x04\\x05\\x06");
    EXPECT_EQ(std::string(p.keys, sizeof p.keys), std::string("\x01\x02\x03\x04\0", 5));
    // A decoded NUL ends the value.
    p = read_probe("keys", "a\\0b");
    EXPECT_EQ(std::string(p.keys, sizeof p.keys), std::string("a\0\0\0\0", 5));
}

// ---- the document ----

TEST(ConverterDocument, ReadingRules) {
    using namespace std::string_literals;
    // Reading this text shows the document rules. A key before any header is ignored, and ';'
    // lines are comments. The header is found despite the control byte, spaces and NUL around it,
    // and keys and values are trimmed. CR alone also ends a line, and the first of two equal keys
    // wins. A line without '=' gives nothing, and the value is split at the first '='. A
    // differently cased header is another section, and a repeated [Hardware] is ignored, so stypes
    // stays empty.
    std::string bytes = "junk=1\n"
                        ";[Hosts]\n"
                        "\x01 [Hardware] \x00\r\n"
                        "EditBy = first \t\r"
                        "EditBy=second\n"
                        "; 型号=commented\r\n"
                        "型号\n"
                        "  软件版本=1=2  \n"
                        "[hardware]\n"
                        "stypes=lower\n"
                        "[Hardware]\n"
                        "stypes=again\n"
                        "[Hardware\n"
                        "softflag=7\n"s;
    TempDir dir;
    auto rec = read_cfg(dir, gbk(bytes));
    EXPECT_STREQ(rec->hardware.edit_by, "first");
    EXPECT_STREQ(rec->hardware.model, "");
    EXPECT_STREQ(rec->hardware.version, "1=2");
    EXPECT_STREQ(rec->hardware.stypes, "");
    // "[Hardware" is no header, so its key line still belongs to the repeated, ignored
    // [Hardware].
    EXPECT_EQ(rec->hardware.softflag, 0);
}

TEST(ConverterDocument, MissingFileOrHardwareLeavesTheRecordUntouched) {
    // The record is filled with 0xAB so that any byte written by a failed read would show. Each
    // case returns -1: no file, a file whose only hardware header is lower case, and the directory
    // itself (file("") names the temp directory).
    TempDir dir;
    ConfigRecord rec;
    std::memset(&rec, 0xAB, sizeof rec);
    EXPECT_EQ(ini2struct(rec, dir.file("absent.cfg")), -1);
    write_file(dir.file("nohw.cfg"), "[hardware]\r\n[network]\r\nRIP=x\r\n");
    EXPECT_EQ(ini2struct(rec, dir.file("nohw.cfg")), -1);
    EXPECT_EQ(ini2struct(rec, dir.file("")), -1); // a directory
    const auto* bytes = reinterpret_cast<const unsigned char*>(&rec);
    for (std::size_t i = 0; i < sizeof rec; ++i) ASSERT_EQ(bytes[i], 0xAB) << "byte " << i;
}

TEST(ConverterDocument, WriteFailureIsReported) {
    ConfigRecord rec{};
    // The parent directory does not exist, so the file cannot be created and struct2ini returns
    // nonzero.
    EXPECT_NE(struct2ini("/nonexistent-dir/x.cfg", rec), 0);
}

// The whole layout of a record that holds nothing beyond its hardware description.
TEST(ConverterLayout, HardwareOnlyFileReadsAsZeroAndWritesEveryKey) {
    // Only the model and the parallel port count are set. The memcmp shows that reading leaves
    // every other field of a fresh record at zero.
    TempDir dir;
    auto rec = read_cfg(dir, gbk("[Hardware]\r\n型号=VT-1\r\n并口=1\r\n"));
    ConfigRecord expected{};
    std::strcpy(expected.hardware.model, "VT-1");
    expected.hardware.parallel_ports = 1;
    EXPECT_EQ(std::memcmp(rec.get(), &expected, sizeof expected), 0);

    // Every scalar key is written even when zero, and each section ends with a blank line. False
    // flags and zero addresses have their own written forms. With zero async ports there is no
    // [Application] section. [Hosts] and [Profiles] write only their counts, and [network] and
    // [Tagent] write no entries.
    EXPECT_EQ(write_cfg(dir, *rec), gbk("[Hardware]\r\n"
                                        "EditBy=\r\n"
                                        "型号=VT-1\r\n"
                                        "软件版本=\r\n"
                                        "stypes=\r\n"
                                        "softflag=0\r\n"
                                        "以太网口=0\r\n"
                                        "异步串口=0\r\n"
                                        "同步串口=0\r\n"
                                        "并口=1\r\n"
                                        "usb口=0\r\n"
                                        "\r\n"
                                        "[network]\r\n"
                                        "RIP=否\r\n"
                                        "域名服务器=\r\n"
                                        "超时(秒)=0\r\n"
                                        "连接数=0\r\n"
                                        "\r\n"
                                        "[Hosts]\r\n"
                                        "总数=0\r\n"
                                        "\r\n"
                                        "[Profiles]\r\n"
                                        "总数=0\r\n"
                                        "\r\n"
                                        "[Management]\r\n"
                                        "名称=\r\n"
                                        "位置=\r\n"
                                        "管理主机=\r\n"
                                        "root口令=\r\n"
                                        "user口令=\r\n"
                                        "日志服务器=\r\n"
                                        "端口号=0\r\n"
                                        "\r\n"
                                        "[Printer]\r\n"
                                        "启用RAW=否\r\n"
                                        "服务端口=0\r\n"
                                        "启用LPR=否\r\n"
                                        "队列名称=\r\n"
                                        "查询模式=否\r\n"
                                        "追加换页=否\r\n"
                                        "\r\n"
                                        "[Advanced]\r\n"
                                        "固定本地端口号=0\r\n"
                                        "verbose=否\r\n"
                                        "等待串口数据=0\r\n"
                                        "\r\n"
                                        "[Dhcpd]\r\n"
                                        "网卡=\r\n"
                                        "启用=否\r\n"
                                        "检测=否\r\n"
                                        "网络掩码=\r\n"
                                        "网关=\r\n"
                                        "域名服务=\r\n"
                                        "租期=0\r\n"
                                        "起始IP=\r\n"
                                        "结束IP=\r\n"
                                        "\r\n"
                                        "[Tagent]\r\n"
                                        "启用=否\r\n"
                                        "服务端口=0\r\n"
                                        "\r\n"
                                        "[Usbserv]\r\n"
                                        "启用=否\r\n"
                                        "匿名访问=关闭\r\n"
                                        "\r\n"));
}

// Values that change on the way through a file, and values that must not.
TEST(ConverterLayout, EdgeCasesThroughFiles) {
    // Each case reads kHardware4 plus its text, checks the record through a captureless lambda,
    // writes the record back, and looks for one exact line in one section. The 方案 field reads both
    // "-1" and "4294967295" as -1 and writes 4294967295. Only [Hosts] spelled exactly counts, so
    // HKEY0 and the count under [HOSTS] are ignored. Escapes are decoded on reading and re-escaped
    // on writing: \101\7 is stored as "A\x07" and written as "A\x07" in text form.
    struct Case {
        const char* name;
        std::string in;      // after [Hardware] with 4 ports
        std::string section; // where to look in the written file
        std::string line;    // expected written line ("" = the section is absent)
        bool (*check)(const ConfigRecord&);
    } cases[] = {
        {"empty address", "[network]\r\n域名服务器=\r\n", "network",
         "域名服务器=", [](const ConfigRecord& r) { return r.network.dns == 0; }},
        {"all-ones address", "[network]\r\n域名服务器=255.255.255.255\r\n", "network",
         "域名服务器=", [](const ConfigRecord& r) { return r.network.dns == 0; }},
        {"-1 as unsigned", "[Tagent]\r\n启用=是\r\nIP地址0=1.1.1.1\r\n方案0=-1\r\n", "Tagent",
         "方案0=4294967295",
         [](const ConfigRecord& r) { return r.tagent.entries[0].profile == -1; }},
        {"4294967295 as -1", "[Tagent]\r\nIP地址0=1.1.1.1\r\n方案0=4294967295\r\n", "Tagent",
         "方案0=4294967295",
         [](const ConfigRecord& r) { return r.tagent.entries[0].profile == -1; }},
        {"trailing blank dropped", "[Hosts]\r\n总数=1\r\n名称0=host  \r\n", "Hosts", "名称0=host",
         [](const ConfigRecord& r) { return std::strcmp(r.hosts.hosts[0].name, "host") == 0; }},
        {"letter case differs", "[HOSTS]\r\n总数=1\r\n[Hosts]\r\n总数=0\r\nHKEY0=5\r\n", "Hosts",
         "总数=0", [](const ConfigRecord& r) { return r.hosts.count == 0; }},
        {"escape \\x1d", "[Profiles]\r\n总数=1\r\n使用模式0=Terminal\r\n主机轮换键0=\\x1d\r\n",
         "Profiles", "主机轮换键0=\\x1d",
         [](const ConfigRecord& r) {
             return std::strcmp(r.profiles.profiles[0].m.terminal.next_key, "\x1d") == 0;
         }},
        {"escape \\101", "[Profiles]\r\n总数=1\r\n使用模式0=Terminal\r\n断线键0=\\101\\7\r\n",
         "Profiles", "断线键0=A\\x07",
         [](const ConfigRecord& r) {
             return std::strcmp(r.profiles.profiles[0].m.terminal.cut_key, "A\x07") == 0;
         }},
        {"quote cuts", "[Profiles]\r\n总数=1\r\n使用模式0=Terminal\r\n断线键0=ab\"cd\r\n",
         "Profiles", "断线键0=ab",
         [](const ConfigRecord& r) {
             return std::strcmp(r.profiles.profiles[0].m.terminal.cut_key, "ab") == 0;
         }},
        {"backslash escape interpreted",
         "[Profiles]\r\n总数=1\r\n使用模式0=Terminal\r\n断线键0=a\\tb\r\n", "Profiles",
         "断线键0=a\\x09b",
         [](const ConfigRecord& r) {
             return std::strcmp(r.profiles.profiles[0].m.terminal.cut_key, "a\tb") == 0;
         }},
        {"no [Application]", "", "Application", "com1=0",
         [](const ConfigRecord& r) {
             // With four ports and no [Application] section, com1 to com4 all read and write as 0.
             return r.application.com[0] == 0 && r.application.com[3] == 0;
         }},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rec = read_cfg(dir, gbk(kHardware4 + c.in));
        EXPECT_TRUE(c.check(*rec));
        std::vector<std::string> lines = section_lines(write_cfg(dir, *rec), c.section);
        EXPECT_NE(std::find(lines.begin(), lines.end(), gbk(c.line)), lines.end());
    }
}

TEST(ConverterLayout, EscapedStoredBytesRoundTrip) {
    // Four stored bytes a, backslash, t, b are written as they are and read back as a, tab, b.
    TempDir dir;
    auto rec = read_cfg(dir, gbk(kHardware4 + "[Profiles]\r\n总数=1\r\n使用模式0=Terminal\r\n"));
    // The backslash is stored as a plain byte, and cfg_escape leaves it unescaped, so the next
    // read decodes it as a tab.
    std::strcpy(rec->profiles.profiles[0].m.terminal.cut_key, "a\\tb");
    std::string bytes = write_cfg(dir, *rec);
    EXPECT_NE(bytes.find(gbk("断线键0=a\\tb\r\n")), std::string::npos);
    auto back = read_cfg(dir, bytes);
    EXPECT_STREQ(back->profiles.profiles[0].m.terminal.cut_key, "a\tb");
}

TEST(ConverterLayout, NoAsyncPortsMeansNoApplicationSection) {
    TempDir dir;
    // With zero ports the [Application] keys are neither read nor written, so [Profiles] is
    // followed directly by [Management].
    auto rec = read_cfg(dir, gbk("[Hardware]\r\n异步串口=0\r\n[Application]\r\ncom1=5\r\n"));
    EXPECT_EQ(rec->application.com[0], 0);
    std::string bytes = write_cfg(dir, *rec);
    EXPECT_EQ(bytes.find("[Application]"), std::string::npos);
    EXPECT_NE(bytes.find(gbk("[Profiles]\r\n总数=0\r\n\r\n[Management]\r\n")), std::string::npos);
}

TEST(ConverterLayout, PortCountSizesApplicationAndPersistsToTheNextWrite) {
    TempDir dir;
    // The port count N is module state set by the last successful read, and it is shared across
    // tests. Keys beyond com4, such as com5 and com16, are ignored.
    auto rec = read_cfg(dir, gbk(kHardware4 + "[Application]\r\ncom1=3\r\ncom4=4\r\ncom5=5\r\n"
                                              "com16=6\r\n"));
    EXPECT_EQ(cfg_port_count(), 4);
    EXPECT_EQ(rec->application.com[3], 4);
    EXPECT_EQ(rec->application.com[4], 0);
    EXPECT_EQ(section_lines(write_cfg(dir, *rec), "Application"),
              (std::vector<std::string>{"com1=3", "com2=0", "com3=0", "com4=4"}));

    // A record stating other ports is still written with the N of the last read.
    rec->hardware.async_ports = 1;
    EXPECT_EQ(section_lines(write_cfg(dir, *rec), "Application").size(), 4u);
    // A failed read keeps N.
    ConfigRecord other{};
    EXPECT_EQ(ini2struct(other, dir.file("absent.cfg")), -1);
    EXPECT_EQ(cfg_port_count(), 4);
}

// ---- repeated entries ----

TEST(ConverterEntries, ProfilesWriteOnlyTheirModesKeys) {
    // Every profile writes these keys with its index appended, in this order, followed by its own
    // mode's keys. Console has none.
    const char* common[] = {"pkey",
                            "名称",
                            "使用模式",
                            "波特率",
                            "数据位",
                            "停止位",
                            "校验位",
                            "流  控",
                            "任意字符解除XOFF",
                            "丢弃错误数据",
                            "等待数据",
                            "硬件缓冲大小",
                            "DSR有效时才接收数据"};
    struct Case {
        const char* mode;
        std::vector<const char*> keys;
    } cases[] = {
        {"Console", {}},
        {"Terminal",
         {"hosts", "断线键", "自动返回菜单", "主机切换键", "屏幕切换", "主机轮换键", "行", "列",
          "终端关机时程序退出", "固定本地端口"}},
        {"Rtelnet", {"基准端口", "允许抢占", "通讯密码"}},
        {"Raw", {"基准端口", "允许抢占", "通讯密码"}},
        {"UDPSVR", {"附加控制头", "识别码", "基准端口"}},
        {"UDPCLT", {"附加控制头", "识别码", "地址", "端口"}},
    };
    // Every mode key of every mode in the input: only the profile's own mode may survive.
    std::string all_modes = "hosts0=1,2\r\n断线键0=x\r\n允许抢占0=是\r\n通讯密码0=pw\r\n"
                            "基准端口0=9\r\n附加控制头0=是\r\n地址0=1.2.3.4\r\n端口0=7\r\n";
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The input holds keys for every mode, yet only the profile's own mode keys are written. A
        // mode key missing from the input, such as 识别码, is still written.
        auto rec = read_cfg(dir, gbk(kHardware4 + "[Profiles]\r\n总数=1\r\n使用模式0=" + c.mode +
                                     "\r\n" + all_modes));
        std::vector<std::string> keys;
        for (const std::string& line : section_lines(write_cfg(dir, *rec), "Profiles")) {
            keys.push_back(line.substr(0, line.find('=')));
        }
        std::vector<std::string> expected{gbk("总数")};
        for (const char* k : common) expected.push_back(gbk(std::string(k) + "0"));
        for (const char* k : c.keys) expected.push_back(gbk(std::string(k) + "0"));
        EXPECT_EQ(keys, expected);
    }
}

TEST(ConverterEntries, InterfacesByTypeAndDialMode) {
    TempDir dir;
    // The dial mode decides which group of keys is read. Index 1's unknown type word reads as type
    // 0, whose key group includes "IP 地 址". Index 2 has an empty name, so only its common keys are
    // read.
    auto rec = read_cfg(dir, gbk(kHardware4 + "[network]\r\n"
                                              "名称0=a\r\n类型0=异步串口\r\n拨号类型0=拨入\r\n"
                                              "本地IP0=1.1.1.1\r\nIP0=2.2.2.2\r\n"
                                              "名称1=b\r\n类型1=bogus\r\nIP 地 址1=3.3.3.3\r\n"
                                              "名称2=\r\n类型2=同步串口\r\n速度2=9\r\n"
                                              "名称3=d\r\n类型3=以太网\r\n"));
    const CfgNetwork& n = rec->network;
    EXPECT_EQ(n.ifaces[0].dial, DIAL_IN);
    EXPECT_EQ(n.ifaces[0].in.local_ip, 0x01010101u);
    EXPECT_EQ(n.ifaces[0].out.ip, 0u); // the other dial mode is not read
    EXPECT_EQ(n.ifaces[1].ip, 0x03030303u);
    EXPECT_EQ(n.ifaces[2].type, IFT_SYNC); // common keys are read for all ten
    EXPECT_EQ(n.ifaces[2].speed, 0u);      // but nothing else without a name
    std::string bytes = write_cfg(dir, *rec);
    // Interface 0 dials in, so only that group is written and no "IP0=" line from the outgoing
    // group appears. Interface 1 follows directly after the last common key of interface 0.
    EXPECT_NE(bytes.find(gbk("对方IP0=\r\nmodem0=无\r\n")), std::string::npos);
    EXPECT_EQ(bytes.find(gbk("\r\nIP0=")), std::string::npos);
    EXPECT_NE(bytes.find(gbk("DSR有效时才接收数据0=否\r\n名称1=b")), std::string::npos);
    // The list ends at the first empty name.
    EXPECT_EQ(bytes.find(gbk("名称3")), std::string::npos);
}

TEST(ConverterEntries, ListsEndAtTheirTerminator) {
    TempDir dir;
    // Route 1 is empty but route 2 still takes its metric. Reservation 1 has address 0, so reading
    // stops after it and ID 2 stays empty. Tagent entry 0 is read with address 0, which ends that
    // list, so entry 1 keeps address 0.
    auto rec = read_cfg(dir, gbk(kHardware4 + "[network]\r\n"
                                              "网关0=1.1.1.1\r\n跃点数2=1\r\n"
                                              "[Dhcpd]\r\nID标识0=a\r\nIP地址0=1.1.1.1\r\n"
                                              "ID标识1=b\r\nIP地址1=\r\n"
                                              "ID标识2=c\r\nIP地址2=1.1.1.3\r\n"
                                              "[Tagent]\r\nIP地址0=\r\n方案0=4\r\n"
                                              "IP地址1=1.1.1.1\r\n"));
    // Routes: all twelve are read, and each non-empty one is written at its own index.
    EXPECT_EQ(rec->network.routes[2].metric, 1);
    // Reservations: read up to and including the first with address 0.
    EXPECT_STREQ(rec->dhcpd.reservations[1].client_id, "b");
    EXPECT_STREQ(rec->dhcpd.reservations[2].client_id, "");
    EXPECT_EQ(rec->tagent.entries[0].profile, 4);
    EXPECT_EQ(rec->tagent.entries[1].ip, 0u);
    std::string bytes = write_cfg(dir, *rec);
    // Route 0 (gateway only) and route 2 are written, and the empty route 1 is skipped.
    EXPECT_NE(bytes.find(gbk("跃点数0=0\r\n目标网络2=\r\n")), std::string::npos);
    EXPECT_NE(bytes.find(gbk("跃点数2=1\r\n\r\n[Hosts]")), std::string::npos);
    EXPECT_EQ(bytes.find(gbk("网关1=")), std::string::npos);
    // Writing stops before the first zero address: only reservation 0 appears, and [Tagent] has
    // just its enable and port keys.
    EXPECT_NE(bytes.find(gbk("IP地址0=1.1.1.1\r\n\r\n[Tagent]\r\n启用=否\r\n服务端口=0\r\n\r\n")),
              std::string::npos);
}

// ---- files that state more than the record holds ----

TEST(ConverterBounds, CountsBeyondTheCapacityAreClamped) {
    TempDir dir;
    std::string hosts = "[Hosts]\r\n总数=99\r\n";
    for (int i = 0; i < 20; ++i)
        hosts += "hkey" + std::to_string(i) + "=" + std::to_string(i + 1) + "\r\n";
    // The host count of 99 is clamped to the capacity of 16, and a negative profile count becomes
    // 0. 40 ports stay in the record, while N is clamped to CFG_MAX_PORTS.
    auto rec = read_cfg(dir, gbk("[Hardware]\r\n异步串口=40\r\n[Profiles]\r\n总数=-3\r\n" + hosts));
    EXPECT_EQ(rec->hosts.count, CFG_MAX_HOSTS);
    EXPECT_EQ(rec->hosts.hosts[15].hkey, 16);
    EXPECT_EQ(rec->profiles.count, 0);
    EXPECT_EQ(rec->hardware.async_ports, 40); // the device's description is kept
    EXPECT_EQ(cfg_port_count(), CFG_MAX_PORTS);
    std::string bytes = write_cfg(dir, *rec);
    EXPECT_EQ(section_lines(bytes, "Application").size(), std::size_t(CFG_MAX_PORTS));
    EXPECT_NE(bytes.find(gbk("[Hosts]\r\n总数=16\r\n")), std::string::npos);
    // The seventeenth host, hkey16, lies beyond the capacity and is never written.
    EXPECT_EQ(bytes.find(gbk("hkey16")), std::string::npos);

    // A negative port count makes N zero, so com1 is not read.
    rec = read_cfg(dir, gbk("[Hardware]\r\n异步串口=-1\r\n[Application]\r\ncom1=1\r\n"));
    EXPECT_EQ(cfg_port_count(), 0);
    EXPECT_EQ(rec->application.com[0], 0);
}

TEST(ConverterBounds, RecordCountsBeyondTheCapacityWriteOnlyWhatIsHeld) {
    TempDir dir;
    ConfigRecord rec{};
    // Counts in the record are clamped on writing too: 1000 writes 16 hosts, ending at hkey15, and
    // -7 writes 0 profiles.
    rec.hosts.count = 1000;
    rec.profiles.count = -7;
    std::string bytes = write_cfg(dir, rec);
    EXPECT_NE(bytes.find(gbk("[Hosts]\r\n总数=16\r\n")), std::string::npos);
    EXPECT_NE(bytes.find(gbk("[Profiles]\r\n总数=0\r\n\r\n")), std::string::npos);
    EXPECT_NE(bytes.find(gbk("hkey15=0")), std::string::npos);
}

TEST(ConverterBounds, OutOfRangeWordsWriteTheFirstWordAndItsGroup) {
    TempDir dir;
    ConfigRecord rec{};
    std::strcpy(rec.network.ifaces[0].name, "x");
    // Type 9 and mode 77 have no words, so each writes the first word of its list along with that
    // word's key group. Baud 200 writes the first baud word, 1200.
    rec.network.ifaces[0].type = 9;
    rec.network.ifaces[0].ip = 0x01020304;
    rec.profiles.count = 1;
    rec.profiles.profiles[0].mode = 77;
    rec.profiles.profiles[0].line.baud = 200;
    std::string bytes = write_cfg(dir, rec);
    EXPECT_NE(bytes.find(gbk("类型0=以太网\r\nIP 地 址0=1.2.3.4\r\n")), std::string::npos);
    EXPECT_NE(bytes.find(gbk("使用模式0=Console\r\n波特率0=1200\r\n")), std::string::npos);
    EXPECT_EQ(section_lines(bytes, "Profiles").size(), 14u); // "总数", 3 entry and 10 line keys
}

} // namespace
