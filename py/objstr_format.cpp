// String formatting: the printf-like % operator of str and bytes, and
// str.format with its replacement fields and specification mini-language.
//
// Both parse the template once, left to right, and write each converted
// value through the field writers below into a growable buffer that
// becomes the result.  The writers here measure widths in characters for
// str templates (a padded 'é' takes one column, as the user sees it) and
// never cut a character in two when a precision truncates text.
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/print.h"
#include "py/formatfloat.h"

// ---------------------------------------------------------------------------
// Output buffer

static void out_strn(void *data, const char *str, size_t len) {
    // The data pointer is the vstr that out_init stored in print.data, so text sent through the
    // print interface and text appended straight to the vstr end up in one buffer, in call order.
    vstr_add_strn((vstr_t *)data, str, len);
}

// Most results are short: they are built in the buffer's own storage and
// reach the heap only when they outgrow it (or as the final string).
#define FMT_OUT_INLINE (48)

// print.data holds the address of the vstr in the same struct, and short results live in
// inline_buf, so a fmt_out_t must stay where out_init set it up. Copying or moving it would leave
// the pointer aimed at the old object.
typedef struct _fmt_out_t {
    vstr_t vstr;
    px_print_t print;
    char inline_buf[FMT_OUT_INLINE];
} fmt_out_t;

// alloc is a size hint, not a limit. The callers pass template length + 16, so a template of up to
// 32 bytes starts in the inline storage (32 + 16 = 48) and a longer one starts with its own
// allocation.
static void out_init(fmt_out_t *o, size_t alloc) {
    if (alloc <= FMT_OUT_INLINE) {
        vstr_init_spilling(&o->vstr, FMT_OUT_INLINE, o->inline_buf);
    } else {
        vstr_init(&o->vstr, alloc);
    }
    o->print.data = &o->vstr;
    o->print.print_strn = out_strn;
}

// The fill of a field: one character, stored as its bytes (a multi-byte
// character for str templates).
typedef struct _fill_t {
    // Not zero-terminated; read exactly len bytes. Four bytes hold the longest UTF-8 sequence.
    char bytes[4];
    // 0 means that no fill has been chosen yet. format_with_spec relies on this to tell an
    // explicit fill from a default one, and pad_field writes spaces for it.
    uint8_t len;
} fill_t;

static void fill_set_byte(fill_t *f, char c) {
    f->bytes[0] = c;
    f->len = 1;
}

// Characters in the text: bytes for bytes templates, code points for str.
static size_t text_columns(const byte *s, size_t len, bool is_text) {
    return is_text ? utf8_charlen(s, len) : len;
}

// Writes the text padded to width columns.  Zero fill with a grouping
// character uses the repeating pattern "000," or "0000_", aligned so the
// separators continue the grouping of the number's own digits.
static void pad_field(const px_print_t *print, const char *s, size_t len, int flags, const fill_t *fill,
    int width, char grouping, bool is_text) {
    // Covers both "no width given" (-1 or 0) and widths that callers have brought to zero or below
    // by subtracting a sign, prefix or fraction they wrote themselves.
    if (width <= 0) {
        print->print_strn(print->data, s, len);
        return;
    }
    size_t cols = text_columns((const byte *)s, len, is_text);
    if ((size_t)width <= cols) {
        print->print_strn(print->data, s, len);
        return;
    }
    // Counted in columns, not bytes: with a multi-byte fill each of these takes fill->len bytes of
    // output.
    size_t pad = (size_t)width - cols;
    const char *pattern = nullptr;
    size_t pat_len = 0, pat_off = 0;
    // The grouping pattern applies just to zero fill; with another fill character the padding is
    // plain, even when the number itself is grouped.
    bool zero = fill->len == 1 && fill->bytes[0] == '0';
    if (zero && grouping) {
        pattern = grouping == '_' ? "0000_" : "000,";
        pat_len = grouping == '_' ? 5 : 4;
        // For ',' a width divisible by 4 would put a comma in the first column, so the field grows
        // by one. "1,234" in width 8 becomes width 9 with pad 4, giving "0,001,234".
        if ((size_t)width % pat_len == 0) {
            // a separator never starts the field
            ++width;
            ++pad;
        }
        // Picks the starting point in the pattern so that its last character written fits the
        // digits that follow. For "1,234" widened to 9 the offset is 4 - 1 - 9 % 4 = 2, so the
        // four padding characters are "0,00". For width 7 the offset is 0 and the padding is "00",
        // giving "001,234".
        pat_off = pat_len - 1 - (size_t)width % pat_len;
    }
    size_t before = 0, after = 0;
    // Centre is tested before left. An odd column goes after the text: pad 5 splits into 2 before
    // and 3 after. With neither flag the text is right-aligned.
    if (flags & PX_PRINT_FLAG_CENTER_ADJUST) {
        if (pad <= 1) {
            after = pad;
        } else {
            before = pad / 2;
            after = pad - before;
        }
    } else if (flags & PX_PRINT_FLAG_LEFT_ADJUST) {
        after = pad;
    } else {
        before = pad;
    }
    // Padding goes out in blocks of 16, not one character at a time.
    char block[64];
    // Side 0 writes the padding before the text and then the text itself; side 1 writes the
    // padding after it. The text goes out even when the first side has no padding.
    for (int side = 0; side < 2; ++side) {
        size_t n = side == 0 ? before : after;
        size_t k = 0;
        while (n > 0) {
            size_t used = 0, chunk = 0;
            // Sixteen characters of at most four bytes fill the 64-byte block exactly; the used +
            // 4 test keeps room for a whole character, so a multi-byte fill is not split or
            // written past the end.
            while (n > 0 && chunk < 16 && used + 4 <= sizeof(block)) {
                if (pattern) {
                    // k runs on across blocks, so the separators keep their spacing when the
                    // padding is longer than one block.
                    block[used++] = pattern[(pat_off + k++) % pat_len];
                } else if (fill->len == 1) {
                    block[used++] = fill->bytes[0];
                } else if (fill->len == 0) {
                    block[used++] = ' ';
                } else {
                    memcpy(block + used, fill->bytes, fill->len);
                    used += fill->len;
                }
                ++chunk;
                --n;
            }
            print->print_strn(print->data, block, used);
        }
        if (side == 0) {
            print->print_strn(print->data, s, len);
        }
    }
}

// Does the value look like an integer / a number?
static bool looks_int(px_obj_t o) {
    // bool is tested on its own so that True and False take the integer path wherever a value is
    // classified.
    return px_obj_is_bool(o) || px_obj_is_int(o);
}
static bool looks_numeric(px_obj_t o) {
    return looks_int(o) || px_obj_is_float(o);
}

