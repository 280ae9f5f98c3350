// The object word, type records and the generic object operations.
//
// A px_obj_t is one 32-bit word: a small int, an interned string, one of
// None/False/True, an inline single-precision float, or a pointer to an
// object whose first word points at its constant type record.
#pragma once

#include "py/pxconfig.h"
#include <cstdarg>
#include <initializer_list>
#include "py/misc.h"
#include "py/qstr.h"

// The pointer type is only a container for the word. Dereference it only after px_obj_is_obj has
// said yes and the two reserved words below are ruled out.
typedef void *px_obj_t;
typedef const void *px_const_obj_t;

// ---------------------------------------------------------------------------
// Word encodings

#define PX_OBJ_NULL ((px_obj_t)(uintptr_t)0)
// A second reserved word beside PX_OBJ_NULL. As a subscript value it asks for a load, and as a map
// key it marks a slot that holds no entry but does not end a probe. Its low bits are 00, so
// px_obj_is_obj is true for it and for PX_OBJ_NULL.
#define PX_OBJ_SENTINEL ((px_obj_t)(uintptr_t)4)

#define PX_OBJ_WORD(o) ((uintptr_t)(o))

// Bit 0 belongs to small ints alone, so one bit test is enough; object addresses have it clear
// through alignment.
static inline bool px_obj_is_small_int(px_const_obj_t o) { return (PX_OBJ_WORD(o) & 1) != 0; }
// Relies on a signed right shift that copies the sign bit: -3 is stored as 0xFFFFFFFB, which is
// -5, and -5 >> 1 gives -3 again.
#define PX_OBJ_SMALL_INT_VALUE(o) (((px_int_t)(intptr_t)(o)) >> 1)
// There is no range check. The value must fit 31 bits, -2^30 to 2^30 - 1; 2^30 itself would read
// back as -2^30. Use px_obj_new_int when the range is not known.
#define PX_OBJ_NEW_SMALL_INT(v) ((px_obj_t)((((uintptr_t)(v)) << 1) | 1))

// The low four bits are 0110 and the top nine bits are zero, which leaves 19 bits for the id. Qstr
// 5 is the word 0x56. A larger id would spill into the top bits and read as a float.
static inline bool px_obj_is_qstr(px_const_obj_t o) { return (PX_OBJ_WORD(o) & 0xFF80000F) == 0x6; }
#define PX_OBJ_QSTR_VALUE(o) (PX_OBJ_WORD(o) >> 4)
#define PX_OBJ_NEW_QSTR(qst) ((px_obj_t)((((uintptr_t)(qst)) << 4) | 0x6))

// Differs from a qstr in bit 3 alone, so px_obj_get_type can test for both groups at once with a
// mask that leaves that bit out.
static inline bool px_obj_is_immediate_obj(px_const_obj_t o) { return (PX_OBJ_WORD(o) & 0xFF80000F) == 0xE; }
#define PX_OBJ_IMMEDIATE_OBJ_VALUE(o) (PX_OBJ_WORD(o) >> 4)
#define PX_OBJ_NEW_IMMEDIATE_OBJ(val) ((px_obj_t)((((uintptr_t)(val)) << 4) | 0xE))

static inline bool px_obj_is_float(px_const_obj_t o) {
    // Floats own the words ending in 10, except those whose top nine bits are zero and whose low
    // three bits are 110, which belong to qstrs and immediates.
    return (PX_OBJ_WORD(o) & 3) == 2 && (PX_OBJ_WORD(o) & 0xFF800007) != 0x6;
}
// Says that the word has the form of a pointer, not that it can be followed: PX_OBJ_NULL and
// PX_OBJ_SENTINEL pass too.
static inline bool px_obj_is_obj(px_const_obj_t o) { return (PX_OBJ_WORD(o) & 3) == 0; }

#define PX_OBJ_TO_PTR(o) ((void *)(o))
#define PX_OBJ_FROM_PTR(p) ((px_obj_t)(p))
// Constant tables hold ordinary object words, so the PX_ROM_ macros reduce to the plain encodings
// and need no conversion when read.
#define PX_ROM_QSTR(q) PX_OBJ_NEW_QSTR(q)
#define PX_ROM_INT(i) PX_OBJ_NEW_SMALL_INT(i)
#define PX_ROM_PTR(p) ((px_obj_t)(p))
#define PX_ROM_NONE px_const_none
#define PX_ROM_FALSE px_const_false
#define PX_ROM_TRUE px_const_true

#define px_const_none PX_OBJ_NEW_IMMEDIATE_OBJ(0)
#define px_const_false PX_OBJ_NEW_IMMEDIATE_OBJ(1)
// The value is 3, not 2, because px_obj_get_type indexes its table with the value's lowest bit.
// Both bools need that bit set, and None needs it clear.
#define px_const_true PX_OBJ_NEW_IMMEDIATE_OBJ(3)
#define px_obj_new_bool(x) ((x) ? px_const_true : px_const_false)
static inline bool px_obj_is_bool(px_const_obj_t o) { return o == px_const_false || o == px_const_true; }

// Inline floats: drop the two lowest mantissa bits and rotate the exponent
// range so the word never looks like a pointer, a small int, a qstr or an
// immediate.  All NaNs share one canonical word.
#define PX_OBJ_FLOAT_NAN_WORD ((uintptr_t)0x00400002)
// Undoes the offset, clears the tag and fills the two lost mantissa bits with a copy of the two
// above them. 1.0 comes back exactly, but 0.1f, 0x3DCCCCCD, returns as 0x3DCCCCCF. Call it only on
// words that px_obj_is_float accepts.
static inline px_float_t px_obj_float_get(px_const_obj_t o) {
    uint32_t r = (uint32_t)(PX_OBJ_WORD(o) - 0x80800000u) & ~3u;
    r |= (r >> 2) & 3u;
    px_float_t f;
    memcpy(&f, &r, sizeof(f));
    return f;
}
static inline px_obj_t px_obj_new_float(px_float_t f) {
    // Only a NaN differs from itself. NaN bits are not encoded as they stand because some would
    // collide: 0x7FC00004 would become 0x00400006, which is the word of a qstr.
    if (f != f) {
        return (px_obj_t)PX_OBJ_FLOAT_NAN_WORD;
    }
    uint32_t r;
    memcpy(&r, &f, sizeof(r));
    // Clears the two low bits, sets the tag 10 and adds the offset modulo 2^32. 1.0, 0x3F800000,
    // becomes 0xC0000002. Positive infinity wraps round to 0x00000002, which has zero top bits but
    // still is a float because its low three bits are 010.
    return (px_obj_t)(uintptr_t)(((r & ~3u) | 2u) + 0x80800000u);
}

// ---------------------------------------------------------------------------
// Object header and type records

struct _px_obj_type_t;
// Declared ahead of its definition because the object header points at a type record and a type
// record itself begins with an object header.
typedef struct _px_obj_type_t px_obj_type_t;

// Must be the first member of each heap or constant object, so that a pointer to the object is
// also a pointer to its header.
typedef struct _px_obj_base_t {
    const px_obj_type_t *type;
} px_obj_base_t;

typedef enum {
    PRINT_STR = 0,
    PRINT_REPR = 1,
    PRINT_EXC = 2,
    PRINT_JSON = 3,
    PRINT_RAW = 4,
    // A bit of its own, clear of the values 0 to 4 above.
    PRINT_EXC_SUBCLASS = 0x80,
} px_print_kind_t;

typedef enum {
    PX_UNARY_OP_POSITIVE,
    PX_UNARY_OP_NEGATIVE,
    PX_UNARY_OP_INVERT,
    PX_UNARY_OP_NOT,
    PX_UNARY_OP_BOOL,
    // For the length, truth and conversion queries a handler returns PX_OBJ_NULL when it has no
    // answer, and the generic code then falls back or raises.
    PX_UNARY_OP_LEN,
    PX_UNARY_OP_HASH,
    PX_UNARY_OP_ABS,
    PX_UNARY_OP_INT_MAYBE,
    PX_UNARY_OP_FLOAT_MAYBE,
    PX_UNARY_OP_COMPLEX_MAYBE,
    PX_UNARY_OP_SIZEOF,
    // Counts the operations, 0 to 12 less this name itself, so PX_UNARY_OP_SIZEOF has to stay
    // last.
    PX_UNARY_OP_NUM_RUNTIME = PX_UNARY_OP_SIZEOF + 1,
} px_unary_op_t;

