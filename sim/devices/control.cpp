// The control channel's server and its requests.
#include "sim/devices/control.h"
#include "sim/devices/board_devices.h"

#include "ports/zephyr-zv/platform/devices/bus_trace.h"
#include "ports/zephyr-zv/platform/devices/gpio.h"
#include "ports/zephyr-zv/platform/devices/gpio_model.h"
#include "ports/zephyr-zv/platform/devices/i2c_model.h"
#include "ports/zephyr-zv/platform/devices/sdcard_model.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zvdev {

namespace {

// Serves a line-based text protocol on a Unix socket for inspecting and driving the board's parts.
// control_start binds the socket and starts an accept thread; each client gets a thread that cuts
// its input into lines, passes them to control_handle and writes each answer in full before the
// next line. handle_words runs one command, and this exception, thrown anywhere beneath it,
// becomes an "error: " answer. Requests look parts up by name in the lists of board() and never
// add to them, so the description must be loaded before control_start.
struct request_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Kept in step with handle_words by hand: a new command needs a line here too. The text must end
// in a newline because control_handle appends "ok" directly to it.
const char *help_text =
    "help                          this list\n"
    "list                          the parts on the board\n"
    "pin PIN                       what the board does to the pin and its level\n"
    "pin PIN high|low|float        drive the pin from outside (float: stop driving)\n"
    "pin PIN pull up|down|none     an outside pull resistor on the pin\n"
    "press BUTTON | release BUTTON\n"
    "button BUTTON                 pressed or released\n"
    "led LED                       on or off\n"
    "turn ENCODER DETENTS          turn the knob (negative: the other way)\n"
    "encoder ENCODER STATE...      set the contacts to raw states (A<<1|B, 0-3) in turn\n"
    "i2c DEVICE                    address, register pointer, nack, busy\n"
    "i2c DEVICE read REG COUNT     registers as hex\n"
    "i2c DEVICE write REG BYTE...  set registers\n"
    "i2c DEVICE nack|busy on|off\n"
    "sd CARD                       blocks, type, commands seen\n"
    "sd CARD busy on|off           hold the card busy (its data line low)\n"
    "sd CARD remove|insert\n"
    "uart                          how UART0 and the USB data channel are wired\n"
    "trace [SEQ]                   bus transfers after SEQ (default: all kept)\n"
    "trace clear|on|off\n";

// Cuts at any run of white space, so doubled spaces and a carriage return before the newline do no
// harm. There is no quoting: a word can't contain a space.
std::vector<std::string> split(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string w;
    while (in >> w) {
        words.push_back(w);
    }
    return words;
}

// Base 0 lets a request use decimal, hex or octal: 16, 0x10 and 020 are all sixteen. The whole
// word must be used up and lie within lo and hi, both included.
long number(const std::string &s, long lo, long hi, const char *what) {
    char *end;
    // strtol sets errno on overflow but doesn't clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    long v = strtol(s.c_str(), &end, 0);
    // The empty test is needed because strtol returns 0 for an empty string with *end already at
    // the terminator.
    if (s.empty() || *end != '\0' || errno != 0 || v < lo || v > hi) {
        throw request_error(std::string(what) + " must be a number from " + std::to_string(lo) + " to " +
                            std::to_string(hi) + ", not \"" + s + "\"");
    }
    return v;
}

// Turns line_of's -1 into an error answer before the cast, which would otherwise make it a huge
// line number.
unsigned pin_arg(const std::string &s) {
    int line = line_of(s);
    if (line < 0) {
        throw request_error("no pin named \"" + s + "\"");
    }
    return (unsigned)line;
}

// Never returns null: an unknown name throws, so callers use the result directly. The board's list
// keeps ownership of the part. kind is used only in the message.
template <typename T>
T *find(std::vector<std::unique_ptr<T>> &list, const std::string &name, const char *kind) {
    for (auto &p : list) {
        if (p->name == name) {
            return p.get();
        }
    }
    throw request_error(std::string("no ") + kind + " named \"" + name + "\"");
}

// n counts the command word too, so press BUTTON needs 2.
void need(const std::vector<std::string> &w, size_t n, const char *usage) {
    if (w.size() != n) {
        throw request_error(std::string("usage: ") + usage);
    }
}

// Any value other than the high and low constants reads as float.
const char *level_word(int drive) {
    return drive == GPIO_MODEL_HIGH ? "high" : drive == GPIO_MODEL_LOW ? "low" : "float";
}

const char *pull_word(int pull) {
    return pull == GPIO_MODEL_PULL_UP ? "up" : pull == GPIO_MODEL_PULL_DOWN ? "down" : "none";
}

// Answers with one line of key=value pairs describing the line's state as the GPIO model reports
// it.
std::string pin_state(unsigned line) {
    gpio_model_line_state st;
    gpio_model_get_state(line, &st);
    // The order decides when several flags are set: open-drain wins over output, and output over
    // input.
    const char *mode = st.open_drain ? "open-drain" : st.output ? "output" : st.input ? "input" : "off";
    std::ostringstream o;
    // An undriven line shows as drive=none for the board's side but ext=float for the outside,
    // since only the first goes around level_word.
    o << name_of_line(line) << " line=" << line << " mode=" << mode << " pull=" << pull_word(st.pull)
      << " drive=" << (st.board_drive == GPIO_MODEL_FLOAT ? "none" : level_word(st.board_drive))
      << " level=" << (st.level ? "high" : "low") << " ext=" << level_word(st.ext_drive)
      << " ext_pull=" << pull_word(st.ext_pull) << " floating=" << (st.floating ? 1 : 0)
      << " contention=" << (st.contention ? 1 : 0) << "\n";
    return o.str();
}

// Two digits a byte with nothing between them: the bytes 0x0a and 0xff give 0aff. No bytes give an
// empty string.
std::string hex(const uint8_t *b, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}

// Bit 0 picks read or write, and the next two bits append words: 3 gives read,stop and 4 gives
// write,restart.
std::string i2c_flags(uint32_t f) {
    std::string s = (f & 1) ? "read" : "write";
    if (f & 2) {
        s += ",stop";
    }
    if (f & 4) {
        s += ",restart";
    }
    return s;
}

// Formats the kept records that follow sequence number after, one line each. It fetches pages of
// up to 64 and moves after to the last record printed, so the next page carries on from there.
std::string trace_lines(uint32_t after) {
    static bus_trace_record records[64];
    std::string out;
    for (;;) {
        size_t n = bus_trace_read(after, records, 64);
        for (size_t i = 0; i < n; i++) {
            const bus_trace_record &r = records[i];
            char head[160];
            if (r.bus == BUS_TRACE_I2C) {
                // The cast applies before the multiplication, so the time is computed in 64 bits;
                // 5 ticks print as t=500.
                snprintf(head, sizeof(head), "%u t=%lld i2c addr=0x%02x flags=%s freq=%u result=%d", r.seq,
                         (long long)r.start_ticks * 100, r.target, i2c_flags(r.flags).c_str(), r.frequency,
                         r.result);
            } else {
                // A negative target means no chip select, so it is tested before the cast to a
                // line number.
                std::string cs = r.target < 0 ? "none" : name_of_line((unsigned)r.target);
                // Bit 1 of the flags becomes the high bit of the mode and bit 2 the low one; the
                // word size is the six bits from bit 5. Flags 0x106 therefore print as mode=3
                // bits=8.
                unsigned mode = ((r.flags >> 1) & 1) << 1 | ((r.flags >> 2) & 1);
                snprintf(head, sizeof(head), "%u t=%lld spi cs=%s op=0x%x mode=%u bits=%u freq=%u result=%d",
                         r.seq, (long long)r.start_ticks * 100, cs.c_str(), r.flags, mode, (r.flags >> 5) & 0x3f,
                         r.frequency, r.result);
            }
            out += head;
            // A transfer's length can exceed the bytes a record has room for. out_len and in_len
            // print the full length, while the hex stops at BUS_TRACE_MAX_BYTES.
            size_t ko = r.out_len < BUS_TRACE_MAX_BYTES ? r.out_len : BUS_TRACE_MAX_BYTES;
            size_t ki = r.in_len < BUS_TRACE_MAX_BYTES ? r.in_len : BUS_TRACE_MAX_BYTES;
            out += " out_len=" + std::to_string(r.out_len) + " out=" + hex(r.out, ko);
            out += " in_len=" + std::to_string(r.in_len) + " in=" + hex(r.in, ki) + "\n";
            after = r.seq;
        }
        // A short page is the last one. 150 records come as 64, 64 and 22; exactly 128 take a
        // third, empty read to end the loop.
        if (n < 64) {
            return out;
        }
    }
}

// Runs one request. w must hold at least one word, which control_handle ensures. Queries return
// complete lines; commands that only act return "", so the client sees just the closing ok. A bad
// request throws request_error.
std::string handle_words(const std::vector<std::string> &w) {
    board_t &b = board();
    const std::string &cmd = w[0];
    if (cmd == "help") {
        return help_text;
    }
    if (cmd == "list") {
        std::string out;
        for (auto &p : b.buttons) {
            out += "button " + p->name + " " + name_of_line(p->part.line) + "\n";
        }
        for (auto &p : b.leds) {
            out += "led " + p->name + " " + name_of_line(p->part.line) + "\n";
        }
        for (auto &p : b.encoders) {
            out += "encoder " + p->name + " " + name_of_line(p->part.line_a) + " " + name_of_line(p->part.line_b) +
                   "\n";
        }
        for (auto &p : b.i2c_devices) {
            char addr[8];
            snprintf(addr, sizeof(addr), "0x%02x", p->address);
            out += "i2c " + p->name + " " + addr + "\n";
        }
        // Plain SPI devices and SD cards share this list, so the kind stored with the record
        // supplies the first word.
        for (auto &p : b.spi_devices) {
            out += p->kind + " " + p->name + " cs=" + name_of_line(p->cs_line) + "\n";
        }
        if (!b.uart_mode.empty()) {
            // The path is filled only for a pty, so a loopback port prints the mode alone. The
            // list leaves out a port that isn't wired, whereas the uart request prints none for
            // it.
            out += "uart " + b.uart_mode + (b.uart_path.empty() ? "" : " " + b.uart_path) + "\n";
        }
        if (!b.data_mode.empty()) {
            out += "usb_data " + b.data_mode + (b.data_path.empty() ? "" : " " + b.data_path) + "\n";
        }
        return out;
    }
    if (cmd == "uart") {
        need(w, 1, "uart");
        return "UART0 " + (b.uart_mode.empty() ? std::string("none") : b.uart_mode) +
               (b.uart_path.empty() ? "" : " " + b.uart_path) + "\nusb_data " +
               (b.data_mode.empty() ? std::string("none") : b.data_mode) +
               (b.data_path.empty() ? "" : " " + b.data_path) + "\n";
    }
    if (cmd == "sd") {
        if (w.size() < 2) {
            throw request_error("usage: sd CARD [busy on|off | remove | insert]");
        }
        spi_device_t *d = find(b.spi_devices, w[1], "SD card");
        // This check must stay ahead of the cast below: the list also holds plain SPI devices,
        // whose model pointer has another type.
        if (d->kind != "sdcard") {
            throw request_error("\"" + w[1] + "\" is not an SD card");
        }
        sdcard_model *card = (sdcard_model *)d->model;
        if (w.size() == 2) {
            sdcard_model_stats st;
            sdcard_model_get_stats(card, &st);
            std::ostringstream o;
            o << "blocks=" << sdcard_model_blocks(card) << " type=" << d->card_type << " cs="
              << name_of_line(d->cs_line) << " read=" << st.blocks_read << " written=" << st.blocks_written;
            for (int i = 0; i < 64; i++) {
                // Prints only the commands that were seen: four uses of command 17 add cmd17=4.
                if (st.commands[i] != 0) {
                    o << " cmd" << i << "=" << st.commands[i];
                }
            }
            o << " image=" << d->image << "\n";
            return o.str();
        }
        if (w.size() == 4 && w[2] == "busy" && (w[3] == "on" || w[3] == "off")) {
            sdcard_model_set_busy(card, w[3] == "on");
            return "";
        }
        if (w.size() == 3 && (w[2] == "remove" || w[2] == "insert")) {
            // Only the card's presence changes. Its record stays in the list, so a later insert
            // still finds it by name.
            sdcard_model_set_present(card, w[2] == "insert");
            return "";
        }
        throw request_error("usage: sd CARD [busy on|off | remove | insert]");
    }
    if (cmd == "pin") {
        if (w.size() == 2) {
            return pin_state(pin_arg(w[1]));
        }
        if (w.size() == 3) {
            unsigned line = pin_arg(w[1]);
            const std::string &v = w[2];
            // -2 stands for an unknown word, so it must differ from the three drive constants. 1,
            // 0 and z are accepted as short forms.
            int drive = v == "high" || v == "1" ? GPIO_MODEL_HIGH
                        : v == "low" || v == "0" ? GPIO_MODEL_LOW
                        : v == "float" || v == "z" ? GPIO_MODEL_FLOAT : -2;
            if (drive == -2) {
                throw request_error("pin PIN high|low|float");
            }
            gpio_model_set_external(line, drive);
            return "";
        }
        if (w.size() == 4 && w[2] == "pull") {
            unsigned line = pin_arg(w[1]);
            // -1 stands for an unknown word here, which works as long as no pull constant is
            // negative.
            int pull = w[3] == "up" ? GPIO_MODEL_PULL_UP : w[3] == "down" ? GPIO_MODEL_PULL_DOWN
                       : w[3] == "none" ? GPIO_MODEL_PULL_NONE : -1;
            if (pull < 0) {
                throw request_error("pin PIN pull up|down|none");
            }
            gpio_model_set_external_pull(line, pull);
            return "";
        }
        throw request_error("usage: pin PIN [high|low|float | pull up|down|none]");
    }
    if (cmd == "press" || cmd == "release") {
        need(w, 2, "press|release BUTTON");
        // One call serves both commands: anything other than press reaching this point is release.
        part_button_set(&find(b.buttons, w[1], "button")->part, cmd == "press");
        return "";
    }
    if (cmd == "button") {
        need(w, 2, "button BUTTON");
        return find(b.buttons, w[1], "button")->part.pressed ? "pressed\n" : "released\n";
    }
    if (cmd == "led") {
        need(w, 2, "led LED");
        return part_led_lit(&find(b.leds, w[1], "led")->part) ? "on\n" : "off\n";
    }
    if (cmd == "turn") {
        need(w, 3, "turn ENCODER DETENTS");
        encoder_t *e = find(b.encoders, w[1], "encoder");
        // The bound keeps the product below within int: 100000 detents at the largest setting of 4
        // is 400000 steps. The sign carries the direction.
        long detents = number(w[2], -100000, 100000, "DETENTS");
        part_encoder_step(&e->part, (int)detents * e->transitions_per_detent);
        return "";
    }
    if (cmd == "encoder") {
        if (w.size() < 3) {
            throw request_error("usage: encoder ENCODER STATE...");
        }
        encoder_t *e = find(b.encoders, w[1], "encoder");
        std::vector<uint8_t> states;
        // All the states are converted before the first is applied, so "encoder KNOB 1 3 7" fails
        // on the 7 with the contacts still as they were.
        for (size_t i = 2; i < w.size(); i++) {
            states.push_back((uint8_t)number(w[i], 0, 3, "STATE"));
        }
        for (uint8_t s : states) {
            part_encoder_set_state(&e->part, s);
        }
        return "";
    }
    if (cmd == "i2c") {
        if (w.size() < 2) {
            throw request_error("usage: i2c DEVICE ...");
        }
        i2c_device_t *d = find(b.i2c_devices, w[1], "I2C device");
        if (w.size() == 2) {
            char line[96];
            snprintf(line, sizeof(line), "address=0x%02x size=%u pointer=0x%02x\n", d->address,
                     (unsigned)i2c_model_size(d->target), i2c_model_pointer(d->target));
            return line;
        }
        const std::string &op = w[2];
        size_t size = i2c_model_size(d->target);
        if (op == "read") {
            need(w, 5, "i2c DEVICE read REG COUNT");
            long reg = number(w[3], 0, (long)size - 1, "REG");
            // The limit depends on REG, so the range can't pass the end: with 16 registers and REG
            // 14, COUNT may be 1 or 2. The description requires a size of at least 1, so size - 1
            // is never negative.
            long count = number(w[4], 1, (long)size - reg, "COUNT");
            std::vector<uint8_t> buf((size_t)count);
            i2c_model_read_registers(d->target, (size_t)reg, buf.data(), buf.size());
            return hex(buf.data(), buf.size()) + "\n";
        }
        if (op == "write") {
            if (w.size() < 5) {
                throw request_error("usage: i2c DEVICE write REG BYTE...");
            }
            long reg = number(w[3], 0, (long)size - 1, "REG");
            std::vector<uint8_t> buf;
            for (size_t i = 4; i < w.size(); i++) {
                buf.push_back((uint8_t)number(w[i], 0, 255, "BYTE"));
            }
            // Only REG was bounded above. Whether the bytes fit after it is left to the model,
            // which returns false if they don't.
            if (!i2c_model_write_registers(d->target, (size_t)reg, buf.data(), buf.size())) {
                throw request_error("the bytes run past the end of the register file");
            }
            return "";
        }
        if (op == "nack" || op == "busy") {
            need(w, 4, "i2c DEVICE nack|busy on|off");
            // Checked first because the call below only asks whether the word is on, and any typo
            // would otherwise count as off.
            if (w[3] != "on" && w[3] != "off") {
                throw request_error("usage: i2c DEVICE nack|busy on|off");
            }
            (op == "nack" ? i2c_model_set_nack : i2c_model_set_busy)(d->target, w[3] == "on");
            return "";
        }
        throw request_error("usage: i2c DEVICE [read REG COUNT | write REG BYTE... | nack|busy on|off]");
    }
    if (cmd == "trace") {
        // The three words are tested before the number, or clear would be reported as a bad SEQ.
        if (w.size() == 2 && (w[1] == "clear" || w[1] == "on" || w[1] == "off")) {
            if (w[1] == "clear") {
                bus_trace_clear();
            } else {
                bus_trace_enable(w[1] == "on");
            }
            return "";
        }
        if (w.size() > 2) {
            throw request_error("usage: trace [SEQ] | trace clear|on|off");
        }
        // Without SEQ the listing starts after 0. A client that passes the last sequence number it
        // saw gets only newer transfers.
        uint32_t after = w.size() == 2 ? (uint32_t)number(w[1], 0, 0x7fffffff, "SEQ") : 0;
        return trace_lines(after);
    }
    throw request_error("unknown request \"" + cmd + "\" (try help)");
}

// Set by control_start before it launches the serve thread, which reads it on each accept.
int listen_fd = -1;

// Handles one connection until the client closes it or an error occurs. The stream has no message
// borders: one read may bring half a request or several, so buf keeps the unfinished rest between
// reads.
void serve_client(int fd) {
    std::string buf;
    char chunk[512];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the client closed its end; a last line without a newline is dropped
        // unanswered.
        if (n <= 0) {
            return;
        }
        buf.append(chunk, (size_t)n);
        size_t nl;
        // Answers every complete line already received before reading again, so a client may send
        // several requests at once and gets the answers in order.
        while ((nl = buf.find('\n')) != std::string::npos) {
            std::string line = buf.substr(0, nl);
            buf.erase(0, nl + 1);
            std::string answer = control_handle(line);
            const char *p = answer.data();
            size_t left = answer.size();
            // write may accept only part of a long answer, such as a full trace, so this loop
            // sends the rest from where it stopped.
            while (left > 0) {
                ssize_t w = write(fd, p, left);
                if (w < 0 && errno == EINTR) {
                    continue;
                }
                if (w <= 0) {
                    return;
                }
                p += w;
                left -= (size_t)w;
            }
        }
        // The complete lines are gone by now, so the limit applies to a single unfinished one.
        if (buf.size() > 65536) {
            return;  // no request is that long
        }
    }
}

