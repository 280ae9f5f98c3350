// The str and bytes types: creation and interning, hashing and equality,
// printing and quoting, character indexing, the operators, and the method
// set shared by str, bytes and bytearray.
//
// Invariant: the data of every str value is valid UTF-8.  Every path that
// turns raw bytes into a str validates them; every method that cuts a str
// cuts it at a character boundary, so no helper ever has to cope with a
// broken character or walk past the end of the data.
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/print.h"

#include <array>
#include <utility>

// The empty bytes object that the creation functions here hand out instead of allocating one. Its
// data points at a literal, so the zero byte after the text is there as well.
const px_obj_str_t px_const_empty_bytes_obj = {{&px_type_bytes}, 0, 0, (const byte *)""};

// ---------------------------------------------------------------------------
// Type tests and data access

static inline bool is_str_type(const px_obj_type_t *t) { return t == &px_type_str; }

// Recognises str and bytes by what they do: a type belongs to the family when its binary_op slot
// is px_obj_str_binary_op. A type that fills the slot this way must also have the layout of
// px_obj_str_t, because the data accessors cast to it without a further check.
bool px_obj_is_str_like(px_const_obj_t o) {
    if (px_obj_is_qstr(o)) {
        return true;
    }
    // Values without an object header must be turned away before the type field is read.
    if (!px_obj_is_obj(o) || o == PX_OBJ_NULL || o == PX_OBJ_SENTINEL) {
        return false;
    }
    const px_obj_type_t *t = ((const px_obj_base_t *)o)->type;
    return PX_OBJ_TYPE_HAS_SLOT(t, binary_op) && PX_OBJ_TYPE_GET_SLOT(t, binary_op) == px_obj_str_binary_op;
}

// Reads the header without a check, so it may be called only after px_obj_is_str_like or from a
// slot of these types. A qstr has no header and stands for str.
static const px_obj_type_t *str_like_type(px_const_obj_t o) {
    return px_obj_is_qstr(o) ? &px_type_str : ((const px_obj_base_t *)o)->type;
}

PX_NORETURN void px_raise_bad_implicit_conversion(px_obj_t self_in) {
    // The message names the opposite kind: a str is reported as not convertible to bytes, and
    // anything else as not convertible to str.
    qstr to = px_obj_is_str(self_in) ? PX_QSTR_bytes : PX_QSTR_str;
    px_raise_TypeError_varg(PX_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
        px_obj_get_type_qstr(self_in), to);
}

// Unlike px_raise_bad_implicit_conversion, this names the kind that was wanted, which the caller
// knows from the receiver's type.
static PX_NORETURN void raise_wrong_type(px_obj_t arg, const px_obj_type_t *want) {
    px_raise_TypeError_varg(PX_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
        px_obj_get_type_qstr(arg), is_str_type(want) ? PX_QSTR_str : PX_QSTR_bytes);
}

PX_NORETURN void px_raise_bad_utf8(void) {
    px_raise_obj(px_obj_new_exception(&px_type_UnicodeError));
}

// The hash field keeps the hash in its low byte; STR_GROWS marks the one
// string whose data buffer may be extended in place: no other string uses
// the bytes past its end (see str_concat).  Such a string keeps the size of
// its buffer, in blocks, in the bits above STR_OPEN.  STR_OPEN marks a
// string whose buffer was extended in place by a longer string sharing it:
// its text is no longer followed by a zero byte.
#define STR_HASH_MASK ((size_t)0xff)  // (the map layer reads the low byte too)
// Layout of the hash field: bits 0 to 7 hold the hash, bit 8 is STR_GROWS, bit 9 is STR_OPEN, and
// the bits from 10 up hold the buffer size in blocks. Code that changes one part has to preserve
// or drop the others on purpose. A low byte of 0 means that the hash is not computed yet.
#define STR_GROWS ((size_t)0x100)
#define STR_OPEN ((size_t)0x200)
#define STR_CAP_SHIFT (10)
// The largest block count that fits above the flags. With a 32-bit size_t there are 22 bits for
// it, so the limit is 4194303 blocks.
#define STR_CAP_MAX_BLOCKS (((size_t)1 << (8 * sizeof(size_t) - STR_CAP_SHIFT)) - 1)

// The hash-field bits for a string that may grow the buffer buf.
static size_t str_grows_bits(const void *buf) {
    // Whole blocks are counted and not the bytes once asked for, so the slack at the end of the
    // last block can be used for growth.
    size_t blocks = gc_nbytes(buf) / BYTES_PER_BLOCK;
    // A size that the field cannot hold gives 0 bits. The string is then an ordinary one that is
    // not extended in place, which costs speed but changes no result.
    if (blocks == 0 || blocks > STR_CAP_MAX_BLOCKS) {
        return 0;
    }
    return STR_GROWS | (blocks << STR_CAP_SHIFT);
}

// An open string gets a terminated copy of its text the first time its
// data is asked for: callers may rely on the zero byte.  Without memory it
// stays open (its length is still right).
static PX_NOINLINE void str_terminate(px_obj_str_t *s) {
    // The text moves to a buffer of its own because the byte after it now belongs to the longer
    // string: writing a zero there would damage that string's text.
    byte *p = (byte *)m_malloc_maybe_without_collect(s->len + 1);
    if (p != nullptr) {
        memcpy(p, s->data, s->len);
        p[s->len] = 0;
        s->data = p;
        s->hash &= ~STR_OPEN;
    }
}

const char *px_obj_str_get_data_no_check(px_obj_t self_in, size_t *len) {
    if (px_obj_is_qstr(self_in)) {
        return (const char *)qstr_data(PX_OBJ_QSTR_VALUE(self_in), len);
    }
    // No type is checked here, so the caller vouches for a str or bytes object. The call can
    // replace the data buffer of an open string; a pointer read from s->data earlier may then
    // differ from the one returned, though both show the same text.
    px_obj_str_t *s = (px_obj_str_t *)self_in;
    if (PX_UNLIKELY(s->hash & STR_OPEN)) {
        str_terminate(s);
    }
    *len = s->len;
    return (const char *)s->data;
}

const char *px_obj_str_get_data(px_obj_t self_in, size_t *len) {
    if (!px_obj_is_str_like(self_in)) {
        px_raise_bad_implicit_conversion(self_in);
    }
    return px_obj_str_get_data_no_check(self_in, len);
}

const char *px_obj_str_get_str(px_obj_t self_in) {
    size_t len;
    // Heap data is always followed by a zero byte; qstr data too.
    return px_obj_str_get_data(self_in, &len);
}

size_t px_obj_str_get_len(px_obj_t self_in) {
    size_t len;
    px_obj_str_get_data(self_in, &len);
    return len;
}

size_t px_obj_str_get_hash(px_obj_t self_in) {
    if (px_obj_is_qstr(self_in)) {
        return qstr_hash(PX_OBJ_QSTR_VALUE(self_in));
    }
    px_obj_str_t *s = (px_obj_str_t *)self_in;
    if ((s->hash & STR_HASH_MASK) != 0) {
        return s->hash & STR_HASH_MASK;
    }
    // computed on first use: building a long string never hashes it
    size_t h = qstr_compute_hash(s->data, s->len);
    // Or-ing keeps the growth bits above the hash. The low byte is known to be 0 at this point, so
    // no old hash is mixed in; h itself has to fit in that byte.
    s->hash |= h;
    return h;
}

qstr px_obj_str_get_qstr(px_obj_t self_in) {
    if (px_obj_is_qstr(self_in)) {
        return PX_OBJ_QSTR_VALUE(self_in);
    }
    if (px_obj_is_type(self_in, &px_type_str)) {
        const px_obj_str_t *s = (const px_obj_str_t *)self_in;
        // The fields can be read without the accessor, because the length is passed along and no
        // zero byte is needed. A bytes object falls through to the error, since only text is
        // interned.
        return qstr_from_strn((const char *)s->data, s->len);
    }
    px_raise_bad_implicit_conversion(self_in);
}

px_obj_t px_obj_str_intern(px_obj_t str) {
    return PX_OBJ_NEW_QSTR(px_obj_str_get_qstr(str));
}

px_obj_t px_obj_str_intern_checked(px_obj_t obj) {
    if (!px_obj_is_str(obj)) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
            px_obj_get_type_qstr(obj), PX_QSTR_str);
    }
    return px_obj_str_intern(obj);
}

// Data of a method's receiver: str/bytes directly, bytearray (and other
// bytes-like receivers) through their buffer.
static const byte *self_data(px_obj_t self, size_t *len) {
    if (px_obj_is_str_like(self)) {
        return (const byte *)px_obj_str_get_data_no_check(self, len);
    }
    // A pointer into a bytearray is good only while the bytearray is not resized. That is why
    // several methods below fetch the data again after they allocate or call out.
    px_buffer_info_t bi;
    px_get_buffer_raise(self, &bi, PX_BUFFER_READ);
    *len = bi.len;
    return (const byte *)bi.buf;
}

static const px_obj_type_t *self_type(px_obj_t self) {
    return px_obj_is_qstr(self) ? &px_type_str : px_obj_get_type(self);
}

// The receiver as an unchanged result: itself when immutable, a copy for
// bytearray (a result must never alias a mutable receiver).
static px_obj_t unchanged(px_obj_t self) {
    if (px_obj_is_type(self, &px_type_bytearray)) {
        size_t len;
        const byte *data = self_data(self, &len);
        return px_obj_new_bytearray(len, data);
    }
    return self;
}

// An argument that must have the receiver's kind: a str for str receivers;
// for bytes-like receivers anything with a readable buffer except str.
static const byte *arg_data(const px_obj_type_t *want, px_obj_t arg, size_t *len) {
    // A str receiver takes nothing but a real str, so that a result assembled from both stays
    // valid UTF-8. A buffer could hold arbitrary bytes.
    if (is_str_type(want)) {
        if (!px_obj_is_str(arg)) {
            raise_wrong_type(arg, want);
        }
        return (const byte *)px_obj_str_get_data_no_check(arg, len);
    }
    // str has to be refused explicitly, because the px_obj_is_str_like test that follows would
    // accept it.
    if (px_obj_is_str(arg)) {
        raise_wrong_type(arg, want);
    }
    if (px_obj_is_str_like(arg)) {
        return (const byte *)px_obj_str_get_data_no_check(arg, len);
    }
    px_buffer_info_t bi;
    if (!px_get_buffer(arg, &bi, PX_BUFFER_READ)) {
        raise_wrong_type(arg, want);
    }
    *len = bi.len;
    return (const byte *)bi.buf;
}

// ---------------------------------------------------------------------------
// Creation

px_obj_t px_obj_new_str_copy(const px_obj_type_t *type, const byte *data, size_t len) {
    px_obj_str_t *o = px_obj_malloc(px_obj_str_t, type);
    o->hash = 0;
    o->len = len;
    // The object gets a defined state before the second allocation, so a failure there leaves no
    // header that points at garbage.
    o->data = nullptr;
    byte *p = (byte *)m_malloc_without_collect(px_checked_add(len, 1));
    // Null data makes a blank object: the caller fills in the len bytes and may set the hash
    // afterwards. Until then the hash of 0 correctly says that it is not computed. For str the
    // caller also answers for valid UTF-8, which is not checked here.
    if (data != nullptr) {
        memcpy(p, data, len);
        o->hash = qstr_compute_hash(p, len);
    }
    p[len] = 0;
    o->data = p;
    return PX_OBJ_FROM_PTR(o);
}

// Interned texts stay for the rest of the run, and equal texts become the same value. The code
// here uses this for single characters, from indexing and iteration.
px_obj_t px_obj_new_str_via_qstr(const char *data, size_t len) {
    return PX_OBJ_NEW_QSTR(qstr_from_strn(data, len));
}

#if PX_OPT_FAST_PATHS
// One constant str object for each ASCII character that is not interned:
// single characters (str(digit), one-character slices and pieces) are
// built often and need no heap copy.  Nothing writes to these objects:
// their hash is there from the start.
static constexpr std::array<byte, 256> make_ascii_text() {
    std::array<byte, 256> t{};
    for (int c = 0; c < 128; c++) {
        // Each text takes two bytes, the character and its zero byte: 'A' is 65, so it sits at
        // 130, and the zero at 131 is left over from the initialisation.
        t[2 * c] = (byte)c;
    }
    return t;
}
static constexpr std::array<byte, 256> ascii_text = make_ascii_text();

// qstr_compute_hash of the one byte c: it is stored here, as the hash of
// every heap string is, since px_obj_str_get_hash writes a missing one back.
static constexpr size_t one_byte_hash(size_t c) {
    // The result must agree with qstr_compute_hash, because px_obj_str_equal takes two different
    // hashes as proof of different texts. For 'A' (0x41), 5381 * 33 = 177573 has the low byte
    // 0xA5, and xor with 0x41 gives 0xE4. A result of 0 becomes 1, since 0 is kept for a hash not
    // computed yet.
    size_t h = ((5381u * 33u) ^ c) & 0xff;
    return h == 0 ? 1 : h;
}

template <size_t... I>
static constexpr std::array<px_obj_str_t, 128> make_ascii_strs(std::index_sequence<I...>) {
    // The index pack expands to one object for each character at compile time, so the table needs
    // no set-up at run time. Each object points at its own two bytes in ascii_text.
    return {{{{&px_type_str}, one_byte_hash(I), 1, &ascii_text[2 * I]}...}};
}
static constexpr std::array<px_obj_str_t, 128> ascii_strs = make_ascii_strs(std::make_index_sequence<128>());

