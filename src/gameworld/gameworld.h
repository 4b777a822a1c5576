// Game world features and the game's script builtins: triggers, movers, missiles, turrets,
// vehicles, objectives, and the game-type script lifecycle. Main thread.
#pragma once

struct gentity_s;

void GScr_Shutdown();
// Reads the list of game types and their descriptions; at the start of every spawn.
void Scr_ParseGameTypeList();

// ---- Spawn functions of map entities ----
void SP_info_notnull(gentity_s *ent);
void SP_trigger_radius(gentity_s *ent);
void SP_script_model(gentity_s *ent);
void SP_script_origin(gentity_s *ent);
void SP_script_brushmodel(gentity_s *ent);
void SP_trigger_multiple(gentity_s *ent);
void SP_trigger_disk(gentity_s *ent);
void SP_trigger_hurt(gentity_s *ent);
void SP_trigger_once(gentity_s *ent);
void SP_trigger_damage(gentity_s *ent);
void SP_trigger_lookat(gentity_s *ent);
void SP_light(gentity_s *ent);
void SP_turret(gentity_s *ent);
void trigger_use(gentity_s *ent);
void trigger_use_touch(gentity_s *ent);

// ---- Entity behaviours ----
void Touch_Multi(gentity_s *self, gentity_s *other, int touched);
void hurt_touch(gentity_s *self, gentity_s *other, int touched);
void hurt_use(gentity_s *self, gentity_s *other, gentity_s *activator);
void Use_trigger_damage(gentity_s *self, gentity_s *other, gentity_s *activator);
void Pain_trigger_damage(gentity_s *self, gentity_s *attacker, int damage, const float *point, int mod,
                         const float *dir, int hitLoc, int weapon);
void Die_trigger_damage(gentity_s *self, gentity_s *inflictor, gentity_s *attacker, int damage, int mod, int weapon,
                        const float *dir, int hitLoc, int psTimeOffset);
void use_trigger_use(gentity_s *self, gentity_s *other, gentity_s *activator);
void Reached_ScriptMover(gentity_s *ent);
void G_ExplodeMissile(gentity_s *ent);
void G_TimedObjectThink(gentity_s *ent);
void turret_think_init(gentity_s *ent);
void turret_think(gentity_s *ent);
void turret_use(gentity_s *self, gentity_s *other, gentity_s *activator);
void turret_controller(const gentity_s *self, int *partBits);
void G_VehEntHandler_Think(gentity_s *ent);
void G_VehEntHandler_Touch(gentity_s *self, gentity_s *other, int touched);
void G_VehEntHandler_Use(gentity_s *self, gentity_s *other, gentity_s *activator);
void G_VehEntHandler_Pain(gentity_s *self, gentity_s *attacker, int damage, const float *point, int mod,
                          const float *dir, int hitLoc, int weapon);
void G_VehEntHandler_Die(gentity_s *self, gentity_s *inflictor, gentity_s *attacker, int damage, int mod,
                         int weapon, const float *dir, int hitLoc, int psTimeOffset);
void G_VehEntHandler_Controller(const gentity_s *self, int *partBits);
void Helicopter_Think(gentity_s *ent);
void Helicopter_Pain(gentity_s *self, gentity_s *attacker, int damage, const float *point, int mod, const float *dir,
                     int hitLoc, int weapon);
void Helicopter_Die(gentity_s *self, gentity_s *inflictor, gentity_s *attacker, int damage, int mod, int weapon,
                    const float *dir, int hitLoc, int psTimeOffset);
void Helicopter_Controller(const gentity_s *self, int *partBits);

// ---- Per-frame runs, set-up and clean-up ----
void G_RunMover(gentity_s *ent);
void G_RunMissile(gentity_s *ent);
void G_InitTurrets();
void G_FreeTurret(gentity_s *ent);
void G_VehiclesInit(int restart);
void G_VehiclesSetupSpawnedEnts();
void SpawnVehicle(gentity_s *ent, const char *typeName);
void G_VehFreeEntity(gentity_s *ent);
void G_InitObjectives();
void Missile_InitAttractors();
void Missile_FreeAttractorRefs(gentity_s *ent);
// The weapon index of an internal name, 0 for an unknown weapon.
int G_GetWeaponIndexForName(const char *name);

// ---- The game-type script lifecycle ----
void Scr_LoadGameType();
void Scr_LoadLevel();
void Scr_StartupGameType();

// ---- Entity field setters of scripts ----
struct VariableValue;
// origin (relinks a linked entity), angles, health (for a player also its health statistic,
// otherwise also the maximum health). A value of another type is a script error.
void Scr_SetOrigin(gentity_s *ent, const VariableValue *value);
void Scr_SetAngles(gentity_s *ent, const VariableValue *value);
void Scr_SetHealth(gentity_s *ent, const VariableValue *value);
