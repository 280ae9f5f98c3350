// Interned strings: the built-in pools, the hash, lookups by bisection,
// run-time interning into chunks and growing pools, limits and reset.
#include <gtest/gtest.h>
#include <string>

#include "py/runtime.h"
#include "py/gc.h"
#include "py/gc_debug.h"

__attribute__((weak)) px_state_ctx_t px_state_ctx;

namespace {

alignas(16) byte heap_area[32 * 1024];

class Qstr : public ::testing::Test {
protected:
    void SetUp() override {
        memset(&px_state_ctx, 0, sizeof(px_state_ctx));
        gc_init(heap_area, heap_area + sizeof(heap_area));
        PX_STATE_MEM(gc_auto_collect_enabled) = 0;
        qstr_init();
    }
    void TearDown() override {
        qstr_reset();
        gc_deinit();
    }
};

template <typename F> px_obj_t catch_raise(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return PX_OBJ_NULL;
    }
    return PX_OBJ_FROM_PTR(nlr.ret_val);
}

size_t reference_hash(const std::string &s) {
    uint32_t h = 5381;
    for (unsigned char c : s) {
        h = (h * 33) ^ c;
    }
    h &= 0xff;
    return h ? h : 1;
}

TEST_F(Qstr, StaticPoolOrderIsFixed) {
    struct { qstr id; const char *text; } cases[] = {
        {1, ""}, {2, "__dir__"}, {3, "\n"}, {4, " "}, {7, "<module>"}, {30, "ArithmeticError"},
        {115, "pellix"}, {161, "utf-8"}, {166, "<dictcomp>"}, {216, "__xor__"},
    };
    for (auto c : cases) {
        EXPECT_STREQ(qstr_str(c.id), c.text) << c.id;
        EXPECT_EQ(qstr_find_strn(c.text, strlen(c.text)), c.id) << c.id;
    }
    EXPECT_EQ((qstr)PX_QSTR___dir__, 2u);
    EXPECT_EQ((qstr)PX_QSTR_utf_dash_8, 161u);
    EXPECT_EQ((qstr)PX_QSTR___xor__, 216u);
    EXPECT_EQ(px_qstr_static_pool.len, 217u);
    EXPECT_FALSE(px_qstr_static_pool.is_sorted);
    EXPECT_EQ(px_qstr_const_pool.total_prev_len, 217u);
    EXPECT_TRUE(px_qstr_const_pool.is_sorted);
    EXPECT_EQ(px_qstr_const_pool.prev, &px_qstr_static_pool);
    EXPECT_EQ(qstr_hash(0), 0u);
    EXPECT_EQ(qstr_len(0), 0u);
}

TEST_F(Qstr, HashIsTheFixedFunction) {
    EXPECT_EQ(qstr_compute_hash((const byte *)"", 0), 5u);
    const char *texts[] = {"a", "append", "__init__", "utf-8", "Zorvantix", "x\xff\x01"};
    for (const char *t : texts) {
        EXPECT_EQ(qstr_compute_hash((const byte *)t, strlen(t)), reference_hash(t)) << t;
    }
    // every built-in entry carries its hash, length and sorted position
    for (qstr q = 1; q < QSTR_TOTAL(); q++) {
        size_t len;
        const byte *d = qstr_data(q, &len);
        ASSERT_EQ(qstr_hash(q), qstr_compute_hash(d, len)) << q;
        ASSERT_EQ(qstr_find_strn((const char *)d, len), q) << qstr_str(q);
        if (q > 217) {
            ASSERT_LT(strcmp(qstr_str(q - 1), qstr_str(q)), 0) << q;
        }
    }
}

TEST_F(Qstr, PrefixesAreNotFoundUnlessTheyAreEntries) {
    EXPECT_EQ(qstr_find_strn("", 0), 1u);
    EXPECT_EQ(qstr_find_strn("app", 3), 0u);
    EXPECT_EQ(qstr_find_strn("appen", 5), 0u);
    EXPECT_EQ(qstr_find_strn("append", 6), (qstr)PX_QSTR_append);
    EXPECT_EQ(qstr_find_strn("appendx", 7), 0u);
    // the first bytes of a longer buffer
    EXPECT_EQ(qstr_find_strn("keysXYZ", 4), (qstr)PX_QSTR_keys);
    EXPECT_EQ(qstr_find_strn("move_to_end", 11), (qstr)PX_QSTR_move_to_end);
    EXPECT_EQ(qstr_find_strn("zzzzzz_not_a_name", 17), 0u);
}

