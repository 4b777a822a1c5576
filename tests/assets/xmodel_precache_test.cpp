// Model precache with zone files: a model a loaded zone holds is taken as the zone holds it, any
// other is the asset database's default.
#include "core/print_capture.h"
#include "models/models.h"
#include "server/server.h"
#include "support/error_storm.h"
#include "tests/assets/assets_fixture.h"
#include "zone_samples.h"

namespace assets_test {
namespace {

using XModelPrecacheTest = AssetsTest;

TEST_F(XModelPrecacheTest, AZoneModelIsTakenFromTheZoneAndAMissingOneIsReported) {
  ZoneWriter zone;
  const ZoneSampleNames names = ZoneSamples_AddEveryKind(zone, "", true);
  ASSERT_TRUE(WriteAndLoad("models", zone));
  print_capture::Start();
  XModel *model = SV_XModelGet(names.model.c_str());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(static_cast<void *>(model), DB_FindXAssetHeaderReal(ASSET_TYPE_XMODEL, names.model.c_str()).data);
  EXPECT_EQ(print_capture::Take(), "");
  // A missing name is the asset database's to answer: with no default model loaded, a drop. The
  // drops earlier tests of the program provoked must not make it the fatal one of an error storm.
  zarvo_test::WaitOutErrorStorm();
  EXPECT_THROW(SV_XModelGet("not_in_any_zone"), ComErrorJump);
  EXPECT_NE(print_capture::Take().find("Could not load default asset 'void' for asset type 'xmodel'"),
            std::string::npos);
}

}  // namespace
}  // namespace assets_test
