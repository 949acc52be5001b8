/*
 * Finds the login password in --password, the environment, or a prompt on the controlling
 * terminal. read_line returns one line without its line end. prompt_on_tty opens /dev/tty, turns
 * off echo while reading, and restores the saved settings afterwards. login_password chooses the
 * source. ask_password_when_unset prompts only when no other source or setting exists and stdin is
 * a terminal.
 */
#include "password.h"

#include <cstdio>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>

namespace {

// One line from `in` without its line end; nothing at end of input.
std::optional<std::string> read_line(std::FILE* in) {
    std::string line;
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    // A last line without '\n' is still returned; nullopt means end of input with nothing read.
    if (c == EOF && line.empty()) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Prompts on the controlling terminal with echo off, so the password is neither shown nor
// left in a scroll-back.
std::optional<std::string> prompt_on_tty() {
    std::FILE* tty = std::fopen("/dev/tty", "r+");
    if (!tty) return std::nullopt;
    const int fd = fileno(tty);
    termios saved{};
    const bool have_termios = tcgetattr(fd, &saved) == 0;
    if (have_termios) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL keeps echoing the newline, so later output starts on a new line after the hidden
        // input.
        quiet.c_lflag |= ECHONL;
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::fputs("Password: ", tty);
    std::fflush(tty);
    std::optional<std::string> line = read_line(tty);
    // The saved settings are restored before the stream is closed, so the terminal gets its echo
    // back.
    if (have_termios) tcsetattr(fd, TCSAFLUSH, &saved);
    std::fclose(tty);
    return line;
}

} // namespace

std::optional<std::string> ask_password_when_unset(const std::string* option,
                                                   const std::string& setting) {
    // A set $VANTOR_PASSWORD counts as given even when it is empty.
    if (option || std::getenv("VANTOR_PASSWORD") || !setting.empty()) return std::nullopt;
    if (!isatty(STDIN_FILENO)) return std::nullopt;
    return prompt_on_tty();
}

std::optional<std::string> login_password(const std::string* option) {
    if (option && *option == "-") {
        // An empty or missing line gives an empty password, not nullopt, so "-" always yields a
        // value.
        if (isatty(STDIN_FILENO)) return prompt_on_tty().value_or(std::string());
        return read_line(stdin).value_or(std::string());
    }
    if (option) return *option;
    if (const char* env = std::getenv("VANTOR_PASSWORD")) return std::string(env);
    return std::nullopt;
}
