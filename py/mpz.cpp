// Arbitrary-precision integer arithmetic on 16- or 32-bit digits.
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

// Multiplications at least this many digits on both sides split in three
// half-size products (Karatsuba).  Measured with callgrind over n x n digit
// products, both digit widths: 24 digits gain nothing, 32 gain 4-10 %, and
// a higher threshold only gives back part of the gain above it.
#ifndef MPZ_KARATSUBA_THRESHOLD
#define MPZ_KARATSUBA_THRESHOLD (32)
#endif

// Digit products between two runs of the background work: about a
// millisecond on the board, so a long multiplication never starves USB.
#define MPZ_BACKGROUND_WORK (16384)

// Scratch arrays up to this many digits live on the native stack.
#define MPZ_STACK_DIGITS (64 * 16 / MPZ_DIG_SIZE)

// ---------------------------------------------------------------------------
// Digit loops

static size_t background_work;

static void note_work(size_t products) {
    background_work += products;
    if (background_work >= MPZ_BACKGROUND_WORK) {
        background_work = 0;
        MPZ_BACKGROUND();
    }
}

// The digit loops unrolled where speed counts more than size (not on the
// board's -Os build): the loop's own compare and branch are then paid once
// per four digits.
#if defined(__OPTIMIZE_SIZE__)
#define MPZ_UNROLL
#else
#define MPZ_UNROLL _Pragma("GCC unroll 4")
#endif
// On x86 hosts the carry chains of addition and subtraction use the add-
// and subtract-with-carry instructions through their intrinsics.
#if MPZ_DIG_SIZE == 32 && (defined(__i386__) || defined(__x86_64__)) && !defined(__OPTIMIZE_SIZE__)
#include <x86intrin.h>
#define MPZ_CARRY_INTRINSICS (1)
#endif

// On 32-bit x86 hosts the inner digit loops are written out in assembly:
// the compiler runs out of registers around the 32x32->64 multiply and the
// carry flag, and spills on every digit.  Each loop runs an index from -n
// up to 0 over pointers to the ends of its arrays, four digits a step after
// the odd ones.  inc, dec, lea, mov and jecxz leave the carry flag alone,
// so additions chain it from digit to digit.  Unoptimised builds keep the
// C loops: without optimisation the compiler cannot free six registers.
#if MPZ_DIG_SIZE == 32 && defined(__i386__) && defined(__OPTIMIZE__) && !defined(__OPTIMIZE_SIZE__)
#define MPZ_I386_ASM (1)

// r = a + b (or a - b) over n digits; returns the carry (borrow).
#define MPZ_ASM_ADDSUB(name, op)                                              \
    static inline mpz_dig_t name(mpz_dig_t *r, const mpz_dig_t *a, const mpz_dig_t *b, size_t n) { \
        r += n;                                                               \
        a += n;                                                               \
        b += n;                                                               \
        size_t i = (size_t)0 - n;                                             \
        size_t odd = n & 3;                                                   \
        mpz_dig_t t;                                                          \
        __asm__ volatile(                                                     \
            "testl %[odd], %[odd]\n\t" /* clears the carry */                 \
            "jz 2f\n"                                                         \
            "1:\n\t"                                                          \
            "movl (%[a],%[i],4), %[t]\n\t"                                    \
            op " (%[b],%[i],4), %[t]\n\t"                                     \
            "movl %[t], (%[r],%[i],4)\n\t"                                    \
            "incl %[i]\n\t"                                                   \
            "decl %[odd]\n\t"                                                 \
            "jnz 1b\n"                                                        \
            "2:\n\t"                                                          \
            "jecxz 4f\n"                                                      \
            "3:\n\t"                                                          \
            "movl (%[a],%[i],4), %[t]\n\t"                                    \
            op " (%[b],%[i],4), %[t]\n\t"                                     \
            "movl %[t], (%[r],%[i],4)\n\t"                                    \
            "movl 4(%[a],%[i],4), %[t]\n\t"                                   \
            op " 4(%[b],%[i],4), %[t]\n\t"                                    \
            "movl %[t], 4(%[r],%[i],4)\n\t"                                   \
            "movl 8(%[a],%[i],4), %[t]\n\t"                                   \
            op " 8(%[b],%[i],4), %[t]\n\t"                                    \
            "movl %[t], 8(%[r],%[i],4)\n\t"                                   \
            "movl 12(%[a],%[i],4), %[t]\n\t"                                  \
            op " 12(%[b],%[i],4), %[t]\n\t"                                   \
            "movl %[t], 12(%[r],%[i],4)\n\t"                                  \
            "leal 4(%[i]), %[i]\n\t"                                          \
            "jecxz 4f\n\t"                                                    \
            "jmp 3b\n"                                                        \
            "4:\n\t"                                                          \
            "sbbl %[t], %[t]\n\t"                                             \
            : [t] "=&a"(t), [i] "+c"(i), [odd] "+b"(odd)                      \
            : [a] "S"(a), [b] "d"(b), [r] "D"(r)                              \
            : "cc", "memory");                                                \
        return (mpz_dig_t)0 - t;                                              \
    }
MPZ_ASM_ADDSUB(asm_add_n, "adcl")
MPZ_ASM_ADDSUB(asm_sub_n, "sbbl")

// The multiply loops keep the carry digit in a register; one digit of
// each is DIGIT(k), with its product's low half in eax and high half in edx.
#define MPZ_ASM_MUL_LOOP(digit)                                               \
    "testl $3, %[i]\n\t"                                                      \
    "jz 2f\n"                                                                 \
    "1:\n\t" digit("0")                                                       \
    "incl %[i]\n\t"                                                           \
    "testl $3, %[i]\n\t"                                                      \
    "jnz 1b\n"                                                                \
    "2:\n\t"                                                                  \
    "testl %[i], %[i]\n\t"                                                    \
    "jz 4f\n"                                                                 \
    "3:\n\t" digit("0") digit("4") digit("8") digit("12")                     \
    "addl $4, %[i]\n\t"                                                       \
    "jnz 3b\n"                                                                \
    "4:\n"

