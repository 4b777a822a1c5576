// A player's posed body, once per server frame: the model instance built from the body model,
// attachments and weapon, the legs and torso animations of the entity state blended into the
// client's animation tree with their blend times, phases and rates, the torso, legs and head
// turned toward the view with lag and limits, and the six control bones and the root bone written
// from those angles whenever the skeleton is computed. The script's choice of animations is
// bg_animation_select.cpp's.
#include <cmath>
#include <cstring>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "bg/bg_weapondef.h"
#include "core/ar_math.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "models/dobj.h"
#include "models/xanim.h"
#include "net/msg_delta.h"
#include "script/scr_stringlist.h"

// BG_PlayerAnimation swings the torso and legs angles with BG_SwingAngles, refreshes the
// conditions, then runs the two lerp frames, legs before torso, through BG_RunLerpFrameRateHinted.
// Starting a torso animation sets dobjDirty, which makes BG_UpdatePlayerDObj build the instance
// again. BG_Player_DoControllersSetup reads the swung angles and eases controlAngles, rootAngles
// and controlOrigin toward new targets; BG_Player_DoControllers writes values of that kind into
// the bones. The steps share the client info and the clock, script and callbacks in bgs, so bgs
// has to be set before they run.
const char *const bg_controlBoneNames[NUM_CONTROL_BONES] = {"back_low", "back_mid", "back_up", "neck", "head", "pelvis"};

