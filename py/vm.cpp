// The bytecode interpreter loop.
//
// One call runs one frame until it returns, yields or lets an exception
// escape; exceptions never leave it by non-local jump.  Every handler ends
// in DISPATCH() and is introduced by ENTRY(op): those two macros are the
// only place that decides how dispatch is done (a switch, compiled to one
// jump table, or threaded dispatch through a table of handler addresses:
// PX_VM_COMPUTED_GOTO).

#include "py/runtime.h"
#include "py/bc.h"
#include "py/bc0.h"
#include "py/objfun.h"
#include "py/objgenerator.h"
#include "py/objtype.h"
#include "py/emitglue.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/objrange.h"
#include "py/objset.h"
#include "py/objint.h"

// Opcode ranges that carry their argument in the opcode byte.
// Dispatch: 0 = a switch (one jump table, no RAM); 1 = threaded dispatch
// through a table of handler addresses (1 KiB of RAM, filled on first use).
#ifndef PX_VM_COMPUTED_GOTO
#define PX_VM_COMPUTED_GOTO (0)
#endif

// Common instruction sequences taken in one step (a counted range loop's
// test, a comparison with its jump, stores into locals right after an
// unpacking or a loop step): on hosts only, where speed counts more than
// the text of the board's size-optimised build.
#ifndef PX_VM_FUSED_SEQUENCES
#if defined(__OPTIMIZE_SIZE__)
#define PX_VM_FUSED_SEQUENCES (0)
#else
#define PX_VM_FUSED_SEQUENCES (1)
#endif
#endif

#define BC_SMALL_INT_MULTI_BASE (0x70)
#define BC_SMALL_INT_MULTI_ZERO (0x80)
#define BC_LOAD_FAST_MULTI_BASE (0xB0)
#define BC_STORE_FAST_MULTI_BASE (0xC0)
#define BC_UNARY_OP_MULTI_BASE (0xD0)
#define BC_BINARY_OP_MULTI_BASE (0xD7)

size_t px_bc_get_line(const byte *lt, const byte *lt_end, size_t offset) {
    size_t line = 1;
    while (lt < lt_end) {
        size_t b, l;
        if ((lt[0] & 0x80) == 0) {
            b = lt[0] & 0x1F;
            l = (lt[0] >> 5) & 3;
            lt += 1;
        } else {
            b = lt[0] & 0xF;
            l = ((size_t)((lt[0] >> 4) & 7) << 8) | lt[1];
            lt += 2;
        }
        if (offset < b) {
            break;
        }
        offset -= b;
        line += l;
    }
    return line;
}

// Map lookups of names and attributes remember, per instruction, the slot
// where the key was found last time: a hint only, checked against the key
// before use, so a stale or foreign hint just falls back to the full lookup.
// One byte each: 256 on the board, enough for hot loops; more on a host.
#define LOOKUP_HINTS (PX_LOOKUP_HINTS)
static_assert((LOOKUP_HINTS & (LOOKUP_HINTS - 1)) == 0, "hint count is a power of two");
static uint8_t lookup_hint[LOOKUP_HINTS];

// kind: PX_MAP_LOOKUP, or PX_MAP_LOOKUP_ADD_IF_NOT_FOUND for a store.
static inline px_map_elem_t *hinted_lookup(px_map_t *map, px_obj_t key, const byte *op_addr,
    px_map_lookup_kind_t kind = PX_MAP_LOOKUP) {
    size_t h = ((uintptr_t)op_addr ^ ((uintptr_t)op_addr >> 7)) & (LOOKUP_HINTS - 1);
    size_t idx = lookup_hint[h];
    if (idx < map->alloc && map->table[idx].key == key) {
        return &map->table[idx];
    }
    px_map_elem_t *elem = px_map_lookup(map, key, kind);
    if (elem != NULL) {
        size_t found = (size_t)(elem - map->table);
        if (found < 256) {
            lookup_hint[h] = (uint8_t)found;
        }
    }
    return elem;
}

// Adds the (file, line, block) entry of this frame to the exception.
static PX_NOINLINE void add_traceback(px_code_state_t *code_state, px_obj_t exc) {
    const px_obj_fun_bc_t *fun = code_state->fun_bc;
    const qstr_short_t *qstr_table = fun->context->constants.qstr_table;
    px_bytecode_prelude_t p;
    px_bc_decode_prelude(fun->bytecode, &p);
    const byte *ci = p.code_info;
    qstr block = qstr_table[px_decode_uint(&ci)];
    for (size_t i = 0; i < p.n_pos_args + p.n_kwonly_args; ++i) {
        ci = px_decode_uint_skip(ci);
    }
    size_t offset = code_state->ip - p.opcodes;
    size_t line = px_bc_get_line(ci, p.code_info + p.n_info, offset);
    px_obj_exception_add_traceback(exc, qstr_table[0], line, block);
}

// The exception being handled: the newest block with one, or null.
static inline px_obj_t find_active_exception(px_exc_stack_t *exc_sp, px_exc_stack_t *exc_stack) {
    for (; exc_sp >= exc_stack; --exc_sp) {
        if (exc_sp->prev_exc != PX_OBJ_NULL) {
            return exc_sp->prev_exc;
        }
    }
    return PX_OBJ_NULL;
}

// Chains the handled exception as the context of a new one.  A context
// already present (set inside a callee's except clause) is kept.
static void chain_context(px_obj_t exc, px_obj_t active) {
    if (active == PX_OBJ_NULL || active == exc) {
        return;
    }
    px_obj_exception_t *native = px_obj_exception_get_native(exc);
    if (native == NULL || (const void *)native == (const void *)&px_native_base_init_wrapper_obj || native->context != NULL) {
        return;
    }
    // set directly: this runs outside any protection buffer and must not raise
    native->context = (px_obj_exception_t *)PX_OBJ_TO_PTR(active);
}

static PX_NOINLINE px_obj_t make_local_name_error(void) {
    return px_obj_new_exception_msg(&px_type_NameError, PX_ERROR_TEXT("local variable referenced before assignment"));
}

// A yield in a function not made as a generator (only a hand-made
// precompiled file can hold one): its caller has no generator to resume.
static PX_NOINLINE px_obj_t make_bad_yield_error(void) {
    return px_obj_new_exception_msg(&px_type_RuntimeError, PX_ERROR_TEXT("bad bytecode: yield outside a generator"));
}

// Small-integer fast paths of the binary operators; null when the slow
// path must decide (overflow, other types, division).
static inline px_obj_t binary_op_small_int(px_binary_op_t op, px_obj_t lhs, px_obj_t rhs) {
    px_int_t a = PX_OBJ_SMALL_INT_VALUE(lhs);
    px_int_t b = PX_OBJ_SMALL_INT_VALUE(rhs);
    switch (op) {
        case PX_BINARY_OP_ADD:
        case PX_BINARY_OP_INPLACE_ADD: {
            px_int_t r = a + b;
            if (PX_SMALL_INT_FITS(r)) {
                return PX_OBJ_NEW_SMALL_INT(r);
            }
            return PX_OBJ_NULL;
        }
        case PX_BINARY_OP_SUBTRACT:
        case PX_BINARY_OP_INPLACE_SUBTRACT: {
            px_int_t r = a - b;
            if (PX_SMALL_INT_FITS(r)) {
                return PX_OBJ_NEW_SMALL_INT(r);
            }
            return PX_OBJ_NULL;
        }
        case PX_BINARY_OP_LESS: return px_obj_new_bool(a < b);
        case PX_BINARY_OP_MORE: return px_obj_new_bool(a > b);
        case PX_BINARY_OP_LESS_EQUAL: return px_obj_new_bool(a <= b);
        case PX_BINARY_OP_MORE_EQUAL: return px_obj_new_bool(a >= b);
        case PX_BINARY_OP_EQUAL: return px_obj_new_bool(a == b);
        case PX_BINARY_OP_NOT_EQUAL: return px_obj_new_bool(a != b);
        case PX_BINARY_OP_AND:
        case PX_BINARY_OP_INPLACE_AND: return PX_OBJ_NEW_SMALL_INT(a & b);
        case PX_BINARY_OP_OR:
        case PX_BINARY_OP_INPLACE_OR: return PX_OBJ_NEW_SMALL_INT(a | b);
        case PX_BINARY_OP_XOR:
        case PX_BINARY_OP_INPLACE_XOR: return PX_OBJ_NEW_SMALL_INT(a ^ b);
        case PX_BINARY_OP_MULTIPLY:
        case PX_BINARY_OP_INPLACE_MULTIPLY: {
            px_int_t r;
            if (!__builtin_mul_overflow(a, b, &r) && PX_SMALL_INT_FITS(r)) {
                return PX_OBJ_NEW_SMALL_INT(r);
            }
            return PX_OBJ_NULL;
        }
        case PX_BINARY_OP_FLOOR_DIVIDE:
        case PX_BINARY_OP_INPLACE_FLOOR_DIVIDE:
        case PX_BINARY_OP_MODULO:
        case PX_BINARY_OP_INPLACE_MODULO: {
            // the quotient and remainder round towards minus infinity; a zero
            // divisor raises on the general path
            if (b == 0) {
                return PX_OBJ_NULL;
            }
            px_int_t q = a / b, r = a % b;
            if (r != 0 && ((r ^ b) < 0)) {
                q -= 1;
                r += b;
            }
            if (op == PX_BINARY_OP_MODULO || op == PX_BINARY_OP_INPLACE_MODULO) {
                return PX_OBJ_NEW_SMALL_INT(r);
            }
            // -2**30 // -1 leaves the range
            return PX_SMALL_INT_FITS(q) ? PX_OBJ_NEW_SMALL_INT(q) : PX_OBJ_NULL;
        }
        case PX_BINARY_OP_LSHIFT:
        case PX_BINARY_OP_INPLACE_LSHIFT: {
            // a negative count raises on the general path; a result beyond
            // the range becomes a big int there
            if (b < 0 || b >= 31) {
                return a == 0 && b >= 0 ? lhs : PX_OBJ_NULL;
            }
            px_int_t r = (px_int_t)((px_uint_t)a << b);
            if ((r >> b) == a && PX_SMALL_INT_FITS(r)) {
                return PX_OBJ_NEW_SMALL_INT(r);
            }
            return PX_OBJ_NULL;
        }
        case PX_BINARY_OP_RSHIFT:
        case PX_BINARY_OP_INPLACE_RSHIFT:
            if (b < 0) {
                return PX_OBJ_NULL;
            }
            return PX_OBJ_NEW_SMALL_INT(a >> (b > 31 ? 31 : b));
        default: return PX_OBJ_NULL;
    }
}

