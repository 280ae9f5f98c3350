// What Python scripts cannot observe about arrays, numbers and struct:
// storage a view still uses survives growth and collection, borrowed memory
// is never reallocated, sizes computed from user values are checked before
// anything is allocated or read, and the number readers reject broken text.
#include <gtest/gtest.h>

#include <cmath>

#include "py/runtime.h"
#include "py/objarray.h"
#include "py/objcomplex.h"
#include "py/objfloat.h"
#include "py/parsenum.h"
#include "py/gc.h"
#include "py/lexer.h"

// Drives the interpreter's object layer straight from C++, without compiling any script. A fixture
// gives each test a fresh heap, Python stack and runtime, so no object may be kept from one test
// to the next. Small helpers build strings, lists and slices, fetch functions by attribute and
// call them. Tests then compare values, printed text or raw array fields, and expected failures
// pass through one wrapper that turns a raised exception into its type. Small ints and the true
// and false constants are compared directly as object words, while bigger numbers go through the
// runtime's own equality or repr.
__attribute__((weak)) px_state_ctx_t px_state_ctx;

namespace {

// Both areas are static and reused by every test. The heap is only 256 KiB, so the oversized
// requests tested below could not be satisfied by chance.
alignas(16) byte heap_area[256 * 1024];
alignas(16) byte pystack_area[4096];

class Arrays : public ::testing::Test {
protected:
    void SetUp() override {
        // Both jump chains must start empty, because records left in them would point into stack
        // frames that no longer exist.
        PX_STATE_THREAD(nlr_top) = nullptr;
        PX_STATE_THREAD(nlr_jump_callback_top) = nullptr;
        px_stack_ctrl_init();
        px_stack_set_limit(1 << 20);
        // The heap and the Python stack are handed over first, since px_init builds the runtime on
        // top of them.
        gc_init(heap_area, heap_area + sizeof(heap_area));
        px_pystack_init(pystack_area, pystack_area + sizeof(pystack_area));
        qstr_init();
        px_init();
    }
    void TearDown() override {
        // The runtime is shut down while its heap still exists, the reverse of the order in SetUp.
        px_deinit();
        gc_deinit();
    }
};

// Runs f and returns the exact type of the exception it raises, or nullptr if it returns normally,
// so an expectation also fails when nothing was raised. A raise jumps straight back here past any
// C++ destructors, so f must not hold objects that depend on them.
template <typename F>
const px_obj_type_t *raised(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        // Needed only on the normal path: a jump has already unlinked this record by the time
        // nlr_push returns non-zero.
        nlr_pop();
        return nullptr;
    }
    return px_obj_get_type((px_obj_t)nlr.ret_val);
}

px_obj_t make(const px_obj_type_t *type, std::initializer_list<px_obj_t> args) {
    // Calls the type's constructor slot directly with positional arguments and no keywords. The
    // array behind args lives until the end of the caller's full expression, which is long enough
    // for the call.
    return PX_OBJ_TYPE_GET_SLOT(type, make_new)(type, args.size(), 0, args.begin());
}

px_obj_t str(const char *s) {
    // The length comes from strlen, so text with an embedded NUL would be cut short; binary data
    // goes through bytes instead.
    return px_obj_new_str(s, strlen(s));
}

px_obj_t struct_fun(qstr name) {
    return px_load_attr(PX_OBJ_FROM_PTR(&px_module_struct), name);
}

px_obj_t call(px_obj_t fun, std::initializer_list<px_obj_t> args) {
    return px_call_function_n_kw(fun, args.size(), 0, args.begin());
}

px_obj_t big(int shift) {
    // The shift is done by the runtime and not in C, so it can pass the width of a machine
    // integer: big(31) is 2147483648 and big(100) is 2^100.
    return px_binary_op(PX_BINARY_OP_LSHIFT, PX_OBJ_NEW_SMALL_INT(1), PX_OBJ_NEW_SMALL_INT(shift));
}

TEST_F(Arrays, SizesFromUserValuesAreChecked) {
    px_obj_t ba = make(&px_type_bytearray, {PX_OBJ_NEW_SMALL_INT(8)});
    // 8 bytes times 2^29 is 2^32, which wraps to 0 in a 32-bit size. Unchecked, the product would
    // look like a tiny request that is then overrun.
    EXPECT_EQ(raised([&] { px_binary_op(PX_BINARY_OP_MULTIPLY, ba, PX_OBJ_NEW_SMALL_INT(1 << 29)); }), &px_type_MemoryError);
    EXPECT_EQ(raised([&] { px_binary_op(PX_BINARY_OP_INPLACE_MULTIPLY, ba, PX_OBJ_NEW_SMALL_INT(1 << 29)); }), &px_type_MemoryError);
    EXPECT_EQ(px_obj_get_int(px_obj_len(ba)), 8);  // left intact
    // An empty array repeated a huge number of times is empty, at once.
    px_obj_t empty = make(&px_type_bytearray, {});
    EXPECT_EQ(px_obj_get_int(px_obj_len(px_binary_op(PX_BINARY_OP_MULTIPLY, empty, PX_OBJ_NEW_SMALL_INT(1 << 29)))), 0);
    EXPECT_EQ(px_obj_get_int(px_obj_len(px_binary_op(PX_BINARY_OP_INPLACE_MULTIPLY, empty, PX_OBJ_NEW_SMALL_INT(1 << 29)))), 0);
    // The range stores no items, so creating it is cheap, but 2^30 items of four bytes each again
    // come to 2^32 bytes.
    px_obj_t r = px_obj_new_range(0, 1 << 30, 1);
    EXPECT_EQ(raised([&] { make(&px_type_array, {str("i"), r}); }), &px_type_MemoryError);
    px_obj_t huge = struct_fun(PX_QSTR_calcsize);
    // Here the sum overflows and not a single field: 2147483647 + 2147483647 + 2 is exactly 2^32.
    EXPECT_EQ(raised([&] { call(huge, {str("2147483647s2147483647s2s")}); }), &px_type_MemoryError);
    // A single field whose count times size overflows: 1073741824 * 4 is 2^32.
    EXPECT_EQ(raised([&] { call(huge, {str("1073741824i")}); }), &px_type_MemoryError);
    // The repeat count alone is above 4294967295, so it is refused as a number, with a different
    // exception from the sizes above.
    EXPECT_EQ(raised([&] { call(huge, {str("99999999999B")}); }), &px_type_OverflowError);
    EXPECT_EQ(raised([&] { make(&px_type_bytearray, {PX_OBJ_NEW_SMALL_INT(-1)}); }), &px_type_ValueError);
}

