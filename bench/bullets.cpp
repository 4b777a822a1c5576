// Speed of bullets, on a range map: a room of 2048 x 1024 with five thin wooden walls across its
// west end. Two scenes:
//   rifle: 64 players stand in the east part (an 8 x 8 crowd, each a body of eight bone hit boxes
//     linked with its hit-location box), each firing a full-auto rifle at a random other player
//     10 times a second (one shot every other 50 ms frame), its command 100 ms old, so that every
//     shot rewinds all players through the snapshot archive (which moves them: they sway by a
//     unit each frame);
//   shotgun: one player behind the five walls fires a 12-pellet spread weapon through them into the
//     crowd of the 63 others.
// Each shot (Bullet_Fire) is timed; the traces it makes (G_LocationalTraceAllowChildren), the
// skeletons they pose (G_DObjCalcPose) and the hit-box tests (DObjTraceline) are timed inside it
// through the linker's wraps of those calls (set for this program only). Then every frame's shots
// are replayed: the same rewind (timed as anti-lag), the same recorded traces alone (the floor,
// with the skeletons and hit boxes they pose and test, the frame's skeletons made afresh as in the
// shots), the same restore. Printed: microseconds per shot, the split, the floor and the ratio
// shot / floor. Aim: a shot costs at most 2 times its traces and skeletons.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench_short.h"
#include "bench_stats.h"
#include "bg/bg.h"
#include "bg/bg_weapons.h"
#include "core/ar_math.h"
#include "game/bullet.h"
#include "net/msg.h"
#include "server/sv_snapshot.h"
#include "../tests/support/game_engine.h"
#include "../tests/support/hit_body.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPlayers = 64;
constexpr int kFrameMsec = 50;
constexpr int kCommandAgeMsec = 100;
constexpr int kWalls = 5;
constexpr int SURFACE_WOOD = 21;
constexpr int SURFACE_FLESH = 7;

struct TraceArgs {
  float start[3], end[3];
  int passEntityNum, contentmask;
  const unsigned char *priorityMap;
};

bool g_inShot = false;
bool g_recording = false;
std::vector<TraceArgs> g_recorded;
double g_traceUs = 0, g_skelUs = 0, g_hitBoxUs = 0;
long long g_playerHits = 0, g_wallHits = 0;

double Micros(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::micro>(b - a).count(); }

}  // namespace

// The wrapped calls: the real ones, timed while a shot runs.
void G_LocationalTraceAllowChildren_Real(trace_t *, const float *, const float *, int, int, const unsigned char *) __asm__(
    "__real__Z30G_LocationalTraceAllowChildrenP7trace_tPKfS2_iiPKh");
void G_LocationalTraceAllowChildren_Wrap(trace_t *results, const float *start, const float *end, int passEntityNum,
                                         int contentmask, const unsigned char *priorityMap) __asm__(
    "__wrap__Z30G_LocationalTraceAllowChildrenP7trace_tPKfS2_iiPKh");
void G_LocationalTraceAllowChildren_Wrap(trace_t *results, const float *start, const float *end, int passEntityNum,
                                         int contentmask, const unsigned char *priorityMap) {
  if (!g_inShot) {
    G_LocationalTraceAllowChildren_Real(results, start, end, passEntityNum, contentmask, priorityMap);
    return;
  }
  if (g_recording) {
    TraceArgs a;
    memcpy(a.start, start, sizeof(a.start));
    memcpy(a.end, end, sizeof(a.end));
    a.passEntityNum = passEntityNum;
    a.contentmask = contentmask;
    a.priorityMap = priorityMap;
    g_recorded.push_back(a);
  }
  const Clock::time_point t0 = Clock::now();
  G_LocationalTraceAllowChildren_Real(results, start, end, passEntityNum, contentmask, priorityMap);
  g_traceUs += Micros(t0, Clock::now());
  const int hit = Trace_GetEntityHitId(results);
  if (hit < kPlayers) ++g_playerHits;
  if (hit == ENTITYNUM_WORLD && ((results->surfaceFlags >> 20) & 31) == SURFACE_WOOD) ++g_wallHits;
}

