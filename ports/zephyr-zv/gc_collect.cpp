// The VM's full collection: the interpreter state, the Python stack, the
// registers and native stack of the VM thread, the interned-string chunk,
// then the supervisor's own roots (background callbacks, displays).
#include "py/gc.h"
#include "py/state.h"

// Roots of layers that may not be linked in.
void background_callback_gc_collect(void) __attribute__((weak));
void displayio_gc_collect(void) __attribute__((weak));

void gc_collect(void) {
    gc_collect_start();
    gc_helper_collect_regs_and_stack();
    // The chunk the interned-string pool is filling lives on the heap and is
    // referenced only from here.
    gc_collect_root((void **)&PX_STATE_VM(qstr_last_chunk), 1);
    if (background_callback_gc_collect) {
        background_callback_gc_collect();
    }
    if (displayio_gc_collect) {
        displayio_gc_collect();
    }
    gc_collect_end();
}
