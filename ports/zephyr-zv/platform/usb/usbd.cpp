// USB device stack stand-in: the composite device's state and descriptors
// (see usbd.h).  The bus itself is the cable (usb_cable.cpp).

#include "ports/zephyr-zv/platform/usb/usbd.h"
#include "ports/zephyr-zv/platform/usb/usb_cable.h"
#include "ports/zephyr-zv/platform/console/console.h"

#include <cerrno>
#include <cstring>
#include <pthread.h>

// Keeps the registration state of one USB device and builds the descriptors a host reads from it.
// Board code adds strings, one configuration and then classes; usbd_init freezes those lists and
// tells the cable to start serving hosts, after which usbd_enable and usbd_disable switch the
// device on and off the bus. Bus events come back through usbd_post_msg to one registered
// callback. The context's mutex guards its fields, and calls into the cable or the callback are
// made after it is released. usbd_reset_model clears the lists so that registration can start
// again.
#define MAX_STRINGS 8
#define MAX_CLASSES 4

// Strings and configuration are held by pointer, not copied, so registered nodes must stay alive
// until usbd_reset_model lets go of them. Once initialized is set, strings, config and classes no
// longer change, while the IDs, class triple and power flag still can.
struct usbd_context {
    pthread_mutex_t mutex;
    uint16_t vid, pid, bcd_device;
    uint8_t dev_class, dev_subclass, dev_protocol;
    bool self_powered;
    struct usbd_desc_node *strings[MAX_STRINGS];
    int num_strings;
    struct usbd_config_node *config;
    const char *classes[MAX_CLASSES];
    int num_classes;
    usbd_msg_cb_t msg_cb;
    bool initialized;
    bool enabled;
};

// The initialiser is positional, so adding or moving a field in usbd_context needs the same change
// here.
static struct usbd_context the_device = {PTHREAD_MUTEX_INITIALIZER, 0, 0, 0, 0, 0, 0, false, {}, 0, NULL, {}, 0,
    NULL, false, false};

// The class instances this board's stack offers.
static const char *const known_classes[] = {"cdc_acm_0", "cdc_acm_1", "msc_0"};

// Kept outside the_device: the context's mutex does not cover these pointers and usbd_reset_model
// leaves the wiring in place.
static const struct device *cdc_acm_devices[2];

// An index outside 0..1 is ignored. Passing NULL for port 0 brings back the console fallback in
// usbd_cdc_acm_device.
void usbd_cdc_acm_set_device(int index, const struct device *dev) {
    if (index >= 0 && index < 2) {
        cdc_acm_devices[index] = dev;
    }
}

// The first port is the console channel unless something else was wired.
const struct device *usbd_cdc_acm_device(int index) {
    if (index == 0 && cdc_acm_devices[0] == NULL) {
        return console_device();
    }
    return index >= 0 && index < 2 ? cdc_acm_devices[index] : NULL;
}

struct usbd_context *usbd_device(void) {
    return &the_device;
}

// Accepted at any time, also after usbd_init, and kept across usbd_reset_model, which does not
// clear the three values.
void usbd_device_set_ids(struct usbd_context *ctx, uint16_t vid, uint16_t pid, uint16_t bcd_device) {
    pthread_mutex_lock(&ctx->mutex);
    ctx->vid = vid;
    ctx->pid = pid;
    ctx->bcd_device = bcd_device;
    pthread_mutex_unlock(&ctx->mutex);
}

// Adds one string node and gives it the next free index. A second node of the same type is
// refused, so a lookup by type has one answer. Add the language node first: it then gets index 0,
// where a host asks for the language list, and the texts follow, for example manufacturer 1 and
// product 2.
int usbd_add_descriptor(struct usbd_context *ctx, struct usbd_desc_node *node) {
    if (node == NULL) {
        return -EINVAL;
    }
    pthread_mutex_lock(&ctx->mutex);
    int ret = 0;
    if (ctx->initialized) {
        ret = -EPERM;
    } else if (ctx->num_strings == MAX_STRINGS) {
        ret = -ENOMEM;
    } else {
        for (int i = 0; i < ctx->num_strings; i++) {
            if (ctx->strings[i] == node || ctx->strings[i]->type == node->type) {
                ret = -EALREADY;
            }
        }
        // The language descriptor is built from constants and needs no text; the others go through
        // strlen when read, so NULL is refused here.
        if (ret == 0 && node->type != USBD_DUT_STRING_LANG && node->text == NULL) {
            ret = -EINVAL;
        }
    }
    if (ret == 0) {
        node->index = (uint8_t)ctx->num_strings;
        ctx->strings[ctx->num_strings++] = node;
    }
    pthread_mutex_unlock(&ctx->mutex);
    return ret;
}

