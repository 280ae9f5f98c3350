// Reading a board description: TOML tables that attach parts to pins and
// buses (see examples/devices.toml for the format).
#include "sim/devices/board_devices.h"

#include "ports/zephyr-zv/platform/devices/gpio_model.h"
#include "ports/zephyr-zv/platform/devices/i2c_model.h"
#include "ports/zephyr-zv/platform/devices/sdcard_model.h"
#include "ports/zephyr-zv/platform/devices/serial_model.h"
#include "ports/zephyr-zv/platform/devices/spi_model.h"
#include "ports/zephyr-zv/platform/usb/usbd.h"
#include "sim/devices/serial_pty.h"

#include <toml++/toml.h>

#include <cstdlib>
#include <set>
#include <stdexcept>

namespace zvdev {

// Turns a TOML board description into attached parts. load records the path and parses the file,
// then runs one loader per kind of table; a loader checks the keys, converts the values, calls the
// device models and stores an owning record in the single board_t returned here. Error messages
// and relative image paths are built from board().file, so the path has to be set before anything
// else runs. The first problem throws std::runtime_error and ends the load. Pin names are resolved
// by line_of and printed by name_of_line, which share one table.
board_t &board(void) {
    static board_t b;
    return b;
}

namespace {

struct pin_name_t {
    const char *name;
    unsigned line;
};

// The board's names, first name of each line first.
const pin_name_t board_names[] = {
    {"LED", 25}, {"LED0", 25}, {"GP26_A0", 26}, {"GP26", 26}, {"A0", 26}, {"GP27_A1", 27}, {"GP27", 27},
    {"A1", 27}, {"GP28_A2", 28}, {"GP28", 28}, {"A2", 28},
};

// Builds the exception but leaves the throw to the caller, so "throw fail(...)" visibly ends a
// path and choice_of needs no return after it. A message reads like: b.toml: led #2: needs a name.
std::runtime_error fail(const std::string &where, const std::string &what) {
    return std::runtime_error(board().file + ": " + where + ": " + what);
}

// Labels a table for error messages. It runs before name_of has checked the name, so it has to
// cope with a missing one: the second unnamed LED table (index 1) becomes led #2.
std::string where_of(const char *kind, size_t index, const toml::table &t) {
    std::string w = std::string(kind) + " #" + std::to_string(index + 1);
    if (auto n = t["name"].value<std::string>()) {
        w = std::string(kind) + " \"" + *n + "\"";
    }
    return w;
}

// Rejects misspelt keys. The readers for optional values treat an absent key as "use the default",
// so without this check a typo would silently change the board. A key added to a loader must be
// added to its list too.
void check_keys(const toml::table &t, const std::string &where, std::initializer_list<const char *> allowed) {
    for (auto &&[k, v] : t) {
        bool ok = false;
        for (const char *a : allowed) {
            // str() gives a string view, so this compares the text and not the pointers.
            ok |= k.str() == a;
        }
        if (!ok) {
            throw fail(where, "unknown key \"" + std::string(k.str()) + "\"");
        }
    }
}

// Shared by every loader that calls name_of, so a button and an LED can't have the same name
// either. Nothing empties it: a name stays taken for the life of the process.
std::set<std::string> names_used;

// Checks the name and also reserves it, so a loader must call this just once per table; a second
// call for the same table would report a duplicate.
std::string name_of(const toml::table &t, const std::string &where) {
    auto n = t["name"].value<std::string>();
    if (!n || n->empty()) {
        throw fail(where, "needs a name");
    }
    if (!names_used.insert(*n).second) {
        throw fail(where, "the name \"" + *n + "\" is used twice");
    }
    return *n;
}

// Accepts a string or a whole number. pin = 7 becomes the text "7" and goes through line_of like
// any name, so both forms meet the same range check. key serves only the error message.
unsigned pin_of(const toml::node_view<const toml::node> &v, const std::string &where, const char *key) {
    auto s = v.value<std::string>();
    if (!s) {
        if (auto n = v.value<int64_t>()) {
            s = std::to_string(*n);
        } else {
            throw fail(where, std::string("needs ") + key + " (a pin name such as \"GP15\")");
        }
    }
    int line = line_of(*s);
    if (line < 0) {
        throw fail(where, "no pin named \"" + *s + "\"");
    }
    return (unsigned)line;
}

// Returns one of the listed words, or dflt when the table has no such key. dflt goes through the
// same comparison, so it must itself be among the choices or an absent key would throw.
std::string choice_of(const toml::table &t, const char *key, const std::string &where,
                      std::initializer_list<const char *> choices, const char *dflt) {
    auto v = t[key].value<std::string>();
    std::string s = v ? *v : dflt;
    for (const char *c : choices) {
        if (s == c) {
            return s;
        }
    }
    std::string list;
    for (const char *c : choices) {
        list += std::string(list.empty() ? "" : ", ") + "\"" + c + "\"";
    }
    throw fail(where, std::string(key) + " must be one of " + list);
}

// Any word other than up and down means no pull, so callers pass the text through choice_of first
// to have bad words refused.
int ext_pull_of(const std::string &s) {
    return s == "up" ? GPIO_MODEL_PULL_UP : s == "down" ? GPIO_MODEL_PULL_DOWN : GPIO_MODEL_PULL_NONE;
}

// Only an absent key gives dflt; a value that is present but out of range throws instead of being
// clamped. dflt isn't compared with lo and hi, so the caller must pick a sensible one.
int64_t int_of(const toml::table &t, const char *key, const std::string &where, int64_t lo, int64_t hi,
               int64_t dflt) {
    const toml::node *n = t.get(key);
    if (n == nullptr) {
        return dflt;
    }
    auto v = n->value<int64_t>();
    // The empty test comes first because *v may not be read when the conversion gave nothing.
    if (!v || *v < lo || *v > hi) {
        throw fail(where, std::string(key) + " must be a whole number from " + std::to_string(lo) + " to " +
                              std::to_string(hi));
    }
    return *v;
}

// An absent key means false, so flags such as nack and busy need to be written only when they are
// wanted.
bool bool_of(const toml::table &t, const char *key, const std::string &where) {
    const toml::node *n = t.get(key);
    if (n == nullptr) {
        return false;
    }
    auto v = n->value<bool>();
    if (!v) {
        throw fail(where, std::string(key) + " must be true or false");
    }
    return *v;
}

// Calls fn for each table of one kind, in file order, with its label for messages. A kind that is
// absent is fine and does nothing; a single [led] table is an error, because the loaders expect
// the [[led]] array form.
template <typename F>
void each_table(const toml::table &root, const char *kind, F &&fn) {
    const toml::node *n = root.get(kind);
    if (n == nullptr) {
        return;
    }
    const toml::array *arr = n->as_array();
    if (arr == nullptr) {
        throw fail(kind, std::string("write it as [[") + kind + "]] tables");
    }
    for (size_t i = 0; i < arr->size(); i++) {
        const toml::table *t = (*arr)[i].as_table();
        // An array such as led = [1, 2] passes the array test above but holds no tables.
        if (t == nullptr) {
            throw fail(kind, std::string("write it as [[") + kind + "]] tables");
        }
        fn(*t, where_of(kind, i, *t));
    }
}

// Each record is allocated on its own and held by unique_ptr, so the address handed to
// part_button_init stays valid when the record moves into the vector and when the vector grows.
void load_buttons(const toml::table &root) {
    each_table(root, "button", [](const toml::table &t, const std::string &where) {
        check_keys(t, where, {"name", "pin", "active", "pull"});
        auto b = std::make_unique<button_t>();
        b->name = name_of(t, where);
        unsigned line = pin_of(t["pin"], where, "pin");
        bool high = choice_of(t, "active", where, {"low", "high"}, "low") == "high";
        int pull = ext_pull_of(choice_of(t, "pull", where, {"none", "up", "down"}, "none"));
        part_button_init(&b->part, line, high, pull);
        board().buttons.push_back(std::move(b));
    });
}

// An LED has no init call; its line and polarity are set directly. The default is active high, the
// reverse of a button's.
void load_leds(const toml::table &root) {
    each_table(root, "led", [](const toml::table &t, const std::string &where) {
        check_keys(t, where, {"name", "pin", "active"});
        auto l = std::make_unique<led_t>();
        l->name = name_of(t, where);
        l->part.line = pin_of(t["pin"], where, "pin");
        l->part.active_low = choice_of(t, "active", where, {"high", "low"}, "high") == "low";
        board().leds.push_back(std::move(l));
    });
}

// Wires leave no record in board_t, so they can't be addressed later. The name key is accepted for
// error labels only and isn't reserved through name_of.
void load_wires(const toml::table &root) {
    each_table(root, "wire", [](const toml::table &t, const std::string &where) {
        check_keys(t, where, {"name", "pins"});
        const toml::array *pins = t["pins"].as_array();
        if (pins == nullptr || pins->size() < 2) {
            throw fail(where, "pins must list at least two pins");
        }
        // Every further pin is joined to the first one: three pins p, q, r make the wires p-q and
        // p-r. The elements have no key of their own, so each is wrapped in a node_view to suit
        // pin_of.
        unsigned first = pin_of(toml::node_view<const toml::node>((*pins)[0]), where, "pins");
        for (size_t i = 1; i < pins->size(); i++) {
            gpio_model_wire(first, pin_of(toml::node_view<const toml::node>((*pins)[i]), where, "pins"));
        }
    });
}

void load_encoders(const toml::table &root) {
    each_table(root, "encoder", [](const toml::table &t, const std::string &where) {
        check_keys(t, where, {"name", "pin_a", "pin_b", "pull", "transitions_per_detent"});
        auto e = std::make_unique<encoder_t>();
        e->name = name_of(t, where);
        unsigned a = pin_of(t["pin_a"], where, "pin_a");
        unsigned b = pin_of(t["pin_b"], where, "pin_b");
        if (a == b) {
            throw fail(where, "pin_a and pin_b must differ");
        }
        // The control channel's turn request multiplies by this: with the default of 4, three
        // detents become 12 steps.
        e->transitions_per_detent = (int)int_of(t, "transitions_per_detent", where, 1, 4, 4);
        int pull = ext_pull_of(choice_of(t, "pull", where, {"none", "up"}, "none"));
        // part_encoder_init takes no pull, unlike part_button_init, so both contacts get theirs
        // here.
        gpio_model_set_external_pull(a, pull);
        gpio_model_set_external_pull(b, pull);
        part_encoder_init(&e->part, a, b);
        board().encoders.push_back(std::move(e));
    });
}

void load_i2c(const toml::table &root) {
    each_table(root, "i2c", [](const toml::table &t, const std::string &where) {
        check_keys(t, where, {"name", "address", "size", "registers", "nack", "busy"});
        auto d = std::make_unique<i2c_device_t>();
        d->name = name_of(t, where);
        // Tested apart because int_of would quietly return its default of 0 for a missing address.
        // The upper limit 0x7f below is the largest 7-bit address.
        if (t.get("address") == nullptr) {
            throw fail(where, "needs an address");
        }
        d->address = (uint8_t)int_of(t, "address", where, 0, 0x7f, 0);
        size_t size = (size_t)int_of(t, "size", where, 1, I2C_MODEL_MAX_REGISTERS, I2C_MODEL_MAX_REGISTERS);
        d->target = i2c_model_add_register_device(d->address, size);
        if (d->target == nullptr) {
            throw fail(where, "address already taken (or too many I2C devices)");
        }
        if (const toml::node *regs = t.get("registers")) {
            const toml::array *rows = regs->as_array();
            if (rows == nullptr) {
                throw fail(where, "registers must be a list of [register, byte, ...] lists");
            }
            // A row holds the first register and then its data: [16, 1, 2] passes the two bytes 1
            // and 2 to be written from register 16.
            for (const toml::node &row_node : *rows) {
                const toml::array *row = row_node.as_array();
                std::vector<uint8_t> bytes;
                if (row != nullptr) {
                    for (const toml::node &b : *row) {
                        auto v = b.value<int64_t>();
                        if (!v || *v < 0 || *v > 255) {
                            // Clearing row sends a bad byte to the same error as an entry that
                            // isn't a list at all.
                            row = nullptr;
                            break;
                        }
                        bytes.push_back((uint8_t)*v);
                    }
                }
                // Two values are the least that make sense: a register and one byte for it.
                if (row == nullptr || bytes.size() < 2) {
                    throw fail(where, "each registers entry is [register, byte, ...] with values 0-255");
                }
                if (!i2c_model_write_registers(d->target, bytes[0], bytes.data() + 1, bytes.size() - 1)) {
                    throw fail(where, "registers run past the end of the register file");
                }
            }
        }
        i2c_model_set_nack(d->target, bool_of(t, "nack", where));
        i2c_model_set_busy(d->target, bool_of(t, "busy", where));
        board().i2c_devices.push_back(std::move(d));
    });
}

std::string resolve(const std::string &path) {
    if (path.empty() || path[0] == '/') {
        return path;
    }
    size_t slash = board().file.rfind('/');
    return slash == std::string::npos ? path : board().file.substr(0, slash + 1) + path;
}

// Shares board().spi_devices with load_sdcards. kind records which model type the untyped model
// pointer holds, so it must be set correctly before anyone casts it.
void load_spi(const toml::table &root) {
    each_table(root, "spi", [](const toml::table &t, const std::string &where) {
        check_keys(t, where, {"name", "cs", "cs_active", "reply"});
        auto d = std::make_unique<spi_device_t>();
        d->name = name_of(t, where);
        d->kind = "spi";
        d->cs_line = pin_of(t["cs"], where, "cs");
        bool high = choice_of(t, "cs_active", where, {"low", "high"}, "low") == "high";
        std::vector<uint8_t> reply;
        if (const toml::node *r = t.get("reply")) {
            const toml::array *arr = r->as_array();
            if (arr == nullptr || arr->size() > 64) {
                throw fail(where, "reply must be a list of up to 64 bytes");
            }
            for (const toml::node &b : *arr) {
                auto v = b.value<int64_t>();
                if (!v || *v < 0 || *v > 255) {
                    throw fail(where, "reply bytes must be 0-255");
                }
                reply.push_back((uint8_t)*v);
            }
        }
        d->model = spi_model_add_simple_device(d->cs_line, high, reply.data(), reply.size());
        if (d->model == nullptr) {
            throw fail(where, "its chip-select pin is taken by another SPI device");
        }
        board().spi_devices.push_back(std::move(d));
    });
}

void load_sdcards(const toml::table &root) {
    each_table(root, "sdcard", [](const toml::table &t, const std::string &where) {
        check_keys(t, where, {"name", "cs", "image", "type", "write_busy_us", "init_us"});
        auto d = std::make_unique<spi_device_t>();
        d->name = name_of(t, where);
        d->kind = "sdcard";
        d->cs_line = pin_of(t["cs"], where, "cs");
        auto image = t["image"].value<std::string>();
        if (!image || image->empty()) {
            throw fail(where, "needs an image (a file holding the card's blocks)");
        }
        d->image = resolve(*image);
        d->card_type = choice_of(t, "type", where, {"sdhc", "sdsc", "sdv1"}, "sdhc");
        // choice_of has already limited the word to three, so the last branch can only be sdv1.
        int kind = d->card_type == "sdhc" ? SDCARD_SDHC : d->card_type == "sdsc" ? SDCARD_SDSC : SDCARD_SDSC_V1;
        // Starts as an empty string so that the message below can be built even if the call leaves
        // it untouched.
        const char *error = "";
        sdcard_model *card = sdcard_model_attach(d->cs_line, d->image.c_str(), kind, &error);
        if (card == nullptr) {
            throw fail(where, d->image + ": " + error);
        }
        uint32_t busy = (uint32_t)int_of(t, "write_busy_us", where, 0, 1000000, 250);
        uint32_t init = (uint32_t)int_of(t, "init_us", where, 0, 10000000, 1000);
        sdcard_model_set_timing(card, busy, init);
        d->model = card;
        board().spi_devices.push_back(std::move(d));
    });
}

// Returns "" when there is no such table, which callers read as "not wired". A table without a
// mode key means loopback and is set up here; for pty only the word is returned, and load opens
// the terminal.
std::string serial_mode(const toml::table &root, const char *key, int port) {
    const toml::node *n = root.get(key);
    if (n == nullptr) {
        return "";
    }
    const toml::table *t = n->as_table();
    if (t == nullptr) {
        throw fail(key, std::string("write it as a [") + key + "] table");
    }
    check_keys(*t, key, {"mode"});
    std::string mode = choice_of(*t, "mode", key, {"loopback", "pty"}, "loopback");
    if (mode == "loopback") {
        serial_model_set_loopback(port, true);
    }
    return mode;
}

}  // namespace

// Tries the name table, then a decimal number with an optional GP or P_ before it: GP15 gives 15,
// P_07 gives 7 and 7 gives 7. Base 10 keeps the leading zero from meaning octal.
int line_of(const std::string &name) {
    for (const pin_name_t &p : board_names) {
        if (name == p.name) {
            return (int)p.line;
        }
    }
    const char *s = name.c_str();
    const char *digits = nullptr;
    if (name.rfind("GP", 0) == 0) {
        digits = s + 2;
    } else if (name.rfind("P_", 0) == 0) {
        digits = s + 2;
    } else {
        digits = s;
    }
    // strtol would skip spaces and take a sign, so the first character must be a digit. This also
    // refuses an empty name and a bare GP.
    if (*digits < '0' || *digits > '9') {
        return -1;
    }
    char *end;
    long n = strtol(digits, &end, 10);
    // Text after the number, as in 15x, leaves end short of the terminator. A number too large for
    // long comes back as LONG_MAX and fails the upper bound.
    if (*end != '\0' || n < 0 || n >= GPIO_MODEL_LINES) {
        return -1;
    }
    // GP23, GP24 and GP29 are not board names; the chip's P_ names cover all.
    if (s != digits && name[0] == 'G' && (n == 23 || n == 24 || n >= 25)) {
        return -1;
    }
    return (int)n;
}

std::string name_of_line(unsigned line) {
    for (const pin_name_t &p : board_names) {
        if (p.line == line) {
            return p.name;
        }
    }
    // The table has been searched by now, so 25 has already returned LED; 15 gives GP15 and 23
    // falls through to P_23.
    if (line <= 22) {
        return "GP" + std::to_string(line);
    }
    char buf[16];
    snprintf(buf, sizeof(buf), "P_%02u", line);
    return buf;
}

void load(const std::string &path) {
    // Must come first: fail and resolve both read it.
    board().file = path;
    toml::table root;
    try {
        root = toml::parse_file(path);
    } catch (const toml::parse_error &e) {
        const auto &src = e.source();
        throw std::runtime_error(path + ":" + std::to_string(src.begin.line) + ": " + std::string(e.description()));
    }
    // Unknown kinds are refused before any part is attached. A new kind needs an entry in this
    // list and in the message as well as its own loader call below.
    for (auto &&[k, v] : root) {
        static const char *known[] = {"button", "led", "wire", "encoder", "i2c", "spi", "sdcard", "uart",
                                      "usb_data"};
        bool ok = false;
        for (const char *n : known) {
            ok |= k.str() == n;
        }
        if (!ok) {
            throw fail(std::string(k.str()), "unknown kind of part (known: button, led, wire, encoder, i2c, spi, "
                                             "sdcard, uart, usb_data)");
        }
    }
    load_wires(root);
    load_buttons(root);
    load_leds(root);
    load_encoders(root);
    load_i2c(root);
    load_spi(root);
    load_sdcards(root);
    board_t &b = board();
    b.uart_mode = serial_mode(root, "uart", SERIAL_MODEL_UART0);
    if (b.uart_mode == "pty") {
        b.uart_path = serial_pty_open(SERIAL_MODEL_UART0);
    }
    b.data_mode = serial_mode(root, "usb_data", SERIAL_MODEL_CDC_DATA);
    if (b.data_mode == "pty") {
        b.data_path = serial_pty_open(SERIAL_MODEL_CDC_DATA);
    }
    // Either mode counts. Without a usb_data table the mode is empty and no device is set for port
    // 1 here.
    if (!b.data_mode.empty()) {
        // The second CDC ACM port: offered when boot.py enables it.
        usbd_cdc_acm_set_device(1, serial_model_device(SERIAL_MODEL_CDC_DATA));
    }
}

}  // namespace zvdev
