// Posing an entity's animated model for the bones a query needs: the skeleton of the current
// server frame is made when missing, the entity's bone controller adjusts the bones, and the bones
// are composed (each at most once per frame). Main thread only.
#include "game/g_local.h"
#include "core/ar_math.h"
#include "models/models.h"
#include "server/server.h"

void G_DObjCalcPose(gentity_s *ent, int *partBits) {
  DObj *obj = Com_GetServerDObj(ent->s.number);
  if (!obj) return;
  if (SV_DObjCreateSkelForBones(obj, partBits)) return;
  if (const auto controller = entityHandlers[ent->handler].controller) controller(ent, partBits);
  DObjCalcSkel(obj, partBits);
}

DObjAnimMat *G_DObjCalcBone(gentity_s *ent, int boneIndex) {
  DObj *obj = Com_GetServerDObj(ent->s.number);
  if (!obj || boneIndex < 0 || boneIndex >= DObjGetNumBones(obj)) return nullptr;
  if (!SV_DObjCreateSkelForBone(obj, boneIndex)) {
    int partBits[DOBJ_BONE_WORDS];
    DObjGetHierarchyBits(obj, boneIndex, partBits);
    if (const auto controller = entityHandlers[ent->handler].controller) controller(ent, partBits);
    DObjCalcSkel(obj, partBits);
  }
  return &DObjGetRotTransArray(obj)[boneIndex];
}

namespace {

// The entity's world matrix: the axis of its angles and its origin.
void EntityWorldMatrix(const gentity_s *ent, vec3_t out[4]) {
  AnglesToAxis(ent->r.worldAngles, out);
  for (int i = 0; i < 3; ++i) out[3][i] = ent->r.worldOrigin[i];
}

// The bone as a matrix in the entity's model space.
void BoneMatrix(const DObjAnimMat *bone, vec3_t out[4]) {
  ConvertQuatToMat(bone, out);
  for (int i = 0; i < 3; ++i) out[3][i] = bone->trans[i];
}

}  // namespace

DObjAnimMat *G_DObjGetLocalBoneIndexMatrix(gentity_s *ent, int boneIndex) { return G_DObjCalcBone(ent, boneIndex); }

DObjAnimMat *G_DObjGetLocalTagMatrix(gentity_s *ent, unsigned int tagName) {
  const int bone = SV_DObjGetBoneIndex(ent, tagName);
  return bone < 0 ? nullptr : G_DObjCalcBone(ent, bone);
}

int G_DObjGetWorldBoneIndexMatrix(gentity_s *ent, int boneIndex, vec3_t out[4]) {
  const DObjAnimMat *bone = G_DObjCalcBone(ent, boneIndex);
  if (!bone) return 0;
  vec3_t local[4], world[4];
  BoneMatrix(bone, local);
  EntityWorldMatrix(ent, world);
  MatrixMultiply43(local, world, out);
  return 1;
}

int G_DObjGetWorldBoneIndexPos(gentity_s *ent, int boneIndex, float *out) {
  const DObjAnimMat *bone = G_DObjCalcBone(ent, boneIndex);
  if (!bone) return 0;
  vec3_t world[4];
  EntityWorldMatrix(ent, world);
  MatrixTransformVector43(bone->trans, world, out);
  return 1;
}

int G_DObjGetWorldTagMatrix(gentity_s *ent, unsigned int tagName, vec3_t out[4]) {
  const int bone = SV_DObjGetBoneIndex(ent, tagName);
  return bone < 0 ? 0 : G_DObjGetWorldBoneIndexMatrix(ent, bone, out);
}

int G_DObjGetWorldTagPos(gentity_s *ent, unsigned int tagName, float *out) {
  const int bone = SV_DObjGetBoneIndex(ent, tagName);
  return bone < 0 ? 0 : G_DObjGetWorldBoneIndexPos(ent, bone, out);
}
