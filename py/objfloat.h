// Float helpers for other number types.
#pragma once

#include "py/obj.h"

#include <cmath>
#include <cstdint>

// Truncation toward zero.  The i386 C library's truncf saves and restores
// the whole x87 environment around a rounding (over a hundred cycles, in
// every int(x) of a float): below 2^23 in magnitude a float converts to a
// 32-bit int exactly; beyond, it is integral already (or inf or NaN).
static inline px_float_t px_float_trunc(px_float_t x) {
    if (!(std::fabs(x) < 8388608.0f)) {
        return x;
    }
    return std::copysign((px_float_t)(int32_t)x, x);  // (-0.5 gives -0.0)
}

// Rounding toward minus infinity, by the same means.
static inline px_float_t px_float_floor(px_float_t x) {
    px_float_t t = px_float_trunc(x);
    return t > x ? t - 1 : t;
}

// op (a comparison: <, >, ==, <=, >=) between an int (small or big) on the
// left and a float on the right, decided exactly: the int is never rounded
// to single precision first.  Other ops: PX_OBJ_NULL.
px_obj_t px_obj_int_compare_float(px_binary_op_t op, px_obj_t int_lhs, px_float_t rhs);
