// The console's line editor.  Its state is one static record: only one line
// is ever being read.  The editable input is line[orig_line_len .. len);
// the terminal cursor is kept in step with cursor_pos by counting
// characters (UTF-8 lead bytes), since a terminal moves one column per
// character whatever its encoded length.
#include "shared/readline/readline.h"
#include "shared/runtime/repl.h"
#include "shared/runtime/stdio_hal.h"
#include "py/runtime.h"
#include "py/gc.h"

#include <cstdio>
#include <cstring>

enum {
    ESEQ_NONE = 0,
    ESEQ_ESC = 1,
    ESEQ_ESC_BRACKET = 2,
    ESEQ_ESC_BRACKET_DIGIT = 3,
    ESEQ_ESC_O = 4,
};

#define AUTO_INDENT_ENABLED (0x01)
#define AUTO_INDENT_JUST_ADDED (0x02)

// 4 spaces: the indentation unit of typed Python code.
static const char indent_unit[] = "    ";
#define INDENT_LEN (4)

typedef struct {
    vstr_t *line;
    size_t orig_line_len;
    int escape_seq;
    int hist_cur;
    size_t cursor_pos;
    // Bytes of a multi-byte character inserted at cursor_pos but not yet
    // shown: the lead byte plus utf8_cont_chars continuation bytes, with
    // utf8_needed continuation bytes still to come in total.
    uint8_t utf8_cont_chars;
    uint8_t utf8_needed;
    bool utf8_pending;
    char escape_seq_buf[1];
    uint8_t auto_indent_state;
    // Indentation units the last automatic indentation added.
    uint8_t auto_indent_units;
    // Typing went past READLINE_MAX_LEN: the line is refused at Enter.
    bool overflowed;
    const char *prompt;
} readline_t;

static readline_t rl;

#define HIST (PX_STATE_VM(readline_hist))

static void out(const char *s, size_t n) {
    if (n > 0) {
        px_hal_stdout_tx_strn(s, n);
    }
}

static void out_str(const char *s) {
    out(s, strlen(s));
}

static inline bool is_cont(byte b) {
    return (b & 0xc0) == 0x80;
}

// Characters (not bytes) in a run of UTF-8.
static size_t char_count(const char *s, size_t n) {
    size_t chars = 0;
    for (size_t i = 0; i < n; i++) {
        if (!is_cont((byte)s[i])) {
            chars++;
        }
    }
    return chars;
}

static size_t input_chars(void) {
    return char_count(rl.line->buf + rl.orig_line_len, rl.line->len - rl.orig_line_len);
}

// Moves the terminal cursor left n columns: backspaces are shortest for a
// few columns, the CSI form beyond.
static void move_cursor_back(size_t n) {
    if (n == 0) {
        return;
    }
    if (n <= 4) {
        out("\b\b\b\b", n);
        return;
    }
    char buf[16];
    int len = snprintf(buf, sizeof(buf), "\x1b[%uD", (unsigned)n);
    out(buf, (size_t)len);
}

static void erase_line_from_cursor(void) {
    out("\x1b[K", 3);
}

// After a change of the text: before is the input's length in characters
// before the key, and the terminal cursor already stands at cursor_pos.
// Shows the line from the cursor on, puts the terminal cursor back where
// cursor_pos + adv falls, and advances cursor_pos by adv bytes (what was
// just entered).
static void redraw(size_t before, size_t adv) {
    if (input_chars() < before) {
        erase_line_from_cursor();
    }
    const char *buf = rl.line->buf;
    size_t len = rl.line->len;
    out(buf + rl.cursor_pos, len - rl.cursor_pos);
    move_cursor_back(char_count(buf + rl.cursor_pos + adv, len - rl.cursor_pos - adv));
    rl.cursor_pos += adv;
}

static void cursor_home(void) {
    move_cursor_back(char_count(rl.line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len));
    rl.cursor_pos = rl.orig_line_len;
}

static void cursor_end(void) {
    out(rl.line->buf + rl.cursor_pos, rl.line->len - rl.cursor_pos);
    rl.cursor_pos = rl.line->len;
}

