// Missiles in the world scripts' room: grenades that fly, bounce by the surface factors, come to
// rest and explode on their (cooked) fuse with splash damage for their parent; rockets that
// explode where they hit or go dud before they are armed; the attractor slots and their steering;
// the melee traces; and missiles whose weapon, owner or parent cannot be trusted.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bg/bg_weapons.h"
#include "game/bullet.h"
#include "gameworld/g_missile_local.h"
#include "world_builtin_fixture.h"

namespace {

constexpr int kFrag = 1;
constexpr int kRocket = 2;
constexpr int kDudRocket = 3;

// testgrenade(origin, velocity, fuse ms[, owner]): a grenade of the test frag fired by the owner
// (a new script origin when none is given).
void GScr_TestGrenade() {
  float origin[3], velocity[3];
  Scr_GetVector(0, origin);
  Scr_GetVector(1, velocity);
  gentity_s *owner = Scr_GetNumParam() > 3 ? Scr_GetEntity(3) : G_Spawn();
  Scr_AddEntity(G_FireGrenade(owner, origin, velocity, kFrag, 0, 0, Scr_GetInt(2)));
}

class MissileTest : public WorldBuiltinTest {
 protected:
  static void SetUpTestSuite() {
    WorldBuiltinTest::SetUpTestSuite();
    Scr_AddFunction("testgrenade", GScr_TestGrenade, 0);
  }

  void SetUp() override {
    WorldBuiltinTest::SetUp();
    for (int i = 0; i < 4; ++i) saved_[i] = bg_weaponDefs[i];
    savedLast_ = bg_lastParsedWeaponIndex;
    defs_[0].internalName = "none";
    WeaponDef &frag = defs_[kFrag];
    frag.internalName = "test_frag_mp";
    frag.weaponType = WEAPTYPE_GRENADE;
    frag.offhandClass = OFFHAND_FRAG;
    frag.explosionRadius = 256;
    frag.explosionInnerDamage = 300;
    frag.explosionOuterDamage = 50;
    frag.fuseTime = 3000;
    frag.timedDetonation = 1;
    frag.projectileSpeed = 900;
    frag.projectileSpeedUp = 150;
    frag.damageConeAngle = 180.0f;
    for (int s = 0; s < WEAPON_SURFACE_TYPES; ++s) {
      frag.parallelBounce[s] = 0.5f;
      frag.perpendicularBounce[s] = 0.3f;
    }
    WeaponDef &rocket = defs_[kRocket];
    rocket.internalName = "test_rocket_mp";
    rocket.weaponType = WEAPTYPE_PROJECTILE;
    rocket.projectileSpeed = 1000;
    rocket.projectileLifetime = 10.0f;
    rocket.projImpactExplode = 1;
    rocket.projExplosionType = PROJ_EXPLODE_ROCKET;
    rocket.explosionRadius = 200;
    rocket.explosionInnerDamage = 250;
    rocket.explosionOuterDamage = 40;
    rocket.damageConeAngle = 180.0f;
    defs_[kDudRocket] = rocket;
    defs_[kDudRocket].internalName = "test_dud_mp";
    defs_[kDudRocket].projectileActivateDist = 1000;
    for (int i = 0; i < 4; ++i) bg_weaponDefs[i] = &defs_[i];
    bg_lastParsedWeaponIndex = 3;
    Missile_InitAttractors();
    missile_frametime = 0.05f;
    // The missiles' notifies go to a running script system.
    ASSERT_TRUE(Start("main()\n{\n}\n"));
  }

  void TearDown() override {
    WorldBuiltinTest::TearDown();
    for (int i = 0; i < 4; ++i) bg_weaponDefs[i] = saved_[i];
    bg_lastParsedWeaponIndex = savedLast_;
    Missile_InitAttractors();
  }

  // A damageable target (no client) with a body at the point; scripts see its "damage" notifies.
  static gentity_s *Target(float x, float y, float z = 0.0f) {
    gentity_s *ent = G_Spawn();
    ent->damageable = 1;
    ent->health = 1000;
    PlaceBody(ent, x, y, z);
    return ent;
  }

  static bool HasEvent(const gentity_s *ent, int event) {
    for (int e : ent->s.events) {
      if (e == event) return true;
    }
    return false;
  }

