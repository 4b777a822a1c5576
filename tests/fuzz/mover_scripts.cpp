// Fuzzes script movers with moves and rotations taken from the input: a room with a lift and a door
// (script brush models) and a script origin, two players standing where the input puts them (on
// the lift, under it, beside the door), and a compiled script that hands each of the input's
// commands to the mover method it names, each followed by the frames the input asks for. After
// every frame every position is finite, no player that stood free is inside a solid mover (only
// an oscillating mover crushes, leaving its victim where it was), and the entity pass's
// records and the script variable pool are as consistent as before.
//
// Input: two players of 16 bytes each (a point of three 32-bit floats, then flags: bit 0 standing
// on the lift), then commands of 28 bytes each (command, mover, frames 1 to 6, unused; a point of
// three floats; three floats), at most 8 of them.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../support/game_engine.h"
#include "../support/script_engine.h"
#include "bspwriter.h"
#include "collision/collision.h"
#include "fuzz_engine.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "script/scr_conststrings.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib.h"
#include "server/server.h"

namespace {

const char kScript[] =
    "op(m, k, v, a, b, c)\n{\n"
    "  if (k == 0) m moveto(v, a);\n  else if (k == 1) m moveto(v, a, b, c);\n"
    "  else if (k == 2) m movex(a, b);\n  else if (k == 3) m movey(a, b, c);\n"
    "  else if (k == 4) m movez(a, b, c, c);\n  else if (k == 5) m movegravity(v, a);\n"
    "  else if (k == 6) m rotateto(v, a, b, c);\n  else if (k == 7) m rotatepitch(a, b);\n"
    "  else if (k == 8) m rotateyaw(a, b, c);\n  else if (k == 9) m rotateroll(a, b, c, c);\n"
    "  else if (k == 10) m rotatevelocity(v, a, b, c);\n  else if (k == 11) m vibrate(v, a, b, c);\n"
    "  else if (k == 12) m physicslaunch(v, v);\n  else m setcandamage(1);\n"
    "}\n";
constexpr int kCommands = 14;
constexpr int kMaxCommands = 8;
constexpr int kMaxFrames = 6;
constexpr int kPlayers = 2;
constexpr int kMovers = 3;
constexpr int kBodyContents = 0x2000000;
constexpr int kPlayerMask = 0x2810011;
constexpr float kRoomHalf = 240;  // players are kept inside the room's walls (256) and under its ceiling
constexpr int TR_SINE = 4;

int g_handle;
gentity_s *g_movers[kMovers];
const float kMoverHome[kMovers][3] = {{0, 0, 16}, {120, 0, 0}, {-100, -100, 50}};

long long FastClock() {
  static long long usec = 1000000;
  return usec += 1000;
}

// The room of the mover tests: 512 square, 256 high; model 1 a lift 128 square whose top is at
// its origin, model 2 a door 8 thick, 128 wide and 128 tall.
std::string MoverRoom() {
  const bspwriter::Material wall{"fuzz_wall", 0, 1};
  bspwriter::Map map;
  map.brushes = {bspwriter::Box({-256, -256, -16}, {256, 256, 0}, wall),
                 bspwriter::Box({-256, -256, 256}, {256, 256, 272}, wall),
                 bspwriter::Box({-272, -256, 0}, {-256, 256, 256}, wall),
                 bspwriter::Box({256, -256, 0}, {272, 256, 256}, wall),
                 bspwriter::Box({-256, -272, 0}, {256, -256, 256}, wall),
                 bspwriter::Box({-256, 256, 0}, {256, 272, 256}, wall)};
  map.models.push_back({{bspwriter::Box({-64, -64, -16}, {64, 64, 0}, wall)}});
  map.models.push_back({{bspwriter::Box({-4, -64, 0}, {4, 64, 128}, wall)}});
  map.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  return bspwriter::Build(map, nullptr);
}

gentity_s *SpawnMover(const char *classname, int model, void (*spawn)(gentity_s *)) {
  gentity_s *ent = G_Spawn();
  G_SetConstString(&ent->classname, classname);
  ent->s.index = static_cast<uint16_t>(model);
  spawn(ent);
  return ent;
}

bool Init() {
  game_engine::InitGameMap(MoverRoom(), "maps/mp/fuzz_movers.d3dbsp");
  Sys_SetClockSource(FastClock);
  zarvo_test::StartScriptFolder(FuzzEngine_ScratchDir("mv"), "fuzz", kScript);
  zarvo_test::ResetScriptTables();
  Scr_SetFramesPerSecond(20);
  Scr_Settings(0, 0, 0);  // errors are neither printed nor end anything
  Scr_InitFunctions();
  Scr_InitSystem();
  GScr_LoadConsts();
  Scr_BeginLoadScripts();
  if (!Scr_LoadScript("fuzz")) std::abort();
  g_handle = Scr_GetFunctionHandle("fuzz", "op");
  Scr_SetClassMap(0);
  GScr_AddFieldsForEntity();
  Scr_EndLoadScripts();
  if (!g_handle) std::abort();
  fuzz_engine_detail::RemoveScratchDir();

  game_engine::StartLevel();
  g_entities[ENTITYNUM_WORLD_GAME].s.number = ENTITYNUM_WORLD_GAME;
  for (int i = 0; i < kPlayers; ++i) {
    gentity_s *player = &g_entities[i];
    G_InitGentity(player);
    player->s.eType = ET_PLAYER;
    player->handler = ENTITY_HANDLER_PLAYER;
    player->health = 100;
    player->damageable = 1;
    const float mins[3] = {-15, -15, 0}, maxs[3] = {15, 15, 70};
    memcpy(player->r.mins, mins, sizeof(mins));
    memcpy(player->r.maxs, maxs, sizeof(maxs));
    player->r.contents = kBodyContents;
    player->hitMask = kPlayerMask;
  }
  g_movers[0] = SpawnMover("script_brushmodel", 1, SP_script_brushmodel);  // 72
  g_movers[1] = SpawnMover("script_brushmodel", 2, SP_script_brushmodel);  // 73
  g_movers[2] = SpawnMover("script_origin", 0, SP_script_origin);          // 74
  FuzzEngine_DropConsoleText();
  return true;
}

bool Finite(const float *v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Every mover at home and at rest, solid as spawned.
void ResetMovers() {
  for (int i = 0; i < kMovers; ++i) {
    gentity_s *m = g_movers[i];
    const float angles[3] = {0, 0, 0};
    G_SetOrigin(m, kMoverHome[i]);
    G_SetAngle(m, angles);
    m->r.contents = i < 2 ? 1 : 0;
    m->damageable = 0;
    SV_LinkEntity(m);
  }
}

// The player at the input's point when it is inside the room and free there, else at its own
// corner of the room.
void PlacePlayer(int i, const uint8_t *record) {
  gentity_s *player = &g_entities[i];
  float origin[3];
  memcpy(origin, record, sizeof(origin));
  const bool inRoom = Finite(origin) && std::fabs(origin[0]) < kRoomHalf && std::fabs(origin[1]) < kRoomHalf &&
                      origin[2] > 0 && origin[2] < 256 - 70 - 16;
  SV_UnlinkEntity(player);
  if (!inRoom || G_TestEntityPosition(player, origin)) {
    origin[0] = i ? 200.0f : -200.0f;
    origin[1] = 200.0f;
    origin[2] = 0.125f;
  }
  G_SetOrigin(player, origin);
  memcpy(player->client->ps.origin, origin, sizeof(origin));
  player->client->ps.delta_angles[1] = 0;
  player->s.groundEntityNum = (record[12] & 1) ? g_movers[0]->s.number : ENTITYNUM_NONE_GAME;
  SV_LinkEntity(player);
}

bool Oscillates(const gentity_s *m) { return m->s.lerp.pos.trType == TR_SINE || m->s.lerp.apos.trType == TR_SINE; }

// Which solid mover the player is in, or -1.
int MoverHolding(gentity_s *player) {
  const gentity_s *in = G_TestEntityPosition(player, player->r.worldOrigin);
  for (int k = 0; k < kMovers; ++k) {
    if (in == g_movers[k] && g_movers[k]->r.contents) return k;
  }
  return -1;
}

void Frame() {
  // A player already in something (crushed by an oscillating mover, which leaves him there) is no
  // mover's to take: it takes only what is in itself.
  bool wasFree[kPlayers];
  for (int i = 0; i < kPlayers; ++i) wasFree[i] = !G_TestEntityPosition(&g_entities[i], g_entities[i].r.worldOrigin);
  // A vibration that ends this frame crushes in it still.
  bool oscillated[kMovers];
  for (int k = 0; k < kMovers; ++k) oscillated[k] = Oscillates(g_movers[k]);
  level.lastFrameTime = level.time;
  level.time += 50;
  for (gentity_s *m : g_movers) G_RunMover(m);
  for (const gentity_s *m : g_movers) {
    if (!Finite(m->r.worldOrigin) || !Finite(m->r.worldAngles)) std::abort();
  }
  for (int i = 0; i < kPlayers; ++i) {
    gentity_s *player = &g_entities[i];
    if (!Finite(player->r.worldOrigin) || !Finite(player->client->ps.origin)) std::abort();
    const int holding = MoverHolding(player);
    if (wasFree[i] && holding >= 0 && !oscillated[holding] && !Oscillates(g_movers[holding])) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = Init();
  (void)ready;
  constexpr size_t kPlayerRecord = 16, kCommandRecord = 28;
  if (size < kPlayers * kPlayerRecord) return 0;
  const int before = Scr_GetNumScriptVars();
  ResetMovers();
  for (int i = 0; i < kPlayers; ++i) PlacePlayer(i, data + i * kPlayerRecord);
  const uint8_t *at = data + kPlayers * kPlayerRecord;
  size_t left = size - kPlayers * kPlayerRecord;
  for (int c = 0; c < kMaxCommands && left >= kCommandRecord; ++c, at += kCommandRecord, left -= kCommandRecord) {
    float v[3], args[3];
    memcpy(v, at + 4, sizeof(v));
    memcpy(args, at + 16, sizeof(args));
    Scr_AddFloat(args[2]);
    Scr_AddFloat(args[1]);
    Scr_AddFloat(args[0]);
    Scr_AddVector(v);
    Scr_AddInt(at[0] % kCommands);
    Scr_AddEntity(g_movers[at[1] % kMovers]);
    Scr_FreeThread(Scr_ExecThread(g_handle, 6));
    for (int f = 0; f <= at[2] % kMaxFrames; ++f) Frame();
  }
  if (gScrVmPub.callDepth != 0) std::abort();
  if (Scr_GetNumScriptVars() != before) std::abort();
  if (G_FindEntityPassMismatch() != -1) std::abort();
  return 0;
}
