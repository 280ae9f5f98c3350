// The complex type: a three-word heap object with two single-precision parts.
#include "py/objcomplex.h"
#include "py/parsenum.h"
#include "py/formatfloat.h"
#include "py/runtime.h"

#include <cmath>

// Implements construction, printing and arithmetic for complex numbers whose parts are not changed
// after creation, so computed results are new objects. A binary operator unpacks its left operand
// and goes through px_obj_complex_binary_op, which converts the right operand and maps in-place
// and reversed operators to plain ones. complex_op_values then does the arithmetic. A PX_OBJ_NULL
// result means the operation is not supported for those operands.
px_obj_t px_obj_new_complex(px_float_t real, px_float_t imag) {
    px_obj_complex_t *o = px_obj_malloc(px_obj_complex_t, &px_type_complex);
    o->real = real;
    o->imag = imag;
    return PX_OBJ_FROM_PTR(o);
}

void px_obj_complex_get(px_obj_t o, px_float_t *real, px_float_t *imag) {
    if (!px_obj_is_type(o, &px_type_complex)) {
        __builtin_trap();  // callers check the type first
    }
    const px_obj_complex_t *c = (const px_obj_complex_t *)PX_OBJ_TO_PTR(o);
    *real = c->real;
    *imag = c->imag;
}

static void complex_print(const px_print_t *print, px_obj_t o, px_print_kind_t kind) {
    (void)kind;
    const px_obj_complex_t *c = (const px_obj_complex_t *)PX_OBJ_TO_PTR(o);
    char buf[40];
    // A zero real part is left out together with the parentheses: 0+2j prints as 2j, while 1+2j
    // prints as (1+2j).
    if (c->real == 0) {
        int n = px_format_float(c->imag, buf, 33, 'g', 99, 0);
        print->print_strn(print->data, buf, (size_t)n);
        print->print_strn(print->data, "j", 1);
        return;
    }
    print->print_strn(print->data, "(", 1);
    int n = px_format_float(c->real, buf, 33, 'g', 99, 0);
    print->print_strn(print->data, buf, (size_t)n);
    n = px_format_float(c->imag, buf, 33, 'g', 99, '+');
    print->print_strn(print->data, buf, (size_t)n);
    print->print_strn(print->data, "j)", 2);
}

static px_obj_t complex_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args) {
    (void)type;
    px_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return px_obj_new_complex(0, 0);
    }
    if (n_args == 1) {
        px_obj_t a = args[0];
        if (px_obj_is_str(a)) {
            GET_STR_DATA_LEN(a, s, l);
            return px_parse_num_decimal((const char *)s, l, true, true, nullptr);
        }
        if (px_obj_is_type(a, &px_type_complex)) {
            // Sharing the object is enough, since nothing here modifies its parts.
            return a;
        }
        px_float_t re, im;
        px_obj_get_complex(a, &re, &im);
        return px_obj_new_complex(re, im);
    }
    // complex(a, b) = a + b*j, each part possibly complex itself.
    px_float_t ar, ai = 0, br, bi = 0;
    if (px_obj_is_type(args[0], &px_type_complex)) {
        px_obj_complex_get(args[0], &ar, &ai);
    } else {
        ar = px_obj_get_float(args[0]);
    }
    if (px_obj_is_type(args[1], &px_type_complex)) {
        px_obj_complex_get(args[1], &br, &bi);
    } else {
        br = px_obj_get_float(args[1]);
    }
    // Since j*j is -1, the imaginary part of b moves into the real part with its sign flipped. For
    // complex(1j, 2j) the parts are 0 - 2 and 1 + 0, giving -2+1j.
    return px_obj_new_complex(ar - bi, ai + br);
}

static px_obj_t complex_unary_op(px_unary_op_t op, px_obj_t o) {
    const px_obj_complex_t *c = (const px_obj_complex_t *)PX_OBJ_TO_PTR(o);
    switch (op) {
        case PX_UNARY_OP_POSITIVE:
            return o;
        case PX_UNARY_OP_NEGATIVE:
            return px_obj_new_complex(-c->real, -c->imag);
        case PX_UNARY_OP_BOOL:
            return px_obj_new_bool(c->real != 0 || c->imag != 0);
        case PX_UNARY_OP_HASH:
            // Equal numbers hash equal: a complex with no imaginary part
            // hashes like the float (and so the int) of its real part.
            return PX_OBJ_NEW_SMALL_INT(px_float_hash(c->real) ^ px_float_hash(c->imag));
        case PX_UNARY_OP_ABS:
            return px_obj_new_float(sqrtf(c->real * c->real + c->imag * c->imag));
        default:
            return PX_OBJ_NULL;
    }
}

static px_obj_t complex_binary_op(px_binary_op_t op, px_obj_t lhs, px_obj_t rhs) {
    const px_obj_complex_t *c = (const px_obj_complex_t *)PX_OBJ_TO_PTR(lhs);
    return px_obj_complex_binary_op(op, c->real, c->imag, rhs);
}

