// The entity sector tree: a two-dimensional tree of sectors over the map's horizontal extent that
// holds the linked entities and the static models, rebuilt at every map spawn, updated whenever the
// server links or unlinks an entity, and walked by the box query here and by the traces of
// cm_world_trace.cpp. Main thread only.
#include <cstring>

#include "collision/cm_local.h"
#include "collision/cm_world.h"
#include "core/common.h"
#include "game/game.h"
#include "models/models.h"
#include "server/server.h"

worldTree_t cm_world;

namespace {

// A sector whose larger horizontal extent is this or less gets no children: entities that small
// areas hold are few, and deeper trees cost more to walk than they save.
constexpr float CM_MIN_SECTOR_EXTENT = 512.0f;

gentity_s *CM_EntityOfNumber(int num) { return SV_GentityNum(num); }

int CM_SvEntityNumber(const svEntity_s *svEnt) { return SV_NumForSvEntity(svEnt); }

svEntity_s *CM_SvEntityOfLink(uint16_t link) { return SV_SvEntityForNum(link - 1); }

// The server's records are one array, and a link is an entity number below MAX_GENTITIES plus 1
// by construction: the walks over long lists take the array once and index it, no call a link.
const svEntity_s *CM_SvEntityRecords() { return SV_SvEntityForNum(0); }

constexpr float CM_INFINITY = __builtin_inff();

void CM_ClearBox(float *mins, float *maxs) {
  mins[0] = mins[1] = CM_INFINITY;
  maxs[0] = maxs[1] = -CM_INFINITY;
}

void CM_AddToBox(const float *fromMins, const float *fromMaxs, float *mins, float *maxs) {
  for (int i = 0; i < 2; ++i) {
    if (fromMins[i] < mins[i]) mins[i] = fromMins[i];
    if (fromMaxs[i] > maxs[i]) maxs[i] = fromMaxs[i];
  }
}

// The box of a sector's own entities; infinite when one of them has a NaN in its box, which no
// compare of the walks would pass by.
void CM_OwnEntityBox(const worldSector_t *sector, float *mins, float *maxs) {
  CM_ClearBox(mins, maxs);
  bool unordered = false;
  const svEntity_s *const records = CM_SvEntityRecords();
  for (uint16_t link = sector->entityHead; link; link = records[link - 1].nextEntityInWorldSector) {
    const svEntity_s *svEnt = &records[link - 1];
    for (int i = 0; i < 2; ++i) {
      unordered |= svEnt->absmin[i] != svEnt->absmin[i] || svEnt->absmax[i] != svEnt->absmax[i];
    }
    CM_AddToBox(svEnt->absmin, svEnt->absmax, mins, maxs);
  }
  if (unordered) {
    mins[0] = mins[1] = -CM_INFINITY;
    maxs[0] = maxs[1] = CM_INFINITY;
  }
}

// Takes a sector from the free list as a child of parent on the given side, with the split of the
// larger extent of the box; 0 when none is free.
uint16_t CM_NewChild(uint16_t parent, int side, const float *mins, const float *maxs) {
  const uint16_t num = cm_world.freeHead;
  if (!num) return 0;
  worldSector_t *child = &cm_world.sectors[num];
  cm_world.freeHead = child->parent;
  memset(child, 0, sizeof(*child));
  CM_ClearBox(child->ownMins, child->ownMaxs);
  CM_ClearBox(child->belowMins, child->belowMaxs);
  child->axis = maxs[1] - mins[1] >= maxs[0] - mins[0] ? 1 : 0;
  child->dist = (mins[child->axis] + maxs[child->axis]) * 0.5f;
  child->parent = parent;
  cm_world.sectors[parent].children[side] = num;
  worldSectorRegion_t *region = &cm_world.regions[num];
  *region = cm_world.regions[parent];
  if (region->depth < CM_WORLD_PATH_SECTORS) {
    region->path[region->depth] = parent;
    if (cm_world.sectors[parent].entityHead) region->listedAbove |= static_cast<uint16_t>(1u << region->depth);
  }
  ++region->depth;
  const worldSector_t *up = &cm_world.sectors[parent];
  if (side == 0 && up->dist > region->mins[up->axis]) region->mins[up->axis] = up->dist;
  if (side == 1 && up->dist < region->maxs[up->axis]) region->maxs[up->axis] = up->dist;
  return num;
}

// The child of sector on side, made when it is missing and the box is wide enough; 0 otherwise.
uint16_t CM_ChildForSort(uint16_t sectorNum, int side, const float *mins, const float *maxs) {
  worldSector_t *sector = &cm_world.sectors[sectorNum];
  if (sector->children[side]) return sector->children[side];
  if (!cm_world.freeHead) return 0;
  const float dx = maxs[0] - mins[0];
  const float dy = maxs[1] - mins[1];
  if ((dx > dy ? dx : dy) <= CM_MIN_SECTOR_EXTENT) return 0;
  return CM_NewChild(sectorNum, side, mins, maxs);
}

// Counts an entity added to (delta 1) or removed from (-1) the list of sectorNum in it and every
// sector above it.
void CM_CountEntityLink(uint16_t sectorNum, uint16_t link, int delta) {
  for (; sectorNum; sectorNum = cm_world.sectors[sectorNum].parent) {
    worldSector_t *sector = &cm_world.sectors[sectorNum];
    sector->entityCount = static_cast<uint16_t>(sector->entityCount + delta);
    sector->entityXor ^= link;
  }
}

// Inserts the entity in ascending number order into the list that starts at *head.
void CM_InsertEntityLink(uint16_t *head, svEntity_s *svEnt) {
  const uint16_t link = static_cast<uint16_t>(CM_SvEntityNumber(svEnt) + 1);
  svEntity_s *const records = SV_SvEntityForNum(0);
  uint16_t *at = head;
  while (*at && *at < link) at = &records[*at - 1].nextEntityInWorldSector;
  svEnt->nextEntityInWorldSector = *at;
  *at = link;
}

void CM_InsertStaticModelLink(uint16_t *head, int index) {
  const uint16_t link = static_cast<uint16_t>(index + 1);
  uint16_t *at = head;
  while (*at && *at < link) at = &cm.staticModelList[*at - 1].nextInSector;
  cm.staticModelList[index].nextInSector = *at;
  *at = link;
}

// Removes the entity from the list that starts at *head; false when it is not there.
bool CM_RemoveEntityLink(uint16_t *head, svEntity_s *svEnt) {
  const uint16_t link = static_cast<uint16_t>(CM_SvEntityNumber(svEnt) + 1);
  svEntity_s *const records = SV_SvEntityForNum(0);
  for (uint16_t *at = head; *at; at = &records[*at - 1].nextEntityInWorldSector) {
    if (*at == link) {
      *at = svEnt->nextEntityInWorldSector;
      svEnt->nextEntityInWorldSector = 0;
      return true;
    }
  }
  return false;
}

void CM_RefreshLinkData(svEntity_s *svEnt, int contents, const float *mins, const float *maxs) {
  svEnt->linkcontents = contents;
  svEnt->linkmin[0] = mins[0];
  svEnt->linkmin[1] = mins[1];
  svEnt->linkmax[0] = maxs[0];
  svEnt->linkmax[1] = maxs[1];
}

// Whether the query's box lies beside an x/y box on x or y (a NaN on either side answers no).
bool CM_AreaMisses(const areaParms_t *ap, const float *mins, const float *maxs) {
  return mins[0] > ap->maxs[0] || ap->mins[0] > maxs[0] || mins[1] > ap->maxs[1] || ap->mins[1] > maxs[1];
}

void CM_AreaEntities_r(uint16_t sectorNum, areaParms_t *ap) {
  while (sectorNum) {
    const worldSector_t *sector = &cm_world.sectors[sectorNum];
    if (!(sector->entityContents & ap->contentmask)) return;
    // A box beside a sector's subtree box lies beside every entity box below it, and one beside
    // its own box beside every entity of its list: the list's test would pass each of them by, so
    // passing them by together gives the same list in the same order.
    const bool passBy = cm_areaPassesSectorsBy;
    if (passBy && CM_AreaMisses(ap, sector->belowMins, sector->belowMaxs)) return;
    const svEntity_s *const records = CM_SvEntityRecords();
    const uint16_t head = passBy && CM_AreaMisses(ap, sector->ownMins, sector->ownMaxs) ? 0 : sector->entityHead;
    for (uint16_t link = head; link; link = records[link - 1].nextEntityInWorldSector) {
      // The x/y box of the link is the entity's own (both written by the same link), beside the
      // list's next link: an entity beside the box is passed by without reading its game record.
      const svEntity_s *svEnt = &records[link - 1];
      if (CM_AreaMisses(ap, svEnt->absmin, svEnt->absmax)) continue;
      const gentity_s *ent = CM_EntityOfNumber(link - 1);
      if (!(ent->r.contents & ap->contentmask)) continue;
      bool touches = true;
      for (int i = 0; i < 3 && touches; ++i) {
        touches = !(ent->r.absmin[i] > ap->maxs[i] || ap->mins[i] > ent->r.absmax[i]);
      }
      if (!touches) continue;
      if (ap->count == ap->maxcount) {
        Com_DPrintf(CON_CHANNEL_SERVER, "CM_AreaEntities: MAXCOUNT\n");
        return;
      }
      ap->list[ap->count++] = ent->s.number;
    }
    const int axis = sector->axis;
    if (sector->dist < ap->maxs[axis]) {
      if (ap->mins[axis] < sector->dist) {
        CM_AreaEntities_r(sector->children[0], ap);
        sectorNum = sector->children[1];
      } else {
        sectorNum = sector->children[0];
      }
    } else if (ap->mins[axis] < sector->dist) {
      sectorNum = sector->children[1];
    } else {
      return;
    }
  }
}

}  // namespace

