/* The whole interface between the server and a plugin: every function the server exports to
   plugins, the records that cross the boundary (layouts pinned below), the entry points and the
   event handlers a plugin may export. A plugin includes this header and nothing else of the
   server; it is built -m32 -shared -fPIC and binds to the exports by name when it is loaded.
   Threads: unless a comment says otherwise, an export may be called only on the main thread, from
   inside a call the server made into the plugin (OnInit, an event, a command, a script function)
   or from a main-thread callback. The MT forms, the lock and thread functions and the prints may
   be called from a plugin's own threads. Calling convention: System V i386 cdecl on both sides. */
#ifndef ZARVO_PLUGIN_API_H
#define ZARVO_PLUGIN_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define PLUGIN_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#define PLUGIN_EXTERN_C extern "C"
#define PLUGIN_EXTERN_C_BEGIN extern "C" {
#define PLUGIN_EXTERN_C_END }
#else
#define PLUGIN_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#define PLUGIN_EXTERN_C
#define PLUGIN_EXTERN_C_BEGIN
#define PLUGIN_EXTERN_C_END
#endif

/* The plugin-handler version this header describes; a plugin reports it from OnInfoRequest. The
   server loads plugins built for major 4 with a minor between -99 and 99. */
#define PLUGIN_HANDLER_VERSION_MAJOR 4
#define PLUGIN_HANDLER_VERSION_MINOR 0

#ifdef ZARVO_PLUGIN_HOST
/* Inside the server the records are the server's own; the asserts below check them. */
#include "admin/admin.h"
#include "admin/httpftp.h"
#include "core/cvar.h"
#include "net/net_address.h"
#include "script/scr_variable.h"
struct client_s;
struct gentity_s;
struct gclient_s;
struct UserCmd;
struct searchpath_s;
typedef int arboolean;
typedef unsigned char byte;
#else
typedef int arboolean;
typedef unsigned char byte;
typedef struct client_s client_s;
typedef struct gentity_s gentity_s;
typedef struct gclient_s gclient_s;
typedef struct UserCmd UserCmd;
typedef struct searchpath_s searchpath_s;
typedef struct cvar_record_t cvar_record_t;
typedef struct FileTransferRequest FileTransferRequest;

/* A network address. type: 2 loopback, 4 IPv4, 5 IPv6, 6 IPv4 TCP, 7 IPv6 TCP. */
typedef struct net_address_t {
  int32_t type;
  uint32_t scope_id; /* IPv6 zone index */
  uint16_t port;     /* network byte order */
  uint16_t reserved;
  int32_t sock;
  byte ip[16]; /* IPv4 uses bytes 0-3 */
} net_address_t;

#pragma pack(push, 1)
/* A ban as the server hands it to plugins (events OnPlayerAddBan and OnPlayerRemoveBan). */
typedef struct BanRecord {
  char playerName[33];
  uint64_t steamId;
  uint64_t playerId;
  net_address_t address;
  char adminName[33];
  uint64_t adminSteamId;
  char reason[1024];
  int32_t expire;   /* seconds since 1970, -1 permanent */
  int32_t duration; /* minutes as requested, -1 permanent */
  int32_t created;  /* seconds since 1970 */
} BanRecord;
/* The ban query of OnPlayerGetBanStatus: the first four fields of BanRecord. */
typedef struct BanInfo {
  char playerName[33];
  uint64_t steamId;
  uint64_t playerId;
  net_address_t address;
} BanInfo;
#pragma pack(pop)

typedef struct scr_entref_t {
  uint16_t entnum;
  uint16_t classnum;
} scr_entref_t;
#endif

PLUGIN_STATIC_ASSERT(sizeof(net_address_t) == 32, "net_address_t is 32 bytes");
PLUGIN_STATIC_ASSERT(offsetof(net_address_t, port) == 8, "port at 8");
PLUGIN_STATIC_ASSERT(offsetof(net_address_t, sock) == 12, "socket at 12");
PLUGIN_STATIC_ASSERT(offsetof(net_address_t, ip) == 16, "address bytes at 16");
PLUGIN_STATIC_ASSERT(sizeof(BanRecord) == 1158, "BanRecord is 1158 bytes");
PLUGIN_STATIC_ASSERT(offsetof(BanRecord, steamId) == 33, "steamId at 33");
PLUGIN_STATIC_ASSERT(offsetof(BanRecord, address) == 49, "address at 49");
PLUGIN_STATIC_ASSERT(offsetof(BanRecord, adminName) == 81, "adminName at 81");
PLUGIN_STATIC_ASSERT(offsetof(BanRecord, reason) == 122, "reason at 122");
PLUGIN_STATIC_ASSERT(offsetof(BanRecord, expire) == 1146, "expire at 1146");
PLUGIN_STATIC_ASSERT(sizeof(BanInfo) == 81, "BanInfo is the first 81 bytes of BanRecord");
PLUGIN_STATIC_ASSERT(sizeof(scr_entref_t) == 4, "an entity reference is one word");

