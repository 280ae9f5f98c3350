// The compiler's output, byte by byte: opcodes and operand encodings,
// jump sizes, the prelude signature, the line table, slot numbering, and
// the checks that keep operand fields from overflowing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "py/runtime.h"
#include "py/bc.h"
#include "py/bc0.h"
#include "py/compile.h"
#include "py/emitglue.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "py/showbc.h"

namespace {

// One static arena serves every test: SetUp lays a new heap over it, so no object pointer may be
// kept from one test to the next.
alignas(16) byte heap_area[512 * 1024];
alignas(16) byte pystack_area[8192];

typedef std::vector<uint8_t> bytes_t;

// Result of one compile. Either rc is set and exc is null, or the source raised and rc stays null,
// so a test has to check exc before it touches rc. ctx is filled in both cases and is needed to
// turn the name indices in the code back into text.
struct compiled_t {
    const px_raw_code_t *rc;
    px_module_context_t *ctx;
    px_obj_t exc;  // the raised exception, or null
};

class Bytecode : public ::testing::Test {
protected:
    // The thread state is global and outlives a test, so the exception chain is cleared before
    // anything can raise. The stack limit, the heap and the pystack are in place before px_init
    // runs on top of them.
    void SetUp() override {
        PX_STATE_THREAD(nlr_top) = nullptr;
        PX_STATE_THREAD(nlr_jump_callback_top) = nullptr;
        px_stack_ctrl_init();
        // DeepNestingRaisesInsteadOfOverflowing depends on this limit: recursion has to hit it and
        // raise while the native stack still has room.
        px_stack_set_limit(64 * 1024);
        gc_init(heap_area, heap_area + sizeof(heap_area));
        px_pystack_init(pystack_area, pystack_area + sizeof(pystack_area));
        px_init();
    }
    void TearDown() override {
        gc_deinit();
    }

    // Runs lexer, parser and compiler under one exception frame. A raise anywhere in them lands in
    // the else branch with the exception object in ret_val; only the normal path pops the frame
    // itself. The code is compiled but not executed, so names in the sources need not exist.
    compiled_t compile(const std::string &src, px_parse_input_kind_t kind = PX_PARSE_FILE_INPUT) {
        compiled_t c = {nullptr, nullptr, PX_OBJ_NULL};
        c.ctx = (px_module_context_t *)m_malloc0(sizeof(px_module_context_t));
        // No import creates the module here, so its type and globals are filled in by hand before
        // the compiler receives the context.
        c.ctx->module.base.type = &px_type_module;
        c.ctx->module.globals = &PX_STATE_VM(dict_main);
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            qstr name = qstr_from_str("<test>");
            px_lexer_t *lex = px_lexer_new_from_str_len(name, src.data(), src.size(), 0);
            px_parse_tree_t tree = px_parse(lex, kind);
            c.rc = px_compile_to_raw_code(&tree, name, false, c.ctx);
            nlr_pop();
        } else {
            c.exc = (px_obj_t)nlr.ret_val;
        }
        return c;
    }

    // The opcodes of a raw code (everything after the cells).
    static bytes_t opcodes(const px_raw_code_t *rc) {
        px_bytecode_prelude_t p;
        px_bc_decode_prelude(rc->fun_data, &p);
        // fun_data_len counts from the start of the prelude, so the end is taken from fun_data and
        // not from p.opcodes.
        return bytes_t(p.opcodes, rc->fun_data + rc->fun_data_len);
    }

    // Operands of the name opcodes are indices into the module's own table, so a raw operand has
    // to go through this lookup before it can be compared with a name.
    static std::string qstr_at(const compiled_t &c, size_t idx) {
        return qstr_str(c.ctx->constants.qstr_table[idx]);
    }
};

// Gives the text that str() of the exception would give. The buffer is copied with its length, so
// it needs no terminator.
std::string exc_message(px_obj_t exc) {
    vstr_t vstr;
    px_print_t print;
    vstr_init_print(&vstr, 16, &print);
    px_obj_print_helper(&print, exc, PRINT_STR);
    return std::string(vstr.buf, vstr.len);
}

// The traceback is a flat array in groups of three with the line in the middle. This reads the
// first group, and gives 0 if the exception carries no traceback, which matches no source line.
size_t exc_line(px_obj_t exc) {
    size_t n;
    size_t *values;
    px_obj_exception_get_traceback(exc, &n, &values);
    return n >= 3 ? values[1] : 0;
}

// Walks the opcodes and checks every jump: the target is an instruction
// boundary, and the long form is used only when the short one cannot hold
// the distance.  Counts the short and long jumps seen.
void check_jumps(const bytes_t &code, int *n_short, int *n_long) {
    // The first pass marks where instructions start, the second tests the jumps against those
    // marks. There is one extra element because a target equal to code.size() is accepted too.
    std::vector<bool> boundary(code.size() + 1, false);
    size_t pc = 0;
    while (pc < code.size()) {
        boundary[pc] = true;
        pc += px_bc_opcode_size(&code[pc]);
    }
    // If the size of any instruction were misjudged, the walk would lose step and could overshoot
    // the end; the marks would then mean nothing, so the check stops here.
    ASSERT_EQ(pc, code.size());
    boundary[pc] = true;
    pc = 0;
    while (pc < code.size()) {
        byte op = code[pc];
        if (PX_BC_IS_LABEL_RANGE(op)) {
            // Label opcodes are ordered with the signed ones first, so one comparison tells how
            // the operand is to be decoded.
            bool is_signed = op <= PX_BC_LAST_SIGNED_LABEL_OPCODE;
            const byte *ip = &code[pc + 1];
            int32_t rel = px_bc_decode_label(&ip, is_signed);
            // The distance counts from the byte after the label, even when more operands follow,
            // as with the depth byte of UNWIND_JUMP.
            size_t after = (size_t)(ip - &code[0]);
            px_int_t target = (px_int_t)after + rel;
            ASSERT_GE(target, 0);
            ASSERT_LE((size_t)target, code.size());
            EXPECT_TRUE(boundary[target]) << "jump at " << pc << " to " << target;
            // Bit 7 of the first label byte marks the two-byte label.
            bool is_long = (code[pc + 1] & 0x80) != 0;
            if (is_long) {
                // as a 2-byte instruction the distance would be one more
                px_int_t d = target - (px_int_t)(pc + 2);
                // A short label has 7 bits: -64 to 63 if signed, 0 to 127 if not. A long backward
                // label of -65 gives d = -64, which fits, and so it is reported.
                bool fits = is_signed ? (d >= -64 && d <= 63) : (d >= 0 && d <= 127);
                EXPECT_FALSE(fits) << "long jump at " << pc << " could be short (d=" << d << ")";
                ++*n_long;
            } else {
                ++*n_short;
            }
        }
        pc += px_bc_opcode_size(&code[pc]);
    }
}

