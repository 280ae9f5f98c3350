// Precompiled module files (.pxb): loading with a verifier, and saving.
//
// A .pxb file comes from the drive, where anyone can put any bytes, and the
// interpreter runs its bytecode without further checks.  So the loader
// reads the whole file into memory (every length is then checked against
// the bytes that are really there) and verifies every function before any
// of it can run: structure, operands, jump targets, and an abstract run over
// the control flow that tracks the depth and the kind of every value-stack
// slot and the exception-block depth.  Anything that the emitter could not
// have produced is rejected with ValueError "incompatible .pxb file".

#include "py/runtime.h"
#include "py/persistentcode.h"
#include "py/emitglue.h"
#include "py/reader.h"
#include "py/bc.h"
#include "py/bc0.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include <cmath>

#define PXB_MAGIC 'Z'
#define PXB_PARENT_MAGIC 'P'
#define PXB_VERSION 6
#define PXB_SMALL_INT_BITS 31
#define PXB_STATIC_QSTR_MAX 216
// Functions nest in source as deeply as the compiler's native stack lets
// them; files claiming more are rejected before recursing.
#define PXB_MAX_NESTING 48

enum {
    PX_PERSISTENT_OBJ_FUN_TABLE = 0,
    PX_PERSISTENT_OBJ_NONE,
    PX_PERSISTENT_OBJ_FALSE,
    PX_PERSISTENT_OBJ_TRUE,
    PX_PERSISTENT_OBJ_ELLIPSIS,
    PX_PERSISTENT_OBJ_STR,
    PX_PERSISTENT_OBJ_BYTES,
    PX_PERSISTENT_OBJ_INT,
    PX_PERSISTENT_OBJ_FLOAT,
    PX_PERSISTENT_OBJ_COMPLEX,
    PX_PERSISTENT_OBJ_TUPLE,
};

// Where verification last failed (line of this file), for debugging.
int px_pxb_reject_line;
size_t px_pxb_reject_offset;
int px_pxb_reject_op;
#ifdef PXB_VERIFY_TRACE
#define incompatible() (px_pxb_reject_line = __LINE__, px_debug_printf("pxb verify: rejected at line %d\n", __LINE__), incompatible_raise())
#else
#define incompatible() (px_pxb_reject_line = __LINE__, incompatible_raise())
#endif
PX_NORETURN static void incompatible_raise(void) {
    px_raise_ValueError(PX_ERROR_TEXT("incompatible .pxb file"));
}

// ---------------------------------------------------------------------------
// Bounded reading from the in-memory copy of the file

typedef struct _load_ctx_t {
    const byte *p;
    const byte *end;
    px_module_context_t *context;
    size_t n_qstr;
    size_t n_obj;
} load_ctx_t;

static byte read_byte(load_ctx_t *c) {
    if (c->p >= c->end) {
        incompatible();
    }
    return *c->p++;
}

// A var-uint of at most 32 bits.
static size_t read_uint(load_ctx_t *c) {
    uint32_t v = 0;
    for (int i = 0; i < 5; ++i) {
        byte b = read_byte(c);
        if (v > (0xFFFFFFFFu >> 7)) {
            incompatible();
        }
        v = (v << 7) | (b & 0x7F);
        if ((b & 0x80) == 0) {
            return v;
        }
    }
    incompatible();
}

// A length that must fit in what is left of the file.
static size_t read_len(load_ctx_t *c) {
    size_t n = read_uint(c);
    if (n > (size_t)(c->end - c->p)) {
        incompatible();
    }
    return n;
}

static const byte *read_bytes(load_ctx_t *c, size_t n) {
    if (n > (size_t)(c->end - c->p)) {
        incompatible();
    }
    const byte *r = c->p;
    c->p += n;
    return r;
}

static qstr load_qstr(load_ctx_t *c) {
    size_t v = read_uint(c);
    if (v & 1) {
        size_t id = v >> 1;
        if (id > PXB_STATIC_QSTR_MAX) {
            incompatible();
        }
        return id;
    }
    size_t len = v >> 1;
    if (len > (size_t)(c->end - c->p)) {
        incompatible();
    }
    const byte *s = read_bytes(c, len);
    read_byte(c);  // terminator
    if (!utf8_check(s, len) || len > 255) {
        incompatible();
    }
    return qstr_from_strn((const char *)s, len);
}

static px_obj_t load_obj(load_ctx_t *c, size_t depth) {
    if (depth > PXB_MAX_NESTING) {
        incompatible();
    }
    byte type = read_byte(c);
    switch (type) {
        case PX_PERSISTENT_OBJ_NONE:
            return px_const_none;
        case PX_PERSISTENT_OBJ_FALSE:
            return px_const_false;
        case PX_PERSISTENT_OBJ_TRUE:
            return px_const_true;
        case PX_PERSISTENT_OBJ_ELLIPSIS:
            return PX_ROM_ELLIPSIS;
        case PX_PERSISTENT_OBJ_STR:
        case PX_PERSISTENT_OBJ_BYTES: {
            size_t n = read_len(c);
            const byte *s = read_bytes(c, n);
            read_byte(c);  // terminator
            if (type == PX_PERSISTENT_OBJ_STR) {
                if (!utf8_check(s, n)) {
                    incompatible();
                }
                return px_obj_new_str((const char *)s, n);
            }
            return px_obj_new_bytes(s, n);
        }
        case PX_PERSISTENT_OBJ_INT:
        case PX_PERSISTENT_OBJ_FLOAT:
        case PX_PERSISTENT_OBJ_COMPLEX: {
            size_t n = read_len(c);
            const byte *s = read_bytes(c, n);
            // number text is ASCII; anything else is not ours
            for (size_t i = 0; i < n; ++i) {
                if (s[i] < 0x20 || s[i] >= 0x7F) {
                    incompatible();
                }
            }
            px_obj_t text = px_obj_new_str((const char *)s, n);
            const px_obj_type_t *t = type == PX_PERSISTENT_OBJ_INT ? &px_type_int
                : type == PX_PERSISTENT_OBJ_FLOAT ? &px_type_float : &px_type_complex;
            // a malformed number raises ValueError from its parser
            return px_call_function_1(PX_OBJ_FROM_PTR(t), text);
        }
        case PX_PERSISTENT_OBJ_TUPLE: {
            size_t n = read_len(c);  // each item takes at least one byte
            px_obj_tuple_t *tup = (px_obj_tuple_t *)PX_OBJ_TO_PTR(px_obj_new_tuple(n, NULL));
            for (size_t i = 0; i < n; ++i) {
                tup->items[i] = load_obj(c, depth + 1);
            }
            return PX_OBJ_FROM_PTR(tup);
        }
        default:
            // FUN_TABLE (native code only) and unknown types
            incompatible();
    }
}

// ---------------------------------------------------------------------------
// The verifier

// Kinds of value-stack slots, as the interpreter treats them.
enum {
    K_OBJ = 0,    // a valid object
    K_NULL,       // the null word (method-call and delete markers, absent defaults)
    K_MAYBE_NULL, // an object or null (the self slot of LOAD_METHOD)
    K_NONE,       // None from LOAD_CONST_NONE (starts a finally block normally)
    K_HANDLER,    // what the interpreter pushes entering a handler: exception or unwind count
    K_ITER,       // one of the four words of an iterator buffer
    K_POISON,     // paths disagree: usable by nothing
};

// An exception block as the analysis sees it: the value-stack depth at its
// base, whether it is a finally/with block, and its handler's offset.  As
// in the interpreter, a block's handler is running when the code being run
// lies at or after the handler.
typedef uint64_t blk_t;
#define BLK_FINALLY ((blk_t)1 << 16)
#define BLK_WITH ((blk_t)1 << 17)
#define BLK_BASE(b) ((int)((b) & 0xFFFF))
#define BLK_HANDLER(b) ((size_t)((b) >> 32))
#define BLK_MAKE(base, fin, handler) ((blk_t)(base) | ((fin) ? BLK_FINALLY : 0) | ((blk_t)(handler) << 32))
#define BLK_RUNNING_AT(b, off) ((off) >= BLK_HANDLER(b))

