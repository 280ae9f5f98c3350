// Interned strings.  Two pools are built into flash (the static pool in a
// fixed order, then the sorted main pool); strings interned at run time go
// into pools and character chunks in the VM heap, reachable only through
// last_pool and the chunk fields of the state.

#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/gc.h"
#include <cstdlib>

#define QSTR_CHUNK_MIN (128)
#define QSTR_MAX_LEN (255)

// ---------------------------------------------------------------------------
// The built-in pools, from the generated rows.

#define QDEF_STATIC(id, hash, len, str) hash,
#define QDEF_MAIN(id, hash, len, str)
static constexpr uint8_t static_hashes[] = {
#include "genhdr/qstrdefs.data.h"
};
#undef QDEF_STATIC
#define QDEF_STATIC(id, hash, len, str) len,
static const uint8_t static_lengths[] = {
#include "genhdr/qstrdefs.data.h"
};
#undef QDEF_STATIC
#undef QDEF_MAIN
#define QDEF_STATIC(id, hash, len, str)
#define QDEF_MAIN(id, hash, len, str) hash,
static constexpr uint8_t main_hashes[] = {
#include "genhdr/qstrdefs.data.h"
};
#undef QDEF_MAIN
#define QDEF_MAIN(id, hash, len, str) len,
static const uint8_t main_lengths[] = {
#include "genhdr/qstrdefs.data.h"
};
#undef QDEF_STATIC
#undef QDEF_MAIN

static_assert(PX_QSTR_STATIC_COUNT == 217 && PX_QSTR_STATIC_POOL_LEN == 217, "the static pool has 217 entries");
static_assert(PX_QSTR_STATIC_COUNT + PX_QSTR_MAIN_COUNT == PX_QSTR_number_of, "built-in ids end where the enum ends");
static_assert(sizeof(static_hashes) == PX_QSTR_STATIC_COUNT, "static pool rows");
static_assert(sizeof(qstr_pool_t) == 24, "pool header is six words");

// Every new short string is looked up, usually without being found.  The
// static pool cannot be bisected (its order is fixed) and bisecting the main
// pool costs a string comparison per step: both pools' entries grouped by
// hash, built at compile time into flash, let a lookup compare only the
// entries that share the query's 8-bit hash.
template <size_t N> struct by_hash_t {
    uint16_t start[257];  // entries with hash h: order[start[h] .. start[h + 1])
    uint16_t order[N];    // entry indices grouped by hash
};

template <size_t N> static constexpr by_hash_t<N> make_by_hash(const uint8_t (&hashes)[N]) {
    by_hash_t<N> t{};
    unsigned count[256] = {};
    for (size_t i = 0; i < N; i++) {
        count[hashes[i]]++;
    }
    unsigned next[256] = {};
    unsigned pos = 0;
    for (unsigned h = 0; h < 256; h++) {
        t.start[h] = (uint16_t)pos;
        next[h] = pos;
        pos += count[h];
    }
    t.start[256] = (uint16_t)pos;
    for (size_t i = 0; i < N; i++) {
        t.order[next[hashes[i]]++] = (uint16_t)i;
    }
    return t;
}

static constexpr by_hash_t<PX_QSTR_STATIC_COUNT> static_by_hash = make_by_hash(static_hashes);
static constexpr by_hash_t<PX_QSTR_MAIN_COUNT> main_by_hash = make_by_hash(main_hashes);
static_assert(PX_QSTR_MAIN_COUNT < 65536, "entry indices fit 16 bits");

template <size_t N>
static inline qstr bucket_find(const by_hash_t<N> &t, const uint8_t *lengths, const qstr_pool_t *pool,
    size_t hash, const char *str, size_t str_len) {
    for (unsigned k = t.start[hash]; k < t.start[hash + 1]; k++) {
        unsigned i = t.order[k];
        if (lengths[i] == str_len && memcmp(pool->qstrs[i], str, str_len) == 0) {
            return pool->total_prev_len + i;  // never the null qstr: str_len > 0
        }
    }
    return 0;
}

