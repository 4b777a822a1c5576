// Snapshot building, rate pacing, the snapshot archive and the skeleton cache in process: game entities of the test's
// own in a one-leaf world, the game's client records, and the archive written and read back frame
// by frame as the server frame does it.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "collision/cm_local.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/print_capture.h"
#include "game/game.h"
#include "net/huffman.h"
#include "net/msg_delta.h"
#include "net/msg_delta_write.h"
#include "net/netchan.h"
#include "server/server_fixture.h"
#include "server/server_local.h"
#include "server/sv_gamestate.h"
#include "server/sv_snapshot.h"

namespace {

constexpr int kEntities = 200;

class SnapshotTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_test::RegisterServerCvars(); }

  void SetUp() override {
    server_test::ResetRunningServer();
    Cvar_SetInt(sv_maxclients, 8);
    Cvar_SetInt(sv_fps, 20);
    svs.numSnapshotEntities = 172032;
    svs.numSnapshotClients = 8 * 8 * 32;
    SV_InitSnapshot();
    SV_InitArchivedSnapshot();
    svs.time = 10000;
    std::memset(entities_, 0, sizeof(entities_));
    for (int i = 0; i < kEntities; ++i) entities_[i].s.number = i;
    SV_LocateGameData(entities_, kEntities, sizeof(gentity_s), static_cast<gclient_s *>(G_GetPlayerState(0)),
                      G_GetClientSize());
    savedCm_ = cm;
    leaf_ = cLeaf_t{};
    leaf_.cluster = 0;
    cm.numNodes = 0;
    cm.numLeafs = 1;
    cm.leafs = &leaf_;
    cm.visibility = nullptr;
  }

  void TearDown() override {
    cm = savedCm_;
    for (int i = 0; i < 8; ++i) G_SetClientArchiveTime(i, 0);
  }

  // A client in the world at a slot, its game records set up.
  client_s *Player(int slot, int state = CS_ACTIVE) {
    client_s *cl = &svs.clients[slot];
    cl->state = state;
    cl->gamestateState = 1;
    cl->netchan.remoteAddress.type = NA_LOOPBACK;
    cl->gentity = &entities_[slot];
    auto *ps = static_cast<playerState_s *>(G_GetPlayerState(slot));
    std::memset(ps, 0, sizeof(*ps));
    SV_PlayerStateTailWritten(ps);
    ps->clientNum = slot;
    ps->commandTime = svs.time;
    auto *cs = static_cast<clientState_s *>(G_GetClientState(slot));
    std::memset(cs, 0, sizeof(*cs));
    cs->clientNum = slot;
    entities_[slot].r.isLinked = 1;
    entities_[slot].s.eType = 1;
    return cl;
  }

  gentity_s *Linked(int n, int svFlags = 0) {
    entities_[n].r.isLinked = 1;
    entities_[n].r.svFlags = static_cast<byte>(svFlags);
    return &entities_[n];
  }

  // The entity numbers and client numbers of the snapshot just built for a client.
  static std::vector<int> EntityNumbers(const client_s *cl) {
    const clientSnapshot_t *f = &cl->frames[cl->netchan.outgoingSequence & PACKET_MASK];
    std::vector<int> out;
    for (int i = 0; i < f->num_entities; ++i) out.push_back(SV_SnapshotEntity(f->first_entity + i)->number);
    return out;
  }
  static std::vector<int> ClientNumbers(const client_s *cl) {
    const clientSnapshot_t *f = &cl->frames[cl->netchan.outgoingSequence & PACKET_MASK];
    std::vector<int> out;
    for (int i = 0; i < f->num_clients; ++i) out.push_back(SV_SnapshotClient(f->first_client + i)->clientNum);
    return out;
  }

  // Builds a client's snapshot for packet `frame`, to be written as a delta against the one `back`
  // packets earlier (none when that is before the first).
  static void BuildWithBase(client_s *cl, int frame, int back) {
    cl->netchan.outgoingSequence = frame;
    SV_BuildClientSnapshot(cl);
    cl->deltaMessage = frame - back > 0 ? frame - back : 0;
  }

  // A client's snapshot message as the shared encodings or the plain writer write it, in a buffer
  // of `size` bytes, and its Huffman code (with the codes of copied layouts spliced in).
  struct Written {
    std::vector<byte> bytes;
    int overflowed;
    int bitPos;
    std::vector<byte> coded;
  };
  static constexpr int kWriteBufferBytes = 65536;
  static Written WriteSnapshot(client_s *cl, int size, bool shared) {
    static byte buffer[kWriteBufferBytes];
    static byte coded[(11 * sizeof(buffer) + 7) / 8];
    SV_SetSharedSnapshotDeltas(shared);
    msg_t msg;
    MSG_Init(&msg, buffer, size);
    MSG_ClearLastReferencedEntity(&msg);
    SV_WriteSnapshotToClient(cl, &msg);
    MSG_WriteByte(&msg, SVC_EOF);
    SV_SetSharedSnapshotDeltas(true);
    const int codedSize = MSG_WriteCompressed(&msg, 0, coded);
    return Written{std::vector<byte>(msg.data, msg.data + msg.curSize), msg.overflowed, msg.bitPos % 8,
                   std::vector<byte>(coded, coded + codedSize)};
  }

  // A message size from a little past the end of cl's whole snapshot to up to `within` bytes short
  // of it (counted in *cutShort when short).
  static int CutSize(client_s *cl, int within, int past, int drop, int *cutShort) {
    const int whole = static_cast<int>(WriteSnapshot(cl, kWriteBufferBytes, false).bytes.size());
    const int size = whole - (drop % (whole < within ? whole : within)) + past;
    if (size < whole) ++*cutShort;
    return size;
  }
  // The shared encodings' message for cl against the plain writer's, bytes, overflow and code.
  static Written ExpectSharedAsPlain(client_s *cl, int size, int frame, int v) {
    const Written plain = WriteSnapshot(cl, size, false);
    const Written shared = WriteSnapshot(cl, size, true);
    EXPECT_EQ(shared.overflowed, plain.overflowed) << "frame " << frame << " viewer " << v << " size " << size;
    EXPECT_EQ(shared.bytes, plain.bytes) << "frame " << frame << " viewer " << v << " size " << size;
    EXPECT_EQ(shared.coded, plain.coded) << "frame " << frame << " viewer " << v << " size " << size;
    EXPECT_EQ(shared.bitPos, plain.bitPos);
    return shared;
  }

  // One server frame's archive write, as the sender does it after the snapshots.
  static void ArchiveFrame() {
    static byte buffer[131072];
    msg_t msg;
    MSG_Init(&msg, buffer, sizeof(buffer));
    SV_ArchiveSnapshot(&msg);
    ASSERT_FALSE(msg.overflowed);
    SV_StoreArchivedSnapshot(&msg);
  }

  gentity_s entities_[kEntities];
  clipMap_t savedCm_;
  cLeaf_t leaf_;
};

TEST_F(SnapshotTest, EntitiesAreChosenByLinkFlagsMaskBroadcastTimeAndFog) {
  client_s *viewer = Player(0);
  Player(1);
  Linked(70);                                    // plainly visible
  Linked(71, SVF_NOCLIENT);                      // never sent
  Linked(72)->r.clientMask[0] = 1;               // masked from client 0
  Linked(73)->r.clientMask[0] = 2;               // masked from client 1 only
  gentity_s *future = Linked(74, SVF_NOCLIENT);  // broadcast time still to come beats the never-sent flag
  future->r.broadcastUntil = svs.time + 100;
  future->r.clientMask[0] = 1;
  gentity_s *negative = Linked(75, SVF_NOCLIENT);
  negative->r.broadcastUntil = -1;
  entities_[76].r.isLinked = 0;                    // not linked
  SV_ExpireBroadcastTimes();
  SV_BuildClientSnapshot(viewer);
  EXPECT_EQ(EntityNumbers(viewer), (std::vector<int>{1, 70, 73, 74, 75}));
  EXPECT_EQ(ClientNumbers(viewer), (std::vector<int>{0, 1}));
}

TEST_F(SnapshotTest, AViewerNumberedPastTheClientsIsMaskedFromNothing) {
  // A client mask names clients 0 to 63 only. A player state whose number lies past them (the game
  // sets it) is masked from no entity: no bit may be read past a mask's two words, where the words
  // that follow (what the frame's earlier viewers left) would mask entities at random.
  client_s *first = Player(1);
  client_s *viewer = Player(0);
  static_cast<playerState_s *>(G_GetPlayerState(0))->clientNum = 64;
  Linked(73)->r.clientMask[0] = 4;  // masked from client 2: the first viewer lists it
  Linked(74)->r.clientMask[0] = 2;  // masked from the first viewer, with 75
  Linked(75)->r.clientMask[0] = 2;
  SV_ExpireBroadcastTimes();
  SV_BuildClientSnapshot(first);
  viewer->netchan.outgoingSequence = 1;
  SV_BuildClientSnapshot(viewer);
  const std::vector<int> numbers = EntityNumbers(viewer);
  for (const int n : {73, 74, 75}) EXPECT_NE(std::find(numbers.begin(), numbers.end(), n), numbers.end()) << n;
}

TEST_F(SnapshotTest, ABroadcastTimeThatRanOutIsClearedOnceAndEveryViewerSeesItThatFrame) {
  client_s *a = Player(0);
  client_s *b = Player(1);
  gentity_s *ent = Linked(80, SVF_NOCLIENT);
  ent->r.broadcastUntil = svs.time - 1;
  SV_ExpireBroadcastTimes();
  EXPECT_EQ(ent->r.broadcastUntil, 0);
  SV_BuildClientSnapshot(a);
  b->netchan.outgoingSequence = 1;
  SV_BuildClientSnapshot(b);
  EXPECT_EQ(EntityNumbers(a), (std::vector<int>{1, 80}));
  EXPECT_EQ(EntityNumbers(b), (std::vector<int>{0, 80})) << "the second viewer of the frame sees the same";
  svs.time += 50;
  SV_ExpireBroadcastTimes();
  a->netchan.outgoingSequence = 2;
  SV_BuildClientSnapshot(a);
  EXPECT_EQ(EntityNumbers(a), (std::vector<int>{1})) << "the next frame: never sent again";
}

TEST_F(SnapshotTest, ViewersThatNoTestLeavesOutShareTheFramesEntitiesWithViewersTheTestsApplyTo) {
  // Viewer 0 is masked from one entity and goes through the tests; viewers 1 and 2 list every
  // entity but their own. Either may come first in a frame and make the pool entries.
  for (const bool maskedFirst : {true, false}) {
    SCOPED_TRACE(maskedFirst ? "masked viewer first" : "masked viewer last");
    SetUp();
    client_s *players[3] = {Player(0), Player(1), Player(2)};
    Linked(70);
    Linked(72)->r.clientMask[0] = 1;
    SV_ExpireBroadcastTimes();
    const int order[2][3] = {{0, 1, 2}, {1, 2, 0}};
    for (const int slot : order[maskedFirst ? 0 : 1]) SV_BuildClientSnapshot(players[slot]);
    EXPECT_EQ(EntityNumbers(players[0]), (std::vector<int>{1, 2, 70}));
    EXPECT_EQ(EntityNumbers(players[1]), (std::vector<int>{0, 2, 70, 72}));
    EXPECT_EQ(EntityNumbers(players[2]), (std::vector<int>{0, 1, 70, 72}));
  }
}