// The integer field writer: sign, base prefix, precision as a minimum digit
// count, padding after the sign for zero fill, and digit grouping.
static void format_int(const px_print_t *print, px_obj_t x, int base, char base_char, int flags, const fill_t *fill_in,
    int width, int prec, char grouping) {
    // The code below expects an integer object, so a bool is turned into 1 or 0 first and prints
    // as a digit rather than as a word.
    if (px_obj_is_bool(x)) {
        x = PX_OBJ_NEW_SMALL_INT(x == px_const_true ? 1 : 0);
    } else if (!px_obj_is_int(x)) {
        px_obj_get_int(x);  // raises TypeError for anything else
    }
    // A private copy, because a precision replaces the fill with '0' further down and the caller's
    // fill must stay as it was.
    fill_t fill = *fill_in;
    bool zero_fill = fill.len == 1 && fill.bytes[0] == '0';
    // With zero fill, precision and width ask for the same thing, leading zeros, so the larger of
    // the two becomes the width and the precision is dropped. Value 7 with width 5 and precision 3
    // gives "00007".
    if (!(flags & (PX_PRINT_FLAG_LEFT_ADJUST | PX_PRINT_FLAG_CENTER_ADJUST)) && zero_fill) {
        if (prec > width) {
            width = prec;
        }
        prec = 0;
    }
#if PX_OPT_FAST_PATHS
    // A precision of -1, 0 or 1 adds nothing here, because an integer has at least one digit.
    // Larger integers, other bases, grouping and real minimum digit counts need the general path.
    if (px_obj_is_small_int(x) && base == 10 && grouping == 0 && prec <= 1) {
        // The common decimal field: digits written backwards on the stack,
        // then the same sign placement and padding as below.
        px_int_t v = PX_OBJ_SMALL_INT_VALUE(x);
        // Three digits per byte is more than a byte can need in decimal (255 is the largest),
        // which leaves room for the sign in front.
        char dbuf[3 * sizeof(px_int_t) + 2];
        // The negation is done in size_t, where it wraps, since negating the most negative
        // px_int_t as a signed value would overflow.
        char *p = px_write_decimal_backwards(dbuf + sizeof(dbuf), v < 0 ? (size_t)0 - (size_t)v : (size_t)v);
        char sign = v < 0 ? '-' : ((flags & PX_PRINT_FLAG_SHOW_SIGN) ? '+' : ((flags & PX_PRINT_FLAG_SPACE_SIGN) ? ' ' : 0));
        // The sign goes out first and gives up one column, so the padding lands between it and the
        // digits: -5 in width 4 with zero fill is "-" followed by "005". Otherwise the sign joins
        // the digits and the padding goes around both.
        if (sign && (flags & PX_PRINT_FLAG_PAD_AFTER_SIGN)) {
            print->print_strn(print->data, &sign, 1);
            width -= 1;
        } else if (sign) {
            *--p = sign;
        }
        // Digits and sign are ASCII, so bytes equal columns and is_text can be false without
        // changing the width.
        pad_field(print, p, (size_t)(dbuf + sizeof(dbuf) - p), flags, &fill, width, 0, false);
        return;
    }
#endif
    char sign_buf[2] = {0, 0};
    char prefix[4] = {0, 0, 0, 0};
    bool negative = px_obj_int_sign(x) < 0;
    // Negative values get no entry here: their '-' comes from the digit formatter and would
    // otherwise appear next to a '+' or a space.
    if (!negative) {
        if (flags & PX_PRINT_FLAG_SHOW_SIGN) {
            sign_buf[0] = '+';
        } else if (flags & PX_PRINT_FLAG_SPACE_SIGN) {
            sign_buf[0] = ' ';
        }
    }
    // base_char 'A' selects capitals for the prefix letter as well as for the digits. Base 10 has
    // no prefix, so the flag has no effect there.
    if (flags & PX_PRINT_FLAG_SHOW_PREFIX) {
        bool upper = base_char == 'A';
        if (base == 2) {
            prefix[0] = '0';
            prefix[1] = upper ? 'B' : 'b';
        } else if (base == 8) {
            prefix[0] = '0';
            if (flags & PX_PRINT_FLAG_SHOW_OCTAL_LETTER) {
                prefix[1] = upper ? 'O' : 'o';
            }
        } else if (base == 16) {
            prefix[0] = '0';
            prefix[1] = upper ? 'X' : 'x';
        }
    }
    // Zeros from a precision belong between the sign or prefix and the digits, which requires
    // those parts to be written separately from the digits.
    if (prec > 1) {
        flags |= PX_PRINT_FLAG_PAD_AFTER_SIGN;
    }
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size = 0;
    char *digits;
    // With padding after the sign, the digits are formatted bare, and sign and prefix are written
    // by hand below. Otherwise both are handed to the formatter as one prefix, so that the padding
    // surrounds the complete number.
    if (flags & PX_PRINT_FLAG_PAD_AFTER_SIGN) {
        digits = px_obj_int_formatted(&buf, &buf_size, &fmt_size, x, base, nullptr, base_char, grouping);
        // Moves the '-' from the digit text to sign_buf so the padding can go between them. Only
        // digits advances; buf must keep its value, because it is compared and freed at the end.
        if (fmt_size > 0 && digits[0] == '-') {
            sign_buf[0] = '-';
            ++digits;
            --fmt_size;
        }
    } else {
        // Holds one sign, a prefix of up to two characters and the terminator.
        char full_prefix[5];
        size_t pl = 0;
        if (sign_buf[0]) {
            full_prefix[pl++] = sign_buf[0];
        }
        for (int i = 0; prefix[i]; ++i) {
            full_prefix[pl++] = prefix[i];
        }
        full_prefix[pl] = 0;
        digits = px_obj_int_formatted(&buf, &buf_size, &fmt_size, x, base, full_prefix, base_char, grouping);
        // The sign and prefix are now part of digits; clearing them here sets their lengths below
        // to zero.
        sign_buf[0] = 0;
        prefix[0] = 0;
    }
    size_t sign_len = sign_buf[0] ? 1 : 0;
    size_t prefix_len = strlen(prefix);
    size_t blanks_before = 0, blanks_after = 0;
    // Precision gives the zeros and width gives the blanks, so the blanks are counted apart. For
    // -42 with width 8 and precision 5, core is 5 + 1 = 6, which leaves 2 blanks: two spaces, then
    // "-", then "00042".
    if (prec > 1) {
        size_t core = (fmt_size > (size_t)prec ? fmt_size : (size_t)prec) + sign_len + prefix_len;
        if (width >= 0 && core < (size_t)width) {
            if (flags & PX_PRINT_FLAG_LEFT_ADJUST) {
                blanks_after = (size_t)width - core;
            } else {
                blanks_before = (size_t)width - core;
            }
        }
        fill_set_byte(&fill, '0');
        // Left adjustment is already covered by blanks_after. Leaving the flag set would put the
        // zeros behind the digits and change the number.
        flags &= ~PX_PRINT_FLAG_LEFT_ADJUST;
    }
    fill_t blank;
    fill_set_byte(&blank, ' ');
    if (blanks_before) {
        // An empty text padded to a width of n is a way to write n blanks.
        pad_field(print, "", 0, 0, &blank, (int)blanks_before, 0, false);
    }
    if (flags & PX_PRINT_FLAG_PAD_AFTER_SIGN) {
        if (sign_len) {
            print->print_strn(print->data, sign_buf, 1);
            width -= 1;
        }
        if (prefix_len) {
            print->print_strn(print->data, prefix, prefix_len);
            width -= (int)prefix_len;
        }
    }
    // From here the width is just the minimum digit count; the blanks and the sign have been
    // accounted for above, so the reduced field width is discarded.
    if (prec > 1) {
        width = prec;
    }
    pad_field(print, digits, fmt_size, flags, &fill, width, grouping, false);
    if (blanks_after) {
        pad_field(print, "", 0, 0, &blank, (int)blanks_after, 0, false);
    }
    // px_obj_int_formatted receives the address of buf and may replace it with a larger buffer,
    // which then belongs to this function.
    if (buf != stack_buf) {
        m_free(buf);
    }
}

