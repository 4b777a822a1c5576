// Single-player maps on the multiplayer server: after the clip map of a map whose name lacks "mp_"
// has loaded, its entity text is replaced with a prepared one from "mapents/<map>.ents", and the
// objective boxes the text describes (script_dez_boxmins / script_dez_boxmaxs pairs) become inline
// models of the clip map, numbered on from its own. Main thread only, during the spawn.
#include "server/sv_spmaps.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "collision/cm_clipmap.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/filesystem.h"

namespace {

// Reads a prepared entity text, turns each box pair in it into a one-brush submodel, then points
// the clip map's entity string at the text. The scan hands each pair to the box maker, whose first
// call swaps the clip map's submodel, brush and leaf-brush node arrays for larger copies with
// spare slots. The clip map keeps pointers into the file's static storage, so that storage has to
// outlive the map. Whether cm.cmodels equals the file's own array tells if the copies are in use
// and the box counters valid.
constexpr int SP_MAX_BOXES = 48;
// Brush numbers are stored as uint16_t in s_boxBrushIdx, so a higher one would wrap to another
// brush.
constexpr int SP_MAX_BRUSH_INDEX = 65535;
constexpr int SP_CONTENTS_SOLID = 0x1;
constexpr int SP_CONTENTS_TRIGGER = 0x40000000;
constexpr char SP_MINS_KEY[] = "script_dez_boxmins";
constexpr char SP_MAXS_KEY[] = "script_dez_boxmaxs";
constexpr char SP_SOLID_KEY[] = "script_dez_solid";
constexpr char SP_ORIGIN_KEY[] = "\"origin\"";

// Backs cm.mapEnts->entityString after the swap: changing or freeing it while the map is in use
// leaves that pointer dangling.
std::vector<char> s_mapents;
cmodel_t *s_myCmodels;
cbrush_t *s_myBrushes;
cLeafBrushNode_t *s_myNodes;
int s_boxNextModel;
int s_boxNextBrush;
int s_boxNextNode;
int s_boxCount;
// One brush number per box. Each box's node points at its entry here, so the array is static and
// entries stay put.
uint16_t s_boxBrushIdx[SP_MAX_BOXES];

// Leaves null pointers, so a repeated call or one after a partly failed allocation is harmless.
void FreeCopies() {
  delete[] s_myCmodels;
  delete[] s_myBrushes;
  delete[] s_myNodes;
  s_myCmodels = nullptr;
  s_myBrushes = nullptr;
  s_myNodes = nullptr;
}

// The first occurrence of the needle that begins at or after begin and before end; null if none.
const char *FindBefore(const char *begin, const char *end, const char *needle) {
  const char *found = strstr(begin, needle);
  return found && found < end ? found : nullptr;
}

// Installs enlarged copies of the clip map's submodels, brushes (with the box brush after them)
// and leaf-brush nodes; false, with nothing changed, when memory runs out.
bool InstallCopies() {
  FreeCopies();
  const int models = static_cast<int>(cm.numSubModels);
  const int brushes = cm.numBrushes;
  // The box model's node may lie just past the counted ones: with 100 nodes and the box node at
  // 100, 101 are copied and the first new node is 101.
  int nodes = cm.boxModel.leaf.leafBrushNode >= 0 ? cm.boxModel.leaf.leafBrushNode + 1 : cm.numLeafBrushNodes;
  // Every node the map has stays: a box node that is not the last must not cut the others off.
  if (nodes < cm.numLeafBrushNodes) nodes = cm.numLeafBrushNodes;
  // Plain new[] would throw; here a failed allocation gives null, and the check below frees
  // whichever arrays did succeed.
  s_myCmodels = new (std::nothrow) cmodel_t[models + SP_MAX_BOXES];
  s_myBrushes = new (std::nothrow) cbrush_t[brushes + SP_MAX_BOXES + 1];
  s_myNodes = new (std::nothrow) cLeafBrushNode_t[nodes + SP_MAX_BOXES];
  if (!s_myCmodels || !s_myBrushes || !s_myNodes) {
    FreeCopies();
    return false;
  }
  std::memcpy(s_myCmodels, cm.cmodels, sizeof(cmodel_t) * models);
  std::memcpy(static_cast<void *>(s_myBrushes), cm.brushes, sizeof(cbrush_t) * brushes);
  if (cm.boxBrush) std::memcpy(static_cast<void *>(&s_myBrushes[brushes]), cm.boxBrush, sizeof(cbrush_t));
  std::memcpy(s_myNodes, cm.leafBrushNodes, sizeof(cLeafBrushNode_t) * nodes);
  // The clip map is switched over once all the copies are filled, so a failure above leaves it on
  // its old arrays.
  cm.cmodels = s_myCmodels;
  cm.brushes = s_myBrushes;
  cm.boxBrush = &s_myBrushes[brushes];
  cm.leafBrushNodes = s_myNodes;
  cm.numLeafBrushNodes = nodes;
  s_boxNextModel = models;
  // With 2000 map brushes the box brush takes slot 2000 and the first objective box 2001.
  s_boxNextBrush = brushes + 1;
  s_boxNextNode = nodes;
  s_boxCount = 0;
  return true;
}

// Adds one box as a brush, a leaf node listing that brush and a submodel whose leaf names the
// node. The caller has checked that there is room; if the copies can't be allocated, no box is
// added.
void MakeBox(const vec3_t mins, const vec3_t maxs, const vec3_t origin, int contents) {
  if (cm.cmodels != s_myCmodels && !InstallCopies()) return;
  cbrush_t *brush = &s_myBrushes[s_boxNextBrush];
  std::memset(static_cast<void *>(brush), 0, sizeof(*brush));
  for (int i = 0; i < 3; ++i) {
    // Bounds are stored relative to the entity's origin: 100 to 140 with origin 120 becomes -20 to
    // 20.
    brush->mins[i] = mins[i] - origin[i];
    brush->maxs[i] = maxs[i] - origin[i];
  }
  brush->contents = contents;
  for (auto &side : brush->axialMaterialNum) {
    for (int16_t &material : side) material = -1;
  }
  s_boxBrushIdx[s_boxCount] = static_cast<uint16_t>(s_boxNextBrush);

  cLeafBrushNode_t *node = &s_myNodes[s_boxNextNode];
  std::memset(node, 0, sizeof(*node));
  node->leafBrushCount = 1;
  node->contents = contents;
  node->data.leaf.brushes = &s_boxBrushIdx[s_boxCount];

  cmodel_t *model = &s_myCmodels[s_boxNextModel];
  std::memset(model, 0, sizeof(*model));
  vec3_t size;
  for (int i = 0; i < 3; ++i) {
    model->mins[i] = model->leaf.mins[i] = brush->mins[i];
    model->maxs[i] = model->leaf.maxs[i] = brush->maxs[i];
    size[i] = brush->maxs[i] - brush->mins[i];
  }
  // Half the box's diagonal: a 20 x 40 x 40 box has a diagonal of 60 and so a radius of 30.
  model->radius = 0.5f * VectorLength(size);
  model->leaf.brushContents = contents;
  model->leaf.leafBrushNode = s_boxNextNode;
  model->leaf.cluster = -1;

  ++s_boxNextModel;
  ++s_boxNextBrush;
  ++s_boxNextNode;
  ++s_boxCount;
  // The counts are raised last, after the new entries are filled in.
  cm.numSubModels = static_cast<unsigned int>(s_boxNextModel);
  cm.numLeafBrushNodes = s_boxNextNode;
}

}  // namespace

