// The bytecode opcode table.
//
// One X-macro list holds every opcode with its byte value, the kind of its
// operand and its effect on the value-stack depth.  The emitter, the size
// table, the disassembler and the interpreter's dispatch are all expanded
// from PX_BC_OPCODE_TABLE, so the numbers live in exactly one place.
//
// X(name, value, operand kind, stack effect)
//
// Operand kinds (PX_BC_OPK_*):
//   NONE     no operand
//   QSTR     var-uint index into the module qstr table
//   OBJ      var-uint index into the module object table
//   CHILD    var-uint index into the function's children
//   CHILD_B  child index, then one raw byte (number of closed-over cells)
//   UINT     var-uint
//   SINT     signed var-int
//   SLABEL   signed jump label (1 or 2 bytes)
//   ULABEL   unsigned jump label (1 or 2 bytes)
//   SLABEL_B signed label, then one raw byte (unwind depth | 0x80 for `for`)
//   MULTI    the argument is carried in the opcode byte itself
//
// The stack effect is a fixed delta, or PX_BC_STACK_VAR where it depends on
// the operand (the emitter computes those).
#pragma once

#include <stdint.h>

#define PX_BC_STACK_VAR (127)

#define PX_BC_OPK_NONE (0)
#define PX_BC_OPK_QSTR (1)
#define PX_BC_OPK_OBJ (2)
#define PX_BC_OPK_CHILD (3)
#define PX_BC_OPK_CHILD_B (4)
#define PX_BC_OPK_UINT (5)
#define PX_BC_OPK_SINT (6)
#define PX_BC_OPK_SLABEL (7)
#define PX_BC_OPK_ULABEL (8)
#define PX_BC_OPK_SLABEL_B (9)
#define PX_BC_OPK_MULTI (10)

