// Compile-and-run return codes and results: normal end, SystemExit values,
// uncaught exceptions with their position, KeyboardInterrupt, syntax errors,
// and the end markers of the raw-REPL flag.
#include <gtest/gtest.h>
#include <cstring>
#include <string>

#include "py/runtime.h"
#include "py/gc.h"
#include "py/parse.h"
#include "shared/runtime/pyexec.h"

// Runs short scripts through the compile-and-run entry points on a newly initialised interpreter
// and checks what comes back by three routes: the return code, the result record and the text on
// standard output. The fixture rebuilds the stack limits, pystack, heap and runtime for each test,
// but the cases of a table share one interpreter, so a case must leave nothing behind for the
// next. Output is captured around each call and collected before the checks on it.
__attribute__((weak)) px_state_ctx_t px_state_ctx;

namespace {

alignas(16) byte heap_area[64 * 1024];
alignas(16) byte pystack_area[4096];

class Pyexec : public ::testing::Test {
protected:
    void SetUp() override {
        // The address of this local stands in for the top of the C stack.
        volatile int top;
        px_stack_set_top((void *)&top);
        px_stack_set_limit(0);
        // The state is global and outlives a test, so a handler left from an earlier one would
        // point into a dead frame.
        PX_STATE_THREAD(nlr_top) = nullptr;
        PX_STATE_THREAD(nlr_jump_callback_top) = nullptr;
        px_pystack_init(pystack_area, pystack_area + sizeof(pystack_area));
        gc_init(heap_area, heap_area + sizeof(heap_area));
        px_init();
    }
    void TearDown() override {
        gc_deinit();
    }
};

TEST_F(Pyexec, ReturnCodesAndResults) {
    struct {
        const char *src;
        int rc;
        int line;          // exception_line expected (-1: none)
        const char *out;   // text the console output must contain
    } cases[] = {
        {"x = 1\n", 0, -1, ""},
        {"print('hi')\n", 0, -1, "hi\n"},
        {"raise ValueError('a')\n", PYEXEC_EXCEPTION_CODE, 1, "ValueError: a\n"},
        {"\n\nraise KeyError(5)\n", PYEXEC_EXCEPTION_CODE, 3, "KeyError: 5\n"},
        {"def f():\n    return 1 // 0\nf()\n", PYEXEC_EXCEPTION_CODE, 2, "ZeroDivisionError"},
        {"import sys\nsys.exit(7)\n", PYEXEC_FORCED_EXIT_BIT | 7, 2, ""},
        {"raise SystemExit(None)\n", PYEXEC_FORCED_EXIT_BIT, 1, ""},
        {"raise SystemExit\n", PYEXEC_FORCED_EXIT_BIT, 1, ""},
        {"raise SystemExit(300)\n", PYEXEC_FORCED_EXIT_BIT | (300 & 0xff), 1, ""},
        {"raise SystemExit('bye')\n", PYEXEC_FORCED_EXIT_BIT | 1, 1, "bye\n"},
        {"raise KeyboardInterrupt\n", PYEXEC_KEYBOARD_INTERRUPT_CODE, 1, "KeyboardInterrupt"},
        {"class K(KeyboardInterrupt): pass\nraise K\n", PYEXEC_KEYBOARD_INTERRUPT_CODE, 2, "K"},
        {"x = )\n", PYEXEC_EXCEPTION_CODE, 1, "SyntaxError"},
        // A value whose text cannot be made: reported, never escaping.
        {"class B:\n    def __str__(self):\n        raise ValueError\nraise SystemExit(B())\n",
         PYEXEC_FORCED_EXIT_BIT | 1, 4, "error while printing the exception: ValueError"},
    };
    for (const auto &c : cases) {
        pyexec_result_t result;
        // The filler makes a field that the call leaves unwritten visible: after a normal end,
        // exception_line must be set to -1 and exception to null.
        memset(&result, 0x55, sizeof(result));
        testing::internal::CaptureStdout();
        int rc = pyexec_str(c.src, strlen(c.src), 0, &result);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.rc) << c.src;
        EXPECT_EQ(result.return_code, c.rc) << c.src;
        EXPECT_EQ(result.exception_line, c.line) << c.src;
        // SystemExit also leaves its exception in the record, even with the value None; only a
        // code of 0 goes with null.
        EXPECT_EQ(result.exception == PX_OBJ_NULL, c.rc == 0) << c.src;
        if (c.line > 0) {
            EXPECT_STREQ(result.exception_filename, "<stdin>") << c.src;
        }
        // An empty expected text is found at position 0, so those rows accept any output.
        EXPECT_NE(out.find(c.out), std::string::npos) << c.src << " printed " << out;
        EXPECT_EQ(PX_STATE_THREAD(nlr_top), nullptr) << c.src;  // nothing left pushed
        // Frames abandoned by a raise must be released from the pystack too, not just those that
        // return.
        EXPECT_EQ(px_pystack_usage(), 0u) << c.src;
    }
    // One encoding: the kind in the high bits, the host's exit status in
    // the low byte; Ctrl-C is an exception but not an error.
    struct { int rc; bool exc, err, intr; int status; } kinds[] = {
        {0, false, false, false, 0},
        {PYEXEC_EXCEPTION_CODE, true, true, false, 1},
        {PYEXEC_KEYBOARD_INTERRUPT_CODE, true, false, true, 130},
        {PYEXEC_FORCED_EXIT_BIT | 3, false, false, false, 3},
        {PYEXEC_RELOAD_BIT, false, false, false, 0},
    };
    for (const auto &k : kinds) {
        EXPECT_EQ(pyexec_rc_is_uncaught_exception(k.rc), k.exc) << k.rc;
        EXPECT_EQ(pyexec_rc_is_error(k.rc), k.err) << k.rc;
        EXPECT_EQ(pyexec_rc_is_interrupt(k.rc), k.intr) << k.rc;
        // An interrupt maps to 130, the shell convention of 128 plus signal number 2.
        EXPECT_EQ(pyexec_rc_exit_status(k.rc), k.status) << k.rc;
    }
}

