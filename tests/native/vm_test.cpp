// The interpreter loop, argument binding and generators over hand-assembled
// bytecode: what runs here does not depend on the compiler, so a fault is
// the VM's or the runtime's.
#include <gtest/gtest.h>

#include "py/runtime.h"
#include "py/bc.h"
#include "py/bc0.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/builtin.h"
#include "py/emitglue.h"
#include "py/gc.h"

namespace {

// Small functions written out as bytecode arrays are wrapped into function objects, called, and
// judged by their result or by the type of the exception they raise. Names inside the bytecode are
// indexes into a table that the fixture fills at setup, and the fixture's module context ties that
// table to each function. Later tests build closures and classes, whose code refers to child
// functions by position. Several tests also check that the Python stack is empty again, since a
// frame left behind after an error would harm later calls.
alignas(16) byte heap_area[256 * 1024];
alignas(16) byte pystack_area[8192];

// These are positions in qstr_table, used directly as bytecode operands. They must stay below 0x80
// to fit in one operand byte, and the table must be filled for each of them.
enum { Q_FILE, Q_F, Q_A, Q_B, Q_RANGE, Q_VALUEERROR, Q_R, Q_INIT, Q_ADD, Q_SELF, Q_COUNT };

class Vm : public ::testing::Test {
protected:
    qstr_short_t qstr_table[Q_COUNT];
    px_obj_t obj_table[1];
    // Functions are made with a pointer to this context, and it points at the two tables above, so
    // all three must outlive every call.
    px_module_context_t ctx;

    void SetUp() override {
        // A handler pointer from an earlier test would refer to a C frame that no longer exists.
        PX_STATE_THREAD(nlr_top) = nullptr;
        PX_STATE_THREAD(nlr_jump_callback_top) = nullptr;
        px_stack_ctrl_init();
        // Bounds C stack use from the point just recorded, so that runaway recursion ends in an
        // exception and not in a crash.
        px_stack_set_limit(64 * 1024);
        gc_init(heap_area, heap_area + sizeof(heap_area));
        px_pystack_init(pystack_area, pystack_area + sizeof(pystack_area));
        px_init();
        // Interning new strings needs the runtime, so the table is filled only after px_init. The
        // predefined names need no lookup.
        qstr_table[Q_FILE] = (qstr_short_t)qstr_from_str("<vm_test>");
        qstr_table[Q_F] = (qstr_short_t)qstr_from_str("f");
        qstr_table[Q_A] = (qstr_short_t)qstr_from_str("a");
        qstr_table[Q_B] = (qstr_short_t)qstr_from_str("b");
        qstr_table[Q_RANGE] = PX_QSTR_range;
        qstr_table[Q_VALUEERROR] = PX_QSTR_ValueError;
        qstr_table[Q_R] = (qstr_short_t)qstr_from_str("r");
        qstr_table[Q_INIT] = PX_QSTR___init__;
        qstr_table[Q_ADD] = PX_QSTR___add__;
        qstr_table[Q_SELF] = PX_QSTR_self;
        obj_table[0] = px_const_none;
        ctx.module.base.type = &px_type_module;
        // Sharing the main dictionary lets a test place a name with px_store_global and have
        // bytecode find it with LOAD_GLOBAL.
        ctx.module.globals = &PX_STATE_VM(dict_main);
        ctx.constants.qstr_table = qstr_table;
        ctx.constants.obj_table = obj_table;
    }
    void TearDown() override {
        gc_deinit();
    }

