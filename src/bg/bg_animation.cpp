// The player animation script and the players' shared animation state. The script is not read
// yet: players get no animation from it.
#include "bg/bg.h"

bgSharedState_s level_bgs;
bgSharedState_s *bgs;

void BG_LoadAnim() {}
