// The bytecode emitter.  The compiler walks each scope several times; the
// emitter only counts in the early passes, sizes the buffer at the
// code-size pass, and writes in the emit pass, which repeats while the code
// still shrinks (jumps settle on their short forms).

#include "py/emit.h"
#include "py/runtime.h"

#define DUMMY_DATA_SIZE (5)

// State of one emitter, reused scope after scope. start_pass resets the per-pass part, while the
// label and jump offsets, the sizes and n_info/n_cell carry over so that a pass can build on what
// the one before it measured.
struct _emit_t {
    // sink for writes that store nothing (early passes, unreachable code)
    byte dummy_data[DUMMY_DATA_SIZE];

    // Passes are compared by order (such as pass < PX_PASS_EMIT), so the enum has to run scope,
    // stack size, code size, emit.
    pass_kind_t pass : 8;

    // unreachable code (after a jump, return or raise, until the next
    // label) is neither stored nor counted
    bool suppress;
    bool last_emit_was_return_value;

    // Current depth of the value stack at this point of the walk; the highest depth reached is
    // kept in scope->stack_size.
    int stack_size;

    px_emit_common_t *emit_common;
    scope_t *scope;

    // Bytecode offset and line of the last line-table entry; the next entry stores only the
    // difference from them.
    size_t last_source_line_offset;
    size_t last_source_line;

    // Labels at or above this number are ignored by label_assign and are given a zero distance by
    // jumps.
    size_t max_num_labels;
    // Holds the offset from the previous pass until the label is reached again in this one, which
    // is what forward jumps are measured against.
    size_t *label_offsets;
    uint8_t *label_assigned;  // assigned in the current pass (a backward target)

    // The two offsets count what this pass has produced so far; the two sizes are the result of an
    // earlier pass and give the layout of code_base: code info first, bytecode right behind it.
    size_t code_info_offset;
    size_t code_info_size;
    size_t bytecode_offset;
    size_t bytecode_size;
    byte *code_base;
    // Set when a jump distance does not fit its field or a label moved up; end_pass then attaches
    // no bytecode. Cleared at the start of each pass.
    bool overflow;

    // While a pass runs this is the offset where the name section starts; end_pass turns it into
    // the section's length, which the next pass writes into its size header.
    size_t n_info;
    size_t n_cell;

    // Offset of every jump in the previous pass, by order of appearance: a
    // forward jump picks its size from the distance of one and the same
    // pass, so sizes can only shrink from pass to pass.
    size_t jump_ordinal;
    size_t jump_alloc;
    size_t *jump_offsets;

    px_rom_error_text_t error;
};

emit_t *emit_bc_new(px_emit_common_t *emit_common) {
    emit_t *emit = (emit_t *)m_malloc0(sizeof(emit_t));
    memset(emit, 0, sizeof(*emit));
    emit->emit_common = emit_common;
    return emit;
}

// Sizes the label tables; needed before a pass later than the scope pass assigns labels. Neither
// array is cleared here: start_pass clears label_assigned, and label_offsets gets its values from
// label_assign.
void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels) {
    emit->max_num_labels = max_num_labels;
    emit->label_offsets = (size_t *)m_malloc_helper(px_checked_mul(sizeof(size_t), max_num_labels + 1), M_FLAG_RAISE);
    emit->label_assigned = (uint8_t *)m_malloc_helper(max_num_labels + 1, M_FLAG_RAISE);
}

// Leaves code_base alone, because a successful emit pass has handed that buffer to the scope's raw
// code.
void emit_bc_free(emit_t *emit) {
    if (emit->label_offsets != NULL) {
        m_free(emit->label_offsets);
        m_free(emit->label_assigned);
    }
    if (emit->jump_offsets != NULL) {
        m_free(emit->jump_offsets);
    }
    m_free(emit);
}

px_rom_error_text_t px_emit_bc_get_error(emit_t *emit) {
    return emit->error;
}

// Keeps the first error only, since later ones are often just its consequences. Emitting goes on
// after an error, so callers have to ask px_emit_bc_get_error.
static void emit_error(emit_t *emit, px_rom_error_text_t msg) {
    if (emit->error == NULL) {
        emit->error = msg;
    }
}

// ---------------------------------------------------------------------------
// Module-wide tables

size_t px_emit_common_use_qstr(px_emit_common_t *emit, qstr qst) {
    // A lookup that adds the name with an empty value on first use. used already counts the new
    // entry, so the first name gets 0, the second 1. Asking again returns the stored number, which
    // keeps operands the same from pass to pass.
    px_map_elem_t *elem = px_map_lookup(&emit->qstr_map, PX_OBJ_NEW_QSTR(qst), PX_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    if (elem->value == PX_OBJ_NULL) {
        elem->value = PX_OBJ_NEW_SMALL_INT(emit->qstr_map.used - 1);
    }
    return PX_OBJ_SMALL_INT_VALUE(elem->value);
}

// Same type and same value, and nothing looser: 1, 1.0 and True stay
// apart, and so do 0.0 and -0.0.
static bool strictly_equal(px_obj_t a, px_obj_t b) {
    px_cstack_check();  // constant tuples nest without limit
    if (a == b) {
        return true;
    }
    if (px_obj_is_float(a) || px_obj_is_float(b)) {
        return false;  // equal floats have equal words
    }
    const px_obj_type_t *ta = px_obj_get_type(a);
    if (ta != px_obj_get_type(b)) {
        return false;
    }
    // Tuples are compared item by item here, because plain equality would merge (1,) with (1.0,)
    // or (True,).
    if (ta == &px_type_tuple) {
        px_obj_tuple_t *x = (px_obj_tuple_t *)PX_OBJ_TO_PTR(a);
        px_obj_tuple_t *y = (px_obj_tuple_t *)PX_OBJ_TO_PTR(b);
        if (x->len != y->len) {
            return false;
        }
        for (size_t i = 0; i < x->len; ++i) {
            if (!strictly_equal(x->items[i], y->items[i])) {
                return false;
            }
        }
        return true;
    }
    // The types are known to match at this point, so value equality can no longer mix an int with
    // a bool, or a str with bytes.
    if (ta == &px_type_str || ta == &px_type_bytes || ta == &px_type_int) {
        return px_obj_equal(a, b);
    }
    // Other types share a table entry only when they are the same object; a duplicate constant
    // costs space but does no harm.
    return false;
}

// Returns the position of the constant in the shared list, appending it if no strictly equal one
// is there. Emitted operands are these positions, so the list may grow but must not be reordered.
size_t px_emit_common_use_const_obj(px_emit_common_t *emit, px_obj_t const_obj) {
    size_t len;
    px_obj_t *items;
    px_obj_list_get(emit->const_obj_list, &len, &items);
    for (size_t i = 0; i < len; ++i) {
        if (strictly_equal(items[i], const_obj)) {
            return i;
        }
    }
    px_obj_list_append(emit->const_obj_list, const_obj);
    return len;
}

// Called for a name that is being bound. Binding a so far undecided name makes it local in a
// function-like scope; elsewhere it stays global but is marked as assigned. Names already declared
// or resolved otherwise keep their kind.
id_info_t *px_emit_common_get_id_for_modification(scope_t *scope, qstr qst) {
    id_info_t *id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
    if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        id->kind = SCOPE_IS_FUNC_LIKE(scope->kind) ? ID_INFO_KIND_LOCAL : ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED;
    }
    return id;
}