TEST_F(SnapshotTest, ListsWrapAroundASmallRing) {
  // Five entries a list in a ring of seven, and two clients in a ring of three: lists start at
  // every offset and most are cut in two.
  svs.numSnapshotEntities = 7;
  svs.numSnapshotClients = 3;
  SV_InitSnapshot();
  client_s *a = Player(0);
  Player(1);
  for (int n : {40, 41, 42, 43}) Linked(n);
  for (int frame = 0; frame < 9; ++frame) {
    svs.time += 50;
    SV_ExpireBroadcastTimes();
    a->netchan.outgoingSequence = frame;
    SV_BuildClientSnapshot(a);
    EXPECT_EQ(EntityNumbers(a), (std::vector<int>{1, 40, 41, 42, 43})) << "frame " << frame;
    EXPECT_EQ(ClientNumbers(a), (std::vector<int>{0, 1})) << "frame " << frame;
  }
}

TEST_F(SnapshotTest, FogCutsFarEntitiesAndAnEyeOutsideTheWorldSeesNone) {
  client_s *viewer = Player(0);
  Linked(90)->r.absmin[0] = 5000;
  entities_[90].r.absmax[0] = 5100;
  Linked(91, SVF_BROADCAST)->r.absmin[0] = 5000;
  entities_[91].r.absmax[0] = 5100;
  // No fog from the game: everything is in range.
  SV_ExpireBroadcastTimes();
  SV_BuildClientSnapshot(viewer);
  EXPECT_EQ(EntityNumbers(viewer), (std::vector<int>{90, 91}));

  leaf_.cluster = -1;
  viewer->netchan.outgoingSequence = 1;
  SV_BuildClientSnapshot(viewer);
  EXPECT_TRUE(EntityNumbers(viewer).empty());
  EXPECT_EQ(ClientNumbers(viewer), (std::vector<int>{0})) << "the clients are listed all the same";
}

TEST_F(SnapshotTest, ThePvsOfTheEyesClusterChoosesByStoredClustersAndTheLastCluster) {
  // The eye's cluster 0 sees clusters 0 and 20 only.
  static byte rows[64 * 8] = {};
  rows[0] = 1;
  rows[20 >> 3] = 1 << (20 & 7);
  cm.visibility = rows;
  cm.hasVisibility = 1;
  cm.numClusters = 64;
  cm.clusterBytes = 8;
  client_s *viewer = Player(0);
  const auto stored = [&](int n, std::vector<int> clusters, int last) {
    Linked(n);
    svEntity_s *e = &sv.svEntities[n];
    e->numClusters = static_cast<int>(clusters.size());
    for (size_t i = 0; i < clusters.size(); ++i) e->clusternums[i] = clusters[i];
    e->lastCluster = last;
  };
  std::vector<int> sixteen;
  for (int c = 1; c <= 16; ++c) sixteen.push_back(c);
  stored(80, {5}, 0);         // a cluster it does not see
  stored(81, {20}, 0);        // one it sees
  stored(82, sixteen, 25);    // 16 stored, more up to 25: 20 lies between the last stored and 25
  stored(83, sixteen, 19);    // the clusters up to 19 are all hidden
  stored(84, sixteen, 0);     // no last cluster
  stored(85, {}, 0);          // no cluster stored: always listed
  SV_ExpireBroadcastTimes();
  SV_BuildClientSnapshot(viewer);
  EXPECT_EQ(EntityNumbers(viewer), (std::vector<int>{81, 82, 85}));
  // The game's test of one entity from a place, with the place's row looked up there or once by
  // the caller: the same by the same clusters (without a cluster stored an entity is not in it).
  const float eye[3] = {0, 0, 0};  // on the entities (all at the origin): no fog distance to pass
  const byte *row = SV_SnapshotPVS(eye);
  EXPECT_EQ(row, rows);
  for (int n = 80; n <= 85; ++n) {
    const bool in = n == 81 || n == 82;
    EXPECT_EQ(SV_inSnapshot(eye, n) != 0, in) << n;
    EXPECT_EQ(SV_inSnapshotFrom(eye, row, n) != 0, in) << n;
  }
}

// The game's one-entity test as it read before the compass took it inline with the row and the fog
// read once: every rule in its order.
bool PlainInSnapshot(const float *origin, const byte *pvs, float fog, const gentity_s *ent, const svEntity_s *svEnt) {
  if (!ent->r.isLinked) return false;
  if (ent->r.broadcastUntil) return true;
  if (ent->r.svFlags & 0x01) return false;           // never sent
  if (ent->r.svFlags & (0x08 | 0x10)) return true;   // sent to everybody
  if (!svEnt->numClusters) return false;
  const auto bit = [pvs](int c) { return (pvs[c >> 3] >> (c & 7) & 1) != 0; };
  bool visible = false;
  for (int i = 0; i < svEnt->numClusters; ++i) visible = visible || bit(svEnt->clusternums[i]);
  if (!visible && svEnt->lastCluster) {
    for (int c = svEnt->clusternums[svEnt->numClusters - 1]; c <= svEnt->lastCluster; ++c) visible = visible || bit(c);
  }
  if (!visible) return false;
  if (fog == SV_NO_FOG) return true;
  float d = 0;
  for (int k = 0; k < 3; ++k) {
    const float out = origin[k] < ent->r.absmin[k] ? ent->r.absmin[k] - origin[k]
                      : origin[k] > ent->r.absmax[k] ? origin[k] - ent->r.absmax[k]
                                                     : 0.0f;
    d += out * out;
  }
  return !(d > fog);
}

TEST_F(SnapshotTest, TheSightTestWithItsRowAndFogTakenOnceIsThePlainTestOverRandomEntities) {
  std::mt19937 random(31);
  static byte rows[64 * 8];
  cm.visibility = rows;
  cm.hasVisibility = 1;
  cm.numClusters = 64;
  cm.clusterBytes = 8;
  int seen = 0;
  for (int n = 0; n < 20000; ++n) {
    for (byte &b : rows) b = static_cast<byte>(random() % 4 == 0 ? random() : 0);
    const int num = 100 + static_cast<int>(random() % 64);
    gentity_s *ent = &entities_[num];
    ent->r.isLinked = random() % 8 != 0;
    ent->r.broadcastUntil = random() % 12 == 0 ? svs.time + 50 : 0;
    const byte flags[] = {0, 0, 0, 0x01, 0x08, 0x10, 0x01 | 0x08};
    ent->r.svFlags = flags[random() % 7];
    svEntity_s *svEnt = &sv.svEntities[num];
    svEnt->numClusters = random() % 10 == 0 ? 0 : 1 + static_cast<int>(random() % 16);
    for (int i = 0; i < svEnt->numClusters; ++i) svEnt->clusternums[i] = static_cast<int>(random() % 48);
    svEnt->lastCluster = svEnt->numClusters && random() % 3 == 0
                             ? svEnt->clusternums[svEnt->numClusters - 1] + static_cast<int>(random() % 16)
                             : 0;
    for (int k = 0; k < 3; ++k) {
      ent->r.absmin[k] = static_cast<float>(static_cast<int>(random() % 2000) - 1000);
      ent->r.absmax[k] = ent->r.absmin[k] + static_cast<float>(random() % 100);
    }
    const float origin[3] = {static_cast<float>(static_cast<int>(random() % 2000) - 1000),
                             static_cast<float>(static_cast<int>(random() % 2000) - 1000), 0.0f};
    const float range = static_cast<float>(random() % 1500);
    const float fog = random() % 3 == 0 ? SV_NO_FOG : random() % 8 == 0 ? 0.0f : range * range;
    const byte *row = rows + 8 * (random() % 64);
    const bool plain = PlainInSnapshot(origin, row, fog, ent, svEnt);
    ASSERT_EQ(SV_SightHolds(origin, row, fog, num), plain) << "case " << n;
    // Without the row, looked up (the eye's own, row 0 here) once the clusters are needed and kept.
    const byte *lazy = nullptr;
    ASSERT_EQ(SV_SightHolds(origin, lazy, fog, num), PlainInSnapshot(origin, rows, fog, ent, svEnt)) << "case " << n;
    ASSERT_TRUE(lazy == nullptr || lazy == rows) << "case " << n;
    seen += plain;
    ASSERT_EQ(SV_inSnapshotFrom(origin, row, num) != 0, PlainInSnapshot(origin, row, G_GetFogOpaqueDistSqrd(), ent, svEnt))
        << "with the level's fog, case " << n;
  }
  EXPECT_GT(seen, 2000);
  EXPECT_LT(seen, 18000);
}

TEST_F(SnapshotTest, ClientListsLeaveOutUndercoverOthersAndClientsWithoutAGamestate) {
  client_s *viewer = Player(0);
  Player(1)->undercover = 1;
  Player(2, CS_CONNECTED);
  Player(3, CS_PRIMED)->gamestateState = 0;
  client_s *bot = Player(4);
  bot->gamestateState = 0;
  bot->netchan.remoteAddress.type = NA_BOT;
  Player(5, CS_PRIMED);
  SV_BuildClientSnapshot(viewer);
  EXPECT_EQ(ClientNumbers(viewer), (std::vector<int>{0, 4, 5}));
  client_s *hidden = &svs.clients[1];
  SV_BuildClientSnapshot(hidden);
  EXPECT_EQ(ClientNumbers(hidden), (std::vector<int>{0, 1, 4, 5})) << "an undercover client sees itself";
}

// Client states that stand still are listed by reference from frame to frame; one that changes,
// even between two viewers' builds of one frame, is listed as it is at each build, and only its
// delta is written.
TEST_F(SnapshotTest, ClientStatesAreListedAsTheyAreAtEachBuild) {
  client_s *a = Player(0);
  client_s *b = Player(1);
  auto *cs = static_cast<clientState_s *>(G_GetClientState(1));
  auto netnameListed = [](const client_s *cl, int index) {
    const clientSnapshot_t *f = &cl->frames[cl->netchan.outgoingSequence & PACKET_MASK];
    return std::string(SV_SnapshotClient(f->first_client + index)->netname);
  };
  static byte buffer[16384];
  auto messageBytes = [](client_s *cl) {
    msg_t msg;
    MSG_Init(&msg, buffer, sizeof(buffer));
    MSG_ClearLastReferencedEntity(&msg);
    SV_WriteSnapshotToClient(cl, &msg);
    return msg.curSize;
  };
  std::strcpy(cs->netname, "before");
  SV_ExpireBroadcastTimes();
  BuildWithBase(a, 1, 1);
  BuildWithBase(b, 1, 1);
  messageBytes(a);
  messageBytes(b);
  svs.time += 50;
  SV_ExpireBroadcastTimes();
  BuildWithBase(a, 2, 1);
  std::strcpy(cs->netname, "after");
  BuildWithBase(b, 2, 1);
  EXPECT_EQ(netnameListed(a, 1), "before");
  EXPECT_EQ(netnameListed(b, 1), "after") << "a change between two builds of a frame";
  EXPECT_EQ(netnameListed(b, 0), "");
  const int unchanged = messageBytes(a);
  EXPECT_GT(messageBytes(b), unchanged) << "b gets the new name as a delta, a nothing";
  // The next frame: a's base lists "before", b's "after".
  svs.time += 50;
  SV_ExpireBroadcastTimes();
  BuildWithBase(a, 3, 1);
  BuildWithBase(b, 3, 1);
  EXPECT_EQ(netnameListed(a, 1), "after");
  EXPECT_GT(messageBytes(a), messageBytes(b));
}

