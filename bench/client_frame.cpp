// Speed of the game frame with players: G_RunFrame on the server tests' room with 64 players
// running back and forth (one command each per frame, run through their think before the frame)
// and 900 map entities, 300 of them radius triggers that the players keep touching, at sv_fps 20
// and 125. Printed: milliseconds per frame, the commands' think beside it, and the share of the
// frame taken by the touch pass and by the players' end of frame (timed around their calls inside
// the frame). A second mode lays 30 weapons on the floor among the players, so that every living
// player's cursor hint weighs the ones in reach each end of frame, and prints the hints' share of
// the frame as well. Aim: under 2 ms per frame.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bg/bg.h"
#include "bg/bg_weapons.h"
#include "core/common.h"
#include "game/g_local.h"
#include "server/server_local.h"
#include "../tests/support/game_engine.h"
#include "../tests/support/script_engine.h"

namespace {

constexpr int kPlayers = 64;
constexpr int kEntities = 900;
constexpr int kTriggers = 300;
constexpr int kRounds = 5;
constexpr int kFramesPerRound = 400;
constexpr int kTurnMsec = 1000;  // players turn between forward and back this often

using Clock = std::chrono::steady_clock;
double touchSeconds;
double endFrameSeconds;
double hintSeconds;
constexpr int kItems = 30;  // what the 1024 slots leave beside the map entities

}  // namespace

// The two passes inside the frame, timed where the frame calls them: reached through the linker's
// wraps of G_TouchTriggers and ClientEndFrame (set for this program only).
void G_TouchTriggers_Real(gentity_s *ent) __asm__("__real__Z15G_TouchTriggersP9gentity_s");
void G_TouchTriggers_Wrap(gentity_s *ent) __asm__("__wrap__Z15G_TouchTriggersP9gentity_s");
void ClientEndFrame_Real(gentity_s *ent) __asm__("__real__Z14ClientEndFrameP9gentity_s");
void ClientEndFrame_Wrap(gentity_s *ent) __asm__("__wrap__Z14ClientEndFrameP9gentity_s");
void G_TouchTriggers_Wrap(gentity_s *ent) {
  const auto start = Clock::now();
  G_TouchTriggers_Real(ent);
  touchSeconds += std::chrono::duration<double>(Clock::now() - start).count();
}
void Player_UpdateCursorHints_Real(gentity_s *ent) __asm__("__real__Z24Player_UpdateCursorHintsP9gentity_s");
void Player_UpdateCursorHints_Wrap(gentity_s *ent) __asm__("__wrap__Z24Player_UpdateCursorHintsP9gentity_s");
void Player_UpdateCursorHints_Wrap(gentity_s *ent) {
  const auto start = Clock::now();
  Player_UpdateCursorHints_Real(ent);
  hintSeconds += std::chrono::duration<double>(Clock::now() - start).count();
}
void ClientEndFrame_Wrap(gentity_s *ent) {
  const auto start = Clock::now();
  ClientEndFrame_Real(ent);
  endFrameSeconds += std::chrono::duration<double>(Clock::now() - start).count();
}

