// The server's model queries for the game: the answers for an entity without an animated model
// instance, and the geometry of a bone's hit box as the debug drawing sends it.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>

#include "core/ar_math.h"
#include "core/cvar.h"
#include "core/print_capture.h"
#include "game/game.h"
#include "models/models.h"
#include "server/server.h"
#include "server/server_fixture.h"

namespace {

class SkeletonServicesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_test::RegisterServerCvars(); }
  void SetUp() override {
    ent_.s.number = 70;
    print_capture::Start();
  }
  void TearDown() override {
    Cvar_SetInt(com_developer, 0);
    print_capture::Take();
  }
  gentity_s ent_{};
};

TEST_F(SkeletonServicesTest, AnEntityWithoutAModelInstanceGetsTheNoInstanceAnswers) {
  EXPECT_FALSE(SV_DObjExists(&ent_));
  EXPECT_EQ(SV_DObjGetBoneIndex(&ent_, 1234), -1);
  EXPECT_EQ(SV_DObjUpdateServerTime(&ent_, 0.05f, 1), 0);
  EXPECT_EQ(SV_DObjGetTree(&ent_), nullptr);
  SV_DObjInitServerTime(&ent_, 0.05f);
  SV_DObjDisplayAnim(&ent_, "anim");
  SV_XModelDebugBoxes(&ent_);
  SV_DObjDumpInfo(&ent_);
  EXPECT_EQ(print_capture::Take(), "") << "nothing without developer";
  Cvar_SetInt(com_developer, 1);
  SV_DObjDumpInfo(&ent_);
  EXPECT_EQ(print_capture::Take(), "no model.\n");
}

void ExpectPoint(const float *got, float x, float y, float z) {
  EXPECT_NEAR(got[0], x, 1e-4f);
  EXPECT_NEAR(got[1], y, 1e-4f);
  EXPECT_NEAR(got[2], z, 1e-4f);
}

TEST(BoneBoxEdges, TheTwelveEdgesOfAUnitBoxTurnedByTheBone) {
  // A quarter turn about z: the bone's x axis points along world y.
  const float h = std::sqrt(0.5f);
  const DObjAnimMat turned = {{0.0f, 0.0f, h, h}, {0.0f, 0.0f, 0.0f}, 2.0f};
  const float unit[2][3] = {{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}};
  vec3_t identity[3];
  AxisClear(identity);
  const float origin[3] = {0.0f, 0.0f, 0.0f};
  float edges[SV_BONE_BOX_EDGES][2][3];
  SV_XModelBoneBoxEdges(&turned, unit, identity, origin, edges);
  ExpectPoint(edges[0][0], 0, 0, 0);
  ExpectPoint(edges[0][1], 0, 1, 0);
  ExpectPoint(edges[11][0], -1, 1, 0);
  ExpectPoint(edges[11][1], -1, 1, 1);

  // Every edge is one unit long and no two are the same: the table covers the whole box.
  std::set<std::pair<std::string, std::string>> distinct;
  for (const auto &edge : edges) {
    const float dx = edge[1][0] - edge[0][0], dy = edge[1][1] - edge[0][1], dz = edge[1][2] - edge[0][2];
    EXPECT_NEAR(dx * dx + dy * dy + dz * dz, 1.0f, 1e-4f);
    auto key = [](const float *p) {
      return std::to_string(std::lround(p[0])) + "," + std::to_string(std::lround(p[1])) + "," +
             std::to_string(std::lround(p[2]));
    };
    std::string a = key(edge[0]), b = key(edge[1]);
    if (b < a) std::swap(a, b);
    distinct.insert({a, b});
  }
  EXPECT_EQ(distinct.size(), 12u);
}

TEST(BoneBoxEdges, CornersMoveByTheBoneThenTheEntityAxisThenItsOrigin) {
  const DObjAnimMat moved = {{0.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 2.0f, 3.0f}, 2.0f};
  const float box[2][3] = {{-1.0f, -1.0f, -1.0f}, {1.0f, 2.0f, 3.0f}};
  const float yaw90[3] = {0.0f, 90.0f, 0.0f};
  vec3_t axis[3];
  AnglesToAxis(yaw90, axis);
  const float origin[3] = {100.0f, 0.0f, 0.0f};
  float edges[SV_BONE_BOX_EDGES][2][3];
  SV_XModelBoneBoxEdges(&moved, box, axis, origin, edges);
  // (-1, -1, -1) + (1, 2, 3) = (0, 1, 2); turned a quarter to the left: (-1, 0, 2); then moved.
  ExpectPoint(edges[0][0], 99, 0, 2);
  // (1, -1, -1) + (1, 2, 3) = (2, 1, 2) -> (-1, 2, 2).
  ExpectPoint(edges[0][1], 99, 2, 2);
  // An unset bone (all-zero quaternion) is drawn unturned, not as a box of NaNs.
  const DObjAnimMat unset = {{0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 0.0f};
  SV_XModelBoneBoxEdges(&unset, box, axis, origin, edges);
  ExpectPoint(edges[0][0], 101, -1, -1);
}

}  // namespace
