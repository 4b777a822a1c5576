// Building each client's snapshot: its player state, the entities its eye can see (the potentially
// visible set, the fog distance, server flags and per-client masks) and the client states, copied
// into two rings; and writing it as a delta against the snapshot the client last acknowledged.
#include <cfloat>
#include <cstddef>
#include <cstring>

#include <emmintrin.h>

#include "collision/collision.h"
#include "core/ar_math.h"
#include "core/common.h"
#include "core/cvar.h"
#include "game/game.h"
#include "net/huffman.h"
#include "server/server_local.h"
#include "server/sv_demo.h"
#include "server/sv_gamestate.h"
#include "server/sv_snapshot.h"

namespace {

constexpr int SNAPSHOT_ENTITIES_ROOM = 172032;
constexpr int RING_COUNTER_LIMIT = 2147483645;
constexpr int MAX_DELTA_PACKETS_BACK = 28;  // farther back the base may have been overwritten
constexpr int ENTITY_LIST_END = 9999;       // an exhausted list in the merges
constexpr int ENTITY_END_MARKER = 1023;
constexpr int SNAPFLAG_RATE_DELAYED = 1;
constexpr int SNAPFLAG_NOT_ACTIVE = 2;
constexpr int SVF_PLAYER_LISTED = SVF_BROADCAST | SVF_BROADCAST2;
constexpr float LEAN_ROLL_SCALE = 16.0f;
constexpr float LEAN_DISTANCE = 20.0f;
constexpr int DEMO_MAX_FULL_FRAME_INTERVAL = 1024;
constexpr int MAX_BOX_LEAFS = 128;
// Entity types whose first type-specific word is a time.
constexpr int ET_GENERAL = 0;
constexpr int ET_MISSILE = 4;
constexpr int ET_TIMED_TYPE = 66;

// Loads of 16 bytes, and whether 64 bytes at a and b (or at a and nothing but zeros) are alike:
// one test for the four loads.
__m128i Load16(const byte *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
bool AllSet(__m128i x) { return _mm_movemask_epi8(x) == 0xFFFF; }
bool SameBlock64(const byte *a, const byte *b) {
  const auto same = [a, b](int at) { return _mm_cmpeq_epi8(Load16(a + at), Load16(b + at)); };
  return AllSet(_mm_and_si128(_mm_and_si128(same(0), same(16)), _mm_and_si128(same(32), same(48))));
}
bool ZeroBlock64(const byte *a) {
  const __m128i any = _mm_or_si128(_mm_or_si128(Load16(a), Load16(a + 16)), _mm_or_si128(Load16(a + 32), Load16(a + 48)));
  return AllSet(_mm_cmpeq_epi8(any, _mm_setzero_si128()));
}

// Whether two records of `size` bytes (16 at least) hold the same bytes: 64 bytes a step, then 16,
// and the last 16 read again where they overlap; the library's compare stops to test every 16
// bytes, and its call costs more than these short records take.
template <int size>
[[gnu::always_inline]] inline bool SV_SameBytes(const void *left, const void *right) {
  static_assert(size >= 16, "one step at least");
  const auto *a = static_cast<const byte *>(left);
  const auto *b = static_cast<const byte *>(right);
  int i = 0;
  for (; i + 64 <= size; i += 64) {
    if (!SameBlock64(a + i, b + i)) return false;
  }
  __m128i all = _mm_set1_epi8(-1);
  for (; i + 16 <= size; i += 16) all = _mm_and_si128(all, _mm_cmpeq_epi8(Load16(a + i), Load16(b + i)));
  if (i < size) all = _mm_and_si128(all, _mm_cmpeq_epi8(Load16(a + size - 16), Load16(b + size - 16)));
  return AllSet(all);
}

// Asks for a record's cache lines ahead of its use: the per-frame passes over the entities walk
// records far apart, each a cache miss otherwise.
void PrefetchRecord(const void *record, int bytes) {
  const auto *p = static_cast<const char *>(record);
  for (int at = 0; at < bytes; at += 64) _mm_prefetch(p + at, _MM_HINT_T0);
}
constexpr int PREFETCH_AHEAD = 8;  // records: far enough for a miss to be served meanwhile

// The entity ring holds references into a pool of states: a frame copies each live entity's state
// once, however many viewers list it, and viewers that list the same state share one pool entry.
// An entity that has not changed keeps the entry of its previous copy while that entry is less than
// POOL_REUSE_SPAN entries old. Every pool entry is written just before the first ring entry that
// refers to it; every ring entry is written while the pool has grown by less than MAX_FRAME_REFS
// (the refs of one frame) plus POOL_REUSE_SPAN since the entry it refers to; and the pool grows no
// faster than the ring (each new entry is listed at once). A pool larger than the ring by those two
// spans therefore still holds every state that a ring entry not yet overwritten refers to.
constexpr int MAX_FRAME_REFS = static_cast<int>(MAX_CLIENTS) * static_cast<int>(SNAPSHOT_MAX_ENTITIES);
constexpr int POOL_REUSE_SPAN = 16384;
constexpr int STATE_POOL_SIZE = SNAPSHOT_ENTITIES_ROOM + MAX_FRAME_REFS + POOL_REUSE_SPAN;

entityState_s statePool[STATE_POOL_SIZE];
// A listed state: its pool slot, its entity number and its content id, kept in three arrays so
// that the writer's merge walks the ids and never the states. Equal ids mean equal states of one
// entity (the other way round need not hold): an unchanged entity keeps its id from frame to
// frame, so the writer knows it unchanged without comparing, and passes runs of them by comparing
// ids alone. A player's ids carry a flag: a player is written even unchanged.
constexpr uint32_t STATE_ID_PLAYER = 0x80000000u;

struct snapshotEntityRef_t {
  int32_t slot;
  uint32_t id;
  int32_t number;
};
uint32_t snapshotEntityIds[SNAPSHOT_ENTITIES_ROOM];
int16_t snapshotEntityNumbers[SNAPSHOT_ENTITIES_ROOM];
int32_t snapshotEntitySlots[SNAPSHOT_ENTITIES_ROOM];

snapshotEntityRef_t RingRef(int at) {
  return {snapshotEntitySlots[at], snapshotEntityIds[at], snapshotEntityNumbers[at]};
}
// The client-state ring holds pool slots in the same way: a client whose state has not changed
// keeps the pool entry of its previous listing while that entry is less than CLIENT_POOL_REUSE_SPAN
// entries old (each listing compares the live state with it, so a state changed between two
// viewers' builds is copied again). The pool grows no faster than the ring, so a pool larger than
// the ring by that span still holds every state a ring entry refers to. Equal slots mean equal
// states: the writer passes an unchanged client without comparing its state.
constexpr int CLIENT_POOL_REUSE_SPAN = 16384;
constexpr int CLIENT_POOL_SIZE = SNAPSHOT_CLIENTS_ROOM + CLIENT_POOL_REUSE_SPAN;
clientState_s clientPool[CLIENT_POOL_SIZE];
int32_t snapshotClientSlots[SNAPSHOT_CLIENTS_ROOM];
int nextClientPool;
int lastClientPool[MAX_CLIENTS];  // pool counter of each client's latest listing, -1 for none
int32_t lastClientSlot[MAX_CLIENTS];  // its pool slot, kept to spare the division

int NewClientPoolEntry(const clientState_s *cs) {
  const int at = nextClientPool++;
  clientPool[at % CLIENT_POOL_SIZE] = *cs;
  return at;
}

// The pool slot that lists client s's live state. A listing less than the reuse span old is still in
// the pool, which is larger than the ring by that span: the one test covers both.
int32_t LiveClientSlot(int s, const clientState_s *live) {
  static_assert(CLIENT_POOL_REUSE_SPAN <= CLIENT_POOL_SIZE, "a reusable listing is still in the pool");
  const int last = lastClientPool[s];
  const int32_t slot = lastClientSlot[s];
  if (last >= 0 && nextClientPool - last < CLIENT_POOL_REUSE_SPAN &&
      SV_SameBytes<sizeof(*live)>(&clientPool[slot], live)) {
    return slot;
  }
  lastClientPool[s] = NewClientPoolEntry(live);
  lastClientSlot[s] = lastClientPool[s] % CLIENT_POOL_SIZE;
  return lastClientSlot[s];
}
int nextPoolState;
int nextPoolSlot;  // nextPoolState % STATE_POOL_SIZE, walked without a division
uint32_t nextStateId;

// Ids wrap after 2^31 states, far beyond the life of any delta base.
uint32_t NewStateId(int number) {
  const uint32_t id = nextStateId++ & ~STATE_ID_PLAYER;
  return number < MAX_CLIENTS ? id | STATE_ID_PLAYER : id;
}

// The current frame of snapshot building, and the latest pool copy of each live entity.
struct snapshotFrame_t {
  uint32_t stamp;
  int time;
  int refs;
  int lastPool[MAX_GENTITIES];  // pool counter of the latest copy, -1 for none
  int32_t lastSlot[MAX_GENTITIES];  // its slot
  uint32_t lastId[MAX_GENTITIES];
};
snapshotFrame_t snapFrame;
// Frames whose player state is due to be cleared, a bit per frame of each client: the send path
// clears a client's next frame after every message, and the 12 KB of its player state are cleared
// only when they are read before a build has written them.
static_assert(PACKET_BACKUP == 32, "a word of bits per client");
uint32_t framePlayerStateCleared[MAX_CLIENTS];

uint32_t FrameBit(const client_s *cl, const clientSnapshot_t *frame) {
  return 1u << static_cast<unsigned>(frame - cl->frames);
}

// The frame's player state as it stands, cleared first if its clearing is due.
const playerState_s *FramePlayerState(const client_s *cl, clientSnapshot_t *frame) {
  uint32_t &due = framePlayerStateCleared[SV_ClientNum(cl)];
  if (due & FrameBit(cl, frame)) {
    std::memset(frame->ps, 0, sizeof(frame->ps));
    due &= ~FrameBit(cl, frame);
  }
  return reinterpret_cast<const playerState_s *>(frame->ps);
}

// A frame's player state in two parts: the head (the table's words and the small arrays) changes
// nearly every frame and is copied at every build; the tail (objectives, weapon models and the hud
// elements, 10 KB of the 12) seldom does. A frame's storage keeps, past the player state, the id of
// the tail it holds: equal ids mean equal bytes, 0 none known (a frame cleared whole holds 0). A
// build copies the tail only when the frame's storage does not hold it already (as it does when the
// tail is what it was 32 packets ago), and the writer passes tails of equal ids without comparing
// them. Ids are never reused (64 bits), so a stale id cannot vouch for other bytes.
static_assert(sizeof(playerState_s) % alignof(uint64_t) == 0 &&
                  sizeof(playerState_s) + sizeof(uint64_t) <= CLIENT_FRAME_PLAYERSTATE_BYTES,
              "the tail id fits past the player state");

uint64_t &FrameTailId(clientSnapshot_t *frame) {
  return *reinterpret_cast<uint64_t *>(frame->ps + sizeof(playerState_s));
}

// The tail of each client's latest build, compared with the live one at a build after the game
// wrote to it. Most of a tail is zeros (unused hud elements and objectives): its 64-byte blocks of
// zeros are noted, and the live tail's blocks there need only be zeros too, which reads one copy
// instead of two. The tails are seldom in the nearest caches: the next blocks are fetched ahead.
constexpr int TAIL_BLOCK = 64;
constexpr int TAIL_BLOCKS = PS_TAIL_BYTES / TAIL_BLOCK;
static_assert(PS_TAIL_BYTES % TAIL_BLOCK == 0, "whole blocks");
struct playerStateTail_t {
  uint64_t id;  // 0: none yet
  uint64_t writesSeen;  // the client's count of tail writes when the live tail was last looked at
  uint32_t zeroBlocks[(TAIL_BLOCKS + 31) / 32];
  alignas(64) byte bytes[PS_TAIL_BYTES];
};
playerStateTail_t latestTail[MAX_CLIENTS];
uint64_t nextTailId = 1;
// The writes to each client's live tail the game reported; never reset, so a count seen once
// cannot come back for other bytes.
uint64_t tailWrites[MAX_CLIENTS];
uint64_t tailPartWrites[MAX_CLIENTS][PS_TAIL_PARTS];

bool TailBlockZero(const playerStateTail_t &tail, int block) { return (tail.zeroBlocks[block >> 5] >> (block & 31)) & 1; }

bool SV_TailUnchanged(const playerStateTail_t &tail, const byte *live) {
  constexpr int ahead = 8;  // blocks
  for (int b = 0; b < TAIL_BLOCKS; ++b) {
    if (b + ahead < TAIL_BLOCKS) {
      _mm_prefetch(reinterpret_cast<const char *>(live + (b + ahead) * TAIL_BLOCK), _MM_HINT_T0);
      if (!TailBlockZero(tail, b + ahead)) {
        _mm_prefetch(reinterpret_cast<const char *>(tail.bytes + (b + ahead) * TAIL_BLOCK), _MM_HINT_T0);
      }
    }
    const byte *block = live + b * TAIL_BLOCK;
    if (TailBlockZero(tail, b) ? !ZeroBlock64(block) : !SameBlock64(tail.bytes + b * TAIL_BLOCK, block)) return false;
  }
  return true;
}

void SV_SetTail(playerStateTail_t *tail, const byte *live) {
  std::memcpy(tail->bytes, live, PS_TAIL_BYTES);
  std::memset(tail->zeroBlocks, 0, sizeof(tail->zeroBlocks));
  for (int b = 0; b < TAIL_BLOCKS; ++b) {
    if (ZeroBlock64(tail->bytes + b * TAIL_BLOCK)) tail->zeroBlocks[b >> 5] |= 1u << (b & 31);
  }
  tail->id = nextTailId++;
}

// Copies a live player state into a frame.
void SV_CopyFramePlayerState(client_s *cl, clientSnapshot_t *frame, const playerState_s *live) {
  std::memcpy(frame->ps, live, PS_TAIL_OFFSET);
  const byte *liveTail = reinterpret_cast<const byte *>(live) + PS_TAIL_OFFSET;
  const int slot = SV_ClientNum(cl);
  playerStateTail_t &latest = latestTail[slot];
  const uint64_t writes = tailWrites[slot];
  if (!latest.id || (latest.writesSeen != writes && !SV_TailUnchanged(latest, liveTail))) {
    SV_SetTail(&latest, liveTail);
  }
  latest.writesSeen = writes;
  uint64_t &stored = FrameTailId(frame);
  if (stored != latest.id) {
    std::memcpy(frame->ps + PS_TAIL_OFFSET, latest.bytes, PS_TAIL_BYTES);
    stored = latest.id;
  }
}

// Entities whose broadcast time ran out in this frame: they skip the never-sent and mask tests.
byte broadcastExpired[MAX_GENTITIES];

// Entry i of a client list that starts at ring counter `first`, found without a division per entry
// (the list is shorter than the ring).
struct clientListView_t {
  int start;
  int size;
  int32_t &Slot(int i) const {
    const int at = start + i;
    return snapshotClientSlots[at < size ? at : at - size];
  }
  const clientState_s *operator()(int i) const { return &clientPool[Slot(i)]; }
};

clientListView_t ClientList(int first) {
  return {svs.numSnapshotClients > 0 ? first % svs.numSnapshotClients : 0, svs.numSnapshotClients};
}

void BeginSnapshotFrame() {
  ++snapFrame.stamp;
  snapFrame.time = svs.time;
  snapFrame.refs = 0;
}

entityState_s *PoolState(int slot) { return &statePool[slot]; }

bool PoolStillHolds(int counter) { return counter >= 0 && counter > nextPoolState - STATE_POOL_SIZE; }

// A new pool entry for a state.
snapshotEntityRef_t NewPoolState(const entityState_s *state, uint32_t id) {
  const int slot = nextPoolSlot;
  ++nextPoolState;
  if (++nextPoolSlot == STATE_POOL_SIZE) nextPoolSlot = 0;
  statePool[slot] = *state;
  return {slot, id, state->number};
}

// A pool entry for live entity n, found once per frame (its candidate keeps it). It keeps the id of
// its previous copy when the state has not changed since, and the entry itself while it is recent.
snapshotEntityRef_t LivePoolState(int n) {
  const entityState_s *live = &SV_GentityNum(n)->s;
  const int last = snapFrame.lastPool[n];
  const bool same =
      PoolStillHolds(last) && SV_SameBytes<sizeof(*live)>(PoolState(snapFrame.lastSlot[n]), live);
  if (same && nextPoolState - last < POOL_REUSE_SPAN) return {snapFrame.lastSlot[n], snapFrame.lastId[n], n};
  const uint32_t id = same ? snapFrame.lastId[n] : NewStateId(n);
  snapFrame.lastPool[n] = nextPoolState;
  snapFrame.lastSlot[n] = nextPoolSlot;
  snapFrame.lastId[n] = id;
  return NewPoolState(live, id);
}

// A mask names the MAX_CLIENTS clients: any other number (a player state's is the game's to set) is in
// none, and is never read past the mask's two words.
bool MaskHas(const int mask[2], int clientNum) {
  if (static_cast<unsigned>(clientNum) >= MAX_CLIENTS) return false;
  return (static_cast<unsigned>(mask[clientNum >> 5]) >> (clientNum & 31)) & 1u;
}

bool PvsHas(const byte *pvs, int cluster) { return cluster >= 0 && ((pvs[cluster >> 3] >> (cluster & 7)) & 1); }

bool ClustersVisible(const svEntity_s *svEnt, const byte *pvs) {
  if (!svEnt->numClusters) return true;
  for (int i = 0; i < svEnt->numClusters; ++i) {
    if (PvsHas(pvs, svEnt->clusternums[i])) return true;
  }
  if (!svEnt->lastCluster) return false;
  for (int c = svEnt->clusternums[svEnt->numClusters - 1]; c <= svEnt->lastCluster; ++c) {
    if (PvsHas(pvs, c)) return true;
  }
  return false;
}

bool BoxVisible(const float *absmin, const float *absmax, const byte *pvs) {
  uint16_t leafs[MAX_BOX_LEAFS];
  int lastLeaf = 0;
  const int count = CM_BoxLeafnums(absmin, absmax, leafs, MAX_BOX_LEAFS, &lastLeaf);
  for (int i = 0; i < count; ++i) {
    if (PvsHas(pvs, CM_LeafCluster(leafs[i]))) return true;
  }
  return false;
}

bool BeyondFog(const float *absmin, const float *absmax, const float *eye, float fog) {
  return fog != 0.0f && BoxDistSqrdExceeds(absmin, absmax, eye, fog);
}

// Ring entries are written at an index walked without a division per entry, then committed.
void PutRingRef(int *at, const snapshotEntityRef_t &ref) {
  snapshotEntityIds[*at] = ref.id;
  snapshotEntityNumbers[*at] = static_cast<int16_t>(ref.number);
  snapshotEntitySlots[*at] = ref.slot;
  if (++*at == svs.numSnapshotEntities) *at = 0;
}

void CommitSnapshotEntities(clientSnapshot_t *frame, int count) {
  if (svs.nextSnapshotEntities >= RING_COUNTER_LIMIT - count) Com_Error(ERR_FATAL, "svs.nextSnapshotEntities wrapped");
  svs.nextSnapshotEntities += count;
  snapFrame.refs += count;
  frame->num_entities += count;
}

void AdvanceClientCounter() {
  if (++svs.nextSnapshotClients >= RING_COUNTER_LIMIT) Com_Error(ERR_FATAL, "svs.nextSnapshotClients wrapped");
}

// The ring index of a counter; a ring not yet sized (no map spawned, so nothing listed) has only
// index 0, which a list of no entries never reads.
int EntityRingIndex(int counter) { return svs.numSnapshotEntities > 0 ? counter % svs.numSnapshotEntities : 0; }

snapshotEntityRef_t SnapshotEntityRef(int counter) { return RingRef(EntityRingIndex(counter)); }

// The frame's candidates: the live entities some viewer may be sent, with the tests that each
// viewer still has to make. Made once per frame, on the frame's first build.
enum {
  CANDIDATE_MASK_TEST = 1,  // the never-sent client mask applies (no broadcast time ran out)
  CANDIDATE_PVS_TEST = 2,   // the entity has clusters, to be found in the viewer's visible set
  CANDIDATE_FOG_TEST = 4,   // the fog distance applies
};

struct snapshotCandidate_t {
  int number;
  int tests;
  int clientMask[2];
  int pooled;  // ref is this frame's pool entry (made on the first listing)
  snapshotEntityRef_t ref;
};

struct snapshotCandidates_t {
  uint32_t stamp;
  int count;
  snapshotCandidate_t list[MAX_GENTITIES];
  // What lets a viewer skip the tests: no candidate needs the visible set or (with a fog distance)
  // the fog test, and the viewer's bit is in no tested client mask. Its list is then every
  // candidate but itself, copied from the pooled refs below in runs.
  int anyPvsTest;
  int anyFogTest;
  int testedMasks[2];
  int unpooled;  // candidates without a pool entry yet
  uint32_t ids[MAX_GENTITIES];
  int16_t numbers[MAX_GENTITIES];
  int32_t slots[MAX_GENTITIES];
};
snapshotCandidates_t candidates;

snapshotCandidates_t *FrameCandidates() {
  if (candidates.stamp == snapFrame.stamp) return &candidates;
  candidates.stamp = snapFrame.stamp;
  candidates.count = 0;
  candidates.anyPvsTest = 0;
  candidates.anyFogTest = 0;
  candidates.testedMasks[0] = 0;
  candidates.testedMasks[1] = 0;
  for (int n = 0; n < sv.num_entities; ++n) {
    if (n + PREFETCH_AHEAD < sv.num_entities) {
      PrefetchRecord(&SV_GentityNum(n + PREFETCH_AHEAD)->r, sizeof(gentity_s::r));
      PrefetchRecord(&sv.svEntities[n + PREFETCH_AHEAD].numClusters, sizeof(int));
    }
    const gentity_s *ent = SV_GentityNum(n);
    if (!ent->r.isLinked) continue;
    int tests = 0;
    // Broadcast times that ran out were cleared before the frame's first viewer.
    if (!ent->r.broadcastUntil) {
      if (!broadcastExpired[n]) {
        if (ent->r.svFlags & SVF_NOCLIENT) continue;
        tests |= CANDIDATE_MASK_TEST;
      }
      if (!(ent->r.svFlags & SVF_PLAYER_LISTED)) {
        tests |= CANDIDATE_FOG_TEST;
        if (sv.svEntities[n].numClusters) tests |= CANDIDATE_PVS_TEST;
      }
    }
    candidates.list[candidates.count++] = {n, tests, {ent->r.clientMask[0], ent->r.clientMask[1]}, 0, {}};
    if (tests & CANDIDATE_PVS_TEST) candidates.anyPvsTest = 1;
    if (tests & CANDIDATE_FOG_TEST) candidates.anyFogTest = 1;
    if (tests & CANDIDATE_MASK_TEST) {
      candidates.testedMasks[0] |= ent->r.clientMask[0];
      candidates.testedMasks[1] |= ent->r.clientMask[1];
    }
  }
  candidates.unpooled = candidates.count;
  return &candidates;
}

// Candidate i's pool entry, made on its first listing in the frame. Candidates are mostly pooled in
// order: the states of one a few places on are fetched meanwhile.
void PoolCandidate(snapshotCandidates_t *frameCandidates, int i) {
  snapshotCandidate_t &c = frameCandidates->list[i];
  if (c.pooled) return;
  if (i + PREFETCH_AHEAD < frameCandidates->count) {
    const int ahead = frameCandidates->list[i + PREFETCH_AHEAD].number;
    PrefetchRecord(&SV_GentityNum(ahead)->s, sizeof(entityState_s));
    if (PoolStillHolds(snapFrame.lastPool[ahead])) {
      PrefetchRecord(PoolState(snapFrame.lastSlot[ahead]), sizeof(entityState_s));
    }
  }
  c.ref = LivePoolState(c.number);
  c.pooled = 1;
  --frameCandidates->unpooled;
  frameCandidates->ids[i] = c.ref.id;
  frameCandidates->numbers[i] = static_cast<int16_t>(c.ref.number);
  frameCandidates->slots[i] = c.ref.slot;
}

// Copies candidates [first, first + count) into the ring at *at, in at most two runs.
void PutCandidateRun(const snapshotCandidates_t *frameCandidates, int first, int count, int *at) {
  while (count > 0) {
    int run = svs.numSnapshotEntities - *at;
    if (run > count) run = count;
    std::memcpy(&snapshotEntityIds[*at], &frameCandidates->ids[first], run * sizeof(uint32_t));
    std::memcpy(&snapshotEntityNumbers[*at], &frameCandidates->numbers[first], run * sizeof(int16_t));
    std::memcpy(&snapshotEntitySlots[*at], &frameCandidates->slots[first], run * sizeof(int32_t));
    *at += run;
    if (*at == svs.numSnapshotEntities) *at = 0;
    first += run;
    count -= run;
  }
}

// A viewer that needs no test lists every candidate but itself, up to a snapshot's room.
bool ListsEveryCandidate(const snapshotCandidates_t *frameCandidates, int viewer, float fog) {
  if (frameCandidates->anyPvsTest) return false;
  if (frameCandidates->anyFogTest && fog != 0.0f) return false;
  return !MaskHas(frameCandidates->testedMasks, viewer);
}

int AddEveryCandidate(snapshotCandidates_t *frameCandidates, int viewer) {
  const int total = frameCandidates->count;
  // Candidates are in entity order: the viewer's own entity, if a candidate, is found by search.
  int self = 0;
  while (self < total && frameCandidates->list[self].number < viewer) ++self;
  const bool listsSelf = self < total && frameCandidates->list[self].number == viewer;
  const int after = listsSelf ? self + 1 : self;
  const int before = self < SNAPSHOT_MAX_ENTITIES ? self : SNAPSHOT_MAX_ENTITIES;
  int rest = total - after;
  if (rest > SNAPSHOT_MAX_ENTITIES - before) rest = SNAPSHOT_MAX_ENTITIES - before;
  // The frame's second viewer usually finds one candidate left (the first viewer's own entity).
  for (int i = 0; i < before && frameCandidates->unpooled > 0; ++i) PoolCandidate(frameCandidates, i);
  for (int i = after; i < after + rest && frameCandidates->unpooled > 0; ++i) PoolCandidate(frameCandidates, i);
  int at = EntityRingIndex(svs.nextSnapshotEntities);
  PutCandidateRun(frameCandidates, 0, before, &at);
  PutCandidateRun(frameCandidates, after, rest, &at);
  return before + rest;
}

// Lists the live entities the viewer may see. Returns the frame of snapshot building when the list
// holds every candidate of it but the viewer's own entity, and that one is a player's (or not
// listed): then every such list of the frame holds the same non-players. 0 otherwise.
uint32_t AddLiveEntities(const playerState_s *ps, const float *eye, float fog, clientSnapshot_t *frame) {
  const int leaf = CM_PointLeafnum(eye);
  const int cluster = CM_LeafCluster(leaf);
  if (cluster < 0) return 0;
  const byte *pvs = CM_ClusterPVS(cluster);
  snapshotCandidates_t *frameCandidates = FrameCandidates();
  if (ListsEveryCandidate(frameCandidates, ps->clientNum, fog)) {
    const int listed = AddEveryCandidate(frameCandidates, ps->clientNum);
    CommitSnapshotEntities(frame, listed);
    static_assert(static_cast<int>(MAX_GENTITIES) <= static_cast<int>(SNAPSHOT_MAX_ENTITIES),
                  "a list of every candidate is never cut");
    return ps->clientNum < MAX_CLIENTS ? snapFrame.stamp : 0;
  }
  int at = EntityRingIndex(svs.nextSnapshotEntities);
  int count = 0;
  for (int i = 0; i < frameCandidates->count && count < SNAPSHOT_MAX_ENTITIES; ++i) {
    snapshotCandidate_t &c = frameCandidates->list[i];
    if (c.number == ps->clientNum) continue;
    if ((c.tests & CANDIDATE_MASK_TEST) && MaskHas(c.clientMask, ps->clientNum)) continue;
    if ((c.tests & CANDIDATE_PVS_TEST) && !ClustersVisible(&sv.svEntities[c.number], pvs)) continue;
    if ((c.tests & CANDIDATE_FOG_TEST) && fog != 0.0f) {
      const gentity_s *ent = SV_GentityNum(c.number);
      if (BeyondFog(ent->r.absmin, ent->r.absmax, eye, fog)) continue;
    }
    PoolCandidate(frameCandidates, i);
    PutRingRef(&at, c.ref);
    ++count;
  }
  CommitSnapshotEntities(frame, count);
  return 0;
}

void CopyLiveClients(client_s *cl, clientSnapshot_t *frame, int viewer) {
  const int slots = SV_ClientSlotCount();
  // Every viewer lists every client: the entries go to a ring index walked without a division,
  // and the counter moves on once for the list.
  const int size = svs.numSnapshotClients;
  int at = size > 0 ? svs.nextSnapshotClients % size : 0;
  int listed = 0;
  for (int s = 0; s < slots; ++s) {
    const client_s *other = &svs.clients[s];
    if (other->state != CS_PRIMED && other->state != CS_ACTIVE) continue;
    if (!other->gamestateState && !SV_IsBotClient(other)) continue;
    if (other->undercover && s != viewer) continue;
    snapshotClientSlots[at] = LiveClientSlot(s, static_cast<const clientState_s *>(G_GetClientState(s)));
    if (++at == size) at = 0;
    ++listed;
  }
  if (listed > 0 && svs.nextSnapshotClients >= RING_COUNTER_LIMIT - listed) {
    Com_Error(ERR_FATAL, "svs.nextSnapshotClients wrapped");
  }
  svs.nextSnapshotClients += listed;
  frame->num_clients += listed;
  (void)cl;
}

void ShiftTime(int *value, int d) {
  if (*value) *value += d;
}

void CopyCachedSnapshot(const cachedSnapshot_t *snap, const playerState_s *ps, const float *eye, float fog,
                        clientSnapshot_t *frame) {
  const int d = svs.time - snap->time;
  const int cluster = CM_LeafCluster(CM_PointLeafnum(eye));
  if (cluster >= 0) {
    const byte *pvs = CM_ClusterPVS(cluster);
    int at = EntityRingIndex(svs.nextSnapshotEntities);
    int count = 0;
    for (int i = 0; i < snap->num_entities && count < SNAPSHOT_MAX_ENTITIES; ++i) {
      const archivedEntity_s *a = SV_CachedSnapshotEntity(snap->first_entity + i);
      if (MaskHas(a->r.clientMask, ps->clientNum) || a->s.number == ps->clientNum) continue;
      if (!(a->r.svFlags & SVF_PLAYER_LISTED)) {
        if (!BoxVisible(a->r.absmin, a->r.absmax, pvs)) continue;
        if (BeyondFog(a->r.absmin, a->r.absmax, eye, fog)) continue;
      }
      const snapshotEntityRef_t ref = NewPoolState(&a->s, NewStateId(a->s.number));  // the number is not shifted
      entityState_s *out = PoolState(ref.slot);
      ShiftTime(&out->lerp.pos.trTime, d);
      ShiftTime(&out->lerp.apos.trTime, d);
      ShiftTime(&out->time2, d);
      if (out->eType == ET_GENERAL || out->eType == ET_MISSILE || out->eType == ET_TIMED_TYPE) {
        out->lerp.u.anonymous.data[0] += d;
      }
      PutRingRef(&at, ref);
      ++count;
    }
    CommitSnapshotEntities(frame, count);
  }
  const clientListView_t list = ClientList(svs.nextSnapshotClients);
  for (int i = 0; i < snap->num_clients; ++i) {
    const int at = NewClientPoolEntry(&SV_CachedSnapshotClient(snap->first_client + i)->cs);
    list.Slot(frame->num_clients) = at % CLIENT_POOL_SIZE;
    AdvanceClientCounter();
    ++frame->num_clients;
  }
}

// The full-frame countdown of a client's demo: a demo starts and is refreshed with full frames.
bool DemoWantsFullFrame(client_s *cl) {
  if (!cl->demorecording) return false;
  if (cl->demoDeltaFrameCount > 0) {
    --cl->demoDeltaFrameCount;
    return false;
  }
  cl->demowaiting = 0;
  Com_DPrintf(CON_CHANNEL_SERVER, "Force a nondelta frame for %s for demo recording\n", cl->name);
  if (cl->demoMaxDeltaFrames < DEMO_MAX_FULL_FRAME_INTERVAL) cl->demoMaxDeltaFrames *= 2;
  cl->demoDeltaFrameCount = cl->demoMaxDeltaFrames;
  return true;
}

// Whether a base's list is still in its ring; warns when it has been overwritten.
bool StillInRing(const client_s *cl, const char *kinds, const char *kind, int first, int count, int next, int size) {
  const int oldest = next - size;
  if (first >= oldest) return true;
  Com_PrintWarning(CON_CHANNEL_SERVER,
                   "%s: Delta request from out of date %s - delta against %s %i, oldest is %i, current is %i.  Their "
                   "old snapshot had %i %s in it\n",
                   cl->name, kinds, kind, first, oldest, next, count, kinds);
  return false;
}

clientSnapshot_t *DeltaBase(client_s *cl, int *packetsBack) {
  *packetsBack = 0;
  if (cl->deltaMessage <= 0 || cl->state != CS_ACTIVE) return nullptr;
  const int n = cl->netchan.outgoingSequence - cl->deltaMessage;
  // An acknowledgement of a packet not yet sent names no base either.
  if (n <= 0) return nullptr;
  if (n > MAX_DELTA_PACKETS_BACK) {
    Com_DPrintf(CON_CHANNEL_SERVER, "%s: Delta request from out of date packet.\n", cl->name);
    return nullptr;
  }
  if (DemoWantsFullFrame(cl)) return nullptr;
  clientSnapshot_t *base = &cl->frames[cl->deltaMessage & PACKET_MASK];
  if (!StillInRing(cl, "entities", "entity", base->first_entity, base->num_entities, svs.nextSnapshotEntities,
                   svs.numSnapshotEntities) ||
      !StillInRing(cl, "clients", "client", base->first_client, base->num_clients, svs.nextSnapshotClients,
                   svs.numSnapshotClients)) {
    return nullptr;
  }
  *packetsBack = n;
  return base;
}

// Entity deltas written once per state pair and copied into every viewer's message: with all
// viewers acknowledging the same frame, an entity that moved changes the same way for each of
// them. A recording depends only on the two states (by content id), the delta time and, for a
// player, the viewer's form of its solid word; two entries per entity serve viewers of two
// teams or two bases.
struct entityDeltaSlot_t {
  uint32_t fromId;
  uint32_t toId;
  int time;
  int solid;
  int used;
  deltaRecording_t rec;
};
struct entityDeltaCache_t {
  entityDeltaSlot_t slots[2];
  int next;  // the slot the next new pair replaces
};
entityDeltaCache_t entityDeltaCache[MAX_GENTITIES];

// The recording of a pair for a viewer whose form of the new state has the given solid word.
deltaRecording_t *RecordedEntityDelta(int time, const snapshotEntityRef_t &from, const snapshotEntityRef_t &to,
                                      int solid) {
  entityDeltaCache_t *cache = &entityDeltaCache[to.number];
  for (entityDeltaSlot_t &slot : cache->slots) {
    if (slot.used && slot.fromId == from.id && slot.toId == to.id && slot.time == time && slot.solid == solid) {
      return &slot.rec;
    }
  }
  entityDeltaSlot_t *slot = &cache->slots[cache->next];
  cache->next ^= 1;
  slot->used = 1;
  slot->fromId = from.id;
  slot->toId = to.id;
  slot->time = time;
  slot->solid = solid;
  const entityState_s *toState = PoolState(to.slot);
  if (toState->solid == solid) {
    MSG_RecordDeltaEntity(&slot->rec, time, PoolState(from.slot), toState, qfalse);
  } else {
    entityState_s viewed = *toState;
    viewed.solid = solid;
    MSG_RecordDeltaEntity(&slot->rec, time, PoolState(from.slot), &viewed, qfalse);
  }
  return &slot->rec;
}

void WriteChangedEntity(deltaInfo_s *info, msg_t *msg, int time, const snapshotEntityRef_t &from,
                        const snapshotEntityRef_t &to) {
  // Only a player has a viewer's form; other states are read in place. The form differs from the
  // state in its solid word alone, so the recordings are found by that word without a copy.
  const entityState_s *toState = PoolState(to.slot);
  const int solid = to.number < MAX_CLIENTS ? MSG_PlayerBlockingSolid(info, toState) : toState->solid;
  deltaRecording_t *rec = RecordedEntityDelta(time, from, to, solid);
  if (rec->valid && MSG_WriteRecordedDelta(info, msg, rec, to.number, ENTITY_NUM_BITS, qfalse)) return;
  entityState_s copy = *toState;
  copy.solid = solid;
  MSG_WriteDeltaEntity(info, msg, time, PoolState(from.slot), &copy, qfalse);
}

// The next ring index of a list, wrapping without a division.
int NextRingIndex(int at) { return at + 1 == svs.numSnapshotEntities ? 0 : at + 1; }

// Off (for the tests' comparison), every entity goes through the delta writer itself.
bool sharedEntityDeltas = true;

// Runs of entities written once per frame and copied whole into every message that lists them the
// same way: viewers that see the same entities get the same bits for a stretch of consecutive
// entities when both their lists hold the same states there, they enter it from the same previous
// entity number, with the same delta time and (for players) the same solid words. Runs are cut at
// blocks of entity numbers, so that a viewer's own gap or an entity only some viewers see spoils
// one block, not the rest of its list: blocks of ENTITY_RUN_PLAYER_BLOCK players (each viewer has
// a gap among them, its own entity) and of ENTITY_RUN_BLOCK other entities. A run is laid out for
// each count of free bits in the message's open bit byte it meets (see MSG_BeginLayout); a run of
// players only on its second use, so that a viewer's own block costs nothing more than writing its
// entities.
constexpr int ENTITY_RUN_SHIFT = 5;
constexpr int ENTITY_RUN_BLOCK = 1 << ENTITY_RUN_SHIFT;
constexpr int ENTITY_RUN_PLAYER_SHIFT = 3;
constexpr int ENTITY_RUN_PLAYER_BLOCK = 1 << ENTITY_RUN_PLAYER_SHIFT;
constexpr int ENTITY_RUN_PLAYER_BLOCKS = MAX_CLIENTS / ENTITY_RUN_PLAYER_BLOCK;
constexpr int ENTITY_RUN_MIN = 4;  // shorter stretches are written entity by entity
constexpr int ENTITY_RUN_SLOTS = 2;
constexpr int ENTITY_RUN_PHASES = 8;
// The most one entity's delta can take in a message (its number, and the largest recording), and
// what a run's copy leaves free at least, so that the writer itself could not have run short of room.
constexpr int ENTITY_RUN_ENTITY_BYTES = 4 + DELTA_RECORDING_MAX_BYTES + DELTA_RECORDING_MAX_BITS / 8;
constexpr int ENTITY_RUN_MARGIN_BYTES = 16;
constexpr int ENTITY_RUN_ARENA_BYTES = 1 << 21;  // layouts of one frame; a full arena writes the rest directly
// Layouts of one frame that keep their Huffman code for the next messages; later ones are coded in
// each message. A layout made again gets new records: a message that copied the old layout may
// not be coded yet, and its copy must keep the old bytes' code.
constexpr int ENTITY_RUN_CODE_PAIRS = 8192;
static_assert(MAX_CLIENTS % ENTITY_RUN_PLAYER_BLOCK == 0 && ENTITY_RUN_PLAYER_BLOCK <= ENTITY_RUN_BLOCK,
              "a block holds players only or none");

int RunBlock(int number) {
  return number < MAX_CLIENTS ? number >> ENTITY_RUN_PLAYER_SHIFT
                              : ENTITY_RUN_PLAYER_BLOCKS + ((number - MAX_CLIENTS) >> ENTITY_RUN_SHIFT);
}

struct entityRunLayout_t {
  int32_t at;  // in the arena; -1: not made, -2: could not be made
  int16_t size;
  uint16_t endBit;
  byte openBits;
  huffCode_t *codes;  // two records of the Huffman code of its whole bytes, its own; null: none left
};

struct entityRunSlot_t {
  uint32_t stamp;  // the frame whose arena holds the layouts
  int first;       // the run's first entity number and its length
  int count;
  int predecessor;  // the message's previous entity number when the run starts
  int time;
  int uses;
  int lastNumber;  // the previous entity number after the run (an unchanged entity writes none)
  uint32_t fromIds[ENTITY_RUN_BLOCK];
  uint32_t toIds[ENTITY_RUN_BLOCK];
  int ownSolids;                 // players in their own form (solids unused)
  int solids[ENTITY_RUN_BLOCK];  // a player's solid word in the viewer's form
  entityRunLayout_t phase[ENTITY_RUN_PHASES];
};

struct entityRunBlock_t {
  entityRunSlot_t slots[ENTITY_RUN_SLOTS];
};
entityRunBlock_t entityRuns[ENTITY_RUN_PLAYER_BLOCKS + (MAX_GENTITIES - MAX_CLIENTS + ENTITY_RUN_BLOCK - 1) / ENTITY_RUN_BLOCK];

struct entityRunArena_t {
  uint32_t stamp;
  int used;
  int codePairsUsed;
  byte bytes[ENTITY_RUN_ARENA_BYTES];
  huffCode_t codes[ENTITY_RUN_CODE_PAIRS][2];
};
entityRunArena_t entityRunArena;
int entityRunsCopied;

// The run key of a viewer's stretch at ring indexes oldAt, newAt (neither wrapping within count).
struct entityRunKey_t {
  int first;
  int count;
  int predecessor;
  int time;
  const uint32_t *fromIds;
  const uint32_t *toIds;
  int ownSolids;
  int solids[ENTITY_RUN_BLOCK];
};

// Whether count words at a and b are alike: four a step, the last four read again where they
// overlap (a run has ENTITY_RUN_MIN words at least). Every viewer's run compares two lists of ids:
// the library's compare costs a call and a test every 16 bytes.
static_assert(ENTITY_RUN_MIN >= 4, "one step at least");
bool SameWords(const void *left, const void *right, int count) {
  const auto *a = static_cast<const byte *>(left);
  const auto *b = static_cast<const byte *>(right);
  const int size = count * 4;
  __m128i all = _mm_cmpeq_epi8(Load16(a + size - 16), Load16(b + size - 16));
  for (int i = 0; i + 16 <= size; i += 16) all = _mm_and_si128(all, _mm_cmpeq_epi8(Load16(a + i), Load16(b + i)));
  return AllSet(all);
}

bool RunMatches(const entityRunSlot_t &slot, const entityRunKey_t &key) {
  return slot.stamp == snapFrame.stamp && slot.first == key.first && slot.count == key.count &&
         slot.predecessor == key.predecessor && slot.time == key.time && SameWords(slot.toIds, key.toIds, key.count) &&
         SameWords(slot.fromIds, key.fromIds, key.count) &&
         (key.first >= MAX_CLIENTS || (slot.ownSolids && key.ownSolids) ||
          (!slot.ownSolids && !key.ownSolids && SameWords(slot.solids, key.solids, key.count)));
}

void WriteEntitiesSingly(deltaInfo_s *info, msg_t *msg, int time, int oldAt, int newAt, int count) {
  for (int i = 0; i < count; ++i) WriteChangedEntity(info, msg, time, RingRef(oldAt + i), RingRef(newAt + i));
}

constexpr int RUN_PREFETCH_AHEAD = 12;  // entities: a miss lasts a few deltas

// Lays out a run for msg's free bits by writing its entities into a scratch message.
void MakeRunLayout(deltaInfo_s *info, entityRunSlot_t *slot, int freeBits, int time, int oldAt, int newAt) {
  static byte scratch[1 + ENTITY_RUN_BLOCK * ENTITY_RUN_ENTITY_BYTES + 8];
  entityRunLayout_t *layout = &slot->phase[freeBits];
  layout->at = -2;
  msg_t m;
  MSG_BeginLayout(&m, scratch, sizeof(scratch), freeBits);
  m.lastEntityNum = slot->predecessor;
  if (slot->first < MAX_CLIENTS) {
    WriteEntitiesSingly(info, &m, time, oldAt, newAt, slot->count);
  } else {
    // Other entities rarely need their deltas again this frame (a run is laid out for one or two
    // counts of free bits, and copied): the writer itself is cheaper than recording and replaying.
    // Both states of an entity are seldom in the nearest caches (the base's were pooled a frame
    // ago): those a few entities on are fetched meanwhile.
    const auto prefetchPair = [oldAt, newAt](int i) {
      PrefetchRecord(PoolState(snapshotEntitySlots[oldAt + i]), sizeof(entityState_s));
      PrefetchRecord(PoolState(snapshotEntitySlots[newAt + i]), sizeof(entityState_s));
    };
    // The lists go on past the run (into the next block, usually laid out next), up to the ring's end:
    // an entry there that belongs to no list names some pool state, and fetching it costs nothing more.
    int ahead = slot->count + RUN_PREFETCH_AHEAD;
    if (ahead > svs.numSnapshotEntities - oldAt) ahead = svs.numSnapshotEntities - oldAt;
    if (ahead > svs.numSnapshotEntities - newAt) ahead = svs.numSnapshotEntities - newAt;
    for (int i = 0; i < RUN_PREFETCH_AHEAD && i < ahead; ++i) prefetchPair(i);
    for (int i = 0; i < slot->count; ++i) {
      if (i + RUN_PREFETCH_AHEAD < ahead) prefetchPair(i + RUN_PREFETCH_AHEAD);
      if (snapshotEntityIds[oldAt + i] == snapshotEntityIds[newAt + i]) continue;  // unchanged: nothing
      MSG_WriteDeltaEntityAsIs(info, &m, time, PoolState(snapshotEntitySlots[oldAt + i]),
                               PoolState(snapshotEntitySlots[newAt + i]), qfalse);
    }
  }
  const int size = m.curSize - 1;
  if (m.overflowed || entityRunArena.used + size > ENTITY_RUN_ARENA_BYTES) return;
  layout->at = entityRunArena.used;
  layout->size = static_cast<int16_t>(size);
  layout->endBit = static_cast<uint16_t>(m.bitPos);
  layout->openBits = scratch[0];
  layout->codes = nullptr;
  if (entityRunArena.codePairsUsed < ENTITY_RUN_CODE_PAIRS) {
    layout->codes = entityRunArena.codes[entityRunArena.codePairsUsed++];
    layout->codes[0] = layout->codes[1] = huffCode_t{};
  }
  std::memcpy(entityRunArena.bytes + entityRunArena.used, scratch + 1, size);
  entityRunArena.used += size;
  slot->lastNumber = m.lastEntityNum;
}

// The arena and the records of layouts belong to one frame: its first use in a frame starts them over.
void BeginFrameLayouts() {
  if (entityRunArena.stamp == snapFrame.stamp) return;
  entityRunArena.stamp = snapFrame.stamp;
  entityRunArena.used = 0;
  entityRunArena.codePairsUsed = 0;
  MSG_ForgetCopiedLayouts();  // no message still waiting to be coded holds the records taken again
}

// Writes the stretch of entities at ring indexes oldAt and newAt (both lists holding the same entity
// numbers there, at most `limit` of them, not wrapping) as a run, or entity by entity where the run
// cannot be copied; returns how many it wrote, 0 when the stretch is too short for a run. A copy
// into a message that is to be coded notes the layout's code (`coded`); a copy into a layout of its
// own does not (the notes belong to one message).
int WriteEntityRun(deltaInfo_s *info, msg_t *msg, int time, int oldAt, int newAt, int limit, bool coded) {
  const int first = snapshotEntityNumbers[newAt];
  const int block = RunBlock(first);
  // Lists hold rising numbers: when both hold first + k k places on, they hold every number between
  // (the common case, a block that both see whole), and the stretch needs no walk.
  const int blockEnd = first < MAX_CLIENTS ? (first | (ENTITY_RUN_PLAYER_BLOCK - 1)) + 1
                                           : first + ENTITY_RUN_BLOCK - ((first - MAX_CLIENTS) & (ENTITY_RUN_BLOCK - 1));
  int count = blockEnd - first < limit ? blockEnd - first : limit;
  if (snapshotEntityNumbers[newAt + count - 1] != first + count - 1 ||
      snapshotEntityNumbers[oldAt + count - 1] != first + count - 1) {
    count = 0;
    while (count < limit && snapshotEntityNumbers[newAt + count] == snapshotEntityNumbers[oldAt + count] &&
           RunBlock(snapshotEntityNumbers[newAt + count]) == block) {
      ++count;
    }
  }
  if (count < ENTITY_RUN_MIN) return 0;
  entityRunKey_t key;
  key.first = first;
  key.count = count;
  key.predecessor = msg->lastEntityNum;
  key.time = time;
  key.fromIds = &snapshotEntityIds[oldAt];
  key.toIds = &snapshotEntityIds[newAt];
  // A block holds players only or none.
  key.ownSolids = first >= MAX_CLIENTS || MSG_PlayerBlockingKeepsSolid(info);
  if (!key.ownSolids) {
    for (int i = 0; i < count; ++i) key.solids[i] = MSG_PlayerBlockingSolid(info, PoolState(snapshotEntitySlots[newAt + i]));
  }
  BeginFrameLayouts();
  entityRunBlock_t *runs = &entityRuns[block];
  entityRunSlot_t *slot = nullptr;
  for (entityRunSlot_t &s : runs->slots) {
    if (RunMatches(s, key)) slot = &s;
  }
  if (!slot) {
    // A first use: remembered in place of the least used run. A stretch of players is written
    // entity by entity: one of them is usually the viewer's own gap, which no other viewer shares.
    // Other entities are seen alike by most viewers: their run is laid out at once.
    slot = &runs->slots[0];
    for (entityRunSlot_t &s : runs->slots) {
      const int uses = s.stamp == snapFrame.stamp ? s.uses : 0;
      if (uses < (slot->stamp == snapFrame.stamp ? slot->uses : 0)) slot = &s;
    }
    slot->stamp = snapFrame.stamp;
    slot->first = first;
    slot->count = count;
    slot->predecessor = key.predecessor;
    slot->time = time;
    slot->uses = 1;
    std::memcpy(slot->fromIds, key.fromIds, count * sizeof(uint32_t));
    std::memcpy(slot->toIds, key.toIds, count * sizeof(uint32_t));
    slot->ownSolids = key.ownSolids;
    if (!key.ownSolids) std::memcpy(slot->solids, key.solids, count * sizeof(int));
    for (entityRunLayout_t &layout : slot->phase) layout.at = -1;
    if (first < MAX_CLIENTS) {
      WriteEntitiesSingly(info, msg, time, oldAt, newAt, count);
      return count;
    }
  } else {
    ++slot->uses;
  }
  const int freeBits = MSG_FreeBits(msg);
  if (slot->phase[freeBits].at == -1) MakeRunLayout(info, slot, freeBits, time, oldAt, newAt);
  entityRunLayout_t &layout = slot->phase[freeBits];
  if (layout.at < 0 || msg->readOnly || msg->maxSize - msg->curSize < layout.size + ENTITY_RUN_MARGIN_BYTES) {
    WriteEntitiesSingly(info, msg, time, oldAt, newAt, count);
    return count;
  }
  if (layout.codes && coded) {
    MSG_WriteLayoutCoded(msg, layout.openBits, entityRunArena.bytes + layout.at, layout.size, layout.endBit,
                         layout.codes);
  } else {
    MSG_WriteLayout(msg, layout.openBits, entityRunArena.bytes + layout.at, layout.size, layout.endBit);
  }
  msg->lastEntityNum = slot->lastNumber;
  ++entityRunsCopied;
  return count;
}

// Entities entering a view from their baselines: a new state mostly enters many viewers' lists in
// the same frame (an event is in view of everyone near it), and its bits are the same for each
// viewer that meets it with the same free bits in its open bit byte, the same form of its number
// (the step from the entity before it), the same delta time and, for a player, the same solid word
// in the viewer's form. The first such entry of a frame is laid out by the writer itself and copied
// into the messages of the others. The delta time counts only for an entry that writes a time row:
// most entries hold none, and viewers that acknowledged different frames share them too. The
// layouts of an entity hold for the baseline they were written from: one rewritten since makes
// them stale.
struct enteringLayout_t {
  uint32_t stamp;  // the frame of snapshot building it belongs to; 0: none
  uint32_t id;
  int solid;
  int time;
  int8_t usesTime;  // 0: the bits are the same at every delta time; -1: not yet looked at
  int indexForm;
  int baselineVersion;
  int32_t at;  // in the arena; -2: could not be made
  int16_t size;
  uint16_t endBit;
  byte openBits;
};

struct enteringLayouts_t {
  entityState_s baseline;  // the baseline the layouts were written from
  int baselineVersion;
  enteringLayout_t phase[ENTITY_RUN_PHASES];
};
enteringLayouts_t enteringLayouts[MAX_GENTITIES];

constexpr int ENTERING_ARENA_BYTES = 1 << 19;  // entries of one frame; a full arena writes the rest directly
struct enteringArena_t {
  uint32_t stamp;
  int used;
  byte bytes[ENTERING_ARENA_BYTES];
};
enteringArena_t enteringArena;
int enteringEntriesCopied;

// What decides the bits of an entity's number: a step of 1 to the largest short step is written as
// that step, every other one as the number alone.
int EntityIndexForm(int number, int last) {
  const int step = number - last;
  return step >= 1 && step <= MSG_ENTITYNUM_DELTA_MAX ? step : 0;
}

void WriteEnteringEntityPlain(deltaInfo_s *info, msg_t *msg, int time, const snapshotEntityRef_t &to) {
  entityState_s copy = *PoolState(to.slot);
  MSG_WriteDeltaEntity(info, msg, time, &sv.svEntities[to.number].baseline, &copy, qtrue);
}

void WriteEnteringEntity(deltaInfo_s *info, msg_t *msg, int time, const snapshotEntityRef_t &to) {
  if (!sharedEntityDeltas || msg->readOnly) {
    WriteEnteringEntityPlain(info, msg, time, to);
    return;
  }
  enteringLayouts_t *entity = &enteringLayouts[to.number];
  const entityState_s *baseline = &sv.svEntities[to.number].baseline;
  if (!SV_SameBytes<sizeof(entityState_s)>(&entity->baseline, baseline)) {
    entity->baseline = *baseline;
    ++entity->baselineVersion;
  }
  const entityState_s *toState = PoolState(to.slot);
  const int solid = to.number < MAX_CLIENTS ? MSG_PlayerBlockingSolid(info, toState) : toState->solid;
  const int form = EntityIndexForm(to.number, msg->lastEntityNum);
  enteringLayout_t *layout = &entity->phase[MSG_FreeBits(msg)];
  if (enteringArena.stamp != snapFrame.stamp) {
    enteringArena.stamp = snapFrame.stamp;
    enteringArena.used = 0;
  }
  const bool sameEntry = layout->stamp == snapFrame.stamp && layout->id == to.id && layout->solid == solid &&
                         layout->indexForm == form && layout->baselineVersion == entity->baselineVersion;
  bool kept = sameEntry && layout->time == time;
  if (sameEntry && !kept) {
    // Looked at once, when a viewer of another delta time first meets the entry.
    if (layout->usesTime < 0) {
      entityState_s viewed = *toState;
      viewed.solid = solid;
      layout->usesTime = MSG_DeltaEntityUsesTime(baseline, &viewed) ? 1 : 0;
    }
    kept = !layout->usesTime;
  }
  if (!kept) {
    entityState_s copy = *toState;
    copy.solid = solid;  // the viewer's form
    layout->stamp = snapFrame.stamp;
    layout->id = to.id;
    layout->solid = solid;
    layout->time = time;
    layout->usesTime = -1;
    layout->indexForm = form;
    layout->baselineVersion = entity->baselineVersion;
    layout->at = -2;
    static byte scratch[1 + 2 * ENTITY_RUN_ENTITY_BYTES + 8];
    msg_t m;
    MSG_BeginLayout(&m, scratch, sizeof(scratch), MSG_FreeBits(msg));
    m.lastEntityNum = msg->lastEntityNum;
    MSG_WriteDeltaEntityAsIs(info, &m, time, baseline, &copy, qtrue);
    const int size = m.curSize - 1;
    if (!m.overflowed && enteringArena.used + size <= ENTERING_ARENA_BYTES) {
      layout->at = enteringArena.used;
      layout->size = static_cast<int16_t>(size);
      layout->endBit = static_cast<uint16_t>(m.bitPos);
      layout->openBits = scratch[0];
      std::memcpy(enteringArena.bytes + enteringArena.used, scratch + 1, size);
      enteringArena.used += size;
    }
  }
  // Where the copy could end past the writer's room, the writer itself runs short as it always did.
  if (layout->at < 0 || msg->maxSize - msg->curSize < layout->size + ENTITY_RUN_MARGIN_BYTES) {
    WriteEnteringEntityPlain(info, msg, time, to);
    return;
  }
  MSG_WriteLayout(msg, layout->openBits, enteringArena.bytes + layout->at, layout->size, layout->endBit);
  msg->lastEntityNum = to.number;
  enteringEntriesCopied += kept;
}

// The merge of a base's list with the new one, both in number order: `both` for a number in both,
// `added` for one only in the new list, `removed` for one only in the base's.
template <class OldAt, class NewAt, class Number, class Both, class Added, class Removed>
void MergeByNumber(int fromCount, int toCount, OldAt oldAt, NewAt newAt, Number number, Both both, Added added,
                   Removed removed) {
  int oldIndex = 0;
  int newIndex = 0;
  while (oldIndex < fromCount || newIndex < toCount) {
    const auto *newState = newIndex < toCount ? newAt(newIndex) : nullptr;
    const auto *oldState = oldIndex < fromCount ? oldAt(oldIndex) : nullptr;
    const int newNum = newState ? number(newState) : ENTITY_LIST_END;
    const int oldNum = oldState ? number(oldState) : ENTITY_LIST_END;
    if (newNum == oldNum) {
      both(oldState, newState);
      ++oldIndex;
      ++newIndex;
    } else if (newNum < oldNum) {
      added(newState);
      ++newIndex;
    } else {
      removed(oldState);
      ++oldIndex;
    }
  }
}

// The merge with every entity through the delta writer itself: what the shared encodings must equal.
void WriteEntitiesPlain(deltaInfo_s *info, msg_t *msg, int time, const clientSnapshot_t *from,
                        const clientSnapshot_t *to) {
  MergeByNumber(
      from ? from->num_entities : 0, to->num_entities,
      [from](int i) { return SV_SnapshotEntity(from->first_entity + i); },
      [to](int i) { return SV_SnapshotEntity(to->first_entity + i); },
      [](const entityState_s *s) { return s->number; },
      [&](const entityState_s *oldState, const entityState_s *newState) {
        entityState_s copy = *newState;
        MSG_WriteDeltaEntity(info, msg, time, oldState, &copy, qfalse);
      },
      [&](const entityState_s *newState) {
        entityState_s copy = *newState;
        MSG_WriteDeltaEntity(info, msg, time, &sv.svEntities[newState->number].baseline, &copy, qtrue);
      },
      [&](const entityState_s *oldState) { MSG_WriteDeltaEntity(info, msg, time, oldState, nullptr, qtrue); });
  MSG_WriteEntityIndex(info, msg, ENTITY_END_MARKER, ENTITY_NUM_BITS);
}

// How many of the first `count` entries of two id lists are the same non-player state: four ids a
// step, an id differing or a player's (whose flag is the sign bit) ending it.
int UnchangedNonPlayers(const uint32_t *oldIds, const uint32_t *newIds, int count) {
  static_assert(STATE_ID_PLAYER == 0x80000000u, "the player flag is the sign bit");
  const __m128i player = _mm_set1_epi32(static_cast<int>(STATE_ID_PLAYER));
  const __m128i zero = _mm_setzero_si128();
  int same = 0;
  for (; same + 4 <= count; same += 4) {
    const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i *>(oldIds + same));
    const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i *>(newIds + same));
    const __m128i changed = _mm_or_si128(_mm_xor_si128(o, n), _mm_and_si128(n, player));
    const int kept = _mm_movemask_epi8(_mm_cmpeq_epi32(changed, zero));
    if (kept != 0xFFFF) return same + __builtin_ctz(~kept) / 4;
  }
  while (same < count && oldIds[same] == newIds[same] && !(newIds[same] & STATE_ID_PLAYER)) ++same;
  return same;
}