namespace {

// Entity-state flags the body reads.
enum {
  EF_CROUCHING = 0x4,
  EF_PRONE = 0x8,
  EF_DEAD_BODY_POSE = 0x20000,
  EF_AIM_DOWN_SIGHT = 0x40000,
  EF_DEATH_BLEND = 0x80000,
  // A test against this mask holds when either turret flag is set.
  EF_TURRET = EF_TURRET_STAND | EF_TURRET_PRONE,
};

constexpr float TORSO_CLAMP = 90.0f;
constexpr float TORSO_FIRING_CLAMP = 45.0f;
constexpr float LEGS_CLAMP = 150.0f;
constexpr float PITCH_CLAMP = 45.0f;
constexpr float PITCH_SWING_SPEED = 0.15f;
constexpr int STANCE_TRANSITION_MSEC = 400;
constexpr int RESET_BLEND_MSEC = 150;
constexpr int ROOT_BLEND_MSEC = 200;
constexpr int STILL_BLEND_MSEC = 170;
constexpr int MOVING_BLEND_MSEC = 250;
constexpr int TO_MOVING_BLEND_MSEC = 120;
constexpr int PHASE_LENGTH_PAD_MSEC = 200;
constexpr int PHASE_BLEND_LENGTH_MSEC = 1000;
constexpr float CLIENT_PHASE_OFFSET = 0.36f;
constexpr float TORSO_LEGS_WEIGHT = 0.01f;  // the legs node under a playing torso
// At a frame time of 50 ms this lets a bone angle change by 18 degrees.
constexpr float CONTROL_DEGREES_PER_MSEC = 0.36f;
constexpr float OFFSET_UNITS_PER_MSEC = 0.1f;
constexpr float LEAN_DEGREES = 50.0f;
// This share and LEAN_ROOT_SHARE add up to 1: a full lean of 50 degrees splits into 46.25 for the
// torso and 3.75 for the root.
constexpr float LEAN_TORSO_SHARE = 0.925f;
constexpr float LEAN_ROOT_SHARE = 0.075f;

// d(a, b): the difference of two angles in [-180, 180).
float AngleDiff(float a, float b) {
  // Taking off the nearest whole turn leaves the short way round: 350 against 10 is 0.944 turns,
  // less 1, which gives -20. The inputs therefore need no normalizing first.
  const float x = (a - b) * (1.0f / 360.0f);
  return 360.0f * (x - floorf(x + 0.5f));
}

// An angle taken in (-180, 180].
float AngleSigned(float a) {
  const float n = AngleNormalize360(a);
  return n > 180.0f ? n - 360.0f : n;
}

// The set is 64 bits in two words: move type 37 is bit 5 of word 1. The move type must lie in
// 0..63.
bool MoveTypesHold(const unsigned int *set, int moveType) { return (set[moveType >> 5] & (1u << (moveType & 31))) != 0; }

bool IsClimbing(const clientInfo_s *ci) {
  const unsigned int *mt = ci->clientConditions[ANIM_COND_MOVETYPE];
  return MoveTypesHold(mt, ANIM_MT_CLIMBUP) || MoveTypesHold(mt, ANIM_MT_CLIMBDOWN);
}

// One listed move type in the clip's set is enough. A null entry, which stands for no animation,
// counts as not crouched, and likewise as not prone in IsProneAnim.
bool IsCrouchAnim(const playerAnimEntry_s *anim) {
  if (!anim) return false;
  for (int mt : {ANIM_MT_IDLECR, ANIM_MT_WALKCR, ANIM_MT_WALKCRBK, ANIM_MT_STUMBLE_CROUCH_FORWARD,
                 ANIM_MT_STUMBLE_CROUCH_BACKWARD}) {
    if (MoveTypesHold(anim->moveTypes, mt)) return true;
  }
  return false;
}

bool IsProneAnim(const playerAnimEntry_s *anim) {
  if (!anim) return false;
  for (int mt : {ANIM_MT_IDLEPRONE, ANIM_MT_WALKPRONE, ANIM_MT_WALKPRONEBK}) {
    if (MoveTypesHold(anim->moveTypes, mt)) return true;
  }
  return false;
}

// Null and zero speed both count as still, so code behind this test may read the entry and divide
// by its moveSpeed.
bool Moves(const playerAnimEntry_s *anim) { return anim && anim->moveSpeed != 0.0f; }
bool MovesAndLoops(const playerAnimEntry_s *anim) { return Moves(anim) && (anim->flags & ANIMFL_LOOPING); }

// A clip's length in ms; 0 for a clip without one (one frame, or no frame rate).
int LeafLengthMsec(const XAnimList *anims, unsigned int index) {
  const float length = XAnimGetLength(anims, index);
  // The upper bound keeps the product within an int (under 1e9 ms), and an infinite or NaN length
  // fails the comparisons and gives 0.
  return length > 0.0f && length < 1.0e6f ? static_cast<int>(length * 1000.0f) : 0;
}

const WeaponDef *BodyWeaponDef(int weapon) {
  // An index outside the weapon table is read as weapon 0 instead of reaching the lookup.
  if (weapon < 0 || weapon >= BG_GetNumWeapons()) weapon = 0;
  return BG_GetWeaponDef(static_cast<unsigned int>(weapon));
}

// Both words are cleared first, so the set ends with one bit: 33 sets bit 1 of word 1. A bit
// outside 0..63 leaves the set empty.
void SetBit(unsigned int *value, int bit) {
  value[0] = value[1] = 0;
  if (bit >= 0 && bit < NUM_ANIM_CONDITION_BITS) value[bit >> 5] = 1u << (bit & 31);
}

void SetValue(unsigned int *value, unsigned int v) {
  value[0] = v;
  value[1] = 0;
}

// The conditions of another player, from its entity state and the legs animation it plays.
void BG_UpdateConditionsFromEntityState(const entityState_s *es, clientInfo_s *ci, float viewPitch) {
  const int eFlags = es->lerp.eFlags;
  // Without a definition the two weapon conditions keep their previous sets.
  if (const WeaponDef *weapDef = BodyWeaponDef(es->weapon)) {
    SetBit(ci->clientConditions[ANIM_COND_PLAYERANIMTYPE], weapDef->playerAnimType);
    SetBit(ci->clientConditions[ANIM_COND_WEAPONCLASS], weapDef->weaponClass);
  }
  SetValue(ci->clientConditions[ANIM_COND_WEAPON_POSITION], (eFlags & EF_AIM_DOWN_SIGHT) ? 1 : 0);
  SetValue(ci->clientConditions[ANIM_COND_MOUNTED], (eFlags & EF_TURRET) ? 1 : 0);
  SetValue(ci->clientConditions[ANIM_COND_UNDERHAND], viewPitch > 0.0f ? 1 : 0);
  SetValue(ci->clientConditions[ANIM_COND_CROUCHING], (eFlags & EF_CROUCHING) ? 1 : 0);
  SetValue(ci->clientConditions[ANIM_COND_FIRING], (eFlags & EF_FIRING) ? 1 : 0);
  const playerAnimEntry_s *legs = ci->legs.animEntry;
  unsigned int *moveType = ci->clientConditions[ANIM_COND_MOVETYPE];
  // With no legs animation, or one whose clip holds no move types, the condition keeps the move
  // types it had. IsClimbing and the idle test in BG_PlayerAnimation rely on this condition.
  if (legs) {
    const uint64_t set = (static_cast<uint64_t>(legs->moveTypes[1]) << 32) | legs->moveTypes[0];
    const uint64_t current = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(moveType[0])));
    if (set && set != current) {
      moveType[0] = legs->moveTypes[0];
      moveType[1] = legs->moveTypes[1];
    }
  }
  unsigned int strafe = 0;
  // Left wins when a clip carries both strafe flags.
  if (legs && (legs->flags & ANIMFL_STRAFE_LEFT)) strafe = 1;
  else if (legs && (legs->flags & ANIMFL_STRAFE_RIGHT)) strafe = 2;
  SetValue(ci->clientConditions[ANIM_COND_STRAFING], strafe);
}

// Stops exactly on the target instead of passing it. The numbers are compared plainly, with no
// wrap at 180: going from 170 to -170 runs down through 0.
float MoveToward(float current, float target, float step) {
  if (current < target) return current + step < target ? current + step : target;
  return current - step > target ? current - step : target;
}

