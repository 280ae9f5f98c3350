// Hash maps of object keys and values (dicts, module globals, class and
// instance attributes, keyword arguments) and key tables of sets.
//
// Three representations: an open-addressed hash table with linear probing,
// an insertion-ordered array searched linearly, and a fixed array (flash
// tables, borrowed keyword arrays) that is only searched.  Keys that are
// interned strings compare by word identity.
//
// Lookups may call user code (__hash__, __eq__), and that code may resize
// or clear the very table being probed.  Every probe therefore re-checks
// the table after each call out and starts again if it changed, and a
// rehash builds the new table aside and swaps it in only when complete.

#include "py/runtime.h"
#include "py/gc.h"
#include "py/objtype.h"
#include "py/objstr.h"
#include "py/objdict.h"
#include <cstdlib>

static_assert(sizeof(px_map_elem_t) == 8, "map entry is two words");
static_assert(sizeof(px_set_t) == 12, "set table is three words");

// Capacities: mostly primes, so modulo probing spreads keys.
static const uint16_t hash_allocation_sizes[] = {
    0, 2, 4, 6, 8, 10, 12, 17, 23, 29, 37, 47, 59, 73, 97, 127, 167, 223, 293, 389,
    521, 691, 919, 1223, 1627, 2161, 3229, 4831, 7243, 10861, 16273, 24407, 36607, 54907,
};
static_assert(PX_ARRAY_SIZE(hash_allocation_sizes) == 34, "34 capacities");

size_t px_map_get_hash_alloc_greater_or_equal_to(size_t x) {
    for (size_t i = 0; i < PX_ARRAY_SIZE(hash_allocation_sizes); i++) {
        if (hash_allocation_sizes[i] >= x) {
            return hash_allocation_sizes[i];
        }
    }
    // Beyond the table: grow by half, made odd.
    return px_checked_add(x, x / 2) | 1;
}

// Small tables fill completely before they grow and place every key by its
// hash() value, so their layout (and iteration order) is the familiar one.
// Beyond this capacity a table keeps a quarter of its slots empty and places
// strings by all 32 bits of their hash: hash() of a string has only 8 bits,
// which would pile thousands of str keys into 255 probe chains.
#define MAP_SMALL_ALLOC_MAX (255)

static inline bool alloc_is_large(size_t alloc) {
    return alloc > MAP_SMALL_ALLOC_MAX;
}

// A large table adding one more live entry would pass three quarters full.
// (A table's entries fit in memory, so alloc * 3 cannot wrap.)
static inline bool large_table_needs_growth(size_t alloc, size_t used) {
    return alloc_is_large(alloc) && (used + 1) * 4 > alloc * 3;
}

// Hash of a key for table placement.  qstrs answer from their pool; small
// ints are their own hash; everything else goes through the runtime, which
// raises TypeError for unhashable objects.
static size_t key_hash_narrow(px_obj_t key) {
    if (px_obj_is_qstr(key)) {
        return qstr_hash(PX_OBJ_QSTR_VALUE(key));
    }
    if (px_obj_is_small_int(key)) {
        return (size_t)PX_OBJ_SMALL_INT_VALUE(key);
    }
    if (px_obj_is_type(key, &px_type_str)) {
        return px_obj_str_get_hash(key);  // what str's hash() answers
    }
    PX_STACK_CHECK();
    px_obj_t h = px_unary_op(PX_UNARY_OP_HASH, key);
    if (px_obj_is_small_int(h)) {
        return (size_t)PX_OBJ_SMALL_INT_VALUE(h);
    }
    return (size_t)px_obj_hash(key);
}

static size_t str_wide_hash(px_obj_t str) {
    size_t len;
    const char *data = px_obj_str_get_data_no_check(str, &len);
    return qstr_compute_wide_hash((const byte *)data, len);
}

// Placement hash for large tables: the same as above except that strings
// and bytes (also as the native part of a subclass instance that keeps the
// inherited hash) use the full 32-bit hash of their bytes.
static size_t scramble(size_t h);

static size_t key_hash_wide(px_obj_t key) {
    if (px_obj_is_small_int(key)) {
        return scramble((size_t)PX_OBJ_SMALL_INT_VALUE(key));
    }
    if (px_obj_is_str_or_bytes(key)) {
        return scramble(str_wide_hash(key));
    }
    size_t h = key_hash_narrow(key);
    if (h != 0 && h <= 0xff) {
        px_obj_t part = px_obj_instance_str_part_maybe(key);
        if (part != PX_OBJ_NULL && px_obj_str_get_hash(part) == h) {
            return scramble(str_wide_hash(part));
        }
    }
    return scramble(h);
}

// Large tables place keys by a scrambled hash: string hashes of similar
// texts (key1, key2, ...) and runs of ints would otherwise fill runs of
// neighbouring slots, and linear probing through such runs grows with the
// table.
static size_t scramble(size_t h) {
    uint32_t x = (uint32_t)h;
    x ^= x >> 16;
    x *= 0x85ebca6bu;
    x ^= x >> 13;
    x *= 0xc2b2ae35u;
    x ^= x >> 16;
    return x;
}