// qstr index 0 is the file, 1 the module's name: user names start at 2.
TEST_F(Bytecode, SmallIntegerEncodings) {
    // Values from -16 to 47 take one byte, 0x80 + value, so 47 is 0xAF and -16 is 0x70. Others
    // follow 0x22 in groups of 7 bits, highest first, with bit 7 meaning that more follow. Bit 6
    // of the first group is the sign, which is why 64 needs two groups: 0x40 alone would read as
    // -64.
    struct {
        const char *src;
        bytes_t load;
    } cases[] = {
        {"x = 47", {0xAF}},
        {"x = -16", {0x70}},
        {"x = 0", {0x80}},
        {"x = 48", {0x22, 0x30}},
        {"x = -17", {0x22, 0x6F}},
        {"x = 100", {0x22, 0x80, 0x64}},
        {"x = -100", {0x22, 0xFF, 0x1C}},
        {"x = 64", {0x22, 0x80, 0x40}},
        {"x = 8191", {0x22, 0xBF, 0x7F}},
        {"x = -8192", {0x22, 0xC0, 0x00}},
    };
    for (auto &tc : cases) {
        compiled_t c = compile(tc.src);
        ASSERT_EQ(c.exc, PX_OBJ_NULL) << tc.src;
        bytes_t expected = tc.load;
        // STORE_NAME x, LOAD_CONST_NONE, RETURN_VALUE
        expected.insert(expected.end(), {PX_BC_STORE_NAME, 0x02, PX_BC_LOAD_CONST_NONE, PX_BC_RETURN_VALUE});
        EXPECT_EQ(opcodes(c.rc), expected) << tc.src;
        EXPECT_EQ(qstr_at(c, 2), "x");
    }
}

TEST_F(Bytecode, ExpressionShapes) {
    // Names are numbered as the compiler meets them, so in a, b = b, a the name b is 2 and a is 3.
    // A short signed label is stored with 0x40 added: the while loop is 2 + 1 + 2 = 5 bytes long,
    // so its jump back to the start is 0x40 - 5.
    struct {
        const char *src;
        bytes_t code;
    } cases[] = {
        // not in: IN then NOT
        {"x not in y", {0x11, 0x02, 0x11, 0x03, 0xD7 + PX_BINARY_OP_IN, 0xD0 + PX_UNARY_OP_NOT, 0x59, 0x51, 0x63}},
        // is not: IS then NOT
        {"x is not y", {0x11, 0x02, 0x11, 0x03, 0xD7 + PX_BINARY_OP_IS, 0xD0 + PX_UNARY_OP_NOT, 0x59, 0x51, 0x63}},
        // a, b = b, a: no tuple
        {"a, b = b, a", {0x11, 0x02, 0x11, 0x03, 0x5A, 0x16, 0x03, 0x16, 0x02, 0x51, 0x63}},
        // a, b = 1, 2: one constant tuple, unpacked
        {"a, b = 1, 2", {0x23, 0x00, 0x30, 0x02, 0x16, 0x02, 0x16, 0x03, 0x51, 0x63}},
        // folded constants
        {"x = 2 * 3 + 1", {0x87, 0x16, 0x02, 0x51, 0x63}},
        {"x = not 0", {0x52, 0x16, 0x02, 0x51, 0x63}},
        // if 0 or x: only x remains
        {"y = 0 or x", {0x11, 0x02, 0x16, 0x03, 0x51, 0x63}},
        // while True: no test; the loop jumps back to itself
        {"while True:\n    x", {0x11, 0x02, 0x59, 0x42, 0x40 - 5, 0x51, 0x63}},
        // if False: nothing but the else part
        {"if False:\n    x\nelse:\n    y", {0x11, 0x02, 0x59, 0x51, 0x63}},
        // code after return is dropped
        {"def f():\n    return 1\n    x = 2", {0x32, 0x00, 0x16, 0x02, 0x51, 0x63}},
        // a docstring makes no code
        {"'doc'", {0x51, 0x63}},
        // ... and None/True/False map onto their opcodes
        {"x = None, ...", {0x23, 0x00, 0x16, 0x02, 0x51, 0x63}},
        {"x = True", {0x52, 0x16, 0x02, 0x51, 0x63}},
    };
    for (auto &tc : cases) {
        compiled_t c = compile(tc.src);
        ASSERT_EQ(c.exc, PX_OBJ_NULL) << tc.src;
        EXPECT_EQ(opcodes(c.rc), tc.code) << tc.src;
    }
}

// The def entry in ExpressionShapes compares only the module's own code and would not notice a
// dead store inside the function, so this test opens the child raw code.
TEST_F(Bytecode, ReturnAfterCodeInFunction) {
    compiled_t c = compile("def f():\n    return 1\n    x = 2\n");
    ASSERT_EQ(c.exc, PX_OBJ_NULL);
    // the function: 1, RETURN_VALUE, and nothing for the dead store
    EXPECT_EQ(opcodes(c.rc->children[0]), (bytes_t{0x81, 0x63}));
}