// A viewer whose base lists the very pool entries of its new list writes no client at all without
// merging the lists; any other list takes the merge. Both must give the plain writer's bytes while
// clients change their states (also between two viewers' builds of one frame), leave and come back,
// and bases are one to three packets back or none, in a client ring small enough to wrap.
TEST_F(SnapshotTest, ClientListsOfTheSameEntriesGiveThePlainWritersBytes) {
  constexpr int kViewers = 8;
  svs.numSnapshotClients = 8 * 8 * 4 + 5;  // wraps every few frames
  SV_InitSnapshot();
  std::mt19937 rng(31);
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int v = 0; v < kViewers; ++v) Player(v);
  int unchangedLists = 0, changedLists = 0;
  const int keptBefore = SV_SnapshotClientListsKept();
  for (int frame = 1; frame <= 200; ++frame) {
    svs.time += 50;
    SV_ExpireBroadcastTimes();
    for (int v = 0; v < kViewers; ++v) {
      if (pick(6) == 0) {
        auto *cs = static_cast<clientState_s *>(G_GetClientState(pick(kViewers)));
        switch (pick(3)) {
          case 0: cs->team = pick(4); break;
          case 1: cs->rank = pick(3); break;
          default: cs->netname[pick(15)] = static_cast<char>('a' + pick(3)); break;
        }
      }
      if (v >= 2 && pick(40) == 0) {
        client_s *other = &svs.clients[v];
        other->gamestateState = !other->gamestateState;  // out of every list, or back
      }
      BuildWithBase(&svs.clients[v], frame, pick(5) == 0 ? frame : 1 + pick(3));
    }
    for (int v = 0; v < kViewers; ++v) {
      client_s *cl = &svs.clients[v];
      const Written plain = WriteSnapshot(cl, kWriteBufferBytes, false);
      const Written shared = WriteSnapshot(cl, kWriteBufferBytes, true);
      ASSERT_FALSE(plain.overflowed);
      ASSERT_EQ(shared.bytes, plain.bytes) << "frame " << frame << " viewer " << v;
      ASSERT_EQ(shared.bitPos, plain.bitPos);
      const clientSnapshot_t *f = &cl->frames[frame & PACKET_MASK];
      const int back = frame - cl->deltaMessage;
      if (cl->deltaMessage <= 0 || back <= 0) continue;
      const clientSnapshot_t *base = &cl->frames[cl->deltaMessage & PACKET_MASK];
      bool same = base->num_clients == f->num_clients;
      for (int i = 0; same && i < f->num_clients; ++i) {
        same = SV_SnapshotClient(base->first_client + i) == SV_SnapshotClient(f->first_client + i);
      }
      ++(same ? unchangedLists : changedLists);
    }
  }
  EXPECT_GT(unchangedLists, 200) << "lists of the base's own entries";
  EXPECT_GT(changedLists, 200) << "lists that differ from their base's";
  EXPECT_EQ(SV_SnapshotClientListsKept() - keptBefore, unchangedLists) << "every list of its base's entries, and no other, is passed";
}

// The send path clears a client's next frame after every message; its player state reads as zero
// until a build writes it, whether the frame is written without a build (a client not yet in the
// world) or serves as a base: the same bytes as a frame cleared whole at once.
TEST_F(SnapshotTest, AClearedFrameReadsAsZeroUntilABuildWritesIt) {
  client_s *cl = Player(0);
  auto *live = static_cast<playerState_s *>(G_GetPlayerState(0));
  live->origin[0] = 96.0f;
  live->weapon = 7;
  live->hudElems.current[0].type = 1;
  SV_PlayerStateTailWritten(live);
  static byte buffer[16384];
  auto write = [cl]() {
    msg_t msg;
    MSG_Init(&msg, buffer, sizeof(buffer));
    MSG_ClearLastReferencedEntity(&msg);
    SV_WriteSnapshotToClient(cl, &msg);
    return std::vector<byte>(msg.data, msg.data + msg.curSize);
  };
  auto clearWhole = [](clientSnapshot_t *frame) { std::memset(frame, 0, sizeof(*frame)); };
  for (const bool asBase : {false, true}) {
    for (const bool lazily : {true, false}) {
      SCOPED_TRACE(std::string(asBase ? "as a base" : "written unbuilt") + (lazily ? ", cleared lazily" : ""));
      cl->state = CS_ACTIVE;
      for (int seq = 1; seq <= 3; ++seq) BuildWithBase(cl, seq, 1);  // every frame holds the live state
      clientSnapshot_t *frame = &cl->frames[2];
      if (lazily) {
        SV_ClearSnapshotFrame(cl, frame);
      } else {
        clearWhole(frame);
      }
      frame->serverTime = svs.time;
      std::vector<byte> bytes;
      if (asBase) {
        cl->netchan.outgoingSequence = 3;
        cl->deltaMessage = 2;
        bytes = write();
      } else {
        cl->state = CS_PRIMED;
        cl->netchan.outgoingSequence = 2;
        cl->deltaMessage = 0;
        bytes = write();
      }
      static std::vector<byte> expected[2];
      if (lazily) {
        expected[asBase] = bytes;
      } else {
        EXPECT_EQ(expected[asBase], bytes);
      }
    }
  }
}

TEST_F(SnapshotTest, RateMsecCountsAtMost1500BytesAndRaisesALowMaxRate) {
  client_s *cl = Player(0);
  struct Case {
    int rate, maxRate, bytes, msec;
  };
  const int saved = SV_CvarInt(sv_maxRate);
  for (const Case &c : {Case{5000, 100000, 3000, 309}, Case{5000, 100000, 100, 29}, Case{25000, 2500, 1452, 600},
                        Case{2000, 100000, 1952, 774}}) {
    cl->rate = c.rate;
    Cvar_SetInt(sv_maxRate, c.maxRate);
    EXPECT_EQ(SV_RateMsec(cl, c.bytes), c.msec) << c.rate << " " << c.maxRate << " " << c.bytes;
  }
  Cvar_SetInt(sv_maxRate, saved);
}

TEST_F(SnapshotTest, ThePastIsReadBackFromTheArchiveWithTimesMovedToNow) {
  client_s *viewer = Player(0);
  Player(1);
  gentity_s *mover = Linked(100, SVF_BROADCAST);
  for (int frame = 0; frame < 40; ++frame) {
    mover->s.lerp.pos.trBase[0] = static_cast<float>(frame);
    mover->s.lerp.pos.trTime = svs.time;
    ArchiveFrame();
    svs.time += 50;
  }
  // One second back: frame 40 - 20 = 20 is the first that decodes.
  int archiveTime = 1000;
  const cachedSnapshot_t *snap = SV_GetCachedSnapshot(&archiveTime);
  ASSERT_NE(snap, nullptr);
  EXPECT_EQ(archiveTime, 1000);
  EXPECT_EQ(snap->archivedFrame, 20);
  EXPECT_EQ(snap->time, 10000 + 20 * 50);
  EXPECT_EQ(snap->num_clients, 2);

  G_SetClientArchiveTime(0, 1000);
  viewer->netchan.outgoingSequence = 5;
  SV_BuildClientSnapshot(viewer);
  const clientSnapshot_t *f = &viewer->frames[5];
  ASSERT_EQ(EntityNumbers(viewer), (std::vector<int>{100}));
  const entityState_s *e = SV_SnapshotEntity(f->first_entity);
  EXPECT_EQ(e->lerp.pos.trBase[0], 20.0f) << "the state of one second ago";
  EXPECT_EQ(e->lerp.pos.trTime, svs.time) << "its time moved by the offset";
  EXPECT_EQ(ClientNumbers(viewer), (std::vector<int>{0, 1}));

  // Seventy seconds at 20 frames per second is cut to the archive's sixty; the oldest frame that
  // still decodes (a delta frame whose base was dropped does not) is used.
  for (int frame = 40; frame < 1300; ++frame) {
    ArchiveFrame();
    svs.time += 50;
  }
  archiveTime = 70000;
  snap = SV_GetCachedSnapshot(&archiveTime);
  ASSERT_NE(snap, nullptr);
  EXPECT_EQ(archiveTime, 60000);
  EXPECT_GE(snap->archivedFrame, 1300 - 1200);
  EXPECT_LE(snap->archivedFrame, 1300 - 1200 + 20) << "a full frame is written at least once a second";
}

// A followable player's state goes into the archive whole, but for its live hud elements, which
// are blanked: read back from a full frame and from the delta frames after it, with and without a
// live hud element (the state is written from the live one when none is in use), its tail (hud
// elements, objectives, weapon models) written and reported or left alone.
TEST_F(SnapshotTest, TheArchivedFollowStateIsTheLiveOneWithItsLiveHudElementsBlanked) {
  Player(0);
  Player(1);
  playerState_s expected[2][6];
  for (int frame = 0; frame < 6; ++frame) {
    for (int slot = 0; slot < 2; ++slot) {
      auto *live = static_cast<playerState_s *>(G_GetPlayerState(slot));
      live->otherFlags |= 4;
      live->origin[0] = static_cast<float>(frame * 8 + slot);
      if (slot == 1 || frame == 0) {
        live->hudElems.archived[0].type = 1;
        live->hudElems.archived[0].x = static_cast<float>(frame);
      }
      const bool hud = slot == 1 && frame >= 2;  // a live hud element from the third frame on
      live->hudElems.current[0].type = hud ? 1 : 0;
      live->hudElems.current[0].x = hud ? 5.0f : 0.0f;
      // Slot 0's tail is written once, before the full frame; slot 1's every frame but the fifth.
      if (slot == 0 ? frame == 0 : frame != 4) {
        live->weaponModels[1] = static_cast<byte>(frame + 1);
        SV_PlayerStateTailWritten(live);  // as the game reports a write to those arrays
      }
      expected[slot][frame] = *live;
      if (hud) std::memset(&expected[slot][frame].hudElems.current[0], 0, sizeof(hudElemState_s));
    }
    ArchiveFrame();
    svs.time += 50;
  }
  for (int back = 1; back <= 6; ++back) {
    int archiveTime = back * 50;
    const cachedSnapshot_t *snap = SV_GetCachedSnapshot(&archiveTime);
    ASSERT_NE(snap, nullptr) << back;
    ASSERT_EQ(snap->num_clients, 2);
    const int frame = 6 - back;
    for (int slot = 0; slot < 2; ++slot) {
      const cachedClient_t *cc = SV_CachedSnapshotClient(snap->first_client + slot);
      ASSERT_EQ(cc->playerStateExists, 1);
      const auto *a = reinterpret_cast<const byte *>(&cc->ps);
      const auto *b = reinterpret_cast<const byte *>(&expected[slot][frame]);
      EXPECT_EQ(static_cast<size_t>(std::mismatch(a, a + sizeof(cc->ps), b).first - a), sizeof(cc->ps))
          << "frame " << frame << " slot " << slot;
    }
  }
}

