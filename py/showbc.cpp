// The disassembler, expanded from the opcode table.

#include "py/showbc.h"
#include "py/bc.h"
#include "py/bc0.h"
#include "py/runtime.h"
#include "py/gc.h"

// The kind is a PX_BC_OPK_ value and selects how px_bytecode_print_one decodes the operand bytes.
typedef struct _op_info_t {
    const char *name;
    uint8_t kind;
} op_info_t;

// name and operand kind of every single-value opcode (null: not an opcode)
static const op_info_t *find_op(byte op) {
    static const struct {
        byte value;
        op_info_t info;
    } table[] = {
#define X_OP(name, value, kind, stack) {value, {#name, PX_BC_OPK_##kind}},
        PX_BC_OPCODE_TABLE(X_OP)
#undef X_OP
    };
    for (size_t i = 0; i < PX_ARRAY_SIZE(table); ++i) {
        if (table[i].value == op) {
            return &table[i].info;
        }
    }
    return NULL;
}

// This and the next two arrays expand the same table in the same order, so one index selects the
// name, first opcode and opcode count of a family.
static const char *const multi_names[] = {
#define X_MULTI(name, value, count, stack) #name,
    PX_BC_MULTI_TABLE(X_MULTI)
#undef X_MULTI
};
static const byte multi_base[] = {
#define X_MULTI(name, value, count, stack) value,
    PX_BC_MULTI_TABLE(X_MULTI)
#undef X_MULTI
};
static const byte multi_count[] = {
#define X_MULTI(name, value, count, stack) count,
    PX_BC_MULTI_TABLE(X_MULTI)
#undef X_MULTI
};

// Reads seven bits per byte, most significant group first, while the high bit is set, and leaves
// ip after the last byte. The bytes 0x81 0x05 give 1 * 128 + 5 = 133.
static size_t decode_uint(const byte **ip) {
    size_t v = 0;
    byte b;
    do {
        b = *(*ip)++;
        v = (v << 7) | (b & 0x7f);
    } while (b & 0x80);
    return v;
}

// Without a constants table only the index can be shown, as q followed by the number.
static void print_qstr_operand(const px_print_t *print, size_t idx, const px_module_constants_t *cm) {
    if (cm != NULL && cm->qstr_table != NULL) {
        px_printf(print, " %s", qstr_str(cm->qstr_table[idx]));
    } else {
        px_printf(print, " q%u", (unsigned)idx);
    }
}

const byte *px_bytecode_print_one(const px_print_t *print, const byte *code_start, const byte *ip, const px_module_constants_t *cm) {
    byte op = *ip++;
    // ip has already moved past the opcode, hence the 1 taken off to print the instruction's own
    // offset.
    px_printf(print, "%02u ", (unsigned)(ip - 1 - code_start));
    // Opcodes from here up carry their argument in the opcode itself, as the distance from the
    // family's first value, so no operand bytes follow.
    if (op >= 0x70) {
        for (size_t i = 0; i < PX_ARRAY_SIZE(multi_base); ++i) {
            if (op >= multi_base[i] && op < multi_base[i] + multi_count[i]) {
                int arg = op - multi_base[i];
                // Small integers are stored shifted up by the excess so that the family can cover
                // negative values: the opcode at base plus excess prints 0.
                if (multi_base[i] == PX_BC_LOAD_CONST_SMALL_INT_MULTI) {
                    arg -= PX_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS;
                }
                px_printf(print, "%s %d\n", multi_names[i], arg);
                return ip;
            }
        }
        px_printf(print, "INVALID 0x%02x\n", op);
        return ip;
    }
    const op_info_t *info = find_op(op);
    if (info == NULL) {
        // Only the opcode byte is consumed, so a listing still moves forward after an unknown
        // value.
        px_printf(print, "INVALID 0x%02x\n", op);
        return ip;
    }
    px_printf(print, "%s", info->name);
    switch (info->kind) {
        case PX_BC_OPK_QSTR:
            print_qstr_operand(print, decode_uint(&ip), cm);
            break;
        case PX_BC_OPK_OBJ: {
            size_t idx = decode_uint(&ip);
            if (cm != NULL && cm->obj_table != NULL) {
                px_printf(print, " ");
                px_obj_print_helper(print, cm->obj_table[idx], PRINT_REPR);
            } else {
                px_printf(print, " o%u", (unsigned)idx);
            }
            break;
        }
        case PX_BC_OPK_CHILD:
            px_printf(print, " child%u", (unsigned)decode_uint(&ip));
            break;
        case PX_BC_OPK_CHILD_B: {
            // Both reads advance ip, so they stay separate statements: as arguments of one call
            // their order would be unspecified. The second value is a plain byte, not a
            // variable-length number.
            unsigned child = (unsigned)decode_uint(&ip);
            unsigned n = *ip++;
            px_printf(print, " child%u %u", child, n);
            break;
        }
        case PX_BC_OPK_UINT:
            px_printf(print, " %u", (unsigned)decode_uint(&ip));
            break;
        case PX_BC_OPK_SINT:
            px_printf(print, " %d", (int)px_bc_decode_sint(&ip));
            break;
        case PX_BC_OPK_SLABEL:
        case PX_BC_OPK_ULABEL:
        case PX_BC_OPK_SLABEL_B: {
            bool is_signed = info->kind != PX_BC_OPK_ULABEL;
            int32_t rel = px_bc_decode_label(&ip, is_signed);
            // The distance counts from the byte after the label, where ip now stands, and is
            // printed as an absolute offset. With the label ending at offset 10, a distance of -6
            // prints 4. This must come before the extra byte below is read, as that moves ip.
            px_printf(print, " %u", (unsigned)(ip - code_start + rel));
            if (info->kind == PX_BC_OPK_SLABEL_B) {
                byte b = *ip++;
                // The low seven bits are a number and the high bit a marker: 0x82 prints "2 for".
                px_printf(print, " %u%s", b & 0x7f, (b & 0x80) ? " for" : "");
            }
            break;
        }
        // Kinds without a case print just the name and consume nothing. A new kind that has
        // operand bytes needs a case here, or the next instruction would be decoded from the
        // middle of this one.
        default:
            break;
    }
    px_printf(print, "\n");
    return ip;
}

