// The line editor's exact terminal bytes (editing keys, UTF-8, history,
// auto-indent, completion) and the REPL modes driven through a fake
// console: a pipe on standard input, standard output captured.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <unistd.h>

#include "py/runtime.h"
#include "py/gc.h"
#include "py/parse.h"
#include "py/gc_debug.h"
#include "shared/readline/readline.h"
#include "shared/runtime/pyexec.h"
#include "shared/runtime/repl.h"

__attribute__((weak)) px_state_ctx_t px_state_ctx;

namespace {

alignas(16) byte heap_area[96 * 1024];
alignas(16) byte pystack_area[4096];

// Console input for one test: the bytes wait in a pipe on standard input.
// Every test's input ends where the code under test stops reading, so the
// end of the pipe is never reached.
class FakeInput {
public:
    explicit FakeInput(const std::string &bytes) {
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        EXPECT_EQ(write(p[1], bytes.data(), bytes.size()), (ssize_t)bytes.size());
        close(p[1]);
        saved_ = dup(0);
        dup2(p[0], 0);
        close(p[0]);
    }
    ~FakeInput() {
        dup2(saved_, 0);
        close(saved_);
    }
private:
    int saved_;
};

class Readline : public ::testing::Test {
protected:
    void SetUp() override {
        volatile int top;
        px_stack_set_top((void *)&top);
        px_stack_set_limit(0);
        PX_STATE_THREAD(nlr_top) = nullptr;
        PX_STATE_THREAD(nlr_jump_callback_top) = nullptr;
        px_pystack_init(pystack_area, pystack_area + sizeof(pystack_area));
        gc_init(heap_area, heap_area + sizeof(heap_area));
        px_init();
        readline_init0();
        vstr_init(&line, 16);
        pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
    }
    void TearDown() override {
        gc_deinit();
    }

    // Feeds keys to a read of line (which keeps what it holds); returns the
    // terminal output, *ret the read's answer (-1 if it is still going).
    std::string keys(const char *prompt, const std::string &in, int *ret = nullptr) {
        testing::internal::CaptureStdout();
        readline_init(&line, prompt);
        int r = -1;
        for (char c : in) {
            r = readline_process_char((byte)c);
            if (r >= 0) {
                break;
            }
        }
        if (ret != nullptr) {
            *ret = r;
        }
        return testing::internal::GetCapturedStdout();
    }
    std::string text() {
        return std::string(line.buf, line.len);
    }
    void run(const char *src) {
        testing::internal::CaptureStdout();
        pyexec_str(src, strlen(src), 0, nullptr);
        testing::internal::GetCapturedStdout();
    }

