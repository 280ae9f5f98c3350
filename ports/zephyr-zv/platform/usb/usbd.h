// USB device stack stand-in: one composite full-speed device whose classes
// are the CDC ACM ports and the mass-storage class, reached by a host over
// the simulated cable (usb_cable.h).  The calls answer 0 on success or a
// negative errno.
#pragma once

#include <cstddef>
#include <cstdint>

enum usbd_speed {
    USBD_SPEED_FS = 1,
};

enum usbd_msg_type {
    USBD_MSG_VBUS_READY,
    USBD_MSG_VBUS_REMOVED,
    USBD_MSG_RESET,
    USBD_MSG_CONFIGURATION,
};

struct usbd_msg {
    enum usbd_msg_type type;
    int status;
};

struct usbd_context;
typedef void (*usbd_msg_cb_t)(struct usbd_context *ctx, const struct usbd_msg *msg);

// String descriptors.
enum usbd_str_desc_type {
    USBD_DUT_STRING_LANG,
    USBD_DUT_STRING_MANUFACTURER,
    USBD_DUT_STRING_PRODUCT,
    USBD_DUT_STRING_SERIAL_NUMBER,
};

struct usbd_desc_node {
    enum usbd_str_desc_type type;
    const char *text; // ASCII; unused for the language descriptor
    uint8_t index;    // assigned when added
    struct usbd_desc_node *next;
};

#define USBD_DESC_LANG_DEFINE(name) static struct usbd_desc_node name = {USBD_DUT_STRING_LANG, NULL, 0, NULL}
#define USBD_DESC_MANUFACTURER_DEFINE(name, str) \
    static struct usbd_desc_node name = {USBD_DUT_STRING_MANUFACTURER, str, 0, NULL}
#define USBD_DESC_PRODUCT_DEFINE(name, str) static struct usbd_desc_node name = {USBD_DUT_STRING_PRODUCT, str, 0, NULL}

// Configuration attributes.
#define USB_SCD_RESERVED 0x80
#define USB_SCD_SELF_POWERED 0x40

struct usbd_config_node {
    uint8_t attributes;
    uint8_t max_power; // units of 2 mA
    bool added;
};

#define USBD_CONFIGURATION_DEFINE(name, attrib, power) \
    static struct usbd_config_node name = {(uint8_t)(USB_SCD_RESERVED | (attrib)), power, false}

// The device context.  One exists: the board's composite device.
struct usbd_context *usbd_device(void);
// Vendor, product and release; fixed by the board at build time.
void usbd_device_set_ids(struct usbd_context *ctx, uint16_t vid, uint16_t pid, uint16_t bcd_device);

int usbd_add_descriptor(struct usbd_context *ctx, struct usbd_desc_node *node);
int usbd_add_configuration(struct usbd_context *ctx, enum usbd_speed speed, struct usbd_config_node *config);
// Class instances by name: "cdc_acm_0", "cdc_acm_1", "msc_0".
int usbd_register_class(struct usbd_context *ctx, const char *name, enum usbd_speed speed, uint8_t cfg);
int usbd_device_set_code_triple(struct usbd_context *ctx, enum usbd_speed speed, uint8_t base_class,
    uint8_t subclass, uint8_t protocol);
int usbd_self_powered(struct usbd_context *ctx, bool self_powered);
int usbd_msg_register_cb(struct usbd_context *ctx, usbd_msg_cb_t cb);
int usbd_init(struct usbd_context *ctx);
bool usbd_can_detect_vbus(struct usbd_context *ctx);
int usbd_enable(struct usbd_context *ctx);
int usbd_disable(struct usbd_context *ctx);

// State the host side of the model (and tests) can see.
bool usbd_is_initialized(struct usbd_context *ctx);
bool usbd_is_enabled(struct usbd_context *ctx);
bool usbd_class_registered(struct usbd_context *ctx, const char *name);

// Standard descriptors as a host reads them with GET_DESCRIPTOR: type 1
// (device), 2 (configuration, with all interfaces), 3 (string, index).
// Copies at most cap bytes; answers the descriptor's full length, or -ENOENT.
int usbd_get_descriptor(struct usbd_context *ctx, uint8_t type, uint8_t index, uint8_t *out, size_t cap);

// The CDC ACM ports' serial devices (index 0: "cdc_acm_0", 1: "cdc_acm_1"):
// the channels the host side of the simulator wires in (the console
// device for port 0).  Null when nothing is wired.
struct device;
void usbd_cdc_acm_set_device(int index, const struct device *dev);
const struct device *usbd_cdc_acm_device(int index);

// Used by the cable: delivers a bus message to the registered callback.
void usbd_post_msg(struct usbd_context *ctx, enum usbd_msg_type type);

// Forgets everything (tests and board reset).
void usbd_reset_model(struct usbd_context *ctx);
