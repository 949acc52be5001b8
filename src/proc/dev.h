#pragma once
// The device table: every device the console knows, in MAX_DEVS fixed slots; how a reported
// identity is merged into it; device captions; and the numbered keys of one device in the
// device list file.

#include "proc/device.h"

#include <cstdint>
#include <functional>
#include <string>

class IniFile;

enum DisplayMode { DM_IP = 0, DM_NAME = 1, DM_MAC = 2 };

// What the device tree does for the core. The defaults suit a program without a tree
// (vantorctl, tests): found devices stay in the table, nothing is drawn.
struct dev_tree_hooks {
    // A command channel opened (true) or closed (false) on the device.
    std::function<void(device*, bool busy)> set_busy;
    // A device answered that is not in the table yet: hang it in the tree. Returns false when
    // it could not be placed; the caller then destroys the record.
    std::function<bool(device*)> attach_found;
    // A known device was updated in place (the tree's selection-change handler).
    std::function<void()> selection_changed;
    // Captions may have changed (addresses after a reset).
    std::function<void()> relabel;
    // Closes and releases a device's monitor window.
    std::function<void(device*)> close_monitor;
};
dev_tree_hooks& dev_hooks();

// A new DS_VIRTUAL record in the lowest free slot, or null (ERROR logged) when all slots are
// taken.
device* dev_create();
// A DS_VIRTUAL record outside the table, for a scan or a broadcast: it never takes one of the
// MAX_DEVS slots, so a scan can find as many devices as the table holds. dev_destroy frees it.
device* dev_create_temporary();
// Closes the monitor window and the channels (their handlers are not called), frees the slot,
// and with `release` frees the record.
void dev_destroy(device* d, bool release = true);
// The record in slot `i`, or null.
device* dev_at(int i);
// Number of records in the table.
int dev_count();

// Manual add: null on success, else the refusal text (UTF-8) to show.
const char* dev_set_manual(device* d, std::uint32_t ip1);
// Merges a reported identity (ip not 0) into the table, `fresh` being a new DS_VIRTUAL record.
// Returns "device with same mac updated" / "device with same ip updated" when an existing
// record took it, null when `fresh` itself did. The target's remark is stamped when empty.
const char* dev_merge(device* fresh, const dinfo& reported);

bool mac_present(const std::uint8_t mac[6]);
// Caption by address (0), name (1) or MAC (2); GBK bytes for the name.
std::string deviceCaption(const device* d, int mode);

// Writes the eleven numbered keys of `d` into `section` of `ini`.
void dev_save(const device* d, IniFile& ini, const std::string& section, int n);
// Clears `d`'s identity and reads the keys; 0 on success, -1 when the entry is unusable
// (no valid address, or a MAC of fewer than six fields).
int dev_load(device* d, const IniFile& ini, const std::string& section, int n);
