// The FAT layer against the volumes other implementations make and check:
// every image written here passes fsck.fat -n and is read back with mtools;
// volumes made by mkfs.fat and mcopy are read here.  Also the layer's own
// rules (names, renames, seeks, full volumes) and the order of its writes
// under power cuts at any sector write.
#include "ports/zephyr-zv/platform/fatfs/ff.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Sector store behind the FF_DISKIO callbacks. The tests change its switches between calls on a
// mounted volume, so the callbacks read them afresh on each request and nothing here may be
// cached.
struct RamDisk {
    std::vector<BYTE> data;
    bool protect = false;
    long writes_left = -1;  // >= 0: writes beyond this many are lost (power cut)
    // Counts sectors handed to rd_write, including those lost after the cut, so the figure does
    // not depend on writes_left.
    long writes = 0;
    bool fail_sync = false;
};

DRESULT rd_read(void *drv, BYTE *buf, LBA_t sector, UINT count) {
    RamDisk *d = (RamDisk *)drv;
    // A request that runs past the end of the image fails as a whole, before any byte is copied.
    if ((size_t)(sector + count) * 512 > d->data.size()) {
        return RES_ERROR;
    }
    memcpy(buf, d->data.data() + (size_t)sector * 512, (size_t)count * 512);
    return RES_OK;
}

// The budget is spent per sector, not per request, so a cut can fall inside a multi-sector write.
// With writes_left = 2 and count = 4, the first two sectors are stored, the last two are dropped,
// and writes grows by 4. The result is still RES_OK, so the layer never learns of the cut and
// carries on with the workload.
DRESULT rd_write(void *drv, const BYTE *buf, LBA_t sector, UINT count) {
    RamDisk *d = (RamDisk *)drv;
    if ((size_t)(sector + count) * 512 > d->data.size()) {
        return RES_ERROR;
    }
    for (UINT i = 0; i < count; i++) {
        d->writes++;
        // Zero means the budget is used up, while a negative value means no limit. The countdown
        // below must therefore stop at 0, because a step down to -1 would switch the power back
        // on.
        if (d->writes_left == 0) {
            continue;  // the power is off: nothing more reaches the disk
        }
        if (d->writes_left > 0) {
            d->writes_left--;
        }
        memcpy(d->data.data() + (size_t)(sector + i) * 512, buf + (size_t)i * 512, 512);
    }
    return RES_OK;
}

DRESULT rd_ioctl(void *drv, BYTE cmd, void *buff) {
    RamDisk *d = (RamDisk *)drv;
    switch (cmd) {
        // The sectors are already in the vector, so a sync has nothing to do except report the
        // outcome the test asked for.
        case CTRL_SYNC: return d->fail_sync ? RES_ERROR : RES_OK;
        case GET_SECTOR_COUNT: *(LBA_t *)buff = (LBA_t)(d->data.size() / 512); return RES_OK;
        case GET_SECTOR_SIZE: *(WORD *)buff = 512; return RES_OK;
        case GET_BLOCK_SIZE: *(DWORD *)buff = 1; return RES_OK;
        // Both commands give the same answer, taken from protect at that moment, so a test can
        // protect and unprotect a volume without mounting it again.
        case IOCTL_INIT:
        case IOCTL_STATUS: *(DSTATUS *)buff = d->protect ? STA_PROTECT : 0; return RES_OK;
    }
    return RES_PARERR;
}

DWORD rd_time(void) {
    // Packed FAT time stamp: years since 1980 from bit 25, month from 21, day from 16, hour from
    // 11, minute from 5, and seconds in units of two, so 28 stands for 56 seconds. Being fixed, it
    // gives repeated runs the same directory entries.
    return (DWORD)(2024 - 1980) << 25 | 5u << 21 | 17u << 16 | 12u << 11 | 34u << 5 | 28u;
}

// A constant, so that the serial number read back by f_getlabel can be compared with a known
// value.
DWORD rd_volid(void *) {
    return 0x1234ABCD;
}

// Filled by position, so the order must follow the members of FF_DISKIO.
const FF_DISKIO ram_dio = {rd_read, rd_write, rd_ioctl, rd_time, rd_volid, nullptr, nullptr};

// Ties a disk to the filesystem object that works on it. fs.drv holds the address of the disk
// member, so a Vol must stay where it was built: a copy would still point at the disk of the first
// object.
struct Vol {
    RamDisk disk;
    FATFS fs;
    // With 0 sectors the disk starts empty and the test assigns a loaded image to disk.data. That
    // is fine after construction, because fs.drv points at the RamDisk and not at its bytes.
    explicit Vol(size_t sectors, BYTE part = 0) {
        disk.data.assign(sectors * 512, 0);
        // Must come before the three assignments below, which it would otherwise wipe.
        memset(&fs, 0, sizeof(fs));
        fs.dio = &ram_dio;
        fs.drv = &disk;
        fs.part = part;
    }
    // An au of 0 leaves the cluster size to f_mkfs, as the other zeros do for their settings. The
    // work buffer holds a single sector.
    FRESULT mkfs(BYTE fmt, DWORD au = 0) {
        BYTE work[512];
        MKFS_PARM opt = {fmt, 0, 0, 0, au};
        return f_mkfs(&fs, &opt, work, sizeof(work));
    }
};

