// The parser: a table-driven recursive-descent parser that keeps its own
// rule stack and result stack instead of recursing, and simplifies the tree
// while it builds it (pass-through rules, folded constants, const() names,
// constant tuples).

#include <initializer_list>

#include "py/parse.h"
#include "py/lexer.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/grammar.h"

// An action byte holds a count or list variant in bits 0-3, the kind in bits 4-5 and two flags
// above. RULE_ACT_LIST is the OR and AND bits together, so a kind must be compared after masking
// and not tested bit by bit.
#define RULE_ACT_ARG_MASK (0x0f)
#define RULE_ACT_KIND_MASK (0x30)
#define RULE_ACT_ALLOW_IDENT (0x40)
#define RULE_ACT_ADD_BLANK (0x80)
#define RULE_ACT_OR (0x10)
#define RULE_ACT_AND (0x20)
#define RULE_ACT_LIST (0x30)

// An argument word has its kind in the top four bits and a token kind or rule id in the low
// twelve. The kinds are plain values, not flags: RULE_ARG_OPT_RULE equals RULE_ARG_TOK |
// RULE_ARG_RULE.
#define RULE_ARG_KIND_MASK (0xf000)
#define RULE_ARG_ARG_MASK (0x0fff)
#define RULE_ARG_TOK (0x1000)
#define RULE_ARG_RULE (0x2000)
#define RULE_ARG_OPT_RULE (0x3000)

// ---------------------------------------------------------------------------
// The grammar tables, expanded from the rule list.

#define tok(t) (RULE_ARG_TOK | PX_TOKEN_##t)
#define rule(r) (RULE_ARG_RULE | PX_RULE_##r)
#define opt_rule(r) (RULE_ARG_OPT_RULE | PX_RULE_##r)

// The count is ORed in unmasked, so an AND or OR rule can have at most 15 arguments before it
// spills into the kind bits.
#define ACT_AND(n) (RULE_ACT_AND | (n))
#define ACT_AND_IDENT(n) (RULE_ACT_AND | RULE_ACT_ALLOW_IDENT | (n))
#define ACT_AND_BLANK(n) (RULE_ACT_AND | RULE_ACT_ADD_BLANK | (n))
#define ACT_OR(n) (RULE_ACT_OR | (n))
// The three list forms ignore n. Their low bits are a variant code that the parse loop tests: bit
// 0 set means there is a separator argument.
#define ACT_LIST(n) (RULE_ACT_LIST | 1)
#define ACT_ONE_OR_MORE(n) (RULE_ACT_LIST | 2)
#define ACT_LIST_WITH_END(n) (RULE_ACT_LIST | 3)
// Kind 0 matches none of the cases in the parse loop and ends in its default branch.
#define ACT_CONST(n) (0)

// Counting through an initializer_list also works for a rule without arguments, which gives 0.
#define NARGS(...) (std::initializer_list<uint16_t>{__VA_ARGS__}.size())

#define X_ACT(name, kind, ...) (uint8_t)(ACT_##kind(NARGS(__VA_ARGS__))),
static const uint8_t rule_act_table[] = {PX_GRAMMAR(X_ACT, X_ACT)};
#undef X_ACT

// The comma is only emitted when there are arguments, so a rule without any adds nothing to the
// flat table and leaves no stray comma.
#define X_ARGS(name, kind, ...) __VA_OPT__(__VA_ARGS__, )
static const uint16_t rule_arg_combined_table[] = {PX_GRAMMAR(X_ARGS, X_ARGS)};
#undef X_ARGS

#define X_NARGS(name, kind, ...) (uint16_t)NARGS(__VA_ARGS__),
// Needed at compile time, because the offsets below are computed from these counts.
static constexpr uint16_t rule_nargs[] = {PX_GRAMMAR(X_NARGS, X_NARGS)};
#undef X_NARGS

typedef struct _rule_offsets_t {
    uint16_t v[PX_RULE_NUM_RULES];
} rule_offsets_t;
// Running sum of the argument counts: counts of 2, 3 and 1 give the offsets 0, 2 and 5. Both this
// and the flat argument table are expanded from PX_GRAMMAR in the same order, which is what makes
// the offsets fit.
static constexpr rule_offsets_t make_rule_offsets() {
    rule_offsets_t o{};
    uint16_t acc = 0;
    for (size_t i = 0; i < PX_RULE_NUM_RULES; ++i) {
        o.v[i] = acc;
        acc = (uint16_t)(acc + rule_nargs[i]);
    }
    return o;
}
static constexpr rule_offsets_t rule_arg_offset_table = make_rule_offsets();

static_assert(sizeof(rule_act_table) == PX_RULE_NUM_RULES, "one action per rule");
// Adding or removing a rule argument changes this total, so the number has to be updated together
// with the grammar.
static_assert(sizeof(rule_arg_combined_table) / sizeof(uint16_t) == 457, "argument table size");

#undef tok
#undef rule
#undef opt_rule

// Returns the first argument only. The end is not stored here: AND and OR rules take their count
// from the action byte, while a list reads index 0 and, with a separator, index 1.
static const uint16_t *get_rule_arg(uint8_t r_id) {
    return &rule_arg_combined_table[rule_arg_offset_table.v[r_id]];
}

// ---------------------------------------------------------------------------
// Parser state

typedef struct _rule_stack_t {
    size_t src_line : (8 * sizeof(size_t) - 8);  // line of the rule's first token
    size_t rule_id : 8;
    // For AND and OR rules this indexes the arguments. For lists it keeps counting items and
    // separators, so it can grow past the number of arguments.
    size_t arg_i;  // next argument to process
} rule_stack_t;

// Working state of one px_parse call. The two stacks are released at the end of a successful
// parse, while the chunks are handed over to the caller through tree.
typedef struct _parser_t {
    size_t rule_stack_alloc;
    size_t rule_stack_top;
    rule_stack_t *rule_stack;

    size_t result_stack_alloc;
    size_t result_stack_top;
    px_parse_node_t *result_stack;

    px_lexer_t *lexer;

    px_parse_tree_t tree;
    // The chunk nodes are being carved from. It is not linked into tree.chunk until it is retired
    // or the parse ends.
    px_parse_chunk_t *cur_chunk;

    // Maps a name bound with const() to its value. It is filled as statements are completed, so a
    // constant only affects the source after it.
    px_map_t consts;
    px_parse_input_kind_t input_kind;
} parser_t;

#define PARSE_CHUNK_MIN (16)