// Where the merge of a base's list with the new one stands: counts and positions in both lists.
struct entityMerge_t {
  int fromCount;
  int toCount;
  int oldIndex;
  int newIndex;
  int oldAt;  // ring indexes of oldIndex and newIndex
  int newAt;
};

// The stretch of non-players at the end of a message's entities is the same for every viewer whose
// list and base's list each hold every candidate of one frame (a viewer's own gap lies among the
// players): it depends only on the frames the two lists were made in, the delta time, the entity
// before it and the free bits of the open bit byte it meets. It is written once per frame for each
// such key into a layout of its own and copied whole into the messages of the other viewers.
struct entityRegionKey_t {
  uint32_t toStamp;
  uint32_t fromStamp;  // 0: no base
  int time;
  int predecessor;
  int freeBits;
};

struct entityRegionLayout_t {
  entityRegionKey_t key;
  int at;  // in the region arena; -2: could not be made
  int size;
  int endBit;
  byte openBits;
  int lastNumber;
  int runs;  // runs of entities the layout holds, copied with it
  huffCode_t *codes;
};

constexpr int ENTITY_REGION_LAYOUTS = 16;  // keys of one frame; later ones are written directly
constexpr int ENTITY_REGION_ARENA_BYTES = 1 << 20;
constexpr int ENTITY_REGION_MAX_BYTES = 131072;  // a message's buffer: a longer stretch could not be copied

