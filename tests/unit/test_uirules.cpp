// Decisions of the search dialog and the information grid.

#include "app/uirules.h"

#include <gtest/gtest.h>

TEST(ScanRange, FieldsAsTheDialogChecksThem) {
    struct {
        const char *start, *end;
        ScanRangeCheck check;
        std::uint32_t first, total;
    } cases[] = {
        {"192.168.1.1", "192.168.1.1", SR_OK, 0xC0A80101, 1},
        {"127.0.0.10", "127.0.0.20", SR_OK, 0x7F00000A, 11},
        {"10.0.0.254", "10.0.1.1", SR_OK, 0x0A0000FE, 4},
        {"10.1", "10.1", SR_OK, 0x0A000001, 1}, // inet_addr rules
        {"bad", "10.0.0.1", SR_BAD_START, 0, 0},
        {"10.0.0.1", "255.255.255.255", SR_BAD_END, 0, 0},
        {"10.0.0.1", "", SR_BAD_END, 0, 0},
        {"10.0.0.2", "10.0.0.1", SR_REVERSED, 0, 0},
        {"0.0.0.0", "200.0.0.0", SR_REVERSED, 0, 0}, // longer than 2^31 addresses
    };
    for (auto c : cases) {
        std::uint32_t first = 0, total = 0;
        EXPECT_EQ(scan_range_check(c.start, c.end, &first, &total), c.check)
            << c.start << " " << c.end;
        // The outputs are compared only for SR_OK, so a failing check may leave them as they were.
        if (c.check == SR_OK) {
            EXPECT_EQ(first, c.first) << c.start;
            EXPECT_EQ(total, c.total) << c.start;
        }
    }
}

TEST(ScanRange, SliderPauses) {
    // The pause in ms for each of the four slider positions, each ten times shorter than the one
    // before.
    const int expect[] = {1000, 100, 10, 1};
    for (int p = 0; p < 4; ++p) EXPECT_EQ(scan_pause_ms(p), expect[p]);
}

// Enable flags for the grid's four actions from the row count, the first and last selected rows
// and a MAC; a selection beyond the filled rows allows only updateAll, and reset also needs a
// single row and a MAC that is not all zeros.
TEST(GridActions, EnableRules) {
    const std::uint8_t mac[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
    // An all-zero MAC, as a manually added device has.
    const std::uint8_t none[6] = {};
    // Nonzero only in its last two bytes, which is still enough to allow reset.
    const std::uint8_t tail[6] = {0, 0, 0, 0, 0x12, 0x34};
    struct {
        int count, first, last;
        const std::uint8_t* mac;
        GridActions expect;
    } cases[] = {
        {0, 0, 0, nullptr, {false, false, false, false}}, // empty grid
        {2, 4, 4, nullptr, {true, false, false, false}},  // empty row below the filled ones
        {2, 0, 0, mac, {true, true, true, true}},
        {2, 0, 1, mac, {true, true, true, false}},  // a range: no reset
        {2, 1, 1, none, {true, true, true, false}}, // manual device without MAC
        {2, 1, 1, tail, {true, true, true, true}},  // only the last two bytes set
    };
    for (auto c : cases) {
        const GridActions a = grid_actions(c.count, c.first, c.last, c.mac);
        EXPECT_EQ(a.updateAll, c.expect.updateAll) << c.count << " " << c.first;
        EXPECT_EQ(a.update, c.expect.update) << c.count << " " << c.first;
        EXPECT_EQ(a.indicate, c.expect.indicate) << c.count << " " << c.first;
        EXPECT_EQ(a.reset, c.expect.reset) << c.count << " " << c.first;
    }
}

TEST(ResetFields, AddressAndMaskChecks) {
    const struct {
        const char *ip, *mask;
        ResetFieldsCheck check;
    } cases[] = {
        {"192.168.1.11", "255.255.255.0", RF_OK},
        {"10.1.2.3", "255.0.0.0", RF_OK},
        {"10.1.2.3", "255.255.255.254", RF_OK}, // a point-to-point pair has no broadcast
        {"", "255.255.255.0", RF_BAD_IP},
        {"0.0.0.0", "255.255.255.0", RF_BAD_IP},
        {"192.168.1.300", "255.255.255.0", RF_BAD_IP},
        {"192.168.1.11", "", RF_BAD_MASK},
        {"192.168.1.11", "0.0.0.0", RF_BAD_MASK},
        {"192.168.1.11", "255.255.255.255", RF_BAD_MASK},
        {"192.168.1.11", "255.0.255.0", RF_BAD_MASK},
        {"192.168.1.11", "255.255.255.1", RF_BAD_MASK},
        {"192.168.1.0", "255.255.255.0", RF_NOT_HOST},
        {"192.168.1.255", "255.255.255.0", RF_NOT_HOST},
        {"192.168.1.255", "255.255.0.0", RF_OK},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reset_fields_check(c.ip, c.mask), c.check) << c.ip << " / " << c.mask;
    }
}
