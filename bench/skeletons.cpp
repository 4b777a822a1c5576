// Skeleton cost of a full server frame: 72 instances of a 128-bone body, each driven by a tree of
// four levels (root; legs and torso; an aim group; four clips of 31 keys on every bone), through
// DObjCalcSkel (which runs DObjCalcAnim) for every bone. Beside it, a plain loop blends and
// composes the same 16-bit keys with the same weights into the same matrices (quaternions and
// translation weights normalised per blend as the tree's are, then composed with the parent), with
// none of the tree, bone maps, masks or track streams; the counters give both times per frame
// and their ratio (aim: 1.5 or less, and the whole under 1 ms). A second case
// steps 100 entities whose clips pass 4 notetracks every frame through DObjUpdateServerInfo.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/support/scratch.h"
#include "../tests/support/script_engine.h"
#include "models/models.h"
#include "xanimwriter.h"

namespace {

constexpr int kInstances = 72;
constexpr int kBones = 128;
constexpr int kKeys = 31;
constexpr int kFrames = 30;
constexpr float kDt = 0.05f;
constexpr int kNoteEntities = 100;
const char *const kClips[4] = {"walk", "run", "aim_up", "aim_down"};
const float kWeights[4] = {0.7f, 0.3f, 0.4f, 0.6f};

int16_t KeyValue(int clip, int bone, int key, int c) {
  return static_cast<int16_t>(std::lround(3000.0 * std::sin(0.1 * (clip + 1) * key + 0.37 * bone + 1.3 * c)));
}

xanimwriter::Clip BodyClip(int clip) {
  xanimwriter::Clip c;
  c.frames = kFrames;
  c.looping = true;
  c.frameRate = 30;
  for (int b = 0; b < kBones; ++b) {
    xanimwriter::Bone bone;
    bone.name = "j" + std::to_string(b);
    for (int k = 0; k < kKeys; ++k) bone.rot.keys.push_back({KeyValue(clip, b, k, 0), KeyValue(clip, b, k, 1), KeyValue(clip, b, k, 2)});
    c.bones.push_back(bone);
  }
  return c;
}

void WriteFile(const std::string &path, const std::string &data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

struct Scene {
  std::vector<uint16_t> names;
  std::vector<uint8_t> parents;
  std::vector<std::array<int16_t, 4>> rots;
  std::vector<std::array<float, 4>> trans;
  std::vector<XBoneInfo> boneInfo;
  XModel body{};
  XAnimList *list = nullptr;
  std::vector<DObj *> objs;
  std::vector<DObjAnimMat> skel;
  XAnimParts *parts[4] = {};
  int stamp = 0;

  Scene() {
    zarvo_test::InitScriptFileEngine();
    zarvo_test::ResetScriptTables();
    const std::string root = zarvo_test::MakeScratchFolder("zarvo-skel-XXXXXX");
    const char emptyZip[22] = {'P', 'K', 5, 6};
    WriteFile(root + "/main/kx_00.kxd", std::string(emptyZip, sizeof(emptyZip)));
    for (int c = 0; c < 4; ++c) WriteFile(root + "/main/xanim/" + kClips[c], xanimwriter::Write(BodyClip(c)));
    WriteFile(root + "/main/xanim/notes", [] {
      xanimwriter::Clip c;
      c.frames = 16;
      c.looping = true;
      c.frameRate = 160;  // 10 plays a second: half a play, four of its eight notes, per 50 ms frame
      for (uint16_t f = 1; f < 16; f += 2) c.notes.push_back({"n" + std::to_string(f), f});
      return xanimwriter::Write(c);
    }());
    Cvar_Set("fs_basepath", root.c_str());
    Cvar_Set("fs_homepath", root.c_str());
    FS_Startup("main");
    XAnimInit();
    DObjInit();
    Com_InitDObj();
    Scr_SetClassMap(0);
    for (int c = 0; c < 4; ++c) parts[c] = XAnimPrecache(kClips[c], Hunk_AllocXAnimPrecache);
    XAnimPrecache("notes", Hunk_AllocXAnimPrecache);
    // A chain of bones, each 2 units along its parent's x axis, turned a little.
    for (int b = 0; b < kBones; ++b) names.push_back(static_cast<uint16_t>(SL_GetString(("j" + std::to_string(b)).c_str(), 0)));
    for (int b = 1; b < kBones; ++b) {
      parents.push_back(static_cast<uint8_t>(b % 3 == 0 ? 2 : 1));
      rots.push_back({0, 0, 1000, 32752});
      trans.push_back({2, 0, 0, 0});
    }
    boneInfo.resize(kBones);
    body.name = "body";
    body.boneCount = kBones;
    body.rootBoneCount = 1;
    body.boneNames = names.data();
    body.parentOffsets = parents.data();
    body.rotations = reinterpret_cast<int16_t(*)[4]>(rots.data());
    body.translations = reinterpret_cast<float(*)[4]>(trans.data());
    body.boneInfo = boneInfo.data();
    // 0 root {1 legs, 2 torso}; legs {3 walk, 4 run}; torso {5 aim}; aim {6 aim_up, 7 aim_down}.
    list = XAnimCreateAnims("body", 9, Hunk_AllocXAnimPrecache);
    XAnimBlend(list, 0, "root", 1, 2, 0);
    XAnimBlend(list, 1, "legs", 3, 2, 0);
    XAnimBlend(list, 2, "torso", 5, 1, 0);
    XAnimCreate(list, 3, "walk");
    XAnimCreate(list, 4, "run");
    XAnimBlend(list, 5, "aim", 6, 2, 0);
    XAnimCreate(list, 6, "aim_up");
    XAnimCreate(list, 7, "aim_down");
    XAnimCreate(list, 8, "notes");
    for (int i = 0; i < kInstances + kNoteEntities; ++i) {
      XAnimTree *tree = XAnimCreateTree(list, Hunk_AllocXAnimPrecache);
      DObjModelEntry entry{&body, 0, 0};
      DObj *obj = Com_ServerDObjCreate(&entry, 1, tree, i);
      if (i < kInstances) {
        const unsigned int leaves[4] = {3, 4, 6, 7};
        for (int c = 0; c < 4; ++c) XAnimSetCompleteGoalWeight(obj, leaves[c], kWeights[c], 0.0f, 1.0f, 0, 0, 0);
        XAnimSetCompleteGoalWeight(obj, 2, 0.5f, 0.0f, 1.0f, 0, 0, 0);
      } else {
        XAnimSetCompleteGoalWeight(obj, 8, 1.0f, 0.0f, 1.0f, static_cast<unsigned int>(SL_GetString("note", 0)), 0, 0);
      }
      objs.push_back(obj);
    }
    skel.resize(static_cast<size_t>(kInstances) * kBones);
  }

  void Advance(int from, int to, bool notify, int *stops) {
    for (int i = from; i < to; ++i) {
      DObjInitServerTime(objs[static_cast<size_t>(i)], kDt);
      while (DObjUpdateServerInfo(objs[static_cast<size_t>(i)], kDt, notify)) ++*stops;
    }
  }

  void Skeletons() {
    ++stamp;
    const int all[4] = {-1, -1, -1, -1};
    for (int i = 0; i < kInstances; ++i) {
      DObj *obj = objs[static_cast<size_t>(i)];
      DObjSkelExists(obj, stamp);
      DObjCreateSkel(obj, &skel[static_cast<size_t>(i) * kBones], stamp);
      DObjCalcSkel(obj, all);
    }
  }
};

// The same arithmetic without the tree: per bone, lerp each clip's 16-bit keys at the clip's
// time, blend legs and aim with normalised quaternions and their translation weights, blend the
// two halves by the summed weight, compose with the parent.
struct PlainLoop {
  std::vector<int16_t> keys;  // clip, bone, key, xyzw
  std::vector<DObjAnimMat> out;
  PlainLoop() : keys(4 * kBones * kKeys * 4), out(static_cast<size_t>(kInstances) * kBones) {
    for (int c = 0; c < 4; ++c)
      for (int b = 0; b < kBones; ++b)
        for (int k = 0; k < kKeys; ++k) {
          int16_t *q = &keys[((static_cast<size_t>(c) * kBones + b) * kKeys + k) * 4];
          double sq = 0;
          for (int i = 0; i < 3; ++i) {
            q[i] = KeyValue(c, b, k, i);
            sq += static_cast<double>(q[i]) * q[i];
          }
          q[3] = static_cast<int16_t>(std::floor(std::sqrt(1073676289.0 - sq) + 0.5));
        }
  }
  // Scales a blended half to length w and its translation to weight w.
  static void Normalize(DObjAnimMat &m, float w) {
    const float s = w / std::sqrt(m.quat[0] * m.quat[0] + m.quat[1] * m.quat[1] + m.quat[2] * m.quat[2] + m.quat[3] * m.quat[3]);
    for (float &c : m.quat) c *= s;
    const float t = w / m.transWeight;
    for (float &c : m.trans) c *= t;
    m.transWeight = w;
  }
  void Frame(float time) {
    const float frame = time * kFrames;
    const int j = static_cast<int>(frame);
    const float lambda = frame - static_cast<float>(j);
    for (int inst = 0; inst < kInstances; ++inst) {
      DObjAnimMat *m = &out[static_cast<size_t>(inst) * kBones];
      for (int b = 0; b < kBones; ++b) {
        DObjAnimMat half[2] = {};
        for (int c = 0; c < 4; ++c) {
          const int16_t *k0 = &keys[((static_cast<size_t>(c) * kBones + b) * kKeys + j) * 4];
          const float wa = kWeights[c] / 32767.0f * lambda;
          const float wb = kWeights[c] / 32767.0f - wa;
          for (int i = 0; i < 4; ++i) half[c / 2].quat[i] += wb * k0[i] + wa * k0[4 + i];
          half[c / 2].transWeight += kWeights[c];
        }
        Normalize(half[0], 1.0f);
        Normalize(half[1], 0.5f);
        DObjAnimMat &bm = m[b];
        float q[4];
        const float inv = 1.0f / (half[0].transWeight + half[1].transWeight);
        for (int i = 0; i < 4; ++i) q[i] = (half[0].quat[i] + half[1].quat[i]) * inv;
        float t[3];
        for (int i = 0; i < 3; ++i) t[i] = (half[0].trans[i] + half[1].trans[i]) * inv;
        const float lenSq = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
        if (b == 0) {
          for (int i = 0; i < 4; ++i) bm.quat[i] = q[i];
          for (int i = 0; i < 3; ++i) bm.trans[i] = t[i];
          bm.transWeight = 2.0f / lenSq;
          continue;
        }
        const DObjAnimMat &p = m[b - (b % 3 == 0 ? 2 : 1)];
        const float *a = p.quat;
        bm.quat[0] = a[3] * q[0] + a[0] * q[3] + a[1] * q[2] - a[2] * q[1];
        bm.quat[1] = a[3] * q[1] - a[0] * q[2] + a[1] * q[3] + a[2] * q[0];
        bm.quat[2] = a[3] * q[2] + a[0] * q[1] - a[1] * q[0] + a[2] * q[3];
        bm.quat[3] = a[3] * q[3] - a[0] * q[0] - a[1] * q[1] - a[2] * q[2];
        const float *r = bm.quat;
        bm.transWeight = 2.0f / (r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
        float axis[3][3];
        ConvertQuatToMat(&p, axis);
        t[0] += 2.0f;
        for (int i = 0; i < 3; ++i) bm.trans[i] = p.trans[i] + t[0] * axis[0][i] + t[1] * axis[1][i] + t[2] * axis[2][i];
      }
    }
  }
};

Scene &TheScene() {
  static Scene scene;
  return scene;
}

void BM_SkeletonsPerFrame(benchmark::State &state) {
  Scene &scene = TheScene();
  PlainLoop plain;
  double ours = 0, floor = 0;
  int stops = 0;
  float time = 0.0f;
  for (auto _ : state) {
    scene.Advance(0, kInstances, false, &stops);
    time = std::fmod(time + kDt, 1.0f);
    const auto t0 = std::chrono::steady_clock::now();
    scene.Skeletons();
    const auto t1 = std::chrono::steady_clock::now();
    plain.Frame(time);
    const auto t2 = std::chrono::steady_clock::now();
    ours += std::chrono::duration<double, std::micro>(t1 - t0).count();
    floor += std::chrono::duration<double, std::micro>(t2 - t1).count();
    benchmark::DoNotOptimize(plain.out.data());
    benchmark::ClobberMemory();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_us_per_frame"] = ours / n;
  state.counters["plain_us_per_frame"] = floor / n;
  state.counters["ratio"] = ours / floor;
  state.SetLabel("aim: ratio <= 1.5, under 1000 us per frame");
}
BENCHMARK(BM_SkeletonsPerFrame)->Unit(benchmark::kMicrosecond);

void BM_NotetrackStepping(benchmark::State &state) {
  Scene &scene = TheScene();
  int stops = 0;
  for (auto _ : state) scene.Advance(kInstances, kInstances + kNoteEntities, true, &stops);
  const double n = static_cast<double>(state.iterations());
  state.counters["notes_per_frame"] = stops / n;
  state.SetLabel("100 entities x 4 notes per frame");
}
BENCHMARK(BM_NotetrackStepping)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