// The float formatter keeps the stored value's shortest digits and fills
// any longer precision with zeros; its own repr mode answers to precision
// 99.  Precisions from 99 up are therefore formatted with 98 and the
// missing zeros appended here, so no user precision reaches that mode.
#define FLOAT_MAX_DIRECT_PREC (98)

// Inserts the grouping character every three digits of the integer part of
// a formatted number (after any sign); len grows by the separators added.
static size_t group_float_digits(char *buf, size_t len, size_t room, char grouping) {
    // Works in place. For "-1234567.5" there are 7 integer digits and so (7 - 1) / 3 = 2
    // separators, and the result is "-1,234,567.5".
    size_t i = 0;
    if (i < len && (buf[i] == '+' || buf[i] == '-' || buf[i] == ' ')) {
        ++i;
    }
    size_t d0 = i;
    while (i < len && buf[i] >= '0' && buf[i] <= '9') {
        ++i;
    }
    size_t nd = i - d0;
    // Text without leading digits, such as "inf" or "nan", has nd == 0 and is returned unchanged.
    // Text that would outgrow room is returned ungrouped rather than overrunning the buffer.
    size_t seps = nd > 0 ? (nd - 1) / 3 : 0;
    if (seps == 0 || len + seps > room) {
        return len;
    }
    // Move the tail, then the digits from the right, inserting separators.
    memmove(buf + i + seps, buf + i, len - i);
    size_t o = i + seps;
    // Copying from the right keeps the write position at or above the read position, so no digit
    // is overwritten before it has been moved.
    for (size_t k = 0; k < nd; ++k) {
        if (k > 0 && k % 3 == 0) {
            buf[--o] = grouping;
        }
        buf[--o] = buf[i - 1 - k];
    }
    return len + seps;
}

static void format_float(const px_print_t *print, px_float_t f, char fmt, int flags, const fill_t *fill, int width,
    int prec, bool is_text, char grouping = 0) {
    size_t extra_zeros = 0;
    // For 'g' the precision counts significant digits and trailing zeros are dropped, so no zeros
    // are owed; the other formats owe one for each digit above 98. A precision of 100 gives 2
    // extra zeros.
    if (prec > FLOAT_MAX_DIRECT_PREC) {
        if (fmt != 'g' && fmt != 'G') {
            extra_zeros = (size_t)prec - FLOAT_MAX_DIRECT_PREC;
        }
        prec = FLOAT_MAX_DIRECT_PREC;
    }
    char sign = 0;
    if (flags & PX_PRINT_FLAG_SHOW_SIGN) {
        sign = '+';
    } else if (flags & PX_PRINT_FLAG_SPACE_SIGN) {
        sign = ' ';
    }
    // 98 digits after the point, up to 39 before, sign, point, exponent
    // (at most 156 bytes), and room for the ".0" and '%' suffixes and the
    // grouping separators.
    char buf[192];
    // The formatter is given 157 of the 192 bytes. The remaining 35 are for what is added in place
    // afterwards: ".0", '%' and the grouping separators.
    int len = px_format_float(f, buf, 157, fmt, prec, sign);
    // A failed conversion is treated as empty text, so the length can be used as an index and a
    // size below.
    if (len < 0) {
        len = 0;
    }
    // NaN is not equal to itself, and infinity minus infinity is NaN rather than 0, so both come
    // out false. Separators and extra zeros are meant for real digits only.
    bool finite = f == f && f - f == 0;
    // Adds ".0" when the text has neither a point nor an exponent, so 3 shows as "3.0". The tests
    // for 'n' and 'N' keep "inf" and "nan" as they are.
    if ((flags & PX_PRINT_FLAG_ALWAYS_DECIMAL) && !memchr(buf, '.', len) && !memchr(buf, 'e', len) &&
        !memchr(buf, 'E', len) && !memchr(buf, 'n', len) && !memchr(buf, 'N', len)) {
        buf[len++] = '.';
        buf[len++] = '0';
    }
    if (grouping && finite) {
        // The two bytes held back from the room keep space for the '%' that may follow.
        len = (int)group_float_digits(buf, (size_t)len, sizeof(buf) - 2, grouping);
    }
    const char *text = buf;
    size_t text_len = (size_t)len;
    vstr_t big;
    // The extra zeros can be far more than the stack buffer holds, so the text is then rebuilt in
    // a growable buffer. Its initial size counts two bytes beyond text and zeros, for a possible
    // '.' and '%', and the checked additions guard the sum against wrapping.
    bool use_big = extra_zeros > 0 && finite;
    if (use_big) {
        // Insert the zeros at the end of the fraction, before any exponent.
        vstr_init(&big, px_checked_add(text_len, px_checked_add(extra_zeros, 2)));
        // Defaults to the end of the text when there is no exponent. With 'e' and precision 100,
        // the two missing zeros go in front of the "e+.." part, since after it they would change
        // the exponent.
        size_t at = text_len;
        for (size_t i = 0; i < text_len; ++i) {
            if (buf[i] == 'e' || buf[i] == 'E') {
                at = i;
                break;
            }
        }
        vstr_add_strn(&big, buf, at);
        // Without a point the zeros would extend the integer part and multiply the value.
        if (!memchr(buf, '.', at)) {
            vstr_add_byte(&big, '.');
        }
        char *z = vstr_add_len(&big, extra_zeros);
        memset(z, '0', extra_zeros);
        vstr_add_strn(&big, buf + at, text_len - at);
        text = big.buf;
        text_len = big.len;
    }
    if (flags & PX_PRINT_FLAG_ADD_PERCENT) {
        if (use_big) {
            vstr_add_byte(&big, '%');
            // Taken again after the append, because the length has changed and growth may have
            // moved the buffer.
            text = big.buf;
            text_len = big.len;
        } else {
            buf[text_len++] = '%';
        }
    }
    // '+', '-' and ' ' come before '0' in ASCII, so this recognises a leading sign. It is written
    // first and its column is taken off the width, so the padding falls between sign and digits.
    if ((flags & PX_PRINT_FLAG_PAD_AFTER_SIGN) && text_len > 0 && (byte)text[0] < '0') {
        print->print_strn(print->data, text, 1);
        ++text;
        --text_len;
        --width;
    }
    size_t tail = 0;
    if (grouping && (flags & PX_PRINT_FLAG_PAD_AFTER_SIGN) && fill->len == 1 && fill->bytes[0] == '0') {
        // The zero pattern continues the grouping of the integer part, so
        // it is aligned on the integer part's end: the fraction goes after.
        size_t i = 0;
        // Stops at the point or exponent; what follows is the tail. 1234.5 with ',' in width 9 has
        // the text "1,234.5" and the tail ".5", so "1,234" is padded to 7 as "001,234" and the
        // result is "001,234.5".
        while (i < text_len && ((text[i] >= '0' && text[i] <= '9') || text[i] == grouping)) {
            ++i;
        }
        tail = text_len - i;
    }
    pad_field(print, text, text_len - tail, flags, fill, width - (int)tail, grouping, is_text);
    if (tail) {
        print->print_strn(print->data, text + text_len - tail, tail);
    }
    if (use_big) {
        vstr_clear(&big);
    }
}

