// What Python scripts cannot observe about arrays, numbers and struct:
// storage a view still uses survives growth and collection, borrowed memory
// is never reallocated, sizes computed from user values are checked before
// anything is allocated or read, and the number readers reject broken text.
#include <gtest/gtest.h>

#include <cmath>

#include "py/runtime.h"
#include "py/objarray.h"
#include "py/objcomplex.h"
#include "py/parsenum.h"
#include "py/gc.h"

__attribute__((weak)) px_state_ctx_t px_state_ctx;

namespace {

alignas(16) byte heap_area[256 * 1024];
alignas(16) byte pystack_area[4096];

class Arrays : public ::testing::Test {
protected:
    void SetUp() override {
        PX_STATE_THREAD(nlr_top) = nullptr;
        PX_STATE_THREAD(nlr_jump_callback_top) = nullptr;
        px_stack_ctrl_init();
        px_stack_set_limit(1 << 20);
        gc_init(heap_area, heap_area + sizeof(heap_area));
        px_pystack_init(pystack_area, pystack_area + sizeof(pystack_area));
        qstr_init();
        px_init();
    }
    void TearDown() override {
        px_deinit();
        gc_deinit();
    }
};

template <typename F>
const px_obj_type_t *raised(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return nullptr;
    }
    return px_obj_get_type((px_obj_t)nlr.ret_val);
}

px_obj_t make(const px_obj_type_t *type, std::initializer_list<px_obj_t> args) {
    return PX_OBJ_TYPE_GET_SLOT(type, make_new)(type, args.size(), 0, args.begin());
}

px_obj_t str(const char *s) {
    return px_obj_new_str(s, strlen(s));
}

px_obj_t struct_fun(qstr name) {
    return px_load_attr(PX_OBJ_FROM_PTR(&px_module_struct), name);
}

px_obj_t call(px_obj_t fun, std::initializer_list<px_obj_t> args) {
    return px_call_function_n_kw(fun, args.size(), 0, args.begin());
}

px_obj_t big(int shift) {
    return px_binary_op(PX_BINARY_OP_LSHIFT, PX_OBJ_NEW_SMALL_INT(1), PX_OBJ_NEW_SMALL_INT(shift));
}

TEST_F(Arrays, SizesFromUserValuesAreChecked) {
    px_obj_t ba = make(&px_type_bytearray, {PX_OBJ_NEW_SMALL_INT(8)});
    EXPECT_EQ(raised([&] { px_binary_op(PX_BINARY_OP_MULTIPLY, ba, PX_OBJ_NEW_SMALL_INT(1 << 29)); }), &px_type_MemoryError);
    EXPECT_EQ(raised([&] { px_binary_op(PX_BINARY_OP_INPLACE_MULTIPLY, ba, PX_OBJ_NEW_SMALL_INT(1 << 29)); }), &px_type_MemoryError);
    EXPECT_EQ(px_obj_get_int(px_obj_len(ba)), 8);  // left intact
    px_obj_t r = px_obj_new_range(0, 1 << 30, 1);
    EXPECT_EQ(raised([&] { make(&px_type_array, {str("i"), r}); }), &px_type_MemoryError);
    px_obj_t huge = struct_fun(PX_QSTR_calcsize);
    EXPECT_EQ(raised([&] { call(huge, {str("2147483647s2147483647s2s")}); }), &px_type_MemoryError);
    EXPECT_EQ(raised([&] { call(huge, {str("1073741824i")}); }), &px_type_MemoryError);
    EXPECT_EQ(raised([&] { call(huge, {str("99999999999B")}); }), &px_type_OverflowError);
    EXPECT_EQ(raised([&] { make(&px_type_bytearray, {PX_OBJ_NEW_SMALL_INT(-1)}); }), &px_type_ValueError);
}