typedef struct pluginVersion_t {
  int32_t major;
  int32_t minor;
} pluginVersion_t;

/* Filled by the plugin's OnInfoRequest. */
typedef struct pluginDescription_t {
  pluginVersion_t handlerVersion; /* PLUGIN_HANDLER_VERSION_MAJOR / _MINOR */
  pluginVersion_t pluginVersion;
  char fullName[64];
  char shortDescription[128];
  char longDescription[1024];
} pluginDescription_t;
PLUGIN_STATIC_ASSERT(sizeof(pluginDescription_t) == 1232, "pluginDescription_t is 1232 bytes");
PLUGIN_STATIC_ASSERT(offsetof(pluginDescription_t, pluginVersion) == 8, "pluginVersion at 8");
PLUGIN_STATIC_ASSERT(offsetof(pluginDescription_t, fullName) == 16, "fullName at 16");
PLUGIN_STATIC_ASSERT(offsetof(pluginDescription_t, shortDescription) == 80, "shortDescription at 80");
PLUGIN_STATIC_ASSERT(offsetof(pluginDescription_t, longDescription) == 208, "longDescription at 208");

/* The four scoreboard numbers of a player, returned by value. */
typedef struct clientScoreboard_t {
  int32_t score;
  int32_t deaths;
  int32_t kills;
  int32_t assists;
} clientScoreboard_t;
PLUGIN_STATIC_ASSERT(sizeof(clientScoreboard_t) == 16, "four int32");

typedef void (*pluginCommandFunc_t)(void);
typedef void (*pluginScriptFunction_t)(void);
typedef void (*pluginScriptMethod_t)(scr_entref_t entref);
/* Thread functions and main-thread callbacks of callback threads take eight words. */
typedef void (*pluginCallbackFunc_t)(void *, void *, void *, void *, void *, void *, void *, void *);
typedef void *(*pluginThreadFunc_t)(void *arg);
typedef void *(*pluginExportedFunc_t)(void);
typedef unsigned int pluginThreadId_t;

/* Error codes of Plugin_Error / PHandler_Error. */
enum { P_ERROR_WARNING = 0, P_ERROR_DISABLE = 1, P_ERROR_TERMINATE = 2 };

/* ---- Entry points a plugin exports (plain C names) -----------------------------------------------
   int OnInit(void);                                  required; a negative result refuses the load
   void OnInfoRequest(pluginDescription_t *info);     required
   void OnUnload(void);                               optional
   Event handlers, each optional, with exactly these arguments (the server reads no result):
   void OnPlayerDC(client_s *client, const char *reason);
   void OnPlayerConnect(int clientnum, net_address_t *from, const char *pbguid, const char *userinfo,
                        int authstate, char *deniedmsg, int deniedmsgbufmaxlen);
                        a non-empty deniedmsg refuses the player
   void OnExitLevel(void);
   void OnMessageSent(char *message, int slot, int *show, int mode);   message: 150 bytes
   void OnFrame(void);
   void OnOneSecond(void);                            never raised
   void OnTenSeconds(void);
   void OnClientAuthorized(void);                     never raised
   void OnClientSpawn(gentity_s *ent);
   void OnClientEnterWorld(client_s *client);
   void OnTcpServerPacket(void);                      never raised
   void OnUdpNetEvent(net_address_t *from, void *data, int size, int *consumed);
   void OnUdpNetSend(net_address_t *to, void *data, int size, int *consumed);
   void OnSpawnServer(void);
   void OnPreFastRestart(void);
   void OnPostFastRestart(void);
   void OnPreGameRestart(int savepersist);
   void OnPostGameRestart(int savepersist);
   void OnClientUserinfoChanged(client_s *client);
   void OnClientCommand(client_s *client, const char *command);
   void OnClientMoveCommand(client_s *client, UserCmd *ucmd);
   void OnPlayerKilled(gentity_s *self, gentity_s *inflictor, gentity_s *attacker, int damage,
                       int meansOfDeath, int iWeapon, int hitLoc);
   void OnPlayerWantReservedSlot(net_address_t *from, const char *pbguid, const char *userinfo,
                                 int authstate, int *isallowed);
   void OnFilesystemStarted(searchpath_s *searchpaths);
   void OnPlayerGotAuthInfo(net_address_t *from, uint64_t *playerid, uint64_t *steamid,
                            char *rejectmsg, int *returnNow, client_s *client);   rejectmsg: 1024
   void OnPlayerAddBan(BanRecord *ban);
   void OnPlayerGetBanStatus(BanInfo *query, char *message, int len);   non-empty message: banned
   void OnPlayerRemoveBan(BanRecord *ban);
   void OnModuleLoaded(client_s *client, int value1, int value2);   the anti-cheat module's words
   void OnScrUsercallFunction(const char *name);
   void OnScrUsercallMethod(const char *name, int entnum);
   void OnScreenshotArrived(client_s *client, const char *path);
   void OnDemoArrived(client_s *client, const char *filename);
   void OnTerminate(void);
   -------------------------------------------------------------------------------------------------- */

