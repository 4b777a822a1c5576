// The forwarding entries of the exported interface: each hands a plugin's call, with its
// arguments and result, to the function of another subsystem and adds nothing of its own (the
// printf-style ones format first, then pass the text on). Threads as the target allows.
#include <cstdarg>
#include <cstdio>

#include "admin/admin.h"
#include "core/cmd.h"
#include "core/common_helpers.h"
#include "core/cvar.h"
#include "core/filesystem.h"
#include "core/sys_platform.h"
#include "game/g_local.h"
#include "game/game.h"
#include "net/net_address.h"
#include "plugins/plugins_local.h"
#include "script/scr_stringlist.h"
#include "script/scr_vm.h"
#include "server/server.h"
#include "server/sv_client.h"
#include "server/sv_cmds.h"
#include "server/sv_connect.h"
#include "server/sv_handles.h"

// Gives plugins C entry points into the command, cvar, file, network, script, client and ban
// functions of the server. A call goes straight through: pointers, indexes and lengths are not
// checked here, so the limits of the function called apply. No entry asks which plugin is calling
// or notes in a plugin's slot what it hands out, so a file left open or a buffer not given back is
// not tracked here. A few entries adapt a type on the way, and the three variadic ones first build
// their text in a stack buffer whose size is set here.
enum { PLUGIN_FORWARD_TEXT_CHARS = 1024 };

