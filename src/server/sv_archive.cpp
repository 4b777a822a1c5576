// The snapshot archive: after each frame's snapshots, every connected client's state and every
// entity anyone could be sent are delta-encoded into a 16 MiB byte ring (1200 frames). Readers
// decode frames back into cached snapshots for kill-cams and delayed views, the game's antilag
// rewind and its following of a player as of an earlier time; times read from the past are moved
// to the present.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include <emmintrin.h>

#include "bg/bg.h"
#include "core/ar_math.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/sys_thread.h"
#include "game/game.h"
#include "net/msg_delta.h"
#include "net/msg_delta_write.h"
#include "server/server_local.h"
#include "server/sv_snapshot.h"

namespace {

constexpr int COUNTER_LIMIT = 2147483645;
constexpr int ENTITY_END_MARKER = 1023;
constexpr int DEPTH_ENTITY_MARGIN = 160;
constexpr int DEPTH_CLIENT_MARGIN = 32;
constexpr int OTHERFLAG_FOLLOWABLE = 4;
constexpr int ERROR_PRINT_INTERVAL_MSEC = 1000;

struct archivedFrame_t {
  int32_t start;
  int32_t size;
};

archivedFrame_t archivedFrames[NUM_ARCHIVED_FRAMES];
byte archivedBuffer[ARCHIVEDSSBUF_SIZE];
cachedSnapshot_t cachedFrames[NUM_CACHED_SNAPSHOTS];
archivedEntity_s cachedEntities[NUM_CACHED_SNAPSHOT_ENTITIES];
cachedClient_t cachedClients[NUM_CACHED_SNAPSHOT_CLIENTS];
int archivedEntityCount;
// For each cached client that the archive wrote itself in a full frame, and each part of its tail,
// 1 + the slot's count of writes to that part then (the cached part is the live one as of that
// count, hud elements blanked alike); 0 for one decoded from the archive, whose tail need not be
// byte for byte what was written. A delta against the archive's own entry passes the parts written
// to since without comparing them (the hud elements are 10 KB of the tail's 10.5).
struct cachedTailWrites_t {
  uint64_t parts[PS_TAIL_PARTS];
};
cachedTailWrites_t cachedClientTails[NUM_CACHED_SNAPSHOT_CLIENTS];

cachedTailWrites_t &CachedClientTail(int counter) { return cachedClientTails[counter % NUM_CACHED_SNAPSHOT_CLIENTS]; }

// 1 + the slot's count of writes to each part of its live tail, read once for a client's turn.
cachedTailWrites_t LiveTailWrites(int slot) {
  cachedTailWrites_t live;
  for (int p = 0; p < PS_TAIL_PARTS; ++p) live.parts[p] = SV_PlayerStateTailPartWrites(slot, 1 << p) + 1;
  return live;
}

// The PS_TAIL_* parts of the slot's live tail not written to since the cached client was written.
int UnwrittenTailParts(const cachedTailWrites_t &tail, const cachedTailWrites_t &live) {
  int same = 0;
  for (int p = 0; p < PS_TAIL_PARTS; ++p) {
    if (tail.parts[p] == live.parts[p]) same |= 1 << p;
  }
  return same;
}

// Per slot and tail part: a part written since the delta base was cached is compared with the
// base's once, and the outcome kept while neither the base (its cached client's counter) nor the
// part's count of writes moves on. A player who respawns writes every part, mostly with what the
// base already holds, and the hud elements alone are 10 KB a compare.
struct tailCompare_t {
  int baseCounter;
  uint64_t writes;  // 1 + the part's writes when compared; 0: never
  bool equal;
};
tailCompare_t tailCompares[MAX_CLIENTS][PS_TAIL_PARTS];
// The base of a player state whose delta base holds none (a full frame's, or a player followable
// since): its parts are compared with zeros, kept alike under a counter no cached client has.
constexpr int ZERO_BASE_COUNTER = -1;
const playerState_s &ZeroBase() {
  static const playerState_s zero{};
  return zero;
}
// Off (for the tests' comparison): every part written since the base is compared again.
bool keepTailComparisons = true;

bool TailPartEqual(int part, const playerState_s *from, const playerState_s *to) {
  switch (part) {
    case PS_TAIL_OBJECTIVES:
      return std::memcmp(from->objectives, to->objectives, sizeof(to->objectives)) == 0;
    case PS_TAIL_WEAPON_MODELS:
      return std::memcmp(from->weaponModels, to->weaponModels, sizeof(to->weaponModels)) == 0;
    default:
      return std::memcmp(from->hudElems.current, to->hudElems.current, sizeof(to->hudElems.current)) == 0 &&
             std::memcmp(from->hudElems.archived, to->hudElems.archived, sizeof(to->hudElems.archived)) == 0;
  }
}

// sameParts with the parts found equal to the base's added.
int SameTailParts(int slot, const cachedTailWrites_t &live, int baseCounter, const playerState_s *from,
                  const playerState_s *to, int sameParts) {
  for (int p = 0; p < PS_TAIL_PARTS; ++p) {
    const int part = 1 << p;
    if ((sameParts & part) || !keepTailComparisons) continue;
    tailCompare_t &c = tailCompares[slot][p];
    const uint64_t writes = live.parts[p];
    if (c.baseCounter != baseCounter || c.writes != writes) {
      c.baseCounter = baseCounter;
      c.writes = writes;
      c.equal = TailPartEqual(part, from, to);
    }
    if (c.equal) sameParts |= part;
  }
  return sameParts;
}

int lastErrorTime = -ERROR_PRINT_INTERVAL_MSEC;
bool errorPrinted;

// The snapshot sender refreshes svsHeader before the archive is written and reads the cached
// counters back from it afterwards: a counter moved while the header is live moves in both.
void Advance(int32_t *counter, int32_t *mirror, const char *name, int by = 1) {
  *counter += by;
  if (*counter >= COUNTER_LIMIT) Com_Error(ERR_FATAL, "%s wrapped", name);
  if (svsHeaderValid) *mirror = *counter;
}

void AdvanceCachedEntities() {
  Advance(&svs.nextCachedSnapshotEntities, &svsHeader.nextCachedSnapshotEntities,
          svsHeaderValid ? "svsHeader.nextCachedSnapshotEntities" : "svs.nextCachedSnapshotEntities");
}
void AdvanceCachedClients() {
  Advance(&svs.nextCachedSnapshotClients, &svsHeader.nextCachedSnapshotClients,
          svsHeaderValid ? "svsHeader.nextCachedSnapshotClients" : "svs.nextCachedSnapshotClients");
}
void AdvanceCachedFrames() {
  Advance(&svs.nextCachedSnapshotFrames, &svsHeader.nextCachedSnapshotFrames,
          svsHeaderValid ? "svsHeader.nextCachedSnapshotFrames" : "svs.nextCachedSnapshotFrames");
}

int Fps() {
  const int fps = SV_CvarInt(sv_fps);
  return fps > 0 ? fps : 20;
}

bool EntitiesStillCached(const cachedSnapshot_t *c, int margin) {
  return c->first_entity > svs.nextCachedSnapshotEntities - NUM_CACHED_SNAPSHOT_ENTITIES + margin;
}
bool ClientsStillCached(const cachedSnapshot_t *c, int margin) {
  return c->first_client > svs.nextCachedSnapshotClients - NUM_CACHED_SNAPSHOT_CLIENTS + margin;
}

bool Archived(const gentity_s *ent, const svEntity_s *svEnt) {
  if (!ent->r.isLinked) return false;
  if (ent->r.broadcastUntil) return true;
  if (ent->r.svFlags & SVF_NOCLIENT) return false;
  return (ent->r.svFlags & (SVF_BROADCAST | SVF_BROADCAST2)) || svEnt->numClusters > 0;
}

void BuildArchivedEntity(int n, archivedEntity_s *a) {
  const gentity_s *ent = SV_GentityNum(n);
  a->s = ent->s;
  a->s.number = n;
  a->r.svFlags = ent->r.svFlags | (ent->r.broadcastUntil ? SVF_BROADCAST : 0);
  a->r.clientMask[0] = ent->r.clientMask[0];
  a->r.clientMask[1] = ent->r.clientMask[1];
  for (int i = 0; i < 3; ++i) {
    a->r.absmin[i] = ent->r.absmin[i];
    a->r.absmax[i] = ent->r.absmax[i];
  }
}

void BaselineArchived(int n, archivedEntity_s *a) {
  a->s = sv.svEntities[n].baseline;
  a->s.number = n;
  a->r = entityShared_archived_t{};
}

// Per slot, whether a hud element of the live state is in use, and 1 + the slot's count of hud
// element writes when that was looked at (0: never): the game reports each write of its hud
// elements, so between writes the 31 elements are not looked at again.
uint64_t hudScanTails[MAX_CLIENTS];
bool hudInUse[MAX_CLIENTS];

// The follow player state: only for a player the game marks followable, without live hud elements;
// null for any other. The live state itself when none of its hud elements is in use (most players'
// each frame: the archive then writes from it without a copy), else a copy in scratch with them
// blanked.
const playerState_s *FollowPlayerState(int slot, const cachedTailWrites_t &writes, playerState_s *scratch) {
  const auto *live = static_cast<const playerState_s *>(G_GetPlayerState(slot));
  if (!(live->otherFlags & OTHERFLAG_FOLLOWABLE)) return nullptr;
  const uint64_t tail = writes.parts[__builtin_ctz(PS_TAIL_HUD_ELEMS)];
  if (hudScanTails[slot] != tail) {
    bool inUse = false;
    for (const hudElemState_s &h : live->hudElems.current) inUse |= h.type != 0;
    hudInUse[slot] = inUse;
    hudScanTails[slot] = tail;
  }
  if (!hudInUse[slot]) return live;
  *scratch = *live;
  for (hudElemState_s &h : scratch->hudElems.current) {
    if (h.type) std::memset(&h, 0, sizeof(h));
  }
  return scratch;
}

// The next player's state and its base are compared word for word a moment later, from records
// the frame has not touched since the base was cached (a second ago at most) or since the game's
// pass: asked for now, their lines arrive while this player's delta is written.
void PrefetchStateHead(const void *ps) {
  constexpr int LINE_BYTES = 64;
  const byte *p = static_cast<const byte *>(ps);
  for (int at = 0; at < PS_TAIL_OFFSET; at += LINE_BYTES) __builtin_prefetch(p + at);
}

// The client states ahead of their player states: the base's is read first, to find the next
// player's base, and both are compared whole.
// The 100 bytes span at most three lines: their first, middle and last bytes lie one on each.
void PrefetchClientState(const void *cs) {
  const byte *p = static_cast<const byte *>(cs);
  __builtin_prefetch(p);
  __builtin_prefetch(p + sizeof(clientState_s) / 2);
  __builtin_prefetch(p + sizeof(clientState_s) - 1);
}

void PrefetchBaseClient(const cachedClient_t *c) {
  __builtin_prefetch(&c->playerStateExists);
  PrefetchClientState(&c->cs);
  PrefetchStateHead(&c->ps);
}

bool ArchivedClient(const client_s *cl) { return cl->state == CS_PRIMED || cl->state == CS_ACTIVE; }

const cachedSnapshot_t *FindDeltaBase() {
  const int newest = svs.nextCachedSnapshotFrames - 1;
  for (int i = newest; i >= 0 && i > newest - NUM_CACHED_SNAPSHOTS; --i) {
    const cachedSnapshot_t *c = &cachedFrames[i % NUM_CACHED_SNAPSHOTS];
    if (c->archivedFrame < svs.nextArchivedSnapshotFrames - Fps()) continue;
    if (c->usesDelta) continue;
    if (!EntitiesStillCached(c, 0) || !ClientsStillCached(c, 0)) return nullptr;
    return c;
  }
  return nullptr;
}

// Per entity, the last pair (baseline, archived record) it was written with, and once the same
// pair comes again, what the delta writer wrote for it (after the number): an entity that stands
// still is written frame after frame against the same baseline, and a replay of those runs gives
// the writer's bytes at a few percent of its cost. A time row written in the pair takes a byte
// relative to the frame's time while it lies within 255 ms before it, and its whole value
// otherwise: a recording is replayed only at times where every such row takes its whole value, as
// it did when it was made.
struct entityDeltaKept_t {
  bool known;     // from and to hold the entity's last pair
  bool recorded;  // rec holds that pair's delta
  archivedEntity_s from;
  archivedEntity_s to;
  deltaRecording_t rec;
};
entityDeltaKept_t entityDeltasKept[MAX_GENTITIES];
// Off (for the tests' comparison): every entity is written by the delta writer.
bool keepEntityDeltas = true;

struct timeRow_t {
  int word;
  bool always;
};
struct timeRows_t {
  int count = 0;
  timeRow_t rows[ARCHIVED_ENTITY_FIELDS];
};

const timeRows_t &ArchivedTimeRows() {
  static const timeRows_t rows = [] {
    timeRows_t t;
    for (const deltaField_t &f : archivedEntityFields) {
      if (f.kind == msg_delta_detail::KIND_TIME) t.rows[t.count++] = {f.wordOffset, f.changeHint == DELTA_HINT_ALWAYS};
    }
    return t;
  }();
  return rows;
}

// Whether the pair's delta at `time` writes each of its time rows as a whole value (or not at all).
bool TimeRowsWhole(const archivedEntity_s *from, const archivedEntity_s *to, int time) {
  const timeRows_t &t = ArchivedTimeRows();
  for (int i = 0; i < t.count; ++i) {
    int32_t fromW, toW;
    std::memcpy(&fromW, reinterpret_cast<const byte *>(from) + t.rows[i].word * 4, sizeof(fromW));
    std::memcpy(&toW, reinterpret_cast<const byte *>(to) + t.rows[i].word * 4, sizeof(toW));
    if (fromW == toW && !t.rows[i].always) continue;
    const int64_t back = static_cast<int64_t>(time) - toW;
    if (back >= 0 && back <= msg_delta_detail::TIME_BACK_WINDOW) return false;
  }
  return true;
}

// Two archived records compared 16 bytes a step (they are 70 words, the last step overlapping).
bool SameArchivedEntity(const archivedEntity_s *x, const archivedEntity_s *y) {
  constexpr int BYTES = sizeof(archivedEntity_s);
  static_assert(BYTES % 4 == 0 && BYTES >= 16, "whole words, one step at least");
  const byte *a = reinterpret_cast<const byte *>(x);
  const byte *b = reinterpret_cast<const byte *>(y);
  const auto step = [a, b](int at) {
    return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + at)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + at)));
  };
  __m128i differ = step(BYTES - 16);
  for (int at = 0; at < BYTES - 16; at += 16) differ = _mm_or_si128(differ, step(at));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) == 0xFFFF;
}

