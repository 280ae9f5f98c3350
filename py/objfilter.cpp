// filter(function, iterable)

#include "py/runtime.h"

// Lazily yields the items of an iterable that pass a test: construction takes the iterator at
// once, and each step pulls items from it until one passes or the source runs out.
typedef struct _px_obj_filter_t {
    px_obj_base_t base;
    px_obj_t fun;
    px_obj_t iter;
} px_obj_filter_t;

static px_obj_t filter_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args) {
    px_arg_check_num(n_args, n_kw, 2, 2, false);
    px_obj_filter_t *o = px_obj_malloc(px_obj_filter_t, type);
    o->fun = args[0];
    o->iter = px_getiter(args[1], NULL);
    return PX_OBJ_FROM_PTR(o);
}

static px_obj_t filter_iternext(px_obj_t self_in) {
    px_obj_filter_t *self = (px_obj_filter_t *)PX_OBJ_TO_PTR(self_in);
    px_obj_t next;
    while ((next = px_iternext(self->iter)) != PX_OBJ_NULL) {
        // With None as the function the item is its own test; either way the item is returned, not
        // val.
        px_obj_t val = self->fun != px_const_none ? px_call_function_1(self->fun, next) : next;
        if (px_obj_is_true(val)) {
            return next;
        }
    }
    return PX_OBJ_NULL;
}

PX_DEFINE_CONST_OBJ_TYPE(px_type_filter, PX_QSTR_filter, PX_TYPE_FLAG_ITER_IS_ITERNEXT,
    make_new, filter_make_new,
    iternext, filter_iternext);
