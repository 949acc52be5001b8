#pragma once
// In-memory ini document: [section] headers and key=value lines. Keeps the order of sections
// and keys as read or first written, leaves the bytes of names and values untouched (GBK
// stays GBK), reads CR LF, LF and CR line ends and writes CR LF. Section and key names match
// without regard to ASCII letter case, as hand-edited ini files expect.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class IniFile {
  public:
    // Replaces the content with the file's; a missing or unreadable file gives an empty
    // document and false.
    bool load(const std::filesystem::path& path);
    // Replaces the content with the parsed bytes.
    void parse(std::string_view bytes);
    // The document as written to disk (CR LF, a blank line after each section).
    std::string to_bytes() const;
    // Writes a temporary file beside `path` and renames it over `path`, so a crash never
    // leaves a truncated file. Returns false (with errno set) on failure.
    bool save(const std::filesystem::path& path) const;

    void clear() { sections_.clear(); }
    bool has_section(std::string_view section) const { return find(section) != nullptr; }
    bool has_key(std::string_view section, std::string_view key) const;
    std::vector<std::string> sections() const;
    std::vector<std::string> keys(std::string_view section) const;

    std::string read_string(std::string_view section, std::string_view key,
                            std::string_view def) const;
    // Decimal (optional sign, surrounding blanks allowed) or 0x hex; anything else, or a
    // value outside int, gives `def`.
    int read_int(std::string_view section, std::string_view key, int def) const;
    // Any non-zero integer is true.
    bool read_bool(std::string_view section, std::string_view key, bool def) const {
        return read_int(section, key, def ? 1 : 0) != 0;
    }

    void write_string(std::string_view section, std::string_view key, std::string_view value);
    void write_int(std::string_view section, std::string_view key, long long value) {
        write_string(section, key, std::to_string(value));
    }
    void write_bool(std::string_view section, std::string_view key, bool value) {
        write_string(section, key, value ? "1" : "0");
    }
    void erase_section(std::string_view section);
    void erase_key(std::string_view section, std::string_view key);

  private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
        std::unordered_map<std::string, std::size_t> index; // lower-case key -> entry
    };
    const Section* find(std::string_view section) const;
    Section* find(std::string_view section);
    Section& section_for_write(std::string_view section);

    std::vector<Section> sections_;
};

// Parses a whole-string integer as the ini reader does; false when malformed or out of range.
bool ini_parse_int(std::string_view text, long long& out);
