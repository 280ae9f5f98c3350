// The print sinks, field writers, the native formatter and vstr growth:
// exact texts for padding, centring, zero fill with grouping, precision of
// integers, the firmware's own directives, and the buffer's growth steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "py/runtime.h"
#include "py/print.h"
#include "py/gc.h"

// Checks the printing code by exact text: the fixture's sink appends everything it is given to one
// static string, and each test compares that string, and often the returned count, with a literal.
// SetUp resets the thread state and starts the collector and the qstr table over a static heap,
// and TearDown shuts the collector down, so tests share no runtime state. Errors leave the tested
// calls by a non-local jump, which the helper raised() turns into an exception type to compare.
// The later tests work on vstr buffers and the UTF-8 helpers directly, without the sink. The weak
// state object gives way to a strong definition if one is linked in.
__attribute__((weak)) px_state_ctx_t px_state_ctx;

namespace {

alignas(16) byte heap_area[128 * 1024];

class Print : public ::testing::Test {
protected:
    void SetUp() override {
        // These pointers and the pending exception are globals that outlive a test. A jump buffer
        // left linked would point into a stack frame that no longer exists.
        PX_STATE_THREAD(nlr_top) = nullptr;
        PX_STATE_THREAD(nlr_jump_callback_top) = nullptr;
        PX_STATE_THREAD(px_pending_exception) = PX_OBJ_NULL;
        px_stack_ctrl_init();
        px_stack_set_limit(1 << 20);
        gc_init(heap_area, heap_area + sizeof(heap_area));
        qstr_init();
        // The string is static and outlives each fixture object, so text from the previous test
        // would otherwise precede this one's.
        out.clear();
    }
    void TearDown() override {
        gc_deinit();
    }
    // Static because sink() is a plain function without a this pointer; that is also why print can
    // pass a null data pointer.
    static std::string out;
    static void sink(void *data, const char *s, size_t n) {
        (void)data;
        out.append(s, n);
    }
    const px_print_t print = {nullptr, sink};
};
std::string Print::out;

// Runs f and returns the type of the exception it raises, or nullptr if it returns normally.
// nlr_push() gives 0 on the first pass; a raise inside f resumes here with a non-zero result and
// the exception object in ret_val.
template <typename F>
const px_obj_type_t *raised(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        // The buffer lives in this stack frame, so the normal path must unlink it before
        // returning.
        nlr_pop();
        return nullptr;
    }
    return px_obj_get_type((px_obj_t)nlr.ret_val);
}

struct StrnCase {
    const char *text;
    int flags;
    char fill;
    int width;
    const char *expect;
};

TEST_F(Print, PaddedFields) {
    // The separator is carried inside the flags and also sets the group size: three digits for a
    // comma, four for an underscore.
    const int comma = PX_PRINT_FLAG_GROUPING(',');
    const int under = PX_PRINT_FLAG_GROUPING('_');
    // Centring gives the odd blank to the right: width 6 leaves 3 blanks for "abc", 1 before and 2
    // after. A fill of 0 means blanks. With grouped zero fill, a field must not start with a
    // separator: comma groups repeat every 4 characters, so width 8 would begin with one and
    // becomes 9, while width 10 fits as it is.
    const StrnCase cases[] = {
        {"abcdef", 0, ' ', 3, "abcdef"},              // narrower width: unpadded
        {"abc", 0, ' ', 5, "  abc"},
        {"abc", PX_PRINT_FLAG_LEFT_ADJUST, ' ', 5, "abc  "},
        {"abc", PX_PRINT_FLAG_CENTER_ADJUST, ' ', 4, "abc "},   // one blank goes after
        {"abc", PX_PRINT_FLAG_CENTER_ADJUST, ' ', 6, " abc  "},
        {"abc", 0, '*', 6, "***abc"},
        {"abc", 0, 0, 4, " abc"},
        {"7", 0, '0', 3, "007"},
        {"1,234", comma, '0', 10, "00,001,234"},
        {"1,234", comma, '0', 8, "0,001,234"},      // width 8 is a pattern multiple: widened to 9
        {"1_2345", under, '0', 9, "0001_2345"},
        {"1_2345", under, '0', 10, "0_0001_2345"},  // widened to 11
        {"", 0, ' ', 40, "                                        "},  // more than one chunk
    };
    for (const StrnCase &c : cases) {
        out.clear();
        int n = px_print_strn(&print, c.text, strlen(c.text), c.flags, c.fill, c.width);
        EXPECT_EQ(out, c.expect) << "text '" << c.text << "' width " << c.width;
        // The count covers padding as well as text, and the full text when the width is too
        // narrow.
        EXPECT_EQ(n, (int)out.size());
    }
}