// The same for the two-digit numbers 10..99 (str(i % 50), keys built from
// counters), each text followed by its zero byte.
static constexpr std::array<byte, 270> make_dec2_text() {
    std::array<byte, 270> t{};
    for (int n = 10; n < 100; n++) {
        // Three bytes for each number: 42 starts at 3 * 32 = 96 with '4' and '2', and the third
        // byte stays zero from the initialisation.
        t[3 * (n - 10)] = (byte)('0' + n / 10);
        t[3 * (n - 10) + 1] = (byte)('0' + n % 10);
    }
    return t;
}
static constexpr std::array<byte, 270> dec2_text = make_dec2_text();

static constexpr size_t two_byte_hash(size_t a, size_t b) {
    // The same step as above, once for each character. Masking only at the end gives the same low
    // byte as masking after each step, because neither the product nor the xor carries higher bits
    // down.
    size_t h = ((((5381u * 33u) ^ a) * 33u) ^ b) & 0xff;
    return h == 0 ? 1 : h;
}

template <size_t... I>
static constexpr std::array<px_obj_str_t, 90> make_dec2_strs(std::index_sequence<I...>) {
    return {{{{&px_type_str}, two_byte_hash(dec2_text[3 * I], dec2_text[3 * I + 1]), 2, &dec2_text[3 * I]}...}};
}
static constexpr std::array<px_obj_str_t, 90> dec2_strs = make_dec2_strs(std::make_index_sequence<90>());

// The constant object for a text of one ASCII character or of a two-digit
// number, else null.
static inline const px_obj_str_t *constant_str(const byte *data, size_t len) {
    // A byte from 0x80 up is not a character by itself. The test also guards the index, as the
    // table has just 128 entries.
    if (len == 1 && data[0] < 0x80) {
        return &ascii_strs[data[0]];
    }
    if (len == 2 && data[0] >= '1' && data[0] <= '9' && data[1] >= '0' && data[1] <= '9') {
        // '4' and '2' give 4 * 10 + 2 - 10 = 32, the place of 42 in the table. The first digit is
        // at least 1, so the index stays within 0 to 89.
        return &dec2_strs[(data[0] - '0') * 10 + (data[1] - '0') - 10];
    }
    return nullptr;
}
#endif

// Valid UTF-8 known: the qstr if the text is interned, else a copy.
static px_obj_t new_str_valid(const byte *data, size_t len) {
    // The caller must have checked the text or cut it from a valid str at character boundaries.
    // The interned form is tried first, then the constant objects, and a heap copy is made last,
    // so that common short texts take no new memory.
    size_t hash;
    qstr q = qstr_find_strn_hash((const char *)data, len, &hash);
    if (q != PX_QSTR_NULL) {
        return PX_OBJ_NEW_QSTR(q);
    }
#if PX_OPT_FAST_PATHS
    if (const px_obj_str_t *c = constant_str(data, len)) {
        return PX_OBJ_FROM_PTR(c);
    }
#endif
    // A hash of 0 means that the search did not supply one, so the copying function computes it
    // from the data.
    if (hash == 0) {
        return px_obj_new_str_copy(&px_type_str, data, len);
    }
    // the search hashed the text already
    px_obj_str_t *o = (px_obj_str_t *)px_obj_new_str_copy(&px_type_str, nullptr, len);
    // The cast removes const from a buffer that was allocated just now and that nothing else
    // refers to yet.
    memcpy((byte *)o->data, data, len);
    o->hash = hash;
    return PX_OBJ_FROM_PTR(o);
}

px_obj_t px_obj_new_str(const char *data, size_t len) {
    // The check comes before the lookup and the allocation, because new_str_valid takes the text
    // on trust and would let broken UTF-8 into a str value.
    if (!utf8_check((const byte *)data, len)) {
        px_raise_bad_utf8();
    }
    return new_str_valid((const byte *)data, len);
}

px_obj_t px_obj_new_str_from_cstr(const char *s) {
    return px_obj_new_str(s, strlen(s));
}

px_obj_t px_obj_new_bytes(const byte *data, size_t len) {
    if (len == 0) {
        return px_const_empty_bytes;
    }
    return px_obj_new_str_copy(&px_type_bytes, data, len);
}

px_obj_t px_obj_new_bytes_of_zeros(size_t len) {
    if (len == 0) {
        return px_const_empty_bytes;
    }
    px_obj_str_t *o = (px_obj_str_t *)px_obj_new_str_copy(&px_type_bytes, nullptr, len);
    memset((byte *)o->data, 0, len);
    return PX_OBJ_FROM_PTR(o);
}

// Builds a result in the receiver's kind, so that one method body can serve str, bytes and
// bytearray. For str the data must be valid UTF-8 already. A type other than str and bytearray
// gives bytes.
px_obj_t px_obj_new_str_of_type(const px_obj_type_t *type, const byte *data, size_t len) {
    if (is_str_type(type)) {
        return new_str_valid(data, len);
    }
    if (type == &px_type_bytearray) {
        return px_obj_new_bytearray(len, data);
    }
    return px_obj_new_bytes(data, len);
}

// str and bytes can use a shared empty value, but a bytearray is mutable, so each call makes a new
// one.
static px_obj_t empty_of_type(const px_obj_type_t *type) {
    if (is_str_type(type)) {
        return PX_OBJ_NEW_QSTR(PX_QSTR_);
    }
    if (type == &px_type_bytearray) {
        return px_obj_new_bytearray(0, nullptr);
    }
    return px_const_empty_bytes;
}

// Turns a built text into an object and takes over the heap buffer where it can; the vstr is then
// empty and no longer owns anything. A vstr on borrowed storage is only copied from and stays as
// it is. For str nothing is checked here, so the contents must be known to be valid UTF-8.
px_obj_t px_obj_new_str_type_from_vstr(const px_obj_type_t *type, vstr_t *vstr) {
    if (vstr->fixed_buf) {
        // Borrowed storage cannot be taken over: copy it.
        return px_obj_new_str_of_type(type, (const byte *)vstr->buf, vstr->len);
    }
    if (type == &px_type_bytearray) {
        // The bytearray takes the buffer itself, so the vstr has to forget it; otherwise two
        // owners could resize or free the same memory.
        px_obj_t r = px_obj_new_bytearray_by_ref(vstr->len, vstr->buf);
        vstr->buf = nullptr;
        vstr->alloc = 0;
        vstr->len = 0;
        return r;
    }
    if (is_str_type(type)) {
        qstr q = qstr_find_strn(vstr->buf, vstr->len);
        if (q != PX_QSTR_NULL) {
            // An object with this text exists already, so the built buffer is released instead of
            // being handed on.
            vstr_clear(vstr);
            return PX_OBJ_NEW_QSTR(q);
        }
#if PX_OPT_FAST_PATHS
        if (const px_obj_str_t *c = constant_str((const byte *)vstr->buf, vstr->len)) {
            vstr_clear(vstr);
            return PX_OBJ_FROM_PTR(c);
        }
#endif
    } else if (vstr->len == 0) {
        vstr_clear(vstr);
        return px_const_empty_bytes;
    }
    // Allocate the object first: if that fails the buffer still belongs to
    // the vstr and nothing is half built.
    px_obj_str_t *o = px_obj_malloc(px_obj_str_t, type);
    o->hash = 0;
    o->len = 0;
    o->data = (const byte *)"";
    size_t len = vstr->len;
    byte *buf = (byte *)vstr->buf;
    // A smaller buffer would have no place for the zero byte, and a larger one would hold on to
    // unused memory as long as the string lives. A text of 5 bytes ends up in a buffer of 6. The
    // block may move here, so the result is kept in buf.
    if (vstr->alloc != len + 1) {
        buf = (byte *)m_realloc(buf, len + 1);
    }
    buf[len] = 0;
    o->data = buf;
    o->len = len;
    // A long built text (a join, a file's contents) is hashed only if it
    // is ever used as a key: 0 stands for "not computed yet".
    o->hash = len > 255 ? 0 : qstr_compute_hash(buf, len);
    vstr->buf = nullptr;
    vstr->alloc = 0;
    vstr->len = 0;
    return PX_OBJ_FROM_PTR(o);
}

px_obj_t px_obj_new_str_from_vstr(vstr_t *vstr) {
    if (!utf8_check((const byte *)vstr->buf, vstr->len)) {
        // The error does not return, so a heap buffer has to be released first. Borrowed storage
        // belongs to the caller and is left alone.
        if (!vstr->fixed_buf) {
            vstr_clear(vstr);
        }
        px_raise_bad_utf8();
    }
    return px_obj_new_str_type_from_vstr(&px_type_str, vstr);
}

px_obj_t px_obj_new_str_from_printed_vstr(vstr_t *vstr) {
    if (!utf8_check_structure((const byte *)vstr->buf, vstr->len)) {
        if (!vstr->fixed_buf) {
            vstr_clear(vstr);
        }
        px_raise_bad_utf8();
    }
    return px_obj_new_str_type_from_vstr(&px_type_str, vstr);
}

// Takes the text unchecked. The caller answers for valid UTF-8, on which the character walks in
// the str methods rely.
px_obj_t px_obj_new_str_from_utf8_vstr(vstr_t *vstr) {
    return px_obj_new_str_type_from_vstr(&px_type_str, vstr);
}

px_obj_t px_obj_new_bytes_from_vstr(vstr_t *vstr) {
    return px_obj_new_str_type_from_vstr(&px_type_bytes, vstr);
}

// A new value of the receiver's type sharing the data of src (a str or
// bytes object), keeping its hash: conversions never copy.
static px_obj_t new_sharing(const px_obj_type_t *type, px_obj_t src) {
    // Fetching the data comes first because it can give an open source a new, terminated buffer;
    // the fields copied further down are those after that change.
    size_t len;
    const byte *data = (const byte *)px_obj_str_get_data_no_check(src, &len);
    if (px_obj_is_qstr(src)) {
        // qstr data lives as long as the run: share it as well
        px_obj_str_t *o = px_obj_malloc(px_obj_str_t, type);
        o->hash = qstr_hash(PX_OBJ_QSTR_VALUE(src));
        o->len = len;
        o->data = data;
        return PX_OBJ_FROM_PTR(o);
    }
    px_obj_str_t *o = px_obj_malloc(px_obj_str_t, type);
    const px_obj_str_t *s = (const px_obj_str_t *)src;
    // STR_GROWS and the block count stay behind: only one string may extend a buffer, and that
    // right remains with the source. STR_OPEN is carried over, because a source that is still open
    // has no zero byte after its text.
    o->hash = s->hash & (STR_HASH_MASK | STR_OPEN);
    o->len = s->len;
    o->data = s->data;
    return PX_OBJ_FROM_PTR(o);
}

// ---------------------------------------------------------------------------
// Equality

bool px_obj_str_equal(px_obj_t s1, px_obj_t s2) {
    // A text is interned once, so two qstrs are equal exactly when they are the same value.
    if (px_obj_is_qstr(s1) && px_obj_is_qstr(s2)) {
        return s1 == s2;
    }
    size_t h1 = px_obj_is_qstr(s1) ? qstr_hash(PX_OBJ_QSTR_VALUE(s1)) : ((const px_obj_str_t *)s1)->hash & STR_HASH_MASK;
    size_t h2 = px_obj_is_qstr(s2) ? qstr_hash(PX_OBJ_QSTR_VALUE(s2)) : ((const px_obj_str_t *)s2)->hash & STR_HASH_MASK;
    // Two different hashes settle the matter without touching the data. A 0 means not computed and
    // proves nothing. Equal hashes prove nothing either, since a single byte leaves many
    // collisions, so the comparison below is still needed.
    if (h1 != 0 && h2 != 0 && h1 != h2) {
        return false;
    }
    size_t l1, l2;
    const char *d1 = px_obj_str_get_data_no_check(s1, &l1);
    const char *d2 = px_obj_str_get_data_no_check(s2, &l2);
    // Only lengths and bytes are compared, not types: 'a' and b'a' would count as equal here. The
    // caller has to sort out the types first, as px_obj_str_binary_op does.
    return l1 == l2 && memcmp(d1, d2, l1) == 0;
}

// ---------------------------------------------------------------------------
// Printing

static void print_hex_escape(const px_print_t *print, char kind, uint32_t v, int digits) {
    // The highest digit comes first: kind 'x', value 0x1b and 2 digits use the shifts 4 and 0 and
    // give \x1b. The buffer has room for the backslash, the kind and 8 digits, so digits must not
    // be larger than 8.
    static const char hexd[] = "0123456789abcdef";
    char buf[10];
    buf[0] = '\\';
    buf[1] = kind;
    for (int i = 0; i < digits; ++i) {
        buf[2 + i] = hexd[(v >> (4 * (digits - 1 - i))) & 0xF];
    }
    print->print_strn(print->data, buf, 2 + digits);
}