// Hands out num_bytes from the current chunk by advancing its used count. Nodes are referred to by
// address, so a chunk may be extended where it lies but never moved; when that fails a new chunk
// is started.
static void *parser_alloc(parser_t *parser, size_t num_bytes) {
    px_parse_chunk_t *chunk = parser->cur_chunk;

    // Example: with alloc 16 and used 16, a request for 24 extends the chunk to 40. The whole
    // request is added, not just the shortfall, which is enough because used never exceeds alloc.
    if (chunk != NULL && chunk->union_.used + num_bytes > chunk->alloc) {
        // not enough room: try to grow the chunk in place
        px_parse_chunk_t *new_data = (px_parse_chunk_t *)m_realloc_maybe(chunk,
            sizeof(px_parse_chunk_t) + chunk->alloc + num_bytes, false);
        if (new_data == NULL) {
            // retire it, trimmed to what it holds
            (void)m_realloc_maybe(chunk, sizeof(px_parse_chunk_t) + chunk->union_.used, false);
            // The order matters: used and next share the union, so the size must be saved in alloc
            // before the link overwrites it.
            chunk->alloc = chunk->union_.used;
            chunk->union_.next = parser->tree.chunk;
            parser->tree.chunk = chunk;
            chunk = NULL;
        } else {
            chunk->alloc += num_bytes;
        }
    }

    if (chunk == NULL) {
        // A request above the minimum gets a chunk of exactly its own size; smaller ones leave
        // room for the nodes that follow.
        size_t alloc = num_bytes > PARSE_CHUNK_MIN ? num_bytes : PARSE_CHUNK_MIN;
        chunk = (px_parse_chunk_t *)m_malloc(px_checked_add(sizeof(px_parse_chunk_t), alloc));
        chunk->alloc = alloc;
        chunk->union_.used = 0;
        parser->cur_chunk = chunk;
    }

    byte *ret = chunk->data + chunk->union_.used;
    chunk->union_.used += num_bytes;
    return ret;
}

static size_t struct_node_size(size_t num_nodes) {
    return sizeof(px_parse_node_struct_t) + sizeof(px_parse_node_t) * num_nodes;
}

// Gives the storage of a popped node back when it is the chunk's last one.
static void parser_free_parse_node_struct(parser_t *parser, px_parse_node_struct_t *pns) {
    // Only the current chunk is looked at. A node in a retired chunk, or one with later nodes
    // behind it, keeps its storage until the tree is cleared.
    px_parse_chunk_t *chunk = parser->cur_chunk;
    size_t num_bytes = struct_node_size(PX_PARSE_NODE_STRUCT_NUM_NODES(pns));
    if (chunk != NULL && (byte *)pns + num_bytes == chunk->data + chunk->union_.used
        && (byte *)pns >= chunk->data) {
        chunk->union_.used -= num_bytes;
    }
}

// Grows a parser stack of *alloc entries of elem_size bytes.  16 entries at
// a time suits ordinary code; deeply nested source would then reallocate
// (and copy) the stack every 16 levels, so a stack that is already large
// grows by half its size, falling back to the 16 entries when the heap has
// no room for that.
static void *grow_parser_stack(void *stack, size_t elem_size, size_t *alloc) {
    // Example: 64 entries grow to 96 and then 144, while 32 grow by the minimum to 48. A stack
    // that had to start with one entry goes to 17.
    size_t step = *alloc / 2 > 16 ? *alloc / 2 : 16;
    size_t big = px_checked_add(*alloc, step);
    // The last argument is true here, unlike in parser_alloc: a stack may move because its entries
    // are reached by index. Callers must store the returned pointer.
    void *grown = m_realloc_maybe(stack, px_checked_mul(big, elem_size), true);
    if (grown != NULL) {
        *alloc = big;
        return grown;
    }
    // The first attempt left the old block and *alloc as they were, so the smaller step starts
    // again from the same size.
    size_t small = px_checked_add(*alloc, 16);
    grown = m_realloc(stack, px_checked_mul(small, elem_size));
    *alloc = small;
    return grown;
}

// Suspends or starts a rule. Growing can move the stack, so the entry's address is taken only
// after the capacity check.
static void push_rule(parser_t *parser, size_t src_line, uint8_t rule_id, size_t arg_i) {
    if (parser->rule_stack_top >= parser->rule_stack_alloc) {
        parser->rule_stack = (rule_stack_t *)grow_parser_stack(parser->rule_stack, sizeof(rule_stack_t), &parser->rule_stack_alloc);
    }
    rule_stack_t *rs = &parser->rule_stack[parser->rule_stack_top++];
    rs->src_line = src_line;
    rs->rule_id = rule_id;
    rs->arg_i = arg_i;
}

// Starts a child rule at its first argument. The token now in the lexer is the first one the child
// will see, so its line becomes the child's source line.
static void push_rule_from_arg(parser_t *parser, size_t arg) {
    size_t rule_id = arg & RULE_ARG_ARG_MASK;
    push_rule(parser, parser->lexer->tok_line, (uint8_t)rule_id, 0);
}

// Takes the top rule off for good: a rule that has to go on after a child must be pushed again
// with its next argument index. There is no check for an empty stack; the parse loop tests that
// first.
static uint8_t pop_rule(parser_t *parser, size_t *arg_i, size_t *src_line) {
    parser->rule_stack_top -= 1;
    uint8_t rule_id = (uint8_t)parser->rule_stack[parser->rule_stack_top].rule_id;
    *arg_i = parser->rule_stack[parser->rule_stack_top].arg_i;
    *src_line = parser->rule_stack[parser->rule_stack_top].src_line;
    return rule_id;
}

// n = 0 is the top. The rule being processed is already popped, so that is the rule waiting for
// its result. The caller must make sure that more than n rules are stacked.
static uint8_t peek_rule(parser_t *parser, size_t n) {
    return (uint8_t)parser->rule_stack[parser->rule_stack_top - 1 - n].rule_id;
}

static px_parse_node_t pop_result(parser_t *parser) {
    return parser->result_stack[--parser->result_stack_top];
}

// Counts from the most recent result, so of num_args operands the leftmost is at num_args - 1 and
// the rightmost at 0.
static px_parse_node_t peek_result(parser_t *parser, size_t pos) {
    return parser->result_stack[parser->result_stack_top - 1 - pos];
}

static void push_result_node(parser_t *parser, px_parse_node_t pn) {
    if (parser->result_stack_top >= parser->result_stack_alloc) {
        parser->result_stack = (px_parse_node_t *)grow_parser_stack(parser->result_stack, sizeof(px_parse_node_t), &parser->result_stack_alloc);
    }
    parser->result_stack[parser->result_stack_top++] = pn;
}

// Wraps an object in a node with one child slot. That slot holds an object word and not a parse
// node, so code walking the tree must check for const_object before it follows children. The low
// eight bits of kind_num_nodes are the kind, the rest is the number of children, here 1.
static px_parse_node_t make_node_const_object(parser_t *parser, size_t src_line, px_obj_t obj) {
    px_parse_node_struct_t *pn = (px_parse_node_struct_t *)parser_alloc(parser, struct_node_size(1));
    pn->source_line = (uint32_t)src_line;
    pn->kind_num_nodes = PX_RULE_const_object | (1 << 8);
    pn->nodes[0] = (px_parse_node_t)obj;
    return (px_parse_node_t)pn;
}

