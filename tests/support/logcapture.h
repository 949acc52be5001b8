/*
 * Registers itself as the log view on construction and detaches on destruction. Each appended line
 * is stored in `lines`, and its colour is discarded. count, has and all scan `lines` without any
 * lock.
 */
#pragma once
// Captures the operation log's lines for a test: every level, no time stamp, no file.

#include "app/log.h"

#include <string>
#include <string_view>
#include <vector>

class LogCapture : public LogView {
  public:
    explicit LogCapture(int mask = LOG_ERROR | LOG_WARNING | LOG_INFO | LOG_COMM | LOG_DEBUG |
                                   LOG_COMMAND) {
        log_init(mask, true);
        log_attach(this);
    }
    ~LogCapture() override { log_attach(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void log_append(std::string_view line, std::uint32_t) override { lines.emplace_back(line); }

    // Lines that contain `text`.
    int count(std::string_view text) const {
        int n = 0;
        // Counts lines rather than occurrences, so a line holding `text` twice adds one.
        for (const std::string& l : lines) n += l.find(text) != std::string::npos;
        return n;
    }
    bool has(std::string_view text) const { return count(text) > 0; }
    void clear() { lines.clear(); }
    std::string all() const {
        std::string s;
        for (const std::string& l : lines) s += l + "\n";
        return s;
    }

    std::vector<std::string> lines;
};
