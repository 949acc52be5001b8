/*
 * Implements IniFile as an ordered vector of sections. Each section holds ordered entries plus a
 * lower-cased key index into them, and by_name_ maps each section name, folded as the rule says,
 * to the position of its first section. Readers look up the section and then the key through these
 * indexes. Writers go through section_for_write, which appends a section when none matches.
 * Erasing shifts vector positions, so the affected index is rebuilt afterwards.
 */
#include "syswin/inifile.h"

#include "syswin/textfile.h"

#include <cerrno>
#include <climits>
#include <cstdio>

namespace {

// ASCII letters fold to lower case; the second byte of a GBK character may look like an
// ASCII letter and is kept, so two different Chinese names never match.
std::string lower(std::string_view s) {
    std::string r(s);
    for (std::size_t i = 0; i < r.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(r[i]);
        // A lead byte as the last byte pushes i past the size, ending the loop without reading
        // further.
        if (c >= 0x81 && c <= 0xFE) {
            ++i; // lead byte: skip its trail byte
        } else if (c >= 'A' && c <= 'Z') {
            r[i] = static_cast<char>(c - 'A' + 'a');
        }
    }
    return r;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

} // namespace

// Takes an optional sign, then a 0x/0X or $ hex prefix, or plain decimal; any other character,
// inner blanks included, fails. Example: "  -0x10 " gives -16. The bound lets the magnitude reach
// UINT_MAX+1, so 0xFFFFFFFF passes here and is left for read_int to range-check.
bool ini_parse_int(std::string_view text, long long& out) {
    std::string_view s = trim(text);
    bool neg = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    } else if (!s.empty() && s[0] == '$') {
        base = 16;
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    long long v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * base + d;
        // Checked after every digit, so v stays below (UINT_MAX+1)*16+15 and cannot overflow long
        // long.
        if (v > (long long)UINT_MAX + 1) return false;
    }
    out = neg ? -v : v;
    return true;
}

bool IniFile::load(const std::filesystem::path& path) {
    clear();
    std::string bytes;
    if (!file_read_all(path, bytes)) return false;
    parse(bytes);
    return true;
}

void IniFile::parse(std::string_view bytes) {
    clear();
    Section* current = nullptr;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::string_view line = trim(text_next_line(bytes, pos));
        // Only ';' starts a comment.
        if (line.empty() || line[0] == ';') continue;
        if (line.front() == '[') {
            std::size_t close = line.find(']');
            // The name is the text between '[' and the first ']', or the rest of the line when
            // there is no ']'. Example: "[ Net ]x" gives "Net".
            std::string_view name = trim(line.substr(
                1, close == std::string_view::npos ? std::string_view::npos : close - 1));
            // Under exact, every header appends a section, even a repeated one; otherwise a
            // repeated header continues the existing section.
            current = rule_ == Sections::exact ? &add_section(name) : &section_for_write(name);
            continue;
        }
        std::size_t eq = line.find('=');
        std::string_view key =
            eq == std::string_view::npos ? std::string_view() : trim(line.substr(0, eq));
        // A line without '=', with an empty key, or coming before any header is counted and
        // dropped.
        if (key.empty() || current == nullptr) {
            ++unreadable_;
            continue;
        }
        std::string lk = lower(key);
        if (current->index.count(lk)) continue; // the first occurrence wins
        current->index.emplace(std::move(lk), current->entries.size());
        // The value is everything after the first '=', trimmed, so "a = b=c" gives key "a" and
        // value "b=c".
        current->entries.emplace_back(std::string(key), std::string(trim(line.substr(eq + 1))));
    }
}

std::string IniFile::to_bytes() const {
    return ini_to_bytes(sections_);
}

bool IniFile::save(const std::filesystem::path& path, unsigned create_mode) const {
    return file_write_atomic(path, to_bytes(), create_mode);
}

void IniFile::clear() {
    sections_.clear();
    by_name_.clear();
    unreadable_ = 0;
}

bool IniFile::has_key(std::string_view section, std::string_view key) const {
    const Section* s = find(section);
    return s && s->index.count(lower(key));
}

