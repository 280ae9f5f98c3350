// Bytecode functions, built-in function types, checked methods,
// staticmethod/classmethod, and the binding of call arguments into a frame.

#include <cstddef>
#include "py/runtime.h"
#include "py/bc.h"
#include "py/objfun.h"
#include "py/emitglue.h"

// ---------------------------------------------------------------------------
// Built-in functions of fixed arity

static px_obj_t fun_builtin_0_call(px_obj_t self_in, size_t n_args, size_t n_kw, const px_obj_t *args) {
    const px_obj_fun_builtin_fixed_t *self = (const px_obj_fun_builtin_fixed_t *)self_in;
    // The native function takes no count of its own, so a wrong count has to be stopped here; the
    // common case costs one test and the signature is only built for the failing call.
    if (PX_UNLIKELY(n_args != 0 || n_kw != 0)) {
        px_arg_check_num_sig(n_args, n_kw, PX_OBJ_FUN_MAKE_SIG(0, 0, false));
    }
    return self->fun._0();
}

static px_obj_t fun_builtin_1_call(px_obj_t self_in, size_t n_args, size_t n_kw, const px_obj_t *args) {
    const px_obj_fun_builtin_fixed_t *self = (const px_obj_fun_builtin_fixed_t *)self_in;
    // args[0] is read without a further check, so nothing but exactly one positional argument may
    // get past this test.
    if (PX_UNLIKELY(n_args != 1 || n_kw != 0)) {
        px_arg_check_num_sig(n_args, n_kw, PX_OBJ_FUN_MAKE_SIG(1, 1, false));
    }
    return self->fun._1(args[0]);
}

static px_obj_t fun_builtin_2_call(px_obj_t self_in, size_t n_args, size_t n_kw, const px_obj_t *args) {
    const px_obj_fun_builtin_fixed_t *self = (const px_obj_fun_builtin_fixed_t *)self_in;
    if (PX_UNLIKELY(n_args != 2 || n_kw != 0)) {
        px_arg_check_num_sig(n_args, n_kw, PX_OBJ_FUN_MAKE_SIG(2, 2, false));
    }
    return self->fun._2(args[0], args[1]);
}

static px_obj_t fun_builtin_3_call(px_obj_t self_in, size_t n_args, size_t n_kw, const px_obj_t *args) {
    const px_obj_fun_builtin_fixed_t *self = (const px_obj_fun_builtin_fixed_t *)self_in;
    if (PX_UNLIKELY(n_args != 3 || n_kw != 0)) {
        px_arg_check_num_sig(n_args, n_kw, PX_OBJ_FUN_MAKE_SIG(3, 3, false));
    }
    return self->fun._3(args[0], args[1], args[2]);
}

static px_obj_t fun_builtin_var_call(px_obj_t self_in, size_t n_args, size_t n_kw, const px_obj_t *args) {
    const px_obj_fun_builtin_var_t *self = (const px_obj_fun_builtin_var_t *)self_in;
    px_arg_check_num_sig(n_args, n_kw, self->sig);
    // The low bit of the signature says which member of the union is set: kw for functions that
    // accept keywords, var for the others.
    if (self->sig & 1) {
        // keywords as a fixed map over the caller's pairs: no copy
        px_map_t kw_args;
        // Key and value words follow the positional ones. A call f(1, 2, k=3) arrives as args =
        // {1, 2, k, 3} with n_args 2 and n_kw 1, so the table starts at args + 2.
        px_map_init_fixed_table(&kw_args, n_kw, args + n_args);
        return self->fun.kw(n_args, args, &kw_args);
    }
    return self->fun.var(n_args, args);
}

static void fun_builtin_print(const px_print_t *print, px_obj_t o, px_print_kind_t kind) {
    (void)kind;
    px_printf(print, "<function built-in at %p>", o);
}

#define PX_FUN_BUILTIN_FLAGS (PX_TYPE_FLAG_BINDS_SELF | PX_TYPE_FLAG_BUILTIN_FUNCTION)
PX_DEFINE_CONST_OBJ_TYPE(px_type_fun_builtin_0, PX_QSTR_function, PX_FUN_BUILTIN_FLAGS,
    call, fun_builtin_0_call, print, fun_builtin_print);
PX_DEFINE_CONST_OBJ_TYPE(px_type_fun_builtin_1, PX_QSTR_function, PX_FUN_BUILTIN_FLAGS,
    call, fun_builtin_1_call, print, fun_builtin_print);
PX_DEFINE_CONST_OBJ_TYPE(px_type_fun_builtin_2, PX_QSTR_function, PX_FUN_BUILTIN_FLAGS,
    call, fun_builtin_2_call, print, fun_builtin_print);