// Unary operators on small ints and inline floats; null for the general
// path (-(-2**30) needs a big int).
static inline px_obj_t unary_op_fast(px_unary_op_t op, px_obj_t arg) {
    if (px_obj_is_small_int(arg)) {
        px_int_t a = PX_OBJ_SMALL_INT_VALUE(arg);
        switch (op) {
            case PX_UNARY_OP_POSITIVE: return arg;
            case PX_UNARY_OP_NEGATIVE: return a != PX_SMALL_INT_MIN ? PX_OBJ_NEW_SMALL_INT(-a) : PX_OBJ_NULL;
            case PX_UNARY_OP_INVERT: return PX_OBJ_NEW_SMALL_INT(~a);
            default: return px_obj_new_bool(a == 0);
        }
    }
    if (op == PX_UNARY_OP_NOT && px_obj_is_bool(arg)) {
        return px_obj_new_bool(arg == px_const_false);
    }
    if (px_obj_is_float(arg) && op == PX_UNARY_OP_NEGATIVE) {
        return px_obj_new_float(-px_obj_float_get(arg));
    }
    return PX_OBJ_NULL;
}

// Arithmetic and ordering of inline floats (a small int on one side is
// converted as the float type would); null for anything else, which takes
// the general path (division by zero raises there, equality keeps its
// rules for NaN).
static inline px_obj_t binary_op_float(px_binary_op_t op, px_obj_t lhs, px_obj_t rhs) {
    px_float_t a, b;
    if (px_obj_is_float(lhs)) {
        a = px_obj_float_get(lhs);
        if (px_obj_is_float(rhs)) {
            b = px_obj_float_get(rhs);
        } else if (px_obj_is_small_int(rhs) && op >= PX_BINARY_OP_INPLACE_OR) {
            b = (px_float_t)PX_OBJ_SMALL_INT_VALUE(rhs);
        } else {
            return PX_OBJ_NULL;
        }
    } else if (px_obj_is_float(rhs) && px_obj_is_small_int(lhs) && op >= PX_BINARY_OP_INPLACE_OR) {
        a = (px_float_t)PX_OBJ_SMALL_INT_VALUE(lhs);
        b = px_obj_float_get(rhs);
    } else {
        return PX_OBJ_NULL;
    }
    switch (op) {
        case PX_BINARY_OP_ADD:
        case PX_BINARY_OP_INPLACE_ADD: return px_obj_new_float(a + b);
        case PX_BINARY_OP_SUBTRACT:
        case PX_BINARY_OP_INPLACE_SUBTRACT: return px_obj_new_float(a - b);
        case PX_BINARY_OP_MULTIPLY:
        case PX_BINARY_OP_INPLACE_MULTIPLY: return px_obj_new_float(a * b);
        case PX_BINARY_OP_TRUE_DIVIDE:
        case PX_BINARY_OP_INPLACE_TRUE_DIVIDE:
            if (b == 0) {
                return PX_OBJ_NULL;
            }
            return px_obj_new_float(a / b);
        case PX_BINARY_OP_LESS: return px_obj_new_bool(a < b);
        case PX_BINARY_OP_MORE: return px_obj_new_bool(a > b);
        case PX_BINARY_OP_LESS_EQUAL: return px_obj_new_bool(a <= b);
        case PX_BINARY_OP_MORE_EQUAL: return px_obj_new_bool(a >= b);
        default: return PX_OBJ_NULL;
    }
}

#if PX_OPT_FAST_PATHS
// A big int that the arithmetic instruction just run made, which only the
// value stack holds, and the int operation about to take it as an operand:
// a sum, difference or product there may be written over the big int's
// digits instead of allocating (px_obj_int_binary_op_reuse), and any other
// operation frees it once done.  Noted only when the consumer
// runs next, directly or after one push of a local or a small int, and
// taken there; an exception in between (an unbound local) clears it, so it
// never outlives the pair.
static const byte *int_reuse_at;
static px_obj_t int_reuse_obj;
// The same for a left operand two pushes and one more int operation away
// (a * b + c * d): that operation leaves it alone, and the consumer is next.
static const byte *int_reuse2_at;
static px_obj_t int_reuse2_obj;
// The instruction after the binary operation being run.
static const byte *binary_op_next_ip;

void px_vm_forget_int_operands(void) {
    int_reuse_at = nullptr;
    int_reuse2_at = nullptr;
}

// An int comparison or arithmetic instruction: it takes its operands and
// keeps neither.
static inline bool takes_int(byte opcode) {
    unsigned op = (unsigned)opcode - BC_BINARY_OP_MULTI_BASE;
    return op <= PX_BINARY_OP_NOT_EQUAL || (op >= PX_BINARY_OP_INPLACE_OR && op <= PX_BINARY_OP_POWER);
}

// res is the new result of an operation on two ints; ip is the next
// instruction.
// The instruction after a push of a small int or a local at ip, or null.
static inline const byte *after_push(const byte *ip) {
    byte op = ip[0];
    if (op >= BC_SMALL_INT_MULTI_BASE && op < BC_LOAD_FAST_MULTI_BASE + 16) {
        return ip + 1;
    }
    if (op == PX_BC_LOAD_CONST_SMALL_INT) {
        ip += 1;
        while (*ip++ & 0x80) {
        }
        return ip;
    }
    return nullptr;
}

static inline void note_new_int(px_obj_t res, const byte *ip) {
    if (!px_obj_is_type(res, &px_type_int)) {
        return;
    }
    if (takes_int(ip[0])) {
        int_reuse_at = ip;
        int_reuse_obj = res;
        return;
    }
    const byte *p = after_push(ip);
    if (p == nullptr) {
        return;
    }
    if (takes_int(p[0])) {
        int_reuse_at = p;
        int_reuse_obj = res;
        return;
    }
    p = after_push(p);
    if (p != nullptr && takes_int(p[0]) && takes_int(p[1])) {
        int_reuse2_at = p + 1;
        int_reuse2_obj = res;
    }
}

// A binary operation with a big int on at least one side.
static PX_NOINLINE px_obj_t binary_op_big_int(px_binary_op_t bop, px_obj_t lhs, px_obj_t rhs) {
    const byte *ip = binary_op_next_ip;
    px_obj_t spare = int_reuse_at == ip - 1 ? int_reuse_obj : PX_OBJ_NULL;
    int_reuse_at = nullptr;
    px_obj_t spare2 = PX_OBJ_NULL;
    if (int_reuse2_at == ip - 1) {
        spare2 = int_reuse2_obj;
        int_reuse2_at = nullptr;
    }
    if (!px_obj_is_int(lhs) || !px_obj_is_int(rhs)) {
        return px_binary_op(bop, lhs, rhs);
    }
    if (spare != rhs && spare != lhs) {
        spare = PX_OBJ_NULL;
    }
    if (spare2 != lhs) {
        spare2 = PX_OBJ_NULL;
    }
    if (spare == PX_OBJ_NULL) {
        spare = spare2;
        spare2 = PX_OBJ_NULL;
    }
    // an operand the previous instructions made for this one may take the
    // result; otherwise nothing holds it afterwards, and its block is
    // given back (the heap's peak then stays near the live data)
    px_obj_t res;
    if (spare != PX_OBJ_NULL) {
        res = px_obj_int_binary_op_reuse(bop, lhs, rhs, spare);
        if (res != spare) {
            px_obj_int_discard(spare);
        }
        if (spare2 != PX_OBJ_NULL && spare2 != spare && res != spare2) {
            px_obj_int_discard(spare2);
        }
    } else {
        res = px_binary_op(bop, lhs, rhs);
    }
    if ((res != lhs && res != rhs) || res == spare) {
        note_new_int(res, ip);
    }
    return res;
}

// The general path of a binary operation (binary_op_next_ip set).  Out of
// line, so that the loop's own code stays as it is, and taking its
// arguments as px_binary_op does, which it passes on in place.
#if defined(__i386__)
#define VM_CALL_AS_EXTERN __attribute__((regparm(0)))
#else
#define VM_CALL_AS_EXTERN
#endif
static PX_NOINLINE VM_CALL_AS_EXTERN px_obj_t binary_op_general(px_binary_op_t bop, px_obj_t lhs, px_obj_t rhs) {
    if (px_obj_is_type(lhs, &px_type_int) || px_obj_is_type(rhs, &px_type_int)) {
        return binary_op_big_int(bop, lhs, rhs);
    }
    if (bop == PX_BINARY_OP_ADD && px_obj_is_type(lhs, &px_type_list) && px_obj_is_type(rhs, &px_type_list)) {
        return px_obj_list_concat(lhs, rhs);  // two exact lists: no slot to look up
    }
    // no big int: no noted operand either, whose consumer has one
    return px_binary_op(bop, lhs, rhs);
}
#endif

// Item i of a list or tuple for a small-int index in range; null otherwise.
static inline px_obj_t *seq_item_slot(px_obj_t seq, px_obj_t index) {
    if (!px_obj_is_small_int(index) || !px_obj_is_obj(seq)) {
        return nullptr;
    }
    px_int_t i = PX_OBJ_SMALL_INT_VALUE(index);
    const px_obj_type_t *t = ((const px_obj_base_t *)seq)->type;
    size_t len;
    px_obj_t *items;
    if (t == &px_type_list) {
        px_obj_list_t *l = (px_obj_list_t *)PX_OBJ_TO_PTR(seq);
        len = l->len;
        items = l->items;
    } else if (t == &px_type_tuple) {
        px_obj_tuple_t *tu = (px_obj_tuple_t *)PX_OBJ_TO_PTR(seq);
        len = tu->len;
        items = tu->items;
    } else {
        return nullptr;
    }
    if (i < 0) {
        i += (px_int_t)len;
    }
    if (i < 0 || (size_t)i >= len) {
        return nullptr;
    }
    return &items[i];
}

