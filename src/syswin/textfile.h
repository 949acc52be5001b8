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

// The documents the console reads are small; anything larger is not one of them.
constexpr std::size_t FILE_READ_MAX = 16u << 20;

// The whole file into `bytes`; false (errno set) when it cannot be opened or read, is not a
// regular file (EINVAL: a device or FIFO could be endless or block) or holds more than
// FILE_READ_MAX bytes (EFBIG).
bool file_read_all(const std::filesystem::path& path, std::string& bytes);
// Replaces the file's content so that a crash never leaves a truncated file: writes a
// temporary file of a unique name beside it, flushes it to disk and renames it over the
// target. A symbolic link stays a link, and its target is replaced; the replaced file's
// permission bits are kept, and a new file is created with `create_mode` (less the umask).
// What is not a regular file (a device, a FIFO, a descriptor named through /dev or /proc) is
// written in place. False (errno set) on failure; the old file then stays and no temporary
// file is left.
bool file_write_atomic(const std::filesystem::path& path, std::string_view bytes,
                       unsigned create_mode = 0666);
// For a file that arrives piece by piece: a new empty file of a unique name beside `path`
// (readable by its owner only), to be filled and then handed to file_replace_with. A target
// that is no regular file gets its temporary file in the temporary directory. Empty path
// (errno set) when none could be created, e.g. because the directory does not exist.
std::filesystem::path file_temp_beside(const std::filesystem::path& path);
// Puts the complete temporary file `tmp` in place of `path` as file_write_atomic does (links,
// permission bits, what is no regular file); `tmp` is gone afterwards in every case. False
// (errno set) on failure; the old file then stays.
bool file_replace_with(const std::filesystem::path& tmp, const std::filesystem::path& path);
// For names made from what a peer sent: as file_temp_beside and file_replace_with, but a
// symbolic link at `path` is never followed: the new file replaces the link itself.
std::filesystem::path file_temp_beside_entry(const std::filesystem::path& path);
bool file_replace_entry(const std::filesystem::path& tmp, const std::filesystem::path& path);
// Keeps a copy of a file that could not be read whole before it is written again:
// `path` + ".damaged-YYYYMMDD-HHMMSS" (local time; "-2", "-3" ... added when taken). Returns
// the copy's path, or an empty path (errno set) when no copy could be made.
std::filesystem::path file_keep_damaged(const std::filesystem::path& path);
