// The movement tests' map, written with the map writer and loaded as a spawn loads it, and a
// player standing in it. The floor's top is z = 0 (concrete, surface type 6) with:
// - steps of 18 and 19 units: (200, -600, 0)-(300, -500, 18) and (200, -400, 0)-(300, -300, 19);
// - a 45-degree ramp rising from x = 200 in y 300..400 (solid where z <= x - 200, up to z 200) and
//   a 60-degree one in y 500..600 (solid where z <= 1.732 (x - 200));
// - a wall whose face is x = -300 (y -200..200) and a corner of two walls whose faces are x = -584
//   and y = -584 (x, y below -300);
// - a ladder, a wall with the ladder bit (surface flag 0x8) whose face is x = 480 (y -900..-800,
//   300 high);
// - a slick strip (surface flag 0x2), a plate (-900, -900, 0)-(-700, -700, 1);
// - a pit 400 deep: x 600..800, y -100..100, its bottom's top at z = -400.
// Stances, lean, prone and mantling:
// - mantle-on ledges 40 and 54 high whose faces are x = -100 (y 660..760 and 420..500);
// - a mantle-over wall 40 high and 1 thick, face x = -100 (y 800..880), open behind;
// - a mantle-over wall like it (y 920..1000) with a floor 30 high right behind it (x -99..0);
// - two low ceilings: under (-300..-100, -1000..-850) its bottom is at z = 55 (crouching fits,
//   standing does not), under (-300..-100, -800..-650) at z = 35 (only lying fits).
// The mantle clips are loaded from a scratch game folder and the mantle list made once.
#pragma once

#include <cstring>
#include <filesystem>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "bspwriter.h"
#include "collision/cm_world.h"
#include "core/cvar.h"
#include "game/g_local.h"
#include "server/server_local.h"
#include "cm_engine.h"
#include "core/filesystem.h"
#include "mantle_clips.h"
#include "models/xanim.h"

namespace pmove_map {

constexpr int kConcrete = 6;  // the surface type of every surface of the map
constexpr float kPitBottom = -400.0f;

inline bspwriter::Map Map() {
  using bspwriter::Box;
  const bspwriter::Material concrete{"concrete", kConcrete << 20, 0x1};
  bspwriter::Map map;
  map.brushes = {
      Box({-1024, -1024, -16}, {600, 1024, 0}, concrete),  Box({800, -1024, -16}, {1024, 1024, 0}, concrete),
      Box({600, -1024, -16}, {800, -100, 0}, concrete),    Box({600, 100, -16}, {800, 1024, 0}, concrete),
      Box({600, -100, -416}, {800, 100, -400}, concrete),  Box({200, -600, 0}, {300, -500, 18}, concrete),
      Box({200, -400, 0}, {300, -300, 19}, concrete),      Box({-316, -200, 0}, {-300, 200, 200}, concrete),
      Box({-600, -600, 0}, {-584, -300, 200}, concrete),   Box({-600, -600, 0}, {-300, -584, 200}, concrete),
  };
  const bspwriter::Material ladder{"ladder", (kConcrete << 20) | 0x8, 0x1};
  map.brushes.push_back(Box({480, -900, 0}, {496, -800, 300}, ladder));
  const bspwriter::Material slick{"slick", (kConcrete << 20) | 0x2, 0x1};
  map.brushes.push_back(Box({-900, -900, 0}, {-700, -700, 1}, slick));
  bspwriter::Brush ramp45 = Box({200, 300, 0}, {400, 400, 200}, concrete);
  ramp45.extraPlanes.push_back({{-1, 0, 1}, -200});
  bspwriter::Brush ramp60 = Box({200, 500, 0}, {400, 600, 200}, concrete);
  ramp60.extraPlanes.push_back({{-1.7320508f, 0, 1}, -346.41016f});
  map.brushes.push_back(ramp45);
  map.brushes.push_back(ramp60);
  constexpr int kMantleContents = 0x1000000 | 0x1;
  const bspwriter::Material mantleOn{"mantle_on", (kConcrete << 20) | 0x2000000, kMantleContents};
  const bspwriter::Material mantleOver{"mantle_over", (kConcrete << 20) | 0x4000000, kMantleContents};
  map.brushes.push_back(Box({-100, 660, 0}, {-50, 760, 40}, mantleOn));
  map.brushes.push_back(Box({-100, 420, 0}, {-50, 500, 54}, mantleOn));
  map.brushes.push_back(Box({-100, 800, 0}, {-99, 880, 40}, mantleOver));
  map.brushes.push_back(Box({-100, 920, 0}, {-99, 1000, 40}, mantleOver));
  map.brushes.push_back(Box({-99, 920, 0}, {0, 1000, 30}, concrete));
  map.brushes.push_back(Box({-300, -1000, 55}, {-100, -850, 70}, concrete));
  map.brushes.push_back(Box({-300, -800, 35}, {-100, -650, 50}, concrete));
  map.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  return map;
}

inline gentity_s g_ents[MAX_GENTITIES_GAME];

// The mantle clips as raw files of a scratch game folder, precached as a game start does.
inline void LoadMantleAnims() {
  Com_InitLoaderServices({.upTo = COM_LOADER_STRINGS});
  char dir[] = "/tmp/zarvo-pmove-XXXXXX";
  if (!mkdtemp(dir)) abort();
  const std::string root = dir;
  std::filesystem::create_directories(root + "/main/xanim");
  auto write = [](const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) abort();
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  };
  static const char emptyZip[22] = {'P', 'K', 5, 6};
  write(root + "/main/kx_00.kxd", std::string(emptyZip, sizeof(emptyZip)));
  write(root + "/main/xanim/void", xanimwriter::Write(xanimwriter::VoidClip(false)));
  for (const xanimwriter::MantleClip &clip : xanimwriter::MantleClips()) {
    write(root + "/main/xanim/" + clip.name, xanimwriter::Write(clip.clip));
  }
  Cvar_Set("fs_basepath", root.c_str());
  Cvar_Set("fs_homepath", root.c_str());
  if (FS_Initialized()) FS_Shutdown();  // a suite before this one may have left its folder started
  FS_Startup("main");
  XAnimInit();
  Mantle_ShutdownAnims();
  Mantle_CreateAnims(Hunk_AllocXAnimPrecache);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);  // the clips are in memory now
}