// r = a * m + carry
#define MPZ_ASM_MUL_1_DIGIT(k)                                                \
    "movl " k "(%[a],%[i],4), %%eax\n\t"                                      \
    "mull %[m]\n\t"                                                           \
    "addl %[c], %%eax\n\t"                                                    \
    "adcl $0, %%edx\n\t"                                                      \
    "movl %%eax, " k "(%[r],%[i],4)\n\t"                                      \
    "movl %%edx, %[c]\n\t"

// r += a * m + carry
#define MPZ_ASM_ADDMUL_1_DIGIT(k)                                             \
    "movl " k "(%[a],%[i],4), %%eax\n\t"                                      \
    "mull %[m]\n\t"                                                           \
    "addl %[c], %%eax\n\t"                                                    \
    "adcl $0, %%edx\n\t"                                                      \
    "addl %%eax, " k "(%[r],%[i],4)\n\t"                                      \
    "adcl $0, %%edx\n\t"                                                      \
    "movl %%edx, %[c]\n\t"

// r -= a * m + carry; the borrow joins the carry (a * m + carry leaves at
// most B - 2 in the high half whenever its low half is non-zero)
#define MPZ_ASM_SUBMUL_1_DIGIT(k)                                             \
    "movl " k "(%[a],%[i],4), %%eax\n\t"                                      \
    "mull %[m]\n\t"                                                           \
    "addl %[c], %%eax\n\t"                                                    \
    "adcl $0, %%edx\n\t"                                                      \
    "subl %%eax, " k "(%[r],%[i],4)\n\t"                                      \
    "adcl $0, %%edx\n\t"                                                      \
    "movl %%edx, %[c]\n\t"

#define MPZ_ASM_MUL(name, digit)                                              \
    static inline mpz_dig_t name(mpz_dig_t *r, const mpz_dig_t *a, size_t n, mpz_dig_t m, mpz_dig_t c) { \
        r += n;                                                               \
        a += n;                                                               \
        size_t i = (size_t)0 - n;                                             \
        __asm__ volatile(MPZ_ASM_MUL_LOOP(digit)                              \
                         : [i] "+c"(i), [c] "+b"(c)                           \
                         : [a] "S"(a), [r] "D"(r), [m] "m"(m)                 \
                         : "eax", "edx", "cc", "memory");                     \
        return c;                                                             \
    }
// the borrows of r - (a * m + carry), r left alone
#define MPZ_ASM_CMPMUL_1_DIGIT(k)                                             \
    "movl " k "(%[a],%[i],4), %%eax\n\t"                                      \
    "mull %[m]\n\t"                                                           \
    "addl %[c], %%eax\n\t"                                                    \
    "adcl $0, %%edx\n\t"                                                      \
    "cmpl %%eax, " k "(%[r],%[i],4)\n\t"                                      \
    "adcl $0, %%edx\n\t"                                                      \
    "movl %%edx, %[c]\n\t"

MPZ_ASM_MUL(asm_mul_1, MPZ_ASM_MUL_1_DIGIT)
MPZ_ASM_MUL(asm_addmul_1, MPZ_ASM_ADDMUL_1_DIGIT)
MPZ_ASM_MUL(asm_submul_1, MPZ_ASM_SUBMUL_1_DIGIT)
MPZ_ASM_MUL(asm_cmpmul_1, MPZ_ASM_CMPMUL_1_DIGIT)
#endif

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

// r = a + b with alen >= blen; returns the carry out of digit alen - 1.
// r may be a or b.
static mpz_dig_t dig_add_n(mpz_dig_t *r, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    // carries in single digits: the double-digit form costs two extra
    // instructions a digit on a 32-bit core with 32-bit digits
    mpz_dig_t carry = 0;
    size_t i = 0;
#if MPZ_I386_ASM
    carry = asm_add_n(r, a, b, blen);
    i = blen;
#elif MPZ_CARRY_INTRINSICS
    unsigned char c = 0;
    MPZ_UNROLL
    for (; i < blen; ++i) {
        c = _addcarry_u32(c, a[i], b[i], &r[i]);
    }
    carry = c;
#else
    MPZ_UNROLL
    for (; i < blen; ++i) {
        mpz_dig_t ai = a[i];
        mpz_dig_t s1 = (mpz_dig_t)(ai + b[i]);
        mpz_dig_t s2 = (mpz_dig_t)(s1 + carry);
        carry = (mpz_dig_t)((s1 < ai) | (s2 < s1));
        r[i] = s2;
    }
#endif
    for (; i < alen && carry != 0; ++i) {
        mpz_dig_t s2 = (mpz_dig_t)(a[i] + 1);
        carry = s2 == 0;
        r[i] = s2;
    }
    if (r != a) {
        for (; i < alen; ++i) {
            r[i] = a[i];
        }
    }
    return carry;
}

// r = a + b with alen >= blen; r holds alen + 1 digits.
static size_t dig_add(mpz_dig_t *r, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    r[alen] = dig_add_n(r, a, alen, b, blen);
    return dig_norm(r, alen + 1);
}

// r = a + 1; r holds alen + 1 digits and may be a.
static size_t dig_add_one(mpz_dig_t *r, const mpz_dig_t *a, size_t alen) {
    mpz_dig_t one = 1;
    if (alen == 0) {
        r[0] = 1;
        return 1;
    }
    return dig_add(r, a, alen, &one, 1);
}

