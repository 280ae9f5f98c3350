// Arbitrary-precision integer arithmetic on 16-bit digits.
//
// The digit loops work on (array, length) pairs and return the normalised
// length of their result; the mpz_t functions around them manage signs and
// storage.  A destination may alias an operand: each loop either writes a
// digit only after reading the digits it depends on, or the operand is
// copied first.
#include "py/mpz.h"
#include <cmath>
#include <cstring>

#ifndef MPZ_ALLOC_DIGITS
// Digit arrays hold no pointers, so the collector need not scan them.
#include "py/misc.h"
#include "py/runtime.h"
#define MPZ_ALLOC_DIGITS(n) ((mpz_dig_t *)m_malloc_without_collect(px_checked_mul(sizeof(mpz_dig_t), (n))))
#define MPZ_REALLOC_DIGITS(p, n) ((mpz_dig_t *)m_realloc((p), px_checked_mul(sizeof(mpz_dig_t), (n))))
#define MPZ_OOM() px_raise_MemoryError()
#define MPZ_FREE(p) m_free(p)
#define MPZ_ALLOC_STRUCT() ((mpz_t *)m_malloc(sizeof(mpz_t)))
#define MPZ_BACKGROUND() RUN_BACKGROUND_TASKS()
#define MPZ_FATAL(msg) px_raise_RuntimeError(PX_ERROR_TEXT(msg))
#endif

// Capacity field is 30 bits wide.
#define MPZ_MAX_ALLOC (((size_t)1 << 30) - 1)

// Digit counts derived from user values (shift counts, byte lengths) are
// added with an overflow check: a wrapped count would under-allocate.
static size_t size_add(size_t a, size_t b) {
    size_t r;
    if (__builtin_add_overflow(a, b, &r) || r > MPZ_MAX_ALLOC) {
        MPZ_OOM();
    }
    return r;
}

// ---------------------------------------------------------------------------
// Digit loops

static size_t dig_norm(const mpz_dig_t *d, size_t len) {
    while (len > 0 && d[len - 1] == 0) {
        --len;
    }
    return len;
}

