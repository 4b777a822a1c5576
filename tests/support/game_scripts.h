// The game scripts every map start compiles: the engine's utility scripts, the game-type
// callbacks and two empty game types (dm, the fallback, and war), the files of the weapon every
// map start registers (the player anim types, "defaultweapon_mp" and its accuracy graphs), the
// bullet penetration table and the hit-location damage table it reads, the player animation
// script with the tree it names (no animations: its three nodes only), and the default clips and
// the mantle clips every game start needs, written as loose files into a game folder so that a
// server test starts its map on them.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "xanimwriter.h"
#include "mantle_clips.h"

namespace zarvo_test {

// A player animation script of no animations, and the tree of the player animation's three nodes.
inline constexpr char kMinimalPlayerAnimScript[] = "// no player animations\n";
inline constexpr char kMinimalPlayerAnimTree[] = "torso\n{\n}\nlegs\n{\n}\nturning\n{\n}\n";

inline void WriteRequiredGameScripts(const std::string &gameFolder) {
  const std::pair<const char *, const char *> files[] = {
      {"codescripts/delete.gsc", "main()\n{\n}\n"},
      {"codescripts/struct.gsc", "initstructs()\n{\n}\n\ncreatestruct()\n{\n}\n"},
      {"maps/mp/gametypes/_callbacksetup.gsc",
       "CodeCallback_StartGameType()\n{\n}\n\nCodeCallback_PlayerConnect()\n{\n}\n\n"
       "CodeCallback_PlayerDisconnect()\n{\n}\n\nCodeCallback_PlayerDamage()\n{\n}\n\n"
       "CodeCallback_PlayerKilled()\n{\n}\n\nCodeCallback_PlayerLastStand()\n{\n}\n"},
      {"maps/mp/gametypes/dm.gsc", "main()\n{\n}\n"},
      {"maps/mp/gametypes/war.gsc", "main()\n{\n}\n"},
      {"mp/playeranimtypes.txt", "none\ndefault\n"},
      {"mp/playeranim.script", kMinimalPlayerAnimScript},
      {"animtrees/multiplayer.atr", kMinimalPlayerAnimTree},
      {"weapons/mp/defaultweapon_mp", "WEAPONFILE\\displayName\\Default Weapon\\aiVsAiAccuracyGraph\\noweapon.accu"},
      {"accuracy/aivsai/noweapon.accu", "WEAPONACCUFILE 1 1 1"},
      {"accuracy/aivsplayer/noweapon.accu", "WEAPONACCUFILE 1 1 1"},
      {"info/bullet_penetration_mp", "BULLET_PEN_TABLE\\medium_wood\\12"},
      {"info/mp_lochit_dmgtable", "LOCDMGTABLE\\head\\1.4\\helmet\\1.4"},
  };
  for (const auto &f : files) {
    const std::filesystem::path path = std::filesystem::path(gameFolder) / f.first;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << f.second;
  }
  // The clips every game start makes its mantle animations from, and the default clip.
  std::filesystem::create_directories(std::filesystem::path(gameFolder) / "xanim");
  auto clip = [&gameFolder](const std::string &name, const xanimwriter::Clip &c) {
    std::ofstream(std::filesystem::path(gameFolder) / "xanim" / name, std::ios::binary) << xanimwriter::Write(c);
  };
  clip("void", xanimwriter::VoidClip(false));
  clip("void_loop", xanimwriter::VoidClip(true));
  for (const xanimwriter::MantleClip &m : xanimwriter::MantleClips()) clip(m.name, m.clip);
}

}  // namespace zarvo_test
