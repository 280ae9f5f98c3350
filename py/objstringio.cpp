// In-memory streams: io.StringIO (text) and io.BytesIO (bytes).
//
// The contents live in a vstr.  A stream made from a str or bytes value
// shares that value's data (a fixed buffer of exactly its length, with the
// value kept alive in ref_obj) until the first write copies it.  Writes
// grow the buffer geometrically, so building a long text from many small
// writes costs linear time.
#include "py/stream.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/print.h"

#define STRINGIO_EFBIG (27)
// Positions are reported through the signed seek record.
#define STRINGIO_MAX_POS ((size_t)0x7FFFFFFF)

typedef struct _px_obj_stringio_t {
    px_obj_base_t base;
    vstr_t *vstr;     // null once closed
    size_t pos;       // may lie beyond the length after a seek
    px_obj_t ref_obj; // the str or bytes value whose data is shared, or null
} px_obj_stringio_t;

static px_obj_stringio_t *check_open(px_obj_t self_in) {
    px_obj_stringio_t *self = (px_obj_stringio_t *)PX_OBJ_TO_PTR(self_in);
    if (self->vstr == nullptr) {
        px_raise_ValueError(PX_ERROR_TEXT("I/O operation on closed file"));
    }
    return self;
}

static px_uint_t stringio_read(px_obj_t self_in, void *buf, px_uint_t size, int *errcode) {
    (void)errcode;
    px_obj_stringio_t *self = check_open(self_in);
    size_t len = self->vstr->len;
    if (self->pos >= len) {
        return 0;
    }
    size_t n = len - self->pos;
    if (size < n) {
        n = size;
    }
    memcpy(buf, self->vstr->buf + self->pos, n);
    self->pos += n;
    return n;
}

// A shared buffer is copied into a private one before the first change.
static void make_private(px_obj_stringio_t *self) {
    if (self->ref_obj == PX_OBJ_NULL && !self->vstr->fixed_buf) {
        return;
    }
    size_t len = self->vstr->len;
    char *buf = (char *)m_malloc_without_collect(len + 1);
    memcpy(buf, self->vstr->buf, len);
    self->vstr->buf = buf;
    self->vstr->alloc = len + 1;
    self->vstr->fixed_buf = false;
    self->ref_obj = PX_OBJ_NULL;
}

static px_uint_t stringio_write(px_obj_t self_in, const void *buf, px_uint_t size, int *errcode) {
    px_obj_stringio_t *self = check_open(self_in);
    size_t end;
    if (px_add_overflows(self->pos, size, &end) || end > STRINGIO_MAX_POS) {
        *errcode = STRINGIO_EFBIG;
        return PX_STREAM_ERROR;
    }
    if (size == 0) {
        return 0;
    }
    make_private(self);
    vstr_t *v = self->vstr;
    if (end > v->alloc) {
        // Grow by half again (at least to what is needed): geometric
        // growth keeps many small writes linear overall.  When the heap
        // cannot spare the slack, settle for exactly what is needed.
        size_t want = v->alloc + v->alloc / 2;
        if (want < end || want > STRINGIO_MAX_POS + 1) {
            want = end;
        }
        if (want < 16) {
            want = 16;
        }
        char *nb = (char *)m_realloc_maybe(v->buf, want, true);
        if (nb == nullptr) {
            want = end;
            nb = (char *)m_realloc(v->buf, want);
        }
        v->buf = nb;
        v->alloc = want;
    }
    if (self->pos > v->len) {
        memset(v->buf + v->len, 0, self->pos - v->len);
    }
    memcpy(v->buf + self->pos, buf, size);
    self->pos = end;
    if (end > v->len) {
        v->len = end;
    }
    return size;
}

