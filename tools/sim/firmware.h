#pragma once
// Firmware images as a simulated device accepts them, and the CRC-32 the simulator reports
// for received files. Header-only so tests and benchmarks can build images too.
//
// A valid image: at least 8 bytes, starts with the 4 bytes "VTFW" and ends with the CRC-32
// (IEEE 802.3, reflected, as zlib's crc32) of everything before it, 4 bytes little-endian.
// The CRC-32 of a whole valid image is then always FW_CRC_RESIDUE, so a device checks an
// image in the one pass it makes over the received bytes anyway.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr char FW_MAGIC[4] = {'V', 'T', 'F', 'W'};
inline constexpr std::uint32_t FW_CRC_RESIDUE = 0x2144DF1C;

namespace fw_detail {
// Slicing by 8: the simulator checksums every byte it receives, at loopback speed.
inline const std::array<std::array<std::uint32_t, 256>, 8>& crc_tables() {
    static const auto t = [] {
        std::array<std::array<std::uint32_t, 256>, 8> x{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            x[0][i] = c;
        }
        for (std::uint32_t i = 0; i < 256; ++i) {
            for (std::size_t s = 1; s < 8; ++s)
                x[s][i] = (x[s - 1][i] >> 8) ^ x[0][x[s - 1][i] & 0xFF];
        }
        return x;
    }();
    return t;
}
} // namespace fw_detail

// Running CRC-32: start with crc = 0, feed the bytes in any number of pieces.
inline std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t n) {
    const auto& t = fw_detail::crc_tables();
    const auto* p = static_cast<const std::uint8_t*>(data);
    crc = ~crc;
    while (n >= 8) {
        const std::uint32_t a =
            crc ^ (p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
        crc = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^
              t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n--) crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

inline std::uint32_t crc32_of(std::string_view bytes) {
    return crc32_update(0, bytes.data(), bytes.size());
}

// "VTFW" + body + CRC: a valid image.
inline std::string fw_make_image(std::string_view body) {
    std::string img(FW_MAGIC, 4);
    img += body;
    const std::uint32_t c = crc32_of(img);
    for (int i = 0; i < 4; ++i) img += static_cast<char>(c >> (8 * i));
    return img;
}

// The check of a whole image from its length, its first bytes (at least 4 of them when the
// image has that many) and the CRC-32 of all of it.
inline bool fw_image_valid(std::uint64_t length, std::string_view head, std::uint32_t crc) {
    return length >= 8 && head.size() >= 4 && head.substr(0, 4) == std::string_view(FW_MAGIC, 4) &&
           crc == FW_CRC_RESIDUE;
}
