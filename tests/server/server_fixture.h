// Pieces shared by the server-core tests and the server benchmarks: the smallest map file a spawn
// accepts, the engine started with its game port, and the server records reset to a running map
// with every configstring empty.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "bspwriter.h"
#include "core/arcommon_mem.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/common_private.h"
#include "core/cvar.h"
#include "net/sys_net.h"
#include "script/script.h"
#include "server/server_local.h"

namespace server_test {

// A small closed room (floor, four walls, a ceiling) with a worldspawn entity, in an old map
// version: the map every spawn of these tests loads.
inline std::string FixtureBsp() {
  const bspwriter::Material wall{"fixture_wall", 0, 1};
  bspwriter::Map map;
  map.version = 14;
  map.brushes = {bspwriter::Box({-256, -256, -16}, {256, 256, 0}, wall), bspwriter::Box({-256, -256, 256}, {256, 256, 272}, wall),
                 bspwriter::Box({-272, -256, 0}, {-256, 256, 256}, wall), bspwriter::Box({256, -256, 0}, {272, 256, 256}, wall),
                 bspwriter::Box({-256, -272, 0}, {256, -256, 256}, wall), bspwriter::Box({-256, 256, 0}, {256, 272, 256}, wall)};
  map.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  return bspwriter::Build(map, nullptr);
}

// The cvars the server core reads, registered once per process.
inline void RegisterServerCvars() {
  if (!Cvar_FindVar("cvar_cheats")) Cvar_Init();
  if (!com_timescale) Com_RegisterCoreCvars();
  if (!sv_maxclients) SV_InitCvarsOnce();
}

// The engine as far as the program has it when the server starts, with the game port open
// (on the given port; 0: the default ports).
inline void StartEngineWithNetwork(int port) {
  Com_InitSmallZoneMemory();
  Com_InitZoneMemory();
  Cbuf_Init();
  Cmd_Init();
  Cvar_Init();
  Com_RegisterCoreCvars();
  if (port > 0) Cmd_ExecuteString(("set net_port " + std::to_string(port)).c_str());
  NET_Init();
}

// A fresh string table and zeroed records of a running map whose configstrings all hold "".
inline void ResetRunningServer() {
  SL_Init();
  memset(&sv, 0, sizeof(sv));
  memset(&svs, 0, sizeof(svs));
  sv.emptyConfigString = static_cast<uint16_t>(SL_GetString("", 0));
  for (uint16_t &id : sv.configstrings) id = static_cast<uint16_t>(SL_GetString("", 0));
  sv.state = SS_GAME;
  Cvar_SetBool(com_sv_running, qtrue);
}

}  // namespace server_test
