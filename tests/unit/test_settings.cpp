// The settings file: defaults, the keys it never reads, the order it writes.

#include "app/settings.h"
#include "log_capture.h"
#include "syswin/inifile.h"
#include "temp_dir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// Each test gets a fresh temporary directory. settings_load leaves its result in g_settings, so
// TearDown deletes it and nulls the pointer; tests that never save therefore leave no object
// behind.
struct SettingsFile : ::testing::Test {
    TempDir dir;
    std::filesystem::path ini = dir / "vantorm.ini";
    void TearDown() override {
        delete g_settings;
        g_settings = nullptr;
    }
};

} // namespace

TEST_F(SettingsFile, OnlyTheLogMaskGivenEverythingElseDefaults) {
    // Only logmask is given, with CRLF line ends. Every other field must come out at its default.
    write_file(ini, "[miscellanea]\r\nlogmask=7\r\n");
    settings* s = settings_load(ini);
    EXPECT_EQ(s->logmask, 7);
    // A default-constructed settings is the reference for defaults that are not spelled out here.
    const settings d;
    EXPECT_EQ(s->posw, 800);
    EXPECT_EQ(s->posh, 600);
    EXPECT_EQ(s->infowremark, d.infowremark);
    EXPECT_EQ(s->username, "root");
    EXPECT_EQ(s->password, "");
    EXPECT_EQ(s->serverport, 3333);
    EXPECT_EQ(s->fixedport, 220);
    EXPECT_EQ(s->syslogport, 514);
    EXPECT_TRUE(s->passive && s->autoclose && s->needconfirm && s->autostart && s->appendfile);
    // The loaded path is remembered, so a later save writes back to the same file.
    EXPECT_EQ(s->path, ini);
}

TEST_F(SettingsFile, MissingOrGarbledFileGivesDefaults) {
    settings* s = settings_load(dir / "absent.ini");
    // 199 is the default logmask.
    EXPECT_EQ(s->logmask, 199);
    write_file(
        ini,
        std::string("\0\xFF[Appearance\x01]\nposw=wide\nposh=\n[miscellanea]\nlogmask=1e3", 52));
    s = settings_load(ini);
    EXPECT_EQ(s->posw, 800);
    EXPECT_EQ(s->posh, 600);
    EXPECT_EQ(s->logmask, 199);
}

// The section is spelled "Manatain" just as the code writes it. checkfile stays true whatever the
// file says, while passive is read normally.
TEST_F(SettingsFile, CheckfileIsNotReadAndHandAddedKeysDisappear) {
    write_file(ini, "[Manatain]\r\ncheckfile=0\r\npassive=0\r\npassword=s3cret\r\nmykey=1\r\n"
                    "[Extra]\r\na=b\r\n");
    settings* s = settings_load(ini);
    EXPECT_TRUE(s->checkfile);
    EXPECT_FALSE(s->passive);
    // A successful save also releases the global.
    ASSERT_TRUE(settings_save_and_release());
    EXPECT_EQ(g_settings, nullptr);

    IniFile saved;
    ASSERT_TRUE(saved.load(ini));
    EXPECT_EQ(saved.read_string("Manatain", "checkfile", ""), "1");
    EXPECT_EQ(saved.read_string("Manatain", "passive", ""), "0");
    EXPECT_EQ(saved.read_string("Manatain", "password", ""), "s3cret"); // plain text
    // The save writes only known keys, so the hand-added key and the unknown section are both
    // gone.
    EXPECT_FALSE(saved.has_key("Manatain", "mykey"));
    EXPECT_FALSE(saved.has_section("Extra"));
}

