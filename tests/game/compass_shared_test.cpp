// The compass's candidates gathered once for a whole pass over the ends of frame: held to the plain
// gathering for every viewer, team and setting while slots change between the viewers, and the
// game's own writers of a slot's use, session state and team seen to call for a new gathering.
#include <cstdint>
#include <random>

#include "player_script_fixture.h"
#include "server/server.h"
#include "tests/game/game_fixture.h"

namespace {

using game_test::GameTest;

// Slot i's one input the step changes, as a writer of it would, with its call.
void ChangeSlot(std::mt19937 &random, int i) {
  gentity_s *ent = &g_entities[i];
  gclient_s *client = &g_clients[i];
  switch (random() % 4) {
    case 0: ent->r.slotInUse = !ent->r.slotInUse; break;
    // Three times in four the slot's own client, otherwise an even chance of null or the next
    // slot's client. The modulo wraps, so slot 63 takes client 0.
    case 1: ent->client = random() % 4 ? &g_clients[i] : random() % 2 ? nullptr : &g_clients[(i + 1) % 64]; break;
    case 2: client->session.sessionState = static_cast<int>(random() % 4); break;
    default: client->session.netClientState.team = static_cast<int>(random() % 7) - 1; break;  // -1 .. 5
  }
  // Comes after the write, so that the next shared call within the pass gathers from the new
  // value.
  G_CompassSlotsChanged();
}

TEST_F(GameTest, TheCompassSharedCandidatesAreThePlainOnesForEveryViewerWhileSlotsChangeInAPass) {
  std::mt19937 random(11);
  // The passes repoint the entities' clients, so the pointers found here are put back at the end.
  gclient_s *saved[64];
  for (int i = 0; i < 64; ++i) saved[i] = g_entities[i].client;
  int compared = 0;
  int nonEmpty = 0;
  for (int pass = 0; pass < 60; ++pass) {
    for (int i = 0; i < 64; ++i) {
      g_entities[i].r.slotInUse = random() % 6 != 0;
      g_entities[i].client = random() % 10 ? &g_clients[i] : nullptr;
      g_clients[i].session.sessionState = random() % 3 ? SESS_STATE_PLAYING : static_cast<int>(random() % 4);
      g_clients[i].session.netClientState.team = static_cast<int>(random() % 4);
    }
    // Starts the pass only once all slots are filled: the writes above make no
    // G_CompassSlotsChanged call and count on a new pass gathering afresh. It lives until the end
    // of this loop body, so each round is a pass of its own.
    const G_CompassFrame frame;
    for (int step = 0; step < 200; ++step) {
      if (random() % 3 == 0) {
        ChangeSlot(random, static_cast<int>(random() % 64));
        continue;
      }
      // A viewer of any slot (or an entity past the client slots), of any team a script can set
      // and of ones it cannot.
      const gentity_s *viewer = &g_entities[random() % 8 ? random() % 64 : 64 + random() % 8];
      const int team = static_cast<int>(random() % 7) - 1;
      const bool showEnemies = random() % 3 == 0;
      // Gathered with no slot change between it and the shared call, so a difference can only come
      // from the sharing.
      const uint64_t plain = G_CompassCandidates(viewer, team, showEnemies);
      ASSERT_EQ(G_CompassCandidatesShared(viewer, team, showEnemies), plain)
          << "pass " << pass << " step " << step << " team " << team << " enemies " << showEnemies;
      ++compared;
      nonEmpty += plain != 0;
    }
  }
  // Two empty masks agree trivially; more than half of the comparisons must have had a candidate
  // in them.
  EXPECT_GT(nonEmpty, compared / 2);
  // Outside a pass, and at the start of the next one, a change no writer announced is seen too.
  g_entities[5].r.slotInUse = 1;
  g_entities[5].client = &g_clients[5];
  g_clients[5].session.sessionState = SESS_STATE_PLAYING;
  g_clients[5].session.netClientState.team = TEAM_AXIS;
  {
    const G_CompassFrame frame;
    // Bit n of the mask stands for slot n, so shifting by 5 leaves slot 5's answer in the lowest
    // bit.
    EXPECT_TRUE(G_CompassCandidatesShared(&g_entities[6], TEAM_AXIS, false) >> 5 & 1);
  }
  g_clients[5].session.netClientState.team = TEAM_ALLIES;
  EXPECT_FALSE(G_CompassCandidatesShared(&g_entities[6], TEAM_AXIS, false) >> 5 & 1);
  {
    // The previous pass had slot 5 on the viewer's team; this one must not start from that pass's
    // mask.
    const G_CompassFrame frame;
    EXPECT_FALSE(G_CompassCandidatesShared(&g_entities[6], TEAM_AXIS, false) >> 5 & 1);
  }
  for (int i = 0; i < 64; ++i) g_entities[i].client = saved[i];
}

// Fits the snapshot test to the search's callback: the context carries the viewer's eye, three
// floats.
bool PlainSeen(int slot, const void *context) { return SV_inSnapshot(static_cast<const float *>(context), slot) != 0; }

TEST_F(GameTest, TheCompassShowsThePlayerThePlainSearchFindsUnderFogFlagsAndLinks) {
  std::mt19937 random(23);
  // Whole units from -240 to 239. The cast to int comes before the subtraction because the
  // generator's values are unsigned.
  const auto place = [&random] { return static_cast<float>(static_cast<int>(random() % 480) - 240); };
  int found = 0;
  int none = 0;
  int fogged = 0;
  for (int round = 0; round < 150; ++round) {
    // Fog at a distance inside the room, none, or all-hiding.
    // Every third round everyone in sight, so that many searches find no one.
    const bool clear = round % 3 == 0;
    const int fogKind = clear ? 0 : static_cast<int>(random() % 3);
    const float range = static_cast<float>(50 + random() % 400);
    // The level holds the distance squared: a range of 100 is stored as 10000.
    level.fogOpaqueDistSqrd = fogKind == 0 ? SV_NO_FOG : fogKind == 1 ? range * range : 0.0f;
    for (int i = 0; i < 64; ++i) {
      gentity_s *ent = &g_entities[i];
      // Taken out of the world before its origin and bounds change; it is linked again below with
      // the new ones.
      SV_UnlinkEntity(ent);
      ent->r.slotInUse = random() % 5 != 0;
      ent->client = &g_clients[i];
      ent->s.number = i;
      g_clients[i].session.sessionState = random() % 4 ? SESS_STATE_PLAYING : SESS_STATE_DEAD;
      g_clients[i].session.netClientState.team = 1 + static_cast<int>(random() % 2);
      g_clients[i].hasRadar = random() % 4 == 0;
      const float origin[3] = {place(), place(), 40.0f};
      for (int k = 0; k < 3; ++k) ent->r.worldOrigin[k] = origin[k];
      for (int k = 0; k < 3; ++k) {
        ent->r.mins[k] = -15.0f;
        ent->r.maxs[k] = 15.0f;
      }
      ent->r.svFlags = static_cast<byte>(random() % 6 == 0 ? SVF_NOCLIENT : random() % 8 == 0 ? SVF_BROADCAST : 0);
      ent->r.broadcastUntil = random() % 10 == 0 ? level.time + 100 : 0;
      if (clear) ent->r.svFlags = 0;
      // Outside the clear rounds about one in six stays unlinked, though its slot may be in use
      // and its player a candidate.
      if (clear || random() % 6) SV_LinkEntity(ent);
    }
    const G_CompassFrame frame;
    for (int v = 0; v < 8; ++v) {
      gentity_s *viewer = &g_entities[random() % 64];
      const gclient_s *client = viewer->client;
      const int team = client->session.netClientState.team;
      const float eye[3] = {place(), place(), 60.0f};
      const int last = random() % 4 == 0 ? ENTITYNUM_NONE_GAME : static_cast<int>(random() % 64);
      const bool showEnemies = client->hasRadar || g_compassShowEnemies->current.enabled || level.teamRadar[team];
      // The search resumes after the slot shown last: 10 starts at 11, 63 starts at 64, and no
      // last slot starts at 0.
      const int start = last == ENTITYNUM_NONE_GAME ? 0 : last + 1;
      // The reference answer: unshared candidates, each tested by the plain snapshot check.
      const int expected = G_CompassSearch(G_CompassCandidates(viewer, team, showEnemies), start, PlainSeen, eye);
      const int word = G_GetNonPVSPlayerInfo(viewer, eye, last);
      SCOPED_TRACE(testing::Message() << "round " << round << " viewer " << viewer - g_entities);
      if (expected < 0) {
        EXPECT_EQ(word, 0);
        ++none;
      } else {
        // Slot 0 leaves the low six bits zero, so only the rest of the word tells it from finding
        // no one.
        EXPECT_NE(word, 0);
        EXPECT_EQ(word & 63, expected);
        ++found;
        fogged += fogKind == 1;
      }
    }
  }
  // Of the 1200 searches, enough must end each way, and enough must find someone under distance
  // fog.
  EXPECT_GT(found, 200);
  EXPECT_GT(none, 50);
  EXPECT_GT(fogged, 50);
  for (int i = 0; i < 64; ++i) SV_UnlinkEntity(&g_entities[i]);
}

class CompassWritersTest : public PlayerScriptTest {};

TEST_F(CompassWritersTest, ScriptsSettingTeamsAndStatesAndAFreedSlotCallForANewGathering) {
  for (int i = 0; i < 4; ++i) Player(i, 10.0f * static_cast<float>(i));
  // Slots 0 and 2 are allies, 1 and 3 axis.
  for (int i = 0; i < 4; ++i) g_clients[i].session.netClientState.team = i % 2 ? TEAM_AXIS : TEAM_ALLIES;
  const G_CompassFrame frame;
  const auto same = [](int viewer, int team, bool showEnemies) {
    return G_CompassCandidatesShared(&g_entities[viewer], team, showEnemies) ==
           G_CompassCandidates(&g_entities[viewer], team, showEnemies);
  };
  // Also makes the pass gather now, so the checks below fail if a writer does not call for a new
  // gathering. The viewer's own bit is absent: slot 1 gets only slot 3.
  ASSERT_EQ(G_CompassCandidatesShared(&g_entities[1], TEAM_AXIS, false), 1ull << 3);
  EXPECT_EQ(Run("main()\n{\n  p = getentbynum(2);\n  p.sessionteam = \"axis\";\n}\n"), "");
  EXPECT_TRUE(same(1, TEAM_AXIS, false));
  EXPECT_EQ(G_CompassCandidatesShared(&g_entities[1], TEAM_AXIS, false), (1ull << 2) | (1ull << 3));
  EXPECT_EQ(Run("main()\n{\n  p = getentbynum(3);\n  p.sessionstate = \"dead\";\n}\n"), "");
  EXPECT_EQ(G_CompassCandidatesShared(&g_entities[1], TEAM_AXIS, false), 1ull << 2);
  // With enemies shown, slot 0 gets 1 and 2, both axis by now; slot 3 stays out because it is
  // dead.
  ASSERT_EQ(G_CompassCandidatesShared(&g_entities[0], TEAM_ALLIES, true), (1ull << 1) | (1ull << 2));
  G_FreeEntity(&g_entities[2]);
  EXPECT_TRUE(same(0, TEAM_ALLIES, true));
  EXPECT_EQ(G_CompassCandidatesShared(&g_entities[0], TEAM_ALLIES, true), 1ull << 1);
}

}  // namespace
