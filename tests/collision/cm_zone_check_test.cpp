// Clip maps that a map zone brings with bad trees: every walk follows the zone's child numbers and
// offsets as they stand, so a zone whose trees would loop a walk, recurse too deep or step out of
// their arrays is refused whole, and a sound one still loads and traces.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "core/print_capture.h"
#include "tests/collision/cm_zone_fixture.h"
#include "zonewriter.h"

namespace {

using namespace cm_test;

// Writable copies of the walked arrays of a clip map built from the map file, and the record
// that names them.
struct ClipMapCopy {
  explicit ClipMapCopy(const clipMap_t &built)
      : record(built),
        nodes(built.nodes, built.nodes + built.numNodes),
        leafs(built.leafs, built.leafs + built.numLeafs),
        leafBrushNodes(built.leafBrushNodes, built.leafBrushNodes + built.numLeafBrushNodes),
        aabbTrees(built.aabbTrees, built.aabbTrees + built.numAabbTrees) {
    record.isInUse = 0;
    // The room's leafs hold too few brushes to be split: the first leaf with brushes gets an
    // inner node above two copies of its own, so a sound inner node is there to spoil.
    const int leaf = LeafWithBrushes();
    if (leaf >= 0) {
      cLeafBrushNode_t inner = {};
      const cLeafBrushNode_t own = leafBrushNodes[leafs[leaf].leafBrushNode];
      inner.axis = 0;
      inner.contents = own.contents;
      inner.data.children.dist = 0.0f;
      inner.data.children.range = 0.0f;
      inner.data.children.childOffset[0] = 1;
      inner.data.children.childOffset[1] = 2;
      leafs[leaf].leafBrushNode = static_cast<int>(leafBrushNodes.size());
      leafBrushNodes.push_back(inner);
      leafBrushNodes.push_back(own);
      leafBrushNodes.push_back(own);
      record.numLeafBrushNodes = static_cast<int>(leafBrushNodes.size());
    }
    Point();
  }
  void Point() {
    record.nodes = nodes.data();
    record.numNodes = static_cast<int>(nodes.size());
    record.leafs = leafs.data();
    record.leafBrushNodes = leafBrushNodes.data();
    record.aabbTrees = aabbTrees.data();
    record.numAabbTrees = static_cast<int>(aabbTrees.size());
  }
  // Node 0 is the record of leafs without brushes.
  int InnerLeafBrushNode() const {
    for (size_t i = 1; i < leafBrushNodes.size(); ++i) {
      if (leafBrushNodes[i].leafBrushCount == 0) return static_cast<int>(i);
    }
    return -1;
  }
  int InnerAabbTree() const {
    for (size_t i = 0; i < aabbTrees.size(); ++i) {
      if (aabbTrees[i].childCount) return static_cast<int>(i);
    }
    return -1;
  }
  int LeafWithBrushes() const {
    for (size_t i = 0; i < leafs.size(); ++i) {
      if (leafs[i].leafBrushNode) return static_cast<int>(i);
    }
    return -1;
  }

