// Choosing and playing the player animation script's animations: the per-client condition values,
// the first matching item of a move type's or an event's list, and its command played into the
// player state's legs and torso slots with their timers and toggle bits. The script itself is
// parsed by bg_animation.cpp.
#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "core/ar_math.h"
#include "bg/bg_weapondef.h"
#include "core/common.h"
#include "net/msg_delta.h"

namespace {

// A slot whose timer is below this may be replaced by another animation (ms).
constexpr int ANIM_SLOT_FREE_TIME = 50;
// Added to every duration a command plays (ms).
constexpr int ANIM_DURATION_PAD = 50;
// Matches EF_AIM_DOWN_SIGHT in bg_body_animation.cpp. Both files set ANIM_COND_WEAPON_POSITION
// from this bit, so the two values have to stay the same.
constexpr int EF_AIMING_DOWN_SIGHT = 0x40000;

// A bit-flag condition holds when it shares at least one bit with the client's two words: a
// condition with bits 3 and 5 accepts a client holding only bit 5. Other kinds compare the first
// word for equality.
bool BG_ConditionMatches(const clientInfo_s &ci, const animScriptCondition_t &condition) {
  const unsigned int *value = ci.clientConditions[condition.index];
  if (BG_ConditionKind(condition.index) == ANIM_CONDTYPE_BITFLAGS)
    return (value[0] & condition.value[0]) || (value[1] & condition.value[1]);
  return value[0] == condition.value[0];
}

// List order is priority, and an item without conditions matches at once, so anything listed after
// it is unreachable. The client number is not checked here; both callers do that first.
animScriptItem_t *BG_FirstValidItem(unsigned int client, const animScriptList_t &list) {
  const clientInfo_s &ci = bgs->clientinfo[client];
  for (int i = 0; i < list.numItems; ++i) {
    animScriptItem_t *item = list.items[i];
    bool matches = true;
    for (int c = 0; c < item->numConditions && matches; ++c) matches = BG_ConditionMatches(ci, item->conditions[c]);
    if (matches) return item;
  }
  return nullptr;
}

// Starts (or with isContinue refreshes) one slot; true when it was started.
bool BG_PlayInSlot(int *anim, int *timer, int *length, int animNum, int duration, int setTimer, int isContinue,
                   bool loops) {
  // The toggle bit is masked out, so the same animation counts as continuing whichever way its bit
  // stands. When it does start, the bit is flipped, so even a restart of the same animation gives
  // a number that differs from the last one.
  if (isContinue && (*anim & ~ANIM_TOGGLEBIT) == animNum) {
    if (setTimer && loops) *timer = duration;
    return false;
  }
  *length = duration;
  *anim = ((*anim & ANIM_TOGGLEBIT) ^ ANIM_TOGGLEBIT) | animNum;
  if (setTimer) *timer = duration;
  return true;
}

}  // namespace

// Takes a slot value as it stands, toggle bit included, and raises a drop error for a number
// outside the loaded table.
playerAnimEntry_s *BG_GetAnimationForIndex(int index) {
  const int n = index & ~ANIM_TOGGLEBIT;
  if (n < 0 || n >= bgs->animScript.numAnimations) Com_Error(ERR_DROP, "\x15" "BG_GetAnimationForIndex: index out of bounds");
  return &bgs->animScript.animations[n];
}

// Returns the duration only when the legs slot was started. A torso start, a refresh, a busy slot
// and a bad body part all give -1.
int BG_PlayAnim(playerState_s *ps, int animNum, int bodyPart, int forceDuration, int setTimer, int isContinue,
                int force) {
  if (bodyPart < ANIM_BP_LEGS || bodyPart > ANIM_BP_BOTH) return -1;
  // Index 0 (the root: no duration, not looping) is also what the stance code resets a slot with
  // before any script is loaded.
  const playerAnimEntry_s *anim = animNum ? BG_GetAnimationForIndex(animNum) : &bgs->animScript.animations[0];
  // A forced duration is used unchanged because BG_ExecuteCommand has already padded it. Otherwise
  // a 700 ms animation gives 750.
  const int duration = forceDuration ? forceDuration : anim->duration + ANIM_DURATION_PAD;
  const bool loops = (anim->flags & ANIMFL_LOOPING) != 0;
  bool legsStarted = false;
  if (bodyPart != ANIM_BP_TORSO && (ps->legsTimer < ANIM_SLOT_FREE_TIME || force)) {
    legsStarted = BG_PlayInSlot(&ps->legsAnim, &ps->legsTimer, &ps->legsAnimLength, animNum, duration, setTimer,
                                isContinue, loops);
  }
  if (bodyPart != ANIM_BP_LEGS && (ps->torsoTimer < ANIM_SLOT_FREE_TIME || force)) {
    // A BOTH animation plays on the legs slot and clears the torso slot.
    const int torsoNum = bodyPart == ANIM_BP_BOTH ? 0 : animNum;
    // Looked up again for the torso's own number: under a BOTH animation the torso gets index 0,
    // whose flags differ from those of the legs animation.
    const bool torsoLoops = (bgs->animScript.animations[torsoNum].flags & ANIMFL_LOOPING) != 0;
    BG_PlayInSlot(&ps->torsoAnim, &ps->torsoTimer, &ps->torsoAnimLength, torsoNum, duration, setTimer, isContinue,
                  torsoLoops);
  }
  return legsStarted ? duration : -1;
}

