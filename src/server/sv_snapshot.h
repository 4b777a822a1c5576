// Snapshots: the rings they are built in, the archive of past frames with its cached snapshots and
// the antilag positions read from it, sending them to clients, and the server's skeleton cache
// that is reset for every game frame. Main thread only.
#pragma once

#include <cstdint>

#include "net/msg_delta.h"

struct client_s;
struct clientSnapshot_t;
struct msg_t;

enum {
  SNAPSHOT_MAX_ENTITIES = 1024,     // entities one snapshot can list
  SNAPSHOT_CLIENTS_ROOM = 131072,   // client-state ring room: 64 viewers x 64 clients x 32
  NUM_ARCHIVED_FRAMES = 1200,
  ARCHIVEDSSBUF_SIZE = 16777216,
  NUM_CACHED_SNAPSHOTS = 512,
  NUM_CACHED_SNAPSHOT_ENTITIES = 16384,
  NUM_CACHED_SNAPSHOT_CLIENTS = 4096,
  SNAPSHOT_MAX_PAD_BYTES = 1024,    // sv_padPackets beyond this is cut to it
};

// A frame of the archive decoded back into the cached rings.
struct cachedSnapshot_t {
  int32_t archivedFrame;
  int32_t time;
  int32_t num_entities;
  int32_t first_entity;
  int32_t num_clients;
  int32_t first_client;
  int32_t usesDelta;  // 1 when decoded from a delta frame
};

struct cachedClient_t {
  int32_t playerStateExists;
  clientState_s cs;
  playerState_s ps;
};

void SV_InitArchivedSnapshot();
void SV_InitSnapshot();
// Sends every client due a message its snapshot and reliable commands.
void SV_SendClientMessages();
void SV_SendClientSnapshot(client_s *cl);
// A new skeleton frame: every skeleton made before is stale.
void SV_ResetSkeletonCache();
int SV_GetSkeletonTimeStamp();
// 16-byte-aligned room for one skeleton of the current frame; an area that is full starts a new
// skeleton frame (one warning per frame). A request larger than the whole area is a drop error.
void *SV_AllocSkelMemory(int size);

// ---- building and writing one client's snapshot ----
// Starts a frame of snapshots: clears the broadcast times that ran out before it (every viewer of
// the frame then sees the same entities) and remembers which ones it cleared. The frame's viewers
// share one copy of each entity's state, taken at its first listing: entities must not change
// between the builds of a frame (a build at a new server time starts a frame by itself).
void SV_ExpireBroadcastTimes();
void SV_BuildClientSnapshot(client_s *cl);
// Clears one of a client's frames for its next snapshot (all of it as far as any reader can tell).
void SV_ClearSnapshotFrame(client_s *cl, clientSnapshot_t *frame);
void SV_WriteSnapshotToClient(client_s *cl, msg_t *msg);
// The ring entries of a counter value (the counters only grow; entries wrap). A state may be shared
// by many viewers and frames: it is read only.
const entityState_s *SV_SnapshotEntity(int counter);
const clientState_s *SV_SnapshotClient(int counter);
// On (the default), entity deltas are encoded once per frame and copied into each message, singly
// or in runs, and a player state's arrays known alike in base and frame are not compared; off,
// every entity is written by the delta writer itself and every array compared (the same bytes,
// slower).
void SV_SetSharedSnapshotDeltas(bool on);
// Runs of entities copied whole into messages since start (for the tests and the benchmark).
int SV_SnapshotEntityRunsCopied();
// Stretches of non-players copied whole into messages from their frame's layout since start.
int SV_SnapshotEntityRegionsCopied();
// Client lists written as unchanged, their base naming the same pool entries, since start.
int SV_SnapshotClientListsKept();
// Entities entering a view from their baselines copied from another viewer's entry of the frame.
int SV_SnapshotEnteringEntriesCopied();

// ---- the archive, cached snapshots and antilag ----
void SV_ArchiveSnapshot(msg_t *msg);
// Off (for the tests' comparison), every part of a player state's tail written since the delta
// base is compared with the base's again each frame.
void SV_SetArchiveTailComparisonsKept(bool on);
// Off (for the tests' comparison), every archived entity is written by the delta writer, none
// replayed from the recording of its last pair.
void SV_SetArchiveEntityDeltasKept(bool on);
// Stores an archive frame written by SV_ArchiveSnapshot.
void SV_StoreArchivedSnapshot(const msg_t *msg);
cachedSnapshot_t *SV_GetCachedSnapshot(int *archiveTime);
cachedSnapshot_t *SV_GetCachedSnapshotInternal(int archivedFrame, int depth, int printErrors);
bool SV_FrameIsStillInArchivedSnapshotBuffer(int start);
archivedEntity_s *SV_CachedSnapshotEntity(int counter);
cachedClient_t *SV_CachedSnapshotClient(int counter);
// The count of writes the game reported to a client slot's live player state tail (never reset):
// an equal count later means the same tail bytes.
uint64_t SV_PlayerStateTailWrites(int slot);
// The writes reported to one part of it (a single PS_TAIL_* bit), counted apart.
uint64_t SV_PlayerStateTailPartWrites(int slot, int part);
int SV_GetClientPositionsAtTime(int time, float origins[64][3], float angles[64][3], byte valid[64]);
bool SV_GetArchivedClientInfo(int clientNum, int *archiveTime, playerState_s *ps, clientState_s *cs,
                              float *origin, int *followInt, int *otherFlags);
