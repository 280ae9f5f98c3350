// zorvant drive mount DIR: the board's drive as a folder, as a desktop
// shows a plugged-in board.  The cable stays plugged in while mounted; the
// FAT driver keeps its cache for the session.  A file's contents are held
// in memory while it is open and written when it is closed (or synced), and
// every change ends with the device's cache synchronisation, so saving a
// file from an editor restarts the board's program.
//
// libfuse3 wants 64-bit file offsets: this file alone is built with them.
#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>

#include "sim/drive/drive_cli.h"
#include "sim/drive/drive_ops.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

namespace {

struct open_file {
    std::string path;
    std::vector<uint8_t> data;
    bool dirty = false;
};

struct session {
    std::unique_ptr<host_disk> disk;
    std::unique_ptr<host_volume> vol;
    std::map<uint64_t, open_file> files;
    uint64_t next_fh = 1;
};

session *g_session;

// Runs op and turns a drive error into the errno FUSE answers.  After a
// failed change the cache may hold what never reached the drive: it is
// dropped and the volume read afresh.
template <typename F>
int guarded(F op, bool changes = false) {
    try {
        op();
        return 0;
    } catch (const drive_error &e) {
        if (e.err != ENOENT) {
            fprintf(stderr, "zorvant drive: %s\n", e.what());
        }
        if (changes) {
            try {
                g_session->vol->reload();
            } catch (const drive_error &) {
            }
        }
        return -e.err;
    }
}

time_t fat_time(uint16_t fdate, uint16_t ftime) {
    struct tm tm = {};
    tm.tm_year = 80 + (fdate >> 9);
    tm.tm_mon = ((fdate >> 5) & 15) - 1;
    tm.tm_mday = fdate & 31;
    tm.tm_hour = ftime >> 11;
    tm.tm_min = (ftime >> 5) & 63;
    tm.tm_sec = (ftime & 31) * 2;
    tm.tm_isdst = -1;
    return fdate == 0 ? 0 : mktime(&tm);
}

void fill_stat(const drive_entry &e, struct stat *st) {
    memset(st, 0, sizeof *st);
    st->st_mode = e.is_dir ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    st->st_nlink = e.is_dir ? 2 : 1;
    st->st_size = (off_t)e.size;
    st->st_blocks = (blkcnt_t)((e.size + 511) / 512);
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_mtime = st->st_ctime = st->st_atime = fat_time(e.fdate, e.ftime);
}

host_volume &vol() {
    return *g_session->vol;
}

int op_getattr(const char *path, struct stat *st, fuse_file_info *fi) {
    if (fi != nullptr && g_session->files.count(fi->fh)) {
        // an open file's size is what it holds now
        drive_entry e = {"", false, g_session->files[fi->fh].data.size(), 0, 0};
        fill_stat(e, st);
        st->st_mtime = time(nullptr);
        return 0;
    }
    return guarded([&] {
        drive_entry e;
        if (!drive_stat(vol(), path, &e)) throw drive_error("no such file", ENOENT);
        fill_stat(e, st);
    });
}

int op_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t, fuse_file_info *, fuse_readdir_flags) {
    return guarded([&] {
        std::vector<drive_entry> list = drive_list(vol(), path);
        filler(buf, ".", nullptr, 0, (fuse_fill_dir_flags)0);
        filler(buf, "..", nullptr, 0, (fuse_fill_dir_flags)0);
        for (const drive_entry &e : list) {
            struct stat st;
            fill_stat(e, &st);
            filler(buf, e.name.c_str(), &st, 0, (fuse_fill_dir_flags)0);
        }
    });
}

int open_common(const char *path, fuse_file_info *fi, bool create) {
    return guarded([&] {
        open_file f;
        f.path = drive_path_normalise(path);
        if (create) {
            f.dirty = true;
        } else if ((fi->flags & O_TRUNC) == 0) {
            f.data = drive_read_file(vol(), f.path);
        } else {
            drive_entry e;
            if (!drive_stat(vol(), f.path, &e)) throw drive_error("no such file", ENOENT);
            f.dirty = true;
        }
        if (((fi->flags & O_ACCMODE) != O_RDONLY || create) && vol().write_protected()) {
            throw drive_error("the drive is write-protected", EROFS);
        }
        fi->fh = g_session->next_fh++;
        g_session->files[fi->fh] = std::move(f);
    });
}

int op_open(const char *path, fuse_file_info *fi) {
    return open_common(path, fi, false);
}

int write_back(open_file &f) {
    if (!f.dirty) return 0;
    return guarded(
        [&] {
            drive_write_file(vol(), f.path, f.data);
            vol().flush();
            f.dirty = false;
        },
        true);
}

int op_create(const char *path, mode_t, fuse_file_info *fi) {
    int r = open_common(path, fi, true);
    // the entry exists from now on, as on any filesystem
    return r != 0 ? r : write_back(g_session->files[fi->fh]);
}

int op_read(const char *, char *buf, size_t size, off_t off, fuse_file_info *fi) {
    open_file &f = g_session->files[fi->fh];
    if (off < 0 || (uint64_t)off >= f.data.size()) return 0;
    size_t n = std::min(size, f.data.size() - (size_t)off);
    memcpy(buf, f.data.data() + off, n);
    return (int)n;
}

int op_write(const char *, const char *buf, size_t size, off_t off, fuse_file_info *fi) {
    open_file &f = g_session->files[fi->fh];
    // the drive is far smaller than this: the volume refuses it on closing
    if (off < 0 || (uint64_t)off + size > (64u << 20)) return -EFBIG;
    if (f.data.size() < (size_t)off + size) f.data.resize((size_t)off + size);
    memcpy(f.data.data() + off, buf, size);
    f.dirty = true;
    return (int)size;
}

