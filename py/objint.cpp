// The int type: small ints and big ints, every operator, conversions to
// and from machine words, floats, text and bytes, and the int methods.
#include "py/objint.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/objfloat.h"
#include "py/gc.h"

#include <cmath>

// ---------------------------------------------------------------------------
// Construction

px_obj_int_t *px_obj_int_new_mpz(void) {
    // Used where the digit count is not known beforehand, as for powers, parsed text and large
    // floats. The digits are managed by the mpz code, unlike those of int_new_sized, which sit in
    // the record's own block.
    px_obj_int_t *o = px_obj_malloc(px_obj_int_t, &px_type_int);
    mpz_init_zero(&o->mpz);
    return o;
}

// A big int with room for ndig digits in its own block, after the record:
// one allocation per result instead of two.  The digits are fixed (never
// reallocated), so the capacity must cover the result.  The block is not
// scanned: its type is const data and its digit pointer points into itself.
static px_obj_int_t *int_new_sized(size_t ndig) {
    if (ndig < MPZ_NUM_DIG_FOR_INT) {
        ndig = MPZ_NUM_DIG_FOR_INT;
    }
#if PX_OPT_FAST_PATHS
    // a dead big int of about the size wanted serves without an allocation
    px_obj_int_t *old = (px_obj_int_t *)PX_OBJ_TO_PTR(PX_STATE_THREAD(int_recycled));
    // The upper limit keeps a small result from tying up a large block: a request for 4 digits
    // accepts a kept object with 4 to 16.
    if (old != nullptr && old->mpz.alloc >= ndig && old->mpz.alloc <= 2 * ndig + 8) {
        // The slot is emptied before the object is handed out, so the same object cannot serve two
        // results. Sign and length are reset, while capacity, digit pointer and the fixed mark
        // still describe the same block.
        PX_STATE_THREAD(int_recycled) = PX_OBJ_NULL;
        old->mpz.neg = 0;
        old->mpz.len = 0;
        return old;
    }
#endif
    // The checked arithmetic keeps a huge digit count from wrapping round to a small block that
    // the digits would then overrun.
    size_t bytes = px_checked_mul_add(sizeof(mpz_dig_t), ndig, sizeof(px_obj_int_t));
#if PX_OPT_FAST_PATHS
    // the digits fill the heap blocks the allocation takes anyway: room a
    // later result written over this one can use (px_obj_int_binary_op_reuse)
    if (bytes % BYTES_PER_BLOCK != 0) {
        // The capacity is recomputed from the rounded size, so alloc states the room really there.
        // With 16-byte blocks, for example, 28 bytes become 32 and leave space for one more 4-byte
        // digit.
        bytes += BYTES_PER_BLOCK - bytes % BYTES_PER_BLOCK;
        ndig = (bytes - sizeof(px_obj_int_t)) / sizeof(mpz_dig_t);
    }
#endif
    px_obj_int_t *o = (px_obj_int_t *)m_malloc_helper(bytes, M_FLAG_RAISE);
    o->base.type = &px_type_int;
    o->mpz.neg = 0;
    o->mpz.fixed_dig = 1;
    o->mpz.alloc = ndig;
    o->mpz.len = 0;
    o->mpz.dig = (mpz_dig_t *)(o + 1);
    return o;
}

px_obj_t px_obj_int_narrow(px_obj_int_t *o) {
    px_int_t v;
    // Both tests are needed: a value can fit a machine word and still lie outside the small-int
    // range, as 2**30 does. When the value is small, the record is simply dropped and the caller
    // must use the returned object instead.
    if (mpz_as_int_checked(&o->mpz, &v) && PX_SMALL_INT_FITS(v)) {
        return PX_OBJ_NEW_SMALL_INT(v);
    }
    return PX_OBJ_FROM_PTR(o);
}

#if PX_OPT_FAST_PATHS
// Digits of a binary operation's result formed on the native stack.
#define INT_STACK_DIGITS (4)

// A small int, or a big int of exactly z's digits.
static px_obj_t int_from_mpz(const mpz_t *z) {
    px_int_t v;
    if (mpz_as_int_checked(z, &v) && PX_SMALL_INT_FITS(v)) {
        return PX_OBJ_NEW_SMALL_INT(v);
    }
    // The digits are copied into a new record, so z may live on the caller's native stack.
    px_obj_int_t *o = int_new_sized(z->len);
    mpz_set(&o->mpz, z);
    return PX_OBJ_FROM_PTR(o);
}
#endif

px_obj_t px_obj_new_int(px_int_t value) {
    if (PX_SMALL_INT_FITS(value)) {
        return PX_OBJ_NEW_SMALL_INT(value);
    }
    px_obj_int_t *o = int_new_sized(MPZ_NUM_DIG_FOR_INT);
    mpz_set_from_int(&o->mpz, value);
    return PX_OBJ_FROM_PTR(o);
}

px_obj_t px_obj_new_int_from_uint(px_uint_t value) {
    // The comparison is unsigned, so values with the top bit set count as large and not as
    // negative.
    if (value <= (px_uint_t)PX_SMALL_INT_MAX) {
        return PX_OBJ_NEW_SMALL_INT(value);
    }
    px_obj_int_t *o = int_new_sized(MPZ_NUM_DIG_FOR_LL);
    mpz_set_from_ll(&o->mpz, (long long)value, false);
    return PX_OBJ_FROM_PTR(o);
}

// 64-bit values narrow to small ints like every other int result: callers
// (the small-int multiply among them) rely on small values being small.
px_obj_t px_obj_new_int_from_ll(long long val) {
    if (val >= PX_SMALL_INT_MIN && val <= PX_SMALL_INT_MAX) {
        return PX_OBJ_NEW_SMALL_INT((px_int_t)val);
    }
    px_obj_int_t *o = int_new_sized(MPZ_NUM_DIG_FOR_LL);
    mpz_set_from_ll(&o->mpz, val, true);
    return PX_OBJ_FROM_PTR(o);
}

px_obj_t px_obj_new_int_from_ull(unsigned long long val) {
    if (val <= (unsigned long long)PX_SMALL_INT_MAX) {
        return PX_OBJ_NEW_SMALL_INT((px_int_t)val);
    }
    px_obj_int_t *o = int_new_sized(MPZ_NUM_DIG_FOR_LL);
    // The cast keeps the bit pattern and the false flag has it read as unsigned, so 2**64 - 1 does
    // not turn into -1.
    mpz_set_from_ll(&o->mpz, (long long)val, false);
    return PX_OBJ_FROM_PTR(o);
}


px_obj_t px_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base) {
    px_obj_int_t *o = px_obj_int_new_mpz();
    // n is the number of characters consumed. The caller's pointer is moved past them, which lets
    // it see whether text is left over.
    size_t n = mpz_set_from_str(&o->mpz, *str, len, neg, base);
    *str += n;
    return PX_OBJ_FROM_PTR(o);
}

