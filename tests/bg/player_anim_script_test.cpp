// The player animation script: the sample's own script and tree load into the tables they mean;
// condition values with defines, AND, MINUS and joined words; what the second pass marks on the
// animations; and every refusal with its text, file and line (including the tables' own limits).
#include <fstream>
#include <sstream>

#include "tests/bg/player_anim_fixture.h"

namespace {

// Reads a file of the source tree byte for byte. Nothing here checks that it opened: a missing
// file gives an empty string, so the mistake only shows in what the caller does with the text.
std::string SourceFile(const std::string &relative) {
  std::ifstream in(std::string(ZARVO_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An events script whose PAIN event has one item of the given conditions.
std::string PainItem(const std::string &conditions, const std::string &defines = "") {
  return "defines\n" + defines + "\nevents\nPAIN\n{\n\t" + conditions + "\n\t{\n\t\tLEGS stand\n\t}\n}\n";
}

constexpr const char *kSampleContent = "tools/samplecontent/content/kx_sample/";

TEST_F(PlayerAnimTest, TheSampleScriptAndTreeLoadIntoTheirTables) {
  Text("mp/playeranimtypes.txt", SourceFile(std::string(kSampleContent) + "mp/playeranimtypes.txt"));
  // SetUp has already loaded the fixture's four types; loading again puts the sample's own list in
  // their place before its script refers to them.
  BG_LoadPlayerAnimTypes();
  using player_anim_test::Clip;
  for (const char *name : {"pb_stand_idle", "pb_crouch_idle", "pb_prone_idle"}) Write(name, Clip(30, true));
  // A looping clip lasts all its frames, 20 / 30 s, so 170 units per second gives a root motion of
  // 113.3 units. The speed and the 666 ms checked below come from these numbers.
  Write("pb_run", Clip(20, true, 170.0f));
  Write("pb_death", Clip(30, false));
  // Without looping, 6 frames span 5 intervals, about 167 ms. That is short enough to meet the
  // half-second minimum checked below.
  Write("pt_stand_shoot", Clip(6, false));
  Write("pt_reload", Clip(75, false));
  for (const char *row : {"high", "low"}) {
    for (const char *column : {"left", "centre", "right"})
      Write(std::string("pb_turret_") + row + "_" + column, Clip(30, true));
  }
  ASSERT_EQ(Load(SourceFile(std::string(kSampleContent) + "mp/playeranim.script"),
                 SourceFile(std::string(kSampleContent) + "animtrees/multiplayer.atr")),
            "");
  const playerAnimScript_s &s = level_bgs.animScript;
  // root, the three nodes, seven clips, the gunner's node with its two rows of three poses and the
  // empty "turning" node's default clip.
  EXPECT_EQ(s.numAnimations, 21);
  EXPECT_EQ(s.animations[0].flags, ANIMFL_UNUSED | ANIMFL_BLEND);
  // The nodes the body blends are found by their handles; the script names none of them.
  EXPECT_STREQ(s.animations[s.legsAnim].name, "unused");
  EXPECT_EQ(s.animations[s.torsoAnim].flags, ANIMFL_UNUSED);
  // Looking the nodes up by name could not tell them apart, since entries the script does not name
  // share the name "unused". The differing indexes show that two separate nodes were found.
  EXPECT_NE(s.legsAnim, s.torsoAnim);

  const playerAnimEntry_s &run = Entry("pb_run");
  EXPECT_NEAR(run.moveSpeed, 170.0f, 0.5f);
  // 20 frames at 30 a second are 666.67 ms, cut to whole milliseconds.
  EXPECT_EQ(run.duration, 666);
  EXPECT_TRUE(run.flags & ANIMFL_LOOPING);
  for (int mt : {ANIM_MT_WALK, ANIM_MT_RUN, ANIM_MT_SPRINT}) EXPECT_TRUE(HasMoveType(run, mt)) << mt;
  EXPECT_FALSE(HasMoveType(run, ANIM_MT_IDLE));
  EXPECT_EQ(run.blendTime, 200) << "the blendtime option of the ADS item";
  EXPECT_TRUE(HasMoveType(Entry("pb_crouch_idle"), ANIM_MT_IDLE)) << "played by IDLE while crouching";
  // Masking with both flags checks two things at once: the death mark is set and the looping one
  // is not.
  EXPECT_EQ(Entry("pb_death").flags & (ANIMFL_DEATH | ANIMFL_LOOPING), ANIMFL_DEATH);
  EXPECT_EQ(Entry("pt_stand_shoot").flags & ANIMFL_FIREWEAPON, ANIMFL_FIREWEAPON);
  EXPECT_EQ(Entry("pt_stand_shoot").blendTime, 30);
  EXPECT_EQ(Entry("pt_stand_shoot").duration, 500) << "a clip shorter than half a second plays that long";
  // SetUp sets anim_user to 1, so this load does not run as the client's and the reload mark stays
  // 0.
  EXPECT_EQ(Entry("pt_reload").reloadAnim, 0) << "marked only for the client's tree user";

  // No clip of this name was written above, so the entry is a node of the tree: the turret mark
  // goes on the node the script names.
  EXPECT_EQ(Entry("pb_turret_stand").flags & ANIMFL_TURRET, ANIMFL_TURRET) << "turretanim";

  // The first index is the state, 0 being COMBAT. The order of the items is part of the check: the
  // mounted gun, then crouching, then the default, which is an item with no conditions.
  const animScriptList_t &idle = s.scriptAnims[0][ANIM_MT_IDLE];
  ASSERT_EQ(idle.numItems, 3);
  ASSERT_EQ(idle.items[0]->numConditions, 1);
  EXPECT_EQ(idle.items[0]->conditions[0].index, ANIM_COND_MOUNTED) << "on a mounted gun, first";
  ASSERT_EQ(idle.items[1]->numConditions, 1);
  EXPECT_EQ(idle.items[1]->conditions[0].index, ANIM_COND_CROUCHING);
  EXPECT_EQ(idle.items[2]->numConditions, 0) << "default";

  // "shooting" is the define "shouldered" (RIFLE, SMG, MG, SPREAD) and PISTOL; "upright" five moves.
  const animScriptItem_t *fire = s.scriptEvents[ANIM_ET_FIREWEAPON].items[0];
  ASSERT_EQ(fire->numConditions, 2);
  // Five weapon classes on the low five bits: 1 + 2 + 4 + 8 + 16 = 0x1F. A define used inside
  // another adds its bits to the rest.
  EXPECT_EQ(fire->conditions[0].value[0], 0x1Fu);
  EXPECT_EQ(fire->conditions[1].value[0], (1u << ANIM_MT_WALK) | (1u << ANIM_MT_WALKBK) | (1u << ANIM_MT_RUN) |
                                              (1u << ANIM_MT_RUNBK) | (1u << ANIM_MT_SPRINT));
  // A command has a duration of its own. 150 is below the 500 that a short clip is raised to, so
  // that minimum does not apply to it.
  EXPECT_EQ(fire->commands[0].animDuration[0], 150);
  // "armed": every player animation type but "none".
  const animScriptItem_t *reload = s.scriptEvents[ANIM_ET_RELOAD].items[0];
  // Bit 0 is "none" and bits 1 to 4 the other types, 2 + 4 + 8 + 16 = 0x1E. The high word stays 0,
  // unlike the "all MINUS" values of the next test, which fill both words.
  EXPECT_EQ(reload->conditions[0].value[0], 0x1Eu);
  EXPECT_EQ(reload->conditions[0].value[1], 0u);
  EXPECT_EQ(s.scriptEvents[ANIM_ET_DEATH].items[0]->commands[0].bodyPart[0], ANIM_BP_BOTH);
}

TEST_F(PlayerAnimTest, ConditionValuesFollowDefinesOperatorsAndJoinedWords) {
  struct Case {
    const char *defines;
    const char *conditions;
    // Index of the checked condition within the item, so that rows with a comma can look at the
    // one after it. The two words that follow hold bits 0 to 31 and 32 to 63.
    int condition;
    unsigned int low, high;
  };
  const unsigned int idle = 1u << ANIM_MT_IDLE;
  // MINUS or NOT with nothing before it takes away from all bits, and an AND after it adds to what
  // is taken away: "NOT IDLE AND RUN" clears both. "none" sets bit 0 even after a MINUS, so "all
  // MINUS RUN none" loses only RUN. Words without an operator between them form one name, as in
  // "** UNUSED **". Pistol and autorifle are entries 2 and 3 of the fixture's list, 4 + 8 = 0xC.
  const Case cases[] = {
      {"set WEAPONCLASS rs = RIFLE AND SMG", "WEAPONCLASS rs MINUS SMG", 0, 1u << 0, 0},
      {"set WEAPONCLASS rs = RIFLE AND SMG\nset WEAPONCLASS rsp = rs AND PISTOL", "WEAPONCLASS rsp", 0, 0x15u, 0},
      {"", "MOVETYPE all MINUS IDLE", 0, ~idle, ~0u},
      {"", "MOVETYPE MINUS IDLE", 0, ~idle, ~0u},
      {"", "MOVETYPE NOT IDLE AND RUN", 0, ~(idle | (1u << ANIM_MT_RUN)), ~0u},
      {"", "MOVETYPE ** UNUSED **", 0, 1u, 0},
      {"", "MOVETYPE none", 0, 1u, 0},
      {"", "MOVETYPE all MINUS RUN none", 0, ~(1u << ANIM_MT_RUN), ~0u},
      {"", "MOVETYPE STUMBLE_SPRINT_FORWARD", 0, 0, 1u << (ANIM_MT_STUMBLE_SPRINT_FORWARD - 32)},
      {"", "PLAYERANIMTYPE pistol AND autorifle", 0, 0xCu, 0},
      {"", "MOVETYPE IDLE AND RUN, CROUCHING", 1, 1u, 0},
      {"", "STRAFING RIGHT", 0, 2u, 0},
      {"", "MOUNTED MG42, FIRING", 1, 1u, 0},
      {"", "WEAPON_POSITION ADS", 0, 1u, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.conditions);
    // Load clears the script tables first, so the single PAIN item of each row is items[0] again.
    ASSERT_EQ(Load(PainItem(c.conditions, c.defines)), "");
    const animScriptItem_t *item = level_bgs.animScript.scriptEvents[ANIM_ET_PAIN].items[0];
    // Stops the test before the index below could reach past the conditions that were parsed.
    ASSERT_GT(item->numConditions, c.condition);
    EXPECT_EQ(item->conditions[c.condition].value[0], c.low);
    EXPECT_EQ(item->conditions[c.condition].value[1], c.high);
  }
  ASSERT_EQ(Load(PainItem("default")), "");
  EXPECT_EQ(level_bgs.animScript.scriptEvents[ANIM_ET_PAIN].items[0]->numConditions, 0);
}

TEST_F(PlayerAnimTest, TheSecondPassMarksWhatEachAnimationIsPlayedFor) {
  int soundLookups = 0;
  // The callback is a plain function pointer, so its lambda can capture nothing; it reaches the
  // counter through this static pointer, which is set anew on each run.
  static int *lookups;
  lookups = &soundLookups;
  // Set before Load, which keeps the two sound callbacks across its clearing of the tables. SetUp
  // and TearDown clear level_bgs, so the callback does not reach another test.
  level_bgs.animScript.soundAlias = [](const char *name) -> snd_alias_list_t * {
    ++*lookups;
    // Only "step_sound" is found. The address returned merely has to be non-null; it is no alias
    // record and must not be read through.
    return strcmp(name, "step_sound") ? nullptr : reinterpret_cast<snd_alias_list_t *>(&lookups);
  };
  // Two clips are played in two places on purpose: "run" by RUN and by a mantle move, "shoot" by
  // the torso part of WALK and by KNIFE_MELEE. The checks below show which use leaves its mark on
  // the shared entry.
  const std::string script =
      "animations\nstate COMBAT\n{\n"
      "\tWALK\n\t{\n\t\tdefault\n\t\t{\n\t\t\tTORSO shoot LEGS walk sound step_sound\n\t\t}\n\t}\n"
      "\tRUN\n\t{\n\t\tSTRAFING LEFT\n\t\t{\n\t\t\tLEGS strafe\n\t\t}\n\t\tdefault\n\t\t{\n\t\t\tLEGS run blendtime 90\n\t\t}\n\t}\n"
      "\tCLIMBUP\n\t{\n\t\tdefault\n\t\t{\n\t\t\tBOTH climb turretanim\n\t\t}\n\t}\n"
      "\tMANTLE_UP_57\n\t{\n\t\tdefault\n\t\t{\n\t\t\tLEGS run\n\t\t}\n\t}\n"
      "}\nevents\nRELOAD\n{\n\tdefault\n\t{\n\t\tTORSO reload\n\t}\n}\n"
      "KNIFE_MELEE\n{\n\tdefault\n\t{\n\t\tTORSO shoot\n\t}\n}\n";
  ASSERT_EQ(Load(script), "");
  EXPECT_TRUE(HasMoveType(Entry("walk"), ANIM_MT_WALK)) << "the second part of a TORSO-first line";
  // The move type goes only to the part played on the legs, though both parts stand on the same
  // line under WALK.
  EXPECT_FALSE(HasMoveType(Entry("shoot"), ANIM_MT_WALK)) << "a torso animation";
  const animScriptCommand_t &walk = level_bgs.animScript.scriptAnims[0][ANIM_MT_WALK].items[0]->commands[0];
  EXPECT_EQ(walk.bodyPart[0], ANIM_BP_TORSO);
  EXPECT_EQ(walk.bodyPart[1], ANIM_BP_LEGS);
  EXPECT_EQ(walk.animIndex[1], Anim("walk"));
  // With no duration option the command takes the animation's own length.
  EXPECT_EQ(walk.animDuration[1], Entry("walk").duration);
  EXPECT_STREQ(walk.soundAliasName, "step_sound");
  EXPECT_EQ(soundLookups, 2) << "one lookup a pass";
  EXPECT_EQ(Entry("strafe").flags & (ANIMFL_STRAFE_LEFT | ANIMFL_STRAFE_RIGHT), ANIMFL_STRAFE_LEFT);
  EXPECT_EQ(Entry("run").blendTime, 90);
  // The clip was written with 100 units per second and RUN plays it too; being named by
  // MANTLE_UP_57 is enough to bring the speed to 0.
  EXPECT_EQ(Entry("run").moveSpeed, 0.0f) << "a mantle animation does not move by itself";
  // The fixture gives this clip vertical root motion; the turret mark comes from the option on its
  // line.
  EXPECT_EQ(Entry("climb").flags & (ANIMFL_CLIMB_MOVES | ANIMFL_TURRET), ANIMFL_CLIMB_MOVES | ANIMFL_TURRET);
  EXPECT_EQ(Entry("reload").moveSpeed, 0.0f);
  EXPECT_EQ(Entry("shoot").flags & ANIMFL_KNIFE_MELEE, ANIMFL_KNIFE_MELEE);
  // Anim returns the lowest index with a matching name, so this looks at the first "unused" entry
  // alone.
  EXPECT_EQ(Entry("unused").flags, ANIMFL_UNUSED) << "the nodes and clips the script does not name";
}

TEST_F(PlayerAnimTest, BadScriptsStopTheMapNamingFileAndLine) {
  std::string manyItems = "events\nPAIN\n{\n";
  for (int i = 0; i < 129; ++i) manyItems += "\tdefault\n\t{\n\t\tLEGS stand\n\t}\n";
  manyItems += "}\n";
  std::string allItems = "events\n";
  for (int e = 0; e < 17; ++e) {
    allItems += std::string(animEventTypesStr[e].string) + "\n{\n";
    for (int i = 0; i < 121; ++i) allItems += "\tdefault\n\t{\n\t}\n";
    allItems += "}\n";
  }
  std::string manyCommands = "events\nPAIN\n{\n\tdefault\n\t{\n";
  for (int i = 0; i < 9; ++i) manyCommands += "\t\tLEGS stand\n";
  manyCommands += "\t}\n}\n";
  std::string manyDefines = "defines\n";
  for (int i = 0; i < 17; ++i) manyDefines += "set MOVETYPE d" + std::to_string(i) + " = IDLE\n";
  std::string longDefines = "defines\n";
  for (int i = 0; i < 10; ++i) longDefines += "set MOVETYPE " + std::string(1000, static_cast<char>('a' + i)) + " = IDLE\n";
  std::string manyConditions = "events\nPAIN\n{\n\t";
  for (int i = 0; i < 11; ++i) manyConditions += "FIRING ";
  manyConditions += "\n\t{\n\t}\n}\n";
  std::string manyAnims = "events\nPAIN\n{\n";
  for (int item = 0; item < 65; ++item) {
    manyAnims += "\tdefault\n\t{\n";
    for (int c = 0; c < 8; ++c) manyAnims += "\t\tLEGS a" + std::to_string(item * 8 + c) + "\n";
    manyAnims += "\t}\n";
  }
  manyAnims += "}\n";
  struct Case {
    std::string script;
    std::string message;
    int line;
  };
  // Many scripts simply end where the missing word should come; the line expected is then the last
  // one with text, not the empty one after it. An operator needs a value after it, and AND needs
  // one before it as well, while a leading MINUS is allowed. After a BOTH part no second body part
  // is read, so TORSO there is taken for an option.
  const Case cases[] = {
      {PainItem("MOUNTED", "set MOUNTED m = MG42"), "BG_AnimParseAnimScript: can not make a define of type 'MOUNTED'", 2},
      {"defines\nset\n", "BG_AnimParseAnimScript: expected condition type string", 2},
      {"defines\nset MOVETYPE\n", "BG_AnimParseAnimScript: expected condition define string", 2},
      {"defines\nset MOVETYPE x\n", "BG_AnimParseAnimScript: expected '=', found end of line", 2},
      {"defines\nset MOVETYPE x is IDLE\n", "BG_AnimParseAnimScript: expected '=', found 'is'", 2},
      {manyDefines, "BG_AnimParseAnimScript: exceeded maximum defines per condition (16)", 18},
      {longDefines, "BG_CopyStringIntoBuffer: out of buffer space", 11},
      {"animations\nCOMBAT\n", "BG_AnimParseAnimScript: expected 'state'", 2},
      {"animations\nstate\n", "BG_AnimParseAnimScript: expected state type", 2},
      {"animations\nstate PEACE\n", "BG_IndexForString: unknown token 'PEACE'", 2},
      {"animations\nstate COMBAT\nIDLE\n", "BG_AnimParseAnimScript: expected '{'", 3},
      {"animations\nstate COMBAT\n{\n\tIDLE\n\tRUN\n", "BG_AnimParseAnimScript: unexpected 'RUN'", 5},
      {"statechanges\nstate\n", "BG_AnimParseAnimScript: expected 'statechange', got 'state'", 2},
      {"statechanges\nstatechange COMBAT\n", "BG_AnimParseAnimScript: expected <state type>", 2},
      {"events\n{\n", "BG_AnimParseAnimScript: unexpected '{'", 2},
      {"events\nPAIN\n{\n\tdefault\n\t{\n\t\t{\n", "BG_AnimParseAnimScript: unexpected '{'", 6},
      {"events\n}\n", "BG_AnimParseAnimScript: unexpected '}'", 2},
      {"events\nPAIN\n{\n\tdefault\n\t{\n\t\tLEGS stand\n", "BG_AnimParseAnimScript: unexpected end of file: events", 6},
      {"events\nPAIN\n{\nanimations\n", "BG_AnimParseAnimScript: unexpected 'animations'", 4},
      {"PAIN\n", "BG_AnimParseAnimScript: unexpected 'PAIN'", 1},
      {manyItems, "BG_AnimParseAnimScript: exceeded maximum items per script (128)", 4 + 128 * 4},
      {allItems, "BG_AnimParseAnimScript: exceeded maximum global items (2048)", 2 + 16 * (121 * 3 + 3) + 2 + 3 * (2048 - 16 * 121)},
      {manyCommands, "BG_ParseCommands: exceeded maximum number of animations (8)", 14},
      {manyConditions, "BG_ParseConditions: exceeded maximum conditions per item (10)", 4},
      {manyAnims, "BG_AnimationIndexForString: exceeded maximum animations (512)", 4 + 11 * 64 + 2},
      {PainItem("STRAFING"), "BG_ParseConditions: expected condition value, found end of line", 6},
      {PainItem("WEAPONCLASS LASER"), "BG_IndexForString: unknown token 'LASER'", 6},
      {PainItem("SPEED"), "BG_IndexForString: unknown token 'SPEED'", 6},
      {PainItem("MOVETYPE AND IDLE"), "BG_ParseConditionBits: unexpected 'AND'", 6},
      {PainItem("MOVETYPE IDLE MINUS MINUS RUN"), "BG_ParseConditionBits: unexpected 'MINUS'", 6},
      {PainItem("MOVETYPE IDLE AND"), "BG_ParseConditionBits: unexpected end of condition", 6},
      {PainItem("MOVETYPE"), "BG_ParseConditionBits: unexpected end of condition", 6},
      {"events\nPAIN\n{\n\tdefault\n\t{\n\t\tLEGS\n", "BG_ParseCommands: expected animation", 6},
      {"events\nPAIN\n{\n\tdefault\n\t{\n\t\tLEGS stand duration\n", "BG_ParseCommands: expected duration value", 6},
      {"events\nPAIN\n{\n\tdefault\n\t{\n\t\tLEGS stand blendtime\n", "BG_ParseCommands: expected blendtime value", 6},
      {"events\nPAIN\n{\n\tdefault\n\t{\n\t\tLEGS stand turretanim\n",
       "BG_ParseCommands: Turret animations can only be played on the 'both' body part", 6},
      {"events\nPAIN\n{\n\tdefault\n\t{\n\t\tLEGS stand sound\n", "BG_ParseCommands: expected sound", 6},
      {"events\nPAIN\n{\n\tdefault\n\t{\n\t\tLEGS stand sound step.wav\n",
       "BG_ParseCommands: wav files not supported, only sound scripts", 6},
      {"events\nPAIN\n{\n\tdefault\n\t{\n\t\tLEGS stand loudly\n", "BG_ParseCommands: unknown parameter 'loudly'", 6},
      {"events\nPAIN\n{\n\tdefault\n\t{\n\t\tBOTH death TORSO shoot\n", "BG_ParseCommands: unknown parameter 'TORSO'", 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    // Each case starts afresh: Load clears the tables and, after a drop, closes the tree loading
    // it had begun. So many drops in a row also rely on the stepping clock that SetUp installs.
    EXPECT_EQ(Load(c.script), ParseError(c.message, c.line));
  }
}

TEST_F(PlayerAnimTest, AMissingScriptTreeOrAnimationStopsTheMap) {
  const std::string pain = PainItem("default");
  // The tree is there, so the missing script is the only reason left to fail. Load cannot be used
  // for this case because it writes a script, so its steps are repeated by hand.
  Text("animtrees/multiplayer.atr", player_anim_test::kTree);
  Scr_BeginLoadAnimTrees(SCR_GAME_ANIM_LIST);
  try {
    BG_LoadAnim();
    ADD_FAILURE() << "loaded without a script";
  } catch (const ComErrorJump &) {
    // The text has no file and line at its end as parse errors have, so ParseError does not fit
    // here.
    EXPECT_EQ(std::string(com_errorMessage), "\x15" "Couldn't load player animation script mp/playeranim.script\n");
  }
  // Stands after the try block so that the tree loading is closed whether or not the load threw;
  // the Load calls below begin it again.
  Scr_EndLoadAnimTrees();
  // The script names only "stand", which this tree has; the missing "turning" node stops the load
  // all the same.
  EXPECT_EQ(Load(pain, "legs\n{\n\tstand\n}\ntorso\n{\n}\n"), "\x15" "animation 'turning' not defined in anim tree 'multiplayer'");
  // This script parses without error. The refusal comes from looking the name up in the tree, so
  // it names the tree instead of a script line.
  EXPECT_EQ(Load("events\nPAIN\n{\n\tdefault\n\t{\n\t\tLEGS jog\n\t}\n}\n"),
            "\x15" "animation 'jog' not defined in anim tree 'multiplayer'");
}

}  // namespace
