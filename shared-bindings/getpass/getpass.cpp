// getpass.getpass(prompt=None, stream=None): reads a line without echo.

#include "py/runtime.h"
#include "py/builtin.h"

// Prompts for a line of text and collects it one character at a time from sys.stdin without
// echoing it. The reader function fetches a single character through a prepared method call and
// returns its first byte, or -1 once the console is closed; the unsigned cast keeps bytes of 128
// and above from looking negative. The main loop interprets control codes, edits a growing buffer
// and returns it as a string.
static int read_console_char(px_obj_t stdin_read_meth[3]) {
    px_obj_t ch = px_call_method_n_kw(1, 0, stdin_read_meth);
    size_t len;
    const char *data = px_obj_str_get_data(ch, &len);
    if (len == 0) {
        return -1;  // the console closed
    }
    return (unsigned char)data[0];
}

static px_obj_t getpass_getpass(size_t n_args, const px_obj_t *pos_args, px_map_t *kw_args) {
    enum { ARG_prompt, ARG_stream };
    static const px_arg_t allowed_args[] = {
        {PX_QSTR_prompt, PX_ARG_OBJ, {.u_rom_obj = px_const_none}},
        {PX_QSTR_stream, PX_ARG_OBJ, {.u_rom_obj = px_const_none}},
    };
    px_arg_val_t args[PX_ARRAY_SIZE(allowed_args)];
    px_arg_parse_all(n_args, pos_args, kw_args, PX_ARRAY_SIZE(allowed_args), allowed_args, args);

    px_obj_t prompt = args[ARG_prompt].u_obj;
    if (prompt == px_const_none) {
        prompt = PX_OBJ_NEW_QSTR(qstr_from_str("Password: "));
    }
    if (args[ARG_stream].u_obj != px_const_none) {
        px_obj_t write[3];
        px_load_method(args[ARG_stream].u_obj, PX_QSTR_write, write);
        // px_load_method fills the first two slots with the method and its self; the third is the
        // single argument.
        write[2] = prompt;
        px_call_method_n_kw(1, 0, write);
    } else {
        px_obj_print_helper(&px_plat_print, prompt, PRINT_STR);
    }

    px_obj_t stdin_obj = px_load_attr(PX_OBJ_FROM_PTR(&px_module_sys), PX_QSTR_stdin);
    px_obj_t read[3];
    px_load_method(stdin_obj, PX_QSTR_read, read);
    // Asks for one character per read. The array is reused unchanged on each pass of the loop.
    read[2] = PX_OBJ_NEW_SMALL_INT(1);

    vstr_t vstr;
    vstr_init(&vstr, 16);
    for (;;) {
        int c = read_console_char(read);
        // 3 is Ctrl-C, 4 is Ctrl-D, and 8 and 127 are the two codes terminals send for backspace.
        if (c == 3) {
            px_raise_obj(px_obj_new_exception(&px_type_KeyboardInterrupt));
        } else if (c == 4 || c < 0) {
            if (vstr.len == 0) {
                px_raise_msg(&px_type_EOFError, NULL);
            }
            // With text already entered, a closed console ends the line and returns what there is,
            // while Ctrl-D is ignored.
            if (c < 0) {
                break;
            }
        } else if (c == 8 || c == 127) {
            if (vstr.len > 0) {
                vstr_cut_tail_bytes(&vstr, 1);
            }
        } else if (c == 13 || c == 10) {
            // a pipe ends lines with a newline where a terminal sends return
            px_print_str(&px_plat_print, "\r\n");
            break;
        } else if (c >= 32) {
            vstr_add_byte(&vstr, (byte)c);
        }
    }
    return px_obj_new_str_from_vstr(&vstr);
}
static PX_DEFINE_CONST_FUN_OBJ_KW(getpass_getpass_obj, 0, getpass_getpass);

static const px_rom_map_elem_t px_module_getpass_globals_table[] = {
    {PX_ROM_QSTR(PX_QSTR___name__), PX_ROM_QSTR(PX_QSTR_getpass)},
    {PX_ROM_QSTR(PX_QSTR_getpass), PX_ROM_PTR(&getpass_getpass_obj)},
};
static PX_DEFINE_CONST_DICT(px_module_getpass_globals, px_module_getpass_globals_table);

const px_obj_module_t px_module_getpass = {
    {&px_type_module},
    (px_obj_dict_t *)&px_module_getpass_globals,
};
