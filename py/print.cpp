// Field writers and the native formatted printer.  Every piece of text the
// system produces passes through a px_print_t sink; this file turns values
// into padded fields on such a sink.
#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "py/print.h"
#include "py/runtime.h"
#include "py/formatfloat.h"

// Turns strings, integers, floats and printf-style formats into text, handed piece by piece to a
// sink made of a write function and its data pointer. px_vprintf walks the format, fetches each
// directive's argument and passes it on; the number writers build their digits first and leave the
// padding to px_print_strn, which has emit_pad cut it into chunks. The field writers return how
// many characters they sent, and px_vprintf sums these for its own result. To put zeros between a
// sign and its digits, a writer sends the sign first and passes on a width reduced by one.
static void null_print_strn(void *data, const char *str, size_t len) {
    (void)data;
    (void)str;
    (void)len;
}

const px_print_t px_null_print = {nullptr, null_print_strn};

// Sink function that appends to a growing string; the sink's data pointer has to be a vstr_t,
// since it is cast without a check.
void px_vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_add_strn((vstr_t *)data, str, len);
}

// Constant blocks the padding is cut from: padding is written in chunks,
// never one character at a time.
static const char pad_spaces[] = "                ";
static const char pad_zeros[] = "0000000000000000";
// This one size is also used to cut from pad_zeros and to size fill_block, so the two constant
// blocks must stay equally long.
#define PAD_CHUNK (sizeof(pad_spaces) - 1)

int px_print_str(const px_print_t *print, const char *str) {
    size_t len = strlen(str);
    if (len) {
        print->print_strn(print->data, str, len);
    }
    return (int)len;
}

// Writes n characters of padding: fill repeated, or (for zero fill with a
// grouping character) the zero-and-separator pattern starting at *pat_off.
static void emit_pad(const px_print_t *print, int n, const char *block, const char *pattern, int pat_len, int *pat_off) {
    if (pattern != nullptr) {
        while (n > 0) {
            // A chunk ends at the end of the pattern and the offset then wraps to 0. With "000,",
            // offset 2 and n = 4, this writes "0," and then "00".
            int chunk = pat_len - *pat_off;
            if (chunk > n) {
                chunk = n;
            }
            print->print_strn(print->data, pattern + *pat_off, (size_t)chunk);
            *pat_off = (*pat_off + chunk) % pat_len;
            n -= chunk;
        }
        return;
    }
    while (n > 0) {
        int chunk = n > (int)PAD_CHUNK ? (int)PAD_CHUNK : n;
        print->print_strn(print->data, block, (size_t)chunk);
        n -= chunk;
    }
}

// Writes str in a field of the given width, right-adjusted unless a flag says otherwise. Text is
// never truncated: if it fills the field or the width is negative, it goes out unpadded. The
// result counts padding as well as text.
int px_print_strn(const px_print_t *print, const char *str, size_t len, int flags, char fill, int width) {
    int pad = width - (int)len;
    if (width < 0 || len > (size_t)0x7fffffff || pad <= 0) {
        if (len) {
            print->print_strn(print->data, str, len);
        }
        return (int)len;
    }
    char fill_block[PAD_CHUNK];
    const char *block = pad_spaces;
    const char *pattern = nullptr;
    int pat_len = 0;
    int pat_off = 0;
    char grouping = PX_PRINT_GET_GROUPING(flags);
    // Grouping affects the padding only when the fill is '0'; the text is expected to have its own
    // separators already.
    if (fill == '0') {
        block = pad_zeros;
        if (grouping != 0) {
            if (grouping == '_') {
                pattern = "0000_";
                pat_len = 5;
            } else {
                // Any other separator groups by three, as commas do.
                pattern = "000,";
                pat_len = 4;
            }
            // A separator never starts the field: widen by one instead.
            if (width % pat_len == 0) {
                // Example with commas: "1,234" in width 8 would need the padding "," plus two
                // zeros. As 8 % 4 is 0, width becomes 9 and pad becomes 4, which gives
                // "0,001,234", one character more than was asked for.
                width++;
                pad++;
            }
            // Picks the start so that the pattern lines up with the separators counted from the
            // right end. Width 9 gives 3 - 1 = 2, so padding starts with "0,"; width 7 gives 0,
            // and "1,234" becomes "001,234".
            pat_off = pat_len - 1 - width % pat_len;
        }
    } else if (fill != ' ' && fill != 0) {
        // A fill of 0 counts as a space, so only other characters need a block built on the stack.
        memset(fill_block, fill, sizeof(fill_block));
        block = fill_block;
    }
    int before;
    if (flags & PX_PRINT_FLAG_CENTER_ADJUST) {
        // An odd amount of padding puts the extra character after the text: pad 5 splits into 2
        // before and 3 after.
        before = pad <= 1 ? 0 : pad / 2;
    } else if (flags & PX_PRINT_FLAG_LEFT_ADJUST) {
        before = 0;
    } else {
        before = pad;
    }
    emit_pad(print, before, block, pattern, pat_len, &pat_off);
    if (len) {
        print->print_strn(print->data, str, len);
    }
    emit_pad(print, pad - before, block, pattern, pat_len, &pat_off);
    return (int)len + pad;
}

