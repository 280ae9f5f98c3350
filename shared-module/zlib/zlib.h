// zlib, gzip and raw deflate decompression over the zlib library's inflater.
#pragma once

#include "py/obj.h"

// Returns a bytearray; raises ValueError(status) on malformed input and
// MemoryError when the output does not fit.
px_obj_t shared_module_zlib_decompress(const uint8_t *data, size_t len, px_int_t wbits);
