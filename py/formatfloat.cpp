// Float to decimal text.
//
// The float keeps only 21 stored mantissa bits (two are refilled when the
// word is decoded), so the formatter does not print the exact binary
// expansion: it searches for the shortest decimal text, starting with six
// significant digits, that the number scanner reads back as the same stored
// value (both compared with their two lowest bits cleared), and pads a
// longer precision with zeros.  Everything is single precision and a 32-bit
// integer mantissa of at most nine digits, as on the board.  Host builds
// decide most read-backs from the digits alone, without writing and
// scanning each candidate's text.
#include "py/formatfloat.h"
#include "py/parsenum.h"

#include <cmath>
#include <cstring>

// A violated contract here is a programming error inside the firmware, not
// something a user can cause: stop at once rather than write past the buffer.
#define FF_ASSERT(x) do { if (!(x)) { __builtin_trap(); } } while (0)

static const uint32_t pow10_u32[10] = {
    1u, 10u, 100u, 1000u, 10000u, 100000u, 1000000u, 10000000u, 100000000u, 1000000000u,
};

static px_float_t decimal_exp_chunked(px_float_t x, int d) {
    if (d == 0 || x == 0 || !std::isfinite(x)) {
        return x;
    }
    // Scale by 2^d through the binary exponent and by 5^d by value.  The
    // power of five is applied in chunks and the exponent kept apart, so no
    // intermediate overflows or underflows while the result is in range.
    int ex;
    px_float_t r = std::frexp(x, &ex);
    int rem = d;
    while (rem != 0) {
        int chunk = rem > 25 ? 25 : (rem < -25 ? -25 : rem);
        if (chunk >= -10 && chunk <= -1) {
            // 5^1 .. 5^10 are exact in single precision: a division rounds once.
            r /= powf(5.0f, (px_float_t)-chunk);
        } else {
            r *= powf(5.0f, (px_float_t)chunk);
        }
        int k;
        r = std::frexp(r, &k);
        ex += k;
        rem -= chunk;
    }
    long total = (long)ex + d;
    if (total > 200) {
        total = 200;  // far beyond the range: ldexp gives infinity
    } else if (total < -300) {
        total = -300;
    }
    return std::ldexp(r, (int)total);
}

#if PX_OPT_FAST_PATHS
// powf(5, k) for k = -25..25, the factors the chunked scaling applies.
static const px_float_t pow5_f[51] = {
    0x1.ef2d1p-59f, 0x1.357c2ap-56f, 0x1.82db34p-54f, 0x1.e39202p-52f, 0x1.2e3b4p-49f, 0x1.79ca1p-47f,
    0x1.d83c94p-45f, 0x1.2725dep-42f, 0x1.70ef54p-40f, 0x1.cd2b2ap-38f, 0x1.203afap-35f, 0x1.6849b8p-33f,
    0x1.c25c26p-31f, 0x1.197998p-28f, 0x1.5fd7fep-26f, 0x1.b7cdfep-24f, 0x1.12e0bep-21f, 0x1.5798eep-19f,
    0x1.ad7f2ap-17f, 0x1.0c6f7ap-14f, 0x1.4f8b58p-12f, 0x1.a36e2ep-10f, 0x1.0624dep-7f, 0x1.47ae14p-5f,
    0x1.99999ap-3f, 0x1p+0f, 0x1.4p+2f, 0x1.9p+4f, 0x1.f4p+6f, 0x1.388p+9f, 0x1.86ap+11f, 0x1.e848p+13f,
    0x1.312dp+16f, 0x1.7d784p+18f, 0x1.dcd65p+20f, 0x1.2a05f2p+23f, 0x1.74876ep+25f, 0x1.d1a94ap+27f,
    0x1.2309cep+30f, 0x1.6bcc42p+32f, 0x1.c6bf52p+34f, 0x1.1c3794p+37f, 0x1.634578p+39f, 0x1.bc16d6p+41f,
    0x1.158e46p+44f, 0x1.5af1d8p+46f, 0x1.b1ae4ep+48f, 0x1.0f0cfp+51f, 0x1.52d02cp+53f, 0x1.a78438p+55f,
    0x1.08b2a2p+58f,
};

