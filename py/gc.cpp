// The collected heap: a non-moving, conservative mark-and-sweep collector
// over 16-byte blocks.  Each area carries three bit tables in front of its
// block pool: the allocation table (2 bits a block: free, head, tail,
// marked head), the finaliser table and the scan table (1 bit a block).
// The heap starts with one area and grows by areas from the port heap;
// added areas that become empty are handed back after a collection.

#include <cstdlib>
#include "py/gc.h"
#include "py/gc_debug.h"
#include "py/runtime.h"
#include "py/state.h"
#include "supervisor/port.h"
#include "supervisor/shared/safe_mode.h"

static_assert(BYTES_PER_BLOCK == 16, "blocks are 16 bytes");
static_assert(PX_GC_STACK_SIZE == 64, "mark stack depth is 64");
static_assert(sizeof(px_state_mem_area_t) == 9 * sizeof(size_t), "area record is nine words");

#define WORDS_PER_BLOCK (BYTES_PER_BLOCK / sizeof(uintptr_t))
#define BLOCKS_PER_ATB (4)
#define BLOCKS_PER_FTB (8)
// Pool bytes plus table bytes that one ATB byte accounts for: 1 (ATB)
// + 1/2 (FTB) + 1/2 (CTB) + 64 (pool), counted in eighths of a byte.
#define BITS_PER_ATB_BYTE_COST ((1 + 64) * 8 + 4 + 4)

#define AT_FREE (0)
#define AT_HEAD (1)
#define AT_TAIL (2)
#define AT_MARK (3)

void (*gc_test_finaliser_hook)(void *obj) = nullptr;
int gc_debug_fail_countdown = -1;
bool gc_debug_collect_always = false;

PX_NORETURN static void gc_fatal(void) {
    // A programming error inside the firmware (a bad free or realloc, a
    // corrupted table): never reachable from Python code.
    abort();
}
#define GC_ASSERT(c) do { if (PX_UNLIKELY(!(c))) { gc_fatal(); } } while (0)

// ---------------------------------------------------------------------------
// Table access

static inline size_t atb_get(const px_state_mem_area_t *a, size_t block) {
    return (a->gc_alloc_table_start[block / BLOCKS_PER_ATB] >> (2 * (block % BLOCKS_PER_ATB))) & 3;
}
static inline void atb_set(px_state_mem_area_t *a, size_t block, size_t kind) {
    byte *p = &a->gc_alloc_table_start[block / BLOCKS_PER_ATB];
    unsigned shift = 2 * (block % BLOCKS_PER_ATB);
    *p = (byte)((*p & ~(3u << shift)) | (kind << shift));
}
static inline bool ftb_get(const px_state_mem_area_t *a, size_t block) {
    return (a->gc_finaliser_table_start[block / BLOCKS_PER_FTB] >> (block % BLOCKS_PER_FTB)) & 1;
}
static inline void ftb_set(px_state_mem_area_t *a, size_t block) {
    a->gc_finaliser_table_start[block / BLOCKS_PER_FTB] |= (byte)(1u << (block % BLOCKS_PER_FTB));
}
static inline void ftb_clear(px_state_mem_area_t *a, size_t block) {
    a->gc_finaliser_table_start[block / BLOCKS_PER_FTB] &= (byte)~(1u << (block % BLOCKS_PER_FTB));
}
static inline bool ctb_get(const px_state_mem_area_t *a, size_t block) {
    return (a->gc_collect_table_start[block / BLOCKS_PER_FTB] >> (block % BLOCKS_PER_FTB)) & 1;
}
static inline void ctb_set(px_state_mem_area_t *a, size_t block) {
    a->gc_collect_table_start[block / BLOCKS_PER_FTB] |= (byte)(1u << (block % BLOCKS_PER_FTB));
}
static inline void ctb_clear(px_state_mem_area_t *a, size_t block) {
    a->gc_collect_table_start[block / BLOCKS_PER_FTB] &= (byte)~(1u << (block % BLOCKS_PER_FTB));
}
static inline size_t area_blocks(const px_state_mem_area_t *a) {
    return a->gc_alloc_table_byte_len * BLOCKS_PER_ATB;
}
static inline size_t block_of(const px_state_mem_area_t *a, const void *ptr) {
    return ((const byte *)ptr - a->gc_pool_start) / BYTES_PER_BLOCK;
}
static inline byte *ptr_of(const px_state_mem_area_t *a, size_t block) {
    return a->gc_pool_start + block * BYTES_PER_BLOCK;
}

// ---------------------------------------------------------------------------
// Area set-up

// Lays out the tables and the pool over [start, end).  Returns false, with
// the area left without a pool, when the region cannot hold even one ATB
// byte's worth of blocks (so a tiny configured size never underflows the
// layout; the caller falls back to another size).
static bool area_init(px_state_mem_area_t *area, byte *start, byte *end) {
    memset(area, 0, sizeof(*area));
    end = (byte *)((uintptr_t)end & ~(uintptr_t)(BYTES_PER_BLOCK - 1));
    if (end <= start) {
        return false;
    }
    size_t total = end - start;
    size_t atb_len = (total - 1) * 8 / BITS_PER_ATB_BYTE_COST;
    for (;;) {
        if (atb_len == 0) {
            return false;
        }
        size_t ftb_len = (atb_len * BLOCKS_PER_ATB + BLOCKS_PER_FTB - 1) / BLOCKS_PER_FTB;
        size_t tables = atb_len + 1 + 2 * ftb_len;
        size_t pool = atb_len * BLOCKS_PER_ATB * BYTES_PER_BLOCK;
        if (tables + pool <= total) {
            area->gc_alloc_table_start = start;
            area->gc_alloc_table_byte_len = atb_len;
            area->gc_finaliser_table_start = start + atb_len + 1;
            area->gc_collect_table_start = area->gc_finaliser_table_start + ftb_len;
            area->gc_pool_start = end - pool;
            area->gc_pool_end = end;
            memset(start, 0, tables);
            return true;
        }
        // Odd table lengths can round the finaliser and scan tables up by a
        // byte each; one ATB byte fewer always fits.
        atb_len--;
    }
}

// Early collection.  Waiting until the heap is exhausted lets garbage fill
// all of it, however little is live: then every program's footprint is the
// whole heap.  Instead a collection also runs once the blocks allocated
// since the last one match what that one left live (at least a floor, and
// only half of what exceeds 1 MiB), so use stays within twice the live
// data and the work per allocated block stays constant.
// The floor is a twentieth of the first area (at least 2048 blocks): small
// live data in a large heap then does not collect every few kilobytes.
#define GC_BUDGET_MIN_BLOCKS (2048)
// Blocks that may still be allocated before the next early collection
// (negative once spent while collecting is off).
static intptr_t gc_budget_left = GC_BUDGET_MIN_BLOCKS;
// Blocks in use in all areas (heads and tails), kept by every allocation,
// free and sweep, so the peak is sampled without walking the heap.
static size_t gc_used_blocks;
static size_t gc_budget_floor = GC_BUDGET_MIN_BLOCKS;
// Beyond this much live data (1 MiB) the allowance grows by half the rest
// only: a program with many megabytes live then peaks nearer 1.5 times its
// live data than twice, for a few more collections.
#define GC_BUDGET_FULL_BLOCKS (65536)

static size_t gc_budget_after(size_t live_blocks) {
    size_t budget = live_blocks;
    if (budget > GC_BUDGET_FULL_BLOCKS) {
        budget = GC_BUDGET_FULL_BLOCKS + (budget - GC_BUDGET_FULL_BLOCKS) / 2;
    }
    return budget > gc_budget_floor ? budget : gc_budget_floor;
}