// Compares magnitudes (both normalised).
static int dig_cmp(const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    if (alen != blen) {
        return alen < blen ? -1 : 1;
    }
    for (size_t i = alen; i-- > 0;) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

// r = a + b with alen >= blen; r holds alen + 1 digits.
static size_t dig_add(mpz_dig_t *r, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    mpz_dbl_dig_t carry = 0;
    size_t i = 0;
    for (; i < blen; ++i) {
        carry += (mpz_dbl_dig_t)a[i] + b[i];
        r[i] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    for (; i < alen; ++i) {
        carry += a[i];
        r[i] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    r[i] = (mpz_dig_t)carry;
    return dig_norm(r, alen + 1);
}

// r = a + 1; r holds alen + 1 digits and may be a.
static size_t dig_add_one(mpz_dig_t *r, const mpz_dig_t *a, size_t alen) {
    mpz_dbl_dig_t carry = 1;
    for (size_t i = 0; i < alen; ++i) {
        carry += a[i];
        r[i] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    r[alen] = (mpz_dig_t)carry;
    return dig_norm(r, alen + 1);
}

// r = a - b with |a| >= |b|; r holds alen digits.
static size_t dig_sub(mpz_dig_t *r, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    mpz_dbl_dig_signed_t borrow = 0;
    size_t i = 0;
    for (; i < blen; ++i) {
        borrow += (mpz_dbl_dig_signed_t)a[i] - b[i];
        r[i] = (mpz_dig_t)borrow;
        borrow >>= MPZ_DIG_SIZE;  // arithmetic: 0 or -1
    }
    for (; i < alen; ++i) {
        borrow += a[i];
        r[i] = (mpz_dig_t)borrow;
        borrow >>= MPZ_DIG_SIZE;
    }
    return dig_norm(r, alen);
}

// r = a * b; r (alen + blen digits) must not overlap a or b.
static size_t dig_mul(mpz_dig_t *r, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    memset(r, 0, (alen + blen) * sizeof(mpz_dig_t));
    for (size_t j = 0; j < blen; ++j) {
        mpz_dbl_dig_t carry = 0;
        mpz_dbl_dig_t bj = b[j];
        if (bj != 0) {
            for (size_t i = 0; i < alen; ++i) {
                // a*b + r + carry <= (2^16-1)^2 + 2*(2^16-1) < 2^32
                carry += (mpz_dbl_dig_t)a[i] * bj + r[i + j];
                r[i + j] = (mpz_dig_t)carry;
                carry >>= MPZ_DIG_SIZE;
            }
        }
        r[j + alen] = (mpz_dig_t)carry;
        // long multiplications must not starve USB and other supervisor work
        MPZ_BACKGROUND();
    }
    return dig_norm(r, alen + blen);
}

// r = a << n; r holds alen + n / 16 + 1 digits; works from the top so r may be a.
static size_t dig_shl(mpz_dig_t *r, const mpz_dig_t *a, size_t alen, size_t n) {
    size_t nd = n / MPZ_DIG_SIZE;
    unsigned nb = n % MPZ_DIG_SIZE;
    mpz_dig_t hi = 0;
    for (size_t i = alen; i-- > 0;) {
        mpz_dbl_dig_t d = (mpz_dbl_dig_t)a[i] << nb;
        r[i + nd + 1] = (mpz_dig_t)(hi | (d >> MPZ_DIG_SIZE));
        hi = (mpz_dig_t)d;
    }
    r[nd] = hi;
    for (size_t i = 0; i < nd; ++i) {
        r[i] = 0;
    }
    return dig_norm(r, alen + nd + 1);
}

// r = a >> n (magnitude); works from the bottom so r may be a.
static size_t dig_shr(mpz_dig_t *r, const mpz_dig_t *a, size_t alen, size_t n) {
    size_t nd = n / MPZ_DIG_SIZE;
    unsigned nb = n % MPZ_DIG_SIZE;
    if (nd >= alen) {
        return 0;
    }
    size_t rlen = alen - nd;
    for (size_t i = 0; i < rlen; ++i) {
        mpz_dbl_dig_t d = a[i + nd];
        if (i + nd + 1 < alen) {
            d |= (mpz_dbl_dig_t)a[i + nd + 1] << MPZ_DIG_SIZE;
        }
        r[i] = (mpz_dig_t)(d >> nb);
    }
    return dig_norm(r, rlen);
}

// Divides a (len digits) in place by a single digit and returns the remainder.
static mpz_dig_t dig_div_small(mpz_dig_t *a, size_t len, mpz_dig_t d) {
    mpz_dbl_dig_t rem = 0;
    for (size_t i = len; i-- > 0;) {
        rem = (rem << MPZ_DIG_SIZE) | a[i];
        a[i] = (mpz_dig_t)(rem / d);
        rem %= d;
    }
    return (mpz_dig_t)rem;
}

static unsigned clz16(mpz_dig_t d) {
    unsigned n = 0;
    while ((d & 0x8000) == 0) {
        d <<= 1;
        ++n;
    }
    return n;
}

// Long division of magnitudes (u of ulen digits by v of vlen >= 2 digits,
// u >= v).  u_work has ulen + 1 digits and v_work vlen digits of scratch;
// q receives ulen - vlen + 1 digits; v_work needs vlen + 1 digits; the remainder is left in u_work
// (vlen digits, already shifted back).
static void dig_divmod_long(mpz_dig_t *q, mpz_dig_t *u_work, mpz_dig_t *v_work,
    const mpz_dig_t *u, size_t ulen, const mpz_dig_t *v, size_t vlen) {
    // normalise so that the divisor's top digit has its top bit set
    unsigned s = clz16(v[vlen - 1]);
    dig_shl(v_work, v, vlen, s);  // cannot grow: top bit lands in the top digit
    size_t un = dig_shl(u_work, u, ulen, s);
    (void)un;
    // dig_shl wrote digit ulen (maybe 0); keep it
    const uint64_t base = (uint64_t)1 << MPZ_DIG_SIZE;
    uint64_t vtop = v_work[vlen - 1];
    uint64_t vnext = v_work[vlen - 2];
    for (size_t j = ulen - vlen + 1; j-- > 0;) {
        uint64_t num2 = ((uint64_t)u_work[j + vlen] << MPZ_DIG_SIZE) | u_work[j + vlen - 1];
        uint64_t qhat = num2 / vtop;
        uint64_t rhat = num2 % vtop;
        // The estimate can exceed one digit; clamp it so the digit never
        // overflows, then refine with the next divisor digit.
        if (qhat >= base) {
            qhat = base - 1;
            rhat = num2 - qhat * vtop;
        }
        while (rhat < base && qhat * vnext > ((rhat << MPZ_DIG_SIZE) | u_work[j + vlen - 2])) {
            --qhat;
            rhat += vtop;
        }
        // multiply and subtract
        int64_t borrow = 0;
        uint64_t carry = 0;
        for (size_t i = 0; i < vlen; ++i) {
            carry += qhat * v_work[i];
            int64_t t = (int64_t)u_work[i + j] - (int64_t)(carry & 0xFFFF) + borrow;
            u_work[i + j] = (mpz_dig_t)t;
            borrow = t >> MPZ_DIG_SIZE;
            carry >>= MPZ_DIG_SIZE;
        }
        int64_t t = (int64_t)u_work[j + vlen] - (int64_t)carry + borrow;
        u_work[j + vlen] = (mpz_dig_t)t;
        if (t < 0) {
            // estimate was one too large: add the divisor back
            --qhat;
            mpz_dbl_dig_t c = 0;
            for (size_t i = 0; i < vlen; ++i) {
                c += (mpz_dbl_dig_t)u_work[i + j] + v_work[i];
                u_work[i + j] = (mpz_dig_t)c;
                c >>= MPZ_DIG_SIZE;
            }
            u_work[j + vlen] = (mpz_dig_t)(u_work[j + vlen] + c);
        }
        q[j] = (mpz_dig_t)qhat;
    }
    dig_shr(u_work, u_work, vlen, s);
    if (s != 0) {
        // dig_shr over vlen digits dropped nothing above: remainder < v
    }
}

// ---------------------------------------------------------------------------
// Storage

static void mpz_need_dig(mpz_t *z, size_t need) {
    if (need < 2) {
        need = 2;
    }
    if (z->dig != nullptr && z->alloc >= need) {
        return;
    }
    if (z->fixed_dig) {
        MPZ_FATAL("mpz fixed digit array too small");
    }
    if (need > MPZ_MAX_ALLOC) {
        MPZ_OOM();
    }
    if (z->dig == nullptr) {
        z->dig = MPZ_ALLOC_DIGITS(need);
    } else {
        z->dig = MPZ_REALLOC_DIGITS(z->dig, need);
    }
    z->alloc = need;
}

void mpz_init_zero(mpz_t *z) {
    z->neg = 0;
    z->fixed_dig = 0;
    z->alloc = 0;
    z->len = 0;
    z->dig = nullptr;
}

void mpz_init_from_int(mpz_t *z, px_int_t val) {
    mpz_init_zero(z);
    mpz_set_from_int(z, val);
}

void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, px_int_t val) {
    z->neg = 0;
    z->fixed_dig = 1;
    z->alloc = alloc;
    z->len = 0;
    z->dig = dig;
    mpz_set_from_int(z, val);
}

void mpz_deinit(mpz_t *z) {
    if (z != nullptr && !z->fixed_dig && z->dig != nullptr) {
        MPZ_FREE(z->dig);
    }
    if (z != nullptr && !z->fixed_dig) {
        z->dig = nullptr;
        z->alloc = 0;
        z->len = 0;
        z->neg = 0;
    }
}

mpz_t *mpz_clone(const mpz_t *src) {
    mpz_t *z = MPZ_ALLOC_STRUCT();
    mpz_init_zero(z);
    mpz_set(z, src);
    return z;
}

void mpz_set(mpz_t *dest, const mpz_t *src) {
    if (dest == src) {
        return;
    }
    mpz_need_dig(dest, src->len);
    dest->len = src->len;
    dest->neg = src->neg;
    if (src->len != 0) {
        memcpy(dest->dig, src->dig, src->len * sizeof(mpz_dig_t));
    }
}

static void set_from_u64(mpz_t *z, unsigned long long v, bool neg) {
    mpz_need_dig(z, MPZ_NUM_DIG_FOR_LL);
    size_t n = 0;
    while (v != 0) {
        z->dig[n++] = (mpz_dig_t)v;
        v >>= MPZ_DIG_SIZE;
    }
    z->len = n;
    z->neg = (neg && n != 0) ? 1 : 0;
}

void mpz_set_from_int(mpz_t *z, px_int_t val) {
    if (z->fixed_dig && z->alloc < MPZ_NUM_DIG_FOR_LL) {
        // two digits cover any machine word
        px_uint_t u = val < 0 ? (px_uint_t)0 - (px_uint_t)val : (px_uint_t)val;
        size_t n = 0;
        while (u != 0) {
            z->dig[n++] = (mpz_dig_t)u;
            u >>= MPZ_DIG_SIZE;
        }
        z->len = n;
        z->neg = val < 0 ? 1 : 0;
        return;
    }
    unsigned long long u = val < 0 ? (unsigned long long)0 - (unsigned long long)(long long)val : (unsigned long long)val;
    set_from_u64(z, u, val < 0);
}

void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed) {
    if (is_signed && val < 0) {
        set_from_u64(z, (unsigned long long)0 - (unsigned long long)val, true);
    } else {
        set_from_u64(z, (unsigned long long)val, false);
    }
}

void mpz_set_from_float(mpz_t *z, px_float_t f) {
    uint32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    bool neg = (bits >> 31) != 0;
    int exp = (int)((bits >> 23) & 0xFF);
    uint32_t frac = bits & 0x7FFFFF;
    if (exp == 0xFF || exp < 127) {
        // |f| < 1 (and, defensively, inf/nan) has no integer part
        z->len = 0;
        z->neg = 0;
        return;
    }
    uint32_t mant = frac | 0x800000;
    int shift = exp - 127 - 23;  // value = mant * 2^shift
    if (shift <= 0) {
        mpz_set_from_int(z, (px_int_t)(mant >> (unsigned)(-shift)));
    } else {
        mpz_set_from_int(z, (px_int_t)mant);
        mpz_shl_inpl(z, z, (size_t)shift);
    }
    if (neg && z->len != 0) {
        z->neg = 1;
    }
}

static int digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = (char)(c | 0x20);
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    return 99;
}

size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base) {
    // each base-36 character adds fewer than 6 bits, so len / 2 + 1 digits
    // always suffice for the characters of one run
    mpz_need_dig(z, len / 2 + 1);
    z->len = 0;
    z->neg = 0;
    size_t used = 0;
    for (; used < len; ++used) {
        int d = digit_value(str[used]);
        if (d >= (int)base) {
            break;
        }
        // z = z * base + d
        mpz_dbl_dig_t carry = (mpz_dbl_dig_t)d;
        for (size_t i = 0; i < z->len; ++i) {
            carry += (mpz_dbl_dig_t)z->dig[i] * base;
            z->dig[i] = (mpz_dig_t)carry;
            carry >>= MPZ_DIG_SIZE;
        }
        if (carry != 0) {
            z->dig[z->len++] = (mpz_dig_t)carry;
        }
    }
    z->neg = (neg && z->len != 0) ? 1 : 0;
    return used;
}

