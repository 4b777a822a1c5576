// Speed of the turret frame, in the room of 64 players (bench_room.h): 32 mounted guns stand in a
// line along the west wall facing east, the 64 players in an 8 x 8 crowd in the east half; 16 of
// the guns are manned by 16 of the players, who hold the trigger of their full-auto gun (a shot
// every other 50 ms frame); the other 16 guns think unmanned. Each frame every turret's frame is
// timed (turret_think_client for the manned ones, with the shots it fires, turret_think for the
// others); the traces the shots make (G_LocationalTraceAllowChildren, wrapped by the linker for
// this program) are recorded and replayed alone as the floor. Printed: microseconds per frame of
// all turrets, the floor and the ratio. Aim: the turret frame costs at most 1.5 times its traces.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench_room.h"
#include "bench_short.h"
#include "bench_stats.h"
#include "bg/bg.h"
#include "bg/bg_animation.h"
#include "bg/bg_weapons.h"
#include "game/bullet.h"
#include "gameworld/gameworld.h"
#include "script/scr_conststrings.h"
#include "server/sv_snapshot.h"
#include "../tests/support/game_engine.h"
#include "../tests/support/hit_body.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPlayers = 64;
constexpr int kTurrets = 32;
constexpr int kManned = 16;
constexpr int kFrameMsec = 50;

struct TraceArgs {
  float start[3], end[3];
  int passEntityNum, contentmask;
  const unsigned char *priorityMap;
};

bool g_recording = false;
std::vector<TraceArgs> g_recorded;
long long g_playerHits = 0;

double Micros(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::micro>(b - a).count(); }

}  // namespace

void G_LocationalTraceAllowChildren_Real(trace_t *, const float *, const float *, int, int, const unsigned char *) __asm__(
    "__real__Z30G_LocationalTraceAllowChildrenP7trace_tPKfS2_iiPKh");
void G_LocationalTraceAllowChildren_Wrap(trace_t *results, const float *start, const float *end, int passEntityNum,
                                         int contentmask, const unsigned char *priorityMap) __asm__(
    "__wrap__Z30G_LocationalTraceAllowChildrenP7trace_tPKfS2_iiPKh");
void G_LocationalTraceAllowChildren_Wrap(trace_t *results, const float *start, const float *end, int passEntityNum,
                                         int contentmask, const unsigned char *priorityMap) {
  if (g_recording) {
    TraceArgs a;
    memcpy(a.start, start, sizeof(a.start));
    memcpy(a.end, end, sizeof(a.end));
    a.passEntityNum = passEntityNum;
    a.contentmask = contentmask;
    a.priorityMap = priorityMap;
    g_recorded.push_back(a);
  }
  G_LocationalTraceAllowChildren_Real(results, start, end, passEntityNum, contentmask, priorityMap);
  if (g_recording && Trace_GetEntityHitId(results) < kPlayers) ++g_playerHits;
}

namespace {

// The mounted gun's tags, as the sample's gun has them (no hit boxes).
const std::vector<hit_body::BoneSpec> &GunBones() {
  static const std::vector<hit_body::BoneSpec> bones = {
      {"tag_origin", -1, {0, 0, 0}, 0, {0, 0, 0}, {0, 0, 0}},
      {"tag_aim", 0, {0, 0, 44}, 0, {0, 0, 0}, {0, 0, 0}},
      {"tag_aim_animated", 1, {0, 0, 0}, 0, {0, 0, 0}, {0, 0, 0}},
      {"tag_flash", 2, {36, 0, 0}, 0, {0, 0, 0}, {0, 0, 0}},
      {"tag_butt", 2, {-16, 0, -6}, 0, {0, 0, 0}, {0, 0, 0}},
      {"tag_player", 2, {-24, 0, 14}, 0, {0, 0, 0}, {0, 0, 0}},
      {"tag_weapon", 0, {-32, 0, 0}, 0, {0, 0, 0}, {0, 0, 0}},
  };
  return bones;
}

struct Scene {
  std::unique_ptr<hit_body::Body> body, gun;
  WeaponDef weapon{};
  gentity_s *turrets[kTurrets]{};

