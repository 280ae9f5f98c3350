// Runtime operations: VM state setup, names, operators, calls, attributes,
// iteration, unpacking, raising and hashing.

#include <cmath>
#include "py/runtime.h"
#include "py/objfloat.h"
#include "py/objint.h"
#include "py/bc.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/objgenerator.h"
#include "py/builtin.h"

// ---------------------------------------------------------------------------
// VM lifetime

// The interpreter's global state, initialised by px_init at every run.
px_state_ctx_t px_state_ctx;

// The supervisor installs its background-callback runner here.
void (*px_background_tasks_hook)(void) = NULL;
volatile bool px_background_tasks_wanted = false;

// The exceptions, dict_main and the argv list are members of px_state_ctx, not heap objects, so
// they are initialised in place through their addresses. They outlive a run, and whatever the last
// run left in them has to be overwritten here before any code executes.
void px_init(void) {
    qstr_init();
    PX_STATE_THREAD(px_pending_exception) = PX_OBJ_NULL;
    PX_STATE_THREAD(stop_iteration_arg) = PX_OBJ_NULL;
    PX_STATE_THREAD(current_code_state) = NULL;
#if PX_OPT_FAST_PATHS
    // the heap is new: nothing kept for reuse in the last one survives
    PX_STATE_THREAD(int_recycled) = PX_OBJ_NULL;
    px_vm_forget_int_operands();
#endif
    px_obj_exception_initialize0(&PX_STATE_VM(px_kbd_exception), &px_type_KeyboardInterrupt);
    px_obj_exception_initialize0(&PX_STATE_VM(px_reload_exception), &px_type_ReloadException);
    // nothing of a previous run may dangle from the preallocated GeneratorExit
    px_obj_exception_initialize0(&PX_STATE_VM(px_generator_exit_exception), &px_type_GeneratorExit);
    PX_STATE_VM(px_optimise_value) = 0;

    px_obj_dict_init(&PX_STATE_VM(px_loaded_modules_dict), 3);
    px_obj_dict_init(&PX_STATE_VM(dict_main), 1);
    px_obj_dict_store(PX_OBJ_FROM_PTR(&PX_STATE_VM(dict_main)), PX_OBJ_NEW_QSTR(PX_QSTR___name__),
        PX_OBJ_NEW_QSTR(PX_QSTR___main__));
    // Locals and globals start as the same dict. px_load_name compares the two pointers to skip a
    // second search, and px_store_name at the top level thereby creates globals.
    px_locals_set(&PX_STATE_VM(dict_main));
    px_globals_set(&PX_STATE_VM(dict_main));
    // Null means that no builtin has been overridden; px_load_global_not_in_globals and
    // px_load_build_class test for it before searching.
    PX_STATE_VM(px_module_builtins_override_dict) = NULL;

    px_obj_t path = px_obj_new_list(0, NULL);
    px_obj_list_append(path, PX_OBJ_NEW_QSTR(PX_QSTR_));
    PX_SYS_PATH_OBJ = path;

    // This list is part of the VM state, so its header is filled in by hand. It starts with room
    // for 4 items and a length of 0, and the slots beyond the length are set to null.
    px_obj_list_t *argv = &PX_STATE_VM(px_sys_argv_obj);
    argv->base.type = &px_type_list;
    argv->alloc = 4;
    argv->len = 0;
    argv->items = m_new(px_obj_t, 4);
    for (size_t i = 0; i < 4; ++i) {
        argv->items[i] = PX_OBJ_NULL;
    }
}

void px_deinit(void) {
}

// ---------------------------------------------------------------------------
// Pending exceptions: posted from other contexts, raised at check points.

void px_sched_exception(px_obj_t exc) {
    // There is a single slot: an exception posted before the last one was taken replaces it.
    PX_STATE_THREAD(px_pending_exception) = exc;
}

void px_sched_keyboard_interrupt(void) {
    // The same preallocated exception serves every interrupt, so the traceback of the last one is
    // dropped first. This has to come before the posting, because from then on the exception may
    // be raised at any check point.
    px_obj_exception_clear_traceback(PX_OBJ_FROM_PTR(&PX_STATE_VM(px_kbd_exception)));
    px_sched_exception(PX_OBJ_FROM_PTR(&PX_STATE_VM(px_kbd_exception)));
}

// With raise_exc false the pending exception is taken and thrown away. The plain read keeps the
// usual case, nothing pending, free of an atomic operation. The exchange then decides who gets the
// exception, and its result is tested again because the slot may have been emptied since that
// read.
void px_handle_pending(bool raise_exc) {
    px_obj_t obj = PX_STATE_THREAD(px_pending_exception);
    if (obj != PX_OBJ_NULL) {
        // take and clear in one step (an interrupt may post again at once)
        obj = __atomic_exchange_n(&PX_STATE_THREAD(px_pending_exception), PX_OBJ_NULL, __ATOMIC_SEQ_CST);
        if (obj != PX_OBJ_NULL && raise_exc) {
            nlr_jump(obj);
        }
    }
}

// ---------------------------------------------------------------------------
// Names

// The builtins table is constant and scanned linearly, so hits are
// remembered: a direct-mapped cache of (name, value).  Both halves are
// constant data (names of the built-in pool, objects in flash), so entries
// stay valid from one run to the next.
#define BUILTIN_CACHE_SIZE (32)  // a power of two; covers the names a program uses in loops
// The slot is the low five bits of the name's id, so ids 5 and 37 share slot 5 and evict each
// other. Static storage starts zeroed, which makes the name in an unused slot PX_QSTR_NULL.
static struct {
    qstr name;
    px_obj_t value;
} builtin_cache[BUILTIN_CACHE_SIZE];

static px_obj_t load_builtin(qstr qst) {
    size_t slot = qst & (BUILTIN_CACHE_SIZE - 1);
    // Id 0 is ruled out because it would match an unused slot and return that slot's null value as
    // a hit.
    if (builtin_cache[slot].name == qst && qst != PX_QSTR_NULL) {
        return builtin_cache[slot].value;
    }
    px_map_elem_t *elem = px_map_lookup(&px_module_builtins.globals->map, PX_OBJ_NEW_QSTR(qst), PX_MAP_LOOKUP);
    // The raise does not come back, so elem can be used below without another test. Misses are not
    // cached and search the whole table each time.
    if (elem == NULL) {
        px_raise_NameError(qst);
    }
    // Only ids below PX_QSTR_number_of are cached, as they are fixed at build time. px_init does
    // not clear this cache, and an id handed out at run time could stand for another text in a
    // later run.
    if (qst < PX_QSTR_number_of) {
        builtin_cache[slot].name = qst;
        builtin_cache[slot].value = elem->value;
    }
    return elem->value;
}

// Names resolve in the order globals, override dict, built-in table. The first step is here, the
// other two are in px_load_global_not_in_globals, which a caller that has already missed in
// globals can enter directly.
px_obj_t px_load_global(qstr qst) {
    px_map_elem_t *elem = px_map_lookup(&px_globals_get()->map, PX_OBJ_NEW_QSTR(qst), PX_MAP_LOOKUP);
    if (PX_LIKELY(elem != NULL)) {
        return elem->value;
    }
    return px_load_global_not_in_globals(qst);
}

px_obj_t px_load_global_not_in_globals(qstr qst) {
    px_map_elem_t *elem;
    px_obj_dict_t *override = PX_STATE_VM(px_module_builtins_override_dict);
    if (override != NULL) {
        elem = px_map_lookup(&override->map, PX_OBJ_NEW_QSTR(qst), PX_MAP_LOOKUP);
        if (elem != NULL) {
            return elem->value;
        }
    }
    return load_builtin(qst);
}

// In a class body, for example, locals is a dict of its own and is searched before the globals. At
// module level both are the same dict, and the test avoids searching it twice on a miss.
px_obj_t px_load_name(qstr qst) {
    px_obj_dict_t *locals = px_locals_get();
    if (locals != px_globals_get()) {
        px_map_elem_t *elem = px_map_lookup(&locals->map, PX_OBJ_NEW_QSTR(qst), PX_MAP_LOOKUP);
        if (elem != NULL) {
            return elem->value;
        }
    }
    return px_load_global(qst);
}

// Without an override this returns the built-in object directly. It neither searches the builtins
// table nor raises NameError.
px_obj_t px_load_build_class(void) {
    px_obj_dict_t *override = PX_STATE_VM(px_module_builtins_override_dict);
    if (override != NULL) {
        px_map_elem_t *elem = px_map_lookup(&override->map, PX_OBJ_NEW_QSTR(PX_QSTR___build_class__), PX_MAP_LOOKUP);
        if (elem != NULL) {
            return elem->value;
        }
    }
    return PX_OBJ_FROM_PTR(&px_builtin___build_class___obj);
}

void px_store_name(qstr qst, px_obj_t obj) {
    px_obj_dict_store(PX_OBJ_FROM_PTR(px_locals_get()), PX_OBJ_NEW_QSTR(qst), obj);
}

