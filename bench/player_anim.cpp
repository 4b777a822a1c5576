// The body animation of a full server: BG_PlayerAnimation for 64 players and 8 corpses every
// frame, on the sample's player animation script and tree (clips written here, a 7-bone body),
// with the players running, crouching, going prone, turning, strafing, shooting and reloading in
// staggered turns and the corpses dying. Each animated entity's tree steps its time first, as the
// game frame does; only the body updates are timed. Every trace the calls make is counted through
// the linker's wraps of the collision model's trace entry points (set for this program only).
// Printed: microseconds per call (mean, median, p99 over frames), calls per frame and traces per
// call.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/support/scratch.h"
#include "../tests/support/script_engine.h"
#include "bench_short.h"
#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "collision/collision.h"
#include "models/models.h"
#include "net/msg_delta.h"
#include "script/scr_animtree.h"
#include "xanimwriter.h"

namespace {

// Builds a small game world in a scratch folder, then alternates two loops over the same entities:
// an untimed one that steps the trees and has Drive write each player's state, and a timed one
// that makes the animation calls on that state. StartEngine has to run first, because the
// animation lookups, the trees and the callbacks all work on the level_bgs it fills. Entity
// numbers tie everything together: an entity's number finds its Actor and its server DObj. The
// trace wraps share one counter with main, which clears it before each timed loop and adds it to a
// total afterwards.
long long g_traces;

}  // namespace

// The collision model's traces, counted and passed on.
void CM_BoxTrace_Real(trace_t *, const float *, const float *, const float *, const float *, int, int) __asm__(
    "__real__Z11CM_BoxTraceP7trace_tPKfS2_S2_S2_ii");
// The label gives this function the symbol that the linker's wrap option sends callers to, while
// the __real_ symbol reaches the wrapped function. Both labels spell out the mangled parameter
// list, so a change to CM_BoxTrace's signature must be made in the labels too. The declaration
// stands apart from the definition because GCC takes no asm label on a definition.
void CM_BoxTrace_Wrap(trace_t *, const float *, const float *, const float *, const float *, int, int) __asm__(
    "__wrap__Z11CM_BoxTraceP7trace_tPKfS2_S2_S2_ii");
void CM_BoxTrace_Wrap(trace_t *results, const float *start, const float *end, const float *mins, const float *maxs,
                      int model, int brushmask) {
  ++g_traces;
  CM_BoxTrace_Real(results, start, end, mins, maxs, model, brushmask);
}
void CM_TransformedBoxTrace_Real(trace_t *, const float *, const float *, const float *, const float *, int, int,
                                 const float *, const float *) __asm__("__real__Z22CM_TransformedBoxTraceP7trace_tPKfS2_S2_S2_iiS2_S2_");
void CM_TransformedBoxTrace_Wrap(trace_t *, const float *, const float *, const float *, const float *, int, int,
                                 const float *, const float *) __asm__("__wrap__Z22CM_TransformedBoxTraceP7trace_tPKfS2_S2_S2_iiS2_S2_");
void CM_TransformedBoxTrace_Wrap(trace_t *results, const float *start, const float *end, const float *mins,
                                 const float *maxs, int model, int brushmask, const float *origin, const float *angles) {
  ++g_traces;
  CM_TransformedBoxTrace_Real(results, start, end, mins, maxs, model, brushmask, origin, angles);
}
int CM_BoxSightTrace_Real(int, const float *, const float *, const float *, const float *, int, int) __asm__(
    "__real__Z16CM_BoxSightTraceiPKfS0_S0_S0_ii");
int CM_BoxSightTrace_Wrap(int, const float *, const float *, const float *, const float *, int, int) __asm__(
    "__wrap__Z16CM_BoxSightTraceiPKfS0_S0_S0_ii");
// Unlike the other two wraps this one has a result, which must go back to the caller unchanged or
// the counting would alter what the animation code does.
int CM_BoxSightTrace_Wrap(int oldHitNum, const float *start, const float *end, const float *mins, const float *maxs,
                          int model, int brushmask) {
  ++g_traces;
  return CM_BoxSightTrace_Real(oldHitNum, start, end, mins, maxs, model, brushmask);
}

