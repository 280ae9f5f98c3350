// Exception objects: helpers shared by the exception classes, the errno
// table and the traceback module.
#pragma once

#include "py/obj.h"

// The traceback record of an exception that has none.
#define PX_EMPTY_TRACEBACK ((px_obj_traceback_t *)&px_const_empty_traceback_obj)

// Room every caller gives px_common_errno_to_str.
#define PX_ERRNO_TEXT_BUF_SIZE (50)

// True if type is base or derives from it (single or multiple inheritance).
bool px_exception_type_derives(const px_obj_type_t *type, const px_obj_type_t *base);

// The traceback printer with chaining optional (the traceback module's
// chain=False hides cause and context) and frames optional (its limit=0
// prints no frames for any exception of the chain).
void px_obj_print_exception_chain(const px_print_t *print, px_obj_t exc, px_int_t limit, bool chain, bool frames);

// The name qstr of an error number in the errno table, or 0.
qstr px_errno_name(px_int_t errno_);
