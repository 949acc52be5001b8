// What a reply says.

#include "proc/reply.h"

std::string reply_text(uresult result, const packet* reply) {
    int len = 0;
    // A message argument that is present but empty still wins over the result name.
    if (reply && pkt_find(reply, PKT_TAG_MESSAGE, &len))
        return pkt_get_text(reply, PKT_TAG_MESSAGE);
    return result_name(result);
}
