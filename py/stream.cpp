// The generic stream methods, written once against the stream protocol.
//
// Text streams hand out str values, so every byte run they return is
// validated as UTF-8 (UnicodeError otherwise), and sizes that count
// characters read on to the end of the last character instead of cutting
// it in two.
#include "py/stream.h"
#include "py/objstr.h"
#include "py/runtime.h"

// Finds the stream record through the type's protocol slot. An object without the slot, or whose
// record is not a stream's, gives null instead of raising, so callers can probe with it.
const px_stream_p_t *px_get_stream(px_const_obj_t o) {
    const px_obj_type_t *type = px_obj_get_type(o);
    if (!PX_OBJ_TYPE_HAS_SLOT(type, protocol)) {
        return nullptr;
    }
    const px_stream_p_t *p = (const px_stream_p_t *)PX_OBJ_TYPE_GET_SLOT(type, protocol);
    // The slot is shared by other protocols; a non-zero name marks a record of another kind, whose
    // fields must not be read as stream functions.
    if (p == nullptr || p->name != 0) {
        return nullptr;
    }
    return p;
}

// The flags are bits and may be combined; each one set demands a non-null function. The null
// record is tested first because the later tests read through it. Callers may therefore call the
// operations they asked for without checking again.
const px_stream_p_t *px_get_stream_raise(px_obj_t o, int flags) {
    const px_stream_p_t *p = px_get_stream(o);
    if (p == nullptr || ((flags & PX_STREAM_OP_READ) && p->read == nullptr) ||
        ((flags & PX_STREAM_OP_WRITE) && p->write == nullptr) || ((flags & PX_STREAM_OP_IOCTL) && p->ioctl == nullptr)) {
        px_raise_OSError_msg(PX_ERROR_TEXT("stream operation not supported"));
    }
    return p;
}

// Both directions share one loop that moves buf forward and size down by what each call took. A
// short count with *errcode 0 means the stream ended, PX_STREAM_RW_ONCE stopped the loop, or a
// non-blocking stream ran dry after some bytes. After any other error the count still tells how
// much was done before it.
px_uint_t px_stream_rw(px_obj_t o, void *buf_in, px_uint_t size, int *errcode, unsigned flags) {
    byte *buf = (byte *)buf_in;
    // Callers normally checked already; a missing operation still raises
    // rather than calling through a null pointer.
    const px_stream_p_t *p = px_get_stream_raise(o, (flags & PX_STREAM_RW_WRITE) ? PX_STREAM_OP_WRITE : PX_STREAM_OP_READ);
    px_uint_t (*io)(px_obj_t, void *, px_uint_t, int *);
    if (flags & PX_STREAM_RW_WRITE) {
        // The cast drops the const of the write prototype, so that one pointer type serves both
        // directions.
        io = (px_uint_t (*)(px_obj_t, void *, px_uint_t, int *))p->write;
    } else {
        io = p->read;
    }
    px_uint_t done = 0;
    *errcode = 0;
    while (size > 0) {
        px_uint_t out = io(o, buf, size, errcode);
        if (out == PX_STREAM_ERROR) {
            // With bytes already moved, PX_EAGAIN is reported as a short success, since the caller
            // must learn of those bytes; with none it stays in *errcode, which callers turn into
            // None.
            if (*errcode == PX_EAGAIN && done > 0) {
                *errcode = 0;
            }
            return done;
        }
        // Zero means the end of the stream. Without this exit size would never shrink and the loop
        // would not finish.
        if (out == 0) {
            return done;
        }
        if (out > size) {
            out = size;  // a misbehaving device cannot make us overrun
        }
        buf += out;
        size -= out;
        done += out;
        if (flags & PX_STREAM_RW_ONCE) {
            break;
        }
    }
    return done;
}

// A partial write followed by PX_EAGAIN returns the partial count, because px_stream_rw clears
// that error; None therefore means that no byte was taken.
px_obj_t px_stream_write(px_obj_t o, const void *buf, size_t len, unsigned flags) {
    px_get_stream_raise(o, PX_STREAM_OP_WRITE);
    int err;
    px_uint_t out = px_stream_rw(o, (void *)buf, len, &err, flags | PX_STREAM_RW_WRITE);
    if (err != 0) {
        if (err == PX_EAGAIN) {
            return px_const_none;
        }
        px_raise_OSError(err);
    }
    return px_obj_new_int_from_uint(out);
}

