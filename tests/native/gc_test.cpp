// The collected heap: area layout, allocation and free rules, reallocation,
// marking (including the mark-stack overflow rescan), finalisers, heap
// growth and the return of empty areas.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "py/runtime.h"
#include "py/gc.h"
#include "py/gc_debug.h"
#include "supervisor/port.h"

__attribute__((weak)) px_state_ctx_t px_state_ctx;


namespace {

alignas(16) byte heap_area[16384];

#define MEM PX_STATE_MEM(area)

// Collects with exactly the given roots (plus the cleared state): the
// native stack is not scanned, so results do not depend on the compiler.
void collect_with_roots(std::vector<void *> roots) {
    gc_collect_start();
    if (!roots.empty()) {
        gc_collect_root(roots.data(), roots.size());
    }
    gc_collect_end();
}

size_t block_state(const void *p) {
    const px_state_mem_area_t *a = gc_get_ptr_area(p);
    size_t b = ((const byte *)p - a->gc_pool_start) / 16;
    return (a->gc_alloc_table_start[b / 4] >> (2 * (b % 4))) & 3;
}

bool alive(const void *p) {
    return gc_nbytes(p) != 0;
}

class Gc : public ::testing::Test {
protected:
    void SetUp() override {
        memset(&px_state_ctx, 0, sizeof(px_state_ctx));
        gc_test_finaliser_hook = nullptr;
        port_heap_init();
        gc_init(heap_area, heap_area + sizeof(heap_area));
    }
    void TearDown() override {
        // the test blocks are not objects: finalise them as nothing
        gc_test_finaliser_hook = [](void *) {};
        gc_deinit();
        gc_test_finaliser_hook = nullptr;
    }
};

TEST_F(Gc, AreaLayoutFollowsTheFormula) {
    struct { size_t size; size_t offset; } cases[] = {{16384, 0}, {8192, 3}, {1000, 5}, {67 * 16, 1}, {200, 0}};
    for (auto c : cases) {
        gc_deinit();
        byte *start = heap_area + c.offset;
        byte *end = start + c.size;
        gc_init(start, end);
        byte *aligned_end = (byte *)((uintptr_t)end & ~(uintptr_t)15);
        size_t total = aligned_end - start;
        size_t a = (total - 1) * 8 / 528;
        // the formula's count, or one fewer when odd table lengths would
        // overlap the pool
        EXPECT_TRUE(MEM.gc_alloc_table_byte_len == a || MEM.gc_alloc_table_byte_len == a - 1) << c.size;
        EXPECT_EQ(MEM.gc_pool_end, aligned_end);
        EXPECT_EQ(MEM.gc_pool_end - MEM.gc_pool_start, (ptrdiff_t)(MEM.gc_alloc_table_byte_len * 64));
        EXPECT_EQ(((uintptr_t)MEM.gc_pool_start) % 16, 0u);
        size_t f = (MEM.gc_alloc_table_byte_len * 4 + 7) / 8;
        EXPECT_EQ(MEM.gc_finaliser_table_start, start + MEM.gc_alloc_table_byte_len + 1);
        EXPECT_EQ(MEM.gc_collect_table_start, MEM.gc_finaliser_table_start + f);
        EXPECT_LE(MEM.gc_collect_table_start + f, MEM.gc_pool_start);
        EXPECT_TRUE(gc_alloc_possible());
    }
}

TEST_F(Gc, RegionTooSmallLeavesNoPoolInsteadOfUnderflowing) {
    size_t sizes[] = {0, 1, 5, 16, 60};
    for (size_t s : sizes) {
        gc_deinit();
        gc_init(heap_area, heap_area + s);
        EXPECT_FALSE(gc_alloc_possible()) << s;
        EXPECT_EQ(MEM.gc_alloc_table_byte_len, 0u) << s;
        // the caller falls back to another size; an allocation meanwhile
        // can only come from an added area, never from the tiny region
        PX_STATE_MEM(gc_auto_collect_enabled) = 0;
        byte *p = (byte *)gc_alloc(16, 0);
        EXPECT_TRUE(p == nullptr || p >= heap_area + 1024 || p + 16 <= heap_area) << s;
    }
    // end before start
    gc_deinit();
    gc_init(heap_area + 100, heap_area);
    EXPECT_FALSE(gc_alloc_possible());
}

TEST_F(Gc, AllocationSizesAndClearing) {
    EXPECT_EQ(gc_alloc(0, 0), nullptr);
    struct { size_t bytes, blocks; } cases[] = {{1, 1}, {16, 1}, {17, 2}, {32, 2}, {100, 7}};
    for (auto c : cases) {
        byte *p = (byte *)gc_alloc(c.bytes, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(((uintptr_t)p) % 16, 0u);
        EXPECT_EQ(gc_nbytes(p), c.blocks * 16) << c.bytes;
        for (size_t i = 0; i < c.blocks * 16; i++) {
            ASSERT_EQ(p[i], 0);
        }
        memset(p, 0xAB, c.blocks * 16);
        gc_free(p);
        byte *q = (byte *)gc_alloc(c.bytes, 0);
        EXPECT_EQ(q, p);  // first fit reuses the freed run
        EXPECT_EQ(q[0], 0);  // and it is cleared again
        gc_free(q);
    }
}

TEST_F(Gc, FreeMovesTheSearchStartBack) {
    void *a = gc_alloc(16, 0);
    void *b = gc_alloc(16, 0);
    void *c = gc_alloc(16, 0);
    (void)c;
    size_t before = MEM.gc_last_free_atb_index;
    gc_free(a);
    EXPECT_LE(MEM.gc_last_free_atb_index, before);
    EXPECT_EQ(gc_alloc(16, 0), a);
    gc_free(b);
    EXPECT_EQ(gc_alloc(16, 0), b);
    gc_free(nullptr);  // ignored
}

TEST_F(Gc, LockedHeapRefusesAllocationAndDefersFree) {
    void *p = gc_alloc(16, 0);
    gc_lock();
    EXPECT_TRUE(gc_is_locked());
    EXPECT_EQ(gc_alloc(16, 0), nullptr);
    gc_free(p);  // ignored while locked
    EXPECT_TRUE(alive(p));
    EXPECT_EQ(gc_realloc(p, 64, true), nullptr);
    gc_unlock();
    EXPECT_FALSE(gc_is_locked());
    gc_free(p);
    EXPECT_FALSE(alive(p));
}

TEST_F(Gc, ReallocRules) {
    // null pointer: a fresh allocation; size 0: a free
    byte *p = (byte *)gc_realloc(nullptr, 20, false);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(gc_nbytes(p), 32u);
    memset(p, 7, 32);
    // same block count: unchanged
    EXPECT_EQ(gc_realloc(p, 30, false), p);
    // grow in place into free blocks, the added bytes cleared
    byte *g = (byte *)gc_realloc(p, 64, false);
    EXPECT_EQ(g, p);
    EXPECT_EQ(gc_nbytes(p), 64u);
    EXPECT_EQ(p[0], 7);
    EXPECT_EQ(p[40], 0);
    // shrink frees the surplus tails
    EXPECT_EQ(gc_realloc(p, 16, false), p);
    EXPECT_EQ(gc_nbytes(p), 16u);
    // blocked by a neighbour: no move refused, move copies and frees
    byte *n = (byte *)gc_alloc(16, 0);
    ASSERT_EQ(n, p + 16);
    EXPECT_EQ(gc_realloc(p, 48, false), nullptr);
    EXPECT_EQ(gc_nbytes(p), 16u);
    byte *m = (byte *)gc_realloc(p, 48, true);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m, p);
    EXPECT_EQ(m[0], 7);
    EXPECT_EQ(m[15], 7);
    EXPECT_EQ(m[16], 0);
    EXPECT_FALSE(alive(p));
    EXPECT_EQ(gc_realloc(m, 0, true), nullptr);
    EXPECT_FALSE(alive(m));
}

TEST_F(Gc, ReallocMoveKeepsScanAndFinaliserBits) {
    byte *raw = (byte *)gc_alloc(16, GC_FLAG_NO_SCAN | GC_FLAG_FINALISER);
    gc_alloc(16, 0);  // a neighbour forces the move
    byte *moved = (byte *)gc_realloc(raw, 64, true);
    ASSERT_NE(moved, nullptr);
    void *child = gc_alloc(16, 0);
    memcpy(moved + 4, &child, sizeof(child));  // an unscanned block keeps nothing alive
    int calls = 0;
    static int *counter;
    counter = &calls;
    gc_test_finaliser_hook = [](void *) { (*counter)++; };
    *(void **)moved = (void *)&calls;  // a non-null first word: finaliser runs
    collect_with_roots({moved});
    EXPECT_TRUE(alive(moved));
    EXPECT_FALSE(alive(child));
    collect_with_roots({});
    EXPECT_EQ(calls, 1);
}

TEST_F(Gc, MarkingKeepsOnlyWhatIsReachableFromHeads) {
    void **root = (void **)gc_alloc(32, 0);
    void **kept = (void **)gc_alloc(32, 0);
    byte *via_tail = (byte *)gc_alloc(48, 0);
    void *garbage = gc_alloc(16, 0);
    byte *raw = (byte *)gc_alloc(32, GC_FLAG_NO_SCAN);
    void *behind_raw = gc_alloc(16, 0);
    root[0] = kept;
    root[1] = via_tail + 16;  // pointer to the second block: not a reference
    root[2] = raw;
    memcpy(raw, &behind_raw, sizeof(void *));
    kept[3] = (byte *)kept + 1;  // unaligned: ignored
    collect_with_roots({root});
    EXPECT_TRUE(alive(root));
    EXPECT_TRUE(alive(kept));
    EXPECT_TRUE(alive(raw));
    EXPECT_FALSE(alive(via_tail));
    EXPECT_FALSE(alive(garbage));
    EXPECT_FALSE(alive(behind_raw));
    EXPECT_EQ(block_state(root), 1u);  // marks are cleared again
}

// Native code may hold only a pointer into an allocation's later blocks
// (a list's items kept in its record's block) while it allocates: as a root
// such a word keeps the whole allocation and what it refers to.
TEST_F(Gc, RootsInsideAnAllocationKeepIt) {
    void **second_block = (void **)gc_alloc(32, 0);
    void **deep = (void **)gc_alloc(16 * 9, 0);  // spans more than one table byte
    void *held_by_deep = gc_alloc(16, 0);
    void *head_only = gc_alloc(16, 0);
    void **after = (void **)gc_alloc(32, 0);
    deep[0] = held_by_deep;
    collect_with_roots({(byte *)second_block + 16, (byte *)deep + 16 * 8 + 4, (byte *)head_only + 8});
    EXPECT_TRUE(alive(second_block));
    EXPECT_TRUE(alive(deep));
    EXPECT_TRUE(alive(held_by_deep));
    EXPECT_TRUE(alive(head_only));
    EXPECT_FALSE(alive(after));
    EXPECT_EQ(block_state(deep), 1u);
}

TEST_F(Gc, DeepAndWideStructuresSurviveTheMarkStackOverflow) {
    // 150 children of one node overflow the 64-entry mark stack; each child
    // leads a chain of 3 more, which only the rescan can reach.
    const size_t n = 150;
    void **root = (void **)gc_alloc(n * sizeof(void *), 0);
    std::vector<void *> all;
    for (size_t i = 0; i < n; i++) {
        void **child = (void **)gc_alloc(16, 0);
        ASSERT_NE(child, nullptr);
        root[i] = child;
        all.push_back(child);
        void **cur = child;
        for (int d = 0; d < 3; d++) {
            void **next = (void **)gc_alloc(16, 0);
            ASSERT_NE(next, nullptr);
            cur[0] = next;
            all.push_back(next);
            cur = next;
        }
    }
    collect_with_roots({root});
    size_t dead = 0;
    for (void *p : all) {
        dead += !alive(p);
    }
    EXPECT_EQ(dead, 0u);
    // a single chain 200 deep
    collect_with_roots({});
    void **head = (void **)gc_alloc(16, 0);
    void **cur = head;
    std::vector<void *> chain;
    for (int i = 0; i < 200; i++) {
        void **next = (void **)gc_alloc(16, 0);
        cur[1] = next;
        chain.push_back(next);
        cur = next;
    }
    collect_with_roots({head});
    for (void *p : chain) {
        ASSERT_TRUE(alive(p));
    }
}

// A chain of nodes [leaf, next]: marking it leaves every level's leaf
// pending, so a chain deeper than the mark stack needs the spill or the
// rescan.  Nodes are allocated root first, so the chain runs up the heap.
void **make_chain(size_t depth, std::vector<void *> *all) {
    void **head = (void **)gc_alloc(16, 0);
    all->push_back(head);
    void **cur = head;
    for (size_t i = 0; i < depth; i++) {
        void **leaf = (void **)gc_alloc(16, 0);
        void **next = (void **)gc_alloc(16, 0);
        cur[0] = leaf;
        cur[1] = next;
        all->push_back(leaf);
        all->push_back(next);
        cur = next;
    }
    return head;
}

TEST_F(Gc, DeepChainsAreMarkedInOnePassWhenTheHeapHasRoom) {
    std::vector<void *> all;
    void **head = make_chain(200, &all);
    gc_mark_stats_t before = gc_debug_mark_stats;
    collect_with_roots({head});
    for (void *p : all) {
        ASSERT_TRUE(alive(p));
    }
    EXPECT_EQ(gc_debug_mark_stats.rescans, before.rescans);
    EXPECT_GT(gc_debug_mark_stats.spill_peak, 20u);  // beyond the 64-entry stack
}

TEST_F(Gc, DeepChainsOnAFullHeapRescanOnlyWhereTheyOverflowed) {
    // the chain is built top down, then the rest of the heap is filled so
    // that no free run is left for the spill
    for (int direction = 0; direction < 2; direction++) {
        collect_with_roots({});
        std::vector<void *> all;
        void **head = make_chain(250, &all);
        if (direction == 1) {
            // relink the nodes bottom up: the chain then runs down the heap
            std::vector<void **> nodes;
            for (size_t i = 0; i < all.size(); i += 2) {
                nodes.push_back((void **)all[i]);
            }
            for (size_t i = nodes.size() - 1; i > 0; i--) {
                nodes[i][1] = nodes[i - 1];
            }
            nodes[0][1] = nullptr;
            head = nodes.back();
        }
        gc_info_t info;
        gc_info(&info);
        for (size_t i = 0; i < info.free / 16; i++) {
            ASSERT_NE(gc_alloc(16, 0), nullptr);
        }
        gc_mark_stats_t before = gc_debug_mark_stats;
        collect_with_roots({head});
        for (void *p : all) {
            ASSERT_TRUE(alive(p));
        }
        size_t heap_blocks = info.total / 16;
        size_t passes = gc_debug_mark_stats.rescans - before.rescans;
        size_t scanned = gc_debug_mark_stats.rescan_blocks - before.rescan_blocks;
        EXPECT_GT(passes, 0u) << direction;
        // a whole-heap rescan per pass would go over passes * heap_blocks
        EXPECT_LT(scanned, 4 * all.size()) << direction << " passes " << passes << " of " << heap_blocks;
    }
}

std::vector<void *> finalised;
std::vector<bool> peer_alive_at_finalise;
void *peer;

TEST_F(Gc, FinalisersRunOnceBeforeAnythingIsFreed) {
    finalised.clear();
    peer_alive_at_finalise.clear();
    gc_test_finaliser_hook = [](void *obj) {
        finalised.push_back(obj);
        peer_alive_at_finalise.push_back(gc_nbytes(peer) != 0);
    };
    void **a = (void **)gc_alloc(16, GC_FLAG_FINALISER);
    void **b = (void **)gc_alloc(16, GC_FLAG_FINALISER);
    void **no_type = (void **)gc_alloc(16, GC_FLAG_FINALISER);  // first word null: no call
    void **survivor = (void **)gc_alloc(16, GC_FLAG_FINALISER);
    void *dead_plain = gc_alloc(16, 0);
    peer = dead_plain;
    a[0] = b[0] = survivor[0] = (void *)&finalised;
    (void)no_type;
    collect_with_roots({survivor});
    ASSERT_EQ(finalised.size(), 2u);
    EXPECT_EQ(finalised[0], a);  // in block order
    EXPECT_EQ(finalised[1], b);
    for (bool v : peer_alive_at_finalise) {
        EXPECT_TRUE(v);
    }
    EXPECT_FALSE(alive(a));
    EXPECT_FALSE(alive(dead_plain));
    EXPECT_TRUE(alive(survivor));
    // explicit free never finalises
    gc_free(survivor);
    collect_with_roots({});
    EXPECT_EQ(finalised.size(), 2u);
}

TEST_F(Gc, AllocationDuringCollectionFails) {
    static void *inner;
    inner = (void *)1;
    gc_test_finaliser_hook = [](void *) { inner = gc_alloc(16, 0); };
    void **a = (void **)gc_alloc(16, GC_FLAG_FINALISER);
    a[0] = (void *)&inner;
    collect_with_roots({});
    EXPECT_EQ(inner, nullptr);
    EXPECT_FALSE(gc_is_locked());
}

TEST_F(Gc, SweepAllRunsEveryFinaliser) {
    static int calls;
    calls = 0;
    gc_test_finaliser_hook = [](void *) { calls++; };
    for (int i = 0; i < 5; i++) {
        void **p = (void **)gc_alloc(16, GC_FLAG_FINALISER);
        p[0] = (void *)&calls;
    }
    gc_sweep_all();
    EXPECT_EQ(calls, 5);
    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(info.used, 0u);
}

TEST_F(Gc, InfoCountsBlocks) {
    gc_info_t info;
    gc_info(&info);
    size_t total = info.total;
    EXPECT_EQ(info.used, 0u);
    EXPECT_EQ(info.free, total);
    gc_alloc(16, 0);
    gc_alloc(32, 0);
    gc_alloc(32, 0);
    gc_alloc(80, 0);
    gc_info(&info);
    EXPECT_EQ(info.used, (1 + 2 + 2 + 5) * 16u);
    EXPECT_EQ(info.free + info.used, total);
    EXPECT_EQ(info.num_1block, 1u);
    EXPECT_EQ(info.num_2block, 2u);
    EXPECT_EQ(info.max_block, 5u);
    EXPECT_EQ(info.max_free, total / 16 - 10);
}

TEST_F(Gc, ComputeHeapSize) {
    // 16k + k/4 + 2*ceil(k/8) + record + gap + slack, rounded up to 16
    struct { size_t blocks, expect; } cases[] = {
        {1, (64 + 1 + 2 + sizeof(px_state_mem_area_t) + 1 + 16 + 15) & ~(size_t)15},
        {4, (64 + 1 + 2 + sizeof(px_state_mem_area_t) + 1 + 16 + 15) & ~(size_t)15},
        {100, (1600 + 25 + 26 + sizeof(px_state_mem_area_t) + 1 + 16 + 15) & ~(size_t)15},
    };
    for (auto c : cases) {
        EXPECT_EQ(gc_compute_heap_size(c.blocks), c.expect) << c.blocks;
    }
    EXPECT_EQ(gc_compute_heap_size(SIZE_MAX / 4), SIZE_MAX);
    // an area of that size really holds that many blocks
    for (size_t k : {1u, 7u, 64u, 333u}) {
        size_t size = gc_compute_heap_size(k);
        byte *region = (byte *)port_malloc(size, false);
        ASSERT_NE(region, nullptr);
        px_state_mem_area_t *before = MEM.next;
        gc_add(region, region + size);
        ASSERT_NE(MEM.next, before);
        EXPECT_GE(MEM.next->gc_alloc_table_byte_len * 4, k) << k;
        MEM.next = nullptr;
        port_free(region);
    }
}

size_t area_count() {
    size_t n = 0;
    for (px_state_mem_area_t *a = &MEM; a != nullptr; a = a->next) {
        n++;
    }
    return n;
}

TEST_F(Gc, HeapGrowsByAreasAndGivesEmptyOnesBack) {
    gc_deinit();
    gc_init(heap_area, heap_area + 1024);
    PX_STATE_MEM(gc_auto_collect_enabled) = 0;  // grow directly, no collection
    void *big = gc_alloc(4000, 0);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(area_count(), 2u);
    EXPECT_TRUE(gc_ptr_on_heap(big));
    EXPECT_FALSE(gc_ptr_on_heap(heap_area + 2000));
    gc_info_t info;
    gc_info(&info);
    EXPECT_GT(info.total, 4000u);
    // an added area whose one live block is its very first stays
    px_state_mem_area_t *added = MEM.next;
    gc_free(big);
    void *first = gc_alloc(4000, 0);
    ASSERT_EQ(gc_get_ptr_area(first), added);
    gc_realloc(first, 16, false);
    collect_with_roots({first});
    EXPECT_EQ(area_count(), 2u);
    // nothing live in it: unlinked and returned
    collect_with_roots({});
    EXPECT_EQ(area_count(), 1u);
}

TEST_F(Gc, ReallocGrowsInPlaceOnceTheCollectionFreesItsNeighbour) {
    port_heap_reset(4096);  // no room for another area
    void **a = (void **)gc_alloc(300 * 16, 0);
    void *b = gc_alloc(300 * 16, 0);  // garbage right after a
    void *c = gc_alloc(300 * 16, 0);
    ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
    a[0] = c;
    PX_STATE_THREAD(stop_iteration_arg) = PX_OBJ_FROM_PTR(a);  // a root word
    // neither in place (b is in the way) nor moved (no run of 550 even
    // after the collection): the collection freed b, so it grows in place
    EXPECT_EQ(gc_realloc(a, 550 * 16, true), a);
    EXPECT_TRUE(alive(c));
    EXPECT_EQ(gc_nbytes(a), 550u * 16);
    EXPECT_TRUE(gc_debug_runs_consistent());
    PX_STATE_THREAD(stop_iteration_arg) = PX_OBJ_NULL;
}

TEST_F(Gc, TooLargeRequestFailsWithoutGrowing) {
    PX_STATE_MEM(gc_auto_collect_enabled) = 0;
    EXPECT_EQ(gc_alloc(SIZE_MAX - 8, 0), nullptr);
    EXPECT_EQ(gc_alloc(64u << 20, 0), nullptr);
    EXPECT_EQ(area_count(), 1u);
}

TEST_F(Gc, FullAreaReusesTheOneFreedBlock) {
    // fill the first area with one-block allocations
    std::vector<void *> blocks;
    PX_STATE_MEM(gc_auto_collect_enabled) = 0;
    size_t n = MEM.gc_alloc_table_byte_len * 4;
    for (size_t i = 0; i < n; i++) {
        void *p = gc_alloc(16, 0);
        ASSERT_NE(p, nullptr);
        blocks.push_back(p);
    }
    EXPECT_TRUE(gc_debug_runs_consistent());
    gc_free(blocks[5]);
    EXPECT_TRUE(gc_debug_runs_consistent());
    EXPECT_EQ(gc_alloc(16, 0), blocks[5]);
    EXPECT_EQ(gc_debug_used_blocks(), n);
}

TEST_F(Gc, FreeRunsAreReusedSplitAndJoined) {
    PX_STATE_MEM(gc_auto_collect_enabled) = 0;
    void *a = gc_alloc(3 * 16, 0);
    void *b = gc_alloc(5 * 16, 0);
    void *c = gc_alloc(16, 0);
    void *d = gc_alloc(40 * 16, 0);
    void *e = gc_alloc(16, 0);
    ASSERT_TRUE(a && b && c && d && e);
    // an exact size comes back from its class
    gc_free(b);
    EXPECT_EQ(gc_alloc(5 * 16, 0), b);
    // a smaller request splits a freed run from its front
    gc_free(b);
    void *b1 = gc_alloc(2 * 16, 0);
    EXPECT_EQ(b1, b);
    void *b2 = gc_alloc(3 * 16, 0);
    EXPECT_EQ(b2, (byte *)b + 2 * 16);
    // freeing joins the run that follows: a (3) + b1 (2) + b2 (3) = 8
    gc_free(b2);
    gc_free(b1);
    gc_free(a);
    EXPECT_TRUE(gc_debug_runs_consistent());
    EXPECT_EQ(gc_alloc(8 * 16, 0), a);
    // a large request takes a large freed run before the untouched rest
    gc_free(d);
    EXPECT_EQ(gc_alloc(33 * 16, 0), d);
    EXPECT_TRUE(gc_debug_runs_consistent());
    // the sweep joins what the frees left side by side
    collect_with_roots({});
    EXPECT_TRUE(gc_debug_runs_consistent());
    EXPECT_EQ(gc_alloc(200 * 16, 0), MEM.gc_pool_start);
    EXPECT_EQ(gc_debug_used_blocks(), 200u);
}

TEST_F(Gc, ReallocInPlaceTakesTheFollowingRuns) {
    PX_STATE_MEM(gc_auto_collect_enabled) = 0;
    byte *p = (byte *)gc_alloc(2 * 16, 0);
    void *x = gc_alloc(3 * 16, 0);
    void *y = gc_alloc(4 * 16, 0);
    void *z = gc_alloc(16, 0);
    ASSERT_TRUE(p && x && y && z);
    gc_free(y);
    gc_free(x);  // joins y: one run of 7 after p
    memset(p, 0x5A, 32);
    EXPECT_EQ(gc_realloc(p, 6 * 16, false), p);  // takes 4 of the 7
    EXPECT_EQ(p[31], 0x5A);
    EXPECT_EQ(p[32], 0);
    EXPECT_TRUE(gc_debug_runs_consistent());
    EXPECT_EQ(gc_realloc(p, 9 * 16, false), p);  // the other 3
    EXPECT_EQ(gc_realloc(p, 10 * 16, false), nullptr);  // z is in the way
    EXPECT_EQ(gc_realloc(p, 4 * 16, false), p);  // shrinking lists the rest
    EXPECT_TRUE(gc_debug_runs_consistent());
    EXPECT_EQ(gc_alloc(5 * 16, 0), p + 4 * 16);
    EXPECT_EQ(gc_debug_used_blocks(), 4u + 5 + 1);
}

// Random allocations, frees, reallocations and collections: the lists stay
// true to the table, the block count to what gc_info counts, and what was
// written survives.
TEST_F(Gc, RandomWorkKeepsTheRunsConsistent) {
    struct held_t { byte *p; size_t len; byte tag; bool scan; };
    std::vector<held_t> held;  // not seen by the collector: only explicit collections
    PX_STATE_MEM(gc_auto_collect_enabled) = 0;
    uint32_t seed = 12345;
    auto rnd = [&seed](uint32_t n) { seed = seed * 1103515245u + 12345u; return (seed >> 8) % n; };
    auto check = [&]() {
        ASSERT_TRUE(gc_debug_runs_consistent());
        gc_info_t info;
        gc_info(&info);
        ASSERT_EQ(info.used, gc_debug_used_blocks() * 16);
        for (const held_t &h : held) {
            for (size_t i = 0; i < h.len; i++) {
                ASSERT_EQ(h.p[i], h.tag);
            }
            // the scan bit of the head is the one asked for
            px_state_mem_area_t *a = gc_get_ptr_area(h.p);
            ASSERT_NE(a, nullptr);
            size_t b = (size_t)(h.p - a->gc_pool_start) / 16;
            ASSERT_EQ((a->gc_collect_table_start[b / 8] >> (b % 8)) & 1, h.scan ? 1 : 0);
        }
    };
    for (int step = 0; step < 3000; step++) {
        uint32_t op = rnd(10);
        if (op < 5 || held.empty()) {
            size_t len = rnd(8) == 0 ? 1 + rnd(900) : 1 + rnd(100);
            // scanned blocks hold tags, not pointers: nothing is marked from them
            bool scan = rnd(2) == 0;
            byte *p = (byte *)gc_alloc(len, scan ? 0 : GC_FLAG_NO_SCAN);
            if (p == nullptr) {
                continue;
            }
            for (size_t i = 0; i < len; i++) {
                ASSERT_EQ(p[i], 0);
            }
            byte tag = (byte)(1 + rnd(200));
            memset(p, tag, len);
            held.push_back({p, len, tag, scan});
        } else if (op < 7) {
            size_t i = rnd(held.size());
            gc_free(held[i].p);
            held.erase(held.begin() + i);
        } else if (op < 9) {
            held_t &h = held[rnd(held.size())];
            size_t len = 1 + rnd(300);
            byte *q = (byte *)gc_realloc(h.p, len, rnd(2) == 0);
            if (q != nullptr) {
                if (len > h.len) {
                    memset(q + h.len, h.tag, len - h.len);
                }
                h.p = q;
                h.len = len;
            }
        } else {
            // keep a random half; the rest is garbage
            std::vector<void *> roots;
            std::vector<held_t> kept;
            for (const held_t &h : held) {
                if (rnd(2) == 0) {
                    roots.push_back(h.p);
                    kept.push_back(h);
                }
            }
            collect_with_roots(roots);
            held = kept;
            // the sweep leaves each area's bound at its highest used block
            for (px_state_mem_area_t *a = &MEM; a != nullptr; a = a->next) {
                size_t top = 0;
                for (size_t b = 0; b < a->gc_alloc_table_byte_len * 4; b++) {
                    if (((a->gc_alloc_table_start[b / 4] >> (2 * (b % 4))) & 3) != 0) {
                        top = b;
                    }
                }
                ASSERT_EQ(a->gc_last_used_block, top);
            }
        }
        if (step % 50 == 0) {
            check();
        }
    }
    check();
}

template <typename F> px_obj_t catch_raise(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return PX_OBJ_NULL;
    }
    return PX_OBJ_FROM_PTR(nlr.ret_val);
}

