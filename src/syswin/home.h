#pragma once
// The console's home directory: where vantorm.ini, vantorm.dat and the log files live.
// $VANTORM_HOME when set; else the program's own directory when it is writable (a portable
// install, never a system directory such as /usr/bin); else $XDG_CONFIG_HOME/vantorm (default
// ~/.config/vantorm). Created on first use.

#include <filesystem>
#include <string_view>

const std::filesystem::path& vantorm_home();

// A file of the home directory, e.g. home_file("vantorm.ini").
std::filesystem::path home_file(std::string_view name);

// Whether a program in `dir` may keep its files beside itself: a writable directory that is not
// one of the system's program directories (where root could write, but a package owns them).
bool portable_program_dir(const std::filesystem::path& dir);

// The running program's own path (from /proc/self/exe).
std::filesystem::path program_path();
