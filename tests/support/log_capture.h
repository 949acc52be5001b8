#pragma once
// Captures the operation log's lines while alive.

#include "app/log.h"

#include <string>
#include <vector>

struct LogCapture : LogView {
    struct Line {
        std::string text;
        std::uint32_t rgb;
    };
    std::vector<Line> lines;

    LogCapture() { log_attach(this); }
    ~LogCapture() override { log_attach(nullptr); }
    void log_append(std::string_view line, std::uint32_t rgb) override {
        lines.push_back({std::string(line), rgb});
    }
    bool contains(const std::string& part) const {
        for (const Line& l : lines) {
            if (l.text.find(part) != std::string::npos) return true;
        }
        return false;
    }
};
