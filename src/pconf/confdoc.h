#pragma once
// The in-memory document of a device configuration file. Devices are strict about this file,
// so its rules are not those of the settings file (IniFile): names match case-sensitively,
// lines are trimmed of every byte 0x00..0x20, the first occurrence of a section or of a key is
// the one read, and a file is written byte for byte in one canonical layout.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class ConfDoc {
    // Lookups by string_view without building a key string.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    using Index = std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>>;

  public:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
        Index index; // key -> entry
    };

    // Replaces the content with the parsed bytes. Lines end in CR LF, LF or CR; empty lines,
    // ";" comments and lines before the first section are skipped; a line without "=" holds
    // no key. A repeated section or key is ignored: the first occurrence counts.
    void parse(std::string_view bytes);
    void clear() {
        sections_.clear();
        by_name_.clear();
    }
    bool has_section(std::string_view name) const { return find(name) != nullptr; }
    const Section* find(std::string_view name) const;
    // The value of `key` in `section`, or nullptr when either is absent.
    const std::string* value(std::string_view section, std::string_view key) const;
    const std::vector<Section>& sections() const { return sections_; }

    // Sets a key; a new section or key goes after the existing ones, an existing key keeps
    // its place.
    void set(std::string_view section, std::string_view key, std::string_view value);
    // "[name]" line, the key lines and one empty line per section, every line ending CR LF.
    std::string to_bytes() const;

  private:
    Section& section_for_write(std::string_view name);

    std::vector<Section> sections_;
    Index by_name_;
};

// The whole file into `bytes`; false when it cannot be opened or read.
bool conf_read_file(const std::string& path, std::string& bytes);
// Replaces the file's content with `bytes`; false when it cannot be created or written.
bool conf_write_file(const std::string& path, std::string_view bytes);