// A small int becomes a leaf (the same word), anything else a node.
static px_parse_node_t make_node_const_object_optimising(parser_t *parser, size_t src_line, px_obj_t obj) {
    if (px_obj_is_small_int(obj)) {
        return (px_parse_node_t)obj;
    }
    return make_node_const_object(parser, src_line, obj);
}

// ---------------------------------------------------------------------------
// Queries

bool px_parse_node_is_const(px_parse_node_t pn) {
    return PX_PARSE_NODE_IS_SMALL_INT(pn)
           || PX_PARSE_NODE_IS_STRING(pn)
           || PX_PARSE_NODE_IS_TOKEN_KIND(pn, PX_TOKEN_KW_NONE)
           || PX_PARSE_NODE_IS_TOKEN_KIND(pn, PX_TOKEN_KW_FALSE)
           || PX_PARSE_NODE_IS_TOKEN_KIND(pn, PX_TOKEN_KW_TRUE)
           || PX_PARSE_NODE_IS_TOKEN_KIND(pn, PX_TOKEN_ELLIPSIS)
           || PX_PARSE_NODE_IS_STRUCT_KIND(pn, PX_RULE_const_object)
           || (PX_PARSE_NODE_IS_STRUCT_KIND(pn, PX_RULE_atom_paren)
               && PX_PARSE_NODE_IS_NULL(((px_parse_node_struct_t *)pn)->nodes[0]));
}

// Call it only when px_parse_node_is_const holds. The fallbacks do not check: any other token
// gives the ellipsis and any other struct node gives the empty tuple.
px_obj_t px_parse_node_convert_to_obj(px_parse_node_t pn) {
    if (PX_PARSE_NODE_IS_SMALL_INT(pn) || PX_PARSE_NODE_IS_STRING(pn)) {
        // Small ints and interned strings use the same word as a leaf and as an object, so a cast
        // is the whole conversion.
        return (px_obj_t)pn;
    }
    if (PX_PARSE_NODE_IS_TOKEN(pn)) {
        switch (PX_PARSE_NODE_LEAF_ARG(pn)) {
            case PX_TOKEN_KW_NONE:
                return px_const_none;
            case PX_TOKEN_KW_FALSE:
                return px_const_false;
            case PX_TOKEN_KW_TRUE:
                return px_const_true;
            default:
                return PX_ROM_ELLIPSIS;
        }
    }
    px_parse_node_struct_t *pns = (px_parse_node_struct_t *)pn;
    if (PX_PARSE_NODE_STRUCT_KIND(pns) == PX_RULE_const_object) {
        return (px_obj_t)pns->nodes[0];
    }
    return px_const_empty_tuple;  // `()`
}

// Returns whether the truth value is known at parse time. *truth is written only when the answer
// is true.
static bool const_truth(px_parse_node_t pn, bool *truth) {
    if (!px_parse_node_is_const(pn)) {
        return false;
    }
    if (PX_PARSE_NODE_IS_SMALL_INT(pn)) {
        *truth = PX_PARSE_NODE_LEAF_SMALL_INT(pn) != 0;
    } else if (PX_PARSE_NODE_IS_TOKEN(pn)) {
        // Of the constant tokens None and False are false, and True and the ellipsis are true.
        size_t k = PX_PARSE_NODE_LEAF_ARG(pn);
        *truth = k == PX_TOKEN_KW_TRUE || k == PX_TOKEN_ELLIPSIS;
    } else {
        *truth = px_obj_is_true(px_parse_node_convert_to_obj(pn));
    }
    return true;
}

// This is not the negation of px_parse_node_is_const_true: for a node that is not constant both
// return false.
bool px_parse_node_is_const_false(px_parse_node_t pn) {
    bool t;
    return const_truth(pn, &t) && !t;
}

bool px_parse_node_is_const_true(px_parse_node_t pn) {
    bool t;
    return const_truth(pn, &t) && t;
}

// Yields the value only for ints and floats. The keyword True is a token leaf and does not count
// as a number, so `True + 1` is not folded.
bool px_parse_node_get_number_maybe(px_parse_node_t pn, px_obj_t *o) {
    if (PX_PARSE_NODE_IS_SMALL_INT(pn)) {
        *o = (px_obj_t)pn;
        return true;
    }
    if (PX_PARSE_NODE_IS_STRUCT_KIND(pn, PX_RULE_const_object)) {
        px_obj_t obj = (px_obj_t)((px_parse_node_struct_t *)pn)->nodes[0];
        if (px_obj_is_int(obj) || px_obj_is_float(obj)) {
            *o = obj;
            return true;
        }
    }
    return false;
}

// Gives a uniform view of a list that may have been collapsed, because the parser leaves a lone
// item without a list node around it. A null node gives 0 items, a node of kind pn_kind gives its
// children, and anything else counts as a list of one.
size_t px_parse_node_extract_list(px_parse_node_t *pn, size_t pn_kind, px_parse_node_t **nodes) {
    if (PX_PARSE_NODE_IS_NULL(*pn)) {
        *nodes = NULL;
        return 0;
    }
    if (PX_PARSE_NODE_IS_LEAF(*pn)) {
        *nodes = pn;
        return 1;
    }
    px_parse_node_struct_t *pns = (px_parse_node_struct_t *)(*pn);
    if (PX_PARSE_NODE_STRUCT_KIND(pns) != pn_kind) {
        *nodes = pn;
        return 1;
    }
    *nodes = pns->nodes;
    return PX_PARSE_NODE_STRUCT_NUM_NODES(pns);
}

// ---------------------------------------------------------------------------
// Leaves

