// Scopes: every unit of code that becomes its own function, with the names
// it uses and how each is bound.
#pragma once

#include "py/parse.h"
#include "py/emitglue.h"

typedef enum {
    ID_INFO_KIND_UNDECIDED = 0,
    ID_INFO_KIND_GLOBAL_IMPLICIT = 1,           // read only: by name at run time
    ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED = 2,  // assigned in a module or class body
    ID_INFO_KIND_GLOBAL_EXPLICIT = 3,           // module globals only
    ID_INFO_KIND_LOCAL = 4,                     // fast local slot
    ID_INFO_KIND_CELL = 5,                      // local captured by an inner scope
    ID_INFO_KIND_FREE = 6,                      // cell of an enclosing function
} id_info_kind_t;

enum {
    ID_FLAG_IS_PARAM = 0x01,
    ID_FLAG_IS_STAR_PARAM = 0x02,
    ID_FLAG_IS_DBL_STAR_PARAM = 0x04,
};

typedef struct _id_info_t {
    uint8_t kind;
    uint8_t flags;
    uint16_t local_num;
    qstr qst;
} id_info_t;

typedef enum {
    SCOPE_MODULE = 0,
    SCOPE_CLASS = 1,
    SCOPE_LAMBDA = 2,
    SCOPE_LIST_COMP = 3,
    SCOPE_DICT_COMP = 4,
    SCOPE_SET_COMP = 5,
    SCOPE_GEN_EXPR = 6,
    SCOPE_FUNCTION = 7,
} scope_kind_t;

#define SCOPE_IS_FUNC_LIKE(s) ((s) >= SCOPE_LAMBDA)
#define SCOPE_IS_COMP_LIKE(s) (SCOPE_LIST_COMP <= (s) && (s) <= SCOPE_GEN_EXPR)

enum {
    PX_EMIT_OPT_NONE = 0,
    PX_EMIT_OPT_BYTECODE = 1,
    PX_EMIT_OPT_NATIVE_PYTHON = 2,
    PX_EMIT_OPT_VIPER = 3,
    PX_EMIT_OPT_ASM = 4,
};

typedef struct _scope_t {
    scope_kind_t kind;
    struct _scope_t *parent;
    struct _scope_t *next;
    px_parse_node_t pn;
    px_raw_code_t *raw_code;
    uint16_t simple_name;
    uint16_t scope_flags;
    uint16_t emit_options;
    uint16_t num_pos_args;
    uint16_t num_kwonly_args;
    uint16_t num_def_pos_args;
    uint16_t num_locals;
    uint16_t stack_size;
    uint16_t exc_stack_size;
    uint16_t id_info_alloc;
    uint16_t id_info_len;
    id_info_t *id_info;
} scope_t;

scope_t *scope_new(scope_kind_t kind, px_parse_node_t pn, uint16_t emit_options);
void scope_free(scope_t *scope);
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qstr, id_info_kind_t kind);
id_info_t *scope_find(scope_t *scope, qstr qstr);
id_info_t *scope_find_global(scope_t *scope, qstr qstr);
void scope_check_to_close_over(scope_t *scope, id_info_t *id);
