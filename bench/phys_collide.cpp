// Speed of the physics collision on the sample map (its brushes plus a terrain of 4,608 triangles
// the map writer adds): 200 boxes and capsules resting on the floor and the stairs.
// - The world collider (leaves, leaf-brush trees, AABB trees) against a plain loop that runs the
//   same narrow-phase test against every world brush and every terrain partition: contacts a
//   second of each, and the ratio.
// - The space's pair tests (bounding boxes, then the collider) against colliding every pair.
// Aim: at least 20 times the plain loops on both. ZARVO_BENCH_SHORT=1 runs a few rounds.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "../tests/support/cm_engine.h"
#include "bench_short.h"
#include "physics/phys_contact.h"
#include "physics/phys_geom.h"
#include "../tools/samplecontent/sample_map.h"

namespace {

constexpr int kShapes = 200;
constexpr int kTerrainCells = 48;  // 48 x 48 cells, two triangles each
constexpr float kRestDepth = 0.25f;

int g_sink;

void LoadSampleMapWithTerrain() {
  bspwriter::Map map = SampleMap_Describe();
  // Only the brushes count here: the static props of the entity text would load models.
  map.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  bspwriter::Terrain terrain;
  terrain.material = {"sample/dirt", 0, 1};
  // Gentle bumps over x, y in [-600, -300] x [300, 600], a little above the floor.
  const float x0 = -600, y0 = 300, cell = 300.0f / kTerrainCells;
  for (int j = 0; j <= kTerrainCells; ++j) {
    for (int i = 0; i <= kTerrainCells; ++i) {
      const float x = x0 + cell * float(i), y = y0 + cell * float(j);
      terrain.verts.push_back({x, y, 4.0f + 3.0f * sinf(x * 0.05f) * cosf(y * 0.05f)});
    }
  }
  for (int j = 0; j < kTerrainCells; ++j) {
    for (int i = 0; i < kTerrainCells; ++i) {
      const uint16_t a = static_cast<uint16_t>(j * (kTerrainCells + 1) + i), b = static_cast<uint16_t>(a + 1);
      const uint16_t c = static_cast<uint16_t>(a + kTerrainCells + 1), d = static_cast<uint16_t>(c + 1);
      terrain.tris.push_back({a, b, d});
      terrain.tris.push_back({a, d, c});
    }
  }
  map.terrains.push_back(terrain);
  cm_fuzz::LoadBuiltMap(map, SAMPLE_MAP_PATH);
}

struct Shape {
  dxBody *body;
  dxGeom *geom;
};

// Boxes and capsules in rows on the open floor and on the six steps of the stairs.
std::vector<Shape> MakeShapes(dxWorld *world, dxSpace *space) {
  std::vector<Shape> shapes;
  const PhysCylinderParams capsule = {1, 6.0f, 6.0f};
  auto Add = [&](float x, float y, float top, bool box) {
    dxBody *b = dBodyCreate(world);
    const float half = box ? 8.0f : 6.0f;
    dBodySetPosition(b, x, y, top + half - kRestDepth);
    dxBodyMass m;
    dMassSetBoxTotal(&m, 10, 16, 16, 16);
    dBodySetMass(b, &m);
    dxGeom *g = box ? static_cast<dxGeom *>(dCreateBox(space, b, 16, 16, 16)) : Phys_CreateCapsuleGeom(space, b, &capsule);
    shapes.push_back({b, g});
  };
  // Four a step along the 80 units of each step's width, and four rows of four on the landing.
  for (int step = 0; step < 6; ++step) {
    for (int k = 0; k < 4; ++k) Add(180.0f + 40.0f * float(step), 697.0f + 18.0f * float(k), 16.0f * float(step + 1), (k & 1) == 0);
  }
  for (int row = 0; row < 4; ++row) {
    for (int k = 0; k < 4; ++k) Add(410.0f + 18.0f * float(row), 697.0f + 18.0f * float(k), 96.0f, ((row + k) & 1) == 0);
  }
  for (int i = 0; shapes.size() < kShapes; ++i) {
    const float x = -560.0f + 37.0f * float(i % 30), y = -560.0f + 37.0f * float(i / 30);
    Add(x, y, 0.0f, (i & 1) == 0);
  }
  return shapes;
}

template <typename F>
double Seconds(F body) {
  const auto t0 = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Every world brush (those of model 0) once, whatever the bounds.
std::vector<const cbrush_t *> WorldBrushes() {
  std::vector<const cbrush_t *> out;
  const float lo[3] = {-PHYS_FLT_MAX, -PHYS_FLT_MAX, -PHYS_FLT_MAX}, hi[3] = {PHYS_FLT_MAX, PHYS_FLT_MAX, PHYS_FLT_MAX};
  std::vector<char> seen(cm.numBrushes + 1, 0);
  for (int l = 0; l < cm.numLeafs; ++l) {
    if (!cm.leafs[l].leafBrushNode && !cm.leafs[l].brushContents) continue;
    struct Collect {
      std::vector<const cbrush_t *> *out;
      std::vector<char> *seen;
    } c = {&out, &seen};
    CM_ForEachBrushInLeafBrushNode_r(
        &cm.leafBrushNodes[cm.leafs[l].leafBrushNode], lo, hi, 0, 0,
        [](const cbrush_t *b, void *data) {
          auto *c = static_cast<Collect *>(data);
          const long index = b - cm.brushes;
          if (index >= 0 && index < long(c->seen->size()) && !(*c->seen)[index]) {
            (*c->seen)[index] = 1;
            c->out->push_back(b);
          }
        },
        &c);
  }
  return out;
}

int BruteForceWorld(const Shape &s, const std::vector<const cbrush_t *> &brushes, PhysContact *contacts) {
  PhysGeomQuery q;
  float entity[3];
  if (!Phys_BuildGeomQuery(s.geom, &q, entity)) return 0;
  q.contents = 0x2806c91;
  PhysContactList list = {contacts, 0, PHYS_CONTACT_BUFFER_SIZE, PHYS_CONTACT_STRIDE};
  PhysBrushTestContext ctx = {&q, &list};
  for (const cbrush_t *b : brushes) {
    if (b->contents & q.contents) Phys_TestGeomInBrush(b, &ctx);
  }
  const auto *verts = reinterpret_cast<const float (*)[3]>(cm.verts);
  for (int p = 0; p < cm.numPartitions; ++p) {
    const CollisionPartition &part = cm.partitions[p];
    const uint16_t *idx = cm.triIndices + 3 * part.firstTri;
    if (q.kind == PHYS_QUERY_BOX) {
      Phys_CollideBoxWithTriangleList(idx, verts, part.triCount, &q, 0, &list);
    } else {
      Phys_CollideCapsuleWithTriangleList(idx, verts, part.triCount, &q, 0, &list);
    }
  }
  return list.contactCount;
}

struct PairCount {
  int contacts;
};

void CountPair(void *data, dxGeom *a, dxGeom *b) {
  PhysContact c[PHYS_CONTACT_BUFFER_SIZE];
  static_cast<PairCount *>(data)->contacts += dCollide(a, b, PHYS_CONTACT_BUFFER_SIZE, c, PHYS_CONTACT_STRIDE);
}

}  // namespace

int main() {
  cm_fuzz::InitCollisionEngine();
  LoadSampleMapWithTerrain();
  cm_fuzz::QuietStdout(false);
  ODE_Init();
  Phys_InitGeomPool();
  Phys_InitBrushmodelGeomClass();
  Phys_InitBrushGeomClass();
  Phys_InitCylinderGeomClass();
  Phys_InitCapsuleGeomClass();
  Phys_InitWorldCollision();
  dxWorld *world = dWorldCreate(0);
  dxSpace *space = dGetSimpleSpace(0);
  const std::vector<Shape> shapes = MakeShapes(world, space);
  const std::vector<const cbrush_t *> brushes = WorldBrushes();
  printf("map: %d brushes (%zu of the world), %d terrain triangles in %d partitions; %zu shapes\n", cm.numBrushes,
         brushes.size(), cm.numTriangles, cm.numPartitions, shapes.size());

  const int rounds = bench_short::Pick(200, 3);
  const int bruteRounds = bench_short::Pick(10, 1);
  PhysContact contacts[PHYS_CONTACT_BUFFER_SIZE];
  long walked = 0, brute = 0;
  const double walkSeconds = Seconds([&] {
    for (int r = 0; r < rounds; ++r) {
      for (const Shape &s : shapes) {
        dGeomMoved(s.geom);
        walked += dCollide(s.geom, Phys_GetWorldGeom(), PHYS_CONTACT_BUFFER_SIZE, contacts, PHYS_CONTACT_STRIDE);
      }
    }
  });
  const double bruteSeconds = Seconds([&] {
    for (int r = 0; r < bruteRounds; ++r) {
      for (const Shape &s : shapes) brute += BruteForceWorld(s, brushes, contacts);
    }
  });
  const double walkRate = double(walked) / walkSeconds, bruteRate = double(brute) / bruteSeconds;
  printf("world collider: %ld contacts a round (every brush and triangle: %ld)\n", walked / rounds, brute / bruteRounds);
  printf("%-36s walk %10.0f contacts/s   every brush and triangle %9.0f /s   ratio %6.1fx (aim 20x)\n",
         "world collider", walkRate, bruteRate, walkRate / bruteRate);

  const int pairRounds = bench_short::Pick(200, 3);
  PairCount spaceCount = {0}, allCount = {0};
  const double spaceSeconds = Seconds([&] {
    for (int r = 0; r < pairRounds; ++r) {
      for (const Shape &s : shapes) dGeomMoved(s.geom);
      dSpaceCollide(space, &spaceCount, CountPair);
    }
  });
  const double allSeconds = Seconds([&] {
    for (int r = 0; r < pairRounds; ++r) {
      for (size_t i = 0; i < shapes.size(); ++i) {
        for (size_t j = i + 1; j < shapes.size(); ++j) CountPair(&allCount, shapes[i].geom, shapes[j].geom);
      }
    }
  });
  const double pairs = double(shapes.size() * (shapes.size() - 1) / 2) * pairRounds;
  printf("%-36s space %10.0f pairs/s   every pair %9.0f /s   ratio %6.1fx (aim 20x); contacts %d vs %d\n",
         "space pair tests", pairs / spaceSeconds, pairs / allSeconds, allSeconds / spaceSeconds, spaceCount.contacts,
         allCount.contacts);
  g_sink = int(walked + brute) + spaceCount.contacts + allCount.contacts;
  return g_sink == 123456789 ? 1 : 0;
}
