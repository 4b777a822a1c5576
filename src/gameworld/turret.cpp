// Mounted guns: the 32 turret slots, turrets spawned from the map or by scripts, the barrel that
// sinks to its resting pitch while nobody mans it, taking and leaving the gun, the user held in
// place by the turret's player animation, and firing within the arcs. The use key's search and
// the end of frame that drives a manned turret are the game's; bullets are the bullet code's.
#include <cmath>
#include <cstring>

#include "assets/assets.h"
#include "bg/bg.h"
#include "bg/bg_animation.h"
#include "bg/bg_pmove.h"
#include "bg/bg_weapons.h"
#include "collision/collision.h"
#include "core/ar_math.h"
#include "core/common.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "models/dobj.h"
#include "models/models.h"
#include "models/xanim.h"
#include "script/scr_conststrings.h"
#include "script/scr_stringlist.h"
#include "script/scr_vm.h"
#include "server/server.h"

namespace {

constexpr int MAX_TURRETS = 32;
constexpr int WEAPCLASS_TURRET = 7;
constexpr int FIRETYPE_SINGLE_SHOT = 1;
constexpr int TURRET_THINK_MSEC = 50;  // an unmanned turret thinks 20 times a second
constexpr float TURRET_NO_DROP_PITCH = -90.0f;
constexpr float TURRET_SETTLE_STEP = 10.0f;  // 200 degrees a second at one think per 50 ms
constexpr int TURRET_DROP_STEPS = 31;       // resting pitches 0, -3, .. -90 are tried
constexpr float TURRET_DROP_STEP = 3.0f;
constexpr int HANDLER_TURRET_NEW = 14;
constexpr int HANDLER_TURRET = 15;
constexpr int TRAJ_INTERPOLATE = 3;
constexpr int FL_TURRET_LINKABLE = 0x1000;
constexpr int CONTENTS_TURRET = 0x200004;  // usable and solid to bullets and players
constexpr int MASK_TURRET_DROP = 0x811;
constexpr int MASK_USER_DROP = 0x810011;
constexpr float USER_DROP_DEPTH = 60.0f;
constexpr int TURRET_SLOT_FLAGS_SPAWN = 3;
constexpr int TURRET_JUST_MOUNTED = 0x800;
constexpr int EF_TURRET_MOUNT_TOGGLE = 0x2;
constexpr int EF_TURRET_FIRED = 0x40;
constexpr int EF_ON_TURRET_PRONE = 0x100;
constexpr int EF_ON_TURRET_CROUCH = 0x200;
constexpr int EF_ON_TURRET = EF_ON_TURRET_PRONE | EF_ON_TURRET_CROUCH;
constexpr int PMF_FIRE_BLOCKED = 0x800;
constexpr int BUTTON_ATTACK = 0x1;
constexpr int EV_FIRE_WEAPON_MG42 = 38;
constexpr int STANCE_STAND = 0, STANCE_CROUCH = 1, STANCE_PRONE = 2;
constexpr int VIEWHEIGHT_PRONE = 11, VIEWHEIGHT_CROUCH = 40, VIEWHEIGHT_STAND = 60;
constexpr float RAD_TO_DEG = 57.29577951f;
constexpr int PITCH_ = 0, YAW_ = 1;
constexpr int CON_CHANNEL_TURRET = 17;  // the game's channel of player-positioning warnings
const float TURRET_MINS[3] = {-32, -32, 0};
const float TURRET_MAXS[3] = {32, 32, 56};

turretInfo_s turretInfo[MAX_TURRETS];

// Differences of angles taken into [-180, 180).
float Wrap180(float a) { return (a / 360.0f - std::floor(a / 360.0f + 0.5f)) * 360.0f; }

// Written so that a NaN (a view or angle that is no number) comes out as the lower bound.
float Clamp(float v, float lo, float hi) { return !(v >= lo) ? lo : v > hi ? hi : v; }

// The gun's pitch, yaw and barrel offset are floats in the first three words of the state's
// type-specific data (relative to the turret's own angles).
float GunAngle(const gentity_s *ent, int word) {
  float v;
  memcpy(&v, &ent->s.lerp.u.anonymous.data[word], sizeof(v));
  return v;
}

void SetGunAngle(gentity_s *ent, int word, float v) { memcpy(&ent->s.lerp.u.anonymous.data[word], &v, sizeof(v)); }

turretInfo_s *TurretOf(const gentity_s *ent) { return static_cast<turretInfo_s *>(ent->turretRecord); }

// A sound handle of a weapon (null on a server without sound) as an index of the sound-alias
// configstrings: the record begins with the alias name, as the zone's layout has it.
unsigned char TurretSoundIndex(const snd_alias_list_t *sound) {
  if (!sound) return 0;
  const char *name = *reinterpret_cast<const char *const *>(sound);
  return name && *name ? static_cast<unsigned char>(G_SoundAliasIndex(name)) : 0;
}

// The user of a turret when it is a player, else null.
gentity_s *TurretUser(const gentity_s *turret) {
  if (!turret->r.ownerNum.isDefined()) return nullptr;
  gentity_s *user = turret->r.ownerNum.ent();
  return user->client ? user : nullptr;
}

// The firing loop sound while its timer runs, and the stop sound once when it runs out.
void Turret_FireSound(gentity_s *ent, turretInfo_s *t) {
  ent->s.loopSound = 0;
  if (t->fireSoundTimer <= 0) return;
  ent->s.loopSound = t->loopFireSound;
  t->fireSoundTimer -= TURRET_THINK_MSEC;
  if (t->fireSoundTimer <= 0 && t->stopFireSound) {
    ent->s.loopSound = 0;
    G_PlaySoundAlias(ent, t->stopFireSound);
  }
}

// The gun follows the user's view, held within the arcs.
void Turret_AimAtView(gentity_s *turret, const turretInfo_s *t, const playerState_s *ps) {
  for (int k = PITCH_; k <= YAW_; ++k) {
    SetGunAngle(turret, k, Clamp(Wrap180(ps->viewangles[k] - turret->r.worldAngles[k]), t->arcMin[k], t->arcMax[k]));
  }
  SetGunAngle(turret, 2, 0.0f);
}

// A map turret's own key, when the level's spawn variables are read, else the weapon's value.
// An arc that is no finite number ("nan" or "inf" in the text) turns nowhere.
float ArcOrKey(const char *key, float weaponValue) {
  float v;
  if (!level.spawnVars.complete || !G_SpawnFloat(key, "", &v)) v = weaponValue;
  return std::isfinite(v) ? v : 0.0f;
}

// A refused turret: from the map the map is left as it is without it and the level goes on; from
// a script the entity goes and the script gets the error.
void Turret_Refuse(gentity_s *ent, const char *text) {
  const bool fromMap = level.spawnVars.complete != 0;
  G_FreeEntity(ent);
  if (fromMap) {
    Com_PrintError(CON_CHANNEL_ERROR, "%s\n", text);
    return;
  }
  Scr_Error(text);
}

// The root translation of column f of a row of standing poses at time 0, blended between the two
// columns around f.
struct RowPose {
  unsigned int row;
  int column;
  float frac;
  float z;
};

RowPose Turret_RowPose(const XAnimList *anims, unsigned int row, float tagYaw, float rotateInc) {
  const unsigned int columns = XAnimGetNumChildren(anims, row);
  if (!columns) Com_Error(ERR_DROP, "\x15Player anim '%s' has no children", XAnimGetAnimName(anims, row));
  // A weapon without a turning step stands in the middle column.
  const float step = rotateInc != 0.0f ? tagYaw / rotateInc : 0.0f;
  const float f = Clamp(static_cast<float>(columns) * 0.5f + step, 0.0f, static_cast<float>(columns - 1));
  RowPose pose{row, static_cast<int>(f), 0.0f, 0.0f};
  pose.frac = f - static_cast<float>(pose.column);
  float rot[2], trans[3];
  XAnimGetAbsDelta(anims, XAnimGetChildAt(anims, row, static_cast<unsigned int>(pose.column)), rot, trans, 0.0f);
  if (pose.frac != 0.0f) {
    float rot2[2], trans2[3];
    XAnimGetAbsDelta(anims, XAnimGetChildAt(anims, row, static_cast<unsigned int>(pose.column + 1)), rot2, trans2,
                     0.0f);
    trans[2] += (trans2[2] - trans[2]) * pose.frac;
  }
  pose.z = trans[2];
  return pose;
}

void Turret_WeighColumns(DObj *obj, const XAnimList *anims, const RowPose &pose) {
  XAnimSetGoalWeight(obj, XAnimGetChildAt(anims, pose.row, static_cast<unsigned int>(pose.column)), 1.0f - pose.frac,
                     0.0f, 1.0f, 0, 0, 0);
  if (pose.frac != 0.0f) {
    XAnimSetGoalWeight(obj, XAnimGetChildAt(anims, pose.row, static_cast<unsigned int>(pose.column + 1)), pose.frac,
                       0.0f, 1.0f, 0, 0, 0);
  }
}

// Puts the user where the turret's player animation stands it behind the gun: the rows of the
// legs animation are standing poses at rising heights, their columns poses turned with the gun.
void Turret_PlaceUser(gentity_s *turret, gentity_s *user) {
  const DObjAnimMat *weaponTag = G_DObjGetLocalTagMatrix(turret, scr_const.tag_weapon);
  if (!weaponTag) {
    Com_PrintWarning(CON_CHANNEL_TURRET,
                     "WARNING: aborting player positioning on turret since 'tag_weapon' does not exist\n");
    return;
  }
  float tagPos[3];
  vec3_t tagAxis[3];
  memcpy(tagPos, weaponTag->trans, sizeof(tagPos));
  ConvertQuatToMat(weaponTag, tagAxis);
  DObj *obj = Com_GetServerDObj(user->s.number);
  if (!obj) return;
  playerState_s *ps = &user->client->ps;
  const float tagYaw = vectosignedyaw(tagAxis[0]);
  vec3_t turretM[4];
  AnglesToAxis(turret->r.worldAngles, turretM);
  Vec3Copy(turret->r.worldOrigin, turretM[3]);
  const float rel[3] = {ps->origin[0] - turret->r.worldOrigin[0], ps->origin[1] - turret->r.worldOrigin[1],
                        ps->origin[2] - turret->r.worldOrigin[2]};
  const float userHeight = Vec3Dot(rel, turretM[2]);
  const float h = userHeight - tagPos[2];

  const XAnimList *anims = bgs->animScript.tree;
  const unsigned int legs = static_cast<unsigned int>(ps->legsAnim & ~ANIM_TOGGLEBIT);
  const unsigned int rows = XAnimGetNumChildren(anims, legs);
  if (!rows) Com_Error(ERR_DROP, "\x15Player anim '%s' has no children", XAnimGetAnimName(anims, legs));
  const float rotateInc = BG_GetWeaponDef(turret->s.weapon)->animHorRotateInc;
  RowPose taken{};
  RowPose previous{};
  bool found = false;
  bool first = true;
  for (int r = static_cast<int>(rows) - 1; r >= 0; --r) {
    if (!first) previous = taken;
    taken = Turret_RowPose(anims, XAnimGetChildAt(anims, legs, static_cast<unsigned int>(r)), tagYaw, rotateInc);
    if (taken.z >= h) {
      found = true;
      break;
    }
    first = false;
  }
  XAnimTree *tree = DObjGetTree(obj);
  XAnimClearTreeGoalWeightsStrict(tree, legs, 0.0f);
  Turret_WeighColumns(obj, anims, taken);
  if (first || !found) {
    XAnimSetGoalWeight(obj, taken.row, 1.0f, 0.0f, 1.0f, 0, 0, 0);
  } else {
    const float t = (h - previous.z) / (taken.z - previous.z);
    XAnimSetGoalWeight(obj, taken.row, t, 0.0f, 1.0f, 0, 0, 0);
    XAnimSetGoalWeight(obj, previous.row, 1.0f - t, 0.0f, 1.0f, 0, 0, 0);
    Turret_WeighColumns(obj, anims, previous);
  }
  float rot[2], trans[3];
  XAnimCalcAbsDelta(obj, legs, rot, trans);
  const float yawRad = tagYaw / RAD_TO_DEG;
  const float c = std::cos(yawRad), s = std::sin(yawRad);
  vec3_t localM[4];
  YawToAxis(tagYaw + RotationToYaw(rot), localM);
  localM[3][0] = c * trans[0] - s * trans[1] + tagPos[0];
  localM[3][1] = s * trans[0] + c * trans[1] + tagPos[1];
  localM[3][2] = userHeight;
  vec3_t worldM[4];
  MatrixMultiply43(localM, turretM, worldM);

  Vec3Copy(worldM[3], ps->origin);
  const float start[3] = {ps->origin[0], ps->origin[1], ps->origin[2] + ps->viewHeightCurrent};
  const float end[3] = {ps->origin[0], ps->origin[1], ps->origin[2] - USER_DROP_DEPTH};
  trace_t trace;
  G_TraceCapsule(&trace, start, vec3_origin, vec3_origin, end, user->s.number, MASK_USER_DROP);
  if (trace.fraction < 1.0f) ps->origin[2] = start[2] + (end[2] - start[2]) * trace.fraction;
  BG_PlayerStateToEntityState(ps, &user->s, 1, PMOVE_HANDLER_SERVER);
  Vec3Copy(ps->origin, user->r.worldOrigin);
  AxisToAngles(worldM, user->r.worldAngles);
  SV_LinkEntity(user);
}

// One frame of the user's trigger: a shot when the gun is ready and the button calls for one.
void Turret_Fire(gentity_s *turret, turretInfo_s *t, gentity_s *user) {
  gclient_s *client = user->client;
  playerState_s *ps = &client->ps;
  const WeaponDef *weapDef = BG_GetWeaponDef(turret->s.weapon);
  t->fireTime -= G_TurretCalcFireTime();
  if (t->fireTime > 0) return;
  t->fireTime = 0;
  if ((ps->pm_flags & PMF_FIRE_BLOCKED) || !(client->buttons & BUTTON_ATTACK)) {
    t->triggerDown = 0;
    return;
  }
  if (weapDef->fireType == FIRETYPE_SINGLE_SHOT && t->triggerDown) return;
  t->triggerDown = 1;
  t->fireTime = weapDef->fireTime;
  t->fireSoundTimer = 3 * weapDef->fireTime;
  vec3_t flash[4];
  if (!G_DObjGetWorldTagMatrix(turret, scr_const.tag_flash, flash)) {
    Com_Error(ERR_DROP, "\x15" "Couldn't find %s on turret (entity %d, classname '%s').\n", "tag_flash",
              turret->s.number, SL_ConvertToString(turret->classname));
  }
  weaponParms wp{};
  wp.weaponDef = weapDef;
  BG_GetPlayerViewDirection(ps, wp.forward, wp.right, wp.up);
  float eye[3];
  G_GetPlayerViewOrigin(ps, eye);
  const float reach = Distance(flash[3], eye);
  for (int i = 0; i < 3; ++i) wp.muzzlePoint[i] = eye[i] + wp.forward[i] * reach;
  Vec3Copy(wp.forward, wp.barrelForward);
  // Only bullet weapons reach this far: the spawn refuses every other kind.
  Bullet_Fire(user, t->playerSpread, &wp, turret, level.time);
  G_AddEvent(turret, EV_FIRE_WEAPON_MG42, static_cast<unsigned int>(user->s.number));
  ps->viewlocked = 2;
  turret->s.lerp.eFlags |= EF_TURRET_FIRED;
}

}  // namespace