struct entityRegionArena_t {
  uint32_t stamp;  // the frame it belongs to
  int used;
  int count;
  entityRegionLayout_t layouts[ENTITY_REGION_LAYOUTS];
  byte bytes[ENTITY_REGION_ARENA_BYTES];
};
entityRegionArena_t entityRegionArena;
int entityRegionsCopied;

// Which frames list every candidate of a frame of snapshot building: a client's frame (by slot and
// packet) built so is noted with its first ring counter and count, which no other build shares, so
// that a frame cleared or listed again since no longer matches its note.
struct frameListNote_t {
  int first;
  int count;
  uint32_t stamp;  // 0: none
};
frameListNote_t frameListNotes[MAX_CLIENTS][PACKET_BACKUP];

frameListNote_t &FrameListNote(const client_s *cl, const clientSnapshot_t *frame) {
  return frameListNotes[SV_ClientNum(cl)][frame - cl->frames];
}

// The frame of snapshot building whose every candidate a client's frame lists, 0 for none.
uint32_t FrameListStamp(const client_s *cl, const clientSnapshot_t *frame) {
  const frameListNote_t &note = FrameListNote(cl, frame);
  return note.count > 0 && note.first == frame->first_entity && note.count == frame->num_entities ? note.stamp : 0;
}

bool SameRegionKey(const entityRegionKey_t &a, const entityRegionKey_t &b) {
  return a.toStamp == b.toStamp && a.fromStamp == b.fromStamp && a.time == b.time && a.predecessor == b.predecessor &&
         a.freeBits == b.freeBits;
}