TEST_F(Arrays, PackCountsValuesBeforeReadingThem) {
    px_obj_t pack = struct_fun(PX_QSTR_pack);
    // Only one value follows the format: the second one must never be read.
    EXPECT_EQ(raised([&] { call(pack, {str("<2h"), PX_OBJ_NEW_SMALL_INT(1)}); }), &px_type_ValueError);
    // A signed 16-bit field ends at 32767, so 40000 is refused and not truncated.
    EXPECT_EQ(raised([&] { call(pack, {str("<h"), PX_OBJ_NEW_SMALL_INT(40000)}); }), &px_type_OverflowError);
    // Big-endian -2 gives ff fe, 7 gives 07, and x writes a zero byte without using up an
    // argument: 2 + 1 + 1 = 4 bytes.
    px_obj_t b = call(pack, {str(">hBx"), PX_OBJ_NEW_SMALL_INT(-2), PX_OBJ_NEW_SMALL_INT(7)});
    size_t len;
    const char *d = px_obj_str_get_data(b, &len);
    // Stops the test on a wrong length, because the memcmp below reads four bytes regardless.
    ASSERT_EQ(len, 4u);
    EXPECT_EQ(memcmp(d, "\xff\xfe\x07\x00", 4), 0);
}

TEST_F(Arrays, ViewStorageSurvivesGrowthAndCollection) {
    px_obj_t ba = make(&px_type_bytearray, {PX_OBJ_NEW_SMALL_INT(16)});
    px_obj_t view = make(&px_type_memoryview, {ba});
    // Taken before any growth, while the bytearray and the view still share this block.
    void *old_items = ((px_obj_array_t *)ba)->items;
    // Force the bytearray onto new storage many times over.
    for (int i = 0; i < 2000; i++) {
        px_obj_array_append(ba, PX_OBJ_NEW_SMALL_INT(i & 0xFF));
    }
    // By now the bytearray has moved to other storage, so its own reference no longer keeps the
    // first block alive.
    gc_collect();
    px_obj_array_t *v = (px_obj_array_t *)view;
    EXPECT_EQ(v->items, old_items);
    EXPECT_GT(gc_nbytes(old_items), 0u);  // still allocated: the view keeps it
    // A sentinel as the third argument makes px_obj_subscr load; any other object there is stored.
    // Index 15 is the last of the original 16 bytes, still zero.
    EXPECT_EQ(px_obj_subscr(view, PX_OBJ_NEW_SMALL_INT(15), PX_OBJ_SENTINEL), PX_OBJ_NEW_SMALL_INT(0));
    EXPECT_EQ(px_obj_get_int(px_obj_len(ba)), 2016);
}

TEST_F(Arrays, BorrowedMemoryIsNeverReallocated) {
    static byte outside[4] = {1, 2, 3, 4};
    // The array points straight at static memory outside the collected heap, so growing it would
    // mean reallocating a block the heap does not own.
    px_obj_t ba = px_obj_new_bytearray_by_ref(sizeof(outside), outside);
    px_obj_subscr(ba, PX_OBJ_NEW_SMALL_INT(0), PX_OBJ_NEW_SMALL_INT(9));
    EXPECT_EQ(outside[0], 9);
    EXPECT_EQ(raised([&] { px_obj_array_append(ba, PX_OBJ_NEW_SMALL_INT(5)); }), &px_type_RuntimeError);
    EXPECT_EQ(raised([&] { px_binary_op(PX_BINARY_OP_INPLACE_MULTIPLY, ba, PX_OBJ_NEW_SMALL_INT(2)); }), &px_type_RuntimeError);
    // The refused operations must leave the length and the pointer as they were, not half updated.
    EXPECT_EQ(px_obj_get_int(px_obj_len(ba)), 4);
    EXPECT_EQ(((px_obj_array_t *)ba)->items, (void *)outside);
    // A shrinking slice store moves bytes within the borrowed block only.
    px_obj_t slice = px_obj_new_slice(PX_OBJ_NEW_SMALL_INT(0), PX_OBJ_NEW_SMALL_INT(2), px_const_none);
    // The block holds 9, 2, 3, 4. Replacing the first two bytes with nothing moves 3 and 4 to the
    // front, so the length drops to 2 and outside[0] becomes 3.
    px_obj_subscr(ba, slice, px_obj_new_bytes((const byte *)"", 0));
    EXPECT_EQ(px_obj_get_int(px_obj_len(ba)), 2);
    EXPECT_EQ(outside[0], 3);
}

