// The board's FAT filesystem layer: FAT12, FAT16 and FAT32 volumes on any
// device of 512-byte sectors, long names in UTF-8 with code page 437 short
// names, one volume record per mounted filesystem.
//
// The layer owns no device: each volume names its disk through a small table
// of functions (FF_DISKIO) and an opaque drive handle, so that the firmware's
// filesystem binding and a host-side tool can each build their own instances
// over different devices in one program.
//
// Memory: a volume keeps one 512-byte sector window (FATFS.win) through which
// every FAT and directory access goes; an open file keeps one 512-byte data
// buffer of its own (FIL.buf).  Nothing else is allocated.
//
// Crash ordering: data sectors reach the disk before the FAT sectors that
// link them, and those before the directory entry that gives the file its
// size; entries are unlinked before the clusters they held are freed.  Every
// FAT sector is written to each FAT copy in turn.  A power cut therefore
// leaves at worst unreferenced clusters, never a synced file pointing at data
// that was not written.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef unsigned int UINT;
typedef uint32_t LBA_t;
typedef uint32_t FSIZE_t;
typedef char TCHAR;  // paths and names are UTF-8

#define FF_SECTOR_SIZE (512)
// Longest long name in UTF-16 units (the FAT limit).
#define FF_MAX_LFN (255)

typedef enum {
    FR_OK = 0,
    FR_DISK_ERR,            // the disk failed a read, write or sync
    FR_INT_ERR,             // the volume's structures are inconsistent
    FR_NOT_READY,           // the disk did not initialise
    FR_NO_FILE,
    FR_NO_PATH,
    FR_INVALID_NAME,
    FR_DENIED,              // directory full, not empty, read-only entry, no space to grow
    FR_EXIST,
    FR_INVALID_OBJECT,      // the file or directory record is not open on a mounted volume
    FR_WRITE_PROTECTED,
    FR_INVALID_DRIVE,
    FR_NOT_ENABLED,
    FR_NO_FILESYSTEM,       // no FAT volume (an exFAT volume also lands here, see FATFS.exfat)
    FR_MKFS_ABORTED,        // the requested format does not fit the volume
    FR_TIMEOUT,
    FR_LOCKED,
    FR_NOT_ENOUGH_CORE,     // a caller's table or buffer is too small
    FR_TOO_MANY_OPEN_FILES,
    FR_INVALID_PARAMETER,
} FRESULT;

// ---------------------------------------------------------------------------
// Disk interface

typedef BYTE DSTATUS;
#define STA_NOINIT (0x01)
#define STA_NODISK (0x02)
#define STA_PROTECT (0x04)

typedef enum { RES_OK = 0, RES_ERROR, RES_WRPRT, RES_NOTRDY, RES_PARERR } DRESULT;

// disk ioctl commands
#define CTRL_SYNC (0)         // write back everything the disk caches
#define GET_SECTOR_COUNT (1)  // LBA_t
#define GET_SECTOR_SIZE (2)   // WORD
#define GET_BLOCK_SIZE (3)    // DWORD: erase block in sectors
#define IOCTL_INIT (5)        // DSTATUS: initialise the disk
#define IOCTL_STATUS (6)      // DSTATUS

typedef struct {
    DRESULT (*read)(void *drv, BYTE *buf, LBA_t sector, UINT count);
    DRESULT (*write)(void *drv, const BYTE *buf, LBA_t sector, UINT count);
    DRESULT (*ioctl)(void *drv, BYTE cmd, void *buff);
    // Timestamp for new and changed entries: bits 31-25 year-1980, 24-21
    // month, 20-16 day, 15-11 hour, 10-5 minute, 4-0 seconds/2.
    DWORD (*fattime)(void);
    // Volume serial for f_mkfs; null: derived from the timestamp.
    DWORD (*volid)(void *drv);
    // Optional: held around every operation on a volume of this disk, for a
    // disk shared with another thread that keeps the window coherent
    // (ff_window_update, ff_invalidate).  Must allow the owner to re-enter.
    void (*lock)(void *drv);
    void (*unlock)(void *drv);
} FF_DISKIO;

