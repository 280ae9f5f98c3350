// Exceptions from the native side: printing forms, chained and cyclic
// chains, traceback limits and saturation, raising without heap, the errno
// texts, the argument parser's messages and the generic object operations
// whose errors Python code sees.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "py/runtime.h"
#include "py/objexcept.h"
#include "py/gc.h"
#include "py/gc_debug.h"

// These tests build exceptions through the runtime's native constructors, or provoke them by
// calling runtime functions with bad input, and compare the results with exact expected values.
// The fixture gives each test a fresh heap and interned-string state. Printed text passes through
// a print object into one shared string, which has to be emptied before a new text is collected.
// Calls that are expected to raise run under a non-local-return handler that hands the exception
// back as an ordinary object, so most message tests are tables of an exception and its text.
// Several tests also write directly to the native exception fields to reach states that are slow
// or awkward to produce otherwise.
__attribute__((weak)) px_state_ctx_t px_state_ctx;

namespace {

// Static storage for the collected heap. SetUp hands the whole array to gc_init before each test,
// so an object made in one test must not be kept for the next.
alignas(16) byte heap_area[1024 * 1024];
alignas(16) byte pystack_area[4096];

// Collects whatever is printed through capture. Printing only appends, so a test that reads it
// directly has to clear it first or it will see the text of the previous print as well.
std::string out;
// Print callback that may be called many times for one object, hence the append. The context
// argument is ignored because capture passes null for it.
void sink(void *, const char *s, size_t n) {
    out.append(s, n);
}
const px_print_t capture = {nullptr, sink};

class Exc : public ::testing::Test {
protected:
    // Puts the per-thread state back to a known start. The handler chain and pending exception are
    // cleared first so that nothing left by an earlier test can be jumped to or raised. Interned
    // strings are reset along with the heap, so names made with Q belong to one test and should
    // not be cached in statics.
    void SetUp() override {
        PX_STATE_THREAD(nlr_top) = nullptr;
        PX_STATE_THREAD(nlr_jump_callback_top) = nullptr;
        PX_STATE_THREAD(px_pending_exception) = PX_OBJ_NULL;
        px_stack_ctrl_init();
        // The limit counts from the stack position recorded by the call above, so the two belong
        // in this order. One test lowers it to 32 KiB, and setting it here restores it for the
        // next.
        px_stack_set_limit(256 * 1024);
        gc_init(heap_area, heap_area + sizeof(heap_area));
        px_pystack_init(pystack_area, pystack_area + sizeof(pystack_area));
        qstr_init();
        out.clear();
    }
    void TearDown() override {
        gc_deinit();
    }
};

// Returns a copy, so results of two calls can be held side by side, but it wipes whatever the
// shared buffer held before.
std::string text_of(px_obj_t o, px_print_kind_t kind) {
    out.clear();
    px_obj_print_helper(&capture, o, kind);
    return out;
}

// Runs f; returns the exception it raised, or null.
template <typename F>
px_obj_t raised(F f) {
    nlr_buf_t nlr;
    // nlr_push returns 0 when the handler is set up and nonzero when a raise jumps back here. The
    // handler is popped only on the normal path, because the jump has already removed it. That
    // jump does not unwind C++ frames, so f should not own objects with destructors; the lambdas
    // passed in here hold plain values.
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return PX_OBJ_NULL;
    }
    return (px_obj_t)nlr.ret_val;
}

// Names the firmware itself never mentions are interned at run time.
qstr Q(const char *s) {
    return qstr_from_str(s);
}

px_obj_t S(const char *s) {
    return px_obj_new_str(s, strlen(s));
}
px_obj_t I(px_int_t v) {
    return PX_OBJ_NEW_SMALL_INT(v);
}