// A temporary image file, removed with the object.
struct TempImage {
    std::string path;
    TempImage() {
        // An array and not a pointer to a literal, because mkstemp writes the chosen name over the
        // XXXXXX.
        char tmpl[] = "/tmp/zv_fatfs_XXXXXX";
        int fd = mkstemp(tmpl);
        EXPECT_GE(fd, 0);
        // Only the name is kept. save, load and the external tools each open the file by path.
        close(fd);
        path = tmpl;
    }
    ~TempImage() {
        unlink(path.c_str());
    }
    // A non-zero from drops that many leading bytes, which turns a partitioned disk into a bare
    // volume that fsck.fat can take. A failed open is recorded by ASSERT_NE, but that leaves only
    // this method and the caller goes on.
    void save(const std::vector<BYTE> &data, size_t from = 0) {
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(data.data() + from, 1, data.size() - from, f);
        fclose(f);
    }
    std::vector<BYTE> load() {
        std::vector<BYTE> out;
        FILE *f = fopen(path.c_str(), "rb");
        // EXPECT and not ASSERT, since the fatal form returns without a value and cannot be used
        // in a function that returns one. The null case is therefore handled by hand and gives an
        // empty image.
        EXPECT_NE(f, nullptr);
        if (f == nullptr) {
            return out;
        }
        BYTE buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
            out.insert(out.end(), buf, buf + n);
        }
        fclose(f);
        return out;
    }
};

// Runs a shell command; its exit status, with standard output in *out.
int run(const std::string &cmd, std::string *out = nullptr) {
    // Standard error is merged into the captured text, so a failed check can print the tool's own
    // complaint.
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr) {
        return -1;
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        text.append(buf, n);
    }
    int st = pclose(p);
    if (out != nullptr) {
        *out = text;
    }
    // A command ended by a signal has no exit status and gives -1, the same as a shell that could
    // not be started.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        // The step of 7 walks through all 26 letters, and i / 511 moves the sequence on by one
        // letter every 511 bytes, so the text is not a plain 26-byte cycle. With seed 1 the first
        // values are 13, 20 and 27 % 26 = 1, giving "nub".
        s[i] = (char)('a' + (i * 7 + seed * 13 + i / 511) % 26);
    }
    return s;
}

// The default mode replaces an existing file. A failed ASSERT marks the test as failed but leaves
// only this helper, so the caller's next line still runs.
void write_file(FATFS *fs, const char *path, const std::string &content, BYTE mode = FA_WRITE | FA_CREATE_ALWAYS) {
    FIL f;
    ASSERT_EQ(f_open(fs, &f, path, mode), FR_OK) << path;
    UINT bw = 0;
    // Uneven pieces cross sector and cluster edges both ways.
    size_t done = 0, step = 700;
    // Pieces alternate between 700 and 4096 bytes, so 5000 bytes go out as 700, 4096 and 204.
    // Empty content skips the loop, and the file is only created and closed.
    while (done < content.size()) {
        size_t n = std::min(step, content.size() - done);
        ASSERT_EQ(f_write(&f, content.data() + done, (UINT)n, &bw), FR_OK);
        ASSERT_EQ(bw, n);
        done += n;
        step = step == 700 ? 4096 : 700;
    }
    ASSERT_EQ(f_close(&f), FR_OK);
}

// Reads until a read comes back short. A file of 3000 bytes takes three reads, 1500, 1500 and 0,
// because a full buffer does not yet show the end.
std::string read_file(FATFS *fs, const char *path) {
    FIL f;
    EXPECT_EQ(f_open(fs, &f, path, FA_READ), FR_OK) << path;
    std::string out;
    char buf[1500];
    UINT br;
    do {
        EXPECT_EQ(f_read(&f, buf, sizeof(buf), &br), FR_OK);
        out.append(buf, br);
    } while (br == sizeof(buf));
    f_close(&f);
    return out;
}

std::vector<std::string> list_dir(FATFS *fs, const char *path) {
    std::vector<std::string> names;
    DIR d;
    EXPECT_EQ(f_opendir(fs, &d, path), FR_OK);
    FILINFO fno;
    // The end of a directory is FR_OK with an empty name, not an error code, so both conditions
    // are needed. Names come back in the order of the directory, unsorted.
    while (f_readdir(&d, &fno) == FR_OK && fno.fname[0] != 0) {
        names.push_back(fno.fname);
    }
    f_closedir(&d);
    return names;
}

