// The game-type lifecycle and the game's builtins: the game-type list from its list file or its
// script folder with the descriptions' limits and messages, isvalidgametype, the order and threads
// of the entry points, the fall-back game type, the registered catalogue and logprint.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "../scrlib/scrlib_fixture.h"
#include "game/g_local.h"
#include "game/game.h"
#include "gameworld/gameworld.h"

namespace {

// The game's builtins: 179 functions and 120 methods.
const char *const kGameFunctions[] = {
    "isvalidgametype", "objective_add", "objective_delete", "objective_state", "objective_icon", "objective_position",
    "objective_onentity", "objective_current", "objective_team", "createprintchannel", "setprintchannel", "print",
    "println", "iprintln", "iprintlnbold", "line", "assert", "assertex", "assertmsg", "announcement",
    "clientannouncement", "logprint", "obituary", "allclientsprint", "clientprint", "bullettrace",
    "bullettracepassed", "sighttracepassed", "physicstrace", "playerphysicstrace", "positionwouldtelefrag",
    "isdefined", "isalive", "gettime", "getentbynum", "randomint", "randomfloat", "randomintrange",
    "randomfloatrange", "sin", "cos", "tan", "asin", "acos", "atan", "int", "abs", "min", "max", "floor", "ceil",
    "sqrt", "vectorfromlinetopoint", "pointonsegmentnearesttopoint", "distance", "distance2d", "distancesquared",
    "length", "lengthsquared", "closer", "vectordot", "vectornormalize", "vectortoangles", "vectorlerp", "anglestoup",
    "anglestoright", "anglestoforward", "combineangles", "issubstr", "getsubstr", "tolower", "strtok", "isplayer",
    "isplayernumber", "worldentnumber", "getstarttime", "getarraykeys", "precacheturret", "precachemodel",
    "precacheshellshock", "precacheitem", "precacheshader", "precacherumble", "loadfx", "precachemenu",
    "precachestatusicon", "precacheheadicon", "precachelocationselector", "musicplay", "musicstop", "soundfade",
    "ambientplay", "ambientstop", "playfx", "playfxontag", "playloopedfx", "spawnfx", "triggerfx",
    "physicsexplosionsphere", "physicsexplosioncylinder", "physicsjolt", "physicsjitter", "setexpfog",
    "grenadeexplosioneffect", "radiusdamage", "setplayerignoreradiusdamage", "earthquake", "soundexists",
    "visionsetnaked", "visionsetnight", "setwinningplayer", "setwinningteam", "getteamscore", "setteamscore",
    "setclientnamemode", "updateclientnames", "getteamplayersalive", "map_restart", "exitlevel", "setarchive",
    "mapexists", "matchend", "setplayerteamrank", "sendranks", "endparty", "setteamradar", "getteamradar",
    "getassignedteam", "setvotestring", "setvotetime", "setvoteyescount", "setvotenocount", "fprintfields", "fgetarg",
    "map", "playrumbleonposition", "playrumblelooponposition", "stopallrumbles", "issplitscreen", "setminimap",
    "setmapcenter", "setgameendtime", "searchforonlinegames", "quitlobby", "quitparty", "startparty",
    "startprivatematch", "tablelookup", "tablelookupistring", "endlobby", "getweaponmodel", "getanimlength",
    "animhasnotetrack", "getnotetracktimes", "getbrushmodelcenter", "getmovedelta", "getangledelta", "getnorthyaw",
    "isweapondetonationtimed", "getnumparts", "getpartname", "weaponfiretime", "isweaponcliponly", "weaponclipsize",
    "weaponissemiauto", "weaponisboltaction", "weapontype", "weaponclass", "weaponinventorytype", "weaponstartammo",
    "weaponmaxammo", "weaponaltweaponname", "spawnplane", "spawnturret", "missile_createattractorent",
    "missile_createattractororigin", "missile_createrepulsorent", "missile_createrepulsororigin",
    "missile_deleteattractor",
};
// Functions and methods are looked up through separate calls, so a name may stand in both tables,
// as radiusdamage does, and is then checked once as each kind.
const char *const kGameMethods[] = {
    "istouching", "damageconetrace", "sightconetrace", "getentitynumber", "playsound", "playsoundasmaster",
    "playsoundtoteam", "playsoundtoplayer", "playloopsound", "stoploopsound", "radiusdamage", "detonate",
    "playrumbleonentity", "playrumblelooponentity", "stoprumble", "sendleaderboards", "attach", "detach", "detachall",
    "getattachsize", "getattachmodelname", "getattachtagname", "getattachignorecollision", "hidepart", "showpart",
    "showallparts", "linkto", "unlink", "enablelinkto", "getorigin", "geteye", "delete", "setmodel", "show", "hide",
    "laseron", "laseroff", "showtoplayer", "setcontents", "gettagorigin", "gettagangles", "localtoworldcoords",
    "enableaimassist", "disableaimassist", "startragdoll", "isragdoll", "getcorpseanim", "getammocount", "getclanid",
    "getclanname", "useby", "setstablemissile", "getnormalhealth", "setnormalhealth", "getstance", "setcursorhint",
    "sethintstring", "usetriggerrequirelookat", "shellshock", "stopshellshock", "setdepthoffield", "viewkick",
    "setrightarc", "setleftarc", "settoparc", "setbottomarc", "enablegrenadetouchdamage", "disablegrenadetouchdamage",
    "setteamfortrigger", "clientclaimtrigger", "clientreleasetrigger", "releaseclaimedtrigger", "setmovespeedscale",
    "missile_settarget", "itemweaponsetammo", "isonladder", "ismantling", "moveto", "movex", "movey", "movez",
    "movegravity", "rotateto", "rotatepitch", "rotateyaw", "rotateroll", "devaddpitch", "devaddyaw", "devaddroll",
    "vibrate", "rotatevelocity", "solid", "notsolid", "setcandamage", "physicslaunch", "setspeed", "getspeed",
    "getspeedmph", "resumespeed", "setyawspeed", "setmaxpitchroll", "setturningability", "setairresistance",
    "sethoverparams", "setneargoalnotifydist", "setvehgoalpos", "setgoalyaw", "cleargoalyaw", "settargetyaw",
    "cleartargetyaw", "setlookatent", "clearlookatent", "setvehweapon", "fireweapon", "setturrettargetvec",
    "setturrettargetent", "clearturrettarget", "setvehicleteam", "freehelicopter", "setdamagestage",
};
// Compiled as calls only while developer scripting is on.
const char *const kDeveloperBuiltins[] = {
    "createprintchannel", "setprintchannel", "println", "line", "assert", "assertex", "assertmsg", "fprintfields",
    "fgetarg", "devaddpitch", "devaddyaw", "devaddroll",
};

// Holds what the game log writes, since the redirect is a plain function with no context argument.
// The string is built on first use and lives as long as the process, so SetUp has to empty it
// between tests.
std::string &LogLines() {
  static std::string lines;
  return lines;
}

// Takes exactly the given number of characters and does not look for a terminator. The length must
// not be negative, because the cast would turn it into a huge size.
void RecordLogLine(const char *text, int length) { LogLines() += std::string(text, static_cast<size_t>(length)); }

using Texts = std::map<std::string, std::string>;  // description path -> text

// Stands in for reading description files. The context must point to a Texts map that outlives the
// parse, since the returned pointer leads into the map's own string. A missing path gives null and
// leaves the length alone, while an empty description gives a valid pointer with length 0, so the
// parser sees the two cases apart.
const char *LookupText(const char *path, int *length, void *context) {
  const Texts &texts = *static_cast<const Texts *>(context);
  const auto it = texts.find(path);
  if (it == texts.end()) return nullptr;
  *length = static_cast<int>(it->second.size());
  return it->second.c_str();
}

// "<gameType>|<gameTypeName>|<isTeamBased>" per entry, one line each.
std::string ListText() {
  std::string out;
  const gameTypeList_t &types = g_scr_data.gametype;
  for (int i = 0; i < types.iNumGameTypes; ++i) {
    // The first operand is made a std::string so that the plus signs join text; two character
    // arrays could not be added.
    out += std::string(types.list[i].gameType) + "|" + types.list[i].gameTypeName + "|" +
           std::to_string(types.list[i].isTeamBased) + "\n";
  }
  return out;
}

// Moves on by one character after each hit, so overlapping hits count too: "aa" is found twice in
// "aaa". The text looked for should not be empty, as that would match at every position.
size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

class GameTypeTest : public ScrLibTest {
 protected:
  // Hides the base fixture's function of the same name, so it has to call that one itself. The
  // static flag keeps the log redirect to one registration per process, even if the suite is set
  // up again in a repeated run.
  static void SetUpTestSuite() {
    ScrLibTest::SetUpTestSuite();
    static bool redirected = false;
    if (!redirected) {
      G_PrintAddRedirect(RecordLogLine);
      redirected = true;
    }
  }
  void SetUp() override {
    ScrLibTest::SetUp();
    // The parser's results land in this global table, so each test starts from a list with no
    // entries.
    memset(&g_scr_data.gametype, 0, sizeof(g_scr_data.gametype));
    LogLines().clear();
  }
  void TearDown() override {
    // Clears the whole structure and not just the list, because tests also store handles here that
    // belong to scripts they compiled themselves. None of them may be left for the next test.
    memset(&g_scr_data, 0, sizeof(g_scr_data));
    ScrLibTest::TearDown();
  }