px_obj_t px_obj_new_int_from_float(px_float_t val) {
    // NaN and the infinities have no integer value and must be turned away before the range test
    // and the digit conversion.
    if (std::isnan(val)) {
        px_raise_ValueError_varg(PX_ERROR_TEXT("can't convert %s to int"), "NaN");
    }
    if (std::isinf(val)) {
        px_raise_OverflowError_varg(PX_ERROR_TEXT("can't convert %s to int"), "inf");
    }
    // Compare before casting: converting an out-of-range float to an
    // integer is undefined and differs between x86 and ARM.
    px_float_t t = px_float_trunc(val);
    // The upper bound is written as 2**30, the negated minimum, because the largest small int,
    // 2**30 - 1, has 30 significant bits and would round in single precision.
    if (t >= (px_float_t)PX_SMALL_INT_MIN && t < -(px_float_t)PX_SMALL_INT_MIN) {
        return PX_OBJ_NEW_SMALL_INT((px_int_t)t);
    }
    px_obj_int_t *o = px_obj_int_new_mpz();
    mpz_set_from_float(&o->mpz, val);
    return PX_OBJ_FROM_PTR(o);
}

px_obj_t px_obj_int_from_bytes_impl(bool big_endian, size_t len, const byte *buf) {
    // Most significant byte first into a machine word while it cannot
    // overflow a small int; otherwise the whole buffer as a big int.
    px_uint_t value = 0;
    for (size_t i = 0; i < len; ++i) {
        // With value at most 0x3FFFFF, one more byte gives at most 0x3FFFFFFF, which is 2**30 - 1,
        // the largest small int. Leading zero bytes leave value at 0, so a long buffer holding a
        // small number never leaves the fast loop.
        if (value > 0x3FFFFF) {
            px_obj_int_t *o = px_obj_int_new_mpz();
            mpz_set_from_bytes(&o->mpz, big_endian, len, buf);
            return px_obj_int_narrow(o);
        }
        value = (value << 8) | buf[big_endian ? i : len - 1 - i];
    }
    return px_obj_new_int_from_uint(value);
}

// ---------------------------------------------------------------------------
// Access

static inline const mpz_t *big(px_const_obj_t o) {
    return &((const px_obj_int_t *)o)->mpz;
}

// The mpz of an int; a small int is put into tmp over the two-digit array dig.
static const mpz_t *int_as_mpz(px_const_obj_t o, mpz_t *tmp, mpz_dig_t *dig) {
    // The returned pointer refers either to tmp or into the object itself, so tmp and dig must
    // outlive its use, and the object must not be changed meanwhile unless the operation allows
    // it.
    if (px_obj_is_small_int(o)) {
        mpz_init_fixed_from_int(tmp, dig, MPZ_NUM_DIG_FOR_INT, PX_OBJ_SMALL_INT_VALUE(o));
        return tmp;
    }
    return big(o);
}

bool px_obj_int_is_small_or_fits(px_const_obj_t o) {
    px_int_t v;
    return px_obj_is_small_int(o) || mpz_as_int_checked(big(o), &v);
}

px_int_t px_obj_int_get_truncated(px_const_obj_t self_in) {
    if (px_obj_is_small_int(self_in)) {
        return PX_OBJ_SMALL_INT_VALUE(self_in);
    }
    // Higher digits are dropped without an error; callers that need the exact value use
    // px_obj_int_get_checked.
    return (px_int_t)mpz_low_word(big(self_in));
}

px_int_t px_obj_int_get_checked(px_const_obj_t self_in) {
    if (px_obj_is_small_int(self_in)) {
        return PX_OBJ_SMALL_INT_VALUE(self_in);
    }
    px_int_t v;
    if (!mpz_as_int_checked(big(self_in), &v)) {
        px_raise_OverflowError_varg(PX_ERROR_TEXT("overflow converting long int to machine word"));
    }
    return v;
}

px_uint_t px_obj_int_get_uint_checked(px_const_obj_t self_in) {
    if (px_obj_is_small_int(self_in)) {
        // A negative small int falls through to the raise at the end, which it shares with big
        // ints that do not fit an unsigned word.
        px_int_t v = PX_OBJ_SMALL_INT_VALUE(self_in);
        if (v >= 0) {
            return (px_uint_t)v;
        }
    } else {
        px_uint_t v;
        if (mpz_as_uint_checked(big(self_in), &v)) {
            return v;
        }
    }
    px_raise_OverflowError_varg(PX_ERROR_TEXT("overflow converting long int to machine word"));
}

px_float_t px_obj_int_as_float_impl(px_obj_t self_in) {
    if (px_obj_is_small_int(self_in)) {
        return (px_float_t)PX_OBJ_SMALL_INT_VALUE(self_in);
    }
    return (px_float_t)mpz_as_double(big(self_in));
}

int px_obj_int_sign(px_obj_t self_in) {
    if (px_obj_is_small_int(self_in)) {
        px_int_t v = PX_OBJ_SMALL_INT_VALUE(self_in);
        return v < 0 ? -1 : v > 0 ? 1 : 0;
    }
    const mpz_t *z = big(self_in);
    // Zero is recognised by its length before the sign flag is looked at, so a zero gives 0
    // whatever the flag holds.
    return z->len == 0 ? 0 : z->neg ? -1 : 1;
}

size_t px_obj_int_bit_length(px_const_obj_t self_in) {
    if (px_obj_is_small_int(self_in)) {
        px_int_t v = PX_OBJ_SMALL_INT_VALUE(self_in);
        // The magnitude is formed in unsigned arithmetic, where negation cannot overflow. For -5
        // it is 5, and 32 minus 29 leading zeros gives 3 bits. Zero is handled apart because
        // __builtin_clz is undefined for it.
        px_uint_t m = v < 0 ? (px_uint_t)0 - (px_uint_t)v : (px_uint_t)v;
        return m == 0 ? 0 : 32 - (size_t)__builtin_clz(m);
    }
    return mpz_bit_length(big(self_in));
}

// ---------------------------------------------------------------------------
// Text

static unsigned log2_floor(unsigned base) {
    // Counts how often the base can be halved: 3 for base 10, 4 for 16 and 5 for 36. Rounding down
    // makes px_int_format_size assume fewer bits per digit than there are, so its estimate errs on
    // the long side.
    unsigned n = 0;
    while (base > 1) {
        base >>= 1;
        ++n;
    }
    return n;
}

size_t px_int_format_size(size_t num_bits, int base, const char *prefix, char comma) {
    if (base < 2 || base > 36) {
        base = 10;
    }
    // For 32 bits in base 10 this gives 32 / 3 = 10 digits. With a comma there are 10 / 3 = 3
    // separators, and the final 3 covers the rounded-down division, the sign and the closing null,
    // 16 bytes in all.
    size_t ndigits = num_bits / log2_floor((unsigned)base);
    size_t nseps = comma ? ndigits / (base == 10 ? 3 : 4) : 0;
    return ndigits + nseps + (prefix ? strlen(prefix) : 0) + 3;
}

