// The operator commands that change the running map: map and devmap, map_restart, fast_restart and
// killserver, and the operator command table as far as it is built (the map commands and
// heartbeat). Output goes to channel 0.
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/cvar.h"
#include "server/server_local.h"
#include "server/sv_cmds.h"
#include "server/sv_master.h"

namespace {

constexpr int POWER_MAP = 60;
constexpr int POWER_MAP_RESTART = 50;
constexpr int POWER_FAST_RESTART = 100;
constexpr int POWER_KILLSERVER = 100;
constexpr int POWER_HEARTBEAT = 100;
constexpr int POWER_DEVMAP = 100;

}  // namespace

void SV_Map_f() {
  const bool cheats = !Ar_stricmp(Cmd_Argv(0), "devmap");
  if (!SV_Map(Cmd_Argv(1))) return;
  Cvar_SetBool(sv_cheats, cheats ? qtrue : qfalse);
}

void SV_MapRestart_f() { SV_MapRestart(0); }
void SV_FastRestart_f() { SV_MapRestart(1); }

void SV_KillServer_f() {
  SV_Shutdown("killserver");
  Com_Restart();
}

void SV_AddOperatorCommands() {
  Cmd_AddPCommand("heartbeat", SV_Heartbeat_f, POWER_HEARTBEAT);
  Cmd_AddPCommand("map", SV_Map_f, POWER_MAP);
  Cmd_AddPCommand("map_restart", SV_MapRestart_f, POWER_MAP_RESTART);
  Cmd_AddPCommand("fast_restart", SV_FastRestart_f, POWER_FAST_RESTART);
  Cmd_AddPCommand("killserver", SV_KillServer_f, POWER_KILLSERVER);
  if (Com_IsDeveloper()) Cmd_AddPCommand("devmap", SV_Map_f, POWER_DEVMAP);
}
