// collections.deque
#pragma once

#include "py/obj.h"

#define PX_DEQUE_FLAG_RAISE_IF_FULL (1)

typedef struct _px_obj_deque_t {
    px_obj_base_t base;
    size_t alloc;  // ring slots = maxlen + 1
    size_t i_get;  // oldest item
    size_t i_put;  // where the next item goes
    px_obj_t *items;
    uint32_t flags;
} px_obj_deque_t;

px_obj_t px_obj_deque_append(px_obj_t self_in, px_obj_t arg);
px_obj_t px_obj_deque_appendleft(px_obj_t self_in, px_obj_t arg);
px_obj_t px_obj_deque_extend(px_obj_t self_in, px_obj_t arg_in);
