// The handlers of the stock natives built in this library and in the game world's builtins;
// the stock tables name them. Main thread only (they run inside the interpreter).
#pragma once

#include <cstdio>

#include <cstddef>
#include <string>

#include "script/scr_compile_pub.h"

// A float truncated toward zero as an int; NaN gives 0 and values beyond the int range stop at
// its ends (a plain conversion of those is undefined).
inline int Scr_TruncateFloat(float f) {
  if (!(f == f)) return 0;
  if (f >= 2147483647.0f) return 2147483647;
  if (f <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int>(f);
}

// The text without colour codes ("^" and a digit), at most limit characters.
std::string Scr_StripColorCodes(const char *text, size_t limit);

void GScrExt_AngleDelta();
void GScrExt_Chr();
void GScrExt_Clamp();
void GScrExt_Deg2Rad();
void GScrExt_Dot();
void GScrExt_GetChar();
void GScrExt_Hypot();
void GScrExt_IndexOf();
void GScrExt_Int64IsInt();
void GScrExt_Int64OP();
void GScrExt_Int64ToInt();
void GScrExt_IsEndStr();
void GScrExt_IsStartStr();
void GScrExt_Lerp();
void GScrExt_Log();
void GScrExt_Log10();
void GScrExt_Mod();
void GScrExt_OnPlayerSay();
void GScrExt_Ord();
void GScrExt_Rad2Deg();
void GScrExt_Range();
void GScrExt_ReplaceFunc();
void GScrExt_Round();
void GScrExt_Sign();
void GScrExt_StrContains();
void GScrExt_StrFormat();
void GScrExt_StrICmp();
void GScrExt_StrLen();
void GScrExt_StrPadLeft();
void GScrExt_StrPadRight();
void GScrExt_StrRepeat();
void GScrExt_StrReplace();
void GScrExt_StrSplit();
void GScrExt_StrTrim();
void GScrExt_StripColorCodes();
void GScrExt_SubStr();
void GScrExt_VectorClamp();
void GScrExt_VectorCross();
void GScrExt_VectorProject();
void GScrExt_VectorReflect();
// The player check of the player methods: an entity (else the object error "Not an entity"), of a
// player (else "Entity: %i is not a player"), and with the Args form the argument count (else the
// method's usage text). Null after the error was raised.
struct gentity_s;
gentity_s *PlayerCmd_CheckPlayer(scr_entref_t entref);
gentity_s *PlayerCmd_CheckPlayerArgs(scr_entref_t entref, unsigned int count, const char *usage);
// Who a player is (gscr_player_identity.cpp).
void PlayerCmd_GetPower(scr_entref_t entref);
void PlayerCmd_SetPower(scr_entref_t entref);
void PlayerCmd_SetUid(scr_entref_t entref);
void PlayerCmd_GetGuid(scr_entref_t entref);
void PlayerCmd_IsZarvoClient(scr_entref_t entref);
void PlayerCmd_IsLegacyClient(scr_entref_t entref);
void PlayerCmd_GetXuid(scr_entref_t entref);
void PlayerCmd_GetUid(scr_entref_t entref);
void PlayerCmd_GetSteamID(scr_entref_t entref);
void PlayerCmd_GetPlayerID(scr_entref_t entref);
void PlayerCmd_GetSteamID64(scr_entref_t entref);
void PlayerCmd_GetPlayerID64(scr_entref_t entref);
void PlayerCmd_GetUserinfo(scr_entref_t entref);
void PlayerCmd_GetPing(scr_entref_t entref);
void PlayerCmd_GetStat(scr_entref_t entref);
void PlayerCmd_SetStat(scr_entref_t entref);
void PlayerCmd_GetSteamGroupMembership(scr_entref_t entref);
void PlayerCmd_GetCountedFPS(scr_entref_t entref);
// The country of the player's address (gscr_player_identity.cpp, through the GeoIP lookup).
void PlayerCmd_GetGeoLocation(scr_entref_t entref);
// Where script file builtins may reach (gscr_scriptpaths.cpp): a relative name without "..",
// "::" or a drive; an OS path whose real location (links followed) stays in the folder. Whole
// files are replaced through a temporary: Scr_CommitReplace closes it and, when keep is set and
// everything reached the disk, renames it over ospath (else removes it).
bool Scr_IsPlainScriptPath(const char *name);
bool Scr_OSPathStaysInside(const char *folder, const char *ospath);
// Makes the missing folders along an OS path (all but its last part).
void Scr_CreateFoldersOf(const char *ospath);
FILE *Scr_BeginReplace(const char *ospath);
bool Scr_CommitReplace(FILE *f, const char *ospath, bool keep);
// Script file handles (gscr_files.cpp): handles 1..10, 0 for none.
int Scr_OpenScriptFile(const char *name, int kind, int mode);
int Scr_CloseScriptFile(int handle);
int Scr_FS_FOpenFile(const char *name, int mode, int slotIndex);
int Scr_FS_CloseFile(int slotIndex);
int Scr_FS_AlreadyOpened(const char *name);
int Scr_FileExists(const char *name);
int Scr_FS_ReadLine(char *buffer, int size, int handle);
int Scr_FS_Write(const void *data, int length, int handle);
// Raw reads and seeks on a handle; origin 0 is the current position, 1 the end, 2 the start.
int Scr_FS_Read(void *buffer, int length, int handle);
int Scr_FS_Seek(int handle, int offset, int origin);
// Script file and storage builtins (gscr_files.cpp, gscr_storage.cpp).
void GScr_FS_FOpen();
void GScr_FS_FClose();
void GScr_FS_FCloseAll();
void GScr_FS_TestFile();
void GScr_FS_ReadLine();
void GScr_FS_WriteLine();
void GScr_FS_Remove();
void GScr_FileWrite();
void GScr_FileRead();
void GScr_FileExists();
void GScr_FileRemove();
void GScr_FileRename();
void GScr_FileCopy();
void GScr_StorageSet();
void GScr_StorageGet();
void GScr_StorageHas();
void GScr_StorageRemove();
void GScr_StorageClear();
void GScr_StorageDump();
void GScr_StorageLoad();
// Cvars and console commands (gscr_cvars.cpp).
void GScr_GetCvar();
void GScr_GetCvarInt();
void GScr_GetCvarFloat();
void GScr_SetCvar();
void GScr_MakeCvarServerInfo();
void GScr_IsCvarDefined();
void GScr_CbufAddText();
void GScr_CbufAddTextEx();
void GScr_AddScriptCommand();
// Calls handed to the loaded plugins (gscr_cvars.cpp).
void Scr_Usercall();
void PlayerCmd_Usercall(scr_entref_t entref);
void GScr_AllClientsPrint();
void GScr_AnglesToForward();
void GScr_AnglesToRight();
void GScr_AnglesToUp();
void GScr_Assert();
void GScr_AssertEx();
void GScr_AssertMsg();
void GScr_Base64Decode();
void GScr_Base64Encode();
void GScr_CastInt();
void GScr_ClientPrint();
void GScr_Closer();
void GScr_CombineAngles();
void GScr_CreatePrintChannel();
void GScr_Distance();
void GScr_Distance2D();
void GScr_DistanceSquared();
void GScr_Float();
void GScr_GetArrayKeys();
void GScr_GetRealTime();
void GScr_GetSubStr();
void GScr_IsDefined();
void GScr_IsEntity();
void GScr_IsFloat();
void GScr_IsInt();
void GScr_IsPlayerNumber();
void GScr_IsString();
void GScr_IsSubStr();
void GScr_IsVector();
void GScr_Length();
void GScr_LengthSquared();
void GScr_Line();
void GScr_LogPrint();
void GScr_PointOnSegmentNearestToPoint();
void GScr_Pow();
void GScr_Print();
void GScr_Println();
void GScr_RandomFloat();
void GScr_RandomFloatRange();
void GScr_RandomInt();
void GScr_RandomIntRange();
void GScr_ResetTimeout();
void GScr_SHA256();
void GScr_SetPrintChannel();
void GScr_SpawnStruct();
void GScr_StrColorStrip();
void GScr_StrCtrlStrip();
void GScr_StrPixLen();
void GScr_StrRepl();
void GScr_StrReplace();
void GScr_StrTok();
void GScr_StrTokByLen();
void GScr_StrTokByPixLen();
void GScr_TimeToString();
void GScr_ToLower();
void GScr_ToUpper();
void GScr_VectorAdd();
void GScr_VectorDot();
void GScr_VectorFromLineToPoint();
void GScr_VectorLerp();
void GScr_VectorNormalize();
void GScr_VectorToAngles();
void GScr_WorldEntNumber();
void GScr_abs();
void GScr_acos();
void GScr_asin();
void GScr_atan();
void GScr_ceil();
void GScr_cos();
void GScr_floor();
void GScr_max();
void GScr_min();
void GScr_sin();
void GScr_sqrt();
void GScr_tan();
void Scr_IsArray_f();

// ---- Load records of one map start (the load report) ----
enum {
  MAX_GSC_LOADS = 512,
  MAX_GSC_PATH = 192,
  MAX_GSC_ENTRIES = 128,
  MAX_GSC_LABEL = 32,
};
enum gscCategory_t {
  GSC_CAT_ENGINE = 0,
  GSC_CAT_COMMON = 1,
  GSC_CAT_GAME = 2,
  GSC_CAT_MAP = 3,
  GSC_CAT_CHARACTER = 4,
  GSC_CAT_OTHER = 5,
  GSC_CAT_COUNT = 6,
};
struct gscLoadRecord_t {
  char path[MAX_GSC_PATH];
  int category;
};
extern gscLoadRecord_t s_gscLoads[MAX_GSC_LOADS];
extern int s_gscLoadCount;
void GScr_IsAlive();
void GScr_IsPlayer();
void GScr_GetEntByNum();
void GScr_GetTime();
void GScr_GetStartTime();
void GScr_GetEntityNumber(scr_entref_t entref);

// ---- Player movement, stance and input methods ----
void PlayerCmd_ForwardButtonPressed(scr_entref_t entref);
void PlayerCmd_BackButtonPressed(scr_entref_t entref);
void PlayerCmd_MoveLeftButtonPressed(scr_entref_t entref);
void PlayerCmd_MoveRightButtonPressed(scr_entref_t entref);
void PlayerCmd_SprintButtonPressed(scr_entref_t entref);
void PlayerCmd_ReloadButtonPressed(scr_entref_t entref);
void PlayerCmd_LeanLeftButtonPressed(scr_entref_t entref);
void PlayerCmd_LeanRightButtonPressed(scr_entref_t entref);
void PlayerCmd_IsProning(scr_entref_t entref);
void PlayerCmd_IsCrouching(scr_entref_t entref);
void PlayerCmd_IsStanding(scr_entref_t entref);
void PlayerCmd_JumpButtonPressed(scr_entref_t entref);
void PlayerCmd_IsInADS(scr_entref_t entref);
void PlayerCmd_HoldBreathButtonPressed(scr_entref_t entref);
void PlayerCmd_AimButtonPressed(scr_entref_t entref);
void PlayerCmd_SetGravity(scr_entref_t entref);
void PlayerCmd_SetJumpHeight(scr_entref_t entref);
void PlayerCmd_SetMoveSpeed(scr_entref_t entref);
void PlayerCmd_SetGroundReferenceEnt(scr_entref_t entref);
void PlayerCmd_SetVelocity(scr_entref_t entref);
void PlayerCmd_SetStance(scr_entref_t entref);
void PlayerCmd_spawn(scr_entref_t entref);
void PlayerCmd_GetSpectatorClient(scr_entref_t entref);

// ---- Model resizing, view-model commands, weapon damage and gamepad stand-ins ----
void GScr_ResizeModels();
void GScr_ResetModels();
void ScrCmd_ResizeModel(scr_entref_t entref);
void ScrCmd_ResetModel(scr_entref_t entref);
void PlayerCmd_ViewmodelHideTag(scr_entref_t entref);
void PlayerCmd_ViewmodelShowTag(scr_entref_t entref);
void PlayerCmd_PlayViewmodelFX(scr_entref_t entref);
void GScr_GetWeaponDamage();
void GScr_SetWeaponDamage();
void GScr_LocalPlayerUsingController();
void GScr_GetGamepadStick();
void GScr_GetGamepadTrigger();
void GScr_PlayRumble();

// ---- Kicks, bans, HUD text and effects, entities and debug drawing ----
void GScr_KickClient();
void GScr_BanClient();
void Scr_LogString();
void ScrCmd_LogString(scr_entref_t entref);
void GScr_ArrayTest();
void GScr_Print3D();
void GScr_PrintDebugStar();
void GScr_Spawn();
void GScr_SpawnHelicopter();
void Scr_PrecacheString_f();
void EntityCmd_GetHandlerType(scr_entref_t entref);
void GScr_CloneBrushModelToScriptModel(scr_entref_t entref);
void HECmd_SetText(scr_entref_t entref);
void HECmd_SetPulseFX(scr_entref_t entref);
void HECmd_ScaleOverTime(scr_entref_t entref);
void Scr_Destroy_f(scr_entref_t entref);
// Whether the localized string's configstring may be emptied: not 0, not precached by a script and
// shown as no HUD element's text.
int Scr_CanFreeLocalizedConfigString(int index);

// ---- Script HTTP requests (scr_http_ext.cpp) ----
// The slot array is shared with the request workers under its own lock; the script functions run
// on the main thread and never wait for a transfer.
enum {
  SCR_HTTP_SLOTS = 16,
  SCR_HTTP_URL_SIZE = 1024,
  SCR_HTTP_CONTENT_TYPE_SIZE = 64,
  SCR_HTTP_HOST_SIZE = 256,
  SCR_HTTP_MAX_BODY = 65536,
  SCR_HTTP_MAX_RESPONSE = 262144,
  // The script string table's blocks hold at most 64 KiB: httpResult hands scripts this much.
  SCR_HTTP_SCRIPT_TEXT_MAX = 65000,
};
enum scrHttpState_t {
  SCR_HTTP_FREE = 0,
  SCR_HTTP_RUNNING = 1,
  SCR_HTTP_DONE = 2,
  SCR_HTTP_FAILED = 3,
  SCR_HTTP_RELEASED = 4,  // freed by the script while its worker still runs
};
struct scrHttpSlot_t {
  int state;
  int id;
  int status;  // HTTP status code, -1 for a failed transfer
  int post;
  char url[SCR_HTTP_URL_SIZE];
  char contentType[SCR_HTTP_CONTENT_TYPE_SIZE];
  unsigned char *body;
  int bodyLength;
  unsigned char *response;  // NUL-terminated
  int responseLength;
  unsigned int thread;
};
struct net_address_t;
// 1 when the URL's host passes the fixed refusals and the allow list (empty: any host); host
// receives the lowercased host text either way.
int Scr_HttpHostAllowed(const char *url, const char *allowDomains, char *host, int hostSize);
// Non-zero for loopback, private, link-local and unspecified addresses (also IPv4-mapped ones):
// asked for every address a script request resolves, redirects included.
int Scr_HttpAddressBlocked(const net_address_t *address);
const scrHttpSlot_t *Scr_HttpSlot(int index);
void GScr_HttpGet();
void GScr_HttpPost();
void GScr_HttpDone();
void GScr_HttpStatus();
void GScr_HttpResult();
void GScr_HttpFree();