// The chunked scaling's 10^e (of 1.0) for e = -46..39: the decade bounds
// that the formatter compares a value with.
static const px_float_t pow10_f[86] = {
    0.0f, 0x1p-149f, 0x1.cp-147f, 0x1.1cp-143f, 0x1.65p-140f, 0x1.bep-137f,
    0x1.16c2p-133f, 0x1.5c73p-130f, 0x1.b38fb8p-127f, 0x1.1039d4p-123f, 0x1.54484ap-120f, 0x1.a95a5cp-117f,
    0x1.09d87ap-113f, 0x1.4c4e98p-110f, 0x1.9f623ep-107f, 0x1.039d66p-103f, 0x1.4484cp-100f, 0x1.95a5fp-97f,
    0x1.fb0f6cp-94f, 0x1.3ce9a4p-90f, 0x1.8c240cp-87f, 0x1.ef2d1p-84f, 0x1.357c2ap-80f, 0x1.82db34p-77f,
    0x1.e39202p-74f, 0x1.2e3b4p-70f, 0x1.79ca1p-67f, 0x1.d83c94p-64f, 0x1.2725dep-60f, 0x1.70ef54p-57f,
    0x1.cd2b2ap-54f, 0x1.203afap-50f, 0x1.6849b8p-47f, 0x1.c25c26p-44f, 0x1.197998p-40f, 0x1.5fd7fep-37f,
    0x1.b7cdfep-34f, 0x1.12e0bep-30f, 0x1.5798eep-27f, 0x1.ad7f2ap-24f, 0x1.0c6f7ap-20f, 0x1.4f8b58p-17f,
    0x1.a36e2ep-14f, 0x1.0624dep-10f, 0x1.47ae14p-7f, 0x1.99999ap-4f, 0x1p+0f, 0x1.4p+3f,
    0x1.9p+6f, 0x1.f4p+9f, 0x1.388p+13f, 0x1.86ap+16f, 0x1.e848p+19f, 0x1.312dp+23f,
    0x1.7d784p+26f, 0x1.dcd65p+29f, 0x1.2a05f2p+33f, 0x1.74876ep+36f, 0x1.d1a94ap+39f, 0x1.2309cep+43f,
    0x1.6bcc42p+46f, 0x1.c6bf52p+49f, 0x1.1c3794p+53f, 0x1.634578p+56f, 0x1.bc16d6p+59f, 0x1.158e46p+63f,
    0x1.5af1d8p+66f, 0x1.b1ae4ep+69f, 0x1.0f0cfp+73f, 0x1.52d02cp+76f, 0x1.a78438p+79f, 0x1.08b2a2p+83f,
    0x1.4adf4ap+86f, 0x1.9d971ep+89f, 0x1.027e72p+93f, 0x1.431e0ep+96f, 0x1.93e592p+99f, 0x1.f8def8p+102f,
    0x1.3b8b5ap+106f, 0x1.8a6e32p+109f, 0x1.ed09bep+112f, 0x1.342616p+116f, 0x1.812f9cp+119f, 0x1.e17b82p+122f,
    0x1.2ced32p+126f, INFINITY,
};
#endif

// x * 10^d as one rounding of x * 5^d followed by an exact scaling by 2^d.
// Where x, the product and the result are all normal floats this is the
// chunked computation's result bit for bit (the power of two it takes out
// and puts back changes no rounding); anything else takes the chunked path.
px_float_t px_decimal_exp(px_float_t x, int d) {
#if PX_OPT_FAST_PATHS
    if (d >= -25 && d <= 25 && d != 0) {
        uint32_t xb;
        memcpy(&xb, &x, sizeof(xb));
        uint32_t xe = (xb >> 23) & 0xFF;
        if (xe != 0 && xe != 0xFF) {
            px_float_t t = d >= -10 && d < 0 ? x / pow5_f[25 - d] : x * pow5_f[25 + d];
            uint32_t tb;
            memcpy(&tb, &t, sizeof(tb));
            int te = (int)((tb >> 23) & 0xFF);
            int re = te + d;
            if (te != 0 && te != 0xFF && re >= 1 && re <= 0xFE) {
                tb = (tb & ~(0xFFu << 23)) | ((uint32_t)re << 23);
                memcpy(&t, &tb, sizeof(t));
                return t;
            }
        }
    }
#endif
    return decimal_exp_chunked(x, d);
}

