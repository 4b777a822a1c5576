// Use and cursor hints: at every end of frame a living player's hint names the one usable entity
// in front of it (a use trigger, a weapon to pick up, a grenade to throw back, a mounted gun, a
// vehicle); after every command the use buttons act on it once held long enough, leave a turret,
// or with nothing to use ask the weapon for a reload.
#include <algorithm>
#include <cmath>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "bg/bg_weapons.h"
#include "collision/collision.h"
#include "core/ar_math.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "script/scr_conststrings.h"
#include "script/scr_vm.h"
#include "server/server.h"

namespace {

// The hint search and the use press meet in the player state. Player_UpdateCursorHints collects
// nearby entities into a static candidate array, scores them by distance and facing, moves the
// ones that cannot be taken or seen to the tail, and lets CandidateHint choose among the rest.
// Player_UpdateActivate does no search of its own: a press takes the entity last named by
// cursorHintEntIndex, keeps it in heldUseEntity, and runs its touch or use handler once the hold
// is long enough. A hinted entity gets FL_CURSOR_HINT, so that freeing it can clear the indices
// that still name it.
constexpr int CONTENTS_USABLE = 0x200000;
constexpr int MASK_HINT_SIGHT = 0x11;
constexpr int BUTTON_USE = 0x8;
constexpr int BUTTON_USE_ALT = 0x20;
constexpr int BUTTONS_USE = BUTTON_USE | BUTTON_USE_ALT;
constexpr int HINT_WEAPON_BASE = 4;  // a weapon's hint is its index plus this
// Below HINT_WEAPON_BASE, so it cannot be mistaken for a weapon's hint: weapon 0 already gives 4.
constexpr int HINT_VEHICLE = 1;
constexpr int HINT_STRING_NONE_TRIGGER = 255;
// Sizes the area query's result, the candidate array and the sort's scratch buffer alike, so the
// three must keep sharing it.
constexpr int MAX_CANDIDATES = 1024;
constexpr float MIN_SEARCH_RADIUS = 192.0f;
constexpr float SEARCH_HALF_HEIGHT = 96.0f;
constexpr float DEFAULT_REACH = 128.0f;
constexpr float LOOK_AT_COS = 0.76f;
constexpr float SCORE_TOUCHING_TRIGGER = -256.0f;
constexpr float SCORE_GRENADE = -512.0f;
constexpr float SCORE_USE_TRIGGER = -256.0f;
constexpr float SCORE_TURRET = -128.0f;
constexpr float SCORE_UNAVAILABLE = 10000.0f;  // an item the player cannot take, or hidden
const float PLAYER_BOX_MINS[3] = {-15, -15, 0};
const float PLAYER_BOX_MAXS[3] = {15, 15, 70};

bool IsPrimary(int weapon) {
  const int type = BG_GetWeaponDef(weapon)->inventoryType;
  // An alt-mode weapon counts as a primary as well.
  return type == WEAPINVENTORY_PRIMARY || type == WEAPINVENTORY_ALTMODE;
}

bool BoundsOverlap(const float *mins1, const float *maxs1, const float *mins2, const float *maxs2) {
  for (int i = 0; i < 3; ++i) {
    // Strict comparisons: boxes that merely share a face, one ending at 15 and the other starting
    // at 15, still overlap.
    if (mins1[i] > maxs2[i] || mins2[i] > maxs1[i]) return false;
  }
  return true;
}

void BoundsCentre(const gentity_s *ent, float *centre) {
  for (int i = 0; i < 3; ++i) centre[i] = (ent->r.absmin[i] + ent->r.absmax[i]) * 0.5f;
}

// The score of a usable entity near the player (lower wins); false when it is out of reach or not
// looked at as it must be.
bool ScoreCandidate(gentity_s *ent, gentity_s *other, const float *viewOrigin, const float *viewDir,
                    float *score, bool *ungrabbable) {
  const playerState_s *ps = &ent->client->ps;
  float reach = DEFAULT_REACH;
  if (other->s.eType == ET_MISSILE) {
    const float dx = other->r.worldOrigin[0] - ent->r.worldOrigin[0];
    const float dy = other->r.worldOrigin[1] - ent->r.worldOrigin[1];
    const float inner = player_throwbackInnerRadius->current.value;
    // The throwback hint has two radii. A grenade is first picked up inside the inner one,
    // measured on the ground plane, but the one the player already has as its hint skips this test
    // and is kept up to the outer radius, so the hint does not flicker at the edge.
    if (other->s.number != ps->cursorHintEntIndex && dx * dx + dy * dy > inner * inner) return false;
    if (VectorLength(other->s.lerp.pos.trDelta) > bg_maxGrenadeIndicatorSpeed->current.value) return false;
    reach = player_throwbackOuterRadius->current.value;
  } else if (other->s.eType == ET_MG42) {
    reach = player_MGUseRadius->current.value;
  }
  float centre[3];
  BoundsCentre(other, centre);
  float dir[3] = {centre[0] - viewOrigin[0], centre[1] - viewOrigin[1], centre[2] - viewOrigin[2]};
  const float dist = VectorLength(dir);
  if (dist > reach) return false;
  // With the eye exactly at the centre there is no direction to compare: it counts as looked at
  // squarely, which also avoids dividing by zero. The quotient is a cosine only because viewDir
  // has unit length.
  const float cosine = dist > 0.0f ? Vec3Dot(dir, viewDir) / dist : 1.0f;
  // A cosine of 0.76 is about 40 degrees off the view axis. Entities without requireLookAt may
  // even lie behind the player; they only score worse for it.
  if (other->classname == scr_const.trigger_use && other->u.useTrigger.requireLookAt && cosine < LOOK_AT_COS)
    return false;
  // Turns facing into a penalty in the same units as distance: 0 straight ahead, 128 at right
  // angles, 256 directly behind. An item 100 units ahead (score 100) therefore beats one 20 units
  // away at the player's side (128 + 20 = 148).
  float s = ((cosine + 1.0f) * -0.5f + 1.0f) * 256.0f;
  if (other->s.eType == ET_MISSILE) s += SCORE_GRENADE;
  if (other->classname == scr_const.trigger_use) s += SCORE_USE_TRIGGER;
  if (other->s.eType == ET_MG42) s += SCORE_TURRET;
  *ungrabbable = other->s.eType == ET_ITEM && !BG_CanItemBeGrabbed(&other->s, ps, 0);
  // An item's ordinary score is at most 256 + 128 = 384, so the penalty sends it behind the other
  // items. The caller counts these entries and cuts them off the sorted tail.
  if (*ungrabbable) s += SCORE_UNAVAILABLE;
  *score = s + dist;
  return true;
}

// Next tries the following candidate. Stop leaves the player without a hint even if lower-ranked
// candidates could have given one.
enum class HintResult { Next, Found, Stop };

// Whether the candidate gives the player its hint, is passed over, or ends the search.
HintResult CandidateHint(gentity_s *ent, gentity_s *other, int *hint, int *hintString) {
  gclient_s *client = ent->client;
  playerState_s *ps = &client->ps;
  *hintString = -1;
  switch (other->s.eType) {
    case ET_GENERAL: {
      if (other->classname != scr_const.trigger_use && other->classname != scr_const.trigger_use_touch)
        return HintResult::Stop;
      // A team of 0 opens the trigger to both sides; likewise a claimedBy of ENTITYNUM_NONE_GAME
      // means that nobody has reserved it.
      if (other->team && other->team != client->session.netClientState.team) return HintResult::Next;
      const int claimedBy = other->u.useTrigger.claimedBy;
      if (claimedBy != ENTITYNUM_NONE_GAME && claimedBy != ent->s.number) return HintResult::Next;
      // un2 holds the hint and un1 the index of its text. A trigger with no hint still hides
      // whatever ranks behind it.
      if (!other->s.un2) return HintResult::Stop;
      *hint = other->s.un2;
      *hintString = other->s.un1 == HINT_STRING_NONE_TRIGGER ? -1 : other->s.un1;
      return HintResult::Found;
    }
    case ET_ITEM: {
      // The index can run past the weapon count; the remainder is the weapon, here and for
      // missiles below.
      const int weapon = other->s.index % MAX_WEAPONS;
      if (weapon + HINT_WEAPON_BASE == 0 || BG_WeaponBitIsSet(ps->weapons, weapon)) return HintResult::Next;
      if (weapon > 0 && IsPrimary(ps->weapon) && IsPrimary(weapon) && BG_PlayerWeaponCountPrimaryTypes(ps) >= 2)
        return HintResult::Next;
      *hint = weapon + HINT_WEAPON_BASE;
      return HintResult::Found;
    }
    case ET_MISSILE:
      *hint = other->s.index % MAX_WEAPONS + HINT_WEAPON_BASE;
      // The time until the grenade's next think: a thinkTime of 5000 at level time 3200 leaves
      // 1800.
      ps->throwBackGrenadeTimeLeft = other->thinkTime - level.time;
      return *hint ? HintResult::Found : HintResult::Stop;
    case ET_MG42: {
      if (!G_IsTurretUsable(other, ent)) return HintResult::Next;
      const WeaponDef *weapDef = BG_GetWeaponDef(other->s.weapon);
      *hint = other->s.weapon + HINT_WEAPON_BASE;
      // Without a text of its own the gun keeps the -1 set at the top, so the hint goes out
      // without a string.
      if (weapDef->useHintString && *weapDef->useHintString) *hintString = weapDef->useHintStringIndex;
      return HintResult::Found;
    }
    case ET_VEHICLE: {
      if (!G_VehUsable(other, ent)) return HintResult::Next;
      const WeaponDef *weapDef = BG_GetWeaponDef(other->s.weapon);
      *hint = HINT_VEHICLE;
      if (weapDef->useHintString && *weapDef->useHintString) {
        *hintString = weapDef->useHintStringIndex;
      } else {
        G_GetHintStringIndex(hintString, "MP_USEVEHICLE");
      }
      return HintResult::Found;
    }
    default:
      return HintResult::Next;
  }
}

}  // namespace

