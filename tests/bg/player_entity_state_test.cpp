// Trajectories evaluated by kind, and the player state turned into the entity state others see:
// flags, snapping, body pitches and the predictable-event ring.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "core/common.h"
#include "net/msg_delta.h"
#include "support/cm_engine.h"

namespace {

// Zeroes the struct first, so any field not passed in is 0. Times are in milliseconds, while the
// delta's meaning depends on the kind: units per second for the linear kinds, the swing for the
// sine kind.
trajectory_t Tr(int type, int time, int duration, float bx, float by, float bz, float dx, float dy, float dz) {
  trajectory_t tr{};
  tr.trType = type;
  tr.trTime = time;
  tr.trDuration = duration;
  const float base[3] = {bx, by, bz};
  const float delta[3] = {dx, dy, dz};
  memcpy(tr.trBase, base, sizeof(base));
  memcpy(tr.trDelta, delta, sizeof(delta));
  return tr;
}

// Calls the evaluator at time 0 and turns the thrown drop into its text, copied into a string so
// that a later drop cannot change it. An evaluator that returns normally gives "<no error>", which
// then fails the caller's comparison.
std::string DropMessage(void (*eval)(const trajectory_t *, int, float *), const trajectory_t &tr) {
  float out[3];
  try {
    eval(&tr, 0, out);
  } catch (const ComErrorJump &e) {
    EXPECT_EQ(e.code, ERR_DROP);
    return com_errorMessage;
  }
  return "<no error>";
}

TEST(Trajectory, EachKindGivesItsPositionAndVelocity) {
  struct Case {
    const char *what;
    trajectory_t tr;
    int time;
    float pos[3];
    float vel[3];  // unused for the kinds without a velocity (8 and above)
  };
  // Worked positions: linear at 1500 has run 0.5 s, so x is 10 + 100 x 0.5 = 60, and at 500 it
  // runs backwards to -50. Linear stop holds its base before the start and 5 + 100 x 0.5 = 55
  // after the end. The sine at 100 of 400 ms is at its peak, 10 + 8 = 18. Gravity pulls by 800: 50
  // + 400 - 400 = 50 after a second. Accelerating half way gives 0.5 x 100 x 0.5 x 0.5 = 12.5, and
  // decelerating gives 50 - 12.5 = 37.5.
  const Case cases[] = {
      {"stationary", Tr(0, 1000, 0, 1, 2, 3, 9, 9, 9), 5000, {1, 2, 3}, {0, 0, 0}},
      {"interpolated", Tr(1, 1000, 0, 1, 2, 3, 9, 9, 9), 5000, {1, 2, 3}, {0, 0, 0}},
      {"linear, half a second", Tr(2, 1000, 0, 10, 0, 0, 100, -40, 0), 1500, {60, -20, 0}, {100, -40, 0}},
      {"linear, before its start", Tr(2, 1000, 0, 0, 0, 0, 100, 0, 0), 500, {-50, 0, 0}, {100, 0, 0}},
      {"linear stop, before its start", Tr(3, 1000, 500, 5, 0, 0, 100, 0, 0), 200, {5, 0, 0}, {100, 0, 0}},
      {"linear stop, half way", Tr(3, 1000, 500, 5, 0, 0, 100, 0, 0), 1250, {30, 0, 0}, {100, 0, 0}},
      {"linear stop, after the end", Tr(3, 1000, 500, 5, 0, 0, 100, 0, 0), 9000, {55, 0, 0}, {0, 0, 0}},
      {"sine at a quarter", Tr(4, 1000, 400, 0, 0, 10, 0, 0, 8), 1100, {0, 0, 18}, {0, 0, 0}},
      {"sine at the start", Tr(4, 1000, 400, 0, 0, 10, 0, 0, 8), 1000, {0, 0, 10}, {0, 0, 4}},
      {"gravity after a second", Tr(5, 1000, 0, 0, 0, 50, 10, 0, 400), 2000, {10, 0, 50}, {10, 0, -400}},
      {"accelerate to the end", Tr(6, 1000, 1000, 0, 0, 0, 60, 80, 0), 2000, {30, 40, 0}, {60, 80, 0}},
      {"accelerate, after the end", Tr(6, 1000, 1000, 0, 0, 0, 60, 80, 0), 3000, {30, 40, 0}, {0, 0, 0}},
      {"accelerate, half way", Tr(6, 1000, 1000, 0, 0, 0, 100, 0, 0), 1500, {12.5f, 0, 0}, {25, 0, 0}},
      {"decelerate to the end", Tr(7, 1000, 1000, 0, 0, 0, 100, 0, 0), 2000, {50, 0, 0}, {100, 0, 0}},
      {"decelerate, half way", Tr(7, 1000, 1000, 0, 0, 0, 100, 0, 0), 1500, {37.5f, 0, 0}, {50, 0, 0}},
      {"accelerate without a duration", Tr(6, 1000, 0, 7, 0, 0, 100, 0, 0), 1500, {7, 0, 0}, {0, 0, 0}},
      {"kind 8 stays", Tr(8, 1000, 0, 4, 5, 6, 9, 9, 9), 3000, {4, 5, 6}, {}},
      {"kind 9 is linear", Tr(9, 1000, 0, 0, 0, 0, 10, 0, 0), 3000, {20, 0, 0}, {}},
      {"kind 10 falls", Tr(10, 1000, 0, 0, 0, 0, 0, 0, 400), 2000, {0, 0, 0}, {}},
      {"kind 11 stays", Tr(11, 1000, 0, 4, 5, 6, 9, 9, 9), 3000, {4, 5, 6}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    float pos[3];
    BG_EvaluateTrajectory(&c.tr, c.time, pos);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(pos[i], c.pos[i], 1e-3f) << "position " << i;
    // The velocity evaluator raises a drop error for kinds 8 and above, and nothing here would
    // catch it.
    if (c.tr.trType > 7) continue;
    float vel[3];
    BG_EvaluateTrajectoryDelta(&c.tr, c.time, vel);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(vel[i], c.vel[i], 1e-3f) << "velocity " << i;
  }
}

TEST(Trajectory, UnknownKindsAreDropErrors) {
  Sys_SetClockSource(cm_fuzz::SteppingClock);  // the drops in a row are no error storm
  // The message is split after \x15 because a hex escape takes every hex digit that follows, and
  // the B of BG would be read as one.
  EXPECT_EQ(DropMessage(BG_EvaluateTrajectory, Tr(12, 0, 0, 0, 0, 0, 0, 0, 0)),
            "\x15" "BG_EvaluateTrajectory: unknown trType: 12");
  EXPECT_EQ(DropMessage(BG_EvaluateTrajectory, Tr(-1, 0, 0, 0, 0, 0, 0, 0, 0)),
            "\x15" "BG_EvaluateTrajectory: unknown trType: -1");
  // Kinds 8 to 11 have a position but no velocity, so only this evaluator refuses them; 12 is
  // unknown to both.
  for (int kind : {8, 9, 10, 11, 12}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(DropMessage(BG_EvaluateTrajectoryDelta, Tr(kind, 0, 0, 0, 0, 0, 0, 0, 0)),
              "\x15" "BG_EvaluateTrajectoryDelta: unknown trType: " + std::to_string(kind));
  }
}

class PlayerEntityState : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&ps_, 0, sizeof(ps_));
    memset(&es_, 0, sizeof(es_));
  }
  // Client-side handlers: no event function, so only the copying is seen.
  void Convert(int snap = 1) { BG_PlayerStateToEntityState(&ps_, &es_, snap, PMOVE_HANDLER_CLIENT); }
  // Convert writes here as well as to es_: eventsHandledSequence and eventCopiedSequence move
  // forward, so repeated conversions in one test build on each other.
  playerState_s ps_;
  entityState_s es_;
};