PLUGIN_EXTERN_C_BEGIN

/* ---- The plugin host ---- */
int PHandler_Error(int pID, int code, const char *text);
void Plugin_Error(int code, const char *fmt, ...);
int Plugin_GetPluginID(void);
void Plugin_Printf(const char *fmt, ...);        /* any thread */
void Plugin_PrintWarning(const char *fmt, ...);  /* any thread */
void Plugin_PrintError(const char *fmt, ...);    /* any thread */
void Plugin_DPrintf(const char *fmt, ...);       /* any thread */
/* Tracked memory: at most 50 live blocks a plugin, freed when the plugin is unloaded. */
void *Plugin_Malloc(size_t size);
void Plugin_Free(void *ptr);
/* At most 20 commands a plugin; a name that is already a command is refused. */
void Plugin_AddCommand(const char *name, pluginCommandFunc_t handler, int power);
void Plugin_RemoveCommand(const char *name);
/* Up to four TCP client connections (0..3) a plugin, closed when it is unloaded. */
int Plugin_TcpConnect(int connection, const char *remote);
int Plugin_TcpGetData(int connection, void *buf, int size);
int Plugin_TcpSendData(int connection, const void *data, int len);
void Plugin_TcpCloseConnection(int connection);
int Plugin_TcpConnectMT(int pID, int connection, const char *remote);       /* any thread */
int Plugin_TcpGetDataMT(int pID, int connection, void *buf, int size);      /* any thread */
int Plugin_TcpSendDataMT(int pID, int connection, const void *data, int len);  /* any thread */
int Plugin_TcpCloseConnectionMT(int pID, int connection);                   /* any thread */
void Plugin_EnterCriticalSection(void);  /* any thread */
void Plugin_LeaveCriticalSection(void);  /* any thread */
int Plugin_CreateNewThread(pluginThreadFunc_t function, pluginThreadId_t *tid, void *arg);  /* any thread */
void Plugin_ExitThread(int code);        /* a plugin's own thread */
void Plugin_EnableThreadDebug(void);
void Plugin_DisableThreadDebug(void);
/* At most 8 a plugin. The thread function may call Plugin_SetupThreadCallback on its own thread;
   the callback then runs on the main thread after the thread function has returned. */
int Plugin_CreateCallbackThread(pluginCallbackFunc_t threadMain, void *a0, void *a1, void *a2, void *a3,
                                void *a4, void *a5, void *a6, void *a7);
int Plugin_SetupThreadCallback(pluginCallbackFunc_t callback, void *a0, void *a1, void *a2, void *a3,
                               void *a4, void *a5, void *a6, void *a7);
int Plugin_IsLoaded(const char *name);
pluginVersion_t *Plugin_GetVersion(const char *name);
int Plugin_ExportFunction(const char *name, pluginExportedFunc_t function);
pluginExportedFunc_t Plugin_ImportFunction(const char *pluginName, const char *name);
void Plugin_ScrAddFunction(const char *name, pluginScriptFunction_t function);
void Plugin_ScrAddMethod(const char *name, pluginScriptMethod_t method);
void Plugin_ScrReplaceFunction(const char *name, pluginScriptFunction_t function);
void Plugin_ScrReplaceMethod(const char *name, pluginScriptMethod_t method);