static inline size_t key_hash(px_obj_t key, size_t alloc) {
    if (alloc_is_large(alloc)) {
        return key_hash_wide(key);
    }
    // (the two commonest keys without a call)
    if (px_obj_is_small_int(key)) {
        return (size_t)PX_OBJ_SMALL_INT_VALUE(key);
    }
    if (px_obj_is_qstr(key)) {
        return qstr_hash(PX_OBJ_QSTR_VALUE(key));
    }
    return key_hash_narrow(key);
}

// The hash a string (interned, or a heap string of exact type str) already
// knows; 0 when a heap string's is not computed yet.
static inline size_t str_known_hash(px_obj_t s) {
    return px_obj_is_qstr(s) ? qstr_hash(PX_OBJ_QSTR_VALUE(s)) : ((const px_obj_str_t *)PX_OBJ_TO_PTR(s))->hash & 0xff;
}

// Two keys known to differ as words that are surely unequal without
// asking their types (so no user code runs): small ints against small
// ints and interned names against interned names are equal only when
// identical, and strings of different hashes differ.  Most probes of a
// lookup pass such keys.
static inline __attribute__((always_inline)) bool keys_surely_differ(px_obj_t a, px_obj_t b) {
    if (px_obj_is_small_int(a)) {
        return px_obj_is_small_int(b);
    }
    if (px_obj_is_qstr(a) && px_obj_is_qstr(b)) {
        return true;
    }
    if (px_obj_is_str(a) && px_obj_is_str(b)) {
        size_t ha = str_known_hash(a);
        size_t hb = str_known_hash(b);
        return ha != 0 && hb != 0 && ha != hb;
    }
    return false;
}

// The bytes of an interned or heap string (exact type str or bytes), as
// they are: an open heap string's text is whole, only not terminated.
static inline const byte *str_bytes(px_obj_t s, size_t *len) {
    if (px_obj_is_qstr(s)) {
        return qstr_data(PX_OBJ_QSTR_VALUE(s), len);
    }
    const px_obj_str_t *o = (const px_obj_str_t *)PX_OBJ_TO_PTR(s);
    *len = o->len;
    return o->data;
}

// n bytes equal: keys are mostly short, shorter than a call to memcmp.
static inline bool same_bytes(const byte *a, const byte *b, size_t n) {
    for (; n >= sizeof(uint32_t); n -= sizeof(uint32_t), a += sizeof(uint32_t), b += sizeof(uint32_t)) {
        uint32_t x, y;
        memcpy(&x, a, sizeof x);
        memcpy(&y, b, sizeof y);
        if (x != y) {
            return false;
        }
    }
    for (; n != 0; n--) {
        if (*a++ != *b++) {
            return false;
        }
    }
    return true;
}

// Equality of two keys that differ as words: two strings compare their
// bytes directly, everything else through the runtime (user __eq__).
static bool keys_equal(px_obj_t a, px_obj_t b) {
    if (px_obj_is_str(a) && px_obj_is_str(b)) {
        size_t la, lb;
        const byte *da = str_bytes(a, &la);
        const byte *db = str_bytes(b, &lb);
        return la == lb && (PX_OPT_FAST_PATHS ? same_bytes(da, db, la) : memcmp(da, db, la) == 0);
    }
    return px_obj_equal(a, b);
}

// For a string key whose hash is known: true when the table's key k is
// surely another value (another interned name, a string of another hash,
// a small int); false leaves it to keys_equal.
static inline bool str_key_surely_differs(px_obj_t k, px_obj_t key, size_t key_hash) {
    // (heap strings first: a table probed with a heap string mostly holds them)
    if (px_obj_is_obj(k)) {
        if (((const px_obj_base_t *)PX_OBJ_TO_PTR(k))->type != &px_type_str) {
            return false;
        }
        size_t h = ((const px_obj_str_t *)PX_OBJ_TO_PTR(k))->hash & 0xff;
        return h != 0 && h != key_hash;
    }
    if (px_obj_is_qstr(k)) {
        return px_obj_is_qstr(key) || qstr_hash(PX_OBJ_QSTR_VALUE(k)) != key_hash;
    }
    return px_obj_is_small_int(k);
}

static inline bool slot_filled(px_obj_t key) {
    return key != PX_OBJ_NULL && key != PX_OBJ_SENTINEL;
}

// ---------------------------------------------------------------------------
// Map layer

void px_map_init(px_map_t *map, size_t n) {
    map->table = n == 0 ? nullptr : m_new0(px_map_elem_t, n);
    map->alloc = n;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->is_ordered = 0;
}

void px_map_init_fixed_table(px_map_t *map, size_t n, const px_obj_t *table) {
    map->alloc = n;
    map->used = n;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 1;
    map->is_ordered = 1;
    map->table = (px_map_elem_t *)table;
}

px_map_t *px_map_new(size_t n) {
    px_map_t *map = m_new(px_map_t, 1);
    px_map_init(map, n);
    return map;
}

void px_map_deinit(px_map_t *map) {
    if (!map->is_fixed) {
        m_del(px_map_elem_t, map->table, map->alloc);
    }
    map->used = 0;
    map->alloc = 0;
}

void px_map_free(px_map_t *map) {
    px_map_deinit(map);
    m_del_obj(px_map_t, map);
}

void px_map_clear(px_map_t *map) {
    if (!map->is_fixed) {
        m_del(px_map_elem_t, map->table, map->alloc);
    }
    map->alloc = 0;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->table = nullptr;
}

