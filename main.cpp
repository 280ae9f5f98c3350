// zorvant: the board simulator's host program.  Each run creates a fresh VM
// as the supervisor does on the board (Python stack and first heap area from
// the port heap), serves the program's directory as the drive at "/", runs
// the program and tears everything down again.
//
//   zorvant [OPTIONS] run FILE [ARG ...]
//   zorvant [OPTIONS] -c CODE [ARG ...]
//   zorvant [OPTIONS] compile FILE.py [-o FILE.pxb]
//
// Options: --heap SIZE (first heap area), --pystack SIZE, --ram SIZE (port
// heap); sizes in bytes, optionally with a K or M suffix.  --stats prints the
// peak size of the collected heap on standard error when the run ends.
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
#include <unistd.h>

typedef struct {
    size_t heap_size;
    size_t pystack_size;
    size_t ram_size;
    const char *file;   // program file (run), or null
    const char *code;   // program text (-c), or null
    const char *compile_in;   // source to precompile (compile), or null
    const char *compile_out;  // the .pxb to write
    bool stats;
    int argc;           // arguments after FILE / CODE
    char **argv;
    int exit_status;
    // Kept here, not on the VM thread's stack, whose use is measured.
    char drive_dir[4096];
} run_t;

// Smallest sizes that still hold the heap's tables and a frame or two.
#define MIN_HEAP_SIZE (2048)
#define MIN_PYSTACK_SIZE (256)
#define MIN_RAM_SIZE (32 * 1024)

// ports/zephyr-zv/gc_stress.cpp
void port_gc_stress_init(void);

static void usage(void) {
    fprintf(stderr,
        "usage: zorvant [--heap SIZE] [--pystack SIZE] [--ram SIZE] run FILE [ARG ...]\n"
        "       zorvant [--heap SIZE] [--pystack SIZE] [--ram SIZE] -c CODE [ARG ...]\n"
        "       zorvant [--heap SIZE] [--pystack SIZE] [--ram SIZE] compile FILE.py [-o FILE.pxb]\n"
        "--stats prints the collected heap's peak size on standard error\n"
        "sizes are bytes, optionally with a K or M suffix\n");
}