// A bottom-up merge through a kept scratch array: the hint search runs for every player every
// frame, and a library stable sort allocates its buffer on each call.
void G_SortUseCandidates(useList_t *list, int count) {
  // Receives the output of one merge pass. It is shared by all calls, and count must not exceed
  // its size.
  static useList_t scratch[MAX_CANDIDATES];
  // Sorted runs double in length with each pass: 5 entries take passes of width 1, 2 and 4.
  for (int width = 1; width < count; width *= 2) {
    for (int start = 0; start < count; start += 2 * width) {
      // Both ends are clamped to count, so a last run without a partner has b equal to end and is
      // simply copied over.
      const int mid = std::min(start + width, count);
      const int end = std::min(start + 2 * width, count);
      int a = start;
      int b = mid;
      int out = start;
      // The right run's entry goes first only when it is strictly lower: equal scores keep their order.
      while (a < mid && b < end) scratch[out++] = compare_use(&list[b], &list[a]) < 0 ? list[b++] : list[a++];
      while (a < mid) scratch[out++] = list[a++];
      while (b < end) scratch[out++] = list[b++];
    }
    std::copy(scratch, scratch + count, list);
  }
}

int compare_use(const void *a, const void *b) {
  const float first = static_cast<const useList_t *>(a)->score;
  const float second = static_cast<const useList_t *>(b)->score;
  // Compared rather than subtracted: a difference such as 100.4 - 100.2 would become 0 as an int
  // and lose the order.
  return first < second ? -1 : first > second ? 1 : 0;
}