namespace {

constexpr int kPlayers = 64;
constexpr int kCorpses = 8;
// Entities 0 to 63 are the players and 64 to 71 the corpses; the loops in main tell them apart by
// comparing with kPlayers.
constexpr int kEntities = kPlayers + kCorpses;
constexpr int kFrameMsec = 50;

// A file that can't be opened gives an empty string and no error here.
std::string ReadSource(const char *relative) {
  std::ifstream in(std::string(ZARVO_SOURCE_DIR) + "/tools/samplecontent/content/kx_sample/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary that closes at the end of the statement, so the data is written out
// before the next call.
void WriteFile(const std::string &path, const std::string &data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// The clips and the model both take their bone names from this list, so a clip's tracks find the
// model's bones by name. The clips animate entries 1 to 6 and leave the root out.
const char *const kBones[] = {"tag_origin", "pelvis", "back_low", "back_mid", "back_up", "neck", "head"};

xanimwriter::Clip BodyClip(uint16_t frames, bool looping, float unitsPerSecond) {
  xanimwriter::Clip clip;
  clip.frames = frames;
  clip.looping = looping;
  for (int b = 1; b < 7; ++b) {
    xanimwriter::Bone bone;
    bone.name = kBones[b];
    bone.rot.keys = {{0, 0, static_cast<int16_t>(300 * b)}, {0, static_cast<int16_t>(200 * b), 0}, {0, 0, static_cast<int16_t>(300 * b)}};
    // The middle key sits at half the clip and the last at its end: a looping clip of 30 frames
    // has keys at 0, 15 and 30, a single-play one of 75 at 0, 37 and 74. The first and last
    // rotations are equal, so a loop closes without a jump.
    bone.rot.frames = {0, static_cast<uint16_t>(frames / 2), static_cast<uint16_t>(looping ? frames : frames - 1)};
    clip.bones.push_back(bone);
  }
  if (unitsPerSecond > 0.0f) {
    clip.rootMotion = true;
    clip.rootTrans.small = false;
    // The travel of the whole clip at 30 frames a second: 170 units a second over 20 frames is
    // about 113.3 units.
    clip.rootTrans.size = {unitsPerSecond * frames / 30.0f, 0.0f, 0.0f};
    clip.rootTrans.keys = {{0, 0, 0}, {65535, 0, 0}};
    clip.rootTrans.frames = {0, frames};
  }
  return clip;
}

// Owns the arrays that the model's raw pointers look into. The vectors must not grow once those
// pointers are taken, and the body must outlive every DObj made from it, hence a global.
struct Body {
  std::vector<uint16_t> names;
  std::vector<uint8_t> parents;
  std::vector<std::array<int16_t, 4>> rots;
  std::vector<std::array<float, 4>> trans;
  std::vector<XBoneInfo> boneInfo;
  XModel model{};
};
Body g_body;

void StartEngine() {
  zarvo_test::InitScriptFileEngine();
  zarvo_test::ResetScriptTables();
  const std::string root = zarvo_test::MakeScratchFolder("zarvo-playeranim-XXXXXX");
  const char emptyZip[22] = {'P', 'K', 5, 6};
  // The length is passed because the array holds zero bytes: without it the string would stop
  // after the first four of its 22.
  WriteFile(root + "/main/kx_00.kxd", std::string(emptyZip, sizeof(emptyZip)));
  WriteFile(root + "/main/mp/playeranimtypes.txt", ReadSource("mp/playeranimtypes.txt"));
  WriteFile(root + "/main/mp/playeranim.script", ReadSource("mp/playeranim.script"));
  WriteFile(root + "/main/animtrees/multiplayer.atr", ReadSource("animtrees/multiplayer.atr"));
  WriteFile(root + "/main/xanim/void", xanimwriter::Write(xanimwriter::VoidClip(false)));
  for (const char *idle : {"pb_stand_idle", "pb_crouch_idle", "pb_prone_idle"})
    WriteFile(root + "/main/xanim/" + idle, xanimwriter::Write(BodyClip(30, true, 0.0f)));
  WriteFile(root + "/main/xanim/pb_run", xanimwriter::Write(BodyClip(20, true, 170.0f)));
  WriteFile(root + "/main/xanim/pb_death", xanimwriter::Write(BodyClip(30, false, 0.0f)));
  WriteFile(root + "/main/xanim/pt_stand_shoot", xanimwriter::Write(BodyClip(6, false, 0.0f)));
  WriteFile(root + "/main/xanim/pt_reload", xanimwriter::Write(BodyClip(75, false, 0.0f)));
  // The tree's turret stance has leaves of its own: still clips, so that loading it finds each one.
  for (const char *aim : {"pb_turret_low_left", "pb_turret_low_centre", "pb_turret_low_right", "pb_turret_high_left",
                          "pb_turret_high_centre", "pb_turret_high_right"})
    WriteFile(root + "/main/xanim/" + aim, xanimwriter::Write(BodyClip(30, true, 0.0f)));
  // The paths are set and the files above written before FS_Startup, so that the file system
  // starts on the scratch folder.
  Cvar_Set("fs_basepath", root.c_str());
  Cvar_Set("fs_homepath", root.c_str());
  FS_Startup("main");
  XAnimInit();
  DObjInit();
  Com_InitDObj();
  BG_RegisterCvars();
  BG_LoadPlayerAnimTypes();

  Body &b = g_body;
  for (const char *name : kBones) b.names.push_back(static_cast<uint16_t>(SL_GetString(name, 0)));
  // The root has no entry in these three arrays, so entry 0 belongs to bone 1 and six entries
  // serve seven bones. A parent offset of 1 hangs each bone on the one before it, in a single
  // chain with 6 units between neighbours and no rotation at rest.
  for (int i = 1; i < 7; ++i) {
    b.parents.push_back(1);
    b.rots.push_back({0, 0, 0, 32767});
    b.trans.push_back({0, 0, 6, 0});
  }
  b.boneInfo.resize(7);
  b.model.name = "body";
  b.model.boneCount = 7;
  b.model.rootBoneCount = 1;
  b.model.boneNames = b.names.data();
  b.model.parentOffsets = b.parents.data();
  b.model.rotations = reinterpret_cast<int16_t(*)[4]>(b.rots.data());
  b.model.translations = reinterpret_cast<float(*)[4]>(b.trans.data());
  b.model.boneInfo = b.boneInfo.data();
  b.model.radius = 40.0f;
  b.model.lodCount = 1;

  // Clearing comes before the callbacks are set, since it would wipe them.
  memset(&level_bgs, 0, sizeof(level_bgs));
  bgs = &level_bgs;
  level_bgs.anim_user = 1;
  level_bgs.AllocXAnim = Hunk_AllocXAnimPrecache;
  // Every model name gets the one body, so the name main copies into a client record selects
  // nothing.
  level_bgs.GetXModel = [](const char *) { return &g_body.model; };
  level_bgs.CreateDObj = [](DObjModelEntry *models, uint16_t count, XAnimTree_s *tree, int entnum, int, clientInfo_s *) {
    Com_ServerDObjCreate(models, count, tree, entnum);
  };
  level_bgs.GetDObj = [](int entnum, int) { return Com_GetServerDObj(entnum); };
  level_bgs.SafeDObjFree = [](int entnum, int) { Com_SafeServerDObjFree(entnum); };
  Scr_BeginLoadAnimTrees(SCR_GAME_ANIM_LIST);
  BG_LoadAnim();
}

// The index is what the entity states carry in legsAnim and torsoAnim, below the toggle bit. A
// missing name ends the program, so no run is timed with a wrong animation.
int AnimIndex(const char *name) {
  for (int i = 0; i < level_bgs.animScript.numAnimations; ++i) {
    if (!strcmp(level_bgs.animScript.animations[i].name, name)) return i;
  }
  fprintf(stderr, "bench_player_anim: no animation %s\n", name);
  exit(1);
}

// The record is borrowed: it lies in level_bgs.clientinfo for a player and in main's static array
// for a corpse.
struct Actor {
  entityState_s es{};
  clientInfo_s *ci = nullptr;
};

// What player p shows in frame f: a legs animation that changes every 20 frames (stand, run,
// crouch, run strafing, prone), a shot every 7 frames and a reload every 60, a turning view.
void Drive(Actor &a, int p, int frame, const int *legs, int shoot, int reload) {
  // Each player runs 3 frames ahead of the one before, so the changes spread over the frames; the
  // five phases repeat every 100 frames. Player 10 at frame 0 has 30 / 20 = 1 and is running.
  const int phase = (frame + 3 * p) / 20 % 5;
  const int want = legs[phase];
  // The toggle bit flips only when the animation differs, which marks a new start; while a phase
  // lasts the value stays as it is.
  if ((a.es.legsAnim & ~ANIM_TOGGLEBIT) != want) a.es.legsAnim = ((a.es.legsAnim & ANIM_TOGGLEBIT) ^ ANIM_TOGGLEBIT) | want;
  a.es.lerp.eFlags = phase == 2 ? 0x4 : phase == 4 ? 0x8 : 0;
  const bool moving = phase == 1 || phase == 3;
  // 170 units a second for 50 ms is 8.5 units a frame, the same speed as the root motion written
  // into pb_run.
  if (moving) a.es.lerp.pos.trBase[0] += 170.0f * kFrameMsec * 0.001f;
  a.ci->movementDir = phase == 3 ? 45.0f : 0.0f;
  a.ci->viewAngles[YAW] = static_cast<float>((frame * 7 + p * 13) % 360);
  a.ci->viewAngles[PITCH] = static_cast<float>((frame + p) % 40) - 20.0f;
  a.ci->leanf = (frame + p) % 50 < 10 ? 0.5f : 0.0f;
  // The reload is tested first and wins when both fall due, as at frame + p = 420. The bit flips
  // without comparing animations, so a second shot in a row still counts as a new one.
  if ((frame + p) % 60 == 0) {
    a.es.torsoAnim = ((a.es.torsoAnim & ANIM_TOGGLEBIT) ^ ANIM_TOGGLEBIT) | reload;
  } else if ((frame + p) % 7 == 0) {
    a.es.torsoAnim = ((a.es.torsoAnim & ANIM_TOGGLEBIT) ^ ANIM_TOGGLEBIT) | shoot;
  }
}

}  // namespace

int main() {
  StartEngine();
  const int legs[5] = {AnimIndex("pb_stand_idle"), AnimIndex("pb_run"), AnimIndex("pb_crouch_idle"), AnimIndex("pb_run"),
                       AnimIndex("pb_prone_idle")};
  const int shoot = AnimIndex("pt_stand_shoot");
  const int reload = AnimIndex("pt_reload");
  const int death = AnimIndex("pb_death");
  std::vector<Actor> actors(kEntities);
  // A corpse has an animation record of its own, as the game's corpse records do.
  static clientInfo_s corpseInfo[kCorpses];
  for (int e = 0; e < kEntities; ++e) {
    Actor &a = actors[static_cast<size_t>(e)];
    a.ci = e < kPlayers ? &level_bgs.clientinfo[e] : &corpseInfo[e - kPlayers];
    a.es.number = e;
    if (e < kPlayers) {
      a.ci->infoValid = 1;
      strcpy(a.ci->model, "body");
      a.ci->pXAnimTree = XAnimCreateTree(level_bgs.animScript.tree, Hunk_AllocXAnimPrecache);
      // No DObj exists for the player yet, hence the null pointer; the timed loop passes the one
      // found by entity number.
      BG_UpdatePlayerDObj(-1, nullptr, &a.es, a.ci, 0);
    } else {
      a.ci->pXAnimTree = XAnimCreateTree(level_bgs.animScript.tree, Hunk_AllocXAnimPrecache);
      DObjModelEntry entry{&g_body.model, 0, 0};
      Com_ServerDObjCreate(&entry, 1, a.ci->pXAnimTree, e);
      a.es.legsAnim = death;
    }
  }
  const int frames = bench_short::Pick(2000, 40);
  std::vector<double> frameUs;
  frameUs.reserve(static_cast<size_t>(frames));
  long long traces = 0, calls = 0, starts = 0;
  level_bgs.time = level_bgs.latestSnapshotTime = 1000;
  for (int f = 0; f < frames; ++f) {
    level_bgs.frametime = kFrameMsec;
    level_bgs.time += kFrameMsec;
    level_bgs.latestSnapshotTime = level_bgs.time;
    for (int e = 0; e < kEntities; ++e) {
      DObj *obj = Com_GetServerDObj(e);
      // The step is in seconds, 0.05 a frame, while level_bgs counts milliseconds.
      DObjInitServerTime(obj, kFrameMsec * 0.001f);
      DObjUpdateServerInfo(obj, kFrameMsec * 0.001f, 0);
      if (e < kPlayers) Drive(actors[static_cast<size_t>(e)], e, f, legs, shoot, reload);
    }
    // A corpse's death blends in once and then lies still: a new one every 100 frames.
    if (f % 100 == 0) {
      // The animation number stays the same, so only the flipped toggle bit makes the death start
      // anew. A 40-frame run does this once, at frame 0.
      for (int c = 0; c < kCorpses; ++c) {
        Actor &a = actors[static_cast<size_t>(kPlayers + c)];
        a.es.legsAnim ^= ANIM_TOGGLEBIT;
        a.es.lerp.eFlags = 0x80000;
      }
    }
    std::vector<int> before(kPlayers);
    for (int p = 0; p < kPlayers; ++p) before[static_cast<size_t>(p)] = level_bgs.clientinfo[p].legs.animNumber;
    // Cleared just before the clock starts, so that traces made while preparing the frame are left
    // out.
    g_traces = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int e = 0; e < kEntities; ++e) {
      Actor &a = actors[static_cast<size_t>(e)];
      if (e < kPlayers) BG_UpdatePlayerDObj(-1, Com_GetServerDObj(e), &a.es, a.ci, 0);
      BG_PlayerAnimation(-1, &a.es, a.ci);
    }
    const auto end = std::chrono::steady_clock::now();
    for (int p = 0; p < kPlayers; ++p) starts += level_bgs.clientinfo[p].legs.animNumber != before[static_cast<size_t>(p)];
    traces += g_traces;
    calls += kEntities;
    // One sample is a frame's average over its 72 calls, so the percentiles compare frames, not
    // single calls: one call that takes 72 us longer raises its frame's sample by 1 us.
    frameUs.push_back(std::chrono::duration<double, std::micro>(end - start).count() / kEntities);
  }
  std::vector<double> sorted = frameUs;
  std::sort(sorted.begin(), sorted.end());
  double sum = 0.0;
  for (double us : frameUs) sum += us;
  printf("BG_PlayerAnimation (with BG_UpdatePlayerDObj for the players), %d players and %d corpses a frame, %d frames\n",
         kPlayers, kCorpses, frames);
  // With 2000 frames the median is entry 1000 and the p99 entry 1980; with 40 they are 20 and 39,
  // still inside the vector.
  printf("  microseconds per call: mean %.3f, median %.3f, p99 %.3f (a frame's %d calls: %.1f us)\n",
         sum / static_cast<double>(frames), sorted[sorted.size() / 2], sorted[sorted.size() * 99 / 100], kEntities,
         sum / static_cast<double>(frames) * kEntities);
  printf("  players' legs animation changes played: %lld\n", starts);
  // The divisor counts BG_PlayerAnimation calls alone, though traces made by BG_UpdatePlayerDObj
  // in the timed loop are in the total as well.
  printf("  traces per call: %.3f (%lld traces in %lld calls)\n", static_cast<double>(traces) / static_cast<double>(calls),
         traces, calls);
  for (int e = 0; e < kEntities; ++e) Com_SafeServerDObjFree(e);
  return 0;
}
