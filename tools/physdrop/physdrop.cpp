// physdrop: loads a map's collision from a game folder's files (zone files off, as the server
// does), makes one world-0 physics object at each --at point (a box of the given half sizes, or a
// model's preset and collision), steps the physics in 50 ms runs and prints each object's origin,
// up axis and whether it sleeps: "obj <n> <x> <y> <z> <upx> <upy> <upz> <asleep>".
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <array>
#include <vector>

#include "collision/cm_bsp.h"
#include "collision/collision.h"
#include "core/arcommon_mem.h"
#include "core/com_dataloaders.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "models/physics.h"
#include "models/xmodel.h"
#include "physics/physics.h"
#include "server/server.h"

namespace {

constexpr int kRunMs = 50;
// ParseArgs refuses more --at points than this, before any engine service starts.
constexpr int kMaxObjects = PHYS_BODY_POOL_SIZE;
// The limit also keeps the millisecond count in main small: 3600 s is 3,600,000 ms, well inside an
// int.
constexpr float kMaxSeconds = 3600.0f;

struct Options {
  std::string base;
  std::string home;
  std::string map;
  std::string model;
  // Used directly as the box's maxs, and negated for its mins.
  float half[3] = {0, 0, 0};
  bool haveBox = false;
  std::vector<std::array<float, 3>> at;
  float seconds = 10.0f;
};

void Usage(const char *why) {
  fprintf(stderr, "physdrop: %s\n", why);
  fprintf(stderr,
          "usage: physdrop --base DIR [--home DIR] --map NAME (--box HX HY HZ | --model NAME) --at X Y Z "
          "[--at X Y Z ...] [--seconds S]\n");
}

// Accepts only text that is a number to its last character: "12x" fails because end stops at the
// x, and "nan" and "inf" parse but fail isfinite. *out is untouched on failure.
bool ParseFloat(const char *text, float *out) {
  char *end = nullptr;
  // strtof sets errno on a range error but never clears it, so an old value would look like a
  // failure here.
  errno = 0;
  const float v = strtof(text, &end);
  if (errno || end == text || *end || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// On entry *i is the index of the option itself. With *i = 3 and count = 3 the values are argv[4]
// to argv[6], so argc must be at least 7. On success *i rests on the last value and the caller's
// ++i moves to the next option; on failure out may be partly filled.
bool ParseFloats(int argc, char **argv, int *i, int count, float *out) {
  if (*i + count >= argc) return false;
  for (int k = 0; k < count; ++k) {
    if (!ParseFloat(argv[*i + 1 + k], &out[k])) return false;
  }
  *i += count;
  return true;
}

// A map name is one word of the maps folder: no path of its own.
bool PlainName(const std::string &name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    // Refusing '/' and '.' keeps the name inside its folder. The cast matters because isalnum is
    // undefined for negative char values.
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
  }
  return true;
}

bool ParseArgs(int argc, char **argv, Options *o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--base" && hasValue) {
      o->base = argv[++i];
    } else if (a == "--home" && hasValue) {
      o->home = argv[++i];
    } else if (a == "--map" && hasValue) {
      o->map = argv[++i];
    } else if (a == "--model" && hasValue) {
      o->model = argv[++i];
    } else if (a == "--box") {
      // Usage returns void, so the comma operator supplies the false that is returned.
      if (!ParseFloats(argc, argv, &i, 3, o->half)) return Usage("--box needs three numbers"), false;
      o->haveBox = true;
    } else if (a == "--at") {
      std::array<float, 3> p;
      if (!ParseFloats(argc, argv, &i, 3, p.data())) return Usage("--at needs three numbers"), false;
      // Points add up over repeated --at options, and their order gives the object numbers in the
      // output.
      o->at.push_back(p);
    } else if (a == "--seconds") {
      if (!ParseFloats(argc, argv, &i, 1, &o->seconds)) return Usage("--seconds needs a number"), false;
    } else {
      Usage(("unknown or incomplete argument " + a).c_str());
      return false;
    }
  }
  if (o->base.empty() || o->map.empty() || o->at.empty()) return Usage("--base, --map and --at are required"), false;
  // Both sides are true when both options are given and false when neither is, so equality catches
  // both mistakes.
  if (o->haveBox == !o->model.empty()) return Usage("give exactly one of --box and --model"), false;
  if (o->haveBox && !(o->half[0] > 0 && o->half[1] > 0 && o->half[2] > 0)) {
    return Usage("box half sizes must be positive"), false;
  }
  if (!PlainName(o->map) || (!o->model.empty() && !PlainName(o->model))) return Usage("bad map or model name"), false;
  if (!(o->seconds >= 0.0f && o->seconds <= kMaxSeconds)) return Usage("--seconds must be 0 to 3600"), false;
  if (static_cast<int>(o->at.size()) > kMaxObjects) return Usage("too many objects"), false;
  if (o->home.empty()) o->home = o->base;
  return true;
}