// Matches "mp_" anywhere in the name, not just at the start, and is case-sensitive; a null name
// gives false.
arboolean SV_SpMaps_IsSpMap(const char *name) { return name && !strstr(name, "mp_") ? qtrue : qfalse; }

// With 30 map submodels and 3 boxes the next number is 33, and 33 - 3 gives 30, the first box.
int SV_SP_BaseSubModels() {
  return cm.cmodels && cm.cmodels == s_myCmodels ? s_boxNextModel - s_boxCount : static_cast<int>(cm.numSubModels);
}

// On failure, out may already hold the numbers read before the bad one, so callers must discard
// it. The text must be zero-terminated.
arboolean SV_SP_ReadVec3(const char *text, vec3_t out) {
  const char *p = strchr(text, '"');
  if (!p) return qfalse;
  ++p;
  for (int i = 0; i < 3; ++i) {
    char *end;
    out[i] = strtof(p, &end);
    if (end == p) return qfalse;
    p = end;
  }
  return qtrue;
}

// A pair that is incomplete or unreadable ends the scan; boxes made before it stay.
int SV_SP_MakeObjectiveBoxes(const char *text) {
  int found = 0;
  const char *pos = text;
  const size_t minsLength = strlen(SP_MINS_KEY);
  const size_t maxsLength = strlen(SP_MAXS_KEY);
  for (;;) {
    const char *minsKey = strstr(pos, SP_MINS_KEY);
    if (!minsKey) break;
    const char *afterMins = minsKey + minsLength;
    // Steps over the key's own closing quote. Otherwise the reader would take it for the quote
    // that opens the value and find no number after it.
    if (*afterMins == '"') ++afterMins;
    vec3_t mins, maxs;
    if (!SV_SP_ReadVec3(afterMins, mins)) break;
    const char *maxsKey = strstr(afterMins, SP_MAXS_KEY);
    if (!maxsKey) break;
    const char *afterMaxs = maxsKey + maxsLength;
    if (*afterMaxs == '"') ++afterMaxs;
    if (!SV_SP_ReadVec3(afterMaxs, maxs)) break;
    // Counted before the room checks, so the result can exceed the boxes made: 50 pairs yield at
    // most 48 boxes.
    ++found;

    // Walks back to the entity's opening brace, so the origin and solid keys are looked up from
    // there.
    const char *entity = minsKey;
    while (entity > text && *entity != '{') --entity;
    vec3_t origin = {0, 0, 0};
    if (const char *key = FindBefore(entity, minsKey, SP_ORIGIN_KEY)) {
      if (!SV_SP_ReadVec3(key + strlen(SP_ORIGIN_KEY), origin)) origin[0] = origin[1] = origin[2] = 0;
    }
    // Bounds the solid search, so a later entity's key doesn't make this box solid.
    const char *close = strchr(entity, '}');
    const char *solid = close ? FindBefore(entity, close, SP_SOLID_KEY) : strstr(entity, SP_SOLID_KEY);
    const int contents = solid ? SP_CONTENTS_SOLID : SP_CONTENTS_TRIGGER;

    const bool copiesInstalled = cm.cmodels == s_myCmodels;
    // Before the copies exist, this is the number the first box would get: one past the box brush
    // that follows the map's brushes.
    const int nextBrush = copiesInstalled ? s_boxNextBrush : cm.numBrushes + 1;
    const int boxes = copiesInstalled ? s_boxCount : 0;
    // The clip map holds at most MAX_SUBMODELS inline models, boxes included.
    const bool room = cm.numSubModels < static_cast<unsigned int>(MAX_SUBMODELS);
    if (boxes < SP_MAX_BOXES && nextBrush <= SP_MAX_BRUSH_INDEX && room) MakeBox(mins, maxs, origin, contents);
    pos = maxsKey + maxsLength;
  }
  return found;
}