  clipMap_t record;
  std::vector<cNode_t> nodes;
  std::vector<cLeaf_t> leafs;
  std::vector<cLeafBrushNode_t> leafBrushNodes;
  std::vector<CollisionAabbTree> aabbTrees;
};

struct BadClipMap {
  const char *what;
  std::function<void(ClipMapCopy &)> spoil;
  const char *reason;
};

const std::vector<BadClipMap> kBadClipMaps = {
    {"leaf-brush child offset 0",
     [](ClipMapCopy &c) { c.leafBrushNodes[c.InnerLeafBrushNode()].data.children.childOffset[1] = 0; },
     "has a bad child offset 0"},
    {"leaf-brush child offset past the end",
     [](ClipMapCopy &c) {
       const int i = c.InnerLeafBrushNode();
       c.leafBrushNodes[i].data.children.childOffset[0] = static_cast<uint16_t>(c.leafBrushNodes.size() - i);
     },
     "has a bad child offset"},
    {"leaf-brush split on no axis", [](ClipMapCopy &c) { c.leafBrushNodes[c.InnerLeafBrushNode()].axis = 7; },
     "splits on a bad axis 7"},
    {"straddling subtree past the end",
     [](ClipMapCopy &c) {
       c.leafBrushNodes.back() = c.leafBrushNodes[c.InnerLeafBrushNode()];
       c.leafBrushNodes.back().leafBrushCount = -1;
     },
     "has a bad straddling subtree"},
    {"box model's brush missing", [](ClipMapCopy &c) { c.record.boxBrush = nullptr; }, "names a bad brush"},
    {"leaf names no leaf-brush node",
     [](ClipMapCopy &c) { c.leafs[c.LeafWithBrushes()].leafBrushNode = static_cast<int>(c.leafBrushNodes.size()); },
     "has a bad leaf-brush node"},
    {"leaf mesh trees past the end",
     [](ClipMapCopy &c) {
       c.leafs[0].firstCollAabbIndex = static_cast<uint16_t>(c.aabbTrees.size());
       c.leafs[0].collAabbCount = 1;
     },
     "leaf 0 names mesh trees past the end"},
    {"world child past the leafs",
     [](ClipMapCopy &c) { c.nodes[0].children[1] = static_cast<int16_t>(-1 - static_cast<int>(c.leafs.size())); },
     "node 0 has a bad child"},
    {"world child pointing back", [](ClipMapCopy &c) { c.nodes.back().children[0] = 0; }, "has a bad child 0"},
    {"world chain deeper than 4096 levels",
     [](ClipMapCopy &c) {
       c.nodes.assign(4100, c.nodes[0]);
       for (int i = 0; i < 4100; ++i) c.nodes[i].children[0] = static_cast<int16_t>(i + 1 < 4100 ? i + 1 : -1);
       for (cNode_t &n : c.nodes) n.children[1] = -1;
       c.Point();
     },
     "lies deeper than 4096 levels"},
    {"mesh tree children past the end",
     [](ClipMapCopy &c) {
       CollisionAabbTree &t = c.aabbTrees[c.InnerAabbTree()];
       t.u.firstChildIndex = static_cast<uint32_t>(c.aabbTrees.size()) - t.childCount + 1;
     },
     "names a bad child or partition"},
    {"mesh tree child pointing back",
     [](ClipMapCopy &c) { c.aabbTrees[c.InnerAabbTree()].u.firstChildIndex = 0; },
     "names a bad child or partition"},
    {"mesh chain deeper than 4096 levels",
     [](ClipMapCopy &c) {
       CollisionAabbTree leaf = c.aabbTrees[0];
       leaf.childCount = 0;
       leaf.u.partitionIndex = 0;
       c.aabbTrees.assign(4100, leaf);
       for (int i = 0; i + 1 < 4100; ++i) {
         c.aabbTrees[i].childCount = 1;
         c.aabbTrees[i].u.firstChildIndex = static_cast<uint32_t>(i + 1);
       }
       for (cLeaf_t &l : c.leafs) l.collAabbCount = 0;
       c.Point();
     },
     "lies deeper than 4096 levels"},
};

TEST_F(CmZoneTest, ZonesWithBadTreesAreRefusedAndASoundOneStillTraces) {
  LoadMap(RoomMap());
  const clipMap_t built = cm;
  const std::string mapName = built.name;
  ClipMapCopy probe(built);
  ASSERT_GE(probe.InnerLeafBrushNode(), 0);
  ASSERT_GE(probe.InnerAabbTree(), 0);
  ASSERT_GE(probe.LeafWithBrushes(), 0);

  // The zones are written while the arrays they copy are still on the hunk.
  std::filesystem::create_directories(base_ + "/zone");
  auto write = [&](const std::string &name, const clipMap_t &record) {
    ZoneWriter zone;
    zone.AddAsset(ASSET_TYPE_CLIPMAP_PVS, &record);
    std::string error;
    const std::string path = base_ + "/zone/" + name + ".ff";
    EXPECT_TRUE(zone.Write(path, &error)) << error;
    return path;
  };
  std::vector<std::string> bad;
  for (const BadClipMap &b : kBadClipMaps) {
    ClipMapCopy copy(built);
    b.spoil(copy);
    bad.push_back(write("mp_bad" + std::to_string(bad.size()), copy.record));
  }
  const std::string good = write("mp_test", ClipMapCopy(built).record);

  CM_Shutdown();
  Hunk_Clear();
  Cvar_SetBool(com_useFastFiles, 1);
  Sys_WakeDatabase2();
  for (size_t i = 0; i < kBadClipMaps.size(); ++i) {
    SCOPED_TRACE(kBadClipMaps[i].what);
    const std::string name = "mp_bad" + std::to_string(i);
    print_capture::Start();
    EXPECT_FALSE(DB_LoadZoneFile(name.c_str(), DB_ZONE_FLAGS_MAP, bad[i].c_str(), DB_ZONE_COMMON));
    const std::string text = print_capture::Take();
    EXPECT_NE(text.find("Zone file " + bad[i] + " refused: "), std::string::npos) << text;
    EXPECT_NE(text.find(kBadClipMaps[i].reason), std::string::npos) << text;
    EXPECT_FALSE(DB_IsZoneLoaded(name.c_str()));
    EXPECT_EQ(DB_FindXAssetEntry(ASSET_TYPE_CLIPMAP_PVS, mapName.c_str()), nullptr);
    EXPECT_EQ(cm.numNodes, 0) << "nothing of the refused clip map reached the running one";
  }

  ASSERT_TRUE(DB_LoadZoneFile("mp_test", DB_ZONE_FLAGS_MAP, good.c_str(), DB_ZONE_COMMON));
  DB_PostLoadXZone();
  int checksum = 0;
  CM_LoadMap(mapName.c_str(), &checksum);
  trace_t tr;
  const vec3_t start = {0, 0, 100}, end = {0, 0, -100}, zero = {0, 0, 0};
  CM_BoxTrace(&tr, start, end, zero, zero, 0, -1);
  EXPECT_LT(tr.fraction, 1.0f);
  ASSERT_NE(tr.material, nullptr);
  EXPECT_STREQ(tr.material->name, "floor");
}

// The box model's node names the brush one past the map's. A zone brings the box brush as a
// record of its own, so a walk that reaches that node (here a submodel whose leaf names it) must
// find the box brush, not read past the zone's brush array.
TEST_F(CmZoneTest, AWalkReachingTheBoxModelsNodeFindsTheZonesBoxBrush) {
  LoadMap(RoomMap());
  const clipMap_t built = cm;
  ASSERT_GE(built.numSubModels, 2u);
  ASSERT_NE(built.boxBrush, nullptr);
  ClipMapCopy copy(built);
  std::vector<cmodel_t> models(built.cmodels, built.cmodels + built.numSubModels);
  cLeaf_t &leaf = models[1].leaf;
  leaf = built.boxModel.leaf;
  for (int i = 0; i < 3; ++i) {
    leaf.mins[i] = -8.0f;
    leaf.maxs[i] = 8.0f;
  }
  copy.record.cmodels = models.data();
  const std::string mapName = built.name;
  const std::string path = WriteClipMapZone(copy.record);
  int checksum = 0;
  LoadMapFromZone(path, mapName.c_str(), &checksum);
  if (HasFatalFailure()) return;
  ASSERT_NE(cm.boxBrush, nullptr);
  ASSERT_NE(cm.boxBrush, cm.brushes + cm.numBrushes) << "the zone's box brush is a record of its own";
  // The box template is the empty box at the origin with every content bit.
  const vec3_t origin = {0, 0, 0};
  EXPECT_EQ(CM_PointContents(origin, 1), cm.boxBrush->contents);
  EXPECT_EQ(cm.boxBrush->contents, -1);
}

}  // namespace
