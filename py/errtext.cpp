// Expanding the compressed message texts.
//
// A record is a length byte (bytes of the expanded text) followed by
// canonical-Huffman-coded symbols, most significant bit first.  Symbol 1 is
// an interned-string escape (11 more bits: qstr n + 1), 128..204 are words
// from the word table, anything else is a character.  A record whose
// length byte is 0 and whose next byte is not 0 holds its text plain (a
// literal the build could not code).

#include "py/runtime.h"
#include "py/print.h"

#if defined(PX_MESSAGE_COMPRESSION) && PX_MESSAGE_COMPRESSION

static_assert(sizeof(px_ctext::lengths) == 13, "code lengths 1 to 13");
static_assert(sizeof(px_ctext::wlencount) == 10, "word lengths 2 to 11");
static_assert(px_ctext::n_words <= 77, "at most 77 words");

#define WORD_BASE (128)
#define WORD_LAST (204)
#define QSTR_ESCAPE (1)

bool px_rom_error_text_is_compressed(void) {
    return true;
}

static inline bool is_plain(const byte *c) {
    return c[0] == 0 && c[1] != 0;
}

size_t px_rom_error_text_len(px_rom_error_text_t text) {
    if (text == nullptr) {
        return 0;
    }
    const byte *c = (const byte *)text;
    if (is_plain(c)) {
        return strlen((const char *)c + 1);
    }
    return c[0];
}

namespace {

// Output over the caller's buffer; never writes past the expanded length.
struct out_t {
    char *buf;
    size_t len;
    size_t cap;  // bytes of text (the zero byte comes after them)
};

struct bits_t {
    const byte *p;
    byte mask;
};

}  // namespace

static void put_byte(out_t *o, byte b) {
    if (o->len < o->cap) {
        o->buf[o->len++] = (char)b;
    }
}

static void put_utf8(out_t *o, unsigned u, int depth) {
    if (u >= WORD_BASE && u <= WORD_LAST) {
        size_t k = u - WORD_BASE;
        size_t len = 2;
        size_t pos = 0;
        for (;;) {
            if (len - 2 >= sizeof(px_ctext::wlencount)) {
                return;  // not a word of this table
            }
            size_t count = px_ctext::wlencount[len - 2];
            if (k < count) {
                break;
            }
            k -= count;
            pos += len * count;
            len++;
        }
        pos += k * len;
        if (pos + len > px_ctext::words_len || depth > 16) {
            return;
        }
        for (size_t i = 0; i < len; i++) {
            put_utf8(o, px_ctext::words[pos + i], depth + 1);
        }
        return;
    }
    if (u < 0x80) {
        put_byte(o, (byte)u);
    } else {
        put_byte(o, (byte)(0xC0 | (u >> 6)));
        put_byte(o, (byte)(0x80 | (u & 0x3F)));
    }
}

static unsigned read_bit(bits_t *b) {
    unsigned bit = (*b->p & b->mask) != 0;
    b->mask >>= 1;
    if (b->mask == 0) {
        b->p++;
        b->mask = 0x80;
    }
    return bit;
}

void px_rom_error_text_decompress(px_rom_error_text_t text, char *buf) {
    if (text == nullptr) {
        buf[0] = 0;
        return;
    }
    const byte *c = (const byte *)text;
    if (is_plain(c)) {
        strcpy(buf, (const char *)c + 1);
        return;
    }
    out_t o = {buf, 0, c[0]};
    bits_t b = {c + 1, 0x80};
    while (o.len < o.cap) {
        unsigned bits = 0;
        size_t length = 0;
        unsigned max_code = px_ctext::lengths[0];
        size_t index = px_ctext::lengths[0];
        for (;;) {
            bits = (bits << 1) | read_bit(&b);
            length++;
            if (bits < max_code || length >= sizeof(px_ctext::lengths)) {
                break;
            }
            max_code = (max_code << 1) + px_ctext::lengths[length];
            index += px_ctext::lengths[length];
        }
        size_t at = index + bits - max_code;
        if (bits >= max_code || at >= sizeof(px_ctext::values)) {
            break;  // corrupt record: stop rather than read past the tables
        }
        unsigned sym = px_ctext::values[at];
        if (sym == QSTR_ESCAPE) {
            unsigned n = 0;
            for (int i = 0; i < 11; i++) {
                n = (n << 1) | read_bit(&b);
            }
            size_t qlen;
            const byte *q = qstr_data(n + 1, &qlen);
            for (size_t i = 0; i < qlen; i++) {
                put_byte(&o, q[i]);
            }
        } else {
            put_utf8(&o, sym, 0);
        }
    }
    buf[o.len] = 0;
}

#else

bool px_rom_error_text_is_compressed(void) {
    return false;
}

size_t px_rom_error_text_len(px_rom_error_text_t text) {
    return text == nullptr ? 0 : strlen((const char *)text);
}

void px_rom_error_text_decompress(px_rom_error_text_t text, char *buf) {
    if (text == nullptr) {
        buf[0] = 0;
        return;
    }
    strcpy(buf, (const char *)text);
}

#endif

// Prints a fixed message on the console.
void serial_write_compressed(px_rom_error_text_t text) {
    px_printf(&px_plat_print, "%S", text);
}

// Formats with a fixed message as the format.
int px_vcprintf(const struct _px_print_t *print, px_rom_error_text_t compressed_format, va_list args) {
    return px_vprintf_rom(print, compressed_format, args);
}
