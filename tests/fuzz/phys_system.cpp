// The physics system driven with arbitrary values on a small room (floor, walls, a crate, a 45-degree
// wedge and a terrain square): objects made with any pose, velocity, mass, friction and bounce and
// a box, cylinder or capsule; forces, bullet impacts, jitter regions, joints between any two objects
// (or the world), destruction, and runs to any time, backwards included. After every run each
// body's pose and velocities must be finite, and the object, body and joint pools must agree with
// what is alive. The system starts once; each input leaves the worlds empty, as it found them.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../support/cm_engine.h"
#include "physics/phys_system.h"

namespace {

// Reads past the end give zero bytes, so an operation cut off by the end of the input still
// decodes completely; More() only decides whether another one starts.
struct Reader {
  const uint8_t *data;
  size_t size;
  size_t pos = 0;
  bool More() const { return pos < size; }
  uint8_t Byte() { return pos < size ? data[pos++] : 0; }
  // lo and hi are separate declarators, so the low byte is read first. Bytes FF FF give -1, which
  // Coord turns into -0.125.
  int16_t Short() {
    const int lo = Byte(), hi = Byte();
    return static_cast<int16_t>(lo | hi << 8);
  }
  float Coord() { return Short() / 8.0f; }       // +-4096
  float Signed() { return static_cast<float>(Short()); }  // +-32768
  // Byte 127 gives 1 and byte 128 gives -128/127, about -1.008, so the range reaches slightly
  // below -1.
  float Unit() { return static_cast<int8_t>(Byte()) / 127.0f; }
};

constexpr int kMaxObjects = 24;
constexpr int kMaxJoints = 24;
constexpr int kMaxOps = 48;
// Counts only the run operations of the input; the closing run and the reset of the worlds come on
// top.
constexpr int kMaxRuns = 8;

const bspwriter::Material kSolid{"fuzz/solid", 0, 1};

void LoadRoom() {
  bspwriter::Map map;
  map.brushes = {bspwriter::Box({-512, -512, -16}, {512, 512, 0}, kSolid),
                 bspwriter::Box({-512, -512, 256}, {512, 512, 272}, kSolid),
                 bspwriter::Box({-528, -512, 0}, {-512, 512, 256}, kSolid),
                 bspwriter::Box({512, -512, 0}, {528, 512, 256}, kSolid),
                 bspwriter::Box({-512, -528, 0}, {512, -512, 256}, kSolid),
                 bspwriter::Box({-512, 512, 0}, {512, 528, 256}, kSolid),
                 bspwriter::Box({100, -32, 0}, {164, 32, 64}, kSolid)};
  bspwriter::Brush wedge = bspwriter::Box({-200, -64, 0}, {-100, 64, 64}, kSolid);
  // The plane -x + z = 200 meets the floor at x = -200 and the box top, z = 64, at x = -136, which
  // makes the 45-degree face.
  wedge.extraPlanes.push_back({{-1, 0, 1}, 200});
  map.brushes.push_back(wedge);
  bspwriter::Terrain terrain;
  // The square lies 10 units above the floor's top; its two triangles share the diagonal from
  // vertex 0 to 2 and wind the same way.
  terrain.verts = {{-400, -400, 10}, {-300, -400, 10}, {-300, -300, 10}, {-400, -300, 10}};
  terrain.tris = {{0, 1, 2}, {0, 2, 3}};
  terrain.material = kSolid;
  map.terrains.push_back(terrain);
  map.entities = "{\n\"classname\" \"worldspawn\"\n}\n";
  cm_fuzz::LoadBuiltMap(map, "maps/mp/mp_fuzz_phys.d3dbsp");
}

bool Finite(const float *v, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

// A free record holds the index of the next free one in its first bytes, and a negative index ends
// the chain: head 5, then 2, then -1 counts 2. A chain that loops stops at Count + 1, more than
// the pool can hold, so the comparison in Check fails instead of hanging.
template <typename Joint, int Count>
int FreeRecords(const PhysJointPool<Joint, Count> &pool) {
  int n = 0;
  for (int i = pool.head; i >= 0 && n <= Count; ++n) memcpy(&i, &pool.records[i], sizeof(i));
  return n;
}

// The body belongs to the physics system; the entry must leave the list together with
// Phys_ObjDestroy, or later operations would use a dead pointer.
struct Live {
  int world;
  dxBody *body;
};
struct LiveJoint {
  dxJoint *joint;
  // Indexes kinds[] in Check, so the numbers must match the choice made where joints are created.
  int kind;  // 0 hinge, 1 ball, 2 motor
};

void Check(const std::vector<Live> &objects, const std::vector<LiveJoint> &joints) {
  for (const Live &o : objects) {
    // The rotation is a 3x4 matrix, hence 12 floats, padding column included.
    if (!Finite(dBodyGetPosition(o.body), 3) || !Finite(dBodyGetRotation(o.body), 12) ||
        !Finite(dBodyGetLinearVel(o.body), 3) || !Finite(dBodyGetAngularVel(o.body), 3)) {
      __builtin_trap();
    }
    float origin[3], axis[3][3], quat[4];
    Phys_ObjGetPosition(o.body, origin, axis);
    Phys_ObjGetInterpolatedState(o.world, o.body, origin, quat);
    if (!Finite(origin, 3) || !Finite(quat, 4)) __builtin_trap();
  }
  // The pools are shared by the worlds, so the whole list is compared, not one world's part. Each
  // listed object must own exactly one body.
  if (physGlob.objPool.activeCount != static_cast<int>(objects.size())) __builtin_trap();
  if (odeGlob.bodyPool.activeCount != static_cast<int>(objects.size())) __builtin_trap();
  int kinds[3] = {0, 0, 0};
  for (const LiveJoint &j : joints) ++kinds[j.kind];
  // Free and live records must add up to the pool size: a leaked record makes the sum too small,
  // one freed twice or too early makes it too large.
  if (FreeRecords(physGlob.hinges) + kinds[0] != PHYS_HINGE_POOL_SIZE) __builtin_trap();
  if (FreeRecords(physGlob.balls) + kinds[1] != PHYS_BALL_POOL_SIZE) __builtin_trap();
  if (FreeRecords(physGlob.motors) + kinds[2] != PHYS_AMOTOR_POOL_SIZE) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Runs once per process, so whatever an input changes in the worlds would carry over to the next
  // one without the reset at the end.
  static const bool ready = [] {
    cm_fuzz::InitCollisionEngine();
    LoadRoom();
    Phys_Init();
    return true;
  }();
  (void)ready;
  Reader r{data, size};
  std::vector<Live> objects;
  std::vector<LiveJoint> joints;
  PhysPreset *preset = nullptr;
  // Stands in for a preset and is filled by byte offset at each creation. Being static, it
  // outlives the input, so a pointer to it never dangles.
  alignas(8) static uint8_t presetBytes[64];
  preset = reinterpret_cast<PhysPreset *>(presetBytes);
  int runs = 0;
  // Last time asked of each world; starting at 0 is right only because the previous input ran the
  // worlds back to 0.
  int clock[PHYS_WORLD_COUNT] = {0, 0, 0};
  auto AnyBody = [&](uint8_t b) -> dxBody * {
    // The emptiness test also guards the modulo below against zero. With four objects, byte 6
    // picks object 2 and byte 7 gives the static world.
    if (objects.empty() || b % 4 == 3) return nullptr;  // sometimes the static world
    return objects[b % objects.size()].body;
  };
  for (int op = 0; op < kMaxOps && r.More() && runs < kMaxRuns; ++op) {
    switch (r.Byte() % 9) {
      case 0: {  // create
        // Leaving early consumes only the operation byte, so the bytes that follow are read as new
        // operations.
        if (objects.size() >= kMaxObjects) break;
        const int world = r.Byte() % PHYS_WORLD_COUNT;
        const float pos[3] = {r.Coord(), r.Coord(), r.Coord()};
        // Passed on without normalising, and it may be all zeros.
        float quat[4] = {r.Unit(), r.Unit(), r.Unit(), r.Unit()};
        const float v[3] = {r.Signed(), r.Signed(), r.Signed()};
        // The preset's fields the objects read: type number, mass, bounce, friction.
        memset(presetBytes, 0, sizeof(presetBytes));
        const int type = r.Byte() % 8;
        // Mass spans 0 to 127.5, bounce 0 to 1 and friction 0 to about 3.98; zero mass is among
        // the cases.
        const float mass = static_cast<float>(r.Byte()) * 0.5f, bounce = r.Byte() / 255.0f,
                    friction = r.Byte() / 64.0f;
        memcpy(presetBytes + 4, &type, 4);
        memcpy(presetBytes + 8, &mass, 4);
        memcpy(presetBytes + 12, &bounce, 4);
        memcpy(presetBytes + 16, &friction, 4);
        dxBody *b = Phys_ObjCreate(world, pos, quat, v, preset);
        if (!b) break;
        const uint8_t shape = r.Byte();
        const float h[3] = {1.0f + r.Byte() % 64, 1.0f + r.Byte() % 64, 1.0f + r.Byte() % 64};
        const float mins[3] = {-h[0], -h[1], -h[2]};
        const float centre[3] = {r.Coord() / 64.0f, r.Coord() / 64.0f, r.Coord() / 64.0f};
        switch (shape % 4) {
          case 0: Phys_ObjAddGeomBox(world, b, mins, h); break;
          // The low two bits choose the shape and the rest the direction: 9 is a cylinder (9 % 4 =
          // 1) along direction 2 (9 / 4 % 3).
          case 1: Phys_ObjAddGeomCylinderDirection(world, b, shape / 4 % 3, h[0], h[1], centre); break;
          case 2: Phys_ObjAddGeomCapsule(world, b, shape / 4 % 3, h[0], h[1], centre); break;
          default: break;  // mass only
        }
        // Shapeless objects are listed too, since they occupy the pools that Check counts.
        objects.push_back({world, b});
        break;
      }
      case 1: {  // force
        if (objects.empty()) break;
        const Live &o = objects[r.Byte() % objects.size()];
        const float at[3] = {r.Coord(), r.Coord(), r.Coord()}, impulse[3] = {r.Signed(), r.Signed(), r.Signed()};
        Phys_ObjAddForce(o.world, o.body, at, impulse);
        break;
      }
      case 2: {  // bullet
        if (objects.empty()) break;
        const Live &o = objects[r.Byte() % objects.size()];
        const float at[3] = {r.Coord(), r.Coord(), r.Coord()}, dir[3] = {r.Unit(), r.Unit(), r.Unit()};
        Phys_ObjBulletImpact(o.world, o.body, at, dir, r.Signed(), r.Byte() / 16.0f);
        break;
      }
      case 3: {  // jitter
        const int world = r.Byte() % PHYS_WORLD_COUNT;
        const float origin[3] = {r.Coord(), r.Coord(), r.Coord()};
        // Adding to inner keeps outer at or above it.
        const float inner = r.Byte(), outer = inner + r.Byte();
        Phys_AddJitterRegion(world, origin, inner, outer, r.Signed() / 64.0f, r.Signed() / 64.0f);
        break;
      }
      case 4: {  // run, sometimes backwards
        const int world = r.Byte() % PHYS_WORLD_COUNT;
        // The remainder keeps the sign of the value, so a step is -699 to 699: -1500 gives -100.
        // With eight runs at most, the clock stays within 5592 of zero and may be negative.
        clock[world] += r.Short() % 700;
        Phys_RunToTime(0, world, clock[world]);
        ++runs;
        Check(objects, joints);
        break;
      }
      case 5: {  // destroy an object
        if (objects.empty()) break;
        const size_t i = r.Byte() % objects.size();
        // Joints attached to this body stay in their list, so Check expects their records to
        // remain taken until Phys_JointDestroy.
        Phys_ObjDestroy(objects[i].world, objects[i].body);
        objects.erase(objects.begin() + static_cast<long>(i));
        break;
      }
      case 6: {  // velocities and pose
        if (objects.empty()) break;
        const Live &o = objects[r.Byte() % objects.size()];
        const float v[3] = {r.Signed(), r.Signed(), r.Signed()}, w[3] = {r.Signed() / 256, r.Signed() / 256, r.Signed() / 256};
        Phys_ObjSetVelocity(o.body, v);
        Phys_ObjSetAngularVelocity(o.body, w);
        if (r.Byte() & 1) {
          const float origin[3] = {r.Coord(), r.Coord(), r.Coord()}, q[4] = {r.Unit(), r.Unit(), r.Unit(), r.Unit()};
          Phys_ObjSetOrientation(o.world, o.body, origin, q);
        }
        break;
      }
      case 7: {  // a joint between two objects of world 0 (or one and the world)
        if (joints.size() >= kMaxJoints) break;
        const uint8_t kind = r.Byte() % 3;
        dxBody *a = AnyBody(r.Byte()), *b = AnyBody(r.Byte());
        // Both bodies must belong to the world the joint is made in, and a body cannot be joined
        // to itself. Null means the static world, and both ends may be null.
        if ((a && a->world != physGlob.world[0]) || (b && b->world != physGlob.world[0]) || (a && a == b)) break;
        const float anchor[3] = {r.Coord(), r.Coord(), r.Coord()};
        const float axes[3][3] = {{r.Unit(), r.Unit(), r.Unit()}, {0, 1, 0}, {r.Unit(), r.Unit(), r.Unit()}};
        const float s[3] = {r.Unit(), r.Unit(), r.Unit()}, f[3] = {r.Signed(), r.Signed(), r.Signed()};
        // The low limit is never above zero and the high one never below, so the pair is always
        // ordered.
        const float lo[3] = {-r.Byte() / 32.0f, -1, -1}, hi[3] = {r.Byte() / 32.0f, 1, 1};
        dxJoint *j = kind == 0   ? Phys_CreateHinge(0, a, b, anchor, axes[0], s[0], f[0], lo[0], hi[0])
                     : kind == 1 ? Phys_CreateBallAndSocket(0, a, b, anchor)
                                 : Phys_CreateAngularMotor(0, a, b, anchor, axes, s, f, lo, hi);
        // A refused joint is not listed, as it would upset the count in Check.
        if (j) joints.push_back({j, kind});
        break;
      }
      default: {  // destroy a joint
        if (joints.empty()) break;
        const size_t i = r.Byte() % joints.size();
        Phys_JointDestroy(0, joints[i].joint);
        joints.erase(joints.begin() + static_cast<long>(i));
        break;
      }
    }
  }
  // Makes sure that world 0 is run and checked even when the input held no run operation.
  Phys_RunToTime(0, 0, clock[0] + 100);
  Check(objects, joints);
  for (const LiveJoint &j : joints) Phys_JointDestroy(0, j.joint);
  for (const Live &o : objects) Phys_ObjDestroy(o.world, o.body);
  objects.clear();
  joints.clear();
  // With both lists empty, this demands that no object or body is active and that all joint
  // records are free again.
  Check(objects, joints);
  // Every input starts from the same worlds: empty, clocks at 0, shortest step, no jitter regions
  // (an empty step puts the step length back and clears the regions; a run back resets the clock).
  for (int w = 0; w < PHYS_WORLD_COUNT; ++w) {
    // Lifts a world at zero or below to 1 first: a clock at -300 goes to 1, 2 and then 0, one at
    // 450 to 451 and then 0.
    if (Phys_WorldCurrentTime(w) < 1) Phys_RunToTime(0, w, 1);
    Phys_RunToTime(0, w, Phys_WorldCurrentTime(w) + 1);  // one step: the saved time is now above 0
    Phys_RunToTime(0, w, 0);
    // State left behind would make a result depend on earlier inputs, and a failure could not be
    // repeated from its input alone.
    if (Phys_WorldCurrentTime(w) != 0 || Phys_WorldStepMsec(w) != 17) __builtin_trap();
  }
  return 0;
}
