// Script movers in a room of their own: the phases and times of planned moves and rotations with
// their notifies, the script errors of bad arguments, and pushing through the game frame (players
// carried and turned, blocked movers falling behind, oscillating movers crushing, items never
// blocking, nearby points for a stuck entity), solidity and the hand-over to the physics.
#include <cmath>
#include <string>

#include "world_script_fixture.h"

namespace {

constexpr float kFloorGap = 0.125f;  // players stand this far above what carries them, as movement leaves them

// The world tests' 512-unit room (floor z 0, ceiling z 256) without its pillar; inline model 1 a platform 128 square and 16 thick
// whose top is at its origin's height, model 2 a door 8 thick, 128 wide and 128 tall.
bspwriter::Map MoverRoom() {
  const bspwriter::Material wall{"mover_wall", 0, 1};
  bspwriter::Map map;
  map.brushes = world_test::Room().brushes;
  map.brushes.pop_back();  // the pillar
  map.models.push_back({{bspwriter::Box({-64, -64, -16}, {64, 64, 0}, wall)}});
  map.models.push_back({{bspwriter::Box({-4, -64, 0}, {4, 64, 128}, wall)}});
  map.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  return map;
}

// Where a move of distance in total seconds with accel and decel ramps stands after t seconds:
// speeding up evenly, cruising at the peak speed, slowing down evenly.
float Along(float distance, float total, float accel, float decel, float t) {
  const float peak = 2.0f * distance / (2.0f * total - accel - decel);
  if (t <= 0) return 0;
  if (t >= total) return distance;
  if (t < accel) return 0.5f * peak / accel * t * t;
  if (t <= total - decel) return 0.5f * peak * accel + peak * (t - accel);
  const float left = total - t;
  return distance - 0.5f * peak / decel * left * left;
}

class MoverTest : public WorldScriptTest {
 protected:
  void SetUp() override {
    WorldScriptTest::SetUp();
    LoadWorld(MoverRoom());
    g_entities[ENTITYNUM_WORLD_GAME].s.number = ENTITYNUM_WORLD_GAME;
  }

  // The lift (entity 72): the platform with its top at the height.
  static gentity_s *Lift(float x, float y, float top) {
    char keys[256];
    snprintf(keys, sizeof(keys),
             "\"classname\" \"script_brushmodel\" \"targetname\" \"lift\" \"model\" \"*1\" \"origin\" \"%g %g %g\"", x,
             y, top);
    return SpawnMapEntity(keys, SP_script_brushmodel);
  }

  static gentity_s *Origin(const char *name) {
    return SpawnMapEntity(std::string("\"classname\" \"script_origin\" \"targetname\" \"") + name + "\"",
                          SP_script_origin);
  }

  // A player standing on the entity (its ground), at the point.
  static gentity_s *PlayerOn(const gentity_s *ground, float x, float y, float z) {
    gentity_s *player = PlacePlayer(0, x, y, z);
    player->hitMask = 0x2810011;  // solid, player clip and bodies, as a player's movement uses
    player->health = 100;
    player->s.groundEntityNum = ground ? ground->s.number : ENTITYNUM_NONE_GAME;
    player->client->ps.groundEntityNum = player->s.groundEntityNum;
    return player;
  }

