// Static models placed by the map file's "misc_model" entities (zone files off): the model name
// with and without the legacy folder prefix, keys in any order, the scale in the inverse axis and
// the bounds, a model that cannot be found, and the two drops of the load.
#include <gtest/gtest.h>

#include <string>

#include "models/xmodel.h"
#include "tests/collision/cm_fixture.h"
#include "xmodelwriter.h"

namespace {

using namespace cm_test;

class CmStaticModelTest : public CmTest {
 protected:
  static void SetUpTestSuite() {
    CmTest::SetUpTestSuite();
    // The models' bone names are script strings.
    Com_InitLoaderServices({.upTo = COM_LOADER_STRINGS});
  }
  void SetUp() override {
    CmTest::SetUp();
    for (const auto &[path, bytes] : xmodelwriter::Write(xmodelwriter::PropSample()))
      fs_test::WriteFile(base_ + "/main/" + path, bytes);
  }

  void LoadWith(const std::string &entities) {
    bspwriter::Map map = RoomMap();
    map.entities = "{\n\"classname\" \"worldspawn\"\n}\n" + entities;
    LoadMap(map, "mp_props");
  }
};

TEST_F(CmStaticModelTest, ModelsArePlacedByNameOriginAnglesAndScale) {
  LoadWith(
      "{ \"model\" \"XMODEL\\prop_sample_barrel\" \"origin\" \"100 0 0\" \"modelscale\" \"2\" \"classname\" "
      "\"misc_model\" }\n"
      "{ \"classname\" \"script_origin\" \"model\" \"prop_sample_barrel\" }\n"
      "{ \"classname\" \"MISC_MODEL\" \"model\" \"xmodel/prop_sample_barrel\" \"origin\" \"0 50 0\" \"angles\" "
      "\"0 90 0\" }\n"
      "{ \"classname\" \"misc_model\" \"model\" \"xmodels/prop_sample_barrel\" }\n");
  ASSERT_EQ(cm.numStaticModels, 3);
  // Twice the box of 32 by 32 by 48 around (100, 0, 0); the inverse axis is half the identity.
  const cStaticModel_t &big = cm.staticModelList[0];
  EXPECT_STREQ(big.xmodel->name, "prop_sample_barrel");
  const float mins[3] = {68, -32, 0}, maxs[3] = {132, 32, 96};
  for (int i = 0; i < 3; ++i) {
    // The loader widens collision bounds by a thousandth of a unit (here scaled by 2).
    EXPECT_NEAR(big.absmin[i], mins[i], 0.003f) << i;
    EXPECT_NEAR(big.absmax[i], maxs[i], 0.003f) << i;
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(big.invScaledAxis[i][j], i == j ? 0.5f : 0.0f, 1e-6f) << i << j;
  }
  // Turned by 90 degrees: the world's x is the model's -y (transposed rotation).
  const cStaticModel_t &turned = cm.staticModelList[1];
  EXPECT_NEAR(turned.invScaledAxis[0][1], -1.0f, 1e-6f);
  EXPECT_NEAR(turned.invScaledAxis[1][0], 1.0f, 1e-6f);
  EXPECT_NEAR(turned.absmin[1], 34.0f, 0.003f);
  // "xmodels/..." is a name of its own, which no file has: the default model, without bounds.
  const cStaticModel_t &missing = cm.staticModelList[2];
  EXPECT_TRUE(missing.xmodel->isDefault);
  EXPECT_EQ(missing.absmax[2], 0.0f);
}

TEST_F(CmStaticModelTest, AModelWithoutANameOrWithScaleZeroStopsTheLoad) {
  struct Case {
    const char *entity;
    const char *message;
  } cases[] = {
      {"{ \"classname\" \"misc_model\" \"origin\" \"1.4 -2.6 300\" }", "\x15Missing model name at 1 -3 300"},
      {"{ \"classname\" \"misc_model\" \"model\" \"prop_sample_barrel\" \"modelscale\" \"0\" }",
       "\x15Static model [prop_sample_barrel] has scale of 0.0"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(DropMessage([&] { LoadWith(c.entity); }), c.message) << c.entity;
    CM_Shutdown();
    Com_UnloadBsp();
    Hunk_Clear();
  }
}

}  // namespace