// The game reports each part of a tail it writes (objectives, weapon models, hud elements) alone:
// each part written after the full frame reaches the delta frames, the others passing unchanged.
TEST_F(SnapshotTest, APartOfTheFollowStateReportedAloneReachesTheArchive) {
  Player(0);
  auto *live = static_cast<playerState_s *>(G_GetPlayerState(0));
  live->otherFlags |= 4;
  playerState_s expected[4];
  for (int frame = 0; frame < 4; ++frame) {
    live->origin[1] = static_cast<float>(frame);
    if (frame == 1) {
      live->objectives[2].state = 1;
      live->objectives[2].origin[0] = 64.0f;
      SV_PlayerStateTailWritten(live, PS_TAIL_OBJECTIVES);
    } else if (frame == 2) {
      live->weaponModels[3] = 7;
      SV_PlayerStateTailWritten(live, PS_TAIL_WEAPON_MODELS);
    } else if (frame == 3) {
      live->hudElems.archived[0].type = 1;
      live->hudElems.archived[0].x = 12.0f;
      SV_PlayerStateTailWritten(live, PS_TAIL_HUD_ELEMS);
    }
    expected[frame] = *live;
    ArchiveFrame();
    svs.time += 50;
  }
  for (int back = 1; back <= 4; ++back) {
    int archiveTime = back * 50;
    const cachedSnapshot_t *snap = SV_GetCachedSnapshot(&archiveTime);
    ASSERT_NE(snap, nullptr) << back;
    const cachedClient_t *cc = SV_CachedSnapshotClient(snap->first_client);
    ASSERT_EQ(cc->playerStateExists, 1);
    const auto *a = reinterpret_cast<const byte *>(&cc->ps);
    const auto *b = reinterpret_cast<const byte *>(&expected[4 - back]);
    EXPECT_EQ(static_cast<size_t>(std::mismatch(a, a + sizeof(cc->ps), b).first - a), sizeof(cc->ps))
        << "frame " << 4 - back;
  }
}

// A tail part written since the delta base is compared with the base's once and the outcome kept
// until the part is written again or the base moves on: over random frames of writes, most of them
// putting back what the base holds, with live hud elements coming and going and readers decoding
// past frames, every archive frame is the one written with every part compared.
// The pages of the whole pages inside [start, start + bytes) that are not resident.
size_t MissingPages(const void *start, size_t bytes) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t from = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(page - 1);
  std::vector<unsigned char> in((to - from) / page);
  if (mincore(reinterpret_cast<void *>(from), to - from, in.data()) != 0) return in.size();
  return static_cast<size_t>(std::count_if(in.begin(), in.end(), [](unsigned char c) { return !(c & 1); }));
}

