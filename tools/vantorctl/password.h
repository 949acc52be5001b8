#pragma once
// Where vantorctl takes the login password from, so it need not stand on the command line
// where every user's `ps` shows it.

#include <optional>
#include <string>

// The password for the device logins: `option` (the value of --password; "-" asks for it on
// the terminal without echo, or reads one line from stdin when that is not a terminal), else
// $VANTOR_PASSWORD when set, else nothing (the console's setting stays).
std::optional<std::string> login_password(const std::string* option);

// For a command that logs in: when no password was given (no --password, no
// $VANTOR_PASSWORD, an empty `setting`) and stdin is a terminal, asks for it there.
std::optional<std::string> ask_password_when_unset(const std::string* option,
                                                   const std::string& setting);