  // Compiles test.gsc into a fresh script system and returns the handles of the functions named
  // (empty on a compile error), ready to be started.
  std::vector<int> LoadProgram(const std::string &text, std::initializer_list<const char *> functions) {
    // The old program goes before the new system is set up, so handles from an earlier call must
    // not be used after this one.
    Scr_ShutdownSystem();
    Scr_FreeScripts();
    Scr_InitSystem();
    const std::string error = Compile(text);
    // An ASSERT macro returns without a value and cannot be used in a function that returns one.
    // The failure is therefore only recorded, and callers must check the number of handles before
    // they index them.
    EXPECT_EQ(error, "");
    std::vector<int> handles;
    if (error.empty()) {
      // Handles are taken while loading is still open, and in the order of the names, so callers
      // can pick them by position.
      for (const char *name : functions) handles.push_back(Scr_GetFunctionHandle("test", name));
    }
    // Runs after a compile error too, so the loading phase is closed on both paths.
    Scr_EndLoadScripts();
    scrlib_test::Out().clear();
    return handles;
  }
};

TEST_F(GameTypeTest, ListTextNamesTheGameTypesWithTheirDescriptions) {
  // The keys match by exact case: War is found only if the path keeps the spelling of the list,
  // although the stored name is lower case. The sizes sit on both sides of the limit: big has 1024
  // characters and is refused, edge has 9 + 1014 = 1023 and is read.
  const Texts texts = {
      {"maps/mp/gametypes/War.txt", "\"Team Deathmatch\" TEAM"},
      {"maps/mp/gametypes/dm.txt", "\"Free-for-all\""},
      {"maps/mp/gametypes/empty.txt", ""},
      {"maps/mp/gametypes/big.txt", std::string(1024, 'x')},
      {"maps/mp/gametypes/edge.txt", "Edge team" + std::string(1014, ' ')},
      {"maps/mp/gametypes/long.txt", std::string(100, 'n') + " team"},
  };
  EXPECT_EQ(Scr_ParseGameTypeListText("War dm\nsd empty big edge long", LookupText, const_cast<Texts *>(&texts)), 7);
  // A missing, empty or oversized description leaves the entry in the list, with its own name as
  // the display name and no team flag. The last entry shows the cut of long names: of 100 letters
  // 63 are kept, and the word after them is still read as the team flag.
  EXPECT_EQ(ListText(), "war|Team Deathmatch|1\n"
                        "dm|Free-for-all|0\n"
                        "sd|sd|0\n"
                        "empty|empty|0\n"
                        "big|big|0\n"
                        "edge|Edge|1\n" +
                            std::string("long|") + std::string(63, 'n') + "|1\n");
  const std::string printed = print_capture::Take();
  EXPECT_NE(
      printed.find("WARNING: Could not load GameType description file maps/mp/gametypes/sd.txt for gametype sd\n"),
      std::string::npos)
      << printed;
  EXPECT_NE(printed.find("WARNING: Could not load GameType description file maps/mp/gametypes/empty.txt for gametype "
                         "empty\n"),
            std::string::npos) << printed;
  EXPECT_NE(printed.find("WARNING: GameType description file maps/mp/gametypes/big.txt is too big to load.\n"),
            std::string::npos) << printed;
  // One warning each for sd, empty and big. The total makes sure that the descriptions that were
  // read, edge and long among them, gave none.
  EXPECT_EQ(Count(printed, "WARNING: "), 3u) << printed;
}

TEST_F(GameTypeTest, OnlyThirtyTwoGameTypesAreListed) {
  std::string list;
  for (int i = 0; i < 40; ++i) list += "gt" + std::to_string(i) + "\n";
  Texts none;
  EXPECT_EQ(Scr_ParseGameTypeListText(list.c_str(), LookupText, &none), MAX_GAMETYPES);
  EXPECT_STREQ(g_scr_data.gametype.list[31].gameType, "gt31");
  const std::string printed = print_capture::Take();
  EXPECT_EQ(Count(printed, "Too many game type scripts found! Only loading the first 32\n"), 1u) << printed;
  // One message for each entry kept and none for the eight names dropped, so descriptions are not
  // looked up past the limit.
  EXPECT_EQ(Count(printed, "Could not load"), 32u);
  // Empty text: an empty list.
  memset(&g_scr_data.gametype, 0, sizeof(g_scr_data.gametype));
  EXPECT_EQ(Scr_ParseGameTypeListText("", LookupText, &none), 0);
}

TEST_F(GameTypeTest, LooseFilesListTheScriptsOfTheFolderButTheHelpers) {
  const std::string folder = root_ + "/main/maps/mp/gametypes/";
  // Two names start with an underscore and must stay out of the list. War.gsc and dm.GSC check
  // that capitals in the name or the extension neither hide a script nor reach the stored name.
  for (const char *name : {"_callbacksetup.gsc", "_globallogic.gsc", "War.gsc", "dm.GSC", "koth.gsc"})
    compiler_test::WriteFile(folder + name, "main()\n{\n}\n");
  compiler_test::WriteFile(folder + "war.txt", "\"Team War\" team extra");
  // The quoted name and the space take 7 characters, which makes 1107 in all. That is over the
  // limit, so koth keeps its own name even though the text starts with a usable one.
  compiler_test::WriteFile(folder + "koth.txt", "\"King\" " + std::string(1100, 'k'));
  // A description with no script beside it must not become an entry.
  compiler_test::WriteFile(folder + "notes.txt", "not a game type");
  // The folder is searched only when zone files are off, so the rest of the test means nothing
  // unless this holds.
  ASSERT_FALSE(com_useFastFiles->current.enabled);
  Scr_ParseGameTypeList();
  // The folder's order is the filesystem's: compared as a set.
  std::string text = ListText();
  // A multiset keeps duplicates, so a script listed twice would fail the comparison; a plain set
  // would hide it.
  std::multiset<std::string> lines;
  // Cuts the text at its newlines. For "dm|dm|0\n" the newline is at 7, the line is the 7
  // characters before it and the next search starts at 8. The text after the last newline is empty
  // and ends the loop.
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.insert(text.substr(at, nl - at));
  }
  EXPECT_EQ(lines, (std::multiset<std::string>{"war|Team War|1", "dm|dm|0", "koth|koth|0"})) << text;
  const std::string printed = print_capture::Take();
  EXPECT_NE(printed.find("WARNING: GameType description file maps/mp/gametypes/koth.txt is too big to load.\n"),
            std::string::npos) << printed;
  // Every map spawn starts the list again.
  std::filesystem::remove(folder + "koth.gsc");
  Scr_ParseGameTypeList();
  // Two scripts are left. Adding to the old list would have given 3 + 2 = 5.
  EXPECT_EQ(g_scr_data.gametype.iNumGameTypes, 2);
}

