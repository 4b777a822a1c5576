// Loading the clip map from the map file: every version gives the same clip map, the records as
// the lumps describe them, visibility with and without its lump, the drops of bad files and the
// fatal end of inconsistent brush data, and the clip map's life (shutdown, unload, reload).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "collision/cm_local.h"
#include "tests/collision/cm_fixture.h"
#include "tests/core/print_capture.h"
#include "tests/core/isolated.h"

namespace {

using namespace cm_test;

class CmLoadTest : public CmTest {
 protected:
  std::string LoadDrop(const bspwriter::Map &map) {
    return DropMessage([&] { LoadMap(map, "mp_bad"); });
  }
};

template <typename T>
std::string Records(const std::vector<T> &records) {
  return std::string(reinterpret_cast<const char *>(records.data()), records.size() * sizeof(T));
}

TEST_F(CmLoadTest, EveryVersionGivesTheSameClipMap) {
  LoadMap(RoomMap(22));
  const clipMap_t reference = cm;
  const vec3_t inCrate = {132, 0, 32};
  for (int version : {6, 13, 14, 15, 18, 19, 22, 45}) {
    SCOPED_TRACE(version);
    CM_Shutdown();
    Hunk_Clear();
    LoadMap(RoomMap(version));
    EXPECT_EQ(cm.isInUse, 1);
    EXPECT_STREQ(cm.name, "maps/mp/mp_test.d3dbsp");
    EXPECT_EQ(cm.numMaterials, reference.numMaterials);
    EXPECT_EQ(cm.numPlanes, reference.numPlanes);
    EXPECT_EQ(cm.numBrushes, reference.numBrushes);
    EXPECT_EQ(cm.numBrushSides, 1);  // the wedge's slope
    EXPECT_EQ(cm.numNodes, reference.numNodes);
    EXPECT_EQ(cm.numLeafs, reference.numLeafs);
    EXPECT_EQ(cm.numLeafBrushNodes, reference.numLeafBrushNodes);
    EXPECT_EQ(cm.numSubModels, 3u);
    EXPECT_EQ(cm.numTriangles, 2);
    EXPECT_EQ(cm.numVerts, 4);
    EXPECT_EQ(cm.numPartitions, 1);
    EXPECT_EQ(cm.numAabbTrees, 2);
    EXPECT_EQ(CM_PointContents(inCrate, 0), CONTENTS_SOLID);
  }
}

TEST_F(CmLoadTest, MaterialsPlanesBrushesAndModelsAsTheLumpsSay) {
  bspwriter::Map map = RoomMap();
  bspwriter::Brush cut = Box({-300, 300, 0}, {-200, 400, 50}, {"compiler_bits", 0x7, 0x20000005});
  cut.extraPlanes = {{{0, 0, 1}, 40}, {{-1, 0, 0}, 260}, {{0, -1, 0}, -310}, {{-1, -1, -1}, 1000}};
  map.brushes.push_back(cut);
  LoadMap(map);

  // The compiler's content bits 0x4 and 0x20000000 are dropped; the record before 0 reads zeros.
  const cbrush_t &brush = cm.brushes[map.brushes.size() - 1];  // the inline models' brushes follow the world's
  EXPECT_EQ(brush.contents, 0x1);
  const dmaterial_t zero = {};
  EXPECT_EQ(memcmp(&cm.materials[-1], &zero, sizeof(zero)), 0);

  ASSERT_EQ(brush.numSides, 4u);
  struct Side {
    int type;
    int signbits;
  } sides[] = {{2, 0}, {3, 1}, {3, 2}, {3, 7}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(brush.sides[i].plane->type, sides[i].type) << i;
    EXPECT_EQ(brush.sides[i].plane->signbits, sides[i].signbits) << i;
  }
  EXPECT_FLOAT_EQ(brush.sides[1].plane->dist, 260.0f);
  EXPECT_FLOAT_EQ(brush.maxs[2], 50.0f);
  EXPECT_EQ(brush.axialMaterialNum[1][2], brush.sides[0].materialNum);
  // A brush of six sides has no side records.
  EXPECT_EQ(cm.brushes[0].numSides, 0u);
  EXPECT_EQ(cm.brushes[0].sides, nullptr);

  // Inline models are widened by 1; the radius reaches the farthest corner.
  const cmodel_t &pillar = cm.cmodels[1];
  EXPECT_FLOAT_EQ(pillar.mins[0], -9.0f);
  EXPECT_FLOAT_EQ(pillar.maxs[2], 129.0f);
  EXPECT_FLOAT_EQ(pillar.radius, std::sqrt(9.0f * 9.0f * 2 + 129.0f * 129.0f));
  EXPECT_EQ(pillar.leaf.brushContents, CONTENTS_SOLID);
  // The world's record names the terrain's trees; its leaf keeps none.
  EXPECT_EQ(cm.cmodels[0].leaf.collAabbCount, 0);
  EXPECT_EQ(cm.cmodels[0].leaf.leafBrushNode, 0);

  // The box brush follows the last brush, the box hull's leaf brush the last leaf brush.
  EXPECT_EQ(cm.boxBrush, &cm.brushes[cm.numBrushes]);
  EXPECT_EQ(cm.boxBrush->contents, -1);
  EXPECT_EQ(cm.boxBrush->axialMaterialNum[0][0], -1);
  EXPECT_EQ(cm.leafBrushes[cm.numLeafBrushes], cm.numBrushes);
  const cLeafBrushNode_t &boxNode = cm.leafBrushNodes[cm.boxModel.leaf.leafBrushNode];
  EXPECT_EQ(boxNode.leafBrushCount, 1);
  EXPECT_EQ(boxNode.data.leaf.brushes, &cm.leafBrushes[cm.numLeafBrushes]);
  EXPECT_EQ(cm.boxModel.leaf.brushContents, -1);
  EXPECT_GT(cm.boxModel.leaf.mins[0], cm.boxModel.leaf.maxs[0]);
}

TEST_F(CmLoadTest, VisibilityRowsWithAndWithoutTheirLump) {
  // Without the lump: one all-visible row, wide enough for the clusters the leafs name. One more
  // leaf record naming cluster 64 makes 65 clusters: 16 bytes.
  bspwriter::Map map = RoomMap();
  std::string leafs = LumpOf(map, LUMP_LEAFS);
  dleaf_t extra = {};
  extra.cluster = 64;
  leafs.append(reinterpret_cast<const char *>(&extra), sizeof(extra));
  map.lumpOverrides[LUMP_LEAFS] = leafs;
  LoadMap(map);
  EXPECT_EQ(cm.hasVisibility, 0);
  EXPECT_EQ(cm.numClusters, 1);
  EXPECT_EQ(cm.clusterBytes, 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(CM_ClusterPVS(5)[i], 0xff);

  CM_Shutdown();
  Hunk_Clear();
  bspwriter::Map visible = RoomMap();
  visible.visibility = true;
  LoadMap(visible, "mp_vis");
  EXPECT_EQ(cm.hasVisibility, 1);
  EXPECT_EQ(cm.numClusters, cm.numLeafs);
  EXPECT_EQ(cm.clusterBytes, 8);
  EXPECT_EQ(CM_ClusterPVS(1), cm.visibility + 8);
  // A point outside every cluster sees nothing rather than the row before the first.
  EXPECT_EQ(CM_ClusterPVS(-1)[0], 0);
  EXPECT_EQ(CM_ClusterPVS(cm.numClusters)[0], 0);

  // Loading without visibility refuses a file that has it.
  CM_Shutdown();
  Hunk_Clear();
  const std::string path = WriteMap(visible, "mp_vis");
  Com_LoadBsp(path.c_str());
  EXPECT_EQ(DropMessage([&] { CM_LoadMapFromBsp(path.c_str(), false); }),
            "In single player, do not compile the bsp with visibility");
}

TEST_F(CmLoadTest, BadFilesAreRefusedWithTheirReason) {
  auto with = [](int lump, const std::string &bytes) {
    bspwriter::Map map = RoomMap();
    map.lumpOverrides[lump] = bytes;
    return map;
  };
  const bspwriter::Map room = RoomMap();
  const std::string planes = LumpOf(room, LUMP_PLANES);
  const std::string models = LumpOf(room, LUMP_MODELS);
  std::vector<dnode_t> nodes(1);
  nodes[0].children[0] = 40000;
  nodes[0].children[1] = -1;
  std::vector<dnode_t> backwards(1);
  backwards[0].children[0] = 0;
  backwards[0].children[1] = -1;
  std::vector<dnode_t> badPlane(1);
  badPlane[0].planeNum = 1 << 20;
  badPlane[0].children[0] = badPlane[0].children[1] = -1;
  std::vector<dleaf_t> farCluster(1);
  farCluster[0].cluster = 40000;
  std::vector<dleaf_t> farTrees(1);
  farTrees[0].firstCollAabbIndex = 1;
  farTrees[0].collAabbCount = 5;
  std::vector<dleaf_t> farBrushes(1);
  farBrushes[0].numLeafBrushes = 1000;
  std::vector<uint32_t> bigBrush = {70000};
  std::vector<uint32_t> missingBrush = {500};
  std::vector<uint16_t> farVertex = {0, 1, 99};
  std::vector<dcollisionpartition_t> farPartition(1);
  farPartition[0].triCount = 3;
  std::vector<CollisionAabbTree> loop(1);
  loop[0].childCount = 1;
  std::string manyPlanes;
  for (int i = 0; i < 65537; ++i) manyPlanes += planes.substr(0, sizeof(dplane_t));
  std::string manyModels = models;
  while (manyModels.size() < 4096 * sizeof(dmodel_t)) manyModels += models.substr(0, sizeof(dmodel_t));
  int32_t shortVis[2] = {1, 8};

  struct Case {
    const char *what;
    bspwriter::Map map;
    std::string message;
  } cases[] = {
      {"no materials", with(LUMP_MATERIALS, ""), "Map with no materials"},
      {"no planes", with(LUMP_PLANES, ""), "Map with no planes"},
      {"too many planes", with(LUMP_PLANES, manyPlanes), "Number of planes exceeds 65536"},
      {"a leaf brush beyond 16 bits", with(LUMP_LEAFBRUSHES, Records(bigBrush)), "CMod_LoadLeafBrushes: brushIndex exceeded"},
      {"a leaf brush the map lacks", with(LUMP_LEAFBRUSHES, Records(missingBrush)), "CMod_LoadLeafBrushes: brushIndex exceeded"},
      {"no leafs", with(LUMP_LEAFS, ""), "Map with no leafs"},
      {"a cluster beyond 16 bits", with(LUMP_LEAFS, Records(farCluster)), "CMod_LoadLeafs: cluster exceeded"},
      {"a leaf's trees past the list", with(LUMP_LEAFS, Records(farTrees)), "CMod_LoadLeafs: firstCollAabbIndex exceeded"},
      {"a leaf's brushes past the list", with(LUMP_LEAFS, Records(farBrushes)),
       "CMod_LoadLeafs: leaf 0 names leaf brushes past the list"},
      {"no models", with(LUMP_MODELS, ""), "Map with no brush models (should at least have the world model)"},
      {"4096 models", with(LUMP_MODELS, manyModels), "MAX_SUBMODELS exceeded"},
      {"no nodes", with(LUMP_NODES, ""), "Map has no nodes"},
      {"a child beyond 16 bits", with(LUMP_NODES, Records(nodes)), "Mod_LoadNodes: children exceeded"},
      {"a child that loops back", with(LUMP_NODES, Records(backwards)), "Mod_LoadNodes: node 0 has a bad child 0"},
      {"a node plane the map lacks", with(LUMP_NODES, Records(badPlane)), "Mod_LoadNodes: node 0 has a bad plane 1048576"},
      {"a corner the mesh lacks", with(LUMP_COLLISIONTRIS, Records(farVertex)), "CMod_LoadCollisionTriangles: bad vertex 99"},
      {"a partition past the triangles", with(LUMP_COLLISIONPARTITIONS, Records(farPartition)),
       "CMod_LoadCollisionPartitions: partition 0 runs past the mesh"},
      {"a tree that is its own child", with(LUMP_COLLISIONAABBS, Records(loop)),
       "CMod_LoadCollisionAabbTrees: tree 0 names a bad child or partition"},
      {"rows the lump does not hold", with(LUMP_VISIBILITY, std::string(reinterpret_cast<char *>(shortVis), 8)),
       "CMod_LoadVisibility: the visibility lump does not match the leafs' clusters"},
      {"brushes of a funny size", with(LUMP_BRUSHES, "12345"), "\x15LoadMap: lump 8 has funny size"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LoadDrop(c.map), c.message);
    Hunk_Clear();
  }
  EXPECT_EQ(DropMessage([] {
              int checksum;
              CM_LoadMap("", &checksum);
            }),
            "CM_LoadMap: NULL name");
}

// A chain of mesh trees, each the only child of the one before, the last holding the mesh's first
// piece; every box covers the room, so a trace over the mesh walks the whole chain.
std::string AabbChain(int length) {
  std::vector<CollisionAabbTree> chain(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) {
    CollisionAabbTree &t = chain[static_cast<size_t>(i)];
    for (float &h : t.halfSize) h = 4096.0f;
    t.childCount = i + 1 < length ? 1 : 0;
    t.u.firstChildIndex = i + 1 < length ? static_cast<uint32_t>(i + 1) : 0;
  }
  return Records(chain);
}

TEST_F(CmLoadTest, MeshTreesDeeperThanTheWalksAllowAreRefused) {
  // The trace walks recurse once per level: a chain as deep as the file allows would run them out
  // of stack, so the load refuses it and keeps the deepest allowed.
  bspwriter::Map deep = RoomMap();
  deep.lumpOverrides[LUMP_COLLISIONAABBS] = AabbChain(200000);
  EXPECT_EQ(LoadDrop(deep), "CMod_LoadCollisionAabbTrees: tree 195903 lies deeper than 4096 levels");
  Hunk_Clear();
  bspwriter::Map deepest = RoomMap();
  deepest.lumpOverrides[LUMP_COLLISIONAABBS] = AabbChain(4096);
  LoadMap(deepest);
  trace_t tr;
  const vec3_t start = {-350, -350, 50}, end = {-350, -350, -5}, zero = {0, 0, 0};
  CM_BoxTrace(&tr, start, end, zero, zero, 0, CONTENTS_SOLID);
  EXPECT_LT(tr.fraction, 1.0f);  // the chain ends at the terrain square's piece
}

// A world tree of nodes each the front child of the one before on the plane x = 0 (the back
// children an empty leaf), the last one's front the leaf of a crate in front of the plane. A trace
// crossing the plane enters every node on its near side.
bspwriter::Map NodeChainMap(int length) {
  bspwriter::Map map;
  map.brushes = {Box({50, -100, -100}, {100, 100, 100}, kCrate)};
  std::vector<dnode_t> nodes(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) {
    dnode_t &n = nodes[static_cast<size_t>(i)];
    n = {};
    n.children[0] = i + 1 < length ? i + 1 : -2;
    n.children[1] = -1;
  }
  const std::vector<dplane_t> plane = {{{1, 0, 0}, 0}};
  std::vector<dleaf_t> leafs(2);
  leafs[1].numLeafBrushes = 1;
  map.lumpOverrides[LUMP_PLANES] = Records(plane);
  map.lumpOverrides[LUMP_NODES] = Records(nodes);
  map.lumpOverrides[LUMP_LEAFS] = Records(leafs);
  map.lumpOverrides[LUMP_LEAFBRUSHES] = Records(std::vector<uint32_t>{0});
  map.lumpOverrides[LUMP_VISIBILITY] = "";
  return map;
}

TEST_F(CmLoadTest, WorldTreesDeeperThanTheWalksAllowAreRefused) {
  // As many nodes as child numbers reach: the walk would take most of the stack.
  print_capture::Start();  // one line per node
  EXPECT_EQ(LoadDrop(NodeChainMap(0x8000)), "Mod_LoadNodes: node 28671 lies deeper than 4096 levels");
  Hunk_Clear();
  LoadMap(NodeChainMap(4096));
  print_capture::Take();
  ASSERT_EQ(cm.numNodes, 4096);
  const vec3_t from = {200, 0, 0}, to = {-200, 0, 0}, zero = {0, 0, 0};
  trace_t tr;
  CM_BoxTrace(&tr, from, to, zero, zero, 0, -1);
  EXPECT_FLOAT_EQ(tr.fraction, (100.0f - 0.125f) / 400.0f);  // the crate's front face, set back
  CM_BoxTrace(&tr, to, from, zero, zero, 0, -1);
  EXPECT_FLOAT_EQ(tr.fraction, (250.0f - 0.125f) / 400.0f);
}

TEST_F(CmLoadTest, TheLargestModelCountLoads) {
  bspwriter::Map map = RoomMap();
  map.models.resize(MAX_SUBMODELS - 1, map.models[0]);
  LoadMap(map);
  EXPECT_EQ(cm.numSubModels, static_cast<unsigned int>(MAX_SUBMODELS));
  EXPECT_EQ(CM_InlineModel(MAX_SUBMODELS - 1), MAX_SUBMODELS - 1);
  EXPECT_EQ(DropMessage([] { CM_InlineModel(MAX_SUBMODELS); }), "CM_InlineModel: bad number");
}

TEST_F(CmLoadTest, InconsistentBrushDataDropsTheMap) {
  // Maps come from downloads: a bad brush lump ends the map, never the process.
  const bspwriter::Map room = RoomMap();
  const std::string edgeCounts = LumpOf(room, LUMP_BRUSHSIDE_EDGECOUNTS);
  std::string brushes = LumpOf(room, LUMP_BRUSHES);
  brushes[2] = '\x01';
  brushes[3] = '\x20';  // the first brush's material: 0x2001
  struct Case {
    int lump;
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {LUMP_BRUSHSIDE_EDGECOUNTS, edgeCounts.substr(1),
       "CMod_LoadBrushes: bad number of side edge counts: " + std::to_string(edgeCounts.size() - 1) +
           " != " + std::to_string(edgeCounts.size())},
      {LUMP_BRUSHES, brushes, "CMod_LoadBrushes: bad materialNum: 8193 brushIter"},
  };
  for (const Case &c : cases) {
    bspwriter::Map map = room;
    map.lumpOverrides[c.lump] = c.bytes;
    EXPECT_EQ(LoadDrop(map), c.message);
    Hunk_Clear();
  }
  LoadMap(room);  // and the next map loads
  EXPECT_GT(cm.numBrushes, 0u);
}

TEST_F(CmLoadTest, ShutdownUnloadAndReload) {
  LoadMap(RoomMap());
  const char *name = cm.name;
  const cbrush_t *brushes = cm.brushes;
  // A second load of the same map while it is in use keeps it.
  const std::string path = WriteMap(RoomMap());
  Com_LoadBsp(path.c_str());
  int checksum = 1;
  CM_LoadMap("MAPS/MP/MP_TEST.D3DBSP", &checksum);
  EXPECT_EQ(cm.brushes, brushes);
  EXPECT_EQ(checksum, 0);  // a clip map of the map file carries no checksum
  Com_UnloadBsp();

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        zarvo_test::IsolateOutput();
        zarvo_test::EnterScratchFolder();
        CM_Unload();
      },
      testing::ExitedWithCode(1), "Cannot unload collision while it is in use");
  CM_Shutdown();
  EXPECT_EQ(cm.isInUse, 0);
  EXPECT_EQ(cm.numBrushes, 0);
  EXPECT_EQ(cm.name, name);
  CM_Unload();  // nothing in use: nothing happens
  // An empty clip map answers every query with nothing.
  const vec3_t p = {0, 0, 0}, q = {100, 0, 0};
  trace_t tr;
  CM_BoxTrace(&tr, p, q, p, p, 0, -1);
  EXPECT_EQ(tr.fraction, 1.0f);
  EXPECT_EQ(CM_PointContents(p, 0), 0);
  EXPECT_EQ(CM_PointLeafnum(p), 0);
}

}  // namespace
