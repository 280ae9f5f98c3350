// The json module: output through the object printers in JSON mode, input
// through a small streaming parser.

#include "py/runtime.h"
#include "py/builtin.h"
#include "py/stream.h"
#include "py/objstr.h"

// ---------------------------------------------------------------------------
// Output

static void json_parse_separators(px_obj_t separators_in, px_print_ext_t *print_ext) {
    // The defaults go in first, so passing None leaves them in force.
    print_ext->item_separator = ", ";
    print_ext->key_separator = ": ";
    if (separators_in != px_const_none) {
        size_t len;
        px_obj_t *items;
        px_obj_get_array(separators_in, &len, &items);
        // Anything but exactly two items is refused, since items[0] and items[1] are read next.
        if (len != 2) {
            px_raise_ValueError(PX_ERROR_TEXT("too many values to unpack (expected 2)"));
        }
        // print_ext holds bare pointers, so the separator strings must stay alive until printing
        // has ended.
        print_ext->item_separator = px_obj_str_get_str(items[0]);
        print_ext->key_separator = px_obj_str_get_str(items[1]);
    }
}

typedef struct _json_write_ctx_t {
    // Laid out for a method call: slots 0 and 1 are filled once by px_load_method with the method
    // and its self, slot 2 takes the text of the current piece.
    px_obj_t write[3];
} json_write_ctx_t;

// Print callback: data is the pointer stored in base.data. The printer calls it for each fragment,
// so dumping one object can make many write() calls.
static void json_stream_write(void *data, const char *str, size_t len) {
    json_write_ctx_t *ctx = (json_write_ctx_t *)data;
    // each piece is data: a plain str, never interned
    ctx->write[2] = px_obj_new_str_copy(&px_type_str, (const byte *)str, len);
    px_call_method_n_kw(1, 0, ctx->write);
}

static px_obj_t json_dump(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_obj, ARG_stream, ARG_separators };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_obj, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_stream, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_separators, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_rom_obj = px_const_none}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    px_print_ext_t print_ext;
    json_parse_separators(args[ARG_separators].u_obj, &print_ext);
    json_write_ctx_t ctx;
    // The method is looked up once, before any output, and reused for every fragment.
    px_load_method(args[ARG_stream].u_obj, PX_QSTR_write, ctx.write);
    print_ext.base.data = &ctx;
    print_ext.base.print_strn = json_stream_write;
    px_obj_print_helper(&print_ext.base, args[ARG_obj].u_obj, PRINT_JSON);
    return px_const_none;
}
static PX_DEFINE_CONST_FUN_OBJ_KW(json_dump_obj, 2, json_dump);

static px_obj_t json_dumps(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_obj, ARG_separators };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_obj, PX_ARG_REQUIRED | PX_ARG_OBJ, {.u_obj = PX_OBJ_NULL}},
        {PX_QSTR_separators, PX_ARG_OBJ | PX_ARG_KW_ONLY, {.u_rom_obj = px_const_none}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);
    px_print_ext_t print_ext;
    vstr_t vstr;
    // Points print_ext.base at the growing vstr, 8 bytes being just the starting size.
    // json_parse_separators sets only the two separator fields, so it can run afterwards without
    // disturbing base.
    vstr_init_print(&vstr, 8, &print_ext.base);
    json_parse_separators(args[ARG_separators].u_obj, &print_ext);
    px_obj_print_helper(&print_ext.base, args[ARG_obj].u_obj, PRINT_JSON);
    return px_obj_new_str_from_utf8_vstr(&vstr);
}
static PX_DEFINE_CONST_FUN_OBJ_KW(json_dumps_obj, 1, json_dumps);

// ---------------------------------------------------------------------------
// Input

#define JSON_READINTO_BUF (64)

