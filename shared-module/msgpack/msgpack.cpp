// MessagePack: big-endian numbers, the smallest form that holds a value.

#include "shared-module/msgpack/msgpack.h"
#include "py/runtime.h"
#include "py/objset.h"

// The stream is driven through its Python-visible read/write methods, so
// any object that offers them works.
typedef struct _msgpack_stream_t {
    // px_load_method fills the first two slots with the method and its object; the third takes the
    // argument of each call. Packing sets only write, unpacking only the other fields.
    px_obj_t write[3];
    px_obj_t read[3];
    px_obj_t ext_hook;
    bool use_list;
} msgpack_stream_t;

// Each call makes a new bytes object and one write call on the stream. A return of 0 for a
// nonempty buffer raises EOFError, while None is accepted.
static void write_bytes(msgpack_stream_t *s, const void *buf, size_t len) {
    s->write[2] = px_obj_new_bytes((const byte *)buf, len);
    px_obj_t ret = px_call_method_n_kw(1, 0, s->write);
    if (ret != px_const_none && px_obj_is_int(ret) && px_obj_get_int(ret) == 0 && len > 0) {
        px_raise_msg(&px_type_EOFError, NULL);
    }
}

static void write1(msgpack_stream_t *s, uint8_t b) {
    write_bytes(s, &b, 1);
}

// Sends the head byte and size big-endian bytes of v in a single write. The buffer allows a size
// of up to 8. Head 0xD1 with v = 200 and size 2 gives D1 00 C8.
static void write_be(msgpack_stream_t *s, uint8_t head, uint64_t v, int size) {
    uint8_t buf[9];
    buf[0] = head;
    for (int i = 0; i < size; i++) {
        buf[1 + i] = (uint8_t)(v >> (8 * (size - 1 - i)));
    }
    write_bytes(s, buf, 1 + size);
}

// Header for a length n with three size classes (1, 2, 4 length bytes).
static void write_size(msgpack_stream_t *s, uint8_t code8, size_t n) {
    // The codes for 1, 2 and 4 length bytes follow one another, so only the first is passed in. A
    // string of 300 bytes, with code8 0xD9, starts DA 01 2C.
    if (n < 256) {
        write_be(s, code8, n, 1);
    } else if (n <= 0xFFFF) {
        write_be(s, code8 + 1, n, 2);
    } else {
        write_be(s, code8 + 2, n, 4);
    }
}

static void pack_obj(msgpack_stream_t *s, px_obj_t obj, px_obj_t default_handler);

// Up to 15, the count sits in the low four bits of the head byte: a list of 3 starts with 93. A
// list of 16 starts DC 00 10.
static void pack_count(msgpack_stream_t *s, uint8_t fix, uint8_t code16, size_t n) {
    if (n <= 15) {
        write1(s, (uint8_t)(fix | n));
    } else if (n <= 0xFFFF) {
        write_be(s, code16, n, 2);
    } else {
        write_be(s, code16 + 1, n, 4);
    }
}