typedef struct _vstate_t {
    int16_t depth;  // -1: not reached yet
    uint8_t blocks;
    uint8_t *kinds;  // depth entries
    blk_t *blk;      // blocks entries
} vstate_t;

// What a parent needs to know of each child to check how it is made.
typedef struct _child_info_t {
    uint8_t n_free;         // leading parameters that hold closed-over cells
    bool needs_defaults;    // has positional or keyword-only defaults
} child_info_t;

typedef struct _verify_t {
    const byte *code;  // first opcode
    size_t code_len;
    size_t max_stack;  // slots available for the value stack
    size_t n_exc_stack;
    size_t n_children;
    size_t n_qstr;
    size_t n_obj;
    size_t n_state;
    bool is_generator;
    uint8_t *is_start;     // per byte: an instruction starts here
    uint8_t *slot_class;   // per local: 0 unused, 1 fast, 2 cell/free
    const bool *cell_ok;   // per local: holds a cell (a frame cell or a closure's free variable)
    vstate_t *states;      // per byte offset (only instruction starts are used)
    uint8_t *kind_pool;
    size_t kind_pool_used;
    size_t kind_pool_size;
    blk_t *blk_pool;
    size_t blk_pool_used;
    size_t blk_pool_size;
    size_t *work;
    size_t n_work;
    const child_info_t *children;
    // per handler offset: how much deeper than verified a finally block's
    // handler can run when a return or an unwind jump enters it
    uint16_t *shift_at;
} verify_t;

static bool kind_is_value(uint8_t k) {
    return k == K_OBJ || k == K_NONE || k == K_HANDLER;
}

static bool kind_is_value_or_null(uint8_t k) {
    return kind_is_value(k) || k == K_NULL || k == K_MAYBE_NULL;
}

// Decodes a var-uint inside [*p, end), at most 32 bits.
static bool vdecode_uint(const byte **p, const byte *end, size_t *out) {
    uint32_t v = 0;
    for (int i = 0; i < 5; ++i) {
        if (*p >= end) {
            return false;
        }
        byte b = *(*p)++;
        if (v > (0xFFFFFFFFu >> 7)) {
            return false;
        }
        v = (v << 7) | (b & 0x7F);
        if ((b & 0x80) == 0) {
            *out = v;
            return true;
        }
    }
    return false;
}

// A local slot's role.  Cells are only ever read as plain values (to pass
// them on to a closure); storing a plain value over a cell, or using a plain
// value as a cell, is what the interpreter must never see.
#define SLOT_READ (0)
#define SLOT_PLAIN (1)
#define SLOT_CELL (2)
static bool use_slot(verify_t *v, size_t slot, uint8_t use) {
    if (slot >= v->n_state) {
        return false;
    }
    if (use == SLOT_READ) {
        return true;
    }
    if (use == SLOT_CELL && !v->cell_ok[slot]) {
        return false;
    }
    if (v->slot_class[slot] == 0) {
        v->slot_class[slot] = use;
    }
    return v->slot_class[slot] == use;
}

// The operand of one instruction, decoded and bounds-checked.
typedef struct _insn_t {
    byte op;
    size_t size;
    size_t arg;       // var-uint operand or multi argument
    size_t arg_byte;  // the trailing byte of MAKE_CLOSURE / UNWIND_JUMP
    int32_t target;   // jump target offset, or -1
} insn_t;

static bool op_is_known(byte op) {
    switch (op) {
#define X_CASE(name, value, kind, stack) case value:
        PX_BC_OPCODE_TABLE(X_CASE)
#undef X_CASE
        return true;
        default:
            break;
    }
    return (op >= 0x70 && op <= 0xD3) || (op >= 0xD7 && op <= 0xF9);
}

static int op_operand_kind(byte op) {
    switch (op) {
#define X_KIND(name, value, kind, stack) case value: return PX_BC_OPK_##kind;
        PX_BC_OPCODE_TABLE(X_KIND)
#undef X_KIND
        default:
            return PX_BC_OPK_MULTI;
    }
}

static bool decode_insn(verify_t *v, size_t off, insn_t *in) {
    const byte *start = v->code + off;
    const byte *end = v->code + v->code_len;
    const byte *p = start;
    in->op = *p++;
    in->target = -1;
    in->arg = 0;
    in->arg_byte = 0;
    if (!op_is_known(in->op)) {
        return false;
    }
    switch (op_operand_kind(in->op)) {
        case PX_BC_OPK_NONE:
            break;
        case PX_BC_OPK_QSTR:
            if (!vdecode_uint(&p, end, &in->arg) || in->arg >= v->n_qstr) {
                return false;
            }
            break;
        case PX_BC_OPK_OBJ:
            if (!vdecode_uint(&p, end, &in->arg) || in->arg >= v->n_obj) {
                return false;
            }
            break;
        case PX_BC_OPK_CHILD:
            if (!vdecode_uint(&p, end, &in->arg) || in->arg >= v->n_children) {
                return false;
            }
            break;
        case PX_BC_OPK_CHILD_B:
            if (!vdecode_uint(&p, end, &in->arg) || in->arg >= v->n_children || p >= end) {
                return false;
            }
            in->arg_byte = *p++;
            break;
        case PX_BC_OPK_UINT:
            if (!vdecode_uint(&p, end, &in->arg)) {
                return false;
            }
            break;
        case PX_BC_OPK_SINT: {
            // at most five groups; the value must be a small int
            const byte *q = p;
            int n = 0;
            while (q < end && (*q & 0x80)) {
                ++q;
                if (++n >= 5) {
                    return false;
                }
            }
            if (q >= end) {
                return false;
            }
            const byte *pp = p;
            int32_t val = px_bc_decode_sint(&pp);
            if (val < PX_SMALL_INT_MIN || val > PX_SMALL_INT_MAX || n > 4) {
                return false;
            }
            p = pp;
            break;
        }
        case PX_BC_OPK_SLABEL:
        case PX_BC_OPK_ULABEL:
        case PX_BC_OPK_SLABEL_B: {
            bool is_signed = in->op <= PX_BC_LAST_SIGNED_LABEL_OPCODE;
            if (p >= end || ((*p & 0x80) && p + 1 >= end)) {
                return false;
            }
            int32_t rel = px_bc_decode_label(&p, is_signed);
            int32_t base = (int32_t)(p - v->code);
            if (in->op == PX_BC_UNWIND_JUMP) {
                if (p >= end) {
                    return false;
                }
                in->arg_byte = *p++;
            }
            int64_t t = (int64_t)base + rel;
            if (t < 0 || t >= (int64_t)v->code_len) {
                return false;
            }
            in->target = (int32_t)t;
            break;
        }
        default:
            in->arg = 0;
            break;
    }
    in->size = (size_t)(p - start);
    return true;
}

static bool falls_through(byte op) {
    switch (op) {
        case PX_BC_RETURN_VALUE:
        case PX_BC_RAISE_LAST:
        case PX_BC_RAISE_OBJ:
        case PX_BC_RAISE_FROM:
        case PX_BC_JUMP:
        case PX_BC_UNWIND_JUMP:
        case PX_BC_POP_EXCEPT_JUMP:
            return false;
        default:
            return true;
    }
}

