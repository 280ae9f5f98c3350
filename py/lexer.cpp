// The tokenizer.  Three characters of lookahead, one token per call; the
// layout rule becomes NEWLINE/INDENT/DEDENT tokens, adjacent string literals
// are joined, and f-strings are rewritten into "...".format(...) by
// injecting the argument text back into the character stream.

#include "py/lexer.h"
#include "py/runtime.h"

// The cast gives the reader's end marker the type of the lookahead characters, so it can sit in
// chr0, chr1 or chr2 like any character and be compared directly.
#define LEX_EOF ((unichar)PX_READER_EOF)

#define CUR_CHAR(lex) ((lex)->chr0)

// Tests the current character, not the lookahead: chr1 and chr2 may already hold the end marker
// while chr0 still has text to deliver.
static bool is_end(px_lexer_t *lex) {
    return lex->chr0 == LEX_EOF;
}
// One comparison is enough because next_char has turned CR and CR LF into '\n' before the
// character reaches chr0.
static bool is_physical_newline(px_lexer_t *lex) {
    return lex->chr0 == '\n';
}
static bool is_char(px_lexer_t *lex, byte c) {
    return lex->chr0 == c;
}
static bool is_char_or(px_lexer_t *lex, byte c1, byte c2) {
    return lex->chr0 == c1 || lex->chr0 == c2;
}
static bool is_char_following(px_lexer_t *lex, byte c) {
    return lex->chr1 == c;
}
static bool is_ascii_letter(unichar c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
static bool is_digit_char(unichar c) {
    return c >= '0' && c <= '9';
}
static bool is_hex_digit(unichar c) {
    // OR with 0x20 folds upper case onto lower case, so 'F' (0x46) is tested as 'f' (0x66).
    return is_digit_char(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
// The character must have passed is_hex_digit. For 'C' the fold gives 'c', and 'c' - 'a' + 10 is
// 12.
static unsigned hex_value(unichar c) {
    return is_digit_char(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}
static bool is_oct_digit(unichar c) {
    return c >= '0' && c <= '7';
}
// Name characters: ASCII letters, digits, '_' and every byte >= 128 (the
// bytes of UTF-8 sequences; validity is checked once the name is complete).
static bool is_head_of_identifier(unichar c) {
    // The end marker has to be ruled out by name, since the last test accepts any value from 0x80
    // up and an end of input must never become part of a name.
    return c != LEX_EOF && (is_ascii_letter(c) || c == '_' || c >= 0x80);
}
static bool is_tail_of_identifier(unichar c) {
    return is_head_of_identifier(c) || is_digit_char(c);
}
// Newline is left out on purpose of this set: skip_whitespace must decide for itself whether a
// newline ends the statement or counts as a blank.
static bool is_whitespace_char(unichar c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}


// Moves the three-character window on by one. chr2 is filled either from the reader or, while
// fstring_args_idx is non-zero, from the f-string argument text. Line and column describe the
// character in chr0, so they change according to the character being left, before the window
// shifts.
static void next_char(px_lexer_t *lex) {
    // Position of the character being left.  Injected f-string argument
    // text was already counted when the string itself was read.
    if (lex->fstring_args_idx == 0) {
        if (lex->chr0 == '\n') {
            lex->line += 1;
            lex->column = 1;
        } else if (lex->chr0 == '\t') {
            // A tab moves to the next column of the form 8n + 1. From column 1 it gives (8 / 8) *
            // 8 + 1 = 9, from column 3 (10 / 8) * 8 + 1 = 9 as well, and from column 9 it gives
            // 17. Indentation is later taken as column - 1, so a leading tab counts as 8.
            lex->column = (((lex->column + 7) / 8) * 8) + 1;
        } else {
            lex->column += 1;
        }
    }

    lex->chr0 = lex->chr1;
    lex->chr1 = lex->chr2;

    // A non-zero index means that text is being injected; it is the position of the next byte to
    // load into chr2. The reader is not touched in this state, so the source resumes exactly where
    // it stopped.
    if (lex->fstring_args_idx != 0) {
        if (lex->fstring_args_idx < lex->fstring_args.len) {
            lex->chr2 = (byte)lex->fstring_args.buf[lex->fstring_args_idx++];
        } else {
            // Zeros pad the window once the text is used up. They let the last two injected
            // characters move through chr1 and chr0 before the first zero arrives in chr0 and ends
            // the injection.
            lex->chr2 = 0;
        }
        if (lex->chr0 == 0) {
            // injection done: back to the source
            lex->chr0 = lex->chr0_saved;
            lex->chr1 = lex->chr1_saved;
            lex->chr2 = lex->chr2_saved;
            // Emptying the text as well as clearing the index matters: px_lexer_to_next starts an
            // injection when it finds text with the index at 0, and would otherwise inject the
            // same arguments again.
            vstr_reset(&lex->fstring_args);
            lex->fstring_args_idx = 0;
        }
    } else {
        lex->chr2 = (unichar)lex->reader.readbyte(lex->reader.data);
    }

    // The conversion is made while the CR is in chr1, because a following LF is then already in
    // chr2 and can be replaced by the next byte. Waiting until chr0 would let a CR be seen as a
    // lookahead character.
    if (lex->chr1 == '\r') {
        // CR LF and a lone CR both read as one newline
        lex->chr1 = '\n';
        if (lex->chr2 == '\n') {
            lex->chr2 = (unichar)lex->reader.readbyte(lex->reader.data);
        }
    }

    // every input ends with a newline
    if (lex->chr2 == LEX_EOF && lex->chr1 != LEX_EOF && lex->chr1 != '\n') {
        // Source "x" thus reads as x, newline, end. The reader is asked again on the next step and
        // has to report the end a second time. An empty source also gets its newline, since the
        // window holds zeros while it is being primed.
        lex->chr2 = '\n';
    }
}

// Adds a level to the indentation stack, which must stay strictly increasing for the dedent search
// to work. The narrowing to uint16_t loses nothing because px_lexer_to_next rejects widths above
// 0xffff first. Room grows in steps of 8, from the initial 10 to 18 and so on.
static void indent_push(px_lexer_t *lex, size_t indent) {
    if (lex->num_indent_level >= lex->alloc_indent_level) {
        size_t new_alloc = px_checked_add(lex->alloc_indent_level, 8);
        lex->indent_level = m_renew(uint16_t, lex->indent_level, lex->alloc_indent_level, new_alloc);
        lex->alloc_indent_level = new_alloc;
    }
    lex->indent_level[lex->num_indent_level++] = (uint16_t)indent;
}

// The stack must not be empty. Its first entry is 0, and the dedent loop pops only entries greater
// than the new width, so that entry is never removed.
static size_t indent_top(px_lexer_t *lex) {
    return lex->indent_level[lex->num_indent_level - 1];
}

static void indent_pop(px_lexer_t *lex) {
    lex->num_indent_level -= 1;
}

// Operators and delimiters, encoded compactly: a plain character starts a
// group and is one token; "eX" takes a following X and ends the token (a
// non-matching eX moves on); "cX" takes a following X and continues with
// the next codes (a non-matching cX ends the token).  '!' and '.' at the
// end are handled on their own.
static const char *const tok_enc =
    "()[]{},;~"   // singles
    ":e="         // : :=
    "<e=c<e="     // < <= << <<=
    ">e=c>e="     // > >= >> >>=
    "*e=c*e="     // * *= ** **=
    "+e="         // + +=
    "-e=e>"       // - -= ->
    "&e="         // & &=
    "|e="         // | |=
    "/e=c/e="     // / /= // //=
    "%e="         // % %=
    "^e="         // ^ ^=
    "@e="         // @ @=
    "=e="         // = ==
    "!.";         // handled specially

// One kind for each code of tok_enc, in the same order, where a plain character and an "eX" or
// "cX" pair each count as one. The nine singles take 0 to 8, ':' is 9, ':=' is 10, '<' is 11, '<='
// is 12, '<<' is 13 and '<<=' is 14. '!' and '.' have no entry, so they must stay at the end of
// the string, where they shift no other index.
static const uint8_t tok_enc_kind[] = {
    PX_TOKEN_DEL_PAREN_OPEN, PX_TOKEN_DEL_PAREN_CLOSE,
    PX_TOKEN_DEL_BRACKET_OPEN, PX_TOKEN_DEL_BRACKET_CLOSE,
    PX_TOKEN_DEL_BRACE_OPEN, PX_TOKEN_DEL_BRACE_CLOSE,
    PX_TOKEN_DEL_COMMA, PX_TOKEN_DEL_SEMICOLON, PX_TOKEN_OP_TILDE,

    PX_TOKEN_DEL_COLON, PX_TOKEN_OP_ASSIGN,
    PX_TOKEN_OP_LESS, PX_TOKEN_OP_LESS_EQUAL, PX_TOKEN_OP_DBL_LESS, PX_TOKEN_DEL_DBL_LESS_EQUAL,
    PX_TOKEN_OP_MORE, PX_TOKEN_OP_MORE_EQUAL, PX_TOKEN_OP_DBL_MORE, PX_TOKEN_DEL_DBL_MORE_EQUAL,
    PX_TOKEN_OP_STAR, PX_TOKEN_DEL_STAR_EQUAL, PX_TOKEN_OP_DBL_STAR, PX_TOKEN_DEL_DBL_STAR_EQUAL,
    PX_TOKEN_OP_PLUS, PX_TOKEN_DEL_PLUS_EQUAL,
    PX_TOKEN_OP_MINUS, PX_TOKEN_DEL_MINUS_EQUAL, PX_TOKEN_DEL_MINUS_MORE,
    PX_TOKEN_OP_AMPERSAND, PX_TOKEN_DEL_AMPERSAND_EQUAL,
    PX_TOKEN_OP_PIPE, PX_TOKEN_DEL_PIPE_EQUAL,
    PX_TOKEN_OP_SLASH, PX_TOKEN_DEL_SLASH_EQUAL, PX_TOKEN_OP_DBL_SLASH, PX_TOKEN_DEL_DBL_SLASH_EQUAL,
    PX_TOKEN_OP_PERCENT, PX_TOKEN_DEL_PERCENT_EQUAL,
    PX_TOKEN_OP_CARET, PX_TOKEN_DEL_CARET_EQUAL,
    PX_TOKEN_OP_AT, PX_TOKEN_DEL_AT_EQUAL,
    PX_TOKEN_DEL_EQUAL, PX_TOKEN_OP_DBL_EQUAL,
};
// Catches an entry added to or dropped from the table without a look at tok_enc; the size equals
// the count because each kind takes one byte.
static_assert(sizeof(tok_enc_kind) == 44, "one kind per operator code");

// Keywords, sorted by byte value; entry i has token kind 14 + i.
static const char *const tok_kw[] = {
    "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await",
    "break", "class", "continue", "def", "del", "elif", "else", "except", "finally",
    "for", "from", "global", "if", "import", "in", "is", "lambda", "nonlocal", "not",
    "or", "pass", "raise", "return", "try", "while", "with", "yield",
};
// parse_name adds the table position to PX_TOKEN_KW_FALSE, so the table and the token kinds must
// have the same number of entries in the same order.
static_assert(PX_ARRAY_SIZE(tok_kw) == 36, "keyword count");

// Takes a counted string that needs no terminator: the lengths are compared first, so memcmp reads
// no more than len bytes, and a mere prefix such as "impo" does not match "import".
bool px_lexer_is_keyword(const char *s, size_t len) {
    for (size_t i = 0; i < PX_ARRAY_SIZE(tok_kw); i++) {
        // __debug__ is a name to Python, only a constant to the compiler
        if (strlen(tok_kw[i]) == len && memcmp(s, tok_kw[i], len) == 0 && strcmp(tok_kw[i], "__debug__") != 0) {
            return true;
        }
    }
    return false;
}

// Skips spaces, comments and line continuations.  Returns true when it
// stopped at a newline (only with stop_at_newline and outside brackets).
static bool skip_whitespace(px_lexer_t *lex, bool stop_at_newline) {
    while (!is_end(lex)) {
        if (is_physical_newline(lex)) {
            // The newline stays in chr0 when this returns, so the caller still sees the position
            // at the end of the line and can measure the next line's indentation itself.
            if (stop_at_newline && lex->nested_bracket_level == 0) {
                return true;
            }
            // Reached inside brackets, or when the caller wants newlines passed over; the newline
            // then separates tokens just as a space does.
            next_char(lex);
        } else if (is_whitespace_char(lex->chr0)) {
            next_char(lex);
        } else if (is_char(lex, '#')) {
            next_char(lex);
            // Stops in front of the newline that ends the comment, so that the next round applies
            // the same newline rule as for a line without a comment.
            while (!is_end(lex) && !is_physical_newline(lex)) {
                next_char(lex);
            }
        } else if (is_char(lex, '\\') && is_char_following(lex, '\n')) {
            // Two steps, one for the backslash and one for the newline, so the newline never
            // reaches the test at the top of the loop and does not end the statement.
            next_char(lex);
            next_char(lex);
        } else {
            break;
        }
    }
    // Also the result at the end of input, so the caller has to test for the end on its own.
    return false;
}

// Is a string or bytes literal starting here?  Fills its prefix length and
// attributes.
typedef struct _lit_start_t {
    size_t n_prefix;
    bool is_bytes;
    bool is_raw;
    bool is_fstring;
} lit_start_t;

static bool is_quote(unichar c) {
    return c == '\'' || c == '"';
}

// Only looks, without consuming anything. The longest prefix has two letters, so the three
// characters of lookahead are just enough to see the quote behind it. The fields are reset first,
// so they are valid for a plain quote too, and also after a false result.
static bool literal_starts(px_lexer_t *lex, lit_start_t *ls) {
    unichar c0 = lex->chr0, c1 = lex->chr1, c2 = lex->chr2;
    ls->n_prefix = 0;
    ls->is_bytes = false;
    ls->is_raw = false;
    ls->is_fstring = false;
    if (is_quote(c0)) {
        return true;
    }
    if (is_quote(c1)) {
        // A 'u' prefix is counted, so that the caller skips it, but sets no attribute: the literal
        // is an ordinary string.
        if (c0 == 'u' || c0 == 'b' || c0 == 'r' || c0 == 'f') {
            ls->n_prefix = 1;
            ls->is_bytes = c0 == 'b';
            ls->is_raw = c0 == 'r';
            ls->is_fstring = c0 == 'f';
            return true;
        }
        // Another character in front of a quote, such as the '(' in ("a"), is a token of its own;
        // the literal is found on a later call.
        return false;
    }
    if (is_quote(c2)) {
        if ((c0 == 'b' && c1 == 'r') || (c0 == 'r' && c1 == 'b')) {
            ls->n_prefix = 2;
            ls->is_bytes = true;
            ls->is_raw = true;
            return true;
        }
        // Raw and f may be combined in either order, like raw and b above. There is no pair of b
        // and f.
        if ((c0 == 'r' && c1 == 'f') || (c0 == 'f' && c1 == 'r')) {
            ls->n_prefix = 2;
            ls->is_raw = true;
            ls->is_fstring = true;
            return true;
        }
    }
    return false;
}

// Reads n hex digits after an escape letter (chr0 is the letter).  On a bad
// digit the token becomes INVALID and that character is skipped.
static bool get_hex(px_lexer_t *lex, size_t num_digits, unichar *result) {
    unichar num = 0;
    while (num_digits-- != 0) {
        // Moving before reading leaves chr0 on the last digit, not behind it. The escape code in
        // parse_string_body steps over that digit with the same next_char that ends the other
        // escapes.
        next_char(lex);
        unichar c = CUR_CHAR(lex);
        if (!is_hex_digit(c)) {
            // chr0 is on the offending character and *result has not been written, so the caller
            // must not use it.
            return false;
        }
        // For \x41 the value goes from 0 to 4 and then to 4 * 16 + 1 = 0x41. The longest form,
        // eight digits, fills 32 bits.
        num = (num << 4) + hex_value(c);
    }
    *result = num;
    return true;
}

// Copies one f-string replacement field (chr0 is just past its `{`) into the
// argument text.
static void fstring_field(px_lexer_t *lex) {
    // Each field gets its own parentheses and is closed with "),", so {a, b} becomes the single
    // argument (a, b) instead of two arguments, and {x} becomes (x).
    vstr_add_byte(&lex->fstring_args, '(');
    size_t start = lex->fstring_args.len;
    // Depth counts square brackets and braces, so the colon in x[1:2] or in {'a': 1} belongs to
    // the expression. At depth 0 a colon or a closing brace ends it.
    int depth = 0;
    while (!is_end(lex)) {
        unichar c = CUR_CHAR(lex);
        if (depth == 0) {
            if (c == ':' || c == '}') {
                break;
            }
            // A conversion is recognised only together with the ':' or '}' behind it. On each way
            // out chr0 stays on the ending character; parse_string_body then copies the
            // conversion, the format and the closing brace into the string as ordinary text.
            if (c == '!' && (lex->chr1 == 'r' || lex->chr1 == 's') && (lex->chr2 == ':' || lex->chr2 == '}')) {
                break;
            }
        }
        if (c == '[' || c == '{') {
            depth += 1;
        } else if (c == ']' || c == '}') {
            depth -= 1;
        }
        vstr_add_byte(&lex->fstring_args, (byte)c);
        next_char(lex);
    }
    // A self-documenting field ends in '=' (not part of ==, !=, <=, >=),
    // perhaps followed by blanks: its text, spacing and '=' included, goes
    // into the string, and the value is shown as its repr unless a
    // conversion or a format is given.
    const char *text = lex->fstring_args.buf + start;
    // For the field {x = } the copied text is "x = ", so len is 4. Trimming the blank makes end 3,
    // with '=' as the last character, and the field counts as self-documenting. The string
    // receives "x = " and then "{!r", and the argument becomes "(x   ),".
    size_t len = lex->fstring_args.len - start;
    size_t end = len;
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) {
        end--;
    }
    // The second half looks at the character in front of the '=', so a field whose text ends in a
    // comparison operator is not taken for a self-documenting one. The end > 1 test keeps that
    // look inside the field.
    bool self_doc = end > 0 && text[end - 1] == '='
        && !(end > 1 && (text[end - 2] == '=' || text[end - 2] == '!' || text[end - 2] == '<' || text[end - 2] == '>'));
    if (self_doc) {
        // Reads from fstring_args while appending to vstr, which is a different buffer, so the
        // text does not move under the loop.
        for (size_t i = 0; i < len; i++) {
            char c = lex->fstring_args.buf[start + i];
            vstr_add_byte(&lex->vstr, (byte)c);
            if (c == '{' || c == '}') {
                vstr_add_byte(&lex->vstr, (byte)c);  // literal text of the format string
            }
        }
        // Overwriting the '=' with a blank keeps the length and the text after it in place.
        // Lowering end keeps the blank test below to the expression alone, so {=} counts as an
        // empty field.
        lex->fstring_args.buf[start + end - 1] = ' ';  // the expression itself
        end--;
    }
    // Starts out true so that a field with no text at all, where the loop does not run, also
    // counts as blank. The argument then reads "(=)", which the grammar cannot accept.
    bool blank = true;
    for (size_t i = 0; i < end && blank; i++) {
        blank = text[i] == ' ' || text[i] == '\t';
    }
    if (blank) {
        // an empty field is a syntax error, not an empty tuple
        vstr_add_byte(&lex->fstring_args, '=');
    }
    // The text pointer must not be used from here on, as appending to fstring_args can move its
    // buffer.
    vstr_add_str(&lex->fstring_args, "),");
    vstr_add_byte(&lex->vstr, '{');
    // Only when the field ends right here: with a ':' or '!' in chr0, the format or conversion
    // written in the source follows and takes the place of the repr.
    if (self_doc && is_char(lex, '}')) {
        vstr_add_str(&lex->vstr, "!r");
    }
}

// Body of one literal, after its opening quotes.
static void parse_string_body(px_lexer_t *lex, const lit_start_t *ls, unichar quote_char, size_t num_quotes) {
    bool is_bytes = ls->is_bytes;
    // Counts quote characters in a row. Each quote is stored at once, since it is not yet known
    // whether it closes the literal; the closing ones are cut off at the end. In """a"b""" the
    // lone quote counts 1, the b sets the count back to 0, and the last three reach 3, leaving
    // a"b.
    size_t n_closing = 0;
    // A literal with single quotes also stops at a newline, which is left in chr0. The count is
    // then too low, and the token becomes a lonely opening quote after the loop.
    while (!is_end(lex) && (num_quotes > 1 || !is_char(lex, '\n')) && n_closing < num_quotes) {
        unichar c = CUR_CHAR(lex);
        if (c == quote_char) {
            n_closing += 1;
            vstr_add_byte(&lex->vstr, (byte)c);
            next_char(lex);
            continue;
        }
        n_closing = 0;
        // "{{" is stored doubled because the text will be the format string of a .format call,
        // which turns it back into one brace. A single "{" starts a field.
        if (ls->is_fstring && c == '{') {
            next_char(lex);
            if (is_char(lex, '{')) {
                vstr_add_str(&lex->vstr, "{{");
                next_char(lex);
            } else {
                fstring_field(lex);
            }
            continue;
        }
        if (c == '\\') {
            next_char(lex);
            c = CUR_CHAR(lex);
            // The count was set to 0 above, so leaving the loop here reports the literal as
            // unclosed.
            if (is_end(lex)) {
                break;
            }
            // The character after the backslash is taken without a quote test, so in r'\'' the
            // middle quote does not close the literal, and both the backslash and the quote stay
            // in the text.
            if (ls->is_raw) {
                // kept, with the next character taken literally
                vstr_add_byte(&lex->vstr, '\\');
                vstr_add_byte(&lex->vstr, (byte)c);
                next_char(lex);
                continue;
            }
            // Numeric escapes only compute a value in the switch; the range checks and the
            // encoding are done once after it. The other cases store their bytes directly and
            // leave this false.
            bool have_code = false;
            unichar code = 0;
            switch (c) {
                case '\n':
                    break;  // line continuation inside the literal
                case '\\':
                case '\'':
                case '"':
                    vstr_add_byte(&lex->vstr, (byte)c);
                    break;
                case 'a':
                    vstr_add_byte(&lex->vstr, 0x07);
                    break;
                case 'b':
                    vstr_add_byte(&lex->vstr, 0x08);
                    break;
                case 'f':
                    vstr_add_byte(&lex->vstr, 0x0c);
                    break;
                case 'n':
                    vstr_add_byte(&lex->vstr, 0x0a);
                    break;
                case 'r':
                    vstr_add_byte(&lex->vstr, 0x0d);
                    break;
                case 't':
                    vstr_add_byte(&lex->vstr, 0x09);
                    break;
                case 'v':
                    vstr_add_byte(&lex->vstr, 0x0b);
                    break;
                case 'x':
                    if (!get_hex(lex, 2, &code)) {
                        // The scan goes on to the closing quote although the token is already bad,
                        // so that the next token does not start in the middle of the literal. An
                        // unclosed literal still replaces this kind afterwards.
                        lex->tok_kind = PX_TOKEN_INVALID;
                        break;
                    }
                    have_code = true;
                    break;
                case 'u':
                case 'U':
                    if (is_bytes) {
                        vstr_add_byte(&lex->vstr, '\\');
                        vstr_add_byte(&lex->vstr, (byte)c);
                        break;
                    }
                    if (!get_hex(lex, c == 'u' ? 4 : 8, &code)) {
                        lex->tok_kind = PX_TOKEN_INVALID;
                        break;
                    }
                    have_code = true;
                    break;
                case 'N':
                    px_raise_NotImplementedError(PX_ERROR_TEXT("unicode name escapes"));
                default:
                    // Takes one to three octal digits. Looking at chr1 before moving leaves chr0
                    // on the last digit used. \101 gives 1, then 8, then 65, which is 'A'; \777
                    // gives 511, which a string accepts as a code point but a bytes literal
                    // rejects.
                    if (is_oct_digit(c)) {
                        code = c - '0';
                        if (is_oct_digit(lex->chr1)) {
                            next_char(lex);
                            code = code * 8 + (CUR_CHAR(lex) - '0');
                            if (is_oct_digit(lex->chr1)) {
                                next_char(lex);
                                code = code * 8 + (CUR_CHAR(lex) - '0');
                            }
                        }
                        have_code = true;
                    } else {
                        // unknown escape: kept as written
                        vstr_add_byte(&lex->vstr, '\\');
                        vstr_add_byte(&lex->vstr, (byte)c);
                    }
                    break;
            }
            if (have_code) {
                // The same value is stored in two ways: \xe9 is the single byte 0xe9 in a bytes
                // literal, but a code point handed to vstr_add_char in a string.
                if (is_bytes) {
                    if (code <= 0xff) {
                        vstr_add_byte(&lex->vstr, (byte)code);
                    } else {
                        lex->tok_kind = PX_TOKEN_INVALID;
                    }
                } else if (code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff)) {
                    vstr_add_char(&lex->vstr, code);
                } else {
                    // beyond Unicode, or a lone surrogate (not valid UTF-8)
                    lex->tok_kind = PX_TOKEN_INVALID;
                }
            }
            // Steps over the last character of the escape, whichever kind it was. This is why the
            // digit readers stop on their last digit and why a line continuation needs no code of
            // its own.
            next_char(lex);
            continue;
        }
        // Escapes have been handled above and do not come here, so b'\xff' is accepted while the
        // raw byte 0xff in the source is not.
        if (is_bytes && c >= 0x80) {
            // bytes literals hold only ASCII source characters
            lex->tok_kind = PX_TOKEN_INVALID;
        }
        // Strings are copied byte by byte, without decoding; parse_string_literals checks the
        // UTF-8 once all adjacent parts are joined.
        vstr_add_byte(&lex->vstr, (byte)c);
        next_char(lex);
    }

    if (n_closing < num_quotes) {
        lex->tok_kind = PX_TOKEN_LONELY_STRING_OPEN;
    } else {
        vstr_cut_tail_bytes(&lex->vstr, n_closing);
    }
}

static void parse_string_literals(px_lexer_t *lex) {
    // PX_TOKEN_END stands for "no literal read yet" here. The caller has already seen a literal
    // start, so the loop runs at least once and replaces it.
    lex->tok_kind = PX_TOKEN_END;
    lit_start_t ls;
    // Each round appends to the same vstr, so "a" 'b' comes out as one string ab. A literal that
    // turned out invalid also ends the joining, because its kind no longer equals the kind of the
    // next one.
    while (literal_starts(lex, &ls)) {
        px_token_kind_t kind = ls.is_bytes ? PX_TOKEN_BYTES : PX_TOKEN_STRING;
        if (lex->tok_kind == PX_TOKEN_END) {
            lex->tok_kind = kind;
        } else if (lex->tok_kind != kind) {
            // string and bytes literals are never joined
            break;
        }
        if (ls.is_fstring && lex->fstring_args_idx != 0) {
            // an f-string inside an f-string's field: its arguments would
            // be appended to the text being injected
            lex->tok_kind = PX_TOKEN_MALFORMED_FSTRING;
            return;
        }
        for (size_t i = 0; i < ls.n_prefix; ++i) {
            next_char(lex);
        }
        unichar quote_char = CUR_CHAR(lex);
        next_char(lex);
        size_t num_quotes = 1;
        // Both following characters must be quotes to open a triple-quoted literal. For the empty
        // literal '' only the first one is; num_quotes stays 1 and parse_string_body closes at
        // once on the second quote.
        if (is_char(lex, (byte)quote_char) && is_char_following(lex, (byte)quote_char)) {
            next_char(lex);
            next_char(lex);
            num_quotes = 3;
        }
        // Written once for a whole group of joined literals. f"{a}" f"{b}" gives the string {}{}
        // and the text .format((a),(b), to which px_lexer_to_next adds the closing parenthesis.
        if (ls.is_fstring && lex->fstring_args.len == 0) {
            vstr_add_str(&lex->fstring_args, ".format(");
        }
        parse_string_body(lex, &ls, quote_char, num_quotes);
        if (lex->tok_kind == PX_TOKEN_LONELY_STRING_OPEN) {
            return;
        }
        // Moves on to a possible next literal. It stops at a newline outside brackets, so literals
        // on separate lines are joined only within brackets or after a line continuation.
        skip_whitespace(lex, true);
    }
    // Done after joining and only for strings; a bytes literal may hold any byte values through
    // its escapes.
    if (lex->tok_kind == PX_TOKEN_STRING && !utf8_check((const byte *)lex->vstr.buf, lex->vstr.len)) {
        lex->tok_kind = PX_TOKEN_INVALID;
    }
}

// Collects the characters of a number without checking that they form one: 12abc becomes a single
// integer token with that text, and judging the digits is left to whoever converts it.
static void parse_number(px_lexer_t *lex) {
    bool forced_integer = false;
    if (is_char(lex, '.')) {
        lex->tok_kind = PX_TOKEN_FLOAT_OR_IMAG;
    } else {
        lex->tok_kind = PX_TOKEN_INTEGER;
        if (is_char(lex, '0')) {
            unichar c1 = lex->chr1 | 0x20;
            if (c1 == 'b' || c1 == 'o' || c1 == 'x') {
                // After a base prefix, 'e' is a digit and not an exponent. Without this, 0xe+1
                // would be read as one float token instead of 0xe, + and 1.
                forced_integer = true;
            }
        }
    }
    vstr_add_byte(&lex->vstr, (byte)CUR_CHAR(lex));
    next_char(lex);
    while (!is_end(lex)) {
        unichar c = CUR_CHAR(lex);
        if (!forced_integer && (c == 'e' || c == 'E')) {
            lex->tok_kind = PX_TOKEN_FLOAT_OR_IMAG;
            vstr_add_byte(&lex->vstr, 'e');
            next_char(lex);
            // A sign belongs to the number only directly after the exponent letter, so 1e-5 is one
            // token while 1-5 is three.
            if (is_char_or(lex, '+', '-')) {
                vstr_add_byte(&lex->vstr, (byte)CUR_CHAR(lex));
                next_char(lex);
            }
        } else if (is_ascii_letter(c) || is_digit_char(c) || c == '.') {
            if (c == '.' || c == 'j' || c == 'J') {
                lex->tok_kind = PX_TOKEN_FLOAT_OR_IMAG;
            }
            vstr_add_byte(&lex->vstr, (byte)c);
            next_char(lex);
        } else if (c == '_') {
            // Underscores are dropped, so 1_000 is delivered as 1000.
            next_char(lex);
        } else {
            break;
        }
    }
}

static void parse_name(px_lexer_t *lex) {
    // The caller has checked the first character as the head of a name; here digits are accepted
    // as well.
    while (!is_end(lex) && is_tail_of_identifier(CUR_CHAR(lex))) {
        vstr_add_byte(&lex->vstr, (byte)CUR_CHAR(lex));
        next_char(lex);
    }
    lex->tok_kind = PX_TOKEN_NAME;
    // Any byte from 0x80 up was taken as part of the name, so broken UTF-8 sequences are found
    // only now.
    if (!utf8_check((const byte *)lex->vstr.buf, lex->vstr.len)) {
        lex->tok_kind = PX_TOKEN_INVALID;
        return;
    }
    // The buffer holds counted text, and strcmp below needs a terminator.
    const char *s = vstr_null_terminated_str(&lex->vstr);
    for (size_t i = 0; i < PX_ARRAY_SIZE(tok_kw); i++) {
        int cmp = strcmp(s, tok_kw[i]);
        if (cmp == 0) {
            lex->tok_kind = (px_token_kind_t)(PX_TOKEN_KW_FALSE + i);
            if (lex->tok_kind == PX_TOKEN_KW___DEBUG__) {
                // The name never reaches the parser: it turns into the constant True at
                // optimisation value 0 and into False at any other value.
                lex->tok_kind = PX_STATE_VM(px_optimise_value) == 0 ? PX_TOKEN_KW_TRUE : PX_TOKEN_KW_FALSE;
            }
            break;
        } else if (cmp < 0) {
            break;  // table is sorted: no later entry can match
        }
    }
}

static void parse_operator(px_lexer_t *lex) {
    const char *t = tok_enc;
    size_t tok_enc_index = 0;
    // Walks to the group that starts with the current character, counting codes as it goes.
    // Jumping over the letter of an 'e' or 'c' pair and then over its operand keeps the '=' in
    // "e=" from being taken for the '=' group. For '<' the nine singles, ':' and "e=" have been
    // passed, which gives index 11.
    for (; *t != 0 && !is_char(lex, (byte)*t); t += 1) {
        if (*t == 'e' || *t == 'c') {
            t += 1;
        }
        tok_enc_index += 1;
    }

    // Consumed before the outcome is known, so an unknown character also moves the input on and
    // the next call cannot get stuck on it.
    next_char(lex);

    if (*t == 0) {
        // not an operator character; it has been consumed
        lex->tok_kind = PX_TOKEN_INVALID;
    } else if (*t == '!') {
        if (is_char(lex, '=')) {
            next_char(lex);
            lex->tok_kind = PX_TOKEN_OP_NOT_EQUAL;
        } else {
            lex->tok_kind = PX_TOKEN_INVALID;
        }
    } else if (*t == '.') {
        // Two periods without a third give two separate period tokens.
        if (is_char(lex, '.') && is_char_following(lex, '.')) {
            next_char(lex);
            next_char(lex);
            lex->tok_kind = PX_TOKEN_ELLIPSIS;
        } else {
            lex->tok_kind = PX_TOKEN_DEL_PERIOD;
        }
    } else {
        t += 1;
        // Looks for the longest operator. For "<<=" it starts at 11; "e=" makes t_index 12 without
        // a match, "c<" makes it 13 and matches, and the final "e=" makes it 14 and matches, so
        // entry 14 is used. tok_enc_index moves only on a match and so keeps the longest operator
        // found so far.
        size_t t_index = tok_enc_index;
        while (*t == 'c' || *t == 'e') {
            t_index += 1;
            if (is_char(lex, (byte)t[1])) {
                next_char(lex);
                tok_enc_index = t_index;
                if (*t == 'e') {
                    break;
                }
            } else if (*t == 'c') {
                // The codes after a "cX" extend the doubled operator, so they must not be tried
                // when the doubling itself is not there.
                break;
            }
            t += 2;
        }
        lex->tok_kind = (px_token_kind_t)tok_enc_kind[tok_enc_index];
        if (lex->tok_kind == PX_TOKEN_DEL_PAREN_OPEN || lex->tok_kind == PX_TOKEN_DEL_BRACKET_OPEN
            || lex->tok_kind == PX_TOKEN_DEL_BRACE_OPEN) {
            // Remembers where the outermost bracket was opened; inner ones leave the line as it
            // is.
            if (lex->nested_bracket_level == 0) {
                lex->bracket_open_line = lex->tok_line;
            }
            // One counter serves all three kinds of bracket. While it is not 0, skip_whitespace
            // passes over newlines, so no NEWLINE, INDENT or DEDENT arises inside. Whether the
            // kinds match is not tested here.
            lex->nested_bracket_level += 1;
        } else if (lex->tok_kind == PX_TOKEN_DEL_PAREN_CLOSE || lex->tok_kind == PX_TOKEN_DEL_BRACKET_CLOSE
                   || lex->tok_kind == PX_TOKEN_DEL_BRACE_CLOSE) {
            lex->nested_bracket_level -= 1;
        }
    }
}

// Replaces the current token by the next one. The order of the tests matters: waiting INDENT and
// DEDENT tokens go out before the line's own tokens, and literals are tried before names.
void px_lexer_to_next(px_lexer_t *lex) {
    // An index of 0 shows that the text has been collected but not yet started. f"{x}" is
    // delivered as the string {} and is followed by the tokens of .format((x),), so the parser
    // sees an ordinary method call.
    if (lex->fstring_args.len > 0 && lex->fstring_args_idx == 0) {
        // a string carrying f-string arguments was just delivered: inject
        // the argument list into the character stream
        vstr_add_byte(&lex->fstring_args, ')');
        // The three characters already read from the source are put aside; next_char puts them
        // back when the injected text runs out.
        lex->chr0_saved = lex->chr0;
        lex->chr1_saved = lex->chr1;
        lex->chr2_saved = lex->chr2;
        // The text is at least ".format()", nine characters, so loading three is within it. The
        // index of 3 names the next one and also switches next_char to injection.
        lex->chr0 = (byte)lex->fstring_args.buf[0];
        lex->chr1 = (byte)lex->fstring_args.buf[1];
        lex->chr2 = (byte)lex->fstring_args.buf[2];
        lex->fstring_args_idx = 3;
    }

    vstr_reset(&lex->vstr);
    bool had_physical_newline = skip_whitespace(lex, true);

    // Taken before a newline is consumed, so a NEWLINE token is placed at the end of its line.
    // Position does not advance during injection, so the injected tokens carry the place just
    // behind the f-string.
    lex->tok_line = lex->line;
    lex->tok_column = lex->column;

    lit_start_t ls;
    // Negative counts DEDENT tokens still to be sent, positive INDENT tokens. One goes out per
    // call, and the first character of the line waits in chr0 meanwhile.
    if (lex->emit_dent < 0) {
        lex->tok_kind = PX_TOKEN_DEDENT;
        lex->emit_dent += 1;
    } else if (lex->emit_dent > 0) {
        lex->tok_kind = PX_TOKEN_INDENT;
        lex->emit_dent -= 1;
    } else if (had_physical_newline) {
        // blank and comment-only lines vanish
        skip_whitespace(lex, false);
        lex->tok_kind = PX_TOKEN_NEWLINE;
        // The column of the first real character, less one, is the indentation, with tabs counted
        // by next_char. At the end of input the last newline has set the column to 1, so the width
        // is 0 and the blocks still open are closed.
        size_t num_spaces = lex->column - 1;
        // The stack entries are 16 bits wide, and a wider value would be cut when pushed.
        if (num_spaces > 0xffff) {
            lex->tok_kind = PX_TOKEN_INVALID;
        } else if (num_spaces == indent_top(lex)) {
        } else if (num_spaces > indent_top(lex)) {
            indent_push(lex, num_spaces);
            // However much wider the line is, it opens one block, and the token follows the
            // NEWLINE returned by this call.
            lex->emit_dent += 1;
        } else {
            // With levels 0, 4 and 8, a line at width 4 pops one level and queues one DEDENT. At
            // width 2 it pops both 8 and 4, finds 0 on top, and is reported as a mismatch.
            while (num_spaces < indent_top(lex)) {
                indent_pop(lex);
                lex->emit_dent -= 1;
            }
            if (num_spaces != indent_top(lex)) {
                // reported at the offending line, not at the end of the last
                lex->tok_kind = PX_TOKEN_DEDENT_MISMATCH;
                lex->tok_line = lex->line;
                lex->tok_column = lex->column;
            }
        }
    } else if (is_end(lex)) {
        // Nothing is consumed, so further calls return the same end token.
        lex->tok_kind = PX_TOKEN_END;
    } else if (literal_starts(lex, &ls)) {
        // Tested ahead of names because a prefix letter is also a valid start of a name: b'x'
        // would otherwise become the name b followed by a string.
        parse_string_literals(lex);
    } else if (is_head_of_identifier(CUR_CHAR(lex))) {
        parse_name(lex);
    } else if (is_digit_char(CUR_CHAR(lex)) || (is_char(lex, '.') && is_digit_char(lex->chr1))) {
        // A period counts as the start of a number only with a digit behind it, so .5 is a float
        // while the period in a.b goes to parse_operator.
        parse_number(lex);
    } else {
        parse_operator(lex);
    }
}

// The node must stay the first member: the callback turns the pointer it receives straight into a
// pointer to this struct.
typedef struct _lexer_new_guard_t {
    nlr_jump_callback_node_t node;
    px_lexer_t *lex;
} lexer_new_guard_t;

static void lexer_new_guard(void *ctx) {
    px_lexer_free(((lexer_new_guard_t *)ctx)->lex);
}

// Takes over the reader on success and failure alike: it is closed here, by the guard, or later by
// px_lexer_free, so the caller must not close it. The lexer returned already holds its first
// token.
px_lexer_t *px_lexer_new(qstr src_name, px_reader_t reader) {
    // The variant that returns null is needed so that the reader can be closed before the error is
    // raised.
    px_lexer_t *lex = (px_lexer_t *)m_malloc_maybe(sizeof(px_lexer_t));
    if (lex == NULL) {
        // the reader is ours from here on: do not leave the source open
        reader.close(reader.data);
        px_raise_MemoryError();
    }
    // The guard may call px_lexer_free before the buffers exist; zeroing makes sure that it finds
    // null pointers and not leftover memory.
    memset(lex, 0, sizeof(*lex));
    lex->source_name = src_name;
    lex->reader = reader;

    // a failure while starting (memory, a read error) closes the reader
    lexer_new_guard_t guard;
    guard.lex = lex;
    nlr_push_jump_callback(&guard.node, lexer_new_guard);
    lex->line = 1;
    // The value wraps around as an unsigned number: three steps take it through -1 and 0 to 1.
    lex->column = (size_t)-2;  // three priming reads bring it to 1
    lex->emit_dent = 0;
    lex->nested_bracket_level = 0;
    lex->alloc_indent_level = 10;
    // The level 0 stored below is the base that stands for unindented code and is never popped.
    lex->num_indent_level = 1;
    lex->indent_level = m_new(uint16_t, lex->alloc_indent_level);
    lex->indent_level[0] = 0;
    vstr_init(&lex->vstr, 32);
    vstr_init(&lex->fstring_args, 0);
    lex->fstring_args_idx = 0;

    // The priming reads leave these zeros behind, so each counts as one plain column and none as a
    // newline or tab.
    lex->chr0 = lex->chr1 = lex->chr2 = 0;
    next_char(lex);
    next_char(lex);
    next_char(lex);

    // editors on some hosts start files with a UTF-8 byte order mark
    if (lex->chr0 == 0xef && lex->chr1 == 0xbb && lex->chr2 == 0xbf) {
        next_char(lex);
        next_char(lex);
        next_char(lex);
        // The three mark bytes have been counted as columns; without this the first line would
        // look indented.
        lex->column = 1;
    }

    px_lexer_to_next(lex);

    // an indented first line is an unexpected indent
    if (lex->tok_column != 1 && lex->tok_kind != PX_TOKEN_NEWLINE) {
        // For a first line "  x" the token column is 3, and the name is replaced by INDENT, which
        // the grammar does not allow there. A blank first line yields NEWLINE instead, and the
        // line after it is measured in the usual way.
        lex->tok_kind = PX_TOKEN_INDENT;
    }
    // Removes the guard without running it; from here on the caller owns the lexer and has to free
    // it.
    nlr_pop_jump_callback(false);
    return lex;
}

px_lexer_t *px_lexer_new_from_str_len(qstr src_name, const char *str, size_t len, size_t free_len) {
    px_reader_t reader;
    px_reader_new_mem(&reader, (const byte *)str, len, free_len);
    return px_lexer_new(src_name, reader);
}

// The file is opened before the lexer exists, and px_lexer_new is responsible for closing it from
// then on.
px_lexer_t *px_lexer_new_from_file(qstr filename) {
    px_reader_t reader;
    px_reader_new_file(&reader, filename);
    return px_lexer_new(filename, reader);
}

// Accepts null. The lexer itself goes last, since its fields are needed to release the reader and
// the buffers.
void px_lexer_free(px_lexer_t *lex) {
    if (lex == NULL) {
        return;
    }
    lex->reader.close(lex->reader.data);
    vstr_clear(&lex->vstr);
    vstr_clear(&lex->fstring_args);
    m_del(uint16_t, lex->indent_level, lex->alloc_indent_level);
    m_del_obj(px_lexer_t, lex);
}

// Returns how many prefix characters to skip, 2 or 0, and settles *base when it comes in as 0.
// "0x1f" with base 0 or 16 gives 2 and base 16.
size_t px_parse_num_base(const char *str, size_t len, int *base) {
    const byte *p = (const byte *)str;
    // A lone "0" is too short for a prefix and falls through to the decimal default.
    if (len >= 2 && p[0] == '0') {
        byte c = p[1] | 0x20;
        int prefix_base = c == 'x' ? 16 : c == 'o' ? 8 : c == 'b' ? 2 : 0;
        if (prefix_base != 0) {
            if (*base == 0 || *base == prefix_base) {
                *base = prefix_base;
                return 2;
            }
            // A prefix of another base is not skipped, and its letter may well be a digit: "0b1"
            // with base 16 returns 0, and the whole text is then read as hex, giving 0xb1.
            return 0;
        }
        if (*base == 0) {
            // decimal with a leading zero: only the digit 0 is accepted
            *base = 1;
        }
        return 0;
    }
    if (*base == 0) {
        *base = 10;
    }
    return 0;
}
