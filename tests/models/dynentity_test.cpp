// Dynamic entities of a map loaded from its map file: model and brush entities sorted and split by
// draw type with their lists, types, presets and the fallback preset, the destroy effect a dedicated
// server cannot register, and the limit of 4095 with its message.
#include <string>

#include "bspwriter.h"
#include "collision/cm_bsp.h"
#include "collision/cm_clipmap.h"
#include "collision/collision.h"
#include "core/com_dataloaders.h"
#include "models/physics.h"
#include "models_fixture.h"
#include "xmodelwriter.h"

namespace {

// Each test writes its presets and models into a game directory, loads a small map whose entity
// text names them, and then reads the results from the global cm. Presets and models therefore
// have to be written before LoadMap runs. Messages printed during the load are checked through
// print_capture, and fatal ones through the thrown ComErrorJump and com_errorMessage.
class DynEntityTest : public ModelsTest {
 protected:
  // The collision map and the BSP go first, then the hunk is cleared, and only then does the base
  // fixture tear down. A test that loads more than one map has to release the earlier one itself.
  void TearDown() override {
    CM_Shutdown();
    Com_UnloadBsp();
    Hunk_Clear();
    ModelsTest::TearDown();
  }
  void WriteGameFile(const std::string &path, const std::string &bytes) {
    compiler_test::WriteFile(root_ + "/main/" + path, bytes);
  }
  // A collisionLod of -1 makes a model without collision. The single collision surface has
  // contents 0x1, the value a model entity is later expected to report.
  void WriteModel(const std::string &name, int collisionLod, const std::string &preset = "") {
    xmodelwriter::Model m;
    m.name = name;
    m.collisionLod = collisionLod;
    m.physPreset = preset;
    m.lods[0].file = name + "_lod0";
    m.bones.push_back({"tag_origin", -1});
    xmodelwriter::CollSurface c;
    c.contents = 0x1;
    m.coll.push_back(c);
    for (const auto &[path, bytes] : xmodelwriter::Write(m)) WriteGameFile(path, bytes);
  }
  // A floor and one inline model, with the entity text.
  void LoadMap(const std::string &entities) {
    // The two materials differ in contents so that a brush entity's 0x10 can only have come from
    // the inline model, not from the floor's 0x1.
    const bspwriter::Material solid{"solid", 0, 0x1};
    const bspwriter::Material glass{"glass", 0, 0x10};
    bspwriter::Map map;
    map.brushes = {bspwriter::Box({-512, -512, -16}, {512, 512, 0}, solid)};
    // This first inline model is the one entities name as "*1"; no higher number exists in the
    // map.
    map.models.push_back({{bspwriter::Box({-8, -8, 0}, {8, 8, 64}, glass)}});
    map.entities = "{\n\"classname\" \"worldspawn\"\n}\n" + entities;
    const std::string path = "maps/mp/mp_dyn.d3dbsp";
    std::string error;
    const std::string bytes = bspwriter::Build(map, &error);
    // A failed build returns from this helper only, not from the calling test.
    ASSERT_FALSE(bytes.empty()) << error;
    WriteGameFile(path, bytes);
    Com_LoadBsp(path.c_str());
    int checksum = 0;
    CM_LoadMap(path.c_str(), &checksum);
  }
  static std::string Entity(const std::string &keys) { return "{\n" + keys + "}\n"; }
};

TEST_F(DynEntityTest, ModelAndBrushEntitiesAreSortedIntoTheirDrawTypes) {
  // The masses differ so that a test can tell from the mass alone which preset an entity received.
  WriteGameFile("physic/wood", "PHYSIC\\mass\\2");
  WriteGameFile("physic/metal", "PHYSIC\\mass\\9");
  WriteModel("crate", 0, "wood");
  WriteModel("barrel", 0);
  // Empties the capture, so the search after the load sees only what the load printed.
  print_capture::Take();
  // Of the five entities four are dynamic: the script_model is left out, which gives three models
  // and one brush. The first also covers an upper-case class name and a model name with the
  // "xmodel/" prefix.
  LoadMap(Entity("\"classname\" \"DYN_MODEL\"\n\"model\" \"xmodel/crate\"\n\"origin\" \"1 2 3\"\n\"health\" \"40\"\n"
                 "\"centerofmass\" \"0 0 5\"\n\"destroyEfx\" \"fx/crate_break.efx\"\n") +
          Entity("\"classname\" \"dyn_model\"\n\"type\" \"destruct\"\n\"model\" \"barrel\"\n\"physPreset\" \"metal\"\n"
                 "\"angles\" \"0 90 0\"\n") +
          Entity("\"classname\" \"dyn_brushmodel\"\n\"model\" \"*1\"\n\"physicsmodel\" \"*1\"\n\"physPreset\" \"wood\"\n") +
          Entity("\"classname\" \"dyn_model\"\n\"model\" \"crate\"\n\"type\" \"clutter\"\n") +
          Entity("\"classname\" \"script_model\"\n\"model\" \"crate\"\n"));
  EXPECT_NE(print_capture::Take().find("Couldn't find fx [fx/crate_break] for Dyn Entity; it breaks without one."),
            std::string::npos);
  ASSERT_EQ(cm.dynEntCount[DYNENT_DRAW_MODEL], 3);
  ASSERT_EQ(cm.dynEntCount[DYNENT_DRAW_BRUSH], 1);
  const DynEntityDef *brush = cm.dynEntDefList[DYNENT_DRAW_BRUSH];
  const DynEntityDef *models = cm.dynEntDefList[DYNENT_DRAW_MODEL];
  // Both draw types share one array, so with a single brush entity the models start at index 1.
  EXPECT_EQ(models, brush + 1) << "brush entities come first";
  EXPECT_EQ(brush->xModel, nullptr);
  EXPECT_EQ(brush->brushModel, 1);
  EXPECT_EQ(brush->physicsBrushModel, 1);
  EXPECT_EQ(brush->contents, 0x10);
  // The entity has no type key, so 1 is the type given by default.
  EXPECT_EQ(brush->type, 1);
  ASSERT_NE(brush->physPreset, nullptr);
  EXPECT_EQ(brush->physPreset->mass, 2.0f);
  // Models in name order, the two crates adjacent though the barrel came between them; the
  // barrel's preset is its key's.
  EXPECT_STREQ(XModelGetName(models[0].xModel), "barrel");
  EXPECT_EQ(models[1].xModel, models[2].xModel);
  EXPECT_EQ(models[0].type, 2);
  EXPECT_EQ(models[0].physPreset->mass, 9.0f);
  // A yaw of 90 degrees gives a quaternion z of sin(45 degrees), about 0.7071.
  EXPECT_NEAR(models[0].pose.quat[2], std::sqrt(0.5f), 1e-5f) << "a quarter turn of yaw";
  // Both crates have the same name, so this also expects the one listed first in the entity text
  // to stay first.
  const DynEntityDef &first = models[1];
  EXPECT_EQ(first.health, 40);
  EXPECT_EQ(first.pose.origin[2], 3.0f);
  // The centerofmass key "0 0 5" ends up in the first row of mass.
  EXPECT_EQ(first.mass[0][2], 5.0f);
  EXPECT_EQ(first.destroyFx, nullptr);
  EXPECT_EQ(first.physPreset->mass, 2.0f) << "the model's own preset";
  EXPECT_EQ(first.contents, 0x1);
  for (int d = 0; d < DYNENT_DRAW_COUNT; ++d) {
    EXPECT_NE(cm.dynEntPoseList[d], nullptr);
    EXPECT_NE(cm.dynEntClientList[d], nullptr);
    EXPECT_NE(cm.dynEntCollList[d], nullptr);
  }
}

TEST_F(DynEntityTest, AMissingPresetFallsBackToTheDefaultAndModelsWithoutCollisionAreSkipped) {
  WriteGameFile("physic/default", "PHYSIC\\mass\\1");
  WriteModel("rock", 0);
  WriteModel("ghost", -1);
  print_capture::Take();
  LoadMap(Entity("\"classname\" \"dyn_model\"\n\"model\" \"rock\"\n\"physPreset\" \"nothing\"\n\"origin\" \"4 5 6\"\n") +
          Entity("\"classname\" \"dyn_model\"\n\"model\" \"ghost\"\n"));
  const std::string printed = print_capture::Take();
  EXPECT_NE(printed.find("^1Error: ERROR: no physics preset specified for the DynEntity at [4.0,5.0,6.0] with xModel [rock]\n"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("Dyn Entity xmodel [ghost] has no collision LOD set.\n"), std::string::npos);
  // Only the rock remains; the ghost is reported and dropped without stopping the load.
  ASSERT_EQ(cm.dynEntCount[DYNENT_DRAW_MODEL], 1);
  EXPECT_STREQ(cm.dynEntDefList[DYNENT_DRAW_MODEL]->physPreset->name, "default");
  EXPECT_EQ(cm.dynEntCount[DYNENT_DRAW_BRUSH], 0);
  EXPECT_EQ(cm.dynEntPoseList[DYNENT_DRAW_BRUSH], nullptr) << "no lists for an empty draw type";
}

TEST_F(DynEntityTest, AtMost4095EntitiesAndOnlyKnownTypes) {
  WriteGameFile("physic/default", "PHYSIC\\mass\\1");
  std::string many;
  // Exactly the limit, which must still load. The string is used again below with one more entity,
  // making 4096.
  for (int i = 0; i < 4095; ++i) many += Entity("\"classname\" \"dyn_brushmodel\"\n\"model\" \"*1\"\n");
  LoadMap(many);
  EXPECT_EQ(cm.dynEntCount[DYNENT_DRAW_BRUSH], 4095);
  EXPECT_EQ(cm.dynEntCount[DYNENT_DRAW_MODEL], 0);
  EXPECT_EQ(cm.dynEntPoseList[DYNENT_DRAW_MODEL], nullptr);
  CM_Shutdown();
  Com_UnloadBsp();
  // Each case holds one faulty entity text and the message it must stop with. The "invalid" case
  // shows that this word is refused as a type like an unknown one, and "*7" names an inline model
  // the map lacks.
  const struct {
    std::string entities;
    const char *message;
  } cases[] = {
      {many + Entity("\"classname\" \"dyn_brushmodel\"\n\"model\" \"*1\"\n"), "Found [4096] Dyn Entities, Max is [4095]\n"},
      {Entity("\"classname\" \"dyn_model\"\n\"type\" \"invalid\"\n"), "Invalid Dyn Entity type [invalid]\n"},
      {Entity("\"classname\" \"dyn_brushmodel\"\n\"type\" \"wobbly\"\n\"model\" \"*1\"\n"), "Invalid Dyn Entity type [wobbly]\n"},
      {Entity("\"classname\" \"dyn_brushmodel\"\n\"model\" \"*7\"\n"), "Couldn't find brush model [*7] for Dyn Entity.\n"},
  };
  for (const auto &c : cases) {
    print_capture::Take();
    EXPECT_THROW(LoadMap(c.entities), ComErrorJump) << c.message;
    EXPECT_NE(std::string(com_errorMessage).find(c.message), std::string::npos) << com_errorMessage;
    // The error leaves the load half done, so everything it set up is released before the next
    // case loads the same path.
    CM_Shutdown();
    Com_UnloadBsp();
    Hunk_Clear();
  }
  // Discards what the last case printed.
  print_capture::Take();
}

}  // namespace