// Picks the access form from the kind the scope analysis settled on. A name the scope doesn't
// know, or knows only as an implicit global, uses the by-name form, and a declared global the
// global form. What is left after plain locals is reached through a cell, hence the deref form.
void px_emit_common_id_op(emit_t *emit, const px_emit_method_table_id_ops_t *emit_method_table, scope_t *scope, qstr qst) {
    id_info_t *id = scope_find(scope, qst);
    if (id == NULL || id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT || id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED
        || id->kind == ID_INFO_KIND_UNDECIDED) {
        emit_method_table->global(emit, qst, PX_EMIT_IDOP_GLOBAL_NAME);
    } else if (id->kind == ID_INFO_KIND_GLOBAL_EXPLICIT) {
        emit_method_table->global(emit, qst, PX_EMIT_IDOP_GLOBAL_GLOBAL);
    } else if (id->kind == ID_INFO_KIND_LOCAL) {
        emit_method_table->local(emit, qst, id->local_num, PX_EMIT_IDOP_LOCAL_FAST);
    } else {
        emit_method_table->local(emit, qst, id->local_num, PX_EMIT_IDOP_LOCAL_DEREF);
    }
}

// The entries are positional, local before global, and must stay in the member order of the table
// type; the same goes for the two tables below.
const px_emit_method_table_id_ops_t px_emit_bc_method_table_load_id_ops = {
    px_emit_bc_load_local,
    px_emit_bc_load_global,
};
const px_emit_method_table_id_ops_t px_emit_bc_method_table_store_id_ops = {
    px_emit_bc_store_local,
    px_emit_bc_store_global,
};
const px_emit_method_table_id_ops_t px_emit_bc_method_table_delete_id_ops = {
    px_emit_bc_delete_local,
    px_emit_bc_delete_global,
};

// ---------------------------------------------------------------------------
// Writing

static byte *emit_get_cur_to_write_code_info(emit_t *emit, size_t num_bytes_to_write) {
    // The offset advances even when nothing is stored, so end_pass can compare the real need with
    // the size reserved.
    size_t off = emit->code_info_offset;
    emit->code_info_offset += num_bytes_to_write;
    if (emit->pass < PX_PASS_EMIT || emit->code_info_offset > emit->code_info_size) {
        // counting only (or the code info grew: end_pass resizes and repeats)
        return emit->dummy_data;
    }
    return emit->code_base + off;
}

static void emit_write_code_info_byte(emit_t *emit, byte val) {
    *emit_get_cur_to_write_code_info(emit, 1) = val;
}

// Writes an unsigned var-int, highest 7-bit group first, with bit 7 set on all bytes but the last.
// 300 splits into 2 and 0x2c and is written as 0x82 0x2c. Zero still takes one byte, because the
// loop runs at least once.
static void emit_write_uint(emit_t *emit, byte *(*allocator)(emit_t *, size_t), px_uint_t val) {
    byte buf[(sizeof(px_uint_t) * 8 + 6) / 7];
    byte *p = buf + sizeof(buf);
    do {
        *--p = val & 0x7f;
        val >>= 7;
    } while (val != 0);
    // The groups are built backwards in buf first, so that the length is known and the space is
    // claimed in one piece.
    byte *c = allocator(emit, buf + sizeof(buf) - p);
    while (p != buf + sizeof(buf) - 1) {
        *c++ = *p++ | 0x80;
    }
    *c = *p;
}

static void emit_write_code_info_qstr(emit_t *emit, qstr qst) {
    // The scope pass needs no sizes and uses 0. From the stack-size pass on the real index is
    // needed, because its magnitude decides how many bytes the var-int takes.
    size_t idx = emit->pass >= PX_PASS_STACK_SIZE ? px_emit_common_use_qstr(emit->emit_common, qst) : 0;
    emit_write_uint(emit, emit_get_cur_to_write_code_info, idx);
}

// Line-table entries: 0LLBBBBB or 1LLLBBBB LLLLLLLL.
static void emit_write_code_info_bytes_lines(emit_t *emit, size_t bytes_to_skip, size_t lines_to_skip) {
    while (bytes_to_skip > 0 || lines_to_skip > 0) {
        size_t b, l;
        // Two short entries cover up to 3 + 3 lines in the two bytes one long entry takes, so the
        // long form pays only from 7 lines on, and it has room for just 15 bytes of code. Skipping
        // 5 bytes and 300 lines gives 0x95 0x2c.
        if (lines_to_skip <= 6 || bytes_to_skip > 0xf) {
            b = bytes_to_skip < 0x1f ? bytes_to_skip : 0x1f;
            if (b < bytes_to_skip) {
                // Lines may advance only once all the bytes are skipped, or the new line would
                // start too early. For 40 bytes and 2 lines this writes 0x1f (31 bytes, no line),
                // then 0x49 (9 bytes, 2 lines).
                l = 0;
            } else {
                l = lines_to_skip < 0x3 ? lines_to_skip : 0x3;
            }
            emit_write_code_info_byte(emit, (byte)(b | (l << 5)));
        } else {
            b = bytes_to_skip;
            l = lines_to_skip < 0x7ff ? lines_to_skip : 0x7ff;
            byte *ci = emit_get_cur_to_write_code_info(emit, 2);
            // The upper three bits of the 11-bit line count go into bits 4 to 6 of the first byte,
            // the lower eight into the second. A larger step is split over several rounds of the
            // loop.
            ci[0] = (byte)(0x80 | b | ((l >> 4) & 0x70));
            ci[1] = (byte)l;
        }
        bytes_to_skip -= b;
        lines_to_skip -= l;
    }
}

