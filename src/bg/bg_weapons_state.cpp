// The weapon state machine: one movement step of a player's weapon (timers, breath, cooking, burst
// fire, night vision, sprint pose, offhand grenades, switching, reloading, melee, detonation, bolt
// and firing) and aiming down the sight. What the game must act on goes out as predictable events;
// the bullets, grenades and melee hits themselves are the game's (it handles the events).
#include <cmath>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "core/ar_math.h"
#include "core/common.h"
#include "core/cvar.h"
#include "game/g_local.h"

namespace {

// User-command buttons the weapon reads (besides attack, melee and night vision).
enum {
  // These masks are tested against the command's button word by Held and NewlyPressed; a mask made
  // of two of them matches when either button is down.
  WEAP_BUTTON_LEAVE_ADS = 0x2,
  WEAP_BUTTON_RELOAD = 0x10,
  WEAP_BUTTON_ADS = 0x800,
  WEAP_BUTTON_HOLD_BREATH = 0x2000,
  WEAP_BUTTON_FRAG = 0x4000,
  WEAP_BUTTON_SPECIAL_GRENADE = 0x8000,
  WEAP_BUTTON_DETONATE = 0x80000,
};
// Perk bits.
enum { PERK_FAST_RELOAD = 0x4, PERK_FASTER_FIRE = 0x8, PERK_LONGER_BREATH = 0x10 };
// The animation script's events the weapon plays, by their place in its event list.
enum {
  WEAP_ANIM_EVENT_FIREWEAPON = 2,
  WEAP_ANIM_EVENT_DROPWEAPON = 6,
  WEAP_ANIM_EVENT_RAISEWEAPON = 7,
  WEAP_ANIM_EVENT_RELOAD = 10,
  WEAP_ANIM_EVENT_MELEEATTACK = 17,
  WEAP_ANIM_EVENT_KNIFE_MELEE = 18,
  WEAP_ANIM_EVENT_KNIFE_MELEE_CHARGE = 19,
};
// Weapon animation numbers of weapAnim; bit 0x200 flips each time one is set.
enum {
  WEAP_IDLE = 0,
  WEAP_DROP_CANCELLED = 1,
  WEAP_FIRE = 2,
  WEAP_LASTSHOT = 3,
  WEAP_RECHAMBER = 4,
  WEAP_ADS_FIRE = 5,
  WEAP_ADS_LASTSHOT = 6,
  WEAP_ADS_RECHAMBER = 7,
  WEAP_MELEE = 8,
  WEAP_MELEE_CHARGE = 9,
  WEAP_DROP = 10,
  WEAP_RAISE = 11,
  WEAP_FIRST_RAISE = 12,
  WEAP_RELOAD = 13,
  WEAP_RELOAD_EMPTY = 14,
  WEAP_RELOAD_START = 15,
  WEAP_RELOAD_END = 16,
  WEAP_ALTSWITCH_DROP = 17,
  WEAP_ALTSWITCH_RAISE = 18,
  WEAP_QUICK_DROP = 19,
  WEAP_QUICK_RAISE = 20,
  WEAP_EMPTY_DROP = 21,
  WEAP_EMPTY_RAISE = 22,
  WEAP_SPRINT_IN = 23,
  WEAP_SPRINT_LOOP = 24,
  WEAP_SPRINT_OUT = 25,
  WEAP_HOLD_FIRE = 26,
  WEAP_DETONATE = 27,
  WEAP_ANIM_TOGGLE = 0x200,
};
constexpr int WEAPON_CLASS_PISTOL = 4;
constexpr int WEAPON_CLASS_ITEM = 9;
constexpr int OFFHAND_CLASS_FRAG = 1;
constexpr int OFFHAND_CLASS_SMOKE = 2;
constexpr int OFFHAND_CLASS_FLASH = 3;
constexpr int FIRETYPE_FULLAUTO = 0;
constexpr int FIRETYPE_SINGLE = 1;
constexpr int FIRETYPE_BURST4 = 4;
// FireWeapon stops the shot counter at this value. It equals the largest fire type, so a burst of
// 4 can still reach its full count.
constexpr int SHOT_COUNT_MAX = 4;
// 500: the empty-clip click repeats at most twice a second.
constexpr int EMPTY_CLICK_MSEC = 500;
// 100: how long an empty hand takes to get ready for an offhand grenade.
constexpr int EMPTY_HAND_OFFHAND_MSEC = 100;
// A segmented reload start is interrupted only when more than this part of it has run.
constexpr float RELOAD_START_INTERRUPT_FRACTION = 0.4f;
// The comparison with this is strict: at a blend of exactly 0.75 a shot or a bolt pull still plays
// its hip animation.
constexpr float ADS_ANIM_FRACTION = 0.75f;
constexpr int MANTLE_FLAG_QUICK_WEAPON = 0x10;
constexpr int ANIM_CONDITION_PLAYERANIMTYPE = 0;
constexpr int ANIM_CONDITION_WEAPONCLASS = 1;
constexpr int ANIM_CONDITION_WEAPON_POSITION = 7;
// animNames entry of meleeChargeAnim.
constexpr int MELEE_CHARGE_ANIM_NAME = 8;

// Both ends are included. Most callers pass weapon states, so they rely on the numeric order of
// the WSTATE values: a state inserted inside such a run silently joins every test that spans it.
bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }
// States in which the weapon is busy with a melee, an offhand grenade or night vision.
bool BusyState(int ws) { return InRange(ws, WSTATE_MELEE_INIT, WSTATE_OFFHAND_END) || ws == WSTATE_NIGHTVISION_WEAR || ws == WSTATE_NIGHTVISION_REMOVE; }
bool ReloadState(int ws) { return InRange(ws, WSTATE_RELOADING, WSTATE_RELOAD_END); }
bool Held(const pmove_t *pm, int button) { return (pm->cmd.buttons & button) != 0; }
// True for one step per press: the button is down in this command and was up in the one before.
bool NewlyPressed(const pmove_t *pm, int button) {
  return (pm->cmd.buttons & button) && !(pm->previousCmd.buttons & button);
}

// An index no registered weapon has (from a command, or a player state set elsewhere) is no weapon.
int BoundWeapon(int index) {
  // The casts fold both bounds into one comparison, since a negative index turns into a huge
  // unsigned number: -1 becomes 4294967295 and yields 0.
  return static_cast<unsigned int>(index) < static_cast<unsigned int>(BG_GetNumWeapons()) ? index : 0;
}
// Callers dereference the result without testing it, also for weapon 0 (empty hands), so a
// definition has to come back for that index too.
const WeaponDef *Def(int index) { return BG_WeaponDefOrNone(index); }
// The range is checked before the bit is read, because the index may come straight from a user
// command. Index 0 is not ruled out here; callers for which that matters test it themselves.
bool Owns(const playerState_s *ps, int index) {
  return static_cast<unsigned int>(index) < static_cast<unsigned int>(BG_GetNumWeapons()) &&
         BG_WeaponBitIsSet(ps->weapons, index);
}
// One bit per weapon in 32-bit words: weapon 37 is bit 5 of word 1. The index is not checked here,
// so it must already be a registered one.
void SetBit(unsigned int *bits, int index) { bits[index >> 5] |= 1u << (index & 31); }
void ClearBit(unsigned int *bits, int index) { bits[index >> 5] &= ~(1u << (index & 31)); }
// Ammunition groups of a weapon; the registry keeps them below 128.
int &Clip(playerState_s *ps, int weapon) { return ps->clipAmmoCount[Def(weapon)->clipIndex & (MAX_WEAPONS - 1)]; }
// Returns a reference into the player state, so changing the result changes the reserve itself.
// Weapons with the same ammoIndex draw on the same count.
int &Reserve(playerState_s *ps, int weapon) { return ps->ammoCount[Def(weapon)->ammoIndex & (MAX_WEAPONS - 1)]; }
int ClipOf(const playerState_s *ps, int weapon) { return ps->clipAmmoCount[Def(weapon)->clipIndex & (MAX_WEAPONS - 1)]; }
bool IsGrenade(const WeaponDef *def) { return def->weaponType == WEAPTYPE_GRENADE; }
bool Sprinting(const playerState_s *ps) { return (ps->pm_flags & PMF_SPRINTING) != 0; }
bool Prone(const playerState_s *ps) { return PM_GetEffectiveStance(ps) == PM_STANCE_PRONE; }
// The fraction is cut off, not rounded: 0.2505 seconds gives 250.
int Msec(float seconds) { return static_cast<int>(seconds * 1000.0f); }

void SetWeaponAnim(playerState_s *ps, int anim) {
  if (ps->pm_type > PM_LASTSTAND) return;
  // The flip makes a repeated animation visible as a change of value: setting WEAP_FIRE twice from
  // 2 gives 0x202 and then 2 again.
  ps->weapAnim = ((ps->weapAnim & WEAP_ANIM_TOGGLE) ^ WEAP_ANIM_TOGGLE) | anim;
}
void ResetWeaponAnim(playerState_s *ps) {
  // With nothing but the toggle bit set the weapon is already idle, and leaving the value alone
  // keeps repeated calls from restarting the idle animation.
  if (ps->weapAnim & ~WEAP_ANIM_TOGGLE) SetWeaponAnim(ps, WEAP_IDLE);
}
// Leaves both weapon timers as they are; ReadyCleared is the variant that also ends them and puts
// the offhand away.
void Ready(playerState_s *ps) {
  ps->weaponstate = WSTATE_READY;
  ResetWeaponAnim(ps);
}
// Ready with the offhand put away and no weapon timer left.
void ReadyCleared(playerState_s *ps) {
  ps->weapFlags &= ~WEAPFLAG_OFFHAND;
  ps->pm_flags &= ~PMF_PRONEMOVE_OVERRIDDEN;
  ps->weaponTime = 0;
  ps->weaponDelay = 0;
  Ready(ps);
}
void AnimEvent(playerState_s *ps, int event, int force) { BG_AnimScriptEvent(ps, event, 0, force); }
void Event(playerState_s *ps, int event, int parm = 0) { BG_AddPredictableEventToPlayerstate(event, parm, ps); }