// One step of an iterator over a list, tuple or range held in a for
// loop's buffer: the next item, null at the end, or the sentinel when the
// iterator is of another kind (or a range value needs a big int).
static inline px_obj_t for_iter_fast(px_obj_t *buf) {
    const px_obj_type_t *t = ((const px_obj_base_t *)buf)->type;
    if (t == &px_type_range_it) {
        px_obj_range_it_t *r = (px_obj_range_it_t *)buf;
        px_int_t cur = r->cur;
        if (r->step > 0 ? cur < r->stop : cur > r->stop) {
            px_int_t next;
            if (!PX_SMALL_INT_FITS(cur) || __builtin_add_overflow(cur, r->step, &next)) {
                return PX_OBJ_SENTINEL;
            }
            // once past the end, park at stop
            r->cur = (r->step > 0 ? next >= r->stop : next <= r->stop) ? r->stop : next;
            return PX_OBJ_NEW_SMALL_INT(cur);
        }
        return PX_OBJ_NULL;
    }
    if (t == &px_type_polymorph_iter) {
        px_iternext_fun_t next = ((px_obj_list_it_t *)buf)->iternext;
        if (next == px_obj_list_it_iternext) {
            px_obj_list_it_t *l = (px_obj_list_it_t *)buf;
            if (l->cur < l->list->len) {
                return l->list->items[l->cur++];
            }
            return PX_OBJ_NULL;
        }
        if (next == px_obj_tuple_it_iternext) {
            px_obj_tuple_it_t *tu = (px_obj_tuple_it_t *)buf;
            if (tu->cur < tu->tuple->len) {
                return tu->tuple->items[tu->cur++];
            }
            return PX_OBJ_NULL;
        }
    }
    return PX_OBJ_SENTINEL;
}

// Calls of plain bytecode functions from this loop run in the same
// activation: the caller's state stays in its frame, the callee's frame is
// pushed on the Python stack with `prev` linking back, and the loop goes on
// in the callee.  A return pops back to the caller; an exception that no
// handler of a frame takes leaves that frame (adding its traceback entry,
// restoring the globals) and is handled in the caller, exactly as it would
// after crossing a native call.  Only the frame the activation started with
// (`root`) returns to native code.
//
// The loop function holds no protection buffer, so the compiler can keep
// ip and sp in registers: px_execute_bytecode, a thin wrapper, owns it and
// calls the loop again with what a native callee raised, to be handled in
// the innermost frame.  What the loop must find again after such a jump is
// in memory: the innermost frame (act->cur), its ip (stored at every
// dispatch) and its block stack position (exc_sp_idx, stored whenever it
// changes); sp is taken from the handling block.
typedef struct _vm_activation_t {
    px_code_state_t *root;
    px_code_state_t *cur;
    nlr_buf_t *nlr;
    px_obj_t caught;  // raised by a native callee, to be handled in cur
} vm_activation_t;

// A generator's frame, resumed in its caller's activation (it lives in the
// generator object, not on the Python stack).  Each such resumption takes
// a token of Python stack, the newest block while the generator runs, so
// chains of generators are bounded by the Python stack as calls are.
#define GENERATOR_TOKEN_SIZE (16)
#define IS_GENERATOR_FRAME(cs) ((cs)->fun_bc->base.type != &px_type_fun_bc)
#define GENERATOR_OF(cs) ((px_obj_gen_instance_t *)((byte *)(cs) - offsetof(px_obj_gen_instance_t, code_state)))

// Pops frame cs (the running one, not the root) as its return would: the
// caller's globals back, a call's frame released from the Python stack, a
// generator idle again; the caller becomes the running frame.
static void leave_frame(vm_activation_t *act, px_code_state_t *cs) {
    px_code_state_t *caller = cs->prev;
    px_globals_set(cs->old_globals);
    PX_STATE_THREAD(current_code_state) = caller;
    if (PX_LIKELY(!IS_GENERATOR_FRAME(cs))) {
        PX_STATE_THREAD(pystack_cur) = (byte *)cs;
    } else {
        GENERATOR_OF(cs)->pend_exc = px_const_none;
        PX_STATE_THREAD(pystack_cur) -= GENERATOR_TOKEN_SIZE;
    }
    // a jump to this activation keeps the frames it still holds
    act->nlr->pystack = PX_STATE_THREAD(pystack_cur);
    act->cur = caller;
}

static px_vm_return_kind_t vm_run(vm_activation_t *act, px_obj_t inject_exc) {
    px_code_state_t *const root = act->root;
    px_code_state_t *code_state = act->cur;
    // what the loop reads of the running frame; reloaded when it changes
    px_obj_t *fastn;
    px_exc_stack_t *exc_stack;
    const px_obj_fun_bc_t *fun_bc;
    const px_module_context_t *context;
    const qstr_short_t *qstr_table;
    const px_obj_t *obj_table;
#define LOAD_FRAME() do { \
        fastn = &code_state->state[code_state->n_state - 1]; \
        exc_stack = px_code_state_exc_stack(code_state); \
        fun_bc = code_state->fun_bc; \
        context = fun_bc->context; \
        qstr_table = context->constants.qstr_table; \
        obj_table = context->constants.obj_table; \
} while (0)
    LOAD_FRAME();
#define LEAVE_FRAME() leave_frame(act, code_state)
    px_exc_stack_t *exc_sp = exc_stack + code_state->exc_sp_idx - 1;
// The newest block of the running frame, kept in the frame as well
#define SET_EXC_SP(e) do { \
        exc_sp = (e); \
        code_state->exc_sp_idx = (uint16_t)(exc_sp - exc_stack + 1); \
} while (0)
    const byte *ip;
    px_obj_t *sp;
    px_obj_t exc_to_raise;
    // the bound frame of a bytecode function being called (enter_frame),
    // or of a generator being resumed with resume_value (resume_generator)
    px_code_state_t *new_frame;
    px_obj_t resume_value;

#if PX_VM_COMPUTED_GOTO
    // Label addresses cannot be placed by opcode value in a constant
    // initialiser, so the table is filled from the opcode list on first use.
    static const void *entry_table[256];
    if (PX_UNLIKELY(entry_table[0] == NULL)) {
        for (size_t i = 0; i < 256; ++i) {
            entry_table[i] = &&entry_default;
        }
#define X_ENTRY(name, value, kind, stack) entry_table[value] = &&entry_PX_BC_##name;
        PX_BC_OPCODE_TABLE(X_ENTRY)
#undef X_ENTRY
        for (size_t i = BC_SMALL_INT_MULTI_BASE; i < BC_LOAD_FAST_MULTI_BASE; ++i) {
            entry_table[i] = &&entry_range_small_int;
        }
        for (size_t i = 0; i < 16; ++i) {
            entry_table[BC_LOAD_FAST_MULTI_BASE + i] = &&entry_range_load_fast;
            entry_table[BC_STORE_FAST_MULTI_BASE + i] = &&entry_range_store_fast;
        }
        for (size_t i = 0; i < 4; ++i) {
            entry_table[BC_UNARY_OP_MULTI_BASE + i] = &&entry_range_unary_op;
        }
        for (size_t i = 0; i < PX_BINARY_OP_NUM_BYTECODE; ++i) {
            entry_table[BC_BINARY_OP_MULTI_BASE + i] = &&entry_range_binary_op;
        }
    }
#endif

    if (act->caught != PX_OBJ_NULL) {
        // taken from memory, so no copy outlives its handling
        exc_to_raise = act->caught;
        act->caught = PX_OBJ_NULL;
        goto exception_handler;
    }