// Merges a state into the one recorded at `off`; queues it when it changed.
static bool merge_state(verify_t *v, size_t off, int depth, const uint8_t *kinds, int blocks, const blk_t *blk) {
    if (depth < 0 || (size_t)depth > v->max_stack || blocks < 0 || (size_t)blocks > v->n_exc_stack || !v->is_start[off]) {
        return false;
    }
    vstate_t *s = &v->states[off];
    if (s->depth < 0) {
        if (v->kind_pool_used + (size_t)depth > v->kind_pool_size || v->blk_pool_used + (size_t)blocks > v->blk_pool_size) {
            return false;
        }
        s->depth = (int16_t)depth;
        s->blocks = (uint8_t)blocks;
        s->kinds = v->kind_pool + v->kind_pool_used;
        v->kind_pool_used += depth;
        memcpy(s->kinds, kinds, depth);
        s->blk = v->blk_pool + v->blk_pool_used;
        v->blk_pool_used += blocks;
        memcpy(s->blk, blk, blocks * sizeof(blk_t));
        v->work[v->n_work++] = off;
        return true;
    }
    // Valid code reaches an instruction always with the same depths.
    if (s->depth != depth || s->blocks != blocks || memcmp(s->blk, blk, blocks * sizeof(blk_t)) != 0) {
#ifdef PXB_VERIFY_TRACE
        px_debug_printf("pxb verify: join at %u: depth %d/%d blocks %d/%d\n", (unsigned)off, s->depth, depth, s->blocks, blocks);
#endif
        return false;
    }
    bool changed = false;
    for (int i = 0; i < depth; ++i) {
        if (s->kinds[i] != kinds[i] && s->kinds[i] != K_POISON) {
            uint8_t m = K_POISON;
            bool a_fin = s->kinds[i] == K_NONE || s->kinds[i] == K_HANDLER;
            bool b_fin = kinds[i] == K_NONE || kinds[i] == K_HANDLER;
            if (a_fin && b_fin) {
                // None on the normal path, the exception or unwind marker on the
                // handler path: both are what END_FINALLY expects
                m = K_HANDLER;
            } else if ((s->kinds[i] == K_NULL || s->kinds[i] == K_MAYBE_NULL || kind_is_value(s->kinds[i]))
                && (kinds[i] == K_NULL || kinds[i] == K_MAYBE_NULL || kind_is_value(kinds[i]))) {
                bool any_null = s->kinds[i] == K_NULL || s->kinds[i] == K_MAYBE_NULL || kinds[i] == K_NULL || kinds[i] == K_MAYBE_NULL;
                m = any_null ? K_MAYBE_NULL : K_OBJ;
            }
            s->kinds[i] = m;
            changed = true;
        }
    }
    if (changed) {
        bool queued = false;
        for (size_t i = 0; i < v->n_work; ++i) {
            if (v->work[i] == off) {
                queued = true;
                break;
            }
        }
        if (!queued) {
            v->work[v->n_work++] = off;
        }
    }
    return true;
}

// The abstract run of one instruction.  stack holds depth kinds, bottom
// first; it has room for max_stack + 8 entries.
#define NEED(n) do { if (depth < (int)(n)) return false; } while (0)
#define TOPK(i) (stack[depth - 1 - (i)])
#define REQ_VALUE(i) do { if (!kind_is_value(TOPK(i))) return false; } while (0)
#define REQ_VALUES(n) do { NEED(n); for (int _i = 0; _i < (int)(n); ++_i) REQ_VALUE(_i); } while (0)
#define POPN(n) (depth -= (n))
#define PUSHK(k) (stack[depth++] = (uint8_t)(k))

