// The port heap: a two-level segregated-fit allocator over one pool (the
// board's free RAM), with a small system-allocator fallback.
//
// Blocks carry an 8-byte header (previous physical block, size with flags).
// Free blocks are kept in lists indexed by (first level = power of two,
// second level = one of four subranges), with bitmaps so the search for a
// fitting list is a couple of bit scans.  Neighbouring free blocks are
// merged at once, so two free blocks are never adjacent.
#include "supervisor/port.h"
#include "py/pxconfig.h"

#include <cstdlib>
#include <cstring>

typedef struct _block_t {
    struct _block_t *prev_phys;  // null for the first block
    size_t size;                 // whole block in bytes (header included) | flags
    // Only while free (they overlay the payload):
    struct _block_t *next_free;
    struct _block_t *prev_free;
} block_t;

#define BLOCK_FREE ((size_t)1)
#define BLOCK_FLAGS ((size_t)7)
#define HEADER_SIZE (2 * sizeof(void *))
#define ALIGN (8)
#define MIN_BLOCK (sizeof(block_t))  // a free block must hold its links

#define SL_LOG2 (2)
#define SL_COUNT (1 << SL_LOG2)
#define SMALL_LOG2 (6)  // blocks below 64 bytes: one first-level list, linear steps
#define SMALL_SIZE ((size_t)1 << SMALL_LOG2)
#define FL_COUNT (32 - SMALL_LOG2 + 1)

// The largest block the allocator hands out (the board's whole RAM; more
// only when the host option enlarged the pool), and the largest pool that
// option may ask for.
#define POOL_MAX_SIZE ((size_t)0x42000)
#define HOST_POOL_MAX_SIZE ((size_t)64 * 1024 * 1024)
// Budget of the fallback allocator (the RTOS's own small heap on the board):
// without it the host's unlimited memory would hide out-of-memory paths.
#define SYSTEM_BUDGET ((size_t)16 * 1024)

typedef struct {
    byte *start;
    byte *end;
    uint32_t fl_bitmap;
    uint32_t sl_bitmap[FL_COUNT];
    block_t *lists[FL_COUNT][SL_COUNT];
    size_t used;
    size_t peak;  // most bytes ever in use at once (host statistics)
    size_t system_used;
    size_t max_request;  // the board's limit, or an enlarged pool's size
} port_heap_t;

static port_heap_t heap;
alignas(16) static byte default_pool[PX_PORT_HEAP_DEFAULT_SIZE];
static byte *enlarged_pool;  // host option: a larger pool from the system

static inline void note_peak(void) {
    if (heap.used > heap.peak) {
        heap.peak = heap.used;
    }
}

static inline size_t block_size(const block_t *b) { return b->size & ~BLOCK_FLAGS; }
static inline bool block_is_free(const block_t *b) { return (b->size & BLOCK_FREE) != 0; }
static inline block_t *block_next(const block_t *b) { return (block_t *)((byte *)b + block_size(b)); }
static inline void *block_payload(block_t *b) { return (byte *)b + HEADER_SIZE; }
static inline block_t *payload_block(void *p) { return (block_t *)((byte *)p - HEADER_SIZE); }

static inline int fls32(uint32_t x) { return 31 - __builtin_clz(x); }
static inline int ffs32(uint32_t x) { return __builtin_ctz(x); }

static void mapping(size_t size, int *fl, int *sl) {
    if (size < SMALL_SIZE) {
        *fl = 0;
        *sl = (int)(size / (SMALL_SIZE / SL_COUNT));
    } else {
        int l = fls32((uint32_t)size);
        *sl = (int)((size >> (l - SL_LOG2)) & (SL_COUNT - 1));
        *fl = l - SMALL_LOG2 + 1;
    }
}

static void list_insert(block_t *b) {
    int fl, sl;
    mapping(block_size(b), &fl, &sl);
    b->size |= BLOCK_FREE;
    b->prev_free = nullptr;
    b->next_free = heap.lists[fl][sl];
    if (b->next_free != nullptr) {
        b->next_free->prev_free = b;
    }
    heap.lists[fl][sl] = b;
    heap.fl_bitmap |= 1u << fl;
    heap.sl_bitmap[fl] |= 1u << sl;
}

static void list_remove(block_t *b) {
    int fl, sl;
    mapping(block_size(b), &fl, &sl);
    if (b->prev_free != nullptr) {
        b->prev_free->next_free = b->next_free;
    } else {
        heap.lists[fl][sl] = b->next_free;
        if (b->next_free == nullptr) {
            heap.sl_bitmap[fl] &= ~(1u << sl);
            if (heap.sl_bitmap[fl] == 0) {
                heap.fl_bitmap &= ~(1u << fl);
            }
        }
    }
    if (b->next_free != nullptr) {
        b->next_free->prev_free = b->prev_free;
    }
    b->size &= ~BLOCK_FREE;
}

