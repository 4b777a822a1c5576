// Speed of the per-frame HUD copy: HudElem_UpdateClient for 64 players with all 1,024 HUD elements
// in use (for everyone, for a team, for one client; archived and current), against copying the same
// records into the same player states from lists made beforehand, without the visibility walk.
// Both and their ratio are printed. Aim: at most 2 times the bare copy.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "game/g_local.h"

namespace {

constexpr int kPlayers = 64;
constexpr int kRounds = 20;
constexpr int kFramesPerRound = 200;
constexpr int kEveryoneArchived = 16;
constexpr int kEveryoneCurrent = 16;
constexpr int kPerTeam = 8;

// The elements a player sees, by pool slot, per list: what the bare copy copies.
struct Visible {
  std::vector<int> archived;
  std::vector<int> current;
};

void FillPool() {
  memset(g_hudelems, 0, sizeof(g_hudelems));
  level.maxclients = kPlayers;
  level.clients = g_clients;
  for (int i = 0; i < kPlayers; ++i) g_clients[i].session.netClientState.team = 1 + i % 3;
  int slot = 0;
  const auto make = [&slot](int clientNum, int team, int archived) {
    hudElemSlot_s *s = HudElem_Alloc(clientNum, team);
    s->archived = archived;
    s->elem.x = static_cast<float>(slot++);
  };
  for (int i = 0; i < kEveryoneArchived; ++i) make(1023, 0, 1);
  for (int i = 0; i < kEveryoneCurrent; ++i) make(1023, 0, 0);
  for (int team = 1; team <= 3; ++team) {
    for (int i = 0; i < kPerTeam; ++i) make(1023, team, i & 1);
  }
  // The rest for one player each, in turn: about 15 per player.
  for (int i = 0; slot < MAX_HUDELEMS; ++i) make(i % kPlayers, 0, (i / kPlayers) & 1);
}

Visible VisibleTo(int clientNum) {
  Visible v;
  const int team = g_clients[clientNum].session.netClientState.team;
  for (int i = 0; i < MAX_HUDELEMS; ++i) {
    const hudElemSlot_s &s = g_hudelems[i];
    if (s.team && s.team != team) continue;
    if (s.clientNum != 1023 && s.clientNum != clientNum) continue;
    std::vector<int> &list = s.archived ? v.archived : v.current;
    if (static_cast<int>(list.size()) < PS_MAX_HUDELEMS) list.push_back(i);
  }
  return v;
}

void CopyList(hudElemState_s *out, const std::vector<int> &slots) {
  int n = 0;
  for (int slot : slots) out[n++] = g_hudelems[slot].elem;
  if (n < PS_MAX_HUDELEMS) memset(&out[n], 0, sizeof(out[n]));
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
  FillPool();
  std::vector<Visible> visible;
  for (int i = 0; i < kPlayers; ++i) visible.push_back(VisibleTo(i));
  size_t shown = 0;
  for (const Visible &v : visible) shown += v.archived.size() + v.current.size();

  // Rounds alternate between the two sides and each keeps its best round, so that a burst of load
  // on the machine slows neither side alone.
  double updateSeconds = 1e9;
  double copySeconds = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    const auto updateStart = std::chrono::steady_clock::now();
    for (int f = 0; f < kFramesPerRound; ++f) {
      for (int i = 0; i < kPlayers; ++i) HudElem_UpdateClient(&g_clients[i], i, 3);
    }
    updateSeconds = std::min(updateSeconds, Seconds(std::chrono::steady_clock::now() - updateStart) / kFramesPerRound);

    const auto copyStart = std::chrono::steady_clock::now();
    for (int f = 0; f < kFramesPerRound; ++f) {
      for (int i = 0; i < kPlayers; ++i) {
        CopyList(g_clients[i].ps.hudElems.archived, visible[i].archived);
        CopyList(g_clients[i].ps.hudElems.current, visible[i].current);
      }
    }
    copySeconds = std::min(copySeconds, Seconds(std::chrono::steady_clock::now() - copyStart) / kFramesPerRound);
  }
  // The walk must have produced what the copy copies.
  for (int i = 0; i < kPlayers; ++i) HudElem_UpdateClient(&g_clients[i], i, 3);
  for (int i = 0; i < kPlayers; ++i) {
    const Visible &v = visible[i];
    for (size_t k = 0; k < v.archived.size(); ++k) {
      if (g_clients[i].ps.hudElems.archived[k].x != g_hudelems[v.archived[k]].elem.x) {
        fprintf(stderr, "player %d: archived entry %zu differs\n", i, k);
        return 1;
      }
    }
  }

  printf("HudElem_UpdateClient, %d players, %d elements in use (%zu shown in all): %8.2f us per frame\n", kPlayers,
         MAX_HUDELEMS, shown, updateSeconds * 1e6);
  printf("copy of the same records without the visibility walk:          %8.2f us per frame\n", copySeconds * 1e6);
  printf("ratio: %.2f (aim: at most 2)\n", updateSeconds / copySeconds);
  return 0;
}