// The engine writes its console to standard output; the program's own lines go to the saved one.
FILE *QuietConsole() {
  // Text still buffered must leave before descriptor 1 is redirected, or it would end up in
  // /dev/null.
  fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int devnull = open("/dev/null", O_WRONLY);
  // Descriptor 1 now leads to /dev/null, while saved still refers to the original output. Standard
  // error is left alone, so messages stay visible.
  if (saved < 0 || devnull < 0 || dup2(devnull, STDOUT_FILENO) < 0) return nullptr;
  close(devnull);
  return fdopen(saved, "w");
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  if (!ParseArgs(argc, argv, &o)) return 1;
  FILE *out = QuietConsole();
  if (!out) {
    fprintf(stderr, "physdrop: cannot set up the output\n");
    return 1;
  }
  try {
    Com_InitLoaderServices({.upTo = COM_LOADER_STRINGS, .useFastFiles = COM_FASTFILES_OFF, .hunk = true});
    // Both paths are set before FS_Startup so that they are in place when the file system starts.
    Cvar_Set("fs_basepath", o.base.c_str());
    Cvar_Set("fs_homepath", o.home.c_str());
    FS_Startup("main");
    const std::string path = "maps/mp/" + o.map + ".d3dbsp";
    if (FS_ReadFile(path.c_str(), nullptr) < 0) {
      fprintf(stderr, "physdrop: no such map %s\n", o.map.c_str());
      return 1;
    }
    Com_LoadBsp(path.c_str());
    int checksum = 0;
    CM_LoadMap(path.c_str(), &checksum);
    Com_UnloadBsp();
    const XModel *model = nullptr;
    if (!o.model.empty()) {
      model = XModelPrecache(o.model.c_str(), Hunk_AllocXModelPrecache, Hunk_AllocXModelPrecacheColl);
      // The preset is required because object creation below takes it from the model.
      if (!model || model->isDefault || !model->physPreset) {
        fprintf(stderr, "physdrop: no physics model %s\n", o.model.c_str());
        return 1;
      }
    }
    Phys_Init();
    PhysPreset preset;
    memset(&preset, 0, sizeof(preset));
    preset.name = "physdrop";
    preset.mass = 10.0f;
    preset.friction = 0.5f;
    preset.bounce = 0.0f;
    std::vector<dxBody *> bodies;
    const float quat[4] = {0, 0, 0, 1};
    const float still[3] = {0, 0, 0};
    for (const auto &p : o.at) {
      dxBody *b = Phys_ObjCreate(0, p.data(), quat, still, model ? model->physPreset : &preset);
      if (!b) {
        // Bodies are stored only after they succeed, so the size is the index of the failing
        // point.
        fprintf(stderr, "physdrop: cannot make object %zu\n", bodies.size());
        return 1;
      }
      if (model) {
        Phys_ObjSetCollisionFromXModel(model, 0, b);
      } else {
        // The box is centred on the body's origin: --box 8 8 16 gives one 16 by 16 by 32.
        const float mins[3] = {-o.half[0], -o.half[1], -o.half[2]};
        Phys_ObjAddGeomBox(0, b, mins, o.half);
      }
      bodies.push_back(b);
    }
    const int endMs = static_cast<int>(lroundf(o.seconds * 1000.0f));
    // Only whole runs are made: 0.12 s is 120 ms, so the runs end at 50 and 100 and the last 20 ms
    // are dropped. With 0 seconds nothing runs and the objects are printed as created.
    for (int t = kRunMs; t <= endMs; t += kRunMs) Phys_RunToTime(0, 0, t);
    for (size_t i = 0; i < bodies.size(); ++i) {
      float origin[3], axis[3][3];
      Phys_ObjGetPosition(bodies[i], origin, axis);
      // The third row of the axis is the object's up direction; an upright object prints 0 0 1.
      fprintf(out, "obj %zu %.3f %.3f %.3f %.4f %.4f %.4f %d\n", i, origin[0], origin[1], origin[2], axis[2][0],
              axis[2][1], axis[2][2], Phys_ObjIsAsleep(bodies[i]));
    }
    fflush(out);
  } catch (const std::exception &e) {
    fprintf(stderr, "physdrop: %s\n", e.what());
    return 1;
  }
  return 0;
}