TEST_F(Arrays, PackCountsValuesBeforeReadingThem) {
    px_obj_t pack = struct_fun(PX_QSTR_pack);
    // Only one value follows the format: the second one must never be read.
    EXPECT_EQ(raised([&] { call(pack, {str("<2h"), PX_OBJ_NEW_SMALL_INT(1)}); }), &px_type_ValueError);
    EXPECT_EQ(raised([&] { call(pack, {str("<h"), PX_OBJ_NEW_SMALL_INT(40000)}); }), &px_type_OverflowError);
    px_obj_t b = call(pack, {str(">hBx"), PX_OBJ_NEW_SMALL_INT(-2), PX_OBJ_NEW_SMALL_INT(7)});
    size_t len;
    const char *d = px_obj_str_get_data(b, &len);
    ASSERT_EQ(len, 4u);
    EXPECT_EQ(memcmp(d, "\xff\xfe\x07\x00", 4), 0);
}

TEST_F(Arrays, ViewStorageSurvivesGrowthAndCollection) {
    px_obj_t ba = make(&px_type_bytearray, {PX_OBJ_NEW_SMALL_INT(16)});
    px_obj_t view = make(&px_type_memoryview, {ba});
    void *old_items = ((px_obj_array_t *)ba)->items;
    // Force the bytearray onto new storage many times over.
    for (int i = 0; i < 2000; i++) {
        px_obj_array_append(ba, PX_OBJ_NEW_SMALL_INT(i & 0xFF));
    }
    gc_collect();
    px_obj_array_t *v = (px_obj_array_t *)view;
    EXPECT_EQ(v->items, old_items);
    EXPECT_GT(gc_nbytes(old_items), 0u);  // still allocated: the view keeps it
    EXPECT_EQ(px_obj_subscr(view, PX_OBJ_NEW_SMALL_INT(15), PX_OBJ_SENTINEL), PX_OBJ_NEW_SMALL_INT(0));
    EXPECT_EQ(px_obj_get_int(px_obj_len(ba)), 2016);
}

TEST_F(Arrays, BorrowedMemoryIsNeverReallocated) {
    static byte outside[4] = {1, 2, 3, 4};
    px_obj_t ba = px_obj_new_bytearray_by_ref(sizeof(outside), outside);
    px_obj_subscr(ba, PX_OBJ_NEW_SMALL_INT(0), PX_OBJ_NEW_SMALL_INT(9));
    EXPECT_EQ(outside[0], 9);
    EXPECT_EQ(raised([&] { px_obj_array_append(ba, PX_OBJ_NEW_SMALL_INT(5)); }), &px_type_RuntimeError);
    EXPECT_EQ(raised([&] { px_binary_op(PX_BINARY_OP_INPLACE_MULTIPLY, ba, PX_OBJ_NEW_SMALL_INT(2)); }), &px_type_RuntimeError);
    EXPECT_EQ(px_obj_get_int(px_obj_len(ba)), 4);
    EXPECT_EQ(((px_obj_array_t *)ba)->items, (void *)outside);
    // A shrinking slice store moves bytes within the borrowed block only.
    px_obj_t slice = px_obj_new_slice(PX_OBJ_NEW_SMALL_INT(0), PX_OBJ_NEW_SMALL_INT(2), px_const_none);
    px_obj_subscr(ba, slice, px_obj_new_bytes((const byte *)"", 0));
    EXPECT_EQ(px_obj_get_int(px_obj_len(ba)), 2);
    EXPECT_EQ(outside[0], 3);
}