// Decimal digits of a width or precision.  Values that cannot be a field
// size are refused here rather than wrapping later.
static int parse_count(const byte **s, const byte *top) {
    // Advances *s past the digits it reads and returns 0 if there are none, so callers that must
    // tell a missing number from zero check for a digit or a '.' first.
    int v = 0;
    while (*s < top && **s >= '0' && **s <= '9') {
        // The limit works out as 214748363. Another digit on top of that gives at most 2147483639,
        // which still fits an int; the check comes before the multiplication, so v cannot
        // overflow.
        if (v > (0x7FFFFFFF - 9) / 10) {
            px_raise_ValueError(PX_ERROR_TEXT("too many decimal digits in format string"));
        }
        v = v * 10 + (**s - '0');
        ++*s;
    }
    return v;
}

// Truncate [s, s + len) to at most prec columns (characters for str).
static size_t truncate_len(const byte *s, size_t len, int prec, bool is_text) {
    // A negative precision means none was given, so nothing is cut.
    if (prec < 0) {
        return len;
    }
    if (!is_text) {
        return (size_t)prec < len ? (size_t)prec : len;
    }
    const byte *p = s, *top = s + len;
    // Steps over whole characters: a precision of 2 on "né!" keeps 3 bytes, one for 'n' and two
    // for 'é'.
    for (int i = 0; i < prec && p < top; ++i) {
        p = utf8_next_char(p);
    }
    // A sequence that claims more bytes than are left can carry p beyond the end; the length is
    // then held at len.
    return p > top ? len : (size_t)(p - s);
}

// unchecked: some part was printed by an object or copied from a bytes
// value and may not be UTF-8.
static px_obj_t finish(fmt_out_t *out, bool is_bytes, bool unchecked = true) {
    // Hands the buffer over to the result object, so out must not be written to after this call. A
    // bytes result may hold arbitrary bytes and needs no UTF-8 check.
    if (is_bytes) {
        return px_obj_new_bytes_from_vstr(&out->vstr);
    }
#if PX_OPT_FAST_PATHS
    if (!unchecked) {
        // template runs, str values, digits and encoded characters only
        return px_obj_new_str_from_utf8_vstr(&out->vstr);
    }
#else
    (void)unchecked;
#endif
    // Text parts came from str values, but printed objects and raw bytes
    // values may not be UTF-8: a str result must be.
    return px_obj_new_str_from_printed_vstr(&out->vstr);
}

// One character for %c / {:c}: the code point in a str template, the low
// byte in a bytes template.
static void write_char_field(const px_print_t *print, px_obj_t value, int flags, const fill_t *fill, int width,
    bool is_text) {
    // bool is converted by hand to 0 or 1; other values go through px_obj_get_int.
    px_int_t v = px_obj_is_bool(value) ? (value == px_const_true) : px_obj_get_int(value);
    char buf[4];
    size_t n;
    if (is_text) {
        // 0x10FFFF is the last Unicode code point. Checking before the cast keeps negative and
        // oversized values out of the encoder and keeps the result within four bytes.
        if (v < 0 || v > 0x10FFFF) {
            px_raise_OverflowError_varg(PX_ERROR_TEXT("%%c arg not in range(0x110000)"));
        }
        byte enc[4];
        n = utf8_encode((unichar)v, enc);
        memcpy(buf, enc, n);
    } else {
        // Keeps the low eight bits, so 321 (256 + 65) is written as 'A'.
        buf[0] = (char)(v & 0xFF);
        n = 1;
    }
    pad_field(print, buf, n, flags, fill, width, 0, is_text);
}

// ---------------------------------------------------------------------------
// The % operator

static PX_NORETURN void raise_need_more_args(void) {
    px_raise_TypeError(PX_ERROR_TEXT("format string needs more arguments"));
}

