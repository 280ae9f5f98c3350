#include "ports/zephyr-zv/platform/kernel/log.h"
#include "shared-bindings/util.h"
#include "py/runtime.h"

void raise_deinited_error(void) {
    px_raise_ValueError(PX_ERROR_TEXT("Object has been deinitialized and can no longer be used. Create a new object."));
}

void hw_enum_member_print(const px_print_t *print, px_obj_t self_in, px_print_kind_t kind) {
    (void)kind;
    const hw_enum_member_t *self = (const hw_enum_member_t *)PX_OBJ_TO_PTR(self_in);
    px_printf(print, "%q.%q.%q", (qstr)self->module, (qstr)self->base.type->name, (qstr)self->name);
}

bool hw_attr_dispatch(const hw_attr_t *table, size_t n, px_obj_t self, qstr attr, px_obj_t *dest) {
    for (size_t i = 0; i < n; i++) {
        if (table[i].name != attr) {
            continue;
        }
        if (dest[0] == PX_OBJ_NULL) {
            dest[0] = table[i].get(self);
        } else if (dest[1] != PX_OBJ_NULL && table[i].set != nullptr) {
            table[i].set(self, dest[1]);
            dest[0] = PX_OBJ_NULL;
        } else {
            // store without a setter, or delete: leave dest[0] set so that
            // the runtime raises its AttributeError
        }
        return true;
    }
    return false;
}

size_t normalize_buffer_bounds(px_int_t *start, px_int_t end, size_t length) {
    px_int_t len = (px_int_t)length;
    if (end < 0) {
        end += len;
    } else if (end > len) {
        end = len;
    }
    if (*start < 0) {
        *start += len;
        if (*start < 0) {
            *start = 0;
        }
    }
    if (end < *start) {
        return 0;
    }
    return (size_t)(end - *start);
}

#include "supervisor/port.h"

void raise_zephyr_error(int err) {
    if (err == 0) {
        return;
    }
    static const struct {
        int16_t err;
        const char *name;
    } names[] = {
        {-5, "EIO"}, {-22, "EINVAL"}, {-88, "ENOSYS"}, {-112, "EADDRINUSE"}, {-120, "EALREADY"},
        {-121, "EDESTADDRREQ"}, {-122, "EMSGSIZE"}, {-123, "EPROTONOSUPPORT"}, {-125, "EADDRNOTAVAIL"},
        {-126, "ENETRESET"}, {-127, "EISCONN"}, {-128, "ENOTCONN"}, {-134, "ENOTSUP"},
    };
    const char *name = nullptr;
    for (const auto &n : names) {
        if (n.err == err) {
            name = n.name;
        }
    }
    if (name != nullptr) {
        printk("%s\n", name);
    } else {
        printk("Zephyr error %d\n", err);
    }
    px_raise_OSError(-err);
}
