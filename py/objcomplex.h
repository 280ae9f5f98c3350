// The complex number object: two single-precision floats on the heap.
#pragma once

#include "py/obj.h"

typedef struct _px_obj_complex_t {
    px_obj_base_t base;
    px_float_t real;
    px_float_t imag;
} px_obj_complex_t;

// o must be a complex object.
void px_obj_complex_get(px_obj_t o, px_float_t *real, px_float_t *imag);