// Writes a machine word's digits like mpz_as_str_inpl.
static size_t format_word(char *str, px_int_t v, unsigned base, const char *prefix, char base_char, char comma) {
    // Unsigned negation again, so the most negative word also has a correct magnitude.
    px_uint_t m = v < 0 ? (px_uint_t)0 - (px_uint_t)v : (px_uint_t)v;
    char *s = str;
    unsigned group = base == 10 ? 3 : 4;
    unsigned in_group = 0;
    // Digits come out lowest first and the text is turned round at the end. The test stands at the
    // bottom of the loop so that 0 still writes one digit.
    do {
        unsigned d = (unsigned)(m % base);
        m /= base;
        *s++ = (char)(d < 10 ? '0' + d : base_char + d - 10);
        // The separator is written only if more digits follow, so 123 gets none in front. The
        // value 1234567 is built as "765,432,1" and reads 1,234,567 once reversed.
        if (comma && ++in_group == group && m != 0) {
            *s++ = comma;
            in_group = 0;
        }
    } while (m != 0);
    if (prefix != nullptr) {
        // The prefix goes in backwards and the sign after it, so that the reversal puts both in
        // front in the right order: -31 in base 16 with prefix 0x is built as "f1x0-" and becomes
        // "-0x1f".
        for (size_t pl = strlen(prefix); pl > 0;) {
            *s++ = prefix[--pl];
        }
    }
    if (v < 0) {
        *s++ = '-';
    }
    size_t len = (size_t)(s - str);
    for (size_t i = 0; i < len / 2; ++i) {
        char t = str[i];
        str[i] = str[len - 1 - i];
        str[len - 1 - i] = t;
    }
    str[len] = 0;
    return len;
}

char *px_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, px_const_obj_t self_in,
    int base, const char *prefix, char base_char, char comma) {
    if (base < 2 || base > 36) {
        base = 10;
    }
    if (base_char == 0) {
        base_char = 'a';
    }
    // True and False are immediate words and not int records, so they are turned into 1 and 0
    // before the value is read.
    if (px_obj_is_bool(self_in)) {
        self_in = PX_OBJ_NEW_SMALL_INT(self_in == px_const_true ? 1 : 0);
    } else if (!px_obj_is_int(self_in)) {
        px_raise_TypeError_int_conversion(self_in);
    }
    bool small = px_obj_is_small_int(self_in);
    // A big int is sized by its whole digits, which may count some unused high bits; the buffer is
    // then a little larger than needed, never too small.
    size_t bits = small ? 32 : big(self_in)->len * MPZ_DIG_SIZE;
    size_t needed = px_int_format_size(bits, base, prefix, comma);
    // The caller's buffer is used when it is large enough. Otherwise the caller's pointer and size
    // are replaced by a heap buffer, and the old buffer is left alone since it may be on the
    // native stack.
    if (*buf_size < needed) {
        *buf = m_new(char, needed);
        *buf_size = needed;
    }
    if (small) {
        *fmt_size = format_word(*buf, PX_OBJ_SMALL_INT_VALUE(self_in), (unsigned)base, prefix, base_char, comma);
    } else {
        *fmt_size = mpz_as_str_inpl(big(self_in), (unsigned)base, prefix, base_char, comma, *buf);
    }
    return *buf;
}

static void int_print(const px_print_t *print, px_obj_t self_in, px_print_kind_t kind) {
    (void)kind;
    // 16 bytes hold every small int; longer numbers take a heap buffer
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size;
    char *str = px_obj_int_formatted(&buf, &buf_size, &fmt_size, self_in, 10, nullptr, 'a', '\0');
    print->print_strn(print->data, str, fmt_size);
    // A changed pointer is the sign that the formatter allocated, and the buffer is then this
    // function's to free.
    if (buf != stack_buf) {
        m_del(char, buf, buf_size);
    }
}

// ---------------------------------------------------------------------------
// Operators on small ints

PX_NORETURN static void raise_negative_shift(void) {
    px_raise_ValueError(PX_ERROR_TEXT("negative shift count"));
}

static px_obj_t big_binary_op(px_binary_op_t op, px_obj_t lhs_in, px_obj_t rhs_in);

// a ** b for b >= 0 on machine words; PX_OBJ_NULL when a product overflows.
static px_obj_t small_pow(px_int_t a, px_int_t b) {
    // Squares the base once per exponent bit and multiplies it in where the bit is set. For 3 **
    // 5, bits 101, result becomes 3, the base goes to 9 and then 81, and the result ends at 3 * 81
    // = 243. Both numbers are held to the small-int range after each step, so a product stays
    // within 2**60 and cannot overflow 64 bits.
    long long result = 1;
    long long base = a;
    while (b != 0) {
        if (b & 1) {
            result *= base;
            if (result > PX_SMALL_INT_MAX || result < PX_SMALL_INT_MIN) {
                return PX_OBJ_NULL;
            }
        }
        b >>= 1;
        // Leaving before the last squaring matters: a base that is no longer needed could exceed
        // the range and send a result that fits to the slower path.
        if (b == 0) {
            break;
        }
        base *= base;
        if (base > PX_SMALL_INT_MAX || base < PX_SMALL_INT_MIN) {
            return PX_OBJ_NULL;
        }
    }
    return PX_OBJ_NEW_SMALL_INT((px_int_t)result);
}

