// The game module's face toward the server core: the game's entry points (level start, frame,
// shutdown, the client's life) and the parts of its entity and client records the server reads.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/q_shared.h"
#include "net/msg_delta.h"

struct gclient_s;
struct gentity_s;

// A reference to an entity that becomes null by itself when the entity is freed. A bound handle
// must stay at its address: the handle pool keeps a pointer to it.
class EntHandle {
 public:
  // The pool: every slot free, no entity referred to. Shutdown lists the handles still bound.
  static void Init();
  static void Shutdown();
  void setEnt(gentity_s *ent);
  gentity_s *ent() const;  // only meaningful when defined
  int entnum() const { return number - 1; }
  bool isDefined() const { return number != 0; }

  uint16_t number;    // entity number + 1; 0 = no entity
  uint16_t poolSlot;  // 1-based slot in the handle pool; 0 = unbound
};
static_assert(sizeof(EntHandle) == 4, "two 16-bit fields");

// The part of a game entity the server links into the world and reads for snapshots.
struct entityWorldState_s {
  byte isLinked;
  byte isBrushModel;
  byte svFlags;
  byte pad;
  int clientMask[2];
  byte slotInUse;
  byte pad2[3];
  int broadcastUntil;  // while not 0 the entity is sent to every client
  vec3_t mins;
  vec3_t maxs;
  int contents;
  vec3_t absmin;
  vec3_t absmax;
  vec3_t worldOrigin;
  vec3_t worldAngles;
  EntHandle ownerNum;  // traces of this entity ignore the owner
  int lastEventTime;
};

// Server-flag bits of entityWorldState_s::svFlags.
enum {
  SVF_NOCLIENT = 0x01,    // never sent
  SVF_BROADCAST = 0x08,   // sent to everybody
  SVF_BROADCAST2 = 0x10,  // sent to everybody
  SVF_CYLINDER = 0x20,    // upright-cylinder contact shape
  SVF_DISK = 0x40,        // ring contact shape
};

enum {
  MAX_GENTITIES_GAME = 1024,
  GAME_FIRST_CORPSE = 64,       // entities 0..63 are the clients, 64..71 the corpse slots
  GAME_INITIAL_ENTITIES = 72,   // entities in use when a level starts
  GAME_MAX_CLONES = 8,
  GAME_MAX_ATTACHED_MODELS = 19,
};

struct tagLink_s;

// The data of an entity by its kind (items, movers, triggers, turrets, missiles). The words belong
// to the code of each kind.
union gentityKindData_u {
  // An item's two weapons: the weapon itself and its alternate mode. index: the item index of the
  // slot's weapon (0 empty); clipAmmoCount -1 fills the clip from the reserve when given.
  struct {
    int ammoCount;
    int clipAmmoCount;
    int index;
  } item[2];
  struct {
    int hurtNextTime;  // a hurt trigger hurts again from this level time
    int threshold;     // a damage trigger ignores smaller hits
    int accumulate;    // a damage trigger fires once this much damage has added up
  } trigger;
  struct {
    int claimedBy;      // the client that claimed a use trigger; 1023 none
    int requireLookAt;  // the player must look at the use trigger to use it
  } useTrigger;
  struct {
    float destabilizeTime;
    int timeOfBirth;
    float travelDist;
    float surfaceNormal[3];
    int team;
    float curvature[3];
    float targetOffset[3];  // added to the target's origin for guided missiles
    int javelinStage;
    int javelinMode;
  } missile;
  // A script mover's planned move and rotation: deceleration, peak speed and cruise times, and the
  // points where acceleration and cruise end and the goal (angles for the a* fields).
  struct {
    float decelTime, aDecelTime;
    float speed, aSpeed;
    float midTime, aMidTime;
    float pos1[3], pos2[3], pos3[3];
    float apos1[3], apos2[3], apos3[3];
  } mover;
  int words[24];
};