// Makes one pass over the template. For each directive it reads key, flags, width, precision and
// letter in that order, and positional arguments are consumed in the same order, with the value
// last. Literal runs go straight into the vstr and fields go through print, which writes to the
// same vstr.
px_obj_t px_obj_str_modulo(px_obj_t template_in, px_obj_t values) {
    bool is_bytes = !px_obj_is_str(template_in);
    bool is_text = !is_bytes;
    size_t tlen;
    const byte *tstart = (const byte *)px_obj_str_get_data_no_check(template_in, &tlen);
    const byte *str = tstart, *top = tstart + tlen;

    // A value that is not a tuple counts as a single argument; args then points at the parameter
    // itself, so "%d" % 5 needs no wrapping tuple.
    size_t n_args = 1;
    px_obj_t *args = &values;
    px_obj_t dict = PX_OBJ_NULL;
    const px_obj_type_t *vt = px_obj_get_type(values);
    // Comparing the iter slot instead of the type also accepts other types that share the tuple's
    // iterator.
    if (PX_OBJ_TYPE_HAS_SLOT(vt, iter) && PX_OBJ_TYPE_GET_SLOT(vt, iter) == PX_OBJ_TYPE_GET_SLOT(&px_type_tuple, iter)) {
        px_obj_tuple_get(values, &n_args, &args);
    } else if (px_obj_is_type(values, &px_type_dict)) {
        // The dict also remains the single positional argument, so "%s" % d prints it whole while
        // "%(k)s" looks up a key.
        dict = values;
    }
    size_t arg_i = 0;
    bool used_name = false;
    bool unchecked = false;

    fmt_out_t out;
    out_init(&out, tlen + 16);
    const px_print_t *print = &out.print;

    while (str < top) {
        if (*str != '%') {
            const byte *run = str;
            // Scanning byte by byte is fine for UTF-8, because '%' cannot occur inside a
            // multi-byte sequence, whose bytes are all 0x80 or above.
            while (str < top && *str != '%') {
                ++str;
            }
            vstr_add_strn(&out.vstr, (const char *)run, str - run);
            continue;
        }
        const byte *directive = str;
        if (++str >= top) {
            px_raise_ValueError(PX_ERROR_TEXT("incomplete format"));
        }
        if (*str == '%') {
            vstr_add_byte(&out.vstr, '%');
            ++str;
            continue;
        }
        px_obj_t arg = PX_OBJ_NULL;
        if (*str == '(') {
            if (dict == PX_OBJ_NULL) {
                px_raise_TypeError(PX_ERROR_TEXT("format needs a dict"));
            }
            const byte *key = ++str;
            // The key ends at the first ')'; parentheses are not nested.
            while (str < top && *str != ')') {
                ++str;
            }
            if (str >= top) {
                px_raise_ValueError(PX_ERROR_TEXT("incomplete format key"));
            }
            px_obj_t k = px_obj_new_str((const char *)key, str - key);
            arg = px_obj_subscr(dict, k, PX_OBJ_SENTINEL);
            used_name = true;
            ++str;
        }
        int flags = 0;
        fill_t fill;
        fill_set_byte(&fill, ' ');
        bool alt = false;
        // Flags may come in any order and may repeat. A '0' counts as a flag only here, so in
        // "%05d" the zero sets the fill and 5 is the width, while in "%10d" the loop stops at '1'.
        for (; str < top; ++str) {
            if (*str == ' ') {
                flags |= PX_PRINT_FLAG_SPACE_SIGN;
            } else if (*str == '#') {
                alt = true;
            } else if (*str == '+') {
                flags |= PX_PRINT_FLAG_SHOW_SIGN;
            } else if (*str == '-') {
                flags |= PX_PRINT_FLAG_LEFT_ADJUST;
            } else if (*str == '0') {
                flags |= PX_PRINT_FLAG_PAD_AFTER_SIGN;
                fill_set_byte(&fill, '0');
            } else {
                break;
            }
        }
        int width = 0;
        if (str < top && *str == '*') {
            if (arg_i >= n_args) {
                raise_need_more_args();
            }
            width = (int)px_obj_get_int(args[arg_i++]);
            if (width < 0) {
                // a negative width asks for left adjustment
                flags |= PX_PRINT_FLAG_LEFT_ADJUST;
                // Negating the smallest int would overflow, so it becomes the largest width
                // instead.
                width = width == INT32_MIN ? 0x7FFFFFFF : -width;
            }
            ++str;
        } else {
            width = parse_count(&str, top);
        }
        // -1 marks a missing precision. A '.' without digits yields 0 from parse_count, which for
        // %s means no characters at all.
        int prec = -1;
        if (str < top && *str == '.') {
            ++str;
            if (str < top && *str == '*') {
                if (arg_i >= n_args) {
                    raise_need_more_args();
                }
                prec = (int)px_obj_get_int(args[arg_i++]);
                // A negative value given through '*' counts as 0, not as missing, since a negative
                // prec means "none given" to the code below.
                if (prec < 0) {
                    prec = 0;
                }
                ++str;
            } else {
                prec = parse_count(&str, top);
            }
        }
        if (str >= top) {
            px_raise_ValueError(PX_ERROR_TEXT("incomplete format"));
        }
        if (flags & PX_PRINT_FLAG_LEFT_ADJUST) {
            // '-' wins over '0': zeros after a left-adjusted number would
            // change its value as read.
            flags &= ~PX_PRINT_FLAG_PAD_AFTER_SIGN;
            fill_set_byte(&fill, ' ');
        }
        // The value is taken after any '*' arguments: "%*.*f" % (8, 2, x) uses 8 as width, 2 as
        // precision and then x. A value found by name skips this step and leaves arg_i alone.
        if (arg == PX_OBJ_NULL) {
            if (arg_i >= n_args) {
                raise_need_more_args();
            }
            arg = args[arg_i++];
        }
        // str now points past the letter, which is why the error below reports str - 1 as its
        // position.
        byte letter = *str++;
        switch (letter) {
            case 'c': {
                fill_t blank;
                fill_set_byte(&blank, ' ');
                // Signs and zero fill have no meaning for a character, so just the adjustment is
                // passed on, with blanks as fill.
                int cflags = flags & PX_PRINT_FLAG_LEFT_ADJUST;
                if (px_obj_is_str(arg) || (is_bytes && px_obj_is_type(arg, &px_type_bytes))) {
                    size_t l;
                    const byte *d = (const byte *)px_obj_str_get_data_no_check(arg, &l);
                    // A str is measured in characters and a bytes value in bytes, so 'é' passes as
                    // one character even though it takes two bytes.
                    if (text_columns(d, l, px_obj_is_str(arg)) != 1) {
                        px_raise_TypeError(PX_ERROR_TEXT("%c needs int or char"));
                    }
                    pad_field(print, (const char *)d, l, cflags, &blank, width, 0, is_text);
                } else if (looks_int(arg)) {
                    write_char_field(print, arg, cflags, &blank, width, is_text);
                } else {
                    px_raise_TypeError(PX_ERROR_TEXT("%c needs int or char"));
                }
                break;
            }
            case 'd':
            case 'i':
            case 'u':
                // format_int refuses floats, so %d, %i and %u convert them here. The %x and %o
                // cases do not, and a float there raises TypeError.
                if (px_obj_is_float(arg)) {
                    arg = px_obj_new_int_from_float(px_obj_float_get(arg));
                }
                format_int(print, arg, 10, 'a', flags, &fill, width, prec, 0);
                break;
            case 'x':
            case 'X':
                format_int(print, arg, 16, letter == 'x' ? 'a' : 'A', flags | (alt ? PX_PRINT_FLAG_SHOW_PREFIX : 0),
                    &fill, width, prec, 0);
                break;
            case 'o':
                format_int(print, arg, 8, 'a',
                    flags | (alt ? PX_PRINT_FLAG_SHOW_PREFIX | PX_PRINT_FLAG_SHOW_OCTAL_LETTER : 0), &fill, width, prec, 0);
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                format_float(print, px_obj_get_float(arg), (char)letter, flags, &fill, width, prec, is_text);
                break;
            case 'r':
            case 's': {
#if PX_OPT_FAST_PATHS
                // Leaves unchecked alone, because the data of a str value is known to be valid
                // UTF-8. A width or precision needs the general path.
                if (letter == 's' && is_text && width == 0 && prec < 0 && px_obj_is_str(arg)) {
                    // a plain str as it is: its text, unpadded
                    size_t l;
                    const char *d = px_obj_str_get_data_no_check(arg, &l);
                    print->print_strn(print->data, d, l);
                    break;
                }
#endif
                // Width and precision can be applied only once the full text is known, so the
                // object is printed into a temporary buffer first.
                fmt_out_t tmp;
                out_init(&tmp, 16);
                px_print_kind_t kind = letter == 'r' ? PRINT_REPR : PRINT_STR;
                if (letter == 's' && is_bytes && px_obj_is_type(arg, &px_type_bytes)) {
                    // A bytes value in a bytes template contributes its bytes themselves instead
                    // of its printed form.
                    kind = PRINT_RAW;
                }
                px_obj_print_helper(&tmp.print, arg, kind);
                size_t l = truncate_len((const byte *)tmp.vstr.buf, tmp.vstr.len, prec, is_text);
                fill_t blank;
                fill_set_byte(&blank, ' ');
                // Columns are counted as characters only if the printed text has UTF-8 structure;
                // otherwise it is padded by bytes and finish validates the result. In a bytes
                // template this is false too, which does no harm since finish ignores unchecked
                // there.
                bool piece_text = is_text && utf8_check_structure((const byte *)tmp.vstr.buf, tmp.vstr.len);
                unchecked |= !piece_text;
                pad_field(print, tmp.vstr.buf, l, flags & PX_PRINT_FLAG_LEFT_ADJUST, &blank, width, 0, piece_text);
                vstr_clear(&tmp.vstr);
                break;
            }
            default:
                px_raise_ValueError_varg(PX_ERROR_TEXT("unsupported format character '%c' (0x%x) at index %d"),
                    letter, letter, (int)(str - 1 - tstart));
        }
        (void)directive;
    }
    // Unused arguments are an error except when a dict was given, so "abc" % 5 raises while "abc"
    // % {} is accepted, as is an empty tuple.
    if (!used_name && dict == PX_OBJ_NULL && arg_i < n_args) {
        px_raise_TypeError(PX_ERROR_TEXT("not all arguments converted during string formatting"));
    }
    return finish(&out, is_bytes, unchecked);
}