// Replaces the input with text (a history entry, or nothing).
static void replace_input(const char *text) {
    size_t before = input_chars();
    cursor_home();
    rl.line->len = rl.orig_line_len;
    size_t n = text != nullptr ? strlen(text) : 0;
    vstr_add_strn(rl.line, text, n);
    redraw(before, n);
}

// Inserts n bytes at the cursor and shows them.
static void insert_and_show(const char *s, size_t n) {
    if (rl.line->len + n > READLINE_MAX_LEN) {
        rl.overflowed = true;
        return;
    }
    size_t before = input_chars();
    for (size_t i = 0; i < n; i++) {
        vstr_ins_byte(rl.line, rl.cursor_pos + i, (byte)s[i]);
    }
    redraw(before, n);
}

// Drops the bytes of a multi-byte character whose sequence was broken off
// by some other byte, so the line never holds a partial character.
static void drop_partial_char(void) {
    if (rl.utf8_pending) {
        vstr_cut_out_bytes(rl.line, rl.cursor_pos, 1 + rl.utf8_cont_chars);
        rl.utf8_pending = false;
        rl.utf8_cont_chars = 0;
    }
}

static void insert_byte(byte c) {
    if (is_cont(c)) {
        // A continuation counts only while a lead byte waits for it; a stray
        // one (nothing pending) is dropped, so the cursor never runs past
        // the end of the line.
        if (!rl.utf8_pending) {
            return;
        }
        rl.utf8_cont_chars++;
        vstr_ins_byte(rl.line, rl.cursor_pos + rl.utf8_cont_chars, c);
        if (rl.utf8_cont_chars == rl.utf8_needed) {
            rl.utf8_pending = false;
            size_t n = (size_t)rl.utf8_needed + 1;
            rl.utf8_cont_chars = 0;
            // The character is in the line but not yet counted: count
            // before as the line without it.
            size_t before = input_chars() - 1;
            redraw(before, n);
        }
        return;
    }
    uint8_t needed = 0;
    if (c >= 0xc0 && c <= 0xdf) {
        needed = 1;
    } else if (c >= 0xe0 && c <= 0xef) {
        needed = 2;
    } else if (c >= 0xf0 && c <= 0xf7) {
        needed = 3;
    } else if (c >= 0xf8) {
        return;  // never part of UTF-8
    }
    rl.utf8_cont_chars = 0;
    if (rl.line->len + needed + 1 > READLINE_MAX_LEN) {
        rl.overflowed = true;
        return;
    }
    if (needed == 0) {
        insert_and_show((const char *)&c, 1);
        return;
    }
    vstr_ins_byte(rl.line, rl.cursor_pos, c);
    rl.utf8_pending = true;
    rl.utf8_needed = needed;
}

static void backspace(void) {
    if (rl.cursor_pos <= rl.orig_line_len) {
        return;
    }
    size_t before = input_chars();
    const char *buf = rl.line->buf;
    size_t start = rl.orig_line_len;
    bool all_spaces = true;
    for (size_t i = start; i < rl.cursor_pos; i++) {
        if (buf[i] != ' ') {
            all_spaces = false;
            break;
        }
    }
    size_t n_bytes;
    size_t n_chars;
    if (all_spaces && rl.cursor_pos - start >= INDENT_LEN) {
        n_bytes = INDENT_LEN;
        n_chars = INDENT_LEN;
    } else {
        size_t p = rl.cursor_pos - 1;
        while (p > start && is_cont((byte)buf[p])) {
            p--;
        }
        n_bytes = rl.cursor_pos - p;
        n_chars = 1;
    }
    rl.cursor_pos -= n_bytes;
    vstr_cut_out_bytes(rl.line, rl.cursor_pos, n_bytes);
    move_cursor_back(n_chars);
    redraw(before, 0);
}

static void delete_at_cursor(void) {
    if (rl.cursor_pos >= rl.line->len) {
        return;
    }
    size_t before = input_chars();
    size_t end = rl.cursor_pos + 1;
    while (end < rl.line->len && is_cont((byte)rl.line->buf[end])) {
        end++;
    }
    vstr_cut_out_bytes(rl.line, rl.cursor_pos, end - rl.cursor_pos);
    redraw(before, 0);
}