void WriteArchivedEntity(deltaInfo_s *info, msg_t *msg, int time, int n, const archivedEntity_s *base,
                         const archivedEntity_s *a) {
  entityDeltaKept_t &k = entityDeltasKept[n];
  const bool same = keepEntityDeltas && k.known && SameArchivedEntity(&k.to, a) && SameArchivedEntity(&k.from, base);
  if (same && TimeRowsWhole(base, a, time)) {
    if (!k.recorded) {
      MSG_RecordDeltaArchivedEntity(&k.rec, time, base, a, 0);
      k.recorded = true;
    }
    // Too little room left: the writer itself, so that a full message overflows as it would.
    if (k.rec.valid && MSG_WriteRecordedDelta(info, msg, &k.rec, n, ENTITY_NUM_BITS, qfalse)) return;
  } else if (!same && keepEntityDeltas) {
    k.from = *base;
    k.to = *a;
    k.known = true;
    k.recorded = false;
  }
  MSG_WriteDeltaArchivedEntity(info, msg, time, base, a, 0);
}

void WriteEntities(deltaInfo_s *info, msg_t *msg, int time, bool cache, cachedSnapshot_t *frame) {
  archivedEntityCount = 0;
  for (int n = 0; n < sv.num_entities && n < MAX_GENTITIES; ++n) {
    if (!Archived(SV_GentityNum(n), &sv.svEntities[n])) continue;
    archivedEntity_s base;
    BaselineArchived(n, &base);
    archivedEntity_s local;
    archivedEntity_s *a = cache ? &cachedEntities[svs.nextCachedSnapshotEntities % NUM_CACHED_SNAPSHOT_ENTITIES]
                                : &local;
    BuildArchivedEntity(n, a);
    WriteArchivedEntity(info, msg, time, n, &base, a);
    ++archivedEntityCount;
    if (cache) {
      ++frame->num_entities;
      AdvanceCachedEntities();
    }
  }
  MSG_WriteEntityIndex(info, msg, ENTITY_END_MARKER, ENTITY_NUM_BITS);
}