bool cm_areaPassesSectorsBy = true;

void CM_LinkWorld() {
  memset(&cm_world, 0, sizeof(cm_world));
  CM_ModelBounds(0, cm_world.mins, cm_world.maxs);
  cm_world.freeHead = 2;
  for (int i = 2; i < CM_WORLD_SECTORS - 1; ++i) cm_world.sectors[i].parent = static_cast<uint16_t>(i + 1);
  cm_world.sectors[CM_WORLD_SECTORS - 1].parent = 0;
  worldSector_t *root = &cm_world.sectors[1];
  CM_ClearBox(root->ownMins, root->ownMaxs);
  CM_ClearBox(root->belowMins, root->belowMaxs);
  cm_world.regions[1] = {{-CM_INFINITY, -CM_INFINITY}, {CM_INFINITY, CM_INFINITY}, 0, {}, 0};
  root->axis = cm_world.maxs[1] - cm_world.mins[1] >= cm_world.maxs[0] - cm_world.mins[0] ? 1 : 0;
  root->dist = (cm_world.mins[root->axis] + cm_world.maxs[root->axis]) * 0.5f;

  for (int i = 0; i < cm.numStaticModels; ++i) {
    const cStaticModel_t *model = &cm.staticModelList[i];
    const int contents = XModelGetContents(model->xmodel);
    if (!contents) continue;
    float mins[2] = {cm_world.mins[0], cm_world.mins[1]};
    float maxs[2] = {cm_world.maxs[0], cm_world.maxs[1]};
    uint16_t sectorNum = 1;
    for (;;) {
      worldSector_t *sector = &cm_world.sectors[sectorNum];
      sector->staticContents |= contents;
      uint16_t next;
      if (model->absmin[sector->axis] > sector->dist) {
        mins[sector->axis] = sector->dist;
        next = sector->children[0];
      } else if (model->absmax[sector->axis] < sector->dist) {
        maxs[sector->axis] = sector->dist;
        next = sector->children[1];
      } else {
        break;
      }
      if (!next) break;
      sectorNum = next;
    }
    CM_InsertStaticModelLink(&cm_world.sectors[sectorNum].staticHead, i);
    CM_SortNode(sectorNum, mins, maxs);
  }
}