// A machine integer (signed when sgn is non-zero) in the given base.
int px_print_int(const px_print_t *print, px_uint_t x, int sgn, int base, int base_char, int flags, char fill, int width) {
    char sign = 0;
    if (sgn) {
        if ((px_int_t)x < 0) {
            sign = '-';
            // Negating in unsigned arithmetic is well defined even for the most negative value,
            // whose magnitude has no signed counterpart.
            x = (px_uint_t)0 - x;
        } else if (flags & PX_PRINT_FLAG_SHOW_SIGN) {
            sign = '+';
        } else if (flags & PX_PRINT_FLAG_SPACE_SIGN) {
            sign = ' ';
        }
    }
    if (base < 2 || base > 16) {
        base = 10;
    }
    // Room for 32 binary digits and a sign.
    char buf[PX_BITS_PER_WORD + 2];
    // Digits come out lowest first, so the buffer is filled from its end backwards and b ends up
    // at the first character. The loop body runs at least once, so zero prints as "0".
    char *b = buf + sizeof(buf);
    do {
        int c = (int)(x % (px_uint_t)base);
        x /= (px_uint_t)base;
        if (c >= 10) {
            // base_char is the letter for digit ten: with 'a', digit 11 becomes 'a' + 1, which is
            // 'b'.
            c += base_char - 10;
        } else {
            c += '0';
        }
        *--b = (char)c;
    } while (x != 0);
    int len = 0;
    if (sign) {
        // The sign must leave before the padding, or zeros would come in front of it. For -5 in
        // width 4 with '0' fill, "-" goes out first and "005" then fills the remaining width 3.
        if (flags & PX_PRINT_FLAG_PAD_AFTER_SIGN) {
            print->print_strn(print->data, &sign, 1);
            len = 1;
            if (width > 0) {
                width--;
            }
        } else {
            *--b = sign;
        }
    }
    return len + px_print_strn(print, b, (size_t)(buf + sizeof(buf) - b), flags, fill, width);
}