// Writes one object, calling itself for the contents of containers. The order of the tests
// matters: strings are matched before the general buffer case, so they go out as text and not as
// binary.
static void pack_obj(msgpack_stream_t *s, px_obj_t obj, px_obj_t default_handler) {
    // self-containing containers would recurse for ever
    px_cstack_check();
    px_int_t x;
    // "small" is a range of values: a big-int object holding such a value
    // packs like the small int it equals
    if (px_obj_is_small_int(obj) || (px_obj_is_type(obj, &px_type_int) && px_obj_int_is_small_or_fits(obj) && (x = px_obj_get_int(obj)) >= PX_SMALL_INT_MIN && x <= PX_SMALL_INT_MAX)) {
        x = px_obj_get_int(obj);
        // These fit the head byte itself: 5 is 05 and -5 is FB.
        if (x >= -31 && x <= 127) {
            write1(s, (uint8_t)x);
        } else if (x >= -128 && x <= 127) {
            // The cast keeps the two's complement bits, so -100 goes out as D0 9C.
            write_be(s, 0xD0, (uint8_t)x, 1);
        } else if (x >= -32768 && x <= 32767) {
            // Only signed forms are written, so 200 is too big for one byte and takes two.
            write_be(s, 0xD1, (uint16_t)x, 2);
        } else {
            write_be(s, 0xD2, (uint32_t)x, 4);
        }
    } else if (px_obj_is_str(obj)) {
        size_t len;
        const char *data = px_obj_str_get_data(obj, &len);
        // Lengths are in bytes, not characters. Up to 31 they share the head byte: "abc" is A3 61
        // 62 63.
        if (len <= 31) {
            write1(s, (uint8_t)(0xA0 | len));
        } else {
            write_size(s, 0xD9, len);
        }
        write_bytes(s, data, len);
    } else if (px_obj_is_type(obj, &mod_msgpack_exttype_type)) {
        mod_msgpack_extype_obj_t *ext = (mod_msgpack_extype_obj_t *)PX_OBJ_TO_PTR(obj);
        px_buffer_info_t bufinfo;
        px_get_buffer_raise(ext->data, &bufinfo, PX_BUFFER_READ);
        size_t n = bufinfo.len;
        // No fixed form exists for an empty payload, so it is written with an explicit length of
        // 0.
        if (n == 0) {
            write_be(s, 0xC7, 0, 1);
        } else if (n == 1 || n == 2 || n == 4 || n == 8 || n == 16) {
            // For these sizes the code alone implies the length. Others carry it: 3 bytes start C7
            // 03.
            uint8_t code = n == 1 ? 0xD4 : n == 2 ? 0xD5 : n == 4 ? 0xD6 : n == 8 ? 0xD7 : 0xD8;
            write1(s, code);
        } else {
            write_size(s, 0xC7, n);
        }
        // The type code comes after the length and before the payload, where unpack_ext reads it.
        write1(s, (uint8_t)ext->code);
        write_bytes(s, bufinfo.buf, n);
    } else if (px_obj_is_type(obj, &px_type_tuple) || px_obj_is_type(obj, &px_type_list)) {
        size_t len;
        px_obj_t *items;
        px_obj_get_array(obj, &len, &items);
        pack_count(s, 0x90, 0xDC, len);
        for (size_t i = 0; i < len; i++) {
            // the list may change under a default handler: re-read each time
            px_obj_get_array(obj, &len, &items);
            if (i >= len) {
                break;
            }
            pack_obj(s, items[i], default_handler);
        }
    } else if (px_obj_is_type(obj, &px_type_dict)) {
        px_map_t *map = px_obj_dict_get_map(obj);
        pack_count(s, 0x80, 0xDE, map->used);
        // The table has gaps, so the loop runs over all slots and tests each; the count written
        // above is that of filled slots only.
        for (size_t i = 0; i < map->alloc; i++) {
            if (px_map_slot_is_filled(map, i)) {
                px_obj_t k = map->table[i].key;
                px_obj_t v = map->table[i].value;
                pack_obj(s, k, default_handler);
                pack_obj(s, v, default_handler);
            }
        }
    } else if (px_obj_is_float(obj)) {
        px_float_t f = px_obj_float_get(obj);
        uint32_t bits;
        // Copies the raw bits, which relies on px_float_t being a 32-bit float. 1.5 goes out as CA
        // 3F C0 00 00.
        memcpy(&bits, &f, 4);
        write_be(s, 0xCA, bits, 4);
    } else if (obj == px_const_none) {
        write1(s, 0xC0);
    } else if (obj == px_const_false) {
        write1(s, 0xC2);
    } else if (obj == px_const_true) {
        write1(s, 0xC3);
    } else {
        px_buffer_info_t bufinfo;
        if (px_get_buffer(obj, &bufinfo, PX_BUFFER_READ)) {
            write_size(s, 0xC4, bufinfo.len);
            write_bytes(s, bufinfo.buf, bufinfo.len);
        } else if (default_handler != px_const_none) {
            // The replacement is packed without a handler. If it, or something inside it, cannot
            // be packed either, that ends in the ValueError below and not in endless calls to the
            // handler.
            pack_obj(s, px_call_function_1(default_handler, obj), px_const_none);
        } else {
            px_raise_ValueError(PX_ERROR_TEXT("no default packer"));
        }
    }
}

void common_hal_msgpack_pack(px_obj_t obj, px_obj_t stream_obj, px_obj_t default_handler) {
    msgpack_stream_t s;
    px_load_method(stream_obj, PX_QSTR_write, s.write);
    pack_obj(&s, obj, default_handler);
}