// Accepts a single full-speed configuration, which has to be in place before usbd_register_class
// or usbd_init can succeed.
int usbd_add_configuration(struct usbd_context *ctx, enum usbd_speed speed, struct usbd_config_node *config) {
    if (speed != USBD_SPEED_FS || config == NULL) {
        return -ENOTSUP;
    }
    pthread_mutex_lock(&ctx->mutex);
    int ret = 0;
    if (ctx->initialized) {
        ret = -EPERM;
    } else if (ctx->config != NULL) {
        ret = -EALREADY;
    } else {
        ctx->config = config;
        config->added = true;
    }
    pthread_mutex_unlock(&ctx->mutex);
    return ret;
}

int usbd_register_class(struct usbd_context *ctx, const char *name, enum usbd_speed speed, uint8_t cfg) {
    if (speed != USBD_SPEED_FS || name == NULL) {
        return -ENOTSUP;
    }
    // Resolves the name to the table's own pointer. The caller's string may then go away, and the
    // duplicate check below can compare pointers instead of text.
    const char *known = NULL;
    for (const char *k : known_classes) {
        if (strcmp(k, name) == 0) {
            known = k;
        }
    }
    if (known == NULL) {
        return -ENODEV;
    }
    pthread_mutex_lock(&ctx->mutex);
    int ret = 0;
    if (ctx->initialized) {
        // Classes attach to the one configuration, number 1, so it must have been added first.
        ret = -EPERM;
    } else if (ctx->config == NULL || cfg != 1) {
        ret = -ENODEV;
    } else {
        for (int i = 0; i < ctx->num_classes; i++) {
            if (ctx->classes[i] == known) {
                ret = -EALREADY;
            }
        }
        if (ret == 0 && ctx->num_classes == MAX_CLASSES) {
            ret = -ENOMEM;
        }
    }
    if (ret == 0) {
        ctx->classes[ctx->num_classes++] = known;
    }
    pthread_mutex_unlock(&ctx->mutex);
    return ret;
}

int usbd_device_set_code_triple(struct usbd_context *ctx, enum usbd_speed speed, uint8_t base_class,
    uint8_t subclass, uint8_t protocol) {
    if (speed != USBD_SPEED_FS) {
        return -ENOTSUP;
    }
    pthread_mutex_lock(&ctx->mutex);
    ctx->dev_class = base_class;
    ctx->dev_subclass = subclass;
    ctx->dev_protocol = protocol;
    pthread_mutex_unlock(&ctx->mutex);
    return 0;
}

int usbd_self_powered(struct usbd_context *ctx, bool self_powered) {
    pthread_mutex_lock(&ctx->mutex);
    ctx->self_powered = self_powered;
    pthread_mutex_unlock(&ctx->mutex);
    return 0;
}

// There is one callback slot. A second registration gives -EALREADY, even for the same function,
// until usbd_reset_model empties it.
int usbd_msg_register_cb(struct usbd_context *ctx, usbd_msg_cb_t cb) {
    pthread_mutex_lock(&ctx->mutex);
    int ret = ctx->msg_cb != NULL ? -EALREADY : 0;
    if (ret == 0) {
        ctx->msg_cb = cb;
    }
    pthread_mutex_unlock(&ctx->mutex);
    return ret;
}

int usbd_init(struct usbd_context *ctx) {
    pthread_mutex_lock(&ctx->mutex);
    int ret = 0;
    if (ctx->initialized) {
        ret = -EALREADY;
    } else if (ctx->config == NULL) {
        ret = -EINVAL;
    } else {
        ctx->initialized = true;
    }
    pthread_mutex_unlock(&ctx->mutex);
    // Signalled after the unlock, because the cable can answer with usbd_post_msg, which takes the
    // same non-recursive mutex.
    if (ret == 0) {
        // the controller starts looking at the bus
        usb_cable_device_ready();
    }
    return ret;
}

bool usbd_can_detect_vbus(struct usbd_context *ctx) {
    // The cable's connect and disconnect are the VBUS changes; without a
    // cable nothing can ever be detected.
    return usb_cable_attached();
}

int usbd_enable(struct usbd_context *ctx) {
    pthread_mutex_lock(&ctx->mutex);
    int ret = 0;
    if (!ctx->initialized) {
        ret = -EPERM;
    } else if (ctx->enabled) {
        ret = -EALREADY;
    } else {
        ctx->enabled = true;
    }
    pthread_mutex_unlock(&ctx->mutex);
    return ret;
}

