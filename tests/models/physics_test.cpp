// Physics presets ("physic/%s": fields, infinite friction, the size limit, the magic, invalid text,
// one record per name) and collision maps ("phys_collmaps/%s.map": brushes with their axial sides
// and adjacency, boxes and cylinders, plane clean-up, the refusals with their messages, and the map
// a raw model gets).
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

#include "models/physics.h"
#include "models_fixture.h"
#include "server/server.h"
#include "xmodelwriter.h"

namespace {

// Fixture that writes preset and map files into the test's game directory and loads them through
// the engine's own loaders, so each test drives the path from text on disk to finished record.
class PhysicsTest : public ModelsTest {
 protected:
  void TearDown() override {
    Hunk_Clear();
    ModelsTest::TearDown();
  }
  // The path is relative to "main" and carries its own folder and extension: "physic/crate" has
  // none, while collision maps end in ".map".
  void WriteGameFile(const std::string &path, const std::string &bytes) {
    compiler_test::WriteFile(root_ + "/main/" + path, bytes);
  }
  // Takes the bare name, as the loader does; the folder and extension are added only for writing.
  // Reusing a name overwrites the file, and null comes back when the loader refuses the text.
  PhysCollmap *Collmap(const std::string &name, const std::string &text) {
    WriteGameFile("phys_collmaps/" + name + ".map", text);
    return XModel_LoadPhysicsCollMap(name.c_str(), Hunk_AllocXModelPrecache);
  }
};

// A side line through three points of the plane n . p = d, wound so that the loader's plane faces n.
std::string Side(float nx, float ny, float nz, float d) {
  const float n[3] = {nx, ny, nz};
  // A helper axis that is not parallel to n: x normally, y once |nx| reaches 0.9. With x for n =
  // (1, 0, 0) the cross product below would be zero and the division by its length would fail.
  const float any[3] = {std::fabs(nx) < 0.9f ? 1.0f : 0.0f, std::fabs(nx) < 0.9f ? 0.0f : 1.0f, 0};
  float t1[3] = {n[1] * any[2] - n[2] * any[1], n[2] * any[0] - n[0] * any[2], n[0] * any[1] - n[1] * any[0]};
  const float l = std::sqrt(t1[0] * t1[0] + t1[1] * t1[1] + t1[2] * t1[2]);
  // Spreads the points 16 units apart, so that rounding to six decimals barely tilts the plane.
  for (float &v : t1) v = v / l * 16;
  // t1 x n, in that order, sets the winding. For n = (0, 0, 1) and d = 8 the points are (0, 0, 8),
  // (0, 16, 8) and (16, 0, 8); swapping the last two would turn the plane over.
  const float t2[3] = {t1[1] * n[2] - t1[2] * n[1], t1[2] * n[0] - t1[0] * n[2], t1[0] * n[1] - t1[1] * n[0]};
  // This point lies on the plane only if n has unit length, so callers with a slope must scale
  // both: x + z = 8 is passed as (h, 0, h) with distance 8h, where h = sqrt(0.5).
  const float p[3] = {n[0] * d, n[1] * d, n[2] * d};
  char line[256];
  snprintf(line, sizeof(line), "( %.6f %.6f %.6f ) ( %.6f %.6f %.6f ) ( %.6f %.6f %.6f ) caulk 0 0 0\n", p[0], p[1], p[2],
           p[0] + t1[0], p[1] + t1[1], p[2] + t1[2], p[0] + t2[0], p[1] + t2[1], p[2] + t2[2]);
  return line;
}

// The text lands inside the worldspawn entity, after its classname, so it may hold further key
// pairs as well as brushes. The comment line makes every map built here check that comments are
// skipped.
std::string Map(const std::string &primitives) {
  return "kxmap 4\n// a comment line\n{\n\"classname\" \"worldspawn\"\n" + primitives + "}\n";
}

// A box brush from -s to s, its sides in the order given (axis, sign).
std::string CubeBrush(float s, const std::string &extra = "") {
  // The semicolon ends the contents flags; the "flags line" case below leaves it out and is
  // refused. The sides are not in slot order, so a loader that filled the slots by file order
  // would fail the adjacency check.
  return "{\ncontents detail ;\n" + Side(0, 0, 1, s) + Side(1, 0, 0, s) + Side(0, -1, 0, s) + Side(-1, 0, 0, s) +
         Side(0, 1, 0, s) + Side(0, 0, -1, s) + extra + "}\n";
}

// ---- presets ----

TEST_F(PhysicsTest, PresetsReadTheirKeysAndAreOneRecordPerName) {
  WriteGameFile("physic/crate",
                "PHYSIC\\mass\\12.5\\bounce\\0.25\\friction\\0.5\\isFrictionInfinity\\1\\bulletForceScale\\2"
                "\\explosiveForceScale\\3\\sndAliasPrefix\\wood\\piecesSpreadFraction\\0.75\\piecesUpwardVelocity\\40"
                "\\tempDefaultToCylinder\\1");
  PhysPreset *p = PhysPresetPrecache("crate", Hunk_AllocXModelPrecache);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->name, "crate");
  EXPECT_EQ(p->mass, 12.5f);
  EXPECT_EQ(p->bounce, 0.25f);
  EXPECT_EQ(p->friction, FLT_MAX) << "infinite friction, whatever \"friction\" says";
  EXPECT_EQ(p->bulletForceScale, 2.0f);
  EXPECT_EQ(p->explosiveForceScale, 3.0f);
  EXPECT_STREQ(p->sndAliasPrefix, "wood");
  EXPECT_EQ(p->piecesSpreadFraction, 0.75f);
  EXPECT_EQ(p->piecesUpwardVelocity, 40.0f);
  EXPECT_EQ(p->tempDefaultToCylinder, 1);
  // Compares pointers: a name differing only in case must find the existing record, not load a
  // second one.
  EXPECT_EQ(PhysPresetPrecache("CRATE", Hunk_AllocXModelPrecache), p);
  // Without the infinity key the friction value counts, and a missing alias prefix reads as an
  // empty string, not null.
  WriteGameFile("physic/plain", "PHYSIC\\friction\\0.5");
  PhysPreset *plain = PhysPresetPrecache("plain", Hunk_AllocXModelPrecache);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->friction, 0.5f);
  EXPECT_STREQ(plain->sndAliasPrefix, "");
}

