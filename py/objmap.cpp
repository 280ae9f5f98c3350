// map(function, iterable, ...)

#include "py/runtime.h"

// Applies a function lazily to items drawn in step from one or more iterators, one call per
// iteration step. Construction checks the arguments and stores an iterator for each iterable
// behind the function; iteration later draws from them in argument order.
typedef struct _px_obj_map_t {
    px_obj_base_t base;
    size_t n_iters;
    px_obj_t fun;
    px_obj_t iters[];
} px_obj_map_t;

static px_obj_t map_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args) {
    px_arg_check_num(n_args, n_kw, 2, PX_OBJ_FUN_ARGS_MAX, false);
    px_obj_map_t *o = px_obj_malloc_var(px_obj_map_t, iters, px_obj_t, n_args - 1, type);
    o->n_iters = n_args - 1;
    o->fun = args[0];
    for (size_t i = 0; i < n_args - 1; i++) {
        o->iters[i] = px_getiter(args[i + 1], NULL);
    }
    return PX_OBJ_FROM_PTR(o);
}

static px_obj_t map_iternext(px_obj_t self_in) {
    px_obj_map_t *self = (px_obj_map_t *)PX_OBJ_TO_PTR(self_in);
    px_obj_t *nextses = m_new(px_obj_t, self->n_iters);
    for (size_t i = 0; i < self->n_iters; i++) {
        px_obj_t next = px_iternext(self->iters[i]);
        // The shortest iterable ends the map, and items already drawn in this step are dropped:
        // with lengths 3 and 2, the third step still consumes the first iterable's last item.
        if (next == PX_OBJ_NULL) {
            m_del(px_obj_t, nextses, self->n_iters);
            return PX_OBJ_NULL;
        }
        nextses[i] = next;
    }
    return px_call_function_n_kw(self->fun, self->n_iters, 0, nextses);
}

PX_DEFINE_CONST_OBJ_TYPE(px_type_map, PX_QSTR_map, PX_TYPE_FLAG_ITER_IS_ITERNEXT,
    make_new, map_make_new,
    iternext, map_iternext);