// Burst size of a fire type: 0 for full auto (shots are not counted).
int BurstSize(const WeaponDef *def) { return InRange(def->fireType, FIRETYPE_SINGLE, FIRETYPE_BURST4) ? def->fireType : 0; }
// Bursts of two or more. A single-shot weapon has burst size 1 but stays out of this test, so it
// gets neither the burst cooldown nor the shots that follow after the trigger is released.
bool Counted(const WeaponDef *def) { return InRange(def->fireType, 2, FIRETYPE_BURST4); }
// A full-auto weapon has size 0 and so never completes a burst; a weapon of fire type 3 does at
// its third shot.
bool BurstComplete(const playerState_s *ps, const WeaponDef *def) {
  return BurstSize(def) && ps->weaponShotCount >= BurstSize(def);
}
// For fire type 3 this holds at counts 1 and 2, not at 0 or 3. While it holds, PM_Weapon skips
// night vision, sprint pose, offhand, switching and reloading, and FireWeapon goes on without the
// button.
bool MidBurst(const playerState_s *ps, const WeaponDef *def) {
  return Counted(def) && ps->weaponShotCount > 0 && ps->weaponShotCount < def->fireType;
}

// A hold time of 4.5 seconds gives 4500, and 2 extra seconds make that 6500 for a holder of the
// perk. FireWeapon asks without the perk when it charges a shot against the breath.
int BreathHoldMsec(const playerState_s *ps, bool withPerk) {
  float hold = player_breath_hold_time->current.value * 1000.0f;
  if (withPerk && (ps->perks & PERK_LONGER_BREATH)) hold += perk_extraBreath->current.value * 1000.0f;
  return static_cast<int>(hold);
}

bool ScopedNotItem(const WeaponDef *def) { return def->adsOverlayReticle && def->weaponClass != WEAPON_CLASS_ITEM; }

// One timer serves both as breath used and as recovery owed: it climbs while the breath is held
// and falls otherwise, and a new hold has to wait until it is back at zero.
void UpdateBreath(pmove_t *pm, const pml_t *pml) {
  playerState_s *ps = pm->ps;
  const int hold = BreathHoldMsec(ps, true);
  const int gasp = Msec(player_breath_gasp_time->current.value);
  // A hold time under one millisecond switches the feature off. Returning here also keeps a zero
  // hold time out of the division by hold + gasp further down.
  if (hold < 1) {
    ps->weapFlags &= ~WEAPFLAG_HOLD_BREATH;
    ps->holdBreathScale = 1.0f;
    ps->holdBreathTimer = 0;
    return;
  }
  const WeaponDef *aim = Def(BG_GetViewmodelWeaponIndex(ps));
  if (ps->fWeaponPosFrac != 1.0f || !ScopedNotItem(aim) || !Held(pm, WEAP_BUTTON_HOLD_BREATH)) {
    ps->weapFlags &= ~WEAPFLAG_HOLD_BREATH;
  } else if (!ps->holdBreathTimer) {
    // A hold starts from an empty timer. With the timer above zero the flag keeps its value, so a
    // running hold goes on and an ended one cannot restart until recovery is over.
    ps->weapFlags |= WEAPFLAG_HOLD_BREATH;
  }
  const bool holding = ps->weapFlags & WEAPFLAG_HOLD_BREATH;
  ps->holdBreathTimer += holding ? pml->frameMsec : -pml->frameMsec;
  if (ps->holdBreathTimer < 0) ps->holdBreathTimer = 0;
  if (holding && ps->holdBreathTimer > hold) {
    // With a hold of 4500 and a gasp of 1000 the timer jumps to 5500, so it takes 5.5 seconds to
    // run down before the breath can be held again.
    ps->holdBreathTimer = hold + gasp;  // out of breath
    ps->weapFlags &= ~WEAPFLAG_HOLD_BREATH;
  }
  float target, rate;
  if (ps->weapFlags & WEAPFLAG_HOLD_BREATH) {
    // At full aim this makes the goal -1 * 1 + 1 = 0, so the scale sinks towards nothing while the
    // breath is held.
    target = -1.0f;
    rate = player_breath_hold_lerp->current.value;
  } else {
    // The gasp fades with the timer: at 5500 of 5500 and a gasp scale of 4.5 the target is 3.5 and
    // the goal 4.5; at 2750 the target is 1.75. With no recovery owed it is 0 and the goal is 1.
    target = static_cast<float>(ps->holdBreathTimer) / static_cast<float>(hold + gasp) *
             (player_breath_gasp_scale->current.value - 1.0f);
    rate = player_breath_gasp_lerp->current.value;
  }
  // Multiplying by the aiming blend brings the goal back to 1 as the sight is lowered, and
  // DiffTrack moves the scale there over time instead of jumping.
  ps->holdBreathScale = DiffTrack(target * ps->fWeaponPosFrac + 1.0f, ps->holdBreathScale, rate, pml->frameSeconds);
}

// A cooked grenade counting down in the hand; true when it went off there.
bool GrenadeWentOffInHand(pmove_t *pm, const pml_t *pml) {
  playerState_s *ps = pm->ps;
  const int aim = BG_GetViewmodelWeaponIndex(ps);
  if (!aim) return false;
  const WeaponDef *def = Def(aim);
  if (!IsGrenade(def) || ps->grenadeTimeLeft <= 0 || !def->cookOffHold) return false;
  ps->grenadeTimeLeft -= pml->frameMsec;
  if (ps->grenadeTimeLeft > 0) return false;
  // A value that is not above zero stops the count at the test above, so the event goes out once
  // for each fuse.
  ps->grenadeTimeLeft = -1;
  Event(ps, EV_GRENADE_SUICIDE, ps->offHandIndex);
  // A grenade picked up to be thrown back did not come out of the player's own ammunition, so none
  // is taken for it.
  if (ps->throwBackGrenadeOwner == THROWBACK_OWNER_NONE && !player_sustainAmmo->current.enabled) {
    int &clip = Clip(ps, aim);
    if (--clip < 0) clip = 0;
  }
  return true;
}

// The length the timers run down by in this step: perks shorten reloads and firing.
int TimerStep(const playerState_s *ps, const pml_t *pml) {
  // Stays null unless a perk applies to the present state; the timers then run down by the plain
  // frame time.
  const cvar_record_t *multiplier = nullptr;
  if (ReloadState(ps->weaponstate) && (ps->perks & PERK_FAST_RELOAD)) multiplier = perk_weapReloadMultiplier;
  if ((ps->weaponstate == WSTATE_FIRING || ps->weaponstate == WSTATE_RECHAMBERING) && (ps->perks & PERK_FASTER_FIRE)) {
    multiplier = perk_weapRateMultiplier;
  }
  if (!multiplier) return pml->frameMsec;
  const float m = multiplier->current.value;
  // A multiplier of zero cannot be divided by. The longer of the two timers is used as the step
  // instead, which ends both of them at once.
  if (m == 0.0f) return ps->weaponTime > ps->weaponDelay ? ps->weaponTime : ps->weaponDelay;
  // Smaller multipliers make longer steps, rounded to the nearest millisecond: a 50 ms frame at
  // 0.5 counts as 100, at 0.75 as 67.
  return static_cast<int>(std::floor(static_cast<float>(pml->frameMsec) / m + 0.5f));
}

// weaponTime has run out; false when the delay must not count down in this step.
bool WeaponTimeOut(pmove_t *pm) {
  playerState_s *ps = pm->ps;
  const WeaponDef *def = Def(ps->weapon);
  // A finished burst passes into its cooldown here. The state is ready during it, while weaponTime
  // holds back the next shot; the shot count is left for the pass that ends the cooldown.
  if (ps->weaponstate == WSTATE_FIRING && Counted(def) && (!ps->weaponShotCount || BurstComplete(ps, def))) {
    const float cooldown = player_burstFireCooldown->current.value;
    // A cooldown of zero still sets 1 ms. The timer must not be zero here, or PM_Weapon would go
    // on to CompleteState in this same step.
    ps->weaponTime = cooldown == 0.0f ? 1 : static_cast<int>(std::floor(cooldown * 1000.0f + 0.5f));
    ResetWeaponAnim(ps);
    ps->weaponstate = WSTATE_READY;
    return false;
  }
  // The burst is spent and no new press has been noted since it began, so the trigger has to be
  // let go before the next one. A noted press lifts this limit and lets the next burst follow
  // while the button is held.
  const bool limit = !(ps->weapFlags & WEAPFLAG_BURST_PRESSED) && BurstComplete(ps, def);
  const bool holdThrow = IsGrenade(def) && def->holdButtonToThrow;
  const int ws = ps->weaponstate;
  if (!InRange(ws, WSTATE_OFFHAND_INIT, WSTATE_OFFHAND_END) && (limit || holdThrow) && Held(pm, BUTTON_ATTACK)) {
    // The one millisecond is set again in each step for as long as attack is held, which keeps
    // PM_Weapon from reaching FireWeapon. It applies while the command still asks for this weapon
    // and the clip has rounds.
    if (BoundWeapon(pm->cmd.weapon) == ps->weapon && ClipOf(ps, ps->weapon) > 0) ps->weaponTime = 1;  // wait for the release
    if (ReloadState(ws)) {
      // A reload must not wait for the trigger, so the one millisecond set above is taken back and
      // the shot count starts anew.
      ps->weaponTime = 0;
      ps->weaponShotCount = 0;
    } else if (ws == WSTATE_FIRING || ws == WSTATE_RECHAMBERING || InRange(ws, WSTATE_MELEE_INIT, WSTATE_MELEE_END)) {
      ResetWeaponAnim(ps);
      ps->weaponstate = WSTATE_READY;
    }
    return true;
  }
  // With the trigger still held the shot count is kept, so a burst carries on counting from where
  // it is.
  if (Held(pm, BUTTON_ATTACK) && !(ps->weapFlags & WEAPFLAG_BURST_PRESSED)) {
    ps->weaponTime = 0;
    return true;
  }
  // Put the other way round, the count survives just for a weapon in the middle of a burst. That
  // is how a burst goes on after the trigger is released.
  if (!ps->weapon || !Counted(def) || !ps->weaponShotCount || BurstComplete(ps, def)) ps->weaponShotCount = 0;
  ps->weaponTime = 0;
  return true;
}

