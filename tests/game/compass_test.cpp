// The compass's search for a player out of the viewer's sight: the players it may show and the first
// of them, from the slot after the one it showed last, round the slots, that the viewer does not see.
// Both steps are held to the plain walk over the slots, slot by slot, over random states.
#include <cstdint>
#include <random>

#include "tests/game/game_fixture.h"

namespace {

using game_test::GameTest;

struct ViewTable {
  bool seen[64];
};

bool Seen(int slot, const void *context) { return static_cast<const ViewTable *>(context)->seen[slot]; }

// The walk as it reads: slot by slot from `start`, the first candidate not seen.
int WalkSearch(uint64_t candidates, int start, const ViewTable &view, int *looks) {
  for (int n = 0; n < 64; ++n) {
    const int i = (start + n) % 64;
    if (!(candidates >> i & 1)) continue;
    ++*looks;
    if (!view.seen[i]) return i;
  }
  return -1;
}

struct CountingTable {
  const ViewTable *view;
  int looks;
};

bool CountSeen(int slot, const void *context) {
  auto *table = static_cast<CountingTable *>(const_cast<void *>(context));
  ++table->looks;
  return table->view->seen[slot];
}

TEST(CompassSearchTest, TheFirstUnseenCandidateFromTheStartRoundTheSlots) {
  std::mt19937 random(64);
  for (int n = 0; n < 20000; ++n) {
    // Sparse, dense, empty and full candidate sets; starts of 0 to 64 (one past the last slot
    // shown, 63, wraps to slot 0).
    uint64_t candidates = 0;
    const int density = n % 4;
    for (int i = 0; i < 64; ++i) {
      const bool in = density == 0 ? random() % 16 == 0 : density == 3 ? true : random() % 2 == 0;
      candidates |= static_cast<uint64_t>(in) << i;
    }
    if (n % 97 == 0) candidates = 0;
    ViewTable view;
    for (bool &s : view.seen) s = random() % 8 != 0;
    const int start = static_cast<int>(random() % 65);
    int walkLooks = 0;
    const int expected = WalkSearch(candidates, start, view, &walkLooks);
    CountingTable counting{&view, 0};
    EXPECT_EQ(G_CompassSearch(candidates, start, CountSeen, &counting), expected) << "case " << n;
    EXPECT_EQ(counting.looks, walkLooks) << "the same players looked at, case " << n;
  }
  // Round the slots: from 60, slot 2 comes after 61 and before 5.
  ViewTable none{};
  const uint64_t some = (1ull << 2) | (1ull << 5) | (1ull << 61);
  EXPECT_EQ(G_CompassSearch(some, 62, Seen, &none), 2);
  EXPECT_EQ(G_CompassSearch(some, 61, Seen, &none), 61);
  EXPECT_EQ(G_CompassSearch(some, 64, Seen, &none), 2);
}

TEST_F(GameTest, TheCompassShowsPlayingPlayersOfTheViewersTeamUnlessEnemiesShow) {
  std::mt19937 random(7);
  gclient_s *saved[64];
  for (int i = 0; i < 64; ++i) saved[i] = g_entities[i].client;
  for (int round = 0; round < 300; ++round) {
    for (int i = 0; i < 64; ++i) {
      // Every third round a nearly empty server, as with one player: whole fours of free slots.
      g_entities[i].r.slotInUse = round % 3 == 2 ? random() % 8 == 0 : random() % 6 != 0;
      g_entities[i].client = random() % 8 != 0 ? &g_clients[i] : nullptr;
      // Now and then a slot pointing at another slot's record: its own record says nothing.
      if (round % 5 == 4 && random() % 16 == 0) g_entities[i].client = &g_clients[(i + 1 + random() % 63) % 64];
      g_clients[i].session.sessionState = static_cast<int>(random() % 4);
      g_clients[i].session.netClientState.team = static_cast<int>(random() % 4);
    }
    gentity_s *viewer = &g_entities[random() % 64];
    const int team = static_cast<int>(random() % 4);
    const bool showEnemies = random() % 3 == 0;
    uint64_t expected = 0;
    for (int i = 0; i < 64; ++i) {
      const gentity_s *other = &g_entities[i];
      if (!other->r.slotInUse || !other->client || other == viewer) continue;
      if (other->client->session.sessionState != SESS_STATE_PLAYING) continue;
      if (!showEnemies && other->client->session.netClientState.team != team) continue;
      expected |= 1ull << i;
    }
    EXPECT_EQ(G_CompassCandidates(viewer, team, showEnemies), expected) << "round " << round;
  }
  for (int i = 0; i < 64; ++i) g_entities[i].client = saved[i];
}

}  // namespace
