// Model and configstring indexes: which ranges create names when, case rules, errors and overflow.
#include <filesystem>
#include <fstream>
#include <string>

#include "core/cvar.h"
#include "core/filesystem.h"
#include "game/g_local.h"
#include "script/scr_variable.h"
#include "server/server.h"
#include "tests/game/game_fixture.h"
#include "tests/support/scratch.h"

namespace {

using game_test::DropMessage;

// A slot whose string converts to null reads as "", so an unset slot can be compared with plain
// text and no std::string is built from null.
std::string Configstring(int index) {
  const char *text = SL_ConvertToString(static_cast<int>(SV_GetConfigstringConst(index)));
  return text ? text : "";
}

class EntityIndexTest : public game_test::GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    // With this set, the index functions leave their script error in pendingError and return,
    // which lets a test go on and read it through ScriptError().
    gScrVarPub.returnOnError = 1;
    Scr_ClearErrorMessage();
  }
  void TearDown() override {
    // These globals outlive a test, so they are put back before the next one starts.
    gScrVarPub.returnOnError = 0;
    Scr_ClearErrorMessage();
    level.startingUp = 0;
    GameTest::TearDown();
  }
  static std::string ScriptError() { return gScrVarPub.pendingError ? gScrVarPub.pendingError : ""; }
};

