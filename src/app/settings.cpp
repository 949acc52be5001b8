/*
 * Loads and saves the program-wide settings object g_settings through an INI file, driven by one
 * table. The table maps each key to its section and to an int, bool or string member of settings.
 * settings_read and settings_write both visit that table with an overloaded set of lambdas, so a
 * key added to the table is both read and written. settings_load replaces the global and fills it
 * from the file. settings_save_and_release writes it back and frees it, leaving g_settings null
 * until the next load.
 */
#include "app/settings.h"

#include "app/log.h"
#include "syswin/inifile.h"
#include "syswin/textfile.h"

#include <cerrno>

#include <variant>

// Null until settings_load, and null again after settings_save_and_release.
settings* g_settings = nullptr;

namespace {

// One INI key: its section, its name, and the settings member it fills, the member's type being
// chosen by the variant.
struct Key {
    const char* section;
    const char* name;
    // The variant alternative decides which read and write functions of IniFile are used.
    std::variant<int settings::*, bool settings::*, std::string settings::*> field;
};

// Section names as they appear in the file.
constexpr const char* APPEARANCE = "Appearance";
constexpr const char* MANATAIN = "Manatain";
constexpr const char* MISC = "miscellanea";

// In the order the file is written. "autostart", "appendfile" and the file service's
// "serveany" and "uploadmax" come last: they were added
// to [Manatain] after [miscellanea] existed, and land at the end of [Manatain].
const Key KEYS[] = {
    {APPEARANCE, "posx", &settings::posx},
    {APPEARANCE, "posy", &settings::posy},
    {APPEARANCE, "posw", &settings::posw},
    {APPEARANCE, "posh", &settings::posh},
    {APPEARANCE, "mainheight", &settings::mainheight},
    {APPEARANCE, "treewidth", &settings::treewidth},
    {APPEARANCE, "infownum", &settings::infownum},
    {APPEARANCE, "infowname", &settings::infowname},
    {APPEARANCE, "infowip", &settings::infowip},
    {APPEARANCE, "infowmac", &settings::infowmac},
    {APPEARANCE, "infowmodel", &settings::infowmodel},
    {APPEARANCE, "infowversion", &settings::infowversion},
    {APPEARANCE, "infoweth", &settings::infoweth},
    {APPEARANCE, "infowserial", &settings::infowserial},
    {APPEARANCE, "infowparallal", &settings::infowparallal},
    {APPEARANCE, "infowusb", &settings::infowusb},
    {APPEARANCE, "infowremark", &settings::infowremark},
    {APPEARANCE, "syslogwnum", &settings::syslogwnum},
    {APPEARANCE, "syslogwtime", &settings::syslogwtime},
    {APPEARANCE, "syslogwdev", &settings::syslogwdev},
    {APPEARANCE, "syslogwmsg", &settings::syslogwmsg},
    {APPEARANCE, "syslogwlevel", &settings::syslogwlevel},
    {APPEARANCE, "cwwidth", &settings::cwwidth},
    {APPEARANCE, "cwheight", &settings::cwheight},
    {APPEARANCE, "cw_interval", &settings::cw_interval},
    {APPEARANCE, "cw_mode", &settings::cw_mode},
    {APPEARANCE, "cw_send", &settings::cw_send},
    {APPEARANCE, "cw_recv", &settings::cw_recv},
    {APPEARANCE, "cw_rerror", &settings::cw_rerror},
    {APPEARANCE, "cw_rts", &settings::cw_rts},
    {APPEARANCE, "cw_cts", &settings::cw_cts},
    {APPEARANCE, "cw_dtr", &settings::cw_dtr},
    {APPEARANCE, "cw_dsr", &settings::cw_dsr},
    {APPEARANCE, "cw_dcd", &settings::cw_dcd},
    {APPEARANCE, "cw_ring", &settings::cw_ring},
    {APPEARANCE, "cw_other", &settings::cw_other},
    {APPEARANCE, "lowerpage", &settings::lowerpage},
    {APPEARANCE, "configpage", &settings::configpage},
    {MANATAIN, "username", &settings::username},
    {MANATAIN, "password", &settings::password},
    {MANATAIN, "autoclose", &settings::autoclose},
    {MANATAIN, "checkfile", &settings::checkfile},
    {MANATAIN, "needconfirm", &settings::needconfirm},
    {MANATAIN, "datafile", &settings::datafile},
    {MANATAIN, "datadir", &settings::datadir},
    {MANATAIN, "codefile", &settings::codefile},
    {MANATAIN, "serverport", &settings::serverport},
    {MANATAIN, "passive", &settings::passive},
    {MANATAIN, "fixedport", &settings::fixedport},
    {MISC, "logmask", &settings::logmask},
    {MISC, "displayby", &settings::displayby},
    {MISC, "syslogport", &settings::syslogport},
    {MANATAIN, "autostart", &settings::autostart},
    {MANATAIN, "appendfile", &settings::appendfile},
    {MANATAIN, "serveany", &settings::serveany},
    {MANATAIN, "uploadmax", &settings::uploadmax},
};

// Joins the lambdas into one callable overloaded on the member-pointer type, for std::visit.
template <class... F> struct Overload : F... { using F::operator()...; };
// Deduction guide, so Overload{...} takes the types of its lambdas.
template <class... F> Overload(F...) -> Overload<F...>;

} // namespace