// The numbering carries meaning. In-place, plain and reflected operators form three runs of 13 in
// the same order, so code can move between them by adding an offset. In-place add is 14, plain add
// 27 and reflected add 42.
typedef enum {
    PX_BINARY_OP_LESS,
    PX_BINARY_OP_MORE,
    PX_BINARY_OP_EQUAL,
    PX_BINARY_OP_LESS_EQUAL,
    PX_BINARY_OP_MORE_EQUAL,
    PX_BINARY_OP_NOT_EQUAL,
    PX_BINARY_OP_IN,
    PX_BINARY_OP_IS,
    PX_BINARY_OP_EXCEPTION_MATCH,
    PX_BINARY_OP_INPLACE_OR,  // 9
    PX_BINARY_OP_INPLACE_XOR,
    PX_BINARY_OP_INPLACE_AND,
    PX_BINARY_OP_INPLACE_LSHIFT,
    PX_BINARY_OP_INPLACE_RSHIFT,
    PX_BINARY_OP_INPLACE_ADD,
    PX_BINARY_OP_INPLACE_SUBTRACT,
    PX_BINARY_OP_INPLACE_MULTIPLY,
    PX_BINARY_OP_INPLACE_MAT_MULTIPLY,
    PX_BINARY_OP_INPLACE_FLOOR_DIVIDE,
    PX_BINARY_OP_INPLACE_TRUE_DIVIDE,
    PX_BINARY_OP_INPLACE_MODULO,
    PX_BINARY_OP_INPLACE_POWER,  // 21
    PX_BINARY_OP_OR,             // 22
    PX_BINARY_OP_XOR,
    PX_BINARY_OP_AND,
    PX_BINARY_OP_LSHIFT,
    PX_BINARY_OP_RSHIFT,
    PX_BINARY_OP_ADD,
    PX_BINARY_OP_SUBTRACT,
    PX_BINARY_OP_MULTIPLY,
    PX_BINARY_OP_MAT_MULTIPLY,
    PX_BINARY_OP_FLOOR_DIVIDE,
    PX_BINARY_OP_TRUE_DIVIDE,
    PX_BINARY_OP_MODULO,
    PX_BINARY_OP_POWER,   // 34
    // This operation and CONTAINS sit between the plain and the reflected runs, which is why that
    // offset is 15 and not 13.
    PX_BINARY_OP_DIVMOD,  // 35
    PX_BINARY_OP_CONTAINS,
    PX_BINARY_OP_REVERSE_OR,  // 37
    PX_BINARY_OP_REVERSE_XOR,
    PX_BINARY_OP_REVERSE_AND,
    PX_BINARY_OP_REVERSE_LSHIFT,
    PX_BINARY_OP_REVERSE_RSHIFT,
    PX_BINARY_OP_REVERSE_ADD,
    PX_BINARY_OP_REVERSE_SUBTRACT,
    PX_BINARY_OP_REVERSE_MULTIPLY,
    PX_BINARY_OP_REVERSE_MAT_MULTIPLY,
    PX_BINARY_OP_REVERSE_FLOOR_DIVIDE,
    PX_BINARY_OP_REVERSE_TRUE_DIVIDE,
    PX_BINARY_OP_REVERSE_MODULO,
    PX_BINARY_OP_REVERSE_POWER,  // 49
    PX_BINARY_OP_NOT_IN,         // 50
    PX_BINARY_OP_IS_NOT,         // 51
    PX_BINARY_OP_NUM_BYTECODE = PX_BINARY_OP_POWER + 1,  // ops that appear in bytecode: 0..34
    // These two are distances, not operations, although their values coincide with INPLACE_RSHIFT
    // and INPLACE_SUBTRACT. Do not use them as case labels beside those.
    PX_BINARY_OP_INPLACE_TO_PLAIN = 13,
    PX_BINARY_OP_PLAIN_TO_REVERSE = 15,
} px_binary_op_t;

// The checks cover the starts of the runs and two later values. Swapping two operators inside one
// run would pass them and still break the offsets, so edit the three runs together.
static_assert(PX_BINARY_OP_INPLACE_OR + 13 == PX_BINARY_OP_OR, "in-place to plain offset");
static_assert(PX_BINARY_OP_OR + 15 == PX_BINARY_OP_REVERSE_OR, "plain to reflected offset");
static_assert(PX_BINARY_OP_REVERSE_POWER == 49 && PX_BINARY_OP_IS_NOT == 51, "op numbering");

struct _px_print_t;
typedef struct _px_print_t px_print_t;

typedef struct _px_buffer_info_t {
    void *buf;
    size_t len;
    int typecode;  // array typecode of the elements; 'B' for plain bytes
} px_buffer_info_t;
// The access bits are passed on to the type's buffer handler.
#define PX_BUFFER_READ (1)
#define PX_BUFFER_WRITE (2)
#define PX_BUFFER_RW (PX_BUFFER_READ | PX_BUFFER_WRITE)
// Lies outside PX_BUFFER_RW, so px_get_buffer can strip it with that mask before calling the type.
#define PX_BUFFER_RAISE_IF_UNSUPPORTED (4)

// Room for an iterator built by a getiter without allocating.
typedef struct _px_obj_iter_buf_t {
    // Four words in total: the header and three for the iterator's own state. A getiter may
    // overlay its own struct, as px_obj_generic_subscript_getiter does, provided it is no larger.
    px_obj_base_t base;
    px_obj_t buf[3];
} px_obj_iter_buf_t;
// The size in object words, rounded up: (16 + 4 - 1) / 4 gives 4.
#define PX_OBJ_ITER_BUF_NSLOTS ((sizeof(px_obj_iter_buf_t) + sizeof(px_obj_t) - 1) / sizeof(px_obj_t))

typedef px_obj_t (*px_make_new_fun_t)(const px_obj_type_t *type, size_t n_args, size_t n_kw, const px_obj_t *args);
typedef void (*px_print_fun_t)(const px_print_t *print, px_obj_t o, px_print_kind_t kind);
typedef px_obj_t (*px_call_fun_t)(px_obj_t fun, size_t n_args, size_t n_kw, const px_obj_t *args);
typedef px_obj_t (*px_unary_op_fun_t)(px_unary_op_t op, px_obj_t o);
typedef px_obj_t (*px_binary_op_fun_t)(px_binary_op_t op, px_obj_t lhs, px_obj_t rhs);
typedef void (*px_attr_fun_t)(px_obj_t self_in, qstr attr, px_obj_t *dest);
// One function does three jobs: value is PX_OBJ_NULL to delete, PX_OBJ_SENTINEL to load and
// anything else to store. Return PX_OBJ_NULL to report that the operation is unsupported.
typedef px_obj_t (*px_subscr_fun_t)(px_obj_t self_in, px_obj_t index, px_obj_t value);
// The result may live inside iter_buf, so the buffer has to last as long as the iterator is in
// use.
typedef px_obj_t (*px_getiter_fun_t)(px_obj_t self_in, px_obj_iter_buf_t *iter_buf);
typedef px_obj_t (*px_fun_1_t)(px_obj_t);
// PX_OBJ_NULL signals the end of the iteration; it cannot be mistaken for an item, since None is a
// different word.
typedef px_obj_t (*px_iternext_fun_t)(px_obj_t self_in);
// Returns 0 on success, the reverse of the bool that px_get_buffer gives its callers.
typedef int (*px_buffer_fun_t)(px_obj_t obj, px_buffer_info_t *bufinfo, unsigned flags);

// There is one iter slot for each type, so a type that supplies both functions puts a pointer to
// this pair in it.
typedef struct _px_getiter_iternext_custom_t {
    px_getiter_fun_t getiter;
    px_iternext_fun_t iternext;
} px_getiter_iternext_custom_t;

struct _px_obj_dict_t;