void WriteEntityMerge(deltaInfo_s *info, msg_t *msg, int time, entityMerge_t *m, bool coded,
                      const entityRegionKey_t *region);

// The layout of the rest of a merge for a key, made by writing it into the region arena.
const entityRegionLayout_t *RegionLayout(deltaInfo_s *info, int time, const entityMerge_t &m,
                                         const entityRegionKey_t &key) {
  entityRegionArena_t &arena = entityRegionArena;
  if (arena.stamp != snapFrame.stamp) {
    arena.stamp = snapFrame.stamp;
    arena.used = 0;
    arena.count = 0;
  }
  for (int i = 0; i < arena.count; ++i) {
    if (SameRegionKey(arena.layouts[i].key, key)) return &arena.layouts[i];
  }
  if (arena.count == ENTITY_REGION_LAYOUTS) return nullptr;
  entityRegionLayout_t *layout = &arena.layouts[arena.count++];
  layout->key = key;
  layout->at = -2;
  int room = ENTITY_REGION_ARENA_BYTES - arena.used;
  if (room > ENTITY_REGION_MAX_BYTES + 1) room = ENTITY_REGION_MAX_BYTES + 1;
  if (room < 2) return layout;
  byte *const buffer = arena.bytes + arena.used;
  msg_t scratch;
  MSG_BeginLayout(&scratch, buffer, room, key.freeBits);
  scratch.lastEntityNum = key.predecessor;
  entityMerge_t rest = m;
  const int runsBefore = entityRunsCopied;
  WriteEntityMerge(info, &scratch, time, &rest, false, nullptr);
  layout->runs = entityRunsCopied - runsBefore;
  entityRunsCopied = runsBefore;  // counted where the layout is copied into messages
  if (scratch.overflowed) return layout;
  layout->at = arena.used + 1;
  layout->size = scratch.curSize - 1;
  layout->endBit = scratch.bitPos;
  layout->openBits = buffer[0];
  layout->lastNumber = scratch.lastEntityNum;
  layout->codes = nullptr;
  if (entityRunArena.codePairsUsed < ENTITY_RUN_CODE_PAIRS) {
    layout->codes = entityRunArena.codes[entityRunArena.codePairsUsed++];
    layout->codes[0] = layout->codes[1] = huffCode_t{};
  }
  arena.used += scratch.curSize;
  return layout;
}

