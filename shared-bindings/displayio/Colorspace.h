#pragma once

#include "shared-bindings/util/enum.h"

extern const px_obj_type_t displayio_colorspace_type;
// The Colorspace member's value; TypeError naming arg_name otherwise.
int displayio_colorspace_get_value(px_obj_t obj, qstr arg_name);
