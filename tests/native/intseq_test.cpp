// Ints, lists, tuples, ranges and slices through the runtime's generic
// operations, checked against the results the host Python gives (the
// tables were generated with it).  Also what scripts cannot observe: small
// results are small ints, sizes that would wrap raise instead of
// under-allocating, and a list changed by a comparison is never read after
// its array was freed.
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <string>

#include "py/runtime.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/sequence.h"
#include "py/parsenum.h"
#include "py/gc.h"

// Drives the runtime's object functions directly from C++, with no script or compiler in between.
// The fixture gives each test a newly initialised heap, and objects are built only after that.
// Most checks then wrap an operation in a lambda and pass it to run(), which turns both outcomes,
// a value or a raised exception, into text, so one table column can hold "5" next to
// "ZeroDivisionError". Checks on representation, storage size or element order look at the objects
// themselves. The key functions for sorting share a call counter and a list through globals, which
// a test sets up before it sorts.
__attribute__((weak)) px_state_ctx_t px_state_ctx;

namespace {

// Both areas are static and are handed to the runtime again by each SetUp, so the same bytes serve
// one test after another. An object pointer must therefore not be carried from one test into the
// next; g_victim, for example, is assigned anew in the test that uses it.
alignas(16) byte heap_area[6 * 1024 * 1024];  // room for three lists of 100000 items
alignas(16) byte pystack_area[4096];

// Brings the runtime up by hand in a fixed order: exception state, stack limit, heap, pystack,
// interned names. No object may be created before SetUp has run, so test data cannot be built in
// static initialisers; that is why the tables above the tests hold text rather than objects.
class IntSeq : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears the chain of exception handlers. An entry left from an earlier test would point
        // into a stack frame that no longer exists, and the next raise would jump there.
        PX_STATE_THREAD(nlr_top) = nullptr;
        PX_STATE_THREAD(nlr_jump_callback_top) = nullptr;
        px_stack_ctrl_init();
        // The limit is measured from the stack position noted by px_stack_ctrl_init, so that call
        // has to come first. With 64 KiB, runaway recursion ends in a RuntimeError long before the
        // real stack is used up, which the test of self-containing containers depends on.
        px_stack_set_limit(64 * 1024);
        gc_init(heap_area, heap_area + sizeof(heap_area));
        px_pystack_init(pystack_area, pystack_area + sizeof(pystack_area));
        // Runs after gc_init so that whatever the name table needs to allocate comes from the new
        // heap and not from the one of the previous test.
        qstr_init();
    }
    void TearDown() override {
        gc_deinit();
    }
};

// Prints into a growing runtime buffer and copies the text into a std::string before vstr_clear
// releases that buffer, so the result does not depend on the runtime heap. The copy goes by
// length, so no terminating zero is needed.
std::string repr(px_obj_t o) {
    vstr_t v;
    vstr_init(&v, 16);
    px_print_t p = {&v, px_vstr_print_strn};
    px_obj_print_helper(&p, o, PRINT_REPR);
    std::string s(v.buf, v.len);
    vstr_clear(&v);
    return s;
}

// repr of f()'s result, or the name of the exception it raised.
template <typename F>
std::string run(F f) {
    // A raise is a jump back to nlr_push, which then returns a second time with a non-zero value.
    // The jump skips C++ destructors in the frames it leaves, so a lambda passed in here should
    // hold only plain values and runtime objects, not strings or vectors that own memory.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // The printing is inside the protected part too, so an exception raised while the result
        // is printed is reported in the same way as one raised by f.
        std::string s = repr(f());
        // Must come before the return: otherwise the handler chain would go on pointing at nlr in
        // a frame that is gone. The other path needs no pop, because the jump has already taken
        // the handler off the chain.
        nlr_pop();
        return s;
    }
    // Only the type name is returned, not the message. It cannot be mistaken for a string result,
    // since repr puts quotes around a str.
    return px_obj_get_type_str((px_obj_t)nlr.ret_val);
}

// Taking decimal text lets an operand be wider than a C integer, such as 98765432109876543210. Big
// values live in the test's heap, so the table tests parse their operands again for each
// evaluation instead of keeping the objects.
px_obj_t num(const char *text) {
    return px_parse_num_integer(text, strlen(text), 10, nullptr);
}

struct OpName { const char *text; px_binary_op_t op; };
const OpName op_names[] = {
    {"+", PX_BINARY_OP_ADD}, {"-", PX_BINARY_OP_SUBTRACT}, {"*", PX_BINARY_OP_MULTIPLY},
    {"//", PX_BINARY_OP_FLOOR_DIVIDE}, {"%", PX_BINARY_OP_MODULO}, {"/", PX_BINARY_OP_TRUE_DIVIDE},
    {"&", PX_BINARY_OP_AND}, {"|", PX_BINARY_OP_OR}, {"^", PX_BINARY_OP_XOR},
    {"<<", PX_BINARY_OP_LSHIFT}, {">>", PX_BINARY_OP_RSHIFT}, {"**", PX_BINARY_OP_POWER},
    {"<", PX_BINARY_OP_LESS}, {"<=", PX_BINARY_OP_LESS_EQUAL}, {"==", PX_BINARY_OP_EQUAL},
    {">", PX_BINARY_OP_MORE},
};
px_binary_op_t op_of(const char *text) {
    // Compares whole strings, so "<" does not match "<<" or "<=" and the order of the table does
    // not matter.
    for (const OpName &o : op_names) {
        if (strcmp(o.text, text) == 0) {
            return o.op;
        }
    }
    // Records the failure without ending the test. The value returned afterwards only satisfies
    // the return type; an operator missing from op_names has already made the test fail, whatever
    // the sum turns out to be.
    ADD_FAILURE() << "op " << text;
    return PX_BINARY_OP_ADD;
}

