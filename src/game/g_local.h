// The game module's own records and functions: the client record, the level record, the entity
// behaviours, the entity pool, spawning and the game's traces and random numbers. Main thread only.
#pragma once

#include <cstdint>

#include "core/cvar.h"
#include "game/bullet.h"
#include "game/game.h"
#include "server/sv_client.h"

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

struct trace_t;
struct VariableValue;

enum {
  GAME_MAX_CLIENTS = 64,
  GAME_MAX_OBJECTIVES = 16,
  GAME_MAX_DROPPED_WEAPONS = 32,
  GAME_MAX_PENDING_TRIGGERS = 256,
  GAME_VOTE_CHARS = 1024,
  GAME_ENTITY_HANDLERS = 24,
  ENTITYNUM_WORLD_GAME = 1022,
  ENTITYNUM_NONE_GAME = 1023,
  GAME_EVENT_HOLD_MSEC = 300,    // an event entity lives this long after its event
  GAME_FREE_REUSE_MSEC = 500,    // a freed general slot is handed out again after this long
  GAME_PRINT_CHANNEL = 15,       // CON_CHANNEL_SERVER
  GAME_SCRIPT_CHANNEL = 24,      // CON_CHANNEL_SCRIPT
};

// Entity types.
enum entityType_t {
  ET_GENERAL = 0,
  ET_PLAYER = 1,
  ET_PLAYER_CORPSE = 2,
  ET_ITEM = 3,
  ET_MISSILE = 4,
  ET_INVISIBLE = 5,
  ET_SCRIPTMOVER = 6,
  ET_SOUND_BLEND = 7,
  ET_FX = 8,
  ET_LOOP_FX = 9,
  ET_PRIMARY_LIGHT = 10,
  ET_MG42 = 11,
  ET_HELICOPTER = 12,
  ET_PLANE = 13,
  ET_VEHICLE = 14,
  ET_VEHICLE_COLLMAP = 15,
  ET_VEHICLE_CORPSE = 16,
  ET_ACTOR = 17,
  ET_ACTOR_SPAWNER = 18,
  ET_ACTOR_CORPSE = 19,
  ET_STREAMER_HINT = 20,
  ET_EVENTS = 17,  // a temporary event entity has this type plus its event
};

enum {
  EV_NONE = 0,
  EV_FOLIAGE_SOUND = 1,
  EV_SOUND_ALIAS = 3,
  EV_STANCE_FORCE_STAND = 6,
  EV_STANCE_FORCE_CROUCH = 7,
  EV_STANCE_FORCE_PRONE = 8,
  EV_NIGHTVISION_WEAR = 64,
  EV_NIGHTVISION_REMOVE = 65,
  EV_FOOTSTEP_SPRINT = 72,
  EV_FOOTSTEP_RUN = 73,
  EV_FOOTSTEP_WALK = 74,
  EV_FOOTSTEP_PRONE = 75,
  EV_JUMP = 76,
  EV_LANDING_FIRST = 77,
  EV_LANDING_PAIN_FIRST = 106,
  EV_MAX_EVENTS = 135,
  ENTITY_TYPE_COUNT = 21,
  ENTITY_TYPE_DISPLAY_NAMES = 17,  // types 0..16 have a display name
};
extern const char *const entityTypeNames[ENTITY_TYPE_COUNT];
extern const char *const eventnames[EV_MAX_EVENTS];
// The events of the weapon state machine, by their place in eventnames.
enum {
  EV_STOP_WEAPON_SOUND = 2,
  EV_NOAMMO = 11,
  EV_EMPTY_OFFHAND = 13,
  EV_RESET_ADS = 14,
  EV_RELOAD = 15,
  EV_RELOAD_FROM_EMPTY = 16,
  EV_RELOAD_START = 17,
  EV_RELOAD_END = 18,
  EV_RELOAD_START_NOTIFY = 19,
  EV_RELOAD_ADDAMMO = 20,
  EV_RAISE_WEAPON = 21,
  EV_FIRST_RAISE_WEAPON = 22,
  EV_PUTAWAY_WEAPON = 23,
  EV_WEAPON_ALT = 24,
  EV_PULLBACK_WEAPON = 25,
  EV_FIRE_WEAPON = 26,
  EV_FIRE_WEAPON_LASTSHOT = 27,
  EV_RECHAMBER_WEAPON = 28,
  EV_EJECT_BRASS = 29,
  EV_MELEE_SWIPE = 30,
  EV_FIRE_MELEE = 31,
  EV_PREP_OFFHAND = 32,
  EV_USE_OFFHAND = 33,
  EV_SWITCH_OFFHAND = 34,
  EV_GRENADE_SUICIDE = 62,
  EV_DETONATE = 63,
  EV_NO_FRAG_GRENADE_HINT = 67,
  EV_NO_SPECIAL_GRENADE_HINT = 68,
};

// gentity_s::flags bits whose references a free clears.
enum {
  FL_SUPPORTS_LINKTO = 0x2000,  // the entity runs no notetracks of its own
  FL_GROUND_ENT = 0x100000,
  FL_CURSOR_HINT = 0x200000,
  FL_TURRET_OWNER = 0x400000,
  FL_MISSILE_ATTRACTOR = 0x800000,
};

