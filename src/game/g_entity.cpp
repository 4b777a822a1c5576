// Model and configstring indexes of the game, entity links to other entities, attached models and
// the animated models of entities, rebuilt from their model and attachments.
#include <cctype>
#include <cmath>
#include <cstring>

#include "bg/bg_pmove.h"
#include "collision/collision.h"
#include "core/ar_math.h"
#include "script/scr_memorytree.h"

#include "assets/assets.h"
#include "core/arcommon_mem.h"
#include "core/com_dataloaders.h"
#include "core/common.h"
#include "core/cvar.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "models/dobj.h"
#include "models/xmodel.h"
#include "script/scr_stringlist.h"
#include "script/scr_variable.h"
#include "server/server.h"
#include "server/sv_client.h"

// Turns names into numbered slots of configstring ranges and manages the models, attachments and
// links of entities. Index 0 of a range stands for "none", so searches begin at 1. G_ModelIndex
// fills cached_models beside the model's configstring, and G_DObjUpdate reads that cache to
// rebuild an entity's animated model, after which tag children look up their bones again. Linking
// stores an offset relative to the parent or its bone, and G_SetFixedLink later multiplies that
// offset with the parent's current placement to move the child.
XModel *cached_models[G_MODEL_COUNT];

namespace {

bool CvarOn(const char *name) {
  const cvar_record_t *var = Cvar_FindVar(name);
  // A cvar that does not exist counts as off.
  return var && var->current.enabled;
}

bool ConfigstringEmpty(int index) {
  const char *text = SL_ConvertToString(static_cast<int>(SV_GetConfigstringConst(index)));
  return !text || !text[0];
}

// The configstring number the constant table reserves for the name, or -1.
int ReservedSlot(const char *name) {
  int position = CCS_GetConstConfigStringIndex(name);
  return position < 0 ? -1 : CCS_GetConfigStringNumForConstIndex(position);
}

// The first empty index of the range, skipping the reserved constant slots unless asked not to;
// 0 when there is none.
int FirstEmpty(int base, int count, bool skipReserved) {
  for (int i = 1; i < count; ++i) {
    if (skipReserved && CCS_IsConfigStringIndexConstant(base + i)) continue;
    if (ConfigstringEmpty(base + i)) return i;
  }
  return 0;
}

// The index 1..count-1 whose configstring is the interned name, or 0.
int SearchRange(int nameId, int base, int count) {
  // Id 0 means the name was never interned, so no configstring can hold it.
  if (!nameId) return 0;
  for (int i = 1; i < count; ++i) {
    if (static_cast<int>(SV_GetConfigstringConst(base + i)) == nameId) return i;
  }
  return 0;
}

// Both lookups only find: a name that is not interned gives 0 and adds no string. Ranges based
// above CCS_CASE_SENSITIVE_LAST are searched by the lowercase form.
int InternLookup(const char *name, int base) {
  return base <= CCS_CASE_SENSITIVE_LAST ? SL_FindString(name) : SL_FindLowercaseString(name);
}

}  // namespace

// Returns the slot relative to base. With create set it tries the name's reserved slot, then a
// slot already holding the name, then an empty one. Without create a miss raises a script error if
// errorName is given, and otherwise returns 0 quietly.
int G_FindConfigstringIndex(const char *name, int base, int count, int create, const char *errorName) {
  if (!name || !name[0]) return 0;
  int nameId = InternLookup(name, base);
  if (create) {
    int reserved = ReservedSlot(name);
    // A reserved number belonging to another range is ignored. With base 100 and count 50, only
    // 101 to 149 pass, since 100 itself would give index 0.
    if (reserved > base && reserved < base + count) {
      if (nameId && static_cast<int>(SV_GetConfigstringConst(reserved)) == nameId) return reserved - base;
      SV_SetConfigstring(reserved, name);
      return reserved - base;
    }
  }
  int found = SearchRange(nameId, base, count);
  if (found) return found;
  if (create) {
    int slot = FirstEmpty(base, count, true);
    // Reserved slots are given away only once no other slot is empty.
    if (!slot) slot = FirstEmpty(base, count, false);
    if (!slot) {
      Com_Printf(CON_CHANNEL_SERVER, "G_FindConfigstringIndex: overflow...\n");
      Com_Printf(CON_CHANNEL_SERVER, "Dumping these %i Config Strings:\n", count);
      // The dump has to precede Com_Error, which abandons the call.
      for (int i = 1; i < count; ++i) {
        const char *text = SL_ConvertToString(static_cast<int>(SV_GetConfigstringConst(base + i)));
        Com_Printf(CON_CHANNEL_SERVER, "%i: %s\n", i, text ? text : "");
      }
      Com_Error(ERR_DROP, "\x15G_FindConfigstringIndex: overflow (%d): '%s'", base, name);
    }
    SV_SetConfigstring(base + slot, name);
    return slot;
  }
  if (errorName) Scr_Errorf("%s \"%s\" not precached", errorName, name);
  return 0;
}

