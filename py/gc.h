// The collected heap: non-moving conservative mark-and-sweep over 16-byte
// blocks, in one first area plus areas added on demand from the port heap.
#pragma once

#include "py/pxconfig.h"

#define BYTES_PER_BLOCK (16)

#define GC_FLAG_FINALISER (1)
#define GC_FLAG_NO_SCAN (2)

typedef struct _px_state_mem_area_t {
    struct _px_state_mem_area_t *next;
    byte *gc_alloc_table_start;
    size_t gc_alloc_table_byte_len;
    byte *gc_finaliser_table_start;
    byte *gc_collect_table_start;
    byte *gc_pool_start;
    byte *gc_pool_end;
    size_t gc_last_free_atb_index;
    size_t gc_last_used_block;
} px_state_mem_area_t;

#define PX_GC_STACK_SIZE (64)  // mark stack depth; deeper structures use the overflow rescan

typedef struct _px_state_mem_t {
    px_state_mem_area_t area;
    int gc_stack_overflow;
    size_t gc_block_stack[PX_GC_STACK_SIZE];
    px_state_mem_area_t *gc_area_stack[PX_GC_STACK_SIZE];
    uint16_t gc_auto_collect_enabled;
    px_state_mem_area_t *gc_last_free_area;
} px_state_mem_t;

typedef struct _gc_info_t {
    size_t total;
    size_t used;
    size_t free;
    size_t max_free;
    size_t num_1block;
    size_t num_2block;
    size_t max_block;
    size_t max_new_split;
} gc_info_t;

void gc_init(void *start, void *end);
void gc_add(void *start, void *end);
void gc_deinit(void);
void *gc_alloc(size_t n_bytes, unsigned int alloc_flags);
// gc_alloc that raises MemoryError (with the byte count) instead of
// returning null for a non-zero request.
void *gc_alloc_or_raise(size_t n_bytes, unsigned int alloc_flags);
void gc_free(void *ptr);
void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move);
size_t gc_nbytes(const void *ptr);  // bytes in the allocation starting at ptr, 0 if not a head

void gc_lock(void);
void gc_unlock(void);
bool gc_is_locked(void);
bool gc_alloc_possible(void);
bool gc_ptr_on_heap(const void *ptr);
px_state_mem_area_t *gc_get_ptr_area(const void *ptr);

void gc_collect(void);  // full collection (roots from state, Python stack, registers, native stack)
void gc_collect_start(void);
void gc_collect_root(void **ptrs, size_t len);
void gc_collect_ptr(void *ptr);
void gc_collect_end(void);
void gc_sweep_all(void);

void gc_info(gc_info_t *info);
// Peak bytes in use (sampled at each collection and by gc_sample_peak).
void gc_sample_peak(void);
size_t gc_peak_total_bytes(void);
void gc_dump_info(void);

// Frees an object that may live in the VM heap or in the port heap (None
// is ignored); for buffers that must work with and without a VM.
void zorvantix_free_obj(void *obj);
// Provided by the supervisor/port: largest region the port heap can supply.
size_t gc_get_max_new_split(void);
// Scans the callee-saved registers and the native stack of the VM thread
// (port, py/gchelper.cpp).
void gc_helper_collect_regs_and_stack(void);
// Area-size computation used for heap growth (exposed for tests).
size_t gc_compute_heap_size(size_t num_blocks);