// r = a - b with a >= b (alen >= blen); returns the borrow (0 when a >= b).
// r may be a or b.
static mpz_dig_t dig_sub_n(mpz_dig_t *r, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    mpz_dig_t borrow = 0;
    size_t i = 0;
#if MPZ_I386_ASM
    borrow = asm_sub_n(r, a, b, blen);
    i = blen;
#elif MPZ_CARRY_INTRINSICS
    unsigned char c = 0;
    MPZ_UNROLL
    for (; i < blen; ++i) {
        c = _subborrow_u32(c, a[i], b[i], &r[i]);
    }
    borrow = c;
#else
    MPZ_UNROLL
    for (; i < blen; ++i) {
        mpz_dig_t ai = a[i], bi = b[i];
        mpz_dig_t d1 = (mpz_dig_t)(ai - bi);
        mpz_dig_t d2 = (mpz_dig_t)(d1 - borrow);
        borrow = (mpz_dig_t)((ai < bi) | (d1 < borrow));
        r[i] = d2;
    }
#endif
    for (; i < alen && borrow != 0; ++i) {
        mpz_dig_t ai = a[i];
        borrow = ai == 0;
        r[i] = (mpz_dig_t)(ai - 1);
    }
    if (r != a) {
        for (; i < alen; ++i) {
            r[i] = a[i];
        }
    }
    return borrow;
}

// r = a - b with |a| >= |b|; r holds alen digits.
static size_t dig_sub(mpz_dig_t *r, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    dig_sub_n(r, a, alen, b, blen);
    return dig_norm(r, alen);
}

// r = a * m + c over alen digits; returns the carry digit.  r may be a.
static mpz_dig_t dig_mul_1(mpz_dig_t *r, const mpz_dig_t *a, size_t alen, mpz_dig_t m, mpz_dig_t c) {
#if MPZ_I386_ASM
    return asm_mul_1(r, a, alen, m, c);
#else
    // a single-digit carry: the compiler then knows its top half is zero
    mpz_dig_t carry = c;
    MPZ_UNROLL
    for (size_t i = 0; i < alen; ++i) {
        mpz_dbl_dig_t p = (mpz_dbl_dig_t)a[i] * m + carry;
        r[i] = (mpz_dig_t)p;
        carry = (mpz_dig_t)(p >> MPZ_DIG_SIZE);
    }
    return carry;
#endif
}

// r += a * m over alen digits; returns the carry digit.
static mpz_dig_t dig_addmul_1(mpz_dig_t *r, const mpz_dig_t *a, size_t alen, mpz_dig_t m) {
#if MPZ_I386_ASM
    return asm_addmul_1(r, a, alen, m, 0);
#else
    mpz_dig_t carry = 0;
    MPZ_UNROLL
    for (size_t i = 0; i < alen; ++i) {
        // a*m + r + carry <= (B-1)^2 + 2(B-1) = B^2 - 1
        mpz_dbl_dig_t p = (mpz_dbl_dig_t)a[i] * m + r[i] + carry;
        r[i] = (mpz_dig_t)p;
        carry = (mpz_dig_t)(p >> MPZ_DIG_SIZE);
    }
    return carry;
#endif
}

// r = a * b, schoolbook; r holds alen + blen digits (not normalised) and
// must not overlap a or b.
static void dig_mul_school(mpz_dig_t *r, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    if (alen < blen) {
        const mpz_dig_t *t = a;
        a = b;
        b = t;
        size_t tl = alen;
        alen = blen;
        blen = tl;
    }
    // the first row writes instead of accumulating, so r needs no clearing
    r[alen] = dig_mul_1(r, a, alen, b[0], 0);
    for (size_t j = 1; j < blen; ++j) {
        r[j + alen] = b[j] == 0 ? 0 : dig_addmul_1(r + j, a, alen, b[j]);
    }
    note_work(alen * blen);
}

// Scratch digits kmul needs for operands of up to n digits.
static size_t kmul_scratch(size_t n) {
    size_t s = 0;
    while (n >= MPZ_KARATSUBA_THRESHOLD) {
        size_t h = n - n / 2 + 1;  // digits of a half-sum
        s += 4 * h + 2;
        n = h;
    }
    return s;
}

static void kmul(mpz_dig_t *r, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen, mpz_dig_t *scratch);

// r = a * b for alen >= blen with blen at most alen / 2: b times
// blen-digit slices of a, each product added into place.
static void kmul_unbalanced(mpz_dig_t *r, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen,
    mpz_dig_t *scratch) {
    size_t first = alen % blen == 0 ? blen : alen % blen;
    kmul(r, a, first, b, blen, scratch);
    mpz_dig_t *t = scratch;
    for (size_t off = first; off < alen; off += blen) {
        // r[0 .. off + blen) holds the product so far
        kmul(t, a + off, blen, b, blen, scratch + 2 * blen);
        for (size_t i = off + blen; i < off + 2 * blen; ++i) {
            r[i] = 0;
        }
        dig_add_n(r + off, r + off, 2 * blen, t, 2 * blen);
    }
}