TEST_F(Exc, PrintingForms) {
    px_obj_t two[2] = {I(1), I(2)};
    // With two arguments the second is added after the errno text, as in "[Errno 2] No such
    // file/directory: x".
    px_obj_t os_two[2] = {I(2), S("x")};
    px_obj_t one_x = S("x");
    // Three levels of errno knowledge: 2 has a descriptive text, 9 has just its symbolic name
    // EBADF, and 99 is unknown, so it prints as a plain argument without the "[Errno" form.
    px_obj_t n2 = I(2), n99 = I(99), n9 = I(9);
    struct {
        px_obj_t exc;
        px_print_kind_t kind;
        const char *expect;
    } cases[] = {
        {px_obj_new_exception(&px_type_ValueError), PRINT_STR, ""},
        {px_obj_new_exception(&px_type_ValueError), PRINT_EXC, "ValueError: "},
        {px_obj_new_exception(&px_type_ValueError), PRINT_REPR, "ValueError()"},
        {px_obj_new_exception_args(&px_type_ValueError, 1, &one_x), PRINT_STR, "x"},
        {px_obj_new_exception_args(&px_type_ValueError, 1, &one_x), PRINT_REPR, "ValueError('x',)"},
        {px_obj_new_exception_args(&px_type_ValueError, 2, two), PRINT_STR, "(1, 2)"},
        {px_obj_new_exception_args(&px_type_ValueError, 2, two), PRINT_EXC, "ValueError: (1, 2)"},
        {px_obj_new_exception_args(&px_type_OSError, 1, &n2), PRINT_STR, "[Errno 2] No such file/directory"},
        {px_obj_new_exception_args(&px_type_OSError, 2, os_two), PRINT_EXC, "OSError: [Errno 2] No such file/directory: x"},
        {px_obj_new_exception_args(&px_type_OSError, 1, &n9), PRINT_STR, "[Errno 9] EBADF"},
        {px_obj_new_exception_args(&px_type_OSError, 1, &n99), PRINT_STR, "99"},
        {px_obj_new_exception_args(&px_type_TimeoutError, 1, &n2), PRINT_STR, "2"},  // subclasses: no errno form
        {px_obj_new_exception_msg_varg(&px_type_TypeError, PX_ERROR_TEXT("%q got %d"), (qstr)PX_QSTR_len, 3), PRINT_EXC, "TypeError: len got 3"},
        {px_obj_new_exception_msg(&px_type_KeyError, PX_ERROR_TEXT("100% plain")), PRINT_STR, "100% plain"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(text_of(c.exc, c.kind), c.expect);
    }
}

TEST_F(Exc, HierarchyAndMatching) {
    // Chosen because it sits several levels deep: the match has to climb through ConnectionError
    // and OSError up to BaseException, yet must not accept the sibling TimeoutError.
    px_obj_t e = px_obj_new_exception(&px_type_BrokenPipeError);
    const px_obj_type_t *yes[] = {&px_type_BrokenPipeError, &px_type_ConnectionError, &px_type_OSError,
        &px_type_Exception, &px_type_BaseException};
    const px_obj_type_t *no[] = {&px_type_TimeoutError, &px_type_ValueError, &px_type_KeyboardInterrupt};
    for (auto t : yes) {
        EXPECT_TRUE(px_obj_exception_match(e, t)) << qstr_str(t->name);
    }
    for (auto t : no) {
        EXPECT_FALSE(px_obj_exception_match(e, t)) << qstr_str(t->name);
    }
    // The match accepts an exception type as well as an instance, which is why a bare type object
    // is passed here.
    EXPECT_TRUE(px_obj_exception_match(PX_OBJ_FROM_PTR(&px_type_KeyError), &px_type_LookupError));
    // ReloadException lies outside Exception, so a handler for Exception does not match it.
    EXPECT_FALSE(px_obj_exception_match(PX_OBJ_FROM_PTR(&px_type_ReloadException), &px_type_Exception));
    EXPECT_TRUE(px_obj_is_exception_type(PX_OBJ_FROM_PTR(&px_type_FutureWarning)));
    EXPECT_FALSE(px_obj_is_exception_type(PX_OBJ_FROM_PTR(&px_type_int)));
    EXPECT_TRUE(px_obj_is_native_exception_instance(e));
    EXPECT_FALSE(px_obj_is_exception_instance(I(3)));
}

// Five frames, innermost first as the interpreter appends them.
px_obj_t five_frames(void) {
    px_obj_t e = px_obj_new_exception(&px_type_RuntimeError);
    const qstr blocks[] = {Q("f1"), Q("f2"), Q("f3"), Q("f4"), PX_QSTR__lt_module_gt_};
    for (int i = 0; i < 5; ++i) {
        // Lines run from 10 for f1 to 50 for the module, so a line number identifies its frame in
        // the expected texts.
        px_obj_exception_add_traceback(e, Q("code.py"), (size_t)(10 * (i + 1)), blocks[i]);
    }
    return e;
}

// A positive limit counts from the outermost frame and a negative one from the innermost, which
// also reverses the printing order: 2 gives the module and f4, -2 gives f1 and f2. A limit larger
// than the five frames prints them all. At this level 0 means no limit, unlike limit=0 in the
// Python-visible function tested further down.
TEST_F(Exc, TracebackLimits) {
    px_obj_t e = five_frames();
    struct {
        px_int_t limit;
        const char *lines;
    } cases[] = {
        {0, "<module>50 f440 f330 f220 f110 "},
        {2, "<module>50 f440 "},
        {-2, "f110 f220 "},
        {9, "<module>50 f440 f330 f220 f110 "},
        {-9, "f110 f220 f330 f440 <module>50 "},
    };
    for (auto &c : cases) {
        out.clear();
        px_obj_print_exception_with_limit(&capture, e, c.limit);
        // condense "  File "code.py", line N, in B" to "BN "
        std::string got;
        size_t p = 0;
        while ((p = out.find("line ", p)) != std::string::npos) {
            size_t comma = out.find(", in ", p);
            size_t nl = out.find('\n', p);
            got += out.substr(comma + 5, nl - comma - 5) + out.substr(p + 5, comma - p - 5) + " ";
            // Continuing from the line's end makes the next search find the following frame
            // instead of this one again.
            p = nl;
        }
        EXPECT_EQ(got, c.lines) << "limit " << c.limit;
    }
    out.clear();
    px_obj_print_exception(&capture, e);
    // 35 is the length of the header with its newline, and 15 below is the length of
    // "RuntimeError: " plus newline. The colon and space stay even though the exception has no
    // arguments.
    EXPECT_EQ(out.substr(0, 35), "Traceback (most recent call last):\n");
    EXPECT_NE(out.find("  File \"code.py\", line 50, in <module>\n"), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 15), "RuntimeError: \n");

    // an entry without a block name ends right after the line number
    px_obj_t s = px_obj_new_exception(&px_type_SyntaxError);
    px_obj_exception_add_traceback(s, Q("code.py"), 3, 0);
    out.clear();
    px_obj_print_exception(&capture, s);
    EXPECT_EQ(out, "Traceback (most recent call last):\n  File \"code.py\", line 3\nSyntaxError: \n");
}