    // Each call overwrites the same static record. It has no children, so code that makes inner
    // functions cannot use it; the closure and class tests fill their own records.
    px_obj_t make(const byte *code, bool generator = false, const px_obj_t *def_args = nullptr) {
        static px_raw_code_t rc;
        rc = {};
        rc.kind = PX_CODE_BYTECODE;
        rc.is_generator = generator;
        rc.fun_data = code;
        rc.children = nullptr;
        return px_make_function_from_proto_fun(&rc, &ctx, def_args);
    }
};

// Calls f and gives the raised exception's type (null if none), with the result.
const px_obj_type_t *call(px_obj_t fun, size_t n_args, size_t n_kw, const px_obj_t *args, px_obj_t *result) {
    nlr_buf_t nlr;
    // After a raise, result holds the exception object and its exact type is returned, so a
    // subclass of the expected type would not compare equal.
    if (nlr_push(&nlr) == 0) {
        *result = px_call_function_n_kw(fun, n_args, n_kw, args);
        nlr_pop();
        return nullptr;
    }
    *result = (px_obj_t)nlr.ret_val;
    return px_obj_get_type(*result);
}

#define I(v) PX_OBJ_NEW_SMALL_INT(v)

// def f(a, b): return a + b
const byte fun_add[] = {
    0x1A,  // n_state 4, no exception blocks, 2 positional parameters
    0x06,  // n_info 3, no cells
    Q_F, Q_A, Q_B,
    PX_BC_LOAD_FAST_MULTI + 0, PX_BC_LOAD_FAST_MULTI + 1,
    (byte)(PX_BC_BINARY_OP_MULTI + (int)PX_BINARY_OP_ADD), PX_BC_RETURN_VALUE,
};

// In the first prelude byte, bits 3 to 6 hold n_state less one, bit 2 the exception blocks and
// bits 0 and 1 the positional parameters: 0x1A gives 3, 0 and 2, so n_state is 4. The second byte
// is n_info times two plus the number of cells, so 0x06 means three info bytes, here the function
// name and two parameter names.
TEST_F(Vm, PositionalAndKeywordBinding) {
    px_obj_t f = make(fun_add);
    px_obj_t res;
    px_obj_t pos[] = {I(2), I(40)};
    ASSERT_EQ(call(f, 2, 0, pos, &res), nullptr);
    EXPECT_EQ(res, I(42));

    // Keyword arguments follow the positional ones as name and value pairs, and the count is of
    // pairs. Here a is 1 and b is 5, giving 6.
    px_obj_t kw[] = {I(1), PX_OBJ_NEW_QSTR(qstr_table[Q_B]), I(5)};
    ASSERT_EQ(call(f, 1, 1, kw, &res), nullptr);
    EXPECT_EQ(res, I(6));

    // (args, n_pos, n_kw, expected error)
    struct { px_obj_t args[5]; size_t n_pos, n_kw; const px_obj_type_t *err; } cases[] = {
        {{I(1)}, 1, 0, &px_type_TypeError},                                       // missing b
        {{I(1), I(2), I(3)}, 3, 0, &px_type_TypeError},                           // too many
        {{I(1), PX_OBJ_NEW_QSTR(qstr_table[Q_A]), I(2)}, 1, 1, &px_type_TypeError},  // a twice
        {{I(1), PX_OBJ_NEW_QSTR(qstr_table[Q_R]), I(2)}, 1, 1, &px_type_TypeError},  // unknown keyword
        {{I(1), PX_OBJ_NEW_QSTR(qstr_from_str("x")), I(2)}, 1, 1, &px_type_TypeError},
    };
    // Binding fails in each of these before the body can run. "r" is a name in the module's table
    // and "x" is not, yet both are unknown to the function.
    for (auto &c : cases) {
        EXPECT_EQ(call(f, c.n_pos, c.n_kw, c.args, &res), c.err);
    }
    // the Python stack is back where it started after every error
    EXPECT_EQ(px_pystack_usage(), 0u);
}

TEST_F(Vm, SmallIntOverflowBecomesBigInt) {
    px_obj_t f = make(fun_add);
    px_obj_t res;
    // The sum is one past the largest value that fits in a tagged word, so it must become a heap
    // integer and not wrap round.
    px_obj_t pos[] = {I(PX_SMALL_INT_MAX), I(1)};
    ASSERT_EQ(call(f, 2, 0, pos, &res), nullptr);
    EXPECT_FALSE(px_obj_is_small_int(res));
    EXPECT_TRUE(px_obj_is_int(res));
}

// def f(a):
//     b = 0
//     for r in range(a): b += r
//     return b
const byte fun_loop[] = {
    0x49,  // n_state 10, 1 positional parameter
    0x04,  // n_info 2
    Q_F, Q_A,
    /* 0*/ PX_BC_LOAD_CONST_SMALL_INT_MULTI + 16,  // 0
    /* 1*/ PX_BC_STORE_FAST_MULTI + 1,
    /* 2*/ PX_BC_LOAD_GLOBAL, Q_RANGE,
    /* 4*/ PX_BC_LOAD_FAST_MULTI + 0,
    /* 5*/ PX_BC_CALL_FUNCTION, 0x01,
    /* 7*/ PX_BC_GET_ITER_STACK,
    /* 8*/ PX_BC_FOR_ITER, 7,  // to 17
    /*10*/ PX_BC_STORE_FAST_MULTI + 2,
    /*11*/ PX_BC_LOAD_FAST_MULTI + 1,
    /*12*/ PX_BC_LOAD_FAST_MULTI + 2,
    /*13*/ (byte)(PX_BC_BINARY_OP_MULTI + (int)PX_BINARY_OP_INPLACE_ADD),
    /*14*/ PX_BC_STORE_FAST_MULTI + 1,
    /*15*/ PX_BC_JUMP, 0x40 - 9,  // back to 8
    /*17*/ PX_BC_LOAD_FAST_MULTI + 1,
    /*18*/ PX_BC_RETURN_VALUE,
};

// Jump offsets count from the byte after the operand, and signed ones are stored with 0x40 added.
// FOR_ITER at 8 ends at 10, and 10 + 7 is 17, the exit; JUMP at 15 ends at 17, and 17 - 9 is 8,
// the loop head.
TEST_F(Vm, ForLoopOverRange) {
    px_obj_t f = make(fun_loop);
    px_obj_t res;
    px_obj_t pos[] = {I(101)};
    ASSERT_EQ(call(f, 1, 0, pos, &res), nullptr);
    // range(101) yields 0 to 100, whose sum is 100 * 101 / 2 = 5050.
    EXPECT_EQ(res, I(5050));
    // An empty range leaves the loop at the first FOR_ITER, so the starting 0 is returned.
    pos[0] = I(0);
    ASSERT_EQ(call(f, 1, 0, pos, &res), nullptr);
    EXPECT_EQ(res, I(0));
}

// def f():
//     try: raise ValueError
//     except ValueError: return 1
const byte fun_except[] = {
    0x1C,  // n_state 4, one exception block, no parameters
    0x02,  // n_info 1
    Q_F,
    /* 0*/ PX_BC_SETUP_EXCEPT, 5,  // handler at 7
    /* 2*/ PX_BC_LOAD_GLOBAL, Q_VALUEERROR,
    /* 4*/ PX_BC_RAISE_OBJ,
    /* 5*/ PX_BC_POP_EXCEPT_JUMP, 10,  // to 17
    /* 7*/ PX_BC_DUP_TOP,
    /* 8*/ PX_BC_LOAD_GLOBAL, Q_VALUEERROR,
    /*10*/ (byte)(PX_BC_BINARY_OP_MULTI + (int)PX_BINARY_OP_EXCEPTION_MATCH),
    /*11*/ PX_BC_POP_JUMP_IF_FALSE, 0x40 + 3,  // to 16
    /*13*/ PX_BC_POP_TOP,
    /*14*/ PX_BC_LOAD_CONST_SMALL_INT_MULTI + 17,  // 1
    /*15*/ PX_BC_RETURN_VALUE,
    /*16*/ PX_BC_END_FINALLY,
    /*17*/ PX_BC_LOAD_CONST_NONE,
    /*18*/ PX_BC_RETURN_VALUE,
};

// The handler duplicates the exception, matches it against ValueError and returns 1. A failed
// match would jump to 16 and raise again, and leaving the try block normally would go to 17 and
// return None, so 1 can come only from the handler.
TEST_F(Vm, ExceptClauseCatches) {
    px_obj_t f = make(fun_except);
    px_obj_t res;
    ASSERT_EQ(call(f, 0, 0, nullptr, &res), nullptr);
    EXPECT_EQ(res, I(1));
    EXPECT_EQ(px_pystack_usage(), 0u);
}

// def r(): return r()
const byte fun_recurse[] = {
    0x08,  // n_state 2
    0x02, Q_R,
    PX_BC_LOAD_GLOBAL, Q_R,
    PX_BC_CALL_FUNCTION, 0x00,
    PX_BC_RETURN_VALUE,
};

TEST_F(Vm, DeepRecursionRaisesRuntimeError) {
    px_obj_t f = make(fun_recurse);
    // The function finds itself by its global name, so it must be stored under "r" before the
    // first call.
    px_store_global(qstr_table[Q_R], f);
    px_obj_t res;
    // The second round shows that the first error left nothing behind that would change the
    // outcome.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(call(f, 0, 0, nullptr, &res), &px_type_RuntimeError);
        EXPECT_EQ(px_pystack_usage(), 0u);
    }
    // and the system is usable afterwards
    px_obj_t g = make(fun_add);
    px_obj_t pos[] = {I(1), I(2)};
    ASSERT_EQ(call(g, 2, 0, pos, &res), nullptr);
    EXPECT_EQ(res, I(3));
}