// A game entity. Numbers: 0..63 the clients, 64..71 the player clones, 72..1021 general entities,
// 1022 the world, 1023 none. Each entity starts a cache line, and the fields every frame reads of
// every entity (beyond its state's type and flags and its slot flag) share one line: `itemPhysics`
// and `tagLink` sit with the event times, `lastRunFrame` and `thinkTime`.
struct alignas(64) gentity_s {
  entityState_s s;
  entityWorldState_s r;
  gclient_s *client;
  void *turretRecord;
  void *vehicleRecord;
  uint16_t model;
  byte damageable;
  byte active;
  byte handler;
  byte team;
  uint16_t classname;
  uint16_t target;
  uint16_t targetname;
  int attachIgnoreCollision;
  int spawnflags;
  int flags;
  int lastEventTime;  // after a free, the time of the free
  int freeWhenEventDone;
  int unlinkWhenEventDone;
  int hitMask;
  int lastRunFrame;
  EntHandle parent;
  int thinkTime;
  tagLink_s *tagLink;
  byte itemPhysics;
  int health;
  int maxHealth;
  int dmg;
  int count;
  gentityKindData_u u;
  EntHandle missileTarget;
  gentity_s *firstTagChild;
  uint16_t attachedModels[GAME_MAX_ATTACHED_MODELS];
  uint16_t attachedTags[GAME_MAX_ATTACHED_MODELS];
  int generation;  // frees of the slot; (number, generation) names one life of a slot
  gentity_s *freeListNext;
};
static_assert(offsetof(gentity_s, lastEventTime) / 64 == offsetof(gentity_s, itemPhysics) / 64,
              "the fields of the entity pass share a cache line");

// Game entry points the server calls.
void G_InitGame(int levelTime, int randomSeed, int restart, int fresh, int fps);
void G_RunFrame(int levelTime);
void G_ShutdownGame(int clearScripts);
// The level's time in milliseconds, and the time at which the level started.
int G_GetLevelTime();
int G_GetLevelStartTime();
// Whether the level is being set up (G_InitGame runs): weapons, models and effects may be
// registered only then.
int G_IsLevelInitializing();
// The script functions "getent" (value, key) and "getentarray" ([value, key]): the entity, or
// the array of entities in use, whose script-string field named by the key holds the value.
void Scr_GetEnt();
void Scr_GetEntArray();
// The native fields of the game's script classes, declared at every script load.
void GScr_AddFieldsForEntity();
void GScr_AddFieldsForHudElems();
void GScr_AddFieldsForRadiant();
// The entity-text parser: one brace-delimited block of the map's entity string at a time, from the
// parse position, into a spawn-variable list (the collision model copies blocks with it too).
enum {
  MAX_SPAWN_VARS = 64,
  MAX_SPAWN_VARS_CHARS = 2048,
};
struct spawnVarList_s {
  byte complete;
  int pairCount;
  const char *pairs[MAX_SPAWN_VARS][2];  // key, value: pointers into pairText
  int pairTextUsed;
  char pairText[MAX_SPAWN_VARS_CHARS];
};
// Both parse points to the start of the map's entity string.
void G_ResetEntityParsePoint();
void G_SetEntityParsePoint(const char *p);
// The position after the last token read.
const char *G_GetEntityParsePoint();
// 1 when a block was read, 0 at the end of the text; a malformed block is a drop error.
int G_ParseSpawnVars(spawnVarList_s *list);
// Case-insensitive key lookup: *out = the value and 1 when found, else *out = defaultValue and 0.
int G_SpawnString(const spawnVarList_s *list, const char *key, const char *defaultValue, const char **out);
// null when the game accepts the client, else the refusal text.
const char *ClientConnect(int clientNum, unsigned short scriptPersId);
void ClientBegin(int clientNum);
void ClientDisconnect(int clientNum);
void ClientThink(int clientNum);
void ClientUserinfoChanged(int clientNum);
void ClientCommand(int clientNum);
// Records the time of the client's newest user command.
void G_SetLastServerTime(int clientNum, int commandTime);
// Leading blanks dropped, runs of more than three blanks cut, colour codes removed unless kept,
// "UnnamedPlayer" when nothing printable remains.
void ClientCleanName(const char *in, char *out, int outSize, arboolean keepColors);
arboolean ConsoleCommand();
int G_GetSavePersist();
void G_SetSavePersist(int savePersist);
int G_GetClientSize();
void *G_GetPlayerState(int clientNum);
void *G_GetClientState(int clientNum);
float G_GetFogOpaqueDistSqrd();
// How many milliseconds in the past a client's view is shown (0: live); the snapshot code writes
// back the value it could honour.
int G_GetClientArchiveTime(int clientNum);
void G_SetClientArchiveTime(int clientNum, int time);
// Whether a client can be followed; fills the player state a follower sees.
struct playerState_s;
int GetFollowPlayerState(int clientNum, playerState_s *ps);
// The client's score as the scoreboard shows it.
int G_GetClientScore(int clientNum);
// G_GetClientScore of slots 0 to count - 1 in one call, for a reader that compares them all on
// each of its calls (the status reply).
void G_GetClientScores(int *scores, int count);
void Init_CallVote();

