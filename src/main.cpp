#include "log.h"

int main(int, char**)
{
    log_install_new_handler();
    log_info("Game started!");
    return 0;
}