void G_DObjCalcPose_Real(gentity_s *, int *) __asm__("__real__Z14G_DObjCalcPoseP9gentity_sPi");
void G_DObjCalcPose_Wrap(gentity_s *ent, int *partBits) __asm__("__wrap__Z14G_DObjCalcPoseP9gentity_sPi");
void G_DObjCalcPose_Wrap(gentity_s *ent, int *partBits) {
  if (!g_inShot) return G_DObjCalcPose_Real(ent, partBits);
  const Clock::time_point t0 = Clock::now();
  G_DObjCalcPose_Real(ent, partBits);
  g_skelUs += Micros(t0, Clock::now());
}

void DObjTraceline_Real(DObj *, const float *, const float *, const unsigned char *, DObjTraceResult *, bool) __asm__(
    "__real__Z13DObjTracelineP4DObjPKfS2_PKhP15DObjTraceResultb");
void DObjTraceline_Wrap(DObj *obj, const float *start, const float *end, const unsigned char *map,
                        DObjTraceResult *result, bool bodyMet) __asm__(
    "__wrap__Z13DObjTracelineP4DObjPKfS2_PKhP15DObjTraceResultb");
void DObjTraceline_Wrap(DObj *obj, const float *start, const float *end, const unsigned char *map,
                        DObjTraceResult *result, bool bodyMet) {
  if (!g_inShot) return DObjTraceline_Real(obj, start, end, map, result, bodyMet);
  const Clock::time_point t0 = Clock::now();
  DObjTraceline_Real(obj, start, end, map, result, bodyMet);
  g_hitBoxUs += Micros(t0, Clock::now());
}

namespace {

void LoadRange() {
  const bspwriter::Material stone{"range_stone", 0, 1};
  const bspwriter::Material wood{"range_wood", SURFACE_WOOD << 20, 1};
  bspwriter::Map map;
  map.version = 14;
  map.brushes = {bspwriter::Box({-1024, -512, -16}, {1024, 512, 0}, stone),
                 bspwriter::Box({-1024, -512, 256}, {1024, 512, 272}, stone),
                 bspwriter::Box({-1040, -512, 0}, {-1024, 512, 256}, stone),
                 bspwriter::Box({1024, -512, 0}, {1040, 512, 256}, stone),
                 bspwriter::Box({-1024, -528, 0}, {1024, -512, 256}, stone),
                 bspwriter::Box({-1024, 512, 0}, {1024, 528, 256}, stone)};
  for (int w = 0; w < kWalls; ++w) {
    const float x = -800.0f + 60.0f * static_cast<float>(w);
    map.brushes.push_back(bspwriter::Box({x, -512, 0}, {x + 2, 512, 256}, wood));
  }
  map.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  game_engine::InitGameMap(bspwriter::Build(map, nullptr), "maps/mp/bullet_range.d3dbsp");
}

struct Shot {
  int shooter;
  weaponParms wp;
  float spread;
  int gameTime;
  size_t firstTrace, traceCount;
};

struct Scene {
  std::unique_ptr<hit_body::Body> body;
  WeaponDef rifle{}, shotgun{};
  float home[kPlayers][3];
  std::mt19937 rng{7};

  Scene() {
    LoadRange();
    game_engine::StartLevel();
    level.maxclients = kPlayers;
    for (int i = 0; i < kPlayers; ++i) g_entities[i].client = &g_clients[i];
    Cvar_SetInt(sv_fps, 20);
    Cvar_SetBool(sv_clientSideBullets, 1);
    Cvar_SetBool(g_antilag, 1);
    Cvar_SetBool(bullet_penetrationEnabled, 1);
    DObjInit();
    Com_InitDObj();
    SV_InitArchivedSnapshot();
    body = std::make_unique<hit_body::Body>();
    for (int i = 0; i < kPlayers; ++i) {
      home[i][0] = -150.0f + 120.0f * static_cast<float>(i % 8);
      home[i][1] = -420.0f + 120.0f * static_cast<float>(i / 8);
      home[i][2] = 0.0f;
      gentity_s *ent = hit_body::SpawnPlayer(i, home[i], 0.0f, &body->model);
      ent->r.broadcastUntil = 1;
    }
    rifle.internalName = "bench_rifle_mp";
    rifle.weaponType = WEAPTYPE_BULLET;
    rifle.rifleBullet = 1;
    rifle.penetrateType = 2;
    rifle.damage = 30;
    rifle.minDamage = 20;
    rifle.maxDamageRange = 1500;
    rifle.minDamageRange = 3000;
    shotgun = rifle;
    shotgun.internalName = "bench_shotgun_mp";
    shotgun.weaponClass = 3;  // spread
    shotgun.shotCount = 12;
    shotgun.rifleBullet = 0;
    shotgun.penetrateType = 3;
    shotgun.minDamageRange = 2400;
    penetrationDepthTable[2][SURFACE_FLESH] = 20.0f;
    penetrationDepthTable[3][SURFACE_WOOD] = 24.0f;
    penetrationDepthTable[3][SURFACE_FLESH] = 30.0f;
    // Half a second of archived frames before the first shot.
    for (int f = 0; f < 12; ++f) Frame();
  }