px_obj_t px_obj_int_small_binary_op(px_binary_op_t op, px_int_t a, px_int_t b) {
    // The in-place operators are numbered in the same order as the plain ones, so a constant
    // offset maps one to the other. Ints are immutable, and both forms give the same result.
    if (op >= PX_BINARY_OP_INPLACE_OR && op <= PX_BINARY_OP_INPLACE_POWER) {
        op = (px_binary_op_t)(op + PX_BINARY_OP_INPLACE_TO_PLAIN);
    }
    switch (op) {
        case PX_BINARY_OP_LESS: return px_obj_new_bool(a < b);
        case PX_BINARY_OP_MORE: return px_obj_new_bool(a > b);
        case PX_BINARY_OP_EQUAL: return px_obj_new_bool(a == b);
        case PX_BINARY_OP_LESS_EQUAL: return px_obj_new_bool(a <= b);
        case PX_BINARY_OP_MORE_EQUAL: return px_obj_new_bool(a >= b);
        case PX_BINARY_OP_NOT_EQUAL: return px_obj_new_bool(a != b);
        case PX_BINARY_OP_OR: return PX_OBJ_NEW_SMALL_INT(a | b);
        case PX_BINARY_OP_XOR: return PX_OBJ_NEW_SMALL_INT(a ^ b);
        case PX_BINARY_OP_AND: return PX_OBJ_NEW_SMALL_INT(a & b);
        case PX_BINARY_OP_LSHIFT: {
            if (b < 0) {
                raise_negative_shift();
            }
            // Zero stays zero for any count, so 0 << 1000000 does not reserve digits for a million
            // bits.
            if (a == 0) {
                return PX_OBJ_NEW_SMALL_INT(0);
            }
            // Check in 64 bits: a shift whose result leaves the small-int
            // range (even (-1) << 31, which still fits a machine word) goes
            // to the big-int path.
            if (b < 31) {
                long long r = (long long)a << b;
                if (r >= PX_SMALL_INT_MIN && r <= PX_SMALL_INT_MAX) {
                    return PX_OBJ_NEW_SMALL_INT((px_int_t)r);
                }
            }
            return big_binary_op(op, PX_OBJ_NEW_SMALL_INT(a), PX_OBJ_NEW_SMALL_INT(b));
        }
        case PX_BINARY_OP_RSHIFT:
            if (b < 0) {
                raise_negative_shift();
            }
            // Shifting a 32-bit word by 32 or more is undefined in C++, and a shift by 31 already
            // leaves just the sign: 0 or -1.
            return PX_OBJ_NEW_SMALL_INT(a >> (b > 31 ? 31 : b));
        // Two small ints add up to something between -2**31 and 2**31 - 2, which a 32-bit word
        // holds. px_obj_new_int then moves sums outside the small range into a big int.
        case PX_BINARY_OP_ADD: return px_obj_new_int(a + b);
        case PX_BINARY_OP_SUBTRACT: return px_obj_new_int(a - b);
        // The product of two small ints is at most 2**60 in magnitude, so the widening to 64 bits
        // has to happen before the multiplication.
        case PX_BINARY_OP_MULTIPLY: return px_obj_new_int_from_ll((long long)a * b);
        case PX_BINARY_OP_FLOOR_DIVIDE:
        case PX_BINARY_OP_MODULO:
        case PX_BINARY_OP_DIVMOD: {
            if (b == 0) {
                px_raise_ZeroDivisionError();
            }
            px_int_t q = a / b, r = a % b;
            // C++ division truncates toward zero, while Python rounds down and gives the remainder
            // the divisor's sign. For -7 and 2, C++ yields q = -3 and r = -1; the correction makes
            // them -4 and 1.
            if (r != 0 && ((r < 0) != (b < 0))) {
                q -= 1;
                r += b;
            }
            if (op == PX_BINARY_OP_FLOOR_DIVIDE) {
                return px_obj_new_int(q);  // -2**30 // -1 leaves the range
            }
            if (op == PX_BINARY_OP_MODULO) {
                return PX_OBJ_NEW_SMALL_INT(r);
            }
            px_obj_t t[2] = {px_obj_new_int(q), PX_OBJ_NEW_SMALL_INT(r)};
            return px_obj_new_tuple(2, t);
        }
        case PX_BINARY_OP_TRUE_DIVIDE:
            if (b == 0) {
                px_raise_ZeroDivisionError();
            }
            return px_obj_new_float((px_float_t)a / (px_float_t)b);
        case PX_BINARY_OP_POWER: {
            // A negative exponent gives a fraction, so the work goes to the float operator.
            if (b < 0) {
                return px_obj_float_binary_op(PX_BINARY_OP_POWER, (px_float_t)a, PX_OBJ_NEW_SMALL_INT(b));
            }
            px_obj_t r = small_pow(a, b);
            // Null says that a step left the small range, and the power is computed again from the
            // start with digits.
            if (r != PX_OBJ_NULL) {
                return r;
            }
            return big_binary_op(op, PX_OBJ_NEW_SMALL_INT(a), PX_OBJ_NEW_SMALL_INT(b));
        }
        default:
            return PX_OBJ_NULL;
    }
}

// ---------------------------------------------------------------------------
// Operators on big ints (either operand may be small)

// lhs / rhs in single precision, scaling first so that two numbers beyond
// the float range still divide to their true quotient (10**40 / 10**39).
static px_obj_t true_divide(const mpz_t *a, const mpz_t *b) {
    if (mpz_is_zero(b)) {
        px_raise_ZeroDivisionError();
    }
    int ea, eb;
    // Each operand is split into a scaled mantissa and a binary exponent. The mantissas are
    // divided while they are of ordinary size, and the difference of the exponents is applied
    // last.
    double ma = mpz_as_scaled_double(a, &ea);
    double mb = mpz_as_scaled_double(b, &eb);
    double q = std::ldexp(ma / mb, ea - eb);
    return px_obj_new_float((px_float_t)q);
}

#if PX_OPT_FAST_PATHS && MPZ_DIG_SIZE == 32
// The value of an int whose magnitude is below 2^63.
static inline bool int_as_ll(px_obj_t o, long long *v) {
    if (px_obj_is_small_int(o)) {
        *v = PX_OBJ_SMALL_INT_VALUE(o);
        return true;
    }
    const mpz_t *z = big(o);
    // Two 32-bit digits hold 64 bits, so the top bit of the upper digit must be clear for the
    // magnitude to stay below 2**63. The negation further down then cannot overflow.
    if (z->len > 2 || (z->len == 2 && (z->dig[1] >> 31) != 0)) {
        return false;
    }
    unsigned long long m = z->len == 0 ? 0 : z->len == 1 ? z->dig[0] : ((unsigned long long)z->dig[1] << 32) | z->dig[0];
    *v = z->neg ? -(long long)m : (long long)m;
    return true;
}

// The operators on values below 2^63 in magnitude, as the digit code
// would compute them; null where the result could leave 64 bits or the
// operation is not one of these (the digit code then runs).
static px_obj_t ll_binary_op(px_binary_op_t op, long long a, long long b) {
    long long r;
    switch (op) {
        case PX_BINARY_OP_LESS: return px_obj_new_bool(a < b);
        case PX_BINARY_OP_MORE: return px_obj_new_bool(a > b);
        case PX_BINARY_OP_EQUAL: return px_obj_new_bool(a == b);
        case PX_BINARY_OP_LESS_EQUAL: return px_obj_new_bool(a <= b);
        case PX_BINARY_OP_MORE_EQUAL: return px_obj_new_bool(a >= b);
        case PX_BINARY_OP_NOT_EQUAL: return px_obj_new_bool(a != b);
        // two's complement of 64 bits agrees with the infinite one here
        case PX_BINARY_OP_OR: return px_obj_new_int_from_ll(a | b);
        case PX_BINARY_OP_XOR: return px_obj_new_int_from_ll(a ^ b);
        case PX_BINARY_OP_AND: return px_obj_new_int_from_ll(a & b);
        case PX_BINARY_OP_ADD:
            // The builtin reports whether the true sum left 64 bits; if so, r is not used and the
            // caller repeats the addition with digits.
            return __builtin_add_overflow(a, b, &r) ? PX_OBJ_NULL : px_obj_new_int_from_ll(r);
        case PX_BINARY_OP_SUBTRACT:
            return __builtin_sub_overflow(a, b, &r) ? PX_OBJ_NULL : px_obj_new_int_from_ll(r);
        case PX_BINARY_OP_MULTIPLY:
            return __builtin_mul_overflow(a, b, &r) ? PX_OBJ_NULL : px_obj_new_int_from_ll(r);
        case PX_BINARY_OP_FLOOR_DIVIDE:
        case PX_BINARY_OP_MODULO: {
            if (b == 0) {
                return PX_OBJ_NULL;  // raises in the digit code
            }
            long long q = a / b, m = a % b;  // |a| < 2^63: no overflow
            // The same correction as for small ints: rounding goes down and the remainder takes
            // the divisor's sign.
            if (m != 0 && ((m < 0) != (b < 0))) {
                q -= 1;
                m += b;
            }
            return px_obj_new_int_from_ll(op == PX_BINARY_OP_FLOOR_DIVIDE ? q : m);
        }
        default: return PX_OBJ_NULL;
    }
}
#endif