TEST_F(Pyexec, EndMarkersAroundOutputAndTraceback) {
    // The first \x04 closes the normal output and the second closes the error text. They are
    // adjacent after a clean run, and the traceback stands between them after a raise.
    struct { const char *src; const char *out; } cases[] = {
        {"print(1)", "1\n\x04\x04"},
        {"raise ValueError", "\x04Traceback (most recent call last):\n  File \"<stdin>\", line 1, in <module>\nValueError: \n\x04"},
    };
    for (const auto &c : cases) {
        vstr_t v;
        vstr_init_fixed_buf(&v, strlen(c.src), (char *)c.src);
        // The length is set by hand so that the vstr covers the whole literal.
        v.len = strlen(c.src);
        testing::internal::CaptureStdout();
        parse_compile_execute(&v, PX_PARSE_FILE_INPUT, EXEC_FLAG_PRINT_EOF | EXEC_FLAG_SOURCE_IS_VSTR, nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.src;
    }
}

TEST_F(Pyexec, LongFilenamesAreCutToTheRecord) {
    std::string name(60, 'n');
    qstr q = qstr_from_strn(name.data(), name.size());
    const char *src = "raise ValueError\n";
    pyexec_result_t result;
    testing::internal::CaptureStdout();
    pyexec_str(src, strlen(src), q, &result);
    testing::internal::GetCapturedStdout();
    // A length of exactly 32 from a 60-character name also shows that the cut copy is terminated
    // right after its last kept character.
    EXPECT_EQ(strlen(result.exception_filename), 32u);
    EXPECT_EQ(std::string(result.exception_filename), name.substr(0, 32));
}

}  // namespace