// Puts away a weapon whose owned bit has been cleared while it was in the hand; the change goes to
// empty hands at normal speed.
void NoLongerOwnedRule(playerState_s *ps) {
  if (ps->weapon && !Owns(ps, ps->weapon)) PM_BeginWeaponChange(ps, 0, 0);
}

void CheckWeaponChange(pmove_t *pm) {
  playerState_s *ps = pm->ps;
  const int ws = ps->weaponstate;
  if (BusyState(ws)) return;
  // A running timer blocks the change while the weapon fires or while a delayed action is pending.
  // Rechambering and the reload states are exempt, so a change may cut them short.
  if (ps->weaponTime && !InRange(ws, WSTATE_RECHAMBERING, WSTATE_RELOAD_END) &&
      (ws == WSTATE_FIRING || ws == WSTATE_RECHAMBERING || ps->weaponDelay)) {
    return;
  }
  // The command's weapon comes from the client: bounded before it names a definition.
  const int wanted = pm->cmd.weapon;
  // Mantling and ladders put the weapon away quickly, a lowered weapon at normal speed. Both come
  // before the command's choice, so the player cannot bring a weapon up against them.
  if (Mantle_IsWeaponInactive(ps) || (ps->pm_flags & PMF_LADDER)) {
    if (ps->weapon) PM_BeginWeaponChange(ps, 0, 1);
  } else if (ps->weapFlags & WEAPFLAG_LOWERED) {
    if (ps->weapon) PM_BeginWeaponChange(ps, 0, 0);
  } else if (wanted == ps->weapon) {
    // The player has gone back to the weapon that is being dropped: the drop is cancelled instead
    // of being finished and followed by a raise.
    if (ws == WSTATE_DROPPING || ws == WSTATE_DROPPING_QUICK) {
      ReadyCleared(ps);
      SetWeaponAnim(ps, WEAP_DROP_CANCELLED);
    } else {
      NoLongerOwnedRule(ps);
    }
  } else if ((ps->pm_flags & (PMF_RESPAWNED | PMF_FROZEN)) && ps->weapon) {
    // With either flag set the command's choice is ignored, but a weapon that has been taken away
    // still has to leave the hand.
    NoLongerOwnedRule(ps);
  } else if (!wanted || Owns(ps, wanted)) {
    // Zero passes without an ownership test because it asks for empty hands. PM_BeginWeaponChange
    // does nothing while a drop is running, so calling it in each step is harmless.
    PM_BeginWeaponChange(ps, wanted, (ps->mantleState.flags & MANTLE_FLAG_QUICK_WEAPON) != 0);
  } else {
    NoLongerOwnedRule(ps);
  }
}

void CheckMelee(pmove_t *pm, bool delayedPass) {
  playerState_s *ps = pm->ps;
  const int ws = ps->weaponstate;
  // A delayed action that falls due in this step, such as a shot or rounds going into the clip,
  // goes ahead of a new melee.
  if (InRange(ws, WSTATE_RAISING, WSTATE_DROPPING_QUICK) || BusyState(ws) || delayedPass) return;
  const WeaponDef *def = Def(ps->weapon);
  // A pending delay blocks melee except in a reload, which may be interrupted by it. The button
  // must be newly pressed, so holding it does not repeat the swing.
  if (!def->meleeDamage || (ps->weaponDelay && !ReloadState(ws)) || !NewlyPressed(pm, BUTTON_MELEE)) return;
  if (ps->fWeaponPosFrac > 0.0f && def->adsOverlayReticle) return;
  PM_MeleeChargeStart(pm);
  // A charge needs the flag, a named animation and a time of at least 1 ms; if one is missing the
  // ordinary swing is used, even with the flag set.
  const bool charge = (ps->pm_flags & PMF_MELEE_CHARGE) && def->animNames[MELEE_CHARGE_ANIM_NAME] && def->animNames[MELEE_CHARGE_ANIM_NAME][0] &&
                      def->meleeChargeTime >= 1;
  if (charge) {
    ps->weaponTime = def->meleeChargeTime;
    ps->weaponDelay = def->meleeChargeDelay;
    SetWeaponAnim(ps, WEAP_MELEE_CHARGE);
  } else {
    // The time covers the whole swing and the delay marks the hit. With 500 and 100, CompleteState
    // sends EV_FIRE_MELEE after 100 ms and the swing ends 400 ms later.
    ps->weaponTime = def->meleeTime;
    ps->weaponDelay = def->meleeDelay;
    SetWeaponAnim(ps, WEAP_MELEE);
  }
  if (!def->knifeModel) {
    AnimEvent(ps, WEAP_ANIM_EVENT_MELEEATTACK, 1);
  } else {
    AnimEvent(ps, charge ? WEAP_ANIM_EVENT_KNIFE_MELEE_CHARGE : WEAP_ANIM_EVENT_KNIFE_MELEE, 1);
  }
  ps->weaponstate = WSTATE_MELEE_INIT;
  Event(ps, EV_MELEE_SWIPE);
  PM_SetProneMovementOverride(ps);
}

// For a grenade with a detonator the buttons trade places: attack sets off the detonation here,
// and FireWeapon throws on the detonate button.
void CheckDetonator(pmove_t *pm) {
  playerState_s *ps = pm->ps;
  const WeaponDef *def = Def(ps->weapon);
  if (!IsGrenade(def) || !def->hasDetonator || ps->weaponstate == WSTATE_DETONATING) return;
  if (InRange(ps->weaponstate, WSTATE_RAISING, WSTATE_OFFHAND_END) || ps->weaponstate == WSTATE_NIGHTVISION_WEAR ||
      ps->weaponstate == WSTATE_NIGHTVISION_REMOVE || !Held(pm, BUTTON_ATTACK)) {
    return;
  }
  ps->weaponstate = WSTATE_DETONATING;
  ps->weaponTime = def->detonateTime;
  // When this delay runs out CompleteState sends EV_DETONATE; when weaponTime runs out it returns
  // the weapon to ready.
  ps->weaponDelay = def->detonateDelay;
  SetWeaponAnim(ps, WEAP_DETONATE);
}

// The weapon comes back after an offhand throw (or an abandoned one).
void OffhandEnd(playerState_s *ps) {
  // With empty hands there is nothing to raise, so a delay of 1 ms is enough to finish this state
  // in the next step.
  if (!ps->weapon) {
    ps->weaponTime = 0;
    ps->weaponDelay = 1;
  } else {
    ps->weaponTime = Def(ps->weapon)->quickRaiseTime;
    ps->weaponDelay = 0;
    SetWeaponAnim(ps, WEAP_QUICK_RAISE);
  }
  ps->throwBackGrenadeTimeLeft = 0;
  ps->throwBackGrenadeOwner = THROWBACK_OWNER_NONE;
  ps->weaponstate = WSTATE_OFFHAND_END;
  ps->weapFlags &= ~WEAPFLAG_OFFHAND;
  ps->pm_flags &= ~PMF_PRONEMOVE_OVERRIDDEN;
}

void CheckGrenadeRelease(pmove_t *pm) {
  playerState_s *ps = pm->ps;
  // Letting go during the preparation abandons the throw. No grenade is lost by it, since
  // ammunition is first taken in WSTATE_OFFHAND_HOLD.
  if (ps->weaponstate == WSTATE_OFFHAND_PREPARE && Def(ps->offHandIndex)->holdButtonToThrow &&
      !Held(pm, WEAP_BUTTON_FRAG | WEAP_BUTTON_SPECIAL_GRENADE)) {
    OffhandEnd(ps);
    return;
  }
  const WeaponDef *def = Def(ps->weapon);
  // The same for a grenade carried as the main weapon: releasing attack clears both timers and
  // returns it to ready.
  if (ps->weaponstate == WSTATE_FIRING && IsGrenade(def) && def->holdButtonToThrow && !Held(pm, BUTTON_ATTACK)) {
    ReadyCleared(ps);
    SetWeaponAnim(ps, WEAP_DROP_CANCELLED);
  }
}

// The bolt of a bolt-action weapon; false when the step ends here.
bool CheckBolt(pmove_t *pm, bool delayedPass) {
  // A set bit in weaponrechamber means that a shot has been fired and the bolt not yet worked.
  // FireWeapon sets it; working the bolt or reloading clears it.
  playerState_s *ps = pm->ps;
  const WeaponDef *def = Def(ps->weapon);
  if (InRange(ps->weaponstate, WSTATE_OFFHAND_INIT, WSTATE_OFFHAND_END) || !def->boltAction ||
      !BG_WeaponBitIsSet(ps->weaponrechamber, ps->weapon)) {
    return true;
  }
  const int ws = ps->weaponstate;
  if (ws == WSTATE_RECHAMBERING && delayedPass) {
    ClearBit(ps->weaponrechamber, ps->weapon);
    Event(ps, EV_EJECT_BRASS);
    // The delayed pass has been used for the ejection. If it went on to CompleteState, this state
    // would fall through to FireWeapon, which would take it for a delayed shot.
    if (ps->weaponTime) return false;
  } else if (ps->weaponTime && (ws == WSTATE_FIRING || ws == WSTATE_RECHAMBERING ||
                                InRange(ws, WSTATE_MELEE_INIT, WSTATE_MELEE_END) || ps->weaponDelay)) {
    // The shot, the melee or the bolt's own movement must run out first; the bit stays set, so the
    // bolt gets its turn in a later step.
    return true;
  }
  if (ps->weaponstate == WSTATE_RECHAMBERING) {
    ResetWeaponAnim(ps);
    ps->weaponstate = WSTATE_READY;
  } else if (ps->weaponstate == WSTATE_READY) {
    SetWeaponAnim(ps, ps->fWeaponPosFrac > ADS_ANIM_FRACTION ? WEAP_ADS_RECHAMBER : WEAP_RECHAMBER);
    ps->weaponstate = WSTATE_RECHAMBERING;
    ps->weaponTime = def->rechamberTime;
    // The case is ejected part way through: with a bolt time of 400 and a rechamber time of 900 it
    // leaves after 400 ms. A bolt time of 0, or one not below the whole, ejects it after 1 ms.
    ps->weaponDelay =
        def->rechamberBoltTime && def->rechamberBoltTime < def->rechamberTime ? def->rechamberBoltTime : 1;
    Event(ps, EV_RECHAMBER_WEAPON);
  }
  return true;
}

