/*
 * Keeps device configuration files in a git repository through libgit2, one <address>.cfg per
 * device. Each public function opens the repository whose working tree is exactly the given
 * directory, rejecting bare ones, and holds every libgit2 object in an Owned pointer that frees it
 * on scope exit. history_commit compares each successfully read file, hashed as git would store
 * it, with its blob in HEAD's tree, stages only new or differing files and commits them on HEAD
 * with a summary message. history_versions walks first-parent history from HEAD, keeps the commits
 * whose blob for the file differs from the parent's, then counts changed settings between
 * neighbouring versions through cfg_canonical_bytes and cfg_diff. history_file_at resolves any
 * revision text to a commit and reads the file from its tree.
 */
#include "app/cfghistory.h"

#include "pconf/cfgdiff.h"

#include <git2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// libgit2 is set up once per process and stays so: its shutdown would race other users.
void git_ready() {
    // A function-local static, so the library is initialised on the first call only, also under
    // concurrent first calls.
    static const int once = git_libgit2_init();
    (void)once;
}

// The free function is a template argument, so Owned needs no stored deleter; each Owned frees its
// object when it leaves scope.
template <typename T, void (*Free)(T*)> struct Freer {
    void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)> using Owned = std::unique_ptr<T, Freer<T, Free>>;
using Repo = Owned<git_repository, git_repository_free>;
using Ref = Owned<git_reference, git_reference_free>;
using Commit = Owned<git_commit, git_commit_free>;
using Tree = Owned<git_tree, git_tree_free>;
using TreeEntry = Owned<git_tree_entry, git_tree_entry_free>;
using Index = Owned<git_index, git_index_free>;
using Signature = Owned<git_signature, git_signature_free>;
using Walk = Owned<git_revwalk, git_revwalk_free>;
using Blob = Owned<git_blob, git_blob_free>;
using Object = Owned<git_object, git_object_free>;

// The library's text of its last error, after `what`.
std::string git_failure(const std::string& what) {
    const git_error* e = git_error_last();
    // Guards against libgit2 having no last error or an error without text.
    return what + ": " + (e && e->message ? e->message : "unknown error");
}

std::string file_name(const std::string& addr) {
    return addr + ".cfg";
}

// The repository whose working tree is `dir` itself (no search upwards), or null.
Repo open_repo(const std::string& dir, std::string& err) {
    git_ready();
    git_repository* r = nullptr;
    // With no search, a directory inside a repository is rejected rather than mapped to the
    // repository above it.
    if (git_repository_open_ext(&r, dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) {
        err = dir + " is not a git repository";
        return nullptr;
    }
    // Wrapped before the bare check so that the repository is freed on that early return too.
    Repo repo(r);
    if (git_repository_is_bare(r)) {
        err = dir + " is a bare git repository (it has no working tree for the files)";
        return nullptr;
    }
    return repo;
}

// The commit HEAD names; null for a repository without commits yet.
Commit head_commit(git_repository* repo) {
    git_reference* ref = nullptr;
    // Fails on a repository whose HEAD names no commit yet, which gives null here.
    if (git_repository_head(&ref, repo) != 0) return nullptr;
    Ref owned(ref);
    git_object* obj = nullptr;
    if (git_reference_peel(&obj, ref, GIT_OBJECT_COMMIT) != 0) return nullptr;
    // The peel asked for a commit, so the object is a git_commit and the cast holds.
    return Commit(reinterpret_cast<git_commit*>(obj));
}

Tree commit_tree(git_commit* c) {
    git_tree* t = nullptr;
    // A null commit (no commits yet) gives a null tree, which entry_id treats as an absent file.
    if (!c || git_commit_tree(&t, c) != 0) return nullptr;
    return Tree(t);
}

// The id of `name` in `tree`; false when it is not there (or there is no tree).
bool entry_id(git_tree* tree, const std::string& name, git_oid& id) {
    if (!tree) return false;
    const git_tree_entry* e = git_tree_entry_byname(tree, name.c_str());
    // A subdirectory or other non-blob entry with that name counts as absent.
    if (!e || git_tree_entry_type(e) != GIT_OBJECT_BLOB) return false;
    id = *git_tree_entry_id(e);
    return true;
}

Signature signature(git_repository* repo) {
    git_signature* sig = nullptr;
    // The configured identity first; if that lookup fails, the fixed fallback identity with the
    // current time.
    if (git_signature_default(&sig, repo) == 0) return Signature(sig);
    if (git_signature_now(&sig, "vantorctl", "vantorctl@localhost") == 0) return Signature(sig);
    return nullptr;
}

std::string oid_text(const git_oid& id) {
    char buf[GIT_OID_HEXSZ + 1];
    git_oid_tostr(buf, sizeof buf, &id);
    return buf;
}

bool blob_bytes(git_repository* repo, const git_oid& id, std::string& bytes) {
    git_blob* b = nullptr;
    if (git_blob_lookup(&b, repo, &id) != 0) return false;
    Blob owned(b);
    // Copies the content out before the Blob owner frees the blob.
    bytes.assign(static_cast<const char*>(git_blob_rawcontent(b)),
                 static_cast<std::size_t>(git_blob_rawsize(b)));
    return true;
}

// Settings that differ between two file versions; -1 when either is no configuration.
int settings_changed(const std::string* before, const std::string& after) {
    std::string a, b;
    // With no earlier version a stays empty, so every setting of after is counted as changed.
    if (before && !cfg_canonical_bytes(*before, a)) return -1;
    if (!cfg_canonical_bytes(after, b)) return -1;
    return static_cast<int>(cfg_diff(a, b).size());
}

} // namespace

