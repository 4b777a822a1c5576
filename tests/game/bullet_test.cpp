// Bullets and damage in the game's room: locational traces through the bone hit boxes of linked
// bodies, damage falloff by range, penetration through flesh with its loss of strength, impact
// events with their flags, the spread generator, anti-lag leaving everybody in place, and the
// health rules of G_Damage for other entities.
#include <gtest/gtest.h>

#include <climits>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bg/bg.h"
#include "bg/bg_weapons.h"
#include "collision/cm_world.h"
#include "core/ar_math.h"
#include "game/bullet.h"
#include "game_fixture.h"
#include "server/server.h"
#include "server/server_local.h"
#include "net/msg.h"
#include "server/sv_snapshot.h"
#include "support/hit_body.h"

namespace {

constexpr int kBulletMask = 0x2806831;

class BulletTest : public game_test::GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    DObjInit();
    Com_InitDObj();
    clientSideBullets_ = sv_clientSideBullets->current.enabled;
    SV_ResetSkeletonCache();
    body_ = std::make_unique<hit_body::Body>();
    Cvar_SetBool(sv_clientSideBullets, 0);
    Cvar_SetBool(bullet_penetrationEnabled, 1);
    memset(penetrationDepthTable, 0, sizeof(penetrationDepthTable));
    weapon_ = WeaponDef{};
    weapon_.internalName = "test_rifle_mp";
    weapon_.weaponType = WEAPTYPE_BULLET;
    weapon_.rifleBullet = 1;
    weapon_.damage = 50;
    weapon_.minDamage = 50;
    weapon_.penetrateType = 2;
  }
  void TearDown() override {
    // The next level clears the entities without unlinking them from the sector tree.
    for (int e = 0; e < level.entityCount; ++e) {
      if (g_entities[e].r.isLinked) SV_UnlinkEntity(&g_entities[e]);
    }
    for (int e = 0; e < DOBJ_SERVER_MAP_SIZE; ++e) Com_SafeServerDObjFree(e);
    body_.reset();
    DObjShutdown();
    Com_ShutdownDObj();
    Cvar_SetBool(sv_clientSideBullets, clientSideBullets_);
    Cvar_SetBool(bullet_penetrationEnabled, 1);
    GameTest::TearDown();
  }

  // A body that takes damage on its health (not a client) and counts as flesh: a player's corpse.
  gentity_s *Target(int number, float x, float y = 0.0f) {
    const float origin[3] = {x, y, 0};
    gentity_s *ent = hit_body::SpawnPlayer(number, origin, 0.0f, &body_->model);
    ent->client = nullptr;
    ent->s.eType = ET_PLAYER_CORPSE;
    ent->handler = 0;
    ent->health = 1000;
    return ent;
  }

  weaponParms Aim(float x, float z) {
    weaponParms wp{};
    wp.forward[0] = 1.0f;
    wp.right[1] = -1.0f;
    wp.up[2] = 1.0f;
    wp.muzzlePoint[0] = x;
    wp.muzzlePoint[2] = z;
    wp.weaponDef = &weapon_;
    return wp;
  }

  // Bullet events left in the level.
  std::vector<gentity_s *> Impacts() {
    std::vector<gentity_s *> out;
    for (int i = GAME_INITIAL_ENTITIES; i < level.entityCount; ++i) {
      if (g_entities[i].r.slotInUse && g_entities[i].s.eType == ET_EVENTS + 41) out.push_back(&g_entities[i]);
    }
    return out;
  }

  std::unique_ptr<hit_body::Body> body_;
  WeaponDef weapon_{};
  byte clientSideBullets_ = 1;
};