// One slot of a type record.  A union so that const records can be built
// as constant data with each slot in its proper function-pointer type.
typedef union _px_slot_t {
    // The union does not record which member is in use. The index byte that led to the slot tells,
    // and for the iter byte the type's flags decide between the three iter members.
    px_make_new_fun_t make_new;
    px_print_fun_t print;
    px_call_fun_t call;
    px_unary_op_fun_t unary_op;
    px_binary_op_fun_t binary_op;
    px_attr_fun_t attr;
    px_subscr_fun_t subscr;
    px_getiter_fun_t iter;  // plain getiter
    px_iternext_fun_t iternext;  // PX_TYPE_FLAG_ITER_IS_ITERNEXT / stream
    const px_getiter_iternext_custom_t *iter_custom;  // PX_TYPE_FLAG_ITER_IS_CUSTOM
    px_buffer_fun_t buffer;
    const void *protocol;
    const void *parent;  // a type record or a tuple of them
    struct _px_obj_dict_t *locals_dict;
    const void *ptr;
} px_slot_t;

// Index bytes: 0 = the type has no such slot; k >= 1 = slots[k - 1].
typedef struct _px_slot_index_t {
    // A byte each instead of a pointer each, so a type pays a full word only for the slots it has.
    // The names must match the members of px_slot_t, since the slot macros use one name for both.
    uint8_t make_new, print, call, unary_op, binary_op, attr, subscr, iter, buffer, protocol, parent, locals_dict;
} px_slot_index_t;

struct _px_obj_type_t {
    px_obj_base_t base;  // always &px_type_type
    // Holds PX_TYPE_FLAG_ bits.
    uint16_t flags;
    // Sixteen bits wide, so the name of a type must be a qstr below 65536, less than an object
    // word could hold.
    uint16_t name;  // qstr
    px_slot_index_t slot_index;
    // Holds as many entries as the type has slots, so records differ in size and sizeof covers the
    // header alone. Copying a record by sizeof would lose its slots.
    px_slot_t slots[];
};
// 4 bytes of header, 2 of flags, 2 of name and 12 index bytes, which also fixes the layout to
// 32-bit pointers.
static_assert(sizeof(px_obj_type_t) == 20, "type record header is 20 bytes");
static_assert(sizeof(px_slot_t) == 4, "one word per slot");

#define PX_TYPE_FLAG_NONE (0x0000)
#define PX_TYPE_FLAG_SUBCLASSED (0x0001)
#define PX_TYPE_FLAG_SPECIAL_ACCESSORS (0x0002)
// Stops px_obj_equal_not_equal from taking the same word as equal. All NaNs share one word, so
// identity would otherwise make NaN equal to itself.
#define PX_TYPE_FLAG_EQ_NOT_REFLEXIVE (0x0004)
// Lets the type's equality handler receive operands of other types; the handler must then check
// the other operand itself.
#define PX_TYPE_FLAG_EQ_ANY_TYPE (0x0008)
// The binary_op handler answers NOT_EQUAL itself. Without this flag != is derived by negating ==.
#define PX_TYPE_FLAG_EQ_HAS_NE (0x0010)
#define PX_TYPE_FLAG_BINDS_SELF (0x0020)
#define PX_TYPE_FLAG_BUILTIN_FUNCTION (0x0040)
#define PX_TYPE_FLAG_ITER_IS_ITERNEXT (0x0080)
#define PX_TYPE_FLAG_ITER_IS_CUSTOM (0x0100)
// A stream sets both bits, so testing one of them alone also matches streams. Mask with this value
// and compare the result to tell the kinds apart.
#define PX_TYPE_FLAG_ITER_IS_STREAM (PX_TYPE_FLAG_ITER_IS_ITERNEXT | PX_TYPE_FLAG_ITER_IS_CUSTOM)
#define PX_TYPE_FLAG_INSTANCE_TYPE (0x0200)
#define PX_TYPE_FLAG_STACK_SLICE_OK (0x0400)
// Without it, printing an object of the type as JSON raises TypeError.
#define PX_TYPE_FLAG_JSON_PRINTABLE (0x0800)

#define PX_OBJ_TYPE_HAS_SLOT(t, f) ((t)->slot_index.f != 0)
// Valid only after PX_OBJ_TYPE_HAS_SLOT. For an absent slot the index becomes -1, and the entry in
// front of the array is made of index bytes, not a pointer.
#define PX_OBJ_TYPE_GET_SLOT(t, f) ((t)->slots[(t)->slot_index.f - 1].f)
// The decltype gives the null the slot's own pointer type, so both branches agree and the result
// can be called or compared directly.
#define PX_OBJ_TYPE_GET_SLOT_OR_NULL(t, f) (PX_OBJ_TYPE_HAS_SLOT(t, f) ? PX_OBJ_TYPE_GET_SLOT(t, f) : (decltype(PX_OBJ_TYPE_GET_SLOT(t, f)))nullptr)
// For records built at run time (user classes): place slot f at position n (1-based).
#define PX_OBJ_TYPE_SET_SLOT(t, f, val, n) ((t)->slot_index.f = (n), (t)->slots[(n) - 1].f = (val))
// The byte offset of a slot's index inside the record, which lets a slot be chosen by a number at
// run time. For print it is 9: 8 bytes of header, flags and name, then the second index byte.
#define PX_OBJ_TYPE_OFFSETOF_SLOT(f) (offsetof(px_obj_type_t, slot_index.f))

// Building constant type records.  Usage:
//   PX_DEFINE_CONST_OBJ_TYPE(px_type_list, PX_QSTR_list, PX_TYPE_FLAG_NONE,
//       make_new, list_make_new,
//       print, list_print,
//       locals_dict, &list_locals_dict);
// Slot values are given as (slot name, value) pairs, up to twelve of them.
enum px_slot_kind_t {
    // Tags used while a record is being built; they are not slot positions. Numbering from 1 keeps
    // 0 free.
    PX_SLOT_KIND_make_new = 1, PX_SLOT_KIND_print, PX_SLOT_KIND_call, PX_SLOT_KIND_unary_op,
    PX_SLOT_KIND_binary_op, PX_SLOT_KIND_attr, PX_SLOT_KIND_subscr, PX_SLOT_KIND_iter,
    PX_SLOT_KIND_buffer, PX_SLOT_KIND_protocol, PX_SLOT_KIND_parent, PX_SLOT_KIND_locals_dict,
};
// The iter slot can also be given as iternext (for ITER_IS_ITERNEXT types) or
// iter_custom; they share the iter index byte.
#define PX_SLOT_KIND_iternext PX_SLOT_KIND_iter
// These aliases let the pair macros accept the union's member names while px_slot_index_make still
// fills the shared iter byte.
#define PX_SLOT_KIND_iter_custom PX_SLOT_KIND_iter

// Turns the list of slot names into index bytes by position: make_new, print, locals_dict gives 1,
// 2 and 3, with the rest 0. It is constexpr so that a type record can be constant data needing no
// start-up code.
constexpr px_slot_index_t px_slot_index_make(std::initializer_list<int> kinds) {
    // Zeroing first is what marks the slots that are not listed as absent.
    px_slot_index_t idx = {};
    // Positions count from 1 because 0 means absent; PX_OBJ_TYPE_GET_SLOT subtracts the 1 again.
    uint8_t n = 1;
    for (int k : kinds) {
        switch (k) {
            case PX_SLOT_KIND_make_new: idx.make_new = n; break;
            case PX_SLOT_KIND_print: idx.print = n; break;
            case PX_SLOT_KIND_call: idx.call = n; break;
            case PX_SLOT_KIND_unary_op: idx.unary_op = n; break;
            case PX_SLOT_KIND_binary_op: idx.binary_op = n; break;
            case PX_SLOT_KIND_attr: idx.attr = n; break;
            case PX_SLOT_KIND_subscr: idx.subscr = n; break;
            case PX_SLOT_KIND_iter: idx.iter = n; break;
            case PX_SLOT_KIND_buffer: idx.buffer = n; break;
            case PX_SLOT_KIND_protocol: idx.protocol = n; break;
            case PX_SLOT_KIND_parent: idx.parent = n; break;
            case PX_SLOT_KIND_locals_dict: idx.locals_dict = n; break;
        }
        // Advances for each listed name, in step with the slot values. If a name is given twice,
        // both values take up a slot but the index keeps the later one.
        ++n;
    }
    return idx;
}