bool history_is_repository(const std::string& dir) {
    std::string err;
    // An empty path is rejected before libgit2 sees it.
    return !dir.empty() && open_repo(dir, err) != nullptr;
}

bool history_prepare(const std::string& dir, std::string& err) {
    std::string why;
    // why keeps open_repo's reason so that a bare repository can be reported as such below.
    if (open_repo(dir, why)) return true;
    std::error_code ec;
    // The error_code overload does not throw; a missing path is simply not existing and falls
    // through to creating the repository.
    const fs::file_status st = fs::status(dir, ec);
    if (fs::exists(st)) {
        if (!fs::is_directory(st)) {
            err = dir + " is not a directory";
            return false;
        }
        // An error while listing the directory is treated like a non-empty directory.
        if (!fs::is_empty(dir, ec) || ec) {
            // A bare repository says so; any other non-empty directory is someone else's.
            err = why.find("bare") != std::string::npos
                      ? why
                      : dir + " is neither a git repository nor empty; give an empty or a new "
                              "directory, or one made by \"git init\"";
            return false;
        }
    }
    git_repository* r = nullptr;
    // Creates a non-bare repository, making the directory when it is missing.
    if (git_repository_init(&r, dir.c_str(), 0) != 0) {
        err = git_failure("cannot make a git repository in " + dir);
        return false;
    }
    git_repository_free(r);
    return true;
}

bool history_commit(const std::string& dir, const std::vector<HistoryRead>& run, HistoryCommit& out,
                    std::string& err) {
    // Reset so the counts and id start empty even when out is reused.
    out = HistoryCommit{};
    Repo repo = open_repo(dir, err);
    if (!repo) return false;
    // On a repository without commits parent and tree are null, so every read file counts as new.
    const Commit parent = head_commit(repo.get());
    const Tree tree = commit_tree(parent.get());

    std::string lines;
    std::vector<std::string> staged;
    for (const HistoryRead& r : run) {
        const std::string name = file_name(r.addr);
        // A failed read is listed and counted but never staged, so the last committed version of
        // that file stays as it was.
        if (!r.ok) {
            ++out.failed;
            lines += "failed: " + r.addr + ": " + r.reason + "\n";
            continue;
        }
        git_oid now{}, before{};
        // The file as it would be committed (the repository's filters applied).
        if (git_repository_hashfile(&now, repo.get(), (fs::path(dir) / name).c_str(),
                                    GIT_OBJECT_BLOB, name.c_str()) != 0) {
            ++out.failed;
            lines += "failed: " + r.addr + ": " + git_failure("cannot read " + name) + "\n";
            continue;
        }
        const bool known = entry_id(tree.get(), name, before);
        if (known && git_oid_equal(&now, &before)) {
            ++out.unchanged;
            continue;
        }
        ++out.changed;
        lines += (known ? "changed: " : "new: ") + r.addr + "\n";
        staged.push_back(name);
    }
    // For example, a run of one failed, one identical and one new device gives "backup: 1 new... "
    // no: "backup: 1 changed, 1 unchanged, 1 failed", a blank line, then the failed and new lines
    // in run order.
    out.message = "backup: " + std::to_string(out.changed) + " changed, " +
                  std::to_string(out.unchanged) + " unchanged, " + std::to_string(out.failed) +
                  " failed\n";
    if (!lines.empty()) out.message += "\n" + lines;
    // Returns true with an empty id; the message is still filled in for the caller.
    if (staged.empty()) return true;

    git_index* ix = nullptr;
    if (git_repository_index(&ix, repo.get()) != 0) {
        err = git_failure("cannot open the index");
        return false;
    }
    Index index(ix);
    git_oid tree_id{}, commit_id{};
    for (const std::string& name : staged) {
        // Paths are relative to the working tree; entries already in the index stay, so the new
        // tree keeps all the other files.
        if (git_index_add_bypath(ix, name.c_str()) != 0) {
            err = git_failure("cannot add " + name);
            return false;
        }
    }
    // The index is written so that the working tree's status matches the commit; the tree is built
    // from the whole index.
    if (git_index_write(ix) != 0 || git_index_write_tree(&tree_id, ix) != 0) {
        err = git_failure("cannot write the index");
        return false;
    }
    git_tree* t = nullptr;
    if (git_tree_lookup(&t, repo.get(), &tree_id) != 0) {
        err = git_failure("cannot read the new tree");
        return false;
    }
    const Tree new_tree(t);
    const Signature sig = signature(repo.get());
    if (!sig) {
        err = git_failure("no signature");
        return false;
    }
    // parents is read only when the count passed below is 1; the first commit has none.
    const git_commit* parents[1] = {parent.get()};
    // Updating "HEAD" moves the branch HEAD points to, creating it on a repository without
    // commits.
    if (git_commit_create(&commit_id, repo.get(), "HEAD", sig.get(), sig.get(), nullptr,
                          out.message.c_str(), new_tree.get(), parent ? 1 : 0, parents) != 0) {
        err = git_failure("cannot commit");
        return false;
    }
    out.id = oid_text(commit_id);
    return true;
}

