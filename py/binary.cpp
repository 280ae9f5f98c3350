// Machine values by element code, shared by array, bytearray, memoryview
// and struct.
#include "py/binary.h"
#include "py/runtime.h"

#include <cmath>
#include <cstring>

// Element sizes, indexed by code; 0 = not an element code.
static size_t native_size(char code) {
    // An unknown code gives 0, which callers use as their validity test. 'l' and 'L' take four
    // bytes, the same as 'i' and 'I'. 'x' occupies one byte although it carries no value, so
    // readers and writers have to single it out.
    switch (code) {
        case BYTEARRAY_TYPECODE:
        case 'b':
        case 'B':
        case 'x':
            return 1;
        case 'h':
        case 'H':
        case 'e':
            return 2;
        case 'i':
        case 'I':
        case 'l':
        case 'L':
        case 'f':
            return 4;
        case 'q':
        case 'Q':
        case 'd':
            return 8;
        default:
            return 0;
    }
}

size_t px_binary_get_size(char struct_type, char val_type, size_t *palign) {
    size_t size = native_size(val_type);
    // Both checks run before *palign is written, so after a normal return the size, and hence any
    // alignment derived from it, is at least 1.
    if (size == 0 || (struct_type != '@' && struct_type != '<' && struct_type != '>' && struct_type != '!')) {
        px_raise_ValueError(PX_ERROR_TEXT("bad typecode"));
    }
    // Under '@' the alignment equals the size, so 'd' gets 8 and 'h' gets 2; under the other three
    // values fields are packed without gaps.
    if (palign != nullptr) {
        *palign = struct_type == '@' ? size : 1;
    }
    return size;
}

// Letter case carries the signedness: 'b' is signed, 'B' is not. BYTEARRAY_TYPECODE is 1, below
// 'a', and so counts as unsigned. The float codes are lower case too, but get_value and set_value
// handle them before asking.
static inline bool is_signed_code(char code) {
    return code >= 'a' && code <= 'z';
}

// Collects the bytes from most to least significant, so byte order matters only in choosing which
// byte comes next. size must be 1 to 8.
long long px_binary_get_int(size_t size, bool is_signed, bool big_endian, const byte *src) {
    unsigned long long v = 0;
    for (size_t i = 0; i < size; i++) {
        byte b = big_endian ? src[i] : src[size - 1 - i];
        v = (v << 8) | b;
    }
    // With size 1 and byte 0xFE, bit 7 is set and the OR fills everything above bit 7, giving -2.
    // Size 8 is excluded because a shift by 64 is undefined and no bits are left to fill.
    if (is_signed && size < 8 && (v >> (8 * size - 1)) & 1) {
        v |= ~0ull << (8 * size);  // sign-extend from the top byte
    }
    return (long long)v;
}

// Stores the low size bytes and silently drops the rest, so range checking is up to the caller.
// For 0x1234 and size 2, little endian gives 34 12 and big endian 12 34.
void px_binary_set_int(size_t size, bool big_endian, byte *dest, unsigned long long val) {
    for (size_t i = 0; i < size; i++) {
        byte b = (byte)(val >> (8 * i));
        if (big_endian) {
            dest[size - 1 - i] = b;
        } else {
            dest[i] = b;
        }
    }
}

px_float_t px_binary_half_to_float(uint16_t h) {
    uint32_t sign = (uint32_t)(h >> 15) << 31;
    int exp = (h >> 10) & 0x1F;
    uint32_t frac = h & 0x3FF;
    uint32_t r;
    if (exp == 0x1F) {
        r = sign | 0x7F800000u | (frac << 13);  // infinity or NaN
    } else if (exp == 0) {
        if (frac == 0) {
            r = sign;
        } else {
            // Subnormal: normalise into single precision.
            int e = -14;
            // Ends because frac is not zero here. For h = 0x0200 one shift reaches 0x400 and e
            // becomes -15, so the result is 2^-15; the mask below then removes the leading one,
            // which single precision leaves implicit.
            while ((frac & 0x400) == 0) {
                frac <<= 1;
                e--;
            }
            frac &= 0x3FF;
            r = sign | ((uint32_t)(e + 127) << 23) | (frac << 13);
        }
    } else {
        // Changes the exponent bias from 15 to 127: 0x3C00 has exponent 15, which becomes 127, the
        // value 1.0.
        r = sign | ((uint32_t)(exp - 15 + 127) << 23) | (frac << 13);
    }
    px_float_t f;
    memcpy(&f, &r, sizeof(f));
    return f;
}

