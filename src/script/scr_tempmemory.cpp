// The temporary hunk allocator: one current user hunk that load-time code (the compiler, the
// script loader, the field lists) allocates from without passing it around. Whoever installs a
// hunk owns it and destroys it, which frees everything allocated here at once. Main thread only.
#include <cstdint>

#include "core/arcommon_mem.h"
#include "script/scr_vm.h"

namespace {
HunkUser *g_user;
}  // namespace

void TempMemoryReset(HunkUser *user) { g_user = user; }

// The compiler writes its code a few bytes at a time: a request that ends within the page the
// position already lies in needs no commit, so it only moves the position, as the hunk would.
void *TempMalloc(int size) {
  HunkUser *block = g_user->current;
  byte *pos = block->pos;
  const uintptr_t pageEnd = (reinterpret_cast<uintptr_t>(pos) + HUNK_PAGE_SIZE - 1) & ~uintptr_t{HUNK_PAGE_SIZE - 1};
  if (size >= 0 && block->end - pos >= size && reinterpret_cast<uintptr_t>(pos) + static_cast<uintptr_t>(size) <= pageEnd) {
    block->pos = pos + size;
    return pos;
  }
  return Hunk_UserAlloc(g_user, size, 1);
}

void *TempMallocAlign(int size) { return Hunk_UserAllocAlign(g_user, size); }

void *TempMallocAlignStrict(int size) { return Hunk_UserAllocAlignStrict(g_user, size); }

void TempMemorySetPos(char *pos) { Hunk_UserSetPos(g_user, reinterpret_cast<byte *>(pos)); }