TEST_F(Exc, ChainsPrintEachExceptionOnce) {
    px_obj_t a_arg = S("A"), b_arg = S("B");
    px_obj_t a = px_obj_new_exception_args(&px_type_ValueError, 1, &a_arg);
    px_obj_t b = px_obj_new_exception_args(&px_type_KeyError, 1, &b_arg);
    // The links are set on the native structs directly, so each combination of context, cause and
    // suppress flag can be built without raising anything.
    px_obj_exception_t *na = px_obj_exception_get_native(a);
    px_obj_exception_t *nb = px_obj_exception_get_native(b);

    // raised while handling: the handled one first
    na->context = nb;
    out.clear();
    px_obj_print_exception(&capture, a);
    EXPECT_EQ(out, "KeyError: B\n\nDuring handling of the above exception, another exception occurred:\n\nValueError: A\n");

    // direct cause wins when the context is suppressed
    na->context = nullptr;
    na->cause = nb;
    na->suppress_context = true;
    out.clear();
    px_obj_print_exception(&capture, a);
    EXPECT_EQ(out, "KeyError: B\n\nThe above exception was the direct cause of the following exception:\n\nValueError: A\n");

    // a cycle: a -> b -> a prints a and b once each, and leaves no marks
    na->cause = nullptr;
    na->suppress_context = false;
    // Printing starts at a, follows its context to b, and stops there because b leads back to a,
    // which is already marked. The deepest exception comes out first, hence B before A.
    na->context = nb;
    nb->context = na;
    out.clear();
    px_obj_print_exception(&capture, a);
    EXPECT_EQ(out, "KeyError: B\n\nDuring handling of the above exception, another exception occurred:\n\nValueError: A\n");
    // The marks live in the exceptions themselves, so one left set would make a later print take
    // the exception for already visited.
    EXPECT_FALSE(na->marked);
    EXPECT_FALSE(nb->marked);

    // an exception that is its own context prints once
    nb->context = nb;
    out.clear();
    px_obj_print_exception(&capture, b);
    EXPECT_EQ(out, "KeyError: B\n");
}

TEST_F(Exc, TracebackStopsAtItsCounterLimit) {
    px_obj_t e = px_obj_new_exception(&px_type_RuntimeError);
    // A first real entry creates the traceback object whose fields are replaced below.
    px_obj_exception_add_traceback(e, Q("code.py"), 1, Q("f1"));
    px_obj_traceback_t *tb = px_obj_exception_get_native(e)->traceback;
    // Pretend 21844 frames were recorded already.
    size_t *big = (size_t *)m_malloc(65532 * sizeof(size_t));
    memset(big, 0, 65532 * sizeof(size_t));
    tb->data = big;
    tb->alloc = 65532;
    tb->len = 65532;
    px_obj_exception_add_traceback(e, Q("code.py"), 2, Q("f2"));
    EXPECT_EQ(tb->len, 65535);
    // The new frame fills words 65532 to 65534, with its line number in the middle one.
    EXPECT_EQ(tb->data[65533], 2u);
    px_obj_exception_add_traceback(e, Q("code.py"), 3, Q("f3"));
    EXPECT_EQ(tb->len, 65535);  // full: kept, not wrapped
    EXPECT_EQ(tb->alloc, 65535);
    EXPECT_EQ(tb->data[65533], 2u);
}

TEST_F(Exc, RaisingWithoutHeapStaysReportable) {
    // Interned before the heap is locked, since adding a new name may need an allocation.
    qstr file = Q("code.py"), f1 = Q("f1"), f2 = Q("f2");
    gc_lock();
    px_obj_t e = px_obj_new_exception_msg_varg(&px_type_ValueError, PX_ERROR_TEXT("value %d"), 5);
    px_obj_exception_add_traceback(e, file, 7, f1);
    px_obj_exception_add_traceback(e, file, 8, f2);  // no room: skipped
    gc_unlock();
    // With no heap the preallocated emergency object is used. It keeps the exception type but not
    // the formatted message, so the text below ends at "ValueError: " without "value 5".
    EXPECT_EQ(e, PX_OBJ_FROM_PTR(&PX_STATE_VM(px_emergency_exception_obj)));
    EXPECT_EQ(px_obj_get_type(e), &px_type_ValueError);
    size_t n, *values;
    px_obj_exception_get_traceback(e, &n, &values);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(values[1], 7u);
    out.clear();
    px_obj_print_exception(&capture, e);
    EXPECT_EQ(out, "Traceback (most recent call last):\n  File \"code.py\", line 7, in f1\nValueError: \n");
}