TEST_F(PlayerEntityState, OnlyTheLastFourEventsReachTheEntityAndPrivateOnesStayBehind) {
  // Six events go into a ring of four, so 70 and 71 are overwritten and 72 to 75 remain, with
  // parameters 12 to 15.
  for (int e = 70; e < 76; ++e) BG_AddPredictableEventToPlayerstate(e, e - 60, &ps_);
  Convert();
  ASSERT_EQ(es_.eventSequence, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(es_.events[i], 72 + i);
    EXPECT_EQ(es_.eventParms[i], 12 + i);
  }
  // Reload notifies and forced stances are the server's and the player's own: not copied.
  const int kept = es_.eventSequence;
  for (int e : {20, 19, 6, 34, 42, 76}) BG_AddPredictableEventToPlayerstate(e, 1, &ps_);
  Convert();
  ASSERT_EQ(es_.eventSequence, kept + 1);
  // The entity counts its events by its own sequence: kept is 4, so 76 lands in slot 0, although
  // it is the player's twelfth event and sits in slot 3 of that ring.
  EXPECT_EQ(es_.events[kept & 3], 76);
  // Event 0 changes nothing; conversions without new events copy no event, and hand out the
  // single parameter of one event each until they have caught up.
  const int sequence = ps_.eventSequence;
  BG_AddPredictableEventToPlayerstate(0, 5, &ps_);
  EXPECT_EQ(ps_.eventSequence, sequence);
  // Four of the twelve events are still in the player's ring. The conversion above handed out the
  // first of their parameters, which leaves three, all 1; the conversion after this loop finds
  // none and gives 0.
  for (int i = 0; i < 3; ++i) {
    Convert();
    EXPECT_EQ(es_.eventParm, 1);
  }
  Convert();
  EXPECT_EQ(es_.eventSequence, kept + 1);
  EXPECT_EQ(es_.eventParm, 0);
}

