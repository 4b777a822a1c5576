// Console commands that show the collision data: "cm_printall" writes the clip map's counts,
// content flags and mesh trees to cm_debug.log, "readbrushbsp" lists the brushes of the map file
// while one is held. Main thread.
#include "collision/cm_bsp.h"
#include "collision/cm_local.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/filesystem.h"

namespace {

// The open call and the error message both take the name from here, so the message names the file
// that was tried.
constexpr char CM_DEBUG_LOG[] = "cm_debug.log";

// Builds the run in a local buffer of 96 characters, so count must lie in 0 to 95 to leave room
// for the terminating zero; the longest run asked for here is 89. No line break is written, so
// whatever is printed next continues on the same line.
void CM_DebugLine(FileHandle f, char c, int count) {
  char line[96];
  for (int i = 0; i < count; ++i) line[i] = c;
  line[count] = '\0';
  FS_Printf(f, "%s", line);
}

// The end of a section: a blank line, the line of used flags, a blank line and a rule.
void CM_DebugSectionEnd(FileHandle f, const char *usedLine, int dashes) {
  FS_Printf(f, "\n%s\n", usedLine);
  CM_DebugLine(f, '-', dashes);
}

// Reads only the counters of the clip map and follows none of its arrays.
void CM_DebugSummary(FileHandle f) {
  // After a shutdown the name's text lay in the released hunk: only a map in use names itself.
  FS_Printf(f, "ClipMap %s contains:\n", cm.isInUse && cm.name ? cm.name : "");
  FS_Printf(f, "Planes: %d\n", cm.numPlanes);
  FS_Printf(f, "StaticModels: %d\n", cm.numStaticModels);
  FS_Printf(f, "Materials: %d\n", cm.numMaterials);
  FS_Printf(f, "BrushSides: %d\n", cm.numBrushSides);
  FS_Printf(f, "BrushEdges: %d\n", cm.numBrushEdges);
  FS_Printf(f, "Nodes: %d\n", cm.numNodes);
  FS_Printf(f, "Leafs: %d\n", cm.numLeafs);
  FS_Printf(f, "LeafbrushNodes: %d\n", cm.numLeafBrushNodes);
  FS_Printf(f, "LeafBrushes: %d\n", cm.numLeafBrushes);
  FS_Printf(f, "LeafSurfaces: %d\n", cm.numLeafSurfaces);
  FS_Printf(f, "Verticles: %d\n", cm.numVerts);
  // The counter holds triangles, and triIndices has three entries for each: 100 printed here
  // stands for 300 indices.
  FS_Printf(f, "TriIndices: %d\n", cm.numTriangles);
  FS_Printf(f, "CollisionBorders: %d\n", cm.numBorders);
  FS_Printf(f, "CollisionPartitions: %d\n", cm.numPartitions);
  FS_Printf(f, "CollisionAabbTrees: %d\n", cm.numAabbTrees);
  FS_Printf(f, "SubModels cmodels: %d\n", static_cast<int>(cm.numSubModels));
  // The box brush is not counted: in a map built from a map file it is the record at index
  // numBrushes.
  FS_Printf(f, "Brushes: %d\n", cm.numBrushes);
  FS_Printf(f, "Clusters: %d\n", cm.numClusters);
  FS_Printf(f, "dynEnts0: %d\n", cm.dynEntCount[0]);
  FS_Printf(f, "dynEnt1: %d\n", cm.dynEntCount[1]);
  FS_Printf(f, "\n");
}

void CM_DebugMaterials(FileHandle f) {
  FS_Printf(f, "--------------- MaterialInfo --------------------\n");
  // Both masks gather by OR, so a bit is set at the end if at least one material has it: 0x01 and
  // 0x20 give 0x21.
  int surfaceFlags = 0;
  int contentFlags = 0;
  for (int i = 0; i < cm.numMaterials; ++i) {
    const dmaterial_t &m = cm.materials[i];
    FS_Printf(f, "%s surf: 0x%08x cont: 0x%08x\n", m.name, m.surfaceFlags, m.contentFlags);
    surfaceFlags |= m.surfaceFlags;
    contentFlags |= m.contentFlags;
  }
  CM_DebugSectionEnd(f, va("used surface flags: 0x%08x\nused content flags: 0x%08x\n", surfaceFlags, contentFlags), 49);
}

void CM_DebugLeafBrushNodes(FileHandle f) {
  FS_Printf(f, "--------------- CLeafBrushNodes ------------------\n");
  int contents = 0;
  // Record 0 is no tree's node, since a leafBrushNode of 0 means a leaf without brushes. A
  // map-file build puts the box hull's node last with contents -1, which makes the OR of this
  // section 0xffffffff.
  for (int i = 0; i < cm.numLeafBrushNodes; ++i) {
    FS_Printf(f, "Count: %d cont: 0x%08x\n", cm.leafBrushNodes[i].leafBrushCount, cm.leafBrushNodes[i].contents);
    contents |= cm.leafBrushNodes[i].contents;
  }
  CM_DebugSectionEnd(f, va("used content flags: 0x%08x\n", contents), 49);
}

void CM_DebugBrushes(FileHandle f) {
  FS_Printf(f, "-------------------- CBrush ----------------------\n");
  int contents = 0;
  // The loop ends before the box brush, whose contents of -1 would set every bit of the mask and
  // hide which flags the map's own brushes use.
  for (int i = 0; i < cm.numBrushes; ++i) {
    FS_Printf(f, "cont: 0x%08x\n", cm.brushes[i].contents);
    contents |= cm.brushes[i].contents;
  }
  CM_DebugSectionEnd(f, va("used content flags: 0x%08x\n", contents), 49);
}

void CM_DebugLeafs(FileHandle f) {
  FS_Printf(f, "-------------------- cLeaf ----------------------\n");
  int brushContents = 0;
  int terrainContents = 0;
  for (int i = 0; i < cm.numLeafs; ++i) {
    const cLeaf_t &leaf = cm.leafs[i];
    FS_Printf(f, "brushContents: 0x%08x  terrainContents: 0x%08x\n", leaf.brushContents, leaf.terrainContents);
    brushContents |= leaf.brushContents;
    terrainContents |= leaf.terrainContents;
  }
  CM_DebugSectionEnd(f, va("used content flags: 0x%08x  0x%08x\n", brushContents, terrainContents), 47);
}

void CM_DebugSubModels(FileHandle f) {
  FS_Printf(f, "------------- SubModels.cLeaf -----------------\n");
  int contents = 0;
  // Starts at 0, so the world model is listed along with the inline models.
  for (unsigned int i = 0; i < cm.numSubModels; ++i) {
    FS_Printf(f, "brushContents: 0x%08x\n", cm.cmodels[i].leaf.brushContents);
    contents |= cm.cmodels[i].leaf.brushContents;
  }
  CM_DebugSectionEnd(f, va("used content flags: 0x%08x\n", contents), 47);
}

void CM_DebugAabbTrees(FileHandle f) {
  // The title is framed to the width of the full rows: 32 stars, 11 characters of text and 46
  // stars make 89.
  CM_DebugLine(f, '*', 89);
  CM_DebugLine(f, '*', 32);
  FS_Printf(f, " AABB-Tree ");
  CM_DebugLine(f, '*', 46);
  CM_DebugLine(f, '*', 89);
  // Goes through the array in index order instead of descending from parents, so each record is
  // printed once and the links between them show only as numbers.
  for (int i = 0; i < cm.numAabbTrees; ++i) {
    const CollisionAabbTree &tree = cm.aabbTrees[i];
    FS_Printf(f, "AABBTree num=%d, Mat: %s, childs=%d, firstChild=%d\n", i, cm.materials[tree.materialIndex].name,
              tree.childCount, static_cast<int>(tree.u.firstChildIndex));
    // childCount decides which index in u applies: records with children have no triangles of
    // their own, and partitionIndex may be followed only when the count is 0.
    if (tree.childCount) continue;
    const CollisionPartition &partition = cm.partitions[tree.u.partitionIndex];
    // The count is read as a signed byte: partitions of 128 and more triangles list none.
    const int triangles = static_cast<int8_t>(partition.triCount);
    for (int t = 0; t < triangles; ++t) {
      for (int corner = 0; corner < 3; ++corner) {
        // firstTri counts triangles, not indices, hence the factor 3: with firstTri 10, t 2 and
        // corner 1 the entry read is 3 * 12 + 1 = 37.
        const float *v = cm.verts[cm.triIndices[3 * (partition.firstTri + t) + corner]];
        FS_Printf(f, "Vertex%d: %g %g %g\n", corner + 1, double(v[0]), double(v[1]), double(v[2]));
      }
    }
  }
}

// All sections write in turn to one handle, which is closed after the last; a failed open returns
// before anything is written.
void CM_DebugDoAll_f() {
  FileHandle f = FS_FOpenFileWrite(CM_DEBUG_LOG);
  if (f <= 0) {
    Com_PrintError(CON_CHANNEL_DONT_FILTER, "Couldn't write file %s\n", CM_DEBUG_LOG);
    return;
  }
  CM_DebugSummary(f);
  CM_DebugMaterials(f);
  CM_DebugLeafBrushNodes(f);
  CM_DebugBrushes(f);
  CM_DebugLeafs(f);
  CM_DebugSubModels(f);
  CM_DebugAabbTrees(f);
  FS_FCloseFile(f);
}

void CM_ReadBrushBsp_f() {
  // The brushes come from the held file's lump, not from cm, so this test has to precede the lump
  // request.
  if (!Com_IsBspLoaded()) {
    Com_Printf(CON_CHANNEL_SYSTEM, "readbrushbsp: no map file is held (only while a map loads from its map file)\n");
    return;
  }
  uint32_t count;
  const LumpView<dbrush_t> brushes = {static_cast<const byte *>(Com_GetBspLump(LUMP_BRUSHES, sizeof(dbrush_t), &count))};
  for (uint32_t i = 0; i < count; ++i) {
    const dbrush_t brush = brushes[i];
    Com_Printf(CON_CHANNEL_SYSTEM, "Mat: %d, numSides: %d\n", brush.materialNum, brush.numSides);
  }
}

}  // namespace

// The handlers are local to this file, so the commands can be reached only once this has
// registered them.
void CM_DebugInit() {
  Cmd_AddCommand("cm_printall", CM_DebugDoAll_f);
  Cmd_AddCommand("readbrushbsp", CM_ReadBrushBsp_f);
}
