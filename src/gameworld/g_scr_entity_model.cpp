// The entity methods for models, attachments, hidden parts, links, tags, visibility and contents:
// scripts give entities models, hang models on their tags, link them to other entities, read
// their tags in world space, show or hide them per client, and delete them.
#include <cstring>

#include "core/ar_math.h"
#include "core/arshared.h"
#include "core/common.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "models/dobj.h"
#include "models/xanim.h"
#include "script/scr_animtree.h"
#include "script/scr_conststrings.h"
#include "script/scr_stringlist.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib.h"
#include "server/server.h"

namespace {

// A script method resolves its entref to an entity, checks its arguments, changes the entity and
// answers through the Scr_Add calls. Attachments live in parallel arrays of models and tag names,
// with one collision bit per slot, and hidden parts are kept in the entity's state and copied to
// its DObj. Tag lookups share the single entry level.lastTagLookup, which holds a string reference
// until it is replaced or GScr_ReleaseTagCache runs. G_ScrSpawnClass creates entities by class
// name and copes with spawn code that frees them again.
constexpr int EF_NODRAW = 0x20;
constexpr int EF_AIM_ASSIST = 0x800;
constexpr int EF_LASER = 0x4000;
constexpr int FL_LINKTO_ENABLED = 0x1000;  // entity flag: linkto is allowed
constexpr int CON_CHANNEL_ATTACHMENTS = 23;
constexpr int TR_INTERPOLATE = 1, TR_LINEAR_STOP = 5;
constexpr int TR_RAGDOLL = 9, TR_RAGDOLL_LINEAR_STOP = 10, TR_RAGDOLL_INTERPOLATE = 11;

// Never returns null, so results can go straight into a %s or be tested with tag[0]; id 0 and an
// id without text both give the empty string.
const char *StringOf(unsigned int id) {
  const char *text = id ? SL_ConvertToString(static_cast<int>(id)) : nullptr;
  return text ? text : "";
}

const char *ModelNameOf(int modelIndex) { return StringOf(G_ModelName(modelIndex)); }

// The attachment slot of argument 0: an index outside the slots or an empty slot is "bad index".
int AttachSlotArg(const gentity_s *ent) {
  const int index = Scr_GetInt(0);
  if (index < 0 || index >= GAME_MAX_ATTACHED_MODELS || !ent->attachedModels[index]) {
    Scr_ParamError(0, "bad index");
    // The callers take a negative slot as "error already raised" and add no result.
    return -1;
  }
  return index;
}

DObj *ModelOrError(const gentity_s *ent) {
  DObj *obj = Com_GetServerDObj(ent->s.number);
  if (!obj) Scr_Error("entity has no model");
  return obj;
}

// hidepart / showpart: the bone of the tag (argument 0), in the named attached model (argument 1)
// when given, set or cleared in the entity's hidden parts.
void SetPartHidden(scr_entref_t entref, bool hidden) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  DObj *obj = ModelOrError(ent);
  if (!obj) return;
  const unsigned int tag = Scr_GetConstLowercaseString(0);
  unsigned char bone = 0;
  if (Scr_GetNumParam() > 1) {
    const char *modelName = Scr_GetString(1);
    if (!DObjGetModelBoneIndex(obj, modelName, tag, &bone)) {
      Scr_Errorf("cannot find part '%s' in entity model '%s'", StringOf(tag), modelName);
      return;
    }
  } else if (!DObjGetBoneIndex(obj, tag, &bone)) {
    Scr_Errorf("cannot find part '%s' in entity model", StringOf(tag));
    return;
  }
  // Bones count from the top bit down. Bone 37 is in word 37 >> 5 = 1, at shift 37 & 31 = 5, so
  // its bit is 0x80000000 >> 5 = 0x04000000.
  const unsigned int bit = 0x80000000u >> (bone & 31);
  unsigned int &word = reinterpret_cast<unsigned int &>(ent->s.partBits[bone >> 5]);
  word = hidden ? (word | bit) : (word & ~bit);
  // The DObj gets the whole set after a change, so that it agrees with the entity's state.
  DObjSetHidePartBits(obj, reinterpret_cast<const unsigned int *>(ent->s.partBits));
}

