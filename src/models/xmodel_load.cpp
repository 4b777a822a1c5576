// The raw model files "xmodel/%s" with their part, surface and piece files: the model header, LODs,
// collision surfaces and hit boxes; the shared skeletons ("xmodelparts/%s") with their base pose;
// the render surfaces ("xmodelsurfs/%s", skipped on a dedicated server) with a collision tree per
// rigid vertex list; and model pieces. Every read is bounded by the file, and names, bones and
// indexes the records cannot hold refuse the file. Main thread only.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/ar_math.h"
#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/xml.h"
#include "models/aabbtree.h"
#include "models/physics.h"
#include "models/xanim_local.h"
#include "models/xfile_reader.h"
#include "models/xmodel.h"
#include "models/xmodel_file.h"
#include "script/scr_stringlist.h"

namespace {

// XModelLoad reads the header, the collision surfaces and the LOD slots, then the part set, whose
// bone count tells how many hit boxes follow, and last the render surfaces. The material names
// come before the hit boxes in the file but are needed after them, so a copy of the cursor is kept
// for a second pass. Part sets, surface files and pieces are cached on the hunk under their own
// names, so models can share them. Errors are printed where they are found, and a null or false
// result then travels up to the precache.
constexpr int XMODEL_PATH_MAX = 64;
constexpr int XMODEL_NAME_MAX = 1024;      // the loader's buffers for the preset and LOD names
constexpr int XMODEL_MATERIAL_MAX = 256;
constexpr int XMODEL_MAX_SURFACES = 255;  // surfaceCount is a byte
// Size of the static node array that BuildAabbTree fills for one rigid list.
constexpr int XMODEL_TREE_MAX_NODES = 8192;
constexpr int XMODEL_TREE_LEAF_ITEMS = 16;
// Collision surface boxes grow by this much on each side.
constexpr float XMODEL_COLL_BOUNDS_EPSILON = 0.001f;
// These bits are removed from a collision surface's contents before they are merged into the
// model's.
constexpr uint32_t XMODEL_COLL_CLEARED_CONTENTS = 0x4 | 0x20000000;
// Set on a leaf's triangle index when the leaf also covers the next triangle: 0x8005 stands for
// triangles 5 and 6.
constexpr uint16_t XMODEL_LEAF_CONTINUES = 0x8000;
// Rotations are stored as unit quaternions times 32767, so the squares of x, y, z and w add up to
// this; w is rebuilt from it.
constexpr double XMODEL_UNIT_SQ = 1073676289.0;  // 32767^2
// Bone 5 is stored as 320. The highest raw bone, 126, gives 8064, which fits both the unsigned
// list field and the signed weight data.
constexpr int XMODEL_BONE_REF = 64;               // bone references are stored as index * 64
// A vertex bound to its surface's one list: normal, colour, uv, binormal, tangent, position.
constexpr size_t XMODEL_RIGID_VERTEX_BYTES = 12 + 4 + 8 + 12 + 12 + 12;

// One kind of raw model file: its path, the words of its messages and its version.
struct XModelFileKind {
  // Must hold exactly one "%s", since XFilePath passes a single name.
  const char *pathFormat;
  const char *missingLabel;  // "not found" and "has 0 length"
  const char *versionLabel;  // "out of date"
  int version;
};
constexpr XModelFileKind kModelFile = {"xmodel/%s", "xmodel", "xmodel", XMODEL_FILE_VERSION};
constexpr XModelFileKind kPartsFile = {"xmodelparts/%s", "xmodelparts", "xmodelparts", XMODEL_FILE_VERSION};
constexpr XModelFileKind kSurfsFile = {"xmodelsurfs/%s", "xmodelsurf", "xmodelsurfs", XMODEL_FILE_VERSION};
constexpr XModelFileKind kPiecesFile = {"xmodelpieces/%s", "xmodelpieces", "xmodelpieces",
                                        XMODEL_PIECES_FILE_VERSION};

// A file read whole, released however the loader leaves.
class XModelFileBuffer {
 public:
  XModelFileBuffer() = default;
  ~XModelFileBuffer() { Free(); }
  // The object owns its buffer, and a copy would free the same buffer a second time.
  XModelFileBuffer(const XModelFileBuffer &) = delete;
  XModelFileBuffer &operator=(const XModelFileBuffer &) = delete;
  // Can be called early and again by the destructor, because the pointer is cleared. Cursors and
  // names taken from the file point into this buffer and must not be used afterwards.
  void Free() {
    if (buffer_) FS_FreeFile(buffer_);
    buffer_ = nullptr;
  }
  // Reads the file of the kind and checks its version; the reader starts after the version.
  bool Open(const XModelFileKind &kind, const char *name, XFileReader *in) {
    // The limit counts the folder and the NUL: "xmodelsurfs/" takes 12 of the 64 bytes, which
    // leaves 51 characters for the name.
    char path[XMODEL_PATH_MAX];
    if (!XFilePath(path, sizeof(path), kind.pathFormat, name)) {
      Com_PrintError(CON_CHANNEL_ANIM, "ERROR: filename '%s' too long\n", path);
      return false;
    }
    // The old value of buffer_ is overwritten without being freed, so one object serves one file.
    const int len = FS_ReadFile(path, &buffer_);
    if (len < 0) {
      // Cleared so that the destructor does not pass on whatever the failed read left in it.
      buffer_ = nullptr;
      Com_PrintError(CON_CHANNEL_ANIM, "ERROR: %s '%s' not found\n", kind.missingLabel, name);
      return false;
    }
    // The buffer stays in buffer_ here and is released by the destructor, as after a version
    // mismatch.
    if (len == 0) {
      Com_PrintError(CON_CHANNEL_ANIM, "ERROR: %s '%s' has 0 length\n", kind.missingLabel, name);
      return false;
    }
    in->p = static_cast<const uint8_t *>(buffer_);
    in->end = in->p + len;
    in->ok = true;
    // A file of one byte clears ok and reads as version 0, so it is reported as out of date.
    const int version = in->I16();
    if (!in->ok || version != kind.version) {
      Com_PrintError(CON_CHANNEL_ANIM, "ERROR: %s '%s' out of date (version %d, expecting %d).\n", kind.versionLabel,
                     name, version, kind.version);
      return false;
    }
    return true;
  }