// Turns the name of a pair into its tag by token pasting, so a misspelt slot name fails to
// compile.
#define PX_SLOT_K_(f, v) PX_SLOT_KIND_##f
// The named initialiser stores the value through the matching union member, so a function with the
// wrong signature for its slot is rejected by the compiler.
#define PX_SLOT_V_(f, v) px_slot_t{.f = (v)}
// An empty list expands to nothing, which allows a type with no slots.
#define PX_PAIRS_0(M)
#define PX_PAIRS_2(M, a, b) M(a, b)
// Each of these handles the first pair and passes the rest to the macro two sizes down, because
// macros cannot recurse. A thirteenth kind of slot needs a further step here and longer counting
// lists below.
#define PX_PAIRS_4(M, a, b, ...) M(a, b), PX_PAIRS_2(M, __VA_ARGS__)
#define PX_PAIRS_6(M, a, b, ...) M(a, b), PX_PAIRS_4(M, __VA_ARGS__)
#define PX_PAIRS_8(M, a, b, ...) M(a, b), PX_PAIRS_6(M, __VA_ARGS__)
#define PX_PAIRS_10(M, a, b, ...) M(a, b), PX_PAIRS_8(M, __VA_ARGS__)
#define PX_PAIRS_12(M, a, b, ...) M(a, b), PX_PAIRS_10(M, __VA_ARGS__)
#define PX_PAIRS_14(M, a, b, ...) M(a, b), PX_PAIRS_12(M, __VA_ARGS__)
#define PX_PAIRS_16(M, a, b, ...) M(a, b), PX_PAIRS_14(M, __VA_ARGS__)
#define PX_PAIRS_18(M, a, b, ...) M(a, b), PX_PAIRS_16(M, __VA_ARGS__)
#define PX_PAIRS_20(M, a, b, ...) M(a, b), PX_PAIRS_18(M, __VA_ARGS__)
#define PX_PAIRS_22(M, a, b, ...) M(a, b), PX_PAIRS_20(M, __VA_ARGS__)
#define PX_PAIRS_24(M, a, b, ...) M(a, b), PX_PAIRS_22(M, __VA_ARGS__)
// Counts arguments: the caller's arguments push the descending numbers to the right, so the one
// that lands on N is how many there were. The two arguments print, f leave N as 2 and select
// PX_PAIRS_2.
#define PX_PAIRS_N_(_24, _23, _22, _21, _20, _19, _18, _17, _16, _15, _14, _13, _12, _11, _10, _9, _8, _7, _6, _5, _4, _3, _2, _1, N, ...) PX_PAIRS_##N
// __VA_OPT__ drops the commas for an empty list, so that N becomes 0. An odd count, from a name
// without a value, selects a macro that does not exist and fails to compile.
#define PX_PAIRS(M, ...) PX_PAIRS_N_(__VA_ARGS__ __VA_OPT__(,) 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)(M __VA_OPT__(,) __VA_ARGS__)

// The same pairs are expanded twice, once to names for the index bytes and once to values for the
// slots. As both keep the order written, position k in the index belongs to slots[k - 1].
#define PX_DEFINE_CONST_OBJ_TYPE(sym, name_, flags_, ...) \
    const px_obj_type_t sym = { \
        {&px_type_type}, (uint16_t)(flags_), (uint16_t)(name_), \
        px_slot_index_make({PX_PAIRS(PX_SLOT_K_, __VA_ARGS__)}), \
        {PX_PAIRS(PX_SLOT_V_, __VA_ARGS__)}}

// ---------------------------------------------------------------------------
// Maps and dictionaries (py/map.cpp, py/objdict.cpp)

typedef struct _px_map_elem_t {
    // PX_OBJ_NULL marks a free slot that ends a probe. PX_OBJ_SENTINEL marks one that a probe must
    // step over.
    px_obj_t key;
    px_obj_t value;
} px_map_elem_t;
typedef px_map_elem_t px_rom_map_elem_t;

typedef struct _px_map_t {
    // Lets lookups compare keys by word. It must be cleared as soon as another kind of key goes
    // in, or px_map_find_qstr would miss equal keys.
    size_t all_keys_are_qstrs : 1;
    size_t is_fixed : 1;
    size_t is_ordered : 1;
    // Shares its word with the three flags, which leaves 29 bits for the count on a 32-bit target.
    size_t used : (8 * sizeof(size_t) - 3);
    // Number of slots in table, filled or not; loops over a map run to this and skip the unfilled
    // ones.
    size_t alloc;
    px_map_elem_t *table;
} px_map_t;
// The constant map macros initialise the members by position, so their order matters as well as
// their size.
static_assert(sizeof(px_map_t) == 12, "map is three words");

typedef enum {
    PX_MAP_LOOKUP = 0,
    PX_MAP_LOOKUP_ADD_IF_NOT_FOUND = 1,
    PX_MAP_LOOKUP_REMOVE_IF_FOUND = 2,
    // The values combine as bits: 3 is add (1) together with remove (2).
    PX_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND = 3,
} px_map_lookup_kind_t;

// Use this to walk a table. The caller keeps pos below alloc; it is not checked here.
static inline bool px_map_slot_is_filled(const px_map_t *map, size_t pos) {
    return map->table[pos].key != PX_OBJ_NULL && map->table[pos].key != PX_OBJ_SENTINEL;
}

void px_map_init(px_map_t *map, size_t n);
void px_map_init_fixed_table(px_map_t *map, size_t n, const px_obj_t *table);
px_map_t *px_map_new(size_t n);
void px_map_deinit(px_map_t *map);
void px_map_free(px_map_t *map);
px_map_elem_t *px_map_lookup(px_map_t *map, px_obj_t index, px_map_lookup_kind_t lookup_kind);

// The slot of an interned-name key, found by probing with the name's hash
// (qstr_hash): keys compare by identity and no user code runs.  Answers
// for hash tables of interned names below 256 slots; any other table takes
// the general lookup.
static inline px_map_elem_t *px_map_find_qstr(px_map_t *map, px_obj_t key, size_t hash) {
    size_t alloc = map->alloc;
    // The subtraction is unsigned, so alloc 0 wraps to the largest value and one comparison
    // rejects both empty tables and those of 256 slots or more. A table of 255 still qualifies.
    if (PX_UNLIKELY(!map->all_keys_are_qstrs || map->is_ordered || alloc - 1 >= 255)) {
        // An empty table is answered here without entering the general lookup.
        return alloc == 0 ? nullptr : px_map_lookup(map, key, PX_MAP_LOOKUP);
    }
    px_map_elem_t *table = map->table;
    // The hash must be the one used when the key was inserted, or the probe starts in the wrong
    // place and may stop early.
    size_t start = hash % alloc;
    size_t pos = start;
    do {
        px_obj_t k = table[pos].key;
        // Interned strings with equal text share one word, so comparing words is a full
        // comparison.
        if (k == key) {
            return &table[pos];
        }
        // A free slot ends the search, because an insertion would have used it. Removing an entry
        // in the middle of a run must therefore leave PX_OBJ_SENTINEL, or the keys after it become
        // unreachable.
        if (k == PX_OBJ_NULL) {
            return nullptr;
        }
        // Steps to the next slot and wraps at the end without a division: with alloc 7 and hash 20
        // the probe visits 6, 0, 1 and so on.
        pos = pos + 1 < alloc ? pos + 1 : 0;
    } while (pos != start);
    // The probe came back to its start, so the table has no free slot and does not hold the key.
    return nullptr;
}
void px_map_clear(px_map_t *map);
void px_map_rehash(px_map_t *map);
void px_map_dump(px_map_t *map);
size_t px_map_get_hash_alloc_greater_or_equal_to(size_t x);

typedef struct _px_set_t {
    size_t alloc;
    size_t used;
    px_obj_t *table;
} px_set_t;

void px_set_init(px_set_t *set, size_t n);
px_obj_t px_set_lookup(px_set_t *set, px_obj_t index, px_map_lookup_kind_t lookup_kind);
void px_set_rehash(px_set_t *set);
px_obj_t px_set_remove_first(px_set_t *set);
void px_set_clear(px_set_t *set);

typedef struct _px_obj_dict_t {
    px_obj_base_t base;
    // The map is embedded, not pointed to, so a pointer to it stays good only as long as the dict
    // does.
    px_map_t map;
} px_obj_dict_t;

// A constant dict over a constant table (fixed, ordered, all keys qstrs).
#define PX_DEFINE_CONST_MAP(map_name, table_name) \
    const px_map_t map_name = {1, 1, 1, PX_ARRAY_SIZE(table_name), PX_ARRAY_SIZE(table_name), (px_map_elem_t *)(px_rom_map_elem_t *)table_name}