static void push_result_token(parser_t *parser, uint8_t rule_id) {
    px_parse_node_t pn;
    px_lexer_t *lex = parser->lexer;
    if (lex->tok_kind == PX_TOKEN_NAME) {
        qstr id = qstr_from_strn(lex->vstr.buf, lex->vstr.len);
        pn = px_parse_node_new_leaf(PX_PARSE_NODE_ID, id);
        // Only names matched by atom are replaced; those taken by other rules stay identifiers.
        // After `_X = const(3)`, the name in `_X + 1` is pushed as the leaf 3, so fold_constants
        // can reduce the sum to 4.
        if (rule_id == PX_RULE_atom) {
            // a name bound with const() reads as its value
            px_map_elem_t *elem = px_map_lookup(&parser->consts, PX_OBJ_NEW_QSTR(id), PX_MAP_LOOKUP);
            if (elem != NULL) {
                px_obj_t o = elem->value;
                // These objects double as leaves; other values need a node, and each use of the
                // name gets its own.
                if (px_obj_is_small_int(o) || px_obj_is_qstr(o)) {
                    pn = (px_parse_node_t)o;
                } else {
                    pn = make_node_const_object(parser, lex->tok_line, o);
                }
            }
        }
    } else if (lex->tok_kind == PX_TOKEN_INTEGER) {
        px_obj_t o = px_parse_num_integer(lex->vstr.buf, lex->vstr.len, 0, lex);
        // An integer that fits a small int becomes a leaf; a larger one is wrapped in a node that
        // carries the line.
        pn = make_node_const_object_optimising(parser, lex->tok_line, o);
    } else if (lex->tok_kind == PX_TOKEN_FLOAT_OR_IMAG) {
        px_obj_t o = px_parse_num_decimal(lex->vstr.buf, lex->vstr.len, true, false, lex);
        pn = make_node_const_object(parser, lex->tok_line, o);
    } else if (lex->tok_kind == PX_TOKEN_STRING) {
        // short strings are interned; longer ones only when already known
        qstr qst = PX_QSTR_NULL;
        if (lex->vstr.len <= 10) {
            qst = qstr_from_strn(lex->vstr.buf, lex->vstr.len);
        } else {
            qst = qstr_find_strn(lex->vstr.buf, lex->vstr.len);
        }
        if (qst != PX_QSTR_NULL) {
            pn = px_parse_node_new_leaf(PX_PARSE_NODE_STRING, qst);
        } else {
            // A string of more than 10 bytes that was not found becomes a string object inside a
            // node. Code that looks for string constants therefore has to handle both forms.
            px_obj_t o = px_obj_new_str(lex->vstr.buf, lex->vstr.len);
            pn = make_node_const_object(parser, lex->tok_line, o);
        }
    } else if (lex->tok_kind == PX_TOKEN_BYTES) {
        px_obj_t o = px_obj_new_bytes((const byte *)lex->vstr.buf, lex->vstr.len);
        pn = make_node_const_object(parser, lex->tok_line, o);
    } else {
        // Keywords and operators keep their token kind in the leaf, where fold_constants reads it
        // back to choose an operation.
        pn = px_parse_node_new_leaf(PX_PARSE_NODE_TOKEN, lex->tok_kind);
    }
    push_result_node(parser, pn);
}

// ---------------------------------------------------------------------------
// Simplifications made while building nodes

static px_parse_node_t *result_base(parser_t *parser, size_t num_args) {
    return &parser->result_stack[parser->result_stack_top - num_args];
}

// Returns true when the stack already holds the finished result and no node is needed. On false
// *num_args may have shrunk, and the caller must go on with the new count.
static bool fold_logical_constants(parser_t *parser, uint8_t rule_id, size_t *num_args) {
    if (rule_id == PX_RULE_or_test || rule_id == PX_RULE_and_test) {
        // `or` drops false constants and stops at a true one; `and` the reverse
        bool is_or = rule_id == PX_RULE_or_test;
        // Operands are compacted in place, which works because k never passes j. For `0 or x or 5
        // or y` the 0 is dropped, x is kept, and 5 is kept and ends the scan. k is 2, the stack
        // shrinks by two, and a node is built for `x or 5`.
        px_parse_node_t *base = result_base(parser, *num_args);
        size_t n = *num_args, k = 0;
        for (size_t j = 0; j < n; ++j) {
            px_parse_node_t pn = base[j];
            // The last operand is kept even if it is constant, because it is the value of the
            // expression when nothing earlier decides: `0 or 0` is 0 and not False.
            if (j == n - 1) {
                base[k++] = pn;
                break;
            }
            bool truth;
            if (const_truth(pn, &truth)) {
                if (truth == is_or) {
                    base[k++] = pn;  // decides the result: the rest is dead
                    break;
                }
                continue;  // cannot decide: dropped
            }
            base[k++] = pn;
        }
        parser->result_stack_top -= n - k;
        *num_args = k;
        // With one operand left, that operand is the result itself, with its own value and not a
        // bool.
        return k == 1;
    }
    if (rule_id == PX_RULE_not_test_2) {
        px_parse_node_t pn = peek_result(parser, 0);
        bool truth;
        if (!const_truth(pn, &truth)) {
            return false;
        }
        pop_result(parser);
        // `not` gives a real bool, so the operand is replaced by a keyword token whatever its type
        // was.
        push_result_node(parser, px_parse_node_new_leaf(PX_PARSE_NODE_TOKEN, truth ? PX_TOKEN_KW_FALSE : PX_TOKEN_KW_TRUE));
        return true;
    }
    return false;
}

// Computes one operation at parse time. *result is written only on success, which lets callers
// pass the variable that also supplies lhs.
static bool binary_fold(px_binary_op_t op, px_obj_t lhs, px_obj_t rhs, px_obj_t *result) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        px_obj_t r = px_binary_op(op, lhs, rhs);
        // The handler must be removed before either return below, since it lives in this stack
        // frame.
        nlr_pop();
        // A complex result, as from `(-8) ** 0.5`, is not folded and is computed at run time.
        if (px_obj_is_type(r, &px_type_complex)) {
            return false;
        }
        *result = r;
        return true;
    }
    // any error leaves the expression to run time
    return false;
}

