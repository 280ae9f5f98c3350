// The host-directory filesystem: paths are served only inside its root
// ("..", absolute paths and links cannot leave it), relative paths follow
// its current directory, and errors carry the usual errno numbers.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "py/runtime.h"
#include "py/gc.h"
#include "py/stream.h"
#include "extmod/vfs.h"

// Each test builds a directory tree on the host, starts a fresh runtime and calls the methods of
// one filesystem object rooted at the "drive" subdirectory. The files and links placed beside that
// root give the escape attempts a real target, so a refusal can be told apart from a file that is
// merely missing. Calls go through a helper that turns a raised exception into a number, which the
// tables of cases compare. The runtime state is global, so setup and teardown reset it around each
// test. The weak definition gives way to a strong one if the linker finds it.
__attribute__((weak)) px_state_ctx_t px_state_ctx;

namespace {

// Static buffers are reused by every test; gc_init and px_pystack_init in SetUp start over on
// them.
alignas(16) byte heap_area[64 * 1024];
alignas(16) byte pystack_area[2048];

// Returns the directory above the served root. The root is base/drive, so secret.txt lies exactly
// one ".." outside it. The caller has to delete the whole tree.
std::string make_tree() {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/zv_hostdir_XXXXXX";
    std::string base = mkdtemp(tmpl);
    std::string drive = base + "/drive";
    mkdir(drive.c_str(), 0777);
    mkdir((drive + "/lib").c_str(), 0777);
    FILE *f = fopen((drive + "/lib/mod.py").c_str(), "w");
    fputs("x = 1\n", f);
    fclose(f);
    f = fopen((drive + "/code.py").c_str(), "w");
    // These nine bytes are the size that the stat test expects for code.py.
    fputs("print(1)\n", f);
    fclose(f);
    f = fopen((base + "/secret.txt").c_str(), "w");
    fputs("outside", f);
    fclose(f);
    symlink((base + "/secret.txt").c_str(), (drive + "/link.txt").c_str());
    // The target is the parent of the root, so linkdir/secret.txt names the same file as
    // ../secret.txt without containing a "..".
    symlink(base.c_str(), (drive + "/linkdir").c_str());
    return base;
}

class HostDir : public ::testing::Test {
protected:
    std::string base;
    // Stays PX_OBJ_NULL if the constructor raises in SetUp.
    px_obj_t fs = PX_OBJ_NULL;