// C linkage keeps the plain, unmangled name, so a plugin can find the entry by name whatever
// compiler built it. It also rules out overloads: each variant needs a name of its own, and a
// changed parameter list would go unnoticed when linking, since the symbol carries no types.
extern "C" void Plugin_Cbuf_AddText(const char *text) { Cbuf_AddText(text); }
extern "C" int Plugin_Cmd_Argc() { return Cmd_Argc(); }
extern "C" void Plugin_Cmd_Args(char *buffer, int bufferLength) { Cmd_Args(buffer, bufferLength); }
extern "C" const char *Plugin_Cmd_Argv(int arg) { return Cmd_Argv(arg); }
extern "C" int Plugin_Cmd_GetInvokerClnum() { return Cmd_GetInvokerClnum(); }
extern "C" void Plugin_Cmd_GetInvokerName(char *buffer, int size) { Cmd_GetInvokerName(buffer, size); }
extern "C" int Plugin_Cmd_GetInvokerPower() { return Cmd_GetInvokerPower(); }
extern "C" uint64_t Plugin_Cmd_GetInvokerSteamID() { return Cmd_GetInvokerSteamID(); }
extern "C" cvar_record_t *Plugin_Cvar_RegisterBool(const char *name, byte value, int flags, const char *description) { return Cvar_RegisterBool(name, value, flags, description); }
extern "C" cvar_record_t *Plugin_Cvar_RegisterFloat(const char *name, float value, float min, float max, int flags, const char *description) { return Cvar_RegisterFloat(name, value, min, max, flags, description); }
extern "C" cvar_record_t *Plugin_Cvar_RegisterInt(const char *name, int value, int min, int max, int flags, const char *description) { return Cvar_RegisterInt(name, value, min, max, flags, description); }
extern "C" cvar_record_t *Plugin_Cvar_RegisterString(const char *name, const char *value, int flags, const char *description) { return Cvar_RegisterString(name, value, flags, description); }
extern "C" cvar_record_t *Plugin_Cvar_Set(const char *name, const char *value) { return Cvar_Set(name, value); }
extern "C" int Plugin_Cvar_SetBool(cvar_record_t *var, byte value) { return Cvar_SetBool(var, value); }
extern "C" int Plugin_Cvar_SetFloat(cvar_record_t *var, float value) { return Cvar_SetFloat(var, value); }
extern "C" int Plugin_Cvar_SetInt(cvar_record_t *var, int value) { return Cvar_SetInt(var, value); }
extern "C" int Plugin_Cvar_SetString(cvar_record_t *var, const char *value) { return Cvar_SetString(var, value); }
extern "C" arboolean Plugin_Cvar_VariableBooleanValue(const char *name) { return Cvar_VariableBooleanValue(name); }
extern "C" int Plugin_Cvar_VariableIntegerValue(const char *name) { return Cvar_VariableIntegerValue(name); }
extern "C" void Plugin_Cvar_VariableStringBuffer(const char *name, char *buffer, int size) { Cvar_VariableStringBuffer(name, buffer, size); }
extern "C" float Plugin_Cvar_VariableValue(const char *name) { return Cvar_VariableValue(name); }
extern "C" arboolean Plugin_FS_FCloseFile(int f) { return FS_FCloseFile(f); }
extern "C" int Plugin_FS_FOpenFileAppend(const char *filename) { return FS_FOpenFileAppend(filename); }
extern "C" int Plugin_FS_FOpenFileRead(const char *filename, int *file) { return FS_FOpenFileRead(filename, file); }
extern "C" int Plugin_FS_FOpenFileWrite(const char *filename) { return FS_FOpenFileWrite(filename); }
// Takes back a buffer that Plugin_FS_ReadFile stored through its second argument. Plugin_Free is
// no substitute: it searches the plugin's own allocation entries and only prints a warning for a
// pointer it does not find there.
extern "C" void Plugin_FS_FreeFile(void *buffer) { FS_FreeFile(buffer); }
extern "C" int Plugin_FS_Read(void *buffer, int len, int f) { return FS_Read(buffer, len, f); }
extern "C" int Plugin_FS_ReadFile(const char *qpath, void **buffer) { return FS_ReadFile(qpath, buffer); }
extern "C" int Plugin_FS_ReadLine(char *buffer, int size, int f) { return FS_ReadLine(buffer, size, f); }
extern "C" int Plugin_FS_SV_BaseWriteFile(const char *qpath, const void *buffer, int size) { return FS_SV_BaseWriteFile(qpath, buffer, size); }
extern "C" int Plugin_FS_SV_FOpenFileAppend(const char *filename) { return FS_SV_FOpenFileAppend(filename); }
extern "C" int Plugin_FS_SV_FOpenFileRead(const char *filename, int *fp) { return FS_SV_FOpenFileRead(filename, fp); }
extern "C" int Plugin_FS_SV_FOpenFileWrite(const char *filename) { return FS_SV_FOpenFileWrite(filename); }
extern "C" void Plugin_FS_SV_HomeCopyFile(const char *from, const char *to) { FS_SV_HomeCopyFile(from, to); }
extern "C" int Plugin_FS_SV_HomeWriteFile(const char *qpath, const void *buffer, int size) { return FS_SV_HomeWriteFile(qpath, buffer, size); }
extern "C" int Plugin_FS_Write(const void *buffer, int len, int f) { return FS_Write(buffer, len, f); }
extern "C" int Plugin_FS_WriteFile(const char *qpath, const void *buffer, int size) { return FS_WriteFile(qpath, buffer, size); }
extern "C" int Plugin_unzSetPassword(void *file, const char *password) { return unzSetPassword(file, password); }
// The MT forms write to a buffer the caller brings, so two threads with a buffer each do not share
// the text. The forms without MT take no buffer, so their text lies in storage the caller does not
// own and should be copied if it is to be kept.
extern "C" const char *Plugin_NET_AdrMaskToStringMT(const net_address_t *a, char *buf, int len) { return NET_AdrMaskToStringMT(a, buf, len); }
extern "C" const char *Plugin_NET_AdrToString(const net_address_t *a) { return NET_AdrToString(a); }
extern "C" const char *Plugin_NET_AdrToStringMT(const net_address_t *a, char *buf, int len) { return NET_AdrToStringMT(a, buf, len); }
extern "C" const char *Plugin_NET_AdrToStringShort(const net_address_t *a) { return NET_AdrToStringShort(a); }
extern "C" const char *Plugin_NET_AdrToStringShortMT(const net_address_t *a, char *buf, int len) { return NET_AdrToStringShortMT(a, buf, len); }
extern "C" arboolean Plugin_NET_CompareAdr(const net_address_t *a, const net_address_t *b) { return NET_CompareAdr(a, b); }
extern "C" arboolean Plugin_NET_CompareBaseAdr(const net_address_t *a, const net_address_t *b) { return NET_CompareBaseAdr(a, b); }
extern "C" arboolean Plugin_NET_CompareBaseAdrMask(const net_address_t *a, const net_address_t *b, int numBits) { return NET_CompareBaseAdrMask(a, b, numBits); }
// The interface takes the type as a plain int, so plugins need no C++ enum type for it. The cast
// checks nothing, so the number must be one that net_address_type_t defines.
extern "C" int Plugin_NET_StringToAdr(const char *s, net_address_t *a, int wantedType) { return NET_StringToAdr(s, a, static_cast<net_address_type_t>(wantedType)); }
extern "C" gclient_s *Plugin_SV_GameClientNum(int num) { return SV_GameClientNum(num); }
extern "C" void Plugin_SV_GetConfigstring(int index, char *buffer, int bufferSize) { SV_GetConfigstring(index, buffer, bufferSize); }
extern "C" void Plugin_SV_SetConfigstring(int index, const char *value) { SV_SetConfigstring(index, value); }
extern "C" const char *Plugin_SL_ConvertToString(int id) { return SL_ConvertToString(id); }
// With no argument and no result, this acts on what the script VM holds at that moment, as do
// Scr_AddUndefined and Scr_MakeArray. The order of a plugin's Scr calls therefore decides the
// outcome.
extern "C" void Plugin_Scr_AddArray() { Scr_AddArray(); }
extern "C" void Plugin_Scr_AddArrayKeys(unsigned int parentId) { Scr_AddArrayKeys(parentId); }
extern "C" void Plugin_Scr_AddArrayStringIndexed(unsigned int stringValue) { Scr_AddArrayStringIndexed(stringValue); }
extern "C" void Plugin_Scr_AddBool(int value) { Scr_AddBool(value); }
extern "C" void Plugin_Scr_AddFloat(float value) { Scr_AddFloat(value); }
extern "C" void Plugin_Scr_AddInt(int value) { Scr_AddInt(value); }
extern "C" void Plugin_Scr_AddString(const char *value) { Scr_AddString(value); }
extern "C" void Plugin_Scr_AddUndefined() { Scr_AddUndefined(); }
extern "C" void Plugin_Scr_AddVector(const float *value) { Scr_AddVector(value); }
extern "C" unsigned int Plugin_Scr_AllocArray() { return Scr_AllocArray(); }
extern "C" int Plugin_Scr_AllocString(const char *str) { return Scr_AllocString(str); }
extern "C" void Plugin_Scr_Error(const char *error) { Scr_Error(error); }
// The result has the type Plugin_Scr_FreeThread takes, unsigned short, and nothing on this side
// keeps it: a plugin that drops the value has no handle left to free the thread with.
extern "C" unsigned short Plugin_Scr_ExecThread(int handle, unsigned int paramcount) { return Scr_ExecThread(handle, paramcount); }
extern "C" void Plugin_Scr_FreeThread(unsigned short handle) { Scr_FreeThread(handle); }
extern "C" unsigned int Plugin_Scr_GetConstString(unsigned int index) { return Scr_GetConstString(index); }
extern "C" float Plugin_Scr_GetFloat(unsigned int index) { return Scr_GetFloat(index); }
extern "C" int Plugin_Scr_GetFunc(unsigned int index) { return Scr_GetFunc(index); }
extern "C" int Plugin_Scr_GetInt(unsigned int index) { return Scr_GetInt(index); }
extern "C" unsigned int Plugin_Scr_GetNumParam() { return Scr_GetNumParam(); }
extern "C" const char *Plugin_Scr_GetString(unsigned int index) { return Scr_GetString(index); }
extern "C" int Plugin_Scr_GetType(unsigned int index) { return Scr_GetType(index); }
extern "C" void Plugin_Scr_GetVector(unsigned int index, float *vectorValue) { Scr_GetVector(index, vectorValue); }
extern "C" void Plugin_Scr_MakeArray() { Scr_MakeArray(); }
// stringValue is 16 bits wide here but 32 in the NotifyLevel and NotifyNum forms, so an id must
// fit into 0 to 65535; 65537 would arrive as 1.
extern "C" void Plugin_Scr_Notify(gentity_s *ent, unsigned short stringValue, unsigned int paramcount) { Scr_Notify(ent, stringValue, paramcount); }
extern "C" void Plugin_Scr_NotifyLevel(unsigned int stringValue, unsigned int paramcount) { Scr_NotifyLevel(stringValue, paramcount); }
extern "C" void Plugin_Scr_NotifyNum(int entnum, unsigned int classnum, unsigned int stringValue, unsigned int paramcount) { Scr_NotifyNum(entnum, classnum, stringValue, paramcount); }
extern "C" void Plugin_Scr_ObjectError(const char *error) { Scr_ObjectError(error); }
extern "C" void Plugin_Scr_ParamError(unsigned int paramIndex, const char *error) { Scr_ParamError(paramIndex, error); }
extern "C" void Plugin_Scr_AddEntity(gentity_s *ent) { Scr_AddEntity(ent); }
// The one script entry that reads its argument: it takes the entity's number from the struct and
// starts the thread through the numbered form, with 0 as the second argument. ent must therefore
// be a valid pointer, as it is read before the script VM sees anything.
extern "C" unsigned short Plugin_Scr_ExecEntThread(gentity_s *ent, int handle, unsigned int paramcount) { return Scr_ExecEntThreadNum(ent->s.number, 0, handle, paramcount); }
extern "C" gentity_s *Plugin_Scr_GetEntity(unsigned int index) { return Scr_GetEntity(index); }
extern "C" void Plugin_RandomBytes(byte *buffer, int length) { Com_RandomBytes(buffer, length); }
extern "C" int32_t Plugin_GetRealtime() { return static_cast<int32_t>(Com_GetRealtime()); }
// An unsigned 32-bit count of milliseconds wraps to 0 after 4294967295, about 49.7 days.
// Differences taken in unsigned int stay right across the wrap: a start of 4294967290 and an end
// of 10 give 16.
extern "C" unsigned int Plugin_Milliseconds() { return Sys_Milliseconds(); }
// Sleeping holds up the thread that calls. Command handlers and thread callbacks run on the main
// thread, so a wait there stalls the host as well; a long one belongs in a thread of the plugin's
// own.
extern "C" void Plugin_SleepSec(int seconds) { Sys_SleepSec(seconds); }
extern "C" void Plugin_SleepMSec(int msec) { Sys_SleepMSec(msec); }
extern "C" const char *Plugin_GetCommonVersionString() { return Sys_GetCommonVersionString(); }
extern "C" arboolean Plugin_IsLANAddress(const net_address_t *adr) { return Sys_IsLANAddress(adr); }
extern "C" client_s *Plugin_SV_Cmd_GetPlayerClByHandle(const char *handle) { return SV_GetPlayerClByHandle(handle); }
extern "C" const char *Plugin_SV_Cmd_GetPlayerNameByHandle(const char *handle) { return SV_GetPlayerNameByHandle(handle); }
extern "C" uint64_t Plugin_SV_Cmd_GetPlayerSteamIDByHandle(const char *handle) { return SV_GetPlayerSteamIDByHandle(handle); }
extern "C" void Plugin_SetStat(int slot, int index, int value) { SV_SetClientStat(slot, index, value); }
extern "C" int Plugin_GetStat(int slot, int index) { return SV_GetClientStat(slot, index); }
extern "C" void Plugin_UpdatePlayername(int slot, const char *name) { SV_UpdatePlayernameById(slot, name); }
extern "C" void Plugin_AddCommandForClientToWhitelist(int clientNum, const char *cmd) { Auth_AddCommandForClientToWhitelist(clientNum, cmd); }
extern "C" arboolean Plugin_CanPlayerUseCommand(int clientNum, const char *cmd) { return Auth_CanPlayerUseCommand(clientNum, cmd); }
extern "C" void Plugin_PlayerAddBanByip(const net_address_t *address, const char *message, int expire) { SV_PlayerAddBanByip(address, message, expire); }
extern "C" void Plugin_RemoveBanByip(const net_address_t *address) { SV_RemoveBanByip(address); }
extern "C" char *Plugin_WriteBanTimelimit(int seconds, char *out, int outSize) { return SV_WriteBanTimelimit(seconds, out, outSize); }
extern "C" void Plugin_SteamIDToString(uint64_t id, char *buffer, int size) { SV_SApiSteamIDToString(id, buffer, size); }
extern "C" void Plugin_SteamIDTo64String(uint64_t steamid, char *buffer, int size) { SV_SApiSteamIDTo64String(steamid, buffer, size); }
extern "C" uint64_t Plugin_StringToSteamID(const char *text) { return SV_SApiStringToID(text); }
extern "C" int Plugin_SteamIDIsIndividual(uint64_t id) { return SV_SApiSteamIDIndividual(id); }
extern "C" int Plugin_SteamIDIsIndividualAndSteamAccount(uint64_t id) { return SV_SApiSteamIDIndividualSteamOnly(id); }


