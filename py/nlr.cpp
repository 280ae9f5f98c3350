// Non-local return: linking protection buffers, running clean-up callbacks
// during an unwind, and the jump itself.  The machine state is saved by the
// nlr_push macro in the caller's own frame (py/nlr.h).
#include "py/nlr.h"
#include "py/state.h"
#include "supervisor/shared/safe_mode.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

unsigned int nlr_push_tail(nlr_buf_t *nlr) {
    // The Python-stack top at push time: a jump back to this buffer releases
    // every frame allocated after it, so an exception never leaks pystack.
    nlr->pystack = PX_STATE_THREAD(pystack_cur);
    nlr->ret_val = nullptr;
    // The builtin setjmp fills only the first words of the register area;
    // the rest would keep whatever an earlier call left there, and the
    // collector, scanning this frame conservatively, would take those stale
    // words for live pointers (keeping dead objects for as long as the
    // frame runs).  Runs before the setjmp, which then writes its words.
    for (size_t i = 0; i < NLR_REG_COUNT; i++) {
        nlr->regs[i] = nullptr;
    }
    nlr->prev = PX_STATE_THREAD(nlr_top);
    PX_STATE_THREAD(nlr_top) = nlr;
    return 0;
}

void nlr_pop(void) {
    nlr_buf_t *top = PX_STATE_THREAD(nlr_top);
    if (top != nullptr) {
        PX_STATE_THREAD(nlr_top) = top->prev;
    }
}

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun) {
    node->prev = PX_STATE_THREAD(nlr_jump_callback_top);
    node->fun = fun;
    PX_STATE_THREAD(nlr_jump_callback_top) = node;
}

void nlr_pop_jump_callback(bool run_callback) {
    nlr_jump_callback_node_t *top = PX_STATE_THREAD(nlr_jump_callback_top);
    if (top == nullptr) {
        return;
    }
    PX_STATE_THREAD(nlr_jump_callback_top) = top->prev;
    if (run_callback) {
        top->fun(top);
    }
}

// Runs, newest first, every callback registered after `nlr` was pushed.
// Nodes and buffers live in native stack frames and the stack grows down, so
// "registered after" is "at a lower address than the buffer".  Each node is
// unlinked before its function runs: a callback that raises again must not
// see itself a second time.
void nlr_call_jump_callbacks(nlr_buf_t *nlr) {
    nlr_jump_callback_node_t *top;
    while ((top = PX_STATE_THREAD(nlr_jump_callback_top)) != nullptr
           && (uintptr_t)top < (uintptr_t)nlr) {
        PX_STATE_THREAD(nlr_jump_callback_top) = top->prev;
        top->fun(top);
    }
}

PX_NORETURN void nlr_jump_fail(void *val) {
    // Nothing can handle the exception: this is a fault of the firmware,
    // not of the user's program.
    (void)val;
    reset_into_safe_mode(SAFE_MODE_NLR_JUMP_FAIL);
}

PX_NORETURN PX_NOINLINE void nlr_jump(void *val) {
    nlr_buf_t *top = PX_STATE_THREAD(nlr_top);
    if (top == nullptr) {
        nlr_jump_fail(val);
    }
    top->ret_val = val;
    nlr_call_jump_callbacks(top);
    PX_STATE_THREAD(pystack_cur) = (byte *)top->pystack;
    PX_STATE_THREAD(nlr_top) = top->prev;
#if defined(__SANITIZE_ADDRESS__)
    // The frames skipped by the jump never unpoison their guard zones.
    __asan_handle_no_return();
#endif
    __builtin_longjmp((void **)top->regs, 1);
}
