// Physics collision maps "phys_collmaps/%s.map": the first entity's brushes, boxes and cylinders,
// counted in one pass and built in a second; brushes get their planes cleaned, their corner points,
// axial sides and edge adjacency; the whole gets bounds and mass properties. Built and kept for
// every raw model that has such a file; nothing simulates with it. Main thread only.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/ar_math.h"
#include "core/ar_parse.h"
#include "core/arshared.h"
#include "core/common.h"
#include "core/filesystem.h"
#include "models/physics.h"
#include "models/xfile_reader.h"

namespace {

// Turns the text of a collision map into a PhysCollmap whose geoms array is sized by a counting
// pass, so the building pass must accept the same layout and never store more than was counted. A
// brush starts as planes in a fixed scratch record; planes give corner points, points give bounds
// and missing axial sides, and the corners are then worked out again for the final side numbers
// before the edges are stored. Boxes and cylinders go straight into their geom. A primitive that
// fails to build makes the whole map null. Once the geoms are complete, their joint bounds are the
// grid on which the mass properties are sampled.
constexpr int COLLMAP_VERSION = 4;
constexpr int COLLMAP_PATH_MAX = 1024;
constexpr int MAX_BUILD_SIDES = 32;
constexpr int AXIAL_SIDES = 6;
constexpr float COLLMAP_AXIAL_EPSILON = 1e-7f;
constexpr float COLLMAP_DIST_EPSILON = 0.001f;
constexpr float COLLMAP_UNIT_EPSILON = 0.002f;
constexpr float COLLMAP_SAME_EPSILON = 0.001f;
constexpr float COLLMAP_SNAP_GRID = 0.25f;
constexpr float COLLMAP_SNAP_EPSILON = 0.01f;
constexpr float COLLMAP_OUTSIDE_EPSILON = 0.01f;

// The solid lies where dot(normal, point) <= distance, so normals point outwards.
struct BuildSide {
  float plane[4];  // normal, distance
};

struct BuildBrush {
  BuildSide sides[MAX_BUILD_SIDES];
  int count;
};

// The tokenizer's match: true when the next token is `text` (a mismatch is reported by it: printed
// with the flag set, a drop error without).
bool CollmapMatch(const char **cursor, const char *text, int warningOnly) {
  return Com_MatchToken(cursor, text, warningOnly) != 0;
}

// The tokenizer has reached the end of the text.
bool CollmapEof(const char *const *cursor, const char *token) { return !token[0] && !*cursor; }

// Checks a key or value that is otherwise thrown away, because a stray backslash, newline or quote
// suggests that the text around it was split in the wrong place. Empty text passes.
bool SkipEpairText(const char *text, bool key) {
  const size_t len = strlen(text);
  const char *what = key ? "key" : "value";
  if (len && text[len - 1] == '\\') {
    Com_PrintError(CON_CHANNEL_ANIM, "SkipEpair: %s '%s' ends with a '\\'\n", what, text);
    return false;
  }
  if (strchr(text, '\n')) {
    if (key) {
      Com_PrintError(CON_CHANNEL_ANIM, "SkipEpair: key '%s' contains a newline character\n", text);
    } else {
      Com_PrintError(CON_CHANNEL_ANIM, "SkipEpair: value '%s' contains a newline character (use of '\\' at end of value?)\n",
                     text);
    }
    return false;
  }
  if (strchr(text, '"')) {
    Com_PrintError(CON_CHANNEL_ANIM, "SkipEpair: %s '%s' contains a \" character, will cause parsing errors\n", what, text);
    return false;
  }
  return true;
}

// A key (already read) and its value on the same line.
bool SkipEpair(const char **cursor, const char *keyToken) {
  char key[MAX_PARSE_TOKEN_CHARS];
  Ar_strncpyz(key, keyToken, sizeof(key));
  if (!SkipEpairText(key, true)) return false;
  // The value must be on the key's line. A missing one arrives as empty text and is accepted.
  return SkipEpairText(Com_ParseOnLine(cursor), false);
}

// When the next token is `name`, the tokens of its line up to ";".
bool Map_SkipNamedFlags(const char **cursor, const char *name) {
  const char *token = Com_Parse(cursor);
  if (strcmp(token, name) != 0) {
    // The flags are optional: a different token is put back for the next reader and counts as
    // success. A line that ends before ";" is a failure.
    Com_UngetToken();
    return true;
  }
  for (;;) {
    token = Com_ParseOnLine(cursor);
    if (!token[0]) {
      Com_PrintError(CON_CHANNEL_ANIM, "missing token for '%s'", name);
      return false;
    }
    if (!strcmp(token, ";")) return true;
  }
}

// The keyword, the version and the first "{".
bool CollmapStart(const char **cursor, const char *path) {
  if (strcmp(Com_Parse(cursor), "kxmap") != 0) {
    Com_PrintError(CON_CHANNEL_ANIM, "ERROR: '%s' is missing 'kxmap' version specification\n", path);
    return false;
  }
  const char *version = Com_Parse(cursor);
  if (atoi(version) != COLLMAP_VERSION) {
    Com_PrintError(CON_CHANNEL_ANIM, "ERROR: '%s' is version '%s'; should be version '%i'\n", path, version,
                   COLLMAP_VERSION);
    return false;
  }
  // Lines between the version and the entity are skipped until one starts with "{". The cursor
  // becomes null at the end of the text, which ends the loop.
  while (*cursor) {
    const char *token = Com_Parse(cursor);
    if (!strcmp(token, "{")) return true;
    if (*cursor) Com_SkipRestOfLine(cursor);
  }
  return false;
}

// COUNT_DONE means that the text ended right after a "{"; the primitives counted until then still
// stand.
enum CollmapCount { COUNT_DONE, COUNT_PRIMITIVE, COUNT_FAILED };

// One primitive after its "{" in the counting pass.
CollmapCount CollmapSkipPrimitive(const char **cursor) {
  const char *token = Com_Parse(cursor);
  if (CollmapEof(cursor, token)) return COUNT_DONE;
  if (!strcmp(token, "curve")) {
    Com_PrintError(CON_CHANNEL_ANIM, "ERROR: cannot have curves in collision maps");
    return COUNT_FAILED;
  }
  if (!strcmp(token, "mesh")) {
    Com_PrintError(CON_CHANNEL_ANIM, "ERROR: cannot have patch terrain in collision maps");
    return COUNT_FAILED;
  }
  if (!strcmp(token, "physics_box") || !strcmp(token, "physics_cylinder")) {
    // The shape's own "{" is still unread, so the skip starts at depth 0 and ends after the inner
    // "}". The primitive's outer "}" must then follow.
    if (Com_SkipBracedSection(cursor, 0, 1)) return COUNT_FAILED;
    return CollmapMatch(cursor, "}", 1) ? COUNT_PRIMITIVE : COUNT_FAILED;
  }
  // For a brush the opening "{" is already read, hence depth 1. The token goes back first, since
  // it may itself be a brace that the depth count needs, as in an empty brush.
  Com_UngetToken();
  return Com_SkipBracedSection(cursor, 1, 1) ? COUNT_FAILED : COUNT_PRIMITIVE;
}

// The primitives of the first entity; -1 when the map fails.
int CollmapCountPrimitives(const char *text, const char *path) {
  ParseSessionScope session(path);
  const char *cursor = text;
  if (!CollmapStart(&cursor, path)) return -1;
  int count = 0;
  for (;;) {
    const char *token = Com_Parse(&cursor);
    // This "}" closes the first entity, so later entities in the file are not looked at.
    if (!strcmp(token, "}")) return count;
    if (CollmapEof(&cursor, token)) {
      Com_PrintError(CON_CHANNEL_ANIM, "ERROR: ParsePhysicsCollMap: EOF without closing brace");
      return -1;
    }
    if (strcmp(token, "{") != 0) {
      if (!SkipEpair(&cursor, token)) return -1;
      continue;
    }
    switch (CollmapSkipPrimitive(&cursor)) {
      case COUNT_DONE:
        return count;
      case COUNT_FAILED:
        return -1;
      case COUNT_PRIMITIVE:
        ++count;
        break;
    }
  }
}

// ---- brushes ----

bool RemoveDuplicateBrushPlanes(BuildBrush &brush, const char *path, int primitive) {
  // The index moves on only when a side is kept, because a removal shifts the next side into the
  // same slot.
  for (int i = 1; i < brush.count;) {
    const float *n = brush.sides[i].plane;
    // Works on the squared length, which is 1 for a unit normal. A plane that PlaneFromPoints
    // could not make has a zero normal and is off by 1, far beyond the 0.002 allowed.
    if (std::fabs(n[0] * n[0] + n[1] * n[1] + n[2] * n[2] - 1.0f) >= COLLMAP_UNIT_EPSILON) {
      Com_PrintWarning(CON_CHANNEL_ANIM, "Collmap for %s, Brush %i: degenerate plane\n", path, primitive);
      memmove(&brush.sides[i], &brush.sides[i + 1], sizeof(BuildSide) * static_cast<size_t>(brush.count - i - 1));
      --brush.count;
      continue;
    }
    bool removed = false;
    for (int j = 0; j < i; ++j) {
      const float *e = brush.sides[j].plane;
      if (std::fabs(n[0] - e[0]) < COLLMAP_SAME_EPSILON && std::fabs(n[1] - e[1]) < COLLMAP_SAME_EPSILON &&
          std::fabs(n[2] - e[2]) < COLLMAP_SAME_EPSILON && std::fabs(n[3] - e[3]) < COLLMAP_SAME_EPSILON) {
        memmove(&brush.sides[i], &brush.sides[i + 1], sizeof(BuildSide) * static_cast<size_t>(brush.count - i - 1));
        --brush.count;
        removed = true;
        break;
      }
      // Opposite normals are fine as long as there is room between the planes. With x <= 8 on one
      // side, a mirrored distance of 8 means x >= -8 and passes, while -8 means x >= 8, leaves no
      // thickness and fails the brush.
      if (std::fabs(n[0] + e[0]) < COLLMAP_SAME_EPSILON && std::fabs(n[1] + e[1]) < COLLMAP_SAME_EPSILON &&
          std::fabs(n[2] + e[2]) < COLLMAP_SAME_EPSILON && n[3] <= -e[3]) {
        Com_PrintWarning(CON_CHANNEL_ANIM, "Map %s, Brush %i: mirrored plane\n", path, primitive);
        return false;
      }
    }
    if (!removed) ++i;
  }
  return true;
}

// Corner points of the brush; -1 when there are more than `maxPoints`.
int GetPlaneIntersections(const BuildBrush &brush, SidePoint *points, int maxPoints) {
  int count = 0;
  // Tries each set of three different sides and keeps the meeting points that no other side cuts
  // off. Points are not merged: where four sides meet in one corner, up to four entries share the
  // position but name different sides.
  for (int i = 0; i < brush.count; ++i) {
    for (int j = i + 1; j < brush.count; ++j) {
      for (int k = j + 1; k < brush.count; ++k) {
        const float *planes[3] = {brush.sides[i].plane, brush.sides[j].plane, brush.sides[k].plane};
        float p[3];
        if (!IntersectPlanes(planes, p)) continue;
        SnapPointToIntersectingPlanes(planes, p, COLLMAP_SNAP_GRID, COLLMAP_SNAP_EPSILON);
        bool outside = false;
        for (int s = 0; s < brush.count && !outside; ++s) {
          // The point was made from these three planes, so only the remaining sides can cut it
          // off.
          if (s == i || s == j || s == k) continue;
          const float *pl = brush.sides[s].plane;
          outside = p[0] * pl[0] + p[1] * pl[1] + p[2] * pl[2] - pl[3] > COLLMAP_OUTSIDE_EPSILON;
        }
        if (outside) continue;
        // Checked before storing, so a brush with exactly maxPoints corners still succeeds.
        if (count == maxPoints) {
          Com_PrintError(CON_CHANNEL_ANIM,
                         "More than %i points from plane intersections on %i-sided brush.  Simplify the collision "
                         "geometry.\n",
                         maxPoints, brush.count);
          return -1;
        }
        SidePoint &out = points[count++];
        memcpy(out.xyz, p, sizeof(p));
        out.sides[0] = i;
        out.sides[1] = j;
        out.sides[2] = k;
      }
    }
  }
  return count;
}

// Reads the sides of one brush after its "{" and builds it; null when the map fails.
PhysCollmapBrush *CollmapParseBrush(const char **cursor, const char *path, int primitive, void *(*alloc)(int)) {
  const char *token = Com_Parse(cursor);
  // The order is fixed: an optional "layer" line, then "contents", then "toolFlags". A header in
  // another order would be taken for a side and fail the "(" test below.
  if (!strcmp(token, "layer")) {
    Com_ParseOnLine(cursor);
  } else {
    Com_UngetToken();
  }
  if (!Map_SkipNamedFlags(cursor, "contents") || !Map_SkipNamedFlags(cursor, "toolFlags")) return nullptr;
  // Static scratch, like the points and windings below: each call overwrites it, so brushes are
  // built one at a time and nothing in the result may point into it.
  static BuildBrush brush;
  brush.count = 0;
  for (;;) {
    token = Com_Parse(cursor);
    if (!strcmp(token, "}")) break;
    if (strcmp(token, "(") != 0) {
      Com_PrintError(CON_CHANNEL_ANIM, "ERROR: physics collmap '%s', brush %i: a side must be three points in parentheses\n",
                     path, primitive);
      return nullptr;
    }
    if (brush.count == MAX_BUILD_SIDES) {
      Com_PrintError(CON_CHANNEL_ANIM,
                     "ERROR: MAX_BUILD_SIDES (%i) -- brush too many sides.  Simplify the collision geometry.",
                     MAX_BUILD_SIDES);
      return nullptr;
    }
    float pts[3][3];
    for (int p = 0; p < 3; ++p) {
      // The first "(" was taken by the loop above, so only the second and third points read their
      // own. A null token records a bad parenthesis until the whole side has been read.
      if (p && strcmp(Com_Parse(cursor), "(") != 0) token = nullptr;
      for (float &v : pts[p]) v = Com_ParseFloat(cursor);
      if (strcmp(Com_Parse(cursor), ")") != 0) token = nullptr;
    }
    if (!token) {
      Com_PrintError(CON_CHANNEL_ANIM, "ERROR: physics collmap '%s', brush %i: a side must be three points in parentheses\n",
                     path, primitive);
      return nullptr;
    }
    // What follows the three points on the line is not used.
    Com_SkipRestOfLine(cursor);
    float *plane = brush.sides[brush.count++].plane;
    // A failed plane is zeroed so that no leftover of an earlier brush remains in the slot and the
    // length test can recognise it.
    if (!PlaneFromPoints(plane, pts[0], pts[1], pts[2])) memset(plane, 0, sizeof(float[4]));
    for (int a = 0; a < 3; ++a) {
      // Nearly axial normals become exact, with the other two components zero. The search for
      // axial sides below compares with ==, so without this it could miss one and add a second
      // side beside it.
      if (std::fabs(plane[a] - 1.0f) < COLLMAP_AXIAL_EPSILON || std::fabs(plane[a] + 1.0f) < COLLMAP_AXIAL_EPSILON) {
        const float sign = plane[a] > 0 ? 1.0f : -1.0f;
        plane[0] = plane[1] = plane[2] = 0.0f;
        plane[a] = sign;
        break;
      }
    }
    const float whole = Ar_rint(plane[3]);
    // A distance within 0.001 of a whole number is taken as that number: 63.9995 becomes 64, while
    // 63.99 stays.
    if (std::fabs(plane[3] - whole) < COLLMAP_DIST_EPSILON) plane[3] = whole;
  }
  if (!RemoveDuplicateBrushPlanes(brush, path, primitive) || !brush.count) return nullptr;

  static SidePoint points[BRUSH_MAX_POINTS];
  int pointCount = GetPlaneIntersections(brush, points, BRUSH_MAX_POINTS);
  // No corner at all means that the planes do not enclose anything, so there are no bounds to
  // take.
  if (pointCount <= 0) return nullptr;
  float mins[3], maxs[3];
  for (int a = 0; a < 3; ++a) mins[a] = maxs[a] = points[0].xyz[a];
  for (int i = 1; i < pointCount; ++i) {
    for (int a = 0; a < 3; ++a) {
      if (points[i].xyz[a] < mins[a]) mins[a] = points[i].xyz[a];
      if (points[i].xyz[a] > maxs[a]) maxs[a] = points[i].xyz[a];
    }
  }
  // Axial sides into slots 0 to 5: x-, x+, y-, y+, z-, z+.
  for (int a = 0; a < 3; ++a) {
    for (int s = 0; s < 2; ++s) {
      const float sign = s ? 1.0f : -1.0f;
      const int slot = 2 * a + s;
      int found = -1;
      // Earlier slots hold axial sides of other directions, so a match lies at this slot or after
      // it and the swap below cannot disturb a finished slot.
      for (int i = 0; i < brush.count && found < 0; ++i) found = brush.sides[i].plane[a] == sign ? i : -1;
      if (found < 0) {
        if (brush.count == MAX_BUILD_SIDES) {
          Com_PrintError(CON_CHANNEL_ANIM, "ERROR: MAX_BUILD_SIDES for physics collmap %s, Brush %i\n", path, primitive);
          return nullptr;
        }
        float *plane = brush.sides[brush.count].plane;
        plane[0] = plane[1] = plane[2] = 0.0f;
        plane[a] = sign;
        // A missing axial side is laid on the bounds, so it touches the brush without cutting it.
        // The distance is measured along the normal, hence the minus sign: a minimum of -16 gives
        // the plane -x <= 16.
        plane[3] = s ? maxs[a] : -mins[a];
        found = brush.count++;
      }
      // Swapping, rather than overwriting, keeps the side that stood in this slot. When the match
      // is already in place the swap changes nothing.
      const BuildSide t = brush.sides[slot];
      brush.sides[slot] = brush.sides[found];
      brush.sides[found] = t;
    }
  }
  // Must run again: the swaps changed the side numbers held in the points, and added sides bring
  // new corners. The windings below identify edges by those numbers.
  pointCount = GetPlaneIntersections(brush, points, BRUSH_MAX_POINTS);
  if (pointCount < 0) return nullptr;
  static SideAdjacency windings[MAX_BUILD_SIDES];
  int totalEdges = 0;
  for (int s = 0; s < brush.count; ++s) {
    if (!BuildBrushdAdjacencyWindingForSide(brush.sides[s].plane, s, points, pointCount, &windings[s],
                                            BRUSH_MAX_SIDE_EDGES)) {
      // A side without a winding stays in the list with no edges, because dropping it would shift
      // the numbers the other sides use for their neighbours.
      windings[s].edgeCount = 0;
    }
    totalEdges += windings[s].edgeCount;
  }
  if (!totalEdges) return nullptr;

  auto *out = static_cast<PhysCollmapBrush *>(alloc(sizeof(PhysCollmapBrush)));
  memcpy(out->mins, mins, sizeof(mins));
  memcpy(out->maxs, maxs, sizeof(maxs));
  // Slots 0 to 5 are always filled by now, so this cannot be negative. A brush with axial sides
  // only gives 0 and skips both arrays, whose pointers then keep what alloc left in them.
  const int nonAxial = brush.count - AXIAL_SIDES;
  out->numsides = static_cast<uint32_t>(nonAxial);
  out->totalEdgeCount = static_cast<uint32_t>(totalEdges);
  out->baseAdjacentSide = static_cast<uint8_t *>(alloc(totalEdges));
  if (nonAxial) {
    out->sides = static_cast<PhysCollmapSide *>(alloc(static_cast<int>(sizeof(PhysCollmapSide)) * nonAxial));
    out->planes = static_cast<PhysCollmapPlane *>(alloc(static_cast<int>(sizeof(PhysCollmapPlane)) * nonAxial));
  }
  int at = 0;
  for (int s = 0; s < brush.count; ++s) {
    const SideAdjacency &w = windings[s];
    if (s < AXIAL_SIDES) {
      // The low bit picks minus or plus and the rest the axis: slot 3, y+, goes to [1][1] and slot
      // 4, z-, to [0][2].
      out->firstAdjacentSideOffsets[s & 1][s >> 1] = static_cast<uint16_t>(at);
      out->edgeCount[s & 1][s >> 1] = static_cast<uint8_t>(w.edgeCount);
    } else {
      PhysCollmapPlane &plane = out->planes[s - AXIAL_SIDES];
      memcpy(plane.normal, brush.sides[s].plane, sizeof(plane.normal));
      plane.dist = brush.sides[s].plane[3];
      PhysCollmapSide &side = out->sides[s - AXIAL_SIDES];
      side.plane = &plane;
      side.firstAdjacentSideOffset = static_cast<uint16_t>(at);
      side.edgeCount = static_cast<uint8_t>(w.edgeCount);
    }
    // Neighbour lists lie end to end in side order, each found by its offset and edge count. For a
    // plain box, six sides of four edges give 24 entries at offsets 0, 4, 8 and so on. Entries use
    // the full numbering, axial sides included, so entry 6 means sides[0]; numbers stay below 32
    // and fit a byte.
    for (int e = 0; e < w.edgeCount; ++e) out->baseAdjacentSide[at++] = static_cast<uint8_t>(w.sides[e]);
  }
  return out;
}

// ---- boxes and cylinders ----

void CollmapReadRow(const char **cursor, float *out) {
  // Only the first number may start on a new line; the other two must follow on that line.
  out[0] = Com_ParseFloat(cursor);
  out[1] = Com_ParseFloatOnLine(cursor);
  out[2] = Com_ParseFloatOnLine(cursor);
}

void CollmapReadOnLine(const char **cursor, float *out, int count) {
  for (int i = 0; i < count; ++i) out[i] = Com_ParseFloatOnLine(cursor);
}

// Expects the "{" after the keyword, then direction, centre, height and radius, with the numbers
// after the first on one line.
bool CollmapParseCylinder(const char **cursor, PhysCollmapGeom &geom) {
  if (strcmp(Com_Parse(cursor), "{") != 0) {
    Com_PrintError(CON_CHANNEL_ANIM, "Expecting '{' while parsing physics cylinder");
    return false;
  }
  geom.type = PHYS_GEOM_CYLINDER;
  float dir[3];
  CollmapReadRow(cursor, dir);
  CollmapReadOnLine(cursor, geom.offset, 3);
  const float height = Com_ParseFloatOnLine(cursor);
  const float radius = Com_ParseFloatOnLine(cursor);
  // Height 64 and radius 16 are stored as 32, 16, 0: the half height along the axis, then the full
  // radius. CollmapGeomBounds relies on this layout.
  geom.halfLengths[0] = height * 0.5f;
  geom.halfLengths[1] = radius;
  geom.halfLengths[2] = 0.0f;
  CollmapMatch(cursor, "}", 0);
  float angles[3];
  // The direction becomes angles and then three axes, so orientation row 0 runs along the
  // cylinder, matching the half height in halfLengths[0].
  vectoangles(dir, angles);
  AnglesToAxis(angles, geom.orientation);
  // The first "}" closed the shape; this one closes the primitive, whose "{" the caller has read.
  CollmapMatch(cursor, "}", 0);
  return true;
}

// The rows of the orientation may each start a new line, but the centre and the half lengths must
// continue on the line of the third row. Both closing braces are read here, as for a cylinder.
bool CollmapParseBox(const char **cursor, PhysCollmapGeom &geom) {
  if (strcmp(Com_Parse(cursor), "{") != 0) return false;
  geom.type = PHYS_GEOM_BOX;
  for (float *row : geom.orientation) CollmapReadRow(cursor, row);
  CollmapReadOnLine(cursor, geom.offset, 3);
  CollmapReadOnLine(cursor, geom.halfLengths, 3);
  CollmapMatch(cursor, "}", 0);
  CollmapMatch(cursor, "}", 0);
  return true;
}

// Widens mins and maxs to take in one geom, so the caller has to start them inverted.
void CollmapGeomBounds(const PhysCollmapGeom &geom, float *mins, float *maxs) {
  if (geom.type == PHYS_GEOM_BRUSH) {
    for (int a = 0; a < 3; ++a) {
      if (geom.brush->mins[a] < mins[a]) mins[a] = geom.brush->mins[a];
      if (geom.brush->maxs[a] > maxs[a]) maxs[a] = geom.brush->maxs[a];
    }
    return;
  }
  // A cylinder reaches its radius on both of its cross axes.
  const bool cylinder = geom.type == PHYS_GEOM_CYLINDER;
  const float h[3] = {geom.halfLengths[0], geom.halfLengths[1], cylinder ? geom.halfLengths[1] : geom.halfLengths[2]};
  for (int j = 0; j < 3; ++j) {
    // The reach along a world axis is the sum of what each turned half length adds to it. A box
    // with half lengths 10, 10, 5 turned 45 degrees about z reaches 7.07 + 7.07 = 14.14 along x.
    const float r = std::fabs(geom.orientation[0][j] * h[0]) + std::fabs(geom.orientation[1][j] * h[1]) +
                    std::fabs(geom.orientation[2][j] * h[2]);
    if (geom.offset[j] - r < mins[j]) mins[j] = geom.offset[j] - r;
    if (geom.offset[j] + r > maxs[j]) maxs[j] = geom.offset[j] + r;
  }
}

}  // namespace

