// Mantling on the movement test map: the ledge search and its refusals, the start of a climb
// (row, end point, flags), the climb along the clips' root motion to the end point, the over climb
// and its fallback onto the top, and the view cap. The clips rise 16 forward and their row's
// height up in 500 ms; the over clips go 31 forward and 18 down in 300 ms.
#include <gtest/gtest.h>

#include <cmath>

#include "core/ar_math.h"
#include "support/pmove_map.h"

namespace {

using pmove_map::Player;

constexpr int kUpMsec = 500;
constexpr int kOverMsec = 300;
constexpr float kRest = 0.125f;  // traces stop this far short of a surface

class MantleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pmove_map::Reload();
    cm_fuzz::QuietStdout(false);
  }
  void TearDown() override {
    Cvar_SetFloat(mantle_view_yawcap, 60.0f);
    Cvar_SetBool(mantle_enable, 1);
  }
};

// Standing 30 units in front of a mantle face at x = -100, facing it.
Player AtLedge(float y) {
  Player p(-130, y, 0.0f, 0.0f);
  p.Command(8, 0, 0);
  return p;
}

// Standing facing -x.
Player FacingWest(float x, float y) {
  Player p(x, y, 0.0f, 180.0f);
  p.Command(8, 0, 0);
  return p;
}

void ExpectNear3(const float *a, float x, float y, float z, float tolerance, const char *what) {
  EXPECT_NEAR(a[0], x, tolerance) << what;
  EXPECT_NEAR(a[1], y, tolerance) << what;
  EXPECT_NEAR(a[2], z, tolerance) << what;
}

TEST_F(MantleTest, AReachableLedgeOnlyHintsWithoutTheJumpButton) {
  Player p = AtLedge(710);
  p.Command(8, 0, 0);
  EXPECT_TRUE(p.ps.mantleState.flags & MFLAG_HINT);
  EXPECT_FALSE(p.ps.pm_flags & PMF_MANTLE);
  EXPECT_EQ(p.pm.mantleBegan, 0);
  // Turned away, the next step clears it.
  p.ps.delta_angles[YAW] = 180.0f;
  p.Command(8, 0, 0);
  EXPECT_FALSE(p.ps.mantleState.flags & MFLAG_HINT);
}

TEST_F(MantleTest, ClimbingA40UnitLedgeEndsOnItsTop) {
  Player p = AtLedge(710);
  p.Command(8, 0, 0, BUTTON_JUMP);
  ASSERT_TRUE(p.ps.pm_flags & PMF_MANTLE);
  EXPECT_EQ(p.pm.mantleBegan, 1);
  EXPECT_EQ(p.ps.mantleState.transIndex, 3);  // 40 is nearest to the row of 39
  EXPECT_EQ(p.pm.mantleLength, kUpMsec);
  EXPECT_TRUE(p.ps.eFlags & EF_MANTLE);
  EXPECT_TRUE(p.ps.mantleState.flags & MFLAG_STAND);
  EXPECT_FALSE(p.ps.mantleState.flags & (MFLAG_OVER | MFLAG_CROUCH));
  EXPECT_NEAR(p.ps.mantleState.yaw, 0.0f, 1e-3f);
  // The ledge point: 16 forward of the origin, on the top.
  ExpectNear3(p.pm.mantleEndOrigin, -114.0f, 710.0f, 40.0f + kRest, 0.01f, "end");
  // The player was put where the whole climb ends on that point, and climbs 8 ms of it at once:
  // (16, 0, 39) / 0.5 s.
  EXPECT_EQ(p.ps.mantleState.timer, 8);
  ExpectNear3(p.ps.velocity, 32.0f, 0.0f, 78.0f, 0.01f, "velocity");
  ExpectNear3(p.ps.origin, -130.0f + 16.0f * 8 / kUpMsec, 710.0f, 40.0f + kRest - 39.0f + 39.0f * 8 / kUpMsec, 0.01f,
              "origin");
  // 66 ms steps: the eighth ends the climb after 38 ms of it, still at the clip's speed.
  for (int i = 0; i < 7; ++i) p.Command(66, 0, 0);
  ASSERT_TRUE(p.ps.pm_flags & PMF_MANTLE);
  const int from = p.ps.eventSequence;
  p.Command(66, 0, 0);
  EXPECT_FALSE(p.ps.pm_flags & PMF_MANTLE);
  EXPECT_EQ(p.ps.mantleState.timer, kUpMsec);
  ExpectNear3(p.ps.velocity, 32.0f, 0.0f, 78.0f, 0.05f, "last velocity");
  ExpectNear3(p.ps.origin, p.pm.mantleEndOrigin[0], p.pm.mantleEndOrigin[1], p.pm.mantleEndOrigin[2], 0.01f, "final");
  EXPECT_EQ(p.pm.mantleBegan, 0);
  EXPECT_TRUE(p.ps.mantleState.flags & MFLAG_DONE);
  EXPECT_FALSE(p.ps.eFlags & EF_MANTLE);
  ASSERT_NE(p.ps.eventSequence, from);
  EXPECT_EQ(p.ps.events[from & 3], EV_STANCE_FORCE_STAND);
  // The next step's check clears the done mark; the climb's speed carries the player a little up
  // and it settles on the ledge.
  p.Command(8, 0, 0);
  EXPECT_FALSE(p.ps.mantleState.flags & MFLAG_DONE);
  for (int i = 0; i < 60; ++i) p.Command(8, 0, 0);
  EXPECT_NEAR(p.ps.origin[2], 40.0f + kRest, 0.2f);
  EXPECT_EQ(p.ps.groundEntityNum, ENTITYNUM_WORLD);
}