// The well-known bit trick for 1/sqrt(x) with one Newton step, so the result is close but not
// exact. x must be above 0; BG_LerpOffset returns on a zero length before calling it. The memcpy
// calls read the float's bits without breaking the aliasing rules.
float FastInvSqrt(float x) {
  const float half = x * 0.5f;
  uint32_t bits;
  memcpy(&bits, &x, sizeof(bits));
  bits = 0x5f3759dfu - (bits >> 1);
  float y;
  memcpy(&y, &bits, sizeof(y));
  return y * (1.5f - half * y * y);
}

float LeanCvar(bool crouched, float lean, cvar_record_t *crouchRight, cvar_record_t *crouchLeft, cvar_record_t *right,
               cvar_record_t *left) {
  // A lean of 0 would pick the left cvar, but both callers test for a lean first. An unregistered
  // cvar counts as 0.
  cvar_record_t *var = crouched ? (lean > 0.0f ? crouchRight : crouchLeft) : (lean > 0.0f ? right : left);
  return var ? var->current.value : 0.0f;
}

}  // namespace

void BG_SwingAngles(float *angle, int *swinging, float destination, float swingTolerance, float clampTolerance,
                    float speed) {
  // The tolerance matters just for starting a turn. Once begun, or when the caller sets the flag
  // beforehand, the turn goes on over later calls until the destination is reached. Without a turn
  // the angle is left alone and the clamp below is not applied.
  if (!*swinging && fabsf(AngleDiff(*angle, destination)) > swingTolerance) *swinging = 1;
  if (!*swinging) return;
  const float s = AngleDiff(destination, *angle);
  // fmaxf's answer without its library call: a NaN distance gives 0.5 either way.
  const float far = fabsf(s) * 0.05f;
  // The turn is faster the further it has to go, with a floor so it does finish. At 50 ms and
  // speed 0.15, a distance of 40 gives scale 2 and a move of 15 degrees, while a distance of 5
  // gives scale 0.5 and 3.75 degrees.
  const float scale = far > 0.5f ? far : 0.5f;
  float move = static_cast<float>(bgs->frametime) * scale * speed;
  if (s < 0.0f) move = -move;
  // A step that would reach or pass the destination lands on it and ends the turn, so the angle
  // does not swing back and forth around it.
  if (fabsf(move) >= fabsf(s)) {
    move = s;
    *swinging = 0;
  }
  *angle = AngleNormalize360(*angle + move);
  // Measured again after the move, since the limit applies to the lag that is left. With
  // destination 0, clamp 90 and 120 degrees still to go, the angle is pulled to -90, shown as 270.
  // A clamp of 0 puts it on the destination at once.
  const float d = AngleDiff(destination, *angle);
  if (d > clampTolerance) {
    *angle = AngleNormalize360(destination - clampTolerance);
  } else if (d < -clampTolerance) {
    *angle = AngleNormalize360(destination + clampTolerance);
  }
}