resume_frame:
    ip = code_state->ip;
    sp = code_state->sp;
    {

#define PUSH(v) (*++sp = (v))
#define POP() (*sp--)
#define TOP() (*sp)
#define SET_TOP(v) (*sp = (v))
#define DECODE_UINT \
    size_t unum = 0; \
    do { unum = (unum << 7) | (*ip & 0x7F); } while (*ip++ & 0x80)
#define DECODE_ULABEL \
    size_t ulab; \
    do { \
        if (ip[0] & 0x80) { ulab = (size_t)(ip[0] & 0x7F) | ((size_t)ip[1] << 7); ip += 2; } \
        else { ulab = ip[0]; ip += 1; } \
    } while (0)
#define DECODE_SLABEL \
    px_int_t slab; \
    do { \
        if (ip[0] & 0x80) { slab = (px_int_t)((size_t)(ip[0] & 0x7F) | ((size_t)ip[1] << 7)) - 0x4000; ip += 2; } \
        else { slab = (px_int_t)ip[0] - 0x40; ip += 1; } \
    } while (0)
#define DECODE_QSTR \
    qstr qst; \
    do { size_t qi_ = 0; do { qi_ = (qi_ << 7) | (*ip & 0x7F); } while (*ip++ & 0x80); qst = qstr_table[qi_]; } while (0)
#define DECODE_OBJ \
    px_obj_t obj; \
    do { size_t oi_ = 0; do { oi_ = (oi_ << 7) | (*ip & 0x7F); } while (*ip++ & 0x80); obj = obj_table[oi_]; } while (0)
#define RAISE(o) do { exc_to_raise = (o); goto raise_here; } while (0)
#if PX_VM_COMPUTED_GOTO
// Threaded dispatch: every handler fetches the next opcode itself.
#define DISPATCH() do { code_state->ip = ip; goto *entry_table[*ip++]; } while (0)
#define DISPATCH_BEGIN goto *entry_table[*ip++];
#define ENTRY(op) entry_##op:
#define ENTRY_RANGE(name, lo, hi) entry_range_##name:
#define ENTRY_DEFAULT entry_default:
#else
#define DISPATCH() goto dispatch_loop
#define DISPATCH_BEGIN switch (*ip++)
#define ENTRY(op) case op:
#define ENTRY_RANGE(name, lo, hi) case lo ... hi:
#define ENTRY_DEFAULT default:
#endif

        if (inject_exc != PX_OBJ_NULL && *ip != PX_BC_YIELD_FROM) {
            px_obj_t exc = inject_exc;
            inject_exc = PX_OBJ_NULL;
            exc = px_make_raise_obj(exc);
            RAISE(exc);
        }

#if !PX_VM_COMPUTED_GOTO
    dispatch_loop:
#endif
        code_state->ip = ip;
        DISPATCH_BEGIN {
            ENTRY(PX_BC_LOAD_CONST_FALSE) PUSH(px_const_false); DISPATCH();
            ENTRY(PX_BC_LOAD_CONST_NONE) PUSH(px_const_none); DISPATCH();
            ENTRY(PX_BC_LOAD_CONST_TRUE) PUSH(px_const_true); DISPATCH();
            ENTRY(PX_BC_LOAD_NULL) PUSH(PX_OBJ_NULL); DISPATCH();

            ENTRY(PX_BC_LOAD_CONST_SMALL_INT) {
                px_int_t num = (ip[0] & 0x40) ? -1 : 0;
                do {
                    num = (px_int_t)(((px_uint_t)num << 7) | (*ip & 0x7F));
                } while (*ip++ & 0x80);
                PUSH(PX_OBJ_NEW_SMALL_INT(num));
                DISPATCH();
            }

            ENTRY(PX_BC_LOAD_CONST_STRING) {
                DECODE_QSTR;
                PUSH(PX_OBJ_NEW_QSTR(qst));
                DISPATCH();
            }

            ENTRY(PX_BC_LOAD_CONST_OBJ) {
                DECODE_OBJ;
                PUSH(obj);
                DISPATCH();
            }

            ENTRY(PX_BC_LOAD_FAST_N) {
                DECODE_UINT;
                px_obj_t obj = fastn[-(px_int_t)unum];
                if (PX_UNLIKELY(obj == PX_OBJ_NULL)) {
                    RAISE(make_local_name_error());
                }
                PUSH(obj);
                DISPATCH();
            }

            ENTRY(PX_BC_LOAD_DEREF) {
                DECODE_UINT;
                px_obj_t obj = px_obj_cell_get(fastn[-(px_int_t)unum]);
                if (PX_UNLIKELY(obj == PX_OBJ_NULL)) {
                    RAISE(make_local_name_error());
                }
                PUSH(obj);
                DISPATCH();
            }

            ENTRY(PX_BC_LOAD_NAME) {
                DECODE_QSTR;
                if (px_locals_get() == px_globals_get()) {
                    px_map_elem_t *elem = hinted_lookup(&px_globals_get()->map, PX_OBJ_NEW_QSTR(qst), ip);
                    PUSH(elem != NULL ? elem->value : px_load_global_not_in_globals(qst));
                    DISPATCH();
                }
                PUSH(px_load_name(qst));
                DISPATCH();
            }

            ENTRY(PX_BC_LOAD_GLOBAL) {
                DECODE_QSTR;
                px_map_elem_t *elem = hinted_lookup(&px_globals_get()->map, PX_OBJ_NEW_QSTR(qst), ip);
                PUSH(elem != NULL ? elem->value : px_load_global_not_in_globals(qst));
                DISPATCH();
            }

            ENTRY(PX_BC_LOAD_ATTR) {
                DECODE_QSTR;
                px_obj_t base = TOP();
                // an instance attribute shadows everything in its class
                // (instances of a fully slotted class have no table: below)
                if (px_obj_is_obj(base) && px_type_has_members_table(((px_obj_base_t *)PX_OBJ_TO_PTR(base))->type)
                    && qst != PX_QSTR___class__) {
                    px_map_t *members = &((px_obj_instance_t *)PX_OBJ_TO_PTR(base))->members;
                    if (members->used != 0) {
                        px_map_elem_t *elem = hinted_lookup(members, PX_OBJ_NEW_QSTR(qst), ip);
                        if (elem != NULL) {
                            SET_TOP(elem->value);
                            DISPATCH();
                        }
                    }
#if PX_OPT_FAST_PATHS
                    // a constant of the class chain (an int, a name, a float:
                    // nothing that binds or describes), not shadowed
                    const px_obj_type_t *type = ((px_obj_base_t *)PX_OBJ_TO_PTR(base))->type;
                    if (!members->is_fixed && !(type->flags & PX_TYPE_FLAG_SPECIAL_ACCESSORS)) {
                        const px_type_cache_entry_t *e = px_type_cache_get(type, qst);
                        if (e->kind == 0 && e->value != PX_OBJ_NULL && !px_obj_is_obj(e->value)) {
                            SET_TOP(e->value);
                            DISPATCH();
                        }
                    }
                } else if (px_obj_is_obj(base) && (((px_obj_base_t *)PX_OBJ_TO_PTR(base))->type->flags & PX_TYPE_FLAG_NO_MEMBERS)
                    && qst != PX_QSTR___class__) {
                    px_obj_t v = px_obj_instance_slot_load(base, qst);
                    if (v != PX_OBJ_NULL) {
                        SET_TOP(v);
                        DISPATCH();
                    }
                } else if (px_obj_is_obj(base) && ((px_obj_base_t *)PX_OBJ_TO_PTR(base))->type == &px_type_module) {
                    // a module's own global (math.pi)
                    px_map_elem_t *elem = hinted_lookup(&((px_obj_module_t *)PX_OBJ_TO_PTR(base))->globals->map, PX_OBJ_NEW_QSTR(qst), ip);
                    if (elem != NULL) {
                        SET_TOP(elem->value);
                        DISPATCH();
                    }
#endif
                }
                SET_TOP(px_load_attr(base, qst));
                DISPATCH();
            }

            ENTRY(PX_BC_LOAD_METHOD) {
                DECODE_QSTR;
                px_obj_t base = TOP();
                // a Python method of the instance's class chain, not shadowed
                // by an instance attribute: bound as the full lookup would
                // bind it
                if (px_obj_is_obj(base) && (((px_obj_base_t *)PX_OBJ_TO_PTR(base))->type->flags & PX_TYPE_FLAG_INSTANCE_TYPE)
                    && qst != PX_QSTR___class__ && qst != PX_QSTR___dict__) {
                    px_obj_instance_t *inst = (px_obj_instance_t *)PX_OBJ_TO_PTR(base);
                    const px_type_cache_entry_t *e = px_type_cache_get(inst->base.type, qst);
                    // (a fixed table stands for an assigned __dict__: the general
                    // path; a fully slotted instance has no table)
                    if (e->kind == PX_TYPE_CACHE_METHOD
                        && ((inst->base.type->flags & PX_TYPE_FLAG_NO_MEMBERS) || !inst->members.is_fixed)) {
                        px_obj_t method = e->value;  // before probing: a key's __eq__ may refill the entry
                        if ((inst->base.type->flags & PX_TYPE_FLAG_NO_MEMBERS) || inst->members.used == 0
                            || px_map_find_qstr(&inst->members, PX_OBJ_NEW_QSTR(qst), e->hash) == NULL) {
                            sp[0] = method;
                            sp[1] = base;
                            sp += 1;
                            DISPATCH();
                        }
                    }
#if PX_OPT_FAST_PATHS
                } else if (px_obj_is_obj(base) && ((px_obj_base_t *)PX_OBJ_TO_PTR(base))->type == &px_type_module) {
                    // a module's function (math.sqrt): called without self
                    px_map_elem_t *elem = hinted_lookup(&((px_obj_module_t *)PX_OBJ_TO_PTR(base))->globals->map, PX_OBJ_NEW_QSTR(qst), ip);
                    if (elem != NULL) {
                        sp[0] = elem->value;
                        sp[1] = PX_OBJ_NULL;
                        sp += 1;
                        DISPATCH();
                    }
                } else if (px_obj_is_obj(base) || px_obj_is_qstr(base)) {
                    // a built-in type's own method (list.append, str.join)
                    const px_obj_type_t *type = px_obj_is_qstr(base) ? &px_type_str : ((px_obj_base_t *)PX_OBJ_TO_PTR(base))->type;
                    const px_type_cache_entry_t *e = px_type_cache_get(type, qst);
                    if (e->kind & PX_TYPE_CACHE_BUILTIN_METHOD) {
                        sp[0] = e->value;
                        sp[1] = base;
                        sp += 1;
                        DISPATCH();
                    }
#endif
                }
                px_load_method(base, qst, sp);
                sp += 1;
                DISPATCH();
            }

            ENTRY(PX_BC_LOAD_SUPER_METHOD) {
                DECODE_QSTR;
                // (super, class, self) -> (method, self)
                sp -= 1;
                px_load_super_method(qst, sp - 1);
                DISPATCH();
            }

            ENTRY(PX_BC_LOAD_BUILD_CLASS) PUSH(px_load_build_class()); DISPATCH();

            ENTRY(PX_BC_LOAD_SUBSCR) {
                px_obj_t index = POP();
                px_obj_t *slot = seq_item_slot(TOP(), index);
                if (slot != nullptr) {
                    SET_TOP(*slot);
                    DISPATCH();
                }
                SET_TOP(px_obj_subscr(TOP(), index, PX_OBJ_SENTINEL));
                DISPATCH();
            }

            ENTRY(PX_BC_STORE_FAST_N) {
                DECODE_UINT;
                fastn[-(px_int_t)unum] = POP();
                DISPATCH();
            }

            ENTRY(PX_BC_STORE_DEREF) {
                DECODE_UINT;
                px_obj_cell_set(fastn[-(px_int_t)unum], POP());
                DISPATCH();
            }

            ENTRY(PX_BC_STORE_NAME) {
                DECODE_QSTR;
                px_map_t *map = &px_locals_get()->map;
                if (!map->is_fixed) {
                    px_map_elem_t *elem = hinted_lookup(map, PX_OBJ_NEW_QSTR(qst), ip);
                    if (elem != NULL) {
                        elem->value = POP();
                        DISPATCH();
                    }
                }
                px_store_name(qst, POP());
                DISPATCH();
            }

            ENTRY(PX_BC_STORE_GLOBAL) {
                DECODE_QSTR;
                px_map_t *map = &px_globals_get()->map;
                if (!map->is_fixed) {
                    px_map_elem_t *elem = hinted_lookup(map, PX_OBJ_NEW_QSTR(qst), ip);
                    if (elem != NULL) {
                        elem->value = POP();
                        DISPATCH();
                    }
                }
                px_store_global(qst, POP());
                DISPATCH();
            }

            ENTRY(PX_BC_STORE_ATTR) {
                DECODE_QSTR;
                px_obj_t base = sp[0];
                // an instance of a user class without special accessors and
                // without a native part: the value goes into its own table
                // (a null value is a delete: the general path)
                if (px_obj_is_obj(base) && qst != PX_QSTR___dict__ && sp[-1] != PX_OBJ_NULL) {
                    const px_obj_type_t *type = ((px_obj_base_t *)PX_OBJ_TO_PTR(base))->type;
                    px_obj_instance_t *inst = (px_obj_instance_t *)PX_OBJ_TO_PTR(base);
                    // (a fully slotted instance has no table; a slot beside a
                    // table takes the general path)
                    if ((type->flags & (PX_TYPE_FLAG_INSTANCE_TYPE | PX_TYPE_FLAG_SPECIAL_ACCESSORS | PX_TYPE_FLAG_NO_MEMBERS))
                            == PX_TYPE_FLAG_INSTANCE_TYPE
                        && !inst->members.is_fixed
                        && !(px_type_cache_get(type, qst)->kind & (PX_TYPE_CACHE_NATIVE | PX_TYPE_CACHE_SLOT))) {
                        hinted_lookup(&inst->members, PX_OBJ_NEW_QSTR(qst), ip, PX_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = sp[-1];
                        sp -= 2;
                        DISPATCH();
                    }
#if PX_OPT_FAST_PATHS
                    if ((type->flags & PX_TYPE_FLAG_NO_MEMBERS) && px_obj_instance_slot_store(base, qst, sp[-1])) {
                        sp -= 2;
                        DISPATCH();
                    }
#endif
                }
                px_store_attr(base, qst, sp[-1]);
                sp -= 2;
                DISPATCH();
            }

            ENTRY(PX_BC_STORE_SUBSCR) {
                // (value, obj, index)
                // (a null value deletes the item: the general path does that)
                if (sp[-2] != PX_OBJ_NULL && px_obj_is_type(sp[-1], &px_type_list)) {
                    px_obj_t *slot = seq_item_slot(sp[-1], sp[0]);
                    if (slot != nullptr) {
                        *slot = sp[-2];
                        sp -= 3;
                        DISPATCH();
                    }
                }
                px_obj_subscr(sp[-1], sp[0], sp[-2]);
                sp -= 3;
                DISPATCH();
            }

            ENTRY(PX_BC_DELETE_FAST) {
                DECODE_UINT;
                if (fastn[-(px_int_t)unum] == PX_OBJ_NULL) {
                    RAISE(make_local_name_error());
                }
                fastn[-(px_int_t)unum] = PX_OBJ_NULL;
                DISPATCH();
            }

            ENTRY(PX_BC_DELETE_DEREF) {
                DECODE_UINT;
                px_obj_t cell = fastn[-(px_int_t)unum];
                if (px_obj_cell_get(cell) == PX_OBJ_NULL) {
                    RAISE(make_local_name_error());
                }
                px_obj_cell_set(cell, PX_OBJ_NULL);
                DISPATCH();
            }

            ENTRY(PX_BC_DELETE_NAME) {
                DECODE_QSTR;
                px_delete_name(qst);
                DISPATCH();
            }

            ENTRY(PX_BC_DELETE_GLOBAL) {
                DECODE_QSTR;
                px_delete_global(qst);
                DISPATCH();
            }

            ENTRY(PX_BC_DUP_TOP) {
                px_obj_t top = TOP();
                PUSH(top);
                DISPATCH();
            }

            ENTRY(PX_BC_DUP_TOP_TWO) {
#if PX_VM_FUSED_SEQUENCES
                // (end, counter): the test of a counted `for` over a range,
                // DUP_TOP_TWO ROT_TWO BINARY_OP(< or >) POP_JUMP_IF_TRUE,
                // taken in one step on small ints, with the DUP_TOP and
                // STORE_FAST that start the loop body
                if (ip[0] == PX_BC_ROT_TWO && ip[2] == PX_BC_POP_JUMP_IF_TRUE
                    && px_obj_is_small_int(sp[0]) && px_obj_is_small_int(sp[-1])) {
                    bool go_on;
                    if (ip[1] == BC_BINARY_OP_MULTI_BASE + PX_BINARY_OP_LESS) {
                        go_on = (intptr_t)sp[0] < (intptr_t)sp[-1];
                    } else if (ip[1] == BC_BINARY_OP_MULTI_BASE + PX_BINARY_OP_MORE) {
                        go_on = (intptr_t)sp[0] > (intptr_t)sp[-1];
                    } else {
                        goto dup_top_two;
                    }
                    ip += 3;
                    DECODE_SLABEL;
                    if (go_on) {
                        ip += slab;
                        if (ip[0] == PX_BC_DUP_TOP && (ip[1] & 0xF0) == BC_STORE_FAST_MULTI_BASE) {
                            fastn[-(px_int_t)(ip[1] - BC_STORE_FAST_MULTI_BASE)] = sp[0];
                            ip += 2;
                        }
                    }
                    goto pending_exception_check;
                }
            dup_top_two:
#endif
                sp += 2;
                sp[0] = sp[-2];
                sp[-1] = sp[-3];
                DISPATCH();
            }

            ENTRY(PX_BC_POP_TOP) sp -= 1; DISPATCH();

            ENTRY(PX_BC_ROT_TWO) {
                px_obj_t top = sp[0];
                sp[0] = sp[-1];
                sp[-1] = top;
                DISPATCH();
            }

            ENTRY(PX_BC_ROT_THREE) {
                // (a, b, c) -> (c, a, b)
                px_obj_t top = sp[0];
                sp[0] = sp[-1];
                sp[-1] = sp[-2];
                sp[-2] = top;
                DISPATCH();
            }

            ENTRY(PX_BC_JUMP) {
                DECODE_SLABEL;
                ip += slab;
                goto pending_exception_check;
            }

            ENTRY(PX_BC_POP_JUMP_IF_TRUE) {
                DECODE_SLABEL;
                px_obj_t cond = POP();
                if (cond == px_const_true || (cond != px_const_false && px_obj_is_true(cond))) {
                    ip += slab;
                }
                goto pending_exception_check;
            }

            ENTRY(PX_BC_POP_JUMP_IF_FALSE) {
                DECODE_SLABEL;
                px_obj_t cond = POP();
                if (cond == px_const_false || (cond != px_const_true && !px_obj_is_true(cond))) {
                    ip += slab;
                }
                goto pending_exception_check;
            }

            ENTRY(PX_BC_JUMP_IF_TRUE_OR_POP) {
                DECODE_ULABEL;
                if (px_obj_is_true(TOP())) {
                    ip += ulab;
                } else {
                    sp -= 1;
                }
                goto pending_exception_check;
            }

            ENTRY(PX_BC_JUMP_IF_FALSE_OR_POP) {
                DECODE_ULABEL;
                if (!px_obj_is_true(TOP())) {
                    ip += ulab;
                } else {
                    sp -= 1;
                }
                goto pending_exception_check;
            }

            ENTRY(PX_BC_SETUP_WITH) {
                DECODE_ULABEL;
                px_obj_t mgr = TOP();
                px_load_method(mgr, PX_QSTR___exit__, sp);
                px_load_method(mgr, PX_QSTR___enter__, sp + 2);
                px_obj_t res = px_call_method_n_kw(0, 0, sp + 2);
                sp += 1;  // the exit-self slot
                px_exc_stack_t *e = exc_sp + 1;
                e->handler = ip + ulab;
                e->val_sp = PX_EXC_SP_TAGGED(sp, PX_EXC_SP_FLAG_FINALLY);
                e->prev_exc = PX_OBJ_NULL;
                SET_EXC_SP(e);
                PUSH(res);
                DISPATCH();
            }

            ENTRY(PX_BC_WITH_CLEANUP) {
                // (exit-method, exit-self, X)
                px_obj_t x = TOP();
                if (x == px_const_none) {
                    sp[0] = px_const_none;
                    sp[1] = px_const_none;
                    sp[2] = px_const_none;
                    sp -= 2;
                    px_call_method_n_kw(3, 0, sp);
                    SET_TOP(px_const_none);
                } else if (px_obj_is_small_int(x)) {
                    // (exit-method, exit-self, data, sentinel)
                    px_obj_t data = sp[-1];
                    sp[-1] = px_const_none;
                    sp[0] = px_const_none;
                    sp[1] = px_const_none;
                    px_call_method_n_kw(3, 0, sp - 3);
                    sp[-3] = data;
                    sp[-2] = x;
                    sp -= 2;
                } else {
                    sp[0] = PX_OBJ_FROM_PTR(px_obj_get_type(x));
                    sp[1] = x;
                    sp[2] = px_const_none;
                    sp -= 2;
                    px_obj_t ret = px_call_method_n_kw(3, 0, sp);
                    if (px_obj_is_true(ret)) {
                        SET_TOP(px_const_none);
                    } else {
                        SET_TOP(x);
                    }
                }
                DISPATCH();
            }

            ENTRY(PX_BC_SETUP_EXCEPT)
            ENTRY(PX_BC_SETUP_FINALLY) {
                bool is_finally = ip[-1] == PX_BC_SETUP_FINALLY;
                DECODE_ULABEL;
                px_exc_stack_t *e = exc_sp + 1;
                e->handler = ip + ulab;
                e->val_sp = PX_EXC_SP_TAGGED(sp, is_finally ? PX_EXC_SP_FLAG_FINALLY : 0);
                e->prev_exc = PX_OBJ_NULL;
                SET_EXC_SP(e);
                DISPATCH();
            }

            ENTRY(PX_BC_END_FINALLY) {
                if (exc_sp < exc_stack) {
                    RAISE(px_obj_new_exception_msg(&px_type_RuntimeError, PX_ERROR_TEXT("bad bytecode: no block to end")));
                }
                SET_EXC_SP(exc_sp - 1);
                px_obj_t top = TOP();
                if (top == px_const_none) {
                    sp -= 1;
                    DISPATCH();
                }
                if (px_obj_is_small_int(top)) {
                    sp -= 1;
                    px_int_t c = PX_OBJ_SMALL_INT_VALUE(top);
                    if (c < 0) {
                        goto unwind_return;
                    }
                    PUSH((px_obj_t)(uintptr_t)c);
                    goto unwind_jump;
                }
                RAISE(top);
            }

            ENTRY(PX_BC_POP_EXCEPT_JUMP) {
                DECODE_ULABEL;
                SET_EXC_SP(exc_sp - 1);
                ip += ulab;
                goto pending_exception_check;
            }

            ENTRY(PX_BC_UNWIND_JUMP) {
                DECODE_SLABEL;
                PUSH((px_obj_t)(ip + slab));  // relative to the label's end; the depth byte is not counted
                PUSH((px_obj_t)(uintptr_t)ip[0]);
                ip += 1;
                goto unwind_jump;
            }

            ENTRY(PX_BC_GET_ITER) {
                SET_TOP(px_getiter(TOP(), NULL));
                DISPATCH();
            }

            ENTRY(PX_BC_GET_ITER_STACK) {
                px_obj_t iterable = TOP();
                if (px_obj_is_obj(iterable)) {
                    // the iterators FOR_ITER steps itself, built here
                    const px_obj_type_t *t = ((const px_obj_base_t *)iterable)->type;
                    if (t == &px_type_list) {
                        px_obj_list_it_t *it = (px_obj_list_it_t *)sp;
                        it->base.type = &px_type_polymorph_iter;
                        it->iternext = px_obj_list_it_iternext;
                        it->list = (px_obj_list_t *)iterable;
                        it->cur = 0;
                        sp += PX_OBJ_ITER_BUF_NSLOTS - 1;
                        DISPATCH();
                    }
                    if (t == &px_type_range) {
                        const px_obj_range_t *r = (const px_obj_range_t *)iterable;
                        px_obj_range_it_t *it = (px_obj_range_it_t *)sp;
                        it->base.type = &px_type_range_it;
                        it->cur = r->start;
                        it->stop = r->stop;
                        it->step = r->step;
                        sp += PX_OBJ_ITER_BUF_NSLOTS - 1;
                        DISPATCH();
                    }
                    if (t == &px_type_tuple) {
                        px_obj_tuple_it_t *it = (px_obj_tuple_it_t *)sp;
                        it->base.type = &px_type_polymorph_iter;
                        it->iternext = px_obj_tuple_it_iternext;
                        it->tuple = (px_obj_tuple_t *)iterable;
                        it->cur = 0;
                        sp += PX_OBJ_ITER_BUF_NSLOTS - 1;
                        DISPATCH();
                    }
                }
                px_obj_iter_buf_t *buf = (px_obj_iter_buf_t *)sp;
                px_obj_t it = px_getiter(iterable, buf);
                if (it != PX_OBJ_FROM_PTR(buf)) {
                    sp[0] = PX_OBJ_NULL;
                    sp[1] = it;
                }
                sp += PX_OBJ_ITER_BUF_NSLOTS - 1;
                DISPATCH();
            }

            ENTRY(PX_BC_FOR_ITER) {
                DECODE_ULABEL;
                px_obj_t value;
                if (sp[-3] != PX_OBJ_NULL) {
                    // iterators in the loop's buffer over a list, a tuple or
                    // a range are stepped here, without a call
                    value = for_iter_fast(sp - 3);
                    if (value != PX_OBJ_SENTINEL) {
                        if (value == PX_OBJ_NULL) {
                            sp -= PX_OBJ_ITER_BUF_NSLOTS;
                            ip += ulab;
#if PX_VM_FUSED_SEQUENCES
                        } else if ((ip[0] & 0xF0) == BC_STORE_FAST_MULTI_BASE) {
                            // the loop variable's STORE_FAST taken along
                            fastn[-(px_int_t)(ip[0] - BC_STORE_FAST_MULTI_BASE)] = value;
                            ip += 1;
#endif
                        } else {
                            PUSH(value);
                        }
                        DISPATCH();
                    }
                }
                code_state->sp = sp;
                px_obj_t it = sp[-3] == PX_OBJ_NULL ? sp[-2] : PX_OBJ_FROM_PTR(sp - 3);
                if (px_obj_is_type(it, &px_type_gen_instance)) {
                    // an idle generator runs in this activation
                    px_obj_gen_instance_t *gen = (px_obj_gen_instance_t *)PX_OBJ_TO_PTR(it);
                    if (gen->pend_exc == px_const_none && gen->code_state.ip != NULL) {
                        new_frame = &gen->code_state;
                        resume_value = px_const_none;
                        goto resume_generator;
                    }
                }
                value = px_iternext_allow_raise(it);
                if (value == PX_OBJ_NULL) {
                    sp -= PX_OBJ_ITER_BUF_NSLOTS;
                    ip += ulab;
                } else {
                    PUSH(value);
                }
                DISPATCH();
            }

            ENTRY(PX_BC_BUILD_TUPLE) {
                DECODE_UINT;
                sp -= unum;
                sp += 1;
                SET_TOP(px_obj_new_tuple(unum, sp));
                DISPATCH();
            }

            ENTRY(PX_BC_BUILD_LIST) {
                DECODE_UINT;
                sp -= unum;
                sp += 1;
                SET_TOP(px_obj_new_list(unum, sp));
                DISPATCH();
            }

            ENTRY(PX_BC_BUILD_SET) {
                DECODE_UINT;
                sp -= unum;
                sp += 1;
                SET_TOP(px_obj_new_set(unum, sp));
                DISPATCH();
            }

            ENTRY(PX_BC_BUILD_MAP) {
                DECODE_UINT;
                PUSH(px_obj_new_dict(unum));
                DISPATCH();
            }

            ENTRY(PX_BC_STORE_MAP) {
                // (dict, value, key)
                sp -= 2;
                px_store_map(sp[0], sp[2], sp[1]);
                DISPATCH();
            }

            ENTRY(PX_BC_BUILD_SLICE) {
                DECODE_UINT;
                px_obj_t step = px_const_none;
                if (unum == 3) {
                    step = POP();
                }
                // (obj, start, stop) with a subscript next: a slice on the
                // native stack when the type promises not to keep it
                if ((ip[0] == PX_BC_LOAD_SUBSCR || ip[0] == PX_BC_STORE_SUBSCR)
                    && (px_obj_get_type(sp[-2])->flags & PX_TYPE_FLAG_STACK_SLICE_OK)) {
                    px_obj_slice_t slice = {{&px_type_slice}, sp[-1], sp[0], step};
                    if (ip[0] == PX_BC_LOAD_SUBSCR) {
                        ip += 1;
                        sp -= 2;
                        SET_TOP(px_obj_subscr(TOP(), PX_OBJ_FROM_PTR(&slice), PX_OBJ_SENTINEL));
                    } else {
                        ip += 1;
                        // (value, obj, start, stop)
                        px_obj_subscr(sp[-2], PX_OBJ_FROM_PTR(&slice), sp[-3]);
                        sp -= 4;
                    }
                    DISPATCH();
                }
                px_obj_t stop = POP();
                SET_TOP(px_obj_new_slice(TOP(), stop, step));
                DISPATCH();
            }

            ENTRY(PX_BC_STORE_COMP) {
                DECODE_UINT;
                px_obj_t container = sp[-(px_int_t)(unum >> 2)];
                switch (unum & 3) {
                    case 0:
                        px_obj_list_append(container, sp[0]);
                        sp -= 1;
                        break;
                    case 1:
                        px_obj_dict_store(container, sp[0], sp[-1]);
                        sp -= 2;
                        break;
                    default:
                        px_obj_set_store(container, sp[0]);
                        sp -= 1;
                        break;
                }
                DISPATCH();
            }

            ENTRY(PX_BC_UNPACK_SEQUENCE) {
                DECODE_UINT;
                px_obj_t seq = sp[0];
                if (px_obj_is_obj(seq)) {
                    // a tuple or list of exactly the right length: copied
                    // here (anything else, and the errors, on the general path)
                    const px_obj_type_t *t = ((const px_obj_base_t *)seq)->type;
                    const px_obj_t *items = nullptr;
                    if (t == &px_type_tuple && ((px_obj_tuple_t *)seq)->len == unum) {
                        items = ((px_obj_tuple_t *)seq)->items;
                    } else if (t == &px_type_list && ((px_obj_list_t *)seq)->len == unum) {
                        items = ((px_obj_list_t *)seq)->items;
                    }
                    if (items != nullptr) {
                        // the leading items go straight into the locals of
                        // the STORE_FASTs that follow, in order; the rest
                        // onto the stack as the instructions after expect
                        size_t k = 0;
#if PX_VM_FUSED_SEQUENCES
                        while (k < unum && (ip[k] & 0xF0) == BC_STORE_FAST_MULTI_BASE) {
                            fastn[-(px_int_t)(ip[k] - BC_STORE_FAST_MULTI_BASE)] = items[k];
                            k++;
                        }
                        ip += k;
#endif
                        sp -= 1;
                        for (size_t i = unum; i > k; i--) {
                            PUSH(items[i - 1]);
                        }
                        DISPATCH();
                    }
                }
                px_unpack_sequence(seq, unum, sp);
                sp += unum;
                sp -= 1;
                DISPATCH();
            }

            ENTRY(PX_BC_UNPACK_EX) {
                DECODE_UINT;
                px_unpack_ex(sp[0], unum, sp);
                sp += (unum & 0xFF) + ((unum >> 8) & 0xFF);
                DISPATCH();
            }

            ENTRY(PX_BC_MAKE_FUNCTION) {
                DECODE_UINT;
                PUSH(px_make_function_from_proto_fun(fun_bc->child_table[unum], context, NULL));
                DISPATCH();
            }

            ENTRY(PX_BC_MAKE_FUNCTION_DEFARGS) {
                DECODE_UINT;
                sp -= 1;
                SET_TOP(px_make_function_from_proto_fun(fun_bc->child_table[unum], context, sp));
                DISPATCH();
            }

            ENTRY(PX_BC_MAKE_CLOSURE) {
                DECODE_UINT;
                size_t n_closed = *ip++;
                sp -= n_closed;
                sp += 1;
                SET_TOP(px_make_closure_from_proto_fun(fun_bc->child_table[unum], context, n_closed, sp));
                DISPATCH();
            }

            ENTRY(PX_BC_MAKE_CLOSURE_DEFARGS) {
                DECODE_UINT;
                size_t n_closed = *ip++;
                sp -= n_closed + 1;
                SET_TOP(px_make_closure_from_proto_fun(fun_bc->child_table[unum], context, 0x100 | n_closed, sp));
                DISPATCH();
            }

            ENTRY(PX_BC_CALL_FUNCTION) {
                DECODE_UINT;
                size_t n_pos = unum & 0xFF;
                size_t n_kw = (unum >> 8) & 0xFF;
                sp -= n_pos + 2 * n_kw;
                px_obj_t fun = *sp;
                if (px_obj_is_obj(fun)) {
                    const px_obj_type_t *ft = ((px_obj_base_t *)PX_OBJ_TO_PTR(fun))->type;
                    if (ft == &px_type_fun_bc) {
                        new_frame = px_obj_fun_bc_new_frame(fun, PX_OBJ_NULL, n_pos, n_kw, sp + 1);
                        goto enter_frame;
                    }
                }
                SET_TOP(px_call_function_n_kw(fun, n_pos, n_kw, sp + 1));
                DISPATCH();
            }

            ENTRY(PX_BC_CALL_FUNCTION_VAR_KW) {
                DECODE_UINT;
                size_t n_pos = unum & 0xFF;
                size_t n_kw = (unum >> 8) & 0xFF;
                sp -= n_pos + 2 * n_kw + 1;
                SET_TOP(px_call_method_n_kw_var(false, unum, sp));
                DISPATCH();
            }

            ENTRY(PX_BC_CALL_METHOD) {
                DECODE_UINT;
                size_t n_pos = unum & 0xFF;
                size_t n_kw = (unum >> 8) & 0xFF;
                sp -= n_pos + 2 * n_kw + 1;
                // (method, self or null, arguments): with self, self and the
                // arguments are one run of n_pos + 1 positional arguments
                px_obj_t fun = sp[0];
                if (px_obj_is_type(fun, &px_type_fun_bc)) {
                    bool has_self = sp[1] != PX_OBJ_NULL;
                    new_frame = px_obj_fun_bc_new_frame(fun, PX_OBJ_NULL, n_pos + has_self, n_kw, sp + 2 - has_self);
                    goto enter_frame;
                }
                SET_TOP(px_call_method_n_kw(n_pos, n_kw, sp));
                goto pending_exception_check;
            }

            ENTRY(PX_BC_CALL_METHOD_VAR_KW) {
                DECODE_UINT;
                size_t n_pos = unum & 0xFF;
                size_t n_kw = (unum >> 8) & 0xFF;
                sp -= n_pos + 2 * n_kw + 2;
                SET_TOP(px_call_method_n_kw_var(true, unum, sp));
                DISPATCH();
            }

            ENTRY(PX_BC_RETURN_VALUE) goto unwind_return;

            ENTRY(PX_BC_RAISE_LAST) {
                px_obj_t active = find_active_exception(exc_sp, exc_stack);
                if (active == PX_OBJ_NULL) {
                    px_obj_t exc = px_obj_new_exception_msg(&px_type_RuntimeError, PX_ERROR_TEXT("no active exception to reraise"));
                    add_traceback(code_state, exc);
                    RAISE(exc);
                }
                RAISE(active);
            }

            ENTRY(PX_BC_RAISE_OBJ) {
                px_obj_t exc = px_make_raise_obj(TOP());
                chain_context(exc, find_active_exception(exc_sp, exc_stack));
                RAISE(exc);
            }

            ENTRY(PX_BC_RAISE_FROM) {
                px_obj_t cause = POP();
                px_obj_t exc = px_make_raise_obj(TOP());
                chain_context(exc, find_active_exception(exc_sp, exc_stack));
                if (cause != px_const_none && px_obj_is_exception_type(cause)) {
                    cause = px_make_raise_obj(cause);
                }
                px_store_attr(exc, PX_QSTR___cause__, cause);
                RAISE(exc);
            }

            ENTRY(PX_BC_YIELD_VALUE) {
            yield_value:
                if (PX_UNLIKELY(code_state != root && !IS_GENERATOR_FRAME(code_state))) {
                    RAISE(make_bad_yield_error());
                }
                code_state->ip = ip;
                code_state->sp = sp;
                code_state->exc_sp_idx = (uint16_t)(exc_sp - exc_stack + 1);
                if (code_state != root) {
                    // a generator resumed by its caller's FOR_ITER or
                    // YIELD_FROM: the frame waits at the yield
                    px_obj_t value = *sp;
                    *sp = px_const_none;
                    LEAVE_FRAME();
                    code_state = act->cur;
                    LOAD_FRAME();
                    exc_sp = exc_stack + code_state->exc_sp_idx - 1;
                    sp = code_state->sp;
                    ip = code_state->ip;
                    if (*ip == PX_BC_YIELD_FROM) {
                        // the delegating generator yields the value in turn,
                        // and resumes at its YIELD_FROM with the next one
                        PUSH(value);
                        goto yield_value;
                    }
                    // the value goes to the loop
                    ip += 1;
                    DECODE_ULABEL;
                    (void)ulab;
                    PUSH(value);
                    DISPATCH();
                }
                return PX_VM_RETURN_YIELD;
            }

            ENTRY(PX_BC_YIELD_FROM) {
                px_obj_t send_value = POP();
                code_state->sp = sp;
                if (inject_exc == PX_OBJ_NULL && px_obj_is_type(TOP(), &px_type_gen_instance)) {
                    // an idle generator delegated to runs in this activation
                    px_obj_gen_instance_t *gen = (px_obj_gen_instance_t *)PX_OBJ_TO_PTR(TOP());
                    px_code_state_t *gcs = &gen->code_state;
                    if (gen->pend_exc == px_const_none && gcs->ip != NULL
                        && (send_value == px_const_none || gcs->sp != &gcs->state[0] - 1)) {
                        new_frame = gcs;
                        resume_value = send_value;
                        goto resume_generator;
                    }
                }
                px_obj_t thrown = PX_OBJ_NULL;
                px_obj_t ret_value = PX_OBJ_NULL;
                px_vm_return_kind_t ret_kind;
                if (inject_exc != PX_OBJ_NULL) {
                    thrown = inject_exc;
                    inject_exc = PX_OBJ_NULL;
                    ret_kind = px_resume(TOP(), PX_OBJ_NULL, thrown, &ret_value);
                } else {
                    ret_kind = px_resume(TOP(), send_value, PX_OBJ_NULL, &ret_value);
                }
                if (ret_kind == PX_VM_RETURN_YIELD) {
                    ip -= 1;  // resume at this YIELD_FROM with the next sent value
                    PUSH(ret_value);
                    goto yield_value;
                }
                if (ret_kind == PX_VM_RETURN_NORMAL) {
                    SET_TOP(ret_value);
                    if (thrown != PX_OBJ_NULL && px_obj_exception_match(thrown, PX_OBJ_FROM_PTR(&px_type_GeneratorExit))) {
                        RAISE(px_make_raise_obj(thrown));
                    }
                    DISPATCH();
                }
                sp -= 1;
                RAISE(ret_value);
            }

            ENTRY(PX_BC_IMPORT_NAME) {
                DECODE_QSTR;
                // (level, fromlist)
                px_obj_t fromlist = POP();
                SET_TOP(px_import_name(qst, fromlist, TOP()));
                DISPATCH();
            }

            ENTRY(PX_BC_IMPORT_FROM) {
                DECODE_QSTR;
                px_obj_t obj = px_import_from(TOP(), qst);
                PUSH(obj);
                DISPATCH();
            }

            ENTRY(PX_BC_IMPORT_STAR) {
                px_import_all(POP());
                DISPATCH();
            }

            ENTRY_RANGE(small_int, BC_SMALL_INT_MULTI_BASE, BC_LOAD_FAST_MULTI_BASE - 1) {
                PUSH(PX_OBJ_NEW_SMALL_INT((px_int_t)ip[-1] - BC_SMALL_INT_MULTI_ZERO));
                DISPATCH();
            }

            ENTRY_RANGE(load_fast, BC_LOAD_FAST_MULTI_BASE, BC_LOAD_FAST_MULTI_BASE + 15) {
                px_obj_t obj = fastn[-(px_int_t)(ip[-1] - BC_LOAD_FAST_MULTI_BASE)];
                if (PX_UNLIKELY(obj == PX_OBJ_NULL)) {
                    RAISE(make_local_name_error());
                }
                PUSH(obj);
                DISPATCH();
            }

            ENTRY_RANGE(store_fast, BC_STORE_FAST_MULTI_BASE, BC_STORE_FAST_MULTI_BASE + 15) {
                fastn[-(px_int_t)(ip[-1] - BC_STORE_FAST_MULTI_BASE)] = POP();
                DISPATCH();
            }

            ENTRY_RANGE(unary_op, BC_UNARY_OP_MULTI_BASE, BC_UNARY_OP_MULTI_BASE + 3) {
                px_unary_op_t uop = (px_unary_op_t)(ip[-1] - BC_UNARY_OP_MULTI_BASE);
                px_obj_t res = unary_op_fast(uop, TOP());
                if (res == PX_OBJ_NULL) {
                    res = px_unary_op(uop, TOP());
                }
                SET_TOP(res);
                DISPATCH();
            }

            ENTRY_RANGE(binary_op, BC_BINARY_OP_MULTI_BASE, BC_BINARY_OP_MULTI_BASE + PX_BINARY_OP_NUM_BYTECODE - 1) {
                px_binary_op_t bop = (px_binary_op_t)(ip[-1] - BC_BINARY_OP_MULTI_BASE);
                px_obj_t rhs = POP();
                px_obj_t lhs = TOP();
                if (px_obj_is_small_int(lhs) && px_obj_is_small_int(rhs)) {
                    if (bop <= PX_BINARY_OP_NOT_EQUAL) {
                        // small ints order as their words do; nibble op of
                        // 0x563241 holds the op's answers for (<, ==, >)
                        intptr_t a = (intptr_t)lhs, b = (intptr_t)rhs;
                        unsigned rel = a < b ? 0 : a == b ? 1 : 2;
                        bool c = (0x563241u >> (bop * 4 + rel)) & 1;
                        if (PX_VM_FUSED_SEQUENCES
                            && (ip[0] == PX_BC_POP_JUMP_IF_FALSE || ip[0] == PX_BC_POP_JUMP_IF_TRUE)) {
                            // the test of a conditional jump: taken here
                            bool jump = c == (ip[0] == PX_BC_POP_JUMP_IF_TRUE);
                            ip += 1;
                            DECODE_SLABEL;
                            sp -= 1;
                            if (jump) {
                                ip += slab;
                            }
                            goto pending_exception_check;
                        }
                        SET_TOP(px_obj_new_bool(c));
                        DISPATCH();
                    }
                    px_obj_t res = binary_op_small_int(bop, lhs, rhs);
                    if (res != PX_OBJ_NULL) {
                        SET_TOP(res);
                        DISPATCH();
                    }
                } else if (bop == PX_BINARY_OP_IN && px_obj_is_obj(rhs)) {
                    // membership in an exact set or dict: one lookup
                    const px_obj_type_t *t = ((const px_obj_base_t *)rhs)->type;
                    if (t == &px_type_set || t == &px_type_frozenset) {
                        SET_TOP(px_obj_new_bool(px_set_lookup(&((px_obj_set_t *)rhs)->set, lhs, PX_MAP_LOOKUP) != PX_OBJ_NULL));
                        DISPATCH();
                    }
                    if (t == &px_type_dict) {
                        SET_TOP(px_obj_new_bool(px_map_lookup(&((px_obj_dict_t *)rhs)->map, lhs, PX_MAP_LOOKUP) != nullptr));
                        DISPATCH();
                    }
                } else {
                    px_obj_t res = binary_op_float(bop, lhs, rhs);
                    if (res != PX_OBJ_NULL) {
                        SET_TOP(res);
                        DISPATCH();
                    }
                }
#if PX_OPT_FAST_PATHS
                binary_op_next_ip = ip;
                SET_TOP(binary_op_general(bop, lhs, rhs));
#else
                SET_TOP(px_binary_op(bop, lhs, rhs));
#endif
                DISPATCH();
            }

            ENTRY_DEFAULT {
                // an undefined opcode: no handler of any frame may catch it
                px_obj_t exc = px_obj_new_exception_msg(&px_type_NotImplementedError, PX_ERROR_TEXT("opcode"));
                while (code_state != root) {
                    if (IS_GENERATOR_FRAME(code_state)) {
                        code_state->ip = NULL;
                    }
                    LEAVE_FRAME();
                    code_state = act->cur;
                }
                code_state->state[0] = exc;
                return PX_VM_RETURN_EXCEPTION;
            }
        }

    unwind_jump: {
            size_t n = (size_t)POP();
            while ((n & 0x7F) > 0) {
                n -= 1;
                px_exc_stack_t *e = exc_sp;
                if (PX_EXC_SP_IS_FINALLY(e)) {
                    // a handler that starts at or before this instruction is running
                    // (a break or return can be the first instruction of a finally)
                    if (e->handler > code_state->ip) {
                        // run the finally/with code; its END_FINALLY resumes here
                        PUSH(PX_OBJ_NEW_SMALL_INT(n));
                        ip = e->handler;
                        DISPATCH();
                    }
                    // leaving a finally clause that is running: drop its state
                    px_obj_t *f = PX_EXC_SP_PTR(e);
                    f[1] = sp[0];
                    sp = f + 1;
                }
                SET_EXC_SP(e - 1);
            }
            ip = (const byte *)POP();
            if (n != 0) {
                sp -= PX_OBJ_ITER_BUF_NSLOTS;
            }
            goto pending_exception_check;
        }

    unwind_return: {
            while (exc_sp >= exc_stack) {
                px_exc_stack_t *e = exc_sp;
                if (PX_EXC_SP_IS_FINALLY(e)) {
                    px_obj_t *f = PX_EXC_SP_PTR(e);
                    if (e->handler > code_state->ip) {
                        // the value goes just above the block's base (dropping
                        // any for-loop iterators), with the return sentinel
                        f[1] = sp[0];
                        sp = f + 1;
                        PUSH(PX_OBJ_NEW_SMALL_INT(-1));
                        ip = e->handler;
                        DISPATCH();
                    }
                    f[1] = sp[0];
                    sp = f + 1;
                }
                SET_EXC_SP(e - 1);
            }
            if (code_state != root) {
                px_obj_t result = *sp;
                bool generator_done = IS_GENERATOR_FRAME(code_state);
                if (generator_done) {
                    code_state->ip = NULL;
                }
                LEAVE_FRAME();
                code_state = act->cur;
                LOAD_FRAME();
                exc_sp = exc_stack + code_state->exc_sp_idx - 1;
                sp = code_state->sp;
                ip = code_state->ip + 1;
                if (generator_done) {
                    if (ip[-1] == PX_BC_YIELD_FROM) {
                        // the generator's return value is the result
                        SET_TOP(result);
                        goto pending_exception_check;
                    }
                    // the caller's FOR_ITER: the loop is over
                    DECODE_ULABEL;
                    ip += ulab;
                    sp -= PX_OBJ_ITER_BUF_NSLOTS;
                    goto pending_exception_check;
                }
                // on after the call instruction: its opcode and one var-uint
                while (*ip++ & 0x80) {
                }
                SET_TOP(result);
                goto pending_exception_check;
            }
            code_state->sp = sp;
            RUN_BACKGROUND_TASKS();
            return PX_VM_RETURN_NORMAL;
        }

    enter_frame: {
            // sp: the function's slot, where the result goes.  Stack
            // exhaustion and binding errors were raised in the caller.
            px_code_state_t *frame = new_frame;
            // the caller waits at its call instruction (code_state->ip;
            // its exc_sp_idx is kept current)
            code_state->sp = sp;
            frame->prev = code_state;
            frame->old_globals = px_globals_get();
            px_globals_set(frame->fun_bc->context->module.globals);
            PX_STATE_THREAD(current_code_state) = frame;
            // a jump to this activation keeps the frames it holds
            act->nlr->pystack = PX_STATE_THREAD(pystack_cur);
            code_state = frame;
            act->cur = frame;
            LOAD_FRAME();
            exc_sp = exc_stack - 1;
            ip = code_state->ip;
            sp = code_state->sp;
            DISPATCH();
        }

    resume_generator: {
            // new_frame: an idle generator's frame, not finished and with
            // nothing to throw in; the caller waits at its FOR_ITER or
            // YIELD_FROM (with the generator on top of its stack)
            px_code_state_t *frame = new_frame;
            if (frame->sp != &frame->state[0] - 1) {
                *frame->sp = resume_value;  // the value of the suspended yield
            }
            if (PX_LIKELY(PX_STATE_THREAD(pystack_end) - PX_STATE_THREAD(pystack_cur) >= GENERATOR_TOKEN_SIZE)) {
                PX_STATE_THREAD(pystack_cur) += GENERATOR_TOKEN_SIZE;
            } else {
                px_pystack_alloc(GENERATOR_TOKEN_SIZE);  // raises
            }
            act->nlr->pystack = PX_STATE_THREAD(pystack_cur);
            GENERATOR_OF(frame)->pend_exc = PX_OBJ_NULL;  // running
            code_state->sp = sp;
            frame->prev = code_state;
            frame->old_globals = px_globals_get();
            px_globals_set(frame->fun_bc->context->module.globals);
            PX_STATE_THREAD(current_code_state) = frame;
            code_state = frame;
            act->cur = frame;
            LOAD_FRAME();
            exc_sp = exc_stack + code_state->exc_sp_idx - 1;
            ip = code_state->ip;
            sp = code_state->sp;
            DISPATCH();
        }

    pending_exception_check:
        RUN_BACKGROUND_TASKS();
        if (PX_UNLIKELY(PX_STATE_THREAD(px_pending_exception) != PX_OBJ_NULL)) {
            px_handle_pending(true);
        }
        DISPATCH();

    raise_here:
        goto exception_handler;
    }

exception_handler: {
#if PX_OPT_FAST_PATHS
        int_reuse_at = nullptr;
        int_reuse2_at = nullptr;
#endif
        code_state = act->cur;
        LOAD_FRAME();
        px_obj_t exc = exc_to_raise;
        const byte *ip = code_state->ip;

        if (px_obj_is_subclass_fast(PX_OBJ_FROM_PTR(px_obj_get_type(exc)), PX_OBJ_FROM_PTR(&px_type_StopIteration))) {
            if (*ip == PX_BC_FOR_ITER) {
                // the iterator's own end: leave the loop normally
                ip += 1;
                size_t ulab;
                if (ip[0] & 0x80) {
                    ulab = (size_t)(ip[0] & 0x7F) | ((size_t)ip[1] << 7);
                    ip += 2;
                } else {
                    ulab = ip[0];
                    ip += 1;
                }
                code_state->ip = ip + ulab;
                code_state->sp -= PX_OBJ_ITER_BUF_NSLOTS;
                goto resume_frame;
            }
            if (*ip == PX_BC_YIELD_FROM) {
                // the delegated iterator finished: its value is the result
                *code_state->sp = px_obj_exception_get_value(exc);
                code_state->ip = ip + 1;
                goto resume_frame;
            }
        }

        if (*ip != PX_BC_END_FINALLY && *ip != PX_BC_RAISE_LAST) {
            add_traceback(code_state, exc);
        }

        // an exception raised while another is handled in this frame (also
        // by a call inside an except clause) gets it as its context
        chain_context(exc, find_active_exception(exc_sp, exc_stack));

        // handlers already running do not catch their own exceptions
        while (exc_sp >= exc_stack && exc_sp->handler <= code_state->ip) {
            SET_EXC_SP(exc_sp - 1);
        }

        if (exc_sp >= exc_stack) {
            px_exc_stack_t *e = exc_sp;
            code_state->ip = e->handler;
            e->prev_exc = exc;
            px_obj_t *sp = PX_EXC_SP_PTR(e);
            *++sp = exc;
            code_state->sp = sp;
            goto resume_frame;
        }

        if (code_state != root) {
            // no handler here: on in the caller, as after a native call
            if (IS_GENERATOR_FRAME(code_state)) {
                // the generator is finished; its StopIteration must not
                // end the caller's loop
                code_state->ip = NULL;
                if (px_obj_is_subclass_fast(PX_OBJ_FROM_PTR(px_obj_get_type(exc)), PX_OBJ_FROM_PTR(&px_type_StopIteration))) {
                    exc_to_raise = px_obj_new_exception_msg(&px_type_RuntimeError, PX_ERROR_TEXT("generator raised StopIteration"));
                }
            }
            LEAVE_FRAME();
            exc_sp = px_code_state_exc_stack(act->cur) + act->cur->exc_sp_idx - 1;
            goto exception_handler;
        }
        code_state->state[0] = exc;
        return PX_VM_RETURN_EXCEPTION;
    }
#undef SET_EXC_SP
#undef LEAVE_FRAME
#undef LOAD_FRAME
}

