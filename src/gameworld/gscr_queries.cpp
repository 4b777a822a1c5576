// What scripts may ask of weapon definitions, animations, models and the map. None of these
// changes any state.
#include <cstdlib>

#include "bg/bg_weapondef.h"
#include "bg/bg_weapons.h"
#include "core/ar_math.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/q_shared.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "models/xanim.h"
#include "models/xmodel.h"
#include "script/scr_animtree.h"
#include "script/scr_conststrings.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "server/server.h"
#include "server/sv_client.h"

namespace {

constexpr int CON_CHANNEL_WEAPON = 17;
constexpr int FIRE_TYPE_SEMI_AUTO = 1;

// The weapon argument 0 names: its definition, or null for an unknown name.
const WeaponDef *NamedWeapon() {
  // Index 0 is the answer for an unknown name, so it is turned into null here and never used to
  // fetch a definition.
  const int index = G_GetWeaponIndexForName(Scr_GetString(0));
  return index ? BG_GetWeaponDef(static_cast<unsigned int>(index)) : nullptr;
}

// The weapon argument 0 names; null after the parameter error for an unknown name.
const WeaponDef *VerifiedWeapon() {
  // The name is kept because the check takes it together with the index. Callers push nothing when
  // they get null, so a script that names an unknown weapon gets the error and no value.
  const char *name = Scr_GetString(0);
  const int index = Scr_VerifyWeaponIndex(G_GetWeaponIndexForName(name), name);
  return index ? BG_GetWeaponDef(static_cast<unsigned int>(index)) : nullptr;
}

// An animation argument: its list and its index in that list (list null when it has none).
struct AnimArgument {
  const XAnimList *anims;
  unsigned int index;
};

// The script's animation value is two packed halves: the high 16 bits choose the list and the low
// 16 the entry in it. For example 0x00030012 gives list 3, entry 18. Callers must test the list
// for null before they use the index.
AnimArgument ReadAnim(unsigned int arg) {
  const unsigned int anim = Scr_GetAnim(arg, nullptr);
  return {Scr_GetAnims(anim >> 16), anim & 0xFFFF};
}

// The rotation and translation between the delta builtins' two normalised times; false after an
// error.
bool ReadRelDelta(float *rot, float *trans) {
  // Both times are optional and default to the whole animation, 0 to 1. On false neither rot nor
  // trans has been written, so the callers push a result only on true.
  const AnimArgument anim = ReadAnim(0);
  if (!anim.anims) return false;
  const unsigned int count = Scr_GetNumParam();
  float start = 0.0f;
  float end = 1.0f;
  // The end time is read and checked before the start time, so when both are out of range the
  // script hears about parameter 2.
  if (count > 2) {
    end = Scr_GetFloat(2);
    // The test is negated so that a NaN, which fails both comparisons, is refused too.
    if (!(end >= 0.0f && end <= 1.0f)) {
      Scr_ParamError(2, "end time must be between 0 and 1");
      return false;
    }
  }
  if (count > 1) {
    // Only the range of each time is checked, not their order: a start of 0.8 with an end of 0.2
    // is passed on as it is.
    start = Scr_GetFloat(1);
    if (!(start >= 0.0f && start <= 1.0f)) {
      Scr_ParamError(1, "start time must be between 0 and 1");
      return false;
    }
  }
  XAnimGetRelDelta(anim.anims, anim.index, rot, trans, start, end);
  return true;
}

// The model argument 0 names (loaded as the server loads models).
XModel *NamedModel() { return SV_XModelGet(Scr_GetString(0)); }

}  // namespace

// ---- Weapons ----

void GScr_WeaponFireTime() {
  // The definition holds milliseconds and scripts get seconds: 100 becomes 0.1. An unknown weapon
  // quietly answers 0.
  const WeaponDef *weapon = NamedWeapon();
  Scr_AddFloat(weapon ? static_cast<float>(weapon->fireTime) * 0.001f : 0.0f);
}

void GScr_IsWeaponClipOnly() {
  // This query works from the index itself, so it does its own lookup and answers 0 for an unknown
  // name.
  const int index = G_GetWeaponIndexForName(Scr_GetString(0));
  Scr_AddInt(index ? BG_WeaponIsClipOnly(index) : 0);
}

void GScr_IsWeaponDetonationTimed() {
  const WeaponDef *weapon = NamedWeapon();
  Scr_AddInt(weapon ? weapon->timedDetonation : 0);
}

// This and the other queries built on VerifiedWeapon push a value only when the weapon exists.
// Those built on NamedWeapon always push one, with a neutral answer for an unknown name.
void GScr_WeaponClipSize() {
  if (const WeaponDef *weapon = VerifiedWeapon()) Scr_AddInt(weapon->clipSize);
}

void GScr_WeaponIsSemiAuto() {
  if (const WeaponDef *weapon = VerifiedWeapon()) Scr_AddInt(weapon->fireType == FIRE_TYPE_SEMI_AUTO ? 1 : 0);
}

void GScr_WeaponIsBoltAction() {
  if (const WeaponDef *weapon = VerifiedWeapon()) Scr_AddInt(weapon->boltAction);
}

void GScr_WeaponType() {
  if (const WeaponDef *weapon = VerifiedWeapon()) Scr_AddString(BG_GetWeaponTypeName(weapon->weaponType));
}

// An unknown name has the class "none" and raises no error, unlike the weapon type and inventory
// type queries.
void GScr_WeaponClass() {
  const WeaponDef *weapon = NamedWeapon();
  Scr_AddString(weapon ? BG_GetWeaponClassName(weapon->weaponClass) : "none");
}

void GScr_WeaponInventoryType() {
  if (const WeaponDef *weapon = VerifiedWeapon()) Scr_AddString(BG_GetWeaponInventoryTypeName(weapon->inventoryType));
}