const char *kLongName = "A rather long file name, with spaces.txt";
const char *kUnicodeName = "Grüße-café-Ωmega.txt";

// A tree with the kinds of names and sizes that exercise the layout.
void populate(FATFS *fs) {
    ASSERT_EQ(f_mkdir(fs, "lib"), FR_OK);
    ASSERT_EQ(f_mkdir(fs, "lib/Deeper Directory"), FR_OK);
    write_file(fs, "code.py", "print('hello')\n");
    // 513 bytes is one more than a sector, so the second sector holds a single byte.
    write_file(fs, "README.TXT", pattern(513, 1));
    write_file(fs, kLongName, pattern(5000, 2));
    write_file(fs, kUnicodeName, pattern(1, 3));
    write_file(fs, "lib/Deeper Directory/MixedCase.Py", pattern(70000, 4));
    write_file(fs, "empty", "");
    // Enough entries to push the subdirectory past one cluster.
    for (int i = 0; i < 40; i++) {
        char name[64];
        // Each of these names has 19 characters, which takes two long-name entries of 13
        // characters and one short entry. That is 96 bytes a file and 3840 bytes for the 40 files.
        snprintf(name, sizeof(name), "lib/module_number_%02d.py", i);
        // The content is the file's own path, so an entry that leads to the wrong clusters shows
        // up when the file is read.
        write_file(fs, name, std::string(name));
    }
}

// Expects exactly the tree that populate makes, so names, sizes and pattern seeds must be changed
// in both places. offset is empty or an mtools "@@bytes" suffix giving where the volume starts in
// the image.
void check_with_mtools(const std::string &image, const std::string &offset) {
    std::string out;
    // The quotes close before the offset, and the shell joins the two into one argument.
    std::string img = "'" + image + "'" + offset;
    ASSERT_EQ(run("MTOOLS_SKIP_CHECK=1 mdir -i " + img + " -/ -b ::", &out), 0) << out;
    for (const char *n : {"::/code.py", "::/README.TXT", "::/A rather long file name, with spaces.txt",
                          "::/Grüße-café-Ωmega.txt", "::/lib/Deeper Directory/MixedCase.Py", "::/empty",
                          "::/lib/module_number_39.py"}) {
        EXPECT_NE(out.find(n), std::string::npos) << n << " missing from\n" << out;
    }
    struct {
        // Pasted into a shell command as it stands, so a path with spaces carries its own quotes.
        const char *path;
        std::string content;
    } files[] = {
        {"::/code.py", "print('hello')\n"},
        {"::/README.TXT", pattern(513, 1)},
        {"\"::/A rather long file name, with spaces.txt\"", pattern(5000, 2)},
        {"::/Grüße-café-Ωmega.txt", pattern(1, 3)},
        {"\"::/lib/Deeper Directory/MixedCase.Py\"", pattern(70000, 4)},
        {"::/lib/module_number_17.py", "lib/module_number_17.py"},
    };
    for (auto &f : files) {
        ASSERT_EQ(run("MTOOLS_SKIP_CHECK=1 mtype -i " + img + " " + f.path, &out), 0) << f.path << out;
        // The comparison is exact, and run merges standard error, so even a warning from mtype
        // would make it fail.
        EXPECT_EQ(out, f.content) << f.path;
    }
}

// The -n option checks without writing to the image. No offset is passed, so the image must begin
// with the volume's boot sector.
void check_fsck(const std::string &image, const char *what) {
    std::string out;
    EXPECT_EQ(run("fsck.fat -n '" + image + "'", &out), 0) << what << "\n" << out;
}

}  // namespace

// Each FAT type, formatted and filled by the layer, is clean for fsck.fat
// and reads back identically through mtools.
TEST(FatLayer, FormatsAreCleanAndReadByMtools) {
    struct {
        // The FAT type follows from the number of clusters: below 4085 is FAT12, below 65525 is
        // FAT16, and more is FAT32. 1008 sectors can never reach 4085 clusters, while 72000
        // sectors can pass 65525 only with one sector per cluster.
        size_t sectors;
        BYTE fmt;
        BYTE type;
    } cases[] = {
        {1008, FM_FAT | FM_SFD, FS_FAT12},
        {16384, FM_FAT | FM_SFD, FS_FAT16},
        {72000, FM_FAT32 | FM_SFD, FS_FAT32},
        {20000, FM_ANY, FS_FAT16},  // with a partition table
    };
    for (auto &c : cases) {
        Vol v(c.sectors);
        ASSERT_EQ(v.mkfs(c.fmt), FR_OK);
        ASSERT_EQ(f_mount(&v.fs), FR_OK);
        ASSERT_EQ(v.fs.fs_type, c.type);
        populate(&v.fs);
        ASSERT_EQ(f_setlabel(&v.fs, "Zorvantix"), FR_OK);
        char label[34];
        DWORD vsn;
        ASSERT_EQ(f_getlabel(&v.fs, label, &vsn), FR_OK);
        // The label was set in mixed case and is stored in capitals.
        EXPECT_STREQ(label, "ZORVANTIX");
        EXPECT_EQ(vsn, 0x1234ABCDu);
        TempImage img;
        img.save(v.disk.data);
        bool table = !(c.fmt & FM_SFD);
        // Without FM_SFD the volume follows a partition table and starts at sector 63, which is
        // byte 32256.
        std::string offset = table ? "@@" + std::to_string(63 * 512) : "";
        if (table) {
            TempImage part;
            part.save(v.disk.data, 63 * 512);
            check_fsck(part.path, "partitioned");
        } else {
            check_fsck(img.path, "whole disk");
        }
        check_with_mtools(img.path, offset);
        std::string out;
        run("MTOOLS_SKIP_CHECK=1 mlabel -s -i '" + img.path + "'" + offset + " ::", &out);
        EXPECT_NE(out.find("ZORVANTIX"), std::string::npos) << out;
    }
}