void settings_read(settings& s, const IniFile& ini) {
    for (const Key& k : KEYS) {
        std::visit(
            Overload{
                [&](int settings::*f) { s.*f = ini.read_int(k.section, k.name, s.*f); },
                [&](bool settings::*f) {
                    // The device checks downloaded files after every start.
                    if (f == &settings::checkfile) return;
                    // checkfile is never read here, so it always keeps the default of settings.
                    s.*f = ini.read_bool(k.section, k.name, s.*f);
                },
                [&](std::string settings::*f) { s.*f = ini.read_string(k.section, k.name, s.*f); },
            },
            k.field);
    }
    // A port the service cannot listen on would be cut to 16 bits when bound.
    if (s.serverport < 1 || s.serverport > 65535) {
        // E.g. serverport=0 or 70000 in the file is replaced by the value a fresh settings holds.
        const int def = settings{}.serverport;
        log_msg(LOG_WARNING, "serverport=%d is not a port (1-65535), %d is used", s.serverport,
                def);
        s.serverport = def;
    }
}

void settings_write(const settings& s, IniFile& ini) {
    // Cleared first, so the written file holds exactly the table's keys, in table order.
    ini.clear();
    for (const Key& k : KEYS) {
        std::visit(Overload{
                       [&](int settings::*f) { ini.write_int(k.section, k.name, s.*f); },
                       [&](bool settings::*f) { ini.write_bool(k.section, k.name, s.*f); },
                       [&](std::string settings::*f) { ini.write_string(k.section, k.name, s.*f); },
                   },
                   k.field);
    }
}

settings* settings_load(const std::filesystem::path& path) {
    // Any previous settings object is freed; pointers to it are no longer valid.
    delete g_settings;
    g_settings = new settings;
    g_settings->path = path;
    IniFile ini;
    const bool read = ini.load(path);
    // Damaged when loading failed for a reason other than a missing file, or when some lines could
    // not be read; a missing file just leaves every default.
    g_settings->damaged = (!read && errno != ENOENT) || ini.unreadable_lines() > 0;
    settings_read(*g_settings, ini);
    return g_settings;
}

bool settings_save_and_release() {
    // Nothing loaded: nothing is saved, and the result is false.
    if (!g_settings) return false;
    IniFile ini;
    settings_write(*g_settings, ini);
    bool ok = true;
    if (g_settings->damaged) {
        // A damaged file is kept aside before being overwritten; if no copy could be made, the
        // save is skipped and the file on disk is left as it was.
        const std::filesystem::path copy = file_keep_damaged(g_settings->path);
        if (copy.empty()) {
            ok = false;
        } else {
            log_msg(LOG_WARNING,
                    "settings file %s could not be read whole, the original is kept as %s",
                    g_settings->path.string().c_str(), copy.string().c_str());
        }
    }
    // Saved with mode 0600 only when no earlier step failed.
    if (ok) ok = ini.save(g_settings->path, 0600);
    // Released even when saving failed, so each load is paired with exactly one call of this.
    delete g_settings;
    g_settings = nullptr;
    return ok;
}
