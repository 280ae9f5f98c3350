// The parser: tokens to a compact parse tree (folded constants, no
// single-child nodes), built without native recursion.
#pragma once

#include "py/obj.h"

struct _px_lexer_t;

// A parse node is one word:
//   0            NULL (absent optional part)
//   ...1         small integer (the same word as the small-int object)
//   ...0010      identifier, qstr in bits 4 and up
//   ...0110      string, qstr in bits 4 and up (the same word as the qstr object)
//   ...1010      token, kind in bits 4 and up
//   ...00 (!=0)  pointer to a px_parse_node_struct_t
typedef uintptr_t px_parse_node_t;

#define PX_PARSE_NODE_NULL (0)
#define PX_PARSE_NODE_SMALL_INT (0x1)
#define PX_PARSE_NODE_ID (0x02)
#define PX_PARSE_NODE_STRING (0x06)
#define PX_PARSE_NODE_TOKEN (0x0a)

typedef struct _px_parse_node_struct_t {
    uint32_t source_line;
    uint32_t kind_num_nodes;  // bits 0-7 rule id, bits 8-31 number of children
    px_parse_node_t nodes[];
} px_parse_node_struct_t;

#define PX_PARSE_NODE_IS_NULL(pn) ((pn) == PX_PARSE_NODE_NULL)
#define PX_PARSE_NODE_IS_LEAF(pn) ((pn) & 3)
#define PX_PARSE_NODE_IS_STRUCT(pn) ((pn) != PX_PARSE_NODE_NULL && ((pn) & 3) == 0)
#define PX_PARSE_NODE_IS_STRUCT_KIND(pn, k) (PX_PARSE_NODE_IS_STRUCT(pn) && PX_PARSE_NODE_STRUCT_KIND((px_parse_node_struct_t *)(pn)) == (k))
#define PX_PARSE_NODE_IS_SMALL_INT(pn) (((pn) & 0x1) == PX_PARSE_NODE_SMALL_INT)
#define PX_PARSE_NODE_IS_ID(pn) (((pn) & 0x0f) == PX_PARSE_NODE_ID)
#define PX_PARSE_NODE_IS_STRING(pn) (((pn) & 0x0f) == PX_PARSE_NODE_STRING)
#define PX_PARSE_NODE_IS_TOKEN(pn) (((pn) & 0x0f) == PX_PARSE_NODE_TOKEN)
#define PX_PARSE_NODE_IS_TOKEN_KIND(pn, k) ((pn) == (PX_PARSE_NODE_TOKEN | ((px_parse_node_t)(k) << 4)))

#define PX_PARSE_NODE_LEAF_KIND(pn) ((pn) & 0x0f)
#define PX_PARSE_NODE_LEAF_ARG(pn) (((uintptr_t)(pn)) >> 4)
#define PX_PARSE_NODE_LEAF_SMALL_INT(pn) (((px_int_t)(intptr_t)(pn)) >> 1)
#define PX_PARSE_NODE_STRUCT_KIND(pns) ((pns)->kind_num_nodes & 0xff)
#define PX_PARSE_NODE_STRUCT_NUM_NODES(pns) ((pns)->kind_num_nodes >> 8)

static inline px_parse_node_t px_parse_node_new_small_int(px_int_t val) {
    return (px_parse_node_t)(PX_PARSE_NODE_SMALL_INT | ((px_uint_t)val << 1));
}
static inline px_parse_node_t px_parse_node_new_leaf(size_t kind, px_int_t arg) {
    return (px_parse_node_t)(kind | ((px_uint_t)arg << 4));
}

// Chunks hold the struct nodes of one tree.
typedef struct _px_parse_chunk_t {
    size_t alloc;
    union {
        size_t used;
        struct _px_parse_chunk_t *next;
    } union_;
    byte data[];
} px_parse_chunk_t;

typedef struct _px_parse_tree_t {
    px_parse_node_t root;
    px_parse_chunk_t *chunk;
} px_parse_tree_t;

typedef enum {
    PX_PARSE_SINGLE_INPUT = 0,
    PX_PARSE_FILE_INPUT = 1,
    PX_PARSE_EVAL_INPUT = 2,
} px_parse_input_kind_t;

// Takes ownership of the lexer (freed on success and on error).
px_parse_tree_t px_parse(struct _px_lexer_t *lex, px_parse_input_kind_t input_kind);
void px_parse_tree_clear(px_parse_tree_t *tree);

bool px_parse_node_is_const_false(px_parse_node_t pn);
bool px_parse_node_is_const_true(px_parse_node_t pn);
bool px_parse_node_is_const(px_parse_node_t pn);
px_obj_t px_parse_node_convert_to_obj(px_parse_node_t pn);
bool px_parse_node_get_number_maybe(px_parse_node_t pn, px_obj_t *o);
size_t px_parse_node_extract_list(px_parse_node_t *pn, size_t pn_kind, px_parse_node_t **nodes);