// ---------------------------------------------------------------------------
// Records

#define FS_FAT12 (1)
#define FS_FAT16 (2)
#define FS_FAT32 (3)

// A volume.  Before f_mount or f_mkfs the caller sets dio, drv and part.
typedef struct {
    const FF_DISKIO *dio;
    void *drv;        // the drive handle passed to every disk call
    BYTE part;        // 0: the whole disk or its first FAT partition; n: partition n of the MBR
    BYTE fs_type;     // 0 while not mounted, else FS_FAT12/16/32
    BYTE exfat;       // the last mount found an exFAT volume (not supported)
    BYTE n_fats;      // 1 or 2
    BYTE wflag;       // win differs from the disk
    BYTE fsi_flag;    // bit 0: FSINFO needs writing; bit 7: no FSINFO on this volume
    WORD id;          // mount generation, checked by open files and directories
    WORD n_rootdir;   // root directory entries (FAT12/16)
    WORD csize;       // sectors per cluster
    DWORD last_clst;  // the last cluster allocated (search hint)
    DWORD free_clst;  // free clusters, 0xFFFFFFFF when unknown
    DWORD cdir;       // start cluster of the current directory, 0 for the root
    DWORD n_fatent;   // FAT entries: clusters + 2
    DWORD fsize;      // sectors per FAT
    LBA_t volbase;    // first sector of the volume (its boot sector)
    LBA_t fatbase;    // first sector of the first FAT
    LBA_t dirbase;    // root directory: first sector (FAT12/16) or first cluster (FAT32)
    LBA_t database;   // first sector of cluster 2
    LBA_t winsect;    // the sector held in win, 0xFFFFFFFF for none
    BYTE win[FF_SECTOR_SIZE];
} FATFS;

typedef struct {
    FATFS *fs;
    WORD id;
    BYTE attr;
    DWORD sclust;     // first cluster, 0 for none (or the root of FAT12/16)
    FSIZE_t objsize;
} FFOBJID;

// An open file (560 bytes).
typedef struct {
    FFOBJID obj;
    BYTE flag;        // FA_ bits
    BYTE err;         // a fatal error stops the file
    FSIZE_t fptr;
    DWORD clust;      // cluster of fptr (of fptr-1 at a cluster boundary)
    LBA_t sect;       // sector held in buf, 0 for none
    LBA_t dir_sect;   // sector of the file's directory entry
    WORD dir_ofs;     // its byte offset there
    DWORD *cltbl;     // cluster link map for fast seeks, or null
    BYTE buf[FF_SECTOR_SIZE];
} FIL;

// An open directory.
typedef struct {
    FFOBJID obj;
    DWORD dptr;       // byte offset of the current entry
    DWORD clust;
    LBA_t sect;       // 0 at the end
    BYTE *dir;        // the entry in the volume's window
    BYTE fn[12];      // short name being looked up, then its flags
    DWORD blk_ofs;    // offset of the entry's first long-name part, 0xFFFFFFFF for none
} DIR;

typedef struct {
    FSIZE_t fsize;
    WORD fdate;       // bits 15-9 year-1980, 8-5 month, 4-0 day
    WORD ftime;       // bits 15-11 hour, 10-5 minute, 4-0 seconds/2
    BYTE fattrib;
    TCHAR altname[40];  // the short name (UTF-8)
    TCHAR fname[256];   // the long name, or the short name (UTF-8)
} FILINFO;

// f_open modes
#define FA_READ (0x01)
#define FA_WRITE (0x02)
#define FA_OPEN_EXISTING (0x00)
#define FA_CREATE_NEW (0x04)
#define FA_CREATE_ALWAYS (0x08)
#define FA_OPEN_ALWAYS (0x10)
#define FA_OPEN_APPEND (0x30)

// attributes
#define AM_RDO (0x01)
#define AM_HID (0x02)
#define AM_SYS (0x04)
#define AM_VOL (0x08)
#define AM_DIR (0x10)
#define AM_ARC (0x20)

