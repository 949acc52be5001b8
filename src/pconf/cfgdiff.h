#pragma once
// Which settings differ between two device configurations, compared in canonical form (as
// the devices read them), so layout, comments, unknown keys and spellings of the same value
// do not count. vantorctl's "cfg diff" and the maintenance page's write-back question both
// list changes this way.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One setting that differs; names and values are GBK, an absent side is empty.
struct CfgChange {
    std::string section;
    std::string key;
    std::optional<std::string> before;
    std::optional<std::string> after;
};

// The settings of canonical document `b` that differ from `a`, section by section: `a`'s
// sections and keys in their order first, then those only `b` has.
std::vector<CfgChange> cfg_diff(std::string_view a, std::string_view b);

// The canonical bytes of a configuration file as a device would read it (the file read and
// written again); false when the file is missing or not a configuration.
bool cfg_canonical_file(const std::string& path, std::string& bytes);

// The changes as lines in UTF-8, each section once as "[name]", then one line per setting:
//   "  key: "old" -> "new"" (an absent side shows as (absent)).
std::string cfg_diff_text(const std::vector<CfgChange>& changes);

// The changes as a user reads them, one UTF-8 line each, named as the editor labels its
// fields (spaces of the aligned labels dropped) and, outside the management page's section,
// with the section before them: `名称: "vantor-2" → "lab-11"`, `eth0 IP地址: ...`.
std::vector<std::string> cfg_diff_lines(const std::vector<CfgChange>& changes);
// At most `max` of those lines for a question's main text; when there are more, the last of
// them counts the rest.
std::string cfg_diff_brief(const std::vector<std::string>& lines, std::size_t max = 10);
