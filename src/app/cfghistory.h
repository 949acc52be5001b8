#pragma once
// The history of backed-up configurations: a backup directory that is a git repository keeps
// one <address>.cfg per device, and each backup run that changed something is one commit.
// vantorctl's backup and history commands and the maintenance page's backup use it. Plain C++
// over libgit2; the files themselves are written by the transfers before a commit.

#include <cstdint>
#include <string>
#include <vector>

// How one device's read went in a backup run.
struct HistoryRead {
    std::string addr;   // dotted address; the file is <addr>.cfg
    bool ok = false;    // the configuration was read into its file
    std::string reason; // why not, when !ok
};

// What a commit step found and did.
struct HistoryCommit {
    int changed = 0; // a new file counts as changed
    int unchanged = 0;
    int failed = 0;
    std::string id;      // the commit's full id; empty when nothing was committed
    std::string message; // its message, also when nothing was committed
};

// Whether `dir` is the working tree of a git repository (its top, not a folder inside one).
bool history_is_repository(const std::string& dir);

// Makes `dir` ready for a history: a repository stays as it is; a missing or empty directory
// becomes a new repository. False with the reason for anything else (a non-empty directory that
// is not a repository, a bare repository, a file).
bool history_prepare(const std::string& dir, std::string& err);

// Commits the files of the devices read in `run` that are new or differ from the last commit,
// with the message "backup: N changed, M unchanged, K failed", a blank line and one line per
// changed ("changed: ADDR", "new: ADDR") and failed device ("failed: ADDR: reason"). Nothing is
// committed when no file changed. Author and committer: the repository's git identity when one
// is configured, else "vantorctl <vantorctl@localhost>". False with the reason when the
// repository cannot be used.
bool history_commit(const std::string& dir, const std::vector<HistoryRead>& run, HistoryCommit& out,
                    std::string& err);

// One version of a device's configuration: a commit that changed <addr>.cfg.
struct HistoryVersion {
    std::string id;    // full commit id
    std::string date;  // commit time, ISO 8601 in local time ("2024-05-01T09:30:00+02:00")
    int changed = 0;   // settings changed against the previous version (all, for the first);
                       // -1 when either side is not a configuration
    std::string bytes; // the file's bytes in this version
};

// The versions of `addr`'s configuration reachable from HEAD, newest first (empty when it was
// never committed). False with the reason when `dir` is no repository or cannot be read.
bool history_versions(const std::string& dir, const std::string& addr,
                      std::vector<HistoryVersion>& out, std::string& err);

// `addr`'s file bytes at revision `rev` (a commit id, a prefix of one, "HEAD~1", a tag ...).
// False with the reason when the revision or the file is not there.
bool history_file_at(const std::string& dir, const std::string& addr, const std::string& rev,
                     std::string& bytes, std::string& err);

// "2024-05-01T09:30:00+02:00": `time` (seconds since the epoch) in the local time zone.
std::string history_local_date(std::int64_t time);
