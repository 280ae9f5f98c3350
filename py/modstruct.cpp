// The struct module: values packed into and out of byte buffers.
//
// Format: an optional mode ('<' little endian, '>' or '!' big endian, '@'
// native: little endian with natural alignment, '=' accepted but without
// numeric items), then items: an optional decimal count and an element
// code, 's' (one byte string of count bytes) or 'x' (a pad byte).
//
// Every size and value count is computed, with checked arithmetic, before
// any memory is allocated or any value is read.
#include "py/binary.h"
#include "py/objstr.h"
#include "py/runtime.h"

#include <cstring>

namespace {
// Reads a format string item by item and packs or unpacks values along it. fmt_start takes the
// mode and fmt_next yields the items; fmt_measure, pack_values and unpack_at each walk the format
// afresh with a reader of their own. The packing and unpacking entry points measure first, then
// check the value count or the buffer size, and only then move data, because pack_values and
// unpack_at do no bounds checks themselves. The walks must therefore agree on how far each item
// advances.
struct fmt_reader_t {
    const char *p;
    const char *top;
    char mode;
};

struct fmt_item_t {
    char code;
    size_t count;  // values (numeric), bytes ('s'), or pad bytes ('x')
};
}

static void fmt_start(fmt_reader_t *r, px_obj_t fmt_in) {
    size_t len;
    // Has to come before the data getter below, which does no type check of its own.
    if (!px_obj_is_str_like(fmt_in)) {
        px_raise_TypeError(PX_ERROR_TEXT("format must be str or bytes"));
    }
    r->p = px_obj_str_get_data_no_check(fmt_in, &len);
    r->top = r->p + len;
    r->mode = '@';
    // A mode mark counts only as the very first character; anywhere later it is read as an element
    // code.
    if (r->p < r->top && (*r->p == '<' || *r->p == '>' || *r->p == '!' || *r->p == '@' || *r->p == '=')) {
        r->mode = *r->p++;
    }
}

// Next item, or false at the end of the format.
static bool fmt_next(fmt_reader_t *r, fmt_item_t *item) {
    // White space is skipped before an item but not between a count and its code: in "3 i" the
    // space itself becomes the code.
    while (r->p < r->top && (*r->p == ' ' || *r->p == '\t' || *r->p == '\n' || *r->p == '\r')) {
        r->p++;
    }
    if (r->p >= r->top) {
        return false;
    }
    size_t count = 1;
    if (*r->p >= '0' && *r->p <= '9') {
        // Digits build the count from the left: "12h" gives 1, then 1 * 10 + 2 = 12. An explicit 0
        // stays 0, so "0h" takes no value, while "0s" still takes one.
        count = 0;
        while (r->p < r->top && *r->p >= '0' && *r->p <= '9') {
            if (px_mul_overflows(count, 10, &count) || px_add_overflows(count, (size_t)(*r->p - '0'), &count)) {
                px_raise_msg(&px_type_OverflowError, PX_ERROR_TEXT("struct count too large"));
            }
            r->p++;
        }
        // Without this test a format ending in digits would make the read of the code below run
        // past top.
        if (r->p >= r->top) {
            px_raise_ValueError(PX_ERROR_TEXT("repeat count given without format specifier"));
        }
    }
    item->code = *r->p++;
    item->count = count;
    if (item->code != 's' && item->code != 'x') {
        // Called only for its check; the size is dropped.
        px_binary_get_size(r->mode, item->code, nullptr);  // ValueError "bad typecode"
    }
    return true;
}

// Total size in bytes and number of values the format describes.
static size_t fmt_measure(px_obj_t fmt_in, size_t *n_values) {
    fmt_reader_t r;
    fmt_start(&r, fmt_in);
    fmt_item_t item;
    size_t size = 0, values = 0;
    while (fmt_next(&r, &item)) {
        if (item.code == 's') {
            size = px_checked_add(size, item.count);
            // A string is one value whatever its count: "4s" adds 4 bytes and 1 value, "4x" adds 4
            // bytes and none.
            values = px_checked_add(values, 1);
        } else if (item.code == 'x') {
            size = px_checked_add(size, item.count);
        } else {
            size_t align;
            size_t sz = px_binary_get_size(r.mode, item.code, &align);
            // Taking b as 1 byte and i as 4, "@bi" reaches i with size 1, so 4 - 1 % 4 = 3 pad
            // bytes are added and the total becomes 8. An item with count 0 adds no padding.
            if (item.count > 0 && size % align != 0) {
                size = px_checked_add(size, align - size % align);
            }
            // Natural alignment equals the size, so only the first value of
            // a run needs padding.
            size = px_checked_mul_add(item.count, sz, size);
            values = px_checked_add(values, item.count);
        }
    }
    if (n_values != nullptr) {
        *n_values = values;
    }
    return size;
}

