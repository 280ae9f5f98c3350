// zorvant run FILE [ARG ...], zorvant -c CODE [ARG ...] and zorvant compile:
// each run creates a fresh VM as the supervisor does on the board (Python
// stack and first heap area from the port heap), serves the program's
// directory as the drive at "/", runs the program and tears everything down.
#include "sim/sim.h"
#include "sim/flash_drive.h"

#include "py/runtime.h"
#include "py/gc.h"
#include "py/qstr.h"
#include "extmod/vfs.h"
#include "shared/runtime/pyexec.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "py/persistentcode.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/port.h"
#include "supervisor/shared/safe_mode.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

extern int zv_sim_exit_status;

typedef struct {
    const char *file;   // program file (run), or null
    const char *code;   // program text (-c), or null
    const char *compile_in;   // source to precompile (compile), or null
    const char *compile_out;  // the .pxb to write
    int argc;           // arguments after FILE / CODE
    char **argv;
    int exit_status;
    // Kept here, not on the VM thread's stack, whose use is measured.
    char drive_dir[4096];
} run_t;

// Smallest sizes that still hold the heap's tables and a frame or two.
#define MIN_HEAP_SIZE (2048)
#define MIN_PYSTACK_SIZE (256)

// Port-heap allocation for the VM's regions: the asked size, else the
// default, else the board cannot run Python at all.
static void *allocate_memory(size_t *size, size_t default_size) {
    void *p = port_malloc(*size, false);
    if (p == nullptr && *size != default_size) {
        *size = default_size;
        p = port_malloc(*size, false);
    }
    if (p == nullptr) {
        reset_into_safe_mode(SAFE_MODE_NO_HEAP);
    }
    return p;
}

static px_obj_t new_str(const char *s) {
    return px_obj_new_str(s, strlen(s));
}

// The directory part of a host path ("." when it has none).
static void split_path(const char *path, char *dir, size_t dir_size, const char **base) {
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) {
        snprintf(dir, dir_size, ".");
        *base = path;
        return;
    }
    size_t n = (size_t)(slash - path);
    if (n == 0) {
        n = 1;  // a file in the host's "/"
    }
    if (n >= dir_size) {
        n = dir_size - 1;
    }
    memcpy(dir, path, n);
    dir[n] = '\0';
    *base = slash + 1;
}

static int run_program(run_t *run, const char *drive_dir, const char *file_in_drive) {
    pyexec_result_t result;
    int rc;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // sys.path and sys.argv as a program on the board sees them.
        px_obj_t path_items[3] = {PX_OBJ_NEW_QSTR(PX_QSTR_), PX_OBJ_NEW_QSTR(PX_QSTR__slash_),
                                  new_str("/lib")};
        PX_SYS_PATH_OBJ = px_obj_new_list(3, path_items);
        px_obj_t argv = PX_OBJ_FROM_PTR(&PX_STATE_VM(px_sys_argv_obj));
        px_obj_list_append(argv, new_str(run->file != nullptr ? run->file : "-c"));
        for (int i = 0; i < run->argc; i++) {
            px_obj_list_append(argv, new_str(run->argv[i]));
        }
        if (zv_sim_flash_drive()) {
            if (!zv_sim_flash_mount() || !zv_sim_flash_has_file(file_in_drive)) {
                nlr_pop();
                return PYEXEC_FORCED_EXIT_BIT | 2;
            }
        } else {
            // The program's directory is the drive, mounted at "/" and current.
            px_obj_t fs = px_vfs_hostdir_new(drive_dir, false);
            px_vfs_mount_t *root = px_vfs_mount_obj(fs, "/", 1);
            PX_STATE_VM(vfs_cur) = root;
        }
        nlr_pop();
    } else {
        px_obj_print_exception(&px_plat_print, PX_OBJ_FROM_PTR(nlr.ret_val));
        return 1;
    }
    if (file_in_drive != nullptr) {
        rc = pyexec_file(file_in_drive, &result);
    } else {
        rc = pyexec_str(run->code, strlen(run->code), PX_QSTR__lt_string_gt_, &result);
    }
    return rc;
}

// What the host's shell sees.
static int exit_status_of(int rc) {
    if (rc & PYEXEC_FORCED_EXIT_BIT) {
        return rc & 0xff;
    }
    if (rc & PYEXEC_RELOAD_BIT) {
        return 0;
    }
    return pyexec_rc_exit_status(rc);
}

