// The disassembler: prints a raw code's prelude and opcodes (a debug aid,
// also used by tests).
#pragma once

#include "py/emitglue.h"
#include "py/print.h"

// Prints the function data of rc and, recursively, of its children.
void px_bytecode_print(const px_print_t *print, const px_raw_code_t *rc, const px_module_constants_t *cm);

// Prints the opcodes in [ip, ip + len) (offsets relative to ip).
void px_bytecode_print_opcodes(const px_print_t *print, const byte *ip, size_t len, const px_module_constants_t *cm);

// Prints one instruction and returns the address of the next.
const byte *px_bytecode_print_one(const px_print_t *print, const byte *code_start, const byte *ip, const px_module_constants_t *cm);