// A further reload segment (or a reload) is worth starting: reserve, room in the clip, and the
// partial-reload rules.
bool ReloadWanted(playerState_s *ps) {
  const WeaponDef *def = Def(ps->weapon);
  const int clip = ClipOf(ps, ps->weapon);
  // Nothing in reserve or no room in the clip: this also ends the chain of segments in
  // CompleteReload.
  if (Reserve(ps, ps->weapon) <= 0 || clip >= def->clipSize) return false;
  if (!def->noPartialReload || !clip) return true;
  // Without partial reloads a clip that is not empty has to have room for a whole portion. With a
  // clip of 8 and portions of 4, 4 rounds left allow a reload and 5 do not; without a usable
  // portion size the clip must be empty.
  return def->reloadAmmoAdd && def->reloadAmmoAdd < def->clipSize && def->clipSize - clip >= def->reloadAmmoAdd;
}

// The delay of the reload state: when the rounds go in.
int ReloadDelay(playerState_s *ps) {
  const WeaponDef *def = Def(ps->weapon);
  // The answer depends on the state, so callers have to set weaponstate before they ask.
  if (ps->weaponstate == WSTATE_RELOAD_START || ps->weaponstate == WSTATE_RELOAD_START_INTERRUPT) {
    return def->reloadStartAddTime < def->reloadStartTime ? def->reloadStartAddTime : def->reloadStartTime;
  }
  // The choice between the empty and the normal time must match the one in PM_SetReloadingState,
  // or the rounds would go in at a moment that does not belong to the running animation.
  int delay = ClipOf(ps, ps->weapon) < 1 && def->weaponType == WEAPTYPE_BULLET ? def->reloadEmptyTime : def->reloadTime;
  // An add time below the full time brings the rounds in early: 1800 within a reload of 2500 loads
  // them 700 ms before the end. Zero leaves them for the end.
  if (def->reloadAddTime && def->reloadAddTime < delay) delay = def->reloadAddTime;
  return delay;
}

// The reload's weaponDelay: the bolt of a weapon that needs one is worked first.
void SetReloadDelay(playerState_s *ps, int delay) {
  const WeaponDef *def = Def(ps->weapon);
  if (def->boltAction && BG_WeaponBitIsSet(ps->weaponrechamber, ps->weapon)) {
    int d = delay ? delay : ps->weaponTime;
    // The earlier of the two moments comes first. With rounds due at 1800 and a bolt time of 300
    // the delay is 300, and PM_Weapon_ReloadDelayedAction then adds the remaining 1500.
    if (def->rechamberBoltTime < d) d = def->rechamberBoltTime;
    // At least 1, since a delay of zero would never produce the delayed pass that ejects the case.
    ps->weaponDelay = d < 1 ? 1 : d;
  } else if (delay) {
    ps->weaponDelay = delay;
  }
}

void EndReload(pmove_t *pm) {
  playerState_s *ps = pm->ps;
  const WeaponDef *def = Def(ps->weapon);
  // A finished reload leaves a chambered round, so CheckBolt must not start a rechamber after it.
  ClearBit(ps->weaponrechamber, ps->weapon);
  if (def->segmentedReload && def->reloadEndTime) {
    ps->weaponstate = WSTATE_RELOAD_END;
    SetWeaponAnim(ps, WEAP_RELOAD_END);
    ps->weaponTime = def->reloadEndTime;
    Event(ps, EV_RELOAD_END);
  } else {
    Ready(ps);
  }
}

void CompleteReload(pmove_t *pm, bool delayedPass) {
  playerState_s *ps = pm->ps;
  const WeaponDef *def = Def(ps->weapon);
  // The rounds go in here, before the clip is examined below, so the decision about another
  // segment sees the new count.
  if (delayedPass) PM_Weapon_ReloadDelayedAction(ps);
  if (ps->weaponTime) return;
  const bool start = ps->weaponstate == WSTATE_RELOAD_START || ps->weaponstate == WSTATE_RELOAD_START_INTERRUPT;
  if (!start) {
    // Attack held at the end of a segment marks the reload as interrupted, which makes the next
    // test fail and leads to EndReload.
    if (def->segmentedReload && Held(pm, BUTTON_ATTACK) && ps->weaponstate == WSTATE_RELOADING) {
      ps->weaponstate = WSTATE_RELOADING_INTERRUPT;
    }
    if (def->segmentedReload && ps->weaponstate == WSTATE_RELOADING && ReloadWanted(ps)) {
      ClearBit(ps->weaponrechamber, ps->weapon);
      PM_SetReloadingState(ps);
      return;
    }
    EndReload(pm);
    return;
  }
  // An interrupted start ends the reload if there is something to fire. With an empty clip one
  // segment is still loaded, and PM_SetReloadingState carries the interruption over so that it is
  // the last.
  if (def->segmentedReload && Held(pm, BUTTON_ATTACK)) ps->weaponstate = WSTATE_RELOAD_START_INTERRUPT;
  if (ps->weaponstate == WSTATE_RELOAD_START_INTERRUPT && ClipOf(ps, ps->weapon) > 0) {
    EndReload(pm);
  } else if (ReloadWanted(ps)) {
    PM_SetReloadingState(ps);
  } else {
    EndReload(pm);
  }
}

// The end of a drop: the next weapon comes up.
void RaiseNextWeapon(pmove_t *pm) {
  playerState_s *ps = pm->ps;
  // The weapon is taken from the command as it is now, not from the one that began the drop, so a
  // player who changes his mind during the drop gets the latest choice.
  const int wanted = pm->cmd.weapon;
  int next = 0;
  if (!Mantle_IsWeaponInactive(ps) && !(ps->pm_flags & PMF_LADDER) && !(ps->weapFlags & WEAPFLAG_LOWERED) &&
      Owns(ps, wanted)) {
    next = wanted;
  }
  const int old = ps->weapon;
  const bool afterQuickDrop = ps->weaponstate == WSTATE_DROPPING_QUICK;
  ps->weapon = next;
  // Old and new weapon are the same, empty hands included, so there is nothing to raise.
  if (next == old) {
    Ready(ps);
    return;
  }
  const WeaponDef *def = Def(next);
  // weaponold records the weapons that have been raised before. It has to be read before the bit
  // is set on the next line, or the first-raise animation would never play.
  const bool first = !BG_WeaponBitIsSet(ps->weaponold, next);
  SetBit(ps->weaponold, next);
  int anim;
  if (!Sprinting(ps) && next && old && next == Def(old)->altWeaponIndex) {
    ps->weaponstate = WSTATE_RAISING_ALTSWITCH;
    ps->weaponTime = def->altRaiseTime;
    anim = WEAP_ALTSWITCH_RAISE;
    // Switching to the alternate mode disturbs the aim less than a full change does: the spread is
    // lifted to at least 128, where the other branch sets 255.
    if (ps->aimSpreadScale < 128.0f) ps->aimSpreadScale = 128.0f;
  } else {
    ps->weaponstate = WSTATE_RAISING;
    // An empty clip takes precedence over the first raise, so a weapon first raised empty uses the
    // empty time and animation.
    if (ClipOf(ps, next) < 1) {
      ps->weaponTime = def->emptyRaiseTime;
      anim = WEAP_EMPTY_RAISE;
    } else if (!first) {
      ps->weaponTime = afterQuickDrop ? def->quickRaiseTime : def->raiseTime;
      anim = afterQuickDrop ? WEAP_QUICK_RAISE : WEAP_RAISE;
    } else {
      ps->weaponTime = def->firstRaiseTime;
      anim = WEAP_FIRST_RAISE;
    }
    if (old) {
      Event(ps, first ? EV_FIRST_RAISE_WEAPON : EV_RAISE_WEAPON);
      AnimEvent(ps, WEAP_ANIM_EVENT_RAISEWEAPON, 0);
    }
    ps->aimSpreadScale = 255.0f;
  }
  PM_SetProneMovementOverride(ps);
  SetWeaponAnim(ps, anim);
  BG_SetConditionBit(ps->clientNum, ANIM_CONDITION_PLAYERANIMTYPE, def->playerAnimType);
  BG_SetConditionBit(ps->clientNum, ANIM_CONDITION_WEAPONCLASS, def->weaponClass);
  if (old && Owns(ps, old)) {
    const WeaponDef *oldDef = Def(old);
    // A clip-only weapon that is used up is taken away once it has been put down. One with a
    // detonator is kept, as it is still needed after its last charge has been thrown.
    if (oldDef->clipOnly && !ClipOf(ps, old) && !Reserve(ps, old) && !oldDef->hasDetonator) {
      BG_TakePlayerWeapon(ps, old, 0);
    }
  }
}

