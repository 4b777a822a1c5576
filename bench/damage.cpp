// Speed of a player's damage and death through the sample game type's own callbacks: a rifle hit
// (G_Damage on a player, hit-location scaling, "CodeCallback_PlayerDamage" of the sample's
// _callbacksetup with the shared damage rules, whose finishplayerdamage lowers the health) and a
// lethal one (the same, then player_die, the killed callback with its corpse, kill count, log line,
// team score and respawn thread), on two players of opposite teams in a room with 62 others. The floor is
// the same hit handed to an empty damage callback of the same ten parameters: what the engine's
// side of a hit costs (scaling, the pushes, the thread's start and end). Printed: microseconds of
// thread time per hit and per kill (medians of rounds), the floor and the ratio hit / floor; then
// the same hits with the rest of a server frame's memory traffic between them, as a server sees them.
// Aim: a non-lethal hit in at most 4 us.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "bench_room.h"
#include "bench_short.h"
#include "bench_stats.h"
#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "bg/bg_weapons.h"
#include "game/g_local.h"
#include "script/scr_stringlist.h"
#include "script/scr_vm.h"
#include "scrlib/scrlib.h"
#include "../tests/support/game_engine.h"
#include "../tests/support/hit_body.h"

namespace {

constexpr int kPlayers = 64;
constexpr int kVictim = 2;
constexpr int kAttacker = 3;
constexpr int kHitLocTorso = 4;
constexpr int kModRifle = 2;
constexpr int kRifleDamage = 30;
constexpr int kFrameMsec = 50;

const char *const kGameTypeScripts[] = {"_callbacksetup", "_arena", "_bots"};

// The level as the shared rules' init leaves it for a team game without limits (their precaches
// need the weapon and model files, which this room has not), and each player as its connect and
// spawn leave it.
const char kBenchScript[] =
    "main()\n{\n"
    "  level.teamBased = true;\n  level.matchEnded = false;\n  level.scoreLimit = 0;\n  level.timeLimit = 0;\n"
    "  level.respawnDelay = 3;\n  level.gametype = \"war\";\n"
    "  maps\\mp\\gametypes\\_callbacksetup::SetupCallbacks();\n}\n"
    "join(team, name)\n{\n  self.name = name;\n  self.sessionteam = team;\n  self.score = 0;\n  self.kills = 0;\n"
    "  self.deaths = 0;\n  live();\n}\n"
    "live()\n{\n  self.sessionstate = \"playing\";\n  self.maxhealth = 100;\n  self.health = 100;\n}\n"
    "emptyDamage(inflictor, attacker, damage, damageFlags, meansOfDeath, weapon, point, direction, hitLocation, "
    "timeOffset)\n{\n}\n";

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Room {
  std::unique_ptr<hit_body::Body> body;
  WeaponDef rifle{};
  gentity_s *victim = nullptr;
  gentity_s *attacker = nullptr;
  int gameDamage = 0, gameKilled = 0, emptyDamage = 0, join = 0, live = 0;

  bool Load(const std::string &root) {
    const bspwriter::Material stone{"damage_stone", 0, 1};
    bspwriter::Map map;
    map.brushes = bench_room::ClosedRoom(stone);
    map.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
    game_engine::InitGameMap(bspwriter::Build(map, nullptr), "maps/mp/damage_room.d3dbsp");
    const std::string from = std::string(ZARVO_SOURCE_DIR) + "/tools/samplecontent/content/kx_sample/maps/mp/gametypes/";
    std::filesystem::create_directories(root + "/main/maps/mp/gametypes");
    for (const char *name : kGameTypeScripts) {
      const std::string text = ReadFile(from + name + ".gsc");
      if (text.empty()) return false;
      std::ofstream(root + "/main/maps/mp/gametypes/" + name + ".gsc", std::ios::binary) << text;
    }
    if (!game_engine::BeginGameScriptLoad(root, "bench_damage", kBenchScript)) return false;
    if (!Scr_LoadScript("maps/mp/gametypes/_callbacksetup")) return false;
    const int main = Scr_GetFunctionHandle("bench_damage", "main");
    join = Scr_GetFunctionHandle("bench_damage", "join");
    live = Scr_GetFunctionHandle("bench_damage", "live");
    emptyDamage = Scr_GetFunctionHandle("bench_damage", "emptyDamage");
    gameDamage = Scr_GetFunctionHandle("maps/mp/gametypes/_callbacksetup", "CodeCallback_PlayerDamage");
    gameKilled = Scr_GetFunctionHandle("maps/mp/gametypes/_callbacksetup", "CodeCallback_PlayerKilled");
    Scr_SetClassMap(0);
    GScr_AddFieldsForEntity();
    GScr_AddFieldsForClient();
    Scr_EndLoadScripts();
    if (!main || !join || !live || !emptyDamage || !gameDamage || !gameKilled) return false;
    game_engine::StartLevel();
    DObjInit();
    Com_InitDObj();
    rifle.internalName = "sample_rifle_mp";
    rifle.weaponType = WEAPTYPE_BULLET;
    for (float &m : rifle.locationDamageMultipliers) m = 1.0f;
    bg_weaponDefs[1] = &rifle;
    bg_lastParsedWeaponIndex = 1;
    for (float &m : g_fHitLocDamageMult) m = 1.0f;
    body = std::make_unique<hit_body::Body>();
    const float here[3] = {0, 0, 0};
    const float there[3] = {0, 100, 0};
    // A full server: the other players stand about the room, half of them on each team.
    level.maxclients = kPlayers;
    for (int i = 0; i < kPlayers; ++i) {
      const float at[3] = {-900.0f + 240.0f * static_cast<float>(i % 8), -900.0f + 240.0f * static_cast<float>(i / 8), 0};
      hit_body::SpawnPlayer(i, i == kVictim ? here : i == kAttacker ? there : at, 0.0f, &body->model);
    }
    victim = &g_entities[kVictim];
    attacker = &g_entities[kAttacker];
    attacker->client->ps.weapon = 1;
    Scr_FreeThread(Scr_ExecThread(main, 0));
    for (int i = 0; i < kPlayers; ++i) Join(&g_entities[i], i % 2 ? "allies" : "axis", ("player" + std::to_string(i)).c_str());
    return true;
  }

  void Join(gentity_s *ent, const char *team, const char *name) {
    Scr_AddString(name);
    Scr_AddString(team);
    Scr_FreeThread(Scr_ExecEntThreadNum(ent->s.number, 0, join, 2));
  }

  // The victim alive again after a kill, as a respawn leaves it (the respawn thread ended as a
  // disconnect ends it, the corpse and the hit's events freed).
  void Revive() {
    Scr_Notify(victim, SL_GetString("disconnect", 0), 0);
    gclient_s *client = victim->client;
    client->ps.pm_type = PM_NORMAL;
    victim->handler = 10;
    victim->r.contents = hit_body::CONTENTS_BODY;
    SV_UnlinkEntity(victim);
    victim->r.maxs[2] = 70.0f;
    SV_LinkEntity(victim);
    Scr_FreeThread(Scr_ExecEntThreadNum(victim->s.number, 0, live, 0));
  }

  void FreeEvents() {
    for (int i = GAME_INITIAL_ENTITIES; i < level.entityCount; ++i) {
      if (g_entities[i].r.slotInUse) G_FreeEntity(&g_entities[i]);
    }
  }

  // A hit a frame, so that the blood events' slots are taken again as in a running level.
  void Hit(int damage) {
    level.time += kFrameMsec;
    const float point[3] = {0, 8, 52};
    const float dir[3] = {0, -1, 0};
    G_Damage(victim, attacker, attacker, dir, point, damage, 0, kModRifle, -1, kHitLocTorso, 0, 0, 0);
  }
};

// The three kinds of hit, each its own call so that an instruction count (callgrind's
// --toggle-collect) can tell them apart: a hit the victim lives through, a lethal one, and a hit
// into the empty callback.
[[gnu::noinline]] void LivingHit(Room &room) { room.Hit(kRifleDamage); }
[[gnu::noinline]] void LethalHit(Room &room) { room.Hit(kRifleDamage); }
[[gnu::noinline]] void FloorHit(Room &room) { room.Hit(kRifleDamage); }

// What the rest of a server frame does to the caches between two hits: it reads and writes a few
// megabytes (snapshots, movement, the other bots' scripts), so that a hit finds little of its
// code's data where the last one left it.
std::vector<unsigned char> g_frameData(8 << 20);

void RestOfFrame() {
  for (size_t i = 0; i < g_frameData.size(); i += 64) g_frameData[i] = static_cast<unsigned char>(g_frameData[i] + 1);
}

// Microseconds of thread time per hit over one round of n hits from the given health; a killed
// victim lives again after each. Cold: the rest of a frame comes between the hits.
double Round(Room &room, int n, int health, void (*hit)(Room &), bool cold = false) {
  double spent = 0;
  for (int i = 0; i < n; ++i) {
    room.victim->health = health;
    if (cold) RestOfFrame();
    const double t0 = bench_clock::ThreadMicros();
    hit(room);
    spent += bench_clock::ThreadMicros() - t0;
    room.FreeEvents();
    if (health <= kRifleDamage) room.Revive();
  }
  return spent / n;
}

}  // namespace

