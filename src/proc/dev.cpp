/*
 * Keeps every known device in a fixed array of MAX_DEVS slots. Records are created in the lowest
 * free slot or outside the table. Destroying one closes its monitor, pending logins and channels
 * before its slot is cleared. A manual add is refused when a non-virtual record already has its
 * address. A report updates the first record with the same MAC, else the first with the same
 * address, else the fresh record. Captions and the numbered ini keys read each fixed-size text
 * field up to its first zero or its full length.
 */
#include "proc/dev.h"

#include "app/log.h"
#include "app/timetext.h"
#include "proc/devcmd.h"
#include "proc/udp.h"
#include "syswin/gbk.h"
#include "syswin/inifile.h"
#include "syswin/sys.h"
#include "syswin/vassert.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Slot i holds either null or the record whose index is i; dev_destroy asserts that pairing.
device* table[MAX_DEVS];

// Time stamp and origin word, e.g. "2026-12-12 18:30:00 设备报告". The stamp is text in the
// user's locale; the remark field holds GBK like every device text.
void stamp_remark(char (&remark)[64], const std::string& origin_gbk) {
    // An unusually long locale format is cut, never the origin word.
    std::string text = gbk_cut(utf8_to_gbk(time_text(std::time(nullptr))), 40);
    text += origin_gbk;
    // The stamp is cut to 40 bytes so the origin word fits, and the text must stay shorter than
    // the field so that the terminator fits too.
    VASSERT_MSG(text.size() < sizeof remark, "strlen(remark)<64", "proc/dev");
    gbk_copy(remark, sizeof remark, text);
}

} // namespace

dev_tree_hooks& dev_hooks() {
    // The defaults do nothing, and attach_found accepts every device, so a found device keeps the
    // slot dev_create gave it.
    static dev_tree_hooks hooks{
        [](device*, bool) {}, [](device*) { return true; }, [] {}, [] {}, [](device*) {},
    };
    return hooks;
}

device* dev_create() {
    for (int i = 0; i < MAX_DEVS; ++i) {
        if (table[i] == nullptr) {
            device* d = new device{};
            d->dstate = DS_VIRTUAL;
            d->index = i;
            table[i] = d;
            return d;
        }
    }
    log_msg(LOG_ERROR, "fatal error: too many devices, max is %d", MAX_DEVS);
    return nullptr;
}

device* dev_create_temporary() {
    device* d = new device{};
    d->dstate = DS_VIRTUAL;
    // Index -1 marks a record outside the table, and dev_destroy then leaves every slot alone.
    d->index = -1;
    return d;
}

void dev_destroy(device* d, bool release) {
    const int i = d->index;
    VASSERT_MSG(i < MAX_DEVS, "i<MAX_DEVS", "proc/dev");
    VASSERT_MSG(i == -1 || table[i] == d, "index==i", "proc/dev");
    if (d->fm_check) {
        dev_hooks().close_monitor(d);
        d->fm_check = nullptr;
    }
    dev_drop_logins(d);
    for (uchannel* ch : d->uchannel) {
        if (ch) uchannel_close(ch, true); // clears the slot
    }
    if (i >= 0) table[i] = nullptr;
    d->index = -1;
    // With release false the caller keeps the record, now outside the table with index -1.
    if (release) delete d;
}

device* dev_at(int i) {
    return i >= 0 && i < MAX_DEVS ? table[i] : nullptr;
}

int dev_count() {
    int n = 0;
    for (device* d : table) n += d != nullptr;
    return n;
}

bool mac_present(const std::uint8_t mac[6]) {
    // Only the first four bytes are tested, so a MAC whose first four bytes are zero counts as
    // absent.
    return mac[0] != 0 || mac[1] != 0 || mac[2] != 0 || mac[3] != 0;
}

const char* dev_set_manual(device* d, std::uint32_t ip1) {
    VASSERT(d->dstate == DS_VIRTUAL, "proc/dev");
    VASSERT(ip1 != 0, "proc/dev");
    for (device* other : table) {
        // Virtual records are skipped, so a record not yet placed never blocks an address; d
        // itself is skipped too.
        if (other && other != d && other->dstate != DS_VIRTUAL && other->dev.ip == ip1) {
            return "具有相同IP的设备已经存在";
        }
    }
    d->dev.ip = ip1;
    d->dstate = DS_MANUAL;
    stamp_remark(d->dev.remark, GBK(" 手工添加"));
    return nullptr;
}

