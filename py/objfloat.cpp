// The float type: IEEE-754 single precision held inside the object word,
// so float results never allocate.
#include "py/objcomplex.h"
#include "py/objfloat.h"
#include "py/parsenum.h"
#include "py/formatfloat.h"
#include "py/runtime.h"

#include <cmath>

// Hash of a float.  Equal numbers must hash equal, so an integral float
// hashes exactly like the int of the same value: an int's hash is the low 32
// bits of its magnitude, negated for a negative value, and then kept as a
// small int.  A non-integral float hashes like its truncation toward zero;
// NaN and the infinities hash as 0.
px_int_t px_float_hash(px_float_t val) {
    if (!std::isfinite(val)) {
        return 0;
    }
    px_float_t t = px_float_trunc(val);
    bool neg = t < 0;
    if (neg) {
        t = -t;
    }
    uint32_t low;
    if (t < 4294967296.0f) {
        low = (uint32_t)t;
    } else {
        // t = m * 2^k with a 24-bit m and k >= 9: only the bits of m that
        // land below bit 32 survive.
        int ex;
        px_float_t fm = std::frexp(t, &ex);
        uint32_t m = (uint32_t)std::ldexp(fm, 24);
        int k = ex - 24;
        low = k >= 32 ? 0u : (m << k);
    }
    if (neg) {
        low = 0u - low;
    }
    // Keep it as a small int would: drop the top bit, sign-extend bit 30.
    return (px_int_t)((int32_t)(low << 1) >> 1);
}

static px_obj_t float_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args) {
    (void)type;
    px_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return px_obj_new_float(0);
    }
    px_obj_t arg = args[0];
    if (px_obj_is_float(arg)) {
        return arg;
    }
    if (px_obj_is_str(arg)) {
        GET_STR_DATA_LEN(arg, s, l);
        return px_parse_num_decimal((const char *)s, l, false, false, nullptr);
    }
    px_buffer_info_t bufinfo;
    if (px_get_buffer(arg, &bufinfo, PX_BUFFER_READ)) {
        return px_parse_num_decimal((const char *)bufinfo.buf, bufinfo.len, false, false, nullptr);
    }
    return px_obj_new_float(px_obj_get_float(arg));
}

static void float_print(const px_print_t *print, px_obj_t o, px_print_kind_t kind) {
    (void)kind;
    px_print_float(print, px_obj_float_get(o), 'g', PX_PRINT_FLAG_ALWAYS_DECIMAL, '\0', -1, 99);
}

static px_obj_t float_unary_op(px_unary_op_t op, px_obj_t o) {
    px_float_t v = px_obj_float_get(o);
    switch (op) {
        case PX_UNARY_OP_POSITIVE:
            return o;
        case PX_UNARY_OP_NEGATIVE:
            return px_obj_new_float(-v);
        case PX_UNARY_OP_ABS:
            return std::signbit(v) ? px_obj_new_float(-v) : o;
        case PX_UNARY_OP_BOOL:
            return px_obj_new_bool(v != 0);
        case PX_UNARY_OP_HASH:
            return PX_OBJ_NEW_SMALL_INT(px_float_hash(v));
        default:
            return PX_OBJ_NULL;
    }
}

static px_obj_t float_binary_op(px_binary_op_t op, px_obj_t lhs, px_obj_t rhs) {
    return px_obj_float_binary_op(op, px_obj_float_get(lhs), rhs);
}

// Zero with the sign of s.
static inline px_float_t zero_signed_as(px_float_t s) {
    return std::signbit(s) ? -0.0f : 0.0f;
}

void px_obj_float_divmod(px_float_t *x, px_float_t *y) {
    px_float_t a = *x, b = *y;
    px_float_t mod = std::fmod(a, b);
    px_float_t div = (a - mod) / b;
    if (mod == 0) {
        mod = zero_signed_as(b);
    } else if ((mod < 0) != (b < 0)) {
        mod += b;
        div -= 1;
    }
    px_float_t q;
    if (div != 0) {
        q = px_float_floor(div);
        if (div - q > 0.5f) {
            q += 1;  // a quotient that fell just below an integer
        }
    } else {
        q = zero_signed_as(a / b);
    }
    *x = q;
    *y = mod;
}

