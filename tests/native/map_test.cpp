// Hash maps, ordered maps and set tables: capacity sequence, probing with
// deleted slots, rehash growth, qstr-key fast paths, and lookups that
// survive the table being changed by the comparison they call.
#include <gtest/gtest.h>
#include <vector>

#include "py/runtime.h"
#include "py/gc.h"
#include "py/objdict.h"
#include "py/gc_debug.h"

__attribute__((weak)) px_state_ctx_t px_state_ctx;

namespace {

alignas(16) byte heap_area[64 * 1024];

#define I(n) PX_OBJ_NEW_SMALL_INT(n)

class Map : public ::testing::Test {
protected:
    void SetUp() override {
        memset(&px_state_ctx, 0, sizeof(px_state_ctx));
        gc_init(heap_area, heap_area + sizeof(heap_area));
        qstr_init();
        PX_STATE_MEM(gc_auto_collect_enabled) = 0;  // nothing here is rooted
    }
    void TearDown() override {
        gc_deinit();
    }
};

// Runs f under an exception handler; returns the raised object or null.
template <typename F> px_obj_t catch_raise(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return PX_OBJ_NULL;
    }
    return PX_OBJ_FROM_PTR(nlr.ret_val);
}

void add(px_map_t *m, px_obj_t k, px_obj_t v) {
    px_map_lookup(m, k, PX_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = v;
}

TEST_F(Map, CapacitySequence) {
    struct { size_t x, cap; } cases[] = {
        {0, 0}, {1, 2}, {2, 2}, {3, 4}, {9, 10}, {13, 17}, {30, 37}, {54906, 54907}, {54907, 54907},
        {54908, 82363}, {82364, 123547},
    };
    for (auto c : cases) {
        EXPECT_EQ(px_map_get_hash_alloc_greater_or_equal_to(c.x), c.cap) << c.x;
    }
}

TEST_F(Map, GrowthFromEmptyFollowsTheTable) {
    px_map_t m;
    px_map_init(&m, 0);
    std::vector<size_t> seen;
    for (int i = 0; i < 30; i++) {
        add(&m, I(i * 7), I(i));
        if (seen.empty() || seen.back() != m.alloc) {
            seen.push_back(m.alloc);
        }
    }
    std::vector<size_t> expect = {2, 4, 6, 8, 10, 12, 17, 23, 29, 37};
    EXPECT_EQ(seen, expect);
    EXPECT_EQ(m.used, 30u);
    for (int i = 0; i < 30; i++) {
        px_map_elem_t *e = px_map_lookup(&m, I(i * 7), PX_MAP_LOOKUP);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->value, I(i));
    }
    EXPECT_EQ(px_map_lookup(&m, I(1000), PX_MAP_LOOKUP), nullptr);
}

