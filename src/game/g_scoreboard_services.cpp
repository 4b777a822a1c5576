// Scoreboard values and team names of the null game module: it keeps no scores and registers no
// team name cvars, so every client reads 0 and the team names are unset.
#include "game/game.h"

cvar_record_t *g_TeamName_Axis;
cvar_record_t *g_TeamName_Allies;

int G_GetClientKills(int) { return 0; }
int G_GetClientDeaths(int) { return 0; }
int G_GetClientAssists(int) { return 0; }
int G_GetClientRank(int) { return 0; }
