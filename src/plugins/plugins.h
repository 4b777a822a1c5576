// The plugin host: loaded plugins and the events raised to them. Main thread, except the file
// checks (pure functions of their bytes).
#pragma once

#include <cstddef>
#include <cstdint>

// The events plugins receive, numbered in the order of the host's event table.
enum pluginEvent_t {
  PLUGINS_ONINFOREQUEST = 0,
  PLUGINS_ONPLAYERDC = 1,
  PLUGINS_ONPLAYERCONNECT = 2,
  PLUGINS_ONEXITLEVEL = 3,
  PLUGINS_ONMESSAGESENT = 4,
  PLUGINS_ONFRAME = 5,
  PLUGINS_ONONESECOND = 6,
  PLUGINS_ONTENSECONDS = 7,
  PLUGINS_ONCLIENTAUTHORIZED = 8,
  PLUGINS_ONCLIENTSPAWN = 9,
  PLUGINS_ONCLIENTENTERWORLD = 10,
  PLUGINS_ONTCPSERVERPACKET = 11,
  PLUGINS_ONUDPNETEVENT = 12,
  PLUGINS_ONUDPNETSEND = 13,
  PLUGINS_ONSPAWNSERVER = 14,
  PLUGINS_ONPREFASTRESTART = 15,
  PLUGINS_ONPOSTFASTRESTART = 16,
  PLUGINS_ONPREGAMERESTART = 17,
  PLUGINS_ONPOSTGAMERESTART = 18,
  PLUGINS_ONCLIENTUSERINFOCHANGED = 19,
  PLUGINS_ONCLIENTCOMMAND = 20,
  PLUGINS_ONCLIENTMOVECOMMAND = 21,
  PLUGINS_ONPLAYERKILLED = 22,
  PLUGINS_ONPLAYERWANTRESERVEDSLOT = 23,
  PLUGINS_ONFILESYSTEMSTARTED = 24,
  PLUGINS_ONPLAYERGOTAUTHINFO = 25,
  PLUGINS_ONPLAYERADDBAN = 26,
  PLUGINS_ONPLAYERGETBANSTATUS = 27,
  PLUGINS_ONPLAYERREMOVEBAN = 28,
  PLUGINS_ONMODULELOADED = 29,
  PLUGINS_ONSCRUSERCALLFUNCTION = 30,
  PLUGINS_ONSCRUSERCALLMETHOD = 31,
  PLUGINS_ONSCREENSHOTARRIVED = 32,
  PLUGINS_ONDEMOARRIVED = 33,
  PLUGINS_ONTERMINATE = 34,
  PLUGINS_ITEMCOUNT = 35
};

void PHandler_Init();
// Raises one event: every loaded plugin with a handler for it is called in slot order with up to
// eight word-sized arguments. Events 6, 8 and 11 are never raised.
void PHandler_Event(int eventId, ...);
// Whether a loaded plugin handles the event, so that a caller on a per-datagram path skips the
// call and its argument list when none does (the answer of the event's list at its last rebuild).
extern bool pluginEventHandled[PLUGINS_ITEMCOUNT];
inline bool PHandler_EventHandled(int eventId) { return pluginEventHandled[eventId]; }
void PHandler_Load(const char *name);
void PHandler_Unload(int id);
void PHandler_UnloadByName(const char *name);
int PHandler_GetID(const char *name);
int PHandler_CallerID();
void Plugin_RunThreadCallbacks();
// Not exported: raw digest of type 0 SHA-1, 1 SHA-256, 2 Tiger; 1 on success.
int PHandler_Hash(int type, const void *data, int dataLength, void *out, int outSize);

// ---- File checks ----
// 1 when the bytes are an i386 ELF shared object whose headers lie inside the file.
int PHandler_VerifyElf(const unsigned char *image, int size);
// The 32-bit PE check and import rewrite: a null-terminated list of the imported names (the caller
// frees it with free()), or null after printing why. exePath is the running program's path.
const char **PE32_GetStrTable(unsigned char *image, int size, const char *exePath);
int PE32_FindFileOffset(const unsigned char *image, int size, uint32_t rva);
int PHandler_VerifyPlugin(unsigned char *image, int size);