TEST_F(BulletTest, LocationalTracesReportTheBoneHitAndNeedAPriorityMapForHitBoxes) {
  Target(3, 0.0f);
  const unsigned char *maps[] = {riflePriorityMap, bulletPriorityMap};
  struct Case {
    float z;
    int partGroup;
    const char *part;
  } cases[] = {{68, 2, "head"}, {52, 4, "torso"}, {36, 5, "pelvis"}, {10, 12, "leg_r"}};
  for (const unsigned char *map : maps) {
    for (const Case &c : cases) {
      const float y = c.partGroup == 12 ? -5.0f : 0.0f;
      const float start[3] = {-200, y, c.z};
      const float end[3] = {200, y, c.z};
      trace_t t;
      G_LocationalTraceAllowChildren(&t, start, end, ENTITYNUM_NONE_GAME, kBulletMask, map);
      EXPECT_EQ(Trace_GetEntityHitId(&t), 3) << c.part;
      EXPECT_EQ(t.partGroup, c.partGroup) << c.part;
      EXPECT_STREQ(t.partName ? SL_ConvertToString(t.partName) : "", c.part);
      EXPECT_NEAR(t.fraction * 400.0f, 200.0f - (c.z == 68 ? 4.0f : 8.0f) + (c.partGroup == 12 ? 4.0f : 0.0f), 1e-3f);
      EXPECT_FLOAT_EQ(t.normal[0], -1.0f);
    }
  }
  // Between the legs and beside the head the line passes the hit-location box and the body.
  const float miss[3] = {-200, 0, 10}, missEnd[3] = {200, 0, 10};
  trace_t t;
  G_LocationalTrace(&t, miss, missEnd, ENTITYNUM_NONE_GAME, kBulletMask, riflePriorityMap);
  EXPECT_NE(Trace_GetEntityHitId(&t), 3);
  // Without a priority map the body is its clip box: hit at the box, with no body part.
  const float start[3] = {-200, 0, 68}, end[3] = {200, 0, 68};
  G_LocationalTrace(&t, start, end, ENTITYNUM_NONE_GAME, kBulletMask, nullptr);
  EXPECT_EQ(Trace_GetEntityHitId(&t), 3);
  EXPECT_EQ(t.partGroup, 0);
  EXPECT_LT(t.fraction * 400.0f, 196.0f) << "the box reaches past the head";
  // A sight trace with the map is blocked by the head, not beside it.
  EXPECT_EQ(G_LocationalTracePassed(start, end, ENTITYNUM_NONE_GAME, ENTITYNUM_NONE_GAME, kBulletMask, riflePriorityMap), 0);
  const float beside[3] = {-200, 30, 68}, besideEnd[3] = {200, 30, 68};
  EXPECT_EQ(G_LocationalTracePassed(beside, besideEnd, ENTITYNUM_NONE_GAME, ENTITYNUM_NONE_GAME, kBulletMask,
                                    riflePriorityMap),
            1);
}

// The entity step of a point trace as its rules read: contents, the quick passes, the model step
// with its own box test, or the clip box (traces here carry no ignore record).
void PlainPointTraceToEntity(pointtrace_t *clip, svEntity_s *entity, trace_t *trace) {
  const gentity_s *touch = SV_GentityNum(SV_NumForSvEntity(entity));
  if (!(clip->contentmask & touch->r.contents)) return;
  if (SV_PointTracePassesActor(clip, touch, trace->fraction)) return;
  if (DObj *obj = SV_LocationalTraceDObj(clip, touch)) {
    SV_PointTraceToEntityIntern(clip, entity, trace, obj);
    return;
  }
  SV_PointTraceToEntityBox(clip, entity, trace);
}