namespace {

// Where a lerp frame's playing animation sits in the client's tree, found by the frame's weight
// test: the rate is written there without a second search while the tree keeps its shape, that is
// while no animation of this frame has started since.
struct LerpInfoHint {
  const XAnimTree *tree = nullptr;
  unsigned int animIndex = 0;
  unsigned int info = 0;
  // Stays false when the frame was reset or had no animation, when the instance or tree is
  // missing, or when hints are switched off.
  bool valid = false;
};

bool s_lerpInfoHints = true;

// BG_RunLerpFrameRate with the hint of the frame's weight test (or none); true when an animation
// started, which may have changed the tree's shape.
bool BG_RunLerpFrameRateHinted(clientInfo_s *ci, lerpFrame_s *lf, int newAnimation, const entityState_s *es,
                               const LerpInfoHint *hint) {
  playerAnimScript_s *script = &bgs->animScript;
  const bool isLegs = lf == &ci->legs;
  DObj *obj = nullptr;
  // The comparison includes the toggle bit, so the same clip with the bit flipped starts again.
  bool start = lf->animNumber != newAnimation || !lf->animEntry;
  if (start && lf->animNumber == newAnimation && !newAnimation) return false;
  if (start) {
    obj = bgs->GetDObj ? bgs->GetDObj(es->number, 0) : nullptr;
    // Without an instance nothing starts and animNumber keeps its old value, so the next call
    // tries again.
    start = obj != nullptr;
  }
  const bool started = start;
  if (start) {
    XAnimTree *tree = DObjGetTree(obj);
    const int oldNumber = lf->animNumber;
    playerAnimEntry_s *oldEntry = lf->animEntry;
    lf->animNumber = newAnimation;
    const int index = newAnimation & ~ANIM_TOGGLEBIT;
    if (index >= script->numAnimations) {
      Com_Error(ERR_DROP, "\x15" "Player animation index out of range (%i): %i", script->numAnimations, index);
    }
    playerAnimEntry_s *entry = nullptr;
    if (!index) {
      lf->blendMsec = ROOT_BLEND_MSEC;
    } else {
      entry = &script->animations[index];
      lf->blendMsec = entry->blendTime;
      // A change of stance opens a 400 ms window that blends begun within it must fill. The torso
      // frame runs after the legs and sees the new value in the same server frame.
      if (isLegs && (IsCrouchAnim(entry) != IsCrouchAnim(oldEntry) || IsProneAnim(entry) != IsProneAnim(oldEntry)))
        ci->stanceTransitionTime = bgs->time + STANCE_TRANSITION_MSEC;
    }
    lf->animEntry = entry;
    // The first legs animation has nothing to blend from and takes its full weight without delay.
    if (isLegs && !oldEntry) {
      lf->blendMsec = 0;
    } else {
      const int base = Moves(oldEntry) ? MOVING_BLEND_MSEC : STILL_BLEND_MSEC;
      int fallback = 0;
      // A blend time set by the script is kept. Otherwise a still clip gets 250 ms after a moving
      // one and 170 after a still one, and a moving clip gets 120. Going to no animation starts
      // from 200 and rises to 250 if the old clip moved.
      if (!entry || (lf->blendMsec < 1 && !Moves(entry))) {
        fallback = base;
      } else if (lf->blendMsec < 1) {
        fallback = TO_MOVING_BLEND_MSEC;
      }
      if (lf->blendMsec < fallback) lf->blendMsec = fallback;
      // Stretches the blend to the end of the stance window: a torso animation starting 100 ms
      // after the stance change blends for at least 300 ms.
      if (lf->blendMsec < ci->stanceTransitionTime - bgs->time) lf->blendMsec = ci->stanceTransitionTime - bgs->time;
    }
    const float blend = static_cast<float>(lf->blendMsec) * 0.001f;
    const unsigned int oldIndex = static_cast<unsigned int>(oldNumber & ~ANIM_TOGGLEBIT);
    float startTime = 0.0f;
    if (MovesAndLoops(entry)) {
      // From one moving loop to another the phase carries over, so the stride goes on where it
      // was.
      if (MovesAndLoops(oldEntry)) {
        startTime = XAnimGetTime(tree, oldIndex);
      } else {
        // The padding also keeps the divisor below above zero when the clip has no length.
        const int length = oldEntry && XAnimIsPrimitive(script->tree, oldIndex)
                               ? LeafLengthMsec(script->tree, oldIndex) + PHASE_LENGTH_PAD_MSEC
                               : PHASE_BLEND_LENGTH_MSEC;
        // The clock gives the phase and the client number shifts it, so players who start together
        // do not step in unison. With length 1000 at time 12250, client 2 gets 0.25 + 0.72 = 0.97
        // and client 3 gets 1.33, of which 0.33 is kept.
        const float phase = static_cast<float>(bgs->time % length) / static_cast<float>(length) +
                            CLIENT_PHASE_OFFSET * static_cast<float>(ci->clientNum);
        startTime = phase - floorf(phase);
      }
    }
    // This has to come before the new goal weights: on a restart through the toggle bit both
    // indexes are the same, and clearing afterwards would fade out the clip just started.
    if (oldEntry) XAnimClearTreeGoalWeights(tree, oldIndex, blend);
    const unsigned int torsoNode = script->torsoAnim;
    const unsigned int legsNode = script->legsAnim;
    if (!index) {
      // With no torso animation the torso node fades out and the legs node returns to full weight,
      // undoing the weights set at a torso start below.
      if (!isLegs) {
        XAnimSetCompleteGoalWeight(obj, torsoNode, 0.0f, blend, 1.0f, 0, 0, 0);
        XAnimSetCompleteGoalWeight(obj, legsNode, 1.0f, blend, 1.0f, 0, 0, 0);
      }
      return started;
    }
    const unsigned int animIndex = static_cast<unsigned int>(index);
    if (!isLegs) {
      // Makes the next BG_UpdatePlayerDObj pass its early return and build the instance again.
      ci->dobjDirty = 1;
      ci->torsoAnimStarted = 0;
    }
    const unsigned int noteType = static_cast<unsigned int>(entry->reloadAnim);
    if (entry->flags & ANIMFL_DEATH) {
      if (entry->flags & ANIMFL_LOOPING) Com_Error(ERR_DROP, "death animation '%s' is looping", entry->name);
      if (es->lerp.eFlags & EF_DEATH_BLEND) {
        XAnimSetCompleteGoalWeight(obj, animIndex, 1.0f, blend, 1.0f, 0, 0, 0);
      } else {
        // Without the blend flag the body takes its final pose at once: full weight with no blend
        // time, and the clip set to its end.
        XAnimSetGoalWeightKnobAll(obj, animIndex, 0, 1.0f, 0.0f, 1.0f, 0, 0);
        XAnimSetTime(tree, animIndex, 1.0f);
      }
    } else {
      // Read before the goal is set. A clip that still has weight from an earlier use keeps its
      // own time, as moving it to startTime would make the pose jump.
      const bool hadNoWeight = XAnimGetWeight(tree, animIndex) == 0.0f;
      XAnimSetCompleteGoalWeight(obj, animIndex, 1.0f, blend, 1.0f, 0, noteType, isLegs ? 0 : 1);
      if (Moves(entry) && hadNoWeight) XAnimSetTime(tree, animIndex, startTime);
    }
    if (!isLegs) {
      XAnimSetCompleteGoalWeight(obj, torsoNode, 1.0f, blend, 1.0f, 0, noteType, 0);
      XAnimSetCompleteGoalWeight(obj, legsNode, TORSO_LEGS_WEIGHT, blend, 1.0f, 0, noteType, 0);
    }
  }

  // The rate: the animation plays as fast as the entity moves against the animation's own speed.
  const int index = lf->animNumber & ~ANIM_TOGGLEBIT;
  if (!index) return started;
  const playerAnimEntry_s *entry = lf->animEntry;
  const float *pos = es->lerp.pos.trBase;
  // A still clip plays at its own rate. The first measurement also lands here, as there is no
  // earlier position to compare with; it stores one for the next snapshot.
  if (!Moves(entry) || !lf->lastPosTime) {
    lf->speedScale = 1.0f;
    lf->lastPosTime = bgs->latestSnapshotTime;
    Vec3Copy(pos, lf->lastPos);
  } else if (lf->lastPosTime != bgs->latestSnapshotTime) {
    const bool climb = (entry->flags & ANIMFL_CLIMB_MOVES) != 0;
    float delta[3];
    Vec3Sub(pos, lf->lastPos, delta);
    const float distance = climb ? fabsf(delta[2]) : sqrtf(Vec3Dot(delta, delta));
    const float seconds = static_cast<float>(bgs->latestSnapshotTime - lf->lastPosTime) * 0.001f;
    // For example, 12 units in 50 ms is 240 units per second, which against a clip speed of 160
    // gives 1.5.
    lf->speedScale = distance / seconds / entry->moveSpeed;
    lf->lastPosTime = bgs->latestSnapshotTime;
    Vec3Copy(pos, lf->lastPos);
    if (lf->speedScale < 0.1f) {
      // A slow player's clip still creeps at a tenth of its rate, but a climber who hardly moves
      // freezes in place on the ladder.
      lf->speedScale = climb && lf->speedScale < 0.01f ? 0.0f : 0.1f;
    } else if (lf->speedScale > 2.0f) {
      float cap;
      if (climb) {
        cap = 4.0f;
      } else if (entry->moveSpeed > 150.0f) {
        cap = 2.0f;
      } else if (entry->moveSpeed >= 20.0f) {
        // The cap slides from 3 at a clip speed of 20 to 2 at 150; a speed of 85 gives 2.5.
        cap = 3.0f - (entry->moveSpeed - 20.0f) / 130.0f;
      } else {
        cap = 3.0f;
      }
      if (lf->speedScale > cap) lf->speedScale = cap;
    }
  }
  if (!ci->pXAnimTree) return started;
  // The kept place is used when nothing started in this call and both tree and animation still
  // match; in other cases the tree is searched.
  if (hint && hint->valid && !started && hint->tree == ci->pXAnimTree &&
      hint->animIndex == static_cast<unsigned int>(index)) {
    if (hint->info) g_xAnimInfo[hint->info].state.rate = lf->speedScale;
  } else {
    XAnimSetAnimRate(ci->pXAnimTree, static_cast<unsigned int>(index), lf->speedScale);
  }
  return started;
}

}  // namespace