void FireWeapon(pmove_t *pm, bool delayedPass) {
  playerState_s *ps = pm->ps;
  if (!ps->weapon) return;
  const WeaponDef *def = Def(ps->weapon);
  const bool grenade = IsGrenade(def);
  const int fireButton = grenade && def->hasDetonator ? static_cast<int>(WEAP_BUTTON_DETONATE) : static_cast<int>(BUTTON_ATTACK);
  const bool held = Held(pm, fireButton);
  // A weapon that freezes movement while firing does not start a shot in the air, although its
  // button is down.
  const bool pressed = held && !(def->freezeMovementWhenFiring && ps->groundEntityNum == ENTITYNUM_NONE);
  // Letting go does not stop a shot whose delay has just run out, nor the rest of a burst;
  // otherwise the weapon simply returns to ready.
  if (!pressed && !delayedPass && !MidBurst(ps, def)) {
    if (ps->weaponstate == WSTATE_FIRING) ResetWeaponAnim(ps);
    ps->weaponstate = WSTATE_READY;
    return;
  }
  if (delayedPass && grenade && !def->holdButtonToThrow && held) {
    // The throw is put off by 1 ms in each step for as long as the button is held, while
    // GrenadeWentOffInHand runs the fuse down.
    ps->weaponDelay = 1;  // keep cooking
    return;
  }
  if (ps->pm_flags & PMF_FROZEN) return;
  if (ClipOf(ps, ps->weapon) < 1) {
    if (Reserve(ps, ps->weapon) < 1) {
      if (!grenade) Event(ps, EV_NOAMMO);
      ClearBit(ps->weaponrechamber, ps->weapon);
      ResetWeaponAnim(ps);
      // The click time is added to weaponTime so that a held trigger does not send the event in
      // each step.
      if (!grenade) ps->weaponTime += EMPTY_CLICK_MSEC;
    } else {
      PM_BeginWeaponReload(ps);
    }
    return;
  }
  if (!delayedPass) {
    if (grenade) {
      // The fuse starts when the grenade is pulled back, not when it is thrown, so time spent
      // holding it shortens the flight.
      ps->grenadeTimeLeft = def->fuseTime;
      SetWeaponAnim(ps, WEAP_HOLD_FIRE);
      Event(ps, EV_PULLBACK_WEAPON, ps->weapon);
      ps->weaponDelay = def->holdFireTime;
      // The hold time alone decides when the throw may follow; the time after the throw is set
      // further down, once the grenade has left the hand.
      ps->weaponTime = 0;
    } else {
      ps->weaponDelay = def->fireDelay;
      ps->weaponTime = def->fireTime;
      // Such a weapon shoots once the sight is fully up, and this replaces fireDelay. The rate is
      // per millisecond: at a blend of 0.25 and a rate of 0.005 about 150 ms are left.
      if (def->adsFire) {
        // A weapon without an aiming time (rate 0) fires at once instead of dividing by zero.
        const float delay = def->adsInRate > 0.0f ? (1.0f - ps->fWeaponPosFrac) * (1.0f / def->adsInRate) : 0.0f;
        // The upper bound is there because converting a float that does not fit an int is
        // undefined; such a value, or one that is no number, gives no delay.
        ps->weaponDelay = delay > 0.0f && delay < 2147483647.0f ? static_cast<int>(delay) : 0;
      }
      if (def->boltAction) SetBit(ps->weaponrechamber, ps->weapon);
      // Set at the first shot of a series, not renewed while the weapon keeps firing. With a fire
      // time of 100, 3 bullets and no fire delay it lasts 300 ms.
      if (ps->weaponstate != WSTATE_FIRING) {
        const int bullets =
            ps->fWeaponPosFrac >= 1.0f ? def->adsGunKickReducedKickBullets : def->hipGunKickReducedKickBullets;
        ps->weaponRestrictKickTime = def->fireTime * bullets + def->fireDelay;
      }
      AnimEvent(ps, WEAP_ANIM_EVENT_FIREWEAPON, 1);
    }
  } else {
    AnimEvent(ps, WEAP_ANIM_EVENT_FIREWEAPON, 1);
  }
  ps->weaponstate = WSTATE_FIRING;
  PM_SetProneMovementOverride(ps);
  if (def->fireType != FIRETYPE_FULLAUTO) {
    // The press that began this burst is used up here. A press noted later in the burst therefore
    // counts as a new one and can start the next.
    if (!ps->weaponShotCount) ps->weapFlags &= ~WEAPFLAG_BURST_PRESSED;
    if (++ps->weaponShotCount > SHOT_COUNT_MAX) ps->weaponShotCount = SHOT_COUNT_MAX;
  }
  if (ps->weaponDelay) return;  // the shot follows on the delayed pass

  int &clip = Clip(ps, ps->weapon);
  if (clip != -1 && !(ps->eFlags & (EF_TURRET_STAND | EF_TURRET_PRONE)) && !player_sustainAmmo->current.enabled) {
    if (--clip < 0) clip = 0;
  }
  if (grenade) ps->weaponTime = def->fireTime;
  // Read after the round has been taken, so the shot that empties the clip gets the last-shot
  // animation and event.
  const bool empty = clip == 0;
  if (ps->fWeaponPosFrac > ADS_ANIM_FRACTION) {
    SetWeaponAnim(ps, empty ? WEAP_ADS_LASTSHOT : WEAP_ADS_FIRE);
  } else {
    SetWeaponAnim(ps, empty ? WEAP_LASTSHOT : WEAP_FIRE);
  }
  PM_AddEvent(ps, empty ? EV_FIRE_WEAPON_LASTSHOT : EV_FIRE_WEAPON);

  const WeaponDef *aim = Def(BG_GetViewmodelWeaponIndex(ps));
  if (ps->fWeaponPosFrac == 1.0f && ScopedNotItem(aim)) {
    const int hold = BreathHoldMsec(ps, false);
    if (ps->holdBreathTimer < hold) {
      // A scoped shot costs breath. The cap at the hold time keeps a shot from pushing the timer
      // up into the out-of-breath range, and the perk's extra time is not counted in it.
      ps->holdBreathTimer += Msec(player_breath_fire_delay->current.value);
      if (ps->holdBreathTimer > hold) ps->holdBreathTimer = hold;
    }
    ps->weapFlags &= ~WEAPFLAG_HOLD_BREATH;
  }
  if (ps->fWeaponPosFrac != 1.0f) {
    // A shot from the hip widens the spread: an add of 0.5 gives 127.5 of at most 255. A fully
    // aimed shot adds nothing.
    ps->aimSpreadScale += def->hipSpreadFireAdd * 255.0f;
    if (ps->aimSpreadScale > 255.0f) ps->aimSpreadScale = 255.0f;
  }
  if (!clip && !Reserve(ps, ps->weapon) && !def->hasDetonator) Event(ps, EV_NOAMMO);
}

// Reached when both timers are zero, or on a delayed pass, when weaponTime may still be running.
// States that care about the difference test delayedPass or weaponTime.
void CompleteState(pmove_t *pm, bool delayedPass) {
  playerState_s *ps = pm->ps;
  const WeaponDef *offhand = Def(ps->offHandIndex);
  switch (ps->weaponstate) {
    case WSTATE_RAISING:
    case WSTATE_RAISING_ALTSWITCH:
    case WSTATE_RELOAD_END:
      Ready(ps);
      return;
    case WSTATE_DROPPING:
    case WSTATE_DROPPING_QUICK:
      RaiseNextWeapon(pm);
      return;
    case WSTATE_RELOADING:
    case WSTATE_RELOADING_INTERRUPT:
    case WSTATE_RELOAD_START:
    case WSTATE_RELOAD_START_INTERRUPT:
      CompleteReload(pm, delayedPass);
      return;
    case WSTATE_MELEE_INIT:
      // The swing's delay has ended, so the hit is announced now. WSTATE_MELEE_FIRE then waits for
      // what is left of weaponTime.
      ps->weaponstate = WSTATE_MELEE_FIRE;
      Event(ps, EV_FIRE_MELEE);
      PM_SetProneMovementOverride(ps);
      return;
    case WSTATE_MELEE_FIRE:
      // The knife took the weapon's place in the hand, so the weapon has to be raised again before
      // it is ready.
      if (Def(ps->weapon)->knifeModel) {
        ps->weaponstate = WSTATE_MELEE_END;
        ps->weaponTime = Def(ps->weapon)->quickRaiseTime;
        ps->weaponDelay = 0;
        SetWeaponAnim(ps, WEAP_QUICK_RAISE);
        PM_SetProneMovementOverride(ps);
      } else {
        ReadyCleared(ps);
      }
      return;
    case WSTATE_MELEE_END:
    case WSTATE_OFFHAND_END:
    case WSTATE_SPRINT_DROP:
      ReadyCleared(ps);
      return;
    case WSTATE_OFFHAND_INIT:
      PM_Weapon_OffHandPrepare(ps);
      return;
    case WSTATE_OFFHAND_PREPARE:
      ps->weaponstate = WSTATE_OFFHAND_START;
      ps->weaponTime = 0;
      ps->weaponDelay = 0;
      ps->weapFlags |= WEAPFLAG_OFFHAND;
      // A fresh grenade gets its full fuse now. One that is being thrown back keeps the time it
      // has left.
      if (ps->throwBackGrenadeOwner == THROWBACK_OWNER_NONE) ps->grenadeTimeLeft = offhand->fuseTime;
      return;
    case WSTATE_OFFHAND_HOLD:
      Event(ps, EV_USE_OFFHAND, ps->offHandIndex);
      if (ps->throwBackGrenadeOwner == THROWBACK_OWNER_NONE) {
        // The ammunition is looked at after EV_USE_OFFHAND has gone out, so the throw itself does
        // not depend on the count.
        if (!ClipOf(ps, ps->offHandIndex) && !Reserve(ps, ps->offHandIndex)) {
          Event(ps, EV_EMPTY_OFFHAND);
        } else if (!player_sustainAmmo->current.enabled) {
          int &clip = Clip(ps, ps->offHandIndex);
          if (--clip < 0) clip = 0;
        }
      }
      ps->weaponstate = WSTATE_OFFHAND;
      ps->weapFlags |= WEAPFLAG_OFFHAND;
      return;
    case WSTATE_OFFHAND_START: {
      // The grenade is cooked while one and the same button is down in this command and in the
      // previous one; a button pressed only now does not count.
      const int button = (pm->cmd.buttons & (WEAP_BUTTON_FRAG | WEAP_BUTTON_SPECIAL_GRENADE)) &
                         pm->previousCmd.buttons;
      if (!offhand->holdButtonToThrow && button) {
        ps->weaponDelay = 1;  // cooking
        return;
      }
      ps->weaponstate = WSTATE_OFFHAND_HOLD;
      ps->weaponTime = offhand->fireTime;
      ps->weaponDelay = offhand->fireDelay;
      ps->weapFlags |= WEAPFLAG_OFFHAND;
      SetWeaponAnim(ps, WEAP_FIRE);
      AnimEvent(ps, WEAP_ANIM_EVENT_FIREWEAPON, 1);
      return;
    }
    case WSTATE_OFFHAND:
      OffhandEnd(ps);
      return;
    case WSTATE_DETONATING:
      // The delayed pass sends the signal and leaves the state alone; the later pass, with the
      // time run out, ends it.
      if (delayedPass && ps->weapon) {
        Event(ps, EV_DETONATE, 0);
      } else {
        ReadyCleared(ps);
      }
      return;
    case WSTATE_SPRINT_RAISE:
      ps->weaponstate = WSTATE_SPRINT_LOOP;
      ps->weaponTime = 0;
      ps->weaponDelay = 0;
      SetWeaponAnim(ps, WEAP_SPRINT_LOOP);
      return;
    case WSTATE_SPRINT_LOOP:
      // The pose lasts until PM_Weapon sees the sprint end. Without this case the loop would reach
      // the default and try to fire.
      return;
    case WSTATE_NIGHTVISION_WEAR:
    case WSTATE_NIGHTVISION_REMOVE:
      if (!ps->weaponTime) Ready(ps);
      return;
    default:  // ready, firing, rechambering and any unknown state
      FireWeapon(pm, delayedPass);
      return;
  }
}

}  // namespace