static px_obj_t struct_calcsize(px_obj_t fmt_in) {
    return px_obj_new_int_from_uint(fmt_measure(fmt_in, nullptr));
}
static PX_DEFINE_CONST_FUN_OBJ_1(struct_calcsize_obj, struct_calcsize);

// Packs values (already counted against the format) into buf, which has
// room for the format's size.
static void pack_values(px_obj_t fmt_in, byte *buf, const px_obj_t *values) {
    fmt_reader_t r;
    fmt_start(&r, fmt_in);
    fmt_item_t item;
    byte *p = buf;
    size_t vi = 0;
    while (fmt_next(&r, &item)) {
        if (item.code == 's') {
            px_buffer_info_t bufinfo;
            px_get_buffer_raise(values[vi++], &bufinfo, PX_BUFFER_READ);
            // Shorter data is filled up with zeros and longer data is cut: "5s" with 3 bytes given
            // writes those 3 and two zeros, with 7 given only the first 5.
            size_t n = bufinfo.len < item.count ? bufinfo.len : item.count;
            if (n > 0) {
                memcpy(p, bufinfo.buf, n);
            }
            if (item.count > n) {
                memset(p + n, 0, item.count - n);
            }
            p += item.count;
        } else if (item.code == 'x') {
            // Pad bytes are written, not skipped, since pack_into works on a buffer that already
            // has contents.
            if (item.count > 0) {
                memset(p, 0, item.count);
            }
            p += item.count;
        } else {
            for (size_t i = 0; i < item.count; i++) {
                // buf is the start of the packed data, the point from which fmt_measure counts
                // alignment; the call moves p on.
                px_binary_set_val(r.mode, item.code, values[vi++], buf, &p);
            }
        }
    }
}

static px_obj_t struct_pack(size_t n_args, const px_obj_t *args) {
    size_t needed;
    size_t size = fmt_measure(args[0], &needed);
    // pack_values indexes the values without a check, so the count must match exactly here. The
    // function is registered with at least 1 argument, so the subtraction cannot wrap.
    px_arg_validate_length(n_args - 1, needed, PX_QSTR_values);
    vstr_t vstr;
    vstr_init_len(&vstr, size);
    if (size > 0) {
        // Keeps leftover heap contents out of the alignment gaps between values.
        memset(vstr.buf, 0, size);
    }
    pack_values(args[0], (byte *)vstr.buf, args + 1);
    return px_obj_new_bytes_from_vstr(&vstr);
}
static PX_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_obj, 1, struct_pack);

// offset into a buffer of len bytes that must hold size bytes from there.
static size_t checked_offset(px_int_t offset, size_t len, size_t size, px_rom_error_text_t too_small) {
    if (offset < 0) {
        // A negative offset counts from the end: in a 10-byte buffer -4 becomes 6, while -12
        // becomes -2 and is refused.
        offset += (px_int_t)len;
        if (offset < 0) {
            px_raise_RuntimeError(PX_ERROR_TEXT("Buffer too small"));
        }
    }
    // The offset is tested first so that the subtraction cannot wrap, and size is compared with
    // what remains so that no sum can overflow. With len 10 and offset 6, a size of 4 passes and 5
    // fails; offset 10 passes only with size 0.
    if ((size_t)offset > len || size > len - (size_t)offset) {
        px_raise_RuntimeError(too_small);
    }
    return (size_t)offset;
}

