// range objects: the iterator record, which the interpreter loop steps
// itself in a `for` over a range.
#pragma once

#include "py/obj.h"

typedef struct _px_obj_range_t {
    px_obj_base_t base;
    px_int_t start;
    px_int_t stop;
    px_int_t step;
} px_obj_range_t;

typedef struct _px_obj_range_it_t {
    px_obj_base_t base;
    px_int_t cur;
    px_int_t stop;
    px_int_t step;
} px_obj_range_it_t;

extern const px_obj_type_t px_type_range_it;
extern const px_obj_type_t px_type_range;