static px_obj_t big_binary_op(px_binary_op_t op, px_obj_t lhs_in, px_obj_t rhs_in) {
#if PX_OPT_FAST_PATHS && MPZ_DIG_SIZE == 32
    {
        long long x, y;
        // Values under 2**63 are tried in machine arithmetic first. A null result is no error
        // here, it just lets the digit code below take over.
        if (int_as_ll(lhs_in, &x) && int_as_ll(rhs_in, &y)) {
            px_obj_t r = ll_binary_op(op, x, y);
            if (r != PX_OBJ_NULL) {
                return r;
            }
        }
    }
#endif
    mpz_t ltmp, rtmp;
    mpz_dig_t ldig[MPZ_NUM_DIG_FOR_INT], rdig[MPZ_NUM_DIG_FOR_INT];
    // ltmp and rtmp give a small operand digits on this stack frame, so the code below need not
    // care which operand was small.
    const mpz_t *a = int_as_mpz(lhs_in, &ltmp, ldig);
    const mpz_t *b = int_as_mpz(rhs_in, &rtmp, rdig);

    switch (op) {
        case PX_BINARY_OP_LESS: return px_obj_new_bool(mpz_cmp(a, b) < 0);
        case PX_BINARY_OP_MORE: return px_obj_new_bool(mpz_cmp(a, b) > 0);
        case PX_BINARY_OP_EQUAL: return px_obj_new_bool(mpz_cmp(a, b) == 0);
        case PX_BINARY_OP_LESS_EQUAL: return px_obj_new_bool(mpz_cmp(a, b) <= 0);
        case PX_BINARY_OP_MORE_EQUAL: return px_obj_new_bool(mpz_cmp(a, b) >= 0);
        case PX_BINARY_OP_NOT_EQUAL: return px_obj_new_bool(mpz_cmp(a, b) != 0);
        case PX_BINARY_OP_TRUE_DIVIDE: return true_divide(a, b);
        case PX_BINARY_OP_POWER:
            // As with small ints, a negative exponent leaves the integers. The base is converted
            // to a float here and the exponent is passed on as an object.
            if (b->neg) {
                return px_obj_float_binary_op(PX_BINARY_OP_POWER, px_obj_int_as_float_impl(lhs_in), rhs_in);
            }
            break;
        case PX_BINARY_OP_DIVMOD: {
            if (mpz_is_zero(b)) {
                px_raise_ZeroDivisionError();
            }
            px_obj_int_t *q = int_new_sized(a->len >= b->len ? a->len - b->len + 2 : 1);
            px_obj_int_t *r = int_new_sized(b->len + 1);
            mpz_divmod_inpl(&q->mpz, &r->mpz, a, b);
            px_obj_t t[2] = {PX_OBJ_FROM_PTR(q), PX_OBJ_FROM_PTR(r)};
            return px_obj_new_tuple(2, t);
        }
        case PX_BINARY_OP_OR: case PX_BINARY_OP_XOR: case PX_BINARY_OP_AND:
        case PX_BINARY_OP_LSHIFT: case PX_BINARY_OP_RSHIFT:
        case PX_BINARY_OP_ADD: case PX_BINARY_OP_SUBTRACT: case PX_BINARY_OP_MULTIPLY:
        case PX_BINARY_OP_FLOOR_DIVIDE: case PX_BINARY_OP_MODULO:
            break;
        default:
            return PX_OBJ_NULL;
    }

    // every result but a power has a known bound on its digits
    size_t alen = a->len, blen = b->len;
    size_t longer = alen > blen ? alen : blen;
    size_t need;
    switch (op) {
        case PX_BINARY_OP_LSHIFT: {
            px_int_t n = 0;
            if (!b->neg && mpz_as_int_checked(b, &n)) {
                // One digit per whole digit shifted, and one more for the bits pushed over the
                // top. With 32-bit digits, a one-digit number shifted by 40 gets 1 + 40 / 32 + 1 =
                // 3.
                need = px_checked_add(alen, (size_t)n / MPZ_DIG_SIZE + 1);
            } else {
                need = 0;  // raises below
            }
            break;
        }
        case PX_BINARY_OP_RSHIFT: need = alen + 1; break;
        // A product has at most as many digits as its two factors together.
        case PX_BINARY_OP_MULTIPLY: need = px_checked_add(alen, blen); break;
        case PX_BINARY_OP_FLOOR_DIVIDE:
        case PX_BINARY_OP_MODULO:
            // The zero divisor is refused before a result is sized or allocated.
            if (blen == 0) {
                px_raise_ZeroDivisionError();
            }
            // The remainder is smaller than the divisor, so its room depends on b alone. Dividing
            // 5 digits by 2 reserves 5 - 2 + 2 = 5 for the quotient, and a dividend with fewer
            // digits than the divisor gets one.
            need = op == PX_BINARY_OP_MODULO ? blen + 1 : alen >= blen ? alen - blen + 2 : 1;
            break;
        default: need = longer + 1; break;
    }
    // a result of a few digits is formed on the stack first: it is often
    // small enough to become a small int, and then nothing is allocated
    px_obj_int_t *res = nullptr;
    mpz_t *d;
#if PX_OPT_FAST_PATHS
    mpz_dig_t sdig[INT_STACK_DIGITS];
    mpz_t stack_res;
    // Powers are kept off the stack because need is not a real bound for them; it then holds just
    // the default value.
    if (op != PX_BINARY_OP_POWER && need <= INT_STACK_DIGITS) {
        mpz_init_fixed_from_int(&stack_res, sdig, INT_STACK_DIGITS, 0);
        d = &stack_res;
    } else
#endif
    {
        // A power gets digits that are not tied to the record's block, as its size is not worked
        // out above.
        res = op == PX_BINARY_OP_POWER ? px_obj_int_new_mpz() : int_new_sized(need);
        d = &res->mpz;
    }
    switch (op) {
        case PX_BINARY_OP_OR: mpz_or_inpl(d, a, b); break;
        case PX_BINARY_OP_XOR: mpz_xor_inpl(d, a, b); break;
        case PX_BINARY_OP_AND: mpz_and_inpl(d, a, b); break;
        case PX_BINARY_OP_LSHIFT:
        case PX_BINARY_OP_RSHIFT: {
            if (b->neg) {
                raise_negative_shift();
            }
            px_int_t n;
            // A count too large for a machine word is still meaningful for a right shift, but a
            // left shift by it could not be stored.
            if (!mpz_as_int_checked(b, &n)) {
                if (op == PX_BINARY_OP_RSHIFT) {
                    // shifted out entirely: 0, or -1 for a negative number
                    return PX_OBJ_NEW_SMALL_INT(a->neg ? -1 : 0);
                }
                px_raise_OverflowError_varg(PX_ERROR_TEXT("overflow converting long int to machine word"));
            }
            if (op == PX_BINARY_OP_LSHIFT) {
                mpz_shl_inpl(d, a, (size_t)n);
            } else {
                mpz_shr_inpl(d, a, (size_t)n);
            }
            break;
        }
        case PX_BINARY_OP_ADD: mpz_add_inpl(d, a, b); break;
        case PX_BINARY_OP_SUBTRACT: mpz_sub_inpl(d, a, b); break;
        case PX_BINARY_OP_MULTIPLY: mpz_mul_inpl(d, a, b); break;
        case PX_BINARY_OP_FLOOR_DIVIDE:
        case PX_BINARY_OP_MODULO:
            if (mpz_is_zero(b)) {
                px_raise_ZeroDivisionError();
            }
            // The division yields both numbers at once; the null pointer names the one that is not
            // wanted.
            if (op == PX_BINARY_OP_FLOOR_DIVIDE) {
                mpz_divmod_inpl(d, nullptr, a, b);
            } else {
                mpz_divmod_inpl(nullptr, d, a, b);
            }
            break;
        default:  // POWER with a non-negative exponent
            mpz_pow_inpl(d, a, b);
            break;
    }
#if PX_OPT_FAST_PATHS
    // A null res means the digits are on this function's stack. They must be copied out, since a
    // pointer to them would be invalid after the return.
    if (res == nullptr) {
        return int_from_mpz(d);
    }
#endif
    return px_obj_int_narrow(res);
}

