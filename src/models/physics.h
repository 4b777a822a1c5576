// Physics data of raw models and dynamic entities: presets ("physic/%s"), collision maps
// ("phys_collmaps/%s.map") with their convex brushes, and the load-time builders behind them
// (brush windings and edge adjacency, mass properties by sampling). Built and kept; the server
// never simulates with them. Main thread only.
#pragma once

#include <cstdint>

struct PhysPreset {
  const char *name;
  int reserved;
  float mass;
  float bounce;
  float friction;
  float bulletForceScale;
  float explosiveForceScale;
  const char *sndAliasPrefix;
  float piecesSpreadFraction;
  float piecesUpwardVelocity;
  uint8_t tempDefaultToCylinder;
  uint8_t pad[3];
};
static_assert(sizeof(PhysPreset) == 44, "zone physics presets are 44 bytes");

struct PhysCollmapPlane {
  float normal[3];
  float dist;
  uint8_t pad[4];
};
static_assert(sizeof(PhysCollmapPlane) == 20, "zone brush planes are 20 bytes");

struct PhysCollmapSide {
  PhysCollmapPlane *plane;
  uint32_t reserved;
  uint16_t firstAdjacentSideOffset;
  uint8_t edgeCount;
  uint8_t pad;
};
static_assert(sizeof(PhysCollmapSide) == 12, "zone brush sides are 12 bytes");

struct PhysCollmapBrush {
  float mins[3];
  uint32_t reserved0;
  float maxs[3];
  uint32_t numsides;  // non-axial sides
  PhysCollmapSide *sides;
  uint32_t reserved1[3];
  uint8_t *baseAdjacentSide;
  uint16_t firstAdjacentSideOffsets[2][3];
  uint8_t edgeCount[2][3];
  uint8_t pad[2];
  uint32_t totalEdgeCount;
  PhysCollmapPlane *planes;
};
static_assert(sizeof(PhysCollmapBrush) == 80, "zone collision-map brushes are 80 bytes");

enum {
  PHYS_GEOM_BRUSH = 0,
  PHYS_GEOM_BOX = 1,
  PHYS_GEOM_CYLINDER = 4,
};

struct PhysCollmapGeom {
  PhysCollmapBrush *brush;
  int type;
  float orientation[3][3];
  float offset[3];
  float halfLengths[3];
};
static_assert(sizeof(PhysCollmapGeom) == 68, "zone collision-map geometries are 68 bytes");

struct PhysGeomList {
  uint32_t count;
  PhysCollmapGeom *geoms;
  float centerOfMass[3];
  float momsOfInertia[3];
  float prodsOfInertia[3];
};
typedef PhysGeomList PhysCollmap;
static_assert(sizeof(PhysGeomList) == 44, "zone collision maps are 44 bytes");

// ---- presets (physpreset.cpp) ----
// Cached by name on the hunk; null (the reason printed) when the file cannot be used.
PhysPreset *PhysPresetPrecache(const char *name, void *(*alloc)(int size));
PhysPreset *PhysPresetLoadFile(const char *name, void *(*alloc)(int size));

// ---- collision maps (physcollmap.cpp) ----
PhysCollmap *XModel_LoadPhysicsCollMap(const char *name, void *(*alloc)(int size));
// The building pass over a whole file text with the primitive count of the counting pass.
PhysCollmap *Xmodel_ParsePhysicsCollMap(const char **cursor, const char *path, int count, void *(*alloc)(int size));
bool IsBoxInGeom(const float *centre, const float *halfSize, const void *collmap);
// IsBoxInGeom for a row of cells (the row test of Phys_ComputeMassPropertiesByRows).
uint32_t IsBoxInGeomRow(float x, float y, const float *z, int count, const float *halfSize, const void *collmap);

// ---- brush windings (brush_adjacency.cpp) ----
enum {
  BRUSH_MAX_POINTS = 1024,   // corner points of one brush, and of one side's working lists
  BRUSH_MAX_SIDE_EDGES = 12,
};
struct SidePoint {
  float xyz[3];
  int sides[3];  // the sides whose planes meet here
};
struct SideAdjacency {
  int edgeCount;
  int sides[BRUSH_MAX_SIDE_EDGES];
};
// The ring of neighbouring sides around side `sideIndex`, clockwise seen from where its normal
// points; null when no valid winding exists ("Brush face has too many edges" when it exceeds
// maxEdges, which must not exceed BRUSH_MAX_SIDE_EDGES).
SideAdjacency *BuildBrushdAdjacencyWindingForSide(const float *plane, int sideIndex, const SidePoint *points,
                                                 int pointCount, SideAdjacency *out, int maxEdges);
int TestConvexWithoutNearPoints(const SidePoint *const *points, int count);

// ---- mass properties (phys_mass.cpp) ----
typedef bool (*PhysInsideTest)(const float *centre, const float *halfSize, const void *userData);
// Centre of mass and inertia of a unit mass from a 32 x 32 x 32 sampling of the bounds; the
// outputs stay as they are when no cell lies inside.
void Phys_ComputeMassProperties(const float *mins, const float *maxs, PhysInsideTest inside, const void *userData,
                                float *centre, float *moments, float *products);
// The same sampling asked a row at a time: the test answers for `count` (at most 32) cells centred
// at (x, y, z[k]), bit k set when cell k counts as inside, and the sums match the cell-by-cell form.
typedef uint32_t (*PhysInsideRowTest)(float x, float y, const float *z, int count, const float *halfSize,
                                      const void *userData);
void Phys_ComputeMassPropertiesByRows(const float *mins, const float *maxs, PhysInsideRowTest inside,
                                      const void *userData, float *centre, float *moments, float *products);
struct dMass {
  float mass;
  float c[3];
  float I[3][3];
};
void dMassTranslate(dMass *m, float x, float y, float z);
void dSetZero(float *a, int n);