PX_DEFINE_CONST_OBJ_TYPE(px_type_fun_builtin_3, PX_QSTR_function, PX_FUN_BUILTIN_FLAGS,
    call, fun_builtin_3_call, print, fun_builtin_print);
PX_DEFINE_CONST_OBJ_TYPE(px_type_fun_builtin_var, PX_QSTR_function, PX_FUN_BUILTIN_FLAGS,
    call, fun_builtin_var_call, print, fun_builtin_print);

// ---------------------------------------------------------------------------
// Checked functions: a built-in method fetched from its class, which checks
// that its first argument is an instance before the native code reads it.

static px_obj_t checked_fun_call(px_obj_t self_in, size_t n_args, size_t n_kw, const px_obj_t *args) {
    px_obj_checked_fun_t *self = (px_obj_checked_fun_t *)PX_OBJ_TO_PTR(self_in);
    // Without a positional argument there is no self to check, and the count error is left to the
    // wrapped function.
    if (n_args > 0) {
        const px_obj_type_t *arg0_type = px_obj_get_type(args[0]);
        // An exact type match skips both the cast and the copy and passes the caller's array on as
        // it is.
        if (arg0_type != self->type) {
            // An instance of a user subclass passes its native part, never the
            // instance record itself, to the native method.
            px_obj_t native = px_obj_cast_to_native_base(args[0], PX_OBJ_FROM_PTR(self->type));
            if (native == PX_OBJ_NULL) {
                px_raise_TypeError_varg(PX_ERROR_TEXT("%q must be of type %q, not %q"),
                    PX_QSTR_self, (qstr)self->type->name, (qstr)arg0_type->name);
            }
            // Each keyword takes two words, so two positional arguments and one keyword make 2 + 2
            // * 1 = 4 words to copy.
            size_t n = px_checked_add(n_args, px_checked_mul(2, n_kw));
            // The caller's array is const and may still be in use, so self is replaced in a
            // temporary copy that lives only for this call.
            px_obj_t *new_args = (px_obj_t *)px_pystack_alloc(px_checked_mul(n, sizeof(px_obj_t)));
            memcpy(new_args, args, n * sizeof(px_obj_t));
            new_args[0] = native;
            px_obj_t res = px_call_function_n_kw(self->fun, n_args, n_kw, new_args);
            px_pystack_free(new_args);
            return res;
        }
    }
    return px_call_function_n_kw(self->fun, n_args, n_kw, args);
}

PX_DEFINE_CONST_OBJ_TYPE(px_type_checked_fun, PX_QSTR_function, PX_TYPE_FLAG_BINDS_SELF,
    call, checked_fun_call);

px_obj_t px_obj_new_checked_fun(const px_obj_type_t *type, px_obj_t fun) {
    px_obj_checked_fun_t *o = px_obj_malloc(px_obj_checked_fun_t, &px_type_checked_fun);
    o->type = type;
    o->fun = fun;
    return PX_OBJ_FROM_PTR(o);
}

// ---------------------------------------------------------------------------
// staticmethod / classmethod

static px_obj_t static_class_method_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args) {
    px_arg_check_num_sig(n_args, n_kw, PX_OBJ_FUN_MAKE_SIG(1, 1, false));
    px_obj_static_class_method_t *o = px_obj_malloc(px_obj_static_class_method_t, type);
    // The type comes from the caller, so this one constructor serves both staticmethod and
    // classmethod; the wrapped object is stored without a check that it can be called.
    o->fun = args[0];
    return PX_OBJ_FROM_PTR(o);
}

static void static_class_method_attr(px_obj_t self_in, qstr attr, px_obj_t *dest) {
    // A null dest[0] marks a load. Other requests, and other names, leave dest untouched.
    if (dest[0] == PX_OBJ_NULL && attr == PX_QSTR___func__) {
        dest[0] = ((px_obj_static_class_method_t *)PX_OBJ_TO_PTR(self_in))->fun;
    }
}

PX_DEFINE_CONST_OBJ_TYPE(px_type_staticmethod, PX_QSTR_staticmethod, PX_TYPE_FLAG_NONE,
    make_new, static_class_method_make_new, attr, static_class_method_attr);
PX_DEFINE_CONST_OBJ_TYPE(px_type_classmethod, PX_QSTR_classmethod, PX_TYPE_FLAG_NONE,
    make_new, static_class_method_make_new, attr, static_class_method_attr);

// ---------------------------------------------------------------------------
// Bytecode functions

static inline qstr fun_qstr(const px_obj_fun_bc_t *fun, size_t idx) {
    // Bytecode holds indexes into its module's table rather than qstr values, so each name read
    // from a prelude has to be mapped through the context of the function it came from.
    return fun->context->constants.qstr_table[idx];
}

px_obj_dict_t *px_obj_fun_bc_get_globals(const px_obj_fun_bc_t *fun) {
    return fun->context->module.globals;
}

