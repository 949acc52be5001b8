// vantorctl maintenance commands without reply data: flash, settime, reboot.

#include "commands.h"
#include "devcli.h"

using namespace devcli;

// Each of these commands is built by define_simple from a command code, a send mode and its help
// text. flash is sent plainly, while settime and reboot log in first.
Run define_flash(CLI::App& cmd) {
    return define_simple(cmd, CMD_EXEC_FLASH, Send::plain, "makes each device blink its run lamp");
}
Run define_settime(CLI::App& cmd) {
    return define_simple(cmd, CMD_EXEC_SETTIME, Send::login,
                         "sets each device's clock to this computer's local time (logs in first)");
}
Run define_reboot(CLI::App& cmd) {
    return define_simple(cmd, CMD_EXEC_REBOOT, Send::login, "reboots each device (logs in first)");
}