TEST_F(Bytecode, CallArgumentOrderAndStarBitmap) {
    // The bitmap is pushed as a small integer just before the call opcode 0x35. The call's operand
    // is positional entries + 256 * keyword entries: f(x=1, *a) has one of each, 257, encoded as
    // 0x82 0x01. In the third case both counts are 2, giving 514 or 0x84 0x02, and **d is a
    // keyword entry whose key is the null 0x53.
    struct {
        const char *src;
        bytes_t tail;  // from the first argument on
    } cases[] = {
        // f(x=1, *a): the star argument is compiled first, bit 0
        {"f(x=1, *a)", {0x11, 0x03, 0x10, 0x04, 0x81, 0x81, 0x35, 0x82, 0x01, 0x59}},
        // f(*a, *b): bits 0 and 1
        {"f(*a, *b)", {0x11, 0x03, 0x11, 0x04, 0x83, 0x35, 0x02, 0x59}},
        // f(a, *b, c=1, **d): 2 positional and 2 keyword entries
        {"f(a, *b, c=1, **d)", {0x11, 0x03, 0x11, 0x04, 0x10, 0x05, 0x81, 0x53, 0x11, 0x06, 0x82, 0x35, 0x84, 0x02, 0x59}},
    };
    for (auto &tc : cases) {
        compiled_t c = compile(tc.src);
        ASSERT_EQ(c.exc, PX_OBJ_NULL) << tc.src;
        bytes_t code = opcodes(c.rc);
        // Each call begins by loading f, the first user name, and ends as a module does, so the
        // table holds only what lies between.
        bytes_t expected = {0x11, 0x02};
        expected.insert(expected.end(), tc.tail.begin(), tc.tail.end());
        expected.insert(expected.end(), {0x51, 0x63});
        EXPECT_EQ(code, expected) << tc.src;
    }
    // class C(*bases): bit 2, after the body function and the name
    compiled_t c = compile("class C(*bases): pass");
    ASSERT_EQ(c.exc, PX_OBJ_NULL);
    bytes_t code = opcodes(c.rc);
    // The body function and the name are entries 0 and 1, which makes *bases entry 2: the bitmap
    // is 1 << 2 = 4, pushed as 0x84, and the call has 3 positional entries.
    bytes_t expected = {0x54, 0x32, 0x00, 0x10, 0x02, 0x11, 0x03, 0x84, 0x35, 0x03, 0x16, 0x02, 0x51, 0x63};
    EXPECT_EQ(code, expected);
}

TEST_F(Bytecode, SlotNumbering) {
    // Positional arguments come first, then the keyword-only ones, then *args and **kw. In the
    // first case b is slot 1 and args slot 2, so returning a, args, b, kw loads slots 0, 2, 1, 3.
    // Several keyword-only arguments are numbered in reverse: with b, c in the source, c gets slot
    // 1 and b slot 2.
    struct {
        const char *src;
        std::vector<std::string> arg_names;  // in slot order
        size_t n_pos, n_kwonly;
        bytes_t body;  // the function's opcodes
    } cases[] = {
        {"def f(a, *args, b, **kw):\n    return a, args, b, kw",
         {"a", "b"}, 1, 1, {0xB0, 0xB2, 0xB1, 0xB3, 0x2A, 0x04, 0x63}},
        {"def f(a, *args, b, c):\n    return a, b, c, args",
         {"a", "c", "b"}, 1, 2, {0xB0, 0xB2, 0xB1, 0xB3, 0x2A, 0x04, 0x63}},
        // a read-only name is a global; a local is local everywhere
        {"def f():\n    return x", {}, 0, 0, {0x12, 0x03, 0x63}},
        {"def f():\n    y = x\n    return y", {}, 0, 0, {0x12, 0x03, 0xC0, 0xB0, 0x63}},
    };
    for (auto &tc : cases) {
        compiled_t c = compile(tc.src);
        ASSERT_EQ(c.exc, PX_OBJ_NULL) << tc.src;
        const px_raw_code_t *f = c.rc->children[0];
        px_bytecode_prelude_t p;
        px_bc_decode_prelude(f->fun_data, &p);
        EXPECT_EQ(p.n_pos_args, tc.n_pos) << tc.src;
        EXPECT_EQ(p.n_kwonly_args, tc.n_kwonly) << tc.src;
        // The code info holds the function's name and then its argument names in slot order. Each
        // decode moves ci forward, so these reads have to stay in this order.
        const byte *ci = p.code_info;
        EXPECT_EQ(qstr_at(c, px_decode_uint(&ci)), "f");
        for (size_t i = 0; i < tc.arg_names.size(); ++i) {
            EXPECT_EQ(qstr_at(c, px_decode_uint(&ci)), tc.arg_names[i]) << tc.src << " slot " << i;
        }
        EXPECT_EQ(opcodes(f), tc.body) << tc.src;
    }
}

TEST_F(Bytecode, ClosuresTakeTheFirstSlots) {
    compiled_t c = compile("def outer():\n    x = 1\n    def inner():\n        return x\n    return inner\n");
    ASSERT_EQ(c.exc, PX_OBJ_NULL);
    const px_raw_code_t *outer = c.rc->children[0];
    // Children follow the nesting of the source: inner belongs to outer's raw code and not to the
    // module's.
    const px_raw_code_t *inner = outer->children[0];
    px_bytecode_prelude_t p;
    px_bc_decode_prelude(outer->fun_data, &p);
    ASSERT_EQ(p.n_cell, 1u);
    EXPECT_EQ(p.cells[0], 1);
    // inner is local 0 and the cell x follows; the closure loads the cell itself
    EXPECT_EQ(opcodes(outer), (bytes_t{0x81, 0x27, 0x01, 0xB1, 0x20, 0x00, 0x01, 0xC0, 0xB0, 0x63}));
    // p is overwritten here, so everything about outer has to be checked before this point.
    px_bc_decode_prelude(inner->fun_data, &p);
    EXPECT_EQ(p.n_pos_args, 1u);  // the free variable
    // The cell arrives as a hidden first argument, which is why a function without parameters has
    // one positional argument and reads x through slot 0 with 0x25.
    EXPECT_EQ(opcodes(inner), (bytes_t{0x25, 0x00, 0x63}));
}

