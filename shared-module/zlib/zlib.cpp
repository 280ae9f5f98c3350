#include "shared-module/zlib/zlib.h"
#include "py/runtime.h"
#include <zlib.h>

// The inflater's private state lives on the VM heap, so an abandoned
// decompression (an exception elsewhere) is reclaimed by the collector.
static voidpf zv_zalloc(voidpf opaque, uInt items, uInt size) {
    (void)opaque;
    size_t n;
    if (px_mul_overflows(items, size, &n)) {
        return Z_NULL;
    }
    return m_malloc_maybe(n);
}

static void zv_zfree(voidpf opaque, voidpf address) {
    (void)opaque;
    m_free(address);
}

// The output grows by this much whenever the inflater fills it.
#define ZLIB_GROWTH (256)

px_obj_t shared_module_zlib_decompress(const uint8_t *data, size_t len, px_int_t wbits) {
    int window_bits;
    if (wbits >= 16) {
        window_bits = 16 + 15;  // gzip header
    } else if (wbits >= 0) {
        window_bits = 15;  // zlib header; any window size up to 32K
    } else {
        window_bits = -15;  // raw deflate
    }
    z_stream *strm = (z_stream *)m_malloc(sizeof(z_stream));
    strm->zalloc = zv_zalloc;
    strm->zfree = zv_zfree;
    strm->opaque = Z_NULL;
    strm->next_in = (Bytef *)data;
    strm->avail_in = (uInt)len;
    int st = inflateInit2(strm, window_bits);
    if (st == Z_MEM_ERROR) {
        px_raise_MemoryError();
    }
    if (st != Z_OK) {
        px_raise_type_arg(&px_type_ValueError, PX_OBJ_NEW_SMALL_INT(st));
    }
    size_t out_alloc = px_checked_add(len, 15) & ~(size_t)15;
    if (out_alloc == 0) {
        out_alloc = 16;
    }
    byte *out = (byte *)m_malloc_without_collect(out_alloc);
    size_t out_len = 0;
    for (;;) {
        if (out_len == out_alloc) {
            size_t new_alloc = px_checked_add(out_alloc, ZLIB_GROWTH);
            byte *grown = (byte *)m_realloc_maybe(out, new_alloc, true);
            if (grown == NULL) {
                inflateEnd(strm);
                m_free(out);
                px_raise_MemoryError();
            }
            out = grown;
            out_alloc = new_alloc;
        }
        strm->next_out = out + out_len;
        strm->avail_out = (uInt)(out_alloc - out_len);
        st = inflate(strm, Z_NO_FLUSH);
        out_len = out_alloc - strm->avail_out;
        if (st == Z_STREAM_END) {
            break;
        }
        if (st == Z_OK) {
            continue;
        }
        if (st == Z_BUF_ERROR && strm->avail_out == 0) {
            continue;  // needs more room
        }
        // Z_BUF_ERROR with room left: the input ended before the stream did
        int status = st == Z_MEM_ERROR ? Z_MEM_ERROR : (st >= 0 ? Z_DATA_ERROR : st);
        inflateEnd(strm);
        m_free(out);
        if (status == Z_MEM_ERROR) {
            px_raise_MemoryError();
        }
        px_raise_type_arg(&px_type_ValueError, PX_OBJ_NEW_SMALL_INT(status));
    }
    inflateEnd(strm);
    m_free(strm);
    if (out_len < out_alloc) {
        // shrinking in place never moves the block
        byte *shrunk = (byte *)m_realloc_maybe(out, out_len == 0 ? 1 : out_len, false);
        if (shrunk != NULL) {
            out = shrunk;
        }
    }
    // A bytearray that owns its storage (one over borrowed memory could not
    // be resized by the program).
    px_obj_t result = px_obj_new_bytearray(out_len, out);
    m_free(out);
    return result;
}