void G_InitTurrets() { memset(turretInfo, 0, sizeof(turretInfo)); }

int G_TurretCalcFireTime() { return 1000 / (g_framesPerSecond > 0 ? g_framesPerSecond : 1); }

const turretInfo_s *G_GetTurretSlots(int *count) {
  *count = MAX_TURRETS;
  return turretInfo;
}

void SP_turret(gentity_s *ent) {
  const char *weaponName;
  if (!G_LevelSpawnString("weaponinfo", "", &weaponName)) Com_Error(ERR_DROP, "\x15no weaponinfo specified for turret");
  G_SpawnTurret(ent, weaponName);
}

void G_SpawnTurret(gentity_s *ent, const char *weaponName) {
  if (DB_DiscardBspWeapons()) return;
  turretInfo_s *t = nullptr;
  for (turretInfo_s &slot : turretInfo) {
    if (!slot.inUse) {
      t = &slot;
      break;
    }
  }
  if (!t) Com_Error(ERR_DROP, "\x15G_SpawnTurret: max number of turrets (%d) exceeded", MAX_TURRETS);
  memset(t, 0, sizeof(*t));
  ent->turretRecord = t;
  t->inUse = 1;
  ent->s.weapon = G_GetWeaponIndexForName(weaponName);
  ent->s.weaponModel = 0;
  if (!ent->s.weapon) Com_Error(ERR_DROP, "\x15" "bad weaponinfo '%s' specified for turret", weaponName);
  const WeaponDef *weapDef = BG_GetWeaponDef(ent->s.weapon);
  if (weapDef->weaponClass != WEAPCLASS_TURRET) {
    const char *text = G_ScrText(
        "G_SpawnTurret: weapon '%s' isn't a turret. This usually indicates that the weapon failed to load.", weaponName);
    // With no script running a script error would end the process: a map's turret ends the map.
    if (level.spawnVars.complete) Com_Error(ERR_DROP, "%s", text);
    G_FreeEntity(ent);
    Scr_Error(text);
    return;
  }
  if (!G_IsLevelInitializing() && !IsItemRegistered(ent->s.weapon)) {
    Turret_Refuse(ent, G_ScrText("turret '%s' not precached", weaponName));
    return;
  }
  // A turret fires its weapon in the hands of whoever mans it: only bullets are fired that way.
  if (weapDef->weaponType != WEAPTYPE_BULLET) {
    Turret_Refuse(ent, G_ScrText("G_SpawnTurret: turret weapon '%s' is not a bullet weapon; the turret is not made",
                                 weaponName));
    return;
  }
  t->fireTime = 0;
  t->stance = weapDef->stance;
  t->prevStance = -1;
  t->fireSoundTimer = 0;
  t->loopFireSound = TurretSoundIndex(weapDef->loopFireSound);
  t->loopFireSoundPlayer = TurretSoundIndex(weapDef->loopFireSoundPlayer);
  t->stopFireSound = TurretSoundIndex(weapDef->stopFireSound);
  t->stopFireSoundPlayer = TurretSoundIndex(weapDef->stopFireSoundPlayer);

  t->arcMin[YAW_] = -ArcOrKey("rightarc", weapDef->rightArc);
  if (t->arcMin[YAW_] > 0.0f) t->arcMin[YAW_] = 0.0f;
  t->arcMax[YAW_] = ArcOrKey("leftarc", weapDef->leftArc);
  if (t->arcMax[YAW_] < 0.0f) t->arcMax[YAW_] = 0.0f;
  t->arcMin[PITCH_] = -ArcOrKey("toparc", weapDef->topArc);
  if (t->arcMin[PITCH_] > 0.0f) t->arcMin[PITCH_] = 0.0f;
  t->arcMax[PITCH_] = ArcOrKey("bottomarc", weapDef->bottomArc);
  if (t->arcMax[PITCH_] < 0.0f) t->arcMax[PITCH_] = 0.0f;

  t->dropPitch = TURRET_NO_DROP_PITCH;
  if (!ent->health) ent->health = 100;
  int damage;
  if (!level.spawnVars.complete || !G_SpawnInt("damage", "", &damage)) damage = weapDef->damage;
  ent->dmg = damage < 0 ? 0 : damage;
  float spread;
  if (!level.spawnVars.complete || !G_SpawnFloat("playerSpread", "", &spread)) spread = weapDef->playerSpread;
  t->playerSpread = spread > 0.0f ? spread : 0.0f;  // a negative or NaN spread is none

  t->flags = TURRET_SLOT_FLAGS_SPAWN;
  ent->r.contents = CONTENTS_TURRET;
  ent->r.svFlags = 0;
  ent->s.eType = ET_MG42;
  ent->flags |= FL_TURRET_LINKABLE;
  G_EntityPassRecheck(ent);
  G_DObjUpdate(ent);
  memcpy(ent->r.mins, TURRET_MINS, sizeof(TURRET_MINS));
  memcpy(ent->r.maxs, TURRET_MAXS, sizeof(TURRET_MAXS));
  const float origin[3] = {ent->r.worldOrigin[0], ent->r.worldOrigin[1], ent->r.worldOrigin[2]};
  // Angles that are no finite number would make every aim and view clamp of the gun none either.
  float angles[3];
  for (int i = 0; i < 3; ++i) angles[i] = std::isfinite(ent->r.worldAngles[i]) ? ent->r.worldAngles[i] : 0.0f;
  G_SetOrigin(ent, origin);
  G_SetAngle(ent, angles);
  for (int word = 0; word < 3; ++word) SetGunAngle(ent, word, 0.0f);
  ent->handler = HANDLER_TURRET_NEW;
  ent->thinkTime = level.time + TURRET_THINK_MSEC;
  ent->s.lerp.apos.trType = TRAJ_INTERPOLATE;
  ent->damageable = 0;
  SV_LinkEntity(ent);
}