const qstr_pool_t px_qstr_static_pool = {
    nullptr,
    0,
    0,  // not sorted: searched linearly
    10,
    PX_QSTR_STATIC_COUNT,
    const_cast<uint8_t *>(static_hashes),
    const_cast<uint8_t *>(static_lengths),
    {
#define QDEF_STATIC(id, hash, len, str) str,
#define QDEF_MAIN(id, hash, len, str)
#include "genhdr/qstrdefs.data.h"
#undef QDEF_STATIC
#undef QDEF_MAIN
    },
};

const qstr_pool_t px_qstr_const_pool = {
    &px_qstr_static_pool,
    PX_QSTR_STATIC_COUNT,
    1,  // sorted: bisected
    10,
    PX_QSTR_MAIN_COUNT,
    const_cast<uint8_t *>(main_hashes),
    const_cast<uint8_t *>(main_lengths),
    {
#define QDEF_STATIC(id, hash, len, str)
#define QDEF_MAIN(id, hash, len, str) str,
#include "genhdr/qstrdefs.data.h"
#undef QDEF_STATIC
#undef QDEF_MAIN
    },
};

// ---------------------------------------------------------------------------

uint32_t qstr_compute_wide_hash(const byte *data, size_t len) {
    uint32_t hash = 5381;
    for (const byte *top = data + len; data < top; data++) {
        hash = (hash * 33) ^ *data;
    }
    // 0 in the low byte means "not computed yet" in str objects.
    if ((hash & 0xff) == 0) {
        hash |= 1;
    }
    return hash;
}

size_t qstr_compute_hash(const byte *data, size_t len) {
    return qstr_compute_wide_hash(data, len) & 0xff;
}

// ---------------------------------------------------------------------------
// A filter over every interned text: two bits per text, chosen from its
// full hash.  Every new string of fewer than QSTR_MAX_LEN bytes asks
// whether an interned equal exists, and nearly all are new text: a clear
// bit answers "no" without searching the pools and the index.

#if PX_OPT_FAST_PATHS
#ifndef PX_QSTR_FILTER_BITS
#define PX_QSTR_FILTER_BITS (16384)
#endif
static_assert((PX_QSTR_FILTER_BITS & (PX_QSTR_FILTER_BITS - 1)) == 0, "filter size is a power of two");
static uint32_t qstr_filter[PX_QSTR_FILTER_BITS / 32];
static bool qstr_filter_ready;

static inline void filter_bits(uint32_t wide, size_t *a, size_t *b) {
    *a = wide & (PX_QSTR_FILTER_BITS - 1);
    *b = ((wide * 2654435769u) >> 13) & (PX_QSTR_FILTER_BITS - 1);
}

static void filter_add(const char *data, size_t len) {
    size_t a, b;
    filter_bits(qstr_compute_wide_hash((const byte *)data, len), &a, &b);
    qstr_filter[a / 32] |= (uint32_t)1 << (a % 32);
    qstr_filter[b / 32] |= (uint32_t)1 << (b % 32);
}

static inline bool filter_may_hold(uint32_t wide) {
    if (!qstr_filter_ready) {
        return true;
    }
    size_t a, b;
    filter_bits(wide, &a, &b);
    return (qstr_filter[a / 32] >> (a % 32) & 1) && (qstr_filter[b / 32] >> (b % 32) & 1);
}

// The built-in names' bits, worked out by the compiler (a table in flash).
struct builtin_text_t {
    const char *str;
    size_t len;
};
#define QDEF_STATIC(id, hash, len, str) {str, len},
#define QDEF_MAIN(id, hash, len, str) {str, len},
static constexpr builtin_text_t builtin_texts[] = {
#include "genhdr/qstrdefs.data.h"
};
#undef QDEF_STATIC
#undef QDEF_MAIN

struct builtin_filter_t {
    uint32_t words[PX_QSTR_FILTER_BITS / 32];
};

