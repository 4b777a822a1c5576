// Dynamic entities of the map: the "dyn_model" and "dyn_brushmodel" entities of the entity text
// become definitions in the clip map, sorted and split by draw type, with the per-entity lists the
// clip map keeps for them. Called once per raw map load. Main thread only.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "collision/cm_clipmap.h"
#include "core/ar_math.h"
#include "core/ar_parse.h"
#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/com_dataloaders.h"
#include "core/common.h"
#include "core/xml.h"
#include "models/models.h"
#include "models/physics.h"

namespace {

// Reads the entity text twice: one pass counts the dynamic entities so that a single block of
// definitions can be taken from the hunk, the second fills it. Each entity passes from the text
// into a DynEntityFields scratch record and from there into a DynEntityDef, with its model,
// effect, pieces and physics preset looked up on the way. A definition without an xModel counts as
// a brush entity, and both the sort and the split into lists rely on that. The clip map's
// submodels must be in place beforehand, since inline model numbers are checked against them.
constexpr int DYNENT_MAX = 4095;
constexpr int DYNENT_FIELD_MAX = 64;  // keys and values are cut to 63 characters
constexpr char DYNENT_DEFAULT_PRESET[] = "default";

const char *const dynEntClassNames[] = {"dyn_brushmodel", "dyn_model"};

// Traits of an entity type. A definition's type is its row in dynEntProps, so moving a row changes
// what a stored type number means.
struct DynEntityProps {
  const char *name;
  uint8_t ordered;     // first flag: sorted after the types without it
  uint8_t unused;
  uint8_t hasPreset;   // third flag: the definition gets a physics preset
  uint8_t destructible;
};
const DynEntityProps dynEntProps[] = {
    {"invalid", 0, 0, 0, 0},
    {"clutter", 1, 0, 1, 0},
    {"destruct", 1, 0, 1, 1},
};
constexpr int DYNENT_TYPE_COUNT = sizeof(dynEntProps) / sizeof(dynEntProps[0]);

// These callbacks have the shape the precache calls take. They draw on the hunk, so nothing in
// this loader frees what they hand out.
void *DynEnt_AllocXModel(int size) { return Hunk_AllocInternal(size); }
void *DynEnt_AllocXModelColl(int size) { return Hunk_AllocInternal(size); }
void *DynEnt_AllocPhysPreset(int size) { return Hunk_AllocInternal(size); }
void *DynEnt_AllocXModelPieces(int size) { return Hunk_AllocInternal(size); }

bool DynEnt_IsClassName(const char *value) {
  for (const char *name : dynEntClassNames) {
    if (!Ar_stricmp(value, name)) return true;
  }
  return false;
}

// One entity's keys as the loader reads them.
struct DynEntityFields {
  bool dynamic;
  char type[DYNENT_FIELD_MAX];
  char model[DYNENT_FIELD_MAX];
  char physicsModel[DYNENT_FIELD_MAX];
  char destroyFx[DYNENT_FIELD_MAX];
  char destroyPieces[DYNENT_FIELD_MAX];
  char physPreset[DYNENT_FIELD_MAX];
  float origin[3];
  float angles[3];
  // Row 0 is the centre of mass, row 1 the moments and row 2 the products of inertia; the block is
  // copied whole into the definition.
  float mass[3][3];
  int health;
};

void DynEnt_Vector(const char *value, float *out) {
  // Cleared first because sscanf leaves the numbers it cannot read untouched: "10 20" gives 10,
  // 20, 0.
  out[0] = out[1] = out[2] = 0.0f;
  sscanf(value, "%f %f %f", &out[0], &out[1], &out[2]);
}

void DynEnt_ModelName(const char *value, char *out) {
  Ar_strncpyz(out, Com_IsLegacyXModelName(value) ? value + 7 : value, DYNENT_FIELD_MAX);
}

void DynEnt_SetField(DynEntityFields &e, const char *key, const char *value) {
  if (!Ar_stricmp(key, "classname")) {
    e.dynamic = DynEnt_IsClassName(value);
  } else if (!Ar_stricmp(key, "type")) {
    Ar_strncpyz(e.type, value, sizeof(e.type));
  } else if (!Ar_stricmp(key, "model")) {
    DynEnt_ModelName(value, e.model);
  } else if (!Ar_stricmp(key, "physicsmodel")) {
    DynEnt_ModelName(value, e.physicsModel);
  } else if (!Ar_stricmp(key, "destroyEfx")) {
    // No size is passed here: the value was already cut to 63 characters by DynEnt_ParseEntity,
    // which is what keeps the result within the 64-byte field.
    Com_StripExtension(value, e.destroyFx);
  } else if (!Ar_stricmp(key, "destroyPieces")) {
    Com_StripExtension(value, e.destroyPieces);
  } else if (!Ar_stricmp(key, "origin")) {
    DynEnt_Vector(value, e.origin);
  } else if (!Ar_stricmp(key, "angles")) {
    DynEnt_Vector(value, e.angles);
  } else if (!Ar_stricmp(key, "centerofmass")) {
    DynEnt_Vector(value, e.mass[0]);
  } else if (!Ar_stricmp(key, "momofinertia")) {
    DynEnt_Vector(value, e.mass[1]);
  } else if (!Ar_stricmp(key, "prodofinertia")) {
    DynEnt_Vector(value, e.mass[2]);
  } else if (!Ar_stricmp(key, "health")) {
    e.health = atoi(value);
  } else if (!Ar_stricmp(key, "physPreset")) {
    Ar_strncpyz(e.physPreset, value, sizeof(e.physPreset));
  }
}

// The next entity "{ ... }" of the text; false at the end of the text or on a malformed entity.
bool DynEnt_ParseEntity(const char **cursor, DynEntityFields &e) {
  // Absent keys must read as zero or empty text, and the caller reuses one record, so the previous
  // entity's values have to go.
  memset(&e, 0, sizeof(e));
  const char *token = Com_Parse(cursor);
  if (strcmp(token, "{") != 0) return false;
  for (;;) {
    char key[DYNENT_FIELD_MAX];
    token = Com_Parse(cursor);
    // An empty token alone can be a quoted empty value; only with a null cursor does it mean that
    // the text ended inside the entity.
    if (!*cursor && !token[0]) return false;
    if (!strcmp(token, "}")) return true;
    Ar_strncpyz(key, token, sizeof(key));
    char value[DYNENT_FIELD_MAX];
    Ar_strncpyz(value, Com_Parse(cursor), sizeof(value));
    DynEnt_SetField(e, key, value);
  }
}

int DynEnt_TypeForName(const char *name) {
  // An entity without a "type" key becomes "clutter", row 1.
  if (!name[0]) return 1;
  // Row 0 is left out of the search, so the text "invalid" matches nothing and ends in the drop
  // error.
  for (int t = 1; t < DYNENT_TYPE_COUNT; ++t) {
    if (!Ar_stricmp(name, dynEntProps[t].name)) return t;
  }
  Com_Error(ERR_DROP, "Invalid Dyn Entity type [%s]\n", name);
}

// A definition from the entity's keys; false when the entity is skipped.
bool DynEnt_Build(const DynEntityFields &e, DynEntityDef &def) {
  // The slot can hold the remains of an entity that was skipped after being partly filled.
  memset(&def, 0, sizeof(def));
  def.type = DynEnt_TypeForName(e.type);
  // A leading '*' names an inline model of the map: "*12" is submodel 12. xModel then stays null,
  // which marks the definition as a brush entity.
  if (e.model[0] == '*') {
    const int index = atoi(e.model + 1);
    // The inline model must be one of the map's.
    if (index < 0 || static_cast<unsigned int>(index) >= cm.numSubModels) {
      Com_Error(ERR_DROP, "Couldn't find brush model [%s] for Dyn Entity.\n", e.model);
    }
    def.brushModel = static_cast<uint16_t>(index);
    const cLeaf_t &leaf = cm.cmodels[index].leaf;
    def.contents = leaf.brushContents | leaf.terrainContents;
  } else {
    def.xModel = XModelPrecache(e.model, DynEnt_AllocXModel, DynEnt_AllocXModelColl);
    if (!def.xModel) Com_Error(ERR_DROP, "Couldn't find xmodel [%s] for Dyn Entity.\n", e.model);
    def.contents = static_cast<int>(def.xModel->contents);
    if (def.xModel->collisionLod < 0) {
      Com_Printf(CON_CHANNEL_DONT_FILTER, "Dyn Entity xmodel [%s] has no collision LOD set.\n", e.model);
      // The caller does not advance on false, so the next entity takes over this slot.
      return false;
    }
  }
  if (e.physicsModel[0] == '*') def.physicsBrushModel = static_cast<uint16_t>(atoi(e.physicsModel + 1));
  if (e.destroyFx[0]) {
    def.destroyFx = const_cast<FxEffectDef *>(FX_Register(e.destroyFx));
    // A dedicated server registers no effects: the entity breaks without one rather than ending
    // the map load.
    if (!def.destroyFx) {
      Com_PrintWarning(CON_CHANNEL_PHYSICS, "Couldn't find fx [%s] for Dyn Entity; it breaks without one.\n",
                       e.destroyFx);
    }
  }
  if (e.destroyPieces[0]) {
    def.destroyPieces = XModelPiecesPrecache(e.destroyPieces, DynEnt_AllocXModelPieces);
    if (!def.destroyPieces) Com_Error(ERR_DROP, "Couldn't find pieces [%s] for Dyn Entity.\n", e.destroyPieces);
  }
  if (dynEntProps[def.type].hasPreset) {
    // The preset is chosen in steps: the model's own, then the entity's "physPreset" key in its
    // place, then the default with an error printed. A brush entity has no model to inherit from,
    // so without the key it gets the default.
    def.physPreset = def.xModel ? def.xModel->physPreset : nullptr;
    if (e.physPreset[0]) def.physPreset = PhysPresetPrecache(e.physPreset, DynEnt_AllocPhysPreset);
    if (!def.physPreset) {
      def.physPreset = PhysPresetPrecache(DYNENT_DEFAULT_PRESET, DynEnt_AllocPhysPreset);
      if (def.xModel) {
        Com_PrintError(CON_CHANNEL_PHYSICS,
                       "ERROR: no physics preset specified for the DynEntity at [%.1f,%.1f,%.1f] with xModel [%s]\n",
                       e.origin[0], e.origin[1], e.origin[2], e.model);
      } else {
        Com_PrintError(CON_CHANNEL_PHYSICS, "ERROR: no physics preset specified for the DynEntity at [%.1f,%.1f,%.1f]\n",
                       e.origin[0], e.origin[1], e.origin[2]);
      }
    }
  }
  memcpy(def.pose.origin, e.origin, sizeof(def.pose.origin));
  AnglesToQuat(e.angles, def.pose.quat);
  memcpy(def.mass, e.mass, sizeof(def.mass));
  def.health = e.health;
  return true;
}

// Model entities of one record stay together; records are ordered by name.
int DynEnt_CompareModels(const XModel *a, const XModel *b) {
  if (a == b) return 0;
  const int byName = strcmp(XModelGetName(a), XModelGetName(b));
  if (byName) return byName;
  // Different records with the same name are told apart by address, so entities of one record are
  // not mixed with those of the other.
  return a < b ? -1 : 1;
}

}  // namespace