// The file does not exist yet, so it loads as defaults. The expected text fixes the section order,
// the key order, the CRLF ends and a blank line after each section, with the two changed values in
// place.
TEST_F(SettingsFile, SavedFileLayout) {
    settings_load(ini);
    g_settings->posx = 12;
    g_settings->displayby = 2;
    ASSERT_TRUE(settings_save_and_release());
    const std::string expected =
        "[Appearance]\r\nposx=12\r\nposy=0\r\nposw=800\r\nposh=600\r\nmainheight=350\r\n"
        "treewidth=150\r\ninfownum=20\r\ninfowname=100\r\ninfowip=128\r\ninfowmac=148\r\n"
        "infowmodel=80\r\ninfowversion=110\r\ninfoweth=28\r\ninfowserial=28\r\n"
        "infowparallal=28\r\ninfowusb=28\r\ninfowremark=220\r\nsyslogwnum=40\r\n"
        "syslogwtime=120\r\nsyslogwdev=110\r\nsyslogwmsg=520\r\nsyslogwlevel=90\r\ncwwidth=700\r\n"
        "cwheight=500\r\n"
        "cw_interval=1\r\ncw_mode=80\r\ncw_send=80\r\ncw_recv=80\r\ncw_rerror=80\r\ncw_rts=40\r\n"
        "cw_cts=40\r\ncw_dtr=40\r\ncw_dsr=40\r\ncw_dcd=40\r\ncw_ring=40\r\ncw_other=240\r\n"
        "lowerpage=0\r\nconfigpage=0\r\n\r\n"
        "[Manatain]\r\nusername=root\r\npassword=\r\nautoclose=1\r\ncheckfile=1\r\n"
        "needconfirm=1\r\ndatafile=\r\ndatadir=\r\ncodefile=\r\nserverport=3333\r\npassive=1\r\n"
        "fixedport=220\r\nautostart=1\r\nappendfile=1\r\nserveany=0\r\nuploadmax=64\r\n\r\n"
        "[miscellanea]\r\nlogmask=199\r\ndisplayby=2\r\nsyslogport=514\r\n\r\n";
    EXPECT_EQ(read_file(ini), expected);
}

TEST_F(SettingsFile, UnwritableTargetIsReportedAsFailure) {
    // The directory chain does not exist, so the save must fail, yet the global is still released.
    settings_load(dir / "no" / "such" / "dir" / "vantorm.ini");
    EXPECT_FALSE(settings_save_and_release());
    EXPECT_EQ(g_settings, nullptr);
}

TEST_F(SettingsFile, DamagedFileIsKeptAndThePasswordFileStaysPrivate) {
    LogCapture log;
    // A new file holds the device password: its owner's only.
    settings_load(ini);
    ASSERT_TRUE(settings_save_and_release());
    struct stat st {};
    ASSERT_EQ(stat(ini.c_str(), &st), 0);
    // The mask drops the file-type bits and compares only the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A mode chosen by the user stays.
    chmod(ini.c_str(), 0640);
    settings_load(ini);
    ASSERT_TRUE(settings_save_and_release());
    ASSERT_EQ(stat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    int copies = 0;
    // Counts every directory entry other than ini. A readable file leaves no backup copy behind
    // and logs no warning.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) copies += e.path() != ini;
    EXPECT_EQ(copies, 0);
    EXPECT_FALSE(log.has("WARNING"));

    const std::string garbage("\x01\x02 garbage \xFF\r\n[Manatain]\r\npassword=kept\r\n", 40);
    write_file(ini, garbage);
    // A file that cannot be read whole is still read where it can be, so the password under its
    // section survives.
    settings* s = settings_load(ini);
    EXPECT_EQ(s->password, "kept");
    ASSERT_TRUE(settings_save_and_release());
    std::vector<std::filesystem::path> kept;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        if (e.path() != ini) kept.push_back(e.path());
    }
    // Before writing, the save keeps the original bytes in exactly one other file in the same
    // directory. It logs one warning naming both paths.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0]), garbage);
    EXPECT_EQ(log.count("WARNING  settings file " + ini.string() +
                        " could not be read whole, the original is kept as " + kept[0].string()),
              1)
        << log.all();
    EXPECT_NE(read_file(ini), garbage);
}

// serverport must be 1..65535. A number outside that range becomes 3333 with a warning, while text
// that is not a number also becomes 3333 but without a warning.
TEST_F(SettingsFile, FileServicePortOutOfRangeBecomesTheDefault) {
    struct Case {
        const char* text;
        int port;
        bool warned;
    };
    const Case cases[] = {{"70000", 3333, true},   {"-1", 3333, true}, {"0", 3333, true},
                          {"65535", 65535, false}, {"1", 1, false},    {"x1", 3333, false}};
    for (const Case& c : cases) {
        write_file(ini, std::string("[Manatain]\r\nserverport=") + c.text + "\r\n");
        // The capture is made per case, so each warning check sees only its own load.
        LogCapture log;
        settings* s = settings_load(ini);
        EXPECT_EQ(s->serverport, c.port) << c.text;
        EXPECT_EQ(log.has("WARNING"), c.warned) << c.text << log.all();
    }
}