// result is compared with the text from run(): digits, True or False, or an exception name.
// Operands cluster around the edges of a small int (-2**30 and 2**30 - 1), of a 32-bit word, and
// beyond 64 bits. Division rounds down: 12345678901234567890 // -7 leaves 1 over 7 *
// 1763668414462081127, so the quotient is -1763668414462081128. Bit operations treat negatives as
// two's complement with endless sign bits: -7 ^ 5 is ...11111001 ^ 101 = ...11111100, which is -4.
struct OpCase { const char *a, *op, *b, *result; };
// generated with the host Python's integers
static const OpCase int_op_cases[] = {
    {"7", "//", "7", "1"},
    {"7", "<", "7", "False"},
    {"7", "<=", "-7", "False"},
    {"7", "-", "2", "5"},
    {"7", "==", "2", "False"},
    {"7", "//", "0", "ZeroDivisionError"},
    {"7", "<", "0", "False"},
    {"7", "==", "1073741823", "False"},
    {"7", "==", "1073741824", "False"},
    {"7", "*", "2147483647", "15032385529"},
    {"7", "//", "2147483647", "0"},
    {"-7", "-", "7", "-14"},
    {"-7", "^", "5", "-4"},
    {"-7", "==", "5", "False"},
    {"-7", "*", "-5", "35"},
    {"-7", "<=", "3", "True"},
    {"-7", "%", "1073741823", "1073741816"},
    {"-7", "|", "1073741823", "-1"},
    {"-7", "*", "4294967296", "-30064771072"},
    {"-7", "<=", "1099511627776", "True"},
    {"-7", "-", "12345678901234567890", "-12345678901234567897"},
    {"-7", "%", "12345678901234567890", "12345678901234567883"},
    {"2", "+", "7", "9"},
    {"2", ">", "2", "False"},
    {"2", "+", "-2", "0"},
    {"2", "+", "5", "7"},
    {"2", ">", "-5", "True"},
    {"2", "-", "-1073741824", "1073741826"},
    {"2", "%", "2147483647", "2"},
    {"2", "*", "-2147483648", "-4294967296"},
    {"2", "-", "4294967296", "-4294967294"},
    {"2", "^", "4294967296", "4294967298"},
    {"2", "^", "-1099511627776", "-1099511627774"},
    {"2", "<", "-1099511627776", "False"},
    {"2", "-", "-98765432109876543210", "98765432109876543212"},
    {"-2", ">", "7", "False"},
    {"-2", "//", "0", "ZeroDivisionError"},
    {"-2", "|", "1073741823", "-1"},
    {"-2", "&", "-1073741824", "-1073741824"},
    {"-2", "&", "-1073741825", "-1073741826"},
    {"-2", "==", "-2147483648", "False"},
    {"-2", "+", "1099511627776", "1099511627774"},
    {"-2", "-", "12345678901234567890", "-12345678901234567892"},
    {"-2", "<=", "12345678901234567890", "True"},
    {"-2", "-", "-98765432109876543210", "98765432109876543208"},
    {"0", "%", "2", "0"},
    {"0", "<=", "0", "True"},
    {"0", "==", "0", "True"},
    {"0", "^", "5", "5"},
    {"0", "<", "5", "True"},
    {"0", "==", "-5", "False"},
    {"0", "%", "3", "0"},
    {"0", "|", "1073741823", "1073741823"},
    {"0", "+", "1073741824", "1073741824"},
    {"0", "^", "1073741824", "1073741824"},
    {"0", "-", "2147483647", "-2147483647"},
    {"0", "*", "4294967296", "0"},
    {"0", "==", "4294967296", "False"},
    {"0", ">", "4294967296", "False"},
    {"0", "%", "100000000000000000000", "0"},
    {"0", "&", "-100000000000000000000", "0"},
    {"0", "+", "1099511627776", "1099511627776"},
    {"0", "-", "12345678901234567890", "-12345678901234567890"},
    {"0", "%", "12345678901234567890", "0"},
    {"0", "==", "-98765432109876543210", "False"},
    {"5", ">", "7", "False"},
    {"5", "%", "0", "ZeroDivisionError"},
    {"5", "|", "0", "5"},
    {"5", "*", "-1073741824", "-5368709120"},
    {"5", "<", "-1073741824", "False"},
    {"5", "-", "-1073741825", "1073741830"},
    {"5", "|", "4294967296", "4294967301"},
    {"5", "|", "100000000000000000000", "100000000000000000005"},
    {"5", "%", "12345678901234567890", "5"},
    {"5", "-", "-98765432109876543210", "98765432109876543215"},
    {"-5", "^", "0", "-5"},
    {"-5", "-", "3", "-8"},
    {"-5", "&", "3", "3"},
    {"-5", "|", "3", "-5"},
    {"-5", "==", "3", "False"},
    {"-5", "|", "1073741823", "-1"},
    {"-5", "^", "-1073741824", "1073741819"},
    {"-5", "<=", "4294967296", "True"},
    {"-5", "^", "1099511627776", "-1099511627781"},
    {"-5", "==", "1099511627776", "False"},
    {"-5", "&", "-98765432109876543210", "-98765432109876543214"},
    {"-5", "<", "-98765432109876543210", "False"},
    {"3", "%", "2", "1"},
    {"3", "-", "-2", "5"},
    {"3", ">", "0", "True"},
    {"3", ">", "3", "False"},
    {"3", "&", "-1073741824", "0"},
    {"3", "//", "1073741824", "0"},
    {"3", "^", "1073741824", "1073741827"},
    {"3", ">", "-2147483648", "True"},
    {"3", "*", "4294967296", "12884901888"},
    {"3", "//", "4294967296", "0"},
    {"3", "|", "4294967296", "4294967299"},
    {"3", ">", "4294967296", "False"},
    {"3", "^", "-1099511627776", "-1099511627773"},
    {"3", "^", "12345678901234567890", "12345678901234567889"},
    {"1073741823", "+", "-7", "1073741816"},
    {"1073741823", "|", "2", "1073741823"},
    {"1073741823", "+", "0", "1073741823"},
    {"1073741823", "<=", "5", "False"},
    {"1073741823", "-", "1073741823", "0"},
    {"1073741823", "==", "1073741823", "True"},
    {"1073741823", ">", "-1073741825", "True"},
    {"1073741823", "&", "-2147483648", "0"},
    {"1073741823", "==", "-2147483648", "False"},
    {"1073741823", "//", "100000000000000000000", "0"},
    {"1073741823", ">", "100000000000000000000", "False"},
    {"1073741823", "<=", "12345678901234567890", "True"},
    {"-1073741824", "-", "0", "-1073741824"},
    {"-1073741824", "|", "-5", "-5"},
    {"-1073741824", "|", "1073741823", "-1"},
    {"-1073741824", "^", "-1073741824", "0"},
    {"-1073741824", ">", "1073741824", "False"},
    {"-1073741824", "==", "100000000000000000000", "False"},
    {"-1073741824", "+", "1099511627776", "1098437885952"},
    {"-1073741824", "<=", "-1099511627776", "False"},
    {"-1073741824", "*", "-98765432109876543210", "106048575221807007921120215040"},
    {"-1073741824", "//", "-98765432109876543210", "0"},
    {"-1073741824", "^", "-98765432109876543210", "98765432109703725334"},
    {"1073741824", "-", "2", "1073741822"},
    {"1073741824", "+", "-2", "1073741822"},
    {"1073741824", "+", "0", "1073741824"},
    {"1073741824", "%", "0", "ZeroDivisionError"},
    {"1073741824", "-", "3", "1073741821"},
    {"1073741824", "<", "-1073741824", "False"},
    {"1073741824", "|", "1073741824", "1073741824"},
    {"1073741824", "^", "-1073741825", "-1"},
    {"1073741824", "&", "-2147483648", "0"},
    {"1073741824", "+", "4294967296", "5368709120"},
    {"1073741824", "//", "4294967296", "0"},
    {"1073741824", "*", "1099511627776", "1180591620717411303424"},
    {"1073741824", "+", "-1099511627776", "-1098437885952"},
    {"1073741824", "^", "-1099511627776", "-1098437885952"},
    {"1073741824", "%", "12345678901234567890", "1073741824"},
    {"1073741824", "&", "-98765432109876543210", "0"},
    {"-1073741825", "-", "-2", "-1073741823"},
    {"-1073741825", "%", "1073741823", "1073741821"},
    {"-1073741825", "|", "1073741823", "-1073741825"},
    {"-1073741825", "//", "-2147483648", "0"},
    {"-1073741825", "<=", "-2147483648", "False"},
    {"-1073741825", "-", "4294967296", "-5368709121"},
    {"-1073741825", "|", "4294967296", "-1073741825"},
    {"-1073741825", "^", "100000000000000000000", "-99999999998926258177"},
    {"-1073741825", "-", "1099511627776", "-1100585369601"},
    {"2147483647", "^", "2", "2147483645"},
    {"2147483647", "*", "-2", "-4294967294"},
    {"2147483647", "^", "-2", "-2147483647"},
    {"2147483647", "*", "5", "10737418235"},
    {"2147483647", "<=", "5", "False"},
    {"2147483647", "&", "-5", "2147483643"},
    {"2147483647", ">", "3", "True"},
    {"2147483647", "<=", "-1073741824", "False"},
    {"2147483647", "&", "1099511627776", "0"},
    {"2147483647", "*", "-1099511627776", "-2361183240335310979072"},
    {"-2147483648", "&", "7", "0"},
    {"-2147483648", "==", "7", "False"},
    {"-2147483648", "&", "-7", "-2147483648"},
    {"-2147483648", ">", "-7", "False"},
    {"-2147483648", "%", "-2", "0"},
    {"-2147483648", "<=", "0", "True"},
    {"-2147483648", "+", "3", "-2147483645"},
    {"-2147483648", "&", "3", "0"},
    {"-2147483648", "//", "1073741823", "-3"},
    {"-2147483648", ">", "1073741823", "False"},
    {"-2147483648", "-", "-2147483648", "0"},
    {"-2147483648", "<=", "4294967296", "True"},
    {"-2147483648", "^", "100000000000000000000", "-99999999998823497728"},
    {"-2147483648", "<=", "-1099511627776", "False"},
    {"-2147483648", "+", "-98765432109876543210", "-98765432112024026858"},
    {"4294967296", "*", "7", "30064771072"},
    {"4294967296", "^", "-7", "-4294967303"},
    {"4294967296", "//", "3", "1431655765"},
    {"4294967296", "%", "1073741823", "4"},
    {"4294967296", ">", "2147483647", "True"},
    {"4294967296", "%", "4294967296", "0"},
    {"4294967296", "-", "1099511627776", "-1095216660480"},
    {"4294967296", "|", "12345678901234567890", "12345678905529535186"},
    {"100000000000000000000", "<=", "7", "False"},
    {"100000000000000000000", "&", "2", "0"},
    {"100000000000000000000", "==", "-2", "False"},
    {"100000000000000000000", "<=", "0", "False"},
    {"100000000000000000000", "<=", "5", "False"},
    {"100000000000000000000", ">", "3", "True"},
    {"100000000000000000000", "|", "1073741823", "100000000000485490687"},
    {"100000000000000000000", "==", "1073741823", "False"},
    {"100000000000000000000", "<=", "1073741824", "False"},
    {"100000000000000000000", "-", "-1073741825", "100000000001073741825"},
    {"100000000000000000000", "&", "-1073741825", "99999999998926258176"},
    {"100000000000000000000", "*", "2147483647", "214748364700000000000000000000"},
    {"100000000000000000000", "&", "-2147483648", "99999999998338007040"},
    {"100000000000000000000", "|", "100000000000000000000", "100000000000000000000"},
    {"100000000000000000000", "%", "-100000000000000000000", "0"},
    {"100000000000000000000", ">", "12345678901234567890", "True"},
    {"100000000000000000000", "-", "-98765432109876543210", "198765432109876543210"},
    {"100000000000000000000", "%", "-98765432109876543210", "-97530864219753086420"},
    {"100000000000000000000", ">", "-98765432109876543210", "True"},
    {"-100000000000000000000", "&", "7", "0"},
    {"-100000000000000000000", "-", "2", "-100000000000000000002"},
    {"-100000000000000000000", "^", "2", "-99999999999999999998"},
    {"-100000000000000000000", "|", "5", "-99999999999999999995"},
    {"-100000000000000000000", "^", "5", "-99999999999999999995"},
    {"-100000000000000000000", "+", "-5", "-100000000000000000005"},
    {"-100000000000000000000", "-", "3", "-100000000000000000003"},
    {"-100000000000000000000", "<", "3", "True"},
    {"-100000000000000000000", "^", "1073741823", "-99999999999897239553"},
    {"-100000000000000000000", ">", "1073741824", "False"},
    {"-100000000000000000000", "*", "-100000000000000000000", "10000000000000000000000000000000000000000"},
    {"-100000000000000000000", "*", "12345678901234567890", "-1234567890123456789000000000000000000000"},
    {"1099511627776", "&", "-2", "1099511627776"},
    {"1099511627776", "-", "0", "1099511627776"},
    {"1099511627776", "&", "3", "0"},
    {"1099511627776", "%", "1073741824", "0"},
    {"1099511627776", "|", "1073741824", "1100585369600"},
    {"1099511627776", "^", "1073741824", "1100585369600"},
    {"1099511627776", "*", "-1073741825", "-1180591621816922931200"},
    {"1099511627776", "-", "-2147483648", "1101659111424"},
    {"1099511627776", "%", "4294967296", "0"},
    {"1099511627776", "%", "1099511627776", "0"},
    {"-1099511627776", ">", "2", "False"},
    {"-1099511627776", "//", "0", "ZeroDivisionError"},
    {"-1099511627776", "|", "5", "-1099511627771"},
    {"-1099511627776", ">", "5", "False"},
    {"-1099511627776", ">", "1073741823", "False"},
    {"-1099511627776", "&", "1073741824", "0"},
    {"-1099511627776", "-", "100000000000000000000", "-100000001099511627776"},
    {"-1099511627776", "|", "-98765432109876543210", "-244362673898"},
    {"12345678901234567890", "<", "7", "False"},
    {"12345678901234567890", "//", "-7", "-1763668414462081128"},
    {"12345678901234567890", ">", "-7", "True"},
    {"12345678901234567890", "*", "2", "24691357802469135780"},
    {"12345678901234567890", "==", "-2", "False"},
    {"12345678901234567890", "|", "5", "12345678901234567895"},
    {"12345678901234567890", "//", "1073741823", "11497809470"},
    {"12345678901234567890", "-", "-1073741824", "12345678902308309714"},
    {"12345678901234567890", "//", "-1073741824", "-11497809460"},
    {"12345678901234567890", "+", "1073741824", "12345678902308309714"},
    {"12345678901234567890", "^", "-1073741825", "-12345678900160826067"},
    {"12345678901234567890", ">", "-1073741825", "True"},
    {"12345678901234567890", "<", "2147483647", "False"},
    {"12345678901234567890", "-", "-2147483648", "12345678903382051538"},
    {"12345678901234567890", "|", "100000000000000000000", "109228053209892719314"},
    {"12345678901234567890", "&", "-98765432109876543210", "11623967127208787986"},
    {"-98765432109876543210", "*", "7", "-691358024769135802470"},
    {"-98765432109876543210", "^", "7", "-98765432109876543215"},
    {"-98765432109876543210", "%", "-7", "-3"},
    {"-98765432109876543210", "-", "2", "-98765432109876543212"},
    {"-98765432109876543210", "<", "0", "True"},
    {"-98765432109876543210", "%", "5", "0"},
    {"-98765432109876543210", "&", "-5", "-98765432109876543214"},
    {"-98765432109876543210", "|", "-5", "-1"},
    {"-98765432109876543210", "==", "3", "False"},
    {"-98765432109876543210", "&", "-1073741824", "-98765432110327005184"},
    {"-98765432109876543210", "<=", "-1073741824", "True"},
    {"-98765432109876543210", "<", "1073741824", "True"},
    {"-98765432109876543210", "<=", "2147483647", "True"},
    {"-98765432109876543210", ">", "2147483647", "False"},
    {"-98765432109876543210", "<", "4294967296", "True"},
    {"-98765432109876543210", "<=", "4294967296", "True"},
    {"-98765432109876543210", "^", "12345678901234567890", "-109667687463059551292"},
    {"-98765432109876543210", "<=", "12345678901234567890", "True"},
    {"-98765432109876543210", "&", "-98765432109876543210", "-98765432109876543210"},
    {"1", "<<", "30", "1073741824"},
    {"1", ">>", "30", "0"},
    {"1", "<<", "29", "536870912"},
    {"1", ">>", "29", "0"},
    {"-1", "<<", "31", "-2147483648"},
    {"-1", ">>", "31", "-1"},
    {"-1", "<<", "30", "-1073741824"},
    {"-1", ">>", "30", "-1"},
    {"3", "<<", "31", "6442450944"},
    {"3", ">>", "31", "0"},
    {"-3", "<<", "40", "-3298534883328"},
    {"-3", ">>", "40", "-1"},
    {"1", "<<", "100", "1267650600228229401496703205376"},
    {"1", ">>", "100", "0"},
    {"-1", "<<", "100", "-1267650600228229401496703205376"},
    {"-1", ">>", "100", "-1"},
    {"-1099511627776", "<<", "1", "-2199023255552"},
    {"-1099511627776", ">>", "1", "-549755813888"},
    {"12345", "<<", "0", "12345"},
    {"12345", ">>", "0", "12345"},
    {"-5", "<<", "1", "-10"},
    {"-5", ">>", "1", "-3"},
    {"-1073741824", "<<", "1", "-2147483648"},
    {"-1073741824", ">>", "1", "-536870912"},
    {"2", "**", "100", "1267650600228229401496703205376"},
    {"3", "**", "40", "12157665459056928801"},
    {"-3", "**", "41", "-36472996377170786403"},
    {"0", "**", "0", "1"},
    {"7", "**", "0", "1"},
    {"10", "**", "20", "100000000000000000000"},
    {"-2", "**", "31", "-2147483648"},
    {"2", "**", "30", "1073741824"},
    {"1", "<<", "-1", "ValueError"},
    {"100000000000000000000", ">>", "-1", "ValueError"},
    {"5", "/", "0", "ZeroDivisionError"},
    {"-5", ">>", "100000000000000000000", "-1"},
    {"5", ">>", "100000000000000000000", "0"},
    {"-100000000000000000000", ">>", "100000000000000000000", "-1"},
    {"1", "<<", "-100000000000000000000", "ValueError"},
    {"1", "<<", "100000000000000000000", "OverflowError"},
    {"100000000000000000000", "%", "0", "ZeroDivisionError"},
};

}  // namespace

