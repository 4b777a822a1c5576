// The entity sector tree and the server's world queries on maps written by the map writer: links
// and unlinks checked against the tree's own invariants, area queries and entity traces against a
// brute-force walk of every entity, the link rules, the clipping rules and sight traces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "collision/cm_local.h"
#include "collision/cm_world.h"
#include "core/cvar.h"
#include "game/game.h"
#include "server/server_local.h"
#include "tests/collision/cm_fixture.h"

namespace {

using cm_test::Box;
using cm_test::CmTest;

constexpr int CONTENTS_SOLID = 0x1;
constexpr int CONTENTS_BODY = 0x2000000;
constexpr int CONTENTS_TRIGGER = 0x40000000;
constexpr int PLAYER_BLOCK = 0x10000;
constexpr int MASK_PLAYER = CONTENTS_SOLID | CONTENTS_BODY | PLAYER_BLOCK;

gentity_s g_ents[MAX_GENTITIES_GAME];

class WorldTest : public CmTest {
 protected:
  void SetUp() override {
    CmTest::SetUp();
    memset(g_ents, 0, sizeof(g_ents));
    for (int i = 0; i < MAX_GENTITIES_GAME; ++i) g_ents[i].s.number = i;
    memset(sv.svEntities, 0, sizeof(sv.svEntities));
    SV_LocateGameData(g_ents, MAX_GENTITIES_GAME, sizeof(gentity_s), nullptr, 0);
  }

  // Each load under a name of its own: the loader keeps a map of the same name. The server
  // clears its entity records at every spawn, as here.
  void LoadWorld(const bspwriter::Map &map) {
    static int loads = 0;
    LoadMap(map, "mp_world" + std::to_string(++loads));
    CM_LinkWorld();
    memset(sv.svEntities, 0, sizeof(sv.svEntities));
  }

  // A box entity of the given contents at origin.
  gentity_s *Place(int num, const vec3_t origin, const vec3_t mins, const vec3_t maxs, int contents) {
    gentity_s *ent = &g_ents[num];
    for (int i = 0; i < 3; ++i) {
      ent->r.worldOrigin[i] = origin[i];
      ent->r.mins[i] = mins[i];
      ent->r.maxs[i] = maxs[i];
    }
    ent->r.contents = contents;
    SV_LinkEntity(ent);
    return ent;
  }

  gentity_s *PlacePlayerBox(int num, float x, float y, float z, int contents = CONTENTS_BODY) {
    const vec3_t origin = {x, y, z};
    const vec3_t mins = {-15, -15, 0};
    const vec3_t maxs = {15, 15, 70};
    return Place(num, origin, mins, maxs, contents);
  }

  // Links entity num as inline model `model` at x = originX, turned `yaw` degrees.
  gentity_s *PlaceBrushModel(int num, int model, float originX, float yaw, int contents) {
    gentity_s *ent = &g_ents[num];
    ent->r.isBrushModel = 1;
    ent->s.index = CM_InlineModel(model);
    CM_ModelBounds(ent->s.index, ent->r.mins, ent->r.maxs);
    ent->r.contents = contents;
    ent->r.worldOrigin[0] = originX;
    ent->r.worldAngles[1] = yaw;
    SV_LinkEntity(ent);
    return ent;
  }

  // Walks the whole tree: every linked entity is in exactly one list, lists are in ascending order,
  // parents and children agree, and each sector's summaries cover what lies at and below it.
  void CheckTree() {
    std::vector<int> seen(MAX_GENTITIES_GAME, 0);
    CheckSector(1, 0, seen);
    for (int i = 0; i < MAX_GENTITIES_GAME; ++i) {
      const svEntity_s &sve = sv.svEntities[i];
      ASSERT_EQ(seen[i], sve.worldSector ? 1 : 0) << "entity " << i;
    }
    std::set<int> free;
    for (uint16_t s = cm_world.freeHead; s; s = cm_world.sectors[s].parent) {
      ASSERT_TRUE(free.insert(s).second) << "free list loops at " << s;
    }
  }

  void CheckSector(uint16_t num, uint16_t parent, std::vector<int> &seen) {
    const worldSector_t &sector = cm_world.sectors[num];
    ASSERT_EQ(sector.parent, parent);
    int entityContents = 0;
    int linkContents = 0;
    int count = 0;
    int links = 0;
    int last = 0;
    float ownMins[2] = {INFINITY, INFINITY};
    float ownMaxs[2] = {-INFINITY, -INFINITY};
    for (uint16_t link = sector.entityHead; link; link = sv.svEntities[link - 1].nextEntityInWorldSector) {
      ASSERT_GT(link, last) << "sector " << num << " out of order";
      last = link;
      ASSERT_EQ(sv.svEntities[link - 1].worldSector, num);
      ++seen[link - 1];
      ++count;
      links ^= link;
      entityContents |= g_ents[link - 1].r.contents;
      linkContents |= sv.svEntities[link - 1].linkcontents;
      for (int i = 0; i < 2; ++i) {
        ownMins[i] = std::min(ownMins[i], sv.svEntities[link - 1].absmin[i]);
        ownMaxs[i] = std::max(ownMaxs[i], sv.svEntities[link - 1].absmax[i]);
      }
    }
    // The own box is the union of its entities' boxes, neither smaller (a trace would pass an entity
    // by) nor larger (it would walk lists for nothing), however the entities moved.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(sector.ownMins[i], ownMins[i]) << "sector " << num;
      EXPECT_EQ(sector.ownMaxs[i], ownMaxs[i]) << "sector " << num;
    }
    ExpectBoxHolds(sector.belowMins, sector.belowMaxs, sector.ownMins, sector.ownMaxs, num);
    for (int side = 0; side < 2; ++side) {
      if (!sector.children[side]) continue;
      CheckSector(sector.children[side], num, seen);
      const worldSector_t &child = cm_world.sectors[sector.children[side]];
      ExpectBoxHolds(sector.belowMins, sector.belowMaxs, child.belowMins, child.belowMaxs, num);
      // The child's region is its parent's, cut at the split on the child's side.
      const worldSectorRegion_t &region = cm_world.regions[num];
      const worldSectorRegion_t &inner = cm_world.regions[sector.children[side]];
      EXPECT_EQ(inner.depth, region.depth + 1);
      for (int i = 0; i < std::min<int>(inner.depth, CM_WORLD_PATH_SECTORS); ++i) {
        EXPECT_EQ(inner.path[i], i < region.depth ? region.path[i] : num);
      }
      // It marks the sectors above it whose lists hold entities: its parent's marks and the parent.
      const bool parentMarked = sector.entityHead && region.depth < CM_WORLD_PATH_SECTORS;
      EXPECT_EQ(inner.listedAbove, region.listedAbove | (parentMarked ? 1 << region.depth : 0)) << "sector " << num;
      for (int i = 0; i < 2; ++i) {
        const bool cut = i == sector.axis;
        EXPECT_EQ(inner.mins[i], cut && side == 0 ? std::max(region.mins[i], sector.dist) : region.mins[i]);
        EXPECT_EQ(inner.maxs[i], cut && side == 1 ? std::min(region.maxs[i], sector.dist) : region.maxs[i]);
      }
      entityContents |= cm_world.sectors[sector.children[side]].entityContents;
      linkContents |= cm_world.sectors[sector.children[side]].linkContents;
      count += cm_world.sectors[sector.children[side]].entityCount;
      links ^= cm_world.sectors[sector.children[side]].entityXor;
    }
    EXPECT_EQ(sector.entityCount, count) << "sector " << num;
    EXPECT_EQ(sector.entityXor, links) << "sector " << num;
    EXPECT_EQ(sector.entityContents & entityContents, entityContents) << "sector " << num;
    EXPECT_EQ(sector.linkContents & linkContents, linkContents) << "sector " << num;
  }