// While the level starts up an unknown model is loaded and given a slot; afterwards an unknown
// name is a script error, so models must be indexed during startup.
int G_ModelIndex(const char *name) {
  if (!name || !name[0]) return 0;
  int slot = 0;
  if (level.startingUp) {
    int reserved = ReservedSlot(name);
    if (reserved > CS_G_MODELS && reserved < CS_G_MODELS + G_MODEL_COUNT) {
      int nameId = SL_FindLowercaseString(name);
      if (nameId && static_cast<int>(SV_GetConfigstringConst(reserved)) == nameId) return reserved - CS_G_MODELS;
      // A nonzero slot skips the search below and goes straight to loading the model into its
      // reserved place.
      slot = reserved - CS_G_MODELS;
    }
  }
  if (!slot) {
    int found = SearchRange(SL_FindLowercaseString(name), CS_G_MODELS, G_MODEL_COUNT);
    if (found) return found;
    if (!level.startingUp) {
      Scr_Errorf("model '%s' not precached", name);
      Com_Error(ERR_DROP, "\x15G_ModelIndex: overflow");
    }
    slot = FirstEmpty(CS_G_MODELS, G_MODEL_COUNT, true);
    if (!slot) {
      Com_Printf(CON_CHANNEL_CLIENT, "Warning: abandoning const config string model slot for string %s\n", name);
      slot = FirstEmpty(CS_G_MODELS, G_MODEL_COUNT, false);
    }
    if (!slot) Com_Error(ERR_DROP, "\x15G_ModelIndex: overflow");
  }
  // The cache and the configstring must describe the same model: G_DObjUpdate and G_GetModelBounds
  // read the pointer, while G_ModelName and the search above read the name.
  cached_models[slot] = SV_XModelGet(name);
  SV_SetConfigstring(CS_G_MODELS + slot, name);
  return slot;
}

// Changes only the index; the animated model follows at the next G_DObjUpdate. A null or empty
// name clears the model.
void G_SetModel(gentity_s *ent, const char *modelName) {
  ent->model = static_cast<uint16_t>(modelName && modelName[0] ? G_ModelIndex(modelName) : 0);
}

// Gives the interned string id, not the text, and 0 for an index out of range.
unsigned int G_ModelName(int index) {
  if (index <= 0 || index >= G_MODEL_COUNT) return 0;
  return SV_GetConfigstringConst(CS_G_MODELS + index);
}

// An index out of range or a slot with no loaded model also counts as bad.
int G_XModelBad(int index) {
  if (index <= 0 || index >= G_MODEL_COUNT || !cached_models[index]) return 1;
  return XModelBad(cached_models[index]) ? 1 : 0;
}

int G_EffectIndex(const char *name) {
  return G_FindConfigstringIndex(name, CS_G_EFFECTS, G_EFFECT_COUNT, level.startingUp, "effect");
}

// The name is lowercased first, so spellings that differ only in case share one slot. Names are
// cut at 1023 characters.
int G_MaterialIndex(const char *name) {
  if (!name || !name[0]) return 0;
  char lower[1024];
  size_t i = 0;
  for (; name[i] && i + 1 < sizeof(lower); ++i) {
    // The cast matters because tolower is undefined for negative char values.
    lower[i] = static_cast<char>(tolower(static_cast<unsigned char>(name[i])));
  }
  lower[i] = 0;
  return G_FindConfigstringIndex(lower, CS_G_MATERIALS, G_MATERIAL_COUNT, level.startingUp, "material");
}

// Always creates, so a new name can still take a slot after startup.
int G_ShellShockIndex(const char *name) { return G_FindConfigstringIndex(name, CS_G_SHELLSHOCKS, G_SHELLSHOCK_COUNT, 1, nullptr); }