// Sets both used and alloc to n, as a constant table has no spare slots. The cast removes const
// from the table, so the fixed flag is what marks it as not to be written.
#define PX_DEFINE_CONST_DICT_WITH_SIZE(dict_name, table_name, n) \
    const px_obj_dict_t dict_name = {{&px_type_dict}, {1, 1, 1, n, n, (px_map_elem_t *)(px_rom_map_elem_t *)table_name}}
#define PX_DEFINE_CONST_DICT(dict_name, table_name) PX_DEFINE_CONST_DICT_WITH_SIZE(dict_name, table_name, PX_ARRAY_SIZE(table_name))

// ---------------------------------------------------------------------------
// Core object layouts shared across files

typedef struct _px_obj_tuple_t {
    px_obj_base_t base;
    size_t len;
    // The items follow the header in the same block, so the length is settled at allocation;
    // px_obj_malloc_var computes the size.
    px_obj_t items[];
} px_obj_tuple_t;

// A constant tuple with n items.
#define PX_DEFINE_CONST_TUPLE_N(sym, n) struct { px_obj_base_t base; size_t len; px_obj_t items[n]; } sym
typedef struct _px_rom_obj_tuple_t {
    px_obj_base_t base;
    size_t len;
    px_rom_map_elem_t *unused;
} px_rom_obj_tuple_t;

typedef struct _px_obj_list_t {
    px_obj_base_t base;
    // Slots available in items, while len counts those in use. Code that walks the list must stop
    // at len.
    size_t alloc;
    size_t len;
    // A separate block, unlike a tuple's items, so the storage can be replaced while the list
    // object keeps its address. A pointer taken with px_obj_get_array does not follow such a
    // change.
    px_obj_t *items;
} px_obj_list_t;

typedef struct _px_obj_str_t {
    px_obj_base_t base;
    size_t hash;  // 1..255, or 0 when not computed yet
    size_t len;   // bytes
    // Separate from the header, so it can point at constant text, as PX_DEFINE_STR_OBJ does.
    const byte *data;
} px_obj_str_t;
static_assert(sizeof(px_obj_str_t) == 16, "str header is one heap block");

// A constant str object (for str objects that cannot be qstrs).
#define PX_DEFINE_STR_OBJ(obj_name, str) px_obj_str_t obj_name = {{&px_type_str}, 0, sizeof(str) - 1, (const byte *)str}

typedef struct _px_obj_module_t {
    px_obj_base_t base;
    px_obj_dict_t *globals;
} px_obj_module_t;

typedef struct _px_obj_traceback_t {
    px_obj_base_t base;
    uint16_t alloc;  // in words
    // Each entry takes three words, so two entries give a len of 6. Sixteen bits limit a traceback
    // to 65535 words, or 21845 entries.
    uint16_t len;    // in words
    size_t *data;    // (file qstr, line, block qstr) triples, innermost first
} px_obj_traceback_t;

typedef struct _px_obj_exception_t {
    px_obj_base_t base;
    px_obj_tuple_t *args;
    px_obj_traceback_t *traceback;
    // The cause and context links make chains of exceptions, so code that walks them must handle
    // null at the end.
    struct _px_obj_exception_t *cause;
    struct _px_obj_exception_t *context;
    bool suppress_context;
    bool marked;
} px_obj_exception_t;

// Polymorphic iterator: word 1 is its iternext function.
typedef struct _px_obj_polymorph_iter_t {
    px_obj_base_t base;
    // Iterators with extra state repeat these first two members and add their own after them.
    // Moving iternext would break each of those structs, among them the one in py/obj.cpp.
    px_iternext_fun_t iternext;
} px_obj_polymorph_iter_t;

typedef struct _px_obj_polymorph_iter_with_finaliser_t {
    px_obj_base_t base;
    // Stays in word 1 as in the plain polymorphic iterator; the finaliser comes after it.
    px_iternext_fun_t iternext;
    px_fun_1_t finaliser;
} px_obj_polymorph_iter_with_finaliser_t;

// ---------------------------------------------------------------------------
// Built-in function objects

typedef px_obj_t (*px_fun_0_t)(void);
typedef px_obj_t (*px_fun_2_t)(px_obj_t, px_obj_t);
typedef px_obj_t (*px_fun_3_t)(px_obj_t, px_obj_t, px_obj_t);
// Variable-argument functions receive a count and an array; their limits are in the object's sig
// and not in the C signature.
typedef px_obj_t (*px_fun_var_t)(size_t n, const px_obj_t *);
typedef px_obj_t (*px_fun_kw_t)(size_t n, const px_obj_t *, px_map_t *);

// The object does not store its argument count. The type record, px_type_fun_builtin_0 to
// px_type_fun_builtin_3, says which union member is valid, so the type and the member must be set
// as a pair.
typedef struct _px_obj_fun_builtin_fixed_t {
    px_obj_base_t base;
    union {
        px_fun_0_t _0;
        px_fun_1_t _1;
        px_fun_2_t _2;
        px_fun_3_t _3;
    } fun;
} px_obj_fun_builtin_fixed_t;

// sig: bit 0 takes keywords; bits 1..16 max positional; bits 17..31 min positional.
#define PX_OBJ_FUN_ARGS_MAX (0xffff)
// A minimum of 1 and a maximum of 2 without keywords gives (1 << 17) | (2 << 1), which is 0x20004.
// The minimum has 15 bits and the maximum 16; a larger maximum would run into the minimum.
#define PX_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, takes_kw) \
    ((uint32_t)((((uint32_t)(n_args_min)) << 17) | (((uint32_t)(n_args_max)) << 1) | ((takes_kw) ? 1 : 0)))

typedef struct _px_obj_fun_builtin_var_t {
    px_obj_base_t base;
    uint32_t sig;
    // Bit 0 of sig tells which member is set: kw when the function takes keywords, var otherwise.
    union {
        px_fun_var_t var;
        px_fun_kw_t kw;
    } fun;
} px_obj_fun_builtin_var_t;

// A constant at namespace scope is private to its source file in C++ unless it was declared extern
// first, so the declaration has to be visible where the matching PX_DEFINE_ macro is used.
#define PX_DECLARE_CONST_FUN_OBJ_0(obj_name) extern const px_obj_fun_builtin_fixed_t obj_name
#define PX_DECLARE_CONST_FUN_OBJ_1(obj_name) extern const px_obj_fun_builtin_fixed_t obj_name
#define PX_DECLARE_CONST_FUN_OBJ_2(obj_name) extern const px_obj_fun_builtin_fixed_t obj_name
#define PX_DECLARE_CONST_FUN_OBJ_3(obj_name) extern const px_obj_fun_builtin_fixed_t obj_name
#define PX_DECLARE_CONST_FUN_OBJ_VAR(obj_name) extern const px_obj_fun_builtin_var_t obj_name
#define PX_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name) extern const px_obj_fun_builtin_var_t obj_name
#define PX_DECLARE_CONST_FUN_OBJ_KW(obj_name) extern const px_obj_fun_builtin_var_t obj_name

// Sets the type record and the union member for the same argument count; a function with another
// number of parameters does not compile.
#define PX_DEFINE_CONST_FUN_OBJ_0(obj_name, fun_name) \
    const px_obj_fun_builtin_fixed_t obj_name = {{&px_type_fun_builtin_0}, {._0 = fun_name}}
#define PX_DEFINE_CONST_FUN_OBJ_1(obj_name, fun_name) \
    const px_obj_fun_builtin_fixed_t obj_name = {{&px_type_fun_builtin_1}, {._1 = fun_name}}
#define PX_DEFINE_CONST_FUN_OBJ_2(obj_name, fun_name) \
    const px_obj_fun_builtin_fixed_t obj_name = {{&px_type_fun_builtin_2}, {._2 = fun_name}}
#define PX_DEFINE_CONST_FUN_OBJ_3(obj_name, fun_name) \
    const px_obj_fun_builtin_fixed_t obj_name = {{&px_type_fun_builtin_3}, {._3 = fun_name}}
// PX_OBJ_FUN_ARGS_MAX fills all 16 bits of the maximum, which stands for no practical upper limit.
#define PX_DEFINE_CONST_FUN_OBJ_VAR(obj_name, n_args_min, fun_name) \
    const px_obj_fun_builtin_var_t obj_name = {{&px_type_fun_builtin_var}, PX_OBJ_FUN_MAKE_SIG(n_args_min, PX_OBJ_FUN_ARGS_MAX, false), {.var = fun_name}}