int BG_ExecuteCommand(playerState_s *ps, animScriptCommand_t *command, int setTimer, int isContinue, int force) {
  bool legsPlayed = false;
  int duration = -1;
  for (int part = 0; part < 2; ++part) {
    const int bodyPart = command->bodyPart[part];
    if (!bodyPart) continue;
    duration = command->animDuration[part] + ANIM_DURATION_PAD;
    const int played = BG_PlayAnim(ps, command->animIndex[part], bodyPart, duration, setTimer, isContinue, force);
    // A legs or BOTH part decides the result. A torso part in second place leaves the first part's
    // answer alone.
    if (bodyPart != ANIM_BP_TORSO) {
      legsPlayed = played >= 0;
    } else if (part == 0) {
      legsPlayed = false;
    }
  }
  if (command->soundAlias && bgs->animScript.playSoundAlias)
    bgs->animScript.playSoundAlias(ps->clientNum, command->soundAliasName);
  return legsPlayed ? duration : -1;
}

// Searches the given state and then each lower one until an item matches. Returns 1 when the legs
// started, 0 when a command ran without starting them, and -1 when nothing was run. Timers are not
// set, so these animations never hold a slot against later ones.
int BG_AnimScriptAnimation(playerState_s *ps, int state, int movetype, int force) {
  if (ps->pm_type >= PM_DEAD) return -1;
  if (movetype < 0 || movetype >= NUM_ANIM_MOVETYPES) return -1;
  const unsigned int client = static_cast<unsigned int>(ps->clientNum);
  // A negative client number became a huge unsigned one in the cast, so this single test rejects
  // both ends.
  if (client >= BG_MAX_CLIENTS) return -1;
  for (; state >= 0; --state) {
    if (state >= NUM_ANIM_STATES) continue;
    const animScriptList_t &list = bgs->animScript.scriptAnims[state][movetype];
    if (!list.numItems) continue;
    animScriptItem_t *item = BG_FirstValidItem(client, list);
    if (!item) continue;
    // A matching item without commands ends the search; lower states are not tried.
    if (!item->numCommands) return -1;
    // Set after the search, so the items above were tested against the previous move type and
    // later searches see this one.
    BG_SetConditionBit(client, ANIM_COND_MOVETYPE, movetype);
    // Picked by client number so that a client keeps its variant from call to call and the
    // animation continues instead of restarting: client 5 with 3 commands gets command 2.
    animScriptCommand_t *command = &item->commands[client % static_cast<unsigned int>(item->numCommands)];
    return BG_ExecuteCommand(ps, command, 0, 1, force) != -1 ? 1 : 0;
  }
  return -1;
}

// Unlike a move type, an event sets the slot timers, so movement animations cannot replace it
// until less than 50 ms remain, unless forced. Only the death event passes for a dead player.
int BG_AnimScriptEvent(playerState_s *ps, int event, int isContinue, int force) {
  if (event != ANIM_ET_DEATH && ps->pm_type >= PM_DEAD) return -1;
  if (event < 0 || event >= NUM_ANIM_EVENTTYPES) return -1;
  const unsigned int client = static_cast<unsigned int>(ps->clientNum);
  if (client >= BG_MAX_CLIENTS) return -1;
  const animScriptList_t &list = bgs->animScript.scriptEvents[event];
  if (!list.numItems) return -1;
  animScriptItem_t *item = BG_FirstValidItem(client, list);
  if (!item || !item->numCommands) return -1;
  const int pick = ms_rand() % item->numCommands;
  return BG_ExecuteCommand(ps, &item->commands[pick], 1, isContinue, force);
}

// Leaves exactly one bit set across the two words: bit 37 becomes bit 5 of the second word. A bit
// out of range leaves both words zero, which no bit-flag condition matches.
void BG_SetConditionBit(unsigned int client, int condition, int bit) {
  unsigned int *value = bgs->clientinfo[client].clientConditions[condition];
  value[0] = value[1] = 0;
  if (bit >= 0 && bit < NUM_ANIM_CONDITION_BITS) value[bit >> 5] = 1u << (bit & 31);
}

void BG_SetConditionValue(unsigned int client, int condition, unsigned int low, unsigned int high) {
  bgs->clientinfo[client].clientConditions[condition][0] = low;
  bgs->clientinfo[client].clientConditions[condition][1] = high;
}

void BG_AnimUpdatePlayerStateConditions(pmove_t *pm) {
  playerState_s *ps = pm->ps;
  const unsigned int client = static_cast<unsigned int>(ps->clientNum);
  if (client >= BG_MAX_CLIENTS) return;
  const int weapon = BG_GetViewmodelWeaponIndex(ps);
  // With no usable weapon the two weapon conditions keep their earlier values.
  if (weapon >= 0 && weapon < BG_GetNumWeapons()) {
    if (const WeaponDef *weapDef = BG_GetWeaponDef(static_cast<unsigned int>(weapon))) {
      BG_SetConditionBit(client, ANIM_COND_PLAYERANIMTYPE, weapDef->playerAnimType);
      BG_SetConditionBit(client, ANIM_COND_WEAPONCLASS, weapDef->weaponClass);
    }
  }
  BG_SetConditionValue(client, ANIM_COND_WEAPON_POSITION, (ps->eFlags & EF_AIMING_DOWN_SIGHT) ? 1 : 0, 0);
  BG_SetConditionValue(client, ANIM_COND_MOUNTED, (ps->eFlags & (EF_TURRET_STAND | EF_TURRET_PRONE)) ? 1 : 0, 0);
  BG_SetConditionValue(client, ANIM_COND_UNDERHAND, ps->viewangles[PITCH] > 0.0f ? 1 : 0, 0);
  BG_SetConditionValue(client, ANIM_COND_FIRING, (pm->cmd.buttons & BUTTON_ATTACK) ? 1 : 0, 0);
  BG_SetConditionValue(client, ANIM_COND_PERK, ps->pm_type == PM_LASTSTAND ? 1 : 0, 0);
}
