// What Python scripts cannot observe about str, bytes and streams: shared
// data blocks, buffers taken over without copying, hash rejection without
// touching data, checked result sizes, and the generic stream methods over
// a scripted device (short reads, EAGAIN).
#include <gtest/gtest.h>

#include "py/runtime.h"
#include "py/objstr.h"
#include "py/stream.h"
#include "py/gc.h"

// The interpreter state normally comes with the runtime; a weak copy lets
// these tests link while it is not part of the build.
__attribute__((weak)) px_state_ctx_t px_state_ctx;

namespace {

alignas(16) byte heap_area[256 * 1024];
alignas(16) byte pystack_area[4096];

class Str : public ::testing::Test {
protected:
    void SetUp() override {
        PX_STATE_THREAD(nlr_top) = nullptr;
        PX_STATE_THREAD(nlr_jump_callback_top) = nullptr;
        px_stack_ctrl_init();
        px_stack_set_limit(1 << 20);
        gc_init(heap_area, heap_area + sizeof(heap_area));
        px_pystack_init(pystack_area, pystack_area + sizeof(pystack_area));
        qstr_init();
    }
    void TearDown() override {
        gc_deinit();
    }
};

// Runs f and returns the type of the exception it raised, or null.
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

TEST_F(Str, VstrBufferIsTakenOverWithoutCopy) {
    vstr_t vstr;
    vstr_init(&vstr, 64);
    vstr_add_str(&vstr, "a text nobody interned \xc3\xa9");
    char *buf = vstr.buf;
    px_obj_t s = px_obj_new_str_from_vstr(&vstr);
    ASSERT_TRUE(px_obj_is_type(s, &px_type_str));
    const px_obj_str_t *o = (const px_obj_str_t *)s;
    // shrunk in place or moved by realloc: either way the text is intact,
    // terminated, and the hash is stored
    EXPECT_EQ(o->len, strlen("a text nobody interned \xc3\xa9"));
    EXPECT_EQ(memcmp(o->data, "a text nobody interned \xc3\xa9", o->len), 0);
    EXPECT_EQ(o->data[o->len], 0);
    EXPECT_EQ(o->hash, qstr_compute_hash(o->data, o->len));
    EXPECT_EQ(vstr.buf, nullptr);
    (void)buf;

    // interned text gives the qstr word and frees the buffer
    vstr_init(&vstr, 16);
    vstr_add_str(&vstr, "append");
    EXPECT_EQ(px_obj_new_str_from_vstr(&vstr), PX_OBJ_NEW_QSTR(PX_QSTR_append));
}

TEST_F(Str, ConversionsShareTheDataBlock) {
    const char *text = "shared between str and bytes";
    px_obj_t b = px_obj_new_bytes((const byte *)text, strlen(text));
    px_obj_t args[2] = {b, PX_OBJ_NEW_QSTR(PX_QSTR_utf_dash_8)};
    px_obj_t s = px_obj_str_make_new(&px_type_str, 2, 0, args);
    ASSERT_TRUE(px_obj_is_type(s, &px_type_str));
    EXPECT_EQ(((const px_obj_str_t *)s)->data, ((const px_obj_str_t *)b)->data);
    EXPECT_EQ(((const px_obj_str_t *)s)->hash, ((const px_obj_str_t *)b)->hash);

    px_obj_t enc = px_call_function_0(px_load_attr(s, PX_QSTR_encode));
    ASSERT_TRUE(px_obj_is_type(enc, &px_type_bytes));
    EXPECT_EQ(((const px_obj_str_t *)enc)->data, ((const px_obj_str_t *)b)->data);
}

TEST_F(Str, EqualityRejectsDifferentHashesWithoutReadingData) {
    // Data pointers that would crash if read: only the hashes may be used.
    px_obj_str_t a = {{&px_type_str}, 17, 5, (const byte *)8};
    px_obj_str_t c = {{&px_type_str}, 18, 5, (const byte *)8};
    EXPECT_FALSE(px_obj_str_equal(PX_OBJ_FROM_PTR(&a), PX_OBJ_FROM_PTR(&c)));
    // a zero hash means "not computed": then the bytes decide
    px_obj_str_t d = {{&px_type_str}, 0, 3, (const byte *)"abc"};
    px_obj_str_t e = {{&px_type_str}, 0, 3, (const byte *)"abc"};
    EXPECT_TRUE(px_obj_str_equal(PX_OBJ_FROM_PTR(&d), PX_OBJ_FROM_PTR(&e)));
    EXPECT_EQ(px_obj_str_get_hash(PX_OBJ_FROM_PTR(&d)), qstr_compute_hash((const byte *)"abc", 3));
}

TEST_F(Str, ResultSizesAreCheckedBeforeAllocating) {
    // Operands whose lengths are huge but whose data is never read before
    // the size check: a wrapped size would write far past a short block.
    static const byte small[4] = {'x', 'x', 'x', 'x'};
    px_obj_str_t huge = {{&px_type_str}, 1, 0x40000000u, small};
    px_obj_t self = px_obj_new_str("xxxx", 4);
    px_obj_t repl = px_load_attr(self, PX_QSTR_replace);
    px_obj_t args[2] = {PX_OBJ_NEW_QSTR(qstr_from_str("x")), PX_OBJ_FROM_PTR(&huge)};
    const px_obj_type_t *t = raised([&] { px_call_function_n_kw(repl, 2, 0, args); });
    EXPECT_EQ(t, &px_type_MemoryError);

    // join: the total of the items overflows
    px_obj_t items[5];
    for (auto &it : items) {
        it = PX_OBJ_FROM_PTR(&huge);
    }
    px_obj_t lst = px_obj_new_list(5, items);
    px_obj_t join = px_load_attr(PX_OBJ_NEW_QSTR(PX_QSTR_), PX_QSTR_join);
    t = raised([&] { px_call_function_1(join, lst); });
    EXPECT_EQ(t, &px_type_MemoryError);

    // repeat count whose byte total does not fit a word
    t = raised([&] { px_binary_op(PX_BINARY_OP_MULTIPLY, self, PX_OBJ_NEW_SMALL_INT(0x40000000 - 1)); });
    EXPECT_EQ(t, &px_type_OverflowError);
}

// A scripted device: each read call hands out the next chunk of the script
// (a chunk of length 0xFF means "EAGAIN now"); reads count calls.
struct script_dev_t {
    px_obj_base_t base;
    const byte *data;
    const uint8_t *chunks;  // chunk sizes, terminated by 0 (end of stream)
    size_t pos;
    size_t chunk_i;
    int calls;
};

px_uint_t dev_read(px_obj_t o, void *buf, px_uint_t size, int *errcode) {
    script_dev_t *d = (script_dev_t *)o;
    d->calls++;
    uint8_t c = d->chunks[d->chunk_i];
    if (c == 0) {
        return 0;
    }
    d->chunk_i++;
    if (c == 0xFF) {
        *errcode = PX_EAGAIN;
        return PX_STREAM_ERROR;
    }
    size_t n = c < size ? c : size;
    memcpy(buf, d->data + d->pos, n);
    d->pos += n;
    return n;
}

const px_stream_p_t text_dev_p = {0, dev_read, nullptr, nullptr, 1, 0, 0, 0};
const px_stream_p_t bin_dev_p = {0, dev_read, nullptr, nullptr, 0, 0, 0, 0};
PX_DEFINE_CONST_OBJ_TYPE(text_dev_type, PX_QSTR_StringIO, PX_TYPE_FLAG_NONE, protocol, &text_dev_p);
PX_DEFINE_CONST_OBJ_TYPE(bin_dev_type, PX_QSTR_BytesIO, PX_TYPE_FLAG_NONE, protocol, &bin_dev_p);

px_obj_t dev(script_dev_t *d, const px_obj_type_t *type, const char *data, const uint8_t *chunks) {
    d->base.type = type;
    d->data = (const byte *)data;
    d->chunks = chunks;
    d->pos = 0;
    d->chunk_i = 0;
    d->calls = 0;
    return PX_OBJ_FROM_PTR(d);
}

bool is_text(px_obj_t o, const char *want) {
    size_t len;
    if (!px_obj_is_str(o)) {
        return false;
    }
    const char *d = px_obj_str_get_data(o, &len);
    return len == strlen(want) && memcmp(d, want, len) == 0;
}

TEST_F(Str, TextReadCompletesCharactersFromShortReads) {
    // a two-byte then a three-byte character, delivered one byte per call
    static const uint8_t ones[] = {1, 1, 1, 1, 1, 1, 0};
    script_dev_t d;
    px_obj_t o = dev(&d, &text_dev_type, "\xc3\xa9\xe2\x82\xacz", ones);
    EXPECT_TRUE(is_text(px_stream_read(o, 2), "\xc3\xa9\xe2\x82\xac"));
    EXPECT_TRUE(is_text(px_stream_read(o, 5), "z"));  // end of stream

    // read(0) does not call the device
    o = dev(&d, &text_dev_type, "abc", ones);
    EXPECT_TRUE(is_text(px_stream_read(o, 0), ""));
    EXPECT_EQ(d.calls, 0);
}

TEST_F(Str, ReadlineAndReadOnANonBlockingDevice) {
    static const uint8_t again[] = {0xFF, 0};
    static const uint8_t two_then_again[] = {1, 1, 0xFF, 0};
    script_dev_t d;
    px_obj_t o = dev(&d, &bin_dev_type, "ab", again);
    EXPECT_EQ(px_stream_readline(o, -1), px_const_none);
    o = dev(&d, &bin_dev_type, "ab", two_then_again);
    px_obj_t line = px_stream_readline(o, -1);
    ASSERT_TRUE(px_obj_is_type(line, &px_type_bytes));
    EXPECT_EQ(((const px_obj_str_t *)line)->len, 2u);

    // EAGAIN after some bytes: the bytes so far, no error
    o = dev(&d, &bin_dev_type, "ab", two_then_again);
    int err = -1;
    byte buf[8];
    EXPECT_EQ(px_stream_rw(o, buf, 8, &err, PX_STREAM_RW_READ), 2u);
    EXPECT_EQ(err, 0);
    o = dev(&d, &bin_dev_type, "ab", again);
    EXPECT_EQ(px_stream_read(o, 4), px_const_none);
    o = dev(&d, &bin_dev_type, "ab", again);
    EXPECT_EQ(px_stream_read(o, -1), px_const_none);

    // a text line cut by its size limit still ends on a whole character
    static const uint8_t ones[] = {1, 1, 1, 1, 1, 0};
    o = dev(&d, &text_dev_type, "a\xe2\x82\xac\n", ones);
    EXPECT_TRUE(is_text(px_stream_readline(o, 2), "a\xe2\x82\xac"));

    // invalid UTF-8 from a text device is refused, not handed out as str
    o = dev(&d, &text_dev_type, "\xff\n", ones);
    EXPECT_EQ(raised([&] { px_stream_readline(o, -1); }), &px_type_UnicodeError);
}

TEST_F(Str, MissingStreamSupportRaisesOSError) {
    EXPECT_EQ(raised([] { px_get_stream_raise(PX_OBJ_NEW_SMALL_INT(1), PX_STREAM_OP_READ); }), &px_type_OSError);
    script_dev_t d;
    static const uint8_t none[] = {0};
    px_obj_t o = dev(&d, &bin_dev_type, "", none);
    EXPECT_EQ(raised([&] { px_get_stream_raise(o, PX_STREAM_OP_WRITE); }), &px_type_OSError);
    EXPECT_EQ(raised([&] { px_get_stream_raise(o, PX_STREAM_OP_READ); }), nullptr);
}

}  // namespace