static byte *emit_get_cur_to_write_bytecode(emit_t *emit, size_t num_bytes_to_write) {
    // Returning before the offset moves is what makes unreachable code cost nothing.
    if (emit->suppress) {
        return emit->dummy_data;
    }
    size_t off = emit->bytecode_offset;
    emit->bytecode_offset += num_bytes_to_write;
    // Anything beyond the reserved size is dropped but still counted, so end_pass notices the
    // difference and asks for another round.
    if (emit->pass < PX_PASS_EMIT || emit->bytecode_offset > emit->bytecode_size) {
        return emit->dummy_data;
    }
    // Based on the recorded code_info_size and not on the current offset, because line entries are
    // still being added to the code info while the bytecode is written.
    return emit->code_base + emit->code_info_size + off;
}

static void emit_write_bytecode_raw_byte(emit_t *emit, byte b1) {
    byte *c = emit_get_cur_to_write_bytecode(emit, 1);
    c[0] = b1;
}

// Tracks the depth, and the maximum that sizes the frame. It also runs for suppressed code, so
// that the count is right again when a label makes the code reachable.
static void emit_bc_adjust_stack(emit_t *emit, int delta) {
    emit->last_emit_was_return_value = false;
    if (emit->pass == PX_PASS_SCOPE) {
        return;
    }
    emit->stack_size += delta;
    // The maximum only grows and survives into later passes; start_pass reads it when it writes
    // the frame size, by which time an earlier pass has found it.
    if (emit->stack_size > emit->scope->stack_size) {
        if (emit->stack_size > 0xffff) {
            emit_error(emit, PX_ERROR_TEXT("expression too complex"));
        } else {
            emit->scope->stack_size = (uint16_t)emit->stack_size;
        }
    }
}

static void emit_write_bytecode_byte(emit_t *emit, int stack_adj, byte b1) {
    emit_bc_adjust_stack(emit, stack_adj);
    emit_write_bytecode_raw_byte(emit, b1);
}

// Signed var-int: the top group's bit 6 carries the sign.
static void emit_write_bytecode_byte_int(emit_t *emit, int stack_adj, byte b1, px_int_t num) {
    emit_write_bytecode_byte(emit, stack_adj, b1);
    byte buf[(sizeof(px_int_t) * 8 + 6) / 7 + 1];
    byte *p = buf + sizeof(buf);
    do {
        *--p = num & 0x7f;
        num >>= 7;
    } while (num != 0 && num != -1);
    // If the top group's sign bit disagrees with the number, one more group is added to carry the
    // sign. 64 would be a lone 0x40 and read as negative, so it becomes 0x80 0x40; -65 becomes
    // 0xff 0x3f, while -1 fits in a single 0x7f.
    if (num == -1 && (*p & 0x40) == 0) {
        *--p = 0x7f;
    } else if (num == 0 && (*p & 0x40) != 0) {
        *--p = 0;
    }
    byte *c = emit_get_cur_to_write_bytecode(emit, buf + sizeof(buf) - p);
    while (p != buf + sizeof(buf) - 1) {
        *c++ = *p++ | 0x80;
    }
    *c = *p;
}

static void emit_write_bytecode_byte_uint(emit_t *emit, int stack_adj, byte b, px_uint_t val) {
    emit_write_bytecode_byte(emit, stack_adj, b);
    emit_write_uint(emit, emit_get_cur_to_write_bytecode, val);
}

static void emit_write_bytecode_byte_const(emit_t *emit, int stack_adj, byte b, size_t n) {
    emit_write_bytecode_byte_uint(emit, stack_adj, b, n);
}

static void emit_write_bytecode_byte_qstr(emit_t *emit, int stack_adj, byte b, qstr qst) {
    // Looked up even in suppressed code, which may leave an unused name in the table but keeps the
    // indexes alike in all passes from the stack-size pass on.
    size_t idx = emit->pass >= PX_PASS_STACK_SIZE ? px_emit_common_use_qstr(emit->emit_common, qst) : 0;
    emit_write_bytecode_byte_const(emit, stack_adj, b, idx);
}

static void emit_write_bytecode_byte_obj(emit_t *emit, int stack_adj, byte b, px_obj_t obj) {
    size_t idx = emit->pass >= PX_PASS_STACK_SIZE ? px_emit_common_use_const_obj(emit->emit_common, obj) : 0;
    emit_write_bytecode_byte_const(emit, stack_adj, b, idx);
}

static void emit_write_bytecode_byte_child(emit_t *emit, int stack_adj, byte b, px_raw_code_t *rc) {
    // Children are numbered in the order they appear, counted also in suppressed code. Each pass
    // has to begin with the same ct_cur_child, or the operands would no longer match the table.
    size_t idx = emit->emit_common->ct_cur_child++;
    // The raw code pointer is stored in the emit pass only; before that the number matters just
    // for the operand's size.
    if (emit->pass == PX_PASS_EMIT && emit->emit_common->children != NULL && idx < emit->emit_common->ct_num_children) {
        emit->emit_common->children[idx] = rc;
    }
    emit_write_bytecode_byte_const(emit, stack_adj, b, idx);
}