int G_SoundAliasIndex(const char *name) {
  // Only the low eight bits are returned; indexes up to 255 pass unchanged.
  return G_FindConfigstringIndex(name, CS_G_SOUND_ALIASES, G_SOUND_ALIAS_COUNT, 1, nullptr) & 0xff;
}

int G_TagIndex(const char *name) { return G_FindConfigstringIndex(name, CS_G_TAGS, G_TAG_COUNT, 1, nullptr); }

// During startup, or with loc_warnings off, a new text simply gets a slot. With warnings on, a
// text not yet present is either a script error that takes no slot, or is added with a printed
// warning, depending on loc_warningsAsErrors.
int G_LocalizedStringIndex(const char *text) {
  static const char kErrorName[] = "localized string";
  if (!text || !text[0]) return 0;
  if (level.startingUp) return G_FindConfigstringIndex(text, CS_G_LOCALIZED, G_LOCALIZED_COUNT, 1, kErrorName);
  if (!CvarOn("loc_warnings")) return G_FindConfigstringIndex(text, CS_G_LOCALIZED, G_LOCALIZED_COUNT, 1, nullptr);
  bool asErrors = CvarOn("loc_warningsAsErrors");
  // Looks without creating, so that a text already present can be told from a new one.
  int index = G_FindConfigstringIndex(text, CS_G_LOCALIZED, G_LOCALIZED_COUNT, 0, asErrors ? kErrorName : nullptr);
  if (index || asErrors) return index;
  index = G_FindConfigstringIndex(text, CS_G_LOCALIZED, G_LOCALIZED_COUNT, 1, nullptr);
  if (index) Com_Printf(CON_CHANNEL_SCRIPT, "WARNING: %s \"%s\" not precached\n", kErrorName, text);
  return index;
}

// ---- links ----

namespace {

enum { TR_STATIONARY = 0, TR_INTERPOLATE = 1 };  // trajectory types

void VectorCopy(const float *in, float *out) { memcpy(out, in, sizeof(vec3_t)); }

void WorldMatrix(const float *origin, const float *angles, vec3_t out[4]) {
  AnglesToAxis(angles, out);
  VectorCopy(origin, out[3]);
}

// Holds the trajectory at one point by clearing its time, duration and delta. Unlinking uses the
// stationary type, G_GeneralLink the interpolated one.
void SetStationary(trajectory_t *tr, const float *base, int type) {
  tr->trType = type;
  tr->trTime = 0;
  tr->trDuration = 0;
  VectorCopy(base, tr->trBase);
  memset(tr->trDelta, 0, sizeof(tr->trDelta));
}

// Builds the link but leaves offsetMatrix zero, so the caller must fill it. Returns 0 for an
// unknown tag, a tagged parent without a model, or a link that would form a loop.
int G_EntLinkToInternal(gentity_s *ent, gentity_s *parent, const char *tagName) {
  // The old link goes first, so a failed call leaves the entity unlinked.
  G_EntUnlink(ent);
  int boneIndex = -1;
  unsigned int tagId = 0;
  if (tagName && tagName[0]) {
    tagId = SL_FindString(tagName);
    if (!tagId || !SV_DObjExists(parent)) return 0;
    boneIndex = SV_DObjGetBoneIndex(parent, tagId);
    if (boneIndex < 0) return 0;
  }
  // Refuses cycles, which would make walks up the parents endless. If B is linked to A, linking A
  // to B visits B, then A, and stops.
  for (gentity_s *up = parent; up; up = up->tagLink ? up->tagLink->parent : nullptr) {
    if (up == ent) return 0;
  }
  auto *link = static_cast<tagLink_s *>(MT_Alloc(sizeof(tagLink_s), MT_TYPE_GENERIC));
  memset(link, 0, sizeof(*link));
  link->parent = parent;
  link->tagName = static_cast<uint16_t>(tagId);
  // The link holds its own reference to the tag name, which G_EntUnlink releases.
  if (tagId) SL_AddRefToString(tagId);
  // -1 means the link follows the parent's origin instead of a bone.
  link->boneIndex = boneIndex;
  // The child becomes the head of the parent's list; the list's next pointers live in the
  // children's links.
  link->nextSibling = parent->firstTagChild;
  parent->firstTagChild = ent;
  ent->tagLink = link;
  if (ent->client) {
    // G_EntUnlink reverses this switch; other movement types are left alone.
    int &pmType = ent->client->ps.pm_type;
    if (pmType == PM_NORMAL) pmType = PM_NORMAL_LINKED;
    else if (pmType == PM_DEAD) pmType = PM_DEAD_LINKED;
  }
  return 1;
}

}  // namespace