void px_stream_write_adaptor(void *self, const char *buf, size_t len) {
    px_stream_write(PX_OBJ_FROM_PTR(self), buf, len, PX_STREAM_RW_WRITE);
}

// The request record works both ways: the ioctl reads offset and whence from it and leaves the new
// position in offset. The value -1 is reserved for failure, with the reason in *errcode.
px_off_t px_stream_seek(px_obj_t o, px_off_t offset, int whence, int *errcode) {
    const px_stream_p_t *p = px_get_stream_raise(o, PX_STREAM_OP_IOCTL);
    px_stream_seek_t s;
    s.offset = offset;
    s.whence = whence;
    px_uint_t r = p->ioctl(o, PX_STREAM_SEEK, (uintptr_t)&s, errcode);
    if (r == PX_STREAM_ERROR) {
        return -1;
    }
    return s.offset;
}

// Shared by close and flush, whose requests carry no argument. err starts at 0 and is read only
// when the ioctl reports failure.
static px_obj_t stream_ioctl_simple(px_obj_t o, px_uint_t request) {
    const px_stream_p_t *p = px_get_stream_raise(o, PX_STREAM_OP_IOCTL);
    int err = 0;
    if (p->ioctl(o, request, 0, &err) == PX_STREAM_ERROR) {
        px_raise_OSError(err);
    }
    return px_const_none;
}

px_obj_t px_stream_close(px_obj_t o) { return stream_ioctl_simple(o, PX_STREAM_CLOSE); }
px_obj_t px_stream_flush(px_obj_t o) { return stream_ioctl_simple(o, PX_STREAM_FLUSH); }

// Bytes a character with this lead byte takes.
static size_t utf8_lead_len(byte b) {
    // Continuation bytes (0x80 to 0xBF) and bytes from 0xF8 up fall through to length 1, so a scan
    // over malformed text still moves on; rejecting it is left to the making of the str.
    if (b >= 0xC0 && b <= 0xDF) {
        return 2;
    }
    if (b >= 0xE0 && b <= 0xEF) {
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF7) {
        return 4;
    }
    return 1;
}

static px_obj_t stream_result(const px_stream_p_t *p, vstr_t *vstr) {
    if (p->is_text) {
        return px_obj_new_str_from_vstr(vstr);
    }
    return px_obj_new_bytes_from_vstr(vstr);
}

// Everything up to the end of the stream.  The buffer grows by half again
// (at least 256 bytes) each time it fills, so reading a long stream costs
// linear, not quadratic, copying.
static px_obj_t stream_readall(px_obj_t o, const px_stream_p_t *p) {
    vstr_t vstr;
    vstr_init(&vstr, 256);
    for (;;) {
        size_t room = vstr.alloc - vstr.len;
        if (room == 0) {
            // Growth is half the present allocation but at least 256: at 256 bytes it adds 256, at
            // 1024 it adds 512.
            size_t grow = vstr.alloc / 2 < 256 ? 256 : vstr.alloc / 2;
            vstr_extend(&vstr, grow);
            room = vstr.alloc - vstr.len;
        }
        int err = 0;
        px_uint_t out = p->read(o, vstr.buf + vstr.len, room, &err);
        if (out == PX_STREAM_ERROR) {
            // A non-blocking stream that runs dry ends the read with what has been gathered; only
            // when nothing came at all is the result None, which keeps it distinct from the empty
            // result at the end of the stream.
            if (err == PX_EAGAIN) {
                if (vstr.len == 0) {
                    vstr_clear(&vstr);
                    return px_const_none;
                }
                break;
            }
            // The raise does not return here, so the buffer has to be released first.
            vstr_clear(&vstr);
            px_raise_OSError(err);
        }
        if (out == 0) {
            break;
        }
        vstr.len += out > room ? room : out;
    }
    return stream_result(p, &vstr);
}