  // Runs frames until the script printed something or the frames ran out; the level time then.
  static int FramesUntilOutput(int most) {
    for (int i = 0; i < most && scrlib_test::Out().empty(); ++i) Frames(1);
    return level.time;
  }
};

struct PhaseCase {
  float accel, decel;
};

TEST_F(MoverTest, MovesFollowTheirPhasesAndEndWithMovedone) {
  // The even move, ramps at both ends, ramps that fill the whole time, and one-sided ramps.
  const PhaseCase cases[] = {{0, 0}, {1, 1}, {2, 2}, {0, 2}, {2, 0}, {0.5f, 0}};
  for (const PhaseCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "accel " << c.accel << " decel " << c.decel);
    gentity_s *mover = Origin("m");
    ASSERT_NE(mover, nullptr);
    const std::string script = "main()\n{\n  m = getent(\"m\", \"targetname\");\n  m moveto((100, 0, 0), 4, " +
                               std::to_string(c.accel) + ", " + std::to_string(c.decel) +
                               ");\n  m waittill(\"movedone\");\n  out(\"done\", gettime());\n}\n";
    ASSERT_TRUE(Start(script));
    const int start = level.time;
    for (int frame = 1; frame <= 79; ++frame) {
      Frames(1);
      const float t = static_cast<float>(level.time - start) / 1000.0f;
      ASSERT_NEAR(mover->r.worldOrigin[0], Along(100, 4, c.accel, c.decel, t), 0.02f) << "at " << t << " s";
      ASSERT_EQ(mover->r.worldOrigin[1], 0.0f);
    }
    EXPECT_EQ(Output(), "") << "not done before 4 s";
    Frames(1);
    EXPECT_EQ(mover->s.lerp.pos.trType, 0) << "stationary at the goal after 4 s";
    Frames(1);
    // The notify of the frame that ends the move wakes the script in the next one.
    EXPECT_EQ(Output(), "done " + std::to_string(start + 4050) + "\n");
    EXPECT_EQ(mover->r.worldOrigin[0], 100.0f);
    if (c.accel == 1 && c.decel == 1) {
      EXPECT_NEAR(mover->u.mover.speed, 100.0f / 3.0f, 1e-4f) << "200 / (8 - 2)";
    }
    G_FreeEntity(mover);
  }
}

TEST_F(MoverTest, AxisMovesTinyTimesAndGravity) {
  gentity_s *mover = Origin("m");
  mover->r.worldOrigin[2] = 100;
  ASSERT_TRUE(Start(
      "main()\n{\n  m = getent(\"m\", \"targetname\");\n  m movez(-40, 0.0005);\n  m waittill(\"movedone\");\n"
      "  out(\"z\", m.origin[2], gettime());\n  m movey(30, 1, 0.5, 0.5);\n  m movex(-10, 1);\n"
      "  m waittill(\"movedone\");\n  out(\"xy\", m.origin[0], m.origin[1], gettime());\n"
      "  m movegravity((100, 0, 400), 1);\n  m waittill(\"movedone\");\n  out(\"arc\", m.origin, gettime());\n}\n"));
  // A total below 1 ms is a 1 ms move: done in the first frame, seen by the script in the next.
  EXPECT_EQ(FramesUntilOutput(5), 1100);
  EXPECT_EQ(Output(), "z 60 1100\n");
  // movex replaces the movey under way: it goes on from where it is, only along x.
  FramesUntilOutput(30);
  EXPECT_EQ(Output(), "xy -10 0 2150\n");
  // 1 s of a ballistic arc: 100 along, 400 up less half of 800 units/s^2 of gravity.
  FramesUntilOutput(30);
  EXPECT_EQ(Output(), "arc (90, 0, 60) 3200\n");
}

