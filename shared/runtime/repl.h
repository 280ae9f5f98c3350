// What the interactive prompt needs from the language: whether typed text
// is a complete statement, and completion of names.
#pragma once

#include "py/obj.h"

// True if text (a statement typed so far, lines joined by "\n") needs more
// lines: an open bracket or triple-quoted string, a trailing backslash, or
// a compound statement not yet ended by an empty line.
bool px_repl_continue_with_input(const char *text);

// Completes the dotted name at the end of str[0 .. len).  Answers the
// number of bytes to insert, with *compl_str pointing at them; -1 after
// listing several candidates on print; 0 when there is nothing to offer.
int px_repl_autocomplete(const char *str, size_t len, const px_print_t *print, const char **compl_str);