void px_store_global(qstr qst, px_obj_t obj) {
    px_obj_dict_store(PX_OBJ_FROM_PTR(px_globals_get()), PX_OBJ_NEW_QSTR(qst), obj);
}

// Deleting a name that is not bound is a NameError, as for loading it.
static void delete_from(px_obj_dict_t *d, qstr qst) {
    px_map_elem_t *elem = px_map_lookup(&d->map, PX_OBJ_NEW_QSTR(qst), PX_MAP_LOOKUP_REMOVE_IF_FOUND);
    if (elem == NULL) {
        px_raise_NameError(qst);
    }
    // The lookup has already taken the entry out of the map but still returns its element. Nulling
    // the value keeps the vacated slot from holding on to the deleted object.
    elem->value = PX_OBJ_NULL;
}

void px_delete_name(qstr qst) {
    delete_from(px_locals_get(), qst);
}

void px_delete_global(qstr qst) {
    delete_from(px_globals_get(), qst);
}

// ---------------------------------------------------------------------------
// Operator method names

const uint16_t px_unary_op_method_name[PX_UNARY_OP_NUM_RUNTIME] = {
    [PX_UNARY_OP_POSITIVE] = PX_QSTR___pos__,
    [PX_UNARY_OP_NEGATIVE] = PX_QSTR___neg__,
    [PX_UNARY_OP_INVERT] = PX_QSTR___invert__,
    [PX_UNARY_OP_NOT] = PX_QSTR_NULL,
    [PX_UNARY_OP_BOOL] = PX_QSTR___bool__,
    [PX_UNARY_OP_LEN] = PX_QSTR___len__,
    [PX_UNARY_OP_HASH] = PX_QSTR___hash__,
    [PX_UNARY_OP_ABS] = PX_QSTR___abs__,
    [PX_UNARY_OP_INT_MAYBE] = PX_QSTR___int__,
    [PX_UNARY_OP_FLOAT_MAYBE] = PX_QSTR___float__,
    [PX_UNARY_OP_COMPLEX_MAYBE] = PX_QSTR___complex__,
    [PX_UNARY_OP_SIZEOF] = PX_QSTR_NULL,
};

// PX_QSTR_NULL marks an op without a method name of its own. Among the in-place ops only add and
// subtract have one; for the others px_binary_op can move on to the plain op. `in` has none
// because it is turned into PX_BINARY_OP_CONTAINS with the operands exchanged. The entries are 16
// bits wide, so every id used here must fit in that.
const uint16_t px_binary_op_method_name[PX_BINARY_OP_REVERSE_POWER + 1] = {
    [PX_BINARY_OP_LESS] = PX_QSTR___lt__,
    [PX_BINARY_OP_MORE] = PX_QSTR___gt__,
    [PX_BINARY_OP_EQUAL] = PX_QSTR___eq__,
    [PX_BINARY_OP_LESS_EQUAL] = PX_QSTR___le__,
    [PX_BINARY_OP_MORE_EQUAL] = PX_QSTR___ge__,
    [PX_BINARY_OP_NOT_EQUAL] = PX_QSTR___ne__,
    [PX_BINARY_OP_IN] = PX_QSTR_NULL,
    [PX_BINARY_OP_IS] = PX_QSTR_NULL,
    [PX_BINARY_OP_EXCEPTION_MATCH] = PX_QSTR_NULL,
    [PX_BINARY_OP_INPLACE_OR] = PX_QSTR_NULL,
    [PX_BINARY_OP_INPLACE_XOR] = PX_QSTR_NULL,
    [PX_BINARY_OP_INPLACE_AND] = PX_QSTR_NULL,
    [PX_BINARY_OP_INPLACE_LSHIFT] = PX_QSTR_NULL,
    [PX_BINARY_OP_INPLACE_RSHIFT] = PX_QSTR_NULL,
    [PX_BINARY_OP_INPLACE_ADD] = PX_QSTR___iadd__,
    [PX_BINARY_OP_INPLACE_SUBTRACT] = PX_QSTR___isub__,
    [PX_BINARY_OP_INPLACE_MULTIPLY] = PX_QSTR_NULL,
    [PX_BINARY_OP_INPLACE_MAT_MULTIPLY] = PX_QSTR_NULL,
    [PX_BINARY_OP_INPLACE_FLOOR_DIVIDE] = PX_QSTR_NULL,
    [PX_BINARY_OP_INPLACE_TRUE_DIVIDE] = PX_QSTR_NULL,
    [PX_BINARY_OP_INPLACE_MODULO] = PX_QSTR_NULL,
    [PX_BINARY_OP_INPLACE_POWER] = PX_QSTR_NULL,
    [PX_BINARY_OP_OR] = PX_QSTR___or__,
    [PX_BINARY_OP_XOR] = PX_QSTR___xor__,
    [PX_BINARY_OP_AND] = PX_QSTR___and__,
    [PX_BINARY_OP_LSHIFT] = PX_QSTR___lshift__,
    [PX_BINARY_OP_RSHIFT] = PX_QSTR___rshift__,
    [PX_BINARY_OP_ADD] = PX_QSTR___add__,
    [PX_BINARY_OP_SUBTRACT] = PX_QSTR___sub__,
    [PX_BINARY_OP_MULTIPLY] = PX_QSTR___mul__,
    [PX_BINARY_OP_MAT_MULTIPLY] = PX_QSTR___matmul__,
    [PX_BINARY_OP_FLOOR_DIVIDE] = PX_QSTR___floordiv__,
    [PX_BINARY_OP_TRUE_DIVIDE] = PX_QSTR___truediv__,
    [PX_BINARY_OP_MODULO] = PX_QSTR___mod__,
    [PX_BINARY_OP_POWER] = PX_QSTR___pow__,
    [PX_BINARY_OP_DIVMOD] = PX_QSTR___divmod__,
    [PX_BINARY_OP_CONTAINS] = PX_QSTR___contains__,
    [PX_BINARY_OP_REVERSE_OR] = PX_QSTR___ror__,
    [PX_BINARY_OP_REVERSE_XOR] = PX_QSTR___rxor__,
    [PX_BINARY_OP_REVERSE_AND] = PX_QSTR___rand__,
    [PX_BINARY_OP_REVERSE_LSHIFT] = PX_QSTR___rlshift__,
    [PX_BINARY_OP_REVERSE_RSHIFT] = PX_QSTR___rrshift__,
    [PX_BINARY_OP_REVERSE_ADD] = PX_QSTR___radd__,
    [PX_BINARY_OP_REVERSE_SUBTRACT] = PX_QSTR___rsub__,
    [PX_BINARY_OP_REVERSE_MULTIPLY] = PX_QSTR___rmul__,
    [PX_BINARY_OP_REVERSE_MAT_MULTIPLY] = PX_QSTR___rmatmul__,
    [PX_BINARY_OP_REVERSE_FLOOR_DIVIDE] = PX_QSTR___rfloordiv__,
    [PX_BINARY_OP_REVERSE_TRUE_DIVIDE] = PX_QSTR___rtruediv__,
    [PX_BINARY_OP_REVERSE_MODULO] = PX_QSTR___rmod__,
    [PX_BINARY_OP_REVERSE_POWER] = PX_QSTR___rpow__,
};

// The table ends at PX_BINARY_OP_REVERSE_POWER; an op beyond it gets PX_QSTR_NULL instead of a
// read past the end.
static qstr binary_op_name(px_binary_op_t op) {
    if ((size_t)op < PX_ARRAY_SIZE(px_binary_op_method_name)) {
        return px_binary_op_method_name[op];
    }
    return PX_QSTR_NULL;
}

// ---------------------------------------------------------------------------
// Unary operators and hashing

