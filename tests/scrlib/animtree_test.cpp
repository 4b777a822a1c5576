// Animation trees named by scripts: the ".atr" text read at the end of the load, unreferenced
// animations dropped, the list numbered level by level (non-additive children first, each group
// newest first), every %name linked to its number, and the load and parse errors.
#include <string>

#include "core/arcommon_mem.h"
#include "core/common.h"
#include "models/xanim.h"
#include "script/scr_animtree.h"
#include "scrlib_fixture.h"
#include "xanimwriter.h"

namespace {

// animvalue(%name): the linked number of an animation value ((list << 16) | number).
void GScr_AnimValue() {
  const VariableValue *arg = gScrVmPub.nativeTop;
  Scr_AddInt(arg->type == VAR_ANIMATION ? arg->u.intValue : -2);
}

// animof(x): the animation value Scr_GetAnim takes from x for an entity whose tree is over
// g_ownList (the script's own tree when null), or -3 after an error.
XAnimList *g_ownList;
void GScr_AnimOf() {
  XAnimTree tree{g_ownList ? g_ownList : Scr_GetAnims(1), 0};
  const unsigned int anim = Scr_GetAnim(0, &tree);
  Scr_AddInt(Scr_GetType(0) == VAR_UNDEFINED ? -3 : static_cast<int>(anim));
}

class AnimTreeTest : public ScrLibTest {
 protected:
  static void SetUpTestSuite() {
    ScrLibTest::SetUpTestSuite();
    Scr_AddFunction("animvalue", GScr_AnimValue, 0);
    Scr_AddFunction("animof", GScr_AnimOf, 0);
  }
  void SetUp() override {
    ScrLibTest::SetUp();
    // Entries keep their names for the checks below; every clip falls back to "void".
    g_anim_developer = 1;
    compiler_test::WriteFile(root_ + "/main/xanim/void", xanimwriter::Write(xanimwriter::VoidClip(false)));
    compiler_test::WriteFile(root_ + "/main/xanim/void_loop", xanimwriter::Write(xanimwriter::VoidClip(true)));
  }
  void TearDown() override {
    g_anim_developer = 0;
    Hunk_Clear();  // the loaded clips give their names back
    SetAnimCheck(0);
    ScrLibTest::TearDown();
  }