#if PX_OPT_FAST_PATHS
void px_obj_int_discard(px_obj_t dead) {
    px_obj_int_t *o = (px_obj_int_t *)PX_OBJ_TO_PTR(dead);
    px_obj_int_t *kept = (px_obj_int_t *)PX_OBJ_TO_PTR(PX_STATE_THREAD(int_recycled));
    // The caller must hold the last reference to dead, because its block is either kept for a
    // later result or freed right here. An object with digits in a separate block is not kept, as
    // int_new_sized expects them in the record's own block.
    if (o->mpz.fixed_dig && (kept == nullptr || o->mpz.alloc > kept->mpz.alloc)) {
        // the larger of the two is kept: it can serve more results
        PX_STATE_THREAD(int_recycled) = dead;
        o = kept;
    }
    // o is now the object that lost: dead itself, or the one kept before. It is null when the slot
    // was empty and dead took it.
    if (o != nullptr) {
        m_free(o);
    }
}

px_obj_t px_obj_int_binary_op_reuse(px_binary_op_t op, px_obj_t lhs_in, px_obj_t rhs_in, px_obj_t spare_in) {
    if (op >= PX_BINARY_OP_INPLACE_OR && op <= PX_BINARY_OP_INPLACE_POWER) {
        op = (px_binary_op_t)(op + PX_BINARY_OP_INPLACE_TO_PLAIN);
    }
    px_obj_int_t *spare = (px_obj_int_t *)PX_OBJ_TO_PTR(spare_in);
    mpz_t ltmp, rtmp;
    mpz_dig_t ldig[MPZ_NUM_DIG_FOR_INT], rdig[MPZ_NUM_DIG_FOR_INT];
    // Both operands must be ints and spare_in a big int, because their records are read without a
    // type test. spare_in may be one of the operands.
    const mpz_t *a = int_as_mpz(lhs_in, &ltmp, ldig);
    const mpz_t *b = int_as_mpz(rhs_in, &rtmp, rdig);
    size_t need;
    switch (op) {
        case PX_BINARY_OP_ADD:
        // A sum or difference can be one digit longer than the longer operand, through the final
        // carry.
        case PX_BINARY_OP_SUBTRACT: need = (a->len > b->len ? a->len : b->len) + 1; break;
        // a product runs in place only when one side is a single digit
        case PX_BINARY_OP_MULTIPLY: need = a->len <= 1 || b->len <= 1 ? a->len + b->len : 0; break;
        default: need = 0; break;
    }
    // the digits are the object's own (fixed) and hold the result; the
    // operations read each digit before writing over it
    if (need == 0 || !spare->mpz.fixed_dig || spare->mpz.alloc < need) {
        // Without enough room the operation runs the normal way and spare_in keeps its value. This
        // also covers operators other than the three handled here.
        return px_obj_int_binary_op(op, lhs_in, rhs_in);
    }
    // From here on the old value of spare_in is lost, so the caller must have no further use for
    // it.
    mpz_t *d = &spare->mpz;
    if (op == PX_BINARY_OP_ADD) {
        mpz_add_inpl(d, a, b);
    } else if (op == PX_BINARY_OP_SUBTRACT) {
        mpz_sub_inpl(d, a, b);
    } else {
        mpz_mul_inpl(d, a, b);
    }
    // If the result fits a small int, that is returned and spare_in is not part of it. The caller
    // has to compare the two to know whether the spare became the result.
    return px_obj_int_narrow(spare);
}
#endif

px_obj_t px_obj_int_binary_op(px_binary_op_t op, px_obj_t lhs_in, px_obj_t rhs_in) {
    if (op >= PX_BINARY_OP_INPLACE_OR && op <= PX_BINARY_OP_INPLACE_POWER) {
        op = (px_binary_op_t)(op + PX_BINARY_OP_INPLACE_TO_PLAIN);
    }
    if (px_obj_is_int(rhs_in)) {
        // Two immediate words can be computed without touching the heap records; a pair with a big
        // int in it goes to the digit code, which accepts small operands as well.
        if (px_obj_is_small_int(lhs_in) && px_obj_is_small_int(rhs_in)) {
            return px_obj_int_small_binary_op(op, PX_OBJ_SMALL_INT_VALUE(lhs_in), PX_OBJ_SMALL_INT_VALUE(rhs_in));
        }
        return big_binary_op(op, lhs_in, rhs_in);
    }
    if (px_obj_is_float(rhs_in)) {
        // comparisons are exact: the int is not rounded to a float first
        px_obj_t res = px_obj_int_compare_float(op, lhs_in, px_obj_float_get(rhs_in));
        // Null means that op is not a comparison. The int is then converted to a float, with the
        // rounding that brings, and the float operator does the rest.
        if (res != PX_OBJ_NULL) {
            return res;
        }
        return px_obj_float_binary_op(op, px_obj_int_as_float_impl(lhs_in), rhs_in);
    }
    if (px_obj_is_type(rhs_in, &px_type_complex)) {
        return px_obj_complex_binary_op(op, px_obj_int_as_float_impl(lhs_in), 0, rhs_in);
    }
    // The bool is replaced by 1 or 0 and the operator is started again, so 5 + True runs as 5 + 1.
    if (px_obj_is_bool(rhs_in)) {
        return px_obj_int_binary_op(op, lhs_in, PX_OBJ_NEW_SMALL_INT(rhs_in == px_const_true ? 1 : 0));
    }
    if (op == PX_BINARY_OP_MULTIPLY && (px_obj_is_str_or_bytes(rhs_in)
        || px_obj_is_type(rhs_in, &px_type_tuple) || px_obj_is_type(rhs_in, &px_type_list))) {
        // n * seq is seq * n
        return px_binary_op(PX_BINARY_OP_MULTIPLY, rhs_in, lhs_in);
    }
    // Null reports that int does not support this operator with this operand; no error is raised
    // here.
    return PX_OBJ_NULL;
}

