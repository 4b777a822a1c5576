// The sample's vehicles: a four-wheeled car with a gun turret (used for the default vehicle and
// the sample ground vehicle) and a helicopter with a nose gun, with the tags the server's vehicle
// code looks up: the wheels, the three seats, the body, the turret, its base, the barrel and the
// muzzle flashes.
#include "xmodelwriter.h"

namespace xmodelwriter {

namespace {

// The car: wheels 48 ahead and behind and 32 to each side, 12 up; the turret 24 behind the centre
// on the roof, its barrel 8 above the turret and the muzzle 40 ahead of the barrel.
Model Car(const char *name, const char *lodFile) {
  Model m;
  m.name = name;
  m.header = {0, 0, 0, 72, 0, 0};
  m.bones = {{"tag_origin", -1},
             {"tag_body", 0, {0, 0, 24}},
             {"tag_wheel_front_left", 0, {48, 32, 12}},
             {"tag_wheel_front_right", 0, {48, -32, 12}},
             {"tag_wheel_back_left", 0, {-48, 32, 12}},
             {"tag_wheel_back_right", 0, {-48, -32, 12}},
             {"tag_driver", 1, {8, 16, 16}},
             {"tag_passenger", 1, {8, -16, 16}},
             {"tag_turret_base", 1, {-24, 0, 24}},
             {"tag_turret", 8, {0, 0, 0}},
             {"tag_gunner", 9, {-16, 0, 8}},
             {"tag_barrel", 9, {0, 0, 8}},
             {"tag_flash", 11, {40, 0, 0}}};
  Lod &lod = m.lods[0];
  lod.file = lodFile;
  Surface body = Box(1, {-60, -36, -12}, {60, 36, 24});
  body.material = "vehicle_sample_paint";
  Surface gun = Box(11, {-4, -3, -3}, {40, 3, 3});
  gun.material = "vehicle_sample_paint";
  lod.surfaces = {body, gun};
  return m;
}

}  // namespace

Model DefaultVehicleSample() { return Car("defaultvehicle_mp", "defaultvehicle_mp_lod0"); }

Model GroundVehicleSample() { return Car("vehicle_sample_car", "vehicle_sample_car_lod0"); }

// The helicopter: a body on its origin, the gun under the nose (base 60 ahead and 20 below, the
// barrel turning on the turret) with two pairs of flash tags for a four-barrel gun.
Model HelicopterSample() {
  Model m;
  m.name = "vehicle_sample_heli";
  m.header = {0, 0, 0, 96, 0, 0};
  m.bones = {{"tag_origin", -1},
             {"tag_body", 0, {0, 0, 0}},
             {"tag_driver", 1, {40, 0, 8}},
             {"tag_turret_base", 1, {60, 0, -20}},
             {"tag_turret", 3, {0, 0, 0}},
             {"tag_barrel", 4, {0, 0, -4}},
             {"tag_flash", 5, {24, 4, 0}},
             {"tag_flash_11", 5, {24, -4, 0}},
             {"tag_flash_2", 5, {24, 4, -4}},
             {"tag_flash_22", 5, {24, -4, -4}}};
  Lod &lod = m.lods[0];
  lod.file = "vehicle_sample_heli_lod0";
  Surface body = Box(1, {-90, -30, -30}, {80, 30, 30});
  body.material = "vehicle_sample_paint";
  lod.surfaces = {body};
  return m;
}

}  // namespace xmodelwriter
