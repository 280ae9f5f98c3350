// Path resolution over the mount table: which mount serves a path and the
// path inside it, for absolute and relative paths and the root markers.
#include <gtest/gtest.h>
#include <cstring>

#include "py/runtime.h"
#include "extmod/vfs.h"

// The lookup function is tested alone, with hand-made mount records and no running runtime. Each
// case gives a path and checks two results: the mount chosen, which may be one of the two markers,
// and the path handed on to it. The answers depend on the global mount list and the current mount,
// so every test sets those up first and the fixture clears them afterwards.
__attribute__((weak)) px_state_ctx_t px_state_ctx;

namespace {

class VfsLookup : public ::testing::Test {
protected:
    // The number is the length of the mount path. The filesystem objects stay null because the
    // tests look only at which record is returned.
    px_vfs_mount_t root = {"/", 1, PX_OBJ_NULL, nullptr};
    px_vfs_mount_t sd = {"/sd", 3, PX_OBJ_NULL, nullptr};
    void SetUp() override {
        PX_STATE_VM(vfs_mount_table) = nullptr;
        PX_STATE_VM(vfs_cur) = PX_VFS_ROOT;
    }
    void TearDown() override {
        // The records are members of the fixture, so the globals must not keep pointing at them
        // once it is destroyed.
        PX_STATE_VM(vfs_mount_table) = nullptr;
        PX_STATE_VM(vfs_cur) = PX_VFS_ROOT;
    }
    void mount_both() {
        // Newest first: /sd is found before the root mount.
        sd.next = &root;
        root.next = nullptr;
        PX_STATE_VM(vfs_mount_table) = &sd;
    }
};

// A null inner path means that the path result is not checked for that case.
struct lookup_case_t {
    const char *path;
    int mount;  // 0 root mount, 1 /sd, 2 PX_VFS_ROOT, 3 PX_VFS_NONE
    const char *inner;
};

// The tables are static, while the mount records have new addresses in each fixture, so cases name
// a mount by number.
px_vfs_mount_t *expected_mount(int which, px_vfs_mount_t *root, px_vfs_mount_t *sd) {
    switch (which) {
        case 0: return root;
        case 1: return sd;
        case 2: return PX_VFS_ROOT;
        default: return PX_VFS_NONE;
    }
}

TEST_F(VfsLookup, AbsolutePathsWithRootAndSubMount) {
    mount_both();
    // A mount matches only on a whole path component: "/sd" and "/sd/" both give "/", while "/sdx"
    // shares the letters but falls through to the root mount with its path intact.
    static const lookup_case_t cases[] = {
        {"/", 2, nullptr},
        {"", 2, nullptr},
        {"/sd", 1, "/"},
        {"/sd/", 1, "/"},
        {"/sd/x", 1, "/x"},
        {"/sd/a/b.txt", 1, "/a/b.txt"},
        {"/sdx", 0, "/sdx"},
        {"/s", 0, "/s"},
        {"/code.py", 0, "/code.py"},
        {"/lib/mod.py", 0, "/lib/mod.py"},
        {"x.py", 0, "x.py"},  // relative at the virtual root: like absolute, no "/"
    };
    for (const auto &c : cases) {
        const char *inner = nullptr;
        px_vfs_mount_t *m = px_vfs_lookup_path(c.path, &inner);
        EXPECT_EQ(m, expected_mount(c.mount, &root, &sd)) << c.path;
        if (c.inner != nullptr) {
            ASSERT_NE(inner, nullptr) << c.path;
            EXPECT_STREQ(inner, c.inner) << c.path;
        }
    }
}

TEST_F(VfsLookup, OnlyASubMountLeavesOtherPathsUnserved) {
    sd.next = nullptr;
    // Without a root mount, a path that matches nothing has no fallback and gets PX_VFS_NONE; "/"
    // alone still gives the root marker.
    PX_STATE_VM(vfs_mount_table) = &sd;
    static const lookup_case_t cases[] = {
        {"/sd/x", 1, "/x"},
        {"/code.py", 3, nullptr},
        {"/sdx", 3, nullptr},
        {"/", 2, nullptr},
    };
    for (const auto &c : cases) {
        const char *inner = nullptr;
        EXPECT_EQ(px_vfs_lookup_path(c.path, &inner), expected_mount(c.mount, &root, &sd)) << c.path;
        if (c.inner != nullptr) {
            EXPECT_STREQ(inner, c.inner) << c.path;
        }
    }
}

TEST_F(VfsLookup, NothingMounted) {
    const char *inner = nullptr;
    EXPECT_EQ(px_vfs_lookup_path("/a", &inner), PX_VFS_NONE);
    EXPECT_EQ(px_vfs_lookup_path("a", &inner), PX_VFS_NONE);
    EXPECT_EQ(px_vfs_lookup_path("/", &inner), PX_VFS_ROOT);
}

TEST_F(VfsLookup, RelativePathsGoToTheCurrentMountUnchanged) {
    mount_both();
    PX_STATE_VM(vfs_cur) = &sd;
    static const char *const paths[] = {"x", "a/b", "../up", "."};
    for (const char *p : paths) {
        const char *inner = nullptr;
        EXPECT_EQ(px_vfs_lookup_path(p, &inner), &sd) << p;
        // Comparing the pointers, not the text, shows that ".." and "." are left for the
        // filesystem to resolve.
        EXPECT_EQ(inner, p) << p;  // the very same string
    }
    // Absolute paths ignore the current mount.
    const char *inner = nullptr;
    EXPECT_EQ(px_vfs_lookup_path("/main.py", &inner), &root);
    EXPECT_STREQ(inner, "/main.py");
}

}  // namespace