std::string message_of(px_obj_t exc) {
    px_obj_exception_t *e = (px_obj_exception_t *)PX_OBJ_TO_PTR(exc);
    if (e->args == nullptr || e->args->len == 0) {
        return "";
    }
    size_t len;
    const char *d = px_obj_str_get_data(e->args->items[0], &len);
    return std::string(d, len);
}

TEST_F(Gc, MemoryLayerRaisesOrReturnsNull) {
    PX_STATE_MEM(gc_auto_collect_enabled) = 0;
    size_t huge = 64u << 20;
    EXPECT_EQ(m_malloc_maybe(huge), nullptr);
    EXPECT_EQ(m_malloc_maybe_without_collect(huge), nullptr);
    EXPECT_EQ(m_realloc_maybe(nullptr, huge, true), nullptr);
    px_obj_t exc = catch_raise([&] { m_malloc(huge); });
    ASSERT_NE(exc, PX_OBJ_NULL);
    EXPECT_TRUE(px_obj_is_type(exc, &px_type_MemoryError));
    EXPECT_EQ(message_of(exc), "memory allocation failed, allocating 67108864 bytes");
    void *p = m_malloc(16);
    exc = catch_raise([&] { m_realloc(p, huge); });
    ASSERT_NE(exc, PX_OBJ_NULL);
    EXPECT_TRUE(alive(p));  // the old block is untouched
    EXPECT_EQ(m_malloc(0), nullptr);  // nothing asked, nothing raised
    // small requests that fail raise with their own byte count, scanned or not
    struct { bool scan; size_t n; const char *text; } small[] = {
        {true, 16, "memory allocation failed, allocating 16 bytes"},
        {false, 40, "memory allocation failed, allocating 40 bytes"},
    };
    for (const auto &c : small) {
        gc_debug_fail_countdown = 0;
        exc = catch_raise([&] { c.scan ? m_malloc(c.n) : m_malloc_without_collect(c.n); });
        gc_debug_fail_countdown = -1;
        ASSERT_NE(exc, PX_OBJ_NULL);
        EXPECT_EQ(message_of(exc), c.text);
    }
    gc_lock();
    exc = catch_raise([&] { m_malloc(16); });
    gc_unlock();
    ASSERT_NE(exc, PX_OBJ_NULL);
    // with the heap locked the exception itself cannot carry a message
    EXPECT_TRUE(px_obj_is_type(exc, &px_type_MemoryError));
}