// One character left or right.  A character's bytes move together, so the
// terminal cursor (one column per character) stays in step.
static void cursor_left(void) {
    if (rl.cursor_pos <= rl.orig_line_len) {
        return;
    }
    size_t p = rl.cursor_pos - 1;
    while (p > rl.orig_line_len && is_cont((byte)rl.line->buf[p])) {
        p--;
    }
    rl.cursor_pos = p;
    move_cursor_back(1);
}

static void cursor_right(void) {
    if (rl.cursor_pos >= rl.line->len) {
        return;
    }
    size_t end = rl.cursor_pos + 1;
    while (end < rl.line->len && is_cont((byte)rl.line->buf[end])) {
        end++;
    }
    out(rl.line->buf + rl.cursor_pos, end - rl.cursor_pos);
    rl.cursor_pos = end;
}

static void reprint_prompt_and_input(void) {
    out_str(rl.prompt);
    out(rl.line->buf + rl.orig_line_len, rl.line->len - rl.orig_line_len);
    move_cursor_back(char_count(rl.line->buf + rl.cursor_pos, rl.line->len - rl.cursor_pos));
}

static void history_prev(void) {
    if (rl.hist_cur < PX_READLINE_HIST_SIZE - 1 && HIST[rl.hist_cur + 1] != nullptr) {
        rl.hist_cur++;
        replace_input(HIST[rl.hist_cur]);
    }
}

static void history_next(void) {
    if (rl.hist_cur >= 0) {
        rl.hist_cur--;
        replace_input(rl.hist_cur >= 0 ? HIST[rl.hist_cur] : nullptr);
    }
}

// The candidate list of a completion, on a terminal in raw mode: each
// "\n" becomes "\r\n".
static void console_print_strn(void *data, const char *str, size_t len) {
    (void)data;
    size_t start = 0;
    for (size_t i = 0; i < len; i++) {
        if (str[i] == '\n') {
            out(str + start, i - start);
            out("\r\n", 2);
            start = i + 1;
        }
    }
    out(str + start, len - start);
}
static const px_print_t console_print = {nullptr, console_print_strn};

static void tab(bool indent_just_added) {
    if (indent_just_added) {
        // Tab right after an automatic indentation: the user indents by
        // hand from here on.
        rl.auto_indent_state = 0;
        return;
    }
    if (rl.cursor_pos > 0 && unichar_isspace((byte)rl.line->buf[rl.cursor_pos - 1])) {
        insert_and_show(indent_unit, INDENT_LEN);
        return;
    }
    const char *compl_str = nullptr;
    int n = px_repl_autocomplete(rl.line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len,
                                 &console_print, &compl_str);
    if (n < 0) {
        reprint_prompt_and_input();
    } else if (n > 0) {
        insert_and_show(compl_str, (size_t)n);
    }
}

// A space typed first after an automatic indentation: the text brings its
// own indentation (a paste), so the automatic one is taken back, leaving
// one space to stand for the typed one.
static void undo_auto_indent(void) {
    rl.auto_indent_state = 0;
    size_t added = (size_t)rl.auto_indent_units * INDENT_LEN;
    size_t remove = added - 1;
    if (added == 0 || rl.cursor_pos - rl.orig_line_len < added || rl.cursor_pos != rl.line->len) {
        insert_byte(' ');
        return;
    }
    vstr_cut_tail_bytes(rl.line, remove);
    rl.cursor_pos -= remove;
    move_cursor_back(remove);
}

