// The game module's private face: its cvars (registered by G_RegisterCvars, read in place) and
// the services its files share. Main thread only.
#pragma once

#include "core/cvar.h"

// Registers every game cvar (the game's own, the game world's, the shared rules', the fog's) and
// puts the cheat-protected ones back to their defaults. Called by G_InitGame unless a map restart
// keeps persistent data.
void G_RegisterCvars();

// The game log: opened at a level start (prints "Not logging to disk." when g_log is empty),
// closed at shutdown. G_LogTimeStamp writes a line's stamp, blank included, and returns its
// length: the real time in seconds since 1970, or the level time as "%3i:%i%i ".
void G_OpenLogFile();
void G_CloseLogFile();
int G_LogTimeStamp(char *out, int size, int levelTime, int inSeconds);

extern cvar_record_t *g_speed;
extern cvar_record_t *g_disabledefcmdprefix;
extern cvar_record_t *g_allowConsoleSay;
extern cvar_record_t *g_conrichsay;
extern cvar_record_t *sv_cheats;
extern cvar_record_t *g_gametype;
extern cvar_record_t *g_maxclients;
extern cvar_record_t *g_synchronousClients;
extern cvar_record_t *g_log;
extern cvar_record_t *g_logTimeStampInSeconds;
extern cvar_record_t *g_logSync;
extern cvar_record_t *g_banIPs;
extern cvar_record_t *g_gravity;
extern cvar_record_t *g_knockback;
extern cvar_record_t *g_maxDroppedWeapons;
extern cvar_record_t *g_inactivity;
extern cvar_record_t *g_debugDamage;
extern cvar_record_t *g_debugBullets;
extern cvar_record_t *bullet_penetrationEnabled;
extern cvar_record_t *g_entinfo;
extern cvar_record_t *g_motd;
extern cvar_record_t *g_dropForwardSpeed;
extern cvar_record_t *g_dropUpSpeedBase;
extern cvar_record_t *g_dropUpSpeedRand;
extern cvar_record_t *g_dropHorzSpeedRand;
extern cvar_record_t *g_clonePlayerMaxVelocity;
extern cvar_record_t *voice_global;
extern cvar_record_t *voice_localEcho;
extern cvar_record_t *voice_deadChat;
extern cvar_record_t *g_allowVote;
extern cvar_record_t *g_listEntity;
extern cvar_record_t *g_deadChat;
extern cvar_record_t *g_voiceChatTalkingDuration;
extern cvar_record_t *g_TeamIcon_Allies;
extern cvar_record_t *g_TeamIcon_Axis;
extern cvar_record_t *g_TeamIcon_Free;
extern cvar_record_t *g_TeamIcon_Spectator;
extern cvar_record_t *g_ScoresColor_MyTeam;
extern cvar_record_t *g_ScoresColor_EnemyTeam;
extern cvar_record_t *g_ScoresColor_Spectator;
extern cvar_record_t *g_ScoresColor_Free;
extern cvar_record_t *g_ScoresColor_Allies;
extern cvar_record_t *g_ScoresColor_Axis;
extern cvar_record_t *g_TeamName_Allies;
extern cvar_record_t *g_TeamName_Axis;
extern cvar_record_t *g_TeamColor_Allies;
extern cvar_record_t *g_TeamColor_Axis;
extern cvar_record_t *g_TeamColor_MyTeam;
extern cvar_record_t *g_TeamColor_EnemyTeam;
extern cvar_record_t *g_TeamColor_Spectator;
extern cvar_record_t *g_TeamColor_Free;
extern cvar_record_t *g_smoothClients;
extern cvar_record_t *g_antilag;
extern cvar_record_t *g_oldVoting;
extern cvar_record_t *g_voteAbstainWeight;
extern cvar_record_t *g_no_script_spam;
extern cvar_record_t *g_debugLocDamage;
extern cvar_record_t *g_friendlyfireDist;
extern cvar_record_t *g_friendlyNameDist;
extern cvar_record_t *melee_debug;
extern cvar_record_t *radius_damage_debug;
extern cvar_record_t *player_throwbackInnerRadius;
extern cvar_record_t *player_throwbackOuterRadius;
extern cvar_record_t *player_MGUseRadius;
extern cvar_record_t *g_minGrenadeDamageSpeed;
extern cvar_record_t *g_compassShowEnemies;
extern cvar_record_t *pickupPrints;
extern cvar_record_t *g_dumpAnims;
extern cvar_record_t *g_useholdtime;
extern cvar_record_t *g_useholdspawndelay;
extern cvar_record_t *g_redCrosshairs;
extern cvar_record_t *g_mantleBlockTimeBuffer;
extern cvar_record_t *g_fogColorReadOnly;
extern cvar_record_t *g_fogStartDistReadOnly;
extern cvar_record_t *g_fogHalfDistReadOnly;