static bool step(verify_t *v, size_t off, const insn_t *in, uint8_t *stack, int depth, blk_t *blk, int blocks) {
    byte op = in->op;
    size_t next = off + in->size;
    int room = (int)v->max_stack;

    // jump targets that carry their own states
    switch (op) {
        case PX_BC_LOAD_CONST_STRING:
        case PX_BC_LOAD_NAME:
        case PX_BC_LOAD_GLOBAL:
        case PX_BC_LOAD_CONST_OBJ:
        case PX_BC_LOAD_CONST_SMALL_INT:
        case PX_BC_LOAD_CONST_FALSE:
        case PX_BC_LOAD_CONST_TRUE:
        case PX_BC_LOAD_BUILD_CLASS:
            PUSHK(K_OBJ);
            break;
        case PX_BC_LOAD_CONST_NONE:
            PUSHK(K_NONE);
            break;
        case PX_BC_LOAD_NULL:
            PUSHK(K_NULL);
            break;
        case PX_BC_LOAD_FAST_N:
            if (!use_slot(v, in->arg, SLOT_READ)) return false;
            PUSHK(K_OBJ);
            break;
        case PX_BC_LOAD_DEREF:
            if (!use_slot(v, in->arg, 2)) return false;
            PUSHK(K_OBJ);
            break;
        case PX_BC_STORE_FAST_N:
            if (!use_slot(v, in->arg, 1)) return false;
            REQ_VALUES(1);
            POPN(1);
            break;
        case PX_BC_STORE_DEREF:
            if (!use_slot(v, in->arg, 2)) return false;
            REQ_VALUES(1);
            POPN(1);
            break;
        case PX_BC_DELETE_FAST:
            if (!use_slot(v, in->arg, 1)) return false;
            break;
        case PX_BC_DELETE_DEREF:
            if (!use_slot(v, in->arg, 2)) return false;
            break;
        case PX_BC_LOAD_ATTR:
            REQ_VALUES(1);
            TOPK(0) = K_OBJ;
            break;
        case PX_BC_LOAD_METHOD:
            REQ_VALUES(1);
            TOPK(0) = K_OBJ;
            PUSHK(K_MAYBE_NULL);
            break;
        case PX_BC_LOAD_SUPER_METHOD:
            // (self) -> with the class loaded: (method, self)
            REQ_VALUES(2);
            POPN(2);
            PUSHK(K_OBJ);
            break;
        case PX_BC_STORE_NAME:
        case PX_BC_STORE_GLOBAL:
        case PX_BC_IMPORT_STAR:
        case PX_BC_POP_TOP:
            if (op == PX_BC_POP_TOP) {
                NEED(1);
                if (TOPK(0) == K_ITER || TOPK(0) == K_POISON) {
                    // iterator words are dropped only as a whole
                    if (TOPK(0) == K_POISON) return false;
                }
            } else {
                REQ_VALUES(1);
            }
            POPN(1);
            break;
        case PX_BC_STORE_ATTR:
            // (value or null, obj)
            NEED(2);
            REQ_VALUE(0);
            if (!kind_is_value_or_null(TOPK(1))) return false;
            POPN(2);
            break;
        case PX_BC_DELETE_NAME:
        case PX_BC_DELETE_GLOBAL:
            break;
        case PX_BC_IMPORT_NAME:
            REQ_VALUES(2);
            POPN(2);
            PUSHK(K_OBJ);
            break;
        case PX_BC_IMPORT_FROM:
            REQ_VALUES(1);
            PUSHK(K_OBJ);
            break;
        case PX_BC_LOAD_SUBSCR:
            REQ_VALUES(2);
            POPN(2);
            PUSHK(K_OBJ);
            break;
        case PX_BC_STORE_SUBSCR:
            // (value or null, obj, index)
            NEED(3);
            REQ_VALUE(0);
            REQ_VALUE(1);
            if (!kind_is_value_or_null(TOPK(2))) return false;
            POPN(3);
            break;
        case PX_BC_DUP_TOP: {
            REQ_VALUES(1);
            uint8_t k = TOPK(0);
            PUSHK(k);
            break;
        }
        case PX_BC_DUP_TOP_TWO: {
            REQ_VALUES(2);
            uint8_t a = TOPK(1), b = TOPK(0);
            PUSHK(a);
            PUSHK(b);
            break;
        }
        case PX_BC_ROT_TWO: {
            NEED(2);
            if (!kind_is_value_or_null(TOPK(0)) || !kind_is_value_or_null(TOPK(1))) return false;
            uint8_t t = TOPK(0);
            TOPK(0) = TOPK(1);
            TOPK(1) = t;
            break;
        }
        case PX_BC_ROT_THREE: {
            NEED(3);
            for (int i = 0; i < 3; ++i) {
                if (!kind_is_value_or_null(TOPK(i))) return false;
            }
            uint8_t t = TOPK(0);
            TOPK(0) = TOPK(1);
            TOPK(1) = TOPK(2);
            TOPK(2) = t;
            break;
        }
        case PX_BC_BUILD_TUPLE:
        case PX_BC_BUILD_LIST:
        case PX_BC_BUILD_SET:
            if (in->arg > (size_t)depth) return false;
            REQ_VALUES(in->arg);
            POPN((int)in->arg);
            PUSHK(K_OBJ);
            break;
        case PX_BC_BUILD_MAP:
            PUSHK(K_OBJ);
            break;
        case PX_BC_STORE_MAP:
            REQ_VALUES(3);
            POPN(2);
            break;
        case PX_BC_BUILD_SLICE:
            if (in->arg != 2 && in->arg != 3) return false;
            REQ_VALUES(in->arg);
            POPN((int)in->arg);
            PUSHK(K_OBJ);
            break;
        case PX_BC_STORE_COMP: {
            size_t t = in->arg & 3;
            size_t pos = in->arg >> 2;
            size_t n_pop = t == 1 ? 2 : 1;
            if (t == 3 || pos >= (size_t)depth || pos < n_pop) return false;
            // the container, deep under the loop's iterator, and the item(s)
            REQ_VALUES(n_pop);
            REQ_VALUE(pos);
            POPN((int)n_pop);
            break;
        }
        case PX_BC_UNPACK_SEQUENCE:
            if (in->arg > 255) return false;
            REQ_VALUES(1);
            POPN(1);
            if (depth + (int)in->arg > room) return false;
            for (size_t i = 0; i < in->arg; ++i) PUSHK(K_OBJ);
            break;
        case PX_BC_UNPACK_EX: {
            if (in->arg > 0xFFFF) return false;
            size_t n = (in->arg & 0xFF) + ((in->arg >> 8) & 0xFF) + 1;
            REQ_VALUES(1);
            POPN(1);
            if (depth + (int)n > room) return false;
            for (size_t i = 0; i < n; ++i) PUSHK(K_OBJ);
            break;
        }
        case PX_BC_MAKE_FUNCTION:
            // free variables need cells; defaults need their values
            if (v->children[in->arg].n_free != 0 || v->children[in->arg].needs_defaults) return false;
            PUSHK(K_OBJ);
            break;
        case PX_BC_MAKE_FUNCTION_DEFARGS:
            if (v->children[in->arg].n_free != 0) return false;
            NEED(2);
            if (!kind_is_value_or_null(TOPK(0)) || !kind_is_value_or_null(TOPK(1))) return false;
            POPN(2);
            PUSHK(K_OBJ);
            break;
        case PX_BC_MAKE_CLOSURE:
        case PX_BC_MAKE_CLOSURE_DEFARGS: {
            size_t n = in->arg_byte;
            size_t extra = op == PX_BC_MAKE_CLOSURE_DEFARGS ? 2 : 0;
            if (n == 0 || n < v->children[in->arg].n_free || n + extra > (size_t)depth) return false;
            if (extra == 0 && v->children[in->arg].needs_defaults) return false;
            REQ_VALUES(n);
            for (size_t i = n; i < n + extra; ++i) {
                if (!kind_is_value_or_null(TOPK(i))) return false;
            }
            POPN((int)(n + extra));
            PUSHK(K_OBJ);
            break;
        }
        case PX_BC_CALL_FUNCTION:
        case PX_BC_CALL_FUNCTION_VAR_KW:
        case PX_BC_CALL_METHOD:
        case PX_BC_CALL_METHOD_VAR_KW: {
            if (in->arg > 0xFFFF) return false;
            size_t n = (in->arg & 0xFF) + 2 * ((in->arg >> 8) & 0xFF);
            bool var = op == PX_BC_CALL_FUNCTION_VAR_KW || op == PX_BC_CALL_METHOD_VAR_KW;
            bool meth = op == PX_BC_CALL_METHOD || op == PX_BC_CALL_METHOD_VAR_KW;
            size_t total = n + 1 + (var ? 1 : 0) + (meth ? 1 : 0);
            NEED(total);
            for (size_t i = 0; i < total; ++i) {
                // the self slot of a method call and the packed-argument
                // slot of a * / ** call may be null
                if (!kind_is_value_or_null(TOPK(i))) return false;
            }
            if (!kind_is_value(TOPK(total - 1))) return false;
            POPN((int)total);
            PUSHK(K_OBJ);
            break;
        }
        case PX_BC_JUMP:
            return merge_state(v, in->target, depth, stack, blocks, blk);
        case PX_BC_POP_JUMP_IF_TRUE:
        case PX_BC_POP_JUMP_IF_FALSE:
            REQ_VALUES(1);
            POPN(1);
            if (!merge_state(v, in->target, depth, stack, blocks, blk)) return false;
            break;
        case PX_BC_JUMP_IF_TRUE_OR_POP:
        case PX_BC_JUMP_IF_FALSE_OR_POP:
            REQ_VALUES(1);
            if (!merge_state(v, in->target, depth, stack, blocks, blk)) return false;
            POPN(1);
            break;
        case PX_BC_SETUP_EXCEPT:
        case PX_BC_SETUP_FINALLY: {
            if (blocks + 1 > (int)v->n_exc_stack) return false;
            // the handler starts with the exception (or an unwind count) on
            // the block's base, with its block still there
            blk[blocks] = BLK_MAKE(depth, op == PX_BC_SETUP_FINALLY, in->target);
            uint8_t save = stack[depth];
            stack[depth] = K_HANDLER;
            if (!merge_state(v, in->target, depth + 1, stack, blocks + 1, blk)) return false;
            stack[depth] = save;
            blocks += 1;
            break;
        }
        case PX_BC_SETUP_WITH: {
            if (blocks + 1 > (int)v->n_exc_stack) return false;
            REQ_VALUES(1);
            // (mgr) -> (exit, exit-self, result); the block's base is exit-self
            TOPK(0) = K_OBJ;
            PUSHK(K_OBJ);
            blk[blocks] = BLK_MAKE(depth, true, in->target) | BLK_WITH;
            uint8_t save = stack[depth];
            stack[depth] = K_HANDLER;
            if (!merge_state(v, in->target, depth + 1, stack, blocks + 1, blk)) return false;
            stack[depth] = save;
            PUSHK(K_OBJ);
            blocks += 1;
            break;
        }
        case PX_BC_WITH_CLEANUP: {
            // (exit, exit-self, X); the call writes two slots above X
            NEED(3);
            if (TOPK(0) != K_NONE && TOPK(0) != K_HANDLER) return false;
            if (!kind_is_value(TOPK(1)) || !kind_is_value(TOPK(2))) return false;
            if (depth + 2 > room) return false;
            uint8_t x = TOPK(0);
            POPN(3);
            PUSHK(x);
            break;
        }
        case PX_BC_END_FINALLY:
            NEED(1);
            if (blocks < 1) return false;
            if (TOPK(0) != K_NONE && TOPK(0) != K_HANDLER) return false;
            POPN(1);
            blocks -= 1;
            break;
        case PX_BC_POP_EXCEPT_JUMP:
            if (blocks < 1) return false;
            return merge_state(v, in->target, depth, stack, blocks - 1, blk);
        case PX_BC_UNWIND_JUMP: {
            size_t n_blocks = in->arg_byte & 0x7F;
            bool is_for = (in->arg_byte & 0x80) != 0;
            if (n_blocks == 0 || (int)n_blocks > blocks) return false;
            // The interpreter parks the destination and a count on the stack
            // and leaves the blocks one by one: a finally block not yet
            // running runs first, above what is parked; one already running
            // drops the stack to its base.
            int cur = depth + 1;
            if (cur + 1 > room) return false;
            for (size_t k = 0; k < n_blocks; ++k) {
                blk_t b = blk[blocks - 1 - k];
                if (b & BLK_FINALLY) {
                    int base = BLK_BASE(b);
                    if (BLK_RUNNING_AT(b, off)) {
                        cur = base + 1;
                    } else {
                        size_t shift = (size_t)(cur + 1) - (size_t)(base + 1);
                        size_t h = BLK_HANDLER(b);
                        if (shift > 0xFFFF) return false;
                        if (shift > v->shift_at[h]) {
                            v->shift_at[h] = (uint16_t)shift;
                        }
                        if (b & BLK_WITH) {
                            // the context manager's exit reads its method and
                            // self right under what is parked, and drops them
                            if (cur != base + 1 || base < 2) return false;
                            cur = base - 1;
                        }
                    }
                }
            }
            int d = cur - 1;
            if (is_for) {
                if (d < 4) return false;
                for (int i = 0; i < 4; ++i) {
                    if (stack[d - 1 - i] != K_ITER) return false;
                }
                d -= 4;
            }
            return merge_state(v, in->target, d, stack, blocks - (int)n_blocks, blk);
        }
        case PX_BC_GET_ITER:
            REQ_VALUES(1);
            TOPK(0) = K_OBJ;
            break;
        case PX_BC_GET_ITER_STACK:
            REQ_VALUES(1);
            if (depth + 3 > room) return false;
            TOPK(0) = K_ITER;
            PUSHK(K_ITER);
            PUSHK(K_ITER);
            PUSHK(K_ITER);
            break;
        case PX_BC_FOR_ITER: {
            // an iterator buffer from GET_ITER_STACK, or the same shape built
            // by hand (null, iterator, two scratch words)
            NEED(4);
            bool buffer = TOPK(0) == K_ITER && TOPK(1) == K_ITER && TOPK(2) == K_ITER && TOPK(3) == K_ITER;
            bool by_hand = TOPK(3) == K_NULL && kind_is_value(TOPK(2)) && TOPK(1) != K_ITER && TOPK(0) != K_ITER
                && TOPK(1) != K_POISON && TOPK(0) != K_POISON;
            if (!buffer && !by_hand) return false;
            if (!merge_state(v, in->target, depth - 4, stack, blocks, blk)) return false;
            PUSHK(K_OBJ);
            break;
        }
        case PX_BC_RETURN_VALUE:
            REQ_VALUES(1);
            // a return through finally blocks parks the value and a marker
            // just above each block's base: always below the current depth + 2
            // a return through a finally block not yet running parks the value
            // and a marker on the block's base: its handler runs one deeper
            for (int k = 0; k < blocks; ++k) {
                if ((blk[k] & BLK_FINALLY) && !BLK_RUNNING_AT(blk[k], off) && v->shift_at[BLK_HANDLER(blk[k])] < 1) {
                    v->shift_at[BLK_HANDLER(blk[k])] = 1;
                }
            }
            return true;
        case PX_BC_RAISE_LAST:
            return true;
        case PX_BC_RAISE_OBJ:
            REQ_VALUES(1);
            return true;
        case PX_BC_RAISE_FROM:
            REQ_VALUES(2);
            return true;
        case PX_BC_YIELD_VALUE:
            if (!v->is_generator) return false;
            REQ_VALUES(1);
            TOPK(0) = K_OBJ;
            break;
        case PX_BC_YIELD_FROM:
            if (!v->is_generator) return false;
            REQ_VALUES(2);
            POPN(2);
            PUSHK(K_OBJ);
            break;
        default:
            if (op >= 0x70 && op <= 0xAF) {
                PUSHK(K_OBJ);
            } else if (op >= 0xB0 && op <= 0xBF) {
                if (!use_slot(v, op - 0xB0, SLOT_READ)) return false;
                PUSHK(K_OBJ);
            } else if (op >= 0xC0 && op <= 0xCF) {
                if (!use_slot(v, op - 0xC0, 1)) return false;
                REQ_VALUES(1);
                POPN(1);
            } else if (op >= 0xD0 && op <= 0xD3) {
                REQ_VALUES(1);
                TOPK(0) = K_OBJ;
            } else if (op >= 0xD7 && op <= 0xF9) {
                REQ_VALUES(2);
                POPN(2);
                PUSHK(K_OBJ);
            } else {
                return false;
            }
            break;
    }
    if (depth > room) {
        return false;
    }
    if (!falls_through(op)) {
        return true;
    }
    if (next >= v->code_len) {
        // running off the end of the bytecode
        return false;
    }
    return merge_state(v, next, depth, stack, blocks, blk);
}