// The entity step of a point trace takes the model step without testing an actor's hit-location
// box again, nor asking a body posed in the frame for its bones again: over a crowd of turned
// bodies (heads hidden and shown again between traces) and random segments (with and without a
// priority map and locational flag, at random fractions of a hit so far, some one step past the
// box's own entry product), every entity's answer is that of the step as its rules read, to the bit.
TEST_F(BulletTest, TheEntityStepGivesTheAnswerOfItsRulesForEveryBodyAndSegment) {
  std::mt19937 random(64);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  // Every third body holds a box reaching out of the hit-location box, above it too, and is tall.
  hit_body::Body reaching({{"tag_origin", -1, {0, 0, 0}, 0, {0, 0, 0}, {0, 0, 0}},
                           {"pole", 0, {0, 0, 36}, 4, {-4, -4, -80}, {80, 80, 50}}},
                          "reaching_body");
  constexpr int kBodies = 12;
  for (int n = 1; n <= kBodies; ++n) {
    const float origin[3] = {120.0f * unit(random), 120.0f * unit(random), 0.0f};
    gentity_s *body = hit_body::SpawnPlayer(n, origin, 180.0f * unit(random), n % 3 ? &body_->model : &reaching.model);
    if (n % 3 == 0) {
      // A tall one, whose linked box stands out of the top of the hit-location box.
      body->r.maxs[2] = 90.0f;
      SV_LinkEntity(body);
    }
  }
  int hits = 0, met = 0;
  unsigned int hidden[kBodies + 1][4] = {};
  for (int ray = 0; ray < 3000; ++ray) {
    if (ray % 25 == 0) {
      // A head hidden or shown again within the frame, after traces posed the body without it.
      const int b = 1 + (ray / 25) % kBodies;
      if (b % 3) {
        hidden[b][0] ^= 1u << body_->Bone("head");
        DObjSetHidePartBits(Com_GetServerDObj(b), hidden[b]);
      }
    }
    pointtrace_t clip{};
    float aim[3] = {150.0f * unit(random), 150.0f * unit(random), 40.0f + 40.0f * unit(random)};
    float dir[3] = {unit(random), unit(random), 0.3f * unit(random)};
    if (ray % 10 == 3) {
      // Level with the strip between the hit-location box's top and a tall body's linked box's.
      const gentity_s *over = &g_entities[3 * (1 + ray % (kBodies / 3))];
      for (int i = 0; i < 2; ++i) aim[i] = over->r.worldOrigin[i] + 10.0f * unit(random);
      aim[2] = over->r.worldOrigin[2] + 72.5f + 13.0f * std::fabs(unit(random));
      dir[2] = 0.0f;
    }
    const float len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    const float reach = ray % 3 == 0 ? 8192.0f : 300.0f;
    for (int i = 0; i < 3; ++i) {
      clip.extents.start[i] = aim[i] - 300.0f * dir[i] / len;
      clip.extents.end[i] = aim[i] + reach * dir[i] / len;
    }
    CM_CalcTraceExtents(&clip.extents);
    clip.contentmask = kBulletMask;
    clip.locational = ray % 5 != 0;
    clip.priorityMap = ray % 7 == 0 ? nullptr : (ray % 2 ? riflePriorityMap : bulletPriorityMap);
    for (int e = 1; e <= kBodies; ++e) {
      const gentity_s *body = &g_entities[e];
      trace_t base{};
      base.fraction = ray % 4 == 0 ? 1.0f : std::fabs(unit(random));
      if (ray % 6 == 1) {
        // One step past where the path enters the hit-location box on an axis.
        const int axis = ray % 3;
        const float bound = body->r.worldOrigin[axis] + (ray % 12 < 6 ? -64.0f : 64.0f);
        const float t = (clip.extents.start[axis] - bound) * clip.extents.invDelta[axis];
        if (t > 0.0f && t < 1.0f) base.fraction = std::nextafter(t, 2.0f);
      }
      trace_t fast = base, plain = base;
      svEntity_s *entity = SV_SvEntityForNum(e);
      SV_PointTraceToEntity(&clip, entity, &fast);
      PlainPointTraceToEntity(&clip, entity, &plain);
      ASSERT_EQ(memcmp(&fast, &plain, sizeof(fast)), 0) << "ray " << ray << " body " << e << ": " << fast.fraction
                                                        << " against " << plain.fraction;
      hits += plain.fraction < base.fraction;
      bool boxMet = false;
      met += !SV_PointTracePassesActor(&clip, body, base.fraction, &boxMet) && boxMet;
    }
  }
  EXPECT_GT(hits, 500);
  EXPECT_GT(met, 2000);
}