TEST_F(Gc, MemoryLayerFlags) {
    void **scanned = (void **)m_malloc(16);
    void **raw = (void **)m_malloc_without_collect(16);
    void **fin = (void **)m_malloc_helper(16, M_FLAG_SCAN | M_FLAG_FINALISER);
    scanned[0] = m_malloc(16);
    raw[0] = m_malloc(16);
    void *via_raw = raw[0];
    void *via_scanned = scanned[0];
    static int calls;
    calls = 0;
    gc_test_finaliser_hook = [](void *) { calls++; };
    fin[0] = (void *)&calls;
    collect_with_roots({scanned, raw});
    EXPECT_TRUE(alive(via_scanned));
    EXPECT_FALSE(alive(via_raw));
    EXPECT_EQ(calls, 1);
}

TEST_F(Gc, CheckedSizes) {
    EXPECT_EQ(px_checked_mul(1000, 1000), 1000000u);
    EXPECT_EQ(px_checked_add(SIZE_MAX - 1, 1), SIZE_MAX);
    EXPECT_EQ(px_checked_mul_add(8, 100, 12), 812u);
    struct { size_t a, b, c; int which; } bad[] = {
        {0x10000, 0x10000, 0, 0}, {SIZE_MAX, 1, 0, 1}, {0x40000000, 4, 0, 2}, {1, SIZE_MAX, 1, 2},
    };
    for (auto c : bad) {
        px_obj_t exc = catch_raise([&] {
            if (c.which == 0) {
                px_checked_mul(c.a, c.b);
            } else if (c.which == 1) {
                px_checked_add(c.a, c.b);
            } else {
                px_checked_mul_add(c.a, c.b, c.c);
            }
        });
        ASSERT_NE(exc, PX_OBJ_NULL);
        EXPECT_TRUE(px_obj_is_type(exc, &px_type_MemoryError));
    }
    // the typed helpers go through the same check
    px_obj_t exc = catch_raise([&] { m_new(uint32_t, SIZE_MAX / 2); });
    ASSERT_NE(exc, PX_OBJ_NULL);
    EXPECT_TRUE(px_obj_is_type(exc, &px_type_MemoryError));
}