extern "C" void Plugin_G_LogPrintf(const char *fmt, ...) {
  // Lies on the stack, so calls from several threads do not share it. It holds at most 1023
  // characters and the terminating zero.
  char text[PLUGIN_FORWARD_TEXT_CHARS];
  // This is a macro since the variable arguments can be reached only inside the function that
  // received them; fmt has to be the last named parameter, as va_start requires.
  PLUGIN_FORMAT(text, fmt);
  // The finished text goes in as an argument to "%s", not as the format. A percent sign left in
  // it, as in a player called 50%s, would otherwise be read as a conversion with no argument
  // behind it.
  G_LogPrintf("%s", text);
}

extern "C" void Plugin_PrintAdministrativeLog(const char *fmt, ...) {
  char text[PLUGIN_FORWARD_TEXT_CHARS];
  PLUGIN_FORMAT(text, fmt);
  SV_PrintAdministrativeLog("%s", text);
}

extern "C" char *Plugin_FormatBanMessage(int seconds, char *out, int outSize, const char *format, ...) {
  char text[PLUGIN_FORWARD_TEXT_CHARS];
  // Only format and what follows it are expanded here; seconds, out and outSize go past this step
  // unchanged to the server function.
  PLUGIN_FORMAT(text, format);
  return SV_FormatBanMessage(seconds, out, outSize, "%s", text);
}