// A body turned between two bullets of one frame is traced in its new frame: its right arm, met
// on the right first, is met on the left once the body faces the other way, and missed on the right.
TEST_F(BulletTest, ABodyTurnedWithinTheFrameIsTracedAsItNowFaces) {
  gentity_s *ent = Target(3, 0.0f);
  struct Case {
    float yaw;
    float y;
    const char *part;
  } cases[] = {{0, -14, "arm_r"}, {180, -14, ""}, {180, 14, "arm_r"}, {90, -14, ""}, {0, -14, "arm_r"}};
  for (const Case &c : cases) {
    ent->r.worldAngles[1] = c.yaw;
    SV_LinkEntity(ent);
    const float start[3] = {-200, c.y, 52};
    const float end[3] = {200, c.y, 52};
    trace_t t;
    G_LocationalTrace(&t, start, end, ENTITYNUM_NONE_GAME, kBulletMask, riflePriorityMap);
    const bool hitBody = Trace_GetEntityHitId(&t) == 3;
    EXPECT_STREQ(hitBody && t.partName ? SL_ConvertToString(t.partName) : "", c.part) << "yaw " << c.yaw << " y " << c.y;
  }
}

// A body with a box reaching out of the hit-location box on four of its faces: a line lying in
// one of those faces still meets the body, and one just outside is passed by with the hit-location
// box, whatever the box beyond it holds.
TEST_F(BulletTest, AHitBoxReachingOutOfTheHitLocationBoxIsMetOnlyUpToItsFaces) {
  hit_body::Body reaching({{"tag_origin", -1, {0, 0, 0}, 0, {0, 0, 0}, {0, 0, 0}},
                           {"pole", 0, {0, 0, 36}, 4, {-4, -4, -80}, {80, 80, 50}}},
                          "reaching_body");
  const float origin[3] = {0, 0, 0};
  hit_body::SpawnPlayer(3, origin, 0.0f, &reaching.model);
  struct Case {
    float start[3], end[3];
    bool hit;
  } cases[] = {
      {{-200, 0, 72}, {200, 0, 72}, true},     {{-200, 0, 72.5f}, {200, 0, 72.5f}, false},
      {{-200, 0, -32}, {200, 0, -32}, true},   {{-200, 0, -32.5f}, {200, 0, -32.5f}, false},
      {{64, -200, 36}, {64, 200, 36}, true},   {{64.5f, -200, 36}, {64.5f, 200, 36}, false},
      {{-200, 64, 36}, {200, 64, 36}, true},   {{-200, 64.5f, 36}, {200, 64.5f, 36}, false},
      {{64, 200, 72}, {64, -200, 72}, true},   {{200, 64, -32}, {-200, 64, -32}, true},
  };
  for (const Case &c : cases) {
    trace_t t;
    G_LocationalTrace(&t, c.start, c.end, ENTITYNUM_NONE_GAME, kBulletMask, riflePriorityMap);
    EXPECT_EQ(Trace_GetEntityHitId(&t) == 3, c.hit)
        << c.start[0] << " " << c.start[1] << " " << c.start[2] << " to " << c.end[0] << " " << c.end[1] << " "
        << c.end[2];
    if (c.hit) {
      EXPECT_STREQ(t.partName ? SL_ConvertToString(t.partName) : "", "pole");
    }
  }
}

TEST_F(BulletTest, DamageFallsOffBetweenTheRangesFromTheMuzzle) {
  weapon_.damage = 50;
  weapon_.minDamage = 20;
  weapon_.penetrateType = 0;
  struct Case {
    float maxDamageRange, minDamageRange;
    float distance;  // to the torso's front face
    int damage;
  } cases[] = {
      {100, 300, 50, 50},  {100, 300, 99, 50},  {100, 300, 200, 35}, {100, 300, 250, 27},
      {100, 300, 300, 20}, {100, 300, 400, 20},
      // The minimum-damage range the nearer one: full damage out to the far range, then the minimum.
      {300, 100, 50, 50},  {300, 100, 200, 50}, {300, 100, 299, 50}, {300, 100, 300, 20},
  };
  for (const Case &c : cases) {
    weapon_.maxDamageRange = c.maxDamageRange;
    weapon_.minDamageRange = c.minDamageRange;
    gentity_s *target = Target(5, -200.0f + c.distance + 8.0f);
    const weaponParms wp = Aim(-200.0f, 52.0f);
    Bullet_Fire(&g_entities[ENTITYNUM_WORLD_GAME], 0.0f, &wp, nullptr, level.time);
    EXPECT_EQ(1000 - target->health, c.damage)
        << "at " << c.distance << " of " << c.maxDamageRange << ".." << c.minDamageRange;
  }
  weapon_.maxDamageRange = 100;
  weapon_.minDamageRange = 300;
  // Damages near 2^31 are no longer ints as floats: they stay the largest damage, at full range
  // and in the fall-off, and never turn into a negative one.
  weapon_.damage = INT_MAX;
  weapon_.minDamage = INT_MAX - 1000;
  for (const float distance : {50.0f, 200.0f}) {
    gentity_s *target = Target(5, -200.0f + distance + 8.0f);
    const weaponParms wp = Aim(-200.0f, 52.0f);
    Bullet_Fire(&g_entities[ENTITYNUM_WORLD_GAME], 0.0f, &wp, nullptr, level.time);
    EXPECT_LE(target->health, 0) << "at " << distance;
  }
}