TEST_F(Bytecode, ClassBodyReturnsTheClassCell) {
    // super() without arguments is what makes the method close over the class cell; the class body
    // then owns that cell and hands it back as its result.
    compiled_t c = compile("class C:\n    def m(self):\n        return super().m()\n");
    ASSERT_EQ(c.exc, PX_OBJ_NULL);
    bytes_t body = opcodes(c.rc->children[0]);
    // ... MAKE_CLOSURE over the cell, store m, then LOAD_FAST of the cell
    // slot (the cell object, not its contents), RETURN_VALUE
    ASSERT_GE(body.size(), 2u);
    EXPECT_EQ(body[body.size() - 1], PX_BC_RETURN_VALUE);
    EXPECT_EQ(body[body.size() - 2], PX_BC_LOAD_FAST_MULTI + 0);
}

TEST_F(Bytecode, JumpsSettleOnTheShortestForm) {
    int total_short = 0, total_long = 0;
    // Each shape takes one %s and puts different jump opcodes around a body of growing size. The
    // filler lines are indented by four spaces, which suits both the plain blocks and the blocks
    // nested one level deeper at two.
    const char *shapes[] = {
        "if x:\n%s",
        "for i in y:\n%s",
        "while x:\n%s",
        "y = a or (%s)",
        "try:\n%sexcept E:\n    pass\n",
        // UNWIND_JUMP (a label and a depth byte) out of try/finally in a loop
        "for i in y:\n  try:\n%s    break\n  finally:\n    pass\n",
        "while x:\n  try:\n%s    continue\n  finally:\n    pass\n",
        "for i in range(n):\n  with m:\n%s    break\n",
    };
    for (const char *shape : shapes) {
        // Every filler unit adds 3 bytes, so 69 of them make about 207 bytes. That carries the
        // jumps past the limits of both short forms, 64 bytes backward and 127 forward, in steps
        // small enough to stop near each of them.
        for (int n = 0; n < 70; n += 1) {
            std::string body;
            // The first letter tells the expression shape, whose filler is a sum, from the
            // statement shapes. An empty block would not parse, so statements get at least one
            // line, and the expression falls back to a single z.
            bool expr = shape[0] == 'y';
            for (int i = 0; i < (n == 0 && !expr ? 1 : n); ++i) {
                body += expr ? (i ? " + z" : "z") : "    z\n";
            }
            if (expr && n == 0) {
                body = "z";
            }
            char src[4096];
            snprintf(src, sizeof(src), shape, body.c_str());
            compiled_t c = compile(src);
            ASSERT_EQ(c.exc, PX_OBJ_NULL) << src;
            int n_short = 0, n_long = 0;
            // An ASSERT that fails inside check_jumps ends only that function; the loop goes on to
            // the next size.
            check_jumps(opcodes(c.rc), &n_short, &n_long);
            total_short += n_short;
            total_long += n_long;
        }
    }
    // both forms occur, and neither is ever wrong
    EXPECT_GT(total_short, 0);
    // Without these totals the test would also pass if no jumps of one form were emitted at all.
    EXPECT_GT(total_long, 0);
}

TEST_F(Bytecode, ForwardJumpOf127And128) {
    // FOR_ITER's label is unsigned: the body size picks the form.  Each
    // `z` statement is 3 bytes; STORE_NAME i is 2 and the back jump 2 or 3.
    for (int n = 38; n <= 44; ++n) {
        std::string src = "for i in y:\n";
        for (int i = 0; i < n; ++i) {
            src += "    z\n";
        }
        compiled_t c = compile(src);
        ASSERT_EQ(c.exc, PX_OBJ_NULL);
        bytes_t code = opcodes(c.rc);
        // LOAD_NAME y, GET_ITER_STACK, FOR_ITER
        ASSERT_EQ(code[3], PX_BC_FOR_ITER);
        size_t back_jump_size = 3;  // the backward jump is long here
        // The body runs from the end of the label to the exit of the loop. With n = 40 it is 2 +
        // 120 + 3 = 125 bytes and the label is short; with n = 41 it is 128 and the label must be
        // long.
        size_t body = 2 + 3 * (size_t)n + back_jump_size;
        if (body <= 127) {
            EXPECT_EQ(code[4], body) << n;
        } else {
            EXPECT_EQ(code[4] & 0x80, 0x80) << n;
            // Long labels put the low 7 bits first, unlike the small integers: 128 is stored as
            // 0x80 0x01.
            EXPECT_EQ((size_t)((code[4] & 0x7f) | (code[5] << 7)), body) << n;
        }
    }
}

