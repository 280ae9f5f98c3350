// Lists: an over-allocated array of object words whose unused slots are
// kept cleared, so the conservative collector never keeps a removed item
// alive.  Every function accepts an instance of a user subclass of list and
// works on its native part.
#pragma once

#include "py/obj.h"

// The native list of a list or subclass instance (TypeError otherwise).
px_obj_list_t *px_obj_list_native(px_obj_t self_in);
// Removes and returns the item at index i (negative from the end);
// IndexError for an empty list or an index out of range.
px_obj_t px_obj_list_pop(px_obj_t self_in, px_obj_t index);
// A new list of the items of two exact lists, a's then b's.
px_obj_t px_obj_list_concat(px_obj_t a, px_obj_t b);
// Appends every item of an iterable (a list or tuple is copied directly).
px_obj_t px_obj_list_extend(px_obj_t self_in, px_obj_t iterable);
px_obj_t px_obj_list_getiter(px_obj_t o_in, px_obj_iter_buf_t *iter_buf);

// The iterator px_obj_list_getiter builds in the buffer (a polymorphic
// iterator whose iternext is px_obj_list_it_iternext): it re-reads the
// length each step.
typedef struct _px_obj_list_it_t {
    px_obj_base_t base;
    px_iternext_fun_t iternext;
    px_obj_list_t *list;
    size_t cur;
} px_obj_list_it_t;
px_obj_t px_obj_list_it_iternext(px_obj_t self_in);