void CM_SortNode(uint16_t sectorNum, const float *mins, const float *maxs) {
  worldSector_t *sector = &cm_world.sectors[sectorNum];
  // A sector without children that none can be made for keeps everything it holds: nothing to
  // walk (crowds in one small sector relink often, each relink sorts their sector).
  if (!sector->children[0] && !sector->children[1]) {
    const float dx = maxs[0] - mins[0];
    const float dy = maxs[1] - mins[1];
    if (!cm_world.freeHead || (dx > dy ? dx : dy) <= CM_MIN_SECTOR_EXTENT) return;
  }
  const int axis = sector->axis;
  bool movedTo[2] = {false, false};
  const bool wasListed = sector->entityHead != 0;
  for (uint16_t *at = &sector->entityHead; *at;) {
    svEntity_s *svEnt = CM_SvEntityOfLink(*at);
    int side;
    if (sector->dist < svEnt->linkmin[axis]) {
      side = 0;
    } else if (sector->dist > svEnt->linkmax[axis]) {
      side = 1;
    } else {
      at = &svEnt->nextEntityInWorldSector;
      continue;
    }
    const uint16_t childNum = CM_ChildForSort(sectorNum, side, mins, maxs);
    sector = &cm_world.sectors[sectorNum];
    if (!childNum) {
      at = &svEnt->nextEntityInWorldSector;
      continue;
    }
    *at = svEnt->nextEntityInWorldSector;
    svEnt->nextEntityInWorldSector = 0;
    worldSector_t *child = &cm_world.sectors[childNum];
    const bool childWasListed = child->entityHead != 0;
    CM_InsertEntityLink(&child->entityHead, svEnt);
    if (!childWasListed) CM_NoteListChange(childNum, false);
    svEnt->worldSector = childNum;
    ++child->entityCount;
    child->entityXor ^= static_cast<uint16_t>(CM_SvEntityNumber(svEnt) + 1);
    child->entityContents |= CM_EntityOfNumber(CM_SvEntityNumber(svEnt))->r.contents;
    child->linkContents |= svEnt->linkcontents;
    movedTo[side] = true;
  }
  if (wasListed && !cm_world.sectors[sectorNum].entityHead) CM_NoteListChange(sectorNum, true);
  if (movedTo[0] || movedTo[1]) {
    for (int side = 0; side < 2; ++side) {
      if (movedTo[side]) CM_UpdateSectorBounds(cm_world.sectors[sectorNum].children[side]);
    }
    CM_UpdateSectorBounds(sectorNum);
    sector = &cm_world.sectors[sectorNum];
  }
  for (uint16_t *at = &sector->staticHead; *at;) {
    const int index = *at - 1;
    cStaticModel_t *model = &cm.staticModelList[index];
    int side;
    if (sector->dist < model->absmin[axis]) {
      side = 0;
    } else if (sector->dist > model->absmax[axis]) {
      side = 1;
    } else {
      at = &model->nextInSector;
      continue;
    }
    const uint16_t childNum = CM_ChildForSort(sectorNum, side, mins, maxs);
    sector = &cm_world.sectors[sectorNum];
    if (!childNum) {
      at = &model->nextInSector;
      continue;
    }
    *at = model->nextInSector;
    model->nextInSector = 0;
    worldSector_t *child = &cm_world.sectors[childNum];
    CM_InsertStaticModelLink(&child->staticHead, index);
    child->staticContents |= XModelGetContents(model->xmodel);
  }
}