enum {
  EF_TELEPORT_BIT = 0x2,
  EF_FREE_AT_TIME2 = 0x10000,
};

// One row of the entity behaviours.
struct entityHandler_t {
  void (*think)(gentity_s *ent) = nullptr;
  void (*reached)(gentity_s *ent) = nullptr;
  void (*obstructed)(gentity_s *ent, gentity_s *other) = nullptr;
  void (*touch)(gentity_s *self, gentity_s *other, int touched) = nullptr;
  void (*use)(gentity_s *self, gentity_s *other, gentity_s *activator) = nullptr;
  void (*pain)(gentity_s *self, gentity_s *attacker, int damage, const float *point, int mod, const float *dir,
               int hitLoc, int weapon) = nullptr;
  void (*die)(gentity_s *self, gentity_s *inflictor, gentity_s *attacker, int damage, int mod, int weapon,
              const float *dir, int hitLoc, int psTimeOffset) = nullptr;
  void (*controller)(const gentity_s *self, int *partBits) = nullptr;
  int hitMeansOfDeath = 0;
  int splashMeansOfDeath = 0;
};
extern const entityHandler_t entityHandlers[GAME_ENTITY_HANDLERS];

// The part of a client record kept when the client respawns.
struct sessionRecord_s {
  int sessionState;  // 0 playing, 1 dead, 2 spectator, 3 intermission
  int forcedSpectatorTarget;
  int killCamEntity;
  int statusIcon;
  int archiveTime;
  int score;
  int deaths;
  int kills;
  int assists;
  uint16_t scriptPersistentId;
  int connected;  // 0 free, 1 connecting, 2 connected
  UserCmd cmd;
  UserCmd previousCmd;
  int localClient;
  int predictsItemPickup;
  int maxHealth;
  int enterTime;
  int voteCount;
  float moveSpeedScaleMultiplier;
  int viewModel;
  int spectateBlocked;
  clientState_s netClientState;
  int psOffsetTime;
};

enum {
  CON_DISCONNECTED = 0,
  CON_CONNECTING = 1,
  CON_CONNECTED = 2,
  TEAM_FREE = 0,
  TEAM_AXIS = 1,
  TEAM_ALLIES = 2,
  TEAM_SPECTATOR = 3,
};

struct gclient_s {
  playerState_s ps;
  sessionRecord_s session;
  // The part of one life.
  int spectatorClient;
  int noclip;
  int ufo;
  int buttons;
  int oldbuttons;
  int latched_buttons;
  int buttonsSinceLastFrame;
  int oldbuttonsSinceLastFrame;
  int latched_buttonsSinceLastFrame;
  int inactivityTime;
  int inactivityWarning;
  int lastServerTime;  // time of the newest user command
  int jumpHeight;
  int notifiedWeapon;
  byte lastFiring;
  byte lastNightVision;
  byte lastSprinting;
  byte pad;
  int hasRadar;
  // ---- The think, spawn and end of frame of one life ----
  int lastCommandTime;   // level time of the newest command
  int previousButtons;   // buttons of the previous command
  int buttonsThisFrame;  // buttons newly pressed by this command
  int newButtons;        // newly pressed since the last end of frame
  float previousOrigin[3];
  float shotViewAngles[2];  // pitch and yaw that shots use
  int idleDropTime;
  int idleWarningSent;
  EntHandle heldUseEntity;
  int useHoldTime;
  int useButtonDone;  // 0: the use buttons count as newly pressed on every command
  int damageKickTime;
  float damageKickRoll;
  float damageKickPitch;
  float liveAimSpreadScale;
  float swayViewAngles[3];
  float swayOffset[3];
  float swayAngles[3];
  float weaponAngleOffset[3];
  float weaponIdleScale;
  float recoilAngles[3];
  float recoilSpeed[3];
  int weaponIdleTime;
  int lastRespawnTime;
  int lastFollowedClient;  // a watched player who died, followed again when it respawns
  int controlsFrozen;
  int lastStand;
  int pingTime;          // shown on others' compasses until this level time
  int lastCompassPlayer;  // 1023 none
  int frameDamage;       // gathered since the last end of frame
  int lastStandTime;  // damage to a player in last stand is ignored before this level time
  float frameDamageDir[3];
  int frameDamageNoDir;
  int lastVoicePacketTime;  // level time of the player's last voice packet
};

struct pendingTrigger_s {
  uint16_t entnum;
  uint16_t otherEntnum;
  int entGeneration;
  int otherGeneration;
};