uint16_t px_binary_float_to_half(px_float_t f) {
    uint32_t r;
    memcpy(&r, &f, sizeof(r));
    uint16_t sign = (uint16_t)((r >> 16) & 0x8000);
    int exp = (int)((r >> 23) & 0xFF);
    uint32_t frac = r & 0x7FFFFF;
    if (exp == 0xFF) {
        // Infinity keeps a zero fraction. A NaN keeps its sign and gets one fixed fraction bit, so
        // its payload is lost but it can't turn into infinity.
        return (uint16_t)(sign | 0x7C00 | (frac ? 0x200 : 0));
    }
    if (exp == 0) {
        return sign;  // zero and single-precision subnormals
    }
    int e = exp - 127 + 15;
    if (e >= 1) {
        // Top ten fraction bits, rounded by the next lower bit; a carry
        // moves into the exponent.
        uint32_t h = ((uint32_t)e << 10) | (frac >> 13);
        // A tie rounds away from zero, not to even.
        if (frac & 0x1000) {
            h += 1;
        }
        // Catches both exponents that are too large and a carry out of the largest finite value.
        // 65520.0 gives 0x7BFF before rounding and 0x7C00 after it, which is infinity.
        if (h >= 0x7C00) {
            return (uint16_t)(sign | 0x7C00);
        }
        return (uint16_t)(sign | h);
    }
    // Subnormal range: shift the full significand right, the last bit
    // shifted out rounding up.
    int shift = 14 - e;  // 1 - e extra places beyond the normal 13
    if (shift > 23) {
        return sign;  // below the smallest binary16 subnormal
    }
    // The implicit leading one must be made explicit before shifting. For 2^-24, e is -9 and shift
    // is 23, so 0x800000 becomes 1, the smallest subnormal.
    uint32_t m = frac | 0x800000;
    uint32_t h = m >> shift;
    // If this carries out of 0x3FF, the result 0x400 is already the encoding of the smallest
    // normal number, so no extra case is needed.
    if ((m >> (shift - 1)) & 1) {
        h += 1;
    }
    return (uint16_t)(sign | h);
}

// Integer value of an element store, range-checked for size bytes.
// Returns true with *out set for values that fit 64 bits as computed;
// big ints beyond a machine word are written by the int layer itself.
static void check_int_range(px_obj_t val, size_t size, bool is_signed) {
    if (px_obj_is_small_int(val)) {
        px_int_t v = PX_OBJ_SMALL_INT_VALUE(val);
        bool ok;
        if (is_signed) {
            // For size 1 this accepts -128 to 127. Sizes of 4 and up skip the bounds, which relies
            // on a small int fitting in 32 bits and avoids shifting px_int_t too far.
            ok = size >= 4 || (v >= -((px_int_t)1 << (8 * size - 1)) && v < ((px_int_t)1 << (8 * size - 1)));
        } else {
            // Negative values are refused at every size; size 1 accepts 0 to 255.
            ok = v >= 0 && (size >= 4 || v < ((px_int_t)1 << (8 * size)));
        }
        if (!ok) {
            px_raise_OverflowError_varg(PX_ERROR_TEXT("value must fit in %d byte(s)"), (int)size);
        }
        return;
    }
    // A big int: compare with the bounds as ints.
    px_obj_t one = PX_OBJ_NEW_SMALL_INT(1);
    bool ok;
    // The bounds are built with the object layer because they may not fit a small int. For size 4
    // they are -2^31 inclusive and 2^31 exclusive.
    if (is_signed) {
        px_obj_t hi = px_binary_op(PX_BINARY_OP_LSHIFT, one, PX_OBJ_NEW_SMALL_INT(8 * size - 1));
        px_obj_t lo = px_unary_op(PX_UNARY_OP_NEGATIVE, hi);
        ok = px_binary_op(PX_BINARY_OP_MORE_EQUAL, val, lo) == px_const_true &&
            px_binary_op(PX_BINARY_OP_LESS, val, hi) == px_const_true;
    } else {
        px_obj_t hi = px_binary_op(PX_BINARY_OP_LSHIFT, one, PX_OBJ_NEW_SMALL_INT(8 * size));
        ok = px_obj_int_sign(val) >= 0 && px_binary_op(PX_BINARY_OP_LESS, val, hi) == px_const_true;
    }
    if (!ok) {
        px_raise_OverflowError_varg(PX_ERROR_TEXT("value must fit in %d byte(s)"), (int)size);
    }
}