int op_truncate(const char *path, off_t size, fuse_file_info *fi) {
    if (size < 0 || size > (64 << 20)) return -EFBIG;
    if (fi != nullptr && g_session->files.count(fi->fh)) {
        open_file &f = g_session->files[fi->fh];
        f.data.resize((size_t)size);
        f.dirty = true;
        return 0;
    }
    // a file we hold open (an editor's open with truncation): its close
    // writes it, so the drive never sees the cut-short file on its own
    std::string norm = drive_path_normalise(path);
    for (auto &[fh, held] : g_session->files) {
        if (held.path == norm) {
            held.data.resize((size_t)size);
            held.dirty = true;
            return 0;
        }
    }
    open_file f;
    f.path = norm;
    int r = guarded([&] { f.data = drive_read_file(vol(), f.path); });
    if (r != 0) return r;
    f.data.resize((size_t)size);
    f.dirty = true;
    return write_back(f);
}

int op_flush(const char *, fuse_file_info *fi) {
    return write_back(g_session->files[fi->fh]);
}

int op_fsync(const char *, int, fuse_file_info *fi) {
    return write_back(g_session->files[fi->fh]);
}

int op_release(const char *, fuse_file_info *fi) {
    int r = write_back(g_session->files[fi->fh]);
    g_session->files.erase(fi->fh);
    return r;
}

int op_unlink(const char *path) {
    return guarded(
        [&] {
            drive_remove(vol(), path);
            vol().flush();
        },
        true);
}

int op_mkdir(const char *path, mode_t) {
    return guarded(
        [&] {
            drive_make_dir(vol(), path);
            vol().flush();
        },
        true);
}

int op_rename(const char *from, const char *to, unsigned int flags) {
    if (flags != 0) return -EINVAL;
    return guarded(
        [&] {
            std::string a = drive_path_normalise(from), b = drive_path_normalise(to);
            drive_entry e;
            // renaming over a file replaces it, as editors saving expect
            if (drive_stat(vol(), b, &e) && !e.is_dir) drive_remove(vol(), b);
            host_volume::check(f_rename(vol().fs(), a.c_str(), b.c_str()), a);
            vol().flush();
        },
        true);
}

int op_statfs(const char *, struct statvfs *st) {
    return guarded([&] {
        memset(st, 0, sizeof *st);
        uint64_t csize = (uint64_t)vol().fs()->csize * 512;
        st->f_bsize = st->f_frsize = (unsigned long)csize;
        st->f_blocks = (fsblkcnt_t)(drive_total_bytes(vol()) / csize);
        st->f_bfree = st->f_bavail = (fsblkcnt_t)(drive_free_bytes(vol()) / csize);
        st->f_namemax = 255;
    });
}

// FAT keeps no owners or permissions; times are set by writing.
int op_chmod(const char *, mode_t, fuse_file_info *) {
    return 0;
}
int op_chown(const char *, uid_t, gid_t, fuse_file_info *) {
    return 0;
}
int op_utimens(const char *, const struct timespec[2], fuse_file_info *) {
    return 0;
}

}  // namespace

int drive_mount(const std::string &image, const std::string &mountpoint) {
    session s;
    try {
        s.disk = open_drive(image, true);
        s.vol = std::make_unique<host_volume>(*s.disk);
    } catch (const drive_error &e) {
        fprintf(stderr, "zorvant drive: %s\n", e.what());
        return 1;
    }
    g_session = &s;
    static fuse_operations ops = {};
    ops.getattr = op_getattr;
    ops.readdir = op_readdir;
    ops.open = op_open;
    ops.create = op_create;
    ops.read = op_read;
    ops.write = op_write;
    ops.truncate = op_truncate;
    ops.flush = op_flush;
    ops.fsync = op_fsync;
    ops.release = op_release;
    ops.unlink = op_unlink;
    ops.rmdir = op_unlink;
    ops.mkdir = op_mkdir;
    ops.rename = op_rename;
    ops.statfs = op_statfs;
    ops.chmod = op_chmod;
    ops.chown = op_chown;
    ops.utimens = op_utimens;

    const char *argv[] = {"zorvant-drive", "-o", "fsname=zorvantix,subtype=zorvant,default_permissions"};
    fuse_args args = FUSE_ARGS_INIT(3, (char **)argv);
    fuse *f = fuse_new(&args, &ops, sizeof ops, nullptr);
    int status = 1;
    if (f == nullptr) {
        fprintf(stderr, "zorvant drive: FUSE is not available here\n");
    } else if (fuse_mount(f, mountpoint.c_str()) != 0) {
        fprintf(stderr, "zorvant drive: cannot mount on %s (is /dev/fuse there, and the folder empty?)\n",
                mountpoint.c_str());
    } else {
        fuse_set_signal_handlers(fuse_get_session(f));
        printf("%s mounted at %s (Ctrl-C or fusermount3 -u to unmount)\n", s.disk->where().c_str(),
               mountpoint.c_str());
        fflush(stdout);
        status = fuse_loop(f) == 0 ? 0 : 1;
        fuse_remove_signal_handlers(fuse_get_session(f));
        fuse_unmount(f);
    }
    if (f != nullptr) fuse_destroy(f);
    fuse_opt_free_args(&args);
    g_session = nullptr;
    return status;
}