TEST_F(PhysicsTest, PresetFilesTheLoaderCannotUseAreRefused) {
  // The key with its two backslashes takes 16 characters, so 8175 letters bring the text to
  // exactly 8191. The six bytes of the magic are not part of that limit: "fits" is 8197 bytes long
  // and loads, "big" has one more and does not.
  const std::string fits = "\\sndAliasPrefix\\" + std::string(8191 - 16, 'a');
  ASSERT_EQ(fits.size(), 8191u);
  WriteGameFile("physic/fits", "PHYSIC" + fits);
  WriteGameFile("physic/big", "PHYSIC" + fits + "a");
  WriteGameFile("physic/lower", "physic\\mass\\1");
  WriteGameFile("physic/semi", "PHYSIC\\mass\\1;2");
  EXPECT_NE(PhysPresetLoadFile("fits", Hunk_AllocXModelPrecache), nullptr);
  const struct {
    const char *name;
    const char *message;
  } cases[] = {
      {"big", "^1Error: ERROR: physics preset file [physic/big] is to big\n"},
      {"lower", "^1Error: ERROR: file [physic/lower] is not a physics preset file\n"},
      {"semi", "^1Error: ERROR: physics preset file [physic/semi] is not valid\n"},
      {"missing", "^1Error: ERROR: physics preset 'missing' not found\n"},
  };
  for (const auto &c : cases) {
    // Drops earlier output, because the comparison below is exact: first the specific reason, then
    // the general "Cannot find" line.
    print_capture::Take();
    EXPECT_EQ(PhysPresetPrecache(c.name, Hunk_AllocXModelPrecache), nullptr) << c.name;
    EXPECT_EQ(print_capture::Take(), std::string(c.message) + "^1Error: ERROR: Cannot find physics preset '" + c.name + "'.\n");
  }
  EXPECT_EQ(PhysPresetLoadFile("", Hunk_AllocXModelPrecache), nullptr);
}

