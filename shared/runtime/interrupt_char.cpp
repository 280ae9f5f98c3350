// The interrupt character is a single word written by the VM thread and read
// by the console's receive path (here: the terminal's SIGINT handler).
#include "shared/runtime/interrupt_char.h"
#include "py/runtime.h"

volatile int px_interrupt_char = -1;

void px_hal_set_interrupt_char(int c) {
    px_interrupt_char = c;
}

bool px_hal_is_interrupted(void) {
    return PX_STATE_THREAD(px_pending_exception) != PX_OBJ_NULL;
}