px_obj_t px_unary_op(px_unary_op_t op, px_obj_t arg) {
    // `not` is answered from the truth value of the operand before any dispatch, so the unary_op
    // slot of a type is not asked for it here.
    if (op == PX_UNARY_OP_NOT) {
        return px_obj_new_bool(!px_obj_is_true(arg));
    }
    if (px_obj_is_small_int(arg)) {
        px_int_t val = PX_OBJ_SMALL_INT_VALUE(arg);
        switch (op) {
            case PX_UNARY_OP_BOOL:
                return px_obj_new_bool(val != 0);
            // A small int is its own hash, so these ops can share one answer: the operand
            // unchanged.
            case PX_UNARY_OP_HASH:
            case PX_UNARY_OP_POSITIVE:
            case PX_UNARY_OP_INT_MAYBE:
                return arg;
            case PX_UNARY_OP_NEGATIVE:
                // -(most negative small int) needs a big int
                if (val == PX_SMALL_INT_MIN) {
                    return px_obj_new_int(-val);
                }
                return PX_OBJ_NEW_SMALL_INT(-val);
            case PX_UNARY_OP_ABS:
                if (val >= 0) {
                    return arg;
                }
                if (val == PX_SMALL_INT_MIN) {
                    return px_obj_new_int(-val);
                }
                return PX_OBJ_NEW_SMALL_INT(-val);
            case PX_UNARY_OP_INVERT:
                // Inverting maps the small int range onto itself, so no range check is needed: ~5
                // is -6 and ~-1 is 0.
                return PX_OBJ_NEW_SMALL_INT(~val);
            // Ops not listed continue at the end of the function: float and complex conversion
            // return null there, and len of an int raises the TypeError for an unsupported type.
            default:
                break;
        }
    } else if (op == PX_UNARY_OP_HASH && px_obj_is_str_or_bytes(arg)) {
        // Interned strings take their hash from the pool, other strings and bytes from
        // px_obj_str_get_hash. Both ways must give the same number for the same text, or a dict
        // would miss a key stored in the other form.
        if (px_obj_is_qstr(arg)) {
            return PX_OBJ_NEW_SMALL_INT(qstr_hash(PX_OBJ_QSTR_VALUE(arg)));
        }
        return PX_OBJ_NEW_SMALL_INT(px_obj_str_get_hash(arg));
    } else {
        const px_obj_type_t *type = px_obj_get_type(arg);
        // The slot decides about hashing. A type without unary_op is hashed by its address,
        // whereas a type that has the slot but returns null for the hash op ends in the
        // "unhashable type" error below.
        if (PX_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
            px_obj_t result = PX_OBJ_TYPE_GET_SLOT(type, unary_op)(op, arg);
            if (result != PX_OBJ_NULL) {
                return result;
            }
        } else if (op == PX_UNARY_OP_HASH) {
            // identity hash: the address as a small int
            return PX_OBJ_NEW_SMALL_INT((px_uint_t)arg);
        }
    }
    // An object whose type gives no answer about its truth value counts as true.
    if (op == PX_UNARY_OP_BOOL) {
        return px_const_true;
    }
    // For these conversions null is an answer, not an error: it tells the caller that the object
    // does not offer the conversion, and the caller decides what to do next.
    if (op == PX_UNARY_OP_INT_MAYBE || op == PX_UNARY_OP_FLOAT_MAYBE || op == PX_UNARY_OP_COMPLEX_MAYBE) {
        return PX_OBJ_NULL;
    }
    if (op == PX_UNARY_OP_HASH) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("unhashable type: '%s'"), px_obj_get_type_str(arg));
    }
    px_raise_TypeError_varg(PX_ERROR_TEXT("unsupported type for %q: '%s'"),
        (qstr)px_unary_op_method_name[op], px_obj_get_type_str(arg));
}

px_obj_t px_generic_method_hash(px_obj_t o) {
    px_obj_t h = px_unary_op(PX_UNARY_OP_HASH, o);
    // The hash may come back as a big int, for instance from a user's __hash__. It is cut down to
    // a small int here, which is what lets px_obj_hash unwrap the result without a check.
    if (!px_obj_is_small_int(h)) {
        h = PX_OBJ_NEW_SMALL_INT(px_obj_get_int_truncated(h));
    }
    return h;
}

px_int_t px_obj_hash(px_obj_t o) {
    return PX_OBJ_SMALL_INT_VALUE(px_generic_method_hash(o));
}

// ---------------------------------------------------------------------------
// Binary operators

static PX_NORETURN void raise_unsupported_binary(px_binary_op_t op, px_obj_t lhs, px_obj_t rhs) {
    px_raise_TypeError_varg(PX_ERROR_TEXT("unsupported types for %q: '%q', '%q'"),
        binary_op_name(op), px_obj_get_type_qstr(lhs), px_obj_get_type_qstr(rhs));
}

// Floor division and modulo of machine integers (the remainder takes the
// sign of the divisor).
static px_int_t small_int_floor_divide(px_int_t num, px_int_t denom) {
    // C division rounds towards zero, so the quotient is lowered by one when it is inexact and the
    // signs differ. -7 // 2 gives -3 with remainder -1, corrected to -4; -7 // -2 gives 3 and
    // stays. The caller must have ruled out a zero divisor.
    px_int_t q = num / denom;
    if ((num % denom != 0) && ((num < 0) != (denom < 0))) {
        q -= 1;
    }
    return q;
}

static px_int_t small_int_modulo(px_int_t num, px_int_t denom) {
    // The C remainder has the sign of the dividend. If that differs from the divisor's, adding the
    // divisor once corrects it: -7 % 2 gives -1, then 1, and 7 % -3 gives 1, then -2. This matches
    // small_int_floor_divide: -4 * 2 + 1 is -7.
    px_int_t r = num % denom;
    if (r != 0 && ((r < 0) != (denom < 0))) {
        r += denom;
    }
    return r;
}

// Small int op small int; null means "continue as big ints".
static px_obj_t binary_op_small_ints(px_binary_op_t op, px_obj_t lhs, px_obj_t rhs, bool *unsupported) {
    // Two outcomes share the null result. With *unsupported left false the op is valid but the
    // result needs a big int, and px_binary_op redoes it. With *unsupported set the op has no
    // meaning for two small ints.
    px_int_t a = PX_OBJ_SMALL_INT_VALUE(lhs);
    px_int_t b = PX_OBJ_SMALL_INT_VALUE(rhs);
    long long r;
    switch (op) {
        case PX_BINARY_OP_LESS: return px_obj_new_bool(a < b);
        case PX_BINARY_OP_MORE: return px_obj_new_bool(a > b);
        case PX_BINARY_OP_LESS_EQUAL: return px_obj_new_bool(a <= b);
        case PX_BINARY_OP_MORE_EQUAL: return px_obj_new_bool(a >= b);
        case PX_BINARY_OP_OR:
        case PX_BINARY_OP_INPLACE_OR: return PX_OBJ_NEW_SMALL_INT(a | b);
        case PX_BINARY_OP_XOR:
        case PX_BINARY_OP_INPLACE_XOR: return PX_OBJ_NEW_SMALL_INT(a ^ b);
        case PX_BINARY_OP_AND:
        case PX_BINARY_OP_INPLACE_AND: return PX_OBJ_NEW_SMALL_INT(a & b);
        case PX_BINARY_OP_LSHIFT:
        case PX_BINARY_OP_INPLACE_LSHIFT:
            if (b < 0) {
                px_raise_ValueError(PX_ERROR_TEXT("negative shift count"));
            }
            // The tests run in this order because a shift by the word width or more is undefined
            // in C++. Next, shifting back must restore a, or bits were lost, and last the result
            // must fit a small int, which is narrower than a word. 3 << 4 passes with 48; 1 << 40
            // stops at the first test and is redone as a big int.
            if (b >= 32 || a != ((a << b) >> b) || !PX_SMALL_INT_FITS(a << b)) {
                return PX_OBJ_NULL;
            }
            return PX_OBJ_NEW_SMALL_INT(a << b);
        case PX_BINARY_OP_RSHIFT:
        case PX_BINARY_OP_INPLACE_RSHIFT:
            if (b < 0) {
                px_raise_ValueError(PX_ERROR_TEXT("negative shift count"));
            }
            // Shifting by 31 already leaves nothing but the sign, so larger counts are reduced to
            // it: 5 >> 40 is 0 and -5 >> 40 is -1, the floor result that Python asks for.
            if (b >= 32) {
                b = 31;
            }
            return PX_OBJ_NEW_SMALL_INT(a >> b);
        case PX_BINARY_OP_ADD:
        case PX_BINARY_OP_INPLACE_ADD:
            return px_obj_new_int((px_int_t)a + b);  // cannot overflow a word
        case PX_BINARY_OP_SUBTRACT:
        case PX_BINARY_OP_INPLACE_SUBTRACT:
            // A sum or difference of two small ints fits a word but may leave the small range, so
            // both go through px_obj_new_int and not through PX_OBJ_NEW_SMALL_INT.
            return px_obj_new_int((px_int_t)a - b);
        case PX_BINARY_OP_MULTIPLY:
        case PX_BINARY_OP_INPLACE_MULTIPLY:
            // The product can need twice the bits of an operand, so it is formed in long long and
            // handed on whole.
            r = (long long)a * (long long)b;
            return px_obj_new_int_from_ll(r);
        case PX_BINARY_OP_FLOOR_DIVIDE:
        case PX_BINARY_OP_INPLACE_FLOOR_DIVIDE:
            if (b == 0) {
                px_raise_ZeroDivisionError();
            }
            // The quotient can leave the small range, as PX_SMALL_INT_MIN // -1 does. A remainder
            // is smaller in size than its divisor, which is why the modulo case can build a small
            // int directly.
            return px_obj_new_int(small_int_floor_divide(a, b));
        case PX_BINARY_OP_MODULO:
        case PX_BINARY_OP_INPLACE_MODULO:
            if (b == 0) {
                px_raise_ZeroDivisionError();
            }
            return PX_OBJ_NEW_SMALL_INT(small_int_modulo(a, b));
        case PX_BINARY_OP_TRUE_DIVIDE:
        case PX_BINARY_OP_INPLACE_TRUE_DIVIDE:
            if (b == 0) {
                px_raise_ZeroDivisionError();
            }
            // The division is done in double and only the quotient is converted to px_float_t, so
            // the operands are not rounded first should px_float_t be narrower.
            return px_obj_new_float((px_float_t)((double)a / (double)b));
        case PX_BINARY_OP_POWER:
        case PX_BINARY_OP_INPLACE_POWER: {
            // A negative exponent gives a float, as in 2 ** -1 == 0.5, so the whole case is passed
            // to the float code.
            if (b < 0) {
                return px_obj_float_binary_op(PX_BINARY_OP_POWER, (px_float_t)a, rhs);
            }
            // Power by repeated squaring, one bit of the exponent per round. For 3 ** 5 the
            // exponent is 101 in binary: ans becomes 3, base 9; the middle bit is 0 and base
            // becomes 81; the last bit makes ans 243. An exponent of 0 skips the loop and gives 1.
            long long ans = 1, base = a;
            while (b > 0) {
                if (b & 1) {
                    if (__builtin_mul_overflow(ans, base, &ans) || ans > PX_SMALL_INT_MAX || ans < PX_SMALL_INT_MIN) {
                        return PX_OBJ_NULL;
                    }
                }
                b >>= 1;
                // Leaving before the squaring matters: base is not needed any more, and for
                // something like x ** 1 with a large x its square could overflow and send a result
                // that fits to the big int code.
                if (b == 0) {
                    break;
                }
                // The exponent still has a set bit, so this base or a later square of it would be
                // multiplied into ans. Once it leaves the small range the result will too, and the
                // big int code has to start over.
                if (__builtin_mul_overflow(base, base, &base) || base > PX_SMALL_INT_MAX || base < PX_SMALL_INT_MIN) {
                    return PX_OBJ_NULL;
                }
            }
            return PX_OBJ_NEW_SMALL_INT((px_int_t)ans);
        }
        case PX_BINARY_OP_DIVMOD: {
            if (b == 0) {
                px_raise_ZeroDivisionError();
            }
            px_obj_t tuple[2] = {px_obj_new_int(small_int_floor_divide(a, b)), PX_OBJ_NEW_SMALL_INT(small_int_modulo(a, b))};
            return px_obj_new_tuple(2, tuple);
        }
        // Among the ops that end here are IN, matrix multiplication and the reflected ops. The
        // flag keeps the caller from retrying them as big ints.
        default:
            *unsupported = true;
            return PX_OBJ_NULL;
    }
}

