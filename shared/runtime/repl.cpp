// Statement completeness and name completion for the interactive prompt.
#include "shared/runtime/repl.h"
#include "py/runtime.h"
#include "py/builtin.h"

#include <cstring>

// Decides two things for the prompt: whether typed text still needs more lines, and what can be
// offered for an unfinished name. The first is one pass over the text that tracks quotes and
// brackets and then looks at the last character. The second resolves the dotted word before the
// cursor to an object, then tests each interned string with the typed prefix as an attribute of
// that object. A first scan finds the common prefix and the range of matches; a second scan over
// that range prints them when nothing can be inserted. The public completion entry wraps this so
// the warnings setting is put back even when an exception passes through.
extern const px_obj_module_t px_module___main__;

// The character after the keyword must not continue an identifier, so "if(x):" matches "if" but
// "iffy = 1" does not.
static bool str_startswith_word(const char *str, const char *head) {
    size_t i = 0;
    for (; head[i] != '\0'; i++) {
        if (str[i] != head[i]) {
            return false;
        }
    }
    return str[i] == '\0' || !unichar_isident((byte)str[i]);
}

static bool is_compound_keyword(const char *str) {
    static const char *const words[] = {"if", "while", "for", "try", "with", "def", "class", "async"};
    for (const char *w : words) {
        if (str_startswith_word(str, w)) {
            return true;
        }
    }
    return false;
}

bool px_repl_continue_with_input(const char *input) {
    if (input[0] == '\0') {
        return false;
    }
    // Only the very start of the text is tested, so a leading space prevents a match. The '@'
    // covers decorators, whose def or class comes on a later line.
    bool starts_with_compound = input[0] == '@' || is_compound_keyword(input);

    // Quote state: 0 none, or the quote byte; triple says whether the open
    // string was opened by three of them.
    char quote = 0;
    bool triple = false;
    int n_paren = 0, n_brack = 0, n_brace = 0;
    const char *i = input;
    for (; *i != '\0'; i++) {
        char c = *i;
        if (c == '\'' || c == '"') {
            // Reading i[2] stays in bounds because it happens only when i[1] is a quote and so not
            // the terminator.
            bool three = i[1] == c && i[2] == c;
            if (quote == 0) {
                quote = c;
                triple = three;
                if (three) {
                    i += 2;
                }
            } else if (quote == c) {
                // Inside a triple-quoted string one or two quotes of the same kind are plain text;
                // only three in a row close it.
                if (triple) {
                    if (three) {
                        quote = 0;
                        i += 2;
                    }
                } else {
                    quote = 0;
                }
            }
        } else if (quote != 0 && c == '\\' && (i[1] == '\'' || i[1] == '"' || i[1] == '\\')) {
            // Steps over the escaped character so that 'it\'s' stays open at the inner quote,
            // while the pair in 'a\\' does not hide the closing one.
            i++;
        } else if (quote == 0) {
            switch (c) {
                case '(': n_paren++; break;
                case ')': n_paren--; break;
                case '[': n_brack++; break;
                case ']': n_brack--; break;
                case '{': n_brace++; break;
                case '}': n_brace--; break;
                default: break;
            }
        }
    }
    if (quote != 0 && triple) {
        return true;
    }
    // An unclosed single-line string turns this test off: print('a is not held open by its
    // bracket, since no further line could close that string. Surplus closers leave a negative
    // count, which does not ask for more input.
    if (quote == 0 && (n_paren > 0 || n_brack > 0 || n_brace > 0)) {
        return true;
    }
    // The loop ends on the terminator, and the empty-input test at the top guarantees a character
    // before it.
    char last = i[-1];
    if (last == '\\') {
        return true;
    }
    // "if x:\n  y()" asks for more; an empty line then leaves "\n" as the last character and ends
    // the statement.
    return starts_with_compound && last != '\n';
}

// ---------------------------------------------------------------------------
// Completion

static bool has_attr(px_obj_t obj, qstr name) {
    if (obj == PX_OBJ_NULL) {
        // Completing a module name after "import ".
        px_obj_t key = PX_OBJ_NEW_QSTR(name);
        return px_map_lookup((px_map_t *)&px_builtin_module_map, key, PX_MAP_LOOKUP) != nullptr
            || px_map_lookup((px_map_t *)&px_builtin_extensible_module_map, key, PX_MAP_LOOKUP) != nullptr;
    }
    px_obj_t dest[2];
    px_load_method_protected(obj, name, dest, true);
    return dest[0] != PX_OBJ_NULL;
}

static void print_spaces(const px_print_t *print, size_t n) {
    static const char sixteen[] = "                ";
    while (n > 0) {
        size_t k = n < 16 ? n : 16;
        print->print_strn(print->data, sixteen, k);
        n -= k;
    }
}

// Width of the candidate table: names start in 16-column slots on lines of
// at most 64 columns.
#define COMPLETE_LINE_WIDTH (64)
#define COMPLETE_COLUMN (16)