// Print sink writing to a host file.
static void file_print_strn(void *data, const char *str, size_t len) {
    FILE *f = (FILE *)data;
    if (fwrite(str, 1, len, f) != len) {
        px_raise_OSError(PX_EIO);
    }
}

// Reads a host file into the collected heap (the source to precompile).
static char *read_host_file(const char *path, size_t *len) {
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        return nullptr;
    }
    vstr_t vstr;
    vstr_init(&vstr, 512);
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        vstr_add_strn(&vstr, buf, n);
    }
    fclose(f);
    *len = vstr.len;
    return vstr.buf;
}

// zorvant compile: the same compiler as the board's, writing a .pxb whose
// tracebacks name the source file by its base name (as an import from the
// drive's top directory names it).
static int compile_program(run_t *run) {
    // Assigned inside the protected region and read after a jump back.
    FILE *volatile out = nullptr;
    int status = 0;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        size_t len;
        char *src = read_host_file(run->compile_in, &len);
        if (src == nullptr) {
            fprintf(stderr, "zorvant: can't open file '%s': %s\n", run->compile_in, strerror(errno));
            nlr_pop();
            return 2;
        }
        const char *base = strrchr(run->compile_in, '/');
        base = base != nullptr ? base + 1 : run->compile_in;
        px_lexer_t *lex = px_lexer_new_from_str_len(qstr_from_str(base), src, len, 0);
        px_obj_t fun = px_parse_compile_execute(lex, PX_PARSE_FILE_INPUT, NULL, NULL);
        out = fopen(run->compile_out, "wb");
        if (out == nullptr) {
            fprintf(stderr, "zorvant: can't write '%s': %s\n", run->compile_out, strerror(errno));
            nlr_pop();
            return 2;
        }
        px_print_t print = {out, file_print_strn};
        px_raw_code_save(fun, &print);
        nlr_pop();
    } else {
        px_obj_print_exception(&px_plat_print, PX_OBJ_FROM_PTR(nlr.ret_val));
        status = 1;
    }
    if (out != nullptr && fclose(out) != 0) {
        status = 1;
    }
    if (status != 0 && out != nullptr) {
        remove(run->compile_out);  // never leave a half-written file behind
    }
    return status;
}

static void vm_main(void *arg) {
    run_t *run = (run_t *)arg;
    zv_sim_options_t &opts = zv_sim_options();
    char *drive_dir = run->drive_dir;
    const char *base = nullptr;
    if (run->compile_in != nullptr) {
        // no drive needed: the source is read from the host
    } else if (run->file != nullptr && zv_sim_flash_drive()) {
        base = run->file;  // a file on the image's drive
    } else if (run->file != nullptr) {
        split_path(run->file, drive_dir, sizeof(run->drive_dir), &base);
        if (access(run->file, R_OK) != 0) {
            fprintf(stderr, "zorvant: can't open file '%s': %s\n", run->file, strerror(errno));
            run->exit_status = 2;
            return;
        }
    } else {
        snprintf(drive_dir, sizeof(run->drive_dir), ".");
    }

    // Starting the VM: Python stack and first heap area from the port heap.
    size_t pystack_size = opts.pystack_size;
    byte *pystack = (byte *)allocate_memory(&pystack_size, PX_DEFAULT_PYSTACK_SIZE);
    size_t heap_size = opts.heap_size;
    byte *heap = (byte *)allocate_memory(&heap_size, PX_DEFAULT_HEAP_START_SIZE);
    PX_STATE_THREAD(nlr_top) = nullptr;
    PX_STATE_THREAD(nlr_jump_callback_top) = nullptr;
    px_pystack_init(pystack, pystack + pystack_size);
    gc_init(heap, heap + heap_size);
    PX_STATE_VM(vfs_mount_table) = nullptr;
    PX_STATE_VM(vfs_cur) = PX_VFS_ROOT;
    PX_STATE_VM(cwd_path) = PX_OBJ_NULL;
    // The VM's own first allocations can fail too (a tiny heap, the heap
    // stress switches): here a handler exists, so that is a MemoryError
    // and an error status, not the board's reset into safe mode.
    bool started = false;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        px_init();
        nlr_pop();
        started = true;
    } else {
        px_obj_print_exception(&px_plat_print, PX_OBJ_FROM_PTR(nlr.ret_val));
        run->exit_status = 1;
    }

    if (!started) {
        // nothing to run
    } else if (run->compile_in != nullptr) {
        run->exit_status = compile_program(run);
    } else {
        int rc = run_program(run, drive_dir, base);
        run->exit_status = exit_status_of(rc);
        if (zv_sim_flash_drive()) {
            zv_sim_flash_unmount();
        }
    }
    fflush(stdout);
    gc_sample_peak();
    if (opts.stats) {
        fprintf(stderr, "peak-heap: %u\n", (unsigned)gc_peak_total_bytes());
    }

    // Ending the VM: nothing of the run survives.
    px_hal_set_interrupt_char(-1);
    PX_STATE_VM(vfs_mount_table) = nullptr;
    PX_STATE_VM(vfs_cur) = PX_VFS_ROOT;
    px_deinit();
    gc_deinit();
    qstr_reset();
    port_free(heap);
    port_free(pystack);
}