TEST_F(Exc, MessagesGrowPastTheFormatLength) {
    std::string longer(300, 'z');
    // The format has 4 characters while the result has 302, so a buffer sized from the format
    // alone must grow to hold the argument.
    px_obj_t e = px_obj_new_exception_msg_varg(&px_type_ValueError, PX_ERROR_TEXT("<%s>"), longer.c_str());
    EXPECT_EQ(text_of(e, PRINT_STR), "<" + longer + ">");
}

TEST_F(Exc, AMessageThatFailedToGrowStaysTruncated) {
    // One-block holes between live blocks: the message buffer starts in one
    // and can grow only by moving, which fails once; the later pieces would
    // fit after another move but must not be appended to the cut text.
    std::vector<void *> blocks;
    for (int i = 0; i < 64; i++) {
        blocks.push_back(gc_alloc(16, 0));
    }
    // Freeing every second block leaves 16-byte holes with live neighbours, so a buffer placed in
    // one cannot be extended in place. The 13-character format fits such a hole, but the 40 z's do
    // not.
    for (int i = 0; i < 64; i += 2) {
        gc_free(blocks[i]);
    }
    std::string longer(40, 'z');
    gc_debug_fail_countdown = 1;  // the buffer is allocated, its growth is not
    px_obj_t e = px_obj_new_exception_msg_varg(&px_type_TypeError, PX_ERROR_TEXT("%s must be %s"), longer.c_str(), "Warning");
    // Failure injection is switched off again before printing, so that later allocations are not
    // hit by it.
    gc_debug_fail_countdown = -1;
    std::string text = text_of(e, PRINT_STR);
    std::string full = longer + " must be Warning";
    EXPECT_LT(text.size(), full.size());
    // The message must be a true prefix of the full text. If " must be " or "Warning" were
    // appended after the failed growth, the text would still be shorter than the full one but
    // would no longer match its start.
    EXPECT_EQ(full.compare(0, text.size(), text), 0) << text;
}

TEST_F(Exc, AttributesLoadAndStore) {
    px_obj_t args[3] = {I(2), S("gone"), S("f.txt")};
    px_obj_t e = px_obj_new_exception_args(&px_type_OSError, 3, args);
    // The two slots form the attribute protocol. Null in the first asks for a load, and the value
    // is returned there. The sentinel in the first with a value in the second asks for a store,
    // and the first is set to null once the store is done.
    px_obj_t dest[2] = {PX_OBJ_NULL, PX_OBJ_NULL};
    px_obj_exception_attr(e, PX_QSTR_errno, dest);
    EXPECT_EQ(dest[0], I(2));
    // Has to be reset before each load, because a value left from the previous one would no longer
    // read as a load request.
    dest[0] = dest[1] = PX_OBJ_NULL;
    px_obj_exception_attr(e, PX_QSTR_filename, dest);
    EXPECT_EQ(text_of(dest[0], PRINT_STR), "f.txt");
    dest[0] = dest[1] = PX_OBJ_NULL;
    px_obj_exception_attr(e, PX_QSTR_filename2, dest);
    // The attribute exists on OSError but was not among the three arguments, so it loads as None
    // instead of being reported as missing.
    EXPECT_EQ(dest[0], px_const_none);

    // Only the errno is given here, so strerror comes from the errno table and not from an
    // argument such as "gone" above.
    px_obj_t one = px_obj_new_exception_args(&px_type_OSError, 1, args);
    dest[0] = dest[1] = PX_OBJ_NULL;
    px_obj_exception_attr(one, PX_QSTR_strerror, dest);
    EXPECT_EQ(text_of(dest[0], PRINT_STR), "No such file/directory");

    // errno is OSError's only
    px_obj_t v = px_obj_new_exception(&px_type_ValueError);
    dest[0] = dest[1] = PX_OBJ_NULL;
    px_obj_exception_attr(v, PX_QSTR_errno, dest);
    // A slot still null after a load means that the exception has no such attribute.
    EXPECT_EQ(dest[0], PX_OBJ_NULL);

    // storing __cause__ also suppresses the context
    px_obj_t store[2] = {PX_OBJ_SENTINEL, e};
    px_obj_exception_attr(v, PX_QSTR___cause__, store);
    EXPECT_EQ(store[0], PX_OBJ_NULL);
    EXPECT_TRUE(px_obj_exception_get_native(v)->suppress_context);
    px_obj_t bad[2] = {PX_OBJ_SENTINEL, I(1)};
    px_obj_t err = raised([&] { px_obj_exception_attr(v, PX_QSTR___context__, bad); });
    ASSERT_NE(err, PX_OBJ_NULL);
    EXPECT_EQ(text_of(err, PRINT_EXC), "TypeError: __context__ must be of type BaseException or None, not int");
    px_obj_t bad_tb[2] = {PX_OBJ_SENTINEL, I(1)};
    err = raised([&] { px_obj_exception_attr(v, PX_QSTR___traceback__, bad_tb); });
    EXPECT_EQ(text_of(err, PRINT_STR), "__traceback__ must be of type traceback or None, not int");
    // anything else is refused
    px_obj_t other[2] = {PX_OBJ_SENTINEL, I(1)};
    px_obj_exception_attr(v, PX_QSTR_args, other);
    // The sentinel is still in place, which tells the caller that the store was not carried out;
    // compare the null after the successful __cause__ store.
    EXPECT_EQ(other[0], PX_OBJ_SENTINEL);
}