qstr px_obj_code_get_name(const byte *code_info) {
    // the raw qstr-table index of the simple name; the caller maps it
    return (qstr)px_decode_uint_value(code_info);
}

// Closures and bound methods are unwrapped by recursion until a bytecode function is reached;
// whatever is not one of these gets the generic name "function".
qstr px_obj_fun_get_name(px_const_obj_t fun_in) {
    const px_obj_base_t *base = (const px_obj_base_t *)fun_in;
    // The type field may be read only after this test, since an object word can also hold a value
    // that is no pointer.
    if (px_obj_is_obj(fun_in)) {
        if (base->type == &px_type_closure) {
            return px_obj_fun_get_name(((const px_obj_closure_t *)fun_in)->fun);
        }
        if (base->type == &px_type_bound_meth) {
            return px_obj_fun_get_name(((const px_obj_bound_meth_t *)fun_in)->meth);
        }
        // Generator and coroutine functions share the record of plain ones:
        // px_make_function_from_proto_fun builds all three alike and then changes only the type
        // field.
        if (base->type == &px_type_fun_bc || base->type == &px_type_gen_wrap || base->type == &px_type_coro_wrap) {
            const px_obj_fun_bc_t *fun = (const px_obj_fun_bc_t *)fun_in;
            px_bytecode_prelude_t p;
            px_bc_decode_prelude(fun->bytecode, &p);
            return fun_qstr(fun, px_decode_uint_value(p.code_info));
        }
    }
    return PX_QSTR_function;
}

static void fun_bc_print(const px_print_t *print, px_obj_t o, px_print_kind_t kind) {
    (void)kind;
    px_printf(print, "<function %q at %p>", px_obj_fun_get_name(o), o);
}

void px_obj_fun_bc_attr(px_obj_t self_in, qstr attr, px_obj_t *dest) {
    if (dest[0] != PX_OBJ_NULL) {
        return;  // stores and deletes are not supported
    }
    if (attr == PX_QSTR___name__) {
        dest[0] = PX_OBJ_NEW_QSTR(px_obj_fun_get_name(self_in));
    } else if (attr == PX_QSTR___globals__) {
        dest[0] = PX_OBJ_FROM_PTR(px_obj_fun_bc_get_globals((px_obj_fun_bc_t *)PX_OBJ_TO_PTR(self_in)));
    }
}

static PX_NORETURN void raise_arg_count(size_t expected, size_t given) {
    px_raise_TypeError_varg(PX_ERROR_TEXT("function takes %d positional arguments but %d were given"),
        (int)expected, (int)given);
}

// Fills a frame for a call with no keywords, once px_bc_binds_plainly has accepted the shape.
// n_args counts self when self is given, though args does not contain it. The count is not checked
// again here.
void px_bc_bind_plainly(px_code_state_t *cs, const px_obj_fun_bc_t *fun,
    const px_bytecode_prelude_t *p, px_obj_t self, size_t n_args, const px_obj_t *args) {
    size_t n_state = p->n_state;
    size_t n_pos = p->n_pos_args;
    // The value stack grows up from state[0] while locals grow down from the top, so an empty
    // stack points one slot below state[0].
    cs->sp = &cs->state[0] - 1;
    cs->exc_sp_idx = 0;
    cs->old_globals = NULL;
    cs->prev = NULL;
    cs->ip = p->opcodes;
    // locals count down from the top slot: local i is fastn[-i]
    px_obj_t *fastn = &cs->state[n_state - 1];
    // The parameter slots are left out because the code below writes each of them. With n_state 8
    // and n_pos 3, slots 0 to 4 are cleared and the parameters go to slots 7, 6 and 5.
    px_bc_clear_slots(&cs->state[0], n_state - n_pos);
    if (self != PX_OBJ_NULL) {
        *fastn-- = self;
        // With self stored and fastn moved down one slot, both counts drop by one so that args[i]
        // again belongs to fastn[-i].
        n_args -= 1;
        n_pos -= 1;
    }
    for (size_t i = 0; i < n_args; ++i) {
        fastn[-(px_int_t)i] = args[i];
    }
    // trailing parameters take their defaults
    for (size_t i = n_args; i < n_pos; ++i) {
        // The last term makes up for i no longer counting self. For f(self, a, b=5) called with
        // self and one argument, n_pos_args is 3 and n_def_pos_args 1; b has i = 1, and 1 - (3 -
        // 1) + 1 = 0 picks extra_args[0].
        fastn[-(px_int_t)i] = fun->extra_args[i - (p->n_pos_args - p->n_def_pos_args) + (self != PX_OBJ_NULL)];
    }
}