px_obj_t px_obj_int_unary_op(px_unary_op_t op, px_obj_t o_in) {
    if (px_obj_is_small_int(o_in)) {
        px_int_t v = PX_OBJ_SMALL_INT_VALUE(o_in);
        switch (op) {
            case PX_UNARY_OP_BOOL: return px_obj_new_bool(v != 0);
            // A small int is its own hash and its own integer value, so the object is returned
            // unchanged.
            case PX_UNARY_OP_HASH:
            case PX_UNARY_OP_POSITIVE:
            case PX_UNARY_OP_INT_MAYBE: return o_in;
            case PX_UNARY_OP_NEGATIVE: return px_obj_new_int(-v);  // -(-2**30) is big
            // The complement cannot leave the small range: the largest value, 2**30 - 1, maps to
            // -2**30, the smallest one.
            case PX_UNARY_OP_INVERT: return PX_OBJ_NEW_SMALL_INT(~v);
            case PX_UNARY_OP_ABS: return px_obj_new_int(v < 0 ? -v : v);
            default: return PX_OBJ_NULL;
        }
    }
    const mpz_t *z = big(o_in);
    switch (op) {
        case PX_UNARY_OP_BOOL: return px_obj_new_bool(!mpz_is_zero(z));
        case PX_UNARY_OP_HASH: return PX_OBJ_NEW_SMALL_INT(px_int_hash_word(mpz_low_word(z)));
        case PX_UNARY_OP_POSITIVE:
        case PX_UNARY_OP_INT_MAYBE: return o_in;
        case PX_UNARY_OP_ABS:
            // A number that is not negative is its own absolute value and needs no copy.
            if (!z->neg) {
                return o_in;
            }
            [[fallthrough]];
        case PX_UNARY_OP_NEGATIVE:
        case PX_UNARY_OP_INVERT: {
            px_obj_int_t *r = int_new_sized(z->len + 1);
            if (op == PX_UNARY_OP_INVERT) {
                mpz_not_inpl(&r->mpz, z);
            } else if (op == PX_UNARY_OP_ABS) {
                mpz_abs_inpl(&r->mpz, z);
            } else {
                mpz_neg_inpl(&r->mpz, z);
            }
            return PX_OBJ_FROM_PTR(r);
        }
        default: return PX_OBJ_NULL;
    }
}

px_obj_t px_obj_int_abs(px_obj_t self_in) {
    return px_obj_int_unary_op(PX_UNARY_OP_ABS, self_in);
}

px_obj_t px_obj_int_pow3(px_obj_t base, px_obj_t exponent, px_obj_t modulus) {
    (void)base;
    (void)exponent;
    (void)modulus;
    px_raise_NotImplementedError(PX_ERROR_TEXT("3-arg pow() not supported"));
}

// ---------------------------------------------------------------------------
// The int type

static px_obj_t int_make_new(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args) {
    (void)type;
    px_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return PX_OBJ_NEW_SMALL_INT(0);
    }
    px_obj_t x = args[0];
    if (n_args == 1) {
        // Small ints are the common argument and are returned at once, without looking up their
        // type.
        if (px_obj_is_small_int(x)) {
            return x;
        }
        const px_obj_type_t *t = px_obj_get_type(x);
        // The type is asked first whether it can give an integer value itself. Big ints return
        // themselves this way; null means the type has no answer, and the conversions below are
        // tried.
        if (PX_OBJ_TYPE_HAS_SLOT(t, unary_op)) {
            px_obj_t r = PX_OBJ_TYPE_GET_SLOT(t, unary_op)(PX_UNARY_OP_INT_MAYBE, x);
            if (r != PX_OBJ_NULL) {
                return r;
            }
        }
        // Text is parsed in base 10. Other objects that expose a buffer, such as bytes, are read
        // as text in the same way and not as the binary digits that from_bytes takes.
        if (px_obj_is_str(x)) {
            GET_STR_DATA_LEN(x, s, l);
            return px_parse_num_integer((const char *)s, l, 10, nullptr);
        }
        px_buffer_info_t bufinfo;
        if (px_get_buffer(x, &bufinfo, PX_BUFFER_READ)) {
            return px_parse_num_integer((const char *)bufinfo.buf, bufinfo.len, 10, nullptr);
        }
        if (px_obj_is_float(x)) {
            // The fraction is cut off toward zero, and NaN or an infinity raises there.
            return px_obj_new_int_from_float(px_obj_float_get(x));
        }
        px_raise_TypeError_int_conversion(x);
    }
    // int(text, base)
    if (!px_obj_is_str_or_bytes(x)) {
        // An explicit base makes sense for text alone, so int(5, 10) is refused even though int(5)
        // is accepted.
        px_raise_TypeError(PX_ERROR_TEXT("can't convert non-string with explicit base"));
    }
    px_int_t base = px_obj_get_int(args[1]);
    size_t l;
    const char *s = px_obj_str_get_data_no_check(x, &l);
    return px_parse_num_integer(s, l, (int)base, nullptr);
}

// The int value of a method's self: bool shares these methods, and its
// True and False are immediate words, not small ints or big-int records.
static inline px_obj_t int_self(px_obj_t self_in) {
    // Without this step a bool would be taken for a pointer to a big-int record by the functions
    // that test for small ints alone.
    if (px_obj_is_bool(self_in)) {
        return PX_OBJ_NEW_SMALL_INT(self_in == px_const_true);
    }
    return self_in;
}

static px_obj_t int_bit_length(px_obj_t self_in) {
    return PX_OBJ_NEW_SMALL_INT(px_obj_int_bit_length(int_self(self_in)));
}
static PX_DEFINE_CONST_FUN_OBJ_1(int_bit_length_obj, int_bit_length);

// The byte order argument as a qstr (0 when it is not a known name); a str
// built at run time is matched by its text.
static qstr byteorder_qstr(px_obj_t o) {
    if (px_obj_is_qstr(o)) {
        return PX_OBJ_QSTR_VALUE(o);
    }
    if (px_obj_is_str(o)) {
        size_t len;
        const char *data = px_obj_str_get_data(o, &len);
        // The lookup searches the names that are already interned. "little" and "big" are
        // compile-time qstrs, so a string put together at run time yields the same qstr as the
        // constant.
        return qstr_find_strn(data, len);
    }
    return 0;
}

