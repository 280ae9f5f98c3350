// The slice object and the resolution of slice bounds against a length.
#include "py/runtime.h"

px_obj_t px_obj_new_slice(px_obj_t start, px_obj_t stop, px_obj_t step) {
    px_obj_slice_t *o = px_obj_malloc(px_obj_slice_t, &px_type_slice);
    o->start = start;
    o->stop = stop;
    o->step = step;
    return PX_OBJ_FROM_PTR(o);
}

// A bound as a machine int.  A big int beyond the word range is clamped to
// the word's extreme, which every length clamps further: a[:10**20] is a[:].
static long long slice_bound(px_obj_t o) {
    if (px_obj_is_small_int(o)) {
        return PX_OBJ_SMALL_INT_VALUE(o);
    }
    if (px_obj_is_int(o) && !px_obj_int_is_small_or_fits(o)) {
        return px_obj_int_sign(o) < 0 ? (long long)INT32_MIN : (long long)INT32_MAX;
    }
    return px_obj_get_int(o);
}

// Works in long long, so that adding the length to a bound near INT32_MIN cannot overflow. A
// negative bound counts from the end: with length 5, slice(-3, None) gives start -3 + 5 = 2, stop
// 5 and step 1. The result may have crossed bounds, which the caller has to read as an empty
// range.
void px_obj_slice_indices(px_obj_t self_in, px_int_t length, px_bound_slice_t *result) {
    const px_obj_slice_t *self = (const px_obj_slice_t *)PX_OBJ_TO_PTR(self_in);
    long long step = 1;
    if (self->step != px_const_none) {
        step = slice_bound(self->step);
        // A zero step would not get from start to stop, so it is refused before the sign below
        // chooses the direction.
        if (step == 0) {
            px_raise_ValueError_varg(PX_ERROR_TEXT("%q step cannot be zero"), PX_QSTR_slice);
        }
    }
    long long len = length;
    long long start, stop;
    if (step > 0) {
        start = 0;
        stop = len;
        if (self->start != px_const_none) {
            start = slice_bound(self->start);
            if (start < 0) {
                start += len;
            }
            start = start < 0 ? 0 : start > len ? len : start;
        }
        if (self->stop != px_const_none) {
            stop = slice_bound(self->stop);
            if (stop < 0) {
                stop += len;
            }
            stop = stop < 0 ? 0 : stop > len ? len : stop;
        }
    } else {
        // Going backwards, start is the last index and stop is -1, the place before index 0. With
        // length 5, slice(None, None, -1) gives 4, -1, -1. Length 0 gives -1 for both bounds, an
        // empty range.
        start = len - 1;
        stop = -1;
        if (self->start != px_const_none) {
            start = slice_bound(self->start);
            if (start < 0) {
                start += len;
            }
            // A start before the beginning becomes -1, not 0, so that a backward walk visits
            // nothing. With length 5, start -9 becomes -4 and then -1, and start 9 becomes 4.
            start = start < 0 ? -1 : start >= len ? len - 1 : start;
        }
        if (self->stop != px_const_none) {
            stop = slice_bound(self->stop);
            if (stop < 0) {
                stop += len;
            }
            stop = stop < 0 ? -1 : stop >= len ? len - 1 : stop;
        }
    }
    result->start = (px_int_t)start;
    result->stop = (px_int_t)stop;
    result->step = (px_int_t)step;
}

static px_obj_t slice_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args) {
    if (type != &px_type_slice) {
        px_raise_NotImplementedError(PX_ERROR_TEXT("Cannot subclass slice"));
    }
    px_arg_check_num(n_args, n_kw, 1, 3, false);
    // A single argument is the stop, as in slice(5). The three values are stored as given; their
    // type is looked at only when the bounds are resolved.
    if (n_args == 1) {
        return px_obj_new_slice(px_const_none, args[0], px_const_none);
    }
    return px_obj_new_slice(args[0], args[1], n_args == 3 ? args[2] : px_const_none);
}

static void slice_print(const px_print_t *print, px_obj_t o_in, px_print_kind_t kind) {
    (void)kind;
    const px_obj_slice_t *o = (const px_obj_slice_t *)PX_OBJ_TO_PTR(o_in);
    px_print_str(print, "slice(");
    px_obj_print_helper(print, o->start, PRINT_REPR);
    px_print_str(print, ", ");
    px_obj_print_helper(print, o->stop, PRINT_REPR);
    px_print_str(print, ", ");
    px_obj_print_helper(print, o->step, PRINT_REPR);
    px_print_str(print, ")");
}

// Slices are not hashable and support no unary operation.
static px_obj_t slice_unary_op(px_unary_op_t op, px_obj_t o_in) {
    (void)op;
    (void)o_in;
    return PX_OBJ_NULL;
}

static px_obj_t slice_indices(px_obj_t self_in, px_obj_t length_in) {
    px_int_t length = px_obj_get_int(length_in);
    // The clamping counts on a length of at least 0; with a negative one the upper limit would lie
    // below the lower one.
    if (length < 0) {
        px_raise_ValueError(PX_ERROR_TEXT("length should not be negative"));
    }
    px_bound_slice_t b;
    px_obj_slice_indices(self_in, length, &b);
    px_obj_t t[3] = {px_obj_new_int(b.start), px_obj_new_int(b.stop), px_obj_new_int(b.step)};
    return px_obj_new_tuple(3, t);
}
static PX_DEFINE_CONST_FUN_OBJ_2(slice_indices_obj, slice_indices);

static void slice_attr(px_obj_t self_in, qstr attr, px_obj_t *dest) {
    // A filled dest[0] is a request to store or delete; leaving dest untouched leaves the request
    // unhandled.
    if (dest[0] != PX_OBJ_NULL) {
        return;  // read-only
    }
    const px_obj_slice_t *o = (const px_obj_slice_t *)PX_OBJ_TO_PTR(self_in);
    if (attr == PX_QSTR_start) {
        dest[0] = o->start;
    } else if (attr == PX_QSTR_stop) {
        dest[0] = o->stop;
    } else if (attr == PX_QSTR_step) {
        dest[0] = o->step;
    } else if (attr == PX_QSTR_indices) {
        // The function together with the receiver in dest[1] forms a bound method, while the
        // fields above are plain values in dest[0] alone. An unknown name leaves dest as it was.
        dest[0] = PX_OBJ_FROM_PTR(&slice_indices_obj);
        dest[1] = self_in;
    }
}

PX_DEFINE_CONST_OBJ_TYPE(px_type_slice, PX_QSTR_slice, PX_TYPE_FLAG_NONE,
    make_new, slice_make_new,
    print, slice_print,
    unary_op, slice_unary_op,
    attr, slice_attr);