// Without a prepared text the clip map is left as it was. The boxes are made before the entity
// string is swapped, and base is read before both, so it numbers the first new box when no boxes
// were installed yet.
void SV_SpMaps_OnMapLoaded(const char *name) {
  if (!SV_SpMaps_IsSpMap(name) || !cm.cmodels || cm.numSubModels == 0) return;
  const int base = SV_SP_BaseSubModels();
  void *file = nullptr;
  int length = FS_ReadFile(va("mapents/%s.ents", name), &file);
  if (length <= 0 || !file) {
    if (file) FS_FreeFile(file);
    file = nullptr;
    length = FS_SV_ReadFile(va("userraw/mapents/%s.ents", name), &file);
  }
  if (length <= 0 || !file) {
    if (file) FS_FreeFile(file);
    Com_Printf(CON_CHANNEL_SERVER,
               "[spmaps] SP map '%s': no mapents/%s.ents found -- SP entities will load (run spawngen on a listen "
               "server, then copy userraw/mapents/%s.ents to the dedi)\n",
               name, name, name);
    return;
  }
  s_mapents.assign(static_cast<const char *>(file), static_cast<const char *>(file) + length);
  // The string searches in the box scan and the readers of the entity string rely on this
  // terminator.
  s_mapents.push_back('\0');
  FS_FreeFile(file);

  // Boxes already installed are subtracted, so the message reports just those this call added.
  const int boxesBefore = cm.cmodels == s_myCmodels ? s_boxCount : 0;
  const int found = SV_SP_MakeObjectiveBoxes(s_mapents.data());
  const int made = (cm.cmodels == s_myCmodels ? s_boxCount : 0) - boxesBefore;
  Com_Printf(CON_CHANNEL_SERVER, "[spmaps] synth objective boxes: found %d, made %d (base *%d)\n", found, made,
             SV_SP_BaseSubModels());

  if (!cm.mapEnts) {
    Com_Printf(CON_CHANNEL_SERVER, "[spmaps] SP map '%s': cm.mapEnts is NULL -- cannot swap entities\n", name);
    return;
  }
  cm.mapEnts->entityString = s_mapents.data();
  // The record's length counts the terminating zero, as every other loader of it sets it.
  cm.mapEnts->numEntityChars = length + 1;
  Com_Printf(CON_CHANNEL_SERVER, "[spmaps] SP map '%s': swapped entityString (%d bytes), base submodels *%d\n", name,
             length, base);
}