// Expects a plain operator code and operands already in order, left as (lr, li) and right as (rr,
// ri). An in-place or reversed code would reach the default case and be reported as unsupported.
static px_obj_t complex_op_values(px_binary_op_t op, px_float_t lr, px_float_t li, px_float_t rr, px_float_t ri) {
    switch (op) {
        case PX_BINARY_OP_EQUAL:
            return px_obj_new_bool(lr == rr && li == ri);
        case PX_BINARY_OP_ADD:
            return px_obj_new_complex(lr + rr, li + ri);
        case PX_BINARY_OP_SUBTRACT:
            return px_obj_new_complex(lr - rr, li - ri);
        case PX_BINARY_OP_MULTIPLY:
            return px_obj_new_complex(lr * rr - li * ri, lr * ri + li * rr);
        case PX_BINARY_OP_FLOOR_DIVIDE:
            // The raise does not return, so control does not run on into true division.
            px_raise_TypeError(PX_ERROR_TEXT("can't truncate-divide a complex number"));
        case PX_BINARY_OP_TRUE_DIVIDE:
            if (ri == 0) {
                if (rr == 0) {
                    px_raise_msg(&px_type_ZeroDivisionError, PX_ERROR_TEXT("complex division by zero"));
                }
                return px_obj_new_complex(lr / rr, li / rr);
            }
            // A purely imaginary divisor needs one division per part: (4+6j)/2j gives 6/2 and
            // -4/2, so 3-2j.
            if (rr == 0) {
                return px_obj_new_complex(li / ri, -lr / ri);
            } else {
                // Multiplies by the divisor's conjugate and divides by its squared length. For
                // (1+2j)/(3+4j) den is 25 and the parts are 11/25 and 2/25, so 0.44+0.08j.
                px_float_t den = rr * rr + ri * ri;
                return px_obj_new_complex((lr * rr + li * ri) / den, (li * rr - lr * ri) / den);
            }
        case PX_BINARY_OP_POWER: {
            // The logarithm below has no finite value for a zero base, so this case is settled
            // first: exponent 0 gives 1, a positive real exponent gives 0, and the rest raise.
            if (lr == 0 && li == 0) {
                if (ri == 0 && rr >= 0) {
                    return px_obj_new_complex(rr == 0 ? 1.0f : 0.0f, 0);
                }
                px_raise_msg(&px_type_ZeroDivisionError, PX_ERROR_TEXT("0.0 to a complex power"));
            }
            // Works in polar form, with l the log of the base's length and a its angle. For 1j **
            // 2, l is 0 and a is pi/2, so mag is 1 and t is pi, which gives about -1.
            px_float_t l = logf(sqrtf(lr * lr + li * li));
            px_float_t a = atan2f(li, lr);
            px_float_t mag = expf(rr * l - a * ri);
            px_float_t t = l * ri + rr * a;
            return px_obj_new_complex(mag * cosf(t), mag * sinf(t));
        }
        default:
            return PX_OBJ_NULL;
    }
}

// Takes the left side as two floats, so a caller needs no complex object for it. A right operand
// that cannot be converted gives PX_OBJ_NULL rather than an exception.
px_obj_t px_obj_complex_binary_op(px_binary_op_t op, px_float_t lhs_real, px_float_t lhs_imag, px_obj_t rhs_in) {
    px_float_t rr, ri;
    if (!px_obj_get_complex_maybe(rhs_in, &rr, &ri)) {
        return PX_OBJ_NULL;
    }
    if (op >= PX_BINARY_OP_INPLACE_OR && op <= PX_BINARY_OP_INPLACE_POWER) {
        op = (px_binary_op_t)(op + PX_BINARY_OP_INPLACE_TO_PLAIN);
    } else if (op >= PX_BINARY_OP_REVERSE_OR && op <= PX_BINARY_OP_REVERSE_POWER) {
        // A reversed operator means the right operand was written first, so the pairs are swapped:
        // 5 - z arrives with z on the left and is computed as 5 minus z.
        return complex_op_values((px_binary_op_t)(op - PX_BINARY_OP_PLAIN_TO_REVERSE), rr, ri, lhs_real, lhs_imag);
    }
    return complex_op_values(op, lhs_real, lhs_imag, rr, ri);
}

static void complex_attr(px_obj_t self_in, qstr attr, px_obj_t *dest) {
    if (dest[0] != PX_OBJ_NULL) {
        return;  // attributes are read-only
    }
    const px_obj_complex_t *c = (const px_obj_complex_t *)PX_OBJ_TO_PTR(self_in);
    if (attr == PX_QSTR_real) {
        dest[0] = px_obj_new_float(c->real);
    } else if (attr == PX_QSTR_imag) {
        dest[0] = px_obj_new_float(c->imag);
    }
}

// Equality compares the parts as floats, so a complex holding a NaN is not equal to itself, and
// identity cannot stand in for equality.
PX_DEFINE_CONST_OBJ_TYPE(px_type_complex, PX_QSTR_complex,
    PX_TYPE_FLAG_EQ_NOT_REFLEXIVE | PX_TYPE_FLAG_EQ_ANY_TYPE,
    make_new, complex_make_new,
    print, complex_print,
    unary_op, complex_unary_op,
    binary_op, complex_binary_op,
    attr, complex_attr);