TEST_F(Map, FullTableRehashesUnlessASlotIsDeleted) {
    px_map_t m;
    px_map_init(&m, 8);
    for (int i = 0; i < 8; i++) {
        add(&m, I(i), I(i));
    }
    EXPECT_EQ(m.alloc, 8u);
    // with every slot live the next addition grows to the next capacity
    px_map_t g = m;
    g.table = m_new(px_map_elem_t, 8);
    memcpy(g.table, m.table, 8 * sizeof(px_map_elem_t));
    add(&g, I(100), I(1));
    EXPECT_EQ(g.alloc, 10u);
    EXPECT_EQ(g.used, 9u);
    // with one deleted slot the addition reuses it
    ASSERT_NE(px_map_lookup(&m, I(3), PX_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_EQ(m.table[3].key, PX_OBJ_SENTINEL);  // slot 4 is occupied
    add(&m, I(100), I(1));
    EXPECT_EQ(m.alloc, 8u);
    EXPECT_EQ(m.table[3].key, I(100));
}

TEST_F(Map, RemovalLeavesEmptyOrDeletedByTheNextSlot) {
    px_map_t m;
    px_map_init(&m, 10);
    add(&m, I(2), I(20));   // slot 2
    add(&m, I(12), I(120)); // collides: slot 3
    add(&m, I(5), I(50));   // slot 5, slot 6 empty
    // next slot empty: the slot becomes empty
    px_map_elem_t *e = px_map_lookup(&m, I(5), PX_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, I(50));  // value still readable
    EXPECT_EQ(m.table[5].key, PX_OBJ_NULL);
    // next slot occupied: a deleted marker that lookups pass over
    e = px_map_lookup(&m, I(2), PX_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(m.table[2].key, PX_OBJ_SENTINEL);
    e = px_map_lookup(&m, I(12), PX_MAP_LOOKUP);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, I(120));
    EXPECT_EQ(m.used, 1u);
    // a later addition reuses the deleted slot
    add(&m, I(22), I(220));
    EXPECT_EQ(m.table[2].key, I(22));
    EXPECT_EQ(px_map_lookup(&m, I(99), PX_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
}

TEST_F(Map, QstrKeysAndHeapStrings) {
    px_map_t m;
    px_map_init(&m, 0);
    add(&m, PX_OBJ_NEW_QSTR(PX_QSTR_append), I(1));
    add(&m, PX_OBJ_NEW_QSTR(PX_QSTR_keys), I(2));
    EXPECT_TRUE(m.all_keys_are_qstrs);
    // a heap string equal to an interned key is found without interning
    px_obj_str_t heap_str = {{&px_type_str}, 0, 6, (const byte *)"append"};
    px_map_elem_t *e = px_map_lookup(&m, PX_OBJ_FROM_PTR(&heap_str), PX_MAP_LOOKUP);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, I(1));
    // any other non-qstr key cannot be present
    EXPECT_EQ(px_map_lookup(&m, I(5), PX_MAP_LOOKUP), nullptr);
    EXPECT_EQ(px_map_lookup(&m, I(5), PX_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    // adding one non-qstr key clears the flag until a rehash re-derives it
    add(&m, I(5), I(3));
    EXPECT_FALSE(m.all_keys_are_qstrs);
    ASSERT_NE(px_map_lookup(&m, I(5), PX_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_FALSE(m.all_keys_are_qstrs);
    px_map_rehash(&m);
    EXPECT_TRUE(m.all_keys_are_qstrs);
    EXPECT_EQ(px_map_lookup(&m, PX_OBJ_NEW_QSTR(PX_QSTR_keys), PX_MAP_LOOKUP)->value, I(2));
}

TEST_F(Map, OrderedMapKeepsInsertionOrder) {
    px_map_t m;
    px_map_init(&m, 0);
    m.is_ordered = 1;
    int keys[] = {9, 3, 7, 1, 5, 8};
    for (int k : keys) {
        add(&m, I(k), I(k * 10));
    }
    EXPECT_EQ(m.alloc, 8u);  // grows by 4
    px_map_elem_t *e = px_map_lookup(&m, I(7), PX_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e, &m.table[5]);  // the vacated entry past the end
    EXPECT_EQ(e->key, PX_OBJ_NULL);
    EXPECT_EQ(e->value, I(70));
    int expect[] = {9, 3, 1, 5, 8};
    ASSERT_EQ(m.used, 5u);
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(m.table[i].key, I(expect[i]));
    }
}

TEST_F(Map, FixedTableIsSearchedOnly) {
    static const px_obj_t table[] = {PX_OBJ_NEW_QSTR(PX_QSTR_get), I(1), PX_OBJ_NEW_QSTR(PX_QSTR_pop), I(2)};
    px_map_t m;
    px_map_init_fixed_table(&m, 2, table);
    EXPECT_TRUE(m.is_fixed && m.is_ordered && m.all_keys_are_qstrs);
    EXPECT_EQ(px_map_lookup(&m, PX_OBJ_NEW_QSTR(PX_QSTR_pop), PX_MAP_LOOKUP)->value, I(2));
    EXPECT_EQ(px_map_lookup(&m, PX_OBJ_NEW_QSTR(PX_QSTR_append), PX_MAP_LOOKUP), nullptr);
    px_obj_t exc = catch_raise([&] { px_ensure_not_fixed(&px_const_empty_dict_obj); });
    EXPECT_TRUE(exc != PX_OBJ_NULL && px_obj_is_type(exc, &px_type_TypeError));
    // a caller that forgets the check gets the same TypeError, never a write
    exc = catch_raise([&] { px_map_lookup(&m, PX_OBJ_NEW_QSTR(PX_QSTR_get), PX_MAP_LOOKUP_REMOVE_IF_FOUND); });
    EXPECT_TRUE(exc != PX_OBJ_NULL && px_obj_is_type(exc, &px_type_TypeError));
    EXPECT_EQ(m.used, 2u);
}

TEST_F(Map, ClearAndDeinit) {
    px_map_t m;
    px_map_init(&m, 4);
    m.is_ordered = 1;
    add(&m, I(1), I(1));
    px_map_clear(&m);
    EXPECT_EQ(m.used, 0u);
    EXPECT_EQ(m.alloc, 0u);
    EXPECT_EQ(m.table, nullptr);
    EXPECT_TRUE(m.is_ordered);
    EXPECT_TRUE(m.all_keys_are_qstrs);
}

TEST_F(Map, UnhashableKeyRaisesAndLeavesTheMapUnchanged) {
    px_map_t m;
    px_map_init(&m, 0);
    add(&m, I(1), I(1));
    px_obj_t list = px_obj_new_list(0, nullptr);
    px_obj_t exc = catch_raise([&] { add(&m, list, I(2)); });
    EXPECT_TRUE(exc != PX_OBJ_NULL && px_obj_is_type(exc, &px_type_TypeError));
    EXPECT_EQ(m.used, 1u);
}

// A type whose equality clears or grows the map being searched: the lookup
// must start again on the new table instead of reading the freed one.
px_map_t *victim;
int eq_calls;
px_obj_t evil_binary_op(px_binary_op_t op, px_obj_t lhs, px_obj_t rhs) {
    if (op != PX_BINARY_OP_EQUAL) {
        return PX_OBJ_NULL;
    }
    if (eq_calls++ == 0) {
        for (int i = 0; i < 40; i++) {  // force several rehashes
            add(victim, I(1000 + i), I(i));
        }
    }
    return px_obj_new_bool(lhs == rhs);
}
px_obj_t evil_unary_op(px_unary_op_t op, px_obj_t o) {
    if (op == PX_UNARY_OP_HASH) {
        return I(3);  // every evil object collides
    }
    return PX_OBJ_NULL;
}
PX_DEFINE_CONST_OBJ_TYPE(evil_type, PX_QSTR_object, PX_TYPE_FLAG_NONE,
    unary_op, evil_unary_op,
    binary_op, evil_binary_op);

TEST_F(Map, LookupSurvivesTheMapGrowingDuringComparison) {
    px_map_t m;
    px_map_init(&m, 0);
    victim = &m;
    eq_calls = 0;
    px_obj_base_t *a = (px_obj_base_t *)m_malloc(16);
    px_obj_base_t *b = (px_obj_base_t *)m_malloc(16);
    a->type = &evil_type;
    b->type = &evil_type;
    add(&m, PX_OBJ_FROM_PTR(a), I(1));
    add(&m, PX_OBJ_FROM_PTR(b), I(2));  // compares with a: the map grows meanwhile
    EXPECT_GT(eq_calls, 0);
    EXPECT_EQ(m.used, 42u);
    EXPECT_EQ(px_map_lookup(&m, PX_OBJ_FROM_PTR(a), PX_MAP_LOOKUP)->value, I(1));
    EXPECT_EQ(px_map_lookup(&m, PX_OBJ_FROM_PTR(b), PX_MAP_LOOKUP)->value, I(2));
    for (int i = 0; i < 40; i++) {
        ASSERT_EQ(px_map_lookup(&m, I(1000 + i), PX_MAP_LOOKUP)->value, I(i));
    }
}

// A hash that raises midway through a rehash: no entry is lost.
int hash_calls_left;
px_obj_t raising_unary_op(px_unary_op_t op, px_obj_t o) {
    if (op == PX_UNARY_OP_HASH) {
        if (hash_calls_left-- == 0) {
            px_raise_TypeError(PX_ERROR_TEXT("unhashable type"));
        }
        return I(((uintptr_t)o >> 4) & 0xff);
    }
    return PX_OBJ_NULL;
}
PX_DEFINE_CONST_OBJ_TYPE(raising_type, PX_QSTR_object, PX_TYPE_FLAG_NONE,
    unary_op, raising_unary_op);

TEST_F(Map, RaisingHashDuringRehashLosesNothing) {
    px_map_t m;
    px_map_init(&m, 0);
    std::vector<px_obj_t> keys;
    hash_calls_left = 1000;
    for (int i = 0; i < 8; i++) {
        px_obj_base_t *k = (px_obj_base_t *)m_malloc(16);
        k->type = &raising_type;
        keys.push_back(PX_OBJ_FROM_PTR(k));
        add(&m, keys.back(), I(i));
    }
    ASSERT_EQ(m.alloc, 8u);
    px_map_elem_t *old_table = m.table;
    hash_calls_left = 4;  // the next addition's rehash fails part way
    px_obj_t exc = catch_raise([&] { add(&m, I(77), I(77)); });
    EXPECT_NE(exc, PX_OBJ_NULL);
    EXPECT_EQ(m.table, old_table);
    EXPECT_EQ(m.alloc, 8u);
    EXPECT_EQ(m.used, 8u);
    hash_calls_left = 1000;
    for (int i = 0; i < 8; i++) {
        px_map_elem_t *e = px_map_lookup(&m, keys[i], PX_MAP_LOOKUP);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->value, I(i));
    }
}

TEST_F(Map, SetLookupKindsAndRemoveFirst) {
    px_set_t s;
    px_set_init(&s, 0);
    for (int i = 0; i < 12; i++) {
        EXPECT_EQ(px_set_lookup(&s, I(i), PX_MAP_LOOKUP_ADD_IF_NOT_FOUND), I(i));
    }
    EXPECT_EQ(s.used, 12u);
    EXPECT_EQ(s.alloc, 12u);
    EXPECT_EQ(px_set_lookup(&s, I(5), PX_MAP_LOOKUP), I(5));
    EXPECT_EQ(px_set_lookup(&s, I(50), PX_MAP_LOOKUP), PX_OBJ_NULL);
    // kind 3 toggles membership
    EXPECT_EQ(px_set_lookup(&s, I(5), PX_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND), I(5));
    EXPECT_EQ(px_set_lookup(&s, I(5), PX_MAP_LOOKUP), PX_OBJ_NULL);
    EXPECT_EQ(px_set_lookup(&s, I(5), PX_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND), I(5));
    EXPECT_EQ(px_set_lookup(&s, I(5), PX_MAP_LOOKUP), I(5));
    // equal values of different kinds are one member
    EXPECT_EQ(px_set_lookup(&s, px_obj_new_float(3.0f), PX_MAP_LOOKUP), I(3));
    size_t n = s.used;
    px_obj_t first = px_set_remove_first(&s);
    EXPECT_EQ(first, I(0));
    EXPECT_EQ(s.used, n - 1);
    while (px_set_remove_first(&s) != PX_OBJ_NULL) {
    }
    EXPECT_EQ(s.used, 0u);
    px_set_clear(&s);
    EXPECT_EQ(s.alloc, 0u);
    EXPECT_EQ(px_set_lookup(&s, I(1), PX_MAP_LOOKUP_REMOVE_IF_FOUND), PX_OBJ_NULL);
}

// ---------------------------------------------------------------------------
// Dictionary layer

TEST_F(Map, DictCopyIsModifiableAndKeepsLayout) {
    static const px_rom_map_elem_t table[] = {{PX_OBJ_NEW_QSTR(PX_QSTR_get), I(1)}};
    static PX_DEFINE_CONST_DICT(const_dict, table);
    px_obj_t c = px_obj_dict_copy(PX_OBJ_FROM_PTR((void *)&const_dict));
    px_obj_dict_t *d = (px_obj_dict_t *)PX_OBJ_TO_PTR(c);
    EXPECT_FALSE(d->map.is_fixed);
    EXPECT_TRUE(d->map.is_ordered);
    EXPECT_EQ(px_obj_dict_len(c), 1u);
    px_obj_dict_store(c, I(4), I(5));
    EXPECT_EQ(px_obj_dict_get(c, I(4)), I(5));
    EXPECT_EQ(px_obj_dict_get(c, PX_OBJ_NEW_QSTR(PX_QSTR_get)), I(1));
    px_obj_t exc = catch_raise([&] { px_obj_dict_get(c, I(99)); });
    ASSERT_NE(exc, PX_OBJ_NULL);
    EXPECT_TRUE(px_obj_is_type(exc, &px_type_KeyError));
    exc = catch_raise([&] { px_obj_dict_store(PX_OBJ_FROM_PTR((void *)&const_dict), I(1), I(1)); });
    ASSERT_NE(exc, PX_OBJ_NULL);
    EXPECT_TRUE(px_obj_is_type(exc, &px_type_TypeError));
}

TEST_F(Map, DictIterationIsTableOrder) {
    px_obj_t d = px_obj_new_dict(0);
    for (int i = 0; i < 6; i++) {
        px_obj_dict_store(d, I(i * 5), I(i));
    }
    px_obj_dict_t *self = (px_obj_dict_t *)PX_OBJ_TO_PTR(d);
    size_t cur = 0;
    size_t last_pos = 0;
    int n = 0;
    px_map_elem_t *e;
    while ((e = px_dict_iter_next(self, &cur)) != nullptr) {
        size_t pos = e - self->map.table;
        EXPECT_TRUE(n == 0 || pos > last_pos);
        last_pos = pos;
        n++;
    }
    EXPECT_EQ(n, 6);
    EXPECT_TRUE(px_obj_is_dict_or_ordereddict(d));
    EXPECT_FALSE(px_obj_is_dict_or_ordereddict(I(1)));
}

// Fails the 1st, 2nd, ... allocation of a run of additions: whatever was
// added is complete and findable, nothing is half there.
TEST_F(Map, FailedAllocationsLeaveNoHalfBuiltState) {
    for (int fail_at = 0; fail_at < 12; fail_at++) {
        for (int ordered = 0; ordered < 2; ordered++) {
            px_map_t m;
            px_map_init(&m, 0);
            m.is_ordered = ordered;
            int added = 0;
            gc_debug_fail_countdown = fail_at;
            px_obj_t exc = catch_raise([&] {
                for (int i = 0; i < 40; i++) {
                    add(&m, I(i * 3), I(i));
                    added++;
                }
            });
            gc_debug_fail_countdown = -1;
            if (exc == PX_OBJ_NULL) {
                EXPECT_EQ(added, 40);  // fewer allocations than fail_at
            } else {
                EXPECT_TRUE(px_obj_is_type(exc, &px_type_MemoryError));
            }
            size_t live = 0;
            for (size_t i = 0; i < m.alloc; i++) {
                if (px_map_slot_is_filled(&m, i)) {
                    live++;
                    EXPECT_NE(m.table[i].value, PX_OBJ_NULL);
                }
            }
            EXPECT_EQ(live, (size_t)m.used);
            EXPECT_EQ(m.used, (size_t)added);
            for (int i = 0; i < added; i++) {
                px_map_elem_t *e = px_map_lookup(&m, I(i * 3), PX_MAP_LOOKUP);
                ASSERT_NE(e, nullptr);
                EXPECT_EQ(e->value, I(i));
            }
            // and the map still works afterwards
            add(&m, I(-1), I(-1));
            EXPECT_EQ(px_map_lookup(&m, I(-1), PX_MAP_LOOKUP)->value, I(-1));
        }
    }
}

// With a collection before every allocation, everything a dict holds
// survives its growth, copies and views: nothing is unreachable while in use.
extern "C" void *__libc_stack_end;
TEST_F(Map, DictSurvivesCollectionAtEveryAllocation) {
    PX_STATE_MEM(gc_auto_collect_enabled) = 1;
    PX_STATE_THREAD(stack_top) = (char *)__libc_stack_end;  // scan the whole test stack
    gc_debug_collect_always = true;
    px_obj_t d = px_obj_new_dict(0);
    for (int i = 0; i < 60; i++) {
        char buf[16];
        int n = snprintf(buf, sizeof(buf), "v%d", i);
        px_obj_t v = px_obj_new_str(buf, n);
        px_obj_t items[2] = {I(i), v};
        px_obj_dict_store(d, px_obj_new_tuple(2, items), v);
    }
    px_obj_t c = px_obj_dict_copy(d);
    gc_debug_collect_always = false;
    for (int i = 0; i < 60; i++) {
        char buf[16];
        int n = snprintf(buf, sizeof(buf), "v%d", i);
        px_obj_t v = px_obj_new_str(buf, n);
        px_obj_t items[2] = {I(i), v};
        px_obj_t key = px_obj_new_tuple(2, items);
        ASSERT_TRUE(px_obj_equal(px_obj_dict_get(d, key), v)) << i;
        ASSERT_TRUE(px_obj_equal(px_obj_dict_get(c, key), v)) << i;
    }
    PX_STATE_THREAD(stack_top) = nullptr;
}

}  // namespace