// ---- collision maps ----

TEST_F(PhysicsTest, ACubeKeepsItsAxialSidesInTheirSlotsWithFourEdgesEach) {
  PhysCollmap *map = Collmap("cube", Map(CubeBrush(8)));
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->count, 1u);
  const PhysCollmapGeom &g = map->geoms[0];
  EXPECT_EQ(g.type, PHYS_GEOM_BRUSH);
  const PhysCollmapBrush *b = g.brush;
  ASSERT_NE(b, nullptr);
  // Only sides off the axes are counted here; the six axial ones live in the bounds and the
  // [sign][axis] arrays.
  EXPECT_EQ(b->numsides, 0u);
  // Six sides of four edges: each of the cube's 12 edges is counted once for both sides it joins.
  EXPECT_EQ(b->totalEdgeCount, 24u);
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(b->mins[a], -8.0f);
    EXPECT_EQ(b->maxs[a], 8.0f);
    for (int s = 0; s < 2; ++s) EXPECT_EQ(b->edgeCount[s][a], 4) << a << s;
  }
  // The top (slot 5, z+) names x-, y+, x+, y- (slots 0, 3, 1, 2) clockwise from above.
  const uint8_t *top = b->baseAdjacentSide + b->firstAdjacentSideOffsets[1][2];
  std::vector<int> ring(top, top + 4);
  // The ring may start at any edge, so the smallest slot is turned to the front. The direction is
  // still tested: 3, 1, 2, 0 becomes 0, 3, 1, 2, but the reverse order would become 0, 2, 1, 3.
  std::rotate(ring.begin(), std::min_element(ring.begin(), ring.end()), ring.end());
  EXPECT_EQ(ring, (std::vector<int>{0, 3, 1, 2}));
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(map->centerOfMass[a], 0.0f, 1e-3f);
  // A solid box per unit of mass: (16 * 16 + 16 * 16) / 12, about 42.7.
  EXPECT_NEAR(map->momsOfInertia[0], (256.0f + 256.0f) / 12, 1.0f);
}

TEST_F(PhysicsTest, AWedgeGetsItsMissingAxialSidesFromItsBoundsAndKeepsOneOfTwoCoincidentPlanes) {
  const float h = std::sqrt(0.5f);
  // Below z = 8, above z = 0, inside x and y of +-8, and below the slope x + z = 8.
  const std::string wedge = "{\n" + Side(0, 0, -1, 0) + Side(0, 0, 1, 8) + Side(-1, 0, 0, 8) + Side(0, -1, 0, 8) +
                            Side(0, 1, 0, 8) + Side(h, 0, h, 8 * h) + Side(h, 0, h, 8 * h) + "}\n";
  PhysCollmap *map = Collmap("wedge", Map(wedge));
  ASSERT_NE(map, nullptr);
  const PhysCollmapBrush *b = map->geoms[0].brush;
  ASSERT_EQ(b->numsides, 1u) << "the slope once";
  EXPECT_NEAR(b->planes[0].normal[0], h, 1e-5f);
  EXPECT_NEAR(b->planes[0].dist, 8 * h, 1e-4f);
  EXPECT_EQ(b->sides[0].plane, &b->planes[0]);
  EXPECT_EQ(b->sides[0].edgeCount, 4);
  // No x+ side is in the file; the bound comes from the corners where the slope meets z = 0, at x
  // = 8.
  EXPECT_NEAR(b->maxs[0], 8.0f, 1e-4f);
  // x+ was added from the bounds: it meets the wedge along one edge only, so it has no winding.
  EXPECT_EQ(b->edgeCount[1][0], 0);
  EXPECT_EQ(b->edgeCount[0][0], 4);
  // With even density the centre lies at x = -16/9, about -1.78.
  EXPECT_LT(map->centerOfMass[0], 0.0f) << "the slope takes mass off the +x side";
}

