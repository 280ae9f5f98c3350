// Raw code records.

#include "py/emitglue.h"
#include "py/runtime.h"

// Allocates zeroed raw code records marked reserved, which a second call turns into bytecode.
px_raw_code_t *px_emit_glue_new_raw_code(void) {
    px_raw_code_t *rc = (px_raw_code_t *)m_malloc0(sizeof(px_raw_code_t));
    memset(rc, 0, sizeof(*rc));
    rc->kind = PX_CODE_RESERVED;
    return rc;
}

// Keeps both pointers without copying, so they must stay valid while rc is used; fun_data_len is
// left as it was.
void px_emit_glue_assign_bytecode(px_raw_code_t *rc, const byte *code, px_raw_code_t **children, uint16_t scope_flags) {
    rc->kind = PX_CODE_BYTECODE;
    rc->is_generator = (scope_flags & 0x01) != 0;
    rc->is_async = (scope_flags & 0x10) != 0;
    rc->fun_data = code;
    rc->children = children;
}
