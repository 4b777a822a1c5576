// The ground and wheel traces of a ground vehicle, kept from one think to the next: a parked
// vehicle asks the same traces every frame, and while nothing they could meet has changed their
// answers are the ones it already has. Main thread only; the traces themselves are the world's.
#include <cstring>

#include "collision/collision.h"
#include "game/g_local.h"
#include "gameworld/g_vehicles_local.h"
#include "server/server.h"

namespace {

// A trace's answer depends on the static world and on the entities its swept box reaches. The
// answers are reused only while at most one entity other than the vehicle lies near the traces:
// with two, which of them a trace reports on a tie follows the order of the world's sector lists,
// which a relink elsewhere can change without changing either entity.
constexpr int VEH_KEPT_NEIGHBOURS = 1;
// Room around the traces' swept boxes for the neighbourhood: wider than any rounding of the box
// tests the traces make, so that every entity they could reach is listed.
constexpr float VEH_NEIGHBOUR_MARGIN = 8.0f;
// Room for every entity, so that the list never reaches its end (and never says so).
constexpr int VEH_NEIGHBOUR_LIST = MAX_GENTITIES_GAME;

struct VehTraceKey {
  float start[3];
  float end[3];
  float mins[3];
  float maxs[3];
  int passEntityNum;
  int passOwner;
  int contentmask;
};

// What a trace reads of an entity it meets.
struct VehNeighbour {
  int number;
  int contents;
  int linkContents;
  int isBrushModel;
  int svFlags;
  int index;
  int owner;
  float mins[3];
  float maxs[3];
  float absmin[3];
  float absmax[3];
  float origin[3];
  float angles[3];
};

struct VehTraceMemo {
  int entityNumber;  // the vehicle the traces are of
  bool ready;        // the neighbourhood was taken after the last think's traces
  bool unchanged;    // this think: the neighbourhood is as it was taken
  bool traced;       // this think asked a trace again
  bool stored[VEH_TRACE_SLOTS];
  VehTraceKey keys[VEH_TRACE_SLOTS];
  trace_t results[VEH_TRACE_SLOTS];
  float boxMins[3];
  float boxMaxs[3];
  int mask;
  int neighbourCount;
  VehNeighbour neighbours[VEH_KEPT_NEIGHBOURS];
};

VehTraceMemo s_traceMemos[MAX_VEHICLES];
VehTraceMemo *s_activeMemo;
int s_reuseMode = VEH_TRACES_KEPT;
int s_keptAnswers;
int s_wrongAnswers;

VehTraceMemo *VEH_MemoOf(const vehicle_t *veh) { return &s_traceMemos[veh - G_GetVehicleSlots()]; }

VehNeighbour VEH_NeighbourOf(const gentity_s *other) {
  VehNeighbour n;
  memset(&n, 0, sizeof(n));
  n.number = other->s.number;
  n.contents = other->r.contents;
  n.linkContents = SV_SvEntityForGentity(other)->linkcontents;
  n.isBrushModel = other->r.isBrushModel;
  n.svFlags = other->r.svFlags;
  n.index = other->s.index;
  n.owner = other->r.ownerNum.isDefined() ? other->r.ownerNum.entnum() : -1;
  for (int i = 0; i < 3; ++i) {
    n.mins[i] = other->r.mins[i];
    n.maxs[i] = other->r.maxs[i];
    n.absmin[i] = other->r.absmin[i];
    n.absmax[i] = other->r.absmax[i];
    n.origin[i] = other->r.worldOrigin[i];
    n.angles[i] = other->r.worldAngles[i];
  }
  return n;
}

// The entities of the kept box other than the vehicle, in the list's own order.
int VEH_ListNeighbours(const VehTraceMemo *memo, int *list) {
  const int count = CM_AreaEntities(memo->boxMins, memo->boxMaxs, list, VEH_NEIGHBOUR_LIST, memo->mask);
  int n = 0;
  for (int i = 0; i < count; ++i) {
    if (list[i] != memo->entityNumber) list[n++] = list[i];
  }
  return n;
}

int s_neighbourList[VEH_NEIGHBOUR_LIST];

bool VEH_NeighbourhoodUnchanged(const VehTraceMemo *memo) {
  int *list = s_neighbourList;
  const int count = VEH_ListNeighbours(memo, list);
  if (count != memo->neighbourCount) return false;
  for (int i = 0; i < count; ++i) {
    const VehNeighbour now = VEH_NeighbourOf(&g_entities[list[i]]);
    if (memcmp(&now, &memo->neighbours[i], sizeof(now))) return false;
  }
  return true;
}

// Takes the neighbourhood of this think's traces; a vehicle with too many neighbours keeps none.
void VEH_TakeNeighbourhood(VehTraceMemo *memo) {
  memo->ready = false;
  bool any = false;
  memo->mask = 0;
  for (int s = 0; s < VEH_TRACE_SLOTS; ++s) {
    if (!memo->stored[s]) continue;
    const VehTraceKey &k = memo->keys[s];
    for (int i = 0; i < 3; ++i) {
      const float lo = (k.start[i] < k.end[i] ? k.start[i] : k.end[i]) + k.mins[i] - VEH_NEIGHBOUR_MARGIN;
      const float hi = (k.start[i] < k.end[i] ? k.end[i] : k.start[i]) + k.maxs[i] + VEH_NEIGHBOUR_MARGIN;
      // Written so that a NaN leaves the box unusable rather than narrow.
      if (!any || !(lo >= memo->boxMins[i])) memo->boxMins[i] = lo;
      if (!any || !(hi <= memo->boxMaxs[i])) memo->boxMaxs[i] = hi;
      if (lo != lo || hi != hi) return;
    }
    memo->mask |= k.contentmask;
    any = true;
  }
  if (!any) return;
  int *list = s_neighbourList;
  const int count = VEH_ListNeighbours(memo, list);
  if (count > VEH_KEPT_NEIGHBOURS) return;
  for (int i = 0; i < count; ++i) memo->neighbours[i] = VEH_NeighbourOf(&g_entities[list[i]]);
  memo->neighbourCount = count;
  memo->ready = true;
}

}  // namespace