// Writes an integer value of size bytes at dest after the range check.
static void store_int(px_obj_t val, size_t size, bool is_signed, bool big_endian, byte *dest) {
    if (!px_obj_is_int(val)) {
        // bool and objects answering INT_MAYBE; TypeError for the rest.
        val = px_obj_new_int(px_obj_get_int(val));
    }
    // The check raises before any byte is written, so a value out of range leaves dest as it was.
    check_int_range(val, size, is_signed);
    if (px_obj_is_small_int(val)) {
        // Going through long long sign-extends a negative value first, so -2 with size 2 is stored
        // as FE FF in little endian.
        px_binary_set_int(size, big_endian, dest, (unsigned long long)(long long)PX_OBJ_SMALL_INT_VALUE(val));
    } else {
        px_obj_int_to_bytes_impl(val, big_endian, size, dest);
    }
}

// Only an unsigned eight-byte value can use the top bit of v as magnitude; narrower unsigned
// values are non-negative in a long long already.
static px_obj_t new_int_of(long long v, bool is_signed, size_t size) {
    if (is_signed || size < 8) {
        return px_obj_new_int_from_ll(v);
    }
    return px_obj_new_int_from_ull((unsigned long long)v);
}

// Narrowing helper: px_obj_new_int_from_ll always makes a big int.
static px_obj_t small_or_ll(long long v, bool is_signed, size_t size) {
    // A 'Q' of eight FF bytes arrives as -1, which lies in the small int range. The v >= 0 test
    // sends it on to become 2^64 - 1.
    if (v >= PX_SMALL_INT_MIN && v <= PX_SMALL_INT_MAX && (is_signed || v >= 0)) {
        return PX_OBJ_NEW_SMALL_INT((px_int_t)v);
    }
    return new_int_of(v, is_signed, size);
}

// Reads one value of code at p (little endian unless big_endian).
static px_obj_t get_value(char code, const byte *p, bool big_endian) {
    // Floats are read as an integer of the same width and then copied bit for bit, so byte order
    // is dealt with in px_binary_get_int alone.
    switch (code) {
        case 'f': {
            uint32_t r = (uint32_t)px_binary_get_int(4, false, big_endian, p);
            px_float_t f;
            memcpy(&f, &r, sizeof(f));
            return px_obj_new_float(f);
        }
        case 'd': {
            uint64_t r = (uint64_t)px_binary_get_int(8, false, big_endian, p);
            double d;
            memcpy(&d, &r, sizeof(d));
            // The double is narrowed to px_float_t, so digits beyond that type's precision are
            // lost.
            return px_obj_new_float((px_float_t)d);
        }
        case 'e':
            return px_obj_new_float(px_binary_half_to_float((uint16_t)px_binary_get_int(2, false, big_endian, p)));
        default: {
            size_t size = native_size(code);
            if (size == 0 || code == 'x') {
                return PX_OBJ_NEW_SMALL_INT(0);
            }
            bool sgn = is_signed_code(code);
            return small_or_ll(px_binary_get_int(size, sgn, big_endian, p), sgn, size);
        }
    }
}