void BG_SetLerpInfoHints(bool on) { s_lerpInfoHints = on; }

void BG_RunLerpFrameRate(clientInfo_s *ci, lerpFrame_s *lf, int newAnimation, const entityState_s *es) {
  BG_RunLerpFrameRateHinted(ci, lf, newAnimation, es, nullptr);
}

void BG_PlayerAnimation(int localClient, const entityState_s *es, clientInfo_s *ci) {
  const int eFlags = es->lerp.eFlags;
  const float yaw = AngleNormalize360(ci->viewAngles[YAW]);
  const float legsTarget = ci->movementDir + yaw;
  const unsigned int *moveType = ci->clientConditions[ANIM_COND_MOVETYPE];
  // The conditions are refreshed further down, so the climbing and idle tests here see them as
  // they stood before this call's update.
  const bool climbing = IsClimbing(ci);
  const bool turret = (eFlags & EF_TURRET) != 0;
  const float swingSpeed = bg_swingSpeed ? bg_swingSpeed->current.value : 0.0f;

  if (turret || climbing || (eFlags & EF_MANTLE) ||
      (!MoveTypesHold(moveType, ANIM_MT_IDLE) && !MoveTypesHold(moveType, ANIM_MT_IDLECR))) {
    // Setting the flags by hand skips the start tolerance, so a player who is not simply idling
    // has the legs follow at once. An idle player who fires turns just the torso this way, and the
    // legs keep their tolerance.
    ci->torso.yawSwinging = ci->torso.pitchSwinging = ci->legs.yawSwinging = 1;
  } else if (ci->clientConditions[ANIM_COND_FIRING][0]) {
    ci->torso.yawSwinging = ci->torso.pitchSwinging = 1;
  }

  const bool viewLocked = (eFlags & EF_DEAD_BODY_POSE) || (eFlags & EF_MANTLE);
  float torsoDest;
  float torsoClamp = TORSO_CLAMP;
  if (viewLocked) {
    torsoDest = yaw;
  } else if (climbing) {
    torsoDest = legsTarget;
    // Pins the torso to the ladder direction with no lag.
    torsoClamp = 0.0f;
  } else if (eFlags & EF_PRONE) {
    torsoDest = yaw;
  } else if (eFlags & EF_FIRING) {
    torsoDest = yaw;
    torsoClamp = TORSO_FIRING_CLAMP;
  } else if (eFlags & EF_AIM_DOWN_SIGHT) {
    torsoDest = yaw;
  } else {
    const float factor = player_move_factor_on_torso ? player_move_factor_on_torso->current.value : 0.0f;
    // The torso leans partly into the movement: with view yaw 90, movementDir 45 and a factor of
    // 0.2 it aims for 99.
    torsoDest = yaw + ci->movementDir * factor;
  }
  BG_SwingAngles(&ci->torso.yaw, &ci->torso.yawSwinging, torsoDest, 0.0f, torsoClamp, swingSpeed);

  const float legsDest = viewLocked ? yaw : legsTarget;
  if (eFlags & EF_DEAD_BODY_POSE) {
    BG_SwingAngles(&ci->legs.yaw, &ci->legs.yawSwinging, legsDest, 0.0f, LEGS_CLAMP, swingSpeed);
  } else if (eFlags & EF_PRONE) {
    ci->legs.yawSwinging = 0;
    ci->legs.yaw = yaw;
  } else if (ci->legs.animEntry && (ci->legs.animEntry->flags & (ANIMFL_STRAFE_LEFT | ANIMFL_STRAFE_RIGHT))) {
    // A strafe clip already shows the sideways movement, so the legs aim for the view yaw and not
    // for the movement direction.
    ci->legs.yawSwinging = 0;
    BG_SwingAngles(&ci->legs.yaw, &ci->legs.yawSwinging, yaw, 0.0f, LEGS_CLAMP, swingSpeed);
  } else {
    // Standing legs stay planted until the view has turned past the tolerance, then turn the whole
    // way.
    const float tolerance = ci->legs.yawSwinging || !bg_legYawTolerance ? 0.0f : bg_legYawTolerance->current.value;
    BG_SwingAngles(&ci->legs.yaw, &ci->legs.yawSwinging, legsDest, tolerance, LEGS_CLAMP, swingSpeed);
  }

  // Comes after the swings so that it overrides their result: on a turret or ladder torso and legs
  // share one yaw without lag.
  if (turret) {
    ci->torso.yaw = ci->legs.yaw = yaw;
  } else if (climbing) {
    ci->torso.yaw = ci->legs.yaw = legsTarget;
  }

  float pitchDest = 0.0f;
  if (!(eFlags & (EF_DEAD_BODY_POSE | EF_TURRET)) && !climbing && eFlags != EF_MANTLE)
    pitchDest = 2.0f * AngleSigned(ci->viewAngles[PITCH]);
  BG_SwingAngles(&ci->torso.pitch, &ci->torso.pitchSwinging, pitchDest, 0.0f, PITCH_CLAMP, PITCH_SWING_SPEED);

  // Must precede the lerp frames below, which may replace legs.animEntry: the conditions describe
  // the legs animation that has been playing up to now.
  BG_UpdateConditionsFromEntityState(es, ci, ci->viewAngles[PITCH]);

  LerpInfoHint hints[2];
  if (DObj *obj = bgs->GetDObj ? bgs->GetDObj(es->number, localClient) : nullptr) {
    const XAnimTree *tree = DObjGetTree(obj);
    lerpFrame_s *const frames[2] = {&ci->legs, &ci->torso};
    for (int k = 0; k < 2; ++k) {
      lerpFrame_s *lf = frames[k];
      const unsigned int index = static_cast<unsigned int>(lf->animNumber & ~ANIM_TOGGLEBIT);
      if (!lf->animNumber || !tree) continue;
      // XAnimGetWeight's search, its place kept for the rate.
      const unsigned int info = XAnimGetInfoIndex(tree, index);
      // A clip without weight is no longer playing, whatever the frame recorded. Forgetting its
      // number makes a nonzero animation of the entity state start again below.
      if ((info ? g_xAnimInfo[info].state.weight : 0.0f) == 0.0f) {
        lf->animNumber = 0;
        lf->animEntry = nullptr;
        lf->blendMsec = RESET_BLEND_MSEC;
        continue;
      }
      hints[k] = {tree, index, info, s_lerpInfoHints};
    }
  }
  // Legs go first: their start may open the stance window the torso blend reads, and may change
  // the tree's shape, which makes the torso's kept place stale.
  if (BG_RunLerpFrameRateHinted(ci, &ci->legs, es->legsAnim, es, &hints[0])) hints[1].valid = false;
  BG_RunLerpFrameRateHinted(ci, &ci->torso, es->torsoAnim, es, &hints[1]);
}