#define PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name, n_args_min, n_args_max, fun_name) \
    const px_obj_fun_builtin_var_t obj_name = {{&px_type_fun_builtin_var}, PX_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, false), {.var = fun_name}}
// Sets bit 0 of sig and the kw member together, so the function gets a third argument, the map of
// keywords.
#define PX_DEFINE_CONST_FUN_OBJ_KW(obj_name, n_args_min, fun_name) \
    const px_obj_fun_builtin_var_t obj_name = {{&px_type_fun_builtin_var}, PX_OBJ_FUN_MAKE_SIG(n_args_min, PX_OBJ_FUN_ARGS_MAX, true), {.kw = fun_name}}

// staticmethod / classmethod wrappers (py/objfun.cpp owns the types)
typedef struct _px_obj_static_class_method_t {
    px_obj_base_t base;
    // An object word for the wrapped callable, not a C function pointer. Constant definitions pass
    // something like PX_ROM_PTR(&some_fun_obj).
    px_obj_t fun;
} px_obj_static_class_method_t;
#define PX_DEFINE_CONST_STATICMETHOD_OBJ(obj_name, fun_name) \
    const px_obj_static_class_method_t obj_name = {{&px_type_staticmethod}, fun_name}
#define PX_DEFINE_CONST_CLASSMETHOD_OBJ(obj_name, fun_name) \
    const px_obj_static_class_method_t obj_name = {{&px_type_classmethod}, fun_name}

// ---------------------------------------------------------------------------
// The built-in types.  Each is defined in the file named after it.

extern const px_obj_type_t px_type_type;
// These declarations also give the definitions external linkage, since a const object in C++ is
// otherwise local to its file. A new type needs its line here before its definition is compiled.
extern const px_obj_type_t px_type_object;
extern const px_obj_type_t px_type_NoneType;
extern const px_obj_type_t px_type_bool;
extern const px_obj_type_t px_type_int;
extern const px_obj_type_t px_type_str;
extern const px_obj_type_t px_type_bytes;
extern const px_obj_type_t px_type_bytearray;
extern const px_obj_type_t px_type_memoryview;
extern const px_obj_type_t px_type_float;
extern const px_obj_type_t px_type_complex;
extern const px_obj_type_t px_type_tuple;
extern const px_obj_type_t px_type_list;
extern const px_obj_type_t px_type_map;  // result of map()
extern const px_obj_type_t px_type_enumerate;
extern const px_obj_type_t px_type_filter;
extern const px_obj_type_t px_type_deque;
extern const px_obj_type_t px_type_dict;
extern const px_obj_type_t px_type_ordereddict;
extern const px_obj_type_t px_type_range;
extern const px_obj_type_t px_type_set;
extern const px_obj_type_t px_type_frozenset;
extern const px_obj_type_t px_type_slice;
extern const px_obj_type_t px_type_zip;
extern const px_obj_type_t px_type_array;
extern const px_obj_type_t px_type_super;
extern const px_obj_type_t px_type_gen_wrap;
extern const px_obj_type_t px_type_coro_wrap;
extern const px_obj_type_t px_type_gen_instance;
extern const px_obj_type_t px_type_coro_instance;
extern const px_obj_type_t px_type_fun_builtin_0;
extern const px_obj_type_t px_type_fun_builtin_1;
extern const px_obj_type_t px_type_fun_builtin_2;
extern const px_obj_type_t px_type_fun_builtin_3;
extern const px_obj_type_t px_type_fun_builtin_var;
extern const px_obj_type_t px_type_fun_bc;
extern const px_obj_type_t px_type_checked_fun;
extern const px_obj_type_t px_type_closure;
extern const px_obj_type_t px_type_cell;
extern const px_obj_type_t px_type_bound_meth;
extern const px_obj_type_t px_type_module;
extern const px_obj_type_t px_type_staticmethod;
extern const px_obj_type_t px_type_classmethod;
extern const px_obj_type_t px_type_property;
extern const px_obj_type_t px_type_stringio;
extern const px_obj_type_t px_type_bytesio;
extern const px_obj_type_t px_type_reversed;
extern const px_obj_type_t px_type_polymorph_iter;
extern const px_obj_type_t px_type_polymorph_iter_with_finaliser;
extern const px_obj_type_t px_type_attrtuple;
extern const px_obj_type_t px_type_traceback;
extern const px_obj_type_t px_type_code;
extern const px_obj_type_t px_type_dict_view;
extern const px_obj_type_t px_type_dict_view_it;
extern const px_obj_type_t px_type_singleton_generic;  // Ellipsis, NotImplemented

// Exception classes (py/objexcept.cpp)
extern const px_obj_type_t px_type_BaseException;
extern const px_obj_type_t px_type_ArithmeticError;
extern const px_obj_type_t px_type_AssertionError;
extern const px_obj_type_t px_type_AttributeError;
extern const px_obj_type_t px_type_BrokenPipeError;
extern const px_obj_type_t px_type_ConnectionError;
extern const px_obj_type_t px_type_EOFError;
extern const px_obj_type_t px_type_Exception;
extern const px_obj_type_t px_type_FutureWarning;
extern const px_obj_type_t px_type_GeneratorExit;
extern const px_obj_type_t px_type_ImportError;
extern const px_obj_type_t px_type_IndentationError;
extern const px_obj_type_t px_type_IndexError;
extern const px_obj_type_t px_type_KeyboardInterrupt;
extern const px_obj_type_t px_type_KeyError;
extern const px_obj_type_t px_type_LookupError;
extern const px_obj_type_t px_type_MemoryError;
extern const px_obj_type_t px_type_NameError;
extern const px_obj_type_t px_type_NotImplementedError;
extern const px_obj_type_t px_type_OSError;
extern const px_obj_type_t px_type_OverflowError;
extern const px_obj_type_t px_type_ReloadException;
extern const px_obj_type_t px_type_RuntimeError;
extern const px_obj_type_t px_type_StopAsyncIteration;
extern const px_obj_type_t px_type_StopIteration;
extern const px_obj_type_t px_type_SyntaxError;
extern const px_obj_type_t px_type_SystemExit;
extern const px_obj_type_t px_type_TimeoutError;
extern const px_obj_type_t px_type_TypeError;
extern const px_obj_type_t px_type_UnicodeError;
extern const px_obj_type_t px_type_ValueError;
extern const px_obj_type_t px_type_Warning;
extern const px_obj_type_t px_type_ZeroDivisionError;

// Constant objects
extern const px_obj_tuple_t px_const_empty_tuple_obj;
extern const px_obj_traceback_t px_const_empty_traceback_obj;
// Ellipsis and NotImplemented: the second word is the qstr of the name.
typedef struct _px_obj_singleton_t {
    px_obj_base_t base;
    // A full qstr, not an object word; wrap it with PX_OBJ_NEW_QSTR before handing it out as a
    // str.
    qstr name;
} px_obj_singleton_t;
extern const px_obj_singleton_t px_const_ellipsis_obj;
extern const px_obj_singleton_t px_const_notimplemented_obj;
extern const px_obj_dict_t px_const_empty_dict_obj;
// The cast drops const so that the address fits px_obj_t; the object itself is constant and must
// not be written through this word.
#define px_const_empty_tuple ((px_obj_t)&px_const_empty_tuple_obj)
#define px_const_notimplemented ((px_obj_t)&px_const_notimplemented_obj)
#define PX_ROM_ELLIPSIS ((px_obj_t)&px_const_ellipsis_obj)

// Modules with constant globals
extern const px_obj_module_t px_module_builtins;
extern const px_obj_module_t px_module_sys;
extern const px_obj_module_t px_module_gc;
extern const px_obj_module_t px_module_errno;
extern const px_obj_module_t px_module_traceback;
extern const px_obj_module_t px_module_io;
extern const px_obj_module_t px_module_collections;
extern const px_obj_module_t px_module_array;
extern const px_obj_module_t px_module_struct;
extern const px_obj_module_t px_module_math;

// ---------------------------------------------------------------------------
// Generic object operations (py/obj.cpp)

