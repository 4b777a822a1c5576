// Small services of the common layer: random bytes, a string hash, wild-card filters for names and
// paths, the cached wall-clock time, player display names, the map file name, the owner of the
// weapon definitions, a millisecond profiler, the build's version numbers and the physics hooks.
// Any thread, except Com_UpdateRealtime and the profiler (main thread; log writers refresh the
// time under their own lock).
#pragma once

#include <ctime>

#include "core/q_shared.h"

// Fills the buffer from the system's cryptographic source. The process ends when the system
// cannot give random bytes: callers seed cookies and keys with them, so there is no weak fallback.
void Com_RandomBytes(byte *buffer, int length);
unsigned int Com_RandomInt();

int Com_HashKey(const char *text, int maxLength);
// The first position of part in text, or null; without case sensitivity letters compare as upper
// case.
const char *Com_StringContains(const char *text, const char *part, int caseSensitive);
// 1 when name matches filter: '*' any run, '?' one character, '[a-z0-9_]' sets with ranges ("]]" is
// a literal ']' inside a set; a doubled "[[" counts as one '['). The filter need only match a prefix
// of name.
int Com_Filter(const char *filter, const char *name, int caseSensitive);
// Com_Filter on the first 63 characters of each, with ':' and '\\' read as '/'.
int Com_FilterPath(const char *filter, const char *path, int caseSensitive);

void Com_UpdateRealtime();
time_t Com_GetRealtime();  // 0 until the first refresh

// kind 0: "", 1: name, 2: "[clan]", 3: "[clan]name"; an empty clan makes 2 act as 0 and 3 as 1.
const char *Com_DisplayName(const char *name, const char *clan, int kind);
void Com_GetBspFilename(char *buffer, int size, const char *mapname);

void Com_SetWeaponInfoMemory(int owner);
void Com_FreeWeaponInfoMemory(int owner);

void Profile_BeginInternal();
void Profile_EndInternal();
void Profile_Begin();
void Profile_End();

float Sys_GetCommonVersion();
const char *Sys_GetCommonVersionString();
int Sys_GetBuild();
const char *Sys_GetBranch();
const char *Sys_GetRevision();  // 40 hexadecimal digits

// Hooks the physics code reports through: errors end the process, messages print as errors.
ZARVO_NORETURN void dError(int number, const char *format, ...) ZARVO_PRINTF(2, 3);
void dMessage(int number, const char *format, ...) ZARVO_PRINTF(2, 3);
ZARVO_NORETURN void Com_StdErrorStub(int ignored, const char *format, ...) ZARVO_PRINTF(2, 3);