 private:
  void *buffer_ = nullptr;
};

void XModelPrintCut(const XModelFileKind &kind, const char *name) {
  Com_PrintError(CON_CHANNEL_ANIM, "ERROR: %s '%s' is cut short\n", kind.missingLabel, name);
}

// A NUL-terminated name of the file copied into a buffer of `size`; a longer one refuses the file.
bool XModelCopyName(XFileReader &in, char *out, int size, const XModelFileKind &kind, const char *file) {
  // Points into the file buffer, hence the copy: the caller's text outlives Free.
  const char *name = in.Name();
  if (!name) {
    XModelPrintCut(kind, file);
    return false;
  }
  // The NUL needs a place too, so a buffer of 1024 takes at most 1023 characters.
  if (strlen(name) >= static_cast<size_t>(size)) {
    Com_PrintError(CON_CHANNEL_ANIM, "ERROR: %s '%s' holds a name longer than %d characters\n", kind.missingLabel,
                   file, size - 1);
    return false;
  }
  strcpy(out, name);
  return true;
}

// The model allocator, counting what it hands out into the model's memory usage.
struct XModelAllocator {
  void *(*alloc)(int size);
  // Null when there is no model to charge, as in XModelReadSurface.
  XModel *model;
  template <typename T>
  T *Get(size_t count) {
    // An empty array becomes a null pointer and never reaches the allocator.
    if (!count) return nullptr;
    const int size = static_cast<int>(count * sizeof(T));
    if (model) model->memoryUsage += size;
    return static_cast<T *>(alloc(size));
  }
};

// Bone 0 is the top bit of word 0, and bone 33 is 0x40000000 in word 1. The four words hold bones
// 0 to 127.
void XModelSetBit(uint32_t *bits, int bone) { bits[bone >> 5] |= 0x80000000u >> (bone & 31); }

// ---- part sets ----

void XModelBuildBasePose(XModelParts *parts) {
  // Roots stand at the origin without rotation. The other bones are placed from their parent's
  // finished matrix, so a single forward pass is enough as long as each parent comes before its
  // child, which XModelPartsLoadFile checks.
  const int roots = parts->rootBoneCount;
  for (int b = 0; b < roots; ++b) {
    DObjAnimMat &m = parts->basePose[b];
    m.quat[0] = m.quat[1] = m.quat[2] = 0.0f;
    m.quat[3] = 1.0f;
    m.trans[0] = m.trans[1] = m.trans[2] = 0.0f;
    m.transWeight = 2.0f;
  }
  for (int b = roots; b < parts->boneCount; ++b) {
    const int k = b - roots;
    // The offset counts back from the bone itself: bone 5 with offset 2 hangs from bone 3.
    const DObjAnimMat &parent = parts->basePose[b - parts->parentOffsets[k]];
    DObjAnimMat &m = parts->basePose[b];
    float q[4];
    for (int c = 0; c < 4; ++c) q[c] = parts->rotations[k][c] / 32767.0f;
    QuatMultiply(parent.quat, q, m.quat);
    // The product is not normalised. Rounding in the stored rotations moves its length off 1, and
    // transWeight = 2 / length squared makes up for that when the matrix is built.
    const float lenSq = m.quat[0] * m.quat[0] + m.quat[1] * m.quat[1] + m.quat[2] * m.quat[2] + m.quat[3] * m.quat[3];
    // A zero quaternion has no direction and would divide by zero, so w is set to 1 for no
    // rotation.
    if (lenSq == 0.0f) {
      m.quat[3] = 1.0f;
      m.transWeight = 2.0f;
    } else {
      m.transWeight = 2.0f / lenSq;
    }
    float axis[3][3];
    ConvertQuatToMat(&parent, axis);
    const float *t = parts->translations[k];
    // The local translation is turned by the parent's rotation, whose rows are the parent's axes,
    // and added to the parent's position.
    for (int c = 0; c < 3; ++c) m.trans[c] = parent.trans[c] + t[0] * axis[0][c] + t[1] * axis[1][c] + t[2] * axis[2][c];
  }
}

// Reads and checks the whole part file before it interns a name. On failure it returns null, and
// the memory already taken from the allocator is not given back.
XModelParts *XModelPartsLoadFile(const char *modelName, const char *name, XModelAllocator &mem) {
  XModelFileBuffer file;
  XFileReader in{};
  if (!file.Open(kPartsFile, name, &in)) return nullptr;
  const int nonRoot = in.I16();
  const int roots = in.I16();
  // A negative count is refused with the same message as a short file.
  if (!in.ok || nonRoot < 0 || roots < 0) {
    XModelPrintCut(kPartsFile, name);
    return nullptr;
  }
  const int total = nonRoot + roots;
  // Both counts are at most 32767, so the sum cannot overflow an int. The limit also keeps the
  // total within the byte fields below.
  if (total > XMODEL_FILE_MAX_BONES) {
    Com_PrintError(CON_CHANNEL_ANIM, "ERROR: xmodel '%s' has more than %d bones\n", modelName, XMODEL_FILE_MAX_BONES);
    return nullptr;
  }
  // Lower bound checked before anything is allocated: 19 bytes per non-root bone, then for each
  // bone at least a NUL and a class byte, then the translation flag. One root and two other bones
  // need 2 * 19 + 2 * 3 + 1 = 45 bytes.
  if (in.Left() < static_cast<size_t>(nonRoot) * XMODEL_FILE_PART_RECORD_BYTES + 2 * static_cast<size_t>(total) + 1) {
    XModelPrintCut(kPartsFile, name);
    return nullptr;
  }
  auto *parts = mem.Get<XModelParts>(1);
  parts->boneCount = static_cast<uint8_t>(total);
  parts->rootBoneCount = static_cast<uint8_t>(roots);
  parts->boneNames = mem.Get<uint16_t>(static_cast<size_t>(total));
  parts->parentOffsets = mem.Get<uint8_t>(static_cast<size_t>(nonRoot));
  parts->basePose = mem.Get<DObjAnimMat>(static_cast<size_t>(total));
  parts->rotations = reinterpret_cast<int16_t(*)[4]>(mem.Get<int16_t>(4 * static_cast<size_t>(nonRoot)));
  parts->translations = reinterpret_cast<float(*)[4]>(mem.Get<float>(4 * static_cast<size_t>(nonRoot)));
  parts->partClasses = mem.Get<uint8_t>(static_cast<size_t>(total));
  for (int k = 0; k < nonRoot; ++k) {
    const int parent = in.U8();
    // A parent must have a lower index, or the base pose would read a matrix not yet built.
    // Without any root, the first bone has no valid parent and the file is refused.
    if (parent >= roots + k) {
      Com_PrintError(CON_CHANNEL_ANIM, "ERROR: xmodelparts '%s': bone %d names parent %d, which does not come before it\n",
                     name, roots + k, parent);
      return nullptr;
    }
    // Bone 4 with parent 1 stores 3.
    parts->parentOffsets[k] = static_cast<uint8_t>(roots + k - parent);
    in.Floats(parts->translations[k], 3);
    int16_t *q = parts->rotations[k];
    for (int c = 0; c < 3; ++c) q[c] = in.I16();
    const double x = q[0], y = q[1], z = q[2];
    // The file leaves w out. It is taken as non-negative, which loses nothing because q and -q are
    // the same rotation. For x = y = 0 and z = 23170, the root of what remains is about 23169.54,
    // so w becomes 23170. When rounding has pushed x, y and z past unit length, w is 0.
    const double r = XMODEL_UNIT_SQ - x * x - y * y - z * z;
    q[3] = r > 0.0 ? static_cast<int16_t>(std::floor(std::sqrt(r) + 0.5)) : 0;
  }
  // Names are interned only once the whole file is known to hold them, so a refusal leaves no
  // reference behind.
  std::vector<const char *> names(static_cast<size_t>(total));
  // Once a name runs past the end, this and all later calls yield null; the test of ok below comes
  // before any of them is used.
  for (const char *&n : names) n = in.Name();
  // Stays a pointer into the file and is read after Skip has shown that all the class bytes are
  // there.
  const uint8_t *classes = in.p;
  in.Skip(static_cast<size_t>(total));
  const int translationFlag = in.U8();
  if (!in.ok) {
    XModelPrintCut(kPartsFile, name);
    return nullptr;
  }
  for (int b = 0; b < total; ++b) {
    const char *n = names[static_cast<size_t>(b)];
    // The length passed includes the NUL. XModelPartsFree gives these references back.
    parts->boneNames[b] =
        static_cast<uint16_t>(SL_GetStringOfSize(n, 0, static_cast<int>(strlen(n)) + 1, MT_TYPE_MODEL_PART));
    parts->partClasses[b] = classes[b];
  }
  // Must run before the translations are cleared: the base pose needs the file's values even when
  // the flag is 0 and the stored local translations become zero.
  XModelBuildBasePose(parts);
  if (!translationFlag && nonRoot) memset(parts->translations, 0, sizeof(float[4]) * static_cast<size_t>(nonRoot));
  return parts;
}

// The memory of a part set is charged to the model that loads it first; a later model that finds
// it in the cache adds nothing to its own usage.
XModelParts *XModelPartsPrecache(const char *modelName, const char *name, XModelAllocator &mem) {
  if (auto *cached = static_cast<XModelParts *>(Hunk_FindDataForFile(FILEDATA_XMODELPARTS, name))) return cached;
  XModelParts *parts = XModelPartsLoadFile(modelName, name, mem);
  if (!parts) {
    Com_PrintError(CON_CHANNEL_ANIM, "ERROR: Cannot find xmodelparts '%s'.\n", name);
    return nullptr;
  }
  Hunk_SetDataForFile(FILEDATA_XMODELPARTS, name, parts, mem.alloc);
  return parts;
}

// ---- surfaces ----

struct XModelTempVertex {
  // One vertex as the file gives it, kept at full precision until the collision trees and weight
  // data are built from it.
  float normal[3];
  uint8_t color[4];
  float uv[2];
  float binormal[3];
  float tangent[3];
  float xyz[3];
  // Plain bone index here, multiplied by XMODEL_BONE_REF when it is written to the weight data.
  int bone;
  int extraCount;
  int extraBones[XMODEL_FILE_MAX_EXTRA_WEIGHTS];
  int16_t extraWeights[XMODEL_FILE_MAX_EXTRA_WEIGHTS];
};

// A box that is flat along any axis has volume 0.
float XModelBoxVolume(const float *mins, const float *maxs) {
  return (maxs[0] - mins[0]) * (maxs[1] - mins[1]) * (maxs[2] - mins[2]);
}

// Maps a coordinate onto 0 to 65535, adding round before the fraction is cut. With trans 10 and
// scale 3276.75, the value 0 scales to 32767.5, which gives 32767 for a minimum (round -0.5) and
// 32768 for a maximum (round 0.5).
uint16_t XModelQuantize(float v, float trans, float scale, float round) {
  const float q = (v + trans) * scale + round;
  // Written as a negated test so that NaN gives 0 as well. A list that is flat along an axis
  // produces it: the extent 0 makes the scale infinite, and 0 times infinity is NaN.
  if (!(q > 0.0f)) return 0;
  // Clamped first, because converting a float beyond the range of uint16_t is undefined.
  if (q >= 65535.0f) return 65535;
  return static_cast<uint16_t>(q);
}

// Packs the list's triangles into leaves of one or two, has BuildAabbTree group the leaves, and
// stores the node boxes as 16-bit steps within the list's own bounds. It needs the final triangle
// indices and the list's triangle range.
void XModelReadSurface_BuildCollisionTree(const XSurface *surface, const std::vector<XModelTempVertex> &verts,
                                          XRigidVertList *list, XModelAllocator &mem) {
  auto *tree = mem.Get<XSurfaceCollisionTree>(1);
  list->collisionTree = tree;
  const uint16_t *tris = surface->triangleIndices;
  std::vector<float> leafMins, leafMaxs;  // 3 floats per leaf
  std::vector<uint16_t> leaves;
  float allMins[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, allMaxs[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  // True while the last leaf holds one triangle and can still take a second.
  bool open = false;
  for (int t = list->triOffset; t < list->triOffset + list->triCount; ++t) {
    float mins[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, maxs[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (int c = 0; c < 3; ++c) {
      // The indices were checked against the vertex count when they were read.
      const float *p = verts[tris[3 * t + c]].xyz;
      for (int a = 0; a < 3; ++a) {
        if (p[a] < mins[a]) mins[a] = p[a];
        if (p[a] > maxs[a]) maxs[a] = p[a];
      }
    }
    for (int a = 0; a < 3; ++a) {
      if (mins[a] < allMins[a]) allMins[a] = mins[a];
      if (maxs[a] > allMaxs[a]) allMaxs[a] = maxs[a];
    }
    if (open) {
      float *lm = &leafMins[leafMins.size() - 3];
      float *lx = &leafMaxs[leafMaxs.size() - 3];
      float um[3], ux[3];
      for (int a = 0; a < 3; ++a) {
        um[a] = lm[a] < mins[a] ? lm[a] : mins[a];
        ux[a] = lx[a] > maxs[a] ? lx[a] : maxs[a];
      }
      // Two triangles share a leaf when their joint box is no larger than their own boxes
      // together. Volumes 2 and 3 merge with a union of 5 but not of 6; two flat triangles in one
      // axis-aligned plane merge because 0 <= 0.
      if (XModelBoxVolume(um, ux) <= XModelBoxVolume(lm, lx) + XModelBoxVolume(mins, maxs)) {
        for (int a = 0; a < 3; ++a) {
          lm[a] = um[a];
          lx[a] = ux[a];
        }
        leaves.back() |= XMODEL_LEAF_CONTINUES;
        // The leaf is full with two, so the next triangle starts a new one.
        open = false;
        continue;
      }
    }
    leaves.push_back(static_cast<uint16_t>(t));
    // leafMins and leafMaxs grow by three floats for each entry of leaves, which keeps leaf i and
    // box i matched.
    leafMins.insert(leafMins.end(), mins, mins + 3);
    leafMaxs.insert(leafMaxs.end(), maxs, maxs + 3);
    open = true;
  }
  const int leafCount = static_cast<int>(leaves.size());
  tree->leafCount = leafCount;
  tree->leafs = mem.Get<uint16_t>(leaves.size());
  if (leafCount) memcpy(tree->leafs, leaves.data(), leaves.size() * sizeof(uint16_t));
  // trans moves the lowest corner to 0 and scale stretches the extent to 65535. An axis from -10
  // to 10 gets trans 10 and scale 65535 / 20 = 3276.75.
  for (int a = 0; a < 3; ++a) {
    tree->trans[a] = -allMins[a];
    tree->scale[a] = 65535.0f / (allMaxs[a] - allMins[a]);
  }
  // The builder's output, reused by every tree (main thread only).
  static AabbTreeNode nodes[XMODEL_TREE_MAX_NODES];
  AabbTreeOptions options{};
  options.items = tree->leafs;
  options.itemCount = leafCount;
  options.itemSize = sizeof(uint16_t);
  // The node loop below reads the boxes by item position after the build, so they have to follow
  // the leaves into their new order.
  options.reorderBounds = 1;
  options.mins = reinterpret_cast<float(*)[3]>(leafMins.data());
  options.maxs = reinterpret_cast<float(*)[3]>(leafMaxs.data());
  options.nodes = nodes;
  options.maxNodes = XMODEL_TREE_MAX_NODES;
  options.minItemsPerGroup = 1;
  options.maxItemsPerLeaf = XMODEL_TREE_LEAF_ITEMS;
  // A list without triangles skips the builder and keeps a tree with zero nodes.
  const int nodeCount = leafCount ? BuildAabbTree(&options) : 0;
  tree->nodeCount = nodeCount;
  if (!nodeCount) return;
  // 16-byte aligned: over-allocate and align inside.
  auto *raw = static_cast<uint8_t *>(mem.alloc(static_cast<int>(sizeof(XSurfaceCollisionNode)) * (nodeCount + 1)));
  // The block comes straight from the allocator, so it is counted by hand, including the spare
  // node that makes room for the alignment.
  if (mem.model) mem.model->memoryUsage += static_cast<int>(sizeof(XSurfaceCollisionNode)) * (nodeCount + 1);
  // Rounds up to a multiple of 16: an address ending in 0x08 moves to the next one ending in 0x10.
  // The shift is at most 15 bytes, less than the spare node.
  tree->nodes = reinterpret_cast<XSurfaceCollisionNode *>((reinterpret_cast<uintptr_t>(raw) + 15) & ~uintptr_t{15});
  for (int n = 0; n < nodeCount; ++n) {
    const AabbTreeNode &src = nodes[n];
    XSurfaceCollisionNode &dst = tree->nodes[n];
    float mins[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, maxs[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    // Takes each node's box from the float boxes of its item range, before any rounding to 16
    // bits.
    for (int i = src.firstItem; i < src.firstItem + src.itemCount; ++i) {
      for (int a = 0; a < 3; ++a) {
        if (options.mins[i][a] < mins[a]) mins[a] = options.mins[i][a];
        if (options.maxs[i][a] > maxs[a]) maxs[a] = options.maxs[i][a];
      }
    }
    for (int a = 0; a < 3; ++a) {
      dst.mins[a] = XModelQuantize(mins[a], tree->trans[a], tree->scale[a], -0.5f);
      dst.maxs[a] = XModelQuantize(maxs[a], tree->trans[a], tree->scale[a], 0.5f);
    }
    // An inner node names a range of child nodes, a leaf node a range of tree->leafs. Bit 0x8000
    // tells them apart: a leaf with 5 items stores 0x8005.
    if (src.childCount) {
      dst.childBeginIndex = static_cast<uint16_t>(src.firstChild);
      dst.childCount = static_cast<uint16_t>(src.childCount);
    } else {
      dst.childBeginIndex = static_cast<uint16_t>(src.firstItem);
      dst.childCount = static_cast<uint16_t>(src.itemCount | 0x8000);
    }
  }
}

// Texture coordinates keep a whole-number offset per axis off the packed values.
void XSurfaceTransfer(const std::vector<XModelTempVertex> &verts, XSurfaceVertex *out) {
  float offset[2] = {0.0f, 0.0f};
  if (!verts.empty()) {
    for (int a = 0; a < 2; ++a) {
      const float first = verts[0].uv[a];
      // The first vertex alone decides whether an axis is shifted.
      if (first >= 0.0f && first <= 1.0f) continue;
      double sum = 0.0;
      for (const XModelTempVertex &v : verts) sum += v.uv[a];
      // The mean rounded to a whole number: u values 7.2, 7.6 and 8.1 average about 7.63, so 8 is
      // taken off and they become -0.8, -0.4 and 0.1. A whole-number shift leaves a repeating
      // texture where it was.
      offset[a] = std::floor(static_cast<float>(sum / static_cast<double>(verts.size())) + 0.5f);
    }
  }
  for (size_t i = 0; i < verts.size(); ++i) {
    const XModelTempVertex &v = verts[i];
    XSurfaceVertex &o = out[i];
    for (int a = 0; a < 3; ++a) o.xyz[a] = v.xyz[a];
    float cross[3];
    Vec3Cross(v.normal, v.tangent, cross);
    // The binormal itself is not stored. This sign says which way it points relative to normal x
    // tangent, and 0 counts as positive.
    o.binormalSign = cross[0] * v.binormal[0] + cross[1] * v.binormal[1] + cross[2] * v.binormal[2] >= 0.0f ? 1.0f : -1.0f;
    memcpy(o.color, v.color, 4);
    const float uv[2] = {v.uv[0] - offset[0], v.uv[1] - offset[1]};
    o.texCoord = Vec2PackTexCoords(uv);
    o.normal = Vec3PackUnitVec(v.normal);
    o.tangent = Vec3PackUnitVec(v.tangent);
  }
}

// Reads one record in file order: header, rigid list headers, vertices, triangles. Each false
// return sets *error to the end of a sentence that the caller prints after the file name; the
// surface is then partly filled and must not be used.
bool XModelReadSurfaceInternal(const XModel *model, XFileReader &in, XModelAllocator &mem, XSurface *surface,
                               const char **error) {
  memset(surface, 0, sizeof(XSurface));
  surface->tileMode = in.U8();
  in.Skip(2);
  const int vertCount = in.U16();
  const int triCount = in.U16();
  XRigidVertList lists[XMODEL_FILE_MAX_RIGID_LISTS];
  int listCount = 0;
  int listVerts = 0;
  for (;;) {
    // List headers are pairs of vertex count and bone, ended by a count of 0.
    const int count = in.U16();
    // Tested before the count, because a read past the end also yields 0 and would pass for the
    // end of the lists.
    if (!in.ok) {
      *error = "is cut short";
      return false;
    }
    if (!count) break;
    if (listCount == XMODEL_FILE_MAX_RIGID_LISTS) {
      *error = "has a surface with more rigid vertex lists than the loader holds";
      return false;
    }
    const int bone = in.U16();
    if (bone >= model->boneCount) {
      *error = "binds vertices to a bone the model does not have";
      return false;
    }
    XRigidVertList &list = lists[listCount++];
    memset(&list, 0, sizeof(list));
    list.boneOffset = static_cast<uint16_t>(bone * XMODEL_BONE_REF);
    list.vertCount = static_cast<uint16_t>(count);
    listVerts += count;
  }
  surface->vertexCount = static_cast<uint16_t>(vertCount);
  // A surface is rigid when its lists account for exactly all its vertices. Of 100 vertices, lists
  // of 60 and 40 make it rigid; a single list of 60 makes it deformed, and the lists are dropped.
  surface->deformed = listVerts != vertCount;
  if (surface->deformed) listCount = 0;
  // With one list for the whole surface the bone is already known, and the vertex records leave
  // out the extra-weight count and bone, 3 bytes each.
  const bool single = listCount == 1 && lists[0].vertCount == vertCount;
  if (single) {
    XModelSetBit(surface->partBits, lists[0].boneOffset / XMODEL_BONE_REF);
  } else {
    in.I16();  // the extra-weight total: not otherwise used
  }
  // The file must hold every vertex record before room is made for them.
  if (!in.ok || in.Left() / (single ? XMODEL_RIGID_VERTEX_BYTES : XMODEL_RIGID_VERTEX_BYTES + 3) <
                    static_cast<size_t>(vertCount)) {
    *error = "is cut short";
    return false;
  }
  // Read once per surface. When it is off, vertex colours become opaque white.
  const bool vertColor = Cvar_VariableBooleanValue("r_modelVertColor") != 0;
  std::vector<XModelTempVertex> verts(static_cast<size_t>(vertCount));
  for (XModelTempVertex &v : verts) {
    in.Floats(v.normal, 3);
    for (uint8_t &c : v.color) c = in.U8();
    // The four bytes are read from the file either way, which keeps the cursor in step with the
    // record.
    if (!vertColor) memset(v.color, 0xFF, sizeof(v.color));
    in.Floats(v.uv, 2);
    in.Floats(v.binormal, 3);
    in.Floats(v.tangent, 3);
    if (single) {
      in.Floats(v.xyz, 3);
      v.bone = lists[0].boneOffset / XMODEL_BONE_REF;
      v.extraCount = 0;
    } else {
      v.extraCount = in.U8();
      v.bone = in.I16();
      in.Floats(v.xyz, 3);
      // Must come before the loop below, which writes into arrays of three.
      if (v.extraCount > XMODEL_FILE_MAX_EXTRA_WEIGHTS) {
        *error = "has a vertex with more than 3 extra bone weights";
        return false;
      }
      for (int w = 0; w < v.extraCount; ++w) {
        v.extraBones[w] = in.I16();
        v.extraWeights[w] = in.I16();
      }
      // Leaves before the bones are checked, so a record that runs out is reported as cut short
      // and not as a bad bone.
      if (!in.ok) break;
      bool bad = v.bone < 0 || v.bone >= model->boneCount;
      for (int w = 0; w < v.extraCount; ++w) bad = bad || v.extraBones[w] < 0 || v.extraBones[w] >= model->boneCount;
      if (bad) {
        *error = "binds vertices to a bone the model does not have";
        return false;
      }
      // partBits collects each bone that moves a vertex of this surface, extra weights included.
      XModelSetBit(surface->partBits, v.bone);
      for (int w = 0; w < v.extraCount; ++w) XModelSetBit(surface->partBits, v.extraBones[w]);
      // Counts vertices by number of extra weights. A rigid surface keeps these at 0.
      if (surface->deformed) ++surface->weightCounts[v.extraCount];
    }
    if (!in.ok) break;
  }
  // A triangle takes three 16-bit indices, 6 bytes. The test comes before the index array is
  // allocated.
  if (!in.ok || in.Left() < static_cast<size_t>(triCount) * 6) {
    *error = "is cut short";
    return false;
  }
  // Holds one triangle more than the file, as room for the padding of an odd count.
  surface->triangleIndices = mem.Get<uint16_t>(3 * (static_cast<size_t>(triCount) + 1));
  for (int i = 0; i < 3 * triCount; ++i) {
    const int index = in.U16();
    if (index >= vertCount) {
      *error = "has a triangle naming a vertex the surface does not have";
      return false;
    }
    surface->triangleIndices[i] = static_cast<uint16_t>(index);
  }
  // Rigid lists: list m takes the following triangles whose first vertex lies in lists 0 to m.
  if (!surface->deformed) {
    // With lists of 60 and 40 vertices, list 0 takes triangles until one starts at vertex 60 or
    // later, and list 1 takes the rest. Nothing is left over after the last list, since vertsSoFar
    // has then reached the vertex count and each index lies below it.
    int tri = 0;
    int vertsSoFar = 0;
    for (int m = 0; m < listCount; ++m) {
      vertsSoFar += lists[m].vertCount;
      lists[m].triOffset = static_cast<uint16_t>(tri);
      while (tri < triCount && surface->triangleIndices[3 * tri] < vertsSoFar) ++tri;
      lists[m].triCount = static_cast<uint16_t>(tri - lists[m].triOffset);
    }
    surface->rigidListCount = listCount;
    surface->rigidLists = mem.Get<XRigidVertList>(static_cast<size_t>(listCount));
    // The copies still have a null collisionTree; the trees are built into them at the end.
    if (listCount) memcpy(surface->rigidLists, lists, sizeof(XRigidVertList) * static_cast<size_t>(listCount));
  }
  surface->triangleCount = static_cast<uint16_t>(triCount);
  // An odd count is made even with a triangle that repeats the last index three times and so
  // covers no area. The lists got their ranges before this, so the collision trees do not see it.
  if (triCount & 1) {
    const uint16_t last = surface->triangleIndices[3 * triCount - 1];
    for (int c = 0; c < 3; ++c) surface->triangleIndices[3 * triCount + c] = last;
    surface->triangleCount = static_cast<uint16_t>(triCount + 1);
  }
  surface->vertices = mem.Get<XSurfaceVertex>(static_cast<size_t>(vertCount));
  XSurfaceTransfer(verts, surface->vertices);
  if (surface->deformed) {
    size_t values = 0;
    // Each vertex takes one value for its main bone and two for each extra weight.
    for (const XModelTempVertex &v : verts) values += 1 + 2 * static_cast<size_t>(v.extraCount);
    surface->weightData = mem.Get<int16_t>(values);
    size_t at = 0;
    // Groups the vertices by number of extra weights, in file order within a group, so
    // weightCounts tells where each group ends. A vertex on bone 3 with one extra weight w on bone
    // 5 is stored as 192, 320, w.
    for (int group = 0; group <= XMODEL_FILE_MAX_EXTRA_WEIGHTS; ++group) {
      for (const XModelTempVertex &v : verts) {
        if (v.extraCount != group) continue;
        surface->weightData[at++] = static_cast<int16_t>(v.bone * XMODEL_BONE_REF);
        for (int w = 0; w < v.extraCount; ++w) {
          surface->weightData[at++] = static_cast<int16_t>(v.extraBones[w] * XMODEL_BONE_REF);
          surface->weightData[at++] = v.extraWeights[w];
        }
      }
    }
  }
  // Runs last because it reads the surface's triangle indices and writes into the copied lists. A
  // deformed surface has no lists and gets no trees.
  for (int m = 0; m < surface->rigidListCount; ++m) {
    XModelReadSurface_BuildCollisionTree(surface, verts, &surface->rigidLists[m], mem);
  }
  return true;
}

// Reads the surfaces of one LOD file and caches them under that file's name. After any failure
// nothing is cached, so a later request reads the file again.
XModelSurfs *XModelSurfsLoadFile(const XModel *model, const char *modelName, const char *name, int materialCount,
                                 XModelAllocator &mem) {
  XModelFileBuffer file;
  XFileReader in{};
  if (!file.Open(kSurfsFile, name, &in)) return nullptr;
  const int count = in.I16();
  if (!in.ok) {
    XModelPrintCut(kSurfsFile, name);
    return nullptr;
  }
  // The model file lists one material per surface, so the two counts must agree. A negative count
  // never matches, because materialCount comes from an unsigned 16-bit field.
  if (count != materialCount) {
    Com_PrintError(CON_CHANNEL_ANIM,
                   "ERROR: File conflict (between non-kxd and kxd file) on xmodelsurfs '%s' for xmodel '%s'.\nRename "
                   "the export file to fix.\n",
                   name, modelName);
    return nullptr;
  }
  // The header and the surfaces in one block.
  const size_t bytes = sizeof(XModelSurfs) + sizeof(XSurface) * static_cast<size_t>(count);
  auto *surfs = static_cast<XModelSurfs *>(mem.alloc(static_cast<int>(bytes)));
  if (mem.model) mem.model->memoryUsage += static_cast<int>(bytes);
  // The first surface record starts right behind the header.
  surfs->surfs = reinterpret_cast<XSurface *>(surfs + 1);
  int baseTri = 0, baseVert = 0;
  for (int s = 0; s < count; ++s) {
    XSurface *surface = &surfs->surfs[s];
    const char *error = nullptr;
    if (!XModelReadSurfaceInternal(model, in, mem, surface, &error)) {
      Com_PrintError(CON_CHANNEL_ANIM, "ERROR: xmodelsurfs '%s' %s\n", name, error);
      return nullptr;
    }
    // Running totals over the file: after a first surface with 100 vertices, the second gets
    // baseVertexIndex 100. The triangle total includes padding triangles.
    surface->baseTriangleIndex = static_cast<uint16_t>(baseTri);
    surface->baseVertexIndex = static_cast<uint16_t>(baseVert);
    baseTri += surface->triangleCount;
    baseVert += surface->vertexCount;
    // The LOD's bone mask is the union of its surfaces' masks.
    for (int w = 0; w < 4; ++w) surfs->partBits[w] |= surface->partBits[w];
  }
  file.Free();
  Hunk_SetDataForFile(FILEDATA_XMODELSURFS, name, surfs, mem.alloc);
  return surfs;
}

// ---- the model ----

struct XModelLodSlot {
  float distance;
  // An empty name marks an unused slot, which has no material list in the file.
  char name[XMODEL_NAME_MAX];
};

// Each count is checked against the bytes left before memory is taken for it. Bone indices are
// stored unchecked, since the bone count is not known until the part set is loaded.
bool XModelLoadCollDataInternal(XFileReader &in, XModel *model, XModelAllocator &mem, void *(*allocColl)(int)) {
  const int count = in.I32();
  // The smallest collision surface takes 52 bytes of the file.
  if (!in.ok || count < 0 || static_cast<size_t>(count) > in.Left() / 52) return false;
  model->collisionSurfaceCount = count;
  if (!count) return true;
  model->collisionSurfaces =
      static_cast<XModelCollisionSurface *>(allocColl(static_cast<int>(sizeof(XModelCollisionSurface)) * count));
  mem.model->memoryUsage += static_cast<int>(sizeof(XModelCollisionSurface)) * count;
  for (int s = 0; s < count; ++s) {
    XModelCollisionSurface &surf = model->collisionSurfaces[s];
    const int tris = in.I32();
    if (!in.ok || tris < 0 || static_cast<size_t>(tris) > in.Left() / XMODEL_FILE_TRIANGLE_BYTES) return false;
    surf.triangleCount = tris;
    if (tris) {
      surf.triangles = static_cast<XModelCollisionTriangle *>(allocColl(XMODEL_FILE_TRIANGLE_BYTES * tris));
      mem.model->memoryUsage += XMODEL_FILE_TRIANGLE_BYTES * tris;
      // Plane, s row and t row are 12 floats without gaps, so one read starting at the first plane
      // fills all the triangles.
      in.Floats(&surf.triangles[0].plane[0], 12 * tris);
    }
    in.Floats(surf.mins, 3);
    in.Floats(surf.maxs, 3);
    for (int a = 0; a < 3; ++a) {
      surf.mins[a] -= XMODEL_COLL_BOUNDS_EPSILON;
      surf.maxs[a] += XMODEL_COLL_BOUNDS_EPSILON;
    }
    surf.boneIndex = in.I32();
    surf.contents = static_cast<uint32_t>(in.I32()) & ~XMODEL_COLL_CLEARED_CONTENTS;
    surf.surfaceFlags = static_cast<uint32_t>(in.I32());
    // The model's contents are the union of its surfaces' contents.
    model->contents |= surf.contents;
  }
  return in.ok;
}

// Step 10 of a model: every used slot's surfaces and their materials, from the first material list.
bool XModelLoadSurfaces(XModel *model, const char *name, XFileReader in, const XModelLodSlot *slots,
                        XModelAllocator &mem) {
  // Sums the counts of the first pass, so the joined arrays can be allocated before any surface
  // file is opened.
  int total = 0;
  for (int l = 0; l < XMODEL_LOD_COUNT; ++l) total += slots[l].name[0] ? model->lods[l].surfaceCount : 0;
  // The surface count is a byte: more would leave LODs pointing past the surfaces kept.
  if (total > XMODEL_MAX_SURFACES) {
    Com_PrintError(CON_CHANNEL_ANIM, "ERROR: xmodel '%s' has more than %d surfaces\n", name, XMODEL_MAX_SURFACES);
    return false;
  }
  model->surfaceCount = static_cast<uint8_t>(total);
  // With no surfaces at all both arrays are null, which XModelGetSurfaces reports as a count of 0.
  model->surfaces = mem.Get<XSurface>(static_cast<size_t>(model->surfaceCount));
  model->skins = mem.Get<void *>(static_cast<size_t>(model->surfaceCount));
  // Position in the joined arrays, running on across the LODs: LODs of 3 and 2 surfaces start at 0
  // and 3.
  int next = 0;
  for (int l = 0; l < XMODEL_LOD_COUNT; ++l) {
    if (!slots[l].name[0]) continue;
    XModelLod &lod = model->lods[l];
    in.U16();  // the material count again; the first pass's is used
    auto *surfs = static_cast<XModelSurfs *>(Hunk_FindDataForFile(FILEDATA_XMODELSURFS, slots[l].name));
    if (!surfs) surfs = XModelSurfsLoadFile(model, name, slots[l].name, lod.surfaceCount, mem);
    if (!surfs) {
      Com_PrintError(CON_CHANNEL_ANIM, "ERROR: Cannot find 'xmodelsurfs '%s'.\n", slots[l].name);
      return false;
    }
    memcpy(lod.partBits, surfs->partBits, sizeof(lod.partBits));
    lod.firstSurface = static_cast<uint16_t>(next);
    lod.lodIndex = static_cast<uint8_t>(l);
    lod.staticCacheIndexPlusOne = 0;
    for (int s = 0; s < lod.surfaceCount; ++s) {
      const char *material = in.Name();
      if (!material) {
        XModelPrintCut(kModelFile, name);
        return false;
      }
      if (!strcmp(material, "$default")) material = "$default3d";
      char handle[XMODEL_MATERIAL_MAX];
      if (!XFilePath(handle, sizeof(handle), "mc/%s", material)) {
        Com_PrintError(CON_CHANNEL_ANIM, "ERROR: xmodel '%s' holds a name longer than %d characters\n", name,
                       XMODEL_MATERIAL_MAX - 4);
        return false;
      }
      // skins and surfaces share one index, so surface i is drawn with material i.
      model->skins[next] = Material_RegisterHandle(handle);
      // One deformed surface in any LOD is enough to set the ramp type for the model.
      if (surfs->surfs[s].deformed) model->lodRampType = 1;
      // Copies the record but not what it points to: the vertex, index and weight arrays stay
      // shared with the cached surface file.
      model->surfaces[next] = surfs->surfs[s];
      ++next;
    }
  }
  const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // Measures LOD 0 alone, so the surfaces must already be in place.
  R_GetXModelBounds(model, identity, model->mins, model->maxs);
  // Without surfaces the measured box is still inverted; zeros replace it.
  if (!model->lods[0].surfaceCount || !model->surfaces) {
    for (int a = 0; a < 3; ++a) model->mins[a] = model->maxs[a] = 0.0f;
  }
  return true;
}

// Fills the record in the order the file allows and returns null on the first problem. Nothing is
// cached for the model itself here; XModelPrecache does that.
XModel *XModelLoadInternal(const char *name, void *(*allocData)(int), void *(*allocColl)(int)) {
  if (Com_IsLegacyXModelName(name)) {
    Com_PrintError(CON_CHANNEL_ANIM, "ERROR: Remove xmodel prefix from model name '%s'\n", name);
    return nullptr;
  }
  XModelFileBuffer file;
  XFileReader in{};
  if (!file.Open(kModelFile, name, &in)) return nullptr;
  const int flags = in.U8();
  // Of these six floats, header[3] is used, as the radius. The model's bounds come from its
  // surfaces.
  float header[6];
  in.Floats(header, 6);
  char preset[XMODEL_NAME_MAX];
  if (!XModelCopyName(in, preset, sizeof(preset), kModelFile, name)) return nullptr;
  // Each slot holds a name buffer of 1024 bytes, and the vector keeps the four of them off the
  // stack.
  std::vector<XModelLodSlot> slots(XMODEL_LOD_COUNT);
  for (XModelLodSlot &slot : slots) {
    slot.distance = in.F32();
    if (!XModelCopyName(in, slot.name, sizeof(slot.name), kModelFile, name)) return nullptr;
  }
  const int collisionLod = in.I32();
  // One test covers the numbers read since the last name, as a failed read leaves ok cleared.
  if (!in.ok) {
    XModelPrintCut(kModelFile, name);
    return nullptr;
  }

  auto *model = static_cast<XModel *>(allocData(sizeof(XModel)));
  memset(model, 0, sizeof(XModel));
  // Set after the memset and before the allocator is used, which adds to it.
  model->memoryUsage = sizeof(XModel);
  XModelAllocator mem{allocData, model};
  if (!XModelLoadCollDataInternal(in, model, mem, allocColl)) {
    XModelPrintCut(kModelFile, name);
    return nullptr;
  }

  // First LOD pass: counts and distances; the material names are skipped.
  const XFileReader materials = in;
  for (int l = 0; l < XMODEL_LOD_COUNT; ++l) {
    XModelLod &lod = model->lods[l];
    // A distance of 0 in the file means no limit and becomes 1000000, so XModelGetLodForDist
    // accepts the slot at any nearer distance.
    lod.distance = slots[static_cast<size_t>(l)].distance != 0.0f ? slots[static_cast<size_t>(l)].distance
                                                                  : XMODEL_NO_LOD_DISTANCE;
    if (!slots[static_cast<size_t>(l)].name[0]) continue;
    ++model->lodCount;
    lod.surfaceCount = in.U16();
    // The names are stepped over so that the cursor reaches the hit boxes; XModelLoadSurfaces
    // reads them later from the copy.
    for (int s = 0; s < lod.surfaceCount && in.ok; ++s) in.Name();
  }
  if (!in.ok) {
    XModelPrintCut(kModelFile, name);
    return nullptr;
  }

  // The part set goes by the name of the first LOD. It has to be loaded here because the hit boxes
  // and bone checks below need the bone count.
  XModelParts *parts = XModelPartsPrecache(name, slots[0].name, mem);
  if (!parts) return nullptr;
  model->boneCount = parts->boneCount;
  model->rootBoneCount = parts->rootBoneCount;
  // These pointers refer to the cached part set, which other models may share, so they are not to
  // be changed through this model.
  model->boneNames = parts->boneNames;
  model->parentOffsets = parts->parentOffsets;
  model->rotations = parts->rotations;
  model->translations = parts->translations;
  model->partClasses = parts->partClasses;
  model->basePose = parts->basePose;
  for (int s = 0; s < model->collisionSurfaceCount; ++s) {
    // The check put off by XModelLoadCollDataInternal, now that the bones are known.
    const int bone = model->collisionSurfaces[s].boneIndex;
    if (bone < 0 || bone >= model->boneCount) {
      Com_PrintError(CON_CHANNEL_ANIM, "ERROR: xmodel '%s' has a collision surface on bone %d, which it does not have\n",
                     name, bone);
      return nullptr;
    }
  }

  // Hit boxes.
  if (in.Left() < static_cast<size_t>(model->boneCount) * XMODEL_FILE_HIT_BOX_BYTES) {
    XModelPrintCut(kModelFile, name);
    return nullptr;
  }
  model->boneInfo = mem.Get<XBoneInfo>(model->boneCount);
  for (int b = 0; b < model->boneCount; ++b) {
    XBoneInfo &info = model->boneInfo[b];
    in.Floats(info.bounds[0], 3);
    in.Floats(info.bounds[1], 3);
    float r = 0.0f;
    for (int a = 0; a < 3; ++a) {
      // The offset is the middle of the box, and the squared radius sums the squared half sizes.
      // An axis from -2 to 4 has middle 1 and half size 3, adding 9. A box of size 0 gives radius
      // 0, which XBoneInfo takes as no hit box.
      info.offset[a] = (info.bounds[0][a] + info.bounds[1][a]) * 0.5f;
      const float d = info.bounds[1][a] - info.offset[a];
      r += d * d;
    }
    info.radiusSquared = r;
  }
  model->lodRampType = 0;

  // Before the cvar exists the process counts as dedicated and no render surfaces are loaded. In
  // that case the model's bounds stay at the zeros of the memset.
  const int dedicated = com_dedicated ? com_dedicated->current.integer : 2;
  if (!dedicated && !XModelLoadSurfaces(model, name, materials, slots.data(), mem)) return nullptr;

  // From here on neither cursor may be used. The preset name is still good because it was copied
  // out of the file.
  file.Free();
  model->radius = header[3];
  model->collisionLod = static_cast<int16_t>(collisionLod);
  model->flags = static_cast<uint8_t>(flags);
  // An empty preset name leaves physPreset null.
  if (preset[0]) model->physPreset = PhysPresetPrecache(preset, allocData);
  model->physCollmap = XModel_LoadPhysicsCollMap(name, allocData);
  return model;
}

// ---- pieces ----

XModelPieces *XModelPiecesLoadFile(const char *name, void *(*alloc)(int)) {
  XModelFileBuffer file;
  XFileReader in{};
  if (!file.Open(kPiecesFile, name, &in)) return nullptr;
  const int count = in.I16();
  // A piece takes at least 13 bytes of the file: an empty name and its offset.
  if (!in.ok || count < 0 || static_cast<size_t>(count) > in.Left() / 13) {
    XModelPrintCut(kPiecesFile, name);
    return nullptr;
  }
  auto *pieces = static_cast<XModelPieces *>(alloc(sizeof(XModelPieces)));
  pieces->numpieces = count;
  pieces->pieces = count ? static_cast<XModelPiece *>(alloc(static_cast<int>(sizeof(XModelPiece)) * count)) : nullptr;
  for (int i = 0; i < count; ++i) {
    const char *pieceName = in.Name();
    // Also catches a cut in the offset of the piece before, since a failed read makes later names
    // null; the test after the loop covers the last piece.
    if (!pieceName) {
      XModelPrintCut(kPiecesFile, name);
      return nullptr;
    }
    if (strlen(pieceName) >= XMODEL_PATH_MAX) {
      Com_PrintError(CON_CHANNEL_ANIM, "ERROR: piecename '%s' too long\n", pieceName);
      return nullptr;
    }
    XModel *model = R_RegisterModel(pieceName);
    if (!model) {
      Com_PrintError(CON_CHANNEL_ERROR, "ERROR: xmodel piece '%s' missing from pieces model '%s'\n", pieceName, name);
      return nullptr;
    }
    pieces->pieces[i].model = model;
    in.Floats(pieces->pieces[i].offset, 3);
  }
  if (!in.ok) {
    XModelPrintCut(kPiecesFile, name);
    return nullptr;
  }
  return pieces;
}

}  // namespace

XModel *XModelLoad(const char *name, void *(*allocData)(int), void *(*allocColl)(int)) {
  return XModelLoadInternal(name, allocData, allocColl);
}

// Reads through the caller's cursor, which stands after the record on success. Without a model in
// the allocator, no memory usage is counted.
bool XModelReadSurface(const XModel *model, XFileReader *cursor, void *(*alloc)(int), XSurface *surface,
                       const char **error) {
  XModelAllocator mem{alloc, nullptr};
  return XModelReadSurfaceInternal(model, *cursor, mem, surface, error);
}

XModelPieces *XModelPiecesPrecache(const char *name, void *(*alloc)(int)) {
  if (auto *cached = static_cast<XModelPieces *>(Hunk_FindDataForFile(FILEDATA_XMODELPIECES, name))) return cached;
  XModelPieces *pieces = XModelPiecesLoadFile(name, alloc);
  // Unlike a failed model, failed pieces get no placeholder and no cache entry, so the next
  // request tries the file again.
  if (!pieces) {
    Com_PrintError(CON_CHANNEL_PHYSICS, "ERROR: Cannot find xmodel pieces '%s'.\n", name);
    return nullptr;
  }
  pieces->name = Hunk_SetDataForFile(FILEDATA_XMODELPIECES, name, pieces, alloc);
  return pieces;
}