// A jump: opcode and a 1- or 2-byte label field.
static void emit_write_bytecode_byte_label(emit_t *emit, int stack_adj, byte b1, size_t label) {
    // Decided by opcode order: opcodes up to this limit may jump both ways, the ones above it only
    // forward.
    bool is_signed = b1 <= PX_BC_LAST_SIGNED_LABEL_OPCODE;
    emit_bc_adjust_stack(emit, stack_adj);
    // Counted before the suppress test, so that an ordinal names the same jump in each pass
    // whether or not it is reachable.
    size_t ordinal = emit->jump_ordinal++;
    if (emit->suppress) {
        return;
    }

    size_t op_off = emit->bytecode_offset;
    size_t prev_op_off = op_off;
    if (emit->pass >= PX_PASS_STACK_SIZE) {
        if (ordinal >= emit->jump_alloc) {
            // only the stack-size pass meets new jumps
            size_t new_alloc = px_checked_add(emit->jump_alloc, 16);
            emit->jump_offsets = (size_t *)m_realloc(emit->jump_offsets, px_checked_mul(new_alloc, sizeof(size_t)));
            emit->jump_alloc = new_alloc;
        }
        // The previous pass's offset has to be read before this pass's offset replaces it below.
        if (emit->pass > PX_PASS_STACK_SIZE) {
            prev_op_off = emit->jump_offsets[ordinal];
        }
        emit->jump_offsets[ordinal] = op_off;
    }

    // In the stack-size pass forward labels have no offset yet, so three bytes are counted as the
    // upper bound. The code-size pass then starts from distances that can only come down.
    if (emit->pass < PX_PASS_CODE_SIZE || label >= emit->max_num_labels) {
        // sizing passes: always the long form, value 0
        px_int_t v = is_signed ? PX_BC_SLABEL_LONG_BIAS : 0;
        byte *c = emit_get_cur_to_write_bytecode(emit, 3);
        c[0] = b1;
        c[1] = (byte)((v & 0x7f) | 0x80);
        c[2] = (byte)(v >> 7);
        return;
    }

    px_int_t d_size, d_write;
    if (emit->label_assigned[label]) {
        // backward: label and jump from this pass
        d_size = d_write = (px_int_t)emit->label_offsets[label] - (px_int_t)op_off - 2;
    } else {
        // forward: the label is known from the previous pass only, so the
        // size is chosen from that pass's distance
        d_size = (px_int_t)emit->label_offsets[label] - (px_int_t)prev_op_off - 2;
        // Mixes the label of the last pass with the jump of this one, so it is off while code
        // still shrinks. It is exact in the final emit pass, where nothing moved.
        d_write = (px_int_t)emit->label_offsets[label] - (px_int_t)op_off - 2;
    }

    // The size follows d_size and not d_write: a value mixed from two passes could flip a jump
    // between the forms and keep the sizes from settling.
    bool short_form = is_signed ? (d_size >= -64 && d_size <= 63) : (d_size >= 0 && d_size <= 127);
    if (short_form) {
        byte *c = emit_get_cur_to_write_bytecode(emit, 2);
        c[0] = b1;
        c[1] = (byte)((is_signed ? d_write + PX_BC_SLABEL_SHORT_BIAS : d_write) & 0x7f);
    } else {
        // The long form ends one byte later, so the distance is one less. An unsigned jump at
        // offset 10 to label 300 has d = 288, too far for the short form; v = 287 is written as
        // 0x9f 0x02, and 10 + 3 + 287 gives 300.
        px_int_t v = d_write - 1 + (is_signed ? PX_BC_SLABEL_LONG_BIAS : 0);
        // The field holds 7 + 8 = 15 bits. Earlier passes don't check this, as their distances are
        // still upper estimates.
        if (emit->pass == PX_PASS_EMIT && (v < 0 || v > 0x7fff)) {
            emit->overflow = true;
        }
        byte *c = emit_get_cur_to_write_bytecode(emit, 3);
        c[0] = b1;
        c[1] = (byte)((v & 0x7f) | 0x80);
        c[2] = (byte)((v >> 7) & 0xff);
    }
}

// ---------------------------------------------------------------------------
// Passes

void px_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope) {
    emit->pass = pass;
    emit->stack_size = 0;
    emit->suppress = false;
    emit->last_emit_was_return_value = false;
    emit->scope = scope;
    emit->last_source_line_offset = 0;
    emit->last_source_line = 1;
    emit->bytecode_offset = 0;
    emit->code_info_offset = 0;
    emit->overflow = false;
    emit->jump_ordinal = 0;
    // Jumps recorded for an earlier scope mean nothing here; the stack-size pass builds the table
    // anew and the later passes read it.
    if (pass == PX_PASS_STACK_SIZE) {
        emit->jump_alloc = 0;
        if (emit->jump_offsets != NULL) {
            m_free(emit->jump_offsets);
            emit->jump_offsets = NULL;
        }
    }
    // Marks left from the pass before would make a forward jump look like a backward one, and its
    // size would then mix offsets of two passes.
    if (pass > PX_PASS_SCOPE && emit->label_assigned != NULL) {
        memset(emit->label_assigned, 0, emit->max_num_labels + 1);
    }

    // signature
    size_t n_state = (size_t)scope->num_locals + scope->stack_size;
    if (n_state == 0) {
        n_state = 1;  // room for a propagating exception
    }
    if (n_state > 0xffff) {
        emit_error(emit, PX_ERROR_TEXT("function too large"));
        n_state = 0xffff;
    }
    {
        // Stored less one, as n_state is at least 1 here; this lets one more value fit in the
        // first byte.
        size_t S = n_state - 1;
        size_t E = scope->exc_stack_size;
        size_t F = scope->scope_flags & 0x1f;
        size_t A = scope->num_pos_args;
        size_t K = scope->num_kwonly_args;
        size_t D = scope->num_def_pos_args;
        // The first byte holds the low bits of the three fields, and further bytes follow only
        // while some field has bits left. With 20 slots, 2 positional arguments and the rest 0, S
        // is 19: the bytes are 0x9a (low bits 3 and 2, more to come) and 0x10 (the remaining 1 of
        // S).
        byte z = (byte)((S & 0xf) << 3 | (E & 1) << 2 | (A & 3));
        S >>= 4;
        E >>= 1;
        A >>= 2;
        while (S | E | F | A | K | D) {
            emit_write_code_info_byte(emit, z | 0x80);
            // The bits are interleaved in a fixed order, two for S and one for each other field; a
            // reader has to take them apart in the same order.
            z = (byte)((F & 1) << 6 | (S & 3) << 4 | (K & 1) << 3 | (A & 1) << 2 | (E & 1) << 1 | (D & 1));
            S >>= 2;
            E >>= 1;
            F >>= 1;
            A >>= 1;
            K >>= 1;
            D >>= 1;
        }
        emit_write_code_info_byte(emit, z);
    }

    // size header, from the previous pass
    if (pass >= PX_PASS_CODE_SIZE) {
        // Both values come from the previous end_pass, since the sections they measure are written
        // after this header. If one changes the header's length, the total changes too and the
        // emit pass is repeated.
        size_t I = emit->n_info;
        size_t C = emit->n_cell;
        for (;;) {
            byte z = (byte)((I & 0x3f) << 1 | (C & 1));
            C >>= 1;
            I >>= 6;
            if (C | I) {
                emit_write_code_info_byte(emit, z | 0x80);
            } else {
                emit_write_code_info_byte(emit, z);
                break;
            }
        }
    }

    // code info: the name, then the argument names in slot order
    emit->n_info = emit->code_info_offset;
    emit_write_code_info_qstr(emit, scope->simple_name);
    for (size_t i = 0; i < (size_t)scope->num_pos_args + scope->num_kwonly_args; i++) {
        // Stands in when no parameter occupies the slot, so that the list has one entry for each
        // argument slot and the position still tells the argument.
        qstr qst = PX_QSTR__star_;
        for (size_t j = 0; j < scope->id_info_len; ++j) {
            id_info_t *id = &scope->id_info[j];
            if ((id->flags & ID_FLAG_IS_PARAM) && id->local_num == i) {
                qst = id->qst;
                break;
            }
        }
        emit_write_code_info_qstr(emit, qst);
    }
}