TEST_F(SnapshotTest, TheArchiveRingsAreBackedSoonAfterStartUp) {
  void *probe = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(probe, MAP_FAILED);
  const bool kernelBacks = madvise(probe, 4096, MADV_POPULATE_WRITE) == 0;
  munmap(probe, 4096);
  if (!kernelBacks) GTEST_SKIP() << "this kernel does not back pages on request";
  const struct {
    const void *start;
    size_t bytes;
  } rings[] = {{svs.archivedSnapshotBuffer, ARCHIVEDSSBUF_SIZE},
               {svs.cachedSnapshotClients, NUM_CACHED_SNAPSHOT_CLIENTS * sizeof(cachedClient_t)},
               {svs.cachedSnapshotEntities, NUM_CACHED_SNAPSHOT_ENTITIES * sizeof(archivedEntity_s)}};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (const auto &ring : rings) {
    while (MissingPages(ring.start, ring.bytes) > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(MissingPages(ring.start, ring.bytes), 0u) << ring.bytes << " bytes";
  }
}

// The archive frames `frames` writes from a new archive, with tail comparisons kept and with fresh
// ones, must be the same.
// One archive frame written into a roomy message and stored; its bytes.
std::vector<byte> ArchiveOneFrame() {
  static byte buffer[131072];
  msg_t msg;
  MSG_Init(&msg, buffer, sizeof(buffer));
  SV_ArchiveSnapshot(&msg);
  EXPECT_FALSE(msg.overflowed);
  SV_StoreArchivedSnapshot(&msg);
  return std::vector<byte>(msg.data, msg.data + msg.curSize);
}

template <class Frames>
void ExpectKeptTailComparisonsGiveFreshFrames(Frames frames) {
  std::vector<std::vector<byte>> written[2];
  for (const bool keep : {false, true}) {
    SV_SetArchiveTailComparisonsKept(keep);
    svs.time = 10000;
    SV_InitArchivedSnapshot();
    written[keep] = frames();
    SV_SetArchiveTailComparisonsKept(true);
  }
  ASSERT_EQ(written[0].size(), written[1].size());
  for (size_t f = 0; f < written[0].size(); ++f) ASSERT_EQ(written[1][f], written[0][f]) << "frame " << f;
}

TEST_F(SnapshotTest, KeptTailComparisonsGiveTheArchiveOfFreshOnes) {
  constexpr int kPlayers = 4;
  ExpectKeptTailComparisonsGiveFreshFrames([this] {
    for (int slot = 0; slot < kPlayers; ++slot) {
      Player(slot);
      static_cast<playerState_s *>(G_GetPlayerState(slot))->otherFlags |= 4;
    }
    std::mt19937 rng(17);
    const auto pick = [&rng](int below) { return static_cast<int>(rng() % static_cast<unsigned>(below)); };
    std::vector<std::vector<byte>> frames;
    for (int frame = 0; frame < 400; ++frame) {
      for (int slot = 0; slot < kPlayers; ++slot) {
        auto *live = static_cast<playerState_s *>(G_GetPlayerState(slot));
        live->origin[0] = static_cast<float>(frame);
        live->commandTime = svs.time;
        if (pick(3)) continue;
        switch (pick(4)) {
          case 0:
            live->objectives[pick(2)].state = pick(2);
            SV_PlayerStateTailWritten(live, PS_TAIL_OBJECTIVES);
            break;
          case 1:
            live->weaponModels[pick(2)] = static_cast<byte>(pick(2));
            SV_PlayerStateTailWritten(live, PS_TAIL_WEAPON_MODELS);
            break;
          case 2:  // an archived element's value, or a live element shown or hidden
            if (pick(2)) {
              live->hudElems.archived[0].type = 1;
              live->hudElems.archived[0].x = static_cast<float>(pick(2));
            } else {
              live->hudElems.current[1].type = pick(2);
            }
            SV_PlayerStateTailWritten(live, PS_TAIL_HUD_ELEMS);
            break;
          default:
            live->weaponModels[2] = static_cast<byte>(pick(2));
            live->objectives[3].state = pick(2);
            SV_PlayerStateTailWritten(live);
            break;
        }
      }
      frames.push_back(ArchiveOneFrame());
      svs.time += 50;
      // Readers of the past between the writes, as the game's antilag and kill-cams read it.
      for (int read = 0; read < 40; ++read) {
        int archiveTime = 50 * (1 + pick(60));
        SV_GetCachedSnapshot(&archiveTime);
      }
    }
    return frames;
  });
}

// Players who are followable now and then, so that a delta base often holds no player state for
// them (a full frame's, or one from before they became followable): their tails are compared with
// zeros and the outcome kept like any other, over random writes of every part, most of them putting
// back zeros or what was there, with a live hud element shown and hidden. Every frame is the one
// written with every part compared afresh.
TEST_F(SnapshotTest, KeptTailComparisonsWithoutABaseStateGiveTheArchiveOfFreshOnes) {
  constexpr int kPlayers = 4;
  ExpectKeptTailComparisonsGiveFreshFrames([this] {
    for (int slot = 0; slot < kPlayers; ++slot) {
      Player(slot);
      auto *live = static_cast<playerState_s *>(G_GetPlayerState(slot));
      live->weaponModels[0] = 1;
      SV_PlayerStateTailWritten(live);
    }
    std::mt19937 rng(23);
    const auto pick = [&rng](int below) { return static_cast<int>(rng() % static_cast<unsigned>(below)); };
    std::vector<std::vector<byte>> frames;
    int withoutBase = 0;
    bool followableInBase[kPlayers] = {};
    for (int frame = 0; frame < 500; ++frame) {
      for (int slot = 0; slot < kPlayers; ++slot) {
        auto *live = static_cast<playerState_s *>(G_GetPlayerState(slot));
        live->origin[0] = static_cast<float>(frame);
        // Followable or not: the base's state comes and goes. In a lead of 40 frames every player is
        // followable but for the second full frame, whose later frames' base thus lacks the state
        // the first held.
        if (frame < 40) {
          live->otherFlags = frame == 20 ? live->otherFlags & ~4 : live->otherFlags | 4;
        } else if (pick(8) == 0) {
          live->otherFlags ^= 4;
        }
        // Any set of parts written, each with a new value or the one it had; reported together. The
        // first player's are reported once early on, unchanged, and then left until the lead ends.
        if (slot == 0 && frame < 40) {
          if (frame == 5) SV_PlayerStateTailWritten(live);
          continue;
        }
        const int parts = pick(3) ? 0 : pick(PS_TAIL_ALL + 1);
        if (parts & PS_TAIL_OBJECTIVES) live->objectives[pick(2)].state = pick(2);
        if (parts & PS_TAIL_WEAPON_MODELS) live->weaponModels[pick(2)] = static_cast<byte>(pick(2));
        if ((parts & PS_TAIL_HUD_ELEMS) && pick(2)) {
          // Elements are in use from the first on, as the game keeps them.
          live->hudElems.archived[0].type = pick(2);
          live->hudElems.archived[1].type = live->hudElems.archived[0].type ? pick(2) : 0;
        } else if (parts & PS_TAIL_HUD_ELEMS) {
          live->hudElems.current[0].type = pick(2);  // live: blanked in the archive
        }
        if (parts) SV_PlayerStateTailWritten(live, parts);
      }
      frames.push_back(ArchiveOneFrame());
      // A delta frame's base is the last full frame (its first bit set): count the players followable
      // now that were not then.
      const bool full = frames.back()[0] & 1;
      for (int slot = 0; slot < kPlayers; ++slot) {
        const bool followable = static_cast<playerState_s *>(G_GetPlayerState(slot))->otherFlags & 4;
        if (full) followableInBase[slot] = followable;
        withoutBase += !full && followable && !followableInBase[slot];
      }
      // Read back, the frame holds every followable player's live tail, live hud elements blanked.
      const cachedSnapshot_t *snap = SV_GetCachedSnapshotInternal(svs.nextArchivedSnapshotFrames - 1, 0, 0);
      EXPECT_NE(snap, nullptr) << "frame " << frame;
      if (!snap) continue;
      for (int i = 0; i < snap->num_clients; ++i) {
        const cachedClient_t *cc = SV_CachedSnapshotClient(snap->first_client + i);
        playerState_s expected = *static_cast<playerState_s *>(G_GetPlayerState(cc->cs.clientNum));
        EXPECT_EQ(cc->playerStateExists, (expected.otherFlags & 4) ? 1 : 0) << "frame " << frame;
        if (!cc->playerStateExists) continue;
        for (hudElemState_s &h : expected.hudElems.current) {
          if (h.type) h = hudElemState_s{};
        }
        const auto *a = reinterpret_cast<const byte *>(&cc->ps) + PS_TAIL_OFFSET;
        const auto *b = reinterpret_cast<const byte *>(&expected) + PS_TAIL_OFFSET;
        EXPECT_EQ(std::memcmp(a, b, PS_TAIL_BYTES), 0) << "frame " << frame << " client " << i;
      }
      svs.time += 50;
      // Readers of the past from the lead's end on (a full frame read again becomes the base).
      for (int read = 0; read < (frame < 40 ? 0 : 10); ++read) {
        int back = 50 * (1 + pick(60));
        SV_GetCachedSnapshot(&back);
      }
    }
    EXPECT_GT(withoutBase, 200) << "states archived against a base without one";
    return frames;
  });
}

// Entities standing still for a few frames, moving, or changing their baseline, with time rows
// before, inside and past the 255 ms window of the frame's time and a little ahead of it, archived
// into roomy and into too small messages: replayed recordings give the writer's bytes.
TEST_F(SnapshotTest, KeptEntityDeltasGiveTheArchiveOfTheWriter) {
  constexpr int kArchived = 40;
  std::vector<int> timeWords;
  for (const deltaField_t &f : archivedEntityFields) {
    if (f.kind == msg_delta_detail::KIND_TIME) timeWords.push_back(f.wordOffset);
  }
  ASSERT_FALSE(timeWords.empty());
  const auto setWord = [](void *record, int word, int32_t value) {
    std::memcpy(static_cast<byte *>(record) + word * 4, &value, sizeof(value));
  };
  struct Frame {
    std::vector<byte> bytes;
    int overflowed;
    int bitPos;
  };
  const auto run = [&](bool keep) {
    SV_SetArchiveEntityDeltasKept(keep);
    svs.time = 10000;
    SV_InitArchivedSnapshot();
    std::memset(entities_, 0, sizeof(entities_));
    for (int i = 0; i < kEntities; ++i) entities_[i].s.number = i;
    for (int n = 8; n < 8 + kArchived; ++n) {
      Linked(n, SVF_BROADCAST);
      sv.svEntities[n].baseline = entityState_s{};
    }
    std::mt19937 rng(29);
    const auto pick = [&rng](int below) { return static_cast<int>(rng() % static_cast<unsigned>(below)); };
    std::vector<Frame> frames;
    for (int frame = 0; frame < 300; ++frame) {
      for (int n = 8; n < 8 + kArchived; ++n) {
        entityState_s &s = entities_[n].s;
        if (pick(4)) continue;  // stands still this frame
        switch (pick(5)) {
          case 0:  // a time row that frames 50 ms apart find at 0 or 255 ms back, just past either
                   // end of the window, well past it, or ahead
            setWord(&s, timeWords[pick(static_cast<int>(timeWords.size()))],
                    svs.time + std::array<int, 7>{0, -1, -55, -56, -300, 100, 120}[pick(7)]);
            break;
          case 1:
            s.lerp.pos.trBase[0] = static_cast<float>(pick(64));
            break;
          case 2:
            setWord(&sv.svEntities[n].baseline, timeWords[pick(static_cast<int>(timeWords.size()))],
                    pick(2) ? 0 : svs.time - 40);
            break;
          case 3:
            s.eType = pick(3);
            break;
          default:
            entities_[n].r.absmin[pick(3)] = static_cast<float>(pick(16));
            break;
        }
      }
      static byte buffer[131072];
      msg_t msg;
      // Now and then too small a message: the writer's own overflow.
      MSG_Init(&msg, buffer, pick(8) ? static_cast<int>(sizeof(buffer)) : 40 + pick(400));
      SV_ArchiveSnapshot(&msg);
      frames.push_back({std::vector<byte>(msg.data, msg.data + msg.curSize), msg.overflowed, msg.bitPos});
      if (!msg.overflowed) SV_StoreArchivedSnapshot(&msg);
      svs.time += 50;
    }
    SV_SetArchiveEntityDeltasKept(true);
    return frames;
  };
  const std::vector<Frame> written = run(false);
  const std::vector<Frame> kept = run(true);
  ASSERT_EQ(written.size(), kept.size());
  int overflowed = 0;
  for (size_t f = 0; f < written.size(); ++f) {
    ASSERT_EQ(kept[f].bytes, written[f].bytes) << "frame " << f;
    ASSERT_EQ(kept[f].overflowed, written[f].overflowed) << "frame " << f;
    ASSERT_EQ(kept[f].bitPos, written[f].bitPos) << "frame " << f;
    overflowed += written[f].overflowed;
  }
  EXPECT_GT(overflowed, 10);
}

TEST_F(SnapshotTest, AntilagInterpolatesBetweenTheFramesAroundTheTime) {
  Player(0);
  gentity_s *target = &entities_[1];
  Player(1);
  target->r.svFlags = SVF_BROADCAST;
  const int first = svs.time;
  for (int frame = 0; frame < 10; ++frame) {
    target->s.lerp.pos.trBase[1] = static_cast<float>(frame * 10);
    target->s.lerp.apos.trBase[1] = static_cast<float>(frame);
    ArchiveFrame();
    svs.time += 50;
  }
  svs.time -= 50;  // now is the newest frame's time
  float origins[64][3] = {};
  float angles[64][3] = {};
  byte valid[64] = {};
  ASSERT_EQ(SV_GetClientPositionsAtTime(first + 5 * 50 + 25, origins, angles, valid), 1);
  EXPECT_EQ(valid[1], 1);
  EXPECT_EQ(valid[2], 0);
  EXPECT_FLOAT_EQ(origins[1][1], 55.0f) << "half way between frames 5 and 6";
  EXPECT_FLOAT_EQ(angles[1][1], 5.5f);

  std::memset(valid, 0, sizeof(valid));
  ASSERT_EQ(SV_GetClientPositionsAtTime(svs.time, origins, angles, valid), 1);
  EXPECT_FLOAT_EQ(origins[1][1], 90.0f) << "the current frame: the newest snapshot alone";
}

TEST_F(SnapshotTest, AnAcknowledgementOfAPacketNotYetSentGivesAFullSnapshot) {
  client_s *viewer = Player(0);
  Player(1);
  Linked(70)->s.lerp.pos.trBase[0] = 1.0f;
  auto write = [viewer](int deltaMessage) {
    static byte buffer[16384];
    msg_t msg;
    MSG_Init(&msg, buffer, sizeof(buffer));
    viewer->deltaMessage = deltaMessage;
    SV_WriteSnapshotToClient(viewer, &msg);
    return std::vector<byte>(msg.data, msg.data + msg.curSize);
  };
  viewer->netchan.outgoingSequence = 9;
  SV_ExpireBroadcastTimes();
  SV_BuildClientSnapshot(viewer);
  write(0);  // packet 9: the base
  svs.time += 50;
  entities_[70].s.lerp.pos.trBase[0] = 2.0f;
  viewer->netchan.outgoingSequence = 10;
  SV_ExpireBroadcastTimes();
  SV_BuildClientSnapshot(viewer);

  const std::vector<byte> full = write(0);
  const std::vector<byte> delta = write(9);
  constexpr int kDeltaNumberByte = 5;  // after the op and the time
  ASSERT_GT(full.size(), static_cast<size_t>(kDeltaNumberByte));
  ASSERT_GT(delta.size(), static_cast<size_t>(kDeltaNumberByte));
  EXPECT_EQ(full[kDeltaNumberByte], 0);
  EXPECT_EQ(delta[kDeltaNumberByte], 1) << "one packet back";
  ASSERT_NE(full, delta);
  for (int acknowledged : {10, 11, 40}) {
    EXPECT_EQ(write(acknowledged), full) << "packet " << acknowledged << " of 10 has not been sent";
  }
}

TEST_F(SnapshotTest, TheBandwidthLineAveragesTwentyFramesOfBytes) {
  print_capture::Start();
  Cvar_SetInt(com_developer, 1);
  Cvar_SetBool(sv_showAverageBPS, 1);
  for (int slot = 0; slot < 2; ++slot) {
    client_s *cl = Player(slot);
    net_address_t loopback{};
    loopback.type = NA_LOOPBACK;
    Netchan_Setup(NS_SERVER, &cl->netchan, &loopback, slot, cl->outgoingBuffer, sizeof(cl->outgoingBuffer),
                  cl->fragmentBuffer, sizeof(cl->fragmentBuffer));
  }
  for (int n = 100; n < 140; ++n) Linked(n);
  struct Line {
    float bpspc, bps, ubps, cr, acr;
    int pk, upk;
  };
  std::vector<Line> lines;
  std::vector<int> frameBytes;
  for (int frame = 1; frame <= 40; ++frame) {
    svs.time += 50;
    for (int n = 100; n < 100 + frame; ++n) entities_[n].s.lerp.pos.trBase[0] = static_cast<float>(frame);
    SV_SendClientMessages();
    int bytes = 0;
    for (int slot = 0; slot < 2; ++slot) {
      const client_s *cl = &svs.clients[slot];
      bytes += cl->frames[(cl->netchan.outgoingSequence - 1) & PACKET_MASK].messageSize;
    }
    frameBytes.push_back(bytes);
    const std::string printed = print_capture::Take();
    Line l{};
    const size_t at = printed.find("bpspc(");
    if (at == std::string::npos) continue;
    ASSERT_EQ(std::sscanf(printed.c_str() + at, "bpspc(%f) bps(%f) pk(%d) ubps(%f) upk(%d) cr(%f) acr(%f)", &l.bpspc,
                          &l.bps, &l.pk, &l.ubps, &l.upk, &l.cr, &l.acr),
              7)
        << printed;
    EXPECT_EQ(frame % 20, 0) << "a line every 20th frame only";
    lines.push_back(l);
  }
  Cvar_SetBool(sv_showAverageBPS, 0);
  Cvar_SetInt(com_developer, 0);
  ASSERT_EQ(lines.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const Line &l = lines[i];
    double sum = 0;
    for (int f = 20 * i; f < 20 * i + 20; ++f) sum += frameBytes[f];
    EXPECT_NEAR(l.bps, sum / 20, 0.5) << "line " << i;
    EXPECT_NEAR(l.bpspc, sum / 20 / 2, 0.5) << "two clients were sending";
    int peak = 0;
    for (int f = 0; f < 20 * i + 20; ++f) peak = std::max(peak, frameBytes[f]);
    EXPECT_EQ(l.pk, peak) << "the peak of every frame so far";
    EXPECT_GE(static_cast<float>(l.upk), l.ubps - 0.5f);
    EXPECT_NEAR(l.cr, (1.0 - sum / 20 / l.ubps) * 100.0, 0.2);
  }
  EXPECT_NEAR(lines[0].acr, lines[0].cr, 0.01);
  EXPECT_NEAR(lines[1].acr, (lines[0].cr + lines[1].cr) / 2, 0.02) << "the running average of the ratios";
}

// Several viewers, entities that change, stand still, leave and come back, and bases one to three
// packets back: what each viewer decodes is exactly the state its snapshot listed. Entity deltas
// are encoded once and shared between viewers, and unchanged states pass by their ids: a state
// taken as unchanged that was not, or a shared encoding against the wrong base, decodes wrongly.
TEST_F(SnapshotTest, EveryViewerDecodesTheStatesItsSnapshotListed) {
  constexpr int kViewers = 3;
  constexpr int kFirst = 100;
  constexpr int kMovers = 40;
  for (int v = 0; v < kViewers; ++v) Player(v);
  for (int n = kFirst; n < kFirst + kMovers; ++n) Linked(n);
  struct Decoded {
    std::map<int, entityState_s> entities;
    playerState_s ps;
  };
  std::map<int, Decoded> decoded[kViewers];  // by packet sequence
  std::mt19937 rng(7);
  static byte buffer[65536];
  for (int frame = 1; frame <= 60; ++frame) {
    svs.time += 50;
    for (int n = kFirst; n < kFirst + kMovers; ++n) {
      gentity_s &e = entities_[n];
      switch (rng() % 6) {
        case 0:  // exact forms only, so that a decoded state equals the listed one
          e.s.lerp.u.anonymous.data[0] = static_cast<int>(rng());
          break;
        case 1:
          e.s.lerp.pos.trDelta[0] = static_cast<float>(rng() % 1000) * 0.25f;
          e.s.un2 = static_cast<int>(rng());
          break;
        case 2:
          e.r.isLinked = !e.r.isLinked;
          break;
        default:
          break;
      }
    }
    SV_ExpireBroadcastTimes();
    for (int v = 0; v < kViewers; ++v) {
      client_s *cl = &svs.clients[v];
      BuildWithBase(cl, frame, 1 + static_cast<int>(rng() % 3));
      msg_t msg;
      MSG_Init(&msg, buffer, sizeof(buffer));
      MSG_ClearLastReferencedEntity(&msg);
      SV_WriteSnapshotToClient(cl, &msg);
      MSG_WriteByte(&msg, SVC_EOF);
      ASSERT_FALSE(msg.overflowed);

      msg_t in;
      MSG_InitReadOnly(&in, msg.data, msg.curSize);
      MSG_BeginReading(&in);
      MSG_ClearLastReferencedEntity(&in);
      ASSERT_EQ(MSG_ReadByte(&in), SVC_SNAPSHOT);
      MSG_ReadLong(&in);
      const int deltaNum = MSG_ReadByte(&in);
      MSG_ReadByte(&in);
      const Decoded *base = deltaNum ? &decoded[v].at(frame - deltaNum) : nullptr;
      const int time = base ? cl->frames[(frame - deltaNum) & PACKET_MASK].serverTime : 0;
      Decoded now;
      MSG_ReadDeltaPlayerstate(0, &in, time, base ? &base->ps : nullptr, &now.ps, qfalse);
      if (base) now.entities = base->entities;
      for (;;) {
        const int number = MSG_ReadEntityIndex(&in, ENTITY_NUM_BITS);
        ASSERT_FALSE(in.overflowed);
        if (number == MAX_GENTITIES - 1) break;
        const auto old = now.entities.find(number);
        const entityState_s &from = old != now.entities.end() ? old->second : sv.svEntities[number].baseline;
        entityState_s to{};
        if (MSG_ReadDeltaEntity(&in, time, &from, &to, static_cast<unsigned>(number))) {
          now.entities.erase(number);
        } else {
          now.entities[number] = to;
        }
      }
      const clientSnapshot_t *f = &cl->frames[frame & PACKET_MASK];
      ASSERT_EQ(now.entities.size(), static_cast<size_t>(f->num_entities)) << "frame " << frame << " viewer " << v;
      for (int i = 0; i < f->num_entities; ++i) {
        const entityState_s *listed = SV_SnapshotEntity(f->first_entity + i);
        ASSERT_EQ(now.entities.count(listed->number), 1u);
        EXPECT_EQ(std::memcmp(&now.entities[listed->number], listed, sizeof(*listed)), 0)
            << "entity " << listed->number << " frame " << frame << " viewer " << v;
        EXPECT_EQ(std::memcmp(listed, &entities_[listed->number].s, sizeof(*listed)), 0) << "the live state";
      }
      decoded[v][frame] = now;
      if (HasFailure()) return;
    }
  }
}

// Entity deltas copied from shared encodings, singly or as whole runs of entities, must give the
// bytes of the plain delta writer in every case: viewers whose lists differ (client masks, their own
// gaps, entities leaving and coming back), players in each viewer's form of solid, bases one to
// three packets back or none, lists cut by a small ring, and messages that end inside the entities
// or just after them (where a copy must fall back to the writer, which overflows as it always did).
TEST_F(SnapshotTest, SharedEntityEncodingsGiveThePlainWritersBytes) {
  constexpr int kViewers = 6;
  svs.numSnapshotEntities = 6007;  // wraps every few frames
  SV_InitSnapshot();
  std::mt19937 rng(11);
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int v = 0; v < kViewers; ++v) Player(v);
  for (int n = 8; n < kEntities; ++n) {
    if (pick(7) != 0) Linked(n);
    entities_[n].s.eType = pick(20);
  }
  const auto write = WriteSnapshot;
  const int runsBefore = SV_SnapshotEntityRunsCopied();
  int cutShort = 0;
  int endedClose = 0;
  for (int frame = 1; frame <= 120; ++frame) {
    svs.time += 50;
    for (int n = 0; n < kEntities; ++n) {
      entityState_s &e = entities_[n].s;
      switch (pick(10)) {
        case 0:
        case 1:
          e.lerp.pos.trBase[pick(3)] = static_cast<float>(pick(8000) - 4000) * (pick(2) ? 1.0f : 0.125f);
          break;
        case 2:
          e.lerp.u.anonymous.data[pick(7)] = static_cast<int>(rng());
          e.un2 = pick(3);
          break;
        case 3:
          e.solid = pick(2) ? (1 << 21) | (1 << 22) | pick(64) : pick(64);
          break;
        case 4:
          if (n >= kViewers) entities_[n].r.isLinked = !entities_[n].r.isLinked;
          break;
        case 5:
          if (n >= kViewers && pick(4) == 0) entities_[n].r.clientMask[0] ^= 1 << pick(kViewers);
          break;
        default:
          break;
      }
    }
    SV_ExpireBroadcastTimes();
    for (int v = 0; v < kViewers; ++v) BuildWithBase(&svs.clients[v], frame, pick(5) == 0 ? frame : 1 + pick(3));
    for (int v = 0; v < kViewers; ++v) {
      client_s *cl = &svs.clients[v];
      // Viewers of one frame see the players in different forms (today only this setting does that).
      Cvar_SetBool(g_FFAPlayerCanBlock, pick(4) != 0);
      const Written full = write(cl, kWriteBufferBytes, false);
      ASSERT_FALSE(full.overflowed);
      int size = kWriteBufferBytes;
      if (pick(3) == 0) {
        // Anywhere from well inside the entities to a few bytes past the end.
        const int whole = static_cast<int>(full.bytes.size());
        size = whole - pick(whole < 400 ? whole : 400) + 16;
        if (size < whole) ++cutShort;
        if (size >= whole && size < whole + 16) ++endedClose;
      }
      const Written plain = write(cl, size, false);
      const Written shared = write(cl, size, true);
      ASSERT_EQ(shared.overflowed, plain.overflowed) << "frame " << frame << " viewer " << v << " size " << size;
      ASSERT_EQ(shared.bytes, plain.bytes) << "frame " << frame << " viewer " << v << " size " << size;
      ASSERT_EQ(shared.bitPos, plain.bitPos);
      // Runs copied by earlier viewers of the frame had their codes made from those viewers' messages.
      ASSERT_EQ(shared.coded, plain.coded) << "frame " << frame << " viewer " << v << " size " << size;
    }
  }
  EXPECT_GT(SV_SnapshotEntityRunsCopied() - runsBefore, 100) << "the runs were copied";
  EXPECT_GT(cutShort, 20);
  EXPECT_GT(endedClose, 2);
  Cvar_SetBool(g_FFAPlayerCanBlock, qtrue);
}