// The world matrix of the tag (argument 0) on the entity, computed once per entity, tag and level
// time.
const float (*TagMatrix(gentity_s *ent))[3] {
  const unsigned int tag = Scr_GetConstLowercaseString(0);
  auto &cache = level.lastTagLookup;
  // A hit returns the matrix as it was at the first lookup in this level time, without asking
  // whether the entity still has a model.
  if (cache.ent == ent && cache.time == level.time && cache.tagName == tag) return cache.tagMatrix;
  if (!SV_DObjExists(ent)) {
    Scr_ObjectError(va("entity has no model defined (classname '%s')", StringOf(ent->classname)));
    return nullptr;
  }
  // Rows 0 to 2 are the tag's axes and row 3 its origin, which is how GScr_GetTagAngles and
  // GScr_GetTagOrigin read them.
  vec3_t matrix[4];
  if (!G_DObjGetWorldTagMatrix(ent, tag, matrix)) {
    SV_DObjDumpInfo(ent);
    Scr_ParamError(0, va("tag '%s' does not exist in model '%s' (or any attached submodels)", StringOf(tag),
                         ModelNameOf(ent->model)));
    return nullptr;
  }
  // The entry owns a reference to its tag name, so the id it is compared by stays tied to that
  // string. The replaced name gives its reference back here; the failures above return earlier and
  // leave the old entry whole.
  if (cache.tagName) SL_RemoveRefToString(cache.tagName);
  SL_AddRefToString(tag);
  cache.ent = ent;
  cache.time = level.time;
  cache.tagName = static_cast<uint16_t>(tag);
  memcpy(cache.tagMatrix, matrix, sizeof(cache.tagMatrix));
  // Points into the shared entry, so the next lookup that misses overwrites what the caller sees.
  return cache.tagMatrix;
}

// Type 1 becomes 11, 5 becomes 10 and any other type, 0 included, becomes 9.
int RagdollType(int trType) {
  if (trType == TR_INTERPOLATE) return TR_RAGDOLL_INTERPOLATE;
  if (trType == TR_LINEAR_STOP) return TR_RAGDOLL_LINEAR_STOP;
  return TR_RAGDOLL;
}

}  // namespace

// ---- models and attachments ----

void GScr_SetModel(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  // The model is set first, the DObj is then brought up to date with it, and the entity is
  // relinked last.
  G_SetModel(ent, Scr_GetString(0));
  G_DObjUpdate(ent);
  SV_LinkEntity(ent);
}

void GScr_Attach(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  const char *model = Scr_GetString(0);
  const unsigned int numParam = Scr_GetNumParam();
  // A missing tag becomes the empty string, the same default GScr_Detach uses, so a model attached
  // without a tag can be detached without one.
  const char *tag = numParam > 1 ? StringOf(Scr_GetConstLowercaseString(1)) : "";
  const int ignoreCollision = numParam > 2 ? Scr_GetInt(2) : 0;
  if (G_EntDetach(ent, model, tag)) {
    Scr_Errorf("model '%s' already attached to tag '%s'", model, tag);
    return;
  }
  if (!G_EntAttach(ent, model, tag, ignoreCollision)) Scr_Errorf("failed to attach model '%s' to tag '%s'", model, tag);
}

