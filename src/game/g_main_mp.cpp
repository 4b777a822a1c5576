// The game's start on a map, its frame and its shutdown; the per-entity frame with the table of
// entity behaviours; ranks, team status, votes and the end of a level; the game's records.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bg/bg.h"
#include "bg/bg_pmove.h"
#include "bg/bg_weapondef.h"
#include "collision/collision.h"
#include "core/ar_math.h"
#include "core/arcommon_mem.h"
#include "core/arshared.h"
#include "core/cmd.h"
#include "core/common.h"
#include "core/common_helpers.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/info.h"
#include "core/xml.h"
#include "game/g_local.h"
#include "gameworld/gameworld.h"
#include "models/dobj.h"
#include "plugins/plugins.h"
#include "script/scr_compiler.h"
#include "script/scr_conststrings.h"
#include "script/scr_stringlist.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "script/script.h"
#include "scrlib/scrlib.h"
#include "server/server.h"
#include "server/server_local.h"
#include "server/sv_snapshot.h"

gentity_s g_entities[MAX_GENTITIES_GAME];
gclient_s g_clients[GAME_MAX_CLIENTS];
levelState_s level;
int g_framesPerSecond;
float missile_frametime;
float vehicle_frametime;
int helicopter_thinktime;
int onExitLevelExecuted;

const entityHandler_t entityHandlers[GAME_ENTITY_HANDLERS] = {
    {},
    {nullptr, nullptr, nullptr, Touch_Multi},
    {nullptr, nullptr, nullptr, nullptr, hurt_use},
    {nullptr, nullptr, nullptr, hurt_touch, hurt_use},
    {nullptr, nullptr, nullptr, nullptr, Use_trigger_damage, Pain_trigger_damage, Die_trigger_damage},
    {nullptr, Reached_ScriptMover},
    {nullptr, Reached_ScriptMover},
    {G_ExplodeMissile, nullptr, nullptr, Touch_Item_Auto, nullptr, nullptr, nullptr, nullptr, 3, 4},
    {G_TimedObjectThink},
    {G_ExplodeMissile, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 5, 6},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, player_die, G_PlayerController},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, player_die},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, G_PlayerController},
    {BodyEnd},
    {turret_think_init, nullptr, nullptr, nullptr, turret_use, nullptr, nullptr, turret_controller},
    {turret_think, nullptr, nullptr, nullptr, turret_use, nullptr, nullptr, turret_controller},
    {DroppedItemClearOwner, nullptr, nullptr, Touch_Item_Auto},
    {FinishSpawningItem, nullptr, nullptr, Touch_Item_Auto},
    {nullptr, nullptr, nullptr, Touch_Item_Auto},
    {nullptr, nullptr, nullptr, nullptr, use_trigger_use},
    {nullptr, Reached_ScriptMover},
    {G_FreeEntity},
    {G_VehEntHandler_Think, nullptr, nullptr, G_VehEntHandler_Touch, G_VehEntHandler_Use, G_VehEntHandler_Pain,
     G_VehEntHandler_Die, G_VehEntHandler_Controller},
    {Helicopter_Think, nullptr, nullptr, nullptr, nullptr, Helicopter_Pain, Helicopter_Die, Helicopter_Controller},
};

namespace {

constexpr int WEAPONSTATE_FIRING = 5;
constexpr int WEAPFLAG_NIGHTVISION = 0x40;
constexpr int OTHERFLAG_STATUS_KEPT = 0x2;
constexpr int STAT_TEAM_STATUS = 3;
constexpr int VOTE_RUN_DELAY_MSEC = 3000;
constexpr int ENTINFO_LAST_TYPE = ET_VEHICLE_CORPSE;

int g_scriptsLoaded;  // the game scripts are loaded (kept over a map restart)

// Asked of every slot in four passes a frame: inline, not a call each.
[[gnu::always_inline]] inline bool G_ClientInUse(int i) { return g_entities[i].r.slotInUse && g_entities[i].client; }

// Notifies "trigger" on each queued trigger with its activator: at most one notify per trigger
// and pass, passes until the queue is empty, the script threads run after each pass.
void G_DeliverTriggers() {
  if (!level.pendingTriggerCount) return;
  memcpy(level.currentTriggers, level.pendingTriggers, sizeof(pendingTrigger_s) * level.pendingTriggerCount);
  level.currentTriggerCount = level.pendingTriggerCount;
  level.pendingTriggerCount = 0;
  static int notifiedInPass[MAX_GENTITIES_GAME];
  memset(notifiedInPass, 0, sizeof(notifiedInPass));
  for (int pass = 1; level.currentTriggerCount; ++pass) {
    for (int i = 0; i < level.currentTriggerCount;) {
      pendingTrigger_s &entry = level.currentTriggers[i];
      gentity_s *trigger = &g_entities[entry.entnum];
      gentity_s *activator = &g_entities[entry.otherEntnum];
      const bool stale = trigger->generation != entry.entGeneration || activator->generation != entry.otherGeneration;
      if (!stale && notifiedInPass[entry.entnum] == pass) {
        ++i;
        continue;
      }
      if (!stale) {
        notifiedInPass[entry.entnum] = pass;
        Scr_AddEntity(activator);
        Scr_Notify(trigger, scr_const.trigger, 1);
      }
      entry = level.currentTriggers[--level.currentTriggerCount];
    }
    Scr_RunCurrentThreads();
  }
}

void G_NotifyClientChanges(int clientNum) {
  gentity_s *ent = &g_entities[clientNum];
  gclient_s *client = ent->client;
  playerState_s &ps = client->ps;
  if (ps.weapon != client->notifiedWeapon) {
    client->notifiedWeapon = ps.weapon;
    Scr_AddString(BG_GetWeaponDef(ps.weapon)->internalName);
    Scr_Notify(ent, scr_const.weapon_change, 1);
  }
  const byte firing = ps.weaponstate == WEAPONSTATE_FIRING && ps.pm_type < 7;
  if (firing != client->lastFiring) {
    client->lastFiring = firing;
    Scr_Notify(ent, firing ? scr_const.begin_firing : scr_const.end_firing, 0);
  }
  const byte nightVision = (ps.weapFlags & WEAPFLAG_NIGHTVISION) != 0;
  if (nightVision != client->lastNightVision) {
    client->lastNightVision = nightVision;
    Scr_Notify(ent, nightVision ? scr_const.night_vision_on : scr_const.night_vision_off, 0);
  }
  const byte sprinting = PM_IsSprinting(&ps) != 0;
  if (sprinting != client->lastSprinting) {
    client->lastSprinting = sprinting;
    Scr_Notify(ent, sprinting ? scr_const.sprint_begin : scr_const.sprint_end, 0);
  }
}

// What each client's objectives were last copied from: the level's objectives of a generation, his
// team, and his state's count of objective writes just after that copy (every writer of a live
// state's objectives reports to the count). While all of them hold, a copy would leave his
// objectives as they are, and the frame's pass does not read their seven lines.
struct objectivesCopied_t {
  uint64_t writes;
  uint64_t generation;  // 0: none
  const gclient_s *client;
  int team;
};
objectivesCopied_t objectivesCopied[GAME_MAX_CLIENTS];
// The level's objectives when their generation last moved on; compared once a frame.
objectiveSlot_s levelObjectivesSeen[GAME_MAX_OBJECTIVES];
uint64_t levelObjectivesGeneration = 1;

}  // namespace