static px_uint_t stringio_ioctl(px_obj_t self_in, px_uint_t request, uintptr_t arg, int *errcode) {
    px_obj_stringio_t *self = (px_obj_stringio_t *)PX_OBJ_TO_PTR(self_in);
    if (request == PX_STREAM_CLOSE) {
        // Closing twice is harmless.
        if (self->vstr != nullptr) {
            if (self->ref_obj == PX_OBJ_NULL && !self->vstr->fixed_buf) {
                vstr_clear(self->vstr);
            }
            self->vstr = nullptr;
            self->ref_obj = PX_OBJ_NULL;
        }
        return 0;
    }
    check_open(self_in);
    switch (request) {
        case PX_STREAM_SEEK: {
            px_stream_seek_t *s = (px_stream_seek_t *)arg;
            int64_t np;
            if (s->whence == PX_SEEK_SET) {
                np = s->offset < 0 ? 0 : s->offset;
            } else if (s->whence == PX_SEEK_CUR || s->whence == PX_SEEK_END) {
                int64_t ref = s->whence == PX_SEEK_CUR ? (int64_t)self->pos : (int64_t)self->vstr->len;
                np = ref + s->offset;
                if (s->offset > 0 && np > (int64_t)STRINGIO_MAX_POS) {
                    *errcode = PX_EINVAL;
                    return PX_STREAM_ERROR;
                }
                if (np < 0) {
                    np = 0;
                }
            } else {
                *errcode = PX_EINVAL;
                return PX_STREAM_ERROR;
            }
            self->pos = (size_t)np;
            s->offset = (px_off_t)np;
            return 0;
        }
        case PX_STREAM_FLUSH:
            return 0;
        default:
            *errcode = PX_EINVAL;
            return PX_STREAM_ERROR;
    }
}

// The contents as one value.  The value takes the buffer itself instead of
// a copy, so a long text built here costs its size once, not twice; the
// stream then treats the buffer as shared and copies it before the next
// write.
static px_obj_t stringio_getvalue(px_obj_t self_in) {
    px_obj_stringio_t *self = check_open(self_in);
    bool text = self->base.type != &px_type_bytesio;
    const px_obj_type_t *vtype = text ? &px_type_str : &px_type_bytes;
    if (self->ref_obj != PX_OBJ_NULL && (text ? px_obj_is_str(self->ref_obj) : px_obj_is_type(self->ref_obj, &px_type_bytes))) {
        return self->ref_obj;  // unchanged since construction or the last getvalue
    }
    vstr_t *v = self->vstr;
    // Writes at arbitrary positions may have cut a character: check.
    if (text && !utf8_check((const byte *)v->buf, v->len)) {
        px_raise_bad_utf8();
    }
    if (v->len == 0 || v->fixed_buf || (text && v->len <= 255)) {
        // short (maybe interned) or borrowed contents: an ordinary copy
        return text ? px_obj_new_str(v->buf, v->len) : px_obj_new_bytes((const byte *)v->buf, v->len);
    }
    px_obj_str_t *o = px_obj_malloc(px_obj_str_t, vtype);
    o->hash = 0;
    o->len = 0;
    o->data = (const byte *)"";
    if (v->alloc < v->len + 1) {
        v->buf = (char *)m_realloc(v->buf, v->len + 1);
        v->alloc = v->len + 1;
    }
    v->buf[v->len] = 0;
    o->data = (const byte *)v->buf;
    o->len = v->len;
    o->hash = qstr_compute_hash(o->data, o->len);
    self->ref_obj = PX_OBJ_FROM_PTR(o);
    return self->ref_obj;
}
static PX_DEFINE_CONST_FUN_OBJ_1(stringio_getvalue_obj, stringio_getvalue);

static void stringio_print(const px_print_t *print, px_obj_t self_in, px_print_kind_t kind) {
    (void)kind;
    px_obj_stringio_t *self = (px_obj_stringio_t *)PX_OBJ_TO_PTR(self_in);
    px_printf_rom(print, PX_ERROR_TEXT("<io.%q 0x%x>"), (qstr)self->base.type->name, (unsigned)(uintptr_t)self);
}

