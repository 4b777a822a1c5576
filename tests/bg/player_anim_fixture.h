// Set-up shared by the player animation tests: the models' scratch game folder with the player
// anim types, small clips written by the raw animation writer, the tree "animtrees/multiplayer.atr"
// and "mp/playeranim.script" as the test gives them, loaded through BG_LoadAnim into a cleared
// level_bgs; drop errors come back as their text.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../models/models_fixture.h"
#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "core/common.h"
#include "core/sys_platform.h"
#include "net/msg_delta.h"
#include "script/scr_animtree.h"

namespace player_anim_test {

// A second between two clock reads: provoked drop errors never count as an error storm.
inline long long SteppingClock() {
  static long long now = 0;
  return now += 1000000;
}

// The tree of the tests' animations: the legs and whole-body ones under "legs", the upper body's
// under "torso".
constexpr const char *kTree =
    "legs\n{\n\tstand\n\trun\n\twalk\n\tcrouch\n\tprone\n\tdeath\n\tstrafe\n\tclimb\n\tdeath_loop\n}\n"
    "torso\n{\n\tshoot\n\treload\n}\nturning\n{\n}\n";

inline xanimwriter::Clip Clip(uint16_t frames, bool looping, float unitsPerSecond = 0.0f, bool vertical = false) {
  xanimwriter::Clip clip;
  clip.frames = frames;
  clip.looping = looping;
  clip.bones.push_back(models_test::ConstRot("back_low", 0.0f, 0.0f, 0.1f));
  if (unitsPerSecond != 0.0f) {
    const float seconds = static_cast<float>(looping ? frames : frames - 1) / 30.0f;
    clip.rootMotion = true;
    clip.rootTrans.small = false;
    clip.rootTrans.size = {vertical ? 0.0f : unitsPerSecond * seconds, 0.0f, vertical ? unitsPerSecond * seconds : 0.0f};
    clip.rootTrans.keys = {{0, 0, 0}, {65535, 65535, 65535}};
    clip.rootTrans.frames = {0, static_cast<uint16_t>(looping ? frames : frames - 1)};
  }
  return clip;
}

}  // namespace player_anim_test

class PlayerAnimTest : public ModelsTest {
 protected:
  void SetUp() override {
    ModelsTest::SetUp();
    Sys_SetClockSource(player_anim_test::SteppingClock);
    memset(&level_bgs, 0, sizeof(level_bgs));
    bgs = &level_bgs;
    level_bgs.anim_user = 1;
    level_bgs.AllocXAnim = Hunk_AllocXAnimPrecache;
    Text("mp/playeranimtypes.txt", "none\ndefault\npistol\nautorifle\n");
    BG_LoadPlayerAnimTypes();
    using player_anim_test::Clip;
    Write("stand", Clip(31, true));
    Write("run", Clip(20, true, 100.0f));
    Write("walk", Clip(30, true, 50.0f));
    Write("crouch", Clip(31, true));
    Write("prone", Clip(31, true));
    Write("death", Clip(30, false));
    Write("death_loop", Clip(30, true));
    Write("strafe", Clip(20, true, 100.0f));
    Write("climb", Clip(30, true, 40.0f, true));
    Write("shoot", Clip(6, false));
    Write("reload", Clip(60, false));
  }

  void TearDown() override {
    memset(&level_bgs, 0, sizeof(level_bgs));
    ModelsTest::TearDown();
  }

  void Text(const std::string &name, const std::string &text) { compiler_test::WriteFile(root_ + "/main/" + name, text); }

  // Loads the script on the tree; "" when it loaded, else the drop error's text.
  std::string Load(const std::string &script, const std::string &tree = player_anim_test::kTree) {
    Text("mp/playeranim.script", script);
    Text("animtrees/multiplayer.atr", tree);
    playerAnimScript_s &tables = level_bgs.animScript;
    auto *const soundAlias = tables.soundAlias;
    auto *const playSoundAlias = tables.playSoundAlias;
    memset(&tables, 0, sizeof(tables));
    tables.soundAlias = soundAlias;
    tables.playSoundAlias = playSoundAlias;
    Scr_BeginLoadAnimTrees(SCR_GAME_ANIM_LIST);
    try {
      BG_LoadAnim();
    } catch (const ComErrorJump &e) {
      EXPECT_EQ(e.code, ERR_DROP);
      Scr_EndLoadAnimTrees();
      return com_errorMessage;
    }
    return "";
  }

  // A parse error's full text as the map's drop shows it.
  static std::string ParseError(const std::string &message, int line) {
    return "\x15" + message + ": (mp/playeranim.script, line " + std::to_string(line) + ")";
  }

  int Anim(const char *name) {
    const playerAnimScript_s &s = level_bgs.animScript;
    for (int i = 0; i < s.numAnimations; ++i) {
      if (!strcmp(s.animations[i].name, name)) return i;
    }
    ADD_FAILURE() << "no animation " << name;
    return 0;
  }

  const playerAnimEntry_s &Entry(const char *name) { return level_bgs.animScript.animations[Anim(name)]; }

  static bool HasMoveType(const playerAnimEntry_s &e, int moveType) {
    return (e.moveTypes[moveType >> 5] & (1u << (moveType & 31))) != 0;
  }
};