  static gentity_s *Fire(gentity_s *owner, float x, float y, float z, float vx, float vy, float vz, int fuse) {
    const float origin[3] = {x, y, z}, velocity[3] = {vx, vy, vz};
    return G_FireGrenade(owner, origin, velocity, kFrag, 0, 0, fuse);
  }

  static gentity_s *Rocket(gentity_s *owner, int weapon, float x, float y, float z, float dx) {
    float start[3] = {x, y, z}, dir[3] = {dx, 0, 0};
    const float zero[3] = {0, 0, 0};
    return G_FireRocket(owner, weapon, start, dir, zero, nullptr, nullptr);
  }

  // Runs frames until the entity's slot is freed (or its life changed) or the frames run out.
  static int FramesUntilFreed(gentity_s *ent, int most) {
    const int generation = ent->generation;
    for (int i = 1; i <= most; ++i) {
      Frames(1);
      if (!ent->r.slotInUse || ent->generation != generation) return i;
    }
    return -1;
  }

  WeaponDef defs_[4]{};
  WeaponDef *saved_[4]{};
  int savedLast_ = 0;
};

// The bounce of a grenade on the floor: the reflected velocity scaled from the parallel factor
// (grazing) to the perpendicular one (head-on); slow enough after it, the grenade rests, its fuse
// kept only for timed grenades.
TEST_F(MissileTest, BounceDampsByTheSurfaceFactorsAndRestsBelowTwentyOnFloors) {
  struct Case {
    float vx, vz;
    int timed;
    float outX, outZ;
    bool rests;
  } cases[] = {
      {0, -400, 1, 0, 120, false},          // head-on: perpendicular 0.3
      {400, -400, 1, 143.43f, 143.43f, false},  // 45 degrees: 0.5 + 0.707 x (0.3 - 0.5)
      {0, -50, 1, 0, 0, true},              // 15 after damping: at rest, fuse kept
      {0, -50, 0, 0, 0, true},              // at rest without timed detonation: the fuse is gone
  };
  for (const Case &c : cases) {
    defs_[kFrag].timedDetonation = c.timed;
    gentity_s *g = Fire(G_Spawn(), 0, 0, 10, 0, 0, 0, 3000);
    ASSERT_NE(g, nullptr);
    g->s.lerp.pos.trType = TR_LINEAR;
    g->s.lerp.pos.trDelta[0] = c.vx;
    g->s.lerp.pos.trDelta[2] = c.vz;
    trace_t trace{};
    trace.fraction = 1.0f;
    trace.normal[2] = 1.0f;
    trace.hitType = 1;
    trace.hitId = ENTITYNUM_WORLD_GAME;
    BounceMissile(g, &trace);
    SCOPED_TRACE(c.vx);
    SCOPED_TRACE(c.vz);
    if (c.rests) {
      EXPECT_EQ(g->s.lerp.pos.trType, TR_STATIONARY);
      EXPECT_EQ(g->s.groundEntityNum, ENTITYNUM_WORLD_GAME);
      EXPECT_EQ(g->thinkTime != 0, c.timed != 0);
    } else {
      EXPECT_NEAR(g->s.lerp.pos.trDelta[0], c.outX, 0.05f);
      EXPECT_NEAR(g->s.lerp.pos.trDelta[2], c.outZ, 0.05f);
      EXPECT_NE(g->s.lerp.pos.trType, TR_STATIONARY);
    }
  }
}

// Thrown across the room, a grenade falls, bounces off the floor (with the bounce event), slides,
// rests on the floor and explodes on its fuse: splash damage for its parent with the grenade's
// splash means of death, the explosion event left on an effect entity.
TEST_F(MissileTest, ThrownGrenadeBouncesRestsAndExplodesOnItsFuse) {
  gentity_s *thrower = G_Spawn();  // 72
  gentity_s *target = Target(-150, 150);  // 73
  ASSERT_EQ(target->s.number, 73);
  ASSERT_TRUE(Start("main()\n{\n  t = getentbynum(73);\n  t thread watch();\n}\n"
                    "watch()\n{\n  self waittill(\"damage\", amount, attacker, dir, point, mod);\n"
                    "  out(mod, amount, attacker getentitynumber());\n}\n"));
  gentity_s *g = Fire(thrower, -200, 0, 60, 250, 0, 100, 4000);
  ASSERT_NE(g, nullptr);
  const int generation = g->generation;
  bool bounced = false;
  bool rested = false;
  for (int i = 0; i < 79 && g->r.slotInUse && g->generation == generation; ++i) {
    Frames(1);
    if (g->s.eventSequence && HasEvent(g, EV_GRENADE_BOUNCE)) bounced = true;
    if (g->s.lerp.pos.trType == TR_STATIONARY) {
      rested = true;
      EXPECT_EQ(g->s.groundEntityNum, ENTITYNUM_WORLD_GAME);
      EXPECT_GT(g->r.worldOrigin[2], 0.0f);
      EXPECT_LT(g->r.worldOrigin[2], 3.0f);
      EXPECT_GT(g->r.worldOrigin[0], -200.0f);
      EXPECT_LT(g->r.worldOrigin[0], 96.0f);
    }
  }
  EXPECT_TRUE(bounced);
  EXPECT_TRUE(rested);
  EXPECT_TRUE(g->r.slotInUse && g->generation == generation) << "exploded before its 4 s fuse";
  Frames(2);
  EXPECT_FALSE(g->r.slotInUse && g->generation == generation);
  bool effect = false;
  for (int i = GAME_INITIAL_ENTITIES; i < MAX_GENTITIES_GAME; ++i) {
    if (g_entities[i].r.slotInUse && g_entities[i].s.eType == ET_GENERAL && HasEvent(&g_entities[i], EV_GRENADE_EXPLODE))
      effect = true;
  }
  EXPECT_TRUE(effect);
  const std::string out = Output();
  EXPECT_EQ(out.substr(0, 19), "MOD_GRENADE_SPLASH ") << out;
  EXPECT_NE(out.find(" 72\n"), std::string::npos) << out;
  EXPECT_LT(target->health, 1000);
}

// A timed grenade of a client that was cooked explodes after the time that was left, not after its
// whole fuse; the thrower hears "grenade_fire".
TEST_F(MissileTest, CookedGrenadeExplodesAfterTheTimeLeft) {
  gentity_s *player = PlacePlayer(0, -200, -200, 0);
  ASSERT_TRUE(Start("main()\n{\n  getentbynum(0) thread watch();\n}\n"
                    "watch()\n{\n  self waittill(\"grenade_fire\", grenade, name);\n  out(name);\n}\n"));
  player->client->ps.grenadeTimeLeft = 500;
  gentity_s *g = Fire(player, 0, 0, 100, 0, 0, 0, 3000);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(player->client->ps.grenadeTimeLeft, 0);
  const int frames = FramesUntilFreed(g, 80);
  EXPECT_GE(frames, 10);
  EXPECT_LE(frames, 11);
  EXPECT_EQ(Output(), "test_frag_mp\n");
}

// A grenade whose thrower and parent were freed keeps flying and explodes crediting nobody: no
// splash damage without an attacker.
TEST_F(MissileTest, GrenadeOfAFreedOwnerCreditsNoOne) {
  gentity_s *thrower = G_Spawn();
  gentity_s *target = Target(0, 100);
  gentity_s *g = Fire(thrower, 0, 0, 100, 0, 0, 0, 300);
  G_FreeEntity(thrower);
  EXPECT_FALSE(g->parent.isDefined());
  EXPECT_FALSE(g->r.ownerNum.isDefined());
  EXPECT_GT(FramesUntilFreed(g, 20), 0);
  EXPECT_EQ(target->health, 1000);
}

// A client's rocket or grenade keeps to its plain path a little longer the slower it flies: 85 ms
// less 35 for every 600 units a second, truncated, within 20..50 ms; nobody else's waits.
TEST_F(MissileTest, AClientsMissilesFollowTheirPlainPathLongerTheSlowerTheyFly) {
  gentity_s *player = PlacePlayer(0, -200, -200, 0);
  struct Case {
    int speed;
    int delay;
  } cases[] = {{2000, 20}, {1500, 20}, {900, 32}, {600, 50}, {100, 50}};
  for (const Case &c : cases) {
    defs_[kRocket].projectileSpeed = c.speed;
    gentity_s *m = Rocket(player, kRocket, -200, 0, 50, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->s.lerp.u.missile.launchTime - level.time, c.delay) << c.speed;
    G_FreeEntity(m);
  }
  gentity_s *g = Fire(player, 0, 0, 100, 0, 900, 0, 3000);
  EXPECT_EQ(g->s.lerp.u.missile.launchTime - level.time, 32) << "a grenade by the speed it was thrown at";
  gentity_s *m = Rocket(G_Spawn(), kRocket, -200, 0, 50, 1);
  EXPECT_EQ(m->s.lerp.u.missile.launchTime, level.time);
}

// A rocket flies straight and explodes on the pillar it hits with the rocket event and splash
// damage for its parent; one still inside its activation distance only goes dud.
TEST_F(MissileTest, RocketExplodesOnImpactUnlessStillUnarmed) {
  struct Case {
    int weapon;
    int event;
    bool damages;
  } cases[] = {{kRocket, EV_ROCKET_EXPLODE, true}, {kDudRocket, EV_DUD_EXPLODE, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.weapon);
    gentity_s *shooter = G_Spawn();
    gentity_s *target = Target(60, 60);
    gentity_s *m = Rocket(shooter, c.weapon, -200, 0, 50, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->s.lerp.pos.trType, TR_LINEAR);
    EXPECT_FLOAT_EQ(m->s.lerp.pos.trDelta[0], 1000.0f);
    for (int i = 0; i < 10 && !m->freeWhenEventDone; ++i) Frames(1);
    ASSERT_TRUE(m->freeWhenEventDone);
    EXPECT_TRUE(HasEvent(m, c.event));
    EXPECT_NEAR(m->r.worldOrigin[0], 96.0f, 1.0f);
    EXPECT_EQ(target->health < 1000, c.damages);
    G_FreeEntity(target);
  }
}

// Sidewinder steering toward its target: a turn it can make at most maxSteeringAccel, none for a
// turn tighter than speed^2 / maxSteeringAccel, full rate toward a target straight behind.
TEST_F(MissileTest, SidewinderSteersWithinItsTurnRadius) {
  defs_[kRocket].guidedMissileType = GUIDED_SIDEWINDER;
  defs_[kRocket].maxSteeringAccel = 2000.0f;  // least radius 1000^2 / 2000 = 500
  struct Case {
    float tx, ty;
    float sideSpeed;
  } cases[] = {{100, 10, 100}, {100, 100, 0}, {-100, 0, 100}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.tx << " " << c.ty);
    gentity_s *target = G_Spawn();
    const float at[3] = {c.tx, c.ty, 50};
    G_SetOrigin(target, at);
    float start[3] = {0, 0, 50}, dir[3] = {1, 0, 0};
    const float zero[3] = {0, 0, 0};
    gentity_s *m = G_FireRocket(G_Spawn(), kRocket, start, dir, zero, target, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->s.lerp.pos.trType, TR_INTERPOLATE);
    level.time += 50;
    float out[3];
    MissileTrajectory(m, out);
    EXPECT_NEAR(m->s.lerp.pos.trDelta[1], c.sideSpeed, 0.01f);
    EXPECT_NEAR(m->s.lerp.pos.trDelta[2], 0.0f, 0.01f);
    EXPECT_NEAR(out[0], 50.0f, 0.01f);  // integrated: base + velocity x frame time
    G_FreeEntity(m);
    G_FreeEntity(target);
  }
}

