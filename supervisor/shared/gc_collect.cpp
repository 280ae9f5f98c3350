// The VM's full collection: every root the supervisor knows about, in a
// fixed order, between gc_collect_start and gc_collect_end.

#include "py/gc.h"
#include "py/state.h"

// Roots held outside the heap by other subsystems.  They are weak
// references: a build without the background-callback queue or without
// displays simply has nothing to mark there.
extern void background_callback_gc_collect(void) __attribute__((weak));
extern void displayio_gc_collect(void) __attribute__((weak));

// Port-specific roots: this board keeps none.
static void port_gc_collect(void) {
}

static void background_roots_hook(void) {
    if (background_callback_gc_collect != nullptr) {
        background_callback_gc_collect();
    }
}

static void display_roots_hook(void) {
    if (displayio_gc_collect != nullptr) {
        displayio_gc_collect();
    }
}

void gc_collect(void) {
    if (PX_STATE_THREAD(gc_lock_depth) & 1) {
        // Asked for from a finaliser while a collection runs: that
        // collection is already doing the work.
        return;
    }
    // Root section of the state and the used Python stack.
    gc_collect_start();
    // Registers and the VM thread's native stack.
    gc_helper_collect_regs_and_stack();
    // The mount-table head and the open interned-string chunk are kept even
    // when nothing else refers to them: four words from vfs_mount_table on.
    gc_collect_root((void **)&PX_STATE_VM(vfs_mount_table), 1);
    gc_collect_root((void **)&PX_STATE_VM(qstr_last_chunk), 1);
    gc_collect_root((void **)&PX_STATE_VM(qstr_last_alloc), 1);
    gc_collect_root((void **)&PX_STATE_VM(qstr_last_used), 1);
    port_gc_collect();
    background_roots_hook();
    display_roots_hook();
    gc_collect_end();
}
