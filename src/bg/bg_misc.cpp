// Shared helpers of the game rules: the player state's predictable-event ring and perk names.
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
