// The math module: single-precision maths, as the board computes it.

#include <cmath>
#include <cfloat>
#include "py/runtime.h"
#include "py/builtin.h"

PX_NORETURN static void math_error(void) {
    px_raise_ValueError(PX_ERROR_TEXT("math domain error"));
}

// Runs a one-argument C function and turns its failures into Python errors. NaN in gives NaN out
// with no error. exp(100) is too large for single precision and raises the range error, while exp
// of infinity simply returns infinity. sin of infinity is NaN from an argument that was not NaN,
// so it raises the domain error.
static px_obj_t math_generic_1(px_obj_t x_obj, px_float_t (*f)(px_float_t)) {
    px_float_t x = px_obj_get_float(x_obj);
    px_float_t ans = f(x);
    // a finite argument giving nan is outside the function's domain; one
    // giving inf has overflowed
    if (std::isnan(ans) && !std::isnan(x)) {
        math_error();
    }
    if (std::isinf(ans) && !std::isinf(x)) {
        px_raise_msg(&px_type_OverflowError, PX_ERROR_TEXT("math range error"));
    }
    return px_obj_new_float(ans);
}

// The two-argument counterpart of math_generic_1. pow(-8, 0.5) and fmod(1, 0) give NaN from
// ordinary numbers and raise the domain error; if either argument is NaN already, a NaN result is
// returned as it is.
static px_obj_t math_generic_2(px_obj_t x_obj, px_obj_t y_obj, px_float_t (*f)(px_float_t, px_float_t)) {
    px_float_t x = px_obj_get_float(x_obj);
    px_float_t y = px_obj_get_float(y_obj);
    px_float_t ans = f(x, y);
    if (std::isnan(ans) && !std::isnan(x) && !std::isnan(y)) {
        math_error();
    }
    return px_obj_new_float(ans);
}