// A sidewinder whose horizontal speed is too small to square (a velocity worn down to nothing) has
// no heading to turn from: it keeps a finite velocity and position, not the 0 / 0 of the turn. A
// weapon of speed 0 has no least radius, so nothing else stops that turn.
TEST_F(MissileTest, ASidewinderWithoutHorizontalSpeedStaysFinite) {
  defs_[kRocket].guidedMissileType = GUIDED_SIDEWINDER;
  defs_[kRocket].maxSteeringAccel = 2000.0f;
  defs_[kRocket].projectileSpeed = 0;
  gentity_s *target = G_Spawn();
  const float at[3] = {100, 10, 50};
  G_SetOrigin(target, at);
  float start[3] = {0, 0, 50}, dir[3] = {1, 0, 0};
  const float zero[3] = {0, 0, 0};
  gentity_s *m = G_FireRocket(G_Spawn(), kRocket, start, dir, zero, target, nullptr);
  ASSERT_NE(m, nullptr);
  const float worn[3] = {1e-30f, 0, 0};
  for (int i = 0; i < 3; ++i) m->s.lerp.pos.trDelta[i] = worn[i];
  level.time += 50;
  float out[3];
  MissileTrajectory(m, out);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::isfinite(m->s.lerp.pos.trDelta[i])) << i;
    EXPECT_TRUE(std::isfinite(out[i])) << i;
  }
  G_FreeEntity(m);
  G_FreeEntity(target);
}

