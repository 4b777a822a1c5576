// The script function library: the native registry and its stock tables, script loading with the
// game's callbacks and the operator's custom scripts, run-time error reports, entity lookups and
// the script extensions' hooks. Main thread only.
#pragma once

#include "bg/bg.h"
#include "script/scr_compile_pub.h"

struct gentity_s;
struct gclient_s;
struct client_s;

// ---- Native registry ----
// Lookups ignore letter case and return the handler (null when unknown); on a hit the name
// pointer is moved to the registered spelling and *type receives the developer flag.
int Scr_AddFunction(const char *cmdName, scr_native_function_t function, int developer);
int Scr_AddMethod(const char *cmdName, scr_native_method_t function, int developer);
int Scr_RemoveFunction(const char *cmdName);
int Scr_RemoveMethod(const char *cmdName);
void Scr_ClearFunctions();
void Scr_ClearMethods();
scr_native_function_t Scr_GetFunction(const char **pName, int *type);
scr_native_method_t Scr_GetMethod(const char **pName, int *type);
int Scr_IsSyscallDefined(const char *name);
// The stock tables, registered by the first call only.
void Scr_InitFunctions();
void Scr_AddStockFunctions();
void Scr_AddStockMethods();
void Scr_AddBotsMovement();
// At start, once the filesystem is up: removes the key/value store's temporary that a process
// killed during StorageDump left in the script data folder.
void Scr_RemoveStaleStorageTemporary();

// ---- Script files ----
// The "#if isSyscallDefined" pass over a source text, in place (directives become comments).
void Scr_ScriptPreCompile(char *text, const char *filename);
// The displayed path of a script name: "<fs_game>/<name>" with '/' turned into '\'.
void Scr_LogGscPath(char *out, int size, const char *name);

// ---- Game scripts ----
enum {
  MAX_GAMETYPES = 32,          // game types the server lists; more are left out
  MAX_GAMETYPE_NAME_CHARS = 64,
};
// One game type of the list: its script name (lower case), the description players see and
// whether it is a team game.
struct gameTypeInfo_t {
  char gameType[MAX_GAMETYPE_NAME_CHARS];
  char gameTypeName[MAX_GAMETYPE_NAME_CHARS];
  int isTeamBased;
};
struct gameTypeList_t {
  int iNumGameTypes;
  gameTypeInfo_t list[MAX_GAMETYPES];
};
// One of the eight player corpse records: the corpse's animation tree (made at a game start that
// is not a restart, freed at a full shutdown), its entity (-1: the record is free), when it was
// made, its animation record and whether it falls.
struct playerCorpseInfo_t {
  XAnimTree_s *tree;
  int corpseEntNum;
  int creationTime;
  clientInfo_s ci;
  byte inFreeFall;
};
enum { MAX_PLAYER_CORPSES = 8 };

// The handles (0: none) of the entry points the engine calls, filled at every map start, the
// game types found at the last map spawn and the player corpse records.
struct scr_data_t {
  int levelscript;  // maps/mp/<mapname>::main
  int gametypescript;
  int startupgametype;
  int playerconnect;
  int playerdisconnect;
  int playerdamage;
  int playerkilled;
  int playerlaststand;
  int deletestruct;  // codescripts/delete::main
  int initstructs;
  int createstruct;
  gameTypeList_t gametype;
  playerCorpseInfo_t playerCorpseInfo[MAX_PLAYER_CORPSES];
};
extern scr_data_t g_scr_data;
extern int script_CallBacks_new;  // CodeCallback_ScriptCommand
void GScr_LoadScripts();
void GScr_LoadGameTypeScript();
int GScr_LoadScriptAndLabel(const char *filename, const char *label, int bEnforceExists);
// The game's end of the scripts: the class maps that GScr_LoadScripts made are released.
void GScr_FreeScripts();

// ---- Custom scripts of userraw/scripts ----
int ScrExt_LoadUserRawScripts();
// Starts the main and init threads of the custom scripts of the last load, once.
void ScrExt_RunPendingUserScripts();

// ---- Run-time errors and entity lookups ----
// The report of a script run-time error the interpreter caught: prints it (script developer mode
// or a terminal error) with the chain of calling frames, and may end the map or the server.
void RuntimeError(const char *codePos, unsigned int index, const char *msg, const char *dialogMessage);
void RuntimeError_Debug(const char *msg, const char *codePos, int index);
ZARVO_NORETURN void Scr_Sys_Error_Wrapper(const char *format, ...) ZARVO_PRINTF(1, 2);
// A class other than the entity class raises the script error "Not an entity" (and yields null
// where script errors return).
gentity_s *VM_GetGEntityForNum(scr_entref_t entnum);
gentity_s *VM_GetGEntityForEntRef(scr_entref_t entref);
gclient_s *VM_GetGClientForEntityNumber(scr_entref_t entnum);
gclient_s *VM_GetGClientForEntRef(scr_entref_t entref);
gclient_s *VM_GetGClientForEntity(gentity_s *ent);
// The server's slot of a player entity: null unless the entity class and a number below 64.
client_s *VM_GetClientForEntRef(scr_entref_t entref);
const char *Scr_GetPlayername(gentity_s *gent);

// ---- Function replacement and chat callbacks ----
// While the flag is set, each fetch asks for a replacement of the position (null: none).
extern int ReplaceFunc_HasAny;
const char *VMExecute_OnFetch(const char *codePos);
void ScrExt_ReplaceFunc_Reset();
void ScrExt_Say_Reset();
// Starts every chat callback as a thread on the speaker with (text, isTeamSay).
void ScrExt_DispatchPlayerSay(gentity_s *ent, int teamSay, const char *text);

// ---- Script prints ----
// print and println write on channel 24 again from every level start.
void Scr_ResetScriptPrintChannel();

// ---- Bot and client builtins ----
// addtestclient, removetestclient and removealltestclients.
void GScr_SpawnBot();
void GScr_RemoveBot();
void GScr_RemoveAllBots();
// A tag's world matrix cached for one level time: entity number, tag name and the matrix.
struct tagCache_t {
  int time;
  int entnum;
  unsigned int tagName;
  float tagMatrix[4][3];
};
// 1 when the cache holds the tag's world matrix of the entity at the current level time; 0 when
// the entity has no animated model or the model no such tag (the model information is printed
// when dump is not 0).
int GScr_UpdateTagInternal2(gentity_s *ent, unsigned int tagName, tagCache_t *cache, int dump);
