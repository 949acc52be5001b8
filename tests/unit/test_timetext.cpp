// Time stamps: ISO 8601 under the C locale, the user's locale otherwise, and remarks that stay
// GBK whatever the locale's encoding.

#include "app/timetext.h"

#include "proc/dev.h"
#include "syswin/gbk.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace {

// 2026-12-12 18:59:07 UTC.
constexpr std::time_t WHEN = 1797101947;

class TimeText : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

// A zh_CN.UTF-8 locale built into a private directory; false when this machine cannot build
// one (no locale sources).
bool use_chinese_utf8_locale(const TempDir& dir) {
    const std::string cmd =
        "localedef -i zh_CN -f UTF-8 " + (dir / "zh_CN.UTF-8").string() + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return false;
    setenv("LOCPATH", dir.path().c_str(), 1);
    const bool ok = std::setlocale(LC_ALL, "zh_CN.UTF-8") != nullptr;
    unsetenv("LOCPATH");
    return ok;
}

} // namespace

TEST_F(TimeText, CLocaleGivesIso8601) {
    for (const char* name : {"C", "POSIX", "C.UTF-8"}) {
        if (!std::setlocale(LC_TIME, name)) continue;
        EXPECT_EQ(time_text(WHEN), "2026-12-12 18:59:07") << name;
    }
}

TEST_F(TimeText, WhichLocalesAreC) {
    const struct {
        const char* name;
        bool c;
    } cases[] = {
        {"C", true},     {"POSIX", true},        {"C.UTF-8", true},      {"C.utf8", true},
        {nullptr, true}, {"zh_CN.UTF-8", false}, {"en_US.UTF-8", false}, {"Chinese", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(time_locale_is_c(c.name), c.c) << (c.name ? c.name : "(null)");
    }
}

TEST_F(TimeText, UserLocaleTextAndRemarkStayClean) {
    TempDir locales;
    if (!use_chinese_utf8_locale(locales)) GTEST_SKIP() << "zh_CN locale cannot be built here";
    const std::string text = time_text(WHEN);
    // The locale's own date, as UTF-8 text.
    EXPECT_NE(text.find("2026"), std::string::npos) << text;
    EXPECT_NE(text.find("年"), std::string::npos) << text;
    EXPECT_EQ(gbk_to_utf8(utf8_to_gbk(text)), text);

    device* d = dev_create();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(dev_set_manual(d, 0x7F000063), nullptr);
    const std::string remark = gbk_to_utf8(d->dev.remark);
    dev_destroy(d, true);
    // GBK in the field: decodes to the stamp and the origin word, no replacement characters.
    EXPECT_EQ(remark.find("\xEF\xBF\xBD"), std::string::npos) << remark;
    EXPECT_NE(remark.find("年"), std::string::npos) << remark;
    EXPECT_TRUE(remark.size() > 13 && remark.substr(remark.size() - 13) == " 手工添加") << remark;
}