// Writes one value of code at p.
static void set_value(char code, byte *p, px_obj_t val, bool big_endian) {
    switch (code) {
        case 'f': {
            px_float_t f = px_obj_get_float(val);
            uint32_t r;
            memcpy(&r, &f, sizeof(r));
            px_binary_set_int(4, big_endian, p, r);
            return;
        }
        case 'd': {
            double d = px_obj_get_float(val);
            uint64_t r;
            memcpy(&r, &d, sizeof(r));
            px_binary_set_int(8, big_endian, p, r);
            return;
        }
        case 'e':
            px_binary_set_int(2, big_endian, p, px_binary_float_to_half(px_obj_get_float(val)));
            return;
        default: {
            size_t size = native_size(code);
            // A pad byte is left untouched rather than zeroed, and val is not looked at.
            if (size == 0 || code == 'x') {
                return;
            }
            store_int(val, size, is_signed_code(code), big_endian, p);
            return;
        }
    }
}

px_obj_t px_binary_get_val_array(char typecode, const void *items, size_t index) {
    size_t size = native_size(typecode);
    if (size == 0) {
        return PX_OBJ_NEW_SMALL_INT(0);
    }
    // index is not checked against a length; the caller must keep it within the array.
    const byte *p = (const byte *)items + index * size;
    if (typecode == BYTEARRAY_TYPECODE || typecode == 'B') {
        return PX_OBJ_NEW_SMALL_INT(*p);
    }
    if (typecode == 'e') {
        return PX_OBJ_NEW_SMALL_INT(0);  // arrays hold no binary16 elements
    }
    return get_value(typecode, p, false);
}

void px_binary_set_val_array(char typecode, void *items, size_t index, px_obj_t val_in) {
    size_t size = native_size(typecode);
    // These codes store nothing. For 'e' an int or bool is ignored, while other values raise
    // TypeError.
    if (size == 0 || typecode == 'e' || typecode == 'x') {
        if (typecode == 'e' && !px_obj_is_int(val_in) && !px_obj_is_bool(val_in)) {
            px_raise_TypeError(PX_ERROR_TEXT("can't store a float in a binary16 array"));
        }
        return;
    }
    char code = typecode == BYTEARRAY_TYPECODE ? 'B' : typecode;
    set_value(code, (byte *)items + index * size, val_in, false);
}

// Unlike px_binary_set_val_array this makes no range check: 300 stored as 'B' keeps only its low
// byte, 44.
void px_binary_set_val_array_from_int(char typecode, void *items, size_t index, px_int_t val) {
    size_t size = native_size(typecode);
    if (size == 0 || typecode == 'e' || typecode == 'x') {
        return;
    }
    byte *p = (byte *)items + index * size;
    // The two float branches copy the host's own byte layout, while px_binary_get_val_array reads
    // elements as little endian, so the pair agrees on a little-endian machine.
    if (typecode == 'f') {
        px_float_t f = (px_float_t)val;
        memcpy(p, &f, 4);
    } else if (typecode == 'd') {
        double d = (double)val;
        memcpy(p, &d, 8);
    } else {
        px_binary_set_int(size, false, p, (unsigned long long)(long long)val);
    }
}

static byte *align_ptr(char struct_type, char val_type, byte *p_base, byte *p, size_t *psize) {
    size_t align;
    size_t size = px_binary_get_size(struct_type, val_type, &align);
    size_t off = (size_t)(p - p_base);
    // Padding is counted from p_base, not from the machine address. An 'i' under '@' at offset 5
    // moves 4 - 1 = 3 bytes on, to offset 8.
    if (align > 1 && off % align != 0) {
        p += align - off % align;
    }
    *psize = size;
    return p;
}

px_obj_t px_binary_get_val(char struct_type, char val_type, byte *p_base, byte **ptr) {
    size_t size;
    byte *p = align_ptr(struct_type, val_type, p_base, *ptr, &size);
    *ptr = p + size;
    // '@' and '<' both mean little endian here; they differ only in alignment.
    bool big_endian = struct_type == '>' || struct_type == '!';
    return get_value(val_type, p, big_endian);
}

// *ptr moves on before the value is converted, so it has already advanced when set_value raises
// for a bad type or range.
void px_binary_set_val(char struct_type, char val_type, px_obj_t val_in, byte *p_base, byte **ptr) {
    size_t size;
    byte *p = align_ptr(struct_type, val_type, p_base, *ptr, &size);
    *ptr = p + size;
    bool big_endian = struct_type == '>' || struct_type == '!';
    set_value(val_type, p, val_in, big_endian);
}
