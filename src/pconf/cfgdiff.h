#pragma once
// Which settings differ between two device configurations, compared in canonical form (as
// the devices read them), so layout, comments, unknown keys and spellings of the same value
// do not count. vantorctl's "cfg diff" and the maintenance page's write-back question both
// list changes this way.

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
// The same for a file's bytes in memory.
bool cfg_canonical_bytes(std::string_view file, std::string& bytes);

// The changes as lines in UTF-8, each section once as "[name]", then one line per setting:
//   "  key: "old" -> "new"" (an absent side shows as (absent)).
std::string cfg_diff_text(const std::vector<CfgChange>& changes);