TEST_F(IntSeq, IntOperatorsMatchExactValues) {
    for (const OpCase &c : int_op_cases) {
        // The operands are parsed inside the lambda, so an exception from the parsing would also
        // be turned into text by run() instead of finding no handler.
        std::string got = run([&] { return px_binary_op(op_of(c.op), num(c.a), num(c.b)); });
        EXPECT_EQ(got, c.result) << c.a << " " << c.op << " " << c.b;
        // the int slot itself, for small operands too (the runtime's fast
        // path is not the only way in)
        std::string slot = run([&] {
            // The slot can answer PX_OBJ_NULL, which stands for "operation not supported" and is
            // not an object that can be printed. Mapping it to None makes such a row fail with the
            // readable text "None".
            px_obj_t r = px_obj_int_binary_op(op_of(c.op), num(c.a), num(c.b));
            return r == PX_OBJ_NULL ? px_const_none : r;
        });
        EXPECT_EQ(slot, c.result) << "slot: " << c.a << " " << c.op << " " << c.b;
    }
}

TEST_F(IntSeq, ResultsThatFitAreSmallInts) {
    // The small int range is not symmetrical: -2**30 fits but 2**30 does not. So -1 << 30 must be
    // small while 1 << 30 must not, and both -1073741824 * -1 and -1073741824 // -1 leave the
    // range by exactly one. 3**19 is 1162261467, just above the limit of 1073741823.
    struct { const char *a, *op, *b; bool small; } t[] = {
        {"1073741824", "-", "1", true},   // (1 << 30) - 1 narrows
        {"1", "<<", "29", true},
        {"1", "<<", "30", false},
        {"-1", "<<", "30", true},
        {"-1", "<<", "31", false},        // fits a word, not a small int
        {"100000000000000000000", "//", "100000000000000000000", true},
        {"-1073741824", "*", "-1", false},
        {"-1073741824", "//", "-1", false},
        {"3", "**", "19", false},
    };
    for (auto &c : t) {
        px_obj_t r = PX_OBJ_NULL;
        // The text cannot show how an int is stored, so the object itself is kept in r for the
        // check that follows; the text is there for the failure message.
        std::string got = run([&] { r = px_binary_op(op_of(c.op), num(c.a), num(c.b)); return r; });
        EXPECT_EQ(px_obj_is_small_int(r), c.small) << c.a << " " << c.op << " " << c.b << " = " << got;
    }
    // -(2**30) as a big int equals the small int and hashes like it
    px_obj_t big = px_obj_int_unary_op(PX_UNARY_OP_NEGATIVE, num("1073741824"));
    // Negating through the int slot keeps the big form even though the value would fit a small
    // int. The next two checks depend on that: with a narrowed result they would merely compare a
    // small int with itself.
    EXPECT_FALSE(px_obj_is_small_int(big));
    EXPECT_TRUE(px_obj_equal(big, PX_OBJ_NEW_SMALL_INT(-1073741824)));
    // Equality and hash must not depend on how a number is stored. If they did, a dict could hold
    // the same number under two keys.
    EXPECT_EQ(px_obj_hash(big), -1073741824);
    // equal numbers hash equal: 2**31 and 2.0**31
    EXPECT_EQ(px_obj_hash(num("2147483648")), px_float_hash(2147483648.0f));
    // Powers of two convert to float exactly, so both sides are the same number. 2**40 does not
    // fit 32 bits, so the int hash and the float hash have to reduce it to a word in the same way.
    EXPECT_EQ(px_obj_hash(num("-1099511627776")), px_float_hash(-1099511627776.0f));
}