// A projectile hitting flesh crumples; other hits crumple only fast and head-on.
TEST_F(MissileTest, ProjectilesCrumpleOnFleshOrFastHeadOnHits) {
  gentity_s *m = Rocket(G_Spawn(), kRocket, -200, 0, 50, 1);
  trace_t trace{};
  trace.fraction = 1.0f;
  trace.normal[0] = -1.0f;
  m->s.lerp.pos.trDelta[0] = 600.0f;
  EXPECT_EQ(CheckCrumpleMissile(m, &trace), 1);
  m->s.lerp.pos.trDelta[0] = 400.0f;
  EXPECT_EQ(CheckCrumpleMissile(m, &trace), 0);
  // Fast but glancing: head-on means within 45 degrees of the surface's normal.
  for (const auto &[degrees, crumples] : {std::pair{40.0f, 1}, std::pair{50.0f, 0}}) {
    const float rad = degrees * static_cast<float>(M_PI) / 180.0f;
    m->s.lerp.pos.trDelta[0] = 600.0f * std::cos(rad);
    m->s.lerp.pos.trDelta[1] = 600.0f * std::sin(rad);
    EXPECT_EQ(CheckCrumpleMissile(m, &trace), crumples) << degrees;
  }
  m->s.lerp.pos.trDelta[1] = 0.0f;
  trace.surfaceFlags = SURF_FLESH_FLAGS;
  EXPECT_EQ(CheckCrumpleMissile(m, &trace), 1);
  m->s.weapon = kFrag;  // grenades never crumple
  EXPECT_EQ(CheckCrumpleMissile(m, &trace), 0);
}