// r = a * b; r holds alen + blen digits (not normalised) and must not
// overlap a, b or scratch (kmul_scratch(max(alen, blen)) digits).
static void kmul(mpz_dig_t *r, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen, mpz_dig_t *scratch) {
    if (alen < blen) {
        const mpz_dig_t *t = a;
        a = b;
        b = t;
        size_t tl = alen;
        alen = blen;
        blen = tl;
    }
    if (blen < MPZ_KARATSUBA_THRESHOLD) {
        dig_mul_school(r, a, alen, b, blen);
        return;
    }
    size_t m = alen / 2;
    if (blen <= m) {
        kmul_unbalanced(r, a, alen, b, blen, scratch);
        return;
    }
    // a = a1 B^m + a0, b = b1 B^m + b0:
    // a b = a1 b1 B^2m + ((a0 + a1)(b0 + b1) - a0 b0 - a1 b1) B^m + a0 b0
    const mpz_dig_t *a0 = a, *a1 = a + m, *b0 = b, *b1 = b + m;
    size_t a1len = alen - m, b1len = blen - m;
    mpz_dig_t *sa = scratch;                  // a1len + 1 digits
    mpz_dig_t *sb = sa + a1len + 1;           // a1len + 1 digits
    mpz_dig_t *z1 = sb + a1len + 1;           // 2 * a1len + 2 digits
    mpz_dig_t *rest = z1 + 2 * a1len + 2;
    sa[a1len] = dig_add_n(sa, a1, a1len, a0, m);
    size_t salen = a1len + 1;
    size_t sblen;
    if (b1len >= m) {
        sb[b1len] = dig_add_n(sb, b1, b1len, b0, m);
        sblen = b1len + 1;
    } else {
        sb[m] = dig_add_n(sb, b0, m, b1, b1len);
        sblen = m + 1;
    }
    kmul(z1, sa, salen, sb, sblen, rest);
    size_t z1len = dig_norm(z1, salen + sblen);
    kmul(r, a0, m, b0, m, rest);
    kmul(r + 2 * m, a1, a1len, b1, b1len, rest);
    // z1 -= a0 b0 and a1 b1 (z1 >= each, the differences stay non-negative)
    size_t z0len = dig_norm(r, 2 * m);
    dig_sub_n(z1, z1, z1len, r, z0len);
    size_t z2len = dig_norm(r + 2 * m, a1len + b1len);
    dig_sub_n(z1, z1, z1len, r + 2 * m, z2len);
    z1len = dig_norm(z1, z1len);
    // the middle term fits in what is left above B^m
    dig_add_n(r + m, r + m, alen + blen - m, z1, z1len);
}

// r = a * b; r (alen + blen digits) must not overlap a or b.
static size_t dig_mul(mpz_dig_t *r, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    if (alen < MPZ_KARATSUBA_THRESHOLD || blen < MPZ_KARATSUBA_THRESHOLD) {
        dig_mul_school(r, a, alen, b, blen);
    } else {
        size_t n = kmul_scratch(alen > blen ? alen : blen) + 2 * (alen < blen ? alen : blen);
        mpz_dig_t *scratch = MPZ_ALLOC_DIGITS(n);
        kmul(r, a, alen, b, blen, scratch);
        MPZ_FREE(scratch);
    }
    return dig_norm(r, alen + blen);
}

// r = a << n; r holds alen + n / DIG + 1 digits; works from the top so r may be a.
static size_t dig_shl(mpz_dig_t *r, const mpz_dig_t *a, size_t alen, size_t n) {
    size_t nd = n / MPZ_DIG_SIZE;
    unsigned nb = n % MPZ_DIG_SIZE;
    if (nb == 0) {
        for (size_t i = alen; i-- > 0;) {
            r[i + nd] = a[i];
        }
        r[alen + nd] = 0;
    } else {
        mpz_dig_t hi = 0;
        for (size_t i = alen; i-- > 0;) {
            mpz_dig_t d = a[i];
            r[i + nd + 1] = (mpz_dig_t)(hi | (d >> (MPZ_DIG_SIZE - nb)));
            hi = (mpz_dig_t)(d << nb);
        }
        r[nd] = hi;
    }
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
    if (nb == 0) {
        for (size_t i = 0; i < rlen; ++i) {
            r[i] = a[i + nd];
        }
    } else {
        for (size_t i = 0; i + 1 < rlen; ++i) {
            r[i] = (mpz_dig_t)((a[i + nd] >> nb) | (a[i + nd + 1] << (MPZ_DIG_SIZE - nb)));
        }
        r[rlen - 1] = (mpz_dig_t)(a[alen - 1] >> nb);
    }
    return dig_norm(r, rlen);
}