void px_str_print_quoted(const px_print_t *print, const byte *str_data, size_t str_len, bool is_bytes) {
    // Double quotes only when that avoids escaping.
    bool has_single = memchr(str_data, '\'', str_len) != nullptr;
    bool has_double = memchr(str_data, '"', str_len) != nullptr;
    // The text it's is printed in double quotes and needs no escape. A text with both kinds of
    // quotes stays in single quotes, and its single quotes are escaped.
    char quote = (has_single && !has_double) ? '"' : '\'';
    print->print_strn(print->data, &quote, 1);
    const byte *s = str_data, *top = str_data + str_len;
    while (s < top) {
        // Runs of plain printable ASCII go out in one piece.
        const byte *run = s;
        // A run ends at the quote in use, at a backslash, at a control byte or at a byte from 0x7F
        // up. Those go through the cases below one at a time. The output function is thus called
        // once for a run and not for each byte.
        while (s < top && *s >= 0x20 && *s < 0x7F && *s != (byte)quote && *s != '\\') {
            ++s;
        }
        if (s > run) {
            print->print_strn(print->data, (const char *)run, s - run);
            if (s >= top) {
                break;
            }
        }
        unichar c;
        const byte *next;
        // bytes are taken singly even above 0x7F, since they need not be text. For str the whole
        // character is decoded, and next marks where it ends.
        if (is_bytes || *s < 0x80) {
            c = *s;
            next = s + 1;
        } else {
            c = utf8_get_char(s);
            next = utf8_next_char(s);
            if (next > top) {
                next = top;  // cannot happen for valid UTF-8
            }
        }
        if (c == (unichar)quote || c == '\\') {
            char e[2] = {'\\', (char)c};
            print->print_strn(print->data, e, 2);
        } else if (c == '\n') {
            print->print_strn(print->data, "\\n", 2);
        } else if (c == '\r') {
            print->print_strn(print->data, "\\r", 2);
        } else if (c == '\t') {
            print->print_strn(print->data, "\\t", 2);
        } else if (c < 0x20 || c == 0x7F) {
            print_hex_escape(print, 'x', c, 2);
        } else if (is_bytes) {
            // With this, the printed form of a bytes object consists of ASCII only: the byte C3
            // comes out as \xc3.
            if (c >= 0x80) {
                print_hex_escape(print, 'x', c, 2);
            } else {
                char ch = (char)c;
                print->print_strn(print->data, &ch, 1);
            }
        } else if ((c >= 0x7F && c <= 0xA0) || c == 0xAD) {
            // Characters in this group would be invisible or mistaken for others if printed raw:
            // the no-break space U+00A0 comes out as \xa0.
            print_hex_escape(print, 'x', c, 2);
        } else if ((c >= 0x2000 && c <= 0x200F) || c == 0x2028 || c == 0x2029 || c == 0xFFFF) {
            print_hex_escape(print, 'u', c, 4);
        } else if (c == 0x1FFFF) {
            print_hex_escape(print, 'U', c, 8);
        } else {
            // Other characters are passed on as their original UTF-8 bytes, from s up to next,
            // without encoding them again.
            print->print_strn(print->data, (const char *)s, next - s);
        }
        s = next;
    }
    print->print_strn(print->data, &quote, 1);
}

static void str_print_json(const px_print_t *print, const byte *data, size_t len) {
    const byte *s = data, *top = data + len;
#if PX_OPT_FAST_PATHS
    // A short key or value without escapes (the usual case) goes out in
    // one piece with its quotes.
    if (len <= 62) {
        // Bytes from 0x80 up count as plain, because JSON text may contain UTF-8 directly. Only
        // the double quote, the backslash and bytes below 0x20 need an escape.
        while (s < top && *s >= 0x20 && *s != '"' && *s != '\\') {
            ++s;
        }
        if (s == top) {
            // 62 bytes of text and two quotes fill the 64 bytes exactly, so the limit above and
            // this size have to be changed together.
            char q[64];
            q[0] = '"';
            memcpy(q + 1, data, len);
            q[len + 1] = '"';
            print->print_strn(print->data, q, len + 2);
            return;
        }
        // An escape is needed. Nothing has been printed yet, so the general loop can start again
        // from the beginning.
        s = data;
    }
#endif
    print->print_strn(print->data, "\"", 1);
    while (s < top) {
        const byte *run = s;
        while (s < top && *s >= 0x20 && *s != '"' && *s != '\\') {
            ++s;
        }
        if (s > run) {
            print->print_strn(print->data, (const char *)run, s - run);
            if (s >= top) {
                break;
            }
        }
        byte b = *s++;
        if (b == '"' || b == '\\') {
            char e[2] = {'\\', (char)b};
            print->print_strn(print->data, e, 2);
        } else if (b == '\n') {
            print->print_strn(print->data, "\\n", 2);
        } else if (b == '\r') {
            print->print_strn(print->data, "\\r", 2);
        } else if (b == '\t') {
            print->print_strn(print->data, "\\t", 2);
        } else {
            print_hex_escape(print, 'u', b, 4);
        }
    }
    print->print_strn(print->data, "\"", 1);
}

static void str_print(const px_print_t *print, px_obj_t self_in, px_print_kind_t kind) {
    size_t len;
    const byte *data = (const byte *)px_obj_str_get_data_no_check(self_in, &len);
    kind = (px_print_kind_t)(kind & ~PRINT_EXC_SUBCLASS);
    // With PRINT_STR a str prints its bare text, but a bytes object prints like its repr, with the
    // b and the quotes, as str(b'a') does in Python. A qstr has no header to read, hence the first
    // test.
    bool is_bytes = !px_obj_is_qstr(self_in) && ((const px_obj_base_t *)self_in)->type == &px_type_bytes;
    if (kind == PRINT_JSON) {
        str_print_json(print, data, len);
    } else if (kind == PRINT_RAW || (!is_bytes && kind == PRINT_STR)) {
        print->print_strn(print->data, (const char *)data, len);
    } else {
        if (is_bytes) {
            print->print_strn(print->data, "b", 1);
        }
        px_str_print_quoted(print, data, len, is_bytes);
    }
}

// ---------------------------------------------------------------------------
// Constructors

static px_obj_t str_make_new(const px_obj_type_t *type_in, size_t n_args, size_t n_kw, const px_obj_t *args) {
    if (n_kw != 0) {
        px_arg_error_unimpl_kw();
    }
    px_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return PX_OBJ_NEW_QSTR(PX_QSTR_);
    }
    if (n_args == 1) {
        // A str cannot change, so it can be returned as it is; this also keeps an interned string
        // interned.
        if (px_obj_is_str(args[0])) {
            return args[0];
        }
#if PX_OPT_FAST_PATHS
        if (px_obj_is_small_int(args[0])) {
            // the commonest conversion, without the printer: digits written
            // backwards into a word-sized buffer
            px_int_t v = PX_OBJ_SMALL_INT_VALUE(args[0]);
            // Three decimal digits for each byte of the word, as a byte reaches 255, and two more
            // that leave room for the sign. A 4-byte word gets 14 characters, and its longest
            // value, -2147483648, takes 11.
            char buf[3 * sizeof(px_int_t) + 2];
            // The magnitude is formed in unsigned arithmetic, because negating the most negative
            // int would overflow. For -42 it is 42: the digits are placed so that they end at the
            // end of the buffer, the sign goes in front of them, and p marks the first character.
            char *p = px_write_decimal_backwards(buf + sizeof(buf), v < 0 ? (size_t)0 - (size_t)v : (size_t)v);
            if (v < 0) {
                *--p = '-';
            }
            return new_str_valid((const byte *)p, (size_t)(buf + sizeof(buf) - p));  // digits: ASCII
        }
#endif
        // short texts (numbers) are printed without a heap buffer
        char small[32];
        vstr_t vstr;
        vstr_init_spilling(&vstr, sizeof(small), small);
        px_print_t print = {&vstr, px_vstr_print_strn};
        px_obj_print_helper(&print, args[0], PRINT_STR);
        // Printing is trusted to produce valid UTF-8, except for raw data
        // that a user type might print: check it anyway.
        return px_obj_new_str_from_printed_vstr(&vstr);
    }
    // str(b, encoding[, errors]): the encoding is always UTF-8.
    if (px_obj_is_type(args[0], &px_type_bytes)) {
        // The bytes are checked and can then be shared instead of copied, since neither type can
        // change. If the text is interned, that form is preferred and no object is made at all.
        const px_obj_str_t *b = (const px_obj_str_t *)args[0];
        if (!utf8_check(b->data, b->len)) {
            px_raise_bad_utf8();
        }
        qstr q = qstr_find_strn((const char *)b->data, b->len);
        if (q != PX_QSTR_NULL) {
            return PX_OBJ_NEW_QSTR(q);
        }
        return new_sharing(&px_type_str, args[0]);
    }
    // The contents of another buffer can change later, so they are copied; px_obj_new_str also
    // checks them for valid UTF-8.
    px_buffer_info_t bi;
    px_get_buffer_raise(args[0], &bi, PX_BUFFER_READ);
    return px_obj_new_str((const char *)bi.buf, bi.len);
}

px_obj_t px_obj_str_make_new(const px_obj_type_t *type_in, size_t n_args, size_t n_kw, const px_obj_t *args) {
    return str_make_new(type_in, n_args, n_kw, args);
}

static px_obj_t bytes_make_new(const px_obj_type_t *type_in, size_t n_args, size_t n_kw, const px_obj_t *args) {
    if (n_kw != 0) {
        px_arg_error_unimpl_kw();
    }
    if (n_args == 0) {
        return px_const_empty_bytes;
    }
    if (px_obj_is_type(args[0], &px_type_bytes)) {
        return args[0];
    }
    if (px_obj_is_str(args[0])) {
        // An encoding has to be given, but its value is not looked at: the data of a str is UTF-8
        // already, so the result can share it.
        if (n_args < 2 || n_args > 3) {
            px_raise_TypeError(PX_ERROR_TEXT("string argument without an encoding"));
        }
        size_t len;
        px_obj_str_get_data_no_check(args[0], &len);
        if (len == 0) {
            return px_const_empty_bytes;
        }
        return new_sharing(&px_type_bytes, args[0]);
    }
    if (n_args > 1) {
        px_raise_TypeError(PX_ERROR_TEXT("wrong number of arguments"));
    }
    if (px_obj_is_small_int(args[0])) {
        px_int_t n = PX_OBJ_SMALL_INT_VALUE(args[0]);
        // The int case comes before the protocol lookups below: bytes(3) is three zero bytes and
        // not a conversion of the number. A negative count is refused here, as the cast to size_t
        // would turn it into a huge length.
        if (n < 0) {
            px_raise_obj(px_obj_new_exception(&px_type_ValueError));
        }
        return px_obj_new_bytes_of_zeros((size_t)n);
    }
    // An object with __bytes__
    px_obj_t dest[2];
    // The order of the attempts decides the result: __bytes__ has the first say, a readable buffer
    // is then copied in one go, and iteration over single items comes last.
    px_load_method_maybe(args[0], PX_QSTR___bytes__, dest);
    if (dest[0] != PX_OBJ_NULL) {
        return px_call_method_n_kw(0, 0, dest);
    }
    px_buffer_info_t bi;
    if (px_get_buffer(args[0], &bi, PX_BUFFER_READ)) {
        return px_obj_new_bytes((const byte *)bi.buf, bi.len);
    }
    // Any iterable of ints 0..255
    vstr_t vstr;
    px_obj_t len_in = px_obj_len_maybe(args[0]);
    size_t hint = 16;
    // The length only sets the starting size of the buffer; the iteration decides how many bytes
    // there are. Without a usable length the size is 16.
    if (len_in != PX_OBJ_NULL && px_obj_is_small_int(len_in) && PX_OBJ_SMALL_INT_VALUE(len_in) > 0) {
        hint = (size_t)PX_OBJ_SMALL_INT_VALUE(len_in);
    }
    vstr_init(&vstr, hint);
    px_obj_iter_buf_t iter_buf;
    px_obj_t iter = px_getiter(args[0], &iter_buf);
    px_obj_t item;
    while ((item = px_iternext(iter)) != PX_OBJ_NULL) {
        px_int_t v = px_obj_get_int(item);
        // Checked before the cast, which would otherwise wrap without notice: 256 would become 0.
        if (v < 0 || v > 255) {
            px_raise_ValueError(PX_ERROR_TEXT("bytes value out of range"));
        }
        vstr_add_byte(&vstr, (byte)v);
    }
    return px_obj_new_bytes_from_vstr(&vstr);
}

// ---------------------------------------------------------------------------
// Slots

static px_obj_t str_unary_op(px_unary_op_t op, px_obj_t self_in) {
    size_t len;
    const byte *data = (const byte *)px_obj_str_get_data_no_check(self_in, &len);
    switch (op) {
        case PX_UNARY_OP_BOOL:
            return px_obj_new_bool(len != 0);
        case PX_UNARY_OP_LEN:
            if (is_str_type(str_like_type(self_in))) {
                // The length of a str is counted in characters, not bytes: 'é' takes two bytes and
                // has length 1.
                return PX_OBJ_NEW_SMALL_INT(utf8_charlen(data, len));
            }
            return PX_OBJ_NEW_SMALL_INT(len);
        case PX_UNARY_OP_HASH:
            return PX_OBJ_NEW_SMALL_INT(px_obj_str_get_hash(self_in));
        default:
            return PX_OBJ_NULL;
    }
}