  Scene() {
    const bspwriter::Material stone{"room_stone", 0, 1};
    bspwriter::Map map;
    map.brushes = bench_room::ClosedRoom(stone);
    map.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
    game_engine::InitGameMap(bspwriter::Build(map, nullptr), "maps/mp/turret_room.d3dbsp");
    game_engine::StartLevel();
    GScr_LoadConsts();  // the tag names the turret code looks up
    level.maxclients = kPlayers;
    for (int i = 0; i < kPlayers; ++i) g_entities[i].client = &g_clients[i];
    Cvar_SetInt(sv_fps, 20);
    g_framesPerSecond = 20;
    Cvar_SetBool(g_antilag, 1);
    DObjInit();
    Com_InitDObj();
    SV_InitArchivedSnapshot();
    bgs = &level_bgs;
    if (level_bgs.animScript.numAnimations < 1) level_bgs.animScript.numAnimations = 1;
    body = std::make_unique<hit_body::Body>();
    gun = std::make_unique<hit_body::Body>(GunBones(), "turret_bench");
    weapon.internalName = "bench_turret_mp";
    weapon.useHintString = weapon.dropHintString = "";
    weapon.weaponClass = 7;
    weapon.weaponType = WEAPTYPE_BULLET;
    weapon.rifleBullet = 1;
    weapon.damage = weapon.minDamage = 1;  // nobody dies: the crowd stays as it is
    weapon.fireTime = 100;
    weapon.leftArc = weapon.rightArc = 60;
    weapon.topArc = weapon.bottomArc = 30;
    weapon.playerSpread = 2.0f;
    for (float &m : weapon.locationDamageMultipliers) m = 1.0f;
    bg_weaponDefs[1] = &weapon;
    bg_lastParsedWeaponIndex = 1;
    G_RegisterWeapon(1);
    G_InitTurrets();
    for (int i = 0; i < kPlayers; ++i) {
      const float at[3] = {200.0f + 90.0f * static_cast<float>(i % 8), -360.0f + 90.0f * static_cast<float>(i / 8), 0};
      hit_body::SpawnPlayer(i, at, 180.0f, &body->model)->health = 1000000;
      g_clients[i].ps.groundEntityNum = ENTITYNUM_WORLD_GAME;
    }
    for (int t = 0; t < kTurrets; ++t) {
      gentity_s *ent = G_Spawn();
      const float origin[3] = {-900.0f, -930.0f + 60.0f * static_cast<float>(t), 0};
      G_SetOrigin(ent, origin);
      G_SpawnTurret(ent, "bench_turret_mp");
      DObjModelEntry entry{&gun->model, 0, 0};
      Com_ServerDObjCreate(&entry, 1, nullptr, ent->s.number);
      turrets[t] = ent;
      turret_think_init(ent);
    }
    // The gunners: players 0..15 stand behind the first 16 guns, holding the trigger.
    for (int t = 0; t < kManned; ++t) {
      gentity_s *p = &g_entities[t];
      SV_UnlinkEntity(p);
      for (int i = 0; i < 3; ++i) p->r.worldOrigin[i] = turrets[t]->r.worldOrigin[i];
      p->r.worldOrigin[0] -= 40.0f;
      memcpy(g_clients[t].ps.origin, p->r.worldOrigin, sizeof(g_clients[t].ps.origin));
      SV_LinkEntity(p);
      g_clients[t].ps.viewangles[1] = 0.0f;
      turret_use(turrets[t], p, p);
      g_clients[t].buttons = 1;
    }
  }

  void Frame() {
    level.time += kFrameMsec;
    svs.time = level.time;
    SV_ResetSkeletonCache();
  }
};

}  // namespace

int main() {
  cm_fuzz::QuietStdout(true);
  std::unique_ptr<Scene> made;
  try {
    made = std::make_unique<Scene>();
  } catch (const ComErrorJump &) {
    fprintf(stderr, "turrets: the scene failed: %s\n", com_errorMessage);
    return 1;
  }
  Scene &scene = *made;
  const int frames = bench_short::Pick(20, 1) * 20;
  std::vector<double> frameUs, floorUs;
  size_t traces = 0;
  for (int f = 0; f < frames; ++f) {
    scene.Frame();
    g_recorded.clear();
    g_recording = true;
    const Clock::time_point t0 = Clock::now();
    try {
      for (int t = 0; t < kTurrets; ++t) {
        if (t < kManned) {
          turret_think_client(scene.turrets[t]);
        } else {
          turret_think(scene.turrets[t]);
        }
      }
    } catch (const ComErrorJump &) {
      cm_fuzz::QuietStdout(false);
    fprintf(stderr, "turrets: a turret frame failed: %s\n", com_errorMessage);
      return 1;
    }
    const Clock::time_point t1 = Clock::now();
    g_recording = false;
    frameUs.push_back(Micros(t0, t1));
    traces += g_recorded.size();
    // The floor: the frame's skeletons made afresh, the same traces alone.
    SV_ResetSkeletonCache();
    trace_t trace;
    const Clock::time_point a0 = Clock::now();
    for (const TraceArgs &a : g_recorded)
      G_LocationalTraceAllowChildren_Real(&trace, a.start, a.end, a.passEntityNum, a.contentmask, a.priorityMap);
    floorUs.push_back(Micros(a0, Clock::now()));
  }
  cm_fuzz::QuietStdout(false);
  const double frame = bench_stats::Mean(frameUs), floor = bench_stats::Mean(floorUs);
  printf("turrets: %d frames of %d turrets (%d manned, firing every other frame), %.1f traces and %.1f player hits "
         "a frame\n",
         frames, kTurrets, kManned, static_cast<double>(traces) / frames, static_cast<double>(g_playerHits) / frames);
  printf("  %-34s %8.2f us\n", "turret frame (all turrets)", frame);
  printf("  %-34s %8.2f us\n", "the same traces alone (floor)", floor);
  printf("  %-34s %.2fx (aim <= 1.5x): %s\n", "turret frame / floor", frame / floor,
         frame / floor <= 1.5 ? "met" : "missed");
  return 0;
}
