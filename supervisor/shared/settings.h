// The settings file: "KEY = value" lines of "/settings.toml" on the drive.
// Nothing is cached: every lookup opens the file, scans it for the key and
// parses that one value, so an edit counts from the next lookup.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/misc.h"

typedef enum {
    SETTINGS_OK = 0,
    SETTINGS_ERR_OPEN = 1,       // no filesystem or no file
    SETTINGS_ERR_UNICODE = 2,    // not valid text: a bad escape or raw bytes, NUL, a surrogate
    SETTINGS_ERR_LENGTH = 3,     // the value does not fit the caller's buffer
    SETTINGS_ERR_NOT_FOUND = 4,
    SETTINGS_ERR_BAD_VALUE = 5,  // malformed value or wrong kind
} settings_err_t;

// Where the bytes come from: the drive's file in the firmware, a string in
// tests.  read_byte answers -1 at the end or on a read error.
typedef struct {
    int (*read_byte)(void *ctx);
    void *ctx;
} settings_source_t;

// The value's text goes to a vstr.  One made with vstr_init_fixed_buf is
// never overrun: when it is full further bytes only advance its length.
settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted);
settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr);
// Zero-terminated in buf; SETTINGS_ERR_LENGTH when value and NUL do not fit.
settings_err_t settings_get_buf_terminated(const char *key, char *buf, size_t len, bool *quoted);
// A quoted value (an unquoted one is a bad value).  Errors other than a
// missing file or key are explained on the console.
settings_err_t settings_get_str(const char *key, char *buf, size_t len);
// base from the prefix; saturates at the 32-bit range.  Reports as above.
settings_err_t settings_get_int(const char *key, px_int_t *value);
settings_err_t settings_get_bool(const char *key, bool *value);
settings_err_t settings_get_float(const char *key, px_float_t *value);
// The typed value: str, bool, int or float (needs a running VM).
settings_err_t settings_get_obj(const char *key, px_obj_t *value);

// The scan itself over any source (the lookups above use the drive's file).
settings_err_t settings_scan(const settings_source_t *src, const char *key, vstr_t *vstr, bool *quoted);

// The typed conversions of a value's text (exposed for tests).
settings_err_t settings_parse_int(const char *text, px_int_t *value);
settings_err_t settings_parse_bool(const char *text, bool *value);
settings_err_t settings_parse_float(const char *text, px_float_t *value);

// The opener of the settings file: the filesystem layer installs one at boot
// (the drive's "/settings.toml"); tests install their own.  open answers
// false when there is no filesystem or no file; close is called once after
// every successful open.
typedef struct {
    bool (*open)(settings_source_t *src);
    void (*close)(settings_source_t *src);
} settings_file_t;
void settings_set_file(const settings_file_t *file);