// Copies the rest of the merge from the frame's layout of the region; false (nothing written) when
// it cannot: the caller then writes the rest itself.
bool WriteEntityRegion(deltaInfo_s *info, msg_t *msg, int time, entityMerge_t *m, bool coded,
                       entityRegionKey_t key) {
  if (msg->readOnly) return false;
  BeginFrameLayouts();
  key.predecessor = msg->lastEntityNum;
  key.freeBits = MSG_FreeBits(msg);
  const entityRegionLayout_t *layout = RegionLayout(info, time, *m, key);
  if (!layout || layout->at < 0 || msg->maxSize - msg->curSize < layout->size + ENTITY_RUN_MARGIN_BYTES) return false;
  const byte *data = entityRegionArena.bytes + layout->at;
  if (layout->codes && coded) {
    MSG_WriteLayoutCoded(msg, layout->openBits, data, layout->size, layout->endBit, layout->codes);
  } else {
    MSG_WriteLayout(msg, layout->openBits, data, layout->size, layout->endBit);
  }
  msg->lastEntityNum = layout->lastNumber;
  entityRunsCopied += layout->runs;
  ++entityRegionsCopied;
  m->oldIndex = m->fromCount;
  m->newIndex = m->toCount;
  return true;
}

// Writes the merge from where it stands to the end of both lists (the end marker left to the
// caller); with a region key, the stretch of non-players is copied once the merge reaches it.
void WriteEntityMerge(deltaInfo_s *info, msg_t *msg, int time, entityMerge_t *m, bool coded,
                      const entityRegionKey_t *region) {
  // Moves both lists on by n entities; n never reaches past the ring's end, so one wrap at most.
  const auto advanceBoth = [m](int n) {
    m->oldIndex += n;
    m->oldAt += n;
    if (m->oldAt == svs.numSnapshotEntities) m->oldAt = 0;
    m->newIndex += n;
    m->newAt += n;
    if (m->newAt == svs.numSnapshotEntities) m->newAt = 0;
  };
  while (m->oldIndex < m->fromCount || m->newIndex < m->toCount) {
    const int newNum = m->newIndex < m->toCount ? snapshotEntityNumbers[m->newAt] : ENTITY_LIST_END;
    const int oldNum = m->oldIndex < m->fromCount ? snapshotEntityNumbers[m->oldAt] : ENTITY_LIST_END;
    if (region && newNum >= MAX_CLIENTS && oldNum >= MAX_CLIENTS) {
      const entityRegionKey_t key = *region;
      region = nullptr;
      if (WriteEntityRegion(info, msg, time, m, coded, key)) return;
    }
    // Most entities stand still: a run of non-players whose states kept their ids writes nothing.
    // The run is taken up to the nearer end of a list or of the ring.
    int run = m->fromCount - m->oldIndex < m->toCount - m->newIndex ? m->fromCount - m->oldIndex
                                                                     : m->toCount - m->newIndex;
    if (svs.numSnapshotEntities - m->oldAt < run) run = svs.numSnapshotEntities - m->oldAt;
    if (svs.numSnapshotEntities - m->newAt < run) run = svs.numSnapshotEntities - m->newAt;
    const int same = UnchangedNonPlayers(&snapshotEntityIds[m->oldAt], &snapshotEntityIds[m->newAt], run);
    if (same > 0) {
      advanceBoth(same);
      continue;
    }
    if (newNum == oldNum) {
      const int written = WriteEntityRun(info, msg, time, m->oldAt, m->newAt, run, coded);
      if (written > 0) {
        advanceBoth(written);
        continue;
      }
      // A player is written even unchanged: the viewer's form may change its solid word.
      WriteChangedEntity(info, msg, time, RingRef(m->oldAt), RingRef(m->newAt));
      advanceBoth(1);
    } else if (newNum < oldNum) {
      WriteEnteringEntity(info, msg, time, RingRef(m->newAt));
      ++m->newIndex;
      m->newAt = NextRingIndex(m->newAt);
    } else {
      MSG_WriteDeltaEntity(info, msg, time, PoolState(snapshotEntitySlots[m->oldAt]), nullptr, qtrue);
      ++m->oldIndex;
      m->oldAt = NextRingIndex(m->oldAt);
    }
  }
}

