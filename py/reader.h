// Byte sources for the lexer and the precompiled-module loader.
#pragma once

#include "py/obj.h"

// The end marker: all bits set.
#define PX_READER_EOF ((px_uint_t)(-1))

typedef struct _px_reader_t {
    void *data;
    px_uint_t (*readbyte)(void *data);  // next byte 0..255, or PX_READER_EOF
    void (*close)(void *data);
} px_reader_t;

// Memory reader.  free_len: bytes of buf to free on close; 0 means the
// buffer is not owned; PX_READER_MEM_NEVER_FREE marks a buffer that must
// never be freed.
#define PX_READER_MEM_NEVER_FREE ((size_t)-1)
typedef struct _px_reader_mem_t {
    size_t free_len;
    const byte *beg;
    const byte *cur;
    const byte *end;
} px_reader_mem_t;

void px_reader_new_mem(px_reader_t *reader, const byte *buf, size_t len, size_t free_len);

// File reader over the virtual filesystem (extmod/vfs_reader.cpp): opens the
// file (mode "rb") and performs the first read; open failures and a failing
// first read raise OSError.
void px_reader_new_file(px_reader_t *reader, qstr filename);