// Closes the code info and, by pass, allocates the buffer, asks for another emit pass (false) or
// attaches the finished code. True doesn't mean success: after overflow or an error nothing is
// attached, so the caller checks px_emit_bc_overflowed and px_emit_bc_get_error.
bool px_emit_bc_end_pass(emit_t *emit) {
    if (emit->pass == PX_PASS_SCOPE) {
        return true;
    }

    // Taken before the cells are written, so the length covers the names and the line table only.
    emit->n_info = emit->code_info_offset - emit->n_info;

    // cells: the slot of each captured local, one byte each
    emit->n_cell = 0;
    for (size_t i = 0; i < emit->scope->id_info_len; ++i) {
        id_info_t *id = &emit->scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL) {
            // A slot above 255 doesn't fit the byte written below; the recorded error keeps the
            // truncated value from being attached.
            if (id->local_num > 255) {
                emit_error(emit, PX_ERROR_TEXT("too many local variables captured by closures"));
            }
            emit_write_code_info_byte(emit, (byte)id->local_num);
            emit->n_cell += 1;
        }
    }

    if (emit->pass == PX_PASS_CODE_SIZE) {
        emit->code_info_size = emit->code_info_offset;
        emit->bytecode_size = emit->bytecode_offset;
        // One block for both parts. The sizes are those of this pass, which end_pass compares with
        // the emit pass's own.
        emit->code_base = (byte *)m_malloc_helper(px_checked_add(emit->code_info_size, emit->bytecode_size), M_FLAG_RAISE);
    } else if (emit->pass == PX_PASS_EMIT) {
        // The bytes of this round can't be used even if they fitted: the bytecode was placed
        // behind the old code info size, and jumps may have aimed at old label offsets.
        if (emit->code_info_offset != emit->code_info_size || emit->bytecode_offset != emit->bytecode_size) {
            // sizes changed: record them and emit again
            size_t old_total = emit->code_info_size + emit->bytecode_size;
            size_t new_total = px_checked_add(emit->code_info_offset, emit->bytecode_offset);
            if (new_total > old_total) {
                emit->code_base = (byte *)m_realloc(emit->code_base, new_total);
            }
            emit->code_info_size = emit->code_info_offset;
            emit->bytecode_size = emit->bytecode_offset;
            return false;
        }
        if (!emit->overflow && emit->error == NULL) {
            // earlier passes sized the buffer for longer jumps: give back the rest
            (void)m_realloc_maybe(emit->code_base, emit->code_info_size + emit->bytecode_size, false);
            px_emit_glue_assign_bytecode(emit->scope->raw_code, emit->code_base,
                emit->emit_common->children, emit->scope->scope_flags);
            // The length covers code info and bytecode together, since both lie in the one block.
            emit->scope->raw_code->fun_data_len = emit->code_info_size + emit->bytecode_size;
        }
    }
    return true;
}

bool px_emit_bc_overflowed(emit_t *emit) {
    return emit->overflow;
}

bool px_emit_bc_last_emit_was_return_value(emit_t *emit) {
    return emit->last_emit_was_return_value;
}

int px_emit_bc_get_stack_size(emit_t *emit) {
    return emit->stack_size;
}

// Changes the depth without emitting an opcode, for places where the run-time stack changes by
// other means or extra room has to be reserved.
void px_emit_bc_adjust_stack_size(emit_t *emit, int delta) {
    if (emit->pass == PX_PASS_SCOPE) {
        return;
    }
    emit->stack_size += delta;
    if (emit->stack_size > emit->scope->stack_size) {
        if (emit->stack_size > 0xffff) {
            emit_error(emit, PX_ERROR_TEXT("expression too complex"));
        } else {
            emit->scope->stack_size = (uint16_t)emit->stack_size;
        }
    }
    emit->last_emit_was_return_value = false;
}

void px_emit_bc_set_source_line(emit_t *emit, size_t source_line) {
    // At optimisation level 3 and up no line table is written.
    if (PX_STATE_VM(px_optimise_value) >= 3) {
        return;
    }
    // The table can only move forward. A line at or before the last one adds nothing, so its code
    // is counted to the line already recorded.
    if (source_line > emit->last_source_line) {
        size_t bytes_to_skip = emit->bytecode_offset - emit->last_source_line_offset;
        size_t lines_to_skip = source_line - emit->last_source_line;
        emit_write_code_info_bytes_lines(emit, bytes_to_skip, lines_to_skip);
        emit->last_source_line_offset = emit->bytecode_offset;
        emit->last_source_line = source_line;
    }
}

// ---------------------------------------------------------------------------
// Operations

void px_emit_bc_label_assign(emit_t *emit, size_t l) {
    // A label can be reached by a jump, so whatever follows has to be stored again. This happens
    // before the early return because it holds in all passes.
    emit->suppress = false;
    if (emit->pass == PX_PASS_SCOPE || l >= emit->max_num_labels) {
        return;
    }
    if (emit->pass > PX_PASS_STACK_SIZE && emit->bytecode_offset > emit->label_offsets[l]) {
        // code never grows between passes; keep the sizes sane regardless
        emit->overflow = true;
    }
    // Until this label is reached again in the next pass, forward jumps there are measured against
    // this value.
    emit->label_offsets[l] = emit->bytecode_offset;
    emit->label_assigned[l] = 1;
}

void px_emit_bc_import(emit_t *emit, qstr qst, int kind) {
    if (kind == PX_EMIT_IMPORT_NAME) {
        emit_write_bytecode_byte_qstr(emit, -1, PX_BC_IMPORT_NAME, qst);
    } else if (kind == PX_EMIT_IMPORT_FROM) {
        emit_write_bytecode_byte_qstr(emit, 1, PX_BC_IMPORT_FROM, qst);
    } else {
        emit_write_bytecode_byte(emit, -1, PX_BC_IMPORT_STAR);
    }
}

void px_emit_bc_load_const_tok(emit_t *emit, px_token_kind_t tok) {
    if (tok == PX_TOKEN_ELLIPSIS) {
        emit_write_bytecode_byte_obj(emit, 1, PX_BC_LOAD_CONST_OBJ, PX_ROM_ELLIPSIS);
    } else {
        // False, None, True map onto their opcodes
        emit_write_bytecode_byte(emit, 1, (byte)(PX_BC_LOAD_CONST_FALSE + (tok - PX_TOKEN_KW_FALSE)));
    }
}

