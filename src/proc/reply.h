#pragma once
// What a reply says, for a log line or a message box.

#include "proc/udp.h"

#include <string>

// The reply's message text (argument 4, GBK bytes) when it has one, else the result's name
// ("ok", "timeout" ...).
std::string reply_text(uresult result, const packet* reply);
