#pragma once
// The console's settings: one record, read from vantorm.ini before any window exists, changed
// in memory by the parts that own each value, written back in full when the main window closes.

#include <filesystem>
#include <string>

class IniFile;

struct settings {
    std::filesystem::path path; // the ini file, set at load
    bool debug = false;         // "-d1" on the command line; not stored

    // [Appearance]
    int posx = 0, posy = 0, posw = 800, posh = 600;
    int mainheight = 350, treewidth = 150;
    int infownum = 20, infowname = 100, infowip = 128, infowmac = 148, infowmodel = 80,
        infowversion = 110, infoweth = 28, infowserial = 28, infowparallal = 28, infowusb = 28,
        infowremark = 220;
    int syslogwnum = 40, syslogwtime = 120, syslogwdev = 110, syslogwmsg = 520;
    int syslogwlevel = 90; // the syslog grid's level column
    int cwwidth = 700, cwheight = 500, cw_interval = 1;
    int cw_mode = 80, cw_send = 80, cw_recv = 80, cw_rerror = 80, cw_rts = 40, cw_cts = 40,
        cw_dtr = 40, cw_dsr = 40, cw_dcd = 40, cw_ring = 40, cw_other = 240;
    int lowerpage = 0;  // the page of the lower area in front: 0 operation log, 1 syslog
    int configpage = 0; // the configuration editor's page shown last

    // [Manatain]
    std::string username = "root";
    std::string password;
    bool autoclose = true;
    bool checkfile = true; // never read: true after every start
    bool needconfirm = true;
    std::string datafile, datadir, codefile;
    int serverport = 3333;
    bool passive = true;
    int fixedport = 220;
    bool autostart = true;
    bool appendfile = true;
    bool serveany = false; // the file service serves addresses outside the device tree
    int uploadmax = 64;    // the file service's largest upload, MiB

    // [miscellanea]
    int logmask = 199;
    int displayby = 0;
    int syslogport = 514;

    // The file could not be read whole (unreadable lines, or not readable at all): its
    // original is kept as a copy before it is written again.
    bool damaged = false;
};

// The program-wide record; null before settings_load and after settings_save_and_release.
extern settings* g_settings;

// Creates g_settings and fills it from `path` (a missing or unreadable file gives the
// defaults); remembers the path.
settings* settings_load(const std::filesystem::path& path);
// Writes g_settings to its path and frees it; a new file is readable by its owner only (it
// holds the device password). A damaged file is first kept as a copy (WARNING naming it),
// and is not replaced when no copy could be made. Returns false when the file could not be
// written (errno set; the caller reports it).
bool settings_save_and_release();

// The record <-> ini document, for load and save and for tests.
void settings_read(settings& s, const IniFile& ini);
// Clears `ini` and writes every key in the file's order.
void settings_write(const settings& s, IniFile& ini);