void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const byte *buf) {
    size_t ndig = size_add(len, 1) / 2;
    mpz_need_dig(z, ndig);
    memset(z->dig, 0, ndig * sizeof(mpz_dig_t));
    for (size_t i = 0; i < len; ++i) {
        byte b = big_endian ? buf[len - 1 - i] : buf[i];
        z->dig[i / 2] |= (mpz_dig_t)((mpz_dig_t)b << ((i & 1) * 8));
    }
    z->len = dig_norm(z->dig, ndig);
    z->neg = 0;
}

// ---------------------------------------------------------------------------
// Queries

int mpz_cmp(const mpz_t *a, const mpz_t *b) {
    if (a->neg != b->neg) {
        return a->neg ? -1 : 1;
    }
    int c = dig_cmp(a->dig, a->len, b->dig, b->len);
    return a->neg ? -c : c;
}

size_t mpz_bit_length(const mpz_t *z) {
    if (z->len == 0) {
        return 0;
    }
    return z->len * MPZ_DIG_SIZE - clz16(z->dig[z->len - 1]);
}

px_uint_t mpz_low_word(const mpz_t *z) {
    px_uint_t v = 0;
    for (size_t i = z->len; i-- > 0;) {
        v = (v << MPZ_DIG_SIZE) | z->dig[i];  // higher digits shift out
    }
    return z->neg ? (px_uint_t)0 - v : v;
}