// Writes an integer object of any size. prec is a minimum number of digits, reached with leading
// zeros, while width covers the whole field including sign and prefix; prec takes effect as such
// only above 1.
int px_print_mp_int(const px_print_t *print, px_obj_t x, int base, int base_char, int flags, char fill, int width, int prec) {
    assert(base == 2 || base == 8 || base == 10 || base == 16);
    if (!px_obj_is_int(x)) {
        // bool becomes 0 or 1; anything else raises TypeError
        x = px_obj_new_int(px_obj_get_int(x));
    }
    // Right-adjusted zero fill already yields leading zeros, so the larger of prec and width
    // becomes the field width and the separate precision step is switched off.
    if ((flags & (PX_PRINT_FLAG_LEFT_ADJUST | PX_PRINT_FLAG_CENTER_ADJUST)) == 0 && fill == '0') {
        if (prec > width) {
            width = prec;
        }
        prec = 0;
    }
    // Only non-negative values get a sign chosen here; the minus comes from the formatter together
    // with the digits.
    bool negative = px_obj_is_small_int(x) ? PX_OBJ_SMALL_INT_VALUE(x) < 0 : px_obj_int_sign(x) < 0;
    char sign = 0;
    if (!negative) {
        if (flags & PX_PRINT_FLAG_SHOW_SIGN) {
            sign = '+';
        } else if (flags & PX_PRINT_FLAG_SPACE_SIGN) {
            sign = ' ';
        }
    }
    char prefix[3];
    int prefix_len = 0;
    if (flags & PX_PRINT_FLAG_SHOW_PREFIX) {
        if (base == 2) {
            prefix[prefix_len++] = '0';
            // Shifts the letter to the case of base_char: 'a' gives 'b' and 'A' gives 'B'.
            prefix[prefix_len++] = (char)(base_char + 'b' - 'a');
        } else if (base == 8) {
            prefix[prefix_len++] = '0';
            if (flags & PX_PRINT_FLAG_SHOW_OCTAL_LETTER) {
                prefix[prefix_len++] = (char)(base_char + 'o' - 'a');
            }
        } else if (base == 16) {
            prefix[prefix_len++] = '0';
            prefix[prefix_len++] = (char)(base_char + 'x' - 'a');
        }
    }
    prefix[prefix_len] = 0;
    if (prec > 1) {
        // Precision zeros belong between sign or prefix and the digits, so both have to be written
        // separately from the digits.
        flags |= PX_PRINT_FLAG_PAD_AFTER_SIGN;
    }
    char grouping = PX_PRINT_GET_GROUPING(flags);

    char stack_buf[16];
    // The formatter gets buf and buf_size by address and may replace the stack buffer with a
    // larger heap one, which this function then has to free.
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size = 0;
    char *digits;
    if (flags & PX_PRINT_FLAG_PAD_AFTER_SIGN) {
        digits = px_obj_int_formatted(&buf, &buf_size, &fmt_size, x, base, nullptr, (char)base_char, grouping);
        // Moves the minus out of the digit string, so that it can go out before the prefix and the
        // zeros and is not counted as a digit.
        if (fmt_size > 0 && *digits == '-') {
            sign = '-';
            digits++;
            fmt_size--;
        }
    } else {
        // Holds at most a sign, two prefix characters and the terminator. In this branch they
        // become part of the digit string, so padding goes around the whole number.
        char full_prefix[4];
        int n = 0;
        if (sign) {
            full_prefix[n++] = sign;
        }
        memcpy(full_prefix + n, prefix, (size_t)prefix_len + 1);
        digits = px_obj_int_formatted(&buf, &buf_size, &fmt_size, x, base, full_prefix, (char)base_char, grouping);
    }

    int spaces_before = 0;
    int spaces_after = 0;
    if (prec > 1) {
        // Example: -42 with prec 5 and width 10 has a core of 5 digits plus the sign, 6 in all.
        // That leaves 4 spaces, then "-", then "00042".
        int core = (int)fmt_size > prec ? (int)fmt_size : prec;
        core += (sign ? 1 : 0) + prefix_len;
        if (core < width) {
            if (flags & PX_PRINT_FLAG_LEFT_ADJUST) {
                spaces_after = width - core;
            } else {
                spaces_before = width - core;
            }
        }
        fill = '0';
        // The spaces are already settled; left adjustment still in force would put the precision
        // zeros after the digits.
        flags &= ~PX_PRINT_FLAG_LEFT_ADJUST;
    }

    int len = 0;
    int off = 0;
    emit_pad(print, spaces_before, pad_spaces, nullptr, 0, &off);
    len += spaces_before;
    if (flags & PX_PRINT_FLAG_PAD_AFTER_SIGN) {
        if (sign) {
            print->print_strn(print->data, &sign, 1);
            len++;
            width--;
        }
        if (prefix_len) {
            print->print_strn(print->data, prefix, (size_t)prefix_len);
            len += prefix_len;
            width -= prefix_len;
        }
    }
    // From here the field is just the digits, as spaces, sign and prefix have been dealt with.
    if (prec > 1) {
        width = prec;
    }
    len += px_print_strn(print, digits, fmt_size, flags, fill, width);
    emit_pad(print, spaces_after, pad_spaces, nullptr, 0, &off);
    len += spaces_after;

    // digits points into this buffer, so it can be released only after the text has been written.
    if (buf != stack_buf) {
        m_del(char, buf, buf_size);
    }
    return len;
}