void px_emit_bc_load_const_small_int(emit_t *emit, px_int_t arg) {
    // Small values are folded into the opcode and take one byte; the others need an opcode and a
    // signed var-int.
    if (arg >= PX_BC_SMALL_INT_MULTI_MIN && arg <= PX_BC_SMALL_INT_MULTI_MAX) {
        emit_write_bytecode_byte(emit, 1, (byte)(PX_BC_LOAD_CONST_SMALL_INT_MULTI + PX_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS + arg));
    } else {
        emit_write_bytecode_byte_int(emit, 1, PX_BC_LOAD_CONST_SMALL_INT, arg);
    }
}

void px_emit_bc_load_const_str(emit_t *emit, qstr qst) {
    emit_write_bytecode_byte_qstr(emit, 1, PX_BC_LOAD_CONST_STRING, qst);
}

void px_emit_bc_load_const_obj(emit_t *emit, px_obj_t obj) {
    emit_write_bytecode_byte_obj(emit, 1, PX_BC_LOAD_CONST_OBJ, obj);
}

void px_emit_bc_load_null(emit_t *emit) {
    emit_write_bytecode_byte(emit, 1, PX_BC_LOAD_NULL);
}

void px_emit_bc_load_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    (void)qst;
    if (kind == PX_EMIT_IDOP_LOCAL_FAST) {
        // Slots 0 to 15 have one-byte opcodes of their own. px_emit_bc_store_local splits at the
        // same limit.
        if (local_num <= 15) {
            emit_write_bytecode_byte(emit, 1, (byte)(PX_BC_LOAD_FAST_MULTI + local_num));
        } else {
            emit_write_bytecode_byte_uint(emit, 1, PX_BC_LOAD_FAST_N, local_num);
        }
    } else {
        emit_write_bytecode_byte_uint(emit, 1, PX_BC_LOAD_DEREF, local_num);
    }
}

void px_emit_bc_load_global(emit_t *emit, qstr qst, int kind) {
    emit_write_bytecode_byte_qstr(emit, 1, kind == PX_EMIT_IDOP_GLOBAL_NAME ? PX_BC_LOAD_NAME : PX_BC_LOAD_GLOBAL, qst);
}

void px_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super) {
    emit_write_bytecode_byte_qstr(emit, is_super ? -1 : 1, is_super ? PX_BC_LOAD_SUPER_METHOD : PX_BC_LOAD_METHOD, qst);
}

void px_emit_bc_load_build_class(emit_t *emit) {
    emit_write_bytecode_byte(emit, 1, PX_BC_LOAD_BUILD_CLASS);
}

void px_emit_bc_subscr(emit_t *emit, int kind) {
    if (kind == PX_EMIT_SUBSCR_LOAD) {
        emit_write_bytecode_byte(emit, -1, PX_BC_LOAD_SUBSCR);
    } else {
        // Deleting is storing a null. The null is pushed last and rotated below the container and
        // the index, where STORE_SUBSCR expects the value; -3 then takes off all three.
        if (kind == PX_EMIT_SUBSCR_DELETE) {
            px_emit_bc_load_null(emit);
            px_emit_bc_rot_three(emit);
        }
        emit_write_bytecode_byte(emit, -3, PX_BC_STORE_SUBSCR);
    }
}

void px_emit_bc_attr(emit_t *emit, qstr qst, int kind) {
    if (kind == PX_EMIT_ATTR_LOAD) {
        emit_write_bytecode_byte_qstr(emit, 0, PX_BC_LOAD_ATTR, qst);
    } else {
        // As with subscripts, a delete is a store of null; here a single swap puts it below the
        // object.
        if (kind == PX_EMIT_ATTR_DELETE) {
            px_emit_bc_load_null(emit);
            px_emit_bc_rot_two(emit);
        }
        emit_write_bytecode_byte_qstr(emit, -2, PX_BC_STORE_ATTR, qst);
    }
}

void px_emit_bc_store_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    (void)qst;
    if (kind == PX_EMIT_IDOP_LOCAL_FAST) {
        if (local_num <= 15) {
            emit_write_bytecode_byte(emit, -1, (byte)(PX_BC_STORE_FAST_MULTI + local_num));
        } else {
            emit_write_bytecode_byte_uint(emit, -1, PX_BC_STORE_FAST_N, local_num);
        }
    } else {
        emit_write_bytecode_byte_uint(emit, -1, PX_BC_STORE_DEREF, local_num);
    }
}

void px_emit_bc_store_global(emit_t *emit, qstr qst, int kind) {
    emit_write_bytecode_byte_qstr(emit, -1, kind == PX_EMIT_IDOP_GLOBAL_NAME ? PX_BC_STORE_NAME : PX_BC_STORE_GLOBAL, qst);
}

void px_emit_bc_delete_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    (void)qst;
    emit_write_bytecode_byte_uint(emit, 0, kind == PX_EMIT_IDOP_LOCAL_FAST ? PX_BC_DELETE_FAST : PX_BC_DELETE_DEREF, local_num);
}

void px_emit_bc_delete_global(emit_t *emit, qstr qst, int kind) {
    emit_write_bytecode_byte_qstr(emit, 0, kind == PX_EMIT_IDOP_GLOBAL_NAME ? PX_BC_DELETE_NAME : PX_BC_DELETE_GLOBAL, qst);
}

void px_emit_bc_dup_top(emit_t *emit) {
    emit_write_bytecode_byte(emit, 1, PX_BC_DUP_TOP);
}

void px_emit_bc_dup_top_two(emit_t *emit) {
    emit_write_bytecode_byte(emit, 2, PX_BC_DUP_TOP_TWO);
}

void px_emit_bc_pop_top(emit_t *emit) {
    emit_write_bytecode_byte(emit, -1, PX_BC_POP_TOP);
}

void px_emit_bc_rot_two(emit_t *emit) {
    emit_write_bytecode_byte(emit, 0, PX_BC_ROT_TWO);
}

void px_emit_bc_rot_three(emit_t *emit) {
    emit_write_bytecode_byte(emit, 0, PX_BC_ROT_THREE);
}

void px_emit_bc_jump(emit_t *emit, size_t label) {
    emit_write_bytecode_byte_label(emit, 0, PX_BC_JUMP, label);
    // Set after the jump is written, as the jump itself has to be stored. Code up to the next
    // label can't be reached.
    emit->suppress = true;
}