TEST_F(Bytecode, SignatureAndLineTable) {
    // 17 state slots need a second signature byte
    std::string src = "def f():\n";
    for (int i = 0; i < 17; ++i) {
        src += "    v" + std::to_string(i) + " = 0\n";
    }
    compiled_t c = compile(src);
    ASSERT_EQ(c.exc, PX_OBJ_NULL);
    const byte *sig = c.rc->children[0]->fun_data;
    // Bit 7 of a signature byte says that another one follows.
    EXPECT_EQ(sig[0] & 0x80, 0x80);
    px_bytecode_prelude_t p;
    px_bc_decode_prelude(c.rc->children[0]->fun_data, &p);
    EXPECT_EQ(p.n_state, 18u);  // 17 locals and one stack slot

    // the module of `x = 1` has one byte of signature
    c = compile("x = 1");
    ASSERT_EQ(c.exc, PX_OBJ_NULL);
    EXPECT_EQ(c.rc->fun_data[0] & 0x80, 0);

    // 100 lines at offset 0: one two-byte entry
    c = compile(std::string(100, '\n') + "x = 1\n");
    ASSERT_EQ(c.exc, PX_OBJ_NULL);
    px_bc_decode_prelude(c.rc->fun_data, &p);
    const byte *ci = p.code_info;
    px_decode_uint(&ci);  // name
    // The line table fills the space between the names and the cells, and a module has no argument
    // names, so this difference is the table's length.
    EXPECT_EQ(p.cells - ci, 2);
    EXPECT_EQ(ci[0], 0x80);
    // Bit 7 of the first byte selects the two-byte entry, and the 100 lines fit in the second
    // byte.
    EXPECT_EQ(ci[1], 100);

    // 40 bytes then one line: (31, 0) and (9, 1)
    std::string list = "t = [";
    for (int i = 0; i < 18; ++i) {
        list += "y,";
    }
    list += "]\nz = 1\n";
    c = compile(list);
    ASSERT_EQ(c.exc, PX_OBJ_NULL);
    px_bc_decode_prelude(c.rc->fun_data, &p);
    ci = p.code_info;
    px_decode_uint(&ci);
    ASSERT_EQ(p.cells - ci, 2);
    EXPECT_EQ(ci[0], 31);
    // A one-byte entry keeps the byte count in its low 5 bits, at most 31, and the line count
    // above them. The line therefore moves only with the second entry, after 31 + 9 bytes.
    EXPECT_EQ(ci[1], 9 | (1 << 5));
    EXPECT_EQ(px_bc_get_line(p.code_info + 1, p.cells, 39), 1u);
    EXPECT_EQ(px_bc_get_line(p.code_info + 1, p.cells, 40), 2u);
}

TEST_F(Bytecode, OperandFieldLimitsAreSyntaxErrors) {
    // Builds a comma-separated list of n distinct items; fmt has to contain exactly one %d.
    // Distinct names matter because a repeated keyword could be refused for another reason than
    // the count.
    auto args = [](int n, const char *fmt) {
        std::string s;
        for (int i = 0; i < n; ++i) {
            char buf[32];
            snprintf(buf, sizeof(buf), fmt, i);
            s += (i ? ", " : "");
            s += buf;
        }
        return s;
    };
    // Each limit is tested from both sides: 255 entries must compile and 256 must not. For
    // unpacking, the targets before the star and those after it are separate counts, which is why
    // the last case puts all 256 behind it.
    struct {
        std::string src;
        bool ok;
    } cases[] = {
        {"f(" + args(255, "a%d") + ")", true},
        {"f(" + args(256, "a%d") + ")", false},
        {"f(" + args(255, "k%d=1") + ")", true},
        {"f(" + args(256, "k%d=1") + ")", false},
        {args(255, "a%d") + ", *r = x", true},
        {args(256, "a%d") + ", *r = x", false},
        {"*r, " + args(256, "a%d") + " = x", false},
    };
    // a cell in slot 256 and a closure over 256 cells cannot be encoded
    auto locals = [](int n, int captured_from) {
        std::string s = "def f():\n";
        for (int i = 0; i < n; ++i) {
            s += "    v" + std::to_string(i) + " = 0\n";
        }
        s += "    def g():\n        return (";
        // The variables g reads become cells, and cells are numbered after the plain locals.
        // captured_from therefore sets both how many cells there are and which slots they get.
        for (int i = captured_from; i < n; ++i) {
            s += "v" + std::to_string(i) + ", ";
        }
        s += ")\n    return g\n";
        return s;
    };
    struct {
        std::string src;
        bool ok;
    } closures[] = {
        {locals(255, 254), true},   // the cell follows 254 locals and g: slot 255
        {locals(300, 299), false},  // the cell's slot is above 255
        {locals(255, 0), true},     // 255 cells closed over
        {locals(256, 0), false},    // 256 cells closed over
    };
    for (auto &tc : closures) {
        compiled_t c = compile(tc.src);
        if (tc.ok) {
            EXPECT_EQ(c.exc, PX_OBJ_NULL) << tc.src.size();
        } else {
            ASSERT_NE(c.exc, PX_OBJ_NULL) << tc.src.size();
            // An operand that does not fit has to be refused; cut to its low byte, 256 would turn
            // into 0 and the code would use the wrong slot or count.
            EXPECT_EQ(px_obj_get_type(c.exc), &px_type_SyntaxError);
        }
    }
    for (auto &tc : cases) {
        compiled_t c = compile(tc.src);
        if (tc.ok) {
            EXPECT_EQ(c.exc, PX_OBJ_NULL) << tc.src.substr(0, 40);
        } else {
            ASSERT_NE(c.exc, PX_OBJ_NULL) << tc.src.substr(0, 40);
            EXPECT_EQ(px_obj_get_type(c.exc), &px_type_SyntaxError) << tc.src.substr(0, 40);
        }
    }
}

TEST_F(Bytecode, DeepNestingRaisesInsteadOfOverflowing) {
    // nested displays, calls, conditions, lambdas and unary operators on a
    // name (nothing to fold): each either compiles or raises cleanly, and
    // the displays cannot compile without deep recursion
    struct {
        // must_raise is false where the compiler may get by without recursing for each level; for
        // those either result is accepted, as long as a raise has one of the expected types.
        const char *open, *close;
        bool must_raise;
    } units[] = {
        {"[", "]", true},
        {"f(", ")", true},
        {"{1: ", "}", true},
        {"(lambda: ", ")", true},
        {"-", "", false},
        {"not ", "", false},
        {"(", ")", false},
    };
    for (auto &u : units) {
        std::string src = "x = ";
        for (int i = 0; i < 20000; ++i) {
            src += u.open;
        }
        src += "y";
        for (int i = 0; i < 20000; ++i) {
            src += u.close;
        }
        compiled_t c = compile(src);
        if (u.must_raise) {
            ASSERT_NE(c.exc, PX_OBJ_NULL) << u.open;
        }
        if (c.exc != PX_OBJ_NULL) {
            const px_obj_type_t *t = px_obj_get_type(c.exc);
            // Which limit is hit first depends on the shape: the stack check gives RuntimeError,
            // the 512 KB heap gives MemoryError. Only the first is required to carry a line.
            EXPECT_TRUE(t == &px_type_RuntimeError || t == &px_type_MemoryError) << u.open << " " << qstr_str(t->name);
            if (t == &px_type_RuntimeError) {
                // it says where: the statement's line
                EXPECT_EQ(exc_line(c.exc), 1u) << u.open;
            }
        }
    }
}