TEST_F(MoverTest, RotationsTurnTheShortWayAndWrapWhenDone) {
  gentity_s *mover = Origin("m");
  mover->r.worldAngles[1] = 350;
  G_SetAngle(mover, mover->r.worldAngles);
  ASSERT_TRUE(Start(
      "main()\n{\n  m = getent(\"m\", \"targetname\");\n  m rotateto((0, 10, 0), 1);\n  m waittill(\"rotatedone\");\n"
      "  out(\"to\", m.angles, gettime());\n  m rotateyaw(720, 2);\n  m waittill(\"rotatedone\");\n"
      "  out(\"yaw\", m.angles, gettime());\n  m rotatevelocity((0, -90, 0), 2, 0.5, 0.5);\n"
      "  m waittill(\"rotatedone\");\n  out(\"velocity\", m.angles, gettime());\n"
      "  m vibrate((1, 0, 0), 5, 0.4, 1);\n  m waittill(\"rotatedone\");\n  out(\"vibrate\", m.angles, gettime());\n}\n"));
  Frames(10);
  EXPECT_NEAR(mover->r.worldAngles[1], 360.0f, 0.01f) << "half way from 350 to 370";
  FramesUntilOutput(20);
  EXPECT_EQ(Output(), "to (0, 10, 0) 2050\n") << "+20 degrees, the yaw wrapped back into [0, 360)";
  Frames(20);
  EXPECT_NEAR(mover->r.worldAngles[1], 370.0f, 0.01f) << "one whole turn after 1 s";
  FramesUntilOutput(30);
  EXPECT_EQ(Output(), "yaw (0, 10, 0) 4100\n");
  // -90 degrees a second for 2 s, half a second of ramp at each end: 135 degrees in all.
  FramesUntilOutput(50);
  EXPECT_EQ(Output(), "velocity (0, 235, 0) 6150\n");
  // 5 degrees along x, facing yaw 235: pitch and roll swing by its parts along forward and right,
  // for 1 s plus one period, then the angles are back where they started.
  float widest[3] = {0, 0, 0};
  for (int i = 0; i < 30 && scrlib_test::Out().empty(); ++i) {
    Frames(1);
    for (int k : {0, 2}) widest[k] = std::fmax(widest[k], std::fabs(mover->r.worldAngles[k]));
    EXPECT_EQ(mover->r.worldAngles[1], 235.0f);
  }
  EXPECT_NEAR(widest[0], 5 * std::fabs(std::cos(235 * M_PI / 180)), 0.01f);
  EXPECT_NEAR(widest[2], 5 * std::fabs(std::sin(235 * M_PI / 180)), 0.01f);
  EXPECT_EQ(Output(), "vibrate (0, 235, 0) 7600\n");
}

struct ErrorCase {
  const char *call;
  const char *error;
};

// A float beyond the largest: infinite.
#define INF "1000000.0 * 1000000.0 * 1000000.0 * 1000000.0 * 1000000.0 * 1000000.0 * 1000000.0"

TEST_F(MoverTest, BadArgumentsAreScriptErrors) {
  gentity_s *mover = Origin("m");
  const ErrorCase cases[] = {
      {"m moveto((1, 0, 0), 0)", "total time must be positive"},
      {"m moveto((1, 0, 0), -1)", "total time must be positive"},
      {"m moveto((1, 0, 0), 1, -1)", "accel time must be nonnegative"},
      {"m moveto((1, 0, 0), 1, 0, -0.5)", "decel time must be nonnegative"},
      {"m moveto((1, 0, 0), 4, 2.5, 2.5)", "accel time plus decel time is greater than total time"},
      {"m moveto((1, 0, 0), 100000)", "total time must be at most 86400 seconds"},
      {"m moveto((10000000, 0, 0), 1)", "point must be finite and no larger than 1.04858e+06"},
      {"m movez(" INF ", 1)", "distance must be a finite number no larger than 1.04858e+06"},
      {"m rotateyaw(2000000, 1)", "angle must be a finite number no larger than 1.04858e+06"},
      {"m movegravity((" INF ", 0, 0), 1)", "invalid velocity parameter in movegravity command: inf 0.000000 0.000000"},
      {"m movegravity((0, 0, 0 - " INF "), 1)", "invalid velocity parameter in movegravity command: 0.000000 0.000000 -inf"},
      {"m vibrate((1, 0, 0), 1, 0.1, " INF ")", "time must be a finite number no larger than 1.04858e+06"},
      {"m vibrate((1, 0, 0), 1, 1)", "illegal call to vibrate()"},
      {"m vibrate((1, 0, 0), 1, 0, 1)", "period must be at least 0.001 seconds"},
      {"m setcandamage()", "illegal call to setcandamage()"},
      {"getent(\"player\", \"classname\") moveto((0, 0, 0), 1)",
       "entity 0 is not a script_brushmodel, script_model, script_origin, or light"},
      {"m physicslaunch(); m physicslaunch()", "physicslaunch called more than once for the same entity."},
  };
  gentity_s *player = PlacePlayer(0, 0, 0, 0);
  G_SetConstString(&player->classname, "player");
  for (const ErrorCase &c : cases) {
    SCOPED_TRACE(c.call);
    ASSERT_TRUE(Start(std::string("main()\n{\n  m = getent(\"m\", \"targetname\");\n  ") + c.call +
                      ";\n  out(\"went on\");\n}\n"));
    const std::string out = Output();
    EXPECT_NE(out.find(std::string("error: ") + c.error), std::string::npos) << out;
    // Nothing planned, but for the first launch.
    const int type = std::string(c.call).find("physicslaunch") != std::string::npos ? 8 : 0;
    EXPECT_EQ(mover->s.lerp.pos.trType, type);
    EXPECT_EQ(mover->s.lerp.apos.trType, type);
    G_SetOrigin(mover, mover->r.worldOrigin);
    G_SetAngle(mover, mover->r.worldAngles);
  }
}