struct levelState_s {
  gclient_s *clients;
  gentity_s *gentities;
  int entityCount;
  gentity_s *freeListHead;
  gentity_s *freeListTail;
  int gameLogHandle;
  int startingUp;
  int inClientSpawn;
  objectiveSlot_s objectives[GAME_MAX_OBJECTIVES];
  int maxclients;
  int frameNumber;
  int time;
  int lastFrameTime;
  int frametime;
  int startTime;
  int teamScore[4];
  int teamStatusTime;
  int scoreboardDirty;
  byte teamRadar[3];
  int clientNameMode;
  int connectedCount;
  int rankedClients[GAME_MAX_CLIENTS];
  char voteString[GAME_VOTE_CHARS];
  char voteText[GAME_VOTE_CHARS];
  int voteTime;
  int voteRunTime;
  int voteYesCount;
  int voteNoCount;
  int votingCount;
  spawnVarList_s spawnVars;
  int savePersist;
  EntHandle droppedWeapons[GAME_MAX_DROPPED_WEAPONS];
  float fogOpaqueDist;
  float fogOpaqueDistSqrd;
  int nextCloneSlot;
  pendingTrigger_s pendingTriggers[GAME_MAX_PENDING_TRIGGERS];
  pendingTrigger_s currentTriggers[GAME_MAX_PENDING_TRIGGERS];
  int pendingTriggerCount;
  int currentTriggerCount;
  int levelEndCommand;
  int radiusDamageIgnoresPlayers;
  int playerIgnoreRadiusDamage;
  int weaponsRegistered;
  int itemsRegistered;
  int runningEntity;
  struct {
    int fileHandle;
    char *readBuffer;
  } scriptFileState;
  struct {
    gentity_s *ent;
    int time;  // the level time of the lookup
    uint16_t tagName;
    float tagMatrix[4][3];
  } lastTagLookup;
  int scriptChannel;
  float northDirection[2];
  // The mini-map the game type sets (upper-left corner, extents along north and east); location
  // selection scales its radius by the size.
  float compassMapUpperLeft[2];
  float compassMapWorldSize[2];
  // What the entity pass knows of each slot from its slot flag, type and flags alone
  // (entityPassKind_t), so that it finds an idle entity without reading those lines of its record.
  // Cleared with the level, as every bulk clear of the entities is.
  uint8_t entityPassKinds[MAX_GENTITIES_GAME];
};

extern gentity_s g_entities[MAX_GENTITIES_GAME];
extern gclient_s g_clients[GAME_MAX_CLIENTS];
extern levelState_s level;
extern int g_framesPerSecond;
extern float missile_frametime;
extern float vehicle_frametime;
extern int helicopter_thinktime;

// ---- Start, frame and shutdown ----
void G_RunFrameForEntity(gentity_s *ent);
void G_RunThink(gentity_s *ent);
void G_InitSomeVariables(int framesPerSecond);
void ExitLevel();
void CalculateRanks();
void CheckVote();
void CheckTeamStatus();
const char *G_GetEntityTypeName(const gentity_s *ent);
void *Hunk_AllocXAnimServer(int size);
// The shared animation code's animated-model callbacks: the server's instances of game entities
// (the local client and client info are the client side's and ignored here).
struct DObj;
struct DObjModelEntry;
struct XAnimTree_s;
struct clientInfo_s;
void G_CreateDObj(DObjModelEntry *models, uint16_t numModels, XAnimTree_s *tree, int entnum, int localClient,
                  clientInfo_s *ci);
DObj *G_GetDObj(int entnum, int localClient);
void G_SafeServerDObjFree(int entnum, int localClient);
bool G_RemakeServerDObj(const DObjModelEntry *models, uint16_t numModels, XAnimTree_s *tree, int entnum, int localClient,
                        const clientInfo_s *ci);
gclient_s *G_GetGClient(int clientNum);
float Dirty_GetJumpHeight(int clientNum);

// ---- The entity pool and events ----
gentity_s *G_Spawn();
void G_InitGentity(gentity_s *ent);
void G_FreeEntity(gentity_s *ent);
void G_FreeEntityRefs(gentity_s *ent);
void G_FreeEntityAfterEvent(gentity_s *ent);
// Runs the delete script on the entity, which removes it (freed at once when no script has it).
void G_FreeEntityDelay(gentity_s *ent);
gentity_s *G_TempEntity(const float *origin, int event);
void G_AddEvent(gentity_s *ent, int event, unsigned int eventParm);
void G_AddPredictableEvent(gentity_s *ent, int event, unsigned int eventParm);
void G_PlaySoundAlias(gentity_s *ent, int aliasIndex);
void G_AnimScriptSound(int clientNum, const char *soundName);
void G_BroadcastEntity(gentity_s *ent);
gentity_s *G_SpawnPlayerClone();
gentity_s *G_Find(gentity_s *from, int fieldOffset, uint16_t value);
void G_PrintEntities();
void EntHandleDissociate(gentity_s *ent);
extern int g_usedEntHandle;
extern int g_maxUsedEntHandle;
// The entity pass's record of a slot (levelState_s::entityPassKinds). Taking a slot makes it
// LOOK and freeing it FREE; the pass makes a slot beyond the client slots that it looked at QUIET
// when the entity's type and flags run nothing each frame. Whoever changes the `eType` of an
// entity in use, or its eFlags bit EF_FREE_AT_TIME2, afterwards calls G_EntityPassRecheck, so that
// the pass looks at it again; the fields of the entity's own frame line (think time, parent link,
// event waits, item physics) are read by the pass itself.
enum entityPassKind_t : uint8_t {
  ENTITY_PASS_FREE = 0,   // the slot holds no entity
  ENTITY_PASS_QUIET = 1,  // in use; by its type and flags it runs only when its frame line asks
  ENTITY_PASS_LOOK = 2,   // in use; its type or flags run it, or they changed since the pass looked
};
void G_EntityPassRecheck(gentity_s *ent);
// What the record of the entity should be at most: FREE when the slot is not in use, QUIET when
// it is no client slot and its type and flags run nothing each frame, else LOOK.
entityPassKind_t G_EntityPassKind(const gentity_s *ent);
// The first slot whose record claims less than its entity (a free record for an entity in use, or
// a quiet one for an entity that must be looked at whole), or a record of an entity for a free
// slot; -1 when every record holds.
int G_FindEntityPassMismatch();

