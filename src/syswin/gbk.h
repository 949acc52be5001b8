#pragma once
// GBK <-> UTF-8. Device texts and stored files are GBK bytes; the UI and the operation log are
// UTF-8. Invalid input never fails: it is replaced ('?' towards GBK, U+FFFD towards UTF-8).

#include <cstddef>
#include <string>
#include <string_view>

// GBK bytes -> UTF-8 text. An invalid or truncated sequence becomes U+FFFD.
std::string gbk_to_utf8(std::string_view gbk);

// UTF-8 text -> GBK bytes. A character GBK cannot hold (or invalid UTF-8) becomes '?'.
std::string utf8_to_gbk(std::string_view utf8);

// Length of the longest prefix of `gbk` of at most `max_bytes` bytes that does not end inside a
// double-byte character.
std::size_t gbk_cut_len(std::string_view gbk, std::size_t max_bytes);

// `gbk` cut to at most `max_bytes` bytes without splitting a double-byte character.
inline std::string gbk_cut(std::string_view gbk, std::size_t max_bytes) {
    return std::string(gbk.substr(0, gbk_cut_len(gbk, max_bytes)));
}

// Copies `gbk` into the fixed char array `dst` of `cap` bytes (terminator included), cut so
// that no double-byte character is split. Returns the bytes copied.
std::size_t gbk_copy(char* dst, std::size_t cap, std::string_view gbk);

// A literal of the sources (UTF-8) as GBK, converted once per call site:
//   static const std::string& s = GBK("设备报告");
#define GBK(utf8_literal)                                                                          \
    ([]() -> const std::string& {                                                                  \
        static const std::string converted = utf8_to_gbk(utf8_literal);                            \
        return converted;                                                                          \
    }())
