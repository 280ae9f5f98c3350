// Float to decimal text.
//
// The float keeps only 21 stored mantissa bits (two are refilled when the
// word is decoded), so the formatter does not print the exact binary
// expansion: it searches for the shortest decimal text, starting with six
// significant digits, that the number scanner reads back as the same stored
// value (both compared with their two lowest bits cleared), and pads a
// longer precision with zeros.  Everything is single precision and a 32-bit
// integer mantissa of at most nine digits, as on the board.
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

px_float_t px_decimal_exp(px_float_t x, int d) {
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

int px_format_float(px_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign) {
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

    // Decimal exponent: 10^e <= f < 10^(e+1).
    int e = 0;
    if (f != 0) {
        int bexp = (int)((float_bits(f) >> 23) & 0xFF) - 127;
        e = (int)((px_float_t)bexp * 0.30103f);
        if (f >= 1) {
            while (e < 38 && px_decimal_exp(1.0f, e + 1) <= f) {
                e++;
            }
            while (px_decimal_exp(1.0f, e) > f) {
                e--;
            }
        } else {
            while (e > -46 && px_decimal_exp(1.0f, e) > f) {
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
    uint32_t cur_mant = 0;
    int cur_k = 0;
    int len = 0;
    for (;;) {
        uint32_t cap = pow10_u32[k];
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
        px_float_t scaled = px_decimal_exp(f, s_eff) + 0.5f;
        uint32_t mant = scaled >= 4294967040.0f ? 4294967040u : (uint32_t)scaled;
        mant *= mult;
        int trail = n + z - k;
        len = px_format_mantissa(mant, cap, buf, digits_at, k, max_exp_zeros, trail, dec, e, flags);
        FF_ASSERT(len < (int)buf_size);
        cur_mant = mant;
        cur_k = k;
        px_float_t got;
        px_float_t dist = read_back(s, (size_t)(buf + len - s), f, &got);
        if (dist == 0) {
            return len;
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
            len = px_format_mantissa(mant, cap, buf, digits_at, k, max_exp_zeros, trail, dec, e, flags);
            FF_ASSERT(len < (int)buf_size);
            cur_mant = mant;
            cur_k = k;
            dist = read_back(s, (size_t)(buf + len - s), f, &got);
            if (dist == 0) {
                return len;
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
    if (best_mant != cur_mant || best_k != cur_k) {
        len = px_format_mantissa(best_mant, pow10_u32[best_k], buf, digits_at, best_k, max_exp_zeros,
            n + z - best_k, dec, e, flags);
    }
    return len;
}
