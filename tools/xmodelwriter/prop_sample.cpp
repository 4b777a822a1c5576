// The sample's static prop: a barrel-sized box standing on its origin, drawn as one box surface
// and solid to shots and players through the same box as collision triangles; its physics preset
// and collision map (an upright cylinder) come with the sample content.
#include "xmodelwriter.h"

namespace xmodelwriter {

Model PropSample() {
  const Vec3 mins = {-16, -16, 0};
  const Vec3 maxs = {16, 16, 48};
  Model m;
  m.name = "prop_sample_barrel";
  m.physPreset = "sample_barrel";  // physic/sample_barrel, written beside the model by the sample content
  m.header = {0, 0, 0, 30, 0, 0};  // radius: from the middle of the box to a corner
  m.bones.push_back({"tag_origin", -1});
  Lod &lod = m.lods[0];
  lod.file = "prop_sample_barrel_lod0";
  Surface box = Box(0, mins, maxs);
  box.material = "prop_sample_barrel_metal";
  // The collision surface: the drawn box's triangles, wound outwards like them.
  CollSurface coll;
  for (const auto &t : box.tris) coll.tris.push_back(Triangle(box.verts[t[0]].pos, box.verts[t[1]].pos, box.verts[t[2]].pos));
  coll.mins = mins;
  coll.maxs = maxs;
  lod.surfaces.push_back(box);
  m.collisionLod = 0;
  m.coll.push_back(coll);
  return m;
}

Model ProjectileSample() {
  Model m;
  m.name = "projectile_sample";
  m.header = {0, 0, 0, 9, 0, 0};  // radius: from the middle of the box to a corner
  m.bones.push_back({"tag_origin", -1});
  Lod &lod = m.lods[0];
  lod.file = "projectile_sample_lod0";
  Surface box = Box(0, {-8, -2, -2}, {8, 2, 2});
  box.material = "projectile_sample_metal";
  lod.surfaces.push_back(box);
  return m;
}

}  // namespace xmodelwriter