// States that rule out a search are dealt with first, and only a player who is free to use things
// pays for the area query and the traces. Apart from the turret's drop hint, the early returns
// leave cursorHint at 0.
void Player_UpdateCursorHints(gentity_s *ent) {
  gclient_s *client = ent->client;
  playerState_s *ps = &client->ps;
  // Only the hint is reset. cursorHintEntIndex keeps its last value, which ScoreCandidate needs to
  // recognise the grenade already hinted; by itself it does not mean that a hint is showing.
  ps->cursorHint = 0;
  // During a throwback the remaining time must survive, as the search that would fill it in again
  // may not reach the grenade.
  if (!BG_ThrowingBackGrenade(ps)) ps->throwBackGrenadeTimeLeft = 0;
  if (ent->health <= 0) return;
  if (ent->active) {
    if (ps->eFlags & (EF_TURRET_STAND | EF_TURRET_PRONE)) {
      const int weapon = g_entities[ps->viewlocked_entNum].s.weapon;
      const WeaponDef *weapDef = BG_GetWeaponDef(weapon);
      if (weapDef->dropHintString && *weapDef->dropHintString) {
        // The drop hint names no entity, because leaving the gun does not go through
        // heldUseEntity: a press while active is handled before the hint is looked at.
        ps->cursorHintEntIndex = ENTITYNUM_NONE_GAME;
        ps->cursorHint = weapon + HINT_WEAPON_BASE;
        ps->cursorHintString = weapDef->dropHintStringIndex;
      }
    }
    return;
  }
  if (ps->pm_flags & PMF_VEHICLE_ATTACHED) {
    if (ent->r.ownerNum.isDefined()) {
      ps->cursorHintEntIndex = ent->r.ownerNum.entnum();
      // The flag is needed here too: without it, freeing the vehicle would leave the rider's index
      // on a slot that can be reused.
      ent->r.ownerNum.ent()->flags |= FL_CURSOR_HINT;
    }
    return;
  }
  if ((ps->pm_flags & (PMF_MANTLE | PMF_SPRINTING)) ||
      (ps->weaponstate >= WSTATE_OFFHAND_INIT && ps->weaponstate <= WSTATE_OFFHAND) || client->controlsFrozen) {
    return;
  }
  if (ps->pm_type == PM_LASTSTAND) {
    ps->cursorHintEntIndex = ENTITYNUM_NONE_GAME;
    return;
  }
  // The box must cover the longest reach ScoreCandidate can grant: with the two settings at 250
  // and 128 the half-width is 250, and it never falls below 192. The height does not follow the
  // settings.
  const float radius = std::max({MIN_SEARCH_RADIUS, player_throwbackOuterRadius->current.value,
                                 player_MGUseRadius->current.value});
  float viewOrigin[3];
  float viewDir[3];
  G_GetPlayerViewOriginKept(ps, viewOrigin);
  BG_GetPlayerViewDirection(ps, viewDir, nullptr, nullptr);
  float boxMins[3];
  float boxMaxs[3];
  float searchMins[3];
  float searchMaxs[3];
  for (int i = 0; i < 3; ++i) {
    boxMins[i] = ps->origin[i] + PLAYER_BOX_MINS[i];
    boxMaxs[i] = ps->origin[i] + PLAYER_BOX_MAXS[i];
    const float extent = i == 2 ? SEARCH_HALF_HEIGHT : radius;
    searchMins[i] = viewOrigin[i] - extent;
    searchMaxs[i] = viewOrigin[i] + extent;
  }
  static int entityList[MAX_CANDIDATES];
  static useList_t candidates[MAX_CANDIDATES];
  const int found = CM_AreaEntities(searchMins, searchMaxs, entityList, MAX_CANDIDATES, CONTENTS_USABLE);
  int count = 0;
  int ungrabbable = 0;
  for (int i = 0; i < found; ++i) {
    gentity_s *other = &g_entities[entityList[i]];
    // Items are let through without the usable contents bit; other entities need it.
    if (other == ent || (other->s.eType != ET_ITEM && !(other->r.contents & CONTENTS_USABLE))) continue;
    float score;
    if (other->classname == scr_const.trigger_use_touch) {
      // The cheap box test spares the exact contact test for triggers that are clearly apart.
      // Touching is enough here: neither reach nor facing matters.
      if (!BoundsOverlap(other->r.absmin, other->r.absmax, boxMins, boxMaxs) ||
          !SV_EntityContact(boxMins, boxMaxs, other)) {
        continue;
      }
      float centre[3];
      BoundsCentre(other, centre);
      score = SCORE_TOUCHING_TRIGGER + Distance(viewOrigin, centre);
    } else {
      bool cannotTake = false;
      if (!ScoreCandidate(ent, other, viewOrigin, viewDir, &score, &cannotTake)) continue;
      if (cannotTake) ++ungrabbable;
    }
    candidates[count++] = {other, score};
  }
  // The first sort brings the untakeable items to the tail, so the loop below spends no traces on
  // them.
  G_SortUseCandidates(candidates, count);
  int blocked = 0;
  for (int i = 0; i < count - ungrabbable; ++i) {
    gentity_s *other = candidates[i].ent;
    // These two need no line of sight and keep their score.
    if (other->classname == scr_const.trigger_use_touch || other->classname == scr_const.script_vehicle) continue;
    float target[3];
    // A mounted gun is sighted at its aim tag; when the tag position cannot be had, the centre of
    // the bounds takes its place.
    if (other->s.eType != ET_MG42 || !G_DObjGetWorldTagPos(other, scr_const.tag_aim, target)) BoundsCentre(other, target);
    if (!G_TraceCapsuleComplete(viewOrigin, vec3_origin, vec3_origin, target, ent->s.number, MASK_HINT_SIGHT)) {
      candidates[i].score += SCORE_UNAVAILABLE;
      ++blocked;
    }
  }
  // Blocked entries now join the untakeable ones at the tail. Their order there is irrelevant, as
  // only the combined count is cut: of 6 candidates with 1 untakeable and 2 blocked, the first 3
  // are asked for a hint.
  G_SortUseCandidates(candidates, count);
  for (int i = 0; i < count - ungrabbable - blocked; ++i) {
    gentity_s *other = candidates[i].ent;
    int hint = 0;
    int hintString = -1;
    const HintResult result = CandidateHint(ent, other, &hint, &hintString);
    if (result == HintResult::Next) continue;
    if (result == HintResult::Stop) {
      ps->cursorHintEntIndex = ENTITYNUM_NONE_GAME;
      return;
    }
    ps->cursorHintEntIndex = other->s.number;
    other->flags |= FL_CURSOR_HINT;
    ps->cursorHint = hint;
    ps->cursorHintString = hintString;
    return;
  }
}

