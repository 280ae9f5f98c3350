// Text to numbers: integer literals and int() texts, float / imaginary /
// complex texts, and the float scanner shared with the formatter.
#include "py/parsenum.h"
#include "py/runtime.h"

#include <cmath>
#include <cstring>

#if __has_include("py/lexer.h")
#include "py/lexer.h"
#define PARSENUM_HAVE_LEXER (1)
#endif

// A failure while a literal is being compiled is a SyntaxError at the
// current token; from int()/float()/complex() it stays a ValueError.
PX_NORETURN static void raise_number_error(px_obj_t exc, struct _px_lexer_t *lex) {
#ifdef PARSENUM_HAVE_LEXER
    if (lex != nullptr) {
        px_obj_exception_t *e = (px_obj_exception_t *)PX_OBJ_TO_PTR(exc);
        e->base.type = &px_type_SyntaxError;
        px_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, PX_QSTR_NULL);
    }
#else
    (void)lex;
#endif
    px_raise_obj(exc);
}

static inline bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

static inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Digit value of c in bases up to 36, or 36 when it is no digit.
static inline int digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    char l = (char)(c | 0x20);
    if (l >= 'a' && l <= 'z') {
        return l - 'a' + 10;
    }
    return 36;
}

// Radix prefix: returns the characters to skip and settles the base.  Base 0
// becomes 16, 8 or 2 from a prefix, 1 for a decimal text with a leading zero
// (only zeros are then accepted, so 00 reads and 0123 does not), else 10.
static size_t parse_base_prefix(const char *str, size_t len, int *base) {
    if (len >= 2 && str[0] == '0') {
        char c = (char)(str[1] | 0x20);
        int b = c == 'x' ? 16 : (c == 'o' ? 8 : (c == 'b' ? 2 : 0));
        if (b != 0) {
            if (*base == 0 || *base == b) {
                *base = b;
                return 2;
            }
            return 0;
        }
        if (*base == 0) {
            *base = 1;
            return 0;
        }
    }
    if (*base == 0) {
        *base = 10;
    }
    return 0;
}

px_obj_t px_parse_num_integer(const char *str, size_t len, int base, struct _px_lexer_t *lex) {
    if (base != 0) {
        px_arg_validate_int_range(base, 2, 36, PX_QSTR_base);
    }
    const char *p = str, *top = str + len;
    while (p < top && is_space(*p)) {
        p++;
    }
    bool neg = false;
    if (p < top && (*p == '+' || *p == '-')) {
        neg = *p == '-';
        p++;
    }
    size_t prefix_len = parse_base_prefix(p, (size_t)(top - p), &base);
    p += prefix_len;
    int digit_base = base == 1 ? 1 : base;
    const char *digits_start = p;
    bool after_prefix = prefix_len > 0;
    // Scan the digits, allowing '_' only between two digits (or right
    // after a radix prefix), and count them.
    px_int_t value = 0;
    bool small = true;
    size_t n_digits = 0;
    while (p < top) {
        char c = *p;
        if (c == '_') {
            bool before_ok = n_digits > 0 || (p == digits_start && after_prefix);
            if (!before_ok || p + 1 >= top || digit_value(p[1]) >= digit_base) {
                break;
            }
            p++;
            continue;
        }
        int d = digit_value(c);
        if (d >= digit_base) {
            break;
        }
        n_digits++;
        if (small) {
            // Stay in the small-int range; beyond it the text is read again
            // as a big int.
            if (value > (PX_SMALL_INT_MAX - d) / digit_base) {
                small = false;
            } else {
                value = value * digit_base + d;
            }
        }
        p++;
    }
    const char *digits_end = p;
    if (n_digits == 0) {
        goto bad;
    }
    while (p < top && is_space(*p)) {
        p++;
    }
    if (p != top) {
        goto bad;
    }
    if (small) {
        return PX_OBJ_NEW_SMALL_INT(neg ? -value : value);
    }
    {
        // The big-int reader gets the digits without underscores.
        size_t n = (size_t)(digits_end - digits_start);
        vstr_t vstr;
        vstr_init(&vstr, n + 1);
        for (const char *q = digits_start; q < digits_end; q++) {
            if (*q != '_') {
                vstr_add_byte(&vstr, (byte)*q);
            }
        }
        const char *s = vstr.buf;
        px_obj_t o = px_obj_new_int_from_str_len(&s, vstr.len, neg, (unsigned)digit_base);
        vstr_clear(&vstr);
        return o;
    }
bad:
    raise_number_error(px_obj_new_exception_msg_varg(&px_type_ValueError,
        PX_ERROR_TEXT("invalid syntax for integer with base %d"), base == 1 ? 0 : base), lex);
}