int main() {
  char dir[] = "/tmp/zarvo-bench-damage-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  Room room;
  const bool loaded = room.Load(dir);
  std::filesystem::remove_all(dir);
  cm_fuzz::QuietStdout(false);  // the engine's set-up keeps its console quiet
  if (!loaded) {
    fprintf(stderr, "the sample game type's callbacks did not load\n");
    return 1;
  }
  const int rounds = bench_short::Pick(15, 2);
  const int perRound = bench_short::Pick(2000, 20);
  // Each kind once before timing: first calls intern their texts and grow the pools.
  g_scr_data.playerdamage = room.gameDamage;
  g_scr_data.playerkilled = room.gameKilled;
  Round(room, 50, 100, LivingHit);
  Round(room, 50, 10, LethalHit);
  const int deathsBefore = room.victim->client->session.deaths;
  const int killsBefore = room.attacker->client->session.kills;
  std::vector<double> hits, kills, floors, coldHits, coldKills;
  const int coldPerRound = bench_short::Pick(100, 4);
  for (int r = 0; r < rounds; ++r) {
    g_scr_data.playerdamage = room.gameDamage;
    hits.push_back(Round(room, perRound, 100, LivingHit));
    kills.push_back(Round(room, perRound / 4, 10, LethalHit));
    coldHits.push_back(Round(room, coldPerRound, 100, LivingHit, true));
    coldKills.push_back(Round(room, coldPerRound / 4, 10, LethalHit, true));
    g_scr_data.playerdamage = room.emptyDamage;
    floors.push_back(Round(room, perRound, 100, FloorHit));
  }
  // The rules ran: each kill counted once for each side.
  const int expected = rounds * (perRound / 4 + coldPerRound / 4);
  if (room.victim->client->session.deaths - deathsBefore != expected ||
      room.attacker->client->session.kills - killsBefore != expected) {
    fprintf(stderr, "the kills did not count: %d deaths, %d kills of %d\n",
            room.victim->client->session.deaths - deathsBefore, room.attacker->client->session.kills - killsBefore,
            expected);
    return 1;
  }
  const double hit = bench_stats::Median(hits), kill = bench_stats::Median(kills), floor = bench_stats::Median(floors);
  printf("rifle hit through the sample game type's callbacks: %7.2f us of thread time (aim: at most 4)\n", hit);
  printf("lethal hit (death, corpse, log line, respawn):      %7.2f us\n", kill);
  printf("the same hit into an empty damage callback:         %7.2f us; hit / floor %.2f\n", floor, hit / floor);
  printf("with the rest of a frame between them: hit %.2f us, lethal hit %.2f us\n", bench_stats::Median(coldHits),
         bench_stats::Median(coldKills));
  return 0;
}
