// UTF-8 helpers and the ASCII character classes.  Strings hold UTF-8;
// classification knows only the 128 ASCII codes (codes >= 128 belong to no
// class), which is all the lexer and the str methods need on this board.
#include "py/misc.h"
#include <cstring>

#define C_SPACE (0x02)
#define C_DIGIT (0x04)
#define C_ALPHA (0x08)
#define C_UPPER (0x10)
#define C_LOWER (0x20)
#define C_XDIGIT (0x40)

#define SP C_SPACE
#define DG (C_DIGIT | C_XDIGIT)
#define UX (C_ALPHA | C_UPPER | C_XDIGIT)
#define UA (C_ALPHA | C_UPPER)
#define LX (C_ALPHA | C_LOWER | C_XDIGIT)
#define LA (C_ALPHA | C_LOWER)

static const uint8_t attr[128] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, SP, SP, SP, SP, SP, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    SP, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    DG, DG, DG, DG, DG, DG, DG, DG, DG, DG, 0, 0, 0, 0, 0, 0,
    0, UX, UX, UX, UX, UX, UX, UA, UA, UA, UA, UA, UA, UA, UA, UA,
    UA, UA, UA, UA, UA, UA, UA, UA, UA, UA, UA, 0, 0, 0, 0, 0,
    0, LX, LX, LX, LX, LX, LX, LA, LA, LA, LA, LA, LA, LA, LA, LA,
    LA, LA, LA, LA, LA, LA, LA, LA, LA, LA, LA, 0, 0, 0, 0, 0,
};

static inline bool has(unichar c, uint8_t bits) {
    return c < 128 && (attr[c] & bits) != 0;
}

bool unichar_isspace(unichar c) { return has(c, C_SPACE); }
bool unichar_isalpha(unichar c) { return has(c, C_ALPHA); }
bool unichar_isprint(unichar c) { return c >= 32 && c < 127; }
bool unichar_isdigit(unichar c) { return has(c, C_DIGIT); }
bool unichar_isxdigit(unichar c) { return has(c, C_XDIGIT); }
bool unichar_isident(unichar c) { return has(c, C_ALPHA | C_DIGIT) || c == '_'; }
bool unichar_isupper(unichar c) { return has(c, C_UPPER); }
bool unichar_islower(unichar c) { return has(c, C_LOWER); }

unichar unichar_tolower(unichar c) {
    return unichar_isupper(c) ? c + 32 : c;
}

unichar unichar_toupper(unichar c) {
    return unichar_islower(c) ? c - 32 : c;
}

int unichar_xdigit_value(unichar c) {
    if (c >= '0' && c <= '9') {
        return (int)(c - '0');
    }
    c |= 0x20;
    if (c >= 'a' && c <= 'f') {
        return (int)(c - 'a' + 10);
    }
    return -1;
}

// Continuation bytes announced by a lead byte, or -1 for a byte that cannot
// start a character.
static int cont_count(byte b) {
    if (b < 0x80) {
        return 0;
    }
    if (b < 0xC0) {
        return -1;
    }
    if (b < 0xE0) {
        return 1;
    }
    if (b < 0xF0) {
        return 2;
    }
    if (b < 0xF8) {
        return 3;
    }
    return -1;
}

// Past a run of ASCII bytes, four at a time.
static inline const byte *skip_ascii(const byte *p, const byte *end) {
#if PX_OPT_FAST_PATHS
    while (end - p >= 4) {
        uint32_t w;
        memcpy(&w, p, sizeof(w));
        if (w & 0x80808080u) {
            break;
        }
        p += 4;
    }
#else
    (void)end;
#endif
    return p;
}

bool utf8_check_structure(const byte *p, size_t len) {
    const byte *end = p + len;
    while ((p = skip_ascii(p, end)) < end) {
        int n = cont_count(*p++);
        if (n < 0 || (size_t)(end - p) < (size_t)n) {
            return false;
        }
        for (; n > 0; --n) {
            if (!utf8_is_nonascii_cont(*p++)) {
                return false;
            }
        }
    }
    return true;
}