TEST_F(BulletTest, PenetrationThroughFleshLosesStrengthByThicknessAndStopsAtNoDepth) {
  gentity_s *front = Target(3, 0.0f);
  gentity_s *back = Target(4, 100.0f);
  penetrationDepthTable[2][7] = 40.0f;  // medium bullets through flesh
  const weaponParms wp = Aim(-200.0f, 52.0f);
  Bullet_Fire(&g_entities[ENTITYNUM_WORLD_GAME], 0.0f, &wp, nullptr, level.time);
  EXPECT_EQ(1000 - front->health, 50);
  EXPECT_EQ(1000 - back->health, 30) << "16 units of torso out of 40 of depth";

  // Without depth for flesh the first body stops the bullet; so does the switch.
  front->health = back->health = 1000;
  penetrationDepthTable[2][7] = 0.0f;
  Bullet_Fire(&g_entities[ENTITYNUM_WORLD_GAME], 0.0f, &wp, nullptr, level.time);
  EXPECT_EQ(1000 - front->health, 50);
  EXPECT_EQ(back->health, 1000);
  penetrationDepthTable[2][7] = 40.0f;
  Cvar_SetBool(bullet_penetrationEnabled, 0);
  front->health = 1000;
  Bullet_Fire(&g_entities[ENTITYNUM_WORLD_GAME], 0.0f, &wp, nullptr, level.time);
  EXPECT_EQ(1000 - front->health, 50);
  EXPECT_EQ(back->health, 1000) << "a corpse is not a player the simple path passes";
}

TEST_F(BulletTest, ImpactEventsCarryTheHeadAndKillFlagsAndClientSideBulletsMakeNone) {
  gentity_s *target = Target(3, 0.0f);
  target->health = 40;
  weapon_.penetrateType = 0;
  const weaponParms wp = Aim(-200.0f, 68.0f);
  Bullet_Fire(&g_entities[ENTITYNUM_WORLD_GAME], 0.0f, &wp, nullptr, level.time);
  std::vector<gentity_s *> events = Impacts();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->s.un1, BULLET_IMPACT_HEAD | BULLET_IMPACT_KILLED);
  EXPECT_EQ(events[0]->s.surfType, 7) << "bodies are flesh";
  EXPECT_EQ(events[0]->s.otherEntityNum, ENTITYNUM_WORLD_GAME) << "no weapon entity";
  EXPECT_EQ(target->health, -10);
  EXPECT_NEAR(events[0]->r.worldOrigin[0], -4.0f, 1.0f) << "at the head's face, snapped";

  G_FreeEntity(events[0]);
  Cvar_SetBool(sv_clientSideBullets, 1);
  target->health = 1000;
  Bullet_Fire(&g_entities[ENTITYNUM_WORLD_GAME], 0.0f, &wp, nullptr, level.time);
  EXPECT_TRUE(Impacts().empty());
  EXPECT_EQ(target->health, 950) << "the damage still lands";
}

