// Models without zone files: the "DEFAULT" placeholder for a name that cannot be loaded, kept in
// the hunk's cache under that name; LOD choice by distance; bounds; bone lookup.
#include <cmath>
#include <limits>

#include "models_fixture.h"
#include "server/server.h"

namespace {

using XModelTest = ModelsTest;

// Take empties the capture as it returns it: the first call drops output from earlier work, and
// the later empty result proves the second request printed nothing.
TEST_F(XModelTest, AMissingModelIsOnePlaceholderReportedOnce) {
  print_capture::Take();
  XModel *first = XModelPrecache("nothing_here", Hunk_AllocXModelPrecache, Hunk_AllocXModelPrecacheColl);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(print_capture::Take(),
            "^1Error: ERROR: xmodel 'nothing_here' not found\n^1Error: ERROR: Cannot find xmodel 'nothing_here'.\n");
  // The name differs from the first request only in case, so getting the same pointer back also
  // shows that the cache lookup ignores case.
  EXPECT_EQ(XModelPrecache("NOTHING_HERE", Hunk_AllocXModelPrecache, Hunk_AllocXModelPrecacheColl), first);
  EXPECT_EQ(print_capture::Take(), "") << "the cache answers the second request";
  EXPECT_STREQ(XModelGetName(first), "DEFAULT");
  EXPECT_TRUE(XModelBad(first));
  EXPECT_EQ(XModelNumBones(first), 1);
  EXPECT_EQ(first->rootBoneCount, 1);
  EXPECT_EQ(first->lodCount, 1);
  EXPECT_EQ(first->collisionLod, 0);
  EXPECT_EQ(first->boneInfo[0].bounds[0][2], -16.0f);
  EXPECT_EQ(first->boneInfo[0].bounds[1][0], 16.0f);
  // An instance of the placeholder has its one root bone at the origin.
  DObj *obj = Obj({first}, nullptr);
  const DObjAnimMat *m = Skeleton(obj);
  EXPECT_EQ(m[0].quat[3], 1.0f);
}

// The comparison is strict: at exactly 100 the first LOD no longer qualifies and LOD 1 is chosen.
// A distance that no LOD lies beyond gives -1, and so does NaN, because every ordered comparison
// with NaN is false.
TEST_F(XModelTest, TheLodIsTheFirstWhoseDistanceLiesBeyond) {
  XModel *model = Model("lods", {{"root", -1}});
  model->lodCount = 3;
  model->lods[0].distance = 100.0f;
  model->lods[1].distance = 200.0f;
  model->lods[2].distance = XMODEL_NO_LOD_DISTANCE;
  const struct {
    float dist;
    int lod;
  } cases[] = {{0.0f, 0}, {99.9f, 0}, {100.0f, 1}, {150.0f, 1}, {999999.0f, 2}, {1000000.0f, -1},
               {std::numeric_limits<float>::quiet_NaN(), -1}};
  for (const auto &c : cases) EXPECT_EQ(XModelGetLodForDist(model, c.dist), c.lod) << c.dist;
  model->lodCount = 0;
  EXPECT_EQ(XModelGetLodForDist(model, 0.0f), -1);
}

TEST_F(XModelTest, StaticBoundsTurnTheCollisionBoxesAndBoneLookupFindsTheLastBone) {
  XModel *model = Model("boxes", {{"root", -1}, {"tip", 0}});
  float mins[3] = {7, 7, 7}, maxs[3] = {7, 7, 7};
  // A point (x, y, z) turns into (-y, x, z), so the box (1, 2, 3)-(4, 6, 8) set below becomes (-6,
  // 1, 3)-(-2, 4, 8). The ends of y swap roles: the old maximum 6 gives the new minimum -6.
  const float axis[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};  // a quarter turn about z
  // Without collision surfaces the call returns false, and the 7 put in beforehand shows that
  // mins[0] is not written.
  EXPECT_FALSE(XModelGetStaticBounds(model, axis, mins, maxs));
  EXPECT_EQ(mins[0], 7.0f);
  XModelCollisionSurface surf{};
  surf.mins[0] = 1;
  surf.mins[1] = 2;
  surf.mins[2] = 3;
  surf.maxs[0] = 4;
  surf.maxs[1] = 6;
  surf.maxs[2] = 8;
  model->collisionSurfaces = &surf;
  model->collisionSurfaceCount = 1;
  ASSERT_TRUE(XModelGetStaticBounds(model, axis, mins, maxs));
  EXPECT_EQ(mins[0], -6.0f);
  EXPECT_EQ(maxs[0], -2.0f);
  EXPECT_EQ(mins[1], 1.0f);
  EXPECT_EQ(maxs[1], 4.0f);
  EXPECT_EQ(maxs[2], 8.0f);
  // The 99 marks an untouched output. A hit stores the bone's position plus the base passed in,
  // here 1 + 10 = 11, while a miss leaves the 99 in place.
  unsigned char index = 99;
  EXPECT_TRUE(XModelGetBoneIndex(model, Name("tip"), 10, &index));
  EXPECT_EQ(index, 11);
  index = 99;
  EXPECT_FALSE(XModelGetBoneIndex(model, Name("elsewhere"), 10, &index));
  EXPECT_EQ(index, 99);
}

}  // namespace