TEST_F(Arrays, CastKeepsTheByteOffset) {
    px_obj_t ba = make(&px_type_bytearray, {px_obj_new_bytes((const byte *)"\x01\x02\x03\x04\x05\x06", 6)});
    px_obj_t view = make(&px_type_memoryview, {ba});
    px_obj_t cast = px_load_attr(view, PX_QSTR_cast);
    px_obj_t s15 = px_obj_new_slice(PX_OBJ_NEW_SMALL_INT(1), PX_OBJ_NEW_SMALL_INT(5), px_const_none);
    px_obj_t odd = px_obj_subscr(view, s15, PX_OBJ_SENTINEL);
    px_obj_t odd_cast = px_load_attr(odd, PX_QSTR_cast);
    EXPECT_EQ(raised([&] { call(odd_cast, {str("H")}); }), &px_type_TypeError);
    px_obj_t s26 = px_obj_new_slice(PX_OBJ_NEW_SMALL_INT(2), PX_OBJ_NEW_SMALL_INT(6), px_const_none);
    px_obj_t even = px_obj_subscr(view, s26, PX_OBJ_SENTINEL);
    px_obj_t h = call(px_load_attr(even, PX_QSTR_cast), {str("H")});
    EXPECT_EQ(px_obj_subscr(h, PX_OBJ_NEW_SMALL_INT(0), PX_OBJ_SENTINEL), PX_OBJ_NEW_SMALL_INT(0x0403));
    // Casting back down from the H view lands on the same bytes.
    px_obj_t b = call(px_load_attr(h, PX_QSTR_cast), {str("B")});
    EXPECT_EQ(px_obj_subscr(b, PX_OBJ_NEW_SMALL_INT(0), PX_OBJ_SENTINEL), PX_OBJ_NEW_SMALL_INT(3));
    (void)cast;
}

TEST_F(Arrays, EqualNumbersHashEqual) {
    struct { px_obj_t i; px_float_t f; } cases[] = {
        {big(31), 2147483648.0f},
        {px_unary_op(PX_UNARY_OP_NEGATIVE, big(31)), -2147483648.0f},
        {big(40), 1099511627776.0f},
        {big(100), std::ldexp(1.0f, 100)},
        {PX_OBJ_NEW_SMALL_INT(-7), -7.0f},
        {PX_OBJ_NEW_SMALL_INT(1073741823), 1073741823.0f},  // stored as 2^30
    };
    for (auto &c : cases) {
        px_obj_t f = px_obj_new_float(c.f);
        if (px_obj_equal(c.i, f)) {
            EXPECT_EQ(px_unary_op(PX_UNARY_OP_HASH, c.i), px_unary_op(PX_UNARY_OP_HASH, f)) << c.f;
        }
    }
    EXPECT_TRUE(px_obj_equal(big(31), px_obj_new_float(2147483648.0f)));
    // Equality is exact: an int that single precision would round is not
    // equal to the float it rounds to.
    EXPECT_FALSE(px_obj_equal(px_obj_new_float(16777216.0f), PX_OBJ_NEW_SMALL_INT(16777217)));
    EXPECT_FALSE(px_obj_equal(px_obj_new_float(1073741824.0f), PX_OBJ_NEW_SMALL_INT(1073741823)));
    EXPECT_TRUE(px_obj_equal(px_obj_new_float(16777216.0f), PX_OBJ_NEW_SMALL_INT(16777216)));
    EXPECT_EQ(px_obj_float_binary_op(PX_BINARY_OP_LESS, 16777216.0f, PX_OBJ_NEW_SMALL_INT(16777217)), px_const_true);
    EXPECT_EQ(px_obj_float_binary_op(PX_BINARY_OP_MORE, 0.5f, big(40)), px_const_false);
    EXPECT_EQ(px_obj_float_binary_op(PX_BINARY_OP_MORE, INFINITY, big(100)), px_const_true);
    EXPECT_EQ(px_obj_float_binary_op(PX_BINARY_OP_LESS_EQUAL, -16777216.0f, PX_OBJ_NEW_SMALL_INT(-16777217)), px_const_false);
    EXPECT_EQ(px_obj_float_binary_op(PX_BINARY_OP_EQUAL, NAN, big(40)), px_const_false);
    EXPECT_EQ(px_unary_op(PX_UNARY_OP_HASH, px_obj_new_float(2.5f)), PX_OBJ_NEW_SMALL_INT(2));
    EXPECT_EQ(px_unary_op(PX_UNARY_OP_HASH, px_obj_new_float(NAN)), PX_OBJ_NEW_SMALL_INT(0));
    EXPECT_EQ(px_unary_op(PX_UNARY_OP_HASH, px_obj_new_complex(2.0f, 0.0f)), PX_OBJ_NEW_SMALL_INT(2));
}

