/*
 * Parses a device configuration file into sections of key/value entries kept in file order, and
 * writes them back in one fixed CR LF layout. Each section and each key has a hash index that maps
 * its name to its position in the vector. parse fills the vectors and the indexes together. set
 * appends through section_for_write. find and value look names up through the same indexes.
 * conf_read_file and conf_write_file move the whole byte string to and from disk.
 */
#include "pconf/confdoc.h"

#include <cstdio>

namespace {

bool is_blank(char c) {
    // The cast keeps bytes 0x80 and above from going negative, so GBK bytes are never trimmed,
    // while NUL, tab, CR, LF and every other control byte are.
    return static_cast<unsigned char>(c) <= 0x20;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

} // namespace

void ConfDoc::parse(std::string_view bytes) {
    clear();
    Section* current = nullptr;
    bool in_section = false; // false before the first header: those lines are ignored
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // A break is CR, LF or CR LF; "a\n\rb" yields an empty line between the two, which is
        // skipped like any other empty line.
        std::size_t end = bytes.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = trim(bytes.substr(pos, end - pos));
        pos = end;
        if (pos < bytes.size()) {
            pos += (bytes[pos] == '\r' && pos + 1 < bytes.size() && bytes[pos + 1] == '\n') ? 2 : 1;
        }
        if (line.empty() || line.front() == ';') continue;
        // "[]" passes the size test and opens a section with an empty name.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            std::string name(trim(line.substr(1, line.size() - 2)));
            in_section = true;
            // A repeated section is not read: its keys would shadow nothing anyway, since the
            // first occurrence of every key wins.
            if (by_name_.count(name)) {
                // With no current section, every key line up to the next new header is dropped.
                current = nullptr;
                continue;
            }
            by_name_.emplace(std::string(name), sections_.size());
            sections_.push_back(Section{std::string(name), {}, {}});
            // current is reset after every push_back, so reallocation of sections_ never leaves it
            // stale.
            current = &sections_.back();
            continue;
        }
        if (!in_section || current == nullptr) continue;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = trim(line.substr(0, eq));
        if (current->index.find(key) != current->index.end()) continue;
        current->index.emplace(std::string(key), current->entries.size());
        // Everything after the first "=" is the value, later "=" signs included; it may be empty.
        current->entries.emplace_back(std::string(key), std::string(trim(line.substr(eq + 1))));
    }
}

const ConfDoc::Section* ConfDoc::find(std::string_view name) const {
    auto it = by_name_.find(name);
    // The pointer refers into sections_; a later set that adds a section may reallocate the vector
    // and invalidate it.
    return it == by_name_.end() ? nullptr : &sections_[it->second];
}

const std::string* ConfDoc::value(std::string_view section, std::string_view key) const {
    const Section* s = find(section);
    if (!s) return nullptr;
    auto it = s->index.find(key);
    return it == s->index.end() ? nullptr : &s->entries[it->second].second;
}

ConfDoc::Section& ConfDoc::section_for_write(std::string_view name) {
    auto it = by_name_.find(name);
    if (it != by_name_.end()) return sections_[it->second];
    by_name_.emplace(std::string(name), sections_.size());
    sections_.push_back(Section{std::string(name), {}, {}});
    return sections_.back();
}

void ConfDoc::set(std::string_view section, std::string_view key, std::string_view value) {
    Section& s = section_for_write(section);
    auto it = s.index.find(key);
    if (it != s.index.end()) {
        // An existing key keeps its position; only the value changes.
        s.entries[it->second].second = std::string(value);
        return;
    }
    s.index.emplace(std::string(key), s.entries.size());
    s.entries.emplace_back(std::string(key), std::string(value));
}

std::string ConfDoc::to_bytes() const {
    std::string out;
    for (const Section& s : sections_) {
        out += '[';
        out += s.name;
        out += "]\r\n";
        for (const auto& [k, v] : s.entries) {
            out += k;
            out += '=';
            out += v;
            out += "\r\n";
        }
        // Every section, the last one included, ends with an empty line; an empty document gives
        // an empty string.
        out += "\r\n";
    }
    return out;
}

bool conf_read_file(const std::string& path, std::string& bytes) {
    bytes.clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[8192];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    // On a read error, bytes keeps whatever was read before the failure.
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool conf_write_file(const std::string& path, std::string_view bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose is checked because buffered data is only flushed there, and a failed flush must also
    // report false.
    ok = (std::fclose(f) == 0) && ok;
    return ok;
}