// ---- Script-visible fields ----
// The kinds of the entity fields (the engine's key/value field parser has kinds of its own under
// the same names, hence the namespace).
namespace game_field {
enum fieldtype_t {
  F_INT = 0,
  F_FLOAT = 1,
  F_LSTRING = 2,
  F_STRING = 3,
  F_VECTOR = 4,
  F_ENTITY = 5,
  F_ENTHANDLE = 6,
  F_VECTORHACK = 7,
  F_OBJECT = 8,
  F_MODEL = 9,
};
}  // namespace game_field
struct ent_field_t {
  const char *name;
  int ofs;
  game_field::fieldtype_t type;
  // Writes a script value into the entity; null: the generic writer of the field's type.
  void (*setter)(gentity_s *ent, const VariableValue *value);
};
enum { ENT_FIELD_COUNT = 10 };
extern const ent_field_t ent_fields[ENT_FIELD_COUNT];
// The setter of the fields scripts may read only: the script error "Tried to set a read only entity
// field".
void Scr_ReadOnlyField(gentity_s *ent, const VariableValue *value);

// ---- Spawning ----
int G_LevelSpawnString(const char *key, const char *defaultValue, const char **out);
int G_SpawnInt(const char *key, const char *defaultValue, int *out);
int G_SpawnFloat(const char *key, const char *defaultValue, float *out);
unsigned int G_NewString(const char *text);
void G_SpawnEntitiesFromString();
void SP_worldspawn();
void G_LoadStructs();
int G_CallSpawnEntity(gentity_s *ent);
void G_ParseEntityField(const char *key, const char *value, gentity_s *ent);
unsigned int G_SetEntityScriptVariableInternal(const char *key, const char *value);
void G_SetOrigin(gentity_s *ent, const float *origin);
void G_SetAngle(gentity_s *ent, const float *angles);
const char *vtos(const float *v);
void Scr_FreeEntity(gentity_s *ent);
void Scr_AddEntity(gentity_s *ent);
// The entity of an argument; the parameter error "not an entity" for any other value.
gentity_s *Scr_GetEntity(unsigned int index);
void G_VehSpawner(gentity_s *ent);
void G_VehCollmapSpawner(gentity_s *ent);
void G_SetConstString(uint16_t *field, const char *text);
// True while id, one of scr_const's, is the current game's string of the text.
bool G_IsCurrentConst(unsigned int id, const char *text);
// G_SetConstString through the text's constant while it is current: no look-up of the text.
void G_SetGameConstString(uint16_t *field, unsigned int id, const char *text);
// A text that scripts are handed again and again (a weapon's or a means of death's name), kept as
// the game's string: its id and the generation of the game's strings it was interned in.
struct keptString_t {
  uint16_t id;
  unsigned int generation;
};
// Pushes the text through its kept string, interned again only when the game's strings have gone
// since or the slot holds another text.
void G_AddKeptString(keptString_t *slot, const char *text);
// The means of death's name ("badMOD" past the table) and a weapon's name as callbacks and
// notifies hand them to scripts, each interned once for the game.
void G_AddMeansOfDeathString(int mod);
void G_AddWeaponString(int weapon, const char *name);

// ---- Traces and random numbers ----
void G_SightTrace(int *hitNum, const float *start, const float *end, int passEntityNum, int contentmask);
void G_LocationalTrace(trace_t *results, const float *start, const float *end, int passEntityNum, int contentmask,
                       const unsigned char *priorityMap);
void G_LocationalTraceAllowChildren(trace_t *results, const float *start, const float *end, int passEntityNum,
                                    int contentmask, const unsigned char *priorityMap);
int G_LocationalTracePassed(const float *start, const float *end, int passEntityNum, int passEntityNum2,
                            int contentmask, const unsigned char *priorityMap);
int G_TraceCapsuleComplete(const float *start, const float *mins, const float *maxs, const float *end,
                           int passEntityNum, int contentmask);
int G_rand();
int G_irand(int min, int max);
float G_flrand(float min, float max);
float G_random();
float G_crandom();
void StuckInClient(gentity_s *ent);

// ---- Services of the game built in later steps (each file says what it does until then) ----
// Entity links: a child follows its parent's origin (bone index -1) or one of its bones.
struct tagLink_s {
  gentity_s *parent;
  gentity_s *nextSibling;  // the next entity linked to the same parent
  uint16_t tagName;        // script string, 0 for the origin
  int boneIndex;
  vec3_t offsetMatrix[4];  // the child's placement relative to the tag
  vec3_t parentInverse[4];
};
// 1 when linked, 0 when refused (a missing tag, a link to itself or a cycle).
int G_EntLinkTo(gentity_s *ent, gentity_s *parent, const char *tagName);
int G_EntLinkToWithOffset(gentity_s *ent, gentity_s *parent, const char *tagName, const float *originOffset,
                          const float *anglesOffset);
