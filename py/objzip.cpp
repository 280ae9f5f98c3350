// zip(*iterables)

#include "py/runtime.h"

// The iterators lie right behind the header in the same allocation, n_iters of them.
typedef struct _px_obj_zip_t {
    px_obj_base_t base;
    size_t n_iters;
    px_obj_t iters[];
} px_obj_zip_t;

static px_obj_t zip_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args) {
    px_arg_check_num(n_args, n_kw, 0, PX_OBJ_FUN_ARGS_MAX, false);
    px_obj_zip_t *o = px_obj_malloc_var(px_obj_zip_t, iters, px_obj_t, n_args, type);
    o->n_iters = n_args;
    for (size_t i = 0; i < n_args; i++) {
        o->iters[i] = px_getiter(args[i], NULL);
    }
    return PX_OBJ_FROM_PTR(o);
}

static px_obj_t zip_iternext(px_obj_t self_in) {
    px_obj_zip_t *self = (px_obj_zip_t *)PX_OBJ_TO_PTR(self_in);
    // With no iterators none could ever run out, so zip() ends at once instead of yielding empty
    // tuples for ever.
    if (self->n_iters == 0) {
        return PX_OBJ_NULL;
    }
    px_obj_tuple_t *tuple = (px_obj_tuple_t *)PX_OBJ_TO_PTR(px_obj_new_tuple(self->n_iters, NULL));
    for (size_t i = 0; i < self->n_iters; i++) {
        px_obj_t next = px_iternext(self->iters[i]);
        // The shortest iterator ends the zip. Items already taken in this round are dropped:
        // zip([1, 2], [3]) yields (1, 3), takes 2, then stops.
        if (next == PX_OBJ_NULL) {
            px_obj_tuple_del(PX_OBJ_FROM_PTR(tuple));
            return PX_OBJ_NULL;
        }
        tuple->items[i] = next;
    }
    return PX_OBJ_FROM_PTR(tuple);
}

PX_DEFINE_CONST_OBJ_TYPE(px_type_zip, PX_QSTR_zip, PX_TYPE_FLAG_ITER_IS_ITERNEXT,
    make_new, zip_make_new,
    iternext, zip_iternext);