// The caller must have set fun_bc and n_state in the frame already: the prelude is found through
// the first, and the general binding sizes the locals by the second.
void px_setup_code_state(px_code_state_t *code_state, size_t n_args, size_t n_kw, const px_obj_t *args) {
    px_bytecode_prelude_t p;
    px_bc_decode_prelude(code_state->fun_bc->bytecode, &p);
    px_setup_code_state_prelude(code_state, &p, n_args, n_kw, args);
}

// Binds in a fixed order: surplus positional arguments go into a tuple, then come the positional
// values, keywords, defaults, the checks for missing parameters, and cells at the end. A null slot
// means "not bound yet" throughout, so later steps can tell what earlier ones filled.
void px_setup_code_state_prelude(px_code_state_t *code_state, const px_bytecode_prelude_t *pp,
    size_t n_args, size_t n_kw, const px_obj_t *args) {
    px_obj_fun_bc_t *self = code_state->fun_bc;
    if (px_bc_binds_plainly(pp, n_args, n_kw)) {
        px_bc_bind_plainly(code_state, self, pp, PX_OBJ_NULL, n_args, args);
        return;
    }
    const px_bytecode_prelude_t &p = *pp;
    const byte *code_info = p.code_info;

    size_t n_state = code_state->n_state;
    code_state->sp = &code_state->state[0] - 1;
    code_state->exc_sp_idx = 0;
    code_state->old_globals = NULL;
    code_state->prev = NULL;
    // All slots must start null, because the duplicate, default and missing-argument tests below
    // read them to see whether a parameter is bound.
    for (size_t i = 0; i < n_state; ++i) {
        code_state->state[i] = PX_OBJ_NULL;
    }

    const size_t n_pos = p.n_pos_args;
    const size_t n_kwonly = p.n_kwonly_args;
    const size_t n_def = p.n_def_pos_args;
    const size_t flags = p.scope_flags;
    px_obj_t *fastn = &code_state->state[n_state - 1];  // local i is fastn[-i]
    // The *args tuple and then the **kwargs dict sit just after the named parameters. For f(a, *r,
    // k, **kw), a is fastn[0], k is fastn[-1], r is fastn[-2] and kw is fastn[-3]; without *r, kw
    // moves up to fastn[-2].
    px_obj_t *var_pos_kw_args = fastn - (n_pos + n_kwonly);
    // the keyword pairs follow all positional arguments, also the surplus ones
    const px_obj_t *kw_pairs = args + n_args;

    if (n_args > n_pos) {
        if (!(flags & PX_SCOPE_FLAG_VARARGS)) {
            raise_arg_count(n_pos, n_args);
        }
        *var_pos_kw_args-- = px_obj_new_tuple(n_args - n_pos, args + n_pos);
        // Clipped so that the copy loop below stays within the parameter slots; kw_pairs was
        // computed from the full count and stays right.
        n_args = n_pos;
    } else {
        if (flags & PX_SCOPE_FLAG_VARARGS) {
            *var_pos_kw_args-- = px_const_empty_tuple;
        }
        // Defaults can be filled at once only when no keyword can still supply the parameter.
        // Otherwise the step is put off until the keywords have been matched.
        if (n_kw == 0 && !(flags & PX_SCOPE_FLAG_DEFKWARGS)) {
            if (n_args >= n_pos - n_def) {
                for (size_t i = n_args; i < n_pos; ++i) {
                    // For f(a, b=1, c=2) called with one argument, n_pos is 3 and n_def 2, so i =
                    // 1 reads extra_args[0] and i = 2 reads extra_args[1].
                    fastn[-(px_int_t)i] = self->extra_args[i - (n_pos - n_def)];
                }
            } else {
                // The count reported is the smallest one accepted, that is, the parameters without
                // a default.
                raise_arg_count(n_pos - n_def, n_args);
            }
        }
    }

    for (size_t i = 0; i < n_args; ++i) {
        fastn[-(px_int_t)i] = args[i];
    }

    // Also entered without keywords when the function has keyword defaults, since those are
    // applied in this branch.
    if (n_kw != 0 || (flags & PX_SCOPE_FLAG_DEFKWARGS)) {
        px_obj_t dict = PX_OBJ_NULL;
        // The dict is created even for zero keywords, so the function body finds one in its slot.
        if (flags & PX_SCOPE_FLAG_VARKEYWORDS) {
            dict = px_obj_new_dict(n_kw);
            *var_pos_kw_args = dict;
        }
        // parameter names, as qstr words, for identity comparison
        const byte *arg_names = code_info;
        // Decoded only to step over it: the parameter names follow, positional ones first and then
        // keyword-only, in slot order.
        px_decode_uint(&arg_names);  // simple name
        const size_t n_named = n_pos + n_kwonly;
        for (size_t i = 0; i < n_kw; ++i) {
            px_obj_t wanted = kw_pairs[2 * i];
            px_obj_t value = kw_pairs[2 * i + 1];
            const byte *an = arg_names;
            bool matched = false;
            for (size_t j = 0; j < n_named; ++j) {
                px_obj_t name = PX_OBJ_NEW_QSTR(fun_qstr(self, px_decode_uint(&an)));
                if (name == wanted) {
                    // The slot was filled by a positional argument or by an earlier pair, as in
                    // f(1, a=2) for a function f(a).
                    if (fastn[-(px_int_t)j] != PX_OBJ_NULL) {
                        px_raise_TypeError_varg(PX_ERROR_TEXT("function got multiple values for argument '%q'"),
                            PX_OBJ_QSTR_VALUE(wanted));
                    }
                    fastn[-(px_int_t)j] = value;
                    matched = true;
                    break;
                }
            }
            if (!matched) {
                // Without a **kwargs dict an unmatched keyword has nowhere to go; the test below
                // only chooses the message, as %q needs a qstr.
                if (dict == PX_OBJ_NULL) {
                    if (px_obj_is_qstr(wanted)) {
                        px_raise_TypeError_varg(PX_ERROR_TEXT("unexpected keyword argument '%q'"),
                            PX_OBJ_QSTR_VALUE(wanted));
                    }
                    px_raise_TypeError(PX_ERROR_TEXT("keywords must be strings"));
                }
                px_map_elem_t *elem = px_map_lookup(px_obj_dict_get_map(dict), wanted, PX_MAP_LOOKUP_ADD_IF_NOT_FOUND);
                // A newly added entry has a null value, so a set one means the same keyword
                // already came in an earlier pair.
                if (elem->value != PX_OBJ_NULL) {
                    px_raise_TypeError_varg(PX_ERROR_TEXT("function got multiple values for argument '%q'"),
                        px_obj_str_get_qstr(wanted));
                }
                elem->value = value;
            }
        }

        // positional defaults fill what is still unset
        for (size_t i = n_pos - n_def; i < n_pos; ++i) {
            // Only unset slots take a default, which keeps values given by position or keyword.
            if (fastn[-(px_int_t)i] == PX_OBJ_NULL) {
                fastn[-(px_int_t)i] = self->extra_args[i - (n_pos - n_def)];
            }
        }
        // the highest missing position is reported
        for (size_t i = n_pos; i-- > 0;) {
            if (fastn[-(px_int_t)i] == PX_OBJ_NULL) {
                px_raise_TypeError_varg(PX_ERROR_TEXT("function missing required positional argument #%d"), (int)i);
            }
        }
        if (n_kwonly > 0) {
            const byte *an = arg_names;
            for (size_t j = 0; j < n_pos; ++j) {
                // Encoded names vary in length, so the keyword-only names can be reached only by
                // decoding the positional ones before them.
                px_decode_uint(&an);
            }
            for (size_t j = n_pos; j < n_named; ++j) {
                qstr name = fun_qstr(self, px_decode_uint(&an));
                if (fastn[-(px_int_t)j] != PX_OBJ_NULL) {
                    continue;
                }
                px_map_elem_t *elem = NULL;
                if (flags & PX_SCOPE_FLAG_DEFKWARGS) {
                    // The dict of keyword defaults is stored right after the positional defaults,
                    // at extra_args[2] for a function with two of those. It is null when the
                    // function was made without one, hence the test below.
                    px_obj_t kw_defs = self->extra_args[n_def];
                    if (kw_defs != PX_OBJ_NULL && kw_defs != px_const_none) {
                        elem = px_map_lookup(px_obj_dict_get_map(kw_defs), PX_OBJ_NEW_QSTR(name), PX_MAP_LOOKUP);
                    }
                }
                if (elem == NULL) {
                    px_raise_TypeError_varg(PX_ERROR_TEXT("function missing required keyword argument '%q'"), name);
                }
                fastn[-(px_int_t)j] = elem->value;
            }
        }
    } else {
        // With neither keywords nor keyword defaults in this branch, nothing could fill a
        // keyword-only parameter, so having one is already an error.
        if (n_kwonly > 0) {
            px_raise_TypeError(PX_ERROR_TEXT("function missing keyword-only argument"));
        }
        if (flags & PX_SCOPE_FLAG_VARKEYWORDS) {
            *var_pos_kw_args = px_obj_new_dict(0);
        }
    }

    // captured locals become cells holding their current value
    const byte *cells = p.cells;
    // Must come last: the steps above read and write plain values in these slots. If parameter 0
    // is captured and was passed 7, its slot ends up with a cell holding 7; a captured local that
    // is no parameter gets a cell holding null.
    for (size_t i = 0; i < p.n_cell; ++i) {
        size_t local_num = cells[i];
        fastn[-(px_int_t)local_num] = px_obj_new_cell(fastn[-(px_int_t)local_num]);
    }

    code_state->ip = p.opcodes;
}

