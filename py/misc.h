// Small shared helpers: the memory layer over the collected heap, checked
// size arithmetic, growable text buffers and compressed message texts.
#pragma once

#include "py/pxconfig.h"
#include <cstring>

// ---------------------------------------------------------------------------
// Memory layer (implemented in py/malloc.cpp over py/gc.cpp)

#define M_FLAG_RAISE (2)      // raise MemoryError instead of returning null
#define M_FLAG_SCAN (4)       // the block may hold object pointers
#define M_FLAG_FINALISER (8)  // the collector calls __del__ when the block dies

void *m_malloc_helper(size_t num_bytes, unsigned flags);
void *m_malloc(size_t num_bytes);                      // raise, scanned
void *m_malloc0(size_t num_bytes);                     // same; memory is always cleared
void *m_malloc_maybe(size_t num_bytes);                // scanned, null on failure
void *m_malloc_without_collect(size_t num_bytes);      // raise, not scanned (raw bytes)
void *m_malloc_maybe_without_collect(size_t num_bytes);// not scanned, null on failure
void *m_realloc(void *ptr, size_t new_num_bytes);      // may move; raises
void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move);
void m_free(void *ptr);
PX_NORETURN void m_malloc_fail(size_t num_bytes);

#define m_new(type, num) ((type *)(m_malloc(px_checked_mul(sizeof(type), (num)))))
#define m_new_maybe(type, num) ((type *)(m_malloc_maybe(px_checked_mul(sizeof(type), (num)))))
#define m_new0(type, num) m_new(type, num)
#define m_new_obj(type) (m_new(type, 1))
#define m_renew(type, ptr, old_num, new_num) \
    ((type *)(m_realloc((ptr), px_checked_mul(sizeof(type), (new_num)))))
#define m_renew_maybe(type, ptr, old_num, new_num, allow_move) \
    ((type *)(m_realloc_maybe((ptr), px_checked_mul(sizeof(type), (new_num)), (allow_move))))
#define m_del(type, ptr, num) ((void)(num), m_free(ptr))
#define m_del_obj(type, ptr) (m_del(type, ptr, 1))

// ---------------------------------------------------------------------------
// Checked sizes.  Every size computed from a user value goes through these:
// an overflow raises MemoryError (an allocation that large can never
// succeed) instead of wrapping into a short allocation and a long write.

#if PX_OPT_FAST_PATHS
// Inline on hosts: most allocations of objects pass through one of these.
static inline size_t px_checked_mul(size_t a, size_t b) {
    size_t res;
    if (PX_UNLIKELY(__builtin_mul_overflow(a, b, &res))) {
        m_malloc_fail(SIZE_MAX);
    }
    return res;
}
static inline size_t px_checked_add(size_t a, size_t b) {
    size_t res;
    if (PX_UNLIKELY(__builtin_add_overflow(a, b, &res))) {
        m_malloc_fail(SIZE_MAX);
    }
    return res;
}
// a * b + c, all checked
static inline size_t px_checked_mul_add(size_t a, size_t b, size_t c) {
    return px_checked_add(px_checked_mul(a, b), c);
}
#else
size_t px_checked_mul(size_t a, size_t b);
size_t px_checked_add(size_t a, size_t b);
// a * b + c, all checked
size_t px_checked_mul_add(size_t a, size_t b, size_t c);
#endif
// Non-raising forms: return false on overflow.
static inline bool px_mul_overflows(size_t a, size_t b, size_t *res) {
    return __builtin_mul_overflow(a, b, res);
}
static inline bool px_add_overflows(size_t a, size_t b, size_t *res) {
    return __builtin_add_overflow(a, b, res);
}

// ---------------------------------------------------------------------------
// Compressed message texts.  Message literals are written as
// PX_ERROR_TEXT("...") everywhere; the build replaces each with its
// compressed form (generated table), and the printer expands it again.

typedef const char *px_rom_error_text_t;
#include "py/errtext.h"  // defines PX_ERROR_TEXT (compressed or plain)

