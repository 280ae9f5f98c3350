// The settings file reader.  The file is scanned a byte at a time for one
// key (the filesystem buffers the sector); only that key's value is parsed.
// Values reach Python as str, so the reader hands out only valid UTF-8 text
// without NUL bytes or surrogates: anything else is an error for that key.
#include "supervisor/shared/settings.h"
#include "py/runtime.h"
#include "py/parsenum.h"
#include "py/objstr.h"
#include "supervisor/shared/serial.h"

#include <climits>
#include <cmath>
#include <cstring>

// Finds one key in a line-based source and returns its value as text, or converted to a boolean,
// number or Python object. The lookups go through settings_get_vstr, which opens the installed
// file, lets settings_scan collect the value into a vstr, and closes the file again. The scan also
// tells whether the value was quoted, and that decides its kind: quoted text is a string, unquoted
// text a boolean or a number. This pointer is the one piece of state kept between calls, so
// settings_set_file has to run before a lookup can succeed.
static const settings_file_t *settings_file;

// Keeps the pointer without copying the struct, which must therefore outlive the lookups. With
// nullptr installed, lookups answer SETTINGS_ERR_OPEN.
void settings_set_file(const settings_file_t *file) {
    settings_file = file;
}

// ---------------------------------------------------------------------------
// Value sink: a fixed buffer only counts bytes past its end.

static void sink_add(vstr_t *v, byte b) {
    // The length keeps growing after the buffer is full, which is how settings_get_buf_terminated
    // learns that a value was too long. Whoever reads the buffer must cap len at alloc first, as
    // settings_scan does.
    if (v->fixed_buf) {
        if (v->len < v->alloc) {
            v->buf[v->len] = (char)b;
        }
        v->len++;
    } else {
        vstr_add_byte(v, b);
    }
}

// Picks the shortest UTF-8 form, the one text_is_valid accepts: U+20AC takes the three-byte branch
// and gives 0xE2 0x82 0xAC. The caller has already refused surrogates and anything from 0x110000
// up, so four bytes are enough.
static void sink_add_code_point(vstr_t *v, uint32_t c) {
    byte out[4];
    size_t n;
    if (c < 0x80) {
        out[0] = (byte)c;
        n = 1;
    } else if (c < 0x800) {
        out[0] = (byte)(0xC0 | (c >> 6));
        out[1] = (byte)(0x80 | (c & 0x3F));
        n = 2;
    } else if (c < 0x10000) {
        out[0] = (byte)(0xE0 | (c >> 12));
        out[1] = (byte)(0x80 | ((c >> 6) & 0x3F));
        out[2] = (byte)(0x80 | (c & 0x3F));
        n = 3;
    } else {
        out[0] = (byte)(0xF0 | (c >> 18));
        out[1] = (byte)(0x80 | ((c >> 12) & 0x3F));
        out[2] = (byte)(0x80 | ((c >> 6) & 0x3F));
        out[3] = (byte)(0x80 | (c & 0x3F));
        n = 4;
    }
    for (size_t i = 0; i < n; i++) {
        sink_add(v, out[i]);
    }
}

