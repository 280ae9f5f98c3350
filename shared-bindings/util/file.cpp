#include "shared-bindings/util/file.h"
#include "py/runtime.h"
#include "py/builtin.h"
#include "py/stream.h"

px_obj_t open_binary_file_mode(px_obj_t file, qstr arg_name, const char *mode) {
    if (px_obj_is_str(file)) {
        px_obj_t args[2] = {file, px_obj_new_str(mode, strlen(mode))};
        return px_call_function_n_kw(PX_OBJ_FROM_PTR(&px_builtin_open_obj), 2, 0, args);
    }
    const px_stream_p_t *proto = px_get_stream(file);
    if (proto == NULL) {
        px_raise_TypeError_varg(PX_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)PX_QSTR_str,
            (qstr)px_obj_get_type(file)->name);
    }
    if (proto->is_text) {
        px_raise_TypeError(PX_ERROR_TEXT("file must be a file opened in byte mode"));
    }
    return file;
}