void serve(void) {
    // Ctrl-C and the other signals are the board's, not this thread's.
    sigset_t all;
    // New threads inherit the mask, so the client threads block these signals too. That includes
    // SIGPIPE: writing to a client that has gone fails with an error instead of ending the
    // process.
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) {
        int fd = accept(listen_fd, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // A thread per client: each client's requests act in the order it
        // sends them; a person's `zorvant ctl` gets in beside a test's
        // long-lived connection.
        std::thread([fd] {
            // fd is captured by value and belongs to this thread, which closes it here whichever
            // way serve_client returns.
            serve_client(fd);
            close(fd);
        }).detach();
    }
}

}  // namespace

// The last line of an answer is always ok or starts with "error: ", which tells the client where
// the answer ends. A blank line is answered with ok and never reaches handle_words, which reads
// w[0].
std::string control_handle(const std::string &line) {
    std::vector<std::string> w = split(line);
    if (w.empty()) {
        return "ok\n";
    }
    try {
        return handle_words(w) + "ok\n";
    } catch (const request_error &e) {
        return std::string("error: ") + e.what() + "\n";
    }
}

// ZORVANT_CTL gives the whole path; otherwise the socket goes in XDG_RUNTIME_DIR or, failing that,
// /tmp. An empty variable counts as unset. The user id keeps users apart in /tmp: user 1000 gets
// /tmp/zorvant-ctl-1000.sock.
std::string control_default_path(void) {
    if (const char *env = getenv("ZORVANT_CTL")) {
        if (*env != '\0') {
            return env;
        }
    }
    const char *dir = getenv("XDG_RUNTIME_DIR");
    std::string d = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    return d + "/zorvant-ctl-" + std::to_string(getuid()) + ".sock";
}

