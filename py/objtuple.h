// Tuples, and the pieces of the tuple type that attribute tuples and named
// tuples reuse (they are tuples in layout and behaviour).
#pragma once

#include "py/obj.h"

px_obj_t px_obj_tuple_unary_op(px_unary_op_t op, px_obj_t self_in);
px_obj_t px_obj_tuple_binary_op(px_binary_op_t op, px_obj_t lhs, px_obj_t rhs);
px_obj_t px_obj_tuple_subscr(px_obj_t base, px_obj_t index, px_obj_t value);
// The tuple getiter; any type whose iter slot is this one is a tuple in
// layout (px_obj_tuple_get accepts it).
px_obj_t px_obj_tuple_getiter(px_obj_t o_in, px_obj_iter_buf_t *iter_buf);

// The iterator px_obj_tuple_getiter builds in the buffer (a polymorphic
// iterator whose iternext is px_obj_tuple_it_iternext); the interpreter
// loop steps it itself.
typedef struct _px_obj_tuple_it_t {
    px_obj_base_t base;
    px_iternext_fun_t iternext;
    px_obj_tuple_t *tuple;
    size_t cur;
} px_obj_tuple_it_t;
px_obj_t px_obj_tuple_it_iternext(px_obj_t self_in);
void px_obj_tuple_print(const px_print_t *print, px_obj_t o_in, px_print_kind_t kind);
// The native tuple of a tuple, a tuple-like type or a subclass instance;
// PX_OBJ_NULL if o is none of these.
px_obj_t px_obj_tuple_native(px_obj_t o);

// Loads a tuple method (count, index) for a tuple-like object whose type
// has no locals of its own (named and attribute tuples).
void px_obj_tuple_load_method(px_obj_t self_in, qstr attr, px_obj_t *dest);

// Attribute tuples: the tuple's items are followed by one word, a pointer to
// the len field names.  Printed as (name=value, ...).
typedef struct _px_obj_attrtuple_t {
    px_obj_base_t base;
    size_t len;
    px_obj_t items[];  // then: const qstr_short_t *fields
} px_obj_attrtuple_t;
px_obj_t px_obj_new_attrtuple(const qstr_short_t *fields, size_t n, const px_obj_t *items);
// Prints "(name=repr, ...)" for the n fields and items.
void px_obj_attrtuple_print_helper(const px_print_t *print, const qstr_short_t *fields, size_t n, const px_obj_t *items);
