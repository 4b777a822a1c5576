// Scoreboard values of the game's client records.
#include "game/g_local.h"

// Copies session counters straight from the client records; indices are not checked here, so
// callers must pass valid client numbers.
int G_GetClientKills(int clientNum) { return g_clients[clientNum].session.kills; }
int G_GetClientDeaths(int clientNum) { return g_clients[clientNum].session.deaths; }
int G_GetClientAssists(int clientNum) { return g_clients[clientNum].session.assists; }
int G_GetClientScore(int clientNum) { return g_clients[clientNum].session.score; }

void G_GetClientScores(int *scores, int count) {
  for (int i = 0; i < count; ++i) scores[i] = g_clients[i].session.score;
}

int G_GetClientRank(int clientNum) {
  for (int i = 0; i < level.connectedCount; ++i) {
    // Ranks count from 0, and a client absent from the list gets 0 as well.
    if (level.rankedClients[i] == clientNum) return i;
  }
  return 0;
}