TEST_F(PlayerEntityState, TheRingKeepsCopyingAcrossTheEightBitWrap) {
  // All four counters start equal, so nothing is pending. The three events take numbers 254, 255
  // and 0 and leave the sequence at 1. The distance has to be taken modulo 256, since a plain
  // comparison would see 1 as behind 254 and copy nothing.
  ps_.eventSequence = 254;
  ps_.eventsHandledSequence = 254;
  ps_.eventCopiedSequence = 254;
  es_.eventSequence = 254;
  for (int e = 80; e < 83; ++e) BG_AddPredictableEventToPlayerstate(e, 0, &ps_);
  EXPECT_EQ(ps_.eventSequence, 1);
  Convert();
  EXPECT_EQ(es_.eventSequence, 1);
  EXPECT_EQ(es_.events[254 & 3], 80);
  EXPECT_EQ(es_.events[255 & 3], 81);
  EXPECT_EQ(es_.events[0], 82);
  EXPECT_EQ(ps_.eventsHandledSequence, 1);
  EXPECT_EQ(ps_.eventCopiedSequence, 255) << "one parameter a conversion";
}

TEST_F(PlayerEntityState, FlagsTypeAndPositionFollowThePlayerState) {
  struct Case {
    const char *what;
    int pmType, pmFlags, eFlags, otherFlags;
    int wantFlags, wantType;
  };
  // Bit 0x20000 follows pm_type and bit 0x40000 follows PMF_SIGHT_AIMING: both are worked out
  // anew, so a stale one in eFlags is cleared, while 0x8 passes through. Rows that expect type 1
  // have 0x2 or 0x4 in otherFlags; the spectator row has neither.
  const Case cases[] = {
      {"living, own state", PM_NORMAL, 0, 0x20000 | 0x8, 0x4, 0x8, 1},
      {"dead", PM_DEAD, 0, 0, 0x4, 0x20000, 1},
      {"dead linked", PM_DEAD_LINKED, 0, 0, 0x2, 0x20000, 1},
      {"last stand is alive", PM_LASTSTAND, 0, 0, 0x4, 0, 1},
      {"aiming", PM_NORMAL, PMF_SIGHT_AIMING, 0x40000, 0x4, 0x40000, 1},
      {"aiming bit without aiming", PM_NORMAL, 0, 0x40000, 0x4, 0, 1},
      {"spectator", PM_SPECTATOR, 0, 0, 0, 0, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ps_.pm_type = c.pmType;
    ps_.pm_flags = c.pmFlags;
    ps_.eFlags = c.eFlags;
    ps_.otherFlags = c.otherFlags;
    Convert();
    EXPECT_EQ(es_.lerp.eFlags, c.wantFlags);
    EXPECT_EQ(es_.eType, c.wantType);
  }
  // These values tell cutting from other roundings: 10.7 would round to 11 and -3.9 would floor to
  // -4, but 10 and -3 are expected. The spectator row's fields are still set here.
  const float origin[3] = {10.7f, -3.9f, 0.5f};
  memcpy(ps_.origin, origin, sizeof(origin));
  ps_.viewangles[1] = -89.6f;
  ps_.velocity[0] = 300.0f;
  ps_.weapon = 3;
  // The model is looked up by weapon number, so the slot filled must match ps_.weapon.
  ps_.weaponModels[3] = 2;
  ps_.groundEntityNum = 1022;
  Convert();
  EXPECT_EQ(es_.lerp.pos.trType, 1);
  EXPECT_EQ(es_.lerp.pos.trBase[0], 10.0f) << "snapped toward zero";
  EXPECT_EQ(es_.lerp.pos.trBase[1], -3.0f);
  EXPECT_EQ(es_.lerp.pos.trBase[2], 0.0f);
  EXPECT_EQ(es_.lerp.apos.trBase[1], -89.0f);
  EXPECT_EQ(es_.lerp.pos.trDelta[0], 0.0f) << "an interpolated state carries no velocity";
  EXPECT_EQ(es_.weapon, 3);
  EXPECT_EQ(es_.weaponModel, 2);
  EXPECT_EQ(es_.groundEntityNum, 1022);
  Convert(0);
  EXPECT_FLOAT_EQ(es_.lerp.pos.trBase[0], 10.7f);
}

TEST_F(PlayerEntityState, AProneBlendSendsItsShareOfTheBodyPitches) {
  // The angle must be brought into range before it is scaled: half of -10 is -5, whereas half of
  // 350 would be 175.
  ps_.fTorsoPitch = 350.0f;  // -10 in [-180, 180)
  ps_.fWaistPitch = 20.0f;
  ps_.viewHeightTarget = 11;
  struct Case {
    const char *what;
    int lerpTime, down;
    float share;
  };
  // Going prone blends over 400 ms; the command is 200 ms into it.
  const Case cases[] = {{"no blend", 0, 1, 1.0f}, {"half way down", 800, 1, 0.5f}, {"half way up", 800, 0, 0.5f},
                        {"a quarter down", 900, 1, 0.25f}, {"a quarter up", 900, 0, 0.75f},
                        {"blend in the future", 1200, 1, 0.0f}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The start times in the table are measured against this command time.
    ps_.commandTime = 1000;
    ps_.viewHeightLerpTime = c.lerpTime;
    ps_.viewHeightLerpTarget = 11;
    ps_.viewHeightLerpDown = c.down;
    Convert();
    EXPECT_FLOAT_EQ(es_.fTorsoPitch, -10.0f * c.share);
    EXPECT_FLOAT_EQ(es_.fWaistPitch, 20.0f * c.share);
  }
  ps_.viewHeightTarget = 60;
  Convert();
  EXPECT_EQ(es_.fTorsoPitch, 0.0f);
  EXPECT_EQ(es_.fWaistPitch, 0.0f);
}

}  // namespace