void WriteEntities(deltaInfo_s *info, msg_t *msg, int time, client_s *cl, const clientSnapshot_t *from,
                   const clientSnapshot_t *to) {
  if (!sharedEntityDeltas) {
    WriteEntitiesPlain(info, msg, time, from, to);
    return;
  }
  entityMerge_t m;
  m.fromCount = from ? from->num_entities : 0;
  m.toCount = to->num_entities;
  m.oldIndex = 0;
  m.newIndex = 0;
  m.oldAt = from ? EntityRingIndex(from->first_entity) : 0;
  m.newAt = EntityRingIndex(to->first_entity);
  // The region is shared where both lists hold every candidate of their frames. A viewer whose
  // removals are traced on the console writes its own.
  entityRegionKey_t key{};
  key.toStamp = FrameListStamp(cl, to);
  key.fromStamp = from ? FrameListStamp(cl, from) : 0;
  key.time = time;
  const bool traced = sv_shownet && sv_shownet->current.integer == info->clientNum;
  const bool shared = key.toStamp && (!from || key.fromStamp) && !traced;
  WriteEntityMerge(info, msg, time, &m, true, shared ? &key : nullptr);
  MSG_WriteEntityIndex(info, msg, ENTITY_END_MARKER, ENTITY_NUM_BITS);
}