TEST_F(Exc, ErrnoTexts) {
    char buf[PX_ERRNO_TEXT_BUF_SIZE];
    EXPECT_STREQ(px_common_errno_to_str(I(PX_ENOENT), buf, sizeof(buf)), "No such file/directory");
    EXPECT_STREQ(px_common_errno_to_str(I(PX_EROFS), buf, sizeof(buf)), "Read-only filesystem");
    EXPECT_STREQ(px_common_errno_to_str(I(PX_ETIMEDOUT), buf, sizeof(buf)), "ETIMEDOUT");
    // Too small for the description and for "ENOENT" itself, so the fallback name cannot have been
    // written into this buffer. Callers must use the returned pointer and not assume that it
    // equals buf.
    char tiny[4];
    EXPECT_STREQ(px_common_errno_to_str(I(PX_ENOENT), tiny, sizeof(tiny)), "ENOENT");  // text does not fit
    // An unknown number or a non-integer gives null, whereas the interned-string variant below
    // reports an unknown number as 0.
    EXPECT_EQ(px_common_errno_to_str(I(99), buf, sizeof(buf)), nullptr);
    EXPECT_EQ(px_common_errno_to_str(S("2"), buf, sizeof(buf)), nullptr);
    EXPECT_EQ(px_errno_to_str(I(PX_EINPROGRESS)), (qstr)PX_QSTR_EINPROGRESS);
    EXPECT_EQ(px_errno_to_str(I(3)), (qstr)0);
}

std::string error_text(px_obj_t e) {
    // The "(none)" marker lets calls that should succeed share a table with those that should
    // raise.
    return e == PX_OBJ_NULL ? "(none)" : text_of(e, PRINT_EXC);
}