static px_obj_t int_from_bytes(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_bytes, ARG_byteorder, ARG_signed };
    static const px_arg_t allowed[] = {
        {PX_QSTR_bytes, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_byteorder, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_QSTR(PX_QSTR_big)}},
        {PX_QSTR_signed, PX_ARG_KW_ONLY | PX_ARG_BOOL, {.u_bool = false}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed)];
    // pos_args[0] is the class
    px_arg_parse_all(n_args - 1, pos_args + 1, kw_args, PX_ARRAY_SIZE(allowed), allowed, args);
    // Signed input is refused outright, so that a negative number's bytes are not read as a large
    // positive one.
    if (args[ARG_signed].u_bool) {
        px_raise_NotImplementedError_varg(PX_ERROR_TEXT("%q=%q"), PX_QSTR_signed, PX_QSTR_True);
    }
    qstr order = byteorder_qstr(args[ARG_byteorder].u_obj);
    // A wrong name is reported before the data is looked at. The 0 that byteorder_qstr gives for
    // an unknown object ends up here as well.
    if (order != PX_QSTR_little && order != PX_QSTR_big) {
        px_arg_error_invalid(PX_QSTR_byteorder);
    }
    px_obj_t data = args[ARG_bytes].u_obj;
    if (px_obj_is_str(data)) {
        // text has a buffer here, but its bytes are not a number's bytes
        px_raise_TypeError(PX_ERROR_TEXT("object with buffer protocol required"));
    }
    px_buffer_info_t bufinfo;
    px_get_buffer_raise(data, &bufinfo, PX_BUFFER_READ);
    return px_obj_int_from_bytes_impl(order == PX_QSTR_big, bufinfo.len, (const byte *)bufinfo.buf);
}
static PX_DEFINE_CONST_FUN_OBJ_KW(int_from_bytes_fun_obj, 1, int_from_bytes);
static PX_DEFINE_CONST_CLASSMETHOD_OBJ(int_from_bytes_obj, PX_ROM_PTR(&int_from_bytes_fun_obj));

// Whether the value fits len bytes (two's complement when is_signed).
static bool int_fits_bytes(px_obj_t self_in, size_t len, bool is_signed) {
    // 8 * len in 64 bits: a huge length cannot wrap the bit count
    unsigned long long bits = (unsigned long long)len * 8;
    int sign = px_obj_int_sign(self_in);
    if (!is_signed) {
        // In one byte 255 fits with 8 bits and 256 does not with 9. With a length of 0, just the
        // value 0 fits.
        return sign >= 0 && px_obj_int_bit_length(self_in) <= bits;
    }
    // Handled apart because bits - 1 would wrap round to a huge number below.
    if (bits == 0) {
        return sign == 0;
    }
    // -2^(bits-1) <= v < 2^(bits-1): the bit length of v (or of ~v for a
    // negative v) is at most bits - 1
    if (sign >= 0) {
        return px_obj_int_bit_length(self_in) <= bits - 1;
    }
    // The complement maps the negative range onto the positive one: -128 becomes 127, whose 7 bits
    // fit one byte, while -129 becomes 128 and its 8 bits do not.
    px_obj_t inv = px_obj_int_unary_op(PX_UNARY_OP_INVERT, self_in);
    return px_obj_int_bit_length(inv) <= bits - 1;
}

void px_obj_int_to_bytes_impl(px_obj_t self_in, bool big_endian, size_t len, byte *buf) {
    if (px_obj_is_small_int(self_in)) {
        px_int_t v = PX_OBJ_SMALL_INT_VALUE(self_in);
        // The whole buffer is first filled with the sign, so bytes beyond the machine word extend
        // the number in two's complement.
        memset(buf, v < 0 ? 0xFF : 0x00, len);
        // A word has four bytes, and shifting it by 32 or more would be undefined, so the loop
        // stops there at the latest.
        size_t n = len < 4 ? len : 4;
        px_uint_t u = (px_uint_t)v;
        for (size_t i = 0; i < n; ++i) {
            // i counts from the lowest byte. For -2 in two big-endian bytes, 0xFE goes to index 1
            // and 0xFF to index 0. A buffer shorter than the value receives just its low bytes, so
            // a caller that cares must check the range first.
            buf[big_endian ? len - 1 - i : i] = (byte)(u >> (8 * i));
        }
        return;
    }
    mpz_as_bytes(big(self_in), big_endian, len, buf);
}

static px_obj_t int_to_bytes(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_length, ARG_byteorder, ARG_signed };
    static const px_arg_t allowed[] = {
        {PX_QSTR_length, PX_ARG_INT, {.u_int = 1}},
        {PX_QSTR_byteorder, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_QSTR(PX_QSTR_big)}},
        {PX_QSTR_signed, PX_ARG_KW_ONLY | PX_ARG_BOOL, {.u_bool = false}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed)];
    px_obj_t self = int_self(pos_args[0]);
    px_arg_parse_all(n_args - 1, pos_args + 1, kw_args, PX_ARRAY_SIZE(allowed), allowed, args);
    px_int_t len = args[ARG_length].u_int;
    // The length is checked while it is still signed, because the casts to size_t below would make
    // a negative one enormous.
    if (len < 0) {
        px_raise_msg(&px_type_ValueError, nullptr);
    }
    bool little = byteorder_qstr(args[ARG_byteorder].u_obj) == PX_QSTR_little;
    // The range is tested before the buffer is allocated, and px_obj_int_to_bytes_impl relies on
    // it, as it does not report lost bytes. A negative value without signed=True is refused here
    // too.
    if (!int_fits_bytes(self, (size_t)len, args[ARG_signed].u_bool)) {
        px_raise_OverflowError_varg(PX_ERROR_TEXT("value must fit in %d byte(s)"), (int)len);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, (size_t)len);
    // The vstr has exactly len bytes, and each one is written before it becomes the bytes object.
    px_obj_int_to_bytes_impl(self, !little, (size_t)len, (byte *)vstr.buf);
    return px_obj_new_bytes_from_vstr(&vstr);
}
static PX_DEFINE_CONST_FUN_OBJ_KW(int_to_bytes_obj, 1, int_to_bytes);

static const px_rom_map_elem_t int_locals_dict_table[] = {
    {PX_ROM_QSTR(PX_QSTR_bit_length), PX_ROM_PTR(&int_bit_length_obj)},
    {PX_ROM_QSTR(PX_QSTR_from_bytes), PX_ROM_PTR(&int_from_bytes_obj)},
    {PX_ROM_QSTR(PX_QSTR_to_bytes), PX_ROM_PTR(&int_to_bytes_obj)},
};
PX_DEFINE_CONST_DICT(px_obj_int_locals_dict, int_locals_dict_table);

PX_DEFINE_CONST_OBJ_TYPE(px_type_int, PX_QSTR_int, PX_TYPE_FLAG_JSON_PRINTABLE,
    make_new, int_make_new,
    print, int_print,
    unary_op, px_obj_int_unary_op,
    binary_op, px_obj_int_binary_op,
    locals_dict, (px_obj_dict_t *)&px_obj_int_locals_dict);
