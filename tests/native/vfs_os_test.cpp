// The os module over a host directory mounted at "/": absolute paths, the
// current directory, and the virtual root's special cases.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "py/runtime.h"
#include "py/gc.h"
#include "extmod/vfs.h"

// These tests call the os module's functions by name, with a temporary host directory mounted at
// "/" as the current mount. A call passes from the module through the mount table to the host
// directory, and the host's own stat confirms some of the results. The current directory is kept
// as a path string in the global state, separate from the current mount, and both are reset for
// each test. Text-only path joining is tested on its own, by setting that string directly.
__attribute__((weak)) px_state_ctx_t px_state_ctx;

namespace {

alignas(16) byte heap_area[64 * 1024];
alignas(16) byte pystack_area[2048];

// Here the temporary directory itself is the root, holding only code.py and an empty lib.
class Os : public ::testing::Test {
protected:
    std::string base;

    void SetUp() override {
        char tmpl[] = "/tmp/zv_os_XXXXXX";
        base = mkdtemp(tmpl);
        mkdir((base + "/lib").c_str(), 0777);
        FILE *f = fopen((base + "/code.py").c_str(), "w");
        fputs("x\n", f);
        fclose(f);
        volatile int top;
        px_stack_set_top((void *)&top);
        px_stack_set_limit(0);
        PX_STATE_THREAD(nlr_top) = nullptr;
        PX_STATE_THREAD(nlr_jump_callback_top) = nullptr;
        px_pystack_init(pystack_area, pystack_area + sizeof(pystack_area));
        gc_init(heap_area, heap_area + sizeof(heap_area));
        px_init();
        PX_STATE_VM(vfs_mount_table) = nullptr;
        PX_STATE_VM(vfs_cur) = PX_VFS_ROOT;
        // A null path means that no directory has been set yet, which reads as "/".
        PX_STATE_VM(cwd_path) = PX_OBJ_NULL;
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            px_obj_t fs = px_vfs_hostdir_new(base.c_str(), false);
            // The new mount must also become the current one, or relative names would still be
            // resolved at the virtual root.
            PX_STATE_VM(vfs_cur) = px_vfs_mount_obj(fs, "/", 1);
            nlr_pop();
        }
    }
    void TearDown() override {
        PX_STATE_VM(vfs_mount_table) = nullptr;
        PX_STATE_VM(vfs_cur) = PX_VFS_ROOT;
        // The string lives on the collected heap, so the reference is dropped before the heap is
        // given up.
        PX_STATE_VM(cwd_path) = PX_OBJ_NULL;
        gc_deinit();
        std::string cmd = "rm -rf '" + base + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // os.<name>(args...): 0, the OSError errno, or -1 for other exceptions.
    int call(qstr name, size_t n_args, const px_obj_t *args, px_obj_t *result = nullptr) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            // The function is looked up as an attribute inside the handler, so a missing name
            // counts as an exception (-1) and does not escape.
            px_obj_t fun = px_load_attr(PX_OBJ_FROM_PTR(&px_module_os), name);
            px_obj_t r = px_call_function_n_kw(fun, n_args, 0, args);
            if (result != nullptr) {
                *result = r;
            }
            nlr_pop();
            return 0;
        }
        px_obj_t exc = PX_OBJ_FROM_PTR(nlr.ret_val);
        if (px_obj_exception_match(exc, PX_OBJ_FROM_PTR(&px_type_OSError))) {
            px_obj_t v = px_obj_exception_get_value(exc);
            // -2 marks an OSError that carries no small int as its value.
            return px_obj_is_small_int(v) ? (int)PX_OBJ_SMALL_INT_VALUE(v) : -2;
        }
        return -1;
    }
    px_obj_t str(const char *s) { return px_obj_new_str(s, strlen(s)); }
    std::string getcwd() {
        px_obj_t r;
        EXPECT_EQ(call(PX_QSTR_getcwd, 0, nullptr, &r), 0);
        // Copying into a std::string keeps the text valid after the runtime's own string is
        // collected.
        return px_obj_str_get_str(r);
    }
};

TEST_F(Os, AbsolutePaths) {
    // Joining works on text alone, so none of these paths has to exist. A ".." removes the part
    // before it and stops at the root: "/lib" with "../.." gives "/". When ".." is the last part
    // the slash stays, so "/a/b/.." gives "/a/". A "." is dropped only from a path that also has a
    // "..".
    struct { const char *cwd, *path, *abs; } cases[] = {
        {nullptr, "x", "/x"},
        {"/lib", "x", "/lib/x"},
        {"/lib", "/y", "/y"},
        {"/", "/a/b/../c", "/a/c"},
        {"/", "/a/./b/../c", "/a/c"},
        {"/", "/a/b/..", "/a/"},
        {"/", "./lib", "/./lib"},     // no "..": left as it is
        {"/", "/..", "/"},
        {"/", "/../../x", "/x"},
        {"/lib", "..", "/"},
        {"/lib", "../..", "/"},
        {"/", "////", "////"},
    };
    for (const auto &c : cases) {
        PX_STATE_VM(cwd_path) = c.cwd ? str(c.cwd) : PX_OBJ_NULL;
        px_obj_t r = common_hal_os_path_abspath(c.path);
        EXPECT_STREQ(px_obj_str_get_str(r), c.abs) << c.cwd << " + " << c.path;
    }
}