TEST_F(Arrays, CastKeepsTheByteOffset) {
    px_obj_t ba = make(&px_type_bytearray, {px_obj_new_bytes((const byte *)"\x01\x02\x03\x04\x05\x06", 6)});
    px_obj_t view = make(&px_type_memoryview, {ba});
    px_obj_t cast = px_load_attr(view, PX_QSTR_cast);
    px_obj_t s15 = px_obj_new_slice(PX_OBJ_NEW_SMALL_INT(1), PX_OBJ_NEW_SMALL_INT(5), px_const_none);
    // Four bytes would hold two H items, but they start at byte 1, which is no multiple of the
    // item size, so the cast is refused.
    px_obj_t odd = px_obj_subscr(view, s15, PX_OBJ_SENTINEL);
    px_obj_t odd_cast = px_load_attr(odd, PX_QSTR_cast);
    EXPECT_EQ(raised([&] { call(odd_cast, {str("H")}); }), &px_type_TypeError);
    px_obj_t s26 = px_obj_new_slice(PX_OBJ_NEW_SMALL_INT(2), PX_OBJ_NEW_SMALL_INT(6), px_const_none);
    px_obj_t even = px_obj_subscr(view, s26, PX_OBJ_SENTINEL);
    px_obj_t h = call(px_load_attr(even, PX_QSTR_cast), {str("H")});
    // The slice starts at bytes 03 04, read in native order. The expected 0x0403 holds on a
    // little-endian host; a cast that lost the offset would give 0x0201.
    EXPECT_EQ(px_obj_subscr(h, PX_OBJ_NEW_SMALL_INT(0), PX_OBJ_SENTINEL), PX_OBJ_NEW_SMALL_INT(0x0403));
    // Casting back down from the H view lands on the same bytes.
    px_obj_t b = call(px_load_attr(h, PX_QSTR_cast), {str("B")});
    EXPECT_EQ(px_obj_subscr(b, PX_OBJ_NEW_SMALL_INT(0), PX_OBJ_SENTINEL), PX_OBJ_NEW_SMALL_INT(3));
    (void)cast;
}

TEST_F(Arrays, EqualNumbersHashEqual) {
    // Each row pairs an int with the single-precision float nearest to it. Equal numbers must hash
    // alike, or a dict would treat 2**31 and its float as two keys.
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
        // Rows that are not equal make no claim about hashes. The last row is one: 2^30 - 1 rounds
        // up to 2^30 when stored as a float.
        if (px_obj_equal(c.i, f)) {
            EXPECT_EQ(px_unary_op(PX_UNARY_OP_HASH, c.i), px_unary_op(PX_UNARY_OP_HASH, f)) << c.f;
        }
    }
    // Keeps the loop above from passing merely because no pair compared equal.
    EXPECT_TRUE(px_obj_equal(big(31), px_obj_new_float(2147483648.0f)));
    // Equality is exact: an int that single precision would round is not
    // equal to the float it rounds to.
    EXPECT_FALSE(px_obj_equal(px_obj_new_float(16777216.0f), PX_OBJ_NEW_SMALL_INT(16777217)));
    EXPECT_FALSE(px_obj_equal(px_obj_new_float(1073741824.0f), PX_OBJ_NEW_SMALL_INT(1073741823)));
    EXPECT_TRUE(px_obj_equal(px_obj_new_float(16777216.0f), PX_OBJ_NEW_SMALL_INT(16777216)));
    // Above 2^24 neighbouring floats are 2 apart, so converting 16777217 to float would give
    // 16777216 and wrongly make this false.
    EXPECT_EQ(px_obj_float_binary_op(PX_BINARY_OP_LESS, 16777216.0f, PX_OBJ_NEW_SMALL_INT(16777217)), px_const_true);
    EXPECT_EQ(px_obj_float_binary_op(PX_BINARY_OP_MORE, 0.5f, big(40)), px_const_false);
    EXPECT_EQ(px_obj_float_binary_op(PX_BINARY_OP_MORE, INFINITY, big(100)), px_const_true);
    EXPECT_EQ(px_obj_float_binary_op(PX_BINARY_OP_LESS_EQUAL, -16777216.0f, PX_OBJ_NEW_SMALL_INT(-16777217)), px_const_false);
    EXPECT_EQ(px_obj_float_binary_op(PX_BINARY_OP_EQUAL, NAN, big(40)), px_const_false);
    EXPECT_EQ(px_obj_int_compare_float(PX_BINARY_OP_MORE, PX_OBJ_NEW_SMALL_INT(16777217), 16777216.0f), px_const_true);
    EXPECT_EQ(px_obj_int_compare_float(PX_BINARY_OP_LESS_EQUAL, big(40), 1e12f), px_const_false);
    EXPECT_EQ(px_obj_int_compare_float(PX_BINARY_OP_LESS, PX_OBJ_NEW_SMALL_INT(-3), -2.5f), px_const_true);
    // The hash uses the whole part, so 2.5 shares a hash with 2 without being equal to it. NaN has
    // no whole part and hashes to 0, and a complex with zero imaginary part hashes like its real
    // part.
    EXPECT_EQ(px_unary_op(PX_UNARY_OP_HASH, px_obj_new_float(2.5f)), PX_OBJ_NEW_SMALL_INT(2));
    EXPECT_EQ(px_unary_op(PX_UNARY_OP_HASH, px_obj_new_float(NAN)), PX_OBJ_NEW_SMALL_INT(0));
    EXPECT_EQ(px_unary_op(PX_UNARY_OP_HASH, px_obj_new_complex(2.0f, 0.0f)), PX_OBJ_NEW_SMALL_INT(2));
}