// Places the live entries of [old, old + old_alloc) into a fresh zeroed
// table of new_alloc entries, by hash and without comparing keys (they are
// distinct already).  Returns false if user code run by a key's __hash__
// changed the map's table meanwhile: the caller then abandons the new
// table and re-probes the map as it now is.
static bool map_fill_aside(px_map_t *map, px_map_elem_t *old, size_t old_alloc,
    px_map_elem_t *fresh, size_t new_alloc, size_t *used_out, bool *all_qstrs_out) {
    size_t used = 0;
    bool all_qstrs = true;
    for (size_t i = 0; i < old_alloc; i++) {
        px_obj_t key = old[i].key;
        if (!slot_filled(key)) {
            continue;
        }
        px_obj_t value = old[i].value;
        size_t pos = key_hash(key, new_alloc) % new_alloc;
        if (map->table != old || map->alloc != old_alloc) {
            return false;
        }
        while (fresh[pos].key != PX_OBJ_NULL) {
            pos = pos + 1 < new_alloc ? pos + 1 : 0;
        }
        fresh[pos].key = key;
        fresh[pos].value = value;
        used++;
        if (!px_obj_is_qstr(key)) {
            all_qstrs = false;
        }
    }
    *used_out = used;
    *all_qstrs_out = all_qstrs;
    return true;
}

// quiet: a rebuild that is only a tidy-up gives up, returning false, when
// the heap has no room, instead of raising MemoryError.
static bool map_rehash_to(px_map_t *map, size_t new_alloc, bool quiet) {
    size_t old_alloc = map->alloc;
    px_map_elem_t *old = map->table;
    px_map_elem_t *fresh = quiet ? m_new_maybe(px_map_elem_t, new_alloc) : m_new0(px_map_elem_t, new_alloc);
    if (fresh == nullptr) {
        return false;
    }
    memset(fresh, 0, new_alloc * sizeof(px_map_elem_t));
    size_t used;
    bool all_qstrs;
    if (!map_fill_aside(map, old, old_alloc, fresh, new_alloc, &used, &all_qstrs)) {
        m_del(px_map_elem_t, fresh, new_alloc);
        return true;  // user code changed the map: the caller probes again
    }
    map->table = fresh;
    map->alloc = new_alloc;
    map->used = used;
    map->all_keys_are_qstrs = all_qstrs;
    m_del(px_map_elem_t, old, old_alloc);
    return true;
}

void px_map_rehash(px_map_t *map) {
    map_rehash_to(map, px_map_get_hash_alloc_greater_or_equal_to(map->alloc + 1), false);
}

// Deleted markers count neither as live entries nor as free slots, so in a
// table that keeps losing and gaining keys (a sliding window of recent
// items) they replace the empty slots that end probes, until every probe
// runs through most of the table.  Large tables rebuild themselves when an
// addition had to pass many of them: the rebuild keeps only live entries,
// at twice their number, and the deleted markers must accumulate again
// before the next one, so the cost stays constant per operation.
#define MAP_DELETED_PROBE_LIMIT (16)

static inline size_t cleanup_alloc(size_t used) {
    return px_map_get_hash_alloc_greater_or_equal_to(px_checked_add(px_checked_add(used, used), 1));
}

// A comparison (user __eq__) that changed the table being probed makes the
// probe start again.  One that changes it every time would restart for
// ever, so after this many the lookup gives up.  1000: a refill that
// settles does so within a few rounds, and the limit still bounds the work.
#define MAP_CHANGED_RESTART_LIMIT (1000)

static void count_changed_restart(size_t *restarts, bool is_set) {
    if (++*restarts > MAP_CHANGED_RESTART_LIMIT) {
        if (is_set) {
            px_raise_msg(&px_type_RuntimeError, PX_ERROR_TEXT("set changed during lookup"));
        }
        px_raise_msg(&px_type_RuntimeError, PX_ERROR_TEXT("dictionary changed during lookup"));
    }
}

#if PX_OPT_FAST_PATHS
// Where an interned name was last found in an ordered array of interned
// names (the constant tables of built-in modules and types, searched
// linearly: the builtins module's table has over a hundred entries).  A
// remembered position is only a guess, checked against the array as it is
// now: in an array whose keys are all interned, the entry holding the very
// same word is the name's entry.  64 entries: the names a program uses
// from such tables at once; a collision costs one linear search.
#define ORDERED_HINTS (64)
// Shorter arrays are searched at once: their search costs less than the
// hint's upkeep.
#define ORDERED_HINT_MIN_USED (16)

static struct {
    const px_map_t *map;
    px_obj_t key;
    size_t index;
} ordered_hint[ORDERED_HINTS];
#endif

#if PX_OPT_FAST_PATHS
// An interned name in a long ordered array of interned names.  (Out of
// line: the general lookup's code stays as it was.)
static __attribute__((noinline)) px_map_elem_t *ordered_find_qstr(px_map_t *map, px_obj_t key) {
    size_t h = (PX_OBJ_QSTR_VALUE(key) ^ ((uintptr_t)map >> 4)) & (ORDERED_HINTS - 1);
    if (ordered_hint[h].key == key && ordered_hint[h].map == map) {
        size_t i = ordered_hint[h].index;
        if (i < map->used && map->table[i].key == key) {
            return &map->table[i];
        }
    }
    px_map_elem_t *table = map->table;
    for (size_t i = 0, n = map->used; i < n; i++) {
        if (table[i].key == key) {
            ordered_hint[h].map = map;
            ordered_hint[h].key = key;
            ordered_hint[h].index = i;
            return &table[i];
        }
    }
    return nullptr;
}
#endif

