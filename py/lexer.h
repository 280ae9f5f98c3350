// The tokenizer: source text to tokens, with INDENT/DEDENT, joined string
// literals and f-strings rewritten into str.format calls.
#pragma once

#include "py/obj.h"
#include "py/reader.h"

// Numbers the kinds of Python tokens and declares the lexer that produces them from a character
// reader. A caller creates a lexer from a reader, a string or a file, steps through the source
// with px_lexer_to_next, and ends with px_lexer_free. The current token lives in the lexer itself,
// as its kind and position, so there is one token at a time.
typedef enum _px_token_kind_t {
    PX_TOKEN_END = 0,
    PX_TOKEN_INVALID,
    PX_TOKEN_DEDENT_MISMATCH,
    PX_TOKEN_LONELY_STRING_OPEN,
    PX_TOKEN_MALFORMED_FSTRING,
    PX_TOKEN_NEWLINE,  // 5
    PX_TOKEN_INDENT,
    PX_TOKEN_DEDENT,
    PX_TOKEN_NAME,  // 8
    PX_TOKEN_INTEGER,
    PX_TOKEN_FLOAT_OR_IMAG,
    PX_TOKEN_STRING,
    PX_TOKEN_BYTES,
    PX_TOKEN_ELLIPSIS,  // 13
    // The keywords run in byte order of their spelling (capitals, underscore, lower case), so an
    // index into an equally sorted list gives the kind: "and", at index 4, is 14 + 4 = 18.
    PX_TOKEN_KW_FALSE,  // 14
    PX_TOKEN_KW_NONE,
    PX_TOKEN_KW_TRUE,
    PX_TOKEN_KW___DEBUG__,
    PX_TOKEN_KW_AND,
    PX_TOKEN_KW_AS,
    PX_TOKEN_KW_ASSERT,
    PX_TOKEN_KW_ASYNC,
    PX_TOKEN_KW_AWAIT,
    PX_TOKEN_KW_BREAK,
    PX_TOKEN_KW_CLASS,
    PX_TOKEN_KW_CONTINUE,
    PX_TOKEN_KW_DEF,
    PX_TOKEN_KW_DEL,
    PX_TOKEN_KW_ELIF,
    PX_TOKEN_KW_ELSE,
    PX_TOKEN_KW_EXCEPT,
    PX_TOKEN_KW_FINALLY,
    PX_TOKEN_KW_FOR,
    PX_TOKEN_KW_FROM,
    PX_TOKEN_KW_GLOBAL,
    PX_TOKEN_KW_IF,
    PX_TOKEN_KW_IMPORT,
    PX_TOKEN_KW_IN,
    PX_TOKEN_KW_IS,
    PX_TOKEN_KW_LAMBDA,
    PX_TOKEN_KW_NONLOCAL,
    PX_TOKEN_KW_NOT,
    PX_TOKEN_KW_OR,
    PX_TOKEN_KW_PASS,
    PX_TOKEN_KW_RAISE,
    PX_TOKEN_KW_RETURN,
    PX_TOKEN_KW_TRY,
    PX_TOKEN_KW_WHILE,
    PX_TOKEN_KW_WITH,
    PX_TOKEN_KW_YIELD,  // 49
    PX_TOKEN_OP_ASSIGN,  // 50 :=
    PX_TOKEN_OP_TILDE,
    PX_TOKEN_OP_LESS,  // 52
    PX_TOKEN_OP_MORE,
    PX_TOKEN_OP_DBL_EQUAL,
    PX_TOKEN_OP_LESS_EQUAL,
    PX_TOKEN_OP_MORE_EQUAL,
    PX_TOKEN_OP_NOT_EQUAL,
    PX_TOKEN_OP_PIPE,  // 58
    PX_TOKEN_OP_CARET,
    PX_TOKEN_OP_AMPERSAND,
    PX_TOKEN_OP_DBL_LESS,
    PX_TOKEN_OP_DBL_MORE,
    PX_TOKEN_OP_PLUS,
    PX_TOKEN_OP_MINUS,
    PX_TOKEN_OP_STAR,
    PX_TOKEN_OP_AT,
    PX_TOKEN_OP_DBL_SLASH,
    PX_TOKEN_OP_SLASH,
    PX_TOKEN_OP_PERCENT,
    PX_TOKEN_OP_DBL_STAR,  // 70
    // The augmented assignments repeat the order of the binary operators from 58 to 70, exactly 13
    // higher: += is 76 and + is 63. A change to one run needs the same change in the other.
    PX_TOKEN_DEL_PIPE_EQUAL,  // 71
    PX_TOKEN_DEL_CARET_EQUAL,
    PX_TOKEN_DEL_AMPERSAND_EQUAL,
    PX_TOKEN_DEL_DBL_LESS_EQUAL,
    PX_TOKEN_DEL_DBL_MORE_EQUAL,
    PX_TOKEN_DEL_PLUS_EQUAL,
    PX_TOKEN_DEL_MINUS_EQUAL,
    PX_TOKEN_DEL_STAR_EQUAL,
    PX_TOKEN_DEL_AT_EQUAL,
    PX_TOKEN_DEL_DBL_SLASH_EQUAL,
    PX_TOKEN_DEL_SLASH_EQUAL,
    PX_TOKEN_DEL_PERCENT_EQUAL,
    PX_TOKEN_DEL_DBL_STAR_EQUAL,  // 83
    PX_TOKEN_DEL_PAREN_OPEN,  // 84
    PX_TOKEN_DEL_PAREN_CLOSE,
    PX_TOKEN_DEL_BRACKET_OPEN,
    PX_TOKEN_DEL_BRACKET_CLOSE,
    PX_TOKEN_DEL_BRACE_OPEN,
    PX_TOKEN_DEL_BRACE_CLOSE,
    PX_TOKEN_DEL_COMMA,
    PX_TOKEN_DEL_COLON,
    PX_TOKEN_DEL_PERIOD,
    PX_TOKEN_DEL_SEMICOLON,
    PX_TOKEN_DEL_EQUAL,
    PX_TOKEN_DEL_MINUS_MORE,  // 95
    PX_TOKEN_NUMBER_OF,
} px_token_kind_t;