void G_NoteLevelObjectives() {
  static_assert(sizeof(levelObjectivesSeen) == sizeof(level.objectives), "the level's objectives whole");
  if (std::memcmp(levelObjectivesSeen, level.objectives, sizeof(levelObjectivesSeen)) == 0) return;
  std::memcpy(levelObjectivesSeen, level.objectives, sizeof(levelObjectivesSeen));
  ++levelObjectivesGeneration;
}

void G_CopyObjectivesOnChange(gclient_s *client, int clientNum) {
  const int team = client->session.netClientState.team;
  uint64_t writes;
  if (clientNum < 0 || clientNum >= GAME_MAX_CLIENTS ||
      !SV_PlayerStateTailPartWritesOf(&client->ps, PS_TAIL_OBJECTIVES, &writes)) {
    G_CopyObjectives(client);
    return;
  }
  objectivesCopied_t &copied = objectivesCopied[clientNum];
  if (copied.generation == levelObjectivesGeneration && copied.writes == writes && copied.team == team &&
      copied.client == client)
    return;
  G_CopyObjectives(client);
  SV_PlayerStateTailPartWritesOf(&client->ps, PS_TAIL_OBJECTIVES, &copied.writes);
  copied.generation = levelObjectivesGeneration;
  copied.client = client;
  copied.team = team;
}

void G_CopyObjectives(gclient_s *client) {
  const int team = client->session.netClientState.team;
  bool changed = false;
  for (int i = 0; i < GAME_MAX_OBJECTIVES; ++i) {
    const objectiveSlot_s &objective = level.objectives[i];
    objectiveSlot_s &seen = client->ps.objectives[i];
    if (!objective.state || (objective.teamNum && objective.teamNum != team)) {
      // Most slots are unused and already clear: written only when set, their lines stay clean.
      if (seen.state) {
        seen.state = 0;
        changed = true;
      }
    } else if (std::memcmp(&seen, &objective, sizeof(objective)) != 0) {
      seen = objective;
      changed = true;
    }
  }
  if (changed) SV_PlayerStateTailWritten(&client->ps, PS_TAIL_OBJECTIVES);
}

