#pragma once
// Reading a command line with CLI11 the way vantorctl and vantor-sim report usage errors: one
// line that says what does not fit ("unknown option --fast", "--rate needs a value",
// "--count: 'x' is not a valid integer value"), never CLI11's own exit codes or its
// "Run with --help" line. Help is each program's own business; no help flag is added.
//
//   CLI::App app{"", "vantor-sim"};
//   cliargs::configure(app);
//   cliargs::add_int(app, "--count", count, 1, 65536);
//   if (std::string why = cliargs::parse(app, argc, argv); !why.empty()) ...

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

namespace cliargs {

// Settings for a program's top command, made before its options and subcommands are added
// (they inherit them): no help flag, a repeated option keeps its last value, and arguments
// nobody takes are collected, so that parse can name them.
void configure(CLI::App& app);

// Reads argv[1..argc) into `app` and runs the options' checks. Returns the usage error as one
// line, or "" when the command line fits.
std::string parse(CLI::App& app, int argc, const char* const* argv);

// True when an argument is "--help" or "-h".
bool asks_for_help(int argc, const char* const* argv);

// An option or positional whose value `take` checks and keeps: `take` returns the reason, as
// the whole line to show, when the value does not fit, else "".
CLI::Option* add_checked(CLI::App& app, const std::string& name,
                         std::function<std::string(const std::string&)> take,
                         const std::string& help = "");

// An integer option or positional in [lo, hi], read by the project's strict integer
// conversion (its wording for a bad value, after the option's name).
CLI::Option* add_int(CLI::App& app, const std::string& name, long& out, long lo, long hi,
                     const std::string& help = "");

} // namespace cliargs
