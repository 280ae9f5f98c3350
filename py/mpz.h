// Arbitrary-precision integers: sign and magnitude in 16- or 32-bit digits
// (PX_MPZ_DIG_SIZE), least significant digit first.  The int type
// (py/objint.cpp) embeds one mpz_t per big-int object; small operands use
// two-digit arrays on the stack.
//
// Every function that grows a digit array may raise MemoryError; when it
// does, its operands are unchanged.  Destinations may alias operands.
#pragma once

#include "py/pxconfig.h"

#if PX_MPZ_DIG_SIZE == 32
typedef uint32_t mpz_dig_t;
typedef uint64_t mpz_dbl_dig_t;
typedef int64_t mpz_dbl_dig_signed_t;
#define MPZ_DIG_SIZE (32)
#define MPZ_DIG_MASK ((mpz_dbl_dig_t)0xFFFFFFFFu)
#elif PX_MPZ_DIG_SIZE == 16
typedef uint16_t mpz_dig_t;
typedef uint32_t mpz_dbl_dig_t;
typedef int32_t mpz_dbl_dig_signed_t;
#define MPZ_DIG_SIZE (16)
#define MPZ_DIG_MASK ((mpz_dbl_dig_t)0xFFFF)
#else
#error "PX_MPZ_DIG_SIZE must be 16 or 32"
#endif

// Enough digits for any machine word / 64-bit value.
#define MPZ_NUM_DIG_FOR_INT (2)
#define MPZ_NUM_DIG_FOR_LL (64 / MPZ_DIG_SIZE)

typedef struct _mpz_t {
    size_t neg : 1;        // never set when the value is 0
    size_t fixed_dig : 1;  // dig is caller storage: never reallocated or freed
    size_t alloc : 30;     // capacity of dig in digits
    size_t len;            // digits in use; 0 means 0; the top digit is never 0
    mpz_dig_t *dig;
} mpz_t;

// Initialisation and release
void mpz_init_zero(mpz_t *z);
void mpz_init_from_int(mpz_t *z, px_int_t val);
// z uses the caller's array of alloc digits (alloc >= 2 covers any word).
void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, px_int_t val);
void mpz_deinit(mpz_t *z);
mpz_t *mpz_clone(const mpz_t *src);  // heap copy (struct and digits)

// Assignment
void mpz_set(mpz_t *dest, const mpz_t *src);
void mpz_set_from_int(mpz_t *z, px_int_t val);
void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed);
// The exact integer part of f (truncated toward zero); f must be finite.
void mpz_set_from_float(mpz_t *z, px_float_t f);
// Digits of base (2..36) from str; stops at the first character that is not
// a digit of the base and returns the number of characters used.
size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base);
// Unsigned value of len bytes.
void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const byte *buf);

// Queries
static inline bool mpz_is_zero(const mpz_t *z) { return z->len == 0; }
static inline bool mpz_is_neg(const mpz_t *z) { return z->neg != 0; }
int mpz_cmp(const mpz_t *a, const mpz_t *b);  // -1, 0, 1
size_t mpz_bit_length(const mpz_t *z);  // bits of the magnitude (0 for 0)
// The magnitude's low 32 bits, negated for negative numbers (wrapping).
px_uint_t mpz_low_word(const mpz_t *z);
// Value as a machine word if the magnitude is below 2^31.
bool mpz_as_int_checked(const mpz_t *z, px_int_t *value);
bool mpz_as_uint_checked(const mpz_t *z, px_uint_t *value);
bool mpz_as_ll_checked(const mpz_t *z, long long *value);
// Nearest double of the value (infinite beyond the double range).
double mpz_as_double(const mpz_t *z);
// Value split as m * 2^e with |m| < 2^53: the top 51 or more bits and a
// sticky bit for everything below them, enough to round to single precision exactly.
// Used to divide two big numbers without overflowing the float range.
double mpz_as_scaled_double(const mpz_t *z, int *exp);
// Two's-complement bytes of the value, len bytes (truncating / sign-extending).
void mpz_as_bytes(const mpz_t *z, bool big_endian, size_t len, byte *buf);

// Text.  Bytes needed for base (2..36), prefix and grouping of every
// group_every digits (0 = none), plus sign and terminator.
size_t mpz_as_str_size(const mpz_t *z, unsigned int base, const char *prefix, char comma);
// Writes into str (at least mpz_as_str_size bytes) and returns the length
// (excluding the terminating 0).
size_t mpz_as_str_inpl(const mpz_t *z, unsigned int base, const char *prefix, char base_char, char comma, char *str);

// Arithmetic: dest = lhs op rhs
void mpz_abs_inpl(mpz_t *dest, const mpz_t *z);
void mpz_neg_inpl(mpz_t *dest, const mpz_t *z);
void mpz_not_inpl(mpz_t *dest, const mpz_t *z);  // -z - 1
void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs);
void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs);  // rounds toward -inf
void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// Floor division: quo = floor(lhs / rhs), rem = lhs - quo * rhs (sign of
// rhs).  rhs must not be 0.  quo and rem must be distinct from each other
// and may be null when not wanted.
void mpz_divmod_inpl(mpz_t *quo, mpz_t *rem, const mpz_t *lhs, const mpz_t *rhs);