TEST_F(Qstr, RuntimeInterningFillsChunksAndGrowsPools) {
    qstr first_id = QSTR_TOTAL();
    std::vector<qstr> ids;
    for (int i = 0; i < 21; i++) {
        std::string name = "name_" + std::to_string(i);
        qstr q = qstr_from_strn(name.data(), name.size());
        ids.push_back(q);
        EXPECT_EQ(q, first_id + i);
        EXPECT_EQ(qstr_from_str(name.c_str()), q);  // interning again finds it
    }
    // 20 entries in the first run-time pool, the 21st opened a pool of 40
    const qstr_pool_t *last = PX_STATE_VM(last_pool);
    EXPECT_EQ(last->alloc, 40u);
    EXPECT_EQ(last->len, 1u);
    EXPECT_EQ(last->total_prev_len, first_id + 20);
    EXPECT_EQ(last->prev->alloc, 20u);
    EXPECT_EQ(last->prev->prev, &px_qstr_const_pool);
    EXPECT_EQ(gc_nbytes(last), (size_t)((24 + 12 * 20 + 15) / 16 * 16));
    for (int i = 0; i < 21; i++) {
        std::string name = "name_" + std::to_string(i);
        EXPECT_STREQ(qstr_str(ids[i]), name.c_str());
        EXPECT_EQ(qstr_hash(ids[i]), reference_hash(name));
        EXPECT_EQ(qstr_find_strn(name.data(), name.size()), ids[i]);
    }
    // short names share one chunk, one after the other
    EXPECT_EQ(qstr_str(ids[1]), qstr_str(ids[0]) + strlen("name_0") + 1);
    size_t n_pool, n_qstr, n_data, n_total;
    qstr_pool_info(&n_pool, &n_qstr, &n_data, &n_total);
    EXPECT_EQ(n_pool, 2u);
    EXPECT_EQ(n_qstr, 21u);
}

TEST_F(Qstr, ChunkGrowsInPlaceOrStartsAnew) {
    // the first name opens a 128-byte chunk, then the first run-time pool
    // is allocated right behind it
    qstr x = qstr_from_str("Q9");
    char *first = PX_STATE_VM(qstr_last_chunk);
    EXPECT_EQ(PX_STATE_VM(qstr_last_alloc), 128u);
    EXPECT_EQ(PX_STATE_VM(qstr_last_used), 3u);
    // a long name cannot grow that chunk in place: it shrinks to what it
    // uses and a new chunk of exactly the needed size opens
    std::string big(200, 'a');
    qstr a = qstr_from_strn(big.data(), big.size());
    char *chunk = PX_STATE_VM(qstr_last_chunk);
    EXPECT_NE(chunk, first);
    EXPECT_EQ(gc_nbytes(first), 16u);
    EXPECT_EQ(PX_STATE_VM(qstr_last_alloc), 201u);
    // the next name grows the new chunk in place
    qstr b = qstr_from_str("grown_in_place");
    EXPECT_EQ(PX_STATE_VM(qstr_last_chunk), chunk);
    EXPECT_EQ(PX_STATE_VM(qstr_last_alloc), 201u + 15);
    EXPECT_EQ(qstr_str(b), chunk + 201);
    // block further growth with a neighbour, then intern more
    byte *after = (byte *)chunk + gc_nbytes(chunk);
    for (int i = 0; i < 100; i++) {
        if ((byte *)m_malloc(16) == after) {
            break;
        }
    }
    ASSERT_EQ(gc_nbytes(after), 16u);
    std::string other(130, 'b');
    qstr c = qstr_from_strn(other.data(), other.size());
    EXPECT_NE(PX_STATE_VM(qstr_last_chunk), chunk);
    EXPECT_EQ(PX_STATE_VM(qstr_last_alloc), 131u);  // max(n, 128)
    EXPECT_STREQ(qstr_str(x), "Q9");
    EXPECT_STREQ(qstr_str(a), big.c_str());
    EXPECT_STREQ(qstr_str(b), "grown_in_place");
    EXPECT_STREQ(qstr_str(c), other.c_str());
}

TEST_F(Qstr, LengthLimit) {
    std::string ok(255, 'q');
    std::string too_long(256, 'q');
    qstr q = qstr_from_strn(ok.data(), ok.size());
    EXPECT_EQ(qstr_len(q), 255u);
    EXPECT_EQ(qstr_find_strn(too_long.data(), too_long.size()), 0u);
    px_obj_t exc = catch_raise([&] { qstr_from_strn(too_long.data(), too_long.size()); });
    ASSERT_NE(exc, PX_OBJ_NULL);
    EXPECT_TRUE(px_obj_is_type(exc, &px_type_RuntimeError));
}