TEST_F(GameTypeTest, IsValidGameTypeComparesWithoutCase) {
  Texts none;
  Scr_ParseGameTypeListText("War dm", LookupText, &none);
  // The last case calls the builtin without an argument: the answer is undefined and not a script
  // error, which is why it is wrapped in isdefined.
  const std::pair<const char *, const char *> cases[] = {
      {"isvalidgametype(\"WAR\")", "1"}, {"isvalidgametype(\"war\")", "1"},
      {"isvalidgametype(\"Dm\")", "1"},  {"isvalidgametype(\"ctf\")", "0"},
      {"isvalidgametype(\"\")", "0"},    {"isdefined(isvalidgametype())", "0"},
  };
  for (const auto &[expr, expected] : cases) EXPECT_EQ(Eval(expr), expected) << expr;
  memset(&g_scr_data.gametype, 0, sizeof(g_scr_data.gametype));
  // The same name was valid a moment ago, so the builtin reads the current table on each call and
  // keeps no answer of its own.
  EXPECT_EQ(Eval("isvalidgametype(\"war\")"), "0");
}

TEST_F(GameTypeTest, EntryPointsRunInOrderUntilTheirFirstWait) {
  const std::string text =
      "gt()\n{\n  out(\"gametype\");\n  wait 0.05;\n  out(\"gametype resumed\");\n}\n"
      "lvl()\n{\n  out(\"level\");\n}\n"
      "start()\n{\n  out(\"startup\");\n}\n"
      "connect()\n{\n  out(\"connect\", isdefined(self));\n}\n"
      "disconnect()\n{\n  out(\"disconnect\", isdefined(self));\n}\n";
  const std::vector<int> handles = LoadProgram(text, {"gt", "lvl", "start", "connect", "disconnect"});
  ASSERT_EQ(handles.size(), 5u);
  // A handle of 0 means that there is no function, and the entry points take it as nothing to run.
  // A wrong name would otherwise show up only as missing output.
  for (int handle : handles) ASSERT_NE(handle, 0);
  g_scr_data.gametypescript = handles[0];
  g_scr_data.levelscript = handles[1];
  g_scr_data.startupgametype = handles[2];
  g_scr_data.playerconnect = handles[3];
  g_scr_data.playerdisconnect = handles[4];
  scrlib_test::Out().clear();
  Scr_LoadGameType();
  Scr_LoadLevel();
  Scr_StartupGameType();
  // The game type's thread runs inside its own call up to the wait, so its first line comes before
  // the level's, while the rest stays pending.
  EXPECT_EQ(scrlib_test::Out(), "gametype\nlevel\nstartup\n");
  // Steps the script clock until no thread is left. The limit of 10 steps keeps a thread that does
  // not end from hanging the test.
  for (int frame = 0; frame < 10 && gScrVarPub.numScriptThreads; ++frame) Scr_IncTime();
  EXPECT_EQ(scrlib_test::Out(), "gametype\nlevel\nstartup\ngametype resumed\n");
  // A map without a level script: nothing runs for it.
  scrlib_test::Out().clear();
  g_scr_data.levelscript = 0;
  Scr_LoadLevel();
  EXPECT_EQ(scrlib_test::Out(), "");
  Scr_SetClassMap(0);
  // Only the number is filled in, which is enough for the callbacks to run with a defined self.
  gentity_s player{};
  player.s.number = 3;
  Scr_PlayerConnect(&player);
  Scr_PlayerDisconnect(&player);
  EXPECT_EQ(scrlib_test::Out(), "connect 1\ndisconnect 1\n");
  // Undone in the reverse order of the set-up: entity 3, then the entity list, then the class map.
  Scr_FreeEntityNum(3, 0);
  Scr_FreeEntityList();
  Scr_RemoveClassMap(0);
}