static px_obj_t exception_match_op(px_obj_t lhs, px_obj_t rhs) {
    if (px_obj_is_exception_type(rhs)) {
        return px_obj_new_bool(px_obj_exception_match(lhs, rhs));
    }
    if (px_obj_is_type(rhs, &px_type_tuple)) {
        size_t n;
        px_obj_t *items;
        px_obj_tuple_get(rhs, &n, &items);
        // Entries are checked one by one up to the first match, so a wrong entry behind a match
        // goes unnoticed. An empty tuple matches nothing, and a tuple nested in the tuple is a
        // TypeError, as it is not an exception type.
        for (size_t i = 0; i < n; ++i) {
            if (!px_obj_is_exception_type(items[i])) {
                px_raise_TypeError(PX_ERROR_TEXT("catching classes that do not inherit from BaseException is not allowed"));
            }
            if (px_obj_exception_match(lhs, items[i])) {
                return px_const_true;
            }
        }
        return px_const_false;
    }
    px_raise_TypeError(PX_ERROR_TEXT("catching classes that do not inherit from BaseException is not allowed"));
}

px_obj_t px_binary_op(px_binary_op_t op, px_obj_t lhs, px_obj_t rhs) {
    // Identity is a comparison of the two object words. It comes before any dispatch, so no type
    // can change its meaning; equality and exception matching likewise have their own functions
    // and do not reach the loop below.
    if (op == PX_BINARY_OP_IS) {
        return px_obj_new_bool(lhs == rhs);
    }
    if (op == PX_BINARY_OP_EQUAL || op == PX_BINARY_OP_NOT_EQUAL) {
        return px_obj_equal_not_equal(op, lhs, rhs);
    }
    if (op == PX_BINARY_OP_EXCEPTION_MATCH) {
        return exception_match_op(lhs, rhs);
    }

    if (px_obj_is_small_int(lhs)) {
        if (px_obj_is_small_int(rhs)) {
            bool unsupported = false;
            px_obj_t res = binary_op_small_ints(op, lhs, rhs, &unsupported);
            if (res != PX_OBJ_NULL) {
                return res;
            }
            if (!unsupported) {
                // overflow: redo with arbitrary precision
                res = px_obj_int_binary_op(op, lhs, rhs);
                if (res != PX_OBJ_NULL) {
                    return res;
                }
            }
            // `in` is the one op that goes on from here: it must ask the right operand, which the
            // exchange below arranges. Everything else has no further way to succeed with these
            // two types.
            if (op != PX_BINARY_OP_IN) {
                goto unsupported_op;
            }
        } else if (px_obj_is_float(rhs)) {
            // comparisons are exact: the int is not rounded to a float first
            px_obj_t res = px_obj_int_compare_float(op, lhs, px_obj_float_get(rhs));
            // A null from the exact comparison means it did not handle this op, as with
            // arithmetic; only then is the int converted to a float, with whatever rounding that
            // brings.
            if (res == PX_OBJ_NULL) {
                res = px_obj_float_binary_op(op, (px_float_t)PX_OBJ_SMALL_INT_VALUE(lhs), rhs);
            }
            if (res != PX_OBJ_NULL) {
                return res;
            }
            if (op != PX_BINARY_OP_IN) {
                goto unsupported_op;
            }
        } else if (px_obj_is_type(rhs, &px_type_complex)) {
            px_obj_t res = px_obj_complex_binary_op(op, (px_float_t)PX_OBJ_SMALL_INT_VALUE(lhs), 0, rhs);
            if (res != PX_OBJ_NULL) {
                return res;
            }
            if (op != PX_BINARY_OP_IN) {
                goto unsupported_op;
            }
        }
    }

    if (op == PX_BINARY_OP_IN) {
        // `x in y` asks y
        op = PX_BINARY_OP_CONTAINS;
        px_obj_t t = rhs;
        rhs = lhs;
        lhs = t;
    }

    // Each round asks the type of the current lhs and, on null, falls back one step. For a += b:
    // in-place add on a, plain add on a, then reflected add on b with the operands exchanged. If
    // that fails too, the exchange is undone and the loop ends. Ops outside the three ranges get a
    // single try.
    for (;;) {
        const px_obj_type_t *type = px_obj_get_type(lhs);
        if (PX_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
            px_obj_t res = PX_OBJ_TYPE_GET_SLOT(type, binary_op)(op, lhs, rhs);
            if (res != PX_OBJ_NULL) {
                return res;
            }
        }
        if (op >= PX_BINARY_OP_INPLACE_OR && op <= PX_BINARY_OP_INPLACE_POWER) {
            // Adding a fixed distance turns INPLACE_ADD into ADD, and the next step turns ADD into
            // REVERSE_ADD. This works only while the three groups list their ops in the same order
            // in the enum, so a new op has to be added to all of them at the same place.
            op = (px_binary_op_t)(op + PX_BINARY_OP_INPLACE_TO_PLAIN);
            continue;
        }
        if (op >= PX_BINARY_OP_OR && op <= PX_BINARY_OP_POWER) {
            op = (px_binary_op_t)(op + PX_BINARY_OP_PLAIN_TO_REVERSE);
            px_obj_t t = rhs;
            rhs = lhs;
            lhs = t;
            continue;
        }
        if (op >= PX_BINARY_OP_REVERSE_OR && op <= PX_BINARY_OP_REVERSE_POWER) {
            // The reflected method has declined as well. Op and operands are put back in source
            // order, so that the attempt below and the error message see them as the program wrote
            // them.
            op = (px_binary_op_t)(op - PX_BINARY_OP_PLAIN_TO_REVERSE);
            px_obj_t t = rhs;
            rhs = lhs;
            lhs = t;
            // `1 + MyInt(3)`: a right operand whose class derives from the
            // left one's built-in type and defines no reflected method is
            // an operand of that type: the built-in operation takes its
            // built-in part (the built-in types answer no reflected ops).
            if (!px_obj_is_small_int(rhs) && px_obj_is_obj(rhs)
                && (px_obj_get_type(rhs)->flags & PX_TYPE_FLAG_INSTANCE_TYPE)
                && !(px_obj_get_type(lhs)->flags & PX_TYPE_FLAG_INSTANCE_TYPE)) {
                px_obj_t native = px_obj_cast_to_native_base(rhs, PX_OBJ_FROM_PTR(px_obj_get_type(lhs)));
                // The comparison with rhs keeps the recursive call from starting again with the
                // very same operands.
                if (native != PX_OBJ_NULL && native != rhs) {
                    return px_binary_op(op, lhs, native);
                }
            }
        }
        break;
    }

    if (op == PX_BINARY_OP_CONTAINS) {
        // no __contains__: search by iteration (lhs is the container)
        px_obj_iter_buf_t iter_buf;
        // After the exchange above, rhs is the value being looked for. The search stops at the
        // first equal item; over an endless iterator without a match it does not return. The
        // iterator may live in iter_buf on this stack frame, so it must not be kept beyond the
        // function.
        px_obj_t iter = px_getiter(lhs, &iter_buf);
        px_obj_t next;
        while ((next = px_iternext(iter)) != PX_OBJ_NULL) {
            if (px_obj_equal(next, rhs)) {
                return px_const_true;
            }
        }
        return px_const_false;
    }

unsupported_op:
    // An in-place op that went through the loop is reported as its plain form, so a failed a += b
    // names __add__. Ops rejected on the small int path come straight here and keep their own
    // name.
    raise_unsupported_binary(op, lhs, rhs);
}

