// Native-stack depth check.  The VM thread's stack is as large as the
// board's main-thread stack, and the check leaves a margin below its end so
// that raising the error (and printing it) still has room.
#include "py/runtime.h"

void px_stack_ctrl_init(void) {
    // The caller's frame is close enough to the top of the thread's stack:
    // this runs first thing in the VM thread.
    volatile int stack_dummy;
    PX_STATE_THREAD(stack_top) = (char *)&stack_dummy;
}

void px_stack_set_top(void *top) {
    PX_STATE_THREAD(stack_top) = (char *)top;
}

void px_stack_set_limit(size_t limit) {
    PX_STATE_THREAD(stack_limit) = limit;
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

PX_NOINLINE void px_cstack_check(void) {
    size_t limit = PX_STATE_THREAD(stack_limit);
    if (limit != 0 && px_stack_usage() >= limit) {
        px_raise_recursion_depth();
    }
}
