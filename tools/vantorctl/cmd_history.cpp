// vantorctl configuration history: the versions of a device's backed-up configuration in a
// git repository of backups, and the setting-level difference between two of them.

#include "commands.h"
#include "devcli.h"

#include "cliargs.h"

#include "app/cfghistory.h"
#include "pconf/cfgdiff.h"
#include "syswin/gbk.h"
#include "syswin/sys.h"

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace devcli;

namespace {

// What the history command was given.
struct HistoryOptions {
    std::string dir;               // the backup repository
    std::string ip;                // the device's address, dotted
    bool diff = false;             // the difference between two versions instead of the list
    std::vector<std::string> revs; // up to two revisions for the difference
    bool json = false;
};

// Returns the first seven characters of the id. An id shorter than that is returned whole.
std::string short_id(const std::string& id) {
    return id.substr(0, 7);
}

// A setting missing from one version becomes JSON null on that side. A present value is converted
// from GBK to UTF-8.
Json side(const std::optional<std::string>& v) {
    return v ? Json(gbk_to_utf8(*v)) : Json(nullptr);
}

// Exit status as cfg diff's: 0 the same, 1 different, 2 on error.
int print_diff(const HistoryOptions& o, const std::string& before, const std::string& after) {
    std::string a, b;
    // Both versions go through cfg_canonical_bytes first, and cfg_diff compares those canonical
    // forms, not the committed bytes.
    if (!cfg_canonical_bytes(before, a) || !cfg_canonical_bytes(after, b)) {
        std::fprintf(stderr, "vantorctl history: a version of %s.cfg is not a configuration\n",
                     o.ip.c_str());
        return 2;
    }
    const std::vector<CfgChange> changes = cfg_diff(a, b);
    // JSON mode prints one object per changed setting, and nothing when the versions are equal.
    // The exit status still tells equal from different.
    if (o.json) {
        for (const CfgChange& c : changes) {
            const Json j = {{"section", gbk_to_utf8(c.section)},
                            {"key", gbk_to_utf8(c.key)},
                            {"before", side(c.before)},
                            {"after", side(c.after)}};
            print_json(j);
        }
    } else if (!changes.empty()) {
        const std::string text = cfg_diff_text(changes);
        std::fwrite(text.data(), 1, text.size(), stdout);
        const std::size_t n = changes.size();
        // The wording agrees with the count, for example "1 setting differs" and "3 settings
        // differ".
        std::printf("%zu setting%s differ%s\n", n, n == 1 ? "" : "s", n == 1 ? "s" : "");
    }
    return changes.empty() ? 0 : 1;
}

int history_run(const HistoryOptions& o) {
    std::vector<HistoryVersion> versions;
    std::string err;
    if (!history_versions(o.dir, o.ip, versions, err)) {
        std::fprintf(stderr, "vantorctl history: %s\n", err.c_str());
        // With --diff the error status is 2, as for cfg diff. The plain listing fails with
        // EXIT_FAILED instead.
        return o.diff ? 2 : EXIT_FAILED;
    }
    if (o.diff) {
        // Default: the last two versions; one revision: it against the newest version.
        std::string before, after;
        if (o.revs.empty()) {
            if (versions.size() < 2) {
                std::fprintf(stderr, "vantorctl history: %s.cfg has %zu version%s in %s\n",
                             o.ip.c_str(), versions.size(), versions.size() == 1 ? "" : "s",
                             o.dir.c_str());
                return 2;
            }
            // versions is newest first: index 0 is the latest commit and index 1 the one before
            // it.
            before = versions[1].bytes;
            after = versions[0].bytes;
        } else {
            // REV is read into before. REV2, when given, is read into after. A failure reading
            // either one ends the command with status 2.
            if (!history_file_at(o.dir, o.ip, o.revs[0], before, err) ||
                (o.revs.size() > 1 && !history_file_at(o.dir, o.ip, o.revs[1], after, err))) {
                std::fprintf(stderr, "vantorctl history: %s\n", err.c_str());
                return 2;
            }
            if (o.revs.size() == 1) {
                // With one revision the newest listed version is the other side, so an empty
                // history fails here even though REV itself was read.
                if (versions.empty()) {
                    std::fprintf(stderr, "vantorctl history: %s.cfg is not in %s\n", o.ip.c_str(),
                                 o.dir.c_str());
                    return 2;
                }
                after = versions[0].bytes;
            }
        }
        return print_diff(o, before, after);
    }
    if (versions.empty()) {
        std::fprintf(stderr, "vantorctl history: %s.cfg was never committed in %s\n", o.ip.c_str(),
                     o.dir.c_str());
        return EXIT_FAILED;
    }
    for (const HistoryVersion& v : versions) {
        if (o.json) {
            const Json j = {{"commit", v.id},
                            {"date", v.date},
                            {"changed", v.changed < 0 ? Json(nullptr) : Json(v.changed)}};
            print_json(j);
        } else {
            std::printf("%s  %s  %s\n", short_id(v.id).c_str(), v.date.c_str(),
                        v.changed < 0 ? "?" : std::to_string(v.changed).c_str());
        }
    }
    return EXIT_OK;
}

} // namespace