// Tries to replace num_args results by one constant. Returning false normally leaves the stack as
// it was, so the caller can build the ordinary node. The exception is a const() assignment, whose
// value is swapped first.
static bool fold_constants(parser_t *parser, uint8_t rule_id, size_t num_args) {
    px_obj_t arg0;
    if (rule_id == PX_RULE_expr || rule_id == PX_RULE_xor_expr || rule_id == PX_RULE_and_expr || rule_id == PX_RULE_power) {
        px_binary_op_t op;
        if (rule_id == PX_RULE_expr) {
            op = PX_BINARY_OP_OR;
        } else if (rule_id == PX_RULE_xor_expr) {
            op = PX_BINARY_OP_XOR;
        } else if (rule_id == PX_RULE_and_expr) {
            op = PX_BINARY_OP_AND;
        } else {
            op = PX_BINARY_OP_POWER;
        }
        // These rules have only operands on the stack, as their operator is implied by the rule.
        // Folding goes left to right: for `1 | 2 | 4` arg0 starts as 1, then becomes 3 and finally
        // 7.
        px_parse_node_t pn = peek_result(parser, num_args - 1);
        if (!px_parse_node_get_number_maybe(pn, &arg0)) {
            return false;
        }
        for (px_int_t i = (px_int_t)num_args - 2; i >= 0; --i) {
            px_obj_t arg1;
            pn = peek_result(parser, (size_t)i);
            if (!px_parse_node_get_number_maybe(pn, &arg1)) {
                // Folding is all or nothing. Nothing has been popped yet, so a partial value in
                // arg0 is simply forgotten.
                return false;
            }
            if (!binary_fold(op, arg0, arg1, &arg0)) {
                return false;
            }
        }
    } else if (rule_id == PX_RULE_shift_expr || rule_id == PX_RULE_arith_expr || rule_id == PX_RULE_term) {
        px_parse_node_t pn = peek_result(parser, num_args - 1);
        if (!px_parse_node_get_number_maybe(pn, &arg0)) {
            return false;
        }
        // Operands and operator tokens alternate here. For `10 - 4 + 1` num_args is 5 and 10 is at
        // position 4. The first pass takes the operator at 3 and the 4 at 2, giving 6; the second
        // takes the operator at 1 and the 1 at 0, giving 7.
        for (px_int_t i = (px_int_t)num_args - 2; i >= 1; i -= 2) {
            pn = peek_result(parser, (size_t)i - 1);
            px_obj_t arg1;
            if (!px_parse_node_get_number_maybe(pn, &arg1)) {
                return false;
            }
            px_token_kind_t tok = (px_token_kind_t)PX_PARSE_NODE_LEAF_ARG(peek_result(parser, (size_t)i));
            // This arithmetic relies on the token kinds and the binary operations being listed in
            // the same order from the left shift on. Reordering either enum would silently select
            // wrong operations.
            px_binary_op_t op = (px_binary_op_t)(tok - PX_TOKEN_OP_DBL_LESS + PX_BINARY_OP_LSHIFT);
            if (!binary_fold(op, arg0, arg1, &arg0)) {
                return false;
            }
        }
    } else if (rule_id == PX_RULE_factor_2) {
        px_parse_node_t pn = peek_result(parser, 0);
        if (!px_parse_node_get_number_maybe(pn, &arg0)) {
            return false;
        }
        // The operator was pushed before its operand, so it lies one below the top.
        px_token_kind_t tok = (px_token_kind_t)PX_PARSE_NODE_LEAF_ARG(peek_result(parser, 1));
        px_unary_op_t op;
        if (tok == PX_TOKEN_OP_PLUS) {
            op = PX_UNARY_OP_POSITIVE;
        } else if (tok == PX_TOKEN_OP_MINUS) {
            op = PX_UNARY_OP_NEGATIVE;
        } else {
            if (!px_obj_is_int(arg0)) {
                return false;  // ~ only folds integers
            }
            op = PX_UNARY_OP_INVERT;
        }
        arg0 = px_unary_op(op, arg0);
    } else if (rule_id == PX_RULE_expr_stmt) {
        px_parse_node_t pn1 = peek_result(parser, 0);
        // A null second part is a bare expression. With the two listed kinds ruled out as well,
        // what remains is treated as the value of a single assignment.
        if (!PX_PARSE_NODE_IS_NULL(pn1)
            && !(PX_PARSE_NODE_IS_STRUCT_KIND(pn1, PX_RULE_expr_stmt_augassign)
                 || PX_PARSE_NODE_IS_STRUCT_KIND(pn1, PX_RULE_expr_stmt_assign_list))) {
            px_parse_node_t pn0 = peek_result(parser, 1);
            // A name that is already a constant was replaced by its value when it was read, so it
            // is no identifier here and cannot be bound a second time.
            if (PX_PARSE_NODE_IS_ID(pn0) && PX_PARSE_NODE_IS_STRUCT_KIND(pn1, PX_RULE_atom_expr_normal)) {
                px_parse_node_struct_t *pns1 = (px_parse_node_struct_t *)pn1;
                if (PX_PARSE_NODE_STRUCT_NUM_NODES(pns1) == 2
                    && PX_PARSE_NODE_IS_ID(pns1->nodes[0])
                    && PX_PARSE_NODE_LEAF_ARG(pns1->nodes[0]) == PX_QSTR_const
                    && PX_PARSE_NODE_IS_STRUCT_KIND(pns1->nodes[1], PX_RULE_trailer_paren)) {
                    // name = const(value)
                    qstr id = PX_PARSE_NODE_LEAF_ARG(pn0);
                    px_parse_node_t pn_value = ((px_parse_node_struct_t *)pns1->nodes[1])->nodes[0];
                    if (!px_parse_node_is_const(pn_value)) {
                        px_obj_t exc = px_obj_new_exception_msg(&px_type_SyntaxError, PX_ERROR_TEXT("not a constant"));
                        px_obj_exception_add_traceback(exc, parser->lexer->source_name, pns1->source_line, PX_QSTR_NULL);
                        // The jump leaves px_parse, whose callback then frees the lexer; the
                        // traceback therefore has to take the source name before it.
                        nlr_jump(exc);
                    }
                    px_obj_t value = px_parse_node_convert_to_obj(pn_value);
                    // The lookup adds the name if needed and returns its slot. From here on
                    // push_result_token substitutes this value.
                    px_map_lookup(&parser->consts, PX_OBJ_NEW_QSTR(id), PX_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;

                    if (qstr_str(id)[0] == '_') {
                        // a private constant creates no variable at all
                        pop_result(parser);
                        // The target and the value both go, and an empty pass statement takes
                        // their place, because the enclosing rule still expects one result.
                        pop_result(parser);
                        px_parse_node_struct_t *pns = (px_parse_node_struct_t *)parser_alloc(parser, struct_node_size(0));
                        pns->source_line = 0;
                        pns->kind_num_nodes = PX_RULE_pass_stmt;
                        push_result_node(parser, (px_parse_node_t)pns);
                        return true;
                    }
                    // keep the assignment, of the plain value
                    pop_result(parser);
                    push_result_node(parser, pn_value);
                    // False on purpose: `X = const(5)` now reads `X = 5` on the stack, and
                    // push_result_rule goes on to build that statement.
                    return false;
                }
            }
        }
        return false;
    } else if (rule_id == PX_RULE_atom_expr_normal) {
        px_parse_node_t pn0 = peek_result(parser, 1);
        px_parse_node_t pn1 = peek_result(parser, 0);
        if (!(PX_PARSE_NODE_IS_ID(pn0) && PX_PARSE_NODE_IS_STRUCT_KIND(pn1, PX_RULE_trailer_period))) {
            return false;
        }
        // compile-time constants of built-in modules: only errno
        if (PX_PARSE_NODE_LEAF_ARG(pn0) != PX_QSTR_errno) {
            return false;
        }
        px_parse_node_struct_t *pns1 = (px_parse_node_struct_t *)pn1;
        qstr q_attr = PX_PARSE_NODE_LEAF_ARG(pns1->nodes[0]);
        px_map_elem_t *elem = px_map_lookup(&px_module_errno.globals->map, PX_OBJ_NEW_QSTR(q_attr), PX_MAP_LOOKUP);
        if (elem == NULL) {
            return false;
        }
        px_obj_t dest = elem->value;
        if (!(px_obj_is_int(dest) || px_obj_is_float(dest))) {
            return false;
        }
        arg0 = dest;
    } else {
        return false;
    }

    // success: replace the operands by the result
    for (size_t i = num_args; i > 0; i--) {
        pop_result(parser);
    }
    push_result_node(parser, make_node_const_object_optimising(parser, 0, arg0));
    return true;
}

// Makes one tuple object out of num_args results if all of them are constant. The check is a
// separate pass, so that a failure leaves the stack untouched for the ordinary node.
static bool build_tuple_from_stack(parser_t *parser, size_t src_line, size_t num_args) {
    for (size_t i = num_args; i > 0;) {
        px_parse_node_t pn = peek_result(parser, --i);
        if (!px_parse_node_is_const(pn)) {
            return false;
        }
    }
    px_obj_t tuple = px_obj_new_tuple(num_args, NULL);
    px_obj_tuple_t *t = (px_obj_tuple_t *)PX_OBJ_TO_PTR(tuple);
    // Results come off last to first, so the index runs down to keep source order.
    for (size_t i = num_args; i > 0;) {
        px_parse_node_t pn = pop_result(parser);
        // The object must be read before the node is given back. Since the newest node is normally
        // last in the chunk, freeing in this order exposes the one before it: for (1.5, 2.5) both
        // nodes can go, and the tuple's node reuses their space.
        t->items[--i] = px_parse_node_convert_to_obj(pn);
        if (PX_PARSE_NODE_IS_STRUCT(pn)) {
            parser_free_parse_node_struct(parser, (px_parse_node_struct_t *)pn);
        }
    }
    push_result_node(parser, make_node_const_object(parser, src_line, tuple));
    return true;
}

// Decides from the rule, and from the rules still waiting, whether the items form a tuple. The
// same item rules can occur outside parentheses, as in a list display, and there no constant tuple
// may be made.
static bool build_tuple(parser_t *parser, size_t src_line, uint8_t rule_id, size_t num_args) {
    if (rule_id == PX_RULE_testlist_comp) {
        if (parser->rule_stack_top >= 1 && peek_rule(parser, 0) == PX_RULE_atom_paren) {
            return build_tuple_from_stack(parser, src_line, num_args);  // (a,) or (a, b)
        }
    }
    if (rule_id == PX_RULE_testlist_comp_3c) {
        if (parser->rule_stack_top >= 3
            && peek_rule(parser, 0) == PX_RULE_testlist_comp_3b
            && peek_rule(parser, 1) == PX_RULE_testlist_comp
            && peek_rule(parser, 2) == PX_RULE_atom_paren) {
            // For `(1, 2, 3)` the waiting rules are testlist_comp_3b, testlist_comp and
            // atom_paren, and num_args already includes the 1. The finished tuple is the result of
            // testlist_comp, so only atom_paren must be left to resume.
            if (build_tuple_from_stack(parser, src_line, num_args)) {
                parser->rule_stack_top -= 2;  // the tuple replaces both pending rules
                return true;
            }
        }
    }
    // These are tuples without parentheses, such as `a = 1, 2` or the index in `x[1, 2]`. A single
    // item without a trailing comma was left unwrapped and never gets here.
    if (rule_id == PX_RULE_testlist_star_expr || rule_id == PX_RULE_testlist || rule_id == PX_RULE_subscriptlist) {
        return build_tuple_from_stack(parser, src_line, num_args);
    }
    return false;
}

// Reduces the newest num_args results to the result of one rule. It first settles parentheses and
// item lists, then tries the folds and the constant tuple, and builds a node only if all of these
// decline.
static void push_result_rule(parser_t *parser, size_t src_line, uint8_t rule_id, size_t num_args) {
    if (rule_id == PX_RULE_atom_paren) {
        // (x) is just x; () and tuples stay
        px_parse_node_t pn = peek_result(parser, 0);
        if (!PX_PARSE_NODE_IS_NULL(pn) && !PX_PARSE_NODE_IS_STRUCT_KIND(pn, PX_RULE_testlist_comp)) {
            return;
        }
    } else if (rule_id == PX_RULE_testlist_comp) {
        px_parse_node_t pn = peek_result(parser, 0);
        if (PX_PARSE_NODE_IS_STRUCT(pn)) {
            px_parse_node_struct_t *pns = (px_parse_node_struct_t *)pn;
            if (PX_PARSE_NODE_STRUCT_KIND(pns) == PX_RULE_testlist_comp_3b) {
                // one item with a trailing comma
                pop_result(parser);
                // For `(a,)` the marker node is gone and only a is counted, so the tuple is built
                // with one item.
                --num_args;
            } else if (PX_PARSE_NODE_STRUCT_KIND(pns) == PX_RULE_testlist_comp_3c) {
                // many items: the list node already holds them all
                pop_result(parser);
                // Relabelled in place. The node was pushed twice at the end of this function, so
                // after the pop above exactly one reference is left as the result.
                pns->kind_num_nodes = PX_RULE_testlist_comp | (PX_PARSE_NODE_STRUCT_NUM_NODES(pns) << 8);
                return;
            }
        }
    } else if (rule_id == PX_RULE_testlist_comp_3c) {
        // take the first item of the enclosing testlist_comp too
        ++num_args;
    }

    // This has to come first, because it can lower num_args, which the later steps use to find
    // their operands.
    if (fold_logical_constants(parser, rule_id, &num_args)) {
        return;
    }
    if (fold_constants(parser, rule_id, num_args)) {
        return;
    }
    if (build_tuple(parser, src_line, rule_id, num_args)) {
        return;
    }

    px_parse_node_struct_t *pn = (px_parse_node_struct_t *)parser_alloc(parser, struct_node_size(num_args));
    pn->source_line = (uint32_t)src_line;
    // The number of children sits above the eight bits of the rule id, as
    // PX_PARSE_NODE_STRUCT_NUM_NODES expects.
    pn->kind_num_nodes = (uint32_t)(rule_id | (num_args << 8));
    for (size_t i = num_args; i > 0; i--) {
        pn->nodes[i - 1] = pop_result(parser);
    }
    push_result_node(parser, (px_parse_node_t)pn);
    if (rule_id == PX_RULE_testlist_comp_3c) {
        // stands in for the item taken from testlist_comp
        push_result_node(parser, (px_parse_node_t)pn);
    }
}

// ---------------------------------------------------------------------------
// The parse loop

typedef struct _lexer_guard_t {
    nlr_jump_callback_node_t node;
    px_lexer_t *lex;
} lexer_guard_t;

static void lexer_guard_free(void *ctx) {
    lexer_guard_t *g = (lexer_guard_t *)ctx;
    px_lexer_free(g->lex);
}

// Chooses the message from the token that was found, and from the expected one when that is an
// indent. A mismatched dedent is excluded from the first test so that it gets its own message even
// where a block should begin.
PX_NORETURN static void raise_syntax_error_expecting(px_lexer_t *lex, px_token_kind_t expected) {
    px_obj_t exc;
    if (expected == PX_TOKEN_INDENT && lex->tok_kind != PX_TOKEN_DEDENT_MISMATCH) {
        // a block opened and its body is not indented
        exc = px_obj_new_exception_msg(&px_type_IndentationError, PX_ERROR_TEXT("expected an indented block"));
    } else if (lex->tok_kind == PX_TOKEN_INDENT) {
        exc = px_obj_new_exception_msg(&px_type_IndentationError, PX_ERROR_TEXT("unexpected indent"));
    } else if (lex->tok_kind == PX_TOKEN_DEDENT_MISMATCH) {
        exc = px_obj_new_exception_msg(&px_type_IndentationError, PX_ERROR_TEXT("unindent doesn't match any outer indent level"));
    } else if (lex->tok_kind == PX_TOKEN_MALFORMED_FSTRING) {
        exc = px_obj_new_exception_msg(&px_type_SyntaxError, PX_ERROR_TEXT("malformed f-string"));
    } else {
        exc = px_obj_new_exception_msg(&px_type_SyntaxError, PX_ERROR_TEXT("invalid syntax"));
    }
    size_t line = lex->tok_line;
    // Otherwise an open bracket would be reported at the end of the source, possibly far from its
    // cause.
    if (lex->tok_kind == PX_TOKEN_END && lex->nested_bracket_level > 0) {
        line = lex->bracket_open_line;  // the bracket that was never closed
    }
    px_obj_exception_add_traceback(exc, lex->source_name, line, PX_QSTR_NULL);
    nlr_jump(exc);
}

PX_NORETURN static void raise_syntax_error(px_lexer_t *lex) {
    // PX_TOKEN_END is just a neutral value: the callee tests the expected token only against
    // PX_TOKEN_INDENT.
    raise_syntax_error_expecting(lex, PX_TOKEN_END);
}

// Tries ever smaller arrays, such as 64, 32, 16 and so on to 1, to let the parser start on a
// nearly full heap. *n is left at the size obtained, which must be stored as the capacity. NULL
// means that not even one element fitted.
static void *alloc_halving(size_t elem_size, size_t *n) {
    while (*n >= 1) {
        void *p = m_malloc_maybe(elem_size * *n);
        if (p != NULL) {
            return p;
        }
        if (*n == 1) {
            break;
        }
        *n /= 2;
    }
    return NULL;
}

// Parses all the input and returns the tree. It takes over the lexer, which is freed on success
// and on every exception, so the caller must not use it afterwards. The tree's chunks belong to
// the caller, who releases them with px_parse_tree_clear.
px_parse_tree_t px_parse(px_lexer_t *lex, px_parse_input_kind_t input_kind) {
    lexer_guard_t guard;
    guard.lex = lex;
    // Registered before anything that can raise, including the allocations below.
    nlr_push_jump_callback(&guard.node, lexer_guard_free);

    parser_t parser;
    memset(&parser, 0, sizeof(parser));
    parser.input_kind = input_kind;
    parser.rule_stack_alloc = 64;
    parser.rule_stack = (rule_stack_t *)alloc_halving(sizeof(rule_stack_t), &parser.rule_stack_alloc);
    parser.result_stack_alloc = 32;
    parser.result_stack = (px_parse_node_t *)alloc_halving(sizeof(px_parse_node_t), &parser.result_stack_alloc);
    if (parser.rule_stack == NULL || parser.result_stack == NULL) {
        px_raise_msg(&px_type_MemoryError, PX_ERROR_TEXT("Unable to init parser"));
    }
    parser.lexer = lex;
    parser.tree.chunk = NULL;
    parser.cur_chunk = NULL;
    px_map_init(&parser.consts, 0);

    size_t top_level_rule;
    switch (input_kind) {
        case PX_PARSE_SINGLE_INPUT:
            top_level_rule = PX_RULE_single_input;
            break;
        case PX_PARSE_EVAL_INPUT:
            top_level_rule = PX_RULE_eval_input;
            break;
        default:
            top_level_rule = PX_RULE_file_input;
    }
    push_rule(&parser, lex->tok_line, (uint8_t)top_level_rule, 0);

    // True means that the rule just tried did not match. It then has consumed no token and left no
    // result, so the waiting rule can try something else.
    bool backtrack = false;

    // Each pass resumes one rule. To parse a child, the rule pushes itself with the index of its
    // next argument, then the child, and starts the next pass. A finished rule leaves one result,
    // which its parent counts on.
    for (;;) {
    next_rule:
        if (parser.rule_stack_top == 0) {
            break;
        }

        size_t i;
        size_t rule_src_line;
        uint8_t rule_id = pop_rule(&parser, &i, &rule_src_line);
        uint8_t rule_act = rule_act_table[rule_id];
        const uint16_t *rule_arg = get_rule_arg(rule_id);
        size_t n = rule_act & RULE_ACT_ARG_MASK;

        switch (rule_act & RULE_ACT_KIND_MASK) {
            case RULE_ACT_OR:
                // Index 0 means a fresh start. A higher index means that a child was tried, and
                // backtrack tells how it ended.
                if (i > 0 && !backtrack) {
                    goto next_rule;  // an alternative already matched
                }
                backtrack = false;
                for (; i < n; ++i) {
                    uint16_t kind = rule_arg[i] & RULE_ARG_KIND_MASK;
                    if (kind == RULE_ARG_TOK) {
                        if (lex->tok_kind == (rule_arg[i] & RULE_ARG_ARG_MASK)) {
                            push_result_token(&parser, rule_id);
                            px_lexer_to_next(lex);
                            goto next_rule;
                        }
                    } else {
                        // The last alternative is entered without coming back: its result or its
                        // failure is also that of this rule, so it goes straight to the parent and
                        // saves a stack entry.
                        if (i + 1 < n) {
                            push_rule(&parser, rule_src_line, rule_id, i + 1);
                        }
                        push_rule_from_arg(&parser, rule_arg[i]);
                        goto next_rule;
                    }
                }
                // No alternative matched, and the waiting rule is told so.
                backtrack = true;
                break;

            case RULE_ACT_AND: {
                if (backtrack) {
                    // i is already one past the child that failed, hence i - 1.
                    if ((rule_arg[i - 1] & RULE_ARG_KIND_MASK) == RULE_ARG_OPT_RULE) {
                        // an optional part that is absent
                        push_result_node(&parser, PX_PARSE_NODE_NULL);
                        backtrack = false;
                    } else {
                        if (i > 1) {
                            raise_syntax_error(lex);  // tokens consumed: no way back
                        }
                        goto next_rule;  // propagate the failure
                    }
                }

                for (; i < n; ++i) {
                    if ((rule_arg[i] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        px_token_kind_t tok_kind = (px_token_kind_t)(rule_arg[i] & RULE_ARG_ARG_MASK);
                        if (lex->tok_kind == tok_kind) {
                            // Other tokens are fixed by the rule and leave no result; only a name
                            // carries information. The counting further down depends on this.
                            if (tok_kind == PX_TOKEN_NAME) {
                                push_result_token(&parser, rule_id);
                            }
                            px_lexer_to_next(lex);
                        } else {
                            // A mismatch at the first argument is an ordinary failure that another
                            // rule may recover from. Later, part of the rule has matched, so it is
                            // an error, and the expected token helps to choose the message.
                            if (i > 0) {
                                raise_syntax_error_expecting(lex, tok_kind);
                            }
                            backtrack = true;
                            goto next_rule;
                        }
                    } else {
                        // For the last argument this stores i + 1 == n. The rule is then resumed
                        // only to collect its results, with the loop above doing nothing.
                        push_rule(&parser, rule_src_line, rule_id, i + 1);
                        push_rule_from_arg(&parser, rule_arg[i]);
                        goto next_rule;
                    }
                }

                // lonely constants (docstrings) make no code, except in the REPL
                if (input_kind != PX_PARSE_SINGLE_INPUT && rule_id == PX_RULE_expr_stmt
                    && peek_result(&parser, 0) == PX_PARSE_NODE_NULL) {
                    px_parse_node_t p = peek_result(&parser, 1);
                    if ((PX_PARSE_NODE_IS_LEAF(p) && !PX_PARSE_NODE_IS_ID(p))
                        || PX_PARSE_NODE_IS_STRUCT_KIND(p, PX_RULE_const_object)) {
                        pop_result(&parser);
                        pop_result(&parser);
                        push_result_rule(&parser, rule_src_line, PX_RULE_pass_stmt, 0);
                        break;
                    }
                }

                // count the results of this rule
                i = 0;
                size_t num_not_nil = 0;
                // Runs from the last argument to the first because peek_result counts from the
                // newest result. Each child rule left exactly one node, null if it was optional
                // and absent, so i ends up as the total number of results.
                for (size_t x = n; x > 0;) {
                    --x;
                    if ((rule_arg[x] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        if ((rule_arg[x] & RULE_ARG_ARG_MASK) == PX_TOKEN_NAME) {
                            i += 1;
                            num_not_nil += 1;
                        }
                    } else {
                        if (peek_result(&parser, i) != PX_PARSE_NODE_NULL) {
                            num_not_nil += 1;
                        }
                        i += 1;
                    }
                }

                // For a plain `x` inside a rule with an absent optional part, the results are x
                // and null. Both are popped and x alone goes back, which keeps chains of
                // precedence rules out of the tree.
                if (num_not_nil == 1 && (rule_act & RULE_ACT_ALLOW_IDENT)) {
                    // a single meaningful child stands for the rule
                    px_parse_node_t pn = PX_PARSE_NODE_NULL;
                    for (size_t x = 0; x < i; ++x) {
                        px_parse_node_t pn2 = pop_result(&parser);
                        if (pn2 != PX_PARSE_NODE_NULL) {
                            pn = pn2;
                        }
                    }
                    push_result_node(&parser, pn);
                } else {
                    if (rule_act & RULE_ACT_ADD_BLANK) {
                        // Gives the node one extra child at the end, which is null.
                        push_result_node(&parser, PX_PARSE_NODE_NULL);
                        i += 1;
                    }
                    push_result_rule(&parser, rule_src_line, rule_id, i);
                }
                break;
            }

            case RULE_ACT_LIST: {
                // n = 2: item item*;  n = 1: item (sep item)*;  n = 3: same with [sep]
                bool had_trailing_sep = false;
                if (backtrack) {
                list_backtrack:
                    had_trailing_sep = false;
                    if (n == 2) {
                        // i is one past the part that failed, so 1 means that the very first item
                        // is missing and the list as a whole does not match.
                        if (i == 1) {
                            goto next_rule;  // no first item: propagate
                        }
                        backtrack = false;
                    } else {
                        if (i == 1) {
                            goto next_rule;
                        } else if ((i & 1) == 1) {
                            // no item after a separator
                            if (n == 3) {
                                had_trailing_sep = true;
                                backtrack = false;
                            } else {
                                raise_syntax_error(lex);
                            }
                        } else {
                            backtrack = false;  // no separator: the list ends
                        }
                    }
                } else {
                    for (;;) {
                        // Selects the item or the separator. With n = 2 the result is always 0, so
                        // only items are tried; with n = 1 or 3 it alternates between 0 and 1.
                        size_t arg = rule_arg[i & 1 & n];
                        if ((arg & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                            if (lex->tok_kind == (px_token_kind_t)(arg & RULE_ARG_ARG_MASK)) {
                                if ((i & 1 & n) == 0) {
                                    push_result_token(&parser, rule_id);
                                }
                                px_lexer_to_next(lex);
                                i += 1;
                            } else {
                                // Advances i as if a child rule had failed, because the code at
                                // list_backtrack expects it one past the failed part.
                                i += 1;
                                backtrack = true;
                                goto list_backtrack;
                            }
                        } else {
                            push_rule(&parser, rule_src_line, rule_id, i + 1);
                            push_rule_from_arg(&parser, arg);
                            goto next_rule;
                        }
                    }
                }

                // number of elements
                i -= 1;
                if ((n & 1) && (rule_arg[1] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                    i = (i + 1) / 2;  // token separators are not kept
                }
                if (i == 1) {
                    // The comma makes a difference: `a,` needs a list node of one item, while a
                    // plain `a` is already on the stack as this rule's result.
                    if (had_trailing_sep) {
                        push_result_rule(&parser, rule_src_line, rule_id, i);
                    }
                    // otherwise the single item stands alone
                } else {
                    push_result_rule(&parser, rule_src_line, rule_id, i);
                }
                break;
            }

            default:
                // const_object is never parsed
                raise_syntax_error(lex);
        }
    }

    // The values stay reachable through the nodes that use them; only the name table is dropped.
    px_map_deinit(&parser.consts);

    // trim the current chunk and link it into the tree
    if (parser.cur_chunk != NULL) {
        (void)m_realloc_maybe(parser.cur_chunk, sizeof(px_parse_chunk_t) + parser.cur_chunk->union_.used, false);
        // As in parser_alloc, the size is saved before next overwrites used in the union.
        // px_parse_tree_clear needs it to free the right number of bytes.
        parser.cur_chunk->alloc = parser.cur_chunk->union_.used;
        parser.cur_chunk->union_.next = parser.tree.chunk;
        parser.tree.chunk = parser.cur_chunk;
        parser.cur_chunk = NULL;
    }

    // Catches both ways to end without a complete match: tokens left over after the top-level
    // rule, or a top-level rule that failed and left no result.
    if (lex->tok_kind != PX_TOKEN_END || parser.result_stack_top == 0) {
        raise_syntax_error(lex);
    }

    // Must be read before the result stack is released below.
    parser.tree.root = parser.result_stack[0];

    m_del(rule_stack_t, parser.rule_stack, parser.rule_stack_alloc);
    m_del(px_parse_node_t, parser.result_stack, parser.result_stack_alloc);

    // frees the lexer
    nlr_pop_jump_callback(true);

    return parser.tree;
}

// Frees all the nodes at once, chunk by chunk. Nodes taken from the tree, the root included, must
// not be followed afterwards. Clearing the pointer at the end makes a second call harmless.
void px_parse_tree_clear(px_parse_tree_t *tree) {
    px_parse_chunk_t *chunk = tree->chunk;
    while (chunk != NULL) {
        // The link is inside the block being freed, so it has to be read first.
        px_parse_chunk_t *next = chunk->union_.next;
        m_del(byte, chunk, sizeof(px_parse_chunk_t) + chunk->alloc);
        chunk = next;
    }
    tree->chunk = NULL;
}