// Text as Python allows it: each character in its shortest form, no
// surrogate halves, nothing above U+10FFFF.  Structurally sound bytes are
// not enough: an overlong form (C0 80 for NUL) would compare unequal to the
// same text written plainly, and a decoder elsewhere could read it
// differently.
bool utf8_check(const byte *p, size_t len) {
    const byte *end = p + len;
    while ((p = skip_ascii(p, end)) < end) {
        byte c = *p++;
        if (c < 0x80) {
            continue;
        }
        size_t n;
        unichar cp, min;
        if ((c & 0xe0) == 0xc0) {
            n = 1;
            cp = c & 0x1f;
            min = 0x80;
        } else if ((c & 0xf0) == 0xe0) {
            n = 2;
            cp = c & 0x0f;
            min = 0x800;
        } else if ((c & 0xf8) == 0xf0) {
            n = 3;
            cp = c & 0x07;
            min = 0x10000;
        } else {
            return false;
        }
        if ((size_t)(end - p) < n) {
            return false;
        }
        for (size_t i = 0; i < n; ++i) {
            if ((p[i] & 0xc0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (p[i] & 0x3f);
        }
        p += n;
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
            return false;
        }
    }
    return true;
}

// Characters are the bytes that are not continuation bytes (10xxxxxx).
size_t utf8_charlen(const byte *str, size_t len) {
    size_t conts = 0;
    size_t i = 0;
#if PX_OPT_FAST_PATHS
    // four bytes at a time: a continuation byte has bit 7 set and bit 6 clear
    for (; i + 4 <= len; i += 4) {
        uint32_t w;
        memcpy(&w, str + i, sizeof(w));
        uint32_t m = w & ~(w << 1) & 0x80808080u;
        if (m != 0) {
            // one bit a byte: the multiply sums the four into the top byte
            conts += (size_t)(((m >> 7) * 0x01010101u) >> 24);
        }
    }
#endif
    for (; i < len; ++i) {
        if (utf8_is_nonascii_cont(str[i])) {
            ++conts;
        }
    }
    return len - conts;
}

unichar utf8_get_char(const byte *s) {
    unichar ord = *s++;
    if (ord < 0x80) {
        return ord;
    }
    // The lead byte's leading one bits give the length; each continuation
    // byte contributes six bits.
    unichar mask = 0x40;
    while ((ord & mask) && mask > 1) {
        mask >>= 1;
    }
    ord &= mask - 1;
    while (utf8_is_nonascii_cont(*s)) {
        ord = (ord << 6) | (*s++ & 0x3F);
    }
    return ord;
}

const byte *utf8_next_char(const byte *s) {
    ++s;
    while (utf8_is_nonascii_cont(*s)) {
        ++s;
    }
    return s;
}

const byte *utf8_prev_char(const byte *s) {
    --s;
    while (utf8_is_nonascii_cont(*s)) {
        --s;
    }
    return s;
}

size_t utf8_encode(unichar c, byte out[4]) {
    if (c < 0x80) {
        out[0] = (byte)c;
        return 1;
    }
    if (c < 0x800) {
        out[0] = (byte)(0xC0 | (c >> 6));
        out[1] = (byte)(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = (byte)(0xE0 | (c >> 12));
        out[1] = (byte)(0x80 | ((c >> 6) & 0x3F));
        out[2] = (byte)(0x80 | (c & 0x3F));
        return 3;
    }
    if (c > 0x10FFFF) {
        c = 0xFFFD;
        out[0] = 0xEF;
        out[1] = 0xBF;
        out[2] = 0xBD;
        return 3;
    }
    out[0] = (byte)(0xF0 | (c >> 18));
    out[1] = (byte)(0x80 | ((c >> 12) & 0x3F));
    out[2] = (byte)(0x80 | ((c >> 6) & 0x3F));
    out[3] = (byte)(0x80 | (c & 0x3F));
    return 4;
}