void G_EntUnlink(gentity_s *ent);
void G_CalcTagParentAxis(gentity_s *ent, vec3_t out[4]);
void G_CalcTagAxis(gentity_s *ent, int anglesOnly);
// Places a linked entity: 0 all of it, 1 its origin and yaw, 2 its origin alone.
void G_SetFixedLink(gentity_s *ent, int mode);
void G_GeneralLink(gentity_s *ent);
// Up to 19 models attached to tags of an entity's model, in the first slots without gaps; 1 on
// success, 0 when all slots are used or (detaching) no slot holds that model and tag.
int G_EntAttach(gentity_s *ent, const char *modelName, const char *tagName, int ignoreCollision);
int G_EntDetach(gentity_s *ent, const char *modelName, const char *tagName);
// Animated models of entities.
void G_DObjUpdate(gentity_s *ent);
void G_SafeDObjFree(gentity_s *ent);
int G_DObjUpdateServerTime(gentity_s *ent, int notify);
// Bone and tag queries of the entity's animated model: the bone is computed for the current
// frame first (null or 0 when the entity has no model or the bone or tag is not on it). Local
// matrices are in the model's space, world ones placed by the entity's origin and angles.
struct DObjAnimMat;
DObjAnimMat *G_DObjCalcBone(gentity_s *ent, int boneIndex);
DObjAnimMat *G_DObjGetLocalBoneIndexMatrix(gentity_s *ent, int boneIndex);
DObjAnimMat *G_DObjGetLocalTagMatrix(gentity_s *ent, unsigned int tagName);
int G_DObjGetWorldBoneIndexMatrix(gentity_s *ent, int boneIndex, vec3_t out[4]);
int G_DObjGetWorldBoneIndexPos(gentity_s *ent, int boneIndex, float *out);
int G_DObjGetWorldTagMatrix(gentity_s *ent, unsigned int tagName, vec3_t out[4]);
// Puts another model in the index (in the asset database, or as the cached model and the hunk's
// data for the old name); the bounds of the index's model at identity orientation (false: none).
void G_OverrideModel(int modelIndex, const char *newName);
int G_GetModelBounds(int modelIndex, float *mins, float *maxs);

// ---- Model and configstring indexes (g_entity.cpp) ----
// Index n of a kind lives in configstring base + n; index 0 is never used.
enum {
  CS_G_LOCALIZED = 309,
  G_LOCALIZED_COUNT = 512,
  CS_G_MODELS = 830,
  G_MODEL_COUNT = 512,
  CS_G_SOUND_ALIASES = 1342,
  G_SOUND_ALIAS_COUNT = 256,
  CS_G_EFFECTS = 1598,
  G_EFFECT_COUNT = 100,
  CS_G_SHELLSHOCKS = 1954,
  G_SHELLSHOCK_COUNT = 16,
  CS_G_MATERIALS = 2002,
  G_MATERIAL_COUNT = 256,
  CS_G_TAGS = 2282,
  G_TAG_COUNT = 32,
};
// Single configstrings and the precached name ranges the game and its script builtins share.
enum {
  CS_VOTE_TIME = 13,
  CS_VOTE_STRING = 14,
  CS_VOTE_YES = 15,
  CS_VOTE_NO = 16,
  CS_WINNER = 19,  // an info string with the key "winner"
  CS_NORTH_YAW = 822,
  CS_LOCATION_SELECTORS = 827,
  LOCATION_SELECTOR_COUNT = 3,
  CS_SCRIPT_MENUS = 1970,
  SCRIPT_MENU_COUNT = 32,
  CS_STATUS_ICONS = 2259,
  STATUS_ICON_COUNT = 8,
  CS_HEAD_ICONS = 2267,
  HEAD_ICON_COUNT = 15,
};
struct XModel;
extern XModel *cached_models[G_MODEL_COUNT];  // by model index
// The index of the name in the range (0 when none). With create a missing name takes the first
// free index (a full range is a drop error); without, an error name raises a script error.
int G_FindConfigstringIndex(const char *name, int base, int count, int create, const char *errorName);
// Models are made only while the level initializes; later an unknown one is an error.
int G_ModelIndex(const char *name);
void G_SetModel(gentity_s *ent, const char *modelName);
unsigned int G_ModelName(int index);  // the model's configstring as a script string
int G_XModelBad(int index);           // whether the cached model is the stand-in for a missing one
int G_EffectIndex(const char *name);
int G_MaterialIndex(const char *name);
int G_ShellShockIndex(const char *name);
int G_SoundAliasIndex(const char *name);  // the low 8 bits
int G_TagIndex(const char *name);
int G_LocalizedStringIndex(const char *text);
// Player corpses.
void PlayerCorpse_Free(gentity_s *ent);
void G_RunCorpse(gentity_s *ent);
void BodyEnd(gentity_s *ent);
// The record of the corpse entity (0 when none is its), and the movement part of its frame.
int G_GetPlayerCorpseIndex(const gentity_s *ent);
void G_RunCorpseMove(gentity_s *ent);
// The client's think and end of frame.
void G_TouchTriggers(gentity_s *ent);
void G_RunClient(gentity_s *ent);
void ClientEndFrame(gentity_s *ent);
// Makes the player's animated model instance from its models now, as the end of every frame does:
// a player spawned in this frame has none until then.
void G_BuildPlayerDObj(gentity_s *ent);
void G_PlayerController(const gentity_s *self, int *partBits);
// Damage and death. Means of death 0..15 and their script names.
enum { MOD_COUNT = 16 };
extern const char *const modNames[MOD_COUNT];
void G_Damage(gentity_s *targ, gentity_s *inflictor, gentity_s *attacker, const float *dir, const float *point,
              int damage, int dFlags, int mod, int weapon, int hitLoc, int modelIndex, unsigned int partName,
              int timeOffset);