TEST_F(Bytecode, SyntaxErrorsCarryTheirLine) {
    struct {
        const char *src;
        const char *msg;
        size_t line;
    } cases[] = {
        {"x = 1\nreturn 2\n", "'return' outside function", 2},
        {"x = 1\n\nf() = 3\n", "can't assign to expression", 3},
        {"def f(a, a):\n    pass\n", "argument name reused", 1},
        {"def f(a=1, b):\n    pass\n", "non-default argument follows default argument", 1},
        {"x = 1\nbreak\n", "'break'/'continue' outside loop", 2},
        {"def f():\n    x = 1\n    global x\n", "identifier redefined as global", 3},
        {"nonlocal x\n", "can't declare nonlocal in outer code", 1},
        {"yield 1\n", "'yield' outside function", 1},
        {"f(x=1, 2)\n", "positional arg after keyword arg", 1},
        {"f(**a, *b)\n", "* arg after **", 1},
        {"f(1 = 2)\n", "LHS of keyword arg must be an id", 1},
        {"del f()\n", "can't delete expression", 1},
        {"a, *b, *c = x\n", "multiple *x in assignment", 1},
        {"x = *a\n", "*x must be assignment target", 1},
        {"{1: 2, 3}\n", "expecting key:value for dict", 1},
        {"{1, 2: 3}\n", "expecting just a value for set", 1},
        {"try:\n    pass\nexcept:\n    pass\nexcept E:\n    pass\n", "default 'except' must be last", 3},
        {"def f():\n    from m import *\n", "import * not at module level", 2},
        {"X = const(f())\n", "not a constant", 1},
        {"x = (\n1 +\n", "invalid syntax", 1},
        {"x = 1\ny = [1,\n  (2,\n", "invalid syntax", 2},
        {"  x = 1\n", "unexpected indent", 1},
        {"if x:\n        y\n    z\n", "unindent doesn't match any outer indent level", 3},
        {"s = '\\x4g'\n", "invalid syntax", 1},
        {"x = 0123\n", nullptr, 1},
        {"x = 1 $ 2\n", "invalid syntax", 1},
        {"x = 1\nprint(f\"{f'{x}'}\")\n", "malformed f-string", 2},
        {"if x:\ny\n", "expected an indented block", 2},
    };
    for (auto &tc : cases) {
        compiled_t c = compile(tc.src);
        ASSERT_NE(c.exc, PX_OBJ_NULL) << tc.src;
        const px_obj_type_t *t = px_obj_get_type(c.exc);
        // Indentation faults may have their own type, so both are accepted and the message tells
        // the cases apart.
        EXPECT_TRUE(t == &px_type_SyntaxError || t == &px_type_IndentationError) << tc.src;
        if (tc.msg != nullptr) {
            EXPECT_EQ(exc_message(c.exc), tc.msg) << tc.src;
        }
        EXPECT_EQ(exc_line(c.exc), tc.line) << tc.src;
    }
}

TEST_F(Bytecode, InvalidUtf8InSourceIsASyntaxError) {
    // In turn: a byte that cannot occur in UTF-8, a lead byte without its continuation, an encoded
    // surrogate, and a surrogate written as an escape, where the source itself is plain ASCII.
    for (const char *src : {"x = '\xff'\n", "\xc3\x28 = 1\n", "x = '\xed\xa0\x80'\n", "x = '\\ud800'\n"}) {
        compiled_t c = compile(src);
        ASSERT_NE(c.exc, PX_OBJ_NULL) << src;
        EXPECT_EQ(px_obj_get_type(c.exc), &px_type_SyntaxError) << src;
    }
    // Well-formed sequences have to pass, in a string and in an identifier alike.
    compiled_t c = compile("x = 'caf\xc3\xa9'\n\xc3\xa9t\xc3\xa9 = 1\n");
    EXPECT_EQ(c.exc, PX_OBJ_NULL);
}

// Tokens of a source, as kinds (the lexer alone).
std::vector<int> tokens(const std::string &src, std::vector<std::string> *texts = nullptr) {
    std::vector<int> kinds;
    px_lexer_t *lex = px_lexer_new_from_str_len(qstr_from_str("<lex>"), src.data(), src.size(), 0);
    // The lexer has its first token ready once it is created, so each round records before it
    // advances. The limit of 200 keeps a lexer that does not reach PX_TOKEN_END from hanging the
    // test.
    for (int i = 0; i < 200; ++i) {
        kinds.push_back(lex->tok_kind);
        if (texts != nullptr) {
            // The text is copied now because the lexer's buffer belongs to the current token.
            texts->push_back(std::string(lex->vstr.buf, lex->vstr.len));
        }
        if (lex->tok_kind == PX_TOKEN_END) {
            break;
        }
        px_lexer_to_next(lex);
    }
    px_lexer_free(lex);
    return kinds;
}

