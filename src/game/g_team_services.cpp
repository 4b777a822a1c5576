// Teams of the null game module: it places no player on a team.
#include "game/game.h"

int G_GetClientTeam(int) { return 0; }