namespace {

// The subtree boxes from the sector up to the root, after its own box changed; stops where a
// subtree box comes out as it was.
void CM_PropagateSectorBounds(uint16_t sectorNum) {
  for (; sectorNum; sectorNum = cm_world.sectors[sectorNum].parent) {
    worldSector_t *sector = &cm_world.sectors[sectorNum];
    float mins[2] = {sector->ownMins[0], sector->ownMins[1]};
    float maxs[2] = {sector->ownMaxs[0], sector->ownMaxs[1]};
    for (const uint16_t childNum : sector->children) {
      if (childNum) CM_AddToBox(cm_world.sectors[childNum].belowMins, cm_world.sectors[childNum].belowMaxs, mins, maxs);
    }
    if (mins[0] == sector->belowMins[0] && mins[1] == sector->belowMins[1] && maxs[0] == sector->belowMaxs[0] &&
        maxs[1] == sector->belowMaxs[1]) {
      return;
    }
    sector->belowMins[0] = mins[0];
    sector->belowMins[1] = mins[1];
    sector->belowMaxs[0] = maxs[0];
    sector->belowMaxs[1] = maxs[1];
  }
}

// Whether the own box stays exact on one side when the entity's edge moves from was to now: when
// the old edge was not the sector's extreme, or the new one reaches at least as far (lower when
// lower is true). A NaN anywhere answers no: the walk decides then.
bool CM_EdgeKeepsBox(float own, float was, float now, bool lower) {
  if (now != now) return false;
  return lower ? (was > own || now <= was) : (was < own || now >= was);
}

}  // namespace

void CM_UpdateSectorBounds(uint16_t sectorNum) {
  worldSector_t *sector = &cm_world.sectors[sectorNum];
  CM_OwnEntityBox(sector, sector->ownMins, sector->ownMaxs);
  CM_PropagateSectorBounds(sectorNum);
}