bool ShouldPrint(int printErrors) {
  if (!printErrors) return false;
  if (errorPrinted && svs.time - lastErrorTime < ERROR_PRINT_INTERVAL_MSEC && svs.time >= lastErrorTime) return false;
  errorPrinted = true;
  lastErrorTime = svs.time;
  return true;
}

void ReadClients(msg_t *msg, int time, const cachedSnapshot_t *base, cachedSnapshot_t *frame) {
  for (int count = 0; MSG_ReadBit(msg) == 1; ++count) {
    const int number = MSG_ReadEntityIndex(msg, CLIENT_NUM_BITS);
    if (count >= MAX_CLIENTS || msg->overflowed) Com_Error(ERR_DROP, "SV_GetCachedSnapshot: end of message");
    const cachedClient_t *from = nullptr;
    for (int i = 0; base && i < base->num_clients; ++i) {
      const cachedClient_t *b = SV_CachedSnapshotClient(base->first_client + i);
      if (b->cs.clientNum == number) {
        from = b;
        break;
      }
    }
    cachedClient_t *cc = SV_CachedSnapshotClient(svs.nextCachedSnapshotClients);
    CachedClientTail(svs.nextCachedSnapshotClients) = cachedTailWrites_t{};
    MSG_ReadDeltaClient(msg, time, from ? &from->cs : nullptr, &cc->cs, static_cast<unsigned>(number));
    cc->playerStateExists = MSG_ReadBit(msg);
    if (cc->playerStateExists == 1) {
      MSG_ReadDeltaPlayerstate(0, msg, time, from && from->playerStateExists ? &from->ps : nullptr, &cc->ps, qfalse);
    }
    if (msg->overflowed) Com_Error(ERR_DROP, "SV_GetCachedSnapshot: end of message");
    ++frame->num_clients;
    AdvanceCachedClients();
  }
}

