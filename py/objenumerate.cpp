// enumerate(iterable, start=0)

#include "py/runtime.h"

// Pairs the items of another iterator with a running count. Construction turns the iterable into
// an iterator and stores the start value; each step then pulls one item and returns a new (count,
// item) tuple. Starting at 5 over two items a and b gives (5, a), then (6, b).
typedef struct _px_obj_enumerate_t {
    px_obj_base_t base;
    px_obj_t iter;
    px_int_t cur;
} px_obj_enumerate_t;

static px_obj_t enumerate_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args) {
    enum { ARG_iterable, ARG_start };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_iterable, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_start, PX_ARG_INT, {.u_int = 0}},
    };
    px_arg_val_t vals[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all_kw_array(n_args, n_kw, args, PX_ARRAY_SIZE(allowed_args), allowed_args, vals);
    px_obj_enumerate_t *o = px_obj_malloc(px_obj_enumerate_t, type);
    o->iter = px_getiter(vals[ARG_iterable].u_obj, NULL);
    o->cur = vals[ARG_start].u_int;
    return PX_OBJ_FROM_PTR(o);
}

static px_obj_t enumerate_iternext(px_obj_t self_in) {
    px_obj_enumerate_t *self = (px_obj_enumerate_t *)PX_OBJ_TO_PTR(self_in);
    px_obj_t next = px_iternext(self->iter);
    // Passing the end on before the tuple is built leaves the count unchanged by an exhausted
    // iterator.
    if (next == PX_OBJ_NULL) {
        return PX_OBJ_NULL;
    }
    px_obj_t items[] = {px_obj_new_int(self->cur++), next};
    return px_obj_new_tuple(2, items);
}

PX_DEFINE_CONST_OBJ_TYPE(px_type_enumerate, PX_QSTR_enumerate, PX_TYPE_FLAG_ITER_IS_ITERNEXT,
    make_new, enumerate_make_new,
    iternext, enumerate_iternext);