// Runs one VM session on the VM thread and records its exit status.
static void run_session(run_t *run) {
    zv_sim_options_t &o = zv_sim_options();
    // Sizes too small to be usable fall back to the board's defaults.
    if (o.heap_size < MIN_HEAP_SIZE) {
        o.heap_size = PX_DEFAULT_HEAP_START_SIZE;
    }
    if (o.pystack_size < MIN_PYSTACK_SIZE) {
        o.pystack_size = PX_DEFAULT_PYSTACK_SIZE;
    }
    zv_sim_run_start_hooks();
    zv_sim_port_start();
    if (!port_run_on_vm_thread(vm_main, run)) {
        fprintf(stderr, "zorvant: cannot start the VM thread\n");
        zv_sim_exit_status = 2;
        return;
    }
    fflush(stdout);
    zv_sim_exit_status = run->exit_status;
}

namespace {
run_t g_run;
std::string g_file, g_code, g_compile_in, g_compile_out;
std::vector<std::string> g_args;
std::vector<char *> g_argv;

void set_program_args(const std::vector<std::string> &args) {
    g_args = args;
    g_argv.clear();
    for (std::string &a : g_args) {
        g_argv.push_back(a.data());
    }
    g_run.argc = (int)g_argv.size();
    g_run.argv = g_argv.data();
}
}  // namespace

static void add_run_commands(CLI::App &app) {
    // zorvant run FILE [ARG ...]: everything after FILE belongs to the program.
    CLI::App *run = app.add_subcommand("run", "run a program file, its directory serving as the drive");
    // The program's arguments are cut off before parsing (sim/main.cpp).
    run->add_option("file", g_file, "the program")->required();
    run->callback([]() {
        g_run.file = g_file.c_str();
        set_program_args(zv_sim_trailing_args());
        run_session(&g_run);
    });

    // zorvant -c CODE [ARG ...]
    app.add_option("-c", g_code, "run CODE (the current directory serves as the drive)")->type_name("CODE");
    app.callback([&app]() {
        if (app.get_option("-c")->count() == 0 || !app.get_subcommands().empty()) {
            return;
        }
        g_run.code = g_code.c_str();
        set_program_args(zv_sim_trailing_args());
        run_session(&g_run);
    });

    // zorvant compile FILE.py [-o FILE.pxb]
    CLI::App *compile = app.add_subcommand("compile", "precompile a module into a .pxb");
    compile->add_option("source", g_compile_in, "the module's source")->required();
    compile->add_option("-o", g_compile_out, "the .pxb to write (default: FILE.pxb beside FILE.py)");
    compile->callback([]() {
        if (g_compile_out.empty()) {
            // FILE.py -> FILE.pxb beside it
            g_compile_out = g_compile_in;
            size_t dot = g_compile_out.rfind(".py");
            if (dot != std::string::npos && dot + 3 == g_compile_out.size()) {
                g_compile_out.resize(dot);
            }
            g_compile_out += ".pxb";
        }
        g_run.compile_in = g_compile_in.c_str();
        g_run.compile_out = g_compile_out.c_str();
        run_session(&g_run);
    });
}
ZV_SIM_SUBCOMMAND(add_run_commands);