// The entity must be linked. Gives the parent's world matrix, or the bone's world matrix for a tag
// link; if the bone cannot be posed, the parent's own matrix stands.
void G_CalcTagParentAxis(gentity_s *ent, vec3_t out[4]) {
  const tagLink_s *link = ent->tagLink;
  gentity_s *parent = link->parent;
  WorldMatrix(parent->r.worldOrigin, parent->r.worldAngles, out);
  if (link->boneIndex < 0) return;
  const DObjAnimMat *bone = G_DObjCalcBone(parent, link->boneIndex);
  if (!bone) return;
  vec3_t boneMatrix[4], parentMatrix[4];
  ConvertQuatToMat(bone, boneMatrix);
  VectorCopy(bone->trans, boneMatrix[3]);
  // The parent matrix is copied because out is both an input and the destination of the product.
  memcpy(parentMatrix, out, sizeof(parentMatrix));
  MatrixMultiply43(boneMatrix, parentMatrix, out);
}

// Stores the entity's present placement relative to the parent: offset = world * inverse(parent).
// With an unrotated parent at x 100 and the entity at x 110 the offset is 10, so once the parent
// is at x 200, G_SetFixedLink puts the entity at 210. With anglesOnly the stored origin offset is
// kept.
void G_CalcTagAxis(gentity_s *ent, int anglesOnly) {
  tagLink_s *link = ent->tagLink;
  vec3_t parentMatrix[4];
  G_CalcTagParentAxis(ent, parentMatrix);
  if (anglesOnly) {
    vec3_t axis[3], parentTransposed[3];
    AnglesToAxis(ent->r.worldAngles, axis);
    // For a pure rotation the transpose is the inverse.
    MatrixTranspose(parentMatrix, parentTransposed);
    MatrixMultiply(axis, parentTransposed, link->offsetMatrix);
    return;
  }
  vec3_t world[4], inverse[4];
  WorldMatrix(ent->r.worldOrigin, ent->r.worldAngles, world);
  MatrixInverseOrthogonal43(parentMatrix, inverse);
  MatrixMultiply43(world, inverse, link->offsetMatrix);
}

// Moves the linked entity to its offset from the parent's current placement. Mode 2 sets only the
// origin, mode 0 the origin and all angles, and other modes the origin and yaw, keeping pitch and
// roll.
void G_SetFixedLink(gentity_s *ent, int mode) {
  tagLink_s *link = ent->tagLink;
  vec3_t parentMatrix[4];
  G_CalcTagParentAxis(ent, parentMatrix);
  if (mode == 2) {
    MatrixTransformVector43(link->offsetMatrix[3], parentMatrix, ent->r.worldOrigin);
    return;
  }
  vec3_t world[4];
  MatrixMultiply43(link->offsetMatrix, parentMatrix, world);
  VectorCopy(world[3], ent->r.worldOrigin);
  if (mode == 0) {
    AxisToAngles(world, ent->r.worldAngles);
  } else {
    // Yaw comes from the forward axis: (0, 1, 0) gives atan2(1, 0), which is 90 degrees.
    ent->r.worldAngles[YAW] = atan2f(world[0][1], world[0][0]) * (180.0f / static_cast<float>(M_PI));
  }
}

// Keeps the entity where it stands now, since the offset is taken from its current placement.
int G_EntLinkTo(gentity_s *ent, gentity_s *parent, const char *tagName) {
  if (!G_EntLinkToInternal(ent, parent, tagName)) return 0;
  G_CalcTagAxis(ent, 0);
  return 1;
}

// The offset is in the space of the parent or its bone. The entity itself does not move until the
// link is next applied.
int G_EntLinkToWithOffset(gentity_s *ent, gentity_s *parent, const char *tagName, const float *originOffset,
                          const float *anglesOffset) {
  if (!G_EntLinkToInternal(ent, parent, tagName)) return 0;
  AnglesToAxis(anglesOffset, ent->tagLink->offsetMatrix);
  VectorCopy(originOffset, ent->tagLink->offsetMatrix[3]);
  return 1;
}