// Verifies one function's data.  free_var_count receives the number of
// free-variable slots (parameters named "*"), so the parent can check that
// the function is only made as a closure.
static void verify_function(const byte *data, size_t len, size_t n_children, const child_info_t *children,
    const qstr_short_t *qstr_table, size_t n_qstr, size_t n_obj, child_info_t *info_out) {
    const byte *end = data + len;
    const byte *p = data;
    // signature, bounds-checked
    px_bytecode_prelude_t pre;
    {
        const byte *q = p;
        size_t n = 0;
        while (q < end && (*q & 0x80)) {
            ++q;
            if (++n > 8) {
                incompatible();
            }
        }
        if (q >= end) {
            incompatible();
        }
        px_bc_decode_signature(&p, &pre);
    }
    {
        const byte *q = p;
        size_t n = 0;
        while (q < end && (*q & 0x80)) {
            ++q;
            if (++n > 4) {
                incompatible();
            }
        }
        if (q >= end) {
            incompatible();
        }
        px_bc_decode_size_header(&p, &pre.n_info, &pre.n_cell);
    }
    if (pre.n_state > 0xFFFF || pre.n_exc_stack > 0xFF || pre.n_pos_args > 0xFF || pre.n_kwonly_args > 0xFF) {
        incompatible();
    }
    if (pre.n_def_pos_args > pre.n_pos_args) {
        incompatible();
    }
    size_t n_args = pre.n_pos_args + pre.n_kwonly_args + ((pre.scope_flags & PX_SCOPE_FLAG_VARARGS) ? 1 : 0)
        + ((pre.scope_flags & PX_SCOPE_FLAG_VARKEYWORDS) ? 1 : 0);
    if (n_args > pre.n_state) {
        incompatible();
    }
    if (pre.n_info > (size_t)(end - p) || pre.n_cell > (size_t)(end - p) - pre.n_info) {
        incompatible();
    }
    pre.code_info = p;
    pre.cells = p + pre.n_info;
    pre.opcodes = pre.cells + pre.n_cell;
    if (pre.opcodes >= end) {
        incompatible();
    }

    verify_t v = {};
    v.code = pre.opcodes;
    v.code_len = (size_t)(end - pre.opcodes);
    v.n_state = pre.n_state;
    v.n_exc_stack = pre.n_exc_stack;
    v.n_children = n_children;
    v.n_qstr = n_qstr;
    v.n_obj = n_obj;
    v.is_generator = (pre.scope_flags & PX_SCOPE_FLAG_GENERATOR) != 0;
    v.children = children;

    // local slot roles: fast locals and cells never mix
    v.slot_class = (uint8_t *)m_malloc0(pre.n_state);
    const byte *ci = pre.code_info;
    const byte *ci_end = pre.cells;
    size_t name;
    if (!vdecode_uint(&ci, ci_end, &name) || name >= n_qstr) {
        incompatible();
    }
    // Named parameters are plain locals (or cells, below).  A slot named "*"
    // has no name of its own: the implicit argument of a comprehension, or a
    // free variable that the closure's cells fill; its uses decide which.
    bool *unnamed = (bool *)m_malloc0(pre.n_state);
    bool *cell_ok = (bool *)m_malloc0(pre.n_state);
    for (size_t i = 0; i < pre.n_pos_args + pre.n_kwonly_args; ++i) {
        if (!vdecode_uint(&ci, ci_end, &name) || name >= n_qstr) {
            incompatible();
        }
        if (qstr_table[name] == PX_QSTR__star_) {
            unnamed[i] = true;
        } else {
            v.slot_class[i] = 1;
        }
    }
    // line table: well-formed entries within the code info
    while (ci < ci_end) {
        if (*ci & 0x80) {
            if (ci + 1 >= ci_end) {
                incompatible();
            }
            ci += 2;
        } else {
            ci += 1;
        }
    }
    for (size_t i = 0; i < pre.n_cell; ++i) {
        size_t slot = pre.cells[i];
        if (slot >= n_args && slot >= pre.n_state) {
            incompatible();
        }
        if (slot >= pre.n_state) {
            incompatible();
        }
        v.slot_class[slot] = 2;
        unnamed[slot] = false;  // the frame makes this cell itself
        cell_ok[slot] = true;
    }
    for (size_t i = 0; i < pre.n_pos_args; ++i) {
        if (unnamed[i]) {
            cell_ok[i] = true;  // possibly a free variable: its closure must supply a cell
        }
    }
    v.cell_ok = cell_ok;

    // pass 1: instruction boundaries and operands
    v.is_start = (uint8_t *)m_malloc0(v.code_len);
    size_t off = 0;
    size_t n_insn = 0;
    insn_t in;
    while (off < v.code_len) {
        if (!decode_insn(&v, off, &in)) {
            incompatible();
        }
        v.is_start[off] = 1;
        off += in.size;
        ++n_insn;
    }
    off = 0;
    while (off < v.code_len) {
        decode_insn(&v, off, &in);
        if (in.target >= 0 && !v.is_start[in.target]) {
            incompatible();
        }
        off += in.size;
    }

    // the highest local slot bounds the stack from above: locals sit at the
    // top of the frame, the stack grows from its bottom
    size_t max_local = 0;
    bool any_local = false;
    off = 0;
    while (off < v.code_len) {
        decode_insn(&v, off, &in);
        size_t slot = (size_t)-1;
        switch (in.op) {
            case PX_BC_LOAD_FAST_N: case PX_BC_STORE_FAST_N: case PX_BC_DELETE_FAST:
            case PX_BC_LOAD_DEREF: case PX_BC_STORE_DEREF: case PX_BC_DELETE_DEREF:
                slot = in.arg;
                break;
            default:
                if (in.op >= 0xB0 && in.op <= 0xCF) {
                    slot = in.op & 0x0F;
                }
        }
        if (slot != (size_t)-1) {
            if (slot >= pre.n_state) {
                incompatible();
            }
            if (!any_local || slot > max_local) {
                max_local = slot;
                any_local = true;
            }
        }
        off += in.size;
    }
    size_t n_locals = n_args;
    for (size_t i = 0; i < pre.n_cell; ++i) {
        if ((size_t)pre.cells[i] + 1 > n_locals) {
            n_locals = pre.cells[i] + 1;
        }
    }
    if (any_local && max_local + 1 > n_locals) {
        n_locals = max_local + 1;
    }
    if (n_locals > pre.n_state) {
        incompatible();
    }
    v.max_stack = pre.n_state - n_locals;

    // pass 2: the abstract run
    v.states = (vstate_t *)m_malloc(px_checked_mul(v.code_len, sizeof(vstate_t)));
    for (size_t i = 0; i < v.code_len; ++i) {
        v.states[i].depth = -1;
    }
    // each instruction's state is recorded once; its kinds take depth bytes
    v.kind_pool_size = px_checked_mul(n_insn, v.max_stack + 1);
    v.kind_pool = (uint8_t *)m_malloc_without_collect(v.kind_pool_size + 1);
    v.work = (size_t *)m_malloc_without_collect(px_checked_mul(n_insn + 1, sizeof(size_t)) * 2);
    v.shift_at = (uint16_t *)m_malloc_without_collect(px_checked_mul(v.code_len, sizeof(uint16_t)));
    memset(v.shift_at, 0, v.code_len * sizeof(uint16_t));
    v.blk_pool_size = px_checked_mul(n_insn, v.n_exc_stack + 1);
    v.blk_pool = (blk_t *)m_malloc_without_collect(px_checked_mul(v.blk_pool_size + 1, sizeof(blk_t)));
    uint8_t *stack = (uint8_t *)m_malloc_without_collect(v.max_stack + 16);
    blk_t *bstack = (blk_t *)m_malloc_without_collect((v.n_exc_stack + 2) * sizeof(blk_t));
    uint8_t empty = 0;
    blk_t no_blocks = 0;
    if (!merge_state(&v, 0, 0, &empty, 0, &no_blocks)) {
        incompatible();
    }
    size_t budget = px_checked_mul(n_insn, 8) + 64;  // joins settle after a few rounds
    while (v.n_work > 0) {
        if (budget-- == 0) {
            incompatible();
        }
        size_t at = v.work[--v.n_work];
        vstate_t *s = &v.states[at];
        memcpy(stack, s->kinds, s->depth);
        memcpy(bstack, s->blk, s->blocks * sizeof(blk_t));
        decode_insn(&v, at, &in);
        if (!step(&v, at, &in, stack, s->depth, bstack, s->blocks)) {
#ifdef PXB_VERIFY_TRACE
            px_debug_printf("pxb verify: n_state=%u n_args=%u n_locals=%u max_stack=%u blocks=%u/%u at %u op %02x depth %d kinds:",
                (unsigned)pre.n_state, (unsigned)n_args, (unsigned)n_locals, (unsigned)v.max_stack, (unsigned)s->blocks,
                (unsigned)v.n_exc_stack, (unsigned)at, in.op, s->depth);
            for (int k = 0; k < s->depth; ++k) {
                px_debug_printf(" %d", s->kinds[k]);
            }
            px_debug_printf("\n data:");
            for (size_t k = 0; k < len; ++k) {
                px_debug_printf(" %02x", data[k]);
            }
            px_debug_printf("\n cells:");
            for (size_t k = 0; k < pre.n_cell; ++k) {
                px_debug_printf(" %u", pre.cells[k]);
            }
            px_debug_printf("\n");
#endif
            px_pxb_reject_offset = at;
            px_pxb_reject_op = in.op;
            incompatible();
        }
        if (v.n_work > 2 * (n_insn + 1)) {
            incompatible();
        }
    }
    // Instructions the analysis never reached cannot run: every way control
    // moves (fall-through, jumps, handlers, unwinding, loop exits, resumed
    // generators) was followed.
    // A finally block entered by a return or an unwind jump runs above what
    // they park: every instruction inside such a running handler must still
    // fit when shifted up by that much (plus what the instruction itself
    // parks or writes above the top).
    for (size_t i = 0; i < v.code_len; ++i) {
        vstate_t *st = &v.states[i];
        if (!v.is_start[i] || st->depth < 0) {
            continue;
        }
        size_t shift = 0;
        for (int k = 0; k < st->blocks; ++k) {
            blk_t b = st->blk[k];
            if ((b & BLK_FINALLY) && BLK_RUNNING_AT(b, i)) {
                shift += v.shift_at[BLK_HANDLER(b)];
            }
        }
        size_t need = st->depth + shift;
        byte op = v.code[i];
        if (op == PX_BC_UNWIND_JUMP) {
            need += 2;
        } else if (op == PX_BC_WITH_CLEANUP) {
            // the exit call's three arguments go above the top: two more
            // slots after an exception or a normal exit, one more when an
            // unwind count (the shifted case) is on top
            size_t a = st->depth + 2;
            size_t b = st->depth + shift + (shift > 0 ? 1 : 0);
            need = a > b ? a : b;
        }
        if (need > v.max_stack) {
            incompatible();
        }
    }
    m_free(stack);
    m_free(v.shift_at);
    m_free(bstack);
    m_free(v.blk_pool);
    m_free(v.work);
    m_free(v.kind_pool);
    m_free(v.states);
    m_free(v.is_start);
    m_free(v.slot_class);
    // unnamed parameters used as cells are free variables: the function
    // must be made as a closure with at least that many cells
    size_t n_free = 0;
    for (size_t i = 0; i < pre.n_pos_args; ++i) {
        if (unnamed[i] && v.slot_class[i] == 2) {
            n_free = i + 1;
        }
    }
    for (size_t i = pre.n_pos_args; i < pre.n_pos_args + pre.n_kwonly_args; ++i) {
        if (unnamed[i] && v.slot_class[i] == 2) {
            incompatible();  // keyword-only slots are never filled by a closure
        }
    }
    if (n_free > 255) {
        incompatible();
    }
    m_free(unnamed);
    m_free(cell_ok);
    info_out->n_free = (uint8_t)n_free;
    info_out->needs_defaults = pre.n_def_pos_args > 0 || (pre.scope_flags & PX_SCOPE_FLAG_DEFKWARGS) != 0;
}

