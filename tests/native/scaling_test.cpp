// Structures at scale: the full string hash beside the 8-bit one, large
// hash tables that keep free slots and place strings by the full hash, the
// index of run-time interned strings (also when it cannot grow), and the
// collector running before the heap is exhausted.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "py/runtime.h"
#include "py/gc.h"
#include "py/gc_debug.h"
#include "py/objstr.h"

__attribute__((weak)) px_state_ctx_t px_state_ctx;

namespace {

alignas(16) byte heap_area[512 * 1024];

#define I(n) PX_OBJ_NEW_SMALL_INT(n)

class Scale : public ::testing::Test {
protected:
    void SetUp() override {
        memset(&px_state_ctx, 0, sizeof(px_state_ctx));
        gc_init(heap_area, heap_area + sizeof(heap_area));
        PX_STATE_MEM(gc_auto_collect_enabled) = 0;  // nothing here is rooted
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

uint32_t reference_wide(const std::string &s) {
    uint32_t h = 5381;
    for (unsigned char c : s) {
        h = (h * 33) ^ c;
    }
    return h;
}

px_obj_t heap_str(const std::string &s) {
    return px_obj_new_str_copy(&px_type_str, (const byte *)s.data(), s.size());
}

TEST_F(Scale, WideHashKeepsTheShortHashInItsLowByte) {
    std::vector<std::string> texts = {"", "a", "abc", "__init__", std::string(255, 'z')};
    // one text whose plain hash has a zero low byte
    for (int i = 0;; i++) {
        std::string t = "x" + std::to_string(i);
        if ((reference_wide(t) & 0xff) == 0) {
            texts.push_back(t);
            break;
        }
    }
    for (const std::string &t : texts) {
        uint32_t wide = qstr_compute_wide_hash((const byte *)t.data(), t.size());
        uint32_t ref = reference_wide(t);
        EXPECT_EQ(wide & 0xff, qstr_compute_hash((const byte *)t.data(), t.size())) << t;
        EXPECT_EQ(wide >> 8, ref >> 8) << t;
        EXPECT_EQ(wide & 0xff, (ref & 0xff) == 0 ? 1u : (ref & 0xff)) << t;
    }
    // hash() of a str stays the 8-bit value
    px_obj_t s = heap_str("abc");
    EXPECT_EQ(px_obj_str_get_hash(s), qstr_compute_hash((const byte *)"abc", 3));
}

TEST_F(Scale, LargeMapsKeepAQuarterFreeAndFindEqualStringsOfEveryKind) {
    px_map_t m;
    px_map_init(&m, 0);
    const int n = 3000;
    for (int i = 0; i < n; i++) {
        px_obj_t k = heap_str("key" + std::to_string(i));
        px_map_lookup(&m, k, PX_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(i);
        if (m.alloc > 255) {
            ASSERT_LE(m.used * 4, m.alloc * 3) << i;
        }
    }
    EXPECT_EQ(m.used, (size_t)n);
    // a fresh heap string and an interned string with the same text find
    // the entry; absent texts do not
    for (int i = 0; i < n; i += 7) {
        std::string t = "key" + std::to_string(i);
        px_map_elem_t *e = px_map_lookup(&m, heap_str(t), PX_MAP_LOOKUP);
        ASSERT_NE(e, nullptr) << t;
        EXPECT_EQ(e->value, I(i));
        e = px_map_lookup(&m, PX_OBJ_NEW_QSTR(qstr_from_str(t.c_str())), PX_MAP_LOOKUP);
        ASSERT_NE(e, nullptr) << t;
        EXPECT_EQ(e->value, I(i));
        EXPECT_EQ(px_map_lookup(&m, heap_str("yek" + std::to_string(i)), PX_MAP_LOOKUP), nullptr);
    }
    // removing every other key, then re-adding, keeps the rest findable
    for (int i = 0; i < n; i += 2) {
        ASSERT_NE(px_map_lookup(&m, heap_str("key" + std::to_string(i)), PX_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    }
    EXPECT_EQ(m.used, (size_t)n / 2);
    for (int i = 0; i < n; i++) {
        px_map_elem_t *e = px_map_lookup(&m, heap_str("key" + std::to_string(i)), PX_MAP_LOOKUP);
        EXPECT_EQ(e != nullptr, i % 2 == 1) << i;
    }
    for (int i = 0; i < n; i += 2) {
        px_map_lookup(&m, heap_str("key" + std::to_string(i)), PX_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(-i);
    }
    EXPECT_EQ(m.used, (size_t)n);
    EXPECT_EQ(px_map_lookup(&m, heap_str("key10"), PX_MAP_LOOKUP)->value, I(-10));
    EXPECT_EQ(px_map_lookup(&m, heap_str("key11"), PX_MAP_LOOKUP)->value, I(11));
}

TEST_F(Scale, UnhashableKeyDoesNotGrowALargeTable) {
    px_map_t m;
    px_map_init(&m, 0);
    // fill until the next addition would pass three quarters
    for (int i = 0; m.alloc <= 255 || (m.used + 1) * 4 <= m.alloc * 3; i++) {
        px_map_lookup(&m, I(i), PX_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(i);
    }
    size_t alloc = m.alloc, used = m.used;
    px_obj_t list = px_obj_new_list(0, nullptr);
    px_obj_t exc = catch_raise([&] { px_map_lookup(&m, list, PX_MAP_LOOKUP_ADD_IF_NOT_FOUND); });
    ASSERT_NE(exc, PX_OBJ_NULL);
    EXPECT_TRUE(px_obj_is_type(exc, &px_type_TypeError));
    EXPECT_EQ(m.alloc, alloc);
    EXPECT_EQ(m.used, used);
    // a hashable key then grows it
    px_map_lookup(&m, I(-1), PX_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(0);
    EXPECT_GT(m.alloc, alloc);
    EXPECT_EQ(m.used, used + 1);
}

TEST_F(Scale, DeletedMarkersDoNotTakeOverALargeTable) {
    px_map_t m;
    px_map_init(&m, 0);
    const int window = 400;
    for (int i = 0; i < window; i++) {
        px_map_lookup(&m, I(i), PX_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(i);
    }
    size_t most = 0;
    for (int i = window; i < 40000; i++) {
        px_map_lookup(&m, I(i), PX_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(i);
        ASSERT_NE(px_map_lookup(&m, I(i - window), PX_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
        most = m.alloc > most ? m.alloc : most;
        // an absent key's probe ends at an empty slot well before the
        // whole table has been walked
        size_t empty = 0;
        if (i % 1000 == 0) {
            for (size_t k = 0; k < m.alloc; k++) {
                empty += m.table[k].key == PX_OBJ_NULL;
            }
            ASSERT_GT(empty, m.alloc / 8) << i;
        }
    }
    EXPECT_EQ(m.used, (size_t)window);
    EXPECT_LE(most, (size_t)1223);  // the table never grows past a few times the window
    for (int i = 40000 - window; i < 40000; i++) {
        ASSERT_NE(px_map_lookup(&m, I(i), PX_MAP_LOOKUP), nullptr) << i;
    }
    EXPECT_EQ(px_map_lookup(&m, I(40000 - window - 1), PX_MAP_LOOKUP), nullptr);

    px_set_t s;
    px_set_init(&s, 0);
    for (int i = 0; i < 40000; i++) {
        px_set_lookup(&s, I(i), PX_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        if (i >= window) {
            ASSERT_NE(px_set_lookup(&s, I(i - window), PX_MAP_LOOKUP_REMOVE_IF_FOUND), PX_OBJ_NULL);
        }
    }
    EXPECT_EQ(s.used, (size_t)window);
    EXPECT_LE(s.alloc, (size_t)1223);
    EXPECT_NE(px_set_lookup(&s, I(39999), PX_MAP_LOOKUP), PX_OBJ_NULL);
}

TEST_F(Scale, LargeSetsOfStringsBytesAndInts) {
    px_set_t s;
    px_set_init(&s, 0);
    const int n = 2000;
    for (int i = 0; i < n; i++) {
        std::string t = "m" + std::to_string(i);
        px_set_lookup(&s, heap_str(t), PX_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        px_set_lookup(&s, px_obj_new_str_copy(&px_type_bytes, (const byte *)t.data(), t.size()), PX_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        px_set_lookup(&s, I(i * 1000), PX_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    EXPECT_EQ(s.used, (size_t)(3 * n));
    EXPECT_LE(s.used * 4, s.alloc * 3);
    for (int i = 0; i < n; i++) {
        std::string t = "m" + std::to_string(i);
        EXPECT_NE(px_set_lookup(&s, heap_str(t), PX_MAP_LOOKUP), PX_OBJ_NULL) << t;
        EXPECT_NE(px_set_lookup(&s, I(i * 1000), PX_MAP_LOOKUP), PX_OBJ_NULL) << i;
        EXPECT_EQ(px_set_lookup(&s, I(i * 1000 + 1), PX_MAP_LOOKUP), PX_OBJ_NULL) << i;
    }
    // toggling removes what is there
    px_set_lookup(&s, heap_str("m5"), PX_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
    EXPECT_EQ(px_set_lookup(&s, heap_str("m5"), PX_MAP_LOOKUP), PX_OBJ_NULL);
    EXPECT_EQ(s.used, (size_t)(3 * n - 1));
}

TEST_F(Scale, ManyRunTimeNamesAreFoundThroughTheIndex) {
    qstr first = QSTR_TOTAL();
    const int n = 5000;
    for (int i = 0; i < n; i++) {
        std::string t = "name_" + std::to_string(i);
        ASSERT_EQ(qstr_from_strn(t.data(), t.size()), first + i);
    }
    ASSERT_NE(PX_STATE_VM(qstr_index), nullptr);
    EXPECT_GE(PX_STATE_VM(qstr_index_alloc) * 3, (size_t)n * 4);
    for (int i = 0; i < n; i++) {
        std::string t = "name_" + std::to_string(i);
        EXPECT_EQ(qstr_find_strn(t.data(), t.size()), first + i) << t;
        EXPECT_EQ(qstr_from_strn(t.data(), t.size()), first + i) << t;
    }
    // absent names, prefixes and built-in names
    EXPECT_EQ(qstr_find_strn("name_", 5), 0u);
    EXPECT_EQ(qstr_find_strn("name_5000", 9), 0u);
    EXPECT_EQ(qstr_find_strn("name_1x", 7), 0u);
    EXPECT_EQ(qstr_find_strn("name_12", 6), first + 1);  // only the first 6 bytes count
    EXPECT_EQ(qstr_find_strn("append", 6), (qstr)PX_QSTR_append);
    EXPECT_EQ(qstr_find_strn("__xor__", 7), (qstr)PX_QSTR___xor__);
    EXPECT_EQ(QSTR_TOTAL(), first + n);
    qstr_reset();
    EXPECT_EQ(PX_STATE_VM(qstr_index), nullptr);
    EXPECT_EQ(qstr_find_strn("name_17", 7), 0u);
    EXPECT_EQ(qstr_find_strn("append", 6), (qstr)PX_QSTR_append);
}

TEST_F(Scale, IndexThatCannotGrowIsDroppedAndRebuiltLater) {
    qstr first = QSTR_TOTAL();
    auto name = [](int i) { return "nm" + std::to_string(i); };
    // 48 names fill the first index of 64 slots to three quarters
    for (int i = 0; i < 48; i++) {
        qstr_from_str(name(i).c_str());
    }
    ASSERT_EQ(PX_STATE_VM(qstr_index_alloc), 64u);
    // leave only single free blocks: no room for a larger index
    std::vector<void *> held;
    for (void *p; (p = m_malloc_maybe(16)) != nullptr;) {
        held.push_back(p);
    }
    for (size_t i = 0; i + 1 < held.size() && i < 64; i += 2) {
        gc_free(held[i]);
        held[i] = nullptr;
    }
    qstr q = qstr_from_str(name(48).c_str());
    EXPECT_EQ(q, first + 48);
    EXPECT_EQ(PX_STATE_VM(qstr_index), nullptr);
    for (int i = 0; i <= 48; i++) {
        EXPECT_EQ(qstr_find_strn(name(i).data(), name(i).size()), first + i) << i;
    }
    // with room again, the index comes back at the next power of two
    for (void *p : held) {
        gc_free(p);
    }
    for (int i = 49; i < 64; i++) {
        EXPECT_EQ(qstr_from_str(name(i).c_str()), first + i);
    }
    ASSERT_NE(PX_STATE_VM(qstr_index), nullptr);
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(qstr_find_strn(name(i).data(), name(i).size()), first + i) << i;
    }
}

TEST_F(Scale, LargerRequestsStillTakeTheLowestFittingRun) {
    // 200 one-block pieces, then every other one freed: lone free blocks
    std::vector<byte *> p;
    for (int i = 0; i < 200; i++) {
        p.push_back((byte *)m_malloc(16));
    }
    for (int i = 1; i < 200; i += 2) {
        gc_free(p[i]);
    }
    byte *two = (byte *)m_malloc(32);
    EXPECT_EQ(two, p[199]);  // the first two adjacent free blocks: the last hole and beyond
    // freeing a piece joins two holes into a run of three
    gc_free(p[100]);
    byte *again = (byte *)m_malloc(32);
    EXPECT_EQ(again, p[99]);
    // and freeing the first piece makes the lowest run of all
    gc_free(p[0]);
    EXPECT_EQ((byte *)m_malloc(32), p[0]);
    // one-block requests fill a lone hole rather than split a run
    byte *one = (byte *)m_malloc(16);
    EXPECT_TRUE(one >= p[3] && one < p[199] && (one - p[0]) / 16 % 2 == 1);
    // a larger block freed in place of one piece's neighbours
    byte *three = (byte *)m_malloc(48);
    EXPECT_GT(three, two);
    gc_free(p[150]);
    gc_free(p[152]);  // 149..153 free: a run of five
    EXPECT_EQ((byte *)m_malloc(48), p[149]);
}

TEST_F(Scale, CollectionRunsBeforeTheHeapIsExhausted) {
    PX_STATE_MEM(gc_auto_collect_enabled) = 1;
    gc_collect();  // nothing is live: the budget drops to its floor
    gc_info_t info;
    size_t most = 0;
    // 400 KiB of garbage in 64-byte pieces, in a heap of 512 KiB
    for (int i = 0; i < 6400; i++) {
        ASSERT_NE(m_malloc_maybe(64), nullptr);
        if (i % 64 == 0) {
            gc_info(&info);
            most = info.used > most ? info.used : most;
        }
    }
    EXPECT_LT(most, (size_t)(128 * 1024));
}

}  // namespace
