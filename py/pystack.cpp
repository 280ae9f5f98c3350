// The Python stack: a strict LIFO region for frames and temporary argument
// arrays.  Every allocation is rounded to a 16-byte multiple and records
// nothing: px_pystack_free(p) simply moves the top back to p.
#include "py/runtime.h"

#define PYSTACK_ALIGN PX_PYSTACK_ALIGN

void px_pystack_init(void *start, void *end) {
    // Keep the region aligned so frames are word-aligned wherever they land.
    uintptr_t s = ((uintptr_t)start + PYSTACK_ALIGN - 1) & ~(uintptr_t)(PYSTACK_ALIGN - 1);
    uintptr_t e = (uintptr_t)end & ~(uintptr_t)(PYSTACK_ALIGN - 1);
    if (e < s) {
        e = s;
    }
    PX_STATE_THREAD(pystack_start) = (byte *)s;
    PX_STATE_THREAD(pystack_end) = (byte *)e;
    PX_STATE_THREAD(pystack_cur) = (byte *)s;
}

void *px_pystack_alloc(size_t n_bytes) {
    byte *cur = PX_STATE_THREAD(pystack_cur);
    size_t avail = (size_t)(PX_STATE_THREAD(pystack_end) - cur);
    // Round up without wrapping: a request within 15 bytes of SIZE_MAX
    // cannot fit anyway.
    if (n_bytes > avail) {
        goto exhausted;
    }
    n_bytes = (n_bytes + PYSTACK_ALIGN - 1) & ~(size_t)(PYSTACK_ALIGN - 1);
    if (n_bytes > avail) {
        goto exhausted;
    }
    PX_STATE_THREAD(pystack_cur) = cur + n_bytes;
    return cur;
exhausted:
    px_raise_msg(&px_type_RuntimeError, PX_ERROR_TEXT("pystack exhausted"));
}

void px_pystack_free(void *ptr) {
    byte *p = (byte *)ptr;
    // Only a block inside the used part can be released; anything else is a
    // caller's fault and must not move the top outside the region.
    if (p >= PX_STATE_THREAD(pystack_start) && p <= PX_STATE_THREAD(pystack_cur)) {
        PX_STATE_THREAD(pystack_cur) = p;
    }
}