// ---------------------------------------------------------------------------
// Calls

px_obj_t px_call_function_0(px_obj_t fun) {
    return px_call_function_n_kw(fun, 0, 0, NULL);
}

px_obj_t px_call_function_1(px_obj_t fun, px_obj_t arg) {
    return px_call_function_n_kw(fun, 1, 0, &arg);
}

px_obj_t px_call_function_2(px_obj_t fun, px_obj_t arg1, px_obj_t arg2) {
    px_obj_t args[2] = {arg1, arg2};
    return px_call_function_n_kw(fun, 2, 0, args);
}

px_obj_t px_call_function_n_kw(px_obj_t fun_in, size_t n_args, size_t n_kw, const px_obj_t *args) {
    const px_obj_type_t *type = px_obj_get_type(fun_in);
    if (PX_LIKELY(PX_OBJ_TYPE_HAS_SLOT(type, call))) {
        return PX_OBJ_TYPE_GET_SLOT(type, call)(fun_in, n_args, n_kw, args);
    }
    px_raise_TypeError_varg(PX_ERROR_TEXT("'%q' object isn't callable"), (qstr)type->name);
}

px_obj_t px_call_function_1_protected(px_obj_t fun, px_obj_t arg) {
    nlr_buf_t nlr;
    // nlr_push returns 0 at first, and control comes back here with a nonzero value when the call
    // raises. The normal path must pop the buffer before returning, because it lives in this
    // frame. The exception is printed and ends here; the caller sees it only as a null result.
    if (nlr_push(&nlr) == 0) {
        px_obj_t ret = px_call_function_n_kw(fun, 1, 0, &arg);
        nlr_pop();
        return ret;
    }
    px_obj_print_exception(&px_plat_print, PX_OBJ_FROM_PTR(nlr.ret_val));
    return PX_OBJ_NULL;
}

px_obj_t px_call_method_n_kw(size_t n_args, size_t n_kw, const px_obj_t *args) {
    // The block is laid out as px_load_method fills it: function, self or null, then the
    // arguments. With a self and one argument the callee gets 2 arguments starting at args[1];
    // with a null self it gets 1 starting at args[2]. Nothing is copied.
    int adjust = (args[1] == PX_OBJ_NULL) ? 0 : 1;
    return px_call_function_n_kw(args[0], n_args + adjust, n_kw, args + 2 - adjust);
}

// Growable argument block at the top of the Python stack.  It is always the
// newest Python-stack allocation (everything a callee takes is released
// before it returns), so growing keeps the contents in place.
typedef struct _arg_block_t {
    px_obj_t *items;
    size_t alloc;  // slots
    size_t len;
} arg_block_t;

static void arg_block_reserve(arg_block_t *blk, size_t extra) {
    size_t needed = px_checked_add(blk->len, extra);
    if (needed <= blk->alloc) {
        return;
    }
    // Doubling keeps repeated pushes cheap. With 4 slots full, one more item gives 8 slots; ten
    // more need 14, which exceeds 8 and is used as it is. Any growth may change blk->items, so no
    // pointer into the block may be held across a reserve.
    size_t new_alloc = blk->alloc * 2;
    if (new_alloc < needed) {
        new_alloc = needed;
    }
    px_obj_t *old = blk->items;
    // Freeing before allocating lets the larger block start at the same address, so the contents
    // normally need no copy. It depends on the block being the newest allocation and on nothing
    // touching the Python stack between the two calls. memmove covers a changed address, where old
    // and new may overlap.
    px_pystack_free(old);
    px_obj_t *items = (px_obj_t *)px_pystack_alloc(px_checked_mul(new_alloc, sizeof(px_obj_t)));
    if (items != old) {
        memmove(items, old, blk->len * sizeof(px_obj_t));
    }
    blk->items = items;
    blk->alloc = new_alloc;
}

static inline void arg_block_push(arg_block_t *blk, px_obj_t o) {
    arg_block_reserve(blk, 1);
    blk->items[blk->len++] = o;
}

static px_obj_t intern_kw_name(px_obj_t key) {
    if (px_obj_is_qstr(key)) {
        return key;
    }
    if (!px_obj_is_str(key)) {
        px_raise_TypeError(PX_ERROR_TEXT("keywords must be strings"));
    }
    // A string built at run time is interned here, so the callee receives every keyword name as a
    // qstr, whichever way the keywords were passed.
    return PX_OBJ_NEW_QSTR(px_obj_str_get_qstr(key));
}

px_obj_t px_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const px_obj_t *args) {
    // The low byte counts positional arguments, the next byte keyword pairs. args holds the
    // function, self if have_self, the positionals, the name and value pairs, and last a small int
    // with the star bits. f(a, *b, **c) has n_args_n_kw 0x0102, star bits 0b10 and one pair whose
    // name is null.
    size_t n_args = n_args_n_kw & 0xFF;
    size_t n_kw = (n_args_n_kw >> 8) & 0xFF;
    px_obj_t fun = *args++;
    px_obj_t self = PX_OBJ_NULL;
    if (have_self) {
        self = *args++;
    }
    px_uint_t star_args = (px_uint_t)PX_OBJ_SMALL_INT_VALUE(args[n_args + 2 * n_kw]);

    // first estimate, from lengths known without iterating
    size_t estimate = 1 + n_args + 2 * n_kw;
    for (size_t i = 0; i < n_args; ++i) {
        if (star_args & ((px_uint_t)1 << i)) {
            // An object without a known length, such as a generator, adds nothing here, and the
            // block grows while it is iterated. A starred argument of known length is counted with
            // its length on top of its own slot, so the estimate tends to be too high.
            px_obj_t len = px_obj_len_maybe(args[i]);
            if (len != PX_OBJ_NULL && px_obj_is_small_int(len)) {
                estimate = px_checked_add(estimate, (size_t)PX_OBJ_SMALL_INT_VALUE(len));
            }
        }
    }
    for (size_t i = 0; i < n_kw; ++i) {
        px_obj_t value = args[n_args + 2 * i + 1];
        if (args[n_args + 2 * i] == PX_OBJ_NULL && px_obj_is_dict_or_ordereddict(value)) {
            estimate = px_checked_add(estimate, px_checked_mul(2, px_obj_dict_len(value)));
        }
    }

    arg_block_t blk;
    blk.alloc = estimate;
    blk.len = 0;
    blk.items = (px_obj_t *)px_pystack_alloc(px_checked_mul(estimate, sizeof(px_obj_t)));

    if (self != PX_OBJ_NULL) {
        arg_block_push(&blk, self);
    }
    for (size_t i = 0; i < n_args; ++i) {
        px_obj_t arg = args[i];
        if (!(star_args & ((px_uint_t)1 << i))) {
            arg_block_push(&blk, arg);
        } else if (px_obj_is_type(arg, &px_type_tuple) || px_obj_is_type(arg, &px_type_list)) {
            size_t len;
            px_obj_t *items;
            px_obj_get_array(arg, &len, &items);
            // the length now, not the estimate: an earlier iterator may have grown it
            arg_block_reserve(&blk, len);
            if (len > 0) {
                memcpy(blk.items + blk.len, items, len * sizeof(px_obj_t));
            }
            blk.len += len;
        } else {
            px_obj_iter_buf_t iter_buf;
            px_obj_t iterable = px_getiter(arg, &iter_buf);
            px_obj_t item;
            while ((item = px_iternext(iterable)) != PX_OBJ_NULL) {
                arg_block_push(&blk, item);
            }
        }
    }
    // Everything pushed up to here is positional, self and expanded items included. Only pairs
    // follow, so the number of keywords comes from the remaining length: with 3 positionals and a
    // final length of 5 it is (5 - 3) / 2 = 1.
    size_t n_pos_total = blk.len;

    for (size_t i = 0; i < n_kw; ++i) {
        px_obj_t name = args[n_args + 2 * i];
        px_obj_t value = args[n_args + 2 * i + 1];
        if (name != PX_OBJ_NULL) {
            arg_block_reserve(&blk, 2);
            blk.items[blk.len++] = name;
            blk.items[blk.len++] = value;
        } else if (px_obj_is_dict_or_ordereddict(value)) {
            px_map_t *map = px_obj_dict_get_map(value);
            // The loop runs over all allocated slots and skips those not filled, because the used
            // entries need not lie next to each other.
            for (size_t j = 0; j < map->alloc; ++j) {
                if (px_map_slot_is_filled(map, j)) {
                    px_obj_t key = intern_kw_name(map->table[j].key);
                    arg_block_reserve(&blk, 2);
                    blk.items[blk.len++] = key;
                    blk.items[blk.len++] = map->table[j].value;
                }
            }
        } else {
            // any mapping: keys() and indexing
            px_obj_t dest[3];
            // dest has a third slot for the single argument of __getitem__. It first carries the
            // keys method and is then loaded once with __getitem__, which is called for every key
            // with only dest[2] changing.
            px_load_method(value, PX_QSTR_keys, dest);
            px_obj_t keys = px_call_method_n_kw(0, 0, dest);
            px_obj_iter_buf_t iter_buf;
            px_obj_t iterable = px_getiter(keys, &iter_buf);
            px_load_method(value, PX_QSTR___getitem__, dest);
            px_obj_t key;
            while ((key = px_iternext(iterable)) != PX_OBJ_NULL) {
                // The name is checked before the value is fetched, so a key that is not a string
                // raises without a call to __getitem__. The lookup itself uses the original key.
                px_obj_t kw_name = intern_kw_name(key);
                dest[2] = key;
                px_obj_t kw_value = px_call_method_n_kw(1, 0, dest);
                // Room is reserved only after the call has returned: by then the callee has
                // released its part of the Python stack, and the block is the newest allocation
                // again, as arg_block_reserve requires.
                arg_block_reserve(&blk, 2);
                blk.items[blk.len++] = kw_name;
                blk.items[blk.len++] = kw_value;
            }
        }
    }

    size_t n_kw_total = (blk.len - n_pos_total) / 2;
    // Repeated keyword names are not merged: f(a=1, **{'a': 2}) hands both pairs to the callee.
    // The block is released only after the call, since the callee reads its arguments from there.
    px_obj_t res = px_call_function_n_kw(fun, n_pos_total, n_kw_total, blk.items);
    px_pystack_free(blk.items);
    return res;
}

