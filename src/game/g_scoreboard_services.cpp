// Scoreboard values of the null game module: it keeps no scores, so every client reads 0.
#include "game/game.h"

int G_GetClientKills(int) { return 0; }
int G_GetClientDeaths(int) { return 0; }
int G_GetClientAssists(int) { return 0; }
int G_GetClientRank(int) { return 0; }
