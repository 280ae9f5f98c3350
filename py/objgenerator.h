// Generator and coroutine instances.
#pragma once

#include "py/runtime.h"
#include "py/bc.h"

typedef struct _px_obj_gen_instance_t {
    px_obj_base_t base;
    // null while running; None when idle; else an exception to throw in
    px_obj_t pend_exc;
    px_code_state_t code_state;  // followed by its slots and exception stack
} px_obj_gen_instance_t;

px_vm_return_kind_t px_obj_gen_resume(px_obj_t self_in, px_obj_t send_value, px_obj_t throw_value, px_obj_t *ret_val);