const px_obj_type_t *px_obj_get_type(px_const_obj_t o_in);
const char *px_obj_get_type_str(px_const_obj_t o_in);
qstr px_obj_get_type_qstr(px_const_obj_t o_in);
bool px_obj_is_subclass_fast(px_const_obj_t object, px_const_obj_t classinfo);  // runtime
px_obj_t px_obj_cast_to_native_base(px_obj_t self_in, px_const_obj_t native_type);  // objtype

// An exact comparison with no regard to base classes. Small ints, qstrs, immediates and floats
// carry no header and give false, so testing for px_type_str alone misses interned strings. The
// word must not be PX_OBJ_NULL or PX_OBJ_SENTINEL, which would be dereferenced.
static inline bool px_obj_is_type(px_const_obj_t o, const px_obj_type_t *t) {
    return px_obj_is_obj(o) && ((const px_obj_base_t *)o)->type == t;
}
// An int is either tagged in the word or a heap object, so both forms have to be tested. Bools are
// neither and give false.
static inline bool px_obj_is_int(px_const_obj_t o) { return px_obj_is_small_int(o) || px_obj_is_type(o, &px_type_int); }
static inline bool px_obj_is_str(px_const_obj_t o) { return px_obj_is_qstr(o) || px_obj_is_type(o, &px_type_str); }
bool px_obj_is_str_or_bytes(px_const_obj_t o);
bool px_obj_is_dict_or_ordereddict(px_const_obj_t o);
static inline bool px_obj_is_fun(px_const_obj_t o) {
    // Compares the type's name and not its address, so several type records that share the name
    // function are accepted by one test.
    return px_obj_is_obj(o) && ((const px_obj_base_t *)o)->type->name == PX_QSTR_function;
}

px_obj_t px_obj_new_int(px_int_t value);
px_obj_t px_obj_new_int_from_uint(px_uint_t value);
px_obj_t px_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base);
px_obj_t px_obj_new_int_from_ll(long long val);
px_obj_t px_obj_new_int_from_ull(unsigned long long val);
px_obj_t px_obj_new_int_from_float(px_float_t val);
px_obj_t px_obj_new_complex(px_float_t real, px_float_t imag);
px_obj_t px_obj_new_str(const char *data, size_t len);  // validates UTF-8 (UnicodeError)
px_obj_t px_obj_new_str_via_qstr(const char *data, size_t len);  // data known valid UTF-8
px_obj_t px_obj_new_str_from_vstr(vstr_t *vstr);  // takes the buffer; validates UTF-8
px_obj_t px_obj_new_str_from_utf8_vstr(vstr_t *vstr);  // takes the buffer; known valid
// Takes the buffer of text the runtime printed from existing objects: only
// its structure is checked (a str may hold a surrogate half from chr()).
px_obj_t px_obj_new_str_from_printed_vstr(vstr_t *vstr);
px_obj_t px_obj_new_bytes(const byte *data, size_t len);
px_obj_t px_obj_new_bytes_from_vstr(vstr_t *vstr);
px_obj_t px_obj_new_bytearray(size_t n, const void *items);
px_obj_t px_obj_new_bytearray_by_ref(size_t n, void *items);
px_obj_t px_obj_new_tuple(size_t n, const px_obj_t *items);
px_obj_t px_obj_new_list(size_t n, px_obj_t *items);
px_obj_t px_obj_new_dict(size_t n_args);
px_obj_t px_obj_new_set(size_t n_args, px_obj_t *items);
px_obj_t px_obj_new_slice(px_obj_t start, px_obj_t stop, px_obj_t step);
px_obj_t px_obj_new_range(px_int_t start, px_int_t stop, px_int_t step);
px_obj_t px_obj_new_cell(px_obj_t obj);
px_obj_t px_obj_new_closure(px_obj_t fun, size_t n_closed, const px_obj_t *closed);
px_obj_t px_obj_new_bound_meth(px_obj_t meth, px_obj_t self);
px_obj_t px_obj_new_getitem_iter(px_obj_t *args, px_obj_iter_buf_t *iter_buf);
px_obj_t px_obj_new_module(qstr module_name);
px_obj_t px_obj_new_memoryview(byte typecode, size_t nitems, void *items);
px_obj_t px_obj_new_exception(const px_obj_type_t *exc_type);
px_obj_t px_obj_new_exception_args(const px_obj_type_t *exc_type, size_t n_args, const px_obj_t *args);
px_obj_t px_obj_new_exception_msg(const px_obj_type_t *exc_type, px_rom_error_text_t msg);
px_obj_t px_obj_new_exception_msg_varg(const px_obj_type_t *exc_type, px_rom_error_text_t fmt, ...);
px_obj_t px_obj_new_exception_msg_vlist(const px_obj_type_t *exc_type, px_rom_error_text_t fmt, va_list arg);

void px_obj_print_helper(const px_print_t *print, px_obj_t o_in, px_print_kind_t kind);
void px_obj_print(px_obj_t o, px_print_kind_t kind);
void px_obj_print_exception(const px_print_t *print, px_obj_t exc);
void px_obj_print_exception_with_limit(const px_print_t *print, px_obj_t exc, px_int_t limit);

bool px_obj_is_true(px_obj_t arg);
bool px_obj_is_callable(px_obj_t o_in);
px_obj_t px_obj_equal_not_equal(px_binary_op_t op, px_obj_t o1, px_obj_t o2);
bool px_obj_equal(px_obj_t o1, px_obj_t o2);

px_int_t px_obj_get_int(px_const_obj_t arg);
px_int_t px_obj_get_int_truncated(px_const_obj_t arg);
// The _maybe forms return false where the plain getters raise TypeError. Use them to try one
// conversion and go on to another.
bool px_obj_get_int_maybe(px_const_obj_t arg, px_int_t *value);
px_float_t px_obj_get_float(px_obj_t self_in);
bool px_obj_get_float_maybe(px_obj_t arg, px_float_t *value);
void px_obj_get_complex(px_obj_t self_in, px_float_t *real, px_float_t *imag);
bool px_obj_get_complex_maybe(px_obj_t self_in, px_float_t *real, px_float_t *imag);
void px_obj_get_array(px_obj_t o, size_t *len, px_obj_t **items);
void px_obj_get_array_fixed_n(px_obj_t o, size_t len, px_obj_t **items);
size_t px_get_index(const px_obj_type_t *type, size_t len, px_obj_t index, bool is_slice);
px_obj_t px_obj_id(px_obj_t o_in);
px_obj_t px_obj_len(px_obj_t o_in);
px_obj_t px_obj_len_maybe(px_obj_t o_in);
px_obj_t px_obj_subscr(px_obj_t base, px_obj_t index, px_obj_t val);
px_obj_t px_generic_unary_op(px_unary_op_t op, px_obj_t o_in);
px_obj_t px_obj_generic_subscript_getiter(px_obj_t obj, px_obj_iter_buf_t *iter_buf);
bool px_get_buffer(px_obj_t obj, px_buffer_info_t *bufinfo, unsigned flags);
void px_get_buffer_raise(px_obj_t obj, px_buffer_info_t *bufinfo, unsigned flags);
const void *px_proto_get(uint16_t name, px_const_obj_t obj);
const void *px_proto_get_or_throw(uint16_t name, px_const_obj_t obj);
px_obj_t px_identity(px_obj_t self);
PX_DECLARE_CONST_FUN_OBJ_1(px_identity_obj);

// Objects whose type the core knows
bool px_obj_is_exception_type(px_obj_t self_in);
bool px_obj_is_exception_instance(px_obj_t self_in);
bool px_obj_is_native_exception_instance(px_obj_t self_in);
px_obj_exception_t *px_obj_exception_get_native(px_obj_t self_in);
bool px_obj_exception_match(px_obj_t exc, px_const_obj_t exc_type);
px_obj_t px_obj_exception_get_value(px_obj_t self_in);
void px_obj_exception_clear_traceback(px_obj_t self_in);
void px_obj_exception_add_traceback(px_obj_t self_in, qstr file, size_t line, qstr block);
void px_obj_exception_get_traceback(px_obj_t self_in, size_t *n, size_t **values);
void px_obj_exception_initialize0(px_obj_exception_t *o_exc, const px_obj_type_t *type);
px_obj_t px_obj_exception_make_new(const px_obj_type_t *type_in, size_t n_args, size_t n_kw, const px_obj_t *args);
void px_obj_exception_print(const px_print_t *print, px_obj_t o_in, px_print_kind_t kind);
void px_obj_exception_attr(px_obj_t self_in, qstr attr, px_obj_t *dest);