TEST_F(GameTypeTest, AMissingGameTypeStartsTheFallBack) {
  // Just two functions here print, the start callback and dm's main, so the output shows which of
  // them ran and in what order. The other callbacks are there with empty bodies.
  Write({{"codescripts/delete", "main()\n{\n}\n"},
         {"codescripts/struct", "initstructs()\n{\n}\ncreatestruct()\n{\n}\n"},
         {"maps/mp/gametypes/_callbacksetup",
          "CodeCallback_StartGameType()\n{\n  out(\"startup\");\n}\nCodeCallback_PlayerConnect()\n{\n}\n"
          "CodeCallback_PlayerDisconnect()\n{\n}\nCodeCallback_PlayerDamage()\n{\n}\n"
          "CodeCallback_PlayerKilled()\n{\n}\nCodeCallback_PlayerLastStand()\n{\n}\n"},
         {"maps/mp/gametypes/dm", "main()\n{\n  out(\"dm main\");\n}\n"}});
  // No script is written for this game type or for the map set next. The first must lead to dm,
  // the second must simply add no output.
  Cvar_Set("g_gametype", "nosuch");
  Cvar_Set("mapname", "mp_none");
  Scr_FreeScripts();
  GScr_LoadScripts();
  scrlib_test::Out().clear();
  Scr_LoadGameType();
  Scr_LoadLevel();
  Scr_StartupGameType();
  EXPECT_EQ(scrlib_test::Out(), "dm main\nstartup\n");
  // The fall-back is written back to the cvar, so later readers see the game type that really
  // runs.
  EXPECT_STREQ(Cvar_VariableString("g_gametype"), "dm");
  GScr_FreeScripts();
  Scr_FreeScripts();
  // The fall-back left dm in the cvar, which outlives this test.
  Cvar_Set("g_gametype", "war");
}

