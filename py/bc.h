// Interpreter frames, the exception-block stack and the decoders of the
// function prelude (signature, size header, code info, line table).
#pragma once

#include "py/runtime.h"
#include "py/objfun.h"

struct _px_obj_fun_bc_t;

// px_vm_return_kind_t (normal, yield, exception) is in py/runtime.h.

// One entry per active try/finally/with block of a frame.  val_sp carries
// tag bits in its two low bits: bit 1 marks a finally or with block (those
// must also run on return and on jumps out of the block).
typedef struct _px_exc_stack_t {
    const byte *handler;
    px_obj_t *val_sp;
    px_obj_t prev_exc;  // the exception this block's handler is handling, or null
} px_exc_stack_t;

#define PX_EXC_SP_FLAG_FINALLY ((uintptr_t)2)
#define PX_EXC_SP_TAGGED(sp, flag) ((px_obj_t *)((uintptr_t)(sp) | (flag)))
#define PX_EXC_SP_PTR(e) ((px_obj_t *)((uintptr_t)(e)->val_sp & ~(uintptr_t)3))
#define PX_EXC_SP_IS_FINALLY(e) (((uintptr_t)(e)->val_sp & PX_EXC_SP_FLAG_FINALLY) != 0)

// A frame: the record, then n_state slots, then the exception stack, all in
// one block (Python stack for calls, heap for generators).  Everything a
// resumed frame needs lives here, never in native locals.
typedef struct _px_code_state_t {
    struct _px_obj_fun_bc_t *fun_bc;
    const byte *ip;    // opcode being executed; resume address after a yield
    px_obj_t *sp;      // top value slot (one below state[0] when empty)
    uint16_t n_state;
    uint16_t exc_sp_idx;
    px_obj_dict_t *old_globals;
    // the calling frame when the call runs in the caller's activation of
    // the interpreter (null for a frame started from native code)
    struct _px_code_state_t *prev;
    px_obj_t state[];
} px_code_state_t;

static inline px_exc_stack_t *px_code_state_exc_stack(px_code_state_t *cs) {
    return (px_exc_stack_t *)&cs->state[cs->n_state];
}

// Signature of a function (the first bytes of its prelude).
typedef struct _px_bytecode_prelude_t {
    size_t n_state;
    size_t n_exc_stack;
    size_t scope_flags;
    size_t n_pos_args;
    size_t n_kwonly_args;
    size_t n_def_pos_args;
    size_t n_info;
    size_t n_cell;
    const byte *code_info;   // simple name index, argument names, line table
    const byte *cells;       // n_cell local numbers
    const byte *opcodes;     // first opcode
} px_bytecode_prelude_t;

#define PX_SCOPE_FLAG_GENERATOR (0x01)
#define PX_SCOPE_FLAG_VARKEYWORDS (0x02)
#define PX_SCOPE_FLAG_VARARGS (0x04)
#define PX_SCOPE_FLAG_DEFKWARGS (0x08)
#define PX_SCOPE_FLAG_ASYNC (0x10)

// Decodes the signature at *ip (advancing it).  n_state is the stored value
// plus one.
static inline void px_bc_decode_signature(const byte **ip_in, px_bytecode_prelude_t *p) {
    const byte *ip = *ip_in;
    byte z = *ip++;
    size_t S = (z >> 3) & 0xF, E = (z >> 2) & 1, A = z & 3, F = 0, K = 0, D = 0;
    unsigned n = 0;
    while (z & 0x80) {
        z = *ip++;
        F |= (size_t)((z >> 6) & 1) << n;
        S |= (size_t)((z >> 4) & 3) << (4 + 2 * n);
        K |= (size_t)((z >> 3) & 1) << n;
        A |= (size_t)((z >> 2) & 1) << (2 + n);
        E |= (size_t)((z >> 1) & 1) << (1 + n);
        D |= (size_t)(z & 1) << n;
        ++n;
    }
    p->n_state = S + 1;
    p->n_exc_stack = E;
    p->scope_flags = F;
    p->n_pos_args = A;
    p->n_kwonly_args = K;
    p->n_def_pos_args = D;
    *ip_in = ip;
}