void CM_SetEntityAbsBox(svEntity_s *svEnt, const float *absmin, const float *absmax) {
  const uint16_t sectorNum = svEnt->worldSector;
  bool kept = sectorNum != 0;
  worldSector_t *sector = &cm_world.sectors[sectorNum];
  for (int i = 0; i < 2 && kept; ++i) {
    kept = CM_EdgeKeepsBox(sector->ownMins[i], svEnt->absmin[i], absmin[i], true) &&
           CM_EdgeKeepsBox(sector->ownMaxs[i], svEnt->absmax[i], absmax[i], false);
  }
  for (int i = 0; i < 2; ++i) {
    svEnt->absmin[i] = absmin[i];
    svEnt->absmax[i] = absmax[i];
  }
  if (!sectorNum) return;
  if (kept) {
    CM_AddToBox(absmin, absmax, sector->ownMins, sector->ownMaxs);
  } else {
    CM_OwnEntityBox(sector, sector->ownMins, sector->ownMaxs);
  }
}

void CM_NoteListChange(uint16_t sectorNum, bool wasListed) {
  const bool listed = cm_world.sectors[sectorNum].entityHead != 0;
  const int depth = cm_world.regions[sectorNum].depth;
  if (listed == wasListed || depth >= CM_WORLD_PATH_SECTORS) return;
  const uint16_t bit = static_cast<uint16_t>(1u << depth);
  uint16_t stack[CM_WORLD_SECTORS];
  int count = 0;
  for (uint16_t below = sectorNum;;) {
    for (const uint16_t child : cm_world.sectors[below].children) {
      if (child && count < CM_WORLD_SECTORS) stack[count++] = child;
    }
    if (!count) return;
    below = stack[--count];
    uint16_t &mask = cm_world.regions[below].listedAbove;
    mask = static_cast<uint16_t>(listed ? mask | bit : mask & ~bit);
  }
}

void CM_AddEntityToNode(svEntity_s *svEnt, uint16_t sectorNum) {
  const bool wasListed = cm_world.sectors[sectorNum].entityHead != 0;
  CM_InsertEntityLink(&cm_world.sectors[sectorNum].entityHead, svEnt);
  CM_NoteListChange(sectorNum, wasListed);
  svEnt->worldSector = sectorNum;
  CM_CountEntityLink(sectorNum, static_cast<uint16_t>(CM_SvEntityNumber(svEnt) + 1), 1);
  // The own box grows by the new entity's; a NaN in it makes the box infinite, which the walk does.
  worldSector_t *sector = &cm_world.sectors[sectorNum];
  bool ordered = true;
  for (int i = 0; i < 2; ++i) ordered = ordered && svEnt->absmin[i] == svEnt->absmin[i] && svEnt->absmax[i] == svEnt->absmax[i];
  if (!ordered) {
    CM_UpdateSectorBounds(sectorNum);
    return;
  }
  CM_AddToBox(svEnt->absmin, svEnt->absmax, sector->ownMins, sector->ownMaxs);
  CM_PropagateSectorBounds(sectorNum);
}

void CM_LinkEntity(svEntity_s *svEnt, const float *absmin, const float *absmax, int clipHandle) {
  const cmodel_t *cmod = CM_ClipHandleToModel(clipHandle);
  const int linkContents = cmod->leaf.brushContents | cmod->leaf.terrainContents;
  const int contents = CM_EntityOfNumber(CM_SvEntityNumber(svEnt))->r.contents;
  if (!linkContents) {
    CM_UnlinkEntity(svEnt);
    return;
  }
  for (;;) {
    float mins[2] = {cm_world.mins[0], cm_world.mins[1]};
    float maxs[2] = {cm_world.maxs[0], cm_world.maxs[1]};
    uint16_t sectorNum = 1;
    for (;;) {
      worldSector_t *sector = &cm_world.sectors[sectorNum];
      sector->entityContents |= contents;
      sector->linkContents |= linkContents;
      const int axis = sector->axis;
      uint16_t next;
      if (absmin[axis] > sector->dist) {
        mins[axis] = sector->dist;
        next = sector->children[0];
      } else if (absmax[axis] < sector->dist) {
        maxs[axis] = sector->dist;
        next = sector->children[1];
      } else {
        if (svEnt->worldSector == sectorNum && !(svEnt->linkcontents & ~linkContents)) {
          // Its own box was kept by CM_SetEntityAbsBox.
          CM_RefreshLinkData(svEnt, linkContents, absmin, absmax);
          CM_PropagateSectorBounds(sectorNum);
          return;
        }
        break;
      }
      if (!next) break;
      sectorNum = next;
    }
    if (!svEnt->worldSector) {
      CM_AddEntityToNode(svEnt, sectorNum);
      CM_RefreshLinkData(svEnt, linkContents, absmin, absmax);
      CM_SortNode(sectorNum, mins, maxs);
      return;
    }
    if (svEnt->worldSector != sectorNum || (svEnt->linkcontents & ~linkContents)) {
      CM_UnlinkEntity(svEnt);
      continue;
    }
    CM_RefreshLinkData(svEnt, linkContents, absmin, absmax);
    CM_PropagateSectorBounds(sectorNum);
    CM_SortNode(sectorNum, mins, maxs);
    return;
  }
}