// Runs a bound frame of `self` and frees it: the result, or the exception
// raised in the caller's context.
static px_obj_t fun_bc_run_frame(px_obj_fun_bc_t *self, px_code_state_t *code_state) {
    // The caller's globals are kept in the frame itself, so they must be restored before the frame
    // is freed.
    code_state->old_globals = px_globals_get();
    px_globals_set(px_obj_fun_bc_get_globals(self));
    px_code_state_t *caller_state = PX_STATE_THREAD(current_code_state);
    PX_STATE_THREAD(current_code_state) = code_state;
    px_vm_return_kind_t vm_return_kind = px_execute_bytecode(code_state, PX_OBJ_NULL);
    // The interpreter loop reports an exception through its return kind, so these two restores run
    // for both outcomes.
    PX_STATE_THREAD(current_code_state) = caller_state;
    px_globals_set(code_state->old_globals);

    px_obj_t result;
    if (PX_LIKELY(vm_return_kind == PX_VM_RETURN_NORMAL)) {
        // sp points into the frame, so the result has to be read out before the frame is given
        // back.
        result = *code_state->sp;
        px_pystack_free(code_state);
        return result;
    }
    // On an exception the object is in state[0]. It too is read before the free, and the jump
    // comes last because nothing after it would run.
    result = code_state->state[0];
    px_pystack_free(code_state);
    nlr_jump(result);
}