TEST_F(Gc, InjectedFailureHitsExactlyTheNthAllocation) {
    gc_debug_fail_countdown = 2;
    EXPECT_NE(gc_alloc(16, 0), nullptr);
    EXPECT_NE(gc_alloc(16, 0), nullptr);
    EXPECT_EQ(gc_alloc(16, 0), nullptr);
    EXPECT_EQ(gc_debug_fail_countdown, -1);
    EXPECT_NE(gc_alloc(16, 0), nullptr);
}

TEST_F(Gc, CollectAlwaysFreesWhatIsUnreachable) {
    PX_STATE_THREAD(stack_top) = nullptr;  // registers only: nothing else on the stack counts
    void **kept = (void **)gc_alloc(16, 0);
    PX_STATE_THREAD(dict_locals) = (px_obj_dict_t *)kept;  // a root word of the state
    kept[0] = gc_alloc(16, 0);
    gc_debug_collect_always = true;
    for (int i = 0; i < 20; i++) {
        ASSERT_NE(gc_alloc(16, 0), nullptr);
    }
    gc_debug_collect_always = false;
    EXPECT_TRUE(alive(kept));
    EXPECT_TRUE(alive(kept[0]));
    PX_STATE_THREAD(dict_locals) = nullptr;
}

// A native type whose __del__ counts its calls and raises on request:
// the real finaliser path (method lookup, call, error caught and printed).
int del_calls;
bool del_raises;
px_obj_t counting_del(px_obj_t self) {
    del_calls++;
    if (del_raises) {
        px_raise_ValueError(PX_ERROR_TEXT("finaliser failed"));
    }
    return px_const_none;
}
PX_DEFINE_CONST_FUN_OBJ_1(counting_del_obj, counting_del);
const px_rom_map_elem_t finalised_locals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___del__), PX_ROM_PTR(&counting_del_obj)},
};
PX_DEFINE_CONST_DICT(finalised_locals, finalised_locals_table);
PX_DEFINE_CONST_OBJ_TYPE(finalised_type, PX_QSTR_object, PX_TYPE_FLAG_NONE,
    locals_dict, (px_obj_dict_t *)&finalised_locals);