// The source of characters: a memory buffer, an object with read(), or an
// object with readinto() (served from a 64-byte bytearray).
typedef struct _json_reader_t {
    // Non-NULL selects the memory source, which json_read_byte tests before all others. The bytes
    // belong to the object being parsed and are not copied.
    const byte *mem;
    size_t mem_len;
    size_t mem_pos;
    px_obj_t stream;  // an object with the stream protocol: read byte by byte
    const px_stream_p_t *stream_p;
    px_obj_t chunk;   // the last result of read(1) on other objects
    // Index of the next byte to serve from chunk.
    size_t chunk_pos;
    // The method, its self and the one argument. The argument stays the same for the whole parse,
    // so each refill can reuse the array as it is.
    px_obj_t meth[3];  // read(1) or readinto(buf)
    bool use_readinto;
    px_obj_t buf;  // bytearray for readinto
    // Number of bytes the last readinto delivered. With buf_pos also 0 at the start, the first
    // read finds the buffer used up and fills it.
    size_t buf_len;
    size_t buf_pos;
    int cur;  // current character, -1 at end of input
} json_reader_t;

// Being marked as not returning, it can end a branch: json_hex4 relies on this to leave no path
// with an unset digit.
PX_NORETURN static void json_syntax_error(void) {
    px_raise_ValueError(PX_ERROR_TEXT("syntax error in JSON"));
}

// Returns the next byte as 0 to 255, or -1 at the end of input. Bytes are unsigned, so 0xFF cannot
// be mistaken for the end. The sources are tested in a fixed order: memory, readinto, stream
// protocol, then read(1).
static int json_read_byte(json_reader_t *r) {
    if (r->mem != NULL) {
        return r->mem_pos < r->mem_len ? r->mem[r->mem_pos++] : -1;
    }
    if (r->use_readinto) {
        if (r->buf_pos >= r->buf_len) {
            px_obj_t n_obj = px_call_method_n_kw(1, 0, r->meth);
            // None means that no data is available yet. The parser keeps its state in local
            // variables and cannot resume, so this becomes an error and the parse is abandoned.
            if (n_obj == px_const_none) {
                px_raise_OSError(PX_EAGAIN);
            }
            px_int_t n = px_obj_get_int(n_obj);
            // a count the buffer cannot hold is the object's fault, not a
            // licence to read beyond the buffer
            if (n < 0 || n > JSON_READINTO_BUF) {
                px_raise_ValueError(PX_ERROR_TEXT("readinto returned an invalid count"));
            }
            if (n == 0) {
                // buf_len and buf_pos are left as they are, so a further call asks the object
                // again.
                return -1;
            }
            r->buf_len = (size_t)n;
            r->buf_pos = 0;
        }
        px_buffer_info_t bufinfo;
        // The buffer is fetched anew for each byte because the object's own code was handed the
        // bytearray and may have resized it. If it is now shorter than buf_pos, the check below
        // raises instead of reading past its end.
        px_get_buffer_raise(r->buf, &bufinfo, PX_BUFFER_READ);
        if (r->buf_pos >= bufinfo.len) {
            json_syntax_error();
        }
        return ((const byte *)bufinfo.buf)[r->buf_pos++];
    }
    if (r->stream_p != NULL) {
        // the stream protocol: one byte per read, so nothing past the value
        // is consumed
        byte b;
        int errcode = 0;
        px_uint_t n = r->stream_p->read(r->stream, &b, 1, &errcode);
        if (n == PX_STREAM_ERROR) {
            px_raise_OSError(errcode);
        }
        return n == 0 ? -1 : b;
    }
    // read(1) of a text object may give a character of several bytes: serve
    // them one at a time
    for (;;) {
        // Serves the current chunk until it is used up, then fetches another and loops. For a
        // two-byte character such as C3 A9, the first call fetches it and returns C3, the second
        // returns A9 without calling read, and the third fetches again.
        if (r->chunk != PX_OBJ_NULL) {
            size_t len;
            const byte *p;
            if (px_obj_is_str(r->chunk)) {
                p = (const byte *)px_obj_str_get_data(r->chunk, &len);
            } else {
                px_buffer_info_t bufinfo;
                px_get_buffer_raise(r->chunk, &bufinfo, PX_BUFFER_READ);
                p = (const byte *)bufinfo.buf;
                len = bufinfo.len;
            }
            // The empty chunk is kept, so later calls report the end again without calling
            // read(1).
            if (len == 0) {
                return -1;
            }
            if (r->chunk_pos < len) {
                return p[r->chunk_pos++];
            }
        }
        r->chunk = px_call_method_n_kw(1, 0, r->meth);
        // The new chunk is examined at the top of the loop, which also recognises an empty one as
        // the end of input.
        r->chunk_pos = 0;
        if (r->chunk == px_const_none) {
            px_raise_OSError(PX_EAGAIN);
        }
    }
}