  // The x/y box [mins, maxs] holds [innerMins, innerMaxs].
  static void ExpectBoxHolds(const float *mins, const float *maxs, const float *innerMins, const float *innerMaxs,
                             int sector) {
    for (int i = 0; i < 2; ++i) {
      EXPECT_LE(mins[i], innerMins[i]) << "sector " << sector;
      EXPECT_GE(maxs[i], innerMaxs[i]) << "sector " << sector;
    }
  }

  void BoxTracesMeetTheEntitiesInTheOrderOfTheWalkFromTheRoot(const bspwriter::Map &map);

  static std::vector<int> BruteArea(const vec3_t mins, const vec3_t maxs, int mask) {
    std::vector<int> out;
    for (int i = 0; i < MAX_GENTITIES_GAME; ++i) {
      const gentity_s &e = g_ents[i];
      if (!sv.svEntities[i].worldSector || !(e.r.contents & mask)) continue;
      bool touch = true;
      for (int k = 0; k < 3; ++k) touch = touch && !(e.r.absmin[k] > maxs[k] || mins[k] > e.r.absmax[k]);
      if (touch) out.push_back(i);
    }
    return out;
  }
};

// A room 4096 wide in x and 2048 in y, so that the tree has room to split.
bspwriter::Map WideRoom() {
  bspwriter::Map map;
  map.brushes = {Box({-2048, -1024, -16}, {2048, 1024, 0}, cm_test::kFloor),
                 Box({-2048, -1024, 512}, {2048, 1024, 528}, cm_test::kWall),
                 Box({-2064, -1024, 0}, {-2048, 1024, 512}, cm_test::kWall),
                 Box({2048, -1024, 0}, {2064, 1024, 512}, cm_test::kWall),
                 Box({-2048, -1040, 0}, {2048, -1024, 512}, cm_test::kWall),
                 Box({-2048, 1024, 0}, {2048, 1040, 512}, cm_test::kWall),
                 Box({500, 500, 0}, {600, 600, 100}, cm_test::kCrate)};
  map.models.push_back({{Box({-8, -8, 0}, {8, 8, 128}, cm_test::kPillar)}});
  map.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  return map;
}

// The room 20 times as large, so that the tree grows deeper than a sector's stored path of the
// sectors above it.
bspwriter::Map HugeRoom() {
  bspwriter::Map map = WideRoom();
  for (bspwriter::Brush &b : map.brushes) {
    for (int i = 0; i < 2; ++i) {
      b.mins[i] *= 20;
      b.maxs[i] *= 20;
    }
  }
  return map;
}

// The same room turned by 90 degrees: wider in y.
bspwriter::Map TallRoom() {
  bspwriter::Map map = WideRoom();
  for (bspwriter::Brush &b : map.brushes) {
    std::swap(b.mins[0], b.mins[1]);
    std::swap(b.maxs[0], b.maxs[1]);
  }
  return map;
}

TEST_F(WorldTest, RootSplitsTheWiderAxisAtItsMiddle) {
  for (int tall = 0; tall < 2; ++tall) {
    LoadWorld(tall ? TallRoom() : WideRoom());
    vec3_t mins, maxs;
    CM_ModelBounds(0, mins, maxs);
    ASSERT_NE(maxs[0] - mins[0], maxs[1] - mins[1]);
    const worldSector_t &root = cm_world.sectors[1];
    EXPECT_EQ(root.axis, tall ? 1 : 0);
    EXPECT_FLOAT_EQ(root.dist, (mins[root.axis] + maxs[root.axis]) * 0.5f);
    EXPECT_EQ(cm_world.freeHead, 2);
    EXPECT_EQ(cm_world.sectors[CM_WORLD_SECTORS - 1].parent, 0);
  }
}

TEST_F(WorldTest, AreaQueriesMatchEveryEntityThroughLinksMovesAndUnlinks) {
  LoadWorld(WideRoom());
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> x(-2000, 2000), y(-1000, 1000), z(0, 400), size(1, 300);
  const int contents[] = {CONTENTS_SOLID, CONTENTS_BODY, CONTENTS_TRIGGER, CONTENTS_BODY | PLAYER_BLOCK};
  for (int round = 0; round < 40; ++round) {
    for (int k = 0; k < 60; ++k) {
      const int num = 72 + static_cast<int>(rng() % 900);
      if (rng() % 4 == 0) {
        SV_UnlinkEntity(&g_ents[num]);
        continue;
      }
      if (rng() % 3 == 0 && sv.svEntities[num].worldSector) {
        // A short move, mostly within its sector, as players and vehicles make them every frame.
        for (int i = 0; i < 2; ++i) g_ents[num].r.worldOrigin[i] += static_cast<float>(static_cast<int>(rng() % 41) - 20);
        SV_LinkEntity(&g_ents[num]);
        continue;
      }
      const float s = size(rng);
      const vec3_t origin = {x(rng), y(rng), z(rng)};
      const vec3_t mins = {-s, -s * 0.5f, 0};
      const vec3_t maxs = {s, s * 0.5f, s};
      Place(num, origin, mins, maxs, contents[rng() % 4]);
    }
    ASSERT_NO_FATAL_FAILURE(CheckTree());
    for (int q = 0; q < 20; ++q) {
      const float s = size(rng) * 2;
      const vec3_t qmins = {x(rng) - s, y(rng) - s, z(rng) - s};
      const vec3_t qmaxs = {qmins[0] + 2 * s, qmins[1] + 2 * s, qmins[2] + 2 * s};
      const int mask = contents[rng() % 4] | (rng() % 2 ? CONTENTS_SOLID : 0);
      int list[MAX_GENTITIES_GAME];
      const int count = CM_AreaEntities(qmins, qmaxs, list, MAX_GENTITIES_GAME, mask);
      std::vector<int> got(list, list + count);
      // Passing sectors by keeps the walk's order, also when the list fills up part way.
      const int room = q % 2 ? MAX_GENTITIES_GAME : (count * 7 + q) % (count + 1);
      const int kept = CM_AreaEntities(qmins, qmaxs, list, room, mask);
      const std::vector<int> passing(list, list + kept);
      cm_areaPassesSectorsBy = false;
      const int walked = CM_AreaEntities(qmins, qmaxs, list, room, mask);
      cm_areaPassesSectorsBy = true;
      EXPECT_EQ(passing, std::vector<int>(list, list + walked)) << "round " << round << " query " << q;
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, BruteArea(qmins, qmaxs, mask)) << "round " << round << " query " << q;
    }
  }
  // Everything unlinked: every sector but the root is free again and the root is empty.
  for (int i = 0; i < MAX_GENTITIES_GAME; ++i) SV_UnlinkEntity(&g_ents[i]);
  int free = 0;
  for (uint16_t s = cm_world.freeHead; s; s = cm_world.sectors[s].parent) ++free;
  EXPECT_EQ(free, CM_WORLD_SECTORS - 2);
  EXPECT_EQ(cm_world.sectors[1].entityContents, 0);
  EXPECT_EQ(cm_world.sectors[1].children[0] | cm_world.sectors[1].children[1], 0);
}