void px_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label) {
    emit_write_bytecode_byte_label(emit, -1, cond ? PX_BC_POP_JUMP_IF_TRUE : PX_BC_POP_JUMP_IF_FALSE, label);
}

void px_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label) {
    // The -1 describes the path that falls through, where the value is popped; on the jump the
    // value stays on the stack.
    emit_write_bytecode_byte_label(emit, -1, cond ? PX_BC_JUMP_IF_TRUE_OR_POP : PX_BC_JUMP_IF_FALSE_OR_POP, label);
}

// Leaves a loop by break or continue, possibly from inside except_depth nested exception blocks.
// The label carries a flag bit for a break out of a for loop, which has to be removed before the
// label is used as a number.
void px_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t except_depth) {
    bool from_for = (label & PX_EMIT_BREAK_FROM_FOR) != 0;
    label &= ~(size_t)PX_EMIT_BREAK_FROM_FOR;
    if (except_depth == 0) {
        if (from_for) {
            // drop the four iterator slots (the count stays: the jump target
            // is after the loop, where the emitter already dropped them)
            for (int i = 0; i < 4; ++i) {
                emit_write_bytecode_raw_byte(emit, PX_BC_POP_TOP);
            }
        }
        emit_write_bytecode_byte_label(emit, 0, PX_BC_JUMP, label);
    } else {
        // The depth shares its byte with the for-loop flag, so only seven bits are available.
        if (except_depth > 0x7f) {
            emit_error(emit, PX_ERROR_TEXT("too many nested blocks"));
        }
        emit_write_bytecode_byte_label(emit, 0, PX_BC_UNWIND_JUMP, label);
        // This byte follows the label field. The jump distance is measured from the end of that
        // field and doesn't include it.
        emit_write_bytecode_raw_byte(emit, (byte)((except_depth & 0x7f) | (from_for ? PX_BC_UNWIND_FOR_FLAG : 0)));
    }
    emit->suppress = true;
}

void px_emit_bc_setup_block(emit_t *emit, size_t label, int kind) {
    byte op;
    int stack_adj = 0;
    if (kind == PX_EMIT_SETUP_BLOCK_WITH) {
        op = PX_BC_SETUP_WITH;
        stack_adj = 2;  // the manager becomes __exit__, the manager and the value
    } else if (kind == PX_EMIT_SETUP_BLOCK_EXCEPT) {
        op = PX_BC_SETUP_EXCEPT;
    } else {
        op = PX_BC_SETUP_FINALLY;
    }
    emit_write_bytecode_byte_label(emit, stack_adj, op, label);
}

void px_emit_bc_with_cleanup(emit_t *emit, size_t label) {
    // The None is pushed only by a body that runs to its end; a jump to the label skips it. If the
    // body ended in a return, the None is suppressed, and the label makes the cleanup itself
    // reachable again.
    px_emit_bc_load_const_tok(emit, PX_TOKEN_KW_NONE);
    px_emit_bc_label_assign(emit, label);
    // +2: room to call __exit__; then undo it and the +2 of SETUP_WITH
    emit_write_bytecode_byte(emit, 2, PX_BC_WITH_CLEANUP);
    px_emit_bc_adjust_stack_size(emit, -4);
}

void px_emit_bc_async_with_setup_finally(emit_t *emit, size_t label_aexit_no_exc, size_t label_finally_block, size_t label_ret_unwind_jump) {
    // The body ended without an exception: a None goes below the top value before the jump to the
    // exit code.
    px_emit_bc_load_const_tok(emit, PX_TOKEN_KW_NONE);
    px_emit_bc_rot_two(emit);
    px_emit_bc_jump(emit, label_aexit_no_exc);
    px_emit_bc_label_assign(emit, label_finally_block);
    // The test uses up a copy, so the value itself is still there on both branches. A value that
    // is no exception goes to label_ret_unwind_jump, an exception falls through.
    px_emit_bc_dup_top(emit);
    px_emit_bc_load_global(emit, PX_QSTR_BaseException, PX_EMIT_IDOP_GLOBAL_GLOBAL);
    px_emit_bc_binary_op(emit, PX_BINARY_OP_EXCEPTION_MATCH);
    px_emit_bc_pop_jump_if(emit, false, label_ret_unwind_jump);
}

void px_emit_bc_end_finally(emit_t *emit) {
    emit_write_bytecode_byte(emit, -1, PX_BC_END_FINALLY);
}

void px_emit_bc_get_iter(emit_t *emit, bool use_stack) {
    if (use_stack) {
        // The iterable's one slot becomes the four iterator slots, so 3 are added;
        // px_emit_bc_for_iter_end takes off all four.
        emit_write_bytecode_byte(emit, 3, PX_BC_GET_ITER_STACK);
    } else {
        emit_write_bytecode_byte(emit, 0, PX_BC_GET_ITER);
    }
}

void px_emit_bc_for_iter(emit_t *emit, size_t label) {
    emit_write_bytecode_byte_label(emit, 1, PX_BC_FOR_ITER, label);
}

void px_emit_bc_for_iter_end(emit_t *emit) {
    px_emit_bc_adjust_stack_size(emit, -4);
}

void px_emit_bc_pop_except_jump(emit_t *emit, size_t label, bool within_exc_handler) {
    (void)within_exc_handler;
    emit_write_bytecode_byte_label(emit, 0, PX_BC_POP_EXCEPT_JUMP, label);
    emit->suppress = true;
}

void px_emit_bc_unary_op(emit_t *emit, px_unary_op_t op) {
    emit_write_bytecode_byte(emit, 0, (byte)(PX_BC_UNARY_OP_MULTI + (int)op));
}

void px_emit_bc_binary_op(emit_t *emit, px_binary_op_t op) {
    // The two negated operators have no opcode of their own here: they are emitted as IN or IS
    // followed by NOT, two bytes with a net effect of -1.
    bool invert = false;
    if (op == PX_BINARY_OP_NOT_IN) {
        invert = true;
        op = PX_BINARY_OP_IN;
    } else if (op == PX_BINARY_OP_IS_NOT) {
        invert = true;
        op = PX_BINARY_OP_IS;
    }
    emit_write_bytecode_byte(emit, -1, (byte)(PX_BC_BINARY_OP_MULTI + (int)op));
    if (invert) {
        emit_write_bytecode_byte(emit, 0, (byte)(PX_BC_UNARY_OP_MULTI + (int)PX_UNARY_OP_NOT));
    }
}

