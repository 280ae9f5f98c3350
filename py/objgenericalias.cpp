// Subscripted classes: list[int], dict[str, list[int]], tuple[int, ...],
// type[T] or MyClass[T], as type hints written outside annotations make
// them.  The alias only remembers the class and the arguments: it prints
// as Python prints it, compares by both, and calling it makes an instance
// of the class.  Nothing checks the arguments.
#include "py/runtime.h"
#include "py/objgenericalias.h"
#include "py/objtuple.h"

typedef struct _px_obj_generic_alias_t {
    px_obj_base_t base;
    px_obj_t origin;  // the class subscripted
    px_obj_t args;    // always a tuple
} px_obj_generic_alias_t;

px_obj_t px_obj_new_generic_alias(px_obj_t origin, px_obj_t index) {
    px_obj_generic_alias_t *o = px_obj_malloc(px_obj_generic_alias_t, &px_type_generic_alias);
    o->origin = origin;
    o->args = px_obj_is_type(index, &px_type_tuple) ? index : px_obj_new_tuple(1, &index);
    return PX_OBJ_FROM_PTR(o);
}

px_obj_t px_obj_generic_alias_origin(px_obj_t alias) {
    return ((px_obj_generic_alias_t *)PX_OBJ_TO_PTR(alias))->origin;
}

// One argument as Python shows it in an alias: a built-in class by its
// name, another class with its module, ... as itself, anything else by
// its repr.
static void print_arg(const px_print_t *print, px_obj_t o) {
    if (o == PX_OBJ_FROM_PTR(&px_const_ellipsis_obj)) {
        px_print_str(print, "...");
        return;
    }
    if (!px_obj_is_type(o, &px_type_type)) {
        px_obj_print_helper(print, o, PRINT_REPR);
        return;
    }
    const px_obj_type_t *t = (const px_obj_type_t *)PX_OBJ_TO_PTR(o);
    if (t == &px_type_deque || t == &px_type_ordereddict) {
        px_print_str(print, "collections.");  // not built-ins: shown with their module
    }
    if ((t->flags & PX_TYPE_FLAG_INSTANCE_TYPE) && PX_OBJ_TYPE_HAS_SLOT(t, locals_dict)) {
        px_map_elem_t *elem = px_map_lookup(&PX_OBJ_TYPE_GET_SLOT(t, locals_dict)->map,
            PX_OBJ_NEW_QSTR(PX_QSTR___module__), PX_MAP_LOOKUP);
        if (elem != NULL && px_obj_is_str(elem->value)) {
            px_obj_print_helper(print, elem->value, PRINT_STR);
            px_print_str(print, ".");
        }
    }
    px_printf(print, "%q", (qstr)t->name);
}

static void generic_alias_print(const px_print_t *print, px_obj_t self_in, px_print_kind_t kind) {
    (void)kind;
    px_obj_generic_alias_t *self = (px_obj_generic_alias_t *)PX_OBJ_TO_PTR(self_in);
    print_arg(print, self->origin);
    px_print_str(print, "[");
    size_t n;
    px_obj_t *items;
    px_obj_tuple_get(self->args, &n, &items);
    if (n == 0) {
        px_print_str(print, "()");  // tuple[()]
    }
    for (size_t i = 0; i < n; i++) {
        if (i > 0) {
            px_print_str(print, ", ");
        }
        print_arg(print, items[i]);
    }
    px_print_str(print, "]");
}

static px_obj_t generic_alias_call(px_obj_t self_in, size_t n_args, size_t n_kw, const px_obj_t *args) {
    px_obj_generic_alias_t *self = (px_obj_generic_alias_t *)PX_OBJ_TO_PTR(self_in);
    return px_call_function_n_kw(self->origin, n_args, n_kw, args);
}

static px_obj_t generic_alias_binary_op(px_binary_op_t op, px_obj_t lhs_in, px_obj_t rhs_in) {
    if (op != PX_BINARY_OP_EQUAL || !px_obj_is_type(rhs_in, &px_type_generic_alias)) {
        return PX_OBJ_NULL;
    }
    px_obj_generic_alias_t *a = (px_obj_generic_alias_t *)PX_OBJ_TO_PTR(lhs_in);
    px_obj_generic_alias_t *b = (px_obj_generic_alias_t *)PX_OBJ_TO_PTR(rhs_in);
    return px_obj_new_bool(a->origin == b->origin && px_obj_equal(a->args, b->args));
}

static px_obj_t generic_alias_unary_op(px_unary_op_t op, px_obj_t self_in) {
    if (op != PX_UNARY_OP_HASH) {
        return PX_OBJ_NULL;
    }
    px_obj_generic_alias_t *self = (px_obj_generic_alias_t *)PX_OBJ_TO_PTR(self_in);
    px_int_t h = px_obj_get_int(px_unary_op(PX_UNARY_OP_HASH, self->args));
    return PX_OBJ_NEW_SMALL_INT((h ^ (px_int_t)((uintptr_t)self->origin >> 4)) & 0x3fffffff);
}

static void generic_alias_attr(px_obj_t self_in, qstr attr, px_obj_t *dest) {
    if (dest[0] != PX_OBJ_NULL) {
        return;  // read-only
    }
    px_obj_generic_alias_t *self = (px_obj_generic_alias_t *)PX_OBJ_TO_PTR(self_in);
    if (attr == PX_QSTR___origin__) {
        dest[0] = self->origin;
    } else if (attr == PX_QSTR___args__) {
        dest[0] = self->args;
    }
}

PX_DEFINE_CONST_OBJ_TYPE(px_type_generic_alias, PX_QSTR_GenericAlias, PX_TYPE_FLAG_NONE,
    print, generic_alias_print,
    call, generic_alias_call,
    unary_op, generic_alias_unary_op,
    binary_op, generic_alias_binary_op,
    attr, generic_alias_attr);