// Ordered arrays: linear search, removal closes the gap.
#if PX_OPT_FAST_PATHS
#define ORDERED_LOOKUP_ATTRS __attribute__((noinline))  // (the hash path's code stays lean)
#else
#define ORDERED_LOOKUP_ATTRS
#endif
static ORDERED_LOOKUP_ATTRS px_map_elem_t *ordered_lookup(px_map_t *map, px_obj_t key, px_map_lookup_kind_t kind, bool compare_by_ptr) {
#if PX_OPT_FAST_PATHS
    if (kind == PX_MAP_LOOKUP && compare_by_ptr && map->used > ORDERED_HINT_MIN_USED && px_obj_is_qstr(key)) {
        return ordered_find_qstr(map, key);
    }
#endif
    size_t restarts = 0;
restart:
    for (size_t i = 0; i < map->used; i++) {
        px_obj_t k = map->table[i].key;
        bool match = k == key;
        if (!match && !compare_by_ptr && !keys_surely_differ(k, key)) {
            px_map_elem_t *table = map->table;
            size_t used = map->used;
            match = keys_equal(k, key);
            if ((map->table != table || map->used != used)
                && (i >= map->used || map->table[i].key != k)) {
                // user __eq__ changed the map under us (refilled with the
                // same entries up to here, it is searched on)
                count_changed_restart(&restarts, false);
                goto restart;
            }
        }
        if (match) {
            px_map_elem_t *elem = &map->table[i];
            if (kind == PX_MAP_LOOKUP_REMOVE_IF_FOUND) {
                px_obj_t value = elem->value;
                size_t last = map->used - 1;
                memmove(elem, elem + 1, (last - i) * sizeof(px_map_elem_t));
                map->used = last;
                elem = &map->table[last];
                elem->key = PX_OBJ_NULL;
                elem->value = value;
            }
            return elem;
        }
    }
    if (kind != PX_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
        return nullptr;
    }
    if (map->used == map->alloc) {
        size_t new_alloc = px_checked_add(map->alloc, 4);
        px_map_elem_t *t = m_renew(px_map_elem_t, map->table, map->alloc, new_alloc);
        memset(t + map->alloc, 0, (new_alloc - map->alloc) * sizeof(px_map_elem_t));
        map->table = t;
        map->alloc = new_alloc;
    }
    px_map_elem_t *elem = &map->table[map->used];
    map->used++;
    elem->key = key;
    elem->value = PX_OBJ_NULL;
    if (!px_obj_is_qstr(key)) {
        map->all_keys_are_qstrs = 0;
    }
    return elem;
}

#if PX_OPT_FAST_PATHS
// Where a plain lookup last found a heap string key.  Code such as
// `d[w] = d.get(w, 0) + 1` looks the same string up twice in a row, and
// dicts filled with the same keys in the same order (records kept by
// name beside counts by name) hold each key at the same position; the
// next lookup of the same string checks that position first.  It is
// trusted only when the slot, in the table being searched now, holds a
// string equal to the key, which is then that table's only entry for it:
// the key's address may have been reused by another string since, and
// tables are rebuilt and entries removed.
px_map_str_memo_t px_map_str_memo;

static inline px_map_elem_t *str_memo_find(px_map_t *map, px_obj_t key) {
    size_t index = px_map_str_memo.index;
    if (px_map_str_memo.key != key || index >= map->alloc) {
        return nullptr;
    }
    px_map_elem_t *elem = &map->table[index];
    px_obj_t k = elem->key;
    if (k == key) {
        return elem;
    }
    // (an emptied slot holds null or the deleted marker, neither a string)
    if (!slot_filled(k) || !px_obj_is_obj(k) || ((const px_obj_base_t *)PX_OBJ_TO_PTR(k))->type != &px_type_str) {
        return nullptr;
    }
    const px_obj_str_t *a = (const px_obj_str_t *)PX_OBJ_TO_PTR(k);
    const px_obj_str_t *b = (const px_obj_str_t *)PX_OBJ_TO_PTR(key);
    if (a->len != b->len || ((a->hash ^ b->hash) & 0xff) != 0 || !same_bytes(a->data, b->data, a->len)) {
        return nullptr;
    }
    return elem;
}


// A plain lookup of a heap string key that remembers the entry it finds.
px_map_elem_t *px_map_lookup_noting(px_map_t *map, px_obj_t key) {
    px_map_elem_t *elem = px_map_lookup(map, key, PX_MAP_LOOKUP);
    if (elem != nullptr) {
        px_map_str_memo.key = key;
        px_map_str_memo.index = (size_t)(elem - map->table);
    }
    return elem;
}