namespace {

void ShowEntityInfo() {
  if (!g_entinfo || !g_entinfo->current.integer) return;
  for (int i = 0; i < level.entityCount; ++i) {
    const gentity_s *ent = &g_entities[i];
    if (!ent->r.slotInUse || !ent->r.isLinked || ent->s.eType > ENTINFO_LAST_TYPE) continue;
    float origin[3] = {ent->r.worldOrigin[0], ent->r.worldOrigin[1], ent->r.worldOrigin[2]};
    if (ent->s.eType == ET_ITEM) {
      origin[2] += 2.0f;
      for (int slot = 0; slot < 2; ++slot) {
        const int weapon = ent->u.item[slot].index % MAX_WEAPONS;
        if (weapon <= 0) continue;
        CL_AddDebugString(origin, colorRedFaded, 0.3f,
                          va("%s (%i + %i)", BG_GetWeaponDef(weapon)->internalName,
                             ent->u.item[slot].clipAmmoCount, ent->u.item[slot].ammoCount),
                          1);
        origin[2] -= 4.0f;
      }
      continue;
    }
    CL_AddDebugString(origin, colorWhiteFaded, 0.5f, va("#%i; \"%s\"", i, G_GetEntityTypeName(ent)), 1);
    origin[2] -= 10.0f;
    CL_AddDebugString(origin, colorWhiteFaded, 0.5f, va("ground: #%i", ent->s.groundEntityNum), 1);
  }
}

// A ranked client's place as one total order, read from its record once a ranking rather than at
// every comparison (64 records a few cache lines apart, compared ~380 times for each kill's score).
// The ranking's rule: players first, higher score, then fewer deaths; spectators next, by client
// number; connecting clients last. Its sort, a merge sort from client order, keeps equal players in
// client order and, as a connecting client sorts after every other one both ways round, gives the
// connecting clients in reverse client order: with those two as the last keys the order is total,
// and any sort of it is the ranking.
struct RankKey {
  uint32_t group;     // 0 players, 1 spectators, 2 connecting
  uint64_t standing;  // players: score downwards, then deaths upwards
  uint32_t order;     // client number, downwards for connecting clients
};

inline bool RanksBefore(const RankKey &a, const RankKey &b) {
  if (a.group != b.group) return a.group < b.group;
  if (a.standing != b.standing) return a.standing < b.standing;
  return a.order < b.order;
}

RankKey MakeRankKey(const gclient_s *client, int clientNum) {
  RankKey key{0, 0, static_cast<uint32_t>(clientNum)};
  if (client->session.connected == CON_CONNECTING) {
    key.group = 2;
    key.order = static_cast<uint32_t>(GAME_MAX_CLIENTS - clientNum);
  } else if (client->session.netClientState.team == TEAM_SPECTATOR) {
    key.group = 1;
  } else {
    // Signed values to unsigned ones of the same order; the score's inverted, higher first.
    const uint32_t score = ~(static_cast<uint32_t>(client->session.score) ^ 0x80000000u);
    const uint32_t deaths = static_cast<uint32_t>(client->session.deaths) ^ 0x80000000u;
    key.standing = (static_cast<uint64_t>(score) << 32) | deaths;
  }
  return key;
}

// The same order in one word while every player's score and deaths fit their fields (a 32-bit word
// holds any ordinary match's, a 64-bit one any but made-up values): group, score counted down,
// deaths, then the client number or its reverse, each in bits of its own from the top, so that
// comparing two ranks is comparing two numbers.
template <typename Word>
struct PackedRank {
  static constexpr int ORDER_BITS = 7;  // 0 .. GAME_MAX_CLIENTS
  static constexpr int DEATHS_BITS = sizeof(Word) == 4 ? 11 : 27;
  static constexpr int SCORE_BITS = static_cast<int>(sizeof(Word)) * 8 - 2 - DEATHS_BITS - ORDER_BITS;
  static constexpr uint32_t SCORE_BIAS = 1u << (SCORE_BITS - 1);
  static constexpr uint32_t DEATHS_BIAS = 1u << (DEATHS_BITS - 1);

  static Word Key(uint32_t group, uint32_t scoreDown, uint32_t deaths, uint32_t order) {
    return static_cast<Word>((static_cast<Word>(group) << (ORDER_BITS + DEATHS_BITS + SCORE_BITS)) |
                             (static_cast<Word>(scoreDown) << (ORDER_BITS + DEATHS_BITS)) |
                             (static_cast<Word>(deaths) << ORDER_BITS) | order);
  }
};

// A ranked slot's key; a player's score or deaths that do not fit the word set bits in *overflow.
template <typename Word>
inline Word PackRankKey(const gclient_s *client, int clientNum, uint32_t *overflow) {
  using P = PackedRank<Word>;
  if (client->session.connected == CON_CONNECTING)
    return P::Key(2, 0, 0, static_cast<uint32_t>(GAME_MAX_CLIENTS - clientNum));
  if (client->session.netClientState.team == TEAM_SPECTATOR) return P::Key(1, 0, 0, static_cast<uint32_t>(clientNum));
  const uint32_t score = static_cast<uint32_t>(client->session.score) + P::SCORE_BIAS;
  const uint32_t deaths = static_cast<uint32_t>(client->session.deaths) + P::DEATHS_BIAS;
  *overflow |= (score >> P::SCORE_BITS) | (deaths >> P::DEATHS_BITS);
  // Higher scores first: the biased score counted down from the top of its field.
  return P::Key(0, 2 * P::SCORE_BIAS - 1 - score, deaths, static_cast<uint32_t>(clientNum));
}

// The ranked slots' keys in a wider word; false when they do not fit it either.
template <typename Word>
bool PackRankKeys(const bool *ranked, int slots, Word *keys) {
  uint32_t overflow = 0;
  for (int i = 0; i < slots; ++i) {
    if (ranked[i]) keys[i] = PackRankKey<Word>(&level.clients[i], i, &overflow);
  }
  return !overflow;
}

inline bool RanksBefore(uint32_t a, uint32_t b) { return a < b; }
inline bool RanksBefore(uint64_t a, uint64_t b) { return a < b; }

// The ranked clients into level.rankedClients in key order. The order is total, so any sort gives
// the ranking: one from the last ranking (of which a score change moves one client) takes about one
// comparison a client. The last ranking's clients that are still ranked come first, then the newly
// ranked ones; the list is compacted in place, as each entry is read before its place is written.
template <typename Key>
void SortRanks(const Key *keys, const bool *ranked, int previousCount, int count) {
  int *order = level.rankedClients;
  bool placed[GAME_MAX_CLIENTS] = {};
  int n = 0;
  const int previous = previousCount < GAME_MAX_CLIENTS ? previousCount : GAME_MAX_CLIENTS;
  for (int i = 0; i < previous; ++i) {
    const int c = order[i];
    if (c < 0 || c >= GAME_MAX_CLIENTS || !ranked[c] || placed[c]) continue;
    placed[c] = true;
    order[n++] = c;
  }
  if (n < count) {
    for (int c = 0; c < GAME_MAX_CLIENTS; ++c) {
      if (ranked[c] && !placed[c]) order[n++] = c;
    }
  }
  for (int i = 1; i < n; ++i) {
    const int c = order[i];
    const Key key = keys[c];
    int j = i;
    for (; j > 0 && RanksBefore(key, keys[order[j - 1]]); --j) order[j] = order[j - 1];
    order[j] = c;
  }
}

}  // namespace

// ---- Records ----