// The stretch of non-players that viewers listing every candidate share is written once per frame
// for each base frame, delta time, entity before it and bit offset, and copied into the others'
// messages: every copy must give the plain writer's bytes and code. Bases come from one to three
// frames back or none; entities come and go and change kinds; a viewer
// masked from an entity, or numbered among the non-players, lists its own; player states move the
// stretch to other bit offsets; messages end inside it or just after it.
TEST_F(SnapshotTest, TheNonPlayersSharedByWholeListsGiveThePlainWritersBytes) {
  constexpr int kViewers = 8;
  std::mt19937 rng(23);
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int v = 0; v < kViewers; ++v) Player(v);
  // Few players but the viewers, and the last viewer numbered 63, right before the stretch: it
  // enters the stretch from another entity than the others.
  constexpr int kLastPlayer = 63;
  for (int n = kViewers; n < kEntities; ++n) {
    Linked(n)->r.isLinked = n < kLastPlayer ? pick(40) == 0 : pick(5) != 0;
    entities_[n].s.eType = pick(20);
  }
  entities_[kLastPlayer].r.isLinked = 1;
  const int regionsBefore = SV_SnapshotEntityRegionsCopied();
  int cutShort = 0;
  for (int frame = 1; frame <= 150; ++frame) {
    svs.time += 50;
    for (int n = 0; n < kEntities; ++n) {
      entityState_s &e = entities_[n].s;
      switch (pick(12)) {
        case 0:
        case 1:
        case 2:
          e.lerp.pos.trBase[pick(3)] = static_cast<float>(pick(8000) - 4000) * (pick(2) ? 1.0f : 0.125f);
          break;
        case 3:
          e.lerp.u.anonymous.data[pick(7)] = static_cast<int>(rng());
          break;
        case 4:
          if (n >= 64 && pick(3) == 0) entities_[n].r.isLinked = !entities_[n].r.isLinked;
          if (n >= kViewers && n < kLastPlayer) entities_[n].r.isLinked = pick(40) == 0;
          break;
        case 5:
          if (n >= 64 && pick(8) == 0) e.eType = pick(20);
          break;
        default:
          break;
      }
      entities_[n].r.clientMask[0] = 0;
    }
    // Now and then one viewer is masked from an entity, or numbered past the players.
    if (pick(3) == 0) entities_[64 + pick(kEntities - 64)].r.clientMask[0] = 1 << pick(kViewers);
    const int renumbered = pick(4) == 0 ? pick(kViewers) : -1;
    for (int v = 0; v < kViewers; ++v) {
      auto *ps = static_cast<playerState_s *>(G_GetPlayerState(v));
      ps->clientNum = v == renumbered ? 64 + pick(kEntities - 64) : v == kViewers - 1 ? kLastPlayer : v;
      if (pick(2)) ps->origin[pick(3)] = static_cast<float>(pick(4000));
    }
    SV_ExpireBroadcastTimes();
    // Now and then the frame of building starts again halfway, with some entities changed: its
    // lists are then of two frames made at the same time.
    const int restart = pick(4) == 0 ? 1 + pick(kViewers - 1) : -1;
    for (int v = 0; v < kViewers; ++v) {
      if (v == restart) {
        for (int n = 64; n < kEntities; n += 1 + pick(8)) entities_[n].s.lerp.pos.trBase[0] += 8.0f;
        SV_ExpireBroadcastTimes();
      }
      client_s *cl = &svs.clients[v];
      BuildWithBase(cl, frame, pick(6) == 0 ? frame : 1 + pick(3));
    }
    int order[kViewers];
    for (int v = 0; v < kViewers; ++v) order[v] = v;
    std::shuffle(order, order + kViewers, rng);
    for (const int v : order) {
      client_s *cl = &svs.clients[v];
      int size = kWriteBufferBytes;
      if (pick(4) == 0) {
        const int whole = static_cast<int>(WriteSnapshot(cl, kWriteBufferBytes, false).bytes.size());
        size = whole - pick(whole < 600 ? whole : 600) + 20;
        if (size < whole) ++cutShort;
      }
      const Written plain = WriteSnapshot(cl, size, false);
      const Written shared = WriteSnapshot(cl, size, true);
      ASSERT_EQ(shared.overflowed, plain.overflowed) << "frame " << frame << " viewer " << v << " size " << size;
      ASSERT_EQ(shared.bytes, plain.bytes) << "frame " << frame << " viewer " << v << " size " << size;
      ASSERT_EQ(shared.coded, plain.coded) << "frame " << frame << " viewer " << v << " size " << size;
    }
  }
  for (int v = 0; v < kViewers; ++v) static_cast<playerState_s *>(G_GetPlayerState(v))->clientNum = v;
  EXPECT_GT(SV_SnapshotEntityRegionsCopied() - regionsBefore, 150 * 3) << "the stretches were copied";
  EXPECT_GT(cutShort, 100);
}

