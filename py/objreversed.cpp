// reversed(seq)

#include "py/runtime.h"

// Walks a sequence from its last item to its first by index, without copying the items. The
// constructor lets the object's own __reversed__ answer first; otherwise it reads the length once,
// and the iterator counts that down, fetching each item when asked.
typedef struct _px_obj_reversed_t {
    px_obj_base_t base;
    px_obj_t seq;
    px_uint_t cur_index;  // items still to produce
} px_obj_reversed_t;

static px_obj_t reversed_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args) {
    px_arg_check_num(n_args, n_kw, 1, 1, false);
    // an object with __reversed__ answers for itself
    px_obj_t dest[2];
    px_load_method_maybe(args[0], PX_QSTR___reversed__, dest);
    if (dest[0] != PX_OBJ_NULL) {
        return px_call_method_n_kw(0, 0, dest);
    }
    px_obj_reversed_t *o = px_obj_malloc(px_obj_reversed_t, type);
    o->seq = args[0];
    o->cur_index = px_obj_get_int(px_obj_len(args[0]));
    return PX_OBJ_FROM_PTR(o);
}

static px_obj_t reversed_iternext(px_obj_t self_in) {
    px_obj_reversed_t *self = (px_obj_reversed_t *)PX_OBJ_TO_PTR(self_in);
    if (self->cur_index == 0) {
        return PX_OBJ_NULL;
    }
    // Decremented first because the count is one above the index: a length of 3 fetches items 2, 1
    // and 0.
    self->cur_index -= 1;
    return px_obj_subscr(self->seq, PX_OBJ_NEW_SMALL_INT(self->cur_index), PX_OBJ_SENTINEL);
}

PX_DEFINE_CONST_OBJ_TYPE(px_type_reversed, PX_QSTR_reversed, PX_TYPE_FLAG_ITER_IS_ITERNEXT,
    make_new, reversed_make_new,
    iternext, reversed_iternext);