// ---------------------------------------------------------------------------
// Decoding

// Reads exactly len bytes into a new bytes object.
static px_obj_t read_bytes_obj(msgpack_stream_t *s, size_t len) {
    // read in pieces of at most 256 bytes so a huge claimed length costs
    // memory only as data actually arrives
    vstr_t vstr;
    vstr_init(&vstr, len < 256 ? len : 256);
    while (len > 0) {
        size_t chunk = len < 256 ? len : 256;
        s->read[2] = PX_OBJ_NEW_SMALL_INT(chunk);
        px_obj_t data = px_call_method_n_kw(1, 0, s->read);
        px_buffer_info_t bufinfo;
        // None is how a non-blocking stream says that no data is ready.
        if (data == px_const_none) {
            px_raise_OSError(PX_EAGAIN);
        }
        px_get_buffer_raise(data, &bufinfo, PX_BUFFER_READ);
        // An empty read means the stream has ended. Any other length than the one asked for is
        // also an error, as partial reads are not joined up.
        if (bufinfo.len == 0) {
            px_raise_msg(&px_type_EOFError, NULL);
        }
        if (bufinfo.len != chunk) {
            px_raise_ValueError(PX_ERROR_TEXT("short read"));
        }
        vstr_add_strn(&vstr, (const char *)bufinfo.buf, bufinfo.len);
        len -= chunk;
    }
    return px_obj_new_bytes_from_vstr(&vstr);
}

// Reads a big-endian unsigned number of up to 8 bytes: 01 2C gives 300. Callers cast the result
// when the value is signed.
static uint64_t read_be(msgpack_stream_t *s, int size) {
    uint8_t buf[8];
    px_obj_t b = read_bytes_obj(s, size);
    size_t len;
    const char *data = px_obj_str_get_data(b, &len);
    memcpy(buf, data, size);
    uint64_t v = 0;
    for (int i = 0; i < size; i++) {
        v = (v << 8) | buf[i];
    }
    return v;
}

static px_obj_t unpack_obj(msgpack_stream_t *s);

// Counts come from the stream: preallocate only a bounded amount and grow
// while items actually arrive.
#define MSGPACK_PREALLOC_MAX (16)

// The list grows item by item, so a huge claimed count fails at the end of the data without having
// reserved memory for it. A tuple is made only once all items are there.
static px_obj_t unpack_array(msgpack_stream_t *s, size_t n) {
    px_obj_t list = px_obj_new_list(0, NULL);
    for (size_t i = 0; i < n; i++) {
        px_obj_list_append(list, unpack_obj(s));
    }
    if (!s->use_list) {
        size_t len;
        px_obj_t *items;
        px_obj_list_get(list, &len, &items);
        return px_obj_new_tuple(len, items);
    }
    return list;
}

static px_obj_t unpack_dict(msgpack_stream_t *s, size_t n) {
    // A larger dict grows as its entries arrive.
    px_obj_t d = px_obj_new_dict(n < MSGPACK_PREALLOC_MAX ? n : MSGPACK_PREALLOC_MAX);
    for (size_t i = 0; i < n; i++) {
        // Separate statements fix the reading order; as arguments of one call, key and value could
        // be read in either order.
        px_obj_t key = unpack_obj(s);
        px_obj_t value = unpack_obj(s);
        px_obj_dict_store(d, key, value);
    }
    return d;
}

static px_obj_t unpack_ext(msgpack_stream_t *s, size_t n) {
    // The caller has already consumed the length. The type code is signed: FF is -1.
    int8_t code = (int8_t)read_be(s, 1);
    px_obj_t data = read_bytes_obj(s, n);
    // With a hook, whatever it returns takes the place of the ExtType object.
    if (s->ext_hook != px_const_none) {
        return px_call_function_2(s->ext_hook, PX_OBJ_NEW_SMALL_INT(code), data);
    }
    mod_msgpack_extype_obj_t *o = px_obj_malloc(mod_msgpack_extype_obj_t, &mod_msgpack_exttype_type);
    o->code = code;
    o->data = data;
    return PX_OBJ_FROM_PTR(o);
}

static px_obj_t unpack_str(msgpack_stream_t *s, size_t n) {
    px_obj_t b = read_bytes_obj(s, n);
    size_t len;
    const char *data = px_obj_str_get_data(b, &len);
    return px_obj_new_str(data, len);  // validates UTF-8
}