TEST_F(MantleTest, ALedgeBetweenTwoRowsTakesTheHigherOne) {
  Player p = AtLedge(460);  // 54 high: 3 from the rows of 57 and 51
  p.Command(8, 0, 0, BUTTON_JUMP);
  ASSERT_TRUE(p.ps.pm_flags & PMF_MANTLE);
  EXPECT_EQ(p.ps.mantleState.transIndex, 0);
}

TEST_F(MantleTest, AnOverWallIsClimbedAndDroppedBehind) {
  Player p = AtLedge(840);
  p.Command(8, 0, 0, BUTTON_JUMP);
  ASSERT_TRUE(p.ps.pm_flags & PMF_MANTLE);
  EXPECT_TRUE(p.ps.mantleState.flags & MFLAG_OVER);
  EXPECT_EQ(p.pm.mantleLength, kUpMsec + kOverMsec);
  ExpectNear3(p.pm.mantleEndOrigin, -114.0f + 31.0f, 840.0f, 40.0f + kRest - 18.0f, 0.01f, "end");
  EXPECT_TRUE(Mantle_IsWeaponInactive(&p.ps));  // row 3 goes over the middle clip: weapon down
  for (int i = 0; i < 20 && (p.ps.pm_flags & PMF_MANTLE); ++i) p.Command(50, 0, 0);
  EXPECT_FALSE(p.ps.pm_flags & PMF_MANTLE);
  ExpectNear3(p.ps.origin, -83.0f, 840.0f, 22.0f + kRest, 0.01f, "final");
  // The over part moved at (31, 0, -18) / 0.3 s.
  ExpectNear3(p.ps.velocity, 31.0f / 0.3f, 0.0f, -18.0f / 0.3f, 0.05f, "over velocity");
  // Ground less than 18 below the far side: onto the top instead.
  Player q = AtLedge(960);
  q.Command(8, 0, 0, BUTTON_JUMP);
  ASSERT_TRUE(q.ps.pm_flags & PMF_MANTLE);
  EXPECT_FALSE(q.ps.mantleState.flags & MFLAG_OVER);
  EXPECT_EQ(q.pm.mantleLength, kUpMsec);
  ExpectNear3(q.pm.mantleEndOrigin, -114.0f, 960.0f, 40.0f + kRest, 0.01f, "top");
}

TEST_F(MantleTest, OnlyStandingLivingPlayersMantle) {
  struct Case {
    const char *what;
    int buttons;
    int pmType;
  };
  for (const Case &c : {Case{"crouched", 0x200, PM_NORMAL}, Case{"dead", 0, PM_DEAD}}) {
    Player p = AtLedge(710);
    p.ps.pm_type = c.pmType;
    p.Command(8, 0, 0, c.buttons);
    p.Command(8, 0, 0, c.buttons | BUTTON_JUMP);
    EXPECT_FALSE(p.ps.pm_flags & PMF_MANTLE) << c.what;
    EXPECT_FALSE(p.ps.mantleState.flags & MFLAG_HINT) << c.what;
  }
  // Facing the ledge at 70 degrees (beyond the 60 allowed), or with mantling off: nothing.
  Player aside = AtLedge(710);
  aside.ps.delta_angles[YAW] = 70.0f;
  aside.Command(8, 0, 0, BUTTON_JUMP);
  EXPECT_FALSE(aside.ps.pm_flags & PMF_MANTLE);
  Cvar_SetBool(mantle_enable, 0);
  Player off = AtLedge(710);
  off.Command(8, 0, 0, BUTTON_JUMP);
  EXPECT_FALSE(off.ps.pm_flags & PMF_MANTLE);
  // A plain wall without the mantle flags is no ledge.
  Cvar_SetBool(mantle_enable, 1);
  Player wall = FacingWest(-284, 0);
  wall.Command(8, 0, 0, BUTTON_JUMP);
  EXPECT_FALSE(wall.ps.pm_flags & PMF_MANTLE);
}

TEST_F(MantleTest, TheViewIsHeldNearTheClimbingDirection) {
  struct Case {
    float cap, turn, expected;
  };
  // Turning 90 away with the default cap leaves the view 60 off; with a cap of 0 the view stays on
  // the climbing yaw; within the cap it is free.
  for (const Case &c : {Case{60, 90, 60}, Case{60, -90, 300}, Case{60, 30, 30}, Case{0, 90, 0}, Case{0, 0.5f, 0}}) {
    Cvar_SetFloat(mantle_view_yawcap, c.cap);
    playerState_s ps{};
    ps.pm_flags = PMF_MANTLE;
    ps.mantleState.yaw = 0.0f;
    ps.viewangles[YAW] = c.turn;
    Mantle_CapView(&ps);
    EXPECT_NEAR(AngleNormalize360(ps.viewangles[YAW]), c.expected, 1e-3f) << c.cap << " " << c.turn;
    // The delta carries the limit into the next command's angles.
    EXPECT_NEAR(AngleNormalize360(c.turn + ps.delta_angles[YAW]), c.expected, 1e-3f) << c.cap << " " << c.turn;
  }
}

TEST_F(MantleTest, TheWeaponIsDownExceptOnTheLowestRows) {
  for (int row = 0; row < 7; ++row) {
    playerState_s ps{};
    ps.pm_flags = PMF_MANTLE;
    ps.mantleState.transIndex = row;
    EXPECT_EQ(Mantle_IsWeaponInactive(&ps), row < 5) << row;
  }
}

}  // namespace