// Finds the byte that an index stands for. Outside str an index is a byte offset and px_get_index
// resolves it. Characters of a str differ in size, so the position is found by walking, which
// takes longer the farther the index lies from the end it counts from. With is_slice a position
// past either end is clamped; without it IndexError is raised.
const byte *str_index_to_ptr(const px_obj_type_t *type, const byte *self_data, size_t self_len,
    px_obj_t index, bool is_slice) {
    if (!is_str_type(type)) {
        return self_data + px_get_index(type, self_len, index, is_slice);
    }
    px_int_t i;
    if (px_obj_is_small_int(index)) {
        i = PX_OBJ_SMALL_INT_VALUE(index);
    } else if (px_obj_is_int(index) && !px_obj_int_is_small_or_fits(index)) {
        // beyond a machine word: past either end (clamped in a slice,
        // out of range as an index)
        i = px_obj_int_sign(index) < 0 ? INT32_MIN : INT32_MAX;
    } else if (!px_obj_get_int_maybe(index, &i)) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("string indices must be integers, not %s"), px_obj_get_type_str(index));
    }
    const byte *s, *top = self_data + self_len;
    if (i < 0) {
        // Walk back from the end counting lead bytes.
        s = top;
        // Each round goes back one byte and counts it only if it begins a character. With the
        // bytes 61 C3 A9 and index -1, A9 is passed over, C3 is counted, and s rests on C3. The
        // walk ends at the front at the latest, so even the clamped value of a big int takes no
        // more than self_len rounds.
        while (i < 0) {
            if (s <= self_data) {
                if (is_slice) {
                    return self_data;
                }
                px_raise_IndexError(PX_ERROR_TEXT("string index out of range"));
            }
            --s;
            if (!utf8_is_nonascii_cont(*s)) {
                ++i;
            }
        }
    } else {
        s = self_data;
        // Goes forward by whole characters and stops at the end of the data however large i still
        // is. For a slice the bound then simply means the end.
        while (i > 0) {
            if (s >= top) {
                break;
            }
            s = utf8_next_char(s);
            if (s > top) {
                s = top;
            }
            --i;
        }
        // The end is a legal bound for a slice, but there is no character to return there, so a
        // plain index is refused.
        if (!is_slice && s >= top) {
            px_raise_IndexError(PX_ERROR_TEXT("string index out of range"));
        }
        if (s > top) {
            s = top;
        }
    }
    return s;
}

// The limit keeps the step inside the range given, whatever length the lead byte announces.
static const byte *next_char(const byte *s, const byte *top) {
    const byte *n = utf8_next_char(s);
    return n > top ? top : n;
}

