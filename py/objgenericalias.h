// Subscripted classes (list[int], MyClass[T]): see py/objgenericalias.cpp.
#pragma once

#include "py/obj.h"

extern const px_obj_type_t px_type_generic_alias;

// origin[index]; a tuple index gives the arguments as they are.
px_obj_t px_obj_new_generic_alias(px_obj_t origin, px_obj_t index);
px_obj_t px_obj_generic_alias_origin(px_obj_t alias);