// Loads one raw code and its children (depth first), verifying each.
static px_raw_code_t *load_raw_code(load_ctx_t *c, size_t depth, child_info_t *info) {
    if (depth > PXB_MAX_NESTING) {
        incompatible();
    }
    px_cstack_check();
    size_t kind_len = read_uint(c);
    if ((kind_len & 3) != 0) {
        incompatible();
    }
    bool has_children = (kind_len & 4) != 0;
    size_t fun_data_len = kind_len >> 3;
    if (fun_data_len == 0 || fun_data_len > (size_t)(c->end - c->p)) {
        incompatible();
    }
    byte *fun_data = (byte *)m_malloc_without_collect(fun_data_len);
    memcpy(fun_data, read_bytes(c, fun_data_len), fun_data_len);

    px_raw_code_t **children = NULL;
    size_t n_children = 0;
    child_info_t *child_info = NULL;
    if (has_children) {
        n_children = read_len(c);  // each child takes at least two bytes
        children = (px_raw_code_t **)m_malloc(px_checked_mul(n_children + 1, sizeof(px_raw_code_t *)));
        child_info = (child_info_t *)m_malloc_without_collect(px_checked_mul(n_children + 1, sizeof(child_info_t)));
        for (size_t i = 0; i < n_children; ++i) {
            children[i] = load_raw_code(c, depth + 1, &child_info[i]);
        }
    }
    verify_function(fun_data, fun_data_len, n_children, child_info, c->context->constants.qstr_table, c->n_qstr, c->n_obj, info);
    if (child_info != NULL) {
        m_free(child_info);
    }

    // scope flags: bit 6 of each signature byte after the first
    uint16_t scope_flags = 0;
    const byte *sig = fun_data;
    for (unsigned i = 0; (*sig & 0x80) && i < 16; ++i) {
        ++sig;
        scope_flags |= (uint16_t)(((*sig >> 6) & 1) << i);
    }
    px_raw_code_t *rc = px_emit_glue_new_raw_code();
    px_emit_glue_assign_bytecode(rc, fun_data, children, scope_flags);
    rc->fun_data_len = fun_data_len;
    return rc;
}

