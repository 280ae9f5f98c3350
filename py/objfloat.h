// Float helpers for other number types.
#pragma once

#include "py/obj.h"

// op (a comparison: <, >, ==, <=, >=) between an int (small or big) on the
// left and a float on the right, decided exactly: the int is never rounded
// to single precision first.  Other ops: PX_OBJ_NULL.
px_obj_t px_obj_int_compare_float(px_binary_op_t op, px_obj_t int_lhs, px_float_t rhs);