// The signature and size header of a function with positional parameters
// only (no defaults, *args, **kwargs, keyword-only parameters or cells),
// when each takes one or two bytes, decoded without loops: the address of
// the first opcode, or null for any other prelude.
static inline const byte *decode_plain_shape(const byte *bc, size_t *n_state, size_t *n_exc_stack, size_t *n_pos) {
    size_t z = bc[0];
    // Bits 3 to 6 hold the low part of the slot count less one, bit 2 the exception stack depth
    // and bits 0 and 1 the parameter count. A byte of 0x1A gives S = 3, E = 0, A = 2: four slots
    // and two parameters.
    size_t S = (z >> 3) & 0xF, E = (z >> 2) & 1, A = z & 3;
    const byte *ip = bc + 1;
    if (z & 0x80) {
        z = *ip++;
        // a third byte, scope flags, a keyword-only parameter, a default
        if (z & 0xC9) {
            return NULL;
        }
        // The second byte adds the higher bits. After a first byte of 0x9A, a second of 0x14
        // raises S from 3 to 19 and A from 2 to 6, so the frame has 20 slots.
        S |= ((z >> 4) & 3) << 4;
        A |= ((z >> 2) & 1) << 2;
        E |= ((z >> 1) & 1) << 1;
    }
    z = *ip++;
    // The size header interleaves too: the low bit belongs to the cell count and the six bits
    // above it to the length of the info block.
    size_t I = (z >> 1) & 0x3F;
    if (z & 0x80) {
        // The cell bit of the first byte must be tested before z is overwritten, as the last test
        // sees only the final byte.
        if (z & 1) {
            return NULL;
        }
        z = *ip++;
        // Bytes 0x86 and 0x02 give 3 | (1 << 6) = 67 bytes of info.
        I |= ((z >> 1) & 0x3F) << 6;
        if (z & 0x80) {
            return NULL;
        }
    }
    if (z & 1) {
        return NULL;  // a cell
    }
    *n_state = S + 1;
    *n_exc_stack = E;
    *n_pos = A;
    // With no cells, the opcodes start directly after the info block.
    return ip + I;
}

static inline px_code_state_t *fun_bc_new_frame(px_obj_fun_bc_t *self, const px_bytecode_prelude_t *p) {
    px_code_state_t *code_state = (px_code_state_t *)px_pystack_alloc(px_bc_frame_size(p));
    code_state->fun_bc = self;
    // Both fields are inputs of the binding code, so they are set before the frame is handed to
    // it.
    code_state->n_state = (uint16_t)p->n_state;
    return code_state;
}