// Inserting a kind before one of these three stops the build; swapping two kinds between them does
// not.
static_assert(PX_TOKEN_KW_YIELD == 49 && PX_TOKEN_OP_DBL_STAR == 70 && PX_TOKEN_DEL_MINUS_MORE == 95, "token numbering");

typedef struct _px_lexer_t {
    qstr source_name;
    px_reader_t reader;
    // Three characters at once are enough to tell * from ** and **= without stepping back in the
    // reader.
    unichar chr0, chr1, chr2;
    unichar chr0_saved, chr1_saved, chr2_saved;
    size_t line;
    size_t column;
    px_int_t emit_dent;
    px_int_t nested_bracket_level;
    size_t alloc_indent_level;
    size_t num_indent_level;
    // The elements are 16 bits wide, so an indentation above 65535 cannot be represented.
    uint16_t *indent_level;
    size_t tok_line;
    size_t tok_column;
    px_token_kind_t tok_kind;
    vstr_t vstr;
    vstr_t fstring_args;
    size_t fstring_args_idx;
    size_t bracket_open_line;  // line of the outermost open bracket
} px_lexer_t;

px_lexer_t *px_lexer_new(qstr src_name, px_reader_t reader);
px_lexer_t *px_lexer_new_from_str_len(qstr src_name, const char *str, size_t len, size_t free_len);
px_lexer_t *px_lexer_new_from_file(qstr filename);
void px_lexer_free(px_lexer_t *lex);
// Whether the text is one of Python's keywords.
bool px_lexer_is_keyword(const char *s, size_t len);
// Returns nothing: the result is left in the tok_ fields, so read what is needed of the current
// token before advancing.
void px_lexer_to_next(px_lexer_t *lex);

// Radix prefix of an integer literal: returns the number of prefix
// characters to skip (0 or 2) and updates *base (see the integer parser).
size_t px_parse_num_base(const char *str, size_t len, int *base);