void G_ParseHitLocDmgTable();
void player_die(gentity_s *self, gentity_s *inflictor, gentity_s *attacker, int damage, int mod, int weapon,
                const float *dir, int hitLoc, int psTimeOffset);
// Items.
struct gitem_s;
void SaveRegisteredWeapons();
void SaveRegisteredItems();
void G_RunItem(gentity_s *ent);
void G_SpawnItem(gentity_s *ent, const gitem_s *item);
void Touch_Item_Auto(gentity_s *self, gentity_s *other, int touched);
void FinishSpawningItem(gentity_s *ent);
void DroppedItemClearOwner(gentity_s *ent);
// Items and weapon pickups: touched 1 walking into the item, 0 using it.
void Touch_Item(gentity_s *ent, gentity_s *other, int touched);
gentity_s *Drop_Item(gentity_s *ent, const gitem_s *item, float yawOffset, int noVelocity);
// True when takeClip was set and something was taken; *event (may be null) becomes the pickup event.
int WeaponPickup_LeechFromWeaponEnt(gentity_s *item, gentity_s *player, int takeClip, int *event, int quiet);
int TransferRandomAmmoToWeaponEntity(gentity_s *item, int weapon);
void G_GetItemClassname(const gitem_s *item, uint16_t *out);
// Replaces a registered model on the clients by another.
void G_OverrideModel(int modelIndex, const char *newName);
// Commands, fog and the scoreboard.
void G_setfog(const char *fogstring);
void SendScoreboard(gentity_s *ent);
// Objectives: the level's that a client's team sees, copied into his state (G_CopyObjectives). The
// frame's copy passes by a client whose objectives no write can have changed since his last copy;
// G_NoteLevelObjectives notes the level's first, once a frame.
void G_CopyObjectives(gclient_s *client);
void G_NoteLevelObjectives();
void G_CopyObjectivesOnChange(gclient_s *client, int clientNum);
// HUD elements.
void HudElem_UpdateClient(gclient_s *client, int clientNum, int which);
void HudElem_DestroyAll();
// One element of the pool: its state, the client who sees it (1023 everyone), the team that sees
// it (0 every team) and which list of the player state it goes to (1 archived, 0 current).
enum { MAX_HUDELEMS = 1024, HUDELEM_UPDATE_ARCHIVED = 0x1, HUDELEM_UPDATE_CURRENT = 0x2 };
struct hudElemSlot_s {
  hudElemState_s elem;
  int clientNum;
  int team;
  int archived;
};
extern hudElemSlot_s g_hudelems[MAX_HUDELEMS];
// The first free slot with the defaults (font scale 1), or null when all are in use.
hudElemSlot_s *HudElem_Alloc(int clientNum, int team);
void HudElem_Free(hudElemSlot_s *slot);
void HudElem_ClientDisconnect(gentity_s *ent);
// Code outside the HUD's own that changes who sees a slot (its type to or from 0, clientNum, team,
// archived, flag 0x2000) calls this before the next update.
void HudElem_AudienceChanged();
void Scr_FreeHudElemConstStrings(hudElemSlot_s *slot);
VariableValue Scr_GetHudElemField(int slotNum, int row);
bool Scr_SetHudElemField(int slotNum, int row, const VariableValue *value);
// Weapon set-up.
void G_SetupWeaponDef();

// ---- Bullets, damage, death and hit locations ----
// Hit locations 0 "none" .. 18 "gun", their script strings (the game's, made by the table's load) and the
// damage multipliers of weapons without their own (from "info/mp_lochit_dmgtable").
enum { HITLOC_COUNT = 19 };
extern const char *const g_HitLocNames[HITLOC_COUNT];
extern uint16_t g_HitLocConstNames[HITLOC_COUNT];
extern float g_fHitLocDamageMult[HITLOC_COUNT];
unsigned int G_GetHitLocationString(int hitLoc);
int G_GetHitLocationIndexFromString(unsigned int name);  // 0 when unknown
// The means of death a script argument names; a script error for an unknown name.
int G_MeansOfDeathFromScriptParam(unsigned int paramNum);
// The fraction (0..1) of the target a trace from origin reaches; a cone cosine of -1 means no cone.
float CanDamage(gentity_s *targ, gentity_s *inflictor, const float *origin, float coneCos, const float *coneDir,
                int contentmask);