// (hi B + lo) / d with hi < d, so the quotient fits a digit.
static inline mpz_dig_t div_2by1(mpz_dig_t hi, mpz_dig_t lo, mpz_dig_t d, mpz_dig_t *rem) {
#if MPZ_DIG_SIZE == 32 && (defined(__i386__) || defined(__x86_64__))
    // one divide instruction instead of a 64-bit library division
    uint32_t q, r;
    __asm__("divl %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d));
    *rem = r;
    return q;
#else
    mpz_dbl_dig_t n = ((mpz_dbl_dig_t)hi << MPZ_DIG_SIZE) | lo;
    *rem = (mpz_dig_t)(n % d);
    return (mpz_dig_t)(n / d);
#endif
}

// q = a / d over len digits (q may be a); returns the remainder.
static mpz_dig_t dig_div_small(mpz_dig_t *q, const mpz_dig_t *a, size_t len, mpz_dig_t d) {
    mpz_dig_t rem = 0;
    for (size_t i = len; i-- > 0;) {
        q[i] = div_2by1(rem, a[i], d, &rem);
    }
    return rem;
}

static unsigned clz_dig(mpz_dig_t d) {
#if MPZ_DIG_SIZE == 32
    return (unsigned)__builtin_clz(d);
#else
    return (unsigned)__builtin_clz((unsigned)d) - (unsigned)(8 * sizeof(unsigned) - MPZ_DIG_SIZE);
#endif
}

// r -= a * m over n digits; returns what is still to subtract from r[n]
// (the product's top digit plus the borrow: at most B - 1 + 1, returned as
// a double digit).
static mpz_dbl_dig_t dig_submul_1(mpz_dig_t *r, const mpz_dig_t *a, size_t n, mpz_dig_t m) {
#if MPZ_I386_ASM
    return asm_submul_1(r, a, n, m, 0);
#else
    mpz_dig_t carry = 0;
    mpz_dig_t borrow = 0;
    MPZ_UNROLL
    for (size_t i = 0; i < n; ++i) {
        mpz_dbl_dig_t p = (mpz_dbl_dig_t)a[i] * m + carry;
        carry = (mpz_dig_t)(p >> MPZ_DIG_SIZE);
#if MPZ_CARRY_INTRINSICS
        borrow = _subborrow_u32((unsigned char)borrow, r[i], (mpz_dig_t)p, &r[i]);
#else
        mpz_dig_t lo = (mpz_dig_t)p, ri = r[i];
        mpz_dig_t d1 = (mpz_dig_t)(ri - lo);
        mpz_dig_t d2 = (mpz_dig_t)(d1 - borrow);
        borrow = (mpz_dig_t)((ri < lo) | (d1 < borrow));
        r[i] = d2;
#endif
    }
    return (mpz_dbl_dig_t)carry + borrow;
#endif
}

// Long division of magnitudes (Knuth's algorithm D): u (ulen digits) by v
// (vlen >= 2 digits), u >= v.  u_work has ulen + 1 digits of scratch and
// v_work vlen; q receives ulen - vlen + 1 digits and the remainder is left
// in u_work (vlen digits, shifted back).  q may not overlap the scratch.
static void dig_divmod_long(mpz_dig_t *q, mpz_dig_t *u_work, mpz_dig_t *v_work,
    const mpz_dig_t *u, size_t ulen, const mpz_dig_t *v, size_t vlen) {
    // normalise so that the divisor's top digit has its top bit set: each
    // estimate from the top two digits is then at most two too large
    unsigned s = clz_dig(v[vlen - 1]);
    const mpz_dig_t *vn = v;
    if (s != 0) {
        dig_shl(v_work, v, vlen, s);  // cannot grow: top bit lands in the top digit
        vn = v_work;
    }
    if (s != 0) {
        dig_shl(u_work, u, ulen, s);  // writes digit ulen (maybe 0)
    } else {
        memcpy(u_work, u, ulen * sizeof(mpz_dig_t));
        u_work[ulen] = 0;
    }
    const mpz_dig_t vtop = vn[vlen - 1];
    const mpz_dig_t vnext = vn[vlen - 2];
    for (size_t j = ulen - vlen + 1; j-- > 0;) {
        mpz_dig_t *uj = u_work + j;
        mpz_dig_t top = uj[vlen], next = uj[vlen - 1];
        mpz_dig_t qhat, rhat;
        bool rhat_big = false;  // rhat >= B
        if (top >= vtop) {
            // the estimate would not fit a digit: start from B - 1
            qhat = (mpz_dig_t)MPZ_DIG_MASK;
            mpz_dbl_dig_t r2 = (((mpz_dbl_dig_t)top << MPZ_DIG_SIZE) | next) - (mpz_dbl_dig_t)qhat * vtop;
            rhat_big = (r2 >> MPZ_DIG_SIZE) != 0;
            rhat = (mpz_dig_t)r2;
        } else {
            qhat = div_2by1(top, next, vtop, &rhat);
        }
        // refine with the next divisor digit (at most two steps)
        while (!rhat_big
            && (mpz_dbl_dig_t)qhat * vnext > (((mpz_dbl_dig_t)rhat << MPZ_DIG_SIZE) | uj[vlen - 2])) {
            --qhat;
            mpz_dbl_dig_t r2 = (mpz_dbl_dig_t)rhat + vtop;
            rhat_big = (r2 >> MPZ_DIG_SIZE) != 0;
            rhat = (mpz_dig_t)r2;
        }
        // multiply and subtract
        mpz_dbl_dig_t t = (mpz_dbl_dig_t)uj[vlen] - dig_submul_1(uj, vn, vlen, qhat);
        uj[vlen] = (mpz_dig_t)t;
        if ((t >> MPZ_DIG_SIZE) != 0) {
            // estimate was one too large: add the divisor back
            --qhat;
            uj[vlen] = (mpz_dig_t)(uj[vlen] + dig_add_n(uj, uj, vlen, vn, vlen));
        }
        q[j] = qhat;
        note_work(vlen);
    }
    if (s != 0) {
        dig_shr(u_work, u_work, vlen, s);
    }
}

// The 64 bits of d (len digits) from bit s up (higher bits dropped).
static uint64_t dig_bits64(const mpz_dig_t *d, size_t len, size_t s) {
    uint64_t r = 0;
    int pos = -(int)(s % MPZ_DIG_SIZE);  // where bit 0 of d[i] lands
    for (size_t i = s / MPZ_DIG_SIZE; i < len && pos < 64; i++, pos += MPZ_DIG_SIZE) {
        r |= pos < 0 ? (uint64_t)d[i] >> -pos : (uint64_t)d[i] << pos;
    }
    return r;
}

static size_t dig_bit_length(const mpz_dig_t *d, size_t len) {
    return len == 0 ? 0 : len * MPZ_DIG_SIZE - clz_dig(d[len - 1]);
}

// Division whose quotient fits one digit (u < v B, v of more than 32
// bits; u >= v): the quotient is estimated from the top 32 bits of the
// divisor, u - q v is formed in one pass into r (vlen + 1 digits, two's
// complement while negative) and corrected by at most two additions or
// one subtraction of v.  No normalising shifts, as in dig_divmod_long.
// Returns the quotient; r holds the remainder, normalised into *rlen.
static mpz_dig_t dig_divmod_short(mpz_dig_t *r, size_t *rlen, const mpz_dig_t *u, size_t ulen,
    const mpz_dig_t *v, size_t vlen) {
    size_t shift = dig_bit_length(v, vlen) - 32;
    uint64_t vt = dig_bits64(v, vlen, shift);  // 2^31 <= vt < 2^32
    uint64_t ut = dig_bits64(u, ulen, shift);
    mpz_dig_t q = (mpz_dig_t)(ut / vt);  // within -2 .. +1 of the quotient
    memcpy(r, u, vlen * sizeof(mpz_dig_t));
    mpz_dbl_dig_t rest = dig_submul_1(r, v, vlen, q);
    // ulen is vlen or vlen + 1; q v < B^(vlen+1), so rest is the top digit's share
    mpz_dbl_dig_t top = (mpz_dbl_dig_t)(ulen > vlen ? u[vlen] : 0) - rest;
    r[vlen] = (mpz_dig_t)top;
    bool negative = ((top >> MPZ_DIG_SIZE) & 1) != 0;
    while (negative) {
        mpz_dig_t c = dig_add_n(r, r, vlen + 1, v, vlen);
        negative = c == 0;  // the carry out of the top digit ends the two's complement
        --q;
    }
    size_t len = dig_norm(r, vlen + 1);
    while (dig_cmp(r, len, v, vlen) >= 0) {
        len = dig_sub(r, r, len, v, vlen);
        ++q;
    }
    *rlen = len;
    note_work(vlen);
    return q;
}

#if MPZ_I386_ASM
// The quotient of a division whose quotient fits one digit (as for
// dig_divmod_short), found without writing the remainder anywhere: each
// candidate q is checked by one pass that forms only the borrows of
// u - q v and its top two digits.  Returns false in the rare case those
// digits cannot tell whether u - q v < v; the caller then divides in full.
static bool dig_div_short_quotient(mpz_dig_t *quo, const mpz_dig_t *u, size_t ulen, const mpz_dig_t *v, size_t vlen) {
    size_t shift = dig_bit_length(v, vlen) - 32;
    uint64_t vt = dig_bits64(v, vlen, shift);
    uint64_t ut = dig_bits64(u, ulen, shift);
    mpz_dig_t q = (mpz_dig_t)(ut / vt);  // within -2 .. +1 of the quotient
    mpz_dig_t utop = ulen > vlen ? u[vlen] : 0;
    mpz_dig_t vhi = v[vlen - 1];
    for (int tries = 0; tries < 4; ++tries) {
        mpz_dig_t c = asm_cmpmul_1(const_cast<mpz_dig_t *>(u), v, vlen - 1, q, 0);  // u only read
        mpz_dbl_dig_t p = (mpz_dbl_dig_t)vhi * q + c;
        mpz_dig_t lo = (mpz_dig_t)p, uhi = u[vlen - 1];
        mpz_dig_t d = (mpz_dig_t)(uhi - lo);  // digit vlen - 1 of u - q v
        mpz_dbl_dig_t owed = (p >> MPZ_DIG_SIZE) + (uhi < lo);  // taken from digit vlen
        note_work(vlen);
        if (owed > utop) {
            --q;  // u - q v < 0
        } else if (owed < utop || d > vhi) {
            ++q;  // u - q v >= B^vlen > v, or its top digit above v's
        } else if (d < vhi) {
            *quo = q;  // 0 <= u - q v < v
            return true;
        } else {
            return false;
        }
    }
    return false;
}
#endif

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
    // MPZ_NUM_DIG_FOR_INT digits cover any machine word, so a fixed
    // two-digit array never needs more
    px_uint_t u = val < 0 ? (px_uint_t)0 - (px_uint_t)val : (px_uint_t)val;
    mpz_need_dig(z, MPZ_NUM_DIG_FOR_INT);
    size_t n = 0;
    while (u != 0) {
        z->dig[n++] = (mpz_dig_t)u;
#if MPZ_DIG_SIZE < 32
        u >>= MPZ_DIG_SIZE;
#else
        u = 0;
#endif
    }
    z->len = n;
    z->neg = val < 0 ? 1 : 0;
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
    // each base-36 character adds fewer than 6 bits, so this many digits
    // always suffice for the characters of one run
    mpz_need_dig(z, size_add(len / MPZ_DIG_SIZE * 6, 8));
    z->len = 0;
    z->neg = 0;
    // gather as many characters as fit a digit, then z = z * base^k + chunk:
    // one pass over the number per chunk instead of per character
    mpz_dig_t chunk_max = (mpz_dig_t)(MPZ_DIG_MASK / base);
    size_t used = 0;
    while (used < len) {
        mpz_dig_t chunk = 0, scale = 1;
        while (used < len && scale <= chunk_max) {
            int d = digit_value(str[used]);
            if (d >= (int)base) {
                break;
            }
            chunk = (mpz_dig_t)(chunk * base + (unsigned)d);
            scale = (mpz_dig_t)(scale * base);
            ++used;
        }
        if (scale == 1) {
            break;  // a character that is not a digit
        }
        mpz_dig_t carry = dig_mul_1(z->dig, z->dig, z->len, scale, chunk);
        if (carry != 0) {
            z->dig[z->len++] = carry;
        }
        if (used < len && digit_value(str[used]) >= (int)base) {
            break;
        }
    }
    z->neg = (neg && z->len != 0) ? 1 : 0;
    return used;
}