/* ---- Server, clients and game ---- */
int Plugin_UdpSendData(net_address_t *to, const void *data, int len);
int Plugin_ServerPacketEvent(net_address_t *from, const void *data, int len);
int Plugin_GetSlotCount(void);
arboolean Plugin_IsSvRunning(void);
int Plugin_GetLevelTime(void);
int Plugin_GetServerTime(void);
void *Plugin_GetLevelBase(void);
const char *Plugin_GetPlayerName(int slot);
clientScoreboard_t Plugin_GetClientScoreboard(int slot);
int Plugin_ClientToSlot(client_s *client);
int Plugin_GetClientNumForClient(client_s *client);
client_s *Plugin_GetClientForClientNum(int slot);
gentity_s *Plugin_GetGentityForEntityNum(int entnum);
uint64_t Plugin_GetPlayerSteamID(int slot);
uint64_t Plugin_GetPlayerID(int slot);
uint64_t Plugin_Cmd_GetSteamID(void);
int Plugin_Cmd_GetInvokerSlot(void);
void Plugin_ChatPrintf(int slot, const char *fmt, ...);
void Plugin_BoldPrintf(int slot, const char *fmt, ...);
void Plugin_DropClient(int slot, const char *reason);
void Plugin_BanClient(int slot, int minutes, int adminUid, const char *reason);
int Plugin_Cvar_GetInteger(cvar_record_t *var);
arboolean Plugin_Cvar_GetBoolean(cvar_record_t *var);
float Plugin_Cvar_GetValue(cvar_record_t *var);
char *Plugin_Cvar_GetString(cvar_record_t *var, char *buf, int size);
int Plugin_FS_SV_WriteFile(const char *qpath, const void *data, int len);
FileTransferRequest *Plugin_HTTP_MakeHttpRequest(const char *url, const char *method, const byte *body, int bodyLen,
                                                 const char *headers);
FileTransferRequest *Plugin_HTTP_Request(const char *url, const char *method, const byte *body, int bodyLen,
                                         const char *headers);
FileTransferRequest *Plugin_HTTP_GET(const char *url);
int Plugin_HTTP_SendReceiveData(FileTransferRequest *request);
void Plugin_HTTP_FreeObj(FileTransferRequest *request);

/* ---- Deprecated: each prints an error and does nothing ---- */
int Plugin_GetPlayerUid(int slot);
int Plugin_GetPlayerUID(int slot);
void Plugin_SetPlayerUID(int slot, int uid);
const char *Plugin_GetPlayerGUID(int slot);
void Plugin_SetPlayerGUID(int slot, const char *guid);
void Plugin_SetPlayerNoPB(int slot, int value);
int Plugin_DoesServerUseUids(void);
void Plugin_SetServerToUseUids(int useuids);

/* ---- Engine core ---- */
void Plugin_Cbuf_AddText(const char *text);  /* any thread */
int Plugin_Cmd_Argc(void);
void Plugin_Cmd_Args(char *buffer, int bufferLength);
const char *Plugin_Cmd_Argv(int arg);
int Plugin_Cmd_GetInvokerClnum(void);
void Plugin_Cmd_GetInvokerName(char *buffer, int size);
int Plugin_Cmd_GetInvokerPower(void);
uint64_t Plugin_Cmd_GetInvokerSteamID(void);
cvar_record_t *Plugin_Cvar_RegisterBool(const char *name, byte value, int flags, const char *description);
cvar_record_t *Plugin_Cvar_RegisterFloat(const char *name, float value, float min, float max, int flags,
                                         const char *description);
cvar_record_t *Plugin_Cvar_RegisterInt(const char *name, int value, int min, int max, int flags,
                                       const char *description);
