// The server's skeleton cache: one fixed area out of which every animated model's per-bone
// matrices of the current server frame are handed, and the time stamp that marks skeletons of
// earlier frames stale; the thin services through which the game reaches an entity's animated
// model instance, the model precache and the hit-box drawing. Main thread only.
#include <cstdint>

#include "core/ar_math.h"
#include "core/arcommon_mem.h"
#include "core/common.h"
#include "game/game.h"
#include "models/models.h"
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_snapshot.h"

namespace {

// Room for every player's full skeleton (64 x 128 bones of 32 bytes) and as much again for the
// other animated entities, so that a frame's skeletons are not dropped while callers hold them.
constexpr int SV_SKEL_MEMORY_SIZE = 2 * 64 * 128 * 32 + 16;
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

// ---- model instances of game entities -----------------------------------------------------------

arboolean SV_DObjCreateSkelForBone(DObj *obj, int boneIndex) {
  const int timeStamp = SV_GetSkeletonTimeStamp();
  if (DObjSkelExists(obj, timeStamp)) return DObjSkelIsBoneUpToDate(obj, boneIndex);
  DObjCreateSkel(obj, SV_AllocSkelMemory(DObjGetAllocSkelSize(obj)), timeStamp);
  return qfalse;
}

arboolean SV_DObjCreateSkelForBones(DObj *obj, const int *partBits) {
  const int timeStamp = SV_GetSkeletonTimeStamp();
  if (DObjSkelExists(obj, timeStamp)) return DObjSkelAreBonesUpToDate(obj, partBits);
  DObjCreateSkel(obj, SV_AllocSkelMemory(DObjGetAllocSkelSize(obj)), timeStamp);
  return qfalse;
}

arboolean SV_DObjExists(const gentity_s *ent) { return Com_GetServerDObj(ent->s.number) ? qtrue : qfalse; }

int SV_DObjGetBoneIndex(const gentity_s *ent, unsigned int tagName) {
  const DObj *obj = Com_GetServerDObj(ent->s.number);
  unsigned char index = 0;
  if (!obj || !DObjGetBoneIndex(obj, tagName, &index)) return -1;
  return index;
}

DObjAnimMat *SV_DObjGetMatrixArray(const gentity_s *ent) { return DObjGetRotTransArray(Com_GetServerDObj(ent->s.number)); }

int SV_DObjUpdateServerTime(gentity_s *ent, float dtime, int notify) {
  DObj *obj = Com_GetServerDObj(ent->s.number);
  return obj ? DObjUpdateServerInfo(obj, dtime, notify) : 0;
}

void SV_DObjInitServerTime(gentity_s *ent, float dtime) {
  if (DObj *obj = Com_GetServerDObj(ent->s.number)) DObjInitServerTime(obj, dtime);
}

XAnimTree_s *SV_DObjGetTree(const gentity_s *ent) {
  const DObj *obj = Com_GetServerDObj(ent->s.number);
  return obj ? DObjGetTree(obj) : nullptr;
}

void SV_DObjDisplayAnim(const gentity_s *ent, const char *header) {
  if (const DObj *obj = Com_GetServerDObj(ent->s.number)) DObjDisplayAnim(obj, header);
}

void SV_DObjGetBounds(const gentity_s *ent, float *mins, float *maxs) {
  DObjGetBounds(Com_GetServerDObj(ent->s.number), mins, maxs);
}

void SV_DObjDumpInfo(const gentity_s *ent) {
  if (!Com_IsDeveloper()) return;
  const DObj *obj = Com_GetServerDObj(ent->s.number);
  if (obj) {
    DObjDumpInfo(obj);
  } else {
    Com_Printf(CON_CHANNEL_SERVER, "no model.\n");
  }
}

// ---- model precache ---------------------------------------------------------------------------

// Precached models live on the hunk until it is cleared.
void *SV_AllocXModelPrecache(int size) { return Hunk_Alloc(size); }

void *SV_AllocXModelPrecacheColl(int size) { return Hunk_Alloc(size); }

XModel *SV_XModelGet(const char *name) { return XModelPrecache(name, SV_AllocXModelPrecache, SV_AllocXModelPrecacheColl); }

// ---- hit-box drawing --------------------------------------------------------------------------

namespace {

// The twelve edges of a box: for x, y, z of the start corner, then of the end corner, 0 takes the
// mins and 1 the maxs.
const byte boxVerts[SV_BONE_BOX_EDGES][2][3] = {
    {{0, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {0, 1, 0}}, {{1, 1, 0}, {1, 0, 0}}, {{1, 1, 0}, {0, 1, 0}},
    {{0, 0, 1}, {1, 0, 1}}, {{0, 0, 1}, {0, 1, 1}}, {{1, 1, 1}, {1, 0, 1}}, {{1, 1, 1}, {0, 1, 1}},
    {{0, 0, 0}, {0, 0, 1}}, {{1, 0, 0}, {1, 0, 1}}, {{0, 1, 0}, {0, 1, 1}}, {{1, 1, 0}, {1, 1, 1}},
};

constexpr unsigned int BONE_SELECTED_TOP_BIT = 0x80000000u;

bool BoneSelected(const int *partBits, int bone) {
  return !partBits || (static_cast<unsigned int>(partBits[bone >> 5]) & (BONE_SELECTED_TOP_BIT >> (bone & 31))) != 0;
}

}  // namespace

void SV_XModelBoneBoxEdges(const DObjAnimMat *mat, const float bounds[2][3], const vec3_t axis[3],
                           const float *origin, float edges[SV_BONE_BOX_EDGES][2][3]) {
  // The bone's 4x3 matrix: rows of its rotation, then its translation.
  vec3_t bone[4];
  const float q = mat->quat[0] * mat->quat[0] + mat->quat[1] * mat->quat[1] + mat->quat[2] * mat->quat[2] +
                  mat->quat[3] * mat->quat[3];
  if (q > 0.0f) {
    QuatToAxis(mat->quat, bone);
  } else {
    AxisClear(bone);  // an unset bone has no rotation to divide out
  }
  for (int i = 0; i < 3; ++i) bone[3][i] = mat->trans[i];
  for (int e = 0; e < SV_BONE_BOX_EDGES; ++e) {
    for (int end = 0; end < 2; ++end) {
      const vec3_t corner = {bounds[boxVerts[e][end][0]][0], bounds[boxVerts[e][end][1]][1],
                             bounds[boxVerts[e][end][2]][2]};
      vec3_t inModel;
      MatrixTransformVector43(corner, bone, inModel);
      vec3_t inWorld;
      MatrixTransformVector(inModel, axis, inWorld);
      for (int i = 0; i < 3; ++i) edges[e][end][i] = inWorld[i] + origin[i];
    }
  }
}

void SV_XModelDebugBoxesInternal(const gentity_s *ent, const float *color, const int *partBits, int duration) {
  const DObj *obj = Com_GetServerDObj(ent->s.number);
  if (!obj) return;
  XBoneInfo *boneInfo[DOBJ_MAX_BONES];
  DObjGetBoneInfo(obj, boneInfo);
  const DObjAnimMat *mats = DObjGetRotTransArray(obj);
  if (!mats) return;
  vec3_t axis[3];
  AnglesToAxis(ent->r.worldAngles, axis);
  int bone = 0;
  const int models = DObjGetNumModels(obj);
  for (int m = 0; m < models; ++m) {
    const int bones = XModelNumBones(DObjGetModel(obj, m));
    if (DObjIgnoreCollision(obj, m)) {
      bone += bones;
      continue;
    }
    for (int end = bone + bones; bone < end; ++bone) {
      if (!BoneSelected(partBits, bone)) continue;
      float edges[SV_BONE_BOX_EDGES][2][3];
      SV_XModelBoneBoxEdges(&mats[bone], boneInfo[bone]->bounds, axis, ent->r.worldOrigin, edges);
      for (const auto &edge : edges) CL_AddDebugLine(edge[0], edge[1], color, 0, duration);
    }
  }
}

void SV_XModelDebugBoxes(const gentity_s *ent) { SV_XModelDebugBoxesInternal(ent, colorWhite, nullptr, 0); }
