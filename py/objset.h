// set and frozenset objects.
#pragma once

#include "py/obj.h"

typedef struct _px_obj_set_t {
    px_obj_base_t base;
    px_set_t set;
} px_obj_set_t;