void ReadEntities(msg_t *msg, int time, cachedSnapshot_t *frame) {
  for (;;) {
    const int number = MSG_ReadEntityIndex(msg, ENTITY_NUM_BITS);
    if (msg->overflowed || number < 0 || number > ENTITY_END_MARKER) {
      Com_Error(ERR_DROP, "SV_GetCachedSnapshot: end of message");
    }
    if (number == ENTITY_END_MARKER) return;
    archivedEntity_s base;
    BaselineArchived(number, &base);
    archivedEntity_s *a = SV_CachedSnapshotEntity(svs.nextCachedSnapshotEntities);
    *a = base;
    MSG_ReadDeltaArchivedEntity(msg, time, &base, a, static_cast<unsigned>(number));
    ++frame->num_entities;
    AdvanceCachedEntities();
  }
}

cachedSnapshot_t *OpenCachedFrame(int archivedFrame, int time, int usesDelta) {
  cachedSnapshot_t *c = &cachedFrames[svs.nextCachedSnapshotFrames % NUM_CACHED_SNAPSHOTS];
  c->archivedFrame = archivedFrame;
  c->time = time;
  c->num_entities = 0;
  c->first_entity = svs.nextCachedSnapshotEntities;
  c->num_clients = 0;
  c->first_client = svs.nextCachedSnapshotClients;
  c->usesDelta = usesDelta;
  return c;
}

