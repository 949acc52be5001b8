#pragma once
// A small JSON writer for vantorctl's output: objects, arrays, strings (UTF-8 in, escaped
// out), numbers given as text, booleans. Indented two spaces per level.

#include <string>
#include <string_view>
#include <vector>

class JsonWriter {
  public:
    // compact: everything on one line (a JSON Lines record), no indentation.
    explicit JsonWriter(bool compact = false) : compact_(compact) {}

    void begin_object();
    void end_object();
    void begin_array();
    // An array kept on one line, for short lists of numbers.
    void begin_inline_array();
    void end_array();
    // The name of the next member of the current object.
    void key(std::string_view name);
    void string(std::string_view utf8);
    // `digits` must be a valid JSON number.
    void number(std::string_view digits);
    void boolean(bool v);

    const std::string& str() const { return out_; }

  private:
    void before_value();
    void open(char c, bool inline_items);
    void close(char c);
    void newline();
    void append_string(std::string_view utf8);

    std::string out_;
    struct Level {
        bool has_items;
        bool inline_items;
    };
    std::vector<Level> levels_; // per open container
    bool after_key_ = false;
    bool compact_ = false;
};
