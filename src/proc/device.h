#pragma once
// The device records shared by the protocol core: a device's identity and its open channels.
// The table that owns them (creation, merging, captions) builds on these.

#include <cstdint>

struct uchannel;

constexpr int MAX_DEVS = 256;

enum : int { CHANNEL_CMD = 0, CHANNEL_STA = 1, CHANNEL_SERIAL = 2, CHANNEL_COUNT = 3 };

enum dstate_t : int { DS_VIRTUAL = 0, DS_MANUAL = 1, DS_REPORTED = 2 };

// A device's identity: a plain record, copied whole. Texts are GBK bytes, zero-terminated.
struct dinfo {
    std::uint32_t ip;    // host order; 0 = none
    std::uint8_t mac[6]; // absent when the first four bytes are 0
    char name[20 + 1];
    char model[11 + 1];
    char version[7 + 1];
    std::int32_t eth;
    std::int32_t aserial;
    std::int32_t sserial;
    std::int32_t parallel;
    std::int32_t usb;
    char remark[63 + 1];
};

struct device {
    struct uchannel* uchannel[CHANNEL_COUNT] = {}; // open channels by index, null when idle
    dinfo dev{};
    int index = -1;
    dstate_t dstate = DS_VIRTUAL;
    void* fm_check = nullptr; // its monitor window, null when closed
};