TEST_F(MoverTest, APlayerOnARisingPlatformIsCarriedAndTurned) {
  gentity_s *lift = Lift(0, 0, 16);
  ASSERT_NE(lift, nullptr);
  EXPECT_EQ(lift->s.eType, ET_SCRIPTMOVER);
  gentity_s *player = PlayerOn(lift, 32, 0, 16 + kFloorGap);
  ASSERT_TRUE(Start("main()\n{\n  l = getent(\"lift\", \"targetname\");\n  l movez(64, 2);\n"
                    "  l waittill(\"movedone\");\n  out(\"up\");\n  l rotateyaw(90, 1);\n"
                    "  l waittill(\"rotatedone\");\n  out(\"turned\");\n}\n"));
  FramesUntilOutput(50);
  EXPECT_EQ(Output(), "up\n");
  EXPECT_NEAR(player->client->ps.origin[2], 80 + kFloorGap, 0.01f) << "lifted with the platform";
  EXPECT_NEAR(player->r.worldOrigin[2], 80 + kFloorGap, 0.01f);
  EXPECT_EQ(player->s.groundEntityNum, lift->s.number) << "still standing on it";
  FramesUntilOutput(30);
  EXPECT_EQ(Output(), "turned\n");
  EXPECT_NEAR(player->client->ps.origin[0], 0, 0.05f) << "carried a quarter turn around the platform's origin";
  EXPECT_NEAR(player->client->ps.origin[1], 32, 0.05f);
  EXPECT_NEAR(player->client->ps.delta_angles[1], 90, 0.01f) << "its view turned with it";
}

TEST_F(MoverTest, PlayersCarriedTogetherAreOutOfEachOthersWayUntilTheirTurn) {
  // Boxes that overlap by 2 units: the first one's new place meets the other's old one, which is
  // out of the way until its own turn; the second then meets the first where it went, and takes the
  // first nearby point clear of it.
  gentity_s *lift = Lift(0, 0, 16);
  gentity_s *left = PlayerOn(lift, -14, 0, 16 + kFloorGap);
  gentity_s *right = PlacePlayer(1, 14, 0, 16 + kFloorGap);
  right->hitMask = left->hitMask;
  right->s.groundEntityNum = lift->s.number;
  ASSERT_TRUE(Start("main()\n{\n  l = getent(\"lift\", \"targetname\");\n  l movez(40, 1);\n"
                    "  l waittill(\"movedone\");\n  out(\"up\", gettime());\n}\n"));
  FramesUntilOutput(30);
  EXPECT_EQ(Output(), "up 2050\n") << "never held up";
  EXPECT_NEAR(left->r.worldOrigin[2], 56 + kFloorGap, 1e-3f);
  EXPECT_NEAR(right->r.worldOrigin[2], 56 + kFloorGap, 1e-3f);
  EXPECT_EQ(left->r.worldOrigin[0], -14.0f) << "straight up";
  EXPECT_EQ(left->r.worldOrigin[1], 0.0f);
  EXPECT_EQ(right->r.worldOrigin[0], 18.0f) << "(-4, -4) and (-4, 4) meet the other: (4, -4)";
  EXPECT_EQ(right->r.worldOrigin[1], -4.0f);
}