TEST_F(IntSeq, ConversionsAndText) {
    EXPECT_EQ(run([] { return px_obj_new_int_from_float(4294967296.0f); }), "4294967296");
    EXPECT_EQ(run([] { return px_obj_new_int_from_float(2.5e9f); }), "2500000000");
    // The digits after 1000000 are not an error: 1e30 has no exact float, and the conversion has
    // to give the exact value of the nearest one, down to the last digit.
    EXPECT_EQ(run([] { return px_obj_new_int_from_float(-1e30f); }), "-1000000015047466219876688855040");
    EXPECT_EQ(run([] { return px_obj_new_int_from_float(NAN); }), "ValueError");
    EXPECT_EQ(run([] { return px_obj_new_int_from_float(-INFINITY); }), "OverflowError");
    // Conversion cuts towards zero; rounding down would give -1.
    EXPECT_EQ(run([] { return px_obj_new_int_from_float(-0.99f); }), "0");
    // 10**40 and 10**39 are both above the largest single-precision float, about 3.4e38. Converted
    // separately they would both become infinity and the quotient NaN, so the division has to
    // scale the two numbers together to reach 10.0.
    EXPECT_EQ(run([] { return px_binary_op(PX_BINARY_OP_TRUE_DIVIDE, num("10000000000000000000000000000000000000000"),
        num("1000000000000000000000000000000000000000")); }), "10.0");
    // 2147483647 is the largest signed 32-bit value. It is already too large for a small int, so
    // this reads a word out of a big int; the next line goes one higher and has to raise instead
    // of wrapping to a negative number.
    EXPECT_EQ(run([] { return px_obj_new_int(px_obj_int_get_checked(num("2147483647"))); }), "2147483647");
    EXPECT_EQ(run([] { return px_obj_new_int(px_obj_int_get_checked(num("2147483648"))); }), "OverflowError");
    // The truncating variant keeps the low 32 bits: 4294967297 is 2**32 + 1, which leaves 1.
    EXPECT_EQ(px_obj_int_get_truncated(num("4294967297")), 1);

    // The sign goes before the prefix, base_char chooses the case of the digits above 9, and comma
    // is the group separator, with 0 for none. Groups are three digits in base 10 and four in base
    // 16, as in 1,234,567 and ffff_ffff.
    struct { const char *n; int base; const char *prefix; char base_char; char comma; const char *text; } t[] = {
        {"-255", 16, "0x", 'a', 0, "-0xff"},
        {"1234567", 10, nullptr, 'a', ',', "1,234,567"},
        {"4294967295", 16, nullptr, 'a', '_', "ffff_ffff"},
        {"-1073741824", 2, "0b", 'a', 0, "-0b1000000000000000000000000000000"},
        {"123456789012345678901234567890", 10, nullptr, 'a', ',', "123,456,789,012,345,678,901,234,567,890"},
        {"-123456789012345678901234567890", 16, "0X", 'A', 0, "-0X18EE90FF6C373E0EE4E3F0AD2"},
        {"0", 8, "0o", 'a', 0, "0o0"},
    };
    for (auto &c : t) {
        // Four bytes are too few for most rows: "-0xff" alone needs five and a terminator. The
        // formatter then has to put a larger buffer into buf and buf_size, which is why both are
        // passed by address. "0o0" is the row that just fits, with three characters and the
        // terminator.
        char small_buf[4];
        char *buf = small_buf;
        size_t buf_size = sizeof(small_buf), fmt_size = 0;
        px_obj_t v = num(c.n);
        // The text begins at the returned pointer, which need not be the start of buf, and
        // fmt_size is its length without the terminator.
        char *s = px_obj_int_formatted(&buf, &buf_size, &fmt_size, v, c.base, c.prefix, c.base_char, c.comma);
        EXPECT_EQ(std::string(s, fmt_size), c.text);
        // Strictly less, because the terminating zero needs a byte of its own in the buffer.
        EXPECT_LT(fmt_size, buf_size);
    }
}