// Parses "8192", "8K", "1M".  False for anything else or an overflow.
static bool parse_size(const char *s, size_t *out) {
    char *end;
    errno = 0;
    unsigned long long v = strtoull(s, &end, 10);
    if (end == s || errno != 0 || s[0] == '-') {
        return false;
    }
    unsigned long long mul = 1;
    if (*end == 'k' || *end == 'K') {
        mul = 1024;
        end++;
    } else if (*end == 'm' || *end == 'M') {
        mul = 1024 * 1024;
        end++;
    }
    if (*end != '\0' || v > (unsigned long long)SIZE_MAX / mul) {
        return false;
    }
    *out = (size_t)(v * mul);
    return true;
}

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
        // The program's directory is the drive, mounted at "/" and current.
        px_obj_t fs = px_vfs_hostdir_new(drive_dir, false);
        px_vfs_mount_t *root = px_vfs_mount_obj(fs, "/", 1);
        PX_STATE_VM(vfs_cur) = root;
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
    return rc;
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
    char *drive_dir = run->drive_dir;
    const char *base = nullptr;
    if (run->compile_in != nullptr) {
        // no drive needed: the source is read from the host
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
    size_t pystack_size = run->pystack_size;
    byte *pystack = (byte *)allocate_memory(&pystack_size, PX_DEFAULT_PYSTACK_SIZE);
    size_t heap_size = run->heap_size;
    byte *heap = (byte *)allocate_memory(&heap_size, PX_DEFAULT_HEAP_START_SIZE);
    PX_STATE_THREAD(nlr_top) = nullptr;
    PX_STATE_THREAD(nlr_jump_callback_top) = nullptr;
    px_pystack_init(pystack, pystack + pystack_size);
    gc_init(heap, heap + heap_size);
    PX_STATE_VM(vfs_mount_table) = nullptr;
    PX_STATE_VM(vfs_cur) = PX_VFS_ROOT;
    PX_STATE_VM(cwd_path) = PX_OBJ_NULL;
    px_init();

    if (run->compile_in != nullptr) {
        run->exit_status = compile_program(run);
    } else {
        int rc = run_program(run, drive_dir, base);
        run->exit_status = exit_status_of(rc);
    }
    fflush(stdout);
    gc_sample_peak();
    if (run->stats) {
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

int main(int argc, char **argv) {
    run_t run = {};
    run.heap_size = PX_DEFAULT_HEAP_START_SIZE;
    run.pystack_size = PX_DEFAULT_PYSTACK_SIZE;
    run.ram_size = PX_PORT_HEAP_DEFAULT_SIZE;
    int i = 1;
    for (; i < argc; i++) {
        const char *a = argv[i];
        size_t *target = nullptr;
        if (strcmp(a, "--heap") == 0) {
            target = &run.heap_size;
        } else if (strcmp(a, "--pystack") == 0) {
            target = &run.pystack_size;
        } else if (strcmp(a, "--ram") == 0) {
            target = &run.ram_size;
        } else if (strcmp(a, "--stats") == 0) {
            run.stats = true;
            continue;
        } else if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) {
            usage();
            return 0;
        } else {
            break;
        }
        if (i + 1 >= argc || !parse_size(argv[i + 1], target)) {
            fprintf(stderr, "zorvant: %s needs a size\n", a);
            usage();
            return 2;
        }
        i++;
    }
    if (i + 1 < argc && strcmp(argv[i], "run") == 0) {
        run.file = argv[i + 1];
    } else if (i + 1 < argc && strcmp(argv[i], "-c") == 0) {
        run.code = argv[i + 1];
    } else if (i + 1 < argc && strcmp(argv[i], "compile") == 0) {
        run.compile_in = argv[i + 1];
        static std::string default_out;
        if (i + 3 < argc + 1 && i + 2 < argc && strcmp(argv[i + 2], "-o") == 0 && i + 3 < argc) {
            run.compile_out = argv[i + 3];
        } else if (i + 2 < argc) {
            usage();
            return 2;
        } else {
            // FILE.py -> FILE.pxb beside it
            default_out = run.compile_in;
            size_t dot = default_out.rfind(".py");
            if (dot != std::string::npos && dot + 3 == default_out.size()) {
                default_out.resize(dot);
            }
            default_out += ".pxb";
            run.compile_out = default_out.c_str();
        }
        argc = i + 2;  // no program arguments
    } else {
        usage();
        return 2;
    }
    run.argc = argc - (i + 2);
    run.argv = argv + i + 2;

    // Sizes too small to be usable fall back to the board's defaults.
    if (run.heap_size < MIN_HEAP_SIZE) {
        run.heap_size = PX_DEFAULT_HEAP_START_SIZE;
    }
    if (run.pystack_size < MIN_PYSTACK_SIZE) {
        run.pystack_size = PX_DEFAULT_PYSTACK_SIZE;
    }
    if (run.ram_size < MIN_RAM_SIZE) {
        run.ram_size = PX_PORT_HEAP_DEFAULT_SIZE;
    }

    set_safe_mode(port_init());
    // ZV_GC_COLLECT_ALWAYS / ZV_GC_FAIL_AT: the host's heap stress switches
    port_gc_stress_init();
    port_heap_init();
    if (run.ram_size != PX_PORT_HEAP_DEFAULT_SIZE) {
        port_heap_reset(run.ram_size);
    }
    port_console_install_interrupt_handler();
    if (!port_run_on_vm_thread(vm_main, &run)) {
        fprintf(stderr, "zorvant: cannot start the VM thread\n");
        return 2;
    }
    fflush(stdout);
    return run.exit_status;
}