// Length of the expanded text and expansion into a caller buffer of at
// least that length plus one (a zero byte is appended).
size_t px_rom_error_text_len(px_rom_error_text_t text);
void px_rom_error_text_decompress(px_rom_error_text_t text, char *buf);
// True if the texts are stored compressed in this build.
bool px_rom_error_text_is_compressed(void);

// ---------------------------------------------------------------------------
// vstr: a growable byte buffer for building text.

typedef struct _vstr_t {
    size_t alloc;
    size_t len;
    char *buf;
    bool fixed_buf;  // buf is borrowed (stack or static) and must not grow
    bool spills;     // ... except that it moves to the heap when it must grow
} vstr_t;

void vstr_init(vstr_t *vstr, size_t alloc);
void vstr_init_len(vstr_t *vstr, size_t len);
void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf);
// Starts in caller storage (no allocation while the text fits) and moves to
// a heap buffer the first time it must grow; vstr_clear frees only that.
void vstr_init_spilling(vstr_t *vstr, size_t alloc, char *buf);
struct _px_print_t;
void vstr_init_print(vstr_t *vstr, size_t alloc, struct _px_print_t *print);
void vstr_clear(vstr_t *vstr);
vstr_t *vstr_new(size_t alloc);
void vstr_free(vstr_t *vstr);
static inline void vstr_reset(vstr_t *vstr) { vstr->len = 0; }
static inline char *vstr_str(vstr_t *vstr) { return vstr->buf; }
static inline size_t vstr_len(vstr_t *vstr) { return vstr->len; }
void vstr_hint_size(vstr_t *vstr, size_t size);
char *vstr_extend(vstr_t *vstr, size_t size);
char *vstr_add_len(vstr_t *vstr, size_t len);
char *vstr_null_terminated_str(vstr_t *vstr);
void vstr_add_byte(vstr_t *vstr, byte v);
void vstr_add_char(vstr_t *vstr, uint32_t chr);  // appends the UTF-8 encoding
void vstr_add_str(vstr_t *vstr, const char *str);
void vstr_add_strn(vstr_t *vstr, const char *str, size_t len);
void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, byte b);
void vstr_ins_char(vstr_t *vstr, size_t char_pos, uint32_t chr);
void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut);
void vstr_printf(vstr_t *vstr, const char *fmt, ...);

// ---------------------------------------------------------------------------
// UTF-8 helpers (py/unicode.cpp)

typedef uint32_t unichar;
// Validates UTF-8 structure: lead bytes announce 0-3 continuation bytes,
// no stray or missing continuation bytes (overlongs are not rejected).
// Valid UTF-8 text as Python allows it (shortest forms, no surrogates, at
// most U+10FFFF): what every piece of outside data becoming a str must be.
bool utf8_check(const byte *p, size_t len);
// Only that lead and continuation bytes fit together: for text printed by
// the runtime itself from existing str objects (chr() may have made a
// surrogate half, which Python keeps in a str).
bool utf8_check_structure(const byte *p, size_t len);
size_t utf8_charlen(const byte *str, size_t len);  // characters in valid UTF-8
unichar utf8_get_char(const byte *s);
const byte *utf8_next_char(const byte *s);
const byte *utf8_prev_char(const byte *s);  // s must not be the first byte
static inline bool utf8_is_nonascii_cont(byte b) { return (b & 0xC0) == 0x80; }
size_t utf8_encode(unichar c, byte out[4]);  // bytes written, 1..4
bool unichar_isspace(unichar c);
bool unichar_isalpha(unichar c);
bool unichar_isprint(unichar c);
bool unichar_isdigit(unichar c);
bool unichar_isxdigit(unichar c);
bool unichar_isident(unichar c);
bool unichar_isupper(unichar c);
bool unichar_islower(unichar c);
unichar unichar_tolower(unichar c);
unichar unichar_toupper(unichar c);
int unichar_xdigit_value(unichar c);
