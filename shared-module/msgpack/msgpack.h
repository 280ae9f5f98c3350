// MessagePack encoding and decoding over a stream.
#pragma once

#include "py/obj.h"

// Pairs an integer type code with the object it applies to, beside the calls that pack to and
// unpack from a stream.
typedef struct _mod_msgpack_extype_obj_t {
    px_obj_base_t base;
    int32_t code;
    px_obj_t data;
} mod_msgpack_extype_obj_t;

extern const px_obj_type_t mod_msgpack_exttype_type;

void common_hal_msgpack_pack(px_obj_t obj, px_obj_t stream_obj, px_obj_t default_handler);
px_obj_t common_hal_msgpack_unpack(px_obj_t stream_obj, px_obj_t ext_hook, bool use_list);