void GScr_Detach(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  const char *model = Scr_GetString(0);
  const char *tag = Scr_GetNumParam() > 1 ? StringOf(Scr_GetConstLowercaseString(1)) : "";
  if (G_EntDetach(ent, model, tag)) return;
  // Printed before the error is raised, so the list gets out even if the error call does not
  // return.
  Com_Printf(CON_CHANNEL_ATTACHMENTS, "Current attachments:\n");
  for (int i = 0; i < GAME_MAX_ATTACHED_MODELS; ++i) {
    if (ent->attachedModels[i] && ent->attachedTags[i]) {
      Com_Printf(CON_CHANNEL_ATTACHMENTS, "model: '%s', tag: '%s'\n", ModelNameOf(ent->attachedModels[i]),
                 StringOf(ent->attachedTags[i]));
    }
  }
  Scr_Errorf("failed to detach model '%s' from tag '%s'", model, tag);
}

void GScr_DetachAll(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  for (int i = 0; i < GAME_MAX_ATTACHED_MODELS; ++i) {
    ent->attachedModels[i] = 0;
    // A filled tag slot holds a reference to its string, which must be given back while the id is
    // still there.
    if (ent->attachedTags[i]) SL_RemoveRefToString(ent->attachedTags[i]);
    ent->attachedTags[i] = 0;
  }
  // One bit per slot, cleared along with the slots so that none is left describing an empty one.
  ent->attachIgnoreCollision = 0;
  G_DObjUpdate(ent);
}

void GScr_GetAttachSize(scr_entref_t entref) {
  const gentity_s *ent = Scr_GetMethodEntity(entref);
  // Counts up to the first empty slot, so the result is the number of attachments as long as the
  // slots are filled from 0 without gaps.
  int count = 0;
  while (count < GAME_MAX_ATTACHED_MODELS && ent->attachedModels[count]) ++count;
  Scr_AddInt(count);
}

void GScr_GetAttachModelName(scr_entref_t entref) {
  const gentity_s *ent = Scr_GetMethodEntity(entref);
  const int slot = AttachSlotArg(ent);
  if (slot >= 0) Scr_AddConstString(G_ModelName(ent->attachedModels[slot]));
}

void GScr_GetAttachTagName(scr_entref_t entref) {
  const gentity_s *ent = Scr_GetMethodEntity(entref);
  const int slot = AttachSlotArg(ent);
  if (slot >= 0) Scr_AddConstString(ent->attachedTags[slot]);
}

void GScr_GetAttachIgnoreCollision(scr_entref_t entref) {
  const gentity_s *ent = Scr_GetMethodEntity(entref);
  const int slot = AttachSlotArg(ent);
  // Slot n has bit n: a mask of 5 (binary 101) gives 1 for slots 0 and 2 and 0 for slot 1.
  if (slot >= 0) Scr_AddInt((ent->attachIgnoreCollision >> slot) & 1);
}

// ---- hidden parts ----

void GScr_HidePart(scr_entref_t entref) { SetPartHidden(entref, true); }
void GScr_ShowPart(scr_entref_t entref) { SetPartHidden(entref, false); }

void GScr_ShowAllParts(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  DObj *obj = ModelOrError(ent);
  if (!obj) return;
  memset(ent->s.partBits, 0, sizeof(ent->s.partBits));
  // Clearing the entity's bits alone would leave the parts hidden in the DObj.
  DObjSetHidePartBits(obj, reinterpret_cast<const unsigned int *>(ent->s.partBits));
}

// ---- links ----