// Strict UTF-8 over the stored part of the value: shortest forms only, no
// surrogates, nothing above 0x10FFFF, no NUL.
static bool text_is_valid(const byte *p, size_t len) {
    const byte *end = p + len;
    while (p < end) {
        byte b = *p++;
        if (b == 0) {
            return false;
        }
        if (b < 0x80) {
            continue;
        }
        // n is the number of continuation bytes to come; min is the smallest code point that needs
        // a sequence of this length.
        size_t n;
        uint32_t c, min;
        if ((b & 0xE0) == 0xC0) {
            n = 1, c = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            n = 2, c = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            n = 3, c = b & 0x07, min = 0x10000;
        } else {
            // A stray continuation byte (0x80 to 0xBF) or a lead byte of 0xF8 and above ends here.
            return false;
        }
        // Checked before the loop, so a sequence cut off by the end of the text is not read past
        // it.
        if ((size_t)(end - p) < n) {
            return false;
        }
        for (size_t i = 0; i < n; i++) {
            if ((p[i] & 0xC0) != 0x80) {
                return false;
            }
            c = (c << 6) | (p[i] & 0x3F);
        }
        p += n;
        // Overlong forms fall below min: 0xC0 0x80 decodes to 0, less than 0x80, so a NUL cannot
        // slip in that way. 0xF4 0x90 0x80 0x80 decodes to 0x110000 and is too large.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// The scan

static bool is_space(int c) {
    // Newline is not in the set: skip_space has to stop there, or a key without a value would take
    // the next line as its value. Carriage return is, so CRLF lines read like LF ones.
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

static int hex_value(int c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

typedef struct {
    const settings_source_t *src;
    int c;  // the current byte, -1 at the end
} scanner_t;

static int advance(scanner_t *s) {
    s->c = s->src->read_byte(s->src->ctx);
    return s->c;
}

static void skip_space(scanner_t *s) {
    while (is_space(s->c)) {
        advance(s);
    }
}

// Stops on the newline without consuming it; the caller steps over it.
static void skip_line(scanner_t *s) {
    while (s->c != -1 && s->c != '\n') {
        advance(s);
    }
}

// Entered with the opening quote as the current byte, so each pass advances before it looks. Bytes
// are stored as they are decoded, so after an error v may already hold part of the value.
static settings_err_t scan_quoted(scanner_t *s, vstr_t *v) {
    for (;;) {
        int c = advance(s);
        if (c == -1 || c == '\n') {
            return SETTINGS_ERR_BAD_VALUE;
        }
        if (c == '"') {
            break;
        }
        if (c != '\\') {
            sink_add(v, (byte)c);
            continue;
        }
        c = advance(s);
        switch (c) {
            case 'b': sink_add(v, 0x08); break;
            case 'f': sink_add(v, 0x0C); break;
            case 'n': sink_add(v, 0x0A); break;
            case 'r': sink_add(v, 0x0D); break;
            case 't': sink_add(v, 0x09); break;
            case 'v': sink_add(v, 0x0B); break;
            case 'u':
            case 'U': {
                int digits = c == 'u' ? 4 : 8;
                uint32_t cp = 0;
                for (int i = 0; i < digits; i++) {
                    int h = hex_value(advance(s));
                    if (h < 0) {
                        return SETTINGS_ERR_BAD_VALUE;
                    }
                    cp = (cp << 4) | (uint32_t)h;
                }
                if (cp >= 0x110000 || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0) {
                    return SETTINGS_ERR_UNICODE;
                }
                sink_add_code_point(v, cp);
                break;
            }
            case -1:
            case '\n':
                return SETTINGS_ERR_BAD_VALUE;
            // Handles the escaped quote and backslash, and any other character too: an unknown
            // escape such as \q simply yields q.
            default:
                sink_add(v, (byte)c);
                break;
        }
    }
    // Only a comment may follow the closing quote.
    advance(s);
    skip_space(s);
    if (s->c != -1 && s->c != '\n' && s->c != '#') {
        return SETTINGS_ERR_BAD_VALUE;
    }
    return SETTINGS_OK;
}

// Trailing spaces, tabs and carriage returns are not part of the value.
// A run of them is held back until a byte follows it, so a fixed buffer is
// not filled (or found too short) by blanks that end the line.
#define BARE_BLANK_RUN (64)

// Takes the raw text up to a newline, a '#' or the end, without decoding escapes. From "80  # web"
// it stores "80": the two blanks are still held back when '#' ends the loop, and are dropped on
// return.
static settings_err_t scan_bare(scanner_t *s, vstr_t *v) {
    byte blanks[BARE_BLANK_RUN];
    size_t n_blanks = 0;
    while (s->c != -1 && s->c != '\n' && s->c != '#') {
        byte b = (byte)s->c;
        if (b == ' ' || b == '\t' || b == '\r') {
            // Emptying the full array keeps the index below in bounds. With 65 blanks before a
            // newline, the first 64 are stored when the last one arrives, and only that one is
            // dropped.
            if (n_blanks == BARE_BLANK_RUN) {
                // An unusually long run: it counts as part of the value.
                for (size_t i = 0; i < n_blanks; i++) {
                    sink_add(v, blanks[i]);
                }
                n_blanks = 0;
            }
            blanks[n_blanks++] = b;
        } else {
            for (size_t i = 0; i < n_blanks; i++) {
                sink_add(v, blanks[i]);
            }
            n_blanks = 0;
            sink_add(v, b);
        }
        advance(s);
    }
    return SETTINGS_OK;
}

// Reads forward only and stops at the first line that assigns the key, so a later duplicate has no
// effect. The value is appended to v, which is not reset.
settings_err_t settings_scan(const settings_source_t *src, const char *key, vstr_t *v, bool *quoted) {
    scanner_t s = {src, 0};
    size_t key_len = strlen(key);
    *quoted = false;
    // The helpers look at the current byte, so the first one is loaded before any of them runs.
    advance(&s);
    for (;;) {
        skip_space(&s);
        if (s.c == -1 || s.c == '[') {
            // Keys after the first table header belong to that table.
            return SETTINGS_ERR_NOT_FOUND;
        }
        size_t i = 0;
        // The cast matters where char is signed: the source delivers bytes as 0 to 255, and a key
        // byte above 0x7F would otherwise compare as negative.
        while (i < key_len && s.c == (byte)key[i]) {
            advance(&s);
            i++;
        }
        // Matching all of the key is not enough. For the key PORT, the line "PORT2 = 1" matches
        // four bytes but then shows '2' instead of '=', so it is passed over. An empty key matches
        // no line.
        if (i == key_len && key_len > 0) {
            skip_space(&s);
            if (s.c == '=') {
                break;
            }
        }
        skip_line(&s);
        // At the end of the source there is no newline to step over; the next pass then returns
        // SETTINGS_ERR_NOT_FOUND.
        if (s.c == '\n') {
            advance(&s);
        }
    }
    advance(&s);
    skip_space(&s);
    if (s.c == -1 || s.c == '\n') {
        return SETTINGS_ERR_BAD_VALUE;
    }
    // Text the caller already had in v is left out of the validity check below.
    size_t start = v->len;
    settings_err_t err;
    if (s.c == '"') {
        *quoted = true;
        err = scan_quoted(&s, v);
    } else {
        err = scan_bare(&s, v);
    }
    if (err == SETTINGS_OK) {
        size_t stored = v->len;
        // The length may count bytes that were never stored, and only stored ones may be read.
        if (v->fixed_buf && stored > v->alloc) {
            stored = v->alloc;
        }
        if (!text_is_valid((const byte *)v->buf + start, stored - start)) {
            err = SETTINGS_ERR_UNICODE;
        }
    }
    return err;
}

// ---------------------------------------------------------------------------
// Lookups through the drive's file

settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted) {
    *quoted = false;
    if (settings_file == nullptr) {
        return SETTINGS_ERR_OPEN;
    }
    settings_source_t src;
    if (!settings_file->open(&src)) {
        return SETTINGS_ERR_OPEN;
    }
    settings_err_t err = settings_scan(&src, key, vstr, quoted);
    // Reached whatever error code the scan returned, so the open is paired with its close.
    settings_file->close(&src);
    return err;
}

settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr) {
    bool quoted;
    return settings_get_vstr(key, vstr, &quoted);
}

// After an error buf may hold part of the value with no terminator, so use it only on SETTINGS_OK.
settings_err_t settings_get_buf_terminated(const char *key, char *buf, size_t len, bool *quoted) {
    vstr_t v;
    vstr_init_fixed_buf(&v, len, buf);
    settings_err_t err = settings_get_vstr(key, &v, quoted);
    if (err != SETTINGS_OK) {
        return err;
    }
    // Equality fails too, because the NUL needs a place: with len 16, 15 bytes fit and 16 do not.
    if (v.len >= len) {
        return SETTINGS_ERR_LENGTH;
    }
    buf[v.len] = '\0';
    return SETTINGS_OK;
}

// Silent on success and for a missing file or key. SETTINGS_ERR_LENGTH has no text of its own and
// comes out as the internal error.
static void report(const char *key, settings_err_t err) {
    if (err == SETTINGS_OK || err == SETTINGS_ERR_OPEN || err == SETTINGS_ERR_NOT_FOUND) {
        return;
    }
    const px_print_t *out = &serial_raw_print;
    px_printf_rom(out, PX_ERROR_TEXT("An error occurred while retrieving '%s':\n"), key);
    if (err == SETTINGS_ERR_UNICODE) {
        px_printf_rom(out, PX_ERROR_TEXT("Invalid unicode escape"));
    } else if (err == SETTINGS_ERR_BAD_VALUE) {
        px_printf_rom(out, PX_ERROR_TEXT("Invalid format"));
    } else {
        px_printf_rom(out, PX_ERROR_TEXT("Internal error"));
    }
    px_printf_rom(out, PX_ERROR_TEXT("\n"));
}

settings_err_t settings_get_str(const char *key, char *buf, size_t len) {
    bool quoted;
    settings_err_t err = settings_get_buf_terminated(key, buf, len, &quoted);
    // A line such as "NAME = 5" is refused here, although buf already holds its text.
    if (err == SETTINGS_OK && !quoted) {
        err = SETTINGS_ERR_BAD_VALUE;
    }
    report(key, err);
    return err;
}

// base 0: sign, decimal, 0x hexadecimal or leading-zero octal; trailing
// whitespace only; saturating at the 32-bit range.
settings_err_t settings_parse_int(const char *p, px_int_t *value) {
    bool neg = false;
    if (*p == '+' || *p == '-') {
        neg = *p == '-';
        p++;
    }
    unsigned base = 10;
    // The prefix counts only with a hex digit behind it: "0x" alone goes to the octal branch,
    // reads the 0 and then fails at the x.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_value((byte)p[2]) >= 0) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        // The leading 0 is left in place so that a plain "0" still has one digit. "010" gives 8,
        // while "08" stops at the 8 and is refused.
        base = 8;
    }
    uint64_t acc = 0;
    size_t digits = 0;
    for (;; p++) {
        int d = hex_value((byte)*p);
        if (d < 0 || (unsigned)d >= base) {
            break;
        }
        // Growth stops once the value passes 32 bits, so acc stays below 2^36 and cannot wrap
        // however many digits follow. Those digits are still checked and consumed.
        if (acc <= 0xFFFFFFFFull) {
            acc = acc * base + (unsigned)d;
        }
        digits++;
    }
    while (is_space((byte)*p)) {
        p++;
    }
    if (digits == 0 || *p != '\0') {
        return SETTINGS_ERR_BAD_VALUE;
    }
    // The bound on acc makes the negation exact. 4294967296 is clamped to 2147483647, and
    // -2147483648 passes unchanged.
    int64_t v = neg ? -(int64_t)acc : (int64_t)acc;
    if (v > INT32_MAX) {
        v = INT32_MAX;
    } else if (v < INT32_MIN) {
        v = INT32_MIN;
    }
    *value = (px_int_t)v;
    return SETTINGS_OK;
}

settings_err_t settings_parse_bool(const char *text, bool *value) {
    // Exact lower-case match: "True" or "1" is not a boolean.
    if (strcmp(text, "true") == 0) {
        *value = true;
    } else if (strcmp(text, "false") == 0) {
        *value = false;
    } else {
        return SETTINGS_ERR_BAD_VALUE;
    }
    return SETTINGS_OK;
}

// Needs a running VM (the interpreter's float syntax).
settings_err_t settings_parse_float(const char *text, px_float_t *value) {
    const char *p = text;
    bool neg = false;
    if (*p == '+' || *p == '-') {
        neg = *p == '-';
        p++;
    }
    px_float_t f;
    if (strcmp(p, "inf") == 0) {
        f = (px_float_t)INFINITY;
    } else if (strcmp(p, "nan") == 0) {
        f = (px_float_t)NAN;
    } else {
        // The number syntax accepts its own sign and "inf"/"nan" spellings:
        // only digits, a point or an exponent may start the rest here.
        if (!((*p >= '0' && *p <= '9') || *p == '.')) {
            return SETTINGS_ERR_BAD_VALUE;
        }
        nlr_buf_t nlr;
        // A non-zero result means the number parser raised; the exception becomes an error code
        // here. That path must not call nlr_pop, since the raise has already removed the handler.
        if (nlr_push(&nlr) != 0) {
            return SETTINGS_ERR_BAD_VALUE;
        }
        px_obj_t o = px_parse_num_decimal(p, strlen(p), false, false, nullptr);
        nlr_pop();
        if (px_obj_is_float(o)) {
            f = px_obj_float_get(o);
        } else {
            return SETTINGS_ERR_BAD_VALUE;
        }
    }
    *value = neg ? -f : f;
    return SETTINGS_OK;
}

// The buffer takes 15 characters and the NUL. *value is written only on success, so a default set
// by the caller survives an error.
settings_err_t settings_get_int(const char *key, px_int_t *value) {
    char buf[16];
    bool quoted;
    settings_err_t err = settings_get_buf_terminated(key, buf, sizeof(buf), &quoted);
    if (err == SETTINGS_OK) {
        err = quoted ? SETTINGS_ERR_BAD_VALUE : settings_parse_int(buf, value);
    }
    report(key, err);
    return err;
}

// Unlike settings_get_int, prints nothing on an error; the caller only gets the code.
settings_err_t settings_get_bool(const char *key, bool *value) {
    char buf[16];
    bool quoted;
    settings_err_t err = settings_get_buf_terminated(key, buf, sizeof(buf), &quoted);
    if (err == SETTINGS_OK) {
        err = quoted ? SETTINGS_ERR_BAD_VALUE : settings_parse_bool(buf, value);
    }
    return err;
}

settings_err_t settings_get_float(const char *key, px_float_t *value) {
    char buf[48];
    bool quoted;
    settings_err_t err = settings_get_buf_terminated(key, buf, sizeof(buf), &quoted);
    if (err == SETTINGS_OK) {
        err = quoted ? SETTINGS_ERR_BAD_VALUE : settings_parse_float(buf, value);
    }
    return err;
}

settings_err_t settings_get_obj(const char *key, px_obj_t *value) {
    vstr_t v;
    vstr_init(&v, 32);
    bool quoted;
    settings_err_t err = settings_get_vstr(key, &v, &quoted);
    if (err != SETTINGS_OK) {
        vstr_clear(&v);
        return err;
    }
    // The string constructor is given the vstr itself, so this path returns without vstr_clear.
    if (quoted) {
        *value = px_obj_new_str_from_utf8_vstr(&v);
        return SETTINGS_OK;
    }
    const char *text = vstr_null_terminated_str(&v);
    bool b;
    px_int_t i;
    px_float_t f;
    // The order decides the type. "10" would also read as a float, but the integer parser sees it
    // first; "1.5" fails there at the point and goes on to the float parser.
    if (settings_parse_bool(text, &b) == SETTINGS_OK) {
        *value = px_obj_new_bool(b);
    } else if (settings_parse_int(text, &i) == SETTINGS_OK) {
        *value = px_obj_new_int(i);
    } else if (settings_parse_float(text, &f) == SETTINGS_OK) {
        *value = px_obj_new_float(f);
    } else {
        err = SETTINGS_ERR_BAD_VALUE;
    }
    // text points into the buffer of v, so it is released only after the last parser has read it.
    vstr_clear(&v);
    return err;
}