// A strict ordering, as std::stable_sort needs: equal definitions give false both ways and keep
// the order of the entity text. Types must be valid rows of dynEntProps.
bool DynEnt_CompareEntities(const DynEntityDef &a, const DynEntityDef &b) {
  const bool brushA = !a.xModel, brushB = !b.xModel;
  if (brushA != brushB) return brushA;
  const int orderA = dynEntProps[a.type].ordered, orderB = dynEntProps[b.type].ordered;
  if (orderA != orderB) return orderA < orderB;
  if (brushA) return a.brushModel < b.brushModel;
  return DynEnt_CompareModels(a.xModel, b.xModel) < 0;
}

void DynEnt_LoadEntities() {
  // The lists are emptied before any early return, so a map without dynamic entities ends with
  // zero counts and null lists.
  for (int d = 0; d < DYNENT_DRAW_COUNT; ++d) {
    cm.dynEntCount[d] = 0;
    cm.dynEntDefList[d] = nullptr;
    cm.dynEntPoseList[d] = nullptr;
    cm.dynEntClientList[d] = nullptr;
    cm.dynEntCollList[d] = nullptr;
  }
  int length = 0;
  const char *lump = Com_EntityString(&length);
  if (!lump || length <= 0) return;
  // The tokenizer stops only at a zero: it reads a terminated copy, never past the lump.
  std::vector<char> copy(lump, lump + length);
  copy.push_back('\0');
  const char *text = copy.data();
  ParseSessionScope session("DynEnt_LoadEntities");
  DynEntityFields fields;
  int count = 0;
  for (const char *cursor = text; DynEnt_ParseEntity(&cursor, fields);) count += fields.dynamic ? 1 : 0;
  if (count > DYNENT_MAX) Com_Error(ERR_DROP, "Found [%d] Dyn Entities, Max is [%d]\n", count, DYNENT_MAX);
  if (!count) return;
  // Sized for the counted entities; skipped ones leave unused slots at the end, which the sort and
  // the split do not touch.
  auto *defs = static_cast<DynEntityDef *>(Hunk_AllocInternal(static_cast<int>(sizeof(DynEntityDef)) * count));
  int made = 0;
  for (const char *cursor = text; made < count && DynEnt_ParseEntity(&cursor, fields);) {
    if (fields.dynamic && DynEnt_Build(fields, defs[made])) ++made;
  }
  if (!made) return;
  std::stable_sort(defs, defs + made, DynEnt_CompareEntities);
  for (int i = 0; i < made; ++i) {
    const int draw = defs[i].xModel ? DYNENT_DRAW_MODEL : DYNENT_DRAW_BRUSH;
    // Brush entities sort first, so each draw type is one unbroken run and its list is just the
    // address of its first definition. With 3 brush and 5 model entities the lists start at
    // defs[0] and defs[3]. This is why the sort must come before it.
    if (!cm.dynEntCount[draw]) cm.dynEntDefList[draw] = &defs[i];
    ++cm.dynEntCount[draw];
  }
  for (int d = 0; d < DYNENT_DRAW_COUNT; ++d) {
    const int n = cm.dynEntCount[d];
    if (!n) continue;
    // These arrays run parallel to the definitions of the same draw type, with one element for
    // each. Only the memory is set up here.
    cm.dynEntPoseList[d] = static_cast<DynEntityPose *>(Hunk_AllocInternal(static_cast<int>(sizeof(DynEntityPose)) * n));
    cm.dynEntClientList[d] =
        static_cast<DynEntityClient *>(Hunk_AllocInternal(static_cast<int>(sizeof(DynEntityClient)) * n));
    cm.dynEntCollList[d] = static_cast<DynEntityColl *>(Hunk_AllocInternal(static_cast<int>(sizeof(DynEntityColl)) * n));
  }
}