TEST_F(MoverTest, AMissileRestingOnATurningPlatformTurnsWithIt) {
  gentity_s *lift = Lift(0, 0, 16);
  gentity_s *missile = G_Spawn();
  missile->s.eType = ET_MISSILE;
  G_EntityPassRecheck(missile);
  const float mins[3] = {-2, -2, 0}, maxs[3] = {2, 2, 4};
  memcpy(missile->r.mins, mins, sizeof(mins));
  memcpy(missile->r.maxs, maxs, sizeof(maxs));
  missile->r.contents = 0x100;
  missile->hitMask = 1;
  const float origin[3] = {32, 0, 16 + kFloorGap};
  G_SetOrigin(missile, origin);
  missile->s.groundEntityNum = lift->s.number;
  missile->u.missile.surfaceNormal[0] = 1;  // lying against something facing +x
  SV_LinkEntity(missile);
  ASSERT_TRUE(Start("main()\n{\n  l = getent(\"lift\", \"targetname\");\n  l rotateyaw(90, 1);\n}\n"));
  Frames(21);
  EXPECT_NEAR(missile->r.worldOrigin[0], 0, 0.05f) << "carried a quarter turn";
  EXPECT_NEAR(missile->r.worldOrigin[1], 32, 0.05f);
  EXPECT_NEAR(missile->r.worldAngles[1], 90, 0.01f) << "turned with it";
  EXPECT_NEAR(missile->s.lerp.apos.trBase[1], 90, 0.01f);
  EXPECT_NEAR(missile->u.missile.surfaceNormal[0], 0, 1e-3f) << "its surface normal too";
  EXPECT_NEAR(missile->u.missile.surfaceNormal[1], 1, 1e-3f);
}

TEST_F(MoverTest, APlayerUnderADescendingPlatformStopsItAndItFallsBehind) {
  gentity_s *lift = Lift(0, 0, 160);
  gentity_s *player = PlayerOn(nullptr, 0, 0, kFloorGap);
  ASSERT_TRUE(Start("main()\n{\n  l = getent(\"lift\", \"targetname\");\n  l movez(-150, 3);\n"
                    "  l waittill(\"movedone\");\n  out(\"down\", gettime());\n}\n"));
  const int start = level.time;
  Frames(60);  // the bottom reaches the player's head after about 1.5 s
  const float held = lift->r.worldOrigin[2];
  EXPECT_GT(held - 16, 70 + kFloorGap - 0.01f) << "never into the player";
  EXPECT_LT(held - 16, 70 + kFloorGap + 2.6f) << "stopped one step above the head";
  EXPECT_NEAR(player->client->ps.origin[2], kFloorGap, 1e-4f) << "the player was not pushed into the floor";
  const int behind = lift->s.lerp.pos.trTime - start;
  EXPECT_GT(behind, 0);
  EXPECT_EQ(behind % 50, 0) << "one frame at a time";
  Frames(10);
  EXPECT_EQ(lift->s.lerp.pos.trTime - start, behind + 500) << "ten more frames behind";
  EXPECT_EQ(lift->r.worldOrigin[2], held);
  // The player leaves: the move goes on to its end, late by the frames it was held.
  SV_UnlinkEntity(player);
  player->r.contents = 0;
  FramesUntilOutput(80);
  EXPECT_EQ(Output(), "down " + std::to_string(start + 3050 + behind + 500) + "\n");
  EXPECT_EQ(lift->r.worldOrigin[2], 10.0f);
}

