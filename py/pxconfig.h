// Build-time configuration of the interpreter core.
// Everything here is fixed when the firmware is built; the only run-time
// configuration is the settings file read at each VM start.
#pragma once

#include <cstddef>
#include <cstdint>

// One object word is one machine word; the board is a 32-bit core and the host
// build is 32-bit too, so every layout below is the board's layout.
static_assert(sizeof(void *) == 4, "the object model needs 32-bit words (build with -m32)");

typedef intptr_t px_int_t;    // signed machine integer
typedef uintptr_t px_uint_t;  // unsigned machine integer
typedef float px_float_t;     // floats are single precision, stored inline in a word
typedef uint8_t byte;

#define PX_BYTES_PER_WORD (4)
#define PX_BITS_PER_WORD (32)
#define PX_SMALL_INT_BITS (31)
#define PX_SMALL_INT_MIN ((px_int_t)(-((px_int_t)1 << 30)))
#define PX_SMALL_INT_MAX ((px_int_t)(((px_int_t)1 << 30) - 1))
#define PX_SMALL_INT_FITS(n) ((((n) ^ ((n) << 1)) & ((px_uint_t)1 << 31)) == 0)

// Board defaults, overridable per run by the settings file.
#define PX_DEFAULT_PYSTACK_SIZE (2048)
#define PX_DEFAULT_HEAP_START_SIZE (8192)
// Main-thread native stack of the board; the native-stack check leaves a
// 1024-byte margin below it for the code that raises the error.
#ifndef PX_MAIN_THREAD_STACK_SIZE
#define PX_MAIN_THREAD_STACK_SIZE (24 * 1024)
#endif
#define PX_CSTACK_MARGIN (1024)

// Free RAM the port heap manages on the board (264 KiB less the firmware's
// static data).  The host may enlarge it with an option.
#ifndef PX_PORT_HEAP_DEFAULT_SIZE
#define PX_PORT_HEAP_DEFAULT_SIZE (192 * 1024)
#endif

#define PX_READLINE_HIST_SIZE (8)

// Big-integer digit width.  32-bit digits halve the digit loops but need a
// 32x32->64 multiply; Cortex-M0+ has only 32x32->32, so it keeps 16-bit
// digits (a build can force either with -DPX_MPZ_DIG_SIZE=16 or 32).
#ifndef PX_MPZ_DIG_SIZE
#if defined(__ARM_ARCH_6M__)
#define PX_MPZ_DIG_SIZE (16)
#else
#define PX_MPZ_DIG_SIZE (32)
#endif
#endif

// Entries of the cache of class-chain lookups on user classes (16 bytes
// each): 2 KiB on the board, more on a host with room for it.
#ifndef PX_TYPE_CACHE_SIZE
#if defined(__ARM_ARCH_6M__)
#define PX_TYPE_CACHE_SIZE (128)
#else
#define PX_TYPE_CACHE_SIZE (1024)
#endif
#endif

// Fast paths that spend flash for speed where a general path already gives
// the same answer: on for hosts, off in the board's size-optimised build
// (its core must stay within its flash budget).
#ifndef PX_OPT_FAST_PATHS
#if defined(__ARM_ARCH_6M__)
#define PX_OPT_FAST_PATHS (0)
#else
#define PX_OPT_FAST_PATHS (1)
#endif
#endif

// One-byte slot hints for name and attribute lookups, by instruction.
#ifndef PX_LOOKUP_HINTS
#if defined(__ARM_ARCH_6M__)
#define PX_LOOKUP_HINTS (256)
#else
#define PX_LOOKUP_HINTS (4096)
#endif
#endif

#if defined(__GNUC__)
#define PX_NORETURN __attribute__((noreturn))
#define PX_NOINLINE __attribute__((noinline))
#define PX_ALWAYSINLINE __attribute__((always_inline))
#define PX_LIKELY(x) __builtin_expect(!!(x), 1)
#define PX_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define PX_UNUSED __attribute__((unused))
#else
#define PX_NORETURN
#define PX_NOINLINE
#define PX_ALWAYSINLINE
#define PX_LIKELY(x) (x)
#define PX_UNLIKELY(x) (x)
#define PX_UNUSED
#endif

#if defined(__SANITIZE_ADDRESS__)
#define PX_NO_SANITIZE_ADDRESS __attribute__((no_sanitize_address))
#else
#define PX_NO_SANITIZE_ADDRESS
#endif

#define PX_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
