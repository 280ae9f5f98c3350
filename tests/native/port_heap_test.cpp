// The port heap: allocation, coalescing, fragmentation, largest free block,
// reallocation and the bounded system fallback.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "supervisor/port.h"
#include "py/gc.h"

namespace {

class PortHeap : public ::testing::Test {
protected:
    void SetUp() override { port_heap_reset(0); }
    void TearDown() override { port_heap_reset(0); }
};

TEST_F(PortHeap, FreshPoolOffersNearlyAllOfItself) {
    size_t size = port_heap_get_size();
    ASSERT_GE(size, (size_t)PX_PORT_HEAP_DEFAULT_SIZE - 16);
    size_t largest = port_heap_get_largest_free_size();
    EXPECT_GT(largest, size - 64);
    EXPECT_LE(largest, size);
    EXPECT_EQ(gc_get_max_new_split(), largest);
    EXPECT_EQ(port_heap_get_used(), 0u);
    // The largest free size is exactly obtainable, and then the pool is full.
    void *p = port_malloc(largest, false);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(port_heap_owns(p));
    EXPECT_EQ(port_heap_get_largest_free_size(), 0u);
    memset(p, 0xa5, largest);
    port_free(p);
    EXPECT_EQ(port_heap_get_largest_free_size(), largest);
    EXPECT_EQ(port_heap_get_used(), 0u);
}

TEST_F(PortHeap, BlocksAreAlignedDistinctAndKeepTheirContents) {
    static const size_t sizes[] = {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 100, 1000, 4096, 10000};
    std::vector<unsigned char *> ptrs;
    for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); i++) {
        unsigned char *p = (unsigned char *)port_malloc(sizes[i], false);
        ASSERT_NE(p, nullptr) << sizes[i];
        EXPECT_EQ((uintptr_t)p % 8, 0u) << sizes[i];
        EXPECT_TRUE(port_heap_owns(p));
        memset(p, (int)i + 1, sizes[i]);
        ptrs.push_back(p);
    }
    for (size_t i = 0; i < ptrs.size(); i++) {
        for (size_t k = 0; k < sizes[i]; k++) {
            ASSERT_EQ(ptrs[i][k], (unsigned char)(i + 1)) << "block " << i << " byte " << k;
        }
    }
    for (unsigned char *p : ptrs) {
        port_free(p);
    }
    EXPECT_EQ(port_heap_get_used(), 0u);
}

TEST_F(PortHeap, FreedNeighboursCoalesceInAnyOrder) {
    // Orders in which three adjacent blocks are released; every order must
    // give back one block as large as the fresh pool.
    static const int orders[][3] = {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}, {1, 2, 0}, {0, 2, 1}, {2, 0, 1}};
    size_t fresh = port_heap_get_largest_free_size();
    for (const auto &order : orders) {
        void *b[3];
        for (int i = 0; i < 3; i++) {
            b[i] = port_malloc(1000, false);
            ASSERT_NE(b[i], nullptr);
        }
        for (int i = 0; i < 3; i++) {
            port_free(b[order[i]]);
        }
        EXPECT_EQ(port_heap_get_largest_free_size(), fresh);
        EXPECT_EQ(port_heap_get_used(), 0u);
    }
}

TEST_F(PortHeap, FragmentationLimitsTheLargestBlock) {
    // Fill the pool with 1 KiB blocks, free every other one: the largest free
    // block is then one hole, although half the pool is free.
    std::vector<void *> blocks;
    for (;;) {
        void *p = port_malloc(1024, false);
        if (p == nullptr || !port_heap_owns(p)) {
            if (p != nullptr) {
                port_free(p);
            }
            break;
        }
        blocks.push_back(p);
    }
    ASSERT_GT(blocks.size(), 100u);
    for (size_t i = 0; i < blocks.size(); i += 2) {
        port_free(blocks[i]);
    }
    size_t largest = port_heap_get_largest_free_size();
    EXPECT_GE(largest, 1024u);
    EXPECT_LT(largest, 2048u);
    void *big = port_malloc(4096, false);
    if (big != nullptr) {
        EXPECT_FALSE(port_heap_owns(big));  // only the small fallback can serve it
        port_free(big);
    }
    for (size_t i = 1; i < blocks.size(); i += 2) {
        port_free(blocks[i]);
    }
    EXPECT_EQ(port_heap_get_used(), 0u);
    EXPECT_GT(port_heap_get_largest_free_size(), (size_t)PX_PORT_HEAP_DEFAULT_SIZE - 64);
}

