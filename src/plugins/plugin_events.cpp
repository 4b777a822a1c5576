// Raising events to plugins: the table of handler names and, per event, the list of the loaded
// plugins' handlers in slot order, rebuilt at every load and unload so that raising an event walks
// only the plugins that handle it. Main thread.
#include <cstdarg>

#include "core/common.h"
#include "plugins/plugins_local.h"

const char PHandler_Events[PLUGINS_ITEMCOUNT][32] = {
    "OnInfoRequest",         "OnPlayerDC",          "OnPlayerConnect",        "OnExitLevel",
    "OnMessageSent",         "OnFrame",             "OnOneSecond",            "OnTenSeconds",
    "OnClientAuthorized",    "OnClientSpawn",       "OnClientEnterWorld",     "OnTcpServerPacket",
    "OnUdpNetEvent",         "OnUdpNetSend",        "OnSpawnServer",          "OnPreFastRestart",
    "OnPostFastRestart",     "OnPreGameRestart",    "OnPostGameRestart",      "OnClientUserinfoChanged",
    "OnClientCommand",       "OnClientMoveCommand", "OnPlayerKilled",         "OnPlayerWantReservedSlot",
    "OnFilesystemStarted",   "OnPlayerGotAuthInfo", "OnPlayerAddBan",         "OnPlayerGetBanStatus",
    "OnPlayerRemoveBan",     "OnModuleLoaded",      "OnScrUsercallFunction",  "OnScrUsercallMethod",
    "OnScreenshotArrived",   "OnDemoArrived",       "OnTerminate"};

enum { PLUGIN_EVENT_ARGS = 8 };

struct pluginEventList_t {
  int count;
  int ids[MAX_PLUGINS];
  pluginEventFunc_t handlers[MAX_PLUGINS];
};
static pluginEventList_t eventLists[PLUGINS_ITEMCOUNT];
// Raised by every rebuild: a handler that loads or unloads a plugin sends the walk in progress on
// over the slots themselves.
static unsigned eventListGeneration;
bool pluginEventHandled[PLUGINS_ITEMCOUNT];

void PHandler_RebuildEventLists() {
  for (int e = 0; e < PLUGINS_ITEMCOUNT; ++e) {
    pluginEventList_t &list = eventLists[e];
    list.count = 0;
    for (int i = 0; i < MAX_PLUGINS; ++i) {
      const loadedPlugin_t &slot = pluginFunctions.slots[i];
      if (!slot.loaded || !slot.events[e]) continue;
      list.ids[list.count] = i;
      list.handlers[list.count] = slot.events[e];
      ++list.count;
    }
    pluginEventHandled[e] = list.count > 0;
  }
  ++eventListGeneration;
}

void PHandler_Event(int eventId, ...) {
  if (!pluginFunctions.initialised) return;
  if (eventId < 0 || eventId >= PLUGINS_ITEMCOUNT) {
    Com_DPrintf(CON_CHANNEL_PLUGINS, "Plugins: unknown event occured! Event ID: %d.\n", eventId);
    return;
  }
  // OnInfoRequest is an entry point, never an event.
  if (eventId == PLUGINS_ONINFOREQUEST) return;
  const pluginEventList_t &list = eventLists[eventId];
  if (list.count == 0) return;
  uintptr_t a[PLUGIN_EVENT_ARGS];
  va_list ap;
  va_start(ap, eventId);
  for (uintptr_t &word : a) word = va_arg(ap, uintptr_t);
  va_end(ap);
  const unsigned generation = eventListGeneration;
  int lastId = -1;
  for (int n = 0; n < list.count && eventListGeneration == generation; ++n) {
    lastId = list.ids[n];
    PHandlerCurrentId current(lastId);
    list.handlers[n](a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
  }
  if (eventListGeneration == generation) return;
  // A handler loaded or unloaded a plugin: the rest of the walk reads the slots themselves.
  for (int id = lastId + 1; id < MAX_PLUGINS; ++id) {
    const loadedPlugin_t &slot = pluginFunctions.slots[id];
    if (!slot.loaded || !slot.events[eventId]) continue;
    PHandlerCurrentId current(id);
    slot.events[eventId](a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
  }
}