bool mpz_as_int_checked(const mpz_t *z, px_int_t *value) {
    if (z->len > 2) {
        return false;
    }
    px_uint_t v = 0;
    for (size_t i = z->len; i-- > 0;) {
        v = (v << MPZ_DIG_SIZE) | z->dig[i];
    }
    // the negative range reaches one further than the positive one
    px_uint_t limit = z->neg ? (px_uint_t)1 << 31 : ((px_uint_t)1 << 31) - 1;
    if (v > limit) {
        return false;
    }
    *value = z->neg ? (px_int_t)(0u - v) : (px_int_t)v;
    return true;
}

bool mpz_as_uint_checked(const mpz_t *z, px_uint_t *value) {
    if (z->neg || z->len > 2) {
        return false;
    }
    px_uint_t v = 0;
    for (size_t i = z->len; i-- > 0;) {
        v = (v << MPZ_DIG_SIZE) | z->dig[i];
    }
    *value = v;
    return true;
}

bool mpz_as_ll_checked(const mpz_t *z, long long *value) {
    if (z->len > 4 || (z->len == 4 && (z->dig[3] & 0x8000) != 0)) {
        return false;
    }
    unsigned long long v = 0;
    for (size_t i = z->len; i-- > 0;) {
        v = (v << MPZ_DIG_SIZE) | z->dig[i];
    }
    *value = z->neg ? -(long long)v : (long long)v;
    return true;
}