// px_map_lookup_memo when the key is the one remembered last.
px_map_elem_t *px_map_lookup_memo_again(px_map_t *map, px_obj_t key, px_map_lookup_kind_t kind) {
    if (px_obj_is_obj(key) && ((const px_obj_base_t *)PX_OBJ_TO_PTR(key))->type == &px_type_str && !map->is_ordered
        && (kind == PX_MAP_LOOKUP || !map->is_fixed)) {
        px_map_elem_t *elem = str_memo_find(map, key);
        if (elem != nullptr) {
            return elem;
        }
        if (kind == PX_MAP_LOOKUP) {
            return px_map_lookup_noting(map, key);
        }
    }
    return px_map_lookup(map, key, kind);
}
#endif

px_map_elem_t *px_map_lookup(px_map_t *map, px_obj_t key, px_map_lookup_kind_t kind) {
    // The common case first: an interned name looked up in a small table of
    // interned names, where keys compare by identity and nothing can run
    // user code.
    if (kind == PX_MAP_LOOKUP && px_obj_is_qstr(key) && map->all_keys_are_qstrs && !map->is_ordered
        && map->alloc - 1 < MAP_SMALL_ALLOC_MAX) {
        return px_map_find_qstr(map, key, qstr_hash(PX_OBJ_QSTR_VALUE(key)));
    }
    if (map->is_fixed && kind != PX_MAP_LOOKUP) {
        // Callers guard with px_ensure_not_fixed.  One that forgets must
        // not write into flash or a borrowed array: refuse as they would.
        px_raise_obj(px_obj_new_exception(&px_type_TypeError));
    }
    if (kind == PX_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND) {
        kind = PX_MAP_LOOKUP_ADD_IF_NOT_FOUND;  // toggling is for sets only
    }

    bool compare_by_ptr = map->all_keys_are_qstrs;
    if (compare_by_ptr && !px_obj_is_qstr(key)) {
        if (px_obj_is_obj(key) && (px_obj_is_type(key, &px_type_str)
            || (((px_obj_base_t *)PX_OBJ_TO_PTR(key))->type->flags & PX_TYPE_FLAG_INSTANCE_TYPE))) {
            // a heap string, or an instance with an equality of its own
            // (a str subclass), may equal an interned key: compare by value
            compare_by_ptr = false;
        } else if (kind != PX_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        }
    }

    if (map->is_ordered) {
        return ordered_lookup(map, key, kind, compare_by_ptr);
    }

    if (map->alloc == 0) {
        if (kind != PX_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        }
        px_map_rehash(map);
    }

    // Each placement hash is computed once, when a table of its kind is
    // first probed (user __hash__ code may resize the map meanwhile).
    size_t hash_narrow = 0, hash_wide = 0;
    bool have_narrow = false, have_wide = false;
    size_t restarts = 0;
    // a string key's own hash, to pass strings of another hash by one compare
    size_t key_str_hash = 0;
    if (!compare_by_ptr && (px_obj_is_qstr(key) || px_obj_is_type(key, &px_type_str))) {
        key_str_hash = px_obj_str_get_hash(key);
        if (px_obj_is_obj(key)) {
            // (a heap string's hash() is the one just read)
            hash_narrow = key_str_hash;
            have_narrow = true;
        }
    }
    for (;;) {
    restart:
        if (map->alloc == 0) {
            // cleared by user code while we hashed or compared
            if (kind != PX_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                return nullptr;
            }
            px_map_rehash(map);
            continue;
        }
        size_t hash;
        if (alloc_is_large(map->alloc)) {
            if (!have_wide) {
                hash_wide = key_hash_wide(key);
                have_wide = true;
                goto restart;
            }
            hash = hash_wide;
            // Grown only once the key proved hashable.  It may turn out to
            // be present already: then the table just grew a little early.
            if (kind == PX_MAP_LOOKUP_ADD_IF_NOT_FOUND && large_table_needs_growth(map->alloc, map->used)) {
                px_map_rehash(map);
                goto restart;  // still large: the wide hash stays valid
            }
        } else {
            if (!have_narrow) {
                hash_narrow = key_hash_narrow(key);
                have_narrow = true;
                goto restart;
            }
            hash = hash_narrow;
        }
        px_map_elem_t *table = map->table;
        size_t alloc = map->alloc;
        size_t start = hash % alloc;
        size_t pos = start;
        px_map_elem_t *avail = nullptr;
        size_t deleted_seen = 0;
        do {
            px_map_elem_t *slot = &table[pos];
            if (slot->key == PX_OBJ_NULL) {
                if (kind != PX_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                    return nullptr;
                }
                if (deleted_seen > MAP_DELETED_PROBE_LIMIT && alloc_is_large(alloc)
                    && map_rehash_to(map, cleanup_alloc(map->used), true)) {
                    goto restart;
                }
                if (avail == nullptr) {
                    avail = slot;
                }
                map->used++;
                avail->key = key;
                avail->value = PX_OBJ_NULL;
                if (!px_obj_is_qstr(key)) {
                    map->all_keys_are_qstrs = 0;
                }
                return avail;
            }
            if (slot->key == PX_OBJ_SENTINEL) {
                deleted_seen++;
                if (avail == nullptr) {
                    avail = slot;
                }
            } else {
                bool match = slot->key == key;
                if (!match && !compare_by_ptr
                    && !(key_str_hash != 0 ? str_key_surely_differs(slot->key, key, key_str_hash)
                                           : keys_surely_differ(slot->key, key))) {
                    px_obj_t seen = slot->key;
                    match = keys_equal(seen, key);
                    if (map->table != table || map->alloc != alloc || slot->key != seen) {
                        // user __eq__ changed the map.  A table rebuilt at
                        // the same size with the same key in this slot (the
                        // map cleared and refilled) is probed on.
                        if (map->alloc != alloc || map->table[pos].key != seen) {
                            count_changed_restart(&restarts, false);
                            goto restart;
                        }
                        table = map->table;
                        slot = &table[pos];
                        avail = nullptr;
                    }
                }
                if (match) {
                    if (kind == PX_MAP_LOOKUP_REMOVE_IF_FOUND) {
                        map->used--;
                        size_t next = pos + 1 < alloc ? pos + 1 : 0;
                        slot->key = table[next].key == PX_OBJ_NULL ? PX_OBJ_NULL : PX_OBJ_SENTINEL;
                    }
                    return slot;
                }
            }
            pos = pos + 1 < alloc ? pos + 1 : 0;
        } while (pos != start);

        // Wrapped around: the table holds no empty slot.
        if (kind != PX_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        }
        if (deleted_seen > MAP_DELETED_PROBE_LIMIT && alloc_is_large(alloc)
            && map_rehash_to(map, cleanup_alloc(map->used), true)) {
            continue;
        }
        if (avail != nullptr) {
            map->used++;
            avail->key = key;
            avail->value = PX_OBJ_NULL;
            if (!px_obj_is_qstr(key)) {
                map->all_keys_are_qstrs = 0;
            }
            return avail;
        }
        px_map_rehash(map);
    }
}