    void SetUp() override {
        base = make_tree();
        volatile int top;
        px_stack_set_top((void *)&top);
        px_stack_set_limit(0);
        // Handler records live in C stack frames, so a pointer left from an earlier test would
        // lead into a frame that is gone.
        PX_STATE_THREAD(nlr_top) = nullptr;
        PX_STATE_THREAD(nlr_jump_callback_top) = nullptr;
        px_pystack_init(pystack_area, pystack_area + sizeof(pystack_area));
        gc_init(heap_area, heap_area + sizeof(heap_area));
        px_init();
        nlr_buf_t nlr;
        // The constructor can raise, and a raise needs a handler to land in. The heap and runtime
        // must be up before this point.
        if (nlr_push(&nlr) == 0) {
            fs = px_vfs_hostdir_new((base + "/drive").c_str(), false);
            // Keep it reachable for the collector (this fixture is not scanned).
            px_store_global(PX_QSTR_open, fs);
            nlr_pop();
        }
        // With an empty table the tests reach the filesystem by calling its methods directly; only
        // the import test mounts it.
        PX_STATE_VM(vfs_mount_table) = nullptr;
        PX_STATE_VM(vfs_cur) = PX_VFS_ROOT;
    }
    void TearDown() override {
        PX_STATE_VM(vfs_mount_table) = nullptr;
        PX_STATE_VM(vfs_cur) = PX_VFS_ROOT;
        gc_deinit();
        // rm removes symbolic links themselves and does not follow them, so linkdir pointing back
        // at base does no harm.
        std::string cmd = "rm -rf '" + base + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // Calls fs.<meth>(args...); returns 0 on success, the errno of an
    // OSError, or -1 for any other exception.
    int call(qstr meth, size_t n_args, const px_obj_t *args, px_obj_t *result = nullptr) {
        nlr_buf_t nlr;
        // nlr_push returns 0 when the handler is set and non-zero when a raise jumps back here.
        // The normal path must pop the handler before returning, since the record lives in this
        // frame.
        if (nlr_push(&nlr) == 0) {
            // The first two slots take the method and self, which leaves room for at most three
            // arguments.
            px_obj_t dest[2 + 3];
            px_load_method(fs, meth, dest);
            for (size_t i = 0; i < n_args; i++) {
                dest[2 + i] = args[i];
            }
            px_obj_t r = px_call_method_n_kw(n_args, 0, dest);
            if (result != nullptr) {
                *result = r;
            }
            nlr_pop();
            return 0;
        }
        px_obj_t exc = PX_OBJ_FROM_PTR(nlr.ret_val);
        if (px_obj_exception_match(exc, PX_OBJ_FROM_PTR(&px_type_OSError))) {
            px_obj_t v = px_obj_exception_get_value(exc);
            // An OSError whose value is not a small int gives -2. On any failure the caller's
            // result is left unset.
            return px_obj_is_small_int(v) ? (int)PX_OBJ_SMALL_INT_VALUE(v) : -2;
        }
        return -1;
    }
    px_obj_t str(const char *s) { return px_obj_new_str(s, strlen(s)); }
    int open_r(const char *path) {
        px_obj_t args[2] = {str(path), str("r")};
        px_obj_t file;
        int e = call(PX_QSTR_open, 2, args, &file);
        // The file variable holds an object only after a successful call, so it is closed only
        // then.
        if (e == 0) {
            px_stream_close(file);
        }
        return e;
    }
};

TEST_F(HostDir, OpensInsideRefusesEverythingOutside) {
    ASSERT_NE(fs, PX_OBJ_NULL);
    // "lib/../code.py" climbs back only as far as the root and opens, while
    // "/lib/../../secret.txt" climbs one level more and gets EACCES. "/etc/passwd" is looked up as
    // drive/etc/passwd, hence ENOENT.
    struct { const char *path; int err; } cases[] = {
        {"/code.py", 0},
        {"code.py", 0},
        {"/lib/mod.py", 0},
        {"lib/../code.py", 0},
        {"/lib/./mod.py", 0},
        {"//lib//mod.py", 0},
        {"/missing.py", PX_ENOENT},
        {"/lib", PX_EISDIR},
        {"../secret.txt", PX_EACCES},
        {"/../secret.txt", PX_EACCES},
        {"/lib/../../secret.txt", PX_EACCES},
        {"link.txt", PX_EACCES},          // a link to a file outside
        {"linkdir/secret.txt", PX_EACCES},  // through a link to a directory outside
        {"/etc/passwd", PX_ENOENT},       // absolute paths stay inside the root
    };
    for (const auto &c : cases) {
        EXPECT_EQ(open_r(c.path), c.err) << c.path;
    }
}

TEST_F(HostDir, WritesCannotCreateOutside) {
    px_obj_t args[2] = {str("../created.txt"), str("w")};
    EXPECT_EQ(call(PX_QSTR_open, 2, args), PX_EACCES);
    px_obj_t dir_arg = str("linkdir/newdir");
    EXPECT_EQ(call(PX_QSTR_mkdir, 1, &dir_arg), PX_EACCES);
    struct stat st;
    // The host's own stat checks the places where the files would have landed, so the test does
    // not depend on the error code alone.
    EXPECT_NE(stat((base + "/created.txt").c_str(), &st), 0);
    EXPECT_NE(stat((base + "/newdir").c_str(), &st), 0);
}

TEST_F(HostDir, ChdirMovesRelativePathsAndGetcwdFollows) {
    px_obj_t r;
    ASSERT_EQ(call(PX_QSTR_getcwd, 0, nullptr, &r), 0);
    EXPECT_STREQ(px_obj_str_get_str(r), "/");
    px_obj_t lib = str("lib");
    ASSERT_EQ(call(PX_QSTR_chdir, 1, &lib), 0);
    ASSERT_EQ(call(PX_QSTR_getcwd, 0, nullptr, &r), 0);
    EXPECT_STREQ(px_obj_str_get_str(r), "/lib");
    EXPECT_EQ(open_r("mod.py"), 0);
    EXPECT_EQ(open_r("../code.py"), 0);
    // From /lib the first ".." reaches the root and the second would pass it, so changing
    // directory does not widen what can be reached.
    EXPECT_EQ(open_r("../../code.py"), PX_EACCES);
    px_obj_t bad[] = {str("/code.py"), str("/nope"), str("..")};
    EXPECT_EQ(call(PX_QSTR_chdir, 1, &bad[0]), 20);  // not a directory
    EXPECT_EQ(call(PX_QSTR_chdir, 1, &bad[1]), PX_ENOENT);
    EXPECT_EQ(call(PX_QSTR_chdir, 1, &bad[2]), 0);
    ASSERT_EQ(call(PX_QSTR_getcwd, 0, nullptr, &r), 0);
    EXPECT_STREQ(px_obj_str_get_str(r), "/");
}

TEST_F(HostDir, ImportStatThroughTheMountTable) {
    px_vfs_mount_t *root = px_vfs_mount_obj(fs, "/", 1);
    // Making the mount current sends relative names such as "lib" to it. The paths that open
    // refuses with EACCES are reported here as not existing, and no handler is set, so the lookup
    // has to return and not raise.
    PX_STATE_VM(vfs_cur) = root;
    struct { const char *path; px_import_stat_t st; } cases[] = {
        {"code.py", PX_IMPORT_STAT_FILE},
        {"/code.py", PX_IMPORT_STAT_FILE},
        {"lib", PX_IMPORT_STAT_DIR},
        {"/lib/mod.py", PX_IMPORT_STAT_FILE},
        {"/lib/nope.py", PX_IMPORT_STAT_NO_EXIST},
        {"../secret.txt", PX_IMPORT_STAT_NO_EXIST},
        {"link.txt", PX_IMPORT_STAT_NO_EXIST},
        {"/", PX_IMPORT_STAT_NO_EXIST},  // the virtual root is not a module path
    };
    for (const auto &c : cases) {
        EXPECT_EQ(px_vfs_import_stat(c.path), c.st) << c.path;
    }
}

TEST_F(HostDir, StatOfTheRootAndOfEntries) {
    px_obj_t r;
    px_obj_t root = str("/");
    ASSERT_EQ(call(PX_QSTR_stat, 1, &root, &r), 0);
    size_t n;
    px_obj_t *items;
    // The items follow the usual os.stat order: 0 is the mode, 6 the size and 8 the modification
    // time.
    px_obj_get_array(r, &n, &items);
    ASSERT_EQ(n, 10u);
    EXPECT_EQ(PX_OBJ_SMALL_INT_VALUE(items[0]), PX_S_IFDIR);
    EXPECT_EQ(px_obj_get_int(items[6]), 0);
    // 946684800 is 2000-01-01 00:00:00 UTC in Unix seconds, a fixed time reported for the root.
    EXPECT_EQ(px_obj_get_int(items[8]), 946684800);
    px_obj_t code = str("code.py");
    ASSERT_EQ(call(PX_QSTR_stat, 1, &code, &r), 0);
    px_obj_get_array(r, &n, &items);
    // Equality with the bare type constant means that no permission bits are mixed into the mode.
    EXPECT_EQ(PX_OBJ_SMALL_INT_VALUE(items[0]), PX_S_IFREG);
    EXPECT_EQ(px_obj_get_int(items[6]), 9);
}

}  // namespace