TEST_F(BulletTest, TheSpreadIsSeededByTimeAndBulletAndStaysInsideTheCone) {
  const weaponParms wp = Aim(0.0f, 100.0f);
  float a[3], b[3], dir[3];
  Bullet_Endpos(12345, 5.0f, a, dir, &wp, 1000.0f);
  Bullet_Endpos(12345, 5.0f, b, nullptr, &wp, 1000.0f);
  EXPECT_EQ(memcmp(a, b, sizeof(a)), 0);
  EXPECT_NEAR(VectorLength(dir), 1.0f, 1e-5f);
  const float radius = std::tan(5.0 * M_PI / 180.0) * 1000.0;
  float spreadSeen = 0.0f;
  for (int seed = 0; seed < 200; ++seed) {
    Bullet_Endpos(seed, 5.0f, a, nullptr, &wp, 1000.0f);
    EXPECT_FLOAT_EQ(a[0], 1000.0f);
    const float off = std::hypot(a[1], a[2] - 100.0f);
    EXPECT_LE(off, radius * 1.0001f);
    spreadSeen = std::max(spreadSeen, off);
  }
  EXPECT_GT(spreadSeen, radius * 0.8f) << "the draws fill the cone";
  Bullet_Endpos(7, 0.0f, a, nullptr, &wp, 1000.0f);
  EXPECT_FLOAT_EQ(a[1], 0.0f);
  EXPECT_FLOAT_EQ(a[2], 100.0f);
}

// The spread's generator stepped one state at a time through its whole table, as it is defined.
int32_t SteppedState(int32_t state) {
  const int32_t k = state / 127773;
  int32_t next = 16807 * (state - k * 127773) - 2836 * k;
  if (next < 0) next += 2147483647;
  return next;
}

float SteppedDraw(int32_t seed, int32_t *after) {
  int32_t state = static_cast<int32_t>(-static_cast<int64_t>(seed));
  int32_t table[32];
  for (int n = 39; n >= 0; --n) {
    state = SteppedState(state);
    if (n <= 31) table[n] = state;
  }
  *after = SteppedState(state);
  const double value = table[(table[0] / 67108864) & 31] * (1.0 / 2147483647.0);
  return value > 0.99999988f ? 0.99999988f : static_cast<float>(value);
}

// The draws read from the table's states by jumping ahead are the stepped ones, bit for bit, for
// game times of every size and sign: the bounds of 32 bits, seeds whose state is 0 or the modulus
// either side, and random ones.
TEST(BulletSpreadTest, TheSpreadsDrawsAreThoseOfTheSteppedGenerator) {
  std::vector<int32_t> seeds = {0, 1, -1, 2, 7, 12345, INT_MAX, INT_MIN, INT_MIN + 1, INT_MAX - 1,
                                2147483646, -2147483646, 127773, -127773, 67108864, 1000, 50, -50};
  std::mt19937 random(1964);
  std::uniform_int_distribution<int32_t> any(INT_MIN, INT_MAX), small(-100000, 10000000);
  for (int n = 0; n < 100000; ++n) seeds.push_back(n % 2 ? any(random) : small(random));
  for (const int32_t seed : seeds) {
    int32_t after = 0;
    const float r1 = SteppedDraw(seed, &after);
    const float r2 = SteppedDraw(static_cast<int32_t>(-static_cast<int64_t>(after)), &after);
    float got1 = -1.0f, got2 = -1.0f;
    Bullet_SpreadDraws(seed, &got1, &got2);
    ASSERT_EQ(memcmp(&got1, &r1, sizeof(float)), 0) << "seed " << seed << ": " << got1 << " against " << r1;
    ASSERT_EQ(memcmp(&got2, &r2, sizeof(float)), 0) << "seed " << seed << ": " << got2 << " against " << r2;
  }
}

TEST_F(BulletTest, SpreadShotsWithoutPelletsFireNothingAndAntiLagLeavesEveryoneInPlace) {
  gentity_s *target = Target(3, 0.0f);
  weapon_.weaponClass = 3;  // spread
  weapon_.shotCount = 0;
  weapon_.minDamageRange = 1000.0f;
  const weaponParms wp = Aim(-200.0f, 52.0f);
  Bullet_Fire(&g_entities[ENTITYNUM_WORLD_GAME], 0.0f, &wp, nullptr, level.time);
  EXPECT_EQ(target->health, 1000);
  weapon_.shotCount = 12;
  Bullet_Fire(&g_entities[ENTITYNUM_WORLD_GAME], 0.0f, &wp, nullptr, level.time);
  EXPECT_EQ(target->health, 1000 - 12 * 50) << "twelve pellets on one line";

  // Players are moved back only when the archive knows them; old or recent, everyone ends where
  // they stood.
  const float here[3] = {40, 40, 0};
  gentity_s *player = hit_body::SpawnPlayer(1, here, 90.0f, &body_->model);
  AntilagClientStore store;
  for (int age : {0, 30, 1000}) {
    G_AntiLagRewindClientPos(level.time - age, &store);
    G_AntiLag_RestoreClientPos(&store);
    EXPECT_EQ(memcmp(player->r.worldOrigin, here, sizeof(here)), 0) << age;
    EXPECT_TRUE(player->r.isLinked) << age;
  }
}