// Entities entering the lists of several viewers in one frame are written from their baselines
// amid the shared encodings of the others: every message must give the plain writer's bytes,
// whatever base (and so delta time) each viewer has, with players entering in each viewer's form
// of solid, and baselines rewritten between frames while the entities keep their states.
TEST_F(SnapshotTest, EntitiesEnteringManyListsGiveThePlainWritersBytes) {
  constexpr int kViewers = 6;
  std::mt19937 rng(31);
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int v = 0; v < kViewers; ++v) Player(v)->gentity->s.solid = (1 << 21) | (1 << 22) | v;
  for (int n = 64; n < 104; ++n) {
    Linked(n)->s.eType = pick(20);
    entities_[n].s.lerp.pos.trBase[0] = static_cast<float>(n);
    sv.svEntities[n].baseline = entities_[n].s;
  }
  int entered = 0;
  for (int frame = 1; frame <= 80; ++frame) {
    svs.time += 50;
    for (int n = 0; n < 104; ++n) {
      entities_[n].r.clientMask[0] = 0;
      if (n < kViewers) {
        if (pick(3) == 0) entities_[n].r.clientMask[0] = 1 << pick(kViewers);  // out of one viewer's list
        if (pick(2)) entities_[n].s.lerp.pos.trBase[1] = static_cast<float>(pick(4000));
        continue;
      }
      if (n < 64) continue;
      // Mostly in and out of every list with the state kept; now and then a new state.
      if (pick(2)) entities_[n].r.isLinked = !entities_[n].r.isLinked;
      if (pick(6) == 0) entities_[n].s.lerp.u.anonymous.data[pick(7)] = static_cast<int>(rng());
      if (pick(6) == 0) entities_[n].s.lerp.pos.trTime = svs.time - pick(200);  // written against the delta time
      if (pick(8) == 0) entities_[n].r.clientMask[0] = 1 << pick(kViewers);
      if (pick(10) == 0) sv.svEntities[n].baseline.lerp.pos.trBase[2] = static_cast<float>(pick(1000));
    }
    SV_ExpireBroadcastTimes();
    for (int v = 0; v < kViewers; ++v) BuildWithBase(&svs.clients[v], frame, 1 + pick(3));
    for (int v = 0; v < kViewers; ++v) {
      Cvar_SetBool(g_FFAPlayerCanBlock, pick(2) != 0);
      const Written plain = WriteSnapshot(&svs.clients[v], kWriteBufferBytes, false);
      const Written shared = WriteSnapshot(&svs.clients[v], kWriteBufferBytes, true);
      ASSERT_EQ(shared.bytes, plain.bytes) << "frame " << frame << " viewer " << v;
      ASSERT_EQ(shared.coded, plain.coded) << "frame " << frame << " viewer " << v;
      // Entities listed now but not in the base: the ones written from their baselines.
      const client_s *cl = &svs.clients[v];
      const clientSnapshot_t *base = &cl->frames[cl->deltaMessage & PACKET_MASK];
      std::vector<int> before;
      for (int i = 0; i < base->num_entities; ++i) before.push_back(SV_SnapshotEntity(base->first_entity + i)->number);
      for (const int n : EntityNumbers(cl)) entered += std::find(before.begin(), before.end(), n) == before.end();
    }
  }
  EXPECT_GT(entered, 80 * kViewers * 5) << "entities entered the lists";
  Cvar_SetBool(g_FFAPlayerCanBlock, qtrue);
}