// The parser looks ahead by this one character. The readers of strings and numbers return with cur
// on the character that follows the value.
static void json_next(json_reader_t *r) {
    r->cur = json_read_byte(r);
}

// Entered with cur on the 'u' and left with cur on the fourth digit, so the caller has to advance.
// For 00e9 num goes 0, 0, 14, 14 * 16 + 9 = 233.
static int json_hex4(json_reader_t *r) {
    int num = 0;
    for (int i = 0; i < 4; i++) {
        json_next(r);
        int c = r->cur;
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else {
            // The end of input, -1, is outside all three ranges and lands here too.
            json_syntax_error();
        }
        num = (num << 4) | v;
    }
    return num;
}

// Entered with cur on the opening quote. The text is collected in the caller's vstr, which is
// emptied first and so can be reused from one string to the next.
static px_obj_t json_read_string(json_reader_t *r, vstr_t *vstr) {
    vstr_reset(vstr);
    json_next(r);
    while (r->cur != '"') {
        // Without this test an unterminated string would loop forever, as -1 never equals the
        // closing quote.
        if (r->cur < 0) {
            json_syntax_error();
        }
        int c = r->cur;
        if (c == '\\') {
            json_next(r);
            c = r->cur;
            // The breaks leave only the switch, so the translated character is added by the common
            // code below. A quote, backslash or slash has no case of its own and stands for
            // itself.
            switch (c) {
                case 'b': c = 0x08; break;
                case 'f': c = 0x0c; break;
                case 'n': c = 0x0a; break;
                case 'r': c = 0x0d; break;
                case 't': c = 0x09; break;
                case 'u': {
                    unichar cp = (unichar)json_hex4(r);
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        // a high surrogate must be followed by an escaped low one
                        json_next(r);
                        if (r->cur != '\\') {
                            px_raise_ValueError(PX_ERROR_TEXT("invalid surrogate in JSON string"));
                        }
                        json_next(r);
                        if (r->cur != 'u') {
                            px_raise_ValueError(PX_ERROR_TEXT("invalid surrogate in JSON string"));
                        }
                        unichar lo = (unichar)json_hex4(r);
                        if (lo < 0xDC00 || lo > 0xDFFF) {
                            px_raise_ValueError(PX_ERROR_TEXT("invalid surrogate in JSON string"));
                        }
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        // A low surrogate with no high one before it is not a character and has no
                        // valid UTF-8 form.
                        px_raise_ValueError(PX_ERROR_TEXT("invalid surrogate in JSON string"));
                    }
                    // Encodes the code point as UTF-8, up to four bytes, unlike the single byte
                    // added for ordinary input.
                    vstr_add_char(vstr, cp);
                    json_next(r);
                    // Continues the while loop and so skips vstr_add_byte below, where c is still
                    // the letter 'u'.
                    continue;
                }
                default:
                    // The input ended right after a backslash.
                    if (c < 0) {
                        json_syntax_error();
                    }
                    break;
            }
        }
        // Input bytes are copied as they come, so a multi-byte UTF-8 character passes through in
        // several rounds.
        vstr_add_byte(vstr, (byte)c);
        json_next(r);
    }
    json_next(r);
    // validates the UTF-8 of the input: never a broken str
    return px_obj_new_str(vstr->buf, vstr->len);
}