void turret_think_init(gentity_s *ent) {
  ent->handler = HANDLER_TURRET;
  ent->thinkTime = level.time + TURRET_THINK_MSEC;
  turretInfo_s *t = TurretOf(ent);
  if (!t || t->dropPitch != TURRET_NO_DROP_PITCH) return;
  const DObjAnimMat *aimTag = G_DObjGetLocalTagMatrix(ent, scr_const.tag_aim);
  if (!aimTag) return;
  float aim[3];
  memcpy(aim, aimTag->trans, sizeof(aim));
  const DObjAnimMat *buttTag = G_DObjGetLocalTagMatrix(ent, scr_const.tag_butt);
  if (!buttTag) return;
  const float d[3] = {buttTag->trans[0] - aim[0], buttTag->trans[1] - aim[1], buttTag->trans[2] - aim[2]};
  vec3_t world[4];
  AnglesToAxis(ent->r.worldAngles, world);
  Vec3Copy(ent->r.worldOrigin, world[3]);
  float start[3];
  MatrixTransformVector43(aim, world, start);
  // The butt swings down as the barrel rises: the first pitch at which it meets something is
  // where the gun comes to rest.
  for (int i = 0; i < TURRET_DROP_STEPS; ++i) {
    const float pitch = -TURRET_DROP_STEP * static_cast<float>(i);
    const float rotAngles[3] = {pitch, 0.0f, 0.0f};
    vec3_t rot[3];
    AnglesToAxis(rotAngles, rot);
    float turned[3];
    MatrixTransformVector(d, rot, turned);
    const float local[3] = {aim[0] + turned[0], aim[1] + turned[1], aim[2] + turned[2]};
    float end[3];
    MatrixTransformVector43(local, world, end);
    trace_t trace;
    G_LocationalTrace(&trace, start, end, ent->s.number, MASK_TURRET_DROP, bulletPriorityMap);
    if (trace.fraction < 1.0f) {
      t->dropPitch = pitch;
      return;
    }
  }
}