const char* dev_merge(device* fresh, const dinfo& reported) {
    VASSERT(reported.ip != 0, "proc/dev");
    device* target = nullptr;
    const char* text = nullptr;
    // An absent MAC is not matched, since every report without one would otherwise match the first
    // record that also lacks one.
    if (mac_present(reported.mac)) {
        for (device* d : table) {
            if (d && d->dstate != DS_VIRTUAL && std::memcmp(d->dev.mac, reported.mac, 6) == 0) {
                target = d;
                text = "device with same mac updated";
                break;
            }
        }
    }
    if (!target) {
        for (device* d : table) {
            if (d && d->dstate != DS_VIRTUAL && d->dev.ip == reported.ip) {
                target = d;
                text = "device with same ip updated";
                break;
            }
        }
    }
    if (!target) target = fresh;
    target->dstate = DS_REPORTED;
    // The whole identity is replaced, so a matched record's earlier remark gives way to the
    // reported one.
    target->dev = reported;
    // A device never reports a remark: note when and how it was found.
    if (target->dev.remark[0] == '\0') stamp_remark(target->dev.remark, GBK(" 设备报告"));
    return text;
}

std::string deviceCaption(const device* d, int mode) {
    switch (mode) {
    case DM_IP:
        return ip_to_text(d->dev.ip);
    case DM_NAME: {
        const std::size_t len = strnlen(d->dev.name, sizeof d->dev.name);
        // A name is shown only when it has 1 to 20 bytes; an empty or longer name falls back to
        // the address.
        if (len > 0 && len <= 20) return std::string(d->dev.name, len);
        return ip_to_text(d->dev.ip);
    }
    case DM_MAC:
        return mac_present(d->dev.mac) ? mac_to_text(d->dev.mac) : ip_to_text(d->dev.ip);
    }
    // Reached only for a mode other than the three handled above.
    VASSERT_MSG(false, "mode==0 || mode==1 || mode==2", "proc/dev");
}

void dev_save(const device* d, IniFile& ini, const std::string& section, int n) {
    const std::string k = std::to_string(n);
    const dinfo& i = d->dev;
    ini.write_string(section, "ip" + k, ip_to_text(i.ip));
    ini.write_string(section, "mac" + k, mac_to_text(i.mac));
    // A text field may fill its array with no terminator, so strnlen bounds each read.
    ini.write_string(section, "name" + k, std::string(i.name, strnlen(i.name, sizeof i.name)));
    ini.write_string(section, "model" + k, std::string(i.model, strnlen(i.model, sizeof i.model)));
    ini.write_string(section, "version" + k,
                     std::string(i.version, strnlen(i.version, sizeof i.version)));
    ini.write_int(section, "eth" + k, i.eth);
    ini.write_int(section, "aserial" + k, i.aserial);
    ini.write_int(section, "sserial" + k, i.sserial);
    ini.write_int(section, "parallel" + k, i.parallel);
    ini.write_int(section, "usb" + k, i.usb);
    ini.write_string(section, "remark" + k,
                     std::string(i.remark, strnlen(i.remark, sizeof i.remark)));
}

int dev_load(device* d, const IniFile& ini, const std::string& section, int n) {
    const std::string k = std::to_string(n);
    dinfo& i = d->dev;
    // Cleared first, so keys missing from the file read as zero or empty instead of keeping the
    // previous identity.
    i = dinfo{};
    i.ip = ip_from_text(ini.read_string(section, "ip" + k, "").c_str());
    // An address of 0 rejects the entry before any other key is read.
    if (i.ip == 0) return -1;
    if (mac_from_text(ini.read_string(section, "mac" + k, "").c_str(), i.mac) != 0) return -1;
    gbk_copy(i.name, sizeof i.name, ini.read_string(section, "name" + k, ""));
    gbk_copy(i.model, sizeof i.model, ini.read_string(section, "model" + k, ""));
    gbk_copy(i.version, sizeof i.version, ini.read_string(section, "version" + k, ""));
    i.eth = ini.read_int(section, "eth" + k, 0);
    i.aserial = ini.read_int(section, "aserial" + k, 0);
    i.sserial = ini.read_int(section, "sserial" + k, 0);
    i.parallel = ini.read_int(section, "parallel" + k, 0);
    i.usb = ini.read_int(section, "usb" + k, 0);
    gbk_copy(i.remark, sizeof i.remark, ini.read_string(section, "remark" + k, "???"));
    return 0;
}