// def f(): yield 1; yield 2
const byte fun_gen[] = {
    0x88, 0x40,  // n_state 2, generator flag
    0x02, Q_F,
    PX_BC_LOAD_CONST_SMALL_INT_MULTI + 17, PX_BC_YIELD_VALUE, PX_BC_POP_TOP,
    PX_BC_LOAD_CONST_SMALL_INT_MULTI + 18, PX_BC_YIELD_VALUE, PX_BC_POP_TOP,
    PX_BC_LOAD_CONST_NONE, PX_BC_RETURN_VALUE,
};

// The first prelude byte 0x88 is 0x08 with the top bit set, which says that another byte follows;
// that byte carries the generator flag. Calling the function runs none of the body and only gives
// a generator object.
TEST_F(Vm, GeneratorYieldsThenStops) {
    px_obj_t f = make(fun_gen, true);
    px_obj_t gen;
    ASSERT_EQ(call(f, 0, 0, nullptr, &gen), nullptr);
    EXPECT_TRUE(px_obj_is_type(gen, &px_type_gen_instance));
    px_obj_t it = px_getiter(gen, nullptr);
    EXPECT_EQ(px_iternext(it), I(1));
    EXPECT_EQ(px_iternext(it), I(2));
    // PX_OBJ_NULL marks the end of iteration here, so no exception has to be caught.
    EXPECT_EQ(px_iternext(it), PX_OBJ_NULL);
    EXPECT_EQ(px_iternext(it), PX_OBJ_NULL);  // finished stays finished
}

