// The printer port's state reply.

#include "proc/printer.h"

#include "proc/packet.h"

printer_state printer_read_state(const packet* reply) {
    printer_state s;
    if (!reply) return s;
    // The default of -1 makes an absent signal read as active, like the struct's defaults; the
    // printed count defaults to 0 instead.
    s.error = pkt_get_int(reply, 5, -1) != 0;
    s.paper_empty = pkt_get_int(reply, 6, -1) != 0;
    s.offline = pkt_get_int(reply, 7, -1) != 0;
    s.busy = pkt_get_int(reply, 8, -1) != 0;
    s.printed = pkt_get_int(reply, 9, 0);
    s.owner = pkt_get_text(reply, 10);
    return s;
}
