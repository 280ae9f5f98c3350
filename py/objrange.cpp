// range objects and their iterator.
//
// Bounds are machine ints, but lengths and steps are worked out in 64 bits:
// range(-2*10**9, 2*10**9) has 4000000000 items, and stepping past the end
// of range(2147483640, 2147483647, 10) must not wrap around.
#include "py/runtime.h"
#include "py/objint.h"
#include "py/objrange.h"


// Represents an arithmetic run of integers by start, stop and step alone, so its memory use does
// not depend on its length. Construction rejects a zero step, which the divisions in the length
// and the remainder in the membership test rely on. Length, indexing, slicing and integer
// membership are computed from the three fields. Iteration copies them into a separate record in
// the caller's buffer, so several loops can walk one range independently.
static_assert(sizeof(px_obj_range_it_t) <= sizeof(px_obj_iter_buf_t), "range iterator fits an iterator buffer");

static px_obj_t range_it_iternext(px_obj_t o_in) {
    px_obj_range_it_t *o = (px_obj_range_it_t *)PX_OBJ_TO_PTR(o_in);
    // The sign of step picks the comparison, since a falling range ends once cur is no longer
    // above stop. An empty range fails this test on the first call.
    if (o->step > 0 ? o->cur < o->stop : o->cur > o->stop) {
        px_obj_t r = px_obj_new_int(o->cur);
        long long next = (long long)o->cur + o->step;
        // once past the end, park at stop (the next value may not fit a word)
        if (o->step > 0 ? next >= o->stop : next <= o->stop) {
            // In range(0, 5, 3), after 3 is taken the next value 6 lies past 5, so cur becomes 5
            // and the following call ends the loop.
            o->cur = o->stop;
        } else {
            o->cur = (px_int_t)next;
        }
        return r;
    }
    return PX_OBJ_NULL;
}

PX_DEFINE_CONST_OBJ_TYPE(px_type_range_it, PX_QSTR_iterator, PX_TYPE_FLAG_ITER_IS_ITERNEXT,
    iternext, range_it_iternext);

static px_obj_t range_getiter(px_obj_t o_in, px_obj_iter_buf_t *iter_buf) {
    const px_obj_range_t *r = (const px_obj_range_t *)PX_OBJ_TO_PTR(o_in);
    px_obj_range_it_t *o = (px_obj_range_it_t *)iter_buf;
    o->base.type = &px_type_range_it;
    o->cur = r->start;
    o->stop = r->stop;
    o->step = r->step;
    return PX_OBJ_FROM_PTR(o);
}

px_obj_t px_obj_new_range(px_int_t start, px_int_t stop, px_int_t step) {
    if (step == 0) {
        px_raise_ValueError_varg(PX_ERROR_TEXT("%q step cannot be zero"), PX_QSTR_range);
    }
    px_obj_range_t *o = px_obj_malloc(px_obj_range_t, &px_type_range);
    o->start = start;
    o->stop = stop;
    o->step = step;
    return PX_OBJ_FROM_PTR(o);
}

static px_obj_t range_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args) {
    px_arg_check_num(n_args, n_kw, 1, 3, false);
    px_int_t start = 0, stop, step = 1;
    if (n_args == 1) {
        stop = px_obj_get_int(args[0]);
    } else {
        start = px_obj_get_int(args[0]);
        stop = px_obj_get_int(args[1]);
        if (n_args == 3) {
            step = px_obj_get_int(args[2]);
        }
    }
    px_obj_range_t *o = (px_obj_range_t *)PX_OBJ_TO_PTR(px_obj_new_range(start, stop, step));
    // px_obj_new_range does the zero check and sets the built-in type; the requested type replaces
    // it here.
    o->base.type = type;
    return PX_OBJ_FROM_PTR(o);
}

// Number of items; at most 2^32 - 1, so it always fits an unsigned word.
static px_uint_t range_len(const px_obj_range_t *r) {
    long long start = r->start, stop = r->stop, step = r->step;
    // Rounds the division up, with the adjustment following the sign of step: range(0, 10, 3)
    // gives (10 + 2) / 3 = 4 and range(10, 0, -3) gives (-10 - 2) / -3 = 4. A range that runs the
    // wrong way, such as range(5, 0), gives -5 and is cut to 0 below.
    long long n = step > 0 ? (stop - start + step - 1) / step : (stop - start + step + 1) / step;
    return n < 0 ? 0 : (px_uint_t)n;
}

static void range_print(const px_print_t *print, px_obj_t o_in, px_print_kind_t kind) {
    (void)kind;
    const px_obj_range_t *r = (const px_obj_range_t *)PX_OBJ_TO_PTR(o_in);
    px_printf(print, "range(%d, %d", (int)r->start, (int)r->stop);
    if (r->step == 1) {
        px_print_str(print, ")");
    } else {
        px_printf(print, ", %d)", (int)r->step);
    }
}