double mpz_as_scaled_double(const mpz_t *z, int *exp) {
    // take the top three digits (at least 33 significant bits) and note how
    // many digits were dropped; a sticky bit below them keeps the final
    // rounding to single precision exact
    size_t take = z->len < 3 ? z->len : 3;
    uint64_t m = 0;
    for (size_t i = 0; i < take; ++i) {
        m = (m << MPZ_DIG_SIZE) | z->dig[z->len - 1 - i];
    }
    size_t dropped = z->len - take;
    bool sticky = false;
    for (size_t i = 0; i < dropped && !sticky; ++i) {
        sticky = z->dig[i] != 0;
    }
    // beyond any float range anyway; keeps the exponent in an int
    int e = dropped > 100000 ? 100000 * MPZ_DIG_SIZE : (int)(dropped * MPZ_DIG_SIZE);
    if (sticky) {
        m = (m << 1) | 1;
        e -= 1;
    }
    double d = (double)m;
    *exp = e;
    return z->neg ? -d : d;
}

double mpz_as_double(const mpz_t *z) {
    int e;
    double m = mpz_as_scaled_double(z, &e);
    return std::ldexp(m, e);
}

void mpz_as_bytes(const mpz_t *z, bool big_endian, size_t len, byte *buf) {
    // two's complement on the fly: ~mag + 1 for negatives
    mpz_dbl_dig_t carry = 1;
    for (size_t i = 0; i < len; ++i) {
        size_t di = i / 2;
        mpz_dbl_dig_t d = di < z->len ? z->dig[di] : 0;
        byte b = (byte)(d >> ((i & 1) * 8));
        if (z->neg) {
            mpz_dbl_dig_t t = (mpz_dbl_dig_t)(byte)~b + carry;
            b = (byte)t;
            carry = t >> 8;
        }
        buf[big_endian ? len - 1 - i : i] = b;
    }
}

// ---------------------------------------------------------------------------
// Text

static unsigned log2_floor(unsigned base) {
    unsigned n = 0;
    while (base > 1) {
        base >>= 1;
        ++n;
    }
    return n;
}

