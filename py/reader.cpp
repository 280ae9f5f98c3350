// The memory reader: delivers the bytes of a buffer.

#include "py/reader.h"
#include "py/runtime.h"

static px_uint_t mem_readbyte(void *data) {
    px_reader_mem_t *reader = (px_reader_mem_t *)data;
    if (reader->cur < reader->end) {
        return *reader->cur++;
    }
    return PX_READER_EOF;
}

static void mem_close(void *data) {
    px_reader_mem_t *reader = (px_reader_mem_t *)data;
    // Two values keep the buffer: 0, and PX_READER_MEM_NEVER_FREE, which as (size_t)-1 would
    // otherwise be taken for a huge length. The reader record from px_reader_new_mem is freed in
    // every case, so data must not be used after close.
    if (reader->free_len != 0 && reader->free_len != PX_READER_MEM_NEVER_FREE) {
        m_del(char, (char *)reader->beg, reader->free_len);
    }
    m_del_obj(px_reader_mem_t, reader);
}

void px_reader_new_mem(px_reader_t *reader, const byte *buf, size_t len, size_t free_len) {
    px_reader_mem_t *rm = m_new_obj(px_reader_mem_t);
    rm->free_len = free_len;
    rm->beg = buf;
    rm->cur = buf;
    rm->end = buf + len;
    reader->data = rm;
    reader->readbyte = mem_readbyte;
    reader->close = mem_close;
}