TEST_F(Vm, UndefinedOpcodeIsNotImplementedError) {
    // The first three bytes are a valid prelude, so the 0x00 after them is reached as an opcode.
    static const byte fun_bad[] = {0x08, 0x02, Q_F, 0x00};
    px_obj_t f = make(fun_bad);
    px_obj_t res;
    EXPECT_EQ(call(f, 0, 0, nullptr, &res), &px_type_NotImplementedError);
}

TEST_F(Vm, StoreMapRefusesNonDict) {
    px_obj_t res;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        px_store_map(px_obj_new_list(0, nullptr), I(1), I(2));
        // The handler is popped before FAIL, because FAIL returns from the test and the record
        // lives in this frame.
        nlr_pop();
        FAIL() << "no error";
    } else {
        res = (px_obj_t)nlr.ret_val;
        EXPECT_EQ(px_obj_get_type(res), &px_type_TypeError);
    }
}

// def f():
//     try: return 1
//     finally: return 2
const byte fun_finally_return_replaced[] = {
    0x1C, 0x02, Q_F,
    /* 0*/ PX_BC_SETUP_FINALLY, 3,  // handler at 5
    /* 2*/ PX_BC_LOAD_CONST_SMALL_INT_MULTI + 17,
    /* 3*/ PX_BC_RETURN_VALUE,
    /* 4*/ PX_BC_LOAD_CONST_NONE,
    /* 5*/ PX_BC_LOAD_CONST_SMALL_INT_MULTI + 18,
    /* 6*/ PX_BC_RETURN_VALUE,
    /* 7*/ PX_BC_END_FINALLY,
    /* 8*/ PX_BC_LOAD_CONST_NONE, PX_BC_RETURN_VALUE,
};

// def f():
//     try: return 1
//     finally: pass
const byte fun_finally_return_kept[] = {
    0x1C, 0x02, Q_F,
    /* 0*/ PX_BC_SETUP_FINALLY, 3,  // handler at 5
    /* 2*/ PX_BC_LOAD_CONST_SMALL_INT_MULTI + 17,
    /* 3*/ PX_BC_RETURN_VALUE,
    /* 4*/ PX_BC_LOAD_CONST_NONE,
    /* 5*/ PX_BC_END_FINALLY,
    /* 6*/ PX_BC_LOAD_CONST_NONE, PX_BC_RETURN_VALUE,
};

