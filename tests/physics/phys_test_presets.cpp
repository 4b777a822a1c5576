// Physics presets for the physics system tests, kept apart because the models' preset header and
// the physics geom header both name geom kinds.
#include <cstring>
#include <deque>

#include "models/physics.h"

namespace phys_test {

const PhysPreset *TestPreset(float mass, float friction, float bounce, int type) {
  static std::deque<PhysPreset> presets;
  PhysPreset p;
  memset(&p, 0, sizeof(p));
  p.name = "test";
  p.reserved = type;
  p.mass = mass;
  p.friction = friction;
  p.bounce = bounce;
  presets.push_back(p);
  return &presets.back();
}

}  // namespace phys_test