std::string capture_printf(const char *fmt, ...) {
    std::string result;
    // A lambda without captures is needed for the function pointer, so the destination goes
    // through a static. It points at a local of the current call and is set anew each time.
    static std::string *target;
    target = &result;
    px_print_t p = {nullptr, [](void *, const char *s, size_t n) { target->append(s, n); }};
    va_list ap;
    va_start(ap, fmt);
    px_vprintf(&p, fmt, ap);
    va_end(ap);
    return result;
}

TEST_F(Print, FormatterDirectives) {
    // The got strings are all built while the array is initialised, before the first comparison.
    // Precision 0 differs from no precision: it prints nothing, even for a null string, which
    // otherwise gives "(null)". A lone % at the end of the format is dropped.
    struct {
        std::string got;
        const char *expect;
    } cases[] = {
        {capture_printf("%d|%5d|%-5d|%05d", 42, -42, 7, -42), "42|  -42|7    |-0042"},
        {capture_printf("%+d % d %u", 5, 5, 4000000000u), "+5  5 4000000000"},
        {capture_printf("%x %X %08x", 0xbeefu, 0xbeefu, 0x1fu), "beef BEEF 0000001f"},
        {capture_printf("%c%c", 'o', 'k'), "ok"},
        {capture_printf("[%s] [%.3s] [%8s] [%-4s]", "text", "truncate", "right", "l"), "[text] [tru] [   right] [l   ]"},
        {capture_printf("[%.0s]", "nothing"), "[]"},
        {capture_printf("[%s] [%.0s]", (const char *)nullptr, (const char *)nullptr), "[(null)] []"},
        {capture_printf("%q/%.3q", (qstr)PX_QSTR_append, (qstr)PX_QSTR_append), "append/app"},
        {capture_printf("%b %b", 1, 0), "true false"},
        {capture_printf("100%%"), "100%"},
        {capture_printf("%.*s|", 2, "abc"), "ab|"},
        {capture_printf("%.*s|", -5, "abc"), "|"},  // negative precision becomes 0
        {capture_printf("%ld %lu", 7L, 8UL), "7 8"},
        {capture_printf("%lld", -12345678901LL), "-12345678901"},
        {capture_printf("%S!", PX_ERROR_TEXT("compressed text")), "compressed text!"},
        {capture_printf("%p", (void *)0x1234), "0x1234"},
        {capture_printf("ends with %"), "ends with "},
        {capture_printf("<%R>", PX_OBJ_NEW_SMALL_INT(-12)), "<-12>"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(c.got, c.expect);
    }
}

TEST_F(Print, RomFormatsAreExpandedBeforeFormatting) {
    px_printf_rom(&print, PX_ERROR_TEXT("%q must be %d-%d"), (qstr)PX_QSTR_index, 1, 9);
    EXPECT_EQ(out, "index must be 1-9");
}

TEST_F(Print, IntegerFieldsWithPrecisionAndPrefix) {
    // Precision is a minimum number of digits and leaves out the sign: -42 with precision 5 gives
    // "-00042", six characters, and width 8 then adds two blanks.
    struct {
        px_int_t v;
        int base;
        int flags;
        char fill;
        int width;
        int prec;
        const char *expect;
    } cases[] = {
        {-42, 10, 0, ' ', 0, 5, "-00042"},
        {-42, 10, 0, ' ', 8, 5, "  -00042"},
        {-42, 10, PX_PRINT_FLAG_LEFT_ADJUST, ' ', 8, 5, "-00042  "},
        {8, 8, PX_PRINT_FLAG_SHOW_PREFIX, ' ', 0, 0, "010"},
        {8, 8, PX_PRINT_FLAG_SHOW_PREFIX | PX_PRINT_FLAG_SHOW_OCTAL_LETTER, ' ', 0, 0, "0o10"},
        {255, 16, PX_PRINT_FLAG_SHOW_PREFIX, ' ', 0, 0, "0xff"},
        {5, 2, PX_PRINT_FLAG_SHOW_PREFIX, ' ', 0, 0, "0b101"},
        {5, 10, PX_PRINT_FLAG_SHOW_SIGN, ' ', 4, 0, "  +5"},
        {5, 10, PX_PRINT_FLAG_SPACE_SIGN, ' ', 0, 0, " 5"},
        {-7, 10, PX_PRINT_FLAG_PAD_AFTER_SIGN, '0', 5, 0, "-0007"},
        {1234567, 10, PX_PRINT_FLAG_GROUPING(','), ' ', 0, 0, "1,234,567"},
    };
    for (auto &c : cases) {
        out.clear();
        // The 'a' selects lower-case digits above 9, as in "0xff". The returned count includes
        // sign, prefix, separators and padding.
        int n = px_print_mp_int(&print, PX_OBJ_NEW_SMALL_INT(c.v), c.base, 'a', c.flags, c.fill, c.width, c.prec);
        EXPECT_EQ(out, c.expect) << "value " << c.v;
        EXPECT_EQ(n, (int)out.size()) << "value " << c.v;
    }
    // bool prints as its integer; other types raise TypeError
    out.clear();
    px_print_mp_int(&print, px_const_true, 10, 'a', 0, ' ', 0, 0);
    EXPECT_EQ(out, "1");
    EXPECT_EQ(raised([&] { px_print_mp_int(&print, px_const_none, 10, 'a', 0, ' ', 0, 0); }), &px_type_TypeError);
}

TEST_F(Print, FloatFieldSuffixes) {
    // The 'g' format alone would give "3"; the flag appends ".0" so that the text still reads as a
    // float.
    px_print_float(&print, 3.0f, 'g', PX_PRINT_FLAG_ALWAYS_DECIMAL, ' ', 0, -1);
    EXPECT_EQ(out, "3.0");
    out.clear();
    // The flag only appends the sign. The value is not multiplied by 100, so a caller has to scale
    // it first.
    px_print_float(&print, 0.5f, 'f', PX_PRINT_FLAG_ADD_PERCENT, ' ', 0, 1);
    EXPECT_EQ(out, "0.5%");
    out.clear();
    // "-1.50" has 5 characters, so width 8 puts 3 zeros between the sign and the digits.
    px_print_float(&print, -1.5f, 'f', PX_PRINT_FLAG_PAD_AFTER_SIGN, '0', 8, 2);
    EXPECT_EQ(out, "-0001.50");
    out.clear();
    px_print_float(&print, 2.5f, 'f', PX_PRINT_FLAG_SHOW_SIGN, ' ', 7, 1);
    EXPECT_EQ(out, "   +2.5");
}

TEST_F(Print, NullSinkAndNilObject) {
    EXPECT_EQ(px_printf(&px_null_print, "%d", 12345), 5);
    // The count is kept although nothing is stored: 3 for "123", 1 for the percent sign and 5 for
    // the padded "ab" make 9.
    EXPECT_EQ(px_printf(&px_null_print, "%R%%%5s", PX_OBJ_NEW_SMALL_INT(123), "ab"), 9);
    px_obj_print_helper(&print, PX_OBJ_NULL, PRINT_REPR);
    EXPECT_EQ(out, "(nil)");
}

TEST_F(Print, PendingInterruptPrintsNothing) {
    // Set directly, not raised, so the print helper itself has to notice it and return without
    // output. It is cleared before the second call, which shows that printing then resumes.
    PX_STATE_THREAD(px_pending_exception) = PX_OBJ_FROM_PTR(&PX_STATE_VM(px_kbd_exception));
    px_obj_print_helper(&print, px_const_none, PRINT_REPR);
    PX_STATE_THREAD(px_pending_exception) = PX_OBJ_NULL;
    EXPECT_EQ(out, "");
    px_obj_print_helper(&print, px_const_none, PRINT_REPR);
    EXPECT_EQ(out, "None");
}

TEST_F(Print, VstrGrowsByConstantSlack) {
    vstr_t v;
    vstr_init(&v, 16);
    std::vector<size_t> allocs;
    for (int i = 0; i < 100; ++i) {
        size_t before = v.alloc;
        vstr_add_byte(&v, (byte)('a' + i % 26));
        if (v.alloc != before) {
            allocs.push_back(v.alloc);
        }
    }
    // The first 16 bytes fit. The 17th raises the capacity to 40, and each later step adds 24, so
    // growth is linear and does not double.
    EXPECT_EQ(allocs, (std::vector<size_t>{40, 64, 88, 112}));
    EXPECT_EQ(v.len, 100u);
    EXPECT_EQ(v.buf[99], 'a' + 99 % 26);
    vstr_clear(&v);
    EXPECT_EQ(v.buf, nullptr);
}

TEST_F(Print, VstrEditing) {
    vstr_t v;
    vstr_init(&v, 4);
    vstr_add_str(&v, "hello world");
    // Removes the six bytes of " world", which start at offset 5.
    vstr_cut_out_bytes(&v, 5, 6);
    EXPECT_EQ(std::string(v.buf, v.len), "hello");
    vstr_ins_byte(&v, 0, '>');
    vstr_ins_byte(&v, 100, '<');  // clamped to the end
    EXPECT_EQ(std::string(v.buf, v.len), ">hello<");
    vstr_cut_out_bytes(&v, 3, 100);  // reaches the end: truncates
    EXPECT_EQ(std::string(v.buf, v.len), ">he");
    vstr_cut_out_bytes(&v, 10, 1);  // past the end: nothing
    // Asking for more than the three bytes left empties the buffer; the length does not wrap below
    // zero.
    vstr_cut_tail_bytes(&v, 10);
    EXPECT_EQ(v.len, 0u);
    // These four code points take 1, 2, 3 and 4 bytes in UTF-8, one for each encoded length.
    vstr_add_char(&v, 0x41);
    vstr_add_char(&v, 0xE9);
    vstr_add_char(&v, 0x20AC);
    vstr_add_char(&v, 0x1F600);
    EXPECT_EQ(std::string(v.buf, v.len), "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    // appending a piece of the buffer to itself survives reallocation
    vstr_reset(&v);
    vstr_add_str(&v, "abcdefgh");
    for (int i = 0; i < 5; ++i) {
        // The source is the buffer being grown, so its address may go stale in the middle of the
        // call. Five doublings take the length from 8 to 256.
        vstr_add_strn(&v, v.buf, v.len);
    }
    EXPECT_EQ(v.len, 8u * 32);
    EXPECT_EQ(std::string(v.buf + 248, 8), "abcdefgh");
    // The terminator needs room past the length and may move the buffer, so the returned pointer
    // is used here, not an earlier one.
    EXPECT_STREQ(vstr_null_terminated_str(&v) + 248, "abcdefgh");
}

TEST_F(Print, FixedBufferRefusesToGrow) {
    char storage[8];
    vstr_t v;
    vstr_init_fixed_buf(&v, sizeof(storage), storage);
    vstr_add_str(&v, "1234567");
    // Seven bytes plus two exceed the 8 of storage. The raise comes before anything is copied, so
    // the old contents and length remain.
    EXPECT_EQ(raised([&] { vstr_add_str(&v, "89"); }), &px_type_RuntimeError);
    EXPECT_EQ(std::string(v.buf, v.len), "1234567");
    // One byte more than SIZE_MAX would wrap to 0, so this length must be refused, not turned into
    // a tiny allocation.
    EXPECT_EQ(raised([&] { vstr_init_len(&v, SIZE_MAX); }), &px_type_MemoryError);
}

TEST_F(Print, Utf8Helpers) {
    const byte good[] = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    EXPECT_TRUE(utf8_check(good, sizeof(good) - 1));
    // Ten bytes hold four characters, starting at offsets 0, 1, 3 and 6, which the calls below
    // rely on.
    EXPECT_EQ(utf8_charlen(good, sizeof(good) - 1), 4u);
    EXPECT_EQ(utf8_get_char(good + 1), 0xE9u);
    EXPECT_EQ(utf8_get_char(good + 3), 0x20ACu);
    EXPECT_EQ(utf8_get_char(good + 6), 0x1F600u);
    EXPECT_EQ(utf8_next_char(good + 3), good + 6);
    EXPECT_EQ(utf8_prev_char(good + 6), good + 3);
    // text (utf8_check) against structure only (utf8_check_structure)
    const struct {
        const char *bytes;
        bool text;
        // True when lead bytes are followed by the right number of continuation bytes, whatever
        // they decode to. F4 90 80 80 is well formed but decodes to 0x110000, so only the text
        // check rejects it.
        bool structure;
    } checks[] = {
        {"\x80", false, false},          // stray continuation
        {"\xc3", false, false},          // cut off
        {"\xe2\x82", false, false},
        {"\xe2\x82\x41", false, false},  // not a continuation
        {"\xf8\x80\x80\x80", false, false},
        {"\xc0\x80", false, true},       // overlong NUL
        {"\xe0\x9f\xbf", false, true},   // overlong U+07FF
        {"\xf0\x8f\xbf\xbf", false, true},  // overlong U+FFFF
        {"\xed\xa0\x80", false, true},   // surrogate half
        {"\xf4\x90\x80\x80", false, true},  // above U+10FFFF
        {"\xed\x9f\xbf", true, true},
        {"\xf4\x8f\xbf\xbf", true, true},
        {"a\xc2\x80\xe0\xa0\x80\xf0\x90\x80\x80", true, true},
    };
    for (auto &c : checks) {
        EXPECT_EQ(utf8_check((const byte *)c.bytes, strlen(c.bytes)), c.text) << c.bytes;
        EXPECT_EQ(utf8_check_structure((const byte *)c.bytes, strlen(c.bytes)), c.structure) << c.bytes;
    }
    EXPECT_TRUE(unichar_isspace('\v'));
    // Only ASCII letters count as alphabetic, so U+00E9 does not.
    EXPECT_FALSE(unichar_isalpha(0xE9));
    EXPECT_TRUE(unichar_isident('_'));
    EXPECT_EQ(unichar_toupper('q'), (unichar)'Q');
    // '[' directly follows 'Z' in ASCII, so this catches a range check that is one too wide.
    EXPECT_EQ(unichar_tolower('['), (unichar)'[');
    EXPECT_EQ(unichar_xdigit_value('F'), 15);
}

}  // namespace