void G_EntUnlink(gentity_s *ent) {
  tagLink_s *link = ent->tagLink;
  if (!link) return;
  // A rider leaves his seat as he is unlinked: for a script's vehicle and a map's vehicle alike,
  // so that no seat stays taken by a player who left it.
  if (ent->client && link->parent->vehicleRecord && (ent->client->ps.pm_flags & PMF_VEHICLE_ATTACHED)) {
    G_VehUnlinkPlayer(link->parent, ent);
  }
  // Freezes the entity where the link last placed it.
  SetStationary(&ent->s.lerp.pos, ent->r.worldOrigin, TR_STATIONARY);
  SetStationary(&ent->s.lerp.apos, ent->r.worldAngles, TR_STATIONARY);
  if (ent->client) ent->r.worldAngles[PITCH] = 0.0f;
  // Walking by the address of each pointer lets the head and later children be removed the same
  // way.
  gentity_s **slot = &link->parent->firstTagChild;
  while (*slot && *slot != ent) slot = &(*slot)->tagLink->nextSibling;
  if (*slot) *slot = link->nextSibling;
  ent->tagLink = nullptr;
  if (ent->client) {
    int &pmType = ent->client->ps.pm_type;
    if (pmType == PM_NORMAL_LINKED) pmType = PM_NORMAL;
    else if (pmType == PM_DEAD_LINKED) pmType = PM_DEAD;
  }
  if (link->tagName) SL_RemoveRefToString(link->tagName);
  // Freed last, because the parent, sibling and tag name are read from it above.
  MT_Free(link, sizeof(tagLink_s));
}

// The trajectories are set after the new placement is computed, and the entity is linked into the
// world last so that it is registered at its new origin.
void G_GeneralLink(gentity_s *ent) {
  G_SetFixedLink(ent, 0);
  SetStationary(&ent->s.lerp.pos, ent->r.worldOrigin, TR_INTERPOLATE);
  SetStationary(&ent->s.lerp.apos, ent->r.worldAngles, TR_INTERPOLATE);
  SV_LinkEntity(ent);
}

// ---- attachments ----

int G_EntAttach(gentity_s *ent, const char *modelName, const char *tagName, int ignoreCollision) {
  // Attachments are packed from slot 0, so the first zero model marks the end.
  int slot = 0;
  while (slot < GAME_MAX_ATTACHED_MODELS && ent->attachedModels[slot]) ++slot;
  if (slot == GAME_MAX_ATTACHED_MODELS) return 0;
  int model = G_ModelIndex(modelName);
  if (!model) return 0;
  ent->attachedModels[slot] = static_cast<uint16_t>(model);
  // Takes a reference even for an empty tag; G_EntDetach releases it.
  ent->attachedTags[slot] = static_cast<uint16_t>(SL_GetString(tagName ? tagName : "", 0));
  if (ignoreCollision) ent->attachIgnoreCollision |= 1 << slot;
  G_DObjUpdate(ent);
  return 1;
}

// Removes the first attachment whose model and tag both match; returns 0 when there is none.
int G_EntDetach(gentity_s *ent, const char *modelName, const char *tagName) {
  if (!modelName || !modelName[0]) return 0;
  int modelId = SL_FindLowercaseString(modelName);
  if (!modelId) return 0;
  int tagId = SL_FindString(tagName ? tagName : "");
  int slot = 0;
  for (; slot < GAME_MAX_ATTACHED_MODELS && ent->attachedModels[slot]; ++slot) {
    if (ent->attachedTags[slot] == tagId && static_cast<int>(G_ModelName(ent->attachedModels[slot])) == modelId) break;
  }
  if (slot == GAME_MAX_ATTACHED_MODELS || !ent->attachedModels[slot]) return 0;
  // Must come before the shift overwrites this slot's tag.
  SL_RemoveRefToString(ent->attachedTags[slot]);
  const int last = GAME_MAX_ATTACHED_MODELS - 1;
  // Closes the gap, since other loops stop at the first zero model. Each collision bit moves down
  // with its model: removing slot 0 turns bits 110 into 011.
  for (int i = slot; i < last; ++i) {
    ent->attachedModels[i] = ent->attachedModels[i + 1];
    ent->attachedTags[i] = ent->attachedTags[i + 1];
    int nextBit = (ent->attachIgnoreCollision >> (i + 1)) & 1;
    ent->attachIgnoreCollision = (ent->attachIgnoreCollision & ~(1 << i)) | (nextBit << i);
  }
  ent->attachedModels[last] = 0;
  ent->attachedTags[last] = 0;
  ent->attachIgnoreCollision &= ~(1 << last);
  G_DObjUpdate(ent);
  return 1;
}