static px_obj_t str_subscr(px_obj_t self_in, px_obj_t index, px_obj_t value) {
    // Any value but the sentinel asks for a store or a delete, not a read.
    if (value != PX_OBJ_SENTINEL) {
        return PX_OBJ_NULL;  // immutable
    }
    const px_obj_type_t *type = str_like_type(self_in);
    size_t len;
    const byte *data = (const byte *)px_obj_str_get_data_no_check(self_in, &len);
    if (px_obj_is_type(index, &px_type_slice)) {
        const px_obj_slice_t *sl = (const px_obj_slice_t *)index;
        if (is_str_type(type)) {
            // The bounds of a str slice are turned into pointers directly, because
            // px_obj_slice_indices would need the length in characters first. Only a step of None
            // or 1 gets through, so the result is one unbroken piece of the data.
            if (sl->step != px_const_none && !(px_obj_is_small_int(sl->step) && PX_OBJ_SMALL_INT_VALUE(sl->step) == 1)) {
                px_raise_NotImplementedError(PX_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
            }
            const byte *start = data, *stop = data + len;
            if (sl->start != px_const_none) {
                start = str_index_to_ptr(type, data, len, sl->start, true);
            }
            if (sl->stop != px_const_none) {
                stop = str_index_to_ptr(type, data, len, sl->stop, true);
            }
            // Crossed bounds, as in a[3:1], give the empty string. The test also keeps the
            // difference below from going negative, which would be a huge number as a size_t.
            if (stop <= start) {
                return PX_OBJ_NEW_QSTR(PX_QSTR_);
            }
            // Both bounds are character boundaries, so the piece is valid UTF-8 and needs no
            // check.
            return new_str_valid(start, stop - start);
        }
        px_bound_slice_t b;
        // Outside str a position is a byte offset, so the general routine can resolve the bounds.
        // With 5 bytes, b[-3:9] becomes 2 to 5, a piece of three bytes.
        px_obj_slice_indices(index, (px_int_t)len, &b);
        if (b.step != 1) {
            px_raise_NotImplementedError(PX_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        if (b.stop <= b.start) {
            return empty_of_type(type);
        }
        return px_obj_new_str_of_type(type, data + b.start, b.stop - b.start);
    }
    const byte *p = str_index_to_ptr(type, data, len, index, false);
    if (is_str_type(type)) {
        // An index into a str gives a str of one character, interned so that repeated reads share
        // it. An index into bytes gives the value of the byte as an int.
        return px_obj_new_str_via_qstr((const char *)p, next_char(p, data + len) - p);
    }
    return PX_OBJ_NEW_SMALL_INT(*p);
}

// The iterator built in the caller's buffer: polymorphic iterator, the
// string and a byte position.
typedef struct _str_it_t {
    px_obj_base_t base;
    // Both iterators below use the same type object and differ only in the function stored here.
    px_iternext_fun_t iternext;
    px_obj_t str;
    // An offset in bytes and not a pointer, because fetching the data can replace the buffer of an
    // open string between two steps.
    size_t cur;
} str_it_t;
static_assert(sizeof(str_it_t) <= sizeof(px_obj_iter_buf_t), "iterator fits the caller's buffer");

static px_obj_t str_it_iternext(px_obj_t self_in) {
    str_it_t *self = (str_it_t *)self_in;
    size_t len;
    const byte *data = (const byte *)px_obj_str_get_data_no_check(self->str, &len);
    if (self->cur >= len) {
        return PX_OBJ_NULL;
    }
    const byte *p = data + self->cur;
    const byte *n = next_char(p, data + len);
    // The position moves on by the size of the character: over the bytes 61 C3 A9 it goes from 0
    // to 1 and then to 3.
    self->cur = n - data;
    return px_obj_new_str_via_qstr((const char *)p, n - p);
}

static px_obj_t bytes_it_iternext(px_obj_t self_in) {
    str_it_t *self = (str_it_t *)self_in;
    size_t len;
    const byte *data = (const byte *)px_obj_str_get_data_no_check(self->str, &len);
    if (self->cur >= len) {
        return PX_OBJ_NULL;
    }
    return PX_OBJ_NEW_SMALL_INT(data[self->cur++]);
}

static px_obj_t str_getiter(px_obj_t self_in, px_obj_iter_buf_t *iter_buf) {
    // The iterator is built in the buffer that the caller provides, so a loop allocates nothing
    // for it. It must not be used after that buffer is gone.
    str_it_t *o = (str_it_t *)iter_buf;
    o->base.type = &px_type_polymorph_iter;
    o->iternext = str_it_iternext;
    o->str = self_in;
    o->cur = 0;
    return PX_OBJ_FROM_PTR(o);
}

static px_obj_t bytes_getiter(px_obj_t self_in, px_obj_iter_buf_t *iter_buf) {
    str_it_t *o = (str_it_t *)iter_buf;
    o->base.type = &px_type_polymorph_iter;
    o->iternext = bytes_it_iternext;
    o->str = self_in;
    o->cur = 0;
    return PX_OBJ_FROM_PTR(o);
}

static int str_get_buffer(px_obj_t self_in, px_buffer_info_t *bufinfo, unsigned flags) {
    // Returns 1 for a refusal and 0 for success. A writable view is refused because the data may
    // be shared with other strings or lie in a constant table, and because a stored hash would no
    // longer fit the text.
    if (flags & PX_BUFFER_WRITE) {
        return 1;
    }
    size_t len;
    bufinfo->buf = (void *)px_obj_str_get_data_no_check(self_in, &len);
    bufinfo->len = len;
    bufinfo->typecode = 'B';
    return 0;
}

// ---------------------------------------------------------------------------
// Operators

// Appends to the buffer of lhs in place when lhs is the string that may
// grow it (STR_GROWS): the result shares the buffer, lhs keeps its length
// and hands the mark on, so `s += t` in a loop copies each byte a bounded
// number of times.  Null when lhs cannot grow.
static px_obj_t str_extend(px_obj_t lhs_in, const px_obj_type_t *type, const byte *b, size_t lb, size_t total) {
    // Only a heap string of the result's own type can hand on its buffer; the data of a qstr
    // belongs to the interned strings.
    if (px_obj_is_qstr(lhs_in) || px_obj_get_type(lhs_in) != type) {
        return PX_OBJ_NULL;
    }
    px_obj_str_t *s = (px_obj_str_t *)PX_OBJ_TO_PTR(lhs_in);
    if (!(s->hash & STR_GROWS)) {
        return PX_OBJ_NULL;
    }
    // The field can be read directly: a string that has STR_GROWS is not open, because it loses
    // that mark in the same assignment that sets STR_OPEN.
    byte *buf = (byte *)s->data;
    size_t grows = s->hash & ~STR_HASH_MASK;
    // The recorded blocks must hold the text and its zero byte. If a block had 16 bytes, a buffer
    // of 20 blocks would take a total of up to 319 without asking the allocator again.
    if ((grows >> STR_CAP_SHIFT) * BYTES_PER_BLOCK < total + 1) {
        // grow geometrically where the blocks after the buffer are free
        size_t want = px_checked_add(total, total / 2 + 1);
        // The request is half as large again as the text, so a total of 400 asks for 601 bytes and
        // the next appends fit without a request. The false argument forbids moving the buffer,
        // since lhs and strings sharing its data keep their pointers. If there is no room behind
        // it, null sends str_concat to a new buffer.
        if (gc_realloc(buf, want, false) == nullptr) {
            return PX_OBJ_NULL;
        }
        grows = str_grows_bits(buf);
        if (grows == 0) {
            return PX_OBJ_NULL;
        }
    }
    // The header is allocated before anything is written: if this fails, lhs still has its zero
    // byte and its mark.
    px_obj_str_t *o = px_obj_malloc(px_obj_str_t, type);
    // the header may have triggered a collection: the buffer stays (s holds it)
    memcpy(buf + s->len, b, lb);
    buf[total] = 0;
    // lhs keeps its hash, but loses the mark and the block count. It becomes open because the byte
    // after its text is now the first byte of b. From here on only the new string may extend the
    // buffer.
    s->hash = (s->hash & STR_HASH_MASK) | STR_OPEN;
    // These bits have a low byte of 0, so the hash of the new text is computed when it is first
    // asked for.
    o->hash = grows;
    o->len = total;
    o->data = buf;
    return PX_OBJ_FROM_PTR(o);
}

static px_obj_t str_concat(px_obj_t lhs_in, const px_obj_type_t *type, const byte *a, size_t la, const byte *b,
    size_t lb) {
    size_t total = px_checked_add(la, lb);
    // Up to 255 bytes a text may have an interned form and is worth a lookup. A longer one skips
    // the lookup and the hash, and gets a buffer that later concatenations can extend.
    if (total > 255) {
        px_obj_t r = str_extend(lhs_in, type, b, lb, total);
        if (r != PX_OBJ_NULL) {
            return r;
        }
        // A string that already grew once gets room to grow again.
        bool grows = !px_obj_is_qstr(lhs_in) && px_obj_get_type(lhs_in) == type
            && (((const px_obj_str_t *)PX_OBJ_TO_PTR(lhs_in))->hash & STR_GROWS);
        px_obj_str_t *o = px_obj_malloc(px_obj_str_t, type);
        o->hash = 0;
        o->len = 0;
        o->data = (const byte *)"";
        // The first long concatenation takes just what it needs. If the left side carries the
        // growth mark itself, half as much again is reserved: a result of 300 bytes takes 301 the
        // first time and 451 after that. A loop of appends therefore does not copy the whole text
        // in each round.
        size_t cap = grows ? px_checked_add(total, total / 2 + 1) : px_checked_add(total, 1);
        byte *p = (byte *)m_malloc_without_collect(cap);
        // reload: the lhs may be a qstr, rhs data does not move
        a = (const byte *)px_obj_str_get_data_no_check(lhs_in, &la);
        memcpy(p, a, la);
        memcpy(p + la, b, lb);
        p[total] = 0;
        o->data = p;
        o->len = total;
        // Nothing else uses the new buffer yet, so the result may extend it in place the next
        // time. The hash part stays 0.
        o->hash = str_grows_bits(p);
        return PX_OBJ_FROM_PTR(o);
    }
    if (is_str_type(type)) {
        // Look for the interned form without building the text twice when
        // it is short enough to be interned at all.
        if (total <= 255) {
            char tmp[256];
            // total is at most 255 here, so both parts fit into the 256 bytes.
            memcpy(tmp, a, la);
            memcpy(tmp + la, b, lb);
            return new_str_valid((const byte *)tmp, total);
        }
    }
    px_obj_str_t *o = (px_obj_str_t *)px_obj_new_str_copy(type, nullptr, total);
    byte *p = (byte *)o->data;
    memcpy(p, a, la);
    memcpy(p + la, b, lb);
    // A str has returned above, so the result here is not text and there is no interned form to
    // look for. The hash is set now because the object was made without data.
    o->hash = qstr_compute_hash(p, total);
    return PX_OBJ_FROM_PTR(o);
}

px_obj_t px_obj_str_binary_op(px_binary_op_t op, px_obj_t lhs_in, px_obj_t rhs_in) {
    // Formatting comes first because its right side can be any value, so the operand checks below
    // must not be applied to it.
    if (op == PX_BINARY_OP_MODULO) {
        return px_obj_str_modulo(lhs_in, rhs_in);
    }
    const px_obj_type_t *lhs_type = str_like_type(lhs_in);
    size_t lhs_len;
    const byte *lhs_data = (const byte *)px_obj_str_get_data_no_check(lhs_in, &lhs_len);

    if (op == PX_BINARY_OP_MULTIPLY || op == PX_BINARY_OP_INPLACE_MULTIPLY || op == PX_BINARY_OP_REVERSE_MULTIPLY) {
        px_int_t n;
        // The number arrives in rhs_in for all three operators, the reversed one included. A right
        // side that is not an int gives null, which reports the operation as unsupported.
        if (!px_obj_get_int_maybe(rhs_in, &n)) {
            return PX_OBJ_NULL;
        }
        if (n <= 0 || lhs_len == 0) {
            return is_str_type(lhs_type) ? PX_OBJ_NEW_QSTR(PX_QSTR_) : px_const_empty_bytes;
        }
        if (n == 1) {
            return lhs_in;
        }
        size_t total;
        // The product must not wrap, and it must stay below 2 to the 31st, so that the length of
        // the result fits a signed 32-bit int.
        if (px_mul_overflows(lhs_len, (size_t)n, &total) || total >= ((size_t)1 << 31)) {
            px_raise_OverflowError_varg(PX_ERROR_TEXT("small int overflow"));
        }
        px_obj_str_t *o = (px_obj_str_t *)px_obj_new_str_copy(lhs_type, nullptr, total);
        // reload: the collector does not move data, but the receiver may be a qstr
        lhs_data = (const byte *)px_obj_str_get_data_no_check(lhs_in, &lhs_len);
        byte *p = (byte *)o->data;
        for (px_int_t i = 0; i < n; ++i) {
            memcpy(p, lhs_data, lhs_len);
            p += lhs_len;
        }
        // The object was made without data and had no hash, so it is set once the bytes are in
        // place. A short str is then exchanged for its interned form, if there is one.
        o->hash = qstr_compute_hash(o->data, total);
        if (is_str_type(lhs_type) && total <= 255) {
            qstr q = qstr_find_strn((const char *)o->data, total);
            if (q != PX_QSTR_NULL) {
                return PX_OBJ_NEW_QSTR(q);
            }
        }
        return PX_OBJ_FROM_PTR(o);
    }

    // Every other operator needs an operand of the same type; bytes also
    // takes any readable buffer.
    const byte *rhs_data;
    size_t rhs_len;
    bool rhs_same_type = px_obj_is_str_like(rhs_in) && str_like_type(rhs_in) == lhs_type;
    if (rhs_same_type) {
        rhs_data = (const byte *)px_obj_str_get_data_no_check(rhs_in, &rhs_len);
    } else {
        px_buffer_info_t bi;
        // This lets bytes + bytearray work, with a result of the left side's type. A str on the
        // right is kept out, because text and bytes do not mix.
        if (lhs_type == &px_type_bytes && !px_obj_is_str(rhs_in) && px_get_buffer(rhs_in, &bi, PX_BUFFER_READ)) {
            rhs_data = (const byte *)bi.buf;
            rhs_len = bi.len;
        } else {
            // `x in text` needs text; `str in bytes` would otherwise fall
            // back to iterating and quietly answer False.
            if (op == PX_BINARY_OP_CONTAINS && (is_str_type(lhs_type) || px_obj_is_str(rhs_in))) {
                px_raise_bad_implicit_conversion(rhs_in);
            }
            return PX_OBJ_NULL;
        }
    }

    switch (op) {
        case PX_BINARY_OP_ADD:
        case PX_BINARY_OP_INPLACE_ADD:
            // An operand stands for the result only when it has the result's type.
            if (lhs_len == 0 && rhs_same_type) {
                return rhs_in;
            }
            if (rhs_len == 0) {
                return lhs_in;
            }
            return str_concat(lhs_in, lhs_type, lhs_data, lhs_len, rhs_data, rhs_len);
        case PX_BINARY_OP_CONTAINS:
            // An empty needle is contained in any text. It has to be answered here, as the loop
            // below reads rhs_data[0].
            if (rhs_len == 0) {
                return px_const_true;
            }
            if (rhs_len > lhs_len) {
                return px_const_false;
            }
            // The left side is the container. Comparing bytes is enough for str as well: in valid
            // UTF-8 one character's bytes cannot match in the middle of another. Testing the first
            // byte saves most calls of memcmp when it is rare in the text.
            for (size_t i = 0; i + rhs_len <= lhs_len; ++i) {
                if (lhs_data[i] == rhs_data[0] && memcmp(lhs_data + i, rhs_data, rhs_len) == 0) {
                    return px_const_true;
                }
            }
            return px_const_false;
        case PX_BINARY_OP_EQUAL:
            if (rhs_same_type) {
                // Two strings of the same type may have stored hashes that settle the answer
                // early; a plain buffer operand has none.
                return px_obj_new_bool(px_obj_str_equal(lhs_in, rhs_in));
            }
            return px_obj_new_bool(lhs_len == rhs_len && memcmp(lhs_data, rhs_data, lhs_len) == 0);
        case PX_BINARY_OP_NOT_EQUAL:
            return px_obj_new_bool(!(lhs_len == rhs_len && memcmp(lhs_data, rhs_data, lhs_len) == 0));
        case PX_BINARY_OP_LESS:
        case PX_BINARY_OP_LESS_EQUAL:
        case PX_BINARY_OP_MORE:
        case PX_BINARY_OP_MORE_EQUAL: {
            // The common part decides, and if it is equal the shorter side is less: 'ab' against
            // 'abc' gives 0 from memcmp and then -1 from the lengths. memcmp compares unsigned
            // bytes, and for UTF-8 that is also the order of the code points.
            size_t n = lhs_len < rhs_len ? lhs_len : rhs_len;
            int c = memcmp(lhs_data, rhs_data, n);
            if (c == 0) {
                c = lhs_len < rhs_len ? -1 : (lhs_len > rhs_len ? 1 : 0);
            }
            switch (op) {
                case PX_BINARY_OP_LESS: return px_obj_new_bool(c < 0);
                case PX_BINARY_OP_LESS_EQUAL: return px_obj_new_bool(c <= 0);
                case PX_BINARY_OP_MORE: return px_obj_new_bool(c > 0);
                default: return px_obj_new_bool(c >= 0);
            }
        }
        default:
            return PX_OBJ_NULL;
    }
}

// ---------------------------------------------------------------------------
// Searching helpers

// First occurrence of needle in [h, h + hlen), or null.
static const byte *find_fwd(const byte *h, size_t hlen, const byte *n, size_t nlen) {
    if (nlen > hlen) {
        return nullptr;
    }
    if (nlen == 0) {
        return h;
    }
    // The last start tried is hlen - nlen: looking for 'bc' in 'abc' tries i = 0 and 1. The
    // lengths were compared and the empty needle was answered before, so n[0] exists and nothing
    // past the end is read.
    for (size_t i = 0; i + nlen <= hlen; ++i) {
        if (h[i] == n[0] && memcmp(h + i, n, nlen) == 0) {
            return h + i;
        }
    }
    return nullptr;
}

static const byte *find_bwd(const byte *h, size_t hlen, const byte *n, size_t nlen) {
    if (nlen > hlen) {
        return nullptr;
    }
    // Starts at the last place where the needle still fits; the test above keeps this subtraction
    // from wrapping. An empty needle matches there at once, at the very end, since memcmp of 0
    // bytes gives 0.
    size_t i = hlen - nlen;
    for (;;) {
        if (memcmp(h + i, n, nlen) == 0) {
            return h + i;
        }
        // i is unsigned, so 0 has to be caught before the decrement.
        if (i == 0) {
            return nullptr;
        }
        --i;
    }
}

// The [start, end) window of the optional arguments at args[first], args[first + 1].
static void get_range(const px_obj_type_t *type, const byte *data, size_t len, size_t n_args, const px_obj_t *args,
    size_t first, const byte **start, const byte **end) {
    *start = data;
    *end = data + len;
    // A missing or None bound leaves that side of the whole text in place. The two bounds are
    // resolved separately, so start can come out behind end, and each caller checks for that.
    if (n_args > first && args[first] != px_const_none) {
        *start = str_index_to_ptr(type, data, len, args[first], true);
    }
    if (n_args > first + 1 && args[first + 1] != px_const_none) {
        *end = str_index_to_ptr(type, data, len, args[first + 1], true);
    }
}

static px_obj_t str_finder(size_t n_args, const px_obj_t *args, bool forward, bool is_index) {
    const px_obj_type_t *type = self_type(args[0]);
    size_t len, nlen;
    const byte *data = self_data(args[0], &len);
    const byte *needle = arg_data(type, args[1], &nlen);
    const byte *start, *end;
    get_range(type, data, len, n_args, args, 2, &start, &end);
    const byte *p = nullptr;
    // Crossed bounds find nothing, not even an empty needle. With start equal to end an empty
    // needle is still found there.
    if (end >= start) {
        p = forward ? find_fwd(start, end - start, needle, nlen) : find_bwd(start, end - start, needle, nlen);
    }
    if (p == nullptr) {
        if (is_index) {
            px_raise_ValueError(PX_ERROR_TEXT("substring not found"));
        }
        return PX_OBJ_NEW_SMALL_INT(-1);
    }
    if (is_str_type(type)) {
        // The match is measured from the start of the whole text, not of the window, and becomes a
        // character index by counting the characters before it. In 'éa' the a is at byte 2, and
        // the result is 1.
        return PX_OBJ_NEW_SMALL_INT(utf8_charlen(data, p - data));
    }
    return PX_OBJ_NEW_SMALL_INT(p - data);
}

static px_obj_t str_find(size_t n_args, const px_obj_t *args) { return str_finder(n_args, args, true, false); }
static px_obj_t str_rfind(size_t n_args, const px_obj_t *args) { return str_finder(n_args, args, false, false); }
static px_obj_t str_index(size_t n_args, const px_obj_t *args) { return str_finder(n_args, args, true, true); }
static px_obj_t str_rindex(size_t n_args, const px_obj_t *args) { return str_finder(n_args, args, false, true); }
// The limits 2 and 4 count the receiver: self, the needle, and the optional start and end.
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_obj_str_find_obj, 2, 4, str_find);
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_obj_str_rfind_obj, 2, 4, str_rfind);
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_obj_str_index_obj, 2, 4, str_index);
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_obj_str_rindex_obj, 2, 4, str_rindex);

static px_obj_t str_count(size_t n_args, const px_obj_t *args) {
    const px_obj_type_t *type = self_type(args[0]);
    size_t len, nlen;
    const byte *data = self_data(args[0], &len);
    const byte *needle = arg_data(type, args[1], &nlen);
    const byte *start, *end;
    get_range(type, data, len, n_args, args, 2, &start, &end);
    if (end < start) {
        return PX_OBJ_NEW_SMALL_INT(0);
    }
    if (nlen == 0) {
        // An empty needle fits before each character and once more at the end, so 'abc' gives 4.
        size_t n = is_str_type(type) ? utf8_charlen(start, end - start) : (size_t)(end - start);
        return PX_OBJ_NEW_SMALL_INT(n + 1);
    }
    size_t count = 0;
    const byte *p = start;
    while (p + nlen <= end) {
        if (memcmp(p, needle, nlen) == 0) {
            ++count;
            // A match is skipped as a whole, so occurrences do not overlap: 'aa' is counted twice
            // in 'aaaa' and once in 'aaa'.
            p += nlen;
        } else {
            p = is_str_type(type) ? next_char(p, end) : p + 1;
        }
    }
    return PX_OBJ_NEW_SMALL_INT(count);
}
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_obj_str_count_obj, 2, 4, str_count);

// ---------------------------------------------------------------------------
// join, split and friends

static PX_NORETURN void raise_join_type(void) {
    px_raise_TypeError(PX_ERROR_TEXT("join expects a list of str/bytes objects consistent with self object"));
}

static const byte *join_item_data(const px_obj_type_t *type, px_obj_t item, size_t *len) {
    // The items must be of the receiver's kind: str for a str, and bytes or bytearray otherwise.
    // This is stricter than arg_data, which takes other readable buffers too.
    if (is_str_type(type)) {
        if (!px_obj_is_str(item)) {
            raise_join_type();
        }
        return (const byte *)px_obj_str_get_data_no_check(item, len);
    }
    if (px_obj_is_type(item, &px_type_bytes)) {
        return (const byte *)px_obj_str_get_data_no_check(item, len);
    }
    if (px_obj_is_type(item, &px_type_bytearray)) {
        px_buffer_info_t bi;
        px_get_buffer_raise(item, &bi, PX_BUFFER_READ);
        *len = bi.len;
        return (const byte *)bi.buf;
    }
    raise_join_type();
}