TEST_F(WorldTest, RelinkingRefreshesInPlaceAndMovesDownWhenTheBoxClearsTheSplit) {
  LoadWorld(WideRoom());
  const float split = cm_world.sectors[1].dist;
  gentity_s *ent = PlacePlayerBox(100, split, 0, 0);  // straddles the root's split
  svEntity_s *sve = &sv.svEntities[100];
  EXPECT_EQ(sve->worldSector, 1);
  PlacePlayerBox(100, split + 5, 0, 0);
  EXPECT_EQ(sve->worldSector, 1);
  EXPECT_FLOAT_EQ(sve->linkmin[0], split + 5 - 16);
  PlacePlayerBox(100, split + 1000, 0, 0);
  EXPECT_NE(sve->worldSector, 1);
  EXPECT_EQ(cm_world.sectors[sve->worldSector].parent, 1);
  EXPECT_EQ(cm_world.sectors[1].children[0], sve->worldSector);
  // A link min exactly on the split straddles it: the entity goes back up to the root.
  ent->r.worldOrigin[0] = split + 1 + 15;
  SV_LinkEntity(ent);
  EXPECT_FLOAT_EQ(sve->linkmin[0], split);
  EXPECT_EQ(sve->worldSector, 1);
}

TEST_F(WorldTest, SectorsOf512UnitsOrLessGetNoChildren) {
  // World bounds 2 x 512 (or 2 x 513) wide in x: an entity wholly on one side of the root's split
  // reaches a box of 512 (or 513) units, which is too small for a child (or just large enough).
  for (const float half : {512.0f, 513.0f}) {
    LoadWorld(WideRoom());
    cm_world.mins[0] = 0;
    cm_world.maxs[0] = 2 * half;
    cm_world.mins[1] = 0;
    cm_world.maxs[1] = 100;
    cm_world.sectors[1].axis = 0;
    cm_world.sectors[1].dist = half;
    PlacePlayerBox(100, half + 100, 50, 0);
    const uint16_t sector = sv.svEntities[100].worldSector;
    if (half == 512.0f) {
      EXPECT_EQ(sector, 1);
      EXPECT_EQ(cm_world.sectors[1].children[0], 0);
    } else {
      EXPECT_EQ(sector, cm_world.sectors[1].children[0]);
      EXPECT_EQ(sector, 2) << "the head of the free list";
      EXPECT_EQ(cm_world.sectors[sector].axis, 0);
      EXPECT_FLOAT_EQ(cm_world.sectors[sector].dist, half * 1.5f);
      EXPECT_EQ(cm_world.sectors[sector].entityContents, CONTENTS_BODY);
    }
    ASSERT_NO_FATAL_FAILURE(CheckTree());
  }
}

TEST_F(WorldTest, AreaQueryWithNoRoomReturnsNothing) {
  LoadWorld(WideRoom());
  PlacePlayerBox(100, 0, 0, 0);
  const vec3_t mins = {-100, -100, -100};
  const vec3_t maxs = {100, 100, 100};
  int list[1];
  EXPECT_EQ(CM_AreaEntities(mins, maxs, list, 0, CONTENTS_BODY), 0);
  EXPECT_EQ(CM_AreaEntities(mins, maxs, list, 1, CONTENTS_BODY), 1);
  EXPECT_EQ(list[0], 100);
  EXPECT_EQ(CM_AreaEntities(mins, maxs, list, 1, CONTENTS_SOLID), 0);
}

TEST_F(WorldTest, LinkPacksSolidAndWidensTheAbsoluteBox) {
  LoadWorld(cm_test::RoomMap());
  struct Case {
    vec3_t mins, maxs;
    int contents;
    int solid;
  } cases[] = {
      {{-15, -15, 0}, {15, 15, 70}, CONTENTS_BODY, 15 | 1 << 8 | 102 << 16},
      {{-300, -300, -300}, {300, 300, 300}, CONTENTS_SOLID, 255 | 255 << 8 | 255 << 16},
      {{-0.5f, -0.5f, 2}, {0.5f, 0.5f, -40}, CONTENTS_SOLID, 1 | 1 << 8 | 1 << 16},
      {{-15, -15, 0}, {15, 15, 70}, CONTENTS_TRIGGER, 0},
  };
  for (const Case &c : cases) {
    const vec3_t origin = {10, 20, 30};
    gentity_s *ent = Place(200, origin, c.mins, c.maxs, c.contents);
    EXPECT_EQ(ent->s.solid, c.solid);
    EXPECT_EQ(ent->r.isLinked, 1);
    EXPECT_FLOAT_EQ(ent->r.absmin[0], 10 + c.mins[0] - 1);
    EXPECT_FLOAT_EQ(ent->r.absmax[2], 30 + c.maxs[2] + 1);
  }
  // A rotated brush model: a cube of its bounding radius, widened by 1; its solid is 0xFFFFFF.
  gentity_s *pillar = PlaceBrushModel(201, 1, 300, 45.0004f, CONTENTS_SOLID);
  EXPECT_EQ(pillar->r.worldAngles[1], 45.0f) << "angles snap to whole degrees";
  EXPECT_EQ(pillar->s.solid, 0xFFFFFF);
  const float r = RadiusFromBounds(pillar->r.mins, pillar->r.maxs);
  EXPECT_FLOAT_EQ(pillar->r.absmin[0], 300 - r - 1);
  EXPECT_FLOAT_EQ(pillar->r.absmax[2], r + 1);
  // Contents 0: linked for snapshots but not in the tree.
  gentity_s *ghost = PlacePlayerBox(202, 0, 0, 0, 0);
  EXPECT_EQ(ghost->r.isLinked, 1);
  EXPECT_EQ(sv.svEntities[202].worldSector, 0);
  EXPECT_GT(sv.svEntities[202].numClusters, 0);
}

