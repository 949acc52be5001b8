// vantorctl configuration history: the versions of a device's backed-up configuration in a
// git repository of backups, and the setting-level difference between two of them.

#include "commands.h"
#include "devcli.h"

#include "app/cfghistory.h"
#include "pconf/cfgdiff.h"
#include "syswin/gbk.h"
#include "syswin/sys.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace devcli;

namespace {

std::string short_id(const std::string& id) {
    return id.substr(0, 7);
}

nlohmann::ordered_json side(const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(gbk_to_utf8(*v)) : nlohmann::ordered_json(nullptr);
}

// Exit status as cfg diff's: 0 the same, 1 different, 2 on error.
int print_diff(const HistoryOptions& o, const std::string& before, const std::string& after) {
    std::string a, b;
    if (!cfg_canonical_bytes(before, a) || !cfg_canonical_bytes(after, b)) {
        std::fprintf(stderr, "vantorctl history: a version of %s.cfg is not a configuration\n",
                     o.ip.c_str());
        return 2;
    }
    const std::vector<CfgChange> changes = cfg_diff(a, b);
    if (o.json) {
        for (const CfgChange& c : changes) {
            const nlohmann::ordered_json j = {{"section", gbk_to_utf8(c.section)},
                                              {"key", gbk_to_utf8(c.key)},
                                              {"before", side(c.before)},
                                              {"after", side(c.after)}};
            std::printf(
                "%s\n",
                j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
        }
    } else if (!changes.empty()) {
        const std::string text = cfg_diff_text(changes);
        std::fwrite(text.data(), 1, text.size(), stdout);
        const std::size_t n = changes.size();
        std::printf("%zu setting%s differ%s\n", n, n == 1 ? "" : "s", n == 1 ? "s" : "");
    }
    return changes.empty() ? 0 : 1;
}

} // namespace

int history_run(const HistoryOptions& o) {
    std::vector<HistoryVersion> versions;
    std::string err;
    if (!history_versions(o.dir, o.ip, versions, err)) {
        std::fprintf(stderr, "vantorctl history: %s\n", err.c_str());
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
            before = versions[1].bytes;
            after = versions[0].bytes;
        } else {
            if (!history_file_at(o.dir, o.ip, o.revs[0], before, err) ||
                (o.revs.size() > 1 && !history_file_at(o.dir, o.ip, o.revs[1], after, err))) {
                std::fprintf(stderr, "vantorctl history: %s\n", err.c_str());
                return 2;
            }
            if (o.revs.size() == 1) {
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
            const nlohmann::ordered_json j = {{"commit", v.id},
                                              {"date", v.date},
                                              {"changed", v.changed < 0
                                                              ? nlohmann::ordered_json(nullptr)
                                                              : nlohmann::ordered_json(v.changed)}};
            std::printf("%s\n", j.dump().c_str());
        } else {
            std::printf("%s  %s  %s\n", short_id(v.id).c_str(), v.date.c_str(),
                        v.changed < 0 ? "?" : std::to_string(v.changed).c_str());
        }
    }
    return EXIT_OK;
}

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
    const std::string first = c.message.substr(0, c.message.find('\n'));
    if (json) {
        const nlohmann::ordered_json j = {{"commit", c.id.empty() ? nlohmann::ordered_json(nullptr)
                                                                  : nlohmann::ordered_json(c.id)},
                                          {"changed", c.changed},
                                          {"unchanged", c.unchanged},
                                          {"failed", c.failed}};
        std::printf("%s\n", j.dump().c_str());
    } else if (c.id.empty()) {
        std::printf("history: no change, nothing committed (%s)\n", first.c_str());
    } else {
        std::printf("history: committed %s %s\n", short_id(c.id).c_str(), first.c_str());
    }
    return true;
}

int cmd_history(int argc, char** argv) {
    HistoryOptions o;
    Args a;
    // "--diff" takes up to two revisions after it; they are the positionals after DIR and IP.
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::string(argv[i]) == "--diff") {
            o.diff = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    rest.push_back(nullptr);
    bool ok = parse_args(static_cast<int>(rest.size()) - 1, rest.data(), {}, a) &&
              a.pos.size() >= 2 && a.pos.size() <= (o.diff ? 4u : 2u);
    if (ok) {
        const std::uint32_t ip = cli_ip("history", a.pos[1]);
        ok = ip != 0;
        if (ok) o.ip = ip_to_text(ip);
    }
    if (!ok) {
        std::fprintf(
            stderr,
            "usage: vantorctl history DIR IP [--diff [REV [REV2]]] [--json]\n"
            "  lists the versions of the device's configuration in the backup repository DIR\n"
            "  (made by \"backup --history\"), newest first: commit, date, settings changed.\n"
            "  --diff: the settings that differ between two versions (default: the last two;\n"
            "  REV alone: REV against the newest); exit status 0 when the same, 1 when they\n"
            "  differ, 2 on error.\n");
        return EXIT_USAGE;
    }
    o.dir = a.pos[0];
    o.revs.assign(a.pos.begin() + 2, a.pos.end());
    o.json = a.json;
    return history_run(o);
}
