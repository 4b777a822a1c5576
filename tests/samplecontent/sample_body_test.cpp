// The sample's player body "body_sample": the raw model files of the base archive and the model
// asset of the start-up zone common_mp give the same bones, base pose, part classes and hit boxes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/assets.h"
#include "assets/db_local.h"
#include "core/arcommon_mem.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/sys_thread.h"
#include "models/xmodel.h"
#include "script/scr_stringlist.h"
#include "server/server.h"
#include "tests/samplecontent/sample_fixture.h"
#include "xmodelwriter.h"

namespace {

// What a hit trace and an animation read of a model, with the bone names as text.
struct BodyView {
  std::vector<std::string> names;
  std::vector<int> parents;
  std::vector<int> classes;
  std::vector<float> hitBoxes;  // mins, maxs, offset, radius squared per bone
  std::vector<float> pose;      // quaternion and translation per bone
  int roots = 0;

  explicit BodyView(const XModel *m) {
    roots = m->rootBoneCount;
    for (int b = 0; b < m->boneCount; ++b) {
      names.emplace_back(SL_ConvertToString(m->boneNames[b]));
      parents.push_back(b < roots ? -1 : b - m->parentOffsets[b - roots]);
      classes.push_back(m->partClasses[b]);
      const XBoneInfo &i = m->boneInfo[b];
      hitBoxes.insert(hitBoxes.end(), &i.bounds[0][0], &i.bounds[0][0] + 6);
      hitBoxes.insert(hitBoxes.end(), i.offset, i.offset + 3);
      hitBoxes.push_back(i.radiusSquared);
      pose.insert(pose.end(), m->basePose[b].quat, m->basePose[b].quat + 4);
      pose.insert(pose.end(), m->basePose[b].trans, m->basePose[b].trans + 3);
    }
  }
};

class SampleBody : public sample_test::SampleFiles {
 protected:
  static void SetUpTestSuite() {
    SampleFiles::SetUpTestSuite();
    Com_InitLoaderServices({.upTo = COM_LOADER_STRINGS, .useFastFiles = COM_FASTFILES_OFF, .hunk = true});
  }
  void TearDown() override {
    DB_SyncXAssets();
    DB_UnloadAllZones();
    Cvar_SetBool(com_useFastFiles, 0);
    Hunk_Clear();
  }
  static bool LoadZone(const std::string &name, int flags) { return sample_test::LoadSampleZone(name, flags); }
};

TEST_F(SampleBody, TheArchiveAndTheCommonZoneGiveTheSameBonesAndHitBoxes) {
  const XModel *raw = XModelPrecache("body_sample", Hunk_AllocXModelPrecache, Hunk_AllocXModelPrecacheColl);
  ASSERT_FALSE(XModelBad(raw));
  const BodyView fromFiles(raw);
  EXPECT_EQ(fromFiles.names, xmodelwriter::BodySampleBones());

  Cvar_SetBool(com_useFastFiles, 1);
  DB_Init();
  const std::pair<const char *, int> zones[] = {{"code_post_gfx_mp", DB_ZONE_FLAGS_CODE},
                                                {"localized_code_post_gfx_mp", DB_ZONE_FLAGS_LOCALIZED_CODE},
                                                {"common_mp", DB_ZONE_FLAGS_COMMON}};
  for (const auto &[name, flags] : zones) ASSERT_TRUE(LoadZone(name, flags)) << name;
  const XModel *zone = XModelPrecache("body_sample", Hunk_AllocXModelPrecache, Hunk_AllocXModelPrecacheColl);
  ASSERT_NE(zone, nullptr);
  ASSERT_FALSE(XModelBad(zone));
  EXPECT_NE(zone, raw);
  const BodyView fromZone(zone);
  EXPECT_EQ(fromZone.roots, fromFiles.roots);
  EXPECT_EQ(fromZone.names, fromFiles.names);
  EXPECT_EQ(fromZone.parents, fromFiles.parents);
  EXPECT_EQ(fromZone.classes, fromFiles.classes);
  EXPECT_EQ(fromZone.hitBoxes, fromFiles.hitBoxes);
  EXPECT_EQ(fromZone.pose, fromFiles.pose);
  EXPECT_EQ(zone->radius, raw->radius);
  EXPECT_EQ(zone->lodCount, raw->lodCount);
}

}  // namespace