void GScr_LinkTo(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  // The pointer type is asked for only once the argument is known to be a pointer.
  if (Scr_GetType(0) != VAR_POINTER || Scr_GetPointerType(0) != VAR_ENTITY) {
    Scr_ParamError(0, "not an entity");
    return;
  }
  gentity_s *parent = Scr_GetEntity(0);
  // The bit comes from GScr_EnableLinkTo, or from ScriptMover_Init, which sets the same 0x1000
  // when a script mover spawns.
  if (!(ent->flags & FL_LINKTO_ENABLED)) {
    Scr_ObjectError(va("entity (classname: '%s') does not currently support linkTo", StringOf(ent->classname)));
    return;
  }
  const unsigned int numParam = Scr_GetNumParam();
  const unsigned int tagId = numParam > 1 ? Scr_GetConstLowercaseString(1) : 0;
  const char *tag = StringOf(tagId);
  int linked;
  // Three arguments give an origin offset with zero angles, four give both; with fewer,
  // G_EntLinkTo is called without offsets.
  if (numParam > 2) {
    float originOffset[3], anglesOffset[3] = {0, 0, 0};
    Scr_GetVector(2, originOffset);
    if (numParam > 3) Scr_GetVector(3, anglesOffset);
    linked = G_EntLinkToWithOffset(ent, parent, tag, originOffset, anglesOffset);
  } else {
    linked = G_EntLinkTo(ent, parent, tag);
  }
  // From here on the link has failed, and the tests just look for the most telling message: no
  // model, an invalid model, a missing tag, or else a plain failure.
  if (linked) return;
  if (!SV_DObjExists(parent)) {
    if (!parent->model) Scr_Error("failed to link entity since parent has no model");
    else Scr_Errorf("failed to link entity since parent model '%s' is invalid", ModelNameOf(parent->model));
    return;
  }
  // An empty tag names no bone, so the lookup is skipped for it.
  if (tag[0] && SV_DObjGetBoneIndex(parent, tagId) < 0) {
    SV_DObjDumpInfo(parent);
    Scr_Errorf("failed to link entity since tag '%s' does not exist in parent model '%s'", tag,
               ModelNameOf(parent->model));
    return;
  }
  Scr_Error("failed to link entity");
}

void GScr_Unlink(scr_entref_t entref) { G_EntUnlink(Scr_GetMethodEntity(entref)); }

void GScr_EnableLinkTo(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  // Enabling twice is an error, not a no-op; an entity set up by ScriptMover_Init has the bit
  // already and is turned away as well.
  if (ent->flags & FL_LINKTO_ENABLED) {
    Scr_ObjectError("entity already has linkTo enabled");
    return;
  }
  // The server keeps no physics objects, so the entity type decides alone.
  if (ent->s.eType != ET_GENERAL) {
    Scr_ObjectError(va("entity (classname: '%s') does not currently support enableLinkTo", StringOf(ent->classname)));
    return;
  }
  ent->flags |= FL_LINKTO_ENABLED;
}

// ---- position, tags and orientation ----

void GScr_GetOrigin(scr_entref_t entref) { Scr_AddVector(Scr_GetMethodEntity(entref)->r.worldOrigin); }

void GScr_GetEye(scr_entref_t entref) {
  const gentity_s *ent = Scr_GetMethodEntity(entref);
  // A fixed 40 units above the origin, whatever the entity's pose: (10, 20, 0) gives (10, 20, 40).
  const float eye[3] = {ent->r.worldOrigin[0], ent->r.worldOrigin[1], ent->r.worldOrigin[2] + 40.0f};
  Scr_AddVector(eye);
}

void GScr_LocalToWorldCoords(scr_entref_t entref) {
  const gentity_s *ent = Scr_GetMethodEntity(entref);
  float local[3];
  Scr_GetVector(0, local);
  vec3_t axis[3];
  AnglesToAxis(ent->r.worldAngles, axis);
  float world[3];
  for (int i = 0; i < 3; ++i) {
    // Each local component moves the point along its own axis. With zero angles the axes are the
    // world's, so origin (100, 0, 0) and local (10, 0, 5) give (110, 0, 5).
    world[i] = ent->r.worldOrigin[i] + local[0] * axis[0][i] + local[1] * axis[1][i] + local[2] * axis[2][i];
  }
  Scr_AddVector(world);
}

void GScr_GetTagOrigin(scr_entref_t entref) {
  const float(*matrix)[3] = TagMatrix(Scr_GetMethodEntity(entref));
  if (matrix) Scr_AddVector(matrix[3]);
}

