// Bullet penetration depths by surface type. Not read yet: bullets are not built.
#include "bg/bg.h"

void BG_LoadPenetrationDepthTable() {}
