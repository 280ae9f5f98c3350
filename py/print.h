// Print sinks and the formatted printer.  All output goes through a
// px_print_t: a data pointer and a function that takes a run of bytes.
#pragma once

#include "py/obj.h"

#define PX_PRINT_FLAG_LEFT_ADJUST (0x001)
#define PX_PRINT_FLAG_SHOW_SIGN (0x002)
#define PX_PRINT_FLAG_SPACE_SIGN (0x004)
#define PX_PRINT_FLAG_SHOW_PREFIX (0x008)
#define PX_PRINT_FLAG_PAD_AFTER_SIGN (0x010)
#define PX_PRINT_FLAG_CENTER_ADJUST (0x020)
#define PX_PRINT_FLAG_ADD_PERCENT (0x040)
#define PX_PRINT_FLAG_SHOW_OCTAL_LETTER (0x080)
#define PX_PRINT_FLAG_ALWAYS_DECIMAL (0x100)
// Bits 9..16 hold the digit grouping character (',' or '_'; 0 for none).
#define PX_PRINT_FLAG_GROUPING_SHIFT (9)
#define PX_PRINT_FLAG_GROUPING(c) (((int)(unsigned char)(c)) << PX_PRINT_FLAG_GROUPING_SHIFT)
#define PX_PRINT_GET_GROUPING(flags) ((char)(((flags) >> PX_PRINT_FLAG_GROUPING_SHIFT) & 0xFF))
#define PX_PRINT_FLAG_NO_TRAILZ (0x20000)

typedef void (*px_print_strn_t)(void *data, const char *str, size_t len);

typedef struct _px_print_t {
    void *data;
    px_print_strn_t print_strn;
} px_print_t;

// Printer record with the JSON separators (json.dumps).
typedef struct _px_print_ext_t {
    px_print_t base;
    const char *item_separator;
    const char *key_separator;
} px_print_ext_t;

#define PX_PRINT_GET_EXT(print) ((const px_print_ext_t *)(print))

extern const px_print_t px_plat_print;   // the console (standard output)
extern const px_print_t px_sys_stdout_print;  // sys.stdout
extern const px_print_t px_null_print;   // discards everything

int px_print_str(const px_print_t *print, const char *str);
int px_print_strn(const px_print_t *print, const char *str, size_t len, int flags, char fill, int width);
int px_print_float(const px_print_t *print, px_float_t f, char fmt, int flags, char fill, int width, int prec);
int px_print_mp_int(const px_print_t *print, px_obj_t x, int base, int base_char, int flags, char fill, int width, int prec);
int px_print_int(const px_print_t *print, px_uint_t x, int sgn, int base, int base_char, int flags, char fill, int width);

// printf-like formatting.  Besides the C directives (%d %u %x %X %c %s %p
// %f %g %e with flags, width and precision, and the l modifiers) it knows
// %q (a qstr's text), %S (a compressed message text), %R (an object's repr
// form) and %b (an int as true/false).  Formats are message texts and may be stored
// compressed (px_rom_error_text_t): px_printf expands them first.
int px_printf(const px_print_t *print, const char *fmt, ...);
int px_vprintf(const px_print_t *print, const char *fmt, va_list args);
int px_printf_rom(const px_print_t *print, px_rom_error_text_t fmt, ...);
int px_vprintf_rom(const px_print_t *print, px_rom_error_text_t fmt, va_list args);

// Print sink that appends to a vstr (data is the vstr).
void px_vstr_print_strn(void *data, const char *str, size_t len);

// Debug printing to the host's standard error (port diagnostics; never the Python console).
int px_debug_printf(const char *fmt, ...);