// A volume inside partition 1 of a table the disk already has (the
// internal drive's layout: the table in sector 0, the volume from sector 1).
TEST(FatLayer, FormatsInsideAnExistingPartition) {
    // One sector for the table and 1008 for the volume. Part 1 makes the layer look the volume up
    // in the table.
    Vol v(1009, 1);
    BYTE *mbr = v.disk.data.data();
    // The first table entry is at byte 446, with the type at +4, the first sector at +8 and the
    // sector count at +12, low byte first. 0xF0 + 0x03 * 256 = 240 + 768 = 1008.
    mbr[446 + 4] = 0x06;
    mbr[446 + 8] = 1;
    mbr[446 + 12] = 0xF0;
    mbr[446 + 13] = 0x03;  // 1008 sectors
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    ASSERT_EQ(v.mkfs(FM_ANY), FR_OK);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    EXPECT_EQ(v.fs.volbase, 1u);
    EXPECT_EQ(v.fs.fs_type, FS_FAT12);
    populate(&v.fs);
    DWORD nfree;
    ASSERT_EQ(f_getfree(&v.fs, &nfree), FR_OK);
    EXPECT_GT(nfree, 0u);
    // n_fatent includes the two reserved FAT entries, so n_fatent - 2 is the number of clusters.
    // Fewer must be free now that populate has used some.
    EXPECT_LT(nfree, v.fs.n_fatent - 2);
    TempImage part;
    part.save(v.disk.data, 512);
    check_fsck(part.path, "partition 1");
    TempImage img;
    img.save(v.disk.data);
    check_with_mtools(img.path, "@@512");
    // A volume too small for FAT32 is refused so the caller can fall back.
    EXPECT_EQ(v.mkfs(FM_FAT32), FR_MKFS_ABORTED);
}

// Volumes made by mkfs.fat and filled by mtools are read here.
TEST(FatLayer, ReadsForeignVolumes) {
    for (int bits : {12, 16, 32}) {
        TempImage img;
        TempImage src;
        // mkfs.fat -C creates the image itself and refuses a file that exists, so the placeholder
        // goes first. The destructor still removes the new file, as the path is the same.
        unlink(img.path.c_str());
        // Sizes are in KiB, so 40000 is 80000 sectors. With -s 1 that leaves more than the 65525
        // clusters FAT32 needs.
        const char *kib = bits == 32 ? "40000" : bits == 16 ? "20000" : "1000";
        std::string out;
        ASSERT_EQ(run("mkfs.fat -F " + std::to_string(bits) + (bits == 32 ? " -s 1" : "") + " -n FOREIGN -C '" + img.path + "' " + kib, &out), 0)
            << out;
        std::string body = pattern(9000, 7);
        src.save(std::vector<BYTE>(body.begin(), body.end()));
        std::string m = "MTOOLS_SKIP_CHECK=1 ";
        std::string i = " -i '" + img.path + "' ";
        ASSERT_EQ(run(m + "mmd" + i + "::/Sub\\ Folder", &out), 0) << out;
        ASSERT_EQ(run(m + "mcopy" + i + "'" + src.path + "' '::/Sub Folder/Long name from mtools.bin'", &out), 0)
            << out;
        ASSERT_EQ(run(m + "mcopy" + i + "'" + src.path + "' ::/SHORT.DAT", &out), 0) << out;

        Vol v(0);
        v.disk.data = img.load();
        ASSERT_EQ(f_mount(&v.fs), FR_OK) << bits;
        EXPECT_EQ(v.fs.fs_type, bits == 12 ? FS_FAT12 : bits == 16 ? FS_FAT16 : FS_FAT32);
        EXPECT_EQ(read_file(&v.fs, "/Sub Folder/Long name from mtools.bin"), pattern(9000, 7));
        EXPECT_EQ(read_file(&v.fs, "short.dat"), pattern(9000, 7));
        auto names = list_dir(&v.fs, "/Sub Folder");
        // One name only: the "." and ".." entries and the pieces of the long name are not listed.
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0], "Long name from mtools.bin");
        char label[34];
        ASSERT_EQ(f_getlabel(&v.fs, label, nullptr), FR_OK);
        EXPECT_STREQ(label, "FOREIGN");
        // And written back: still clean for fsck.fat.
        write_file(&v.fs, "/Sub Folder/added here.txt", pattern(3000, 8));
        ASSERT_EQ(f_unlink(&v.fs, "SHORT.DAT"), FR_OK);
        img.save(v.disk.data);
        check_fsck(img.path, "foreign volume written");
    }
}

