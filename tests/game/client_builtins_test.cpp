// Script builtins on client slots, HUD elements and entities, and the requests passed on to
// clients: kicks and bans by number, HUD text and its localized strings, pulse and scale effects,
// precached strings, spawned and cloned entities, model resizing, view-model commands, weapon damage
// and the gamepad stand-ins.
#include <string>
#include <vector>

#include "player_script_fixture.h"
#include "server/sv_client.h"

namespace {

// LocalizedIndex looks at this index plus 1 to 511. Offset 0 is left out of the search, so that it
// can stand for "not found".
constexpr int CS_LOCALIZED = 309;

// The tests hand a script body to Main and compare one string that holds what the script wrote,
// followed by the message of an error that stopped it. An empty string therefore means that the
// script ran through without output or error.
class ClientBuiltinsTest : public PlayerScriptTest {
 protected:
  // The scripts reach these two players as getentbynum(0) and getentbynum(1). The material entry
  // gives setshader("white") a name it can find.
  void SetUp() override {
    PlayerScriptTest::SetUp();
    Player(0);
    Player(1);
    SetConfigstring(CS_G_MATERIALS + 3, "white");
  }

  // out() and the whole message of any script error of main() made of the body.
  std::string Main(const std::string &body) {
    ReleaseHudElems();
    // The body becomes the inside of main(), so declarations of further functions cannot go into
    // it. The marker returned on a failed start matches none of the expected strings, and printed_
    // then keeps the text of the run before.
    if (!Start("main()\n{\n" + body + "}\n")) return "<no start>";
    // Taking the captured print empties it, so it is kept in printed_: the error message is cut
    // from it here, and tests search it afterwards for console lines such as a kick's reason. The
    // script output is cleared below for the same reason, as a test calls Main several times.
    printed_ = print_capture::Take();
    std::string out = scrlib_test::Out() + scrlib_test::ReportedMessage(printed_);
    scrlib_test::Out().clear();
    return out;
  }