static int process_escape(byte c) {
    switch (rl.escape_seq) {
        case ESEQ_ESC:
            if (c == '[') {
                rl.escape_seq = ESEQ_ESC_BRACKET;
            } else if (c == 'O') {
                rl.escape_seq = ESEQ_ESC_O;
            } else {
                rl.escape_seq = ESEQ_NONE;
            }
            return -1;
        case ESEQ_ESC_BRACKET:
            rl.escape_seq = ESEQ_NONE;
            if (c >= '0' && c <= '9') {
                rl.escape_seq_buf[0] = (char)c;
                rl.escape_seq = ESEQ_ESC_BRACKET_DIGIT;
            } else if (c == 'A') {
                history_prev();
            } else if (c == 'B') {
                history_next();
            } else if (c == 'C') {
                cursor_right();
            } else if (c == 'D') {
                cursor_left();
            } else if (c == 'F') {
                cursor_end();
            } else if (c == 'H') {
                cursor_home();
            }
            return -1;
        case ESEQ_ESC_BRACKET_DIGIT:
            rl.escape_seq = ESEQ_NONE;
            if (c == '~') {
                char d = rl.escape_seq_buf[0];
                if (d == '1' || d == '7') {
                    cursor_home();
                } else if (d == '4' || d == '8') {
                    cursor_end();
                } else if (d == '3') {
                    delete_at_cursor();
                }
            }
            return -1;
        case ESEQ_ESC_O:
        default:
            rl.escape_seq = ESEQ_NONE;
            if (c == 'H') {
                cursor_home();
            } else if (c == 'F') {
                cursor_end();
            }
            return -1;
    }
}

// The last byte was a carriage return: a line feed right after it belongs
// to the same Enter.  Kept across reads, as the pair may be split by them.
static bool prev_was_cr;

int readline_process_char(int ch) {
    if (ch < 0) {
        // The console's input has ended: what is typed is entered, then
        // the empty input ends like Ctrl-D.
        prev_was_cr = false;
        drop_partial_char();
        rl.escape_seq = ESEQ_NONE;
        if (rl.line->len == rl.orig_line_len) {
            return CHAR_CTRL_D;
        }
        ch = '\r';
    }
    byte c = (byte)ch;
    if (c == '\n') {
        // A line feed ends the line too (hosts that send "\n" or "\r\n"),
        // but only once per line end.
        bool after_cr = prev_was_cr;
        prev_was_cr = false;
        if (after_cr) {
            return -1;
        }
        c = '\r';
    } else {
        prev_was_cr = c == '\r';
    }
    bool indent_just_added = (rl.auto_indent_state & AUTO_INDENT_JUST_ADDED) != 0;
    rl.auto_indent_state &= (uint8_t)~AUTO_INDENT_JUST_ADDED;
    if (rl.utf8_pending && !is_cont(c)) {
        drop_partial_char();
    }
    if (rl.escape_seq != ESEQ_NONE) {
        return process_escape(c);
    }
    // Nothing typed yet: the automatic indentation alone still counts as
    // an empty input, so Ctrl-D on a fresh continuation line ends the
    // statement.
    bool empty = rl.line->len == rl.orig_line_len
        || (indent_just_added && rl.line->len == rl.orig_line_len + (size_t)rl.auto_indent_units * INDENT_LEN);
    switch (c) {
        case CHAR_CTRL_A:
            if (empty) {
                return CHAR_CTRL_A;
            }
            cursor_home();
            return -1;
        case CHAR_CTRL_B:
            return empty ? CHAR_CTRL_B : -1;
        case CHAR_CTRL_C:
            return CHAR_CTRL_C;
        case CHAR_CTRL_D:
            return empty ? CHAR_CTRL_D : -1;
        case CHAR_CTRL_E:
            if (empty) {
                return CHAR_CTRL_E;
            }
            cursor_end();
            return -1;
        case 0x08:
        case 0x7f:
            backspace();
            return -1;
        case '\t':
            tab(indent_just_added);
            return -1;
        case 0x0c:
            out_str("\x1b[;H\x1b[2J");
            reprint_prompt_and_input();
            return -1;
        case '\r': {
            out("\r\n", 2);
            if (rl.overflowed) {
                // Part of what was typed is missing: never run or return
                // a truncated line.
                px_raise_msg(&px_type_MemoryError, PX_ERROR_TEXT("input too long"));
            }
            // The history keeps its own copy: terminate the input in place.
            vstr_t *line = rl.line;
            vstr_add_byte(line, '\0');
            line->len--;
            readline_push_history(line->buf + rl.orig_line_len);
            return 0;
        }
        case 0x1b:
            rl.escape_seq = ESEQ_ESC;
            return -1;
        default:
            break;
    }
    if (c < 0x20) {
        return -1;
    }
    if (c == ' ' && indent_just_added) {
        undo_auto_indent();
        return -1;
    }
    insert_byte(c);
    return -1;
}