static constexpr builtin_filter_t make_builtin_filter() {
    builtin_filter_t f{};
    for (const builtin_text_t &t : builtin_texts) {
        uint32_t hash = 5381;  // as qstr_compute_wide_hash
        for (size_t i = 0; i < t.len; i++) {
            hash = (hash * 33) ^ (uint8_t)t.str[i];
        }
        if ((hash & 0xff) == 0) {
            hash |= 1;
        }
        size_t a = hash & (PX_QSTR_FILTER_BITS - 1);
        size_t b = ((hash * 2654435769u) >> 13) & (PX_QSTR_FILTER_BITS - 1);
        f.words[a / 32] |= (uint32_t)1 << (a % 32);
        f.words[b / 32] |= (uint32_t)1 << (b % 32);
    }
    return f;
}
static constexpr builtin_filter_t builtin_filter = make_builtin_filter();

static void filter_build(void) {
    memcpy(qstr_filter, builtin_filter.words, sizeof(qstr_filter));
    qstr_filter_ready = true;
}
#else
// (the board's build searches the pools every time: no filter in its RAM)
static inline void filter_add(const char *data, size_t len) {
    (void)data;
    (void)len;
}
static inline bool filter_may_hold(uint32_t wide) {
    (void)wide;
    return true;
}
static inline void filter_build(void) {
}
#endif

void qstr_init(void) {
    filter_build();
    PX_STATE_VM(last_pool) = &px_qstr_const_pool;
    PX_STATE_VM(qstr_index) = nullptr;
    PX_STATE_VM(qstr_index_alloc) = 0;
    PX_STATE_VM(qstr_last_found_pool) = nullptr;
    PX_STATE_VM(qstr_last_chunk) = nullptr;
    PX_STATE_VM(qstr_last_alloc) = 0;
    PX_STATE_VM(qstr_last_used) = 0;
}

void qstr_reset(void) {
    qstr_init();
}

// The newest pool.  Before the first VM starts (supervisor messages at
// boot) only the built-in pools exist.
static inline const qstr_pool_t *newest_pool(void) {
    const qstr_pool_t *p = PX_STATE_VM(last_pool);
    return p != nullptr ? p : &px_qstr_const_pool;
}

