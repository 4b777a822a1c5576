// Trigger entities: touch volumes (multiple, once, radius, disk), hurt volumes, damage volumes and
// look-at volumes; their "trigger" notifies go through the level's pending trigger list. Use
// triggers from the map take their brush model, cursor hint and hint string; players use them.
#include <cstring>

#include "collision/collision.h"
#include "core/ar_math.h"
#include "core/common.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "script/scr_conststrings.h"
#include "script/scr_vm.h"
#include "server/server.h"

namespace {

enum {
  HANDLER_TOUCH_TRIGGER = 1,
  HANDLER_HURT_OFF = 2,
  HANDLER_HURT_ON = 3,
  HANDLER_DAMAGE_TRIGGER = 4,
};

constexpr int SF_TOUCH_DELETE = 0x10;     // set by the spawn function: deleted after it fires
constexpr int SF_DAMAGE_DELETE = 0x200;   // the same for damage triggers
constexpr int SF_TOUCH_NO_TRIGGER = 0x8;  // the volume is not a plain trigger
constexpr int SF_HURT_START_OFF = 0x1;
constexpr int SF_HURT_SLOW = 0x10;
constexpr int SF_HURT_ONCE = 0x20;

constexpr int CONTENTS_TRIGGER = 0x40000000;
constexpr int CONTENTS_HURT_AND_DAMAGE = 0x405C0008;
constexpr int CONTENTS_LOOKAT = 0x20000000;
constexpr int CONTENTS_DAMAGE_VOLUME = 0x400000;

constexpr int EF_TRIGGER = 0x1;
constexpr int EF_NODRAW = 0x20;

constexpr int DAMAGE_TRIGGER_HEALTH = 32000;
constexpr int HURT_INTERVAL_MSEC = 50;
constexpr int HURT_SLOW_INTERVAL_MSEC = 1000;
constexpr float DISK_RADIUS_PAD = 64.0f;
constexpr float DISK_HALF_HEIGHT = 100000.0f;
constexpr int MOD_NONE = -1;
constexpr int MOD_TRIGGER_HURT = 13;
constexpr int FL_GRENADE_TOUCH_DAMAGE = 0x4000;
constexpr int AREA_LIST = 1024;

// The contents a touch trigger gets from its spawnflags.
int TouchTriggerContents(int spawnflags) {
  int contents = (spawnflags & SF_TOUCH_NO_TRIGGER) ? 0 : CONTENTS_TRIGGER;
  if (spawnflags & 0x1) contents |= 0x40000;
  if (spawnflags & 0x2) contents |= 0x80000;
  if (spawnflags & 0x4) contents |= 0x100000;
  return contents;
}

// What every trigger gets: never sent to clients, marked as a trigger, hidden without a model.
void InitTrigger(gentity_s *ent) {
  ent->r.svFlags = SVF_NOCLIENT;
  ent->s.lerp.eFlags = EF_TRIGGER | (ent->model ? 0 : EF_NODRAW);
}

// The entity's brush model, linked with the given contents; an invalid one frees the entity.
bool TriggerBrushModel(gentity_s *ent, const char *kind, int contents) {
  if (!SV_SetBrushModel(ent)) {
    Com_PrintError(CON_CHANNEL_ERROR, "Killing %s at (%f %f %f) because the brush model is invalid.\n", kind,
                   ent->r.worldOrigin[0], ent->r.worldOrigin[1], ent->r.worldOrigin[2]);
    G_FreeEntity(ent);
    return false;
  }
  ent->r.contents = contents;
  SV_LinkEntity(ent);  // the sector tree files the entity under its own contents
  return true;
}

// The map key "wait": present and 0 or below marks the trigger to be deleted after it fires.
void ReadWait(gentity_s *ent, int deleteFlag) {
  float wait = 0.0f;
  if (G_SpawnFloat("wait", "", &wait) && wait <= 0.0f) ent->spawnflags |= deleteFlag;
}

bool FromMap() { return level.spawnVars.complete != 0; }

void DropForMissingKey(const char *key, const char *classname, const gentity_s *ent) {
  Com_Error(ERR_DROP, "%s not specified for %s at (%g %g %g)", key, classname, ent->r.worldOrigin[0],
            ent->r.worldOrigin[1], ent->r.worldOrigin[2]);
}

// Means of death a damage trigger's spawnflags refuse, checked in this order.
struct DamageFilter {
  int spawnflag;
  unsigned int refusedKinds;  // bit n: means of death n
};
constexpr unsigned int Kind(int mod) { return 1u << mod; }
constexpr DamageFilter kDamageFilters[] = {
    {0x1, Kind(1)},
    {0x2, Kind(2)},
    {0x4, Kind(3) | Kind(4) | Kind(5) | Kind(6)},
    {0x8, Kind(3) | Kind(4) | Kind(5) | Kind(6) | Kind(14)},
    {0x10, Kind(4) | Kind(6)},
    {0x20, Kind(7)},
    {0x100, Kind(0) | Kind(9) | Kind(10) | Kind(11) | Kind(12) | Kind(13)},
};

bool RefusesKind(int spawnflags, int mod) {
  if (mod < 0 || mod >= 32) return false;
  for (const DamageFilter &filter : kDamageFilters) {
    if ((spawnflags & filter.spawnflag) && (filter.refusedKinds & Kind(mod))) return true;
  }
  return false;
}

void Activate_trigger_damage(gentity_s *self, gentity_s *attacker, int damage, int mod) {
  const int threshold = self->u.trigger.threshold;
  const int accumulate = self->u.trigger.accumulate;
  if (threshold > 0 && threshold > damage) return;
  if (RefusesKind(self->spawnflags, mod)) return;
  if (accumulate && DAMAGE_TRIGGER_HEALTH - self->health < accumulate) return;
  if (mod != MOD_NONE && attacker) G_Trigger(self, attacker);
  self->health = DAMAGE_TRIGGER_HEALTH;
  if (self->spawnflags & SF_DAMAGE_DELETE) G_FreeEntityDelay(self);
}

// After a hit: a trigger that does not accumulate forgets the damage (unless it was freed).
void ResetUnlessAccumulating(gentity_s *self) {
  if (self->r.slotInUse && !self->u.trigger.accumulate) self->health = DAMAGE_TRIGGER_HEALTH;
}

// Damage along a segment to the damage triggers it passes through (those with the flag, when a
// flag is required).
void TouchTriggerDamageAlong(gentity_s *attacker, const float *start, const float *end, int damage, int mod,
                             int requiredFlags) {
  float mins[3];
  float maxs[3];
  for (int i = 0; i < 3; ++i) {
    mins[i] = start[i] < end[i] ? start[i] : end[i];
    maxs[i] = start[i] < end[i] ? end[i] : start[i];
  }
  float dir[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
  Vec3Normalize(dir);
  static int list[AREA_LIST];
  const int count = CM_AreaEntities(mins, maxs, list, AREA_LIST, CONTENTS_DAMAGE_VOLUME);
  const float zero[3] = {0.0f, 0.0f, 0.0f};
  for (int i = 0; i < count; ++i) {
    gentity_s *trigger = &g_entities[list[i]];
    if (trigger->classname != scr_const.trigger_damage) continue;
    if ((trigger->flags & requiredFlags) != requiredFlags) continue;
    if (!SV_SightTraceToEntity(start, zero, zero, end, list[i], -1)) continue;
    if (Scr_IsSystemActive()) {
      Scr_AddString(modNames[mod >= 0 && mod < MOD_COUNT ? mod : 0]);
      Scr_AddVector(zero);
      Scr_AddVector(dir);
      if (attacker) {
        Scr_AddEntity(attacker);
      } else {
        Scr_AddUndefined();
      }
      Scr_AddInt(damage);
      Scr_Notify(trigger, scr_const.damage, 5);
    }
    // The hit counts toward the trigger's accumulated damage, as a hit through the damage code
    // would; otherwise a trigger that accumulates could never fire from a shot through it.
    trigger->health -= damage;
    Activate_trigger_damage(trigger, attacker, damage, mod);
    ResetUnlessAccumulating(trigger);
  }
}

}  // namespace

void G_Trigger(gentity_s *self, gentity_s *other) {
  if (!Scr_IsSystemActive()) return;
  if (level.pendingTriggerCount >= GAME_MAX_PENDING_TRIGGERS) {
    Scr_AddEntity(other);
    Scr_Notify(self, scr_const.trigger, 1);
    return;
  }
  level.pendingTriggers[level.pendingTriggerCount++] = {static_cast<uint16_t>(self->s.number),
                                                        static_cast<uint16_t>(other->s.number), self->generation,
                                                        other->generation};
}

void SP_trigger_multiple(gentity_s *ent) {
  ReadWait(ent, SF_TOUCH_DELETE);
  ent->handler = HANDLER_TOUCH_TRIGGER;
  InitTrigger(ent);
  TriggerBrushModel(ent, "trigger", TouchTriggerContents(ent->spawnflags));
}

void SP_trigger_once(gentity_s *ent) {
  ent->spawnflags |= SF_TOUCH_DELETE;
  ent->handler = HANDLER_TOUCH_TRIGGER;
  InitTrigger(ent);
  TriggerBrushModel(ent, "trigger", TouchTriggerContents(ent->spawnflags));
}

void SP_trigger_radius(gentity_s *ent) {
  float radius = 0.0f;
  float height = 0.0f;
  if (FromMap()) {
    if (!G_SpawnFloat("radius", "", &radius)) DropForMissingKey("radius", "trigger_radius", ent);
    if (!G_SpawnFloat("height", "", &height)) DropForMissingKey("height", "trigger_radius", ent);
    ReadWait(ent, SF_TOUCH_DELETE);
  } else {
    if (Scr_GetNumParam() < 5) {
      Scr_Error("USAGE: spawn( \"trigger_radius\", <origin>, <spawnflags>, <radius>, <height> )");
      return;
    }
    radius = Scr_GetFloat(3);
    height = Scr_GetFloat(4);
  }
  ent->handler = HANDLER_TOUCH_TRIGGER;
  InitTrigger(ent);
  ent->r.svFlags = SVF_NOCLIENT | SVF_CYLINDER;
  const float mins[3] = {-radius, -radius, 0.0f};
  const float maxs[3] = {radius, radius, height};
  memcpy(ent->r.mins, mins, sizeof(mins));
  memcpy(ent->r.maxs, maxs, sizeof(maxs));
  ent->r.contents = TouchTriggerContents(ent->spawnflags);
  SV_LinkEntity(ent);
}

void SP_trigger_disk(gentity_s *ent) {
  float radius = 0.0f;
  if (!G_SpawnFloat("radius", "", &radius)) DropForMissingKey("radius", "trigger_disk", ent);
  const float r = radius + DISK_RADIUS_PAD;
  const float mins[3] = {-r, -r, -DISK_HALF_HEIGHT};
  const float maxs[3] = {r, r, DISK_HALF_HEIGHT};
  memcpy(ent->r.mins, mins, sizeof(mins));
  memcpy(ent->r.maxs, maxs, sizeof(maxs));
  ent->handler = HANDLER_TOUCH_TRIGGER;
  InitTrigger(ent);
  ent->r.svFlags = SVF_NOCLIENT | SVF_DISK;
  ReadWait(ent, SF_TOUCH_DELETE);
  ent->r.contents = TouchTriggerContents(ent->spawnflags);
  SV_LinkEntity(ent);
}

void SP_trigger_hurt(gentity_s *ent) {
  InitTrigger(ent);
  if (!TriggerBrushModel(ent, "trigger", CONTENTS_HURT_AND_DAMAGE)) return;
  if (!ent->dmg) ent->dmg = 5;
  ent->handler = (ent->spawnflags & SF_HURT_START_OFF) ? HANDLER_HURT_OFF : HANDLER_HURT_ON;
}

void SP_trigger_damage(gentity_s *ent) {
  G_SpawnInt("accumulate", "0", &ent->u.trigger.accumulate);
  G_SpawnInt("threshold", "0", &ent->u.trigger.threshold);
  ent->health = DAMAGE_TRIGGER_HEALTH;
  ent->damageable = 1;
  ent->handler = HANDLER_DAMAGE_TRIGGER;
  ReadWait(ent, SF_DAMAGE_DELETE);
  InitTrigger(ent);
  TriggerBrushModel(ent, "trigger", CONTENTS_HURT_AND_DAMAGE);
}

void SP_trigger_lookat(gentity_s *ent) {
  InitTrigger(ent);
  TriggerBrushModel(ent, "trigger_lookat", CONTENTS_LOOKAT);
}

namespace {

constexpr int CONTENTS_USABLE = 0x200000;
constexpr int HANDLER_USE_TRIGGER = 19;
constexpr int HINTSTRING_NONE = 255;
constexpr int HINT_NOICON = 1;

// A use trigger from the map: its brush model, usable contents, unclaimed, and its cursor hint and
// hint string from the map keys.
void trigger_use_shared(gentity_s *ent) {
  if (!SV_SetBrushModel(ent)) {
    Com_PrintError(CON_CHANNEL_ERROR, "Killing trigger_use_shared at (%f %f %f) because the brush model is invalid.\n",
                   ent->s.lerp.pos.trBase[0], ent->s.lerp.pos.trBase[1], ent->s.lerp.pos.trBase[2]);
    G_FreeEntity(ent);
    return;
  }
  ent->r.contents = CONTENTS_USABLE;
  SV_LinkEntity(ent);
  ent->u.useTrigger.claimedBy = ENTITYNUM_NONE_GAME;
  ent->s.lerp.pos.trType = 0;
  memcpy(ent->s.lerp.pos.trBase, ent->r.worldOrigin, sizeof(ent->s.lerp.pos.trBase));
  InitTrigger(ent);
  ent->handler = HANDLER_USE_TRIGGER;
  ent->s.un2 = HINT_NOICON;
  const char *text = nullptr;
  if (G_LevelSpawnString("cursorhint", "", &text)) {
    if (const int hint = G_CursorHintIndex(text, 1)) ent->s.un2 = hint;
  }
  ent->s.un1 = HINTSTRING_NONE;
  if (G_LevelSpawnString("hintstring", "", &text)) {
    const int slot = G_HintStringSlot(text);
    if (slot < 0) {
      Com_Error(ERR_DROP,
                "\x15Too many different hintstring key values on trigger_use entities. Max allowed is %i different "
                "strings",
                32);
    }
    ent->s.un1 = slot;
  }
}

}  // namespace

void trigger_use(gentity_s *ent) { trigger_use_shared(ent); }
void trigger_use_touch(gentity_s *ent) { trigger_use_shared(ent); }
void use_trigger_use(gentity_s *, gentity_s *, gentity_s *) {}

void Touch_Multi(gentity_s *self, gentity_s *other, int) {
  G_Trigger(self, other);
  if (self->spawnflags & SF_TOUCH_DELETE) G_FreeEntityDelay(self);
}

void hurt_touch(gentity_s *self, gentity_s *other, int) {
  if (!other->damageable || self->u.trigger.hurtNextTime > level.time) return;
  G_Trigger(self, other);
  self->u.trigger.hurtNextTime =
      level.time + ((self->spawnflags & SF_HURT_SLOW) ? HURT_SLOW_INTERVAL_MSEC : HURT_INTERVAL_MSEC);
  G_Damage(other, self, self, nullptr, nullptr, self->dmg, 0, MOD_TRIGGER_HURT, -1, 0, 0, 0, 0);
  if (self->spawnflags & SF_HURT_ONCE) self->handler = HANDLER_HURT_OFF;
}

void hurt_use(gentity_s *self, gentity_s *, gentity_s *) {
  self->handler = self->handler == HANDLER_HURT_ON ? HANDLER_HURT_OFF : HANDLER_HURT_ON;
}

void Use_trigger_damage(gentity_s *self, gentity_s *other, gentity_s *) {
  const int damage = self->u.trigger.accumulate + 1;
  self->health -= damage;
  Activate_trigger_damage(self, other, damage, MOD_NONE);
  ResetUnlessAccumulating(self);
}

void Pain_trigger_damage(gentity_s *self, gentity_s *attacker, int damage, const float *, int mod, const float *,
                         int, int) {
  Activate_trigger_damage(self, attacker, damage, mod);
  ResetUnlessAccumulating(self);
}

void Die_trigger_damage(gentity_s *self, gentity_s *, gentity_s *attacker, int damage, int mod, int, const float *,
                        int, int) {
  Activate_trigger_damage(self, attacker, damage, mod);
  ResetUnlessAccumulating(self);
}

void G_CheckHitTriggerDamage(gentity_s *attacker, const float *start, const float *end, int damage, int mod) {
  TouchTriggerDamageAlong(attacker, start, end, damage, mod, 0);
}

void G_GrenadeTouchTriggerDamage(gentity_s *attacker, const float *start, const float *end, int damage, int mod) {
  TouchTriggerDamageAlong(attacker, start, end, damage, mod, FL_GRENADE_TOUCH_DAMAGE);
}
