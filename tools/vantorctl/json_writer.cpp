/*
 * Builds JSON text in one string by appending tokens as begin, key and value calls arrive. A stack
 * of Level entries, one per open container, records whether that container has items yet and
 * whether it stays on one line. Every value passes through before_value, which writes the comma
 * and the indented newline, or writes nothing right after a key. Each begin call must be matched
 * by its end call, since close pops the top level.
 */
#include "json_writer.h"

#include <cstdio>

void JsonWriter::newline() {
    if (compact_) return;
    out_ += '\n';
    out_.append(levels_.size() * 2, ' ');
}

void JsonWriter::before_value() {
    // A value after a key stays on the key's line, so it gets no comma or newline; a value at top
    // level gets none either.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty()) return;
    Level& l = levels_.back();
    if (l.has_items) out_ += ',';
    // Example: an inline array holding 1, 2 and 3 gives "[1, 2, 3]", while a normal array puts
    // each item on its own indented line.
    if (l.inline_items) {
        if (l.has_items) out_ += ' ';
    } else {
        newline();
    }
    l.has_items = true;
}

void JsonWriter::open(char c, bool inline_items) {
    before_value();
    out_ += c;
    levels_.push_back(Level{false, inline_items});
}

void JsonWriter::close(char c) {
    // The level is copied before the pop because it decides the bracket's line; newline() then
    // indents to the outer depth, so the bracket lines up with its opener.
    Level l = levels_.back();
    levels_.pop_back();
    if (l.has_items && !l.inline_items) newline();
    out_ += c;
    if (levels_.empty()) out_ += '\n';
}

void JsonWriter::begin_object() {
    open('{', false);
}
void JsonWriter::end_object() {
    close('}');
}
void JsonWriter::begin_array() {
    open('[', false);
}
void JsonWriter::begin_inline_array() {
    open('[', true);
}
void JsonWriter::end_array() {
    close(']');
}

void JsonWriter::key(std::string_view name) {
    before_value();
    append_string(name);
    out_ += compact_ ? ":" : ": ";
    after_key_ = true;
}

void JsonWriter::string(std::string_view utf8) {
    before_value();
    append_string(utf8);
}

void JsonWriter::number(std::string_view digits) {
    before_value();
    out_ += digits;
}

void JsonWriter::boolean(bool v) {
    before_value();
    out_ += v ? "true" : "false";
}

void JsonWriter::append_string(std::string_view s) {
    out_ += '"';
    for (char c : s) {
        switch (c) {
        case '"':
            out_ += "\\\"";
            break;
        case '\\':
            out_ += "\\\\";
            break;
        case '\b':
            out_ += "\\b";
            break;
        case '\f':
            out_ += "\\f";
            break;
        case '\n':
            out_ += "\\n";
            break;
        case '\r':
            out_ += "\\r";
            break;
        case '\t':
            out_ += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
                out_ += buf;
            } else {
                out_ += c;
            }
        }
    }
    out_ += '"';
}
