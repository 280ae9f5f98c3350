// nvm.ByteArray: microcontroller.nvm, bytes that survive restarts.
#include "ports/zephyr-zv/common-hal/nvm/ByteArray.h"
#include "py/binary.h"
#include "py/objarray.h"
#include "py/runtime.h"

// In C++ a const object at namespace scope has internal linkage unless it was first declared
// extern, so these declarations let other files link to the definitions below. This one also lets
// the instance name its type before the type is defined.
extern const px_obj_type_t nvm_bytearray_type;
extern const px_obj_module_t px_module_nvm;
extern const nvm_bytearray_obj_t common_hal_mcu_nvm_obj;

// Only the type is set here; the stored bytes are reached through the common_hal calls, not
// through this object's initialiser.
const nvm_bytearray_obj_t common_hal_mcu_nvm_obj = {{&nvm_bytearray_type}};

// Truth and length both come from the size of the storage, so a region full of zero bytes is still
// true. Null tells the runtime that the operator is not supported.
static px_obj_t nvm_unary_op(px_unary_op_t op, px_obj_t self_in) {
    const nvm_bytearray_obj_t *self = (const nvm_bytearray_obj_t *)PX_OBJ_TO_PTR(self_in);
    uint32_t len = common_hal_nvm_bytearray_get_length(self);
    switch (op) {
        case PX_UNARY_OP_BOOL:
            return px_obj_new_bool(len != 0);
        case PX_UNARY_OP_LEN:
            return px_obj_new_int_from_uint(len);
        default:
            return PX_OBJ_NULL;
    }
}

// One slot handles three requests, chosen by value: null deletes, the sentinel reads, and anything
// else is stored. Slices and single indexes then take separate paths.
static px_obj_t nvm_subscr(px_obj_t self_in, px_obj_t index_in, px_obj_t value) {
    if (value == PX_OBJ_NULL) {
        return PX_OBJ_NULL;  // del: not supported
    }
    const nvm_bytearray_obj_t *self = (const nvm_bytearray_obj_t *)PX_OBJ_TO_PTR(self_in);
    uint32_t len = common_hal_nvm_bytearray_get_length(self);
    if (px_obj_is_type(index_in, &px_type_slice)) {
        px_bound_slice_t slice;
        if (!px_seq_get_fast_slice_indexes(len, index_in, &slice) || slice.step != 1) {
            px_raise_NotImplementedError(PX_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        uint32_t start = (uint32_t)slice.start;
        // A slice that ends before it starts counts as empty instead of wrapping to a huge
        // unsigned length: start 2 and stop 6 give 4, start 6 and stop 2 give 0.
        uint32_t n = slice.stop > slice.start ? (uint32_t)(slice.stop - slice.start) : 0;
        if (value == PX_OBJ_SENTINEL) {
            px_obj_array_t *array = (px_obj_array_t *)PX_OBJ_TO_PTR(px_obj_new_bytearray(n, nullptr));
            common_hal_nvm_bytearray_get_bytes(self, start, n, (uint8_t *)array->items);
            return PX_OBJ_FROM_PTR(array);
        }
        if (!px_obj_is_type(value, &px_type_bytes) && !px_obj_is_type(value, &px_type_bytearray) &&
            !px_obj_is_type(value, &px_type_array) && !px_obj_is_type(value, &px_type_memoryview)) {
            px_raise_NotImplementedError(PX_ERROR_TEXT("array/bytes required on right side"));
        }
        px_buffer_info_t info;
        px_get_buffer_raise(value, &info, PX_BUFFER_READ);
        // Elements must be one byte wide, so that info.len, a count of bytes, is also the count of
        // elements. An array of 'H' is refused because its elements take two.
        if (px_binary_get_size('@', (char)info.typecode, nullptr) != 1) {
            px_raise_ValueError(PX_ERROR_TEXT("Array values should be single bytes."));
        }
        // The storage cannot grow or shrink, so a slice takes exactly as many bytes as it spans,
        // unlike one of a normal bytearray.
        if (info.len != n) {
            px_raise_ValueError(PX_ERROR_TEXT("Slice and value different lengths."));
        }
        // An empty slice with an empty value succeeds without a write.
        if (n > 0 && !common_hal_nvm_bytearray_set_bytes(self, start, (const uint8_t *)info.buf, n)) {
            px_raise_RuntimeError(PX_ERROR_TEXT("Unable to write to nvm."));
        }
        return px_const_none;
    }
    // Negative indexes count from the end and one out of range raises, so index is below len from
    // here on.
    size_t index = px_get_index(&nvm_bytearray_type, len, index_in, false);
    if (value == PX_OBJ_SENTINEL) {
        uint8_t b = 0;
        common_hal_nvm_bytearray_get_bytes(self, (uint32_t)index, 1, &b);
        return PX_OBJ_NEW_SMALL_INT(b);
    }
    // The range is checked before the narrowing cast takes effect, so 256 raises instead of being
    // stored as 0.
    uint8_t b = (uint8_t)px_arg_validate_int_range(px_obj_get_int(value), 0, 255, PX_QSTR_bytes);
    if (!common_hal_nvm_bytearray_set_bytes(self, (uint32_t)index, &b, 1)) {
        px_raise_RuntimeError(PX_ERROR_TEXT("Unable to write to nvm."));
    }
    return px_const_none;
}

PX_DEFINE_CONST_OBJ_TYPE(nvm_bytearray_type, PX_QSTR_ByteArray, PX_TYPE_FLAG_NONE,
    unary_op, nvm_unary_op,
    subscr, nvm_subscr);

static const px_rom_map_elem_t nvm_module_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_nvm)},
    {PX_ROM_QSTR(PX_QSTR_ByteArray), PX_ROM_PTR(&nvm_bytearray_type)},
};
static PX_DEFINE_CONST_DICT(nvm_module_globals, nvm_module_globals_table);

const px_obj_module_t px_module_nvm = {
    {&px_type_module},
    (px_obj_dict_t *)&nvm_module_globals,
};