// The attractor slots: 32 at most, a positive maxDist, indexes checked on delete, non-finite
// numbers refused, the slots of a freed entity released.
TEST_F(MissileTest, AttractorSlotsAndTheirErrors) {
  std::string body;
  for (int i = 0; i < 32; ++i) body += "  out(missile_createattractororigin((0, 0, " + std::to_string(i) + "), 100, 500));\n";
  const std::string out = Run(body + "  missile_createrepulsororigin((0, 0, 0), 100, 500);\n");
  EXPECT_NE(out.find("31\nerror: Ran out of attractor/repulsors.  Max allowed: 32"), std::string::npos) << out;
  Missile_InitAttractors();
  struct Case {
    const char *call;
    const char *error;
  } cases[] = {
      {"missile_createattractororigin((0, 0, 0), 100, 0)", "maxDist must be greater than zero"},
      {"missile_createrepulsororigin((0, 0, 0), 100, -1)", "maxDist must be greater than zero"},
      {"missile_deleteattractor(32)", "Invalid attractor or repulsor"},
      {"missile_deleteattractor(-1)", "Invalid attractor or repulsor"},
      {"x = 1.0; for (i = 0; i < 40; i++) x = x * 1000.0; missile_createattractororigin((0, 0, 0), x, 10)",
       "strength must be a finite number"},
      {"x = 1.0; for (i = 0; i < 40; i++) x = x * 1000.0; missile_createattractororigin((x, 0, 0), 1, 10)",
       "origin must be a finite vector"},
  };
  for (const Case &c : cases) {
    const std::string got = Run(std::string("  ") + c.call + ";\n");
    EXPECT_NE(got.find(c.error), std::string::npos) << c.call << ": " << got;
    EXPECT_FALSE(attrGlob[0].inUse) << c.call;
  }
  gentity_s *carrier = G_Spawn();
  EXPECT_EQ(carrier->s.number, 72);
  EXPECT_EQ(Run("  out(missile_createrepulsororigin((1, 2, 3), 5, 50));\n"
                "  out(missile_createattractorent(getentbynum(72), 5, 50));\n"
                "  out(missile_createrepulsorent(getentbynum(72), 5, 50));\n"
                "  missile_deleteattractor(0);\n  missile_deleteattractor(0);\n"
                "  out(missile_createattractororigin((1, 2, 3), 5, 50));\n"),
            "0\n1\n2\n0\n");
  G_FreeEntity(carrier);
  EXPECT_TRUE(attrGlob[0].inUse);
  EXPECT_FALSE(attrGlob[1].inUse);
  EXPECT_FALSE(attrGlob[2].inUse);
}