// Free runs.  Every free block of every area belongs to exactly one listed
// run (outside a collection; the sweep lists them all again).  The run's
// record lies in its last block and links it into the list of its size
// class; the first word of its first block repeats its length.  Classes
// 1..15 hold runs of exactly that many blocks, class 12 + floor(log2 n)
// the runs of n >= 16 blocks.  An allocation takes the head of its exact
// class, or the front of the first run of a class that must fit, so the
// typical allocation costs the same whatever the heap holds; the sweep
// lists runs in address order, so the lower ones go first.  Taking the
// front of a run leaves its record where it is: only the length changes
// (and the run's class, now and then).
// Runs are maximal: a free joins the runs on both sides (the block before
// a freed one ends the run there and holds its record; the block after it
// starts the run there and holds its length).  The free block that follows
// a live allocation therefore always starts a run (what growing in place
// relies on), and a request fails only when no stretch of free blocks fits.
typedef struct _free_run_t {
    size_t start_len;  // of a one-block run: its length at its start
    struct _free_run_t *next;
    struct _free_run_t *prev;
    size_t len;  // in blocks
} free_run_t;
static_assert(sizeof(free_run_t) == BYTES_PER_BLOCK, "a free run's record fills its last block");

// The length at the start of a run.
static inline size_t *run_start_len(byte *run_start) {
    return (size_t *)run_start;
}
// The record of the run of len blocks starting at run_start.
static inline free_run_t *run_record(byte *run_start, size_t len) {
    return (free_run_t *)(run_start + (len - 1) * BYTES_PER_BLOCK);
}
// The first block of the run r.
static inline byte *run_first(const free_run_t *r) {
    return (byte *)r - (r->len - 1) * BYTES_PER_BLOCK;
}

#define GC_EXACT_CLASSES (16)  // classes 1..15 are exact sizes
#define GC_NUM_CLASSES (12 + 32)
// 16: a list of runs that may be too small is walked this far before a
// larger class (where any run fits) is tried.
#define GC_CLASS_WALK (16)
static free_run_t *gc_free_lists[GC_NUM_CLASSES];
// Bit c % 32 of word c / 32 set when class c has a run (two words: a
// 32-bit core has no 64-bit bit scan).
static uint32_t gc_free_mask[2];

static inline void mask_set(unsigned c) {
    gc_free_mask[c / 32] |= 1u << (c % 32);
}
static inline void mask_clear(unsigned c) {
    gc_free_mask[c / 32] &= ~(1u << (c % 32));
}
static inline bool mask_get(unsigned c) {
    return (gc_free_mask[c / 32] >> (c % 32)) & 1;
}
// The lowest class above c with a run, or 0 when there is none.
static inline unsigned mask_above(unsigned c) {
    unsigned first = c + 1;
    if (first < 32) {
        uint32_t lo = gc_free_mask[0] & (~0u << first);
        if (lo != 0) {
            return (unsigned)__builtin_ctz(lo);
        }
        first = 32;
    }
    uint32_t hi = gc_free_mask[1] & (~0u << (first - 32));
    return hi != 0 ? 32 + (unsigned)__builtin_ctz(hi) : 0;
}
// The highest class with a run, or 0 when there is none.
static inline unsigned mask_top(void) {
    if (gc_free_mask[1] != 0) {
        return 63 - (unsigned)__builtin_clz(gc_free_mask[1]);
    }
    return gc_free_mask[0] != 0 ? 31 - (unsigned)__builtin_clz(gc_free_mask[0]) : 0;
}

static inline unsigned class_of(size_t len) {
    if (len < GC_EXACT_CLASSES) {
        return (unsigned)len;
    }
    return 12 + (31 - (unsigned)__builtin_clz((unsigned)len));
}

static void runs_reset(void) {
    memset(gc_free_lists, 0, sizeof(gc_free_lists));
    gc_free_mask[0] = gc_free_mask[1] = 0;
}

// Files the record r (of r->len blocks) at the head of its class.
static inline void run_link(free_run_t *r) {
    unsigned c = class_of(r->len);
    free_run_t *head = gc_free_lists[c];
    r->next = head;
    r->prev = nullptr;
    if (head != nullptr) {
        head->prev = r;
    }
    gc_free_lists[c] = r;
    mask_set(c);
}

// Lists the free blocks [at, at + len blocks) as one run.
static inline void run_push(byte *at, size_t len) {
    free_run_t *r = run_record(at, len);
    *run_start_len(at) = len;
    r->len = len;
    run_link(r);
}

static inline void run_unlink(free_run_t *r) {
    unsigned c = class_of(r->len);
    if (r->prev != nullptr) {
        r->prev->next = r->next;
    } else {
        gc_free_lists[c] = r->next;
        if (r->next == nullptr) {
            mask_clear(c);
        }
    }
    if (r->next != nullptr) {
        r->next->prev = r->prev;
    }
}

// A run of at least n blocks, or null.
static free_run_t *run_find(size_t n) {
    unsigned c = class_of(n);
    if (n < GC_EXACT_CLASSES) {
        if (gc_free_lists[c] != nullptr) {
            return gc_free_lists[c];
        }
    } else {
        // Runs of this class may be shorter than n.
        free_run_t *r = gc_free_lists[c];
        for (unsigned i = 0; r != nullptr && i < GC_CLASS_WALK; r = r->next, i++) {
            if (r->len >= n) {
                return r;
            }
        }
    }
    unsigned above = mask_above(c);
    if (above != 0) {
        return gc_free_lists[above];
    }
    if (n >= GC_EXACT_CLASSES) {
        for (free_run_t *r = gc_free_lists[c]; r != nullptr; r = r->next) {
            if (r->len >= n) {
                return r;
            }
        }
    }
    return nullptr;
}

// Whether runs of len and of rest <= len blocks share a class: both large,
// with the same highest bit.
static inline bool same_large_class(size_t rest, size_t len) {
    return rest >= GC_EXACT_CLASSES && (rest ^ len) < rest;
}

// Lists the blocks [block, block + len) of area a, freed just now, joined
// with the runs before and after them.  During a collection the lists are
// rebuilt by the sweep and are not touched.
static void run_free(px_state_mem_area_t *a, size_t block, size_t len) {
    if (PX_STATE_THREAD(gc_lock_depth) & 1) {
        return;
    }
    if (block > 0 && atb_get(a, block - 1) == AT_FREE) {
        free_run_t *r = (free_run_t *)ptr_of(a, block - 1);
        size_t before = r->len;
        GC_ASSERT(before != 0 && before <= block && *run_start_len(ptr_of(a, block - before)) == before);
        run_unlink(r);
        block -= before;
        len += before;
    }
    size_t next = block + len;
    if (next < area_blocks(a) && atb_get(a, next) == AT_FREE) {
        size_t after = *run_start_len(ptr_of(a, next));
        GC_ASSERT(after != 0 && next + after <= area_blocks(a));
        free_run_t *r = run_record(ptr_of(a, next), after);
        GC_ASSERT(r->len == after);
        // listed again at the head of its list: what was freed last is
        // reused first, which keeps the heap's used part low
        run_unlink(r);
        len += after;
    }
    run_push(ptr_of(a, block), len);
}

// Marks blocks [from, to) as tails, four at a time where it can.
static void atb_set_tails(px_state_mem_area_t *a, size_t from, size_t to) {
    size_t b = from;
    for (; b < to && b % BLOCKS_PER_ATB != 0; b++) {
        atb_set(a, b, AT_TAIL);
    }
    if (to - b >= BLOCKS_PER_ATB) {
        size_t whole = (to - b) / BLOCKS_PER_ATB;
        memset(&a->gc_alloc_table_start[b / BLOCKS_PER_ATB], 0xAA, whole);
        b += whole * BLOCKS_PER_ATB;
    }
    for (; b < to; b++) {
        atb_set(a, b, AT_TAIL);
    }
}

// The 16 table bits from block's own ATB byte on: its byte in the low half,
// the next byte (or the gap byte after the table) in the high half.
static inline unsigned atb_window(const px_state_mem_area_t *a, size_t block) {
    const byte *p = &a->gc_alloc_table_start[block / BLOCKS_PER_ATB];
    return (unsigned)p[0] | (unsigned)p[1] << 8;
}

// Tails that directly follow block within its window (at most
// 7 - block % 4; that many means the allocation may go on).
static inline unsigned window_tails(unsigned window, size_t block) {
    unsigned after = window >> (2 * (block % BLOCKS_PER_ATB) + 2);
    // pairs equal to AT_TAIL (binary 10) from the bottom; the bits above
    // the window compare as 00, which ends the count
    return (unsigned)__builtin_ctz(after ^ 0xAAAAAAAAu) / 2;
}