static bool is_join_item(const px_obj_type_t *type, px_obj_t item) {
    // Has to accept exactly the items that join_item_data accepts. join_iterated remembers an item
    // refused here and relies on that function to raise for it.
    if (is_str_type(type)) {
        return px_obj_is_str(item);
    }
    return px_obj_is_type(item, &px_type_bytes) || px_obj_is_type(item, &px_type_bytearray);
}

// join over an iterator: the text is built as the items come, without a
// list of them (on the board that list can be larger than the result).  A
// wrong item is reported once the iterator is exhausted, as a join that
// collected the items first would report it.
static px_obj_t join_iterated(px_obj_t self_in, const px_obj_type_t *type, px_obj_t iterable) {
    vstr_t vstr;
    vstr_init(&vstr, 16);
    px_obj_iter_buf_t iter_buf;
    px_obj_t iter = px_getiter(iterable, &iter_buf);
    px_obj_t bad = PX_OBJ_NULL;  // the first wrong item, kept reachable here
    bool first = true;
    px_obj_t item;
    while ((item = px_iternext(iter)) != PX_OBJ_NULL) {
        if (bad != PX_OBJ_NULL) {
            continue;
        }
        if (!is_join_item(type, item)) {
            bad = item;
            continue;
        }
        if (!first) {
            size_t sep_len;
            // The separator is fetched anew for each item, because advancing the iterator can run
            // user code that changes a bytearray receiver.
            const byte *sep = self_data(self_in, &sep_len);
            vstr_add_strn(&vstr, (const char *)sep, sep_len);
        }
        first = false;
        size_t l;
        const byte *d = join_item_data(type, item, &l);
        vstr_add_strn(&vstr, (const char *)d, l);
    }
    if (bad != PX_OBJ_NULL) {
        size_t l;
        // The call is made for its error alone; l is not used.
        join_item_data(type, bad, &l);  // raises
    }
    return px_obj_new_str_type_from_vstr(type, &vstr);
}

static px_obj_t str_join(px_obj_t self_in, px_obj_t arg) {
    const px_obj_type_t *type = self_type(self_in);
    size_t seq_len;
    px_obj_t *seq_items;
    // The items of a list or tuple can be walked twice, once to measure and once to copy, so the
    // result needs a single buffer of the right size. Other iterables may yield their items only
    // once.
    if (!px_obj_is_type(arg, &px_type_list) && !px_obj_is_type(arg, &px_type_tuple)) {
        return join_iterated(self_in, type, arg);
    }
    px_obj_get_array(arg, &seq_len, &seq_items);

    size_t sep_len;
    self_data(self_in, &sep_len);
    // Total length first, checked: the copy below writes exactly that much.
    size_t total = 0;
    for (size_t i = 0; i < seq_len; ++i) {
        size_t l;
        join_item_data(type, seq_items[i], &l);
        // There is one separator fewer than there are items: ', ' between 'a', 'b' and 'c' gives 1
        // + 2 + 1 + 2 + 1 = 7. Without items the total is 0 and the result is empty.
        if (i > 0) {
            total = px_checked_add(total, sep_len);
        }
        total = px_checked_add(total, l);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    byte *p = (byte *)vstr.buf;
    // Data pointers are re-read after the allocation (a bytearray item
    // could only change through user code, which cannot run here).
    const byte *sep = self_data(self_in, &sep_len);
    for (size_t i = 0; i < seq_len; ++i) {
        if (i > 0) {
            memcpy(p, sep, sep_len);
            p += sep_len;
        }
        size_t l;
        const byte *d = join_item_data(type, seq_items[i], &l);
        memcpy(p, d, l);
        p += l;
    }
    return px_obj_new_str_type_from_vstr(type, &vstr);
}
PX_DEFINE_CONST_FUN_OBJ_2(px_obj_str_join_obj, str_join);

static inline bool is_space_byte(byte b) {
    // Covers ASCII whitespace only: the space and the codes 9 to 13. The bytes of a multi-byte
    // character are 0x80 or more, so a split at whitespace does not fall inside one.
    return b == ' ' || (b >= '\t' && b <= '\r');
}

// The order must match split_allowed_args, because the parsed values are read by these indexes.
enum { ARG_sep, ARG_maxsplit };
static const px_arg_t split_allowed_args[] = {
    {PX_QSTR_sep, PX_ARG_OBJ, {.u_rom_obj = PX_ROM_NONE}},
    {PX_QSTR_maxsplit, PX_ARG_INT, {.u_int = -1}},
};

static px_obj_t str_split(size_t n_args, const px_obj_t *args, px_map_t *kw_args) {
    px_arg_val_t vals[2];
    // The receiver in args[0] is not one of the parsed arguments, hence the shift by one.
    px_arg_parse_all(n_args - 1, args + 1, kw_args, 2, split_allowed_args, vals);
    px_obj_t self_in = args[0];
    const px_obj_type_t *type = self_type(self_in);
    px_obj_t sep_in = vals[ARG_sep].u_obj;
    px_int_t splits = vals[ARG_maxsplit].u_int;
    px_obj_t res = px_obj_new_list(0, nullptr);
    size_t len;
    const byte *s = self_data(self_in, &len);
    const byte *top = s + len;
    if (sep_in == px_const_none) {
        // Leading whitespace is dropped here and whitespace after a piece in the loop, so each
        // round starts on a piece and no empty ones are made. A text of whitespace alone gives an
        // empty list.
        while (s < top && is_space_byte(*s)) {
            ++s;
        }
        while (s < top && splits != 0) {
            const byte *start = s;
            while (s < top && !is_space_byte(*s)) {
                ++s;
            }
            px_obj_list_append(res, px_obj_new_str_of_type(type, start, s - start));
            while (s < top && is_space_byte(*s)) {
                ++s;
            }
            // The default of -1 means no limit: it is not counted down and so does not reach 0.
            if (splits > 0) {
                --splits;
            }
        }
        // Text is left over only when the limit has run out. It becomes one last piece with its
        // inner and trailing whitespace: '  a b  c ' with a limit of 1 gives 'a' and 'b  c '.
        if (s < top) {
            px_obj_list_append(res, px_obj_new_str_of_type(type, s, top - s));
        }
    } else {
        size_t sep_len;
        const byte *sep = arg_data(type, sep_in, &sep_len);
        // An empty separator would be found at s again and again without moving on, and the loop
        // would not end.
        if (sep_len == 0) {
            px_raise_ValueError(PX_ERROR_TEXT("empty separator"));
        }
        for (;;) {
            const byte *p = nullptr;
            if (splits != 0) {
                p = find_fwd(s, top - s, sep, sep_len);
            }
            if (p == nullptr) {
                // The rest after the last separator is added even when it is empty. So 'a,,b'
                // split at ',' gives 'a', '' and 'b', and an empty text gives one empty piece.
                px_obj_list_append(res, px_obj_new_str_of_type(type, s, top - s));
                break;
            }
            px_obj_list_append(res, px_obj_new_str_of_type(type, s, p - s));
            s = p + sep_len;
            if (splits > 0) {
                --splits;
            }
        }
    }
    return res;
}
PX_DEFINE_CONST_FUN_OBJ_KW(px_obj_str_split_obj, 1, str_split);

static px_obj_t str_rsplit(size_t n_args, const px_obj_t *args, px_map_t *kw_args) {
    px_arg_val_t vals[2];
    px_arg_parse_all(n_args - 1, args + 1, kw_args, 2, split_allowed_args, vals);
    // A negative limit means no limit, and str_split does the work with the same arguments.
    if (vals[ARG_maxsplit].u_int < 0) {
        return str_split(n_args, args, kw_args);
    }
    px_obj_t self_in = args[0];
    const px_obj_type_t *type = self_type(self_in);
    px_obj_t sep_in = vals[ARG_sep].u_obj;
    px_int_t splits = vals[ARG_maxsplit].u_int;
    if (sep_in == px_const_none) {
        px_raise_NotImplementedError(PX_ERROR_TEXT("rsplit(None,n)"));
    }
    size_t len, sep_len;
    const byte *data = self_data(self_in, &len);
    const byte *sep = arg_data(type, sep_in, &sep_len);
    if (sep_len == 0) {
        px_raise_ValueError(PX_ERROR_TEXT("empty separator"));
    }
    // Find the cut points from the right, then build left to right.
    // Cut positions are kept as offsets in a small list of ints.
    px_obj_t cuts = px_obj_new_list(0, nullptr);
    size_t end = len;
    while (splits > 0) {
        const byte *p = find_bwd(data, end, sep, sep_len);
        if (p == nullptr) {
            break;
        }
        px_obj_list_append(cuts, PX_OBJ_NEW_SMALL_INT(p - data));
        data = self_data(self_in, &len);
        // The next search ends where this match begins, so two separators cannot overlap.
        end = p - data;
        --splits;
    }
    size_t n_cuts;
    px_obj_t *cut_items;
    px_obj_list_get(cuts, &n_cuts, &cut_items);
    px_obj_t res = px_obj_new_list(0, nullptr);
    size_t from = 0;
    // The cuts were collected from right to left and are therefore read from the back. 'a,b,c'
    // split at ',' with a limit of 1 has the single cut 3: bytes 0 to 3 give 'a,b', from becomes
    // 4, and the rest, 'c', is added after the loop. Without a cut the whole text is that rest.
    for (size_t k = n_cuts; k > 0; --k) {
        size_t at = PX_OBJ_SMALL_INT_VALUE(cut_items[k - 1]);
        data = self_data(self_in, &len);
        px_obj_list_append(res, px_obj_new_str_of_type(type, data + from, at - from));
        px_obj_list_get(cuts, &n_cuts, &cut_items);
        from = at + sep_len;
    }
    data = self_data(self_in, &len);
    px_obj_list_append(res, px_obj_new_str_of_type(type, data + from, len - from));
    return res;
}
PX_DEFINE_CONST_FUN_OBJ_KW(px_obj_str_rsplit_obj, 1, str_rsplit);

static const px_arg_t splitlines_allowed_args[] = {
    {PX_QSTR_keepends, PX_ARG_BOOL, {.u_bool = false}},
};

static px_obj_t str_splitlines(size_t n_args, const px_obj_t *args, px_map_t *kw_args) {
    px_arg_val_t vals[1];
    px_arg_parse_all(n_args - 1, args + 1, kw_args, 1, splitlines_allowed_args, vals);
    bool keepends = vals[0].u_bool;
    px_obj_t self_in = args[0];
    const px_obj_type_t *type = self_type(self_in);
    px_obj_t res = px_obj_new_list(0, nullptr);
    size_t len;
    const byte *data = self_data(self_in, &len);
    size_t pos = 0;
    while (pos < len) {
        size_t e = pos;
        while (e < len && data[e] != '\n' && data[e] != '\r') {
            ++e;
        }
        size_t after = e;
        if (e < len) {
            // A carriage return and a line feed together are one line end. 'a\r\nb\n' gives e = 1
            // and after = 3, then e = 4 and after = 5. That is the length, so no empty line
            // follows the last line end.
            after = (data[e] == '\r' && e + 1 < len && data[e + 1] == '\n') ? e + 2 : e + 1;
        }
        px_obj_list_append(res, px_obj_new_str_of_type(type, data + pos, (keepends ? after : e) - pos));
        data = self_data(self_in, &len);
        pos = after;
    }
    return res;
}
PX_DEFINE_CONST_FUN_OBJ_KW(px_obj_str_splitlines_obj, 1, str_splitlines);

static px_obj_t str_starts_ends(size_t n_args, const px_obj_t *args, bool ends) {
    const px_obj_type_t *type = self_type(args[0]);
    size_t len;
    const byte *data = self_data(args[0], &len);
    const byte *start, *end;
    get_range(type, data, len, n_args, args, 2, &start, &end);
    // Crossed bounds count as an empty window, in which only an empty prefix or suffix matches.
    size_t wlen = end > start ? (size_t)(end - start) : 0;
    px_obj_t pre = args[1];
    size_t n_pre = 1;
    // A single prefix is treated as an array of one, so both forms share the loop. A tuple puts
    // its own items in that place; an empty tuple has nothing to match and gives False.
    px_obj_t *pres = &pre;
    if (px_obj_is_type(pre, &px_type_tuple)) {
        px_obj_tuple_get(pre, &n_pre, &pres);
    }
    for (size_t i = 0; i < n_pre; ++i) {
        size_t plen;
        const byte *p = arg_data(type, pres[i], &plen);
        // The length is tested first: it keeps the position of a suffix from falling before start,
        // and memcmp from reading beyond the window.
        if (plen <= wlen && memcmp(ends ? start + wlen - plen : start, p, plen) == 0) {
            return px_const_true;
        }
    }
    return px_const_false;
}
static px_obj_t str_startswith(size_t n_args, const px_obj_t *args) { return str_starts_ends(n_args, args, false); }
static px_obj_t str_endswith(size_t n_args, const px_obj_t *args) { return str_starts_ends(n_args, args, true); }
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_obj_str_startswith_obj, 2, 4, str_startswith);
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_obj_str_endswith_obj, 2, 4, str_endswith);

