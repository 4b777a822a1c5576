// Fuzzes the player animation script with any text as "mp/playeranim.script", loaded as a map
// start loads it: the first pass collects the animations, the tree "multiplayer" (the sample's
// tree, of clips written here) is loaded, and the second pass fills the tables. Any input ends in
// loaded tables whose items, conditions, commands and animation indexes all lie inside their
// arrays, or in a drop error with one of the loader's own texts; never a crash or a read past the
// text.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bg/bg.h"
#include "core/arcommon_mem.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/sys_platform.h"
#include "fuzz_engine.h"
#include "models/xanim.h"
#include "script/scr_animtree.h"
#include "script/scr_compiler.h"
#include "xanimwriter.h"

namespace {

int g_scriptFile = -1;  // the script each input is written over, kept open
// The sample's tree: the seeds (the sample's script among them) name its animations.
constexpr const char *kTree =
    "legs\n{\n\tpb_stand_idle\n\tpb_run\n\tpb_crouch_idle\n\tpb_prone_idle\n\tpb_death\n}\n"
    "torso\n{\n\tpt_stand_shoot\n\tpt_reload\n}\nturning\n{\n}\n";
constexpr const char *kClips[] = {"pb_stand_idle", "pb_run", "pb_crouch_idle", "pb_prone_idle",
                                  "pb_death", "pt_stand_shoot", "pt_reload", "void"};

[[noreturn]] void Fail(const char *what) {
  fprintf(stderr, "player_anim_script: %s\n", what);
  std::abort();
}

void Check(bool ok, const char *what) {
  if (!ok) Fail(what);
}

// The hunk with the player anim types and the clips (found by name by every tree load after):
// an input that left more is cleared and they are loaded again.
hunkUsed_t g_loadedLow, g_loadedHigh;

void LoadTypesAndClips() {
  Hunk_Clear();
  BG_LoadPlayerAnimTypes();
  for (const char *name : kClips) XAnimPrecache(name, Hunk_AllocXAnimPrecache);
  g_loadedLow = hunk_low;
  g_loadedHigh = hunk_high;
}

// Each input's animation list comes from one arena, emptied before the next input.
constexpr size_t ARENA_SIZE = 1 << 16;
alignas(8) unsigned char g_arena[ARENA_SIZE];
size_t g_arenaUsed;

void *ArenaAlloc(int size) {
  const size_t bytes = (static_cast<size_t>(size) + 7) & ~static_cast<size_t>(7);
  if (bytes > ARENA_SIZE - g_arenaUsed) Fail("the arena is too small");
  void *p = g_arena + g_arenaUsed;
  g_arenaUsed += bytes;
  return p;
}

long long SteppingClock() {
  static long long usec;
  return usec += 1000000;
}

bool IsLoaderDropText(const char *text) {
  if (text[0] == '\x15' && strstr(text, ": (mp/playeranim.script, line ")) return true;
  static const char *const starts[] = {"\x15" "animation '", "\x15" "Could not find animation tree 'multiplayer'",
                                       "\x15" "The animation tree 'multiplayer' "};
  for (const char *start : starts) {
    if (!strncmp(text, start, strlen(start))) return true;
  }
  return false;
}

// The checks guide nothing: left out of the coverage instrumentation, whose hooks on every compare
// would cost more than the load checked.
__attribute__((no_sanitize("coverage"))) void CheckList(const playerAnimScript_s &s, const animScriptList_t &list) {
  Check(list.numItems >= 0 && list.numItems <= MAX_ANIMSCRIPT_ITEMS, "item count out of range");
  for (int i = 0; i < list.numItems; ++i) {
    const animScriptItem_t *item = list.items[i];
    Check(item >= s.scriptItems && item < s.scriptItems + s.numScriptItems, "an item outside the pool");
    Check(item->numConditions >= 0 && item->numConditions <= MAX_ANIM_CONDITIONS_PER_ITEM, "condition count");
    for (int c = 0; c < item->numConditions; ++c)
      Check(item->conditions[c].index >= 0 && item->conditions[c].index < NUM_ANIM_CONDITIONS, "condition index");
    Check(item->numCommands >= 0 && item->numCommands <= MAX_ANIMSCRIPT_ANIMCOMMANDS, "command count");
    for (int c = 0; c < item->numCommands; ++c) {
      const animScriptCommand_t &command = item->commands[c];
      for (int part = 0; part < 2; ++part) {
        Check(command.bodyPart[part] >= 0 && command.bodyPart[part] < NUM_ANIM_BODYPARTS, "body part");
        if (command.bodyPart[part])
          Check(command.animIndex[part] > 0 && command.animIndex[part] < s.numAnimations, "animation index");
      }
    }
  }
}

__attribute__((no_sanitize("coverage"))) void CheckTables(const playerAnimScript_s &s) {
  Check(s.numAnimations > 0 && s.numAnimations <= MAX_MODEL_ANIMATIONS, "animation count");
  Check(s.numScriptItems >= 0 && s.numScriptItems <= MAX_ANIMSCRIPT_ITEMS_PER_MODEL, "global item count");
  for (const animScriptList_t &list : s.scriptAnims[0]) CheckList(s, list);
  for (const animScriptList_t &list : s.scriptCannedAnims[0]) CheckList(s, list);
  CheckList(s, s.scriptStateChange[0][0]);
  for (const animScriptList_t &list : s.scriptEvents) CheckList(s, list);
  for (int i = 0; i < s.numAnimations; ++i) Check(memchr(s.animations[i].name, 0, MAX_ANIM_NAME), "unterminated name");
}

// What clearing the whole shared state (770 KB) at a level start gives the next load, for the parts
// a load writes: the animation entries below the count it set, the lists it filled (a list is
// emptied when a load selects it, so one without items reads as cleared), the scalars and what
// follows the script but the client infos, which loads never write. The item pool is left: an item
// is written whole before a list holds it.
__attribute__((no_sanitize("coverage"))) void ClearLoadedScript() {
  playerAnimScript_s &s = level_bgs.animScript;
  const int animations = std::clamp(s.numAnimations, 0, static_cast<int>(MAX_MODEL_ANIMATIONS));
  memset(s.animations, 0, sizeof(s.animations[0]) * static_cast<size_t>(animations));
  const auto clearLists = [](animScriptList_t *lists, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      if (lists[i].numItems) memset(&lists[i], 0, sizeof(lists[i]));
    }
  };
  clearLists(&s.scriptAnims[0][0], sizeof(s.scriptAnims) / sizeof(animScriptList_t));
  clearLists(&s.scriptCannedAnims[0][0], sizeof(s.scriptCannedAnims) / sizeof(animScriptList_t));
  clearLists(&s.scriptStateChange[0][0], sizeof(s.scriptStateChange) / sizeof(animScriptList_t));
  clearLists(s.scriptEvents, sizeof(s.scriptEvents) / sizeof(animScriptList_t));
  s.numAnimations = 0;
  s.numScriptItems = 0;
  s.tree = nullptr;
  s.torsoAnim = s.legsAnim = s.turningAnim = 0;
  s.soundAlias = nullptr;
  s.playSoundAlias = nullptr;
  byte *after = reinterpret_cast<byte *>(&level_bgs.multiplayerTree);
  memset(after, 0, static_cast<size_t>(reinterpret_cast<byte *>(level_bgs.clientinfo) - after));
}

