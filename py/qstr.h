// Interned strings: each distinct byte string stored once, named by its id.
#pragma once

#include "py/misc.h"

typedef size_t qstr;
typedef uint16_t qstr_short_t;

// PX_QSTR_<name> constants for every name the firmware's sources mention,
// generated at build time by scanning the sources (tools/makeqstrdata.py).
// Names with characters that are not identifier characters are spelled out:
//   _lt_ <   _gt_ >   _dot_ .   _dash_ -   _slash_ /   _star_ *   _space_ (space)
//   _newline_ (newline)   _colon_ :   _comma_ ,   _equal_ =   _percent_ %
//   _hash_ #   _open_ (   _close_ )   _brace_open_ {   _brace_close_ }
//   _bracket_open_ [   _bracket_close_ ]   _question_ ?   _bang_ !   _at_ @
//   _plus_ +   _tilde_ ~   _pipe_ |   _caret_ ^   _amp_ &   _semicolon_ ;
//   _quote_ "   _apos_ '   _backslash_ \   _dollar_ $
// PX_QSTR_NULL is id 0 and PX_QSTR_ is the empty string (id 1).
#include "genhdr/qstrdefs.generated.h"

typedef struct _qstr_pool_t {
    const struct _qstr_pool_t *prev;
    size_t total_prev_len : 31;
    size_t is_sorted : 1;
    size_t alloc;
    size_t len;
    uint8_t *hashes;
    uint8_t *lengths;
    const char *qstrs[];
} qstr_pool_t;

#define QSTR_FROM_STR_STATIC(s) (qstr_from_strn((s), strlen(s)))
#define QSTR_TOTAL() (PX_STATE_VM(last_pool)->total_prev_len + PX_STATE_VM(last_pool)->len)

void qstr_init(void);
void qstr_reset(void);
size_t qstr_compute_hash(const byte *data, size_t len);
// All 32 bits of the same hash (low 8 bits = qstr_compute_hash): table
// placement for large maps and the run-time intern index.
uint32_t qstr_compute_wide_hash(const byte *data, size_t len);
qstr qstr_find_strn(const char *str, size_t str_len);  // 0 if not found
// The same, also giving the text's hash (qstr_compute_hash), or 0 when the
// text is too long to be interned and was not hashed.
qstr qstr_find_strn_hash(const char *str, size_t str_len, size_t *hash_out);
qstr qstr_from_str(const char *str);
qstr qstr_from_strn(const char *str, size_t len);
size_t qstr_hash_dynamic(qstr q);
size_t qstr_len(qstr q);
const char *qstr_str(qstr q);
const byte *qstr_data(qstr q, size_t *len);
void qstr_pool_info(size_t *n_pool, size_t *n_qstr, size_t *n_str_data_bytes, size_t *n_total_bytes);
extern const qstr_pool_t px_qstr_const_pool;  // the main built-in pool
extern const qstr_pool_t px_qstr_static_pool; // ids 0..216, fixed order
#define PX_QSTR_STATIC_POOL_LEN (217)

// The hash of a built-in name straight from its pool; names made at run
// time search the pools.
static inline size_t qstr_hash(qstr q) {
    if (q < PX_QSTR_STATIC_POOL_LEN) {
        return px_qstr_static_pool.hashes[q];
    }
    if (q < PX_QSTR_number_of) {
        return px_qstr_const_pool.hashes[q - PX_QSTR_STATIC_POOL_LEN];
    }
    return qstr_hash_dynamic(q);
}