void VEH_SetTraceReuse(int mode) {
  s_reuseMode = mode;
  s_keptAnswers = s_wrongAnswers = 0;
}

void VEH_KeptTraceCounts(int *kept, int *wrong) {
  *kept = s_keptAnswers;
  *wrong = s_wrongAnswers;
}

void VEH_ForgetTraces(const vehicle_t *veh) {
  VehTraceMemo *memo = VEH_MemoOf(veh);
  memset(memo, 0, sizeof(*memo));
  memo->entityNumber = ENTITYNUM_NONE_GAME;
  if (s_activeMemo == memo) s_activeMemo = nullptr;
}

void VEH_BeginTraces(const gentity_s *ent, const vehicle_t *veh, bool still) {
  VehTraceMemo *memo = VEH_MemoOf(veh);
  s_activeMemo = nullptr;
  // Player numbers take the team rules of player clipping, which read more than this keeps.
  if (memo->entityNumber != ent->s.number || ent->s.number < GAME_MAX_CLIENTS) {
    VEH_ForgetTraces(veh);
    memo->entityNumber = ent->s.number;
  }
  if (!still || ent->s.number < GAME_MAX_CLIENTS) {
    memo->ready = false;
    return;
  }
  memo->unchanged = s_reuseMode != VEH_TRACES_TRACED && memo->ready && VEH_NeighbourhoodUnchanged(memo);
  // Answers of a changed neighbourhood are forgotten, also those this think will not ask again.
  if (!memo->unchanged) memset(memo->stored, 0, sizeof(memo->stored));
  memo->traced = false;
  s_activeMemo = memo;
}

void VEH_EndTraces() {
  VehTraceMemo *memo = s_activeMemo;
  s_activeMemo = nullptr;
  if (memo && (memo->traced || !memo->unchanged)) VEH_TakeNeighbourhood(memo);
}

void VEH_KeptTrace(int slot, trace_t *results, const float *start, const float *mins, const float *maxs,
                   const float *end, int passEntityNum, int contentmask) {
  VehTraceMemo *memo = s_activeMemo;
  // A think left by an error leaves its record active: another vehicle's traces are not its.
  if (!memo || memo->entityNumber != passEntityNum) {
    G_TraceCapsule(results, start, mins, maxs, end, passEntityNum, contentmask);
    return;
  }
  VehTraceKey key;
  memset(&key, 0, sizeof(key));
  for (int i = 0; i < 3; ++i) {
    key.start[i] = start[i];
    key.end[i] = end[i];
    key.mins[i] = mins[i];
    key.maxs[i] = maxs[i];
  }
  key.passEntityNum = passEntityNum;
  const gentity_s *pass = &g_entities[memo->entityNumber];
  key.passOwner = pass->r.ownerNum.isDefined() ? pass->r.ownerNum.entnum() : -1;
  key.contentmask = contentmask;
  if (memo->unchanged && memo->stored[slot] && !memcmp(&key, &memo->keys[slot], sizeof(key))) {
    ++s_keptAnswers;
    if (s_reuseMode == VEH_TRACES_CHECKED) {
      G_TraceCapsule(results, start, mins, maxs, end, passEntityNum, contentmask);
      if (memcmp(results, &memo->results[slot], sizeof(*results))) ++s_wrongAnswers;
    }
    *results = memo->results[slot];
    return;
  }
  G_TraceCapsule(results, start, mins, maxs, end, passEntityNum, contentmask);
  memo->keys[slot] = key;
  memo->results[slot] = *results;
  memo->stored[slot] = true;
  memo->traced = true;
}