TEST_F(Bytecode, LexerTokens) {
    enum { NL = PX_TOKEN_NEWLINE, IN = PX_TOKEN_INDENT, DE = PX_TOKEN_DEDENT, NM = PX_TOKEN_NAME,
           INT = PX_TOKEN_INTEGER, STR = PX_TOKEN_STRING, BY = PX_TOKEN_BYTES, END = PX_TOKEN_END };
    // An f-string is turned into a format call: f'a{x}b{y!r:>4}' yields the tokens of
    // 'a{}b{!r:>4}'.format((x), (y),). With {v=} the source text joins the string and !r is added,
    // unless a format follows, as in { v = :>3}. Tabs advance to the next multiple of 8 columns,
    // so a tab, eight spaces, and a space plus a tab all give the same indentation.
    struct {
        const char *src;
        std::vector<int> kinds;
        std::vector<std::string> texts;  // of the first tokens, when given
    } cases[] = {
        {"", {NL, END}, {}},
        {"x", {NM, NL, END}, {"x"}},
        {"\"a\" 'b'", {STR, NL, END}, {"ab"}},
        {"\"a\" b\"b\"", {STR, BY, NL, END}, {"a", "b"}},
        {"1_000 0x_ff 1_", {INT, INT, INT, NL, END}, {"1000", "0xff", "1"}},
        {"12abc", {INT, NL, END}, {"12abc"}},
        {"x ..y", {NM, PX_TOKEN_DEL_PERIOD, PX_TOKEN_DEL_PERIOD, NM, NL, END}, {}},
        {"a ... b", {NM, PX_TOKEN_ELLIPSIS, NM, NL, END}, {}},
        {"a->b:=c", {NM, PX_TOKEN_DEL_MINUS_MORE, NM, PX_TOKEN_OP_ASSIGN, NM, NL, END}, {}},
        {"a **= b //= c >>= d != e", {NM, PX_TOKEN_DEL_DBL_STAR_EQUAL, NM, PX_TOKEN_DEL_DBL_SLASH_EQUAL, NM,
                                      PX_TOKEN_DEL_DBL_MORE_EQUAL, NM, PX_TOKEN_OP_NOT_EQUAL, NM, NL, END}, {}},
        {"a ! b", {NM, PX_TOKEN_INVALID, NM, NL, END}, {}},
        {"$", {PX_TOKEN_INVALID, NL, END}, {}},
        {"'abc", {PX_TOKEN_LONELY_STRING_OPEN, NL, END}, {}},
        {"if x:\n\ty\n        z\n", {PX_TOKEN_KW_IF, NM, PX_TOKEN_DEL_COLON, NL, IN, NM, NL, NM, NL, DE, END}, {}},
        {"if x:\n \ty\n\tz\n", {PX_TOKEN_KW_IF, NM, PX_TOKEN_DEL_COLON, NL, IN, NM, NL, NM, NL, DE, END}, {}},
        {"if x:\n    y\n  z\n", {PX_TOKEN_KW_IF, NM, PX_TOKEN_DEL_COLON, NL, IN, NM, PX_TOKEN_DEDENT_MISMATCH, DE, NM, NL, END}, {}},
        {"  x", {IN, NL, END}, {}},
        {"(1,\n 2)\r\nx\r", {PX_TOKEN_DEL_PAREN_OPEN, INT, PX_TOKEN_DEL_COMMA, INT, PX_TOKEN_DEL_PAREN_CLOSE, NL, NM, NL, END}, {}},
        {"__debug__", {PX_TOKEN_KW_TRUE, NL, END}, {}},
        {"\xef\xbb\xbfx = 1", {NM, PX_TOKEN_DEL_EQUAL, INT, NL, END}, {"x"}},
        {"f'a{x}b{y!r:>4}'", {STR, PX_TOKEN_DEL_PERIOD, NM, PX_TOKEN_DEL_PAREN_OPEN, PX_TOKEN_DEL_PAREN_OPEN, NM,
                              PX_TOKEN_DEL_PAREN_CLOSE, PX_TOKEN_DEL_COMMA, PX_TOKEN_DEL_PAREN_OPEN, NM,
                              PX_TOKEN_DEL_PAREN_CLOSE, PX_TOKEN_DEL_COMMA, PX_TOKEN_DEL_PAREN_CLOSE, NL, END},
         {"a{}b{!r:>4}", "", "format"}},
        {"f'{v=}'", {STR, PX_TOKEN_DEL_PERIOD, NM, PX_TOKEN_DEL_PAREN_OPEN, PX_TOKEN_DEL_PAREN_OPEN, NM,
                     PX_TOKEN_DEL_PAREN_CLOSE, PX_TOKEN_DEL_COMMA, PX_TOKEN_DEL_PAREN_CLOSE, NL, END}, {"v={!r}"}},
        {"f'{ v = :>3}'", {STR, PX_TOKEN_DEL_PERIOD, NM, PX_TOKEN_DEL_PAREN_OPEN, PX_TOKEN_DEL_PAREN_OPEN, NM,
                     PX_TOKEN_DEL_PAREN_CLOSE, PX_TOKEN_DEL_COMMA, PX_TOKEN_DEL_PAREN_CLOSE, NL, END}, {" v = {:>3}"}},
        {"f'{a!=b}'", {STR, PX_TOKEN_DEL_PERIOD, NM, PX_TOKEN_DEL_PAREN_OPEN, PX_TOKEN_DEL_PAREN_OPEN, NM,
                       PX_TOKEN_OP_NOT_EQUAL, NM, PX_TOKEN_DEL_PAREN_CLOSE, PX_TOKEN_DEL_COMMA,
                       PX_TOKEN_DEL_PAREN_CLOSE, NL, END}, {"{}"}},
    };
    for (auto &tc : cases) {
        std::vector<std::string> texts;
        std::vector<int> kinds = tokens(tc.src, &texts);
        EXPECT_EQ(kinds, tc.kinds) << tc.src;
        // texts may list only the leading tokens. Both bounds are needed because the lexer may
        // have produced fewer tokens than expected, which the kinds comparison reports.
        for (size_t i = 0; i < tc.texts.size() && i < texts.size(); ++i) {
            EXPECT_EQ(texts[i], tc.texts[i]) << tc.src << " token " << i;
        }
    }
}