int clientListsKept;  // lists written as unchanged (statistics for the tests)

// Both lists name the same pool entries in the same order: every client is unchanged, and the
// merge would write nothing (it reads every entry's state for its number).
bool SameClientSlots(const clientSnapshot_t *from, const clientSnapshot_t *to) {
  if (!from || from->num_clients != to->num_clients) return false;
  const int size = svs.numSnapshotClients;
  if (to->num_clients <= 0 || size <= 0) return true;
  // Taken in pieces that neither list's ring end cuts, compared a few words a step.
  int aAt = ClientList(from->first_client).start;
  int bAt = ClientList(to->first_client).start;
  for (int left = to->num_clients; left > 0;) {
    int n = left < size - aAt ? left : size - aAt;
    if (size - bAt < n) n = size - bAt;
    const int32_t *a = &snapshotClientSlots[aAt];
    const int32_t *b = &snapshotClientSlots[bAt];
    if (n >= 4) {
      if (!SameWords(a, b, n)) return false;
    } else {
      for (int i = 0; i < n; ++i) {
        if (a[i] != b[i]) return false;
      }
    }
    left -= n;
    aAt += n;
    if (aAt == size) aAt = 0;
    bAt += n;
    if (bAt == size) bAt = 0;
  }
  return true;
}

void WriteClients(deltaInfo_s *info, msg_t *msg, int time, const clientSnapshot_t *from,
                  const clientSnapshot_t *to) {
  if (sharedEntityDeltas && SameClientSlots(from, to)) {
    ++clientListsKept;
    MSG_WriteBit0(msg);
    return;
  }
  MergeByNumber(
      from ? from->num_clients : 0, to->num_clients,
      ClientList(from ? from->first_client : 0), ClientList(to->first_client),
      [](const clientState_s *cs) { return cs->clientNum; },
      [&](const clientState_s *oldCs, const clientState_s *newCs) {
        // An unchanged client state writes nothing; one pool entry is unchanged without a look, and
        // the comparison is cheaper than the rows'.
        if (oldCs != newCs && !SV_SameBytes<sizeof(*newCs)>(oldCs, newCs)) {
          MSG_WriteDeltaClient(info, msg, time, oldCs, newCs, qfalse);
        }
      },
      [&](const clientState_s *newCs) { MSG_WriteDeltaClient(info, msg, time, nullptr, newCs, qtrue); },
      [&](const clientState_s *oldCs) { MSG_WriteDeltaClient(info, msg, time, oldCs, nullptr, qtrue); });
  MSG_WriteBit0(msg);
}

}  // namespace

