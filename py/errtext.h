// PX_ERROR_TEXT: how message literals are stored.  With compression on,
// the build generates genhdr/compressed_texts.h and each literal is replaced
// at compile time by its compressed bytes; without it the literal is kept.
#pragma once

#if defined(PX_MESSAGE_COMPRESSION) && PX_MESSAGE_COMPRESSION
#include "genhdr/compressed_texts.h"
#else
#define PX_ERROR_TEXT(x) ((px_rom_error_text_t)(x))
#endif

// Printing fixed messages (py/errtext.cpp): the text on the console, and a
// formatted print whose format is a fixed message.
#include <cstdarg>
struct _px_print_t;
void serial_write_compressed(px_rom_error_text_t text);
int px_vcprintf(const struct _px_print_t *print, px_rom_error_text_t compressed_format, va_list args);
