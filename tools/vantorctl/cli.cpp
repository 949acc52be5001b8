/*
 * Formats help for vantorctl's CLI11 subcommands by hand. describe puts the synopsis in front of a
 * command's description. add_common registers the shared options, which write through lambdas into
 * the caller's Common, and sets the exit-status footer. help_text reads all of this back from the
 * App to build the usage line, then each option group in the order its first option was added,
 * then the footer. The Common given to add_common is captured by reference, so it must outlive
 * parsing.
 */
#include "cli.h"

#include <vector>

namespace cli {

namespace {

constexpr std::size_t NAME_WIDTH = 17; // the option column; descriptions start after it

const char* const EXIT_STATUS =
    "Exit status: 0 when every device answered \"ok\", 1 when any did not (the reason is\n"
    "printed on stderr), 2 for usage errors. Settings are read from vantorm.ini in the\n"
    "console's home directory ($VANTORM_HOME, ...) and never written.";

// "  --user NAME      login user ...", continuation lines under the description.
std::string option_lines(const CLI::Option& o) {
    // Long names come first, then short ones, each with its dashes, giving for example "--verbose,
    // -v". An option that takes a value also gets its type name, as in "--user NAME".
    std::string names;
    for (const std::string& l : o.get_lnames()) names += (names.empty() ? "--" : ", --") + l;
    for (const std::string& s : o.get_snames()) names += (names.empty() ? "-" : ", -") + s;
    if (o.get_items_expected_max() > 0) names += " " + o.get_type_name();
    std::string out = "  " + names;
    const std::string pad(2 + NAME_WIDTH, ' ');
    // A name of 16 characters or more would leave fewer than two spaces before the text, so the
    // description moves to the next line. "--user NAME" (11 characters) is padded with 6 spaces,
    // and its text starts after 19 characters.
    if (names.size() + 2 > NAME_WIDTH) {
        out += "\n" + pad;
    } else {
        out.append(NAME_WIDTH - names.size(), ' ');
    }
    const std::string& text = o.get_description();
    // Every line of the description after the first is indented to the description column. On the
    // last piece find returns npos, and substr then takes the rest.
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find('\n', at);
        out += text.substr(at, end - at) + "\n";
        if (end == std::string::npos) break;
        out += pad;
        at = end + 1;
    }
    return out;
}

} // namespace

void describe(CLI::App& cmd, const std::string& synopsis, const std::string& text) {
    // CLI11 has no place for a synopsis of its own; it leads the description.
    cmd.description(synopsis + "\n" + text);
}

void add_common(CLI::App& cmd, Common& c) {
    // Kept so that messages can name the subcommand.
    c.cmd = cmd.get_name();
    cmd.add_option_function<std::string>(
           "--user", [&c](const std::string& v) { c.user = v; },
           "login user (default: the console's setting \"username\")")
        ->type_name("NAME");
    cmd.add_option_function<std::string>(
           "--password", [&c](const std::string& v) { c.password = v; },
           "login password; \"-\" asks for it (or reads a line from stdin)\n"
           "(default: $VANTOR_PASSWORD, else the console's setting \"password\")")
        ->type_name("TEXT");
    cmd.add_flag("--json", c.json,
                 "one JSON object per line (per device or report) instead of a table");
    cmd.add_flag("--verbose,-v", c.verbose,
                 "show the operation log on stderr (twice: with datagram dumps)");
    cmd.footer(EXIT_STATUS);
}

std::string help_text(const CLI::App& cmd) {
    // The description begins with the synopsis, so this first line reads as the usage.
    std::string out = "usage: vantorctl " + cmd.get_name() + " " + cmd.get_description() + "\n";
    std::vector<std::string> groups;
    for (const CLI::Option* o : cmd.get_options()) {
        const std::string& g = o->get_group();
        // Positional arguments and options without a group are left out. Each group is listed
        // once, at its first option.
        if (!o->get_positional() && !g.empty() &&
            std::find(groups.begin(), groups.end(), g) == groups.end()) {
            groups.push_back(g);
        }
    }
    for (const std::string& g : groups) {
        out += "\n" + g + ":\n";
        for (const CLI::Option* o : cmd.get_options()) {
            if (!o->get_positional() && o->get_group() == g) out += option_lines(*o);
        }
    }
    if (!cmd.get_footer().empty()) out += "\n" + cmd.get_footer() + "\n";
    return out;
}

} // namespace cli