void px_map_dump(px_map_t *map) {
    for (size_t i = 0; i < map->alloc; i++) {
        px_obj_t k = map->table[i].key;
        if (k == PX_OBJ_NULL) {
            px_printf(&px_plat_print, "(nil)");
        } else if (k == PX_OBJ_SENTINEL) {
            px_printf(&px_plat_print, "(deleted)");
        } else {
            px_obj_print_helper(&px_plat_print, k, PRINT_REPR);
        }
        px_printf(&px_plat_print, ": %p\n", map->table[i].value);
    }
    px_printf(&px_plat_print, "---\n");
}

// ---------------------------------------------------------------------------
// Set tables: the same probing, always comparing by value.

// Slots allocated for a table of capacity alloc.  Small sets grow every
// two additions (2, 4, 6, 8), so on the host their first table takes two
// blocks and the next sizes grow into it without moving.
#define SET_TABLE_MIN_SLOTS (2 * BYTES_PER_BLOCK / sizeof(px_obj_t))

static inline size_t set_table_slots(size_t alloc) {
    return PX_OPT_FAST_PATHS && alloc != 0 && alloc < SET_TABLE_MIN_SLOTS ? SET_TABLE_MIN_SLOTS : alloc;
}

void px_set_init(px_set_t *set, size_t n) {
    set->alloc = n;
    set->used = 0;
    set->table = n == 0 ? nullptr : m_new0(px_obj_t, set_table_slots(n));
}

// Keys that hash without running user code (so without touching the
// table being rebuilt) and without allocating.
static inline bool key_hashes_plainly(px_obj_t key) {
    return px_obj_is_small_int(key) || px_obj_is_qstr(key) || px_obj_is_type(key, &px_type_str);
}

// Small sets grow often (2, 4, 6, 8, ...) and their tables mostly stay in
// the same heap blocks: the keys are set aside on the stack and the table
// is resized in place where it can be, then refilled in the same order as
// a fresh table would be.  Only for keys that hash plainly, so no user code
// sees the table half filled.  32: the largest table kept on the stack.
#define SET_REHASH_ASIDE_MAX (32)

static inline size_t table_blocks(size_t alloc) {
    return (set_table_slots(alloc) * sizeof(px_obj_t) + BYTES_PER_BLOCK - 1) / BYTES_PER_BLOCK;
}

static bool set_rehash_aside(px_set_t *set, size_t new_alloc) {
    size_t old_alloc = set->alloc;
    px_obj_t keys[SET_REHASH_ASIDE_MAX];
    size_t n = 0;
    for (size_t i = 0; i < old_alloc; i++) {
        px_obj_t key = set->table[i];
        // (small ints first: most small sets hold them)
        if (!px_obj_is_small_int(key)) {
            if (!slot_filled(key)) {
                continue;
            }
            if (!key_hashes_plainly(key)) {
                return false;
            }
        }
        keys[n++] = key;
    }
    // (tables are allocated by set_table_slots, so the blocks they own
    // follow from their capacity; a table that still fits them stays
    // where it is)
    px_obj_t *table = set->table;
    if (table_blocks(old_alloc) != table_blocks(new_alloc)) {
        table = m_renew(px_obj_t, table, old_alloc, set_table_slots(new_alloc));
    }
    memset(table, 0, new_alloc * sizeof(px_obj_t));
    for (size_t i = 0; i < n; i++) {
        // (a small table places a small int by its value)
        size_t pos = (px_obj_is_small_int(keys[i]) ? (size_t)PX_OBJ_SMALL_INT_VALUE(keys[i]) : key_hash(keys[i], new_alloc))
            % new_alloc;
        while (table[pos] != PX_OBJ_NULL) {
            pos = pos + 1 < new_alloc ? pos + 1 : 0;
        }
        table[pos] = keys[i];
    }
    set->table = table;
    set->alloc = new_alloc;
    set->used = n;
    return true;
}

