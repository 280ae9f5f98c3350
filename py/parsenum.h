// Text to numbers: the integer reader, the decimal (float / imaginary /
// complex) reader and the float scanner that both the decimal reader and the
// float formatter use.
#pragma once

#include "py/obj.h"

struct _px_lexer_t;

// Reads an integer literal or int() text in base (0, or 2..36).  With a
// lexer, malformed text raises SyntaxError pointing at the current token;
// without one, ValueError.
px_obj_t px_parse_num_integer(const char *str, size_t len, int base, struct _px_lexer_t *lex);

// Reads a float, an imaginary number (allow_imag: a trailing j) or, with
// force_complex, a complex text such as "1+2j".  Errors as above.
px_obj_t px_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, struct _px_lexer_t *lex);

// Scans [digits][.digits][(e|E)[+|-]digits] ('_' allowed between digits)
// and stores the correctly rounded single-precision value in *f.  Returns a
// pointer just past the text used, or null when the text is malformed (no
// digit at all, or an exponent letter without exponent digits).
// d * 10^k in double precision (the float reader's and writer's scaling).
double px_scale_by_pow10(double d, int k);

const char *px_parse_float_internal(const char *str, size_t len, px_float_t *f);
