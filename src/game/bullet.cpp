// Bullets. Not built yet: a shot's bullets hit nothing, and no player is moved back in time around
// a shot or a melee swing.
#include "game/g_local.h"

void Bullet_Fire(gentity_s *, float, weaponParms *, gentity_s *, int) {}

void G_AntiLagRewindClientPos(int, AntilagClientStore *store) {
  for (byte &moved : store->clientMoved) moved = 0;
}

void G_AntiLag_RestoreClientPos(AntilagClientStore *) {}