// The rings above are some 70 MB that a server writes all of in its first minute or so, each 4 KB
// page faulted in by the frame that first reaches it. A thread of its own asks the kernel to back
// them once at start-up, without writing to them: the frame may be using them already, and a
// kernel without the request leaves them to fault in as before.
void *BackArchiveMemory(void *) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto back = [page](const void *start, size_t bytes) {
    const uintptr_t from = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(page - 1);
    if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
  };
  back(archivedBuffer, sizeof(archivedBuffer));
  back(cachedClients, sizeof(cachedClients));
  back(cachedEntities, sizeof(cachedEntities));
  return nullptr;
}

void BackArchiveMemoryOnce() {
  static bool started = false;
  if (started) return;
  started = true;
  Sys_CreateNewThread(BackArchiveMemory, nullptr, nullptr);
}

}  // namespace

archivedEntity_s *SV_CachedSnapshotEntity(int counter) {
  return &cachedEntities[counter % NUM_CACHED_SNAPSHOT_ENTITIES];
}
cachedClient_t *SV_CachedSnapshotClient(int counter) { return &cachedClients[counter % NUM_CACHED_SNAPSHOT_CLIENTS]; }

void SV_InitArchivedSnapshot() {
  BackArchiveMemoryOnce();
  svs.archivedSnapshotFrames = archivedFrames;
  svs.archivedSnapshotBuffer = archivedBuffer;
  svs.cachedSnapshotFrames = cachedFrames;
  svs.cachedSnapshotEntities = cachedEntities;
  svs.cachedSnapshotClients = cachedClients;
  svs.nextArchivedSnapshotFrames = 0;
  svs.nextArchivedSnapshotBuffer = 0;
  svs.nextCachedSnapshotEntities = 0;
  svs.nextCachedSnapshotClients = 0;
  svs.nextCachedSnapshotFrames = 0;
  svsHeader.num_archivedSnapshotFrames = NUM_CACHED_SNAPSHOT_ENTITIES;
  svsHeader.num_archivedSnapshotBuffer = NUM_CACHED_SNAPSHOT_CLIENTS;
  if (svsHeaderValid) {
    svsHeader.nextArchivedSnapshotFrames = 0;
    svsHeader.nextArchivedSnapshotBuffer = 0;
    svsHeader.nextCachedSnapshotEntities = 0;
    svsHeader.nextCachedSnapshotClients = 0;
    svsHeader.nextCachedSnapshotFrames = 0;
  }
  errorPrinted = false;
  for (auto &slot : tailCompares) {
    for (tailCompare_t &c : slot) c.writes = 0;
  }
}

void SV_SetArchiveTailComparisonsKept(bool on) { keepTailComparisons = on; }
void SV_SetArchiveEntityDeltasKept(bool on) { keepEntityDeltas = on; }

bool SV_FrameIsStillInArchivedSnapshotBuffer(int start) {
  const int t = svs.nextArchivedSnapshotBuffer;
  return start >= t - ARCHIVEDSSBUF_SIZE && start < t;
}

