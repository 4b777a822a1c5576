// Thin wrappers over the process heap and the system's virtual memory (through the platform
// layer's reserve/commit/decommit/release), with the out-of-memory error where a caller cannot
// go on without the memory. Any thread.
#include <cstdlib>

#include "core/arcommon_mem.h"
#include "core/common.h"
#include "core/sys_platform.h"

namespace {

void *Heap_Alloc(int size, bool clear) {
  // One byte for an empty request, so that NULL always means failure.
  size_t bytes = size > 0 ? static_cast<size_t>(size) : 1;
  void *buf = size >= 0 ? (clear ? calloc(bytes, 1) : malloc(bytes)) : nullptr;
  if (!buf) {
    Com_PrintError(CON_CHANNEL_SYSTEM, "Failed to Z_Malloc %i bytes\n", size);
    Sys_OutOfMemError(__FILE__, __LINE__);
  }
  return buf;
}

}  // namespace

void *Z_MallocInternal(int size) { return Heap_Alloc(size, true); }
void *Z_MallocGarbageInternal(int size) { return Heap_Alloc(size, false); }
void Z_FreeInternal(void *ptr) { free(ptr); }

void *Z_VirtualReserve(int size) {
  if (size <= 0) return nullptr;
  return _VirtualAlloc(nullptr, static_cast<size_t>(size), SYS_MEM_RESERVE, SYS_PAGE_READWRITE);
}

void *Z_TryVirtualAllocInternal(int size) {
  void *buf = Z_VirtualReserve(size);
  if (!buf) return nullptr;
  if (!_VirtualAlloc(buf, static_cast<size_t>(size), SYS_MEM_COMMIT, SYS_PAGE_READWRITE)) {
    _VirtualFree(buf, 0, SYS_MEM_RELEASE);
    return nullptr;
  }
  return buf;
}

void *Z_VirtualAllocInternal(int size) {
  void *buf = Z_TryVirtualAllocInternal(size);
  if (!buf) Sys_OutOfMemError(__FILE__, __LINE__);
  return buf;
}

void Z_VirtualCommitInternal(void *ptr, int size) {
  if (size <= 0) return;
  if (!_VirtualAlloc(ptr, static_cast<size_t>(size), SYS_MEM_COMMIT, SYS_PAGE_READWRITE)) {
    Sys_OutOfMemError(__FILE__, __LINE__);
  }
}

void Z_VirtualDecommitInternal(void *ptr, int size) {
  if (size > 0) _VirtualFree(ptr, static_cast<size_t>(size), SYS_MEM_DECOMMIT);
}

void Z_VirtualFreeInternal(void *ptr) {
  if (ptr) _VirtualFree(ptr, 0, SYS_MEM_RELEASE);
}

// Pages are committed when used; there is nothing to touch in advance.
void Com_TouchMemory() {}
