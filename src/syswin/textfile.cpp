#include "syswin/textfile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file a chain of symbolic links ends at (which need not exist yet); `path` itself when it
// is no link. False for a loop.
bool resolve_links(std::string path, std::string& out) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            out = path;
            return true;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t n = readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return false;
        target.resize(static_cast<std::size_t>(n));
        if (target.empty() || target[0] != '/') {
            const std::size_t slash = path.rfind('/');
            target =
                (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
        }
        path = target;
    }
    errno = ELOOP;
    return false;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Devices, FIFOs and open descriptors: renaming a file over them would replace the node, not
// reach the reader behind it.
bool write_in_place(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = write_all(fd, bytes);
    const int saved = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok && saved) errno = saved;
    return ok;
}

} // namespace

std::string_view text_next_line(std::string_view bytes, std::size_t& pos) {
    std::size_t end = bytes.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(pos, end - pos);
    pos = end;
    if (pos < bytes.size()) {
        pos += (bytes[pos] == '\r' && pos + 1 < bytes.size() && bytes[pos + 1] == '\n') ? 2 : 1;
    }
    return line;
}

bool file_read_all(const std::filesystem::path& path, std::string& bytes) {
    bytes.clear();
    // Not blocking on open: a FIFO without a writer would wait forever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    int why = 0;
    if (fstat(fd, &st) != 0)
        why = errno;
    else if (!S_ISREG(st.st_mode))
        why = EINVAL;
    else if (static_cast<std::uintmax_t>(st.st_size) > FILE_READ_MAX)
        why = EFBIG;
    if (why) {
        ::close(fd);
        errno = why;
        return false;
    }
    char buf[8192];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        bytes.append(buf, static_cast<std::size_t>(n));
        if (bytes.size() > FILE_READ_MAX) { // grew while read
            errno = EFBIG;
            ok = false;
            break;
        }
    }
    const int saved = errno;
    ::close(fd);
    if (!ok) {
        bytes.clear();
        errno = saved;
    }
    return ok;
}

namespace {

bool special_path(const std::string& named) {
    return named.rfind("/dev/", 0) == 0 || named.rfind("/proc/", 0) == 0;
}

// A new temporary file of a unique name in `dir` (with its separator, or empty for the
// current directory) for `base`: its descriptor, or -1.
int open_temp(const std::string& dir, const std::string& base, mode_t mode, std::string& tmp) {
    // A name of its own for each writer.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmp =
            dir + "." + base + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

void split_dir(const std::string& target, std::string& dir, std::string& base) {
    const std::size_t slash = target.rfind('/');
    dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    base = slash == std::string::npos ? target : target.substr(slash + 1);
}

// The mode bits a new file gets from `create_mode`, less the process's umask.
mode_t less_umask(unsigned create_mode) {
    unsigned mask = 022;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[128];
        while (std::fgets(line, sizeof line, f)) {
            if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
        }
        std::fclose(f);
    }
    return static_cast<mode_t>(create_mode & ~mask & 07777);
}

// Gives the filled temporary file (open as `fd`) the target's owner and permission bits (or
// `new_mode` when there is no target), flushes it and renames it over `target`. The temporary
// file is removed on failure.
bool commit_temp(int fd, const std::string& tmp, const std::string& target, bool exists,
                 const struct stat& old, mode_t new_mode) {
    bool ok = true;
    if (exists) {
        // The replaced file's owner, where we may give the file away, and its permission bits.
        [[maybe_unused]] const int owned = fchown(fd, old.st_uid, old.st_gid);
        ok = fchmod(fd, old.st_mode & 07777) == 0;
    } else {
        ok = fchmod(fd, new_mode) == 0;
    }
    ok = ok && fsync(fd) == 0;
    int saved = errno;
    ok = ::close(fd) == 0 && ok;
    if (ok && std::rename(tmp.c_str(), target.c_str()) == 0) {
        // The new directory entry reaches the disk as well.
        std::string dir, base;
        split_dir(target, dir, base);
        const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            fsync(dfd);
            ::close(dfd);
        }
        return true;
    }
    if (ok || saved == 0) saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
    return false;
}

} // namespace

