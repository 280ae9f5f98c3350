// Opening the files the image classes read and write.
#pragma once

#include "py/obj.h"

// A path string opened in `mode`, or an open stream in byte mode (text
// streams raise TypeError "file must be a file opened in byte mode";
// anything else raises TypeError naming arg_name).
px_obj_t open_binary_file_mode(px_obj_t file, qstr arg_name, const char *mode);
static inline px_obj_t open_binary_file(px_obj_t file, qstr arg_name) {
    return open_binary_file_mode(file, arg_name, "rb");
}