static px_obj_t range_unary_op(px_unary_op_t op, px_obj_t o_in) {
    const px_obj_range_t *r = (const px_obj_range_t *)PX_OBJ_TO_PTR(o_in);
    px_uint_t len = range_len(r);
    switch (op) {
        // Truth needs no upper limit, so it also works for ranges whose length the next case
        // refuses to report.
        case PX_UNARY_OP_BOOL: return px_obj_new_bool(len > 0);
        case PX_UNARY_OP_LEN:
            // like len() of any object whose length exceeds sys.maxsize
            if (len > (px_uint_t)INT32_MAX) {
                px_raise_OverflowError_varg(PX_ERROR_TEXT("range too large"));
            }
            return px_obj_new_int_from_uint(len);
        default: return PX_OBJ_NULL;
    }
}

// start + step * i in 64 bits, which must land in the word range.
static px_int_t range_value(const px_obj_range_t *r, long long i, long long step) {
    long long v = (long long)r->start + step * i;
    if (v < INT32_MIN || v > INT32_MAX) {
        px_raise_OverflowError_varg(PX_ERROR_TEXT("small int overflow"));
    }
    return (px_int_t)v;
}

static px_obj_t range_subscr(px_obj_t self_in, px_obj_t index, px_obj_t value) {
    if (value != PX_OBJ_SENTINEL) {
        return PX_OBJ_NULL;  // load only
    }
    const px_obj_range_t *r = (const px_obj_range_t *)PX_OBJ_TO_PTR(self_in);
    px_uint_t len = range_len(r);
    if (px_obj_is_type(index, &px_type_slice)) {
        px_bound_slice_t s;
        px_obj_slice_indices(index, len > (px_uint_t)INT32_MAX ? INT32_MAX : (px_int_t)len, &s);
        // Slice positions become values of the range, and the two steps multiply: range(0, 20,
        // 2)[1:7:2] gets start 2, stop 14 and step 4, which yields 2, 6, 10.
        px_int_t start = range_value(r, s.start, r->step);
        px_int_t stop = range_value(r, s.stop, r->step);
        long long step = (long long)r->step * s.step;
        if (step < INT32_MIN || step > INT32_MAX) {
            px_raise_OverflowError_varg(PX_ERROR_TEXT("small int overflow"));
        }
        px_obj_range_t *o = (px_obj_range_t *)PX_OBJ_TO_PTR(px_obj_new_range(start, stop, (px_int_t)step));
        o->base.type = r->base.type;
        return PX_OBJ_FROM_PTR(o);
    }
    size_t i = px_get_index(r->base.type, len, index, false);
    return px_obj_new_int(range_value(r, (long long)i, r->step));
}

// x in range(...) for an int x answered from the bounds, not by walking the
// items; anything else is compared item by item, as any sequence is.
static px_obj_t range_binary_op(px_binary_op_t op, px_obj_t lhs_in, px_obj_t rhs_in) {
    if (op != PX_BINARY_OP_CONTAINS) {
        return PX_OBJ_NULL;
    }
    long long x;
    if (px_obj_is_small_int(rhs_in)) {
        x = PX_OBJ_SMALL_INT_VALUE(rhs_in);
    } else if (px_obj_is_bool(rhs_in)) {
        // True and False count as the integers 1 and 0.
        x = rhs_in == px_const_true;
    } else if (px_obj_is_type(rhs_in, &px_type_int)) {
        px_int_t v;
        if (!mpz_as_int_checked(&((const px_obj_int_t *)PX_OBJ_TO_PTR(rhs_in))->mpz, &v)) {
            return px_const_false;  // beyond a word: beyond any bound
        }
        x = v;
    } else {
        return PX_OBJ_NULL;
    }
    const px_obj_range_t *r = (const px_obj_range_t *)PX_OBJ_TO_PTR(lhs_in);
    long long start = r->start, stop = r->stop, step = r->step;
    bool inside = step > 0 ? (x >= start && x < stop) : (x <= start && x > stop);
    // Within the bounds, x must also lie a whole number of steps from start: in range(1, 10, 3), 7
    // passes because 6 % 3 is 0, and 8 fails because 7 % 3 is 1. The same test serves a negative
    // step, as an exact multiple leaves 0 whatever the signs.
    return px_obj_new_bool(inside && (x - start) % step == 0);
}

// Serves start, stop and step as freshly made ints; for another name dest is left as it was.
static void range_attr(px_obj_t self_in, qstr attr, px_obj_t *dest) {
    if (dest[0] != PX_OBJ_NULL) {
        return;  // read-only
    }
    const px_obj_range_t *r = (const px_obj_range_t *)PX_OBJ_TO_PTR(self_in);
    if (attr == PX_QSTR_start) {
        dest[0] = px_obj_new_int(r->start);
    } else if (attr == PX_QSTR_stop) {
        dest[0] = px_obj_new_int(r->stop);
    } else if (attr == PX_QSTR_step) {
        dest[0] = px_obj_new_int(r->step);
    }
}

PX_DEFINE_CONST_OBJ_TYPE(px_type_range, PX_QSTR_range, PX_TYPE_FLAG_NONE,
    make_new, range_make_new,
    print, range_print,
    unary_op, range_unary_op,
    binary_op, range_binary_op,
    attr, range_attr,
    subscr, range_subscr,
    iter, range_getiter);