namespace {

WeaponDef BG_MakeNoWeaponDef() {
  WeaponDef def = {};
  BG_SetWeaponStringsEmpty(&def);
  return def;
}

}  // namespace

// All zero with empty strings: a weapon that does nothing. Made before main (the string rows it
// reads are constant), so that asking for it needs no check of a first use.
const WeaponDef bg_noWeaponDef = BG_MakeNoWeaponDef();

int BG_ThrowingBackGrenade(const playerState_s *ps) { return ps->throwBackGrenadeOwner != THROWBACK_OWNER_NONE; }

// While the offhand is up, the aim, the breath and the fuse all follow the grenade and not the
// weapon that was put away for it.
int BG_GetViewmodelWeaponIndex(const playerState_s *ps) {
  return (ps->weapFlags & WEAPFLAG_OFFHAND) ? ps->offHandIndex : ps->weapon;
}

int BG_UsingSniperScope(const playerState_s *ps) {
  // True from the first moment of raising the sight, not just at full aim.
  return Def(ps->weapon)->adsOverlayReticle && ps->fWeaponPosFrac > 0.0f;
}

// Returns 1 when moving while prone may go ahead and 0 when the weapon's action has to finish
// first. States in neither list, such as the sprint pose, are reset to ready so that they do not
// hold the movement up.
int PM_InteruptWeaponWithProneMove(playerState_s *ps) {
  const int ws = ps->weaponstate;
  if (InRange(ws, WSTATE_READY, WSTATE_DROPPING_QUICK) || InRange(ws, WSTATE_RECHAMBERING, WSTATE_RELOAD_END)) return 1;
  if (ws == WSTATE_FIRING || BusyState(ws)) return 0;
  PM_ResetWeaponState(ps);
  return 1;
}

void PM_ExitAimDownSight(playerState_s *ps) {
  // Clearing the flag alone would not last: PM_UpdateAimDownSightFlag builds it afresh from the
  // held button, so the event has to go out as well.
  PM_AddEvent(ps, EV_RESET_ADS);
  ps->pm_flags &= ~PMF_SIGHT_AIMING;
}

// Gives the rounds in the clip and leaves the reserve out. The weapon is bounded here because a
// caller may come before PM_Weapon has done so.
int PM_WeaponAmmoAvailable(const playerState_s *ps) { return ClipOf(ps, BoundWeapon(ps->weapon)); }

// The fuse and the shot count are not touched, so a caller that ends a throw or a burst has to see
// to them itself.
void PM_ResetWeaponState(playerState_s *ps) {
  ps->weapFlags &= ~WEAPFLAG_OFFHAND;
  ps->pm_flags &= ~PMF_PRONEMOVE_OVERRIDDEN;
  ps->weaponTime = 0;
  ps->weaponDelay = 0;
  ps->weaponstate = WSTATE_READY;
  ResetWeaponAnim(ps);
}

// newWeapon is not stored. It decides whether the change is allowed, how fast the drop is and
// whether it is an alternate switch; RaiseNextWeapon picks the weapon again from the command.
void PM_BeginWeaponChange(playerState_s *ps, int newWeapon, int quick) {
  if (newWeapon && !Owns(ps, newWeapon)) return;
  if (ps->weaponstate == WSTATE_DROPPING || ps->weaponstate == WSTATE_DROPPING_QUICK) return;
  if (Def(newWeapon)->weaponClass == WEAPON_CLASS_PISTOL) quick = 1;
  if (ReloadState(ps->weaponstate)) Event(ps, EV_STOP_WEAPON_SOUND, ps->weaponstate);
  ps->weaponDelay = 0;
  const int dropState = quick ? WSTATE_DROPPING_QUICK : WSTATE_DROPPING;
  // Empty hands, a weapon no longer owned or a grenade with its fuse running have no drop to play.
  // With both timers at zero the next weapon can come up in the same step.
  if (!ps->weapon || !Owns(ps, ps->weapon) || ps->grenadeTimeLeft > 0) {
    ps->weaponTime = 0;
    ps->weaponstate = dropState;
    ps->grenadeTimeLeft = 0;
    PM_SetProneMovementOverride(ps);
    return;
  }
  const WeaponDef *def = Def(ps->weapon);
  const bool alternate = !Sprinting(ps) && newWeapon == def->altWeaponIndex;
  const bool empty = ClipOf(ps, ps->weapon) < 1;
  ps->grenadeTimeLeft = 0;
  if (alternate) {
    Event(ps, EV_WEAPON_ALT);
    SetWeaponAnim(ps, WEAP_ALTSWITCH_DROP);
  } else {
    Event(ps, EV_PUTAWAY_WEAPON);
    if (!Sprinting(ps)) SetWeaponAnim(ps, empty ? WEAP_EMPTY_DROP : quick ? WEAP_QUICK_DROP : WEAP_DROP);
    if (!(ps->pm_flags & PMF_MANTLE)) AnimEvent(ps, WEAP_ANIM_EVENT_DROPWEAPON, 1);
  }
  ps->weaponstate = dropState;
  PM_SetProneMovementOverride(ps);
  // The order matches that of the animations above: alternate first, then an empty clip, then
  // quick or normal. Time and animation have to be chosen by the same rule.
  if (alternate) {
    ps->weaponTime = def->altDropTime;
  } else if (empty) {
    ps->weaponTime = def->emptyDropTime;
  } else {
    ps->weaponTime = quick ? def->quickDropTime : def->dropTime;
  }
}

void PM_Weapon_CheckForReload(pmove_t *pm) {
  playerState_s *ps = pm->ps;
  const int ws = ps->weaponstate;
  if (InRange(ws, WSTATE_MELEE_INIT, WSTATE_OFFHAND_END)) return;
  bool requested = Held(pm, WEAP_BUTTON_RELOAD);
  if (ps->weapFlags & WEAPFLAG_RELOAD_REQUEST) {
    requested = true;
    // The request is used up when it is read, whether or not a reload follows. During melee and
    // offhand states it survives, because those return before this point.
    ps->weapFlags &= ~WEAPFLAG_RELOAD_REQUEST;
  }
  const WeaponDef *def = Def(ps->weapon);
  if (def->segmentedReload && NewlyPressed(pm, BUTTON_ATTACK)) {
    if (ws == WSTATE_RELOADING) {
      ps->weaponstate = WSTATE_RELOADING_INTERRUPT;
    } else if (ws == WSTATE_RELOAD_START && def->reloadStartTime &&
               static_cast<float>(def->reloadStartTime - ps->weaponTime) / static_cast<float>(def->reloadStartTime) >
                   RELOAD_START_INTERRUPT_FRACTION) {
      ps->weaponstate = WSTATE_RELOAD_START_INTERRUPT;
    }
  }
  if (InRange(ws, WSTATE_RAISING, WSTATE_DROPPING_QUICK)) return;
  if (ReloadState(ws)) {
    // The body's reload animation is played again after a change of prone stance; the reload's own
    // timers are not disturbed.
    if (pm->proneChanged && !def->clipOnly) AnimEvent(ps, WEAP_ANIM_EVENT_RELOAD, 1);
    return;
  }
  if (!ps->weapon) return;
  const bool wanted = requested && ReloadWanted(ps);
  // An empty clip reloads without being asked, but not during a shot or in the sprint pose. A
  // requested reload may begin from either.
  const bool automatic = !ClipOf(ps, ps->weapon) && Reserve(ps, ps->weapon) > 0 && ws != WSTATE_FIRING &&
                         !InRange(ws, WSTATE_SPRINT_RAISE, WSTATE_SPRINT_DROP);
  if (wanted || automatic) PM_BeginWeaponReload(ps);
}