// Steering: a repulsor dead ahead or above the path pushes up; an attractor off to the side pulls
// toward itself no harder than speed x p / along x 20; points behind or out of range do nothing.
TEST_F(MissileTest, AttractorsPullAndRepulsorsPush) {
  const float base[3] = {0, 0, 0}, velocity[3] = {1000, 0, 0};
  struct Case {
    int attractor;
    float x, y, z;
    float strength, maxDist;
    float sx, sy, sz;  // expected sum, or signs when not exact
    bool any;
  } cases[] = {
      {0, 100, 0, 0, 50, 1000, 0, 0, 45, true},        // ahead: w (0.9 x 50) x (0 - 1) along (0,0,-1)
      {0, 100, 0, 50, 50, 1000, 0, 0, 1, true},        // above: pushed up, not down
      {1, 100, 10, 0, 1e6f, 1000, 0, 2000, 0, true},   // side pull capped at 1000 x 10 / 100 x 20
      {1, -100, 10, 0, 50, 1000, 0, 0, 0, false},      // behind
      {1, 100, 10, 0, 50, 50, 0, 0, 0, false},         // out of range
  };
  for (const Case &c : cases) {
    Missile_InitAttractors();
    missileAttractor_t &slot = attrGlob[0];
    slot.inUse = 1;
    slot.isAttractor = static_cast<unsigned char>(c.attractor);
    slot.entityNum = ENTITYNUM_NONE_GAME;
    slot.origin[0] = c.x;
    slot.origin[1] = c.y;
    slot.origin[2] = c.z;
    slot.strength = c.strength;
    slot.maxDist = c.maxDist;
    float sum[3];
    SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.z);
    ASSERT_EQ(Missile_AttractorPull(base, velocity, 1000.0f, sum), c.any);
    if (!c.any) continue;
    if (c.sz == 1) {
      EXPECT_GT(sum[2], 0.0f);
    } else {
      EXPECT_NEAR(sum[0], c.sx, 0.5f);
      EXPECT_NEAR(sum[1], c.sy, 0.5f);
      EXPECT_NEAR(sum[2], c.sz, 0.5f);
    }
  }
}

