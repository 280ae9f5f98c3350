#include "shared-bindings/util/property.h"
#include "py/runtime.h"

void raise_deinited_error(void) {
    px_raise_ValueError(PX_ERROR_TEXT("Object has been deinitialized and can no longer be used. Create a new object."));
}