// ---------------------------------------------------------------------------
// Unpacking

static PX_NORETURN void raise_too_few(size_t found) {
    px_raise_ValueError_varg(PX_ERROR_TEXT("need more than %d values to unpack"), (int)found);
}

static PX_NORETURN void raise_too_many(size_t expected) {
    px_raise_ValueError_varg(PX_ERROR_TEXT("too many values to unpack (expected %d)"), (int)expected);
}

// The items are written in reverse: a, b, c = 1, 2, 3 fills items with 3, 2, 1, so that taking
// them from the end yields the leftmost first. For tuples and lists the length is checked before
// anything is written; with an iterator some slots may be filled before the error is raised.
void px_unpack_sequence(px_obj_t seq_in, size_t num, px_obj_t *items) {
    if (px_obj_is_type(seq_in, &px_type_tuple) || px_obj_is_type(seq_in, &px_type_list)) {
        size_t seq_len;
        px_obj_t *seq_items;
        px_obj_get_array(seq_in, &seq_len, &seq_items);
        if (seq_len < num) {
            raise_too_few(seq_len);
        }
        if (seq_len > num) {
            raise_too_many(num);
        }
        for (size_t i = 0; i < num; i++) {
            items[i] = seq_items[num - 1 - i];
        }
        return;
    }
    px_obj_iter_buf_t iter_buf;
    px_obj_t iterable = px_getiter(seq_in, &iter_buf);
    for (size_t i = 0; i < num; i++) {
        px_obj_t el = px_iternext(iterable);
        if (el == PX_OBJ_NULL) {
            raise_too_few(i);
        }
        items[num - 1 - i] = el;
    }
    // One more fetch is the only way to tell that an iterator has too many values, so it gives up
    // num + 1 items. An endless iterator therefore fails at once and does not loop.
    if (px_iternext(iterable) != PX_OBJ_NULL) {
        raise_too_many(num);
    }
}

// num_in packs the number of targets before the star in the low byte and those after it in the
// next. The num_left + num_right + 1 results are again stored last target first: a, *b, c = 1, 2,
// 3, 4 has num_in 0x0101 and fills items with 4, [2, 3], 1.
void px_unpack_ex(px_obj_t seq_in, size_t num_in, px_obj_t *items) {
    size_t num_left = num_in & 0xFF;
    size_t num_right = (num_in >> 8) & 0xFF;
    if (px_obj_is_type(seq_in, &px_type_tuple) || px_obj_is_type(seq_in, &px_type_list)) {
        size_t seq_len;
        px_obj_t *seq_items;
        px_obj_get_array(seq_in, &seq_len, &seq_items);
        if (seq_len < num_left + num_right) {
            raise_too_few(seq_len);
        }
        for (size_t i = 0; i < num_right; i++) {
            items[i] = seq_items[seq_len - 1 - i];
        }
        // the list may allocate: the sequence stays reachable through seq_in
        items[num_right] = px_obj_new_list(seq_len - num_left - num_right, seq_items + num_left);
        px_obj_get_array(seq_in, &seq_len, &seq_items);
        for (size_t i = 0; i < num_left; i++) {
            items[num_right + 1 + i] = seq_items[num_left - 1 - i];
        }
        return;
    }
    px_obj_iter_buf_t iter_buf;
    px_obj_t iterable = px_getiter(seq_in, &iter_buf);
    for (size_t i = 0; i < num_left; i++) {
        px_obj_t item = px_iternext(iterable);
        if (item == PX_OBJ_NULL) {
            raise_too_few(i);
        }
        // The index counts down from the last slot: with one target on each side, the first item
        // goes to items[2], behind the list and the right-hand value.
        items[num_left + num_right + 1 - 1 - i] = item;
    }
    // The end of an iterator is not known in advance, so all that follows the left targets is
    // collected, including the values for the right targets. Those are taken off the tail
    // afterwards.
    px_obj_t rest = px_obj_new_list(0, NULL);
    px_obj_t item;
    while ((item = px_iternext(iterable)) != PX_OBJ_NULL) {
        px_obj_list_append(rest, item);
    }
    size_t rest_len;
    px_obj_t *rest_items;
    px_obj_list_get(rest, &rest_len, &rest_items);
    if (rest_len < num_right) {
        raise_too_few(num_left + rest_len);
    }
    items[num_right] = rest;
    // The tail is copied out before the list is shortened, as the cut gives those slots up. For a,
    // *b, c over an iterator of 1 to 4, rest is [2, 3, 4]; 4 goes to items[0] and the list is cut
    // to [2, 3].
    for (size_t i = 0; i < num_right; i++) {
        items[num_right - 1 - i] = rest_items[rest_len - num_right + i];
    }
    px_obj_list_set_len(rest, rest_len - num_right);
}

// STORE_MAP also serves the rewrite of OrderedDict({...}) literals, so the
// target is checked: never write a map into something that is not a dict.
px_obj_t px_store_map(px_obj_t map, px_obj_t key, px_obj_t value) {
    if (!px_obj_is_dict_or_ordereddict(map)) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("'%s' object doesn't support item assignment"), px_obj_get_type_str(map));
    }
    px_obj_dict_store(map, key, value);
    return map;
}

// ---------------------------------------------------------------------------
// Attributes and methods

// The built-in next() bound to a native iterator, for `it.__next__`.
static px_obj_t native_next(px_obj_t self_in) {
    px_obj_t ret = px_iternext_allow_raise(self_in);
    if (ret == PX_OBJ_NULL) {
        // A native iterator ends by returning null and may leave its return value in
        // stop_iteration_arg. Python code expects an exception, so the value is moved into a
        // StopIteration. The slot is cleared so that the value is not taken for that of a later
        // iterator.
        px_obj_t arg = PX_STATE_THREAD(stop_iteration_arg);
        PX_STATE_THREAD(stop_iteration_arg) = PX_OBJ_NULL;
        px_raise_StopIteration(arg);
    }
    return ret;
}
static PX_DEFINE_CONST_FUN_OBJ_1(native_next_obj, native_next);