// First non-empty list at or above (fl, sl); null if none.
static block_t *find_list(int fl, int sl) {
    if (fl >= FL_COUNT) {
        return nullptr;
    }
    uint32_t sl_map = sl < SL_COUNT ? heap.sl_bitmap[fl] & (~0u << sl) : 0;
    if (sl_map == 0) {
        uint32_t fl_map = fl + 1 < 32 ? heap.fl_bitmap & (~0u << (fl + 1)) : 0;
        if (fl_map == 0) {
            return nullptr;
        }
        fl = ffs32(fl_map);
        sl_map = heap.sl_bitmap[fl];
    }
    return heap.lists[fl][ffs32(sl_map)];
}

// Splits b (in use) so it is `size` bytes; the rest becomes a free block,
// merged with a free successor.
static void split(block_t *b, size_t size) {
    size_t total = block_size(b);
    if (total - size < MIN_BLOCK) {
        return;
    }
    block_t *rest = (block_t *)((byte *)b + size);
    rest->prev_phys = b;
    rest->size = total - size;
    b->size = size | (b->size & BLOCK_FLAGS);
    block_t *after = block_next(rest);
    after->prev_phys = rest;
    if (block_is_free(after)) {
        list_remove(after);
        rest->size += block_size(after);
        block_next(rest)->prev_phys = rest;
    }
    list_insert(rest);
}

// Total block size for a request, or 0 if it cannot be represented.
static size_t request_size(size_t n) {
    if (n > heap.max_request) {
        return 0;
    }
    size_t s = (n + HEADER_SIZE + ALIGN - 1) & ~(size_t)(ALIGN - 1);
    return s < MIN_BLOCK ? MIN_BLOCK : s;
}

static void *pool_alloc(size_t n) {
    size_t size = request_size(n);
    if (size == 0 || heap.start == nullptr) {
        return nullptr;
    }
    // Good fit: round the size up to the next list so any block of the list
    // found is large enough.
    int fl, sl;
    block_t *b = nullptr;
    if (size >= SMALL_SIZE) {
        size_t rounded = size + ((size_t)1 << (fls32((uint32_t)size) - SL_LOG2)) - 1;
        mapping(rounded, &fl, &sl);
    } else {
        mapping(size + (SMALL_SIZE / SL_COUNT) - 1, &fl, &sl);
    }
    b = find_list(fl, sl);
    if (b == nullptr) {
        // Slow path: the list holding `size` itself may have a block that is
        // large enough (this is what makes the largest free block usable).
        mapping(size, &fl, &sl);
        for (block_t *c = heap.lists[fl][sl]; c != nullptr; c = c->next_free) {
            if (block_size(c) >= size) {
                b = c;
                break;
            }
        }
        if (b == nullptr) {
            return nullptr;
        }
    }
    list_remove(b);
    split(b, size);
    heap.used += block_size(b);
    note_peak();
    return block_payload(b);
}

static void pool_free(void *p) {
    block_t *b = payload_block(p);
    heap.used -= block_size(b);
    block_t *next = block_next(b);
    if (block_is_free(next)) {
        list_remove(next);
        b->size += block_size(next);
    }
    block_t *prev = b->prev_phys;
    if (prev != nullptr && block_is_free(prev)) {
        list_remove(prev);
        prev->size += block_size(b);
        b = prev;
    }
    block_next(b)->prev_phys = b;
    list_insert(b);
}

static void *pool_realloc(void *p, size_t n) {
    block_t *b = payload_block(p);
    size_t size = request_size(n);
    if (size == 0) {
        return nullptr;
    }
    size_t cur = block_size(b);
    if (size <= cur) {
        heap.used -= cur;
        split(b, size);
        heap.used += block_size(b);
        note_peak();
        return p;
    }
    // Grow in place into a free successor.
    block_t *next = block_next(b);
    if (block_is_free(next) && cur + block_size(next) >= size) {
        list_remove(next);
        heap.used -= cur;
        b->size += block_size(next);
        block_next(b)->prev_phys = b;
        split(b, size);
        heap.used += block_size(b);
        note_peak();
        return p;
    }
    void *q = pool_alloc(n);
    if (q == nullptr) {
        return nullptr;
    }
    memcpy(q, p, cur - HEADER_SIZE);
    pool_free(p);
    return q;
}