int G_GetClientSize() { return sizeof(gclient_s); }
gclient_s *G_GetGClient(int clientNum) { return &g_clients[clientNum]; }
// The server reads a client's player state at the start of its record (and finds the client of a
// written state from its address).
static_assert(offsetof(gclient_s, ps) == 0, "the player state starts the client record");
void *G_GetPlayerState(int clientNum) { return &g_clients[clientNum].ps; }
void *G_GetClientState(int clientNum) { return &g_clients[clientNum].session.netClientState; }
int G_GetClientArchiveTime(int clientNum) { return g_clients[clientNum].session.archiveTime; }
void G_SetClientArchiveTime(int clientNum, int time) { g_clients[clientNum].session.archiveTime = time; }
float G_GetFogOpaqueDistSqrd() { return level.fogOpaqueDistSqrd; }
int G_GetSavePersist() { return level.savePersist; }
void G_SetSavePersist(int savePersist) { level.savePersist = savePersist; }
int G_GetLevelTime() { return level.time; }
int G_GetLevelStartTime() { return level.startTime; }

int OnSameTeam(const gentity_s *a, const gentity_s *b) {
  if (!a->client || !b->client) return 0;
  const int team = a->client->session.netClientState.team;
  return team != TEAM_FREE && team == b->client->session.netClientState.team;
}

float Dirty_GetJumpHeight(int clientNum) {
  constexpr float DEFAULT_JUMP_HEIGHT = 40.0f;
  if (clientNum < 0 || clientNum >= level.maxclients) return DEFAULT_JUMP_HEIGHT;
  return static_cast<float>(g_clients[clientNum].jumpHeight);
}

const char *G_GetEntityTypeName(const gentity_s *ent) {
  static const char *const displayNames[ENTITY_TYPE_DISPLAY_NAMES] = {
      "General", "Player", "Corpse", "Item", "Missle", "Invisible entity", "Scriptmover", "Sound blend", "FX",
      "Loop FX", "Primary Light", "MG42", "Helicopter", "Plane", "Vehicle", "Vehicle collmap", "Vehicle corpse",
  };
  const int type = ent->s.eType;
  if (type >= 0 && type < ENTITY_TYPE_DISPLAY_NAMES) return displayNames[type];
  const int event = type - ET_EVENTS;
  if (event >= 0 && event < EV_MAX_EVENTS) return va("Event %s (%i)", eventnames[event], event);
  return "";
}

void *Hunk_AllocXAnimServer(int size) { return Hunk_AllocLowInternal(size); }

// ---- Animated models of the shared animation code ----

void G_CreateDObj(DObjModelEntry *models, uint16_t numModels, XAnimTree_s *tree, int entnum, int, clientInfo_s *) {
  Com_ServerDObjCreate(models, numModels, tree, entnum);
}

DObj *G_GetDObj(int entnum, int) { return Com_GetServerDObj(entnum); }

void G_SafeServerDObjFree(int entnum, int) { Com_SafeServerDObjFree(entnum); }

bool G_RemakeServerDObj(const DObjModelEntry *models, uint16_t numModels, XAnimTree_s *tree, int entnum, int,
                        const clientInfo_s *ci) {
  // Only a client's own instance over his own tree: its bone maps are made by that instance alone
  // (a corpse's tree is filled from a player's).
  if (entnum < 0 || entnum >= BG_MAX_CLIENTS || ci != &level_bgs.clientinfo[entnum] || tree != ci->pXAnimTree)
    return false;
  return Com_ServerDObjRemake(models, numModels, tree, entnum);
}

namespace {

// The model lookup, the animated-model create, get and free, the allocator of game-side
// animation trees, and the server's animation-tree user.
void G_SetAnimCallbacks() {
  level_bgs.GetXModel = SV_XModelGet;
  level_bgs.CreateDObj = G_CreateDObj;
  level_bgs.AttachWeapon = nullptr;
  level_bgs.GetDObj = G_GetDObj;
  level_bgs.SafeDObjFree = G_SafeServerDObjFree;
  level_bgs.RemakeDObj = G_RemakeServerDObj;
  level_bgs.AllocXAnim = Hunk_AllocXAnimServer;
  level_bgs.anim_user = 1;
}

// The animation trees of the 64 client infos and the 8 corpse records, on the "multiplayer" list.
void G_CreateAnimTrees() {
  for (clientInfo_s &ci : level_bgs.clientinfo) ci.pXAnimTree = XAnimCreateTree(level_bgs.multiplayerTree, Hunk_AllocXAnimServer);
  for (playerCorpseInfo_t &corpse : g_scr_data.playerCorpseInfo)
    corpse.tree = XAnimCreateTree(level_bgs.multiplayerTree, Hunk_AllocXAnimServer);
}

void G_FreeAnimTrees() {
  for (clientInfo_s &ci : level_bgs.clientinfo) {
    if (ci.pXAnimTree) XAnimFreeTree(ci.pXAnimTree, nullptr);
    ci.pXAnimTree = nullptr;
  }
  for (playerCorpseInfo_t &corpse : g_scr_data.playerCorpseInfo) {
    if (corpse.tree) XAnimFreeTree(corpse.tree, nullptr);
    corpse.tree = nullptr;
  }
}

}  // namespace

// ---- Start ----

void G_InitSomeVariables(int framesPerSecond) {
  g_framesPerSecond = framesPerSecond;
  missile_frametime = 1.0f / static_cast<float>(framesPerSecond);
  vehicle_frametime = missile_frametime;
  helicopter_thinktime = 1000 / framesPerSecond;
}

// The level's start-up runs: the precache builtins work only then.
int G_IsLevelInitializing() { return level.startingUp; }

