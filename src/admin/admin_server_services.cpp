// The server's ban-list start-up and the anti-cheat module hooks while neither is built: no ban
// list is kept and no module is ever loaded, so every hook does nothing.
#include "admin/admin.h"

void SV_InitBanlist() {}
void SV_TryLoadYMC() {}
void SV_InitYMC() {}
void SV_RunFrameYMC() {}