void SV_ArchiveSnapshot(msg_t *msg) {
  deltaInfo_s info{};
  info.archived = 1;
  const int time = svs.time;
  MSG_ClearLastReferencedEntity(msg);
  const cachedSnapshot_t *base = FindDeltaBase();
  const int slots = SV_ClientSlotCount();
  playerState_s follow;
  if (base) {
    MSG_WriteBit0(msg);
    MSG_WriteLong(msg, base->archivedFrame);
    MSG_WriteLong(msg, time);
    int bi = 0;
    for (int s = 0; s < slots; ++s) {
      if (!ArchivedClient(&svs.clients[s])) continue;
      if (bi + 1 < base->num_clients) PrefetchBaseClient(SV_CachedSnapshotClient(base->first_client + bi + 1));
      if (s + 1 < slots) {
        PrefetchStateHead(G_GetPlayerState(s + 1));
        PrefetchClientState(G_GetClientState(s + 1));
      }
      const auto *cs = static_cast<const clientState_s *>(G_GetClientState(s));
      const cachedClient_t *from = nullptr;
      while (bi < base->num_clients && SV_CachedSnapshotClient(base->first_client + bi)->cs.clientNum < cs->clientNum) {
        ++bi;
      }
      const cachedTailWrites_t live = LiveTailWrites(s);
      int sameParts = 0;
      int fromCounter = 0;
      if (bi < base->num_clients && SV_CachedSnapshotClient(base->first_client + bi)->cs.clientNum == cs->clientNum) {
        fromCounter = base->first_client + bi;
        from = SV_CachedSnapshotClient(fromCounter);
        sameParts = UnwrittenTailParts(CachedClientTail(fromCounter), live);
      }
      MSG_WriteDeltaClient(&info, msg, time, from ? &from->cs : nullptr, cs, qtrue);
      const playerState_s *ps = FollowPlayerState(s, live, &follow);
      MSG_WriteBits(msg, ps ? 1 : 0, 1);
      if (ps) {
        const bool fromPs = from && from->playerStateExists;
        const playerState_s *fromState = fromPs ? &from->ps : &ZeroBase();
        sameParts =
            SameTailParts(s, live, fromPs ? fromCounter : ZERO_BASE_COUNTER, fromState, ps, fromPs ? sameParts : 0);
        MSG_WriteDeltaPlayerstateParts(&info, msg, time, fromState, ps, sameParts);
      }
    }
    MSG_WriteBit0(msg);
    WriteEntities(&info, msg, time, false, nullptr);
    return;
  }
  MSG_WriteBit1(msg);
  MSG_WriteLong(msg, time);
  cachedSnapshot_t *frame = OpenCachedFrame(svs.nextArchivedSnapshotFrames, time, 0);
  for (int s = 0; s < slots; ++s) {
    if (!ArchivedClient(&svs.clients[s])) continue;
    cachedClient_t *cc = SV_CachedSnapshotClient(svs.nextCachedSnapshotClients);
    cc->cs = *static_cast<const clientState_s *>(G_GetClientState(s));
    const cachedTailWrites_t live = LiveTailWrites(s);
    const playerState_s *ps = FollowPlayerState(s, live, &cc->ps);
    if (ps && ps != &cc->ps) cc->ps = *ps;
    cc->playerStateExists = ps ? 1 : 0;
    CachedClientTail(svs.nextCachedSnapshotClients) = ps ? live : cachedTailWrites_t{};
    MSG_WriteDeltaClient(&info, msg, time, nullptr, &cc->cs, qtrue);
    MSG_WriteBits(msg, cc->playerStateExists, 1);
    if (cc->playerStateExists) {
      const int sameParts = SameTailParts(s, live, ZERO_BASE_COUNTER, &ZeroBase(), &cc->ps, 0);
      MSG_WriteDeltaPlayerstateParts(&info, msg, time, &ZeroBase(), &cc->ps, sameParts);
    }
    ++frame->num_clients;
    AdvanceCachedClients();
  }
  MSG_WriteBit0(msg);
  WriteEntities(&info, msg, time, true, frame);
  AdvanceCachedFrames();
}

void SV_StoreArchivedSnapshot(const msg_t *msg) {
  archivedFrame_t *f = &archivedFrames[svs.nextArchivedSnapshotFrames % NUM_ARCHIVED_FRAMES];
  f->start = svs.nextArchivedSnapshotBuffer;
  f->size = msg->curSize;
  const int at = f->start % ARCHIVEDSSBUF_SIZE;
  const int first = msg->curSize < ARCHIVEDSSBUF_SIZE - at ? msg->curSize : ARCHIVEDSSBUF_SIZE - at;
  std::memcpy(archivedBuffer + at, msg->data, static_cast<size_t>(first));
  std::memcpy(archivedBuffer, msg->data + first, static_cast<size_t>(msg->curSize - first));
  Advance(&svs.nextArchivedSnapshotBuffer, &svsHeader.nextArchivedSnapshotBuffer, "svs.nextArchivedSnapshotBuffer",
          msg->curSize);
  Advance(&svs.nextArchivedSnapshotFrames, &svsHeader.nextArchivedSnapshotFrames, "svs.nextArchivedSnapshotFrames");
}