// Is the character (or byte) [c, c + clen) one of the characters of set?
static bool in_char_set(const byte *c, size_t clen, const byte *set, size_t set_len, bool by_char) {
    // Outside str a single byte decides, and clen is not used.
    if (!by_char) {
        return memchr(set, *c, set_len) != nullptr;
    }
    const byte *p = set, *top = set + set_len;
    while (p < top) {
        const byte *n = next_char(p, top);
        // Whole characters are compared, because different ones can have bytes in common: C3 A9
        // and C3 A8 are two characters with the same first byte.
        if ((size_t)(n - p) == clen && memcmp(p, c, clen) == 0) {
            return true;
        }
        p = n;
    }
    return false;
}

// which: 1 left, 2 right, 3 both.  For str the removal works character by
// character, so a multi-byte character is removed whole or not at all.
static px_obj_t str_strip_common(size_t n_args, const px_obj_t *args, int which) {
    px_obj_t self_in = args[0];
    const px_obj_type_t *type = self_type(self_in);
    static const byte whitespace[] = " \t\n\r\v\f";
    const byte *chars = whitespace;
    // The zero byte that ends the array is left out; otherwise zero bytes in the text would be
    // stripped as whitespace.
    size_t chars_len = sizeof(whitespace) - 1;
    if (n_args > 1 && args[1] != px_const_none) {
        chars = arg_data(type, args[1], &chars_len);
    }
    bool by_char = is_str_type(type);
    size_t len;
    const byte *data = self_data(self_in, &len);
    const byte *s = data, *top = data + len;
    if (which & 1) {
        while (s < top) {
            const byte *n = by_char ? next_char(s, top) : s + 1;
            if (!in_char_set(s, n - s, chars, chars_len, by_char)) {
                break;
            }
            s = n;
        }
    }
    if (which & 2) {
        while (top > s) {
            // Goes back from the last byte to the one that begins the last character, but not
            // beyond s, where the left pass stopped. If the left pass has removed everything, s
            // equals top and this loop does not run.
            const byte *p = top - 1;
            if (by_char) {
                while (p > s && utf8_is_nonascii_cont(*p)) {
                    --p;
                }
            }
            if (!in_char_set(p, top - p, chars, chars_len, by_char)) {
                break;
            }
            top = p;
        }
    }
    // Nothing was removed, so no new text has to be built.
    if (s == data && top == data + len) {
        return unchanged(self_in);
    }
    return px_obj_new_str_of_type(type, s, top - s);
}
static px_obj_t str_strip(size_t n_args, const px_obj_t *args) { return str_strip_common(n_args, args, 3); }
static px_obj_t str_lstrip(size_t n_args, const px_obj_t *args) { return str_strip_common(n_args, args, 1); }
static px_obj_t str_rstrip(size_t n_args, const px_obj_t *args) { return str_strip_common(n_args, args, 2); }
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_obj_str_strip_obj, 1, 2, str_strip);
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_obj_str_lstrip_obj, 1, 2, str_lstrip);
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_obj_str_rstrip_obj, 1, 2, str_rstrip);

static px_obj_t str_format_meth(size_t n_args, const px_obj_t *args, px_map_t *kwargs) {
    return px_obj_str_format(n_args, args, kwargs);
}
PX_DEFINE_CONST_FUN_OBJ_KW(px_obj_str_format_obj, 1, str_format_meth);

// replace(old, new[, count]).  Two passes: count the result, then build it
// into a buffer of exactly that size.  The size is computed with checked
// arithmetic, so a result too large to represent raises instead of
// wrapping into a short buffer.  For str an empty old inserts new at
// character boundaries, never inside a character.
static px_obj_t str_replace(size_t n_args, const px_obj_t *args) {
    px_obj_t self_in = args[0];
    const px_obj_type_t *type = self_type(self_in);
    px_int_t max_rep = -1;
    // The number of arguments includes the receiver, so 4 means that a count was given. A count of
    // 0 replaces nothing, and a negative one sets no limit.
    if (n_args == 4) {
        max_rep = px_obj_get_int(args[3]);
        if (max_rep == 0) {
            return unchanged(self_in);
        }
    }
    size_t len, old_len, new_len;
    const byte *data = self_data(self_in, &len);
    const byte *old = arg_data(type, args[1], &old_len);
    // Only the length is needed for now, but the call also checks the type: a new of the wrong
    // kind raises even if old does not occur in the text.
    arg_data(type, args[2], &new_len);
    // A longer old cannot occur. An empty old does not return here, even if the receiver is empty
    // too, since 0 is not greater than 0.
    if (old_len > len) {
        return unchanged(self_in);
    }
    bool by_char = is_str_type(type);
    // Pass 1: count.
    size_t n_rep = 0;
    if (old_len == 0) {
        // positions: before every character and at the end
        size_t positions = (by_char ? utf8_charlen(data, len) : len) + 1;
        n_rep = positions;
    } else {
        const byte *p = data, *top = data + len;
        while (p + old_len <= top) {
            // Matches are taken from the left and do not overlap, so 'aaa' holds 'aa' once. The
            // loop that builds the result has to step in the same way, because the buffer is sized
            // from this count.
            if (memcmp(p, old, old_len) == 0) {
                ++n_rep;
                p += old_len;
            } else {
                ++p;
            }
        }
    }
    if (max_rep >= 0 && (size_t)max_rep < n_rep) {
        n_rep = (size_t)max_rep;
    }
    if (n_rep == 0) {
        return unchanged(self_in);
    }
    // new length = len - n_rep * old_len + n_rep * new_len
    size_t total = px_checked_add(len - n_rep * old_len, px_checked_mul(n_rep, new_len));
    // Replacing 'aa' by 'b' in 'aaa' gives 3 - 1 * 2 + 1 * 1 = 2 bytes, the text 'ba'. The counted
    // matches lie side by side in the text, so n_rep * old_len is at most len and the subtraction
    // cannot wrap.
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    byte *out = (byte *)vstr.buf;
    data = self_data(self_in, &len);
    old = arg_data(type, args[1], &old_len);
    const byte *nw = arg_data(type, args[2], &new_len);
    const byte *p = data, *top = data + len;
    size_t done = 0;
    if (old_len == 0) {
        while (done < n_rep) {
            // new is written before each character and once at the end: 'ab' with '-' has 3
            // positions and gives '-a-b-'. With a count of 1 the loop ends after the first
            // character, the rest is copied below, and the result is '-ab'.
            memcpy(out, nw, new_len);
            out += new_len;
            ++done;
            // The position at the end has no character after it to copy.
            if (p >= top) {
                break;
            }
            const byte *n = by_char ? next_char(p, top) : p + 1;
            memcpy(out, p, n - p);
            out += n - p;
            p = n;
        }
    } else {
        while (done < n_rep && p + old_len <= top) {
            if (memcmp(p, old, old_len) == 0) {
                memcpy(out, nw, new_len);
                out += new_len;
                p += old_len;
                ++done;
            } else {
                *out++ = *p++;
            }
        }
    }
    // Copies the rest in one piece: what follows the last match, or what the count left
    // unreplaced.
    memcpy(out, p, top - p);
    out += top - p;
    vstr.len = out - (byte *)vstr.buf;
    return px_obj_new_str_type_from_vstr(type, &vstr);
}
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_obj_str_replace_obj, 3, 4, str_replace);

static px_obj_t str_partitioner(px_obj_t self_in, px_obj_t arg, bool forward) {
    const px_obj_type_t *type = self_type(self_in);
    size_t len, sep_len;
    const byte *data = self_data(self_in, &len);
    const byte *sep = arg_data(type, arg, &sep_len);
    if (sep_len == 0) {
        px_raise_ValueError(PX_ERROR_TEXT("empty separator"));
    }
    px_obj_t empty = empty_of_type(type);
    px_obj_t res[3] = {empty, empty, empty};
    data = self_data(self_in, &len);
    sep = arg_data(type, arg, &sep_len);
    const byte *p = forward ? find_fwd(data, len, sep, sep_len) : find_bwd(data, len, sep, sep_len);
    if (p == nullptr) {
        // Without a match the whole text goes first for partition and last for rpartition, and the
        // other two places stay empty.
        res[forward ? 0 : 2] = unchanged(self_in);
    } else {
        // The position is kept as an offset, so it stays right when the data is fetched again
        // after an allocation. rpartition of 'a.b.c' at '.' has at = 3 and gives 'a.b', '.' and
        // 'c'.
        size_t at = p - data;
        res[0] = px_obj_new_str_of_type(type, data, at);
        data = self_data(self_in, &len);
        // An immutable separator of the receiver's own type can stand in the result itself. A
        // bytearray must not be shared, and a separator of another kind has to be converted, so
        // both are copied.
        if (self_type(arg) == type && type != &px_type_bytearray) {
            res[1] = arg;
        } else {
            sep = arg_data(type, arg, &sep_len);
            res[1] = px_obj_new_str_of_type(type, sep, sep_len);
        }
        data = self_data(self_in, &len);
        res[2] = px_obj_new_str_of_type(type, data + at + sep_len, len - at - sep_len);
    }
    return px_obj_new_tuple(3, res);
}
static px_obj_t str_partition(px_obj_t self_in, px_obj_t arg) { return str_partitioner(self_in, arg, true); }
static px_obj_t str_rpartition(px_obj_t self_in, px_obj_t arg) { return str_partitioner(self_in, arg, false); }
PX_DEFINE_CONST_FUN_OBJ_2(px_obj_str_partition_obj, str_partition);
PX_DEFINE_CONST_FUN_OBJ_2(px_obj_str_rpartition_obj, str_rpartition);

// center(width): width counts characters for str, as the text's length does.
static px_obj_t str_center(px_obj_t self_in, px_obj_t width_in) {
    const px_obj_type_t *type = self_type(self_in);
    px_int_t width = px_obj_get_int(width_in);
    size_t len;
    const byte *data = self_data(self_in, &len);
    size_t chars = is_str_type(type) ? utf8_charlen(data, len) : len;
    // A width of 0 or less is caught by the first test, so the cast to size_t sees only positive
    // values.
    if (width <= 0 || chars >= (size_t)width) {
        return unchanged(self_in);
    }
    size_t pad = (size_t)width - chars;
    // The padding is computed in characters but added to the length in bytes: 'é' centred in 4 has
    // 1 character and 2 bytes, so pad is 3 and total is 5.
    size_t total = px_checked_add(len, pad);
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    data = self_data(self_in, &len);
    // An odd space goes to the right: 'ab' in a width of 5 has pad 3, with 1 space before the text
    // and 2 after it. The buffer is filled with spaces first, and the text is then written over
    // them.
    size_t left = pad / 2;
    memset(vstr.buf, ' ', total);
    memcpy(vstr.buf + left, data, len);
    return px_obj_new_str_type_from_vstr(type, &vstr);
}
PX_DEFINE_CONST_FUN_OBJ_2(px_obj_str_center_obj, str_center);

static px_obj_t str_caseconv(px_obj_t self_in, bool upper) {
    const px_obj_type_t *type = self_type(self_in);
    size_t len;
    self_data(self_in, &len);
    vstr_t vstr;
    vstr_init_len(&vstr, len);
    const byte *data = self_data(self_in, &len);
    for (size_t i = 0; i < len; ++i) {
        byte b = data[i];
        // Only ASCII letters change, and their two cases are 32 apart: 'a' is 97 and 'A' is 65.
        // The bytes of multi-byte characters are 0x80 or more and pass through, so the text keeps
        // its length and stays valid UTF-8.
        if (upper && b >= 'a' && b <= 'z') {
            b -= 32;
        } else if (!upper && b >= 'A' && b <= 'Z') {
            b += 32;
        }
        vstr.buf[i] = (char)b;
    }
    return px_obj_new_str_type_from_vstr(type, &vstr);
}
static px_obj_t str_lower(px_obj_t self_in) { return str_caseconv(self_in, false); }
static px_obj_t str_upper(px_obj_t self_in) { return str_caseconv(self_in, true); }
PX_DEFINE_CONST_FUN_OBJ_1(px_obj_str_lower_obj, str_lower);
PX_DEFINE_CONST_FUN_OBJ_1(px_obj_str_upper_obj, str_upper);

enum { CLS_SPACE, CLS_ALPHA, CLS_DIGIT, CLS_UPPER, CLS_LOWER };

static bool byte_in_class(byte b, int cls) {
    // The default case is the digit test. CLS_UPPER and CLS_LOWER must not arrive here, or they
    // would be tested as digits; str_class_test deals with them itself.
    switch (cls) {
        case CLS_SPACE: return is_space_byte(b);
        case CLS_ALPHA: return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
        default: return b >= '0' && b <= '9';
    }
}

