// Function objects: bytecode functions, closures, cells, bound methods,
// checked built-in methods, staticmethod/classmethod wrappers.
#pragma once

#include "py/obj.h"

struct _px_raw_code_t;
struct _px_module_context_t;

typedef struct _px_obj_fun_bc_t {
    px_obj_base_t base;
    const struct _px_module_context_t *context;
    struct _px_raw_code_t *const *child_table;
    const byte *bytecode;
    // positional defaults in order, then the keyword-defaults dict when the
    // function has keyword-only defaults
    px_obj_t extra_args[];
} px_obj_fun_bc_t;

typedef struct _px_obj_closure_t {
    px_obj_base_t base;
    px_obj_t fun;
    size_t n_closed;
    px_obj_t closed[];
} px_obj_closure_t;

typedef struct _px_obj_cell_t {
    px_obj_base_t base;
    px_obj_t obj;  // null: empty
} px_obj_cell_t;

typedef struct _px_obj_bound_meth_t {
    px_obj_base_t base;
    px_obj_t meth;
    px_obj_t self;
} px_obj_bound_meth_t;

typedef struct _px_obj_checked_fun_t {
    px_obj_base_t base;
    const px_obj_type_t *type;
    px_obj_t fun;
} px_obj_checked_fun_t;

static inline px_obj_t px_obj_cell_get(px_obj_t self_in) {
    return ((px_obj_cell_t *)PX_OBJ_TO_PTR(self_in))->obj;
}
static inline void px_obj_cell_set(px_obj_t self_in, px_obj_t obj) {
    ((px_obj_cell_t *)PX_OBJ_TO_PTR(self_in))->obj = obj;
}

// def_args: null, or two slots (positional-defaults tuple or null,
// keyword-defaults dict or null).
px_obj_t px_obj_new_fun_bc(const px_obj_t *def_args, const byte *bytecode,
    const struct _px_module_context_t *context, struct _px_raw_code_t *const *child_table);
px_obj_t px_make_function_from_proto_fun(const struct _px_raw_code_t *rc,
    const struct _px_module_context_t *context, const px_obj_t *def_args);
// n_closed_over: bits 0-7 the cell count; bit 8: args starts with the two default slots.
px_obj_t px_make_closure_from_proto_fun(const struct _px_raw_code_t *rc,
    const struct _px_module_context_t *context, size_t n_closed_over, const px_obj_t *args);
px_obj_t px_obj_new_checked_fun(const px_obj_type_t *type, px_obj_t fun);

// Calls bytecode function `fun` with `self_arg` before the n_args positional
// arguments (and n_kw keyword pairs) of args, without copying them when the
// binding is plain.
px_obj_t px_obj_fun_bc_call_self(px_obj_t fun, px_obj_t self_arg, size_t n_args, size_t n_kw, const px_obj_t *args);
// Globals dict of a bytecode function's module.
px_obj_dict_t *px_obj_fun_bc_get_globals(const px_obj_fun_bc_t *fun);
// Shared attribute loads of all function kinds (__name__, __globals__).
void px_obj_fun_bc_attr(px_obj_t self_in, qstr attr, px_obj_t *dest);