void turret_think(gentity_s *ent) {
  ent->thinkTime = level.time + TURRET_THINK_MSEC;
  if (ent->tagLink) G_GeneralLink(ent);
  if (TurretUser(ent)) return;
  turretInfo_s *t = TurretOf(ent);
  if (!t) return;
  Turret_FireSound(ent, t);
  ent->s.lerp.eFlags &= ~EF_TURRET_FIRED;
  const float targets[2] = {t->dropPitch, 0.0f};
  for (int k = PITCH_; k <= YAW_; ++k) {
    const float current = GunAngle(ent, k);
    SetGunAngle(ent, k, current + Clamp(Wrap180(targets[k] - current), -TURRET_SETTLE_STEP, TURRET_SETTLE_STEP));
  }
}

void turret_controller(const gentity_s *self, int *partBits) {
  DObj *obj = Com_GetServerDObj(self->s.number);
  if (!obj) return;
  const float aim[3] = {GunAngle(self, PITCH_), GunAngle(self, YAW_), 0.0f};
  const float flash[3] = {GunAngle(self, 2), 0.0f, 0.0f};
  unsigned char bone;
  if (DObjGetBoneIndex(obj, scr_const.tag_aim, &bone)) DObjSetControlTagAngles(obj, partBits, bone, aim);
  if (DObjGetBoneIndex(obj, scr_const.tag_aim_animated, &bone)) DObjSetControlTagAngles(obj, partBits, bone, aim);
  if (DObjGetBoneIndex(obj, scr_const.tag_flash, &bone)) DObjSetControlTagAngles(obj, partBits, bone, flash);
}