TEST_F(Exc, ArgumentCountMessages) {
    // The signature holds the minimum, the maximum and whether keywords are accepted. Equal bounds
    // give the "takes 2" wording, while a range gives either the number missing or the upper
    // bound. The fourth case has a valid positional count, so the keyword is its sole reason to
    // fail.
    struct {
        size_t n_args, n_kw;
        uint32_t sig;
        const char *expect;
    } cases[] = {
        {0, 0, PX_OBJ_FUN_MAKE_SIG(1, 3, false), "TypeError: function missing 1 required positional arguments"},
        {4, 0, PX_OBJ_FUN_MAKE_SIG(1, 3, false), "TypeError: function expected at most 3 arguments, got 4"},
        {1, 0, PX_OBJ_FUN_MAKE_SIG(2, 2, false), "TypeError: function takes 2 positional arguments but 1 were given"},
        {1, 1, PX_OBJ_FUN_MAKE_SIG(0, 3, false), "TypeError: function doesn't take keyword arguments"},
        {2, 1, PX_OBJ_FUN_MAKE_SIG(1, 3, true), "(none)"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(error_text(raised([&] { px_arg_check_num_sig(c.n_args, c.n_kw, c.sig); })), c.expect);
    }
}

TEST_F(Exc, ArgumentParserMessages) {
    // One entry of each kind: a required integer, a keyword-only flag and an optional object with
    // a default.
    const px_arg_t allowed[] = {
        {(uint16_t)Q("a"), PX_ARG_REQUIRED | PX_ARG_INT, {.u_int = 0}},
        {(uint16_t)Q("b"), PX_ARG_KW_ONLY | PX_ARG_BOOL, {.u_bool = false}},
        {(uint16_t)Q("c"), PX_ARG_OBJ, {.u_rom_obj = px_const_none}},
    };
    px_obj_t qa = PX_OBJ_NEW_QSTR(Q("a")), qb = PX_OBJ_NEW_QSTR(Q("b")), qz = PX_OBJ_NEW_QSTR(Q("z"));
    // Arguments are laid out flat: positionals first, then name and value pairs. In the second
    // case the extra value meets b, which is keyword-only, so it counts as surplus. In the third,
    // a was already filled by position, so the keyword a is left over and reported as unexpected.
    struct {
        size_t n_pos, n_kw;
        px_obj_t args[6];
        const char *expect;
    } cases[] = {
        {1, 0, {I(1)}, "(none)"},
        {2, 0, {I(1), I(2)}, "TypeError: extra positional arguments given"},
        {1, 1, {I(1), qa, I(1)}, "TypeError: unexpected keyword argument 'a'"},
        {1, 1, {I(1), qz, I(1)}, "TypeError: unexpected keyword argument 'z'"},
        {0, 1, {qb, px_const_true}, "TypeError: 'a' argument required"},
        {1, 0, {S("x")}, "TypeError: can't convert str to int"},
        {0, 2, {qa, I(5), qb, I(3)}, "(none)"},
    };
    for (auto &c : cases) {
        px_arg_val_t vals[3];
        std::string got = error_text(raised([&] {
            px_arg_parse_all_kw_array(c.n_pos, c.n_kw, c.args, PX_ARRAY_SIZE(allowed), allowed, vals);
        }));
        EXPECT_EQ(got, c.expect);
    }
    // Repeats the last successful case outside the loop, because the table checks messages but not
    // parsed values. The integer 3 given for b becomes true, and c, which is absent, receives its
    // default.
    px_arg_val_t vals[3];
    px_obj_t kw[4] = {qa, I(5), qb, I(3)};
    px_arg_parse_all_kw_array(0, 2, kw, PX_ARRAY_SIZE(allowed), allowed, vals);
    EXPECT_EQ(vals[0].u_int, 5);
    EXPECT_TRUE(vals[1].u_bool);
    EXPECT_EQ(vals[2].u_obj, px_const_none);
}

TEST_F(Exc, ValidatorMessages) {
    // The calls run while the table is being initialised, so the loop below just compares texts.
    // Similar checks differ in type: 9 outside 1 to 8 is a ValueError as a plain integer but an
    // IndexError as an index. The final entry confirms that None passes the or-none variant.
    struct {
        px_obj_t e;
        const char *expect;
    } cases[] = {
        {raised([] { px_arg_validate_int_min(-1, 0, PX_QSTR_x); }), "ValueError: x must be >= 0"},
        {raised([] { px_arg_validate_int_range(9, 1, 8, PX_QSTR_x); }), "ValueError: x must be 1-8"},
        {raised([] { px_arg_validate_index_range(9, 1, 8, PX_QSTR_x); }), "IndexError: x out of range"},
        {raised([] { px_arg_validate_length(2, 3, PX_QSTR_x); }), "ValueError: x length must be 3"},
        {raised([] { px_arg_validate_length_min(2, 3, PX_QSTR_x); }), "ValueError: x length must be >= 3"},
        {raised([] { px_arg_validate_type(I(1), &px_type_list, PX_QSTR_x); }), "TypeError: x must be of type list, not int"},
        {raised([] { px_arg_validate_type_or_none(I(1), &px_type_list, PX_QSTR_x); }), "TypeError: x must be of type list or None, not int"},
        {raised([] { px_arg_validate_type_int(px_obj_new_float(1.5f), PX_QSTR_x); }), "TypeError: x must be of type int, not float"},
        {raised([] { px_arg_validate_type_float(px_const_none, PX_QSTR_x); }), "TypeError: x must be of type float, not NoneType"},
        {raised([] { px_arg_validate_obj_float_non_negative(px_obj_new_float(-1.0f), 0, PX_QSTR_x); }), "ValueError: x must be >= 0"},
        {raised([] { px_arg_error_invalid(PX_QSTR_x); }), "ValueError: Invalid x"},
        {raised([] { px_arg_error_unimpl_kw(); }), "NotImplementedError: keyword argument(s) not implemented - use normal args instead"},
        {raised([] { px_arg_validate_type_or_none(px_const_none, &px_type_list, PX_QSTR_x); }), "(none)"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(error_text(c.e), c.expect);
    }
    // A null object stands for an argument that was not given, and the default is returned in its
    // place.
    EXPECT_EQ(px_arg_validate_obj_float_non_negative(PX_OBJ_NULL, 2.5f, PX_QSTR_x), 2.5f);
}

TEST_F(Exc, VarUints) {
    // Each byte carries 7 bits, highest group first, and a set top bit means that another byte
    // follows. So 0x81 0x48 is 1 * 128 + 72 = 200, and 0x83 0xff 0x7f is 65535.
    const byte enc[] = {0x00, 0x81, 0x48, 0x7f, 0x83, 0xff, 0x7f};
    const byte *p = enc;
    EXPECT_EQ(px_decode_uint(&p), 0u);
    EXPECT_EQ(px_decode_uint(&p), 200u);
    // This form reads the value without moving the pointer, so the skip below is needed to reach
    // the next number.
    EXPECT_EQ(px_decode_uint_value(p), 127u);
    p = px_decode_uint_skip(p);
    EXPECT_EQ(px_decode_uint(&p), (3u << 14) | (0x7fu << 7) | 0x7fu);
    // Ending exactly at the array's end shows that each call consumed the right number of bytes.
    EXPECT_EQ(p, enc + sizeof(enc));
}

TEST_F(Exc, GenericOperationErrors) {
    px_obj_t lst = px_obj_new_list(0, nullptr);
    // The third argument of px_obj_subscr selects the operation: the sentinel loads, null deletes
    // and any other object stores. The same object and index therefore give three different
    // messages.
    struct {
        px_obj_t e;
        const char *expect;
    } cases[] = {
        {raised([&] { px_get_index(&px_type_list, 0, I(-1), false); }), "IndexError: index out of range"},
        {raised([&] { px_get_index(&px_type_list, 3, S("1"), false); }), "TypeError: list indices must be integers, not str"},
        {raised([&] { px_obj_len(I(1)); }), "TypeError: object of type 'int' has no len()"},
        {raised([&] { px_obj_subscr(I(1), I(0), PX_OBJ_SENTINEL); }), "TypeError: 'int' object isn't subscriptable"},
        {raised([&] { px_obj_subscr(I(1), I(0), PX_OBJ_NULL); }), "TypeError: 'int' object doesn't support item deletion"},
        {raised([&] { px_obj_subscr(I(1), I(0), I(2)); }), "TypeError: 'int' object doesn't support item assignment"},
        {raised([&] { px_obj_get_int(px_const_none); }), "TypeError: can't convert NoneType to int"},
        {raised([&] { px_obj_get_float(lst); }), "TypeError: can't convert list to float"},
        {raised([&] { size_t n; px_obj_t *items; px_obj_get_array(I(1), &n, &items); }), "TypeError: object 'int' isn't a tuple or list"},
        {raised([&] { px_obj_t *items; px_obj_get_array_fixed_n(lst, 2, &items); }), "ValueError: requested length 2 but object has length 0"},
        {raised([&] { px_buffer_info_t bi; px_get_buffer(I(1), &bi, PX_BUFFER_READ | PX_BUFFER_RAISE_IF_UNSUPPORTED); }), "TypeError: object with buffer protocol required"},
        {raised([&] { px_obj_print_helper(&capture, px_obj_new_set(0, nullptr), PRINT_JSON); }), "TypeError: can't convert set to json"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(error_text(c.e), c.expect);
    }
    // With the last argument true, an index is clamped as for a slice: -100 becomes 0 and 100
    // becomes the length 5. With false, -1 counts from the end and gives 4, while an index outside
    // the list raises.
    EXPECT_EQ(px_get_index(&px_type_list, 5, I(-100), true), 0u);
    EXPECT_EQ(px_get_index(&px_type_list, 5, I(100), true), 5u);
    EXPECT_EQ(px_get_index(&px_type_list, 5, I(-1), false), 4u);
    px_buffer_info_t bi;
    // Without the raise flag, an unsupported object is reported through the return value instead
    // of an exception.
    EXPECT_FALSE(px_get_buffer(I(1), &bi, PX_BUFFER_READ));
}

TEST_F(Exc, TypesTruthAndIdentity) {
    EXPECT_EQ(px_obj_get_type(px_const_none), &px_type_NoneType);
    EXPECT_EQ(px_obj_get_type(px_const_false), &px_type_bool);
    EXPECT_EQ(px_obj_get_type(px_const_true), &px_type_bool);
    EXPECT_EQ(px_obj_get_type(PX_OBJ_NEW_QSTR(PX_QSTR_append)), &px_type_str);
    EXPECT_EQ(px_obj_get_type(PX_OBJ_NEW_QSTR(PX_QSTR_args)), &px_type_str);
    EXPECT_EQ(px_obj_get_type(px_obj_new_float(1.5f)), &px_type_float);
    EXPECT_EQ(px_obj_get_type(I(-5)), &px_type_int);
    // A small integer is stored shifted left by one with the low bit set, so 1 is the word 3.
    EXPECT_EQ(px_obj_id(I(1)), I(3));  // the word's signed value
    px_obj_t nan = px_obj_new_float(NAN);
    // Both operands are the same object, so this fails if equality takes identity as proof for
    // floats.
    EXPECT_EQ(px_obj_equal_not_equal(PX_BINARY_OP_EQUAL, nan, nan), px_const_false);
    EXPECT_EQ(px_obj_equal_not_equal(PX_BINARY_OP_NOT_EQUAL, nan, nan), px_const_true);
    EXPECT_TRUE(px_obj_equal(I(1), px_obj_new_float(1.0f)));
    // The same single character as text and as bytes must compare unequal.
    EXPECT_FALSE(px_obj_equal(PX_OBJ_NEW_QSTR(Q("a")), px_obj_new_bytes((const byte *)"a", 1)));
    EXPECT_TRUE(px_obj_equal(px_const_true, I(1)));
    EXPECT_FALSE(px_obj_is_true(px_obj_new_list(0, nullptr)));
    EXPECT_TRUE(px_obj_is_true(PX_OBJ_FROM_PTR(&px_const_ellipsis_obj)));  // no BOOL, no length
    EXPECT_EQ(text_of(PX_OBJ_FROM_PTR(&px_const_ellipsis_obj), PRINT_REPR), "Ellipsis");
    EXPECT_EQ(text_of(px_const_notimplemented, PRINT_STR), "NotImplemented");
    EXPECT_EQ(text_of(px_const_true, PRINT_JSON), "true");
    EXPECT_EQ(text_of(px_const_none, PRINT_JSON), "null");
}

TEST_F(Exc, SelfContainingEqualityRaisesRuntimeError) {
    // A lower limit makes the endless recursion hit the stack check sooner, well before the real
    // stack runs out.
    px_stack_set_limit(32 * 1024);
    px_obj_t a = px_obj_new_list(0, nullptr);
    px_obj_t b = px_obj_new_list(0, nullptr);
    // Each list contains itself, so comparing the first elements of a and b is again the
    // comparison of a with b. Two separate lists are needed, as comparing one list with itself
    // could be settled by identity.
    px_obj_list_append(a, a);
    px_obj_list_append(b, b);
    px_obj_t e = raised([&] { px_obj_equal(a, b); });
    ASSERT_NE(e, PX_OBJ_NULL);
    EXPECT_EQ(px_obj_get_type(e), &px_type_RuntimeError);
}

}  // namespace

namespace {

px_obj_t traceback_fun(qstr name) {
    px_map_t *globals = &px_module_traceback.globals->map;
    // The name must exist in the module's globals, because the lookup result is dereferenced at
    // once.
    return px_map_lookup(globals, PX_OBJ_NEW_QSTR(name), PX_MAP_LOOKUP)->value;
}

TEST_F(Exc, TracebackModule) {
    px_obj_t fmt = traceback_fun(PX_QSTR_format_exception);
    px_obj_t prn = traceback_fun(PX_QSTR_print_exception);
    px_obj_t e = five_frames();
    px_obj_t limit = PX_OBJ_NEW_QSTR(PX_QSTR_limit);

    // one string holding the whole text
    px_obj_t args[3] = {e, limit, I(1)};
    px_obj_t lst = px_call_function_n_kw(fmt, 1, 1, args);
    size_t n;
    px_obj_t *items;
    px_obj_get_array(lst, &n, &items);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(text_of(items[0], PRINT_STR),
        "Traceback (most recent call last):\n  File \"code.py\", line 50, in <module>\nRuntimeError: \n");

    // limit=0 and tb=None print no frames; the exception keeps its traceback
    px_obj_t no_frames[3] = {e, limit, I(0)};
    lst = px_call_function_n_kw(fmt, 1, 1, no_frames);
    px_obj_get_array(lst, &n, &items);
    EXPECT_EQ(text_of(items[0], PRINT_STR), "RuntimeError: \n");
    // The third argument is the traceback. Passing None explicitly suppresses the frames, whereas
    // leaving it out, as in the first call, uses the exception's own.
    px_obj_t tb_none[3] = {e, px_const_none, px_const_none};
    lst = px_call_function_n_kw(fmt, 3, 0, tb_none);
    px_obj_get_array(lst, &n, &items);
    EXPECT_EQ(text_of(items[0], PRINT_STR), "RuntimeError: \n");
    size_t words;
    size_t *values;
    px_obj_exception_get_traceback(e, &words, &values);
    // Five frames of three words each, so nothing was removed from the exception to print it
    // without frames.
    EXPECT_EQ(words, 15u);

    // value wins over the first argument; a traceback given replaces the own one
    px_obj_t other = px_obj_new_exception(&px_type_KeyError);
    px_obj_exception_add_traceback(other, Q("lib.py"), 4, Q("g"));
    px_obj_t other_tb = PX_OBJ_FROM_PTR(px_obj_exception_get_native(other)->traceback);
    // The first argument is None and the exception comes second, so the type line must come from
    // the value, while the frame comes from the KeyError's traceback.
    px_obj_t three[3] = {px_const_none, e, other_tb};
    lst = px_call_function_n_kw(fmt, 3, 0, three);
    px_obj_get_array(lst, &n, &items);
    EXPECT_EQ(text_of(items[0], PRINT_STR),
        "Traceback (most recent call last):\n  File \"lib.py\", line 4, in g\nRuntimeError: \n");
    px_obj_exception_get_traceback(e, &words, &values);
    // The replacement applies to that one call; the exception still has its own five frames
    // afterwards.
    EXPECT_EQ(words, 15u);

    // Covers a keyword that format_exception does not take, a first argument that is no exception,
    // and a traceback of the wrong type given to print_exception.
    struct {
        px_obj_t e;
        const char *expect;
    } errors[] = {
        {raised([&] {
            px_obj_t a[3] = {e, PX_OBJ_NEW_QSTR(PX_QSTR_file), px_const_none};
            px_call_function_n_kw(fmt, 1, 1, a);
        }), "TypeError: unexpected keyword argument 'file'"},
        {raised([&] {
            px_obj_t a[1] = {I(42)};
            px_call_function_n_kw(fmt, 1, 0, a);
        }), "TypeError: invalid exception"},
        {raised([&] {
            px_obj_t a[3] = {e, px_const_none, I(5)};
            px_call_function_n_kw(prn, 3, 0, a);
        }), "TypeError: tb must be of type traceback, not int"},
    };
    for (auto &c : errors) {
        EXPECT_EQ(error_text(c.e), c.expect);
    }
}

}  // namespace
