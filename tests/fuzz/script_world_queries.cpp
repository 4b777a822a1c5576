// Fuzzes the world-query builtins (bullet, sight and physics traces, the telefrag test, entity
// contact) with points taken from the input, in the game room with a player, an upright-cylinder
// trigger and a plain box entity linked: a compiled script hands them to each builtin in turn.
// Any points must end in results or a script error, never a crash, and every run leaves the
// variable pool as it found it.
//
// Input: 4 bytes of flags, then two points of three 32-bit floats each (28 bytes at least).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../support/game_engine.h"
#include "../support/script_engine.h"
#include "core/filesystem.h"
#include "fuzz_engine.h"
#include "gameworld/gameworld.h"
#include "script/scr_compiler.h"
#include "script/scr_conststrings.h"
#include "script/scr_vm.h"
#include "script/script.h"
#include "scrlib/scrlib.h"

namespace {

const char kScript[] =
    "run(n, a, b)\n{\n"
    "  p = getentbynum(0); c = getentbynum(72); q = getentbynum(73);\n"
    "  ignore = undefined;\n  if (n & 8)\n    ignore = p;\n  else if (n & 16)\n    ignore = q;\n"
    "  r = bullettrace(a, b, n & 1, ignore);\n"
    "  x = r[\"fraction\"]; x = r[\"position\"]; x = r[\"entity\"]; x = r[\"normal\"]; x = r[\"surfacetype\"];\n"
    "  x = bullettracepassed(a, b, n & 2, ignore); x = sighttracepassed(a, b, n & 4, ignore);\n"
    "  x = physicstrace(a, b); x = playerphysicstrace(a, b); x = positionwouldtelefrag(a);\n"
    "  x = p istouching(c); x = c istouching(p); x = q istouching(p); x = p istouching(q);\n"
    "}\n";

int g_handle;

long long FastClock() {
  static long long usec = 1000000;
  return usec += 1000;
}

// A linked entity of the given contents and bounds at the point.
gentity_s *Place(gentity_s *ent, float x, float y, float z, float half, float height, int contents) {
  const float origin[3] = {x, y, z};
  const float mins[3] = {-half, -half, 0.0f};
  const float maxs[3] = {half, half, height};
  memcpy(ent->r.mins, mins, sizeof(mins));
  memcpy(ent->r.maxs, maxs, sizeof(maxs));
  ent->r.contents = contents;
  G_SetOrigin(ent, origin);
  SV_LinkEntity(ent);
  return ent;
}

void RunOnce(int32_t n, const float *a, const float *b) {
  Scr_AddVector(b);
  Scr_AddVector(a);
  Scr_AddInt(n);
  Scr_FreeThread(Scr_ExecThread(g_handle, 3));
}

bool Init() {
  game_engine::InitGameRoom();
  Sys_SetClockSource(FastClock);
  zarvo_test::StartScriptFolder(FuzzEngine_ScratchDir("wq"), "fuzz", kScript);
  zarvo_test::ResetScriptTables();
  Scr_SetFramesPerSecond(20);
  Scr_Settings(0, 0, 0);  // errors are neither printed nor end anything
  Scr_InitFunctions();
  Scr_InitSystem();
  GScr_LoadConsts();
  Scr_BeginLoadScripts();
  if (!Scr_LoadScript("fuzz")) std::abort();
  g_handle = Scr_GetFunctionHandle("fuzz", "run");
  Scr_SetClassMap(0);
  Scr_EndLoadScripts();
  if (!g_handle) std::abort();
  fuzz_engine_detail::RemoveScratchDir();

  game_engine::StartLevel();
  gentity_s *player = &g_entities[0];
  G_InitGentity(player);
  player->s.eType = 1;
  Place(player, -100, 0, 0, 15, 70, 0x2000000);
  memcpy(player->client->ps.origin, player->r.worldOrigin, sizeof(player->client->ps.origin));
  gentity_s *cylinder = Place(G_Spawn(), 0, 0, 0, 40, 80, 0x40000000);  // 72
  cylinder->r.svFlags = SVF_NOCLIENT | SVF_CYLINDER;
  Place(G_Spawn(), 100, 100, 0, 15, 70, 0x2000000);  // 73
  // The entities' script objects live on between inputs, as in a running level.
  const float origin[3] = {0, 0, 0};
  RunOnce(0, origin, origin);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Init();
  (void)ready;
  if (size < 28) return 0;
  int32_t n;
  float a[3];
  float b[3];
  memcpy(&n, data, 4);
  memcpy(a, data + 4, sizeof(a));
  memcpy(b, data + 16, sizeof(b));
  const int before = Scr_GetNumScriptVars();
  RunOnce(n, a, b);
  if (gScrVmPub.callDepth != 0) std::abort();
  if (Scr_GetNumScriptVars() != before) std::abort();
  return 0;
}