// The client slot whose live state `ps` is, or -1 for a state that is no live client's.
static int SV_LivePlayerStateSlot(const playerState_s *ps) {
  if (!sv.gameClients || sv.gameClientSize <= 0) return -1;
  const uintptr_t first = reinterpret_cast<uintptr_t>(sv.gameClients);
  const uintptr_t at = reinterpret_cast<uintptr_t>(ps);
  if (at < first || (at - first) % static_cast<uintptr_t>(sv.gameClientSize)) return -1;
  const uintptr_t n = (at - first) / static_cast<uintptr_t>(sv.gameClientSize);
  return n < MAX_CLIENTS ? static_cast<int>(n) : -1;
}

void SV_PlayerStateTailWritten(const playerState_s *ps, int parts) {
  const int n = SV_LivePlayerStateSlot(ps);
  if (n < 0) return;
  ++tailWrites[n];
  for (int p = 0; p < PS_TAIL_PARTS; ++p) tailPartWrites[n][p] += (parts >> p) & 1;
}

bool SV_PlayerStateTailPartWritesOf(const playerState_s *ps, int part, uint64_t *writes) {
  const int n = SV_LivePlayerStateSlot(ps);
  if (n < 0) return false;
  *writes = SV_PlayerStateTailPartWrites(n, part);
  return true;
}

uint64_t SV_PlayerStateTailWrites(int slot) { return slot >= 0 && slot < MAX_CLIENTS ? tailWrites[slot] : 0; }

uint64_t SV_PlayerStateTailPartWrites(int slot, int part) {
  if (slot < 0 || slot >= MAX_CLIENTS || part <= 0 || (part & (part - 1)) || part > PS_TAIL_ALL) return 0;
  return tailPartWrites[slot][__builtin_ctz(static_cast<unsigned>(part))];
}

void SV_AllPlayerStateTailsWritten() {
  for (uint64_t &writes : tailWrites) ++writes;
  for (auto &parts : tailPartWrites) {
    for (uint64_t &writes : parts) ++writes;
  }
}

const entityState_s *SV_SnapshotEntity(int counter) { return PoolState(SnapshotEntityRef(counter).slot); }
void SV_ClearSnapshotFrame(client_s *cl, clientSnapshot_t *frame) {
  // Everything after the player state now; the player state when it is next read or built.
  static_assert(offsetof(clientSnapshot_t, ps) == 0, "the player state leads the frame");
  std::memset(reinterpret_cast<byte *>(frame) + sizeof(frame->ps), 0, sizeof(*frame) - sizeof(frame->ps));
  framePlayerStateCleared[SV_ClientNum(cl)] |= FrameBit(cl, frame);
}

void SV_SetSharedSnapshotDeltas(bool on) { sharedEntityDeltas = on; }
int SV_SnapshotEntityRunsCopied() { return entityRunsCopied; }
int SV_SnapshotClientListsKept() { return clientListsKept; }
int SV_SnapshotEntityRegionsCopied() { return entityRegionsCopied; }
int SV_SnapshotEnteringEntriesCopied() { return enteringEntriesCopied; }
const clientState_s *SV_SnapshotClient(int counter) {
  return &clientPool[snapshotClientSlots[counter % svs.numSnapshotClients]];
}

void SV_InitSnapshot() {
  svs.snapshotEntities = snapshotEntitySlots;  // references into the state pool
  svs.snapshotClients = snapshotClientSlots;  // references into the client pool
  if (svs.numSnapshotEntities <= 0 || svs.numSnapshotEntities > SNAPSHOT_ENTITIES_ROOM) {
    svs.numSnapshotEntities = SNAPSHOT_ENTITIES_ROOM;
  }
  if (svs.numSnapshotClients <= 0 || svs.numSnapshotClients > SNAPSHOT_CLIENTS_ROOM) {
    svs.numSnapshotClients = SNAPSHOT_CLIENTS_ROOM;
  }
  svs.nextSnapshotEntities = 0;
  svs.nextSnapshotClients = 0;
  nextPoolState = 0;
  nextPoolSlot = 0;
  nextClientPool = 0;
  std::memset(lastClientPool, 0xFF, sizeof(lastClientPool));
  std::memset(snapFrame.lastPool, 0xFF, sizeof(snapFrame.lastPool));
  std::memset(frameListNotes, 0, sizeof(frameListNotes));  // the counters start again
  BeginSnapshotFrame();
}

void SV_ExpireBroadcastTimes() {
  BeginSnapshotFrame();
  std::memset(broadcastExpired, 0, sizeof(broadcastExpired));
  for (int n = 0; n < sv.num_entities; ++n) {
    gentity_s *ent = SV_GentityNum(n);
    if (ent->r.broadcastUntil > 0 && ent->r.broadcastUntil < svs.time) {
      ent->r.broadcastUntil = 0;
      broadcastExpired[n] = 1;
    }
  }
}

void SV_BuildClientSnapshot(client_s *cl) {
  const int slot = SV_ClientNum(cl);
  // A caller that builds without starting the frame still gets states of its own time, and no
  // frame refers to more pool entries than the pool's margin allows.
  if (snapFrame.time != svs.time || snapFrame.refs > MAX_FRAME_REFS - SNAPSHOT_MAX_ENTITIES) BeginSnapshotFrame();
  clientSnapshot_t *frame = &cl->frames[cl->netchan.outgoingSequence & PACKET_MASK];
  frame->first_entity = svs.nextSnapshotEntities;
  frame->first_client = svs.nextSnapshotClients;
  frame->num_entities = 0;
  frame->num_clients = 0;

  int archiveTime = G_GetClientArchiveTime(slot);
  const cachedSnapshot_t *cached = SV_GetCachedSnapshot(&archiveTime);
  G_SetClientArchiveTime(slot, archiveTime);

  auto *ps = reinterpret_cast<playerState_s *>(frame->ps);
  uint32_t &due = framePlayerStateCleared[slot];
  if (due & FrameBit(cl, frame)) {
    // A clearing not yet done is not needed: the build writes the whole player state, and the
    // stored tail still names the bytes the frame holds. The bytes past it are never read.
    constexpr size_t kept = sizeof(*ps) + sizeof(uint64_t);
    std::memset(frame->ps + kept, 0, sizeof(frame->ps) - kept);
    due &= ~FrameBit(cl, frame);
  }
  SV_CopyFramePlayerState(cl, frame, reinterpret_cast<const playerState_s *>(SV_GameClientNum(slot)));
  if (static_cast<unsigned>(ps->clientNum) >= MAX_GENTITIES) Com_Error(ERR_DROP, "SV_BuildClientSnapshot(): bad gEnt");

  float eye[3] = {ps->origin[0], ps->origin[1], ps->origin[2] + ps->viewHeightCurrent};
  AddLeanToPosition(eye, ps->viewangles[1], ps->leanf, LEAN_ROLL_SCALE, LEAN_DISTANCE);
  float fog = G_GetFogOpaqueDistSqrd();
  if (fog == FLT_MAX) fog = 0.0f;

  frameListNote_t &note = FrameListNote(cl, frame);
  note.stamp = 0;
  if (cached) {
    CopyCachedSnapshot(cached, ps, eye, fog, frame);
    return;
  }
  const uint32_t every = AddLiveEntities(ps, eye, fog, frame);
  if (every) note = {frame->first_entity, frame->num_entities, every};
  CopyLiveClients(cl, frame, ps->clientNum);
}

void SV_WriteSnapshotToClient(client_s *cl, msg_t *msg) {
  clientSnapshot_t *frame = &cl->frames[cl->netchan.outgoingSequence & PACKET_MASK];
  frame->serverTime = svs.time;
  int packetsBack = 0;
  clientSnapshot_t *base = DeltaBase(cl, &packetsBack);

  deltaInfo_s info{};
  info.clientNum = SV_ClientNum(cl);
  info.client = cl;
  const int time = base ? base->serverTime : 0;

  MSG_WriteByte(msg, SVC_SNAPSHOT);
  MSG_WriteLong(msg, svs.time);
  MSG_WriteByte(msg, packetsBack);
  int flags = svs.snapFlagServerBit;
  if (cl->snapshotRateDelayed) flags |= SNAPFLAG_RATE_DELAYED;
  if (cl->state == CS_ACTIVE) {
    cl->activeSnapshotSent = 1;
  } else if (cl->state == CS_ZOMBIE) {
    if (!cl->activeSnapshotSent) flags |= SNAPFLAG_NOT_ACTIVE;
  } else {
    cl->activeSnapshotSent = 0;
    flags |= SNAPFLAG_NOT_ACTIVE;
  }
  MSG_WriteByte(msg, flags);

  const playerState_s *from = base ? FramePlayerState(cl, base) : nullptr;
  const playerState_s *to = FramePlayerState(cl, frame);
  const bool tailsEqual = from && sharedEntityDeltas && FrameTailId(base) && FrameTailId(base) == FrameTailId(frame);
  MSG_WriteDeltaPlayerstateKnown(&info, msg, time, from, to, tailsEqual ? qtrue : qfalse);
  WriteEntities(&info, msg, time, cl, base, frame);
  WriteClients(&info, msg, time, base, frame);

  int pad = SV_CvarInt(sv_padPackets);
  if (pad > SNAPSHOT_MAX_PAD_BYTES) pad = SNAPSHOT_MAX_PAD_BYTES;
  for (int i = 0; i < pad; ++i) MSG_WriteByte(msg, 0);
}