TEST_F(IntSeq, Bytes) {
    // Writes into a local array and wraps the bytes in a bytes object so that run() can print
    // them. buf has 16 bytes, so len must not be larger; the cases below go up to 10.
    auto to_bytes = [](px_obj_t v, size_t len, bool big_endian) {
        byte buf[16];
        px_obj_int_to_bytes_impl(v, big_endian, len, buf);
        return px_obj_new_bytes(buf, len);
    };
    EXPECT_EQ(run([&] { return to_bytes(num("255"), 1, true); }), "b'\\xff'");
    EXPECT_EQ(run([&] { return to_bytes(num("-1"), 4, false); }), "b'\\xff\\xff\\xff\\xff'");
    // Six bytes are more than a 32-bit word holds, so the bytes above the word must be filled with
    // the sign: ff for a negative number, not 00.
    EXPECT_EQ(run([&] { return to_bytes(num("-2"), 6, true); }), "b'\\xff\\xff\\xff\\xff\\xff\\xfe'");
    // -2**64 has 64 zero bits below its sign bits. In ten little-endian bytes that makes eight 00
    // bytes followed by two ff bytes.
    EXPECT_EQ(run([&] { return to_bytes(num("-18446744073709551616"), 10, false); }),
        "b'\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\xff\\xff'");
    const byte one_le[] = {1, 0};
    EXPECT_EQ(run([&] { return px_obj_int_from_bytes_impl(false, 2, one_le); }), "1");
    // Ten bytes are wider than a word although the value is 1. Leading zeros must not change the
    // result, whichever way an input of this length is read.
    const byte nine_zeros_one[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(run([&] { return px_obj_int_from_bytes_impl(true, 10, nine_zeros_one); }), "1");
    // Big-endian 1 followed by four zero bytes is 256**4 = 2**32, the first value that no longer
    // fits in 32 bits, so it has to be built as a big int.
    const byte big_path[] = {1, 0, 0, 0, 0};
    EXPECT_EQ(run([&] { return px_obj_int_from_bytes_impl(true, 5, big_path); }), "4294967296");
}

TEST_F(IntSeq, SequenceSizesThatWouldWrapRaise) {
    px_obj_t two[2] = {PX_OBJ_NEW_SMALL_INT(0), PX_OBJ_NEW_SMALL_INT(0)};
    // [0, 0] * 2**29: 2**30 items of 4 bytes cannot be allocated
    std::string r = run([&] { return px_binary_op(PX_BINARY_OP_MULTIPLY, px_obj_new_list(2, two), num("536870912")); });
    // 2**30 items of 4 bytes are 2**32 bytes, which is 0 in a 32-bit size: an unchecked request
    // would succeed with almost no memory and the copying would then run past it. Either exception
    // is accepted, since the size check and the allocator may both be the one to refuse.
    EXPECT_TRUE(r == "MemoryError" || r == "OverflowError") << r;
    // 2 * 1073741823 items of 4 bytes are 8589934584 bytes, 8 short of 2**33. The product wraps to
    // 4294967288, and adding an object header to that could wrap it once more, so the sum needs
    // checking as well as the product.
    r = run([&] { return px_binary_op(PX_BINARY_OP_MULTIPLY, px_obj_new_tuple(2, two), num("1073741823")); });
    EXPECT_TRUE(r == "MemoryError" || r == "OverflowError") << r;
    // Here the repeat count itself does not fit a word, so the failure comes from converting it,
    // before a size is computed. That is why just one exception is accepted.
    r = run([&] { return px_binary_op(PX_BINARY_OP_MULTIPLY, px_obj_new_list(2, two), num("4294967296")); });
    EXPECT_EQ(r, "OverflowError");
    // A negative count behaves like zero and gives an empty list; it must not be turned into a
    // huge unsigned number.
    EXPECT_EQ(run([&] { return px_binary_op(PX_BINARY_OP_MULTIPLY, px_obj_new_list(2, two), num("-3")); }), "[]");
    EXPECT_EQ(run([&] { return px_binary_op(PX_BINARY_OP_MULTIPLY, px_obj_new_tuple(1, two), num("0")); }), "()");
}

namespace {

px_obj_t list_of(std::initializer_list<px_int_t> v) {
    px_obj_t l = px_obj_new_list(0, nullptr);
    for (px_int_t x : v) {
        px_obj_list_append(l, PX_OBJ_NEW_SMALL_INT(x));
    }
    return l;
}

// px_load_method fills the first two slots, a[0] with the function and a[1] with self, so the
// arguments start at a[2]. Eight slots leave room for at most six arguments, and nothing checks
// this. The count passed on is n - 2 because self is not counted.
px_obj_t call(px_obj_t self, qstr meth, std::initializer_list<px_obj_t> args) {
    px_obj_t a[8];
    px_load_method(self, meth, a);
    size_t n = 2;
    for (px_obj_t x : args) {
        a[n++] = x;
    }
    return px_call_method_n_kw(n - 2, 0, a);
}

px_obj_t sl(px_obj_t a, px_obj_t b, px_obj_t c = px_const_none) {
    return px_obj_new_slice(a, b, c);
}
// Packs the value without a range check, so it must lie between -2**30 and 2**30 - 1. Larger
// numbers in these tests go through num().
#define I(v) PX_OBJ_NEW_SMALL_INT(v)
#define NONE px_const_none

// A key function that grows the list being sorted on its first call.
px_obj_t g_victim;
// Shared by both key functions and not reset by them. mutating_key changes the list only when it
// finds 0 here, so a test has to set it to 0 before the sort.
int g_key_calls;
px_obj_t mutating_key(px_obj_t x) {
    if (g_key_calls++ == 0) {
        // A hundred appends to a list of a few items force its storage to be reallocated. A sort
        // that kept its old pointer to the items would from then on read freed memory.
        for (int i = 0; i < 100; ++i) {
            px_obj_list_append(g_victim, I(i));
        }
    }
    return x;
}
PX_DEFINE_CONST_FUN_OBJ_1(mutating_key_obj, mutating_key);

px_obj_t counting_key(px_obj_t x) {
    g_key_calls++;
    // The key is 0 - x, so ascending keys mean descending items: 3, 1, 2, 5, 4 get the keys -3,
    // -1, -2, -5, -4 and come out as 5, 4, 3, 2, 1.
    return px_binary_op(PX_BINARY_OP_SUBTRACT, I(0), x);
}
PX_DEFINE_CONST_FUN_OBJ_1(counting_key_obj, counting_key);

// Builds the keyword map that a script's call to sort would pass. PX_OBJ_NULL as key leaves that
// keyword out entirely, which is not the same as passing None. The list is sorted in place and
// returned so that run() can print it.
px_obj_t sort_with(px_obj_t list, px_obj_t key, bool reverse) {
    px_map_t kw;
    px_map_init(&kw, 2);
    if (key != PX_OBJ_NULL) {
        // The lookup with ADD_IF_NOT_FOUND inserts the name and returns its slot, and the value is
        // stored through that. The map is created for two entries, enough for both keywords.
        px_map_lookup(&kw, PX_OBJ_NEW_QSTR(PX_QSTR_key), PX_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = key;
    }
    px_map_lookup(&kw, PX_OBJ_NEW_QSTR(PX_QSTR_reverse), PX_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = px_obj_new_bool(reverse);
    px_obj_list_sort(1, &list, &kw);
    return list;
}

}  // namespace

TEST_F(IntSeq, ListSlicesAndMethods) {
    // The last argument of px_obj_subscr chooses the operation: PX_OBJ_SENTINEL reads, PX_OBJ_NULL
    // deletes, and an object is stored. Each case is a function so that its lists are built inside
    // run(), under the exception handler. In the rows where a list is assigned to a slice of
    // itself or extended by itself, the source changes during the operation, so its items and
    // length have to be fixed first: a[0:1] = a on [1, 2, 3] must give [1, 2, 3, 2, 3].
    struct { const char *what; std::function<px_obj_t()> f; const char *expect; } t[] = {
        {"reverse slice", [] { return px_obj_subscr(list_of({1, 2, 3}), sl(NONE, NONE, I(-1)), PX_OBJ_SENTINEL); }, "[3, 2, 1]"},
        {"step 2", [] { return px_obj_subscr(list_of({1, 2, 3, 4, 5}), sl(I(4), I(0), I(-2)), PX_OBJ_SENTINEL); }, "[5, 3]"},
        {"clamped", [] { return px_obj_subscr(list_of({1, 2, 3}), sl(I(-100), I(100)), PX_OBJ_SENTINEL); }, "[1, 2, 3]"},
        {"del a[1:3]", [] { px_obj_t a = list_of({1, 2, 3, 4, 5}); px_obj_subscr(a, sl(I(1), I(3)), PX_OBJ_NULL); return a; }, "[1, 4, 5]"},
        {"a[1:1] = [7, 8]", [] { px_obj_t a = list_of({1, 2, 3}); px_obj_subscr(a, sl(I(1), I(1)), list_of({7, 8})); return a; }, "[1, 7, 8, 2, 3]"},
        {"a[0:1] = a", [] { px_obj_t a = list_of({1, 2, 3}); px_obj_subscr(a, sl(I(0), I(1)), a); return a; }, "[1, 2, 3, 2, 3]"},
        {"a[:] = a", [] { px_obj_t a = list_of({1, 2}); px_obj_subscr(a, sl(NONE, NONE), a); return a; }, "[1, 2]"},
        {"a[::2] = ...", [] { px_obj_t a = list_of({1, 2, 3}); px_obj_subscr(a, sl(NONE, NONE, I(2)), list_of({0, 0})); return a; }, "NotImplementedError"},
        {"step 0", [] { return px_obj_subscr(list_of({1}), sl(NONE, NONE, I(0)), PX_OBJ_SENTINEL); }, "ValueError"},
        {"insert front", [] { px_obj_t a = list_of({1, 2}); call(a, PX_QSTR_insert, {I(-100), I(9)}); return a; }, "[9, 1, 2]"},
        {"insert end", [] { px_obj_t a = list_of({1, 2}); call(a, PX_QSTR_insert, {I(100), I(9)}); return a; }, "[1, 2, 9]"},
        {"insert -1", [] { px_obj_t a = list_of({1, 2}); call(a, PX_QSTR_insert, {I(-1), I(9)}); return a; }, "[1, 9, 2]"},
        {"pop empty", [] { return call(list_of({}), PX_QSTR_pop, {}); }, "IndexError"},
        {"pop -2", [] { return call(list_of({1, 2, 3}), PX_QSTR_pop, {I(-2)}); }, "2"},
        {"remove absent", [] { return call(list_of({1, 2}), PX_QSTR_remove, {I(5)}); }, "ValueError"},
        {"index in range", [] { return call(list_of({1, 2, 1, 2}), PX_QSTR_index, {I(2), I(2)}); }, "3"},
        {"index stop", [] { return call(list_of({1, 2, 1, 2}), PX_QSTR_index, {I(2), I(2), I(3)}); }, "ValueError"},
        {"count", [] { return call(list_of({1, 2, 1, 2, 1}), PX_QSTR_count, {I(1)}); }, "3"},
        {"extend self", [] { px_obj_t a = list_of({1, 2}); call(a, PX_QSTR_extend, {a}); return a; }, "[1, 2, 1, 2]"},
        {"reverse", [] { px_obj_t a = list_of({1, 2, 3, 4}); call(a, PX_QSTR_reverse, {}); return a; }, "[4, 3, 2, 1]"},
        {"a += tuple", [] { px_obj_t t[1] = {I(2)}; return px_binary_op(PX_BINARY_OP_INPLACE_ADD, list_of({1}), px_obj_new_tuple(1, t)); }, "[1, 2]"},
        {"a + tuple", [] { px_obj_t t[1] = {I(2)}; return px_binary_op(PX_BINARY_OP_ADD, list_of({1}), px_obj_new_tuple(1, t)); }, "TypeError"},
        {"[1,2] < [1,2,3]", [] { return px_binary_op(PX_BINARY_OP_LESS, list_of({1, 2}), list_of({1, 2, 3})); }, "True"},
        {"[1,2] == (1,2)", [] { px_obj_t t[2] = {I(1), I(2)}; return px_binary_op(PX_BINARY_OP_EQUAL, list_of({1, 2}), px_obj_new_tuple(2, t)); }, "False"},
        {"[1] < (1,)", [] { px_obj_t t[1] = {I(1)}; return px_binary_op(PX_BINARY_OP_LESS, list_of({1}), px_obj_new_tuple(1, t)); }, "TypeError"},
        {"[2] > [1, 5]", [] { return px_binary_op(PX_BINARY_OP_MORE, list_of({2}), list_of({1, 5})); }, "True"},
        {"sort reverse", [] { return sort_with(list_of({3, 1, 2}), PX_OBJ_NULL, true); }, "[3, 2, 1]"},
        {"sort key", [] { return sort_with(list_of({3, 1, 2, 5, 4}), PX_OBJ_FROM_PTR(&counting_key_obj), false); }, "[5, 4, 3, 2, 1]"},
        {"a * 2", [] { return px_binary_op(PX_BINARY_OP_MULTIPLY, list_of({1, 2}), I(2)); }, "[1, 2, 1, 2]"},
        {"a *= 3", [] { px_obj_t a = list_of({7}); px_binary_op(PX_BINARY_OP_INPLACE_MULTIPLY, a, I(3)); return a; }, "[7, 7, 7]"},
        {"2 * a", [] { return px_binary_op(PX_BINARY_OP_MULTIPLY, I(2), list_of({1})); }, "[1, 1]"},
    };
    for (auto &c : t) {
        // Some expected values that are easy to misread: [4:0:-2] takes the indexes 4 and 2 and
        // leaves out the stop at 0; insert at -1 means before the last item; index with a start of
        // 2 still counts from the front of the list and gives 3. Comparing a list with a tuple is
        // False for ==, but a TypeError for <.
        EXPECT_EQ(run(c.f), c.expect) << c.what;
    }
}

TEST_F(IntSeq, TuplesRangesSlices) {
    px_obj_t three[3] = {I(1), I(2), I(3)};
    // Slicing a range gives another range, worked out without listing items. range(0, 10, 3) holds
    // 0, 3, 6, 9, so [1:3] starts at 3 and stops at 0 + 3 * 3 = 9, and [::-1] runs from 9 to -3.
    // The huge range has 4000000000 items, too many for a signed word, so len raises, yet the
    // index -1 must still find 1999999999. With step 2 there are 2000000000 items and len works.
    struct { const char *what; std::function<px_obj_t()> f; const char *expect; } t[] = {
        {"(1,)", [&] { return px_obj_new_tuple(1, three); }, "(1,)"},
        {"()", [] { return px_obj_new_tuple(0, nullptr); }, "()"},
        {"tuple step 2", [&] { return px_obj_subscr(px_obj_new_tuple(3, three), sl(NONE, NONE, I(2)), PX_OBJ_SENTINEL); }, "NotImplementedError"},
        {"tuple slice", [&] { return px_obj_subscr(px_obj_new_tuple(3, three), sl(I(1), NONE), PX_OBJ_SENTINEL); }, "(2, 3)"},
        {"tuple index", [&] { return px_obj_subscr(px_obj_new_tuple(3, three), I(-1), PX_OBJ_SENTINEL); }, "3"},
        {"tuple store", [&] { return px_obj_subscr(px_obj_new_tuple(3, three), I(0), I(5)); }, "TypeError"},
        {"(1,) * 0", [&] { return px_binary_op(PX_BINARY_OP_MULTIPLY, px_obj_new_tuple(1, three), I(0)); }, "()"},
        {"tuple +", [&] { return px_binary_op(PX_BINARY_OP_ADD, px_obj_new_tuple(1, three), px_obj_new_tuple(2, three)); }, "(1, 1, 2)"},
        {"tuple <", [&] { return px_binary_op(PX_BINARY_OP_LESS, px_obj_new_tuple(2, three), px_obj_new_tuple(3, three)); }, "True"},
        {"tuple count", [&] { return call(px_obj_new_tuple(3, three), PX_QSTR_count, {I(2)}); }, "1"},
        {"tuple index()", [&] { return call(px_obj_new_tuple(3, three), PX_QSTR_index, {I(3)}); }, "2"},
        {"slice repr", [] { return sl(NONE, I(5), I(-1)); }, "slice(None, 5, -1)"},
        {"indices rev", [] { return call(sl(NONE, NONE, I(-1)), PX_QSTR_indices, {I(5)}); }, "(4, -1, -1)"},
        {"indices clamp", [] { return call(sl(I(1), I(100)), PX_QSTR_indices, {I(3)}); }, "(1, 3, 1)"},
        {"big bound", [] { return px_obj_subscr(list_of({1, 2}), sl(NONE, num("100000000000000000000")), PX_OBJ_SENTINEL); }, "[1, 2]"},
        {"range slice", [] { return px_obj_subscr(px_obj_new_range(0, 10, 3), sl(I(1), I(3)), PX_OBJ_SENTINEL); }, "range(3, 9, 3)"},
        {"range rev slice", [] { return px_obj_subscr(px_obj_new_range(0, 10, 3), sl(NONE, NONE, I(-1)), PX_OBJ_SENTINEL); }, "range(9, -3, -3)"},
        {"len range", [] { return px_obj_len(px_obj_new_range(10, 0, -3)); }, "4"},
        {"len empty range", [] { return px_obj_len(px_obj_new_range(5, 0, 1)); }, "0"},
        {"range print", [] { return px_obj_new_range(0, 5, 1); }, "range(0, 5)"},
        {"range print step", [] { return px_obj_new_range(0, 5, 2); }, "range(0, 5, 2)"},
        {"range index", [] { return px_obj_subscr(px_obj_new_range(0, 10, 3), I(-1), PX_OBJ_SENTINEL); }, "9"},
        {"range index out", [] { return px_obj_subscr(px_obj_new_range(0, 10, 3), I(4), PX_OBJ_SENTINEL); }, "IndexError"},
        {"range step 0", [] { return px_obj_new_range(0, 10, 0); }, "ValueError"},
        {"len huge range", [] { return px_obj_len(px_obj_new_range(-2000000000, 2000000000, 1)); }, "OverflowError"},
        {"len big range", [] { return px_obj_len(px_obj_new_range(-2000000000, 2000000000, 2)); }, "2000000000"},
        {"huge range [-1]", [] { return px_obj_subscr(px_obj_new_range(-2000000000, 2000000000, 1), I(-1), PX_OBJ_SENTINEL); }, "1999999999"},
    };
    for (auto &c : t) {
        EXPECT_EQ(run(c.f), c.expect) << c.what;
    }
    // stepping past the end of the word range does not wrap around
    EXPECT_EQ(run([] {
        px_obj_t l = px_obj_new_list(0, nullptr);
        // Yields just 2147483640. The next value would be 2147483650, which wraps to -2147483646
        // in 32 bits; that is below the stop, so a loop that simply adds the step would carry on.
        px_obj_list_extend(l, px_obj_new_range(2147483640, 2147483647, 10));
        // The same at the lower end: after -2147483645 comes -2147483650, below the smallest word.
        // The stop is written as a subtraction because 2147483648 does not fit an int, and so its
        // negative is not an int constant either.
        px_obj_list_extend(l, px_obj_new_range(-2147483640, -2147483647 - 1, -5));
        return l;
    }), "[2147483640, -2147483640, -2147483645]");
}

TEST_F(IntSeq, ListStorageShrinksByHalves) {
    px_obj_t a = px_obj_new_list(16, nullptr);
    // Stays valid through the pops, since the list object does not move when its separate items
    // array is replaced by a smaller one.
    px_obj_list_t *o = (px_obj_list_t *)PX_OBJ_TO_PTR(a);
    EXPECT_EQ(o->alloc, 16u);
    size_t expect_alloc[16] = {};
    for (size_t len = 15; len > 0; --len) {
        // Storage is halved once the length drops below half of it, and not under 4 slots.
        // Starting from 16: lengths 15 to 8 keep 16, at 7 it becomes 8, at 3 it becomes 4, and
        // lengths 2 and 1 stay at 4. Shrinking at exactly half would give 8 at length 8 and fail
        // here.
        expect_alloc[len] = len >= 8 ? 16 : len >= 4 ? 8 : 4;
    }
    for (size_t len = 15; len > 0; --len) {
        px_obj_list_pop(a, I(-1));
        EXPECT_EQ(o->alloc, expect_alloc[len]) << "len " << len;
        for (size_t i = o->len; i < o->alloc; ++i) {
            // A stale pointer in an unused slot could make the garbage collector keep a popped
            // object alive.
            EXPECT_EQ(o->items[i], PX_OBJ_NULL);  // unused slots stay cleared
        }
    }
}

TEST_F(IntSeq, SortIsRobust) {
    // a key function that changes the list: ValueError, and the list
    // holds exactly its sorted original items afterwards
    g_victim = list_of({5, 3, 9, 1});
    // Needed for the test to mean something: with another value mutating_key would leave the list
    // alone and the sort would simply succeed.
    g_key_calls = 0;
    EXPECT_EQ(run([] { return sort_with(g_victim, PX_OBJ_FROM_PTR(&mutating_key_obj), false); }), "ValueError");
    // mutating_key returns the item as its own key, so the order is plain ascending, and none of
    // the hundred numbers it appended may show up.
    EXPECT_EQ(repr(g_victim), "[1, 3, 5, 9]");

    // keys are computed at every comparison, not cached
    g_key_calls = 0;
    sort_with(list_of({3, 1, 2, 5, 4}), PX_OBJ_FROM_PTR(&counting_key_obj), false);
    // Cached keys would need exactly one call for each of the five items, so more than five shows
    // that they are computed again.
    EXPECT_GT(g_key_calls, 5);

    // a comparison that raises leaves the list's items intact
    px_obj_t mixed = px_obj_new_list(0, nullptr);
    px_obj_list_append(mixed, I(3));
    px_obj_list_append(mixed, px_const_none);
    px_obj_list_append(mixed, I(1));
    EXPECT_EQ(run([&] { return sort_with(mixed, PX_OBJ_NULL, false); }), "TypeError");
    // Stricter than having the same three items: they must also still be in their original order
    // after the failed comparison with None.
    EXPECT_EQ(repr(mixed), "[3, None, 1]");

    // sorted, reversed and patterned inputs of 100000 items
    const size_t n = 100000;
    px_obj_t patterns[3] = {px_obj_new_list(n, nullptr), px_obj_new_list(n, nullptr), px_obj_new_list(n, nullptr)};
    // Writes the slots directly, which is allowed because the lists were created with their full
    // length. The third pattern repeats every 1000 items and takes each value from 0 to 999 a
    // hundred times, so it has many equal items. The largest product, 99999 * 7919, is about 792
    // million and fits 32 bits.
    for (size_t i = 0; i < n; ++i) {
        ((px_obj_list_t *)patterns[0])->items[i] = I(i);
        ((px_obj_list_t *)patterns[1])->items[i] = I(n - i);
        ((px_obj_list_t *)patterns[2])->items[i] = I((i * 7919) % 1000);
    }
    for (px_obj_t p : patterns) {
        // Already sorted and reversed inputs push a simple quicksort into recursion about as deep
        // as the list is long, which the stack limit would turn into a RuntimeError. The lambda
        // returns None so that run() does not print 100000 numbers.
        EXPECT_EQ(run([&] { sort_with(p, PX_OBJ_NULL, false); return px_const_none; }), "None");
        px_obj_list_t *o = (px_obj_list_t *)p;
        for (size_t i = 1; i < n; ++i) {
            // An ASSERT, so that a broken sort stops at the first wrong pair instead of printing
            // up to 99999 failures.
            ASSERT_LE(PX_OBJ_SMALL_INT_VALUE(o->items[i - 1]), PX_OBJ_SMALL_INT_VALUE(o->items[i]));
        }
    }
    // stable: equal keys keep their order, also with reverse
    px_obj_t pairs = px_obj_new_list(0, nullptr);
    for (px_int_t i = 0; i < 40; ++i) {
        px_obj_t t[2] = {I(i % 3), I(i)};
        px_obj_list_append(pairs, px_obj_new_tuple(2, t));
    }
    sort_with(pairs, PX_OBJ_NULL, true);
    px_obj_list_t *o = (px_obj_list_t *)pairs;
    for (size_t i = 1; i < 40; ++i) {
        size_t n1;
        px_obj_t *a, *b;
        px_obj_tuple_get(o->items[i - 1], &n1, &a);
        px_obj_tuple_get(o->items[i], &n1, &b);
        // No key is passed, so the pairs are compared as whole tuples, largest first: (2, 38), (2,
        // 35) and so on down to (2, 2), then (1, 37). The first items are compared as raw object
        // values, which works because they are small ints from 0 to 2; the second ones are
        // unpacked to numbers.
        ASSERT_TRUE(a[0] > b[0] || (a[0] == b[0] && PX_OBJ_SMALL_INT_VALUE(a[1]) > PX_OBJ_SMALL_INT_VALUE(b[1])));
    }
}

TEST_F(IntSeq, SelfContainingContainersRaiseInsteadOfCrashing) {
    px_obj_t a = px_obj_new_list(0, nullptr);
    px_obj_t b = px_obj_new_list(0, nullptr);
    px_obj_list_append(a, a);
    px_obj_list_append(b, b);
    // Comparing a with b means comparing their only items, which are a and b again, so the
    // recursion has no natural end. It is the stack limit set in SetUp that stops it, and the same
    // goes for the ordering comparison below.
    EXPECT_EQ(run([&] { return px_obj_new_bool(px_obj_equal(a, b)); }), "RuntimeError");
    EXPECT_EQ(run([&] { return px_binary_op(PX_BINARY_OP_LESS, a, b); }), "RuntimeError");
    // a deeply nested tuple hashes until the stack runs out, then raises
    px_obj_t t = px_const_empty_tuple;
    for (int i = 0; i < 20000; ++i) {
        // The new tuple takes the old value of t as its item before t is overwritten, so every
        // round adds one level. The loop itself does not recurse, so the nesting can be built
        // without touching the stack limit.
        t = px_obj_new_tuple(1, &t);
    }
    // 64 KiB spread over 20000 levels is about 3 bytes a level, far less than a call needs, so the
    // limit is certain to be reached whatever the frame size.
    EXPECT_EQ(run([&] { return px_generic_method_hash(t); }), "RuntimeError");
    // An object is equal to itself without a look at its contents, so this returns at once where a
    // and b could not be compared. It also shows that the runtime is still usable after the
    // RuntimeErrors above.
    EXPECT_EQ(run([&] { return px_obj_new_bool(px_obj_equal(a, a)); }), "True");
}