static bool set_rehash_to(px_set_t *set, size_t new_alloc, bool quiet) {
    size_t old_alloc = set->alloc;
    if (PX_OPT_FAST_PATHS && !quiet && old_alloc != 0 && old_alloc <= SET_REHASH_ASIDE_MAX && !alloc_is_large(new_alloc)
        && set_rehash_aside(set, new_alloc)) {
        return true;
    }
    px_obj_t *old = set->table;
    px_obj_t *fresh;
    if (quiet) {
        fresh = m_new_maybe(px_obj_t, set_table_slots(new_alloc));
        if (fresh == nullptr) {
            return false;
        }
        memset(fresh, 0, new_alloc * sizeof(px_obj_t));
    } else {
        fresh = m_new0(px_obj_t, set_table_slots(new_alloc));
    }
    size_t used = 0;
    for (size_t i = 0; i < old_alloc; i++) {
        px_obj_t key = old[i];
        if (!slot_filled(key)) {
            continue;
        }
        size_t pos = key_hash(key, new_alloc) % new_alloc;
        if (set->table != old || set->alloc != old_alloc) {
            m_del(px_obj_t, fresh, new_alloc);
            return true;
        }
        while (fresh[pos] != PX_OBJ_NULL) {
            pos = pos + 1 < new_alloc ? pos + 1 : 0;
        }
        fresh[pos] = key;
        used++;
    }
    set->table = fresh;
    set->alloc = new_alloc;
    set->used = used;
    m_del(px_obj_t, old, old_alloc);
    return true;
}

void px_set_rehash(px_set_t *set) {
    set_rehash_to(set, px_map_get_hash_alloc_greater_or_equal_to(set->alloc + 1), false);
}

#if PX_OPT_FAST_PATHS
// The end of an identity probe that went all the way round without an
// empty slot.  True with the result when it is settled: a lookup misses,
// an addition takes the first deleted slot seen, or a rehash made the
// table large, where the general path (PX_OBJ_SENTINEL) takes over.
// False after a rehash into another small table: probe it again.
static inline bool set_probe_wrapped(px_set_t *set, px_obj_t key, px_obj_t *avail, bool add, px_obj_t *result) {
    if (!add) {
        *result = PX_OBJ_NULL;
        return true;
    }
    if (avail != nullptr) {
        *avail = key;
        set->used++;
        *result = key;
        return true;
    }
    px_set_rehash(set);
    *result = PX_OBJ_SENTINEL;
    return alloc_is_large(set->alloc);
}

// Membership (and, with add, addition) of a small int or an interned name
// in a small table, as long as the probe meets only keys of the same kind
// (which are equal only when identical): the key found or added, null when
// absent, or the sentinel when the general lookup must decide (another kind
// of key met, or a table grown past the small sizes).  A full table whose
// every key surely differs from this one grows here: its keys hash without
// user code, so nothing can change it meanwhile.
static inline px_obj_t set_find_identity(px_set_t *set, px_obj_t key, size_t hash, bool add) {
    px_obj_t result;
again:
    size_t alloc = set->alloc;
    px_obj_t *table = set->table;
    size_t start = hash % alloc;
    size_t pos = start;
    px_obj_t *avail = nullptr;
    do {
        px_obj_t k = table[pos];
        if (k == key) {
            return key;
        }
        if (k == PX_OBJ_NULL) {
            if (!add) {
                return PX_OBJ_NULL;
            }
            if (avail == nullptr) {
                avail = &table[pos];
            }
            *avail = key;
            set->used++;
            return key;
        }
        if (k == PX_OBJ_SENTINEL) {
            if (avail == nullptr) {
                avail = &table[pos];
            }
        } else if (!keys_surely_differ(k, key)) {
            return PX_OBJ_SENTINEL;
        }
        pos = pos + 1 < alloc ? pos + 1 : 0;
    } while (pos != start);
    if (set_probe_wrapped(set, key, avail, add, &result)) {
        return result;
    }
    goto again;
}

// The same for a small int key, whose probe passes other small ints by
// their tag bit alone (most small sets hold only ints).
static inline px_obj_t set_find_small_int(px_set_t *set, px_obj_t key, bool add) {
    px_obj_t result;
again:
    size_t alloc = set->alloc;
    px_obj_t *table = set->table;
    size_t pos = (size_t)PX_OBJ_SMALL_INT_VALUE(key) % alloc;
    px_obj_t *avail = nullptr;
    for (size_t left = alloc; left != 0; left--) {
        px_obj_t k = table[pos];
        if (k == key) {
            return key;
        }
        if (!px_obj_is_small_int(k)) {
            if (k == PX_OBJ_NULL) {
                if (!add) {
                    return PX_OBJ_NULL;
                }
                if (avail == nullptr) {
                    avail = &table[pos];
                }
                *avail = key;
                set->used++;
                return key;
            }
            if (k != PX_OBJ_SENTINEL) {
                return PX_OBJ_SENTINEL;
            }
            if (avail == nullptr) {
                avail = &table[pos];
            }
        }
        if (++pos == alloc) {
            pos = 0;
        }
    }
    if (set_probe_wrapped(set, key, avail, add, &result)) {
        return result;
    }
    goto again;
}
#endif

