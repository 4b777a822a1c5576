// Console commands of the game and votes. Not built yet: the game claims no console word and the
// call-vote command is not set up.
#include "game/g_local.h"

arboolean ConsoleCommand() { return qfalse; }
void Init_CallVote() {}