size_t mpz_as_str_size(const mpz_t *z, unsigned int base, const char *prefix, char comma) {
    size_t bits = z->len * MPZ_DIG_SIZE;
    size_t ndigits = bits / log2_floor(base) + 1;
    size_t nseps = comma ? ndigits / (base == 10 ? 3 : 4) : 0;
    return ndigits + nseps + (prefix ? strlen(prefix) : 0) + 3;
}

size_t mpz_as_str_inpl(const mpz_t *z, unsigned int base, const char *prefix, char base_char, char comma, char *str) {
    char *s = str;
    if (z->len == 0) {
        *s++ = '0';
    } else {
        // work on a copy of the magnitude: short division destroys it
        size_t n = z->len;
        mpz_dig_t *work = MPZ_ALLOC_DIGITS(n);
        memcpy(work, z->dig, n * sizeof(mpz_dig_t));
        unsigned group = base == 10 ? 3 : 4;
        unsigned in_group = 0;
        // divide by the largest power of base that fits a digit, so each
        // pass over the number yields several output digits
        unsigned per_pass = 1;
        mpz_dbl_dig_t chunk = base;
        while (chunk * base <= MPZ_DIG_MASK) {
            chunk *= base;
            ++per_pass;
        }
        while (n != 0) {
            mpz_dig_t r = dig_div_small(work, n, (mpz_dig_t)chunk);
            n = dig_norm(work, n);
            for (unsigned k = 0; k < per_pass; ++k) {
                unsigned d = r % base;
                r = (mpz_dig_t)(r / base);
                *s++ = (char)(d < 10 ? '0' + d : base_char + d - 10);
                ++in_group;
                // the last pass stops at its leading zeros
                bool more = n != 0 || r != 0;
                if (comma && in_group == group && more) {
                    *s++ = comma;
                    in_group = 0;
                }
                if (!more) {
                    break;
                }
            }
        }
        MPZ_FREE(work);
    }
    if (prefix != nullptr) {
        size_t pl = strlen(prefix);
        while (pl > 0) {
            *s++ = prefix[--pl];
        }
    }
    if (z->neg) {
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

// ---------------------------------------------------------------------------
// Arithmetic

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = 0;
}

void mpz_neg_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    if (dest->len != 0) {
        dest->neg = !dest->neg;
    }
}

// |z| + 1 or |z| - 1 into dest, keeping z's digits valid until read.
static void mag_add_one(mpz_t *dest, const mpz_t *z, bool neg) {
    mpz_need_dig(dest, z->len + 1);
    dest->len = dig_add_one(dest->dig, z->dig, z->len);
    dest->neg = neg ? 1 : 0;
}

static void mag_sub_one(mpz_t *dest, const mpz_t *z, bool neg) {
    // |z| >= 1
    mpz_need_dig(dest, z->len);
    mpz_dig_t one = 1;
    dest->len = dig_sub(dest->dig, z->dig, z->len, &one, 1);
    dest->neg = (neg && dest->len != 0) ? 1 : 0;
}

void mpz_not_inpl(mpz_t *dest, const mpz_t *z) {
    // ~z = -z - 1: for z >= 0 that is -(z + 1), for z < 0 it is |z| - 1
    if (z->neg) {
        mag_sub_one(dest, z, false);
    } else {
        mag_add_one(dest, z, true);
    }
}

void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs) {
    if (lhs->len == 0 || rhs == 0) {
        mpz_set(dest, lhs);
        return;
    }
    size_t need = size_add(lhs->len, rhs / MPZ_DIG_SIZE + 1);
    bool neg = lhs->neg;
    mpz_need_dig(dest, need);
    dest->len = dig_shl(dest->dig, lhs->dig, lhs->len, rhs);
    dest->neg = neg;
}