void px_bytecode_print_opcodes(const px_print_t *print, const byte *ip, size_t len, const px_module_constants_t *cm) {
    const byte *start = ip;
    while (ip < start + len) {
        ip = px_bytecode_print_one(print, start, ip, cm);
    }
}

// Prints the header, argument names, line table, cells and opcodes of rc, then does the same for
// each child with the same constants.
void px_bytecode_print(const px_print_t *print, const px_raw_code_t *rc, const px_module_constants_t *cm) {
    if (rc->kind != PX_CODE_BYTECODE) {
        px_printf(print, "(no code)\n");
        return;
    }
    px_bytecode_prelude_t p;
    px_bc_decode_prelude(rc->fun_data, &p);
    // ci walks the code info in storage order: name index, argument name indexes, then the line
    // table. Each part starts where the previous one ended, so no read can be skipped or moved.
    const byte *ci = p.code_info;
    size_t name_idx = decode_uint(&ci);
    px_printf(print, "fun");
    print_qstr_operand(print, name_idx, cm);
    px_printf(print, ": state %u exc %u flags 0x%02x pos %u kwonly %u def %u\n",
        (unsigned)p.n_state, (unsigned)p.n_exc_stack, (unsigned)p.scope_flags,
        (unsigned)p.n_pos_args, (unsigned)p.n_kwonly_args, (unsigned)p.n_def_pos_args);
    px_printf(print, "args:");
    for (size_t i = 0; i < p.n_pos_args + p.n_kwonly_args; ++i) {
        print_qstr_operand(print, decode_uint(&ci), cm);
    }
    px_printf(print, "\n");
    // line table
    px_printf(print, "lines:");
    // Table entries are increments; each printed pair is the running bytecode offset and line
    // after adding one entry. The table has no count and ends where the cells begin.
    size_t off = 0, line = 1;
    while (ci < p.cells) {
        size_t b, l;
        // The short form holds up to 31 bytes and 3 lines: 0x45 means 5 bytes, 2 lines. With the
        // high bit set, a second byte extends the line step to 11 bits: 0x93 0x20 means 3 bytes,
        // 256 + 32 = 288 lines.
        if ((ci[0] & 0x80) == 0) {
            b = ci[0] & 0x1f;
            l = (ci[0] >> 5) & 3;
            ci += 1;
        } else {
            b = ci[0] & 0xf;
            l = ((size_t)(ci[0] & 0x70) << 4) | ci[1];
            ci += 2;
        }
        off += b;
        line += l;
        px_printf(print, " %u:%u", (unsigned)off, (unsigned)line);
    }
    px_printf(print, "\n");
    if (p.n_cell > 0) {
        px_printf(print, "cells:");
        for (size_t i = 0; i < p.n_cell; ++i) {
            px_printf(print, " %u", p.cells[i]);
        }
        px_printf(print, "\n");
    }
    // loaded code may not record its length: then up to the allocation's end
    size_t total = rc->fun_data_len != 0 ? rc->fun_data_len : gc_nbytes(rc->fun_data);
    // The recorded length covers the prelude too, so its size is taken off to get the length of
    // the opcodes.
    size_t head = (size_t)(p.opcodes - rc->fun_data);
    px_bytecode_print_opcodes(print, p.opcodes, total > head ? total - head : 0, cm);
    if (rc->children != NULL) {
        // the children are as many as the MAKE_* operands refer to
        const byte *ip = p.opcodes;
        size_t n_children = 0;
        while (ip < p.opcodes + (total - head)) {
            byte op = *ip;
            if (op == PX_BC_MAKE_FUNCTION || op == PX_BC_MAKE_FUNCTION_DEFARGS
                || op == PX_BC_MAKE_CLOSURE || op == PX_BC_MAKE_CLOSURE_DEFARGS) {
                n_children += 1;
            }
            // Steps by whole instructions, so that an operand byte that happens to equal a MAKE_*
            // opcode is not counted.
            ip += px_bc_opcode_size(ip);
        }
        for (size_t i = 0; i < n_children; ++i) {
            if (rc->children[i] != NULL) {
                px_bytecode_print(print, rc->children[i], cm);
            }
        }
    }
}