void G_InitGame(int levelTime, int randomSeed, int restart, int registerCvars, int framesPerSecond) {
  Com_Printf(GAME_PRINT_CHANNEL, "------- Game Initialization -------\n");
  Com_Printf(GAME_PRINT_CHANNEL, "gamename: %s\n", "Tarqonia");
  Com_Printf(GAME_PRINT_CHANNEL, "gamedate: %s\n", "Feb 12 2009");
  Swap_Init();
  EntHandle::Init();
  memset(&level, 0, sizeof(level));
  level.startingUp = 1;
  level.time = levelTime;
  level.startTime = levelTime;
  level.runningEntity = -1;
  level.scriptChannel = GAME_SCRIPT_CHANNEL;
  Scr_ResetScriptPrintChannel();
  ms_srand(static_cast<uint32_t>(randomSeed));
  Rand_Init(static_cast<uint32_t>(randomSeed));
  GScr_LoadConsts();
  G_SetupWeaponDef();
  if (!restart || registerCvars || !g_maxclients) G_RegisterCvars();
  if (!restart && !Cvar_VariableBooleanValue("sv_cheats")) Cvar_SetCheatState();
  G_SetAnimCallbacks();
  G_OpenLogFile();
  G_InitSomeVariables(framesPerSecond);
  Mantle_CreateAnims(Hunk_AllocXAnimServer);
  bgs = &level_bgs;
  if (!restart || !g_scriptsLoaded) {
    memset(&level_bgs, 0, sizeof(level_bgs));
    G_SetAnimCallbacks();  // the clear took the ones set above
    level_bgs.animScript.soundAlias = Com_FindSoundAlias;
    level_bgs.animScript.playSoundAlias = G_AnimScriptSound;
    g_scriptsLoaded = 1;
    GScr_LoadScripts();
    BG_LoadAnim();
    G_CreateAnimTrees();
  }
  char info[MAX_INFO_STRING];
  SV_GetConfigstring(CS_WINNER, info, sizeof(info));
  Info_SetValueForKey(info, "winner", "0");
  SV_SetConfigstring(CS_WINNER, info);

  memset(g_entities, 0, sizeof(g_entities));
  level.gentities = g_entities;
  level.maxclients = g_maxclients->current.integer;
  memset(g_clients, 0, sizeof(g_clients));
  level.clients = g_clients;
  for (int i = 0; i < level.maxclients; ++i) g_entities[i].client = &g_clients[i];
  G_CompassSlotsChanged();
  level.entityCount = GAME_INITIAL_ENTITIES;
  level.freeListHead = nullptr;
  level.freeListTail = nullptr;
  SV_LocateGameData(g_entities, GAME_INITIAL_ENTITIES, sizeof(gentity_s), g_clients, sizeof(gclient_s));

  G_ParseHitLocDmgTable();
  BG_LoadPenetrationDepthTable();
  G_VehiclesInit(restart);
  G_InitTurrets();
  G_SpawnEntitiesFromString();
  G_VehiclesSetupSpawnedEnts();
  G_setfog("0");
  G_InitObjectives();
  Missile_InitAttractors();
  Scr_FreeEntityList();
  Com_Printf(GAME_PRINT_CHANNEL, "-----------------------------------\n");

  Scr_InitSystem();
  Scr_SetLoading(1);
  Scr_AllocGameVariable();
  G_LoadStructs();
  Scr_LoadGameType();
  Scr_LoadLevel();
  Scr_StartupGameType();
  for (playerCorpseInfo_t &corpse : g_scr_data.playerCorpseInfo) corpse.corpseEntNum = -1;
  level.startingUp = 0;
  SaveRegisteredWeapons();
  SaveRegisteredItems();
}

// ---- Frame ----

void G_RunThink(gentity_s *ent) {
  if (ent->thinkTime <= 0 || ent->thinkTime > level.time) return;
  ent->thinkTime = 0;
  void (*think)(gentity_s *) = entityHandlers[ent->handler].think;
  if (!think) Com_Error(ERR_DROP, "NULL ent->think");
  think(ent);
}

