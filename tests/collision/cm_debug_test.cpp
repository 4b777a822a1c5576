// The collision debug commands: cm_printall's log with and without a clip map, and readbrushbsp
// while a map file is held and after it is released.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/cmd.h"
#include "tests/collision/cm_fixture.h"

namespace {

using namespace cm_test;

class CmDebugTest : public CmTest {
 protected:
  // The flag is static because the fixture object is new for each test: CM_DebugInit runs once per
  // process, after the first base SetUp.
  void SetUp() override {
    CmTest::SetUp();
    static bool registered = false;
    if (!registered) CM_DebugInit();
    registered = true;
  }

  // The command leaves its output in a file, so the scratch home folder is searched at every depth
  // for the log. If none turns up, a marker text is returned and the caller's comparison fails
  // with a readable value.
  std::string PrintAll() {
    Cmd_ExecuteString("cm_printall");
    for (const auto &e : std::filesystem::recursive_directory_iterator(home_)) {
      if (e.path().filename() == "cm_debug.log") return fs_test::ReadOSFile(e.path().string());
    }
    return "<missing>";
  }
};

// Compared byte for byte, spelling and spacing included. The two spaces after ClipMap enclose the
// place where a loaded map's path is printed.
const char kEmptySummary[] =
    "ClipMap  contains:\nPlanes: 0\nStaticModels: 0\nMaterials: 0\nBrushSides: 0\nBrushEdges: 0\nNodes: 0\n"
    "Leafs: 0\nLeafbrushNodes: 0\nLeafBrushes: 0\nLeafSurfaces: 0\nVerticles: 0\nTriIndices: 0\n"
    "CollisionBorders: 0\nCollisionPartitions: 0\nCollisionAabbTrees: 0\nSubModels cmodels: 0\nBrushes: 0\n"
    "Clusters: 0\ndynEnts0: 0\ndynEnt1: 0\n\n";

TEST_F(CmDebugTest, PrintAllWithoutAClipMapWritesZeroCountsAndEmptySections) {
  // The first three sections close with 49 dashes and the next two with 47; the following heading
  // or row of stars continues on the same line.
  const std::string dashes49(49, '-'), dashes47(47, '-');
  const std::string expected =
      std::string(kEmptySummary) + "--------------- MaterialInfo --------------------\n\nused surface flags: 0x00000000\n" +
      "used content flags: 0x00000000\n\n" + dashes49 + "--------------- CLeafBrushNodes ------------------\n\n" +
      "used content flags: 0x00000000\n\n" + dashes49 + "-------------------- CBrush ----------------------\n\n" +
      "used content flags: 0x00000000\n\n" + dashes49 + "-------------------- cLeaf ----------------------\n\n" +
      "used content flags: 0x00000000  0x00000000\n\n" + dashes47 +
      "------------- SubModels.cLeaf -----------------\n\nused content flags: 0x00000000\n\n" + dashes47 +
      std::string(89, '*') + std::string(32, '*') + " AABB-Tree " + std::string(46, '*') + std::string(89, '*');
  EXPECT_EQ(PrintAll(), expected);
}

TEST_F(CmDebugTest, PrintAllListsTheRoom) {
  LoadMap(RoomMap());
  const std::string log = PrintAll();
  EXPECT_EQ(log.rfind("ClipMap maps/mp/mp_test.d3dbsp contains:\n", 0), 0u) << log.substr(0, 200);
  EXPECT_NE(log.find("Materials: 6\n"), std::string::npos);  // floor, wall, crate, clip, pillar, dirt
  // Eight world boxes, the wedge and one brush for each of the two inline models: 8 + 1 + 2 = 11.
  EXPECT_NE(log.find("Brushes: 11\n"), std::string::npos);
  EXPECT_NE(log.find("TriIndices: 2\n"), std::string::npos);
  EXPECT_NE(log.find("SubModels cmodels: 3\n"), std::string::npos);
  EXPECT_NE(log.find("clip surf: 0x00000000 cont: 0x00010000\n"), std::string::npos);
  // The materials' flags are ORed together: 0x100 | 0x200 | 0x400 | 0x800 = 0xf00, with wall and
  // clip adding none.
  EXPECT_NE(log.find("used surface flags: 0x00000f00\n"), std::string::npos);
  EXPECT_NE(log.find("used content flags: 0x00010001\n"), std::string::npos);
  // The root tree has a child; the partition's tree lists its two triangles' corners.
  EXPECT_NE(log.find("AABBTree num=0, Mat: dirt, childs=1, firstChild=1\nAABBTree num=1"), std::string::npos);
  // The terrain lists this triangle's corners as 0, 1, 2, but the log gives them as 0, 2, 1:
  // (-300, -300) comes before (-300, -400).
  EXPECT_NE(log.find("AABBTree num=1, Mat: dirt, childs=0, firstChild=0\nVertex1: -400 -400 10\n"
                     "Vertex2: -300 -300 10\nVertex3: -300 -400 10\n"),
            std::string::npos)
      << log.substr(log.find("AABBTree num=1"));
}

TEST_F(CmDebugTest, ReadBrushBspListsTheMapFilesBrushes) {
  const std::string path = WriteMap(RoomMap());
  Com_LoadBsp(path.c_str());
  // Takes away what the load printed, so that out holds the command's lines alone.
  Printed();
  Cmd_ExecuteString("readbrushbsp");
  const std::string out = Printed();
  EXPECT_NE(out.find("Mat: 0, numSides: 6\n"), std::string::npos) << out;
  // Six box sides plus the slope make 7; crate is material 2, after floor and wall.
  EXPECT_NE(out.find("Mat: 2, numSides: 7\n"), std::string::npos) << out;  // the wedge
  Com_UnloadBsp();
  Cmd_ExecuteString("readbrushbsp");
  EXPECT_NE(Printed().find("readbrushbsp: no map file is held"), std::string::npos);
}

}  // namespace