int G_WithinDamageRadius(const float *origin, float radiusSquared, const gentity_s *ent);
// Whether some hit counted for the attacker's accuracy.
int G_RadiusDamage(const float *origin, gentity_s *inflictor, gentity_s *attacker, float innerDamage,
                   float outerDamage, float radius, float coneAngleCos, const float *coneDirection, gentity_s *ignore,
                   int mod, int weapon);
void G_FlashbangBlast(const float *origin, float outerRadius, float innerRadius, gentity_s *attacker, int team);
// The game type's killed callback on self with its nine arguments.
void Scr_PlayerKilled(gentity_s *self, gentity_s *inflictor, gentity_s *attacker, int damage, int mod, int weapon,
                      const float *dir, int hitLoc, int psTimeOffset, int deathAnimDuration);
// A player's eye position.
struct playerState_s;
void G_GetPlayerViewOrigin(const playerState_s *ps, float *origin);
// ---- A client's life: connect, spawn, think, events, end of frame and spectators ----
enum {
  SESS_STATE_PLAYING = 0,
  SESS_STATE_DEAD = 1,
  SESS_STATE_SPECTATOR = 2,
  SESS_STATE_INTERMISSION = 3,
  ENTITY_HANDLER_PLAYER = 10,
  ENTITY_HANDLER_CLIENT = 11,
  ENTITY_HANDLER_PLAYER_DEAD = 12,
  OTHERFLAG_FOLLOWING = 0x2,    // the player state is a copy of a watched player's
  OTHERFLAG_LIVE_STATE = 0x4,   // the player state is the player's own live state
  OTHERFLAG_MAY_SWITCH = 0x8,   // a spectator may switch to another player
  OTHERFLAG_MAY_FREEFLY = 0x10,  // a spectator may leave for free flight
  SPECTATE_BLOCK_FREEFLY = 0x10,
};
void ClientSpawn(gentity_s *ent, const float *origin, const float *angles);
void SetClientViewAngle(gentity_s *ent, const float *angles);
void ClientClearFields(gclient_s *client);
void ClearAllSpectators(gentity_s *ent);
void ClientThink_real(gentity_s *ent, UserCmd *cmd);
void G_SetClientContents(gentity_s *ent);
int ClientInactivityTimer(gclient_s *client);
struct pmove_t;
void ClientImpacts(gentity_s *ent, pmove_t *pm);
void HandleClientEvent(gclient_s *client, gentity_s *ent, int event, int eventParm);
void FireWeapon(gentity_s *ent, int gameTime);
void FireWeaponMelee(gentity_s *ent, int gameTime);
void G_UseOffHand(gentity_s *ent);
void P_DamageFeedback(gentity_s *ent);
void SpectatorThink(gentity_s *ent, UserCmd *cmd);
void SpectatorClientEndFrame(gentity_s *ent);
int G_ClientCanSpectateTeam(const gclient_s *client, int team);
int G_ClientCanSpectateTeamOrLocalPlayer(const gclient_s *client, const clientState_s *cs);
void G_UpdateEntityStateFromPlayerState(playerState_s *ps, gentity_s *ent);
void G_PlayerStateToEntityStateExtrapolate(playerState_s *ps, gentity_s *ent, int time, int snap);
void G_GetPlayerViewOrigin(const playerState_s *ps, float *origin);
// The same, computed by the cursor hints and kept with its inputs; the compass, later in the same
// end of frame, takes it again through G_GetPlayerViewOriginAgain when the state is the same one
// and every input has the same bits (else it computes the origin).
void G_GetPlayerViewOriginKept(const playerState_s *ps, float *origin);
void G_GetPlayerViewOriginAgain(const playerState_s *ps, float *origin);
int G_GetNonPVSPlayerInfo(gentity_s *ent, const float *viewOrigin, int lastShownClient);
// The compass's search, in two steps: bit i for each slot the viewer's compass may show (a playing
// player other than the viewer, of the viewer's team unless enemies show), and the first of them
// from slot `start` on, round the slots, that inView says the viewer does not see (-1: none).
uint64_t G_CompassCandidates(const gentity_s *ent, int team, bool showEnemies);
int G_CompassSearch(uint64_t candidates, int start, bool (*inView)(int slot, const void *context), const void *context);
// The candidates do not depend on the viewer but for his team and his own slot: while a
// G_CompassFrame lives (G_RunFrame's pass over the ends of frame), who plays on which team is
// gathered once and taken again only after a writer of a slot's use, entity record, session state
// or team called G_CompassSlotsChanged. G_CompassCandidatesShared gives G_CompassCandidates' bits.
extern unsigned int g_compassSlotsGeneration;
inline void G_CompassSlotsChanged() { ++g_compassSlotsGeneration; }
struct G_CompassFrame {
  G_CompassFrame();
  ~G_CompassFrame();
  G_CompassFrame(const G_CompassFrame &) = delete;
  G_CompassFrame &operator=(const G_CompassFrame &) = delete;
};
uint64_t G_CompassCandidatesShared(const gentity_s *ent, int team, bool showEnemies);
// The compass word's fields: the client (6 bits), x and y (9 bits each, a quarter of the distance
// plus 255) and the yaw (8 bits, 256 steps a turn).
int G_PackCompassPlayerInfo(int clientNum, int dx, int dy, float yaw);
const char *CS_DisplayName(const clientState_s *cs, int kind);
void CS_SetPlayerName(clientState_s *cs, const char *name);
const char *G_GetPlayerId(const gentity_s *ent);
// The voice filter: whether the listener hears the talker (team, listening cone of the parabolic
// perk, life and echo rules); G_BroadcastVoice queues the packet for every listener that does.
int G_VoiceListenerHears(const gentity_s *talker, const gentity_s *listener);
struct VoicePacket_t;
void G_BroadcastVoice(gentity_s *talker, VoicePacket_t *packet);
// Following another player as a spectator.
int Cmd_FollowCycle_f(gentity_s *ent, int dir);
int Cmd_FollowClient_f(gentity_s *ent, int clientNum);
void StopFollowing(gentity_s *ent);
void StopFollowingOnDeath(gentity_s *ent);
// Neighbours of the client's life built by other parts (each file says how far).
void HudElem_ClientDisconnect(gentity_s *ent);
void Player_UpdateCursorHints(gentity_s *ent);
void Player_UpdateActivate(gentity_s *ent);
// A usable entity near a player and its score (lower wins).
struct useList_t {
  gentity_s *ent;
  float score;
};
// The order of two use candidates: the lower score first.
int compare_use(const void *a, const void *b);
// Sorts at most 1,024 candidates by compare_use, equal scores in the order given, without allocating.
void G_SortUseCandidates(useList_t *list, int count);
int G_DObjGetWorldTagPos(gentity_s *ent, unsigned int tagName, float *pos);
// ---- The player script interface: fields, display names, message texts, callbacks ----
struct scr_entref_t;
// The player fields ("sessionteam", "score", ...): rows 0..19, field ids row | 0xC000.
enum { CLIENT_FIELD_ID_BITS = 0xC000, CLIENT_FIELD_ROW_MASK = 0x3FFF };
void GScr_AddFieldsForClient();
VariableValue Scr_GetClientField(gclient_s *client, int row);
// false when the row does not exist.
bool Scr_SetClientField(gclient_s *client, int row, const VariableValue *value);
int GScr_GetStatusIconIndex(const char *name);
int GScr_GetHeadIconIndex(const char *name);
// Builds a display text of the arguments first..last: 0x14 before a localized reference that is
// not the first piece, 0x15 before literal text; an over-long text is a parameter error.
void Scr_ConstructMessageString(int firstParmIndex, int lastParmIndex, const char *errorContext, char *string,
                                unsigned int stringLimit);
