#pragma once
// In-memory ini document: [section] headers and key=value lines. Keeps the order of sections
// and keys as read or first written, leaves the bytes of names and values untouched (GBK
// stays GBK), reads CR LF, LF and CR line ends and writes CR LF. Key names match without
// regard to ASCII letter case, as hand-edited ini files expect; section names do so too, or
// match exactly where the document's sections are names the user tells apart by case (the
// device list's groups).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class IniFile {
  public:
    enum class Sections {
        any_case, // a repeated header continues the section it names
        exact,    // names compare byte by byte; a repeated header starts a section of its own
    };
    explicit IniFile(Sections rule = Sections::any_case) : rule_(rule) {}

    // Replaces the content with the file's; a missing or unreadable file gives an empty
    // document and false (errno set).
    bool load(const std::filesystem::path& path);
    // Replaces the content with the parsed bytes.
    void parse(std::string_view bytes);
    // Lines of the last parse that are neither blank, a comment, a header nor a key=value
    // line of a section.
    std::size_t unreadable_lines() const { return unreadable_; }
    // The document as written to disk (CR LF, a blank line after each section).
    std::string to_bytes() const;
    // Writes the file atomically (file_write_atomic); a new file gets `create_mode`. Returns
    // false (with errno set) on failure.
    bool save(const std::filesystem::path& path, unsigned create_mode = 0666) const;

    void clear();
    bool has_section(std::string_view section) const { return find(section) != nullptr; }
    bool has_key(std::string_view section, std::string_view key) const;
    // Section names in file order; with Sections::exact a repeated header appears again.
    std::vector<std::string> sections() const;
    std::vector<std::string> keys(std::string_view section) const;
    // Each section as a document of its own, in file order: how a repeated section of an
    // exact-named document is read apart from the first one of its name.
    std::vector<IniFile> split() const;

    // Lookups by name find the first section of that name.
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
    std::string section_key(std::string_view name) const;
    const Section* find(std::string_view section) const;
    Section* find(std::string_view section);
    Section& section_for_write(std::string_view section);
    Section& add_section(std::string_view section);

    Sections rule_;
    std::vector<Section> sections_;
    // Section name (folded as the rule says) -> its first section.
    std::unordered_map<std::string, std::size_t> by_name_;
    std::size_t unreadable_ = 0;
};

// Parses a whole-string integer as the ini reader does; false when malformed or out of range.
bool ini_parse_int(std::string_view text, long long& out);