// Indents a continuation line like the line before it, one level deeper
// after a line ending in ":".  A blank line after a blank line gets
// nothing, so two empty lines end any block.
static void auto_indent(void) {
    vstr_t *line = rl.line;
    size_t len = line->len;
    if (len < 2 || line->buf[len - 1] != '\n') {
        return;
    }
    const char *buf = line->buf;
    size_t end = len - 1;  // the final newline
    size_t start = end;
    while (start > 0 && buf[start - 1] != '\n') {
        start--;
    }
    size_t spaces = 0;
    while (start + spaces < end && buf[start + spaces] == ' ') {
        spaces++;
    }
    if (start + spaces == end && start > 0) {
        // L is blank: look at the line before it.
        size_t prev_end = start - 1;
        size_t prev_start = prev_end;
        while (prev_start > 0 && buf[prev_start - 1] != '\n') {
            prev_start--;
        }
        bool prev_blank = true;
        for (size_t i = prev_start; i < prev_end; i++) {
            if (buf[i] != ' ') {
                prev_blank = false;
                break;
            }
        }
        if (prev_blank) {
            return;
        }
    }
    size_t units = spaces / INDENT_LEN;
    if (end > 0 && buf[end - 1] == ':') {
        units++;
    }
    rl.auto_indent_units = (uint8_t)(units > 255 ? 255 : units);
    for (size_t i = 0; i < units; i++) {
        vstr_add_strn(line, indent_unit, INDENT_LEN);
        out(indent_unit, INDENT_LEN);
        rl.cursor_pos += INDENT_LEN;
        rl.auto_indent_state |= AUTO_INDENT_JUST_ADDED;
    }
}

void readline_init(vstr_t *line, const char *prompt) {
    rl.line = line;
    rl.orig_line_len = line->len;
    rl.escape_seq = ESEQ_NONE;
    rl.escape_seq_buf[0] = 0;
    rl.hist_cur = -1;
    rl.cursor_pos = line->len;
    rl.utf8_cont_chars = 0;
    rl.utf8_needed = 0;
    rl.utf8_pending = false;
    rl.auto_indent_units = 0;
    rl.overflowed = false;
    rl.prompt = prompt;
    out_str(prompt);
    if (line->len == 0) {
        rl.auto_indent_state = AUTO_INDENT_ENABLED;
    }
    rl.auto_indent_state &= AUTO_INDENT_ENABLED;
    if (rl.auto_indent_state & AUTO_INDENT_ENABLED) {
        auto_indent();
    }
}

static int read_until(vstr_t *line, const char *prompt, bool mode_keys) {
    readline_init(line, prompt);
    for (;;) {
        int c = px_hal_stdin_rx_chr();
        int r = readline_process_char(c);
        if (r == 0 || r == CHAR_CTRL_C || r == CHAR_CTRL_D || (r > 0 && mode_keys)) {
            return r;
        }
    }
}

int readline(vstr_t *line, const char *prompt) {
    return read_until(line, prompt, true);
}

int readline_text(vstr_t *line, const char *prompt) {
    return read_until(line, prompt, false);
}

void readline_push_history(const char *line) {
    if (line[0] == '\0') {
        return;
    }
    if (HIST[0] != nullptr && strcmp(HIST[0], line) == 0) {
        return;
    }
    size_t n = strlen(line);
    char *copy = (char *)gc_alloc(n + 1, 0);
    if (copy == nullptr) {
        return;
    }
    memcpy(copy, line, n + 1);
    for (int i = PX_READLINE_HIST_SIZE - 1; i > 0; i--) {
        HIST[i] = HIST[i - 1];
    }
    HIST[0] = copy;
}

void readline_init0(void) {
    for (int i = 0; i < PX_READLINE_HIST_SIZE; i++) {
        HIST[i] = nullptr;
    }
}