TEST_F(Arrays, NumberReadersRejectBrokenText) {
    // Covers missing digits, misplaced underscores and trailing text. The entry 1.5j is refused
    // because this call does not allow an imaginary part.
    const char *bad_floats[] = {"", "-", "1e", "1e+", "1_", "_1", "1__0", ".", "e3", "1.5j", "nanx", "1 2"};
    for (const char *t : bad_floats) {
        EXPECT_EQ(raised([&] { px_parse_num_decimal(t, strlen(t), false, false, nullptr); }), &px_type_ValueError) << t;
    }
    // With base 0 the prefix picks the base, so 0x needs digits after it and 0b2 has a digit
    // outside its base. A leading zero is refused in 012, though 00 is accepted below.
    const char *bad_ints[] = {"", "-", "0x", "1_", "_1", "1__0", "1 2", "012", "0b2"};
    for (const char *t : bad_ints) {
        EXPECT_EQ(raised([&] { px_parse_num_integer(t, strlen(t), 0, nullptr); }), &px_type_ValueError) << t;
    }
    // Bases end at 36, ten digits plus 26 letters.
    EXPECT_EQ(raised([&] { px_parse_num_integer("1", 1, 37, nullptr); }), &px_type_ValueError);
    // Surrounding spaces and single underscores between digits are accepted. The value does not
    // fit in 32 bits, so it is compared with px_obj_equal and not as an object word.
    px_obj_t v = px_parse_num_integer(" -1_000_000_000_000 ", 20, 10, nullptr);
    EXPECT_TRUE(px_obj_equal(v, px_obj_new_int_from_ll(-1000000000000ll)));
    EXPECT_EQ(px_parse_num_integer("00", 2, 0, nullptr), PX_OBJ_NEW_SMALL_INT(0));
    EXPECT_EQ(px_parse_num_integer("0x_1f", 5, 16, nullptr), PX_OBJ_NEW_SMALL_INT(31));
    px_obj_t c = px_parse_num_decimal("-1.5-2J", 7, true, true, nullptr);
    px_float_t re, im;
    px_obj_complex_get(c, &re, &im);
    EXPECT_EQ(re, -1.5f);
    EXPECT_EQ(im, -2.0f);
    // Two real terms do not form one number; the second would need a j.
    EXPECT_EQ(raised([&] { px_parse_num_decimal("1+2", 3, true, true, nullptr); }), &px_type_ValueError);
}

TEST_F(Arrays, LiteralErrorsAreSyntaxErrorsAtTheToken) {
    const char *src = "\n\nx = 1\n";
    px_lexer_t *lex = px_lexer_new_from_str_len(PX_QSTR__lt_module_gt_, src, strlen(src), 0);
    // Set by hand, so the line expected in the traceback below does not depend on how far the
    // lexer has read.
    lex->tok_line = 3;
    nlr_buf_t nlr;
    px_obj_t exc = PX_OBJ_NULL;
    // Written out in place of using raised, because the exception object itself is needed for its
    // traceback.
    if (nlr_push(&nlr) == 0) {
        // Passing a lexer turns the ValueError seen in the previous test into a SyntaxError that
        // carries a position.
        px_parse_num_integer("0x", 2, 0, lex);
        nlr_pop();
    } else {
        exc = (px_obj_t)nlr.ret_val;
    }
    ASSERT_NE(exc, PX_OBJ_NULL);
    EXPECT_EQ(px_obj_get_type(exc), &px_type_SyntaxError);
    size_t n = 0, *values = nullptr;
    px_obj_exception_get_traceback(exc, &n, &values);
    // One traceback entry takes three values, the first two being the file name and the line.
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(values[0], (size_t)PX_QSTR__lt_module_gt_);
    EXPECT_EQ(values[1], 3u);
    EXPECT_EQ(raised([&] { px_parse_num_decimal("1e", 2, true, false, lex); }), &px_type_SyntaxError);
    px_lexer_free(lex);
}

TEST_F(Arrays, FloatDivmodAndModulo) {
    // The quotient is floored and the remainder takes the divisor's sign: 7.5 / -2 is -3.75,
    // floored to -4, leaving 7.5 - 8 = -0.5. The last two rows give zero remainders, whose sign
    // must still follow the divisor.
    struct { px_float_t a, b, q, r; } cases[] = {
        {7.5f, -2.0f, -4.0f, -0.5f},
        {7.5f, 2.0f, 3.0f, 1.5f},
        {-7.5f, 2.0f, -4.0f, 0.5f},
        {-0.0f, 5.0f, -0.0f, 0.0f},
        {6.0f, -3.0f, -2.0f, -0.0f},
    };
    for (auto &c : cases) {
        // The two arguments work both ways: dividend and divisor go in, quotient and remainder
        // come out.
        px_float_t q = c.a, r = c.b;
        px_obj_float_divmod(&q, &r);
        EXPECT_EQ(q, c.q) << c.a << " " << c.b;
        EXPECT_EQ(r, c.r) << c.a << " " << c.b;
        // 0.0 and -0.0 compare equal, so the sign has to be checked separately.
        EXPECT_EQ(std::signbit(r), std::signbit(c.r)) << c.a << " " << c.b;
    }
    EXPECT_EQ(raised([&] { px_obj_float_binary_op(PX_BINARY_OP_FLOOR_DIVIDE, 1.0f, PX_OBJ_NEW_SMALL_INT(0)); }), &px_type_ZeroDivisionError);
    EXPECT_EQ(raised([&] { px_obj_float_binary_op(PX_BINARY_OP_POWER, 0.0f, PX_OBJ_NEW_SMALL_INT(-1)); }), &px_type_ZeroDivisionError);
    // A negative base with a fractional exponent has no real result here, so the power switches to
    // complex instead of giving NaN.
    px_obj_t p = px_obj_float_binary_op(PX_BINARY_OP_POWER, -8.0f, px_obj_new_float(1.0f / 3.0f));
    EXPECT_TRUE(px_obj_is_type(p, &px_type_complex));
}

}  // namespace

