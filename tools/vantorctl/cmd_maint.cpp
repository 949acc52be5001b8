// vantorctl maintenance commands without reply data: flash, settime, reboot.

#include "commands.h"
#include "devcli.h"

using namespace devcli;

int cmd_flash(int argc, char** argv) {
    return simple_command(argc, argv, CMD_EXEC_FLASH, Send::plain,
                          "makes each device blink its run lamp");
}
int cmd_settime(int argc, char** argv) {
    return simple_command(argc, argv, CMD_EXEC_SETTIME, Send::login,
                          "sets each device's clock to this computer's local time (logs in first)");
}
int cmd_reboot(int argc, char** argv) {
    return simple_command(argc, argv, CMD_EXEC_REBOOT, Send::login,
                          "reboots each device (logs in first)");
}