// Asked after GScr_GetTagOrigin for the same entity and tag at the same level time, this finds the
// matrix in the cache.
void GScr_GetTagAngles(scr_entref_t entref) {
  const float(*matrix)[3] = TagMatrix(Scr_GetMethodEntity(entref));
  if (matrix) {
    float angles[3];
    AxisToAngles(matrix, angles);
    Scr_AddVector(angles);
  }
}

// ---- visibility and contents ----

void GScr_Hide(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  ent->s.lerp.eFlags |= EF_NODRAW;
  // A set bit hides the entity from one client, so -1 in both words hides it from all;
  // GScr_ShowToPlayer then clears single bits.
  ent->r.clientMask[0] = ent->r.clientMask[1] = -1;
}

void GScr_Show(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  ent->s.lerp.eFlags &= ~EF_NODRAW;
  ent->r.clientMask[0] = ent->r.clientMask[1] = 0;
}

void GScr_ShowToPlayer(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  const gentity_s *player = Scr_GetEntity(0);
  const int clientNum = player->s.number;
  // Clients have the lowest entity numbers, so the entity's number doubles as its bit index in
  // clientMask.
  if (clientNum >= GAME_MAX_CLIENTS) {
    Scr_Error("showToClient error: param must be a client entity\n");
    return;
  }
  // EF_NODRAW is one flag for all clients, so it has to go before a single one can see the entity;
  // the mask still hides it from the others. After GScr_Show the mask is already zero and the call
  // changes nothing.
  ent->s.lerp.eFlags &= ~EF_NODRAW;
  // Client 37 clears bit 37 & 31 = 5 of word 37 >> 5 = 1.
  ent->r.clientMask[clientNum >> 5] &= ~static_cast<int>(1u << (clientNum & 31));
}

void GScr_SetContents(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  const int contents = Scr_GetInt(0);
  // The old contents go back to the script, which can restore them later, so they are read before
  // being overwritten.
  Scr_AddInt(ent->r.contents);
  ent->r.contents = contents;
  SV_LinkEntity(ent);
}

void GScr_Delete(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  if (ent->client) {
    Scr_Error("Cannot delete a client entity");
    return;
  }
  // A negative runningEntity means that none is running, and is tested first so that it never
  // indexes g_entities.
  if (level.runningEntity >= 0 && &g_entities[level.runningEntity] == ent) {
    Scr_Error("Cannot delete entity during its think");
    return;
  }
  // The notify needs the entity, so it goes out before the slot is freed.
  Scr_Notify(ent, scr_const.death, 0);
  G_FreeEntity(ent);
}

void GScr_LaserOn(scr_entref_t entref) { Scr_GetMethodEntity(entref)->s.lerp.eFlags |= EF_LASER; }
void GScr_LaserOff(scr_entref_t entref) { Scr_GetMethodEntity(entref)->s.lerp.eFlags &= ~EF_LASER; }

namespace {

// Entities without a brush model are refused for switching off as well as on.
void SetAimAssist(scr_entref_t entref, bool on) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  if (!ent->r.isBrushModel) {
    Scr_Error("Currently only supported on entities with brush models");
    return;
  }
  if (on) ent->s.lerp.eFlags |= EF_AIM_ASSIST;
  else ent->s.lerp.eFlags &= ~EF_AIM_ASSIST;
}

}  // namespace

void GScr_EnableAimAssist(scr_entref_t entref) { SetAimAssist(entref, true); }
void GScr_DisableAimAssist(scr_entref_t entref) { SetAimAssist(entref, false); }

// ---- ragdolls ----

void GScr_StartRagdoll(scr_entref_t entref) {
  gentity_s *ent = Scr_GetMethodEntity(entref);
  if (Scr_GetNumParam() > 0) Scr_GetInt(0);
  // Position and angles are mapped each from its own type, so the two can end up with different
  // ragdoll types.
  ent->s.lerp.pos.trType = RagdollType(ent->s.lerp.pos.trType);
  ent->s.lerp.apos.trType = RagdollType(ent->s.lerp.apos.trType);
}