void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs) {
    if (lhs->len == 0 || rhs == 0) {
        mpz_set(dest, lhs);
        return;
    }
    bool neg = lhs->neg;
    // for negatives, note whether any 1 bit is shifted out (round toward -inf)
    bool lost = false;
    if (neg) {
        size_t nd = rhs / MPZ_DIG_SIZE;
        for (size_t i = 0; i < nd && i < lhs->len && !lost; ++i) {
            lost = lhs->dig[i] != 0;
        }
        if (!lost && nd < lhs->len) {
            lost = (lhs->dig[nd] & ((1u << (rhs % MPZ_DIG_SIZE)) - 1)) != 0;
        }
    }
    mpz_need_dig(dest, lhs->len + 1);
    dest->len = dig_shr(dest->dig, lhs->dig, lhs->len, rhs);
    dest->neg = 0;
    if (neg) {
        if (lost) {
            dest->len = dig_add_one(dest->dig, dest->dig, dest->len);
        }
        dest->neg = dest->len != 0;
    }
}

// dest = lhs + (rhs with sign flipped when negate_rhs)
static void add_signed(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, bool negate_rhs) {
    bool lneg = lhs->neg;
    bool rneg = negate_rhs ? (rhs->len != 0 && !rhs->neg) : rhs->neg;
    const mpz_t *big = lhs, *small = rhs;
    bool bneg = lneg, sneg = rneg;
    if (dig_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len) < 0) {
        big = rhs;
        small = lhs;
        bneg = rneg;
        sneg = lneg;
    }
    mpz_need_dig(dest, big->len + 1);
    if (bneg == sneg) {
        dest->len = dig_add(dest->dig, big->dig, big->len, small->dig, small->len);
    } else {
        dest->len = dig_sub(dest->dig, big->dig, big->len, small->dig, small->len);
    }
    dest->neg = (bneg && dest->len != 0) ? 1 : 0;
}

void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    add_signed(dest, lhs, rhs, false);
}

void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    add_signed(dest, lhs, rhs, true);
}

void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->len == 0 || rhs->len == 0) {
        mpz_need_dig(dest, 0);
        dest->len = 0;
        dest->neg = 0;
        return;
    }
    size_t need = size_add(lhs->len, rhs->len);
    // the product is built in a fresh array, so aliasing is harmless
    mpz_dig_t *r = MPZ_ALLOC_DIGITS(need < 2 ? 2 : need);
    size_t rlen = dig_mul(r, lhs->dig, lhs->len, rhs->dig, rhs->len);
    bool neg = lhs->neg != rhs->neg;
    if (dest->fixed_dig) {
        if (dest->alloc < rlen) {
            MPZ_FREE(r);
            MPZ_FATAL("mpz fixed digit array too small");
        }
        memcpy(dest->dig, r, rlen * sizeof(mpz_dig_t));
        MPZ_FREE(r);
    } else {
        if (dest->dig != nullptr) {
            MPZ_FREE(dest->dig);
        }
        dest->dig = r;
        dest->alloc = need < 2 ? 2 : need;
    }
    dest->len = rlen;
    dest->neg = neg ? 1 : 0;
}

void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    // x ** 0 is 1 for every x, 0 ** 0 included
    if (rhs->len == 0) {
        mpz_set_from_int(dest, 1);
        return;
    }
    if (lhs->len == 0 || rhs->neg) {
        mpz_set_from_int(dest, 0);
        return;
    }
    mpz_t base, result;
    mpz_init_zero(&base);
    mpz_init_zero(&result);
    mpz_set(&base, lhs);
    mpz_set_from_int(&result, 1);
    size_t nbits = mpz_bit_length(rhs);
    for (size_t i = 0; i < nbits; ++i) {
        if ((rhs->dig[i / MPZ_DIG_SIZE] >> (i % MPZ_DIG_SIZE)) & 1) {
            mpz_mul_inpl(&result, &result, &base);
        }
        if (i + 1 < nbits) {
            mpz_mul_inpl(&base, &base, &base);
        }
    }
    mpz_set(dest, &result);
    mpz_deinit(&base);
    mpz_deinit(&result);
}

// Bitwise operations over infinite two's complement.
enum { BIT_AND, BIT_OR, BIT_XOR };