// ---------------------------------------------------------------------------
// Float scanner

// A small fixed-size unsigned big number, only for the rare exact
// comparison of a decimal text with the midpoint between two floats.
namespace {
struct bignum_t {
    uint32_t w[24];
    int n;
};
}

static void bn_mul_add(bignum_t *b, uint32_t m, uint32_t a) {
    uint64_t carry = a;
    for (int i = 0; i < b->n; i++) {
        uint64_t t = (uint64_t)b->w[i] * m + carry;
        b->w[i] = (uint32_t)t;
        carry = t >> 32;
    }
    if (carry && b->n < 24) {
        b->w[b->n++] = (uint32_t)carry;
    }
}

static void bn_set(bignum_t *b, uint64_t v) {
    b->w[0] = (uint32_t)v;
    b->w[1] = (uint32_t)(v >> 32);
    b->n = b->w[1] ? 2 : (b->w[0] ? 1 : 0);
}

static void bn_mul_small(bignum_t *b, uint32_t m) {
    bn_mul_add(b, m, 0);
}

static void bn_mul_pow10(bignum_t *b, int k) {
    for (; k >= 9; k -= 9) {
        bn_mul_small(b, 1000000000u);
    }
    static const uint32_t p10[9] = {1u, 10u, 100u, 1000u, 10000u, 100000u, 1000000u, 10000000u, 100000000u};
    if (k > 0) {
        bn_mul_small(b, p10[k]);
    }
}

static void bn_shl(bignum_t *b, int bits) {
    for (; bits >= 16; bits -= 16) {
        bn_mul_small(b, 65536u);
    }
    if (bits > 0) {
        bn_mul_small(b, 1u << bits);
    }
}

static int bn_cmp(const bignum_t *a, const bignum_t *b) {
    if (a->n != b->n) {
        return a->n < b->n ? -1 : 1;
    }
    for (int i = a->n - 1; i >= 0; i--) {
        if (a->w[i] != b->w[i]) {
            return a->w[i] < b->w[i] ? -1 : 1;
        }
    }
    return 0;
}

// The digits of a scanned text, for the exact comparison.
namespace {
struct digit_text_t {
    const char *start;  // first character of the mantissa
    const char *end;    // just past the mantissa
    long exp_val;       // value of the exponent part
};
}

// A float midpoint has at most 113 significant decimal digits, so 120
// digits and a sticky trace of the rest decide every comparison exactly.
#define EXACT_DIGITS (120)

// Sign of (the text's value) - mid, exactly.
static int cmp_decimal_with(const digit_text_t *t, double mid) {
    bignum_t l, r;
    bn_set(&l, 0);
    long e10 = t->exp_val;
    int count = 0;
    bool sticky = false, in_frac = false;
    for (const char *p = t->start; p < t->end; p++) {
        if (*p == '.') {
            in_frac = true;
            continue;
        }
        if (!is_digit(*p)) {
            continue;
        }
        int d = *p - '0';
        if (count == 0 && d == 0) {
            if (in_frac) {
                e10--;
            }
        } else if (count < EXACT_DIGITS) {
            bn_mul_add(&l, 10, (uint32_t)d);
            count++;
            if (in_frac) {
                e10--;
            }
        } else {
            sticky |= d != 0;
            if (!in_frac) {
                e10++;
            }
        }
    }
    int fe;
    double fm = std::frexp(mid, &fe);
    uint64_t h = (uint64_t)std::ldexp(fm, 53);
    int q = fe - 53;
    bn_set(&r, h);
    if (e10 > 0) {
        bn_mul_pow10(&l, (int)e10);
    } else {
        bn_mul_pow10(&r, (int)-e10);
    }
    if (q > 0) {
        bn_shl(&r, q);
    } else {
        bn_shl(&l, -q);
    }
    int c = bn_cmp(&l, &r);
    if (c == 0 && sticky) {
        c = 1;
    }
    return c;
}