void turret_use(gentity_s *self, gentity_s *other, gentity_s *) {
  turretInfo_s *t = TurretOf(self);
  if (!t || !other->client) return;
  playerState_s *ps = &other->client->ps;
  other->active = 1;
  self->active = 1;
  self->r.ownerNum.setEnt(other);
  other->flags |= FL_TURRET_OWNER;
  ps->viewlocked = 1;
  ps->viewlocked_entNum = self->s.number;
  t->flags |= TURRET_JUST_MOUNTED;
  Vec3Copy(other->r.worldOrigin, t->userOrigin);
  self->s.otherEntityNum = other->s.number;
  other->s.otherEntityNum = self->s.number;
  t->prevStance = (ps->pm_flags & PMF_PRONE) ? STANCE_PRONE : (ps->pm_flags & PMF_DUCKED) ? STANCE_CROUCH : STANCE_STAND;
  if (t->stance == STANCE_PRONE) {
    ps->eFlags = (ps->eFlags | EF_ON_TURRET_PRONE) & ~EF_ON_TURRET_CROUCH;
  } else if (t->stance == STANCE_CROUCH) {
    ps->eFlags = (ps->eFlags | EF_ON_TURRET_CROUCH) & ~EF_ON_TURRET_PRONE;
  } else {
    ps->eFlags |= EF_ON_TURRET;
  }
  Turret_AimAtView(self, t, ps);
  for (int k = PITCH_; k <= YAW_; ++k) {
    const float range = Wrap180(t->arcMax[k] - t->arcMin[k]) * 0.5f;
    ps->viewAngleClampRange[k] = range;
    ps->viewAngleClampBase[k] = AngleNormalize360(self->r.worldAngles[k] + t->arcMax[k] - range);
  }
}