TEST_F(Arrays, NumberReadersRejectBrokenText) {
    const char *bad_floats[] = {"", "-", "1e", "1e+", "1_", "_1", "1__0", ".", "e3", "1.5j", "nanx", "1 2"};
    for (const char *t : bad_floats) {
        EXPECT_EQ(raised([&] { px_parse_num_decimal(t, strlen(t), false, false, nullptr); }), &px_type_ValueError) << t;
    }
    const char *bad_ints[] = {"", "-", "0x", "1_", "_1", "1__0", "1 2", "012", "0b2"};
    for (const char *t : bad_ints) {
        EXPECT_EQ(raised([&] { px_parse_num_integer(t, strlen(t), 0, nullptr); }), &px_type_ValueError) << t;
    }
    EXPECT_EQ(raised([&] { px_parse_num_integer("1", 1, 37, nullptr); }), &px_type_ValueError);
    px_obj_t v = px_parse_num_integer(" -1_000_000_000_000 ", 20, 10, nullptr);
    EXPECT_TRUE(px_obj_equal(v, px_obj_new_int_from_ll(-1000000000000ll)));
    EXPECT_EQ(px_parse_num_integer("00", 2, 0, nullptr), PX_OBJ_NEW_SMALL_INT(0));
    EXPECT_EQ(px_parse_num_integer("0x_1f", 5, 16, nullptr), PX_OBJ_NEW_SMALL_INT(31));
    px_obj_t c = px_parse_num_decimal("-1.5-2J", 7, true, true, nullptr);
    px_float_t re, im;
    px_obj_complex_get(c, &re, &im);
    EXPECT_EQ(re, -1.5f);
    EXPECT_EQ(im, -2.0f);
    EXPECT_EQ(raised([&] { px_parse_num_decimal("1+2", 3, true, true, nullptr); }), &px_type_ValueError);
}

TEST_F(Arrays, FloatDivmodAndModulo) {
    struct { px_float_t a, b, q, r; } cases[] = {
        {7.5f, -2.0f, -4.0f, -0.5f},
        {7.5f, 2.0f, 3.0f, 1.5f},
        {-7.5f, 2.0f, -4.0f, 0.5f},
        {-0.0f, 5.0f, -0.0f, 0.0f},
        {6.0f, -3.0f, -2.0f, -0.0f},
    };
    for (auto &c : cases) {
        px_float_t q = c.a, r = c.b;
        px_obj_float_divmod(&q, &r);
        EXPECT_EQ(q, c.q) << c.a << " " << c.b;
        EXPECT_EQ(r, c.r) << c.a << " " << c.b;
        EXPECT_EQ(std::signbit(r), std::signbit(c.r)) << c.a << " " << c.b;
    }
    EXPECT_EQ(raised([&] { px_obj_float_binary_op(PX_BINARY_OP_FLOOR_DIVIDE, 1.0f, PX_OBJ_NEW_SMALL_INT(0)); }), &px_type_ZeroDivisionError);
    EXPECT_EQ(raised([&] { px_obj_float_binary_op(PX_BINARY_OP_POWER, 0.0f, PX_OBJ_NEW_SMALL_INT(-1)); }), &px_type_ZeroDivisionError);
    px_obj_t p = px_obj_float_binary_op(PX_BINARY_OP_POWER, -8.0f, px_obj_new_float(1.0f / 3.0f));
    EXPECT_TRUE(px_obj_is_type(p, &px_type_complex));
}

}  // namespace
