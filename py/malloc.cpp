// The memory layer: thin wrappers over the collected heap that pick the
// block flags (scanned, finaliser) and turn failure into MemoryError where
// the caller asked for it, plus the overflow-checked size arithmetic.

#include "py/runtime.h"
#include "py/gc.h"
#include "supervisor/port.h"

PX_NORETURN void m_malloc_fail(size_t num_bytes) {
    if (gc_is_locked()) {
        px_raise_msg(&px_type_MemoryError, PX_ERROR_TEXT("memory allocation failed, heap is locked"));
    }
    px_raise_msg_varg(&px_type_MemoryError, PX_ERROR_TEXT("memory allocation failed, allocating %u bytes"),
        (unsigned)num_bytes);
}

void *m_malloc_helper(size_t num_bytes, unsigned flags) {
    unsigned gc_flags = 0;
    if (!(flags & M_FLAG_SCAN)) {
        gc_flags |= GC_FLAG_NO_SCAN;
    }
    if (flags & M_FLAG_FINALISER) {
        gc_flags |= GC_FLAG_FINALISER;
    }
    void *ptr = gc_alloc(num_bytes, gc_flags);
    if (ptr == nullptr && num_bytes != 0 && (flags & M_FLAG_RAISE)) {
        m_malloc_fail(num_bytes);
    }
    return ptr;
}

// The wrappers call the heap directly: most objects are made through
// them, and the extra call of the helper would cost every allocation.

void *m_malloc(size_t num_bytes) {
    return gc_alloc_or_raise(num_bytes, 0);
}

void *m_malloc0(size_t num_bytes) {
    // The heap always hands out cleared blocks.
    return gc_alloc_or_raise(num_bytes, 0);
}

void *m_malloc_maybe(size_t num_bytes) {
    return gc_alloc(num_bytes, 0);
}

void *m_malloc_without_collect(size_t num_bytes) {
    return gc_alloc_or_raise(num_bytes, GC_FLAG_NO_SCAN);
}

void *m_malloc_maybe_without_collect(size_t num_bytes) {
    return gc_alloc(num_bytes, GC_FLAG_NO_SCAN);
}

void *m_realloc(void *ptr, size_t new_num_bytes) {
    void *new_ptr = gc_realloc(ptr, new_num_bytes, true);
    if (new_ptr == nullptr && new_num_bytes != 0) {
        m_malloc_fail(new_num_bytes);
    }
    return new_ptr;
}

void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move) {
    return gc_realloc(ptr, new_num_bytes, allow_move);
}

void m_free(void *ptr) {
    gc_free(ptr);
}

// A size that does not fit a machine word can never be allocated: report it
// as the allocation failure it would be, with the largest representable
// request as the count.
#if !PX_OPT_FAST_PATHS
size_t px_checked_mul(size_t a, size_t b) {
    size_t res;
    if (__builtin_mul_overflow(a, b, &res)) {
        m_malloc_fail(SIZE_MAX);
    }
    return res;
}

size_t px_checked_add(size_t a, size_t b) {
    size_t res;
    if (__builtin_add_overflow(a, b, &res)) {
        m_malloc_fail(SIZE_MAX);
    }
    return res;
}

size_t px_checked_mul_add(size_t a, size_t b, size_t c) {
    return px_checked_add(px_checked_mul(a, b), c);
}
#endif

void zorvantix_free_obj(void *obj) {
    if (obj == nullptr || obj == px_const_none) {
        return;
    }
    if (gc_alloc_possible() && gc_ptr_on_heap(obj)) {
        gc_free(obj);
    } else {
        port_free(obj);
    }
}