TEST_F(Qstr, ExhaustedHeapRaisesMemoryErrorAndKeepsPoolsConsistent) {
    // fill the heap
    while (m_malloc_maybe(256) != nullptr) {
    }
    while (m_malloc_maybe(16) != nullptr) {
    }
    const qstr_pool_t *before = PX_STATE_VM(last_pool);
    qstr total = QSTR_TOTAL();
    px_obj_t exc = catch_raise([&] { qstr_from_str("no_room_for_me"); });
    ASSERT_NE(exc, PX_OBJ_NULL);
    EXPECT_TRUE(px_obj_is_type(exc, &px_type_MemoryError));
    EXPECT_EQ(PX_STATE_VM(last_pool), before);
    EXPECT_EQ(QSTR_TOTAL(), total);
    EXPECT_EQ(qstr_find_strn("no_room_for_me", 14), 0u);
}

TEST_F(Qstr, ResetForgetsRunTimeNames) {
    qstr q = qstr_from_str("only_this_run");
    EXPECT_EQ(qstr_find_strn("only_this_run", 13), q);
    qstr_reset();
    EXPECT_EQ(qstr_find_strn("only_this_run", 13), 0u);
    EXPECT_EQ(PX_STATE_VM(last_pool), &px_qstr_const_pool);
    EXPECT_EQ(PX_STATE_VM(qstr_last_chunk), nullptr);
    EXPECT_EQ(QSTR_TOTAL(), (qstr)PX_QSTR_number_of);
}

TEST_F(Qstr, CollectionKeepsPoolsAndTheOpenChunk) {
    PX_STATE_MEM(gc_auto_collect_enabled) = 1;
    std::vector<std::string> names;
    for (int i = 0; i < 30; i++) {
        names.push_back("kept_" + std::to_string(i));
        qstr_from_str(names.back().c_str());
    }
    gc_collect_start();
    void *extra[] = {PX_STATE_VM(qstr_last_chunk)};
    gc_collect_root(extra, 1);
    gc_collect_end();
    // allocate over anything that was wrongly freed
    for (int i = 0; i < 50; i++) {
        memset(m_malloc(16), 0x5a, 16);
    }
    for (auto &n : names) {
        EXPECT_NE(qstr_find_strn(n.data(), n.size()), 0u) << n;
    }
}

TEST_F(Qstr, FailedAllocationsKeepThePoolsConsistent) {
    for (int fail_at = 0; fail_at < 6; fail_at++) {
        qstr_reset();
        qstr total = QSTR_TOTAL();
        int done = 0;
        gc_debug_fail_countdown = fail_at;
        px_obj_t exc = catch_raise([&] {
            for (int i = 0; i < 45; i++) {
                // a plain buffer: the raise jumps over this frame, so nothing
                // here may need a destructor
                char n[300];
                int len = snprintf(n, sizeof(n), "f%d_%d", fail_at, i);
                memset(n + len, 'x', i * 5);
                qstr_from_strn(n, len + i * 5);
                done++;
            }
        });
        gc_debug_fail_countdown = -1;
        if (exc == PX_OBJ_NULL) {
            EXPECT_EQ(done, 45);
        } else {
            EXPECT_TRUE(px_obj_is_type(exc, &px_type_MemoryError)) << fail_at;
        }
        EXPECT_EQ(QSTR_TOTAL(), total + done);
        for (qstr q = total; q < QSTR_TOTAL(); q++) {
            size_t len;
            const byte *d = qstr_data(q, &len);
            EXPECT_EQ(qstr_find_strn((const char *)d, len), q);
        }
        // interning goes on normally afterwards
        qstr q = qstr_from_str("after_failure");
        EXPECT_EQ(qstr_find_strn("after_failure", 13), q);
    }
}

}  // namespace

// Every interned text is found again by its bytes: the built-in names (whose
// filter bits the compiler worked out) and names interned at run time, while
// texts that are not interned stay unknown.
TEST_F(Qstr, EveryInternedTextIsFoundAgain) {
    for (qstr q = 2; q < PX_QSTR_number_of; ++q) {
        size_t len;
        const byte *data = qstr_data(q, &len);
        qstr found = qstr_find_strn((const char *)data, len);
        ASSERT_NE(found, (qstr)0) << "built-in id " << q;
        EXPECT_EQ(0, memcmp(qstr_str(found), data, len));
    }
    char name[16];
    for (int i = 0; i < 300; ++i) {
        snprintf(name, sizeof(name), "runtime_%d", i);
        EXPECT_EQ(0u, qstr_find_strn(name, strlen(name)));
        qstr q = qstr_from_str(name);
        EXPECT_EQ(q, qstr_find_strn(name, strlen(name)));
    }
}