void PM_BeginWeaponReload(playerState_s *ps) {
  const int ws = ps->weaponstate;
  if (!(ws == WSTATE_READY || ws == WSTATE_FIRING || ws == WSTATE_RECHAMBERING ||
        InRange(ws, WSTATE_SPRINT_RAISE, WSTATE_SPRINT_DROP))) {
    return;
  }
  if (!ps->weapon || ps->weapon >= BG_GetNumWeapons()) return;
  const WeaponDef *def = Def(ps->weapon);
  if (!def->clipOnly) AnimEvent(ps, WEAP_ANIM_EVENT_RELOAD, 1);
  // A burst left unfinished must not resume after the reload.
  ps->weaponShotCount = 0;
  PM_AddEvent(ps, EV_RESET_ADS);
  PM_AddEvent(ps, EV_RELOAD_START_NOTIFY);
  if (def->segmentedReload && def->reloadStartTime) {
    SetWeaponAnim(ps, WEAP_RELOAD_START);
    ps->weaponTime = def->reloadStartTime;
    ps->weaponstate = WSTATE_RELOAD_START;
    PM_AddEvent(ps, EV_RELOAD_START);
    // This has to come last: ReloadDelay chooses by weaponstate, and SetReloadDelay falls back on
    // weaponTime.
    SetReloadDelay(ps, ReloadDelay(ps));
    return;
  }
  PM_SetReloadingState(ps);
}

void PM_SetReloadingState(playerState_s *ps) {
  const WeaponDef *def = Def(ps->weapon);
  // The clip is examined anew for each segment, so a segmented reload from empty uses the empty
  // version until the first rounds are in.
  if (ClipOf(ps, ps->weapon) < 1 && def->weaponType == WEAPTYPE_BULLET) {
    SetWeaponAnim(ps, WEAP_RELOAD_EMPTY);
    ps->weaponTime = def->reloadEmptyTime;
    PM_AddEvent(ps, EV_RELOAD_FROM_EMPTY);
  } else {
    SetWeaponAnim(ps, WEAP_RELOAD);
    ps->weaponTime = def->reloadTime;
    PM_AddEvent(ps, EV_RELOAD);
  }
  // The interruption is carried into this segment, and CompleteReload will not start another after
  // it.
  ps->weaponstate = ps->weaponstate == WSTATE_RELOAD_START_INTERRUPT ? WSTATE_RELOADING_INTERRUPT : WSTATE_RELOADING;
  SetReloadDelay(ps, ReloadDelay(ps));
}

void PM_Weapon_ReloadDelayedAction(playerState_s *ps) {
  const WeaponDef *def = Def(ps->weapon);
  if (def->boltAction && BG_WeaponBitIsSet(ps->weaponrechamber, ps->weapon)) {
    ClearBit(ps->weaponrechamber, ps->weapon);
    PM_AddEvent(ps, EV_EJECT_BRASS);
    const bool start = ps->weaponstate == WSTATE_RELOAD_START || ps->weaponstate == WSTATE_RELOAD_START_INTERRUPT;
    // The start of this reload adds no rounds at a time of its own, so the delayed pass was for
    // the bolt alone.
    if (start && !def->reloadStartAddTime) return;
    if (ps->weaponTime) {
      const int d = ReloadDelay(ps);
      // Splits the delay in two. With rounds due at 1800 and a bolt time of 300, the case leaves
      // at 300 and 1500 remain. Once weaponTime has run out there is nothing to wait for and the
      // rounds go in at once.
      const int b = d > def->rechamberBoltTime ? def->rechamberBoltTime : 1;
      if (d - b > 0) {
        ps->weaponDelay = d - b;  // the rounds come later
        return;
      }
    }
  }
  PM_ReloadClip(ps);
}

void PM_ReloadClip(playerState_s *ps) {
  const WeaponDef *def = Def(ps->weapon);
  const bool start = ps->weaponstate == WSTATE_RELOAD_START || ps->weaponstate == WSTATE_RELOAD_START_INTERRUPT;
  if (start && !def->reloadStartAdd) return;
  int &clip = Clip(ps, ps->weapon);
  int &reserve = Reserve(ps, ps->weapon);
  // The room in the clip is limited by the reserve and then by the portion. With 5 of 8 rounds
  // loaded and 20 in reserve, a portion of 1 loads 1; a portion of 0, or of 8 and more, loads all
  // 3.
  int n = def->clipSize - clip;
  if (reserve < n) n = reserve;
  if (start) {
    if (def->reloadStartAdd < def->clipSize && def->reloadStartAdd < n) n = def->reloadStartAdd;
  } else if (def->reloadAmmoAdd && def->reloadAmmoAdd < def->clipSize && def->reloadAmmoAdd < n) {
    n = def->reloadAmmoAdd;
  }
  // A full clip or an empty reserve moves nothing and sends no event.
  if (n <= 0) return;
  reserve -= n;
  clip += n;
  PM_AddEvent(ps, EV_RELOAD_ADDAMMO);
}

void PM_Weapon_OffHandPrepare(playerState_s *ps) {
  ps->weaponstate = WSTATE_OFFHAND_PREPARE;
  ps->weaponTime = Def(ps->offHandIndex)->holdFireTime;
  ps->weaponDelay = 0;
  ps->weapFlags |= WEAPFLAG_OFFHAND;
  // A grenade being thrown back is already live, so it gets no preparation event and uses a
  // different animation.
  if (ps->throwBackGrenadeOwner == THROWBACK_OWNER_NONE) {
    Event(ps, EV_PREP_OFFHAND, ps->offHandIndex);
    SetWeaponAnim(ps, WEAP_HOLD_FIRE);
  } else {
    SetWeaponAnim(ps, WEAP_ALTSWITCH_RAISE);
  }
  PM_SetProneMovementOverride(ps);
}

void PM_Weapon_CheckForOffHand(pmove_t *pm) {
  playerState_s *ps = pm->ps;
  const int ws = ps->weaponstate;
  if ((ps->eFlags & (EF_TURRET_STAND | EF_TURRET_PRONE)) || (ps->weapFlags & WEAPFLAG_LOWERED) || Sprinting(ps)) return;
  const WeaponDef *def = Def(ps->weapon);
  const int fireButton = def->hasDetonator ? static_cast<int>(WEAP_BUTTON_DETONATE) : static_cast<int>(BUTTON_ATTACK);
  // A main-weapon grenade that cooks in the hand must be thrown before an offhand one is taken
  // out.
  if (IsGrenade(def) && Held(pm, fireButton) && !def->holdButtonToThrow) return;
  // The range stops short of WSTATE_OFFHAND_END, so another grenade can be asked for while the
  // weapon is only just coming back.
  if (InRange(ws, WSTATE_OFFHAND_INIT, WSTATE_OFFHAND) || ws == WSTATE_NIGHTVISION_WEAR ||
      ws == WSTATE_NIGHTVISION_REMOVE) {
    return;
  }
  // The client's offhand choice is checked against the registered weapons before the owned set.
  if (Owns(ps, pm->cmd.offHandIndex)) ps->offHandIndex = pm->cmd.offHandIndex;
  int offhandClass;
  if (Held(pm, WEAP_BUTTON_FRAG)) {
    offhandClass = OFFHAND_CLASS_FRAG;
  } else if (Held(pm, WEAP_BUTTON_SPECIAL_GRENADE)) {
    offhandClass = ps->offhandSecondary ? OFFHAND_CLASS_FLASH : OFFHAND_CLASS_SMOKE;
  } else {
    return;
  }
  const int offhand = BG_GetFirstAvailableOffhand(ps, offhandClass);
  if (!offhand) {
    PM_AddEvent(ps, EV_EMPTY_OFFHAND);
    // The hint is for a player who owns a grenade of this class but has used it up. The loop
    // begins at 1 because 0 is no weapon, and it stops at the first match so that one hint is
    // sent.
    for (int i = 1; i < BG_GetNumWeapons(); ++i) {
      if (Owns(ps, i) && Def(i)->offhandClass == offhandClass) {
        PM_AddEvent(ps, Held(pm, WEAP_BUTTON_FRAG) ? EV_NO_FRAG_GRENADE_HINT : EV_NO_SPECIAL_GRENADE_HINT);
        break;
      }
    }
    return;
  }
  Event(ps, EV_SWITCH_OFFHAND, offhand);
  ps->offHandIndex = offhand;
  const WeaponDef *offhandDef = Def(offhand);
  if (offhandDef->weaponType != WEAPTYPE_GRENADE) {
    Com_Error(ERR_DROP, "[%s] Only grenades are currently supported for off hand use\n", offhandDef->internalName);
  }
  if (!offhandDef->offhandClass) Com_Error(ERR_DROP, "[%s] No offhand class set\n", offhandDef->internalName);
  // No weapon is in the hand, or it has not yet come back from the last throw, so the drop is
  // skipped.
  if (ps->cursorHintEntIndex == ENTITYNUM_NONE && (!ps->weapon || ws == WSTATE_OFFHAND_END)) {
    PM_Weapon_OffHandPrepare(ps);
    return;
  }
  ps->weaponstate = WSTATE_OFFHAND_INIT;
  ps->weaponDelay = 0;
  // With the flag off, the main weapon stays the one in view while it is put away;
  // PM_Weapon_OffHandPrepare sets the flag again.
  ps->weapFlags &= ~WEAPFLAG_OFFHAND;
  ps->throwBackGrenadeOwner = THROWBACK_OWNER_NONE;
  PM_AddEvent(ps, EV_RESET_ADS);
  ps->pm_flags &= ~PMF_SIGHT_AIMING;
  if (!ps->weapon) {
    ps->weaponTime = EMPTY_HAND_OFFHAND_MSEC;
  } else {
    ps->weaponTime = def->quickDropTime;
    SetWeaponAnim(ps, WEAP_QUICK_DROP);
  }
}

