// Argument checking for built-in functions: arity signatures, the
// table-driven parser of positional and keyword arguments, the validators
// with their standard messages, and the var-uint decoders of the bytecode.
#include <cassert>

#include "py/runtime.h"

// The signature packs three fields: bit 0 allows keywords, bits 1 to 16 hold the maximum and the
// bits from 17 up the minimum. For example, 131076 is (1 << 17) | (2 << 1): one to two positional
// arguments, no keywords. The mask on the maximum strips the minimum's bits, which the shift by
// one leaves above it.
void px_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    size_t n_args_min = sig >> 17;
    size_t n_args_max = (sig >> 1) & 0xffff;
    bool takes_kw = (sig & 1) != 0;
    // Keywords are only permitted or refused here. They never count towards the minimum, since
    // n_args alone is compared below.
    if (n_kw > 0 && !takes_kw) {
        px_raise_TypeError(PX_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    if (n_args_min == n_args_max) {
        if (n_args != n_args_min) {
            px_raise_TypeError_varg(PX_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                (int)n_args_min, (int)n_args);
        }
    } else if (n_args < n_args_min) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("function missing %d required positional arguments"),
            (int)(n_args_min - n_args));
    } else if (n_args > n_args_max) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("function expected at most %d arguments, got %d"),
            (int)n_args_max, (int)n_args);
    }
}

// Walks the table in order, so out_vals needs room for n_allowed entries and out_vals[i] always
// belongs to allowed[i]. The first n_pos entries take positional values and the later ones are
// looked up by name. An error part way through leaves the earlier entries already written.
void px_arg_parse_all(size_t n_pos, const px_obj_t *pos, px_map_t *kws, size_t n_allowed, const px_arg_t *allowed, px_arg_val_t *out_vals) {
    size_t pos_found = 0;
    size_t kws_found = 0;
    for (size_t i = 0; i < n_allowed; ++i) {
        px_obj_t given;
        if (i < n_pos) {
            // Positional values reach entries strictly by index, so arriving at a keyword-only
            // entry means too many were given. The jump shares the error raised after the loop.
            if (allowed[i].flags & PX_ARG_KW_ONLY) {
                goto extra_positional;
            }
            pos_found++;
            given = pos[i];
        } else {
            px_map_elem_t *kw = nullptr;
            if (kws != nullptr && kws->used > 0) {
                kw = px_map_lookup(kws, PX_OBJ_NEW_QSTR(allowed[i].qst), PX_MAP_LOOKUP);
            }
            if (kw == nullptr) {
                if (allowed[i].flags & PX_ARG_REQUIRED) {
                    px_raise_TypeError_varg(PX_ERROR_TEXT("'%q' argument required"), (qstr)allowed[i].qst);
                }
                // The default is copied whole and skips the conversion below, so the table must
                // store it in the member that matches the entry's kind.
                out_vals[i] = allowed[i].defval;
                continue;
            }
            kws_found++;
            given = kw->value;
        }
        // The kind picks which member of out_vals[i] is written, and the caller must read that
        // same member. A bool entry takes any object by its truth value, not just True and False.
        switch (allowed[i].flags & PX_ARG_KIND_MASK) {
            case PX_ARG_BOOL:
                out_vals[i].u_bool = px_obj_is_true(given);
                break;
            case PX_ARG_INT:
                out_vals[i].u_int = px_obj_get_int(given);
                break;
            default:
                assert((allowed[i].flags & PX_ARG_KIND_MASK) == PX_ARG_OBJ);
                out_vals[i].u_obj = given;
                break;
        }
    }
    // Holds only when n_pos exceeds n_allowed: three values for a two-entry table end the loop
    // with pos_found at 2.
    if (pos_found < n_pos) {
    extra_positional:
        px_raise_TypeError(PX_ERROR_TEXT("extra positional arguments given"));
    }
    // Comparing counts keeps the common case cheap, as the keys are scanned only once an error is
    // certain. With optional parameters a and b, the call (1, a=2) fills a by position and leaves
    // kws_found at 0 against one used; the scan then starts at b and reports a.
    if (kws != nullptr && kws_found < kws->used) {
        // Name the first keyword that no parameter after the positional ones
        // takes; a parameter given both ways is reported this way too.
        for (size_t j = 0; j < kws->alloc; ++j) {
            // The loop runs over alloc, not used, because filled slots need not be contiguous.
            if (!px_map_slot_is_filled(kws, j)) {
                continue;
            }
            px_obj_t key = kws->table[j].key;
            bool found = false;
            for (size_t i = n_pos; i < n_allowed; ++i) {
                if (PX_OBJ_NEW_QSTR(allowed[i].qst) == key) {
                    found = true;
                    break;
                }
            }
            if (!found) {
                if (px_obj_is_qstr(key)) {
                    px_raise_TypeError_varg(PX_ERROR_TEXT("unexpected keyword argument '%q'"), (qstr)PX_OBJ_QSTR_VALUE(key));
                }
                px_raise_TypeError(PX_ERROR_TEXT("keywords must be strings"));
            }
        }
        // Reached when every key matched a name in the scan although the counts differ.
        px_raise_TypeError(PX_ERROR_TEXT("extra keyword arguments given"));
    }
}

void px_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const px_obj_t *args, size_t n_allowed, const px_arg_t *allowed, px_arg_val_t *out_vals) {
    // The keyword pairs follow the positional arguments: wrap them in a
    // fixed, read-only map without copying.
    px_map_t kw_args;
    // With n_pos 2 and n_kw 1, args[2] and args[3] form the single pair. The map borrows the
    // caller's array, which must therefore hold n_pos + 2 * n_kw objects.
    px_map_init_fixed_table(&kw_args, n_kw, args + n_pos);
    px_arg_parse_all(n_pos, args, &kw_args, n_allowed, allowed, out_vals);
}

