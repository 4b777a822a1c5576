// The server's skeleton cache: one fixed area out of which every animated model's per-bone
// matrices of the current server frame are handed, and the time stamp that marks skeletons of
// earlier frames stale. Main thread only.
#include <cstdint>

#include "core/common.h"
#include "server/server_local.h"
#include "server/sv_snapshot.h"

namespace {

constexpr int SV_SKEL_MEMORY_SIZE = 262144;
constexpr int SKEL_ALIGNMENT = 16;
constexpr int SKEL_USABLE_BYTES = SV_SKEL_MEMORY_SIZE - SKEL_ALIGNMENT;

alignas(SKEL_ALIGNMENT) byte g_sv_skel_memory[SV_SKEL_MEMORY_SIZE];
byte *const g_sv_skel_memory_start = g_sv_skel_memory;
int warnCount;

}  // namespace

void SV_ResetSkeletonCache() {
  sv.skelTimeStamp = sv.skelTimeStamp == INT32_MAX ? 1 : sv.skelTimeStamp + 1;
  if (sv.skelTimeStamp <= 0) sv.skelTimeStamp = 1;
  sv.skelMemPos = 0;
}

int SV_GetSkeletonTimeStamp() { return sv.skelTimeStamp; }

void *SV_AllocSkelMemory(int size) {
  // A request the whole area cannot hold would reset the cache for ever.
  if (size < 0 || size > SKEL_USABLE_BYTES) Com_Error(ERR_DROP, "SV_AllocSkelMemory: bad size %i", size);
  size = (size + SKEL_ALIGNMENT - 1) & ~(SKEL_ALIGNMENT - 1);
  if (sv.skelMemPos + size > SKEL_USABLE_BYTES) {
    if (warnCount != sv.skelTimeStamp) {
      warnCount = sv.skelTimeStamp;
      Com_PrintWarning(CON_CHANNEL_SERVER, "WARNING: SV_SKEL_MEMORY_SIZE exceeded\n");
    }
    SV_ResetSkeletonCache();
  }
  byte *p = g_sv_skel_memory_start + sv.skelMemPos;
  sv.skelMemPos += size;
  return p;
}