void BG_UpdatePlayerDObj(int localClient, DObj *dobj, entityState_s *es, clientInfo_s *ci, int attachIgnoreCollision) {
  // On a turret the body counts as carrying no weapon, so mounting or leaving one with a weapon in
  // hand triggers a rebuild.
  const int weapon = (es->lerp.eFlags & EF_TURRET) ? 0 : es->weapon;
  // A client without valid info or a body model loses its instance, and its tree is cleared so
  // that no old animation carries over.
  if (!ci->infoValid || !ci->model[0]) {
    if (ci->pXAnimTree) XAnimClearTree(ci->pXAnimTree);
    if (bgs->SafeDObjFree) bgs->SafeDObjFree(es->number, localClient);
    return;
  }
  if (dobj && weapon == ci->iDObjWeapon && es->weaponModel == ci->weaponModel && !ci->dobjDirty) return;
  DObjModelEntry models[DOBJ_MAX_MODELS];
  uint16_t count = 0;
  models[count++] = {bgs->GetXModel(ci->model), 0, 0};
  if (bgs->AttachWeapon) bgs->AttachWeapon(models, &count, ci);
  // The list ends at the first empty name, so attachments must fill the slots without gaps. Bit i
  // of attachIgnoreCollision belongs to attachment i: a mask of 5 marks attachments 0 and 2.
  for (int i = 0; i < MAX_CLIENT_ATTACHMENTS && ci->attachedModels[i][0] && count < DOBJ_MAX_MODELS; ++i) {
    models[count++] = {bgs->GetXModel(ci->attachedModels[i]), static_cast<uint16_t>(SL_FindString(ci->attachedTags[i])),
                       static_cast<uint8_t>((attachIgnoreCollision >> i) & 1)};
  }
  ci->iDObjWeapon = weapon;
  ci->weaponModel = static_cast<uint8_t>(es->weaponModel);
  // A torso animation change marks the instance dirty several times a second; with the same models
  // it is made again where it stands.
  if (dobj && bgs->RemakeDObj && bgs->RemakeDObj(models, count, ci->pXAnimTree, es->number, localClient, ci)) {
    ci->dobjDirty = 0;
    return;
  }
  // Reached when remaking in place is unavailable or refused; the old instance goes first because
  // the new one is made for the same entity number.
  if (dobj) bgs->SafeDObjFree(es->number, localClient);
  bgs->CreateDObj(models, count, ci->pXAnimTree, es->number, localClient, ci);
  ci->dobjDirty = 0;
}

