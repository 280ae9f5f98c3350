// Machine values by element code: sizes and alignment, reading and writing
// array elements, and struct packing in a chosen byte order.
#pragma once

#include "py/obj.h"

// The element code of bytearray (bytes are unsigned).
#define BYTEARRAY_TYPECODE (1)

// Size of one value of code val_type under struct_type '@' (native sizes,
// natural alignment), '<', '>' or '!' (alignment 1).  *palign receives the
// alignment when palign is not null.  Anything else: ValueError "bad typecode".
size_t px_binary_get_size(char struct_type, char val_type, size_t *palign);

px_obj_t px_binary_get_val_array(char typecode, const void *items, size_t index);
void px_binary_set_val_array(char typecode, void *items, size_t index, px_obj_t val_in);
void px_binary_set_val_array_from_int(char typecode, void *items, size_t index, px_int_t val);

// struct conversions at *ptr, aligned (for '@') relative to p_base; *ptr
// advances past the value.
px_obj_t px_binary_get_val(char struct_type, char val_type, byte *p_base, byte **ptr);
void px_binary_set_val(char struct_type, char val_type, px_obj_t val_in, byte *p_base, byte **ptr);

long long px_binary_get_int(size_t size, bool is_signed, bool big_endian, const byte *src);
void px_binary_set_int(size_t size, bool big_endian, byte *dest, unsigned long long val);

// IEEE-754 binary16 <-> single precision.
px_float_t px_binary_half_to_float(uint16_t h);
uint16_t px_binary_float_to_half(px_float_t f);