px_obj_t px_set_lookup(px_set_t *set, px_obj_t key, px_map_lookup_kind_t kind) {
#if PX_OPT_FAST_PATHS
    if ((kind == PX_MAP_LOOKUP || kind == PX_MAP_LOOKUP_ADD_IF_NOT_FOUND) && set->alloc - 1 < MAP_SMALL_ALLOC_MAX) {
        px_obj_t found = PX_OBJ_SENTINEL;
        bool add = kind == PX_MAP_LOOKUP_ADD_IF_NOT_FOUND;
        if (px_obj_is_small_int(key)) {
            found = set_find_small_int(set, key, add);
        } else if (px_obj_is_qstr(key)) {
            found = set_find_identity(set, key, qstr_hash(PX_OBJ_QSTR_VALUE(key)), add);
        }
        if (found != PX_OBJ_SENTINEL) {
            return found;
        }
    }
#endif
    bool add = (kind & PX_MAP_LOOKUP_ADD_IF_NOT_FOUND) != 0;
    bool remove = (kind & PX_MAP_LOOKUP_REMOVE_IF_FOUND) != 0;
    if (set->alloc == 0) {
        if (!add) {
            return PX_OBJ_NULL;
        }
        px_set_rehash(set);
    }
    size_t hash_narrow = 0, hash_wide = 0;
    bool have_narrow = false, have_wide = false;
    size_t restarts = 0;
    for (;;) {
    restart:
        if (set->alloc == 0) {
            if (!add) {
                return PX_OBJ_NULL;
            }
            px_set_rehash(set);
            continue;
        }
        size_t hash;
        if (alloc_is_large(set->alloc)) {
            if (!have_wide) {
                hash_wide = key_hash_wide(key);
                have_wide = true;
                goto restart;
            }
            hash = hash_wide;
            if (add && large_table_needs_growth(set->alloc, set->used)) {
                px_set_rehash(set);
                goto restart;
            }
        } else {
            if (!have_narrow) {
                hash_narrow = key_hash_narrow(key);
                have_narrow = true;
                goto restart;
            }
            hash = hash_narrow;
        }
        px_obj_t *table = set->table;
        size_t alloc = set->alloc;
        size_t start = hash % alloc;
        size_t pos = start;
        px_obj_t *avail = nullptr;
        size_t deleted_seen = 0;
        do {
            px_obj_t *slot = &table[pos];
            if (*slot == PX_OBJ_NULL) {
                if (!add) {
                    return PX_OBJ_NULL;
                }
                if (deleted_seen > MAP_DELETED_PROBE_LIMIT && alloc_is_large(alloc)
                    && set_rehash_to(set, cleanup_alloc(set->used), true)) {
                    goto restart;
                }
                if (avail == nullptr) {
                    avail = slot;
                }
                set->used++;
                *avail = key;
                return key;
            }
            if (*slot == PX_OBJ_SENTINEL) {
                deleted_seen++;
                if (avail == nullptr) {
                    avail = slot;
                }
            } else {
                bool match = *slot == key;
                if (!match && !keys_surely_differ(*slot, key)) {
                    px_obj_t seen = *slot;
                    match = keys_equal(seen, key);
                    if (set->table != table || set->alloc != alloc || *slot != seen) {
                        // as for maps: go on only in a same-size table that
                        // holds the same key here
                        if (set->alloc != alloc || set->table[pos] != seen) {
                            count_changed_restart(&restarts, true);
                            goto restart;
                        }
                        table = set->table;
                        slot = &table[pos];
                        avail = nullptr;
                    }
                }
                if (match) {
                    px_obj_t found = *slot;
                    if (remove) {
                        set->used--;
                        size_t next = pos + 1 < alloc ? pos + 1 : 0;
                        *slot = table[next] == PX_OBJ_NULL ? PX_OBJ_NULL : PX_OBJ_SENTINEL;
                    }
                    return found;
                }
            }
            pos = pos + 1 < alloc ? pos + 1 : 0;
        } while (pos != start);
        if (!add) {
            return PX_OBJ_NULL;
        }
        if (deleted_seen > MAP_DELETED_PROBE_LIMIT && alloc_is_large(alloc)
            && set_rehash_to(set, cleanup_alloc(set->used), true)) {
            continue;
        }
        if (avail != nullptr) {
            set->used++;
            *avail = key;
            return key;
        }
        px_set_rehash(set);
    }
}

px_obj_t px_set_remove_first(px_set_t *set) {
    for (size_t pos = 0; pos < set->alloc; pos++) {
        px_obj_t key = set->table[pos];
        if (slot_filled(key)) {
            set->used--;
            size_t next = pos + 1 < set->alloc ? pos + 1 : 0;
            set->table[pos] = set->table[next] == PX_OBJ_NULL ? PX_OBJ_NULL : PX_OBJ_SENTINEL;
            return key;
        }
    }
    return PX_OBJ_NULL;
}

void px_set_clear(px_set_t *set) {
    m_del(px_obj_t, set->table, set->alloc);
    set->alloc = 0;
    set->used = 0;
    set->table = nullptr;
}