TEST_F(MoverTest, AnOscillatingMoverCrushesAndItemsNeverBlock) {
  Lift(0, 0, 160);
  gentity_s *player = PlayerOn(nullptr, -30, -30, kFloorGap);
  player->client->session.connected = CON_CONNECTED;
  gentity_s *item = G_Spawn();
  item->s.eType = ET_ITEM;
  G_EntityPassRecheck(item);
  const float itemOrigin[3] = {40, 40, 1};
  const float itemMins[3] = {-8, -8, 0}, itemMaxs[3] = {8, 8, 16};
  memcpy(item->r.mins, itemMins, sizeof(itemMins));
  memcpy(item->r.maxs, itemMaxs, sizeof(itemMaxs));
  item->r.contents = 0x80;
  item->hitMask = 1;
  G_SetOrigin(item, itemOrigin);
  SV_LinkEntity(item);
  // The lift ends 4 units above the floor: the player under it stops it unless it crushes him;
  // the item under it never does.
  const std::string script =
      "main()\n{\n  l = getent(\"lift\", \"targetname\");\n  l vibrate((1, 0, 0), 0.5, 1, 5);\n"
      "  l movez(-140, 3);\n  l waittill(\"movedone\");\n  out(\"down\", gettime());\n}\n"
      "onDamage(inflictor, attacker, damage, damageFlags, meansOfDeath, weapon, point, direction, hitLocation, "
      "timeOffset)\n{\n  out(\"damage\", damage, meansOfDeath, inflictor getentitynumber());\n}\n";
  ASSERT_TRUE(Start(script, "", [] { g_scr_data.playerdamage = Scr_GetFunctionHandle("test", "onDamage"); }));
  const int start = level.time;
  g_fHitLocDamageMult[0] = 1;  // "none" in the sample's table
  std::string out;
  for (int i = 0; i < 70 && out.find("down") == std::string::npos; ++i) {
    Frames(1);
    out += Output();
  }
  g_fHitLocDamageMult[0] = 0;
  const std::string crush = "damage 99999 MOD_CRUSH 72\n";
  ASSERT_EQ(out.rfind(crush, 0), 0u) << out;
  // Each frame the player (whose damage callback does not kill) is still in the way, again.
  for (size_t at = out.find(crush); at != std::string::npos; at = out.find(crush)) out.erase(at, crush.size());
  EXPECT_EQ(out, "down " + std::to_string(start + 3050) + "\n") << "on time: nothing held it";
  EXPECT_EQ(item->r.worldOrigin[0], 40.0f) << "the item was pushed straight down, not aside";
  EXPECT_GE(item->r.worldOrigin[2], 0.0f) << "and not into the floor";
  EXPECT_LT(item->r.worldOrigin[2], 1.0f);
}

TEST_F(MoverTest, AStepBetweenPhasesPushesOrIsBlockedAsAnyMoveIs) {
  // Ramps far shorter than a millisecond: the cruise between them has no whole millisecond either,
  // so the whole distance is one step from one phase to the next.
  gentity_s *lift = Lift(0, 0, 16);
  gentity_s *player = PlayerOn(lift, 32, 0, 16 + kFloorGap);
  ASSERT_TRUE(Start("main()\n{\n  l = getent(\"lift\", \"targetname\");\n  l movez(64, 0.001, 0.00000004, 0.00000004);\n"
                    "  l waittill(\"movedone\");\n  out(\"up\", l.origin[2]);\n"
                    "  l rotateroll(64, 0.001, 0.00000004, 0.00000004);\n}\n"));
  FramesUntilOutput(5);
  EXPECT_EQ(Output(), "up 80\n");
  EXPECT_NEAR(player->r.worldOrigin[2], 80 + kFloorGap, 1e-3f) << "carried up the whole step";
  Frames(5);
  // Tilting 64 degrees would swing the platform through the player, who has nowhere to go.
  EXPECT_EQ(lift->r.worldAngles[2], 0.0f) << "held back";
  EXPECT_EQ(G_TestEntityPosition(player, player->r.worldOrigin), nullptr) << "and not into the player";
  // Once the player is gone the step is made.
  SV_UnlinkEntity(player);
  player->r.contents = 0;
  Frames(1);
  EXPECT_NEAR(lift->r.worldAngles[2], 64.0f, 1e-3f);
}