bool history_versions(const std::string& dir, const std::string& addr,
                      std::vector<HistoryVersion>& out, std::string& err) {
    out.clear();
    Repo repo = open_repo(dir, err);
    if (!repo) return false;
    const std::string name = file_name(addr);
    // Without this early return pushing HEAD below would fail on a repository without commits.
    if (!head_commit(repo.get())) return true; // no commits yet
    git_revwalk* w = nullptr;
    if (git_revwalk_new(&w, repo.get()) != 0) {
        err = git_failure("cannot walk the history");
        return false;
    }
    Walk walk(w);
    git_revwalk_sorting(w, GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME);
    // Topological and time order yields newest first; following first parents only keeps commits
    // from merged side branches out.
    git_revwalk_simplify_first_parent(w);
    if (git_revwalk_push_head(w) != 0) {
        err = git_failure("cannot walk the history");
        return false;
    }
    git_oid id{};
    while (git_revwalk_next(&id, w) == 0) {
        git_commit* c = nullptr;
        if (git_commit_lookup(&c, repo.get(), &id) != 0) continue;
        const Commit commit(c);
        const Tree tree = commit_tree(c);
        git_oid blob{}, earlier{};
        // Commits whose tree lacks the file, such as those before it was first added, are skipped.
        if (!entry_id(tree.get(), name, blob)) continue;
        if (git_commit_parentcount(c) > 0) {
            git_commit* p = nullptr;
            // A root commit, a parent without the file or an unreadable parent all make this
            // commit count as a version.
            if (git_commit_parent(&p, c, 0) == 0) {
                const Commit parent(p);
                const Tree ptree = commit_tree(p);
                if (entry_id(ptree.get(), name, earlier) && git_oid_equal(&blob, &earlier)) {
                    continue; // this commit left the file as it was
                }
            }
        }
        HistoryVersion v;
        v.id = oid_text(id);
        v.date = history_local_date(git_commit_time(c));
        if (!blob_bytes(repo.get(), blob, v.bytes)) {
            err = git_failure("cannot read " + name + " of " + v.id);
            return false;
        }
        out.push_back(std::move(v));
    }
    // out is newest first, so out[i + 1] is the older neighbour and the oldest entry is compared
    // with nothing.
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i].changed =
            settings_changed(i + 1 < out.size() ? &out[i + 1].bytes : nullptr, out[i].bytes);
    }
    return true;
}

bool history_file_at(const std::string& dir, const std::string& addr, const std::string& rev,
                     std::string& bytes, std::string& err) {
    Repo repo = open_repo(dir, err);
    if (!repo) return false;
    git_object* obj = nullptr;
    // Any revision syntax libgit2 accepts works here: full or abbreviated ids, tags, "HEAD~1".
    if (git_revparse_single(&obj, repo.get(), rev.c_str()) != 0) {
        err = "no revision " + rev + " in " + dir;
        return false;
    }
    const Object owned(obj);
    git_object* peeled = nullptr;
    // A tag peels to its commit; a tree or blob cannot and is refused.
    if (git_object_peel(&peeled, obj, GIT_OBJECT_COMMIT) != 0) {
        err = rev + " is not a commit";
        return false;
    }
    const Commit commit(reinterpret_cast<git_commit*>(peeled));
    const Tree tree = commit_tree(commit.get());
    git_oid id{};
    // A missing file and an unreadable blob give the same message.
    if (!entry_id(tree.get(), file_name(addr), id) || !blob_bytes(repo.get(), id, bytes)) {
        err = file_name(addr) + " is not in " + rev;
        return false;
    }
    return true;
}

std::string history_local_date(std::int64_t time) {
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm tm{};
    // localtime_r also fills tm_gmtoff, the zone's offset in seconds east of UTC.
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    // Offset in minutes: 7200 seconds gives 120 and "+02:00"; -12600 gives -210 and "-03:30".
    const long off = tm.tm_gmtoff / 60;
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", off < 0 ? '-' : '+', std::labs(off) / 60,
                  std::labs(off) % 60);
    return std::string(buf) + zone;
}