  // One server frame: the players sway, the archive records them, the skeletons go stale.
  void Frame() {
    level.time += kFrameMsec;
    svs.time = level.time;
    const float sway = (level.time / kFrameMsec) % 2 ? 1.0f : -1.0f;
    for (int i = 0; i < kPlayers; ++i) {
      gentity_s *ent = &g_entities[i];
      SV_UnlinkEntity(ent);
      ent->r.worldOrigin[0] = home[i][0] + sway;
      ent->s.lerp.pos.trBase[0] = ent->r.worldOrigin[0];
      ent->s.lerp.pos.trBase[1] = ent->r.worldOrigin[1];
      SV_LinkEntity(ent);
    }
    static byte buffer[262144];
    msg_t msg;
    MSG_Init(&msg, buffer, sizeof(buffer));
    SV_ArchiveSnapshot(&msg);
    SV_StoreArchivedSnapshot(&msg);
    SV_ResetSkeletonCache();
  }

  // Aim from the player's eye at a point, with the muzzle at the eye.
  weaponParms AimAt(int shooter, const float *point, const WeaponDef *def) {
    weaponParms wp{};
    G_GetPlayerViewOrigin(&g_clients[shooter].ps, wp.muzzlePoint);
    for (int i = 0; i < 3; ++i) wp.forward[i] = point[i] - wp.muzzlePoint[i];
    Vec3Normalize(wp.forward);
    const float worldUp[3] = {0, 0, 1};
    Vec3Cross(wp.forward, worldUp, wp.right);
    Vec3Normalize(wp.right);
    Vec3Cross(wp.right, wp.forward, wp.up);
    wp.weaponDef = def;
    return wp;
  }
};

struct Figures {
  std::vector<double> shotUs, floorUs;
  double antilagUs = 0, traceUs = 0, skelUs = 0, hitBoxUs = 0;
  size_t traces = 0;
  long long playerHits = 0, wallHits = 0;
};

void RunFrameShots(Scene &scene, std::vector<Shot> &shots, Figures &fig) {
  g_recorded.clear();
  g_recording = true;
  g_playerHits = g_wallHits = 0;
  for (Shot &s : shots) {
    s.firstTrace = g_recorded.size();
    g_traceUs = g_skelUs = g_hitBoxUs = 0;
    g_inShot = true;
    const Clock::time_point t0 = Clock::now();
    Bullet_Fire(&g_entities[s.shooter], s.spread, &s.wp, &g_entities[s.shooter], s.gameTime);
    const Clock::time_point t1 = Clock::now();
    g_inShot = false;
    s.traceCount = g_recorded.size() - s.firstTrace;
    fig.shotUs.push_back(Micros(t0, t1));
    fig.traceUs += g_traceUs;
    fig.skelUs += g_skelUs;
    fig.hitBoxUs += g_hitBoxUs;
    fig.traces += s.traceCount;
  }
  g_recording = false;
  fig.playerHits += g_playerHits;
  fig.wallHits += g_wallHits;
  // The replay: the frame's skeletons made afresh, the same rewinds and traces.
  SV_ResetSkeletonCache();
  for (const Shot &s : shots) {
    AntilagClientStore store;
    const Clock::time_point a0 = Clock::now();
    G_AntiLagRewindClientPos(s.gameTime, &store);
    const Clock::time_point a1 = Clock::now();
    trace_t trace;
    for (size_t i = s.firstTrace; i < s.firstTrace + s.traceCount; ++i) {
      const TraceArgs &t = g_recorded[i];
      G_LocationalTraceAllowChildren_Real(&trace, t.start, t.end, t.passEntityNum, t.contentmask, t.priorityMap);
    }
    const Clock::time_point a2 = Clock::now();
    G_AntiLag_RestoreClientPos(&store);
    const Clock::time_point a3 = Clock::now();
    fig.antilagUs += Micros(a0, a1) + Micros(a2, a3);
    fig.floorUs.push_back(Micros(a1, a2));
  }
  (void)scene;
}

void Print(const char *name, const Figures &f) {
  const double n = static_cast<double>(f.shotUs.size());
  const double shot = bench_stats::Mean(f.shotUs);
  const double floor = bench_stats::Mean(f.floorUs);
  const double skel = f.skelUs / n, hit = f.hitBoxUs / n;
  printf("%s: %zu shots, %.1f traces, %.1f player hits and %.1f wall hits per shot\n", name, f.shotUs.size(),
         static_cast<double>(f.traces) / n, static_cast<double>(f.playerHits) / n, static_cast<double>(f.wallHits) / n);
  printf("  %-34s mean %8.2f us   median %8.2f us\n", "shot (Bullet_Fire)", shot, bench_stats::Median(f.shotUs));
  printf("  %-34s %8.2f us\n", "  anti-lag rewind and restore", f.antilagUs / n);
  printf("  %-34s %8.2f us\n", "  traces (world and entities)", f.traceUs / n - skel - hit);
  printf("  %-34s %8.2f us\n", "  skeletons (G_DObjCalcPose)", skel);
  printf("  %-34s %8.2f us\n", "  hit-box tests (DObjTraceline)", hit);
  printf("  %-34s mean %8.2f us   median %8.2f us\n", "the same traces alone (floor)", floor, bench_stats::Median(f.floorUs));
  printf("  %-34s %.2fx (aim <= 2x): %s\n", "shot / floor", shot / floor, shot / floor <= 2.0 ? "met" : "missed");
}

}  // namespace