// Blocks of the allocation whose head is block: the head and the tails
// that follow, the first few from one window, then four tails at a time.
static PX_NOINLINE size_t alloc_len_long(const px_state_mem_area_t *a, size_t b, size_t block) {
    size_t total = area_blocks(a);
    while (b % BLOCKS_PER_ATB != 0) {
        if (b >= total || atb_get(a, b) != AT_TAIL) {
            return b - block;
        }
        b++;
    }
    while (b + BLOCKS_PER_ATB <= total && a->gc_alloc_table_start[b / BLOCKS_PER_ATB] == 0xAA) {
        b += BLOCKS_PER_ATB;
    }
    while (b < total && atb_get(a, b) == AT_TAIL) {
        b++;
    }
    return b - block;
}

static inline size_t alloc_len(const px_state_mem_area_t *a, size_t block) {
#if !PX_OPT_FAST_PATHS
    return alloc_len_long(a, block + 1, block);
#endif
    unsigned tails = window_tails(atb_window(a, block), block);
    if (PX_LIKELY(tails < 7 - block % BLOCKS_PER_ATB)) {
        return 1 + tails;
    }
    return alloc_len_long(a, block + 1 + tails, block);
}

void gc_init(void *start, void *end) {
    gc_used_blocks = 0;
    runs_reset();
    if (area_init(&PX_STATE_MEM(area), (byte *)start, (byte *)end)) {
        run_push(PX_STATE_MEM(area).gc_pool_start, area_blocks(&PX_STATE_MEM(area)));
    }
    gc_budget_floor = area_blocks(&PX_STATE_MEM(area)) / 20;
    if (gc_budget_floor < GC_BUDGET_MIN_BLOCKS) {
        gc_budget_floor = GC_BUDGET_MIN_BLOCKS;
    }
    gc_budget_left = (intptr_t)gc_budget_floor;
    PX_STATE_MEM(gc_last_free_area) = &PX_STATE_MEM(area);
    PX_STATE_MEM(gc_stack_overflow) = 0;
    PX_STATE_MEM(gc_auto_collect_enabled) = 1;
    PX_STATE_THREAD(gc_lock_depth) = 0;
}

void gc_add(void *start, void *end) {
    px_state_mem_area_t *area = (px_state_mem_area_t *)start;
    byte *tables = (byte *)start + sizeof(px_state_mem_area_t);
    if (!area_init(area, tables, (byte *)end)) {
        return;
    }
    px_state_mem_area_t *prev = &PX_STATE_MEM(area);
    while (prev->next != nullptr) {
        prev = prev->next;
    }
    prev->next = area;
    run_push(area->gc_pool_start, area_blocks(area));
}

void gc_deinit(void) {
    if (PX_STATE_MEM(gc_last_free_area) == nullptr) {
        return;
    }
    gc_sweep_all();
    runs_reset();
    memset(&PX_STATE_MEM(area), 0, sizeof(px_state_mem_area_t));
    // No heap exists until the next gc_init.
    PX_STATE_MEM(gc_last_free_area) = nullptr;
}

size_t gc_compute_heap_size(size_t num_blocks) {
    size_t k;
    if (px_add_overflows(num_blocks, 3, &k)) {
        return SIZE_MAX;
    }
    k &= ~(size_t)3;
    size_t pool;
    if (px_mul_overflows(k, BYTES_PER_BLOCK, &pool)) {
        return SIZE_MAX;
    }
    size_t extra = k / 4 + 2 * ((k + 7) / 8) + sizeof(px_state_mem_area_t) + 1 + BYTES_PER_BLOCK
        + (BYTES_PER_BLOCK - 1);
    size_t total;
    if (px_add_overflows(pool, extra, &total)) {
        return SIZE_MAX;
    }
    return total & ~(size_t)(BYTES_PER_BLOCK - 1);
}