namespace {

// One entity's frame, after its parent's.
[[gnu::always_inline]] inline void G_RunEntityOnce(gentity_s *ent, int frameNumber) {
  if (ent->lastRunFrame == frameNumber) return;
  ent->lastRunFrame = frameNumber;
  if (ent->tagLink) {
    gentity_s *parent = *reinterpret_cast<gentity_s **>(ent->tagLink);
    G_RunFrameForEntity(parent);
  }
  if ((ent->s.lerp.eFlags & EF_FREE_AT_TIME2) && level.time > ent->s.time2) {
    G_FreeEntity(ent);
    return;
  }
  if (ent->freeWhenEventDone | ent->unlinkWhenEventDone) {
    if (level.time - ent->lastEventTime > GAME_EVENT_HOLD_MSEC) {
      if (ent->freeWhenEventDone) {
        G_FreeEntity(ent);
        return;
      }
      ent->unlinkWhenEventDone = 0;
      SV_UnlinkEntity(ent);
    }
    if (ent->freeWhenEventDone) return;
  }
  switch (ent->s.eType) {
    case ET_ITEM:
      if (ent->tagLink) {
        G_GeneralLink(ent);
        G_RunThink(ent);
      } else {
        G_RunItem(ent);
      }
      return;
    case ET_MISSILE:
      G_RunMissile(ent);
      return;
    case ET_PLAYER_CORPSE:
      G_RunCorpse(ent);
      return;
    default:
      break;
  }
  if (ent->itemPhysics) {
    G_RunItem(ent);
  } else if (ent->s.eType == ET_SCRIPTMOVER || ent->s.eType == ET_PRIMARY_LIGHT || ent->s.eType == ET_PLANE) {
    G_RunMover(ent);
  } else if (ent < &g_entities[GAME_MAX_CLIENTS] && ent->client) {  // only client slots have one
    G_RunClient(ent);
  } else {
    if (ent->s.eType == ET_GENERAL && ent->tagLink) G_GeneralLink(ent);
    if (ent->thinkTime > 0) G_RunThink(ent);
  }
}

// Entity types the frame runs whatever their think time: items, missiles, corpses and movers.
constexpr uint32_t RUNNING_TYPES = (1u << ET_PLAYER_CORPSE) | (1u << ET_ITEM) | (1u << ET_MISSILE) |
                                   (1u << ET_SCRIPTMOVER) | (1u << ET_PRIMARY_LIGHT) | (1u << ET_PLANE);

// Whether the entity's type and flags run it each frame.
[[gnu::always_inline]] inline bool G_EntityTypeRuns(const gentity_s *ent) {
  const uint32_t type = static_cast<uint32_t>(ent->s.eType);
  return (ent->s.lerp.eFlags & EF_FREE_AT_TIME2) || (type < 32 && ((RUNNING_TYPES >> type) & 1));
}

// Whether the fields of the entity's frame line leave nothing to run this frame: no parent to run
// first, no event to wait out, no item physics and no think due by now. One test of all of them:
// nearly every entity the pass reads this for is idle.
[[gnu::always_inline]] inline bool G_EntityLineIdle(const gentity_s *ent, int time) {
  const uintptr_t waits = reinterpret_cast<uintptr_t>(ent->tagLink) |
                          static_cast<uint32_t>(ent->freeWhenEventDone | ent->unlinkWhenEventDone) | ent->itemPhysics;
  const bool thinkDue = (ent->thinkTime > 0) & (ent->thinkTime <= time);
  return !waits & !thinkDue;
}

// Whether the entity pass has nothing to run for the entity beyond taking the frame's number: its
// frame line is idle, its type and flags run nothing, and it is no client. Tested field by field
// with early answers: nearly every entity of a level is idle, so every branch is foreseen.
[[gnu::always_inline]] inline bool G_EntityIdleThisFrame(const gentity_s *ent, int time) {
  if (!G_EntityLineIdle(ent, time) || G_EntityTypeRuns(ent)) return false;
  return ent >= &g_entities[GAME_MAX_CLIENTS] || !ent->client;  // only client slots have one
}

// The pass reads the slots' records and, of an entity whose record is quiet, only its frame line,
// fetched a few entities ahead. From `from` below `end`, marks each entity whose record is quiet
// and whose frame line is idle as run, and returns the first entity in use that must be looked at
// whole (`end` when none). Nothing runs meanwhile, so `end` stays the entity count.
constexpr int ENTITY_PASS_PREFETCH = 8;
int G_MarkQuietEntities(int from, int end, int frameNumber, int time) {
  gentity_s *ent = &g_entities[from];
  for (int i = from; i < end; ++i, ++ent) {
    const int ahead = std::min(i + ENTITY_PASS_PREFETCH, MAX_GENTITIES_GAME - 1);
    __builtin_prefetch(&g_entities[ahead].lastRunFrame, 1);
    const uint8_t kind = level.entityPassKinds[i];
    if (kind == ENTITY_PASS_QUIET) [[likely]] {
      if (!G_EntityLineIdle(ent, time)) [[unlikely]]
        return i;
      ent->lastRunFrame = frameNumber;
    } else if (kind != ENTITY_PASS_FREE) {
      return i;
    }
  }
  return end;
}

// One entity of the pass that has something to run; the pass goes on after the entity that
// `runningEntity` names then.
[[gnu::noinline]] int G_RunPassEntity(int entnum, int frameNumber) {
  level.runningEntity = entnum;
  G_RunEntityOnce(&g_entities[entnum], frameNumber);
  return level.runningEntity;
}

// The entity pass (see G_RunFrame). Debug builds first check every record against its entity:
// a writer that changed an entity's type or flags without G_EntityPassRecheck stops them here.
void G_RunEntityPass(int frameNumber, int time) {
  assert(G_FindEntityPassMismatch() < 0 && "an entity pass record is out of step with its entity");
  for (int i = 0; i < level.entityCount; ++i) {
    i = G_MarkQuietEntities(i, level.entityCount, frameNumber, time);
    if (i >= level.entityCount) break;
    gentity_s *ent = &g_entities[i];
    if (!ent->r.slotInUse) continue;
    int next = i;
    if (G_EntityIdleThisFrame(ent, time)) {
      ent->lastRunFrame = frameNumber;
    } else {
      next = G_RunPassEntity(i, frameNumber);
    }
    level.entityPassKinds[i] = G_EntityPassKind(ent);
    i = next;
  }
}

// Whether the entity has an animated model instance: one without has no time step to start and
// no notetracks to fire. Read from the compact instance map before the entity's own record.
inline bool G_HasServerDObj(int entnum) { return serverObjMap[entnum] != 0; }

// The first entity from `from` below `end` that has an animated model instance, else `end`;
// sixteen map entries at a time where they are all empty.
int G_NextServerDObj(int from, int end) {
  constexpr int GROUP = 16;
  while (from < end) {
    if (!(from % GROUP) && from + GROUP <= end) {
      uint64_t group[GROUP / 4];
      memcpy(group, &serverObjMap[from], sizeof(group));
      if (!(group[0] | group[1] | group[2] | group[3])) {
        from += GROUP;
        continue;
      }
    }
    if (G_HasServerDObj(from)) return from;
    ++from;
  }
  return end;
}

}  // namespace

void G_RunFrameForEntity(gentity_s *ent) { G_RunEntityOnce(ent, level.frameNumber); }

entityPassKind_t G_EntityPassKind(const gentity_s *ent) {
  if (!ent->r.slotInUse) return ENTITY_PASS_FREE;
  // A client slot's entity may run as a client: the pass looks at it whole.
  if (ent < &g_entities[GAME_MAX_CLIENTS] || G_EntityTypeRuns(ent)) return ENTITY_PASS_LOOK;
  return ENTITY_PASS_QUIET;
}

void G_EntityPassRecheck(gentity_s *ent) {
  if (ent->r.slotInUse) level.entityPassKinds[ent - g_entities] = ENTITY_PASS_LOOK;
}