  static std::string Configstring(int index) {
    char text[1024];
    SV_GetConfigstring(index, text, sizeof(text));
    return text;
  }
  // The whole string has to match. A plain text is stored with a leading \x15 and must be asked
  // for with it, while a localized reference such as &"KEPT" is stored bare.
  static int LocalizedIndex(const char *text) {
    for (int i = 1; i < 512; ++i) {
      if (Configstring(CS_LOCALIZED + i) == text) return i;
    }
    return 0;
  }
};

// The reason contains printf conversions on purpose: it has to come out unchanged in the print,
// which it would not if it were used as a format string.
TEST_F(ClientBuiltinsTest, KickDropsTheSlotWithTheReasonAsPlainText) {
  EXPECT_EQ(Main("  kick(1, \"%s%n spam\");\n"), "");
  EXPECT_EQ(svs.clients[1].state, CS_ZOMBIE);
  EXPECT_NE(printed_.find("%s%n spam"), std::string::npos) << printed_;
  EXPECT_EQ(Main("  kick(0);\n"), "");
  EXPECT_EQ(svs.clients[0].state, CS_ZOMBIE);
  EXPECT_NE(printed_.find("Player kicked by scriptadmin"), std::string::npos) << printed_;
  // Valid numbers are 0 to maxclients - 1, so the cvar's value itself is the first one out of
  // range. It is read at run time because the limit is a setting, whereas -1 and 64 are refused
  // whatever it is.
  const std::string maxclients = std::to_string(g_maxclients->current.integer);
  for (const char *call : {"kick(-1);", "kick(64);"}) {
    EXPECT_EQ(Main(std::string("  ") + call + "\n"), "error: kick(): Out of range client id\n") << call;
  }
  EXPECT_EQ(Main("  kick(" + maxclients + ");\n"), "error: kick(): Out of range client id\n");
  EXPECT_EQ(Main("  kick();\n"), "error: Usage: kick(<clientid>, [<reason>])\n");
  // Unlike kick, ban takes no reason, so a second argument is already a usage error.
  EXPECT_EQ(Main("  ban(0, 1);\n"), "error: Usage: ban(<clientid>)\n");
  EXPECT_EQ(Main("  ban(-1);\n"), "error: ban(): Out of range client id\n");
}

// A ban of a slot in CS_CONNECTED raises no script error and changes nothing, which a script
// cannot tell from success. The ban of slot 0 afterwards shows that the same call does drop a
// client that is further along.
TEST_F(ClientBuiltinsTest, BanLeavesASlotThatIsOnlyConnectedAlone) {
  svs.clients[1].state = CS_CONNECTED;
  EXPECT_EQ(Main("  ban(1);\n"), "");
  EXPECT_EQ(svs.clients[1].state, CS_CONNECTED);
  EXPECT_EQ(Main("  ban(0);\n"), "");
  EXPECT_EQ(svs.clients[0].state, CS_ZOMBIE);
  EXPECT_NE(printed_.find("Banned by scriptadmin"), std::string::npos) << printed_;
}

TEST_F(ClientBuiltinsTest, SetTextReleasesTheOldStringUnlessShownOrPrecached) {
  // precachestring is accepted only while this flag is set; the same call is made again further
  // down with the flag at 0 to get the error.
  level.startingUp = 1;
  EXPECT_EQ(Main("  a = newhudelem();\n  b = newhudelem();\n  a settext(\"first\");\n  b settext(\"first\");\n"
                 "  a settext(\"second\");\n"
                 "  c = newhudelem();\n  c settext(\"third\");\n  c settext(\"fourth\");\n"
                 "  precachestring(&\"KEPT\");\n  d = newhudelem();\n  d settext(&\"KEPT\");\n  d destroy();\n"),
            "");
  // "first" is still b's text, "third" nobody's, "KEPT" precached.
  EXPECT_NE(LocalizedIndex("\x15" "first"), 0);
  // The literals are split after \x15 because a hex escape takes in all hex digits that follow it:
  // written in one piece, "\x15fourth" would begin with the escape \x15f.
  EXPECT_NE(LocalizedIndex("\x15" "second"), 0);
  EXPECT_EQ(LocalizedIndex("\x15" "third"), 0);
  EXPECT_NE(LocalizedIndex("\x15" "fourth"), 0);
  EXPECT_NE(LocalizedIndex("KEPT"), 0);
  // Three elements still show a text: a has "second", b has "first" and c has "fourth". The
  // destroyed d must not be counted, although its string stays registered.
  int texts = 0;
  for (const hudElemSlot_s &slot : g_hudelems) texts += slot.elem.type == 1 && slot.elem.text ? 1 : 0;
  EXPECT_EQ(texts, 3);
  level.startingUp = 0;
  EXPECT_EQ(Main("  precachestring(&\"LATE\");\n"),
            "error: precacheString must be called before any wait statements in the gametype or level script\n");
  EXPECT_EQ(Main("  getentbynum(0) settext(\"x\");\n"), "error: G_HudSetText: Not a hud element\n");
}

TEST_F(ClientBuiltinsTest, ScaleAndPulseTimesAreChecked) {
  // A fixed level time makes the start time of the scaling and the birth time of the pulse known
  // values.
  level.time = 3000;
  // 0.0005 seconds is half a millisecond, yet the stored duration is expected to be 1 and not 0.
  // The size set by setshader, 10 by 20, becomes the starting size, and 30 by 40 the target.
  EXPECT_EQ(Main("  e = newhudelem();\n  e setshader(\"white\", 10, 20);\n  e scaleovertime(0.0005, 30, 40);\n"
                 "  e setpulsefx(40, 2000, 500);\n"),
            "");
  const hudElemState_s *elem = nullptr;
  for (const hudElemSlot_s &slot : g_hudelems) {
    if (slot.elem.type) elem = &slot.elem;
  }
  ASSERT_NE(elem, nullptr);
  EXPECT_EQ(elem->scaleTime, 1);
  EXPECT_EQ(elem->scaleStartTime, 3000);
  EXPECT_EQ(elem->fromWidth, 10);
  EXPECT_EQ(elem->fromHeight, 20);
  EXPECT_EQ(elem->width, 30);
  EXPECT_EQ(elem->height, 40);
  EXPECT_EQ(elem->fxBirthTime, 3000);
  EXPECT_EQ(elem->fxLetterTime, 40);
  EXPECT_EQ(elem->fxDecayStartTime, 2000);
  EXPECT_EQ(elem->fxDecayDuration, 500);
  struct Case {
    const char *call;
    const char *error;
  };
  for (const Case &c : {Case{"e scaleovertime(0, 1, 1);", "error: scale time 0 <= 0\n"},
                        Case{"e scaleovertime(60.5, 1, 1);", "error: scale time 60.5 > 60\n"},
                        Case{"e scaleovertime(1, 1);", "error: hudelem scaleOverTime(time_in_seconds, new_width, new_height)\n"},
                        Case{"e setpulsefx(1, 2, -3);", "error: Time (-3) must be greater than zero.\n"},
                        Case{"e setpulsefx(1, 2);",
                             "error: USAGE: <hudelem> SetPulseFX( <speed>, <decayStart>, <decayDuration> );\n"},
                        Case{"getentbynum(0) setpulsefx(1, 2, 3);", "error: not a hud element\n"},
                        Case{"getentbynum(0) destroy();", "error: not a hud element\n"}}) {
    // Each run is a new script, so e has to be made again. The calls on entity 0 do not use it;
    // they show that an ordinary entity is refused where a hud element is needed.
    EXPECT_EQ(Main(std::string("  e = newhudelem();\n  ") + c.call + "\n"), c.error) << c.call;
  }
}

TEST_F(ClientBuiltinsTest, SpawnRunsTheClassSpawnAndRefusesUnknownClasses) {
  // The handler type is asked for within a developer block, /# to #/, which is compiled only in
  // developer mode. Its line in the expected output thus also shows that the fixture runs with
  // that mode on.
  const std::string out = Main("  e = spawn(\"script_origin\", (1, 2, 3), 4);\n  out(e.classname, e.origin, e.spawnflags);\n"
                                "  /#\n  out(e getentityhandlertype());\n  #/\n");
  EXPECT_EQ(out, "script_origin (1, 2, 3) 4\n" + std::to_string(g_entities[72].handler) + "\n");
  EXPECT_EQ(g_entities[72].handler, 5) << "a script mover's";
  // The count is taken before the refused spawn, and the loop below looks one slot past it. An
  // entity left behind would be found whether it reused a free slot or was added at the end; used
  // would then be 2.
  const int inUse = level.entityCount;
  EXPECT_EQ(Main("  spawn(\"no_such_class\", (0, 0, 0));\n"), "error: unable to spawn \"no_such_class\" entity\n");
  int used = 0;
  for (int i = 72; i < inUse + 1 && i < MAX_GENTITIES_GAME; ++i) used += g_entities[i].r.slotInUse ? 1 : 0;
  EXPECT_EQ(used, 1);  // only the script origin
}

// Helicopters are not flown yet: the entity is made and placed for its owner, and the server says
// that it stays without flight.
TEST_F(ClientBuiltinsTest, HelicoptersNeedAPlayerOwnerAndBotsANameOfThreeCharacters) {
  // A player owner gets as far as the model, which a level must have precached (the flight itself
  // is the vehicle tests' concern).
  EXPECT_EQ(Main("  h = spawnhelicopter(getentbynum(0), (1, 2, 3), (0, 90, 0), \"heli_mp\", \"vehicle_heli\");\n"),
            "error: model 'vehicle_heli' not precached\n");
  const int inUse = level.entityCount;
  EXPECT_EQ(Main("  o = spawn(\"script_origin\", (0, 0, 0));\n"
                 "  spawnhelicopter(o, (1, 2, 3), (0, 0, 0), \"heli_mp\", \"vehicle_heli\");\n"),
            "error: Owner entity is not a player\n");
  // The owner is checked before an entity is taken for the helicopter, so a refusal leaves no
  // half-made entity behind.
  EXPECT_EQ(level.entityCount, inUse + 1) << "only the script origin";
  // Bytes below 32 are dropped before the length is counted.
  for (const char *call : {"addtestclient(\"ab\");", "addtestclient(\"a\\tb\");", "addtestclient(\"\");"}) {
    // The second name reaches the script as a, a tab and b: three characters, of which two remain
    // once the tab is dropped.
    EXPECT_EQ(Main(std::string("  ") + call + "\n"), "error: AddTestClient(): Name must be atleast 3 characters long\n")
        << call;
  }
}

TEST_F(ClientBuiltinsTest, ScriptModelsCloneOnlyBrushModelEntities) {
  gentity_s *model = G_Spawn();
  G_SetConstString(&model->classname, "script_model");
  model->s.eType = ET_SCRIPTMOVER;
  // The two entities get different content bits, 0x4 here and 0x1 on the brush, so that the check
  // after cloning can tell whether the model kept its own.
  model->r.contents = 0x4;
  gentity_s *brush = SpawnBrushEntity(1);
  G_SetConstString(&brush->classname, "script_brushmodel");
  brush->r.contents = 0x1;
  // Both entities are looked up again by number at the start of each run, because the variables of
  // one script are gone in the next.
  const std::string m = "  m = getentbynum(" + std::to_string(model->s.number) + ");\n  b = getentbynum(" +
                        std::to_string(brush->s.number) + ");\n";
  EXPECT_EQ(Main(m + "  m clonebrushmodeltoscriptmodel(b);\n"), "");
  EXPECT_EQ(model->s.index, 1);
  EXPECT_TRUE(model->r.isLinked);
  EXPECT_EQ(model->r.maxs[0], brush->r.maxs[0]);
  EXPECT_TRUE(model->r.contents & 0x4);  // its own contents stay
  // Only the class name changes, not the brush model, so the error that follows comes from the
  // name check alone.
  G_SetConstString(&brush->classname, "trigger_multiple");
  EXPECT_EQ(Main(m + "  m clonebrushmodeltoscriptmodel(b);\n"),
            "error: brush model entity classname must be one of {script_brushmodel, script_model, script_origin, "
            "light}\n");
  EXPECT_EQ(Main(m + "  b clonebrushmodeltoscriptmodel(m);\n"), "error: passed entity is not a script_model entity\n");
  EXPECT_EQ(Main(m + "  m clonebrushmodeltoscriptmodel();\n"),
            "error: usage: <scriptModelEnt> CloneBrushModelToScriptModel(<brushModelEnt>)\n");
}

TEST_F(ClientBuiltinsTest, ResizeAndViewModelCommandsReachTheClients) {
  // Commands queued during set-up are read off first, since the lists below are compared as a
  // whole.
  Commands(0);
  Commands(1);
  // The two view-model calls with an empty tag raise no error and send nothing, so player 0 gets
  // two view-model lines from four calls. The model commands go to both players.
  EXPECT_EQ(Main("  resizeModels(\"tree\", 64);\n  resize(\"rock\", 0.5, 2);\n  resetModels(\"tree\");\n"
                 "  getentbynum(1) resizeModel(2);\n  getentbynum(1) resetModel(1.5);\n"
                 "  p = getentbynum(0);\n  p ViewmodelHideTag(\"tag_clip\");\n  p ViewmodelShowTag(\"\");\n"
                 "  p PlayViewmodelFX(\"muzzle\", \"tag_flash\");\n  p PlayViewmodelFX(\"muzzle\", \"\");\n"),
            "");
  // A time left out is sent as 0. The single argument of resetModel is a time and not a factor,
  // hence the 1.5 at the end of the last line.
  const std::vector<std::string> all = {"mr rn \"tree\" 64.000000 0.000000", "mr rn \"rock\" 0.500000 2.000000",
                                        "mr zn \"tree\" 0.000000", "mr re 1 2.000000 0.000000", "mr ze 1 1.500000"};
  std::vector<std::string> first = all;
  first.push_back("W h tag_clip");
  first.push_back("W f muzzle tag_flash");
  EXPECT_EQ(Commands(0), first);
  EXPECT_EQ(Commands(1), all);
  struct Case {
    const char *call;
    const char *error;
  };
  // The factor 64 is accepted above, so the upper limit is inclusive, and 64.5 is the first value
  // tried beyond it.
  for (const Case &c : {Case{"resizeModels(\"tree\", 0.005);", "error: resizeModels: factor must be 0.01..64.0\n"},
                        Case{"resizeModels(\"tree\", 64.5);", "error: resizeModels: factor must be 0.01..64.0\n"},
                        Case{"resizeModels(\"\", 1);", "error: resizeModels: bad model name\n"},
                        Case{"resizeModels(\"tree\");", "error: Usage: resizeModels(<xmodel>, <factor>, [time])\n"},
                        Case{"resetModels();", "error: Usage: resetModels(<xmodel>, [time])\n"},
                        Case{"newhudelem() resizeModel(2);", "error: resizeModel: not an entity\n"},
                        Case{"newhudelem() resetModel();", "error: resetModel: not an entity\n"},
                        Case{"getentbynum(0) resizeModel(100);", "error: resizeModel: factor must be 0.01..64.0\n"},
                        Case{"getentbynum(0) resetModel(1, 2);", "error: Usage: <entity> resetModel([time])\n"},
                        Case{"getentbynum(0) ViewmodelHideTag();", "error: Usage: <player> ViewmodelHideTag(<tag>);\n"},
                        Case{"getentbynum(0) PlayViewmodelFX(\"a\");",
                             "error: Usage: <player> PlayViewmodelFX(<fxName>, <tag>);\n"}}) {
    EXPECT_EQ(Main(std::string("  ") + c.call + "\n"), c.error) << c.call;
    EXPECT_TRUE(Commands(1).empty()) << c.call;
  }
}

TEST_F(ClientBuiltinsTest, WeaponDamageAndGamepadStandIns) {
  // For a weapon name that does not exist, both calls answer 0 without a script error. The
  // definition is read directly afterwards to show that the new damage was stored there and not
  // merely returned.
  EXPECT_EQ(Main("  out(setweapondamage(\"sample_rifle_mp\", 77));\n  out(getweapondamage(\"sample_rifle_mp\"));\n"
                 "  out(setweapondamage(\"nothing_mp\", 5), getweapondamage(\"nothing_mp\"));\n"
                 "  out(localPlayerUsingController(), getGamepadStick(), getGamepadTrigger());\n  playRumble(1);\n"),
            "1\n77\n0 0\n0 (0, 0, 0) 0\n");
  EXPECT_EQ(bg_weaponDefs[player_test::WEAPON_RIFLE]->damage, 77);
  EXPECT_EQ(Main("  getweapondamage();\n"), "error: GetWeaponDamage( <string> weaponName ) requires one parameter\n");
  EXPECT_EQ(Main("  setweapondamage(\"sample_rifle_mp\");\n"),
            "error: SetWeaponDamage( <string> weaponName, <int> value ) requires two parameters\n");
}

TEST_F(ClientBuiltinsTest, DebugTextAndStarsCheckTheirArgumentCounts) {
  EXPECT_EQ(Main("  print3d((0, 0, 0), \"hi\");\n  printstar((0, 0, 0));\n  logstring(\"x\", 1);\n"
                 "  getentbynum(0) logstring(\"y\");\n  arraytest();\n"),
            "");
  EXPECT_EQ(Main("  print3d((0, 0, 0));\n"), "error: illegal call to print3d()\n");
  EXPECT_EQ(Main("  printstar();\n"), "error: illegal call to printstar()\n");
}

}  // namespace