int px_print_float(const px_print_t *print, px_float_t f, char fmt, int flags, char fill, int width, int prec) {
    // 33 bytes for the formatter plus room for ".0" and "%".
    char buf[40];
    char sign = 0;
    if (flags & PX_PRINT_FLAG_SHOW_SIGN) {
        sign = '+';
    } else if (flags & PX_PRINT_FLAG_SPACE_SIGN) {
        sign = ' ';
    }
    int len = px_format_float(f, buf, 33, fmt, prec, sign);
    if (len < 0) {
        len = 0;
    }
    // Clamping to 32 keeps the terminator within the formatter's 33 bytes and leaves space in buf
    // for the suffixes below.
    if (len > 32) {
        len = 32;
    }
    buf[len] = 0;
    if (flags & PX_PRINT_FLAG_ALWAYS_DECIMAL) {
        // A point or exponent already marks the text as a float, and the n catches "nan" and
        // "inf". Thus "5" becomes "5.0" while "1e+20" stays as it is.
        if (strpbrk(buf, ".eEnN") == nullptr) {
            buf[len++] = '.';
            buf[len++] = '0';
            buf[len] = 0;
        }
    }
    if (flags & PX_PRINT_FLAG_ADD_PERCENT) {
        buf[len++] = '%';
        buf[len] = 0;
    }
    const char *s = buf;
    int written = 0;
    // '+', '-' and space all sort below '0', so this finds a leading sign and sends it ahead of
    // the zeros: "-1.5" in width 6 becomes "-001.5".
    if ((flags & PX_PRINT_FLAG_PAD_AFTER_SIGN) && len > 0 && buf[0] < '0') {
        print->print_strn(print->data, buf, 1);
        s++;
        len--;
        written = 1;
        width--;
    }
    return written + px_print_strn(print, s, (size_t)len, flags, fill, width);
}

// A sink that counts what it forwards to another sink.
typedef struct _counting_print_t {
    px_print_t base;
    // Borrowed, not owned; it has to outlive this wrapper.
    const px_print_t *target;
    size_t count;
} counting_print_t;

static void counting_print_strn(void *data, const char *str, size_t len) {
    counting_print_t *cp = (counting_print_t *)data;
    cp->count += len;
    cp->target->print_strn(cp->target->data, str, len);
}

// Reads a decimal number at *fmt (no sign), saturating instead of wrapping.
static int read_decimal(const char **fmt) {
    int v = 0;
    while (**fmt >= '0' && **fmt <= '9') {
        // Growth stops once v has six digits, but later digits are still consumed so that parsing
        // resumes after the number. "1234567" yields 123456, and no digits at all yield 0.
        if (v < 100000) {
            v = v * 10 + (**fmt - '0');
        }
        ++*fmt;
    }
    return v;
}