namespace {

void StartLevel() {
  game_engine::InitGameRoom();
  cm_fuzz::QuietStdout(false);
  Cvar_SetInt(sv_maxclients, kPlayers);
  zarvo_test::ResetScriptTables();
  Scr_InitSystem();
  game_engine::StartLevel();
  level.maxclients = kPlayers;
  for (int i = 0; i < kPlayers; ++i) g_entities[i].client = &g_clients[i];
  std::string text = "{ \"classname\" \"worldspawn\" }\n";
  const char *const classes[] = {"script_origin", "script_model", "info_notnull"};
  for (int i = 0; i < kEntities; ++i) {
    const int x = -240 + (i * 37) % 480;
    const int y = -240 + (i * 53) % 480;
    if (i < kTriggers) {
      text += "{ \"classname\" \"trigger_radius\" \"radius\" \"24\" \"height\" \"64\" \"origin\" \"" +
              std::to_string(x) + " " + std::to_string(y) + " 0\" }\n";
    } else {
      text += "{ \"classname\" \"" + std::string(classes[i % 3]) + "\" \"origin\" \"" + std::to_string(x) + " " +
              std::to_string(y) + " 8\" \"targetname\" \"e" + std::to_string(i % 50) + "\" }\n";
    }
  }
  G_SetEntityParsePoint(text.c_str());
  G_SpawnEntitiesFromString();
  if (level.entityCount != GAME_INITIAL_ENTITIES + kEntities) {
    fprintf(stderr, "spawned %d entities\n", level.entityCount - GAME_INITIAL_ENTITIES);
    exit(1);
  }
  // Players on an 8 x 8 grid, half facing along x, half along y.
  for (int i = 0; i < kPlayers; ++i) {
    client_s *cl = &svs.clients[i];
    cl->state = CS_ACTIVE;
    cl->netchan.remoteAddress.type = NA_LOOPBACK;
    cl->lastUserCmd = UserCmd{};
    cl->lastUserCmd.serverTime = level.time;
    ClientConnect(i, 0);
    ClientBegin(i);
    gclient_s *client = &g_clients[i];
    client->session.sessionState = SESS_STATE_PLAYING;
    client->session.maxHealth = 100;
    g_entities[i].health = 100;
    const float origin[3] = {-210.0f + 60.0f * static_cast<float>(i % 8), -210.0f + 60.0f * static_cast<float>(i / 8),
                             0.0f};
    const float angles[3] = {0.0f, i % 2 ? 90.0f : 0.0f, 0.0f};
    ClientSpawn(&g_entities[i], origin, angles);
  }
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Figures {
  double frameMs;
  double thinkMs;
  double speed;  // units a player covers per second of game time, on average
  double touchShare;
  double endFrameShare;
  double hintShare;
};

// A primary weapon of its own (no weapon files in the room) and weapons of it lying on a grid
// between the players' rows; the players own none, so walking over them takes nothing.
void LayWeapons() {
  static WeaponDef rifle{};
  static int modelStandIn = 0;
  rifle.internalName = "bench_rifle_mp";
  rifle.displayName = "bench_rifle_mp";
  rifle.ammoIndex = 1;
  rifle.clipIndex = 1;
  rifle.clipSize = 30;
  rifle.maxAmmo = 120;
  rifle.sharedAmmoCapIndex = -1;
  rifle.gunModel[0] = reinterpret_cast<XModel *>(&modelStandIn);
  if (!bg_weaponDefs[0]) bg_weaponDefs[0] = &bg_defaultWeaponDefs;  // "no weapon", as a level loads it
  bg_weaponDefs[1] = &rifle;
  bg_lastParsedWeaponIndex = 1;
  for (int i = 0; i < kItems; ++i) {
    gentity_s *item = G_Spawn();
    const float origin[3] = {-240.0f + static_cast<float>((i * 41) % 480), -240.0f + static_cast<float>((i * 67) % 480),
                             1.0f};
    G_SetOrigin(item, origin);
    G_SpawnItem(item, BG_FindItemForWeapon(1, 0));
    item->s.groundEntityNum = ENTITYNUM_WORLD_GAME;
  }
}

// The same level at another frame rate: its players keep running.
Figures Measure(int fps) {
  G_InitSomeVariables(fps);
  const int frameMsec = 1000 / fps;
  double thinkSeconds = 0.0;
  double moved = 0.0;
  const auto runFrame = [&](bool timed) {
    float before[kPlayers][2];
    for (int i = 0; i < kPlayers; ++i) {
      before[i][0] = g_clients[i].ps.origin[0];
      before[i][1] = g_clients[i].ps.origin[1];
    }
    const int time = level.time + frameMsec;
    const int forward = (time / kTurnMsec) % 2 ? -127 : 127;
    const auto thinkStart = Clock::now();
    for (int i = 0; i < kPlayers; ++i) {
      UserCmd &cmd = svs.clients[i].lastUserCmd;
      cmd.serverTime = time;
      cmd.forwardmove = static_cast<signed char>(forward);
      G_SetLastServerTime(i, time);
      ClientThink(i);
    }
    if (timed) thinkSeconds += Seconds(Clock::now() - thinkStart);
    G_RunFrame(time);
    for (int i = 0; i < kPlayers; ++i)
      moved += std::hypot(g_clients[i].ps.origin[0] - before[i][0], g_clients[i].ps.origin[1] - before[i][1]);
  };
  for (int i = 0; i < 100; ++i) runFrame(false);  // warm

  // Each round keeps its own figures; the best round stands, so that a burst of load elsewhere on
  // the machine does not count.
  Figures best{1e9, 0, 0, 0, 0, 0};
  for (int round = 0; round < kRounds; ++round) {
    touchSeconds = 0.0;
    endFrameSeconds = 0.0;
    hintSeconds = 0.0;
    thinkSeconds = 0.0;
    moved = 0.0;
    double frameSeconds = 0.0;
    for (int f = 0; f < kFramesPerRound; ++f) {
      const double thinkBefore = thinkSeconds;
      const auto start = Clock::now();
      runFrame(true);
      const double all = Seconds(Clock::now() - start);
      frameSeconds += all - (thinkSeconds - thinkBefore);
    }
    const double frameMs = frameSeconds / kFramesPerRound * 1e3;
    if (frameMs < best.frameMs) {
      best.frameMs = frameMs;
      best.thinkMs = thinkSeconds / kFramesPerRound * 1e3;
      best.speed = moved / kPlayers / (kFramesPerRound * frameMsec * 0.001);
      best.touchShare = touchSeconds / frameSeconds;
      best.endFrameShare = endFrameSeconds / frameSeconds;
      best.hintShare = hintSeconds / frameSeconds;
    }
  }
  return best;
}

void Print(int fps, const Figures &f) {
  printf("  sv_fps %3d: %6.3f ms per frame (%s 2 ms); touch pass %4.1f %%, players' end of frame %4.1f %% "
         "(cursor hints %4.1f %%);\n"
         "              the 64 commands' think before it: %6.3f ms; players covered %.0f units/s on average\n",
         fps, f.frameMs, f.frameMs < 2.0 ? "under" : "over", f.touchShare * 100.0, f.endFrameShare * 100.0,
         f.hintShare * 100.0, f.thinkMs, f.speed);
}

}  // namespace

int main() {
  StartLevel();
  printf("G_RunFrame, %d running players, %d map entities (%d radius triggers), the server tests' room:\n",
         kPlayers, kEntities, kTriggers);
  for (int fps : {20, 125}) Print(fps, Measure(fps));
  LayWeapons();
  printf("with %d weapons lying among them (cursor hints weigh those in reach):\n", kItems);
  for (int fps : {20, 125}) Print(fps, Measure(fps));
  return 0;
}