// The map and the mantle list, loaded afresh (with the stepping clock) over whatever map was
// loaded before.
inline void LoadLevel() {
  Sys_SetClockSource(cm_fuzz::SteppingClock);
  CM_Shutdown();
  cm_fuzz::LoadBuiltMap(Map(), "maps/mp/mp_pmove.d3dbsp");
  CM_LinkWorld();
  for (int i = 0; i < MAX_GENTITIES_GAME; ++i) g_ents[i].s.number = i;
  SV_LocateGameData(g_ents, MAX_GENTITIES_GAME, sizeof(gentity_s), nullptr, 0);
  LoadMantleAnims();
}

// The engine, the movement cvars and the map, once per process; true on the call that loaded.
inline bool LoadOnce() {
  static bool loaded = false;
  if (loaded) return false;
  loaded = true;
  cm_fuzz::InitCollisionEngine();
  g_FFAPlayerCanBlock = Cvar_RegisterBool("g_FFAPlayerCanBlock", qfalse, 0, "");
  g_friendlyPlayerCanBlock = Cvar_RegisterBool("g_friendlyPlayerCanBlock", qfalse, 0, "");
  BG_RegisterCvars();
  LoadLevel();
  return true;
}

inline void Load() { LoadOnce(); }

// The map and mantle list loaded afresh, for a suite: they live in the hunk, which the suites of
// other fixtures in the program clear, and other suites change the clock.
inline void Reload() {
  if (!LoadOnce()) LoadLevel();
}

// A standing player of the normal type at the origin with the game's speed and gravity, looking
// along yaw degrees, in the air until its first ground trace.
struct Player {
  playerState_s ps;
  pmove_t pm;

  explicit Player(float x, float y, float z, float yaw = 0.0f) {
    memset(&ps, 0, sizeof(ps));
    memset(&pm, 0, sizeof(pm));
    ps.origin[0] = x;
    ps.origin[1] = y;
    ps.origin[2] = z;
    ps.viewangles[1] = yaw;
    ps.delta_angles[1] = yaw;  // the view is the command's angles (0) turned by these
    ps.speed = 190;
    ps.gravity = 800;
    ps.groundEntityNum = ENTITYNUM_NONE;
    ps.viewHeightTarget = 60;
    ps.moveSpeedScaleMultiplier = 1.0f;
    ps.commandTime = 1000;
    ps.jumpTime = -10000;
    pm.ps = &ps;
    pm.traceMask = MASK_PLAYER_LIVING;
    const float mins[3] = {-15, -15, 0}, maxs[3] = {15, 15, 70};
    memcpy(pm.mins, mins, sizeof(mins));
    memcpy(pm.maxs, maxs, sizeof(maxs));
    pm.handlerIndex = PMOVE_HANDLER_SERVER;
  }

  // One command msec after the last with the given moves and buttons.
  void Command(int msec, int forward, int right, int buttons = 0) {
    pm.cmd.serverTime = ps.commandTime + msec;
    pm.cmd.forwardmove = static_cast<signed char>(forward);
    pm.cmd.rightmove = static_cast<signed char>(right);
    pm.cmd.buttons = buttons;
    Pmove(&pm);
  }
};

}  // namespace pmove_map
