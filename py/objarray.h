// array.array, bytearray and memoryview: one object layout and one set of
// operations over typed element storage.
#pragma once

#include "py/obj.h"
#include "py/binary.h"

// For a memoryview bit 7 of typecode marks a writable view and free holds
// the element offset of the view into items.  For array and bytearray bit 7
// marks storage borrowed from elsewhere (px_obj_new_bytearray_by_ref) and
// free counts the spare element slots after the used ones.
#define PX_OBJ_ARRAY_TYPECODE_FLAG_RW (0x80)
#define PX_OBJ_ARRAY_TYPECODE_FLAG_BORROWED (0x80)
#define PX_OBJ_ARRAY_FREE_MAX (0xFFFFFF)

typedef struct _px_obj_array_t {
    px_obj_base_t base;
    size_t typecode : 8;
    size_t free : 24;
    size_t len;   // elements (of the view, for a memoryview)
    void *items;  // element storage; never scanned by the collector
} px_obj_array_t;

// A memoryview also keeps the object whose storage it views, so that
// storage stays alive even when items is not the start of a heap block.
typedef struct _px_obj_memoryview_t {
    px_obj_array_t array;
    px_obj_t owner;
} px_obj_memoryview_t;

static inline char px_obj_array_code(const px_obj_array_t *o) {
    return (char)(o->typecode & 0x7F);
}

px_obj_t px_obj_new_bytearray_of_zeros(size_t n);
// A new array or bytearray of n zeroed elements (ValueError "bad typecode"
// for codes that are no element codes).
px_obj_array_t *px_obj_array_new(char typecode, size_t n);
// Appends one element, growing by eight spare slots when full.
px_obj_t px_obj_array_append(px_obj_t self_in, px_obj_t arg);
