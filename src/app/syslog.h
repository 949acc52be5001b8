#pragma once
// The syslog receiver's records, free of widgets: the rows it keeps, the texts it shows and
// writes, and the filter of its table.
//
// Payloads are kept as received (GBK bytes, anything a sender put in). The table shows them
// decoded, with control characters as visible symbols; vantor.log gets the bytes as received
// except control characters, which are written as '#' and three octal digits (LF is "#012"),
// so every message stays one line and no escape sequence reaches a terminal showing the file.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Rows of the table: arrival time, sender and payload per message, the payloads packed into
// large blocks. Rows are never trimmed; clear() empties the table while the running number
// goes on.
class SyslogStore {
  public:
    // Appends a message; returns its row.
    std::size_t add(std::time_t time, std::uint32_t ip, std::string_view payload);
    // Drops every row; the next message keeps counting from the last number.
    void clear();

    std::size_t size() const { return rows_.size(); }
    // The running number of row `i`, from 1 since start-up.
    std::uint64_t number(std::size_t i) const { return first_number_ + i; }
    std::time_t time(std::size_t i) const { return static_cast<std::time_t>(rows_[i].time); }
    std::uint32_t ip(std::size_t i) const { return rows_[i].ip; }
    std::string_view payload(std::size_t i) const;
    // Bytes held for rows and payloads (capacity, not use).
    std::size_t memory() const;

  private:
    struct Row {
        std::int64_t time;
        std::uint64_t offset; // block << 32 | position in the block
        std::uint32_t ip;
        std::uint32_t size;
    };
    static constexpr std::size_t BLOCK = 1 << 20;
    std::vector<Row> rows_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = 0;       // bytes of the last block in use
    std::size_t block_size_ = 0; // size of the last block
    std::uint64_t first_number_ = 1;
};

// Arrival time as the table shows it and the file stores it: the locale's date and time.
std::string syslog_time_text(std::time_t t);
// The payload as the table shows it: GBK decoded (invalid bytes replaced), control characters
// as their visible symbols (U+2400..U+241F, U+2421 for DEL).
std::string syslog_display_text(std::string_view payload);
// The payload's bytes with control characters (0x00-0x1F except TAB, and 0x7F) and "#" as "#ooo".
std::string syslog_file_text(std::string_view payload);
// One line of vantor.log: "<time> <address> <payload>\n".
std::string syslog_file_line(std::string_view time, std::uint32_t ip, std::string_view payload);

// The priority a message starts with ("<134>" is facility 16, severity 6); -1 for both when
// it has none (no "<", no digits, more than three, or above 191).
struct SyslogPriority {
    int facility = -1;
    int severity = -1;
};
SyslogPriority syslog_priority(std::string_view payload);
// "local0.info"; empty without a priority.
std::string syslog_priority_text(SyslogPriority p);

// What the filter field asks for: rows whose sender address or message contains the text,
// ignoring case. An empty text matches every row.
class SyslogFilter {
  public:
    SyslogFilter() = default;
    explicit SyslogFilter(std::string_view utf8);
    bool empty() const { return empty_; }
    bool matches(std::uint32_t ip, std::string_view payload) const;

  private:
    bool empty_ = true;
    std::string address_; // the text when it can be part of an address, else empty
    std::string gbk_;     // the text in GBK, single-byte letters lowered, for the payload
    std::string folded_;  // the same with every byte in A-Z lowered (trail bytes too)
    bool in_gbk_ = false; // the text has a GBK form at all
};
