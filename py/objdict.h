// Dictionary views and their iterators.
#pragma once

#include "py/obj.h"

typedef enum _px_dict_view_kind_t {
    PX_DICT_VIEW_ITEMS = 0,
    PX_DICT_VIEW_KEYS = 1,
    PX_DICT_VIEW_VALUES = 2,
} px_dict_view_kind_t;

typedef struct _px_obj_dict_view_t {
    px_obj_base_t base;
    px_obj_t dict;
    px_dict_view_kind_t kind;
} px_obj_dict_view_t;

typedef struct _px_obj_dict_view_it_t {
    px_obj_base_t base;
    px_dict_view_kind_t kind;
    px_obj_t dict;
    size_t cur;  // next table position
} px_obj_dict_view_it_t;

// Next live entry of a map at or after *cur (advancing *cur past it), or
// null at the end.  Iteration order is table order.
px_map_elem_t *px_dict_iter_next(px_obj_dict_t *dict, size_t *cur);