static void reader_close(void *ctx_in) {
    px_reader_t *reader = (px_reader_t *)((byte *)ctx_in + sizeof(nlr_jump_callback_node_t));
    reader->close(reader->data);
}

typedef struct _close_ctx_t {
    nlr_jump_callback_node_t node;
    px_reader_t reader;
} close_ctx_t;

void px_raw_code_load(px_reader_t *reader, px_compiled_module_t *cm) {
    close_ctx_t ctx;
    ctx.reader = *reader;
    nlr_push_jump_callback(&ctx.node, reader_close);

    // the whole file, so that every length can be checked against it
    vstr_t vstr;
    vstr_init(&vstr, 256);
    for (;;) {
        px_uint_t b = reader->readbyte(reader->data);
        if (b == PX_READER_EOF) {
            break;
        }
        vstr_add_byte(&vstr, (byte)b);
    }
    load_ctx_t c;
    c.p = (const byte *)vstr.buf;
    c.end = c.p + vstr.len;
    c.context = cm->context;

    byte header[4];
    for (int i = 0; i < 4; ++i) {
        header[i] = read_byte(&c);
    }
    if (header[0] == PXB_PARENT_MAGIC) {
        px_raise_ValueError(PX_ERROR_TEXT("file is for another interpreter: recompile it with zorvant compile"));
    }
    if (header[0] != PXB_MAGIC || header[1] != PXB_VERSION) {
        incompatible();
    }
    unsigned arch = (header[2] >> 2) & 0x2F;
    if (arch != 0) {
        if ((header[2] & 3) != 3 || header[3] > PXB_SMALL_INT_BITS) {
            incompatible();
        }
        px_raise_ValueError(PX_ERROR_TEXT("native code in .pxb not supported"));
    }
    if (header[3] > PXB_SMALL_INT_BITS || (header[2] & 0x40)) {
        incompatible();
    }

    size_t n_qstr = read_len(&c);
    size_t n_obj = read_len(&c);
    if (n_qstr == 0) {
        incompatible();  // entry 0 names the source file
    }
    c.n_qstr = n_qstr;
    c.n_obj = n_obj;
    size_t qstr_words = px_checked_add(px_checked_mul(n_qstr, 2), 3) / 4;
    px_obj_t *tables = (px_obj_t *)m_malloc(px_checked_mul(px_checked_add(qstr_words, n_obj), sizeof(px_obj_t)));
    qstr_short_t *qstr_table = (qstr_short_t *)tables;
    px_obj_t *obj_table = tables + qstr_words;
    cm->context->constants.qstr_table = qstr_table;
    cm->context->constants.obj_table = obj_table;
    for (size_t i = 0; i < n_qstr; ++i) {
        qstr q = load_qstr(&c);
        if (q > 0xFFFF) {
            px_raise_RuntimeError(PX_ERROR_TEXT("too many interned names"));
        }
        qstr_table[i] = (qstr_short_t)q;
    }
    for (size_t i = 0; i < n_obj; ++i) {
        obj_table[i] = load_obj(&c, 0);
    }
    child_info_t info;
    cm->rc = load_raw_code(&c, 0, &info);
    if (info.n_free != 0 || info.needs_defaults || c.p != c.end) {
        // the module itself cannot have free variables; trailing bytes are not ours
        incompatible();
    }
    vstr_clear(&vstr);
    nlr_pop_jump_callback(true);
}

void px_raw_code_load_file(qstr filename, px_compiled_module_t *cm) {
    px_reader_t reader;
    px_reader_new_file(&reader, filename);
    px_raw_code_load(&reader, cm);
}

void px_raw_code_load_mem(const byte *buf, size_t len, px_compiled_module_t *cm) {
    px_reader_t reader;
    px_reader_new_mem(&reader, buf, len, 0);
    px_raw_code_load(&reader, cm);
}

// ---------------------------------------------------------------------------
// Saving: the producer side, used by `zorvant compile`.

typedef struct _save_ctx_t {
    const px_print_t *print;
    size_t max_qstr;
    size_t max_obj;
    bool any_obj;
} save_ctx_t;

static void save_byte(save_ctx_t *s, byte b) {
    s->print->print_strn(s->print->data, (const char *)&b, 1);
}

static void save_uint(save_ctx_t *s, size_t v) {
    byte buf[8];
    int n = 0;
    do {
        buf[n++] = v & 0x7F;
        v >>= 7;
    } while (v != 0);
    while (n > 1) {
        save_byte(s, buf[--n] | 0x80);
    }
    save_byte(s, buf[0]);
}

