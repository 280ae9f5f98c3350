// Non-local return: the interpreter's setjmp/longjmp.  Exceptions travel
// from nlr_jump to the newest nlr_push.  No frame that a jump crosses may
// hold an object with a non-trivial destructor.
#pragma once

#include "py/pxconfig.h"

// The compiler's builtin setjmp keeps five words (frame, resume address,
// stack and two spare) on every target.
#define NLR_REG_COUNT (5)

typedef struct _nlr_buf_t {
    struct _nlr_buf_t *prev;
    void *ret_val;  // the raised object
    void *regs[NLR_REG_COUNT];
    void *pystack;
} nlr_buf_t;

typedef void (*nlr_jump_callback_fun_t)(void *ctx);

typedef struct _nlr_jump_callback_node_t {
    struct _nlr_jump_callback_node_t *prev;
    nlr_jump_callback_fun_t fun;
} nlr_jump_callback_node_t;

// nlr_push returns 0 when called and 1 when a jump arrives.  It must be a
// macro-level construct in the caller's frame: the saved state belongs to
// the function that calls it.
unsigned int nlr_push_tail(nlr_buf_t *nlr);  // links the buffer (after the state is saved)
void nlr_pop(void);
PX_NORETURN void nlr_jump(void *val);
void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun);
void nlr_pop_jump_callback(bool run_callback);
void nlr_call_jump_callbacks(nlr_buf_t *nlr);
// A jump with no buffer to land in: resets into safe mode (never returns).
PX_NORETURN void nlr_jump_fail(void *val);

// The state is saved with the compiler's builtin setjmp, which keeps only
// what the enclosing frame needs and is safe across -O levels.
#define nlr_push(buf) (nlr_push_tail(buf), __builtin_setjmp((void **)(buf)->regs) ? 1 : 0)
