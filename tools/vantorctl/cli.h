#pragma once
// vantorctl's command line. Each command is one CLI11 subcommand, defined by one function that
// gives its usage, declares its arguments and options, and returns what runs it once the line
// is read:
//
//   cli::Run define_scan(CLI::App& cmd) {
//       auto a = std::make_shared<ScanArgs>();
//       cli::describe(cmd, "FIRST LAST [--rate 1|10|100|1000] [options]",
//                     "  queries every address from FIRST to LAST ...");
//       cmd.add_option("FIRST", a->first)->required();
//       cmd.add_option("LAST", a->last)->required();
//       cliargs::add_int(cmd, "--rate", a->rate, 1, 1000, "queries per second");
//       cli::add_common(cmd, *a);
//       return [a] { return scan(*a); };
//   }
//
// main.cpp lists the function in its table of commands. The help lists the options group by
// group, in the order they were added; an option is in the group "options" unless given
// another.

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <string>

namespace cli {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// Runs a command whose command line has been read; returns the exit status.
using Run = std::function<int()>;

// The options every device command takes.
struct Common {
    std::string cmd; // the command's name, for messages
    std::optional<std::string> user, password;
    bool json = false;
    int verbose = 0;
};

// The command's usage: the rest of the line "usage: vantorctl NAME ..." and the text under it
// (each line with its own indentation; empty lines allowed).
void describe(CLI::App& cmd, const std::string& synopsis, const std::string& text);

// --user, --password, --json and --verbose/-v as the group "options", and the exit status
// below the options.
void add_common(CLI::App& cmd, Common& c);

// The command's help: its usage, its options group by group, the text below them.
std::string help_text(const CLI::App& cmd);

} // namespace cli