static const double pow10_exact[23] = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};

// d * 10^k in double precision: a handful of roundings of 2^-53 each (the
// powers up to 10^22 are exact doubles).
double px_scale_by_pow10(double d, int k) {
    while (k > 22) {
        d *= 1e22;
        k -= 22;
    }
    while (k < -22) {
        d /= 1e22;
        k += 22;
    }
    return k >= 0 ? d * pow10_exact[k] : d / pow10_exact[-k];
}

// mant * 10^e10 rounded correctly to single precision (mant > 0).
static px_float_t decimal_to_float(uint64_t mant, int e10, int n_digits, const digit_text_t *t) {
    int lead = n_digits - 1 + e10;  // decimal exponent of the leading digit
    if (lead > 39) {
        return INFINITY;
    }
    if (lead < -46) {
        return 0.0f;
    }
    // A close double first: a handful of roundings of 2^-53 each.
    double d = px_scale_by_pow10((double)mant, e10);
    px_float_t c = (px_float_t)d;
    if (std::isinf(c) && d < 3.5e38) {
        c = 3.40282347e38f;  // decided against the true midpoint below
    }
    if (std::isinf(c)) {
        return c;
    }
    // Only a double within a few of its ulps of a midpoint between two
    // floats can round the wrong way; settle those exactly.
    px_float_t up = std::nextafter(c, INFINITY);
    double mid_up = std::isinf(up) ? (double)c + std::ldexp(1.0, 103) : ((double)c + (double)up) / 2;
    double mid_dn = c == 0 ? 0 : ((double)c + (double)std::nextafter(c, 0.0f)) / 2;
    double margin = d * 0x1p-46;
    if (d - mid_up > margin) {
        return INFINITY;  // only possible above the largest float
    }
    uint32_t cbits;
    memcpy(&cbits, &c, sizeof(cbits));
    bool odd = (cbits & 1) != 0;
    if (std::fabs(d - mid_up) <= margin) {
        int s = cmp_decimal_with(t, mid_up);
        if (s > 0 || (s == 0 && odd)) {
            c = up;
        }
    } else if (c != 0 && std::fabs(d - mid_dn) <= margin) {
        int s = cmp_decimal_with(t, mid_dn);
        if (s < 0 || (s == 0 && odd)) {
            c = std::nextafter(c, 0.0f);
        }
    }
    return c;
}

