// Precompiled module files: loading (with verification) and saving.
#pragma once

#include "py/obj.h"

struct _px_compiled_module_t;
struct _px_raw_code_t;

void px_raw_code_load_mem(const byte *buf, size_t len, struct _px_compiled_module_t *cm);
// Writes the module function (as made by px_compile) as a .pxb file's bytes
// to the print sink.
void px_raw_code_save(px_obj_t module_fun, const px_print_t *print);