TEST_F(Gc, DelMethodRunsOnceAndItsErrorIsContained) {
    qstr_init();
    PX_STATE_THREAD(stack_top) = nullptr;
    PX_STATE_THREAD(nlr_top) = nullptr;
    del_calls = 0;
    for (int raises = 0; raises < 2; raises++) {
        del_raises = raises;
        px_obj_base_t *o = (px_obj_base_t *)px_obj_malloc_with_finaliser_helper(16, &finalised_type);
        ASSERT_NE(o, nullptr);
        void *other = gc_alloc(16, 0);
        collect_with_roots({});
        EXPECT_EQ(del_calls, raises + 1);
        EXPECT_FALSE(alive(o));
        EXPECT_FALSE(alive(other));  // the collection completed
        EXPECT_FALSE(gc_is_locked());
        collect_with_roots({});
        EXPECT_EQ(del_calls, raises + 1);  // never twice
    }
}

extern "C" void *__libc_stack_end;
TEST_F(Gc, FullCollectionSeesTheNativeStack) {
    PX_STATE_THREAD(stack_top) = (char *)__libc_stack_end;
    void *volatile on_stack = gc_alloc(32, 0);
    // a referenced child only through the stack-held block
    ((void **)on_stack)[1] = gc_alloc(16, 0);
    gc_collect();
    EXPECT_TRUE(alive(on_stack));
    EXPECT_TRUE(alive(((void **)on_stack)[1]));
    PX_STATE_THREAD(stack_top) = nullptr;
}

}  // namespace