// Float operator with both values known.
static px_obj_t float_op_values(px_binary_op_t op, px_float_t l, px_float_t r) {
    switch (op) {
        case PX_BINARY_OP_LESS:
            return px_obj_new_bool(l < r);
        case PX_BINARY_OP_MORE:
            return px_obj_new_bool(l > r);
        case PX_BINARY_OP_EQUAL:
            return px_obj_new_bool(l == r);
        case PX_BINARY_OP_LESS_EQUAL:
            return px_obj_new_bool(l <= r);
        case PX_BINARY_OP_MORE_EQUAL:
            return px_obj_new_bool(l >= r);
        case PX_BINARY_OP_ADD:
            return px_obj_new_float(l + r);
        case PX_BINARY_OP_SUBTRACT:
            return px_obj_new_float(l - r);
        case PX_BINARY_OP_MULTIPLY:
            return px_obj_new_float(l * r);
        case PX_BINARY_OP_TRUE_DIVIDE:
            if (r == 0) {
                px_raise_ZeroDivisionError();
            }
            return px_obj_new_float(l / r);
        case PX_BINARY_OP_FLOOR_DIVIDE:
            if (r == 0) {
                px_raise_ZeroDivisionError();
            }
            px_obj_float_divmod(&l, &r);
            return px_obj_new_float(l);
        case PX_BINARY_OP_MODULO: {
            if (r == 0) {
                px_raise_ZeroDivisionError();
            }
            px_float_t m = std::fmod(l, r);
            if (m == 0) {
                m = zero_signed_as(r);
            } else if ((m < 0) != (r < 0)) {
                m += r;
            }
            return px_obj_new_float(m);
        }
        case PX_BINARY_OP_DIVMOD: {
            if (r == 0) {
                px_raise_ZeroDivisionError();
            }
            px_obj_float_divmod(&l, &r);
            px_obj_t items[2] = {px_obj_new_float(l), px_obj_new_float(r)};
            return px_obj_new_tuple(2, items);
        }
        case PX_BINARY_OP_POWER:
            if (l == 0 && r < 0 && std::isfinite(r)) {
                px_raise_ZeroDivisionError();
            }
            if (l < 0 && !std::isnan(r) && r != px_float_floor(r)) {
                // A negative base to a fractional power is a complex number.
                return px_obj_complex_binary_op(PX_BINARY_OP_POWER, l, 0, px_obj_new_float(r));
            }
            return px_obj_new_float(powf(l, r));
        default:
            return PX_OBJ_NULL;
    }
}

// Exact comparison of a float with an int.  Converting the int to single
// precision first would round it (16777217 becomes 16777216.0) and make
// unequal numbers compare equal, with different hashes.
static px_obj_t float_compare_int(px_binary_op_t op, px_float_t f, px_obj_t i, bool reversed) {
    int c;  // sign of f - i
    if (std::isnan(f)) {
        return px_const_false;
    }
    if (std::isinf(f)) {
        c = f > 0 ? 1 : -1;
    } else {
        px_float_t t = px_float_trunc(f);
        px_obj_t ti = px_obj_new_int_from_float(t);
        if (px_binary_op(PX_BINARY_OP_LESS, ti, i) == px_const_true) {
            c = -1;
        } else if (px_binary_op(PX_BINARY_OP_MORE, ti, i) == px_const_true) {
            c = 1;
        } else {
            c = f > t ? 1 : (f < t ? -1 : 0);
        }
    }
    if (reversed) {
        c = -c;
    }
    switch (op) {
        case PX_BINARY_OP_LESS:
            return px_obj_new_bool(c < 0);
        case PX_BINARY_OP_MORE:
            return px_obj_new_bool(c > 0);
        case PX_BINARY_OP_EQUAL:
            return px_obj_new_bool(c == 0);
        case PX_BINARY_OP_LESS_EQUAL:
            return px_obj_new_bool(c <= 0);
        default:
            return px_obj_new_bool(c >= 0);
    }
}

// Ints up to 2^24 in magnitude are exact in single precision.
static inline bool int_is_exact_float(px_obj_t o) {
    if (!px_obj_is_small_int(o)) {
        return false;
    }
    px_int_t v = PX_OBJ_SMALL_INT_VALUE(o);
    return v >= -(1 << 24) && v <= (1 << 24);
}

px_obj_t px_obj_int_compare_float(px_binary_op_t op, px_obj_t int_lhs, px_float_t rhs) {
    if (op > PX_BINARY_OP_MORE_EQUAL || op == PX_BINARY_OP_NOT_EQUAL) {
        return PX_OBJ_NULL;
    }
    return float_compare_int(op, rhs, int_lhs, true);
}

px_obj_t px_obj_float_binary_op(px_binary_op_t op, px_float_t lhs_val, px_obj_t rhs) {
    if (px_obj_is_type(rhs, &px_type_complex)) {
        return px_obj_complex_binary_op(op, lhs_val, 0, rhs);
    }
    if (op <= PX_BINARY_OP_MORE_EQUAL && op != PX_BINARY_OP_NOT_EQUAL && px_obj_is_int(rhs) && !int_is_exact_float(rhs)) {
        return float_compare_int(op, lhs_val, rhs, false);
    }
    px_float_t rhs_val;
    if (!px_obj_get_float_maybe(rhs, &rhs_val)) {
        return PX_OBJ_NULL;
    }
    if (op >= PX_BINARY_OP_INPLACE_OR && op <= PX_BINARY_OP_INPLACE_POWER) {
        op = (px_binary_op_t)(op + PX_BINARY_OP_INPLACE_TO_PLAIN);
    } else if (op >= PX_BINARY_OP_REVERSE_OR && op <= PX_BINARY_OP_REVERSE_POWER) {
        // Reflected: the float is the right operand.
        return float_op_values((px_binary_op_t)(op - PX_BINARY_OP_PLAIN_TO_REVERSE), rhs_val, lhs_val);
    }
    return float_op_values(op, lhs_val, rhs_val);
}

PX_DEFINE_CONST_OBJ_TYPE(px_type_float, PX_QSTR_float,
    PX_TYPE_FLAG_EQ_NOT_REFLEXIVE | PX_TYPE_FLAG_EQ_ANY_TYPE | PX_TYPE_FLAG_JSON_PRINTABLE,
    make_new, float_make_new,
    print, float_print,
    unary_op, float_unary_op,
    binary_op, float_binary_op);
