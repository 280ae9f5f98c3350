// str and bytes: creation, access, the shared method table and the helpers
// that bytearray, memoryview, array and the formatter reuse.
//
// A str value is either a qstr word (interned text) or a heap px_obj_str_t
// whose data is always valid UTF-8; a bytes value is always a
// px_obj_str_t.  Objects never modify their data, so str and bytes made
// from each other share one data block.
#pragma once

#include "py/obj.h"

// The empty bytes object lives in flash.
extern const px_obj_str_t px_const_empty_bytes_obj;
#define px_const_empty_bytes ((px_obj_t)&px_const_empty_bytes_obj)

#if PX_OPT_FAST_PATHS
// "00" "01" .. "99": decimal digits two at a time.
inline constexpr char px_digit_pairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the decimal digits of u so that they end just before end; returns
// where they start.
static inline char *px_write_decimal_backwards(char *end, size_t u) {
    while (u >= 100) {
        size_t q = u / 100;
        const char *d = &px_digit_pairs[2 * (u - q * 100)];
        *--end = d[1];
        *--end = d[0];
        u = q;
    }
    if (u >= 10) {
        *--end = px_digit_pairs[2 * u + 1];
        *--end = px_digit_pairs[2 * u];
    } else {
        *--end = (char)('0' + u);
    }
    return end;
}
#endif

// ---------------------------------------------------------------------------
// Creation

// A new object of type (str or bytes) holding a zero-terminated copy of
// data and its hash.  With null data only the length is set; the caller
// fills the bytes (and leaves the hash 0).
px_obj_t px_obj_new_str_copy(const px_obj_type_t *type, const byte *data, size_t len);
px_obj_t px_obj_new_str_from_cstr(const char *s);
px_obj_t px_obj_new_bytes_of_zeros(size_t len);
// str (data must be valid UTF-8: text taken from an existing str), bytes
// or bytearray, by type.
px_obj_t px_obj_new_str_of_type(const px_obj_type_t *type, const byte *data, size_t len);
// Takes over the vstr's buffer (str: the qstr word when the text is
// interned).  The vstr is left cleared.  For str the data must be valid
// UTF-8 (px_obj_new_str_from_vstr validates first).
px_obj_t px_obj_new_str_type_from_vstr(const px_obj_type_t *type, vstr_t *vstr);

// ---------------------------------------------------------------------------
// Access

// Data of a str or bytes value without a type check.
const char *px_obj_str_get_data_no_check(px_obj_t self_in, size_t *len);
// True for a qstr, a str object or a bytes object.
bool px_obj_is_str_like(px_const_obj_t o);
// TypeError "can't convert '%q' object to %q implicitly".
PX_NORETURN void px_raise_bad_implicit_conversion(px_obj_t self_in);
// Character index -> byte pointer.  str: character counted (TypeError for
// non-int, IndexError "string index out of range" unless is_slice, which
// clamps); bytes/bytearray: px_get_index over bytes.
const byte *str_index_to_ptr(const px_obj_type_t *type, const byte *self_data, size_t self_len,
    px_obj_t index, bool is_slice);

// ---------------------------------------------------------------------------
// Methods.  All take the receiver as args[0].  The receiver may be a str,
// bytes or bytearray (any object with a readable buffer and a bytes-like
// type): results take the receiver's type, so py/objarray.cpp can expose
// them for bytearray through the shared windows below.

PX_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(px_obj_str_find_obj);
PX_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(px_obj_str_rfind_obj);
PX_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(px_obj_str_index_obj);
PX_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(px_obj_str_rindex_obj);
PX_DECLARE_CONST_FUN_OBJ_2(px_obj_str_join_obj);
PX_DECLARE_CONST_FUN_OBJ_KW(px_obj_str_split_obj);
PX_DECLARE_CONST_FUN_OBJ_KW(px_obj_str_splitlines_obj);
PX_DECLARE_CONST_FUN_OBJ_KW(px_obj_str_rsplit_obj);
PX_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(px_obj_str_startswith_obj);
PX_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(px_obj_str_endswith_obj);
PX_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(px_obj_str_strip_obj);
PX_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(px_obj_str_lstrip_obj);
PX_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(px_obj_str_rstrip_obj);
PX_DECLARE_CONST_FUN_OBJ_KW(px_obj_str_format_obj);
PX_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(px_obj_str_replace_obj);
PX_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(px_obj_str_count_obj);
PX_DECLARE_CONST_FUN_OBJ_2(px_obj_str_partition_obj);
PX_DECLARE_CONST_FUN_OBJ_2(px_obj_str_rpartition_obj);
PX_DECLARE_CONST_FUN_OBJ_2(px_obj_str_center_obj);
PX_DECLARE_CONST_FUN_OBJ_1(px_obj_str_lower_obj);
PX_DECLARE_CONST_FUN_OBJ_1(px_obj_str_upper_obj);
PX_DECLARE_CONST_FUN_OBJ_1(px_obj_str_isspace_obj);
PX_DECLARE_CONST_FUN_OBJ_1(px_obj_str_isalpha_obj);
PX_DECLARE_CONST_FUN_OBJ_1(px_obj_str_isdigit_obj);
PX_DECLARE_CONST_FUN_OBJ_1(px_obj_str_isupper_obj);
PX_DECLARE_CONST_FUN_OBJ_1(px_obj_str_islower_obj);
PX_DECLARE_CONST_FUN_OBJ_VAR(px_obj_str_encode_obj);
PX_DECLARE_CONST_FUN_OBJ_VAR(px_obj_bytes_decode_obj);
// hex([sep]) works on any readable buffer (bytes, bytearray, memoryview).
PX_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(px_obj_bytes_hex_obj);
// fromhex as a class method: the class decides bytes or bytearray.
extern const px_obj_static_class_method_t px_obj_bytes_fromhex_obj;

// The four windows into the one shared method table.  py/objarray.cpp
// points the locals_dict slot of array at px_obj_array_locals_dict and of
// bytearray at px_obj_bytearray_locals_dict; the first two table entries
// are its px_obj_array_append_obj and px_obj_array_extend_obj.
extern const px_obj_dict_t px_obj_array_locals_dict;
extern const px_obj_dict_t px_obj_bytearray_locals_dict;
extern const px_obj_dict_t px_obj_bytes_locals_dict;
extern const px_obj_dict_t px_obj_str_locals_dict;
PX_DECLARE_CONST_FUN_OBJ_2(px_obj_array_append_obj);  // py/objarray.cpp
PX_DECLARE_CONST_FUN_OBJ_2(px_obj_array_extend_obj);  // py/objarray.cpp

// ---------------------------------------------------------------------------
// Formatting (py/objstr_format.cpp)

// template % values, for a str or bytes template.
px_obj_t px_obj_str_modulo(px_obj_t template_in, px_obj_t values);
// template.format(*args, **kwargs); args[0] is the template.
px_obj_t px_obj_str_format(size_t n_args, const px_obj_t *args, px_map_t *kwargs);
// The format(value[, spec]) built-in, for the builtins table.
PX_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(px_builtin_format_obj);