// The nearest of the world and every entity, by brute force: what the sector walks must find.
// The nearest hit of the world and every linked entity but `pass`.
trace_t BruteTrace(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, int mask,
                   int pass = -1) {
  trace_t best;
  CM_BoxTrace(&best, start, end, mins, maxs, 0, mask);
  best.hitId = best.fraction < 1.0f ? ENTITYNUM_WORLD : 0;
  for (int i = 0; i < MAX_GENTITIES_GAME; ++i) {
    const gentity_s &e = g_ents[i];
    if (i == pass || !sv.svEntities[i].worldSector || !(e.r.contents & mask)) continue;
    trace_t t;
    SV_ClipToEntity(&t, start, mins, maxs, end, i, mask);
    if (t.fraction < best.fraction) {
      best = t;
      best.hitId = static_cast<unsigned short>(i);
    }
  }
  return best;
}

TEST_F(WorldTest, EntityTracesFindTheNearestHitAsEveryEntityWould) {
  LoadWorld(WideRoom());
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> x(-2000, 2000), y(-1000, 1000), z(1, 400);
  for (int i = 0; i < 400; ++i) PlacePlayerBox(72 + i, x(rng), y(rng), z(rng) - 1, i % 3 ? CONTENTS_BODY : CONTENTS_SOLID);
  ASSERT_NO_FATAL_FAILURE(CheckTree());
  const vec3_t zero = {0, 0, 0};
  const vec3_t boxMins = {-8, -8, -8};
  const vec3_t boxMaxs = {8, 8, 8};
  int disagreements = 0;
  for (int k = 0; k < 400; ++k) {
    const vec3_t start = {x(rng), y(rng), z(rng) + 20};
    const vec3_t end = {x(rng), y(rng), z(rng) + 20};
    const bool box = k % 2;
    const float *mins = box ? boxMins : zero;
    const float *maxs = box ? boxMaxs : zero;
    trace_t got;
    IgnoreEntParams ignore;
    SV_SetupIgnoreEntParams(&ignore, ENTITYNUM_NONE);
    SV_Trace(&got, start, mins, maxs, end, &ignore, CONTENTS_SOLID | CONTENTS_BODY, 0, nullptr, 0);
    const trace_t want = BruteTrace(start, mins, maxs, end, CONTENTS_SOLID | CONTENTS_BODY);
    if (got.fraction != want.fraction || (got.fraction < 1.0f && got.hitId != want.hitId)) ++disagreements;
    EXPECT_FLOAT_EQ(got.fraction, want.fraction) << "trace " << k;
    int hit = 0;
    SV_SightTrace(&hit, start, mins, maxs, end, ENTITYNUM_NONE, ENTITYNUM_NONE, CONTENTS_SOLID | CONTENTS_BODY);
    EXPECT_EQ(hit != 0, want.fraction < 1.0f) << "sight " << k << " hit " << hit << " box " << box << " from "
                                              << start[0] << " " << start[1] << " " << start[2] << " to " << end[0]
                                              << " " << end[1] << " " << end[2] << " fraction " << got.fraction;
    EXPECT_EQ(SV_TracePassed(start, mins, maxs, end, ENTITYNUM_NONE, ENTITYNUM_NONE,
                             CONTENTS_SOLID | CONTENTS_BODY, 0, nullptr, 0),
              want.fraction < 1.0f ? 0 : 1)
        << "passed " << k;
  }
  EXPECT_EQ(disagreements, 0);
}

// Few players, so that many sectors hold one: each moves passing itself by, and the walk, which
// skips the parts of the tree that hold only the mover, still meets every other player on its way.
TEST_F(WorldTest, MoversPassThemselvesButMeetTheirNeighbours) {
  LoadWorld(WideRoom());
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> x(-2000, 2000), y(-1000, 1000), step(-700, 700);
  constexpr int kPlayers = 24;
  for (int i = 0; i < kPlayers; ++i) PlacePlayerBox(72 + i, x(rng), y(rng), 0, CONTENTS_BODY);
  ASSERT_NO_FATAL_FAILURE(CheckTree());
  const vec3_t mins = {-15, -15, 0};
  const vec3_t maxs = {15, 15, 70};
  int hits = 0;
  for (int k = 0; k < 2000; ++k) {
    const int mover = 72 + k % kPlayers;
    const float *o = g_ents[mover].r.worldOrigin;
    const vec3_t start = {o[0], o[1], o[2] + 1};
    const vec3_t end = {o[0] + step(rng), o[1] + step(rng), o[2] + 1};
    trace_t got;
    IgnoreEntParams ignore;
    SV_SetupIgnoreEntParams(&ignore, mover);
    SV_Trace(&got, start, mins, maxs, end, &ignore, CONTENTS_SOLID | CONTENTS_BODY, 0, nullptr, 0);
    const trace_t want = BruteTrace(start, mins, maxs, end, CONTENTS_SOLID | CONTENTS_BODY, mover);
    ASSERT_EQ(got.fraction, want.fraction) << "trace " << k;
    if (got.fraction < 1.0f) {
      ASSERT_EQ(got.hitId, want.hitId) << "trace " << k;
    }
    if (want.hitId != 0 && want.hitId != ENTITYNUM_WORLD) ++hits;
  }
  EXPECT_GT(hits, 20);
}

// The box walk as it is written down: from the root, each sector's test, then every entity of its
// list in order whose link contents match, then the split. The found order decides ties, so the
// walk of SV_Trace must hand the same entities over in the same order.
void LiteralBoxWalk(moveclip_t *clip, uint16_t sectorNum, PathPoint p1, PathPoint p2, trace_t *trace) {
  while (sectorNum) {
    const worldSector_t &sector = cm_world.sectors[sectorNum];
    if (!(clip->contentmask & sector.entityContents) || !(clip->contentmask & sector.linkContents)) return;
    for (uint16_t link = sector.entityHead; link; link = sv.svEntities[link - 1].nextEntityInWorldSector) {
      if (clip->contentmask & sv.svEntities[link - 1].linkcontents) {
        SV_ClipMoveToEntity(clip, &sv.svEntities[link - 1], trace);
      }
    }
    const float t1 = p1.p[sector.axis] - sector.dist;
    const float t2 = p2.p[sector.axis] - sector.dist;
    const float o = clip->outerSize[sector.axis];
    if (std::min(t1, t2) >= o) {
      sectorNum = sector.children[0];
      continue;
    }
    if (std::max(t1, t2) <= -o) {
      sectorNum = sector.children[1];
      continue;
    }
    if (p1.p[3] >= trace->fraction) return;
    const float d = t2 - t1;
    if (d == 0.0f) {
      LiteralBoxWalk(clip, sector.children[0], p1, p2, trace);
      sectorNum = sector.children[1];
      continue;
    }
    const float from = d >= 0.0f ? -t1 : t1;
    const float f1 = std::min((from + o) / std::fabs(d), 1.0f);
    const float f2 = std::max((from - o) / std::fabs(d), 0.0f);
    const int nearChild = d >= 0.0f ? 1 : 0;
    LiteralBoxWalk(clip, sector.children[nearChild], p1, CM_Lerp(p1, p2, f1), trace);
    p1 = CM_Lerp(p1, p2, f2);
    sectorNum = sector.children[nearChild ^ 1];
  }
}