// f_lseek's offset that builds the cluster link map in fp->cltbl: cltbl[0]
// holds the table's length in DWORDs; on return it holds the length needed
// (FR_NOT_ENOUGH_CORE when the table was too short).
#define CREATE_LINKMAP ((FSIZE_t)0xFFFFFFFF)

// f_mkfs formats
#define FM_FAT (0x01)
#define FM_FAT32 (0x02)
#define FM_EXFAT (0x04)
#define FM_ANY (0x07)
#define FM_SFD (0x08)  // no partition table on a whole-disk volume

typedef struct {
    BYTE fmt;      // FM_ bits
    BYTE n_fat;    // 1 or 2; 0 means 2
    UINT align;    // unused: data is not aligned beyond the sector
    UINT n_root;   // root entries of FAT12/16; 0 means 512
    DWORD au_size; // cluster size in bytes; 0 picks one
} MKFS_PARM;

// ---------------------------------------------------------------------------
// Operations.  Paths are UTF-8, "/" or "\" separated; relative paths start at
// the volume's current directory.

FRESULT f_mount(FATFS *fs);
void f_unmount(FATFS *fs);
FRESULT f_mkfs(FATFS *fs, const MKFS_PARM *opt, void *work, UINT len);

FRESULT f_open(FATFS *fs, FIL *fp, const TCHAR *path, BYTE mode);
FRESULT f_close(FIL *fp);
FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br);
FRESULT f_write(FIL *fp, const void *buff, UINT btw, UINT *bw);
// In a file open for writing, a target past the end grows the file with
// zeros, or answers FR_DENIED (nothing changed) when the volume lacks room.
FRESULT f_lseek(FIL *fp, FSIZE_t ofs);
FRESULT f_truncate(FIL *fp);
FRESULT f_sync(FIL *fp);
#define f_tell(fp) ((fp)->fptr)
#define f_size(fp) ((fp)->obj.objsize)

FRESULT f_opendir(FATFS *fs, DIR *dp, const TCHAR *path);
// An empty fname marks the end.
FRESULT f_readdir(DIR *dp, FILINFO *fno);
FRESULT f_closedir(DIR *dp);

FRESULT f_stat(FATFS *fs, const TCHAR *path, FILINFO *fno);
FRESULT f_unlink(FATFS *fs, const TCHAR *path);
FRESULT f_rename(FATFS *fs, const TCHAR *path_old, const TCHAR *path_new);
FRESULT f_mkdir(FATFS *fs, const TCHAR *path);
FRESULT f_chdir(FATFS *fs, const TCHAR *path);
FRESULT f_getcwd(FATFS *fs, TCHAR *buff, UINT len);
FRESULT f_getfree(FATFS *fs, DWORD *nclst);
// Writes back the volume's window and allocation summary, then syncs the
// disk (open files keep their own buffers: f_sync those).
FRESULT f_syncfs(FATFS *fs);
// Sets the entry's modification date and time from fno->fdate and ftime.
FRESULT f_utime(FATFS *fs, const TCHAR *path, const FILINFO *fno);
// label: at least 34 bytes (11 code-page characters as UTF-8).
FRESULT f_getlabel(FATFS *fs, TCHAR *label, DWORD *vsn);
FRESULT f_setlabel(FATFS *fs, const TCHAR *label);

// Coherence with another writer of the same disk (call with the volume's
// lock held): a sector written behind the layer's back replaces the window's
// copy if it holds that sector; ff_invalidate drops the window and every
// cached allocation figure so the next operation reads the disk afresh.
void ff_window_update(FATFS *fs, LBA_t sector, const BYTE *data);
void ff_invalidate(FATFS *fs);

// Code page 437 and case helpers (also used for labels by callers).
WORD ff_uni2oem(DWORD uni);   // 0 when the character has no code-page form
DWORD ff_oem2uni(WORD oem);
DWORD ff_wtoupper(DWORD uni);
DWORD ff_wtolower(DWORD uni);