int G_IsTurretUsable(gentity_s *turret, gentity_s *player) {
  const turretInfo_s *t = TurretOf(turret);
  if (turret->active || !t) return 0;
  const float halfArc = (std::fabs(t->arcMin[YAW_]) + std::fabs(t->arcMax[YAW_])) * 0.5f;
  const float centre = Wrap180(t->arcMin[YAW_] + turret->r.worldAngles[YAW_] + halfArc);
  float facing[3], right[3];
  YawVectors(centre, facing, right);
  float toTurret[3] = {turret->r.worldOrigin[0] - player->r.worldOrigin[0],
                       turret->r.worldOrigin[1] - player->r.worldOrigin[1], 0.0f};
  Vec3Normalize(toTurret);
  const float cosine = Clamp(facing[0] * toTurret[0] + facing[1] * toTurret[1], -1.0f, 1.0f);
  if (std::acos(cosine) * RAD_TO_DEG > halfArc) return 0;
  const playerState_s *ps = &player->client->ps;
  if (ps->grenadeTimeLeft != 0 || ps->groundEntityNum == ENTITYNUM_NONE_GAME) return 0;
  return 1;
}

void turret_think_client(gentity_s *ent) {
  turretInfo_s *t = TurretOf(ent);
  gentity_s *user = TurretUser(ent);
  if (!t || !user) return;
  gclient_s *client = user->client;
  playerState_s *ps = &client->ps;
  if (user->active != 1 || client->session.sessionState != SESS_STATE_PLAYING || ps->pm_type == PM_LASTSTAND) {
    G_ClientStopUsingTurret(ent);
    return;
  }
  ps->viewlocked = 1;
  ps->viewlocked_entNum = ent->s.number;
  Turret_AimAtView(ent, t, ps);
  if (t->flags & TURRET_JUST_MOUNTED) {
    t->flags &= ~TURRET_JUST_MOUNTED;
    ent->s.lerp.eFlags ^= EF_TURRET_MOUNT_TOGGLE;
  }
  if (BG_GetAnimationForIndex(ps->legsAnim)->flags & ANIMFL_TURRET) Turret_PlaceUser(ent, user);
  ps->viewlocked = 1;
  ent->s.lerp.eFlags &= ~EF_TURRET_FIRED;
  Turret_Fire(ent, t, user);
  Turret_FireSound(ent, t);
}