// Generates a wrapper, the Python-level function and its function object, for example
// math_sqrt_obj for sqrt, which is the name the globals table refers to. The wrapper gives
// math_generic_1 a function of exactly the pointer type it expects, whatever c_name is.
#define MATH_FUN_1(py_name, c_name) \
    static px_float_t math_c_##py_name(px_float_t x) { return c_name(x); } \
    static px_obj_t math_##py_name(px_obj_t x_obj) { return math_generic_1(x_obj, math_c_##py_name); } \
    static PX_DEFINE_CONST_FUN_OBJ_1(math_##py_name##_obj, math_##py_name);

#define MATH_FUN_2(py_name, c_name) \
    static px_float_t math_c_##py_name(px_float_t x, px_float_t y) { return c_name(x, y); } \
    static px_obj_t math_##py_name(px_obj_t x_obj, px_obj_t y_obj) { return math_generic_2(x_obj, y_obj, math_c_##py_name); } \
    static PX_DEFINE_CONST_FUN_OBJ_2(math_##py_name##_obj, math_##py_name);

// Negative zero and NaN are not below 0, so both reach sqrtf, which returns them unchanged.
static px_float_t checked_sqrt(px_float_t x) {
    if (x < 0) {
        math_error();
    }
    return sqrtf(x);
}
MATH_FUN_1(sqrt, checked_sqrt)
MATH_FUN_2(pow, powf)
MATH_FUN_1(exp, expf)
MATH_FUN_1(cos, cosf)
MATH_FUN_1(sin, sinf)
MATH_FUN_1(tan, tanf)
MATH_FUN_1(acos, acosf)
MATH_FUN_1(asin, asinf)
MATH_FUN_1(atan, atanf)
MATH_FUN_2(atan2, atan2f)
MATH_FUN_1(fabs, fabsf)
MATH_FUN_2(fmod, fmodf)

static px_obj_t math_log(size_t n_args, const px_obj_t *args) {
    px_float_t x = px_obj_get_float(args[0]);
    // Zero is refused here, where logf would give minus infinity. NaN fails the comparison and
    // comes out as NaN.
    if (x <= 0.0f) {
        math_error();
    }
    px_float_t l = logf(x);
    if (n_args == 1) {
        return px_obj_new_float(l);
    }
    px_float_t base = px_obj_get_float(args[1]);
    // Base 1 has logarithm 0 and would make the division below divide by zero. For log(8, 2) that
    // division is 2.0794 / 0.6931, about 3.
    if (base <= 0.0f || base == 1.0f) {
        math_error();
    }
    return px_obj_new_float(l / logf(base));
}
static PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(math_log_obj, 1, 2, math_log);

// copysign: the magnitude bits of x with the sign bit of y
static px_obj_t math_copysign(px_obj_t x_obj, px_obj_t y_obj) {
    px_float_t x = px_obj_get_float(x_obj);
    px_float_t y = px_obj_get_float(y_obj);
    uint32_t xb, yb;
    // memcpy reads the bits without breaking the aliasing rules. Working on bits makes the sign of
    // a zero count: copysign(3.0, -0.0) turns 0x40400000 into 0xC0400000, which is -3.0, where a
    // test for y < 0 would miss it.
    memcpy(&xb, &x, 4);
    memcpy(&yb, &y, 4);
    xb = (xb & 0x7fffffffu) | (yb & 0x80000000u);
    memcpy(&x, &xb, 4);
    return px_obj_new_float(x);
}
static PX_DEFINE_CONST_FUN_OBJ_2(math_copysign_obj, math_copysign);

// ceil/floor/trunc return ints of any size; NaN and inf cannot become one.
static px_obj_t math_to_int(px_obj_t x_obj, px_float_t (*f)(px_float_t)) {
    px_float_t x = px_obj_get_float(x_obj);
    return px_obj_new_int_from_float(f(x));
}
// The three roundings differ in direction, which shows on negative numbers: -1.5 gives -1 from
// ceil, -2 from floor and -1 from trunc.
static px_obj_t math_ceil(px_obj_t x_obj) { return math_to_int(x_obj, ceilf); }
static PX_DEFINE_CONST_FUN_OBJ_1(math_ceil_obj, math_ceil);
static px_obj_t math_floor(px_obj_t x_obj) { return math_to_int(x_obj, floorf); }
static PX_DEFINE_CONST_FUN_OBJ_1(math_floor_obj, math_floor);
static px_obj_t math_trunc(px_obj_t x_obj) { return math_to_int(x_obj, truncf); }
static PX_DEFINE_CONST_FUN_OBJ_1(math_trunc_obj, math_trunc);

static px_obj_t math_frexp(px_obj_t x_obj) {
    // frexp(8.0) gives (0.5, 4), since 0.5 * 2^4 is 8. The starting value of e matters for
    // infinity and NaN, where C leaves the stored exponent unspecified.
    int e = 0;
    px_float_t m = frexpf(px_obj_get_float(x_obj), &e);
    px_obj_t tuple[2] = {px_obj_new_float(m), px_obj_new_int(e)};
    return px_obj_new_tuple(2, tuple);
}
static PX_DEFINE_CONST_FUN_OBJ_1(math_frexp_obj, math_frexp);

static px_obj_t math_ldexp(px_obj_t x_obj, px_obj_t e_obj) {
    px_int_t e = px_obj_get_int(e_obj);
    // exponents beyond the float range saturate the same as huge ones
    if (e > 1000) {
        e = 1000;
    } else if (e < -1000) {
        e = -1000;
    }
    // A limit of 1000 is ample: float magnitudes run from about 2^-149 to 2^128, so even the
    // smallest one times 2^1000 overflows to infinity and the largest times 2^-1000 becomes zero.
    return px_obj_new_float(ldexpf(px_obj_get_float(x_obj), (int)e));
}
static PX_DEFINE_CONST_FUN_OBJ_2(math_ldexp_obj, math_ldexp);

static px_obj_t math_modf(px_obj_t x_obj) {
    px_float_t int_part = 0.0f;
    px_float_t x = px_obj_get_float(x_obj);
    px_float_t fractional_part = modff(x, &int_part);
    // Both parts carry the sign of x, so modf(-3.25) gives (-0.25, -3.0). An infinity has no
    // fraction and gets a zero of its own sign: minus infinity gives (-0.0, -inf).
    if (std::isinf(x)) {
        fractional_part = copysignf(0.0f, x);
    }
    px_obj_t tuple[2] = {px_obj_new_float(fractional_part), px_obj_new_float(int_part)};
    return px_obj_new_tuple(2, tuple);
}
static PX_DEFINE_CONST_FUN_OBJ_1(math_modf_obj, math_modf);

static px_obj_t math_isfinite(px_obj_t x_obj) {
    px_float_t x = px_obj_get_float(x_obj);
    // NaN fails both this comparison and the one in math_isinf, so it counts as neither finite nor
    // infinite.
    return px_obj_new_bool(fabsf(x) <= FLT_MAX);
}
static PX_DEFINE_CONST_FUN_OBJ_1(math_isfinite_obj, math_isfinite);

static px_obj_t math_isinf(px_obj_t x_obj) {
    px_float_t x = px_obj_get_float(x_obj);
    return px_obj_new_bool(fabsf(x) > FLT_MAX);
}
static PX_DEFINE_CONST_FUN_OBJ_1(math_isinf_obj, math_isinf);

static px_obj_t math_isnan(px_obj_t x_obj) {
    return px_obj_new_bool(std::isnan(px_obj_get_float(x_obj)));
}
static PX_DEFINE_CONST_FUN_OBJ_1(math_isnan_obj, math_isnan);

static px_obj_t math_radians(px_obj_t x_obj) {
    // The factor is pi / 180, so 180 gives about 3.14159.
    return px_obj_new_float(px_obj_get_float(x_obj) * 0.017453292f);
}
static PX_DEFINE_CONST_FUN_OBJ_1(math_radians_obj, math_radians);

static px_obj_t math_degrees(px_obj_t x_obj) {
    return px_obj_new_float(px_obj_get_float(x_obj) * 57.295776f);
}
static PX_DEFINE_CONST_FUN_OBJ_1(math_degrees_obj, math_degrees);

// e and pi as inline float words: computed by the encoding itself at build time
static const px_rom_map_elem_t px_module_math_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_math)},
    {PX_ROM_QSTR(PX_QSTR_e), (px_obj_t)(uintptr_t)(((0x402DF854u & ~3u) | 2u) + 0x80800000u)},
    {PX_ROM_QSTR(PX_QSTR_pi), (px_obj_t)(uintptr_t)(((0x40490FDBu & ~3u) | 2u) + 0x80800000u)},
    {PX_ROM_QSTR(PX_QSTR_sqrt), PX_ROM_PTR(&math_sqrt_obj)},
    {PX_ROM_QSTR(PX_QSTR_pow), PX_ROM_PTR(&math_pow_obj)},
    {PX_ROM_QSTR(PX_QSTR_exp), PX_ROM_PTR(&math_exp_obj)},
    {PX_ROM_QSTR(PX_QSTR_log), PX_ROM_PTR(&math_log_obj)},
    {PX_ROM_QSTR(PX_QSTR_cos), PX_ROM_PTR(&math_cos_obj)},
    {PX_ROM_QSTR(PX_QSTR_sin), PX_ROM_PTR(&math_sin_obj)},
    {PX_ROM_QSTR(PX_QSTR_tan), PX_ROM_PTR(&math_tan_obj)},
    {PX_ROM_QSTR(PX_QSTR_acos), PX_ROM_PTR(&math_acos_obj)},
    {PX_ROM_QSTR(PX_QSTR_asin), PX_ROM_PTR(&math_asin_obj)},
    {PX_ROM_QSTR(PX_QSTR_atan), PX_ROM_PTR(&math_atan_obj)},
    {PX_ROM_QSTR(PX_QSTR_atan2), PX_ROM_PTR(&math_atan2_obj)},
    {PX_ROM_QSTR(PX_QSTR_ceil), PX_ROM_PTR(&math_ceil_obj)},
    {PX_ROM_QSTR(PX_QSTR_copysign), PX_ROM_PTR(&math_copysign_obj)},
    {PX_ROM_QSTR(PX_QSTR_fabs), PX_ROM_PTR(&math_fabs_obj)},
    {PX_ROM_QSTR(PX_QSTR_floor), PX_ROM_PTR(&math_floor_obj)},
    {PX_ROM_QSTR(PX_QSTR_fmod), PX_ROM_PTR(&math_fmod_obj)},
    {PX_ROM_QSTR(PX_QSTR_frexp), PX_ROM_PTR(&math_frexp_obj)},
    {PX_ROM_QSTR(PX_QSTR_ldexp), PX_ROM_PTR(&math_ldexp_obj)},
    {PX_ROM_QSTR(PX_QSTR_modf), PX_ROM_PTR(&math_modf_obj)},
    {PX_ROM_QSTR(PX_QSTR_isfinite), PX_ROM_PTR(&math_isfinite_obj)},
    {PX_ROM_QSTR(PX_QSTR_isinf), PX_ROM_PTR(&math_isinf_obj)},
    {PX_ROM_QSTR(PX_QSTR_isnan), PX_ROM_PTR(&math_isnan_obj)},
    {PX_ROM_QSTR(PX_QSTR_trunc), PX_ROM_PTR(&math_trunc_obj)},
    {PX_ROM_QSTR(PX_QSTR_radians), PX_ROM_PTR(&math_radians_obj)},
    {PX_ROM_QSTR(PX_QSTR_degrees), PX_ROM_PTR(&math_degrees_obj)},
};
// In the e and pi entries above, the two lowest bits of the float give way to the tag 2 before the
// offset is added: pi goes from 0x40490FDB to 0x40490FDA and is stored as 0xC0C90FDA.
static PX_DEFINE_CONST_DICT(px_module_math_globals, px_module_math_globals_table);

const px_obj_module_t px_module_math = {
    {&px_type_module},
    (px_obj_dict_t *)&px_module_math_globals,
};
