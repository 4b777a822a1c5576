// Pieces shared by the server-core tests and the idle benchmark: the smallest map file a spawn
// accepts, and the server records reset to a running map with every configstring empty.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "core/common.h"
#include "core/common_private.h"
#include "core/cvar.h"
#include "script/script.h"
#include "server/server_local.h"

namespace server_test {

// The container header of an old map version without lights and an empty lump directory.
inline std::string FixtureBsp() {
  std::string out = "IBSP";
  const uint32_t version = 14;
  out.append(reinterpret_cast<const char *>(&version), 4);
  out.append(8 * 64, '\0');
  return out;
}

// The cvars the server core reads, registered once per process.
inline void RegisterServerCvars() {
  if (!Cvar_FindVar("cvar_cheats")) Cvar_Init();
  if (!com_timescale) Com_RegisterCoreCvars();
  if (!sv_maxclients) SV_InitCvarsOnce();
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