// Returns the same codes as px_repl_autocomplete. Exceptions raised here pass through to that
// caller, which restores the warnings state.
static int autocomplete(const char *str, size_t len, const px_print_t *print, const char **compl_str) {
    const char *org_str = str;
    size_t org_len = len;

    // The dotted word at the end.
    const char *top = str + len;
    for (const char *s = top; s > str; s--) {
        byte c = (byte)s[-1];
        if (!(unichar_isalpha(c) || unichar_isdigit(c) || c == '_' || c == '.')) {
            // For "x = os.pa" the word becomes "os.pa" with len 5.
            str = s;
            len = (size_t)(top - s);
            break;
        }
    }

    px_obj_t obj = PX_OBJ_FROM_PTR(&px_module___main__);
    // Walk the components before the last one.
    for (;;) {
        // Each round resolves one component and drops it with its dot: "os.path.jo" leaves obj at
        // os.path, str at "jo" and len at 2.
        const char *dot = (const char *)memchr(str, '.', len);
        if (dot == nullptr) {
            break;
        }
        size_t n = (size_t)(dot - str);
        qstr q = qstr_find_strn(str, n);
        if (q == 0) {
            return 0;
        }
        px_obj_t dest[2];
        px_load_method_protected(obj, q, dest, true);
        if (dest[0] == PX_OBJ_NULL) {
            return 0;
        }
        // A non-null dest[1] is the self of a method, so the pair is bound into one object for the
        // next lookup.
        obj = dest[1] == PX_OBJ_NULL ? dest[0] : px_obj_new_bound_meth(dest[0], dest[1]);
        len -= n + 1;
        str = dot + 1;
    }

    static const char import_str[] = "import ";
    const size_t import_len = sizeof(import_str) - 1;
    if (org_len >= import_len && strncmp(org_str, import_str, import_len) == 0) {
        // Tested on the whole line, not the last word; null switches has_attr to the module
        // tables.
        obj = PX_OBJ_NULL;
    }

    size_t n_qstr = QSTR_TOTAL();
    qstr q_first = 0, q_last = 0;
    size_t match_len = 0;
    for (qstr q = 2; q < n_qstr; q++) {
        size_t d_len;
        const char *d_str = (const char *)qstr_data(q, &d_len);
        // With nothing typed after the dot, names starting with an underscore are held back;
        // typing "_" brings them in.
        if (len > 0 ? (d_len < len || strncmp(str, d_str, len) != 0) : (d_len > 0 && d_str[0] == '_')) {
            continue;
        }
        if (d_len == 0 || !has_attr(obj, q)) {
            continue;
        }
        if (q_first == 0) {
            q_first = q;
            match_len = d_len;
        } else {
            const char *f = qstr_str(q_first);
            size_t j = len;
            while (j < match_len && j < d_len && f[j] == d_str[j]) {
                j++;
            }
            // Shrinks to the prefix shared by all matches so far. It starts comparing at len, so
            // it never falls below what was typed.
            match_len = j;
        }
        q_last = q;
    }

    if (q_first == 0) {
        // Nothing matched: at the start of the line a prefix of "import "
        // completes to it.
        if (str == org_str && len >= 1 && len < import_len && strncmp(str, import_str, len) == 0) {
            *compl_str = import_str + len;
            return (int)(import_len - len);
        }
        return 0;
    }

    if (q_first == q_last || match_len > len) {
        *compl_str = qstr_str(q_first) + len;
        // With "s" typed and sleep_ms and sleep_us matching, match_len is 6 and the answer is 5,
        // for "leep_". The pointer runs on into the rest of the first name, so the caller must
        // take only the returned number of bytes. A lone name already typed in full gives 0.
        return (int)(match_len - len);
    }

    // Several candidates: list them in columns, starting on a new line.
    size_t line_len = COMPLETE_LINE_WIDTH;
    // The filters must stay the same as in the first scan, or the list would differ from the
    // matches counted there.
    for (qstr q = q_first; q <= q_last; q++) {
        size_t d_len;
        const char *d_str = (const char *)qstr_data(q, &d_len);
        if (len > 0 ? (d_len < len || strncmp(str, d_str, len) != 0) : (d_len > 0 && d_str[0] == '_')) {
            continue;
        }
        if (d_len == 0 || !has_attr(obj, q)) {
            continue;
        }
        // Distance to the next column: from 5 it is 11, reaching column 16. From 15 it would be 1,
        // too narrow to separate names, so a whole column is added. The starting line_len of 64
        // gives 16, which overflows the line and forces the first newline.
        size_t gap = (line_len + COMPLETE_COLUMN - 1) / COMPLETE_COLUMN * COMPLETE_COLUMN - line_len;
        if (gap < 2) {
            gap += COMPLETE_COLUMN;
        }
        if (line_len + gap + d_len <= COMPLETE_LINE_WIDTH) {
            print_spaces(print, gap);
            print->print_strn(print->data, d_str, d_len);
            line_len += gap + d_len;
        } else {
            print->print_strn(print->data, "\n", 1);
            print->print_strn(print->data, d_str, d_len);
            line_len = d_len;
        }
    }
    print->print_strn(print->data, "\n", 1);
    return -1;
}

// The warnings module's "ignore" action: looking names up to offer them
// must not print the warnings their attributes might give.
#define WARNINGS_IGNORE (2)

int px_repl_autocomplete(const char *str, size_t len, const px_print_t *print, const char **compl_str) {
    px_obj_t saved = PX_STATE_THREAD(warnings_action);
    PX_STATE_THREAD(warnings_action) = PX_OBJ_NEW_SMALL_INT(WARNINGS_IGNORE);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        int n = autocomplete(str, len, print, compl_str);
        // The buffer lives in this stack frame, so it must be unlinked before returning.
        nlr_pop();
        PX_STATE_THREAD(warnings_action) = saved;
        return n;
    }
    // A full heap while the names were looked up.
    PX_STATE_THREAD(warnings_action) = saved;
    // Passes the exception on once the warnings action is back in place.
    nlr_jump(nlr.ret_val);
}