int px_format_mantissa(uint32_t mantissa, uint32_t mantissa_cap, char *buf, char *s, int num_digits,
    int max_exp_zeros, int trailing_zeros, int dec, int e, int fmt_flags) {
    int mode = fmt_flags & PX_FMT_MODE_MASK;
    bool point_written = (dec == 255);  // "0." already written by the caller
    if (mantissa >= mantissa_cap) {
        // Rounding carried into a new leading digit.
        if (mode == PX_FMT_MODE_F) {
            num_digits += 1;
            if (dec != 255) {
                dec += 1;
            }
        } else {
            mantissa /= 10;
            e += 1;
        }
    }
    if (mode == PX_FMT_MODE_G && e != 0) {
        if (e >= -4 && e < 0) {
            *s++ = '0';
            *s++ = '.';
            for (int i = 0; i < -e - 1; i++) {
                *s++ = '0';
            }
            // The leading zeros take room: drop trailing zero digits instead.
            for (int i = 0; i < -e && num_digits > 1 && mantissa % 10 == 0; i++) {
                mantissa /= 10;
                num_digits--;
            }
            e = 0;
            dec = 255;
            point_written = true;
        } else if (e > 0 && e < max_exp_zeros) {
            dec += e;
            e = 0;
            if (dec >= num_digits) {
                trailing_zeros = dec - num_digits + 1;
            }
        }
    }
    // Digits, most significant first.
    char digits[12];
    for (int i = num_digits - 1; i >= 0; i--) {
        digits[i] = (char)('0' + mantissa % 10);
        mantissa /= 10;
    }
    for (int i = 0; i < num_digits; i++) {
        *s++ = digits[i];
        if (!point_written && i == dec && dec + 1 < num_digits) {
            *s++ = '.';
            point_written = true;
        }
    }
    // Trailing zeros: first complete the integer part, then the fraction.
    if (trailing_zeros > 0) {
        int int_missing = 0;
        if (!point_written) {
            int_missing = dec + 1 - num_digits;
            if (int_missing < 0) {
                int_missing = 0;
            }
        }
        for (int i = 0; i < trailing_zeros; i++) {
            if (!point_written && i == int_missing) {
                *s++ = '.';
                point_written = true;
            }
            *s++ = '0';
        }
    }
    if (mode == PX_FMT_MODE_G && point_written) {
        // Strip the zeros of the fraction, and a bare point; never strip
        // into the digits before the point.
        char *start = s;
        while (start > buf && start[-1] != '.') {
            start--;
        }
        if (start > buf) {
            while (s > start && s[-1] == '0') {
                s--;
            }
            if (s[-1] == '.') {
                s--;
            }
        }
    }
    if (mode != PX_FMT_MODE_F && (e != 0 || mode == PX_FMT_MODE_E)) {
        *s++ = (fmt_flags & PX_FMT_LOWER) ? 'e' : 'E';
        int ae = e;
        if (e < 0) {
            *s++ = '-';
            ae = -e;
        } else {
            *s++ = '+';
        }
        if (ae >= 100) {
            *s++ = (char)('0' + ae / 100);
            ae %= 100;
        }
        *s++ = (char)('0' + ae / 10);
        *s++ = (char)('0' + ae % 10);
    }
    *s = 0;
    return (int)(s - buf);
}

static inline uint32_t float_bits(px_float_t f) {
    uint32_t r;
    memcpy(&r, &f, sizeof(r));
    return r;
}

static inline px_float_t float_clear_low2(px_float_t f) {
    uint32_t r = float_bits(f) & ~3u;
    memcpy(&f, &r, sizeof(f));
    return f;
}

// Read a candidate back; the distance to the target with the two unstored
// mantissa bits cleared on both sides.
static px_float_t read_back(const char *text, size_t len, px_float_t target, px_float_t *value) {
    px_float_t g = 0;
    const char *end = px_parse_float_internal(text, len, &g);
    FF_ASSERT(end != nullptr);
    *value = g;
    return float_clear_low2(g) - float_clear_low2(target);
}

#if PX_OPT_FAST_PATHS
#define FF_INLINE __attribute__((always_inline))
#else
#define FF_INLINE
#endif

#if PX_OPT_FAST_PATHS
// What the scanner reads from the digits mant * 10^-sc, found without
// writing them out: the correctly rounded float, computed from a double a
// few roundings (each 2^-53) away from the exact value.  False when that
// double lies within 2^-46 of a midpoint between two floats (where the
// scanner settles the rounding exactly) or outside the normal range: the
// caller then reads the written text back instead.
static bool read_back_digits(uint32_t mant, int sc, px_float_t *value) {
    if (mant == 0) {
        *value = 0;
        return true;
    }
    if (sc > 66 || sc < -44) {
        return false;
    }
    double d = px_scale_by_pow10((double)mant, -sc);
    if (!(d > 0x1p-125 && d < 0x1p127)) {
        return false;
    }
    px_float_t c = (px_float_t)d;
    uint32_t cb = float_bits(c);
    px_float_t up, dn;
    uint32_t ub = cb + 1, db = cb - 1;
    memcpy(&up, &ub, sizeof(up));
    memcpy(&dn, &db, sizeof(dn));
    double margin = d * 0x1p-46;
    if (std::fabs(d - ((double)c + (double)up) / 2) <= margin
        || std::fabs(d - ((double)c + (double)dn) / 2) <= margin) {
        return false;
    }
    *value = c;
    return true;
}
#endif