// Handles one literal run and one directive per round. Arguments are taken strictly in format
// order: a '*' width, a '*' precision, then the value, so callers must pass them that way.
int px_vprintf(const px_print_t *print, const char *fmt, va_list args) {
    int chrs = 0;
    for (;;) {
        {
            const char *f = fmt;
            while (*f != '\0' && *f != '%') {
                ++f;
            }
            if (f > fmt) {
                print->print_strn(print->data, fmt, (size_t)(f - fmt));
                chrs += (int)(f - fmt);
                fmt = f;
            }
        }
        if (*fmt == '\0') {
            break;
        }
        ++fmt;  // the '%'

        int flags = 0;
        char fill = ' ';
        for (;; ++fmt) {
            if (*fmt == '-') {
                flags |= PX_PRINT_FLAG_LEFT_ADJUST;
            } else if (*fmt == '+') {
                flags |= PX_PRINT_FLAG_SHOW_SIGN;
            } else if (*fmt == ' ') {
                flags |= PX_PRINT_FLAG_SPACE_SIGN;
            } else if (*fmt == '0') {
                flags |= PX_PRINT_FLAG_PAD_AFTER_SIGN;
                fill = '0';
            } else {
                break;
            }
        }
        int width = 0;
        if (*fmt == '*') {
            width = va_arg(args, int);
            if (width < 0) {
                flags |= PX_PRINT_FLAG_LEFT_ADJUST;
                // A negative width argument means left adjustment. The smallest int cannot be
                // negated without overflow, so it becomes the largest int.
                width = width == -0x7fffffff - 1 ? 0x7fffffff : -width;
            }
            ++fmt;
        } else {
            width = read_decimal(&fmt);
        }
        // -1 means no precision was given, which differs from 0: "%s" prints the whole string,
        // "%.0s" none of it. A negative '*' precision is clamped to 0 rather than taken as absent.
        int prec = -1;
        if (*fmt == '.') {
            ++fmt;
            if (*fmt == '*') {
                ++fmt;
                prec = va_arg(args, int);
                if (prec < 0) {
                    prec = 0;
                }
            } else {
                prec = read_decimal(&fmt);
            }
        }
        int longs = 0;
        // One l fetches the same argument type as none; two or more make the integer directives
        // fetch a long long.
        while (*fmt == 'l') {
            ++longs;
            ++fmt;
        }
        // A format that ends inside a directive stops here, before the terminator could be taken
        // for a directive letter and stepped over.
        if (*fmt == '\0') {
            break;
        }
        char c = *fmt++;
        switch (c) {
            case '%':
                print->print_strn(print->data, "%", 1);
                chrs += 1;
                break;
            case 'b': {
                int v = va_arg(args, int);
                chrs += px_print_strn(print, v ? "true" : "false", v ? 4 : 5, flags, fill, width);
                break;
            }
            case 'c': {
                char ch = (char)va_arg(args, int);
                chrs += px_print_strn(print, &ch, 1, flags, fill, width);
                break;
            }
            case 'q': {
                qstr q = va_arg(args, qstr);
                size_t len;
                const char *s = (const char *)qstr_data(q, &len);
                // The length comes from the string table, so precision can only shorten the text.
                if (prec >= 0 && (size_t)prec < len) {
                    len = (size_t)prec;
                }
                chrs += px_print_strn(print, s, len, flags, fill, width);
                break;
            }
            case 'S': {
                px_rom_error_text_t text = va_arg(args, px_rom_error_text_t);
                #if defined(PX_MESSAGE_COMPRESSION) && PX_MESSAGE_COMPRESSION
                size_t len = px_rom_error_text_len(text);
                // Rounds the length plus terminator up to a multiple of 8: 7 gives 8 bytes, 8
                // gives 16.
                char buf[(len + 8) & ~(size_t)7];
                px_rom_error_text_decompress(text, buf);
                const char *s = buf;
                #else
                const char *s = text == nullptr ? "" : (const char *)text;
                size_t len = strlen(s);
                #endif
                if (prec >= 0 && (size_t)prec < len) {
                    len = (size_t)prec;
                }
                chrs += px_print_strn(print, s, len, flags, fill, width);
                break;
            }
            case 's': {
                const char *s = va_arg(args, const char *);
                if (s == nullptr) {
                    // With precision 0 a null string prints nothing, not even padding; otherwise
                    // "(null)" is subject to width and precision like other text.
                    if (prec == 0) {
                        break;
                    }
                    s = "(null)";
                }
                size_t len;
                if (prec >= 0) {
                    // The search looks at no more than prec bytes, so a string without a
                    // terminator is allowed if it holds at least that many.
                    const void *z = memchr(s, 0, (size_t)prec);
                    len = z ? (size_t)((const char *)z - s) : (size_t)prec;
                } else {
                    len = strlen(s);
                }
                chrs += px_print_strn(print, s, len, flags, fill, width);
                break;
            }
            case 'R': {
                // An object's repr form (used by diagnostics), counted
                // through a sink that forwards to the real one.
                px_obj_t o = va_arg(args, px_obj_t);
                counting_print_t cp = {{nullptr, counting_print_strn}, print, 0};
                // The callback receives only the data pointer, so it must lead back to this struct
                // for the count and the target to be reachable.
                cp.base.data = &cp;
                px_obj_print_helper(&cp.base, o, PRINT_REPR);
                chrs += (int)cp.count;
                break;
            }
            case 'd':
            case 'i':
                if (longs >= 2) {
                    long long v = va_arg(args, long long);
                    // Values that fit 32 bits share the normal integer path; larger ones go
                    // through snprintf, whose longest result here, 20 characters, fits tmp with
                    // its terminator.
                    if (v >= -0x7fffffffLL - 1 && v <= 0x7fffffffLL) {
                        chrs += px_print_int(print, (px_uint_t)(px_int_t)v, 1, 10, 'a', flags, fill, width);
                    } else {
                        char tmp[24];
                        int n = snprintf(tmp, sizeof(tmp), "%lld", v);
                        chrs += px_print_strn(print, tmp, (size_t)n, flags, fill, width);
                    }
                } else {
                    chrs += px_print_int(print, (px_uint_t)va_arg(args, int), 1, 10, 'a', flags, fill, width);
                }
                break;
            case 'u':
            case 'x':
            case 'X': {
                int base = c == 'u' ? 10 : 16;
                int base_char = c == 'X' ? 'A' : 'a';
                if (longs >= 2) {
                    unsigned long long v = va_arg(args, unsigned long long);
                    if (v <= 0xffffffffULL) {
                        chrs += px_print_int(print, (px_uint_t)v, 0, base, base_char, flags, fill, width);
                    } else {
                        char tmp[24];
                        int n = snprintf(tmp, sizeof(tmp), c == 'u' ? "%llu" : c == 'x' ? "%llx" : "%llX", v);
                        chrs += px_print_strn(print, tmp, (size_t)n, flags, fill, width);
                    }
                } else {
                    chrs += px_print_int(print, (px_uint_t)va_arg(args, unsigned int), 0, base, base_char, flags, fill, width);
                }
                break;
            }
            case 'p':
            case 'P': {
                px_uint_t v = (px_uint_t)va_arg(args, void *);
                // The "0x" stands outside the field, so width and fill apply to the digits alone.
                print->print_strn(print->data, "0x", 2);
                chrs += 2;
                chrs += px_print_int(print, v, 0, 16, c == 'P' ? 'A' : 'a', flags, fill, width);
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G': {
                // Variadic calls promote float to double, so the argument must be read as double
                // whatever px_float_t is.
                double d = va_arg(args, double);
                chrs += px_print_float(print, (px_float_t)d, c, flags, fill, width, prec);
                break;
            }
            default:
                // Formats are the firmware's own texts; an unknown letter is a
                // programming error.  Show it rather than misreading arguments.
                assert(!"unknown printf directive");
                // fmt is already past the letter, so two characters back is the '%' of a directive
                // without flags or width.
                print->print_strn(print->data, fmt - 2, 2);
                chrs += 2;
                break;
        }
    }
    return chrs;
}

int px_printf(const px_print_t *print, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int ret = px_vprintf(print, fmt, ap);
    va_end(ap);
    return ret;
}

int px_vprintf_rom(const px_print_t *print, px_rom_error_text_t fmt, va_list args) {
    #if defined(PX_MESSAGE_COMPRESSION) && PX_MESSAGE_COMPRESSION
    // Expanded on the stack, never in the heap: this runs while raising too.
    size_t len = px_rom_error_text_len(fmt);
    char buf[(len + 8) & ~(size_t)7];
    px_rom_error_text_decompress(fmt, buf);
    return px_vprintf(print, buf, args);
    #else
    return px_vprintf(print, (const char *)fmt, args);
    #endif
}

int px_printf_rom(const px_print_t *print, px_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int ret = px_vprintf_rom(print, fmt, ap);
    va_end(ap);
    return ret;
}

// Bypasses the sinks and uses the C library's formatter on stderr, so the directives special to
// px_vprintf, such as %q, %S and %R, do not work here.
int px_debug_printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int ret = vfprintf(stderr, fmt, ap);
    va_end(ap);
    return ret;
}