// A bound frame for a call of `fun` with `self_arg` (when not null) before
// the arguments.  A binding error leaves the frame to the enclosing
// handler's reset of the Python stack.
px_code_state_t *px_obj_fun_bc_new_frame(px_obj_t fun_in, px_obj_t self_arg, size_t n_args, size_t n_kw, const px_obj_t *args) {
    px_obj_fun_bc_t *self = (px_obj_fun_bc_t *)PX_OBJ_TO_PTR(fun_in);
    size_t n_state, n_exc_stack, n_pos;
    // Tried first because it avoids the full prelude decoding; a null result only means the
    // general route must be taken.
    const byte *opcodes = decode_plain_shape(self->bytecode, &n_state, &n_exc_stack, &n_pos);
    size_t n_self = self_arg != PX_OBJ_NULL;
    // A plain shape has no defaults and no *args, so the count must match exactly, self included.
    // Mismatches go on to the general binding, which raises the error.
    if (PX_LIKELY(opcodes != NULL && n_kw == 0 && n_args + n_self == n_pos)) {
        // One block holds the fixed header, the locals and value stack, and the exception stack
        // behind them, sized from the decoded counts.
        px_code_state_t *cs = (px_code_state_t *)px_pystack_alloc_inline(
            sizeof(px_code_state_t) + n_state * sizeof(px_obj_t) + n_exc_stack * sizeof(px_exc_stack_t));
        cs->fun_bc = self;
        cs->ip = opcodes;
        cs->sp = &cs->state[0] - 1;
        cs->n_state = (uint16_t)n_state;
        cs->exc_sp_idx = 0;
        cs->old_globals = NULL;
        cs->prev = NULL;
        px_obj_t *fastn = &cs->state[n_state - 1];
        // Only the slots below the parameters are cleared, as the exact count guarantees that self
        // and the arguments fill the rest.
        px_bc_clear_slots(&cs->state[0], n_state - n_pos);
        if (n_self) {
            *fastn-- = self_arg;
        }
        // a handful of words: a plain loop, not a vectorised one
        for (const px_obj_t *end = args + n_args; args != end;) {
            *fastn-- = *args++;
            // Emits no instruction, but the compiler must assume memory changed at each pass, so
            // it cannot merge the stores into wide ones or a memcpy call.
            __asm__ volatile("" ::: "memory");
        }
        return cs;
    }
    px_bytecode_prelude_t p;
    px_bc_decode_prelude(self->bytecode, &p);
    px_code_state_t *code_state = fun_bc_new_frame(self, &p);
    // Catches calls the short decoder refused, such as those relying on positional defaults,
    // without building a joined argument array.
    if (px_bc_binds_plainly(&p, n_args + n_self, n_kw)) {
        px_bc_bind_plainly(code_state, self, &p, self_arg, n_args + n_self, args);
    } else if (n_self) {
        // the general binding reads self and the arguments from one
        // array, needed only while binding: a block above the frame
        size_t n_total = px_checked_add(px_checked_add(1, n_args), px_checked_mul(2, n_kw));
        px_obj_t *args2 = (px_obj_t *)px_pystack_alloc(px_checked_mul(n_total, sizeof(px_obj_t)));
        args2[0] = self_arg;
        // args is not touched when self is the only word. For self with f(1, k=2) the total is 1 +
        // 1 + 2 = 4 words, three of them copied.
        if (n_total > 1) {
            memcpy(args2 + 1, args, (n_total - 1) * sizeof(px_obj_t));
        }
        px_setup_code_state_prelude(code_state, &p, n_args + 1, n_kw, args2);
        // Blocks are given back in reverse order, so this one goes now while the frame below it
        // stays for the run.
        px_pystack_free(args2);
    } else {
        px_setup_code_state_prelude(code_state, &p, n_args, n_kw, args);
    }
    return code_state;
}

static px_obj_t fun_bc_call(px_obj_t self_in, size_t n_args, size_t n_kw, const px_obj_t *args) {
    // Checked before a frame is taken, since each nested call uses C stack as well as a frame.
    PX_STACK_CHECK();
    px_obj_fun_bc_t *self = (px_obj_fun_bc_t *)PX_OBJ_TO_PTR(self_in);
    return fun_bc_run_frame(self, px_obj_fun_bc_new_frame(self_in, PX_OBJ_NULL, n_args, n_kw, args));
}

// Calls with self kept apart from the arguments, so a method call need not first build an array
// that joins them; the plain shapes write self straight into its slot.
px_obj_t px_obj_fun_bc_call_self(px_obj_t fun_in, px_obj_t self_arg, size_t n_args, size_t n_kw, const px_obj_t *args) {
    PX_STACK_CHECK();
    px_obj_fun_bc_t *self = (px_obj_fun_bc_t *)PX_OBJ_TO_PTR(fun_in);
    return fun_bc_run_frame(self, px_obj_fun_bc_new_frame(fun_in, self_arg, n_args, n_kw, args));
}


PX_DEFINE_CONST_OBJ_TYPE(px_type_fun_bc, PX_QSTR_function, PX_TYPE_FLAG_BINDS_SELF,
    print, fun_bc_print, call, fun_bc_call, attr, px_obj_fun_bc_attr);

