// The stream protocol and the generic stream methods.
//
// Anything read or written as a byte sequence (files, the console, serial
// ports, the display terminal, in-memory files) puts a px_stream_p_t in its
// type's protocol slot and the generic method objects below in its locals
// dict.  The three functions return a count, or PX_STREAM_ERROR with an
// errno number in *errcode; PX_EAGAIN means a non-blocking stream has no
// data at the moment.
#pragma once

#include "py/obj.h"

#define PX_STREAM_ERROR ((px_uint_t)-1)

typedef px_int_t px_off_t;

// ioctl requests
#define PX_STREAM_FLUSH (1)
#define PX_STREAM_SEEK (2)  // arg: px_stream_seek_t *
#define PX_STREAM_CLOSE (4)

typedef struct _px_stream_seek_t {
    px_off_t offset;  // in: the offset; out: the new position
    int whence;       // 0 from the start, 1 from the current position, 2 from the end
} px_stream_seek_t;

#define PX_SEEK_SET (0)
#define PX_SEEK_CUR (1)
#define PX_SEEK_END (2)

typedef struct _px_stream_p_t {
    uint16_t name;  // qstr; 0 for streams
    px_uint_t (*read)(px_obj_t obj, void *buf, px_uint_t size, int *errcode);
    px_uint_t (*write)(px_obj_t obj, const void *buf, px_uint_t size, int *errcode);
    px_uint_t (*ioctl)(px_obj_t obj, px_uint_t request, uintptr_t arg, int *errcode);
    px_uint_t is_text : 1;  // reads give str (UTF-8) instead of bytes
    // Carried for serial-port objects; the generic methods do not consult them.
    px_uint_t pyserial_readinto_compatibility : 1;
    px_uint_t pyserial_read_compatibility : 1;
    px_uint_t pyserial_dont_return_none_compatibility : 1;
} px_stream_p_t;

// Operations required by px_get_stream_raise.
#define PX_STREAM_OP_READ (1)
#define PX_STREAM_OP_WRITE (2)
#define PX_STREAM_OP_IOCTL (4)

// Flags of px_stream_rw.
#define PX_STREAM_RW_READ (0)
#define PX_STREAM_RW_WRITE (2)
#define PX_STREAM_RW_ONCE (1)  // return after the first successful call

// The stream record of o, or null.
const px_stream_p_t *px_get_stream(px_const_obj_t o);
// The record, checked to have the operations in flags; OSError "stream
// operation not supported" otherwise.
const px_stream_p_t *px_get_stream_raise(px_obj_t o, int flags);

// Reads or writes size bytes by repeated calls until done, the end of the
// stream, or an error (EAGAIN after some bytes clears the error).  Returns
// the bytes done; *errcode is 0 unless the last call failed.
px_uint_t px_stream_rw(px_obj_t o, void *buf, px_uint_t size, int *errcode, unsigned flags);
#define px_stream_write_exactly(o, buf, size, err) px_stream_rw(o, (void *)(buf), size, err, PX_STREAM_RW_WRITE)
#define px_stream_read_exactly(o, buf, size, err) px_stream_rw(o, buf, size, err, PX_STREAM_RW_READ)

// Writes and returns the count as a small int, or None when a non-blocking
// stream takes nothing (EAGAIN); other errors raise OSError.
px_obj_t px_stream_write(px_obj_t o, const void *buf, size_t len, unsigned flags);
// A print sink function over a stream: px_print_t{stream, px_stream_write_adaptor}.
void px_stream_write_adaptor(void *self, const char *buf, size_t len);

// New position or -1 with *errcode set.
px_off_t px_stream_seek(px_obj_t o, px_off_t offset, int whence, int *errcode);
// ioctl close / flush; errors raise OSError.  Both return None.
px_obj_t px_stream_close(px_obj_t o);
px_obj_t px_stream_flush(px_obj_t o);

// The iternext of stream types: the next line, or PX_OBJ_NULL at the end.
px_obj_t px_stream_unbuffered_iter(px_obj_t o);

// One line (size < 0: unlimited) as str or bytes; None on EAGAIN before any byte.
px_obj_t px_stream_readline(px_obj_t o, px_int_t size);
// read(size) (size < 0: to the end).
px_obj_t px_stream_read(px_obj_t o, px_int_t size);

// The generic methods, for the locals dicts of stream types.
PX_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(px_stream_read_obj);
PX_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(px_stream_readinto_obj);
PX_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(px_stream_unbuffered_readline_obj);
PX_DECLARE_CONST_FUN_OBJ_1(px_stream_unbuffered_readlines_obj);
PX_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(px_stream_write_obj);
PX_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(px_stream_seek_obj);
PX_DECLARE_CONST_FUN_OBJ_1(px_stream_tell_obj);
PX_DECLARE_CONST_FUN_OBJ_1(px_stream_flush_obj);
PX_DECLARE_CONST_FUN_OBJ_1(px_stream_close_obj);
PX_DECLARE_CONST_FUN_OBJ_VAR_BETWEEN(px_stream___exit___obj);