// Only the two sizes a frame allocation needs.
static inline void px_bc_decode_state_size(const byte *ip, size_t *n_state, size_t *n_exc_stack) {
    px_bytecode_prelude_t p;
    px_bc_decode_signature(&ip, &p);
    *n_state = p.n_state;
    *n_exc_stack = p.n_exc_stack;
}

static inline void px_bc_decode_size_header(const byte **ip_in, size_t *n_info, size_t *n_cell) {
    const byte *ip = *ip_in;
    size_t I = 0, C = 0;
    unsigned n = 0;
    byte z;
    do {
        z = *ip++;
        C |= (size_t)(z & 1) << n;
        I |= (size_t)((z >> 1) & 0x3F) << (6 * n);
        ++n;
    } while (z & 0x80);
    *n_info = I;
    *n_cell = C;
    *ip_in = ip;
}

// Full prelude: signature, sizes and the addresses of each section.
static inline void px_bc_decode_prelude(const byte *bytecode, px_bytecode_prelude_t *p) {
    const byte *ip = bytecode;
    px_bc_decode_signature(&ip, p);
    px_bc_decode_size_header(&ip, &p->n_info, &p->n_cell);
    p->code_info = ip;
    p->cells = ip + p->n_info;
    p->opcodes = p->cells + p->n_cell;
}

// Bytes of a frame: the record, the state slots and the exception stack.
static inline size_t px_bc_frame_size(const px_bytecode_prelude_t *p) {
    return sizeof(px_code_state_t) + p->n_state * sizeof(px_obj_t) + p->n_exc_stack * sizeof(px_exc_stack_t);
}

// True when a call binds by copying alone: positional arguments only, at
// most n_pos_args and at least the parameters without defaults, and a
// function with no *args, **kwargs, keyword-only parameters or cells.
static inline bool px_bc_binds_plainly(const px_bytecode_prelude_t *p, size_t n_args, size_t n_kw) {
    return n_kw == 0 && n_args <= p->n_pos_args && n_args + p->n_def_pos_args >= p->n_pos_args
        && (p->scope_flags & (PX_SCOPE_FLAG_VARARGS | PX_SCOPE_FLAG_VARKEYWORDS | PX_SCOPE_FLAG_DEFKWARGS)) == 0
        && p->n_kwonly_args == 0 && p->n_cell == 0;
}

// Clears n slots.  Frames are small: a plain loop beats a call to memset
// (the empty asm keeps the compiler from turning the loop into one).
static inline void px_bc_clear_slots(px_obj_t *slot, size_t n) {
    for (; n > 0; --n) {
        *slot++ = PX_OBJ_NULL;
        __asm__ volatile("" ::: "memory");
    }
}

// The plain binding (px_bc_binds_plainly holds): `self`, when not null,
// is the first argument and args the n_args - 1 others.  Only the slots
// the arguments do not fill are cleared.
void px_bc_bind_plainly(px_code_state_t *cs, const px_obj_fun_bc_t *fun,
    const px_bytecode_prelude_t *p, px_obj_t self, size_t n_args, const px_obj_t *args);

// Binds call arguments into a frame whose fun_bc and n_state are set, for
// the function's decoded prelude.
void px_setup_code_state_prelude(px_code_state_t *code_state, const px_bytecode_prelude_t *p,
    size_t n_args, size_t n_kw, const px_obj_t *args);

// A bound frame for a call of bytecode function `fun` (with `self_arg`,
// when not null, before the n_args positional arguments), allocated on the
// Python stack; binding errors raise.  The interpreter loop runs it in its
// own activation.
px_code_state_t *px_obj_fun_bc_new_frame(px_obj_t fun, px_obj_t self_arg, size_t n_args, size_t n_kw, const px_obj_t *args);

// Line of the instruction at bytecode offset `offset`, walking the line table
// that starts at `lt` and ends at `lt_end`.
size_t px_bc_get_line(const byte *lt, const byte *lt_end, size_t offset);

// Runs a frame; see px_vm_return_kind_t for what each result leaves in it.
px_vm_return_kind_t px_execute_bytecode(px_code_state_t *code_state, px_obj_t inject_exc);

// Binds call arguments into a frame whose fun_bc and n_state are set.
void px_setup_code_state(px_code_state_t *code_state, size_t n_args, size_t n_kw, const px_obj_t *args);
