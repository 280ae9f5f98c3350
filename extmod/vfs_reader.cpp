// Byte reader over a file of the virtual filesystem, for the lexer and the
// precompiled-module loader.  Reads in chunks; a read error at any point is
// raised as OSError, so a failing device never looks like a short file.
#include "py/reader.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/builtin.h"
#include "extmod/vfs.h"

typedef struct _px_reader_vfs_t {
    px_obj_t file;
    uint8_t len;      // bytes in buf
    uint8_t pos;      // next byte
    uint8_t bufsize;  // capacity of buf
    byte buf[];
} px_reader_vfs_t;

static void reader_fill(px_reader_vfs_t *reader) {
    const px_stream_p_t *stream = px_get_stream(reader->file);
    int errcode = 0;
    px_uint_t n = stream->read(reader->file, reader->buf, reader->bufsize, &errcode);
    if (n == PX_STREAM_ERROR) {
        px_raise_OSError(errcode);
    }
    reader->len = (uint8_t)n;
    reader->pos = 0;
}

static px_uint_t px_reader_vfs_readbyte(void *data) {
    px_reader_vfs_t *reader = (px_reader_vfs_t *)data;
    if (reader->pos >= reader->len) {
        if (reader->len < reader->bufsize) {
            // The last fill was short: that was the end of the file.
            return PX_READER_EOF;
        }
        reader_fill(reader);
        if (reader->len == 0) {
            return PX_READER_EOF;
        }
    }
    return reader->buf[reader->pos++];
}

static void px_reader_vfs_close(void *data) {
    px_reader_vfs_t *reader = (px_reader_vfs_t *)data;
    px_stream_close(reader->file);
    m_del(byte, reader, sizeof(px_reader_vfs_t) + reader->bufsize);
}

void px_reader_new_file(px_reader_t *reader, qstr filename) {
    px_obj_t args[2] = {PX_OBJ_NEW_QSTR(filename), PX_OBJ_NEW_QSTR(PX_QSTR_rb)};
    px_obj_t file = px_vfs_open(2, args, nullptr);
    const px_stream_p_t *stream = px_get_stream_raise(file, PX_STREAM_OP_READ);
    int errcode = 0;
    px_uint_t size = stream->ioctl != nullptr
        ? stream->ioctl(file, PX_STREAM_GET_BUFFER_SIZE, 0, &errcode) : PX_STREAM_ERROR;
    if (size == PX_STREAM_ERROR || size == 0) {
        size = 25;
    } else if (size < 9) {
        size = 9;
    } else if (size > 255) {
        size = 255;
    }
    px_reader_vfs_t *rd = (px_reader_vfs_t *)m_malloc(sizeof(px_reader_vfs_t) + size);
    rd->file = file;
    rd->bufsize = (uint8_t)size;
    rd->len = 0;
    rd->pos = 0;
    reader_fill(rd);
    reader->data = rd;
    reader->readbyte = px_reader_vfs_readbyte;
    reader->close = px_reader_vfs_close;
}