// A base folder without models, so every model is the stand-in for a missing one.
class BaseFolder {
 public:
  BaseFolder() : root_(zarvo_test::MakeScratchFolder("zarvo-game-XXXXXX")) {
    EXPECT_FALSE(root_.empty());
    std::filesystem::create_directories(root_ + "/main");
    // A zip archive without entries is only its 22-byte end record: the four signature bytes, then
    // 18 zero bytes filled in by the initializer.
    const char emptyZip[22] = {'P', 'K', 5, 6};
    std::ofstream(root_ + "/main/kx_00.kxd", std::ios::binary).write(emptyZip, sizeof(emptyZip));
    // The paths have to be in place before FS_Startup, so that the file system starts on the
    // scratch folder alone.
    Cvar_Set("fs_basepath", root_.c_str());
    Cvar_Set("fs_homepath", root_.c_str());
    for (const char *name : {"fs_game", "fs_cdpath", "fs_basegame"}) Cvar_Set(name, "");
    FS_Startup("main");
  }
  // The file system is shut down before its folder goes; the error_code overload keeps a failed
  // removal from throwing out of the destructor.
  ~BaseFolder() {
    FS_Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  std::string root_;
};

// One lookup on a fresh level. A null stored means that the name must not have been created, and
// then expected is 0.
struct IndexCase {
  const char *what;
  int (*index)(const char *);
  int base;
  int startingUp;
  const char *name;
  int expected;
  const char *stored;  // configstring base + expected
  const char *error;   // the script error raised
};

TEST_F(EntityIndexTest, KindsCreateOnlyWhenTheirRulesAllow) {
  const IndexCase cases[] = {
      {"effect at start-up", G_EffectIndex, CS_G_EFFECTS, 1, "fx/Boom", 1, "fx/boom", ""},
      {"effect later", G_EffectIndex, CS_G_EFFECTS, 0, "fx/boom", 0, nullptr, "effect \"fx/boom\" not precached"},
      {"material at start-up", G_MaterialIndex, CS_G_MATERIALS, 1, "MC/Wall", 1, "mc/wall", ""},
      {"material later", G_MaterialIndex, CS_G_MATERIALS, 0, "mc/x", 0, nullptr, "material \"mc/x\" not precached"},
      {"sound alias later", G_SoundAliasIndex, CS_G_SOUND_ALIASES, 0, "step_run", 1, "step_run", ""},
      {"shellshock later", G_ShellShockIndex, CS_G_SHELLSHOCKS, 0, "flash", 1, "flash", ""},
      {"tag later", G_TagIndex, CS_G_TAGS, 0, "tag_weapon", 1, "tag_weapon", ""},
      {"localized later, warnings off", G_LocalizedStringIndex, CS_G_LOCALIZED, 0, "MP_HI", 1, "MP_HI", ""},
      {"empty name", G_EffectIndex, CS_G_EFFECTS, 1, "", 0, nullptr, ""},
  };
  for (const IndexCase &c : cases) {
    SCOPED_TRACE(c.what);
    // Slots are cleared for each row, so a row that may create its name always gets index 1,
    // whatever the rows before it did.
    game_test::ResetLevel();
    Scr_ClearErrorMessage();
    level.startingUp = c.startingUp;
    EXPECT_EQ(c.index(c.name), c.expected);
    if (c.stored) {
      EXPECT_EQ(Configstring(c.base + c.expected), c.stored);
    }
    // Looks at the first slot for refused names too: an error or an empty name must not leave a
    // string behind.
    EXPECT_EQ(Configstring(c.base + 1), c.stored ? c.stored : "");
    EXPECT_EQ(ScriptError(), c.error);
  }
}

TEST_F(EntityIndexTest, CaseRulesFollowTheConfigstringNumber) {
  level.startingUp = 1;
  // Above configstring 820 names compare lower-cased, below it exactly.
  EXPECT_EQ(G_EffectIndex("fx/Boom"), 1);
  EXPECT_EQ(G_EffectIndex("FX/BOOM"), 1);
  EXPECT_EQ(G_EffectIndex("fx/other"), 2);
  EXPECT_EQ(G_LocalizedStringIndex("MP_HI"), 1);
  // The localized range compares exactly, so the other spelling is a new name with its own slot,
  // while "FX/BOOM" above shared slot 1.
  EXPECT_EQ(G_LocalizedStringIndex("mp_hi"), 2);
  EXPECT_EQ(G_LocalizedStringIndex("MP_HI"), 1);
  level.startingUp = 0;
  // Start-up is over, but a name already present is still found, in whatever case, without the
  // "not precached" error.
  EXPECT_EQ(G_EffectIndex("Fx/bOOm"), 1);
  EXPECT_EQ(ScriptError(), "");
}

TEST_F(EntityIndexTest, ModelsAreMadeWhileInitializingOnly) {
  BaseFolder base;
  level.startingUp = 1;
  gentity_s *ent = &g_entities[100];
  G_SetModel(ent, "no_such_model");
  EXPECT_EQ(ent->model, 1);
  EXPECT_EQ(Configstring(CS_G_MODELS + 1), "no_such_model");
  EXPECT_EQ(SL_ConvertToString(static_cast<int>(G_ModelName(1))), std::string("no_such_model"));
  EXPECT_NE(cached_models[1], nullptr);
  EXPECT_EQ(G_XModelBad(1), 1);  // the stand-in for a missing model
  // Model lookup ignores case, so this finds slot 1 instead of making a second model.
  EXPECT_EQ(G_ModelIndex("NO_SUCH_MODEL"), 1);
  G_SetModel(ent, "");
  EXPECT_EQ(ent->model, 0);

  level.startingUp = 0;
  EXPECT_EQ(G_ModelIndex("no_such_model"), 1);
  // An unknown name after start-up fails twice: the script error is recorded first, and since
  // returnOnError lets the call continue, it then drops. Slot 2 must stay empty.
  std::string drop = DropMessage([] { G_ModelIndex("late_model"); });
  EXPECT_EQ(drop, "\x15G_ModelIndex: overflow");
  EXPECT_EQ(ScriptError(), "model 'late_model' not precached");
  EXPECT_EQ(Configstring(CS_G_MODELS + 2), "");
}

TEST_F(EntityIndexTest, AFullRangeDumpsItsStringsAndDrops) {
  // Index 0 is not handed out, so a range of 16 holds 15 names, shock1 to shock15, and the next
  // one overflows.
  for (int i = 1; i < G_SHELLSHOCK_COUNT; ++i) EXPECT_EQ(G_ShellShockIndex(va("shock%d", i)), i);
  // Discards what was printed so far, so the text taken below comes from the overflow alone.
  print_capture::Take();
  std::string drop = DropMessage([] { G_ShellShockIndex("one_too_many"); });
  EXPECT_EQ(drop, "\x15G_FindConfigstringIndex: overflow (1954): 'one_too_many'");
  std::string printed = print_capture::Take();
  EXPECT_NE(printed.find("G_FindConfigstringIndex: overflow...\nDumping these 16 Config Strings:\n1: shock1\n"),
            std::string::npos);
  EXPECT_NE(printed.find("15: shock15\n"), std::string::npos);
  EXPECT_EQ(G_ShellShockIndex("shock15"), 15);  // names already there are still found
}

TEST_F(EntityIndexTest, LocalizedWarningsAfterStartUp) {
  Cvar_RegisterBool("loc_warnings", 0, 0, "");
  Cvar_RegisterBool("loc_warningsAsErrors", 0, 0, "");
  Cvar_SetBoolByName("loc_warnings", 1);
  print_capture::Take();
  // With warnings on but not as errors, a late name is reported and still created.
  EXPECT_EQ(G_LocalizedStringIndex("MP_LATE"), 1);
  EXPECT_NE(print_capture::Take().find("WARNING: localized string \"MP_LATE\" not precached\n"), std::string::npos);
  EXPECT_EQ(ScriptError(), "");
  Cvar_SetBoolByName("loc_warningsAsErrors", 1);
  // MP_LATE exists by now, so even the stricter setting finds it quietly; only the unknown
  // MP_NEVER is refused with 0.
  EXPECT_EQ(G_LocalizedStringIndex("MP_LATE"), 1);
  EXPECT_EQ(G_LocalizedStringIndex("MP_NEVER"), 0);
  EXPECT_EQ(ScriptError(), "localized string \"MP_NEVER\" not precached");
  EXPECT_EQ(Configstring(CS_G_LOCALIZED + 2), "");
  // Warnings are switched off again because the table of kinds above has a row that expects a late
  // localized string without them.
  Cvar_SetBoolByName("loc_warnings", 0);
  Cvar_SetBoolByName("loc_warningsAsErrors", 0);
}

TEST_F(EntityIndexTest, AttachmentsFillTheFirstSlotsWithoutGaps) {
  BaseFolder base;
  level.startingUp = 1;
  gentity_s *ent = &g_entities[100];
  for (int i = 0; i < GAME_MAX_ATTACHED_MODELS; ++i) {
    // Only parts 1 and 2 ask to be ignored for collision, which sets bits 1 and 2 of the mask: 0x2
    // | 0x4 = 0x6.
    ASSERT_EQ(G_EntAttach(ent, va("part%d", i), va("tag%d", i), i == 1 || i == 2), 1) << i;
  }
  EXPECT_EQ(G_EntAttach(ent, "part_twenty", "tag_x", 0), 0);
  EXPECT_EQ(ent->attachIgnoreCollision, 0x6);

  struct Case {
    const char *what, *model, *tag;
    int result;
    const char *slot0, *slot1;  // the models left in the first two slots
    int ignoreBits;
  };
  // The rows run in order on the same entity. Model and tag must both match. Removing slot 0 moves
  // the later slots down by one and the mask with them: 0x6 becomes 0x3, then 0x1 once part1 has
  // gone as well.
  const Case cases[] = {
      {"unknown model", "never_made", "tag0", 0, "part0", "part1", 0x6},
      {"empty model", "", "tag0", 0, "part0", "part1", 0x6},
      {"model on another tag", "part0", "tag1", 0, "part0", "part1", 0x6},
      {"first slot", "part0", "tag0", 1, "part1", "part2", 0x3},
      {"model case ignored", "PART1", "tag1", 1, "part2", "part3", 0x1},
      {"again", "part1", "tag1", 0, "part2", "part3", 0x1},
  };
  // Follows how many slots should be filled; each successful detach takes one off.
  int used = GAME_MAX_ATTACHED_MODELS;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(G_EntDetach(ent, c.model, c.tag), c.result);
    used -= c.result;
    EXPECT_EQ(SL_ConvertToString(static_cast<int>(G_ModelName(ent->attachedModels[0]))), std::string(c.slot0));
    EXPECT_EQ(SL_ConvertToString(static_cast<int>(G_ModelName(ent->attachedModels[1]))), std::string(c.slot1));
    EXPECT_EQ(ent->attachIgnoreCollision, c.ignoreBits);
    // The filled slots must end exactly at used: the last one is set, and the one after it has
    // neither model nor tag.
    EXPECT_NE(ent->attachedModels[used - 1], 0);
    if (used < GAME_MAX_ATTACHED_MODELS) {
      EXPECT_EQ(ent->attachedModels[used], 0);
      EXPECT_EQ(ent->attachedTags[used], 0);
    }
  }
  // After two detaches the first free slot is number used, which was not raised for this attach.
  // Its bit joins bit 0, still held by part2.
  EXPECT_EQ(G_EntAttach(ent, "part0", "tag0", 1), 1);
  EXPECT_EQ(ent->attachedModels[used], G_ModelIndex("part0"));
  EXPECT_EQ(ent->attachIgnoreCollision, 0x1 | (1 << used));
}

}  // namespace
