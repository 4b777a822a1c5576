// The sample's mounted gun: a tripod gun whose barrel turns on "tag_aim" 44 units up, with the
// muzzle ("tag_flash") 36 ahead, the butt 16 behind and 6 below, the gunner's eye ("tag_player")
// and the place the gunner stands ("tag_weapon", 32 behind the tripod).
#include "xmodelwriter.h"

namespace xmodelwriter {

Model TurretSample() {
  Model m;
  m.name = "turret_sample";
  m.header = {0, 0, 0, 48, 0, 0};
  m.bones = {{"tag_origin", -1},
             {"tag_aim", 0, {0, 0, 44}},
             {"tag_aim_animated", 1, {0, 0, 0}},
             {"tag_flash", 2, {36, 0, 0}},
             {"tag_butt", 2, {-16, 0, -6}},
             {"tag_player", 2, {-24, 0, 14}},
             {"tag_weapon", 0, {-32, 0, 0}}};
  Lod &lod = m.lods[0];
  lod.file = "turret_sample_lod0";
  Surface tripod = Box(0, {-8, -8, 0}, {8, 8, 40});
  tripod.material = "turret_sample_metal";
  Surface barrel = Box(2, {-16, -3, -3}, {36, 3, 3});
  barrel.material = "turret_sample_metal";
  lod.surfaces = {tripod, barrel};
  return m;
}

}  // namespace xmodelwriter