// Works in three steps: an early release becomes a reload, a new press chooses its target, and a
// held button acts on that target. The target is fixed at the press, so looking elsewhere during
// the hold does not change it.
void Player_UpdateActivate(gentity_s *ent) {
  gclient_s *client = ent->client;
  playerState_s *ps = &client->ps;
  ps->weapFlags &= ~WEAPFLAG_RELOAD_REQUEST;
  // The alternate use button doubles as reload: letting go before the hold has run its time means
  // a tap. The entity stays in heldUseEntity until the next press replaces it.
  if (client->heldUseEntity.isDefined() && (client->previousButtons & BUTTON_USE_ALT) &&
      !(client->buttons & BUTTON_USE_ALT)) {
    ps->weapFlags |= WEAPFLAG_RELOAD_REQUEST;
    return;
  }
  bool used = false;
  if ((client->buttonsThisFrame & BUTTONS_USE) && Scr_IsSystemActive()) {
    client->heldUseEntity.setEnt(nullptr);
    if (ent->active) {
      ent->active = (ps->eFlags & (EF_TURRET_STAND | EF_TURRET_PRONE)) ? 2 : 0;
      used = true;
    } else if ((ps->pm_flags & (PMF_MANTLE | PMF_SPRINTING)) ||
               (ps->weaponstate >= WSTATE_OFFHAND_INIT && ps->weaponstate <= WSTATE_OFFHAND_END)) {
      // The press is swallowed: with used set it does not turn into a reload request below.
      used = true;
    } else if ((ps->cursorHint || (ps->pm_flags & PMF_VEHICLE_ATTACHED)) &&
               ps->cursorHintEntIndex != ENTITYNUM_NONE_GAME) {
      // A rider's hint names his vehicle but shows nothing (cursorHint 0): his press still goes to
      // the vehicle, whose use takes him out of the seat.
      client->heldUseEntity.setEnt(&g_entities[ps->cursorHintEntIndex]);
      client->useHoldTime = level.time;
      used = true;
    }
  }
  if (!client->heldUseEntity.isDefined() && !used) {
    if (client->buttonsThisFrame & BUTTON_USE_ALT) ps->weapFlags |= WEAPFLAG_RELOAD_REQUEST;
    return;
  }
  // Measured from the press: with a hold time of 250, a press at 10000 acts on the first command
  // at 10250 or later, and a hold time of 0 acts on the press itself. The delay since the last
  // respawn must be over as well.
  if ((client->buttons & BUTTONS_USE) && Scr_IsSystemActive() && client->heldUseEntity.isDefined() &&
      level.time - client->lastRespawnTime >= g_useholdspawndelay->current.integer &&
      level.time - client->useHoldTime >= g_useholdtime->current.integer) {
    gentity_s *held = client->heldUseEntity.ent();
    if (held->s.eType == ET_ITEM) {
      // The player is pushed first because it is the one argument that the notify's count of 1
      // refers to.
      Scr_AddEntity(ent);
      Scr_Notify(held, scr_const.touch, 1);
      held->active = 1;
      if (entityHandlers[held->handler].touch) entityHandlers[held->handler].touch(held, ent, 0);
    } else if (held->s.eType != ET_MG42 || G_IsTurretUsable(held, ent)) {
      Scr_AddEntity(ent);
      Scr_Notify(held, scr_const.trigger, 1);
      if (entityHandlers[held->handler].use) entityHandlers[held->handler].use(held, ent, ent);
    }
    // One hold gives one use: the button must be pressed anew for another.
    client->heldUseEntity.setEnt(nullptr);
  }
  client->useButtonDone = 1;
}
