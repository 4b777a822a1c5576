// The temporary hunk allocator: one current user hunk that load-time code (the compiler, the
// script loader, the field lists) allocates from without passing it around. Whoever installs a
// hunk owns it and destroys it, which frees everything allocated here at once. Main thread only.
#include "core/arcommon_mem.h"
#include "script/scr_vm.h"

namespace {
HunkUser *g_user;
}  // namespace

void TempMemoryReset(HunkUser *user) { g_user = user; }

void *TempMalloc(int size) { return Hunk_UserAlloc(g_user, size, 1); }

void *TempMallocAlign(int size) { return Hunk_UserAllocAlign(g_user, size); }

void *TempMallocAlignStrict(int size) { return Hunk_UserAllocAlignStrict(g_user, size); }

void TempMemorySetPos(char *pos) { Hunk_UserSetPos(g_user, reinterpret_cast<byte *>(pos)); }