void BG_LerpOffset(const float *target, float step, float *current) {
  float delta[3];
  Vec3Sub(target, current, delta);
  const float lengthSq = Vec3Dot(delta, delta);
  if (lengthSq == 0.0f) return;
  // The share of the remaining way that one step covers. With 3, 4, 0 still to go (length 5) and a
  // step of 2 it is about 0.4, so the offset moves by 1.2 and 1.6. From 1 upward the target is
  // copied exactly.
  const float f = step * FastInvSqrt(lengthSq);
  if (f >= 1.0f) {
    Vec3Copy(target, current);
  } else {
    for (int i = 0; i < 3; ++i) current[i] += f * delta[i];
  }
}

void BG_Player_DoControllersSetup(const entityState_s *es, clientInfo_s *ci, int frametime) {
  // Rows follow the order of bg_controlBoneNames: three back bones, neck, head, pelvis. On a
  // turret the targets stay zero, and the easing at the end brings the body back to neutral.
  float control[NUM_CONTROL_BONES][3] = {};
  float root[3] = {};
  float offset[3] = {};
  const int eFlags = es->lerp.eFlags;
  if (!(eFlags & EF_TURRET)) {
    const float *view = ci->viewAngles;
    const float legsYaw = ci->legs.yaw;
    const bool prone = (eFlags & EF_PRONE) != 0;
    const bool crouched = (eFlags & EF_CROUCHING) != 0;
    float torso[3] = {IsClimbing(ci) ? 0.0f : ci->torso.pitch, ci->torso.yaw, 0.0f};
    if (prone) {
      const float p = AngleSigned(torso[PITCH]);
      torso[PITCH] = p > 0.0f ? p * 0.5f : p * 0.25f;
    }
    float head[3];
    // The head is taken against the torso while both are still absolute angles; the next line then
    // makes the torso yaw relative to the legs, so the two must not be swapped. With legs 10,
    // torso 30 and view 50, head and torso yaw both become 20 and the root -40.
    for (int i = 0; i < 3; ++i) head[i] = AngleDiff(view[i], torso[i]);
    torso[YAW] = AngleDiff(torso[YAW], legsYaw);
    const float lean = GetLeanFraction(ci->leanf);
    torso[ROLL] = head[ROLL] = LEAN_DEGREES * lean * LEAN_TORSO_SHARE;
    float shift = 0.0f;
    if (lean != 0.0f) {
      shift = -lean * LeanCvar(crouched, lean, player_lean_shift_crouch_right, player_lean_shift_crouch_left,
                               player_lean_shift_right, player_lean_shift_left);
    }
    root[YAW] = (eFlags & EF_DEAD_BODY_POSE) ? 0.0f : AngleDiff(legsYaw, view[YAW]);
    const float tp = es->fTorsoPitch;
    const float wp = es->fWaistPitch;
    // The lower back gets this bend and the pelvis its opposite: a torso pitch of 10 and waist
    // pitch of 4 give 6 and -6.
    const float waist = tp != 0.0f || wp != 0.0f ? AngleDiff(tp, wp) : 0.0f;
    float *backLow = control[0], *backMid = control[1], *backUp = control[2];
    if (prone) {
      if (lean != 0.0f) head[ROLL] *= 0.5f;
      root[PITCH] += tp;
      const float a = torso[YAW] * static_cast<float>(M_PI / 180.0);
      const float c = 1.0f - cosf(a);
      // Twisting while prone moves the body's origin as well: at 90 degrees it shifts by -24 on
      // the first axis and by a further -12 on the second. The next test adds more when twist and
      // lean have the same sign.
      offset[0] = -24.0f * c;
      offset[1] = shift - 12.0f * sinf(a);
      if (sinf(a) * lean > 0.0f) offset[1] -= 16.0f * lean * c;
      backLow[0] = waist;
      backLow[1] = -1.2f * torso[ROLL];
      backLow[2] = 0.3f * torso[ROLL];
      backMid[0] = 0.0f;
      backMid[1] = 0.1f * torso[YAW] - 0.2f * torso[ROLL];
      backMid[2] = 0.2f * torso[ROLL];
      backUp[0] = torso[PITCH];
      backUp[1] = 0.8f * torso[YAW] + torso[ROLL];
      backUp[2] = -0.2f * torso[ROLL];
    } else {
      if (lean != 0.0f) {
        const float rotate = LeanCvar(crouched, lean, player_lean_rotate_crouch_right, player_lean_rotate_crouch_left,
                                      player_lean_rotate_right, player_lean_rotate_left);
        torso[ROLL] *= rotate;
        head[ROLL] *= rotate;
      }
      root[ROLL] += LEAN_ROOT_SHARE * LEAN_DEGREES * lean;
      // Over the three back bones the shares of pitch (0.2, 0.3, 0.5) and yaw (0.4, 0.4, 0.2) each
      // add up to 1, so the top of the back reaches the full torso angle. Change them together.
      backLow[0] = 0.2f * torso[PITCH] + waist;
      backLow[1] = 0.4f * torso[YAW];
      backLow[2] = 0.5f * torso[ROLL];
      backMid[0] = 0.3f * torso[PITCH];
      backMid[1] = 0.4f * torso[YAW];
      backMid[2] = 0.5f * torso[ROLL];
      backUp[0] = 0.5f * torso[PITCH];
      backUp[1] = 0.2f * torso[YAW];
      backUp[2] = -0.6f * torso[ROLL];
      offset[1] = shift;
    }
    // Neck and head split the remaining pitch and yaw 0.3 to 0.7, which completes the turn from
    // torso to view.
    control[3][0] = 0.3f * head[PITCH];
    control[3][1] = 0.3f * head[YAW];
    control[4][0] = 0.7f * head[PITCH];
    control[4][1] = 0.7f * head[YAW];
    control[4][2] = -0.3f * head[ROLL];
    control[5][0] = tp != 0.0f || wp != 0.0f ? AngleDiff(wp, tp) : 0.0f;
  }
  const float step = static_cast<float>(frametime) * CONTROL_DEGREES_PER_MSEC;
  for (int b = 0; b < NUM_CONTROL_BONES; ++b) {
    // Each axis moves on its own by at most one step, so a sudden change of target, such as going
    // prone, is spread over several frames.
    for (int i = 0; i < 3; ++i) ci->controlAngles[b][i] = MoveToward(ci->controlAngles[b][i], control[b][i], step);
  }
  for (int i = 0; i < 3; ++i) ci->rootAngles[i] = MoveToward(ci->rootAngles[i], root[i], step);
  BG_LerpOffset(offset, static_cast<float>(frametime) * OFFSET_UNITS_PER_MSEC, ci->controlOrigin);
}

void BG_Player_DoControllers(const controller_info_t *info, DObj *obj, int *partBits) {
  // angles and tags must both be in the order of bg_controlBoneNames, as one index reads both.
  for (int b = 0; b < NUM_CONTROL_BONES; ++b) DObjSetControlTagAngles(obj, partBits, info->tags[b], info->angles[b]);
  DObjSetLocalTag(obj, partBits, 0, info->origin, info->rootAngles);
}