  // Compiles a script using tree "t" with the given .atr text, loads the trees, runs main().
  std::string Run(const std::string &atr, const std::string &body) {
    scrlib_test::Out().clear();
    compiler_test::WriteFile(root_ + "/main/animtrees/t.atr", atr);
    const std::string error = RunOnAnimTrees("#using_animtree(\"t\");\nmain()\n{\n" + body + "\n}\n");
    if (!error.empty()) return error;
    const std::string out = scrlib_test::Out();
    return out.empty() ? out : out.substr(0, out.size() - 1);
  }
};

TEST_F(AnimTreeTest, NumbersLevelByLevelWithAdditiveBlendsLast) {
  const std::string atr =
      "a\n"
      "b\n{\n  c\n  d\n}\n"
      "e : additive\n{\n  f\n}\n";
  EXPECT_EQ(Run(atr, "out(animvalue(%a), animvalue(%b), animvalue(%c), animvalue(%d), animvalue(%e), animvalue(%f));"),
            "65538 65537 65541 65540 65539 65542");
  const XAnimList *anims = Scr_GetAnims(1);
  ASSERT_NE(anims, nullptr);
  EXPECT_EQ(anims->size, 7u);
  EXPECT_STREQ(XAnimGetAnimDebugName(anims, 0), "root");
  EXPECT_STREQ(XAnimGetAnimDebugName(anims, 1), "b");
  EXPECT_STREQ(XAnimGetAnimDebugName(anims, 3), "e");
  EXPECT_EQ(anims->entries[3].u.blend.flags, ANIM_FLAG_ADDITIVE);
  EXPECT_EQ(Scr_GetAnimsIndex(anims), 1u);
  EXPECT_EQ(Scr_FindAnimTree("T"), anims);
}

TEST_F(AnimTreeTest, UnreferencedAnimationsAreDroppedUnlessKept) {
  // Only c is referenced: a and the block x (all of whose children are dropped) go.
  EXPECT_EQ(Run("a\nb\n{\n  c\n  d\n}\nx\n{\n  y\n}\n", "out(animvalue(%c));"), "65538");
  EXPECT_EQ(Scr_GetAnims(1)->size, 3u);  // root, b, c
  // "complete" keeps every child of a kept block; a kept block left empty gets "void_loop".
  EXPECT_EQ(Run("b : complete\n{\n  c\n  d\n}\nk : loopsync\n{\n  z\n}\n", "out(animvalue(%b), animvalue(%k));"),
            "65538 65537");
  const XAnimList *anims = Scr_GetAnims(1);
  ASSERT_EQ(anims->size, 6u);
  EXPECT_STREQ(XAnimGetAnimName(anims, 3), "void_loop");
  // The animation-check flag keeps everything.
  SetAnimCheck(1);
  EXPECT_EQ(Run("a\nb\nc\n", "out(animvalue(%b));"), "65538");
  EXPECT_EQ(Scr_GetAnims(1)->size, 4u);
}

TEST_F(AnimTreeTest, AnAnimationArgumentMustBeAnAnimOfTheEntitysTree) {
  EXPECT_EQ(Run("a\nb\n", "out(animof(%b));"), "65537");
  print_capture::Take();
  Run("a\nb\n", "out(animof(3));");
  EXPECT_NE(print_capture::Take().find("type int is not an anim"), std::string::npos);
  XAnimList *other = XAnimCreateAnims("other", 1, Hunk_AllocXAnimPrecache);
  g_ownList = other;
  Run("a\nb\n", "out(animof(%a));");
  g_ownList = nullptr;
  const std::string printed = print_capture::Take();
  EXPECT_NE(printed.find("(missing)' in animtree 't' does not belong to the entity's animtree 'other'"),
            std::string::npos) << printed.substr(0, 600);
}

TEST_F(AnimTreeTest, ATreeWithoutAnimationReferencesIsNotLoaded) {
  EXPECT_EQ(Run("a\n", "x = #animtree; out(x);"), "1");
  EXPECT_EQ(Scr_GetAnims(1), nullptr);
}

TEST_F(AnimTreeTest, ParseAndLoadErrors) {
  struct Case {
    const char *atr;
    const char *body;
    const char *expected;
  };
  const Case cases[] = {
      {"a\na\n", "x = %a;", "compile error: duplicate animation"},
      {"a b\n", "x = %a;", "compile error: FIXME: aliases not yet implemented"},
      {"a {\n}\n", "x = %a;", "compile error: bad token"},
      {"a : loopsync\nb\n", "x = %a;", "compile error: properties cannot be applied to primitive animations"},
      {"a : fast\n{\n b\n}\n", "x = %a;", "compile error: Unknown XAnimTree anim property: \"fast\""},
      {"a\n{ b\n}\n", "x = %a;", "compile error: token not allowed after '{'"},
      {"{\n}\n", "x = %a;", "compile error: no animation specified for this block"},
      {"a\n{\n b\n", "x = %b;", "compile error: unexpected end of file"},
      {"a\n}\n", "x = %a;", "compile error: bad token"},
      {"a\n", "x = %zz;", "compile error: animation 'zz' not defined in anim tree 't'"},
  };
  for (const Case &c : cases) EXPECT_EQ(Run(c.atr, c.body), c.expected) << c.atr;
}

// The player animation's tables refer to animations of their own words and load outside any
// script load; a name twice in the tree is a drop error once something refers to it.
TEST_F(AnimTreeTest, ReferencesOutsideTheBytecodeLinkOrDrop) {
  compiler_test::WriteFile(root_ + "/main/animtrees/pl.atr", "stand\nrun\n{\n  fast\n  stand\n}\n");
  Scr_BeginLoadAnimTrees(0);
  uint32_t run = 0;
  Scr_FindAnim("pl", "RUN", &run, 0);
  EXPECT_EQ(Scr_LoadAnimTreeAtIndex(1, Hunk_AllocXAnimTreePrecache, 0), 1u);
  EXPECT_EQ(run, 1u);  // list 0, entry 1 (root 0, run 1, stand 2)
  Scr_BeginLoadAnimTrees(0);
  uint32_t stand = 0;
  Scr_FindAnim("pl", "stand", &stand, 0);
  print_capture::Take();
  EXPECT_THROW(Scr_LoadAnimTreeAtIndex(1, Hunk_AllocXAnimTreePrecache, 0), ComErrorJump);
  EXPECT_NE(print_capture::Take().find("duplicate animation 'stand' in 'animtrees/pl.atr'"), std::string::npos);
  Scr_BeginLoadAnimTrees(0);
}

TEST_F(AnimTreeTest, AMissingTreeAndATwiceDefinedNameAreDropErrors) {
  const std::string error = Compile("#using_animtree(\"nosuch\");\nmain()\n{\n  x = %a;\n}\n");
  ASSERT_EQ(error, "");
  print_capture::Take();
  EXPECT_THROW(Scr_PrecacheAnimTrees(Hunk_AllocXAnimTreePrecache, SCR_GAME_ANIM_LIST), ComErrorJump);
  EXPECT_NE(print_capture::Take().find("unknown anim tree 'nosuch'"), std::string::npos);
  failed_ = true;
}

}  // namespace