// The result is a pair: dest[0] is the function or value, dest[1] the self to pass. Several
// branches leave dest[1] alone, so the caller must have set it to null. A null self means that the
// member was fetched from the class and not from an instance.
void px_convert_member_lookup(px_obj_t self, const px_obj_type_t *type, px_obj_t member, px_obj_t *dest) {
    if (px_obj_is_obj(member)) {
        const px_obj_type_t *m_type = ((px_obj_base_t *)PX_OBJ_TO_PTR(member))->type;
        if (m_type->flags & PX_TYPE_FLAG_BINDS_SELF) {
            if (m_type->flags & PX_TYPE_FLAG_BUILTIN_FUNCTION) {
                if (type->flags & PX_TYPE_FLAG_INSTANCE_TYPE) {
                    // a built-in stored in a user class acts as a static method
                    dest[0] = member;
                } else if (self != PX_OBJ_NULL || type == &px_type_object) {
                    dest[0] = member;
                    dest[1] = self;
                } else {
                    // fetched from its built-in class: check the self argument
                    dest[0] = px_obj_new_checked_fun(type, member);
                }
            } else {
                dest[0] = member;
                dest[1] = self;
            }
            return;
        }
        if (m_type == &px_type_staticmethod) {
            dest[0] = ((px_obj_static_class_method_t *)PX_OBJ_TO_PTR(member))->fun;
            return;
        }
        if (m_type == &px_type_classmethod) {
            // The class handed to the method depends on how it was reached: by a null self it is
            // the type searched, by a self that is itself a class that class, and by an instance
            // the class of the instance.
            px_obj_t cls;
            if (self == PX_OBJ_NULL) {
                cls = PX_OBJ_FROM_PTR(type);
            } else if (px_obj_is_type(self, &px_type_type)) {
                cls = self;
            } else {
                cls = PX_OBJ_FROM_PTR(px_obj_get_type(self));
            }
            dest[0] = ((px_obj_static_class_method_t *)PX_OBJ_TO_PTR(member))->fun;
            dest[1] = cls;
            return;
        }
        // For built-in types the getter runs right away and its result is returned as a plain
        // value. With a null self, or on a user class, the property object itself is the result.
        if (m_type == &px_type_property && !(type->flags & PX_TYPE_FLAG_INSTANCE_TYPE) && self != PX_OBJ_NULL) {
            px_obj_t getter = ((px_obj_property_t *)PX_OBJ_TO_PTR(member))->proxy[0];
            if (getter == px_const_none) {
                px_raise_AttributeError(PX_ERROR_TEXT("unreadable attribute"));
            }
            dest[0] = px_call_function_1(getter, self);
            return;
        }
    }
    dest[0] = member;
}

void px_load_method_maybe(px_obj_t obj, qstr attr, px_obj_t *dest) {
    dest[0] = PX_OBJ_NULL;
    dest[1] = PX_OBJ_NULL;
    const px_obj_type_t *type = px_obj_get_type(obj);

    if (attr == PX_QSTR___class__) {
        dest[0] = PX_OBJ_FROM_PTR(type);
        return;
    }
    // Native iterators produce items through a C function and need no __next__ in their tables.
    // native_next stands in for it, with the iterator bound as self.
    if (attr == PX_QSTR___next__ && (type->flags & (PX_TYPE_FLAG_ITER_IS_ITERNEXT | PX_TYPE_FLAG_ITER_IS_CUSTOM))) {
        dest[0] = PX_OBJ_FROM_PTR(&native_next_obj);
        dest[1] = obj;
        return;
    }
    if (PX_OBJ_TYPE_HAS_SLOT(type, attr)) {
        PX_OBJ_TYPE_GET_SLOT(type, attr)(obj, attr, dest);
        // The attr slot has the first say, and its answer is final even if it found nothing. Only
        // a sentinel in dest[1] sends the search on to locals_dict. It is cleared then, or it
        // would be passed to a function as self.
        if (dest[1] != PX_OBJ_SENTINEL) {
            return;
        }
        dest[1] = PX_OBJ_NULL;
    }
    if (PX_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        px_map_t *locals_map = &PX_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
        px_map_elem_t *elem = px_map_lookup(locals_map, PX_OBJ_NEW_QSTR(attr), PX_MAP_LOOKUP);
        if (elem != NULL) {
            // On a type without the special accessors flag, a property counts as not found:
            // dest[0] stays null.
            if (px_obj_is_type(elem->value, &px_type_property) && !(type->flags & PX_TYPE_FLAG_SPECIAL_ACCESSORS)) {
                return;
            }
            px_convert_member_lookup(obj, type, elem->value, dest);
        }
    }
}

void px_load_method(px_obj_t base, qstr attr, px_obj_t *dest) {
    px_load_method_maybe(base, attr, dest);
    if (dest[0] == PX_OBJ_NULL) {
        if (px_obj_is_type(base, &px_type_type)) {
            px_raise_msg_varg(&px_type_AttributeError, PX_ERROR_TEXT("type object '%q' has no attribute '%q'"),
                (qstr)((px_obj_type_t *)PX_OBJ_TO_PTR(base))->name, attr);
        }
        px_raise_msg_varg(&px_type_AttributeError, PX_ERROR_TEXT("'%s' object has no attribute '%q'"),
            px_obj_get_type_str(base), attr);
    }
}

void px_load_method_protected(px_obj_t obj, qstr attr, px_obj_t *dest, bool catch_all_exc) {
    nlr_buf_t nlr;
    // A missing attribute does not raise in px_load_method_maybe, so this guards against code that
    // runs during the lookup, such as a getter. Unless catch_all_exc is set, anything but an
    // AttributeError goes on to the next handler. Both slots are reset because the jump may have
    // left them half filled.
    if (nlr_push(&nlr) == 0) {
        px_load_method_maybe(obj, attr, dest);
        nlr_pop();
    } else {
        if (!catch_all_exc && !px_obj_exception_match(PX_OBJ_FROM_PTR(nlr.ret_val), PX_OBJ_FROM_PTR(&px_type_AttributeError))) {
            nlr_jump(nlr.ret_val);
        }
        dest[0] = PX_OBJ_NULL;
        dest[1] = PX_OBJ_NULL;
    }
}

px_obj_t px_load_attr(px_obj_t base, qstr attr) {
    px_obj_t dest[2];
    px_load_method(base, attr, dest);
    // A null self means a plain value, which needs no wrapper. Otherwise function and self are
    // combined in a new bound method object; callers that only want to call the method use
    // px_load_method with px_call_method_n_kw and avoid creating it.
    if (dest[1] == PX_OBJ_NULL) {
        return dest[0];
    }
    return px_obj_new_bound_meth(dest[0], dest[1]);
}

void px_store_attr(px_obj_t base, qstr attr, px_obj_t value) {
    const px_obj_type_t *type = px_obj_get_type(base);
    if (PX_OBJ_TYPE_HAS_SLOT(type, attr)) {
        // The same slot that loads also stores: a sentinel in dest[0] asks for a store of dest[1],
        // or for a deletion if that is null. The slot reports success by setting dest[0] to null;
        // anything else ends in the AttributeError below.
        px_obj_t dest[2] = {PX_OBJ_SENTINEL, value};
        PX_OBJ_TYPE_GET_SLOT(type, attr)(base, attr, dest);
        if (dest[0] == PX_OBJ_NULL) {
            return;
        }
    } else if (PX_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        px_map_t *locals_map = &PX_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
        px_map_elem_t *elem = px_map_lookup(locals_map, PX_OBJ_NEW_QSTR(attr), PX_MAP_LOOKUP);
        if (elem != NULL && px_obj_is_type(elem->value, &px_type_property)) {
            // proxy holds getter, setter and deleter in this order, with None for one not given. A
            // null value selects the deleter. A type without an attr slot can take a store only
            // through such a property.
            const px_obj_t *proxy = ((px_obj_property_t *)PX_OBJ_TO_PTR(elem->value))->proxy;
            if (value != PX_OBJ_NULL) {
                if (proxy[1] != px_const_none) {
                    px_call_function_2(proxy[1], base, value);
                    return;
                }
            } else if (proxy[2] != px_const_none) {
                px_call_function_1(proxy[2], base);
                return;
            }
        }
    }
    if (value == PX_OBJ_NULL) {
        px_raise_msg_varg(&px_type_AttributeError, PX_ERROR_TEXT("'%s' object has no attribute '%q'"),
            px_obj_get_type_str(base), attr);
    }
    px_raise_msg_varg(&px_type_AttributeError, PX_ERROR_TEXT("can't set attribute '%q'"), attr);
}

// ---------------------------------------------------------------------------
// Iteration

px_obj_t px_getiter(px_obj_t o_in, px_obj_iter_buf_t *iter_buf) {
    const px_obj_type_t *type = px_obj_get_type(o_in);
    if (type->flags & PX_TYPE_FLAG_ITER_IS_ITERNEXT) {
        return o_in;  // its own iterator (streams too)
    }
    if (PX_OBJ_TYPE_HAS_SLOT(type, iter)) {
        px_getiter_fun_t getiter;
        if (type->flags & PX_TYPE_FLAG_ITER_IS_CUSTOM) {
            // slot_index counts from 1, hence the subtraction; the slot test above has made sure
            // that there is an entry. A custom type keeps a pair of functions in the slot, and
            // only its getiter is wanted here.
            getiter = type->slots[type->slot_index.iter - 1].iter_custom->getiter;
        } else {
            getiter = PX_OBJ_TYPE_GET_SLOT(type, iter);
        }
        // Callers pass null when the iterator has to outlive their stack frame; its storage then
        // comes from the heap. px_obj_instance_getiter is spared the allocation and so has to
        // accept a null buffer.
        if (iter_buf == NULL && getiter != px_obj_instance_getiter) {
            iter_buf = m_new_obj(px_obj_iter_buf_t);
        }
        px_obj_t iter = getiter(o_in, iter_buf);
        if (iter != PX_OBJ_NULL) {
            return iter;
        }
    }
    px_obj_t dest[2];
    // The older sequence protocol comes last, both for types without an iter slot and for those
    // whose getiter returned null. An object with only __getitem__ is iterable this way.
    px_load_method_maybe(o_in, PX_QSTR___getitem__, dest);
    if (dest[0] != PX_OBJ_NULL) {
        if (iter_buf == NULL) {
            iter_buf = m_new_obj(px_obj_iter_buf_t);
        }
        return px_obj_new_getitem_iter(dest, iter_buf);
    }
    px_raise_TypeError_varg(PX_ERROR_TEXT("'%q' object isn't iterable"), (qstr)type->name);
}

