#pragma once
// What the configuration editor decides, apart from its widgets: the version check, the
// repair of references between hosts, profiles and serial ports, key allocation, the list
// frame's button rules, the checks and default blocks of its pages and dialogs. Texts meant
// for the user are UTF-8; record fields stay GBK.

#include "pconf/config.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---- opening ----

// The third dotted number of a version text ("1.0.26.6" -> 26, "2.1.26" -> 26), or -1 when
// the text has no third number.
int cfg_version_third(std::string_view version);
// Whether the editor must ask before it shows a configuration written by a device of version
// `device` (GBK). A text without a third number cannot be compared and counts as differing,
// so the user decides.
bool cfg_version_differs(std::string_view console, std::string_view device);
// The question asked when the versions differ.
std::string cfg_version_question(std::string_view console, std::string_view device);

// Removes host keys that match no host from Terminal profiles and closes serial ports whose
// profile no longer exists. Returns the warnings, in the order they are shown.
std::vector<std::string> cfg_repair_refs(ConfigRecord& rec);

// The last host and profile keys issued; new and duplicated entries take the next value, and
// a deleted entry never frees its key.
struct CfgKeys {
    std::int32_t last_host = 0;
    std::int32_t last_profile = 0;
    void reset(const ConfigRecord& rec) {
        last_host = cfg_max_host_key(rec);
        last_profile = cfg_max_profile_key(rec);
    }
    std::int32_t next_host() { return ++last_host; }
    std::int32_t next_profile() { return ++last_profile; }
};

// ---- the shared list frame ----

enum { LE_NEW = 0, LE_DUP = 1, LE_MODIFY = 2 }; // edit modes handed to a page

struct ListButtons {
    bool add, dup, edit, del;
};
ListButtons list_buttons(int count, int capacity, bool selected);

// ---- network page ----

// The default gateway lives in route 0; a gateway typed on a device without routes makes
// route 0 (destination 0, mask 0), a cleared one leaves it empty, and an empty route is not
// written.
void cfg_set_default_gateway(CfgNetwork& net, std::uint32_t gateway);

// ---- hosts ----

enum HostCheck { HOST_OK, HOST_BAD_NAME, HOST_BAD_ADDRESS, HOST_NO_EMULATION };
HostCheck cfg_host_check(std::string_view name, std::string_view address, int emulation);
// The port shown after the protocol changes: 23 for telnet and 22 for ssh1, but only when
// the port was one of 0, 22, 23; any other port stays.
int cfg_host_port_for_protocol(int port, int protocol);
// "缺省" of the host dialog: telnet, port 23, vt100, no binary mode; the rest stays.
void cfg_host_defaults(CfgHost& host);

// ---- print and management pages ----

// "缺省" of the print page: raw printing on port 9100, LPR on with the queue "vantorprinter"
// when no queue is named, query mode on; the form feed stays.
void cfg_printer_defaults(CfgPrinter& printer);

enum PasswordCheck { PWD_OK, PWD_ROOT_MISMATCH, PWD_USER_MISMATCH };
// Root first, then user; each against its confirmation.
PasswordCheck cfg_password_check(std::string_view root, std::string_view root_again,
                                 std::string_view user, std::string_view user_again);
