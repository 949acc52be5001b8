#include "json_writer.h"

#include <cstdio>

void JsonWriter::newline() {
    if (compact_) return;
    out_ += '\n';
    out_.append(has_items_.size() * 2, ' ');
}

void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!has_items_.empty()) {
        if (has_items_.back()) out_ += ',';
        has_items_.back() = true;
        newline();
    }
}

void JsonWriter::open(char c) {
    before_value();
    out_ += c;
    has_items_.push_back(false);
}

void JsonWriter::close(char c) {
    bool items = has_items_.back();
    has_items_.pop_back();
    if (items) newline();
    out_ += c;
    if (has_items_.empty()) out_ += '\n';
}

void JsonWriter::begin_object() {
    open('{');
}
void JsonWriter::end_object() {
    close('}');
}
void JsonWriter::begin_array() {
    open('[');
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