TEST(FatLayer, NamesAndDirectories) {
    Vol v(2048);
    ASSERT_EQ(v.mkfs(FM_FAT | FM_SFD), FR_OK);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    FATFS *fs = &v.fs;
    write_file(fs, "hello.txt", "x");
    // Lookup ignores letter case; listing keeps the stored spelling.
    FILINFO fno;
    EXPECT_EQ(f_stat(fs, "HELLO.TXT", &fno), FR_OK);
    EXPECT_EQ(list_dir(fs, "/"), std::vector<std::string>{"hello.txt"});
    // Renaming onto the same entry in another case renames it.
    ASSERT_EQ(f_rename(fs, "hello.txt", "Hello.TXT"), FR_OK);
    EXPECT_EQ(list_dir(fs, "/"), std::vector<std::string>{"Hello.TXT"});
    EXPECT_EQ(read_file(fs, "hello.txt"), "x");
    write_file(fs, "other", "y");
    // Another file already has this name apart from case, so the rename is refused and not treated
    // as a change of spelling.
    EXPECT_EQ(f_rename(fs, "other", "hello.txt"), FR_EXIST);
    // Invalid names.
    FIL f;
    for (const char *bad : {"a*b", "what?", "a:b", "", "...", "tab\there"}) {
        EXPECT_EQ(f_open(fs, &f, bad, FA_WRITE | FA_CREATE_ALWAYS), FR_INVALID_NAME) << bad;
    }
    // 255 characters is the longest name allowed: 256 is refused here and 255 is accepted on the
    // next line.
    EXPECT_EQ(f_open(fs, &f, std::string(256, 'n').c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_INVALID_NAME);
    ASSERT_EQ(f_open(fs, &f, std::string(255, 'n').c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    // A missing directory on the way gives FR_NO_PATH, while a missing last component gives
    // FR_NO_FILE.
    EXPECT_EQ(f_open(fs, &f, "nodir/x", FA_READ), FR_NO_PATH);
    EXPECT_EQ(f_open(fs, &f, "missing", FA_READ), FR_NO_FILE);
    // Directories: current directory, "..", removal rules.
    ASSERT_EQ(f_mkdir(fs, "Top Level"), FR_OK);
    ASSERT_EQ(f_mkdir(fs, "Top Level/second"), FR_OK);
    EXPECT_EQ(f_mkdir(fs, "Top Level"), FR_EXIST);
    ASSERT_EQ(f_chdir(fs, "Top Level/second"), FR_OK);
    char cwd[96];
    ASSERT_EQ(f_getcwd(fs, cwd, sizeof(cwd)), FR_OK);
    EXPECT_STREQ(cwd, "/Top Level/second");
    EXPECT_EQ(f_chdir(fs, "no such"), FR_NO_PATH);
    ASSERT_EQ(f_getcwd(fs, cwd, sizeof(cwd)), FR_OK);
    EXPECT_STREQ(cwd, "/Top Level/second");  // unchanged by the failure
    // Relative to "/Top Level/second", so the file lands in "/Top Level".
    write_file(fs, "../beside.txt", "z");
    EXPECT_EQ(read_file(fs, "/Top Level/beside.txt"), "z");
    EXPECT_EQ(f_unlink(fs, "/Top Level"), FR_DENIED);  // not empty
    EXPECT_EQ(f_unlink(fs, "."), FR_INVALID_NAME);
    // A directory cannot move into itself.
    EXPECT_EQ(f_rename(fs, "/Top Level", "/Top Level/second/inside"), FR_INVALID_NAME);
    // Leaves "second" before it is moved and later deleted, so the current directory is not the
    // one being changed.
    ASSERT_EQ(f_chdir(fs, "/"), FR_OK);
    ASSERT_EQ(f_rename(fs, "Top Level/second", "moved"), FR_OK);
    // After the move, ".." must lead to the new parent, the root, and no longer to "Top Level".
    ASSERT_EQ(f_chdir(fs, "moved/.."), FR_OK);
    ASSERT_EQ(f_getcwd(fs, cwd, sizeof(cwd)), FR_OK);
    EXPECT_STREQ(cwd, "/");
    EXPECT_EQ(f_unlink(fs, "moved"), FR_OK);
    TempImage img;
    img.save(v.disk.data);
    check_fsck(img.path, "names");
}

TEST(FatLayer, SeeksAndFullVolumes) {
    Vol v(1008);
    ASSERT_EQ(v.mkfs(FM_FAT | FM_SFD), FR_OK);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    FATFS *fs = &v.fs;
    std::string data = pattern(40000, 9);
    write_file(fs, "data.bin", data);
    // A read-only file with a cluster link map seeks without the FAT.
    FIL f;
    ASSERT_EQ(f_open(fs, &f, "data.bin", FA_READ), FR_OK);
    // Two passes build the map. The first offers room for only two items, fails, and leaves the
    // needed length in probe[0]. The second passes a table of that size, with its capacity in the
    // first item.
    DWORD probe[2] = {2, 0};
    f.cltbl = probe;
    ASSERT_EQ(f_lseek(&f, CREATE_LINKMAP), FR_NOT_ENOUGH_CORE);
    std::vector<DWORD> map(probe[0]);
    map[0] = probe[0];
    f.cltbl = map.data();
    ASSERT_EQ(f_lseek(&f, CREATE_LINKMAP), FR_OK);
    // The positions go backwards as well as forwards, and 512 and 1024 sit on sector edges. 39999
    // leaves one byte to read, which substr matches by clamping in the same way.
    for (FSIZE_t pos : {39999u, 512u, 0u, 20001u, 1024u}) {
        ASSERT_EQ(f_lseek(&f, pos), FR_OK);
        char buf[100];
        UINT br;
        ASSERT_EQ(f_read(&f, buf, sizeof(buf), &br), FR_OK);
        EXPECT_EQ(std::string(buf, br), data.substr(pos, 100)) << pos;
    }
    ASSERT_EQ(f_lseek(&f, 50000), FR_OK);  // reading: stops at the end
    EXPECT_EQ(f_tell(&f), 40000u);
    f_close(&f);
    // Writing: a seek past the end fills with zeros; one past the free
    // space is refused and changes nothing.
    ASSERT_EQ(f_open(fs, &f, "grow.bin", FA_WRITE | FA_READ | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_lseek(&f, 3000), FR_OK);
    EXPECT_EQ(f_size(&f), 3000u);
    UINT bw;
    ASSERT_EQ(f_write(&f, "end", 3, &bw), FR_OK);
    // The whole disk has 1008 * 512 = 516096 bytes, so this seek can never be met. Size and
    // position must stay at 3003, the 3000 zeros plus "end".
    EXPECT_EQ(f_lseek(&f, 100000000), FR_DENIED);
    EXPECT_EQ(f_size(&f), 3003u);
    EXPECT_EQ(f_tell(&f), 3003u);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(read_file(fs, "grow.bin"), std::string(3000, '\0') + "end");
    DWORD before;
    ASSERT_EQ(f_getfree(fs, &before), FR_OK);
    // Fill the volume: the write comes up short, nothing is corrupted.
    ASSERT_EQ(f_open(fs, &f, "fill.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    std::string chunk(4096, 'F');
    size_t total = 0;
    for (;;) {
        ASSERT_EQ(f_write(&f, chunk.data(), (UINT)chunk.size(), &bw), FR_OK);
        total += bw;
        // A full volume is not an error code: f_write returns FR_OK with bw below the request, so
        // only the count ends the loop.
        if (bw < chunk.size()) {
            break;
        }
    }
    ASSERT_EQ(f_close(&f), FR_OK);
    // The file must take every free cluster to its last byte. The FAT12 root directory has a fixed
    // size, so the new entry costs no cluster.
    EXPECT_EQ(total, (size_t)before * 512 * fs->csize);
    DWORD nfree;
    ASSERT_EQ(f_getfree(fs, &nfree), FR_OK);
    EXPECT_EQ(nfree, 0u);
    // A new directory needs a cluster of its own, and none is left.
    EXPECT_EQ(f_mkdir(fs, "no room"), FR_DENIED);
    ASSERT_EQ(f_unlink(fs, "fill.bin"), FR_OK);
    ASSERT_EQ(f_getfree(fs, &nfree), FR_OK);
    EXPECT_EQ(nfree, before);
    EXPECT_EQ(read_file(fs, "data.bin"), data);
    // Truncation at the position.
    ASSERT_EQ(f_open(fs, &f, "data.bin", FA_WRITE | FA_READ), FR_OK);
    ASSERT_EQ(f_lseek(&f, 1234), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(read_file(fs, "data.bin"), data.substr(0, 1234));
    TempImage img;
    img.save(v.disk.data);
    check_fsck(img.path, "after filling");
}

TEST(FatLayer, ProtectionErrorsAndExfat) {
    Vol v(1008);
    ASSERT_EQ(v.mkfs(FM_FAT | FM_SFD), FR_OK);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    write_file(&v.fs, "a.txt", "abc");
    v.disk.protect = true;
    FIL f;
    EXPECT_EQ(f_open(&v.fs, &f, "b.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_mkdir(&v.fs, "d"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_unlink(&v.fs, "a.txt"), FR_WRITE_PROTECTED);
    // Protection stops changes only; reading still works.
    EXPECT_EQ(read_file(&v.fs, "a.txt"), "abc");
    v.disk.protect = false;
    // A failing disk sync is reported, and the file stays open for a retry.
    ASSERT_EQ(f_open(&v.fs, &f, "a.txt", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    UINT bw;
    ASSERT_EQ(f_write(&f, "def", 3, &bw), FR_OK);
    v.disk.fail_sync = true;
    EXPECT_EQ(f_close(&f), FR_DISK_ERR);
    v.disk.fail_sync = false;
    EXPECT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(read_file(&v.fs, "a.txt"), "abcdef");
    // exFAT is recognised and refused.
    Vol x(4096);
    // The literal is split because a hex escape takes every hex digit that follows, and the E of
    // EXFAT would be read as part of \x90. The 11 bytes are a 3-byte jump and the 8-byte name.
    memcpy(x.disk.data.data(), "\xEB\x76\x90" "EXFAT   ", 11);
    x.disk.data[510] = 0x55;
    x.disk.data[511] = 0xAA;
    EXPECT_EQ(f_mount(&x.fs), FR_NO_FILESYSTEM);
    // Exfat and blank disks give the same result code, so this flag is what tells them apart.
    EXPECT_EQ(x.fs.exfat, 1);
    Vol blank(4096);
    EXPECT_EQ(f_mount(&blank.fs), FR_NO_FILESYSTEM);
    EXPECT_EQ(blank.fs.exfat, 0);
}

// Power cut after every k-th sector write of a workload with sync points:
// fsck.fat -a repairs, fsck.fat -n then finds the volume clean, and every
// file synced before the cut reads back whole.
TEST(FatLayer, PowerCutsKeepSyncedFiles) {
    struct Step {
        const char *op;  // w: write+close, a: append+close, t: truncate, r: rename, d: delete, m: mkdir
        const char *a;
        const char *b;
        // Bytes to write for w and a, the size to keep for t, and 0 for the other steps.
        size_t n;
    };
    // The order matters: a and t look their file up in the model and use the result unchecked, so
    // an earlier step must have written it under that name.
    static const Step steps[] = {
        {"m", "logs", nullptr, 0},
        {"w", "logs/first log file.txt", nullptr, 3000},
        {"w", "keep.bin", nullptr, 9000},
        {"a", "logs/first log file.txt", nullptr, 1500},
        {"w", "victim.txt", nullptr, 700},
        {"r", "victim.txt", "renamed victim.txt", 0},
        {"t", "keep.bin", nullptr, 100},
        {"d", "renamed victim.txt", nullptr, 0},
        {"m", "logs/nested", nullptr, 0},
        {"w", "logs/nested/deep.dat", nullptr, 20000},
        {"r", "logs/nested", "moved dir", 0},
    };
    const size_t nsteps = sizeof(steps) / sizeof(steps[0]);
    // Runs the first upto steps on the volume and, beside it, on a plain list of names and
    // contents. The list follows what each step should do, whatever the calls return. expect needs
    // upto + 1 slots, and slot 0 keeps its initial empty state.
    auto apply = [&](FATFS *fs, size_t upto, std::vector<std::pair<std::string, std::string>> *expect) {
        // expect: the files and contents after each completed step.
        std::vector<std::pair<std::string, std::string>> files;
        auto find = [&](const std::string &n) {
            for (auto &p : files) {
                if (p.first == n) {
                    return &p;
                }
            }
            return (std::pair<std::string, std::string> *)nullptr;
        };
        for (size_t i = 0; i < upto; i++) {
            const Step &s = steps[i];
            // Seeded by the step's index, so a step writes the same bytes in every run.
            std::string content = pattern(s.n, (unsigned)i);
            FRESULT r = FR_OK;
            switch (s.op[0]) {
                case 'm': r = f_mkdir(fs, s.a); break;
                case 'w': {
                    FIL f;
                    UINT bw;
                    r = f_open(fs, &f, s.a, FA_WRITE | FA_CREATE_ALWAYS);
                    if (r == FR_OK) {
                        f_write(&f, content.data(), (UINT)content.size(), &bw);
                        r = f_close(&f);
                    }
                    if (find(s.a)) {
                        find(s.a)->second = content;
                    } else {
                        files.push_back({s.a, content});
                    }
                    break;
                }
                case 'a': {
                    FIL f;
                    UINT bw;
                    r = f_open(fs, &f, s.a, FA_WRITE | FA_OPEN_APPEND);
                    if (r == FR_OK) {
                        f_write(&f, content.data(), (UINT)content.size(), &bw);
                        r = f_close(&f);
                    }
                    find(s.a)->second += content;
                    break;
                }
                case 't': {
                    FIL f;
                    r = f_open(fs, &f, s.a, FA_WRITE);
                    if (r == FR_OK) {
                        f_lseek(&f, (FSIZE_t)s.n);
                        f_truncate(&f);
                        r = f_close(&f);
                    }
                    find(s.a)->second.resize(s.n);
                    break;
                }
                case 'r': {
                    r = f_rename(fs, s.a, s.b);
                    std::string from = s.a, to = s.b;
                    for (auto &p : files) {
                        // Matches by prefix, so renaming a directory also renames the files below
                        // it: "logs/nested/deep.dat" becomes "moved dir/deep.dat".
                        if (p.first.compare(0, from.size(), from) == 0) {
                            p.first = to + p.first.substr(from.size());
                        }
                    }
                    break;
                }
                case 'd': {
                    r = f_unlink(fs, s.a);
                    for (size_t k = 0; k < files.size(); k++) {
                        if (files[k].first == s.a) {
                            files.erase(files.begin() + (long)k);
                        }
                    }
                    break;
                }
            }
            (void)r;
            expect[i + 1] = files;
        }
    };
    // A clean run counts the writes and records the state after each step.
    std::vector<std::vector<std::pair<std::string, std::string>>> states(nsteps + 1);
    // Item k is the number of sector writes the first k steps take from the blank image. This is
    // what links a cut to the step it falls in.
    std::vector<long> writes_after(nsteps + 1);
    Vol base(1008);
    ASSERT_EQ(base.mkfs(FM_FAT | FM_SFD), FR_OK);
    // Every run starts from this one formatted image, so the same steps produce the same sequence
    // of writes.
    std::vector<BYTE> blank = base.disk.data;
    {
        Vol v(1008);
        v.disk.data = blank;
        ASSERT_EQ(f_mount(&v.fs), FR_OK);
        for (size_t k = 0; k <= nsteps; k++) {
            v.disk.data = blank;
            v.disk.writes = 0;
            // Mounted again after the bytes are replaced, because the layer's state would
            // otherwise describe the volume of the previous round.
            ASSERT_EQ(f_mount(&v.fs), FR_OK);
            std::vector<std::vector<std::pair<std::string, std::string>>> tmp(nsteps + 1);
            apply(&v.fs, k, tmp.data());
            states[k] = tmp[k];
            writes_after[k] = v.disk.writes;
        }
    }
    long total = writes_after[nsteps];
    ASSERT_GT(total, 50);
    TempImage img;
    int checked = 0;
    for (long cut = 1; cut < total; cut += 3) {
        Vol v(1008);
        v.disk.data = blank;
        ASSERT_EQ(f_mount(&v.fs), FR_OK);
        // Set only after mounting, so the whole budget goes to the workload.
        v.disk.writes_left = cut;
        std::vector<std::vector<std::pair<std::string, std::string>>> tmp(nsteps + 1);
        apply(&v.fs, nsteps, tmp.data());
        // The last step completed before the cut.
        size_t done = 0;
        // Finds the last step whose writes all fit before the cut. If the counts were 0, 5, 12 and
        // the cut 7, done would be 1 and steps[1] would be the one interrupted.
        while (done < nsteps && writes_after[done + 1] <= cut) {
            done++;
        }
        img.save(v.disk.data);
        std::string out;
        int st = run("fsck.fat -a '" + img.path + "'", &out);
        // fsck.fat -a returns 0 when nothing was wrong and 1 when it found errors and corrected
        // them; other results fail the test.
        ASSERT_TRUE(st == 0 || st == 1) << "cut " << cut << "\n" << out;
        ASSERT_EQ(run("fsck.fat -n '" + img.path + "'", &out), 0) << "cut " << cut << "\n" << out;
        Vol after(0);
        // Loads the image as repaired by fsck.fat, not the bytes left in v.disk.
        after.disk.data = img.load();
        ASSERT_EQ(f_mount(&after.fs), FR_OK);
        // Files the step in flight does not touch are intact.
        const Step &inflight = steps[done < nsteps ? done : nsteps - 1];
        for (auto &p : states[done]) {
            // rfind with position 0 is a test for a prefix, so when a directory is being renamed
            // the files under it are skipped too.
            bool touched = done < nsteps && (p.first.rfind(inflight.a, 0) == 0);
            if (touched) {
                continue;
            }
            EXPECT_EQ(read_file(&after.fs, p.first.c_str()), p.second) << "cut " << cut << " " << p.first;
        }
        checked++;
    }
    // Guards against a loop that checks almost nothing. With the smallest total allowed above, 51,
    // the cuts 1, 4, ... 49 make 17 rounds.
    EXPECT_GT(checked, 15);
}