static void bitwise(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, int op) {
    bool an = lhs->neg, bn = rhs->neg;
    bool rneg = op == BIT_AND ? (an && bn) : op == BIT_OR ? (an || bn) : (an != bn);
    size_t n = (lhs->len > rhs->len ? lhs->len : rhs->len) + 1;
    mpz_need_dig(dest, n);
    size_t alen = lhs->len, blen = rhs->len;
    const mpz_dig_t *a = lhs->dig, *b = rhs->dig;
    mpz_dbl_dig_t ca = 1, cb = 1, cr = 1;
    // reading digit i of a and b happens before writing digit i of dest
    for (size_t i = 0; i < n; ++i) {
        mpz_dbl_dig_t da = i < alen ? a[i] : 0;
        mpz_dbl_dig_t db = i < blen ? b[i] : 0;
        if (an) {
            da = (~da & MPZ_DIG_MASK) + ca;
            ca = da >> MPZ_DIG_SIZE;
            da &= MPZ_DIG_MASK;
        }
        if (bn) {
            db = (~db & MPZ_DIG_MASK) + cb;
            cb = db >> MPZ_DIG_SIZE;
            db &= MPZ_DIG_MASK;
        }
        mpz_dbl_dig_t r = op == BIT_AND ? (da & db) : op == BIT_OR ? (da | db) : (da ^ db);
        if (rneg) {
            r = (~r & MPZ_DIG_MASK) + cr;
            cr = r >> MPZ_DIG_SIZE;
            r &= MPZ_DIG_MASK;
        }
        dest->dig[i] = (mpz_dig_t)r;
    }
    dest->len = dig_norm(dest->dig, n);
    dest->neg = (rneg && dest->len != 0) ? 1 : 0;
}

void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    bitwise(dest, lhs, rhs, BIT_AND);
}

void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    bitwise(dest, lhs, rhs, BIT_OR);
}

void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    bitwise(dest, lhs, rhs, BIT_XOR);
}

void mpz_divmod_inpl(mpz_t *quo, mpz_t *rem, const mpz_t *lhs, const mpz_t *rhs) {
    // Results are computed in private storage and assigned at the end, so
    // quo/rem may alias lhs/rhs and a MemoryError leaves everything intact.
    mpz_t q, r;
    mpz_init_zero(&q);
    mpz_init_zero(&r);
    bool lneg = lhs->neg, rneg = rhs->neg;
    int c = dig_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len);
    if (c < 0) {
        mpz_set(&r, lhs);
        r.neg = 0;
    } else if (c == 0) {
        mpz_set_from_int(&q, 1);
    } else if (rhs->len == 1) {
        mpz_need_dig(&q, lhs->len);
        memcpy(q.dig, lhs->dig, lhs->len * sizeof(mpz_dig_t));
        mpz_dig_t rd = dig_div_small(q.dig, lhs->len, rhs->dig[0]);
        q.len = dig_norm(q.dig, lhs->len);
        mpz_set_from_int(&r, rd);
    } else {
        size_t ulen = lhs->len, vlen = rhs->len;
        mpz_need_dig(&q, ulen - vlen + 1);
        mpz_need_dig(&r, ulen + 1);
        mpz_dig_t *v_work = MPZ_ALLOC_DIGITS(vlen + 1);
        dig_divmod_long(q.dig, r.dig, v_work, lhs->dig, ulen, rhs->dig, vlen);
        MPZ_FREE(v_work);
        q.len = dig_norm(q.dig, ulen - vlen + 1);
        r.len = dig_norm(r.dig, vlen);
    }
    // magnitudes are in q and r; apply signs (floor semantics)
    r.neg = (lneg && r.len != 0) ? 1 : 0;
    q.neg = (lneg != rneg && q.len != 0) ? 1 : 0;
    if (lneg != rneg && r.len != 0) {
        // quotient one further from zero, remainder takes the divisor's sign
        mpz_t one;
        mpz_dig_t one_dig[2];
        mpz_init_fixed_from_int(&one, one_dig, 2, 1);
        mpz_sub_inpl(&q, &q, &one);
        mpz_add_inpl(&r, &r, rhs);
    }
    if (quo != nullptr) {
        mpz_set(quo, &q);
    }
    if (rem != nullptr) {
        mpz_set(rem, &r);
    }
    mpz_deinit(&q);
    mpz_deinit(&r);
}
