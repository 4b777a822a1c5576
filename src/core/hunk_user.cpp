// User hunks (separately reserved arenas that grow by chaining blocks, or stay fixed), the debug
// memory built on one, and the shared large-local buffer. Main thread only.
#include <cstdint>
#include <cstring>

#include "core/arcommon_mem.h"
#include "core/common.h"

HunkUser *g_debugUser;
alignas(16) byte g_largeLocalBuf[LARGE_LOCAL_BUF_SIZE];
int g_largeLocalPos;

namespace {

constexpr int USER_HEADER_SIZE = static_cast<int>(sizeof(HunkUser));
constexpr int DEBUG_MEM_ALIGN = 4;

byte *User_PageUp(byte *p) {
  return reinterpret_cast<byte *>((reinterpret_cast<uintptr_t>(p) + HUNK_PAGE_SIZE - 1) &
                                  ~static_cast<uintptr_t>(HUNK_PAGE_SIZE - 1));
}

byte *User_Align(byte *p, int alignment) {
  auto a = static_cast<uintptr_t>(alignment);
  return reinterpret_cast<byte *>((reinterpret_cast<uintptr_t>(p) + a - 1) & ~(a - 1));
}

void User_CommitBetween(byte *from, byte *to) {
  byte *start = User_PageUp(from);
  byte *end = User_PageUp(to);
  if (end > start) Z_VirtualCommitInternal(start, static_cast<int>(end - start));
}

// Reserves one block and commits its header page.
HunkUser *User_ReserveBlock(int maxSize) {
  auto *block = static_cast<HunkUser *>(Z_VirtualReserve(maxSize));
  if (!block) Sys_OutOfMemError(__FILE__, __LINE__);
  Z_VirtualCommitInternal(block, USER_HEADER_SIZE);
  block->current = block;
  block->next = nullptr;
  block->maxSize = maxSize;
  block->end = reinterpret_cast<byte *>(block) + maxSize;
  block->pos = reinterpret_cast<byte *>(block + 1);
  return block;
}

// Blocks are page aligned, so the padding in front of the first allocation of a fresh block is
// known for alignments up to a page; above that assume the worst.
bool User_FitsInFreshBlock(const HunkUser *user, int size, int alignment) {
  int64_t padded = alignment <= HUNK_PAGE_SIZE ? (int64_t{USER_HEADER_SIZE} + alignment - 1) / alignment * alignment
                                               : int64_t{USER_HEADER_SIZE} + alignment - 1;
  return padded + size <= user->maxSize;
}

bool User_Fits(const HunkUser *block, const byte *result, int size) {
  return result <= block->end && static_cast<int64_t>(block->end - result) >= size;
}

void User_ReleaseChain(HunkUser *user) {
  HunkUser *block = user->next;
  while (block) {
    HunkUser *next = block->next;
    Z_VirtualFreeInternal(block);
    block = next;
  }
  user->next = nullptr;
  user->current = user;
}

}  // namespace

HunkUser *Hunk_UserCreate(int maxSize, const char *name, bool fixed, int type, int memTrack) {
  HunkUser *user = User_ReserveBlock(maxSize);
  user->name = name;
  user->fixed = fixed ? 1 : 0;
  user->type = static_cast<byte>(type);
  user->memTrack = memTrack;
  return user;
}

void *Hunk_UserAlloc(HunkUser *user, int size, int alignment) {
  HunkUser *block = user->current;
  byte *result = User_Align(block->pos, alignment);
  while (size < 0 || !User_Fits(block, result, size)) {
    // A request no fresh block could hold would otherwise chain blocks for ever.
    if (user->fixed || size < 0 || !User_FitsInFreshBlock(user, size, alignment)) {
      Com_Error(ERR_FATAL, "Hunk_UserAlloc: out of memory");
    }
    HunkUser *added = User_ReserveBlock(user->maxSize);
    added->name = user->name;
    added->type = user->type;
    added->memTrack = user->memTrack;
    added->fixed = 0;
    added->next = block->next;
    block->next = added;
    user->current = added;
    block = added;
    result = User_Align(block->pos, alignment);
  }
  byte *oldPos = block->pos;
  block->pos = result + size;
  User_CommitBetween(oldPos, block->pos);
  return result;
}

void *Hunk_UserAllocAlign(HunkUser *user, int size) { return Hunk_UserAlloc(user, size, 1); }
void *Hunk_UserAllocAlignStrict(HunkUser *user, int size) { return Hunk_UserAlloc(user, size, 1); }

char *Hunk_CopyString(HunkUser *user, const char *in) {
  size_t len = strlen(in) + 1;
  auto *out = static_cast<char *>(Hunk_UserAlloc(user, static_cast<int>(len), 1));
  memcpy(out, in, len);
  return out;
}

void Hunk_UserSetPos(HunkUser *user, byte *pos) {
  // Moving forward over pages never committed would leave the caller writing to reserved-only
  // memory: commit them as an allocation would.
  if (pos > user->pos) User_CommitBetween(user->pos, pos);
  user->pos = pos;
}

void Hunk_UserReset(HunkUser *user) {
  User_ReleaseChain(user);
  if (user->maxSize > HUNK_PAGE_SIZE) {
    Z_VirtualDecommitInternal(reinterpret_cast<byte *>(user) + HUNK_PAGE_SIZE, user->maxSize - HUNK_PAGE_SIZE);
  }
  user->pos = reinterpret_cast<byte *>(user + 1);
  memset(user->pos, 0, HUNK_PAGE_SIZE - USER_HEADER_SIZE);
}

void Hunk_UserDestroy(HunkUser *user) {
  User_ReleaseChain(user);
  Z_VirtualFreeInternal(user);
}

void Hunk_InitDebugMemory() { g_debugUser = Hunk_UserCreate(DEBUG_MEMORY_SIZE, "Hunk_InitDebugMemory", false, 0, 0); }

void *Hunk_AllocDebugMem(int size) { return Hunk_UserAlloc(g_debugUser, size, DEBUG_MEM_ALIGN); }

// Debug memory comes back only as a whole, at Hunk_ResetDebugMem.
void Hunk_FreeDebugMem(void *ptr) {}

void Hunk_ResetDebugMem() {
  if (g_debugUser) Hunk_UserReset(g_debugUser);
}

void Hunk_ShutdownDebugMemory() {
  if (!g_debugUser) return;
  Hunk_UserDestroy(g_debugUser);
  g_debugUser = nullptr;
}

LargeLocal::LargeLocal(int sizeParam) {
  int rounded = (sizeParam + 3) & ~3;
  start = g_largeLocalPos;
  // Past the buffer a slice would run over whatever the linker placed after it.
  if (sizeParam < 0 || rounded > LARGE_LOCAL_BUF_SIZE - start) {
    Com_Error(ERR_FATAL, "LargeLocal: %i bytes do not fit in the large-local buffer (%i in use)", sizeParam, start);
  }
  size = rounded;
  g_largeLocalPos = start + rounded;
}

LargeLocal::~LargeLocal() { g_largeLocalPos = start; }

void *LargeLocal::GetBuf() const { return g_largeLocalBuf + start; }

void LargeLocalReset() { g_largeLocalPos = 0; }