#define BYTES_PER_DIG (MPZ_DIG_SIZE / 8)

void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const byte *buf) {
    size_t ndig = size_add(len, BYTES_PER_DIG - 1) / BYTES_PER_DIG;
    mpz_need_dig(z, ndig);
    memset(z->dig, 0, ndig * sizeof(mpz_dig_t));
    for (size_t i = 0; i < len; ++i) {
        byte b = big_endian ? buf[len - 1 - i] : buf[i];
        z->dig[i / BYTES_PER_DIG] |= (mpz_dig_t)((mpz_dig_t)b << ((i % BYTES_PER_DIG) * 8));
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
    return z->len * MPZ_DIG_SIZE - clz_dig(z->dig[z->len - 1]);
}

// The low 64 bits of the magnitude; *more is set when higher bits exist.
static unsigned long long low_u64(const mpz_t *z, bool *more) {
    unsigned long long v = 0;
    size_t n = z->len < MPZ_NUM_DIG_FOR_LL ? z->len : MPZ_NUM_DIG_FOR_LL;
    for (size_t i = n; i-- > 0;) {
        v = (v << MPZ_DIG_SIZE) | z->dig[i];
    }
    *more = z->len > MPZ_NUM_DIG_FOR_LL;
    return v;
}

px_uint_t mpz_low_word(const mpz_t *z) {
    bool more;
    px_uint_t v = (px_uint_t)low_u64(z, &more);  // higher bits drop out
    return z->neg ? (px_uint_t)0 - v : v;
}

bool mpz_as_int_checked(const mpz_t *z, px_int_t *value) {
    bool more;
    unsigned long long v = low_u64(z, &more);
    // the negative range reaches one further than the positive one
    unsigned long long limit = z->neg ? (1ull << 31) : (1ull << 31) - 1;
    if (more || v > limit) {
        return false;
    }
    *value = z->neg ? (px_int_t)(0u - (px_uint_t)v) : (px_int_t)v;
    return true;
}

bool mpz_as_uint_checked(const mpz_t *z, px_uint_t *value) {
    bool more;
    unsigned long long v = low_u64(z, &more);
    if (z->neg || more || v > 0xFFFFFFFFull) {
        return false;
    }
    *value = (px_uint_t)v;
    return true;
}

bool mpz_as_ll_checked(const mpz_t *z, long long *value) {
    bool more;
    unsigned long long v = low_u64(z, &more);
    if (more || (v >> 63) != 0) {
        return false;
    }
    *value = z->neg ? -(long long)v : (long long)v;
    return true;
}

double mpz_as_scaled_double(const mpz_t *z, int *exp) {
    // take the top 48 bits or more (whole digits) and note how many bits
    // were dropped; a sticky bit below them keeps the final rounding to
    // single precision exact
    const size_t take_max = 48 / MPZ_DIG_SIZE + 1;
    size_t take = z->len < take_max ? z->len : take_max;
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
    // keep m below 2^53 so the conversion to double is exact; the bits
    // shifted out join the sticky bit
    while ((m >> 52) != 0) {
        sticky = sticky || (m & 1) != 0;
        m >>= 1;
        e += 1;
    }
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
    unsigned carry = 1;
    for (size_t i = 0; i < len; ++i) {
        size_t di = i / BYTES_PER_DIG;
        mpz_dig_t d = di < z->len ? z->dig[di] : 0;
        byte b = (byte)(d >> ((i % BYTES_PER_DIG) * 8));
        if (z->neg) {
            unsigned t = (unsigned)(byte)~b + carry;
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
        mpz_dig_t stack_work[MPZ_STACK_DIGITS];
        mpz_dig_t *work = n <= MPZ_STACK_DIGITS ? stack_work : MPZ_ALLOC_DIGITS(n);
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
            mpz_dig_t r = dig_div_small(work, work, n, (mpz_dig_t)chunk);
            n = dig_norm(work, n);
            for (unsigned k = 0; k < per_pass; ++k) {
                unsigned d = (unsigned)(r % base);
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
        if (work != stack_work) {
            MPZ_FREE(work);
        }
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

// Whether dest's digits are those of z (dest is z or shares its array).
static inline bool same_digits(const mpz_t *dest, const mpz_t *z) {
    return dest == z || (dest->dig != nullptr && dest->dig == z->dig);
}

// Exchanges two mpz values (structs), keeping a fixed array in place: a
// fixed destination receives a copy instead.
static void take_result(mpz_t *dest, mpz_t *tmp) {
    if (dest->fixed_dig) {
        mpz_set(dest, tmp);
        return;
    }
    mpz_t t = *dest;
    *dest = *tmp;
    *tmp = t;
}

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
            lost = (lhs->dig[nd] & (((mpz_dig_t)1 << (rhs % MPZ_DIG_SIZE)) - 1)) != 0;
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
    // growing dest may move the digits of an operand it aliases: note them
    // after the growth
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
    bool neg = lhs->neg != rhs->neg;
    if (rhs->len == 1 || lhs->len == 1) {
        // one pass, which may run in place
        const mpz_t *a = rhs->len == 1 ? lhs : rhs;
        mpz_dig_t m = (rhs->len == 1 ? rhs : lhs)->dig[0];
        size_t alen = a->len;
        mpz_need_dig(dest, alen + 1);  // a is only read after the growth
        mpz_dig_t carry = dig_mul_1(dest->dig, a->dig, alen, m, 0);
        dest->dig[alen] = carry;
        dest->len = carry != 0 ? alen + 1 : alen;
        dest->neg = neg ? 1 : 0;
        note_work(alen);
        return;
    }
    size_t need = size_add(lhs->len, rhs->len);
    if (!same_digits(dest, lhs) && !same_digits(dest, rhs) && (!dest->fixed_dig || dest->alloc >= need)) {
        mpz_need_dig(dest, need);
        dest->len = dig_mul(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
        dest->neg = neg ? 1 : 0;
        return;
    }
    // the product is built in a fresh array, so aliasing is harmless
    mpz_t tmp;
    mpz_init_zero(&tmp);
    mpz_need_dig(&tmp, need);
    tmp.len = dig_mul(tmp.dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    tmp.neg = neg ? 1 : 0;
    if (dest->fixed_dig && dest->alloc < tmp.len) {
        mpz_deinit(&tmp);
        MPZ_FATAL("mpz fixed digit array too small");
    }
    take_result(dest, &tmp);
    mpz_deinit(&tmp);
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
    // three values whose arrays are exchanged, so no product aliases
    mpz_t base, result, t;
    mpz_init_zero(&base);
    mpz_init_zero(&result);
    mpz_init_zero(&t);
    mpz_set(&base, lhs);
    mpz_set_from_int(&result, 1);
    size_t nbits = mpz_bit_length(rhs);
    for (size_t i = 0; i < nbits; ++i) {
        if ((rhs->dig[i / MPZ_DIG_SIZE] >> (i % MPZ_DIG_SIZE)) & 1) {
            mpz_mul_inpl(&t, &result, &base);
            mpz_t x = t;
            t = result;
            result = x;
        }
        if (i + 1 < nbits) {
            mpz_mul_inpl(&t, &base, &base);
            mpz_t x = t;
            t = base;
            base = x;
        }
    }
    mpz_set(dest, &result);
    mpz_deinit(&base);
    mpz_deinit(&result);
    mpz_deinit(&t);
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
    // The magnitudes go straight into quo and rem when they alias no
    // operand and can hold them; a result that is not wanted lives in
    // scratch.  Everything that can fail happens before an operand or a
    // result is written, so a MemoryError leaves them all intact.
    bool lneg = lhs->neg, rneg = rhs->neg;
    size_t ulen = lhs->len, vlen = rhs->len;
    int c = dig_cmp(lhs->dig, ulen, rhs->dig, vlen);
    // floor adjustment may carry one digit further
    size_t qneed = c < 0 ? 1 : ulen - vlen + 2;
    size_t rneed = vlen + 1;
    // a one-digit quotient (u < v B): no normalising, no scratch
    size_t vbits = dig_bit_length(rhs->dig, vlen);
    bool short_div = c > 0 && vlen >= 2 && vbits > 32 && dig_bit_length(lhs->dig, ulen) < vbits + MPZ_DIG_SIZE;
    bool long_div = c > 0 && vlen >= 2 && !short_div;
#if MPZ_I386_ASM
    if (short_div && quo != nullptr && rem == nullptr && lneg == rneg) {
        // a floor quotient alone, of operands of one sign: the quotient
        // digit is all there is to find, and nothing needs scratch space
        mpz_dig_t q1;
        if (dig_div_short_quotient(&q1, lhs->dig, ulen, rhs->dig, vlen)) {
            mpz_need_dig(quo, 1);  // operands no longer read
            quo->dig[0] = q1;
            quo->len = q1 != 0 ? 1 : 0;
            quo->neg = 0;
            return;
        }
    }
#endif
    mpz_t qtmp, rtmp;
    mpz_init_zero(&qtmp);
    mpz_init_zero(&rtmp);
    bool q_direct = quo != nullptr && !same_digits(quo, lhs) && !same_digits(quo, rhs)
        && (!quo->fixed_dig || quo->alloc >= qneed);
    bool r_direct = rem != nullptr && !same_digits(rem, lhs) && !same_digits(rem, rhs)
        && (!rem->fixed_dig || rem->alloc >= rneed);
    // scratch: the shifted dividend (left holding the remainder) and the
    // shifted divisor for a long division, and the results nobody wants
    size_t s_long = long_div ? ulen + 1 + vlen + 1 : 0;
    size_t s_q = quo == nullptr ? qneed : 0;
    size_t s_r = rem == nullptr && !long_div ? rneed : 0;
    size_t scratch_n = s_long + s_q + s_r;
    mpz_dig_t stack_scratch[MPZ_STACK_DIGITS];
    mpz_dig_t *scratch = stack_scratch;
    mpz_t *qz = q_direct ? quo : &qtmp;
    mpz_t *rz = r_direct ? rem : &rtmp;
    if (quo != nullptr) {
        mpz_need_dig(qz, qneed);
    }
    if (rem != nullptr) {
        mpz_need_dig(rz, rneed);
    }
    if (scratch_n > MPZ_STACK_DIGITS) {
        scratch = MPZ_ALLOC_DIGITS(scratch_n);
    }
    // nothing below allocates
    mpz_dig_t *u_work = scratch, *v_work = scratch + (long_div ? ulen + 1 : 0);
    mpz_dig_t *qd = quo != nullptr ? qz->dig : scratch + s_long;
    mpz_dig_t *rd = rem != nullptr ? rz->dig : long_div ? u_work : scratch + s_long + s_q;
    size_t qlen, rlen;
    if (c < 0) {
        memmove(rd, lhs->dig, ulen * sizeof(mpz_dig_t));
        rlen = ulen;
        qlen = 0;
    } else if (c == 0) {
        qd[0] = 1;
        qlen = 1;
        rlen = 0;
    } else if (short_div) {
        qd[0] = dig_divmod_short(rd, &rlen, lhs->dig, ulen, rhs->dig, vlen);
        qlen = qd[0] != 0 ? 1 : 0;
    } else if (vlen == 1) {
        mpz_dig_t r1 = dig_div_small(qd, lhs->dig, ulen, rhs->dig[0]);
        qlen = dig_norm(qd, ulen);
        rd[0] = r1;
        rlen = r1 != 0 ? 1 : 0;
    } else {
        dig_divmod_long(qd, u_work, v_work, lhs->dig, ulen, rhs->dig, vlen);
        qlen = dig_norm(qd, ulen - vlen + 1);
        rlen = dig_norm(u_work, vlen);
        if (rd != u_work) {
            memcpy(rd, u_work, rlen * sizeof(mpz_dig_t));
        }
    }
    // magnitudes are in qd and rd; apply signs (floor semantics)
    if (lneg != rneg && rlen != 0) {
        // quotient one further from zero, remainder |rhs| - r with the
        // divisor's sign
        qlen = dig_add_one(qd, qd, qlen);
        if (rem != nullptr) {
            rlen = dig_sub(rd, rhs->dig, vlen, rd, rlen);
        }
    }
    if (scratch != stack_scratch) {
        MPZ_FREE(scratch);
    }
    if (quo != nullptr) {
        qz->len = qlen;
        qz->neg = (lneg != rneg && qlen != 0) ? 1 : 0;
        if (!q_direct) {
            take_result(quo, &qtmp);
        }
    }
    if (rem != nullptr) {
        rz->len = rlen;
        rz->neg = (rneg && rlen != 0) ? 1 : 0;
        if (!r_direct) {
            take_result(rem, &rtmp);
        }
    }
    mpz_deinit(&qtmp);
    mpz_deinit(&rtmp);
}