int G_FindEntityPassMismatch() {
  for (int i = 0; i < MAX_GENTITIES_GAME; ++i) {
    const uint8_t kind = level.entityPassKinds[i];
    if (kind > ENTITY_PASS_LOOK || (kind == ENTITY_PASS_FREE) != !g_entities[i].r.slotInUse ||
        (kind == ENTITY_PASS_QUIET && G_EntityPassKind(&g_entities[i]) != ENTITY_PASS_QUIET))
      return i;
  }
  return -1;
}

void G_RunFrame(int levelTime) {
  if (!level.gentities) return;  // no game has started
  ++level.frameNumber;
  level.lastFrameTime = level.time;
  level.time = levelTime;
  level.frametime = level.time - level.lastFrameTime;
  level_bgs.time = level.time;
  level_bgs.latestSnapshotTime = level.time;
  level_bgs.frametime = level.frametime;
  bgs = &level_bgs;

  for (int i = 0; i < level.maxclients; ++i) {
    gentity_s *ent = &g_entities[i];
    if (ent->r.slotInUse && ent->client && !ent->client->noclip) G_TouchTriggers(ent);
  }
  const float frameSeconds = static_cast<float>(level.frametime) * 0.001f;
  for (int i = G_NextServerDObj(0, level.entityCount); i < level.entityCount;
       i = G_NextServerDObj(i + 1, level.entityCount)) {
    if (g_entities[i].r.slotInUse) SV_DObjInitServerTime(&g_entities[i], frameSeconds);
  }
  G_DeliverTriggers();
  for (int i = 0; i < level.maxclients; ++i) {
    if (G_ClientInUse(i)) G_NotifyClientChanges(i);
  }
  for (int i = G_NextServerDObj(0, level.entityCount); i < level.entityCount;
       i = G_NextServerDObj(i + 1, level.entityCount)) {
    gentity_s *ent = &g_entities[i];
    while (G_HasServerDObj(i) && ent->r.slotInUse && !(ent->flags & FL_SUPPORTS_LINKTO) &&
           G_DObjUpdateServerTime(ent, 1))
      Scr_RunCurrentThreads();
  }
  Scr_IncTime();
  SV_ResetSkeletonCache();

  // The entity pass. An idle entity only takes the frame's number, which is all its run would do;
  // `runningEntity` is stored for the entities that run code, and re-read after them. The pass
  // finds the entities in use, and those whose type and flags run nothing, in their records
  // (levelState_s::entityPassKinds); it looks at an entity whole only when its record or its frame
  // line asks, and then records what it saw.
  G_RunEntityPass(level.frameNumber, level.time);
  level.runningEntity = -1;

  // A client's objectives and HUD are each copied from the level's into his own state alone, so
  // one pass takes both; his end of frame (which may spawn him and run scripts) waits for the
  // whole pass.
  G_NoteLevelObjectives();
  for (int i = 0; i < level.maxclients; ++i) {
    if (!G_ClientInUse(i)) continue;
    G_CopyObjectivesOnChange(g_entities[i].client, i);
    HudElem_UpdateClient(g_entities[i].client, i, 3);
  }
  {
    const G_CompassFrame compassFrame;
    for (int i = 0; i < level.maxclients; ++i) {
      if (G_ClientInUse(i)) ClientEndFrame(&g_entities[i]);
    }
  }
  CheckTeamStatus();
  if (g_oldVoting->current.enabled) CheckVote();
  if (level.scoreboardDirty) {
    for (int i = 0; i < level.maxclients; ++i) {
      gclient_s *client = &g_clients[i];
      if (client->session.connected == CON_CONNECTED && client->ps.pm_type == PM_INTERMISSION)
        SendScoreboard(&g_entities[i]);
    }
    level.scoreboardDirty = 0;
  }
  if (g_listEntity->current.enabled) {
    for (int i = 0; i < MAX_GENTITIES_GAME; ++i) {
      const uint16_t classname = g_entities[i].classname;
      Com_Printf(GAME_PRINT_CHANNEL, "%4i: %s\n", i, classname ? SL_ConvertToString(classname) : "");
    }
    Cvar_SetBool(g_listEntity, 0);
  }
  if (level.weaponsRegistered) SaveRegisteredWeapons();
  if (level.itemsRegistered) SaveRegisteredItems();
  if (g_dumpAnims->current.integer >= 0 && g_dumpAnims->current.integer < MAX_GENTITIES_GAME) {
    const gentity_s *ent = &g_entities[g_dumpAnims->current.integer];
    if (ent->r.slotInUse) SV_DObjDisplayAnim(ent, "server:\n");
  }
  ShowEntityInfo();
}

// ---- Level checks ----

void CalculateRanks() {
  const int previousCount = level.connectedCount;
  const int slots = level.maxclients < GAME_MAX_CLIENTS ? level.maxclients : GAME_MAX_CLIENTS;
  int connected = 0, voting = 0;
  bool ranked[GAME_MAX_CLIENTS] = {};
  uint32_t narrow[GAME_MAX_CLIENTS];
  uint32_t overflow = 0;
  for (int i = 0; i < slots; ++i) {
    const gclient_s *client = &level.clients[i];
    const int state = client->session.connected;
    if (state == CON_DISCONNECTED) continue;
    ranked[i] = true;
    ++connected;
    if (state == CON_CONNECTED && client->session.netClientState.team != TEAM_SPECTATOR) ++voting;
    narrow[i] = PackRankKey<uint32_t>(client, i, &overflow);
  }
  level.connectedCount = connected;
  level.votingCount = voting;
  uint64_t wide[GAME_MAX_CLIENTS];
  if (!overflow) {
    SortRanks(narrow, ranked, previousCount, connected);
  } else if (PackRankKeys(ranked, slots, wide)) {
    SortRanks(wide, ranked, previousCount, connected);
  } else {
    RankKey keys[GAME_MAX_CLIENTS];
    for (int i = 0; i < slots; ++i) {
      if (ranked[i]) keys[i] = MakeRankKey(&level.clients[i], i);
    }
    SortRanks(keys, ranked, previousCount, connected);
  }
  level.scoreboardDirty = 1;
}

