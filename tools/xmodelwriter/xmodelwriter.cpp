// The raw model writer: the byte layouts of the version-25 model, part and surface files,
// little-endian, no gaps.
#include "xmodelwriter.h"

#include "byte_out.h"

#include <cmath>
#include <cstring>

#include "models/xmodel_file.h"

namespace xmodelwriter {
namespace {

struct Out : ByteOut {
  void Vec(const Vec3 &v) {
    for (float f : v) F32(f);
  }
};

// Takes -1 to 1, as anything larger would not fit 16 bits. Rounds to the nearest step with halves
// away from zero: 0.5 gives 16384.
int16_t Unit(float v) { return static_cast<int16_t>(std::lround(v * 32767.0f)); }

Vec3 Sub(const Vec3 &a, const Vec3 &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 Cross(const Vec3 &a, const Vec3 &b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float Dot(const Vec3 &a, const Vec3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The row r with r.xyz . p - r.w equal to the coordinate along `edge` of p - origin.
std::array<float, 4> Row(const Vec3 &dual, const Vec3 &edge, const Vec3 &origin) {
  // Scaling by the dot product makes the row grow by exactly 1 along the whole edge. `dual` must
  // not be perpendicular to `edge`, or this divides by zero.
  const float scale = 1.0f / Dot(edge, dual);
  const Vec3 r = {dual[0] * scale, dual[1] * scale, dual[2] * scale};
  // The last term makes the row zero at `origin`; it is subtracted by whoever evaluates the row.
  return {r[0], r[1], r[2], Dot(r, origin)};
}

}  // namespace

// The bits of a corner's number pick its side: bit 0 for x, bit 1 for y, bit 2 for z, with a set
// bit meaning the maximum. Corner 5 is thus (max x, min y, max z). All eight vertices hang on one
// bone in one rigid list, and positions are in the same space as `mins` and `maxs`.
Surface Box(uint16_t bone, const Vec3 &mins, const Vec3 &maxs) {
  Surface s;
  s.lists.push_back({8, bone});
  for (int corner = 0; corner < 8; ++corner) {
    Vertex v;
    v.pos = {(corner & 1) ? maxs[0] : mins[0], (corner & 2) ? maxs[1] : mins[1], (corner & 4) ? maxs[2] : mins[2]};
    v.uv = {(corner & 1) ? 1.0f : 0.0f, (corner & 2) ? 1.0f : 0.0f};
    v.bone = static_cast<int16_t>(bone);
    s.verts.push_back(v);
  }
  // Two triangles per face, wound outwards.
  const uint16_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  // Each face is split along the diagonal from its first to its third corner. The corner order
  // sets the direction of the normal: for {0, 2, 3, 1}, the bottom, the cross product of the two
  // edges from corner 0 points down.
  for (const auto &f : faces) {
    s.tris.push_back({f[0], f[1], f[2]});
    s.tris.push_back({f[0], f[2], f[3]});
  }
  return s;
}

// Builds the plane and two rows giving a point's share along a-b and along a-c. For a = (0,0,0), b
// = (4,0,0), c = (0,2,0) the normal is +z, sEdge is (0.25,0,0,0) and tEdge (0,0.5,0,0), so (1,1,0)
// has s = 0.25 and t = 0.5. The corners must not lie on one line, since the normal's length is a
// divisor.
CollTriangle Triangle(const Vec3 &a, const Vec3 &b, const Vec3 &c) {
  const Vec3 e1 = Sub(b, a), e2 = Sub(c, a);
  const Vec3 n = Cross(e1, e2);
  const float len = std::sqrt(Dot(n, n));
  const Vec3 unit = {n[0] / len, n[1] / len, n[2] / len};
  CollTriangle t;
  t.plane = {unit[0], unit[1], unit[2], Dot(unit, a)};
  // The cross product with e2 is perpendicular to e2, so s stays 0 all along a-c and reaches 1 at
  // b; tEdge does the same with the edges swapped.
  t.sEdge = Row(Cross(e2, n), e1, a);
  t.tEdge = Row(Cross(n, e1), e2, a);
  return t;
}

std::string WriteModelFile(const Model &model) {
  Out out;
  out.U16(static_cast<uint16_t>(model.version));
  out.U8(model.flags);
  for (float f : model.header) out.F32(f);
  out.Name(model.physPreset);
  // Unused LOD slots are written too, with an empty name, but get no material list further down.
  for (const Lod &lod : model.lods) {
    out.F32(lod.distance);
    out.Name(lod.file);
  }
  out.I32(model.collisionLod);
  out.I32(static_cast<int32_t>(model.coll.size()));
  for (const CollSurface &c : model.coll) {
    out.I32(static_cast<int32_t>(c.tris.size()));
    for (const CollTriangle &t : c.tris) {
      for (float f : t.plane) out.F32(f);
      for (float f : t.sEdge) out.F32(f);
      for (float f : t.tEdge) out.F32(f);
    }
    out.Vec(c.mins);
    out.Vec(c.maxs);
    out.I32(c.bone);
    out.I32(c.contents);
    out.I32(c.surfaceFlags);
  }
  for (const Lod &lod : model.lods) {
    if (lod.file.empty()) continue;
    out.U16(lod.materialCountOverride >= 0 ? static_cast<unsigned int>(lod.materialCountOverride)
                                           : static_cast<unsigned int>(lod.surfaces.size()));
    for (const Surface &s : lod.surfaces) out.Name(s.material);
  }
  // No bone count precedes the hit boxes, so they must match the bones of the parts file in number
  // and order.
  for (const Bone &b : model.bones) {
    out.Vec(b.hitMins);
    out.Vec(b.hitMaxs);
  }
  return out.bytes;
}

std::string WritePartsFile(const Model &model) {
  Out out;
  // Only the leading parentless bones count as roots, so roots must come first in the list. The
  // body sample has 21 bones and one root, written as 20 and 1. Roots get no parent or transform,
  // but their names and part classes are written with the rest.
  int roots = 0;
  while (roots < static_cast<int>(model.bones.size()) && model.bones[static_cast<size_t>(roots)].parent < 0) ++roots;
  out.U16(static_cast<uint16_t>(model.partsVersion));
  out.U16(static_cast<unsigned int>(static_cast<int>(model.bones.size()) - roots));
  out.U16(static_cast<unsigned int>(roots));
  for (size_t i = static_cast<size_t>(roots); i < model.bones.size(); ++i) {
    const Bone &b = model.bones[i];
    // The parent is one byte, so a parent's index can't exceed 255.
    out.U8(static_cast<unsigned int>(b.parent));
    out.Vec(b.trans);
    // w isn't stored, and a quaternion and its negative are the same rotation, so the sign is
    // flipped to make w non-negative: (0, 0, 0.6, -0.8) is written with z = -19660.
    const float sign = b.rot[3] < 0.0f ? -1.0f : 1.0f;
    for (int c = 0; c < 3; ++c) out.U16(static_cast<uint16_t>(Unit(sign * b.rot[static_cast<size_t>(c)])));
  }
  for (const Bone &b : model.bones) out.Name(b.name);
  for (const Bone &b : model.bones) out.U8(b.partClass);
  out.U8(model.keepTranslations ? 1 : 0);
  return out.bytes;
}

std::string WriteSurfsFile(const Model &model, int lod) {
  const Lod &l = model.lods[static_cast<size_t>(lod)];
  Out out;
  out.U16(static_cast<uint16_t>(model.surfsVersion));
  out.U16(static_cast<unsigned int>(l.surfaces.size()));
  for (const Surface &s : l.surfaces) {
    out.U8(s.tileMode);
    out.U16(0);
    out.U16(static_cast<unsigned int>(s.verts.size()));
    out.U16(static_cast<unsigned int>(s.tris.size()));
    for (const RigidList &r : s.lists) {
      out.U16(r.vertCount);
      out.U16(r.bone);
    }
    // A zero in place of a vertex count ends the lists, whose number is not written; a list with
    // no vertices would end them early.
    out.U16(0);
    // One list covering every vertex already names the bone, so the vertices then drop their
    // weight count and bone. A plain Box takes this short form; the body sample's two joined boxes
    // don't.
    const bool single = s.lists.size() == 1 && s.lists[0].vertCount == s.verts.size();
    // The total of all blend weights in the surface goes ahead of the vertices, and each vertex
    // repeats its own share.
    int extra = 0;
    for (const Vertex &v : s.verts) extra += static_cast<int>(v.weights.size());
    if (!single) out.U16(static_cast<unsigned int>(extra));
    for (const Vertex &v : s.verts) {
      out.Vec(v.normal);
      for (uint8_t c : v.color) out.U8(c);
      out.F32(v.uv[0]);
      out.F32(v.uv[1]);
      out.Vec(v.binormal);
      out.Vec(v.tangent);
      if (single) {
        out.Vec(v.pos);
        continue;
      }
      out.U8(static_cast<unsigned int>(v.weights.size()));
      out.U16(static_cast<uint16_t>(v.bone));
      out.Vec(v.pos);
      for (const Weight &w : v.weights) {
        out.U16(static_cast<uint16_t>(w.bone));
        out.U16(static_cast<uint16_t>(w.weight));
      }
    }
    for (const auto &t : s.tris) {
      for (uint16_t i : t) out.U16(i);
    }
  }
  return out.bytes;
}

// The single parts file is named after LOD 0, so a model whose LOD 0 is empty gets none. Slots
// sharing a file name share one map entry, and the last one written stays.
std::map<std::string, std::string> Write(const Model &model) {
  std::map<std::string, std::string> files;
  files["xmodel/" + model.name] = WriteModelFile(model);
  if (!model.lods[0].file.empty()) files["xmodelparts/" + model.lods[0].file] = WritePartsFile(model);
  for (int l = 0; l < 4; ++l) {
    if (!model.lods[static_cast<size_t>(l)].file.empty()) {
      files["xmodelsurfs/" + model.lods[static_cast<size_t>(l)].file] = WriteSurfsFile(model, l);
    }
  }
  return files;
}

}  // namespace xmodelwriter