    vstr_t line;
};

#define ESC "\x1b"

TEST_F(Readline, EditingKeysEmitExactBytes) {
    struct {
        const char *in;
        const char *out;    // after the prompt
        const char *line;
    } cases[] = {
        {"abc\r", "abc\r\n", "abc"},
        {"ab\x7f", "ab\b" ESC "[K", "a"},
        {"ab\b", "ab\b" ESC "[K", "a"},
        {"\x7f", "", ""},                                  // nothing before the cursor
        {"ac" ESC "[Db", "ac\bbc\b", "abc"},               // insert in the middle
        {"abc" ESC "[D" ESC "[D" ESC "[C", "abc\b\bb", "abc"},
        {"abc\x01" ESC "[3~", "abc\b\b\b" ESC "[Kbc\b\b", "bc"},  // home, delete
        {"abc" ESC "[H" ESC "[F", "abc\b\b\babc", "abc"},
        {"ab" ESC "OH" ESC "[4~" ESC "[1~" ESC "[8~" ESC "[7~", "ab\b\bab\b\bab\b\b", "ab"},
        {"ab\x01\x05", "ab\b\bab", "ab"},
        {"        \x7f", "        \b\b\b\b" ESC "[K", "    "},  // one indentation level
        {"  a\x7f", "  a\b" ESC "[K", "  "},
        {"x" ESC "[Zy" ESC "Qz" ESC "[5*w", "xyzw", "xyzw"},   // unknown sequences are swallowed
        {"a\x0b\x10" "b", "ab", "ab"},                      // other control bytes are ignored
        {"ab\n", "ab\r\n", "ab"},                          // a line feed ends the line too
        {"ab\x0c", "ab" ESC "[;H" ESC "[2J>>> ab", "ab"},
    };
    for (const auto &c : cases) {
        vstr_reset(&line);
        std::string out = keys(">>> ", c.in);
        EXPECT_EQ(out, std::string(">>> ") + c.out) << c.in;
        EXPECT_EQ(text(), c.line) << c.in;
    }
}

TEST_F(Readline, CarriageReturnLineFeedIsOneEnter) {
    int ret;
    keys("", "ab\r", &ret);
    EXPECT_EQ(ret, 0);
    vstr_reset(&line);
    EXPECT_EQ(keys("", "\ncd\n", &ret), "cd\r\n");
    EXPECT_EQ(text(), "cd");
    vstr_reset(&line);
    EXPECT_EQ(keys("", "\n", &ret), "\r\n");  // a lone line feed is an Enter
    EXPECT_EQ(ret, 0);
    // The end of the console's input enters what was typed, then is Ctrl-D.
    vstr_reset(&line);
    testing::internal::CaptureStdout();
    readline_init(&line, "");
    readline_process_char('x');
    EXPECT_EQ(readline_process_char(-1), 0);
    readline_init(&line, "");
    vstr_reset(&line);
    readline_init(&line, "");
    EXPECT_EQ(readline_process_char(-1), CHAR_CTRL_D);
    testing::internal::GetCapturedStdout();
}

TEST_F(Readline, CursorMovesByColumnsWithTheShortestBytes) {
    struct { size_t n; std::string out; } cases[] = {
        {0, ""}, {3, "\b\b\b"}, {4, "\b\b\b\b"}, {5, ESC "[5D"}, {120, ESC "[120D"},
    };
    for (const auto &c : cases) {
        vstr_reset(&line);
        std::string typed(c.n, 'x');
        std::string out = keys("", typed + "\x01");
        EXPECT_EQ(out, typed + c.out) << c.n;
    }
}

TEST_F(Readline, ControlKeysOnEmptyAndNonEmptyInput) {
    struct { const char *in; int ret; } cases[] = {
        {"\x01", 1}, {"\x02", 2}, {"\x03", 3}, {"\x04", 4}, {"\x05", 5},
        {"x\x03", 3},                  // Ctrl-C at any time
        {"x\x04\x02\r", 0},            // ignored once something is typed
    };
    for (const auto &c : cases) {
        vstr_reset(&line);
        int ret;
        keys("", c.in, &ret);
        EXPECT_EQ(ret, c.ret) << c.in;
    }
    EXPECT_EQ(text(), "x");
}

TEST_F(Readline, Utf8CharactersMoveTheCursorOneColumn) {
    struct { const char *in; const char *out; const char *line; } cases[] = {
        {"\xe2\x82\xac", "\xe2\x82\xac", "\xe2\x82\xac"},
        {"\xe2\x82\xac\x7f", "\xe2\x82\xac\b" ESC "[K", ""},
        {"a\xc3\xa9" "b" ESC "[D" ESC "[D\x7f", "a\xc3\xa9" "b\b\b\b" ESC "[K\xc3\xa9" "b\b\b", "\xc3\xa9" "b"},
        {"\xf0\x9f\x90\x8d" ESC "[D" ESC "[C", "\xf0\x9f\x90\x8d\b\xf0\x9f\x90\x8d", "\xf0\x9f\x90\x8d"},
        {"\xe2\x82\xac" "x\x01" ESC "[3~", "\xe2\x82\xac" "x\b\b" ESC "[Kx\b", "x"},
        // Stray continuation bytes never move the cursor or enter the line.
        {"a\x82\x82" "b", "ab", "ab"},
        {"\x82\x82\x82\x82\x82\r", "\r\n", ""},
        // A character broken off by another byte leaves no partial bytes.
        {"\xe2\x82" "x", "x", "x"},
        {"\xe2\r", "\r\n", ""},
        {"a\xff" "b", "ab", "ab"},
    };
    for (const auto &c : cases) {
        vstr_reset(&line);
        std::string out = keys("", c.in);
        EXPECT_EQ(out, c.out) << c.in;
        EXPECT_EQ(text(), c.line) << c.in;
    }
}

TEST_F(Readline, HistoryKeepsEightDistinctLines) {
    const char *lines[] = {"one", "two", "two", "", "three", "4", "5", "6", "7", "8", "9"};
    for (const char *l : lines) {
        readline_push_history(l);
    }
    // Newest first; "one" fell off, the repeated "two" is stored once.
    const char *want[] = {"9", "8", "7", "6", "5", "4", "three", "two"};
    for (int i = 0; i < PX_READLINE_HIST_SIZE; i++) {
        ASSERT_NE(PX_STATE_VM(readline_hist)[i], nullptr);
        EXPECT_STREQ(PX_STATE_VM(readline_hist)[i], want[i]);
    }
    gc_collect();  // the entries are roots
    EXPECT_STREQ(PX_STATE_VM(readline_hist)[7], "two");
    // The fixture's line buffer lives in the test object, which the
    // collection does not see: it was freed, so the line gets a new one.
    vstr_init(&line, 16);

    readline_init0();
    vstr_reset(&line);
    keys(">>> ", "print(1)\r");
    vstr_reset(&line);
    keys(">>> ", "ab\r");
    vstr_reset(&line);
    std::string out = keys(">>> ", "x" ESC "[A" ESC "[A" ESC "[A" ESC "[B");
    EXPECT_EQ(out, ">>> x\b" "ab\b\b" "print(1)" ESC "[8D" ESC "[Kab");
    EXPECT_EQ(text(), "ab");
    out = keys(">>> ", ESC "[B" ESC "[B");
    EXPECT_EQ(out, ">>> ");  // a new read starts at the typed line
    vstr_reset(&line);
    out = keys(">>> ", ESC "[A" ESC "[B" ESC "[B");
    EXPECT_EQ(out, ">>> ab\b\b" ESC "[K");
    EXPECT_EQ(text(), "");
}

TEST_F(Readline, ContinuationLinesAreIndented) {
    struct { const char *buffer; const char *out; } cases[] = {
        {"if x:\n", "...     "},
        {"if x:\n    y\n", "...     "},
        {"if x:\n    if y:\n", "...         "},
        {"if x:\n    y\n    \n", "...     "},
        {"if x:\n    \n    \n", "... "},      // a blank line after a blank line
        {"if x:\n\n", "... "},
        {"x = (1,\n", "... "},
    };
    for (const auto &c : cases) {
        vstr_reset(&line);
        vstr_add_str(&line, c.buffer);
        std::string out = keys("... ", "");
        EXPECT_EQ(out, c.out) << c.buffer;
    }
    // Tab right after the automatic indentation keeps it and turns
    // indenting off; a space takes it back (pasted text brings its own).
    vstr_reset(&line);
    keys(">>> ", "if x:\r");
    vstr_add_byte(&line, '\n');
    EXPECT_EQ(keys("... ", " "), "...     \b\b\b");
    EXPECT_EQ(text(), "if x:\n ");
    vstr_reset(&line);
    keys(">>> ", "if x:\r");
    vstr_add_byte(&line, '\n');
    EXPECT_EQ(keys("... ", "\ty\r"), "...     y\r\n");
    vstr_add_byte(&line, '\n');
    EXPECT_EQ(keys("... ", ""), "... ");
    // Two levels pasted with their own indentation stay two levels.
    vstr_reset(&line);
    vstr_add_str(&line, "if x:\n    if y:\n");
    keys("... ", "        z");
    EXPECT_EQ(text(), "if x:\n    if y:\n        z");
}

TEST_F(Readline, TabCompletesAndListsNames) {
    run("alpha1 = 1\nalpha2 = 2\nimport sys\n");
    struct { const char *in; const char *out; const char *line; } cases[] = {
        {"al\t", "alpha", "alpha"},
        {"alpha\t", "alpha\r\nalpha1          alpha2\r\n>>> alpha", "alpha"},
        {"x = sys.ex\t", "x = sys.exit", "x = sys.exit"},
        {"imp\t", "import ", "import "},
        {"import sy\t", "import sys", "import sys"},
        {"qqqz\t", "qqqz", "qqqz"},
        {"x = \t", "x =     ", "x =     "},
        {"nosuchname.a\t", "nosuchname.a", "nosuchname.a"},
    };
    for (const auto &c : cases) {
        vstr_reset(&line);
        std::string out = keys(">>> ", c.in);
        EXPECT_EQ(out, std::string(">>> ") + c.out) << c.in;
        EXPECT_EQ(text(), c.line) << c.in;
    }
    // A completion in the middle of the line redraws what follows.
    vstr_reset(&line);
    std::string out = keys(">>> ", "al)" ESC "[D\t");
    EXPECT_EQ(out, ">>> al)\bpha)\b");
    EXPECT_EQ(text(), "alpha)");
}

TEST(ReplContinue, StatementsThatNeedMoreLines) {
    struct { const char *text; bool more; } cases[] = {
        {"", false},
        {"x = 1", false},
        {"for i in range(3):", true},
        {"for i in range(3):\n    print(i)", true},
        {"for i in range(3):\n    print(i)\n", false},
        {"@decorator", true},
        {"iffy = 1", false},
        {"classy", false},
        {"async def f():", true},
        {"print((1,", true},
        {"print((1,\n2))", false},
        {"x = [", true},
        {"x = {1:", true},
        {"x = 1 + \\", true},
        {"s = '(('", false},
        {"s = \"[\"", false},
        {"s = '''abc", true},
        {"s = '''a\n'''", false},
        {"s = \"\"\"a'''", true},
        {"s = 'it\\'s ('", false},
        {"s = ')' + (", true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(px_repl_continue_with_input(c.text), c.more) << c.text;
    }
}

// ---------------------------------------------------------------------------
// The REPL modes over the fake console

class Repl : public Readline {
protected:
    std::string repl(bool raw, const std::string &in, int *rc) {
        FakeInput input(in);
        pyexec_mode_kind = raw ? PYEXEC_MODE_RAW_REPL : PYEXEC_MODE_FRIENDLY_REPL;
        testing::internal::CaptureStdout();
        *rc = raw ? pyexec_raw_repl() : pyexec_friendly_repl();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(PX_STATE_THREAD(nlr_top), nullptr);
        return out;
    }
    static std::string after_banner(const std::string &out) {
        size_t p = out.find("rp2040\r\n");
        return p == std::string::npos ? out : out.substr(p + 8);
    }
};

TEST_F(Repl, FriendlyPromptsAndResults) {
    struct { const char *in; const char *out; int rc; } cases[] = {
        {"1+2\r\x04", ">>> 1+2\r\n3\n>>> \r\n", PYEXEC_FORCED_EXIT_BIT},
        {"\r\x04", ">>> \r\n>>> \r\n", PYEXEC_FORCED_EXIT_BIT},
        {"abc\x03\x04", ">>> abc\r\n>>> \r\n", PYEXEC_FORCED_EXIT_BIT},
        {"print((1,\r2))\r\x04", ">>> print((1,\r\n... 2))\r\n(1, 2)\n>>> \r\n", PYEXEC_FORCED_EXIT_BIT},
        // Mode keys mean nothing on a continuation line.
        {"print((1,\r\x01\x02\x05" "2))\r\x04", ">>> print((1,\r\n... 2))\r\n(1, 2)\n>>> \r\n", PYEXEC_FORCED_EXIT_BIT},
        // Ctrl-C on a continuation line abandons the statement.
        {"if 1:\rprint(5)\r\x03\x04", ">>> if 1:\r\n...     print(5)\r\n...     \r\n>>> \r\n", PYEXEC_FORCED_EXIT_BIT},
        // Ctrl-D on a continuation line runs what was typed.
        {"if 1:\rprint(5)\r\x04\x04", ">>> if 1:\r\n...     print(5)\r\n...     5\n>>> \r\n", PYEXEC_FORCED_EXIT_BIT},
        {"import sys\rsys.exit(3)\r", ">>> import sys\r\n>>> sys.exit(3)\r\n", PYEXEC_FORCED_EXIT_BIT | 3},
        {"\x01", ">>> \r\n", 0},
    };
    for (const auto &c : cases) {
        int rc;
        std::string out = repl(false, c.in, &rc);
        EXPECT_EQ(out.substr(0, 2), "\r\n") << c.in;
        EXPECT_NE(out.find("Tolvik Zorvant "), std::string::npos) << c.in;
        EXPECT_EQ(after_banner(out), c.out) << c.in;
        EXPECT_EQ(rc, c.rc) << c.in;
    }
    EXPECT_EQ(pyexec_mode_kind, PYEXEC_MODE_RAW_REPL);  // after Ctrl-A
}

TEST_F(Repl, CompoundStatementRunsAfterTheEmptyLine) {
    int rc;
    std::string out = after_banner(repl(false, "for i in range(2):\rprint(i)\r\r\r\r\x04", &rc));
    EXPECT_EQ(out, ">>> for i in range(2):\r\n...     print(i)\r\n...     \r\n...     \r\n... \r\n0\n1\n>>> \r\n");
    out = after_banner(repl(false, "1/0\r2\r\x04", &rc));
    EXPECT_NE(out.find("ZeroDivisionError"), std::string::npos);
    EXPECT_NE(out.find(">>> 2\r\n2\n>>> "), std::string::npos);
    // Ctrl-B prints the banner again.
    out = repl(false, "\x02\x04", &rc);
    EXPECT_EQ(after_banner(after_banner(out)), ">>> \r\n");
}

TEST_F(Repl, PasteMode) {
    int rc;
    std::string out = after_banner(repl(false, "\x05x = 1\ry = 2\rif x:\r  print(x + y)\r\x04\x04", &rc));
    EXPECT_EQ(out, ">>> \r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== "
                   "x = 1\r\n=== y = 2\r\n=== if x:\r\n===   print(x + y)\r\n=== \r\n3\n>>> \r\n");
    out = after_banner(repl(false, "\x05print(1)\x03\x04", &rc));
    EXPECT_EQ(out, ">>> \r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== print(1)\r\n>>> \r\n");
    // A paste longer than the bound is dropped and reported.
    std::string big(PYEXEC_MAX_INPUT + 100, '#');
    out = after_banner(repl(false, "\x05" + big + "\x04" "6*7\r\x04", &rc));
    EXPECT_NE(out.find("\r\nMemoryError: input too long\n>>> 6*7\r\n42\n"), std::string::npos);
}

TEST_F(Repl, OverlongLineIsDroppedNotTruncated) {
    int rc;
    std::string big = "x = '" + std::string(READLINE_MAX_LEN, 'y') + "'\r";
    std::string out = after_banner(repl(false, big + "6*7\r\x04", &rc));
    EXPECT_NE(out.find("\r\n\r\nMemoryError: input too long\n>>> 6*7\r\n42\n"), std::string::npos)
        << out.substr(out.size() > 200 ? out.size() - 200 : 0);
    EXPECT_EQ(out.find("NameError"), std::string::npos);
}

TEST_F(Repl, PendingExceptionWhileReadingIsReportedAndPromptsAgain) {
    PX_STATE_THREAD(px_pending_exception) = PX_OBJ_FROM_PTR(&PX_STATE_VM(px_kbd_exception));
    int rc;
    std::string out = after_banner(repl(false, "6*7\r\x04", &rc));
    EXPECT_EQ(out, ">>> \r\nKeyboardInterrupt: \n>>> 6*7\r\n42\n>>> \r\n");
    EXPECT_EQ(rc, PYEXEC_FORCED_EXIT_BIT);
}

TEST_F(Repl, RawProtocol) {
    const std::string banner = "raw REPL; CTRL-B to exit\r\n>";
    struct { std::string in; std::string out; int rc; } cases[] = {
        {"print(1, end='')\x04\x02", "OK1\x04\x04>\r\n", 0},
        {"\x04", "OK\r\n", PYEXEC_FORCED_EXIT_BIT},
        {"import sys\nsys.exit(3)\x04", "OK\x04\x04", PYEXEC_FORCED_EXIT_BIT | 3},
        {"junk\x03print(2, end='')\x04\x02", "OK2\x04\x04>\r\n", 0},
        {"junk\x01\x02", "raw REPL; CTRL-B to exit\r\n>\r\n", 0},
        {std::string("\x05" "B\x01\x02"), std::string("R\x00>\r\n", 5), 0},
        {std::string(PYEXEC_MAX_INPUT + 1, 'x') + "\x04\x02", "OK\x04MemoryError: input too long\n\x04>\r\n", 0},
    };
    for (const auto &c : cases) {
        int rc;
        std::string out = repl(true, c.in, &rc);
        EXPECT_EQ(out, banner + c.out) << c.in.substr(0, 40);
        EXPECT_EQ(rc, c.rc) << c.in.substr(0, 40);
    }
    EXPECT_EQ(pyexec_mode_kind, PYEXEC_MODE_FRIENDLY_REPL);
    int rc;
    std::string out = repl(true, "raise ValueError('v')\x04\x02", &rc);
    EXPECT_EQ(out.substr(0, banner.size() + 3), banner + "OK\x04");
    EXPECT_NE(out.find("Traceback (most recent call last):\n"), std::string::npos);
    EXPECT_TRUE(out.ends_with("\nValueError: v\n\x04>\r\n")) << out;
}

TEST_F(Repl, RawPasteFlowControl) {
    const std::string head = std::string("raw REPL; CTRL-B to exit\r\n>") + std::string("R\x01\x80\x00\x01", 5);
    // 300 data bytes: a grant after the 128th and after the 256th.
    std::string prog = "x = 6 * 7\nprint(x, end='')\n";
    prog += std::string(300 - prog.size() - 1, '#') + "\n";
    ASSERT_EQ(prog.size(), 300u);
    int rc;
    std::string out = repl(true, "\x05" "A\x01" + prog + "\x04\x02", &rc);
    EXPECT_EQ(out, head + "\x01\x01\x04" "42\x04\x04>\r\n");
    EXPECT_EQ(rc, 0);

    // A compile error skips the rest of the transfer up to its end marker.
    std::string bad = "x = )\n" + std::string(200, '#') + "\n";
    out = repl(true, "\x05" "A\x01" + bad + "\x04" "print(3, end='')\x04\x02", &rc);
    EXPECT_EQ(out.substr(0, head.size() + 3), head + "\x04\x04T");
    EXPECT_NE(out.find("SyntaxError"), std::string::npos);
    EXPECT_TRUE(out.ends_with("\x04>OK3\x04\x04>\r\n")) << out;

    // Ctrl-C in the transfer ends it with KeyboardInterrupt.
    out = repl(true, "\x05" "A\x01" "print(1)\n\x03\x02", &rc);
    EXPECT_EQ(out, head + "\x04\x04KeyboardInterrupt: \n\x04>\r\n");

    // SystemExit and a soft reboot leave the raw REPL with their codes.
    out = repl(true, "\x05" "A\x01" "raise SystemExit(4)\n\x04", &rc);
    EXPECT_EQ(rc, PYEXEC_FORCED_EXIT_BIT | 4);
}

// A full heap at any allocation of a REPL session: each REPL reports it
// and goes on to the next prompt; none leaves by an unhandled jump.
TEST_F(Repl, FailingEachAllocationInTurnNeverEndsTheSession) {
    struct { bool raw; const char *in; int rc; } sessions[] = {
        {false, "x = [1, 2]\rx\rfor i in x:\rprint(i)\r\r\r\r\x05y = 3\r\x04\r\x04", PYEXEC_FORCED_EXIT_BIT},
        {true, "print(1)\x04\x05" "A\x01z = 2\n\x04\x02", 0},
    };
    for (const auto &s : sessions) {
        for (int n = 0; n < 400; n++) {
            gc_debug_fail_countdown = n;
            int rc;
            std::string out = repl(s.raw, s.in, &rc);
            bool reached = gc_debug_fail_countdown < 0;
            gc_debug_fail_countdown = -1;
            if (n == 0) {
                // No line buffer at all: reported, and the REPL ends so the
                // supervisor starts it again in a fresh VM.
                EXPECT_EQ(rc, 0);
                EXPECT_NE(out.find("MemoryError"), std::string::npos) << out;
                continue;
            }
            EXPECT_EQ(rc, s.rc) << "allocation " << n << ": " << out;
            if (!reached) {
                break;  // the whole session ran without reaching allocation n
            }
        }
    }
}

// A reload request arriving while typed code runs (as an auto-reload
// posts it): every REPL mode leaves with the reload code, raw paste too.
px_obj_t post_reload(void) {
    PX_STATE_THREAD(px_pending_exception) = PX_OBJ_FROM_PTR(&PX_STATE_VM(px_reload_exception));
    return px_const_none;
}
PX_DEFINE_CONST_FUN_OBJ_0(post_reload_obj, post_reload);

TEST_F(Repl, ReloadRequestLeavesEveryMode) {
    struct { bool raw; std::string in; } cases[] = {
        {false, "post_reload()\rwhile True: pass\r\r"},
        {true, "post_reload()\nwhile True: pass\x04"},
        {true, "\x05" "A\x01" "post_reload()\nwhile True: pass\n\x04"},
    };
    for (const auto &c : cases) {
        px_store_global(qstr_from_str("post_reload"), PX_OBJ_FROM_PTR(&post_reload_obj));
        int rc;
        std::string out = repl(c.raw, c.in, &rc);
        EXPECT_EQ(rc, PYEXEC_RELOAD_BIT) << c.in;
        EXPECT_EQ(out.find("Traceback"), std::string::npos) << out;
    }
}

}  // namespace