// Negative sizes read to the end and zero returns an empty object without touching the device.
// Otherwise binary streams count bytes and text streams count characters, which needs a loop of
// its own because the byte length is not known beforehand.
px_obj_t px_stream_read(px_obj_t o, px_int_t size) {
    const px_stream_p_t *p = px_get_stream_raise(o, PX_STREAM_OP_READ);
    if (size < 0) {
        return stream_readall(o, p);
    }
    if (size == 0) {
        return p->is_text ? PX_OBJ_NEW_QSTR(PX_QSTR_) : px_const_empty_bytes;
    }
    vstr_t vstr;
    if (!p->is_text) {
        // Sizes are often an upper bound ("up to 64K"): start with at most
        // 4K and grow as data actually arrives, so a short stream does not
        // need a buffer of the whole size.
        size_t want = (size_t)size;
        vstr_init(&vstr, want < 4096 ? want : 4096);
        while (vstr.len < want) {
            if (vstr.len == vstr.alloc) {
                size_t grow = vstr.alloc / 2 < 256 ? 256 : vstr.alloc / 2;
                // The last growth step is cut to what is still wanted. For want 10000, with
                // allocations exactly as asked, the buffer goes 4096, 6144, 9216, and then adds
                // 784 rather than 4608.
                if (grow > want - vstr.len) {
                    grow = want - vstr.len;
                }
                vstr_extend(&vstr, grow);
            }
            size_t room = vstr.alloc - vstr.len;
            if (room > want - vstr.len) {
                room = want - vstr.len;
            }
            int err;
            px_uint_t out = px_stream_rw(o, vstr.buf + vstr.len, room, &err, PX_STREAM_RW_READ);
            // out is valid even when err is set, so it is added before the error is looked at.
            vstr.len += out;
            if (err != 0) {
                if (err == PX_EAGAIN) {
                    if (vstr.len == 0) {
                        vstr_clear(&vstr);
                        return px_const_none;
                    }
                    break;
                }
                vstr_clear(&vstr);
                px_raise_OSError(err);
            }
            // px_stream_rw also comes back short, with err 0, when a non-blocking stream runs dry
            // after some bytes; stopping here covers that case too.
            if (out < room) {
                break;  // end of stream
            }
        }
        return px_obj_new_bytes_from_vstr(&vstr);
    }
    // Text: size counts characters.  Read size bytes, then as many more as
    // the characters begun so far still need, until size whole characters
    // are in or the stream ends.
    vstr_init(&vstr, (size_t)size);
    size_t more = (size_t)size;
    size_t chars = 0;  // complete characters in the buffer
    size_t scan = 0;   // start of the first character not yet counted
    while (more > 0) {
        // The length is raised by the whole request before reading, and the part that was not
        // filled is taken off again right after: 3 bytes out of 5 asked for lowers it by 2.
        char *dst = vstr_add_len(&vstr, more);
        int err;
        px_uint_t out = px_stream_rw(o, dst, more, &err, PX_STREAM_RW_READ);
        vstr.len -= more - out;
        if (err != 0) {
            if (err == PX_EAGAIN) {
                if (vstr.len == 0) {
                    vstr_clear(&vstr);
                    return px_const_none;
                }
                break;
            }
            vstr_clear(&vstr);
            px_raise_OSError(err);
        }
        // Count the characters completed by what arrived.
        size_t need = 0;
        while (scan < vstr.len) {
            size_t clen = utf8_lead_len((byte)vstr.buf[scan]);
            // The last character is only partly in. scan stays on its lead byte, so the next round
            // measures it again once the rest has arrived.
            if (scan + clen > vstr.len) {
                need = scan + clen - vstr.len;
                break;
            }
            scan += clen;
            ++chars;
        }
        if (out < more) {
            break;  // end of stream
        }
        // Each missing character takes at least one byte, so asking for this many never reads past
        // the last one wanted. Example: size 2 on C3 A9 E2 82 AC. The first 2 bytes complete one
        // character, so more is 1; E2 then needs 2 bytes, so more becomes 1 + 2 - 1 = 2, which
        // finishes the second.
        more = ((size_t)size > chars ? (size_t)size - chars : 0);
        if (need > 0 && more > 0) {
            // the started character counts as one of the missing ones
            more += need - 1;
        }
    }
    return px_obj_new_str_from_vstr(&vstr);
}