// Both functions load 1 and return inside the try block, which sends control to the handler at 5
// with that return pending. In the first, the handler returns 2 and the pending value is dropped;
// in the second, END_FINALLY finds the pending return and completes it with 1.
TEST_F(Vm, ReturnThroughFinally) {
    px_obj_t res;
    ASSERT_EQ(call(make(fun_finally_return_replaced), 0, 0, nullptr, &res), nullptr);
    EXPECT_EQ(res, I(2));
    ASSERT_EQ(call(make(fun_finally_return_kept), 0, 0, nullptr, &res), nullptr);
    EXPECT_EQ(res, I(1));
    EXPECT_EQ(px_pystack_usage(), 0u);
}

// def f(a):
//     for r in range(a):
//         try: break
//         finally: b = 7
//     return b
const byte fun_break_finally[] = {
    0x55,  // n_state 11, one exception block, 1 positional parameter
    0x04, Q_F, Q_A,
    /* 0*/ PX_BC_LOAD_GLOBAL, Q_RANGE,
    /* 2*/ PX_BC_LOAD_FAST_MULTI + 0,
    /* 3*/ PX_BC_CALL_FUNCTION, 0x01,
    /* 5*/ PX_BC_GET_ITER_STACK,
    /* 6*/ PX_BC_FOR_ITER, 12,  // to 20
    /* 8*/ PX_BC_STORE_FAST_MULTI + 2,
    /* 9*/ PX_BC_SETUP_FINALLY, 4,  // handler at 15
    /*11*/ PX_BC_UNWIND_JUMP, 0x40 + 7, 0x81,  // to 20: one block, and the loop's iterator
    /*14*/ PX_BC_LOAD_CONST_NONE,
    /*15*/ PX_BC_LOAD_CONST_SMALL_INT_MULTI + 16 + 7,
    /*16*/ PX_BC_STORE_FAST_MULTI + 1,
    /*17*/ PX_BC_END_FINALLY,
    /*18*/ PX_BC_JUMP, 0x40 - 14,  // to 6
    /*20*/ PX_BC_LOAD_FAST_MULTI + 1,
    /*21*/ PX_BC_RETURN_VALUE,
};

// UNWIND_JUMP has two operands: a signed offset, where 13 + 7 is 20, and a byte whose low bits
// count the blocks to leave while the top bit asks for the iterator to be popped. The finally body
// at 15 runs first and sets b to 7, then END_FINALLY resumes the jump. The iterator has to go
// because the exit at 20 expects a stack without it, just as when the range runs out.
TEST_F(Vm, BreakThroughFinallyPopsTheIterator) {
    px_obj_t res;
    px_obj_t pos[] = {I(3)};
    ASSERT_EQ(call(make(fun_break_finally), 1, 0, pos, &res), nullptr);
    EXPECT_EQ(res, I(7));
    EXPECT_EQ(px_pystack_usage(), 0u);
}

// def f(a):
//     def r(): return a
//     return r()
const byte fun_inner[] = {
    0x09, 0x04, Q_R, Q_A,  // the closed-over cell arrives as the first argument
    PX_BC_LOAD_DEREF, 0x00,
    PX_BC_RETURN_VALUE,
};
// The parameter is listed as a cell, so its value is moved into one before the body runs.
// LOAD_FAST then pushes the cell itself and not the value, and MAKE_CLOSURE binds child 0 to that
// one cell.
const byte fun_outer[] = {
    0x11,  // n_state 3, 1 positional parameter
    0x05,  // n_info 2, one cell
    Q_F, Q_A,
    0x00,  // local 0 is a cell
    PX_BC_LOAD_FAST_MULTI + 0,
    PX_BC_MAKE_CLOSURE, 0x00, 0x01,
    PX_BC_CALL_FUNCTION, 0x00,
    PX_BC_RETURN_VALUE,
};