cachedSnapshot_t *SV_GetCachedSnapshotInternal(int archivedFrame, int depth, int printErrors) {
  if (archivedFrame < 0 || archivedFrame >= svs.nextArchivedSnapshotFrames ||
      archivedFrame < svs.nextArchivedSnapshotFrames - NUM_ARCHIVED_FRAMES) {
    return nullptr;
  }
  const archivedFrame_t *f = &archivedFrames[archivedFrame % NUM_ARCHIVED_FRAMES];
  if (!SV_FrameIsStillInArchivedSnapshotBuffer(f->start)) {
    if (ShouldPrint(printErrors)) {
      Com_Printf(CON_CHANNEL_SERVER,
                 "Failed to get archived snapshot for archived frame %i - frame->start is too old - %i < %i - %i\n",
                 archivedFrame, f->start, svs.nextArchivedSnapshotBuffer, ARCHIVEDSSBUF_SIZE);
    }
    return nullptr;
  }
  const int newest = svs.nextCachedSnapshotFrames - 1;
  for (int i = newest; i >= 0 && i > newest - NUM_CACHED_SNAPSHOTS; --i) {
    cachedSnapshot_t *c = &cachedFrames[i % NUM_CACHED_SNAPSHOTS];
    if (c->archivedFrame != archivedFrame) continue;
    if (EntitiesStillCached(c, depth * DEPTH_ENTITY_MARGIN) && ClientsStillCached(c, depth * DEPTH_CLIENT_MARGIN)) {
      return c;
    }
    break;
  }

  const int at = f->start % ARCHIVEDSSBUF_SIZE;
  const int first = f->size < ARCHIVEDSSBUF_SIZE - at ? f->size : ARCHIVEDSSBUF_SIZE - at;
  msg_t msg;
  MSG_InitReadOnlySplit(&msg, archivedBuffer + at, first, archivedBuffer, f->size - first);
  MSG_BeginReading(&msg);
  MSG_ClearLastReferencedEntity(&msg);
  const int full = MSG_ReadBit(&msg);
  if (full) {
    const int time = MSG_ReadLong(&msg);
    cachedSnapshot_t *frame = OpenCachedFrame(archivedFrame, time, 0);
    ReadClients(&msg, time, nullptr, frame);
    ReadEntities(&msg, time, frame);
    AdvanceCachedFrames();
    return frame;
  }
  const int baseFrame = MSG_ReadLong(&msg);
  const int time = MSG_ReadLong(&msg);
  if (msg.overflowed) Com_Error(ERR_DROP, "SV_GetCachedSnapshot: end of message");
  if (baseFrame < svs.nextArchivedSnapshotFrames - NUM_ARCHIVED_FRAMES || baseFrame >= archivedFrame) {
    if (ShouldPrint(printErrors)) {
      Com_Printf(CON_CHANNEL_SERVER,
                 "getting archive snapshot failed for time %i - oldArchiveFrame(%i) < "
                 "svs.nextArchivedSnapshotFrames(%i) - NUM_ARCHIVED_FRAMES(%i)\n",
                 archivedFrame, baseFrame, svs.nextArchivedSnapshotFrames, NUM_ARCHIVED_FRAMES);
    }
    return nullptr;
  }
  const archivedFrame_t *bf = &archivedFrames[baseFrame % NUM_ARCHIVED_FRAMES];
  if (!SV_FrameIsStillInArchivedSnapshotBuffer(bf->start)) {
    if (ShouldPrint(printErrors)) {
      Com_Printf(CON_CHANNEL_SERVER,
                 "getting archive snapshot failed for time %i - frame->start(%i) < "
                 "svs.nextArchivedSnapshotBuffer(%i) - ARCHIVEDSSBUF_SIZE(%i)\n",
                 archivedFrame, bf->start, svs.nextArchivedSnapshotBuffer, ARCHIVEDSSBUF_SIZE);
    }
    return nullptr;
  }
  const cachedSnapshot_t *base = SV_GetCachedSnapshotInternal(baseFrame, depth + 1, printErrors);
  if (!base) {
    if (ShouldPrint(printErrors)) {
      Com_Printf(CON_CHANNEL_SERVER,
                 "failed to get snapshot for time %i - it was delta'd off time %i, and we couldn't get that "
                 "snapshot\n",
                 archivedFrame, baseFrame);
    }
    return nullptr;
  }
  cachedSnapshot_t *frame = OpenCachedFrame(archivedFrame, time, 1);
  ReadClients(&msg, time, base, frame);
  ReadEntities(&msg, time, frame);
  AdvanceCachedFrames();
  return frame;
}

cachedSnapshot_t *SV_GetCachedSnapshot(int *archiveTime) {
  if (*archiveTime <= 0) return nullptr;
  const int fps = Fps();
  const uint64_t k = static_cast<uint64_t>(static_cast<uint32_t>(*archiveTime)) * static_cast<uint64_t>(fps) / 1000u;
  const int counter = svs.nextArchivedSnapshotFrames;
  const int oldest = counter - NUM_ARCHIVED_FRAMES;
  int64_t m = static_cast<int64_t>(counter) - static_cast<int64_t>(k);
  if (m < oldest) {
    *archiveTime = NUM_ARCHIVED_FRAMES * 1000 / fps;
    m = oldest;
  }
  if (m < 0) {
    *archiveTime = static_cast<int>(static_cast<int64_t>(counter) * 1000 / fps);
    m = 0;
  }
  for (int n = static_cast<int>(m); n < counter; ++n) {
    cachedSnapshot_t *c = SV_GetCachedSnapshotInternal(n, 0, 1);
    if (c) return c;
  }
  *archiveTime = 0;
  return nullptr;
}