// ---- animated models ----

namespace {

// The children linked to a tag of the entity's model find their bone again in the model it has
// now; a child whose tag is gone (or whose parent has no model) is unlinked. Children linked to the
// origin stay.
void G_RelinkTagChildren(gentity_s *ent) {
  gentity_s *child = ent->firstTagChild;
  while (child) {
    tagLink_s *link = child->tagLink;
    // Read before the child may be unlinked, which frees its link.
    gentity_s *next = link->nextSibling;
    if (!link->tagName) {
      link->boneIndex = -1;
    } else {
      const int bone = SV_DObjGetBoneIndex(ent, link->tagName);
      if (bone < 0) G_EntUnlink(child);
      else link->boneIndex = bone;
    }
    child = next;
  }
}

}  // namespace

// Clients are skipped. Call it after the model or attachments change, as the object is freed and
// built anew.
void G_DObjUpdate(gentity_s *ent) {
  if (ent->client) return;
  // The animation tree belongs to the entity, not to the instance: the new instance keeps it.
  XAnimTree_s *tree = SV_DObjGetTree(ent);
  G_SafeDObjFree(ent);
  // Without a loaded model no object is made, and the relinking at the end then drops the children
  // linked to tags.
  XModel *const model = ent->model ? cached_models[ent->model] : nullptr;
  if (model) {
    DObjModelEntry models[GAME_MAX_ATTACHED_MODELS + 1];
    uint16_t count = 0;
    // The entity's own model comes first and has no parent tag; attachments follow, and those
    // without a loaded model are left out.
    models[count++] = {model, 0, 0};
    for (int i = 0; i < GAME_MAX_ATTACHED_MODELS && ent->attachedModels[i]; ++i) {
      XModel *attached = cached_models[ent->attachedModels[i]];
      if (!attached) continue;
      models[count++] = {attached, ent->attachedTags[i], static_cast<uint8_t>((ent->attachIgnoreCollision >> i) & 1)};
    }
    // The entity type decides which field of the entity state carries the model index.
    switch (ent->s.eType) {
      case ET_GENERAL:
      case ET_SCRIPTMOVER:
      case 11:
      case ET_PLANE:
        ent->s.index = ent->model;
        break;
      case ET_HELICOPTER:
      case ET_VEHICLE:
        ent->s.un2 = ent->model;
        break;
      default:
        break;
    }
    DObj *obj = Com_ServerDObjCreate(models, count, tree, ent->s.number);
    // The new object does not know which parts the entity hides, so they are applied again.
    DObjSetHidePartBits(obj, reinterpret_cast<const unsigned int *>(ent->s.partBits));
  }
  // Bone numbers can differ in the new model, so this has to follow its creation.
  G_RelinkTagChildren(ent);
}

void G_SafeDObjFree(gentity_s *ent) { Com_SafeServerDObjFree(ent->s.number); }

int G_DObjUpdateServerTime(gentity_s *ent, int notify) {
  // Milliseconds to seconds: a frametime of 50 becomes 0.05.
  return SV_DObjUpdateServerTime(ent, static_cast<float>(level.frametime) / 1000.0f, notify);
}

// Swaps the model behind an index while its configstring keeps the old name. With fast files the
// asset is replaced by name and the cached pointer is not touched; otherwise the new model is
// loaded and cached here.
void G_OverrideModel(int modelIndex, const char *newName) {
  if (modelIndex <= 0 || modelIndex >= G_MODEL_COUNT || !newName || !newName[0]) return;
  const char *oldName = SL_ConvertToString(static_cast<int>(G_ModelName(modelIndex)));
  if (!oldName || !oldName[0]) return;
  if (CvarOn("useFastFiles")) {
    DB_ReplaceModel(oldName, newName);
    return;
  }
  XModel *model = SV_XModelGet(newName);
  cached_models[modelIndex] = model;
  Hunk_OverrideDataForFile(FILEDATA_XMODEL, oldName, model);
}

// On failure returns 0 and leaves mins and maxs as they were.
int G_GetModelBounds(int modelIndex, float *mins, float *maxs) {
  if (modelIndex <= 0 || modelIndex >= G_MODEL_COUNT || !cached_models[modelIndex]) return 0;
  XModelGetBounds(cached_models[modelIndex], mins, maxs);
  return 1;
}