TEST_F(Vm, ClosureReadsTheParameterCell) {
    static px_raw_code_t inner_rc;
    inner_rc = {};
    inner_rc.kind = PX_CODE_BYTECODE;
    inner_rc.fun_data = fun_inner;
    static px_raw_code_t *children[] = {&inner_rc};
    static px_raw_code_t outer_rc;
    outer_rc = {};
    outer_rc.kind = PX_CODE_BYTECODE;
    outer_rc.fun_data = fun_outer;
    // MAKE_CLOSURE takes its child from this array by index, so fun_inner must be at position 0.
    outer_rc.children = children;
    px_obj_t f = px_make_function_from_proto_fun(&outer_rc, &ctx, nullptr);
    px_obj_t res;
    px_obj_t pos[] = {I(99)};
    ASSERT_EQ(call(f, 1, 0, pos, &res), nullptr);
    // 99 passes into the outer function's cell and is read back through the inner function's first
    // local.
    EXPECT_EQ(res, I(99));
}

// class body: def __init__(self, a): self.a = a
//             def __add__(self, b): return self.a + b
const byte fun_init[] = {
    0x1A, 0x06, Q_INIT, Q_SELF, Q_A,
    PX_BC_LOAD_FAST_MULTI + 1, PX_BC_LOAD_FAST_MULTI + 0, PX_BC_STORE_ATTR, Q_A,
    PX_BC_LOAD_CONST_NONE, PX_BC_RETURN_VALUE,
};
// Loads self.a first and b second, so the attribute is the left operand of the addition.
const byte fun_dunder_add[] = {
    0x1A, 0x06, Q_ADD, Q_SELF, Q_B,
    PX_BC_LOAD_FAST_MULTI + 0, PX_BC_LOAD_ATTR, Q_A, PX_BC_LOAD_FAST_MULTI + 1,
    (byte)(PX_BC_BINARY_OP_MULTI + (int)PX_BINARY_OP_ADD), PX_BC_RETURN_VALUE,
};
// MAKE_FUNCTION takes a child by index: 0 becomes __init__ and 1 becomes __add__, so the children
// array in the test must keep that order. STORE_NAME writes to the current locals, which are the
// new class's namespace while the body runs.
const byte fun_class_body[] = {
    0x08, 0x02, Q_F,
    PX_BC_MAKE_FUNCTION, 0x00, PX_BC_STORE_NAME, Q_INIT,
    PX_BC_MAKE_FUNCTION, 0x01, PX_BC_STORE_NAME, Q_ADD,
    PX_BC_LOAD_CONST_NONE, PX_BC_RETURN_VALUE,
};
// A body that defines nothing, so the class has only what its bases provide.
const byte fun_empty_body[] = {
    0x08, 0x02, Q_F,
    PX_BC_LOAD_CONST_NONE, PX_BC_RETURN_VALUE,
};

TEST_F(Vm, ClassWithInitAndOperator) {
    static px_raw_code_t init_rc, add_rc, body_rc;
    init_rc = {};
    init_rc.kind = PX_CODE_BYTECODE;
    init_rc.fun_data = fun_init;
    // The copies keep the kind and the empty fields, and only the bytecode differs. The body's
    // record also needs children, since its code makes two functions.
    add_rc = init_rc;
    add_rc.fun_data = fun_dunder_add;
    static px_raw_code_t *children[] = {&init_rc, &add_rc};
    body_rc = init_rc;
    body_rc.fun_data = fun_class_body;
    body_rc.children = children;
    px_obj_t body = px_make_function_from_proto_fun(&body_rc, &ctx, nullptr);

    px_obj_t res;
    // The builder takes the body function, the class name and then any bases; there are none here.
    px_obj_t bc_args[] = {body, PX_OBJ_NEW_QSTR(qstr_from_str("C"))};
    ASSERT_EQ(call(PX_OBJ_FROM_PTR(&px_builtin___build_class___obj), 2, 0, bc_args, &res), nullptr);
    px_obj_t cls = res;
    EXPECT_TRUE(px_obj_is_type(cls, &px_type_type));
    // the class body ran with its own namespace: the module's is untouched
    EXPECT_EQ(px_locals_get(), &PX_STATE_VM(dict_main));

    px_obj_t arg = I(5);
    ASSERT_EQ(call(cls, 1, 0, &arg, &res), nullptr);
    px_obj_t inst = res;
    // Calling the class passed 5 to __init__, which stored it on the instance, so the sums below
    // are 5 + 10 and 5 + 1.
    EXPECT_EQ(px_load_attr(inst, qstr_table[Q_A]), I(5));
    EXPECT_EQ(px_binary_op(PX_BINARY_OP_ADD, inst, I(10)), I(15));
    EXPECT_EQ(px_binary_op(PX_BINARY_OP_INPLACE_ADD, inst, I(1)), I(6));  // falls back to __add__

    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // With the plain int on the left, the instance's __add__ does not apply, and nothing
        // handles the reversed operands.
        px_binary_op(PX_BINARY_OP_ADD, I(1), inst);
        nlr_pop();
        ADD_FAILURE() << "int + instance without __radd__";
    } else {
        EXPECT_EQ(px_obj_get_type((px_obj_t)nlr.ret_val), &px_type_TypeError);
    }
    // __init__ with a wrong argument count fails before anything runs
    EXPECT_EQ(call(cls, 0, 0, nullptr, &res), &px_type_TypeError);
    EXPECT_EQ(px_pystack_usage(), 0u);
}