// Clears the flag even when it answers -EPERM. Disabling an initialised device that is already off
// returns 0 and leaves the cable alone.
int usbd_disable(struct usbd_context *ctx) {
    pthread_mutex_lock(&ctx->mutex);
    int ret = 0;
    // Remembered before the flag is cleared, so the host is dropped on the change from enabled to
    // disabled and not on repeated calls.
    bool was_enabled = ctx->enabled;
    if (!ctx->initialized) {
        ret = -EPERM;
    }
    ctx->enabled = false;
    pthread_mutex_unlock(&ctx->mutex);
    if (was_enabled) {
        // the device leaves the bus: the host loses it at once
        usb_cable_drop_host();
    }
    return ret;
}

bool usbd_is_initialized(struct usbd_context *ctx) {
    pthread_mutex_lock(&ctx->mutex);
    bool r = ctx->initialized;
    pthread_mutex_unlock(&ctx->mutex);
    return r;
}

bool usbd_is_enabled(struct usbd_context *ctx) {
    pthread_mutex_lock(&ctx->mutex);
    bool r = ctx->enabled;
    pthread_mutex_unlock(&ctx->mutex);
    return r;
}

bool usbd_class_registered(struct usbd_context *ctx, const char *name) {
    pthread_mutex_lock(&ctx->mutex);
    bool r = false;
    for (int i = 0; i < ctx->num_classes; i++) {
        r = r || strcmp(ctx->classes[i], name) == 0;
    }
    pthread_mutex_unlock(&ctx->mutex);
    return r;
}

void usbd_post_msg(struct usbd_context *ctx, enum usbd_msg_type type) {
    pthread_mutex_lock(&ctx->mutex);
    // Copied under the lock but called after it, so the callback may itself call usbd_enable or
    // usbd_disable without deadlocking. Messages before usbd_init are dropped.
    usbd_msg_cb_t cb = ctx->initialized ? ctx->msg_cb : NULL;
    pthread_mutex_unlock(&ctx->mutex);
    if (cb != NULL) {
        // Lives on this stack frame, so a callback that needs the message later must copy it.
        struct usbd_msg msg = {type, 0};
        cb(ctx, &msg);
    }
}

void usbd_reset_model(struct usbd_context *ctx) {
    // Runs before the lock is taken because it locks the mutex itself; it also unplugs a host that
    // is still being served.
    usbd_disable(ctx);
    pthread_mutex_lock(&ctx->mutex);
    // The nodes belong to the caller and outlive the reset, so the marks left in them are undone
    // before the pointers are forgotten.
    for (int i = 0; i < ctx->num_strings; i++) {
        ctx->strings[i]->index = 0;
    }
    if (ctx->config != NULL) {
        ctx->config->added = false;
    }
    ctx->num_strings = 0;
    ctx->config = NULL;
    ctx->num_classes = 0;
    ctx->msg_cb = NULL;
    ctx->initialized = false;
    ctx->enabled = false;
    ctx->dev_class = ctx->dev_subclass = ctx->dev_protocol = 0;
    ctx->self_powered = false;
    pthread_mutex_unlock(&ctx->mutex);
}

// ---------------------------------------------------------------------------
// Descriptors