// Zeroes the native stack just below the caller's frame, where the loop's
// frame goes next: words left there by earlier, deeper calls would
// otherwise be taken by the collector for live pointers for as long as the
// loop runs (it writes some of its slots only on rare paths).
static PX_NOINLINE void clear_stack_for_loop(void) {
    // 16-byte stores where the target has them (one word at a time else)
    typedef uint32_t quad_t __attribute__((vector_size(16)));
    quad_t quads[12] __attribute__((aligned(16)));
    // one store each; the barriers keep them from becoming a string store
#define CLEAR_QUAD(i) quads[i] = (quad_t){0, 0, 0, 0}; __asm__ volatile("" : : "r"(quads) : "memory")
    CLEAR_QUAD(0); CLEAR_QUAD(1); CLEAR_QUAD(2); CLEAR_QUAD(3);
    CLEAR_QUAD(4); CLEAR_QUAD(5); CLEAR_QUAD(6); CLEAR_QUAD(7);
    CLEAR_QUAD(8); CLEAR_QUAD(9); CLEAR_QUAD(10); CLEAR_QUAD(11);
#undef CLEAR_QUAD
}

px_vm_return_kind_t px_execute_bytecode(px_code_state_t *code_state, px_obj_t inject_exc) {
    clear_stack_for_loop();
    vm_activation_t act = {code_state, code_state, nullptr, PX_OBJ_NULL};
    // changed after the buffer is set, read after a jump arrives
    volatile px_obj_t inject = inject_exc;
    for (;;) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            act.nlr = &nlr;
            px_vm_return_kind_t kind = vm_run(&act, inject);
            nlr_pop();
            return kind;
        }
        // raised by something the running frame called: handled in it
        inject = PX_OBJ_NULL;
        act.caught = PX_OBJ_FROM_PTR(nlr.ret_val);
    }
}