struct NudgeCase {
  float maxsX;
  int pushed;
  float dx, dy;
};

TEST_F(MoverTest, AStuckEntityTriesNearbyPointsWhenItIsWideEnough) {
  // In the room's corner by 2 units on the +x and -y walls: (-4, -4) still meets the -y wall,
  // (-4, +4) is the first free point; an entity whose box reaches only 8 along x tries none.
  const NudgeCase cases[] = {{15, 1, -4, 4}, {16, 1, -4, 4}, {8, 0, 0, 0}};
  gentity_s *mover = Origin("m");
  for (const NudgeCase &c : cases) {
    SCOPED_TRACE(c.maxsX);
    gentity_s *ent = G_Spawn();
    ent->s.eType = ET_PLAYER;
    const float mins[3] = {-c.maxsX, -c.maxsX, 0}, maxs[3] = {c.maxsX, c.maxsX, 70};
    memcpy(ent->r.mins, mins, sizeof(mins));
    memcpy(ent->r.maxs, maxs, sizeof(maxs));
    ent->hitMask = 1;
    const float start[3] = {256 - c.maxsX + 2, -256 + c.maxsX - 2, 10};
    G_SetOrigin(ent, start);
    const float none[3] = {0, 0, 0};
    EXPECT_EQ(G_TryPushingEntity(ent, mover, none, none), c.pushed);
    EXPECT_EQ(ent->r.worldOrigin[0], start[0] + c.dx);
    EXPECT_EQ(ent->r.worldOrigin[1], start[1] + c.dy);
    EXPECT_EQ(ent->r.worldOrigin[2], start[2]);
    G_FreeEntity(ent);
  }
}

TEST_F(MoverTest, SolidityAndTheHandOverToPhysics) {
  gentity_s *lift = Lift(0, 0, 16);
  gentity_s *origin = Origin("o");
  ASSERT_TRUE(Start("main()\n{\n  l = getent(\"lift\", \"targetname\");\n  o = getent(\"o\", \"targetname\");\n"
                    "  l notsolid();\n  out(\"contents\", l setcontents(0));\n  l solid();\n"
                    "  out(\"contents\", l setcontents(1));\n  o solid();\n  o setcandamage(1);\n"
                    "  l movez(100, 2);\n  wait 0.5;\n  l physicslaunch((0, 0, 50), (0, 0, 10));\n  out(\"launched\");\n}\n"));
  EXPECT_EQ(Output(), "contents 0\ncontents 1\n");
  EXPECT_EQ(origin->r.contents, 0) << "solid on a script origin changes nothing";
  EXPECT_EQ(origin->damageable, 1);
  FramesUntilOutput(20);
  EXPECT_EQ(Output(), "launched\n");
  EXPECT_EQ(lift->s.lerp.pos.trType, 8);
  EXPECT_EQ(lift->s.lerp.apos.trType, 8);
  EXPECT_EQ(lift->r.contents, 0);
  EXPECT_EQ(lift->s.lerp.pos.trDelta[2], 50.0f) << "the contact point rides along";
  const float held = lift->r.worldOrigin[2];
  const float base = lift->s.lerp.pos.trBase[2];
  EXPECT_GT(base, 16.0f) << "standing where the move had taken it";
  Frames(40);
  EXPECT_EQ(lift->r.worldOrigin[2], held) << "the movers' frame leaves a launched entity to the physics";
  EXPECT_EQ(lift->s.lerp.pos.trBase[2], base);
}

}  // namespace