int SV_GetClientPositionsAtTime(int t, float origins[64][3], float angles[64][3], byte valid[64]) {
  const int f = 1000000 / Fps();
  const int back = svs.time - t;
  const int64_t k = static_cast<int64_t>(back) * 1000 / f;
  int startAgo = static_cast<int>((k + 2) * f / 1000);
  int endAgo = static_cast<int>(((k + 2) * f - f) / 1000);
  const cachedSnapshot_t *start = SV_GetCachedSnapshot(&startAgo);
  const cachedSnapshot_t *end = SV_GetCachedSnapshot(&endAgo);
  if (!start && !end) {
    Com_Printf(CON_CHANNEL_SERVER, "Failed to get a cached snapshot for antilag - offset is %i\n", back);
    return 0;
  }
  if (end) {
    int steps = 0;
    while (end && end->time < t) {
      const cachedSnapshot_t *newer = SV_GetCachedSnapshotInternal(end->archivedFrame + 1, 0, 0);
      if (!newer) {
        start = end;
        end = nullptr;
        break;
      }
      end = newer;
      ++steps;
    }
    if (end && steps) {
      Com_Printf(CON_CHANNEL_SERVER, "Adjusted frameEnd by %i snaps - Requested time=%d Got time=%d\n", steps, t,
                 end->time);
    }
  }
  if (start && start != end && (!end || start->time > t)) {
    int steps = 0;
    while (start && start->time > t) {
      start = SV_GetCachedSnapshotInternal(start->archivedFrame - 1, 0, 0);
      ++steps;
    }
    if (steps) Com_Printf(CON_CHANNEL_SERVER, "Adjusted frameStart by %i snaps\n", steps);
  }
  float frac = 0.0f;
  if (start && end && start->archivedFrame != end->archivedFrame && end->time != start->time) {
    frac = static_cast<float>(t - start->time) / static_cast<float>(end->time - start->time);
  }
  float pos[2][64][3];
  float ang[2][64][3];
  bool have[2][64] = {};
  const cachedSnapshot_t *snaps[2] = {start, end};
  for (int w = 0; w < 2; ++w) {
    if (!snaps[w]) continue;
    for (int i = 0; i < snaps[w]->num_entities; ++i) {
      const archivedEntity_s *a = SV_CachedSnapshotEntity(snaps[w]->first_entity + i);
      const int n = a->s.number;
      if (n < 0 || n >= MAX_CLIENTS) continue;
      BG_EvaluateTrajectory(&a->s.lerp.pos, snaps[w]->time, pos[w][n]);
      ang[w][n][0] = 0.0f;
      ang[w][n][1] = a->s.lerp.apos.trBase[1];
      ang[w][n][2] = 0.0f;
      have[w][n] = true;
    }
  }
  for (int n = 0; n < MAX_CLIENTS; ++n) {
    if (have[0][n] && have[1][n]) {
      Vec3Lerp(pos[0][n], pos[1][n], frac, origins[n]);
      Vec3Lerp(ang[0][n], ang[1][n], frac, angles[n]);
    } else if (have[0][n] || have[1][n]) {
      const int w = have[0][n] ? 0 : 1;
      std::memcpy(origins[n], pos[w][n], sizeof(origins[n]));
      std::memcpy(angles[n], ang[w][n], sizeof(angles[n]));
    } else {
      continue;
    }
    valid[n] = 1;
  }
  return 1;
}

bool SV_GetArchivedClientInfo(int clientNum, int *archiveTime, playerState_s *ps, clientState_s *cs, float *origin,
                              int *followInt, int *otherFlags) {
  if (clientNum < 0 || clientNum >= MAX_CLIENTS) return false;
  const cachedSnapshot_t *snap = SV_GetCachedSnapshot(archiveTime);
  if (snap) {
    const cachedClient_t *found = nullptr;
    for (int i = 0; i < snap->num_clients; ++i) {
      const cachedClient_t *c = SV_CachedSnapshotClient(snap->first_client + i);
      if (c->cs.clientNum == clientNum) {
        found = c;
        break;
      }
    }
    if (!found || !found->playerStateExists) return false;
    const int d = svs.time - snap->time;
    if (origin) std::memcpy(origin, found->ps.origin, sizeof(found->ps.origin));
    if (cs) *cs = found->cs;
    *followInt = found->ps.clientNum;
    *otherFlags = found->ps.otherFlags;
    if (ps) {
      *ps = found->ps;
      for (int *v : {&ps->commandTime, &ps->pm_time, &ps->foliageSoundTime, &ps->jumpTime, &ps->viewHeightLerpTime,
                     &ps->shellshockTime}) {
        if (*v) *v += d;
      }
      ps->deltaTime += d;
      for (hudElemState_s &h : ps->hudElems.archived) {
        if (!h.type) continue;
        for (int *v : {&h.time, &h.fadeStartTime, &h.scaleStartTime, &h.moveStartTime}) {
          if (*v) *v += d;
        }
      }
    }
    return true;
  }
  if (*archiveTime > 0) return false;
  if (svs.clients[clientNum].state != CS_ACTIVE) return false;
  playerState_s live;
  if (!GetFollowPlayerState(clientNum, &live)) return false;
  if (origin) std::memcpy(origin, live.origin, sizeof(live.origin));
  if (cs) *cs = *static_cast<const clientState_s *>(G_GetClientState(clientNum));
  *followInt = live.clientNum;
  *otherFlags = live.otherFlags;
  if (ps) *ps = live;
  return true;
}