void GScr_WeaponStartAmmo() {
  if (const WeaponDef *weapon = VerifiedWeapon()) Scr_AddInt(weapon->startAmmo);
}

void GScr_WeaponMaxAmmo() {
  if (const WeaponDef *weapon = VerifiedWeapon()) Scr_AddInt(weapon->maxAmmo);
}

void GScr_WeaponAltWeaponName() {
  const WeaponDef *weapon = VerifiedWeapon();
  if (!weapon) return;
  // An alternate index of 0 means the weapon has none, and the script then gets the constant
  // string none in place of a name.
  if (weapon->altWeaponIndex) {
    Scr_AddString(BG_GetWeaponDef(static_cast<unsigned int>(weapon->altWeaponIndex))->internalName);
  } else {
    Scr_AddConstString(scr_const.none);
  }
}

void GScr_GetWeaponModel() {
  const char *name = Scr_GetString(0);
  const WeaponDef *weapon = NamedWeapon();
  if (!weapon) {
    // An empty name and "none", in any letter case, are accepted as having no weapon and print
    // nothing. Any other unknown name is reported on the console, but the script still gets an
    // empty string and runs on.
    if (name[0] && Ar_stricmp(name, "none")) Com_Printf(CON_CHANNEL_WEAPON, "unknown weapon '%s' in getWeaponModel\n", name);
    Scr_AddString("");
    return;
  }
  int model = 0;
  if (Scr_GetNumParam() > 1) {
    const int asked = Scr_GetInt(1);
    // The range test must come first, since it guards the array access after it. A variant out of
    // range or without a model falls back to variant 0: asking for 3 when slot 3 is empty gives
    // the model of slot 0.
    if (asked >= 0 && asked < WEAPON_MODEL_VARIANTS && weapon->worldModel[asked]) model = asked;
  }
  // Slot 0 is not checked above and may be empty as well, which gives an empty string.
  Scr_AddString(weapon->worldModel[model] ? XModelGetName(weapon->worldModel[model]) : "");
}

// ---- Animations ----

void GScr_GetAnimLength() {
  const AnimArgument anim = ReadAnim(0);
  if (!anim.anims) return;
  // Only a primitive animation has a length of its own, so any other entry of the tree is refused
  // before the length is asked for.
  if (!XAnimIsPrimitive(anim.anims, anim.index)) {
    Scr_ParamError(0, "non-primitive animation has no concept of length");
    return;
  }
  Scr_AddFloat(XAnimGetLength(anim.anims, anim.index));
}

void GScr_AnimHasNotetrack() {
  const AnimArgument anim = ReadAnim(0);
  const unsigned int name = Scr_GetConstString(1);
  if (!anim.anims) return;
  Scr_AddInt(XAnimNotetrackExists(anim.anims, anim.index, name) ? 1 : 0);
}

void GScr_GetNotetrackTimes() {
  const AnimArgument anim = ReadAnim(0);
  const unsigned int name = Scr_GetConstString(1);
  if (!anim.anims) return;
  // The array has to be on the script stack before the times are added to it. If no time is added,
  // the script still gets an array, an empty one.
  Scr_MakeArray();
  XAnimAddNotetrackTimesToScriptArray(anim.anims, anim.index, name);
}

// The shared reader fills both the turn and the movement; only the movement is handed to the
// script here.
void GScr_GetMoveDelta() {
  float rot[2], trans[3];
  if (ReadRelDelta(rot, trans)) Scr_AddVector(trans);
}

// The counterpart of the move delta: the two-part rotation is turned into a single yaw angle and
// the translation is dropped.
void GScr_GetAngleDelta() {
  float rot[2], trans[3];
  if (ReadRelDelta(rot, trans)) Scr_AddFloat(RotationToYaw(rot));
}

// ---- Models and the map ----

void GScr_GetNumParts() {
  const XModel *model = NamedModel();
  if (model) Scr_AddInt(XModelNumBones(model));
}

void GScr_GetPartName() {
  const XModel *model = NamedModel();
  // The cast makes a negative index huge, -1 becoming 4294967295, so the single comparison with
  // the count below refuses both ends of the range.
  const unsigned int index = static_cast<unsigned int>(Scr_GetInt(1));
  if (!model) return;
  const unsigned int count = static_cast<unsigned int>(XModelNumBones(model));
  if (index >= count) {
    // The message names the last valid index, so a model of 20 bones reports 0 - 19.
    Scr_ParamError(1, GScr_Format("index out of range (0 - %d)", static_cast<int>(count) - 1));
    return;
  }
  // A bone name is a string constant, and 0 stands for no name. The error then points at parameter
  // 0, because the model is at fault and not the index.
  const unsigned int name = XModelBoneNames(model)[index];
  if (!name) {
    Scr_ParamError(0, "bad model");
    return;
  }
  Scr_AddConstString(name);
}

void GScr_GetBrushModelCenter() {
  const gentity_s *ent = Scr_GetEntity(0);
  if (!ent) return;
  float center[3];
  // The centre is the midpoint of the entity's absolute bounds, axis by axis: 100 and 300 give
  // 200. It comes from the bounds and not from the entity's origin, which may lie elsewhere.
  for (int i = 0; i < 3; ++i) center[i] = (ent->r.absmin[i] + ent->r.absmax[i]) * 0.5f;
  Scr_AddVector(center);
}

void GScr_GetNorthYaw() {
  char text[64];
  // The yaw is kept as text in a configstring; atof gives 0 for text that does not start with a
  // number.
  SV_GetConfigstring(CS_NORTH_YAW, text, sizeof(text));
  Scr_AddFloat(static_cast<float>(atof(text)));
}
