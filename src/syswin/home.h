#pragma once
// The console's home directory: where vantorm.ini, vantorm.dat and the log files live.
// $VANTORM_HOME when set; else the program's own directory when it is writable (a portable
// install); else $XDG_CONFIG_HOME/vantorm (default ~/.config/vantorm). Created on first use.

#include <filesystem>
#include <string_view>

const std::filesystem::path& vantorm_home();

// A file of the home directory, e.g. home_file("vantorm.ini").
std::filesystem::path home_file(std::string_view name);

// The running program's own path (from /proc/self/exe).
std::filesystem::path program_path();