// Reads one byte per call, so nothing after the newline is taken from the stream and a later read
// continues exactly there. The newline stays in the result, and a size of 0 gives an empty one.
px_obj_t px_stream_readline(px_obj_t o, px_int_t size) {
    const px_stream_p_t *p = px_get_stream_raise(o, PX_STREAM_OP_READ);
    vstr_t vstr;
    // A generous size limit need not be allocated up front: lines are short.
    vstr_init(&vstr, (size < 0 || size > 256) ? 16 : (size_t)size + 1);
    // For text streams size counts characters and the last one is read whole.
    px_int_t chars = 0;
    size_t need = 0;
    while (size < 0 || chars < size || need > 0) {
        char *dst = vstr_add_len(&vstr, 1);
        int err = 0;
        px_uint_t out = p->read(o, dst, 1, &err);
        if (out == PX_STREAM_ERROR) {
            // The byte was reserved before the read, so it is given back when none arrived;
            // otherwise the line would end in a stray byte.
            --vstr.len;
            if (err == PX_EAGAIN) {
                if (vstr.len == 0) {
                    vstr_clear(&vstr);
                    return px_const_none;
                }
                break;
            }
            vstr_clear(&vstr);
            px_raise_OSError(err);
        }
        if (out == 0) {
            --vstr.len;
            break;
        }
        byte b = (byte)*dst;
        if (p->is_text) {
            // A character is counted at its lead byte, and need keeps the loop going until its
            // continuation bytes are in. With size 1, C3 sets chars to 1 and need to 1, and A9
            // brings need to 0 and ends the loop.
            if (need > 0 && utf8_is_nonascii_cont(b)) {
                --need;
            } else {
                need = utf8_lead_len(b) - 1;
                ++chars;
            }
        } else {
            ++chars;
        }
        if (b == '\n') {
            break;
        }
    }
    return stream_result(p, &vstr);
}

px_obj_t px_stream_unbuffered_iter(px_obj_t o) {
    px_obj_t line = px_stream_readline(o, -1);
    // A blank line still holds its newline and so is true; only the end of the stream gives an
    // empty, false result. None from a dry non-blocking stream ends the iteration as well.
    if (line == px_const_none || !px_obj_is_true(line)) {
        return PX_OBJ_NULL;
    }
    return line;
}

// ---------------------------------------------------------------------------
// Method objects

static px_obj_t stream_read_meth(size_t n_args, const px_obj_t *args) {
    px_int_t size = -1;
    if (n_args > 1 && args[1] != px_const_none) {
        size = px_obj_get_int(args[1]);
    }
    return px_stream_read(args[0], size);
}
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_stream_read_obj, 1, 2, stream_read_meth);

static px_obj_t stream_readinto(size_t n_args, const px_obj_t *args) {
    px_get_stream_raise(args[0], PX_STREAM_OP_READ);
    px_buffer_info_t bi;
    // Asking for write access makes a read-only object raise before any data is taken from the
    // stream.
    px_get_buffer(args[1], &bi, PX_BUFFER_WRITE | PX_BUFFER_RAISE_IF_UNSUPPORTED);
    size_t len = bi.len;
    if (n_args > 2) {
        px_int_t n = px_obj_get_int(args[2]);
        // A negative or too large count leaves the whole buffer as the limit, so the read cannot
        // run past its end.
        if (n >= 0 && (size_t)n < len) {
            len = (size_t)n;
        }
    }
    int err;
    px_uint_t out = px_stream_rw(args[0], bi.buf, len, &err, PX_STREAM_RW_READ);
    if (err != 0) {
        if (err == PX_EAGAIN) {
            return px_const_none;
        }
        px_raise_OSError(err);
    }
    return px_obj_new_int_from_uint(out);
}
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_stream_readinto_obj, 2, 3, stream_readinto);

static px_obj_t stream_readline_meth(size_t n_args, const px_obj_t *args) {
    px_int_t size = -1;
    if (n_args > 1 && args[1] != px_const_none) {
        size = px_obj_get_int(args[1]);
    }
    return px_stream_readline(args[0], size);
}
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_stream_unbuffered_readline_obj, 1, 2, stream_readline_meth);

static px_obj_t stream_readlines(px_obj_t self) {
    px_obj_t lines = px_obj_new_list(0, nullptr);
    for (;;) {
        px_obj_t line = px_stream_readline(self, -1);
        // A non-blocking stream that has no data ends the list like the end of the stream does,
        // and the lines read so far are returned.
        if (line == px_const_none || !px_obj_is_true(line)) {
            break;
        }
        px_obj_list_append(lines, line);
    }
    return lines;
}
PX_DEFINE_CONST_FUN_OBJ_1(px_stream_unbuffered_readlines_obj, stream_readlines);