void CheckTeamStatus() {
  if (level.time <= level.teamStatusTime) return;
  level.teamStatusTime = level.time;
  const int maxclients = g_maxclients->current.integer;
  for (int i = 0; i < maxclients && i < GAME_MAX_CLIENTS; ++i) {
    gentity_s *ent = &g_entities[i];
    if (ent->r.slotInUse && ent->client && !(ent->client->ps.otherFlags & OTHERFLAG_STATUS_KEPT))
      ent->client->ps.playerStats[STAT_TEAM_STATUS] = -1;
  }
}

void CheckVote() {
  if (level.voteRunTime && level.voteRunTime < level.time) {
    level.voteRunTime = 0;
    Cbuf_AddText(va("%s\n", level.voteString));
  }
  if (!level.voteTime) return;
  bool passed;
  if (level.time < level.voteTime) {
    const int needed = level.votingCount / 2 + 1;
    if (level.voteYesCount >= needed) {
      passed = true;
    } else if (level.voteNoCount > level.votingCount - needed) {
      passed = false;
    } else {
      return;
    }
  } else {
    const float abstained = static_cast<float>(level.votingCount - level.voteYesCount - level.voteNoCount);
    const int abstainWeight = static_cast<int>(std::ceil(abstained * g_voteAbstainWeight->current.value));
    passed = level.voteYesCount > level.voteNoCount + abstainWeight;
  }
  if (passed) {
    SV_GameSendServerCommand(-1, 0, va("%c \"GAME_VOTEPASSED\"", 'e'));
    level.voteRunTime = level.time + VOTE_RUN_DELAY_MSEC;
  } else {
    SV_GameSendServerCommand(-1, 0, va("%c \"GAME_VOTEFAILED\"", 'e'));
  }
  level.voteTime = 0;
  SV_SetConfigstring(CS_VOTE_TIME, "");
}

void ExitLevel() {
  onExitLevelExecuted = 1;
  PHandler_Event(PLUGINS_ONEXITLEVEL);
  char votedMap[MAX_OSPATH];
  char votedGametype[MAX_OSPATH];
  Ar_strncpyz(votedMap, Cvar_VariableString("g_votedMapName"), sizeof(votedMap));
  Ar_strncpyz(votedGametype, Cvar_VariableString("g_votedGametype"), sizeof(votedGametype));
  if (votedMap[0]) {
    if (votedGametype[0]) {
      Cbuf_AddText(va("set g_gametype %s; map %s; set g_votedGametype \"\"; set g_votedMapName \"\"\n",
                      votedGametype, votedMap));
    } else {
      Cbuf_AddText(va("map %s; set g_votedMapName \"\"\n", votedMap));
    }
  } else if (SV_GetNextMap()[0]) {
    Cbuf_AddText("vstr nextmap\n");
  } else {
    Cbuf_AddText("map_rotate\n");
  }
  level.teamScore[TEAM_AXIS] = 0;
  level.teamScore[TEAM_ALLIES] = 0;
  for (int i = 0; i < level.maxclients; ++i) {
    gclient_s *client = &level.clients[i];
    if (client->session.connected != CON_CONNECTED) continue;
    client->session.score = 0;
    if (svs.clients[i].netchan.remoteAddress.type != NA_BOT) client->session.connected = CON_CONNECTING;
  }
  G_LogPrintf("ExitLevel: executed\n");
}

// ---- Shutdown ----

void G_ShutdownGame(int freeScripts) {
  Com_Printf(GAME_PRINT_CHANNEL, "==== ShutdownGame (%d) ====\n", freeScripts);
  G_CloseLogFile();
  // Only a shut-down game has no shared animation state: from its start on it is the game's, also
  // between frames (connect callbacks and spawns run game code outside the frame).
  bgs = nullptr;
  for (int i = 0; i < level.entityCount; ++i) {
    if (g_entities[i].r.slotInUse) G_FreeEntity(&g_entities[i]);
  }
  if (g_entities[ENTITYNUM_WORLD_GAME].r.slotInUse) G_FreeEntity(&g_entities[ENTITYNUM_WORLD_GAME]);
  for (EntHandle &handle : level.droppedWeapons) handle.setEnt(nullptr);
  level.entityCount = 0;
  level.freeListHead = nullptr;
  level.freeListTail = nullptr;
  HudElem_DestroyAll();
  if (Scr_IsSystemActive()) {
    if (!level.savePersist) SV_FreeClientScriptPers();
    Scr_ShutdownSystem();
  }
  if (freeScripts) {
    if (g_scriptsLoaded) {
      g_scriptsLoaded = 0;
      Mantle_ShutdownAnims();
      GScr_FreeScripts();
      Scr_FreeScripts();
    }
    G_FreeAnimTrees();
    Com_FreeWeaponInfoMemory(1);
    // Only the game's own data lies on the low end (the animation trees, and the weapons when they
    // come from loose files); the map's data lies on the high end.
    Hunk_ClearToMarkLow(0);
  }
  if (level.scriptFileState.readBuffer) {
    free(level.scriptFileState.readBuffer);
    level.scriptFileState.readBuffer = nullptr;
  }
  if (level.scriptFileState.fileHandle) {
    FS_FCloseFile(level.scriptFileState.fileHandle);
    level.scriptFileState.fileHandle = 0;
  }
  EntHandle::Shutdown();
}