// Tries to add an area big enough for a request of n_blocks; true on success.
static bool try_add_area(size_t n_blocks) {
    size_t needed = gc_compute_heap_size(n_blocks);
    size_t avail = gc_get_max_new_split();
    if (needed > avail) {
        return false;
    }
    size_t heap_blocks = 0;
    for (px_state_mem_area_t *a = &PX_STATE_MEM(area); a != nullptr; a = a->next) {
        heap_blocks += area_blocks(a);
    }
    size_t size = gc_compute_heap_size(heap_blocks);
    if (size < needed) {
        size = needed;
    }
    if (size > avail) {
        size = avail;
    }
    void *block = port_malloc(size, false);
    if (block == nullptr) {
        return false;
    }
    px_state_mem_area_t *last = &PX_STATE_MEM(area);
    while (last->next != nullptr) {
        last = last->next;
    }
    gc_add(block, (byte *)block + size);
    if (last->next == nullptr) {
        port_free(block);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Queries

bool gc_is_locked(void) {
    return PX_STATE_THREAD(gc_lock_depth) != 0;
}

void gc_lock(void) {
    PX_STATE_THREAD(gc_lock_depth) += 2;
}

void gc_unlock(void) {
    if (PX_STATE_THREAD(gc_lock_depth) >= 2) {
        PX_STATE_THREAD(gc_lock_depth) -= 2;
    }
}

bool gc_alloc_possible(void) {
    return PX_STATE_MEM(area).gc_pool_start != nullptr;
}

static inline px_state_mem_area_t *area_of(const void *ptr) {
    if (PX_STATE_MEM(gc_last_free_area) == nullptr) {
        return nullptr;  // no heap
    }
    for (px_state_mem_area_t *a = &PX_STATE_MEM(area); a != nullptr; a = a->next) {
        if ((const byte *)ptr >= a->gc_pool_start && (const byte *)ptr < a->gc_pool_end) {
            return a;
        }
    }
    return nullptr;
}

bool gc_ptr_on_heap(const void *ptr) {
    return area_of(ptr) != nullptr;
}

px_state_mem_area_t *gc_get_ptr_area(const void *ptr) {
    if (((uintptr_t)ptr & (BYTES_PER_BLOCK - 1)) != 0) {
        return nullptr;
    }
    return area_of(ptr);
}

size_t gc_nbytes(const void *ptr) {
    px_state_mem_area_t *a = gc_get_ptr_area(ptr);
    if (a == nullptr) {
        return 0;
    }
    size_t block = block_of(a, ptr);
    size_t kind = atb_get(a, block);
    if (kind != AT_HEAD && kind != AT_MARK) {
        return 0;
    }
    return alloc_len(a, block) * BYTES_PER_BLOCK;
}

// ---------------------------------------------------------------------------
// Allocation

// No run fits: a collection (unless one just ran or collecting is off),
// then one new area, searching again after each.  Out of line: the common
// allocation never comes here.
static PX_NOINLINE free_run_t *find_run_after_collecting(size_t n_blocks, bool collected) {
    bool added = false;
    for (;;) {
        if (!collected) {
            gc_collect();
            collected = true;
        } else if (!added && try_add_area(n_blocks)) {
            added = true;
        } else {
            return nullptr;
        }
        free_run_t *run = run_find(n_blocks);
        if (run != nullptr) {
            return run;
        }
    }
}

// The allocation's steps, inlined into its fast path where flash allows.
#if PX_OPT_FAST_PATHS
#define GC_FAST_INLINE PX_ALWAYSINLINE
#else
#define GC_FAST_INLINE
#endif

// Takes the first n blocks of the listed run r (of class c, at least n
// blocks) and returns them.  The rest keeps the record, in the same list
// while it stays in the same class.
static inline GC_FAST_INLINE byte *run_take_front(free_run_t *r, unsigned c, size_t n) {
    size_t len = r->len;
    byte *start = (byte *)r - (len - 1) * BYTES_PER_BLOCK;
    size_t rest = len - n;
    if (PX_LIKELY(same_large_class(rest, len))) {
        r->len = rest;
        *run_start_len(start + n * BYTES_PER_BLOCK) = rest;
        return start;
    }
    free_run_t *next = r->next;
    free_run_t *prev = r->prev;
    if (prev != nullptr) {
        prev->next = next;
    } else {
        gc_free_lists[c] = next;
        if (next == nullptr) {
            mask_clear(c);
        }
    }
    if (next != nullptr) {
        next->prev = prev;
    }
    if (rest != 0) {
        r->len = rest;
        *run_start_len(start + n * BYTES_PER_BLOCK) = rest;
        run_link(r);
    }
    return start;
}

// Table bits of a fresh allocation of n <= 5 blocks from its head on.
static const uint16_t atb_alloc_bits[6] = {0, 0x001, 0x009, 0x029, 0x0A9, 0x2A9};

// Marks blocks [block, block + n) as a fresh allocation (all free now, so
// their pairs are 00): up to five blocks with one OR over two table bytes.
static inline void atb_set_alloc(px_state_mem_area_t *a, size_t block, size_t n) {
    if (PX_OPT_FAST_PATHS && PX_LIKELY(n <= 5)) {
        unsigned bits = (unsigned)atb_alloc_bits[n] << (2 * (block % BLOCKS_PER_ATB));
        byte *p = &a->gc_alloc_table_start[block / BLOCKS_PER_ATB];
        // past the last table byte lies the gap byte: left at zero here
#if PX_OPT_FAST_PATHS && defined(__i386__)
        // one unaligned 16-bit update where the core allows it
        uint16_t v;
        memcpy(&v, p, sizeof(v));
        v = (uint16_t)(v | bits);
        memcpy(p, &v, sizeof(v));
#else
        p[0] |= (byte)bits;
        p[1] |= (byte)(bits >> 8);
#endif
        return;
    }
    atb_set(a, block, AT_HEAD);
    atb_set_tails(a, block + 1, block + n);
}

// Makes the n blocks at ret, just taken from the lists, an allocation:
// the tables, the area's bounds, the counts, the cleared contents.
static inline GC_FAST_INLINE void *alloc_commit(byte *ret, size_t n, unsigned int alloc_flags) {
    // a listed run lies in some area; mostly there is just one
    px_state_mem_area_t *area = &PX_STATE_MEM(area);
    while (PX_UNLIKELY(area->next != nullptr) && (ret < area->gc_pool_start || ret >= area->gc_pool_end)) {
        area = area->next;
    }
    // (the area's bound of used blocks is found when a collection starts)
    size_t block = (size_t)((uintptr_t)ret - (uintptr_t)area->gc_pool_start) / BYTES_PER_BLOCK;
    gc_used_blocks += n;
    atb_set_alloc(area, block, n);
    // the common small sizes cleared by word stores rather than a call
    if (PX_OPT_FAST_PATHS && PX_LIKELY(n <= 3)) {
        uintptr_t *w = (uintptr_t *)ret;
        w[0] = w[1] = w[2] = w[3] = 0;
        if (n >= 2) {
            w[4] = w[5] = w[6] = w[7] = 0;
            if (n == 3) {
                w[8] = w[9] = w[10] = w[11] = 0;
            }
        }
    } else {
        memset(ret, 0, n * BYTES_PER_BLOCK);
    }
    if (PX_LIKELY(alloc_flags == 0)) {
        ctb_set(area, block);
    } else {
        if (alloc_flags & GC_FLAG_NO_SCAN) {
            ctb_clear(area, block);
        } else {
            ctb_set(area, block);
        }
        if (alloc_flags & GC_FLAG_FINALISER) {
            ftb_set(area, block);
        }
    }
    return ret;
}

// Everything but a small request served from the lists: large sizes, a
// locked heap, the test hooks, a spent budget, no fitting run.  The board
// has no flash for a second copy of the list handling: this is all of its
// allocation.
#if PX_OPT_FAST_PATHS
static PX_NOINLINE void *gc_alloc_general(size_t n_blocks, unsigned int alloc_flags) {
#else
void *gc_alloc(size_t n_bytes, unsigned int alloc_flags) {
    size_t n_blocks = n_bytes / BYTES_PER_BLOCK + ((n_bytes % BYTES_PER_BLOCK) != 0);
#endif
    if (n_blocks == 0 || PX_STATE_THREAD(gc_lock_depth) != 0) {
        return nullptr;
    }
    if (PX_UNLIKELY(gc_debug_fail_countdown >= 0 || gc_debug_collect_always)) {
        if (gc_debug_fail_countdown >= 0 && gc_debug_fail_countdown-- == 0) {
            return nullptr;
        }
        if (gc_debug_collect_always && PX_STATE_MEM(gc_auto_collect_enabled)
            && PX_STATE_MEM(gc_last_free_area) != nullptr) {
            gc_collect();
        }
    }
    if (PX_UNLIKELY(PX_STATE_MEM(gc_last_free_area) == nullptr)) {
        reset_into_safe_mode(SAFE_MODE_GC_ALLOC_OUTSIDE_VM);
    }
    bool collected = !PX_STATE_MEM(gc_auto_collect_enabled);
    if (gc_budget_left <= 0) {
        if (!collected) {
            gc_collect();
            collected = true;
        } else {
            // collecting is off: nothing to pace until it is on again
            gc_budget_left = (intptr_t)gc_budget_floor;
        }
    }
    free_run_t *run = run_find(n_blocks);
    if (PX_UNLIKELY(run == nullptr)) {
        run = find_run_after_collecting(n_blocks, collected);
        if (run == nullptr) {
            return nullptr;
        }
    }
    byte *ret = run_take_front(run, class_of(run->len), n_blocks);
    gc_budget_left -= (intptr_t)n_blocks;
    return alloc_commit(ret, n_blocks, alloc_flags);
}

#if PX_OPT_FAST_PATHS
// The general path for the memory layer's raising wrappers: null becomes
// MemoryError with the requested byte count.
static PX_NOINLINE void *gc_alloc_general_or_raise(size_t n_blocks, unsigned int alloc_flags, size_t n_bytes) {
    void *ret = gc_alloc_general(n_blocks, alloc_flags);
    if (ret == nullptr && n_bytes != 0) {
        m_malloc_fail(n_bytes);
    }
    return ret;
}

// A small request from the lists, inline; the rest goes to the general
// path (raising or not).
template <bool RAISE> static inline PX_ALWAYSINLINE void *gc_alloc_inline(size_t n_bytes, unsigned int alloc_flags) {
    // A size within 15 bytes of the address space wraps to 0 blocks, which
    // fails as it must.
    size_t n = (n_bytes + (BYTES_PER_BLOCK - 1)) / BYTES_PER_BLOCK;
    // One test for all that is unusual: no blocks or more than an exact
    // class holds, a lock or a collection under way, a test hook armed
    // (the countdown is -1 when off), the budget spent.
    intptr_t left = gc_budget_left;
    unsigned unusual = (unsigned)PX_STATE_THREAD(gc_lock_depth) | (unsigned)(gc_debug_fail_countdown + 1)
        | (unsigned)gc_debug_collect_always;
    if (PX_UNLIKELY((n - 1 >= GC_EXACT_CLASSES - 1) | (left <= 0) | (unusual != 0))) {
        return RAISE ? gc_alloc_general_or_raise(n, alloc_flags, n_bytes) : gc_alloc_general(n, alloc_flags);
    }
    free_run_t *r = gc_free_lists[n];
    byte *ret;
    if (PX_LIKELY(r != nullptr)) {
        // the head of its exact class
        free_run_t *next = r->next;
        gc_free_lists[n] = next;
        if (next != nullptr) {
            next->prev = nullptr;
        } else {
            mask_clear((unsigned)n);
        }
        ret = (byte *)r - (n - 1) * BYTES_PER_BLOCK;
    } else {
        // the front of the head of the smallest class above, which fits
        unsigned c = mask_above((unsigned)n);
        if (PX_UNLIKELY(c == 0)) {
            return RAISE ? gc_alloc_general_or_raise(n, alloc_flags, n_bytes) : gc_alloc_general(n, alloc_flags);
        }
        ret = run_take_front(gc_free_lists[c], c, n);
    }
    gc_budget_left = left - (intptr_t)n;
    return alloc_commit(ret, n, alloc_flags);
}

void *gc_alloc(size_t n_bytes, unsigned int alloc_flags) {
    return gc_alloc_inline<false>(n_bytes, alloc_flags);
}

void *gc_alloc_or_raise(size_t n_bytes, unsigned int alloc_flags) {
    return gc_alloc_inline<true>(n_bytes, alloc_flags);
}
#else
void *gc_alloc_or_raise(size_t n_bytes, unsigned int alloc_flags) {
    void *ret = gc_alloc(n_bytes, alloc_flags);
    if (ret == nullptr && n_bytes != 0) {
        m_malloc_fail(n_bytes);
    }
    return ret;
}
#endif

// Finds the area and block of a pointer that must be the head of a live
// allocation (or a marked head during a collection).
static inline px_state_mem_area_t *head_area(const void *ptr, size_t *block_out) {
    px_state_mem_area_t *a = &PX_STATE_MEM(area);
    if (!PX_OPT_FAST_PATHS || PX_UNLIKELY(a->next != nullptr || PX_STATE_MEM(gc_last_free_area) == nullptr)) {
        a = area_of(ptr);
    }
    GC_ASSERT(a != nullptr && ((uintptr_t)ptr & (BYTES_PER_BLOCK - 1)) == 0
        && (const byte *)ptr >= a->gc_pool_start && (const byte *)ptr < a->gc_pool_end);
    *block_out = block_of(a, ptr);
    return a;
}

static inline void note_freed(px_state_mem_area_t *a, size_t block) {
    if (a != PX_STATE_MEM(gc_last_free_area)) {
        PX_STATE_MEM(gc_last_free_area) = &PX_STATE_MEM(area);
    }
    if (block / BLOCKS_PER_ATB < a->gc_last_free_atb_index) {
        a->gc_last_free_atb_index = block / BLOCKS_PER_ATB;
    }
}

// Sets blocks [from, to) free.
static void atb_clear_range(px_state_mem_area_t *a, size_t from, size_t to) {
    size_t b = from;
#if !PX_OPT_FAST_PATHS
    for (; b < to; b++) {
        atb_set(a, b, AT_FREE);
    }
    return;
#endif
    for (; b < to && b % BLOCKS_PER_ATB != 0; b++) {
        atb_set(a, b, AT_FREE);
    }
    if (to - b >= BLOCKS_PER_ATB) {
        size_t whole = (to - b) / BLOCKS_PER_ATB;
        memset(&a->gc_alloc_table_start[b / BLOCKS_PER_ATB], 0, whole);
        b += whole * BLOCKS_PER_ATB;
    }
    for (; b < to; b++) {
        atb_set(a, b, AT_FREE);
    }
}

void gc_free(void *ptr) {
    if (ptr == nullptr || PX_STATE_THREAD(gc_lock_depth) >= 2) {
        return;
    }
    size_t block;
    px_state_mem_area_t *a = head_area(ptr, &block);
#if !PX_OPT_FAST_PATHS
    size_t kind = atb_get(a, block);
    GC_ASSERT(kind == AT_HEAD || (kind == AT_MARK && (PX_STATE_THREAD(gc_lock_depth) & 1)));
    ftb_clear(a, block);
    note_freed(a, block);
    size_t n = alloc_len(a, block);
    atb_clear_range(a, block, block + n);
#else
    unsigned window = atb_window(a, block);
    unsigned shift = 2 * (block % BLOCKS_PER_ATB);
    unsigned kind = (window >> shift) & 3;
    GC_ASSERT(kind == AT_HEAD || (kind == AT_MARK && (PX_STATE_THREAD(gc_lock_depth) & 1)));
    ftb_clear(a, block);
    note_freed(a, block);
    unsigned tails = window_tails(window, block);
    size_t n;
    if (PX_LIKELY(tails < 7 - block % BLOCKS_PER_ATB)) {
        // the whole allocation lies in the window: one AND over two bytes
        n = 1 + tails;
        unsigned keep = ~(((1u << (2 * n)) - 1) << shift);
        byte *p = &a->gc_alloc_table_start[block / BLOCKS_PER_ATB];
        p[0] &= (byte)keep;
        p[1] &= (byte)(keep >> 8);
    } else {
        n = alloc_len_long(a, block + 1 + tails, block);
        atb_clear_range(a, block, block + n);
    }
#endif
    gc_used_blocks -= n;
    run_free(a, block, n);
}

// Grows the allocation at block (cur blocks) to new_blocks over the free
// runs that follow it, if they reach far enough.
static bool grow_in_place(px_state_mem_area_t *a, size_t block, size_t cur, size_t new_blocks) {
    size_t total = area_blocks(a);
    size_t free_after = 0;
    for (size_t b = block + cur; b < total && cur + free_after < new_blocks && atb_get(a, b) == AT_FREE;) {
        size_t len = *run_start_len(ptr_of(a, b));
        GC_ASSERT(len != 0 && b + len <= total && run_record(ptr_of(a, b), len)->len == len);
        free_after += len;
        b += len;
    }
    if (cur + free_after < new_blocks) {
        return false;
    }
    size_t taken = 0;
    while (taken < free_after) {
        byte *at = ptr_of(a, block + cur + taken);
        size_t len = *run_start_len(at);
        taken += len;
        run_unlink(run_record(at, len));
    }
    if (cur + free_after > new_blocks) {
        run_push(ptr_of(a, block + new_blocks), cur + free_after - new_blocks);
    }
    gc_budget_left -= (intptr_t)(new_blocks - cur);
    gc_used_blocks += new_blocks - cur;
    atb_set_tails(a, block + cur, block + new_blocks);
    memset(ptr_of(a, block + cur), 0, (new_blocks - cur) * BYTES_PER_BLOCK);
    return true;
}

void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move) {
    if (ptr == nullptr) {
        return gc_alloc(n_bytes, 0);
    }
    if (n_bytes == 0) {
        gc_free(ptr);
        return nullptr;
    }
    if (PX_STATE_THREAD(gc_lock_depth) != 0) {
        return nullptr;
    }
    size_t block;
    px_state_mem_area_t *a = head_area(ptr, &block);
    GC_ASSERT(atb_get(a, block) == AT_HEAD);
    size_t new_blocks = n_bytes / BYTES_PER_BLOCK + ((n_bytes % BYTES_PER_BLOCK) != 0);
    size_t cur = alloc_len(a, block);

    if (new_blocks == cur) {
        return ptr;
    }
    if (new_blocks < cur) {
        atb_clear_range(a, block + new_blocks, block + cur);
        gc_used_blocks -= cur - new_blocks;
        note_freed(a, block + new_blocks);
        run_free(a, block + new_blocks, cur - new_blocks);
        return ptr;
    }
    if (grow_in_place(a, block, cur, new_blocks)) {
        return ptr;
    }
    if (!allow_move) {
        return nullptr;
    }
    unsigned flags = 0;
    if (ftb_get(a, block)) {
        flags |= GC_FLAG_FINALISER;
    }
    if (!ctb_get(a, block)) {
        flags |= GC_FLAG_NO_SCAN;
    }
    void *new_ptr = gc_alloc(n_bytes, flags);
    if (new_ptr == nullptr) {
        // The collection that allocation ran may have freed what stood
        // after the block.
        return grow_in_place(a, block, cur, new_blocks) ? ptr : nullptr;
    }
    memcpy(new_ptr, ptr, cur * BYTES_PER_BLOCK);
    gc_free(ptr);
    return new_ptr;
}

// ---------------------------------------------------------------------------
// Marking

// Room beyond the 64-entry mark stack: the largest run of free blocks,
// found when the stack first overflows in a collection.  Free blocks hold nothing (every
// allocation clears its blocks) and nothing is allocated while marking, so
// they can hold pending entries (the block's address; its area is found
// again from it).  A deep structure, such as a chain of 100 000 tuples, is
// then marked in one pass instead of one rescan of the heap per 64 levels;
// only what fits neither stack falls back to the rescan.
static void **mark_spill;
static size_t mark_spill_len;
static size_t mark_spill_cap;
static bool mark_spill_taken;
// The lowest and highest address of the blocks that fit neither: the
// rescan visits only that stretch, so a chain too deep for a full heap
// costs a short rescan per 64 levels rather than a whole heap's.
static uintptr_t mark_overflow_lo;
static uintptr_t mark_overflow_hi;

gc_mark_stats_t gc_debug_mark_stats;

// Blocks of the largest free run, and its first block in *area_out.  The
// lists are intact here: nothing has written into a free block since the
// last sweep rebuilt them.
static size_t largest_free_run(px_state_mem_area_t **area_out, size_t *start_out) {
    unsigned c = mask_top();
    if (c == 0) {
        return 0;
    }
    free_run_t *best = nullptr;
    for (free_run_t *r = gc_free_lists[c]; r != nullptr; r = r->next) {
        if (best == nullptr || r->len > best->len) {
            best = r;
        }
    }
    *area_out = area_of(best);
    *start_out = block_of(*area_out, run_first(best));
    return best->len;
}

// Takes the spill when the mark stack first overflows in a collection: the
// search walks the whole heap, and most collections never need it.  True
// when the spill has room.
static bool mark_spill_take(void) {
    px_state_mem_area_t *a = nullptr;
    size_t start = 0;
    size_t n = largest_free_run(&a, &start);
    mark_spill_taken = true;
    mark_spill = n != 0 ? (void **)ptr_of(a, start) : nullptr;
    mark_spill_cap = n * WORDS_PER_BLOCK;
    mark_spill_len = 0;
    return n != 0;
}

// Marks the allocation at (area, block) and everything reachable from it.
// Pending blocks go on the mark stack, then on the spill; entries that fit
// neither set the overflow flag and are found again by the rescan in
// gc_collect_end.  A block without pointers (no scan flag) is only marked.
// The area of a word that may point at a block: 16-byte aligned and in
// some pool.  The first area is tested with one unsigned compare (a heap
// that is one area needs no more); no heap means an empty first pool.
static inline px_state_mem_area_t *candidate_area(const void *p) {
#if !PX_OPT_FAST_PATHS
    return gc_get_ptr_area(p);
#endif
    if (((uintptr_t)p & (BYTES_PER_BLOCK - 1)) != 0) {
        return nullptr;
    }
    px_state_mem_area_t *a = &PX_STATE_MEM(area);
    if ((uintptr_t)p - (uintptr_t)a->gc_pool_start < (uintptr_t)(a->gc_pool_end - a->gc_pool_start)) {
        return a;
    }
    for (a = a->next; a != nullptr; a = a->next) {
        if ((uintptr_t)p - (uintptr_t)a->gc_pool_start < (uintptr_t)(a->gc_pool_end - a->gc_pool_start)) {
            return a;
        }
    }
    return nullptr;
}

static void mark_subtree(px_state_mem_area_t *area, size_t block) {
    size_t sp = 0;
    for (;;) {
        size_t n = alloc_len(area, block);
        if (ctb_get(area, block)) {
            void **words = (void **)ptr_of(area, block);
            size_t n_words = n * WORDS_PER_BLOCK;
            for (size_t i = 0; i < n_words; i++) {
                void *p = words[i];
                px_state_mem_area_t *pa = candidate_area(p);
                if (pa == nullptr) {
                    continue;
                }
                size_t pb = (size_t)((uintptr_t)p - (uintptr_t)pa->gc_pool_start) / BYTES_PER_BLOCK;
                if (atb_get(pa, pb) != AT_HEAD) {
                    continue;
                }
                atb_set(pa, pb, AT_MARK);
                if (!ctb_get(pa, pb)) {
                    continue;  // holds no pointers: nothing to visit
                }
                if (sp < PX_GC_STACK_SIZE) {
                    PX_STATE_MEM(gc_block_stack)[sp] = pb;
                    PX_STATE_MEM(gc_area_stack)[sp] = pa;
                    sp++;
                } else if (mark_spill_len < mark_spill_cap || (!mark_spill_taken && mark_spill_take())) {
                    mark_spill[mark_spill_len++] = p;
                    if (mark_spill_len > gc_debug_mark_stats.spill_peak) {
                        gc_debug_mark_stats.spill_peak = mark_spill_len;
                    }
                } else {
                    PX_STATE_MEM(gc_stack_overflow) = 1;
                    if ((uintptr_t)p < mark_overflow_lo) {
                        mark_overflow_lo = (uintptr_t)p;
                    }
                    if ((uintptr_t)p > mark_overflow_hi) {
                        mark_overflow_hi = (uintptr_t)p;
                    }
                }
            }
        }
        if (sp != 0) {
            sp--;
            block = PX_STATE_MEM(gc_block_stack)[sp];
            area = PX_STATE_MEM(gc_area_stack)[sp];
        } else if (mark_spill_len != 0) {
            void *p = mark_spill[--mark_spill_len];
            area = gc_get_ptr_area(p);
            block = block_of(area, p);
        } else {
            return;
        }
    }
}

// The head of the allocation whose tail block is block, walking back over
// the tails (four at a time over whole table bytes).
static size_t head_of_tail(const px_state_mem_area_t *a, size_t block) {
    while (block > 0 && block % BLOCKS_PER_ATB != 0 && atb_get(a, block) == AT_TAIL) {
        block--;
    }
    while (block >= BLOCKS_PER_ATB && atb_get(a, block) == AT_TAIL
           && a->gc_alloc_table_start[block / BLOCKS_PER_ATB - 1] == 0xAA) {
        block -= BLOCKS_PER_ATB;
    }
    while (block > 0 && atb_get(a, block) == AT_TAIL) {
        block--;
    }
    return block;
}

// A root is a word of the native stack, the registers or a static table.
// Native code may hold only a pointer inside an allocation while it
// allocates: the item array of a list kept in its record's block, or a
// position in a tuple's items past its first block.  Such a word keeps
// its whole allocation, as a pointer to the head does, at any alignment;
// words inside heap objects count only when they point at a head.
void gc_collect_ptr(void *ptr) {
    px_state_mem_area_t *a = area_of(ptr);  // at any alignment
    if (a == nullptr) {
        return;
    }
    size_t block = (size_t)((uintptr_t)ptr - (uintptr_t)a->gc_pool_start) / BYTES_PER_BLOCK;
    size_t kind = atb_get(a, block);
    if (PX_UNLIKELY(kind == AT_TAIL)) {
        block = head_of_tail(a, block);
        kind = atb_get(a, block);
    }
    if (kind == AT_HEAD) {
        atb_set(a, block, AT_MARK);
        mark_subtree(a, block);
    }
}

PX_NO_SANITIZE_ADDRESS void gc_collect_root(void **ptrs, size_t len) {
    for (size_t i = 0; i < len; i++) {
        gc_collect_ptr(ptrs[i]);
    }
}

// Peak bytes in use, sampled when a collection starts (the heap is then as
// full as it gets) and on request: a measurement for the host's --stats.
static size_t gc_peak_used;

void gc_sample_peak(void) {
    size_t used = gc_used_blocks * BYTES_PER_BLOCK;
    if (used > gc_peak_used) {
        gc_peak_used = used;
    }
}

size_t gc_peak_total_bytes(void) {
    return gc_peak_used;
}

// Sets each area's bound of used blocks from the run that ends the area:
// the blocks before it.  Allocations keep no bound, which saves every one
// of them a test; the lists are intact here, before marking may use a
// free run as its spill.
static void areas_find_used_bound(void) {
    for (px_state_mem_area_t *a = &PX_STATE_MEM(area); a != nullptr; a = a->next) {
        size_t total = area_blocks(a);
        if (a->gc_pool_start == nullptr || total == 0) {
            continue;
        }
        size_t last = total - 1;
        if (atb_get(a, last) == AT_FREE) {
            size_t len = ((free_run_t *)ptr_of(a, last))->len;
            GC_ASSERT(len != 0 && len <= total);
            last = len < total ? total - len - 1 : 0;
        }
        a->gc_last_used_block = last;
    }
}

void gc_collect_start(void) {
    gc_sample_peak();
    areas_find_used_bound();
    GC_ASSERT((PX_STATE_THREAD(gc_lock_depth) & 1) == 0);
    PX_STATE_THREAD(gc_lock_depth) |= 1;
    PX_STATE_MEM(gc_stack_overflow) = 0;
    mark_overflow_lo = UINTPTR_MAX;
    mark_overflow_hi = 0;
    mark_spill_taken = false;
    // The root section: two runs of words, in the thread and the VM state.
    void **t0 = (void **)&PX_STATE_THREAD(dict_locals);
    void **t1 = (void **)(&PX_STATE_THREAD(warnings_action) + 1);
    gc_collect_root(t0, t1 - t0);
    void **v0 = (void **)&PX_STATE_VM(last_pool);
    void **v1 = (void **)(&PX_STATE_VM(qstr_index) + 1);
    gc_collect_root(v0, v1 - v0);
    // The used part of the Python stack.
    byte *ps = PX_STATE_THREAD(pystack_start);
    byte *pc = PX_STATE_THREAD(pystack_cur);
    if (ps != nullptr && pc > ps) {
        gc_collect_root((void **)ps, (pc - ps) / sizeof(void *));
    }
}

static void run_finaliser(void *obj) {
    if (gc_test_finaliser_hook != nullptr) {
        gc_test_finaliser_hook(obj);
        return;
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        px_obj_t dest[2];
        px_load_method_maybe(PX_OBJ_FROM_PTR(obj), PX_QSTR___del__, dest);
        if (dest[0] != PX_OBJ_NULL) {
            px_call_method_n_kw(0, 0, dest);
        }
        nlr_pop();
    } else {
        px_obj_print_exception(&px_plat_print, PX_OBJ_FROM_PTR(nlr.ret_val));
    }
}

// The sweep's step over one ATB byte (four blocks), by whether an unmarked
// allocation is being freed as the byte starts: the new byte, whether one
// still is at its end, and which of its blocks are free afterwards.  Built
// at compile time, so it lives in flash; the size-optimised (board) build
// keeps only the new bytes and works out the rest.
#define SWEEP_FREEING_SHIFT (8)
#define SWEEP_FREE_SHIFT (12)
#if defined(__OPTIMIZE_SIZE__)
typedef uint8_t sweep_entry_t;
#else
typedef uint16_t sweep_entry_t;
#endif
struct sweep_table_t {
    sweep_entry_t entry[2][256];
    constexpr sweep_table_t() : entry() {
        for (unsigned f = 0; f < 2; f++) {
            for (unsigned v = 0; v < 256; v++) {
                bool freeing = f != 0;
                unsigned out = 0, free_mask = 0;
                for (unsigned j = 0; j < BLOCKS_PER_ATB; j++) {
                    unsigned kind = (v >> (2 * j)) & 3, now = AT_FREE;
                    if (kind == AT_HEAD) {
                        freeing = true;
                    } else if (kind == AT_TAIL && !freeing) {
                        now = AT_TAIL;
                    } else if (kind == AT_MARK) {
                        freeing = false;
                        now = AT_HEAD;
                    }
                    out |= now << (2 * j);
                    if (now == AT_FREE) {
                        free_mask |= 1u << j;
                    }
                }
                entry[f][v] = (sweep_entry_t)(out | (unsigned)freeing << SWEEP_FREEING_SHIFT
                    | free_mask << SWEEP_FREE_SHIFT);
            }
        }
    }
};
static constexpr sweep_table_t sweep_table;

#if defined(__OPTIMIZE_SIZE__)
// One byte's step from the new bytes alone: returns the new byte; *freeing
// is updated and *free_mask receives which of the four blocks are free.
static inline byte sweep_step(byte v, bool *freeing, unsigned *free_mask) {
    unsigned e = sweep_table.entry[*freeing][v];
    // the last head or mark of the old byte decides (none: unchanged)
    unsigned starts = v & 0x55;
    if (starts != 0) {
        unsigned p = 31 - (unsigned)__builtin_clz(starts);
        *freeing = ((v >> p) & 3) == AT_HEAD;
    }
    unsigned used = (e | (e >> 1)) & 0x55;
    *free_mask = ~((used & 1) | ((used >> 1) & 2) | ((used >> 2) & 4) | ((used >> 3) & 8)) & 0xF;
    return (byte)e;
}
#endif

void gc_collect_end(void) {
    // Rescan for what did not fit on the mark stack or the spill.
    while (PX_STATE_MEM(gc_stack_overflow)) {
        PX_STATE_MEM(gc_stack_overflow) = 0;
        gc_debug_mark_stats.rescans++;
        uintptr_t lo = mark_overflow_lo, hi = mark_overflow_hi;
        mark_overflow_lo = UINTPTR_MAX;
        mark_overflow_hi = 0;
        for (px_state_mem_area_t *a = &PX_STATE_MEM(area); a != nullptr; a = a->next) {
            size_t total = area_blocks(a);
            if (a->gc_pool_start == nullptr || total == 0 || hi < (uintptr_t)a->gc_pool_start
                || lo >= (uintptr_t)ptr_of(a, total)) {
                continue;
            }
            size_t first = lo <= (uintptr_t)a->gc_pool_start ? 0 : block_of(a, (const void *)lo);
            size_t last = hi >= (uintptr_t)ptr_of(a, total - 1) ? total - 1 : block_of(a, (const void *)hi);
            gc_debug_mark_stats.rescan_blocks += last + 1 - first;
            for (size_t b = first; b <= last; b++) {
                if (atb_get(a, b) == AT_MARK) {
                    mark_subtree(a, b);
                }
            }
        }
    }
    mark_spill = nullptr;  // the run may be allocated again from here on
    mark_spill_cap = 0;
    mark_spill_len = 0;
    mark_spill_taken = false;

    // Every finaliser runs before any block is freed, so a finaliser may
    // still read other dead objects.
    for (px_state_mem_area_t *a = &PX_STATE_MEM(area); a != nullptr; a = a->next) {
        if (a->gc_pool_start == nullptr) {
            continue;
        }
        GC_ASSERT(a->gc_last_used_block < area_blocks(a));
        size_t last_byte = a->gc_last_used_block / BLOCKS_PER_FTB;
        for (size_t i = 0; i <= last_byte; i++) {
            if (a->gc_finaliser_table_start[i] == 0) {
                continue;
            }
            for (unsigned j = 0; j < BLOCKS_PER_FTB; j++) {
                size_t block = i * BLOCKS_PER_FTB + j;
                if (!ftb_get(a, block) || atb_get(a, block) != AT_HEAD) {
                    continue;
                }
                void *obj = ptr_of(a, block);
                if (*(void **)obj != nullptr) {
                    run_finaliser(obj);
                }
                ftb_clear(a, block);
            }
        }
    }

    // Sweep, listing the free runs again in address order; remember added
    // areas that end up empty.
    runs_reset();
    free_run_t *tails[GC_NUM_CLASSES] = {};
    auto append = [&tails](px_state_mem_area_t *a, size_t start, size_t len) {
        free_run_t *r = run_record(ptr_of(a, start), len);
        unsigned c = class_of(len);
        r->next = nullptr;
        r->prev = tails[c];
        r->len = len;
        *run_start_len(ptr_of(a, start)) = len;
        if (tails[c] != nullptr) {
            tails[c]->next = r;
        } else {
            gc_free_lists[c] = r;
            mask_set(c);
        }
        tails[c] = r;
    };
    const size_t NO_RUN = SIZE_MAX;
    size_t live_blocks = 0;
    px_state_mem_area_t *prev = &PX_STATE_MEM(area);
    for (px_state_mem_area_t *a = &PX_STATE_MEM(area); a != nullptr;) {
        px_state_mem_area_t *next = a->next;
        if (a->gc_pool_start == nullptr) {
            prev = a;
            a = next;
            continue;
        }
        bool freeing = false;
        size_t free_blocks = 0;  // in the runs listed for this area
        size_t last_used_byte = SIZE_MAX;  // the last ATB byte left with a used block
        size_t run_start = NO_RUN;  // first block of the free run being passed
        size_t top = a->gc_last_used_block + 1;
        byte *atb = a->gc_alloc_table_start;
        // A whole ATB byte at a time: blocks past top in the last byte are
        // free and stay so.
        size_t n_bytes = (top + BLOCKS_PER_ATB - 1) / BLOCKS_PER_ATB;
        for (size_t i = 0; i < n_bytes; i++) {
            byte v = atb[i];
            if (v == 0) {
                // four free blocks, the commonest byte: nothing changes
                if (run_start == NO_RUN) {
                    run_start = i * BLOCKS_PER_ATB;
                }
                continue;
            }
#if defined(__OPTIMIZE_SIZE__)
            unsigned free_mask;
            atb[i] = sweep_step(v, &freeing, &free_mask);
#else
            unsigned e = sweep_table.entry[freeing][v];
            atb[i] = (byte)e;
            freeing = (e >> SWEEP_FREEING_SHIFT) & 1;
            unsigned free_mask = e >> SWEEP_FREE_SHIFT;
#endif
            if (free_mask == 0xF) {
                if (run_start == NO_RUN) {
                    run_start = i * BLOCKS_PER_ATB;
                }
                continue;
            }
            last_used_byte = i;
            if (free_mask == 0 && run_start == NO_RUN) {
                continue;
            }
            // Where runs end (a used block after a free one) and start (a
            // free block after a used one), in block order.
            size_t b = i * BLOCKS_PER_ATB;
            unsigned prev_free = ((free_mask << 1) | (run_start != NO_RUN)) & 0xF;
            unsigned events = (free_mask ^ prev_free) & 0xF;
            for (; events != 0; events &= events - 1) {
                unsigned j = (unsigned)__builtin_ctz(events);
                if (run_start == NO_RUN) {
                    run_start = b + j;
                } else {
                    append(a, run_start, b + j - run_start);
                    free_blocks += b + j - run_start;
                    run_start = NO_RUN;
                }
            }
        }
        top = n_bytes * BLOCKS_PER_ATB;
        // Everything past the old last used block was free already.
        if (run_start == NO_RUN) {
            run_start = top;
        }
        if (run_start < area_blocks(a)) {
            append(a, run_start, area_blocks(a) - run_start);
            free_blocks += area_blocks(a) - run_start;
        }
        size_t area_live = area_blocks(a) - free_blocks;
        live_blocks += area_live;
        bool any_used = area_live != 0;
        size_t last_used = 0;
        if (last_used_byte != SIZE_MAX) {
            // the highest block of that byte that is not free (its state
            // is 01 or 10 now: one bit of its pair set)
            unsigned v = atb[last_used_byte];
            unsigned used = (v | (v >> 1)) & 0x55;
            last_used = last_used_byte * BLOCKS_PER_ATB + (31 - (unsigned)__builtin_clz(used)) / 2;
        }
        a->gc_last_used_block = last_used;
        if (a != &PX_STATE_MEM(area) && !any_used) {
            // Its one run, the whole area, was listed last in its class.
            free_run_t *r = run_record(a->gc_pool_start, area_blocks(a));
            unsigned c = class_of(r->len);
            tails[c] = r->prev;
            run_unlink(r);
            prev->next = next;
            port_free(a);
        } else {
            prev = a;
        }
        a = next;
    }
    PX_STATE_MEM(gc_last_free_area) = &PX_STATE_MEM(area);
    for (px_state_mem_area_t *a = &PX_STATE_MEM(area); a != nullptr; a = a->next) {
        a->gc_last_free_atb_index = 0;
    }
    gc_used_blocks = live_blocks;
    gc_budget_left = (intptr_t)gc_budget_after(live_blocks);
    PX_STATE_THREAD(gc_lock_depth) &= ~1;
}

void gc_sweep_all(void) {
    GC_ASSERT((PX_STATE_THREAD(gc_lock_depth) & 1) == 0);
    areas_find_used_bound();
    PX_STATE_THREAD(gc_lock_depth) |= 1;
    PX_STATE_MEM(gc_stack_overflow) = 0;
    mark_overflow_lo = UINTPTR_MAX;
    mark_overflow_hi = 0;
    mark_spill_taken = false;
    gc_collect_end();
}

// ---------------------------------------------------------------------------
// Test support (host builds only: no board code calls it)

#if !defined(__ARM_ARCH_6M__)
// Checks the free-run invariant: every listed run lies in one area, is all
// free, is filed under its class with consistent links, and the runs cover
// every free block exactly once (their lengths add up to the free blocks
// and no two overlap, checked pairwise: for small test heaps only).
bool gc_debug_runs_consistent(void) {
    size_t listed = 0;
    for (unsigned c = 0; c < GC_NUM_CLASSES; c++) {
        if (mask_get(c) != (gc_free_lists[c] != nullptr)) {
            return false;
        }
        free_run_t *prev = nullptr;
        for (free_run_t *r = gc_free_lists[c]; r != nullptr; prev = r, r = r->next) {
            px_state_mem_area_t *a = gc_get_ptr_area(r);
            if (a == nullptr || r->prev != prev || class_of(r->len) != c || r->len == 0
                || r->len > block_of(a, r) + 1) {
                return false;
            }
            size_t start = block_of(a, r) + 1 - r->len;
            for (size_t b = start; b < start + r->len; b++) {
                if (atb_get(a, b) != AT_FREE) {
                    return false;
                }
            }
            if (*run_start_len(ptr_of(a, start)) != r->len || (start > 0 && atb_get(a, start - 1) == AT_FREE)
                || (start + r->len < area_blocks(a) && atb_get(a, start + r->len) == AT_FREE)) {
                return false;  // no length at its end, or not maximal
            }
            for (unsigned c2 = 0; c2 < GC_NUM_CLASSES; c2++) {
                for (free_run_t *q = gc_free_lists[c2]; q != nullptr; q = q->next) {
                    byte *qs = run_first(q), *qe = qs + q->len * BYTES_PER_BLOCK;
                    byte *rs = run_first(r), *re = rs + r->len * BYTES_PER_BLOCK;
                    if (q != r && qs < re && rs < qe) {
                        return false;
                    }
                }
            }
            listed += r->len;
        }
    }
    size_t free_blocks = 0;
    for (px_state_mem_area_t *a = &PX_STATE_MEM(area); a != nullptr; a = a->next) {
        for (size_t b = 0; a->gc_pool_start != nullptr && b < area_blocks(a); b++) {
            free_blocks += atb_get(a, b) == AT_FREE;
        }
    }
    return listed == free_blocks;
}

size_t gc_debug_used_blocks(void) {
    return gc_used_blocks;
}
#endif

// ---------------------------------------------------------------------------
// Statistics

void gc_info(gc_info_t *info) {
    memset(info, 0, sizeof(*info));
    size_t max_free = 0;
    for (px_state_mem_area_t *a = &PX_STATE_MEM(area); a != nullptr; a = a->next) {
        if (a->gc_pool_start == nullptr) {
            continue;
        }
        info->total += a->gc_pool_end - a->gc_pool_start;
        size_t total = area_blocks(a);
        size_t run_free = 0;
        size_t len = 0;
        for (size_t b = 0; b < total; b++) {
            size_t kind = atb_get(a, b);
            if (kind == AT_FREE) {
                run_free++;
                if (run_free > max_free) {
                    max_free = run_free;
                }
                info->free += BYTES_PER_BLOCK;
            } else {
                run_free = 0;
                info->used += BYTES_PER_BLOCK;
            }
            if (kind == AT_HEAD || kind == AT_MARK) {
                len = 1;
            } else if (kind == AT_TAIL) {
                len++;
            }
            // An allocation ends where the next block is not a tail.
            if (kind != AT_FREE && atb_get(a, b + 1) != AT_TAIL) {
                if (len == 1) {
                    info->num_1block++;
                } else if (len == 2) {
                    info->num_2block++;
                }
                if (len > info->max_block) {
                    info->max_block = len;
                }
                len = 0;
            }
        }
    }
    info->max_free = max_free;
    info->max_new_split = PX_STATE_MEM(gc_last_free_area) != nullptr ? gc_get_max_new_split() : 0;
}

void gc_dump_info(void) {
    gc_info_t info;
    gc_info(&info);
    px_printf(&px_plat_print, "GC: total: %u, used: %u, free: %u, max new split: %u\n",
        (unsigned)info.total, (unsigned)info.used, (unsigned)info.free, (unsigned)info.max_new_split);
    px_printf(&px_plat_print, " No. of 1-blocks: %u, 2-blocks: %u, max blk sz: %u, max free sz: %u\n",
        (unsigned)info.num_1block, (unsigned)info.num_2block, (unsigned)info.max_block, (unsigned)info.max_free);
}
