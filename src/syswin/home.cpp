/*
 * Works out, creates and caches the directory the program keeps its files in. resolve_home tries a
 * non-empty VANTORM_HOME first, then the running program's own directory if portable_program_dir
 * accepts it. Failing both, it uses a vantorm directory under XDG_CONFIG_HOME, ~/.config or the
 * temporary directory. vantorm_home runs this once and keeps the result, and home_file joins a
 * name onto it.
 */
#include "syswin/home.h"

#include <cstdlib>
#include <system_error>
#include <unistd.h>

std::filesystem::path program_path() {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
    // On error the path is empty, and so is its parent_path, which portable_program_dir then
    // refuses.
    return ec ? std::filesystem::path() : p;
}

bool portable_program_dir(const std::filesystem::path& dir) {
    if (dir.empty() || !dir.is_absolute()) return false;
    const std::filesystem::path d = dir.lexically_normal();
    // Example: /usr/local/bin gives "usr" here and is refused; "/" alone has nothing after the
    // root, so top equals end.
    auto top = ++d.begin(); // the first directory below the root
    if (top == d.end() || *top == "usr" || *top == "bin" || *top == "sbin") return false;
    return access(d.c_str(), W_OK) == 0;
}

namespace {

std::filesystem::path resolve_home() {
    if (const char* env = std::getenv("VANTORM_HOME"); env && *env) {
        return std::filesystem::path(env);
    }
    std::filesystem::path dir = program_path().parent_path();
    if (portable_program_dir(dir)) return dir;
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".config";
    } else {
        base = std::filesystem::temp_directory_path();
    }
    return base / "vantorm";
}

} // namespace

const std::filesystem::path& vantorm_home() {
    static const std::filesystem::path home = [] {
        std::filesystem::path p = resolve_home();
        std::error_code ec;
        std::filesystem::create_directories(p, ec); // a failure shows when a file is written
        return p;
    }();
    return home;
}

std::filesystem::path home_file(std::string_view name) {
    return vantorm_home() / name;
}