TEST_F(Os, ChdirAndGetcwd) {
    EXPECT_EQ(getcwd(), "/");
    px_obj_t lib = str("lib");
    ASSERT_EQ(call(PX_QSTR_chdir, 1, &lib), 0);
    EXPECT_EQ(getcwd(), "/lib");
    px_obj_t up = str("..");
    ASSERT_EQ(call(PX_QSTR_chdir, 1, &up), 0);
    EXPECT_EQ(getcwd(), "/");
    px_obj_t dotlib = str("./lib");
    ASSERT_EQ(call(PX_QSTR_chdir, 1, &dotlib), 0);
    // The "." survives because the path has no ".." to trigger the clean-up, and chdir stores the
    // joined text.
    EXPECT_EQ(getcwd(), "/./lib");
    // Relative opens now resolve in /lib.
    px_obj_t none = px_const_none;
    px_obj_t r;
    // None lists the current directory. lib is empty, so zero entries show that the change took
    // effect; the root would have given two.
    ASSERT_EQ(call(PX_QSTR_listdir, 1, &none, &r), 0);
    size_t n;
    px_obj_t *items;
    px_obj_get_array(r, &n, &items);
    EXPECT_EQ(n, 0u);
}

TEST_F(Os, TheVirtualRootAndMountPoints) {
    px_obj_t root = str("/");
    px_obj_t r;
    // The virtual root always counts as existing and cannot be removed, so these answers differ
    // from those for an ordinary directory.
    EXPECT_EQ(call(PX_QSTR_mkdir, 1, &root), PX_EEXIST);
    EXPECT_EQ(call(PX_QSTR_rmdir, 1, &root), PX_EPERM);
    EXPECT_EQ(call(PX_QSTR_remove, 1, &root), PX_EPERM);
    ASSERT_EQ(call(PX_QSTR_stat, 1, &root, &r), 0);
    // Subscripting with the sentinel reads an item. 0x4000 is the directory type in the mode, with
    // no permission bits.
    EXPECT_EQ(PX_OBJ_SMALL_INT_VALUE(px_obj_subscr(r, PX_OBJ_NEW_SMALL_INT(0), PX_OBJ_SENTINEL)), 0x4000);
    ASSERT_EQ(call(PX_QSTR_listdir, 1, &root, &r), 0);
    size_t n;
    px_obj_t *items;
    px_obj_get_array(r, &n, &items);
    ASSERT_EQ(n, 2u);  // sorted by name
    EXPECT_STREQ(px_obj_str_get_str(items[0]), "code.py");
    EXPECT_STREQ(px_obj_str_get_str(items[1]), "lib");
    px_obj_t one = PX_OBJ_NEW_SMALL_INT(4);
    EXPECT_EQ(call(PX_QSTR_urandom, 1, &one), -1);  // NotImplementedError
    px_obj_t notstr = PX_OBJ_NEW_SMALL_INT(1);
    EXPECT_EQ(call(PX_QSTR_stat, 1, &notstr), -1);  // TypeError
}

// The steps depend on each other: the directory must exist before the rename, and must be emptied
// before the last rmdir can succeed.
TEST_F(Os, CreateRenameRemove) {
    px_obj_t d = str("newdir");
    ASSERT_EQ(call(PX_QSTR_mkdir, 1, &d), 0);
    EXPECT_EQ(call(PX_QSTR_mkdir, 1, &d), PX_EEXIST);
    // Both names are relative, so the move crosses directories within the same mount.
    px_obj_t names[2] = {str("code.py"), str("newdir/moved.py")};
    ASSERT_EQ(call(PX_QSTR_rename, 2, names), 0);
    struct stat st;
    EXPECT_EQ(stat((base + "/newdir/moved.py").c_str(), &st), 0);
    EXPECT_EQ(call(PX_QSTR_rmdir, 1, &d), PX_EACCES);  // not empty
    px_obj_t moved = str("/newdir/moved.py");
    // 20 is ENOTDIR on the host. The file survives this call, as the remove that follows needs it.
    EXPECT_EQ(call(PX_QSTR_rmdir, 1, &moved), 20);  // not a directory
    ASSERT_EQ(call(PX_QSTR_remove, 1, &moved), 0);
    ASSERT_EQ(call(PX_QSTR_rmdir, 1, &d), 0);
    EXPECT_NE(stat((base + "/newdir").c_str(), &st), 0);
}

}  // namespace