cvar_record_t *Plugin_Cvar_RegisterString(const char *name, const char *value, int flags, const char *description);
cvar_record_t *Plugin_Cvar_Set(const char *name, const char *value);
int Plugin_Cvar_SetBool(cvar_record_t *var, byte value);
int Plugin_Cvar_SetFloat(cvar_record_t *var, float value);
int Plugin_Cvar_SetInt(cvar_record_t *var, int value);
int Plugin_Cvar_SetString(cvar_record_t *var, const char *value);
arboolean Plugin_Cvar_VariableBooleanValue(const char *name);
int Plugin_Cvar_VariableIntegerValue(const char *name);
void Plugin_Cvar_VariableStringBuffer(const char *name, char *buffer, int size);
float Plugin_Cvar_VariableValue(const char *name);
arboolean Plugin_FS_FCloseFile(int f);
int Plugin_FS_FOpenFileAppend(const char *filename);
int Plugin_FS_FOpenFileRead(const char *filename, int *file);
int Plugin_FS_FOpenFileWrite(const char *filename);
void Plugin_FS_FreeFile(void *buffer);
int Plugin_FS_Read(void *buffer, int len, int f);
int Plugin_FS_ReadFile(const char *qpath, void **buffer);
int Plugin_FS_ReadLine(char *buffer, int size, int f);
int Plugin_FS_SV_BaseWriteFile(const char *qpath, const void *buffer, int size);
int Plugin_FS_SV_FOpenFileAppend(const char *filename);
int Plugin_FS_SV_FOpenFileRead(const char *filename, int *fp);
int Plugin_FS_SV_FOpenFileWrite(const char *filename);
void Plugin_FS_SV_HomeCopyFile(const char *from, const char *to);
int Plugin_FS_SV_HomeWriteFile(const char *qpath, const void *buffer, int size);
int Plugin_FS_Write(const void *buffer, int len, int f);
int Plugin_FS_WriteFile(const char *qpath, const void *buffer, int size);
int Plugin_unzSetPassword(void *file, const char *password);
void Plugin_RandomBytes(byte *buffer, int length);        /* any thread */
int32_t Plugin_GetRealtime(void);                         /* any thread; seconds since 1970 */
unsigned int Plugin_Milliseconds(void);                   /* any thread */
void Plugin_SleepSec(int seconds);                        /* any thread */
void Plugin_SleepMSec(int msec);                          /* any thread */
const char *Plugin_GetCommonVersionString(void);

/* ---- Network layer (all any thread except NET_AdrToString and NET_AdrToStringShort) ---- */
const char *Plugin_NET_AdrMaskToStringMT(const net_address_t *a, char *buf, int len);
const char *Plugin_NET_AdrToString(const net_address_t *a);
const char *Plugin_NET_AdrToStringMT(const net_address_t *a, char *buf, int len);
const char *Plugin_NET_AdrToStringShort(const net_address_t *a);
const char *Plugin_NET_AdrToStringShortMT(const net_address_t *a, char *buf, int len);
arboolean Plugin_NET_CompareAdr(const net_address_t *a, const net_address_t *b);
arboolean Plugin_NET_CompareBaseAdr(const net_address_t *a, const net_address_t *b);
arboolean Plugin_NET_CompareBaseAdrMask(const net_address_t *a, const net_address_t *b, int numBits);
int Plugin_NET_StringToAdr(const char *s, net_address_t *a, int wantedType);
arboolean Plugin_IsLANAddress(const net_address_t *adr);

/* ---- Server core ---- */
gclient_s *Plugin_SV_GameClientNum(int num);
void Plugin_SV_GetConfigstring(int index, char *buffer, int bufferSize);
void Plugin_SV_SetConfigstring(int index, const char *value);
void Plugin_PrintAdministrativeLog(const char *fmt, ...);
client_s *Plugin_SV_Cmd_GetPlayerClByHandle(const char *handle);
const char *Plugin_SV_Cmd_GetPlayerNameByHandle(const char *handle);
uint64_t Plugin_SV_Cmd_GetPlayerSteamIDByHandle(const char *handle);
void Plugin_SetStat(int slot, int index, int value);
int Plugin_GetStat(int slot, int index);
void Plugin_UpdatePlayername(int slot, const char *name);

