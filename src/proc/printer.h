#pragma once
// The printer port: what a "query_printer" reply says.

#include <cstdint>
#include <string>

struct packet;

// A "query_printer" reply read; a signal is active when its argument is non-zero or absent.
struct printer_state {
    bool error = true;
    bool paper_empty = true;
    bool offline = true;
    bool busy = true;
    std::int32_t printed = 0; // characters sent to the printer so far
    std::string owner;        // the connected user, GBK bytes
};

// Reads the reply's arguments 5 to 10; a null reply reads as all arguments absent.
printer_state printer_read_state(const packet* reply);