// str / bytes (py/objstr.cpp)
qstr px_obj_str_get_qstr(px_obj_t self_in);  // interns if needed
const char *px_obj_str_get_str(px_obj_t self_in);  // zero-terminated
const char *px_obj_str_get_data(px_obj_t self_in, size_t *len);
size_t px_obj_str_get_hash(px_obj_t self_in);
size_t px_obj_str_get_len(px_obj_t self_in);  // bytes
bool px_obj_str_equal(px_obj_t s1, px_obj_t s2);
px_obj_t px_obj_str_intern(px_obj_t str);
px_obj_t px_obj_str_intern_checked(px_obj_t obj);
void px_str_print_quoted(const px_print_t *print, const byte *str_data, size_t str_len, bool is_bytes);
px_obj_t px_obj_str_make_new(const px_obj_type_t *type_in, size_t n_args, size_t n_kw, const px_obj_t *args);
px_obj_t px_obj_str_binary_op(px_binary_op_t op, px_obj_t lhs_in, px_obj_t rhs_in);
PX_NORETURN void px_raise_bad_utf8(void);
// Get bytes of a str or bytes object without a heap object for qstrs.
#define GET_STR_DATA_LEN(str_obj_in, str_data, str_len) \
    const byte *str_data; size_t str_len; \
    if (px_obj_is_qstr(str_obj_in)) { str_data = qstr_data(PX_OBJ_QSTR_VALUE(str_obj_in), &str_len); } \
    else { str_len = ((const px_obj_str_t *)(str_obj_in))->len; str_data = ((const px_obj_str_t *)(str_obj_in))->data; }

// int (py/objint.cpp)
bool px_obj_int_is_small_or_fits(px_const_obj_t o);
px_int_t px_obj_int_get_truncated(px_const_obj_t self_in);
px_int_t px_obj_int_get_checked(px_const_obj_t self_in);
px_uint_t px_obj_int_get_uint_checked(px_const_obj_t self_in);
px_float_t px_obj_int_as_float_impl(px_obj_t self_in);
px_obj_t px_obj_int_binary_op(px_binary_op_t op, px_obj_t lhs_in, px_obj_t rhs_in);
px_obj_t px_obj_int_unary_op(px_unary_op_t op, px_obj_t o_in);
int px_obj_int_sign(px_obj_t self_in);
px_obj_t px_obj_int_from_bytes_impl(bool big_endian, size_t len, const byte *buf);
void px_obj_int_to_bytes_impl(px_obj_t self_in, bool big_endian, size_t len, byte *buf);
px_obj_t px_obj_int_pow3(px_obj_t base, px_obj_t exponent, px_obj_t modulus);
px_obj_t px_obj_int_abs(px_obj_t self_in);
char *px_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, px_const_obj_t self_in,
    int base, const char *prefix, char base_char, char comma);

// float (py/objfloat.cpp)
px_obj_t px_obj_float_binary_op(px_binary_op_t op, px_float_t lhs_val, px_obj_t rhs);
px_obj_t px_obj_complex_binary_op(px_binary_op_t op, px_float_t lhs_real, px_float_t lhs_imag, px_obj_t rhs_in);
void px_obj_float_divmod(px_float_t *x, px_float_t *y);
px_int_t px_float_hash(px_float_t val);

// tuple, list, sequences (py/objtuple.cpp, py/objlist.cpp, py/sequence.cpp)
void px_obj_tuple_get(px_obj_t self_in, size_t *len, px_obj_t **items);
void px_obj_tuple_del(px_obj_t self_in);
px_int_t px_obj_tuple_hash(px_obj_t self_in);
px_obj_t px_obj_list_append(px_obj_t self_in, px_obj_t arg);
px_obj_t px_obj_list_remove(px_obj_t self_in, px_obj_t value);
void px_obj_list_get(px_obj_t self_in, size_t *len, px_obj_t **items);
void px_obj_list_set_len(px_obj_t self_in, size_t len);
void px_obj_list_store(px_obj_t self_in, px_obj_t index, px_obj_t value);
px_obj_t px_obj_list_sort(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args);
px_obj_t px_obj_tuple_make_new(const px_obj_type_t *type_in, size_t n_args, size_t n_kw, const px_obj_t *args);
px_obj_t px_obj_list_make_new(const px_obj_type_t *type_in, size_t n_args, size_t n_kw, const px_obj_t *args);

// dict (py/objdict.cpp)
size_t px_obj_dict_len(px_obj_t self_in);
px_obj_t px_obj_dict_get(px_obj_t self_in, px_obj_t index);
px_obj_t px_obj_dict_store(px_obj_t self_in, px_obj_t key, px_obj_t value);
px_obj_t px_obj_dict_delete(px_obj_t self_in, px_obj_t key);
px_obj_t px_obj_dict_copy(px_obj_t self_in);
void px_obj_dict_init(px_obj_dict_t *dict, size_t n_args);
px_obj_dict_t *px_obj_dict_get_native(px_obj_t self_in);  // dict, OrderedDict or a subclass instance
// The result points into the dict and not at a copy, so changes made through it change the dict.
static inline px_map_t *px_obj_dict_get_map(px_obj_t dict) { return &px_obj_dict_get_native(dict)->map; }
void px_ensure_not_fixed(const px_obj_dict_t *dict);

// set (py/objset.cpp)
void px_obj_set_store(px_obj_t self_in, px_obj_t item);

// slice (py/objslice.cpp)
typedef struct _px_bound_slice_t {
    // Plain machine integers, worked out for a particular length, whereas px_obj_slice_t below
    // keeps the bounds as the objects that were given.
    px_int_t start;
    px_int_t stop;
    px_int_t step;
} px_bound_slice_t;
typedef struct _px_obj_slice_t {
    px_obj_base_t base;
    px_obj_t start;
    px_obj_t stop;
    px_obj_t step;
} px_obj_slice_t;
void px_obj_slice_indices(px_obj_t self_in, px_int_t length, px_bound_slice_t *result);
bool px_seq_get_fast_slice_indexes(px_uint_t len, px_obj_t slice, px_bound_slice_t *indexes);

// function objects (py/objfun.cpp)
qstr px_obj_fun_get_name(px_const_obj_t fun);
qstr px_obj_code_get_name(const byte *code_info);

// module (py/objmodule.cpp)
static inline px_obj_dict_t *px_obj_module_get_globals(px_obj_t module) {
    // Reads the field without checking the type, so the argument must be known to be a module.
    return ((px_obj_module_t *)PX_OBJ_TO_PTR(module))->globals;
}
void px_obj_module_set_globals(px_obj_t self_in, px_obj_dict_t *globals);
px_obj_t px_module_get_builtin(qstr module_name, bool extensible);
// Modules only the simulator offers (its host side sets this; null on the board).
extern const px_obj_module_t *(*px_module_host_lookup)(qstr module_name);
void px_module_generic_attr(qstr attr, px_obj_t *dest, const uint16_t *keys, px_obj_t *values);

// memory for objects (py/obj.cpp)
void *px_obj_malloc_helper(size_t num_bytes, const px_obj_type_t *type);
void *px_obj_malloc_with_finaliser_helper(size_t num_bytes, const px_obj_type_t *type);
// Sizes the block from the struct and stores the type; the other fields must be set by the caller
// before the object is used.
#define px_obj_malloc(struct_type, obj_type) ((struct_type *)px_obj_malloc_helper(sizeof(struct_type), obj_type))
// For structs that end in an array. The size is the offset of the array plus its items: a tuple of
// 3 needs 8 + 3 * 4 = 20 bytes. The arithmetic goes through px_checked_mul_add because var_num can
// come from a program's own data.
#define px_obj_malloc_var(struct_type, var_field, var_type, var_num, obj_type) \
    ((struct_type *)px_obj_malloc_helper(px_checked_mul_add(sizeof(var_type), (var_num), offsetof(struct_type, var_field)), obj_type))
// Takes a fixed-size struct only; an object with a trailing array and a finaliser has to call the
// helper with its own size.
#define px_obj_malloc_with_finaliser(struct_type, obj_type) \
    ((struct_type *)px_obj_malloc_with_finaliser_helper(sizeof(struct_type), obj_type))