// SV_Trace for a box with LiteralBoxWalk in place of its own walk.
trace_t LiteralBoxTrace(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, int pass,
                        int mask) {
  trace_t trace;
  CM_BoxTrace(&trace, start, end, mins, maxs, 0, mask);
  if (trace.fraction != 1.0f) {
    trace.hitType = TRACE_HITTYPE_ENTITY;
    trace.hitId = ENTITYNUM_WORLD;
    if (trace.fraction == 0.0f) return trace;
  } else {
    trace.hitType = TRACE_HITTYPE_NONE;
    trace.hitId = 0;
  }
  IgnoreEntParams ignore;
  SV_SetupIgnoreEntParams(&ignore, pass);
  moveclip_t clip;
  for (int i = 0; i < 3; ++i) {
    const float half = (maxs[i] - mins[i]) * 0.5f;
    const float centre = (mins[i] + maxs[i]) * 0.5f;
    clip.mins[i] = -half;
    clip.maxs[i] = half;
    clip.outerSize[i] = half + 1.0f;
    clip.extents.start[i] = start[i] + centre;
    clip.extents.end[i] = end[i] + centre;
    clip.sweptMins[i] = std::min(clip.extents.start[i], clip.extents.end[i]) - half;
    clip.sweptMaxs[i] = std::max(clip.extents.start[i], clip.extents.end[i]) + half;
  }
  clip.extentsReady = 0;
  clip.passEntityNum = ignore.baseEntity;
  clip.passOwnerNum = ignore.parentEntity;
  clip.contentmask = mask;
  const PathPoint p1 = {{clip.extents.start[0], clip.extents.start[1], clip.extents.start[2], 0.0f}};
  const PathPoint p2 = {{clip.extents.end[0], clip.extents.end[1], clip.extents.end[2], trace.fraction}};
  LiteralBoxWalk(&clip, 1, p1, p2, &trace);
  return trace;
}

// Players on a coarse grid, and stacks of three bodies at one origin whose boxes differ only in
// their y extent (15, 300, 700): their capsules are the same, so a path meets the three at one
// fraction, while the longer boxes straddle more splits and sit in higher sectors. Each trace finds
// the entity the literal walk finds, to the bit, while bodies move, leave and come back.
TEST_F(WorldTest, BoxTracesMeetTheEntitiesInTheOrderOfTheWalkFromTheRoot) {
  for (const bool huge : {false, true}) {
    SCOPED_TRACE(huge ? "huge room" : "room");
    BoxTracesMeetTheEntitiesInTheOrderOfTheWalkFromTheRoot(huge ? HugeRoom() : WideRoom());
    int deepest = 0;
    for (int i = 0; i < MAX_GENTITIES_GAME; ++i) {
      if (sv.svEntities[i].worldSector) deepest = std::max<int>(deepest, cm_world.regions[sv.svEntities[i].worldSector].depth);
    }
    EXPECT_EQ(deepest > CM_WORLD_PATH_SECTORS, huge) << deepest;
  }
}

void WorldTest::BoxTracesMeetTheEntitiesInTheOrderOfTheWalkFromTheRoot(const bspwriter::Map &map) {
  LoadWorld(map);
  std::mt19937 rng(23);
  constexpr int kPlayers = 40;
  constexpr int kStacks = 12;
  constexpr int kFirstStack = kPlayers;
  auto grid = [&](int cells, float step) { return static_cast<float>(static_cast<int>(rng() % cells) - cells / 2) * step; };
  auto placePlayer = [&](int num) { PlacePlayerBox(num, grid(48, 60), grid(24, 60), 0, CONTENTS_BODY); };
  auto placeStack = [&](int stack) {
    const vec3_t origin = {grid(48, 60), grid(24, 60), 0};
    const float lengths[] = {15, 300, 700};
    for (int k = 0; k < 3; ++k) {
      const vec3_t mins = {-15, -lengths[k], 0}, maxs = {15, lengths[k], 70};
      Place(kFirstStack + 3 * stack + k, origin, mins, maxs, CONTENTS_BODY);
    }
  };
  for (int i = 0; i < kPlayers; ++i) placePlayer(i);
  for (int i = 0; i < kStacks; ++i) placeStack(i);
  // Boxes wider than the grid's gap between rows meet players of three rows on one face.
  const vec3_t boxes[][2] = {{{-15, -15, 0}, {15, 15, 70}}, {{-50, -8, 0}, {50, 8, 50}},
                             {{-8, -50, 0}, {8, 50, 50}}, {{-2, -2, 0}, {2, 2, 2}}};
  int entityHits = 0;
  int stackHits = 0;
  for (int k = 0; k < 6000; ++k) {
    if (k % 10 == 0) {
      const int num = static_cast<int>(rng() % kPlayers);
      const float *o = g_ents[num].r.worldOrigin;
      switch (rng() % 5) {
        case 0: SV_UnlinkEntity(&g_ents[num]); break;
        case 1: PlacePlayerBox(num, o[0] + grid(5, 8), o[1] + grid(5, 8), 0, CONTENTS_BODY); break;
        case 2: placeStack(static_cast<int>(rng() % kStacks)); break;
        default: placePlayer(num); break;
      }
    }
    const int mover = static_cast<int>(rng() % (kPlayers + 1));
    const bool ownPath = mover < kPlayers && sv.svEntities[mover].worldSector;
    const float *o = g_ents[ownPath ? mover : 0].r.worldOrigin;
    const vec3_t start = {ownPath ? o[0] : grid(48, 60), ownPath ? o[1] : grid(24, 60), 1};
    const float reach = rng() % 3 ? 60.0f : 600.0f;
    const int along = static_cast<int>(rng() % 3);  // 0, 1: along that axis only
    const vec3_t end = {start[0] + (along == 1 ? 0 : grid(9, reach / 4)),
                        start[1] + (along == 0 ? 0 : grid(9, reach / 4)), 1};
    const int pass = mover < kPlayers ? mover : ENTITYNUM_NONE;
    const vec3_t *box = boxes[rng() % 4];
    // Mostly without the player-blocking bit, so that players block each other.
    const int mask = rng() % 4 ? CONTENTS_SOLID | CONTENTS_BODY : MASK_PLAYER;
    trace_t got;
    G_TraceCapsule(&got, start, box[0], box[1], end, pass, mask);
    const trace_t want = LiteralBoxTrace(start, box[0], box[1], end, pass, mask);
    ASSERT_EQ(got.hitId, want.hitId) << "trace " << k;
    ASSERT_EQ(memcmp(&got, &want, sizeof(got)), 0) << "trace " << k;
    if (want.hitType == TRACE_HITTYPE_ENTITY && want.hitId != ENTITYNUM_WORLD) {
      ++entityHits;
      stackHits += want.hitId >= kFirstStack;
    }
  }
  ASSERT_NO_FATAL_FAILURE(CheckTree());
  EXPECT_GT(entityHits, 150);
  EXPECT_GT(stackHits, 50);
}