// Takes (data), (data, count) or (data, offset, count). A negative count means everything in the
// two-argument form but nothing in the three-argument form.
static px_obj_t stream_write_meth(size_t n_args, const px_obj_t *args) {
    const px_stream_p_t *p = px_get_stream_raise(args[0], PX_STREAM_OP_WRITE);
    px_buffer_info_t bi;
    px_get_buffer_raise(args[1], &bi, PX_BUFFER_READ);
    size_t off = 0;
    size_t max_len = bi.len;
    if (n_args == 3) {
        px_int_t n = px_obj_get_int(args[2]);
        if (n >= 0 && (size_t)n < max_len) {
            max_len = (size_t)n;
        }
    } else if (n_args == 4) {
        px_int_t o = px_obj_get_int(args[2]);
        // The offset is clamped to 0..bi.len, which keeps the subtraction below from wrapping. For
        // 10 bytes, offset 8 and count 5, 2 bytes remain and 2 are written.
        off = o < 0 ? 0 : ((size_t)o > bi.len ? bi.len : (size_t)o);
        px_int_t n = px_obj_get_int(args[3]);
        max_len = n < 0 ? 0 : (size_t)n;
    }
    size_t len = bi.len - off;
    if (max_len < len) {
        len = max_len;
    }
    const byte *data = (const byte *)bi.buf + off;
    // A whole str already holds valid UTF-8 and skips the check; a part of one is checked, because
    // its bounds are in bytes and may cut a character. The check comes before the write, so
    // rejected data does not reach the stream.
    if (p->is_text && !(px_obj_is_str(args[1]) && off == 0 && len == bi.len) && !utf8_check(data, len)) {
        // A text stream holds UTF-8 only.
        px_raise_bad_utf8();
    }
    px_obj_t n = px_stream_write(args[0], data, len, PX_STREAM_RW_WRITE);
    // None, for a stream that took nothing, passes through unchanged. A count of 2 bytes for one
    // two-byte character becomes 1.
    if (p->is_text && px_obj_is_small_int(n)) {
        // A text stream counts what it took in characters, as its reads do.
        size_t done = (size_t)PX_OBJ_SMALL_INT_VALUE(n);
        n = PX_OBJ_NEW_SMALL_INT(utf8_charlen(data, done));
    }
    return n;
}
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_stream_write_obj, 2, 4, stream_write_meth);

static px_obj_t stream_seek_meth(size_t n_args, const px_obj_t *args) {
    px_int_t offset = px_obj_get_int(args[1]);
    int whence = 0;
    if (n_args > 2) {
        whence = (int)px_obj_get_int(args[2]);
    }
    // A negative offset makes sense only relative to the current position or the end, so for an
    // absolute seek it is refused before the stream sees it.
    if (whence == PX_SEEK_SET && offset < 0) {
        px_raise_OSError(PX_EINVAL);
    }
    int err = 0;
    px_off_t pos = px_stream_seek(args[0], offset, whence, &err);
    if (pos == -1) {
        px_raise_OSError(err);
    }
    return px_obj_new_int_from_uint((px_uint_t)pos);
}
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_stream_seek_obj, 2, 3, stream_seek_meth);

static px_obj_t stream_tell(px_obj_t self) {
    int err = 0;
    // Moving by 0 from the current position leaves it unchanged and reports it, so streams need no
    // separate request for this.
    px_off_t pos = px_stream_seek(self, 0, PX_SEEK_CUR, &err);
    if (pos == -1) {
        px_raise_OSError(err);
    }
    return px_obj_new_int_from_uint((px_uint_t)pos);
}
PX_DEFINE_CONST_FUN_OBJ_1(px_stream_tell_obj, stream_tell);

static px_obj_t stream_flush_meth(px_obj_t self) { return px_stream_flush(self); }
PX_DEFINE_CONST_FUN_OBJ_1(px_stream_flush_obj, stream_flush_meth);

static px_obj_t stream_close_meth(px_obj_t self) { return px_stream_close(self); }
PX_DEFINE_CONST_FUN_OBJ_1(px_stream_close_obj, stream_close_meth);

// Accepts self and up to three exception arguments, which it ignores. It returns None, which is
// false, so WITH_CLEANUP in the interpreter loop lets an exception from the with body carry on
// after the close.
static px_obj_t stream___exit__(size_t n_args, const px_obj_t *args) {
    return px_stream_close(args[0]);
}
PX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(px_stream___exit___obj, 1, 4, stream___exit__);
