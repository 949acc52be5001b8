#pragma once
// Captures the operation log's lines for a test: the given levels (every level by default),
// no time stamp, no file. Lines may arrive from other threads: count, has, all and clear may
// be called while they do; read `lines` and `colours` directly only once they have stopped.

#include "app/log.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class LogCapture : public LogView {
  public:
    static constexpr int ALL_LEVELS =
        LOG_ERROR | LOG_WARNING | LOG_INFO | LOG_COMM | LOG_DEBUG | LOG_COMMAND;

    explicit LogCapture(int mask = ALL_LEVELS) {
        log_init(mask, true);
        log_attach(this);
    }
    ~LogCapture() override { log_attach(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void log_append(std::string_view line, std::uint32_t rgb) override {
        std::lock_guard<std::mutex> g(m_);
        lines.emplace_back(line);
        colours.push_back(rgb);
    }

    // Lines that contain `text`.
    int count(std::string_view text) const {
        std::lock_guard<std::mutex> g(m_);
        int n = 0;
        for (const std::string& l : lines) n += l.find(text) != std::string::npos;
        return n;
    }
    bool has(std::string_view text) const { return count(text) > 0; }
    bool contains(std::string_view text) const { return has(text); }
    void clear() {
        std::lock_guard<std::mutex> g(m_);
        lines.clear();
        colours.clear();
    }
    std::string all() const {
        std::lock_guard<std::mutex> g(m_);
        std::string s;
        for (const std::string& l : lines) s += l + "\n";
        return s;
    }

    std::vector<std::string> lines;
    std::vector<std::uint32_t> colours; // 0xRRGGBB of each line

  private:
    mutable std::mutex m_;
};