int main() {
  cm_fuzz::QuietStdout(true);
  Scene scene;
  std::uniform_int_distribution<int> pick(0, kPlayers - 1);
  const int seconds = bench_short::Pick(20, 1);
  Figures rifle;
  for (int frame = 0; frame < seconds * 20; ++frame) {
    scene.Frame();
    std::vector<Shot> shots;
    for (int p = frame % 2; p < kPlayers; p += 2) {  // each player every other frame: 10 a second
      int target = pick(scene.rng);
      if (target == p) target = (target + 1) % kPlayers;
      const float aim[3] = {g_entities[target].r.worldOrigin[0], g_entities[target].r.worldOrigin[1], 52.0f};
      shots.push_back({p, scene.AimAt(p, aim, &scene.rifle), 1.5f, level.time - kCommandAgeMsec, 0, 0});
    }
    RunFrameShots(scene, shots, rifle);
  }

  // The shotgun: player 0 behind the walls, firing at the crowd's middle.
  gentity_s *shooter = &g_entities[0];
  scene.home[0][0] = -950.0f;
  scene.home[0][1] = 0.0f;
  SV_UnlinkEntity(shooter);
  shooter->r.worldOrigin[0] = -950.0f;
  shooter->r.worldOrigin[1] = 0.0f;
  for (int i = 0; i < 3; ++i) g_clients[0].ps.origin[i] = shooter->r.worldOrigin[i];
  SV_LinkEntity(shooter);
  for (int f = 0; f < 12; ++f) scene.Frame();
  Figures shotgun;
  for (int frame = 0; frame < seconds * 20; ++frame) {
    scene.Frame();
    const float aim[3] = {250.0f, -60.0f + 12.0f * static_cast<float>(frame % 10), 40.0f};
    std::vector<Shot> shots = {{0, scene.AimAt(0, aim, &scene.shotgun), 4.0f, level.time - kCommandAgeMsec, 0, 0}};
    RunFrameShots(scene, shots, shotgun);
  }
  cm_fuzz::QuietStdout(false);
  printf("bullets: range map 2048 x 1024, %d players of 8 hit boxes, commands %d ms old%s\n", kPlayers,
         kCommandAgeMsec, bench_short::Short() ? " (short run)" : "");
  Print("rifle, 64 players at 10 shots a second", rifle);
  Print("12-pellet spread through 5 wooden walls into 63", shotgun);
  return 0;
}