TEST_F(PhysicsTest, BoxesAndCylindersAreCountedWithTheirClosingBraces) {
  // Three orientation rows, then the offset, then the half lengths. The rows are a quarter turn
  // about z, so in the world the box spans x 8 to 12, y 19 to 21 and z 27 to 33.
  const std::string box = "{\nphysics_box\n{\n0 1 0\n-1 0 0\n0 0 1 10 20 30 1 2 3\n}\n}\n";
  const std::string cylinder = "{\nphysics_cylinder\n{\n0 0 1 0 0 0 16 4\n}\n}\n";
  PhysCollmap *map = Collmap("shapes", Map(box + cylinder));
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->count, 2u);
  const PhysCollmapGeom &b = map->geoms[0];
  EXPECT_EQ(b.type, PHYS_GEOM_BOX);
  EXPECT_EQ(b.brush, nullptr);
  EXPECT_EQ(b.orientation[1][0], -1.0f);
  EXPECT_EQ(b.offset[2], 30.0f);
  EXPECT_EQ(b.halfLengths[2], 3.0f);
  const PhysCollmapGeom &c = map->geoms[1];
  EXPECT_EQ(c.type, PHYS_GEOM_CYLINDER);
  // The file gives the full height, 16, which is halved; the radius, 4, is kept as it is.
  EXPECT_EQ(c.halfLengths[0], 8.0f);
  EXPECT_EQ(c.halfLengths[1], 4.0f);
  EXPECT_NEAR(c.orientation[0][2], 1.0f, 1e-5f) << "the first axis points along the direction";
  // The box is tested inside, the space between the shapes is not.
  const float half[3] = {0.1f, 0.1f, 0.1f};
  const float inBox[3] = {10, 20, 30}, between[3] = {5, 10, 20}, inCylinder[3] = {0, 0, 7};
  EXPECT_TRUE(IsBoxInGeom(inBox, half, map));
  // The query covers the whole map, so a hit in either shape counts. The height reached, 7.1,
  // stays under the cylinder's end at 8.
  EXPECT_TRUE(IsBoxInGeom(inCylinder, half, map));
  EXPECT_FALSE(IsBoxInGeom(between, half, map));
}