static px_obj_t stringio_make_new(const px_obj_type_t *type_in, size_t n_args, size_t n_kw, const px_obj_t *args) {
    px_arg_check_num(n_args, n_kw, 0, 1, false);
    px_obj_stringio_t *o = px_obj_malloc(px_obj_stringio_t, type_in);
    o->vstr = nullptr;
    o->pos = 0;
    o->ref_obj = PX_OBJ_NULL;
    if (n_args == 0) {
        o->vstr = vstr_new(16);
        return PX_OBJ_FROM_PTR(o);
    }
    px_obj_t arg = args[0];
    if (px_obj_is_small_int(arg)) {
        px_int_t n = PX_OBJ_SMALL_INT_VALUE(arg);
        if (n < 0) {
            px_raise_ValueError(PX_ERROR_TEXT("negative buffer size"));
        }
        o->vstr = vstr_new((size_t)n);
        return PX_OBJ_FROM_PTR(o);
    }
    if (px_obj_is_str_like(arg)) {
        size_t len;
        const char *data = px_obj_str_get_data_no_check(arg, &len);
        vstr_t *v = m_new_obj(vstr_t);
        vstr_init_fixed_buf(v, len, (char *)data);
        v->len = len;
        o->ref_obj = arg;
        o->vstr = v;
        return PX_OBJ_FROM_PTR(o);
    }
    px_buffer_info_t bi;
    px_get_buffer_raise(arg, &bi, PX_BUFFER_READ);
    o->vstr = vstr_new(bi.len);
    int err;
    stringio_write(PX_OBJ_FROM_PTR(o), bi.buf, bi.len, &err);
    o->pos = 0;
    return PX_OBJ_FROM_PTR(o);
}

static const px_rom_map_elem_t stringio_locals_dict_table[] = {
    {PX_ROM_QSTR(PX_QSTR_read), PX_ROM_PTR(&px_stream_read_obj)},
    {PX_ROM_QSTR(PX_QSTR_readinto), PX_ROM_PTR(&px_stream_readinto_obj)},
    {PX_ROM_QSTR(PX_QSTR_readline), PX_ROM_PTR(&px_stream_unbuffered_readline_obj)},
    {PX_ROM_QSTR(PX_QSTR_readlines), PX_ROM_PTR(&px_stream_unbuffered_readlines_obj)},
    {PX_ROM_QSTR(PX_QSTR_write), PX_ROM_PTR(&px_stream_write_obj)},
    {PX_ROM_QSTR(PX_QSTR_seek), PX_ROM_PTR(&px_stream_seek_obj)},
    {PX_ROM_QSTR(PX_QSTR_tell), PX_ROM_PTR(&px_stream_tell_obj)},
    {PX_ROM_QSTR(PX_QSTR_flush), PX_ROM_PTR(&px_stream_flush_obj)},
    {PX_ROM_QSTR(PX_QSTR_close), PX_ROM_PTR(&px_stream_close_obj)},
    {PX_ROM_QSTR(PX_QSTR_getvalue), PX_ROM_PTR(&stringio_getvalue_obj)},
    {PX_ROM_QSTR(PX_QSTR___enter__), PX_ROM_PTR(&px_identity_obj)},
    {PX_ROM_QSTR(PX_QSTR___exit__), PX_ROM_PTR(&px_stream___exit___obj)},
};
static PX_DEFINE_CONST_DICT(stringio_locals_dict, stringio_locals_dict_table);

static const px_stream_p_t stringio_stream_p = {
    0, stringio_read, stringio_write, stringio_ioctl, 1, 0, 0, 0,
};

static const px_stream_p_t bytesio_stream_p = {
    0, stringio_read, stringio_write, stringio_ioctl, 0, 0, 0, 0,
};

PX_DEFINE_CONST_OBJ_TYPE(px_type_stringio, PX_QSTR_StringIO, PX_TYPE_FLAG_ITER_IS_STREAM,
    make_new, stringio_make_new,
    print, stringio_print,
    iternext, px_stream_unbuffered_iter,
    protocol, &stringio_stream_p,
    locals_dict, (px_obj_dict_t *)&stringio_locals_dict);

PX_DEFINE_CONST_OBJ_TYPE(px_type_bytesio, PX_QSTR_BytesIO, PX_TYPE_FLAG_ITER_IS_STREAM,
    make_new, stringio_make_new,
    print, stringio_print,
    iternext, px_stream_unbuffered_iter,
    protocol, &bytesio_stream_p,
    locals_dict, (px_obj_dict_t *)&stringio_locals_dict);