void GScr_IsRagdoll(scr_entref_t entref) {
  const int type = Scr_GetMethodEntity(entref)->s.lerp.pos.trType;
  // The ragdoll types are the run 9 to 11. Looking at the position alone is enough, as
  // GScr_StartRagdoll changes both trajectories.
  Scr_AddInt(type >= TR_RAGDOLL && type <= TR_RAGDOLL_INTERPOLATE ? 1 : 0);
}

void GScr_GetCorpseAnim(scr_entref_t entref) {
  constexpr int ANIM_TOGGLEBIT = 0x200;
  const gentity_s *ent = Scr_GetMethodEntity(entref);
  if (ent->s.eType != ET_PLAYER_CORPSE) {
    Scr_Error("Only valid on player corpses");
    return;
  }
  // The animation belongs to the tree of the corpse's record.
  const XAnimTree *tree = g_scr_data.playerCorpseInfo[G_GetPlayerCorpseIndex(ent)].tree;
  const unsigned int treeIndex = tree ? Scr_GetAnimsIndex(XAnimGetAnims(tree)) : 0;
  // The tree index fills the upper 16 bits and the animation the lower ones, without the toggle
  // bit: tree 3 with legsAnim 0x205 gives 0x30005. A corpse without a tree uses tree index 0.
  Scr_AddAnim(treeIndex << 16 | static_cast<unsigned int>(ent->s.legsAnim & ~ANIM_TOGGLEBIT));
}

// ---- spawning ----

gentity_s *G_ScrSpawnClass(const char *classname, const float *origin, int spawnflags) {
  gentity_s *ent = G_Spawn();
  const int generation = ent->generation;
  G_SetConstString(&ent->classname, classname);
  G_SetOrigin(ent, origin);
  ent->spawnflags = spawnflags;
  const int spawned = G_CallSpawnEntity(ent);
  // The spawn call may free the entity, as SP_script_brushmodel does for an invalid brush model,
  // and the slot may be taken again before it returns. The generation tells this entity from a
  // later one in the same slot, which must be neither returned nor freed here.
  const bool alive = ent->r.slotInUse && ent->generation == generation;
  if (spawned && alive) return ent;
  // A class that cannot be spawned leaves no entity behind.
  if (alive) G_FreeEntity(ent);
  Scr_Errorf("unable to spawn \"%s\" entity", classname);
  return nullptr;
}

void GScr_SpawnPlane() {
  const gentity_s *owner = Scr_GetEntity(0);
  if (!owner) return;
  if (!owner->client) {
    Scr_ParamError(0, "Owner entity is not a player");
    return;
  }
  const char *classname = Scr_GetString(1);
  float origin[3];
  Scr_GetVector(2, origin);
  const int spawnflags = Scr_GetNumParam() > 3 ? Scr_GetInt(3) : 0;
  gentity_s *plane = G_ScrSpawnClass(classname, origin, spawnflags);
  if (!plane) return;
  plane->s.eType = ET_PLANE;
  // The type was changed after the spawn call, so the recheck follows it, as in ScriptMover_Init.
  G_EntityPassRecheck(plane);
  // Packs two numbers into one: team 2 and owner 5 give 2 + 4 * 5 = 22, from which 22 % 4 = 2 and
  // 22 / 4 = 5 come back as long as the team is 0 to 3.
  plane->s.lerp.u.vehicle.team = owner->client->session.netClientState.team + 4 * owner->s.number;
  Scr_AddEntity(plane);
}

// Gives back the reference TagMatrix took. With tagName at 0 a second call releases nothing, and
// with ent null no entity matches the entry, so its time and matrix can stay.
void GScr_ReleaseTagCache() {
  auto &cache = level.lastTagLookup;
  if (cache.tagName) SL_RemoveRefToString(cache.tagName);
  cache.tagName = 0;
  cache.ent = nullptr;
}