TEST_F(Bytecode, EscapesAndLiteralErrors) {
    struct {
        const char *src;
        int kind;
        std::string text;
    } cases[] = {
        {"'\\x41\\101\\n'", PX_TOKEN_STRING, "AA\n"},
        {"'\\q'", PX_TOKEN_STRING, "\\q"},
        {"r'\\''", PX_TOKEN_STRING, "\\'"},
        {"b'\\u1234'", PX_TOKEN_BYTES, "\\u1234"},
        {"b'\\777'", PX_TOKEN_INVALID, ""},
        {"'\\x4g'", PX_TOKEN_INVALID, ""},
        {"'\\U00110000'", PX_TOKEN_INVALID, ""},
        {"'\\u00e9'", PX_TOKEN_STRING, "\xc3\xa9"},
        {"'''a\nb'''", PX_TOKEN_STRING, "a\nb"},
        {"'a\nb'", PX_TOKEN_LONELY_STRING_OPEN, ""},
    };
    for (auto &tc : cases) {
        std::vector<std::string> texts;
        std::vector<int> kinds = tokens(tc.src, &texts);
        EXPECT_EQ(kinds[0], tc.kind) << tc.src;
        // For the error kinds only the kind is compared, not the text left in the buffer.
        if (tc.kind == PX_TOKEN_STRING || tc.kind == PX_TOKEN_BYTES) {
            EXPECT_EQ(texts[0], tc.text) << tc.src;
        }
    }
    // named escapes are not supported: the lexer raises at once
    nlr_buf_t nlr;
    // tokens() sets no exception frame of its own and SetUp leaves the chain empty, so this frame
    // is the only one that can catch the raise.
    if (nlr_push(&nlr) == 0) {
        tokens("'\\N{DASH}'");
        nlr_pop();
        ADD_FAILURE() << "no exception";
    } else {
        EXPECT_EQ(px_obj_get_type((px_obj_t)nlr.ret_val), &px_type_NotImplementedError);
    }
}

TEST_F(Bytecode, LinesStayRightAfterMultiLineFstringFields) {
    compiled_t c = compile("x = 1\ns = f'''{x\n+\n1}'''\ny = 2\n");
    ASSERT_EQ(c.exc, PX_OBJ_NULL);
    px_bytecode_prelude_t p;
    px_bc_decode_prelude(c.rc->fun_data, &p);
    bytes_t code = opcodes(c.rc);
    // the last STORE_NAME (of y) is on line 5
    size_t pc = 0, last_store = 0;
    while (pc < code.size()) {
        // The walk goes by instruction size, so an operand byte that happens to equal
        // PX_BC_STORE_NAME is not mistaken for one.
        if (code[pc] == PX_BC_STORE_NAME) {
            last_store = pc;
        }
        pc += px_bc_opcode_size(&code[pc]);
    }
    const byte *ci = p.code_info;
    px_decode_uint(&ci);
    // last_store can be used directly as the offset because opcodes() starts at the first
    // instruction, where the table's offsets start too.
    EXPECT_EQ(px_bc_get_line(ci, p.cells, last_store), 5u);
}

TEST_F(Bytecode, Disassembly) {
    compiled_t c = compile("def f(a, b=1):\n    if a:\n        return a + b\n    return [a, 'x']\n");
    ASSERT_EQ(c.exc, PX_OBJ_NULL);
    vstr_t vstr;
    px_print_t print;
    vstr_init_print(&vstr, 64, &print);
    px_bytecode_print(&print, c.rc, &c.ctx->constants);
    std::string text(vstr.buf, vstr.len);
    const char *expected =
        "fun <module>: state 2 exc 0 flags 0x00 pos 0 kwonly 0 def 0\n"
        "args:\n"
        "lines:\n"
        "00 LOAD_CONST_SMALL_INT_MULTI 1\n"
        "01 BUILD_TUPLE 1\n"
        "03 LOAD_NULL\n"
        "04 MAKE_FUNCTION_DEFARGS child0\n"
        "06 STORE_NAME f\n"
        "08 LOAD_CONST_NONE\n"
        "09 RETURN_VALUE\n"
        "fun f: state 4 exc 0 flags 0x00 pos 2 kwonly 0 def 1\n"
        "args: a b\n"
        "lines: 0:2 3:3 7:4\n"
        "00 LOAD_FAST_MULTI 0\n"
        "01 POP_JUMP_IF_FALSE 7\n"
        "03 LOAD_FAST_MULTI 0\n"
        "04 LOAD_FAST_MULTI 1\n"
        "05 BINARY_OP_MULTI 27\n"
        "06 RETURN_VALUE\n"
        "07 LOAD_FAST_MULTI 0\n"
        "08 LOAD_CONST_STRING x\n"
        "10 BUILD_LIST 2\n"
        "12 RETURN_VALUE\n";
    EXPECT_EQ(text, expected);
}

TEST_F(Bytecode, EqualConstantsShareOneEntry) {
    compiled_t c = compile("a = 1.5\nb = 1.5\nc = (1, 2)\nd = (1, 2)\ne = 0.0\nf = -0.0\ng = 2**70\nh = 2**70\ni = (1, 2.0)\n");
    ASSERT_EQ(c.exc, PX_OBJ_NULL);
    bytes_t code = opcodes(c.rc);
    std::vector<int> idx;
    for (size_t pc = 0; pc < code.size(); pc += px_bc_opcode_size(&code[pc])) {
        if (code[pc] == PX_BC_LOAD_CONST_OBJ) {
            // One byte is enough for the index here, since the source has only six distinct
            // constants.
            idx.push_back(code[pc + 1]);
        }
    }
    // 1.5 twice, (1, 2) twice, 0.0 and -0.0 apart, the big int twice, and
    // (1, 2.0) apart from (1, 2)
    EXPECT_EQ(idx, (std::vector<int>{0, 0, 1, 1, 2, 3, 4, 4, 5}));
}

}  // namespace