const char *px_parse_float_internal(const char *str, size_t len, px_float_t *f) {
    const char *p = str, *top = str + len;
    uint64_t mant = 0;
    int n_kept = 0;      // significant digits held in mant (at most 19)
    int exp_adj = 0;     // decimal exponent of mant's last digit, before the exponent part
    bool any_digit = false;
    bool in_frac = false;
    bool prev_digit = false;
    while (p < top) {
        char c = *p;
        if (is_digit(c)) {
            int d = c - '0';
            any_digit = true;
            prev_digit = true;
            if (mant == 0 && d == 0) {
                // Leading zeros carry no digit.
                if (in_frac) {
                    exp_adj--;
                }
            } else if (n_kept < 19) {
                mant = mant * 10 + (uint64_t)d;
                n_kept++;
                if (in_frac) {
                    exp_adj--;
                }
            } else {
                if (!in_frac) {
                    exp_adj++;
                }
            }
            p++;
        } else if (c == '_') {
            if (!prev_digit || p + 1 >= top || !is_digit(p[1])) {
                break;
            }
            prev_digit = false;
            p++;
        } else if (c == '.' && !in_frac) {
            if (p > str && p[-1] == '_') {
                break;
            }
            in_frac = true;
            prev_digit = false;
            p++;
        } else {
            break;
        }
    }
    if (!any_digit) {
        return nullptr;
    }
    const char *mant_end = p;
    long exp_val = 0;
    if (p < top && (*p | 0x20) == 'e') {
        const char *q = p + 1;
        bool exp_neg = false;
        if (q < top && (*q == '+' || *q == '-')) {
            exp_neg = *q == '-';
            q++;
        }
        if (q >= top || !is_digit(*q)) {
            // An exponent letter without exponent digits.
            return nullptr;
        }
        bool prev_d = false;
        while (q < top) {
            if (is_digit(*q)) {
                if (exp_val <= 107374180) {
                    exp_val = exp_val * 10 + (*q - '0');
                }
                prev_d = true;
                q++;
            } else if (*q == '_' && prev_d && q + 1 < top && is_digit(q[1])) {
                prev_d = false;
                q++;
            } else {
                break;
            }
        }
        if (exp_neg) {
            exp_val = -exp_val;
        }
        p = q;
    }
    if (mant == 0) {
        *f = 0.0f;
        return p;
    }
    long e10 = exp_adj + exp_val;
    if (e10 > 1000) {
        *f = INFINITY;
    } else if (e10 < -1000) {
        *f = 0.0f;
    } else {
        digit_text_t t = {str, mant_end, exp_val};
        *f = decimal_to_float(mant, (int)e10, n_kept, &t);
    }
    return p;
}

// ---------------------------------------------------------------------------
// Decimal reader

static bool match_word(const char *p, const char *top, const char *word) {
    size_t n = strlen(word);
    if ((size_t)(top - p) < n) {
        return false;
    }
    for (size_t i = 0; i < n; i++) {
        if ((char)(p[i] | 0x20) != word[i]) {
            return false;
        }
    }
    return true;
}

px_obj_t px_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, struct _px_lexer_t *lex) {
    const char *p = str, *top = str + len;
    bool have_real = false;
    px_float_t real = 0;
    for (;;) {
        while (p < top && is_space(*p)) {
            p++;
        }
        bool neg = false;
        if (p < top && (*p == '+' || *p == '-')) {
            neg = *p == '-';
            p++;
            // "1 + 2j": blanks may follow the operator between the parts.
            while (have_real && p < top && is_space(*p)) {
                p++;
            }
        }
        const char *num_start = p;
        px_float_t v = 0;
        bool imag = false;
        if (match_word(p, top, "inf")) {
            v = INFINITY;
            p += match_word(p, top, "infinity") ? 8 : 3;
        } else if (match_word(p, top, "nan")) {
            v = NAN;
            p += 3;
        } else if (p < top && (allow_imag || force_complex) && (*p | 0x20) == 'j') {
            // A bare j is the imaginary unit.
        } else {
            const char *end = px_parse_float_internal(p, (size_t)(top - p), &v);
            if (end == nullptr) {
                goto bad;
            }
            p = end;
        }
        if ((allow_imag || force_complex) && p < top && (*p | 0x20) == 'j') {
            if (p == num_start) {
                v = 1;
            }
            imag = true;
            p++;
        }
        if (p == num_start) {
            goto bad;
        }
        if (neg) {
            v = -v;
        }
        while (p < top && is_space(*p)) {
            p++;
        }
        if (p == top) {
            if (imag) {
                return px_obj_new_complex(have_real ? real : 0, v);
            }
            if (have_real) {
                goto bad;
            }
            if (force_complex) {
                return px_obj_new_complex(v, 0);
            }
            return px_obj_new_float(v);
        }
        if (force_complex && !have_real && !imag && (*p == '+' || *p == '-')) {
            // The real part of "a+bj": read the imaginary part next.
            real = v;
            have_real = true;
            continue;
        }
        goto bad;
    }
bad:
    raise_number_error(px_obj_new_exception_msg(&px_type_ValueError, PX_ERROR_TEXT("invalid syntax for number")), lex);
}
