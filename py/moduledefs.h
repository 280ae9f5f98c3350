// The one list of built-in modules.  M(name, object) entries always win over
// files of the same name; E(name, object) entries are used only when no file
// of that name is found on sys.path, so a user file may replace them.
// Both registries are expanded from this list (py/objmodule.cpp).
#pragma once

#define PX_BUILTIN_MODULE_LIST(M, E) \
    M(PX_QSTR___future__, px_module___future__) \
    M(PX_QSTR___main__, px_module___main__) \
    M(PX_QSTR_aesio, px_module_aesio) \
    M(PX_QSTR_bitmapfilter, px_module_bitmapfilter) \
    M(PX_QSTR_bitmaptools, px_module_bitmaptools) \
    M(PX_QSTR_board, px_module_board) \
    M(PX_QSTR_builtins, px_module_builtins) \
    M(PX_QSTR_busio, px_module_busio) \
    M(PX_QSTR_digitalio, px_module_digitalio) \
    M(PX_QSTR_displayio, px_module_displayio) \
    M(PX_QSTR_gc, px_module_gc) \
    M(PX_QSTR_getpass, px_module_getpass) \
    M(PX_QSTR_gifio, px_module_gifio) \
    M(PX_QSTR_hashlib, px_module_hashlib) \
    M(PX_QSTR_jpegio, px_module_jpegio) \
    M(PX_QSTR_math, px_module_math) \
    M(PX_QSTR_microcontroller, px_module_microcontroller) \
    M(PX_QSTR_msgpack, px_module_msgpack) \
    M(PX_QSTR_nvm, px_module_nvm) \
    M(PX_QSTR_os, px_module_os) \
    M(PX_QSTR_pellix, px_module_pellix) \
    M(PX_QSTR_rainbowio, px_module_rainbowio) \
    M(PX_QSTR_random, px_module_random) \
    M(PX_QSTR_rotaryio, px_module_rotaryio) \
    M(PX_QSTR_storage, px_module_storage) \
    M(PX_QSTR_sdcardio, px_module_sdcardio) \
    M(PX_QSTR_struct, px_module_struct) \
    M(PX_QSTR_supervisor, px_module_supervisor) \
    M(PX_QSTR_sys, px_module_sys) \
    M(PX_QSTR_tilepalettemapper, px_module_tilepalettemapper) \
    M(PX_QSTR_time, px_module_time) \
    M(PX_QSTR_tolvik_bus_device, px_module_tolvik_bus_device) \
    M(PX_QSTR_traceback, px_module_traceback) \
    M(PX_QSTR_vectorio, px_module_vectorio) \
    M(PX_QSTR_usb_cdc, px_module_usb_cdc) \
    M(PX_QSTR_warnings, px_module_warnings) \
    M(PX_QSTR_zlib, px_module_zlib) \
    E(PX_QSTR_array, px_module_array) \
    E(PX_QSTR_collections, px_module_collections) \
    E(PX_QSTR_errno, px_module_errno) \
    E(PX_QSTR_io, px_module_io) \
    E(PX_QSTR_json, px_module_json)