void Scr_ValidateLocalizedStringRef(unsigned int parmIndex, const char *token, int tokenLen);
void Scr_PlayerLastStand(gentity_s *self, gentity_s *inflictor, gentity_s *attacker, int damage, int meansOfDeath,
                         int weapon, const float *dir, int hitLoc, int psTimeOffset);
const char *Scr_GetGameTypeNameForScript(const char *name);
void GScr_AddVector(const float *vec);
void GScr_AddEntity(gentity_s *ent);
unsigned int GScr_AllocString(const char *text);
// A formatted text cut to 4096 bytes, for errors and commands that carry script or player texts
// of any length (va() ends the map on an overrun).
enum { SCR_TEXT_CHARS = 4096 };
const char *G_ScrText(const char *fmt, ...) ZARVO_PRINTF(1, 2);
// Builds the game message of every argument and sends "<command> \"<text>\"" unreliably.
void Scr_MakeGameMessage(int clientNum, const char *cmd);
// Ammunition (items and pickups): the rounds actually added, the rounds moved into the clip.
int Add_Ammo(gentity_s *ent, int weaponIndex, int weaponModel, int count, int fillClip);
int Fill_Clip(playerState_s *ps, int weapon);
gentity_s *Drop_Weapon(gentity_s *ent, int weapIndex, int weaponModel, unsigned int tag);
// Player corpses: a free record index, freeing the farthest corpse when all are taken.
int G_GetFreePlayerCorpseIndex();
// Chat in a player's name (mode 0 everybody, 1 team).
void G_Say(gentity_s *ent, gentity_s *target, int mode, const char *chatText);
// ---- Client commands, chat and votes ----
// Said text made safe to forward: control bytes other than the chat field's marks 0x14 and 0x15
// are removed, double quotes become single ones.
void G_SafeChatText(char *text);
void G_SayTo(gentity_s *ent, gentity_s *other, int mode, int color, const char *teamName, const char *name,
             const char *message);
int CheatsOk(gentity_s *ent);
void Cmd_Say_f(gentity_s *ent, int mode, int arg0);
void Cmd_CallVote_f(gentity_s *ent);
void Cmd_Vote_f(gentity_s *ent);
void Scr_PlayerVote(gentity_s *ent, const char *vote);
void Svcmd_EntityList_f();