// Archives one server frame of snapshots at svs.time, as the server does after its snapshots.
void ArchiveFrame() {
  static byte buffer[131072];
  msg_t msg;
  MSG_Init(&msg, buffer, sizeof(buffer));
  SV_ArchiveSnapshot(&msg);
  SV_StoreArchivedSnapshot(&msg);
}

TEST_F(BulletTest, AntiLagMovesPlayersToWhereTheShooterSawThemAndPutsThemBack) {
  Cvar_SetInt(sv_fps, 20);
  SV_InitArchivedSnapshot();
  const float shooterAt[3] = {-200, 0, 0};
  gentity_s *shooter = hit_body::SpawnPlayer(1, shooterAt, 0.0f, &body_->model);
  const float past[3] = {0, 0, 0};
  const float now[3] = {0, 120, 0};
  gentity_s *target = hit_body::SpawnPlayer(2, past, 0.0f, &body_->model);
  for (gentity_s *ent : {shooter, target}) ent->r.broadcastUntil = 1;
  // Frames every 50 ms over the last 600 ms; the target stepped aside 250 ms ago.
  for (int t = level.time - 600; t <= level.time; t += 50) {
    svs.time = t;
    const float *at = t < level.time - 250 ? past : now;
    for (int i = 0; i < 3; ++i) target->s.lerp.pos.trBase[i] = at[i];
    ArchiveFrame();
  }
  SV_UnlinkEntity(target);
  memcpy(target->r.worldOrigin, now, sizeof(now));
  SV_LinkEntity(target);

  const float eye[3] = {-200, 0, 68}, far[3] = {200, 0, 68};
  const auto headAt = [&] {
    trace_t t;
    G_LocationalTrace(&t, eye, far, shooter->s.number, kBulletMask, riflePriorityMap);
    return Trace_GetEntityHitId(&t) == 2 && t.partGroup == 2;
  };
  EXPECT_FALSE(headAt()) << "the target is no longer in the line";
  struct Case {
    int age;
    bool moved;
  } cases[] = {{300, true}, {1000, true} /* judged 400 ms back */, {50, false} /* one frame */, {0, false}};
  for (const Case &c : cases) {
    AntilagClientStore store;
    G_AntiLagRewindClientPos(level.time - c.age, &store);
    EXPECT_EQ(headAt(), c.moved) << c.age;
    EXPECT_EQ(store.clientMoved[2], c.moved ? 1 : 0) << c.age;
    EXPECT_EQ(store.clientMoved[1], c.moved ? 1 : 0) << "the shooter is moved too";
    G_AntiLag_RestoreClientPos(&store);
    EXPECT_EQ(memcmp(target->r.worldOrigin, now, sizeof(now)), 0) << c.age;
    EXPECT_EQ(memcmp(shooter->r.worldOrigin, shooterAt, sizeof(shooterAt)), 0) << c.age;
    EXPECT_FALSE(headAt()) << "linked back where it stands";
  }
  Cvar_SetBool(g_antilag, 0);
  AntilagClientStore store;
  G_AntiLagRewindClientPos(level.time - 300, &store);
  EXPECT_FALSE(headAt()) << "anti-lag off";
  Cvar_SetBool(g_antilag, 1);
}