// Entities that enter many viewers' lists at once are written once a frame for each bit offset,
// step from the entity before them, delta time and solid form, and copied into the other viewers'
// messages: each copy must give the plain writer's bytes and code. States enter, leave and enter
// again over frames (the layouts of an earlier frame are gone), player states shift the entities to
// other bit offsets, masks change the entity before them, baselines are rewritten between frames
// and (for players other than the viewers, which no shared stretch holds) between two viewers'
// messages of one frame, and messages end inside the entities or just after them.
TEST_F(SnapshotTest, EntitiesEnteringTogetherAreCopiedFromTheFramesFirstEntryWithThePlainWritersBytes) {
  constexpr int kViewers = 10;
  constexpr int kPlayers = 40;  // viewers, then other players going in and out of everyone's view
  constexpr int kLast = 150;
  std::mt19937 rng(47);
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int v = 0; v < kViewers; ++v) Player(v)->gentity->s.solid = (1 << 21) | (1 << 22) | v;
  for (int n = kViewers; n < kPlayers; ++n) {
    Linked(n)->s.eType = 1;  // a player
    entities_[n].s.solid = (1 << 21) | (1 << 22) | n;
    entities_[n].s.lerp.pos.trBase[0] = static_cast<float>(n);
  }
  for (int n = 64; n < kLast; ++n) {
    Linked(n)->s.eType = pick(20);
    entities_[n].s.lerp.pos.trBase[0] = static_cast<float>(n);
    if (pick(2)) sv.svEntities[n].baseline = entities_[n].s;
  }
  const int copiedBefore = SV_SnapshotEnteringEntriesCopied();
  int cutShort = 0;
  int rewritten = 0;
  for (int frame = 1; frame <= 90; ++frame) {
    svs.time += 50;
    std::vector<int> entering;  // players in view now, most of them entering every list
    for (int n = 0; n < kLast; ++n) {
      entities_[n].r.clientMask[0] = 0;
      if (n < kViewers) {
        if (pick(3) == 0) entities_[n].r.clientMask[0] = 1 << pick(kViewers);  // enters that viewer's list later
        continue;
      }
      if (n >= kPlayers && n < 64) continue;
      if (pick(2)) entities_[n].r.isLinked = !entities_[n].r.isLinked;
      if (n < kPlayers) {
        if (entities_[n].r.isLinked) entering.push_back(n);
        if (pick(3) == 0) entities_[n].s.lerp.pos.trBase[1] = static_cast<float>(pick(4000));
        continue;
      }
      if (pick(10) == 0) sv.svEntities[n].baseline.lerp.pos.trBase[2] = static_cast<float>(pick(1000));
      if (pick(5) == 0) entities_[n].s.lerp.u.anonymous.data[pick(7)] = static_cast<int>(rng());
      if (pick(6) == 0) entities_[n].s.lerp.pos.trTime = svs.time - pick(200);
      if (pick(12) == 0) entities_[n].r.clientMask[0] = 1 << pick(kViewers);
    }
    for (int v = 0; v < kViewers; ++v) {
      auto *ps = static_cast<playerState_s *>(G_GetPlayerState(v));
      for (int k = pick(4); k > 0; --k) ps->origin[pick(3)] = static_cast<float>(pick(100000)) * 0.125f;
    }
    SV_ExpireBroadcastTimes();
    for (int v = 0; v < kViewers; ++v) BuildWithBase(&svs.clients[v], frame, pick(4) == 0 ? frame : 1 + pick(2));
    for (int v = 0; v < kViewers; ++v) {
      if (v > 0 && pick(2) == 0 && !entering.empty()) {
        // Between two viewers' messages: the baseline of a player in view changes, which later
        // copies must follow.
        // A new value of a field that differs anyway writes the same bits: the baseline takes the
        // state's own fields, or none.
        const int n = entering[pick(static_cast<int>(entering.size()))];
        entityState_s &baseline = sv.svEntities[n].baseline;
        if (pick(2)) {
          baseline = entities_[n].s;
        } else {
          baseline = entityState_s{};
        }
        ++rewritten;
      }
      client_s *cl = &svs.clients[v];
      Cvar_SetBool(g_FFAPlayerCanBlock, pick(3) != 0);
      const int size = pick(5) == 0 ? CutSize(cl, 300, 16, static_cast<int>(rng() >> 1), &cutShort) : kWriteBufferBytes;
      ExpectSharedAsPlain(cl, size, frame, v);
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(SV_SnapshotEnteringEntriesCopied() - copiedBefore, 90 * kViewers * 3) << "the entries were copied";
  EXPECT_GT(cutShort, 60);
  EXPECT_GT(rewritten, 150);
  Cvar_SetBool(g_FFAPlayerCanBlock, qtrue);
}

// An entry without a time row has the same bits at every delta time: viewers that acknowledged
// different frames share it, while an entry that writes a time against the delta time is written
// for each of them. Every message keeps the plain writer's bytes.
TEST_F(SnapshotTest, EnteringEntriesWithoutATimeRowAreSharedAcrossDeltaTimes) {
  constexpr int kViewers = 3;  // each with its own delta time
  constexpr int kFirst = 64;
  constexpr int kBatch = 12;  // entities entering every view, the odd ones with a time row
  for (int v = 0; v < kViewers; ++v) Player(v);
  int copiedAcrossTimes = 0;
  for (int frame = 1; frame <= 16; ++frame) {
    svs.time += 50;
    // In view one frame in four: every base (one to three back) holds the same list, only its
    // time differs, so that the entries meet every viewer at the same bits.
    const bool entering = frame % 4 == 0;
    for (int i = 0; i < kBatch; ++i) {
      gentity_s *e = Linked(kFirst + i);
      e->r.isLinked = entering;
      e->s.eType = 4;
      e->s.lerp.pos.trBase[0] = static_cast<float>(frame * 100 + i);
      e->s.lerp.pos.trTime = i % 2 ? svs.time - 60 : 0;
    }
    SV_ExpireBroadcastTimes();
    for (int v = 0; v < kViewers; ++v) BuildWithBase(&svs.clients[v], frame, 1 + v);
    for (int v = 0; v < kViewers; ++v) {
      const int before = SV_SnapshotEnteringEntriesCopied();
      ExpectSharedAsPlain(&svs.clients[v], kWriteBufferBytes, frame, v);
      if (HasFailure()) return;
      if (entering) {
        const int copied = SV_SnapshotEnteringEntriesCopied() - before;
        EXPECT_EQ(copied, v ? kBatch / 2 : 0) << "frame " << frame << " viewer " << v;
        copiedAcrossTimes += copied;
      }
    }
  }
  EXPECT_EQ(copiedAcrossTimes, 4 * (kViewers - 1) * kBatch / 2);
}

// One viewer's message can lay out a block's run twice: entities 111 and 112 leave its view, so
// its list of the block 96..127 is cut into two runs of 15 that move alike and follow the entity
// before them by one, so that their layouts take as many bytes. They are laid out in turn in the
// block's less used slot (the other viewers' whole block holds the other). Each copy is coded with
// its own bytes' code, whatever bit offset the two runs meet.
TEST_F(SnapshotTest, ARunLaidOutAgainWithinAMessageKeepsItsOwnCode) {
  constexpr int kViewers = 4;
  for (int v = 0; v < kViewers; ++v) Player(v);
  for (int n = 64; n < 128; ++n) Linked(n)->s.eType = 3;
  static byte buffer[65536];
  static byte coded[(11 * sizeof(buffer) + 7) / 8];
  static byte expected[(11 * sizeof(buffer) + 7) / 8];
  const int runsBefore = SV_SnapshotEntityRunsCopied();
  std::mt19937 rng(5);
  for (int frame = 1; frame <= 96; ++frame) {
    svs.time += 50;
    // Every entity of the block changes the same fields alike; which ones changes the runs' bits.
    const unsigned fields = rng();
    for (int n = 64; n < 128; ++n) {
      entityState_s &e = entities_[n].s;
      for (int f = 0; f < 3; ++f) {
        if (fields & (1u << f)) e.lerp.pos.trBase[f] = static_cast<float>(frame * 3 + f + n);
        if (fields & (8u << f)) e.lerp.apos.trBase[f] = static_cast<float>(frame % 360);
      }
    }
    // Hidden from viewer 1 every other frame, so that its delta removes them.
    const int hidden = frame % 2 ? 2 : 0;
    entities_[111].r.clientMask[0] = hidden;
    entities_[112].r.clientMask[0] = hidden;
    // The viewer's own state moves its entities to other bit offsets from frame to frame.
    static_cast<playerState_s *>(G_GetPlayerState(1))->origin[0] = static_cast<float>(frame * 37 % 1000);
    SV_ExpireBroadcastTimes();
    for (int v = 0; v < kViewers; ++v) BuildWithBase(&svs.clients[v], frame, 1);
    for (const int v : {0, 2, 3, 1}) {
      msg_t msg;
      MSG_Init(&msg, buffer, sizeof(buffer));
      MSG_ClearLastReferencedEntity(&msg);
      SV_WriteSnapshotToClient(&svs.clients[v], &msg);
      MSG_WriteByte(&msg, SVC_EOF);
      ASSERT_FALSE(msg.overflowed);
      const int n = MSG_WriteCompressed(&msg, 0, coded);
      ASSERT_EQ(n, MSG_WriteBitsCompress(msg.data, expected, msg.curSize));
      ASSERT_EQ(std::memcmp(coded, expected, static_cast<size_t>(n)), 0) << "frame " << frame << " viewer " << v;
    }
  }
  EXPECT_GT(SV_SnapshotEntityRunsCopied() - runsBefore, 96 * kViewers);
}

// A frame keeps the seldom-changing end of the player state (objectives, weapon models, hud
// elements) from an earlier build when it has not changed, and the writer passes it unexamined
// when base and frame hold the same: each snapshot must still decode to the live player state of
// its build, in the plain writer's bytes. The live state changes in its head and its end, goes back
// to what it was, stays alike for more than the 32 frames of a client; frames are cleared by the
// send path, cleared whole (as a new connection clears its record) or built twice.
TEST_F(SnapshotTest, PlayerStatesDecodeAsTheyWereAtEachBuild) {
  client_s *cl = Player(0);
  Player(1);
  auto *live = static_cast<playerState_s *>(G_GetPlayerState(0));
  std::mt19937 rng(5);
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::map<int, playerState_s> built;    // the live state at each packet's build
  std::map<int, playerState_s> decoded;  // what the client made of each packet
  static byte buffer[65536];
  auto write = [cl](bool shared) {
    SV_SetSharedSnapshotDeltas(shared);
    msg_t msg;
    MSG_Init(&msg, buffer, sizeof(buffer));
    MSG_ClearLastReferencedEntity(&msg);
    SV_WriteSnapshotToClient(cl, &msg);
    MSG_WriteByte(&msg, SVC_EOF);
    SV_SetSharedSnapshotDeltas(true);
    return std::vector<byte>(msg.data, msg.data + msg.curSize);
  };
  const playerState_s first = *live;
  int cleared = 0;
  for (int frame = 1; frame <= 150; ++frame) {
    svs.time += 50;
    live->commandTime = svs.time;
    // Frames 1 to 45 keep one end; then it changes every few frames.
    if (frame > 45) {
      switch (pick(8)) {
        case 0: {  // the used elements come first
          const int last = pick(3);
          for (int i = 0; i <= last; ++i) live->hudElems.current[i].type = 1 + pick(3);
          live->hudElems.current[last].text = pick(512);
          break;
        }
        case 1:
          live->hudElems.archived[0].type = 1;
          live->hudElems.archived[0].duration = pick(1 << 20);
          break;
        case 2:
          live->objectives[pick(16)].state = pick(8);
          live->objectives[3].icon = pick(4096);
          break;
        case 3:
          live->weaponModels[pick(128)] = static_cast<byte>(pick(256));
          break;
        case 4:  // back to the first state's end
          std::memcpy(&live->objectives, &first.objectives, sizeof(*live) - offsetof(playerState_s, objectives));
          break;
        default:
          break;
      }
      SV_PlayerStateTailWritten(live);
    }
    if (pick(5) == 0) live->clipAmmoCount[pick(64)] = pick(1000);
    if (frame > 60 && pick(25) == 0) {
      std::memset(cl->frames, 0, sizeof(cl->frames));
      decoded.clear();  // no base survives that
      ++cleared;
    }
    SV_ExpireBroadcastTimes();
    const int back = pick(6) == 0 ? frame : 1 + pick(3);
    BuildWithBase(cl, frame, back);
    if (pick(10) == 0) {  // built again after a change
      live->hudElems.current[0].type = 1 + pick(3);
      SV_PlayerStateTailWritten(live);
      BuildWithBase(cl, frame, back);
    }
    built[frame] = *live;
    if (!decoded.count(cl->deltaMessage)) cl->deltaMessage = 0;
    const std::vector<byte> plain = write(false);
    const std::vector<byte> shared = write(true);
    ASSERT_EQ(shared, plain) << "frame " << frame;

    msg_t in;
    MSG_InitReadOnly(&in, shared.data(), static_cast<int>(shared.size()));
    MSG_BeginReading(&in);
    ASSERT_EQ(MSG_ReadByte(&in), SVC_SNAPSHOT);
    MSG_ReadLong(&in);
    const int deltaNum = MSG_ReadByte(&in);
    MSG_ReadByte(&in);
    const int time = deltaNum ? cl->frames[(frame - deltaNum) & PACKET_MASK].serverTime : 0;
    playerState_s now;
    MSG_ReadDeltaPlayerstate(0, &in, time, deltaNum ? &decoded.at(frame - deltaNum) : nullptr, &now, qfalse);
    const auto *a = reinterpret_cast<const byte *>(&now);
    const auto *b = reinterpret_cast<const byte *>(&built[frame]);
    const size_t differs = std::mismatch(a, a + sizeof(now), b).first - a;
    ASSERT_EQ(differs, sizeof(now)) << "frame " << frame << " base " << deltaNum;
    decoded[frame] = now;
    SV_ClearSnapshotFrame(cl, &cl->frames[(frame + 1) & PACKET_MASK]);  // as the send path does
  }
  EXPECT_GT(cleared, 1);
}

TEST_F(SnapshotTest, FollowingAsOfNowNeedsAnActiveFollowableClient) {
  Player(0);
  client_s *other = Player(1, CS_PRIMED);
  int archiveTime = 0;
  int followInt = 0;
  int otherFlags = 0;
  playerState_s ps;
  EXPECT_FALSE(SV_GetArchivedClientInfo(1, &archiveTime, &ps, nullptr, nullptr, &followInt, &otherFlags));
  other->state = CS_ACTIVE;
  ClientConnect(1, 0);
  ClientBegin(1);
  auto *live = static_cast<playerState_s *>(G_GetPlayerState(1));
  live->origin[0] = 12.0f;
  EXPECT_FALSE(SV_GetArchivedClientInfo(1, &archiveTime, &ps, nullptr, nullptr, &followInt, &otherFlags))
      << "a spectator's state is not its own live view";
  live->otherFlags |= 4;  // as a playing player's end of frame marks its state
  float origin[3] = {};
  EXPECT_TRUE(SV_GetArchivedClientInfo(1, &archiveTime, &ps, nullptr, origin, &followInt, &otherFlags));
  EXPECT_EQ(origin[0], 12.0f);
  ClientDisconnect(1);
}

}  // namespace

namespace {

class SkeletonCacheTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_test::RegisterServerCvars(); }
  void SetUp() override {
    server_test::ResetRunningServer();
    SV_ResetSkeletonCache();
  }
};

TEST_F(SkeletonCacheTest, RequestsAreAlignedAndAFullAreaStartsANewFrameWithOneWarning) {
  const auto *a = static_cast<byte *>(SV_AllocSkelMemory(1));
  const auto *b = static_cast<byte *>(SV_AllocSkelMemory(1));
  EXPECT_EQ(b - a, 16);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  EXPECT_EQ(sv.skelMemPos, 32) << "two 1-byte requests take 32 bytes";

  const int stamp = SV_GetSkeletonTimeStamp();
  print_capture::Start();
  SV_AllocSkelMemory(400000);
  const auto *again = static_cast<byte *>(SV_AllocSkelMemory(200000));
  EXPECT_EQ(again, a) << "served from the start of the area";
  EXPECT_EQ(SV_GetSkeletonTimeStamp(), stamp + 1) << "the skeletons made before are stale";
  SV_AllocSkelMemory(400000);
  const std::string printed = print_capture::Take();
  size_t warnings = 0;
  for (size_t at = printed.find("SV_SKEL_MEMORY_SIZE exceeded"); at != std::string::npos;
       at = printed.find("SV_SKEL_MEMORY_SIZE exceeded", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 2u) << "one per skeleton frame\n" << printed;
}

TEST_F(SkeletonCacheTest, TheTimeStampWrapsToOneAndAnOversizedRequestIsADropError) {
  sv.skelTimeStamp = INT32_MAX;
  SV_ResetSkeletonCache();
  EXPECT_EQ(SV_GetSkeletonTimeStamp(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(410));  // drops closer together count as a storm
  bool dropped = false;
  try {
    SV_AllocSkelMemory(600000);
  } catch (const ComErrorJump &e) {
    dropped = e.code == ERR_DROP;
  }
  EXPECT_TRUE(dropped);
}

}  // namespace