// Opcodes with one operand each (or none).
#define PX_BC_OPCODE_TABLE(X) \
    X(LOAD_CONST_STRING,       0x10, QSTR,     1) \
    X(LOAD_NAME,               0x11, QSTR,     1) \
    X(LOAD_GLOBAL,             0x12, QSTR,     1) \
    X(LOAD_ATTR,               0x13, QSTR,     0) \
    X(LOAD_METHOD,             0x14, QSTR,     1) \
    X(LOAD_SUPER_METHOD,       0x15, QSTR,    -1) \
    X(STORE_NAME,              0x16, QSTR,    -1) \
    X(STORE_GLOBAL,            0x17, QSTR,    -1) \
    X(STORE_ATTR,              0x18, QSTR,    -2) \
    X(DELETE_NAME,             0x19, QSTR,     0) \
    X(DELETE_GLOBAL,           0x1A, QSTR,     0) \
    X(IMPORT_NAME,             0x1B, QSTR,    -1) \
    X(IMPORT_FROM,             0x1C, QSTR,     1) \
    X(MAKE_CLOSURE,            0x20, CHILD_B,  PX_BC_STACK_VAR) \
    X(MAKE_CLOSURE_DEFARGS,    0x21, CHILD_B,  PX_BC_STACK_VAR) \
    X(LOAD_CONST_SMALL_INT,    0x22, SINT,     1) \
    X(LOAD_CONST_OBJ,          0x23, OBJ,      1) \
    X(LOAD_FAST_N,             0x24, UINT,     1) \
    X(LOAD_DEREF,              0x25, UINT,     1) \
    X(STORE_FAST_N,            0x26, UINT,    -1) \
    X(STORE_DEREF,             0x27, UINT,    -1) \
    X(DELETE_FAST,             0x28, UINT,     0) \
    X(DELETE_DEREF,            0x29, UINT,     0) \
    X(BUILD_TUPLE,             0x2A, UINT,     PX_BC_STACK_VAR) \
    X(BUILD_LIST,              0x2B, UINT,     PX_BC_STACK_VAR) \
    X(BUILD_MAP,               0x2C, UINT,     1) \
    X(BUILD_SET,               0x2D, UINT,     PX_BC_STACK_VAR) \
    X(BUILD_SLICE,             0x2E, UINT,     PX_BC_STACK_VAR) \
    X(STORE_COMP,              0x2F, UINT,     PX_BC_STACK_VAR) \
    X(UNPACK_SEQUENCE,         0x30, UINT,     PX_BC_STACK_VAR) \
    X(UNPACK_EX,               0x31, UINT,     PX_BC_STACK_VAR) \
    X(MAKE_FUNCTION,           0x32, CHILD,    1) \
    X(MAKE_FUNCTION_DEFARGS,   0x33, CHILD,   -1) \
    X(CALL_FUNCTION,           0x34, UINT,     PX_BC_STACK_VAR) \
    X(CALL_FUNCTION_VAR_KW,    0x35, UINT,     PX_BC_STACK_VAR) \
    X(CALL_METHOD,             0x36, UINT,     PX_BC_STACK_VAR) \
    X(CALL_METHOD_VAR_KW,      0x37, UINT,     PX_BC_STACK_VAR) \
    X(UNWIND_JUMP,             0x40, SLABEL_B, 0) \
    X(JUMP,                    0x42, SLABEL,   0) \
    X(POP_JUMP_IF_TRUE,        0x43, SLABEL,  -1) \
    X(POP_JUMP_IF_FALSE,       0x44, SLABEL,  -1) \
    X(JUMP_IF_TRUE_OR_POP,     0x45, ULABEL,  -1) \
    X(JUMP_IF_FALSE_OR_POP,    0x46, ULABEL,  -1) \
    X(SETUP_WITH,              0x47, ULABEL,   2) \
    X(SETUP_EXCEPT,            0x48, ULABEL,   0) \
    X(SETUP_FINALLY,           0x49, ULABEL,   0) \
    X(POP_EXCEPT_JUMP,         0x4A, ULABEL,   0) \
    X(FOR_ITER,                0x4B, ULABEL,   1) \
    X(LOAD_CONST_FALSE,        0x50, NONE,     1) \
    X(LOAD_CONST_NONE,         0x51, NONE,     1) \
    X(LOAD_CONST_TRUE,         0x52, NONE,     1) \
    X(LOAD_NULL,               0x53, NONE,     1) \
    X(LOAD_BUILD_CLASS,        0x54, NONE,     1) \
    X(LOAD_SUBSCR,             0x55, NONE,    -1) \
    X(STORE_SUBSCR,            0x56, NONE,    -3) \
    X(DUP_TOP,                 0x57, NONE,     1) \
    X(DUP_TOP_TWO,             0x58, NONE,     2) \
    X(POP_TOP,                 0x59, NONE,    -1) \
    X(ROT_TWO,                 0x5A, NONE,     0) \
    X(ROT_THREE,               0x5B, NONE,     0) \
    X(WITH_CLEANUP,            0x5C, NONE,     PX_BC_STACK_VAR) \
    X(END_FINALLY,             0x5D, NONE,    -1) \
    X(GET_ITER,                0x5E, NONE,     0) \
    X(GET_ITER_STACK,          0x5F, NONE,     3) \
    X(STORE_MAP,               0x62, NONE,    -2) \
    X(RETURN_VALUE,            0x63, NONE,    -1) \
    X(RAISE_LAST,              0x64, NONE,     0) \
    X(RAISE_OBJ,               0x65, NONE,    -1) \
    X(RAISE_FROM,              0x66, NONE,    -2) \
    X(YIELD_VALUE,             0x67, NONE,     0) \
    X(YIELD_FROM,              0x68, NONE,    -1) \
    X(IMPORT_STAR,             0x69, NONE,    -1)

// Opcodes that carry their argument in the opcode byte:
// X(name, first value, count, stack effect)
#define PX_BC_MULTI_TABLE(X) \
    X(LOAD_CONST_SMALL_INT_MULTI, 0x70, 64,  1) \
    X(LOAD_FAST_MULTI,            0xB0, 16,  1) \
    X(STORE_FAST_MULTI,           0xC0, 16, -1) \
    X(UNARY_OP_MULTI,             0xD0,  4,  0) \
    X(BINARY_OP_MULTI,            0xD7, 35, -1)