TEST_F(BulletTest, APlayersShotFiresItsWeaponFromTheEyeAndBoundsTheWeaponIndex) {
  WeaponDef *saved[2] = {bg_weaponDefs[0], bg_weaponDefs[1]};
  const int savedLast = bg_lastParsedWeaponIndex;
  WeaponDef fallback = weapon_;
  fallback.damage = fallback.minDamage = 7;
  bg_weaponDefs[0] = &fallback;
  bg_weaponDefs[1] = &weapon_;
  bg_lastParsedWeaponIndex = 1;
  weapon_.penetrateType = 0;
  gentity_s *target = Target(3, 0.0f);
  const float at[3] = {-200, 0, 0};
  gentity_s *shooter = hit_body::SpawnPlayer(1, at, 0.0f, &body_->model);
  shooter->client->ps.viewHeightCurrent = 52.0f;  // the eye level with the torso
  struct Case {
    int weapon;
    int damage;
  } cases[] = {{1, 50}, {300, 0}, {-5, 0}};  // a weapon no definition has fires nothing
  for (const Case &c : cases) {
    target->health = 1000;
    shooter->s.weapon = c.weapon;
    FireWeapon(shooter, level.time);
    EXPECT_EQ(1000 - target->health, c.damage) << c.weapon;
  }
  shooter->s.weapon = 1;
  weapon_.weaponType = 7;
  EXPECT_EQ(game_test::DropMessage([shooter] { FireWeapon(shooter, level.time); }),
            "\x15Unknown weapon type 7 for test_rifle_mp\n");
  bg_weaponDefs[0] = saved[0];
  bg_weaponDefs[1] = saved[1];
  bg_lastParsedWeaponIndex = savedLast;
}

TEST_F(BulletTest, DamageToOtherEntitiesFollowsGodModesAndTheHealthFloor) {
  struct Case {
    int flags;
    int health;
    int damage;
    int expected;
  } cases[] = {
      {0, 100, 30, 70}, {0, 100, 0, 99},  {1, 100, 30, 100}, {2, 10, 30, 1},
      {2, 10, 5, 5},    {0, 10, 5000, -999},
  };
  gentity_s *ent = G_Spawn();
  ent->damageable = 1;
  for (const Case &c : cases) {
    ent->flags = c.flags;
    ent->health = c.health;
    G_Damage(ent, nullptr, nullptr, nullptr, nullptr, c.damage, 0, 0, -1, 0, 0, 0, 0);
    EXPECT_EQ(ent->health, c.expected) << c.flags << " " << c.damage;
  }
  ent->damageable = 0;
  ent->health = 100;
  G_Damage(ent, nullptr, nullptr, nullptr, nullptr, 30, 0, 0, -1, 0, 0, 0, 0);
  EXPECT_EQ(ent->health, 100);
}

TEST_F(BulletTest, RadiusDamageScalesByDistanceAndExposure) {
  gentity_s *ent = G_Spawn();
  ent->damageable = 1;
  ent->health = 1000;
  ent->r.contents = 1;
  const float mins[3] = {-4, -4, -4}, maxs[3] = {4, 4, 4};
  for (int i = 0; i < 3; ++i) {
    ent->r.mins[i] = mins[i];
    ent->r.maxs[i] = maxs[i];
    ent->r.worldOrigin[i] = 0.0f;
  }
  ent->r.worldOrigin[0] = 50.0f;
  ent->r.worldOrigin[2] = 4.0f;
  SV_LinkEntity(ent);
  gentity_s *attacker = &g_entities[ENTITYNUM_WORLD_GAME];
  const float origin[3] = {0, 0, 4};
  G_RadiusDamage(origin, attacker, attacker, 200, 100, 100, -1.0f, nullptr, nullptr, 3, 0);
  EXPECT_EQ(1000 - ent->health, 150) << "halfway out";
  ent->health = 1000;
  G_RadiusDamage(origin, attacker, attacker, 200, 100, 50, -1.0f, nullptr, nullptr, 3, 0);
  EXPECT_EQ(ent->health, 1000) << "exactly at the radius: nothing";
  // A cone facing away leaves every sample point outside.
  const float away[3] = {-1, 0, 0};
  G_RadiusDamage(origin, attacker, attacker, 200, 100, 100, 0.5f, away, nullptr, 3, 0);
  EXPECT_EQ(ent->health, 1000);
  EXPECT_FLOAT_EQ(CanDamage(ent, nullptr, origin, -1.0f, nullptr, 0x802011), 1.0f);
}

}  // namespace
