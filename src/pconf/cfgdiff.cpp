/*
 * Parses two canonical configuration texts into ConfDoc trees and lists the settings whose values
 * differ, then renders that list in three forms. cfg_diff produces the CfgChange list.
 * cfg_diff_text turns it into a report grouped by section, cfg_diff_lines into one labelled line
 * per change, and cfg_diff_brief trims those lines for a short message. cfg_canonical_file
 * supplies canonical bytes by loading a file into a ConfigRecord with ini2struct and serializing
 * it again with cfg_to_bytes.
 */
#include "pconf/cfgdiff.h"

#include "pconf/confdoc.h"
#include "pconf/converter.h"
#include "syswin/gbk.h"

#include <memory>

std::vector<CfgChange> cfg_diff(std::string_view bytes_a, std::string_view bytes_b) {
    ConfDoc a, b;
    a.parse(bytes_a);
    b.parse(bytes_b);
    std::vector<CfgChange> out;
    // Compares one section key by key: first the keys of a's section in a's order, then the keys
    // only b's section holds. A section missing on one side has a null pointer there, so all of
    // its keys are reported with that side absent.
    auto compare_section = [&](const std::string& name) {
        const ConfDoc::Section* sa = a.find(name);
        const ConfDoc::Section* sb = b.find(name);
        auto report = [&](const std::string& key) {
            const std::string* va = a.value(name, key);
            const std::string* vb = b.value(name, key);
            // Equal values on both sides are no change. A value missing from either side always
            // is, so a key present only in a yields before set and after empty.
            if (va && vb && *va == *vb) return;
            CfgChange c{name, key, std::nullopt, std::nullopt};
            if (va) c.before = *va;
            if (vb) c.after = *vb;
            out.push_back(std::move(c));
        };
        if (sa) {
            for (const auto& e : sa->entries) report(e.first);
        }
        if (sb) {
            for (const auto& e : sb->entries) {
                // index tells whether a's section already had the key, which the first loop has
                // then reported; without this check such keys would appear twice.
                if (!sa || !sa->index.count(e.first)) report(e.first);
            }
        }
    };
    // Sections that only b has come last, after every section of a.
    for (const auto& s : a.sections()) compare_section(s.name);
    for (const auto& s : b.sections()) {
        if (!a.find(s.name)) compare_section(s.name);
    }
    return out;
}

bool cfg_canonical_file(const std::string& path, std::string& bytes) {
    // The record is large; keep it off the stack. The bytes are taken right after the read,
    // as the port count of a read sizes the next write.
    auto rec = std::make_unique<ConfigRecord>();
    if (ini2struct(*rec, path) != 0) return false;
    bytes = cfg_to_bytes(*rec);
    return true;
}

namespace {

std::string shown(const std::optional<std::string>& v) {
    // A present value is converted from GBK to UTF-8 and quoted, so a present but empty value
    // shows as two quotes while a missing one reads (absent).
    return v ? "\"" + gbk_to_utf8(*v) + "\"" : std::string("(absent)");
}

} // namespace

std::string cfg_diff_text(const std::vector<CfgChange>& changes) {
    std::string out;
    const std::string* section = nullptr;
    for (const CfgChange& c : changes) {
        // A header is written whenever the section differs from the previous change's. cfg_diff
        // groups changes by section, so each header appears once; an ungrouped list would repeat
        // headers.
        if (!section || *section != c.section) {
            out += "[" + gbk_to_utf8(c.section) + "]\n";
            section = &c.section;
        }
        out += "  " + gbk_to_utf8(c.key) + ": " + shown(c.before) + " -> " + shown(c.after) + "\n";
    }
    return out;
}

std::vector<std::string> cfg_diff_lines(const std::vector<CfgChange>& changes) {
    auto label = [](const std::string& gbk) {
        std::string text = gbk_to_utf8(gbk);
        // Dropping spaces turns aligned keys such as "IP 地 址" into "IP地址".
        std::erase(text, ' ');
        return text;
    };
    std::vector<std::string> lines;
    lines.reserve(changes.size());
    for (const CfgChange& c : changes) {
        // Management settings get no section prefix; every other line starts with its section name
        // and a space.
        std::string line = c.section == "Management" ? std::string() : label(c.section) + " ";
        line += label(c.key) + ": " + shown(c.before) + " → " + shown(c.after);
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string cfg_diff_brief(const std::vector<std::string>& lines, std::size_t max) {
    // When there are more lines than max, one slot goes to the summary line. With max 10 and 12
    // lines, 9 are shown and the summary counts 3. With max 0, no lines are shown and the summary
    // counts them all.
    const std::size_t shown_lines = lines.size() <= max ? lines.size() : (max > 0 ? max - 1 : 0);
    std::string out;
    for (std::size_t i = 0; i < shown_lines; ++i) out += lines[i] + "\n";
    if (shown_lines < lines.size()) {
        out += "…… 另有 " + std::to_string(lines.size() - shown_lines) + " 项更改，见详情\n";
    }
    return out;
}
