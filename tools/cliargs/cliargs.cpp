#include "cliargs.h"

#include "app/strint.h"

#include <algorithm>
#include <cstring>

namespace cliargs {

namespace {

// The first argument that no option or positional took, as a reason; "" when there is none.
std::string unexpected(const CLI::App& app) {
    const std::vector<std::string> rest = app.remaining(true);
    if (rest.empty()) return {};
    const std::string& arg = rest.front();
    if (arg.size() > 1 && arg[0] == '-') return "unknown option " + arg.substr(0, arg.find('='));
    return "unexpected argument \"" + arg + "\"";
}

// CLI11's own errors in the programs' words.
std::string reason(const CLI::ParseError& e) {
    std::string what = e.what();
    // "--rate: 1 required N missing": an option at the end of the line without its value.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) && what.ends_with(" missing") &&
        what.find(':') != std::string::npos) {
        return what.substr(0, what.find(':')) + " needs a value";
    }
    if (dynamic_cast<const CLI::RequiredError*>(&e) && what.starts_with("A subcommand")) {
        return "a subcommand is required";
    }
    return what;
}

} // namespace

void configure(CLI::App& app) {
    app.set_help_flag();
    app.allow_extras();
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

std::string parse(CLI::App& app, int argc, const char* const* argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A stray argument is the likelier cause of whatever else went wrong.
        const std::string stray = unexpected(app);
        return stray.empty() ? reason(e) : stray;
    }
    return unexpected(app);
}

bool asks_for_help(int argc, const char* const* argv) {
    return std::any_of(argv + 1, argv + argc, [](const char* a) {
        return std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0;
    });
}

CLI::Option* add_checked(CLI::App& app, const std::string& name,
                         std::function<std::string(const std::string&)> take,
                         const std::string& help) {
    return app.add_option_function<std::string>(
        name,
        [take = std::move(take)](const std::string& value) {
            const std::string why = take(value);
            if (!why.empty()) throw CLI::ValidationError(why);
        },
        help);
}

CLI::Option* add_int(CLI::App& app, const std::string& name, long& out, long lo, long hi,
                     const std::string& help) {
    return add_checked(
               app, name,
               [&out, name, lo, hi](const std::string& text) {
                   const StrictInt n = strict_int_in(text, lo, hi);
                   if (!n.ok) return name + ": " + n.error;
                   out = n.value;
                   return std::string();
               },
               help)
        ->type_name("N");
}

} // namespace cliargs
