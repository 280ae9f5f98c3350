// Shared between the FAT layer's files: on-disk field offsets, little-endian
// access and the sector window.  Not for users of the layer.
#pragma once

#include "ff.h"

#include <cstring>

// Cluster count limits that decide a volume's FAT type.
#define MAX_FAT12 (0xFF4u)
#define MAX_FAT16 (0xFFF4u)
#define MAX_FAT32 (0x0FFFFFF5u)

// Boot sector
#define BS_JMPBOOT (0)
#define BS_OEMNAME (3)
#define BPB_BYTSPERSEC (11)
#define BPB_SECPERCLUS (13)
#define BPB_RSVDSECCNT (14)
#define BPB_NUMFATS (16)
#define BPB_ROOTENTCNT (17)
#define BPB_TOTSEC16 (19)
#define BPB_MEDIA (21)
#define BPB_FATSZ16 (22)
#define BPB_SECPERTRK (24)
#define BPB_NUMHEADS (26)
#define BPB_HIDDSEC (28)
#define BPB_TOTSEC32 (32)
#define BS_DRVNUM (36)
#define BS_BOOTSIG (38)
#define BS_VOLID (39)
#define BS_VOLLAB (43)
#define BS_FILSYSTYPE (54)
#define BPB_FATSZ32 (36)
#define BPB_EXTFLAGS32 (40)
#define BPB_FSVER32 (42)
#define BPB_ROOTCLUS32 (44)
#define BPB_FSINFO32 (48)
#define BPB_BKBOOTSEC32 (50)
#define BS_DRVNUM32 (64)
#define BS_BOOTSIG32 (66)
#define BS_VOLID32 (67)
#define BS_VOLLAB32 (71)
#define BS_FILSYSTYPE32 (82)
#define BS_55AA (510)
#define MBR_TABLE (446)
#define SZ_PTE (16)
#define PTE_SYSTEM (4)
#define PTE_STLBA (8)
#define PTE_SIZLBA (12)

// FSINFO
#define FSI_LEADSIG (0)
#define FSI_STRUCSIG (484)
#define FSI_FREE_COUNT (488)
#define FSI_NXT_FREE (492)
#define FSI_TRAILSIG (508)

// Directory entry
#define SZDIRE (32)
#define DIR_NAME (0)
#define DIR_ATTR (11)
#define DIR_NTRES (12)
#define DIR_CRTTIME10 (13)
#define DIR_CRTTIME (14)
#define DIR_LSTACCDATE (18)
#define DIR_FSTCLUSHI (20)
#define DIR_MODTIME (22)
#define DIR_FSTCLUSLO (26)
#define DIR_FILESIZE (28)
#define LDIR_ORD (0)
#define LDIR_ATTR (11)
#define LDIR_TYPE (12)
#define LDIR_CHKSUM (13)
#define LDIR_FSTCLUSLO (26)
#define LLEF (0x40)   // last long-name part
#define DDEM (0xE5)   // deleted entry
#define RDDEM (0x05)  // a first name byte of 0xE5, stored
#define AM_LFN (0x0F)
#define AM_MASK (0x3F)

// Flags of a parsed short name (DIR.fn[11])
#define NSFLAG (11)
#define NS_LOSS (0x01)   // the short name is not the whole name: needs a numbered tail
#define NS_LFN (0x02)    // a long name must be stored
#define NS_LAST (0x04)   // the last segment of the path
#define NS_BODY (0x08)   // body in lower case (stored in DIR_NTRES)
#define NS_EXT (0x10)    // extension in lower case
#define NS_DOT (0x20)    // "." or ".."
#define NS_NOLFN (0x40)  // match the short name only
#define NS_NONAME (0x80) // the path named its starting directory itself

static inline WORD ld_word(const BYTE *p) {
    return (WORD)(p[0] | (p[1] << 8));
}
static inline DWORD ld_dword(const BYTE *p) {
    return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}
static inline void st_word(BYTE *p, WORD v) {
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
}
static inline void st_dword(BYTE *p, DWORD v) {
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
    p[2] = (BYTE)(v >> 16);
    p[3] = (BYTE)(v >> 24);
}

static inline DRESULT ff_disk_read(FATFS *fs, BYTE *buf, LBA_t sect, UINT n) {
    return fs->dio->read(fs->drv, buf, sect, n);
}
static inline DRESULT ff_disk_write(FATFS *fs, const BYTE *buf, LBA_t sect, UINT n) {
    return fs->dio->write(fs->drv, buf, sect, n);
}
static inline DRESULT ff_disk_ioctl(FATFS *fs, BYTE cmd, void *buff) {
    return fs->dio->ioctl(fs->drv, cmd, buff);
}
static inline DWORD ff_fattime(FATFS *fs) {
    return fs->dio->fattime != nullptr ? fs->dio->fattime() : ((DWORD)(2016 - 1980) << 25 | 1u << 21 | 1u << 16);
}

FRESULT ff_sync_window(FATFS *fs);
FRESULT ff_move_window(FATFS *fs, LBA_t sect);
