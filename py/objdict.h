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

// px_map_lookup for finding or adding (not removing), faster when the
// same heap string is looked up again right after (`d[w] = d.get(w, 0) + 1`,
// or in another dict holding the same keys): the position where a plain
// lookup found a heap string is remembered, and checked first by the next
// lookup of the same string object.
#if PX_OPT_FAST_PATHS
typedef struct _px_map_str_memo_t {
    px_obj_t key;
    size_t index;  // table position
} px_map_str_memo_t;
extern px_map_str_memo_t px_map_str_memo;
px_map_elem_t *px_map_lookup_noting(px_map_t *map, px_obj_t key);
px_map_elem_t *px_map_lookup_memo_again(px_map_t *map, px_obj_t key, px_map_lookup_kind_t kind);
#endif

static inline px_map_elem_t *px_map_lookup_memo(px_map_t *map, px_obj_t key, px_map_lookup_kind_t kind) {
#if PX_OPT_FAST_PATHS
    if (px_map_str_memo.key == key) {
        return px_map_lookup_memo_again(map, key, kind);
    }
    if (kind == PX_MAP_LOOKUP && px_obj_is_type(key, &px_type_str)) {
        return px_map_lookup_noting(map, key);
    }
#endif
    return px_map_lookup(map, key, kind);
}

// Next live entry of a map at or after *cur (advancing *cur past it), or
// null at the end.  Iteration order is table order.
px_map_elem_t *px_dict_iter_next(px_obj_dict_t *dict, size_t *cur);