// The cursor must stand at the start of the text, and count is the capacity of the geoms array.
// Returns null when the header, a key or a primitive fails; an early end of the text just gives a
// shorter map.
PhysCollmap *Xmodel_ParsePhysicsCollMap(const char **cursor, const char *path, int count, void *(*alloc)(int)) {
  if (!CollmapStart(cursor, path)) return nullptr;
  auto *map = static_cast<PhysCollmap *>(alloc(sizeof(PhysCollmap)));
  map->geoms = static_cast<PhysCollmapGeom *>(alloc(static_cast<int>(sizeof(PhysCollmapGeom)) * count));
  int read = 0;
  while (read < count) {
    const char *token = Com_Parse(cursor);
    if (CollmapEof(cursor, token) || !strcmp(token, "}")) break;
    if (strcmp(token, "{") != 0) {
      if (!SkipEpair(cursor, token)) return nullptr;
      continue;
    }
    // The keyword decides the shape. A brush has none, so its first token is put back for
    // CollmapParseBrush.
    token = Com_Parse(cursor);
    if (CollmapEof(cursor, token)) break;
    PhysCollmapGeom &geom = map->geoms[read];
    if (!strcmp(token, "physics_cylinder")) {
      if (!CollmapParseCylinder(cursor, geom)) return nullptr;
    } else if (!strcmp(token, "physics_box")) {
      if (!CollmapParseBox(cursor, geom)) return nullptr;
    } else {
      Com_UngetToken();
      geom.type = PHYS_GEOM_BRUSH;
      geom.brush = CollmapParseBrush(cursor, path, read, alloc);
      if (!geom.brush) return nullptr;
    }
    ++read;
  }
  // Set before the sampling below, which receives the map itself as its user data.
  map->count = static_cast<uint32_t>(read);
  // Inverted limits let the first geom set all six bounds. With no geom they stay inverted, which
  // is why the sampling is skipped then.
  float mins[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, maxs[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (int i = 0; i < read; ++i) CollmapGeomBounds(map->geoms[i], mins, maxs);
  if (read) {
    Phys_ComputeMassPropertiesByRows(mins, maxs, IsBoxInGeomRow, map, map->centerOfMass, map->momsOfInertia,
                                     map->prodsOfInertia);
  }
  return map;
}

PhysCollmap *XModel_LoadPhysicsCollMap(const char *name, void *(*alloc)(int)) {
  char path[COLLMAP_PATH_MAX];
  if (!XFilePath(path, sizeof(path), "phys_collmaps/%s.map", name)) {
    Com_PrintError(CON_CHANNEL_ANIM, "ERROR: filename '%s' too long\n", path);
    return nullptr;
  }
  void *buffer = nullptr;
  const int len = FS_ReadFile(path, &buffer);
  // A file that cannot be read gives null without a message, unlike an empty one.
  if (len < 0) return nullptr;
  if (len == 0) {
    FS_FreeFile(buffer);
    Com_PrintError(CON_CHANNEL_ANIM, "ERROR: physics collmap '%s' has 0 length\n", path);
    return nullptr;
  }
  // Frees the file on each return from here on. The parse session is declared later and so ends
  // first, while the text still exists.
  struct Buffer {
    void *p;
    ~Buffer() { FS_FreeFile(p); }
  } owned{buffer};
  const char *text = static_cast<const char *>(buffer);
  const int count = CollmapCountPrimitives(text, path);
  // Covers both a failed count, -1, and an entity without primitives, 0.
  if (count <= 0) return nullptr;
  // The building pass starts again at the top of the text in a session of its own; the one used
  // for counting ended with that function.
  ParseSessionScope session(path);
  const char *cursor = text;
  return Xmodel_ParsePhysicsCollMap(&cursor, path, count, alloc);
}