static void pool_init(byte *start, size_t len) {
    memset(&heap, 0, sizeof(heap));
    uintptr_t s = ((uintptr_t)start + ALIGN - 1) & ~(uintptr_t)(ALIGN - 1);
    uintptr_t e = ((uintptr_t)start + len) & ~(uintptr_t)(ALIGN - 1);
    if (e <= s || e - s < 1024) {
        heap.start = nullptr;
        return;
    }
    heap.start = (byte *)s;
    heap.end = (byte *)e;
    heap.max_request = e - s > POOL_MAX_SIZE ? (size_t)(e - s) : POOL_MAX_SIZE;
    // One free block and a zero-size, in-use end marker that stops merging.
    block_t *first = (block_t *)s;
    block_t *marker = (block_t *)(e - HEADER_SIZE);
    first->prev_phys = nullptr;
    first->size = (size_t)((byte *)marker - (byte *)first);
    marker->prev_phys = first;
    marker->size = 0;
    list_insert(first);
}

// ---------------------------------------------------------------------------
// The fallback: system blocks carry their size in front so the budget can be
// kept.

typedef struct {
    size_t size;
    size_t pad;  // keeps the payload 8-aligned
} sys_header_t;

static void *system_alloc(size_t n) {
    if (n > SYSTEM_BUDGET - heap.system_used) {
        return nullptr;
    }
    sys_header_t *h = (sys_header_t *)malloc(sizeof(sys_header_t) + n);
    if (h == nullptr) {
        return nullptr;
    }
    h->size = n;
    heap.system_used += n;
    return h + 1;
}

static void system_free(void *p) {
    sys_header_t *h = (sys_header_t *)p - 1;
    heap.system_used -= h->size;
    free(h);
}

static void *system_realloc(void *p, size_t n) {
    sys_header_t *h = (sys_header_t *)p - 1;
    if (n > h->size && n - h->size > SYSTEM_BUDGET - heap.system_used) {
        return nullptr;
    }
    size_t old = h->size;
    sys_header_t *nh = (sys_header_t *)realloc(h, sizeof(sys_header_t) + n);
    if (nh == nullptr) {
        return nullptr;
    }
    nh->size = n;
    heap.system_used = heap.system_used - old + n;
    return nh + 1;
}

// ---------------------------------------------------------------------------

bool port_heap_owns(const void *ptr) {
    return heap.start != nullptr && (const byte *)ptr >= heap.start && (const byte *)ptr < heap.end;
}

void port_heap_init(void) {
    pool_init(default_pool, sizeof(default_pool));
}

void port_heap_reset(size_t size) {
    if (enlarged_pool != nullptr) {
        free(enlarged_pool);
        enlarged_pool = nullptr;
    }
    if (size > HOST_POOL_MAX_SIZE) {
        size = HOST_POOL_MAX_SIZE;
    }
    if (size == 0 || size == sizeof(default_pool)) {
        pool_init(default_pool, sizeof(default_pool));
    } else if (size < sizeof(default_pool)) {
        pool_init(default_pool, size);
    } else {
        enlarged_pool = (byte *)malloc(size);
        if (enlarged_pool == nullptr) {
            pool_init(default_pool, sizeof(default_pool));
        } else {
            pool_init(enlarged_pool, size);
        }
    }
}

void *port_malloc(size_t size, bool dma_capable) {
    (void)dma_capable;
    void *p = pool_alloc(size);
    if (p == nullptr) {
        p = system_alloc(size);
    }
    return p;
}

void port_free(void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    if (port_heap_owns(ptr)) {
        pool_free(ptr);
    } else {
        system_free(ptr);
    }
}

void *port_realloc(void *ptr, size_t size, bool dma_capable) {
    if (ptr == nullptr) {
        return port_malloc(size, dma_capable);
    }
    if (port_heap_owns(ptr)) {
        return pool_realloc(ptr, size);
    }
    return system_realloc(ptr, size);
}

size_t port_heap_get_largest_free_size(void) {
    if (heap.start == nullptr) {
        return 65536;
    }
    if (heap.fl_bitmap == 0) {
        return 0;
    }
    int fl = fls32(heap.fl_bitmap);
    int sl = fls32(heap.sl_bitmap[fl]);
    size_t best = 0;
    for (block_t *c = heap.lists[fl][sl]; c != nullptr; c = c->next_free) {
        if (block_size(c) > best) {
            best = block_size(c);
        }
    }
    // What a request can get out of that block, within the largest
    // request the allocator serves.
    size_t n = (best - HEADER_SIZE) & ~(size_t)(ALIGN - 1);
    return n < heap.max_request ? n : heap.max_request;
}

size_t port_heap_get_used(void) {
    return heap.used;
}

size_t port_heap_get_peak_used(void) {
    return heap.peak;
}

size_t port_heap_get_size(void) {
    return heap.start == nullptr ? 0 : (size_t)(heap.end - heap.start);
}

// The collector asks how large a new heap area may be.
size_t gc_get_max_new_split(void) {
    return port_heap_get_largest_free_size();
}
