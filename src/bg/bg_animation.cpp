// The player animation script and the players' shared animation state. The script is not read
// yet: players get no animation from it, and the weapon (player anim type) names it keeps are not
// stored, since nothing chooses animations by them until the script is loaded.
#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "core/common.h"
#include "core/cvar.h"
#include "models/xanim.h"

bgSharedState_s level_bgs;
bgSharedState_s *bgs;

void BG_LoadAnim() {}

void BG_InitWeaponString(int, const char *) {}

void BG_InitWeaponStrings() { BG_LoadWeaponStrings(); }

// Without the script there are no conditions to update and no animation an event could start.
void BG_AnimUpdatePlayerStateConditions(pmove_t *) {}
int BG_AnimScriptEvent(playerState_s *, int, int, int) { return -1; }
// The conditions the weapon code sets have no script to be matched against yet: not kept.
void BG_SetConditionBit(int, int, int) {}
void BG_SetConditionValue(int, int, unsigned int, unsigned int) {}

// Playback of the script's animations comes with the player animation: nothing plays yet.
int BG_AnimScriptAnimation(playerState_s *, int, int, int) { return -1; }
int BG_PlayAnim(playerState_s *, int, int, int, int, int, int) { return -1; }

void BG_CreateXAnim(XAnimList *anims, unsigned int index, const char *name) {
  if (!com_useFastFiles->current.enabled) XAnimPrecache(name, Hunk_AllocXAnimPrecache);
  XAnimCreate(anims, index, name);
}
// The player's body model and its animation are not built yet: nothing is built or played.
void BG_UpdatePlayerDObj(int, DObj *, const entityState_s *, clientInfo_s *, int) {}
void BG_PlayerAnimation(int, const entityState_s *, clientInfo_s *) {}
