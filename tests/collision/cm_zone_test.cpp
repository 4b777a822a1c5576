// The clip map on the zone road: the room built from its map file is written as the map zone's
// clip-map asset by the zone writer, loaded back by the asset database with zone files on, and
// answers every query as the clip map built from the map file did.
#include <gtest/gtest.h>

#include <vector>

#include "assets/db_local.h"
#include "collision/cm_local.h"
#include "core/common.h"
#include "core/physicalmemory.h"
#include "script/scr_stringlist.h"
#include "tests/collision/cm_zone_fixture.h"
#include "zonewriter.h"

namespace {

using namespace cm_test;

struct Query {
  vec3_t start, end, mins, maxs;
  int model;
};

std::vector<trace_t> RunQueries(const std::vector<Query> &queries) {
  std::vector<trace_t> out;
  for (const Query &q : queries) {
    trace_t tr;
    CM_BoxTrace(&tr, q.start, q.end, q.mins, q.maxs, q.model, -1);
    tr.material = nullptr;  // compared by name below: the records live in other memory
    out.push_back(tr);
    trace_t contents = {};
    contents.contents = CM_PointContents(q.end, q.model);
    out.push_back(contents);
  }
  return out;
}

TEST_F(CmZoneTest, TheZonesClipMapAnswersAsTheMapFilesDoes) {
  const std::vector<Query> queries = {
      {{0, 0, 100}, {0, 0, -100}, {0, 0, 0}, {0, 0, 0}, 0},
      {{0, 0, 10}, {200, 0, 10}, {-15, -15, 0}, {15, 15, 70}, 0},
      {{-150, 0, 100}, {-150, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0},
      {{-370, -330, 100}, {-370, -330, 0}, {-15, -15, 0}, {15, 15, 70}, 0},
      {{-413, -350, 50}, {-413, -350, 0}, {-15, -15, 0}, {15, 15, 70}, 0},
      {{132, 0, 20}, {132, 0, 20}, {-15, -15, 0}, {15, 15, 70}, 0},
      {{-50, 0, 64}, {50, 0, 64}, {0, 0, 0}, {0, 0, 0}, 1},
      {{32, 150, 64}, {32, 300, 64}, {-4, -4, -4}, {4, 4, 4}, 0},
  };
  LoadMap(RoomMap());
  const std::vector<trace_t> fromBsp = RunQueries(queries);
  const clipMap_t built = cm;

  // The zone's record: the same arrays, not in use, with the checksum the zone carries.
  clipMap_t record = cm;
  record.isInUse = 0;
  record.checksum = 0x5eed;
  const std::string zonePath = WriteClipMapZone(record);
  int checksum = 0;
  LoadMapFromZone(zonePath, "maps/mp/mp_test.d3dbsp", &checksum);
  if (HasFatalFailure()) return;
  EXPECT_EQ(checksum, 0x5eed);
  EXPECT_EQ(cm.isInUse, 1);
  EXPECT_STREQ(cm.name, "maps/mp/mp_test.d3dbsp");
  EXPECT_EQ(cm.numBrushes, built.numBrushes);
  EXPECT_EQ(cm.numLeafBrushNodes, built.numLeafBrushNodes);
  EXPECT_EQ(cm.numSubModels, built.numSubModels);
  EXPECT_EQ(cm.numTriangles, built.numTriangles);

  const std::vector<trace_t> fromZone = RunQueries(queries);
  ASSERT_EQ(fromZone.size(), fromBsp.size());
  for (size_t i = 0; i < fromBsp.size(); ++i) {
    EXPECT_EQ(memcmp(&fromZone[i], &fromBsp[i], sizeof(trace_t)), 0) << "query " << i / 2;
  }
  // The hit's material is the zone's record of the same name.
  trace_t tr;
  CM_BoxTrace(&tr, queries[0].start, queries[0].end, queries[0].mins, queries[0].maxs, 0, -1);
  ASSERT_NE(tr.material, nullptr);
  EXPECT_STREQ(tr.material->name, "floor");
}

}  // namespace