static px_obj_t json_read_number(json_reader_t *r, vstr_t *vstr) {
    vstr_reset(vstr);
    bool is_float = false;
    // Takes every character that can occur in a number, in whatever order. Something like 1-2 is
    // collected whole and then refused by int(). cur ends on the first character that does not
    // belong.
    while (r->cur >= 0 && (r->cur == '.' || r->cur == 'e' || r->cur == 'E' || r->cur == '+' || r->cur == '-' ||
                           (r->cur >= '0' && r->cur <= '9'))) {
        if (r->cur == '.' || r->cur == 'e' || r->cur == 'E') {
            is_float = true;
        }
        vstr_add_byte(vstr, (byte)r->cur);
        json_next(r);
    }
    // let the number parsers judge the text (and raise on bad forms)
    px_obj_t text = px_obj_new_str_copy(&px_type_str, (const byte *)vstr->buf, vstr->len);
    // A point or an exponent decides the type, not the value: 1e3 gives the float 1000.0, while
    // 1000 gives an int.
    if (is_float) {
        return px_call_function_1(PX_OBJ_FROM_PTR(&px_type_float), text);
    }
    return px_call_function_1(PX_OBJ_FROM_PTR(&px_type_int), text);
}

static bool json_is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Parses one value without recursion. stack_top is the innermost open container and stack lists
// those around it. For {"a":[1]} the dict becomes stack_top, "a" waits in stack_key, the list is
// stored in the dict and takes over as stack_top while the dict moves to stack, 1 is appended, ']'
// brings the dict back and '}' ends the parse.
static px_obj_t json_load_from(json_reader_t *r, bool return_first) {
    vstr_t vstr;
    vstr_init(&vstr, 8);
    px_obj_t stack = PX_OBJ_NULL;
    px_obj_t stack_top = PX_OBJ_NULL;
    bool top_is_dict = false;
    // The key waiting for its value; PX_OBJ_NULL means that the next item in a dict is a key. It
    // is used up before a nested container is entered, so one variable serves all levels.
    px_obj_t stack_key = PX_OBJ_NULL;
    px_obj_t result = PX_OBJ_NULL;
    json_next(r);
    for (;;) {
        if (r->cur < 0) {
            json_syntax_error();
        }
        px_obj_t next = PX_OBJ_NULL;
        bool enter = false;
        int c = r->cur;
        switch (c) {
            // Commas and colons are passed over like blanks. Keys and values are told apart by
            // stack_key alone.
            case ' ': case '\t': case '\n': case '\r': case ',': case ':':
                json_next(r);
                continue;
            case 'n': case 't': case 'f': {
                // The first letter selects the word, and the remaining letters must match one by
                // one. Input that ends early gives -1, which matches none of them.
                const char *rest = c == 'n' ? "ull" : c == 't' ? "rue" : "alse";
                for (const char *p = rest; *p; ++p) {
                    json_next(r);
                    if (r->cur != *p) {
                        json_syntax_error();
                    }
                }
                json_next(r);
                next = c == 'n' ? px_const_none : c == 't' ? px_const_true : px_const_false;
                break;
            }
            case '"':
                next = json_read_string(r, &vstr);
                break;
            case '-': case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                next = json_read_number(r, &vstr);
                break;
            case '[':
                next = px_obj_new_list(0, NULL);
                enter = true;
                json_next(r);
                break;
            case '{':
                next = px_obj_new_dict(0);
                enter = true;
                json_next(r);
                break;
            case ']': case '}': {
                json_next(r);
                // A closing bracket with no container open, as in a text that starts with ']'.
                if (stack_top == PX_OBJ_NULL) {
                    json_syntax_error();
                }
                size_t depth = 0;
                px_obj_t *items = NULL;
                if (stack != PX_OBJ_NULL) {
                    px_obj_list_get(stack, &depth, &items);
                }
                // No container encloses this one, so the outermost value is complete.
                if (depth == 0) {
                    result = stack_top;
                    goto finish;
                }
                // The parent is read before the list is shortened, as its slot is no longer part
                // of the list afterwards.
                stack_top = items[depth - 1];
                px_obj_list_set_len(stack, depth - 1);
                // The stack records no kinds. It holds only lists and dicts, so testing for a list
                // is enough.
                top_is_dict = !px_obj_is_type(stack_top, &px_type_list);
                continue;
            }
            default:
                json_syntax_error();
        }
        if (stack_top == PX_OBJ_NULL) {
            // A bare string, number or literal at the top level is the whole result.
            if (!enter) {
                result = next;
                goto finish;
            }
            stack_top = next;
            top_is_dict = c == '{';
            continue;
        }
        if (!top_is_dict) {
            px_obj_list_append(stack_top, next);
        } else if (stack_key == PX_OBJ_NULL) {
            // A list or dict is not hashable and cannot be a key.
            if (enter) {
                json_syntax_error();
            }
            stack_key = next;
        } else {
            // A nested container is stored while still empty and filled afterwards through the
            // same reference. A repeated key replaces the earlier value.
            px_obj_dict_store(stack_top, stack_key, next);
            stack_key = PX_OBJ_NULL;
        }
        if (enter) {
            // The stack is created at the first nested container, so flat input such as [1, 2]
            // does without it.
            if (stack == PX_OBJ_NULL) {
                stack = px_obj_new_list(1, &stack_top);
            } else {
                px_obj_list_append(stack, stack_top);
            }
            stack_top = next;
            top_is_dict = c == '{';
            // deep nesting costs heap, not native stack; still bound it
            px_cstack_check();
        }
    }
finish:
    // loads requires the text to hold a single value: blanks may follow, but "1 2" raises. load
    // returns the first value without examining what follows.
    if (!return_first) {
        while (json_is_space(r->cur)) {
            json_next(r);
        }
        if (r->cur >= 0) {
            json_syntax_error();
        }
    }
    vstr_clear(&vstr);
    return result;
}