/* ---- Script engine ---- */
const char *Plugin_SL_ConvertToString(int id);
void Plugin_Scr_AddArray(void);
void Plugin_Scr_AddArrayKeys(unsigned int parentId);
void Plugin_Scr_AddArrayStringIndexed(unsigned int stringValue);
void Plugin_Scr_AddBool(int value);
void Plugin_Scr_AddFloat(float value);
void Plugin_Scr_AddInt(int value);
void Plugin_Scr_AddString(const char *value);
void Plugin_Scr_AddUndefined(void);
void Plugin_Scr_AddVector(const float *value);
unsigned int Plugin_Scr_AllocArray(void);
int Plugin_Scr_AllocString(const char *str);
void Plugin_Scr_Error(const char *error);
unsigned short Plugin_Scr_ExecThread(int handle, unsigned int paramcount);
void Plugin_Scr_FreeThread(unsigned short handle);
unsigned int Plugin_Scr_GetConstString(unsigned int index);
float Plugin_Scr_GetFloat(unsigned int index);
int Plugin_Scr_GetFunc(unsigned int index);
int Plugin_Scr_GetInt(unsigned int index);
unsigned int Plugin_Scr_GetNumParam(void);
const char *Plugin_Scr_GetString(unsigned int index);
int Plugin_Scr_GetType(unsigned int index);
void Plugin_Scr_GetVector(unsigned int index, float *vectorValue);
void Plugin_Scr_MakeArray(void);
void Plugin_Scr_Notify(gentity_s *ent, unsigned short stringValue, unsigned int paramcount);
void Plugin_Scr_NotifyLevel(unsigned int stringValue, unsigned int paramcount);
void Plugin_Scr_NotifyNum(int entnum, unsigned int classnum, unsigned int stringValue, unsigned int paramcount);
void Plugin_Scr_ObjectError(const char *error);
void Plugin_Scr_ParamError(unsigned int paramIndex, const char *error);

/* ---- Game module ---- */
void Plugin_G_LogPrintf(const char *fmt, ...);
void Plugin_Scr_AddEntity(gentity_s *ent);
unsigned short Plugin_Scr_ExecEntThread(gentity_s *ent, int handle, unsigned int paramcount);
gentity_s *Plugin_Scr_GetEntity(unsigned int index);

/* ---- Admin accounts, bans and IDs ---- */
void Plugin_AddCommandForClientToWhitelist(int clientNum, const char *cmd);
arboolean Plugin_CanPlayerUseCommand(int clientNum, const char *cmd);
void Plugin_PlayerAddBanByip(const net_address_t *address, const char *message, int expire);
void Plugin_RemoveBanByip(const net_address_t *address);
char *Plugin_WriteBanTimelimit(int seconds, char *out, int outSize);
char *Plugin_FormatBanMessage(int seconds, char *out, int outSize, const char *format, ...);
void Plugin_SteamIDToString(uint64_t id, char *buffer, int size);
void Plugin_SteamIDTo64String(uint64_t steamid, char *buffer, int size);
uint64_t Plugin_StringToSteamID(const char *text);
int Plugin_SteamIDIsIndividual(uint64_t id);
int Plugin_SteamIDIsIndividualAndSteamAccount(uint64_t id);

/* ---- Form encoding; items: a table of 32 {char name[1024]; char value[1024];} entries ---- */
void Plugin_HTTP_CreateString_x_www_form_urlencoded(char *out, int outSize, const char *name, const char *value);
const char *Plugin_HTTP_GetFormDataItem(void *items, const char *name);
void Plugin_HTTP_ParseFormDataBody(char *body, void *items);

PLUGIN_EXTERN_C_END

/* Reading a request of Plugin_HTTP_*: its status code and, once finished, its content
   (*length bytes, followed by a NUL byte). */
#define PLUGIN_FT_STATUSCODE_OFFSET 160
#define PLUGIN_FT_CONTENTMSG_OFFSET 36
#define PLUGIN_FT_CONTENTSTART_OFFSET 3852
#define PLUGIN_FT_CONTENTLENGTH_OFFSET 3856
#define PLUGIN_MSG_DATA_OFFSET 8
static inline int PluginHTTP_StatusCode(const FileTransferRequest *request) {
  return *(const int *)((const char *)request + PLUGIN_FT_STATUSCODE_OFFSET);
}
static inline const char *PluginHTTP_Content(const FileTransferRequest *request, int *length) {
  const char *msg = *(const char *const *)((const char *)request + PLUGIN_FT_CONTENTMSG_OFFSET);
  *length = *(const int *)((const char *)request + PLUGIN_FT_CONTENTLENGTH_OFFSET);
  if (!msg) return NULL;
  return *(const char *const *)(msg + PLUGIN_MSG_DATA_OFFSET) +
         *(const int *)((const char *)request + PLUGIN_FT_CONTENTSTART_OFFSET);
}

#endif
