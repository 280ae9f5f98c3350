// The gc module: explicit collection, automatic-collection switch and the
// heap figures a program can ask for.

#include "py/runtime.h"
#include "py/gc.h"

// Gives scripts control of the collector through functions that take no arguments. collect calls
// gc_collect without looking at the automatic-collection switch; enable and disable only set that
// switch, and isenabled reads it back. mem_free and mem_alloc each take a new gc_info snapshot, so
// figures from two calls may describe different heap states.
static px_obj_t py_gc_collect(void) {
    gc_collect();
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_0(gc_collect_obj, py_gc_collect);

// Only stores the flag, so calls do not nest: one enable undoes several disables.
static px_obj_t gc_disable(void) {
    PX_STATE_MEM(gc_auto_collect_enabled) = 0;
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_0(gc_disable_obj, gc_disable);

static px_obj_t gc_enable(void) {
    PX_STATE_MEM(gc_auto_collect_enabled) = 1;
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_0(gc_enable_obj, gc_enable);

static px_obj_t gc_isenabled(void) {
    return px_obj_new_bool(PX_STATE_MEM(gc_auto_collect_enabled) != 0);
}
static PX_DEFINE_CONST_FUN_OBJ_0(gc_isenabled_obj, gc_isenabled);

// Free heap bytes plus the largest area the heap could still grow by.
static px_obj_t gc_mem_free(void) {
    gc_info_t info;
    gc_info(&info);
    // With 10000 bytes free and 4096 of possible growth this gives 14096, so the sum with
    // mem_alloc can exceed the heap's present size.
    return px_obj_new_int_from_uint(info.free + info.max_new_split);
}
static PX_DEFINE_CONST_FUN_OBJ_0(gc_mem_free_obj, gc_mem_free);

static px_obj_t gc_mem_alloc(void) {
    gc_info_t info;
    gc_info(&info);
    return px_obj_new_int_from_uint(info.used);
}
static PX_DEFINE_CONST_FUN_OBJ_0(gc_mem_alloc_obj, gc_mem_alloc);

static const px_rom_map_elem_t px_module_gc_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_gc)},
    {PX_ROM_QSTR(PX_QSTR_collect), PX_ROM_PTR(&gc_collect_obj)},
    {PX_ROM_QSTR(PX_QSTR_disable), PX_ROM_PTR(&gc_disable_obj)},
    {PX_ROM_QSTR(PX_QSTR_enable), PX_ROM_PTR(&gc_enable_obj)},
    {PX_ROM_QSTR(PX_QSTR_isenabled), PX_ROM_PTR(&gc_isenabled_obj)},
    {PX_ROM_QSTR(PX_QSTR_mem_free), PX_ROM_PTR(&gc_mem_free_obj)},
    {PX_ROM_QSTR(PX_QSTR_mem_alloc), PX_ROM_PTR(&gc_mem_alloc_obj)},
};
static PX_DEFINE_CONST_DICT(px_module_gc_globals, px_module_gc_globals_table);

const px_obj_module_t px_module_gc = {
    {&px_type_module},
    (px_obj_dict_t *)&px_module_gc_globals,
};