// Wraps history_prepare for the backup command and prints its error with the backup prefix.
bool backup_history_prepare(const std::string& dir) {
    std::string err;
    if (history_prepare(dir, err)) return true;
    std::fprintf(stderr, "vantorctl backup: %s\n", err.c_str());
    return false;
}

bool backup_history_commit(const std::string& dir, const std::vector<HistoryRead>& run, bool json) {
    HistoryCommit c;
    std::string err;
    if (!history_commit(dir, run, c, err)) {
        std::fprintf(stderr, "vantorctl backup: history not committed: %s\n", err.c_str());
        return false;
    }
    // find returns npos when there is no newline, and substr then keeps the whole message.
    const std::string first = c.message.substr(0, c.message.find('\n'));
    if (json) {
        // An empty id means nothing was committed. The commit field is then null, and the text
        // form says no change.
        const Json j = {{"commit", c.id.empty() ? Json(nullptr) : Json(c.id)},
                        {"changed", c.changed},
                        {"unchanged", c.unchanged},
                        {"failed", c.failed}};
        print_json(j);
    } else if (c.id.empty()) {
        std::printf("history: no change, nothing committed (%s)\n", first.c_str());
    } else {
        std::printf("history: committed %s %s\n", short_id(c.id).c_str(), first.c_str());
    }
    return true;
}

Run define_history(CLI::App& cmd) {
    auto o = std::make_shared<HistoryOptions>();
    cli::describe(cmd, "DIR IP [--diff [REV [REV2]]] [--json]",
                  "  lists the versions of the device's configuration in the backup repository "
                  "DIR\n"
                  "  (made by \"backup --history\"), newest first: commit, date, settings "
                  "changed.");
    cmd.add_option("DIR", o->dir)->required();
    cliargs::add_checked(cmd, "IP", [o](const std::string& v) {
        const std::uint32_t ip = cli_ip("history", v);
        if (ip == 0) return "IP: \"" + v + "\" is not an IPv4 address";
        // The address is stored in ip_to_text's dotted form. The <ip>.cfg file name is then the
        // same however the address was typed.
        o->ip = ip_to_text(ip);
        return std::string();
    })->required();
    CLI::Option* diff =
        cmd.add_flag("--diff", o->diff,
                     "the settings that differ between two versions (default: the last two;\n"
                     "REV alone: REV against the newest)");
    // The positionals are held in this shared array, not in o->revs. Only the ones actually given
    // are pushed at run time, in order.
    auto revs = std::make_shared<std::array<std::string, 2>>();
    CLI::Option* rev = cmd.add_option("REV", (*revs)[0])->needs(diff);
    CLI::Option* rev2 = cmd.add_option("REV2", (*revs)[1]);
    cmd.add_flag("--json", o->json, "one JSON object per line instead of text");
    cmd.footer("Exit status: 0 when listed, 1 on error, 2 for usage errors. With --diff as cfg "
               "diff:\n"
               "0 when the versions are the same, 1 when they differ, 2 on error.");
    return [o, revs, rev, rev2] {
        // count() shows which positionals appeared, so REV alone gives o->revs one entry and REV
        // and REV2 give two.
        if (rev->count()) o->revs.push_back((*revs)[0]);
        if (rev2->count()) o->revs.push_back((*revs)[1]);
        return history_run(*o);
    };
}