void CM_UnlinkEntity(svEntity_s *svEnt) {
  uint16_t sectorNum = svEnt->worldSector;
  if (!sectorNum) return;
  svEnt->worldSector = 0;
  // An entity inside its sector's own box on every side leaves the box as it was: the walk over the
  // sector's list (long where many entities stand together) is needed only when it held an edge. A
  // NaN edge compares false and takes the walk.
  bool boxKept = true;
  {
    const worldSector_t *sector = &cm_world.sectors[sectorNum];
    for (int i = 0; i < 2; ++i) {
      boxKept = boxKept && svEnt->absmin[i] > sector->ownMins[i] && svEnt->absmax[i] < sector->ownMaxs[i];
    }
  }
  if (CM_RemoveEntityLink(&cm_world.sectors[sectorNum].entityHead, svEnt)) {
    CM_CountEntityLink(sectorNum, static_cast<uint16_t>(CM_SvEntityNumber(svEnt) + 1), -1);
    CM_NoteListChange(sectorNum, true);
  }
  for (;;) {
    worldSector_t *sector = &cm_world.sectors[sectorNum];
    if (sector->entityHead || sector->staticHead || sector->children[0] || sector->children[1]) break;
    sector->entityContents = 0;
    sector->linkContents = 0;
    const uint16_t parent = sector->parent;
    if (!parent) break;
    sector->parent = cm_world.freeHead;
    cm_world.freeHead = sectorNum;
    worldSector_t *up = &cm_world.sectors[parent];
    if (up->children[0] == sectorNum) up->children[0] = 0;
    if (up->children[1] == sectorNum) up->children[1] = 0;
    sectorNum = parent;
  }
  // A sector freed above held this entity alone, whose box was then its own: never kept.
  if (!boxKept) CM_UpdateSectorBounds(sectorNum);
  const svEntity_s *const records = CM_SvEntityRecords();
  const byte *const gentities = reinterpret_cast<const byte *>(CM_EntityOfNumber(0));
  const size_t gentitySize = static_cast<size_t>(reinterpret_cast<const byte *>(CM_EntityOfNumber(1)) - gentities);
  for (; sectorNum; sectorNum = cm_world.sectors[sectorNum].parent) {
    worldSector_t *sector = &cm_world.sectors[sectorNum];
    int entityContents = cm_world.sectors[sector->children[0]].entityContents |
                         cm_world.sectors[sector->children[1]].entityContents;
    int linkContents =
        cm_world.sectors[sector->children[0]].linkContents | cm_world.sectors[sector->children[1]].linkContents;
    for (uint16_t link = sector->entityHead; link; link = records[link - 1].nextEntityInWorldSector) {
      entityContents |= reinterpret_cast<const gentity_s *>(gentities + gentitySize * (link - 1))->r.contents;
      linkContents |= records[link - 1].linkcontents;
    }
    sector->entityContents = entityContents;
    sector->linkContents = linkContents;
  }
}

int CM_AreaEntities(const vec3_t mins, const vec3_t maxs, int *list, int maxcount, int contentmask) {
  areaParms_t ap;
  ap.mins = mins;
  ap.maxs = maxs;
  ap.list = list;
  ap.count = 0;
  ap.maxcount = maxcount;
  ap.contentmask = contentmask;
  CM_AreaEntities_r(1, &ap);
  return ap.count;
}
