// Native-stack depth check.  The VM thread's stack is as large as the
// board's main-thread stack, and the check leaves a margin below its end so
// that raising the error (and printing it) still has room.
#include "py/runtime.h"

// The highest stack address at which the check raises (top - limit), or 0
// when no limit is set: PX_STACK_CHECK is one compare of the stack pointer
// against it.  Recomputed whenever the top or the limit changes.
uintptr_t px_cstack_floor;

static void update_floor(void) {
    uintptr_t top = (uintptr_t)PX_STATE_THREAD(stack_top);
    size_t limit = PX_STATE_THREAD(stack_limit);
    // A top at or below the limit cannot reach it: usage stays below top.
    px_cstack_floor = (top != 0 && limit != 0 && top > limit) ? top - limit : 0;
}

void px_stack_ctrl_init(void) {
    // The caller's frame is close enough to the top of the thread's stack:
    // this runs first thing in the VM thread.
    volatile int stack_dummy;
    PX_STATE_THREAD(stack_top) = (char *)&stack_dummy;
    update_floor();
}

void px_stack_set_top(void *top) {
    PX_STATE_THREAD(stack_top) = (char *)top;
    update_floor();
}

void px_stack_set_limit(size_t limit) {
    PX_STATE_THREAD(stack_limit) = limit;
    update_floor();
}

PX_NOINLINE size_t px_stack_usage(void) {
    volatile int stack_dummy;
    char *here = (char *)&stack_dummy;
    char *top = PX_STATE_THREAD(stack_top);
    if (top == nullptr || here > top) {
        return 0;
    }
    return (size_t)(top - here);
}

// Reached when the stack pointer is at or below the floor: the exact test
// (the top may have been set directly since the floor was computed).
PX_NOINLINE void px_cstack_check_slow(void) {
    update_floor();
    size_t limit = PX_STATE_THREAD(stack_limit);
    if (limit != 0 && px_stack_usage() >= limit) {
        px_raise_recursion_depth();
    }
}

void px_cstack_check(void) {
    px_cstack_check_inline();
}
