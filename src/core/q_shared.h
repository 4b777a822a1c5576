// Basic types shared by every subsystem: the integer boolean, fixed-size vectors and the
// compile-time checks that pin records whose layout a file, the wire or plugins fix.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int arboolean;
enum { qfalse = 0, qtrue = 1 };

typedef unsigned char byte;
typedef float vec_t;
typedef vec_t vec2_t[2];
typedef vec_t vec3_t[3];
typedef vec_t vec4_t[4];

#define ZARVO_ARRAY_COUNT(a) (sizeof(a) / sizeof((a)[0]))

#if defined(__GNUC__)
#define ZARVO_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#define ZARVO_NORETURN [[noreturn]]
#else
#define ZARVO_PRINTF(fmt_index, first_arg)
#define ZARVO_NORETURN [[noreturn]]
#endif

// The program is a 32-bit build: records loaded in place from zone files rely on it.
static_assert(sizeof(void *) == 4, "Zarvo-Morrow is a 32-bit x86 program: build with -m32");