TEST_F(PhysicsTest, BadMapsAreRefusedWithTheirMessages) {
  std::string sides;
  // Parallel planes at distances 0 to 32, all different, so none is merged as coincident and the
  // count really passes 32.
  for (int i = 0; i < 33; ++i) sides += Side(0, 0, 1, static_cast<float>(i));
  // A cone of 31 slopes through one apex and a base: C(31, 3) corner points at the apex.
  std::string cone = Side(0, 0, -1, 0);
  // With the base this makes 32 sides, just within the side limit, so the point limit is what
  // trips: 31 * 30 * 29 / 6 = 4495 triples meet at (0, 0, 8), against 1024 allowed.
  for (int i = 0; i < 31; ++i) {
    const float a = static_cast<float>(2 * M_PI * i / 31), h = std::sqrt(0.5f);
    cone += Side(h * std::cos(a), h * std::sin(a), h, 8 * h);
  }
  const struct {
    const char *what;
    std::string text;
    const char *message;
  } cases[] = {
      {"keyword", "map 4\n{\n}\n", "^1Error: ERROR: 'phys_collmaps/bad.map' is missing 'kxmap' version specification\n"},
      {"version", "kxmap 3\n{\n}\n", "^1Error: ERROR: 'phys_collmaps/bad.map' is version '3'; should be version '4'\n"},
      {"curve", Map("{\ncurve\n{\n}\n}\n"), "^1Error: ERROR: cannot have curves in collision maps"},
      {"mesh", Map("{\nmesh\n{\n}\n}\n"), "^1Error: ERROR: cannot have patch terrain in collision maps"},
      {"open entity", "kxmap 4\n{\n" + CubeBrush(8), "^1Error: ERROR: ParsePhysicsCollMap: EOF without closing brace"},
      {"33 sides", Map("{\n" + sides + "}\n"),
       "^1Error: ERROR: MAX_BUILD_SIDES (32) -- brush too many sides.  Simplify the collision geometry."},
      {"corner points", Map("{\n" + cone + "}\n"),
       "^1Error: More than 1024 points from plane intersections on 32-sided brush.  Simplify the collision geometry.\n"},
      {"mirrored", Map("{\n" + Side(0, 0, 1, 0) + Side(0, 0, -1, 0) + Side(1, 0, 0, 8) + "}\n"),
       "^3Warning: Map phys_collmaps/bad.map, Brush 0: mirrored plane\n"},
      {"flags line", Map("{\ncontents detail\n" + Side(0, 0, 1, 0) + "}\n"), "^1Error: missing token for 'contents'"},
      {"key", Map("trailing\\ \"x\"\n" + CubeBrush(8)), "^1Error: SkipEpair: key 'trailing\\' ends with a '\\'\n"},
  };
  // Each case rewrites the same bad.map, so this also relies on the loader reading the file afresh
  // on each call.
  for (const auto &c : cases) {
    print_capture::Take();
    EXPECT_EQ(Collmap("bad", c.text), nullptr) << c.what;
    EXPECT_EQ(print_capture::Take(), c.message) << c.what;
  }
  print_capture::Take();
  EXPECT_EQ(XModel_LoadPhysicsCollMap("absent", Hunk_AllocXModelPrecache), nullptr);
  EXPECT_EQ(print_capture::Take(), "") << "a model without a collision map says nothing";
  // Unlike an absent file, one that exists but is empty is reported.
  WriteGameFile("phys_collmaps/empty.map", "");
  EXPECT_EQ(XModel_LoadPhysicsCollMap("empty", Hunk_AllocXModelPrecache), nullptr);
  EXPECT_EQ(print_capture::Take(), "^1Error: ERROR: physics collmap 'phys_collmaps/empty.map' has 0 length\n");
  // A box whose body's closing brace does not follow its numbers ends the map load.
  EXPECT_THROW(Collmap("open", Map("{\nphysics_box\n{\n1 0 0\n0 1 0\n0 0 1 0 0 0 1 1 1 junk\n}\n}\n")), ComErrorJump);
  // Discards the text of that error so it cannot show up in a later capture.
  print_capture::Take();
}

TEST_F(PhysicsTest, ARawModelGetsItsPresetAndCollisionMap) {
  WriteGameFile("physic/wood", "PHYSIC\\mass\\3");
  // The model below names its preset but not this map: the map is found by the model's own name,
  // "crate".
  WriteGameFile("phys_collmaps/crate.map", Map(CubeBrush(8)));
  xmodelwriter::Model m;
  m.name = "crate";
  m.physPreset = "wood";
  m.lods[0].file = "crate_lod0";
  m.bones.push_back({"tag_origin", -1});
  for (const auto &[path, bytes] : xmodelwriter::Write(m)) WriteGameFile(path, bytes);
  XModel *model = XModelPrecache("crate", Hunk_AllocXModelPrecache, Hunk_AllocXModelPrecacheColl);
  ASSERT_FALSE(XModelBad(model));
  ASSERT_NE(model->physPreset, nullptr);
  EXPECT_EQ(model->physPreset->mass, 3.0f);
  ASSERT_NE(model->physCollmap, nullptr);
  EXPECT_EQ(model->physCollmap->count, 1u);
}

}  // namespace