// Returns once the socket is listening, so a client can connect right away. Any failure throws
// before a thread is started.
void control_start(const std::string &path) {
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // Equal is too long as well, because the copy below includes the terminating zero.
    if (path.size() >= sizeof(addr.sun_path)) {
        throw std::runtime_error("control socket path too long: " + path);
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Close-on-exec keeps programs started by this process from holding the socket open.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("control socket: ") + strerror(errno));
    }
    struct stat st;
    // bind fails if the path exists, so an old socket has to go first. lstat looks at the path
    // itself: a symbolic link to a socket isn't removed, and bind then reports the error.
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        unlink(path.c_str());  // a socket left by an earlier board; never any other file
    }
    if (bind(fd, (sockaddr *)&addr, sizeof(addr)) != 0 || listen(fd, 4) != 0) {
        // Saved because close may overwrite errno before the message is built.
        int e = errno;
        close(fd);
        throw std::runtime_error("control socket " + path + ": " + strerror(e));
    }
    listen_fd = fd;
    // An atexit handler takes no arguments and its lambda can capture nothing, so the path needs
    // static storage. The string is constructed before the handler is registered, and so is
    // destroyed only after the handler has run.
    static std::string bound_path;
    bound_path = path;
    atexit([] { unlink(bound_path.c_str()); });
    std::thread(serve).detach();
}

}  // namespace zvdev
