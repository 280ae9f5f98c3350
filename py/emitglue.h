// Raw code records (compiled function prototypes) and module contexts.
#pragma once

#include "py/obj.h"

// Kinds of raw code; only RESERVED and BYTECODE occur in this system.
typedef enum {
    PX_CODE_UNUSED = 0,
    PX_CODE_RESERVED = 1,
    PX_CODE_BYTECODE = 2,
    PX_CODE_NATIVE_PY = 3,
    PX_CODE_NATIVE_VIPER = 4,
    PX_CODE_NATIVE_ASM = 5,
} px_raw_code_kind_t;

// A compiled function prototype: function objects are made from it.  The
// function data is signature, size header, code info, cells and bytecode in
// one byte array; children are the raw codes of the functions defined inside
// it, indexed by the child operand of MAKE_FUNCTION / MAKE_CLOSURE.
typedef struct _px_raw_code_t {
    uint8_t proto_fun_indicator[2];  // both 0
    uint8_t kind;                    // px_raw_code_kind_t
    uint8_t is_generator : 1;
    uint8_t is_async : 1;
    const byte *fun_data;
    struct _px_raw_code_t **children;
    size_t fun_data_len;  // bytes of fun_data in use (0: not recorded)
} px_raw_code_t;

// The constant tables shared by all functions of one module.
typedef struct _px_module_constants_t {
    qstr_short_t *qstr_table;  // entry 0 is the source file name
    px_obj_t *obj_table;
} px_module_constants_t;

// A module's globals (through a module-shaped header) and its constants.  A
// precompiled module uses the module object itself as its context; code
// compiled from source gets a fresh context.
typedef struct _px_module_context_t {
    px_obj_module_t module;
    px_module_constants_t constants;
} px_module_context_t;

// In/out record of the precompiled-file loader: the caller supplies the
// context, the loader fills its constants and sets the top-level raw code.
typedef struct _px_compiled_module_t {
    px_module_context_t *context;
    const px_raw_code_t *rc;
} px_compiled_module_t;

px_raw_code_t *px_emit_glue_new_raw_code(void);
void px_emit_glue_assign_bytecode(px_raw_code_t *rc, const byte *code, px_raw_code_t **children, uint16_t scope_flags);

// Precompiled module files (py/persistentcode.cpp).
struct _px_reader_t;
void px_raw_code_load(struct _px_reader_t *reader, px_compiled_module_t *cm);
void px_raw_code_load_file(qstr filename, px_compiled_module_t *cm);