std::vector<std::string> IniFile::sections() const {
    std::vector<std::string> r;
    r.reserve(sections_.size());
    for (const Section& s : sections_) r.push_back(s.name);
    return r;
}

std::vector<std::string> IniFile::keys(std::string_view section) const {
    std::vector<std::string> r;
    if (const Section* s = find(section)) {
        for (const auto& e : s->entries) r.push_back(e.first);
    }
    return r;
}

std::vector<IniFile> IniFile::split() const {
    std::vector<IniFile> r;
    r.reserve(sections_.size());
    for (const Section& s : sections_) {
        IniFile one(rule_);
        // The copied Section brings its index along, and it stays valid because the entries keep
        // their order.
        one.add_section(s.name) = s;
        r.push_back(std::move(one));
    }
    return r;
}

std::string IniFile::read_string(std::string_view section, std::string_view key,
                                 std::string_view def) const {
    const Section* s = find(section);
    if (!s) return std::string(def);
    auto it = s->index.find(lower(key));
    if (it == s->index.end()) return std::string(def);
    return s->entries[it->second].second;
}

int IniFile::read_int(std::string_view section, std::string_view key, int def) const {
    const Section* s = find(section);
    if (!s) return def;
    auto it = s->index.find(lower(key));
    if (it == s->index.end()) return def;
    long long v;
    // A parsed value outside int, such as 4294967295, falls back to def.
    if (!ini_parse_int(s->entries[it->second].second, v) || v < INT_MIN || v > INT_MAX) return def;
    return static_cast<int>(v);
}

void IniFile::write_string(std::string_view section, std::string_view key, std::string_view value) {
    Section& s = section_for_write(section);
    std::string lk = lower(key);
    auto it = s.index.find(lk);
    // An existing key keeps its stored spelling and only its value changes: writing "Port" over
    // "port" leaves the name "port".
    if (it != s.index.end()) {
        s.entries[it->second].second = std::string(value);
        return;
    }
    s.index.emplace(std::move(lk), s.entries.size());
    s.entries.emplace_back(std::string(key), std::string(value));
}

void IniFile::erase_section(std::string_view section) {
    auto it = by_name_.find(section_key(section));
    if (it == by_name_.end()) return;
    // Only the first section of the name goes. Under exact, a later section with the same name
    // becomes the one found after the rebuild.
    sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(it->second));
    // Rare: the positions after it moved, so the name index is built again.
    by_name_.clear();
    for (std::size_t i = 0; i < sections_.size(); ++i)
        by_name_.emplace(section_key(sections_[i].name), i);
}

void IniFile::erase_key(std::string_view section, std::string_view key) {
    Section* s = find(section);
    if (!s) return;
    auto it = s->index.find(lower(key));
    if (it == s->index.end()) return;
    // Entries after the erased one moved down by one, so their stored positions are stale until
    // the index is rebuilt.
    s->entries.erase(s->entries.begin() + static_cast<std::ptrdiff_t>(it->second));
    s->index.clear();
    for (std::size_t i = 0; i < s->entries.size(); ++i)
        s->index.emplace(lower(s->entries[i].first), i);
}

std::string IniFile::section_key(std::string_view name) const {
    return rule_ == Sections::exact ? std::string(name) : lower(name);
}

const IniFile::Section* IniFile::find(std::string_view section) const {
    auto it = by_name_.find(section_key(section));
    return it == by_name_.end() ? nullptr : &sections_[it->second];
}

IniFile::Section* IniFile::find(std::string_view section) {
    return const_cast<Section*>(static_cast<const IniFile*>(this)->find(section));
}

IniFile::Section& IniFile::section_for_write(std::string_view section) {
    if (Section* s = find(section)) return *s;
    return add_section(section);
}

IniFile::Section& IniFile::add_section(std::string_view section) {
    by_name_.emplace(section_key(section), sections_.size()); // keeps the first of a name
    sections_.push_back(Section{std::string(section), {}, {}});
    return sections_.back();
}
