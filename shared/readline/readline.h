// The line editor of the console: echo, cursor movement, deletion, a
// history of recent lines, automatic indentation of continuation lines and
// tab completion, on a VT100-style terminal.
#pragma once

#include "py/misc.h"

#define CHAR_CTRL_A (1)
#define CHAR_CTRL_B (2)
#define CHAR_CTRL_C (3)
#define CHAR_CTRL_D (4)
#define CHAR_CTRL_E (5)

// Longest buffer the editor grows (earlier lines of a statement
// included): bytes beyond it are not taken, and Enter then raises
// MemoryError instead of answering a truncated line.
#define READLINE_MAX_LEN (16 * 1024)

// What a read answers: 0 the line was ended with Enter; CHAR_CTRL_A, _B, _D
// or _E typed on an empty input; CHAR_CTRL_C at any time.
// readline_process_char answers -1 while the read goes on.

// Clears the history (at every VM start: its strings live on the VM heap).
void readline_init0(void);
// Reads one line into line (which may already hold earlier lines of a
// statement: only the bytes from its current length on are edited),
// printing prompt first.  Reads through the console hooks, so a pending
// exception raised while waiting leaves by non-local exit.
int readline(vstr_t *line, const char *prompt);
// The same for reads where Ctrl-A, Ctrl-B and Ctrl-E mean nothing
// (continuation lines, input()): they are ignored, so the answer is 0,
// CHAR_CTRL_C or CHAR_CTRL_D.
int readline_text(vstr_t *line, const char *prompt);
// The two halves of readline, for callers that feed bytes themselves.
void readline_init(vstr_t *line, const char *prompt);
int readline_process_char(int c);
// Adds a line to the history (not stored if empty, equal to the newest
// entry, or if the heap has no room for the copy).
void readline_push_history(const char *line);