TEST_F(Vm, NativeBaseGetsItsNativePart) {
    static px_raw_code_t body_rc;
    body_rc = {};
    body_rc.kind = PX_CODE_BYTECODE;
    body_rc.fun_data = fun_empty_body;
    px_obj_t body = px_make_function_from_proto_fun(&body_rc, &ctx, nullptr);
    px_obj_t res;
    // The third argument makes the built-in list the base, so instances carry a real list object
    // inside them.
    px_obj_t bc_args[] = {body, PX_OBJ_NEW_QSTR(qstr_from_str("L")), PX_OBJ_FROM_PTR(&px_type_list)};
    ASSERT_EQ(call(PX_OBJ_FROM_PTR(&px_builtin___build_class___obj), 3, 0, bc_args, &res), nullptr);
    px_obj_t cls = res;

    px_obj_t items[] = {I(1), I(2)};
    px_obj_t arg = px_obj_new_list(2, items);
    // The empty class has no __init__ of its own, so the argument goes to the list constructor,
    // which fills the native part with 1 and 2.
    ASSERT_EQ(call(cls, 1, 0, &arg, &res), nullptr);
    px_obj_t inst = res;
    EXPECT_EQ(px_obj_len(inst), I(2));
    px_obj_t native = px_obj_cast_to_native_base(inst, PX_OBJ_FROM_PTR(&px_type_list));
    ASSERT_TRUE(px_obj_is_type(native, &px_type_list));
    // An object with no such base gives null and does not raise, unlike the half-built instance
    // further down.
    EXPECT_EQ(px_obj_cast_to_native_base(I(1), PX_OBJ_FROM_PTR(&px_type_list)), PX_OBJ_NULL);

    // list.append fetched from the class works on the instance's native part
    px_obj_t append = px_load_attr(PX_OBJ_FROM_PTR(&px_type_list), PX_QSTR_append);
    px_obj_t app_args[] = {inst, I(3)};
    ASSERT_EQ(call(append, 2, 0, app_args, &res), nullptr);
    EXPECT_EQ(px_obj_len(inst), I(3));
    // and refuses objects that are not lists
    px_obj_t bad_args[] = {I(7), I(3)};
    EXPECT_EQ(call(append, 2, 0, bad_args, &res), &px_type_TypeError);

    // an instance whose native part was never built is refused, not read
    const px_obj_type_t *nb = &px_type_list;
    // Making the instance directly skips the constructor that calling the class would run, so its
    // list part is still missing.
    px_obj_t raw = px_obj_new_instance((const px_obj_type_t *)PX_OBJ_TO_PTR(cls), &nb);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        px_obj_cast_to_native_base(raw, PX_OBJ_FROM_PTR(&px_type_list));
        nlr_pop();
        ADD_FAILURE() << "uninitialised native part was handed out";
    } else {
        EXPECT_EQ(px_obj_get_type((px_obj_t)nlr.ret_val), &px_type_TypeError);
    }
    px_obj_t app_raw[] = {raw, I(3)};
    // The same refusal must hold when the instance arrives as the self argument of a built-in
    // method.
    EXPECT_EQ(call(append, 2, 0, app_raw, &res), &px_type_TypeError);
}

}  // namespace