px_obj_t px_obj_new_fun_bc(const px_obj_t *def_args, const byte *bytecode,
    const px_module_context_t *context, struct _px_raw_code_t *const *child_table) {
    // The defaults slots follow the prelude, not the values given: argument
    // binding reads exactly n_def_pos_args positional defaults and, with the
    // keyword-defaults flag, one dict.  Code from a precompiled file may hand
    // over anything, so the values are checked against that shape.
    px_bytecode_prelude_t p;
    // Decoding moves this copy forward, while bytecode must keep pointing at the start of the
    // prelude for the function record.
    const byte *ip = bytecode;
    px_bc_decode_signature(&ip, &p);
    size_t n_def_args = p.n_def_pos_args;
    bool has_kw_defs = (p.scope_flags & PX_SCOPE_FLAG_DEFKWARGS) != 0;
    size_t n_extra_args = n_def_args + (has_kw_defs ? 1 : 0);
    px_obj_tuple_t *def_pos_args = NULL;
    px_obj_t def_kw_args = PX_OBJ_NULL;
    // def_args is a pair, the positional defaults tuple and then the keyword defaults dict. A null
    // pointer, a null entry and None all mean that none were given.
    if (def_args != NULL && def_args[0] != PX_OBJ_NULL && def_args[0] != px_const_none) {
        if (!px_obj_is_type(def_args[0], &px_type_tuple)) {
            px_raise_TypeError(PX_ERROR_TEXT("bad default arguments"));
        }
        def_pos_args = (px_obj_tuple_t *)PX_OBJ_TO_PTR(def_args[0]);
    }
    // Missing defaults are refused as well as surplus ones: a signature with two defaults and no
    // tuple compares 0 with 2 and raises, so binding never reads an unfilled slot.
    if ((def_pos_args != NULL ? def_pos_args->len : 0) != n_def_args) {
        px_raise_TypeError(PX_ERROR_TEXT("bad default arguments"));
    }
    if (def_args != NULL && def_args[1] != PX_OBJ_NULL && def_args[1] != px_const_none) {
        // A dict is refused when the signature lacks the flag, because no slot is reserved for it.
        if (!has_kw_defs || !px_obj_is_dict_or_ordereddict(def_args[1])) {
            px_raise_TypeError(PX_ERROR_TEXT("bad default arguments"));
        }
        def_kw_args = def_args[1];
    }
    // Allocated only once all checks have passed, with one slot per positional default and one
    // more for the dict if the flag is set.
    px_obj_fun_bc_t *o = px_obj_malloc_var(px_obj_fun_bc_t, extra_args, px_obj_t, n_extra_args, &px_type_fun_bc);
    o->context = context;
    o->child_table = child_table;
    o->bytecode = bytecode;
    if (def_pos_args != NULL) {
        memcpy(o->extra_args, def_pos_args->items, n_def_args * sizeof(px_obj_t));
    }
    if (has_kw_defs) {
        // Written even when null, so that binding can tell "no dict" apart from a real one.
        o->extra_args[n_def_args] = def_kw_args;
    }
    return PX_OBJ_FROM_PTR(o);
}

px_obj_t px_make_function_from_proto_fun(const px_raw_code_t *rc, const px_module_context_t *context, const px_obj_t *def_args) {
    if (rc->kind != PX_CODE_BYTECODE) {
        px_raise_msg(&px_type_RuntimeError, PX_ERROR_TEXT("code not compiled"));
    }
    px_obj_t fun = px_obj_new_fun_bc(def_args, rc->fun_data, context, rc->children);
    // Only the type changes, which selects how a call behaves; the record stays the same. Async is
    // tested first, so code marked both async and generator becomes a coroutine function.
    if (rc->is_async) {
        ((px_obj_base_t *)PX_OBJ_TO_PTR(fun))->type = &px_type_coro_wrap;
    } else if (rc->is_generator) {
        ((px_obj_base_t *)PX_OBJ_TO_PTR(fun))->type = &px_type_gen_wrap;
    }
    return fun;
}

px_obj_t px_make_closure_from_proto_fun(const px_raw_code_t *rc, const px_module_context_t *context,
    size_t n_closed_over, const px_obj_t *args) {
    px_obj_t ffun;
    // Bit 8 says that the two default words come before the cells; the low byte is the cell count.
    // A value of 0x102 means args = {defaults tuple, defaults dict, cell, cell}, and args then
    // moves on to the first cell.
    if (n_closed_over & 0x100) {
        ffun = px_make_function_from_proto_fun(rc, context, args);
        args += 2;
    } else {
        ffun = px_make_function_from_proto_fun(rc, context, NULL);
    }
    // the closure's code reads these as cells without looking
    for (size_t i = 0; i < (n_closed_over & 0xFF); ++i) {
        if (!px_obj_is_type(args[i], &px_type_cell)) {
            px_raise_TypeError(PX_ERROR_TEXT("closure needs cells"));
        }
    }
    return px_obj_new_closure(ffun, n_closed_over & 0xFF, args);
}