static px_obj_t str_class_test(px_obj_t self_in, int cls) {
    size_t len;
    const byte *data = self_data(self_in, &len);
    // The last loop below finds no failing byte in an empty text and would answer True, so this
    // case is settled first.
    if (len == 0) {
        return px_const_false;
    }
    if (cls == CLS_UPPER || cls == CLS_LOWER) {
        // Upper and lower are judged over the whole text: a letter of the wrong case fails it,
        // other bytes are passed over, and at least one letter is needed. 'A1' is upper, while '1'
        // is neither upper nor lower.
        bool any_alpha = false;
        for (size_t i = 0; i < len; ++i) {
            byte b = data[i];
            if (b >= 'a' && b <= 'z') {
                if (cls == CLS_UPPER) {
                    return px_const_false;
                }
                any_alpha = true;
            } else if (b >= 'A' && b <= 'Z') {
                if (cls == CLS_LOWER) {
                    return px_const_false;
                }
                any_alpha = true;
            }
        }
        return px_obj_new_bool(any_alpha);
    }
    for (size_t i = 0; i < len; ++i) {
        // The classes hold ASCII characters only, so a byte of a multi-byte character fails each
        // of these tests.
        if (!byte_in_class(data[i], cls)) {
            return px_const_false;
        }
    }
    return px_const_true;
}
static px_obj_t str_isspace(px_obj_t self_in) { return str_class_test(self_in, CLS_SPACE); }
static px_obj_t str_isalpha(px_obj_t self_in) { return str_class_test(self_in, CLS_ALPHA); }
static px_obj_t str_isdigit(px_obj_t self_in) { return str_class_test(self_in, CLS_DIGIT); }
static px_obj_t str_isupper(px_obj_t self_in) { return str_class_test(self_in, CLS_UPPER); }
static px_obj_t str_islower(px_obj_t self_in) { return str_class_test(self_in, CLS_LOWER); }
PX_DEFINE_CONST_FUN_OBJ_1(px_obj_str_isspace_obj, str_isspace);
PX_DEFINE_CONST_FUN_OBJ_1(px_obj_str_isalpha_obj, str_isalpha);
PX_DEFINE_CONST_FUN_OBJ_1(px_obj_str_isdigit_obj, str_isdigit);
PX_DEFINE_CONST_FUN_OBJ_1(px_obj_str_isupper_obj, str_isupper);
PX_DEFINE_CONST_FUN_OBJ_1(px_obj_str_islower_obj, str_islower);

// encode(...) is bytes(self, "utf-8"); decode(...) is str(self, "utf-8").
// Further arguments are accepted and not looked at.
static px_obj_t str_encode(size_t n_args, const px_obj_t *args) {
    // The encoding is filled in because bytes_make_new refuses a str without one. The count
    // includes the receiver, so the third value goes along only if the caller gave both an
    // encoding and a further argument.
    px_obj_t a[3] = {args[0], PX_OBJ_NEW_QSTR(PX_QSTR_utf_dash_8), px_const_none};
    return bytes_make_new(&px_type_bytes, n_args > 2 ? 3 : 2, 0, a);
}
PX_DEFINE_CONST_FUN_OBJ_VAR(px_obj_str_encode_obj, 1, str_encode);

static px_obj_t bytes_decode(size_t n_args, const px_obj_t *args) {
    // The encoding sends str_make_new to its decoding path. With the object alone it would print
    // it, and the result would show the b and the quotes.
    px_obj_t a[3] = {args[0], PX_OBJ_NEW_QSTR(PX_QSTR_utf_dash_8), px_const_none};
    return str_make_new(&px_type_str, n_args > 2 ? 3 : 2, 0, a);
}
PX_DEFINE_CONST_FUN_OBJ_VAR(px_obj_bytes_decode_obj, 1, bytes_decode);

static px_obj_t bytes_hex(size_t n_args, const px_obj_t *args) {
    px_buffer_info_t bi;
    px_get_buffer_raise(args[0], &bi, PX_BUFFER_READ);
    char sep = 0;
    if (n_args > 1) {
        size_t sl;
        const char *s = px_obj_str_get_data(args[1], &sl);
        // An empty separator leaves sep at 0, which stands for no separator.
        if (sl > 0) {
            sep = s[0];
        }
    }
    if (bi.len == 0) {
        return PX_OBJ_NEW_QSTR(PX_QSTR_);
    }
    // Each byte takes two digits, and a separator stands between neighbours: 3 bytes with a
    // separator take 3 * 2 + 2 = 8 characters. The empty case has returned already, so bi.len - 1
    // cannot wrap.
    size_t out_len = px_checked_mul(bi.len, 2);
    if (sep) {
        out_len = px_checked_add(out_len, bi.len - 1);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, out_len);
    px_get_buffer_raise(args[0], &bi, PX_BUFFER_READ);
    static const char hexd[] = "0123456789abcdef";
    char *o = vstr.buf;
    for (size_t i = 0; i < bi.len; ++i) {
        if (i > 0 && sep) {
            *o++ = sep;
        }
        // The upper four bits are written first: 0xAF gives 'a' and then 'f'.
        byte b = ((const byte *)bi.buf)[i];
        *o++ = hexd[b >> 4];
        *o++ = hexd[b & 15];
    }
    return px_obj_new_str_type_from_vstr(&px_type_str, &vstr);
}
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_obj_bytes_hex_obj, 1, 2, bytes_hex);

static int hex_digit(byte c) {
    // Gives the value 0 to 15 for a digit in either case, and -1 for any other byte, which the
    // caller turns into an error.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

static px_obj_t bytes_fromhex(px_obj_t type_in, px_obj_t arg) {
    size_t len;
    const byte *s = (const byte *)px_obj_str_get_data(arg, &len);
    vstr_t vstr;
    // Two digits make one byte, so half the length of the input is enough room. The extra 1 keeps
    // the size above 0 for an empty input.
    vstr_init(&vstr, len / 2 + 1);
    s = (const byte *)px_obj_str_get_data(arg, &len);
    const byte *top = s + len;
    while (s < top) {
        // Whitespace may stand between pairs but not inside one: '0a 1B' gives the bytes 0A and
        // 1B, while in '0 a' the space is read as the second digit and raises.
        if (is_space_byte(*s)) {
            ++s;
            continue;
        }
        int hi = hex_digit(*s++);
        // A single digit left at the end gets -1 as its partner, so 'abc' raises too. The test of
        // s comes first, so nothing is read past the end.
        int lo = s < top ? hex_digit(*s++) : -1;
        if (hi < 0 || lo < 0) {
            px_raise_ValueError(PX_ERROR_TEXT("non-hex digit"));
        }
        vstr_add_byte(&vstr, (byte)(hi << 4 | lo));
    }
    const px_obj_type_t *type = (const px_obj_type_t *)type_in;
    // The class on which the method was called decides the kind of the result; it arrives as the
    // first argument because the method is wrapped as a class method.
    if (type == &px_type_bytearray) {
        return px_obj_new_str_type_from_vstr(&px_type_bytearray, &vstr);
    }
    return px_obj_new_bytes_from_vstr(&vstr);
}
static PX_DEFINE_CONST_FUN_OBJ_2(bytes_fromhex_fun_obj, bytes_fromhex);
const px_obj_static_class_method_t px_obj_bytes_fromhex_obj = {{&px_type_classmethod}, PX_ROM_PTR(&bytes_fromhex_fun_obj)};

// ---------------------------------------------------------------------------
// The shared method table and its four windows

static const px_rom_map_elem_t str_bytes_methods_table[] = {
    // array: entries 0..1; bytearray: 0..30; bytes: 2..30; str: 5..31
    {PX_ROM_QSTR(PX_QSTR_append), PX_ROM_PTR(&px_obj_array_append_obj)},
    {PX_ROM_QSTR(PX_QSTR_extend), PX_ROM_PTR(&px_obj_array_extend_obj)},
    {PX_ROM_QSTR(PX_QSTR_hex), PX_ROM_PTR(&px_obj_bytes_hex_obj)},
    {PX_ROM_QSTR(PX_QSTR_fromhex), PX_ROM_PTR(&px_obj_bytes_fromhex_obj)},
    {PX_ROM_QSTR(PX_QSTR_decode), PX_ROM_PTR(&px_obj_bytes_decode_obj)},
    {PX_ROM_QSTR(PX_QSTR_find), PX_ROM_PTR(&px_obj_str_find_obj)},
    {PX_ROM_QSTR(PX_QSTR_rfind), PX_ROM_PTR(&px_obj_str_rfind_obj)},
    {PX_ROM_QSTR(PX_QSTR_index), PX_ROM_PTR(&px_obj_str_index_obj)},
    {PX_ROM_QSTR(PX_QSTR_rindex), PX_ROM_PTR(&px_obj_str_rindex_obj)},
    {PX_ROM_QSTR(PX_QSTR_join), PX_ROM_PTR(&px_obj_str_join_obj)},
    {PX_ROM_QSTR(PX_QSTR_split), PX_ROM_PTR(&px_obj_str_split_obj)},
    {PX_ROM_QSTR(PX_QSTR_splitlines), PX_ROM_PTR(&px_obj_str_splitlines_obj)},
    {PX_ROM_QSTR(PX_QSTR_rsplit), PX_ROM_PTR(&px_obj_str_rsplit_obj)},
    {PX_ROM_QSTR(PX_QSTR_startswith), PX_ROM_PTR(&px_obj_str_startswith_obj)},
    {PX_ROM_QSTR(PX_QSTR_endswith), PX_ROM_PTR(&px_obj_str_endswith_obj)},
    {PX_ROM_QSTR(PX_QSTR_strip), PX_ROM_PTR(&px_obj_str_strip_obj)},
    {PX_ROM_QSTR(PX_QSTR_lstrip), PX_ROM_PTR(&px_obj_str_lstrip_obj)},
    {PX_ROM_QSTR(PX_QSTR_rstrip), PX_ROM_PTR(&px_obj_str_rstrip_obj)},
    {PX_ROM_QSTR(PX_QSTR_format), PX_ROM_PTR(&px_obj_str_format_obj)},
    {PX_ROM_QSTR(PX_QSTR_replace), PX_ROM_PTR(&px_obj_str_replace_obj)},
    {PX_ROM_QSTR(PX_QSTR_count), PX_ROM_PTR(&px_obj_str_count_obj)},
    {PX_ROM_QSTR(PX_QSTR_partition), PX_ROM_PTR(&px_obj_str_partition_obj)},
    {PX_ROM_QSTR(PX_QSTR_rpartition), PX_ROM_PTR(&px_obj_str_rpartition_obj)},
    {PX_ROM_QSTR(PX_QSTR_center), PX_ROM_PTR(&px_obj_str_center_obj)},
    {PX_ROM_QSTR(PX_QSTR_lower), PX_ROM_PTR(&px_obj_str_lower_obj)},
    {PX_ROM_QSTR(PX_QSTR_upper), PX_ROM_PTR(&px_obj_str_upper_obj)},
    {PX_ROM_QSTR(PX_QSTR_isspace), PX_ROM_PTR(&px_obj_str_isspace_obj)},
    {PX_ROM_QSTR(PX_QSTR_isalpha), PX_ROM_PTR(&px_obj_str_isalpha_obj)},
    {PX_ROM_QSTR(PX_QSTR_isdigit), PX_ROM_PTR(&px_obj_str_isdigit_obj)},
    {PX_ROM_QSTR(PX_QSTR_isupper), PX_ROM_PTR(&px_obj_str_isupper_obj)},
    {PX_ROM_QSTR(PX_QSTR_islower), PX_ROM_PTR(&px_obj_str_islower_obj)},
    {PX_ROM_QSTR(PX_QSTR_encode), PX_ROM_PTR(&px_obj_str_encode_obj)},
};
// The windows below are fixed positions in the table, so adding or moving an entry can give a
// method to the wrong type. append and extend come first, outside the windows of bytes and str;
// decode sits just before the window of str; encode comes last, where only that window reaches.
static_assert(PX_ARRAY_SIZE(str_bytes_methods_table) == 32, "one table of 32 methods");

// Each size follows from its window: 0 to 30 makes 31 entries for bytearray, 2 to 30 makes 29 for
// bytes, and 5 to 31 makes 27 for str.
PX_DEFINE_CONST_DICT_WITH_SIZE(px_obj_array_locals_dict, &str_bytes_methods_table[0], 2);
PX_DEFINE_CONST_DICT_WITH_SIZE(px_obj_bytearray_locals_dict, &str_bytes_methods_table[0], 31);
PX_DEFINE_CONST_DICT_WITH_SIZE(px_obj_bytes_locals_dict, &str_bytes_methods_table[2], 29);
PX_DEFINE_CONST_DICT_WITH_SIZE(px_obj_str_locals_dict, &str_bytes_methods_table[5], 27);

// ---------------------------------------------------------------------------
// The types

PX_DEFINE_CONST_OBJ_TYPE(px_type_str, PX_QSTR_str, PX_TYPE_FLAG_JSON_PRINTABLE | PX_TYPE_FLAG_STACK_SLICE_OK,
    make_new, str_make_new,
    print, str_print,
    unary_op, str_unary_op,
    binary_op, px_obj_str_binary_op,
    subscr, str_subscr,
    iter, str_getiter,
    buffer, str_get_buffer,
    locals_dict, (px_obj_dict_t *)&px_obj_str_locals_dict);

// binary_op has to be the same function as in px_type_str, because px_obj_is_str_like recognises
// both types by it. The iterator is a different one, as bytes yield ints where a str yields
// characters.
PX_DEFINE_CONST_OBJ_TYPE(px_type_bytes, PX_QSTR_bytes, PX_TYPE_FLAG_STACK_SLICE_OK,
    make_new, bytes_make_new,
    print, str_print,
    binary_op, px_obj_str_binary_op,
    subscr, str_subscr,
    iter, bytes_getiter,
    buffer, str_get_buffer,
    locals_dict, (px_obj_dict_t *)&px_obj_bytes_locals_dict);