static void save_bytes(save_ctx_t *s, const void *p, size_t n) {
    s->print->print_strn(s->print->data, (const char *)p, n);
}

// What the writer needs of one function, found by walking its code: where
// it ends, how many children it makes, and the highest table indexes used.
typedef struct _fun_extent_t {
    size_t len;
    size_t n_children;
} fun_extent_t;

static void note_qstr(save_ctx_t *s, size_t i) {
    if (i > s->max_qstr) {
        s->max_qstr = i;
    }
}

static fun_extent_t measure_function(save_ctx_t *s, const byte *data) {
    px_bytecode_prelude_t pre;
    px_bc_decode_prelude(data, &pre);
    const byte *ci = pre.code_info;
    note_qstr(s, px_decode_uint(&ci));
    for (size_t i = 0; i < pre.n_pos_args + pre.n_kwonly_args; ++i) {
        note_qstr(s, px_decode_uint(&ci));
    }
    // The emitter drops unreachable code, so the code ends at the first
    // instruction that does not fall through with no jump target beyond it.
    const byte *ip = pre.opcodes;
    const byte *max_target = ip;
    fun_extent_t ext = {0, 0};
    for (;;) {
        byte op = *ip;
        const byte *p = ip + 1;
        int kind = op_operand_kind(op);
        size_t arg = 0;
        if (kind == PX_BC_OPK_QSTR || kind == PX_BC_OPK_OBJ || kind == PX_BC_OPK_CHILD || kind == PX_BC_OPK_CHILD_B || kind == PX_BC_OPK_UINT) {
            arg = px_decode_uint(&p);
            if (kind == PX_BC_OPK_CHILD_B) {
                p += 1;
            }
        } else if (kind == PX_BC_OPK_SINT) {
            px_bc_decode_sint(&p);
        } else if (kind == PX_BC_OPK_SLABEL || kind == PX_BC_OPK_ULABEL || kind == PX_BC_OPK_SLABEL_B) {
            int32_t rel = px_bc_decode_label(&p, op <= PX_BC_LAST_SIGNED_LABEL_OPCODE);
            const byte *t = p + rel;
            if (op == PX_BC_UNWIND_JUMP) {
                p += 1;
                t = p - 1 + rel;
            }
            if (t > max_target) {
                max_target = t;
            }
        }
        if (kind == PX_BC_OPK_QSTR) {
            note_qstr(s, arg);
        } else if (kind == PX_BC_OPK_OBJ) {
            if (!s->any_obj || arg > s->max_obj) {
                s->max_obj = arg;
                s->any_obj = true;
            }
        } else if (kind == PX_BC_OPK_CHILD || kind == PX_BC_OPK_CHILD_B) {
            if (arg + 1 > ext.n_children) {
                ext.n_children = arg + 1;
            }
        }
        ip = p;
        if (!falls_through(op) && ip > max_target) {
            break;
        }
    }
    ext.len = (size_t)(ip - data);
    return ext;
}

static void save_raw_code(save_ctx_t *s, const byte *data, px_raw_code_t *const *children) {
    fun_extent_t ext = measure_function(s, data);
    save_uint(s, (ext.len << 3) | (ext.n_children > 0 ? 4 : 0));
    save_bytes(s, data, ext.len);
    if (ext.n_children > 0) {
        save_uint(s, ext.n_children);
        for (size_t i = 0; i < ext.n_children; ++i) {
            save_raw_code(s, children[i]->fun_data, children[i]->children);
        }
    }
}

static void measure_tree(save_ctx_t *s, const byte *data, px_raw_code_t *const *children) {
    fun_extent_t ext = measure_function(s, data);
    for (size_t i = 0; i < ext.n_children; ++i) {
        measure_tree(s, children[i]->fun_data, children[i]->children);
    }
}

static void save_obj(save_ctx_t *s, px_obj_t o) {
    if (o == px_const_none) {
        save_byte(s, PX_PERSISTENT_OBJ_NONE);
    } else if (o == px_const_false) {
        save_byte(s, PX_PERSISTENT_OBJ_FALSE);
    } else if (o == px_const_true) {
        save_byte(s, PX_PERSISTENT_OBJ_TRUE);
    } else if (o == PX_ROM_ELLIPSIS) {
        save_byte(s, PX_PERSISTENT_OBJ_ELLIPSIS);
    } else if (px_obj_is_str(o) || px_obj_is_type(o, &px_type_bytes)) {
        size_t len;
        const char *data = px_obj_str_get_data(o, &len);
        save_byte(s, px_obj_is_str(o) ? PX_PERSISTENT_OBJ_STR : PX_PERSISTENT_OBJ_BYTES);
        save_uint(s, len);
        save_bytes(s, data, len);
        save_byte(s, 0);
    } else if (px_obj_is_type(o, &px_type_tuple)) {
        size_t len;
        px_obj_t *items;
        px_obj_tuple_get(o, &len, &items);
        save_byte(s, PX_PERSISTENT_OBJ_TUPLE);
        save_uint(s, len);
        for (size_t i = 0; i < len; ++i) {
            save_obj(s, items[i]);
        }
    } else {
        // numbers travel as text in their repr form
        byte type;
        if (px_obj_is_int(o)) {
            type = PX_PERSISTENT_OBJ_INT;
        } else if (px_obj_is_float(o)) {
            type = PX_PERSISTENT_OBJ_FLOAT;
        } else if (px_obj_is_type(o, &px_type_complex)) {
            type = PX_PERSISTENT_OBJ_COMPLEX;
        } else {
            px_raise_ValueError(PX_ERROR_TEXT("can't save this constant"));
        }
        vstr_t vstr;
        px_print_t print;
        vstr_init_print(&vstr, 16, &print);
        if (type == PX_PERSISTENT_OBJ_COMPLEX) {
            px_float_t re, im;
            px_obj_get_complex(o, &re, &im);
            if (re != 0.0f || std::signbit(re)) {
                px_obj_print_helper(&print, px_obj_new_float(re), PRINT_REPR);
                if (!(im < 0.0f) && !std::signbit(im)) {
                    vstr_add_byte(&vstr, '+');
                }
            }
            px_obj_print_helper(&print, px_obj_new_float(im), PRINT_REPR);
            vstr_add_byte(&vstr, 'j');
        } else {
            px_obj_print_helper(&print, o, PRINT_REPR);
        }
        save_byte(s, type);
        save_uint(s, vstr.len);
        save_bytes(s, vstr.buf, vstr.len);
        vstr_clear(&vstr);
    }
}

void px_raw_code_save(px_obj_t module_fun, const px_print_t *print) {
    const px_obj_fun_bc_t *fun = (const px_obj_fun_bc_t *)PX_OBJ_TO_PTR(module_fun);
    const px_module_constants_t *consts = &fun->context->constants;
    save_ctx_t s = {print, 0, 0, false};
    measure_tree(&s, fun->bytecode, fun->child_table);

    byte header[4] = {PXB_MAGIC, PXB_VERSION, 0, PXB_SMALL_INT_BITS};
    save_bytes(&s, header, 4);
    size_t n_qstr = s.max_qstr + 1;
    size_t n_obj = s.any_obj ? s.max_obj + 1 : 0;
    save_uint(&s, n_qstr);
    save_uint(&s, n_obj);
    for (size_t i = 0; i < n_qstr; ++i) {
        qstr q = consts->qstr_table[i];
        if (q <= PXB_STATIC_QSTR_MAX) {
            save_uint(&s, (q << 1) | 1);
        } else {
            size_t len;
            const byte *data = qstr_data(q, &len);
            save_uint(&s, len << 1);
            save_bytes(&s, data, len);
            save_byte(&s, 0);
        }
    }
    for (size_t i = 0; i < n_obj; ++i) {
        save_obj(&s, consts->obj_table[i]);
    }
    save_raw_code(&s, fun->bytecode, fun->child_table);
}