TEST_F(GameTypeTest, EveryGameBuiltinIsRegisteredAndLaterOnesNameThemselves) {
  // Registered (found) with the developer flag exactly where the catalogue sets it.
  const auto check = [](const char *name, bool found, int developer) {
    // Compares the text with strcmp, as comparing the pointers would not reliably find equal names
    // from two tables.
    const bool expected = std::find_if(std::begin(kDeveloperBuiltins), std::end(kDeveloperBuiltins),
                                       [&](const char *d) { return !strcmp(d, name); }) != std::end(kDeveloperBuiltins);
    EXPECT_TRUE(found) << name;
    EXPECT_EQ(developer, expected ? 1 : 0) << name;
  };
  for (const char *name : kGameFunctions) {
    // The lookup may change the pointer it is given, so it gets a copy and name stays intact for
    // the failure message.
    const char *found = name;
    // Starts at neither 0 nor 1, so a lookup that leaves it unset also fails the flag check.
    int developer = -1;
    const bool registered = Scr_GetFunction(&found, &developer) != nullptr;
    check(name, registered, developer);
  }
  for (const char *name : kGameMethods) {
    const char *found = name;
    int developer = -1;
    const bool registered = Scr_GetMethod(&found, &developer) != nullptr;
    check(name, registered, developer);
  }
  EXPECT_EQ(std::size(kGameFunctions), 179u);
  EXPECT_EQ(std::size(kGameMethods), 120u);
  struct Case {
    const char *statement;
    const char *error;
  };
  // The distances 0 and -1 place the limit: zero itself is already refused.
  for (const Case &c :
       {Case{"missile_deleteattractor(32)", "error: Invalid attractor or repulsor"},
        Case{"missile_createattractororigin((0, 0, 0), 1, 0)", "error: maxDist must be greater than zero"},
        Case{"missile_createrepulsororigin((0, 0, 0), 1, -1)", "error: maxDist must be greater than zero"}}) {
    EXPECT_EQ(Exec(c.statement), c.error);
  }
  // Methods, called on an entity that is no script vehicle: the vehicle methods refuse it.
  const std::vector<int> methods =
      LoadProgram("m()\n{\n  self setyawspeed(1, 1);\n}\ns()\n{\n  self setspeed(1, 1);\n}\n", {"m", "s"});
  ASSERT_EQ(methods.size(), 2u);
  Scr_SetClassMap(0);
  for (size_t i = 0; i < methods.size(); ++i) {
    // Throws away what was printed so far, so that the next capture holds only this method's
    // message.
    print_capture::Take();
    Scr_FreeThread(Scr_ExecEntThreadNum(5, 0, methods[i], 0));
    const std::string printed = print_capture::Take();
    EXPECT_NE(printed.find("entity 5 "), std::string::npos) << printed;
    EXPECT_NE(printed.find("script_vehicle"), std::string::npos) << printed;
  }
  Scr_FreeEntityNum(5, 0);
  Scr_FreeEntityList();
  Scr_RemoveClassMap(0);
}

TEST_F(GameTypeTest, LogPrintJoinsItsStringsIntoOneLogLine) {
  char stamp[32];
  // Made from the same level time as the log lines, so it can be put in front of each expected
  // text. The comparison holds only while that time does not move.
  G_LogTimeStamp(stamp, sizeof(stamp), G_GetLevelTime(), 0);
  const std::string a(600, 'a'), b(600, 'b');
  // The first case shows that percent signs come through as they are, so script text is not used
  // as a format. In the second, two strings of 600 would make 1200 characters, and the one that no
  // longer fits is dropped whole instead of being cut. The third still writes a line with just its
  // time stamp.
  const struct {
    std::string statement;
    std::string line;
  } cases[] = {
      {"logprint(\"Kill;\", \"100%s %d\", \";x\\n\")", "Kill;100%s %d;x\n"},
      {"logprint(\"" + a + "\", \"" + b + "\")", a},
      {"logprint()", ""},
  };
  for (const auto &c : cases) {
    LogLines().clear();
    EXPECT_EQ(Exec(c.statement), "");
    EXPECT_EQ(LogLines(), stamp + c.line);
  }
}