static int format_float(px_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign, bool by_text) {
    FF_ASSERT(buf_size > 18);
    char *s = buf;
    int size = (int)buf_size;
    if (std::signbit(f) && !std::isnan(f)) {
        *s++ = '-';
        f = -f;
    } else if (sign) {
        *s++ = sign;
    }
    size -= (int)(s - buf);
    bool lower = (fmt & 0x20) != 0;
    if (std::isinf(f) || std::isnan(f)) {
        const char *t = std::isinf(f) ? (lower ? "inf" : "INF") : (lower ? "nan" : "NAN");
        memcpy(s, t, 3);
        s[3] = 0;
        return (int)(s + 3 - buf);
    }

    char lf = (char)(fmt | 0x20);
    int mode = lf == 'f' ? PX_FMT_MODE_F : (lf == 'g' ? PX_FMT_MODE_G : PX_FMT_MODE_E);
    int m = size - 3;
    int max_exp_zeros;
    if (prec < 0) {
        prec = 6;
        max_exp_zeros = m < 6 ? m : 6;
    } else if (prec == 99) {
        prec = 9;
        max_exp_zeros = 16;
    } else {
        max_exp_zeros = prec < m ? prec : m;
    }

    // The reference (by_text) keeps the chunked scaling throughout.
    auto dexp = [by_text](px_float_t x, int d) { return by_text ? decimal_exp_chunked(x, d) : px_decimal_exp(x, d); };
    auto decade = [&](int d) {
#if PX_OPT_FAST_PATHS
        if (!by_text && d >= -46 && d <= 39) {
            return pow10_f[d + 46];
        }
#endif
        return dexp(1.0f, d);
    };
    // Decimal exponent: 10^e <= f < 10^(e+1).
    int e = 0;
    if (f != 0) {
        int bexp = (int)((float_bits(f) >> 23) & 0xFF) - 127;
        e = (int)((px_float_t)bexp * 0.30103f);
        if (f >= 1) {
            while (e < 38 && decade(e + 1) <= f) {
                e++;
            }
            while (decade(e) > f) {
                e--;
            }
        } else {
            while (e > -46 && decade(e) > f) {
                e--;
            }
        }
    }

    if (mode == PX_FMT_MODE_F && e >= 1 && prec + e + 2 > size) {
        // The fixed text would not fit: fall back to general notation.
        mode = PX_FMT_MODE_G;
        prec += 1;
    }

    // Digit plan.
    int n, z = 0, lz = 0, overhead = mode == PX_FMT_MODE_F ? 3 : 7;
    if (mode == PX_FMT_MODE_E) {
        n = prec + 1;
    } else if (mode == PX_FMT_MODE_G) {
        n = prec == 0 ? 1 : prec;
    } else {
        if (prec >= size - 2) {
            prec = m;
        }
        if (e >= 0) {
            n = prec + e + 1;
        } else if (e >= -2 || prec <= 2) {
            n = prec + 1;
        } else {
            int v = -e < prec ? -e : prec;
            lz = v - 2;
            n = prec - lz;
        }
    }
    if (n > 9) {
        z = n - 9;
        n = 9;
    }
    if (z > size - n - overhead) {
        z = size - n - overhead;
    }
    if (z < 0) {
        z = 0;
    }

    int k = n < 6 ? n : 6;
    int sc, dec;
    char *digits_at = s;
    if (mode == PX_FMT_MODE_F && e < 0) {
        if (lz > 0) {
            sc = k + lz;
            dec = 255;
            *digits_at++ = '0';
            *digits_at++ = '.';
            for (int i = 0; i < lz; i++) {
                *digits_at++ = '0';
            }
        } else {
            sc = k - 1;
            dec = 0;
        }
    } else {
        sc = k - e - 1;
        dec = mode == PX_FMT_MODE_F ? e : 0;
    }
    int flags = mode | (lower ? PX_FMT_LOWER : 0);

    uint32_t best_mant = 0;
    int best_k = k;
    px_float_t best_dist = 0;
    bool have_best = false;
    // The candidate whose text is in buf, and its length.
    uint32_t cur_mant = 0;
    int cur_k = -1;
    int len = 0;
    // Reads a candidate back (through its text unless the digits decide it)
    // and returns its distance to f; *got is the value read.
    // Set for each digit count below: whether the digits decide the
    // read-back, and the mantissa bound of that count.
    bool direct = false;
    uint64_t cap10 = 0;
#if PX_OPT_FAST_PATHS
    px_float_t target = float_clear_low2(f);
#endif
    auto candidate = [&](uint32_t mant, int trail, px_float_t *got) FF_INLINE -> px_float_t {
#if PX_OPT_FAST_PATHS
        if (direct && mant < cap10) {
            uint32_t mv = mant;
            int sv = sc;
            if (mant >= pow10_u32[k] && mode != PX_FMT_MODE_F) {
                // the writer drops the digit the rounding carried into
                mv = mant / 10;
                sv = sc - 1;
            }
            if (read_back_digits(mv, sv, got)) {
                return float_clear_low2(*got) - target;
            }
        }
#else
        (void)by_text;
        (void)direct;
        (void)cap10;
#endif
        len = px_format_mantissa(mant, pow10_u32[k], buf, digits_at, k, max_exp_zeros, trail, dec, e, flags);
        FF_ASSERT(len < (int)buf_size);
        cur_mant = mant;
        cur_k = k;
        return read_back(s, (size_t)(buf + len - s), f, got);
    };
    // Leaves the text of (mant, kk) in buf and returns its length.
    auto finish = [&](uint32_t mant, int kk) -> int {
        if (mant != cur_mant || kk != cur_k) {
            len = px_format_mantissa(mant, pow10_u32[kk], buf, digits_at, kk, max_exp_zeros, n + z - kk, dec, e,
                flags);
            FF_ASSERT(len < (int)buf_size);
        }
        return len;
    };
    for (;;) {
        uint32_t mult = 1;
        int s_eff = sc;
        if (k > 6 && sc > 1) {
            // Beyond seven digits the scaled value loses its low digits in
            // single precision: compute fewer and let the search refine them.
            if (k == 7 || sc == 2) {
                mult = 10;
                s_eff = sc - 1;
            } else {
                mult = 100;
                s_eff = sc - 2;
            }
        }
        px_float_t scaled = dexp(f, s_eff) + 0.5f;
        uint32_t mant = scaled >= 4294967040.0f ? 4294967040u : (uint32_t)scaled;
        mant *= mult;
        int trail = n + z - k;
        // A fixed text too long for the buffer loses the end of its integer
        // part, so its value is not the digits': read that one back.
#if PX_OPT_FAST_PATHS
        direct = !by_text && (mode != PX_FMT_MODE_F || dec == 255 || k + trail > dec);
        cap10 = 10 * (uint64_t)pow10_u32[k];
#endif
        px_float_t got;
        px_float_t dist = candidate(mant, trail, &got);
        if (dist == 0) {
            return finish(mant, k);
        }
        if (!have_best || std::fabs(dist) < std::fabs(best_dist)) {
            best_mant = mant;
            best_k = k;
            best_dist = dist;
            have_best = true;
        }
        uint32_t step = k <= 6 ? 1u : (1u << (3 * (k - 6)));
        for (int iter = 0; iter < 12; iter++) {
            if (got >= f) {
                FF_ASSERT(mant >= step);
                mant -= step;
            } else {
                mant += step;
            }
            dist = candidate(mant, trail, &got);
            if (dist == 0) {
                return finish(mant, k);
            }
            px_float_t ad = std::fabs(dist), bd = std::fabs(best_dist);
            if (ad < bd || (ad == bd && mant % 10 == 0)) {
                best_mant = mant;
                best_k = k;
                best_dist = dist;
            }
            if (step == 1) {
                break;
            }
            step >>= 1;
        }
        if (k < n) {
            k++;
            sc++;
            continue;
        }
        break;
    }
    return finish(best_mant, best_k);
}

int px_format_float(px_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign) {
    return format_float(f, buf, buf_size, fmt, prec, sign, false);
}

#if PX_OPT_FAST_PATHS
int px_format_float_by_text(px_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign) {
    return format_float(f, buf, buf_size, fmt, prec, sign, true);
}
#endif