void px_emit_bc_build(emit_t *emit, size_t n_args, int kind) {
    // Indexed by kind, so the order has to match the PX_EMIT_BUILD_ constants.
    static const byte build_ops[] = {PX_BC_BUILD_TUPLE, PX_BC_BUILD_LIST, PX_BC_BUILD_MAP, PX_BC_BUILD_SET, PX_BC_BUILD_SLICE};
    // A map takes no items from the stack, since its pairs are added one by one by STORE_MAP; the
    // other kinds replace n_args items by one, so a tuple of 3 gives -2.
    int stack_adj = kind == PX_EMIT_BUILD_MAP ? 1 : 1 - (int)n_args;
    emit_write_bytecode_byte_uint(emit, stack_adj, build_ops[kind], n_args);
}

void px_emit_bc_store_map(emit_t *emit) {
    emit_write_bytecode_byte(emit, -2, PX_BC_STORE_MAP);
}

void px_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, size_t collection_stack_index) {
    int t;
    int n;
    if (kind == SCOPE_LIST_COMP) {
        n = 0;
        t = 0;
    } else if (kind == SCOPE_DICT_COMP) {
        n = 1;
        t = 1;
    } else {
        n = 0;
        t = 2;
    }
    // the dict comprehension's index counts from the key, one slot deeper
    emit_write_bytecode_byte_uint(emit, -1 - n, PX_BC_STORE_COMP, ((collection_stack_index + n) << 2) | t);
}

void px_emit_bc_unpack_sequence(emit_t *emit, size_t n_args) {
    emit_write_bytecode_byte_uint(emit, -1 + (int)n_args, PX_BC_UNPACK_SEQUENCE, n_args);
}

void px_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right) {
    if (n_left > 0xff || n_right > 0xff) {
        emit_error(emit, PX_ERROR_TEXT("too many expressions in star-unpacking assignment"));
    }
    // One value is replaced by the left targets, the starred list and the right targets. For a,
    // *b, c the depth rises by 2 and the operand is 1 | 1 << 8 = 257.
    emit_write_bytecode_byte_uint(emit, -1 + (int)(n_left + n_right + 1), PX_BC_UNPACK_EX, (n_left & 0xff) | ((n_right & 0xff) << 8));
}

void px_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults) {
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        emit_write_bytecode_byte_child(emit, 1, PX_BC_MAKE_FUNCTION, scope->raw_code);
    } else {
        // With defaults there are always two slots to take, the positional and the keyword
        // defaults, even if one kind is missing; the function replaces both.
        emit_write_bytecode_byte_child(emit, -1, PX_BC_MAKE_FUNCTION_DEFARGS, scope->raw_code);
    }
}

void px_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over, size_t n_pos_defaults, size_t n_kw_defaults) {
    if (n_closed_over > 0xff) {
        emit_error(emit, PX_ERROR_TEXT("too many variables closed over"));
    }
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        int stack_adj = -(int)n_closed_over + 1;
        emit_write_bytecode_byte_child(emit, stack_adj, PX_BC_MAKE_CLOSURE, scope->raw_code);
    } else {
        // The two defaults slots and the closed-over cells are replaced by one closure: with 2
        // cells the depth changes by -3, without defaults by -1.
        int stack_adj = -2 - (int)n_closed_over + 1;
        emit_write_bytecode_byte_child(emit, stack_adj, PX_BC_MAKE_CLOSURE_DEFARGS, scope->raw_code);
    }
    emit_write_bytecode_raw_byte(emit, (byte)n_closed_over);
}

static void emit_bc_call_function_method_helper(emit_t *emit, int stack_adj, byte bytecode_base, size_t n_positional, size_t n_keyword, size_t star_flags) {
    if (n_positional > 0xff || n_keyword > 0xff) {
        emit_error(emit, PX_ERROR_TEXT("too many arguments"));
    }
    // Positional count in the low byte, keyword count in the next. f(a, b, k=v) gives 2 | 1 << 8 =
    // 258 and -4, as a keyword takes two slots, name and value, and the result replaces the
    // function.
    size_t arg = (n_positional & 0xff) | ((n_keyword & 0xff) << 8);
    if (star_flags) {
        // the star bitmap is one more slot
        stack_adj -= (int)n_positional + 2 * (int)n_keyword + 1;
        // The variant with star arguments has to be the opcode right after the plain one, for
        // functions and methods alike.
        emit_write_bytecode_byte_uint(emit, stack_adj, (byte)(bytecode_base + 1), arg);
    } else {
        stack_adj -= (int)n_positional + 2 * (int)n_keyword;
        emit_write_bytecode_byte_uint(emit, stack_adj, bytecode_base, arg);
    }
}

void px_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword, size_t star_flags) {
    emit_bc_call_function_method_helper(emit, 0, PX_BC_CALL_FUNCTION, n_positional, n_keyword, star_flags);
}

void px_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword, size_t star_flags) {
    // A method call has one slot more to drop than a function call, as the method and its self lie
    // below the arguments.
    emit_bc_call_function_method_helper(emit, -1, PX_BC_CALL_METHOD, n_positional, n_keyword, star_flags);
}

void px_emit_bc_return_value(emit_t *emit) {
    emit_write_bytecode_byte(emit, -1, PX_BC_RETURN_VALUE);
    emit->suppress = true;
    emit->last_emit_was_return_value = true;
}

void px_emit_bc_raise_varargs(emit_t *emit, size_t n_args) {
    // Indexed by n_args, which has to be 0, 1 or 2; that many values are popped.
    static const byte raise_ops[] = {PX_BC_RAISE_LAST, PX_BC_RAISE_OBJ, PX_BC_RAISE_FROM};
    emit_write_bytecode_byte(emit, -(int)n_args, raise_ops[n_args]);
    emit->suppress = true;
}

void px_emit_bc_yield(emit_t *emit, int kind) {
    if (kind == PX_EMIT_YIELD_VALUE) {
        emit_write_bytecode_byte(emit, 0, PX_BC_YIELD_VALUE);
    } else {
        emit_write_bytecode_byte(emit, -1, PX_BC_YIELD_FROM);
    }
    // Set in the scope pass already, so the signature written in the later passes includes it. It
    // is set for unreachable yields too: a function with a yield after its return is still a
    // generator.
    emit->scope->scope_flags |= 0x01;
}

void px_emit_bc_start_except_handler(emit_t *emit) {
    // the exception, plus room for three slots of unwind state
    px_emit_bc_adjust_stack_size(emit, 4);
}

void px_emit_bc_end_except_handler(emit_t *emit) {
    // Gives back the three slots of room; the exception's own slot stays counted.
    px_emit_bc_adjust_stack_size(emit, -3);
}