bool Init() {
  FuzzEngine_InitCore();
  Sys_SetClockSource(SteppingClock);
  Com_InitLoaderServices({.upTo = COM_LOADER_STRINGS, .useFastFiles = COM_FASTFILES_OFF, .hunk = true});
  const std::string root = FuzzEngine_ScratchDir("playeranim");
  for (const char *folder : {"/main/mp", "/main/animtrees", "/main/xanim", "/userraw/mp"}) {
    std::filesystem::create_directories(root + folder);
  }
  static const char emptyZip[22] = {'P', 'K', 5, 6};
  FuzzEngine_WriteFile(root + "/main/kx_00.kxd", emptyZip, sizeof(emptyZip));
  const std::string types = "none default pistol autorifle grenade";
  FuzzEngine_WriteFile(root + "/main/mp/playeranimtypes.txt", types.data(), types.size());
  FuzzEngine_WriteFile(root + "/main/animtrees/multiplayer.atr", kTree, strlen(kTree));
  for (const char *name : kClips) {
    xanimwriter::Clip clip = xanimwriter::VoidClip(!strcmp(name, "pb_run"));
    if (strcmp(name, "void")) {
      clip.frames = 20;
      clip.bones.push_back({"back_low", true, false, {{}, {{0, 0, 300}}}, {}});
    }
    const std::string bytes = xanimwriter::Write(clip);
    FuzzEngine_WriteFile(root + "/main/xanim/" + name, bytes.data(), bytes.size());
  }
  // In the first folder of the search path, so that a load finds it at its first look.
  g_scriptFile = FuzzEngine_OpenInputFile(root + "/userraw/mp/playeranim.script");
  Cvar_Set("fs_basepath", root.c_str());
  Cvar_Set("fs_homepath", root.c_str());
  FS_Startup("main");
  FuzzEngine_DropConsoleText();
  LoadTypesAndClips();
  bgs = &level_bgs;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Init();
  (void)ready;
  FuzzEngine_RewriteInputFile(g_scriptFile, data, size);
  if (hunk_low.permanent != g_loadedLow.permanent || hunk_high.permanent != g_loadedHigh.permanent) LoadTypesAndClips();
  g_arenaUsed = 0;
  ClearLoadedScript();
  level_bgs.anim_user = 1;
  level_bgs.AllocXAnim = ArenaAlloc;
  Scr_BeginLoadAnimTrees(SCR_GAME_ANIM_LIST);
  try {
    BG_LoadAnim();
  } catch (const ComErrorJump &) {
    Check(IsLoaderDropText(com_errorMessage), com_errorMessage);
    Scr_EndLoadAnimTrees();
    return 0;
  } catch (const ScrCompileErrorJump &) {
    Fail("the fixed tree gave a compile error");
  }
  CheckTables(level_bgs.animScript);
  return 0;
}
