#pragma once
// Decisions the search dialogs and the information grid make, kept free of widgets so they
// can be checked headless.

#include <cstdint>

// Search range from the two fields, parsed with the platform's IPv4 text rules (inet_addr:
// "10.1", "0x0a.0.0.1" are addresses; 255.255.255.255 is refused like garbage).
enum ScanRangeCheck { SR_OK = 0, SR_BAD_START = 1, SR_BAD_END = 2, SR_REVERSED = 3 };
// On SR_OK sets the first address (host order) and the number of addresses (at least 1).
ScanRangeCheck scan_range_check(const char* start, const char* end, std::uint32_t* first,
                                std::uint32_t* total);

// The speed slider: position 0..3 -> pause after each address, 1000/100/10/1 ms.
int scan_pause_ms(int position);

// Which grid actions are enabled. first/last are zero-based device rows of the selection
// (may run past the filled rows); `mac` is the device of row `first` (null for an empty row).
struct GridActions {
    bool updateAll, update, indicate, reset;
};
GridActions grid_actions(int count, int first, int last, const std::uint8_t* mac);

// The speed slider's rate in words (UTF-8), for the label beside it.
const char* scan_rate_words(int position);

// The new address and mask of a factory reset, checked before anything is sent.
enum ResetFieldsCheck { RF_OK = 0, RF_BAD_IP = 1, RF_BAD_MASK = 2, RF_NOT_HOST = 3 };
// RF_BAD_IP: not an address; RF_BAD_MASK: not a mask of contiguous leading ones (0.0.0.0 and
// 255.255.255.255 included); RF_NOT_HOST: the address is its subnet's network or broadcast
// address.
ResetFieldsCheck reset_fields_check(const char* ip, const char* mask);