void PM_UpdateAimDownSightFlag(pmove_t *pm, pml_t *pml) {
  playerState_s *ps = pm->ps;
  // The flag is worked out from nothing in each call, so a condition that stops holding ends the
  // aim without further code.
  ps->pm_flags &= ~PMF_SIGHT_AIMING;
  const WeaponDef *aim = Def(BG_GetViewmodelWeaponIndex(ps));
  const int ws = ps->weaponstate;
  const int type = ps->pm_type;
  bool mayAim = (type == PM_NORMAL || type == PM_LASTSTAND || (type == PM_NORMAL_LINKED && !pml->nearGround) ||
                 type > PM_DEAD_LINKED) &&
                (ps->otherFlags & 0x4) && aim->aimDownSight && !InRange(ws, WSTATE_RAISING, WSTATE_DROPPING_QUICK) &&
                !BusyState(ws) && !(ps->eFlags & (EF_TURRET_STAND | EF_TURRET_PRONE)) &&
                !(ps->weapFlags & WEAPFLAG_NO_ADS) && (!aim->noAdsWhenMagEmpty || ClipOf(ps, BoundWeapon(ps->weapon)) > 0);
  // A scoped weapon stays up while the breath button is held, even with the leave button down.
  if (Held(pm, WEAP_BUTTON_LEAVE_ADS) && (!aim->adsOverlayReticle || !Held(pm, WEAP_BUTTON_HOLD_BREATH))) {
    PM_AddEvent(ps, EV_RESET_ADS);
    mayAim = false;
  }
  if (Held(pm, WEAP_BUTTON_ADS) && mayAim) {
    if (!Prone(ps) || (Def(ps->weapon)->adsOverlayReticle && ps->fWeaponPosFrac > 0.0f)) {
      ps->pm_flags |= PMF_SIGHT_AIMING;
    } else if (NewlyPressed(pm, WEAP_BUTTON_ADS) || (!pm->cmd.forwardmove && !pm->cmd.rightmove)) {
      // Prone and not yet in a scope, aiming needs a fresh press or no movement keys. Crawling
      // with the button held down therefore does not bring the sight up.
      ps->pm_flags |= PMF_SIGHT_AIMING | PMF_PRONEMOVE_OVERRIDDEN;
    }
  }
  BG_SetConditionValue(ps->clientNum, ANIM_CONDITION_WEAPON_POSITION, (ps->pm_flags & PMF_SIGHT_AIMING) ? 1 : 0, 0);
}

void PM_UpdateAimDownSightLerp(pmove_t *pm, pml_t *pml) {
  playerState_s *ps = pm->ps;
  const WeaponDef *aim = Def(BG_GetViewmodelWeaponIndex(ps));
  if (player_scopeExitOnDamage->current.enabled && ps->damageCount && aim->adsOverlayReticle) {
    PM_AddEvent(ps, EV_RESET_ADS);
    ps->pm_flags &= ~PMF_SIGHT_AIMING;
    // Damage takes the scope away at once; the exit delay and the gradual lowering are skipped.
    ps->fWeaponPosFrac = 0.0f;
    ps->adsDelayTime = 0;
    return;
  }
  if (!aim->aimDownSight || (ps->eFlags & (EF_TURRET_STAND | EF_TURRET_PRONE))) {
    ps->fWeaponPosFrac = 0.0f;
    ps->adsDelayTime = 0;
    return;
  }
  const int ws = ps->weaponstate;
  const bool general = (ps->pm_flags & PMF_SIGHT_AIMING) && !(ws == WSTATE_RECHAMBERING && !aim->rechamberWhileAds);
  // Aiming may resume near the end of a reload: with a transition time of 400 the sight starts to
  // come up once 400 ms or less remain.
  const bool reloadTransition = general && !(ps->weaponTime > aim->adsReloadTransTime);
  bool in = general;
  // A plain reload lowers the sight until its last part. A segmented one keeps it down through the
  // start and all segments, and lets it rise in the closing part.
  if (!aim->segmentedReload) {
    if (ws == WSTATE_RELOADING) in = reloadTransition;
  } else if (InRange(ws, WSTATE_RELOADING, WSTATE_RELOAD_START_INTERRUPT)) {
    in = false;
  } else if (ws == WSTATE_RELOAD_END) {
    in = reloadTransition;
  }
  // FireWeapon has set its delay to the time the sight still needs, so the sight has to keep
  // rising until the shot, even if the button is released.
  if (ws == WSTATE_FIRING && ps->weaponDelay && aim->adsFire) in = true;
  const int exitDelay = player_adsExitDelay->current.integer;
  if (ps->fWeaponPosFrac == 1.0f && !in && exitDelay >= 1) {
    // The deadline is set once, when aiming stops: at server time 10000 with a delay of 200 the
    // sight stays up until 10200. Aiming again before that clears it.
    if (!ps->adsDelayTime) ps->adsDelayTime = pm->cmd.serverTime + exitDelay;
    if (pm->cmd.serverTime < ps->adsDelayTime) return;  // the sight is kept a little longer
    ps->adsDelayTime = 0;
  } else {
    ps->adsDelayTime = 0;
  }
  float frac = ps->fWeaponPosFrac;
  if (in) {
    // The rates are per millisecond: a 50 ms frame at 0.005 adds 0.25, so the sight is up after
    // four such steps.
    if (frac != 1.0f) frac += static_cast<float>(pml->frameMsec) * aim->adsInRate;
  } else if (frac != 0.0f) {
    frac -= static_cast<float>(pml->frameMsec) * aim->adsOutRate;
  }
  // Written so that a rate no number can come out of leaves the blend at 0 rather than undefined.
  if (!(frac > 0.0f)) frac = 0.0f;
  // The clamp also makes the blend land on exactly 1.0, which the breath, spread and exit-delay
  // tests compare against.
  if (frac > 1.0f) frac = 1.0f;
  ps->fWeaponPosFrac = frac;
}

// One step runs in a fixed order: aim and breath, the fuse, the timers, the checks that may start
// something new, and finally the state whose time is up.
void PM_Weapon(pmove_t *pm, pml_t *pml) {
  playerState_s *ps = pm->ps;
  // A weapon or offhand index that no registered weapon has is no weapon.
  ps->weapon = BoundWeapon(ps->weapon);
  ps->offHandIndex = BoundWeapon(ps->offHandIndex);
  if (ps->pm_type >= PM_DEAD) {
    ps->weapon = 0;
    return;
  }
  if ((ps->pm_flags & PMF_RESPAWNED) || (ps->eFlags & (EF_TURRET_STAND | EF_TURRET_PRONE))) return;
  // The blend is updated first because the breath, melee, bolt and firing code below all read it.
  PM_UpdateAimDownSightLerp(pm, pml);
  UpdateBreath(pm, pml);
  if (GrenadeWentOffInHand(pm, pml)) return;
  const WeaponDef *def = Def(ps->weapon);
  // A press is remembered even if the weapon cannot fire yet, so that it can start a burst after
  // the present one.
  if (Counted(def) && NewlyPressed(pm, BUTTON_ATTACK)) ps->weapFlags |= WEAPFLAG_BURST_PRESSED;
  if (ps->weaponRestrictKickTime > 0) {
    ps->weaponRestrictKickTime -= pml->frameMsec;
    if (ps->weaponRestrictKickTime < 0) ps->weaponRestrictKickTime = 0;
  }
  // Worked out once, before either timer changes, so that both run down by the same amount.
  const int step = TimerStep(ps, pml);
  bool countDelay = true;
  if (ps->weaponTime) {
    ps->weaponTime -= step;
    if (ps->weaponTime <= 0) countDelay = WeaponTimeOut(pm);
  }
  bool delayedPass = false;
  if (countDelay && ps->weaponDelay) {
    ps->weaponDelay -= step;
    if (ps->weaponDelay <= 0) {
      ps->weaponDelay = 0;
      // Marks that a pending action is due now. It lets the step go on to CompleteState even while
      // weaponTime is still running.
      delayedPass = true;
    }
  }
  if (!MidBurst(ps, def)) {
    if (NewlyPressed(pm, BUTTON_NIGHTVISION)) {
      ps->weapFlags ^= WEAPFLAG_NIGHTVISION;
      PM_AddEvent(ps, (ps->weapFlags & WEAPFLAG_NIGHTVISION) ? EV_NIGHTVISION_WEAR : EV_NIGHTVISION_REMOVE);
    }
    const int ws = ps->weaponstate;
    // The sprint pose may start only from a state that is not busy; a weapon being raised,
    // dropped, fired or rechambered finishes that first.
    if (pm->cmd.weapon && !InRange(ws, WSTATE_RAISING, WSTATE_RECHAMBERING) && !BusyState(ws)) {
      const WeaponDef *current = Def(ps->weapon);
      if (Sprinting(ps) && !InRange(ws, WSTATE_SPRINT_RAISE, WSTATE_SPRINT_DROP)) {
        ps->weaponstate = WSTATE_SPRINT_RAISE;
        ps->weaponTime = current->sprintInTime;
        ps->weaponDelay = 0;
        SetWeaponAnim(ps, WEAP_SPRINT_IN);
      } else if (!Sprinting(ps) && (ws == WSTATE_SPRINT_RAISE || ws == WSTATE_SPRINT_LOOP)) {
        ps->weaponstate = WSTATE_SPRINT_DROP;
        ps->weaponTime = current->sprintOutTime;
        ps->weaponDelay = 0;
        SetWeaponAnim(ps, WEAP_SPRINT_OUT);
      }
    }
    // The order gives the offhand precedence: once it has set an offhand state, the weapon change
    // and the reload both return early.
    PM_Weapon_CheckForOffHand(pm);
    CheckWeaponChange(pm);
    PM_Weapon_CheckForReload(pm);
  }
  CheckMelee(pm, delayedPass);
  CheckDetonator(pm);
  CheckGrenadeRelease(pm);
  if (!CheckBolt(pm, delayedPass)) return;
  // Read again because the checks above may have changed the state.
  const int ws = ps->weaponstate;
  const bool moving = pm->cmd.forwardmove || pm->cmd.rightmove;
  if ((Prone(ps) && moving && ps->fWeaponPosFrac != 1.0f) || InRange(ws, WSTATE_MELEE_INIT, WSTATE_MELEE_END)) {
    ps->aimSpreadScale = 255.0f;
  }
  // Nothing is due while a timer runs, unless a delay has ended in this very step.
  if (!delayedPass && (ps->weaponTime || ps->weaponDelay)) return;
  CompleteState(pm, delayedPass);
}
