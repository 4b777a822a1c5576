// The sample's game scripts through the server's own script compiler, loaded from the sample
// archive as a map start loads them: every script compiles, with the scripts it names, and binds
// each label the loader asks for. The builtins they call are registered here under their stock
// names with handlers that never run, since only compiling is tested.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scrlib/scrlib.h"
#include "tests/samplecontent/sample_fixture.h"
#include "tests/script/compiler_fixture.h"

namespace {

void NotRun() {}
void NotRunMethod(scr_entref_t) {}

// The builtins the sample scripts call, by their names in the stock tables.
const char *const kFunctions[] = {"isdefined",     "getentarray",      "logprint",        "isplayer",
                                  "randomint",     "spawnstruct",      "getdvar",         "setdvar",
                                  "getdvarint",    "getteamscore",     "setteamscore",    "setwinningteam",
                                  "setwinningplayer", "exitlevel",     "addtestclient",   "sighttracepassed",
                                  "distance",      "distance2d",       "distancesquared", "precacheitem",
                                  "getdvarfloat",  "precachemodel",    "anglestoright",   "setexpfog",
                                  "getent",        "StrReplace",       "gettime"};
const char *const kMethods[] = {"placespawnpoint", "finishplayerdamage", "spawn",          "delete",
                                "takeallweapons",  "giveweapon",         "givemaxammo",    "setspawnweapon",
                                "switchtoweapon",  "geteye",             "botlookatplayer", "botaction",
                                "botmoveto",       "setmodel",           "botlookat",      "getplayerangles",
                                "getcurrentweapon", "getweaponammoclip",  "cloneplayer",     "setorigin",
                                "setplayerangles",  "movez",              "rotateyaw"};

class SampleScripts : public ScriptCompilerTest {
 protected:
  void SetUp() override {
    ScriptCompilerTest::SetUp();
    // The fixture's own scratch folder stays the home path; the sample is the base path.
    FS_Shutdown();
    Cvar_Set("fs_basepath", sample_test::SampleBase().c_str());
    FS_Startup("main");
    // Natives the engine registers already stay as they are.
    for (const char *name : kFunctions) {
      if (Scr_AddFunction(name, NotRun, 0)) addedFunctions_.push_back(name);
    }
    for (const char *name : kMethods) {
      if (Scr_AddMethod(name, NotRunMethod, 0)) addedMethods_.push_back(name);
    }
  }
  void TearDown() override {
    for (const char *name : addedFunctions_) Scr_RemoveFunction(name);
    for (const char *name : addedMethods_) Scr_RemoveMethod(name);
    ScriptCompilerTest::TearDown();
  }

  std::vector<const char *> addedFunctions_;
  std::vector<const char *> addedMethods_;
};

TEST_F(SampleScripts, EveryScriptOfAMapStartCompilesAndBindsItsLabels) {
  for (const sample_test::ScriptLabels &c : sample_test::MapStartScripts()) {
    ASSERT_EQ(Load(c.script), "") << c.script;
    for (const char *label : c.labels) {
      EXPECT_NE(Scr_GetFunctionHandle(c.script, label), 0) << c.script << "::" << label;
    }
  }
  // The game types' shared rules came in through the names the game types call.
  EXPECT_NE(Scr_GetFunctionHandle("maps/mp/gametypes/_arena", "Callback_PlayerConnect"), 0);
}

}  // namespace