static px_obj_t struct_pack_into(size_t n_args, const px_obj_t *args) {
    size_t needed;
    size_t size = fmt_measure(args[0], &needed);
    px_arg_validate_length(n_args - 3, needed, PX_QSTR_values);
    px_buffer_info_t bufinfo;
    if (!px_get_buffer(args[1], &bufinfo, PX_BUFFER_WRITE)) {
        px_raise_TypeError(PX_ERROR_TEXT("argument must be a writable buffer"));
    }
    size_t off = checked_offset(px_obj_get_int(args[2]), bufinfo.len, size, PX_ERROR_TEXT("Buffer too small"));
    pack_values(args[0], (byte *)bufinfo.buf + off, args + 3);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_into_obj, 3, struct_pack_into);

// The caller must already have checked that data holds the whole format; measuring again here only
// supplies the number of tuple items.
static px_obj_t unpack_at(px_obj_t fmt_in, const byte *data) {
    size_t n_values;
    fmt_measure(fmt_in, &n_values);
    px_obj_tuple_t *t = (px_obj_tuple_t *)PX_OBJ_TO_PTR(px_obj_new_tuple(n_values, nullptr));
    for (size_t i = 0; i < n_values; i++) {
        t->items[i] = px_const_none;  // a complete tuple if a value allocation fails
    }
    fmt_reader_t r;
    fmt_start(&r, fmt_in);
    fmt_item_t item;
    byte *base = (byte *)data, *p = base;
    size_t vi = 0;
    while (fmt_next(&r, &item)) {
        if (item.code == 's') {
            // The full count is returned, including any zeros that packing added.
            t->items[vi++] = px_obj_new_bytes(p, item.count);
            p += item.count;
        } else if (item.code == 'x') {
            p += item.count;
        } else {
            for (size_t i = 0; i < item.count; i++) {
                t->items[vi++] = px_binary_get_val(r.mode, item.code, base, &p);
            }
        }
    }
    return PX_OBJ_FROM_PTR(t);
}

static px_obj_t struct_unpack(px_obj_t fmt_in, px_obj_t buffer) {
    size_t size = fmt_measure(fmt_in, nullptr);
    px_buffer_info_t bufinfo;
    px_get_buffer_raise(buffer, &bufinfo, PX_BUFFER_READ);
    // The length must match exactly, whereas unpack_from accepts a longer buffer.
    if (bufinfo.len != size) {
        px_raise_RuntimeError(PX_ERROR_TEXT("buffer size must match format"));
    }
    return unpack_at(fmt_in, (const byte *)bufinfo.buf);
}
static PX_DEFINE_CONST_FUN_OBJ_2(struct_unpack_obj, struct_unpack);

static px_obj_t struct_unpack_from(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    // The order must follow the rows of allowed_args, since parsed values are stored by row
    // position.
    enum { ARG_format, ARG_buffer, ARG_offset };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_format, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_buffer, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_offset, PX_ARG_INT, {.u_int = 0}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    size_t size = fmt_measure(args[ARG_format].u_obj, nullptr);
    px_buffer_info_t bufinfo;
    px_get_buffer_raise(args[ARG_buffer].u_obj, &bufinfo, PX_BUFFER_READ);
    size_t off = checked_offset(args[ARG_offset].u_int, bufinfo.len, size, PX_ERROR_TEXT("buffer too small"));
    return unpack_at(args[ARG_format].u_obj, (const byte *)bufinfo.buf + off);
}
static PX_DEFINE_CONST_FUN_OBJ_KW(struct_unpack_from_obj, 2, struct_unpack_from);

static const px_rom_map_elem_t px_module_struct_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_struct)},
    {PX_ROM_QSTR(PX_QSTR_calcsize), PX_ROM_PTR(&struct_calcsize_obj)},
    {PX_ROM_QSTR(PX_QSTR_pack), PX_ROM_PTR(&struct_pack_obj)},
    {PX_ROM_QSTR(PX_QSTR_pack_into), PX_ROM_PTR(&struct_pack_into_obj)},
    {PX_ROM_QSTR(PX_QSTR_unpack), PX_ROM_PTR(&struct_unpack_obj)},
    {PX_ROM_QSTR(PX_QSTR_unpack_from), PX_ROM_PTR(&struct_unpack_from_obj)},
};
static PX_DEFINE_CONST_DICT(px_module_struct_globals, px_module_struct_globals_table);

const px_obj_module_t px_module_struct = {
    {&px_type_module},
    (px_obj_dict_t *)&px_module_struct_globals,
};
