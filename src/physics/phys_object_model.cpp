// Physics objects made from the models' data: an object from a physics preset, and an object's
// shapes and inertia from a model's collision map (or its bounds when it has none).
#include <cstring>

#include "core/ar_math.h"
#include "models/physics.h"
#include "models/xmodel.h"
#include "physics/physics.h"

namespace {

constexpr float PHYS_FLAT_MODEL_HALF = 50.0f;

}  // namespace

dxBody *Phys_ObjCreateAxis(int worldIndex, const float *position, const float (*axis)[3], const float *velocity,
                           const PhysPreset *preset) {
  if (worldIndex < 0 || worldIndex >= PHYS_WORLD_COUNT || !preset) return nullptr;
  PhysObjectState state;
  memset(&state, 0, sizeof(state));
  memcpy(state.position, position, sizeof(state.position));
  memcpy(state.axis, axis, sizeof(state.axis));
  memcpy(state.velocity, velocity, sizeof(state.velocity));
  state.mass = preset->mass;
  state.friction = preset->friction;
  state.bounce = preset->bounce;
  state.traceState = 0;
  state.timeMs = Phys_WorldCurrentTime(worldIndex);
  state.soundClass = preset->reserved;  // the preset's type number picks the impact sounds
  state.isAwake = 1;
  return Phys_CreateBodyFromState(worldIndex, &state);
}

void Phys_ObjSetCollisionFromXModel(const XModel *model, int worldIndex, dxBody *body) {
  const PhysGeomList *list = model->physCollmap;
  if (!list) {
    float mins[3], maxs[3];
    XModelGetBounds(model, mins, maxs);
    if (mins[0] == maxs[0] || mins[1] == maxs[1] || mins[2] == maxs[2]) {
      for (int k = 0; k < 3; ++k) {
        mins[k] = -PHYS_FLAT_MODEL_HALF;
        maxs[k] = PHYS_FLAT_MODEL_HALF;
      }
    }
    Phys_ObjAddGeomBox(worldIndex, body, mins, maxs);
    return;
  }
  PhysMassProps props;
  memcpy(props.centerOfMass, list->centerOfMass, sizeof(props.centerOfMass));
  memcpy(props.momsOfInertia, list->momsOfInertia, sizeof(props.momsOfInertia));
  memcpy(props.prodsOfInertia, list->prodsOfInertia, sizeof(props.prodsOfInertia));
  for (uint32_t i = 0; i < list->count; ++i) {
    const PhysCollmapGeom &g = list->geoms[i];
    if (g.brush) {
      // A collision map's brush is laid out as a map brush in every field the colliders read.
      Phys_ObjAddGeomBrush(worldIndex, body, reinterpret_cast<const cbrush_t *>(g.brush), &props);
    } else if (g.type == PHYS_GEOM_BOX) {
      Phys_ObjAddGeomBoxRotated(worldIndex, body, g.offset, g.halfLengths, g.orientation);
    } else {
      Phys_ObjAddGeomCylinderRotated(worldIndex, body, 0, g.halfLengths[1], g.halfLengths[0], g.offset,
                                     g.orientation);
    }
  }
  Phys_ObjSetInertialTensor(body, &props);
}

dxBody *Phys_ObjCreate(int worldIndex, const float *position, const float *quat, const float *velocity,
                       const PhysPreset *preset) {
  vec3_t axis[3];
  QuatToAxis(quat, axis);
  return Phys_ObjCreateAxis(worldIndex, position, axis, velocity, preset);
}