void G_ClientStopUsingTurret(gentity_s *self) {
  turretInfo_s *t = TurretOf(self);
  gentity_s *user = TurretUser(self);
  if (!t) return;
  t->fireSoundTimer = 0;
  self->s.loopSound = 0;
  if (user) {
    playerState_s *ps = &user->client->ps;
    switch (t->prevStance) {
      case STANCE_PRONE:
        ps->pm_flags = (ps->pm_flags & ~PMF_DUCKED) | PMF_PRONE;
        ps->viewHeightTarget = VIEWHEIGHT_PRONE;
        G_AddEvent(user, EV_STANCE_FORCE_PRONE, 0);
        break;
      case STANCE_CROUCH:
        ps->pm_flags = (ps->pm_flags & ~PMF_PRONE) | PMF_DUCKED;
        ps->viewHeightTarget = VIEWHEIGHT_CROUCH;
        G_AddEvent(user, EV_STANCE_FORCE_CROUCH, 0);
        break;
      case STANCE_STAND:
        ps->pm_flags &= ~(PMF_PRONE | PMF_DUCKED);
        ps->viewHeightTarget = VIEWHEIGHT_STAND;
        G_AddEvent(user, EV_STANCE_FORCE_STAND, 0);
        break;
      default:
        break;
    }
    t->prevStance = -1;
    const float angles[3] = {user->r.worldAngles[0], user->r.worldAngles[1], user->r.worldAngles[2]};
    TeleportPlayer(user, t->userOrigin, angles);
    ps->eFlags &= ~EF_ON_TURRET;
    ps->viewlocked = 0;
    ps->viewlocked_entNum = ENTITYNUM_NONE_GAME;
    user->active = 0;
    user->s.otherEntityNum = 0;
  }
  self->active = 0;
  self->r.ownerNum.setEnt(nullptr);
  t->flags &= ~TURRET_JUST_MOUNTED;
}

void G_FreeTurret(gentity_s *ent) {
  turretInfo_s *t = TurretOf(ent);
  if (TurretUser(ent)) G_ClientStopUsingTurret(ent);
  ent->active = 0;
  if (t) t->inUse = 0;
  ent->turretRecord = nullptr;
}

void GScr_SpawnTurret() {
  const char *classname = Scr_GetString(0);
  float origin[3];
  Scr_GetVector(1, origin);
  const char *weaponName = Scr_GetString(2);
  gentity_s *ent = G_Spawn();
  G_SetConstString(&ent->classname, classname);
  G_SetOrigin(ent, origin);
  const int generation = ent->generation;
  G_SpawnTurret(ent, weaponName);
  if (ent->r.slotInUse && ent->generation == generation) Scr_AddEntity(ent);
}