TEST_F(WorldTest, TraceRecordsAnEntityOnlyWhenNearerThanTheWorld) {
  LoadWorld(cm_test::RoomMap());
  // The crate's near face is at x = 100; an entity before it wins, one behind it does not.
  const vec3_t start = {0, 0, 32};
  const vec3_t end = {200, 0, 32};
  const vec3_t zero = {0, 0, 0};
  IgnoreEntParams ignore;
  SV_SetupIgnoreEntParams(&ignore, ENTITYNUM_NONE);
  trace_t t;
  PlacePlayerBox(300, 150, 0, 0);  // inside the crate's span: the crate is nearer
  SV_Trace(&t, start, zero, zero, end, &ignore, CONTENTS_SOLID | CONTENTS_BODY, 0, nullptr, 0);
  EXPECT_EQ(t.hitId, ENTITYNUM_WORLD);
  EXPECT_EQ(t.hitType, TRACE_HITTYPE_ENTITY);
  PlacePlayerBox(301, 50, 0, 0);
  SV_Trace(&t, start, zero, zero, end, &ignore, CONTENTS_SOLID | CONTENTS_BODY, 0, nullptr, 0);
  EXPECT_EQ(t.hitId, 301);
  EXPECT_NEAR(t.fraction, (35 - 0.125f) / 200.0f, 1e-5) << "the box face at x = 35, less the set-back";
  EXPECT_EQ(t.contents, CONTENTS_BODY);
  // Ignored as the trace's own entity.
  SV_SetupIgnoreEntParams(&ignore, 301);
  SV_Trace(&t, start, zero, zero, end, &ignore, CONTENTS_SOLID | CONTENTS_BODY, 0, nullptr, 0);
  EXPECT_EQ(t.hitId, ENTITYNUM_WORLD);
  // Nothing hit: no entity, no world.
  const vec3_t up = {0, 0, 100};
  SV_Trace(&t, start, zero, zero, up, &ignore, CONTENTS_SOLID | CONTENTS_BODY, 0, nullptr, 0);
  EXPECT_EQ(t.fraction, 1.0f);
  EXPECT_EQ(t.hitType, TRACE_HITTYPE_NONE);
  EXPECT_EQ(t.hitId, 0);
}

TEST_F(WorldTest, PlayersPassEachOtherWithoutTeamsWhenBlockingIsOff) {
  LoadWorld(cm_test::RoomMap());
  g_FFAPlayerCanBlock = Cvar_RegisterBool("g_FFAPlayerCanBlock", qtrue, 0, "");
  const vec3_t mins = {-15, -15, 0};
  const vec3_t maxs = {15, 15, 70};
  const vec3_t start = {-300, 100, 1};
  const vec3_t end = {-100, 100, 1};
  PlacePlayerBox(0, -300, 100, 1, CONTENTS_BODY);
  PlacePlayerBox(1, -200, 100, 1, CONTENTS_BODY);  // another player in the way
  gentity_s *owned = PlacePlayerBox(80, -150, 140, 1, CONTENTS_BODY | PLAYER_BLOCK);
  owned->r.ownerNum.number = 2;  // owned by player 1
  auto hitOf = [&]() {
    trace_t t;
    G_TraceCapsule(&t, start, mins, maxs, end, 0, MASK_PLAYER);
    return t.fraction < 1.0f ? static_cast<int>(t.hitId) : -1;
  };
  EXPECT_EQ(hitOf(), 1);
  Cvar_Set("g_FFAPlayerCanBlock", "0");
  EXPECT_NE(hitOf(), 1) << "players pass through each other";
  // An owner-less blocker still blocks.
  PlacePlayerBox(81, -120, 100, 1, CONTENTS_BODY | PLAYER_BLOCK);
  EXPECT_EQ(hitOf(), 81);
  Cvar_Set("g_FFAPlayerCanBlock", "1");
}

TEST_F(WorldTest, ABrushModelTurnedAQuarterBlocksAlongItsTurnedShape) {
  LoadWorld(cm_test::RoomMap());
  // The second inline model is a slab 16 wide along x and 128 along y; turned 90 degrees it lies
  // along x from 236 to 364 around its origin at x = 300.
  PlaceBrushModel(300, 2, 300, 90, CONTENTS_SOLID);
  const vec3_t mins = {-1, -1, -1};
  const vec3_t maxs = {1, 1, 1};
  const vec3_t start = {100, 0, 64};
  const vec3_t end = {450, 0, 64};
  trace_t t;
  G_TraceCapsule(&t, start, mins, maxs, end, ENTITYNUM_NONE, CONTENTS_SOLID);
  EXPECT_EQ(t.hitId, 300);
  EXPECT_NEAR(t.fraction, (235 - 100) / 350.0f, 0.01f) << "the turned slab's end, not its unturned face at 292";
  // Beside its turned shape, where the unturned slab would stand.
  const vec3_t besideStart = {100, 40, 64};
  const vec3_t besideEnd = {450, 40, 64};
  G_TraceCapsule(&t, besideStart, mins, maxs, besideEnd, ENTITYNUM_NONE, CONTENTS_SOLID);
  EXPECT_EQ(t.fraction, 1.0f);
}

TEST_F(WorldTest, AnOwnedMoverPassesItsOwnersOtherEntitiesAndItsOwn) {
  LoadWorld(cm_test::RoomMap());
  const vec3_t mins = {-4, -4, -4};
  const vec3_t maxs = {4, 4, 4};
  const vec3_t start = {-300, 100, 30};
  const vec3_t end = {-50, 100, 30};
  gentity_s *mover = PlacePlayerBox(90, -320, 100, 1, CONTENTS_SOLID);
  mover->r.ownerNum.number = 2;  // owned by entity 1
  PlacePlayerBox(1, -400, 300, 1, CONTENTS_SOLID);
  gentity_s *sibling = PlacePlayerBox(91, -250, 100, 1, CONTENTS_SOLID);
  sibling->r.ownerNum.number = 2;  // owned by entity 1 too
  gentity_s *carried = PlacePlayerBox(92, -200, 100, 1, CONTENTS_SOLID);
  carried->r.ownerNum.number = 91;  // owned by the mover itself
  PlacePlayerBox(93, -150, 100, 1, CONTENTS_SOLID);  // nobody's
  trace_t t;
  G_TraceCapsule(&t, start, mins, maxs, end, 90, CONTENTS_SOLID);
  EXPECT_EQ(t.hitId, 93) << "the sibling and the mover's own entity are passed";
  // Traced by nobody, the first of them blocks.
  G_TraceCapsule(&t, start, mins, maxs, end, ENTITYNUM_NONE, CONTENTS_SOLID);
  EXPECT_EQ(t.hitId, 91);
}