// Compares the query with an entry over at most len bytes, as unsigned
// bytes, stopping at a zero byte (the entry's terminator).
static int prefix_compare(const char *query, const char *entry, size_t len) {
    for (size_t i = 0; i < len; i++) {
        byte a = (byte)query[i];
        byte b = (byte)entry[i];
        if (a != b) {
            return a < b ? -1 : 1;
        }
        if (a == 0) {
            break;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The run-time index.  Run-time pools are unsorted, and a program may intern
// tens of thousands of strings: scanning them all on every lookup (every new
// short string is looked up) would make interning quadratic.  An open-
// addressed table of ids, kept beside the pools in the VM heap, finds a
// run-time entry by its full hash.  The pools stay the record; the index is
// only a cache: whenever it exists it holds every run-time id, and when it
// cannot grow it is dropped and lookups scan the pools until a later
// rebuild succeeds.

static const qstr_pool_t *find_pool(qstr q, size_t *index);

#define QSTR_INDEX_MIN (32)    // slots of the first index
#define QSTR_INDEX_FIRST (8)   // run-time names that are worth an index

static inline size_t index_slot(uint32_t wide, size_t alloc) {
    // Fibonacci hashing: the top bits of the product spread similar texts.
    return (size_t)((wide * 2654435769u) >> 7) & (alloc - 1);
}

static inline bool index_in_use(void) {
    return PX_STATE_VM(qstr_index) != nullptr && PX_STATE_VM(last_pool) != nullptr
        && PX_STATE_VM(last_pool) != &px_qstr_const_pool && PX_STATE_VM(last_pool) != &px_qstr_static_pool;
}

static inline size_t run_time_count(void) {
    const qstr_pool_t *p = PX_STATE_VM(last_pool);
    return p->total_prev_len + p->len - (px_qstr_const_pool.total_prev_len + px_qstr_const_pool.len);
}

static void index_put(uint32_t *index, size_t alloc, qstr id, const char *data, size_t len) {
    size_t pos = index_slot(qstr_compute_wide_hash((const byte *)data, len), alloc);
    while (index[pos] != 0) {
        pos = (pos + 1) & (alloc - 1);
    }
    index[pos] = (uint32_t)id;
}

// Builds an index of alloc slots over every run-time pool; false (and no
// index) when the heap has no room for it.
static bool index_build(size_t alloc) {
    PX_STATE_VM(qstr_index) = nullptr;
    PX_STATE_VM(qstr_index_alloc) = 0;
    size_t bytes = px_checked_mul(alloc, sizeof(uint32_t));
    uint32_t *index = (uint32_t *)m_malloc_maybe_without_collect(bytes);
    if (index == nullptr) {
        return false;
    }
    memset(index, 0, bytes);
    for (const qstr_pool_t *pool = PX_STATE_VM(last_pool); pool != &px_qstr_const_pool; pool = pool->prev) {
        for (size_t i = 0; i < pool->len; i++) {
            index_put(index, alloc, pool->total_prev_len + i, pool->qstrs[i], pool->lengths[i]);
        }
    }
    PX_STATE_VM(qstr_index) = index;
    PX_STATE_VM(qstr_index_alloc) = alloc;
    return true;
}

// Records the newest run-time id, growing the index at three quarters full.
static void index_note_new_entry(qstr id, const char *data, size_t len) {
    size_t n = run_time_count();
    size_t alloc = PX_STATE_VM(qstr_index_alloc);
    if (PX_STATE_VM(qstr_index) != nullptr && n <= alloc - alloc / 4) {
        index_put(PX_STATE_VM(qstr_index), alloc, id, data, len);
        return;
    }
    if (PX_STATE_VM(qstr_index) == nullptr && (n < QSTR_INDEX_FIRST || (n & (n - 1)) != 0)) {
        // No index: a few names are scanned quickly; after a failed
        // rebuild, retry only at powers of two so retries stay rare.
        return;
    }
    size_t want = alloc == 0 ? QSTR_INDEX_MIN : alloc;
    while (n > want - want / 4) {
        want = px_checked_mul(want, 2);
    }
    uint32_t *old = PX_STATE_VM(qstr_index);
    size_t old_alloc = alloc;
    index_build(want);  // includes the new entry, already in its pool
    if (old != nullptr) {
        m_del(uint32_t, old, old_alloc);
    }
}

static qstr index_find(uint32_t wide, size_t hash, const char *str, size_t str_len) {
    const uint32_t *index = PX_STATE_VM(qstr_index);
    size_t alloc = PX_STATE_VM(qstr_index_alloc);
    size_t pos = index_slot(wide, alloc);
    for (;;) {
        qstr id = index[pos];
        if (id == 0) {
            return 0;
        }
        size_t i;
        const qstr_pool_t *pool = find_pool(id, &i);
        if (pool->lengths[i] == str_len && pool->hashes[i] == hash && memcmp(pool->qstrs[i], str, str_len) == 0) {
            return id;
        }
        pos = (pos + 1) & (alloc - 1);
    }
}

qstr qstr_find_strn(const char *str, size_t str_len) {
    size_t hash;
    return qstr_find_strn_hash(str, str_len, &hash);
}

qstr qstr_find_strn_hash(const char *str, size_t str_len, size_t *hash_out) {
    *hash_out = 0;
    if (str_len == 0) {
        return PX_QSTR_;
    }
    if (str_len > QSTR_MAX_LEN) {
        return 0;
    }
    uint32_t wide = qstr_compute_wide_hash((const byte *)str, str_len);
    size_t hash = wide & 0xff;
    *hash_out = hash;
    if (!filter_may_hold(wide)) {
        return 0;
    }
    const qstr_pool_t *first = newest_pool();
    if (index_in_use()) {
        qstr q = index_find(wide, hash, str, str_len);
        if (q != 0) {
            return q;
        }
        first = &px_qstr_const_pool;  // the index covers every run-time pool
    }
    for (const qstr_pool_t *pool = first; pool != nullptr; pool = pool->prev) {
        if (pool->len == 0) {
            continue;
        }
        if (pool == &px_qstr_const_pool) {
            // the built-in pools end the chain
            qstr q = bucket_find(main_by_hash, main_lengths, pool, hash, str, str_len);
            if (q == 0) {
                q = bucket_find(static_by_hash, static_lengths, &px_qstr_static_pool, hash, str, str_len);
            }
            return q;
        }
        size_t lo = 0;
        size_t hi = pool->len - 1;
        if (pool->is_sorted) {
            while (hi - lo > 1) {
                size_t mid = (lo + hi) / 2;
                if (prefix_compare(str, pool->qstrs[mid], str_len) <= 0) {
                    hi = mid;
                } else {
                    lo = mid;
                }
            }
        }
        for (size_t i = lo; i <= hi; i++) {
            if (pool->hashes[i] == hash && pool->lengths[i] == str_len
                && memcmp(pool->qstrs[i], str, str_len) == 0) {
                size_t id = pool->total_prev_len + i;
                if (id != 0) {  // the null qstr is never a match
                    return id;
                }
            }
        }
    }
    return 0;
}

qstr qstr_from_str(const char *str) {
    return qstr_from_strn(str, strlen(str));
}

qstr qstr_from_strn(const char *str, size_t len) {
    qstr q = qstr_find_strn(str, len);
    if (q != 0) {
        return q;
    }
    if (len > QSTR_MAX_LEN) {
        px_raise_msg(&px_type_RuntimeError, PX_ERROR_TEXT("name too long"));
    }
    size_t n = len + 1;
    char *chunk = PX_STATE_VM(qstr_last_chunk);
    if (chunk != nullptr && PX_STATE_VM(qstr_last_used) + n > PX_STATE_VM(qstr_last_alloc)) {
        size_t grown = PX_STATE_VM(qstr_last_alloc) + n;
        if (m_realloc_maybe(chunk, grown, false) != nullptr) {
            PX_STATE_VM(qstr_last_alloc) = grown;
        } else {
            // Give back the unused tail and start a fresh chunk.
            if (PX_STATE_VM(qstr_last_used) != 0) {
                m_realloc_maybe(chunk, PX_STATE_VM(qstr_last_used), false);
            }
            PX_STATE_VM(qstr_last_chunk) = nullptr;
        }
    }
    if (PX_STATE_VM(qstr_last_chunk) == nullptr) {
        size_t want = n < QSTR_CHUNK_MIN ? QSTR_CHUNK_MIN : n;
        chunk = (char *)m_malloc_maybe_without_collect(want);
        if (chunk == nullptr) {
            want = n;
            chunk = (char *)m_malloc_maybe_without_collect(want);
            if (chunk == nullptr) {
                m_malloc_fail(n);
            }
        }
        PX_STATE_VM(qstr_last_chunk) = chunk;
        PX_STATE_VM(qstr_last_alloc) = want;
        PX_STATE_VM(qstr_last_used) = 0;
    }
    chunk = PX_STATE_VM(qstr_last_chunk);
    char *copy = chunk + PX_STATE_VM(qstr_last_used);
    memcpy(copy, str, len);
    copy[len] = 0;
    PX_STATE_VM(qstr_last_used) += n;
    size_t hash = qstr_compute_hash((const byte *)copy, len);

    qstr_pool_t *pool = const_cast<qstr_pool_t *>(newest_pool());
    if (pool->len >= pool->alloc) {
        size_t new_alloc = px_checked_mul(pool->alloc, 2);
        // header, then new_alloc pointers, hashes and lengths
        size_t bytes = px_checked_mul_add(new_alloc, sizeof(const char *) + 2, sizeof(qstr_pool_t));
        qstr_pool_t *np = (qstr_pool_t *)m_malloc_maybe(bytes);
        if (np == nullptr) {
            PX_STATE_VM(qstr_last_chunk) = nullptr;
            m_malloc_fail(bytes);
        }
        np->prev = pool;
        np->total_prev_len = pool->total_prev_len + pool->len;
        np->is_sorted = 0;
        np->alloc = new_alloc;
        np->len = 0;
        np->hashes = (uint8_t *)(np->qstrs + new_alloc);
        np->lengths = np->hashes + new_alloc;
        PX_STATE_VM(last_pool) = np;
        pool = np;
    }
    size_t at = pool->len;
    pool->hashes[at] = (uint8_t)hash;
    pool->lengths[at] = (uint8_t)len;
    pool->qstrs[at] = copy;
    pool->len = at + 1;
    qstr id = pool->total_prev_len + at;
    filter_add(copy, len);
    index_note_new_entry(id, copy, len);
    return id;
}

static const qstr_pool_t *find_pool(qstr q, size_t *index) {
    // Built-in ids name the same entries in every run.
    if (q < PX_QSTR_STATIC_COUNT) {
        *index = q;
        return &px_qstr_static_pool;
    }
    if (q < PX_QSTR_STATIC_COUNT + PX_QSTR_MAIN_COUNT) {
        *index = q - PX_QSTR_STATIC_COUNT;
        return &px_qstr_const_pool;
    }
    // the pool of the last run-time id asked for: most names of a program
    // sit in one pool
    const qstr_pool_t *last = PX_STATE_VM(qstr_last_found_pool);
    if (last != nullptr && q >= last->total_prev_len && q - last->total_prev_len < last->len) {
        *index = q - last->total_prev_len;
        return last;
    }
    for (const qstr_pool_t *pool = newest_pool(); pool != nullptr; pool = pool->prev) {
        if (q >= pool->total_prev_len) {
            size_t i = q - pool->total_prev_len;
            if (i >= pool->len) {
                break;
            }
            *index = i;
            PX_STATE_VM(qstr_last_found_pool) = pool;
            return pool;
        }
    }
    // An id that names nothing is a firmware bug, never a user error.
    abort();
}

size_t qstr_hash_dynamic(qstr q) {
    size_t i;
    const qstr_pool_t *pool = find_pool(q, &i);
    return pool->hashes[i];
}

size_t qstr_len(qstr q) {
    size_t i;
    const qstr_pool_t *pool = find_pool(q, &i);
    return pool->lengths[i];
}

const char *qstr_str(qstr q) {
    size_t i;
    const qstr_pool_t *pool = find_pool(q, &i);
    return pool->qstrs[i];
}

const byte *qstr_data(qstr q, size_t *len) {
    size_t i;
    const qstr_pool_t *pool = find_pool(q, &i);
    *len = pool->lengths[i];
    return (const byte *)pool->qstrs[i];
}

void qstr_pool_info(size_t *n_pool, size_t *n_qstr, size_t *n_str_data_bytes, size_t *n_total_bytes) {
    *n_pool = 0;
    *n_qstr = 0;
    *n_str_data_bytes = 0;
    *n_total_bytes = 0;
    for (const qstr_pool_t *pool = PX_STATE_VM(last_pool);
         pool != nullptr && pool != &px_qstr_const_pool && pool != &px_qstr_static_pool; pool = pool->prev) {
        *n_pool += 1;
        *n_qstr += pool->len;
        for (size_t i = 0; i < pool->len; i++) {
            *n_str_data_bytes += pool->lengths[i] + 1;
        }
        *n_total_bytes += sizeof(qstr_pool_t) + pool->alloc * (sizeof(const char *) + 2);
    }
    *n_total_bytes += *n_str_data_bytes;
}