enum {
#define PX_BC_X_ENUM(name, value, kind, stack) PX_BC_##name = (value),
    PX_BC_OPCODE_TABLE(PX_BC_X_ENUM)
#undef PX_BC_X_ENUM
#define PX_BC_X_ENUM_MULTI(name, value, count, stack) PX_BC_##name = (value),
    PX_BC_MULTI_TABLE(PX_BC_X_ENUM_MULTI)
#undef PX_BC_X_ENUM_MULTI
};

// LOAD_CONST_SMALL_INT_MULTI: value = opcode - this bias (-16..47).
#define PX_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS (16)
#define PX_BC_SMALL_INT_MULTI_MIN (-16)
#define PX_BC_SMALL_INT_MULTI_MAX (47)

// Opcode ranges by operand shape.
#define PX_BC_IS_QSTR_RANGE(op) ((op) >= 0x10 && (op) <= 0x1F)
#define PX_BC_IS_VARINT_RANGE(op) ((op) >= 0x20 && (op) <= 0x3F)
#define PX_BC_IS_LABEL_RANGE(op) ((op) >= 0x40 && (op) <= 0x4F)
#define PX_BC_IS_NOARG_RANGE(op) ((op) >= 0x50 && (op) <= 0x6F)
#define PX_BC_IS_MULTI_RANGE(op) ((op) >= 0x70)
// Jumps up to this opcode take signed labels.
#define PX_BC_LAST_SIGNED_LABEL_OPCODE (0x44)

// Label field decoding.  A label is relative to the address just after its
// field (for UNWIND_JUMP the trailing depth byte is not counted).
#define PX_BC_ULABEL_BIAS (0)
#define PX_BC_SLABEL_SHORT_BIAS (0x40)
#define PX_BC_SLABEL_LONG_BIAS (0x4000)

// Flag of the depth byte of UNWIND_JUMP: the jump leaves a `for` loop, whose
// four iterator slots must be dropped.
#define PX_BC_UNWIND_FOR_FLAG (0x80)

// Decodes a label field at *ip, advancing past it; returns the signed
// offset relative to the new *ip.
static inline int32_t px_bc_decode_label(const uint8_t **ip_in, bool is_signed) {
    const uint8_t *ip = *ip_in;
    int32_t v;
    if ((ip[0] & 0x80) == 0) {
        // one byte: the value sits in bits 0-6 of the byte
        v = ip[0];
        ip += 1;
        if (is_signed) {
            v -= PX_BC_SLABEL_SHORT_BIAS;
        }
    } else {
        v = (ip[0] & 0x7F) | ((int32_t)ip[1] << 7);
        ip += 2;
        if (is_signed) {
            v -= PX_BC_SLABEL_LONG_BIAS;
        }
    }
    *ip_in = ip;
    return v;
}

// Decodes a signed var-int (the operand of LOAD_CONST_SMALL_INT).
static inline int32_t px_bc_decode_sint(const uint8_t **ip_in) {
    const uint8_t *ip = *ip_in;
    uint32_t num = (*ip & 0x40) ? (uint32_t)-1 : 0;
    uint8_t b;
    do {
        b = *ip++;
        num = (num << 7) | (b & 0x7F);
    } while (b & 0x80);
    *ip_in = ip;
    return (int32_t)num;
}

// Size in bytes of the instruction at ip (opcode plus operands).
static inline size_t px_bc_opcode_size(const uint8_t *ip) {
    uint8_t op = ip[0];
    const uint8_t *p = ip + 1;
    if (PX_BC_IS_QSTR_RANGE(op) || PX_BC_IS_VARINT_RANGE(op)) {
        while (*p++ & 0x80) {
        }
        if (op == PX_BC_MAKE_CLOSURE || op == PX_BC_MAKE_CLOSURE_DEFARGS) {
            p += 1;
        }
    } else if (PX_BC_IS_LABEL_RANGE(op)) {
        p += (*p & 0x80) ? 2 : 1;
        if (op == PX_BC_UNWIND_JUMP) {
            p += 1;
        }
    }
    return (size_t)(p - ip);
}