// ---------------------------------------------------------------------------
// str.format

typedef struct _fmt_ctx_t {
    const px_obj_t *args;  // positional arguments (after the template)
    // Does not count the template; format_template fields with an index at or above this raise
    // IndexError.
    size_t n_args;
    // May be null, in which case each named field raises KeyError.
    px_map_t *kwargs;
    // Starts at 0, which leaves both numbering styles open until the first numbered or empty field
    // settles it.
    px_int_t arg_i;  // > 0: automatic numbering used; -1: manual numbering
    bool is_text;
    bool unchecked;  // a part may not be UTF-8 (see finish)
} fmt_ctx_t;

static PX_NORETURN void raise_unmatched(char c) {
    px_raise_ValueError_varg(PX_ERROR_TEXT("unmatched '%c' in format"), c);
}

static bool is_align(byte c) {
    return c == '<' || c == '>' || c == '=' || c == '^';
}

static void format_template(fmt_ctx_t *ctx, const px_print_t *print, vstr_t *vstr, const byte *str, const byte *top);

// Resolves the part of a field before '!' or ':'. An empty name takes the next positional
// argument, a leading digit selects one by index, and other names are looked up in kwargs. The
// numbering state lives in ctx, so nested specifications continue the same count.
static px_obj_t field_value(fmt_ctx_t *ctx, const byte *name, const byte *name_end) {
    px_obj_t value;
    const byte *rest;
    if (name == name_end) {
        if (ctx->arg_i < 0) {
            // Once "{0}" has set the counter to -1, an empty "{}" has no next argument to refer
            // to.
            px_raise_ValueError(PX_ERROR_TEXT("can't switch from manual field specification to automatic field numbering"));
        }
        if ((size_t)ctx->arg_i >= ctx->n_args) {
            px_raise_IndexError_varg(PX_ERROR_TEXT("%q index out of range"), PX_QSTR_tuple);
        }
        value = ctx->args[ctx->arg_i++];
        rest = name_end;
    } else if (*name >= '0' && *name <= '9') {
        // The counter is above 0 only after an empty field has used it, so this catches "{}"
        // followed by "{0}". Named fields do not touch the counter and mix with either style.
        if (ctx->arg_i > 0) {
            px_raise_ValueError(PX_ERROR_TEXT("can't switch from automatic field numbering to manual field specification"));
        }
        const byte *p = name;
        int index = parse_count(&p, name_end);
        if ((size_t)index >= ctx->n_args) {
            px_raise_IndexError_varg(PX_ERROR_TEXT("%q index out of range"), PX_QSTR_tuple);
        }
        value = ctx->args[index];
        ctx->arg_i = -1;
        rest = p;
    } else {
        const byte *p = name;
        while (p < name_end && *p != '.' && *p != '[') {
            ++p;
        }
        // Searches the existing interned strings without adding one. A name that is not among them
        // is treated as missing, which keeps arbitrary template text out of the intern table.
        qstr q = qstr_find_strn((const char *)name, p - name);
        px_map_elem_t *e = nullptr;
        if (q != PX_QSTR_NULL && ctx->kwargs != nullptr) {
            e = px_map_lookup(ctx->kwargs, PX_OBJ_NEW_QSTR(q), PX_MAP_LOOKUP);
        }
        if (e == nullptr) {
            // The exception carries just the name, without a following '.' or '[' part.
            px_obj_t key = px_obj_new_str((const char *)name, p - name);
            px_raise_obj(px_obj_new_exception_args(&px_type_KeyError, 1, &key));
        }
        value = e->value;
        rest = p;
    }
    // Whatever follows the name or index is refused here: "{0.x}", "{a[1]}" and also "{0x}", since
    // parse_count stops at the first non-digit.
    if (rest < name_end) {
        px_raise_NotImplementedError(PX_ERROR_TEXT("attributes not supported"));
    }
    return value;
}