namespace {

// Prints an object as Python's repr would and returns a C++ copy. The copy uses the stored length
// and is made before vstr_clear releases the buffer.
std::string repr(px_obj_t o) {
    vstr_t vstr;
    vstr_init(&vstr, 32);
    px_print_t print = {&vstr, px_vstr_print_strn};
    px_obj_print_helper(&print, o, PRINT_REPR);
    std::string s(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return s;
}

px_obj_t bytes(const char *s, size_t n) {
    // Takes an explicit length so that the data may contain zero bytes.
    return px_obj_new_bytes((const byte *)s, n);
}

px_obj_t list_of(std::initializer_list<px_int_t> v) {
    px_obj_t l = px_obj_new_list(0, nullptr);
    for (px_int_t x : v) {
        px_obj_list_append(l, px_obj_new_int(x));
    }
    return l;
}

px_obj_t slice(px_int_t a, px_int_t b) {
    return px_obj_new_slice(PX_OBJ_NEW_SMALL_INT(a), PX_OBJ_NEW_SMALL_INT(b), px_const_none);
}

TEST_F(Arrays, PrintingAndElementCodes) {
    EXPECT_EQ(repr(make(&px_type_array, {str("i"), list_of({1, 2})})), "array('i', [1, 2])");
    EXPECT_EQ(repr(make(&px_type_array, {str("b")})), "array('b')");
    EXPECT_EQ(repr(make(&px_type_bytearray, {bytes("ab", 2)})), "bytearray(b'ab')");
    EXPECT_EQ(repr(make(&px_type_bytearray, {PX_OBJ_NEW_SMALL_INT(3)})), "bytearray(b'\\x00\\x00\\x00')");
    px_obj_t f = px_obj_new_list(0, nullptr);
    // The list mixes a float with an int; both float codes convert the int, so it prints as -2.0.
    px_obj_list_append(f, px_obj_new_float(1.5f));
    px_obj_list_append(f, PX_OBJ_NEW_SMALL_INT(-2));
    EXPECT_EQ(repr(make(&px_type_array, {str("f"), f})), "array('f', [1.5, -2.0])");
    EXPECT_EQ(repr(make(&px_type_array, {str("d"), f})), "array('d', [1.5, -2.0])");
    px_obj_t q = px_obj_new_list(0, nullptr);
    px_obj_list_append(q, px_unary_op(PX_UNARY_OP_NEGATIVE, big(40)));
    px_obj_list_append(q, big(62));
    EXPECT_EQ(repr(make(&px_type_array, {str("q"), q})), "array('q', [-1099511627776, 4611686018427387904])");
    px_obj_t u = px_obj_new_list(0, nullptr);
    // 2^63 is one more than a signed 64-bit item can hold, so it fits Q here and is refused for q
    // further down.
    px_obj_list_append(u, big(63));
    EXPECT_EQ(repr(make(&px_type_array, {str("Q"), u})), "array('Q', [9223372036854775808])");
    px_obj_t i32 = px_obj_new_list(0, nullptr);
    px_obj_list_append(i32, px_binary_op(PX_BINARY_OP_SUBTRACT, big(32), PX_OBJ_NEW_SMALL_INT(1)));
    EXPECT_EQ(repr(make(&px_type_array, {str("I"), i32})), "array('I', [4294967295])");
    EXPECT_EQ(raised([&] { make(&px_type_array, {str("I"), list_of({-1})}); }), &px_type_OverflowError);
    px_obj_t i33 = px_obj_new_list(0, nullptr);
    px_obj_list_append(i33, big(32));
    EXPECT_EQ(raised([&] { make(&px_type_array, {str("I"), i33}); }), &px_type_OverflowError);
    px_obj_t q63 = px_obj_new_list(0, nullptr);
    px_obj_list_append(q63, big(63));
    EXPECT_EQ(raised([&] { make(&px_type_array, {str("q"), q63}); }), &px_type_OverflowError);
    EXPECT_EQ(raised([&] { make(&px_type_array, {str("b"), list_of({200})}); }), &px_type_OverflowError);
    EXPECT_EQ(repr(make(&px_type_array, {str("B"), list_of({200})})), "array('B', [200])");
    EXPECT_EQ(repr(make(&px_type_array, {str("h"), list_of({-32768, 32767})})), "array('h', [-32768, 32767])");
    // Bytes given to an array are raw item storage, not a sequence of numbers. Three bytes do not
    // fill a four-byte item, while the eight below make two little-endian ints.
    EXPECT_EQ(raised([&] { make(&px_type_array, {str("i"), bytes("abc", 3)}); }), &px_type_ValueError);
    EXPECT_EQ(repr(make(&px_type_array, {str("i"), bytes("\x01\0\0\0\x02\0\0\0", 8)})), "array('i', [1, 2])");
    // The code x means padding in struct formats, but an array has no such element type.
    EXPECT_EQ(raised([&] { make(&px_type_array, {str("x")}); }), &px_type_ValueError);
    EXPECT_EQ(raised([&] { make(&px_type_array, {str("z")}); }), &px_type_ValueError);
    // Text needs an encoding to become bytes, and an encoding beside a count is refused as well.
    EXPECT_EQ(raised([&] { make(&px_type_bytearray, {str("abc")}); }), &px_type_TypeError);
    EXPECT_EQ(repr(make(&px_type_bytearray, {str("abc"), str("utf-8")})), "bytearray(b'abc')");
    EXPECT_EQ(raised([&] { make(&px_type_bytearray, {PX_OBJ_NEW_SMALL_INT(3), str("utf-8")}); }), &px_type_TypeError);
}

TEST_F(Arrays, GrowthSlicesAndOperators) {
    px_obj_t a = make(&px_type_array, {str("i")});
    px_obj_array_t *o = (px_obj_array_t *)a;
    for (int i = 0; i < 9; i++) {
        px_obj_array_append(a, PX_OBJ_NEW_SMALL_INT(i));
    }
    EXPECT_EQ(o->len, 9u);
    EXPECT_EQ(o->free, 7u);  // two growths of eight spare slots
    px_obj_t extend = px_load_attr(a, PX_QSTR_extend);
    // Four raw bytes add a single int, 1, bringing the length to 10.
    call(extend, {bytes("\x01\0\0\0", 4)});
    EXPECT_EQ(px_obj_subscr(a, PX_OBJ_NEW_SMALL_INT(-1), PX_OBJ_SENTINEL), PX_OBJ_NEW_SMALL_INT(1));
    // The source is the array being grown, so its storage may move before the copy. Item 10 must
    // repeat item 0 and item 19 must repeat item 9.
    call(extend, {a});
    EXPECT_EQ(o->len, 20u);
    EXPECT_EQ(px_obj_subscr(a, PX_OBJ_NEW_SMALL_INT(10), PX_OBJ_SENTINEL), PX_OBJ_NEW_SMALL_INT(0));
    EXPECT_EQ(px_obj_subscr(a, PX_OBJ_NEW_SMALL_INT(19), PX_OBJ_SENTINEL), PX_OBJ_NEW_SMALL_INT(1));

    px_obj_t b = make(&px_type_bytearray, {bytes("abcd", 4)});
    // Removing two bytes keeps their room as free slots, which the insertion of xy then fits into.
    px_obj_subscr(b, slice(1, 3), bytes("", 0));
    EXPECT_EQ(repr(b), "bytearray(b'ad')");
    EXPECT_EQ(((px_obj_array_t *)b)->free, 2u);
    px_obj_subscr(b, slice(0, 0), bytes("xy", 2));
    EXPECT_EQ(repr(b), "bytearray(b'xyad')");
    // Replacing x with the whole of xyad gives xyad followed by the old tail yad. The source must
    // be read correctly although the store shifts and grows that same storage.
    px_obj_subscr(b, slice(0, 1), b);  // the source is the target itself
    EXPECT_EQ(repr(b), "bytearray(b'xyadyad')");
    px_obj_t view = make(&px_type_memoryview, {b});
    // The view's bytes 5 and 6 are ad, taken from the storage being written. Both sides are two
    // bytes long, so the array keeps its size.
    px_obj_subscr(b, slice(0, 2), px_obj_subscr(view, slice(5, 7), PX_OBJ_SENTINEL));
    EXPECT_EQ(repr(b), "bytearray(b'adadyad')");
    // A view cannot change length, so a store of three bytes into two is refused where a bytearray
    // would grow.
    EXPECT_EQ(raised([&] { px_obj_subscr(view, slice(0, 2), bytes("xyz", 3)); }), &px_type_ValueError);
    EXPECT_EQ(raised([&] { px_obj_subscr(b, slice(0, 2), list_of({1})); }), &px_type_NotImplementedError);
    px_obj_t step2 = px_obj_new_slice(px_const_none, px_const_none, PX_OBJ_NEW_SMALL_INT(2));
    EXPECT_EQ(raised([&] { px_obj_subscr(b, step2, PX_OBJ_SENTINEL); }), &px_type_NotImplementedError);

    px_obj_t ro = make(&px_type_memoryview, {bytes("abc", 3)});
    EXPECT_EQ(raised([&] { px_obj_subscr(ro, PX_OBJ_NEW_SMALL_INT(0), PX_OBJ_NEW_SMALL_INT(1)); }), &px_type_TypeError);
    // Index 0 of this view is byte 1 of the bytearray. Both the load and the store must add that
    // offset, as the Z landing in the second place shows.
    px_obj_t sub = px_obj_subscr(make(&px_type_memoryview, {b}), slice(1, 7), PX_OBJ_SENTINEL);
    EXPECT_EQ(px_obj_subscr(sub, PX_OBJ_NEW_SMALL_INT(0), PX_OBJ_SENTINEL), PX_OBJ_NEW_SMALL_INT('d'));
    px_obj_subscr(sub, PX_OBJ_NEW_SMALL_INT(0), PX_OBJ_NEW_SMALL_INT('Z'));
    EXPECT_EQ(repr(b), "bytearray(b'aZadyad')");

    px_obj_t i1 = make(&px_type_array, {str("i"), list_of({1})});
    px_obj_t i2 = make(&px_type_array, {str("i"), list_of({2})});
    EXPECT_EQ(px_binary_op(PX_BINARY_OP_EQUAL, i1, make(&px_type_array, {str("i"), list_of({1})})), px_const_true);
    // Arrays support equality but not ordering.
    EXPECT_EQ(raised([&] { px_binary_op(PX_BINARY_OP_LESS, i1, i2); }), &px_type_NotImplementedError);
    px_obj_t fl = px_obj_new_list(0, nullptr);
    px_obj_list_append(fl, px_obj_new_float(1.0f));
    px_obj_t f1 = make(&px_type_array, {str("f"), fl});
    px_obj_t f2 = make(&px_type_array, {str("f"), fl});
    // Float items cannot be compared byte by byte, since 0.0 equals -0.0 with different bits. The
    // refusal holds even for these two arrays built from one list.
    EXPECT_EQ(raised([&] { px_binary_op(PX_BINARY_OP_EQUAL, f1, f2); }), &px_type_NotImplementedError);
    EXPECT_TRUE(px_obj_equal(make(&px_type_bytearray, {bytes("a", 1)}), bytes("a", 1)));
    px_obj_t abc = make(&px_type_bytearray, {bytes("abc", 3)});
    // For IN the left operand is the item searched for and the right one is the container.
    EXPECT_EQ(px_binary_op(PX_BINARY_OP_IN, bytes("b", 1), abc), px_const_true);
    // Text is not bytes, even though a str exposes its UTF-8 data.
    EXPECT_FALSE(px_obj_equal(make(&px_type_bytearray, {bytes("a", 1)}), str("a")));
    EXPECT_FALSE(px_obj_equal(str("a"), make(&px_type_bytearray, {bytes("a", 1)})));
    EXPECT_EQ(raised([&] { px_binary_op(PX_BINARY_OP_IN, str("b"), abc); }), &px_type_TypeError);
    EXPECT_EQ(raised([&] { px_binary_op(PX_BINARY_OP_ADD, abc, str("b")); }), &px_type_TypeError);
    EXPECT_EQ(raised([&] { call(px_load_attr(abc, PX_QSTR_extend), {str("de")}); }), &px_type_TypeError);
    // The refused extend must not have added anything.
    EXPECT_EQ(px_obj_get_int(px_obj_len(abc)), 3);
    EXPECT_EQ(raised([&] { px_binary_op(PX_BINARY_OP_IN, PX_OBJ_NEW_SMALL_INT(98), abc); }), &px_type_NotImplementedError);
    // The stored byte is the same 98, but a search for a byte string matches only in a bytearray,
    // not in a typed array.
    EXPECT_EQ(px_binary_op(PX_BINARY_OP_IN, bytes("b", 1), make(&px_type_array, {str("b"), list_of({98})})), px_const_false);
    EXPECT_EQ(repr(px_binary_op(PX_BINARY_OP_MULTIPLY, PX_OBJ_NEW_SMALL_INT(2), make(&px_type_array, {str("b"), list_of({7})}))),
        "array('b', [7, 7])");
    EXPECT_EQ(repr(px_binary_op(PX_BINARY_OP_ADD, make(&px_type_array, {str("h"), list_of({1})}), bytes("\x02\0", 2))),
        "array('h', [1, 2])");
    EXPECT_EQ(repr(px_binary_op(PX_BINARY_OP_MULTIPLY, make(&px_type_memoryview, {bytes("ab", 2)}), PX_OBJ_NEW_SMALL_INT(2))),
        "array('B', [97, 98, 97, 98])");
}

TEST_F(Arrays, StructRoundTrips) {
    px_obj_t calcsize = struct_fun(PX_QSTR_calcsize);
    // Native mode aligns: one byte, three of padding, then a four-byte int make 8. With < there is
    // no padding, giving 5. Without a prefix native rules apply too: 3 + 2 is 5, H moves to offset
    // 6 and ends at 8.
    EXPECT_EQ(call(calcsize, {str("@bi")}), PX_OBJ_NEW_SMALL_INT(8));
    EXPECT_EQ(call(calcsize, {str("<bi")}), PX_OBJ_NEW_SMALL_INT(5));
    EXPECT_EQ(call(calcsize, {str("3s2xH")}), PX_OBJ_NEW_SMALL_INT(8));
    EXPECT_EQ(raised([&] { call(calcsize, {str("=i")}); }), &px_type_ValueError);
    px_obj_t pack = struct_fun(PX_QSTR_pack), unpack = struct_fun(PX_QSTR_unpack);
    EXPECT_EQ(repr(call(pack, {str(">H"), PX_OBJ_NEW_SMALL_INT(1)})), "b'\\x00\\x01'");
    // 1.0 as a half float is 0x3c00, stored low byte first; 0x3c prints as the character <.
    EXPECT_EQ(repr(call(pack, {str("<e"), px_obj_new_float(1.0f)})), "b'\\x00<'");
    EXPECT_EQ(repr(call(pack, {str(">Q"), px_binary_op(PX_BINARY_OP_SUBTRACT, big(64), PX_OBJ_NEW_SMALL_INT(1))})),
        "b'\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff'");
    EXPECT_EQ(repr(call(pack, {str("<q"), px_unary_op(PX_UNARY_OP_NEGATIVE, big(40))})),
        "b'\\x00\\x00\\x00\\x00\\x00\\xff\\xff\\xff'");
    // 3s yields one bytes object, x skips a byte and yields nothing, and 2B yields two ints.
    EXPECT_EQ(repr(call(unpack, {str("3sx2B"), bytes("abc\0\x01\x02", 6)})), "(b'abc', 1, 2)");
    EXPECT_EQ(repr(call(unpack, {str("<Q"), bytes("\xff\xff\xff\xff\xff\xff\xff\xff", 8)})), "(18446744073709551615,)");
    EXPECT_EQ(repr(call(unpack, {str("<q"), bytes("\xff\xff\xff\xff\xff\xff\xff\xff", 8)})), "(-1,)");
    EXPECT_EQ(repr(call(unpack, {str(">I"), bytes("\xff\xff\xff\xff", 4)})), "(4294967295,)");
    EXPECT_EQ(raised([&] { call(unpack, {str("<hh"), bytes("\x01\0", 2)}); }), &px_type_RuntimeError);
    // The largest finite half float is 65504, so 65536 becomes infinity and raises nothing.
    px_obj_t e_inf = call(unpack, {str("<e"), call(pack, {str("<e"), px_obj_new_float(65536.0f)})});
    EXPECT_EQ(repr(e_inf), "(inf,)");
    // Half floats just below 2048 are 1 apart, so 2047.9 rounds up to 2048 and the carry has to
    // reach the exponent.
    px_obj_t e_round = call(unpack, {str("<e"), call(pack, {str("<e"), px_obj_new_float(2047.9f)})});
    EXPECT_EQ(repr(e_round), "(2048.0,)");
    px_obj_t buf = make(&px_type_bytearray, {PX_OBJ_NEW_SMALL_INT(6)});
    px_obj_t pack_into = struct_fun(PX_QSTR_pack_into);
    // The arguments are format, buffer, offset and then the values. Four bytes written from offset
    // 1 must leave the first and last of the six untouched.
    px_obj_t args[5] = {str("<hh"), buf, PX_OBJ_NEW_SMALL_INT(1), PX_OBJ_NEW_SMALL_INT(1), PX_OBJ_NEW_SMALL_INT(-1)};
    px_call_function_n_kw(pack_into, 5, 0, args);
    EXPECT_EQ(repr(buf), "bytearray(b'\\x00\\x01\\x00\\xff\\xff\\x00')");
    // A two-byte field at offset 5 would end one byte past the six-byte buffer.
    px_obj_t args2[4] = {str("<H"), buf, PX_OBJ_NEW_SMALL_INT(5), PX_OBJ_NEW_SMALL_INT(1)};
    EXPECT_EQ(raised([&] { px_call_function_n_kw(pack_into, 4, 0, args2); }), &px_type_RuntimeError);
    px_obj_t unpack_from = struct_fun(PX_QSTR_unpack_from);
    // A negative offset counts from the end: -2 in three bytes starts at byte 1, and 01 02 in
    // little-endian is 0x0201, or 513. An offset of -5 in one byte falls before the start.
    EXPECT_EQ(repr(call(unpack_from, {str("<H"), bytes("\0\x01\x02", 3), PX_OBJ_NEW_SMALL_INT(-2)})), "(513,)");
    EXPECT_EQ(raised([&] { call(unpack_from, {str("B"), bytes("\0", 1), PX_OBJ_NEW_SMALL_INT(-5)}); }), &px_type_RuntimeError);
}

TEST_F(Arrays, FloatAndComplexText) {
    // Each text is parsed and printed again. 1e15 still prints in full, while 1e16 switches to an
    // exponent.
    struct { const char *text; const char *out; } cases[] = {
        {"1.5", "1.5"}, {"0.1", "0.1"}, {"1e16", "1e+16"}, {"1e15", "1000000000000000.0"},
        {"-0.0", "-0.0"}, {" -Infinity ", "-inf"}, {"1_000.5", "1000.5"}, {"nan", "nan"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(repr(make(&px_type_float, {str(c.text)})), c.out) << c.text;
    }
    EXPECT_EQ(repr(make(&px_type_float, {bytes("1.5", 3)})), "1.5");
    EXPECT_EQ(raised([&] { make(&px_type_float, {str("1e5x")}); }), &px_type_ValueError);
    // A bare j counts as 1j, and spaces are accepted around the number and around the sign between
    // the parts.
    struct { const char *text; const char *out; } ccases[] = {
        {"1+2j", "(1+2j)"}, {"j", "1j"}, {" 3 ", "(3+0j)"}, {"1 + 2j", "(1+2j)"}, {"-1.5-2J", "(-1.5-2j)"},
    };
    for (auto &c : ccases) {
        EXPECT_EQ(repr(make(&px_type_complex, {str(c.text)})), c.out) << c.text;
    }
    // The second argument is multiplied by 1j even when it is complex itself: 1 + 2j * 1j is -1.
    EXPECT_EQ(repr(make(&px_type_complex, {PX_OBJ_NEW_SMALL_INT(1), px_obj_new_complex(0, 2)})), "(-1+0j)");
    // Unlike float above, complex does not read numbers from bytes.
    EXPECT_EQ(raised([&] { make(&px_type_complex, {bytes("1", 1)}); }), &px_type_TypeError);
    EXPECT_EQ(raised([&] { make(&px_type_complex, {str("1+2")}); }), &px_type_ValueError);
    // (1+2j) / 2j is 1 + 1/2j, and 1/2j is -0.5j.
    EXPECT_EQ(repr(px_binary_op(PX_BINARY_OP_TRUE_DIVIDE, px_obj_new_complex(1, 2), px_obj_new_complex(0, 2))), "(1-0.5j)");
    EXPECT_EQ(raised([&] { px_binary_op(PX_BINARY_OP_FLOOR_DIVIDE, px_obj_new_complex(1, 2), PX_OBJ_NEW_SMALL_INT(1)); }),
        &px_type_TypeError);
    EXPECT_EQ(repr(px_binary_op(PX_BINARY_OP_SUBTRACT, PX_OBJ_NEW_SMALL_INT(1), px_obj_new_float(0.5f))), "0.5");
    EXPECT_EQ(repr(px_binary_op(PX_BINARY_OP_MODULO, px_obj_new_float(7.5f), PX_OBJ_NEW_SMALL_INT(-2))), "-0.5");
    EXPECT_EQ(repr(px_binary_op(PX_BINARY_OP_DIVMOD, px_obj_new_float(7.5f), PX_OBJ_NEW_SMALL_INT(-2))), "(-4.0, -0.5)");
}

}  // namespace
