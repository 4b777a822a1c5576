// Shared helpers of the game rules: the player state's predictable-event ring, perk names, the
// entity state of a player state and the colour of a fading hud element.
#include <cmath>
#include <initializer_list>

#include "core/arshared.h"
#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "bg/bg_weapondef.h"
#include "core/cvar.h"

namespace {

constexpr int EVENT_RING_MASK = 3;
constexpr int EVENT_SEQUENCE_MODULO = 256;
constexpr int EVENT_BYTE = 0xff;

const char *const perkNames[PERK_COUNT] = {
    "specialty_gpsjammer",       "specialty_bulletaccuracy",    "specialty_fastreload",
    "specialty_rof",             "specialty_holdbreath",        "specialty_bulletpenetration",
    "specialty_grenadepulldeath", "specialty_pistoldeath",      "specialty_quieter",
    "specialty_parabolic",       "specialty_longersprint",      "specialty_detectexplosive",
    "specialty_explosivedamage", "specialty_exposeenemy",       "specialty_bulletdamage",
    "specialty_extraammo",       "specialty_twoprimaries",      "specialty_armorvest",
    "specialty_fraggrenade",     "specialty_specialgrenade",
};

}  // namespace

void BG_AddPredictableEventToPlayerstate(int newEvent, int eventParm, playerState_s *ps) {
  if (!newEvent) return;
  const int slot = ps->eventSequence & EVENT_RING_MASK;
  ps->events[slot] = newEvent & EVENT_BYTE;
  ps->eventParms[slot] = eventParm & EVENT_BYTE;
  ps->eventSequence = (ps->eventSequence + 1) % EVENT_SEQUENCE_MODULO;
}

int BG_GetPerkIndexForName(const char *name) {
  if (!name) return PERK_COUNT;
  for (int i = 0; i < PERK_COUNT; ++i) {
    if (!Ar_stricmp(name, perkNames[i])) return i;
  }
  return PERK_COUNT;
}

int BG_GetMaxSprintTime(const playerState_s *ps) {
  const WeaponDef *weapDef = BG_GetWeaponDef(ps->weapon);
  if (!weapDef) return 0;  // no weapon registered yet (before the level's weapons are set up): no sprint
  float time = player_sprintTime->current.value * 1000.0f * weapDef->sprintDurationScale;
  if (ps->perks & 0x400) time *= perk_sprintMultiplier->current.value;
  if (time >= 16384.0f) return 16383;
  return static_cast<int>(time);
}

// The player's position, view, flags, animations and weapon; the body pitches and the event
// ring come with the player's life in the game (this form hands on no event).
void BG_PlayerStateToEntityState(playerState_s *ps, entityState_s *es, int snap, unsigned char handlerIndex) {
  constexpr int TR_INTERPOLATE = 1;
  constexpr int PM_LAST_ALIVE = 6;
  constexpr int EF_DEAD = 0x20000;
  constexpr int EF_AIMING = 0x40000;
  constexpr int EF_TURRET_OR_VEHICLE = 0x300;
  constexpr int OTHER_FLAGS_SHOWN = 0x6;
  constexpr int ET_PLAYER_TYPE = 1;
  constexpr int ET_INVISIBLE_TYPE = 5;
  (void)handlerIndex;
  for (trajectory_t *tr : {&es->lerp.pos, &es->lerp.apos}) {
    tr->trType = TR_INTERPOLATE;
    tr->trTime = 0;
    tr->trDuration = 0;
    for (float &d : tr->trDelta) d = 0.0f;
  }
  for (int i = 0; i < 3; ++i) {
    es->lerp.pos.trBase[i] = snap ? truncf(ps->origin[i]) : ps->origin[i];
    es->lerp.apos.trBase[i] = snap ? truncf(ps->viewangles[i]) : ps->viewangles[i];
  }
  es->lerp.u.player.movementDir = ps->movementDir;
  es->lerp.eFlags = ps->eFlags;
  if (ps->pm_type > PM_LAST_ALIVE) {
    es->lerp.eFlags |= EF_DEAD;
  } else {
    es->lerp.eFlags &= ~EF_DEAD;
  }
  if (ps->pm_flags & PMF_SIGHT_AIMING) {
    es->lerp.eFlags |= EF_AIMING;
  } else {
    es->lerp.eFlags &= ~EF_AIMING;
  }
  es->legsAnim = ps->legsAnim;
  es->torsoAnim = ps->torsoAnim;
  es->lerp.u.player.leanf = ps->leanf;
  es->clientNum = ps->clientNum;
  if (ps->eFlags & EF_TURRET_OR_VEHICLE) es->otherEntityNum = ps->viewlocked_entNum;
  es->eType = (ps->otherFlags & OTHER_FLAGS_SHOWN) ? ET_PLAYER_TYPE : ET_INVISIBLE_TYPE;
  es->weapon = ps->weapon & 0xff;
  es->weaponModel = ps->weaponModels[ps->weapon & 0x7f];
  es->groundEntityNum = ps->groundEntityNum & 0xffff;
}

// The colour a fading hud element shows at a time: from its fade colour toward its colour.
void BG_LerpHudColors(const hudElemState_s *elem, int time, hudelem_color_t *out) {
  const int elapsed = time - elem->fadeStartTime;
  if (elem->fadeTime <= 0 || elapsed >= elem->fadeTime) {
    *out = elem->color;
    return;
  }
  const float f = static_cast<float>(elapsed > 0 ? elapsed : 0) / static_cast<float>(elem->fadeTime);
  for (int i = 0; i < 4; ++i) {
    const int from = elem->fromColor.bytes[i];
    const int to = elem->color.bytes[i];
    out->bytes[i] = static_cast<byte>(from + static_cast<int>(static_cast<float>(to - from) * f));
  }
}
