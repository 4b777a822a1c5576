// Shared game rules: movement, weapons, player animation. Main thread.
#pragma once

struct playerState_s;

void BG_ShutdownWeaponDefFiles();
// Whether the player may select that weapon.
int BG_IsWeaponValid(const playerState_s *ps, int weapon);

struct trajectory_t;
// The position of a trajectory at a time (milliseconds). Only the stationary and the linear kinds
// move as they will: every other kind stays at its base until player movement is built.
void BG_EvaluateTrajectory(const trajectory_t *tr, int atTime, float *result);

// The players' shared animation state as the game sets it: the times of the frame, the
// sound-alias lookup and the animation script's sound callback. `bgs` points at the game's
// `level_bgs` while game code runs.
struct bgSharedState_s {
  int time;
  int latestSnapshotTime;
  int frametime;
  void *(*soundAlias)(const char *name);
  void (*playSoundAlias)(int clientNum, const char *name);
};
extern bgSharedState_s level_bgs;
extern bgSharedState_s *bgs;

// Mantle animations, made at each game start with the given allocator and released at a full
// shutdown.
void Mantle_CreateAnims(void *(*alloc)(int size));
void Mantle_ShutdownAnims();
// Loads the player animation script.
void BG_LoadAnim();
// Loads the bullet penetration depth table.
void BG_LoadPenetrationDepthTable();
// The weapon definition of a registered index.
struct WeaponDef;
WeaponDef *BG_GetWeaponDef(int weaponIndex);
// The item of a weapon and model variant, null when it has none.
struct gitem_s;
const gitem_s *BG_FindItemForWeapon(int weapon, int model);
// Whether a sprint runs: it began and has not ended since.
int PM_IsSprinting(const playerState_s *ps);