TEST_F(WorldTest, PointContentsAddTriggersButNeverThePassEntity) {
  LoadWorld(cm_test::RoomMap());
  gentity_s *trigger = PlaceBrushModel(400, 1, 300, 0, cm.cmodels[1].leaf.brushContents);
  const vec3_t inside = {300, 0, 64};
  const int c = trigger->r.contents;
  EXPECT_EQ(SV_PointContents(inside, ENTITYNUM_NONE, -1) & c, c);
  EXPECT_EQ(SV_PointContents(inside, ENTITYNUM_NONE, ~c) & c, 0);
  EXPECT_EQ(SV_PointContents(inside, 400, -1) & c, 0);
  // A box entity adds nothing: its temporary box answers point contents with 0.
  PlacePlayerBox(401, 0, 0, 0);
  const vec3_t inBox = {0, 0, 10};
  EXPECT_EQ(SV_PointContents(inBox, ENTITYNUM_NONE, CONTENTS_BODY), 0);
}

TEST_F(WorldTest, SightTracesNameTheirBlockerAndTryItFirst) {
  LoadWorld(cm_test::RoomMap());
  const vec3_t zero = {0, 0, 0};
  const vec3_t start = {0, 0, 32};
  const vec3_t end = {200, 0, 32};
  const int crate = CM_BoxSightTrace(0, start, end, zero, zero, 0, CONTENTS_SOLID);
  ASSERT_GT(crate, 0);
  ASSERT_LE(crate, cm.numBrushes);
  const cbrush_t &b = cm.brushes[crate - 1];
  EXPECT_FLOAT_EQ(b.mins[0], 100);
  EXPECT_EQ(CM_BoxSightTrace(crate, start, end, zero, zero, 0, CONTENTS_SOLID), crate);
  // Clear paths, ends on a face, still points.
  const vec3_t face = {100, 0, 32};
  EXPECT_EQ(CM_BoxSightTrace(0, start, face, zero, zero, 0, CONTENTS_SOLID), 0);
  EXPECT_EQ(CM_BoxSightTrace(0, start, start, zero, zero, 0, CONTENTS_SOLID), 0);
  const vec3_t inCrate = {130, 0, 32};
  EXPECT_EQ(CM_BoxSightTrace(0, inCrate, inCrate, zero, zero, 0, CONTENTS_SOLID), crate);
  EXPECT_EQ(CM_BoxSightTrace(0, inCrate, end, zero, zero, 0, CONTENTS_SOLID), crate) << "no start-solid exception";
  // The temporary box blocks with -1.
  const vec3_t bmins = {90, -10, 0};
  const vec3_t bmaxs = {110, 10, 64};
  const int box = CM_TempBoxModel(bmins, bmaxs);
  EXPECT_EQ(CM_BoxSightTrace(0, start, end, zero, zero, box, -1), -1);
  const vec3_t high = {0, 0, 200};
  const vec3_t highEnd = {200, 0, 200};
  EXPECT_EQ(CM_BoxSightTrace(0, high, highEnd, zero, zero, CM_TempBoxModel(bmins, bmaxs), -1), 0);
  // A long path that stops 50 units short of a player's capsule in its line is clear, however long.
  const vec3_t pmins = {200, -15, 0};
  const vec3_t pmaxs = {230, 15, 70};
  for (const float from : {-100.0f, -1000.0f, -4000.0f}) {
    const vec3_t far = {from, 0, 35};
    const vec3_t shortOf = {150, 0, 35};
    EXPECT_EQ(CM_BoxSightTrace(0, far, shortOf, zero, zero, CM_TempBoxModel(pmins, pmaxs), -1), 0) << from;
    const vec3_t above = {from, 0, 300};
    const vec3_t shortOfTop = {150, 0, 120};  // towards the top sphere
    EXPECT_EQ(CM_BoxSightTrace(0, above, shortOfTop, zero, zero, CM_TempBoxModel(pmins, pmaxs), -1), 0) << from;
    const vec3_t through = {400, 0, 35};
    EXPECT_EQ(CM_BoxSightTrace(0, far, through, zero, zero, CM_TempBoxModel(pmins, pmaxs), -1), -1) << from;
  }
}

TEST_F(WorldTest, TransformedSightTracesTurnThePathIntoTheModelFrame) {
  LoadWorld(cm_test::RoomMap());
  const int wall = CM_InlineModel(2);  // (-8, -64, 0)-(8, 64, 128): thin in x
  const vec3_t zero = {0, 0, 0};
  const vec3_t origin = {0, 0, 0};
  const vec3_t start = {-100, 30, 64};
  const vec3_t end = {100, 30, 64};
  const vec3_t straight = {0, 0, 0};
  const vec3_t turned = {0, 90, 0};
  EXPECT_NE(CM_TransformedBoxSightTrace(0, start, end, zero, zero, wall, -1, origin, straight), 0);
  // Turned by 90 degrees the wall lies along x, 16 thick in y: a path at y = 30 passes it.
  EXPECT_EQ(CM_TransformedBoxSightTrace(0, start, end, zero, zero, wall, -1, origin, turned), 0);
  const vec3_t across0 = {30, -100, 64};
  const vec3_t across1 = {30, 100, 64};
  EXPECT_NE(CM_TransformedBoxSightTrace(0, across0, across1, zero, zero, wall, -1, origin, turned), 0);
}