static void put16(uint8_t *p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

// The caller holds the mutex. An absent type gives 0, which in a device descriptor means "no
// string".
static int string_index(struct usbd_context *ctx, enum usbd_str_desc_type type) {
    for (int i = 0; i < ctx->num_strings; i++) {
        if (ctx->strings[i]->type == type) {
            return ctx->strings[i]->index;
        }
    }
    return 0;
}

// Appends the interfaces of one class instance; answers the bytes used and
// advances the interface and endpoint numbers.
static size_t class_interfaces(const char *name, uint8_t *p, uint8_t *iface, uint8_t *ep) {
    size_t n = 0;
    if (strncmp(name, "cdc_acm_", 8) == 0) {
        // A port takes two interfaces and two endpoint numbers. With all three classes registered
        // in table order, the ports get interfaces 0-1 and 2-3 with endpoints 1-2 and 3-4, and
        // mass storage gets interface 4 with endpoint 5.
        uint8_t comm = (*iface)++, data = (*iface)++;
        uint8_t notify = (*ep)++, bulk = (*ep)++;
        const uint8_t d[] = {
            8, 0x0B, comm, 2, 0x02, 0x02, 0x01, 0,               // interface association
            9, 0x04, comm, 0, 1, 0x02, 0x02, 0x01, 0,            // communication interface
            5, 0x24, 0x00, 0x20, 0x01,                           // header, CDC 1.20
            5, 0x24, 0x01, 0x00, data,                           // call management
            4, 0x24, 0x02, 0x02,                                 // ACM: line coding and state
            5, 0x24, 0x06, comm, data,                           // union
            7, 0x05, (uint8_t)(0x80 | notify), 0x03, 10, 0, 10,  // notification endpoint
            9, 0x04, data, 0, 2, 0x0A, 0x00, 0x00, 0,            // data interface
            7, 0x05, (uint8_t)(0x80 | bulk), 0x02, 64, 0, 0,     // bulk in
            7, 0x05, bulk, 0x02, 64, 0, 0,                       // bulk out
        };
        memcpy(p, d, sizeof d);
        n = sizeof d;
    } else if (strncmp(name, "msc_", 4) == 0) {
        // One endpoint number serves both directions; bit 0x80 in the address marks the IN side.
        uint8_t intf = (*iface)++, bulk = (*ep)++;
        const uint8_t d[] = {
            9, 0x04, intf, 0, 2, 0x08, 0x06, 0x50, 0,            // SCSI transparent, bulk only
            7, 0x05, (uint8_t)(0x80 | bulk), 0x02, 64, 0, 0,
            7, 0x05, bulk, 0x02, 64, 0, 0,
        };
        memcpy(p, d, sizeof d);
        n = sizeof d;
    }
    return n;
}

int usbd_get_descriptor(struct usbd_context *ctx, uint8_t type, uint8_t index, uint8_t *out, size_t cap) {
    // Built in a local buffer so the copy to the caller can happen after the unlock. The largest
    // configuration is 9 + 66 + 66 + 23 = 164 bytes.
    uint8_t d[512];
    size_t n = 0;
    pthread_mutex_lock(&ctx->mutex);
    if (type == 1 && index == 0) {
        const uint8_t dev[18] = {18, 0x01, 0x00, 0x02, ctx->dev_class, ctx->dev_subclass, ctx->dev_protocol, 64,
            (uint8_t)ctx->vid, (uint8_t)(ctx->vid >> 8), (uint8_t)ctx->pid, (uint8_t)(ctx->pid >> 8),
            (uint8_t)ctx->bcd_device, (uint8_t)(ctx->bcd_device >> 8),
            (uint8_t)string_index(ctx, USBD_DUT_STRING_MANUFACTURER), (uint8_t)string_index(ctx, USBD_DUT_STRING_PRODUCT),
            (uint8_t)string_index(ctx, USBD_DUT_STRING_SERIAL_NUMBER), (uint8_t)(ctx->config != NULL ? 1 : 0)};
        memcpy(d, dev, sizeof dev);
        n = sizeof dev;
    } else if (type == 2 && index == 0 && ctx->config != NULL) {
        uint8_t iface = 0, ep = 1;
        // Leaves room for the 9-byte header, which is written last because the total length and
        // interface count are known only after the classes are appended.
        n = 9;
        for (int i = 0; i < ctx->num_classes; i++) {
            n += class_interfaces(ctx->classes[i], d + n, &iface, &ep);
        }
        uint8_t attributes = (uint8_t)(ctx->config->attributes | (ctx->self_powered ? USB_SCD_SELF_POWERED : 0));
        const uint8_t head[9] = {9, 0x02, 0, 0, iface, 1, 0, attributes, ctx->config->max_power};
        memcpy(d, head, sizeof head);
        put16(d + 2, (uint16_t)n);
    } else if (type == 3 && index < ctx->num_strings) {
        struct usbd_desc_node *node = NULL;
        for (int i = 0; i < ctx->num_strings; i++) {
            if (ctx->strings[i]->index == index) {
                node = ctx->strings[i];
            }
        }
        if (node != NULL && node->type == USBD_DUT_STRING_LANG) {
            d[0] = 4, d[1] = 0x03, d[2] = 0x09, d[3] = 0x04; // English (United States)
            n = 4;
        } else if (node != NULL) {
            size_t len = strlen(node->text);
            // The length field is one byte and counts the 2-byte header: 126 characters give 2 + 2
            // * 126 = 254, and one more would not fit.
            if (len > 126) {
                len = 126;
            }
            d[0] = (uint8_t)(2 + 2 * len), d[1] = 0x03;
            for (size_t i = 0; i < len; i++) {
                // Widens each character to UTF-16LE with a zero high byte, which is right for
                // ASCII text only.
                d[2 + 2 * i] = (uint8_t)node->text[i];
                d[3 + 2 * i] = 0;
            }
            n = 2 + 2 * len;
        }
    }
    pthread_mutex_unlock(&ctx->mutex);
    // Even an empty string yields 2 bytes, so zero means nothing matched the request.
    if (n == 0) {
        return -ENOENT;
    }
    // A host often reads just the header first: with cap 9 it gets 9 bytes, while the return value
    // still tells it the full length, such as 164.
    memcpy(out, d, n < cap ? n : cap);
    return (int)n;
}