void px_arg_error_terse_mismatch(void) {
    px_raise_TypeError(PX_ERROR_TEXT("argument num/types mismatch"));
}

void px_arg_error_unimpl_kw(void) {
    px_raise_NotImplementedError(PX_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
}

void px_arg_error_invalid(qstr arg_name) {
    px_raise_ValueError_varg(PX_ERROR_TEXT("Invalid %q"), arg_name);
}

// Like the validators below, returns its input unchanged so a call can be used inside an
// expression. The comparison uses the full width; the cast to int affects only the number printed.
px_int_t px_arg_validate_int_min(px_int_t i, px_int_t min, qstr arg_name) {
    if (i < min) {
        px_raise_ValueError_varg(PX_ERROR_TEXT("%q must be >= %d"), arg_name, (int)min);
    }
    return i;
}

px_int_t px_arg_validate_int_range(px_int_t i, px_int_t min, px_int_t max, qstr arg_name) {
    // Both ends are accepted.
    if (i < min || i > max) {
        px_raise_ValueError_varg(PX_ERROR_TEXT("%q must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return i;
}

// max is the last valid index, not the length: for an empty sequence, min 0 and max -1 reject
// every index. Negative indexes are not wrapped.
px_int_t px_arg_validate_index_range(px_int_t index, px_int_t min, px_int_t max, qstr arg_name) {
    if (index < min || index > max) {
        px_raise_msg_varg(&px_type_IndexError, PX_ERROR_TEXT("%q out of range"), arg_name);
    }
    return index;
}

size_t px_arg_validate_length(size_t length, size_t required_length, qstr arg_name) {
    if (length != required_length) {
        px_raise_ValueError_varg(PX_ERROR_TEXT("%q length must be %d"), arg_name, (int)required_length);
    }
    return length;
}

size_t px_arg_validate_length_min(size_t length, size_t min, qstr arg_name) {
    if (length < min) {
        px_raise_ValueError_varg(PX_ERROR_TEXT("%q length must be >= %d"), arg_name, (int)min);
    }
    return length;
}

px_obj_t px_arg_validate_type(px_obj_t obj, const px_obj_type_t *type, qstr arg_name) {
    // Objects of these types are not all heap objects: callers check them
    // with the dedicated validators instead.
    assert(type != &px_type_bool && type != &px_type_int && type != &px_type_str && type != &px_type_NoneType);
    // Compares type pointers exactly, so an instance of a subclass is rejected.
    if (px_obj_get_type(obj) != type) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("%q must be of type %q, not %q"),
            arg_name, (qstr)type->name, px_obj_get_type_qstr(obj));
    }
    return obj;
}

px_obj_t px_arg_validate_type_or_none(px_obj_t obj, const px_obj_type_t *type, qstr arg_name) {
    assert(type != &px_type_bool && type != &px_type_int && type != &px_type_str && type != &px_type_NoneType);
    // None is let through and returned as it is, so the caller must test for it before using the
    // result as an instance of type.
    if (obj != px_const_none && px_obj_get_type(obj) != type) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("%q must be of type %q or %q, not %q"),
            arg_name, (qstr)type->name, (qstr)PX_QSTR_None, px_obj_get_type_qstr(obj));
    }
    return obj;
}

px_int_t px_arg_validate_type_int(px_obj_t obj, qstr arg_name) {
    px_int_t value;
    if (!px_obj_get_int_maybe(obj, &value)) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("%q must be of type %q, not %q"),
            arg_name, (qstr)PX_QSTR_int, px_obj_get_type_qstr(obj));
    }
    return value;
}

px_float_t px_arg_validate_type_float(px_obj_t obj, qstr arg_name) {
    px_float_t value;
    if (!px_obj_get_float_maybe(obj, &value)) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("%q must be of type %q, not %q"),
            arg_name, (qstr)PX_QSTR_float, px_obj_get_type_qstr(obj));
    }
    return value;
}

px_float_t px_arg_validate_obj_float_non_negative(px_obj_t float_in, px_float_t default_for_null, qstr arg_name) {
    // Null stands for an argument that was not given, and the default is returned without the sign
    // check. None is not null and goes through the float validation.
    if (float_in == PX_OBJ_NULL) {
        return default_for_null;
    }
    px_float_t f = px_arg_validate_type_float(float_in, arg_name);
    if (f < (px_float_t)0.0) {
        px_raise_ValueError_varg(PX_ERROR_TEXT("%q must be >= %d"), arg_name, 0);
    }
    return f;
}

// Var-uints: 7-bit groups, most significant first; every byte but the last
// has bit 7 set.

size_t px_decode_uint(const byte **ptr) {
    size_t unum = 0;
    byte val;
    const byte *p = *ptr;
    do {
        val = *p++;
        // The bytes 0x81 0x00 give 1, then (1 << 7) | 0 = 128. No length is passed, so the input
        // must contain a byte with bit 7 clear, and a value wider than size_t loses its top bits.
        unum = (unum << 7) | (val & 0x7f);
    } while ((val & 0x80) != 0);
    *ptr = p;
    return unum;
}

size_t px_decode_uint_value(const byte *ptr) {
    // Advances only the local copy of the pointer; the caller's position stays put.
    return px_decode_uint(&ptr);
}

const byte *px_decode_uint_skip(const byte *ptr) {
    // The increment also happens for the final byte, whose clear bit 7 ends the loop, so the
    // result points just past the number.
    while ((*ptr++) & 0x80) {
    }
    return ptr;
}