static px_obj_t unpack_obj(msgpack_stream_t *s) {
    // Nesting depth is decided by the incoming data, so the stack is checked at each level.
    px_cstack_check();
    uint8_t code = (uint8_t)read_be(s, 1);
    // The value is the byte itself. The signed cast maps E0 to FF onto -32 to -1, so FB gives -5.
    if (code <= 0x7F || code >= 0xE0) {
        return PX_OBJ_NEW_SMALL_INT((int8_t)code);
    }
    // Small containers and strings keep their size in the low bits of the code: 83 is a dict of 3
    // pairs and A3 a string of 3 bytes.
    if ((code & 0xF0) == 0x80) {
        return unpack_dict(s, code & 0x0F);
    }
    if ((code & 0xF0) == 0x90) {
        return unpack_array(s, code & 0x0F);
    }
    if ((code & 0xE0) == 0xA0) {
        return unpack_str(s, code & 0x1F);
    }
    switch (code) {
        case 0xC0: return px_const_none;
        case 0xC2: return px_const_false;
        case 0xC3: return px_const_true;
        case 0xC4: case 0xC5: case 0xC6: {
            // Consecutive codes stand for 1, 2 and 4 length bytes: 0xC5 gives 1 << 1 = 2.
            int size = 1 << (code - 0xC4);
            return read_bytes_obj(s, (size_t)read_be(s, size));
        }
        case 0xC7: case 0xC8: case 0xC9: {
            int size = 1 << (code - 0xC7);
            return unpack_ext(s, (size_t)read_be(s, size));
        }
        case 0xCA: {
            uint32_t bits = (uint32_t)read_be(s, 4);
            float f;
            memcpy(&f, &bits, 4);
            return px_obj_new_float(f);
        }
        // pack_obj does not write this form, but other encoders do. The double is narrowed to
        // px_float_t.
        case 0xCB: {
            uint64_t bits = read_be(s, 8);
            double d;
            memcpy(&d, &bits, 8);
            return px_obj_new_float((px_float_t)d);
        }
        // Unsigned forms, accepted though pack_obj writes only signed ones. No cast to a signed
        // type, so values with the top bit set stay positive.
        case 0xCC: return px_obj_new_int_from_ull(read_be(s, 1));
        case 0xCD: return px_obj_new_int_from_ull(read_be(s, 2));
        case 0xCE: return px_obj_new_int_from_ull(read_be(s, 4));
        case 0xCF: return px_obj_new_int_from_ull(read_be(s, 8));
        // The cast to the matching width restores the sign: 9C becomes -100.
        case 0xD0: return px_obj_new_int((int8_t)read_be(s, 1));
        case 0xD1: return px_obj_new_int((int16_t)read_be(s, 2));
        case 0xD2: return px_obj_new_int_from_ll((int32_t)read_be(s, 4));
        case 0xD3: return px_obj_new_int_from_ll((long long)read_be(s, 8));
        case 0xD4: case 0xD5: case 0xD6: case 0xD7: case 0xD8:
            // The length follows from the code: 0xD7 gives 1 << 3 = 8 bytes.
            return unpack_ext(s, (size_t)1 << (code - 0xD4));
        case 0xD9: case 0xDA: case 0xDB: {
            int size = 1 << (code - 0xD9);
            return unpack_str(s, (size_t)read_be(s, size));
        }
        case 0xDC: case 0xDD:
            return unpack_array(s, (size_t)read_be(s, code == 0xDC ? 2 : 4));
        case 0xDE: case 0xDF:
            return unpack_dict(s, (size_t)read_be(s, code == 0xDE ? 2 : 4));
        // Only 0xC1 gets here, the one code MessagePack leaves unused.
        default:
            px_raise_ValueError(PX_ERROR_TEXT("Invalid format"));
    }
}

// Reads one object and no bytes beyond it, so further calls on the same stream return the objects
// that follow.
px_obj_t common_hal_msgpack_unpack(px_obj_t stream_obj, px_obj_t ext_hook, bool use_list) {
    msgpack_stream_t s;
    px_load_method(stream_obj, PX_QSTR_read, s.read);
    s.ext_hook = ext_hook;
    s.use_list = use_list;
    return unpack_obj(&s);
}