// Line iteration of a stream: readline until it gives nothing.
static px_obj_t stream_next_line(px_obj_t o) {
    px_obj_t dest[2];
    px_load_method(o, PX_QSTR_readline, dest);
    px_obj_t line = px_call_method_n_kw(0, 0, dest);
    px_obj_t len = px_obj_len(line);
    // Only a result of length 0 ends the iteration. A blank line in a text file still holds its
    // newline, so its length is 1 and the loop goes on.
    if (len == PX_OBJ_NEW_SMALL_INT(0)) {
        return PX_OBJ_NULL;
    }
    return line;
}

static inline px_iternext_fun_t native_iternext(const px_obj_type_t *type) {
    // All bits of the stream flag must match, and it is tested first: a type carrying just part of
    // them belongs to one of the cases below. The caller must have checked that the type has a
    // native iterator, as the slot index is used without a test.
    if ((type->flags & PX_TYPE_FLAG_ITER_IS_STREAM) == PX_TYPE_FLAG_ITER_IS_STREAM) {
        return stream_next_line;
    }
    if (type->flags & PX_TYPE_FLAG_ITER_IS_CUSTOM) {
        return type->slots[type->slot_index.iter - 1].iter_custom->iternext;
    }
    return type->slots[type->slot_index.iter - 1].iternext;
}

// The end can show in two ways here: as null, or as a StopIteration from a Python __next__ that
// passes straight through. That saves the exception handler px_iternext sets up, but the caller
// has to cope with both.
px_obj_t px_iternext_allow_raise(px_obj_t o_in) {
    const px_obj_type_t *type = px_obj_get_type(o_in);
    if (type->flags & (PX_TYPE_FLAG_ITER_IS_ITERNEXT | PX_TYPE_FLAG_ITER_IS_CUSTOM)) {
        // Cleared before the step, so that a value found there after a null result can only come
        // from this iterator.
        PX_STATE_THREAD(stop_iteration_arg) = PX_OBJ_NULL;
        return native_iternext(type)(o_in);
    }
    px_obj_t dest[2];
    px_load_method_maybe(o_in, PX_QSTR___next__, dest);
    if (dest[0] != PX_OBJ_NULL) {
        return px_call_method_n_kw(0, 0, dest);
    }
    px_raise_TypeError_varg(PX_ERROR_TEXT("'%q' object isn't an iterator"), (qstr)type->name);
}

px_obj_t px_iternext(px_obj_t o_in) {
    PX_STACK_CHECK();
    const px_obj_type_t *type = px_obj_get_type(o_in);
    if (type->flags & (PX_TYPE_FLAG_ITER_IS_ITERNEXT | PX_TYPE_FLAG_ITER_IS_CUSTOM)) {
        PX_STATE_THREAD(stop_iteration_arg) = PX_OBJ_NULL;
        return native_iternext(type)(o_in);
    }
    px_obj_t dest[2];
    px_load_method_maybe(o_in, PX_QSTR___next__, dest);
    if (dest[0] == PX_OBJ_NULL) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("'%q' object isn't an iterator"), (qstr)type->name);
    }
    nlr_buf_t nlr;
    // Only the call of a Python __next__ is guarded. A StopIteration, or a subclass of it, becomes
    // a null result with its value kept in stop_iteration_arg, the same signal that native
    // iterators give. Any other exception is passed on to the next handler.
    if (nlr_push(&nlr) == 0) {
        px_obj_t ret = px_call_method_n_kw(0, 0, dest);
        nlr_pop();
        return ret;
    }
    px_obj_t exc = PX_OBJ_FROM_PTR(nlr.ret_val);
    if (px_obj_is_subclass_fast(PX_OBJ_FROM_PTR(px_obj_get_type(exc)), PX_OBJ_FROM_PTR(&px_type_StopIteration))) {
        PX_STATE_THREAD(stop_iteration_arg) = px_obj_exception_get_value(exc);
        return PX_OBJ_NULL;
    }
    nlr_jump(nlr.ret_val);
}

// Advances an iterator or generator one step on behalf of a delegating one. A send_value of None
// means a plain next, another value is sent, and null means that throw_value is to be thrown. The
// kind returned says whether *ret_val is a yielded item, the final value or an exception for the
// caller to raise.
px_vm_return_kind_t px_resume(px_obj_t self_in, px_obj_t send_value, px_obj_t throw_value, px_obj_t *ret_val) {
    const px_obj_type_t *type = px_obj_get_type(self_in);
    if (type == &px_type_gen_instance || type == &px_type_coro_instance) {
        return px_obj_gen_resume(self_in, send_value, throw_value, ret_val);
    }
    if ((type->flags & (PX_TYPE_FLAG_ITER_IS_ITERNEXT | PX_TYPE_FLAG_ITER_IS_CUSTOM)) && send_value == px_const_none) {
        PX_STATE_THREAD(stop_iteration_arg) = PX_OBJ_NULL;
        px_obj_t ret = native_iternext(type)(self_in);
        if (ret != PX_OBJ_NULL) {
            *ret_val = ret;
            return PX_VM_RETURN_YIELD;
        }
        // The end of a native iterator is a normal return whose value is what it left behind, or
        // None. Clearing the slot keeps the value from turning up at the end of some other
        // iteration.
        px_obj_t arg = PX_STATE_THREAD(stop_iteration_arg);
        *ret_val = arg != PX_OBJ_NULL ? arg : px_const_none;
        PX_STATE_THREAD(stop_iteration_arg) = PX_OBJ_NULL;
        return PX_VM_RETURN_NORMAL;
    }
    px_obj_t dest[3];
    // The method calls from here on are not guarded: an exception raised by them, StopIteration
    // included, leaves px_resume as a jump and not through ret_val, so the caller needs a handler
    // of its own.
    if (send_value == px_const_none) {
        px_load_method_maybe(self_in, PX_QSTR___next__, dest);
        if (dest[0] != PX_OBJ_NULL) {
            *ret_val = px_call_method_n_kw(0, 0, dest);
            return PX_VM_RETURN_YIELD;
        }
    }
    // Besides real values, None comes here too if the object has no __next__. An object without
    // send then raises AttributeError.
    if (send_value != PX_OBJ_NULL) {
        px_load_method(self_in, PX_QSTR_send, dest);
        dest[2] = send_value;
        *ret_val = px_call_method_n_kw(1, 0, dest);
        return PX_VM_RETURN_YIELD;
    }
    // a throw into a delegated object
    if (px_obj_exception_match(throw_value, PX_OBJ_FROM_PTR(&px_type_GeneratorExit))) {
        // GeneratorExit asks the object to finish, so close() is called and its result counts as a
        // normal return. Other exceptions go to throw(), whose result is a further yielded item.
        // An object lacking the method falls through, and the exception is handed back.
        px_load_method_maybe(self_in, PX_QSTR_close, dest);
        if (dest[0] != PX_OBJ_NULL) {
            *ret_val = px_call_method_n_kw(0, 0, dest);
            return PX_VM_RETURN_NORMAL;
        }
    } else {
        px_load_method_maybe(self_in, PX_QSTR_throw, dest);
        if (dest[0] != PX_OBJ_NULL) {
            dest[2] = throw_value;
            *ret_val = px_call_method_n_kw(1, 0, dest);
            return PX_VM_RETURN_YIELD;
        }
    }
    // A StopIteration passed back as it is would look like the ordinary end of the generator, so
    // it is replaced by a RuntimeError, as Python does.
    if (px_obj_exception_match(throw_value, PX_OBJ_FROM_PTR(&px_type_StopIteration))) {
        *ret_val = px_obj_new_exception_msg(&px_type_RuntimeError, PX_ERROR_TEXT("generator raised StopIteration"));
    } else {
        *ret_val = px_make_raise_obj(throw_value);
    }
    return PX_VM_RETURN_EXCEPTION;
}

// ---------------------------------------------------------------------------
// Raising

px_obj_t px_make_raise_obj(px_obj_t o) {
    if (px_obj_is_exception_type(o)) {
        // a class: instantiate it with no arguments; its __new__ may hand
        // back anything, which must not reach the traceback machinery
        o = px_call_function_n_kw(o, 0, 0, NULL);
    }
    if (px_obj_is_exception_instance(o)) {
        return o;
    }
    // The TypeError is returned, not raised: callers raise whatever they get. `raise 5` ends here,
    // and so does a class whose __new__ gave back something that is not an exception.
    return px_obj_new_exception_msg(&px_type_TypeError, PX_ERROR_TEXT("exceptions must derive from BaseException"));
}
