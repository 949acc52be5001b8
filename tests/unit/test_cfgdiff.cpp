// What the write-back question shows of a configuration edit: the changed settings named as
// the editor names them, the first of them in the question, all of them in its details.

#include "pconf/cfgdiff.h"
#include "syswin/gbk.h"

#include <gtest/gtest.h>

namespace {

std::string gbk(const char* utf8) {
    return utf8_to_gbk(utf8);
}

} // namespace

TEST(CfgDiffLines, NamedAsTheEditorLabelsThem) {
    const std::string a = gbk("[Management]\r\n名称=vantor-2\r\n位置=机房\r\n\r\n"
                              "[eth0]\r\nIP 地 址=127.0.0.10\r\n\r\n");
    const std::string b = gbk("[Management]\r\n名称=lab-11\r\n位置=机房\r\n\r\n"
                              "[eth0]\r\nIP 地 址=127.0.0.11\r\n\r\n[Dhcpd]\r\n启用=是\r\n\r\n");
    const std::vector<std::string> lines = cfg_diff_lines(cfg_diff(a, b));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "名称: \"vantor-2\" → \"lab-11\"",
                         "eth0 IP地址: \"127.0.0.10\" → \"127.0.0.11\"",
                         "Dhcpd 启用: (absent) → \"是\"",
                     }));
    EXPECT_TRUE(cfg_diff_lines(cfg_diff(a, a)).empty());
}

TEST(CfgDiffLines, BriefKeepsTenLinesAndCountsTheRest) {
    std::vector<std::string> lines;
    for (int i = 1; i <= 12; ++i) lines.push_back("k" + std::to_string(i));
    const std::string brief = cfg_diff_brief(lines);
    EXPECT_EQ(brief, "k1\nk2\nk3\nk4\nk5\nk6\nk7\nk8\nk9\n…… 另有 3 项更改，见详情\n");
    lines.resize(10);
    EXPECT_EQ(cfg_diff_brief(lines), "k1\nk2\nk3\nk4\nk5\nk6\nk7\nk8\nk9\nk10\n");
    EXPECT_EQ(cfg_diff_brief({}), "");
}