bool file_write_atomic(const std::filesystem::path& path, std::string_view bytes,
                       unsigned create_mode) {
    const std::string named = path.string();
    if (special_path(named)) return write_in_place(named, bytes);
    std::string target;
    if (!resolve_links(named, target)) return false;
    struct stat old;
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) return write_in_place(target, bytes);

    // In the target's directory, so that the rename stays on one file system.
    std::string dir, base, tmp;
    split_dir(target, dir, base);
    const int fd =
        open_temp(dir, base, exists ? 0600 : static_cast<mode_t>(create_mode & 07777), tmp);
    if (fd < 0) return false;
    if (!write_all(fd, bytes)) {
        const int saved = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        errno = saved;
        return false;
    }
    // A new file already has its mode less the umask from open().
    struct stat created;
    const mode_t keep = fstat(fd, &created) == 0 ? created.st_mode & 07777 : 0600;
    return commit_temp(fd, tmp, target, exists, old, keep);
}

std::filesystem::path file_temp_beside(const std::filesystem::path& path) {
    const std::string named = path.string();
    std::string target;
    if (!resolve_links(named, target)) return {};
    struct stat old;
    const bool elsewhere = special_path(named) || special_path(target) ||
                           (::stat(target.c_str(), &old) == 0 && !S_ISREG(old.st_mode));
    std::string dir, base, tmp;
    split_dir(target, dir, base);
    if (elsewhere) dir = std::filesystem::temp_directory_path().string() + "/";
    const int fd = open_temp(dir, base, 0600, tmp);
    if (fd < 0) return {};
    ::close(fd);
    return tmp;
}

bool file_replace_with(const std::filesystem::path& tmp, const std::filesystem::path& path) {
    const std::string named = path.string();
    std::string target;
    struct stat old;
    bool exists = false;
    int fd = -1;
    if (resolve_links(named, target)) {
        exists = ::stat(target.c_str(), &old) == 0;
        if (special_path(named) || (exists && !S_ISREG(old.st_mode))) {
            // Written in place, as file_write_atomic does; such targets are not large files.
            std::string bytes;
            bool ok = file_read_all(tmp, bytes);
            ok = ok && write_in_place(special_path(named) ? named : target, bytes);
            const int saved = errno;
            ::unlink(tmp.c_str());
            errno = saved;
            return ok;
        }
        fd = ::open(tmp.c_str(), O_WRONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        const int saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
        return false;
    }
    return commit_temp(fd, tmp.string(), target, exists, old, less_umask(0666));
}

std::filesystem::path file_temp_beside_entry(const std::filesystem::path& path) {
    std::string dir, base, tmp;
    split_dir(path.string(), dir, base);
    const int fd = open_temp(dir, base, 0600, tmp);
    if (fd < 0) return {};
    ::close(fd);
    return tmp;
}

bool file_replace_entry(const std::filesystem::path& tmp, const std::filesystem::path& path) {
    struct stat old;
    const bool exists = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        const int saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
        return false;
    }
    return commit_temp(fd, tmp.string(), path.string(), exists, old, less_umask(0666));
}

std::filesystem::path file_keep_damaged(const std::filesystem::path& path) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, ".damaged-%Y%m%d-%H%M%S", &tm);
    for (int n = 1; n < 100; ++n) {
        std::filesystem::path copy = path;
        copy += stamp;
        if (n > 1) copy += "-" + std::to_string(n);
        std::error_code ec;
        if (std::filesystem::copy_file(path, copy, ec)) return copy;
        if (ec != std::errc::file_exists) {
            errno = ec.value();
            return {};
        }
    }
    errno = EEXIST;
    return {};
}
