#pragma once
// What every ini-style document of the console shares: splitting bytes into lines, the
// written layout, and reading and replacing whole files.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// The line of `bytes` starting at `pos`, without its end (CR LF, LF or CR); moves `pos` past
// the end. Call while pos < bytes.size().
std::string_view text_next_line(std::string_view bytes, std::size_t& pos);

// "[name]" line, the "key=value" lines and one empty line per section, every line ending
// CR LF. `Sections` holds items with `name` and `entries` (pairs of key and value).
template <class Sections> std::string ini_to_bytes(const Sections& sections) {
    std::string out;
    for (const auto& s : sections) {
        out += '[';
        out += s.name;
        out += "]\r\n";
        for (const auto& [k, v] : s.entries) {
            out += k;
            out += '=';
            out += v;
            out += "\r\n";
        }
        out += "\r\n";
    }
    return out;
}

// The whole file into `bytes`; false when it cannot be opened or read.
bool file_read_all(const std::filesystem::path& path, std::string& bytes);
// Writes a temporary file beside `path`, flushes it to disk and renames it over `path`, so a
// crash never leaves a truncated file. False (errno set) on failure; the old file then stays.
bool file_write_atomic(const std::filesystem::path& path, std::string_view bytes);