// A missile whose weapon byte names no registered weapon flies as the default weapon; firing
// with a weapon index out of range or vectors that are not finite makes no missile, and scripts
// cannot give a missile such an origin, angles or target offset.
TEST_F(MissileTest, MissileWithAnUnknownWeaponStillFliesAndEnds) {
  gentity_s *g = Fire(G_Spawn(), 0, 0, 100, 100, 0, 0, 500);
  ASSERT_NE(g, nullptr);
  g->s.weapon = 200;  // the default weapon: no bounce, no timed fuse, so it stops dead on the floor
  Frames(40);
  EXPECT_EQ(g->s.lerp.pos.trType, TR_STATIONARY);
  EXPECT_NEAR(g->r.worldOrigin[2], 1.5f, 0.5f);
  EXPECT_EQ(g->thinkTime, 0);
  const float start[3] = {0, 0, 100}, velocity[3] = {0, 0, 0};
  EXPECT_EQ(G_FireGrenade(G_Spawn(), start, velocity, 200, 0, 0, 100), nullptr);
  EXPECT_EQ(G_FireGrenade(G_Spawn(), start, velocity, -1, 0, 0, 100), nullptr);
  // Vectors that are not numbers are refused, from code and from scripts alike.
  const float nan[3] = {0, NAN, 0};
  EXPECT_EQ(G_FireGrenade(G_Spawn(), start, nan, kFrag, 0, 0, 100), nullptr);
  EXPECT_EQ(G_FireGrenade(G_Spawn(), nan, velocity, kFrag, 0, 0, 100), nullptr);
  float dir[3] = {1, 0, INFINITY}, from[3] = {0, 0, 50};
  EXPECT_EQ(G_FireRocket(G_Spawn(), kRocket, from, dir, velocity, nullptr, nullptr), nullptr);
  gentity_s *rocket = Rocket(G_Spawn(), kRocket, 0, 0, 50, 1);
  const std::string m = "getentbynum(" + std::to_string(rocket->s.number) + ")";
  const std::string big = "  x = 1.0;\n  for (i = 0; i < 40; i++)\n    x = x * 1000.0;\n  m = " + m + ";\n";
  EXPECT_NE(Run(big + "  m missile_settarget(undefined, (0, x, 0));\n").find("the target offset must be a finite vector"),
            std::string::npos);
  EXPECT_NE(Run(big + "  m.origin = (x, 0, 0);\n").find("a missile's origin and angles must be finite"), std::string::npos);
  EXPECT_NE(Run(big + "  m.angles = (0, x, 0);\n").find("a missile's origin and angles must be finite"), std::string::npos);
  EXPECT_TRUE(Finite3(rocket->r.worldOrigin) && Finite3(rocket->r.worldAngles));
  EXPECT_EQ(Run("  " + m + ".origin = (1, 2, 3);\n"), "");
  EXPECT_FLOAT_EQ(rocket->r.worldOrigin[1], 2.0f);
}

// detonate explodes a grenade at once with "explode" and "death"; other entities are refused.
TEST_F(MissileTest, DetonateExplodesAGrenade) {
  ASSERT_TRUE(Start("main()\n{\n  g = testgrenade((0, 0, 100), (0, 0, 0), 5000);\n  g thread watch();\n  g detonate();\n"
                    "  wait 0.05;\n  out(isdefined(g));\n  getentbynum(72) detonate();\n}\n"
                    "watch()\n{\n  self waittill(\"explode\", where);\n  out(\"explode\", where);\n}\n"));
  Frames(2);
  const std::string out = Output();
  EXPECT_EQ(out.substr(0, out.find("error:") + 6), "explode (0, 0, 100)\n0\nerror:") << out;
  EXPECT_NE(out.find("entity is not a grenade"), std::string::npos) << out;
}

// The melee swing: one trace without width and height, five and the far edges with them, so a
// target beside the centre line is hit only with a width; the damage is meleeDamage plus 0..4.
TEST_F(MissileTest, MeleeTracesUseWidthAndHeight) {
  gentity_s *attacker = G_Spawn();  // 72
  gentity_s *target = Target(40, 20, 0);  // 73: its box reaches y 5
  ASSERT_EQ(target->s.number, 73);
  ASSERT_TRUE(Start("main()\n{\n  getentbynum(73) thread watch();\n}\n"
                    "watch()\n{\n  for (;;)\n  {\n    self waittill(\"damage\", amount, attacker, dir, point, mod);\n"
                    "    out(mod, amount);\n  }\n}\n"));
  defs_[kRocket].meleeDamage = 55;
  weaponParms wp{};
  wp.forward[0] = 1.0f;
  wp.right[1] = -1.0f;
  wp.up[2] = 1.0f;
  wp.muzzlePoint[2] = 40.0f;
  wp.weaponDef = &defs_[kRocket];
  EXPECT_EQ(Weapon_Melee_internal(attacker, &wp, 64, 0, 0), nullptr);
  wp.right[1] = 1.0f;  // the width reaches toward +y
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Weapon_Melee_internal(attacker, &wp, 64, 10, 10), target);
  Frames(1);
  const std::string out = Output();
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    ASSERT_EQ(line.substr(0, 10), "MOD_MELEE ") << line;
    const int amount = std::stoi(line.substr(10));
    EXPECT_GE(amount, 55);
    EXPECT_LE(amount, 59);
    at = end + 1;
  }
  EXPECT_FALSE(out.empty());
}

}  // namespace
