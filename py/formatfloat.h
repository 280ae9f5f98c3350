// Float to decimal text and the decimal scaling it shares with the
// number scanner.  Single precision throughout: the shortest text (from six
// significant digits up to the requested count) that reads back as the same
// stored float is chosen, and a longer precision is filled with zeros.
#pragma once

#include "py/pxconfig.h"

// Mode bits of the candidate writer; bit 0x20 (lower case) is or-ed in.
#define PX_FMT_MODE_E (0)
#define PX_FMT_MODE_F (1)
#define PX_FMT_MODE_G (2)
#define PX_FMT_MODE_MASK (3)
#define PX_FMT_LOWER (0x20)

// Writes f into buf (buf_size > 18) as letter fmt (e/E, f/F, g/G, any other
// letter behaves like e) with prec digits (< 0: 6; 99: repr mode) and sign
// ('+', ' ' or 0) before a non-negative value.  Returns the text length;
// buf is zero-terminated.
int px_format_float(px_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign);

#if PX_OPT_FAST_PATHS
// The same text found the slow way (every candidate written and scanned
// back, the scaling in chunks): the reference the fast paths are held to.
int px_format_float_by_text(px_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign);
#endif

// Writes one candidate text at s (buf is the start of the whole text) and
// returns the length from buf to the terminating zero.
int px_format_mantissa(uint32_t mantissa, uint32_t mantissa_cap, char *buf, char *s, int num_digits,
    int max_exp_zeros, int trailing_zeros, int dec, int e, int fmt_flags);

// x * 10^d in single precision.
px_float_t px_decimal_exp(px_float_t x, int d);