TEST_F(PortHeap, ReallocShrinksGrowsInPlaceAndMoves) {
    unsigned char *a = (unsigned char *)port_malloc(100, false);
    for (int i = 0; i < 100; i++) {
        a[i] = (unsigned char)i;
    }
    // Grows in place while the successor is free.
    unsigned char *a2 = (unsigned char *)port_realloc(a, 5000, false);
    ASSERT_EQ(a2, a);
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(a2[i], (unsigned char)i);
    }
    // Shrinks in place.
    unsigned char *a3 = (unsigned char *)port_realloc(a2, 50, false);
    ASSERT_EQ(a3, a);
    // A neighbour in the way forces a move that keeps the contents.
    void *wall = port_malloc(64, false);
    ASSERT_NE(wall, nullptr);
    unsigned char *a4 = (unsigned char *)port_realloc(a3, 20000, false);
    ASSERT_NE(a4, nullptr);
    for (int i = 0; i < 50; i++) {
        ASSERT_EQ(a4[i], (unsigned char)i);
    }
    // Null behaves as malloc.
    void *n = port_realloc(nullptr, 32, false);
    ASSERT_NE(n, nullptr);
    port_free(n);
    port_free(wall);
    port_free(a4);
    port_free(nullptr);
    EXPECT_EQ(port_heap_get_used(), 0u);
}

TEST_F(PortHeap, HugeAndWrappingRequestsFail) {
    static const size_t sizes[] = {(size_t)-1, (size_t)-8, (size_t)-16, (size_t)1 << 31, 0x42001, 16 * 1024 * 1024};
    for (size_t s : sizes) {
        EXPECT_EQ(port_malloc(s, false), nullptr) << s;
    }
    void *p = port_malloc(16, false);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(port_realloc(p, (size_t)-4, false), nullptr);
    port_free(p);  // the failed realloc left the block alone
    EXPECT_EQ(port_heap_get_used(), 0u);
}

TEST_F(PortHeap, FallbackIsUsedWhenThePoolIsFullAndIsBounded) {
    size_t largest = port_heap_get_largest_free_size();
    void *all = port_malloc(largest, false);
    ASSERT_NE(all, nullptr);
    void *small = port_malloc(100, false);
    ASSERT_NE(small, nullptr);
    EXPECT_FALSE(port_heap_owns(small));
    void *grown = port_realloc(small, 200, false);
    ASSERT_NE(grown, nullptr);
    // The fallback is small: it cannot stand in for the pool.
    EXPECT_EQ(port_malloc(1024 * 1024, false), nullptr);
    port_free(grown);
    port_free(all);
    EXPECT_EQ(port_heap_get_used(), 0u);
}

TEST_F(PortHeap, EnlargedAndReducedPools) {
    // The host may give more memory than the board has.
    port_heap_reset(1024 * 1024);
    EXPECT_EQ(port_heap_get_size(), 1024u * 1024);
    EXPECT_GT(port_heap_get_largest_free_size(), 1000u * 1024);
    void *a = port_malloc(600 * 1024, false);
    void *b = port_malloc(300 * 1024, false);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(port_heap_owns(a));
    EXPECT_TRUE(port_heap_owns(b));
    port_free(a);
    port_free(b);
    // The board's pool cannot hand out more than its RAM in one block.
    port_heap_reset(0);
    EXPECT_EQ(port_malloc(0x42001, false), nullptr);
    port_heap_reset(32 * 1024);
    EXPECT_LE(port_heap_get_size(), 32u * 1024);
    EXPECT_EQ(port_malloc(40 * 1024, false), nullptr);
}

TEST_F(PortHeap, RandomisedAgainstAShadowModel) {
    // Random allocations, reallocations and frees; each block is filled with
    // its own byte and checked before it is released.
    struct Blk { unsigned char *p; size_t n; unsigned char tag; };
    std::vector<Blk> live;
    uint32_t seed = 12345;
    auto rnd = [&seed]() { seed = seed * 1103515245u + 12345u; return seed >> 8; };
    for (int step = 0; step < 20000; step++) {
        uint32_t op = rnd() % 3;
        if (op == 0 || live.empty()) {
            size_t n = rnd() % 3000;
            unsigned char *p = (unsigned char *)port_malloc(n, false);
            if (p == nullptr) continue;
            unsigned char tag = (unsigned char)rnd();
            memset(p, tag, n);
            live.push_back({p, n, tag});
        } else {
            size_t i = rnd() % live.size();
            Blk &b = live[i];
            for (size_t k = 0; k < b.n; k++) {
                ASSERT_EQ(b.p[k], b.tag) << "step " << step;
            }
            if (op == 1) {
                size_t n = rnd() % 3000;
                unsigned char *q = (unsigned char *)port_realloc(b.p, n, false);
                if (q == nullptr) continue;
                b.p = q;
                b.n = n;
                memset(q, b.tag, n);
            } else {
                port_free(b.p);
                live[i] = live.back();
                live.pop_back();
            }
        }
    }
    for (Blk &b : live) port_free(b.p);
    EXPECT_EQ(port_heap_get_used(), 0u);
    EXPECT_GT(port_heap_get_largest_free_size(), (size_t)PX_PORT_HEAP_DEFAULT_SIZE - 64);
}

}  // namespace