// A corridor of 40 posts, each in leafs of its own: an entity links the clusters of the leafs its
// box touches in the query's order, at most 16, and past the 16th remembers the cluster of the
// query's last leaf so that visibility can scan the clusters beyond.
TEST_F(WorldTest, LinksStoreAtMostSixteenClustersAndThenTheLastLeafsCluster) {
  bspwriter::Map map;
  map.visibility = true;
  map.maxLeafBrushes = 1;
  map.brushes = {Box({-16, -64, -16}, {40 * 64 + 16, 64, 0}, cm_test::kFloor)};
  for (int i = 0; i < 40; ++i) {
    const float x = static_cast<float>(i * 64);
    map.brushes.push_back(Box({x, 32, 0}, {x + 16, 48, 64}, cm_test::kCrate));
  }
  map.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  LoadWorld(map);

  struct Expected {
    std::vector<int> clusters;
    int last;
  };
  const auto query = [](const gentity_s *ent) {
    uint16_t leafs[128];
    int lastLeaf = 0;
    const int n = CM_BoxLeafnums(ent->r.absmin, ent->r.absmax, leafs, 128, &lastLeaf);
    Expected e{{}, 0};
    for (int i = 0; i < n && e.clusters.size() < MAX_ENT_CLUSTERS; ++i) {
      const int cluster = CM_LeafCluster(leafs[i]);
      if (cluster != -1) e.clusters.push_back(cluster);
    }
    if (e.clusters.size() == MAX_ENT_CLUSTERS) e.last = CM_LeafCluster(lastLeaf);
    return e;
  };
  const struct {
    float length;
    bool sixteen;
  } cases[] = {{40 * 64, true}, {4 * 64, false}};
  for (const auto &c : cases) {
    const vec3_t origin = {0, 0, 8};
    const vec3_t mins = {0, -8, 0};
    const vec3_t maxs = {c.length, 8, 8};
    gentity_s *ent = Place(300, origin, mins, maxs, CONTENTS_SOLID);
    const svEntity_s &sve = sv.svEntities[300];
    const Expected want = query(ent);
    ASSERT_EQ(sve.numClusters, static_cast<int>(want.clusters.size()));
    EXPECT_EQ(sve.numClusters == MAX_ENT_CLUSTERS, c.sixteen) << c.length;
    for (int i = 0; i < sve.numClusters; ++i) EXPECT_EQ(sve.clusternums[i], want.clusters[i]) << i;
    EXPECT_EQ(sve.lastCluster, want.last);
    if (c.sixteen) {
      EXPECT_GT(sve.lastCluster, sve.clusternums[MAX_ENT_CLUSTERS - 1]) << "clusters past the stored ones";
    } else {
      EXPECT_GE(sve.numClusters, 2) << "a box over four posts touches more than one leaf";
    }
  }
  // Entities sent to everybody or to nobody store no clusters, and stay linked.
  gentity_s *loud = &g_ents[301];
  loud->r.svFlags = SVF_BROADCAST;
  const vec3_t origin = {0, 0, 8};
  const vec3_t mins = {0, -8, 0};
  const vec3_t maxs = {40 * 64, 8, 8};
  Place(301, origin, mins, maxs, CONTENTS_SOLID);
  EXPECT_EQ(sv.svEntities[301].numClusters, 0);
  EXPECT_EQ(sv.svEntities[301].lastCluster, 0);
  EXPECT_EQ(loud->r.isLinked, 1);
}

}  // namespace

namespace {

// The box test's answer for one box as it reads, face by face (CM_TraceBox, not inlined).
bool BoxRejects(const TraceExtents &path, const float *mins, const float *maxs, float fraction) {
  return CM_TraceBox(&path, mins, maxs, fraction) != 0;
}

}  // namespace

// Whether a point trace passes a player by (his hit-location box and his linked box both rejected by
// the box test before the fraction): over random paths, boxes and fractions, and paths with ends on
// faces, axes without motion, fractions equal to a face's own entry product and non-finite values,
// the answer is the box test's on both boxes; an entity that is not a hit-box one is never passed by.
TEST(PointTracePassesActorTest, APlayerIsPassedByExactlyWhenTheBoxTestRejectsBothOfHisBoxes) {
  std::mt19937 random(64);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  static gentity_s touch;
  memset(&touch, 0, sizeof(touch));
  touch.r.svFlags = 0x02;
  const float actorMins[3] = {-64.0f, -64.0f, -32.0f}, actorMaxs[3] = {64.0f, 64.0f, 72.0f};
  int passed = 0, kept = 0, atEntry = 0;
  for (int n = 0; n < 200000; ++n) {
    pointtrace_t clip{};
    for (int i = 0; i < 3; ++i) {
      touch.r.worldOrigin[i] = 300.0f * unit(random);
      touch.r.absmin[i] = touch.r.worldOrigin[i] - (i == 2 ? 1.0f : 16.0f) + 20.0f * unit(random);
      touch.r.absmax[i] = touch.r.absmin[i] + 80.0f * std::fabs(unit(random));
      clip.extents.start[i] = 500.0f * unit(random);
      clip.extents.end[i] = n % 4 == 0 ? clip.extents.start[i] + 8192.0f * unit(random) : 500.0f * unit(random);
    }
    const int axis = n % 3;
    // Ends on a face of either box, and axes the path does not move along.
    float bound[3][2];
    for (int i = 0; i < 3; ++i) {
      bound[i][0] = n % 2 ? touch.r.worldOrigin[i] + actorMins[i] : touch.r.absmin[i];
      bound[i][1] = n % 2 ? touch.r.worldOrigin[i] + actorMaxs[i] : touch.r.absmax[i];
    }
    if (n % 7 == 0) clip.extents.start[axis] = bound[axis][n % 14 == 0];
    if (n % 11 == 0) clip.extents.end[axis] = bound[axis][n % 22 == 0];
    if (n % 13 == 0) clip.extents.end[axis] = clip.extents.start[axis];
    if (n % 997 == 0) clip.extents.end[axis] = n % 2 ? NAN : INFINITY;
    CM_CalcTraceExtents(&clip.extents);
    float fraction = n % 5 == 0 ? 1.0f : std::fabs(unit(random));
    if (n % 3 == 0) {
      // The face's own entry product, so that a compare one way or the other shows.
      const int side = (n / 3) % 2;
      const float t = (clip.extents.start[axis] - bound[axis][side]) * clip.extents.invDelta[axis];
      if (t > 0.0f && t <= 1.0f) {
        fraction = n % 9 == 0 ? std::nextafter(t, 2.0f) : t;
        ++atEntry;
      }
    }
    float actorLo[3], actorHi[3];
    for (int i = 0; i < 3; ++i) {
      actorLo[i] = touch.r.worldOrigin[i] + actorMins[i];
      actorHi[i] = touch.r.worldOrigin[i] + actorMaxs[i];
    }
    const bool plain = BoxRejects(clip.extents, actorLo, actorHi, fraction) &&
                       BoxRejects(clip.extents, touch.r.absmin, touch.r.absmax, fraction);
    ASSERT_EQ(SV_PointTracePassesActor(&clip, &touch, fraction), plain) << "case " << n << " at " << fraction;
    (plain ? passed : kept) += 1;
  }
  EXPECT_GT(passed, 40000);
  EXPECT_GT(kept, 5000);
  EXPECT_GT(atEntry, 20000);
  pointtrace_t clip{};
  clip.extents.end[0] = 1000.0f;
  CM_CalcTraceExtents(&clip.extents);
  for (int flags : {0, 0x04, 0x06}) {
    touch.r.svFlags = flags;
    EXPECT_FALSE(SV_PointTracePassesActor(&clip, &touch, 1.0f)) << "flags " << flags;
  }
}