// The game's registration of its entity and client arrays with the server (server core).
void SV_LocateGameData(gentity_s *gEnts, int numGEntities, int sizeofGEntity, gclient_s *clients,
                       int sizeofGameClient);

// Set by the game's level exit after it raised "OnExitLevel"; the server clears it at the next
// level load.
extern int onExitLevelExecuted;

// Whether both entities are players on the same team of a team game (the world's clipping rules
// read it).
int OnSameTeam(const gentity_s *a, const gentity_s *b);
// The session team of a client (0: none), as the game keeps it in its per-client record.
int G_GetClientTeam(int clientNum);

// Scoreboard values the game keeps in its per-client record (level.clients), read by the status
// file and the remote console's status record. The rank is the game's own, counted from 0.
int G_GetClientKills(int clientNum);
int G_GetClientDeaths(int clientNum);
int G_GetClientAssists(int clientNum);
int G_GetClientRank(int clientNum);

// The team name cvars of the game ("g_TeamName_Axis", "g_TeamName_Allies"); a value may be a
// localization key such as "MPUI_MARINES". Null while the game has not registered them.
struct cvar_record_t;
extern cvar_record_t *g_TeamName_Axis;
extern cvar_record_t *g_TeamName_Allies;

// Appends one time-stamped line to the game log (CR LF line ends in the file) and hands it to the
// log redirects, also when no log file is open. The caller ends its lines with "\n"; the whole
// line is cut at 1023 characters.
void G_LogPrintf(const char *fmt, ...) ZARVO_PRINTF(1, 2);

// Listeners of the game log (every line, with its length) and of the chat (every public and team
// line with the speaker's slot and the chat mode: 0 everybody, 1 team). Four of each; a function
// registered twice or a fifth one is a fatal error.
typedef void (*gameLogRedirect_t)(const char *text, int length);
typedef void (*chatRedirect_t)(const char *text, int clientNum, int mode);
int G_PrintAddRedirect(gameLogRedirect_t function);
void G_PrintRedirect(const char *text, int length);
int G_AddChatRedirect(chatRedirect_t function);
void G_ChatRedirect(const char *text, int clientNum, int mode);

// Weapons and items of the level. The registration table (2048 entries by item index, entry 0
// always 1) is cleared at the first game start; G_RegisterWeapon is the registry's callback for
// every weapon loaded while the level initialises.
int IsItemRegistered(int itemIndex);
void ClearRegisteredItems();
void G_RegisterWeapon(unsigned int weaponIndex);
// Resets the weapon registry at a first game start and registers "defaultweapon_mp" as index 1.
void G_SetupWeaponDef();

// Debug shapes sent to every client as debug-draw commands; colours are red, green, blue, alpha.
void G_DebugLine(const float *start, const float *end, const float *color, int depthTest);
void G_DebugLineWithDuration(const float *start, const float *end, const float *color, int depthTest, int duration);
void G_DebugStar(const float *point, const float *color);
void G_DebugStarWithText(const float *point, const float *starColor, const float *textColor, const char *text,
                         float fontsize);
void G_DebugBox(const float *origin, const float *mins, const float *maxs, float yaw, const float *color, int depthTest,
                int duration);
void G_DebugCircle(const float *center, float radius, const float *color, int depthTest, int onGround, int duration);
void G_DebugCircleEx(const float *center, float radius, const float *dir, const float *color, int depthTest,
                     int duration);

// Poses the entity's animated model for the bones of the set (bone b at 0x80000000 >> (b & 31) of
// word b >> 5) in the current server frame, with the controller of its handler row; nothing without
// a model.
void G_DObjCalcPose(gentity_s *ent, int *partBits);
