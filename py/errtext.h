// PX_ERROR_TEXT: how message literals are stored.  With compression on,
// the build generates genhdr/compressed_texts.h and each literal is replaced
// at compile time by its compressed bytes; without it the literal is kept.
#pragma once

#if defined(PX_MESSAGE_COMPRESSION) && PX_MESSAGE_COMPRESSION
#include "genhdr/compressed_texts.h"
#else
#define PX_ERROR_TEXT(x) ((px_rom_error_text_t)(x))
#endif