static px_obj_t json_load(px_obj_t stream_obj) {
    // Zeroed, so that no source is selected and both positions start at 0. The code below fills in
    // just one source.
    json_reader_t r = {};
    const px_stream_p_t *sp = px_get_stream(stream_obj);
    if (sp != NULL && sp->read != NULL) {
        r.stream = stream_obj;
        r.stream_p = sp;
        return json_load_from(&r, true);
    }
    px_obj_t dest[2];
    // The lookup that tolerates absence, so an object without read() can still be served through
    // readinto().
    px_load_method_maybe(stream_obj, PX_QSTR_read, dest);
    if (dest[0] != PX_OBJ_NULL) {
        r.meth[0] = dest[0];
        r.meth[1] = dest[1];
        r.meth[2] = PX_OBJ_NEW_SMALL_INT(1);
    } else {
        // The last choice, so here a missing method is an error for the caller.
        px_load_method(stream_obj, PX_QSTR_readinto, r.meth);
        r.use_readinto = true;
        r.buf = px_obj_new_bytearray(JSON_READINTO_BUF, NULL);
        // The same bytearray is the method's argument and the reader's buffer. Up to 64 bytes are
        // taken per call, so the object may be left positioned well beyond the value.
        r.meth[2] = r.buf;
    }
    return json_load_from(&r, true);
}
static PX_DEFINE_CONST_FUN_OBJ_1(json_load_obj, json_load);

static px_obj_t json_loads(px_obj_t obj) {
    json_reader_t r = {};
    size_t len;
    if (px_obj_is_str(obj)) {
        // Points into obj itself, which therefore has to stay alive and unchanged during the
        // parse.
        r.mem = (const byte *)px_obj_str_get_data(obj, &len);
    } else {
        px_buffer_info_t bufinfo;
        px_get_buffer_raise(obj, &bufinfo, PX_BUFFER_READ);
        r.mem = (const byte *)bufinfo.buf;
        len = bufinfo.len;
    }
    r.mem_len = len;
    return json_load_from(&r, false);
}
static PX_DEFINE_CONST_FUN_OBJ_1(json_loads_obj, json_loads);

static const px_rom_map_elem_t px_module_json_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_json)},
    {PX_ROM_QSTR(PX_QSTR_dump), PX_ROM_PTR(&json_dump_obj)},
    {PX_ROM_QSTR(PX_QSTR_dumps), PX_ROM_PTR(&json_dumps_obj)},
    {PX_ROM_QSTR(PX_QSTR_load), PX_ROM_PTR(&json_load_obj)},
    {PX_ROM_QSTR(PX_QSTR_loads), PX_ROM_PTR(&json_loads_obj)},
};
static PX_DEFINE_CONST_DICT(px_module_json_globals, px_module_json_globals_table);

const px_obj_module_t px_module_json = {
    {&px_type_module},
    (px_obj_dict_t *)&px_module_json_globals,
};