// Format one value with a parsed specification (step by step as the
// mini-language reads: [[fill]align][sign][#][0][width][grouping][.prec][type]).
static void format_with_spec(fmt_ctx_t *ctx, const px_print_t *print, px_obj_t value, const byte *s, const byte *top) {
    // Each step below takes its part if present and moves s on, so the order of the steps is the
    // grammar. Defaults are filled in after parsing, because the '0' step has to see whether an
    // alignment was given explicitly.
    bool is_text = ctx->is_text;
    fill_t fill;
    fill.len = 0;
    byte align = 0;
    // fill: one character (a whole UTF-8 sequence in a str template)
    if (s < top && is_align(*s)) {
        align = *s++;
    } else if (s < top) {
        const byte *n = s + 1;
        if (is_text && *s >= 0x80) {
            n = utf8_next_char(s);
            if (n > top) {
                n = top;
            }
        }
        // A character counts as fill only if an alignment follows it: in "*<5" the '*' is the
        // fill, while in "5" the digit is left for the width. The size test protects the four-byte
        // array.
        if (n < top && is_align(*n) && (size_t)(n - s) <= sizeof(fill.bytes)) {
            memcpy(fill.bytes, s, n - s);
            fill.len = (uint8_t)(n - s);
            align = *n;
            s = n + 1;
        }
    }
    byte sign = 0;
    if (s < top && (*s == '+' || *s == '-' || *s == ' ')) {
        sign = *s++;
    }
    bool alt = false;
    if (s < top && *s == '#') {
        alt = true;
        ++s;
    }
    // For a number without explicit alignment, '0' means padding after the sign. For text it sets
    // just the fill, so "05" on "ab" gives "ab000". An explicit fill or alignment takes
    // precedence.
    if (s < top && *s == '0') {
        if (!align && looks_numeric(value)) {
            align = '=';
        }
        if (fill.len == 0) {
            fill_set_byte(&fill, '0');
        }
        ++s;
    }
    int width = -1;
    if (s < top && *s >= '0' && *s <= '9') {
        width = parse_count(&s, top);
    }
    char grouping = 0;
    if (s < top && (*s == ',' || *s == '_')) {
        grouping = (char)*s++;
    }
    int prec = -1;
    if (s < top && *s == '.') {
        ++s;
        prec = parse_count(&s, top);
    }
    byte type = 0;
    // Accepts each known letter whatever the value is; whether it suits the value's type is
    // decided further down.
    if (s < top && strchr("bcdeEfFgGnosxX%", *s) != nullptr) {
        type = *s++;
    }
    // Text left over here means that the parts were out of order, repeated or unknown.
    if (s < top) {
        px_raise_ValueError(PX_ERROR_TEXT("invalid format specifier"));
    }

    int flags = 0;
    if (!align) {
        align = looks_numeric(value) ? '>' : '<';
    }
    if (fill.len == 0) {
        fill_set_byte(&fill, ' ');
    }
    // An explicit '-' sets no flag, since negative numbers show their sign anyway, but it is still
    // refused for 's' and 'c'.
    if (sign) {
        if (type == 's') {
            px_raise_ValueError(PX_ERROR_TEXT("sign not allowed in string format specifier"));
        }
        if (type == 'c') {
            px_raise_ValueError(PX_ERROR_TEXT("sign not allowed with integer format specifier 'c'"));
        }
        if (sign == '+') {
            flags |= PX_PRINT_FLAG_SHOW_SIGN;
        } else if (sign == ' ') {
            flags |= PX_PRINT_FLAG_SPACE_SIGN;
        }
    }
    // '>' needs no flag: right alignment is what pad_field does when neither centre nor left is
    // set.
    if (align == '=') {
        flags |= PX_PRINT_FLAG_PAD_AFTER_SIGN;
    } else if (align == '^') {
        flags |= PX_PRINT_FLAG_CENTER_ADJUST;
    } else if (align == '<') {
        flags |= PX_PRINT_FLAG_LEFT_ADJUST;
    }
    if (alt) {
        // Matters only to format_int; there "#x" turns 255 into "0xff".
        flags |= PX_PRINT_FLAG_SHOW_PREFIX;
    }

    if (looks_int(value)) {
        int base = 10;
        char base_char = 'a';
        switch (type) {
            case 0: case 'd': case 'n': base = 10; break;
            case 'b': base = 2; break;
            case 'o':
                base = 8;
                flags |= PX_PRINT_FLAG_SHOW_OCTAL_LETTER;
                break;
            case 'x': base = 16; break;
            case 'X': base = 16; base_char = 'A'; break;
            case 'c':
                write_char_field(print, value, flags, &fill, width, is_text);
                return;
            case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case '%':
                value = px_obj_new_float(px_obj_get_float(value));
                // value is now a float, so the test at the label succeeds and the float letters
                // share one code path for both kinds of number.
                goto as_float;
            default:
                px_raise_ValueError_varg(PX_ERROR_TEXT("unknown format code '%c' for object of type '%q'"),
                    type, px_obj_get_type_qstr(value));
        }
        format_int(print, value, base, base_char, flags, &fill, width, -1, grouping);
        return;
    }
as_float:
    if (px_obj_is_float(value)) {
        px_float_t f = px_obj_float_get(value);
        char fmt;
        switch (type) {
            case 0:
                // like g, but a whole number keeps its ".0" as str() shows it
                fmt = 'g';
                flags |= PX_PRINT_FLAG_ALWAYS_DECIMAL;
                break;
            case 'n': fmt = 'g'; break;
            case '%':
                fmt = 'f';
                // Scales before formatting, so the precision applies to the percentage: 0.25 with
                // ".1%" becomes 25.0 and prints as "25.0%".
                f *= 100.0f;
                flags |= PX_PRINT_FLAG_ADD_PERCENT;
                break;
            case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
                fmt = (char)type;
                break;
            default:
                px_raise_ValueError_varg(PX_ERROR_TEXT("unknown format code '%c' for object of type '%q'"),
                    type, PX_QSTR_float);
        }
        format_float(print, f, fmt, flags, &fill, width, prec, is_text, grouping);
        return;
    }
    // Anything else is written as text.
    if (align == '=') {
        // '=' puts padding between sign and digits, and text has no such place.
        px_raise_ValueError(PX_ERROR_TEXT("'=' alignment not allowed in string format specifier"));
    }
    if (type != 0 && type != 's') {
        px_raise_ValueError_varg(PX_ERROR_TEXT("unknown format code '%c' for object of type '%q'"),
            type, px_obj_get_type_qstr(value));
    }
    if (grouping) {
        // digit grouping has no meaning for text
        px_raise_ValueError(PX_ERROR_TEXT("invalid format specifier"));
    }
    // Other objects need a conversion such as "{!s:>5}", which turns them into a str before this
    // function sees them.
    if (!px_obj_is_str_like(value)) {
        px_raise_bad_implicit_conversion(value);
    }
    size_t len;
    const byte *data = (const byte *)px_obj_str_get_data_no_check(value, &len);
    // Columns are characters only for a str value in a str template; a bytes value is cut and
    // padded by bytes, and it also marks the result for validation in finish.
    bool value_is_text = is_text && px_obj_is_str(value);
    ctx->unchecked |= !px_obj_is_str(value);
    len = truncate_len(data, len, prec, value_is_text);
    pad_field(print, (const char *)data, len, flags, &fill, width, 0, value_is_text);
}

static void format_template(fmt_ctx_t *ctx, const px_print_t *print, vstr_t *vstr, const byte *str, const byte *top) {
    // Nested specifications call this function again, so the nesting depth in the template decides
    // how much stack is used.
    px_cstack_check();
    while (str < top) {
        if (*str == '}') {
            // A '}' outside a field is accepted only when doubled: "}}" writes one brace.
            if (str + 1 < top && str[1] == '}') {
                vstr_add_byte(vstr, '}');
                str += 2;
                continue;
            }
            raise_unmatched('}');
        }
        if (*str != '{') {
            const byte *run = str;
            while (str < top && *str != '{' && *str != '}') {
                ++str;
            }
            vstr_add_strn(vstr, (const char *)run, str - run);
            continue;
        }
        ++str;
        if (str >= top) {
            raise_unmatched('{');
        }
        if (*str == '{') {
            vstr_add_byte(vstr, '{');
            ++str;
            continue;
        }
        const byte *name = str;
        while (str < top && *str != '!' && *str != ':' && *str != '}') {
            ++str;
        }
        const byte *name_end = str;
        if (str >= top) {
            raise_unmatched('{');
        }
        byte conversion = 0;
        if (*str == '!') {
            ++str;
            if (str >= top || (*str != 'r' && *str != 's')) {
                px_raise_ValueError(PX_ERROR_TEXT("bad conversion specifier"));
            }
            conversion = *str++;
            if (str >= top) {
                raise_unmatched('{');
            }
        }
        const byte *spec = nullptr, *spec_end = nullptr;
        bool spec_nested = false;
        if (*str == ':') {
            spec = ++str;
            // Counts inner braces so that the '}' of a nested field does not end the outer one: in
            // "{:{}}" the first '}' closes the inner field and the second ends the specification.
            int depth = 0;
            while (str < top) {
                if (*str == '{') {
                    ++depth;
                    spec_nested = true;
                } else if (*str == '}') {
                    if (depth == 0) {
                        break;
                    }
                    --depth;
                }
                ++str;
            }
            spec_end = str;
            if (str >= top) {
                raise_unmatched('{');
            }
        }
        // Reached with another character after a conversion, as in "{!rx}".
        if (*str != '}') {
            px_raise_ValueError(PX_ERROR_TEXT("expected ':' after format specifier"));
        }
        ++str;

        // Fetched before the nested specification is expanded, so automatic numbering gives the
        // outer field its argument first: "{:{}}".format(7, 5) formats 7 in width 5.
        px_obj_t value = field_value(ctx, name, name_end);
        // A specification without a conversion skips this block and keeps the original value, so
        // numbers still reach the numeric formatting.
        if (conversion != 0 || spec == nullptr) {
            if (spec == nullptr) {
                // Printed straight into the result.
#if PX_OPT_FAST_PATHS
                if (conversion == 0 && ctx->is_text && px_obj_is_str(value)) {
                    size_t l;
                    const char *d = px_obj_str_get_data_no_check(value, &l);
                    print->print_strn(print->data, d, l);
                    continue;
                }
#endif
                px_obj_print_helper(print, value, conversion == 'r' ? PRINT_REPR : PRINT_STR);
                // An object's own printing may emit bytes that are not UTF-8, so the whole result
                // has to be validated at the end.
                ctx->unchecked = true;
                continue;
            }
            fmt_out_t tmp;
            out_init(&tmp, 16);
            px_obj_print_helper(&tmp.print, value, conversion == 'r' ? PRINT_REPR : PRINT_STR);
            // The converted value is a str from here on, so the specification is applied by the
            // text rules even if the original was a number. The call takes over the buffer of tmp,
            // so there is nothing left to clear.
            value = px_obj_new_str_from_printed_vstr(&tmp.vstr);
        }
        if (spec_nested) {
            // The specification is itself a template: expand it first,
            // sharing the argument counter, then parse the result.
            fmt_out_t sub;
            out_init(&sub, 16);
            format_template(ctx, &sub.print, &sub.vstr, spec, spec_end);
            // Keep the value reachable while parsing: it is a local here.
            format_with_spec(ctx, print, value, (const byte *)sub.vstr.buf, (const byte *)sub.vstr.buf + sub.vstr.len);
            // Cleared only after format_with_spec has returned, since the specification it parses
            // points into this buffer.
            vstr_clear(&sub.vstr);
        } else {
            format_with_spec(ctx, print, value, spec, spec_end);
        }
    }
}

px_obj_t px_obj_str_format(size_t n_args, const px_obj_t *args, px_map_t *kwargs) {
    px_obj_t template_in = args[0];
    // The data access below does no type check of its own, so it has to be made here.
    if (!px_obj_is_str_like(template_in)) {
        px_raise_bad_implicit_conversion(template_in);
    }
    bool is_bytes = !px_obj_is_str(template_in);
    size_t tlen;
    const byte *t = (const byte *)px_obj_str_get_data_no_check(template_in, &tlen);
    fmt_ctx_t ctx;
    // args[0] is the template, so "{0}" refers to args[1] of the call.
    ctx.args = args + 1;
    ctx.n_args = n_args - 1;
    ctx.kwargs = kwargs;
    ctx.arg_i = 0;
    ctx.is_text = !is_bytes;
    ctx.unchecked = false;
    fmt_out_t out;
    out_init(&out, tlen + 16);
    format_template(&ctx, &out.print, &out.vstr, t, t + tlen);
    return finish(&out, is_bytes, ctx.unchecked);
}

// format(value[, spec]): one field of str.format on its own.
static px_obj_t builtin_format(size_t n_args, const px_obj_t *args) {
    px_obj_t value = args[0];
    size_t slen = 0;
    const byte *spec = (const byte *)"";
    if (n_args > 1) {
        // The specification must be a str, because it is parsed with is_text set and may hold a
        // multi-byte fill character.
        if (!px_obj_is_str(args[1])) {
            px_raise_bad_implicit_conversion(args[1]);
        }
        spec = (const byte *)px_obj_str_get_data_no_check(args[1], &slen);
    }
    fmt_ctx_t ctx;
    // format_with_spec is called directly and does not expand nested fields, so there are no
    // arguments to supply.
    ctx.args = nullptr;
    ctx.n_args = 0;
    ctx.kwargs = nullptr;
    ctx.arg_i = 0;
    ctx.is_text = true;
    ctx.unchecked = false;
    fmt_out_t out;
    out_init(&out, 16);
    // An empty specification prints the value as str() would, which works for objects of types
    // that format_with_spec would refuse.
    if (slen == 0) {
        px_obj_print_helper(&out.print, value, PRINT_STR);
    } else {
        format_with_spec(&ctx, &out.print, value, spec, spec + slen);
    }
    // Leaves unchecked at its default of true, so the result is validated whichever branch wrote
    // it.
    return finish(&out, false);
}
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_builtin_format_obj, 1, 2, builtin_format);
